// "status" through its run function, with counting makers of the REST and engine callers.
#include "internal/commands/standard/status.h"

#include <gtest/gtest.h>

#include <sstream>

#include "tests/fakes/fake_engine.h"
#include "tests/internal/dynconf/settings_fixture.h"

namespace kivo::testing {
namespace {

// Fixture for running status with counted caller makers, so a test can see which kind of
// connection was tried as well as what was printed.
class RunStatusTest : public SettingsTest {
 protected:
  // `typed` is passed on inverted: false here becomes true in the last argument of
  // NewCommonSettings. One case below uses this to get settings without a server type, so that
  // RunStatus itself has to refuse them.
  std::shared_ptr<boot::CommonSettings> Settings(const std::vector<std::string>& args, bool typed = true) {
    auto s = boot::NewCommonSettings(Read(args), out_, err_, !typed);
    EXPECT_TRUE(s) << s.error().message();
    return *s;
  }
  // Runs with a REST caller maker that fails and an engine caller maker that works.
  Status Run(std::shared_ptr<boot::CommonSettings> settings) {
    // Each maker raises its counter before it does anything else, so the REST maker counts even
    // though it fails. Its error text is expected back unchanged, which marks the point where a
    // REST run ends.
    return standard::RunStatus({.ctx = context::Context(),
                                .settings = settings,
                                .new_rest_caller = [this]() -> Expected<std::shared_ptr<rest::Caller>> {
                                  ++rest_callers_;
                                  return std::unexpected(Error("no REST client here"));
                                },
                                .new_engine_caller =
                                    [this, settings] {
                                      ++engine_callers_;
                                      return rpc::NewCaller(settings);
                                    }});
  }
  std::ostringstream out_, err_;
  int rest_callers_ = 0, engine_callers_ = 0;
  fakes::FakeEngine engine_;
};

TEST_F(RunStatusTest, EachServerTypeMakesTheCallerItAsksWith) {
  struct Case {
    std::vector<std::string> args;
    bool typed;
    std::string error;  // empty: succeeds
    std::string out;
    int rest, engine;
  };
  // Cloud and windows servers ask through REST, with or without an app, and an engine server asks
  // through the engine caller. The last case has no type, so neither maker may be called and both
  // counts stay at 0. For the engine, the printed address has "/app/engineData/ttl/0" added to the
  // server URL.
  const Case cases[] = {
      {{"--server", engine_.HttpUrl(), "--server-type", "cloud"}, true, "no REST client here", "", 1, 0},
      {{"--server", engine_.HttpUrl(), "--server-type", "cloud", "--app", "a1"},
       true,
       "no REST client here",
       "",
       1,
       0},
      {{"--server", engine_.HttpUrl(), "--server-type", "windows"}, true, "no REST client here", "", 1, 0},
      {{"--server", engine_.Url(""), "--server-type", "engine"},
       true,
       "",
       "Connected without app to " + engine_.Url("/app/engineData/ttl/0") + "\n",
       0,
       1},
      {{"--server", engine_.Url("")}, false, "unknown server type", "", 0, 0},
  };
  for (const Case& c : cases) {
    // The cases share one fixture, so output and counters are reset each time; otherwise a later
    // case would see the sum of the earlier ones.
    out_.str("");
    rest_callers_ = engine_callers_ = 0;
    Status s = Run(Settings(c.args, c.typed));
    if (c.error.empty()) {
      EXPECT_TRUE(s) << s.error().message();
    } else {
      ASSERT_FALSE(s) << c.args.back();
      EXPECT_EQ(s.error().message(), c.error);
    }
    EXPECT_EQ(out_.str(), c.out) << c.args.back();
    EXPECT_EQ(rest_callers_, c.rest) << c.args.back();
    EXPECT_EQ(engine_callers_, c.engine) << c.args.back();
  }
}

TEST_F(RunStatusTest, AnEngineAppIsOpenedThroughTheGivenCallerAndCounted) {
  fakes::FakeEngine::App app;
  app.id = "app-1";
  // The app must be known to the fake engine before Run, under the same id as the one given with
  // `--app`.
  engine_.AddApp(app);
  // Two entries in "ktr" and none in "kk" lead to "2 tables" in the output below.
  engine_.Handle("GetTablesAndKeys", [](const fakes::EngineRequest&) {
    return fakes::EngineReply::Result(R"({"ktr":[{"kName":"A"},{"kName":"B"}],"kk":[]})");
  });
  Status s = Run(Settings({"--server", engine_.Url(""), "--server-type", "engine", "--app", "app-1"}));
  ASSERT_TRUE(s) << s.error().message();
  EXPECT_EQ(out_.str(), "Connected to app-1 @ " + engine_.Url("/app/engineData/ttl/0") +
                            "\nThe data model has 2 tables.\n");
  EXPECT_EQ(engine_callers_, 1);
  EXPECT_EQ(rest_callers_, 0);
}

}  // namespace
}  // namespace kivo::testing
