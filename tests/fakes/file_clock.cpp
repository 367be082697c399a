#include "tests/fakes/file_clock.h"

#include <algorithm>
#include <chrono>
#include <thread>
#include <tuple>

#include "platform/fs/file.h"

namespace kivo::fakes {

bool WaitForTheFileClockToPass(const std::vector<std::string>& paths) {
  auto later = [](const fs::FileTime& a, const fs::FileTime& b) { return std::tie(a.sec, a.nsec) > std::tie(b.sec, b.nsec); };
  fs::FileTime last{};
  for (const std::string& path : paths) {
    const auto info = fs::Info(path);
    if (!info) return false;
    for (const fs::FileTime& t : {info->modified, info->changed}) {
      if (later(t, last)) last = t;
    }
  }
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!later(fs::FileClockNow(), last)) {
    if (std::chrono::steady_clock::now() > give_up) return false;
    std::this_thread::yield();  // the next tick is at most a few milliseconds away
  }
  return true;
}

}  // namespace kivo::fakes
