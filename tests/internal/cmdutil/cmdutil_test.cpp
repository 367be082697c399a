/*
 * Checks the command-line helpers: splitting text into arguments, reading further arguments from a
 * stream, listing commands in a table, and rewording flag errors and usage text. Each test builds
 * its own input or small command tree, so no state passes between tests. Expected strings are
 * compared whole in nearly all checks, so a changed space, line break or column width fails here.
 */
#include "internal/cmdutil/cmdutil.h"

#include <gtest/gtest.h>

#include <sstream>

namespace kivo::cmdutil {
namespace {

TEST(SplitCommandLineArgs, SplitsLikeAShell) {
  // A closing quote ends the word even when text follows at once: x'y z'w gives "xy z" and "w". An
  // empty pair of quotes still yields one empty argument, while empty input yields none. A
  // backslash at the very end is dropped.
  const std::pair<std::string, std::vector<std::string>> cases[] = {
      {"a 'b c' d", {"a", "b c", "d"}},
      {"a \"b c\" d", {"a", "b c", "d"}},
      {"x'y z'w", {"xy z", "w"}},
      {"''", {""}},
      {"\"\"", {""}},
      {"a\\ b", {"a b"}},
      {"--name 'my app' --json", {"--name", "my app", "--json"}},
      {"  lead\t\ttabs\r\nand lines  ", {"lead", "tabs", "and", "lines"}},
      {"'it''s'", {"it", "s"}},
      {"\"a'b\" 'c\"d'", {"a'b", "c\"d"}},
      {"back\\", {"back"}},
      {"ü 'ä ö'", {"ü", "ä ö"}},
      {"", {}},
  };
  for (const auto& [in, want] : cases) {
    auto got = SplitCommandLineArgs(in);
    ASSERT_TRUE(got) << in;
    EXPECT_EQ(*got, want) << in;
  }
  auto bad = SplitCommandLineArgs("a 'unclosed");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message(), "unclosed quote in the command line argument: a 'unclosed");
}

TEST(AppendInputArgs, AppendsTheWordsOfEveryLineWhateverItsLength) {
  std::string long_word(200000, 'x');
  // The carriage return counts as a blank, the empty line adds no word, and the last line counts
  // although no newline ends it.
  std::istringstream in("first 'second word'\r\n\n" + long_word + " tail\nlast");
  auto got = AppendInputArgs(&in, {"cmd"});
  ASSERT_TRUE(got);
  EXPECT_EQ(*got, (std::vector<std::string>{"cmd", "first", "second word", long_word, "tail", "last"}));
  EXPECT_EQ(*AppendInputArgs(nullptr, {"a"}), std::vector<std::string>{"a"});
  // Each line is split by itself, so the error quotes only 'open and not the ok before it.
  std::istringstream bad("ok\n'open\n");
  auto err = AppendInputArgs(&bad, {});
  ASSERT_FALSE(err);
  EXPECT_EQ(err.error().message(), "unclosed quote in the command line argument: 'open");
}

TEST(Clogger, ListsRowsInColumnsWithoutKivoOrZapPrefixes) {
  cli::Command root;
  root.Use = "kivo";
  auto app = std::make_unique<cli::Command>();
  app->Use = "app";
  auto ls = std::make_unique<cli::Command>();
  ls->Use = "ls";
  ls->Flags().StringP("name", "", "", "n");
  ls->Flags().BoolP("raw", "", false, "r");
  (void)ls->Flags().SetAnnotation("raw", "standard-flag", {"true"});
  ls->Flags().StringP("secret", "", "", "s");
  (void)ls->Flags().MarkHidden("secret");
  auto get = std::make_unique<cli::Command>();
  get->Use = "get <appId>";
  // The tree takes ownership, and the returned pointer is kept for the calls below. It stays valid
  // when app moves into root, since only the owning pointer moves, not the command.
  cli::Command* ls_cmd = app->AddCommand(std::move(ls));
  cli::Command* get_cmd = app->AddCommand(std::move(get));
  root.AddCommand(std::move(app));

  Clogger listing;
  listing.Log("GET", "/api/v1/apps", ls_cmd);
  listing.Log("GET", "/api/v1/apps/{appId}", get_cmd);
  // The longest cell sets a column's width: the 20 characters of /api/v1/apps/{appId} pad PATH.
  // The empty FLAGS cell of the last row leaves a trailing blank. The hidden secret flag is not
  // listed.
  EXPECT_EQ(listing.String(),
            "METHOD PATH                 COMMAND ARGS    FLAGS\n"
            "GET    /api/v1/apps         app ls          name raw\n"
            "GET    /api/v1/apps/{appId} app get <appId> \n");
  // Without verbose output, raw drops out because of its standard-flag annotation, and name stays.
  listing.SetVerbose(false);
  EXPECT_NE(listing.String().find("app ls          name\n"), std::string::npos);
  EXPECT_EQ(NewClogger()->String(), "METHOD PATH COMMAND ARGS FLAGS\n");
  listing.LogExternal("POST", "/things", "/specs/a.yml", ls_cmd);
  ASSERT_NE(listing.GetExternal("/specs/a.yml"), nullptr);
  EXPECT_EQ(listing.GetExternal("/specs/b.yml"), nullptr);
}

TEST(FlagErrorHandlerFunc, AddsTheDoubleDashHintOnlyForCommandsWithArguments) {
  cli::Command root;
  root.Use = "kivo";
  auto values = std::make_unique<cli::Command>();
  values->Use = "values <field name>";
  cli::Command* v = root.AddCommand(std::move(values));
  // The hint repeats the -5 from the end of the error text in its example call.
  Error e = FlagErrorHandlerFunc(*v, Error("unknown shorthand flag: '5' in -5"));
  EXPECT_EQ(e.message(),
            "unknown shorthand flag: '5' in -5\nIf this should be an argument and not a flag you can\n"
            "specify so by using double dash (--), for example:\n\n  kivo values [flags] -- -5\n\n"
            "Note that in this case all flags must be provided\nbefore the double dash (--).");
  EXPECT_EQ(e.Unwrap().message(), "unknown shorthand flag: '5' in -5");
  EXPECT_EQ(FlagErrorHandlerFunc(root, Error("unknown flag: --x")).message(), "unknown flag: --x");
  // Taking arguments is not enough for the hint: this other kind of error passes through
  // unchanged.
  EXPECT_EQ(FlagErrorHandlerFunc(*v, Error("flag needs an argument: --x")).message(),
            "flag needs an argument: --x");
}

TEST(TrimUsageTemplate, DropsGlobalFlagsHelpTopicsAndTheClosingHint) {
  cli::Command root;
  root.Use = "kivo";
  root.PersistentFlags().BoolP("verbose", "v", false, "Log extra information");
  auto version = std::make_unique<cli::Command>();
  version->Use = "version";
  version->Short = "Print version info";
  version->RunE = [](cli::Command&, const cli::Arguments&) -> Status { return {}; };
  cli::Command* v = root.AddCommand(std::move(version));
  TrimUsageTemplate(*v);
  // The usage text is requested without running the command, so the help flag is added by hand to
  // appear under Flags.
  v->InitDefaultHelpFlag();
  EXPECT_EQ(v->UsageString(),
            "Usage:\n  kivo version [flags]\n\nFlags:\n  -h, --help   help for version\n\n\n");
}

}  // namespace
}  // namespace kivo::cmdutil
