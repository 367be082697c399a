// Room for a buffer. A page's first touch costs the kernel a fault, which on a virtual machine
// costs about as much as reading a few hundred kilobytes: room of a megabyte or more that will
// be written through can be asked for in huge pages, where the system lends them, so that it
// is touched in a few faults instead of one for every 4 KB. A huge page is all in memory once
// touched, so room that may stay mostly unwritten is not asked for so. Other room, and room the
// system will not map, comes from the heap. The room is not cleared.
#pragma once

#include <cstddef>
#include <utility>

namespace kivo::memory {

class Room {
 public:
  static constexpr size_t kLarge = size_t{1} << 20;

  Room() = default;
  // At least `size` bytes; with `huge`, room of kLarge or more is rounded up to whole huge
  // pages, which size() gives.
  explicit Room(size_t size, bool huge = false);
  ~Room();
  Room(Room&& other) noexcept { swap(other); }
  Room& operator=(Room&& other) noexcept {
    Room(std::move(other)).swap(*this);
    return *this;
  }
  Room(const Room&) = delete;
  Room& operator=(const Room&) = delete;

  char* data() const { return data_; }
  size_t size() const { return size_; }
  void swap(Room& other) noexcept {
    std::swap(data_, other.data_);
    std::swap(size_, other.size_);
    std::swap(mapped_, other.mapped_);
  }

 private:
  char* data_ = nullptr;
  size_t size_ = 0;
  bool mapped_ = false;  // mapped by the room itself, not from the heap
};

}  // namespace kivo::memory
