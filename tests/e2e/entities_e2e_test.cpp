// End-to-end runs of the entity commands against the fake engine.
#include <gtest/gtest.h>

#include "tests/e2e/e2e.h"
#include "tests/fakes/certs.h"
#include "tests/fakes/fake_engine.h"

namespace kivo::e2e {
namespace {

using fakes::FakeEngine;

// Shared ground of the entity tests: a fake engine holding one app, app-1 titled Sales, a folder
// for the JSON files a test feeds in, and a home of its own. gtest builds the fixture anew for
// each test, so request counts and entities start from nothing. Commands go out through Run, and
// what they did is read back from the engine's requests or from GetApp.
struct EntitiesE2ETest : ::testing::Test {
  FakeEngine engine;
  fakes::TempDir dir;
  Home home;

  void SetUp() override {
    FakeEngine::App app;
    app.id = "app-1";
    app.title = "Sales";
    engine.AddApp(app);
  }
  // The server and app flags are put after the given words, so a test spells out just the command
  // and its own flags. A command whose last word matters, such as a completion, cannot go through
  // here.
  Result Run(std::vector<std::string> args) {
    args = With(std::move(args), ServerFlags(engine.Url("/app/engineData"), "engine"));
    return RunKivo(home, With(std::move(args), {"--app", "app-1"}));
  }
  // Counts over the engine's whole life, not over the last run: an expectation late in a test
  // includes the calls of the runs before it.
  size_t Count(const std::string& method) const {
    size_t n = 0;
    for (const auto& r : engine.requests()) n += r.method == method;
    return n;
  }
};

TEST_F(EntitiesE2ETest, MeasuresSetFromFilesThenListedInEveryForm) {
  // The ids run against the file names: m-1.json holds m2 and m-2.json holds m1, so a listing in
  // file order would show m2 first and fail. One file is a bare object and the other an array, and
  // set has to take both forms.
  dir.Write("m-1.json",
            R"j({"kInfo":{"kId":"m2","kType":"measure"},"kMeasure":{"kDef":"Sum(Cost)","kLabel":"Cost"},)j"
            R"j("kMetaDef":{"title":"Cost"},"custom":{"keep":"only without --minimum"}})j");
  dir.Write("m-2.json", R"([{"kInfo":{"kId":"m1","kType":"measure"},"kMetaDef":{"title":"Revenue"}}])");
  // Valid, but outside the pattern m-*.json; if x turned up in the app, set would have read more
  // than the pattern names.
  dir.Write("other.json", R"({"kInfo":{"kId":"x","kType":"measure"}})");

  // The pattern is passed as one argument, so finding the two files is the command's own work.
  Result set = Run({"app", "measure", "set", dir.path() + "/m-*.json"});
  ASSERT_EQ(set.status, 0) << set.err;
  EXPECT_EQ(set.out, "");
  EXPECT_EQ(Count("CreateMeasure"), 2u);
  // One save for the whole run, after two creations from two files, not one for each file.
  EXPECT_EQ(Count("DoSave"), 1u);
  EXPECT_FALSE(engine.GetApp("app-1")->entities["measure"].contains("x"));

  Result table = Run({"app", "measure", "ls"});
  ASSERT_EQ(table.status, 0) << table.err;
  EXPECT_EQ(table.out, "ID     TITLE\nm1     Revenue\nm2     Cost\n");

  Result json = Run({"app", "measure", "ls", "--json"});
  ASSERT_EQ(json.status, 0) << json.err;
  EXPECT_EQ(json.out,
            "[\n  {\n    \"kId\": \"m1\",\n    \"title\": \"Revenue\"\n  },\n  {\n    \"kId\": \"m2\",\n    "
            "\"title\": "
            "\"Cost\"\n  }\n]\n");

  Result quiet = Run({"app", "measure", "ls", "--quiet"});
  ASSERT_EQ(quiet.status, 0) << quiet.err;
  EXPECT_EQ(quiet.out, "m1\nm2\n");

  // Properties print as JSON without --json; --minimum keeps what the measure record declares.
  Result full = Run({"app", "measure", "properties", "m2"});
  ASSERT_EQ(full.status, 0) << full.err;
  EXPECT_NE(full.out.find("\"custom\": {"), std::string::npos) << full.out;
  Result minimum = Run({"app", "measure", "properties", "m2", "--minimum"});
  ASSERT_EQ(minimum.status, 0) << minimum.err;
  // Compared whole, since what is missing matters: custom is gone and so is the title inside
  // kMetaDef, which stays as an empty object. kLabel comes before kDef although the file gave them
  // the other way round, so the order is not that of the input.
  EXPECT_EQ(
      minimum.out,
      "{\n  \"kInfo\": {\n    \"kId\": \"m2\",\n    \"kType\": \"measure\"\n  },\n  \"kMeasure\": {\n    "
      "\"kLabel\": \"Cost\",\n    \"kDef\": \"Sum(Cost)\"\n  },\n  \"kMetaDef\": {}\n}\n");
  // Reading never saves.
  EXPECT_EQ(Count("DoSave"), 1u);
}

TEST_F(EntitiesE2ETest, SetRefusals) {
  Result empty = Run({"app", "measure", "set", ""});
  EXPECT_EQ(empty.status, 1);
  EXPECT_EQ(empty.err, "Error: no measures specified\n");
  // An empty argument is refused before the engine is contacted, although Run passed a server that
  // would have answered.
  EXPECT_TRUE(engine.handshakes().empty());

  // Nothing matched: a warning, and the app is still saved, unless --no-save.
  Result none = Run({"app", "dimension", "set", dir.path() + "/nothing-*.json"});
  EXPECT_EQ(none.status, 0) << none.err;
  EXPECT_NE(none.err.find("No matches found for pattern " + dir.path() + "/nothing-*.json"),
            std::string::npos)
      << none.err;
  // This save belongs to the run that matched nothing; the refusal before it never connected.
  EXPECT_EQ(Count("DoSave"), 1u);

  // A measure's kType handed to the dimension command, so the file parses but fails validation.
  dir.Write("bad.json", R"({"kInfo":{"kId":"d1","kType":"measure"}})");
  Result bad = Run({"app", "dimension", "set", dir.path() + "/bad.json"});
  EXPECT_EQ(bad.status, 1);
  EXPECT_NE(bad.err.find("Error: validation error in file " + dir.path() +
                         "/bad.json: dimensions must have kType: dimension\n"),
            std::string::npos)
      << bad.err;
  EXPECT_NE(bad.err.find("Error: one or more dimensions failed to be created or updated\n"),
            std::string::npos)
      << bad.err;
  // Still the one save of the run before: a run with a failed file leaves the app unsaved.
  EXPECT_EQ(Count("DoSave"), 1u);
}

TEST_F(EntitiesE2ETest, RmStopsAtTheFirstIdTheAppLacksAndDoesNotSave) {
  // This is a copy of the app, so the new entities reach the engine only when AddApp stores the
  // copy again under the same id.
  auto app = *engine.GetApp("app-1");
  // The id b is left out on purpose, so that the removal below fails in the middle of its list.
  for (const char* id : {"a", "c"}) app.entities["measure"][id] = FakeEngine::Entity{"measure", "{}"};
  engine.AddApp(app);
  Result rm = Run({"app", "measure", "rm", "a", "b", "c"});
  EXPECT_EQ(rm.status, 1);
  EXPECT_EQ(rm.err, "Error: could not remove generic measure 'b'\n");
  // One call for a, which succeeds, and one for b, which the engine refuses. A third would mean
  // that c was tried after the failure.
  EXPECT_EQ(Count("DestroyMeasure"), 2u);
  EXPECT_EQ(Count("DoSave"), 0u);

  // That c can be removed now also shows that the failed run left it alone. With --no-save even a
  // successful removal must not save.
  Result ok = Run({"app", "measure", "rm", "c", "--no-save"});
  EXPECT_EQ(ok.status, 0) << ok.err;
  EXPECT_FALSE(engine.GetApp("app-1")->entities["measure"].contains("c"));
  EXPECT_EQ(Count("DoSave"), 0u);

  // Run adds nothing but flags, so the command sees no positional argument at all.
  Result few = Run({"app", "measure", "rm"});
  EXPECT_EQ(few.err, "Error: requires at least 1 arg(s), only received 0\n");
}

TEST_F(EntitiesE2ETest, RmOfIdsTheAppHasSavesIt) {
  auto app = *engine.GetApp("app-1");
  for (const char* id : {"a", "b"}) app.entities["variable"][id] = FakeEngine::Entity{"variable", "{}"};
  engine.AddApp(app);
  Result rm = Run({"app", "variable", "rm", "b", "a"});
  EXPECT_EQ(rm.status, 0) << rm.err;
  EXPECT_EQ(rm.out, "");
  EXPECT_TRUE(engine.GetApp("app-1")->entities["variable"].empty());
  // The engine's own record of saves: a single DoSave stands for both removals.
  EXPECT_EQ(engine.GetApp("app-1")->saves, std::vector<std::string>{"DoSave"});
}

TEST_F(EntitiesE2ETest, PublishOfLibraryEntitiesAndObjects) {
  auto app = *engine.GetApp("app-1");
  app.entities["bookmark"]["b1"] = FakeEngine::Entity{"bookmark", "{}"};
  // The map key object is the kind the commands address, while the entity's own type is sheet;
  // object ls below prints that type.
  app.entities["object"]["s1"] = FakeEngine::Entity{"sheet", R"({"kInfo":{"kId":"s1","kType":"sheet"}})"};
  engine.AddApp(app);

  Result missing = Run({"app", "bookmark", "publish", "nope"});
  // A bookmark the app lacks is no failure for publish, unlike rm, which ends with status 1 for an
  // unknown id.
  EXPECT_EQ(missing.status, 0) << missing.err;
  EXPECT_EQ(missing.out, "");
  Result mark = Run({"app", "bookmark", "publish", "b1"});
  EXPECT_EQ(mark.status, 0) << mark.err;
  EXPECT_NE(mark.err.find("Publishing bookmark b1\n"), std::string::npos) << mark.err;

  Result sheet = Run({"app", "object", "publish", "s1"});
  EXPECT_EQ(sheet.status, 0) << sheet.err;
  // The two runs are separate processes, so that s1 is already published can be learnt from the
  // engine alone.
  Result again = Run({"app", "object", "publish", "s1"});
  EXPECT_EQ(again.status, 1);
  EXPECT_NE(again.err.find("s1 is already published.\n"), std::string::npos) << again.err;
  EXPECT_NE(again.err.find("Error: cannot publish a published object: s1\n"), std::string::npos) << again.err;
  // One call for b1 and one for the first publish of s1. Neither the unknown bookmark nor the
  // repeated publish adds to them.
  EXPECT_EQ(Count("Publish"), 2u);
  EXPECT_EQ(Count("DoSave"), 0u);

  Result ls = Run({"app", "object", "ls"});
  EXPECT_EQ(ls.status, 0) << ls.err;
  // The sheet has no title, so its line ends in the padding of the Type column.
  EXPECT_EQ(ls.out, "ID     Type      Title\ns1     sheet     \n");
}

TEST_F(EntitiesE2ETest, VariablesListByNameAndCompletionOffersEveryId) {
  // Listed with id-2 first, so the sorted output below cannot be the order of the file.
  dir.Write("v.json", R"([{"kInfo":{"kId":"id-2","kType":"variable"},"kName":"vTax","kDefinition":"0.25"},)"
                      R"({"kInfo":{"kId":"id-1","kType":"variable"},"kName":"vRate","kDefinition":"1"}])");
  Result set = Run({"app", "variable", "set", dir.path() + "/v.json"});
  ASSERT_EQ(set.status, 0) << set.err;
  Result table = Run({"app", "variable", "ls"});
  EXPECT_EQ(table.out, "ID       TITLE\nid-1     vRate\nid-2     vTax\n");
  Result quiet = Run({"app", "variable", "ls", "-q"});
  EXPECT_EQ(quiet.out, "id-1\nid-2\n");
  // Looked up by kName: vTax is the name of the variable whose id is id-2.
  Result props = Run({"app", "variable", "properties", "vTax"});
  ASSERT_EQ(props.status, 0) << props.err;
  EXPECT_NE(props.out.find("\"kDefinition\": \"0.25\""), std::string::npos) << props.out;

  // Names for variables, whatever the partial word; nothing once one argument is given.
  auto complete = [&](std::vector<std::string> words) {
    // Built by hand instead of through Run, because the word being completed has to come last,
    // after the connection flags.
    std::vector<std::string> args = {
        "__complete",    "app",    "variable", "rm",   "--server", engine.Url("/app/engineData"),
        "--server-type", "engine", "--app",    "app-1"};
    args.insert(args.end(), words.begin(), words.end());
    return RunKivo(home, args);
  };
  // No variable starts with zz, yet both names come back: the partial word does not filter the
  // answer.
  Result names = complete({"zz"});
  EXPECT_EQ(names.out, "vRate\nvTax\n:4\n");
  // Here vTax is a finished argument and the empty string is the word being completed, so no
  // further names are offered.
  Result after = complete({"vTax", ""});
  EXPECT_EQ(after.out, ":4\n");
}

TEST_F(EntitiesE2ETest, ArgumentCountsAreCheckedBeforeAnyConnection) {
  struct Case {
    std::vector<std::string> args;
    std::string err;
  } cases[] = {
      {{"app", "measure", "ls", "x"}, "Error: accepts 0 arg(s), received 1\n"},
      {{"app", "object", "properties"}, "Error: accepts 1 arg(s), received 0\n"},
      {{"app", "variable", "layout", "a", "b"}, "Error: accepts 1 arg(s), received 2\n"},
      {{"app", "dimension", "rm"}, "Error: requires at least 1 arg(s), only received 0\n"},
      {{"app", "object", "publish", ""}, "Error: no objects specified\n"},
      {{"app", "variable", "set", ""}, "Error: no variables specified\n"},
  };
  for (const auto& c : cases) {
    Result r = Run(c.args);
    EXPECT_EQ(r.status, 1) << c.args[1];
    // After the pre-run's notices, if any (object publish is experimental).
    ASSERT_GE(r.err.size(), c.err.size()) << r.err;
    // Compares the last bytes of standard error. The size check above is needed first: with a
    // shorter text the unsigned subtraction would wrap to a huge offset and substr would throw.
    EXPECT_EQ(r.err.substr(r.err.size() - c.err.size()), c.err) << c.args[1] << " " << c.args[2];
  }
  EXPECT_TRUE(engine.handshakes().empty());
}

TEST_F(EntitiesE2ETest, HiddenBookmarkSetStillRuns) {
  dir.Write("b.json", R"({"kInfo":{"kId":"b1","kType":"bookmark"},"kMetaDef":{"title":"Q1"}})");
  Result set = Run({"app", "bookmark", "set", dir.path() + "/b.json"});
  ASSERT_EQ(set.status, 0) << set.err;
  // Bookmark steps are logged without --verbose.
  EXPECT_NE(set.err.find("Creating bookmark b1\n"), std::string::npos) << set.err;
  Result ls = Run({"app", "bookmark", "ls"});
  EXPECT_EQ(ls.out, "ID     TITLE\nb1     Q1\n");
  Result help = RunKivo(home, {"app", "bookmark", "--help"});
  // The spaces around set match a row of the command list, so the same letters inside a longer
  // word do not count.
  EXPECT_EQ(help.out.find("  set "), std::string::npos) << help.out;
}

}  // namespace
TEST_F(EntitiesE2ETest, ObjectDataPrintsTheHypercubeOfTheLayout) {
  FakeEngine::App app = *engine.GetApp("app-1");
  // A layout with one dimension, one measure and one row. The two fallback titles become the
  // header, Region and Sales, and the kText of the two cells becomes the line North, 10.
  app.entities["object"]["chart"] = {"barchart",
                                     R"({"kHyperCube":{"kDimensionInfo":[{"kFallbackTitle":"Region"}],)"
                                     R"("kMeasureInfo":[{"kFallbackTitle":"Sales"}],)"
                                     R"("kDataPages":[{"kMatrix":[[{"kText":"North"},{"kText":"10"}]]}]}})"};
  engine.AddApp(app);

  Result data = Run({"app", "object", "data", "chart"});
  ASSERT_EQ(data.status, 0) << data.err;
  EXPECT_EQ(data.out, "Region     Sales\nNorth      10\n");
  // The sum is zero only if both counts are, so printing data saves neither the app nor its
  // objects.
  EXPECT_EQ(Count("DoSave") + Count("SaveObjects"), 0u);

  Result missing = Run({"app", "object", "data", "nope"});
  EXPECT_EQ(missing.status, 1);
  EXPECT_NE(missing.err.find("could not retrieve object by ID 'nope'"), std::string::npos) << missing.err;
}

}  // namespace kivo::e2e
