// Files are stamped from a clock that ticks every few milliseconds (or, once their times have
// been looked at, from a finer one), and a file changed in the tick its reading starts in is
// checked by its content until a later run. An in-process run is handed a clock the test sets
// (services::Services::file_clock); a test of the binary, which keeps the real clock, waits for
// it instead.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/fs/file.h"

namespace kivo::fakes {

// The last change of any of `paths` (its modification or status change, whichever is later):
// nothing when a path cannot be looked at.
std::optional<fs::FileTime> LastChange(const std::vector<std::string>& paths);

// The clock a test sets: it reads what it was last set to.
class FileClock {
 public:
  void Set(fs::FileTime now) { now_ = now; }
  // Just past the last change of each of `paths`, so that a run trusts them by their times: false
  // when a path cannot be looked at.
  [[nodiscard]] bool SetPast(const std::vector<std::string>& paths);
  // The function a run reads it through; it refers to this clock.
  fs::FileClock Reading() const {
    return [this] { return now_; };
  }

 private:
  fs::FileTime now_;
};

// Waits, yielding, until the clock file times come from is past the last change of each of
// `paths`: false when a path cannot be looked at, or the clock has not got there within 10 s.
[[nodiscard]] bool WaitForTheFileClockToPass(const std::vector<std::string>& paths);

}  // namespace kivo::fakes
