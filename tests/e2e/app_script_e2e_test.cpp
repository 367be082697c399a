// End-to-end runs of the app script, reload and eval commands against the fake engine.
#include <gtest/gtest.h>

#include <fstream>

#include "tests/e2e/e2e.h"
#include "tests/fakes/fake_engine.h"

namespace kivo::e2e {
namespace {

using fakes::FakeEngine;

// GoogleTest builds a new fixture for each test, so the home and the engine's recorded requests
// start fresh there. Rounds of a table loop inside one test share both, which is why those loops
// add the app and set the reload or handler again each time.
class AppScriptE2ETest : public ::testing::Test {
 protected:
  // The app has the same id every time, the one Run() uses by default. Tests call this again to
  // start over: the exact save lists expected in the loops hold only if adding the id again
  // replaces the earlier record and its saves.
  void AddApp(std::string script = "") {
    FakeEngine::App app;
    app.id = "app-1";
    app.script = std::move(script);
    engine_.AddApp(app);
  }
  // Appends the server flags and then --app to the command, so callers pass only the words and
  // flags under test. Naming an app that was not added lets a test reach the path that creates
  // one.
  Result Run(std::vector<std::string> args, const std::string& app = "app-1") {
    args = With(std::move(args), ServerFlags(engine_.Url("/app/engineData"), "engine"));
    return RunKivo(home_, With(std::move(args), {"--app", app}));
  }
  // Binary mode keeps line ends as given, so a script can be compared byte for byte. The stream is
  // a temporary, closed at the end of its statement, so the content is on disk before the path is
  // returned.
  std::string WriteFile(const std::string& name, const std::string& content) {
    std::string path = home_.path() + "/" + name;
    std::ofstream(path, std::ios::binary) << content;
    return path;
  }
  // Counts over everything the engine has recorded in this test, not just the last run. A zero
  // therefore speaks for all runs made so far.
  size_t Count(const std::string& method) const {
    size_t n = 0;
    for (const auto& r : engine_.requests()) n += r.method == method;
    return n;
  }

  Home home_;
  FakeEngine engine_;
};

TEST_F(AppScriptE2ETest, ScriptGetPrintsTheScriptOrSaysItIsEmpty) {
  AddApp();
  auto empty = Run({"app", "script", "get"});
  EXPECT_EQ(empty.status, 0);
  EXPECT_EQ(empty.out, "");
  EXPECT_EQ(empty.err, "The load script is empty\n");

  AddApp("LOAD 1 AS x AUTOGENERATE 1;");
  auto full = Run({"app", "script", "get"});
  EXPECT_EQ(full.status, 0);
  EXPECT_EQ(full.out, "LOAD 1 AS x AUTOGENERATE 1;\n");
  EXPECT_EQ(full.err, "");
  // Covers both runs above: reading a script must not save the app. The counts are unsigned, so
  // the sum is zero only if both are.
  EXPECT_EQ(Count("DoSave") + Count("SaveObjects"), 0u);
}

TEST_F(AppScriptE2ETest, AnAnswerThatDoesNotDecodeSaysWhatWasExpectedWhere) {
  struct Case {
    std::string result, err;
  };
  // The two ways to fail differ: 42 is a value of the wrong type, while 1e400 is well-formed JSON
  // but beyond the largest double, about 1.8e308.
  const Case cases[] = {
      {R"({"kScript":42})",
       "Error: could not retrieve load script: the engine's result of GetScript, member kScript: expected a string, found a number\n"},
      {R"({"kScript":1e400})",
       "Error: could not retrieve load script: the engine's result of GetScript, member kScript: the number 1e400 is out of range\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.result);
    AddApp();
    // The handler refers to the table entry rather than copying it. That holds because the table
    // outlives every run in this test; a run after the loop's table is gone would need its own
    // handler.
    engine_.Handle("GetScript", [&](const fakes::EngineRequest&) { return fakes::EngineReply::Result(c.result); });
    auto r = Run({"app", "script", "get"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, c.err);
  }
}

// Here the list itself is right and its element is wrong. The message names the member that holds
// the list, not the position of the element.
TEST_F(AppScriptE2ETest, ARecordOfTheWrongTypeSaysWhatWasExpectedAndWhere) {
  AddApp();
  engine_.Handle("GetConnections", [](const fakes::EngineRequest&) {
    return fakes::EngineReply::Result(R"({"kConnections":["c1"]})");
  });
  auto r = Run({"app", "connection", "ls"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err,
            "Error: could not retrieve list of connections: the engine's result of GetConnections, member "
            "kConnections: expected an object, found a string\n");
}

TEST_F(AppScriptE2ETest, ScriptSetSendsTheFileAndSavesAsTheFlagsSay) {
  struct Case {
    std::vector<std::string> flags;
    std::vector<std::string> saves;
    std::string log;
  } cases[] = {
      {{}, {"DoSave"}, "Saving app...\nApp successfully saved\n"},
      {{"--no-save"}, {}, ""},
      {{"--no-data"}, {"SaveObjects"}, "Saving objects in app...\nApp successfully saved\n"},
  };
  // Quotes, angle brackets, an ampersand and line breaks are characters that JSON encoding may
  // escape; the script must still reach the engine unchanged.
  std::string script = "SET a = '<b> & c';\nLOAD * INLINE [x\n1];\n";
  std::string path = WriteFile("s.kas", script);
  for (const auto& c : cases) {
    // The case without flags has no first element to use as its trace name.
    SCOPED_TRACE(c.flags.empty() ? "plain" : c.flags[0]);
    AddApp();
    std::vector<std::string> args = {"app", "script", "set", path};
    args.insert(args.end(), c.flags.begin(), c.flags.end());
    auto r = Run(args);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, c.log);
    auto app = engine_.GetApp("app-1");
    // Checked for --no-save too: that flag skips the save, but the script is still set in the app.
    EXPECT_EQ(app->script, script);
    EXPECT_EQ(app->saves, c.saves);
  }
}

// No app is added first, so the run has to create "Budget". The file is looked for only after
// that, so the new app remains although the command fails, with no script set and nothing saved.
TEST_F(AppScriptE2ETest, ScriptSetWithAMissingFileFailsAfterTheAppWasCreated) {
  std::string missing = home_.path() + "/missing.kas";
  auto r = Run({"app", "script", "set", missing}, "Budget");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "Error: could not find loadscript: " + missing + "\n");
  EXPECT_EQ(engine_.app_ids().size(), 1u);
  EXPECT_EQ(Count("CreateApp"), 1u);
  EXPECT_EQ(Count("SetScript"), 0u);
  EXPECT_EQ(Count("DoSave") + Count("SaveObjects"), 0u);

  auto few = Run({"app", "script", "set"});
  EXPECT_EQ(few.status, 1);
  // Searching backwards from position 0 can match only at the start, so this is a prefix check;
  // whatever follows the first line is not pinned.
  EXPECT_EQ(few.err.rfind("Error: accepts 1 arg(s), received 0\n", 0), 0u) << few.err;
}

// Standard output is a pipe here: the engine's transient progress never shows, the persistent
// lines do, before the outcome and the save.
TEST_F(AppScriptE2ETest, ReloadPrintsPersistentProgressAndSaves) {
  FakeEngine::ReloadScript script;
  script.polls = 1;
  script.progress = {R"({"kTransientProgress":"Loading 50%"})",
                     R"({"kPersistentProgress":"Lines fetched: 3"})"};
  engine_.SetReload(script);
  AddApp();
  auto r = Run({"app", "reload"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "Lines fetched: 3\nReload finished successfully\nSaving app...\nApp successfully saved\n");
  EXPECT_EQ(engine_.GetApp("app-1")->saves, std::vector<std::string>{"DoSave"});
  EXPECT_EQ(engine_.GetApp("app-1")->reloads, 1);
}

// A failed reload must leave the saves empty, whether the engine answers with an unsuccessful
// result or with an error. The limit is compared as an optional: "--limit 100" alone must arrive
// as 100, but together with --silent no limit is expected at the engine.
TEST_F(AppScriptE2ETest, ReloadFlagsAndFailures) {
  struct Case {
    const char* name;
    std::vector<std::string> flags;
    FakeEngine::ReloadScript script;
    int status;
    std::vector<std::string> saves;
    std::optional<int> fetch_limit;
    std::string err;  // a part of standard error
  } cases[] = {
      {"no-save", {"--no-save"}, {}, 0, {}, std::nullopt, "Reload finished successfully\n"},
      {"no-data", {"--no-data"}, {}, 0, {"SaveObjects"}, std::nullopt, "App successfully saved\n"},
      {"silent with a limit",
       {"--silent", "--limit", "100"},
       {},
       0,
       {"DoSave"},
       std::nullopt,
       "App successfully saved\n"},
      {"limit", {"--limit", "100"}, {}, 0, {"DoSave"}, 100, "App successfully saved\n"},
      {"unsuccessful",
       {},
       {.polls = 0, .progress = {}, .result = false, .error = std::nullopt},
       1,
       {},
       std::nullopt,
       "Error: reload was not successful\n"},
      {"engine error",
       {},
       {.polls = 0,
        .progress = {},
        .result = true,
        .error = fakes::EngineReply::Failure{11000, "", "Syntax error"}},
       1,
       {},
       std::nullopt,
       "Error: could not reload app: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    engine_.SetReload(c.script);
    AddApp();
    std::vector<std::string> args = {"app", "reload"};
    args.insert(args.end(), c.flags.begin(), c.flags.end());
    auto r = Run(args);
    EXPECT_EQ(r.status, c.status) << r.err;
    // Only a part is compared, since the progress and save lines around it differ between cases.
    EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
    auto app = engine_.GetApp("app-1");
    EXPECT_EQ(app->saves, c.saves);
    EXPECT_EQ(app->fetch_limit, c.fetch_limit);
    if (c.status != 0) {
      EXPECT_EQ(r.err.find("Reload finished successfully"), std::string::npos) << r.err;
    }
  }
}

TEST_F(AppScriptE2ETest, EvalPrintsTheTable) {
  FakeEngine::App app;
  app.id = "app-1";
  app.fields["Cuisine"] = {{"kName", "Cuisine"}};
  // Grouping these rows by Cuisine gives Italian 2 and Japanese 1, the counts expected below.
  app.rows = {{{"Cuisine", "Italian"}, {"Dish", "Pizza"}},
              {{"Cuisine", "Italian"}, {"Dish", "Pasta"}},
              {{"Cuisine", "Japanese"}, {"Dish", "Sushi"}}};
  engine_.AddApp(app);
  auto r = Run({"app", "eval", "Count(Dish)", "by", "Cuisine"});
  EXPECT_EQ(r.status, 0) << r.err;
  // The dimension after "by" becomes the first column, although the measure was given first.
  // Columns line up on the widest cell: "Japanese" has 8 characters and 5 spaces after it, so the
  // shorter "Italian" and "Cuisine" get 6.
  EXPECT_EQ(r.out, "Cuisine      Count(Dish)\nItalian      2\nJapanese     1\n");
  EXPECT_EQ(r.err, "");

  auto none = Run({"app", "eval"});
  EXPECT_EQ(none.status, 1);
  EXPECT_EQ(none.err.rfind("Error: requires at least 1 arg(s), only received 0\n", 0), 0u) << none.err;
  // A lone "by" satisfies the argument count but names no measure or dimension, so it fails with a
  // different message from the run without arguments.
  auto only_by = Run({"app", "eval", "by"});
  EXPECT_EQ(only_by.status, 1);
  EXPECT_EQ(only_by.err, "Error: nothing to evaluate: give at least one measure or dimension\n");
  EXPECT_EQ(Count("DoSave") + Count("SaveObjects"), 0u);
}

}  // namespace
}  // namespace kivo::e2e
