// App commands against an engine that breaks while they run: each ends with an error that says
// what happened, in bounded time, instead of waiting for an answer that will never come.
#include <gtest/gtest.h>

#include <future>
#include <mutex>
#include <sstream>
#include <thread>

#include "tests/fakes/deadlines.h"
#include "tests/internal/commands/engine/appdata_fixture.h"

namespace kivo::testing {
namespace {

class BrokenEngineTest : public AppDataTest {
 protected:
  void SetUp() override {
    AppDataTest::SetUp();
    app_.script = "LOAD 1 AS x AUTOGENERATE 1;";
    app_.entities["measure"]["m1"] = {"measure", R"({"kInfo":{"kId":"m1","kType":"measure"}})"};
    Publish();
  }
  // Runs the command with a deadline far above the time it needs; a hang fails the test, and
  // dropping the engine's connections then sets the command free.
  Outcome RunBounded(std::vector<std::string> args) {
    auto run = std::async(std::launch::async, [&] { return Run(args); });
    if (run.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
      ADD_FAILURE() << "the command still waits";
      engine_.DropConnections();
    }
    return run.get();
  }

  fakes::ShortDeadlines quick_;
};

TEST_F(BrokenEngineTest, EachCommandEndsWithTheCauseWhenTheEngineStopsAnswering) {
  const std::string lost = "lost the connection to the engine: it did not answer a ping within 300ms";
  std::string config = File("config.yml", "measures: measures.json\n");
  File("measures.json", R"json([{"kInfo":{"kId":"m1","kType":"measure"},"kMeasure":{"kDef":"Sum(x)"}}])json");
  struct Case {
    std::vector<std::string> args;
    std::string freeze_at;  // empty: the engine never greets
    std::string error;
  } cases[] = {
      {{"app", "script", "get"}, "", "could not connect to engine: the engine sent no greeting within 300ms"},
      {{"app", "script", "get"}, "GetScript", "could not retrieve load script: " + lost},
      {{"app", "reload"}, "DoReload", lost},
      {{"app", "build", "--config", config, "--no-save"}, "SetProperties", lost},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args[1] + " " + c.freeze_at);
    if (c.freeze_at.empty()) {
      engine_.SetGreeting({});
    } else {
      engine_.SetGreeting({fakes::FakeEngine::OnConnected("SESSION_CREATED")});
      engine_.FreezeAtMethod(c.freeze_at);
    }
    Outcome r = RunBounded(c.args);
    EXPECT_FALSE(r.ok);
    EXPECT_NE(r.err.find(c.error + "\n"), std::string::npos) << r.err;
    if (!c.freeze_at.empty()) {
      EXPECT_FALSE(Sent(c.freeze_at).empty());
    }
  }
}

// An engine on a slow link keeps the command's answer coming, or keeps taking its request, for
// far longer than a ping may go unanswered: a pong cannot pass the bytes already on their way,
// and those bytes are the sign of life. Neither command may be cut off.
TEST_F(BrokenEngineTest, AnEngineOnASlowLinkIsNeverCutOffWhileBytesFlow) {
  const std::string long_script = "LOAD 1 AS x AUTOGENERATE 1;\n// " + std::string(96 * 1024, 'a');
  engine_.Handle("GetScript", [&](const fakes::EngineRequest&) {
    fakes::EngineReply r = fakes::EngineReply::Result(fakes::Json{{"kScript", long_script}}.dump());
    // The answer takes about a second, three times the pong time-out.
    r.drip_bytes = 2048;
    r.drip_every = std::chrono::milliseconds(20);
    return r;
  });
  Outcome got = RunBounded({"app", "script", "get"});
  EXPECT_TRUE(got.ok) << got.err;
  EXPECT_EQ(got.out, long_script + "\n");

  // A script the engine reads at about 800 KB/s: more than two seconds for all of it. The pong may
  // take longer here, for the fake reads the whole script before it reads the ping.
  fakes::ShortDeadlines patient(
      {std::chrono::milliseconds(300), std::chrono::milliseconds(20), std::chrono::milliseconds(1500)});
  const std::string big_script = "LOAD 1 AS x AUTOGENERATE 1;\n// " + std::string(2 << 20, 'b');
  engine_.ReadSlowly(8 * 1024, std::chrono::milliseconds(10));
  Outcome set = RunBounded({"app", "script", "set", File("big.kas", big_script)});
  EXPECT_TRUE(set.ok) << set.err;
  ASSERT_EQ(Sent("SetScript").size(), 1u);
  EXPECT_EQ(Sent("SetScript")[0].params[0], big_script);
  EXPECT_TRUE(Saved());
}

// An output stream that takes its time over every write, as a terminal that scrolls slowly.
class SlowStream : public std::ostream {
 public:
  SlowStream() : std::ostream(&buf_) {}
  std::string str() const { return buf_.text(); }

 private:
  struct Buf : std::streambuf {
    int_type overflow(int_type c) override {
      if (c != traits_type::eof()) Put(std::string(1, traits_type::to_char_type(c)));
      return traits_type::not_eof(c);
    }
    std::streamsize xsputn(const char* s, std::streamsize n) override {
      Put(std::string(s, static_cast<size_t>(n)));
      return n;
    }
    void Put(std::string s) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
      std::lock_guard lock(mu);
      out += s;
    }
    std::string text() const {
      std::lock_guard lock(mu);
      return out;
    }
    mutable std::mutex mu;
    std::string out;
  } buf_;
};

// Whatever the engine sends while a call waits, the command ends with an error that names the
// bound it passed: a message that never ends, or notifications that come faster than the
// verbose log can write them.
TEST_F(BrokenEngineTest, AnEngineThatSendsWithoutEndPassesABoundAndTheCommandSaysWhich) {
  pavo::SessionLimits limits;
  limits.message_bytes = 1 << 20;
  limits.unread_messages = 50;
  fakes::SessionLimitsFor low(limits);

  engine_.Handle("GetScript", [](const fakes::EngineRequest&) {
    fakes::EngineReply r = fakes::EngineReply::Result(R"({"kScript":"LOAD 1 AS x AUTOGENERATE 1;"})");
    r.endless = true;
    return r;
  });
  Outcome endless = RunBounded({"app", "script", "get"});
  EXPECT_FALSE(endless.ok);
  EXPECT_EQ(endless.err,
            "Error: could not retrieve load script: the engine sent a message of more than 1 MiB, the most a "
            "session takes\n");

  engine_.Handle("GetScript", [](const fakes::EngineRequest&) {
    fakes::EngineReply r = fakes::EngineReply::Result(R"({"kScript":"LOAD 1 AS x AUTOGENERATE 1;"})");
    r.notifications = SIZE_MAX;
    r.notification = R"({"jsonrpc":"2.0","method":"OnProgress","params":{"n":1}})";
    return r;
  });
  SlowStream log;
  std::ostringstream out;
  auto args = Connect();
  args.insert(args.begin(), {"app", "script", "get", "--verbose"});
  auto run = std::async(std::launch::async, [&] { return internal::ExecuteKivoCommand(args, out, log); });
  ASSERT_EQ(run.wait_for(std::chrono::seconds(60)), std::future_status::ready) << "the command still waits";
  EXPECT_FALSE(run.get());
  EXPECT_EQ(out.str(), "");
  // The log goes on with what was received meanwhile, so a notification line may come between
  // "Error: " and the message.
  const std::string err = log.str();
  EXPECT_NE(
      err.find("could not retrieve load script: the engine sent notifications faster than they were read: "
               "more than 50 of them or 64 MiB waited\n"),
      std::string::npos)
      << err.substr(err.size() > 2000 ? err.size() - 2000 : 0);
}

}  // namespace
}  // namespace kivo::testing
