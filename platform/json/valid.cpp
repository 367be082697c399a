#include "platform/json/valid.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "platform/json/encode.h"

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

// The encoder's form of the string that a valid string token stands for, quotes included, at
// the end of out. A byte that the encoder writes as it stands stands for itself in the token
// too, and each such byte is where a character begins and ends: the runs of them are copied
// whole, and only the bytes between runs (escapes, bytes outside ASCII, <, > and &) are decoded
// and encoded again.
void AppendReencoded(std::string& out, std::string_view token) {
  const char* p = token.data() + 1;
  const char* const e = token.data() + token.size() - 1;
  std::string decoded;
  out.push_back('"');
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
    out.append(p, static_cast<size_t>(run - p));
    if (run == e) break;
    // One character at a time up to the next run. The encoder writes the characters of the
    // two-byte escapes but \/ and \u with those same escapes, and those outside ASCII as they
    // stand but U+2028 and U+2029; a byte that is not UTF-8 decodes as U+FFFD, which it writes
    // as it stands. A \u escape (with the low half of a pair after it) is decoded and encoded.
    p = run;
    while (p < e && strings::kEncodedStop[static_cast<unsigned char>(*p)]) {
      const unsigned char c = static_cast<unsigned char>(*p);
      if (c == '\\') {
        if (p[1] == '/') {
          out.push_back('/');
          p += 2;
        } else if (p[1] != 'u') {
          out.append(p, 2);
          p += 2;
        } else {
          decoded.clear();
          detail::AppendEscape(p, e, decoded, true);
          const size_t at = out.size();
          AppendQuotedString(out, decoded);
          // Without the quotes that the encoder put around it.
          out.erase(at, 1);
          out.pop_back();
        }
        continue;
      }
      if (c < 0x80) {  // <, > or &: a valid token holds no control byte
        out.append(c == '<' ? "\\u003c" : c == '>' ? "\\u003e" : "\\u0026");
        ++p;
        continue;
      }
      const size_t n = detail::ValidRuneLength(std::string_view(p, static_cast<size_t>(e - p)));
      if (n == 0) {
        out.append("\xef\xbf\xbd");
        ++p;
      } else if (n == 3 && c == 0xE2 && static_cast<unsigned char>(p[1]) == 0x80 &&
                 (static_cast<unsigned char>(p[2]) & 0xFE) == 0xA8) {
        out.append(static_cast<unsigned char>(p[2]) == 0xA8 ? "\\u2028" : "\\u2029");
        p += 3;
      } else {
        out.append(p, n);
        p += n;
      }
    }
  }
  out.push_back('"');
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

void Indenter::Deepen(size_t size) {
  while (newline_.size() < size) newline_ += indent_.empty() ? std::string_view(" ") : std::string_view(indent_);
}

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
  readable_ = value.data() + value.size();
  WriteListed(depth, drop);
}

// One look at each byte, as Write's: the tokens are listed with where their text lies, and
// each object is marked as ordered when its keys may be written as they come.
void Indenter::ListTokens(std::string_view value) {
  tokens_.clear();
  listing_.clear();
  const char* p = value.data();
  const char* const e = p + value.size();
  bool key_next = false;
  bool unordered = false;
  while (p < e) {
    const char c = *p;
    switch (kClass[static_cast<unsigned char>(c)]) {
      case kSpace:
      case kColon:
        ++p;
        break;
      case kComma:
        key_next = listing_.back().object;
        ++p;
        break;
      case kQuote: {
        const char* q = EncodedStringEnd(p, e, value.data());
        const bool plain = q != nullptr;
        if (q == nullptr) q = StringEnd(p, e, value.data());
        if (key_next) {
          key_next = false;
          Listing& l = listing_.back();
          const std::string_view key(p + 1, static_cast<size_t>(q - p) - 2);
          if (!plain || (l.keyed && !Before(l.last_key, key))) {
            tokens_[l.node].ordered = false;
            unordered = true;
          }
          l.keyed = true;
          l.last_key = key;
        }
        tokens_.push_back({p, q, 0, '"', plain, false});
        p = q;
        break;
      }
      case kOpen:
        listing_.push_back({static_cast<uint32_t>(tokens_.size()), c == '{', false, {}});
        tokens_.push_back({p, nullptr, 0, c, false, true});
        key_next = c == '{';
        ++p;
        break;
      case kClose: {
        Token& t = tokens_[listing_.back().node];
        t.q = p + 1;
        t.end = static_cast<uint32_t>(tokens_.size());
        listing_.pop_back();
        ++p;
        break;
      }
      case kScalar: {
        const char* q = ScalarEnd(p + 1, e);
        tokens_.push_back({p, q, 0, 's', false, false});
        p = q;
        break;
      }
    }
  }
  unordered_ = unordered;
}

void Indenter::SortMembers(uint32_t node) {
  const Token& object = tokens_[node];
  const auto begin = static_cast<std::ptrdiff_t>(members_.size());
  for (uint32_t k = node + 1; k < object.end;) {
    const Token& key = tokens_[k];
    const std::string_view token(key.p, static_cast<size_t>(key.q - key.p));
    std::string_view text = token.substr(1, token.size() - 2);
    if (!key.plain && !IsPlain(token)) text = decoded_keys_.emplace_back(Decode(token));
    members_.push_back({text, k});
    const Token& value = tokens_[k + 1];
    k = value.kind == '{' || value.kind == '[' ? value.end : k + 2;
  }
  const auto first = members_.begin() + begin;
  const auto by_key = [](const Member& a, const Member& b) { return Before(a.key, b.key); };
  if (members_.end() - first <= 24) {
    // Objects have few members: sorted in place, which keeps equal keys in their order and
    // needs no buffer, as a stable sort of the library does.
    for (auto it = first + 1; it < members_.end(); ++it) {
      const Member m = *it;
      auto at = it;
      for (; at > first && by_key(m, *(at - 1)); --at) *at = *(at - 1);
      *at = m;
    }
  } else {
    std::stable_sort(first, members_.end(), by_key);
  }
  // Of equal keys the last one met counts, as in a parsed tree; the stable sort put it last.
  auto kept = first;
  for (auto it = first; it != members_.end(); ++it) {
    if (it + 1 != members_.end() && (it + 1)->key == it->key) continue;
    *kept++ = *it;
  }
  members_.erase(kept, members_.end());
}

// Writes the listed value as Write<true> writes one in order. Each open container is a frame
// of its own: an array or an ordered object walks its children in place, any other object the
// sorted members that SortMembers put on members_.
//
// As in Pass, the end of the output is kept in a local and handed back to the buffer only where
// the buffer must grow and at the end: a byte stored through a char pointer may alias any member
// of the indenter, and the writer below is a local whose address is never taken.
void Indenter::WriteListed(size_t depth, const Drop* drop) {
  open_.clear();
  members_.clear();
  decoded_keys_.clear();
  struct Writer {
    Indenter& ind;
    const char* const readable;
    const size_t base, step;  // a line break and the prefix; one indent
    char* d;
    char* limit;
    // Room for k more bytes and sixteen for CopyToken's blocks.
    [[gnu::always_inline]] void Room(size_t k) {
      if (static_cast<size_t>(limit - d) >= k + 16) [[likely]] return;
      ind.out_.SetEnd(d);
      ind.out_.Reserve(k);
      d = ind.out_.data() + ind.out_.size();
      limit = ind.out_.limit();
    }
    [[gnu::always_inline]] void Push(char c) {
      Room(1);
      *d++ = c;
    }
    [[gnu::always_inline]] void Bytes(const char* p, size_t k, const char* end) {
      Room(k);
      detail::CopyToken(d, p, k, end);
      d += k;
    }
    [[gnu::always_inline]] void Newline(size_t depth) {
      const size_t n = base + depth * step;
      if (ind.newline_.size() < n + 16) [[unlikely]] ind.Deepen(n + 16);
      Bytes(ind.newline_.data(), n, ind.newline_.data() + ind.newline_.size());
    }
    // Where a member begins: the comma after the one before it, if any, and its line break,
    // with room made once for both.
    [[gnu::always_inline]] void Separator(bool comma, size_t depth) {
      const size_t n = base + depth * step;
      if (ind.newline_.size() < n + 16) [[unlikely]] ind.Deepen(n + 16);
      Room(n + 1);
      *d = ',';
      d += comma;
      detail::CopyToken(d, ind.newline_.data(), n, ind.newline_.data() + ind.newline_.size());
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
    [[gnu::always_inline]] void String(const Token& t) {
      const size_t size = static_cast<size_t>(t.q - t.p);
      if (t.plain) return Bytes(t.p, size, readable);
      ind.scratch_.clear();
      AppendReencoded(ind.scratch_, std::string_view(t.p, size));
      Room(ind.scratch_.size());
      std::memcpy(d, ind.scratch_.data(), ind.scratch_.size());
      d += ind.scratch_.size();
    }
  } w{*this, readable_, base_, indent_.size(), out_.data() + out_.size(), out_.limit()};
  const auto after = [&](uint32_t v) {
    const Token& t = tokens_[v];
    return t.kind == '{' || t.kind == '[' ? t.end : v + 1;
  };
  // Writes a value: a scalar whole, a container's opening, or the whole of an empty one. An
  // object whose keys are not in order gets its sorted members on members_.
  const auto open_value = [&](uint32_t v) {
    const Token& t = tokens_[v];
    if (t.kind == '"') return w.String(t);
    if (t.kind == 's') return w.Bytes(t.p, static_cast<size_t>(t.q - t.p), readable_);
    w.Push(t.kind);
    if (t.end == v + 1) return w.Push(t.kind == '{' ? '}' : ']');
    Open o{v, v + 1, static_cast<uint32_t>(members_.size()), false, false};
    if (t.kind == '{' && !t.ordered) {
      SortMembers(v);
      o.sorted = true;
      o.next = o.members_begin;
    }
    open_.push_back(o);
    ++depth;
  };
  open_value(0);
  while (!open_.empty()) {
    Open& o = open_.back();
    const Token& t = tokens_[o.node];
    if (o.sorted ? o.next == members_.size() : o.next == t.end) {
      const bool any = o.any;
      if (o.sorted) members_.resize(o.members_begin);
      open_.pop_back();
      --depth;
      if (any) {
        w.Newline(depth);
        w.Follow(t.kind == '{' ? '}' : ']');
      } else {
        w.Push(t.kind == '{' ? '}' : ']');
      }
      continue;
    }
    if (t.kind == '[') {
      const uint32_t v = o.next;
      o.next = after(v);
      w.Separator(o.any, depth);
      o.any = true;
      open_value(v);
      continue;
    }
    const uint32_t k = o.sorted ? members_[o.next].node : o.next;
    const Token& key = tokens_[k];
    const Token& value = tokens_[k + 1];
    if (drop != nullptr && open_.size() == 1) {
      const std::string_view name =
          o.sorted ? members_[o.next].key : std::string_view(key.p + 1, static_cast<size_t>(key.q - key.p) - 2);
      if (name == drop->key && drop->when(std::string_view(value.p, static_cast<size_t>(value.q - value.p)))) {
        o.next = o.sorted ? o.next + 1 : after(k + 1);
        continue;
      }
    }
    o.next = o.sorted ? o.next + 1 : after(k + 1);
    w.Separator(o.any, depth);
    o.any = true;
    w.String(key);
    w.Follow(':', ' ');
    open_value(k + 1);
  }
  out_.SetEnd(w.d);
}

}  // namespace kivo::json::valid
