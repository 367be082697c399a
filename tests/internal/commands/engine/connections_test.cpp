/*
 * Tests the connection commands from the argument list to the requests a fake engine receives. A
 * typical test writes a configuration file, runs a whole command line, and then compares the
 * printed output, the requests by method name and whether the app was saved. Requests are kept
 * across runs, so a count taken after a second run covers both. The last tests call the helper
 * functions directly, for building a connection from its configuration, for setup without a
 * configuration, and for writing connections as YAML.
 */
#include "internal/commands/engine/engineutils/connections.h"

#include <gtest/gtest.h>

#include "internal/commands/engine/engineutils/appfolder.h"
#include "tests/internal/commands/engine/appdata_fixture.h"

namespace kivo::testing {
namespace {

using fakes::Json;

// Gives the app one connection without credentials and one with a user name and password; the
// tests refer to them by the ids c1 and c2.
class ConnectionsTest : public AppDataTest {
 protected:
  void SetUp() override {
    AppDataTest::SetUp();
    app_.connections.push_back({
        {"kId", "c1"}, {"kName", "warehouse"}, {"kType", "folder"}, {"kConnectionString", "C:\\data"}});
    app_.connections.push_back({{"kId", "c2"},           {"kName", "sales"},
                              {"kType", "ODBC"},       {"kConnectionString", "dsn=sales"},
                              {"kUserName", "reader"}, {"kPassword", "hunter2"}});
    // Hands the prepared app to the engine. A test that alters app_ later has to publish it again
    // for the change to count.
    Publish();
  }
};

TEST_F(ConnectionsTest, SetModifiesKnownNamesCreatesOthersAndSaves) {
  // "Sales" is not "sales": names match byte for byte, so it becomes a new connection.
  std::string file = File("conns.yml", R"(connections:
  warehouse:
    type: folder
    connectionstring: D:\new
    settings:
      ignored: yes
  Sales:
    type: custom-provider
    username: reader
    settings:
      host: db01
      driver: odbc
)");
  auto r = Run({"app", "connection", "set", file, "--verbose"});
  ASSERT_TRUE(r.ok) << r.err;

  auto modified = Sent("ModifyConnection");
  // Only "warehouse" is modified, under the id c1 found by its name. Its settings leave no trace
  // in the definition because the entry has a connection string, and no user name key is sent
  // because the file gives none.
  ASSERT_EQ(modified.size(), 1u);
  EXPECT_EQ(modified[0].raw_params.at(0), R"("c1")");
  EXPECT_EQ(modified[0].raw_params.at(1),
            R"({"kName":"warehouse","kConnectionString":"D:\\new","kType":"folder"})");
  EXPECT_EQ(modified[0].raw_params.at(2), "true");

  // "Sales" has no connection string, so one is built from its type and settings: the type becomes
  // the provider, then driver and host follow, although the file lists host first.
  auto created = Sent("CreateConnection");
  ASSERT_EQ(created.size(), 1u);
  // Settings pairs in key order; no empty password is sent.
  EXPECT_EQ(
      created[0].raw_params.at(0),
      R"({"kName":"Sales","kConnectionString":"CUSTOM CONNECT TO \"provider=custom-provider;driver=odbc;host=db01;\"","kType":"custom-provider","kUserName":"reader"})");

  EXPECT_NE(r.err.find("Modifying connection: warehouse (c1)\n"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("Creating new connection: Sales\n"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("New connection created with id: conn-3\n"), std::string::npos) << r.err;
  // One save covers the whole file, not one for each connection.
  EXPECT_EQ(Sent("DoSave").size(), 1u);
  EXPECT_EQ(engine_.GetApp("app-1")->connections.size(), 3u);
}

// Leaves out --verbose: the progress lines disappear from the log, but the modification is still
// sent.
TEST_F(ConnectionsTest, VerboseLinesStayOutOfTheNormalLog) {
  std::string file =
      File("conns.yml", "connections:\n  warehouse:\n    type: folder\n    connectionstring: x\n");
  auto r = Run({"app", "connection", "set", file});
  ASSERT_TRUE(r.ok) << r.err;
  EXPECT_EQ(r.err.find("Modifying connection"), std::string::npos) << r.err;
  EXPECT_EQ(Sent("ModifyConnection").size(), 1u);
}

TEST_F(ConnectionsTest, UnknownTypeStopsAtThatEntryAndDoesNotSave) {
  // Entries are applied in name order: "a" is created, "b" is refused, "c" is never sent.
  std::string file = File("conns.yml", R"(connections:
  a:
    type: folder
    connectionstring: /data
  b:
    type: sftp
    connectionstring: sftp://host
  c:
    type: folder
    connectionstring: /more
)");
  auto r = Run({"app", "connection", "set", file});
  ASSERT_FALSE(r.ok);
  EXPECT_NE(r.err.find("Error: could not create/modify connection: sftp: Unknown connection type (2002 "
                       "CONNECTION FAILED TO LOAD)\n"),
            std::string::npos)
      << r.err;
  // Two requests, not one: the type "sftp" is not checked before sending, and it is the engine
  // that refuses it. Stopping there also means that "a", though accepted, is not saved.
  auto created = Sent("CreateConnection");
  ASSERT_EQ(created.size(), 2u);
  EXPECT_NE(created[0].raw_params[0].find(R"("kName":"a")"), std::string::npos);
  EXPECT_NE(created[1].raw_params[0].find(R"("kName":"b")"), std::string::npos);
  EXPECT_FALSE(Saved());
}

TEST_F(ConnectionsTest, FileProblemsStopSetBeforeAnyChange) {
  struct Case {
    std::string name;
    std::vector<std::string> args;
    std::string error_start;
  };
  std::string missing = PathOf("nope.yml");
  // The raw text keeps the ${...} as written; it is replaced from the environment when the command
  // reads the file.
  std::string unset =
      File("unset.yml", "connections:\n  a:\n    type: folder\n    password: ${KIVO_TEST_UNSET_VAR}\n");
  // Makes sure the variable is missing even if the environment running the tests happens to define
  // it.
  unsetenv("KIVO_TEST_UNSET_VAR");
  // The missing file is matched only by the start of its error, so the test does not depend on the
  // wording of the rest.
  for (const Case& c : std::vector<Case>{
           {"empty path", {""}, "Error: no connections config file specified"},
           {"missing file", {missing}, "Error: "},
           {"unset variable", {unset}, "Error: bad substitution"},
       }) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> args = {"app", "connection", "set"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    auto r = Run(args);
    EXPECT_FALSE(r.ok);
    EXPECT_TRUE(r.err.starts_with(c.error_start)) << r.err;
    // These look at the requests of all cases so far, so a change sent in one case would fail the
    // later ones too.
    EXPECT_TRUE(Sent("CreateConnection").empty());
    EXPECT_TRUE(Sent("ModifyConnection").empty());
    EXPECT_FALSE(Saved());
  }
}

// A file without a "connections" key is not an error: the app's list is fetched, nothing is
// changed in it, and the app is saved all the same.
TEST_F(ConnectionsTest, FileWithoutConnectionsStillSavesUnlessTheConfigurationSaysNoSave) {
  std::string file = File("empty.yml", "other: 1\n");
  auto saved = Run({"app", "connection", "set", file});
  ASSERT_TRUE(saved.ok) << saved.err;
  EXPECT_EQ(Sent("DoSave").size(), 1u);
  EXPECT_EQ(Sent("GetConnections").size(), 1u);

  // set has no --no-save flag; the setting comes from the configuration file.
  std::string config = File("config.yml", "no-save: true\n");
  auto unsaved = Run({"app", "connection", "set", file, "--config", config});
  ASSERT_TRUE(unsaved.ok) << unsaved.err;
  // Still one, the save of the first run, so the second run added none.
  EXPECT_EQ(Sent("DoSave").size(), 1u);
}

// Calls the program directly with its own server and app arguments, because the app named here
// must be one the engine does not have yet.
TEST_F(ConnectionsTest, SetCreatesTheAppWhenItIsMissing) {
  std::string file = File("conns.yml", "connections:\n  w:\n    type: folder\n    connectionstring: /w\n");
  std::vector<std::string> args = {
      "app",           "connection", "set",   file,       "--server", engine_.Url("/app/engineData"),
      "--server-type", "engine",     "--app", "brand-new"};
  std::ostringstream out, err;
  ASSERT_TRUE(internal::ExecuteKivoCommand(args, out, err)) << err.str();
  EXPECT_EQ(Sent("CreateApp").size(), 1u);
  EXPECT_EQ(Sent("CreateConnection").size(), 1u);
}

TEST_F(ConnectionsTest, RmStopsAtTheFirstFailureWithoutSaving) {
  auto r = Run({"app", "connection", "rm", "c1", "nope", "c2"});
  ASSERT_FALSE(r.ok);
  EXPECT_NE(r.err.find("Error: could not remove connection 'nope': nope: Connection not found (2001 "),
            std::string::npos)
      << r.err;
  auto sent = Sent("DeleteConnection");
  // Two requests for three ids: c1 was deleted, "nope" was refused, and c2 was never sent. The
  // engine's app has lost c1 by then, but that loss is not saved.
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].raw_params[0], R"("c1")");
  EXPECT_FALSE(Saved());
  auto app = engine_.GetApp("app-1");
  ASSERT_EQ(app->connections.size(), 1u);
  EXPECT_EQ(app->connections[0]["kId"], "c2");

  auto all = Run({"app", "connection", "rm", "c2"});
  ASSERT_TRUE(all.ok) << all.err;
  // The count covers both runs, so this one save belongs to the second, which removed everything
  // it was asked to.
  EXPECT_EQ(Sent("DoSave").size(), 1u);
}

TEST_F(ConnectionsTest, LsPrintsTableJsonOrIdsAndNeverThePassword) {
  auto table = Run({"app", "connection", "ls"});
  ASSERT_TRUE(table.ok) << table.err;
  EXPECT_EQ(table.out,
            "ID     NAME          TYPE\n"
            "c1     warehouse     folder\n"
            "c2     sales         ODBC\n");

  auto quiet = Run({"app", "connection", "ls", "-q"});
  ASSERT_TRUE(quiet.ok) << quiet.err;
  EXPECT_EQ(quiet.out, "c1\nc2\n");

  // Fields without a value are left out, so the first connection shows no user name or password
  // key. Where a password exists, its key stays and a fixed text replaces the value, so a reader
  // can tell that one is set.
  auto json = Run({"app", "connection", "ls", "--json"});
  ASSERT_TRUE(json.ok) << json.err;
  EXPECT_EQ(json.out, R"([
  {
    "kId": "c1",
    "kName": "warehouse",
    "kConnectionString": "C:\\data",
    "kType": "folder"
  },
  {
    "kId": "c2",
    "kName": "sales",
    "kConnectionString": "dsn=sales",
    "kType": "ODBC",
    "kUserName": "reader",
    "kPassword": "**omitted**"
  }
]
)");
  EXPECT_EQ(json.out.find("hunter2"), std::string::npos);
}

TEST_F(ConnectionsTest, GetPrintsJsonInEveryModeWithoutThePassword) {
  // get has no --quiet flag: quiet mode comes from a configuration file.
  std::string quiet = File("quiet.yml", "quiet: true\n");
  // No option, the JSON flag and quiet from a file must give the same output; unlike ls, get does
  // not shorten to an id when quiet.
  for (const auto& mode : std::vector<std::vector<std::string>>{{}, {"--json"}, {"--config", quiet}}) {
    SCOPED_TRACE(mode.empty() ? "" : mode[0]);
    std::vector<std::string> args = {"app", "connection", "get", "c2"};
    args.insert(args.end(), mode.begin(), mode.end());
    auto r = Run(args);
    ASSERT_TRUE(r.ok) << r.err;
    EXPECT_TRUE(r.out.starts_with("{\n  \"kId\": \"c2\",\n")) << r.out;
    EXPECT_NE(r.out.find("\"kPassword\": \"**omitted**\""), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("hunter2"), std::string::npos);
  }
  auto missing = Run({"app", "connection", "get", "zz"});
  ASSERT_FALSE(missing.ok);
  EXPECT_NE(missing.err.find("Error: could not retrieve connection 'zz': zz: Connection not found"),
            std::string::npos)
      << missing.err;
}

TEST_F(ConnectionsTest, ListFailureIsWrapped) {
  // The second value, the error's parameter, is empty. Errors read as parameter, colon, message,
  // so the expected text has two colons in a row where "nope: Connection not found" has a word
  // between them.
  app_.failures["GetConnections"] = {10, "", "Internal"};
  // Needed again because the failure was added after SetUp had already handed the app over.
  Publish();
  auto r = Run({"app", "connection", "ls"});
  ASSERT_FALSE(r.ok);
  EXPECT_NE(r.err.find("Error: could not retrieve list of connections: : Internal (10 "), std::string::npos)
      << r.err;
}

TEST_F(ConnectionsTest, CompletionOffersIdsForTheFirstArgumentOnly) {
  // Both ids are offered although neither starts with the "x" typed so far: the command does not
  // filter by prefix.
  auto first = Run({"__complete", "app", "connection", "rm", "x"});
  ASSERT_TRUE(first.ok) << first.err;
  EXPECT_EQ(first.out, "c1\nc2\n:4\n");
  auto second = Run({"__complete", "app", "connection", "get", "c1", ""});
  ASSERT_TRUE(second.ok) << second.err;
  EXPECT_EQ(second.out, ":4\n");
  // One request for both runs, so with the first argument already given the second completion did
  // not ask the engine for the list.
  EXPECT_EQ(Sent("GetConnections").size(), 1u);
}

TEST_F(ConnectionsTest, ArgumentCountsAreCheckedBeforeConnecting) {
  auto rm = Run({"app", "connection", "rm"});
  EXPECT_FALSE(rm.ok);
  EXPECT_NE(rm.err.find("requires at least 1 arg(s), only received 0"), std::string::npos) << rm.err;
  auto ls = Run({"app", "connection", "ls", "extra"});
  EXPECT_FALSE(ls.ok);
  EXPECT_NE(ls.err.find("accepts 0 arg(s), received 1"), std::string::npos) << ls.err;
  // No handshake at all: a wrong number of arguments is reported without reaching the engine.
  EXPECT_TRUE(engine_.handshakes().empty());
}

TEST_F(ConnectionsTest, ConnectionStringWinsOverSettingsAndAStatementNamesAtLeastTheProvider) {
  // Filled by position: type first, connection string fourth, settings last. The first four are
  // all texts, so reordering those fields in the struct would still compile and quietly shift the
  // values.
  boot::ConnectionConfigEntry with_string{"ODBC", "", "", "dsn=x", {{"host", "h"}}};
  EXPECT_EQ(engineutils::ConnectionFromConfig("a", with_string).kConnectionString, "dsn=x");
  // With neither a string nor settings, the type alone still gives a complete statement with its
  // closing semicolon and quote.
  boot::ConnectionConfigEntry bare{"custom-provider", "", "", "", {}};
  EXPECT_EQ(engineutils::ConnectionFromConfig("b", bare).kConnectionString,
            "CUSTOM CONNECT TO \"provider=custom-provider;\"");
}

TEST_F(ConnectionsTest, SetupWithoutARecordOnlyReadsTheList) {
  auto socket = Open();
  ASSERT_TRUE(socket) << socket.error().message();
  // A null configuration is accepted and counts as success: the current connections are fetched
  // and nothing is created or modified.
  EXPECT_TRUE(engineutils::SetupConnections(context::Context(), socket->doc, nullptr));
  socket->global.DisconnectFromServer();
  EXPECT_EQ(Sent("GetConnections").size(), 1u);
  EXPECT_TRUE(Sent("CreateConnection").empty());
  EXPECT_TRUE(Sent("ModifyConnection").empty());
}

// The connections file written for an app folder must read back as exactly the app's
// connections, whatever their names and values hold.
TEST_F(ConnectionsTest, YamlOfConnectionsReadsBackUnchangedWhateverTheTexts) {
  std::vector<pavo::Connection> list(4);
  list[0].kName = "plain";
  list[0].kType = "folder";
  list[0].kConnectionString = "C:\\data";
  // Line breaks, colons and indentation that would become a key of their own if written without
  // quoting. The type and connection string below try the same with another "connections:" line, a
  // quote and a comment sign.
  list[1].kName = "evil:\n  injected:\n    type: folder";
  list[1].kType = "ODBC\nconnections:";
  list[1].kConnectionString = "x\"; password: leaked #not a comment";
  list[1].kUserName = "- item";
  list[1].kPassword = "secret";
  // YAML readers may take an unquoted "true" for a boolean and 123 for a number; both have to come
  // back as the same texts.
  list[2].kName = "true";
  list[2].kType = "123";
  list[2].kConnectionString = "";
  list[3].kName = "plain";  // a second connection of a name: the first one stays
  list[3].kType = "OLEDB";

  std::string text = engineutils::ConnectionsYaml(list);
  EXPECT_EQ(text.find("secret"), std::string::npos) << "passwords never leave the app";
  auto back = boot::ReadConnectionsFile(File("back.yml", text));
  ASSERT_TRUE(back) << back.error().message() << "\n" << text;
  // Four were written and three come back, since two share the name "plain". The check for the
  // type "folder" below confirms that it is the first of them that was kept, not the "OLEDB" one.
  ASSERT_EQ(back->Connections.size(), 3u) << text;
  // Read back in the order written; the second "plain" gives way to the first.
  EXPECT_EQ(back->Connections[0].first, "plain");
  EXPECT_EQ(back->Connections[1].first, list[1].kName);
  EXPECT_EQ(back->Connections[2].first, "true");
  const auto& plain = back->Connections[0].second;
  EXPECT_EQ(plain.Type, "folder");
  EXPECT_EQ(plain.ConnectionString, "C:\\data");
  const auto& evil = back->Connections[1].second;
  EXPECT_EQ(evil.Type, list[1].kType);
  EXPECT_EQ(evil.ConnectionString, list[1].kConnectionString);
  EXPECT_EQ(evil.Username, "- item");
  // The password was left out when writing, so it reads back empty while the other fields of the
  // entry survive.
  EXPECT_EQ(evil.Password, "");
  EXPECT_EQ(back->Connections[2].second.Type, "123");

  // An empty list still gives the top key, so the file keeps its shape when an app has no
  // connections.
  EXPECT_EQ(engineutils::ConnectionsYaml({}), "connections:\n");
  // Harmless texts are written without quotes, backslash included, and an empty user name gets no
  // line.
  EXPECT_EQ(engineutils::ConnectionsYaml({list[0]}),
            "connections:\n  plain:\n    type: folder\n    connectionstring: C:\\data\n");
}

}  // namespace
}  // namespace kivo::testing
