// Requests that would go somewhere else than the user asked, or carry more than asked: ports
// that do not fit in 16 bits, header fields that add lines of their own, and a redirect target
// whose encoded slash must survive. Each is refused before anything is sent, or reaches the
// place it names.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <thread>

#include "tests/e2e/e2e.h"
#include "tests/fakes/http_server.h"

namespace kivo::e2e {
namespace {

// A loopback listener that counts the connections made to it and closes each at once, so that
// a client that reached it fails instead of waiting. A test puts it at the port that a port
// above 65535 would wrap to, and so sees whether anything went there.
class ConnectionCounter {
 public:
  ConnectionCounter() {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), len) != 0 || ::listen(fd_, 16) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
      ADD_FAILURE() << "no loopback listener";
      return;
    }
    port_ = ntohs(addr.sin_port);
    ::fcntl(fd_, F_SETFL, O_NONBLOCK);
    stop_ = ::eventfd(0, EFD_CLOEXEC);
    thread_ = std::thread([this] {
      for (;;) {
        pollfd p[2] = {{fd_, POLLIN, 0}, {stop_, POLLIN, 0}};
        if (::poll(p, 2, -1) < 0 && errno != EINTR) return;
        if (p[1].revents) return;
        TakeWaiting();
      }
    });
  }
  ~ConnectionCounter() {
    if (thread_.joinable()) {
      ::eventfd_write(stop_, 1);
      thread_.join();
    }
    if (stop_ >= 0) ::close(stop_);
    if (fd_ >= 0) ::close(fd_);
  }
  int port() const { return port_; }
  // Connections so far. A connection the client has made is in the backlog from then on, so
  // taking what waits there counts every one made before the call.
  int connections() {
    TakeWaiting();
    std::lock_guard lock(mu_);
    return connections_;
  }

 private:
  void TakeWaiting() {
    std::lock_guard lock(mu_);
    for (int c; (c = ::accept(fd_, nullptr, nullptr)) >= 0;) {
      ++connections_;
      ::close(c);
    }
  }
  int fd_ = -1;
  int port_ = 0;
  int stop_ = -1;
  std::mutex mu_;
  int connections_ = 0;
  std::thread thread_;
};

// No proxy applies to a loopback target, and a proxy variable of the test's own environment must
// not choose one: each case says which proxy it uses.
const std::vector<std::string> kNoProxies = {
    "HTTP_PROXY=", "http_proxy=", "HTTPS_PROXY=", "https_proxy=", "NO_PROXY=", "no_proxy="};

// kNoProxies with the variables of `chosen` set as given.
std::vector<std::string> Env(const std::vector<std::string>& chosen) {
  std::vector<std::string> env = chosen;
  for (const auto& none : kNoProxies) {
    bool set = false;
    for (const auto& c : chosen) set = set || c.starts_with(none);
    if (!set) env.push_back(none);
  }
  return env;
}

TEST(OutboundE2E, PortsOutside1To65535AreRefusedBeforeAnythingIsSent) {
  ConnectionCounter listener;
  const std::string port = std::to_string(listener.port());
  // Taken modulo 65536, this port is the listener's.
  const std::string wrapped = std::to_string(listener.port() + 65536);
  // A target that a proxy must reach for it: 0.0.0.0 is not loopback for the proxy rules, and
  // should it ever be dialled directly, it is this machine.
  const std::string elsewhere = "0.0.0.0:" + port;
  struct Case {
    std::vector<std::string> args;
    std::vector<std::string> env;
    std::string err;
  } cases[] = {
      {{"item", "ls", "--server", "http://127.0.0.1:" + wrapped, "--server-type", "cloud", "--headers",
        "Authorization=Bearer secret"},
       {},
       "Error: Get \"http://127.0.0.1:" + wrapped +
           "/api/v1/items\": dial tcp: address 127.0.0.1:" + wrapped + ": invalid port\n"},
      {{"raw", "get", "v1/items", "--server", "http://127.0.0.1:65536"},
       {},
       "Error: Get \"http://127.0.0.1:65536/api/v1/items\": dial tcp: address 127.0.0.1:65536: invalid "
       "port\n"},
      {{"raw", "get", "v1/items", "--server", "http://127.0.0.1:-1"},
       {},
       "Error: could not parse server url 'http://127.0.0.1:-1' got error: 'parse \"http://127.0.0.1:-1\": "
       "invalid port \":-1\" after host'\n"},
      {{"app", "script", "get", "--server", "ws://127.0.0.1:" + wrapped + "/app/engineData", "--server-type",
        "engine", "--app", "a"},
       {},
       "Error: could not connect to engine on ws://127.0.0.1:" + wrapped +
           "/app/engineData\n       dial tcp: address 127.0.0.1:" + wrapped + ": invalid port\n"},
      {{"app", "script", "get", "--server", "ws://127.0.0.1:65536/app/engineData", "--server-type", "engine",
        "--app", "a"},
       {},
       "Error: could not connect to engine on ws://127.0.0.1:65536/app/engineData\n       dial tcp: address "
       "127.0.0.1:65536: invalid port\n"},
      {{"app", "script", "get", "--server", "ws://127.0.0.1:-1/app/engineData", "--server-type", "engine",
        "--app", "a"},
       {},
       "Error: could not parse server url 'ws://127.0.0.1:-1/app/engineData' got error: 'parse "
       "\"ws://127.0.0.1:-1/app/engineData\": invalid port \":-1\" after host'\n"},
      {{"raw", "get", "v1/items", "--server", "http://" + elsewhere},
       {"HTTP_PROXY=http://127.0.0.1:" + wrapped},
       "Error: Get \"http://" + elsewhere +
           "/api/v1/items\": proxyconnect tcp: dial tcp: address 127.0.0.1:" + wrapped + ": invalid port\n"},
      {{"raw", "get", "v1/items", "--server", "https://" + elsewhere},
       {"HTTPS_PROXY=http://127.0.0.1:65536"},
       "Error: Get \"https://" + elsewhere +
           "/api/v1/items\": proxyconnect tcp: dial tcp: address 127.0.0.1:65536: invalid port\n"},
      {{"raw", "get", "v1/items", "--server", "http://" + elsewhere},
       {"HTTP_PROXY=http://127.0.0.1:-1"},
       "Error: Get \"http://" + elsewhere +
           "/api/v1/items\": invalid proxy address \"http://127.0.0.1:-1\": parse \"http://127.0.0.1:-1\": "
           "invalid port \":-1\" after host\n"},
      {{"app", "script", "get", "--server", "ws://" + elsewhere + "/app/engineData", "--server-type",
        "engine", "--app", "a"},
       {"HTTP_PROXY=http://127.0.0.1:" + wrapped},
       "Error: could not connect to engine on ws://" + elsewhere +
           "/app/engineData\n       proxyconnect tcp: dial tcp: address 127.0.0.1:" + wrapped +
           ": invalid port\n"},
  };
  Home home;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args[3] + " " + (c.env.empty() ? "" : c.env[0]));
    Result r = RunKivo(home, c.args, "", Env(c.env));
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, c.err);
  }
  EXPECT_EQ(listener.connections(), 0);
}

// The engine's handshake checks its header fields as every REST request does: a CR or LF in a
// value would add a header of its own, or a whole second request, and a name with a blank and a
// colon would read as another name and value.
TEST(OutboundE2E, HandshakeHeadersThatWouldAddLinesAreRefusedBeforeConnecting) {
  ConnectionCounter engine;
  const std::string url = "ws://127.0.0.1:" + std::to_string(engine.port()) + "/app/engineData";
  Home home;
  const std::string config = home.path() + "/smuggle.yml";
  WriteFile(config, "headers:\n  X-A: \"v\\r\\n\\r\\nGET /smuggled HTTP/1.1\\r\\nHost: elsewhere\"\n");
  const std::string refused = "Error: could not connect to engine on " + url + "\n       ";
  const std::pair<std::vector<std::string>, std::string> cases[] = {
      {{"--headers", "X-A=v\r\nInjected: yes"},
       refused + "net/http: invalid header field value for \"X-A\"\n"},
      {{"--headers", "X A:b=v"}, refused + "net/http: invalid header field name \"X A:b\"\n"},
      {{"--config", config}, refused + "net/http: invalid header field value for \"X-A\"\n"},
  };
  for (const auto& [extra, err] : cases) {
    SCOPED_TRACE(extra[1]);
    std::vector<std::string> args = {"app",           "script", "get",   "--server", url,
                                     "--server-type", "engine", "--app", "a"};
    args.insert(args.end(), extra.begin(), extra.end());
    Result r = RunKivo(home, args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, err);
  }
  EXPECT_EQ(engine.connections(), 0);
}

// A redirect to a path with an encoded slash and a byte that must be escaped goes to that path on
// the same server: printed without its escapes, "/%2F..." became "//..." and part of the path
// read as a host.
TEST(OutboundE2E, ARedirectKeepsTheEncodedSlashOfItsTarget) {
  fakes::HttpServer server;
  server.Reply("GET", "/api/v1/items", fakes::FakeResponse::Redirect(302, "/%2F\xa3@127.0.0.1:8/landed"));
  server.Fallback(
      [](const fakes::RecordedRequest&) { return fakes::FakeResponse::Json(200, R"({"ok":true})"); });
  Home home;
  Result r =
      RunKivo(home, {"raw", "get", "v1/items", "--server", server.base_url(), "--server-type", "cloud"}, "",
              kNoProxies);
  EXPECT_EQ(r.status, 0) << r.err;
  auto reqs = server.requests();
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(reqs[1].target, "/%2F%A3@127.0.0.1:8/landed");
}

}  // namespace
}  // namespace kivo::e2e
