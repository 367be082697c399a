// The cost of an added API description on every run: reading the largest public fixture
// (YAML, 280 KB) and converting it into operation records.
#include <benchmark/benchmark.h>

#include <iostream>
#include <sstream>

#include "generate/cmd/naming.h"
#include "generate/cmd/type_mapper.h"
#include "pkg/converter/converter.h"
#include "pkg/spec/spec.h"

namespace {

const std::string kFixture = std::string(KIVO_SOURCE_DIR) + "/tests/fixtures/openapi/spotify-web-api.yml";

void BM_LoadAndConvertLargestFixture(benchmark::State& state) {
  std::size_t operations = 0;
  for (auto _ : state) {
    auto doc = kivo::spec::LoadSpecFromFile(kFixture, false);
    if (!doc) {
      state.SkipWithError(doc.error().message().c_str());
      return;
    }
    // A fresh arena each round, so that the figure does not include a growing heap.
    kivo::cmd::Arena arena;
    kivo::cmd::TypeMapper mapper = kivo::cmd::NewTypeMapper(&arena);
    mapper.IncludeInternal();
    kivo::cmd::OwnSignatureNameConfig names;
    kivo::cmd::caser casing;
    auto module = kivo::converter::BuildModule<kivo::cmd::TypeRef, kivo::cmd::ModulePtr>(
        "spotify", **doc, mapper, names, kivo::cmd::NamingFunction({}), casing, false);
    operations = module ? module->Operations.size() : 0;
    benchmark::DoNotOptimize(module);
  }
  state.counters["operations"] = static_cast<double>(operations);
}
BENCHMARK(BM_LoadAndConvertLargestFixture)->Unit(benchmark::kMillisecond);

void BM_LoadOnly(benchmark::State& state) {
  for (auto _ : state) {
    auto doc = kivo::spec::LoadSpecFromFile(kFixture, false);
    benchmark::DoNotOptimize(doc);
  }
}
BENCHMARK(BM_LoadOnly)->Unit(benchmark::kMillisecond);

}  // namespace
