/*
 * Runs the build and unbuild work against a fake engine, then checks how the command line fills
 * the options that work is given. The first group calls the run functions directly on an open app:
 * the fixture's getters log each setting as it is read, and the tests compare that log with the
 * engine's request count and the app's final state. The second group parses real argument lists
 * but puts recording lambdas in place of the runs, so it looks at parsed options and not at engine
 * effects. Settings are getters and not values, which is why the order of reads can be tested at
 * all.
 */
#include "internal/commands/engine/build_commands.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>

#include "tests/internal/commands/engine/command_records_fixture.h"
#include "tests/internal/commands/engine/engine_fixture.h"

namespace kivo::testing {
namespace {

// The build's run on an open app. Every setting reader notes its name and how many requests the
// engine had received when it was asked, so a test sees which step ran before which read.
class RunBuildTest : public EngineSessionTest {
 protected:
  struct Read {
    std::string name;
    size_t requests;
    bool operator==(const Read&) const = default;
  };

  // The app starts with nothing but a title, so the connections, dimensions and script a test
  // finds in it afterwards were put there by the build.
  void SetUp() override {
    EngineSessionTest::SetUp();
    fakes::FakeEngine::App app;
    app.title = "Sales";
    Open(app);
  }

  // The count is taken before the getter returns its value, so requests caused by that value show
  // up only in the count of a later read.
  void Note(std::string name) { reads_.push_back({std::move(name), engine_.requests().size()}); }
  std::vector<std::string> Names() const {
    std::vector<std::string> names;
    for (const auto& r : reads_) names.push_back(r.name);
    return names;
  }
  // Gives the count at the first read of the name. A name that was not read fails the test without
  // ending it, and the 0 returned then only lets the function finish.
  size_t RequestsAt(const std::string& name) const {
    for (const auto& r : reads_) {
      if (r.name == name) return r.requests;
    }
    ADD_FAILURE() << name << " was not read";
    return 0;
  }

  // The getters capture the fixture and look at its members when called, so a test may set those
  // members at any time before the run. The options also point into the fixture and must not
  // outlive it.
  engine::BuildOptions Options() {
    return {.connections = [this]() -> Expected<std::optional<boot::ConnectionsConfig>> {
              Note("connections");
              // The error wins over any connections a test has set.
              if (connections_error_) return std::unexpected(*connections_error_);
              return connections_;
            },
            .files =
                [this](std::string_view kind) {
                  Note(std::string(kind));
                  // Indexing the map adds an empty list for a kind no test has filled, so such a
                  // kind reads as "no files" and not as an error.
                  return files_[std::string(kind)];
                },
            .script =
                [this] {
                  Note("script");
                  return script_;
                },
            .app_properties =
                [this] {
                  Note("app-properties");
                  return app_properties_;
                },
            .no_reload =
                [this] {
                  Note("no-reload");
                  return no_reload_;
                },
            .silent =
                [this] {
                  Note("silent");
                  return true;
                },
            .limit =
                [this] {
                  Note("limit");
                  return int64_t{0};
                },
            .ctx = context::Context(),
            .doc = doc(),
            .global = global(),
            .print_mode = &mode_,
            .reload_progress = {},
            .out = &out_,
            .changed = &changed_};
  }

  // Grows over all runs within one test; a test that builds more than once has to clear it between
  // runs.
  std::vector<Read> reads_;
  std::optional<boot::ConnectionsConfig> connections_;
  std::optional<Error> connections_error_;
  std::map<std::string, std::vector<std::string>> files_;
  std::string script_, app_properties_;
  // True by default, so a test that wants a reload has to ask for it.
  bool no_reload_ = true;
  bool changed_ = false;
};

// One file or value for four of the steps, and none for variables, measures, objects and
// bookmarks, so that both working and idle steps are seen in one build.
TEST_F(RunBuildTest, EachSettingIsReadWhenItsStepComes) {
  boot::ConnectionConfigEntry folder;
  folder.Type = "folder";
  folder.ConnectionString = "/data";
  connections_ = boot::ConnectionsConfig{.Connections = {{"files", folder}}};
  files_["dimensions"] = {work_.Write("dimensions.json", R"({"kInfo":{"kId":"d1","kType":"dimension"}})")};
  script_ = work_.Write("script.kas", "LOAD 1 AS x AUTOGENERATE 1;\n");
  app_properties_ = work_.Write("app-properties.json", R"({"description":"built"})");

  Status st = engine::RunBuild(Options());
  ASSERT_TRUE(st) << st.error().message();
  EXPECT_TRUE(changed_);
  // The list is exact: "silent" and "limit" are missing because a build that does not reload has
  // no use for them.
  EXPECT_EQ(Names(),
            (std::vector<std::string>{"connections", "dimensions", "variables", "measures", "objects",
                                      "bookmarks", "script", "app-properties", "no-reload"}));
  // The engine heard of the connections before the dimensions were asked for, of the
  // dimensions before the next kind, and so on; kinds without files cost no request.
  EXPECT_LT(RequestsAt("connections"), RequestsAt("dimensions"));
  // A strict "less than" means at least one request was sent between the two reads. The equality
  // on the next line spans variables, measures, objects and bookmarks, the four kinds without
  // files.
  EXPECT_LT(RequestsAt("dimensions"), RequestsAt("variables"));
  EXPECT_EQ(RequestsAt("variables"), RequestsAt("script"));
  EXPECT_LT(RequestsAt("script"), RequestsAt("app-properties"));
  EXPECT_LT(RequestsAt("app-properties"), RequestsAt("no-reload"));

  auto app = engine_.GetApp("app-1");
  ASSERT_TRUE(app);
  ASSERT_EQ(app->connections.size(), 1u);
  EXPECT_EQ(app->connections[0]["kName"], "files");
  EXPECT_TRUE(app->entities["dimension"].contains("d1"));
  EXPECT_EQ(app->script, "LOAD 1 AS x AUTOGENERATE 1;\n");
  EXPECT_EQ(app->reloads, 0);
  // Saving is the frame's work, not the run's.
  EXPECT_TRUE(app->saves.empty());
}

// Each case arranges one failure and lists the reads up to and including the step that fails. A
// name after that point would mean the build went on past an error.
TEST_F(RunBuildTest, AFailedStepEndsTheBuildBeforeTheLaterSettingsAreRead) {
  struct Case {
    std::string name;
    std::function<void()> arrange;
    std::vector<std::string> reads;
    std::string error;
  };
  for (const Case& c : std::vector<Case>{
           {"unreadable connections",
            [this] { connections_error_ = Error("open conns.yml: no such file or directory"); },
            {"connections"},
            "open conns.yml: no such file or directory"},
           {"a bad dimension",
            [this] {
              // The file is handed over as a dimension but says it is a measure. The expected
              // message is the summary for the whole step and does not name the file.
              files_["dimensions"] = {work_.Write("bad.json", R"({"kInfo":{"kId":"d2","kType":"measure"}})")};
            },
            {"connections", "dimensions"},
            "one or more dimensions failed to be created or updated"},
           {"a missing script",
            [this] { script_ = work_.path() + "/missing.kas"; },
            {"connections", "dimensions", "variables", "measures", "objects", "bookmarks", "script"},
            "could not find loadscript: " + work_.path() + "/missing.kas"},
       }) {
    SCOPED_TRACE(c.name);
    // The cases share one fixture and one open app, so what an earlier case set must be undone
    // before arranging the next. A leftover connections error, for example, would end every later
    // case at its first read.
    reads_.clear();
    connections_error_.reset();
    files_.clear();
    script_.clear();
    changed_ = false;
    c.arrange();
    Status st = engine::RunBuild(Options());
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().message(), c.error);
    EXPECT_EQ(Names(), c.reads);
    EXPECT_FALSE(changed_);
  }
  // Looked at once after the loop: none of the failed builds may have left a script in the app.
  EXPECT_TRUE(engine_.GetApp("app-1")->script.empty());
}

TEST_F(RunBuildTest, ReloadsUnlessToldNotTo) {
  no_reload_ = false;
  Status st = engine::RunBuild(Options());
  ASSERT_TRUE(st) << st.error().message();
  EXPECT_TRUE(changed_);
  EXPECT_EQ(engine_.GetApp("app-1")->reloads, 1);
  std::vector<std::string> names = Names();
  // The nine reads of a build without a reload, at indexes 0 to 8, and two more that the reload
  // needs. The size is asserted because the lines below index up to 10.
  ASSERT_EQ(names.size(), 11u);
  EXPECT_EQ(names[8], "no-reload");
  // Both go into the one reload call, in whichever order the call takes them.
  std::sort(names.begin() + 9, names.end());
  EXPECT_EQ(names[9], "limit");
  EXPECT_EQ(names[10], "silent");
  // The final request count is higher than at the "no-reload" read, so the reload was sent after
  // that answer was known and not before.
  EXPECT_LT(RequestsAt("no-reload"), engine_.requests().size());
}

// The app's name is passed as a getter so that it need not be worked out when a folder is given.
// The flag set inside the getter would reveal a needless call.
TEST_F(RunBuildTest, UnbuildWritesTheNamedFolderWithoutAskingForTheApp) {
  bool asked = false;
  const std::string folder = work_.path() + "/out";
  Status st = engine::RunUnbuild({.dir = folder,
                                  .app =
                                      [&asked] {
                                        asked = true;
                                        return std::string("app-1");
                                      },
                                  .ctx = context::Context(),
                                  .doc = doc(),
                                  .global = global()});
  ASSERT_TRUE(st) << st.error().message();
  EXPECT_FALSE(asked);
  EXPECT_TRUE(std::filesystem::is_regular_file(folder + "/config.yml"));
}

}  // namespace
}  // namespace kivo::testing

namespace kivo::engine {
namespace {

TEST_F(AppCommandRecordsTest, BuildAndUnbuildFillTheirRecords) {
  // Plain values copied out during the run. The two pointers are kept as booleans, so nothing is
  // followed through them once the run is over.
  struct Built {
    std::vector<std::string> dimensions, measures;
    std::string script, app_properties;
    bool no_reload = false, silent = false;
    int64_t limit = 0;
    bool has_out = false, has_changed = false;
  };
  std::vector<Built> builds;
  auto build = [&builds](const BuildOptions& o) -> Status {
    // The getters read the run's settings, which live only as long as the run.
    builds.push_back({.dimensions = o.files("dimensions"),
                      .measures = o.files("measures"),
                      .script = o.script(),
                      .app_properties = o.app_properties(),
                      .no_reload = o.no_reload(),
                      .silent = o.silent(),
                      .limit = o.limit(),
                      .has_out = o.out != nullptr,
                      .has_changed = o.changed != nullptr});
    return {};
  };
  std::vector<std::string> dirs;
  auto unbuild = [&dirs](const UnbuildOptions& o) -> Status {
    dirs.push_back(o.dir);
    return {};
  };
  // Makes new commands for each line, because Run takes ownership of them and moves them into its
  // own command tree. Flags parsed for one line therefore cannot carry over to the next.
  auto both = [&] {
    std::vector<std::unique_ptr<cli::Command>> v;
    v.push_back(CreateBuildCommand(build));
    v.push_back(CreateUnbuildCommand(unbuild));
    return v;
  };
  ASSERT_TRUE(Run(both(), {"build", "--no-reload"})) << err_.str();
  ASSERT_TRUE(Run(both(), {"build", "--script", "s.kas", "--silent", "--limit", "5"})) << err_.str();
  ASSERT_TRUE(Run(both(), {"unbuild"})) << err_.str();
  ASSERT_TRUE(Run(both(), {"unbuild", "--dir", "out"})) << err_.str();
  // Refused while parsing: "x" is not a number, and unbuild takes no positional argument. Neither
  // run is called, so the sizes checked below stay at two.
  EXPECT_FALSE(Run(both(), {"build", "--limit", "x"}));
  EXPECT_FALSE(Run(both(), {"unbuild", "x"}));
  ASSERT_EQ(builds.size(), 2u);
  EXPECT_TRUE(builds[0].no_reload);
  EXPECT_EQ(builds[0].script, "");
  EXPECT_EQ(builds[0].dimensions, Words{});
  EXPECT_TRUE(builds[0].has_out);
  EXPECT_TRUE(builds[0].has_changed);
  EXPECT_FALSE(builds[1].no_reload);
  EXPECT_TRUE(builds[1].silent);
  EXPECT_EQ(builds[1].limit, 5);
  // Only the end is compared, so the check holds whether or not a folder is put in front of the
  // name.
  EXPECT_TRUE(builds[1].script.ends_with("s.kas")) << builds[1].script;
  // Without --dir the option holds this text as it stands, angle brackets included; the command
  // does not fill in a name.
  EXPECT_EQ(dirs, (Words{"./<app name>-unbuild", "out"}));
  // Four entries for six lines: the two builds may create the app, the two unbuilds may not, and
  // the refused lines never got as far as opening one.
  EXPECT_EQ(opened_, (std::vector<bool>{true, true, false, false}));
}

}  // namespace
}  // namespace kivo::engine
