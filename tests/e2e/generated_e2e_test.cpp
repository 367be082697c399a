// Generated commands run through the binary against a fake platform server.
#include <gtest/gtest.h>

#include "tests/e2e/e2e.h"
#include "tests/fakes/http_server.h"

namespace kivo::e2e {
namespace {

TEST(GeneratedEndToEnd, ListGetAndCreateSendTheRightRequests) {
  fakes::HttpServer server;
  server.Reply("GET", "/api/v1/spaces",
               fakes::FakeResponse::Json(200, R"({"data":[{"id":"s1","big":12345678901234567890},{"id":"s2"}],"links":{}})"));
  server.Reply("GET", "/api/v1/spaces/s1", fakes::FakeResponse::Json(200, R"({"id":"s1","name":"One"})"));
  server.Reply("POST", "/api/v1/spaces", fakes::FakeResponse::Json(201, R"({"id":"s3"})"));
  Home home;
  const std::vector<std::string> conn = {"--server", server.base_url(), "--server-type", "cloud",
                                         "--headers", "Authorization=Bearer tok"};
  auto with = [&](std::vector<std::string> args) {
    args.insert(args.end(), conn.begin(), conn.end());
    return args;
  };

  Result ls = RunKivo(home, with({"space", "ls", "--limit", "5", "--type", "shared"}));
  EXPECT_EQ(ls.status, 0) << ls.err;
  // Number text from the server reaches the output unchanged.
  EXPECT_EQ(ls.out, "[\n  {\n    \"id\": \"s1\",\n    \"big\": 12345678901234567890\n  },\n  {\n    \"id\": \"s2\"\n  }\n]\n");

  Result quiet = RunKivo(home, with({"space", "ls", "-q"}));
  EXPECT_EQ(quiet.out, "s1\ns2\n");

  Result get = RunKivo(home, with({"space", "get", "s1"}));
  EXPECT_EQ(get.status, 0) << get.err;
  EXPECT_EQ(get.out, "{\n  \"id\": \"s1\",\n  \"name\": \"One\"\n}\n");

  Result create = RunKivo(home, with({"space", "create", "--name", "x", "--type", "shared"}));
  EXPECT_EQ(create.status, 0) << create.err;

  auto reqs = server.requests();
  ASSERT_EQ(reqs.size(), 4u);
  EXPECT_EQ(reqs[0].target, "/api/v1/spaces?limit=5&type=shared");
  EXPECT_EQ(reqs[0].Header("Authorization"), "Bearer tok");
  EXPECT_TRUE(reqs[0].Header("User-Agent").starts_with("kivo-cli/"));
  EXPECT_EQ(reqs[2].target, "/api/v1/spaces/s1");
  EXPECT_EQ(reqs[3].method, "POST");
  EXPECT_EQ(reqs[3].Header("Content-Type"), "application/json");
  EXPECT_EQ(reqs[3].body, R"({"name":"x","type":"shared"})");
}

TEST(GeneratedEndToEnd, ServerErrorsAndUnsupportedServerTypesFail) {
  fakes::HttpServer server;
  server.Reply("GET", "/api/v1/spaces/nope",
               fakes::FakeResponse::Json(404, R"({"errors":[{"title":"Not found","code":"SPC-404"}]})"));
  Home home;
  Result missing = RunKivo(home, {"space", "get", "nope", "--server", server.base_url(), "--server-type", "cloud"});
  EXPECT_EQ(missing.status, 1);
  EXPECT_TRUE(missing.err.starts_with("Error: ")) << missing.err;
  EXPECT_EQ(missing.out, "");

  Result windows = RunKivo(home, {"space", "ls", "--server", server.base_url(), "--server-type", "windows"});
  EXPECT_EQ(windows.status, 1);
  EXPECT_EQ(server.requests().size(), 1u) << "nothing is sent for an unsupported server type";
}

}  // namespace
}  // namespace kivo::e2e
