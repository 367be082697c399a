// Whether a thread of this process has gone to sleep in one of the given system calls: the way
// a test knows that a call it made from another thread now waits, before it wakes it.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <fstream>
#include <initializer_list>
#include <string>
#include <thread>

namespace kivo::fakes {

// Waits until thread `tid` is in one of `calls` (SYS_ numbers), or the time-out passes.
inline bool WaitUntilInSystemCall(pid_t tid, std::initializer_list<long> calls,
                                  std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
  const std::string path = "/proc/self/task/" + std::to_string(tid) + "/syscall";
  for (auto end = std::chrono::steady_clock::now() + timeout; std::chrono::steady_clock::now() < end;) {
    std::ifstream in(path);
    long call = -1;
    if (in >> call) {
      for (long c : calls) {
        if (call == c) return true;
      }
    }
    std::this_thread::yield();
  }
  return false;
}

}  // namespace kivo::fakes
