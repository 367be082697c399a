// End-to-end runs of the utility commands on a temporary home.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "tests/e2e/e2e.h"

namespace kivo::e2e {
namespace {

TEST(AliasE2ETest, RoundTrip) {
  Home home;
  ASSERT_EQ(RunKivo(home, {"alias", "add", "ll", "app", "ls", "--limit", "5"}).status, 0);
  ASSERT_EQ(RunKivo(home, {"alias", "add", "i", "item", "ls"}).status, 0);
  ASSERT_EQ(RunKivo(home, {"alias", "update", "ll", "app", "ls"}).status, 0);
  auto ls = RunKivo(home, {"alias", "ls"});
  EXPECT_EQ(ls.status, 0);
  EXPECT_EQ(ls.out, "ll: app ls\ni: item ls\n");  // an update keeps the alias's place

  auto dup = RunKivo(home, {"alias", "add", "i", "x"});
  EXPECT_EQ(dup.status, 1);
  EXPECT_EQ(dup.err,
            "Error: invalid argument: Alias with name \"i\" already exists, please use a different name\n");
  auto missing = RunKivo(home, {"alias", "rm", "nope"});
  EXPECT_EQ(missing.err, "Error: not found: Alias with name \"nope\" doesn't exist\n");
  auto few = RunKivo(home, {"alias", "add", "x"});
  EXPECT_EQ(few.err, "Error: requires at least 2 arg(s), only received 1\n");

  // Completion offers every name, whatever is typed already.
  auto comp = RunKivo(home, {"__complete", "alias", "rm", "i", ""});
  EXPECT_EQ(comp.out, "ll\ni\n:4\n");

  ASSERT_EQ(RunKivo(home, {"alias", "rm", "ll"}).status, 0);
  ASSERT_EQ(RunKivo(home, {"alias", "rm", "i"}).status, 0);
  EXPECT_EQ(RunKivo(home, {"alias", "ls"}).out, "");
}

TEST(AliasE2ETest, NoFileListsNothingAndBrokenFileIsNamed) {
  Home home;
  auto ls = RunKivo(home, {"alias", "ls"});
  EXPECT_EQ(ls.status, 0);
  EXPECT_EQ(ls.out, "");
  WriteFile(home.path() + "/.kivo/aliases.yml", "just: [a, map]\n");
  ls = RunKivo(home, {"alias", "ls"});
  EXPECT_EQ(ls.status, 1);
  EXPECT_EQ(ls.err.rfind("Error: error reading alias file: ", 0), 0u) << ls.err;
}

TEST(UtilityE2ETest, CommandsWithoutArgumentsCountWhatTheyReceive) {
  Home home;
  const std::vector<std::vector<std::string>> lines = {
      {"update", "x"}, {"version", "extra"}, {"alias", "ls", "extra"}};
  for (const auto& args : lines) {
    auto r = RunKivo(home, args);
    EXPECT_EQ(r.status, 1) << args[0];
    EXPECT_EQ(r.err, "Error: accepts 0 arg(s), received 1\n") << args[0];
    EXPECT_EQ(r.out, "") << args[0];
  }
}

TEST(GenerateDocsE2ETest, WritesTheTreeWithoutHiddenAndRepositoryCommands) {
  Home home;
  std::string out = home.path() + "/docs";
  auto r = RunKivo(home, {"generate-docs", out});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "Generating documentation\n");
  EXPECT_EQ(ReadFile(out + "/kivo_version.md")
                .rfind("## kivo version\n\nPrint version info\n\n```\nkivo version [flags]\n```\n", 0),
            0u);
  EXPECT_FALSE(std::filesystem::exists(out + "/kivo_generate-docs.md"));
  EXPECT_FALSE(std::filesystem::exists(out + "/kivo_zam.md"));
  std::string root = ReadFile(out + "/kivo.md");
  EXPECT_EQ(root.find("Auto generated"), std::string::npos);
  EXPECT_NE(root.find("* [kivo version](kivo_version.md)\t - Print version info\n"), std::string::npos);
}

}  // namespace
}  // namespace kivo::e2e
