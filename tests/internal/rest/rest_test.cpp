/*
 * Checks the REST caller and the helpers around it: query encoding, id patterns, paging filters,
 * HTML titles and metadata decoding. The pure helpers are called directly. Caller tests build a
 * caller from fixed settings, on a fake HTTP server or on an in-memory transport, register
 * answers, make a call, and then compare the output with the requests that were recorded. Much of
 * what they protect is on the wire: which headers go to which origin, how often a request is
 * repeated and how pages are joined.
 */
#include "internal/rest/rest.h"

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "internal/log/format_json.h"
#include "internal/netlog/netlog.h"
#include "internal/utils/readers.h"
#include "tests/fakes/http_registry.h"
#include "tests/fakes/http_server.h"

namespace kivo::rest {
namespace {

using fakes::FakeResponse;

// With the defaults the answer has neither headers nor a body, which is what the tests for empty
// responses need.
FakeResponse Resp(int status, std::vector<std::pair<std::string, std::string>> headers = {},
                  std::string body = "") {
  FakeResponse r;
  r.status = status;
  r.headers = std::move(headers);
  r.body = std::move(body);
  return r;
}

// Settings with fixed answers: one base URL for all requests, the app "abc" and a single
// authorization header. The base is parsed anew at each RestBaseUrl call, so a malformed one would
// show up there as an error and not at construction.
class FakeSettings : public CallerSettings {
 public:
  explicit FakeSettings(std::string base, boot::ServerType type = boot::ServerType::kCloud)
      : base_(std::move(base)), type_(type) {}
  Expected<std::string> AppId() const override { return app_; }
  dynconf::HeaderMap Headers() const override { return headers_; }
  // The tests choose the output form in InvokeOptions, for example with Quiet or Raw, so the
  // settings supply no mode.
  std::unique_ptr<log::PrintMode> PrintMode() const override { return nullptr; }
  Expected<std::string> RestAdaptedAppId() const override { return app_; }
  Expected<url::URL> RestBaseUrl() const override { return url::Parse(base_); }
  std::string Server() const override { return base_; }
  boot::ServerType ServerType() const override { return type_; }
  Expected<tls::Settings> TlsConfig() const override { return tls::Settings{}; }

  std::string base_;
  boot::ServerType type_;
  std::string app_ = "abc";
  // The bearer text is what tests search for to see whether credentials were sent. It is stored
  // under a lower-case key, yet the recorded requests find it as "Authorization".
  dynconf::HeaderMap headers_{{"authorization", {"Bearer secret"}}};
};

// Runs a caller against a fake HTTP server, for tests that need real requests, redirects between
// origins or several answers in turn. Waiting is replaced by a recorder, so retry tests finish at
// once and can still check the delays.
class CallerTest : public ::testing::Test {
 protected:
  // The sleeper keeps a pointer to the fixture, so the returned caller must not make calls after
  // the test has ended. A second Make replaces settings_, while an earlier caller was given the
  // settings of its own time.
  std::shared_ptr<Caller> Make(boot::ServerType type = boot::ServerType::kCloud) {
    settings_ = std::make_shared<FakeSettings>(server_.base_url() + "/api", type);
    auto c = Caller::NewCaller(settings_);
    EXPECT_TRUE(c.has_value());
    (*c)->SetSleeper([this](std::chrono::seconds s) { slept_.push_back(s.count()); });
    return *c;
  }
  fakes::HttpServer server_;
  std::shared_ptr<FakeSettings> settings_;
  // Seconds asked of the sleeper, in the order of the waits.
  std::vector<int64_t> slept_;
};

// The caller on an in-memory transport, for tests that need answers and no socket.
class CallerStubTest : public ::testing::Test {
 protected:
  // Nothing connects to this address: the transport given as the second argument answers, and the
  // base only supplies the "/api" path prefix that the stubs are registered under.
  std::shared_ptr<Caller> Make() {
    settings_ = std::make_shared<FakeSettings>("http://127.0.0.1:1/api");
    return std::make_shared<Caller>(settings_, stubs_);
  }
  // Fails the test if a registered stub was never requested, so each stub here also states that
  // the call must happen.
  void TearDown() override { stubs_->Verify(); }
  std::shared_ptr<fakes::HttpRegistry> stubs_ = std::make_shared<fakes::HttpRegistry>();
  std::shared_ptr<FakeSettings> settings_;
};

// Keys come out sorted. A valid escape such as a%20b is kept and not escaped twice, but %zz is no
// escape, so its percent sign becomes %25. A plus is written as %2B because a bare one may be read
// as a blank.
TEST(Encode, EscapesBlanksAndKeepsEscapes) {
  EXPECT_EQ(Encode({{"q", "a b"}, {"p", "x+y"}, {"e", "a%20b"}, {"bad", "%zz"}}),
            "bad=%25zz&e=a%20b&p=x%2By&q=a%20b");
}

// App ids are eight lower-case hex digits, alone or as the first group of the full 8-4-4-4-12
// form. An extra group, a cut-off group or upper case is refused. The 24 digit form is an item id
// and must not pass as an app id, since name lookup treats the two differently.
TEST(Ids, AppAndItemIds) {
  struct Case {
    const char* text;
    bool app, item;
  } cases[] = {
      {"abcdef01", true, false},
      {"abcdef01-1234-5678-9abc-def012345678", true, false},
      {"abcdef01-1234-5678-9abc-def012345678-12", false, false},
      {"0123456789abcdef01234567", false, true},
      {"ABCDEF01", false, false},
      {"", false, false},
      {"abcdef01-123", false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(isAppID(c.text), c.app) << c.text;
    EXPECT_EQ(isItemID(c.text), c.item) << c.text;
  }
}

TEST(Filters, StandardJoinsPagesAndDropsSelfLinks) {
  // The filter keeps state between pages: the first one opens the array, later ones add a comma,
  // and the page without a next link closes it. The joined text is therefore valid JSON only after
  // the last page.
  JsonPagingFilter f(10, 100, toStandardOutput);
  std::string out = f.Filter(
      R"({"data":[{"id":"1","links":{"self":{"href":"x"}}}],"links":{"next":{"href":"http://h/p?a=1"}}})");
  ASSERT_TRUE(f.Next().has_value());
  out += f.Filter(R"({"data":[{"id":"2","links":{"related":{"href":"y"}}}]})");
  EXPECT_FALSE(f.Next().has_value());
  // Item 1 had nothing but a self link, so its whole "links" object is gone; item 2 keeps "links"
  // because "related" remains.
  EXPECT_EQ(out,
            "[\n  {\n    \"id\": \"1\"\n  },\n  {\n    \"id\": \"2\",\n    \"links\": {\n      \"related\": "
            "{\n        \"href\": \"y\"\n      }\n    }\n  }\n]\n");
  EXPECT_TRUE(nlohmann::json::accept(out));
}

// Long pages are formatted a part at a time: the joined output of several long pages must be
// what formatting all their items as one decoded list gives.
TEST(Filters, LongPagesJoinAsOneDecodedList) {
  // Builds a page of n items numbered from the given start, with a next link if more is set. The
  // angle brackets, the number 1.50 and the self link are there because formatting changes each of
  // them or could.
  auto page = [](int from, int n, bool more) {
    std::string s = R"({"data":[)";
    for (int i = from; i < from + n; ++i) {
      s += std::string(i > from ? "," : "") + R"({"name":"<n)" + std::to_string(i) + R"(>","id":")" +
           std::to_string(i) + R"(","v":1.50,"links":{"self":{"href":"/x"}}})";
    }
    s += "]";
    if (more) s += R"(,"links":{"next":{"href":"http://h/p?page=2"}})";
    return s + "}";
  };
  // The sizes lie just below, at and just above 1000, and well past it, so that seams between
  // parts fall in different places. The limit of 10 * n is never reached by the two pages of n
  // items.
  for (int n : {999, 1000, 1001, 2500}) {
    JsonPagingFilter standard(10 * n, 100, toStandardOutput), quiet(10 * n, 100, toQuietOutput);
    std::string out = standard.Filter(page(0, n, true)), ids = quiet.Filter(page(0, n, true));
    ASSERT_TRUE(standard.Next().has_value());
    out += standard.Filter(page(n, n, false));
    ids += quiet.Filter(page(n, n, false));
    EXPECT_FALSE(standard.Next().has_value());
    EXPECT_EQ(standard.ItemsReceived(), 2 * n);

    nlohmann::json all = nlohmann::json::array();
    std::string want_ids;
    for (int i = 0; i < 2 * n; ++i) {
      // The expected value is 1.5 although the pages say 1.50: numbers are decoded and written
      // again here, unlike in output that keeps the source text.
      all.push_back({{"name", "<n" + std::to_string(i) + ">"}, {"id", std::to_string(i)}, {"v", 1.5}});
      want_ids += std::to_string(i) + "\n";
    }
    // Compared with == inside EXPECT_TRUE, as EXPECT_EQ would print both texts, thousands of items
    // long, on a failure.
    EXPECT_TRUE(out == log::FormatAsJSON(all)) << n << " items a page";
    EXPECT_EQ(ids, want_ids) << n << " items a page";
  }
  // Text that does not decode (invalid UTF-8 in the last item) goes out unchanged.
  std::string broken = page(0, 1500, false);
  // The search from the end puts the bad byte into the very last item. Since the output must equal
  // the input, no formatted part may go out before the whole page is known to decode.
  broken.insert(broken.rfind("\"id\""), "\"bad\":\"\xff\",");
  JsonPagingFilter f(0, 100, toStandardOutput);
  EXPECT_EQ(f.Filter(broken), broken);
}

TEST(Filters, LimitAdaptsNextAndStops) {
  // The limit is 50 at 20 a page. After the first page 30 items are still wanted, so limit=20
  // stays; after the second only 10 are, and the next link is rewritten to limit=10 with its other
  // parameters untouched.
  JsonPagingFilter f(50, 20, toQuietOutput);
  std::string page = R"({"data":[)";
  for (int i = 0; i < 20; ++i) page += std::string(i ? "," : "") + R"({"id":"x"})";
  page += R"(],"links":{"next":{"href":"http://h/p?limit=20&next=abc"}}})";
  f.Filter(page);
  EXPECT_EQ(f.Next()->raw_query, "limit=20&next=abc");
  f.Filter(page);
  EXPECT_EQ(f.Next()->raw_query, "limit=10&next=abc");
  // Five of five items have arrived, so there is no next page even though the server offers one.
  JsonPagingFilter g(5, 5, toQuietOutput);
  g.Filter(
      R"({"data":[{"id":"1"},{"id":"2"},{"id":"3"},{"id":"4"},{"id":"5"}],"links":{"next":{"href":"http://h/p"}}})");
  EXPECT_FALSE(g.Next().has_value());
}

// The title as the HTML parser would give it: markup that only looks like a title (in comments,
// scripts, attribute values, templates, selects) is passed over, and its text is decoded.
TEST(HtmlTitle, TheFirstTitleWithTextAsParsed) {
  struct Case {
    const char* page;
    const char* title;
  };
  // An empty title is passed over for a later one, while a title of blanks counts as text. An
  // unclosed title runs to the end of the page with its tags as text. After plaintext nothing is
  // markup any more, so no title is found.
  const Case cases[] = {
      {"<html><head><title>Hi there</title></head></html>", "Hi there"},
      {"<p>none</p>", ""},
      {"<TITLE>Upper</TITLE >", "Upper"},
      {"<title>a &amp; b &eacute; &#x41;</title>", "a & b \u00e9 A"},
      {"<!-- <title>no</title> --><title>comment</title>", "comment"},
      {"<script>var t = '<title>no</title>';</script><title>script</title>", "script"},
      {"<a title='<title>no</title>'>x</a><title>attribute</title>", "attribute"},
      {"<title data-x=\"a>b\">quoted</title>", "quoted"},
      {"<title></title><title>second</title>", "second"},
      {"<title>  </title>", "  "},
      {"<title>unclosed <b>", "unclosed <b>"},
      {"<textarea><title>no</title></textarea><title>textarea</title>", "textarea"},
      {"<template><title>no</title></template><title>template</title>", "template"},
      {"<select><title>no</title></select><title>select</title>", "select"},
      {"<body><div><div><title>in body</title>", "in body"},
      {"<svg><title>icon</title></svg>", "icon"},
      {"<plaintext><title>no</title>", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(HTMLTitleFilter(c.page), c.title) << c.page;
}

// In the standard quiet form "clientId" can stand in for the id, a numeric "id" is passed over for
// the text under "ID", and an item without any gives no line. The human form prints <nil> for a
// missing name. The win filters differ: a missing id is printed as <nil>, a single object is
// accepted in place of a list, and text that is not JSON gives no output.
TEST(Filters, QuietAndHumanForms) {
  EXPECT_EQ(
      toQuietOutput(nlohmann::json::parse(R"({"data":[{"clientId":"c"},{"id":5,"ID":"d"},{}]})"), true, true),
      "c\nd\n");
  EXPECT_EQ(
      toHumanOutput(nlohmann::json::parse(R"({"data":[{"id":"a"},{"id":"b","name":"B"}]})"), true, true),
      "a <nil>\nb B\n");
  EXPECT_EQ(winQuietFilter(R"([{"id":"a"},{"x":1}])"), "a\n<nil>\n");
  EXPECT_EQ(winHumanFilter(R"({"id":"a","name":"n"})"), "a n\n");
  EXPECT_EQ(winQuietFilter("not json"), "");
}

// The table comment comes from the key "commen" alone, so table b, which has the key "comment",
// ends up with an empty one. Looking up a table in null metadata gives null and no crash.
TEST(Metadata, TableCommentIsReadFromCommen) {
  auto m = DecodeRestMetadata(R"({"tables":[{"name":"a","commen":"c1"},{"name":"b","comment":"c2"}],
    "fields":[{"name":"f","src_tables":["a"],"byte_size":3}],"static_byte_size":9})");
  ASSERT_TRUE(m.has_value());
  EXPECT_EQ(m->TableByName("a")->Comment, "c1");
  EXPECT_EQ(m->TableByName("b")->Comment, "");
  EXPECT_EQ(m->FieldByName("f")->ByteSize, 3);
  EXPECT_EQ(m->StaticByteSize, 9);
  EXPECT_EQ(TableByName(nullptr, "a"), nullptr);
}

TEST_F(CallerTest, PagesJoinAcrossNextLinksWithLimit) {
  // The first answer links to page 2 with an absolute URL on the same server, so the caller must
  // follow the link itself and may keep sending its credentials.
  server_.Route("GET", "/api/v1/items", [this](const fakes::RecordedRequest& r) {
    if (r.target.find("page=2") != std::string::npos)
      return FakeResponse::Json(200, R"({"data":[{"id":"b"}]})");
    return FakeResponse::Json(200, R"({"data":[{"id":"a"}],"links":{"next":{"href":")" + server_.base_url() +
                                       R"(/api/v1/items?page=2"}}})");
  });
  auto c = Make();
  InvokeOptions o;
  o.Limit = 10;
  // The page size is what goes into the first query, as limit=1; the total of 10 is only counted
  // on the caller's side. The next link is followed as the server wrote it.
  o.LimitPageSize = 1;
  o.Quiet = true;
  std::ostringstream out;
  ASSERT_TRUE(
      c->CallWithOptions(context::Background(), "get", "/v1/items", nullptr, o, "", nullptr, out, nullptr));
  EXPECT_EQ(out.str(), "a\nb\n");
  auto reqs = server_.requests();
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(reqs[0].target, "/api/v1/items?limit=1");
  EXPECT_EQ(reqs[0].Header("Authorization"), "Bearer secret");
  EXPECT_EQ(reqs[1].Header("Authorization"), "Bearer secret");
}

TEST_F(CallerTest, NextLinkToAnotherOriginGetsNoCredentials) {
  // A second server has another port and is thus another origin, even on the same host. The link
  // to it is followed, but the authorization header has to stay behind, or any server named in an
  // answer could collect the token.
  fakes::HttpServer other;
  other.Reply("GET", "/more", FakeResponse::Json(200, R"({"data":[{"id":"b"}]})"));
  server_.Reply("GET", "/api/v1/items",
                FakeResponse::Json(200, R"({"data":[{"id":"a"}],"links":{"next":{"href":")" +
                                            other.base_url() + R"(/more"}}})"));
  auto c = Make();
  InvokeOptions o;
  o.Limit = 10;
  o.LimitPageSize = 100;
  std::ostringstream out;
  ASSERT_TRUE(
      c->CallWithOptions(context::Background(), "GET", "v1/items", nullptr, o, "", nullptr, out, nullptr));
  ASSERT_EQ(other.request_count(), 1u);
  EXPECT_FALSE(other.requests()[0].HasHeader("Authorization"));
}

// The first answer, 503 with Retry-After 2, leads to one wait of two seconds and a second request.
// The body reader has been used up by then, so it must be rewound: both recorded bodies are the
// full "payload".
TEST_F(CallerTest, RetriesResendTheBodyAndStopAtTheCount) {
  server_.Sequence("POST", "/api/x",
                   {Resp(503, {{"Retry-After", "2"}}), FakeResponse::Json(200, "{\"id\":\"z\"}")});
  auto c = Make();
  InvokeOptions o;
  o.Retry = 1;
  o.Quiet = true;
  std::ostringstream out;
  auto body = std::make_shared<utils::BytesReader>("payload");
  ASSERT_TRUE(c->CallWithOptions(context::Background(), "POST", "x", nullptr, o, "application/json", body,
                                 out, nullptr));
  EXPECT_EQ(out.str(), "z\n");
  EXPECT_EQ(slept_, std::vector<int64_t>{2});
  auto reqs = server_.requests();
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(reqs[0].body, "payload");
  EXPECT_EQ(reqs[1].body, "payload");

  // A 502 is not retried although one retry is allowed: the request count goes from 2 to 3 only.
  server_.Reply("GET", "/api/bad", FakeResponse::Text(502, "x"));
  auto s = c->CallWithOptions(context::Background(), "GET", "bad", nullptr, o, "", nullptr, out, nullptr);
  ASSERT_FALSE(s);
  EXPECT_EQ(StatusOf(s.error()), 502);
  EXPECT_EQ(server_.request_count(), 3u);

  // A 429 is retried even with Retry at 0. One request and ten repeats make 11, added to the 3
  // sent before.
  server_.Reply("GET", "/api/busy", Resp(429));
  o.Retry = 0;
  EXPECT_FALSE(
      c->CallWithOptions(context::Background(), "GET", "busy", nullptr, o, "", nullptr, out, nullptr));
  EXPECT_EQ(server_.request_count(), 3u + 11u);

  o.Retry = 11;
  auto bad = c->CallWithOptions(context::Background(), "GET", "busy", nullptr, o, "", nullptr, out, nullptr);
  EXPECT_EQ(bad.error().message(), "invalid number of retries 11, must be between 0 and 10");
}

TEST_F(CallerStubTest, ErrorMessagesFromAnswers) {
  stubs_->Register("GET", "/api/json", FakeResponse::Json(404, R"({"errors":[{"code":"x"}]})"));
  stubs_->Register("GET", "/api/empty", Resp(404));
  stubs_->Register("GET", "/api/html",
                   Resp(500, {{"Content-Type", "text/html"}}, "<html><title>Broken</title></html>"));
  stubs_->Register("GET", "/api/cloud", Resp(200, {{"Content-Type", "text/html"}}, "<title>Kivo Cloud</title>"));
  auto c = Make();
  std::ostringstream out;
  // Returns the error text of a streamed GET, or "ok" if the call succeeds.
  auto one = [&](const char* p) {
    auto s = c->CallStreaming(context::Background(), "GET", p, nullptr, false, "", nullptr, out, nullptr);
    return s ? std::string("ok") : s.error().message();
  };
  // The message is the best text the answer offers: a JSON body is formatted, an empty one falls
  // back to the status, and an HTML page is cut down to its title. HTML with status 200 is an
  // error as well, so that a web page is never passed on as API data.
  EXPECT_EQ(one("json"), "{\n  \"errors\": [\n    {\n      \"code\": \"x\"\n    }\n  ]\n}\n");
  EXPECT_EQ(one("empty"), "404 - Not Found (empty response)");
  EXPECT_EQ(one("html"), "Broken");
  EXPECT_EQ(one("cloud"), "unexpected HTML response with title \"Kivo Cloud\"");
}

TEST_F(CallerStubTest, CreatedWithLocationIsFetched) {
  // The Location path already contains the "/api" prefix of the base URL, which must not be added
  // again. Its query is dropped when the new item is fetched, as the last recorded target shows.
  stubs_->Register("POST", "/api/things", Resp(201, {{"Location", "/api/things/7?x=1"}}));
  stubs_->Register("GET", "/api/things/7", FakeResponse::Json(200, R"({"id":"7"})"));
  auto c = Make();
  InvokeOptions o;
  o.FollowRedirects = true;
  o.Raw = true;
  std::ostringstream out;
  ASSERT_TRUE(
      c->CallWithOptions(context::Background(), "POST", "things", nullptr, o, "", nullptr, out, nullptr));
  EXPECT_EQ(out.str(), "{\n  \"id\": \"7\"\n}\n");
  EXPECT_EQ(stubs_->requests().back().target, "/api/things/7");
}

// The server compares the key in the query with the one in the header, so both must come from the
// same value. It belongs to the caller and is 16 characters long.
TEST_F(CallerTest, OnPremiseSendsOneXrfKeyInQueryAndHeader) {
  server_.Reply("GET", "/api/zam/app", FakeResponse::Json(200, R"([{"id":"1","name":"a"}])"));
  auto c = Make(boot::ServerType::kWindows);
  auto apps = c->ListAppsZAM(context::Background());
  ASSERT_TRUE(apps.has_value()) << apps.error().message();
  EXPECT_EQ(*apps, R"([{"id":"1","name":"a"}])");
  auto r = server_.requests().at(0);
  ASSERT_EQ(c->xrf_key().size(), 16u);
  EXPECT_EQ(r.target, "/api/zam/app?xrfKey=" + c->xrf_key());
  EXPECT_EQ(r.Header("X-Kivo-XrfKey"), c->xrf_key());
}

TEST_F(CallerTest, OutputFileKeptWhenTheCallFails) {
  // The process id in the name keeps test runs at the same time out of each other's directory.
  auto dir = std::filesystem::temp_directory_path() / ("kivo-rest-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  std::string file = (dir / "out.bin").string();
  std::ofstream(file) << "mine";
  server_.Reply("GET", "/api/img", Resp(200, {{"Content-Type", "image/png"}}, "PNG"));
  server_.Reply("GET", "/api/gone", Resp(500));
  auto c = Make();
  InvokeOptions o;
  o.OutputFile = file;
  std::ostringstream out;
  // The old content has to survive a failed call, so the file may only be replaced once a good
  // answer is there.
  EXPECT_FALSE(
      c->CallWithOptions(context::Background(), "GET", "gone", nullptr, o, "", nullptr, out, nullptr));
  std::ifstream in(file);
  std::string kept((std::istreambuf_iterator<char>(in)), {});
  EXPECT_EQ(kept, "mine");
  ASSERT_TRUE(c->CallWithOptions(context::Background(), "GET", "img", nullptr, o, "", nullptr, out, nullptr));
  std::ifstream in2(file);
  EXPECT_EQ(std::string((std::istreambuf_iterator<char>(in2)), {}), "PNG");
  // The output file is the only entry left, so no temporary file stays behind after either the
  // failed or the successful call.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir), {}), 1);
  std::filesystem::remove_all(dir);
}

TEST_F(CallerTest, AppLookup) {
  // Answers by the name in the query. "one" returns two apps that differ only in case, "two"
  // returns two exact matches, and "many" returns 30 items of which none has the name asked for,
  // so that its error must come from the number of items.
  server_.Route("GET", "/api/v1/items", [](const fakes::RecordedRequest& r) {
    std::string t = r.target;
    if (t.find("name=one") != std::string::npos)
      return FakeResponse::Json(
          200, R"({"data":[{"name":"One","resourceId":"x"},{"name":"one","resourceId":"r1"}]})");
    if (t.find("name=two") != std::string::npos)
      return FakeResponse::Json(
          200, R"({"data":[{"name":"two","resourceId":"a"},{"name":"two","resourceId":"b"}]})");
    if (t.find("name=many") != std::string::npos) {
      std::string d;
      for (int i = 0; i < 30; ++i) d += std::string(i ? "," : "") + R"({"name":"m","resourceId":"q"})";
      return FakeResponse::Json(200, R"({"data":[)" + d + "]}");
    }
    return FakeResponse::Json(200, R"({"data":[]})");
  });
  server_.Reply("GET", "/api/v1/items/0123456789abcdef01234567",
                FakeResponse::Json(200, R"({"resourceId":"fromitem"})"));
  auto c = Make();
  auto ctx = context::Background();
  // The search on the server ignores case, so the caller compares names itself and takes "one",
  // not the earlier "One".
  EXPECT_EQ(*c->TranslateAppNameToId(ctx, "one"), "r1");
  EXPECT_EQ(server_.requests().at(0).target,
            "/api/v1/items?name=one&noActions=true&resourceType=app%2Ckaapp&sort=-updatedAt");
  // An item id is resolved through the item's own address to its resourceId, while an app id such
  // as "abcdef01" is returned as it is. An empty name gives an empty id and no error.
  EXPECT_EQ(*c->TranslateAppNameToId(ctx, "0123456789abcdef01234567"), "fromitem");
  EXPECT_EQ(*c->TranslateAppNameToId(ctx, "abcdef01"), "abcdef01");
  EXPECT_EQ(c->TranslateAppNameToId(ctx, "two").error().message(),
            "there are multiple apps matching the provided name: two");
  EXPECT_EQ(c->TranslateAppNameToId(ctx, "many").error().message(),
            "too many apps matching the provided name: many");
  EXPECT_EQ(c->TranslateAppNameToId(ctx, "none").error().message(), "no such app found: none");
  EXPECT_EQ(*c->TranslateAppNameToId(ctx, ""), "");
}

TEST(HttpRegistry, AnswersByMethodAndPathAndVerifyFailsForAStubNoRequestUsed) {
  auto stubs = std::make_shared<fakes::HttpRegistry>();
  stubs->Register("GET", "/api/v1/used", FakeResponse::Json(200, R"({"a":1})"));
  stubs->Register("GET", "/api/v1/never", Resp(200));
  // Built without the fixture, whose TearDown would report the unused stub that this test
  // registers on purpose.
  Caller c(std::make_shared<FakeSettings>("http://127.0.0.1:1/api"), stubs);
  std::ostringstream out;
  const Query query{{"x", "1"}};
  ASSERT_TRUE(
      c.CallStreaming(context::Background(), "GET", "v1/used", &query, false, "", nullptr, out, nullptr));
  EXPECT_EQ(out.str(), R"({"a":1})");
  auto unmatched =
      c.CallStreaming(context::Background(), "POST", "v1/used", nullptr, false, "", nullptr, out, nullptr);
  ASSERT_FALSE(unmatched);
  EXPECT_NE(unmatched.error().message().find("no stub for POST /api/v1/used"), std::string::npos)
      << unmatched.error().message();
  // The request without a matching stub is recorded too, so a test can still inspect what was
  // sent.
  ASSERT_EQ(stubs->requests().size(), 2u);
  EXPECT_EQ(stubs->requests()[0].target, "/api/v1/used?x=1");
  EXPECT_EQ(stubs->requests()[0].Header("Authorization"), "Bearer secret");
  // The POST found no stub of its method; the path never asked for is the one failure.
  EXPECT_NONFATAL_FAILURE(stubs->Verify(), "no request used the stub for GET /api/v1/never");
}

// The wrapping adds text in front of the message but keeps the HTTP status, so callers can still
// tell a 403 from other failures. The "abc" in the path is the app id from the fake settings.
TEST_F(CallerStubTest, MetadataFailureIsWrapped) {
  stubs_->Register("GET", "/api/v1/apps/abc/data/metadata", Resp(403));
  auto c = Make();
  auto m = c->ReadRestMetadata(context::Background());
  ASSERT_FALSE(m);
  EXPECT_EQ(m.error().message(), "could not get rest metadata: 403 - Forbidden (empty response)");
  EXPECT_EQ(StatusOf(m.error()), 403);
}

}  // namespace
}  // namespace kivo::rest
