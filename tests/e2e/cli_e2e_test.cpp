#include <gtest/gtest.h>

#include <filesystem>

#include "tests/e2e/e2e.h"

namespace kivo::e2e {
namespace {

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
  EXPECT_EQ(r.out, "script\n:4\n");
}

}  // namespace
}  // namespace kivo::e2e
