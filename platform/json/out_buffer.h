// The output buffer of the JSON writers: room for a piece's worth of output is made before the
// piece is read, so that the tokens are copied without a check each, and short tokens go over
// as one block of sixteen bytes instead of through a library call.
#pragma once

#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>

#include "platform/memory/room.h"

namespace kivo::json::detail {

// Lengthens `run`, a line break and the prefix followed by indents, from which the start of every
// line is copied whole, to at least `size` bytes. With no indent it is lengthened by blanks: a
// line's start goes over in blocks that may read past its end.
inline void LengthenLineRun(std::string& run, std::string_view indent, size_t size) {
  while (run.size() < size) run += indent.empty() ? std::string_view(" ") : indent;
}

// Copies k bytes from p to d, where bytes up to `readable` may be read and sixteen bytes from d
// on may be written: a short token goes over as one block of sixteen or as two that overlap.
[[gnu::always_inline]] inline void CopyToken(char* d, const char* p, size_t k, const char* readable) {
  if (k <= 16 && readable - p >= 16) {
    std::memcpy(d, p, 16);
  } else if (k >= 8 && k <= 16) {
    std::memcpy(d, p, 8);
    std::memcpy(d + k - 8, p + k - 8, 8);
  } else if (k >= 4 && k < 8) {
    std::memcpy(d, p, 4);
    std::memcpy(d + k - 4, p + k - 4, 4);
  } else if (k < 4) {
    for (size_t i = 0; i < k; ++i) d[i] = p[i];
  } else if (k <= 64) {
    // Most longer tokens are names and short texts: blocks of sixteen, the last ending where
    // the token ends, cost less than the call.
    for (size_t i = 0; i + 16 < k; i += 16) std::memcpy(d + i, p + i, 16);
    std::memcpy(d + k - 16, p + k - 16, 16);
  } else {
    std::memcpy(d, p, k);
  }
}

// Room for what a piece of text can give apart from line breaks (at most two bytes a byte:
// ": " for ":") is made before the piece is read; a line break makes its own room. Appends
// assume the room was made.
class OutBuffer {
 public:
  void Reserve(size_t k) {
    if (n_ + k + 16 > room_.size()) [[unlikely]]
      Grow(n_ + k + 4096, false);
  }
  // The same for room that will be written through: output held back whole, say.
  void Hold(size_t k) {
    if (n_ + k + 16 > room_.size()) Grow(n_ + k + 4096, true);
  }
  void Append(const char* p, size_t k) {
    std::memcpy(room_.data() + n_, p, k);
    n_ += k;
  }
  // The same for bytes that can be read up to `readable`: a short token goes over as one block
  // of sixteen, which the room made always allows for, or as two blocks that overlap.
  void Append(const char* p, size_t k, const char* readable) {
    CopyToken(room_.data() + n_, p, k, readable);
    n_ += k;
  }
  void Push(char c) { room_.data()[n_++] = c; }
  size_t size() const { return n_; }
  bool empty() const { return n_ == 0; }
  std::string_view view() const { return std::string_view(room_.data(), n_); }
  void clear() { n_ = 0; }
  // For a writer that keeps the end of the output in a local while it writes: the buffer, the
  // end of its room (the last sixteen bytes of which are for CopyToken's blocks), and the end
  // given back.
  char* data() { return room_.data(); }
  char* limit() { return room_.data() + room_.size(); }
  void SetEnd(const char* end) { n_ = static_cast<size_t>(end - room_.data()); }
  // Drops what was appended after the first n bytes.
  void Truncate(size_t n) { n_ = std::min(n, n_); }

 private:
  // The new room is not cleared, and only what has been written moves to it. The room past
  // that was never written: copied, each of its pages would be touched twice, in the old room
  // and in the new, where a first touch is what a page costs.
  // Room that grows for what it holds already will be written through too.
  [[gnu::noinline]] void Grow(size_t least, bool held) {
    memory::Room grown(std::max(2 * room_.size(), least), held || n_ >= least / 2);
    if (n_ != 0) std::memcpy(grown.data(), room_.data(), n_);
    room_.swap(grown);
  }

  memory::Room room_;
  size_t n_ = 0;
};

}  // namespace kivo::json::detail
