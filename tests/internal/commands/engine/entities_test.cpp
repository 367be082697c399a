/*
 * Runs the functions that create, update, list, remove, publish and print app entities against a
 * fake engine, and checks the result in up to three places: the returned status, the captured log,
 * and the requests or entities the engine holds. SetUp opens one document per test; the tests
 * store entities with Put, replace single answers with Handle or FailCall, and read back with
 * Count, Props and App. Bookmarks and variables are written one after the other and return their
 * first error, while measures, dimensions and objects log their errors and return one summary.
 */
#include "internal/commands/engine/engineutils/entities.h"

#include <gtest/gtest.h>

#include <mutex>
#include <sstream>

#include "internal/log/log.h"
#include "internal/printer/entities.h"
#include "tests/fakes/certs.h"
#include "tests/fakes/fake_engine.h"

namespace kivo::engineutils {
namespace {

using fakes::EngineReply;
using fakes::EngineRequest;
using fakes::FakeEngine;
using fakes::Json;

// Collects the log text for the tests. Measures are written concurrently, so lines can arrive from
// several threads; the mutex keeps an append from colliding with another append or with a reading
// test.
class Lines : public log::Writer {
 public:
  void Write(std::string_view line) override {
    std::lock_guard lock(mu_);
    text_ += line;
  }
  std::string Text() const {
    std::lock_guard lock(mu_);
    return text_;
  }

 private:
  mutable std::mutex mu_;
  std::string text_;
};

// Both output streams lead to the same string stream, so an empty out means that nothing was
// printed to either. Verbose is on by default, which lets the tests find lines such as the ones
// for creating and updating a measure.
struct Mode : log::PrintMode {
  std::ostringstream* out;
  bool json = false, quiet = false, verbose = true;
  explicit Mode(std::ostringstream* o) : out(o) {}
  bool BashMode() const override { return false; }
  bool JsonMode() const override { return json; }
  bool QuietMode() const override { return quiet; }
  std::ostream& Stderr() const override { return *out; }
  std::ostream& Stdout() const override { return *out; }
  bool TrafficMode() const override { return false; }
  bool VerboseMode() const override { return verbose; }
};

const char* kAppId = "aaaaaaaa-0000-4000-8000-000000000001";

struct EntitiesTest : ::testing::Test {
  FakeEngine engine;
  fakes::TempDir dir;
  context::Context ctx;
  pavo::Global global;
  pavo::Doc doc;
  Lines log_lines;
  std::ostringstream out;
  // Members are destroyed in reverse order, so out, declared before, is still there as long as
  // mode points to it.
  Mode mode{&out};

  void SetUp() override {
    log::Start(log_lines);
    log::Init(mode);  // verbose threshold, buffering off
    FakeEngine::App app;
    app.id = kAppId;
    app.title = "Sales";
    engine.AddApp(app);
    auto g = pavo::Dialer{}.Dial(ctx, engine.Url(), {});
    ASSERT_TRUE(g) << g.error().message();
    global = *g;
    auto d = global.OpenDoc(ctx, kAppId, false);
    ASSERT_TRUE(d) << d.error().message();
    doc = *d;
  }
  // The connection is closed first and the log then led back to the error output, because
  // log_lines goes away with the fixture and must not be written to afterwards.
  void TearDown() override {
    global.DisconnectFromServer();
    log::Start(log::StderrWriter());
  }

  // Returns a copy of what the engine holds at this moment. Changing it does not reach the engine,
  // and a copy taken earlier does not follow later requests.
  FakeEngine::App App() const { return *engine.GetApp(kAppId); }
  // Takes the current app, sets one entity and hands the whole app back, so entities stored
  // earlier stay. Variables are stored under their name, as in the tests that put vSales and vX.
  void Put(const std::string& kind, const std::string& id, const std::string& type,
           const std::string& props) {
    auto app = App();
    app.entities[kind][id] = FakeEngine::Entity{type, props, "", false};
    engine.AddApp(app);
  }
  // Counts from the start of the test, so a later check includes the requests of the earlier
  // steps.
  size_t Count(const std::string& method) const {
    size_t n = 0;
    for (const auto& r : engine.requests()) n += r.method == method;
    return n;
  }
  std::string Props(const std::string& kind, const std::string& id) const {
    auto app = App();
    auto it = app.entities[kind].find(id);
    return it == app.entities[kind].end() ? "<none>" : it->second.properties;
  }
};

// Builds the text without white space, the form in which it reaches the engine, so it can be
// compared byte for byte with the stored properties. Id and title are put in unescaped and must
// not hold quotes or backslashes.
std::string Measure(const std::string& id, const std::string& title) {
  return R"j({"kInfo":{"kId":")j" + id +
         R"j(","kType":"measure"},"kMeasure":{"kDef":"Sum(x)"},"kMetaDef":{"title":")j" + title + R"j("}})j";
}

// ---- files ----

TEST_F(EntitiesTest, FileFormsGiveTheirEntitiesAsWritten) {
  // An array gives one text per element and any other value one text, except that null, like an
  // empty array, gives none. The texts are cut out of the file rather than written anew: 1.50
  // keeps its zero and inner blanks stay, while blanks around the value go.
  struct Case {
    std::string content;
    std::vector<std::string> want;
  } cases[] = {
      {R"(  {"kInfo": {"kId": "a"}}  )", {R"({"kInfo": {"kId": "a"}})"}},
      {R"([{"a": 1.50}, {"b": [1, 2]}])", {R"({"a": 1.50})", R"({"b": [1, 2]})"}},
      {"[]", {}},
      {"null", {}},
      {R"("just text")", {R"("just text")"}},
  };
  for (const auto& c : cases) {
    auto got = ParseEntityFile(dir.Write("f.json", c.content));
    ASSERT_TRUE(got) << c.content << ": " << got.error().message();
    EXPECT_EQ(*got, c.want) << c.content;
  }
}

TEST_F(EntitiesTest, MalformedOrMissingFileEndsTheOperationBeforeAnyRequest) {
  const std::string bad = dir.Write("bad.json", R"([{"kInfo": )");
  // SetUp has already sent requests, so the test compares with this count and not with zero.
  const size_t before = engine.requests().size();
  auto st = SetMeasures(ctx, doc, {bad});
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(), "could not parse file " + bad + ": unexpected end of JSON input");
  auto missing = SetBookmarks(ctx, doc, {dir.path() + "/none.json"});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message().rfind("could not parse file " + dir.path() + "/none.json: ", 0), 0u)
      << missing.error().message();
  EXPECT_EQ(engine.requests().size(), before);
}

// ---- validation, one element per case, through the sequential kinds (their first error is
// returned as it is) ----

TEST_F(EntitiesTest, ElementsThatAreRefusedAndWhy) {
  // The first variable has neither a name nor the right kType, and the name is reported: it is
  // checked before the type. The kType comparison tells upper from lower case, so Bookmark is
  // refused. A member of the wrong JSON type is a parse error with its own prefix, while null is
  // treated as an object without kInfo.
  struct Case {
    Kind kind;
    std::string element;
    std::string cause;   // after "<prefix> in file <path>: "
    bool parse = false;  // "could not parse data" rather than "validation error"
  } cases[] = {
      {Kind::kBookmark, R"({"kMetaDef":{}})", "missing kInfo attribute"},
      {Kind::kBookmark, R"({"kInfo":{"kType":"bookmark"}})", "missing kInfo kId attribute"},
      {Kind::kBookmark, R"({"kInfo":{"kId":"b1"}})", "missing kInfo kType attribute"},
      {Kind::kBookmark, R"({"kInfo":{"kId":"b1","kType":"Bookmark"}})",
       "bookmarks must have kType: bookmark"},
      {Kind::kBookmark, "null", "missing kInfo attribute"},
      {Kind::kVariable, R"({"kInfo":{"kId":"v1","kType":"measure"}})", "missing Name attribute"},
      {Kind::kVariable, R"({"kInfo":{"kId":"v1","kType":"measure"},"kName":"vX"})",
       "variables must have kType: variable"},
      {Kind::kBookmark, R"("a bookmark")", "the bookmark: expected an object, found a string", true},
      {Kind::kBookmark, R"([1])", "the bookmark: expected an object, found an array", true},
      {Kind::kBookmark, R"({"kInfo":{"kId":7,"kType":"bookmark"}})",
       "member kId: expected a string, found a number", true},
      {Kind::kVariable, R"({"kInfo":{"kId":"v","kType":"variable"},"kName":true})",
       "member kName: expected a string, found a boolean", true},
  };
  for (const auto& c : cases) {
    const std::string path = dir.Write("e.json", "[" + c.element + "]");
    auto st = c.kind == Kind::kBookmark ? SetBookmarks(ctx, doc, {path}) : SetVariables(ctx, doc, {path});
    ASSERT_FALSE(st) << c.element;
    EXPECT_EQ(st.error().message(),
              std::string(c.parse ? "could not parse data in file " : "validation error in file ") + path +
                  ": " + c.cause)
        << c.element;
  }
  EXPECT_EQ(Count("CreateBookmark") + Count("CreateVariableEx"), 0u);
}

TEST_F(EntitiesTest, ObjectFormsAreValidatedByTheirOwnKInfo) {
  // Objects come in two forms: properties with kInfo at the top, or an entry that wraps them in
  // kProperty. A kInfo at the top selects the first form even with a kProperty beside it; without
  // one the entry form applies, and the messages then speak of kProperty.
  struct Case {
    std::string element;
    std::string log;  // the error line, empty when the element is accepted
  } cases[] = {
      // kProperty is not looked at in the properties form.
      {R"({"kInfo":{"kId":"o1","kType":"sheet"},"kProperty":{"kInfo":{}}})", ""},
      {R"({"kInfo":{"kId":"o2"}})", "missing kInfo kType attribute"},
      {R"({"kProperty":{"kMetaDef":{}}})", "missing kInfo attribute inside the kProperty"},
      {R"({"kProperty":{"kInfo":{"kType":"sheet"}}})", "missing kInfo kId attribute inside kProperty"},
      {R"({"kProperty":{"kInfo":{"kId":"o3"}}})", "missing kInfo kType attribute inside kProperty"},
      {R"({"kChildren":[]})", "need to supply atleast one of kInfo or kProperty"},
      {R"([null])", "need to supply atleast one of kInfo or kProperty"},
      // Members the typed properties declare must have their type.
      {R"({"kProperty":{"kInfo":{"kId":"o4","kType":"sheet"},"kStateName":5}})",
       "member kProperty: expected a string, found a number"},
  };
  for (const auto& c : cases) {
    const std::string path = dir.Write("o.json", c.element);
    // The log grows over the whole loop, so only the text added by this case is searched;
    // otherwise a line of an earlier case could satisfy the check.
    const size_t before = log_lines.Text().size();
    auto st = SetObjects(ctx, doc, {path});
    std::string logged = log_lines.Text().substr(before);
    if (c.log.empty()) {
      EXPECT_TRUE(st) << c.element << ": " << st.error().message();
      continue;
    }
    ASSERT_FALSE(st) << c.element;
    EXPECT_EQ(st.error().message(), "one or more objects failed to be created or updated");
    EXPECT_NE(logged.find("Error: "), std::string::npos) << logged;
    EXPECT_NE(logged.find(path + ": "), std::string::npos) << logged;
    EXPECT_NE(logged.find(c.log), std::string::npos) << c.element << " logged " << logged;
  }
}

// ---- create or update ----

TEST_F(EntitiesTest, MissingMeasureIsCreatedAndAnExistingOneUpdatedWithTheFileText) {
  const std::string text = R"({"kInfo": {"kId": "m1", "kType": "measure"}, "kMetaDef": {"title": "Rev"}})";
  ASSERT_TRUE(SetMeasures(ctx, doc, {dir.Write("m.json", text)}));
  ASSERT_EQ(Count("CreateMeasure"), 1u);
  EXPECT_EQ(Count("SetProperties"), 0u);
  // Sent as in the file, white space aside.
  for (const auto& r : engine.requests()) {
    if (r.method != "CreateMeasure") continue;
    EXPECT_EQ(r.raw_params.at(0), R"({"kInfo":{"kId":"m1","kType":"measure"},"kMetaDef":{"title":"Rev"}})");
  }
  // The same id again: the lookup now finds m1, so this call updates it. The counts are running
  // totals, which is why CreateMeasure stays at 1.
  ASSERT_TRUE(SetMeasures(ctx, doc, {dir.Write("m.json", Measure("m1", "Revenue"))}));
  EXPECT_EQ(Count("CreateMeasure"), 1u);
  EXPECT_EQ(Count("SetProperties"), 1u);
  EXPECT_EQ(Props("measure", "m1"), Measure("m1", "Revenue"));
  EXPECT_NE(log_lines.Text().find("Creating measure m1\n"), std::string::npos) << log_lines.Text();
  EXPECT_NE(log_lines.Text().find("Updating measure m1\n"), std::string::npos) << log_lines.Text();
}

TEST_F(EntitiesTest, AHandleOfZeroIsNotFoundWhateverItsType) {
  // The reply names the type but carries handle 0. If the type alone decided, m1 would be taken as
  // found and updated through a handle that stands for nothing.
  engine.Handle("GetMeasure", [](const EngineRequest&) {
    return EngineReply::Result(R"({"kReturn":{"kType":"GenericMeasure","kHandle":0,"kGenericId":"m1"}})");
  });
  ASSERT_TRUE(SetMeasures(ctx, doc, {dir.Write("m.json", Measure("m1", "A"))}));
  EXPECT_EQ(Count("CreateMeasure"), 1u);
  EXPECT_EQ(Count("SetProperties"), 0u);

  // Nor is it printed, and nothing is sent to it.
  auto st = printer::PrintGenericEntityProperties(ctx, doc, "m1", "measure", false, false, mode);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(), "no measure by ID 'm1'");
  for (const auto& r : engine.requests()) EXPECT_NE(r.handle, 0) << r.method;

  engine.Handle("GetObject", [](const EngineRequest&) {
    return EngineReply::Result(R"({"kReturn":{"kType":"GenericObject","kHandle":0}})");
  });
  Put("object", "s1", "sheet", R"({"kInfo":{"kId":"s1","kType":"sheet"}})");
  EXPECT_TRUE(ListObjects(ctx, doc).empty());
  // Publishing an object that is not found counts as a success, so the status alone says little;
  // the zero count below proves that nothing was sent.
  EXPECT_TRUE(Publish(ctx, doc, "s1"));
  EXPECT_EQ(Count("Publish"), 0u);
}

TEST_F(EntitiesTest, DuplicateIdsInOneFileAreAppliedInFileOrder) {
  // Slow answers give concurrent writers of one id every chance to both see it missing.
  engine.SetDelay(std::chrono::milliseconds(5));
  std::string file = "[";
  for (int i = 0; i < 6; ++i) {
    const std::string n = std::to_string(i);
    file += Measure("m1", "v" + n) + ",";
  }
  file += Measure("m2", "other") + "]";
  ASSERT_TRUE(SetMeasures(ctx, doc, {dir.Write("dup.json", file)}));
  EXPECT_EQ(Count("CreateMeasure"), 2u);  // m1 once, m2 once
  // Six elements carry m1: the first creates it and the other five update it in the order of the
  // file, so v5 is what remains. m2 needs no update.
  EXPECT_EQ(Count("SetProperties"), 5u);
  EXPECT_EQ(Props("measure", "m1"), Measure("m1", "v5"));
}

TEST_F(EntitiesTest, ManyMeasuresAreAllWrittenThroughTheBoundedPool) {
  std::string file = "[";
  for (int i = 0; i < 100; ++i) {
    const std::string n = std::to_string(i);
    if (i) file += ",";
    file += Measure("m" + n, "t");
  }
  file += "]";
  ASSERT_TRUE(SetMeasures(ctx, doc, {dir.Write("many.json", file)}));
  EXPECT_EQ(App().entities["measure"].size(), 100u);
}

// An element that fails does not hold back the others of its file, so d1 and d3 are written
// although d2 lies between them. The files are handled one after the other, and a failure in the
// first ends the operation before the second, so d4 is not written.
TEST_F(EntitiesTest, OneBadDimensionFailsItsFileAndStopsLaterFiles) {
  const std::string first = dir.Write("1.json", R"([
    {"kInfo":{"kId":"d1","kType":"dimension"}},
    {"kInfo":{"kId":"d2","kType":"measure"}},
    {"kInfo":{"kId":"d3","kType":"dimension"}}])");
  const std::string second = dir.Write("2.json", R"({"kInfo":{"kId":"d4","kType":"dimension"}})");
  auto st = SetDimensions(ctx, doc, {first, second});
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(), "one or more dimensions failed to be created or updated");
  auto dims = App().entities["dimension"];
  EXPECT_TRUE(dims.contains("d1"));
  EXPECT_TRUE(dims.contains("d3"));
  EXPECT_FALSE(dims.contains("d2"));
  EXPECT_FALSE(dims.contains("d4"));
  const std::string logged = log_lines.Text();
  EXPECT_NE(
      logged.find("Error: validation error in file " + first + ": dimensions must have kType: dimension\n"),
      std::string::npos)
      << logged;
}

// Bookmarks are applied strictly in order. b1 is written before the bad b2 is reached and is not
// taken back, while b3 in the same file and b4 in the next are not written.
TEST_F(EntitiesTest, FirstBadBookmarkStopsTheOperation) {
  const std::string first = dir.Write("1.json", R"([
    {"kInfo":{"kId":"b1","kType":"bookmark"}},
    {"kInfo":{"kId":"b2"}},
    {"kInfo":{"kId":"b3","kType":"bookmark"}}])");
  const std::string second = dir.Write("2.json", R"({"kInfo":{"kId":"b4","kType":"bookmark"}})");
  auto st = SetBookmarks(ctx, doc, {first, second});
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(), "validation error in file " + first + ": missing kInfo kType attribute");
  auto marks = App().entities["bookmark"];
  EXPECT_EQ(marks.size(), 1u);
  EXPECT_TRUE(marks.contains("b1"));
  // Bookmark steps show at the information level.
  EXPECT_NE(log_lines.Text().find("Creating bookmark b1\n"), std::string::npos);
}

TEST_F(EntitiesTest, EngineRefusalsUseEachKindsWording) {
  const EngineReply refused = EngineReply::Error(9001, "p", "refused");
  // The engine's error prints as parameter, message and code, so this text is common to the cases;
  // want holds what each kind puts in front.
  const std::string cause = "p: refused (9001 ";
  struct Case {
    Kind kind;
    std::string method, key, element, want;
  } cases[] = {
      {Kind::kBookmark, "CreateBookmark", "", R"({"kInfo":{"kId":"b1","kType":"bookmark"}})",
       "could not create bookmark with b1: "},
      {Kind::kVariable, "CreateVariableEx", "", R"({"kInfo":{"kId":"v1","kType":"variable"},"kName":"vX"})",
       "could not create variable with vX: "},
      {Kind::kMeasure, "CreateMeasure", "", Measure("m1", "t"), "failed to create measure with m1: "},
      {Kind::kDimension, "CreateDimension", "", R"({"kInfo":{"kId":"d1","kType":"dimension"}})",
       "could not create dimension with d1: "},
      {Kind::kObject, "CreateObject", "", R"({"kInfo":{"kId":"o1","kType":"sheet"}})",
       "failed to create object o1: "},
      {Kind::kMeasure, "GetMeasure", "m9", Measure("m9", "t"), ""},
  };
  for (const auto& c : cases) {
    engine.FailCall(c.method, c.key, refused);
    const std::string path = dir.Write("x.json", c.element);
    const size_t before = log_lines.Text().size();
    Status st;
    switch (c.kind) {
      case Kind::kBookmark:
        st = SetBookmarks(ctx, doc, {path});
        break;
      case Kind::kVariable:
        st = SetVariables(ctx, doc, {path});
        break;
      case Kind::kMeasure:
        st = SetMeasures(ctx, doc, {path});
        break;
      case Kind::kDimension:
        st = SetDimensions(ctx, doc, {path});
        break;
      case Kind::kObject:
        st = SetObjects(ctx, doc, {path});
        break;
    }
    ASSERT_FALSE(st) << c.method;
    // The sequential kinds return the step's error, the concurrent ones log it.
    std::string text = c.kind == Kind::kBookmark || c.kind == Kind::kVariable
                           ? st.error().message()
                           : log_lines.Text().substr(before);
    EXPECT_NE(text.find(c.want + cause), std::string::npos) << c.method << ": " << text;
    // Puts an ordinary result in place of the refusal, so that it does not reach the later cases.
    engine.FailCall(c.method, c.key, EngineReply::Result("{}"));
  }
  // Updates: an existing measure whose SetProperties is refused.
  Put("measure", "m5", "measure", Measure("m5", "t"));
  // The refusal is tied to m5, which exists, so the lookup succeeds and the failure falls in the
  // update step with its own wording.
  engine.FailCall("SetProperties", "m5", refused);
  const size_t before = log_lines.Text().size();
  ASSERT_FALSE(SetMeasures(ctx, doc, {dir.Write("u.json", Measure("m5", "new"))}));
  EXPECT_NE(log_lines.Text().substr(before).find("Error: failed to update measure with m5: " + cause),
            std::string::npos)
      << log_lines.Text();
}

// ---- generic objects ----

TEST_F(EntitiesTest, AnEntryIsCreatedBareThenGivenItsTreeWithChildren) {
  // A new entry takes two requests: CreateObject with kInfo alone, then SetFullPropertyTree with
  // the whole entry. The children are part of the tree, so chart1 needs no CreateObject of its own
  // and gets sheet1 as its parent from its place in the tree.
  const std::string entry =
      R"({"kProperty":{"kInfo":{"kId":"sheet1","kType":"sheet"},"kMetaDef":{"title":"Main"}},
    "kChildren":[{"kProperty":{"kInfo":{"kId":"chart1","kType":"barchart"}},"kChildren":[]}]})";
  ASSERT_TRUE(SetObjects(ctx, doc, {dir.Write("o.json", entry)}));
  std::vector<std::string> order;
  for (const auto& r : engine.requests()) {
    if (r.method == "CreateObject") {
      EXPECT_EQ(r.raw_params.at(0), R"({"kInfo":{"kId":"sheet1","kType":"sheet"}})");
      order.push_back(r.method);
    }
    if (r.method == "SetFullPropertyTree" || r.method == "SetProperties") order.push_back(r.method);
  }
  EXPECT_EQ(order, (std::vector<std::string>{"CreateObject", "SetFullPropertyTree"}));
  auto objects = App().entities["object"];
  ASSERT_TRUE(objects.contains("chart1"));
  EXPECT_EQ(objects["chart1"].parent, "sheet1");
  EXPECT_NE(log_lines.Text().find("Setting object  sheet1 using SetFullPropertyTree\n"), std::string::npos);

  // Found now: the entry updates the tree, the properties form the properties.
  ASSERT_TRUE(SetObjects(ctx, doc, {dir.Write("o.json", entry)}));
  ASSERT_TRUE(SetObjects(ctx, doc, {dir.Write("p.json", R"({"kInfo":{"kId":"sheet1","kType":"sheet"}})")}));
  EXPECT_EQ(Count("CreateObject"), 1u);
  EXPECT_EQ(Count("SetFullPropertyTree"), 2u);
  EXPECT_EQ(Count("SetProperties"), 1u);
  EXPECT_NE(log_lines.Text().find("Updating object sheet1 using SetFullPropertyTree\n"), std::string::npos);
  EXPECT_NE(log_lines.Text().find("Updating object sheet1 using SetProperties\n"), std::string::npos);

  // The full property tree prints the children; without --full only the properties.
  ASSERT_TRUE(printer::PrintGenericEntityProperties(ctx, doc, "sheet1", "object", false, true, mode));
  Json tree = Json::parse(out.str());
  ASSERT_EQ(tree["kChildren"].size(), 1u);
  EXPECT_EQ(tree["kChildren"][0]["kProperty"]["kInfo"]["kId"], "chart1");
}

TEST_F(EntitiesTest, ObjectListIsSortedTitledAndLeavesOutWhatIsNoObject) {
  Put("object", "z", "sheet", R"({"kInfo":{"kId":"z","kType":"sheet"},"kMetaDef":{"title":"Last"}})");
  Put("object", "a", "", R"({"kInfo":{"kId":"a"}})");  // opened, but without a type
  Put("object", "m", "barchart", R"({"kInfo":{"kId":"m","kType":"barchart"}})");
  Put("measure", "b", "measure", Measure("b", "a measure"));
  // The fake answers an object's interface type for every object; make one empty.
  engine.Handle("GetObject", [](const EngineRequest& r) {
    std::string id = r.params[0];
    if (id == "a") return EngineReply::Result(R"({"kReturn":{"kType":"","kHandle":77}})");
    if (id == "b") return EngineReply::Result(R"({"kReturn":{"kType":"","kHandle":0}})");
    int h = id == "z" ? 90 : 91;
    const std::string handle = std::to_string(h);
    return EngineReply::Result(R"({"kReturn":{"kType":"GenericObject","kHandle":)" + handle + "}}");
  });
  engine.Handle("GetProperties", [](const EngineRequest& r) {
    return EngineReply::Result(r.handle == 90 ? R"({"kProp":{"kMetaDef":{"title":"Last"}}})"
                                              : R"({"kProp":{}})");
  });
  auto items = ListObjects(ctx, doc);
  // m comes before z although z was stored first. Its type is the barchart of the entity, not the
  // GenericObject of the reply.
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(items[0].ID, "m");
  EXPECT_EQ(items[0].Type, "barchart");
  EXPECT_EQ(items[0].Title, "");
  EXPECT_EQ(items[1].ID, "z");
  EXPECT_EQ(items[1].Title, "Last");
}

// ---- the other lists ----

TEST_F(EntitiesTest, ListsGoThroughOneSessionObjectEach) {
  Put("measure", "m2", "measure", Measure("m2", "Two"));
  Put("measure", "m1", "measure", Measure("m1", "One"));
  Put("variable", "vSales", "variable", R"({"kInfo":{"kId":"id-v","kType":"variable"},"kName":"vSales"})");
  auto measures = ListMeasures(ctx, doc);
  ASSERT_EQ(measures.size(), 2u);
  EXPECT_EQ(measures[0].ID, "m1");
  EXPECT_EQ(measures[0].Title, "One");
  auto vars = ListVariables(ctx, doc);
  ASSERT_EQ(vars.size(), 1u);
  EXPECT_EQ(vars[0].ID, "id-v");
  EXPECT_EQ(vars[0].Title, "vSales");
  // Each session object is destroyed again once its list is read, so the two list calls leave none
  // behind in the session.
  EXPECT_EQ(Count("CreateSessionObject"), 2u);
  EXPECT_EQ(Count("DestroySessionObject"), 2u);
  for (const auto& r : engine.requests()) {
    if (r.method == "CreateSessionObject" && r.params[0].contains("kMeasureListDef")) {
      // Compared as raw text, so the order of the members and the paths from which the engine
      // fills id and title are fixed too.
      EXPECT_EQ(
          r.raw_params[0],
          R"({"kInfo":{"kType":"kivo_cli_entity_list"},"kMeasureListDef":{"kType":"measure","kData":{"id":"/kInfo/kId","title":"/kMetaDef/title"}}})");
    }
    if (r.method == "DestroySessionObject") {
      EXPECT_EQ(r.params[0].get<std::string>().rfind("entity-list-", 0), 0u);
    }
  }
}

// Both lists get the same items in the order z, a, B. Dimensions are sorted by byte value, in
// which the capital B (66) comes before a (97), and the bookmarks stay as received. A title that
// is not a string, such as 5, and an item without kData both give an empty title.
TEST_F(EntitiesTest, DimensionsAreSortedByIdWhileBookmarksKeepTheEnginesOrder) {
  engine.Handle("GetLayout", [](const EngineRequest&) {
    const std::string items =
        R"({"kItems":[{"kInfo":{"kId":"z"},"kData":{"title":"Zed"}},{"kInfo":{"kId":"a"},"kData":{"title":5}},{"kInfo":{"kId":"B"}}]})";
    return EngineReply::Result(R"({"kLayout":{"kDimensionList":)" + items + R"(,"kBookmarkList":)" + items +
                               "}}");
  });
  auto dims = ListDimensions(ctx, doc);
  auto marks = ListBookmarks(ctx, doc);
  auto ids = [](const std::vector<NamedItem>& v) {
    std::vector<std::string> out;
    for (const auto& i : v) out.push_back(i.ID + "=" + i.Title);
    return out;
  };
  EXPECT_EQ(ids(dims), (std::vector<std::string>{"B=", "a=", "z=Zed"}));
  EXPECT_EQ(ids(marks), (std::vector<std::string>{"z=Zed", "a=", "B="}));
}

// The result carries no status, so to the caller a refused list looks like an app without such
// entities.
TEST_F(EntitiesTest, ARefusedListIsEmpty) {
  engine.FailCall("CreateSessionObject", "", EngineReply::Error(5, "", "no"));
  EXPECT_TRUE(ListMeasures(ctx, doc).empty());
  EXPECT_TRUE(ListVariables(ctx, doc).empty());
}

// ---- removal ----

TEST_F(EntitiesTest, RemovalOfAMissingIdOrARefusedOneFails) {
  Put("measure", "m1", "measure", Measure("m1", "t"));
  EXPECT_TRUE(RemoveEntity(ctx, doc, Kind::kMeasure, "m1"));
  EXPECT_FALSE(App().entities["measure"].contains("m1"));
  // Nothing is left to remove, and the message ends at the id; a refusal by the engine, as for vX
  // below, adds the engine's error after a colon.
  auto missing = RemoveEntity(ctx, doc, Kind::kMeasure, "m1");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "could not remove generic measure 'm1'");
  engine.FailCall("DestroyVariableByName", "vX", EngineReply::Error(7, "vX", "locked"));
  auto refused = RemoveEntity(ctx, doc, Kind::kVariable, "vX");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message().rfind("could not remove generic variable 'vX': vX: locked (7", 0), 0u)
      << refused.error().message();
}

// ---- publishing ----

TEST_F(EntitiesTest, PublishChecksThePublishedState) {
  Put("object", "s1", "sheet", R"({"kInfo":{"kId":"s1","kType":"sheet"}})");
  EXPECT_TRUE(Publish(ctx, doc, "nope"));  // no such object: nothing to do
  EXPECT_EQ(Count("Publish"), 0u);

  // The published state is checked before it is changed. s1 starts unpublished, so UnPublish is
  // refused; after one Publish the flag is set and a second Publish is refused.
  auto un = UnPublish(ctx, doc, "s1");
  ASSERT_FALSE(un);
  EXPECT_EQ(un.error().message(), "cannot unpublish an unpublished object: s1");
  EXPECT_NE(log_lines.Text().find("s1 is not published.\n"), std::string::npos);

  ASSERT_TRUE(Publish(ctx, doc, "s1"));
  EXPECT_TRUE(App().entities["object"]["s1"].published);
  EXPECT_NE(log_lines.Text().find("Publishing object s1\n"), std::string::npos);
  auto again = Publish(ctx, doc, "s1");
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().message(), "cannot publish a published object: s1");
  EXPECT_NE(log_lines.Text().find("s1 is already published.\n"), std::string::npos);

  // s1 is published by now, so the state check passes and the engine's own refusal is what comes
  // back, after the prefix with the id.
  engine.FailCall("UnPublish", "s1", EngineReply::Error(403, "s1", "Access denied"));
  auto refused = UnPublish(ctx, doc, "s1");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message().rfind("unable to unpublish object with s1: s1: Access denied (403", 0),
            0u)
      << refused.error().message();

  // A published flag that is a string cannot be read as a boolean, and the call fails with that
  // instead of assuming a state.
  engine.FailCall("GetLayout", "s1", EngineReply::Result(R"({"kLayout":{"kMeta":{"published":"yes"}}})"));
  auto odd = Publish(ctx, doc, "s1");
  ASSERT_FALSE(odd);
  EXPECT_EQ(odd.error().message().rfind("unable to unmarshal layout when publishing object with id s1: ", 0),
            0u)
      << odd.error().message();
}

// ---- the printers ----

TEST_F(EntitiesTest, PropertiesAsSentOrCutDownToTheDeclaredRecord) {
  const std::string props =
      R"({"kInfo":{"kId":"m1","kType":"measure"},"kMeasure":{"kDef":"a<b","kLabel":"L"},"extension":{"x":1.50}})";
  Put("measure", "m1", "measure", props);
  // With the first flag false the properties are printed as the engine sent them, only indented:
  // the extension stays, 1.50 keeps its zero and the less-than sign is not escaped.
  ASSERT_TRUE(printer::PrintGenericEntityProperties(ctx, doc, "m1", "measure", false, false, mode));
  EXPECT_EQ(out.str(),
            "{\n  \"kInfo\": {\n    \"kId\": \"m1\",\n    \"kType\": \"measure\"\n  },\n  \"kMeasure\": {\n  "
            "  \"kDef\": "
            "\"a<b\",\n    \"kLabel\": \"L\"\n  },\n  \"extension\": {\n    \"x\": 1.50\n  }\n}\n");
  out.str("");
  ASSERT_TRUE(printer::PrintGenericEntityProperties(ctx, doc, "m1", "measure", true, false, mode));
  EXPECT_EQ(out.str(),
            "{\n  \"kInfo\": {\n    \"kId\": \"m1\",\n    \"kType\": \"measure\"\n  },\n  \"kMeasure\": {\n  "
            "  \"kLabel\": "
            "\"L\",\n    \"kDef\": \"a\\u003cb\"\n  }\n}\n");
}

TEST_F(EntitiesTest, PrinterFailures) {
  engine.FailCall("GetDimension", "d1", EngineReply::Error(2, "d1", "nope"));
  auto refused = printer::PrintGenericEntityProperties(ctx, doc, "d1", "dimension", false, false, mode);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message().rfind("could not retrieve dimension by ID 'd1': d1: nope (2", 0), 0u)
      << refused.error().message();
  // A measure's id given to the dimension printer: the engine finds no dimension.
  Put("measure", "m1", "measure", Measure("m1", "t"));
  auto wrong = printer::PrintGenericEntityLayout(ctx, doc, "m1", "dimension", mode);
  ASSERT_FALSE(wrong);
  EXPECT_EQ(wrong.error().message(), "no dimension by ID 'm1'");
  // The measure is found, but the answer holds no properties; in the cut-down form this is
  // reported like a missing entity instead of printing an empty record.
  engine.Handle("GetProperties", [](const EngineRequest&) { return EngineReply::Result("{}"); });
  auto empty = printer::PrintGenericEntityProperties(ctx, doc, "m1", "measure", true, false, mode);
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().message(), "no measure by ID 'm1'");
  auto unknown = printer::PrintGenericEntityProperties(ctx, doc, "m1", "sheet", false, false, mode);
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().message(), "no sheet by ID 'm1'");
  EXPECT_EQ(out.str(), "");
}

TEST_F(EntitiesTest, LayoutOfAVariableByName) {
  Put("variable", "vX", "variable",
      R"({"kInfo":{"kId":"v1","kType":"variable"},"kName":"vX","kDefinition":"1"})");
  ASSERT_TRUE(printer::PrintGenericEntityLayout(ctx, doc, "vX", "variable", mode));
  Json layout = Json::parse(out.str());
  EXPECT_EQ(layout["kDefinition"], "1");
  // The fake engine's layout carries the key the variable was stored under, here its name, and not
  // the v1 from the properties.
  EXPECT_EQ(layout["kInfo"]["kId"], "vX");
}

}  // namespace
}  // namespace kivo::engineutils
