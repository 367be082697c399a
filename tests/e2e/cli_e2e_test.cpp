/*
 * Runs the kivo binary and checks its exit status and the exact text on each output stream, for
 * help, version, errors, shell completion, aliases and contexts. Each test makes its own Home, and
 * its runs share it, so files written or left by one run are what the next one sees.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>

#include "tests/e2e/e2e.h"

namespace kivo::e2e {
namespace {

// One home serves all four runs, so the folder check at the end covers each of them.
TEST(CliEndToEnd, HelpVersionAndErrorsThroughTheBinary) {
  Home home;
  Result help = RunKivo(home, {"--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.out.find("\nContent Management Commands:\n"), std::string::npos);
  EXPECT_NE(help.out.find("\nOther Commands:\n"), std::string::npos);
  EXPECT_EQ(help.err, "");

  Result version = RunKivo(home, {"version"});
  EXPECT_EQ(version.status, 0);
  EXPECT_TRUE(version.out.starts_with("version: "));

  Result unknown = RunKivo(home, {"nosuch"});
  EXPECT_EQ(unknown.status, 1);
  EXPECT_EQ(unknown.out, "");
  EXPECT_EQ(unknown.err, "Error: unknown command \"nosuch\" for \"kivo\"\nRun 'kivo --help' for usage.\n");

  Result bash = RunKivo(home, {"completion", "bash"});
  EXPECT_EQ(bash.status, 0);
  EXPECT_NE(bash.out.find("complete -o default -F __kivo_complete kivo"), std::string::npos);

  // Nothing of the above writes to the configuration folder.
  EXPECT_FALSE(std::filesystem::exists(home.path() + "/.kivo"));
}

TEST(CliEndToEnd, CompleteProtocolFromTheShellScripts) {
  Home home;
  Result r = RunKivo(home, {"__complete", "app", "scr"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "script\tManage the load script of an app\n:4\n");
}

}  // namespace
}  // namespace kivo::e2e

namespace kivo::e2e {
namespace {

TEST(CliEndToEnd, AliasesExpandAndContextsComplete) {
  Home home;
  WriteFile(home.path() + "/.kivo/aliases.yml", "- v: version\n");
  // The contexts are written b before a, so the reply "a", "b" below cannot simply be file order.
  WriteFile(home.path() + "/.kivo/contexts.yml",
            "contexts:\n  b:\n    server: https://b\n  a:\n    server: https://a\ncurrent-context: a\n");
  Result v = RunKivo(home, {"v"});
  EXPECT_EQ(v.status, 0);
  EXPECT_TRUE(v.out.starts_with("version: ")) << v.err;
  // The empty last word is the value being completed for --context.
  Result c = RunKivo(home, {"__complete", "--context", ""});
  EXPECT_EQ(c.out, "a\nb\n:4\n");

  // The unclosed bracket makes this invalid YAML, and even a command that uses no alias then
  // fails.
  WriteFile(home.path() + "/.kivo/aliases.yml", "not: [a list\n");
  Result broken = RunKivo(home, {"version"});
  EXPECT_EQ(broken.status, 1);
  EXPECT_TRUE(broken.err.starts_with("Error: error reading alias file: ")) << broken.err;
  // Only the absence of this message is checked, not whether the alias was added.
  EXPECT_EQ(RunKivo(home, {"alias", "add", "x", "version"}).err.find("error reading alias file"), std::string::npos);
}

}  // namespace
}  // namespace kivo::e2e
