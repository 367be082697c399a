// Streaming JSON: the indenter over a list answer in network-sized pieces, the same answer
// re-indented whole, and the items of a list through the item writer, for the rate the output
// forms are built on.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <vector>

#include "platform/json/json.h"
#include "platform/json/stream.h"
#include "platform/json/valid.h"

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

// The item writer of "raw get" over list items: as they stand, and sorted as the encoder writes
// them, for items whose keys are in order already (one pass) and for items whose keys, nested
// ones too, are in no order (listed, then written member by member), a "links" member left out.
std::vector<std::string> Items(bool in_order) {
  std::vector<std::string> items;
  char item[256];
  for (int i = 0; i < 20000; ++i) {
    const int n =
        in_order ? std::snprintf(item, sizeof item, "{\"id\":\"s%07d\",\"name\":\"sp%d\"}", i, i % 1000)
                 : std::snprintf(
                       item, sizeof item,
                       "{\"name\":\"space %d\",\"id\":\"%024d\",\"type\":\"shared\",\"meta\":{\"updated\":"
                       "\"2024-05-0%dT10:00:00Z\",\"size\":1234567890123456789%04d,\"owner\":{\"name\":"
                       "\"u%d\",\"id\":\"o%d\"}},\"links\":{\"self\":{\"href\":\"/s/%d\"}}}",
                       i, i, i % 9 + 1, i % 10000, i % 100, i % 100, i);
    items.emplace_back(item, static_cast<size_t>(n));
  }
  return items;
}

void BM_ItemIndenter(benchmark::State& state, bool sorted, bool in_order) {
  const std::vector<std::string> items = Items(in_order);
  static constexpr kivo::json::valid::Indenter::Drop kDrop{"links", [](std::string_view) { return true; }};
  kivo::json::valid::Indenter ind("", "  ");
  size_t bytes = 0;
  for (const auto& item : items) bytes += item.size();
  size_t written = 0;
  for (auto _ : state) {
    for (const auto& item : items) {
      ind.out().clear();
      if (sorted) {
        ind.AppendSorted(item, 1, &kDrop);
      } else {
        ind.Append(item, 1);
      }
      written += ind.out().size();
    }
  }
  benchmark::DoNotOptimize(written);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}
BENCHMARK_CAPTURE(BM_ItemIndenter, plain, false, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ItemIndenter, sorted, true, true)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ItemIndenter, unsorted, true, false)->Unit(benchmark::kMillisecond);

}  // namespace

#include "platform/json/stream_scanner.h"
namespace {
// Counts the bytes of the tokens, so that the scanning is not optimised away.
struct NullHandler : kivo::json::detail::CheckingHandler {
  size_t n = 0;
  void Bytes(const char*, size_t k) { n += k; }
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
