/*
 * Runs the state commands from their command lines against a fake engine and checks three things:
 * what is printed, which requests were sent and whether the app was saved. The second half drives
 * the step that reads an app-properties file, echoes it and sends it to the engine. Both fixtures
 * publish the app in SetUp, and a test that alters app_ afterwards publishes it again before
 * running anything. Request counts add up over a whole test, so later checks include what earlier
 * commands sent.
 */
#include "internal/commands/engine/engineutils/states.h"

#include <gtest/gtest.h>

#include "internal/commands/engine/engineutils/app_properties.h"
#include "internal/rpc/rpc.h"
#include "tests/internal/commands/engine/appdata_fixture.h"

namespace kivo::testing {
namespace {

class StatesTest : public AppDataTest {
 protected:
  void SetUp() override {
    AppDataTest::SetUp();
    app_.states = {"Left", "my state"};
    Publish();
  }
};

TEST_F(StatesTest, LsPrintsEachModeAndTellsAMissingListFromAnEmptyOne) {
  struct Case {
    std::string name;
    std::vector<std::string> states;  // what the layout holds
    // False leaves kStateNames out of the layout altogether. The table looks the same as for an
    // empty list, but JSON prints null instead of [].
    bool list_in_layout;
    std::string flag;
    std::string out;
  };
  for (const Case& c : std::vector<Case>{
           {"table", {"Left", "my state"}, true, "", "NAME\nLeft\nmy state\n"},
           {"quiet quotes a name with a blank", {"Left", "my state"}, true, "-q", "Left\n\"my state\"\n"},
           {"json", {"Left", "my state"}, true, "--json", "[\n  \"Left\",\n  \"my state\"\n]\n"},
           {"empty table", {}, true, "", "NAME\n"},
           {"empty quiet", {}, true, "-q", ""},
           {"empty json", {}, true, "--json", "[]\n"},
           {"no list, table", {}, false, "", "NAME\n"},
           {"no list, json", {}, false, "--json", "null\n"},
       }) {
    SCOPED_TRACE(c.name);
    // Copied out of the case because the handler is held by engine_, which outlives the loop's
    // cases.
    bool list = c.list_in_layout;
    std::vector<std::string> states = c.states;
    engine_.Handle("GetAppLayout", [list, states](const fakes::EngineRequest&) {
      fakes::Json layout = {{"kTitle", "Sales"}};
      if (list) layout["kStateNames"] = states;
      return fakes::EngineReply::Result(fakes::Json{{"kLayout", layout}}.dump());
    });
    std::vector<std::string> args = {"app", "state", "ls"};
    if (!c.flag.empty()) args.push_back(c.flag);
    auto r = Run(args);
    ASSERT_TRUE(r.ok) << r.err;
    EXPECT_EQ(r.out, c.out);
  }
  // Checked after the loop, so it covers the eight listings together.
  EXPECT_FALSE(Saved());
}

TEST_F(StatesTest, AddSavesUnlessNoSave) {
  auto added = Run({"app", "state", "add", "Right"});
  ASSERT_TRUE(added.ok) << added.err;
  // Raw parameters are JSON text, so the quotes are part of what is compared.
  EXPECT_EQ(Sent("AddAlternateState").at(0).raw_params.at(0), R"("Right")");
  EXPECT_EQ(Sent("DoSave").size(), 1u);

  // The same command under its other name, "alternatestate". The add count rises to 2 while the
  // save count stays at 1.
  auto unsaved = Run({"app", "alternatestate", "add", "Other", "--no-save"});
  ASSERT_TRUE(unsaved.ok) << unsaved.err;
  EXPECT_EQ(Sent("AddAlternateState").size(), 2u);
  EXPECT_EQ(Sent("DoSave").size(), 1u);
  // "Other" is in the engine's app even though it was not saved: --no-save skips the save, not the
  // change.
  EXPECT_EQ(engine_.GetApp("app-1")->states,
            (std::vector<std::string>{"Left", "my state", "Right", "Other"}));
}

TEST_F(StatesTest, RmMatchesTheNameExactly) {
  // "left" differs from "Left" only in case. The name is refused before a remove request is sent,
  // so there is nothing to save either.
  auto wrong_case = Run({"app", "state", "rm", "left"});
  ASSERT_FALSE(wrong_case.ok);
  EXPECT_NE(wrong_case.err.find("Error: no alternate state with the name 'left' found in the app\n"),
            std::string::npos)
      << wrong_case.err;
  EXPECT_TRUE(Sent("RemoveAlternateState").empty());
  EXPECT_FALSE(Saved());

  auto removed = Run({"app", "state", "rm", "my state"});
  ASSERT_TRUE(removed.ok) << removed.err;
  EXPECT_EQ(Sent("RemoveAlternateState").size(), 1u);
  EXPECT_EQ(Sent("DoSave").size(), 1u);
  EXPECT_EQ(engine_.GetApp("app-1")->states, std::vector<std::string>{"Left"});
}

TEST_F(StatesTest, EngineRefusalsAreWrappedAndNotSaved) {
  // These keys hold the method alone, without a state name. They are set after SetUp has published
  // the app, hence the second Publish.
  app_.failures["AddAlternateState"] = {3, "Left", "Already exists"};
  app_.failures["RemoveAlternateState"] = {5, "Left", "Access denied"};
  Publish();
  auto add = Run({"app", "state", "add", "Left"});
  ASSERT_FALSE(add.ok);
  // The message is built in layers: the command's own text with the state name, then the engine's
  // parameter, message and code.
  EXPECT_NE(add.err.find("Error: could not add state Left: Left: Already exists (3 "), std::string::npos)
      << add.err;
  auto rm = Run({"app", "state", "rm", "Left"});
  ASSERT_FALSE(rm.ok);
  EXPECT_NE(rm.err.find("Error: could not remove state Left: Left: Access denied (5 "), std::string::npos)
      << rm.err;
  EXPECT_FALSE(Saved());
}

TEST_F(StatesTest, EmptyNameIsRefusedBeforeConnecting) {
  for (const char* sub : {"add", "rm"}) {
    SCOPED_TRACE(sub);
    auto r = Run({"app", "state", sub, ""});
    ASSERT_FALSE(r.ok);
    EXPECT_NE(r.err.find("Error: no state name specified\n"), std::string::npos) << r.err;
  }
  // No handshake means that the name was checked before a connection was opened. The same check in
  // the next test shows that argument counts are checked that early too.
  EXPECT_TRUE(engine_.handshakes().empty());
}

TEST_F(StatesTest, ArgumentCounts) {
  auto ls = Run({"app", "state", "ls", "x"});
  EXPECT_FALSE(ls.ok);
  EXPECT_NE(ls.err.find("accepts 0 arg(s), received 1"), std::string::npos) << ls.err;
  auto add = Run({"app", "state", "add"});
  EXPECT_FALSE(add.ok);
  EXPECT_NE(add.err.find("accepts 1 arg(s), received 0"), std::string::npos) << add.err;
  EXPECT_TRUE(engine_.handshakes().empty());
}

TEST_F(StatesTest, CompletionOffersAllStatesOnceAndNothingWhenUnreachable) {
  auto first = Run({"__complete", "app", "state", "rm", "L"});
  ASSERT_TRUE(first.ok) << first.err;
  // "my state" is offered although "L" was typed, so the command does not filter by prefix. The
  // line ":4" ends the output in each case here, and alone it means that nothing is offered.
  EXPECT_EQ(first.out, "Left\nmy state\n:4\n");
  // One name is already given and rm takes a single one, so the second position offers nothing.
  auto second = Run({"__complete", "app", "state", "rm", "Left", ""});
  EXPECT_EQ(second.out, ":4\n");

  std::ostringstream out, err;
  // Called directly so that the command line can name its own server. A failed connection is not
  // an error for completion: it succeeds with an empty offer.
  ASSERT_TRUE(
      internal::ExecuteKivoCommand({"__complete", "app", "state", "rm", "--server", "ws://127.0.0.1:1",
                                    "--server-type", "engine", "--app", "app-1", ""},
                                   out, err));
  EXPECT_EQ(out.str(), ":4\n");
}

// SetAppProperties is a step of the app build; it is driven here on an open session.
class AppPropertiesTest : public AppDataTest {
 protected:
  void SetUp() override {
    AppDataTest::SetUp();
    Publish();
  }
  // Opens a session for one call and closes it again whatever the outcome. The result is held in
  // st so that the disconnect comes before the return; a session that cannot be opened gives its
  // own error.
  Status Set(const std::string& path) {
    auto socket = Open();
    if (!socket) return std::unexpected(socket.error());
    Status st = engineutils::SetAppProperties(context::Context(), socket->doc, path, echo_);
    socket->global.DisconnectFromServer();
    return st;
  }
  std::ostringstream echo_;
};

TEST_F(AppPropertiesTest, EchoesTheKnownPropertiesAndSendsTheFileUnchanged) {
  // The file has an unknown key, "custom", and lacks kUsage. The echo does the reverse: it drops
  // "custom" and prints kUsage as an empty string.
  std::string content = R"({
  "kTitle": "Sales <2024>",
  "custom": {"kept": [1, 2]},
  "description": "",
  "kHasSectionAccess": false,
  "published": true,
  "kThumbnail": {"kUrl": "/media/a.png"}
})";
  ASSERT_TRUE(Set(File("app-properties.json", content)));
  // The echo holds only the record's keys, in its order, with HTML characters escaped.
  EXPECT_EQ(echo_.str(), R"({
  "kTitle": "Sales \u003c2024\u003e",
  "kThumbnail": {
    "kUrl": "/media/a.png"
  },
  "description": "",
  "kUsage": "",
  "published": true,
  "hassectionaccess": false
}
)");
  auto sent = Sent("SetAppProperties");
  ASSERT_EQ(sent.size(), 1u);
  // The file's own keys reach the engine, the unknown one included.
  EXPECT_EQ(fakes::Json::parse(sent[0].raw_params.at(0)), fakes::Json::parse(content));
  // The raw text is checked as well: the unknown member arrives in compact form, without the
  // blanks the file has.
  EXPECT_NE(sent[0].raw_params[0].find(R"("custom":{"kept":[1,2]})"), std::string::npos)
      << sent[0].raw_params[0];
}

TEST_F(AppPropertiesTest, FailuresAndTheirMessages) {
  std::string missing = PathOf("none.json");
  auto unreadable = Set(missing);
  ASSERT_FALSE(unreadable);
  EXPECT_EQ(unreadable.error().message(), "could not find app-properties file: " + missing);

  auto wrong_type = Set(File("bad.json", R"({"kTitle": 5})"));
  ASSERT_FALSE(wrong_type);
  EXPECT_EQ(wrong_type.error().message(),
            "the app properties, member kTitle: expected a string, found a number");

  auto not_json = Set(File("text.json", "title: x"));
  ASSERT_FALSE(not_json);
  // Three failures have happened by now, and none of them sent or echoed anything: the file is
  // read and checked before either step.
  EXPECT_TRUE(Sent("SetAppProperties").empty());
  EXPECT_TRUE(echo_.str().empty());

  app_.failures["SetAppProperties"] = {5, "", "Access denied"};
  Publish();
  auto refused = Set(File("ok.json", R"({"kTitle": "x"})"));
  ASSERT_FALSE(refused);
  // The gap between the two colons is the failure's empty second field, where a state name stands
  // in the state tests.
  EXPECT_TRUE(refused.error().message().starts_with("failed to set app-properties: : Access denied (5 "))
      << refused.error().message();
}

}  // namespace
}  // namespace kivo::testing
