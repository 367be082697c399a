/*
 * Checks how a spec registry kept in a temporary home folder is created, filled and emptied.
 * Changes go through one SpecManager and are mostly read back through a newly made one, so the
 * checks see what reached disk rather than what the first manager holds in memory.
 */
#include "internal/externalspecsmgr/externalspecsmgr.h"

#include <gtest/gtest.h>

#include <fstream>

#include "tests/internal/envutil/home_fixture.h"

namespace kivo::externalspecsmgr {
namespace {

class SpecsTest : public testing::HomeTest {
 protected:
  std::string Spec(const std::string& name, const std::string& content) {
    // The specs go in a sibling of the registry folder, such as .kivo-specs/a.json, so writing one
    // doesn't create .kivo itself.
    std::string p = Folder() + "-specs/" + name;
    std::filesystem::create_directories(Folder() + "-specs");
    std::ofstream(p) << content;
    return p;
  }
};

TEST_F(SpecsTest, ListCreatesAnEmptyRegistry) {
  auto m = SpecManager::NewSpecManager();
  ASSERT_TRUE(m.has_value()) << m.error().message();
  EXPECT_TRUE(m->List().empty());
  EXPECT_TRUE(FileExists("specs.yml"));
}

TEST_F(SpecsTest, AddDerivesNamesAndSkipsDuplicates) {
  std::string a = Spec("a.json", R"({"info":{"title":"My API","version":"1.0"}})");
  std::string b = Spec("b.yaml", "info:\n  title: '  Word  '\n");
  std::string c = Spec("c.txt", "anything");
  auto m = SpecManager::NewSpecManager();
  // Names pair with paths by position, and an empty one is derived from the spec: "My API" with
  // version "1.0" gives "my-api-1.0", while "  Word  " without a version gives "word". The .txt
  // file passes because its name is given.
  auto added = m->Add({a, b, c}, {"", "", "Given Name"});
  ASSERT_TRUE(added.has_value()) << added.error().message();
  EXPECT_EQ(*added, (std::vector<std::string>{"my-api-1.0", "word", "Given Name"}));
  // Adding a registered file again succeeds and returns no names.
  auto again = SpecManager::NewSpecManager()->Add({a}, {});
  EXPECT_TRUE(again->empty());
  auto fresh = SpecManager::NewSpecManager();
  EXPECT_EQ(*fresh->GetFilePath("my-api-1.0"), a);
  EXPECT_EQ(fresh->GetInfo("my-api-1.0")->Title, "My API");
  EXPECT_EQ(fresh->GetFilePath("x").error().message(), "unable to find spec named: x");
}

TEST_F(SpecsTest, AddErrorsSaveNothing) {
  std::string t = Spec("t.txt", "{}");
  std::string blank = Spec("blank.json", R"({"info":{"title":"   "}})");
  std::string a = Spec("a.json", R"({"info":{"title":"A"}})");
  auto m = SpecManager::NewSpecManager();
  // The valid spec comes first, so the empty list below shows that a later failure keeps it from
  // being saved too.
  auto r = m->Add({a, t}, {});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "unknown file-extension .txt");
  EXPECT_TRUE(SpecManager::NewSpecManager()->List().empty());
  EXPECT_EQ(m->Add({blank}, {}).error().message(), "API Specification doesn't have a title field");
  std::string bad = Spec("bad.json", "{");
  // Only the start is compared, as the parser's own text follows.
  EXPECT_EQ(m->Add({bad}, {}).error().message().rfind("couldn't parse " + bad + ": ", 0), 0u);
}

TEST_F(SpecsTest, RemoveByNameOrPathAllOrNothing) {
  std::string a = Spec("a.json", R"({"info":{"title":"A"}})");
  std::string b = Spec("b.json", R"({"info":{"title":"B"}})");
  ASSERT_TRUE(SpecManager::NewSpecManager()->Add({a, b}, {}));
  auto m = SpecManager::NewSpecManager();
  auto r = m->Remove({"a", "nope"});
  ASSERT_FALSE(r);
  // An unmatched argument is reported as an absolute path.
  EXPECT_EQ(r.error().message(), "spec \"" + std::filesystem::absolute("nope").string() + "\" not found");
  EXPECT_EQ(SpecManager::NewSpecManager()->List().size(), 2u);
  ASSERT_TRUE(SpecManager::NewSpecManager()->Remove({"a", b}));
  EXPECT_TRUE(SpecManager::NewSpecManager()->List().empty());
}

}  // namespace
}  // namespace kivo::externalspecsmgr
