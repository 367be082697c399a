/*
 * Runs reload, script and save against the fake engine, then checks the command line with
 * recorders in place of the actions. A reload sends DoReload, asks GetProgress about that
 * request's id while it runs, and asks once more after the end. Progress lines and the outcome go
 * to log_, while out_ just tells whether there is a console. The script tests call the engine
 * functions and compare what the app holds afterwards. The final test checks how arguments and a
 * configuration file fill the option records.
 */
#include "internal/commands/engine/script.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "internal/commands/engine/datamodel_commands.h"
#include "internal/commands/engine/eval.h"
#include "internal/commands/engine/frame.h"
#include "internal/kivo.h"
#include "internal/services/services.h"
#include "platform/console/output.h"
#include "tests/internal/commands/engine/command_records_fixture.h"
#include "tests/internal/commands/engine/engine_fixture.h"

namespace kivo::testing {
namespace {

using fakes::FakeEngine;

FakeEngine::App Named(std::string id) {
  FakeEngine::App app;
  app.id = std::move(id);
  return app;
}

class ReloadTest : public EngineSessionTest {
 protected:
  void SetUp() override {
    EngineSessionTest::SetUp();
    // A console and a one-millisecond period are the default, so the scripted polls are used up
    // quickly; a test calls Console again to change either.
    Console(true, std::chrono::milliseconds(1));
  }
  // Sets both things progress depends on: how often it is asked for and whether out_ counts as a
  // terminal. Reload reads progress_ when called, so this has to come first.
  void Console(bool console, std::chrono::milliseconds period) {
    progress_ = {period};
    console::MarkTerminal(out_, console);
  }
  Status Reload(bool silent = false, int64_t limit = 0, bool partial = false) {
    return engine::RunReload({.silent = silent,
                              .limit = limit,
                              .partial = partial,
                              .doc = &doc(),
                              .global = &global(),
                              .print_mode = &mode_,
                              .progress = progress_,
                              .out = &out_});
  }

  engine::ReloadProgressOptions progress_;
  std::ostringstream out_;
};

// The engine holds the reload until it has been asked for progress twice; every query asks
// about the reload's own request id and the last lines come before the outcome.
TEST_F(ReloadTest, ProgressWhileTheReloadRunsAndLastLinesBeforeTheOutcome) {
  FakeEngine::ReloadScript script;
  script.polls = 2;
  // The third line is still unread when two polls have released the reload, so it is shown just
  // because progress is asked for once more at the end.
  script.progress = {R"({"kTransientProgress":"Loading 10%"})",
                     R"({"kPersistentProgress":"Table A: 3 rows"})",
                     R"({"kPersistentProgress":"Table B: 5 rows"})"};
  engine_.SetReload(script);
  Open();
  auto st = Reload();
  ASSERT_TRUE(st) << st.error().message();
  // A transient line starts with a carriage return, and so does the persistent line right after
  // it; Table B follows a persistent line and gets none.
  EXPECT_EQ(log_.str(), "\rLoading 10%\n\rTable A: 3 rows\nTable B: 5 rows\nReload finished successfully\n");

  auto reloads = Requests("DoReload");
  ASSERT_EQ(reloads.size(), 1u);
  EXPECT_EQ(reloads[0].params, fakes::Json::parse("[0,false,false]"));
  auto polls = Requests("GetProgress");
  // Two queries release the reload and one follows it. The count is a lower bound because a timer
  // drives the queries and may fire again before the reload has ended.
  ASSERT_GE(polls.size(), 3u);
  for (const auto& p : polls) {
    EXPECT_EQ(p.params, fakes::Json::array({reloads[0].id}));
    // The query is a request of its own, so the reload's id travels as a parameter and must differ
    // from the query's.
    EXPECT_NE(p.id, reloads[0].id);
  }
}

TEST_F(ReloadTest, AReloadThatEndsAtOnceShowsProgressOnceAfterIt) {
  // With an hour between queries no timed one can happen, so the single query counted below is the
  // one after the end. The end of the reload must also cut the waiting short, or the test would
  // take an hour.
  Console(true, std::chrono::hours(1));
  FakeEngine::ReloadScript script;
  script.progress = {R"({"kPersistentProgress":"done"})"};
  engine_.SetReload(script);
  Open();
  ASSERT_TRUE(Reload());
  EXPECT_EQ(Requests("GetProgress").size(), 1u);
  EXPECT_EQ(log_.str(), "done\nReload finished successfully\n");
}

TEST_F(ReloadTest, WithoutAConsoleTransientLinesAreNeverShown) {
  Console(false, std::chrono::milliseconds(1));
  FakeEngine::ReloadScript script;
  script.polls = 2;
  script.progress = {R"({"kTransientProgress":"Loading 10%"})", R"({"kPersistentProgress":"Table A"})",
                     R"({"kTransientProgress":"Loading 90%"})"};
  engine_.SetReload(script);
  Open();
  ASSERT_TRUE(Reload());
  // No transient line was written, so the persistent one needs no carriage return either.
  EXPECT_EQ(log_.str(), "Table A\nReload finished successfully\n");
}

// An in-process run reloads with the progress options of its own services: the first run has a
// console, the next has none and does not inherit the first's.
TEST_F(ReloadTest, EachRunShowsProgressAsItsOwnServicesSay) {
  FakeEngine::App app;
  app.id = "app-1";
  engine_.AddApp(app);
  // Each run has its own streams and services, and sets the reload script afresh so that both meet
  // the same progress lines.
  auto run = [this](bool console) {
    FakeEngine::ReloadScript script;
    script.polls = 2;
    script.progress = {R"({"kTransientProgress":"Loading 10%"})", R"({"kPersistentProgress":"Table A"})"};
    engine_.SetReload(script);
    std::ostringstream out, err;
    services::Services services;
    services.out = &out;
    services.err = &err;
    // The mark is put on out although the lines are written to err: it is out that decides whether
    // transient lines are shown.
    console::MarkTerminal(out, console);
    services.reload_progress = {std::chrono::milliseconds(1)};
    auto st = internal::ExecuteKivoCommand({"app", "reload", "--server", engine_.Url("/app/engineData"),
                                            "--server-type", "engine", "--app", "app-1"},
                                           services);
    // EXPECT and not ASSERT, since the fatal macros return without a value and do not compile in a
    // lambda that returns a string.
    EXPECT_TRUE(st) << err.str();
    return err.str();
  };
  const std::string saved = "Reload finished successfully\nSaving app...\nApp successfully saved\n";
  EXPECT_EQ(run(true), "\rLoading 10%\n\rTable A\n" + saved);
  EXPECT_EQ(run(false), "Table A\n" + saved);
}

// The command's flags reach the reload: what the engine is asked shows each one.
TEST_F(ReloadTest, TheCommandsFlagsShapeTheReloadTheEngineIsAsked) {
  // A limit shows up twice, as a SetFetchLimit call and as true in the last DoReload parameter.
  // With --silent the 7 has no effect, so neither appears.
  struct Case {
    std::vector<std::string> flags;
    const char* reload_params;
    std::optional<int> fetch_limit;
    bool silent;  // one progress query, about no request
  } cases[] = {
      {{}, "[0,false,false]", std::nullopt, false},
      {{"--partial"}, "[0,true,false]", std::nullopt, false},
      {{"--limit", "7"}, "[0,false,true]", 7, false},
      {{"--silent", "--limit", "7"}, "[0,false,false]", std::nullopt, true},
  };
  int n = 0;
  for (const auto& c : cases) {
    // A fresh app for every case, so the saves checked at the end hold just this run's single
    // DoSave.
    const std::string id = "app-" + std::to_string(++n);
    SCOPED_TRACE(id);
    engine_.AddApp(Named(id));
    std::ostringstream out, err;
    services::Services services;
    services.out = &out;
    services.err = &err;
    services.reload_progress = {std::chrono::milliseconds(1)};
    std::vector<std::string> args = {"app", "reload", "--server", engine_.Url("/app/engineData")};
    args.insert(args.end(), {"--server-type", "engine", "--app", id});
    args.insert(args.end(), c.flags.begin(), c.flags.end());
    // The engine records requests for the whole test, so the case looks at those from this index
    // on.
    const size_t before = engine_.requests().size();
    auto st = internal::ExecuteKivoCommand(args, services);
    ASSERT_TRUE(st) << err.str();
    auto all = engine_.requests();
    std::optional<int> fetch;
    std::vector<fakes::Json> reloads, asked;
    for (size_t i = before; i < all.size(); ++i) {
      if (all[i].method == "SetFetchLimit") fetch = all[i].params[0].get<int>();
      if (all[i].method == "DoReload") reloads.push_back(all[i].params);
      if (all[i].method == "GetProgress") asked.push_back(all[i].params[0]);
    }
    ASSERT_EQ(reloads.size(), 1u);
    EXPECT_EQ(reloads[0], fakes::Json::parse(c.reload_params));
    EXPECT_EQ(fetch, c.fetch_limit);
    if (c.silent) {
      EXPECT_EQ(asked, std::vector<fakes::Json>{0});
    } else {
      ASSERT_FALSE(asked.empty());
      EXPECT_NE(asked[0], 0);
    }
    EXPECT_EQ(engine_.GetApp(id)->saves, std::vector<std::string>{"DoSave"});
  }
}

TEST_F(ReloadTest, AnInteractionTheEngineWantsIsConfirmedForTheReload) {
  FakeEngine::ReloadScript script;
  script.polls = 1;
  script.progress = {R"({"kUserInteractionWanted":true})"};
  engine_.SetReload(script);
  Open();
  ASSERT_TRUE(Reload());
  auto done = Requests("InteractDone");
  ASSERT_EQ(done.size(), 1u);
  // The reply names the id of the DoReload request, not that of the progress query that brought
  // the wish, and carries an empty object.
  EXPECT_EQ(done[0].params, fakes::Json::array({Requests("DoReload")[0].id, fakes::Json::object()}));
}

// A limit other than zero counts: 100 and -5 are both sent unchanged and set the last DoReload
// parameter. Zero means no limit, and silent drops the limit but keeps partial.
TEST_F(ReloadTest, RowLimitSilentAndPartial) {
  struct Case {
    const char* name;
    bool silent;
    int64_t limit;
    bool partial;
    std::optional<int> fetch_limit;  // the SetFetchLimit sent, if any
    const char* reload_params;
  } cases[] = {
      {"silent with a limit", true, 100, false, std::nullopt, "[0,false,false]"},
      {"limit", false, 100, false, 100, "[0,false,true]"},
      {"negative limit", false, -5, false, -5, "[0,false,true]"},
      {"no limit", false, 0, false, std::nullopt, "[0,false,false]"},
      {"partial", false, 0, true, std::nullopt, "[0,true,false]"},
      {"silent partial", true, 0, true, std::nullopt, "[0,true,false]"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Open(Named(std::string("app-") + c.name));
    // Counted after Open, so sent holds the traffic of the reload alone.
    size_t before = engine_.requests().size();
    ASSERT_TRUE(Reload(c.silent, c.limit, c.partial));
    auto all = engine_.requests();
    std::vector<fakes::EngineRequest> sent(all.begin() + before, all.end());
    std::optional<int> fetch;
    int64_t fetch_id = 0, reload_id = 0;
    std::vector<int64_t> asked;
    for (const auto& r : sent) {
      if (r.method == "SetFetchLimit") {
        fetch = r.params[0].get<int>();
        fetch_id = r.id;
      }
      if (r.method == "DoReload") {
        EXPECT_EQ(r.params, fakes::Json::parse(c.reload_params));
        reload_id = r.id;
      }
      if (r.method == "GetProgress") asked.push_back(r.params[0].get<int64_t>());
    }
    EXPECT_EQ(fetch, c.fetch_limit);
    if (fetch) {
      EXPECT_NE(fetch_id, reload_id);  // the reserved id belongs to the reload alone
    }
    ASSERT_FALSE(asked.empty());
    // A silent reload asks once, about no request.
    if (c.silent) {
      EXPECT_EQ(asked, std::vector<int64_t>{0});
    }
  }
}

TEST_F(ReloadTest, FailuresAreReturnedAfterTheLastProgress) {
  // A reload can fail in two ways: the engine answers with an error, which wins even though result
  // is true, or it answers with a plain false and no error.
  struct Case {
    const char* name;
    FakeEngine::ReloadScript script;
    std::string want_prefix;
  } cases[] = {
      {"engine error",
       {.polls = 1,
        .progress = {R"({"kPersistentProgress":"Error in line 3"})"},
        .result = true,
        .error = fakes::EngineReply::Failure{11000, "", "Script error"}},
       "could not reload app: "},
      {"unsuccessful",
       {.polls = 1,
        .progress = {R"({"kPersistentProgress":"Error in line 3"})"},
        .result = false,
        .error = std::nullopt},
       "reload was not successful"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    log_.str("");
    engine_.SetReload(c.script);
    Open(Named(std::string("app-") + c.name));
    auto st = Reload();
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().message().rfind(c.want_prefix, 0), 0u) << st.error().message();
    // The progress line is written even though the reload failed, and no success line follows it.
    EXPECT_EQ(log_.str(), "Error in line 3\n");
  }
}

TEST_F(ReloadTest, AFailedProgressQueryIsLoggedAndTheReloadGoesOn) {
  engine_.Handle("GetProgress", [](const fakes::EngineRequest&) {
    return fakes::EngineReply::Error(-32602, "", "Invalid handle");
  });
  Open();
  ASSERT_TRUE(Reload());
  // The number of error lines depends on how many queries fit in before the end, so the test looks
  // for one of them and then for the outcome as the last line.
  EXPECT_NE(log_.str().find("Error: "), std::string::npos) << log_.str();
  EXPECT_TRUE(log_.str().ends_with("Reload finished successfully\n")) << log_.str();
}

class ScriptTest : public EngineSessionTest {};

TEST_F(ScriptTest, TheFileIsSentByteForByte) {
  Open();
  // Quotes, angle brackets, an ampersand, a letter outside ASCII and both kinds of line end:
  // characters that an encoding step or a text-mode read might alter.
  std::string script = "LOAD * INLINE [\na\n\"<1>\" & 'ü'\n];\r\n";
  std::string path = work_.Write("load.kas", script);
  ASSERT_TRUE(engine::SetScript(context::Context(), doc(), path));
  EXPECT_EQ(engine_.GetApp("app-1")->script, script);
  // The request is written without HTML escaping.
  EXPECT_NE(Requests("SetScript").at(0).raw_params.at(0).find("<1>"), std::string::npos);
}

TEST_F(ScriptTest, Failures) {
  Open();
  std::string missing = work_.path() + "/nope.kas";
  auto st = engine::SetScript(context::Context(), doc(), missing);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(), "could not find loadscript: " + missing);
  // The path is checked before the engine is contacted, so a missing file sends nothing.
  EXPECT_TRUE(Requests("SetScript").empty());

  engine_.Handle("SetScript", [](const fakes::EngineRequest&) {
    return fakes::EngineReply::Error(1002, "script", "Access denied");
  });
  st = engine::SetScript(context::Context(), doc(), work_.Write("a.kas", "x"));
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message().rfind("failed to set script: ", 0), 0u) << st.error().message();
  EXPECT_NE(st.error().message().find("Access denied"), std::string::npos) << st.error().message();
}

// A script without a final newline gets one when printed. The notice about an empty script goes to
// err, so out stays empty and holds script text alone.
TEST_F(ScriptTest, GetPrintsTheScriptOrSaysItIsEmpty) {
  struct Case {
    std::string script;
    std::string out, err;
  } cases[] = {
      {"LOAD * INLINE [\na\n];", "LOAD * INLINE [\na\n];\n", ""},
      {"", "", "The load script is empty\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.script);
    FakeEngine::App app = Named("app-1");
    app.script = c.script;
    Open(app);
    std::ostringstream out, err;
    ASSERT_TRUE(engine::RunScriptGet({.doc = &doc(), .out = &out, .err = &err}));
    EXPECT_EQ(out.str(), c.out);
    EXPECT_EQ(err.str(), c.err);
  }

  engine_.Handle("GetScript", [](const fakes::EngineRequest&) {
    return fakes::EngineReply::Error(1002, "", "Access denied");
  });
  std::ostringstream out, err;
  auto st = engine::RunScriptGet({.doc = &doc(), .out = &out, .err = &err});
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message().rfind("could not retrieve load script: ", 0), 0u) << st.error().message();
  EXPECT_EQ(out.str() + err.str(), "");
}

TEST_F(ScriptTest, SetSendsTheFileAndRefusesAnEmptyPathWithoutAsking) {
  Open();
  auto st = engine::RunScriptSet({.path = "", .doc = &doc()});
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(), "no loadscript (.kas) file specified");
  EXPECT_TRUE(Requests("SetScript").empty());

  // The same document still works after the refusal, and the text keeps its own final newline.
  ASSERT_TRUE(engine::RunScriptSet({.path = work_.Write("load.kas", "LOAD 1;\n"), .doc = &doc()}));
  EXPECT_EQ(engine_.GetApp("app-1")->script, "LOAD 1;\n");
}

TEST_F(ScriptTest, SaveKeepsObjectsOnlyWithNoDataAndAFailureIsOnlyLogged) {
  Open();
  // The last argument picks the engine call: false saves with DoSave, true sends SaveObjects
  // instead.
  engine::Save(context::Context(), doc(), false);
  engine::Save(context::Context(), doc(), true);
  EXPECT_EQ(engine_.GetApp("app-1")->saves, (std::vector<std::string>{"DoSave", "SaveObjects"}));
  EXPECT_EQ(Requests("DoSave").at(0).params, fakes::Json::array({""}));

  engine_.Handle("DoSave",
                 [](const fakes::EngineRequest&) { return fakes::EngineReply::Error(5, "", "Disk full"); });
  engine::Save(context::Context(), doc(), false);
  // The log is not emptied in between, so it shows all three saves. The failed one prints fixed
  // words and not the engine's "Disk full".
  EXPECT_EQ(log_.str(),
            "Saving app...\nApp successfully saved\nSaving objects in app...\nApp successfully saved\n"
            "Saving app...\nError: Save failed\n");
}

}  // namespace
}  // namespace kivo::testing

namespace kivo::engine {
namespace {

TEST_F(AppCommandRecordsTest, ScriptReloadEvalAndModelViewsFillTheirRecords) {
  std::vector<ScriptGetOptions> script_gets;
  std::vector<ScriptSetOptions> script_sets;
  std::vector<ReloadOptions> reloads;
  std::vector<EvalOptions> evals;
  std::vector<std::string> views;  // which model view ran
  std::vector<ValuesOptions> values;
  // Makes an action that notes its own name. name is captured by value because the parameter is
  // gone by the time the command runs; views outlives the commands, so a reference is enough.
  auto view = [&views](const char* name) {
    return [&views, name](const DataModelOptions& o) -> Status {
      EXPECT_NE(o.print_mode, nullptr) << name;
      views.push_back(name);
      return {};
    };
  };
  // Builds a new set for every Run, since a vector of unique_ptr cannot be copied and is handed
  // over with the call.
  auto commands = [&] {
    auto script = std::make_unique<cli::Command>();
    script->Use = "script";
    for (auto& c : CreateScriptEngineCommands({.get = Recorder(script_gets), .set = Recorder(script_sets)}))
      script->AddCommand(std::move(c));
    std::vector<std::unique_ptr<cli::Command>> v;
    v.push_back(std::move(script));
    v.push_back(CreateReloadCommand(Recorder(reloads)));
    v.push_back(CreateEvalCommand(Recorder(evals)));
    v.push_back(CreateGetFieldsCommand(view("fields")));
    v.push_back(CreateGetKeysCommand(view("keys")));
    v.push_back(CreategetTablesCommand(view("tables")));
    v.push_back(CreategetAssociationsCommand(view("assoc")));
    v.push_back(CreateGetMetaCommand(view("meta")));
    v.push_back(CreateGetValuesCommand(Recorder(values)));
    return v;
  };
  ASSERT_TRUE(Run(commands(), {"script", "get"})) << err_.str();
  ASSERT_TRUE(Run(commands(), {"script", "set", "s.kas", "--no-save"})) << err_.str();
  ASSERT_TRUE(Run(commands(), {"reload", "--no-save"})) << err_.str();
  ASSERT_TRUE(Run(commands(), {"reload", "--silent", "--partial", "--limit", "9", "--no-save"}))
      << err_.str();
  ASSERT_TRUE(Run(commands(), {"eval", "Sum(x)", "by", "d", "--rows", "3"})) << err_.str();
  ASSERT_TRUE(Run(commands(), {"eval", "1+1"})) << err_.str();
  for (const char* v : {"fields", "keys", "tables", "assoc", "associations", "meta"})
    ASSERT_TRUE(Run(commands(), {v})) << v << ": " << err_.str();
  ASSERT_TRUE(Run(commands(), {"values", "Region"})) << err_.str();
  // These are refused before the action runs: eval needs a word, --limit a number, and keys takes
  // no argument. The record counts below show that they left nothing behind.
  EXPECT_FALSE(Run(commands(), {"eval"}));
  EXPECT_FALSE(Run(commands(), {"reload", "--limit", "x"}));
  EXPECT_FALSE(Run(commands(), {"keys", "x"}));

  ASSERT_EQ(script_gets.size(), 1u);
  EXPECT_NE(script_gets[0].out, nullptr);
  EXPECT_NE(script_gets[0].err, nullptr);
  ASSERT_EQ(script_sets.size(), 1u);
  EXPECT_EQ(script_sets[0].path, "s.kas");
  ASSERT_EQ(reloads.size(), 2u);
  EXPECT_FALSE(reloads[0].silent);
  EXPECT_FALSE(reloads[0].partial);
  EXPECT_EQ(reloads[0].limit, 0);
  EXPECT_TRUE(reloads[1].silent);
  EXPECT_TRUE(reloads[1].partial);
  EXPECT_EQ(reloads[1].limit, 9);
  EXPECT_NE(reloads[1].global, nullptr);
  // This test sets no period, so this is the default of one second.
  EXPECT_EQ(reloads[1].progress.period, std::chrono::milliseconds(1000));
  // A configuration file's settings reach the record too, and the command line wins over it.
  const std::string config = home_.Write("kivo.yml", "limit: 4\nsilent: true\n");
  ASSERT_TRUE(Run(commands(), {"reload", "--config", config, "--no-save"})) << err_.str();
  // The file gives limit 4 and silent; here --limit 6 replaces the 4, while silent still comes
  // from the file.
  ASSERT_TRUE(Run(commands(), {"reload", "--config", config, "--limit", "6", "--no-save"})) << err_.str();
  ASSERT_EQ(reloads.size(), 4u);
  EXPECT_TRUE(reloads[2].silent);
  EXPECT_FALSE(reloads[2].partial);
  EXPECT_EQ(reloads[2].limit, 4);
  EXPECT_TRUE(reloads[3].silent);
  EXPECT_EQ(reloads[3].limit, 6);
  ASSERT_EQ(evals.size(), 2u);
  EXPECT_EQ(evals[0].words, (Words{"Sum(x)", "by", "d"}));
  EXPECT_EQ(evals[0].rows, 3);
  EXPECT_EQ(evals[1].rows, 20);
  // assoc is there twice because associations is another name for the same command.
  EXPECT_EQ(views, (Words{"fields", "keys", "tables", "assoc", "assoc", "meta"}));
  ASSERT_EQ(values.size(), 1u);
  EXPECT_EQ(values[0].field, "Region");
  // script set creates a missing app; the others open what is there.
  std::vector<bool> opens(15, false);
  // Fifteen runs opened the app: 2 script, 2 reload, 2 eval, 6 views, 1 values and the 2 reloads
  // with a configuration file; the three refused ones did not. Index 1 is script set, the second
  // run, so adding or moving a Run above means changing the size or this index.
  opens[1] = true;
  EXPECT_EQ(opened_, opens);
}

}  // namespace
}  // namespace kivo::engine
