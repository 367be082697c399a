// App commands against an engine that breaks while they run: each ends with an error that says
// what happened, in bounded time, instead of waiting for an answer that will never come.
#include <gtest/gtest.h>

#include <future>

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

}  // namespace
}  // namespace kivo::testing
