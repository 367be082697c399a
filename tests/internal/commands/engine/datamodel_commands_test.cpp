/*
 * Runs the data-model views directly as functions on a session with the fake engine and compares
 * the printed text in full with the expected text. SetUp describes an app of two fields and opens
 * it; Model ties the open document to the fixture's print mode, and the views write to that mode's
 * stream, which the tests then read. A session must be open before Model or doc() is used.
 */
#include "internal/commands/engine/datamodel_commands.h"

#include <gtest/gtest.h>

#include "tests/internal/commands/engine/engine_fixture.h"

namespace kivo::testing {
namespace {

class RunDataModelTest : public EngineSessionTest {
 protected:
  void SetUp() override {
    EngineSessionTest::SetUp();
    fakes::FakeEngine::App app;
    app.fields["OrderID"] = {{"kName", "OrderID"}, {"kCardinal", 3}, {"kTotalCount", 3}, {"kTags", {"$key"}}};
    app.fields["Region"] = {{"kName", "Region"}, {"kCardinal", 2}, {"kTotalCount", 3}, {"kTags", {"$text"}}};
    app.field_order = {"OrderID", "Region"};
    app.values["Region"] = {{"Sweden", 2}, {"Norway", 1}};
    Open(app);
  }
  engine::DataModelOptions Model() {
    return {.ctx = context::Context(), .doc = doc(), .rest = nullptr, .print_mode = &mode_};
  }
};

// Without a REST caller the model has no sizes.
const char* kTables =
    "NAME          ROW COUNT     RAM     FIELDS\n"
    "Table1        3             N/A     OrderID, Region\n"
    "Total RAM     -             N/A     -\n";

TEST_F(RunDataModelTest, EachViewPrintsThroughTheGivenMode) {
  struct Case {
    std::string name;
    Status (*run)(const engine::DataModelOptions&);
    bool quiet;
    std::string out;
  };
  for (const Case& c : std::vector<Case>{
           {"fields", &engine::RunFields, true, "OrderID\nRegion\n"},
           {"keys", &engine::RunKeys, true, "OrderID\n"},
           {"tables", &engine::RunTables, false, kTables},
           {"assoc", &engine::RunAssociations, false, "No table associations found.\n"},
           {"meta", &engine::RunMeta, false,
            "*** Fields ***\n"
            "FIELD         UNIQ/TOTAL     RAM     TAGS      TABLES             SAMPLE CONTENT\n"
            "OrderID       3              0       $key      Table1: 0/0+3?     \n"
            "Region        2/3            0       $text     Table1: 0/0+3?     Sweden(2x), Norway\n"
            "Total RAM     -              N/A     -         -                  -\n"
            "\n*** Tables ***\n" +
                std::string(kTables) + "\n*** Associations ***\nNo table associations found.\n"},
       }) {
    SCOPED_TRACE(c.name);
    // The cases share one mode_, so text left from the case before would be compared again unless
    // the stream is emptied.
    mode_.out.str("");
    mode_.quiet = c.quiet;
    Status st = c.run(Model());
    ASSERT_TRUE(st) << st.error().message();
    EXPECT_EQ(mode_.out.str(), c.out);
  }
  // out_ is the stream the session's settings were built with; a view that wrote there instead of
  // to the mode would show here.
  EXPECT_EQ(out_.str(), "");
}

TEST_F(RunDataModelTest, ValuesOfOneField) {
  ASSERT_TRUE(
      engine::RunValues({.field = "Region", .ctx = context::Context(), .doc = doc(), .print_mode = &mode_}));
  // A count is added only above one: Sweden occurs twice and gets (2x), Norway once and stays
  // bare.
  EXPECT_EQ(mode_.out.str(), "Sweden(2x)\nNorway\n");
  Status unknown =
      engine::RunValues({.field = "Nope", .ctx = context::Context(), .doc = doc(), .print_mode = &mode_});
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().message(), "no field by name 'Nope'");
}

}  // namespace
}  // namespace kivo::testing
