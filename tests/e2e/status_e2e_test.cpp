// "status" through the binary against the fake engine and the fake platform server.
#include <gtest/gtest.h>

#include "tests/e2e/e2e.h"
#include "tests/fakes/fake_engine.h"
#include "tests/fakes/http_server.h"

namespace kivo::e2e {
namespace {

// Checks the exact standard output and exit status of "status" for the server types engine, cloud
// and windows. The fixture registers one app under this id, and the tests that name it expect the
// id, not the title, in the output. Engine runs and the cloud run with an app talk to the
// fixture's engine, which also answers HTTP routes; the other cloud runs and the windows run use a
// local HTTP server. Replies must be set before Status, which returns only when the run is over.
constexpr const char* kAppId = "0b6fc4c4-8e0c-4a1e-9a52-3d1f2b3c4d5e";

fakes::HttpRoute JsonRoute(int status, std::string body) {
  return fakes::HttpRoute{status, {{"Content-Type", "application/json"}}, std::move(body)};
}

// Tables(2) gives {"ktr":[{"kName":"T0"},{"kName":"T1"}],"kk":[]}. The comma goes before each
// entry but the first, so Tables(0) is still valid JSON with an empty list.
std::string Tables(int n) {
  std::string list;
  for (int i = 0; i < n; ++i)
    list += std::string(i ? "," : "") + R"({"kName":"T)" + std::to_string(i) + R"("})";
  return R"({"ktr":[)" + list + R"(],"kk":[]})";
}

// googletest builds a new fixture for each test, so handlers, recorded requests and the home
// folder do not carry over from one test to the next.
class StatusE2ETest : public ::testing::Test {
 protected:
  void SetUp() override {
    fakes::FakeEngine::App app;
    app.id = kAppId;
    app.title = "Budget";
    engine_.AddApp(app);
  }
  Result Status(std::vector<std::string> extra) {
    std::vector<std::string> args = {"status"};
    args.insert(args.end(), extra.begin(), extra.end());
    return RunKivo(home_, args);
  }
  fakes::FakeEngine engine_;
  Home home_;
};

TEST_F(StatusE2ETest, EngineWithoutAppOpensNoApp) {
  Result r = Status({"--server", engine_.Url(""), "--server-type", "engine"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "Connected without app to " + engine_.Url("/app/engineData/ttl/0") + "\n");
  for (const auto& req : engine_.requests()) {
    EXPECT_NE(req.method, "OpenDoc");
    EXPECT_NE(req.method, "GetTablesAndKeys");
  }
}

TEST_F(StatusE2ETest, EngineWithAppCountsTheTables) {
  std::string url = engine_.Url("/app/engineData/ttl/0");
  struct Case {
    fakes::EngineReply reply;
    std::string line;
  };
  // The counts 0, 1 and 3 cover the three wordings: empty, singular and plural.
  const std::vector<Case> cases = {
      {fakes::EngineReply::Result(Tables(0)), "The data model is empty.\n"},
      {fakes::EngineReply::Result(Tables(1)), "The data model has 1 table.\n"},
      {fakes::EngineReply::Result(Tables(3)), "The data model has 3 tables.\n"},
      // A data model that cannot be read is not an error.
      {fakes::EngineReply::Error(1007, "", "App invalid"), "The data model is empty.\n"},
  };
  for (const auto& c : cases) {
    // The handler stays in the engine after this loop and its cases are gone, so it holds its own
    // copy of the reply. Each pass sets the handler again for the next run.
    engine_.Handle("GetTablesAndKeys", [reply = c.reply](const fakes::EngineRequest&) { return reply; });
    Result r = Status({"--server", engine_.Url(""), "--server-type", "engine", "--app", kAppId});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, std::string("Connected to ") + kAppId + " @ " + url + "\n" + c.line);
  }
  // The app is opened, never created.
  for (const auto& req : engine_.requests()) EXPECT_NE(req.method, "CreateApp");
}

// Unlike an unreadable data model, an app that cannot be opened fails the run, and no "Connected"
// line may be printed first.
TEST_F(StatusE2ETest, EngineWithUnknownAppFails) {
  Result r = Status({"--server", engine_.Url(""), "--server-type", "engine", "--app", "nope"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_TRUE(r.err.starts_with("Error: ")) << r.err;
  for (const auto& req : engine_.requests()) EXPECT_NE(req.method, "CreateApp");
}

TEST_F(StatusE2ETest, CloudWithAppPrintsUserEngineAndTables) {
  engine_.SetHttpRoute("/api/v1/users/me", JsonRoute(200, R"({"id":"u1","name":"Ada"})"));
  engine_.SetHttpRoute("/api/v1/tenants/me", JsonRoute(200, R"({"id":"t1"})"));
  engine_.Handle("GetTablesAndKeys",
                 [](const fakes::EngineRequest&) { return fakes::EngineReply::Result(Tables(2)); });
  Result r = Status({"--server", engine_.HttpUrl(), "--server-type", "cloud", "--app", kAppId});
  ASSERT_EQ(r.status, 0) << r.err;
  std::string ws = "ws" + engine_.HttpUrl().substr(4);
  EXPECT_EQ(r.out, std::string("You are logged in as \"Ada\"\nConnected to ") + kAppId + " @ " + ws +
                       "/app/" + kAppId + "\nThe data model has 2 tables.\n");
}

TEST_F(StatusE2ETest, CloudWithoutAppAndItsFailures) {
  struct Case {
    int user_status, tenant_status;
    bool ok;
    std::string out;  // "%s" stands for the REST base URL
  };
  // The tenant request fails after the user line; the user request before anything is printed.
  const std::vector<Case> cases = {
      {200, 200, true, "You are logged in as \"Ada\"\nConnected to %s\n"},
      {200, 403, false, "You are logged in as \"Ada\"\n"},
      {401, 200, false, ""},
  };
  for (const auto& c : cases) {
    // A new server for each case keeps the replies of one case out of the next; its address
    // differs too, hence the placeholder in the expected text.
    fakes::HttpServer server;
    server.Reply(
        "GET", "/api/v1/users/me",
        fakes::FakeResponse::Json(
            c.user_status, c.user_status == 200 ? R"({"name":"Ada"})" : R"({"errors":[{"title":"no"}]})"));
    server.Reply("GET", "/api/v1/tenants/me",
                 fakes::FakeResponse::Json(c.tenant_status,
                                           c.tenant_status == 200 ? "{}" : R"({"errors":[{"title":"no"}]})"));
    Result r = Status({"--server", server.base_url(), "--server-type", "cloud"});
    std::string want = c.out;
    if (auto at = want.find("%s"); at != std::string::npos) want.replace(at, 2, server.base_url() + "/api/");
    EXPECT_EQ(r.status, c.ok ? 0 : 1) << r.err;
    EXPECT_EQ(r.out, want);
    if (!c.ok) {
      EXPECT_TRUE(r.err.starts_with("Error: ")) << r.err;
    }
  }
}

TEST_F(StatusE2ETest, OnPremiseIgnoresTheApp) {
  fakes::HttpServer server;
  // JSON and C++ both escape the backslash, so the name is DOM\ada on both sides. It already
  // carries the directory, which must not be put in front a second time.
  server.Reply("GET", "/tov/user",
               fakes::FakeResponse::Json(200, R"({"userDirectory":"DOM","userName":"DOM\\ada"})"));
  Result r = Status({"--server", server.base_url(), "--server-type", "windows", "--app", kAppId});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "You are logged in as \"DOM\\ada\"\nConnected to " + server.base_url() + "\n");
  // A single request shows that --app led to no further call; the assertion also guards the index
  // below.
  ASSERT_EQ(server.request_count(), 1u);
  EXPECT_TRUE(server.requests()[0].target.starts_with("/tov/user?xrfKey=")) << server.requests()[0].target;
}

TEST_F(StatusE2ETest, TakesNoArguments) {
  Result r = Status({"extra"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "Error: accepts 0 arg(s), received 1\n");
}

}  // namespace
}  // namespace kivo::e2e
