#include "platform/heap/heap.h"

#include <malloc.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>

#ifndef MADV_POPULATE_WRITE
#define MADV_POPULATE_WRITE 23
#endif

namespace kivo::heap {

void PrefaultTop() {
  const std::size_t kept = mallinfo2().keepcost;
  if (kept == 0) return;  // no heap of the C library's allocator in use
  if (kept < kKeptTop) {
    // Below the size that is mapped apart: the heap grows to hold it, and freeing it joins it
    // to the top, which the allocator then trims back to the size it keeps.
    void* volatile grow = std::malloc(kKeptTop - 8 * 1024);
    std::free(grow);
  }
  const std::size_t top = mallinfo2().keepcost;
  const auto end = reinterpret_cast<std::uintptr_t>(sbrk(0));
  const long page_size = sysconf(_SC_PAGESIZE);
  if (top == 0 || end < top || page_size <= 0) return;
  const auto page = static_cast<std::uintptr_t>(page_size);
  const std::uintptr_t start = (end - top + page - 1) & ~(page - 1);
  const std::uintptr_t stop = std::min(end, start + kKeptTop);
  if (start < stop) (void)madvise(reinterpret_cast<void*>(start), stop - start, MADV_POPULATE_WRITE);
}

}  // namespace kivo::heap
