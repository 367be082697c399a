#include "platform/memory/room.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

namespace kivo::memory {
namespace {

// Large room meant to be written through is whole huge pages on their boundary, which is what
// lets the system lend them; other room is what was asked for. Either way every byte of it can
// be written, and a move hands the room over.
TEST(Room, LargeRoomToBeWrittenIsWholeHugePagesOnTheirBoundary) {
  constexpr size_t kHuge = size_t{2} << 20;
  struct Case {
    size_t size;
    bool huge;
    size_t want;
  };
  const Case cases[] = {
      {3 << 20, true, 4 << 20},  {Room::kLarge, true, kHuge},
      {kHuge, true, kHuge},      {Room::kLarge - 1, true, Room::kLarge - 1},
      {3 << 20, false, 3 << 20}, {100, true, 100},
  };
  for (const auto& c : cases) {
    Room room(c.size, c.huge);
    ASSERT_EQ(room.size(), c.want) << c.size << " " << c.huge;
    if (c.want % kHuge == 0 && c.huge) {
      EXPECT_EQ(reinterpret_cast<uintptr_t>(room.data()) % kHuge, 0u) << c.size;
    }
    std::memset(room.data(), 'x', room.size());
    Room moved(std::move(room));
    EXPECT_EQ(moved.size(), c.want);
    EXPECT_EQ(moved.data()[moved.size() - 1], 'x');
    EXPECT_EQ(room.size(), 0u);
    EXPECT_EQ(room.data(), nullptr);
  }
}

}  // namespace
}  // namespace kivo::memory
