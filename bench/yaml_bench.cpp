// Reading YAML: the largest public API description (YAML, 285 KB) into the value tree and on
// to JSON, a wide map, and writing a contexts-like document.
#include <benchmark/benchmark.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>

#include "platform/yaml/yaml.h"

namespace {

// The path starts at KIVO_SOURCE_DIR, so the benchmarks can run from any working directory. A file
// that cannot be opened raises no error here and comes back as an empty string.
std::string ReadFixture(const std::string& name) {
  std::ifstream in(std::string(KIVO_SOURCE_DIR) + "/tests/fixtures/openapi/" + name, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void BM_YamlParseLargeDescription(benchmark::State& state) {
  const std::string text = ReadFixture("spotify-web-api.yml");
  for (auto _ : state) {
    auto v = kivo::yaml::Parse(text);
    if (!v) {
      // SkipWithError only marks the run as failed and does not leave the loop, so the return has
      // to follow it.
      state.SkipWithError(v.error().message().c_str());
      return;
    }
    benchmark::DoNotOptimize(v);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_YamlParseLargeDescription)->Unit(benchmark::kMillisecond);

void BM_YamlToJsonLargeDescription(benchmark::State& state) {
  const std::string text = ReadFixture("spotify-web-api.yml");
  for (auto _ : state) {
    auto j = kivo::yaml::YamlToJson(text);
    benchmark::DoNotOptimize(j);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_YamlToJsonLargeDescription)->Unit(benchmark::kMillisecond);

void BM_YamlParseWideMap(benchmark::State& state) {
  std::string text;
  // Each key is different: a range of 2 gives the lines "key0: 0" and "key1: 1". The text is built
  // before the timed loop, so only parsing is measured.
  for (int64_t i = 0; i < state.range(0); ++i) text += "key" + std::to_string(i) + ": " + std::to_string(i) + "\n";
  for (auto _ : state) {
    auto v = kivo::yaml::Parse(text);
    benchmark::DoNotOptimize(v);
  }
  state.SetComplexityN(state.range(0));
}
// Complexity() fits a growth curve over the sizes given to SetComplexityN. 40000 is eight times
// 5000, so linear parsing takes about eight times as long and quadratic parsing about 64 times.
BENCHMARK(BM_YamlParseWideMap)->Arg(5000)->Arg(40000)->Unit(benchmark::kMillisecond)->Complexity();

void BM_YamlEmitContexts(benchmark::State& state) {
  kivo::yaml::Value contexts = kivo::yaml::Value::Map();
  for (int i = 0; i < 200; ++i) {
    kivo::yaml::Value c = kivo::yaml::Value::Map();
    c.Set("server", kivo::yaml::Value::Text("https://tenant" + std::to_string(i) + ".example.com"));
    // The CR LF makes the emitter deal with a line break inside a text, which the other values do
    // not.
    c.Set("comment", kivo::yaml::Value::Text("line\r\nwith a break"));
    kivo::yaml::Value headers = kivo::yaml::Value::Map();
    headers.Set("Authorization", kivo::yaml::Value::Text("Bearer abcdefghijklmnopqrstuvwxyz"));
    c.Set("headers", std::move(headers));
    contexts.Set("ctx" + std::to_string(i), std::move(c));
  }
  kivo::yaml::Value doc = kivo::yaml::Value::Map();
  doc.Set("current-context", kivo::yaml::Value::Text("ctx0"));
  doc.Set("contexts", std::move(contexts));
  // The document is complete before this loop and only read in it, so building the 200 contexts is
  // not timed.
  for (auto _ : state) {
    std::string text = kivo::yaml::Emit(doc);
    benchmark::DoNotOptimize(text);
  }
}
BENCHMARK(BM_YamlEmitContexts)->Unit(benchmark::kMicrosecond);

}  // namespace
