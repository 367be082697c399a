#include "platform/sync/event.h"

#include <linux/futex.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <climits>

namespace kivo::sync {

static_assert(sizeof(std::atomic<uint32_t>) == sizeof(uint32_t) && std::atomic<uint32_t>::is_always_lock_free,
              "the kernel waits on the atomic's own word");

namespace {

uint32_t* Word(std::atomic<uint32_t>& a) { return reinterpret_cast<uint32_t*>(&a); }

}  // namespace

void Event::Set() {
  if (state_.exchange(kSet, std::memory_order_acq_rel) == kWaited) {
    ::syscall(SYS_futex, Word(state_), FUTEX_WAKE_PRIVATE, INT_MAX, nullptr, nullptr, 0);
  }
}

bool Event::WaitFor(std::chrono::nanoseconds timeout) {
  uint32_t s = state_.load(std::memory_order_acquire);
  if (s == kSet) return true;
  if (s == kUnset && !state_.compare_exchange_strong(s, kWaited, std::memory_order_acq_rel)) {
    if (s == kSet) return true;
  }
  if (timeout.count() <= 0) return IsSet();
  timespec ts{};
  ts.tv_sec = static_cast<time_t>(timeout.count() / 1000000000);
  ts.tv_nsec = static_cast<long>(timeout.count() % 1000000000);
  // Returns at once when the word is no longer kWaited, so that a Set between the look above and
  // the sleep is never missed.
  ::syscall(SYS_futex, Word(state_), FUTEX_WAIT_PRIVATE, kWaited, &ts, nullptr, 0);
  return IsSet();
}

}  // namespace kivo::sync
