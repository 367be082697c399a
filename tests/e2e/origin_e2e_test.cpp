// Credentials stay with the configured server: a second loopback server records what reaches it
// while the binary is sent its way.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "tests/e2e/e2e.h"
#include "tests/fakes/http_server.h"

namespace kivo::e2e {
namespace {

// The header names (lower case) that must never reach another origin.
const char* const kSecrets[] = {"authorization", "cookie", "x-custom", "x-kivo-session"};

TEST(OriginE2E, AnotherOriginNeverReceivesCredentials) {
  fakes::HttpServer base, other;
  Home home;
  // A login cookie stored for the configured server.
  const std::string jar = home.path() + "/.kivo/.cookiestore/.cookiestore-127.0.0.1_" + std::to_string(base.port());
  WriteFile(jar, R"([{"name":"X-Kivo-Session","value":"login","quoted":false}])");

  // A redirect hop that also sets a cookie.
  fakes::FakeResponse hop = fakes::FakeResponse::Redirect(302, other.base_url() + "/api/v1/spaces/s1");
  hop.headers.emplace_back("Set-Cookie", "sess=S; Path=/");
  base.Reply("GET", "/api/v1/spaces/s1", hop);
  other.Reply("GET", "/api/v1/spaces/s1", fakes::FakeResponse::Json(200, R"({"id":"s1"})"));
  // A Location follow-up of an export.
  fakes::FakeResponse exported = fakes::FakeResponse::Json(201, "");
  exported.headers.emplace_back("Location", other.base_url() + "/api/v1/temp-contents/t1");
  base.Reply("POST", "/api/v1/apps/a1/export", exported);
  fakes::FakeResponse file;
  file.headers = {{"Content-Type", "application/octet-stream"}};
  file.body = "APPBYTES";
  other.Reply("GET", "/api/v1/temp-contents/t1", file);
  // A next link of a list.
  base.Reply("GET", "/api/v1/items",
             fakes::FakeResponse::Json(200, R"({"data":[{"id":"a"}],"links":{"next":{"href":")" + other.base_url() +
                                                R"(/api/v1/items?page=2"}}})"));
  other.Reply("GET", "/api/v1/items", fakes::FakeResponse::Json(200, R"({"data":[{"id":"b"}],"links":{}})"));
  // A resumable upload whose address the platform places on the other server.
  fakes::FakeResponse upload = fakes::FakeResponse::Text(201, "");
  upload.headers.emplace_back("Location", other.base_url() + "/api/v1/temp-contents/files/u1");
  upload.headers.emplace_back("Tus-Resumable", "1.0.0");
  base.Reply("POST", "/api/v1/temp-contents/files", upload);
  other.Route("PATCH", "/api/v1/temp-contents/files/u1", [](const fakes::RecordedRequest& r) {
    fakes::FakeResponse taken = fakes::FakeResponse::Text(204, "");
    const int64_t offset = std::stoll(r.Header("Upload-Offset")) + static_cast<int64_t>(r.body.size());
    taken.headers.emplace_back("Upload-Offset", std::to_string(offset));
    taken.headers.emplace_back("Tus-Resumable", "1.0.0");
    return taken;
  });
  base.Reply("POST", "/api/v1/data-files", fakes::FakeResponse::Json(201, R"({"id":"d1"})"));
  const std::vector<std::string> conn =
      With(ServerFlags(base.base_url(), "cloud"), {"--headers", "Authorization=Bearer tok,X-Custom=secret"});
  auto run = [&](std::vector<std::string> args) { return RunKivo(home, With(std::move(args), conn)); };
  Result got = run({"space", "get", "s1"});
  EXPECT_EQ(got.status, 0) << got.err;
  EXPECT_EQ(got.out, "{\n  \"id\": \"s1\"\n}\n");
  const std::string out = home.path() + "/app.bin";
  Result exp = run({"app", "export", "a1", "--output-file", out});
  EXPECT_EQ(exp.status, 0) << exp.err;
  EXPECT_EQ(ReadFile(out), "APPBYTES");
  Result raw = run({"raw", "get", "v1/items", "--query", "limit=5", "-q"});
  EXPECT_EQ(raw.status, 0) << raw.err;
  EXPECT_EQ(raw.out, "a\nb\n");
  const std::string data = home.path() + "/data.csv";
  std::ofstream(data) << "a,b\n1,2\n";
  Result up = run({"data-file", "create", "--name", "d", "--file", data, "--resumable"});
  EXPECT_EQ(up.status, 0) << up.err;
  EXPECT_EQ(up.out, "{\n  \"id\": \"d1\"\n}\n");
  // The configured server got its credentials, stored login cookie included.
  ASSERT_FALSE(base.requests().empty());
  EXPECT_EQ(base.requests()[0].Header("Authorization"), "Bearer tok");
  EXPECT_NE(base.requests()[0].Header("Cookie").find("X-Kivo-Session=login"), std::string::npos);

  // The upload started and the data file made on the configured server, with its credentials.
  const auto made = base.requests();
  auto sent = [&](std::string_view method, std::string_view path) {
    return std::find_if(made.begin(), made.end(),
                        [&](const auto& r) { return r.method == method && r.path() == path; });
  };
  auto started = sent("POST", "/api/v1/temp-contents/files");
  ASSERT_NE(started, made.end());
  EXPECT_EQ(started->Header("Authorization"), "Bearer tok");
  auto created = sent("POST", "/api/v1/data-files");
  ASSERT_NE(created, made.end());
  EXPECT_NE(created->body.find(R"("tempContentFileId":"u1")"), std::string::npos) << created->body;

  auto other_requests = other.requests();
  ASSERT_EQ(other_requests.size(), 4u);
  EXPECT_EQ(other_requests[3].method, "PATCH");
  EXPECT_EQ(other_requests[3].body, "a,b\n1,2\n");
  for (const auto& r : other_requests) {
    for (const char* h : kSecrets) EXPECT_FALSE(r.HasHeader(h)) << r.method << " " << r.target << ": " << h;
  }
}

TEST(OriginE2E, LoginCookiesWithFarOrPastExpiryAreKeptOrDroppedAcrossRuns) {
  fakes::HttpServer server;
  fakes::FakeResponse answer = fakes::FakeResponse::Json(200, R"({"id":"x"})");
  answer.headers = {{"Content-Type", "application/json"},
                    {"Set-Cookie", "forever=1; Path=/; Expires=Fri, 31 Dec 9999 23:59:59 GMT"},
                    // Max-Age wins over Expires, however many digits it has.
                    {"Set-Cookie", "capped=2; Path=/; Max-Age=12345678901; Expires=Thu, 01 Jan 1970 00:00:01 GMT"},
                    {"Set-Cookie", "past=3; Path=/; Expires=Thu, 01 Jan 1960 00:00:00 GMT"}};
  server.Reply("GET", "/zam/about", answer);
  Home home;
  const std::vector<std::string> args = {"raw", "get", "zam/about", "--server", server.base_url(), "--server-type",
                                         "windows"};
  Result first = RunKivo(home, args);
  ASSERT_EQ(first.status, 0) << first.err;
  Result second = RunKivo(home, args);
  ASSERT_EQ(second.status, 0) << second.err;
  ASSERT_EQ(server.request_count(), 2u);
  EXPECT_FALSE(server.requests()[0].HasHeader("Cookie"));
  EXPECT_EQ(server.requests()[1].Header("Cookie"), "forever=1; capped=2");
}

// Old servers write Expires with two-digit years: 00-69 are 2000-2069 and 70-99 are 1970-1999,
// so a renewed login is kept rather than deleted as if it had expired in the year 30. A Max-Age
// of zero deletes however many zeros it is written with.
TEST(OriginE2E, TwoDigitYearsAndZeroMaxAgeAcrossRuns) {
  fakes::HttpServer server;
  auto setting = [](std::vector<std::string> cookies) {
    fakes::FakeResponse answer = fakes::FakeResponse::Json(200, R"({"id":"x"})");
    for (auto& c : cookies) answer.headers.push_back({"Set-Cookie", std::move(c)});
    return answer;
  };
  server.Reply("GET", "/zam/login", setting({"sid=login; Path=/", "tmp=1; Path=/", "old=1; Path=/"}));
  server.Reply("GET", "/zam/renew",
               setting({"sid=renewed; Path=/; Expires=Tue, 01-Jan-30 00:00:00 GMT",
                        "edge=1; Path=/; Expires=Thu, 31-Dec-69 23:59:59 GMT",
                        "old=2; Path=/; Expires=Thu, 01-Jan-70 00:00:00 GMT", "tmp=2; Path=/; Max-Age=00"}));
  server.Reply("GET", "/zam/about", setting({}));
  Home home;
  for (const char* path : {"zam/login", "zam/renew", "zam/about"}) {
    Result r = RunKivo(home, {"raw", "get", path, "--server", server.base_url(), "--server-type", "windows"});
    ASSERT_EQ(r.status, 0) << path << ": " << r.err;
  }
  ASSERT_EQ(server.request_count(), 3u);
  EXPECT_EQ(server.requests()[2].Header("Cookie"), "sid=renewed; edge=1");
}

}  // namespace
}  // namespace kivo::e2e
