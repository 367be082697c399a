// End-to-end runs of the utility commands on a temporary home.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "tests/e2e/e2e.h"

namespace kivo::e2e {
namespace {

// Takes aliases through add, update, list, completion and removal. Each step is a separate run, so
// what one step leaves for the next has to pass through the shared home.
TEST(AliasE2ETest, RoundTrip) {
  Home home;
  ASSERT_EQ(RunKivo(home, {"alias", "add", "ll", "app", "ls", "--limit", "5"}).status, 0);
  ASSERT_EQ(RunKivo(home, {"alias", "add", "i", "item", "ls"}).status, 0);
  // An update replaces the whole expansion: the earlier "--limit 5" is gone from the listing
  // below.
  ASSERT_EQ(RunKivo(home, {"alias", "update", "ll", "app", "ls"}).status, 0);
  auto ls = RunKivo(home, {"alias", "ls"});
  EXPECT_EQ(ls.status, 0);
  EXPECT_EQ(ls.out, "ll: app ls\ni: item ls\n");  // an update keeps the alias's place

  auto dup = RunKivo(home, {"alias", "add", "i", "space", "ls"});
  EXPECT_EQ(dup.status, 1);
  EXPECT_EQ(dup.err,
            "Error: invalid argument: Alias with name \"i\" already exists, please use a different name\n");
  auto missing = RunKivo(home, {"alias", "rm", "nope"});
  EXPECT_EQ(missing.err, "Error: not found: Alias with name \"nope\" doesn't exist\n");
  // The alias name counts as an argument too, so "x" alone is one of the two needed.
  auto few = RunKivo(home, {"alias", "add", "x"});
  EXPECT_EQ(few.err, "Error: requires at least 2 arg(s), only received 1\n");

  // Completion offers every name, whatever is typed already.
  auto comp = RunKivo(home, {"__complete", "alias", "rm", "i", ""});
  // Both names come back in listing order, "i" included although it already stands on the command
  // line.
  EXPECT_EQ(comp.out, "ll\ni\n:4\n");

  ASSERT_EQ(RunKivo(home, {"alias", "rm", "ll"}).status, 0);
  ASSERT_EQ(RunKivo(home, {"alias", "rm", "i"}).status, 0);
  EXPECT_EQ(RunKivo(home, {"alias", "ls"}).out, "");
}

// Runs accepted and refused alias changes in turn on one home, then lists the aliases to show that
// the refused ones left nothing behind.
TEST(AliasE2ETest, AnAliasMayNeitherHideACommandNorStandForNone) {
  Home home;
  // A command of an added description counts as a command too.
  const std::string description = home.path() + "/widgets.yaml";
  WriteFile(description,
            "openapi: 3.0.0\ninfo: {title: Widgets, version: \"1\"}\npaths:\n  /api/v1/widgets:\n    get:\n"
            "      summary: List widgets\n      responses: {'200': {description: ok}}\n");
  // The path /api/v1/widgets yields a command named "widget", which one case below may not take as
  // an alias name and another may use as a target.
  ASSERT_EQ(RunKivo(home, {"spec", "add", description}).status, 0);
  // The two update cases need an existing alias to work on.
  ASSERT_EQ(RunKivo(home, {"alias", "add", "keep", "item", "ls"}).status, 0);
  struct Case {
    std::vector<std::string> args;
    std::string err;  // empty: accepted
  };
  const Case cases[] = {
      {{"alias", "add", "space", "item", "ls"},
       "Error: invalid argument: Alias name \"space\" is already a command, please use a different name\n"},
      {{"alias", "add", "version", "item", "ls"},
       "Error: invalid argument: Alias name \"version\" is already a command, please use a different name\n"},
      {{"alias", "add", "widget", "space", "ls"},
       "Error: invalid argument: Alias name \"widget\" is already a command, please use a different name\n"},
      {{"alias", "add", "bad", "nosuchcmd"},
       "Error: invalid argument: Alias \"bad\" must start with a command: unknown command \"nosuchcmd\" for "
       "\"kivo\"\n"},
      {{"alias", "add", "typo", "spce", "ls"},
       "Error: invalid argument: Alias \"typo\" must start with a command: unknown command \"spce\" for "
       "\"kivo\"\n\nDid you mean this?\n\tspace\n\tspec\n"},
      {{"alias", "update", "keep", "nosuchcmd", "ls"},
       "Error: invalid argument: Alias \"keep\" must start with a command: unknown command \"nosuchcmd\" for "
       "\"kivo\"\n"},
      {{"alias", "add", "alias", "item", "ls"}, "Error: invalid argument: Invalid alias name \"alias\"\n"},
      {{"alias", "add", "sl", "space", "ls", "--limit", "5"}, ""},
      {{"alias", "add", "w", "widget", "ls"}, ""},
      {{"alias", "update", "keep", "space", "get"}, ""},
  };
  for (const auto& c : cases) {
    Result r = RunKivo(home, c.args);
    // The expected status follows from the expected message: 1 with an error, 0 without. args[2]
    // is the alias name in each case.
    EXPECT_EQ(r.status, c.err.empty() ? 0 : 1) << c.args[2];
    EXPECT_EQ(r.err, c.err) << c.args[2];
  }
  // "keep" stays first although it was changed last, and holds the accepted "space get", not the
  // refused "nosuchcmd ls".
  EXPECT_EQ(RunKivo(home, {"alias", "ls"}).out, "keep: space get\nsl: space ls --limit 5\nw: widget ls\n");
  // The built-in command still runs as itself.
  EXPECT_EQ(RunKivo(home, {"space", "--help"}).out.rfind("Spaces ", 0), 0u);
}

// A missing alias file counts as an empty list and is no error, while a file that can't be read as
// aliases fails the run.
TEST(AliasE2ETest, NoFileListsNothingAndBrokenFileIsNamed) {
  Home home;
  auto ls = RunKivo(home, {"alias", "ls"});
  EXPECT_EQ(ls.status, 0);
  EXPECT_EQ(ls.out, "");
  // This is well-formed YAML but a map, so it is the shape that gets refused, not the syntax.
  WriteFile(home.path() + "/.kivo/aliases.yml", "just: [a, map]\n");
  ls = RunKivo(home, {"alias", "ls"});
  EXPECT_EQ(ls.status, 1);
  // rfind with position 0 matches only at the start of the text, which pins the prefix and leaves
  // the detail after it open.
  EXPECT_EQ(ls.err.rfind("Error: error reading alias file: ", 0), 0u) << ls.err;
}

TEST(UtilityE2ETest, CommandsWithoutArgumentsCountWhatTheyReceive) {
  Home home;
  // Each line carries exactly one argument too many. In the last one "ls" is taken as the
  // subcommand, so only "extra" is counted.
  const std::vector<std::vector<std::string>> lines = {
      {"update", "x"}, {"version", "extra"}, {"alias", "ls", "extra"}};
  for (const auto& args : lines) {
    auto r = RunKivo(home, args);
    EXPECT_EQ(r.status, 1) << args[0];
    EXPECT_EQ(r.err, "Error: accepts 0 arg(s), received 1\n") << args[0];
    EXPECT_EQ(r.out, "") << args[0];
  }
}

// Generates the documentation into a folder under the temporary home, then checks one page in
// detail, two pages that must be absent and the root page's links.
TEST(GenerateDocsE2ETest, WritesTheTreeWithoutHiddenAndRepositoryCommands) {
  Home home;
  std::string out = home.path() + "/docs";
  auto r = RunKivo(home, {"generate-docs", out});
  // The checks below read the generated files, so a failed run ends the test here with its error
  // text.
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "Generating documentation\n");
  EXPECT_EQ(ReadFile(out + "/kivo_version.md")
                .rfind("## kivo version\n\nPrint version info\n\n```\nkivo version [flags]\n```\n", 0),
            0u);
  // Pages are named after the command path with its space turned into an underscore, as in
  // kivo_version.md, and absence is checked under such names.
  EXPECT_FALSE(std::filesystem::exists(out + "/kivo_generate-docs.md"));
  EXPECT_FALSE(std::filesystem::exists(out + "/kivo_zam.md"));
  std::string root = ReadFile(out + "/kivo.md");
  EXPECT_EQ(root.find("Auto generated"), std::string::npos);
  EXPECT_NE(root.find("* [kivo version](kivo_version.md)\t - Print version info\n"), std::string::npos);
}

}  // namespace
}  // namespace kivo::e2e
