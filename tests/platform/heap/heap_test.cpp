#include "platform/heap/heap.h"

#include <gtest/gtest.h>
#include <malloc.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <vector>

namespace kivo::heap {
namespace {

// After the call, the free space at the top of the heap is there, and resident: the pages are
// faulted in, not merely reserved.
TEST(Heap, PrefaultTopLeavesTheTopResident) {
  if (mallinfo2().keepcost == 0) GTEST_SKIP() << "the C library's allocator keeps no heap here";
  constexpr std::size_t kWanted = 96 * 1024;
  PrefaultTop();
  const std::size_t top = mallinfo2().keepcost;
  ASSERT_GE(top, kWanted);
  const long page = sysconf(_SC_PAGESIZE);
  const auto end = reinterpret_cast<std::uintptr_t>(sbrk(0));
  const std::uintptr_t start = (end - top + static_cast<std::uintptr_t>(page) - 1) & ~static_cast<std::uintptr_t>(page - 1);
  const std::size_t pages = (kWanted - static_cast<std::size_t>(page)) / static_cast<std::size_t>(page);
  std::vector<unsigned char> resident(pages);
  ASSERT_EQ(mincore(reinterpret_cast<void*>(start), pages * static_cast<std::size_t>(page), resident.data()), 0);
  std::size_t in = 0;
  for (unsigned char r : resident) in += r & 1;
  EXPECT_EQ(in, pages);
}

}  // namespace
}  // namespace kivo::heap
