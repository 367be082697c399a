// Keeping what a thread logs aside, apart from the log itself (internal/log/log.h), for the test
// fixtures and commands that replay it later.
#pragma once

#include <string>
#include <vector>

#include "internal/log/print_mode.h"

namespace kivo::log {

// While one is alive, what this thread logs is kept in `into` instead of being logged, whatever
// the threshold, so that it can be logged later exactly as it came.
struct CapturedLine {
  Level level;
  std::string message;
};
class Capture {
 public:
  explicit Capture(std::vector<CapturedLine>& into);
  ~Capture();
  Capture(const Capture&) = delete;
  Capture& operator=(const Capture&) = delete;

 private:
  std::vector<CapturedLine>* previous_;
};

}  // namespace kivo::log
