/*
 * Finds the newest modification or status change among a set of files, then uses it in one of two
 * ways. A clock held by the test is set just after that moment, or the caller spins until the real
 * file clock has moved beyond it.
 */
#include "tests/fakes/file_clock.h"

#include <chrono>
#include <thread>
#include <tuple>

namespace kivo::fakes {
namespace {

bool Later(const fs::FileTime& a, const fs::FileTime& b) { return std::tie(a.sec, a.nsec) > std::tie(b.sec, b.nsec); }

}  // namespace

// An empty list gives the default FileTime, not nothing.
std::optional<fs::FileTime> LastChange(const std::vector<std::string>& paths) {
  fs::FileTime last{};
  for (const std::string& path : paths) {
    const auto info = fs::Info(path);
    if (!info) return std::nullopt;
    for (const fs::FileTime& t : {info->modified, info->changed}) {
      if (Later(t, last)) last = t;
    }
  }
  return last;
}

// The nanosecond carries over: {5, 20} gives {5, 21}, and {5, 999999999} gives {6, 0}. On failure
// the clock keeps its old time.
bool FileClock::SetPast(const std::vector<std::string>& paths) {
  const std::optional<fs::FileTime> last = LastChange(paths);
  if (!last) return false;
  // A file system that keeps whole seconds only is trusted from the next second on.
  now_ = last->nsec == 0 ? fs::FileTime{last->sec + 1, 0}
                         : last->nsec + 1 < 1'000'000'000 ? fs::FileTime{last->sec, last->nsec + 1}
                                                          : fs::FileTime{last->sec + 1, 0};
  return true;
}

bool WaitForTheFileClockToPass(const std::vector<std::string>& paths) {
  const std::optional<fs::FileTime> last = LastChange(paths);
  if (!last) return false;
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // An equal time still counts as the same tick, so the wait goes on.
  while (!Later(fs::FileClockNow(), *last)) {
    if (std::chrono::steady_clock::now() > give_up) return false;
    std::this_thread::yield();  // the next tick is at most a few milliseconds away
  }
  return true;
}

}  // namespace kivo::fakes
