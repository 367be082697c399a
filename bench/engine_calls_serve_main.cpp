// A fake engine on 127.0.0.1 for the app folder benchmark (bench/engine_calls.sh):
//   kivo_engine_calls_serve URL_FILE OBJECTS
// serves app "src", which holds OBJECTS charts under sheets of ten, a few measures, dimensions
// and variables, and app "dst", which is empty, for builds. It writes its WebSocket URL to
// URL_FILE, then answers each line read on standard input with the number of requests it has
// received since the line before, and ends at the end of its input. The fake answers from
// memory on one thread of its own, so that what kivo spends is what is measured.
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <string>

#include "tests/fakes/fake_engine.h"

int main(int argc, char** argv) {
  using kivo::fakes::FakeEngine;
  if (argc != 3) {
    std::cerr << "usage: kivo_engine_calls_serve URL_FILE OBJECTS\n";
    return 2;
  }
  const int objects = std::atoi(argv[2]);
  FakeEngine engine;
  FakeEngine::App src;
  src.id = "src";
  src.title = "Bench";
  src.script = "LOAD 1 AS x AUTOGENERATE 1;\n";
  auto add = [&](const std::string& kind, const std::string& id, const std::string& type, std::string props,
                 std::string parent = "") {
    src.entities[kind][id] = FakeEngine::Entity{type, std::move(props), std::move(parent)};
  };
  std::string sheet;
  for (int i = 0; i < objects; ++i) {
    std::string id = "o" + std::to_string(i);
    if (i % 10 == 0) {
      sheet = id;
      add("object", id, "sheet",
          R"j({"kInfo":{"kId":")j" + id + R"j(","kType":"sheet"},"kMetaDef":{"title":"Sheet )j" + id +
              R"j("}})j");
      continue;
    }
    add("object", id, "barchart",
        R"j({"kInfo":{"kId":")j" + id +
            R"j(","kType":"barchart"},"visualization":"barchart","kMetaDef":{"title":"Chart )j" + id +
            R"j("},"kHyperCubeDef":{"kDimensions":[{"kDef":{"kFieldDefs":["Region"]}}],"kMeasures":[{"kDef":{"kDef":"Sum(x)"}}]}})j",
        sheet);
  }
  for (int i = 0; i < 5; ++i) {
    std::string n = std::to_string(i);
    add("measure", "m" + n, "measure",
        R"j({"kInfo":{"kId":"m)j" + n + R"j(","kType":"measure"},"kMeasure":{"kDef":"Sum(x)"}})j");
    add("dimension", "d" + n, "dimension",
        R"j({"kInfo":{"kId":"d)j" + n + R"j(","kType":"dimension"},"kDim":{"kFieldDefs":["Region"]}})j");
    add("variable", "v" + n, "variable",
        R"j({"kInfo":{"kId":"v-)j" + n + R"j(","kType":"variable"},"kName":"v)j" + n +
            R"j(","kDefinition":"1"})j");
  }
  engine.AddApp(src);
  FakeEngine::App dst;
  dst.id = "dst";
  dst.title = "Bench copy";
  engine.AddApp(dst);

  std::ofstream(argv[1]) << engine.Url() << "\n";
  size_t seen = 0;
  for (std::string line; std::getline(std::cin, line);) {
    size_t now = engine.requests().size();
    std::cout << now - seen << std::endl;
    seen = now;
  }
  return 0;
}
