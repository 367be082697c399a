// Texts that an engine or a server chose, through the binary: in an error or a log line their
// control characters (ESC, BEL, CR, NUL, DEL, C1) come out as escapes, so a peer cannot clear
// the screen, set the window title or write over the line that says what failed; data written to
// standard output stays as the peer sent it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/e2e/e2e.h"
#include "tests/fakes/fake_engine.h"
#include "tests/fakes/http_server.h"

namespace kivo::e2e {
namespace {

using fakes::EngineReply;
using fakes::EngineRequest;
using fakes::FakeEngine;

// What a hostile peer puts in its texts: clear the screen, set the title, go back over the
// line, a NUL, DEL and the one-byte CSI (U+009B), around a line break and a tab.
const std::string kHostile = std::string("x\x1b[2J\x1b]0;owned\x07\rover\0", 21) +
                             "\x7f\xc2\x9b"
                             "1m\n\tend";
// The same as a message shows it (its line break and tab lay the message out) and as a name
// does.
const std::string kAsMessage = R"(x\x1b[2J\x1b]0;owned\a\rover\x00\x7f\u009b1m)"
                               "\n\tend";
const std::string kAsName = R"(x\x1b[2J\x1b]0;owned\a\rover\x00\x7f\u009b1m\n\tend)";

class PeerTextsE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    FakeEngine::App app;
    app.id = "app-1";
    engine_.AddApp(app);
  }
  std::vector<std::string> Engine(std::vector<std::string> args) const {
    return With(With(std::move(args), ServerFlags(engine_.Url("/app/engineData"), "engine")),
                {"--app", "app-1"});
  }

  Home home_;
  FakeEngine engine_;
};

TEST_F(PeerTextsE2E, AnEngineErrorShowsItsParameterAndMessageEscapedWithAndWithoutJson) {
  engine_.Handle("GetScript", [](const EngineRequest&) { return EngineReply::Error(2, kHostile, kHostile); });
  const std::string text =
      "could not retrieve load script: " + kAsName + ": " + kAsMessage + " (2 GENERIC NOT FOUND)\n";
  Result r = RunKivo(home_, Engine({"app", "script", "get"}));
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "Error: " + text);
  Result json = RunKivo(home_, Engine({"app", "script", "get", "--json"}));
  EXPECT_EQ(json.status, 1);
  EXPECT_EQ(json.err, text);
}

TEST_F(PeerTextsE2E, TheReasonOfAnEnginesCloseFrameIsEscaped) {
  engine_.Handle("GetScript", [](const EngineRequest&) { return EngineReply::None(); });
  KivoProcess kivo(home_, Engine({"app", "script", "get"}));
  ASSERT_TRUE(engine_.WaitForRequests(
      [](const std::vector<EngineRequest>& rs) {
        for (const auto& r : rs) {
          if (r.method == "GetScript") return true;
        }
        return false;
      },
      std::chrono::seconds(60)));
  engine_.CloseConnections(1008, "bye\x1b[2J\x07\r");
  Result r = kivo.Finish(60);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err,
            "Error: could not retrieve load script: the engine closed the connection: websocket: close 1008 "
            "(policy violation): bye\\x1b[2J\\a\\r\n");
}

TEST_F(PeerTextsE2E, AGreetingWithAnUnknownSessionStateIsEscaped) {
  engine_.SetGreeting(
      {R"({"jsonrpc":"2.0","method":"OnConnected","params":{"kSessionState":"BAD\u001b[2J\r"}})"});
  Result r = RunKivo(home_, Engine({"app", "script", "get"}));
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "Error: could not connect to engine: BAD\\x1b[2J\\r\n");
}

// The script is data and reaches standard output as the engine sent it; the traffic log shows the
// same answer with its control characters escaped, as JSON.
TEST_F(PeerTextsE2E, AScriptStaysAsItIsWhileTheTrafficLogShowsItEscaped) {
  FakeEngine::App app;
  app.id = "app-1";
  app.script = "LOAD \x1b[1m\x7f\xc2\x9b;";
  engine_.AddApp(app);
  Result r = RunKivo(home_, Engine({"app", "script", "get", "--traffic"}));
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "LOAD \x1b[1m\x7f\xc2\x9b;\n");
  EXPECT_NE(r.err.find(R"(<-- {"jsonrpc":"2.0","id":)"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find(R"("kScript":"LOAD \u001b[1m\u007f\u009b;")"), std::string::npos) << r.err;
  for (char c : r.err) {
    EXPECT_FALSE(static_cast<unsigned char>(c) < 0x20 && c != '\n' && c != '\t') << static_cast<int>(c);
  }
  EXPECT_EQ(r.err.find("\x7f"), std::string::npos);
  EXPECT_EQ(r.err.find("\xc2\x9b"), std::string::npos);
}

// The ids of the app's objects name them in the unbuild's failures, and the engine's error about
// one names it again.
TEST_F(PeerTextsE2E, TheIdsOfAnUnbuildsFailuresAreEscaped) {
  const std::string id = "o\x1b[2J\r";
  FakeEngine::App app;
  app.id = "app-1";
  app.entities["object"][id] =
      FakeEngine::Entity{"sheet", R"({"kInfo":{"kId":"o\u001b[2J\r","kType":"sheet"}})"};
  engine_.AddApp(app);
  engine_.FailCall("GetChildInfos", id, EngineReply::Error(5, id, "Busy"));
  Home work;
  const std::string folder = work.path() + "/app";
  Result r = RunKivo(home_, Engine({"app", "unbuild", "--dir", folder}));
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err,
            "\"unbuild\" command is experimental and it may change between releases\n"
            "Error: could not export object o\\x1b[2J\\r: could not read its children: o\\x1b[2J\\r: Busy (5 "
            "GENERIC ACCESS DENIED)\n"
            "Error: could not export 1 item(s) of the app to " +
                folder + "\n");
}

// The REST callers show a server's error text, HTML title or JSON error document escaped, a JSON
// document in JSON's own escapes.
TEST(PeerTextsRestE2E, AServersErrorTextsAreEscaped) {
  struct Case {
    std::string label;
    std::vector<std::string> args;
    std::string content_type;
    std::string body;
    std::string err;
  };
  const Case cases[] = {
      {"raw, text", {"raw", "get", "v1/items"}, "text/plain", kHostile, "Error: " + kAsMessage + "\n"},
      {"raw, JSON",
       {"raw", "get", "v1/items"},
       "application/json",
       "{\"title\":\"a\x7f\xc2\x9b\\u001b\"}",
       "Error: {\n  \"title\": \"a\\u007f\\u009b\\u001b\"\n}\n"},
      {"generated, HTML title",
       {"item", "ls"},
       "text/html",
       "<html><head><title>bad\x1b]0;t\x07\rtitle</title></head></html>",
       "Error: bad\\x1b]0;t\\a\\rtitle\n"},
      {"generated, JSON",
       {"item", "ls"},
       "application/json",
       "{\"title\":\"a\x7f\xc2\x9b\"}",
       "Error: 404 Not Found\n{\n  \"title\": \"a\\u007f\\u009b\"\n}\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    fakes::HttpServer server;
    fakes::FakeResponse answer = fakes::FakeResponse::Text(404, c.body);
    answer.headers = {{"Content-Type", c.content_type}};
    server.Fallback([&](const fakes::RecordedRequest&) { return answer; });
    Home home;
    Result r = RunKivo(home, With(c.args, CloudFlags(server.base_url())));
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, c.err);
  }
}

}  // namespace
}  // namespace kivo::e2e
