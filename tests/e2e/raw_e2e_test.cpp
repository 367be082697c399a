// "raw" through the binary against a fake platform server.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>

#include "tests/e2e/e2e.h"
#include "tests/fakes/http_server.h"

namespace kivo::e2e {
namespace {

// Each test gets its own instance, so it starts with an empty request log and a home of its own.
// Raw adds the command word and the connection flags around the arguments a test cares about; the
// runs of one test share the server, so the counts checked later in a test include its earlier
// runs.
class RawE2ETest : public ::testing::Test {
 protected:
  // The command line with the fake cloud server and a credential.
  std::vector<std::string> Raw(std::vector<std::string> args) {
    args.insert(args.begin(), "raw");
    return With(std::move(args), CloudFlags(server_.base_url()));
  }
  // Gives the full path, ready for use as a flag's value. The stream is a temporary that closes at
  // the end of its statement, so the content is written out before a run opens the file. Binary
  // mode keeps the bytes as given, which the body comparisons rely on.
  std::string WriteFile(const std::string& name, const std::string& content) {
    std::string path = home_.path() + "/" + name;
    std::ofstream(path, std::ios::binary) << content;
    return path;
  }
  fakes::HttpServer server_;
  Home home_;
};

TEST_F(RawE2ETest, AnyMethodWordIsSentUpperCased) {
  // The empty method lets this one route answer all six words below.
  server_.Route("", "/api/v1/things/t1", [](const fakes::RecordedRequest&) {
    return fakes::FakeResponse::Json(200, R"({"id":"t1","name":"One"})");
  });
  // "Post" shows that the case of the word does not matter, and "options" that words outside the
  // completion list are accepted too.
  for (std::string word : {"get", "Post", "put", "patch", "delete", "options"}) {
    Result r = RunKivo(home_, Raw({word, "v1/things/t1"}));
    ASSERT_EQ(r.status, 0) << word << ": " << r.err;
    EXPECT_EQ(r.out, "{\n  \"id\": \"t1\",\n  \"name\": \"One\"\n}\n") << word;
  }
  auto reqs = server_.requests();
  // This must stop the test on a mismatch: the loop below indexes methods by request, and a
  // seventh request would read past its end.
  ASSERT_EQ(reqs.size(), 6u);
  const std::vector<std::string> methods = {"GET", "POST", "PUT", "PATCH", "DELETE", "OPTIONS"};
  for (size_t i = 0; i < reqs.size(); ++i) {
    EXPECT_EQ(reqs[i].method, methods[i]);
    EXPECT_EQ(reqs[i].target, "/api/v1/things/t1");
    EXPECT_EQ(reqs[i].Header("Authorization"), "Bearer tok");
    EXPECT_TRUE(reqs[i].Header("User-Agent").ends_with(" raw")) << reqs[i].Header("User-Agent");
    EXPECT_FALSE(reqs[i].HasHeader("Content-Type")) << "no body, no content type";
  }

  // A word that is no HTTP method token never reaches the wire.
  Result bad = RunKivo(home_, Raw({"GET /x HTTP/1.1\r\nX:", "v1/things/t1"}));
  // The word holds a space and a line break, which would alter the request line if sent as they
  // are. The count staying at six shows that the run failed before sending.
  EXPECT_EQ(bad.status, 1);
  EXPECT_EQ(server_.request_count(), 6u);
}

// A path that starts with /api/ is sent unchanged, and others are put below /api with exactly one
// slash between: "v1/users/me" and "/v1/users/me" both become "/api/v1/users/me".
TEST_F(RawE2ETest, APathThatAlreadyNamesTheApiIsNotPutBelowItAgain) {
  // Every path gets a good answer here, so a wrongly built one shows up in the target comparison
  // and not as a failed run.
  server_.Fallback([](const fakes::RecordedRequest&) { return fakes::FakeResponse::Json(200, "{}"); });
  struct Case {
    std::string path, target;
  };
  const Case cases[] = {
      {"/api/v1/users/me", "/api/v1/users/me"},
      {"v1/users/me", "/api/v1/users/me"},
      {"/v1/users/me", "/api/v1/users/me"},
      {"/api/analytics/v1/agents", "/api/analytics/v1/agents"},
  };
  for (const auto& c : cases) {
    Result r = RunKivo(home_, Raw({"get", c.path}));
    ASSERT_EQ(r.status, 0) << c.path << ": " << r.err;
    EXPECT_EQ(server_.requests().back().target, c.target) << c.path;
  }
}

// The expected content type depends on where the body comes from. Text from --body is JSON or
// plain text by its content, --body-values gives JSON, and a file goes by its extension where that
// is telling, otherwise by its content, as standard input does.
TEST_F(RawE2ETest, BodyFromEachSource) {
  server_.Route("", "/api/v1/echo",
                [](const fakes::RecordedRequest&) { return fakes::FakeResponse::Json(200, "{}"); });
  // The content is not JSON, so only the extension can lead to application/json, and its upper
  // case must not matter.
  std::string named_json = WriteFile("data.JSON", "not json, but named so");
  std::string unnamed_json = WriteFile("payload", R"({"x":[1,2,3]})");
  // The content alone would pass for JSON; the expected application/octet-stream shows that the
  // extension wins over it.
  std::string app = WriteFile("app.KAF", "{}");
  std::string html = WriteFile("page", "<html><body>hi</body></html>");
  // Valid JSON as a whole, 1 + 1048581 + 2 = 1048584 bytes long, but its closing bracket lies
  // beyond the first 1 MiB. The expected type is therefore plain text, while the body must still
  // arrive complete.
  std::string large = WriteFile("large", "[" + std::string((1 << 20) + 5, ' ') + "1]");

  struct Case {
    std::vector<std::string> flags;
    std::string stdin_text;
    std::string content_type;
    std::string body;
  };
  // In --body-values a dot nests and a type after the colon converts: "a.b=1" gives the string "1"
  // below "a", "a.c:number=2" the number 2 beside it. Repeated flags merge into one object, and
  // the keys come out sorted whatever their order on the command line. Hexadecimal floats are read
  // with their binary exponent: 0x1p4 is 1 * 2^4 = 16, and -0x1.8P1 is -1.5 * 2 = -3.
  const std::vector<Case> cases = {
      {{"--body", R"({"a":1})"}, "", "application/json", R"({"a":1})"},
      {{"--body", "hello"}, "", "text/plain", "hello"},
      {{"--body-values", "a.b=1,a.c:number=2"}, "", "application/json", R"({"a":{"b":"1","c":2}})"},
      {{"--body-values", "a.c:number=2", "--body-values", "a.b=1"},
       "",
       "application/json",
       R"({"a":{"b":"1","c":2}})"},
      {{"--body-values", "n:number=0x1p4,m:number=-0x1.8P1"}, "", "application/json", R"({"m":-3,"n":16})"},
      {{"--body-file", named_json}, "", "application/json", "not json, but named so"},
      {{"--body-file", unnamed_json}, "", "application/json", R"({"x":[1,2,3]})"},
      {{"--body-file", app}, "", "application/octet-stream", "{}"},
      {{"--body-file", html}, "", "text/html; charset=utf-8", "<html><body>hi</body></html>"},
      {{"--body-file", large}, "", "text/plain; charset=utf-8", ReadFile(large)},
      {{"--body-file", "-"}, R"({"piped":true})", "application/json", R"({"piped":true})"},
      {{"--body-file", "-"}, "line one\n", "text/plain; charset=utf-8", "line one\n"},
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    std::vector<std::string> args = {"post", "v1/echo"};
    args.insert(args.end(), c.flags.begin(), c.flags.end());
    Result r = RunKivo(home_, Raw(args), c.stdin_text);
    ASSERT_EQ(r.status, 0) << i << ": " << r.err;
    auto reqs = server_.requests();
    // One request per run, with no retry or extra call, so the last one recorded belongs to this
    // case.
    ASSERT_EQ(reqs.size(), i + 1);
    EXPECT_EQ(reqs.back().Header("Content-Type"), c.content_type) << i;
    EXPECT_EQ(reqs.back().body, c.body) << i;
  }
}

TEST_F(RawE2ETest, BadBodyFlagsFailBeforeAnyRequest) {
  std::string file = WriteFile("b.json", "{}");
  struct Case {
    std::vector<std::string> flags;
    std::string err;
  };
  // Both "number" and "int" values report a ParseFloat error, so they share one parser. "float" is
  // not a type name the flag knows, and the message then quotes the key together with its type.
  const std::vector<Case> cases = {
      {{"--body", "x", "--body-file", file},
       "Error: only one of body-path, body-string, and body-params can be used at one time\n"},
      {{"--body", "x", "--body-values", "a=1"},
       "Error: only one of body-path, body-string, and body-params can be used at one time\n"},
      {{"--body-values", "k:float=1"}, "Error: invalid key format: k:float\n"},
      {{"--body-values", "n:boolean=yes"}, "Error: strconv.ParseBool: parsing \"yes\": invalid syntax\n"},
      // A hexadecimal number is a float only with its binary exponent.
      {{"--body-values", "n:number=0x10"}, "Error: strconv.ParseFloat: parsing \"0x10\": invalid syntax\n"},
      {{"--body-values", "n:int=-0X1F"}, "Error: strconv.ParseFloat: parsing \"-0X1F\": invalid syntax\n"},
      {{"--body-file", home_.path() + "/missing.bin"},
       "Error: open " + home_.path() + "/missing.bin: no such file or directory\n"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = {"post", "v1/echo"};
    args.insert(args.end(), c.flags.begin(), c.flags.end());
    Result r = RunKivo(home_, Raw(args));
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, c.err);
  }
  // Checked once after the loop, which is enough: a request from an earlier case would still be in
  // the count.
  EXPECT_EQ(server_.request_count(), 0u);
}

// Both values would pass if cut to 32 bits: 4294967297 is 2^32 + 1 and -4294967295 is -2^32 + 1,
// so each would turn into 1, which is within both ranges.
TEST_F(RawE2ETest, RetryAndIntervalOutsideTheirRangeFailBeforeAnyRequest) {
  // Values past 32 bits are checked whole, never cut down to a value that would pass.
  const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
      {{"--retry", "4294967297"}, "Error: invalid number of retries 4294967297, must be between 0 and 10\n"},
      {{"--interval", "-4294967295"}, "Error: invalid interval -4294967295, must be at least 1\n"},
  };
  for (const auto& [flags, err] : cases) {
    std::vector<std::string> args = {"get", "v1/items"};
    args.insert(args.end(), flags.begin(), flags.end());
    Result r = RunKivo(home_, Raw(args));
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, err);
  }
  EXPECT_EQ(server_.request_count(), 0u);
}

TEST_F(RawE2ETest, QueryAndPagingUpToTheLimit) {
  server_.Route("GET", "/api/v1/items", [this](const fakes::RecordedRequest& req) {
    // Pages of at most the asked limit, three pages of 100 in all.
    std::string t = req.target;
    // The first request names no page and counts as page 1.
    int page = t.find("page=2") != std::string::npos ? 2 : t.find("page=3") != std::string::npos ? 3 : 1;
    size_t at = t.find("limit=");
    // Skips the six characters of "limit="; stoi stops at the "&" that may follow, so
    // "limit=30&page=2" gives 30.
    int limit = at == std::string::npos ? 100 : std::stoi(t.substr(at + 6));
    nlohmann::json data = nlohmann::json::array();
    for (int i = 0; i < std::min(limit, 100); ++i)
      data.push_back({{"id", std::to_string(page) + "-" + std::to_string(i)}});
    nlohmann::json body = {{"data", data}, {"links", nlohmann::json::object()}};
    // Page 3 carries no next link, which ends the list at 300 items when pages are full.
    if (page < 3) {
      // The link repeats the limit of the request it answers. The client has to replace it with
      // what is still wanted, or the last page would bring too many items.
      body["links"]["next"]["href"] = server_.base_url() + "/api/v1/items?limit=" + std::to_string(limit) +
                                      "&page=" + std::to_string(page + 1);
    }
    return fakes::FakeResponse::Json(200, body.dump());
  });

  Result r = RunKivo(home_, Raw({"get", "v1/items", "--query", "limit=250,name=Important App"}));
  ASSERT_EQ(r.status, 0) << r.err;
  auto reqs = server_.requests();
  ASSERT_EQ(reqs.size(), 3u);
  // The 250 items are asked for as 100 + 100 + 50. The name is percent-encoded in the first
  // request, and later targets come from the server's links, which do not carry it.
  EXPECT_EQ(reqs[0].target, "/api/v1/items?limit=100&name=Important%20App");
  EXPECT_EQ(reqs[1].target, "/api/v1/items?limit=100&page=2");
  EXPECT_EQ(reqs[2].target, "/api/v1/items?limit=50&page=3");
  // Parsing without exceptions turns bad output into a discarded value, so the next check fails
  // and prints the output instead of throwing.
  auto out = nlohmann::json::parse(r.out, nullptr, false);
  ASSERT_TRUE(out.is_array()) << r.out.substr(0, 200);
  EXPECT_EQ(out.size(), 250u);
  // Ids are page and index, so the 50th item of page 3 is "3-49".
  EXPECT_EQ(out.back()["id"], "3-49");

  // The hidden page size replaces the default of 100.
  Result sized =
      RunKivo(home_, Raw({"get", "v1/items", "--query", "limit=50", "--limitPageSize", "30", "-q"}));
  ASSERT_EQ(sized.status, 0) << sized.err;
  reqs = server_.requests();
  // Three requests from the run before plus two here: 30 items, then the remaining 20 of 50.
  ASSERT_EQ(reqs.size(), 5u);
  EXPECT_EQ(reqs[3].target, "/api/v1/items?limit=30");
  EXPECT_EQ(reqs[4].target, "/api/v1/items?limit=20&page=2");
  EXPECT_EQ(std::count(sized.out.begin(), sized.out.end(), '\n'), 50);

  // Without a limit only the first page is fetched; --quiet gives the ids.
  Result one = RunKivo(home_, Raw({"get", "v1/items", "--query", "name=x", "-q"}));
  ASSERT_EQ(one.status, 0) << one.err;
  EXPECT_EQ(server_.request_count(), 6u);
  EXPECT_EQ(server_.requests().back().target, "/api/v1/items?name=x");
  EXPECT_TRUE(one.out.starts_with("1-0\n1-1\n")) << one.out.substr(0, 40);
  EXPECT_EQ(std::count(one.out.begin(), one.out.end(), '\n'), 100);
}

TEST_F(RawE2ETest, RawOutputAndOutputFile) {
  // The two spaces before "links" are deliberate input: the expected output lacks them, so --raw
  // lays the JSON out anew and does not copy the bytes.
  const std::string body = R"({"data":[{"id":"a"}],  "links":{}})";
  server_.Reply("GET", "/api/v1/items", fakes::FakeResponse::Json(200, body));
  server_.Reply("GET", "/api/v1/broken", fakes::FakeResponse::Json(500, R"({"errors":[{"title":"boom"}]})"));

  // The whole answer, links included, only indented; without --raw the list alone.
  const std::string whole = "{\n  \"data\": [\n    {\n      \"id\": \"a\"\n    }\n  ],\n  \"links\": {}\n}\n";
  Result raw = RunKivo(home_, Raw({"get", "v1/items", "--raw"}));
  ASSERT_EQ(raw.status, 0) << raw.err;
  EXPECT_EQ(raw.out, whole);
  Result standard = RunKivo(home_, Raw({"get", "v1/items"}));
  EXPECT_EQ(standard.out, "[\n  {\n    \"id\": \"a\"\n  }\n]\n");
  server_.Reply("GET", "/api/v1/named",
                fakes::FakeResponse::Json(200, R"({"data":[{"id":"a","name":"Alpha"}]})"));
  Result human = RunKivo(home_, Raw({"get", "v1/named", "--human"}));
  EXPECT_EQ(human.out, "a Alpha\n");

  std::string out = home_.path() + "/out.json";
  Result saved = RunKivo(home_, Raw({"get", "v1/items", "--raw", "--output-file", out}));
  ASSERT_EQ(saved.status, 0) << saved.err;
  EXPECT_EQ(saved.out, "");
  // The file receives exactly what standard output would have shown, final line break included.
  EXPECT_EQ(ReadFile(out), whole);

  // A failed call keeps what the user had in the file, and leaves nothing new behind.
  std::ofstream(out, std::ios::binary | std::ios::trunc) << "keep me";
  Result failed = RunKivo(home_, Raw({"get", "v1/broken", "--output-file", out}));
  EXPECT_EQ(failed.status, 1);
  EXPECT_EQ(ReadFile(out), "keep me");
  std::string fresh = home_.path() + "/fresh.json";
  failed = RunKivo(home_, Raw({"get", "v1/broken", "--output-file", fresh}));
  EXPECT_EQ(failed.status, 1);
  EXPECT_FALSE(std::filesystem::exists(fresh));
  size_t files = 0;
  // Adds 1 for each regular file directly in the home and 0 for directories, without descending.
  // The one file expected is out.json, kept from the failed call above.
  for (const auto& e : std::filesystem::directory_iterator(home_.path())) files += e.is_regular_file();
  EXPECT_EQ(files, 1u) << "no partial file is left beside the target";
}

TEST_F(RawE2ETest, RetriesAsTheFlagsSay) {
  fakes::FakeResponse busy = fakes::FakeResponse::Json(503, R"({"errors":[{"title":"busy"}]})");
  // Lets the client retry without a wait.
  busy.headers.emplace_back("Retry-After", "0");
  // Busy twice, then fine: the first run gives up at once, the second one retries.
  auto calls = std::make_shared<int>(0);
  server_.Route("GET", "/api/v1/flaky", [busy, calls](const fakes::RecordedRequest&) {
    // The counter goes up before the comparison, so calls 1 and 2 are busy and call 3 succeeds.
    // The first run uses up call 1; the second makes calls 2 and 3, which is why one retry is
    // enough and the total is 3.
    return ++*calls <= 2 ? busy : fakes::FakeResponse::Json(200, R"({"id":"ok"})");
  });

  Result once = RunKivo(home_, Raw({"get", "v1/flaky", "-q"}));
  EXPECT_EQ(once.status, 1);
  EXPECT_EQ(server_.request_count(), 1u);
  Result again = RunKivo(home_, Raw({"get", "v1/flaky", "-q", "--retry", "1"}));
  EXPECT_EQ(again.status, 0) << again.err;
  EXPECT_EQ(again.out, "ok\n");
  EXPECT_EQ(server_.request_count(), 3u);

  Result many = RunKivo(home_, Raw({"get", "v1/flaky", "--retry", "11"}));
  EXPECT_EQ(many.status, 1);
  EXPECT_EQ(many.err, "Error: invalid number of retries 11, must be between 0 and 10\n");
  // Still three: the number of retries is checked before anything is sent.
  EXPECT_EQ(server_.request_count(), 3u);
}

TEST_F(RawE2ETest, CredentialsStayWithTheServerWhenPagingElsewhere) {
  fakes::HttpServer other;
  other.Reply("GET", "/api/v1/items", fakes::FakeResponse::Json(200, R"({"data":[{"id":"b"}],"links":{}})"));
  // The first page's next link is an absolute address on the other server, spliced in between two
  // raw strings.
  server_.Reply("GET", "/api/v1/items",
                fakes::FakeResponse::Json(200, R"({"data":[{"id":"a"}],"links":{"next":{"href":")" +
                                                   other.base_url() + R"(/api/v1/items?page=2"}}})"));
  // The limit is what makes the client follow links at all; one item of five is not enough, so it
  // goes on to the other server.
  Result r = RunKivo(home_, Raw({"get", "v1/items", "--query", "limit=5", "-q"}));
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "a\nb\n");
  ASSERT_EQ(server_.request_count(), 1u);
  EXPECT_EQ(server_.requests()[0].Header("Authorization"), "Bearer tok");
  ASSERT_EQ(other.request_count(), 1u);
  // The second page is still fetched and printed, only without the credential, which belongs to
  // the server named on the command line.
  EXPECT_FALSE(other.requests()[0].HasHeader("Authorization"));
}

TEST_F(RawE2ETest, CompletionAndArgumentCount) {
  // These words are suggestions and not a limit, since "options" is accepted as well. After a
  // method the start of a path is offered, and after both arguments there are no candidates left,
  // only the closing line with the colon.
  Result methods = RunKivo(home_, {"__complete", "raw", ""});
  EXPECT_EQ(methods.out, "get\nput\npatch\npost\ndelete\n:4\n");
  Result path = RunKivo(home_, {"__complete", "raw", "get", ""});
  EXPECT_EQ(path.out, "v1/\n:2\n");
  Result later = RunKivo(home_, {"__complete", "raw", "get", "v1/items", ""});
  EXPECT_EQ(later.out, ":4\n");

  Result one = RunKivo(home_, {"raw", "get"});
  EXPECT_EQ(one.status, 1);
  EXPECT_EQ(one.err, "Error: accepts 2 arg(s), received 1\n");

  Result help = RunKivo(home_, {"raw", "--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.out.find("--body-values"), std::string::npos);
  EXPECT_NE(help.out.find("--retry"), std::string::npos);
  // Left out of the help but still accepted, as the paging test uses it.
  EXPECT_EQ(help.out.find("limitPageSize"), std::string::npos) << "hidden";
}

}  // namespace
}  // namespace kivo::e2e
