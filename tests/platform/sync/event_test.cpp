#include "platform/sync/event.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace kivo::sync {
namespace {

using namespace std::chrono_literals;

TEST(Event, UnsetItWaitsOutItsTimeSetItAnswersAtOnce) {
  Event e;
  EXPECT_FALSE(e.IsSet());
  EXPECT_FALSE(e.WaitFor(0ms));
  EXPECT_FALSE(e.WaitFor(5ms));
  e.Set();
  EXPECT_TRUE(e.IsSet());
  EXPECT_TRUE(e.WaitFor(0ms));
  EXPECT_TRUE(e.WaitFor(1h));
  e.Wait();
}

// Every waiter wakes from one Set, whether it began sleeping before it or not, and sees what
// was written before it.
TEST(Event, OneSetWakesEveryWaiterWithWhatWasWrittenBefore) {
  for (int round = 0; round < 200; ++round) {
    Event e;
    int value = 0;
    std::atomic<int> seen{0};
    std::vector<std::thread> waiters;
    for (int w = 0; w < 4; ++w) {
      waiters.emplace_back([&] {
        e.Wait();
        if (value == round + 1) ++seen;
      });
    }
    value = round + 1;
    e.Set();
    for (auto& t : waiters) t.join();
    ASSERT_EQ(seen.load(), 4) << round;
  }
}

}  // namespace
}  // namespace kivo::sync
