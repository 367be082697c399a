// The binary against engines that misbehave while a command waits: Ctrl-C, a close frame, an
// answer that is not JSON, and server addresses that are refused before anything is dialled.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <csignal>
#include <functional>

#include "tests/e2e/e2e.h"
#include "tests/fakes/fake_engine.h"

namespace kivo::e2e {
namespace {

using fakes::EngineReply;
using fakes::EngineRequest;
using fakes::FakeEngine;

class EngineFaultsE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    FakeEngine::App app;
    app.id = "app-1";
    engine_.AddApp(app);
    engine_.Handle("GetScript", [](const EngineRequest&) { return EngineReply::None(); });
  }
  std::vector<std::string> ScriptGet() const {
    return {"app", "script", "get", "--server", engine_.Url("/app/engineData"), "--server-type", "engine",
            "--app", "app-1"};
  }
  // Until the engine has had `n` GetScript requests in all.
  bool WaitForScriptRequest(size_t n = 1) {
    return engine_.WaitForRequests(
        [n](const std::vector<EngineRequest>& rs) {
          size_t seen = 0;
          for (const auto& r : rs) seen += r.method == "GetScript";
          return seen >= n;
        },
        std::chrono::seconds(60));
  }

  Home home_;
  FakeEngine engine_;
};

TEST_F(EngineFaultsE2E, CtrlCDuringACallEndsTheCommandAtOnceAndClosesTheSocketCleanly) {
  KivoProcess kivo(home_, ScriptGet());
  ASSERT_TRUE(WaitForScriptRequest());
  kivo.Signal(SIGINT);
  int raw = 0;
  Result r = kivo.Finish(60, &raw);
  EXPECT_TRUE(WIFSIGNALED(raw) && WTERMSIG(raw) == SIGINT) << r.status << " " << r.err;
  EXPECT_EQ(r.out, "");
  // The engine got a normal close frame, not a dropped connection. (It notes the frame after it
  // has answered it, so possibly after kivo has gone.)
  EXPECT_TRUE(engine_.WaitForCloseFrame(std::chrono::seconds(60)));
  EXPECT_EQ(engine_.close_frames(), std::vector<int>{1000});
}

TEST_F(EngineFaultsE2E, WhatTheEngineSendsInsteadOfAnAnswerIsTheError) {
  struct Case {
    std::function<void()> act;
    std::string error;
  } cases[] = {
      {[&] { engine_.CloseConnections(1013, "try later"); },
       "Error: could not retrieve load script: the engine closed the connection: websocket: close 1013 (try "
       "again later): try later\n"},
      {[&] { engine_.Push(R"({"jsonrpc":"2.0","id":)"); },
       "Error: could not retrieve load script: the engine sent a message that is not JSON (unexpected end of "
       "JSON input): \"{\\\"jsonrpc\\\":\\\"2.0\\\",\\\"id\\\":\"\n"},
  };
  size_t runs = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error);
    KivoProcess kivo(home_, ScriptGet());
    ASSERT_TRUE(WaitForScriptRequest(++runs));
    c.act();
    Result r = kivo.Finish(60);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, c.error);
  }
}

// An engine that closes, or sends a frame that must be refused, and then neither ends the TCP
// connection nor reads again: the command names that first cause, once the wait for the end of
// the connection is over, and not a ping that went unanswered.
TEST_F(EngineFaultsE2E, APeersCloseOrRefusedFrameIsTheErrorWhenItKeepsTheConnectionOpen) {
  const std::string head = "Error: could not retrieve load script: ";
  struct Case {
    std::string bytes;
    std::string error;
  } cases[] = {
      {std::string("\x88\x0c\x03\xf3restarting", 14),
       "the engine closed the connection: websocket: close 1011 (internal server error): restarting"},
      {std::string("\x88\x00", 2), "the engine closed the connection: websocket: close 1005 (no status)"},
      {std::string("\x81\x83\x01\x02\x03\x04\x7a\x27\x7e", 9), "websocket: The WebSocket frame was masked"},
      {std::string("\x81\x02\xc3\x28", 4), "websocket: The WebSocket frame payload was not valid utf8"},
      {std::string("\x81\x7f\x40\x00\x00\x00\x00\x00\x00\x00", 10),
       "the engine sent a message of more than 1 GiB, the most a session takes"},
      {std::string("\x88\x01\x03", 3), "websocket: The WebSocket close frame payload size was invalid"},
  };
  size_t runs = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error);
    engine_.BreakAtMethod("GetScript", c.bytes);
    KivoProcess kivo(home_, ScriptGet());
    ASSERT_TRUE(WaitForScriptRequest(++runs));
    Result r = kivo.Finish(60);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, head + c.error + "\n");
  }
}

// A 101 that turns on an extension, or picks a subprotocol, that the request never offered ends
// the connection before any call, naming the field; a subprotocol the request did offer is
// taken.
TEST_F(EngineFaultsE2E, AHandshakeThatChoosesWhatWasNotOfferedIsRefused) {
  engine_.Handle("GetScript", [](const EngineRequest&) { return EngineReply::Result(R"({"kScript":"x"})"); });
  struct Case {
    std::pair<std::string, std::string> field;
    std::vector<std::string> extra_args;
    std::string error;  // empty: the command succeeds
  } cases[] = {
      {{"Sec-WebSocket-Extensions", "permessage-deflate"},
       {},
       "Sec-WebSocket-Extensions: permessage-deflate"},
      {{"Sec-WebSocket-Protocol", "chat"}, {}, "Sec-WebSocket-Protocol: chat"},
      {{"Sec-WebSocket-Protocol", "chat"}, {"--headers", "Sec-WebSocket-Protocol=json, chat"}, ""},
      {{"Sec-WebSocket-Protocol", "chat"},
       {"--headers", "Sec-WebSocket-Protocol=json"},
       "Sec-WebSocket-Protocol: chat"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.field.first + " " + c.error);
    engine_.SetHandshakeHeaders({c.field});
    std::vector<std::string> args = ScriptGet();
    args.insert(args.end(), c.extra_args.begin(), c.extra_args.end());
    size_t before = engine_.requests().size();
    Result r = RunKivo(home_, args);
    if (c.error.empty()) {
      EXPECT_EQ(r.status, 0) << r.err;
      EXPECT_EQ(r.out, "x\n");
      continue;
    }
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "Error: could not connect to engine on " + engine_.Url("/app/engineData") +
                         "\n       websocket: bad handshake: the server chose what was not offered: " +
                         c.error + "\n");
    EXPECT_EQ(engine_.requests().size(), before) << "a call went out on the refused connection";
  }
}

// An engine that streams notifications while a call waits: what later subscribers receive of
// them keeps only the latest ones, so a flood far larger than the run's address space passes, and
// the answer that follows it is the command's result.
TEST_F(EngineFaultsE2E, AFloodOfNotificationsWhileACallWaitsPassesInBoundedMemory) {
  const std::string notification =
      R"({"jsonrpc":"2.0","method":"OnProgress","params":{"p":")" + std::string(256 * 1024, 'x') + "\"}}";
  engine_.Handle("GetScript", [notification](const EngineRequest&) {
    EngineReply r = EngineReply::Result(R"({"kScript":"LOAD 1 AS x AUTOGENERATE 1;"})");
    r.notifications = 1200;  // 300 MiB
    r.notification = notification;
    return r;
  });
  Result r = RunKivoLimited(home_, ScriptGet(), {.address_space = size_t{384} << 20});
  EXPECT_EQ(r.status, 0) << r.err.substr(0, 1000);
  EXPECT_EQ(r.out, "LOAD 1 AS x AUTOGENERATE 1;\n");
  EXPECT_EQ(r.err, "");
}

// Each of these would have been dialled as a host name under ws://; none may be.
TEST_F(EngineFaultsE2E, AServerWithAnotherSchemeIsRefusedBeforeDialling) {
  for (std::string server : {"ftp://x", "file:///tmp/engine", "smb://share/app/a"}) {
    Result r = RunKivo(home_, {"app", "script", "get", "--server", server, "--app", "a"});
    EXPECT_EQ(r.status, 1) << server;
    std::string scheme = server.substr(0, server.find(':'));
    EXPECT_EQ(r.err, "Error: unsupported URL scheme \"" + scheme + "\" in \"" + server + "\"\n");
  }
}

}  // namespace
}  // namespace kivo::e2e
