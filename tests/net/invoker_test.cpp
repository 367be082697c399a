// The invoker against a fake platform server on loopback: what reaches the server, what the
// output receives, and the errors and warnings of a call.
#include "net/invoker.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <sstream>

#include "net/request.h"
#include "tests/fakes/http_server.h"
#include "tests/net/test_host.h"

namespace kivo::net {
namespace {

using fakes::FakeResponse;
using fakes::HttpServer;
using fakes::RecordedRequest;
using ::testing::HasSubstr;
using testing::LogCapture;
using testing::TestHost;

// Items(200, 10) gives the ids r200 to r209, so an id tells which page it came from; n = 0 gives
// an empty string, which Page turns into an empty list.
std::string Items(int from, int n) {
  std::string s;
  for (int i = 0; i < n; ++i) {
    if (i) s += ",";
    s += "{\"id\":\"r" + std::to_string(from + i) + "\",\"n\":1.50}";
  }
  return s;
}

// An empty `next` still writes a "links" object, only without a next link. `next` goes into the
// JSON unescaped, so it must hold no quotes or backslashes.
std::string Page(int from, int n, const std::string& next) {
  std::string links = next.empty() ? "{}" : "{\"next\":{\"href\":\"" + next + "\"}}";
  return "{\"data\":[" + Items(from, n) + "],\"links\":" + links + "}";
}

// The headers given replace the response's whole list, so a test can leave out the Content-Type,
// as the one on untyped JSON does.
FakeResponse Resp(int status, std::vector<std::pair<std::string, std::string>> headers, std::string body) {
  FakeResponse r;
  r.status = status;
  r.headers = std::move(headers);
  r.body = std::move(body);
  return r;
}

// Each test gets its own server, host, invoker and output. Tests that go through a table build
// fresh ones for each case where request counts or output would otherwise add up.
class InvokerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    host_ = std::make_shared<TestHost>(server_.base_url(), "tok");
    auto inv = Invoker::NewInvoker(host_);
    ASSERT_TRUE(inv) << inv.error().message();
    inv_ = *inv;
    // Records the waits instead of sleeping, so retries take no real time. The lambda holds
    // `this`, so the invoker must not be used once the fixture is gone.
    inv_->SetSleeper([this](std::chrono::milliseconds d) { waits_.push_back(d); });
    auto h = output::NewHandler(out_, false, "", output::Format::kStandard);
    ASSERT_TRUE(h);
    handler_ = *h;
  }
  // An empty limit leaves the key out of the query altogether, which the invoker treats
  // differently from a limit that is given. The handler is the fixture's, so several calls in one
  // test write to the same out_.
  CallOptions Call(std::string path, std::string limit = "") {
    CallOptions c;
    c.Path = std::move(path);
    if (!limit.empty()) c.Query.Set("limit", limit);
    c.OutputHandler = handler_;
    return c;
  }
  Status Run(CallOptions& c) { return inv_->Invoke(context::Background(), c); }

  HttpServer server_;
  std::shared_ptr<TestHost> host_;
  std::shared_ptr<Invoker> inv_;
  // Declared before the handler that writes to it, so that it is destroyed after it.
  std::ostringstream out_;
  std::shared_ptr<output::Handler> handler_;
  std::vector<std::chrono::milliseconds> waits_;
};

// Each case breaks one setting and keeps the others valid, so the message shows which check
// refused it. 11 and -1 lie just outside the allowed 0 to 10, and 0 just below the smallest
// interval.
TEST_F(InvokerTest, BadSettingsFailBeforeAnyRequest) {
  struct Case {
    int retries, interval;
    std::string limit, error;
  } cases[] = {
      {11, 1, "", "invalid number of retries 11, must be between 0 and 10"},
      {-1, 1, "", "invalid number of retries -1, must be between 0 and 10"},
      {0, 0, "", "invalid retry-interval 0, must be at least 1"},
      {0, 1, "ten", "incorrect value \"ten\" for limit, should be an integer"},
  };
  for (const auto& c : cases) {
    CallOptions call = Call("/api/v1/items", c.limit);
    call.Retries = c.retries;
    call.RetryIntervalSeconds = c.interval;
    auto st = Run(call);
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().message(), c.error);
  }
  // Everything but the output handler is left at its default, so a call has to name where its
  // response goes.
  CallOptions none;
  none.Path = "/x";
  EXPECT_EQ(Run(none).error().message(), "no response-handling specified");
  // Counted over the four cases and the call without a handler: the checks all come before the
  // first send.
  EXPECT_EQ(server_.request_count(), 0u);
}

// Pages of 100 items each, numbered by the "page" query value; the next links name another host
// and path, which the invoker must not follow.
void ServePages(HttpServer& s, int pages, int last_page_items = 100, bool next_on_last = false) {
  s.Route("GET", "/api/v1/items", [pages, last_page_items, next_on_last](const RecordedRequest& r) {
    int page = 1;
    // A first request carries no page value and counts as page 1. For "page=2&limit=100", stoi
    // stops at the "&" and gives 2.
    auto q = r.target.find("page=");
    if (q != std::string::npos) page = std::stoi(r.target.substr(q + 5));
    bool last = page >= pages;
    // With next_on_last the last page links on as well, so the link alone cannot end the reading;
    // with no items on that page, the empty list has to.
    std::string next = (!last || next_on_last)
                           ? "https://elsewhere.example/other/path?page=" + std::to_string(page + 1)
                           : "";
    int n = last ? last_page_items : 100;
    // Ids run on over the pages: page 3 starts at r200.
    return FakeResponse::Json(200, Page((page - 1) * 100, n, next));
  });
}

// A limit is fetched in requests of 100 and the last page is cut to fit: 250 takes three requests
// and keeps 50 items of the third, 150 takes two and keeps 50 of the second. With 1000 asked and
// page 2 empty, the reading stops after two requests although page 2 links to page 3. Without a
// limit one page is read, whatever it links to.
TEST_F(InvokerTest, PagingTable) {
  struct Case {
    std::string name, limit;
    int pages, last_items;
    bool next_on_last;
    size_t requests, items;
  } cases[] = {
      {"limit over three pages", "250", 5, 100, false, 3, 250},
      {"no limit reads only the first page", "", 5, 100, false, 1, 100},
      {"an empty page with a next link ends the list", "1000", 2, 0, true, 2, 100},
      {"limit on the last page", "150", 2, 100, false, 2, 150},
      {"nothing at all", "", 1, 0, true, 1, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A server per case, so that its request count starts at zero.
    HttpServer s;
    ServePages(s, c.pages, c.last_items, c.next_on_last);
    auto host = std::make_shared<TestHost>(s.base_url(), "tok");
    auto inv = *Invoker::NewInvoker(host);
    std::ostringstream out;
    auto handler = *output::NewHandler(out, false, "", output::Format::kStandard);
    CallOptions call;
    call.Path = "/api/v1/items";
    if (!c.limit.empty()) call.Query.Set("limit", c.limit);
    call.OutputHandler = handler;
    auto st = inv->Invoke(context::Background(), call);
    ASSERT_TRUE(st) << st.error().message();
    auto reqs = s.requests();
    ASSERT_EQ(reqs.size(), c.requests);
    for (const auto& r : reqs) {
      // The next links name /other/path on another host; only their query may be used, so each
      // request stays on the call's own path and carries the token.
      EXPECT_EQ(r.path(), "/api/v1/items");
      EXPECT_EQ(r.Header("Authorization"), "Bearer tok");
      // Compares two truths: for a limit of 250, 150 or 1000 the target must hold "limit=100", and
      // without a limit it must not hold "limit=" at all.
      EXPECT_EQ(r.target.find(c.limit.empty() ? "limit=" : "limit=100") != std::string::npos,
                !c.limit.empty())
          << r.target;
    }
    // Parsing without exceptions gives a discarded value on bad JSON, so broken joins between
    // pages fail here with the output shown. It is the whole output that must be one array, not
    // each page.
    auto parsed = nlohmann::json::parse(out.str(), nullptr, false);
    ASSERT_FALSE(parsed.is_discarded()) << out.str();
    ASSERT_TRUE(parsed.is_array());
    EXPECT_EQ(parsed.size(), c.items);
    // An empty result is still a list, so a script reading the output gets valid JSON.
    if (c.items == 0) {
      EXPECT_EQ(out.str(), "[]\n");
    }
  }
}

TEST_F(InvokerTest, PagesJoinIntoOneListWithServerBytesKept) {
  server_.Route("GET", "/api/v1/items", [](const RecordedRequest& r) {
    // This page has no "links" object at all, which ends the list just as an empty one does, with
    // 2 of the 5 items asked for.
    if (r.target.find("page=2") != std::string::npos)
      return FakeResponse::Json(200, "{\"data\":[{\"id\":\"b\",\"v\":1E+2}]}");
    return FakeResponse::Json(200,
                              "{\"data\":[{\"id\":\"a\",\"v\":1.50,\"s\":\"\\u00e9<\"}],"
                              "\"links\":{\"next\":{\"href\":\"/api/v1/items?page=2\"}}}");
  });
  CallOptions call = Call("/api/v1/items", "5");
  ASSERT_TRUE(Run(call));
  EXPECT_EQ(out_.str(),
            "[\n  {\n    \"id\": \"a\",\n    \"v\": 1.50,\n    \"s\": \"\\u00e9<\"\n  },\n\n"
            "  {\n    \"id\": \"b\",\n    \"v\": 1E+2\n  }\n]\n");
}

TEST_F(InvokerTest, RawModeCapsTheLimitAndDoesNotPage) {
  // Has to exist before the call, since it collects what is logged while it lives.
  LogCapture log;
  ServePages(server_, 5);
  CallOptions call = Call("/api/v1/items", "500");
  call.Raw = true;
  ASSERT_TRUE(Run(call));
  // The first of the five pages links on, yet no second request may follow.
  ASSERT_EQ(server_.request_count(), 1u);
  EXPECT_THAT(server_.requests()[0].target, HasSubstr("limit=100"));
  EXPECT_THAT(log.text(), HasSubstr("Limit-option changed to max-limit per request (100): pagination is not "
                                    "supported in raw-mode."));
  // The whole body, re-indented, with its links.
  EXPECT_THAT(out_.str(), HasSubstr("\"links\": {"));
}

// A 429 is retried up to ten times even when no retries are asked for, which makes 11 requests;
// other failures are sent once plus the retries asked for, so 502 with two retries makes 3. With a
// retry asked for, even a 404 is sent again. The case with one 429 answer needs the server to
// repeat its last answer for all 11 requests.
TEST_F(InvokerTest, RetryTable) {
  struct Case {
    std::string name;
    std::vector<FakeResponse> answers;
    int retries;
    size_t requests;
    std::string error;  // "" when the call succeeds
    // Left empty where the waits are not checked, as for the ten retries of the 429; it does not
    // mean that no wait is expected.
    std::vector<std::chrono::milliseconds> waits;
  };
  auto with = [](FakeResponse r, std::string k, std::string v) {
    r.headers.emplace_back(std::move(k), std::move(v));
    return r;
  };
  // In the last case the seconds given, times 1000, would not fit the 64-bit millisecond count.
  // The wait is capped at the largest whole number of seconds that does: 9223372036854775 s, or
  // 9223372036854775000 ms.
  std::vector<Case> cases = {
      {"429 with Retry-After is retried without retries asked",
       {with(FakeResponse::Text(429, ""), "Retry-After", "2"), FakeResponse::Json(200, "{}")},
       0,
       2,
       "",
       {std::chrono::seconds(2)}},
      {"429 gives up after ten retries", {FakeResponse::Text(429, "")}, 0, 11, "429 Too Many Requests", {}},
      {"503 without retries fails at once",
       {FakeResponse::Text(503, "")},
       0,
       1,
       "503 Service Unavailable",
       {}},
      {"502 with two retries is sent three times",
       {FakeResponse::Text(502, "")},
       2,
       3,
       "502 Bad Gateway",
       {std::chrono::seconds(1), std::chrono::seconds(1)}},
      {"404 with a retry", {FakeResponse::Text(404, ""), FakeResponse::Json(200, "{}")}, 1, 2, "", {}},
      {"a huge Retry-After saturates instead of overflowing",
       {with(FakeResponse::Text(429, ""), "Retry-After", "9223372036854775807"),
        FakeResponse::Json(200, "{}")},
       0,
       2,
       "",
       {std::chrono::milliseconds(INT64_MAX / 1000 * 1000)}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    HttpServer s;
    s.Sequence("GET", "/r", c.answers);
    auto inv = *Invoker::NewInvoker(std::make_shared<TestHost>(s.base_url()));
    std::vector<std::chrono::milliseconds> waits;
    // Without this the case with the huge Retry-After would never end.
    inv->SetSleeper([&](std::chrono::milliseconds d) { waits.push_back(d); });
    std::ostringstream out;
    CallOptions call;
    call.Path = "/r";
    call.Retries = c.retries;
    call.OutputHandler = *output::NewHandler(out, false, "", output::Format::kStandard);
    auto st = inv->Invoke(context::Background(), call);
    EXPECT_EQ(s.request_count(), c.requests);
    // Success is turned into an empty text, so one comparison covers both outcomes.
    EXPECT_EQ(st ? std::string() : st.error().message(), c.error);
    if (!c.waits.empty()) {
      EXPECT_EQ(waits, c.waits);
    }
  }
}

// Only the failed page is asked for again: pages 1, 2, 3 and 3 make four requests. Starting over
// from page 1 would send more and could repeat items.
TEST_F(InvokerTest, FailureOnThirdPageRetriesThatPage) {
  int third = 0;
  server_.Route("GET", "/api/v1/items", [&third](const RecordedRequest& r) {
    if (r.target.find("page=3") != std::string::npos) {
      // The count goes up on each request for page 3, so the first gets the 503 and the next one
      // the items.
      if (third++ == 0) return FakeResponse::Text(503, "busy");
      return FakeResponse::Json(200, Page(200, 10, ""));
    }
    int page = r.target.find("page=2") != std::string::npos ? 2 : 1;
    // The link's path /x has no route here, so the paging works only if the call's own path is
    // kept.
    return FakeResponse::Json(200, Page((page - 1) * 100, 100, "/x?page=" + std::to_string(page + 1)));
  });
  CallOptions call = Call("/api/v1/items", "1000");
  call.Retries = 1;
  ASSERT_TRUE(Run(call));
  auto reqs = server_.requests();
  ASSERT_EQ(reqs.size(), 4u);
  EXPECT_EQ(reqs[2].target, reqs[3].target);
  EXPECT_THAT(reqs[3].target, HasSubstr("page=3"));
  // 100 + 100 + 10 items: the failed try neither adds to the list nor breaks it.
  EXPECT_EQ(nlohmann::json::parse(out_.str()).size(), 210u);
}

// Pages are written as they arrive, not gathered first, so the items r0 and r1 of page 1 are
// already out when page 2 fails. A caller has to go by the status, since output alone does not
// mean success.
TEST_F(InvokerTest, FailureOnALaterPageKeepsEarlierOutput) {
  server_.Route("GET", "/api/v1/items", [](const RecordedRequest& r) {
    if (r.target.find("page=2") != std::string::npos) return FakeResponse::Text(500, "no");
    return FakeResponse::Json(200, Page(0, 2, "/x?page=2"));
  });
  CallOptions call = Call("/api/v1/items", "10");
  auto st = Run(call);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(), "500 Internal Server Error");
  EXPECT_THAT(out_.str(), HasSubstr("\"r1\""));
}

TEST_F(InvokerTest, ARetriedPostSendsItsWholeBodyAgain) {
  server_.Sequence("POST", "/api/v1/things",
                   {FakeResponse::Text(503, ""), FakeResponse::Json(201, "{\"id\":\"n\"}")});
  CallOptions call = Call("/api/v1/things");
  call.Method = "POST";
  call.ContentType = "application/json";
  // A stream reader has no known size and can be read only once, so the invoker has to keep the
  // bytes to know the length, 12, and to send them a second time. A plain bytes reader would not
  // put this to the test.
  call.Body = std::make_shared<utils::StreamReader>(std::make_shared<utils::BytesReader>("{\"name\":\"x\"}"));
  call.Retries = 1;
  ASSERT_TRUE(Run(call));
  auto reqs = server_.requests();
  ASSERT_EQ(reqs.size(), 2u);
  for (const auto& r : reqs) {
    EXPECT_EQ(r.body, "{\"name\":\"x\"}");
    EXPECT_EQ(r.Header("Content-Length"), "12");
    EXPECT_EQ(r.Header("Content-Type"), "application/json");
  }
  EXPECT_EQ(out_.str(), "{\n  \"id\": \"n\"\n}\n");
}

// An HTML error page is reduced to its trimmed title, and without a title to the status line. A
// JSON body is indented below the status line with its numbers kept as sent; if it does not parse,
// only the line break after the status is left. A plain text body is dropped.
TEST_F(InvokerTest, ErrorTextsFromResponses) {
  struct Case {
    FakeResponse answer;
    std::string error;
  } cases[] = {
      {Resp(403, {{"Content-Type", "text/html; charset=utf-8"}},
            "<html><TITLE> Access denied </TITLE></html>"),
       "Access denied"},
      {Resp(403, {{"Content-Type", "text/html"}}, "<html><body>no</body></html>"), "403 Forbidden"},
      {Resp(400, {{"Content-Type", "application/problem+json"}}, "{\"title\":\"bad\",\"n\":1.0}"),
       "400 Bad Request\n{\n  \"title\": \"bad\",\n  \"n\": 1.0\n}"},
      {Resp(400, {{"Content-Type", "application/json"}}, "not json"), "400 Bad Request\n"},
      {Resp(409, {{"Content-Type", "text/plain"}}, "conflict"), "409 Conflict"},
  };
  for (const auto& c : cases) {
    HttpServer s;
    s.Reply("GET", "/e", c.answer);
    auto inv = *Invoker::NewInvoker(std::make_shared<TestHost>(s.base_url()));
    CallOptions call;
    call.Path = "/e";
    call.OutputHandler = handler_;
    auto st = inv->Invoke(context::Background(), call);
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().message(), c.error);
  }
}

// In the path the space and the colon are escaped, while the slashes and ".." stay as they are.
// The query is sorted by key, and of two values for q only the first is sent. "a%2Fb+c" goes out
// as a%2Fb%2Bc: an escape already there is not escaped twice, and the plus stays a plus rather
// than a space. "100%" holds no valid escape, so its percent sign is escaped.
TEST_F(InvokerTest, PathAndQueryOnTheWire) {
  server_.Fallback([](const RecordedRequest&) { return FakeResponse::Json(200, "{}"); });
  CallOptions call = Call("/api/v1/items/a b:c/../d");
  call.Query.Set("q", "x y");
  call.Query.Add("q", "second");
  call.Query.Set("enc", "a%2Fb+c");
  call.Query.Set("bad", "100%");
  ASSERT_TRUE(Run(call));
  EXPECT_EQ(server_.requests()[0].target, "/api/v1/items/a%20b%3Ac/../d?bad=100%25&enc=a%2Fb%2Bc&q=x%20y");
  // The "://" of a URL inside the path is escaped whole, but the slash after its host still
  // separates path segments.
  EXPECT_EQ(pathEscape("/v1/items/https://x.example/y"), "/v1/items/https%3A%2F%2Fx.example/y");
}

TEST_F(InvokerTest, HostPathPrefixAndAuthorizationValues) {
  server_.Fallback([](const RecordedRequest&) { return FakeResponse::Json(200, "{}"); });
  // The base URL's own path must stay in front of the call's path, and the empty token must leave
  // the Authorization header out rather than send an empty one. The third value has to reach the
  // server twice, as query value and as header.
  auto host = std::make_shared<TestHost>(server_.base_url() + "/proxy", "", "0123456789ABCDEF");
  host->headers.Set("X-Extra", "1");
  auto inv = *Invoker::NewInvoker(host);
  CallOptions call = Call("/api/v1/apps");
  call.Header.Set("X-Extra", "from-call");
  ASSERT_TRUE(inv->Invoke(context::Background(), call));
  auto r = server_.requests()[0];
  EXPECT_EQ(r.target, "/proxy/api/v1/apps?xrfKey=0123456789ABCDEF");
  EXPECT_EQ(r.Header("X-Kivo-XrfKey"), "0123456789ABCDEF");
  // The call sets this header too; the host's value wins.
  EXPECT_EQ(r.Header("X-Extra"), "1");
  EXPECT_FALSE(r.HasHeader("Authorization"));
}

TEST_F(InvokerTest, DeleteWithNoContentSucceedsWithoutOutput) {
  server_.Reply("DELETE", "/api/v1/items/1", FakeResponse::Text(204, ""));
  CallOptions call = Call("/api/v1/items/1");
  call.Method = "DELETE";
  ASSERT_TRUE(Run(call));
  EXPECT_EQ(out_.str(), "");
  auto r = server_.requests()[0];
  // A missing body has the size -1, which must not reach the wire as a length.
  EXPECT_NE(r.Header("Content-Length"), "-1");
}

// Without a Content-Type the body is taken for text even though it is JSON with a next link: it is
// not paged, though 10 items were asked for, and not indented, so the output equals the body byte
// for byte.
TEST_F(InvokerTest, UntypedJsonIsSniffedAsTextAndWrittenWhole) {
  server_.Reply("GET", "/u", Resp(200, {}, Page(0, 1, "/u?page=2")));
  CallOptions call = Call("/u", "10");
  ASSERT_TRUE(Run(call));
  EXPECT_EQ(server_.request_count(), 1u);
  EXPECT_EQ(out_.str(), Page(0, 1, "/u?page=2"));
}

TEST_F(InvokerTest, CredentialsStayWithTheHostsOrigin) {
  // On the same machine but on another port, which makes it another origin.
  HttpServer other;
  other.Fallback([](const RecordedRequest&) { return FakeResponse::Json(200, "{\"ok\":true}"); });
  host_->headers.Set("X-Secret-Header", "s");
  // The two ways a response can lead away: a Location on a 201, followed by the call's callback,
  // and an ordinary 302 redirect. Both must drop the token and the host's own headers.
  server_.Reply("POST", "/api/v1/export", Resp(201, {{"Location", other.base_url() + "/download/1"}}, ""));
  server_.Reply("GET", "/hop", FakeResponse::Redirect(302, other.base_url() + "/landed"));
  server_.Reply("POST", "/api/v1/local", Resp(201, {{"Location", "/api/v1/result/2"}}, ""));
  server_.Reply("GET", "/api/v1/result/2", FakeResponse::Json(200, "{\"r\":2}"));

  CallOptions exp = Call("/api/v1/export");
  exp.Method = "POST";
  exp.LocationCallback = Invoker::FollowSpecialRedirect;
  ASSERT_TRUE(Run(exp));
  CallOptions hop = Call("/hop");
  ASSERT_TRUE(Run(hop));
  auto away = other.requests();
  // Both hops must have arrived, or the loop below would pass without having checked them.
  ASSERT_EQ(away.size(), 2u);
  for (const auto& r : away) {
    EXPECT_FALSE(r.HasHeader("Authorization")) << r.target;
    EXPECT_FALSE(r.HasHeader("X-Secret-Header")) << r.target;
  }

  // The counterpart: a relative Location stays on the host's origin, so the follow-up request must
  // still carry the token.
  CallOptions local = Call("/api/v1/local");
  local.Method = "POST";
  local.LocationCallback = Invoker::FollowSpecialRedirect;
  ASSERT_TRUE(Run(local));
  auto reqs = server_.requests();
  EXPECT_EQ(reqs.back().target, "/api/v1/result/2");
  EXPECT_EQ(reqs.back().Header("Authorization"), "Bearer tok");
}

TEST_F(InvokerTest, DeprecationWarnsOncePerCall) {
  LogCapture log;
  // Both pages carry the same headers, so a warning given per response instead of per call would
  // show up twice.
  server_.Route("GET", "/api/v1/items", [](const RecordedRequest& r) {
    auto res = FakeResponse::Json(200, r.target.find("page=2") != std::string::npos
                                           ? Page(1, 1, "")
                                           : Page(0, 1, "/api/v1/items?page=2"));
    // "@1" is a Unix time in seconds, one second into 1970-01-01, the day the warning names.
    res.headers.emplace_back("Deprecation", "@1");
    res.headers.emplace_back("Sunset", "Sun, 06 Nov 2044 08:49:37 GMT");
    // The documentation link is given twice, once among several rel values, and must be printed
    // once; the rel=alternate link must not be printed.
    res.headers.emplace_back(
        "Link", "<https://docs.example/dep>; rel=\"deprecation\", <https://docs.example/alt>; rel=alternate");
    res.headers.emplace_back("Link", "<https://docs.example/dep>; rel=\"sunset deprecation\"");
    return res;
  });
  CallOptions call = Call("/api/v1/items", "10");
  // The two dates are left empty, so those in the warning come from the headers; the text goes on
  // a line of its own.
  call.Deprecation = DeprecationInfo{"", "", "Use the new items."};
  ASSERT_TRUE(Run(call));
  std::string text = log.text();
  std::string expected =
      "WARNING: This API response signals a deprecation (since 1970-01-01), earliest removal 2044-11-06.\n"
      "  Use the new items.\n  More info: https://docs.example/dep\n";
  EXPECT_THAT(text, HasSubstr(expected));
  // The first and the last match are the same one, so there is exactly one warning.
  EXPECT_EQ(text.find("WARNING"), text.rfind("WARNING"));
}

// A date in the past reads "since", one in the future "starting", and a value without a date, such
// as "true", gives neither. Besides the @ form, the two older HTTP date forms are read as well. A
// Sunset that is no date is shown as it came. The call's own info is enough for a warning without
// any header, and with neither nothing is logged.
TEST(Deprecation, MessageTable) {
  struct Case {
    std::vector<std::pair<std::string, std::string>> headers;
    std::optional<DeprecationInfo> info;
    std::string expected;  // "" when nothing is logged
  } cases[] = {
      {{}, std::nullopt, ""},
      {{{"Deprecation", "@99999999999"}},
       std::nullopt,
       "WARNING: This API response signals a deprecation starting 5138-11-16.\n"},
      {{{"Deprecation", "true"}}, std::nullopt, "WARNING: This API response signals a deprecation.\n"},
      {{{"Deprecation", "Sunday, 06-Nov-94 08:49:37 GMT"}, {"Sunset", "soon"}},
       std::nullopt,
       "WARNING: This API response signals a deprecation (since 1994-11-06), earliest removal soon.\n"},
      {{{"Deprecation", "Sun Nov  6 08:49:37 1994"}},
       std::nullopt,
       "WARNING: This API response signals a deprecation (since 1994-11-06).\n"},
      {{},
       DeprecationInfo{"2024-01", "2025-01", ""},
       "WARNING: This API response signals a deprecation (since 2024-01), earliest removal 2025-01.\n"},
  };
  for (const auto& c : cases) {
    // Made anew for each case, so the text compared is that case's alone.
    LogCapture log;
    http::Headers h;
    for (const auto& [k, v] : c.headers) h.Add(k, v);
    checkDeprecation(c.info, h);
    EXPECT_EQ(log.text(), c.expected);
  }
}

TEST(APIVersion, Warnings) {
  // An empty argument leaves its header out, so a request that names no version and a response
  // that names none can both be tried. The last argument of the check is the build time, from
  // which the default version follows.
  auto run = [](std::string req, std::string res) {
    LogCapture log;
    http::Headers a, b;
    if (!req.empty()) a.Set("Kivo-Api-Version", req);
    if (!res.empty()) b.Set("Kivo-Api-Version", res);
    checkAPIVersionMismatch(a, b, "2024-06-03T10:00:00Z");
    return log.text();
  };
  // With no version in the response, the text after "Defaulting to" stays empty.
  EXPECT_EQ(
      run("24-1", ""),
      "WARNING: Invalid API version \"24-1\" does not match the expected format yyyy-mm. Defaulting to \n");
  // No warning when both sides agree, nor when the request named no version and so cannot
  // disagree.
  EXPECT_EQ(run("2024-02", "2024-02"), "");
  EXPECT_EQ(run("", "2024-02"), "");
  // The build of 2024-06 speaks 2024-05 by default.
  EXPECT_EQ(
      run("1999-02", "2024-08"),
      "WARNING: The API version you requested (1999-02) is not supported by the server. The default API "
      "version for this kivo-cli release is 2024-05. The server responded with version 2024-08, which will "
      "be used instead.\n");
  // Here the version asked for is this release's own default and the server's is newer, so the
  // advice is to update instead of naming the default.
  EXPECT_EQ(
      run("2024-05", "2024-08"),
      "WARNING: This release is running on a no longer supported API version 2024-05. Please update to a "
      "newer kivo-cli version. The server responded with version 2024-08, which will be used instead.\n");
  // The same request against an older server: an update would not help, so the message only states
  // the mismatch.
  EXPECT_EQ(run("2024-05", "2024-02"),
            "WARNING: The API version you requested (2024-05) is not supported by the server. The server "
            "responded with version 2024-02, which will be used instead.\n");
}

TEST(RetryWait, HeaderForms) {
  http::Headers none;
  // Without the header the wait is the interval passed in, in seconds.
  EXPECT_EQ(retryWait(none, 3, 0), std::chrono::seconds(3));
  http::Headers secs;
  secs.Set("Retry-After", "7");
  EXPECT_EQ(retryWait(secs, 1, 0), std::chrono::seconds(7));
  http::Headers date;
  date.Set("Retry-After", "Sun, 06 Nov 1994 08:49:37 GMT");
  // The last argument is the current time in Unix seconds, and 784111777 is the moment the header
  // names. Four seconds before it the wait is 5: one second is added, so the retry does not come
  // too early.
  EXPECT_EQ(retryWait(date, 1, 784111777 - 4), std::chrono::seconds(5));
  // A moment already past gives no wait, not a negative one.
  EXPECT_EQ(retryWait(date, 1, 784111777 + 100), std::chrono::seconds(0));
  LogCapture log;
  http::Headers bad;
  bad.Set("Retry-After", "soon");
  // A value that is neither a number nor a date falls back to the interval and is logged, not
  // treated as an error.
  EXPECT_EQ(retryWait(bad, 2, 0), std::chrono::seconds(2));
  EXPECT_THAT(log.text(), HasSubstr("Unrecognized time format in Reply-After header: parsing time \"soon\""));
}

// The id is the last segment of the Location the server answers with. The call sets neither path,
// method nor content type, so the upload has to fill them in.
TEST_F(InvokerTest, TemporaryContentUpload) {
  server_.Reply("POST", "/api/v1/temp-contents",
                Resp(201, {{"Location", "/api/v1/temp-contents/abc123"}}, ""));
  CallOptions call;
  call.Body = std::make_shared<utils::BytesReader>("payload");
  auto id = inv_->UploadTemporaryContent(context::Background(), call, false);
  ASSERT_TRUE(id) << id.error().message();
  EXPECT_EQ(*id, "abc123");
  auto r = server_.requests()[0];
  EXPECT_EQ(r.body, "payload");
  EXPECT_EQ(r.Header("Content-Type"), "application/octet-stream");
  // The regex must match the whole target, so filename is the only query value. A made-up name may
  // have escaped spaces before its digits.
  EXPECT_THAT(r.target, ::testing::MatchesRegex("/api/v1/temp-contents\\?filename=kivo_cli_(%20)*[0-9]+"));

  HttpServer bare;
  bare.Reply("POST", "/api/v1/temp-contents", FakeResponse::Text(201, ""));
  auto inv = *Invoker::NewInvoker(std::make_shared<TestHost>(bare.base_url()));
  CallOptions again;
  again.Body = std::make_shared<utils::BytesReader>("x");
  // A 201 alone is not enough: without a Location there is no id to return, so the upload counts
  // as failed.
  auto none = inv->UploadTemporaryContent(context::Background(), again, false);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().message(), "failed to upload file: could not retrieve file-id from response");

  CallOptions notfile;
  notfile.Body = std::make_shared<utils::BytesReader>("x");
  // The last argument asks for a resumable upload, which takes a file only; the message names the
  // type of the body it was given.
  auto refused = inv->UploadTemporaryContent(context::Background(), notfile, true);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(),
            "cannot create resumable-upload of contents of type *bytes.Reader, must be file");
}

// The request is built in full, so it can be looked at, but not sent, and the call still succeeds.
TEST_F(InvokerTest, DryRunSendsNothing) {
  inv_->SetDryRun();
  CallOptions call = Call("/api/v1/items", "3");
  ASSERT_TRUE(Run(call));
  EXPECT_EQ(server_.request_count(), 0u);
  ASSERT_NE(inv_->last_built_request(), nullptr);
  // A limit below 100 goes out as it is, unlike the larger ones in the paging tests.
  EXPECT_EQ(inv_->last_built_request()->url.RequestURI(), "/api/v1/items?limit=3");
}

TEST(ContentType, FromHeader) {
  // A type ending in "+json" counts as plain JSON, so its body is handled like any other JSON
  // response; parameters such as the charset are cut off.
  EXPECT_EQ(getContentTypeFromHeader("application/vnd.api+json"), "application/json");
  EXPECT_EQ(getContentTypeFromHeader("application/problem+json; charset=utf-8"), "application/json");
  EXPECT_EQ(getContentTypeFromHeader("text/html; charset=utf-8"), "text/html");
  // A value without a slash is no media type and gives an empty text.
  EXPECT_EQ(getContentTypeFromHeader("garbage"), "");
  // The tags match in either case, even when the two differ; without a closing tag there is no
  // title.
  EXPECT_EQ(extractHTMLTitle("<TITLE>x</title>"), "x");
  EXPECT_EQ(extractHTMLTitle("<title>x"), "");
}

}  // namespace
}  // namespace kivo::net
