/*
 * Tests the commands that set, remove, list, print and publish app entities, in two layers. The
 * first group opens an app in a fake engine, calls a run function directly with the open document,
 * then checks the entities left in the app, the requests sent, and the printed, logged or returned
 * text. The last test goes through the command line instead: recorders stand in for the run
 * functions, so it checks which options each command fills in and how the app was opened. Most
 * tests loop over the entity kinds and open a new app in each round, so one round's entities do
 * not count in the next.
 */
#include "internal/commands/engine/entity_commands.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "tests/internal/commands/engine/command_records_fixture.h"
#include "tests/internal/commands/engine/engine_fixture.h"

namespace kivo::testing {
namespace {

using engineutils::Kind;
using fakes::EngineReply;
using fakes::FakeEngine;
using fakes::Json;

// One entity of each kind as a file gives it: variables are known by name, the rest by id.
struct KindCase {
  Kind kind;
  // Serves as the key into the fake app's entity map and as the kind's name in the expected
  // messages, so it must match both.
  std::string word;
};
// The publish test counts on four rows besides the variable one; a new row here changes the totals
// it expects.
const KindCase kKinds[] = {{Kind::kBookmark, "bookmark"},
                           {Kind::kDimension, "dimension"},
                           {Kind::kMeasure, "measure"},
                           {Kind::kObject, "object"},
                           {Kind::kVariable, "variable"}};

// Builds the JSON for one entity. EntityText("object", "e1") gives kId "e1" with kType "sheet",
// while EntityText("variable", "e1") gives kId "id-e1" and kName "e1", so a test can tell whether
// a variable was reached by name or by id. The key is pasted in unescaped and must hold no quotes
// or backslashes.
std::string EntityText(const std::string& word, const std::string& key) {
  const std::string type = word == "object" ? "sheet" : word;
  if (word == "variable") {
    return R"({"kInfo":{"kId":"id-)" + key + R"(","kType":"variable"},"kName":")" + key + R"("})";
  }
  return R"({"kInfo":{"kId":")" + key + R"(","kType":")" + type + R"("}})";
}

// Seeds the fake engine and reads back what a run left there. The readers look up "app-1" in the
// engine, so an app must have been opened before they are called.
class EntityRunTest : public EngineSessionTest {
 protected:
  // Opens "app-1" holding the given entities of one kind.
  void OpenWith(const std::string& word, const std::vector<std::string>& keys, bool published = false) {
    FakeEngine::App app;
    for (const auto& k : keys) {
      // The map is keyed by the kind's word and not by the entity's type: a sheet is filed under
      // "object".
      app.entities[word][k] = {word == "object" ? "sheet" : word, EntityText(word, k), "", published};
    }
    Open(app);
  }
  // Returns a copy, so a test has to call it again after each run to see the new state.
  std::map<std::string, FakeEngine::Entity> Entities(const std::string& word) const {
    return engine_.GetApp("app-1")->entities[word];
  }
  // The map iterates in key order, so the result is sorted and comparisons do not depend on the
  // order in which entities were written.
  std::vector<std::string> Keys(const std::string& word) const {
    std::vector<std::string> out;
    for (const auto& [k, e] : Entities(word)) out.push_back(k);
    return out;
  }
};

TEST_F(EntityRunTest, SetWritesEveryFileThePatternMatchesIntoItsOwnKind) {
  for (const auto& c : kKinds) {
    SCOPED_TRACE(c.word);
    OpenWith(c.word, {});
    // A folder per kind keeps the pattern from matching files written in earlier rounds.
    const std::string folder = work_.path() + "/" + c.word;
    std::filesystem::create_directories(folder);
    work_.Write(c.word + "/a.json", EntityText(c.word, "one"));
    // This file wraps its entity in an array where a.json holds a bare object; both forms have to
    // be accepted.
    work_.Write(c.word + "/b.json", "[" + EntityText(c.word, "two") + "]");
    // The content is valid for this kind, so only the file name can keep "left-out" from being
    // written.
    work_.Write(c.word + "/c.txt", EntityText(c.word, "left-out"));
    auto st = engine::RunEntitySet({.kind = c.kind, .pattern = folder + "/*.json", .doc = &doc()});
    ASSERT_TRUE(st) << st.error().message();
    EXPECT_EQ(Keys(c.word), (std::vector<std::string>{"one", "two"}));
    // An entity written under the wrong kind would show up in one of these other maps.
    for (const auto& other : kKinds) {
      if (other.word != c.word) {
        EXPECT_TRUE(Entities(other.word).empty()) << other.word;
      }
    }
  }
}

TEST_F(EntityRunTest, APatternThatMatchesNothingWarnsAndWritesNothing) {
  OpenWith("measure", {});
  // Counted after the app is open, so that requests made by opening it do not affect the
  // comparison.
  const size_t before = engine_.requests().size();
  const std::string pattern = work_.path() + "/none/*.json";
  ASSERT_TRUE(engine::RunEntitySet({.kind = Kind::kMeasure, .pattern = pattern, .doc = &doc()}));
  EXPECT_EQ(engine_.requests().size(), before);
  EXPECT_NE(log_.str().find("No matches found for pattern " + pattern), std::string::npos) << log_.str();
}

TEST_F(EntityRunTest, RmRemovesInTheOrderGivenAndStopsAtTheFirstFailure) {
  for (const auto& c : kKinds) {
    SCOPED_TRACE(c.word);
    OpenWith(c.word, {"e1", "e3"});
    // The failing id sits in the middle: e1 is gone by then, and e3 must survive because the run
    // stops at "missing".
    auto st = engine::RunEntityRm({.kind = c.kind, .ids = {"e1", "missing", "e3"}, .doc = &doc()});
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().message(), "could not remove generic " + c.word + " 'missing'");
    EXPECT_EQ(Keys(c.word), std::vector<std::string>{"e3"});

    // The same session is used again, showing that a failed removal does not block a later one.
    ASSERT_TRUE(engine::RunEntityRm({.kind = c.kind, .ids = {"e3"}, .doc = &doc()}));
    EXPECT_TRUE(Entities(c.word).empty());
  }
}

TEST_F(EntityRunTest, LsPrintsEachKindsEntitiesThroughThePrintMode) {
  struct Case {
    Kind kind;
    std::string word;
    bool bash;
    std::string want;
  } cases[] = {
      {Kind::kBookmark, "bookmark", false, "b\nc\n"},
      {Kind::kDimension, "dimension", false, "b\nc\n"},
      {Kind::kMeasure, "measure", false, "b\nc\n"},
      {Kind::kObject, "object", false, "b\nc\n"},
      // Variables give their ids with --quiet and their names in bash mode.
      {Kind::kVariable, "variable", false, "id-b\nid-c\n"},
      {Kind::kVariable, "variable", true, "b\nc\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.word + (c.bash ? " bash" : " quiet"));
    OpenWith(c.word, {"b", "c"});
    // Both flags are set in every round, since mode_ is shared and would otherwise keep the
    // previous case's choice.
    mode_.quiet = !c.bash;
    mode_.bash = c.bash;
    mode_.out.str("");
    ASSERT_TRUE(engine::RunEntityLs({.kind = c.kind, .doc = &doc(), .print_mode = &mode_}));
    EXPECT_EQ(mode_.out.str(), c.want);
  }
}

TEST_F(EntityRunTest, PropertiesAndLayoutAskForTheEntityOfTheirOwnKind) {
  for (const auto& c : kKinds) {
    SCOPED_TRACE(c.word);
    OpenWith(c.word, {"e1"});
    mode_.out.str("");
    // For a variable, "e1" is its name, as its kId is "id-e1"; for the other kinds it is the id
    // itself.
    auto st = engine::RunEntityProperties({.kind = c.kind, .id = "e1", .doc = &doc(), .print_mode = &mode_});
    ASSERT_TRUE(st) << st.error().message();
    // Both sides are parsed before comparing, so spacing and key order in the printed text do not
    // matter.
    EXPECT_EQ(Json::parse(mode_.out.str()), Json::parse(EntityText(c.word, "e1")));

    mode_.out.str("");
    st = engine::RunEntityLayout({.kind = c.kind, .id = "e1", .doc = &doc(), .print_mode = &mode_});
    ASSERT_TRUE(st) << st.error().message();
    EXPECT_TRUE(Json::parse(mode_.out.str()).contains("kInfo")) << mode_.out.str();
  }
  // A measure asked for as a dimension is not found.
  OpenWith("measure", {"m1"});
  mode_.out.str("");
  auto wrong =
      engine::RunEntityLayout({.kind = Kind::kDimension, .id = "m1", .doc = &doc(), .print_mode = &mode_});
  ASSERT_FALSE(wrong);
  EXPECT_EQ(wrong.error().message(), "no dimension by ID 'm1'");
  // A failed lookup must leave the output empty, not partly written.
  EXPECT_EQ(mode_.out.str(), "");
}

TEST_F(EntityRunTest, FullPropertiesOfAnObjectHoldItsChildren) {
  FakeEngine::App app;
  app.entities["object"]["sheet1"] = {"sheet", EntityText("object", "sheet1")};
  // The last value names sheet1 as the parent, which makes the chart a child of the sheet opened
  // below.
  app.entities["object"]["chart1"] = {"barchart", R"({"kInfo":{"kId":"chart1","kType":"barchart"}})",
                                      "sheet1"};
  Open(app);
  // The sheet has a child in both rounds, so only the full flag can decide whether kChildren is
  // printed.
  for (bool full : {false, true}) {
    SCOPED_TRACE(full);
    mode_.out.str("");
    ASSERT_TRUE(engine::RunEntityProperties(
        {.kind = Kind::kObject, .id = "sheet1", .full = full, .doc = &doc(), .print_mode = &mode_}));
    Json printed = Json::parse(mode_.out.str());
    EXPECT_EQ(printed.contains("kChildren"), full) << printed.dump();
  }
}

TEST_F(EntityRunTest, PublishAndUnpublishChangeTheStateOfAnEntityTheAppHas) {
  // The flag is set before log::Init receives mode_, because the test looks for the progress lines
  // in the log.
  mode_.verbose = true;
  log::Init(mode_);
  for (const auto& c : kKinds) {
    if (c.kind == Kind::kVariable) continue;  // variables have no publish command
    SCOPED_TRACE(c.word);
    OpenWith(c.word, {"e1"});
    // Drops whatever was logged while opening the app and in earlier rounds, so the searches below
    // see only this round's lines.
    log_.str("");
    ASSERT_TRUE(engine::RunEntityPublish({.kind = c.kind, .id = "e1", .publish = true, .doc = &doc()}));
    EXPECT_TRUE(Entities(c.word)["e1"].published);
    EXPECT_NE(log_.str().find("Publishing " + c.word + " e1\n"), std::string::npos) << log_.str();
    // Relies on the publish above: the entity must be published for this call to have a state to
    // change.
    ASSERT_TRUE(engine::RunEntityPublish({.kind = c.kind, .id = "e1", .publish = false, .doc = &doc()}));
    EXPECT_FALSE(Entities(c.word)["e1"].published);
    EXPECT_NE(log_.str().find("Unpublishing " + c.word + " e1\n"), std::string::npos) << log_.str();

    // An id the app does not have: nothing is published and nothing said.
    log_.str("");
    ASSERT_TRUE(engine::RunEntityPublish({.kind = c.kind, .id = "nope", .publish = true, .doc = &doc()}));
    EXPECT_EQ(log_.str(), "");
  }
  // Four kinds publish one existing entity each, giving 4. Had the call for "nope" reached the
  // engine as well, the count would be 8.
  EXPECT_EQ(Requests("Publish").size(), 4u);
  EXPECT_EQ(Requests("UnPublish").size(), 4u);
}

TEST_F(EntityRunTest, APublishTheEngineRefusesNamesTheKindAndTheId) {
  struct Case {
    Kind kind;
    std::string word;
    bool publish;
    std::string want_prefix;
  } cases[] = {
      {Kind::kMeasure, "measure", true, "unable to publish measure with e1: e1: Access denied (403"},
      {Kind::kBookmark, "bookmark", false, "unable to unpublish bookmark with e1: e1: Access denied (403"},
      {Kind::kObject, "object", true, "unable to publish object with e1: e1: Access denied (403"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.word);
    // Unpublishing asks about an entity that is published.
    OpenWith(c.word, {"e1"}, !c.publish);
    // Makes the engine refuse just the call under test, for this id, after the app has been opened
    // normally.
    engine_.FailCall(c.publish ? "Publish" : "UnPublish", "e1",
                     EngineReply::Error(403, "e1", "Access denied"));
    auto st = engine::RunEntityPublish({.kind = c.kind, .id = "e1", .publish = c.publish, .doc = &doc()});
    ASSERT_FALSE(st);
    // rfind with position 0 matches only at the start, so this is a prefix test; whatever follows
    // "(403" is left unchecked.
    EXPECT_EQ(st.error().message().rfind(c.want_prefix, 0), 0u) << st.error().message();
    // A refused call must leave the entity in the state it was opened with.
    EXPECT_EQ(Entities(c.word)["e1"].published, !c.publish);
  }
}

}  // namespace
}  // namespace kivo::testing

namespace kivo::engine {
namespace {

// The five families share their subcommands: each reaches its run with its kind, its arguments
// and flags, and the open it needs (set and object publish create a missing app).
TEST_F(AppCommandRecordsTest, EntityFamiliesFillTheirRecords) {
  using engineutils::Kind;
  // Each vector gathers the options of one run function in call order, so back() is the latest
  // call. They are declared before the recorders that fill them.
  std::vector<EntitySetOptions> sets;
  std::vector<EntityRmOptions> rms;
  std::vector<EntityLsOptions> lss;
  std::vector<EntityPropertiesOptions> props;
  std::vector<EntityLayoutOptions> layouts;
  std::vector<EntityPublishOptions> publishes;
  std::vector<ObjectDataOptions> datas;
  EntityRuns runs{.set = Recorder(sets),
                  .rm = Recorder(rms),
                  .ls = Recorder(lss),
                  .properties = Recorder(props),
                  .layout = Recorder(layouts),
                  .publish = Recorder(publishes),
                  .data = Recorder(datas)};
  // Builds a new set of commands for every Run call. The vector holds unique_ptrs and is handed
  // over as a temporary, so flags parsed in one call cannot carry into the next.
  auto families = [&runs] {
    std::vector<std::unique_ptr<cli::Command>> v;
    v.push_back(CreateBookmarkCommand(runs));
    v.push_back(CreateDimensionCommand(runs));
    v.push_back(CreateMeasureCommand(runs));
    v.push_back(CreateObjectCommand(runs));
    v.push_back(CreateVariableCommand(runs));
    return v;
  };
  const std::pair<const char*, Kind> kinds[] = {{"bookmark", Kind::kBookmark},
                                                {"dimension", Kind::kDimension},
                                                {"measure", Kind::kMeasure},
                                                {"object", Kind::kObject},
                                                {"variable", Kind::kVariable}};
  for (const auto& [word, kind] : kinds) {
    SCOPED_TRACE(word);
    const std::string w = word;
    // Records pile up over the rounds, so this round's are found by offset: for "measure", the
    // third kind, two earlier kinds have left 4 records and its own are at 4 and 5.
    const size_t publishes_before = publishes.size();
    opened_.clear();
    ASSERT_TRUE(Run(families(), {w, "set", "./x/*.json", "--no-save"})) << err_.str();
    ASSERT_TRUE(Run(families(), {w, "rm", "a", "b", "--no-save"})) << err_.str();
    ASSERT_TRUE(Run(families(), {w, "ls"})) << err_.str();
    ASSERT_TRUE(Run(families(), {w, "properties", "p1", "--minimum"})) << err_.str();
    ASSERT_TRUE(Run(families(), {w, "layout", "l1"})) << err_.str();
    ASSERT_EQ(sets.back().kind, kind);
    EXPECT_EQ(sets.back().pattern, "./x/*.json");
    ASSERT_EQ(rms.back().kind, kind);
    EXPECT_EQ(rms.back().ids, (Words{"a", "b"}));
    EXPECT_EQ(lss.back().kind, kind);
    EXPECT_NE(lss.back().print_mode, nullptr);
    EXPECT_EQ(props.back().kind, kind);
    EXPECT_EQ(props.back().id, "p1");
    EXPECT_TRUE(props.back().minimum);
    EXPECT_FALSE(props.back().full);
    EXPECT_EQ(layouts.back().kind, kind);
    EXPECT_EQ(layouts.back().id, "l1");
    // One entry per command in the order run above: set, rm, ls, properties, layout. True marks an
    // open that may create the app, which here is only set.
    std::vector<bool> opens = {true, false, false, false, false};
    if (kind != Kind::kVariable) {
      ASSERT_TRUE(Run(families(), {w, "publish", "i1"})) << err_.str();
      ASSERT_TRUE(Run(families(), {w, "unpublish", "i2"})) << err_.str();
      ASSERT_EQ(publishes.size(), publishes_before + 2);
      EXPECT_EQ(publishes[publishes_before].kind, kind);
      EXPECT_EQ(publishes[publishes_before].id, "i1");
      EXPECT_TRUE(publishes[publishes_before].publish);
      EXPECT_EQ(publishes[publishes_before + 1].id, "i2");
      EXPECT_FALSE(publishes[publishes_before + 1].publish);
      // Appends two equal entries for publish and unpublish: true for objects, whose list becomes
      // true, four times false, true, true, and false for the other kinds.
      opens.insert(opens.end(), 2, kind == Kind::kObject);
    } else {
      // Variables have no such command, so the call fails and adds nothing to opened_; the
      // expected list stays at five entries.
      EXPECT_FALSE(Run(families(), {w, "publish", "i1"}));
    }
    EXPECT_EQ(opened_, opens);
  }
  // Only objects read "full"; only they have "data".
  ASSERT_TRUE(Run(families(), {"object", "properties", "o1", "--full"})) << err_.str();
  EXPECT_TRUE(props.back().full);
  EXPECT_FALSE(props.back().minimum);
  EXPECT_FALSE(Run(families(), {"measure", "properties", "m1", "--full"}));
  EXPECT_NE(err_.str().find("unknown flag: --full"), std::string::npos) << err_.str();
  ASSERT_TRUE(Run(families(), {"object", "data", "o2"})) << err_.str();
  ASSERT_EQ(datas.size(), 1u);
  EXPECT_EQ(datas[0].id, "o2");
  EXPECT_NE(datas[0].print_mode, nullptr);
  // What the command refuses before the app is opened never reaches a run.
  const size_t runs_before = sets.size() + rms.size() + publishes.size();
  opened_.clear();
  EXPECT_FALSE(Run(families(), {"object", "set", ""}));
  EXPECT_FALSE(Run(families(), {"object", "publish", ""}));
  EXPECT_FALSE(Run(families(), {"dimension", "rm"}));
  EXPECT_TRUE(opened_.empty());
  EXPECT_EQ(sets.size() + rms.size() + publishes.size(), runs_before);
}

}  // namespace
}  // namespace kivo::engine
