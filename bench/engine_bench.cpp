// Engine round trips to the fake engine on loopback, against a bare WebSocket echo through the
// same client, so that the session's own cost shows as a ratio.
#include <benchmark/benchmark.h>

#include <thread>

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

}  // namespace
