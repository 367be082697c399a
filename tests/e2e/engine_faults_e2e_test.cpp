// The binary against engines that misbehave while a command waits: Ctrl-C, a close frame, an
// answer that is not JSON, and server addresses that are refused before anything is dialled.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <csignal>
#include <functional>
#include <thread>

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
  for (int i = 0; i < 3000 && engine_.close_frames().empty(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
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
