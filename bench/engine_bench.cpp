// Engine round trips to the fake engine on loopback, against a bare WebSocket echo through the
// same client, so that the session's own cost shows as a ratio.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <thread>
#include <vector>

#include "pavo/handles.h"
#include "platform/ws/ws.h"
#include "tests/fakes/fake_engine.h"

namespace {

using kivo::fakes::EngineReply;
using kivo::fakes::EngineRequest;
using kivo::fakes::FakeEngine;

constexpr int kCalls = 1000;

void BM_EngineSequential(benchmark::State& state) {
  FakeEngine engine;
  engine.Handle("Echo", [](const EngineRequest&) { return EngineReply::Result(R"({"kReturn":true})"); });
  auto g = kivo::pavo::Dialer{}.Dial(kivo::context::Context(), engine.Url(), {});
  for (auto _ : state) {
    for (int i = 0; i < kCalls; ++i) {
      auto st = g->RPC(kivo::context::Context(), "Echo", nullptr, i);
      if (!st) state.SkipWithError(st.error().message().c_str());
    }
  }
  state.counters["calls/s"] = benchmark::Counter(kCalls, benchmark::Counter::kIsIterationInvariantRate);
  g->DisconnectFromServer();
}
BENCHMARK(BM_EngineSequential)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_EngineConcurrent(benchmark::State& state) {
  FakeEngine engine;
  engine.Handle("Echo", [](const EngineRequest&) { return EngineReply::Result(R"({"kReturn":true})"); });
  auto g = kivo::pavo::Dialer{}.Dial(kivo::context::Context(), engine.Url(), {});
  const int threads = 50;
  for (auto _ : state) {
    std::vector<std::thread> ts;
    for (int t = 0; t < threads; ++t) {
      ts.emplace_back([&] {
        for (int i = 0; i < kCalls / threads; ++i) (void)g->RPC(kivo::context::Context(), "Echo", nullptr, i);
      });
    }
    for (auto& t : ts) t.join();
  }
  state.counters["calls/s"] = benchmark::Counter(kCalls, benchmark::Counter::kIsIterationInvariantRate);
  g->DisconnectFromServer();
}
BENCHMARK(BM_EngineConcurrent)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same request and answer bytes through the WebSocket client alone.
void BM_BareWebSocketEcho(benchmark::State& state) {
  FakeEngine engine;
  engine.SetGreeting({});
  engine.Handle("Echo", [](const EngineRequest&) { return EngineReply::Result(R"({"kReturn":true})"); });
  kivo::ws::Options o;
  o.no_proxy = true;
  auto conn = kivo::ws::Conn::Dial(kivo::context::Context(), engine.Url(), o);
  const std::string request =
      R"({"jsonrpc":"2.0","delta":false,"method":"Echo","handle":-1,"id":1,"params":[1]})";
  for (auto _ : state) {
    for (int i = 0; i < kCalls; ++i) {
      if (!(*conn)->Write(request) || !(*conn)->Read()) state.SkipWithError("echo failed");
    }
  }
  state.counters["calls/s"] = benchmark::Counter(kCalls, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_BareWebSocketEcho)->Unit(benchmark::kMillisecond)->UseRealTime();

// The two ratios in one process, the session's turns and the bare echo's alternating in short
// rounds, so that a shared machine's changing load falls on both alike: each counter is the
// median over the rounds of the echo's time for a round's calls divided by the session's time
// for as many (above 1: the session is faster).
void BM_RatiosToBareEcho(benchmark::State& state) {
  constexpr int kRound = 100;
  constexpr int kThreads = 50;
  FakeEngine engine;
  engine.Handle("Echo", [](const EngineRequest&) { return EngineReply::Result(R"({"kReturn":true})"); });
  auto g = kivo::pavo::Dialer{}.Dial(kivo::context::Context(), engine.Url(), {});
  kivo::ws::Options o;
  o.no_proxy = true;
  auto conn = kivo::ws::Conn::Dial(kivo::context::Context(), engine.Url(), o);
  if (!g || !conn || !(*conn)->Read()) {
    state.SkipWithError("could not connect");
    return;
  }
  const std::string request =
      R"({"jsonrpc":"2.0","delta":false,"method":"Echo","handle":-1,"id":1,"params":[1]})";
  using Clock = std::chrono::steady_clock;
  auto echo = [&](int n) {
    auto t = Clock::now();
    for (int i = 0; i < n; ++i) {
      if (!(*conn)->Write(request) || !(*conn)->Read()) state.SkipWithError("echo failed");
    }
    return std::chrono::duration<double>(Clock::now() - t).count();
  };
  auto sequential = [&](int n) {
    auto t = Clock::now();
    for (int i = 0; i < n; ++i) {
      if (!g->RPC(kivo::context::Context(), "Echo", nullptr, i)) state.SkipWithError("call failed");
    }
    return std::chrono::duration<double>(Clock::now() - t).count();
  };
  auto concurrent = [&](int n) {
    auto t = Clock::now();
    std::vector<std::thread> ts;
    for (int k = 0; k < kThreads; ++k) {
      ts.emplace_back([&] {
        for (int i = 0; i < n / kThreads; ++i) (void)g->RPC(kivo::context::Context(), "Echo", nullptr, i);
      });
    }
    for (auto& t : ts) t.join();
    return std::chrono::duration<double>(Clock::now() - t).count();
  };
  std::vector<double> seq, conc;
  for (auto _ : state) {
    seq.push_back(echo(kRound) / sequential(kRound));
    conc.push_back(echo(kCalls) / concurrent(kCalls));
  }
  auto median = [](std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0.0 : v[v.size() / 2];
  };
  state.counters["sequential"] = median(seq);
  state.counters["concurrent"] = median(conc);
  g->DisconnectFromServer();
}
BENCHMARK(BM_RatiosToBareEcho)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(40);

}  // namespace
