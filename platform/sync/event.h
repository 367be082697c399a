// A one-shot event between threads: Set once, and every thread waiting for it wakes. It is the
// slot a caller waits on for its own answer. Unlike a condition variable with its mutex, it costs
// the setter no system call while nobody waits, and a waiter one system call to sleep and none
// to wake up (a condition variable's waiter leaves its mutex marked as contended, which makes its
// next unlock a system call too).
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>

namespace kivo::sync {

class Event {
 public:
  // What was written before Set is seen by whoever sees the event set.
  void Set();
  bool IsSet() const { return state_.load(std::memory_order_acquire) == kSet; }
  // Waits until the event is set or `timeout` has passed (spurious early returns allowed);
  // true when it is set.
  bool WaitFor(std::chrono::nanoseconds timeout);
  void Wait() {
    while (!WaitFor(std::chrono::hours(1))) {
    }
  }

 private:
  static constexpr uint32_t kUnset = 0, kSet = 1, kWaited = 2;  // kWaited: unset, and someone sleeps
  std::atomic<uint32_t> state_{kUnset};
};

}  // namespace kivo::sync
