// The bytes of YAML text where a plain scalar on one line may end or mean more than its bytes:
// controls (line ends among them), DEL, bytes outside ASCII, ':' and '#'. They are found sixteen
// at a time, once, so that a reader of a large file the program wrote checks it in about as many
// instructions as it has bytes and looks closer only at these.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace kivo::yaml {

class MarkedBytes {
 public:
  explicit MarkedBytes(std::string_view text) : words_(text.size() / 64 + 2, 0) {
    const char* p = text.data();
    const size_t n = text.size();
    size_t i = 0;
#if defined(__SSE2__)
    for (; i + 64 <= n; i += 64) {
      words_[i / 64] = uint64_t{Mask16(p + i)} | uint64_t{Mask16(p + i + 16)} << 16 |
                       uint64_t{Mask16(p + i + 32)} << 32 | uint64_t{Mask16(p + i + 48)} << 48;
    }
#endif
    for (; i < n; ++i) words_[i / 64] |= uint64_t{IsMarked(p[i])} << (i % 64);
    // A mark just past the end, so that every search stops.
    words_[n / 64] |= uint64_t{1} << (n % 64);
  }

  static constexpr bool IsMarked(char c) {
    return static_cast<signed char>(c) < 0x20 || c == 0x7f || c == ':' || c == '#';
  }

  // The marked bytes in order, each once, for a reader that takes every one in turn. The last
  // one it gives is the text's size, and it is asked for none after that.
  class Cursor {
   public:
    explicit Cursor(const MarkedBytes& marks) : words_(marks.words_.data()), bits_(words_[0]) {}
    size_t Next() {
      while (!bits_) {
        base_ += 64;
        bits_ = words_[base_ / 64];
      }
      const size_t at = base_ + static_cast<size_t>(__builtin_ctzll(bits_));
      bits_ &= bits_ - 1;
      return at;
    }
    // The first one at or after `from`.
    size_t NextFrom(size_t from) {
      size_t at = Next();
      while (at < from) at = Next();
      return at;
    }

   private:
    const uint64_t* words_;
    uint64_t bits_;
    size_t base_ = 0;
  };

  // The first marked byte at or after `from` (at most the text's size); the text's size when
  // there is none.
  size_t Next(size_t from) const {
    size_t w = from / 64;
    uint64_t bits = words_[w] & (~uint64_t{0} << (from % 64));
    while (!bits) bits = words_[++w];
    return w * 64 + static_cast<size_t>(__builtin_ctzll(bits));
  }

 private:
#if defined(__SSE2__)
  static uint32_t Mask16(const char* p) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    // Moved by 0x60, the printable bytes 0x20-0x7e are the signed bytes up to -34, and only they:
    // one comparison finds controls, DEL and the bytes outside ASCII.
    const __m128i low = _mm_cmpgt_epi8(_mm_add_epi8(v, _mm_set1_epi8(0x60)), _mm_set1_epi8(-34));
    const __m128i syntax =
        _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8(':')), _mm_cmpeq_epi8(v, _mm_set1_epi8('#')));
    return static_cast<uint32_t>(_mm_movemask_epi8(_mm_or_si128(low, syntax)));
  }
#endif

  std::vector<uint64_t> words_;
};

}  // namespace kivo::yaml
