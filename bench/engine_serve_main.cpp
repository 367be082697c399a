// The fake engine of the tests as a process of its own, for whole-process measurements of the
// engine commands (bench/appfolder.sh):
//   kivo_engine_serve URL_FILE OBJECTS [DESCRIPTION]
// serves one app "src" with a short load script, OBJECTS top-level sheets (each a few hundred
// bytes of properties), ten dimensions, ten measures and ten variables on 127.0.0.1, writes its
// WebSocket URL to URL_FILE and serves until it is killed. Every entity has the description
// given ("a benchmark entity" by default): two servers with two descriptions serve two versions
// of one app, whose folders hold the same files with other bytes.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "tests/fakes/fake_engine.h"

int main(int argc, char** argv) {
  if (argc != 3 && argc != 4) {
    std::fprintf(stderr, "usage: kivo_engine_serve URL_FILE OBJECTS [DESCRIPTION]\n");
    return 2;
  }
  const long objects = std::strtol(argv[2], nullptr, 10);
  const std::string description = argc == 4 ? argv[3] : "a benchmark entity";
  kivo::fakes::FakeEngine engine;
  kivo::fakes::FakeEngine::App app;
  app.id = "src";
  app.title = "Bench App";
  app.script = "LOAD * INLINE [\na, b\n1, 2\n];\n";
  auto add = [&](const std::string& kind, const std::string& id, const std::string& type, std::string title) {
    std::string props =
        R"({"kInfo":{"kId":")" + id + R"(","kType":")" + type + R"("},"kMetaDef":{"title":")" + title +
        R"(","description":")" + description + R"("},"qHyperCubeDef":{"qDimensions":[],)" +
        R"("qMeasures":[],"qInitialDataFetch":[{"qTop":0,"qLeft":0,"qWidth":10,"qHeight":100}]}})";
    app.entities[kind][id] = {type, props};
  };
  for (long i = 0; i < objects; ++i)
    add("object", "obj" + std::to_string(i), "sheet", "Sheet " + std::to_string(i));
  for (int i = 0; i < 10; ++i) {
    add("dimension", "dim" + std::to_string(i), "dimension", "Dimension " + std::to_string(i));
    add("measure", "mes" + std::to_string(i), "measure", "Measure " + std::to_string(i));
    add("variable", "var" + std::to_string(i), "variable", "Variable " + std::to_string(i));
  }
  engine.AddApp(app);
  // Written whole to a temporary name first, so that a reader never sees half of it.
  const std::string tmp = std::string(argv[1]) + ".tmp";
  std::ofstream(tmp) << engine.Url() << "\n";
  std::rename(tmp.c_str(), argv[1]);
  for (;;) pause();
}
