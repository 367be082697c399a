// The validating scanner of JSON text that arrives in pieces, shared by the streaming indenter
// and the list page reader. It reports the structure of the text to a handler as it goes, and
// stops at the first syntax error with the words of the whole-text scanner (scan.h), so that a
// text gives the same error however it is cut. The bytes that can end a string are marked for
// the whole piece before it is read, and runs of number and white-space bytes are taken in
// tight loops; only structure goes byte by byte.
//
// A handler has these members, called in text order; pointers point into the piece being
// written, and a token cut by the end of a piece is handed over in parts:
//   void BeginValue(const char* at);   // the first byte of a value (not of a key)
//   void Open(char c);                 // { or [ of that value; depth() has grown
//   void Close(char c, bool empty, const char* after);  // } or ]; depth() has shrunk
//   void BeginKey(const char* at);     // the opening quote of an object key
//   void EndKey(const char* after);
//   void Colon();
//   void Comma();
//   void Bytes(const char* p, size_t n);  // bytes of a key, string, number or literal
//   void EndScalar(ScalarKind kind, const char* after);  // after: null at the end of the text
//   void Space(const char* p, size_t n);  // white space after the top-level value
#pragma once

#include <array>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__SSE2__) && defined(__x86_64__)
#include <immintrin.h>
#endif

#include "platform/errors/error.h"
#include "platform/json/scan.h"

namespace kivo::json::detail {

enum class ScalarKind : unsigned char { kString, kInteger, kFloat, kLiteral };

// Bytes that stand for themselves inside a string.
inline constexpr std::array<bool, 256> kPlainStringByte = [] {
  std::array<bool, 256> t{};
  for (int c = 0x20; c < 256; ++c) t[c] = c != '"' && c != '\\';
  return t;
}();

#if defined(__SSE2__)
inline __m128i Load16(const char* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }

// Byte i of the sixteen in x ends a run of plain string bytes (a quote, a backslash or a
// control byte) where byte i of the result is all ones. With the quote's bit 1 flipped, a quote
// and the control bytes are just those of at most 0x20; with bit 7 flipped too, they are the
// bytes below -95 as signed bytes, told by one comparison.
inline __m128i StringStops(__m128i x) {
  const __m128i u = _mm_xor_si128(x, _mm_set1_epi8(static_cast<char>(0x82)));
  return _mm_or_si128(_mm_cmplt_epi8(u, _mm_set1_epi8(-95)), _mm_cmpeq_epi8(x, _mm_set1_epi8('\\')));
}
// The bytes of the sixteen at p that end a run of plain string bytes, as bits.
inline unsigned StopMask(const char* p) { return static_cast<unsigned>(_mm_movemask_epi8(StringStops(Load16(p)))); }
// The bytes of the sixteen at p that are not ASCII digits. Moved by 0x50, the digits are the
// bytes below -118 as signed bytes.
inline unsigned NonDigitMask(const char* p) {
  const __m128i t = _mm_add_epi8(Load16(p), _mm_set1_epi8(0x50));
  return ~static_cast<unsigned>(_mm_movemask_epi8(_mm_cmplt_epi8(t, _mm_set1_epi8(-118)))) & 0xFFFFu;
}
// The bytes of the sixteen at p that are not blanks (space, tab, line feed, carriage return).
inline unsigned NonSpaceMask(const char* p) {
  const __m128i x = Load16(p);
  const __m128i blank = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(x, _mm_set1_epi8(' ')), _mm_cmpeq_epi8(x, _mm_set1_epi8('\n'))),
                                     _mm_or_si128(_mm_cmpeq_epi8(x, _mm_set1_epi8('\t')), _mm_cmpeq_epi8(x, _mm_set1_epi8('\r'))));
  return ~static_cast<unsigned>(_mm_movemask_epi8(blank)) & 0xFFFFu;
}
#endif

// The first byte from p on (before e) that ends a run of the bytes `Run` takes, or e. Sixteen
// bytes are told at a time by `Mask` (a bit for each byte that ends the run) where SSE2 is
// there, one at a time by `Run` elsewhere and for the last few. Bytes from `readable` on may
// be read (readable <= p), which lets the last few bytes before e go as one block too.
template <unsigned (*Mask)(const char*), bool (*Run)(unsigned char)>
[[gnu::always_inline]] inline const char* SkipRun(const char* p, const char* e, const char* readable) {
#if defined(__SSE2__)
  if (e - p >= 16) {
    const char* const last = e - 16;  // the last place a block of sixteen may begin
    do {
      if (const unsigned mask = Mask(p); mask != 0) return p + __builtin_ctz(mask);
      p += 16;
    } while (p <= last);
  }
  if (p < e && e - readable >= 16) {
    // The sixteen bytes that end at e, without those before p.
    const unsigned mask = Mask(e - 16) >> (16 - (e - p));
    return mask != 0 ? p + __builtin_ctz(mask) : e;
  }
#else
  (void)readable;
#endif
  while (p < e && Run(static_cast<unsigned char>(*p))) ++p;
  return p;
}

inline bool IsPlainStringByte(unsigned char c) { return kPlainStringByte[c]; }
// A blank, told where another byte is expected: most bytes fail the first test.
inline bool IsBlank(char c) { return static_cast<unsigned char>(c) <= ' ' && IsSpace(static_cast<unsigned char>(c)); }
inline bool IsDigitByte(unsigned char c) { return IsDigit(c); }
inline bool IsSpaceByte(unsigned char c) { return IsSpace(c); }

#if !defined(__SSE2__)
// Never called: the runs go one byte at a time.
inline unsigned StopMask(const char*) { return 0; }
inline unsigned NonDigitMask(const char*) { return 0; }
inline unsigned NonSpaceMask(const char*) { return 0; }
#endif

// Bit i is set where byte i of the sixty-four at p ends a run of plain string bytes.
inline uint64_t StopBits(const char* p) {
#if defined(__SSE2__)
  return uint64_t{StopMask(p)} | uint64_t{StopMask(p + 16)} << 16 | uint64_t{StopMask(p + 32)} << 32 |
         uint64_t{StopMask(p + 48)} << 48;
#else
  uint64_t bits = 0;
  for (int j = 0; j < 64; ++j) bits |= uint64_t{!kPlainStringByte[static_cast<unsigned char>(p[j])]} << j;
  return bits;
#endif
}

inline void StopWords(const char* p, size_t n, uint64_t* w) {
  for (size_t k = 0; k < n; k += 64) *w++ = StopBits(p + k);
}
#if defined(__SSE2__) && defined(__x86_64__)
[[gnu::target("avx2")]] inline uint32_t StopMaskWide(const char* q) {
  const __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(q));
  const __m256i u = _mm256_xor_si256(x, _mm256_set1_epi8(static_cast<char>(0x82)));
  const __m256i stops =
      _mm256_or_si256(_mm256_cmpgt_epi8(_mm256_set1_epi8(-95), u), _mm256_cmpeq_epi8(x, _mm256_set1_epi8('\\')));
  return static_cast<uint32_t>(_mm256_movemask_epi8(stops));
}
[[gnu::target("avx2")]] inline void StopWordsWide(const char* p, size_t n, uint64_t* w) {
#pragma GCC unroll 4
  for (size_t k = 0; k < n; k += 64) *w++ = uint64_t{StopMaskWide(p + k)} | uint64_t{StopMaskWide(p + k + 32)} << 32;
}
#endif
// The whole words of a piece, 32 bytes at a time where the processor has AVX2. Chosen while
// the program starts, when the processor's features may not have been read yet.
inline void (*const WholeWords)(const char*, size_t, uint64_t*) = [] {
#if defined(__SSE2__) && defined(__x86_64__)
  __builtin_cpu_init();
  if (__builtin_cpu_supports("avx2")) return StopWordsWide;
#endif
  return StopWords;
}();

// The bytes of a piece that end a run of plain string bytes, as bits, found before the piece is
// scanned: a string then ends at the next bit set, however its bytes lie, so that a short key
// costs a shift and a count and a long text one word a sixty-four bytes. The bits past the end
// of the piece are set, so that the search needs no bound.
class StopMap {
 public:
  void Build(const char* p, size_t n) {
    base_ = p;
    const size_t words = n / 64 + 1;
    if (words_.size() < words) words_.resize(words);
    uint64_t* w = words_.data();
    const size_t k = n / 64 * 64;
    WholeWords(p, k, w);
    w += k / 64;
    const size_t r = n - k;
    uint64_t last = ~uint64_t{0} << r;
    if (r > 0) {
      if (n >= 64) {
        // The sixty-four bytes that end the piece, without those before the last word.
        last |= StopBits(p + n - 64) >> (64 - r);
      } else {
        for (size_t j = 0; j < r; ++j) last |= uint64_t{!kPlainStringByte[static_cast<unsigned char>(p[j])]} << j;
      }
    }
    *w = last;
  }
  // The first byte from p on (p inside the piece or at its end) that ends a run of plain
  // string bytes, or the end of the piece.
  [[gnu::always_inline]] const char* Next(const char* p) const {
    const size_t i = static_cast<size_t>(p - base_);
    const uint64_t* w = words_.data() + (i >> 6);
    if (const uint64_t m = *w >> (i & 63); m != 0) return p + __builtin_ctzll(m);
    do {
      ++w;
    } while (*w == 0);
    return base_ + ((w - words_.data()) << 6) + __builtin_ctzll(*w);
  }

 private:
  const char* base_ = nullptr;
  std::vector<uint64_t> words_;
};

// The first byte from p on that is not a plain string byte, or e. Bytes from `readable` on
// may be read (readable <= p).
inline const char* SkipPlainStringBytes(const char* p, const char* e, const char* readable) {
  return SkipRun<StopMask, IsPlainStringByte>(p, e, readable);
}
inline const char* SkipPlainStringBytes(const char* p, const char* e) { return SkipPlainStringBytes(p, e, p); }
// The first byte from p on that is not a digit, or e.
[[gnu::always_inline]] inline const char* SkipDigits(const char* p, const char* e, const char* readable) {
  return SkipRun<NonDigitMask, IsDigitByte>(p, e, readable);
}
// The first byte from p on that is not a blank, or e. Most runs of blanks between tokens are
// one byte long or none; longer ones (indented text) go sixteen bytes at a time.
// Out of line: inlined, the constants it tests bytes with would be made ready wherever the
// scanner may meet a blank, which is between any two tokens. The scanner calls it only for a
// byte no greater than a space; p is returned when that byte is no blank.
[[gnu::noinline]] inline const char* SkipSpaceBytes(const char* p, const char* e, const char* readable) {
  if (p == e || !IsSpace(static_cast<unsigned char>(*p))) return p;
  ++p;
  if (p == e || !IsSpace(static_cast<unsigned char>(*p))) return p;
  return SkipRun<NonSpaceMask, IsSpaceByte>(p, e, readable);
}
// Whether c may be a blank: the bytes no greater than a space. SkipSpaceBytes tells.
inline bool MayBeBlank(char c) { return static_cast<unsigned char>(c) <= ' '; }

// A handler with nothing to do: the scanner only checks the text. One that wants a few of the
// reports derives from it and writes those.
struct CheckingHandler {
  void BeginValue(const char*) {}
  void Open(char) {}
  void Close(char, bool, const char*) {}
  void BeginKey(const char*) {}
  void EndKey(const char*) {}
  void Colon() {}
  void Comma() {}
  void Bytes(const char*, size_t) {}
  void EndScalar(ScalarKind, const char*) {}
  void Space(const char*, size_t) {}
};

template <typename H>
class StreamScanner {
 public:
  explicit StreamScanner(H& handler) : h_(handler) {}

  // The next piece of the text. An error ends the scanning.
  Status Write(std::string_view piece);
  // The end of the text: an error when the value is incomplete.
  Status Close();

  size_t depth() const { return depth_; }
  bool failed() const { return failed_; }

 private:
  enum class State : unsigned char {
    kValue,     // a value is expected
    kFirst,     // just after { or [: the close or the first member
    kKey,       // after "," in an object: a key
    kColon,     // after a key
    kAfter,     // after a value
    kTrailing,  // after the top-level value
    kString,
    kEscape,
    kUnicode,
    kNeg,    // after "-", or where any number begins: its first digit
    kZero,   // a leading 0
    kInt,
    kDot,    // after "."
    kFrac,
    kExpE,     // after "e"
    kExpSign,  // after the exponent's sign
    kExp,
    kLiteral,  // true, false, null
  };

  Status Fail(unsigned char c, std::string_view context) {
    failed_ = true;
    return std::unexpected(Error("invalid character " + QuoteChar(c) + " " + std::string(context)));
  }

  // The piece ends between tokens: the next piece goes on at `at`.
  Status Wait(State at) {
    state_ = at;
    return {};
  }

  // The steps that read a token, from `at` in it, the token's bytes in this piece beginning at
  // `from`. True when the token ends in the piece, p then just after it, its bytes given to the
  // handler; false when the piece ends inside the token (Cut) or the token is invalid (Stop),
  // which ends the piece's scanning.
  bool String(State at, const char* from, const char*& p, const char* e);
  bool Number(State at, const char* from, const char*& p, const char* e, const char* readable);
  bool Literal(const char* from, const char*& p, const char* e);
  // The piece ends inside a token: its bytes so far go to the handler, and the next piece goes
  // on at `at`.
  bool Cut(State at, const char* from, const char* p) {
    h_.Bytes(from, static_cast<size_t>(p - from));
    state_ = at;
    return false;
  }
  bool Stop(unsigned char c, std::string_view context) {
    stopped_ = Fail(c, context);
    return false;
  }
  // What Write gives once a token step has given false: the error of an invalid token, else
  // nothing.
  Status Stopped() { return std::exchange(stopped_, Status()); }
  Status Trailing(const char* p, const char* e);

  H& h_;
  StopMap stops_;
  State state_ = State::kValue;
  bool failed_ = false;
  bool key_ = false;    // the string being scanned is a key
  bool float_ = false;  // the number being scanned has a fraction or an exponent
  int hex_left_ = 0;
  std::string_view literal_;
  size_t literal_pos_ = 0;
  // The brackets open, from stack_[1] on: stack_[0] is what top_ is when none is open, so
  // that a close needs no test. Room for the deepest nesting is made once. With none open,
  // top_ + 2 (a close's byte) is past every byte, and the end of the top-level value need
  // only be told where a comma, a blank or another byte comes after it.
  static constexpr unsigned char kNoneOpen = 0xFE;
  std::vector<unsigned char> stack_ = [] {
    std::vector<unsigned char> s(kMaxDepth + 1);
    s[0] = kNoneOpen;
    return s;
  }();
  size_t depth_ = 0;
  unsigned char top_ = kNoneOpen;  // stack_[depth_]
  Status stopped_;  // the error a token step stopped at, until Write gives it
};

// One pass over the piece as a machine of labels for the structure between tokens, with the
// position in locals; each token is read by a step of its own, inlined, and the state is kept
// only where the piece ends. Between tokens the byte the structure expects is tested first,
// and blanks are passed over only when it is not there.
template <typename H>
Status StreamScanner<H>::Write(std::string_view piece) {
  if (failed_) return std::unexpected(Error("write after a failed JSON text"));
  if (piece.empty()) return {};
  H& h = h_;  // in a register for the whole pass
  const char* p = piece.data();
  const char* const e = p + piece.size();
  const char* const readable = piece.data();
  const char* from = p;  // where the bytes of the token being scanned begin in this piece
  unsigned char c = 0;
  if (state_ != State::kTrailing) stops_.Build(p, piece.size());

  switch (state_) {
    case State::kValue:
      goto value;
    case State::kFirst:
      goto first;
    case State::kKey:
      goto key;
    case State::kColon:
      goto colon;
    case State::kAfter:
      goto after;
    case State::kTrailing:
      return Trailing(p, e);
    case State::kString:
    case State::kEscape:
    case State::kUnicode:
      if (!String(state_, from, p, e)) return Stopped();
      if (key_) goto key_end;
      goto string_end;
    case State::kNeg:
    case State::kZero:
    case State::kInt:
    case State::kDot:
    case State::kFrac:
    case State::kExpE:
    case State::kExpSign:
    case State::kExp:
      if (!Number(state_, from, p, e, readable)) return Stopped();
      goto number_end;
    case State::kLiteral:
      if (!Literal(from, p, e)) return Stopped();
      goto literal_end;
  }

value:
  if (p == e) return Wait(State::kValue);
  c = static_cast<unsigned char>(*p);
  from = p;
  // Strings are told first, by one test.
  if (c == '"') {
    h.BeginValue(p);
    key_ = false;
    ++p;
    if (!String(State::kString, from, p, e)) return Stopped();
    goto string_end;
  }
  switch (c) {
    case '{':
    case '[':
      if (depth_ >= kMaxDepth) return Fail(c, "exceeded max depth");
      h.BeginValue(p);
      stack_[++depth_] = c;
      top_ = c;
      h.Open(static_cast<char>(c));
      ++p;
      goto first;
    case 't':
    case 'f':
    case 'n':
      h.BeginValue(p);
      literal_ = c == 't' ? "true" : c == 'f' ? "false" : "null";
      literal_pos_ = 0;
      // A literal that lies whole in the piece is told by one comparison.
      if (e - p >= 5 && (c == 'f' ? std::memcmp(p, "false", 5) == 0 : std::memcmp(p, literal_.data(), 4) == 0)) {
        p += literal_.size();
        h.Bytes(from, literal_.size());
        goto literal_end;
      }
      if (!Literal(from, p, e)) return Stopped();
      goto literal_end;
    case ' ':
    case '\t':
    case '\n':
    case '\r':
      p = SkipSpaceBytes(p, e, readable);
      goto value;
    default:
      if (c != '-' && !IsDigit(c)) return Fail(c, "looking for beginning of value");
      h.BeginValue(p);
      float_ = false;
      if (c == '-') ++p;
      if (!Number(State::kNeg, from, p, e, readable)) return Stopped();
      goto number_end;
  }

first:
  if (p == e) return Wait(State::kFirst);
  {
    const char close = static_cast<char>(top_ + 2);  // } after {, ] after [
    if (*p == close) {
      top_ = stack_[--depth_];
      ++p;
      h.Close(close, true, p);
      goto after;
    }
    if (MayBeBlank(*p)) {
      if (const char* q = SkipSpaceBytes(p, e, readable); q != p) {
        p = q;
        goto first;
      }
    }
    if (close == ']') goto value;
  }
  goto key;

key:
  if (p == e) return Wait(State::kKey);
  if (*p != '"') {
    if (MayBeBlank(*p)) {
      if (const char* q = SkipSpaceBytes(p, e, readable); q != p) {
        p = q;
        goto key;
      }
    }
    return Fail(static_cast<unsigned char>(*p), "looking for beginning of object key string");
  }
  h.BeginKey(p);
  key_ = true;
  from = p;
  ++p;
  if (!String(State::kString, from, p, e)) return Stopped();
key_end:
  h.EndKey(p);

colon:
  if (p == e) return Wait(State::kColon);
  if (*p != ':') {
    if (MayBeBlank(*p)) {
      if (const char* q = SkipSpaceBytes(p, e, readable); q != p) {
        p = q;
        goto colon;
      }
    }
    return Fail(static_cast<unsigned char>(*p), "after object key");
  }
  ++p;
  h.Colon();
  goto value;

string_end:
  h.EndScalar(ScalarKind::kString, p);
  goto after;

literal_end:
  h.EndScalar(ScalarKind::kLiteral, p);
  goto after;

number_end:
  h.EndScalar(float_ ? ScalarKind::kFloat : ScalarKind::kInteger, p);

after:
  if (p == e) [[unlikely]] {
    if (top_ == kNoneOpen) return Trailing(p, e);
    return Wait(State::kAfter);
  }
  c = static_cast<unsigned char>(*p);
  if (c == ',') {
    if (top_ == '{') {
      ++p;
      h.Comma();
      goto key;
    }
    if (top_ == kNoneOpen) [[unlikely]] return Trailing(p, e);
    ++p;
    h.Comma();
    goto value;
  }
  if (c == top_ + 2) {
    top_ = stack_[--depth_];
    ++p;
    h.Close(static_cast<char>(c), false, p);
    goto after;
  }
  if (top_ == kNoneOpen) return Trailing(p, e);
  if (MayBeBlank(static_cast<char>(c))) {
    if (const char* q = SkipSpaceBytes(p, e, readable); q != p) {
      p = q;
      goto after;
    }
  }
  return Fail(c, top_ == '{' ? "after object key:value pair" : "after array element");
}

// After the top-level value only white space may come.
template <typename H>
Status StreamScanner<H>::Trailing(const char* p, const char* e) {
  const char* q = p;
  while (q < e && IsSpace(static_cast<unsigned char>(*q))) ++q;
  if (q > p) h_.Space(p, static_cast<size_t>(q - p));
  p = q;
  if (p < e) return Fail(static_cast<unsigned char>(*p), "after top-level value");
  state_ = State::kTrailing;
  return {};
}

inline bool IsEscapeCode(unsigned char c) {
  return c == '"' || c == '\\' || c == '/' || c == 'b' || c == 'f' || c == 'n' || c == 'r' || c == 't';
}

// A string, from its plain bytes (kString, p just after the opening quote or where the piece
// begins), from just after a backslash (kEscape) or from among the digits of \u (kUnicode), to
// just after its closing quote.
template <typename H>
[[gnu::always_inline]] inline bool StreamScanner<H>::String(State at, const char* from, const char*& p,
                                                            const char* e) {
  unsigned char c = 0;
  if (at == State::kEscape) goto escape;
  if (at == State::kUnicode) goto unicode;

plain:
  p = stops_.Next(p);
  if (p == e) return Cut(State::kString, from, p);
  c = static_cast<unsigned char>(*p);
  if (c == '"') {
    ++p;
    h_.Bytes(from, static_cast<size_t>(p - from));
    return true;
  }
  if (c != '\\') return Stop(c, "in string literal");
  // Most escapes lie whole in the piece and are checked in place; one near its end goes
  // byte by byte.
  if (e - p < 6) {
    ++p;
    if (p == e) return Cut(State::kEscape, from, p);
    h_.Bytes(from, static_cast<size_t>(p - from));
    from = p;
    goto escape;
  }
  c = static_cast<unsigned char>(p[1]);
  if (c == 'u') {
    for (int k = 2; k < 6; ++k) {
      if (!IsHex(static_cast<unsigned char>(p[k]))) {
        return Stop(static_cast<unsigned char>(p[k]), "in \\u hexadecimal character escape");
      }
    }
    p += 6;
    goto plain;
  }
  if (IsEscapeCode(c)) {
    p += 2;
    goto plain;
  }
  return Stop(c, "in string escape code");

escape:
  c = static_cast<unsigned char>(*p);
  if (c == 'u') {
    hex_left_ = 4;
  } else if (!IsEscapeCode(c)) {
    return Stop(c, "in string escape code");
  }
  ++p;
  if (c != 'u') goto plain;
unicode:
  while (hex_left_ > 0) {
    if (p == e) return Cut(State::kUnicode, from, p);
    if (!IsHex(static_cast<unsigned char>(*p))) {
      return Stop(static_cast<unsigned char>(*p), "in \\u hexadecimal character escape");
    }
    ++p;
    --hex_left_;
  }
  goto plain;
}

// A number, from the state `at` names to just before the byte that ends it. Each state reads
// one byte, or a run of digits; the byte that ends a number is read again after it.
template <typename H>
[[gnu::always_inline]] inline bool StreamScanner<H>::Number(State at, const char* from, const char*& p,
                                                            const char* e, const char* readable) {
  unsigned char c = 0;
  switch (at) {
    case State::kZero:
      goto zero;
    case State::kInt:
      goto integer;
    case State::kDot:
      goto dot;
    case State::kFrac:
      goto frac;
    case State::kExpE:
      goto exp_e;
    case State::kExpSign:
      goto exp_sign;
    case State::kExp:
      goto exp;
    default:  // kNeg
      break;
  }

  if (p == e) return Cut(State::kNeg, from, p);
  c = static_cast<unsigned char>(*p);
  if (!IsDigit(c)) return Stop(c, "in numeric literal");
  ++p;
  if (c == '0') goto zero;
integer:
  p = SkipDigits(p, e, readable);
  if (p == e) return Cut(State::kInt, from, p);
  c = static_cast<unsigned char>(*p);
  goto fraction_or_exponent;
zero:
  if (p == e) return Cut(State::kZero, from, p);
  c = static_cast<unsigned char>(*p);
fraction_or_exponent:
  if (c == '.') {
    float_ = true;
    ++p;
    goto dot;
  }
  if (c == 'e' || c == 'E') {
    float_ = true;
    ++p;
    goto exp_e;
  }
  goto end;
dot:
  if (p == e) return Cut(State::kDot, from, p);
  c = static_cast<unsigned char>(*p);
  if (!IsDigit(c)) return Stop(c, "after decimal point in numeric literal");
  ++p;
frac:
  p = SkipDigits(p, e, readable);
  if (p == e) return Cut(State::kFrac, from, p);
  c = static_cast<unsigned char>(*p);
  if (c == 'e' || c == 'E') {
    ++p;
    goto exp_e;
  }
  goto end;
exp_e:
  if (p == e) return Cut(State::kExpE, from, p);
  c = static_cast<unsigned char>(*p);
  if (c == '+' || c == '-') {
    ++p;
    goto exp_sign;
  }
  if (!IsDigit(c)) return Stop(c, "in exponent of numeric literal");
  ++p;
  goto exp;
exp_sign:
  if (p == e) return Cut(State::kExpSign, from, p);
  c = static_cast<unsigned char>(*p);
  if (!IsDigit(c)) return Stop(c, "in exponent of numeric literal");
  ++p;
exp:
  p = SkipDigits(p, e, readable);
  if (p == e) return Cut(State::kExp, from, p);
end:
  if (p > from) h_.Bytes(from, static_cast<size_t>(p - from));
  return true;
}

// true, false or null, from the byte of it at literal_pos_.
template <typename H>
[[gnu::always_inline]] inline bool StreamScanner<H>::Literal(const char* from, const char*& p,
                                                             const char* e) {
  for (; p < e; ++p) {
    const unsigned char want = static_cast<unsigned char>(literal_[literal_pos_]);
    if (static_cast<unsigned char>(*p) != want) {
      return Stop(static_cast<unsigned char>(*p),
                  "in literal " + std::string(literal_) + " (expecting " + QuoteChar(want) + ")");
    }
    if (++literal_pos_ == literal_.size()) {
      ++p;
      h_.Bytes(from, static_cast<size_t>(p - from));
      return true;
    }
  }
  return Cut(State::kLiteral, from, p);
}

template <typename H>
Status StreamScanner<H>::Close() {
  if (failed_) return std::unexpected(Error("close after a failed JSON text"));
  // The end of the text reads as a blank inside a number or a literal, as the whole-text
  // scanner sees it.
  switch (state_) {
    case State::kZero:
    case State::kInt:
    case State::kFrac:
    case State::kExp:
      h_.EndScalar(float_ ? ScalarKind::kFloat : ScalarKind::kInteger, nullptr);
      state_ = State::kAfter;
      break;
    case State::kNeg:
      return Fail(' ', "in numeric literal");
    case State::kDot:
      return Fail(' ', "after decimal point in numeric literal");
    case State::kExpE:
    case State::kExpSign:
      return Fail(' ', "in exponent of numeric literal");
    case State::kLiteral:
      return Fail(' ', "in literal " + std::string(literal_) + " (expecting " +
                           QuoteChar(static_cast<unsigned char>(literal_[literal_pos_])) + ")");
    default:
      break;
  }
  if (depth_ != 0 || (state_ != State::kAfter && state_ != State::kTrailing)) {
    failed_ = true;
    return std::unexpected(Error("unexpected end of JSON input"));
  }
  return {};
}

}  // namespace kivo::json::detail
