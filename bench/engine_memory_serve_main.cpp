// A fake engine on loopback for the memory benchmark of large engine answers
// (bench/engine_memory.sh):
//   kivo_engine_memory_serve URL_FILE MEGABYTES [whole]
// serves an app "app-1" whose load script is MEGABYTES MiB of script lines, so that GetScript
// answers with one message of that size (sent in frames of a few kilobytes, or as one frame with
// "whole"); the engine URL is written to URL_FILE. Runs until SIGTERM or SIGINT.
#include <pthread.h>

#include <csignal>
#include <fstream>
#include <iostream>
#include <string>

#include "tests/fakes/fake_engine.h"

namespace {

// Lines with quotes, tabs and a character outside ASCII, so that the answer holds escapes to
// decode, as real scripts do.
std::string Script(size_t bytes) {
  const std::string line = "LOAD \"a\"\tAS x, 'b\u00e9' AS y AUTOGENERATE 1; // 0123456789\n";
  std::string s;
  s.reserve(bytes + line.size());
  while (s.size() < bytes) s += line;
  s.resize(bytes);
  return s;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3 || argc > 4 || (argc == 4 && std::string(argv[3]) != "whole")) {
    std::cerr << "usage: kivo_engine_memory_serve URL_FILE MEGABYTES [whole]\n";
    return 2;
  }
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGINT);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  kivo::fakes::FakeEngine engine(kivo::fakes::FakeEngine::Options{.whole_frames = argc == 4});
  kivo::fakes::FakeEngine::App app;
  app.id = "app-1";
  app.script = Script(std::stoul(argv[2]) << 20);
  engine.AddApp(std::move(app));
  std::ofstream(argv[1]) << engine.Url("/app/engineData") << "\n";
  int sig = 0;
  sigwait(&set, &sig);
  return 0;
}
