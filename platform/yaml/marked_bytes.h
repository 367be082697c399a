// The bytes of YAML text where a plain scalar on one line may end or mean more than its bytes:
// controls (line ends among them), DEL, bytes outside ASCII, ':' and '#'. They are found sixteen
// at a time, once, so that a reader of a large file the program wrote checks it in about as many
// instructions as it has bytes and looks closer only at these.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace kivo::yaml {

class MarkedBytes {
 public:
  explicit MarkedBytes(std::string_view text)
      : words_(std::make_unique_for_overwrite<uint64_t[]>(text.size() / 64 + 2)) {
    size_t at = 0;
    for (; at + 64 <= text.size(); at += 64) words_[at / 64] = Whole(text.data() + at);
    words_[at / 64] = Last(text, at);
    words_[at / 64 + 1] = 0;
  }

  // The same, and whether every byte is printable ASCII or a line end (`printable`): a reader
  // that takes no other byte learns it in the same look.
  MarkedBytes(std::string_view text, bool& printable)
      : words_(std::make_unique_for_overwrite<uint64_t[]>(text.size() / 64 + 2)) {
    size_t at = 0;
#if defined(__SSE2__)
    __m128i others = _mm_setzero_si128();
    for (; at + 64 <= text.size(); at += 64) {
      const char* p = text.data() + at;
      words_[at / 64] = uint64_t{Mask16(p, others)} | uint64_t{Mask16(p + 16, others)} << 16 |
                        uint64_t{Mask16(p + 32, others)} << 32 | uint64_t{Mask16(p + 48, others)} << 48;
    }
    printable = _mm_movemask_epi8(others) == 0;
#else
    printable = true;
#endif
    for (size_t w = at; w + 64 <= text.size(); w += 64) words_[w / 64] = Whole(text.data() + w);
    for (size_t i = at; i < text.size(); ++i) {
      const char c = text[i];
      if (IsMarked(c) && c != ':' && c != '#' && c != '\n') printable = false;
    }
    const size_t last = text.size() / 64 * 64;
    words_[last / 64] = Last(text, last);
    words_[last / 64 + 1] = 0;
  }

  static constexpr bool IsMarked(char c) {
    return static_cast<signed char>(c) < 0x20 || c == 0x7f || c == ':' || c == '#';
  }

  // The marked bytes in order, each once, for a reader that takes every one in turn: each 64
  // bytes are looked at when the reader comes to them, and by nobody else. The last one it gives
  // is the text's size, and it is asked for none after that.
  class Cursor {
   public:
    explicit Cursor(std::string_view text, size_t from = 0) : text_(text) { Seek(from); }
    size_t Next() {
      while (!bits_) {
        base_ += 64;
        bits_ = Word(base_);
      }
      const size_t at = base_ + static_cast<unsigned>(__builtin_ctzll(bits_));
      bits_ &= bits_ - 1;
      return at;
    }
    // The next two, as Next twice gives them; in one look at the bits when they are both there.
    void NextTwo(size_t& first, size_t& second) {
      const uint64_t rest = bits_ & (bits_ - 1);
      if (rest) {
        first = base_ + static_cast<unsigned>(__builtin_ctzll(bits_));
        second = base_ + static_cast<unsigned>(__builtin_ctzll(rest));
        bits_ = rest & (rest - 1);
        return;
      }
      first = Next();
      second = Next();
    }
    // Back or on to `from`: the next one given is the first at or after it.
    void Seek(size_t from) {
      base_ = from / 64 * 64;
      bits_ = Word(base_) & (~uint64_t{0} << (from % 64));
    }

   private:
    uint64_t Word(size_t at) const {
      if (at + 64 <= text_.size()) return Whole(text_.data() + at);
      return at <= text_.size() ? Last(text_, at) : 0;
    }

    std::string_view text_;
    uint64_t bits_ = 0;
    size_t base_ = 0;
  };

  // The first marked byte at or after `from` (at most the text's size); the text's size when
  // there is none.
  size_t Next(size_t from) const {
    size_t w = from / 64;
    uint64_t bits = words_[w] & (~uint64_t{0} << (from % 64));
    while (!bits) bits = words_[++w];
    return w * 64 + static_cast<unsigned>(__builtin_ctzll(bits));
  }

 private:
  // The marks of the 64 bytes from p, bit i for p[i].
  static uint64_t Whole(const char* p) {
#if defined(__SSE2__)
    return uint64_t{Mask16(p)} | uint64_t{Mask16(p + 16)} << 16 | uint64_t{Mask16(p + 32)} << 32 |
           uint64_t{Mask16(p + 48)} << 48;
#else
    uint64_t word = 0;
    for (size_t i = 0; i < 64; ++i) word |= uint64_t{IsMarked(p[i])} << i;
    return word;
#endif
  }
  // Those of the bytes from `at` to the end, fewer than 64, and a mark just past the end, so
  // that every search stops.
  static uint64_t Last(std::string_view text, size_t at) {
    uint64_t word = uint64_t{1} << (text.size() - at);
    for (size_t i = at; i < text.size(); ++i) word |= uint64_t{IsMarked(text[i])} << (i - at);
    return word;
  }

#if defined(__SSE2__)
  static uint32_t Mask16(const char* p) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    // Moved up by one, DEL and the bytes outside ASCII are the signed bytes up to 0 and the
    // printable bytes 33-127; less 33, saturated, the controls join the first, and the sign
    // alone tells the marked ones.
    const __m128i low = _mm_subs_epi8(_mm_add_epi8(v, _mm_set1_epi8(1)), _mm_set1_epi8(33));
    const __m128i syntax =
        _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8(':')), _mm_cmpeq_epi8(v, _mm_set1_epi8('#')));
    return static_cast<uint32_t>(_mm_movemask_epi8(_mm_or_si128(low, syntax)));
  }
  // The same, with the marked bytes that are neither syntax nor a line end added to `others`.
  static uint32_t Mask16(const char* p, __m128i& others) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const __m128i low = _mm_subs_epi8(_mm_add_epi8(v, _mm_set1_epi8(1)), _mm_set1_epi8(33));
    const __m128i syntax =
        _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8(':')), _mm_cmpeq_epi8(v, _mm_set1_epi8('#')));
    others = _mm_or_si128(others, _mm_andnot_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('\n')), low));
    return static_cast<uint32_t>(_mm_movemask_epi8(_mm_or_si128(low, syntax)));
  }
#endif

  std::unique_ptr<uint64_t[]> words_;
};

}  // namespace kivo::yaml
