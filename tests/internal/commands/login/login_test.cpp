#include "internal/commands/login/login.h"

#include <gtest/gtest.h>

namespace kivo::login {
namespace {

TEST(ParseTenantURL, HttpsByDefaultAndNoPath) {
  struct Case {
    const char* typed;
    const char* want;
  } cases[] = {
      {"tenant.eu.example.com", "https://tenant.eu.example.com"},
      {"tenant.example.com:8443/hub/x", "https://tenant.example.com:8443"},
      {"http://127.0.0.1:9090/", "http://127.0.0.1:9090"},
      // Everything but the path stays.
      {"https://me@tenant.example.com/a/b?region=eu#top", "https://me@tenant.example.com?region=eu#top"},
  };
  for (const auto& c : cases) {
    auto got = parseTenantURL(c.typed);
    ASSERT_TRUE(got) << c.typed << ": " << got.error().message();
    EXPECT_EQ(*got, c.want) << c.typed;
  }
  auto bad = parseTenantURL("https://tenant example.com");
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().message().starts_with("failed to parse url: ")) << bad.error().message();
}

TEST(ContextName, GivenNameElseTheHostWithoutItsPort) {
  auto u = url::Parse("https://tenant.example.com:8443");
  ASSERT_TRUE(u);
  EXPECT_EQ(contextName("mine", *u), "mine");
  EXPECT_EQ(contextName("", *u), "tenant.example.com");
  auto empty = url::Parse("https://");
  ASSERT_TRUE(empty);
  EXPECT_EQ(contextName("", *empty), "");
}

}  // namespace
}  // namespace kivo::login
