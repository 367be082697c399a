#include "platform/json/valid.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "platform/json/encode.h"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace kivo::json::valid {

namespace {

enum Class : unsigned char { kScalar, kSpace, kQuote, kOpen, kClose, kComma, kColon };

constexpr std::array<Class, 256> kClass = [] {
  std::array<Class, 256> t{};
  for (char c : {' ', '\t', '\n', '\r'}) t[static_cast<unsigned char>(c)] = kSpace;
  t['"'] = kQuote;
  t['{'] = t['['] = kOpen;
  t['}'] = t[']'] = kClose;
  t[','] = kComma;
  t[':'] = kColon;
  return t;
}();

// The end of the number or literal whose first byte is at p. In valid text one ends at white
// space, a comma, a closing bracket or e: sixteen bytes are looked at in one block, where signed
// bytes up to a blank catch white space (no byte of a number is outside ASCII), and bit 5 set
// makes ] the same as }.
inline const char* ScalarEnd(const char* p, const char* e) {
#if defined(__SSE2__)
  while (e - p >= 16) {
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const __m128i stop = _mm_or_si128(
        _mm_or_si128(_mm_cmplt_epi8(x, _mm_set1_epi8(0x21)), _mm_cmpeq_epi8(x, _mm_set1_epi8(','))),
        _mm_cmpeq_epi8(_mm_or_si128(x, _mm_set1_epi8(0x20)), _mm_set1_epi8('}')));
    if (const unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(stop)); mask != 0) {
      return p + __builtin_ctz(mask);
    }
    p += 16;
  }
#endif
  while (p < e && kClass[static_cast<unsigned char>(*p)] == kScalar) ++p;
  return p;
}

// The four hexadecimal digits at p, known to be such.
inline char32_t Hex4(const char* p) {
  char32_t r = 0;
  for (int k = 0; k < 4; ++k) {
    const auto c = static_cast<unsigned char>(p[k]);
    r = r << 4 | (c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10);
  }
  return r;
}

// A \u escape, at p, in the encoder's form at d, p moved past it, and the end of what was
// written: a character outside ASCII as its UTF-8 bytes (a whole surrogate pair for one past
// U+FFFF), one of ASCII as the encoder writes it, and U+2028, U+2029 and half a pair alone as
// the decoder and the encoder leave them. At most six bytes are written.
inline char* WriteEscapeAsEncoded(char* d, const char*& p, const char* e) {
  const char32_t c = Hex4(p + 2);
  if (c < 0x80) {
    const char* form = nullptr;
    switch (c) {
      case '"':
        form = "\\\"";
        break;
      case '\\':
        form = "\\\\";
        break;
      case '\b':
        form = "\\b";
        break;
      case '\f':
        form = "\\f";
        break;
      case '\n':
        form = "\\n";
        break;
      case '\r':
        form = "\\r";
        break;
      case '\t':
        form = "\\t";
        break;
      default:
        break;
    }
    p += 6;
    if (form != nullptr) {
      d[0] = form[0];
      d[1] = form[1];
      return d + 2;
    }
    if (c < 0x20 || c == '<' || c == '>' || c == '&') {
      static constexpr char kHexDigits[] = "0123456789abcdef";
      std::memcpy(d, "\\u00", 4);
      d[4] = kHexDigits[c >> 4];
      d[5] = kHexDigits[c & 0xF];
      return d + 6;
    }
    *d = static_cast<char>(c);
    return d + 1;
  }
  if (c < 0x800) {
    d[0] = static_cast<char>(0xC0 | (c >> 6));
    d[1] = static_cast<char>(0x80 | (c & 0x3F));
    p += 6;
    return d + 2;
  }
  if ((c < 0xD800 || c >= 0xE000) && c != 0x2028 && c != 0x2029) {
    d[0] = static_cast<char>(0xE0 | (c >> 12));
    d[1] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    d[2] = static_cast<char>(0x80 | (c & 0x3F));
    p += 6;
    return d + 3;
  }
  if (c >= 0xD800 && c < 0xDC00 && e - p >= 12 && p[6] == '\\' && p[7] == 'u') {
    if (const char32_t low = Hex4(p + 8); low >= 0xDC00 && low < 0xE000) {
      const char32_t r = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
      d[0] = static_cast<char>(0xF0 | (r >> 18));
      d[1] = static_cast<char>(0x80 | ((r >> 12) & 0x3F));
      d[2] = static_cast<char>(0x80 | ((r >> 6) & 0x3F));
      d[3] = static_cast<char>(0x80 | (r & 0x3F));
      p += 12;
      return d + 4;
    }
  }
  // The rest are few: decoded and encoded again.
  std::string decoded, encoded;
  detail::AppendEscape(p, e, decoded, true);
  AppendQuotedString(encoded, decoded);
  // Without the quotes that the encoder put around it.
  std::memcpy(d, encoded.data() + 1, encoded.size() - 2);
  return d + encoded.size() - 2;
}

#if defined(__x86_64__)
// Long text is copied 64 bytes at a time where the processor has 32-byte vectors, in a third
// of the steps that 16-byte ones take; the runs end where EncodedStopMask finds them ending.
// The choice is made before main, and the processor's features are read first: a static
// constructor of another file may run before the library's own.
const bool kWideCopy = [] {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2") != 0;
}();

[[gnu::target("avx2")]] inline unsigned WideStops(__m256i x) {
  const __m256i quote_amp = _mm256_cmpeq_epi8(_mm256_or_si256(x, _mm256_set1_epi8(0x04)), _mm256_set1_epi8('&'));
  const __m256i angle = _mm256_cmpeq_epi8(_mm256_or_si256(x, _mm256_set1_epi8(0x02)), _mm256_set1_epi8('>'));
  const __m256i low_or_high = _mm256_cmpgt_epi8(_mm256_set1_epi8(0x20), x);
  const __m256i stop = _mm256_or_si256(_mm256_or_si256(quote_amp, angle),
                                       _mm256_or_si256(low_or_high, _mm256_cmpeq_epi8(x, _mm256_set1_epi8('\\'))));
  return static_cast<unsigned>(_mm256_movemask_epi8(stop));
}

// Copies the bytes from *s on to *o while the encoder writes them as they stand, 64 at a time
// while 64 are left before e, and moves both past what was copied: true where a stop was met.
[[gnu::target("avx2")]] bool CopyWide(const char*& s, char*& o, const char* const e) {
  const char* p = s;
  char* d = o;
  bool stopped = false;
  while (e - p >= 64) {
    const __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
    const __m256i y = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 32));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(d), x);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(d + 32), y);
    const uint64_t mask = WideStops(x) | static_cast<uint64_t>(WideStops(y)) << 32;
    if (mask != 0) {
      const int at = __builtin_ctzll(mask);
      p += at;
      d += at;
      stopped = true;
      break;
    }
    p += 64;
    d += 64;
  }
  s = p;
  o = d;
  return stopped;
}
#endif

// The encoder's form of what the bytes [p, e) between a valid string token's quotes stand for,
// from where a character begins, at d, and the end of what was written: at most six bytes for
// each of [p, e). A byte that the encoder writes as it stands stands for itself in the token
// too, and each such byte is where a character begins and ends: the runs of them are copied
// whole, and only the bytes between runs (escapes, bytes outside ASCII, <, > and &) are decoded
// and encoded again. Bytes up to `readable` (e at the least) may be read, and sixteen bytes
// past the most may be written.
char* WriteReencoded(char* d, const char* p, const char* const e, const char* const readable) {
  while (p < e) {
    const char* run = p;
#if defined(__SSE2__)
    while (e - run >= 16) {
      if (const unsigned mask = strings::EncodedStopMask(run); mask != 0) {
        run += __builtin_ctz(mask);
        goto run_end;
      }
      run += 16;
    }
#endif
    while (run < e && !strings::kEncodedStop[static_cast<unsigned char>(*run)]) ++run;
#if defined(__SSE2__)
  run_end:
#endif
    // Runs between rewritten characters are short: one block where one can be read.
    if (run - p <= 16 && readable - p >= 16) {
      std::memcpy(d, p, 16);
    } else {
      std::memcpy(d, p, static_cast<size_t>(run - p));
    }
    d += run - p;
    if (run == e) break;
    // One character at a time up to the next run. The encoder writes the characters of the
    // two-byte escapes but \/ with those same escapes, and those outside ASCII as they stand
    // but U+2028 and U+2029; a byte that is not UTF-8 decodes as U+FFFD, which it writes as it
    // stands.
    p = run;
    while (p < e && strings::kEncodedStop[static_cast<unsigned char>(*p)]) {
      const unsigned char c = static_cast<unsigned char>(*p);
      if (c == '\\') {
        if (p[1] == '/') {
          *d++ = '/';
          p += 2;
        } else if (p[1] != 'u') {
          d[0] = p[0];
          d[1] = p[1];
          d += 2;
          p += 2;
        } else {
          d = WriteEscapeAsEncoded(d, p, e);
        }
        continue;
      }
      if (c < 0x80) {  // <, > or &: a valid token holds no control byte
        std::memcpy(d, c == '<' ? "\\u003c" : c == '>' ? "\\u003e" : "\\u0026", 6);
        d += 6;
        ++p;
        continue;
      }
      const size_t n = detail::ValidRuneLength(std::string_view(p, static_cast<size_t>(e - p)));
      if (n == 0) {
        std::memcpy(d, "\xef\xbf\xbd", 3);
        d += 3;
        ++p;
      } else if (n == 3 && c == 0xE2 && static_cast<unsigned char>(p[1]) == 0x80 &&
                 (static_cast<unsigned char>(p[2]) & 0xFE) == 0xA8) {
        std::memcpy(d, static_cast<unsigned char>(p[2]) == 0xA8 ? "\\u2028" : "\\u2029", 6);
        d += 6;
        p += 3;
      } else {
        std::memcpy(d, p, n);
        d += n;
        p += n;
      }
    }
  }
  return d;
}

// The same for a whole token, quotes included, at the end of out.
void AppendReencoded(std::string& out, std::string_view token) {
  const size_t at = out.size();
  const char* const p = token.data() + 1;
  const char* const e = token.data() + token.size() - 1;
  out.resize_and_overwrite(at + 6 * static_cast<size_t>(e - p) + 2 + 16, [&](char* b, size_t) {
    char* d = b + at;
    *d++ = '"';
    d = WriteReencoded(d, p, e, e);
    *d++ = '"';
    return static_cast<size_t>(d - b);
  });
}

// Whether key a sorts before key b by their bytes. Keys are short and differ early: compared in
// place, not through a library call.
inline bool Before(std::string_view a, std::string_view b) {
  const size_t n = std::min(a.size(), b.size());
  for (size_t i = 0; i < n; ++i) {
    if (a[i] != b[i]) return static_cast<unsigned char>(a[i]) < static_cast<unsigned char>(b[i]);
  }
  return a.size() < b.size();
}

}  // namespace

Indenter::Indenter(std::string_view prefix, std::string_view indent)
    : prefix_(prefix), indent_(indent), base_(1 + prefix.size()), newline_("\n" + prefix_) {
  Deepen(base_ + 8 * indent_.size() + 16);
}

void Indenter::Deepen(size_t size) { detail::LengthenLineRun(newline_, indent_, size); }

// One Write: where it is in the value and in the output, and the member of the outermost object
// that may be left out. Every step is inlined into Write.
//
// The end of the output is kept here, in d_, and handed back to the buffer only where the
// buffer must grow and at the end: a byte stored through a char pointer may alias any member
// of the indenter, so an end kept in the buffer is read again from memory after every byte;
// this object's address is never taken, so its members stay in registers.
template <bool kSorted>
class Indenter::Pass {
 public:
  [[gnu::always_inline]] Pass(Indenter& ind, std::string_view value, size_t depth, const Drop* drop)
      : ind_(ind), drop_(drop), text_(value.data()), p_(value.data()), e_(p_ + value.size()),
        start_(ind.out_.size()), depth_(depth) {
    ind_.reserve_ = 2 * value.size();
    ind_.out_.Reserve(ind_.reserve_);
    d_ = ind_.out_.data() + start_;
    limit_ = ind_.out_.limit();
    ind_.frames_.clear();
  }

  // One look at each byte: tokens are copied as they stand (or, sorted, strings in the
  // encoder's forms and the keys checked for order: false when they are out of order, with
  // nothing written), white space between them is dropped, and each bracket, comma and colon
  // gets the line break or blank that Indent writes. The separators are written where each
  // member begins, so that a member left out takes its own with it.
  [[gnu::always_inline]] bool Run() {
    while (p_ < e_) {
      const char c = *p_;
      switch (kClass[static_cast<unsigned char>(c)]) {
        case kSpace:
          ++p_;
          break;
        case kQuote: {
          const StringToken t = ScanString();
          if (key_next_) {
            if (!Key(t)) {
              ind_.out_.Truncate(start_);
              return false;
            }
          } else {
            String(t);
          }
          break;
        }
        case kOpen:
          Open(c);
          break;
        case kClose:
          Close(c);
          break;
        case kComma:
          key_next_ = ind_.frames_.back().object;
          ++p_;
          break;
        case kColon:
          Colon();
          break;
        case kScalar:
          Scalar();
          break;
      }
    }
    ind_.out_.SetEnd(d_);
    return true;
  }

 private:
  struct StringToken {
    const char* end;
    bool encoded;  // the encoder writes it as it stands
  };

  // Sorted, one scan finds the end of a string that the encoder writes as it stands; only one
  // that it rewrites is read again.
  [[gnu::always_inline]] StringToken ScanString() const {
    const char* q = kSorted ? EncodedStringEnd(p_, e_, text_) : nullptr;
    const bool encoded = !kSorted || q != nullptr;
    if (q == nullptr) q = StringEnd(p_, e_, text_);
    return {q, encoded};
  }

  // An object key, and the colon after it. False when the keys are out of order or the key is
  // one the encoder rewrites (sorted).
  [[gnu::always_inline]] bool Key(StringToken t) {
    key_next_ = false;
    Frame& f = ind_.frames_.back();
    const size_t size = static_cast<size_t>(t.end - p_);
    const std::string_view key(p_ + 1, size - 2);
    if constexpr (kSorted) {
      if (!t.encoded || (f.keyed && !Before(f.last_key, key))) return false;
      f.keyed = true;
      f.last_key = key;
    }
    if (drop_ != nullptr && ind_.frames_.size() == 1 && key == drop_->key) {
      dropping_ = true;
      drop_out_ = static_cast<size_t>(d_ - ind_.out_.data());
      drop_any_ = f.any;
      drop_value_ = nullptr;
    }
    BeginMember(f);
    detail::CopyToken(d_, p_, size, e_);
    d_ += size;
    p_ = t.end;
    // Text without blanks has the colon next: written here, without a turn of the loop.
    if (*p_ == ':') Colon();
    return true;
  }

  // A string value, in the encoder's form when sorted.
  [[gnu::always_inline]] void String(StringToken t) {
    ValueBegins();
    const size_t size = static_cast<size_t>(t.end - p_);
    if (t.encoded) {
      detail::CopyToken(d_, p_, size, e_);
      d_ += size;
    } else {
      // An escape can take six bytes for one: the rewritten string may be longer than its token.
      ind_.scratch_.clear();
      AppendReencoded(ind_.scratch_, std::string_view(p_, size));
      Room(ind_.scratch_.size());
      std::memcpy(d_, ind_.scratch_.data(), ind_.scratch_.size());
      d_ += ind_.scratch_.size();
    }
    p_ = t.end;
    ValueEnds();
  }

  // { or [, written whole when empty.
  [[gnu::always_inline]] void Open(char c) {
    ValueBegins();
    const char close = c == '{' ? '}' : ']';
    const char* q = p_ + 1;
    while (q < e_ && detail::IsSpace(static_cast<unsigned char>(*q))) ++q;
    *d_++ = c;
    if (q < e_ && *q == close) {
      *d_++ = close;
      p_ = q + 1;
      ValueEnds();
      return;
    }
    ind_.frames_.push_back({c == '{', false, false, {}});
    key_next_ = c == '{';
    ++depth_;
    p_ = q;
  }

  // } or ] of a container with members.
  [[gnu::always_inline]] void Close(char c) {
    const bool any = ind_.frames_.back().any;
    ind_.frames_.pop_back();
    --depth_;
    if (any) Newline();
    *d_++ = c;
    ++p_;
    ValueEnds();
  }

  [[gnu::always_inline]] void Colon() {
    d_[0] = ':';
    d_[1] = ' ';
    d_ += 2;
    ++p_;
  }

  // Numbers and literals keep their text.
  [[gnu::always_inline]] void Scalar() {
    ValueBegins();
    const char* q = ScalarEnd(p_ + 1, e_);
    const size_t size = static_cast<size_t>(q - p_);
    detail::CopyToken(d_, p_, size, e_);
    d_ += size;
    p_ = q;
    ValueEnds();
  }

  // Makes room for k more bytes and what the rest of the value can give besides line breaks.
  [[gnu::always_inline]] void Room(size_t k) {
    if (static_cast<size_t>(limit_ - d_) >= k + ind_.reserve_ + 16) [[likely]] return;
    ind_.out_.SetEnd(d_);
    ind_.out_.Reserve(k + ind_.reserve_);
    d_ = ind_.out_.data() + ind_.out_.size();
    limit_ = ind_.out_.limit();
  }

  [[gnu::always_inline]] void Newline() {
    const size_t n = ind_.base_ + depth_ * ind_.indent_.size();
    if (ind_.newline_.size() < n + 16) [[unlikely]] ind_.Deepen(n + 16);
    Room(n);
    detail::CopyToken(d_, ind_.newline_.data(), n, ind_.newline_.data() + ind_.newline_.size());
    d_ += n;
  }

  // Where a member of the innermost container begins (its key, or an element).
  [[gnu::always_inline]] void BeginMember(Frame& f) {
    if (f.any) *d_++ = ',';
    f.any = true;
    Newline();
  }

  // Where a value begins: an element of an array begins there, and so does the value of the
  // member that may be left out.
  [[gnu::always_inline]] void ValueBegins() {
    if (!ind_.frames_.empty() && !ind_.frames_.back().object) BeginMember(ind_.frames_.back());
    if (dropping_ && drop_value_ == nullptr && ind_.frames_.size() == 1) drop_value_ = p_;
  }

  // Where a value ends, p_ just after it: the member that may be left out goes when the drop
  // rule says so.
  [[gnu::always_inline]] void ValueEnds() {
    if (dropping_ && ind_.frames_.size() == 1) [[unlikely]] {
      dropping_ = false;
      if (drop_->when(std::string_view(drop_value_, static_cast<size_t>(p_ - drop_value_)))) {
        d_ = ind_.out_.data() + drop_out_;
        ind_.frames_[0].any = drop_any_;
      }
    }
    // Text without blanks has the comma next, if any: read here, without a turn of the loop
    // (each turn is a jump that is hard to foresee).
    if (p_ < e_ && *p_ == ',' && !ind_.frames_.empty()) {
      key_next_ = ind_.frames_.back().object;
      ++p_;
    }
  }

  Indenter& ind_;
  const Drop* const drop_;
  const char* const text_;  // the value's first byte: bytes from here on may be read
  const char* p_;
  const char* const e_;
  const size_t start_;  // where the value's output begins
  size_t depth_;
  char* d_;
  char* limit_;
  bool key_next_ = false;  // the next string is an object key
  // The member that may be left out, while it is read.
  bool dropping_ = false;
  size_t drop_out_ = 0;  // where its output begins
  bool drop_any_ = false;
  const char* drop_value_ = nullptr;  // where its value's text begins
};

template <bool kSorted>
bool Indenter::Write(std::string_view value, size_t depth, const Drop* drop) {
  return Pass<kSorted>(*this, value, depth, drop).Run();
}

void Indenter::Append(std::string_view value, size_t depth) { (void)Write<false>(value, depth, nullptr); }

void Indenter::AppendSorted(std::string_view value, size_t depth, const Drop* drop) {
  // Most answers have their keys in order: one pass. The pass stops at the first key out of
  // order, which in an item written by a server that does not sort is one of its first; after
  // such an item it is not tried (unordered_).
  if (!unordered_ && Write<true>(value, depth, drop)) return;
  ListTokens(value);
  WriteListed(value, listed_, depth, drop);
}

void Indenter::AppendListed(std::string_view value, const Listing& listing, size_t depth, const Drop* drop) {
  WriteListed(value, listing, depth, drop);
}

// One look at each byte, as Write's: the tokens are listed with where their text lies.
void Indenter::ListTokens(std::string_view value) {
  listed_.Clear();
  const char* const b = value.data();
  const char* p = b;
  const char* const e = p + value.size();
  while (p < e) {
    const char c = *p;
    switch (kClass[static_cast<unsigned char>(c)]) {
      case kSpace:
      case kColon:
      case kComma:
        ++p;
        break;
      case kQuote: {
        const char* q = StringEnd(p, e, b);
        listed_.Begin(static_cast<size_t>(p - b), c);
        listed_.End(static_cast<size_t>(q - b));
        p = q;
        break;
      }
      case kOpen:
        listed_.Begin(static_cast<size_t>(p - b), c);
        ++p;
        break;
      case kClose:
        ++p;
        listed_.Close(static_cast<size_t>(p - b));
        break;
      case kScalar: {
        const char* q = ScalarEnd(p + 1, e);
        listed_.Begin(static_cast<size_t>(p - b), c);
        listed_.End(static_cast<size_t>(q - b));
        p = q;
        break;
      }
    }
  }
}

namespace {

// The first eight bytes of a key as a number whose order is theirs (a shorter key has zeros
// after its end); bytes up to `readable` may be read.
inline uint64_t KeyPrefix(std::string_view key, const char* readable) {
  uint64_t v = 0;
  if (readable - key.data() >= 8) {
    std::memcpy(&v, key.data(), 8);
  } else {
    std::memcpy(&v, key.data(), std::min<size_t>(key.size(), 8));
  }
  v = __builtin_bswap64(v);
  if (key.size() < 8) v &= ~(~uint64_t{0} >> (8 * key.size()));
  return v;
}

}  // namespace

namespace {

// Keys sort by their bytes: most differ in their first eight, and only equal prefixes are
// compared whole.
template <typename K>
inline bool KeyBefore(const K& a, const K& b) {
  return a.prefix != b.prefix ? a.prefix < b.prefix : Before(a.name, b.name);
}

// The decoded text of a key token, without a copy when it is written plainly.
inline std::string_view KeyName(std::string_view token, const char* readable, std::deque<std::string>& decoded) {
  if (IsPlain(token, readable)) [[likely]] return token.substr(1, token.size() - 2);
  return decoded.emplace_back(Decode(token));
}

// Whether the key token `key` of the text stands for `name`, a name in ASCII: as it stands, or
// through escapes, which make it longer.
inline bool Named(const char* text, const Listing::Token& key, std::string_view name) {
  const std::string_view raw(text + key.p + 1, key.q - key.p - 2);
  if (raw.size() == name.size()) {
    // Names are short: compared in place, not through a library call.
    for (size_t i = 0; i < raw.size(); ++i) {
      if (raw[i] != name[i]) return false;
    }
    return true;
  }
  if (raw.size() < name.size() || raw.find('\\') == std::string_view::npos) return false;
  return Decode(std::string_view(text + key.p, key.q - key.p)) == name;
}

}  // namespace

// The first seven bytes of a key of each size, as a mask of its first eight read as a number.
constexpr std::array<uint64_t, 8> kPrefixMask = [] {
  std::array<uint64_t, 8> m{};
  for (size_t size = 0; size < 8; ++size) m[size] = size == 7 ? ~uint64_t{0xFF} : ~(~uint64_t{0} >> (8 * size));
  return m;
}();

// The bits of a block's first bytes, as many as the index.
constexpr std::array<unsigned, 8> kBelow = [] {
  std::array<unsigned, 8> m{};
  for (unsigned size = 0; size < 8; ++size) m[size] = (1u << size) - 1;
  return m;
}();
// The stops that keep a key of each size from being copied in one block of sixteen bytes with
// its quotes: any before its closing quote; for a key too long for the block, the bit past
// the block's, which is always set; and for any key, the bit after that, set where the
// block may not be read.
constexpr std::array<unsigned, 16> kStandsMask = [] {
  std::array<unsigned, 16> m{};
  for (unsigned size = 0; size < 15; ++size) m[size] = (1u << size) - 1;
  m[15] = 1u << 16;
  for (unsigned& bits : m) bits |= 1u << 17;
  return m;
}();

#if defined(__SSE2__)
namespace {

// What the sorts of members need of a key: its first seven bytes as a number (zeros past its
// end) and whether the writer may copy it in one block; `plain` is false where those bytes are
// not what it decodes to (an escape or a byte outside ASCII among them).
struct KeyLook {
  uint64_t prefix;
  uint32_t as_it_stands;
  bool plain;
};

[[gnu::always_inline]] inline KeyLook LookAtKey(const char* text, const char* readable, const Listing::Token& key,
                                                uint32_t written_as_it_stands) {
  const char* const p = text + key.p + 1;
  const size_t whole = key.q - key.p - 2;
  const size_t size = std::min<size_t>(whole, 7);
  __m128i x;
  unsigned stops;  // the bytes that keep the key from being written as it stands
  if (readable - p >= 16) [[likely]] {
    x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    stops = strings::EncodedStopMask(x);
  } else {
    char block[16] = {};
    std::memcpy(block, p, size);
    x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(block));
    stops = ~0u;  // the writer's block would read past the text: bit 17 among them
  }
  KeyLook look{(__builtin_bswap64(static_cast<uint64_t>(_mm_cvtsi128_si64(x))) & kPrefixMask[size]), 0, true};
  if ((stops & kBelow[size]) != 0) [[unlikely]] {
    // <, > and & sort as they stand.
    const unsigned stop =
        static_cast<unsigned>(_mm_movemask_epi8(x) | _mm_movemask_epi8(_mm_cmpeq_epi8(x, _mm_set1_epi8('\\'))));
    look.plain = (stop & kBelow[size]) == 0;
  }
  // The writer copies a key in one block, without a look of its own, where this look finds
  // that the encoder writes it as it stands: the first stop of the block is its closing quote.
  if (((stops | 1u << 16) & kStandsMask[std::min<size_t>(whole, 15)]) == 0) look.as_it_stands = written_as_it_stands;
  return look;
}

}  // namespace

// The slot of a key's first seven bytes among those learnt, or -1: their hash picks a slot,
// and the slots after it are looked at until the bytes or an empty slot are met (there are
// always empty ones: the slots are twice as many as the keys learnt at most).
inline int Indenter::KeyRanks::Find(uint64_t prefix) const {
  size_t h = static_cast<size_t>((prefix * 0x9E3779B97F4A7C15ull) >> 57);
  for (;;) {
    const uint64_t t = tags[h];
    if (t == (prefix | 1)) return static_cast<int>(h);
    if (t == 0) return -1;
    h = (h + 1) & (kSlots - 1);
  }
}

bool Indenter::KeyRanks::Learn(uint64_t prefix) {
  if (count == kMost) return false;
  // The ranks follow the order of the bytes: all are given again.
  uint64_t* const at = std::lower_bound(known.data(), known.data() + count, prefix);
  std::copy_backward(at, known.data() + count, known.data() + count + 1);
  *at = prefix;
  ++count;
  tags.fill(0);
  for (size_t i = 0; i < count; ++i) {
    size_t h = static_cast<size_t>((known[i] * 0x9E3779B97F4A7C15ull) >> 57);
    while (tags[h] != 0) h = (h + 1) & (kSlots - 1);
    tags[h] = known[i] | 1;
    rank[h] = static_cast<uint8_t>(i);
    // What a key of no more than seven bytes is, these are all of: the bytes up to the first
    // zero (a key holds none).
    uint8_t f = kPlain | kStands;
    for (int b = 56; b >= 8; b -= 8) {
      const auto c = static_cast<unsigned char>(known[i] >> b);
      if (c == 0) break;
      if (c >= 0x80 || c == '\\') f &= ~kPlain;
      if (strings::kEncodedStop[c]) f &= ~kStands;
    }
    flags[h] = f;
  }
  return true;
}
#endif

bool Indenter::SortMembers(const char* text, const char* readable, const Listing::Token* tokens, uint32_t node) {
  const uint32_t object_end = tokens[node].end;
  if (object_end >= kWrittenAsItStands) [[unlikely]] return SortKeys(text, readable, tokens, node);
#if defined(__SSE2__)
  // The objects of an answer use few keys, over and over: each key's first seven bytes are
  // given a rank among those met before, in their order, and an object's members are put in
  // order by the ranks of their keys, each in the slot of its rank. Two keys with one rank
  // share those bytes, or are the same key: SortKeys tells them apart.
  for (;;) {
    uint64_t seen = 0;  // the ranks met in the object
    bool ordered = true;
    int next_rank = 0;  // the least rank the next key has in an object in order
    uint64_t unknown = 0;
    bool known = true;
    for (uint32_t k = node + 1; k < object_end;) {
      const Listing::Token& key = tokens[k];
      const char* const p = text + key.p + 1;
      const size_t whole = key.q - key.p - 2;
      int slot;
      uint32_t as_it_stands;
      if (whole <= 7 && readable - p >= 16) [[likely]] {
        // A short key is all in its first seven bytes, and what the look at a key finds is
        // known of them once they are learnt.
        uint64_t raw;
        std::memcpy(&raw, p, 8);
        const uint64_t prefix = __builtin_bswap64(raw) & kPrefixMask[whole];
        slot = ranks_.Find(prefix);
        if (slot < 0) [[unlikely]] {
          unknown = prefix;
          known = false;
          break;
        }
        const uint8_t f = ranks_.flags[slot];
        if ((f & KeyRanks::kPlain) == 0) [[unlikely]] return SortKeys(text, readable, tokens, node);
        as_it_stands = (f & KeyRanks::kStands) != 0 ? kWrittenAsItStands : 0;
      } else {
        const KeyLook look = LookAtKey(text, readable, key, kWrittenAsItStands);
        if (!look.plain) [[unlikely]] return SortKeys(text, readable, tokens, node);
        slot = ranks_.Find(look.prefix);
        if (slot < 0) [[unlikely]] {
          unknown = look.prefix;
          known = false;
          break;
        }
        as_it_stands = look.as_it_stands;
      }
      const int r = ranks_.rank[slot];
      const uint64_t bit = uint64_t{1} << r;
      if ((seen & bit) != 0) [[unlikely]] return SortKeys(text, readable, tokens, node);
      seen |= bit;
      ranked_[r] = k | as_it_stands;
      ordered &= r >= next_rank;
      next_rank = r + 1;
      k = tokens[k + 1].end;
    }
    if (known) {
      uint32_t* out = members_.data() + members_end_;
      for (; seen != 0; seen &= seen - 1) *out++ = ranked_[__builtin_ctzll(seen)];
      members_end_ = static_cast<size_t>(out - members_.data());
      return !ordered;
    }
    // A key not met before: it is learnt and the object looked at again, unless as many keys
    // as the ranks can tell are known already.
    if (!ranks_.Learn(unknown)) return SortByPrefix(text, readable, tokens, node);
  }
#else
  return SortKeys(text, readable, tokens, node);
#endif
}

// SortMembers for an object with a key whose first seven bytes have no rank: each key is those
// bytes with its place in the object, as one number, and the numbers sort as the keys do.
bool Indenter::SortByPrefix(const char* text, const char* readable, const Listing::Token* tokens, uint32_t node) {
  const uint32_t object_end = tokens[node].end;
  // Room for every member, made once: an object has at most half as many as its tokens.
  const size_t most = (object_end - node) / 2;
  if (sorted_.size() < most) {
    sorted_.resize(std::max(most, 2 * sorted_.size()));
    nodes_.resize(sorted_.size());
  }
  uint64_t* const sorted = sorted_.data();
  uint32_t* const nodes = nodes_.data();
  size_t n = 0;
  bool ordered = true;
  uint64_t last = 0;  // the last key's number, with every bit of its place set
#if defined(__SSE2__)
  for (uint32_t k = node + 1; k < object_end;) {
    if (n >= 0xFF) [[unlikely]] return SortKeys(text, readable, tokens, node);
    const KeyLook look = LookAtKey(text, readable, tokens[k], kWrittenAsItStands);
    if (!look.plain) [[unlikely]] return SortKeys(text, readable, tokens, node);
    const uint64_t v = look.prefix | n;
    // In order only where each key's bytes come after the last one's (the place bits of the
    // last are all set, and no place has them all): keys with the same seven are sorted,
    // which finds them.
    ordered &= v >= last;
    last = v | 0xFF;
    sorted[n] = v;
    nodes[n] = k | look.as_it_stands;
    ++n;
    const Listing::Token& value = tokens[k + 1];
    k = (value.kind | 0x20) == '{' ? value.end : k + 2;
  }
#else
  return SortKeys(text, readable, tokens, node);
#endif
  uint32_t* const out = members_.data() + members_end_;
  if (ordered) {
    for (size_t i = 0; i < n; ++i) out[i] = nodes[i];
    members_end_ += n;
    return false;
  }
  for (size_t i = 1; i < n; ++i) {
    const uint64_t x = sorted[i];
    size_t j = i;
    for (; j > 0 && x < sorted[j - 1]; --j) sorted[j] = sorted[j - 1];
    sorted[j] = x;
    // A key that shares its first seven bytes with one met before it comes right after the
    // last such one: it comes after all of them, and before any with other bytes.
    if (j > 0 && ((sorted[j - 1] ^ x) >> 8) == 0) [[unlikely]] return SortKeys(text, readable, tokens, node);
  }
  for (size_t i = 0; i < n; ++i) out[i] = nodes[sorted[i] & 0xFF];
  members_end_ += n;
  return true;
}

// SortMembers for any object: keys decoded where they are not written plainly, sorted by their
// whole text, and of equal keys the last one met kept, as in a parsed tree.
bool Indenter::SortKeys(const char* text, const char* readable, const Listing::Token* tokens, uint32_t node) {
  const Listing::Token& object = tokens[node];
  keys_.clear();
  bool ordered = true;
  for (uint32_t k = node + 1; k < object.end;) {
    const Listing::Token& key = tokens[k];
    const std::string_view name = KeyName(std::string_view(text + key.p, key.q - key.p), readable, decoded_keys_);
    const bool in_text = name.data() > text && name.data() < readable;
    const Key m{KeyPrefix(name, in_text ? readable : name.data() + name.size()), name, k};
    if (ordered && !keys_.empty() && !KeyBefore(keys_.back(), m)) ordered = false;
    keys_.push_back(m);
    const Listing::Token& value = tokens[k + 1];
    k = (value.kind | 0x20) == '{' ? value.end : k + 2;
  }
  if (!ordered) {
    if (keys_.size() <= 24) {
      // Few members: sorted in place, which keeps equal keys in their order and needs no
      // buffer, as a stable sort of the library does.
      for (auto it = keys_.begin() + 1; it < keys_.end(); ++it) {
        const Key m = *it;
        auto at = it;
        for (; at > keys_.begin() && KeyBefore(m, *(at - 1)); --at) *at = *(at - 1);
        *at = m;
      }
    } else {
      std::stable_sort(keys_.begin(), keys_.end(), KeyBefore<Key>);
    }
  }
  // The stable sort put the last of equal keys last.
  for (auto it = keys_.begin(); it != keys_.end(); ++it) {
    if (it + 1 != keys_.end() && (it + 1)->prefix == it->prefix && (it + 1)->name == it->name) continue;
    members_[members_end_++] = it->node;
  }
  return !ordered;
}

// Writes the listed value as Write<true> writes one in order. Each open container is a frame
// of its own: an array walks its children in place, an object the members in key order that
// SortMembers put on members_ (where they stay until the value is written).
//
// As in Pass, the end of the output is kept in a local and handed back to the buffer only where
// the buffer must grow and at the end: a byte stored through a char pointer may alias any member
// of the indenter, and the writer below is a local whose address is never taken.
void Indenter::WriteListed(std::string_view value, const Listing& listing, size_t depth, const Drop* drop) {
  // Room for the members of every object, made once: they are fewer than the tokens.
  if (members_.size() < listing.size()) members_.resize(std::max(listing.size(), 2 * members_.size()));
  members_end_ = 0;
  decoded_keys_.clear();
  // The deepest line the value can give is made once.
  const size_t deepest = base_ + (depth + listing.deepest()) * indent_.size();
  if (newline_.size() < deepest + 16) Deepen(deepest + 16);
  // What the value can give when no string in it is rewritten: its text, and for each token a
  // separator, a line break, a colon and a blank, or a container's closing line. Where that is
  // not much, room for it is made once, and only a rewritten string makes room of its own.
  const size_t most = value.size() + listing.size() * (2 * deepest + 8) + 64;
  if (most <= (size_t{1} << 22)) {
    out_.Reserve(most);
    WriteListedIn<true>(value, listing, depth, drop, most);
  } else {
    WriteListedIn<false>(value, listing, depth, drop, 0);
  }
}

template <bool kRoomMade>
void Indenter::WriteListedIn(std::string_view value, const Listing& listing, size_t depth, const Drop* drop,
                             size_t most) {
  const char* const text = value.data();
  const Listing::Token* const tokens = listing.tokens();
  bool unordered = false;
  struct Writer {
    Indenter& ind;
    const char* const readable;
    const char* const newline;
    const size_t base, step;  // a line break and the prefix; one indent
    const size_t most;        // the room made for the value, or 0
    char* d;
    char* limit;
    // Room for k more bytes and sixteen for CopyToken's blocks.
    [[gnu::always_inline]] void Room(size_t k) {
      if constexpr (kRoomMade) return;
      MakeRoom(k);
    }
    [[gnu::always_inline]] void MakeRoom(size_t k) {
      if (static_cast<size_t>(limit - d) >= k + 16) [[likely]] return;
      ind.out_.SetEnd(d);
      ind.out_.Reserve(k);
      d = ind.out_.data() + ind.out_.size();
      limit = ind.out_.limit();
    }
    [[gnu::always_inline]] void Bytes(const char* p, size_t k) {
      Room(k);
      detail::CopyToken(d, p, k, readable);
      d += k;
    }
    // A line break and its indents, with room for k bytes after them.
    // A line break and its indents, n bytes in all.
    [[gnu::always_inline]] void Newline(size_t n) {
      Room(n);
      detail::CopyToken(d, newline, n, newline + n + 16);
      d += n;
    }
    // Every write above leaves the sixteen bytes of CopyToken's room free after it: a byte or
    // two written next need no room of their own.
    [[gnu::always_inline]] void Follow(char a) { *d++ = a; }
    [[gnu::always_inline]] void Follow(char a, char b) {
      d[0] = a;
      d[1] = b;
      d += 2;
    }
    // A string token [p, q) in the encoder's form. Its bytes are copied as they are looked at,
    // up to the first one that the encoder does not write as it stands: most strings end there,
    // at their closing quote, and the rest is rewritten.
    [[gnu::always_inline]] void String(const char* p, const char* q) {
      Room(static_cast<size_t>(q - p));
#if defined(__SSE2__)
      // Keys and most values are short: one block holds the token, quotes included.
      if (const auto size = static_cast<size_t>(q - p); size <= 16 && readable - p >= 16) {
        const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        const unsigned between = ((1u << (size - 1)) - 1) & ~1u;  // the bytes between the quotes
        if ((strings::EncodedStopMask(x) & between) == 0) [[likely]] {
          _mm_storeu_si128(reinterpret_cast<__m128i*>(d), x);
          d += size;
          return;
        }
      }
#endif
      const char* s = p + 1;
      char* o = d + 1;
      *d = '"';
#if defined(__x86_64__)
      if (kWideCopy && q - 1 - s >= 64 && CopyWide(s, o, q - 1)) goto stop;
#endif
#if defined(__SSE2__)
      // Long text two blocks at a time, both within the string.
      while (q - 1 - s >= 32) {
        const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s));
        const __m128i y = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 16));
        const unsigned mask = strings::EncodedStopMask(x) | strings::EncodedStopMask(y) << 16;
        _mm_storeu_si128(reinterpret_cast<__m128i*>(o), x);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(o + 16), y);
        if (mask != 0) {
          const int at = __builtin_ctz(mask);
          s += at;
          o += at;
          goto stop;
        }
        s += 32;
        o += 32;
      }
      // The room made holds the string and sixteen bytes: a block stored past the stop byte
      // stays within it.
      while (readable - s >= 16) {
        const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s));
        const unsigned mask = strings::EncodedStopMask(x);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(o), x);
        if (mask != 0) {
          const int at = __builtin_ctz(mask);
          s += at;
          o += at;
          goto stop;
        }
        s += 16;
        o += 16;
      }
#endif
      while (!strings::kEncodedStop[static_cast<unsigned char>(*s)]) *o++ = *s++;
#if defined(__SSE2__)
    stop:
#endif
      if (s == q - 1) [[likely]] {  // the closing quote
        *o++ = '"';
        d = o;
        return;
      }
      d = o;
      // The rewritten string may be longer than its token: room for the most it can give and,
      // where room was made for the value, for as much again as that.
      MakeRoom(6 * static_cast<size_t>(q - 1 - s) + 1 + most);
      d = WriteReencoded(d, s, q - 1, readable);
      *d++ = '"';
    }
    // Writes the value at tokens[v], t, unless it is a container with children: false then.
    [[gnu::always_inline]] bool Leaf(const char* text, const Listing::Token& t, uint32_t v) {
      if (t.kind == '"') {
        String(text + t.p, text + t.q);
      } else if ((t.kind | 0x20) != '{') {
        Bytes(text + t.p, t.q - t.p);
      } else if (t.end == v + 1) {
        Follow(static_cast<char>(t.kind), static_cast<char>(t.kind + 2));  // {} or []
      } else {
        return false;
      }
      return true;
    }
  } w{*this, text + value.size(), newline_.data(), base_, indent_.size(), most, out_.data() + out_.size(),
      out_.limit()};
  size_t line = base_ + depth * indent_.size();  // a line break and the indents at this depth
  const size_t step = indent_.size();
  // Where the outermost value is no container with members, it is all there is; otherwise
  // the loop below ends where that container closes.
  if (const Listing::Token& t = tokens[0]; (t.kind | 0x20) != '{' || t.end == 1) {
    if (t.kind == '"') {
      w.String(text + t.p, text + t.q);
    } else if ((t.kind | 0x20) != '{') {
      w.Bytes(text + t.p, t.q - t.p);
    } else {
      w.Follow(static_cast<char>(t.kind), static_cast<char>(t.kind + 2));  // {} or []
    }
    out_.SetEnd(w.d);
    unordered_ = false;
    return;
  }
  // The name of the member that may be left out, in locals: what is stored through the output
  // pointer may alias the drop rule.
  const std::string_view drop_key = drop != nullptr ? drop->key : std::string_view();
  const size_t drop_level = drop != nullptr ? 1 : 0;  // the containers open where a member may be left out
  uint32_t dropped = UINT32_MAX;  // the place on members_ of the member left out
  // The member order SortMembers writes stays where it is while the value is written.
  const uint32_t* const members = members_.data();
  // The innermost open container is kept in locals, which no byte stored through the output
  // pointer can alias; those around it wait in open_, `levels` of them in all.
  uint32_t next = 0;  // the next child, or the next member on members_
  uint32_t end = 0;   // where its children or its members on members_ end
  bool object = false, any = false;
  size_t levels = 0;
  uint32_t v = 0;  // the container to open next
  for (;;) {
    {
      const Listing::Token& t = tokens[v];
      w.Follow(static_cast<char>(t.kind));
      if (levels > 0) {
        if (levels > open_.size()) open_.resize(std::max<size_t>(2 * levels, 16));
        open_[levels - 1] = {next, end, object, any};
      }
      ++levels;
      if (t.kind == '{') {
        next = static_cast<uint32_t>(members_end_);
        unordered |= SortMembers(text, w.readable, tokens, v);
        end = static_cast<uint32_t>(members_end_);
        object = true;
        // The member that may be left out is looked for once, among the object's members in
        // key order, where only the last of a name is left.
        if (levels == drop_level) [[unlikely]] {
          for (uint32_t at = next; at != end; ++at) {
            const uint32_t k = members[at] & ~kWrittenAsItStands;
            if (!Named(text, tokens[k], drop_key)) continue;
            const Listing::Token& e = tokens[k + 1];
            if (drop->when_listed != nullptr ? drop->when_listed(text, tokens, k + 1)
                                             : drop->when(std::string_view(text + e.p, e.q - e.p))) {
              dropped = at;
            }
            break;
          }
        }
      } else {
        next = v + 1;
        end = t.end;
        object = false;
      }
      any = false;
      line += step;
    }
    // The separator before each value, its key, and the value itself unless it is a container
    // with children, which is opened in its turn; after them the closes of the containers that
    // end before the next.
    for (;;) {
      bool open = false;
      if (!object) {
        while (next != end) {
          v = next;
          const Listing::Token& e = tokens[v];
          next = e.end;
          *w.d = ',';
          w.d += any;
          any = true;
          w.Newline(line);
          if (w.Leaf(text, e, v)) continue;
          open = true;
          break;
        }
      } else {
        while (next != end) {
          if (next == dropped) [[unlikely]] {
            ++next;
            continue;
          }
          const uint32_t m = members[next++];
          const uint32_t k = m & ~kWrittenAsItStands;
          const Listing::Token& key = tokens[k];
          *w.d = ',';
          w.d += any;
          any = true;
          w.Newline(line);
#if defined(__SSE2__)
          if (m & kWrittenAsItStands) {
            w.Room(key.q - key.p);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(w.d), _mm_loadu_si128(reinterpret_cast<const __m128i*>(text + key.p)));
            w.d += key.q - key.p;
          } else {
            w.String(text + key.p, text + key.q);
          }
#else
          w.String(text + key.p, text + key.q);
#endif
          w.Follow(':', ' ');
          v = k + 1;
          if (w.Leaf(text, tokens[v], v)) continue;
          open = true;
          break;
        }
      }
      if (open) break;
      const char close = object ? '}' : ']';
      --levels;
      line -= step;
      if (any) w.Newline(line);
      w.Follow(close);
      if (levels == 0) {
        out_.SetEnd(w.d);
        unordered_ = unordered;
        return;
      }
      const Open& o = open_[levels - 1];
      next = o.next;
      end = o.end;
      object = o.object;
      any = o.any;
    }
  }
}

}  // namespace kivo::json::valid
