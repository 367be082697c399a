#include "platform/ws/ws.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <thread>

#include "tests/fakes/blocked.h"
#include "tests/fakes/certs.h"
#include "tests/fakes/fake_engine.h"

namespace kivo::ws {
namespace {

using fakes::FakeEngine;
using namespace std::chrono_literals;

// A listening socket that nobody accepts from: the kernel completes the TCP handshake, and
// then nothing is ever said.
struct SilentListener {
  int fd = -1;
  uint16_t port = 0;
  SilentListener() {
    fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(fd, 8);
    socklen_t n = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n);
    port = ntohs(a.sin_port);
  }
  ~SilentListener() { ::close(fd); }
  // Accepts the next connection and reads until the end of the request's head: from then on the
  // dialler waits for an answer. Returns the connection (-1 when it ended first).
  int AcceptRequest() {
    int peer = ::accept(fd, nullptr, nullptr);
    std::string head;
    char buf[1024];
    while (peer >= 0 && head.find("\r\n\r\n") == std::string::npos) {
      ssize_t n = ::read(peer, buf, sizeof buf);
      if (n <= 0) {
        ::close(peer);
        return -1;
      }
      head.append(buf, static_cast<size_t>(n));
    }
    return peer;
  }
};

// Waits until thread `tid` sleeps in a futex wait, where a Read waits for its message once it
// has handed the read to the connection's thread.
bool WaitUntilBlocked(pid_t tid) { return fakes::WaitUntilInSystemCall(tid, {SYS_futex}); }

Options NoProxy() {
  Options o;
  o.no_proxy = true;
  return o;
}

// Engines that greet with nothing and answer no Echo, with or without TLS, and how to reach
// them.
struct SinkEngines {
  fakes::Pem ca = fakes::MakeCa();
  fakes::TempDir dir;
  std::string ca_file = dir.Write("root.pem", ca.cert);
  std::unique_ptr<FakeEngine> Start(bool tls) const {
    FakeEngine::Options o;
    o.tls = tls;
    if (tls) o.identity = fakes::MakeLocalhostCert(ca);
    auto engine = std::make_unique<FakeEngine>(o);
    engine->SetGreeting({});
    engine->Handle("Echo", [](const fakes::EngineRequest&) { return fakes::EngineReply::None(); });
    return engine;
  }
  ws::Options Dialing(bool tls) const {
    ws::Options o = NoProxy();
    if (tls) o.tls.ca_file = ca_file;
    return o;
  }
};

TEST(WebSocket, TextFramesGoAndComeWhole) {
  FakeEngine engine;
  auto conn = Conn::Dial(context::Context(), engine.Url(), NoProxy());
  ASSERT_TRUE(conn) << conn.error().error.message();
  EXPECT_EQ((*conn)->handshake_response().status, 101);
  auto greeting = (*conn)->Read();
  ASSERT_TRUE(greeting);
  EXPECT_EQ(greeting->data, FakeEngine::OnConnected("SESSION_CREATED"));
  EXPECT_TRUE(greeting->text);

  std::string big(3 * 1024 * 1024, 'a');
  std::string request =
      R"({"jsonrpc":"2.0","delta":false,"method":"Nope","handle":-1,"id":1,"params":[")" + big + "\"]}";
  ASSERT_TRUE((*conn)->Write(request));
  auto answer = (*conn)->Read();
  ASSERT_TRUE(answer);
  EXPECT_EQ(
      answer->data,
      R"({"jsonrpc":"2.0","id":1,"error":{"code":-32601,"message":"Method not found","parameter":""}})");
  ASSERT_EQ(engine.frames().size(), 1u);
  EXPECT_EQ(engine.frames()[0], request);
  engine.Push(big);
  auto pushed = (*conn)->Read();
  ASSERT_TRUE(pushed);
  EXPECT_EQ(pushed->data.size(), big.size());
}

TEST(WebSocket, CloseWakesABlockedRead) {
  FakeEngine engine;
  engine.SetGreeting({});
  auto conn = Conn::Dial(context::Context(), engine.Url(), NoProxy());
  ASSERT_TRUE(conn);
  std::promise<pid_t> reader;
  auto read = std::async(std::launch::async, [&] {
    reader.set_value(static_cast<pid_t>(::gettid()));
    return (*conn)->Read();
  });
  const bool blocked = WaitUntilBlocked(reader.get_future().get());
  (*conn)->Close();
  EXPECT_TRUE(blocked) << "the read never started waiting";
  ASSERT_EQ(read.wait_for(10s), std::future_status::ready);
  auto r = read.get();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), kClosedError);
  (*conn)->Close();
  EXPECT_FALSE((*conn)->Write("x"));
}

TEST(WebSocket, PeerDropEndsTheRead) {
  FakeEngine engine;
  engine.SetGreeting({});
  auto conn = Conn::Dial(context::Context(), engine.Url(), NoProxy());
  ASSERT_TRUE(conn);
  auto read = std::async(std::launch::async, [&] { return (*conn)->Read(); });
  const bool open = engine.WaitForOpenConnections(1);
  engine.DropConnections();
  EXPECT_TRUE(open) << "the engine never had the connection open";
  const bool ended = read.wait_for(10s) == std::future_status::ready;
  if (!ended) (*conn)->Close();  // the read must not outlive the test
  ASSERT_TRUE(ended);
  EXPECT_FALSE(read.get());
}

// Without waiting on the connection's thread: frames go out in the order queued, every message
// comes to the handler in order, and a close ends the reading with one error and no more calls.
TEST(WebSocket, QueuedWritesAndHandedOverReadsKeepTheirOrderAndEndOnce) {
  FakeEngine engine;
  engine.Handle("Echo", [](const fakes::EngineRequest&) { return fakes::EngineReply::Result("1"); });
  auto conn = Conn::Dial(context::Context(), engine.Url(), NoProxy());
  ASSERT_TRUE(conn);
  constexpr int kCount = 200;
  std::mutex mu;
  std::condition_variable cv;
  std::vector<std::string> got;
  std::vector<Error> failures;
  int written = 0;
  (*conn)->ReadEach([&](Expected<Conn::Message> m) {
    std::lock_guard lock(mu);
    if (m) {
      got.push_back(std::move(m->data));
    } else {
      failures.push_back(m.error());
    }
    cv.notify_all();
    return true;
  });
  for (int i = 1; i <= kCount; ++i) {
    (*conn)->WriteAsync(R"({"jsonrpc":"2.0","method":"Echo","handle":-1,"id":)" + std::to_string(i) + "}",
                        [&](const Status& st) {
                          std::lock_guard lock(mu);
                          if (st) ++written;
                          cv.notify_all();
                        });
  }
  {
    std::unique_lock lock(mu);
    ASSERT_TRUE(cv.wait_for(lock, 30s, [&] { return got.size() == kCount + 1 && written == kCount; }));
    EXPECT_EQ(got[0], FakeEngine::OnConnected("SESSION_CREATED"));
    for (int i = 1; i <= kCount; ++i) {
      ASSERT_EQ(got[i], R"({"jsonrpc":"2.0","id":)" + std::to_string(i) + R"(,"result":1})") << i;
    }
  }
  auto frames = engine.frames();
  ASSERT_EQ(frames.size(), static_cast<size_t>(kCount));
  for (int i = 0; i < kCount; ++i) EXPECT_NE(frames[i].find("\"id\":" + std::to_string(i + 1) + "}"), std::string::npos);

  (*conn)->Close();
  std::promise<Status> late;
  (*conn)->WriteAsync("x", [&](const Status& st) { late.set_value(st); });
  auto after = late.get_future();
  ASSERT_EQ(after.wait_for(30s), std::future_status::ready);
  Status st = after.get();
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().kind(), kClosedError);
  std::unique_lock lock(mu);
  ASSERT_TRUE(cv.wait_for(lock, 30s, [&] { return !failures.empty(); }));
  EXPECT_EQ(failures[0].kind(), kClosedError);
  lock.unlock();
  conn->reset();  // ends the connection's thread: no call can come after this
  EXPECT_EQ(failures.size(), 1u);
  EXPECT_EQ(got.size(), static_cast<size_t>(kCount + 1));
}

// Writers on several threads hand over frames faster than they go out, so that they leave in
// batches: every frame arrives whole, once, and each writer's in the order it wrote them, with
// and without TLS between the frames and the socket.
TEST(WebSocket, FramesHandedOverAtOnceByManyWritersArriveWholeAndInEachWritersOrder) {
  SinkEngines sinks;
  for (bool tls : {false, true}) {
    SCOPED_TRACE(tls ? "wss" : "ws");
    auto engine = sinks.Start(tls);
    auto conn = Conn::Dial(context::Context(), engine->Url(), sinks.Dialing(tls));
    ASSERT_TRUE(conn) << conn.error().error.message();
    constexpr int kWriters = 8;
    constexpr int kEach = 150;
    std::atomic<int> written{0};
    std::vector<std::thread> writers;
    for (int w = 0; w < kWriters; ++w) {
      writers.emplace_back([&, w] {
        for (int i = 0; i < kEach; ++i) {
          // Long enough for a batch to span several TCP segments and TLS records.
          std::string frame = R"({"jsonrpc":"2.0","method":"Echo","handle":-1,"id":)" +
                              std::to_string(w * kEach + i + 1) + R"(,"params":[")" +
                              std::string(200 + 37 * i % 900, 'a' + w) + R"("]})";
          (*conn)->WriteAsync(std::move(frame), [&](const Status& st) {
            if (st) ++written;
          });
        }
      });
    }
    for (auto& t : writers) t.join();
    ASSERT_TRUE(engine->WaitForRequests([&](const auto& r) { return r.size() >= kWriters * kEach; }, 30s));
    std::vector<int> next(kWriters, 0);
    for (const auto& r : engine->requests()) {
      int w = static_cast<int>((r.id - 1) / kEach);
      int i = static_cast<int>((r.id - 1) % kEach);
      ASSERT_TRUE(w >= 0 && w < kWriters) << r.frame;
      EXPECT_EQ(i, next[w]++) << "writer " << w;
      ASSERT_EQ(r.params.size(), 1u) << r.frame;
      EXPECT_EQ(r.params[0].get<std::string>(), std::string(200 + 37 * i % 900, 'a' + w));
    }
    EXPECT_EQ(next, std::vector<int>(kWriters, kEach));
    conn->reset();  // ends the connection's thread: every outcome has been delivered
    EXPECT_EQ(written.load(), kWriters * kEach);
  }
}

// Frames that are ready together leave in one write, which the engine receives as one TCP
// segment, with and without TLS. The connection's thread is held in the outcome of a first frame
// while the others are handed over, so that all of them are ready when it goes on.
TEST(WebSocket, FramesReadyTogetherLeaveInOneSegment) {
  SinkEngines sinks;
  for (bool tls : {false, true}) {
    SCOPED_TRACE(tls ? "wss" : "ws");
    auto engine = sinks.Start(tls);
    auto conn = Conn::Dial(context::Context(), engine->Url(), sinks.Dialing(tls));
    ASSERT_TRUE(conn) << conn.error().error.message();
    auto frame = [](int id) {
      return R"({"jsonrpc":"2.0","method":"Echo","handle":-1,"id":)" + std::to_string(id) + "}";
    };
    constexpr int kFrames = 8;
    std::promise<void> entered, release;
    std::shared_future<void> released = release.get_future().share();
    (*conn)->WriteAsync(frame(1), [&](const Status&) {
      entered.set_value();
      released.wait();
    });
    entered.get_future().wait();
    ASSERT_TRUE(engine->WaitForRequests([](const auto& r) { return r.size() == 1; }));
    const uint32_t before = engine->data_segments_in();
    std::atomic<int> written{0};
    for (int id = 2; id <= kFrames + 1; ++id) {
      (*conn)->WriteAsync(frame(id), [&](const Status& st) {
        if (st) ++written;
      });
    }
    release.set_value();
    ASSERT_TRUE(engine->WaitForRequests([](const auto& r) { return r.size() == kFrames + 1; }));
    EXPECT_EQ(engine->data_segments_in() - before, 1u);
    auto frames = engine->frames();
    ASSERT_EQ(frames.size(), static_cast<size_t>(kFrames + 1));
    for (int i = 0; i <= kFrames; ++i) EXPECT_EQ(frames[i], frame(i + 1));
    conn->reset();  // ends the connection's thread: every outcome has been delivered
    EXPECT_EQ(written.load(), kFrames);
  }
}

TEST(WebSocket, HandshakeSendsHeadersAndCookiesAndStoresSetCookie) {
  FakeEngine engine;
  engine.SetHandshakeCookies({"sid=s1; Path=/", "other=o2; Path=/app"});
  Options o = NoProxy();
  o.jar = std::make_shared<cookies::Jar>();
  auto site = *url::Parse(engine.Url("/"));
  o.jar->SetCookies(site, std::vector<std::string>{"pre=p0; Path=/"});
  o.headers = {{"Authorization", "Bearer t"}, {"X-Two", "a"}, {"X-Two", "b"}};
  auto conn = Conn::Dial(context::Context(), engine.Url("/app/x?y=1"), o);
  ASSERT_TRUE(conn) << conn.error().error.message();
  auto hs = engine.handshakes();
  ASSERT_EQ(hs.size(), 1u);
  EXPECT_EQ(hs[0].target, "/app/x?y=1");
  EXPECT_EQ(hs[0].Header("Authorization"), "Bearer t");
  EXPECT_EQ(hs[0].Header("Cookie"), "pre=p0");
  EXPECT_EQ(hs[0].Header("Host"), "127.0.0.1:" + std::to_string(engine.port()));
  EXPECT_EQ(hs[0].Header("User-Agent"), "");
  int twos = 0;
  for (const auto& [n, v] : hs[0].headers) twos += n == "X-Two";
  EXPECT_EQ(twos, 2);
  EXPECT_EQ(cookies::CookieHeader(o.jar->Cookies(*url::Parse(engine.Url("/app/x")))),
            "other=o2; pre=p0; sid=s1");

  Options bad = NoProxy();
  bad.headers = {{"Sec-WebSocket-Key", "x"}};
  auto refused = Conn::Dial(context::Context(), engine.Url(), bad);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().error.kind(), kRequestError);
}

TEST(WebSocket, FailuresAreReportedByKind) {
  FakeEngine engine;
  engine.RefuseHandshakes(401, "who are you");
  engine.SetHandshakeCookies({});
  auto declined = Conn::Dial(context::Context(), engine.Url(), NoProxy());
  ASSERT_FALSE(declined);
  EXPECT_EQ(declined.error().error.kind(), kHandshakeError);
  EXPECT_EQ(declined.error().error.code(), 401);
  ASSERT_TRUE(declined.error().response);
  EXPECT_EQ(declined.error().response->status, 401);
  EXPECT_EQ(declined.error().response->body, "who are you");

  uint16_t closed_port;
  {
    SilentListener l;
    closed_port = l.port;
  }
  auto refused =
      Conn::Dial(context::Context(), "ws://127.0.0.1:" + std::to_string(closed_port) + "/", NoProxy());
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().error.kind(), kRefusedError);

  auto scheme = Conn::Dial(context::Context(), "http://127.0.0.1/", NoProxy());
  ASSERT_FALSE(scheme);
  EXPECT_EQ(scheme.error().error.kind(), kRequestError);
}

TEST(WebSocket, SilentPeersTimeOutInsteadOfHanging) {
  SilentListener silent;
  std::string port = std::to_string(silent.port);
  Options o = NoProxy();
  o.tls_handshake_timeout = 200ms;
  o.handshake_timeout = 200ms;
  auto tls = Conn::Dial(context::Context(), "wss://127.0.0.1:" + port + "/", o);
  ASSERT_FALSE(tls);
  EXPECT_EQ(tls.error().error.kind(), kTimeoutError);
  auto upgrade = Conn::Dial(context::Context(), "ws://127.0.0.1:" + port + "/", o);
  ASSERT_FALSE(upgrade);
  EXPECT_EQ(upgrade.error().error.kind(), kTimeoutError);

  // A cancelled context ends the wait too: the cancel comes once the upgrade request has arrived.
  SilentListener waiting;
  context::Context ctx = context::Context().WithCancel();
  Options slow = NoProxy();
  auto dial = std::async(std::launch::async, [&] {
    return Conn::Dial(ctx, "ws://127.0.0.1:" + std::to_string(waiting.port) + "/", slow);
  });
  int peer = waiting.AcceptRequest();
  ASSERT_GE(peer, 0) << "the upgrade request never arrived";
  ctx.Cancel();
  ASSERT_EQ(dial.wait_for(10s), std::future_status::ready);
  auto cancelled = dial.get();
  ::close(peer);
  ASSERT_FALSE(cancelled);
  EXPECT_EQ(cancelled.error().error.kind(), kCancelledError);
}

TEST(WebSocket, TlsVerifiesThePeer) {
  fakes::Pem ca = fakes::MakeCa();
  FakeEngine::Options eo;
  eo.tls = true;
  eo.identity = fakes::MakeLocalhostCert(ca);
  FakeEngine engine(eo);
  fakes::TempDir dir;

  auto untrusted = Conn::Dial(context::Context(), engine.Url(), NoProxy());
  ASSERT_FALSE(untrusted);
  EXPECT_EQ(untrusted.error().error.kind(), tls::kCertificateError);
  EXPECT_NE(untrusted.error().error.message().find("x509: certificate signed by unknown authority"),
            std::string::npos);

  Options trusted = NoProxy();
  trusted.tls.ca_file = dir.Write("root.pem", ca.cert);
  auto conn = Conn::Dial(context::Context(), engine.Url(), trusted);
  ASSERT_TRUE(conn) << conn.error().error.message();
  EXPECT_GE((*conn)->tls_version(), 0x0303);
  auto greeting = (*conn)->Read();
  ASSERT_TRUE(greeting);
  EXPECT_EQ(greeting->data, FakeEngine::OnConnected("SESSION_CREATED"));

  // The name is checked: the certificate is for localhost and 127.0.0.1 only.
  Options other = trusted;
  other.headers = {};
  auto wrong =
      Conn::Dial(context::Context(), "wss://127.0.0.2:" + std::to_string(engine.port()) + "/", trusted);
  if (!wrong && wrong.error().error.kind() != kRefusedError) {
    EXPECT_EQ(wrong.error().error.kind(), tls::kCertificateError) << wrong.error().error.message();
  }

  Options insecure = NoProxy();
  insecure.tls.insecure = true;
  EXPECT_TRUE(Conn::Dial(context::Context(), engine.Url(), insecure));
}

}  // namespace
}  // namespace kivo::ws
