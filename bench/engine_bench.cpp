// Engine round trips to the fake engine on loopback, against a bare WebSocket echo through the
// same client, so that the session's own cost shows as a ratio.
#include <benchmark/benchmark.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "pavo/handles.h"
#include "pavo/session.h"
#include "platform/ws/ws.h"
#include "tests/fakes/fake_engine.h"

namespace {

using kivo::fakes::EngineReply;
using kivo::fakes::EngineRequest;
using kivo::fakes::FakeEngine;

constexpr int kCalls = 1000;

double ProcessCpuSeconds() {
  timespec ts{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

// Caller threads that stay for every round: starting and ending 50 threads per round would add
// the mapping and unmapping of their stacks (more than the C library keeps for reuse), with the
// page faults and cross-processor flushes that go with it, to the calls' time.
class Callers {
 public:
  Callers(int count, std::function<void()> work) : work_(std::move(work)), count_(count) {
    for (int i = 0; i < count; ++i) threads_.emplace_back([this] { Loop(); });
  }
  ~Callers() {
    {
      std::lock_guard lock(mu_);
      stop_ = true;
    }
    start_.notify_all();
    for (auto& t : threads_) t.join();
  }
  // One round: every thread does the work once; returns when all have.
  void Run() {
    std::unique_lock lock(mu_);
    running_ = count_;
    ++round_;
    start_.notify_all();
    done_.wait(lock, [&] { return running_ == 0; });
  }

 private:
  void Loop() {
    uint64_t seen = 0;
    while (true) {
      {
        std::unique_lock lock(mu_);
        start_.wait(lock, [&] { return stop_ || round_ != seen; });
        if (stop_) return;
        seen = round_;
      }
      work_();
      std::lock_guard lock(mu_);
      if (--running_ == 0) done_.notify_all();
    }
  }
  std::function<void()> work_;
  int count_;
  std::mutex mu_;
  std::condition_variable start_, done_;
  uint64_t round_ = 0;
  int running_ = 0;
  bool stop_ = false;
  std::vector<std::thread> threads_;
};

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
  Callers callers(threads, [&] {
    for (int i = 0; i < kCalls / threads; ++i) (void)g->RPC(kivo::context::Context(), "Echo", nullptr, i);
  });
  for (auto _ : state) callers.Run();
  state.counters["calls/s"] = benchmark::Counter(kCalls, benchmark::Counter::kIsIterationInvariantRate);
  g->DisconnectFromServer();
}
BENCHMARK(BM_EngineConcurrent)->Unit(benchmark::kMillisecond)->UseRealTime();

// One answer of 16 MiB, in frames of a few kilobytes (0) or as one frame (1): reading it must
// cost time linear in its size, not a fill of the room left in the frame for every read.
void BM_EngineLargeAnswer(benchmark::State& state) {
  FakeEngine::Options options;
  options.whole_frames = state.range(0) == 1;
  FakeEngine engine(options);
  std::string answer = R"({"kReturn":")";
  answer.append(size_t{16} << 20, 'x');
  answer += "\"}";
  engine.Handle("Big", [&answer](const EngineRequest&) { return EngineReply::Result(answer); });
  auto g = kivo::pavo::Dialer{}.Dial(kivo::context::Context(), engine.Url(), {});
  for (auto _ : state) {
    std::string raw;
    auto st = g->object()->Call(kivo::context::Context(), "Big", &raw, {});
    if (!st || raw.size() != answer.size()) state.SkipWithError("the large answer did not arrive whole");
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * answer.size()));
  g->DisconnectFromServer();
}
BENCHMARK(BM_EngineLargeAnswer)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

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

// The ratios in one process, the session's turns and the bare echoes' alternating in short
// rounds, so that a shared machine's changing load falls on all alike: each counter is the
// median over the rounds of an echo's time for a round's calls divided by the session's time
// for as many (above 1: the session is faster). The echoes send the frames the session sends
// (same method and parameters, ids numbered from 1 on as the session numbers its own) and
// compare like with like:
// - sequential: one session call at a time against one echo at a time;
// - concurrent: kThreads callers at once against an echo that keeps as many frames in flight
//   on one connection (written and read on the connection's own thread, the fastest the
//   client allows);
// - concurrent_to_sequential_echo: the concurrent calls against the one-at-a-time echo.
void BM_RatiosToBareEcho(benchmark::State& state) {
  constexpr int kRound = 100;
  constexpr int kThreads = 50;
  FakeEngine engine;
  engine.Handle("Echo", [](const EngineRequest&) { return EngineReply::Result(R"({"kReturn":true})"); });
  // The pipelined echo's state outlives its connection, whose thread uses it.
  struct Pipeline {
    std::mutex mu;
    std::condition_variable cv;
    std::vector<std::string> requests;
    size_t sent = 0;
    size_t answered = 0;
    bool failed = false;
  } pipe;
  auto g = kivo::pavo::Dialer{}.Dial(kivo::context::Context(), engine.Url(), {});
  kivo::ws::Options o;
  o.no_proxy = true;
  auto conn = kivo::ws::Conn::Dial(kivo::context::Context(), engine.Url(), o);
  auto piped = kivo::ws::Conn::Dial(kivo::context::Context(), engine.Url(), o);
  if (!g || !conn || !piped || !(*conn)->Read()) {
    state.SkipWithError("could not connect");
    return;
  }
  using Clock = std::chrono::steady_clock;
  // The session numbers its requests from 1 on; the echoes' ids grow alike.
  int64_t echo_id = 0;
  // The parameters run as the callers' loop counters do.
  auto frames = [&](int n) {
    std::vector<std::string> out;
    out.reserve(n);
    int per_caller = n == kRound ? kRound : n / kThreads;
    for (int i = 0; i < n; ++i) {
      out.push_back(*kivo::pavo::EncodeRequest("Echo", -1, ++echo_id, {kivo::pavo::Param(i % per_caller)}));
    }
    return out;
  };
  auto echo = [&](int n) {
    std::vector<std::string> requests = frames(n);
    auto t = Clock::now();
    for (const auto& request : requests) {
      if (!(*conn)->Write(request) || !(*conn)->Read()) state.SkipWithError("echo failed");
    }
    return std::chrono::duration<double>(Clock::now() - t).count();
  };

  // The pipelined echo: each answer, on the connection's thread, sends the next frame.
  kivo::ws::Conn* pc = piped->get();
  pc->ReadEach([&pipe, pc](kivo::Expected<kivo::ws::Conn::Message> m) {
    std::lock_guard lock(pipe.mu);
    if (!m) {
      pipe.failed = true;
      pipe.cv.notify_all();
      return false;
    }
    ++pipe.answered;
    if (pipe.sent < pipe.requests.size()) pc->WriteAsync(std::move(pipe.requests[pipe.sent++]), nullptr);
    if (pipe.answered >= pipe.requests.size()) pipe.cv.notify_all();
    return true;
  });
  auto wait_answers = [&](size_t n) {
    std::unique_lock lock(pipe.mu);
    if (!pipe.cv.wait_for(lock, std::chrono::seconds(60),
                          [&] { return pipe.answered >= n || pipe.failed; }) ||
        pipe.failed) {
      state.SkipWithError("pipelined echo failed");
      return false;
    }
    return true;
  };
  {
    // The greeting comes first.
    std::lock_guard lock(pipe.mu);
    pipe.requests.assign(1, "");
    pipe.sent = 1;
  }
  if (!wait_answers(1)) return;
  auto pipelined = [&](int n) {
    std::vector<std::string> requests = frames(n);
    auto t = Clock::now();
    {
      std::lock_guard lock(pipe.mu);
      pipe.requests = std::move(requests);
      pipe.answered = 0;
      pipe.sent = std::min<size_t>(kThreads, pipe.requests.size());
      for (size_t i = 0; i < pipe.sent; ++i) pc->WriteAsync(std::move(pipe.requests[i]), nullptr);
    }
    wait_answers(n);
    return std::chrono::duration<double>(Clock::now() - t).count();
  };

  auto sequential = [&](int n) {
    auto t = Clock::now();
    for (int i = 0; i < n; ++i) {
      if (!g->RPC(kivo::context::Context(), "Echo", nullptr, i)) state.SkipWithError("call failed");
    }
    return std::chrono::duration<double>(Clock::now() - t).count();
  };
  Callers callers(kThreads, [&] {
    for (int i = 0; i < kCalls / kThreads; ++i) (void)g->RPC(kivo::context::Context(), "Echo", nullptr, i);
  });
  auto concurrent = [&] {
    auto t = Clock::now();
    callers.Run();
    return std::chrono::duration<double>(Clock::now() - t).count();
  };
  std::vector<double> seq, conc, conc_seq;
  // Microseconds per call, for reading the ratios.
  std::vector<double> us_echo, us_sequential, us_pipelined, us_concurrent;
  // Processor time of the whole process (fake engine included) per call: less at the mercy of
  // the machine's load than the elapsed times.
  std::vector<double> cpu_pipelined, cpu_concurrent;
  for (auto _ : state) {
    double es = echo(kRound);
    double s = sequential(kRound);
    seq.push_back(es / s);
    double e = echo(kCalls);
    double cpu = ProcessCpuSeconds();
    double p = pipelined(kCalls);
    double cpu_p = ProcessCpuSeconds() - cpu;
    cpu = ProcessCpuSeconds();
    double c = concurrent();
    double cpu_c = ProcessCpuSeconds() - cpu;
    cpu_pipelined.push_back(cpu_p * 1e6 / kCalls);
    cpu_concurrent.push_back(cpu_c * 1e6 / kCalls);
    conc.push_back(p / c);
    conc_seq.push_back(e / c);
    us_echo.push_back(es * 1e6 / kRound);
    us_sequential.push_back(s * 1e6 / kRound);
    us_pipelined.push_back(p * 1e6 / kCalls);
    us_concurrent.push_back(c * 1e6 / kCalls);
  }
  auto median = [](std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0.0 : v[v.size() / 2];
  };
  state.counters["sequential"] = median(seq);
  state.counters["concurrent"] = median(conc);
  state.counters["concurrent_to_sequential_echo"] = median(conc_seq);
  state.counters["us_echo"] = median(us_echo);
  state.counters["us_sequential"] = median(us_sequential);
  state.counters["us_pipelined"] = median(us_pipelined);
  state.counters["us_concurrent"] = median(us_concurrent);
  state.counters["cpu_us_pipelined"] = median(cpu_pipelined);
  state.counters["cpu_us_concurrent"] = median(cpu_concurrent);
  g->DisconnectFromServer();
  pc->Close();
}
BENCHMARK(BM_RatiosToBareEcho)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(40);

}  // namespace
