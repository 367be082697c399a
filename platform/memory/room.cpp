#include "platform/memory/room.h"

#include <sys/mman.h>

#include <cstdint>

namespace kivo::memory {

namespace {

constexpr size_t kHugePage = size_t{2} << 20;

}  // namespace

Room::Room(size_t size, bool huge) {
  if (huge && size >= kLarge) {
    const size_t length = (size + kHugePage - 1) / kHugePage * kHugePage;
    // A huge page must begin on a boundary of its size: a page more is mapped, and what lies
    // outside the aligned room is handed back.
    void* p = mmap(nullptr, length + kHugePage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p != MAP_FAILED) {
      const uintptr_t at = reinterpret_cast<uintptr_t>(p);
      const uintptr_t aligned = (at + kHugePage - 1) & ~(kHugePage - 1);
      if (aligned > at) munmap(p, aligned - at);
      const uintptr_t end = at + length + kHugePage;
      if (end > aligned + length) munmap(reinterpret_cast<void*>(aligned + length), end - (aligned + length));
      // Refused where the system has no huge pages to lend: the room then has small ones.
      (void)madvise(reinterpret_cast<void*>(aligned), length, MADV_HUGEPAGE);
      data_ = reinterpret_cast<char*>(aligned);
      size_ = length;
      mapped_ = true;
      return;
    }
  }
  data_ = size == 0 ? nullptr : new char[size];
  size_ = size;
}

Room::~Room() {
  if (mapped_) {
    munmap(data_, size_);
  } else {
    delete[] data_;
  }
}

}  // namespace kivo::memory
