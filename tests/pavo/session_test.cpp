#include "pavo/session.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <future>
#include <thread>

#include "pavo/handles.h"
#include "tests/fakes/fake_engine.h"

namespace kivo::pavo {
namespace {

using fakes::EngineReply;
using fakes::EngineRequest;
using fakes::FakeEngine;
using namespace std::chrono_literals;

// Collects the traffic logger's calls in order.
class RecordingLogger : public TrafficLogger {
 public:
  void Opened() override { Add("opened"); }
  // Counted before the waiters are woken, so that a wait for the last send sees it at once.
  void Sent(std::string_view m) override {
    sent++;
    Add("sent " + std::string(m));
  }
  void Received(std::string_view m) override { Add("received " + std::string(m)); }
  void Closed() override { Add("closed"); }
  std::vector<std::string> events() {
    std::lock_guard lock(mu);
    return events_;
  }
  // Waits (far longer than it takes) until the events logged so far satisfy `pred`.
  bool WaitFor(const std::function<bool(const std::vector<std::string>&)>& pred) {
    std::unique_lock lock(mu);
    return cv.wait_for(lock, 20s, [&] { return pred(events_); });
  }
  bool WaitForSent(int count) {
    return WaitFor([&](const std::vector<std::string>&) { return sent.load() >= count; });
  }
  std::atomic<int> sent{0};

 private:
  void Add(std::string e) {
    {
      std::lock_guard lock(mu);
      events_.push_back(std::move(e));
    }
    cv.notify_all();
  }
  std::mutex mu;
  std::condition_variable cv;
  std::vector<std::string> events_;
};

struct SessionTest : ::testing::Test {
  FakeEngine engine;
  Dialer dialer;
  Context ctx;

  Global Dial() {
    auto g = dialer.Dial(ctx, engine.Url(), {});
    EXPECT_TRUE(g.has_value()) << (g ? "" : g.error().message());
    return g ? *g : Global();
  }
  // The frames the engine received, without the greeting's answers.
  std::vector<std::string> Frames() { return engine.frames(); }
  bool WaitForMethod(const std::string& method, size_t count = 1) {
    return engine.WaitForRequests([&](const std::vector<EngineRequest>& rs) {
      return static_cast<size_t>(std::count_if(
                 rs.begin(), rs.end(), [&](const EngineRequest& r) { return r.method == method; })) >= count;
    });
  }
};

TEST_F(SessionTest, RequestsAreCompactWithIdsInOrderAndRawParamsPassedThrough) {
  engine.Handle("Echo", [](const EngineRequest&) { return EngineReply::Result("{\"n\":1}"); });
  Global g = Dial();
  ASSERT_FALSE(g.GetActiveDoc(ctx).has_value());  // no app open: an engine error
  RawJson raw(R"({ "b" : 1.50, "a" : [1e2, "<&>", "\u00e9", 12345678901234567890] })");
  ASSERT_TRUE(g.RPC(ctx, "Echo", nullptr, std::string("<a&b>"), raw, 7, true, -2.5));
  // A raw parameter that is not JSON: nothing is sent and the session goes on.
  Status bad = g.RPC(ctx, "Echo", nullptr, RawJson("{nope"));
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().Find(kRequestError));
  auto [reserved_ctx, reserved] = g.WithReservedRequestID(ctx);
  EXPECT_EQ(reserved, 4);
  ASSERT_TRUE(g.RPC(reserved_ctx, "Echo", nullptr));
  ASSERT_TRUE(g.RPC(ctx, "Echo", nullptr));

  std::vector<std::string> frames = Frames();
  ASSERT_EQ(frames.size(), 4u);
  EXPECT_EQ(frames[0],
            R"({"jsonrpc":"2.0","delta":false,"method":"GetActiveDoc","handle":-1,"id":1,"params":[]})");
  EXPECT_EQ(frames[1],
            R"({"jsonrpc":"2.0","delta":false,"method":"Echo","handle":-1,"id":2,"params":["<a&b>",)"
            R"({"b":1.50,"a":[1e2,"<&>","\u00e9",12345678901234567890]},7,true,-2.5]})");
  // Id 3 went to the refused call, 4 was reserved.
  EXPECT_EQ(frames[2], R"({"jsonrpc":"2.0","delta":false,"method":"Echo","handle":-1,"id":4,"params":[]})");
  EXPECT_EQ(frames[3], R"({"jsonrpc":"2.0","delta":false,"method":"Echo","handle":-1,"id":5,"params":[]})");
  g.DisconnectFromServer();
}

TEST_F(SessionTest, TwoHundredConcurrentCallsAnsweredOutOfOrderEachGetTheirOwnResult) {
  engine.Handle("Echo", [](const EngineRequest& r) {
    return EngineReply::Result("{\"n\":" + r.raw_params.at(0) + "}");
  });
  constexpr int kCalls = 200;
  engine.HoldReplies(kCalls, 42);
  // Pushed change notices mixed into the burst must not disturb anything.
  Global g = Dial();
  std::vector<std::thread> threads;
  std::vector<int> got(kCalls, -1);
  std::vector<std::string> errors(kCalls);
  for (int i = 0; i < kCalls; ++i) {
    threads.emplace_back([&, i] {
      std::string raw;
      Status st = g.object()->Call(ctx, "Echo", &raw, {i});
      if (!st) {
        errors[i] = st.error().message();
        return;
      }
      auto tree = nlohmann::json::parse(raw);
      got[i] = tree["n"].get<int>();
    });
    if (i == kCalls / 2) {
      engine.Push(R"({"jsonrpc":"2.0","change":[5],"close":[6]})");
    }
  }
  for (auto& t : threads) t.join();
  for (int i = 0; i < kCalls; ++i) {
    EXPECT_EQ(errors[i], "") << i;
    EXPECT_EQ(got[i], i);
  }
  auto requests = engine.requests();
  ASSERT_EQ(requests.size(), static_cast<size_t>(kCalls));
  g.DisconnectFromServer();
}

// Calls whose callers do not wait: more of them than the 50 requests that may wait to be
// written are all sent, since the engine answers none until it has every one; each hears its
// own answer once, and when the connection goes, each call still waiting hears the error once.
TEST_F(SessionTest, CallsThatDoNotWaitAreAllSentAndEachHearsItsOutcomeOnce) {
  engine.Handle("Echo", [](const EngineRequest& r) {
    return EngineReply::Result("{\"n\":" + r.raw_params.at(0) + "}");
  });
  constexpr int kCalls = 200;
  engine.HoldReplies(kCalls, 42);
  Global g = Dial();
  std::mutex mu;
  std::condition_variable cv;
  std::vector<int> heard(2 * kCalls, 0);
  std::vector<std::string> results(2 * kCalls), errors(2 * kCalls);
  int done = 0;
  auto call = [&](int i) {
    g.object()->CallAsync(ctx, "Echo", {i}, [&, i](const Error& e, std::string raw) {
      std::lock_guard lock(mu);
      heard[i]++;
      if (e) {
        errors[i] = e.message();
      } else {
        results[i] = std::move(raw);
      }
      done++;
      cv.notify_all();
    });
  };
  auto wait_for = [&](int count) {
    std::unique_lock lock(mu);
    return cv.wait_for(lock, 20s, [&] { return done >= count; });
  };
  for (int i = 0; i < kCalls; ++i) call(i);
  ASSERT_TRUE(wait_for(kCalls));
  for (int i = 0; i < kCalls; ++i) {
    std::lock_guard lock(mu);
    EXPECT_EQ(errors[i], "") << i;
    EXPECT_EQ(results[i], "{\"n\":" + std::to_string(i) + "}") << i;
  }

  // The engine drops the connection when the 30th of the next calls arrives, unanswered.
  engine.DropAtRequest(engine.requests().size() + 30);
  for (int i = kCalls; i < 2 * kCalls; ++i) call(i);
  ASSERT_TRUE(wait_for(2 * kCalls));
  int failed = 0;
  {
    std::lock_guard lock(mu);
    for (int i = 0; i < 2 * kCalls; ++i) EXPECT_EQ(heard[i], 1) << i;
    for (int i = kCalls; i < 2 * kCalls; ++i) failed += errors[i].empty() ? 0 : 1;
  }
  EXPECT_GE(failed, kCalls - 29);
  // A call once the session has ended fails at once, on the calling thread.
  bool at_once = false;
  g.object()->CallAsync(ctx, "Echo", {0},
                        [&](const Error& e, std::string) { at_once = static_cast<bool>(e); });
  EXPECT_TRUE(at_once);
  g.DisconnectFromServer();
}

TEST_F(SessionTest, DroppedConnectionWithMoreThanFiftyQueuedCallsFailsEveryCallAndDisconnectReturns) {
  auto logger = std::make_shared<RecordingLogger>();
  dialer.TrafficLogger = logger;
  Global g = Dial();
  // The engine reads one request and then stops, so the large requests back up in the socket
  // buffers, then in the queue of 50, then in the callers.
  engine.Handle("Big", [](const EngineRequest&) { return EngineReply::None(); });
  engine.PauseReading();
  constexpr int kCalls = 120;
  const std::string big(256 * 1024, 'x');
  std::vector<std::future<Status>> calls;
  for (int i = 0; i < kCalls; ++i) {
    calls.push_back(std::async(std::launch::async, [&] { return g.RPC(ctx, "Big", nullptr, big); }));
  }
  // Each call is logged just before it joins the queue: once all are logged, fifty fill it and
  // the rest wait for room (or are a step from it; the drop fails those on their way in too).
  ASSERT_TRUE(logger->WaitForSent(kCalls));
  ASSERT_FALSE(g.object()->session()->TerminalError()) << g.object()->session()->TerminalError().message();
  engine.DropConnections();
  for (auto& c : calls) {
    ASSERT_EQ(c.wait_for(20s), std::future_status::ready) << "a call hung after the connection dropped";
    EXPECT_FALSE(c.get());
  }
  Error terminal = g.object()->session()->TerminalError();
  EXPECT_TRUE(terminal);
  // Later calls fail at once with the same error, without sending.
  Status later = g.RPC(ctx, "Big", nullptr);
  ASSERT_FALSE(later);
  EXPECT_EQ(later.error().message(), terminal.message());
  auto done = std::async(std::launch::async, [&] {
    g.DisconnectFromServer();
    g.DisconnectFromServer();
  });
  ASSERT_EQ(done.wait_for(20s), std::future_status::ready);
}

TEST_F(SessionTest, CallersWaitingForRoomInTheQueueGoOnAsTheEngineCatchesUp) {
  Global g = Dial();
  // The engine reads slowly, so the large requests fill the socket buffers and the queue of 50,
  // and the callers behind them wait for room, which every written request frees.
  engine.Handle("Big", [](const EngineRequest& r) {
    std::this_thread::sleep_for(1ms);
    return EngineReply::Result(std::to_string(r.params[0].get<std::string>().size()));
  });
  constexpr int kCalls = 160;
  const std::string big(128 * 1024, 'x');
  std::vector<std::future<Expected<int>>> calls;
  for (int i = 0; i < kCalls; ++i) {
    calls.push_back(std::async(std::launch::async, [&] {
      int size = 0;
      if (auto st = g.RPC(ctx, "Big", &size, big); !st) return Expected<int>(std::unexpected(st.error()));
      return Expected<int>(size);
    }));
  }
  for (auto& c : calls) {
    ASSERT_EQ(c.wait_for(60s), std::future_status::ready) << "a caller waiting for room was never let on";
    auto r = c.get();
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(*r, static_cast<int>(big.size()));
  }
  EXPECT_EQ(engine.requests().size(), static_cast<size_t>(kCalls));
  g.DisconnectFromServer();
}

TEST_F(SessionTest, CancellationSendsACancelRequestAndDropsTheLateAnswer) {
  engine.Handle("Slow", [](const EngineRequest&) { return EngineReply::None(); });
  engine.Handle("Echo", [](const EngineRequest&) { return EngineReply::Result(R"({"ok":true})"); });
  Global g = Dial();
  Context cancellable = ctx.WithCancel();
  auto call = std::async(std::launch::async, [&] { return g.RPC(cancellable, "Slow", nullptr); });
  ASSERT_TRUE(WaitForMethod("Slow"));
  cancellable.Cancel();
  ASSERT_EQ(call.wait_for(10s), std::future_status::ready);
  Status st = call.get();
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(), "context canceled");
  EXPECT_TRUE(st.error().Find(kCancelledError));
  ASSERT_TRUE(WaitForMethod("CancelRequest"));
  // The late answer of the cancelled call finds no caller; the next call still works.
  engine.Push(R"({"jsonrpc":"2.0","id":1,"result":{"late":true}})");
  nlohmann::json result;
  ASSERT_TRUE(g.RPC(ctx, "Echo", &result));
  EXPECT_EQ(result, nlohmann::json::parse(R"({"ok":true})"));

  // A context cancelled before the call: the request still goes out, then the cancel.
  Status pre = g.RPC(cancellable, "Slow", nullptr);
  ASSERT_FALSE(pre);
  ASSERT_TRUE(WaitForMethod("CancelRequest", 2));
  auto frames = Frames();
  EXPECT_EQ(frames[0], R"({"jsonrpc":"2.0","delta":false,"method":"Slow","handle":-1,"id":1,"params":[]})");
  EXPECT_EQ(frames[1],
            R"({"jsonrpc":"2.0","delta":false,"method":"CancelRequest","handle":-1,"id":2,"params":[1]})");
  EXPECT_EQ(frames[3], R"({"jsonrpc":"2.0","delta":false,"method":"Slow","handle":-1,"id":4,"params":[]})");
  EXPECT_EQ(frames[4],
            R"({"jsonrpc":"2.0","delta":false,"method":"CancelRequest","handle":-1,"id":5,"params":[4]})");
  g.DisconnectFromServer();
}

TEST_F(SessionTest, LateSubscriberGetsTheGreetingHistoryThenLiveMessagesThenTheClose) {
  engine.SetGreeting({FakeEngine::OnConnected("SESSION_CREATED"),
                      R"({"jsonrpc":"2.0","method":"OnMaxParallelSessionsExceeded","params":{"n":1}})",
                      R"({"jsonrpc":"2.0","method":"*"})"});
  engine.Handle("Echo", [](const EngineRequest&) { return EngineReply::Result("{}"); });
  Global g = Dial();
  // The answer comes after the greeting on the same connection: the history is complete.
  ASSERT_TRUE(g.RPC(ctx, "Echo", nullptr));
  auto all = g.SessionMessageChannel();
  auto greeting = g.SessionMessageChannel({"OnConnected"});
  auto star = g.SessionMessageChannel({"*", "OnConnected"});
  auto named = g.SessionMessageChannel({"OnMaxParallelSessionsExceeded", "*"});
  engine.Push(R"({"jsonrpc":"2.0","method":"OnConnected","id":77,"params":{"again":1}})");
  ASSERT_TRUE(g.RPC(ctx, "Echo", nullptr));
  g.DisconnectFromServer();

  auto drain = [](const std::shared_ptr<Channel<SessionMessage>>& ch) {
    std::vector<SessionMessage> out;
    while (auto m = ch->ReceiveFor(5s)) out.push_back(*m);
    EXPECT_TRUE(ch->closed());
    return out;
  };
  std::vector<SessionMessage> expected_all = {
      {"OnConnected", R"({"kSessionState":"SESSION_CREATED"})"},
      {"OnMaxParallelSessionsExceeded", R"({"n":1})"},
      {"*", ""},
      {"OnConnected", R"({"again":1})"},
  };
  EXPECT_EQ(drain(all), expected_all);
  EXPECT_EQ(drain(star), expected_all);
  EXPECT_EQ(drain(greeting), (std::vector<SessionMessage>{expected_all[0], expected_all[3]}));
  EXPECT_EQ(drain(named), (std::vector<SessionMessage>{expected_all[1], expected_all[2]}));
  // A subscriber after the end still sees the history, on a closed channel.
  EXPECT_EQ(drain(g.SessionMessageChannel()), expected_all);
}

TEST_F(SessionTest, ChangeAndCloseListsReachObjectsAndSubscribers) {
  FakeEngine::App app;
  app.id = "app-1";
  app.entities["measure"]["m1"] = {"measure", R"({"kInfo":{"kId":"m1","kType":"measure"}})"};
  engine.AddApp(app);
  Global g = Dial();
  auto doc = g.OpenDoc(ctx, "app-1", false);
  ASSERT_TRUE(doc) << doc.error().message();
  auto m1 = doc->GetMeasure(ctx, "m1");
  auto again = doc->GetMeasure(ctx, "m1");
  ASSERT_TRUE(m1 && again);
  EXPECT_EQ(m1->object(), again->object());
  auto changes = g.object()->session()->ChangeListChannel(false);
  auto pushed = g.object()->session()->ChangeListChannel(true);
  auto changed = m1->object()->ChangedChannel();
  // SetProperties answers with the handle in its change list.
  ASSERT_TRUE(m1->SetProperties(ctx, RawJson(R"({"kInfo":{"kId":"m1","kType":"measure"},"x":1})")));
  ASSERT_TRUE(changed->ReceiveFor(5s).has_value());
  ChangeLists lists{{m1->Handle()}, {}};
  EXPECT_EQ(changes->ReceiveFor(5s), lists);
  // A pushed close notice closes the object; the next look-up gets a new one.
  engine.Push("{\"jsonrpc\":\"2.0\",\"close\":[" + std::to_string(m1->Handle()) + "," +
              std::to_string(m1->Handle()) + "]}");
  EXPECT_EQ(pushed->ReceiveFor(5s), (ChangeLists{{}, {m1->Handle(), m1->Handle()}}));
  EXPECT_FALSE(changed->ReceiveFor(5s).has_value());
  EXPECT_TRUE(m1->object()->IsClosed());
  auto fresh = doc->GetMeasure(ctx, "m1");
  ASSERT_TRUE(fresh);
  EXPECT_NE(fresh->object(), m1->object());
  EXPECT_FALSE(fresh->object()->IsClosed());
  g.DisconnectFromServer();
  EXPECT_TRUE(fresh->object()->IsClosed());
}

TEST_F(SessionTest, EndingWhileCallsWaitFailsThemAllWithOneErrorAndLaterCallsAtOnce) {
  engine.Handle("Slow", [](const EngineRequest&) { return EngineReply::None(); });
  auto logger = std::make_shared<RecordingLogger>();
  dialer.TrafficLogger = logger;
  Global g = Dial();
  // The greeting is read by the session's own thread; have it read before the end comes, so
  // that the log below is complete however the threads are scheduled.
  const std::string greeting = "received " + FakeEngine::OnConnected("SESSION_CREATED");
  ASSERT_TRUE(logger->WaitFor([&](const std::vector<std::string>& seen) {
    return std::find(seen.begin(), seen.end(), greeting) != seen.end();
  }));
  std::vector<std::future<Status>> calls;
  for (int i = 0; i < 3; ++i)
    calls.push_back(std::async(std::launch::async, [&] { return g.RPC(ctx, "Slow", nullptr); }));
  ASSERT_TRUE(WaitForMethod("Slow", 3));
  g.DisconnectFromServer();
  std::string first;
  for (auto& c : calls) {
    ASSERT_EQ(c.wait_for(10s), std::future_status::ready);
    Status st = c.get();
    ASSERT_FALSE(st);
    if (first.empty()) first = st.error().message();
    EXPECT_EQ(st.error().message(), first);
  }
  Status later = g.RPC(ctx, "Slow", nullptr);
  ASSERT_FALSE(later);
  EXPECT_EQ(later.error().message(), first);
  g.DisconnectFromServer();  // a second time returns at once
  auto events = logger->events();
  ASSERT_GE(events.size(), 6u);
  EXPECT_EQ(events.front(), "opened");
  EXPECT_EQ(events.back(), "closed");
  EXPECT_EQ(std::count_if(events.begin(), events.end(),
                          [](const std::string& e) { return e.starts_with("sent "); }),
            3);
  EXPECT_NE(std::find(events.begin(), events.end(), greeting), events.end());
}

// An object made once the session has ended (the session's own thread can end it before the
// dial has made its first object, or an answer can be read after the end) is closed and not
// kept: kept, it would hold the session, and the session it, until the process ends. (Whether
// the session itself is gone cannot be asked at once: its thread lets go of it just after the
// end.)
TEST_F(SessionTest, AnObjectMadeAfterTheEndIsClosedAndNotKept) {
  Global g = Dial();
  g.DisconnectFromServer();
  auto late = g.object()->session()->GetOrCreateRemoteObject(ObjectInterface{"Doc", 7, "", ""});
  ASSERT_TRUE(late);
  EXPECT_TRUE(late->IsClosed());
  EXPECT_FALSE(late->ChangedChannel()->ReceiveFor(0s).has_value());
  auto again = g.object()->session()->GetOrCreateRemoteObject(ObjectInterface{"Doc", 7, "", ""});
  EXPECT_NE(again.get(), late.get());
  std::weak_ptr<RemoteObject> gone = late;
  late.reset();
  EXPECT_TRUE(gone.expired());
}

TEST_F(SessionTest, ADuplicateReservedIdIsRefused) {
  engine.Handle("Slow", [](const EngineRequest&) { return EngineReply::None(); });
  Global g = Dial();
  auto [reserved_ctx, id] = g.WithReservedRequestID(ctx);
  auto first = std::async(std::launch::async, [&, c = reserved_ctx] { return g.RPC(c, "Slow", nullptr); });
  ASSERT_TRUE(WaitForMethod("Slow"));
  Status second = g.RPC(reserved_ctx, "Slow", nullptr);
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().message(), "request id " + std::to_string(id) + " is already in use");
  EXPECT_EQ(engine.requests().size(), 1u);
  g.DisconnectFromServer();
  EXPECT_FALSE(first.get());
}

// A socket whose writes fail: the session must end, not wait for a read that never comes.
class FailingWriteSocket : public Socket {
 public:
  Expected<std::string> ReadMessage() override {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return closed_; });
    return errors::Fail("read: use of closed connection");
  }
  Status WriteMessage(std::string_view) override { return errors::Fail("write: broken pipe"); }
  void Close() override {
    {
      std::lock_guard lock(mu_);
      closed_ = true;
    }
    cv_.notify_all();
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool closed_ = false;
};

TEST(SessionWriteFailure, AFailedWriteEndsTheSessionWithTheWriteError) {
  Dialer d;
  d.CreateSocket = [](const Context&, const std::string&,
                      const ws::Headers&) -> Expected<std::unique_ptr<Socket>> {
    return std::make_unique<FailingWriteSocket>();
  };
  auto g = d.Dial(Context(), "ws://unused", {});
  ASSERT_TRUE(g);
  auto call = std::async(std::launch::async, [&] { return g->RPC(Context(), "Any", nullptr); });
  ASSERT_EQ(call.wait_for(10s), std::future_status::ready) << "the call hung after a failed write";
  Status st = call.get();
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(), "write: broken pipe");
  g->DisconnectFromServer();
}

TEST_F(SessionTest, HandshakeCarriesHeadersAndJarCookiesAndStoresSetCookie) {
  auto jar = std::make_shared<cookies::Jar>();
  auto base = url::Parse(engine.HttpUrl() + "/");
  jar->SetCookies(*base, std::vector<std::string>{"login=abc; Path=/"});
  dialer.Jar = jar;
  engine.SetHandshakeCookies({"engine=xyz; Path=/; HttpOnly"});
  auto g = dialer.Dial(ctx, engine.Url("/app/engineData?x=1"),
                       {{"X-Kivo-Session", "c2Vzc2lvbg=="}, {"User-Agent", "kivo-test/1"}});
  ASSERT_TRUE(g) << g.error().message();
  g->DisconnectFromServer();
  auto hs = engine.handshakes();
  ASSERT_EQ(hs.size(), 1u);
  EXPECT_EQ(hs[0].target, "/app/engineData?x=1");
  EXPECT_EQ(hs[0].Header("X-Kivo-Session"), "c2Vzc2lvbg==");
  EXPECT_EQ(hs[0].Header("User-Agent"), "kivo-test/1");
  EXPECT_EQ(hs[0].Header("Cookie"), "login=abc");
  auto stored = jar->Cookies(*base);
  ASSERT_EQ(stored.size(), 2u);
  EXPECT_EQ(cookies::CookieHeader(stored), "login=abc; engine=xyz");
}

TEST_F(SessionTest, DefaultSocketErrorsKeepTheirCause) {
  engine.RefuseHandshakes(403, "no access");
  int status = 0;
  std::string body;
  dialer.OnHandshakeResponse = [&](const ws::HandshakeResponse& r) {
    status = r.status;
    body = r.body;
  };
  auto refused = dialer.Dial(ctx, engine.Url(), {});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "403 from ws server: websocket: bad handshake");
  EXPECT_EQ(refused.error().Find(ws::kHandshakeError).code(), 403);
  EXPECT_EQ(status, 403);
  EXPECT_EQ(body, "no access");

  // A proxy that wants another authentication than basic.
  FakeEngine proxy;
  proxy.SetHttpRoute("127.0.0.1:" + std::to_string(engine.port()),
                     {407, {{"Proxy-Authenticate", "Negotiate"}}, ""});
  Dialer via_proxy;
  via_proxy.Proxy = [&](const url::URL&) -> Expected<std::optional<url::URL>> {
    return std::optional<url::URL>(*url::Parse(proxy.HttpUrl()));
  };
  auto p = via_proxy.Dial(ctx, engine.Url(), {});
  ASSERT_FALSE(p);
  EXPECT_NE(p.error().message().find("only proxies with HTTP basic authentication"), std::string::npos)
      << p.error().message();
  EXPECT_EQ(p.error().Find(ws::kProxyError).code(), 407);
  EXPECT_EQ(proxy.http_requests().at(0).method, "CONNECT");

  // An engine that accepts the connection and never answers the upgrade.
  FakeEngine silent;
  silent.StallHandshakes(true);
  Dialer quick;
  quick.HandshakeTimeout = 300ms;
  auto t = quick.Dial(ctx, silent.Url(), {});
  ASSERT_FALSE(t);
  EXPECT_EQ(t.error().message(), "context deadline exceeded");
  EXPECT_TRUE(t.error().Find(kDeadlineError));
  EXPECT_TRUE(t.error().Find(ws::kTimeoutError));
}

// A call that may hang on a broken engine: run it with a deadline far above its expected time.
Status CallWithDeadline(const Global& g, const Context& ctx, const std::string& method) {
  auto call = std::async(std::launch::async, [&] { return g.RPC(ctx, method, nullptr); });
  if (call.wait_for(60s) != std::future_status::ready) {
    ADD_FAILURE() << method << " still waits";
    g.DisconnectFromServer();
  }
  return call.get();
}

TEST_F(SessionTest, AMessageThatIsNotJsonRpcEndsTheSessionNamingIt) {
  struct Case {
    std::string frame;
    std::string message;
  } cases[] = {
      {"hello", "the engine sent a message that is not JSON (invalid character 'h' looking for beginning of "
                "value): \"hello\""},
      {R"({"jsonrpc":"2.0","id":1,"result":{"kScript":"LOAD)",
       R"(the engine sent a message that is not JSON (unexpected end of JSON input): )"
       R"("{\"jsonrpc\":\"2.0\",\"id\":1,\"result\":{\"kScript\":\"LOAD")"},
      {"[1,2]", "the engine sent a message that is not a JSON-RPC object: \"[1,2]\""},
      {R"({"jsonrpc":"2.0","id":77,"result":{}})",
       R"(the engine sent an answer to request 77, which is not waiting for one: )"
       R"("{\"jsonrpc\":\"2.0\",\"id\":77,\"result\":{}}")"},
      {R"({"jsonrpc":"2.0","id":"1","result":{}})",
       R"(the engine sent an answer whose id is not a request id: "{\"jsonrpc\":\"2.0\",\"id\":\"1\",\"result\":{}}")"},
      {R"({"jsonrpc":"2.0","id":4294967297,"result":{}})",
       R"(the engine sent an answer to request 4294967297, which is not waiting for one: )"
       R"("{\"jsonrpc\":\"2.0\",\"id\":4294967297,\"result\":{}}")"},
  };
  engine.Handle("Wait", [](const EngineRequest&) { return EngineReply::None(); });
  size_t waits = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.frame);
    Global g = Dial();
    auto call = std::async(std::launch::async, [&] { return CallWithDeadline(g, ctx, "Wait"); });
    ASSERT_TRUE(WaitForMethod("Wait", ++waits)) << "the call did not reach the engine";
    engine.Push(c.frame);
    Status st = call.get();
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().message(), c.message);
    EXPECT_TRUE(st.error().Find(kProtocolError));
    // The session is over: a later call fails at once with the same error.
    Status later = g.RPC(ctx, "Wait", nullptr);
    ASSERT_FALSE(later);
    EXPECT_EQ(later.error().message(), c.message);
    g.DisconnectFromServer();
  }
}

TEST_F(SessionTest, ADeadEngineEndsEveryWaitingCallWhileASlowOneIsNeverCutOff) {
  dialer.PingInterval = 20ms;
  dialer.PongTimeout = 300ms;
  // Slow but alive: the answer comes long after several pings would have timed out.
  engine.Handle("Slow", [](const EngineRequest&) {
    EngineReply r = EngineReply::Result(R"({"kReturn":true})");
    r.delay = 3s;
    return r;
  });
  Global g = Dial();
  nlohmann::json result;
  auto slow = std::async(std::launch::async, [&] { return g.RPC(ctx, "Slow", &result); });
  ASSERT_EQ(slow.wait_for(60s), std::future_status::ready);
  Status st = slow.get();
  ASSERT_TRUE(st) << st.error().message();
  EXPECT_EQ(result, nlohmann::json::parse(R"({"kReturn":true})"));
  EXPECT_GT(engine.pings(), 0u);  // it was asked, and it answered

  // The engine dies without closing: it reads and answers nothing more.
  engine.Handle("Wait", [](const EngineRequest&) { return EngineReply::None(); });
  engine.FreezeAtMethod("Wait");
  std::vector<std::future<Status>> calls;
  calls.push_back(std::async(std::launch::async, [&] { return CallWithDeadline(g, ctx, "Wait"); }));
  ASSERT_TRUE(WaitForMethod("Wait"));
  for (int i = 0; i < 2; ++i)
    calls.push_back(std::async(std::launch::async, [&] { return CallWithDeadline(g, ctx, "Slow"); }));
  for (auto& c : calls) {
    Status failed = c.get();
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().message(), "lost the connection to the engine: it did not answer a ping within 300ms");
    EXPECT_TRUE(failed.error().Find(kConnectionLostError));
    EXPECT_TRUE(failed.error().Find(ws::kNoPongError));
  }
  g.DisconnectFromServer();
}

TEST_F(SessionTest, ACloseFrameFromTheEngineIsReportedWithItsCodeAndReason) {
  struct Case {
    int code;
    std::string reason;
    std::string message;
  } cases[] = {
      {1011, "engine shutting down",
       "the engine closed the connection: websocket: close 1011 (internal server error): engine shutting down"},
      {1001, "", "the engine closed the connection: websocket: close 1001 (going away)"},
      {4000, "quota", "the engine closed the connection: websocket: close 4000: quota"},
  };
  engine.Handle("Wait", [](const EngineRequest&) { return EngineReply::None(); });
  size_t waits = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code);
    Global g = Dial();
    auto call = std::async(std::launch::async, [&] { return CallWithDeadline(g, ctx, "Wait"); });
    ASSERT_TRUE(WaitForMethod("Wait", ++waits)) << "the call did not reach the engine";
    engine.CloseConnections(c.code, c.reason);
    Status st = call.get();
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().message(), c.message);
    EXPECT_EQ(st.error().Find(ws::kPeerClosedError).code(), c.code);
    g.DisconnectFromServer();
  }
}

std::string Notification(const std::string& topic, int i, size_t padding = 0) {
  return R"({"jsonrpc":"2.0","method":")" + topic + R"(","params":{"i":)" + std::to_string(i) + R"(,"p":")" +
         std::string(padding, 'x') + "\"}}";
}

// Every notification is kept for later subscribers only while it is among the latest ones the
// history bounds allow, by count and by bytes; the oldest go first.
TEST_F(SessionTest, TheHistoryKeepsTheLatestNotificationsWithinItsBounds) {
  engine.SetGreeting({});
  engine.Handle("Echo", [](const EngineRequest&) { return EngineReply::Result("{}"); });
  // Each notification is 1 + 14 bytes: the topic and {"i":n,"p":""}.
  const struct {
    size_t messages, bytes;
    std::vector<int> kept;
  } cases[] = {{3, 1 << 20, {7, 8, 9}}, {100, 2 * 15 + 14, {8, 9}}, {0, 1 << 20, {}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.messages);
    dialer.Limits.history_messages = c.messages;
    dialer.Limits.history_bytes = c.bytes;
    Global g = Dial();
    // Answered once the engine has taken the connection, which it must have before it pushes.
    ASSERT_TRUE(g.RPC(ctx, "Echo", nullptr));
    for (int i = 0; i < 10; ++i) engine.Push(Notification("N", i));
    // The answer comes after the notifications on the same connection.
    Status echoed = g.RPC(ctx, "Echo", nullptr);
    ASSERT_TRUE(echoed) << echoed.error().message();
    auto late = g.SessionMessageChannel();
    g.DisconnectFromServer();
    std::vector<int> got;
    while (auto m = late->ReceiveFor(5s)) got.push_back(nlohmann::json::parse(m->Content)["i"].get<int>());
    EXPECT_EQ(got, c.kept);
  }
}

// The reader never waits for a subscriber; one that falls behind by more than the unread bound
// ends the session with an error saying so, which the waiting call receives. A subscriber that
// keeps up sees a flood of any length through, and the call its answer.
TEST_F(SessionTest, ASubscriberFallingBehindPastTheUnreadBoundEndsTheSession) {
  // The greeting is among what the subscriber has not read.
  const struct {
    size_t messages, bytes;
    size_t padding;
    size_t unread;
    std::string error;
  } cases[] = {
      {5, 64 << 20, 0, 5, "more than 5 of them or 64 MiB waited"},
      // The greeting (46 bytes) and three notifications of 1019 bytes.
      {100000, 4096, 1000, 4, "more than 100000 of them or 4 KiB waited"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error);
    dialer.Limits.unread_messages = c.messages;
    dialer.Limits.unread_bytes = c.bytes;
    const std::string flood = Notification("Flood", 1, c.padding);
    engine.Handle("Wait", [flood](const EngineRequest&) {
      EngineReply r = EngineReply::Result("{}");
      r.notifications = SIZE_MAX;
      r.notification = flood;
      return r;
    });
    Global g = Dial();
    auto unread = g.SessionMessageChannel();  // holds the greeting, and is never read meanwhile
    Status st = CallWithDeadline(g, ctx, "Wait");
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().message(), "the engine sent notifications faster than they were read: " + c.error);
    EXPECT_TRUE(st.error().Find(kBacklogError));
    g.DisconnectFromServer();
    size_t got = 0;
    while (unread->ReceiveFor(5s)) ++got;
    EXPECT_TRUE(unread->closed());
    EXPECT_EQ(got, c.unread);
  }

  dialer.Limits = SessionLimits{};
  dialer.Limits.history_messages = 10;
  engine.Handle("Wait", [](const EngineRequest&) {
    EngineReply r = EngineReply::Result(R"({"done":true})");
    r.notifications = 20000;
    r.notification = Notification("Flood", 2);
    return r;
  });
  Global g = Dial();
  auto reading = g.SessionMessageChannel();
  std::atomic<size_t> seen{0};
  std::thread reader([&] {
    while (reading->Receive()) ++seen;
  });
  nlohmann::json result;
  Status st = g.RPC(ctx, "Wait", &result);
  ASSERT_TRUE(st) << st.error().message();
  EXPECT_EQ(result, nlohmann::json::parse(R"({"done":true})"));
  g.DisconnectFromServer();
  reader.join();
  EXPECT_EQ(seen.load(), 20001u);  // the greeting and the flood
  size_t kept = 0;
  for (auto late = g.SessionMessageChannel(); late->ReceiveFor(5s);) ++kept;
  EXPECT_EQ(kept, 10u);
}

// A message is refused as soon as its fragments pass the session's bound, however long the
// engine would go on sending it.
TEST_F(SessionTest, AMessageLargerThanTheBoundEndsTheSessionAsItsFragmentsArrive) {
  dialer.Limits.message_bytes = 1 << 20;
  // Right at the bound, in the many fragments the engine cuts it into, a message comes whole.
  std::string text;
  for (size_t i = 0; text.size() < (1 << 20) - 64; ++i) text += std::to_string(i % 9973) + ",";
  engine.Handle("Big",
                [&](const EngineRequest&) { return EngineReply::Result(R"({"kReturn":")" + text + "\"}"); });
  engine.Handle("Wait", [](const EngineRequest&) {
    EngineReply r = EngineReply::Result(R"({"kReturn":"never ends"})");
    r.endless = true;
    return r;
  });
  Global g = Dial();
  nlohmann::json result;
  Status whole = g.RPC(ctx, "Big", &result);
  ASSERT_TRUE(whole) << whole.error().message();
  EXPECT_EQ(result["kReturn"], text);
  Status st = CallWithDeadline(g, ctx, "Wait");
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(), "the engine sent a message of more than 1 MiB, the most a session takes");
  EXPECT_TRUE(st.error().Find(kMessageTooBigError));
  EXPECT_TRUE(st.error().Find(ws::kMessageTooBigError));
  g.DisconnectFromServer();
}

TEST(ByteSizeText, UnitsAsTheErrorsNameThem) {
  const std::pair<uint64_t, std::string> cases[] = {
      {0, "0 bytes"},
      {1, "1 byte"},
      {1023, "1023 bytes"},
      {1024, "1 KiB"},
      {1536, "1.5 KiB"},
      {64 << 20, "64 MiB"},
      {uint64_t{1} << 30, "1 GiB"},
      {(uint64_t{5} << 30) / 2, "2.5 GiB"},
  };
  for (const auto& [bytes, text] : cases) EXPECT_EQ(ByteSizeText(bytes), text) << bytes;
}

}  // namespace
}  // namespace kivo::pavo
