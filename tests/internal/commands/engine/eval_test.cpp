/*
 * Drives eval from its word list to the printed table against a fake engine holding a small app,
 * and checks the exact requests on the way. A run applies the selections, creates one session
 * object that reads them and a second that holds the hypercube, then fetches the rows in pages.
 * Results are read from mode_.out, from log_ and from the requests the engine recorded. Handlers
 * put on the engine stay until replaced, so tests that loop over cases reset them. The last tests
 * print hypercubes already present in a layout.
 */
#include "internal/commands/engine/eval.h"

#include <gtest/gtest.h>

#include "internal/commands/engine/entity_commands.h"
#include "internal/kivo.h"
#include "internal/printer/eval.h"
#include "tests/internal/commands/engine/engine_fixture.h"

namespace kivo::testing {
namespace {

using fakes::EngineReply;
using fakes::EngineRequest;
using fakes::FakeEngine;
using fakes::Json;

// Words before a keyword are measures, after "by" dimensions, after "where" field and value pairs
// with an optional "is" between. In the first row M is a measure, A a dimension and B with 1 a
// selection; C then waits for a value that does not come, so it is left out.
TEST(EvalWordsTest, SortsWordsIntoMeasuresDimensionsAndSelections) {
  using Pairs = std::vector<std::pair<std::string, std::string>>;
  struct Case {
    std::vector<std::string> words;
    std::vector<std::string> measures, dimensions;
    Pairs selections;
  } cases[] = {
      // After "where" a later "by" is dropped and a field left pending at the end too.
      {{"M", "by", "A", "where", "B", "is", "1", "by", "C"}, {"M"}, {"A"}, {{"B", "1"}}},
      {{"where", "F", "V"}, {}, {}, {{"F", "V"}}},
      {{"where", "F", "is", "V"}, {}, {}, {{"F", "V"}}},
      {{"where", "F", "is"}, {}, {}, {}},
      {{"by", "Region"}, {}, {"Region"}, {}},
      // The last value of a field wins; the field keeps its first place.
      {{"where", "F", "is", "a", "G", "x", "F", "is", "b"}, {}, {}, {{"F", "b"}, {"G", "x"}}},
      // Words are compared exactly.
      {{"Sum(x)", "BY", "by", "Is", "Where"}, {"Sum(x)", "BY"}, {"Is", "Where"}, {}},
      {{"where", "is", "is", "v"}, {}, {}, {{"is", "v"}}},
  };
  for (const auto& c : cases) {
    auto got = engine::ParseEvalWords(c.words);
    EXPECT_EQ(got.measures, c.measures);
    EXPECT_EQ(got.dimensions, c.dimensions);
    EXPECT_EQ(got.selections, c.selections);
  }
}

class EvalTest : public EngineSessionTest {
 protected:
  // Restaurants with their cuisine and dishes.
  void OpenRestaurants() {
    FakeEngine::App app;
    app.id = "app-1";
    for (const char* f : {"Restaurant", "Cuisine", "Dish"}) app.fields[f] = {{"kName", f}};
    app.rows = {
        {{"Restaurant", "Roma"}, {"Cuisine", "Italian"}, {"Dish", "Pizza"}},
        {{"Restaurant", "Roma"}, {"Cuisine", "Italian"}, {"Dish", "Pasta"}},
        {{"Restaurant", "Napoli Corner"}, {"Cuisine", "Italian"}, {"Dish", "Pizza"}},
        {{"Restaurant", "Sakura"}, {"Cuisine", "Japanese"}, {"Dish", "Sushi"}},
    };
    Open(app);
  }
  Status Eval(const std::vector<std::string>& words, int64_t rows = 20) {
    return engine::RunEval({.words = words, .rows = rows, .doc = &doc(), .print_mode = &mode_});
  }
  // (kTop, kHeight) of every page requested.
  std::vector<std::pair<int, int>> PageRequests() const {
    std::vector<std::pair<int, int>> out;
    for (const auto& r : Requests("GetHyperCubeData")) {
      EXPECT_EQ(r.params[0], "/kHyperCubeDef");
      // A field absent from the JSON reads as 0, so a first page sent without kTop still gives the
      // offset 0.
      for (const auto& p : r.params[1]) out.emplace_back(p.value("kTop", 0), p.value("kHeight", 0));
    }
    return out;
  }
  // Answers every page request with full pages of `width` cells per row.
  void FullPages() {
    // Replaces the engine's own answer, which would hold just the app's few rows, so that paging
    // can be checked over thousands of rows.
    engine_.Handle("GetHyperCubeData", [](const EngineRequest& r) {
      Json pages = Json::array();
      for (const auto& p : r.params[1]) {
        Json row = Json::array();
        for (int j = 0; j < p.value("kWidth", 0); ++j) row.push_back({{"kText", "x"}});
        pages.push_back({{"kMatrix", Json::array()},
                         {"kArea", {{"kTop", p.value("kTop", 0)}, {"kHeight", p.value("kHeight", 0)}}}});
        for (int i = 0; i < p.value("kHeight", 0); ++i) pages.back()["kMatrix"].push_back(row);
      }
      return EngineReply::Result(Json{{"kDataPages", pages}}.dump());
    });
  }
};

TEST_F(EvalTest, MeasureByDimensionWhereSelection) {
  OpenRestaurants();
  // Three rows are Italian, two for Roma and one for Napoli Corner, so Sakura is missing from the
  // table. The result is ordered by name, not as the app's rows are, and the first column is its
  // longest text plus five spaces: 13 + 5 = 18.
  auto st = Eval({"Count(Dish)", "by", "Restaurant", "where", "Cuisine", "is", "Italian"});
  ASSERT_TRUE(st) << st.error().message();
  EXPECT_EQ(mode_.out.str(),
            "Restaurant        Count(Dish)\n"
            "Napoli Corner     1\n"
            "Roma              2\n");

  auto select = Requests("Select");
  ASSERT_EQ(select.size(), 1u);
  EXPECT_EQ(select[0].params, Json::parse(R"(["Italian",false,0])"));
  EXPECT_EQ(Requests("GetField").at(0).params, Json::parse(R"(["Cuisine",""])"));

  // The selection reader, then the hypercube with the dimensions before the measures.
  auto created = Requests("CreateSessionObject");
  ASSERT_EQ(created.size(), 2u);
  EXPECT_EQ(created[0].raw_params[0], R"({"kInfo":{"kType":"SessionLists"},"kSelectionObjectDef":{}})");
  // Compared as raw text, so the order of the keys counts too. kWidth is 2 for one dimension and
  // one measure, and kHeight is the 20 rows of the default limit.
  const std::string cube =
      R"x({"kInfo":{"kType":"my-straight-hypercube"},"kHyperCubeDef":{"kDimensions":[{"kDef":{"kFieldDefs":)x"
      R"x(["Restaurant"]}}],"kMeasures":[{"kDef":{"kDef":"Count(Dish)"},"kSortBy":{"kSortByFrequency":1}}],)x"
      R"x("kInitialDataFetch":[{"kWidth":2,"kHeight":20}]}})x";
  EXPECT_EQ(created[1].raw_params[0], cube);
  EXPECT_EQ(PageRequests(), (std::vector<std::pair<int, int>>{{0, 20}}));
}

TEST_F(EvalTest, VerboseLinesNameTheWordsAndThePages) {
  OpenRestaurants();
  mode_.verbose = true;
  // Init has to follow the change of verbose to pick it up; the log is then emptied so that just
  // the lines of the evaluation are compared.
  log::Init(mode_);
  log_.str("");
  ASSERT_TRUE(Eval({"Count(Dish)", "by", "Cuisine", "where", "Restaurant", "is", "Roma", "Dish", "Pizza"}));
  // The selections print sorted by field, so Dish comes first although it was given second. h is
  // the number of rows received, 1 here, and not the 20 asked for.
  EXPECT_EQ(
      log_.str(),
      "Evaluate [\"Count(Dish)\"] by [\"Cuisine\"] where map[\"Dish\":\"Pizza\" \"Restaurant\":\"Roma\"]\n"
      "Fetched hypercube datapage - w: 2, h: 1, offset: 0\n");
  EXPECT_EQ(mode_.out.str(), "Cuisine     Count(Dish)\nItalian     1\n");
}

// A row limit of zero or less is no error: the table form still prints its header, while JSON
// prints null.
TEST_F(EvalTest, OutputForms) {
  struct Case {
    const char* name;
    std::vector<std::string> words;
    bool json, quiet;
    int64_t rows;
    std::string want;
  } cases[] = {
      {"a dimension alone", {"by", "Cuisine"}, false, false, 20, "Cuisine\nItalian\nJapanese\n"},
      {"quiet keeps the table", {"Count(Dish)"}, false, true, 20, "Count(Dish)\n4\n"},
      {"no rows asked: the header alone",
       {"Count(Dish)", "by", "Cuisine"},
       false,
       false,
       0,
       "Cuisine     Count(Dish)\n"},
      {"no rows asked in JSON", {"Count(Dish)"}, true, false, -3, "null\n"},
      {"JSON gives the pages",
       {"Count(Dish)"},
       true,
       false,
       20,
       "[\n  {\n    \"kMatrix\": [\n      [\n        {\n          \"kText\": \"4\",\n          \"kNum\": 4\n"
       "        }\n      ]\n    ],\n    \"kArea\": {\n      \"kWidth\": 1,\n      \"kHeight\": 1\n    }\n  "
       "}\n]\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    OpenRestaurants();
    mode_.out.str("");
    mode_.json = c.json;
    mode_.quiet = c.quiet;
    auto st = Eval(c.words, c.rows);
    ASSERT_TRUE(st) << st.error().message();
    EXPECT_EQ(mode_.out.str(), c.want);
  }
}

// A page holds at most 10000 cells, so its height is 10000 divided by the number of columns: two
// columns give 5000 rows, four give 2500. Fetching stops at the row limit or at the first page
// with fewer rows than asked for, and the last page shrinks to what is left: 7001 - 5000 = 2001.
TEST_F(EvalTest, RowsArePagedBelowTenThousandCells) {
  struct Case {
    const char* name;
    std::vector<std::string> words;
    int64_t rows;
    bool full;  // every page comes back full
    std::vector<std::pair<int, int>> want;
  } cases[] = {
      {"one request of the rows asked", {"Count(Dish)"}, 25, false, {{0, 25}}},
      {"pages of 5000 rows",
       {"Count(Dish)", "by", "Dish"},
       20000,
       true,
       {{0, 5000}, {5000, 5000}, {10000, 5000}, {15000, 5000}}},
      {"a short page ends the fetching", {"Count(Dish)", "by", "Dish"}, 20000, false, {{0, 5000}}},
      {"pages of 2500 rows",
       {"Count(Dish)", "Sum(x)", "Count(x)", "by", "Dish"},
       5000,
       true,
       {{0, 2500}, {2500, 2500}}},
      {"the last page is cut to the limit",
       {"Count(Dish)", "by", "Dish"},
       7001,
       true,
       {{0, 5000}, {5000, 2001}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A null handler brings back the engine's own answers. Without it the full pages of the case
    // before would serve the short-page case too, which would then ask four times and not once.
    engine_.Handle("GetHyperCubeData", nullptr);
    OpenRestaurants();
    if (c.full) FullPages();
    // Requests pile up over the cases, so the pages of this run are those after the count taken
    // here.
    size_t before = PageRequests().size();
    ASSERT_TRUE(Eval(c.words, c.rows));
    auto pages = PageRequests();
    EXPECT_EQ((std::vector<std::pair<int, int>>(pages.begin() + before, pages.end())), c.want);
  }
}

// --rows of the command is the row limit the pages are asked for.
TEST_F(EvalTest, TheRowsFlagOfTheCommandLimitsThePages) {
  OpenRestaurants();
  FullPages();
  std::ostringstream out, err;
  auto st = internal::ExecuteKivoCommand(
      {"app", "eval", "Count(Dish)", "by", "Dish", "--rows", "7001", "--server",
       engine_.Url("/app/engineData"), "--server-type", "engine", "--app", "app-1"},
      out, err);
  ASSERT_TRUE(st) << err.str();
  EXPECT_EQ(PageRequests(), (std::vector<std::pair<int, int>>{{0, 5000}, {5000, 2001}}));
  // Eval makes selections and session objects but does not lead to a save.
  EXPECT_EQ(engine_.GetApp("app-1")->saves, std::vector<std::string>{});
}

TEST_F(EvalTest, ArgumentsWithoutColumnsOrWithTooManyAreRefusedBeforeTheEngineIsAsked) {
  OpenRestaurants();
  std::vector<std::string> wide(10001, "Count(Dish)");
  struct Case {
    std::vector<std::string> words;
    std::string want;
  } cases[] = {
      {{"by"}, "nothing to evaluate: give at least one measure or dimension"},
      {{"where", "Cuisine", "is", "Italian"}, "nothing to evaluate: give at least one measure or dimension"},
      {wide, "too many measures and dimensions to evaluate: 10001 (at most 10000)"},
  };
  for (const auto& c : cases) {
    auto st = Eval(c.words);
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().message(), c.want);
  }
  // These lists cover all three refused runs. The second has a valid selection on an existing
  // field, so the check must come before the selecting.
  EXPECT_TRUE(Requests("Select").empty());
  EXPECT_TRUE(Requests("CreateSessionObject").empty());
  // Ten thousand columns still make pages of one row.
  FullPages();
  // 10000 cells over 10000 columns leave one row a page, so a limit of 2 rows takes two requests.
  ASSERT_TRUE(Eval(std::vector<std::string>(10000, "Count(Dish)"), 2));
  EXPECT_EQ(PageRequests(), (std::vector<std::pair<int, int>>{{0, 1}, {1, 1}}));
}

TEST_F(EvalTest, EngineAnswersThatEndTheEvaluation) {
  struct Case {
    const char* name;
    std::vector<std::string> words;
    std::string method;  // answered by the handler below, when set
    std::string answer;
    std::string want;  // the error, or "" for success with no output
  } cases[] = {
      {"unknown field",
       {"Count(Dish)", "where", "Colour", "is", "red"},
       "",
       "",
       "could not find field \"Colour\""},
      {"nothing to select",
       {"Count(Dish)", "where", "Cuisine", "is", "Thai"},
       "",
       "",
       "could not select \"Thai\" in field \"Cuisine\""},
      {"invalid first dimension",
       {"Count(Dish)", "by", "Nope"},
       "",
       "",
       "could not evaluate expression, error returned code: 7005"},
      {"no page at all",
       {"Count(Dish)"},
       "GetHyperCubeData",
       R"({"kDataPages":[]})",
       "failed to fetch hypercube data: the engine returned no data page"},
      {"no selection reader object",
       {"Count(Dish)"},
       "CreateSessionObject",
       R"({"kReturn":{"kType":"GenericObject","kHandle":0}})",
       "failed to evaluate selections: "},
      {"selections that exclude each other",
       {"Count(Dish)", "where", "Cuisine", "Japanese", "Dish", "Pizza"},
       "",
       "",
       ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    engine_.Handle("GetHyperCubeData", nullptr);
    engine_.Handle("CreateSessionObject", nullptr);
    if (!c.method.empty()) {
      // The handler keeps its own copy: engine_ belongs to the fixture and outlives the case
      // table, so a reference to c would dangle.
      std::string answer = c.answer;
      engine_.Handle(c.method, [answer](const EngineRequest&) { return EngineReply::Result(answer); });
    }
    OpenRestaurants();
    mode_.out.str("");
    log_.str("");
    auto st = Eval(c.words);
    if (c.want.empty()) {
      ASSERT_TRUE(st) << st.error().message();
      // The only Japanese dish is Sushi, so once Japanese is selected no row is left for Pizza.
      // The log names the later selection, and the evaluation ends without failing.
      EXPECT_EQ(log_.str(), "Selection \"Pizza\" in \"Dish\" yielded no results\n");
    } else {
      ASSERT_FALSE(st);
      EXPECT_EQ(st.error().message().rfind(c.want, 0), 0u) << st.error().message();
    }
    EXPECT_EQ(mode_.out.str(), "");
  }
}

TEST_F(EvalTest, EngineErrorsAreWrapped) {
  OpenRestaurants();
  engine_.Handle("Select",
                 [](const EngineRequest&) { return EngineReply::Error(-32602, "", "Invalid params"); });
  auto st = Eval({"Count(Dish)", "where", "Cuisine", "Italian"});
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message().rfind("could not select \"Italian\" in field \"Cuisine\": ", 0), 0u)
      << st.error().message();
  EXPECT_NE(st.error().message().find("Invalid params"), std::string::npos);

  // Select goes back to normal so that GetLayout is the one method failing. The layout of the
  // selection object is read before the hypercube's, which is why the error speaks of selections.
  engine_.Handle("Select", nullptr);
  engine_.Handle("GetLayout", [](const EngineRequest&) { return EngineReply::Error(5, "", "Denied"); });
  st = Eval({"Count(Dish)"});
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message().rfind("failed to evaluate selections: ", 0), 0u) << st.error().message();
}

class EvalObjectTest : public EngineSessionTest {
 protected:
  Status Print(const std::string& id) {
    return engine::RunObjectData({.id = id, .doc = &doc(), .print_mode = &mode_});
  }
};

TEST_F(EvalObjectTest, PrintsTheHypercubesOfTheLayoutInEveryMode) {
  const char* cube =
      R"({"kDimensionInfo":[{"kFallbackTitle":"Region"}],"kMeasureInfo":[{"kFallbackTitle":"Sales"}],
    "kDataPages":[{"kMatrix":[[{"kText":"North"},{"kText":"10"}],[{"kText":"South"},{"kText":"7"}]]}]})";
  FakeEngine::App app;
  app.id = "app-1";
  // The same cube sits in four places: at the top, in a nested object, in a list and under the key
  // kOther. The first two are found, the other two count as no data.
  app.entities["object"]["top"] = {"barchart", std::string(R"({"kHyperCube":)") + cube + "}"};
  app.entities["object"]["nested"] = {"container",
                                      std::string(R"({"qx":{"inner":{"kHyperCube":)") + cube + "}}}"};
  app.entities["object"]["in-list"] = {"container",
                                       std::string(R"({"items":[{"kHyperCube":)") + cube + "}]}"};
  app.entities["object"]["under-k"] = {"container", std::string(R"({"kOther":{"kHyperCube":)") + cube + "}}"};
  Open(app);
  mode_.json = true;
  for (const char* id : {"top", "nested"}) {
    SCOPED_TRACE(id);
    mode_.out.str("");
    auto st = Print(id);
    ASSERT_TRUE(st) << st.error().message();
    EXPECT_EQ(mode_.out.str(), "Region     Sales\nNorth      10\nSouth      7\n");
  }
  for (const char* id : {"in-list", "under-k"}) {
    auto st = Print(id);
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().message(), std::string("object ") + id + " contains no data");
  }
  auto st = Print("missing");
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(), "could not retrieve object by ID 'missing': no object with that ID");
  // One layout request for each of the four objects that exist. The missing id fails at the
  // lookup, before a layout is asked for.
  EXPECT_EQ(Requests("GetLayout").size(), 4u);
}

// ordered_json keeps the keys as written. A plain json value sorts them, so the empty key would
// come first and the titles would read third, second, first. The cubes titled "no" mark places the
// search has to pass over: inside kHyperCubeDef and inside a list.
TEST(HyperCubesTest, EveryHypercubeIsFoundInDocumentOrder) {
  auto layout = nlohmann::ordered_json::parse(
      R"({"b":{"kHyperCube":{"kTitle":"second"}},"kHyperCube":{"kTitle":"first"},"":{"kHyperCube":{"kTitle":"third"}},
          "kHyperCubeDef":{"kHyperCube":{"kTitle":"no"}},"c":[{"kHyperCube":{"kTitle":"no"}}]})");
  auto cubes = printer::getAllHyperCubes(layout);
  std::vector<std::string> titles;
  for (const auto& c : cubes) titles.push_back(c.kTitle);
  EXPECT_EQ(titles, (std::vector<std::string>{"second", "first", "third"}));
}

}  // namespace
}  // namespace kivo::testing
