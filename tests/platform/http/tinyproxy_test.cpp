// Requests through a real HTTP proxy (tinyproxy), started on a free loopback port.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <thread>

#include "platform/http/http.h"
#include "tests/fakes/certs.h"
#include "tests/fakes/http_server.h"
#include "tests/fakes/missing_peer.h"
#include "tests/net/peers.h"

namespace kivo::http {
namespace {

using namespace std::chrono_literals;
// Path checked before each test starts the proxy and used as the command to run, so both refer to
// the same program.
constexpr const char* kTinyproxy = "/usr/bin/tinyproxy";

// Runs one tinyproxy process from a configuration file written into a temporary folder of its own.
// Call Start first: it chooses the port that port() reports and the log path that Log() reads.
class Tinyproxy {
 public:
  // Starts tinyproxy requiring the given basic-auth user and password.
  bool Start(const std::string& user, const std::string& password) {
    const int port = net::testing::FreePort();
    chmod(dir_.path().c_str(), 0777);  // tinyproxy drops to "nobody" and still writes its log
    log_ = dir_.path() + "/tinyproxy.log";
    std::ostringstream conf;
    // Only root can switch to another user, so a run without root leaves these directives out and
    // the proxy keeps the user of the test.
    if (geteuid() == 0) conf << "User nobody\nGroup nogroup\n";
    // The tests lean on these settings: ViaProxyName is looked for in the Via header, the log file
    // is searched for the CONNECT target, and BasicAuth is what turns away a wrong or absent
    // password.
    conf << "Port " << port << "\nListen 127.0.0.1\nTimeout 30\nMaxClients 20\nLogLevel Info\n"
         << "LogFile \"" << log_ << "\"\nAllow 127.0.0.1\nViaProxyName \"kivo-test-proxy\"\n"
         << "BasicAuth " << user << " " << password << "\n";
    std::string conf_file = dir_.Write("tinyproxy.conf", conf.str());
    // With -d tinyproxy stays in the foreground, so the process started here is the proxy itself
    // and not a parent that forks and exits.
    return peer_.Start({kTinyproxy, "-d", "-c", conf_file}, port, "listening on fd", log_);
  }
  int port() const { return peer_.port(); }
  // Reads the file afresh on each call, so the text reaches up to that moment; a file that can't
  // be opened gives an empty string.
  std::string Log() const {
    std::ifstream in(log_);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }

 private:
  fakes::TempDir dir_;
  std::string log_;
  net::testing::Peer peer_;  // stopped before its folder goes
};

class TinyproxyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (access(kTinyproxy, X_OK) != 0) {
      KIVO_PEER_MISSING("tinyproxy is not installed at " << kTinyproxy);
    }
    // A fatal failure in SetUp keeps the test body from running without a proxy.
    ASSERT_TRUE(proxy_.Start("kivo", "s3cret")) << "tinyproxy did not start";
  }
  // Builds a client whose proxy hook gives the same answer for every URL, loopback targets
  // included. The options come by value, so one set can serve several clients.
  std::shared_ptr<Client> Through(const std::string& proxy_url, Options o = {}) {
    auto proxy = *url::Parse(proxy_url);
    o.proxy = [proxy](const url::URL&) -> Expected<std::optional<url::URL>> {
      return std::optional<url::URL>(proxy);
    };
    auto c = Client::Create(std::move(o));
    EXPECT_TRUE(c) << c.error().message();
    return *c;
  }
  std::string ProxyUrl(const std::string& userinfo) const {
    return "http://" + userinfo + "127.0.0.1:" + std::to_string(proxy_.port());
  }
  Tinyproxy proxy_;
};

Request Get(const std::string& target) {
  Request r;
  r.url = *url::Parse(target);
  return r;
}

TEST_F(TinyproxyTest, PlainRequestsGoThroughTheProxyWithItsCredentials) {
  fakes::HttpServer server;
  server.Reply("GET", "/via", fakes::FakeResponse::Text(200, "proxied"));
  auto client = Through(ProxyUrl("kivo:s3cret@"));
  std::vector<std::string> connects;
  Trace trace;
  // Records each address dialled; the list must end up holding just the proxy, which shows that
  // the target was not dialled directly.
  trace.connect_start = [&](const std::string&, const std::string& a) { connects.push_back(a); };
  auto r = client->Do(Get(server.base_url() + "/via?q=1"), {.trace = &trace, .cancel = nullptr});
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ((*r)->status, 200);
  EXPECT_EQ(*(*r)->ReadAll(), "proxied");
  ASSERT_EQ(server.request_count(), 1u);
  auto got = server.requests()[0];
  EXPECT_EQ(got.target, "/via?q=1");
  EXPECT_NE(got.Header("Via").find("kivo-test-proxy"), std::string::npos) << got.Header("Via");
  EXPECT_FALSE(got.HasHeader("Proxy-Authorization"));  // the proxy keeps it
  EXPECT_EQ(connects, (std::vector<std::string>{"127.0.0.1:" + std::to_string(proxy_.port())}));

  // tinyproxy closes its client connections after each answer: the next request must notice.
  auto second = client->Do(Get(server.base_url() + "/via"));
  ASSERT_TRUE(second) << second.error().message();
  EXPECT_EQ(*(*second)->ReadAll(), "proxied");

  // Over plain HTTP the proxy's refusal is an ordinary response, so Do succeeds and the status
  // tells. The server still counts two requests, both from the first client.
  auto wrong = Through(ProxyUrl("kivo:wrong@"));
  auto denied = wrong->Do(Get(server.base_url() + "/via"));
  ASSERT_TRUE(denied) << denied.error().message();
  // tinyproxy answers a failed basic authentication with 401 rather than 407.
  EXPECT_TRUE((*denied)->status == 401 || (*denied)->status == 407) << (*denied)->status;
  EXPECT_EQ(server.request_count(), 2u);
}

TEST_F(TinyproxyTest, HttpsGoesThroughAConnectTunnel) {
  fakes::TempDir dir;
  fakes::Pem ca = fakes::MakeCa();
  fakes::Pem cert = fakes::MakeLocalhostCert(ca);
  fakes::HttpServer server(fakes::ServerTls{cert.cert, cert.key, ""});
  server.Reply("GET", "/secure", fakes::FakeResponse::Text(200, "tunnelled"));
  Options o;
  // The server's certificate is signed by a CA made for this test, so the client has to be given
  // that CA to verify it.
  o.tls.ca_file = dir.Write("ca.pem", ca.cert);
  auto client = Through(ProxyUrl("kivo:s3cret@"), o);
  std::vector<std::string> steps;
  Trace trace;
  trace.connect_start = [&](const std::string&, const std::string& a) { steps.push_back("connect " + a); };
  trace.tls_handshake_done = [&](int v, const Error&) { steps.push_back("tls " + tls::VersionName(v)); };
  auto r = client->Do(Get(server.base_url() + "/secure"), {.trace = &trace, .cancel = nullptr});
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(*(*r)->ReadAll(), "tunnelled");
  EXPECT_EQ(steps,
            (std::vector<std::string>{"connect 127.0.0.1:" + std::to_string(proxy_.port()), "tls TLS v1.3"}));
  EXPECT_NE(proxy_.Log().find("CONNECT 127.0.0.1:" + std::to_string(server.port())), std::string::npos)
      << proxy_.Log();

  // The same TLS options are used again, so the missing credentials are the only difference from
  // the client that got through.
  auto anonymous = Through(ProxyUrl(""), o);
  auto refused = anonymous->Do(Get(server.base_url() + "/secure"));
  // Without a tunnel there is no channel to the server, so here the refusal is an error carrying
  // the proxy's 407, not a response.
  ASSERT_FALSE(refused);
  EXPECT_EQ(KindOf(refused.error()), kProxyError);
  EXPECT_EQ(refused.error().Find(kProxyError).code(), 407);
  EXPECT_EQ(server.request_count(), 1u);
}

}  // namespace
}  // namespace kivo::http
