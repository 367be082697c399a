// Building the command tree, as every run does before it parses the command line.
#include <benchmark/benchmark.h>

#include "generated/iterator.h"
#include "internal/kivo.h"

namespace {

void BM_WalkOperationTables(benchmark::State& state) {
  for (auto _ : state) {
    auto it = kivo::generated::GetOperationIterator();
    std::size_t n = 0;
    while (auto op = it->Next()) n += op->Options.Body.size();
    benchmark::DoNotOptimize(n);
  }
}
BENCHMARK(BM_WalkOperationTables)->Unit(benchmark::kMicrosecond);

void BM_CreateKivoCommand(benchmark::State& state) {
  for (auto _ : state) {
    auto root = kivo::internal::CreateKivoCommand();
    benchmark::DoNotOptimize(root);
    // A run keeps its tree until it exits; here each one is dropped to measure the next.
  }
}
BENCHMARK(BM_CreateKivoCommand)->Unit(benchmark::kMicrosecond);

}  // namespace
