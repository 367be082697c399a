// The traffic log: the lines of whole exchanges against the fake server (plain, TLS, failed
// lookups, through a real proxy), hidden header values, payloads, durations and the spinner.
#include "internal/netlog/netlog.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <sstream>
#include <thread>

#include "net/invoker.h"
#include "tests/fakes/certs.h"
#include "tests/fakes/http_server.h"
#include "tests/fakes/missing_peer.h"
#include "tests/net/peers.h"
#include "tests/net/test_host.h"

namespace kivo::netlog {
namespace {

using fakes::FakeResponse;
using fakes::HttpServer;
using net::testing::LogCapture;
using net::testing::TestHost;
using net::testing::TestMode;
using ::testing::HasSubstr;
using ::testing::Not;

TEST(HeaderLine, HiddenValues) {
  struct Case {
    std::string name, value, line;
  } cases[] = {
      {"Authorization", "Bearer abc.def", "> Authorization: Bearer **omitted**"},
      {"authorization", "Bearer a b", "> authorization: **omitted**"},
      {"Authorization", "token", "> Authorization: **omitted**"},
      {"Proxy-Authorization", "Basic a2l2bzpzM2NyZXQ=", "> Proxy-Authorization: Basic **omitted**"},
      {"Cookie", "a=b; c=d", "> Cookie: **omitted**"},
      {"SET-COOKIE", "s=1", "> SET-COOKIE: **omitted**"},
      {"x-kivo-session", "abc", "> x-kivo-session: **omitted**"},
      {"Accept", "application/json", "> Accept: application/json"},
  };
  for (const auto& c : cases) EXPECT_EQ(HeaderLine("> ", c.name, c.value), c.line);
}

TEST(FormatDuration, MillisecondsUpToOneSecond) {
  using std::chrono::milliseconds;
  std::pair<int, std::string> cases[] = {{0, "0ms"},   {999, "999ms"}, {1000, "1000ms"}, {1001, "1s"},
                                         {1500, "1s"}, {1999, "1s"},   {2000, "2s"},     {61000, "61s"}};
  for (const auto& [ms, text] : cases) EXPECT_EQ(FormatDuration(milliseconds(ms)), text);
  EXPECT_EQ(FormatDuration(std::chrono::microseconds(999999)), "999ms");
}

class TrafficTest : public ::testing::Test {
 protected:
  Status Call(std::shared_ptr<TestHost> host, net::CallOptions& call) {
    auto inv = *net::Invoker::NewInvoker(host);
    TestMode mode;
    mode.err = &err_;
    inv->WithLogging(mode);
    auto h = output::NewHandler(out_, false, "", output::Format::kStandard);
    call.OutputHandler = *h;
    return inv->Invoke(context::Background(), call);
  }
  std::ostringstream out_, err_;
};

TEST_F(TrafficTest, RequestAndResponseLines) {
  LogCapture log;
  HttpServer s;
  FakeResponse created = FakeResponse::Json(201, "{\"id\":\"n\"}");
  created.headers.emplace_back("Set-Cookie", "sid=secret");
  s.Reply("POST", "/api/v1/items", created);
  auto host = std::make_shared<TestHost>("http://localhost:" + std::to_string(s.port()), "tok.en");
  net::CallOptions call;
  call.Method = "POST";
  call.Path = "/api/v1/items";
  call.Query.Set("q", "a b");
  call.ContentType = "application/json";
  call.Body = std::make_shared<utils::BytesReader>("{\"name\":\"x\",\"n\":1.0}");
  ASSERT_TRUE(Call(host, call));
  std::string port = std::to_string(s.port());
  std::string text = log.text();
  for (const std::string& line : std::vector<std::string>{
           "POST http://localhost:" + port + "/api/v1/items?q=a%20b\nQuery:\n    q: a b\n",
           "* Establishing connection to: localhost:" + port + "\n",
           "* Starting DNS lookup for \"localhost\"\n",
           "* Host \"localhost\" resolved to:\n*   127.0.0.1\n",
           "* Connect start: tcp 127.0.0.1:" + port + "\n",
           "> Authorization: Bearer **omitted**\n",
           "> Content-Type: application/json\n",
           "PAYLOAD:\n{\n  \"name\": \"x\",\n  \"n\": 1.0\n}\n",
           "< Set-Cookie: **omitted**\n",
           "Response time: ",
           "Status: 201 Created\n",
       }) {
    EXPECT_THAT(text, HasSubstr(line));
  }
  EXPECT_THAT(text, ::testing::ContainsRegex("\\* DNS lookup done \\([0-9]+m?s\\)"));
  EXPECT_THAT(text, ::testing::ContainsRegex("\\* Connect done \\([0-9]+m?s\\): tcp 127.0.0.1:" + port));
  EXPECT_THAT(text, ::testing::ContainsRegex("\\* Connection established \\([0-9]+m?s\\)"));
  EXPECT_THAT(text, Not(HasSubstr("tok.en")));
  EXPECT_THAT(text, Not(HasSubstr("secret")));
  // Not a console: no spinner, no bars.
  EXPECT_EQ(err_.str(), "");
}

TEST_F(TrafficTest, TlsHandshakeNamesTheVersion) {
  LogCapture log;
  auto ca = fakes::MakeCa();
  auto leaf = fakes::MakeLocalhostCert(ca);
  HttpServer s(fakes::ServerTls{leaf.cert, leaf.key, ""});
  s.Reply("GET", "/t", FakeResponse::Json(200, "{}"));
  fakes::TempDir dir;
  auto host = std::make_shared<TestHost>(s.base_url());
  host->tls.ca_file = dir.Write("ca.pem", ca.cert);
  net::CallOptions call;
  call.Path = "/t";
  ASSERT_TRUE(Call(host, call));
  EXPECT_THAT(log.text(), HasSubstr("* TLS Handshake started\n"));
  EXPECT_THAT(log.text(),
              ::testing::ContainsRegex("\\* TLS Handshake done \\([0-9]+m?s\\), version: TLS v1.3\n"));
}

TEST_F(TrafficTest, FailedLookupEndsWithoutResponseLines) {
  LogCapture log;
  auto host = std::make_shared<TestHost>("http://no-such-host.invalid");
  net::CallOptions call;
  call.Path = "/x";
  EXPECT_FALSE(Call(host, call));
  EXPECT_THAT(log.text(), HasSubstr("Error: DNS lookup error: "));
  EXPECT_THAT(log.text(), Not(HasSubstr("Response time: ")));
  EXPECT_THAT(log.text(), Not(HasSubstr("Status: ")));
}

TEST_F(TrafficTest, InvalidJsonPayloadIsLoggedUnchanged) {
  LogCapture log;
  HttpServer s;
  s.Fallback([](const fakes::RecordedRequest&) { return FakeResponse::Json(200, "{}"); });
  net::CallOptions call;
  call.Method = "PUT";
  call.Path = "/p";
  call.ContentType = "application/json";
  call.Body = std::make_shared<utils::BytesReader>("{not json");
  ASSERT_TRUE(Call(std::make_shared<TestHost>(s.base_url()), call));
  EXPECT_THAT(log.text(), HasSubstr("PAYLOAD:\n{not json\n"));
}

TEST(Multipart, PartsByMediaType) {
  LogCapture log;
  std::string body =
      "--XyZ\r\nContent-Disposition: form-data; name=\"meta\"\r\nContent-Type: "
      "application/json\r\n\r\n{\"a\":1}\r\n"
      "--XyZ\r\nContent-Disposition: form-data; name=\"file\"; filename=\"f.bin\"\r\nContent-Type: "
      "application/octet-stream\r\n\r\n" +
      std::string(10, '\x01') + "\r\n--XyZ\r\nContent-Type: image/png\r\n\r\n" + std::string(2048, 'p') +
      "\r\n--XyZ\r\nContent-Disposition: form-data; name=\"note\"\r\n\r\nplain words\r\n--XyZ--\r\n";
  LogMultipartPayload(body, "XyZ");
  EXPECT_EQ(
      log.text(),
      "PAYLOAD (MULTIPART):\n------\n> Content-Disposition: form-data; name=\"meta\"\n> Content-Type: "
      "application/json\nPART:\n{\n  \"a\": 1\n}\n------\n> Content-Disposition: form-data; name=\"file\"; "
      "filename=\"f.bin\"\n> Content-Type: application/octet-stream\nPART:\nBinary data: 10 bytes\n------\n> "
      "Content-Type: image/png\nPART:\nimage data: 2048 bytes\n------\n> Content-Disposition: form-data; "
      "name=\"note\"\nPART:\nplain words\n------\n");
  LogCapture log2;
  LogMultipartPayload("--XyZ\r\nContent-Type: text/plain\r\n\r\ncut off", "XyZ");
  EXPECT_THAT(log2.text(), HasSubstr("------\nError: malformed multipart request: "));
}

TEST(Spinner, StopBeforeStartNeitherHangsNorDraws) {
  std::ostringstream w;
  ConsoleSpinner s(w);
  s.Stop();
  s.Start();
  s.Stop();
  EXPECT_EQ(w.str(), "");
  ConsoleSpinner t(w);
  t.Start();
  t.Stop();  // returns once the line is clear
  std::string drawn = w.str();
  ASSERT_FALSE(drawn.empty());
  EXPECT_EQ(drawn.substr(drawn.rfind('\r', drawn.size() - 2)).back(), '\r');
  EXPECT_THAT(drawn.substr(drawn.size() - 2), ::testing::EndsWith(" \r"));
}

TEST(ProgressReader, ShortTransfersShowNothing) {
  std::ostringstream w;
  auto inner = std::make_unique<utils::BytesReader>(std::string(100000, 'x'));
  ProgressReader r(std::move(inner), 100000, "Reading Response", &w);
  EXPECT_EQ(http::ReadAll(r)->size(), 100000u);
  EXPECT_FALSE(r.shown());
  EXPECT_TRUE(r.IsFinished());
  EXPECT_EQ(w.str(), "");
}

// A reader that takes its time, so that the projected transfer passes one second.
struct Slow : http::Reader {
  int left = 4;
  Expected<size_t> Read(char* buf, size_t n) override {
    if (left-- <= 0) return size_t{0};
    std::this_thread::sleep_for(std::chrono::milliseconds(120));
    size_t k = std::min<size_t>(n, 10);
    std::memset(buf, 'y', k);
    return k;
  }
};

TEST(ProgressReader, SlowTransfersShowTheLabelledBar) {
  std::ostringstream w;
  ProgressReader r(std::make_unique<Slow>(), 1000, "Sending Request [1/3]", &w);
  ASSERT_TRUE(http::ReadAll(r));
  EXPECT_TRUE(r.shown());
  EXPECT_THAT(w.str(), HasSubstr("\rSending Request [1/3] "));
  EXPECT_THAT(w.str(), HasSubstr(" / 1000 B [>"));
}

TEST(ProgressLine, FitsTheWidthAndGivesUpTheLeastNeededPartsFirst) {
  const int64_t kMiB = 1024 * 1024;
  struct Case {
    int columns;
    std::vector<std::string> shown, hidden;
  };
  const Case cases[] = {
      {200,
       {"Reading Response ",
        "12.0 MiB / 24.0 MiB [===============>              ]  50% 6.0 MiB/s 2s (2s left)"},
       {}},
      {80, {"Reading Response 12.0 MiB / 24.0 MiB [", "]  50% 6.0 MiB/s 2s (2s left)"}, {}},
      {70, {"Reading Response 12.0 MiB / 24.0 MiB [", "]  50% 6.0 MiB/s"}, {"left"}},
      {60, {"Reading Response 12.0 MiB / 24.0 MiB [", "]  50%"}, {"MiB/s", "left"}},
      {40, {"12.0 MiB / 24.0 MiB [", "]  50%"}, {"Reading", "MiB/s", "left"}},
      {26, {"12.0 MiB / 24.0 MiB  50%"}, {"["}},
      {10, {"12.0 MiB "}, {"%"}},
      {0, {}, {"MiB"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.columns);
    std::string line = ProgressLine("Reading Response", 12 * kMiB, 24 * kMiB, 2.0, c.columns);
    EXPECT_LE(line.size(), static_cast<size_t>(std::max(c.columns - 1, 0))) << line;
    for (const auto& part : c.shown) EXPECT_THAT(line, HasSubstr(part));
    for (const auto& part : c.hidden) EXPECT_THAT(line, Not(HasSubstr(part)));
  }
  // Sizes in the unit that suits them; an unknown size draws an empty bar.
  EXPECT_THAT(ProgressLine("", 512, 2048, 1, 80), HasSubstr("512 B / 2.0 KiB"));
  EXPECT_THAT(ProgressLine("", 3 * kMiB / 2 * 1024, 3 * kMiB * 1024, 1, 80),
              HasSubstr("1.50 GiB / 3.00 GiB"));
  EXPECT_THAT(ProgressLine("", 10, 0, 1, 80), HasSubstr("[>"));
}

TEST(ProxyTrace, RequestsGoThroughTheProxyAndItsPasswordIsHidden) {
  if (access("/usr/bin/tinyproxy", X_OK) != 0) {
    KIVO_PEER_MISSING("tinyproxy is not installed at /usr/bin/tinyproxy");
  }
  char name[256] = {};
  gethostname(name, sizeof name - 1);
  // Loopback names are never proxied; the machine's own name is, and it resolves here.
  std::string me = name;
  if (me.empty() || me == "localhost") GTEST_SKIP() << "no host name that reaches loopback";
  fakes::TempDir dir;
  chmod(dir.path().c_str(), 0777);
  int port = net::testing::FreePort();
  std::string conf =
      dir.Write("tinyproxy.conf", std::string(geteuid() == 0 ? "User nobody\nGroup nogroup\n" : "") +
                                      "Port " + std::to_string(port) +
                                      "\nListen 127.0.0.1\nTimeout 30\nAllow 127.0.0.1\n"
                                      "ViaProxyName \"kivo-test-proxy\"\nBasicAuth kivo s3cret\n");
  net::testing::Peer proxy;
  ASSERT_TRUE(proxy.Start({"/usr/bin/tinyproxy", "-d", "-c", conf}, port, "listening on fd"))
      << "tinyproxy did not start";
  HttpServer s;
  s.Fallback([](const fakes::RecordedRequest&) { return FakeResponse::Json(200, "{\"ok\":1}"); });
  std::string proxy_url = "http://kivo:s3cret@127.0.0.1:" + std::to_string(port);
  setenv("HTTP_PROXY", proxy_url.c_str(), 1);
  setenv("HTTPS_PROXY", proxy_url.c_str(), 1);
  unsetenv("NO_PROXY");
  unsetenv("no_proxy");
  LogCapture log;
  auto host = std::make_shared<TestHost>("http://" + me + ":" + std::to_string(s.port()), "tok");
  auto inv = *net::Invoker::NewInvoker(host);
  TestMode mode;
  std::ostringstream err, out;
  mode.err = &err;
  inv->WithLogging(mode);
  net::CallOptions call;
  call.Path = "/via";
  call.OutputHandler = *output::NewHandler(out, false, "", output::Format::kStandard);
  auto st = inv->Invoke(context::Background(), call);
  unsetenv("HTTP_PROXY");
  unsetenv("HTTPS_PROXY");
  ASSERT_TRUE(st) << st.error().message();
  ASSERT_EQ(s.request_count(), 1u);
  EXPECT_THAT(s.requests()[0].Header("Via"), HasSubstr("kivo-test-proxy"));
  EXPECT_THAT(log.text(),
              HasSubstr("Proxy: http://kivo:**omitted**@127.0.0.1:" + std::to_string(port) + "\n"));
  EXPECT_THAT(log.text(), Not(HasSubstr("s3cret")));
  EXPECT_THAT(log.text(), HasSubstr("* Connect start: tcp 127.0.0.1:" + std::to_string(port)));
}

}  // namespace
}  // namespace kivo::netlog
