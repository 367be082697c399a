// End-to-end runs of the app data commands: the built binary against a fake engine.
#include <gtest/gtest.h>

#include <fstream>

#include "tests/e2e/e2e.h"
#include "tests/fakes/fake_engine.h"

namespace kivo::e2e {
namespace {

using fakes::Json;

// Runs the built binary against an in-process fake engine holding one small app and compares its
// exact output and exit status. SetUp fills the app before each test, and Kivo() adds the server
// and app flags, so a test passes only the command itself. Runs within one test share the home and
// the engine, so what one command changes there is visible to the next. The expected tables are
// worked out from the numbers in SetUp, so the two must change together.
class AppDataE2ETest : public ::testing::Test {
 protected:
  void SetUp() override {
    fakes::FakeEngine::App app;
    app.id = "app-1";
    app.title = "Sales";
    app.connections.push_back({{"kId", "c1"}, {"kName", "warehouse"}, {"kType", "folder"}});
    // Only this connection carries a password, which lets ConnectionLs check that the JSON listing
    // leaves it out.
    app.connections.push_back({{"kId", "c2"}, {"kName", "crm db"}, {"kType", "ODBC"}, {"kPassword", "hunter2"}});
    app.fields["Id"] = {
        {"kName", "Id"}, {"kCardinal", 3}, {"kTotalCount", 3}, {"kTags", {"$key"}}, {"kByteSize", 24}};
    // Two distinct values in three rows show as 2/3, and 1100 bytes as 1.1k; Id has 3 of 3 and
    // shows a plain 3.
    app.fields["City"] = {{"kName", "City"}, {"kCardinal", 2}, {"kTotalCount", 3}, {"kByteSize", 1100}};
    // The expected listings follow this order, not the alphabetical one, which would put City
    // first.
    app.field_order = {"Id", "City"};
    // These per-table counts feed the TABLES column: Id shows as 3/3*** and City as 2/3.
    app.tables = {{{"kName", "People"},
                   {"kNoOfRows", 3},
                   {"kFields",
                    {{{"kName", "Id"},
                      {"knTotalDistinctValues", 3},
                      {"knNonNulls", 3},
                      {"knRows", 3},
                      {"kKeyType", "PERFECT_KEY"}},
                     {{"kName", "City"},
                      {"knTotalDistinctValues", 2},
                      {"knNonNulls", 3},
                      {"knRows", 3},
                      {"kKeyType", "NOT_KEY"}}}}}};
    app.values["Id"] = {{"1", 1}, {"2", 1}, {"3", 1}};
    // The second number is how often the value occurs: 2 prints as Lund(2x), while 1 prints no
    // count. The counts add up to the field's total of 3.
    app.values["City"] = {{"Lund", 2}, {"Malmö", 1}};
    engine_.AddApp(app);
  }

  Result Kivo(std::vector<std::string> args) {
    args = With(std::move(args), ServerFlags(engine_.Url("/app/engineData"), "engine"));
    return RunKivo(home_, With(std::move(args), {"--app", "app-1"}));
  }

  // Each test gets a fresh fixture, so the engine's request log starts empty and can be counted
  // from zero.
  Home home_;
  fakes::FakeEngine engine_;
};

TEST_F(AppDataE2ETest, ConnectionLs) {
  auto table = Kivo({"app", "connection", "ls"});
  EXPECT_EQ(table.status, 0) << table.err;
  EXPECT_EQ(table.out,
            "ID     NAME          TYPE\n"
            "c1     warehouse     folder\n"
            "c2     crm db        ODBC\n");
  auto quiet = Kivo({"app", "connection", "ls", "--quiet"});
  EXPECT_EQ(quiet.out, "c1\nc2\n");
  auto json = Kivo({"app", "connection", "ls", "--json"});
  EXPECT_EQ(json.status, 0) << json.err;
  auto parsed = Json::parse(json.out);
  ASSERT_EQ(parsed.size(), 2u);
  EXPECT_EQ(parsed[1]["kName"], "crm db");
  // Searches the raw text, so the password would be found under any key.
  EXPECT_EQ(json.out.find("hunter2"), std::string::npos);
}

TEST_F(AppDataE2ETest, StateAddThenLs) {
  auto add = Kivo({"app", "state", "add", "Q 1"});
  EXPECT_EQ(add.status, 0) << add.err;
  EXPECT_NE(add.err.find("App successfully saved"), std::string::npos) << add.err;
  // Although not saved, Q2 is still listed below, because the engine keeps the app between runs.
  ASSERT_EQ(Kivo({"app", "state", "add", "Q2", "--no-save"}).status, 0);

  auto table = Kivo({"app", "state", "ls"});
  EXPECT_EQ(table.status, 0) << table.err;
  EXPECT_EQ(table.out, "NAME\nQ 1\nQ2\n");
  // Quiet mode quotes the name that contains a space and leaves Q2 bare.
  EXPECT_EQ(Kivo({"app", "state", "ls", "-q"}).out, "\"Q 1\"\nQ2\n");
  EXPECT_EQ(Kivo({"app", "state", "ls", "--json"}).out, "[\n  \"Q 1\",\n  \"Q2\"\n]\n");

  size_t saves = 0;
  // The comparison adds 0 or 1; only the first add may save, since the second passed --no-save and
  // listing changes nothing.
  for (const auto& r : engine_.requests()) saves += r.method == "DoSave";
  EXPECT_EQ(saves, 1u);
}

TEST_F(AppDataE2ETest, FieldsAndTables) {
  auto fields = Kivo({"app", "fields"});
  EXPECT_EQ(fields.status, 0) << fields.err;
  EXPECT_EQ(fields.out, R"(FIELD         UNIQ/TOTAL     RAM      TAGS     TABLES             SAMPLE CONTENT
Id            3              24       $key     People: 3/3***     1, 2, 3
City          2/3            1.1k              People: 2/3        Lund(2x), Malmö
Total RAM     -              N/A      -        -                  -
)");
  EXPECT_EQ(Kivo({"app", "fields", "--quiet"}).out, "Id\nCity\n");
  // With --json this command is expected to print the same table, not JSON.
  EXPECT_EQ(Kivo({"app", "fields", "--json"}).out, fields.out);

  auto tables = Kivo({"app", "tables"});
  EXPECT_EQ(tables.status, 0) << tables.err;
  const std::string expected =
      "NAME          ROW COUNT     RAM     FIELDS\n"
      "People        3             N/A     Id, City\n"
      "Total RAM     -             N/A     -\n";
  EXPECT_EQ(tables.out, expected);
  EXPECT_EQ(Kivo({"app", "tables", "--json"}).out, expected);
  // Quiet mode (tables has no --quiet flag) still prints the table.
  std::string quiet = home_.path() + "/quiet.yml";
  // The temporary stream closes at the end of the statement, so the file is complete before the
  // binary reads it.
  std::ofstream(quiet) << "quiet: true\n";
  EXPECT_EQ(Kivo({"app", "tables", "--config", quiet}).out, expected);
}

}  // namespace
}  // namespace kivo::e2e
