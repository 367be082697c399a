/*
 * Checks the text helpers for sizes and field counts on their own, then runs the data-model
 * commands against a fake app and compares output, errors and the requests the engine received.
 * SetUp builds the model in app_ from which the expected tables follow. A test that changes app_
 * has to publish it again before the next command, or the engine would still serve the old model.
 */
#include "internal/printer/datamodel.h"

#include <gtest/gtest.h>

#include "internal/commands/engine/engineutils/metadata.h"
#include "tests/internal/commands/engine/appdata_fixture.h"

namespace kivo::testing {
namespace {

using fakes::Json;

// The unit is the largest power of 1024 that the count reaches, and rounding to one decimal comes
// after that choice. So 1048575 is divided by 1024 to 1023.999 and prints as 1024.0k, not 1.0M,
// while 1536 gives 1.5k. Below 1024 the count is printed whole, without unit or decimal.
TEST(FormatBytes, UnitsAndOneDecimal) {
  struct Case {
    int64_t n;
    std::string text;
  };
  for (const Case& c : std::vector<Case>{{0, "0"},
                                         {1023, "1023"},
                                         {1024, "1.0k"},
                                         {1536, "1.5k"},
                                         {1024 * 1024 - 1, "1024.0k"},
                                         {5242880, "5.0M"},
                                         {int64_t{3} << 30, "3.0G"},
                                         {int64_t{1} << 62, "4.0E"},
                                         // A count just below a power of 1024 stays in the lower unit.
                                         {(int64_t{1} << 50) - 3, "1024.0T"},
                                         {int64_t{1} << 50, "1.0P"},
                                         {(int64_t{1} << 60) - 1000, "1024.0P"},
                                         {INT64_MAX, "8.0E"}}) {
    EXPECT_EQ(engineutils::FormatBytes(c.n), c.text) << c.n;
  }
}

// The text is distinct/non-nulls, then +nulls when the rows exceed the non-nulls, then the key
// marks. For 12, 90 and 100 the nulls are 100 - 90 = 10, and a primary key adds two stars:
// 12/90+10**. NOT_KEY adds nothing; an empty or unknown key type gives a question mark rather than
// an error.
TEST(FieldInTableToText, CountsNullsAndKeyMarks) {
  struct Case {
    int64_t distinct, non_nulls, rows;
    std::string key_type, text;
  };
  for (const Case& c : std::vector<Case>{{12, 90, 100, "PRIMARY_KEY", "12/90+10**"},
                                         {4, 120, 120, "NOT_KEY", "4/120"},
                                         {2, 2, 2, "ANY_KEY", "2/2*"},
                                         {7, 7, 7, "PERFECT_KEY", "7/7***"},
                                         {1, 1, 1, "", "1/1?"},
                                         {1, 1, 1, "SOMETHING_NEW", "1/1?"}}) {
    pavo::FieldInTableData d;
    d.knTotalDistinctValues = c.distinct;
    d.knNonNulls = c.non_nulls;
    d.knRows = c.rows;
    d.kKeyType = c.key_type;
    EXPECT_EQ(printer::FieldInTableToText(d), c.text) << c.key_type;
  }
}

class DataModelTest : public AppDataTest {
 protected:
  void SetUp() override {
    AppDataTest::SetUp();
    app_.fields["OrderID"] = {{"kName", "OrderID"},
                              {"kCardinal", 100},
                              {"kTotalCount", 120},
                              {"kTags", {"$key", "$numeric"}},
                              {"kByteSize", 512}};
    app_.fields["Region"] = {{"kName", "Region"},
                             {"kCardinal", 4},
                             {"kTotalCount", 4},
                             {"kTags", {"$ascii", "$text"}},
                             {"kByteSize", 2048}};
    // Without kTags the TAGS cell of this row is blank, and without kKeyType in its table entry
    // further down the field gets the question mark.
    app_.fields["Customer Name"] = {
        {"kName", "Customer Name"}, {"kCardinal", 2}, {"kTotalCount", 2}, {"kByteSize", 1536}};
    app_.fields["$Field"] = {{"kName", "$Field"}, {"kIsSystem", true}, {"kTotalCount", 4}};
    app_.field_order = {"OrderID", "Region", "Customer Name", "$Field"};
    // OrderID is described once per table, with its own counts and key type, so its one row in the
    // fields table lists both: 120 - 110 = 10 nulls and two stars for Orders, no nulls and one
    // star for Customers.
    app_.tables = {
        {{"kName", "Orders"},
         {"kNoOfRows", 120},
         {"kFields",
          {{{"kName", "OrderID"},
            {"knTotalDistinctValues", 100},
            {"knNonNulls", 110},
            {"knRows", 120},
            {"kKeyType", "PRIMARY_KEY"}},
           {{"kName", "Region"},
            {"knTotalDistinctValues", 4},
            {"knNonNulls", 120},
            {"knRows", 120},
            {"kKeyType", "NOT_KEY"}}}}},
        {{"kName", "Customers"},
         {"kNoOfRows", 2},
         {"kFields",
          {{{"kName", "OrderID"},
            {"knTotalDistinctValues", 2},
            {"knNonNulls", 2},
            {"knRows", 2},
            {"kKeyType", "ANY_KEY"}},
           {{"kName", "Customer Name"}, {"knTotalDistinctValues", 2}, {"knNonNulls", 2}, {"knRows", 2}}}}}};
    // The associations view is built from this list, not from field names the tables share; a test
    // below clears it and gets no associations although both tables still hold OrderID.
    app_.keys = {{{"kKeyFields", {"OrderID"}}, {"kTables", {"Orders", "Customers"}}}};
    app_.values["OrderID"] = {{"1001", 1}, {"1002", 1}};
    app_.values["Region"] = {{"Sweden", 12}, {"Norway", 1}, {"", 3}};
    app_.values["Customer Name"] = {{"Ann Lee", 1}, {"Bo Ek", 1}};
    Publish();
  }

  // The REST data-model metadata of app-1, served on the engine's port.
  void ServeRestMetadata() {
    // static_byte_size becomes the total, 5 * 1024 * 1024 bytes or 5.0M. Customers has no entry
    // here, so its size stays N/A next to the 1.5k of Orders.
    Json body = {{"static_byte_size", 5242880},
                 {"tables", {{{"name", "Orders"}, {"byte_size", 1536}}}},
                 {"fields", {{{"name", "Region"}, {"byte_size", 99}}}}};
    engine_.SetHttpRoute("/app/engineData/v1/apps/app-1/data/metadata",
                         {200, {{"Content-Type", "application/json"}}, body.dump()});
  }
};

// Each column is as wide as its widest cell plus five blanks: Customer Name has 13 characters, so
// the second column starts after 18. A change to one value in the model can therefore shift the
// whole table.
const char* kFieldsTable =
    R"(FIELD             UNIQ/TOTAL     RAM      TAGS               TABLES                                    SAMPLE CONTENT
OrderID           100/120        512      $key, $numeric     Orders: 100/110+10**, Customers: 2/2*     1001, 1002
Region            4              2.0k     $ascii, $text      Orders: 4/120                             Sweden(12x), Norway, <empty>(3x)
Customer Name     2              1.5k                        Customers: 2/2?                           Ann Lee, Bo Ek
Total RAM         -              N/A      -                  -                                         -
)";

TEST_F(DataModelTest, FieldsTableInTableAndJsonModeNamesInQuietMode) {
  auto table = Run({"app", "fields"});
  ASSERT_TRUE(table.ok) << table.err;
  EXPECT_EQ(table.out, kFieldsTable);
  EXPECT_NE(table.err.find("No REST metadata available.\n"), std::string::npos) << table.err;

  auto json = Run({"app", "fields", "--json"});
  ASSERT_TRUE(json.ok) << json.err;
  // The flag does not select another format: the same text table is expected with --json.
  EXPECT_EQ(json.out, kFieldsTable);

  // System fields are left out; a name with a blank is quoted.
  auto quiet = Run({"app", "fields", "-q"});
  ASSERT_TRUE(quiet.ok) << quiet.err;
  EXPECT_EQ(quiet.out, "OrderID\nRegion\n\"Customer Name\"\n");
  EXPECT_FALSE(Saved());
}

// Quiet mode prints names only but still reads the whole model. The system field is left out of
// the printed names, yet it gets a description and a value list like the others, hence four of
// each for three printed fields.
TEST_F(DataModelTest, SessionObjectsAskForTheFieldListAndTwentySampleValues) {
  ASSERT_TRUE(Run({"app", "fields", "-q"}).ok);
  auto created = Sent("CreateSessionObject");
  ASSERT_EQ(created.size(), 1u + 4u);  // the field list, then one value list per field
  Json pivot = created[0].params[0];
  EXPECT_EQ(pivot["kInfo"]["kType"], "my-pivot-hypercube");
  EXPECT_EQ(pivot["kHyperCubeDef"]["kMode"], "P");
  EXPECT_EQ(pivot["kHyperCubeDef"]["kNoOfLeftDims"], 1);
  EXPECT_EQ(pivot["kHyperCubeDef"]["kDimensions"][0]["kDef"]["kFieldDefs"][0], "=$Field");
  EXPECT_EQ(pivot["kHyperCubeDef"]["kDimensions"][0]["kDef"]["kSortCriterias"][0],
            Json::parse(R"j({"kSortByExpression":-1,"kExpression":{"kv":"=count($Table)"}})j"));
  EXPECT_EQ(pivot["kHyperCubeDef"]["kDimensions"][1]["kDef"]["kSortCriterias"][0],
            Json::parse(R"j({"kSortByExpression":-1,"kExpression":{"kv":"=count($Field)"}})j"));
  EXPECT_EQ(pivot["kHyperCubeDef"]["kMeasures"][0],
            Json::parse(R"j({"kDef":{"kDef":"=sum($Rows)"},"kSortBy":{"kSortByNumeric":-1}})j"));
  EXPECT_EQ(pivot["kHyperCubeDef"]["kInitialDataFetch"], Json::parse(R"([{"kWidth":1000,"kHeight":1000}])"));
  // Index 0 is the field list checked above; the rest are the value lists, one column wide and 20
  // rows high.
  for (size_t i = 1; i < created.size(); ++i) {
    Json list = created[i].params[0];
    EXPECT_EQ(list["kInfo"]["kType"], "my-straight-hypercube");
    EXPECT_EQ(list["kListObjectDef"]["kFrequencyMode"], "NX_FREQUENCY_VALUE");
    EXPECT_EQ(list["kListObjectDef"]["kShowAlternatives"], true);
    EXPECT_EQ(list["kListObjectDef"]["kDef"]["kSortCriterias"], Json::parse(R"([{"kSortByFrequency":1}])"));
    EXPECT_EQ(list["kListObjectDef"]["kInitialDataFetch"], Json::parse(R"([{"kWidth":1,"kHeight":20}])"));
  }
  EXPECT_EQ(Sent("GetTablesAndKeys").at(0).raw_params.size(), 6u);
  EXPECT_EQ(Sent("GetFieldDescription").size(), 4u);
}

TEST_F(DataModelTest, KeysListsOnlyKeyFieldsOrSaysThereAreNone) {
  auto keys = Run({"app", "keys"});
  ASSERT_TRUE(keys.ok) << keys.err;
  EXPECT_EQ(
      keys.out,
      R"(FIELD         UNIQ/TOTAL     RAM     TAGS               TABLES                                    SAMPLE CONTENT
OrderID       100/120        512     $key, $numeric     Orders: 100/110+10**, Customers: 2/2*     1001, 1002
Total RAM     -              N/A     -                  -                                         -
)");

  // Only the tag is taken away. The key list and the PRIMARY_KEY type stay, so the empty result
  // shows that the $key tag decides what counts as a key field.
  app_.fields["OrderID"]["kTags"] = {"$numeric"};
  Publish();
  auto none = Run({"app", "keys"});
  ASSERT_TRUE(none.ok) << none.err;
  // Finding no keys is a success: the notice goes to the error output, and standard output stays
  // empty for a script that reads it.
  EXPECT_EQ(none.out, "");
  EXPECT_NE(none.err.find("No key fields found.\n"), std::string::npos) << none.err;
  auto fields = Run({"app", "fields", "-q"});
  EXPECT_EQ(fields.out, "OrderID\nRegion\n\"Customer Name\"\n");
}

// The RAM column names the largest unit a size reaches, also a few bytes short of the next one.
TEST_F(DataModelTest, SizesJustBelowAPowerOf1024StayInTheLowerUnit) {
  app_.fields["OrderID"]["kByteSize"] = (int64_t{1} << 50) - 3;
  app_.fields["Region"]["kByteSize"] = int64_t{1} << 50;
  app_.fields["Customer Name"]["kByteSize"] = (int64_t{1} << 60) - 1000;
  Publish();
  auto r = Run({"app", "fields"});
  ASSERT_TRUE(r.ok) << r.err;
  // Finds a row by line break, name and blank, so a name inside another cell does not match, and
  // returns it without its line breaks. A missing row gives an empty string, which fails the
  // searches below.
  auto row = [&](std::string_view name) {
    const auto at = r.out.find("\n" + std::string(name) + " ");
    return at == std::string::npos ? std::string() : r.out.substr(at + 1, r.out.find('\n', at + 1) - at - 1);
  };
  EXPECT_NE(row("OrderID").find(" 1024.0T "), std::string::npos) << r.out;
  EXPECT_NE(row("Region").find(" 1.0P "), std::string::npos) << r.out;
  EXPECT_NE(row("Customer Name").find(" 1024.0P "), std::string::npos) << r.out;
}

TEST_F(DataModelTest, TablesWithAndWithoutRestSizes) {
  // tables has no --quiet flag; quiet mode from a configuration file prints the table too.
  auto without = Run({"app", "tables", "--config", File("quiet.yml", "quiet: true\n")});
  ASSERT_TRUE(without.ok) << without.err;
  EXPECT_EQ(without.out,
            "NAME          ROW COUNT     RAM     FIELDS\n"
            "Orders        120           N/A     OrderID, Region\n"
            "Customers     2             N/A     OrderID, Customer Name\n"
            "Total RAM     -             N/A     -\n");

  ServeRestMetadata();
  auto with = Run({"app", "tables", "--json"});
  ASSERT_TRUE(with.ok) << with.err;
  // The total is static_byte_size and not the sum of the rows, which would be 1.5k. The longer
  // cell 1.5k also widens the RAM column by one against the table above.
  EXPECT_EQ(with.out,
            "NAME          ROW COUNT     RAM      FIELDS\n"
            "Orders        120           1.5k     OrderID, Region\n"
            "Customers     2             N/A      OrderID, Customer Name\n"
            "Total RAM     -             5.0M     -\n");
  EXPECT_EQ(with.err.find("No REST metadata available."), std::string::npos) << with.err;
}

TEST_F(DataModelTest, AssociationsAndMeta) {
  auto assoc = Run({"app", "associations"});
  ASSERT_TRUE(assoc.ok) << assoc.err;
  EXPECT_EQ(assoc.out, "FIELD(S)     LINKED TABLES\nOrderID      Orders <--> Customers\n");

  auto meta = Run({"app", "meta"});
  ASSERT_TRUE(meta.ok) << meta.err;
  EXPECT_TRUE(
      meta.out.starts_with(std::string("*** Fields ***\n") + kFieldsTable + "\n*** Tables ***\nNAME "))
      << meta.out;
  EXPECT_TRUE(meta.out.ends_with(
      "\n*** Associations ***\nFIELD(S)     LINKED TABLES\nOrderID      Orders <--> Customers\n"))
      << meta.out;

  app_.keys.clear();
  Publish();
  auto none = Run({"app", "assoc", "--json"});
  ASSERT_TRUE(none.ok) << none.err;
  EXPECT_EQ(none.out, "No table associations found.\n");
}

TEST_F(DataModelTest, UnreadableFieldDescriptionIsLoggedAndTheFieldLeftOut) {
  // The failure key joins the method and the field name with a line break, so only the description
  // of Region is refused and the other fields are still read.
  app_.failures["GetFieldDescription\nRegion"] = {2, "Region", "Field not found"};
  Publish();
  auto r = Run({"app", "fields"});
  ASSERT_TRUE(r.ok) << r.err;
  EXPECT_TRUE(r.out.starts_with("FIELD ")) << r.out;
  EXPECT_EQ(r.out.find("\nRegion "), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("\nCustomer Name "), std::string::npos) << r.out;
  EXPECT_NE(
      r.err.find("Error: could not retrieve field description for 'Region': Region: Field not found (2 "),
      std::string::npos)
      << r.err;
}

// The model is built as a whole before anything is printed, so a failed request ends the three
// commands alike: tables also fails when the field list is refused. The engine's error appears as
// parameter, message and code; the parameter is empty here, which explains the doubled colon in
// the expected texts.
TEST_F(DataModelTest, ModelFailuresEndTheCommand) {
  struct Case {
    std::string name;
    std::function<void(fakes::FakeEngine::App&)> change;
    std::string error;
  };
  for (const Case& c : std::vector<Case>{
           {"tables and keys refused",
            [](auto& a) {
              a.failures["GetTablesAndKeys"] = {10, "", "Internal"};
            },
            "Error: could not retrieve tables and keys: : Internal (10 "},
           {"empty model",
            [](auto& a) {
              a.tables.clear();
              a.fields.clear();
            },
            "Error: the data model is empty\n"},
           {"field list refused",
            [](auto& a) {
              a.failures["GetLayout"] = {10, "", "Internal"};
            },
            "Error: could not fetch system table: : Internal (10 "},
       }) {
    SCOPED_TRACE(c.name);
    // The change is made to a copy, so the next case starts again from the full model.
    fakes::FakeEngine::App app = app_;
    c.change(app);
    engine_.AddApp(app);
    for (const char* sub : {"fields", "tables", "assoc"}) {
      auto r = Run({"app", sub});
      EXPECT_FALSE(r.ok) << sub;
      EXPECT_NE(r.err.find(c.error), std::string::npos) << sub << ": " << r.err;
      EXPECT_EQ(r.out, "") << sub;
    }
  }
}

TEST_F(DataModelTest, ValuesPrintsAtMostAHundredWithFrequencies) {
  // With the three values of SetUp this makes 153. The limit of 100 lines is thus filled by those
  // three and v0 to v96.
  for (int i = 0; i < 150; ++i)
    app_.values["Region"].push_back({std::string("v").append(std::to_string(i)), 1});
  Publish();
  auto r = Run({"app", "values", "Region"});
  ASSERT_TRUE(r.ok) << r.err;
  EXPECT_TRUE(r.out.starts_with("Sweden(12x)\nNorway\n<empty>(3x)\nv0\nv1\n")) << r.out;
  EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 100);
  EXPECT_EQ(Sent("CreateSessionObject").at(0).params[0]["kListObjectDef"]["kInitialDataFetch"][0]["kHeight"],
            100);

  auto unknown = Run({"app", "values", "Nope"});
  ASSERT_FALSE(unknown.ok);
  EXPECT_NE(unknown.err.find("Error: no field by name 'Nope'\n"), std::string::npos) << unknown.err;
}

TEST_F(DataModelTest, ValuesOnAnEmptyModelFailsBeforeReadingTheField) {
  app_.tables.clear();
  app_.fields.clear();
  Publish();
  auto r = Run({"app", "values", "Region"});
  ASSERT_FALSE(r.ok);
  EXPECT_NE(r.err.find("Error: the data model is empty\n"), std::string::npos) << r.err;
  // Not even the field list was requested: the check for an empty model comes before the first
  // session object.
  EXPECT_TRUE(Sent("CreateSessionObject").empty());
}

TEST_F(DataModelTest, ValuesCompletionOffersEveryFieldForTheFirstArgument) {
  auto first = Run({"__complete", "app", "values", ""});
  ASSERT_TRUE(first.ok) << first.err;
  // Completion offers the raw names: the system field is included, and the name with a blank is
  // not quoted as it is in quiet mode. The closing line is sent even without candidates, as for
  // the second argument.
  EXPECT_EQ(first.out, "OrderID\nRegion\nCustomer Name\n$Field\n:4\n");
  auto second = Run({"__complete", "app", "values", "Region", ""});
  EXPECT_EQ(second.out, ":4\n");
}

// Samples of at most about 40 bytes, from the 20 most frequent values.
TEST_F(DataModelTest, SampleTextsAreCutToTheirLength) {
  // The limit counts the separators and the dots too. Five values of six bytes and four separators
  // of two make 38; a sixth value would make 46, so the list stops. A first value of 41 bytes is
  // cut to 37 and gets three dots, 40 in total.
  struct Case {
    std::string name;
    std::vector<std::pair<std::string, int>> values;
    std::string sample;
  };
  std::vector<std::pair<std::string, int>> many;
  for (int i = 0; i < 30; ++i) many.push_back({std::string("value").append(std::to_string(i)), 1});
  for (const Case& c : std::vector<Case>{
           {"frequencies", {{"A", 3}, {"B", 1}}, "A(3x), B"},
           {"empty value", {{"", 1}}, "<empty>"},
           {"first value of 38 bytes", {{std::string(38, 'x'), 1}}, ""},
           {"first value of 40 bytes", {{std::string(40, 'x'), 1}}, ""},
           {"first value of 41 bytes", {{std::string(41, 'x'), 1}}, std::string(37, 'x') + "..."},
           {"stops before 40 bytes", many, "value0, value1, value2, value3, value4"},
           {"no values", {}, ""},
       }) {
    SCOPED_TRACE(c.name);
    app_.values["Region"] = c.values;
    Publish();
    auto socket = Open();
    ASSERT_TRUE(socket) << socket.error().message();
    auto sample = engineutils::GetFieldContentAsString(context::Context(), socket->doc, "Region", 40);
    // Disconnects before the assertions, since a failing ASSERT returns from the test at once and
    // would skip a later disconnect.
    socket->global.DisconnectFromServer();
    ASSERT_TRUE(sample) << sample.error().message();
    EXPECT_EQ(*sample, c.sample);
  }
}

}  // namespace
}  // namespace kivo::testing
