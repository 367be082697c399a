/*
 * Runs the engine client's handles against a fake engine and checks both directions: the
 * parameters as they were sent, and the results as they were decoded. The fixture dials the fake,
 * opens one app and keeps the global and the document handle, from which the tests reach fields,
 * measures, objects and connections. The fake records requests, and single methods can be given
 * another answer, which is how broken or extreme results are produced. Each test has its own
 * engine, so apps and connections made in one are not seen in another.
 */
#include "pavo/handles.h"

#include <gtest/gtest.h>

#include <cmath>

#include "tests/fakes/fake_engine.h"

namespace kivo::pavo {
namespace {

using fakes::EngineReply;
using fakes::EngineRequest;
using fakes::FakeEngine;

struct HandlesTest : ::testing::Test {
  // Declared first and so destroyed last: the handles below go away while the engine they talk to
  // still exists.
  FakeEngine engine;
  Context ctx;
  Global global;
  Doc doc;

  void SetUp() override {
    FakeEngine::App app;
    app.id = "11111111-2222-3333-4444-555555555555";
    app.title = "Sales";
    app.script = "LOAD 1 AS x AUTOGENERATE 1;";
    // This field is what the field description and table tests read back, and its name is the one
    // selected.
    app.fields["Region"] = {
        {"kName", "Region"}, {"kCardinal", 4}, {"kTotalCount", 10}, {"kTags", {"$ascii"}}};
    engine.AddApp(app);
    // The order matters: the document can only be opened through the global handle that dialling
    // returns. A failed ASSERT here also keeps the test body from running with empty handles.
    auto g = Dialer{}.Dial(ctx, engine.Url(), {});
    ASSERT_TRUE(g) << g.error().message();
    global = *g;
    auto d = global.OpenDoc(ctx, app.id, true);
    ASSERT_TRUE(d) << d.error().message();
    doc = *d;
  }
  // The session is ended while the engine still runs, as members are destroyed only after this.
  void TearDown() override { global.DisconnectFromServer(); }

  // The parameters of the last request of method, as sent.
  std::string LastParams(const std::string& method) {
    auto rs = engine.requests();
    // Searched from the end, since a method may have been sent several times: OpenDoc, for one, is
    // already sent by SetUp.
    for (auto it = rs.rbegin(); it != rs.rend(); ++it) {
      if (it->method == method) {
        std::string out = "[";
        // Joins the parameters as raw text without parsing them, so a comparison also sees the
        // order of members and the way numbers are written.
        for (size_t i = 0; i < it->raw_params.size(); ++i) out += (i ? "," : "") + it->raw_params[i];
        return out + "]";
      }
    }
    // No parameter list can look like this, so a request that never went out shows clearly in a
    // failed comparison.
    return "<not sent>";
  }
};

// Parameters go by position, so arguments the caller leaves out must still be sent with their
// defaults: DoSave(ctx) sends [""], and GetTablesAndKeys sends six values. OpenDoc is the call
// made in SetUp, where three blank strings stand between the id and the flag.
TEST_F(HandlesTest, ParametersGoOutInTheEnginesOrder) {
  ASSERT_TRUE(doc.DoReload(ctx, 0, true, false));
  ASSERT_TRUE(doc.GetTablesAndKeys(ctx));
  auto field = doc.GetField(ctx, "Region");
  ASSERT_TRUE(field && field->Exists());
  ASSERT_TRUE(field->Select(ctx, "North"));
  ASSERT_TRUE(global.InteractDone(ctx, 9));
  ASSERT_TRUE(doc.DoSave(ctx));
  ASSERT_TRUE(doc.SaveObjects(ctx));
  struct Case {
    std::string method, params;
  } cases[] = {
      {"OpenDoc", R"(["11111111-2222-3333-4444-555555555555","","","",true])"},
      {"DoReload", "[0,true,false]"},
      {"GetTablesAndKeys", "[{},{},0,false,false,false]"},
      {"GetField", R"(["Region",""])"},
      {"Select", R"(["North",false,0])"},
      {"InteractDone", "[9,{}]"},
      {"DoSave", R"([""])"},
      {"SaveObjects", "[]"},
  };
  for (const auto& c : cases) EXPECT_EQ(LastParams(c.method), c.params) << c.method;
}

TEST_F(HandlesTest, TypedResultsAndEngineErrors) {
  auto script = doc.GetScript(ctx);
  ASSERT_TRUE(script);
  EXPECT_EQ(*script, "LOAD 1 AS x AUTOGENERATE 1;");
  ASSERT_TRUE(doc.SetScript(ctx, "LOAD 2 AS y AUTOGENERATE 1;"));
  // Read again from the engine, to show that the script was replaced there and not just in the
  // handle.
  EXPECT_EQ(*doc.GetScript(ctx), "LOAD 2 AS y AUTOGENERATE 1;");

  ASSERT_TRUE(doc.AddAlternateState(ctx, "A"));
  auto layout = doc.GetAppLayout(ctx);
  ASSERT_TRUE(layout);
  EXPECT_EQ(layout->kTitle, "Sales");
  EXPECT_EQ(layout->kStateNames, std::vector<std::string>{"A"});

  auto desc = doc.GetFieldDescription(ctx, "Region");
  ASSERT_TRUE(desc);
  EXPECT_EQ(desc->kName, "Region");
  EXPECT_EQ(desc->kCardinal, 4);
  EXPECT_EQ(desc->kTags, std::vector<std::string>{"$ascii"});

  auto tk = doc.GetTablesAndKeys(ctx);
  ASSERT_TRUE(tk);
  ASSERT_EQ(tk->tables.size(), 1u);
  EXPECT_EQ(tk->tables[0].kFields.at(0).kName, "Region");

  // The engine's error keeps its code next to the text, and the text starts with the id that was
  // asked for.
  auto missing = global.OpenDoc(ctx, "nope", false);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "nope: App not found (1003 APP NOT FOUND)");
  EXPECT_EQ(missing.error().code(), 1003);

  auto created = global.CreateApp(ctx, "New app");
  ASSERT_TRUE(created);
  EXPECT_TRUE(created->success);
  EXPECT_EQ(LastParams("CreateApp"), R"(["New app","",""])");
  // The id returned by CreateApp must be usable at once. This also makes the new app the one
  // opened last, on which the check of the active document depends.
  EXPECT_TRUE(global.OpenDoc(ctx, created->app_id, false));
  auto list = global.GetDocList(ctx);
  ASSERT_TRUE(list);
  // The app from SetUp and the one just created; the failed attempt to open "nope" must not have
  // added a third.
  ASSERT_EQ(list->size(), 2u);
  EXPECT_EQ(list->at(1).kFileSize.value, 1024);

  auto active = global.GetActiveDoc(ctx);
  ASSERT_TRUE(active);
  EXPECT_EQ(active->GenericId(), created->app_id);
}

TEST_F(HandlesTest, RawPropertiesTravelByteForByteAndHandlesAreShared) {
  // Chosen so that any parsing and writing on the way would show: 1.50 and 1e2 could come out as
  // other number text, and < and & could be escaped.
  const std::string raw =
      R"({"kInfo":{"kId":"m1","kType":"measure"},"kMeasure":{"kDef":"Sum(<x>) & 1.50"},"z":1e2})";
  auto m = doc.CreateMeasureRaw(ctx, RawJson(raw));
  ASSERT_TRUE(m) << m.error().message();
  EXPECT_EQ(LastParams("CreateMeasure"), "[" + raw + "]");
  EXPECT_EQ(m->Type(), "GenericMeasure");
  EXPECT_EQ(m->GenericId(), "m1");
  // The raw read gives the engine's bytes back unchanged.
  auto back = m->GetPropertiesRaw(ctx);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->text, raw);
  // The typed read keeps the declared members only, and kMetaDef as {}.
  ASSERT_TRUE(m->SetProperties(ctx, RawJson(R"j({"kInfo":{"kId":"m1","kType":"measure"},)j"
                                            R"j("kMeasure":{"kDef":"Sum(x)","kOther":1},)j"
                                            R"j("kMetaDef":{"anything":[1,2]},"kExtra":true})j")));
  auto typed = m->GetProperties(ctx);
  ASSERT_TRUE(typed) << typed.error().message();
  auto written = MarshalRecord(*typed);
  ASSERT_TRUE(written);
  EXPECT_EQ(*written,
            R"j({"kInfo":{"kId":"m1","kType":"measure"},"kMeasure":{"kDef":"Sum(x)"},"kMetaDef":{}})j");

  auto again = doc.GetMeasure(ctx, "m1");
  ASSERT_TRUE(again);
  // Asking for the same measure again gives the same object, not a copy, so the two handles share
  // what it holds.
  EXPECT_EQ(again->object(), m->object());

  // No such object: handle 0, no error, and both answers share one object.
  auto none1 = doc.GetObject(ctx, "missing");
  auto none2 = doc.GetObject(ctx, "other-missing");
  ASSERT_TRUE(none1 && none2);
  EXPECT_EQ(none1->Handle(), 0);
  EXPECT_FALSE(none1->Exists());
  EXPECT_EQ(none1->object(), none2->object());

  auto destroyed = doc.DestroyMeasure(ctx, "m1");
  ASSERT_TRUE(destroyed);
  EXPECT_TRUE(*destroyed);
  // Destroying what is already gone is no error: the call succeeds and its result is false.
  EXPECT_FALSE(*doc.DestroyMeasure(ctx, "m1"));
}

// Shows which members are left out on sending. The empty id is dropped from kInfo, and so are the
// two leading zeros of each page, so that {0, 0, 2, 10} goes out as width 2 and height 10 only.
TEST_F(HandlesTest, SessionObjectsAndNumbersOfDataPages) {
  GenericObjectProperties props;
  props.kInfo = NxInfo{"", "my-cube"};
  HyperCubeDef cube;
  NxDimension dim;
  dim.kDef = NxInlineDimensionDef{};
  dim.kDef->kFieldDefs = {"Region"};
  cube.kDimensions = {dim};
  cube.kInitialDataFetch = {NxPage{0, 0, 2, 10}};
  // A zero that was set on purpose has to be sent, unlike the zeros of the page above.
  cube.kNoOfLeftDims = 0;
  cube.kMode = "S";
  props.kHyperCubeDef = cube;
  auto obj = doc.CreateSessionObject(ctx, props);
  ASSERT_TRUE(obj) << obj.error().message();
  EXPECT_EQ(
      LastParams("CreateSessionObject"),
      R"([{"kInfo":{"kType":"my-cube"},"kHyperCubeDef":{"kDimensions":[{"kDef":{"kFieldDefs":["Region"]}}],)"
      R"("kInitialDataFetch":[{"kWidth":2,"kHeight":10}],"kMode":"S","kNoOfLeftDims":0}}])");
  auto pages = obj->GetHyperCubeData(ctx, "/kHyperCubeDef", {NxPage{0, 0, 2, 1}});
  ASSERT_TRUE(pages) << pages.error().message();
  EXPECT_EQ(LastParams("GetHyperCubeData"), R"(["/kHyperCubeDef",[{"kWidth":2,"kHeight":1}]])");
  ASSERT_EQ(pages->size(), 1u);
  const auto& row = pages->at(0).kMatrix.at(0);
  EXPECT_EQ(row.at(0).kText, "a");
  // The cell holds text, so its number is NaN; this passes only if the quoted name in the answer
  // is decoded as a number.
  EXPECT_TRUE(std::isnan(row.at(0).kNum.value));
  EXPECT_EQ(row.at(1).kNum.value, 1);
  auto parent = obj->GetParent(ctx);
  ASSERT_TRUE(parent);
  // An object without a parent gives a handle that doesn't exist, and not an error.
  EXPECT_FALSE(parent->Exists());
}

TEST_F(HandlesTest, ConnectionsRoundTrip) {
  Connection c;
  c.kName = "db";
  c.kConnectionString = "CUSTOM CONNECT TO x";
  c.kType = "folder";
  c.kUserName = "u";
  c.kPassword = "secret";
  auto id = doc.CreateConnection(ctx, c);
  ASSERT_TRUE(id);
  EXPECT_EQ(LastParams("CreateConnection"),
            R"([{"kName":"db","kConnectionString":"CUSTOM CONNECT TO x","kType":"folder","kUserName":"u",)"
            R"("kPassword":"secret"}])");
  c.kName = "db2";
  ASSERT_TRUE(doc.ModifyConnection(ctx, *id, c));
  // Only the end is compared: the client adds a final true that the caller never passed.
  EXPECT_TRUE(LastParams("ModifyConnection").ends_with(",true]"));
  auto got = doc.GetConnection(ctx, *id);
  ASSERT_TRUE(got);
  EXPECT_EQ(got->kName, "db2");
  EXPECT_EQ(got->kId, *id);
  // The password was sent but does not come back, so code that copies a connection can't take it
  // from here.
  EXPECT_EQ(got->kPassword, "");
  ASSERT_EQ(doc.GetConnections(ctx)->size(), 1u);
  ASSERT_TRUE(doc.DeleteConnection(ctx, *id));
  auto gone = doc.GetConnection(ctx, *id);
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error().message(), *id + ": Connection not found (2001 CONNECTION NOT FOUND)");
}

// The app-folder round trip compares listings, so the fake must list connections as an engine
// does: in the order they were made, with ids that stay unique after a delete.
TEST_F(HandlesTest, ConnectionsAreListedInTheOrderTheyWereMade) {
  // The names are in neither rising nor falling order, so a list sorted by name would not pass as
  // the order of creation.
  std::vector<std::string> ids;
  for (const char* name : {"zeta", "alpha", "mid"}) {
    Connection c;
    c.kName = name;
    c.kType = "folder";
    auto id = doc.CreateConnection(ctx, c);
    ASSERT_TRUE(id) << id.error().message();
    ids.push_back(*id);
  }
  // Deleting the first one tests the ids: if they were made from the number of connections, the
  // next would be third again after three made and one deleted, and clash with "mid".
  ASSERT_TRUE(doc.DeleteConnection(ctx, ids[0]));
  Connection late;
  late.kName = "beta";
  late.kType = "folder";
  auto late_id = doc.CreateConnection(ctx, late);
  ASSERT_TRUE(late_id);
  // The replacement is built by a lambda called on the spot. Changing a connection must keep both
  // its id and its place, so "alpha2" is expected where "alpha" was.
  ASSERT_TRUE(doc.ModifyConnection(ctx, ids[1], [] {
    Connection c;
    c.kName = "alpha2";
    c.kType = "folder";
    return c;
  }()));
  auto list = doc.GetConnections(ctx);
  ASSERT_TRUE(list);
  std::vector<std::pair<std::string, std::string>> got;
  for (const auto& c : *list) got.emplace_back(c.kName, c.kId);
  EXPECT_EQ(got, (std::vector<std::pair<std::string, std::string>>{
                     {"alpha2", ids[1]}, {"mid", ids[2]}, {"beta", *late_id}}));
  EXPECT_NE(*late_id, ids[1]);
  EXPECT_NE(*late_id, ids[2]);
}

// A fault inside the fake fails the call it answers; it does not end the test binary.
TEST_F(HandlesTest, AFaultOfTheFakeEngineFailsOnlyItsCall) {
  engine.Handle("GetScript", [](const EngineRequest&) -> EngineReply {
    // Looking up a name in an array throws inside the handler, which is the fault wanted here.
    return EngineReply::Result(fakes::Json::array().at("kScript").dump());
  });
  auto s = doc.GetScript(ctx);
  ASSERT_FALSE(s);
  EXPECT_NE(s.error().message().find("fake engine fault"), std::string::npos) << s.error().message();
  // A second call on the same session succeeds, so the fault did not break the connection.
  EXPECT_TRUE(doc.GetAppLayout(ctx));
}

TEST_F(HandlesTest, AResultThatDoesNotFitTheRecordIsADecodingError) {
  // The member is there but has the wrong type. The error must be found as a decoding error, so
  // that callers can tell it from one the engine reported.
  engine.Handle("GetScript", [](const EngineRequest&) { return EngineReply::Result(R"({"kScript":42})"); });
  auto s = doc.GetScript(ctx);
  ASSERT_FALSE(s);
  EXPECT_TRUE(s.error().Find(kDecodeError));
  // Here the member is missing altogether, and the message names both the method and the member.
  engine.Handle("GetObject", [](const EngineRequest&) { return EngineReply::Result("{}"); });
  auto o = doc.GetObject(ctx, "x");
  ASSERT_FALSE(o);
  EXPECT_EQ(o.error().message(), "the engine's result of GetObject has no kReturn");
  // The session is still usable.
  EXPECT_TRUE(doc.SaveObjects(ctx));
}

// Cutting a handle down to 32 bits could silently point at another object: 4294967297 is 2^32 + 1
// and would become 1. The cases stand one step beyond each end of the range, far outside it, and
// on the upper limit, which is still accepted.
TEST_F(HandlesTest, AHandleBeyondTheKeptRangeIsRefusedNotCutDown) {
  struct Case {
    std::string handle;
    std::string error;  // empty: accepted
  } cases[] = {
      {"4294967297", "the engine gave handle 4294967297, outside the range of handles this program keeps "
                     "(-2147483648 to 2147483647)"},
      {"2147483648", "the engine gave handle 2147483648, outside the range of handles this program keeps "
                     "(-2147483648 to 2147483647)"},
      {"-2147483649", "the engine gave handle -2147483649, outside the range of handles this program keeps "
                      "(-2147483648 to 2147483647)"},
      // Beyond 64 bits the number is only read as a float.
      {"18446744073709551617", "the engine gave handle 1.8446744073709552e+19, outside the range of handles "
                               "this program keeps (-2147483648 to 2147483647)"},
      {"2147483647", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.handle);
    // Replaces the answer on each turn. The handler refers to the case and does not copy it, which
    // works because it is called only within the same turn.
    engine.Handle("GetObject", [&](const EngineRequest&) {
      return EngineReply::Result(R"({"kReturn":{"kType":"GenericObject","kHandle":)" + c.handle +
                                 R"(,"kGenericId":"o1"}})");
    });
    auto o = doc.GetObject(ctx, "o1");
    if (c.error.empty()) {
      ASSERT_TRUE(o) << o.error().message();
      // Compared as text with the number in the answer, so an accepted handle is shown to be
      // unchanged.
      EXPECT_EQ(std::to_string(o->Handle()), c.handle);
      continue;
    }
    ASSERT_FALSE(o);
    EXPECT_EQ(o.error().message(), "the engine's result of GetObject, member kReturn: " + c.error);
    EXPECT_TRUE(o.error().Find(kDecodeError));
  }
}

}  // namespace
}  // namespace kivo::pavo
