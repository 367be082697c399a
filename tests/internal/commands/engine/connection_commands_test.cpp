/*
 * Checks the connection runs on an open app of a fake engine, and then how the connection and
 * state commands turn their arguments into options. The run tests pass in their own file reader,
 * print mode and change flag, so they can tell apart what was read, what was printed and whether
 * the app was marked as changed. The last test swaps the runs for recorders and looks only at the
 * options they were given and at how the app was opened.
 */
#include "internal/commands/engine/connection_commands.h"

#include <gtest/gtest.h>

#include "internal/commands/engine/state_commands.h"
#include "tests/internal/commands/engine/command_records_fixture.h"
#include "tests/internal/commands/engine/engine_fixture.h"

namespace kivo::testing {
namespace {

// Opens an app with two connections: c1 without credentials, and c2 with a user name and a
// password, so that printing can be checked for what it shows and what it withholds.
class RunConnectionTest : public EngineSessionTest {
 protected:
  void SetUp() override {
    EngineSessionTest::SetUp();
    fakes::FakeEngine::App app;
    app.connections.push_back(
        {{"kId", "c1"}, {"kName", "warehouse"}, {"kType", "folder"}, {"kConnectionString", "/data"}});
    app.connections.push_back({{"kId", "c2"},
                               {"kName", "sales"},
                               {"kType", "ODBC"},
                               {"kConnectionString", "dsn=sales"},
                               {"kUserName", "reader"},
                               {"kPassword", "hunter2"}});
    Open(app);
  }
  // The names as the engine holds them at the time of the call, in its order, which lets a test
  // see what a failed run left behind.
  std::vector<std::string> Names() const {
    std::vector<std::string> names;
    const auto app = engine_.GetApp("app-1");
    for (const auto& c : app->connections) names.push_back(c["kName"].get<std::string>());
    return names;
  }
  // Nothing resets this within a test, so a check that it is still false has to come before the
  // first run that succeeds.
  bool changed_ = false;
};

// The file does not exist on disk: the run hands its path unchanged to the given reader and works
// with what that returns. "archive" matches neither existing name, so it is added after them.
TEST_F(RunConnectionTest, SetReadsTheNamedFileAndMarksTheAppChanged) {
  std::vector<std::string> read;
  auto reader = [&read](const std::string& path) -> Expected<boot::ConnectionsConfig> {
    read.push_back(path);
    boot::ConnectionConfigEntry entry;
    entry.Type = "folder";
    entry.ConnectionString = "/archive";
    return boot::ConnectionsConfig{.Connections = {{"archive", entry}}};
  };
  Status st = engine::RunConnectionSet({.file = "conns.yml",
                                        .read_connections = reader,
                                        .ctx = context::Context(),
                                        .doc = doc(),
                                        .changed = &changed_});
  ASSERT_TRUE(st) << st.error().message();
  EXPECT_EQ(read, std::vector<std::string>{"conns.yml"});
  EXPECT_TRUE(changed_);
  EXPECT_EQ(Names(), (std::vector<std::string>{"warehouse", "sales", "archive"}));
}

// An empty path is refused before the reader is called, while a reader's error is passed on
// without any added words.
TEST_F(RunConnectionTest, SetStopsBeforeAnyChangeWhenThereIsNoFileToApply) {
  struct Case {
    std::string file;
    std::string error;
  };
  for (const Case& c : std::vector<Case>{{"", "no connections config file specified"},
                                         {"conns.yml", "open conns.yml: no such file or directory"}}) {
    SCOPED_TRACE(c.file);
    int reads = 0;
    auto reader = [&reads](const std::string& path) -> Expected<boot::ConnectionsConfig> {
      ++reads;
      return std::unexpected(Error("open " + path + ": no such file or directory"));
    };
    // Comparing counts is stricter than looking for changes: not even a request for the current
    // list may be sent before the file has been read.
    const size_t before = engine_.requests().size();
    Status st = engine::RunConnectionSet({.file = c.file,
                                          .read_connections = reader,
                                          .ctx = context::Context(),
                                          .doc = doc(),
                                          .changed = &changed_});
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().message(), c.error);
    EXPECT_EQ(reads, c.file.empty() ? 0 : 1);
    EXPECT_EQ(engine_.requests().size(), before);
    EXPECT_FALSE(changed_);
  }
}

// Of c1, nope and c2, the first is removed, the second fails and the third is not tried, which
// leaves "sales". The removal of c1 is not undone, yet the flag stays false because the run as a
// whole failed.
TEST_F(RunConnectionTest, RmStopsAtTheFirstFailureAndOnlyAFullRemovalMarksTheApp) {
  Status refused = engine::RunConnectionRm(
      {.ids = {"c1", "nope", "c2"}, .ctx = context::Context(), .doc = doc(), .changed = &changed_});
  ASSERT_FALSE(refused);
  // Only the start is compared; what follows the colon is the underlying error's own text.
  EXPECT_TRUE(refused.error().message().starts_with("could not remove connection 'nope': "))
      << refused.error().message();
  EXPECT_FALSE(changed_);
  EXPECT_EQ(Names(), std::vector<std::string>{"sales"});

  Status removed =
      engine::RunConnectionRm({.ids = {"c2"}, .ctx = context::Context(), .doc = doc(), .changed = &changed_});
  ASSERT_TRUE(removed) << removed.error().message();
  EXPECT_TRUE(changed_);
  EXPECT_TRUE(Names().empty());
  // The run only sets the flag; it does not save the app itself.
  EXPECT_TRUE(engine_.GetApp("app-1")->saves.empty());
}

TEST_F(RunConnectionTest, LsAndGetPrintThroughTheGivenModeWithoutThePassword) {
  mode_.quiet = true;
  ASSERT_TRUE(engine::RunConnectionLs({.ctx = context::Context(), .doc = doc(), .print_mode = &mode_}));
  EXPECT_EQ(mode_.out.str(), "c1\nc2\n");

  // Emptied so that the ids of the quiet listing are not taken for output of the next call.
  mode_.out.str("");
  mode_.quiet = false;
  ASSERT_TRUE(
      engine::RunConnectionGet({.id = "c2", .ctx = context::Context(), .doc = doc(), .print_mode = &mode_}));
  // Finding the user name shows that the connection's fields were really printed; without that, a
  // missing password would prove little.
  EXPECT_NE(mode_.out.str().find("\"reader\""), std::string::npos) << mode_.out.str();
  EXPECT_EQ(mode_.out.str().find("hunter2"), std::string::npos) << mode_.out.str();
  // The runs were given the print mode and no other stream, so the fixture's plain output has to
  // stay empty.
  EXPECT_EQ(out_.str(), "");

  Status missing =
      engine::RunConnectionGet({.id = "nope", .ctx = context::Context(), .doc = doc(), .print_mode = &mode_});
  EXPECT_FALSE(missing);
}

}  // namespace
}  // namespace kivo::testing

namespace kivo::engine {
namespace {

// Runs one accepted line for each of the seven commands, then two that must be refused, and
// compares what each recorder holds afterwards.
TEST_F(AppCommandRecordsTest, ConnectionAndStateCommandsFillTheirRecords) {
  std::vector<ConnectionSetOptions> sets;
  std::vector<ConnectionGetOptions> gets;
  std::vector<ConnectionLsOptions> lss;
  std::vector<ConnectionRmOptions> rms;
  ConnectionRuns connection{
      .set = Recorder(sets), .get = Recorder(gets), .ls = Recorder(lss), .rm = Recorder(rms)};
  std::vector<StateLsOptions> state_lss;
  std::vector<StateChangeOptions> added, removed;
  StateRuns state{.ls = Recorder(state_lss), .add = Recorder(added), .rm = Recorder(removed)};
  // Built anew for each line because Run consumes the commands; the recorders still write to the
  // same vectors, so records add up over the lines.
  auto groups = [&] {
    std::vector<std::unique_ptr<cli::Command>> v;
    v.push_back(CreateConnectionCommand(connection));
    v.push_back(CreateAlternateStateCommand(state));
    return v;
  };
  ASSERT_TRUE(Run(groups(), {"connection", "set", "c.yml"})) << err_.str();
  ASSERT_TRUE(Run(groups(), {"connection", "get", "c1"})) << err_.str();
  ASSERT_TRUE(Run(groups(), {"connection", "ls"})) << err_.str();
  ASSERT_TRUE(Run(groups(), {"connection", "rm", "c1", "c2"})) << err_.str();
  ASSERT_TRUE(Run(groups(), {"state", "ls"})) << err_.str();
  // The state group answers to both "alternatestate" and "state"; the lines around this one use
  // the short word.
  ASSERT_TRUE(Run(groups(), {"alternatestate", "add", "s1"})) << err_.str();
  ASSERT_TRUE(Run(groups(), {"state", "rm", "s2"})) << err_.str();
  // An empty state name and a second id for get are both refused before the app is opened, so
  // neither adds an entry to the list of opens below.
  EXPECT_FALSE(Run(groups(), {"state", "add", ""}));
  EXPECT_FALSE(Run(groups(), {"connection", "get", "a", "b"}));
  // Seven entries for the seven accepted lines, in order. Only "connection set" may create a
  // missing app; the state commands that change something still need an existing one.
  EXPECT_EQ(opened_, (std::vector<bool>{true, false, false, false, false, false, false}));
  ASSERT_EQ(sets.size(), 1u);
  EXPECT_EQ(sets[0].file, "c.yml");
  using Reader = Expected<boot::ConnectionsConfig> (*)(const std::string&);
  // target gives a pointer only if the std::function holds exactly this function pointer type, so
  // wrapping the reader in a lambda would fail here. The assertion also guards the dereference on
  // the next line.
  ASSERT_TRUE(sets[0].read_connections.target<Reader>());
  EXPECT_EQ(*sets[0].read_connections.target<Reader>(), &boot::ReadConnectionsFile);
  EXPECT_NE(sets[0].changed, nullptr);
  ASSERT_EQ(gets.size(), 1u);
  EXPECT_EQ(gets[0].id, "c1");
  ASSERT_EQ(lss.size(), 1u);
  EXPECT_NE(lss[0].print_mode, nullptr);
  ASSERT_EQ(rms.size(), 1u);
  EXPECT_EQ(rms[0].ids, (Words{"c1", "c2"}));
  EXPECT_EQ(state_lss.size(), 1u);
  ASSERT_EQ(added.size(), 1u);
  EXPECT_EQ(added[0].name, "s1");
  EXPECT_NE(added[0].changed, nullptr);
  ASSERT_EQ(removed.size(), 1u);
  EXPECT_EQ(removed[0].name, "s2");
}

}  // namespace
}  // namespace kivo::engine
