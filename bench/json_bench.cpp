// Streaming JSON: the indenter over a list answer in network-sized pieces, and the same answer
// re-indented whole, for the rate the output forms are built on.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>

#include "platform/json/json.h"
#include "platform/json/stream.h"

namespace {

// A list page of short items, as a space listing gives them (about 30 bytes an item).
const std::string& ListAnswer() {
  static const std::string text = [] {
    std::string s = "{\"data\":[";
    char item[64];
    for (int i = 0; i < 300000; ++i) {
      int n = std::snprintf(item, sizeof item, "%s{\"id\":\"s%07d\",\"name\":\"sp%d\"}", i ? "," : "", i, i % 1000);
      s.append(item, static_cast<size_t>(n));
    }
    return s + "],\"links\":{\"self\":{\"href\":\"/api/v1/spaces\"}}}";
  }();
  return text;
}

void BM_StreamIndenter(benchmark::State& state) {
  const std::string& text = ListAnswer();
  const size_t piece = static_cast<size_t>(state.range(0));
  size_t written = 0;
  for (auto _ : state) {
    kivo::json::StreamIndenter ind(
        [&](std::string_view s) -> kivo::Status {
          written += s.size();
          return {};
        },
        "", "  ");
    for (size_t at = 0; at < text.size(); at += piece) {
      if (!ind.Write(std::string_view(text).substr(at, piece))) state.SkipWithError("invalid");
    }
    if (!ind.Close()) state.SkipWithError("invalid");
  }
  benchmark::DoNotOptimize(written);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_StreamIndenter)->Arg(16 << 10)->Arg(256 << 10)->Unit(benchmark::kMillisecond);

void BM_IndentWhole(benchmark::State& state) {
  const std::string& text = ListAnswer();
  for (auto _ : state) {
    auto out = kivo::json::Indent(text, "", "  ");
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_IndentWhole)->Unit(benchmark::kMillisecond);

}  // namespace

#include "platform/json/stream_scanner.h"
namespace {
struct NullHandler {
  size_t n = 0;
  void BeginValue(const char*) {}
  void Open(char) {}
  void Close(char, bool, const char*) {}
  void BeginKey(const char*) {}
  void EndKey(const char*) {}
  void Colon() {}
  void Comma() {}
  void Bytes(const char*, size_t k) { n += k; }
  void EndScalar(kivo::json::detail::ScalarKind, const char*) {}
  void Space(const char*, size_t) {}
};
void BM_StreamScan(benchmark::State& state) {
  const std::string& text = ListAnswer();
  const size_t piece = 256 << 10;
  for (auto _ : state) {
    NullHandler h;
    kivo::json::detail::StreamScanner<NullHandler> sc(h);
    for (size_t at = 0; at < text.size(); at += piece) {
      if (!sc.Write(std::string_view(text).substr(at, piece))) state.SkipWithError("invalid");
    }
    if (!sc.Close()) state.SkipWithError("invalid");
    benchmark::DoNotOptimize(h.n);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_StreamScan)->Unit(benchmark::kMillisecond);
}
