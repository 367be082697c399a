// Misbehaving servers against the REST commands through the binary: redirect loops, endless
// empty pages, odd Retry-After values, gzip answers, the traffic log's header names, answers
// with an informational status, and media types written in the ways proxies write them.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <nlohmann/json.hpp>

#include "tests/e2e/e2e.h"
#include "tests/fakes/http_server.h"

namespace kivo::e2e {
namespace {

using fakes::Gzip;

class HttpE2ETest : public ::testing::Test {
 protected:
  std::vector<std::string> With(std::vector<std::string> args) {
    return e2e::With(std::move(args), CloudFlags(server_.base_url()));
  }
  fakes::HttpServer server_;
  Home home_;
};

TEST_F(HttpE2ETest, RedirectLoopsEndAfterTenRequestsWithOneText) {
  server_.Reply("", "/api/v1/spaces", fakes::FakeResponse::Redirect(302, "/api/v1/spaces"));
  server_.Reply("", "/api/v1/loop3", fakes::FakeResponse::Redirect(307, "loop3"));
  struct Case {
    std::vector<std::string> args;
    std::string location;
  };
  // The invoker of generated commands and the REST caller of raw; the error names where the
  // last Location leads, also when it is relative.
  for (const Case& c :
       {Case{{"space", "ls"}, "/api/v1/spaces"}, Case{{"raw", "get", "v1/loop3"}, "/api/v1/loop3"}}) {
    size_t before = server_.request_count();
    Result r = RunKivo(home_, With(c.args));
    EXPECT_EQ(r.status, 1) << c.args[0];
    EXPECT_EQ(r.err, "Error: Get \"" + server_.base_url() + c.location + "\": stopped after 10 redirects\n")
        << c.args[0];
    EXPECT_EQ(server_.request_count() - before, 10u) << c.args[0];
  }

  // A token endpoint that sends the client back to itself: the policy that keeps the secret on
  // its origin adds to the limit instead of replacing it.
  fakes::HttpServer auth;
  auth.Reply("POST", "/oauth/token", fakes::FakeResponse::Redirect(307, "/oauth/token"));
  Result made = RunKivo(home_, {"context", "create", "looping", "--server", auth.base_url(), "--oauth-client-id",
                                "id", "--oauth-client-secret", "secret"});
  ASSERT_EQ(made.status, 0) << made.err;
  Result r = RunKivo(home_, {"raw", "get", "v1/items", "--context", "looping", "--server-type", "cloud"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "Error: Post \"" + auth.base_url() + "/oauth/token\": stopped after 10 redirects\n");
  EXPECT_EQ(auth.request_count(), 10u);
}

TEST_F(HttpE2ETest, AnswersOfTheWrongShapeSayWhatWasExpectedFoundAndWhere) {
  server_.Reply("GET", "/api/v1/spaces", fakes::FakeResponse::Json(200, R"({"data":[{"id":5}],"links":{}})"));
  server_.Reply("GET", "/api/v1/items", fakes::FakeResponse::Json(200, "5"));
  server_.Reply("GET", "/api/v1/collections",
                fakes::FakeResponse::Json(200, R"({"data":[{"id":"c1","name":["x"]}],"links":{}})"));
  server_.Reply("GET", "/api/v1/themes", fakes::FakeResponse::Json(200, R"({"data":[true],"links":{}})"));
  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  const Case cases[] = {
      {{"space", "ls", "-q"}, "Error: the answer, member id: expected a string, found a number\n"},
      {{"collection", "ls", "-q"}, "Error: the answer, member name: expected a string, found an array\n"},
      {{"theme", "ls", "-q"}, "Error: an item of the answer: expected an object, found a boolean\n"},
      // An app named on the cloud is looked up among the items before the engine is reached.
      {{"app", "script", "get", "--app", "My App"},
       "Error: the app list: expected an array, found a number\n"},
  };
  for (const auto& c : cases) {
    Result r = RunKivo(home_, With(c.args));
    EXPECT_EQ(r.status, 1) << c.args[0];
    EXPECT_EQ(r.err, c.err) << c.args[0];
    EXPECT_EQ(r.out, "") << c.args[0];
  }
}

TEST_F(HttpE2ETest, AnEmptyPageEndsPagingAndTheListStaysValid) {
  // Every page names a next one; from the second on they hold no items.
  server_.Route("GET", "/api/v1/items", [this](const fakes::RecordedRequest& req) {
    bool first = req.target.find("page=") == std::string::npos;
    nlohmann::json body = {{"data", first ? nlohmann::json::array({{{"id", "a"}}, {{"id", "b"}}})
                                          : nlohmann::json::array()},
                           {"links", {{"next", {{"href", server_.base_url() + "/api/v1/items?page=2"}}}}}};
    return fakes::FakeResponse::Json(200, body.dump());
  });
  Result r = RunKivo(home_, With({"raw", "get", "v1/items", "--query", "limit=1000"}));
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(server_.request_count(), 2u);
  auto out = nlohmann::json::parse(r.out, nullptr, false);
  ASSERT_TRUE(out.is_array()) << r.out;
  EXPECT_EQ(out, nlohmann::json::parse(R"([{"id":"a"},{"id":"b"}])"));

  Result q = RunKivo(home_, With({"raw", "get", "v1/items", "--query", "limit=1000", "-q"}));
  ASSERT_EQ(q.status, 0) << q.err;
  EXPECT_EQ(q.out, "a\nb\n");
  EXPECT_EQ(server_.request_count(), 4u);
}

TEST_F(HttpE2ETest, RetryAfterThatDoesNotFitWarnsAndWaitsTheInterval) {
  fakes::FakeResponse busy = fakes::FakeResponse::Json(429, R"({"errors":[{"title":"slow down"}]})");
  busy.headers.emplace_back("Retry-After", "99999999999999999999");
  server_.Sequence("GET", "/api/v1/items", {busy, fakes::FakeResponse::Json(200, R"({"id":"ok"})")});
  Result r = RunKivo(home_, With({"raw", "get", "v1/items"}));
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "{\n  \"id\": \"ok\"\n}\n");
  EXPECT_EQ(server_.request_count(), 2u);
  EXPECT_NE(r.err.find("Unrecognized time format in Reply-After header: parsing time \"99999999999999999999\" as "
                       "\"Mon, 02 Jan 2006 15:04:05 MST\": cannot parse \"99999999999999999999\" as \"Mon\""),
            std::string::npos)
      << r.err;
}

TEST_F(HttpE2ETest, GzipIsAskedForAndDecodedUnlessTheRequestChoseItsOwnEncoding) {
  const std::string list = R"({"data":[{"id":"s1"},{"id":"s2"}],"links":{}})";
  fakes::FakeResponse zipped = fakes::FakeResponse::Json(200, Gzip(list));
  zipped.headers.emplace_back("Content-Encoding", "gzip");
  server_.Reply("GET", "/api/v1/spaces", zipped);
  fakes::FakeResponse file;
  file.headers = {{"Content-Type", "application/octet-stream"}, {"Content-Encoding", "gzip"}};
  file.body = Gzip("file bytes");
  server_.Reply("GET", "/api/v1/file", file);

  for (const std::vector<std::string>& args : {std::vector<std::string>{"space", "ls", "-q"},
                                              std::vector<std::string>{"raw", "get", "v1/spaces", "-q"}}) {
    Result r = RunKivo(home_, With(args));
    ASSERT_EQ(r.status, 0) << args[0] << ": " << r.err;
    EXPECT_EQ(r.out, "s1\ns2\n") << args[0];
    EXPECT_EQ(server_.requests().back().Header("Accept-Encoding"), "gzip") << args[0];
  }
  // The traffic log shows the header that went out.
  Result verbose = RunKivo(home_, With({"space", "ls", "-v"}));
  ASSERT_EQ(verbose.status, 0) << verbose.err;
  EXPECT_NE(verbose.err.find("> Accept-Encoding: gzip\n"), std::string::npos) << verbose.err;

  // A request that names its own encodings gets the bytes as they were sent.
  std::string saved = home_.path() + "/file.gz";
  Result own = RunKivo(home_, With({"raw", "get", "v1/file", "--headers", "Accept-Encoding=gzip", "--output-file",
                                    saved}));
  ASSERT_EQ(own.status, 0) << own.err;
  EXPECT_EQ(ReadFile(saved), Gzip("file bytes"));
}

// Every header that a redirect to another host would drop as a credential is hidden in the
// traffic log too, sent by the run or answered by the server; an Authorization value keeps the
// word that names its scheme.
TEST_F(HttpE2ETest, TrafficLogShowsNoCredentialHeaderValue) {
  struct Case {
    std::string header;  // as given to --headers
    std::string shown;   // the log's line
  };
  const Case cases[] = {
      {"Cookie2", "> Cookie2: **omitted**"},
      {"Www-Authenticate", "> Www-Authenticate: **omitted**"},
      {"X-Kivo-XrfKey", "> X-Kivo-Xrfkey: **omitted**"},
      {"X-Kivo-Session", "> X-Kivo-Session: **omitted**"},
      {"Cookie", "> Cookie: **omitted**"},
      {"Proxy-Authorization", "> Proxy-Authorization: **omitted**"},
  };
  fakes::FakeResponse answer = fakes::FakeResponse::Json(200, R"({"id":"x"})");
  answer.headers = {{"Www-Authenticate", "Basic realm=s3cret"}, {"Cookie2", "s3cret"}};
  server_.Reply("GET", "/api/v1/things", answer);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.header);
    Result out = RunKivo(home_, With({"raw", "get", "v1/things", "-v", "--headers", c.header + "=s3cret"}));
    ASSERT_EQ(out.status, 0) << out.err;
    EXPECT_EQ(server_.requests().back().Header(c.header), "s3cret") << "the header still goes out";
    EXPECT_TRUE(out.err.find(c.shown + "\n") != std::string::npos) << out.err;
    EXPECT_TRUE(out.err.find("< Www-Authenticate: **omitted**\n") != std::string::npos) << out.err;
    EXPECT_TRUE(out.err.find("< Cookie2: **omitted**\n") != std::string::npos) << out.err;
    EXPECT_EQ(out.err.find("s3cret"), std::string::npos) << out.err;
  }
}

TEST_F(HttpE2ETest, TrafficLogNamesResponseHeadersCanonicallyAndSorted) {
  fakes::FakeResponse r = fakes::FakeResponse::Json(200, R"({"id":"x"})");
  r.headers = {{"x-zeta", "1"}, {"content-type", "application/json"}, {"X-ALPHA", "2"}, {"x-zeta", "3"}};
  server_.Reply("GET", "/api/v1/things", r);
  Result out = RunKivo(home_, With({"raw", "get", "v1/things", "-v"}));
  ASSERT_EQ(out.status, 0) << out.err;
  std::vector<std::string> lines;
  size_t pos = 0;
  while (pos < out.err.size()) {
    size_t nl = out.err.find('\n', pos);
    std::string line = out.err.substr(pos, nl - pos);
    if (line.starts_with("< ")) lines.push_back(line.substr(0, line.find(':')));
    if (nl == std::string::npos) break;
    pos = nl + 1;
  }
  for (const auto& l : lines) EXPECT_EQ(l.find_first_of("abcdefghijklmnopqrstuvwxyz", 2) == 2, false) << l;
  auto at = [&](const std::string& name) { return std::find(lines.begin(), lines.end(), name) - lines.begin(); };
  ASSERT_NE(at("< Content-Type"), static_cast<long>(lines.size())) << out.err;
  EXPECT_LT(at("< Content-Type"), at("< X-Alpha")) << out.err;
  EXPECT_LT(at("< X-Alpha"), at("< X-Zeta")) << out.err;
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "< X-Zeta"), 2) << out.err;
  EXPECT_NE(out.err.find("< X-Zeta: 1\n< X-Zeta: 3\n"), std::string::npos) << out.err;
}

// The entries of a folder of /proc.
std::vector<std::string> Entries(const std::string& folder) {
  std::vector<std::string> out;
  std::error_code ec;
  for (auto it = std::filesystem::directory_iterator(folder, ec); !ec && it != std::filesystem::directory_iterator();
       it.increment(ec)) {
    out.push_back(it->path().filename().string());
  }
  return out;
}

// The processes this test started, as the threads of the test process list them.
std::vector<std::string> Children() {
  std::vector<std::string> out;
  for (const std::string& task : Entries("/proc/self/task")) {
    std::ifstream in("/proc/self/task/" + task + "/children");
    for (std::string pid; in >> pid;) out.push_back(pid);
  }
  return out;
}

// A server named by an address in figures is dialled without a look-up, which would run on a
// thread of its own: while the answer is awaited, kivo runs on its main thread alone.
// A server that answers a REST call by switching protocols (an engine port, say) has given no
// result: the generated commands, raw and status fail and name the status.
TEST_F(HttpE2ETest, AnInformationalAnswerIsAnErrorThatNamesItsStatus) {
  fakes::FakeResponse switched;
  switched.raw = "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n\r\n";
  server_.Fallback([&](const fakes::RecordedRequest&) { return switched; });
  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  const Case cases[] = {
      {{"space", "ls"}, "Error: 101 Switching Protocols\n"},
      {{"space", "ls", "--raw"}, "Error: 101 Switching Protocols\n"},
      {{"raw", "get", "v1/spaces"}, "Error: 101 - Switching Protocols (empty response)\n"},
      {{"status"}, "Error: 101 - Switching Protocols (empty response)\n"},
  };
  for (const Case& c : cases) {
    Result r = RunKivo(home_, With(c.args));
    EXPECT_EQ(r.status, 1) << testing::PrintToString(c.args);
    EXPECT_EQ(r.out, "") << testing::PrintToString(c.args);
    EXPECT_EQ(r.err, c.err) << testing::PrintToString(c.args);
  }
}

// A media type is its type and subtype, in any case, whatever parameters follow and however
// they are joined: an HTML error page gives its title, and a JSON answer is formatted, for
// each way of writing the type.
TEST_F(HttpE2ETest, MediaTypesAreToldByTypeAndSubtypeHoweverTheyAreWritten) {
  const std::string page = "<html><head><title>Gateway Down</title></head><body><p>from the proxy</p></body></html>";
  const std::string list = R"({"data":[{"name":"One","id":"s1"}]})";
  for (std::string_view spelled : {"%s; charset=utf-8", "%s;charset=utf-8", "%s ;charset=UTF-8", "%s"}) {
    for (bool upper : {false, true}) {
      auto type = [&](std::string t) {
        if (upper) {
          for (char& ch : t) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
        }
        std::string v(spelled);
        return v.replace(v.find("%s"), 2, t);
      };
      const std::string html = type("text/html"), json = type("application/json");
      const std::string what = html + ", " + json;
      auto answer = [](int status, const std::string& content_type, const std::string& body) {
        fakes::FakeResponse r;
        r.status = status;
        r.headers = {{"Content-Type", content_type}};
        r.body = body;
        return r;
      };
      fakes::HttpServer proxy;
      proxy.Fallback([&](const fakes::RecordedRequest&) { return answer(502, html, page); });
      for (const auto& args :
           {std::vector<std::string>{"status"}, {"raw", "get", "v1/spaces"}, {"space", "ls"}}) {
        Result r = RunKivo(home_, e2e::With(args, CloudFlags(proxy.base_url())));
        EXPECT_EQ(r.status, 1) << what << ", " << args[0];
        EXPECT_EQ(r.err, "Error: Gateway Down\n") << what << ", " << args[0];
      }
      fakes::HttpServer api;
      api.Fallback([&](const fakes::RecordedRequest&) { return answer(200, json, list); });
      Result ls = RunKivo(home_, e2e::With({"space", "ls"}, CloudFlags(api.base_url())));
      EXPECT_EQ(ls.status, 0) << what << ": " << ls.err;
      EXPECT_EQ(ls.out, "[\n  {\n    \"name\": \"One\",\n    \"id\": \"s1\"\n  }\n]\n") << what;
      Result raw = RunKivo(home_, e2e::With({"raw", "get", "v1/spaces"}, CloudFlags(api.base_url())));
      EXPECT_EQ(raw.status, 0) << what << ": " << raw.err;
      EXPECT_EQ(raw.out, "[\n  {\n    \"id\": \"s1\",\n    \"name\": \"One\"\n  }\n]\n") << what;
    }
  }
}

TEST_F(HttpE2ETest, AnAddressInFiguresIsDialledWithoutALookUpThread) {
  std::promise<void> counted, arrival;
  std::shared_future<void> go_on = counted.get_future().share();
  std::future<void> arrived_future = arrival.get_future();
  std::once_flag once;
  server_.Fallback([&arrival, &once, go_on](const fakes::RecordedRequest&) {
    std::call_once(once, [&] { arrival.set_value(); });
    go_on.wait_for(std::chrono::seconds(10));
    return fakes::FakeResponse::Json(200, "{\"data\":[{\"id\":\"i1\"}]}");
  });
  ASSERT_TRUE(server_.base_url().starts_with("http://127.0.0.1:")) << server_.base_url();
  KivoProcess run(home_, With({"raw", "get", "v1/items", "-q"}));
  const bool arrived = arrived_future.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
  const std::vector<std::string> children = Children();
  ASSERT_EQ(children.size(), 1u);
  const size_t threads = Entries("/proc/" + children[0] + "/task").size();
  counted.set_value();
  Result r = run.Finish(10);
  EXPECT_TRUE(arrived);
  EXPECT_EQ(threads, 1u);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "i1\n");
}

}  // namespace
}  // namespace kivo::e2e
