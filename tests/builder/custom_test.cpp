#include "builder/custom.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace kivo::builder {
namespace {

TEST(Custom, Articles) {
  EXPECT_EQ(article("app"), "an");
  EXPECT_EQ(article("item"), "an");
  EXPECT_EQ(article("Oauth-client"), "an");
  EXPECT_EQ(article("user"), "a");
  EXPECT_EQ(article("space"), "a");
  EXPECT_EQ(article(""), "a");
}

TEST(Custom, EditBodyIsAPatchOnlyForPatch) {
  auto patch = editBody("PATCH", R"({"name":"a","keep":1})", R"({"name":"b","keep":1})");
  ASSERT_TRUE(patch.has_value());
  EXPECT_EQ(nlohmann::json::parse(*patch),
            nlohmann::json::parse(R"([{"op":"replace","path":"/name","value":"b"}])"));
  EXPECT_FALSE(editBody("PATCH", "{}", "not json").has_value());
  EXPECT_EQ(*editBody("PUT", "{}", "not json"), "not json");
}

TEST(Custom, UuidIsVersion4) {
  auto a = newUUID();
  auto b = newUUID();
  ASSERT_TRUE(a && b);
  EXPECT_NE(*a, *b);
  ASSERT_EQ(a->size(), 36u);
  EXPECT_EQ((*a)[14], '4');
  EXPECT_NE(std::string("89ab").find((*a)[19]), std::string::npos);
  EXPECT_EQ((*a)[8], '-');
  EXPECT_EQ((*a)[23], '-');
}

}  // namespace
}  // namespace kivo::builder
