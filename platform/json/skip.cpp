#include "platform/json/skip.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#elif defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace kivo::json::valid {
namespace {

// The end of the string whose opening quote is at q, in valid text that ends at e.
inline const char* QuotedEnd(const char* q, const char* e) {
  const char* p = q + 1;
  for (;;) {
#if defined(__SSE2__)
    while (e - p >= 16) {
      const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
      const unsigned stops = static_cast<unsigned>(
          _mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(x, _mm_set1_epi8('"')), _mm_cmpeq_epi8(x, _mm_set1_epi8('\\')))));
      if (stops != 0) {
        p += __builtin_ctz(stops);
        break;
      }
      p += 16;
    }
#endif
    while (p < e && *p != '"' && *p != '\\') ++p;
    if (p >= e) return e;
    if (*p == '"') return p + 1;
    p += 2;  // an escape; \u's four digits are plain bytes
  }
}

// Without 32-byte loads and the count of bits and the running exclusive or in an instruction
// each, a container is passed sixteen bytes at a time for its quotes and brackets, and each
// string whole: a block of 64 would cost more.
const char* StringsPass(const char* open, const char* e) {
  size_t depth = 0;
  const char* p = open;
#if defined(__SSE2__)
  while (e - p >= 16) {
    // Setting bit 5 makes [ and ] the same as { and }, and no other byte the same as either.
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const __m128i folded = _mm_or_si128(x, _mm_set1_epi8(0x20));
    unsigned marks = static_cast<unsigned>(_mm_movemask_epi8(
        _mm_or_si128(_mm_cmpeq_epi8(x, _mm_set1_epi8('"')), _mm_or_si128(_mm_cmpeq_epi8(folded, _mm_set1_epi8('{')),
                                                                         _mm_cmpeq_epi8(folded, _mm_set1_epi8('}'))))));
    const char* next = p + 16;
    for (; marks != 0; marks &= marks - 1) {
      const char* q = p + __builtin_ctz(marks);
      if (*q == '"') {
        next = QuotedEnd(q, e);
        break;
      }
      if (*q == '{' || *q == '[') {
        ++depth;
      } else if (--depth == 0) {
        return q + 1;
      }
    }
    p = next;
  }
#endif
  while (p < e) {
    const char c = *p;
    if (c == '"') {
      p = QuotedEnd(p, e);
      continue;
    }
    ++p;
    if (c == '{' || c == '[') {
      ++depth;
    } else if ((c == '}' || c == ']') && --depth == 0) {
      return p;
    }
  }
  return e;
}

#if defined(__x86_64__)
// The bytes of a block of 64 that a pass over a container looks at, one bit each (bit k for
// the block's byte k).
struct Marks {
  uint64_t quote, backslash, open, close;
};

// The running exclusive or of the quotes (set from each quote up to the next, the quote itself
// included and the next not: the bytes of a string and its opening quote) and the count of
// bits, in an instruction each.
struct Counted {
  // A carry-less product with all ones is the running exclusive or.
  [[gnu::target("pclmul,sse4.1")]] static uint64_t Strings(uint64_t quotes) {
    const __m128i product =
        _mm_clmulepi64_si128(_mm_cvtsi64_si128(static_cast<long long>(quotes)), _mm_set1_epi8(-1), 0);
    return static_cast<uint64_t>(_mm_cvtsi128_si64(product));
  }
  [[gnu::target("popcnt")]] static unsigned Count(uint64_t bits) {
    return static_cast<unsigned>(__builtin_popcountll(bits));
  }
};

// Thirty-two bytes a load. Setting bit 5 makes [ and ] the same as { and }, and no other byte
// the same as either.
struct WideLook : Counted {
  [[gnu::target("avx2")]] static uint64_t Bits(__m256i lo, __m256i hi, char c) {
    const __m256i want = _mm256_set1_epi8(c);
    return static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(lo, want))) |
           static_cast<uint64_t>(static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(hi, want)))) << 32;
  }
  [[gnu::target("avx2")]] static Marks Look(const char* p) {
    const __m256i lo = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
    const __m256i hi = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 32));
    const __m256i fold = _mm256_set1_epi8(0x20);
    const __m256i lo_folded = _mm256_or_si256(lo, fold), hi_folded = _mm256_or_si256(hi, fold);
    return {Bits(lo, hi, '"'), Bits(lo, hi, '\\'), Bits(lo_folded, hi_folded, '{'), Bits(lo_folded, hi_folded, '}')};
  }
};

// Blocks of 64 bytes are looked at whole: the quotes that no backslash escapes mark the bytes
// inside strings, and of the brackets outside them only the count matters, until a block's
// closing brackets could bring the depth to nothing; that block is walked bracket by bracket.
template <class L>
class Passing {
 public:
  // The end of the container at the depth begun, in the block at p; null when it goes on.
  const char* Block(const char* p, const char* block) {
    const Marks m = L::Look(block);
    uint64_t escaped = carried_;
    carried_ = 0;
    if ((m.backslash | escaped) != 0) [[unlikely]] {
      // A backslash escapes the byte after it unless it is escaped itself. Backslashes are
      // rare: they are taken one at a time.
      for (uint64_t b = m.backslash; b != 0; b &= b - 1) {
        const int k = __builtin_ctzll(b);
        if ((escaped >> k) & 1) continue;
        if (k == 63) {
          carried_ = 1;
        } else {
          escaped |= uint64_t{2} << k;
        }
      }
    }
    const uint64_t inside = L::Strings(m.quote & ~escaped) ^ in_string_;
    in_string_ = static_cast<uint64_t>(static_cast<int64_t>(inside) >> 63);
    const uint64_t opens = m.open & ~inside, closes = m.close & ~inside;
    const unsigned closed = L::Count(closes);
    if (closed < depth_) [[likely]] {
      depth_ += L::Count(opens);
      depth_ -= closed;
      return nullptr;
    }
    for (uint64_t s = opens | closes; s != 0; s &= s - 1) {
      const int k = __builtin_ctzll(s);
      if ((opens >> k) & 1) {
        ++depth_;
      } else if (--depth_ == 0) {
        return p + k + 1;
      }
    }
    return nullptr;
  }

 private:
  size_t depth_ = 1;        // the container's own bracket is passed
  uint64_t in_string_ = 0;  // all ones when the block begins inside a string
  uint64_t carried_ = 0;    // 1 when its first byte is escaped
};

template <class L>
const char* Pass(const char* open, const char* e) {
  Passing<L> passing;
  const char* p = open + 1;
  for (; e - p > 64; p += 64) {
    if (const char* end = passing.Block(p, p); end != nullptr) return end;
  }
  // Nothing past e may be read: the last bytes are looked at from a copy, in which blanks
  // stand for nothing after them.
  alignas(64) char last[64];
  std::memset(last, ' ', sizeof last);
  std::memcpy(last, p, static_cast<size_t>(e - p));
  const char* end = passing.Block(p, last);
  return end != nullptr ? end : e;
}

[[gnu::target("avx2,pclmul,sse4.1,popcnt"), gnu::flatten]] const char* WidePass(const char* open, const char* e) {
  return Pass<WideLook>(open, e);
}
#endif

using PassFn = const char* (*)(const char*, const char*);

PassFn ChoosePass() {
#if defined(__x86_64__)
  if (__builtin_cpu_supports("avx2") && __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("popcnt")) {
    return WidePass;
  }
#endif
  return StringsPass;
}

}  // namespace

const char* ContainerEnd(const char* open, const char* e) {
  static const PassFn pass = ChoosePass();
  return pass(open, e);
}

}  // namespace kivo::json::valid
