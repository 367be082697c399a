// The cost of an added API description on every run: reading the largest public fixture
// (YAML, 280 KB) and converting it into operation records; reading a 10 MB description, one with
// a member of 200,000 keys, and converting a graph of schemas that each name the next twice.
#include <benchmark/benchmark.h>

#include <iostream>
#include <sstream>
#include <string>

#include "generate/cmd/naming.h"
#include "generate/cmd/type_mapper.h"
#include "pkg/converter/converter.h"
#include "pkg/spec/spec.h"

namespace {

const std::string kFixture = std::string(KIVO_SOURCE_DIR) + "/tests/fixtures/openapi/spotify-web-api.yml";

void BM_LoadAndConvertLargestFixture(benchmark::State& state) {
  std::size_t operations = 0;
  for (auto _ : state) {
    auto doc = kivo::spec::LoadSpecFromFile(kFixture, nullptr);
    if (!doc) {
      state.SkipWithError(doc.error().message().c_str());
      return;
    }
    // A fresh arena each round, so that the figure does not include a growing heap.
    kivo::cmd::Arena arena;
    kivo::cmd::TypeMapper mapper = kivo::cmd::NewTypeMapper(arena);
    mapper.IncludeInternal();
    kivo::cmd::OwnSignatureNameConfig names;
    kivo::cmd::caser casing;
    auto module = kivo::converter::BuildModule<kivo::cmd::TypeRef, kivo::cmd::ModulePtr>(
        "spotify", **doc, mapper, names, kivo::cmd::NamingFunction({}), casing, false,
        kivo::converter::DefaultWarningWriter());
    operations = module ? module->Operations.size() : 0;
    benchmark::DoNotOptimize(module);
  }
  state.counters["operations"] = static_cast<double>(operations);
}
BENCHMARK(BM_LoadAndConvertLargestFixture)->Unit(benchmark::kMillisecond);

void BM_LoadOnly(benchmark::State& state) {
  for (auto _ : state) {
    auto doc = kivo::spec::LoadSpecFromFile(kFixture, nullptr);
    benchmark::DoNotOptimize(doc);
  }
}
BENCHMARK(BM_LoadOnly)->Unit(benchmark::kMillisecond);

// A description of about 10 MB: 2,000 paths, each with a body schema of 25 properties, and as
// many component schemas.
std::string LargeDescription() {
  std::string paths, schemas;
  for (int i = 0; i < 2000; ++i) {
    const std::string n = std::to_string(i);
    std::string props;
    for (int p = 0; p < 25; ++p) {
      props += (p ? "," : "") + std::string("\"property") + std::to_string(p) +
               "\":{\"type\":\"string\",\"description\":\"The property number " + std::to_string(p) +
               " of the widget kind " + n + ", as the service keeps it.\"}";
    }
    schemas += (i ? "," : "") + std::string("\"Widget") + n + "\":{\"type\":\"object\",\"properties\":{" + props + "}}";
    paths += (i ? "," : "") + std::string("\"/api/v1/widgets") + n + "/{id}\":{\"parameters\":[{\"name\":\"id\",\"in\":\"path\"," +
             "\"required\":true,\"schema\":{\"type\":\"string\"}}],\"put\":{\"summary\":\"Replace a widget.\"," +
             "\"requestBody\":{\"content\":{\"application/json\":{\"schema\":{\"$ref\":\"#/components/schemas/Widget" + n +
             "\"}}}},\"responses\":{\"200\":{\"description\":\"ok\",\"content\":{\"application/json\":{\"schema\":{" +
             "\"type\":\"object\",\"properties\":{" + props + "}}}}}}}}";
  }
  return R"({"openapi":"3.0.0","info":{"title":"Large","version":"1"},"paths":{)" + paths +
         R"(},"components":{"schemas":{)" + schemas + "}}}";
}

void BM_Load10MBDescription(benchmark::State& state) {
  const std::string text = LargeDescription();
  for (auto _ : state) {
    auto doc = kivo::spec::LoadFromData(text);
    if (!doc) {
      state.SkipWithError(doc.error().message().c_str());
      return;
    }
    benchmark::DoNotOptimize(doc);
  }
  state.counters["MB"] = static_cast<double>(text.size()) / 1e6;
}
BENCHMARK(BM_Load10MBDescription)->Unit(benchmark::kMillisecond);

void BM_LoadWideIgnoredMember(benchmark::State& state) {
  std::string text = R"({"info":{"title":"Wide"},"x-ignored":{)";
  for (int i = 0; i < 200000; ++i) text += (i ? ",\"k" : "\"k") + std::to_string(i) + "\":" + std::to_string(i);
  text += R"(},"paths":{"/api/v1/wides":{"get":{}}}})";
  for (auto _ : state) {
    auto doc = kivo::spec::LoadFromData(text);
    benchmark::DoNotOptimize(doc);
  }
}
BENCHMARK(BM_LoadWideIgnoredMember)->Unit(benchmark::kMillisecond);

// Twenty schemas, each naming the next twice through a reference into its members: spelt out,
// 2^20 schemas.
void BM_ConvertReferenceGraph(benchmark::State& state) {
  std::string schemas;
  for (int i = 0; i < 20; ++i) {
    const std::string ref = "{\"$ref\":\"#/components/schemas/S" + std::to_string(i + 1) + "/properties/v\"}";
    schemas += "\"S" + std::to_string(i) + "\":{\"properties\":{\"v\":{\"properties\":{\"a\":" + ref + ",\"b\":" + ref + "}}}},";
  }
  schemas += R"("S20":{"properties":{"v":{"type":"string"}}})";
  const std::string text = R"({"paths":{"/api/v1/things":{"post":{"requestBody":{"content":{"application/json":{
      "schema":{"$ref":"#/components/schemas/S0"}}}}}}},"components":{"schemas":{)" + schemas + "}}}";
  auto doc = kivo::spec::LoadFromData(text);
  if (!doc) {
    state.SkipWithError(doc.error().message().c_str());
    return;
  }
  for (auto _ : state) {
    kivo::cmd::Arena arena;
    kivo::cmd::TypeMapper mapper = kivo::cmd::NewTypeMapper(arena);
    kivo::cmd::OwnSignatureNameConfig names;
    kivo::cmd::caser casing;
    // The options cannot all be made; the message about it is not what is measured.
    std::cerr.setstate(std::ios::failbit);
    auto module = kivo::converter::BuildModule<kivo::cmd::TypeRef, kivo::cmd::ModulePtr>(
        "things", **doc, mapper, names, kivo::cmd::NamingFunction({}), casing, false,
        kivo::converter::DefaultWarningWriter());
    std::cerr.clear();
    benchmark::DoNotOptimize(module);
  }
}
BENCHMARK(BM_ConvertReferenceGraph)->Unit(benchmark::kMillisecond);

}  // namespace
