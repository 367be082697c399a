// Walking JSON text that has already been checked as valid (the items a PageReader hands
// over): nothing is checked again, so a walk costs one look at each byte and allocates nothing
// unless a string holds escapes or bytes outside ASCII.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <deque>
#include <cstddef>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/json/json.h"
#include "platform/json/out_buffer.h"
#include "platform/json/page.h"
#include "platform/json/scan.h"
#include "platform/json/skip.h"
#include "platform/json/stream_scanner.h"

namespace kivo::json::valid {

// The end of the string token whose opening quote is at `quote` (e at the latest); bytes
// from `readable` on may be read.
inline const char* StringEnd(const char* quote, const char* e, const char* readable) {
  const char* p = quote + 1;
  for (;;) {
    p = detail::SkipPlainStringBytes(p, e, readable);
    if (p >= e) return e;
    if (*p == '"') return p + 1;
    p += 2;  // an escape; \u's four digits are plain bytes
  }
}

namespace strings {
// The bytes that end a run the encoder writes as it stands: a quote, a backslash, a control
// byte, <, >, & or a byte outside ASCII.
inline constexpr std::array<bool, 256> kEncodedStop = [] {
  std::array<bool, 256> t{};
  for (int c = 0; c < 256; ++c) t[c] = c < 0x20 || c >= 0x80 || c == '"' || c == '\\' || c == '<' || c == '>' || c == '&';
  return t;
}();
#if defined(__SSE2__)
//
// Pairs of stops one bit apart are found by one comparison: with bit 2 set, " (0x22) reads as
// & (0x26) and no other byte does; with bit 1 set, < (0x3C) reads as > (0x3E). Compared as
// signed, a byte outside ASCII is below 0x20 as a control byte is.
inline unsigned EncodedStopMask(__m128i x) {
  const __m128i quote_amp = _mm_cmpeq_epi8(_mm_or_si128(x, _mm_set1_epi8(0x04)), _mm_set1_epi8('&'));
  const __m128i angle = _mm_cmpeq_epi8(_mm_or_si128(x, _mm_set1_epi8(0x02)), _mm_set1_epi8('>'));
  const __m128i low_or_high = _mm_cmplt_epi8(x, _mm_set1_epi8(0x20));
  const __m128i stop = _mm_or_si128(_mm_or_si128(quote_amp, angle),
                                    _mm_or_si128(low_or_high, _mm_cmpeq_epi8(x, _mm_set1_epi8('\\'))));
  return static_cast<unsigned>(_mm_movemask_epi8(stop));
}
inline unsigned EncodedStopMask(const char* p) {
  return EncodedStopMask(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
}
#endif
}  // namespace strings

// The end of the string token whose opening quote is at `quote`, when the encoder writes the
// string it stands for as the token itself (no escape, nothing outside ASCII, no <, > or &);
// else null. Bytes from `readable` on may be read, and so may the token's closing quote.
inline const char* EncodedStringEnd(const char* quote, const char* e, const char* readable) {
  const char* p = quote + 1;
#if defined(__SSE2__)
  while (e - p >= 16) {
    if (const unsigned mask = strings::EncodedStopMask(p); mask != 0) {
      p += __builtin_ctz(mask);
      return *p == '"' ? p + 1 : nullptr;
    }
    p += 16;
  }
  if (p < e && e - readable >= 16) {
    // The sixteen bytes that end at e, without those before p.
    const unsigned mask = strings::EncodedStopMask(e - 16) >> (16 - (e - p));
    if (mask == 0) return nullptr;  // the token runs past e: not whole
    p += __builtin_ctz(mask);
    return *p == '"' ? p + 1 : nullptr;
  }
#else
  (void)readable;
#endif
  while (p < e && !strings::kEncodedStop[static_cast<unsigned char>(*p)]) ++p;
  return p < e && *p == '"' ? p + 1 : nullptr;
}

// The end of the string token that begins at t[i] (its quote).
inline size_t SkipString(std::string_view t, size_t i) {
  return static_cast<size_t>(StringEnd(t.data() + i, t.data() + t.size(), t.data()) - t.data());
}

// The end of the number or literal that begins at p: in valid text, the first blank, comma or
// closing bracket, or e.
inline const char* ScalarTokenEnd(const char* p, const char* e) {
#if defined(__SSE2__)
  if (e - p >= 16) {
    // The bytes below the minus sign but the plus sign, and ] and } made one by bit 5.
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const __m128i low = _mm_andnot_si128(_mm_cmpeq_epi8(x, _mm_set1_epi8('+')), _mm_cmplt_epi8(x, _mm_set1_epi8('-')));
    const __m128i close = _mm_cmpeq_epi8(_mm_or_si128(x, _mm_set1_epi8(0x20)), _mm_set1_epi8('}'));
    if (const unsigned ends = static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(low, close))); ends != 0) {
      return p + __builtin_ctz(ends);
    }
    p += 16;
  }
#endif
  while (p < e && *p != ',' && *p != '}' && *p != ']' && !detail::IsSpace(*p)) ++p;
  return p;
}

// The end of the value that begins at p, in valid text that ends at e.
inline const char* ValueEnd(const char* p, const char* e) {
  const char c = *p;
  if (c == '"') return StringEnd(p, e, p);
  if (c == '{' || c == '[') {
    // Empty ones are common and need no block looked at: in valid text, a closing bracket
    // right after an opening one is its own.
    if (e - p >= 2 && (p[1] | 0x20) == '}') return p + 2;
    return ContainerEnd(p, e);
  }
  return ScalarTokenEnd(p, e);
}

// The end of the value that begins at t[i].
inline size_t SkipValue(std::string_view t, size_t i) {
  return static_cast<size_t>(ValueEnd(t.data() + i, t.data() + t.size()) - t.data());
}

inline size_t SkipSpace(std::string_view t, size_t i) {
  while (i < t.size() && detail::IsSpace(t[i])) ++i;
  return i;
}

// p, or the first byte after the blanks there. Most tokens have none before them: the first
// comparison tells.
[[gnu::always_inline]] inline const char* SkipBlanks(const char* p, const char* e) {
  while (p < e && static_cast<unsigned char>(*p) <= ' ' && detail::IsSpace(*p)) ++p;
  return p;
}

// Calls visit(raw_key, value) for each member of the object that t holds, in order, until it
// returns false. raw_key keeps its quotes; value is the member's text. A t that is not an
// object has no members.
template <typename F>
void ForEachMember(std::string_view t, F&& visit) {
  const char* const b = t.data();
  const char* const e = b + t.size();
  const char* p = SkipBlanks(b, e);
  if (p == e || *p != '{') return;
  p = SkipBlanks(p + 1, e);
  if (p == e || *p == '}') return;
  for (;;) {
    const char* const key_end = StringEnd(p, e, b);
    // Past the colon, which most text writes right after the key and right before the value.
    const char* v = (key_end < e && *key_end == ':' ? key_end : SkipBlanks(key_end, e)) + 1;
    if (v >= e) return;
    if (static_cast<unsigned char>(*v) <= ' ' && (v = SkipBlanks(v, e)) == e) return;
    // Most values are strings, whose end one scan finds.
    const char* const v_end = *v == '"' ? StringEnd(v, e, b) : ValueEnd(v, e);
    if (!visit(std::string_view(p, static_cast<size_t>(key_end - p)), std::string_view(v, static_cast<size_t>(v_end - v))))
      return;
    p = v_end < e && *v_end == ',' ? v_end : SkipBlanks(v_end, e);
    if (p == e || *p != ',') return;
    if (++p < e && *p != '"') p = SkipBlanks(p, e);
  }
}

// The same for an item of a page, from the members that the page reader noted as it read the
// item (PageReader::MembersItemFn), or by a walk of the text where none were noted.
template <typename F>
void ForEachMember(std::string_view t, const std::vector<PageReader::Member>* noted, F&& visit) {
  if (noted == nullptr) return ForEachMember(t, std::forward<F>(visit));
  for (const auto& m : *noted) {
    if (!visit(t.substr(m.key, m.key_end - m.key), t.substr(m.value, m.value_end - m.value))) return;
  }
}

// Calls visit(element) for each element of the array that t holds, in order.
template <typename F>
void ForEachElement(std::string_view t, F&& visit) {
  size_t i = SkipSpace(t, 0);
  if (i >= t.size() || t[i] != '[') return;
  i = SkipSpace(t, i + 1);
  if (t[i] == ']') return;
  for (;;) {
    const size_t end = SkipValue(t, i);
    if (!visit(t.substr(i, end - i))) return;
    i = SkipSpace(t, end);
    if (t[i] == ']') return;
    i = SkipSpace(t, i + 1);
  }
}

namespace strings {
// Bit 1: a byte that keeps a string token from being its plain text (a backslash, or a byte
// outside ASCII); bit 2: one the encoder escapes besides (<, > and &).
inline constexpr std::array<unsigned char, 256> kStringByte = [] {
  std::array<unsigned char, 256> t{};
  t['\\'] = 1;
  for (int c = 0x80; c < 256; ++c) t[c] = 1;
  t['<'] = t['>'] = t['&'] = 2;
  return t;
}();
inline unsigned char StringBytes(std::string_view token) {
  unsigned char any = 0;
  for (size_t k = 1; k + 1 < token.size(); ++k) any |= kStringByte[static_cast<unsigned char>(token[k])];
  return any;
}
}  // namespace strings

// Whether a string token is written as its plain text: no escapes and nothing outside ASCII,
// so that what it decodes to is the text between its quotes.
//
// Most tokens are short: a loop that stops at the first such byte costs less than one that
// looks at every byte in vectors, whose set-up is longer than the token.
inline bool IsPlain(std::string_view token) {
  if (token.size() < 2) return true;
  const char* p = token.data() + 1;
  const char* const e = token.data() + token.size() - 1;
#if defined(__SSE2__)
  while (e - p >= 16) {
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    if ((_mm_movemask_epi8(x) | _mm_movemask_epi8(_mm_cmpeq_epi8(x, _mm_set1_epi8('\\')))) != 0) return false;
    p += 16;
  }
#endif
  for (; p < e; ++p) {
    if (strings::kStringByte[static_cast<unsigned char>(*p)] & 1) return false;
  }
  return true;
}
// IsPlain for a token of text that may be read up to `readable`: one of up to sixteen bytes
// between its quotes is looked at in one block.
inline bool IsPlain(std::string_view token, const char* readable) {
#if defined(__SSE2__)
  const char* const p = token.data() + 1;
  const ptrdiff_t n = static_cast<ptrdiff_t>(token.size()) - 2;
  if (n >= 0 && n <= 16 && readable - p >= 16) {
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const unsigned stop =
        static_cast<unsigned>(_mm_movemask_epi8(x) | _mm_movemask_epi8(_mm_cmpeq_epi8(x, _mm_set1_epi8('\\'))));
    return (stop & ((1u << n) - 1)) == 0;
  }
#else
  (void)readable;
#endif
  return IsPlain(token);
}

// The text a valid string token stands for, as Unquote decodes it.
inline std::string Decode(std::string_view token) {
  if (IsPlain(token)) return std::string(token.substr(1, token.size() - 2));
  // Valid already: decoded without a second check.
  std::string out;
  out.reserve(token.size());
  detail::AppendUnquoted(token.substr(1, token.size() - 2), out);
  return out;
}

// A string token (an object key, say) as decoded, without a copy when it is written plainly.
class Text {
 public:
  explicit Text(std::string_view token) {
    if (IsPlain(token)) {
      view_ = token.substr(1, token.size() - 2);
    } else {
      decoded_ = Decode(token);
      view_ = decoded_;
    }
  }
  std::string_view view() const { return view_; }

 private:
  std::string decoded_;
  std::string_view view_;
};

// The tokens of one valid value, in text order, with where each lies in the value's text: a
// string or object key, a number or literal, or an object or array with its whole text, whose
// children follow it up to `end`. A scanner that reads the value lists them as it goes (the
// page reader does, for each item), so that a writer finds them without reading the text
// again.
class Listing {
 public:
  struct Token {
    size_t p, q;    // its text, counted from the value's first byte
    uint32_t end;   // a value's: the index after its last child (after itself, where it has none)
    uint32_t kind;  // its first byte: '"', '{', '[', or that of a number or literal
  };

  void Clear() {
    end_ = tokens_.get();
    open_end_ = open_.data();
    deepest_end_ = open_end_;
  }
  // A value or key begins at `at` with the byte c. Its end is set when it ends.
  [[gnu::always_inline]] void Begin(size_t at, char c) {
    if (end_ == room_end_) [[unlikely]] Grow();
    BeginInRoom(at, c);
  }
  // Room for n more tokens, for a lister that begins no more than n before it asks again and
  // then need not look for room at each (a piece of text begins no more tokens than its bytes).
  void MakeRoom(size_t n) {
    if (static_cast<size_t>(room_end_ - end_) < n) [[unlikely]] Grow(n);
  }
  // Begin where MakeRoom made the room.
  [[gnu::always_inline]] void BeginInRoom(size_t at, char c) {
    const auto index = static_cast<uint32_t>(end_ - tokens_.get());
    end_->p = at;
    end_->kind = static_cast<unsigned char>(c);
    // A container's end is set again where it closes: the token after a value is then
    // tokens[value].end, found without a look at what the value is.
    end_->end = index + 1;
    if ((c | 0x20) == '{') [[unlikely]] {  // { or [
      if (open_end_ == open_.data() + open_.size()) [[unlikely]] GrowOpen();
      *open_end_++ = index;
      if (open_end_ > deepest_end_) deepest_end_ = open_end_;
    }
    ++end_;
  }
  // BeginInRoom for an object key, which is never looked past as a value is.
  [[gnu::always_inline]] void BeginKeyInRoom(size_t at) {
    end_->p = at;
    end_->kind = '"';
    ++end_;
  }
  // The string, key, number or literal begun last ends before `after`.
  [[gnu::always_inline]] void End(size_t after) { end_[-1].q = after; }
  // The innermost open container ends before `after`.
  [[gnu::always_inline]] void Close(size_t after) {
    Token& t = tokens_[*--open_end_];
    t.q = after;
    t.end = static_cast<uint32_t>(end_ - tokens_.get());
  }

  const Token* tokens() const { return tokens_.get(); }
  size_t size() const { return static_cast<size_t>(end_ - tokens_.get()); }
  // The most containers open at once.
  size_t deepest() const { return static_cast<size_t>(deepest_end_ - open_.data()); }

 private:
  void Grow(size_t more = 1) {
    const size_t n = size();
    // Not cleared: only tokens listed are read, and room a long piece asked for but did not
    // use is never touched.
    const size_t room = std::max<size_t>({2 * room_, 256, n + more});
    auto tokens = std::make_unique_for_overwrite<Token[]>(room);
    if (n != 0) std::memcpy(tokens.get(), tokens_.get(), n * sizeof(Token));
    tokens_ = std::move(tokens);
    room_ = room;
    end_ = tokens_.get() + n;
    room_end_ = tokens_.get() + room;
  }
  void GrowOpen() {
    const size_t n = static_cast<size_t>(open_end_ - open_.data());
    const size_t deepest = this->deepest();
    open_.resize(std::max<size_t>(2 * n, 64));
    open_end_ = open_.data() + n;
    deepest_end_ = open_.data() + deepest;
  }
  // Room for tokens: those listed lie before end_; the containers open, before open_end_.
  std::unique_ptr<Token[]> tokens_;
  size_t room_ = 0;
  Token* end_ = nullptr;
  Token* room_end_ = nullptr;
  std::vector<uint32_t> open_;
  uint32_t* open_end_ = nullptr;
  uint32_t* deepest_end_ = nullptr;  // the furthest open_end_ has been since the last Clear
};

// Writes valid values as Indent writes them, into a buffer that its owner empties.
class Indenter {
 public:
  Indenter(std::string_view prefix, std::string_view indent);

  // Appends `value` as it stands at `depth` indents: its first line gets no line break or
  // indent of its own, the lines after it the prefix and depth + 1 indents and more.
  void Append(std::string_view value, size_t depth);
  // Appends `value` as the encoder writes it once parsed, except that numbers keep their text
  // (a large integer id stays that id): object keys in byte order, the last of equal keys
  // counting, strings in the encoder's forms (<, > and & escaped), indented as Append indents.
  //
  // With `drop`, a member of the outermost object named drop->key is left out when drop->when
  // gives true for its value's text (the last member of that name, as in a parsed tree).
  struct Drop {
    std::string_view key;
    bool (*when)(std::string_view value);
    // The same for a value whose tokens were listed, if given: the value is tokens[node] of a
    // listing of `text`.
    bool (*when_listed)(const char* text, const Listing::Token* tokens, uint32_t node) = nullptr;
  };
  void AppendSorted(std::string_view value, size_t depth, const Drop* drop = nullptr);
  // AppendSorted for a value whose tokens a scanner listed as it read it.
  void AppendListed(std::string_view value, const Listing& listing, size_t depth, const Drop* drop = nullptr);
  // Appends text as it stands.
  void Raw(std::string_view text) {
    out_.Reserve(text.size());
    // Separators are a byte or two: copied in place, not through a library call.
    out_.Append(text.data(), text.size(), text.data() + text.size());
  }
  // Appends a line break, the prefix and `depth` indents.
  [[gnu::always_inline]] void Newline(size_t depth) {
    const size_t n = base_ + depth * indent_.size();
    if (newline_.size() < n + 16) [[unlikely]] Deepen(n + 16);
    out_.Reserve(n + reserve_);
    out_.Append(newline_.data(), n, newline_.data() + newline_.size());
  }

  detail::OutBuffer& out() { return out_; }

 private:
  void Deepen(size_t size);
  template <bool kSorted>
  bool Write(std::string_view value, size_t depth, const Drop* drop);
  template <bool kSorted>
  class Pass;
  // AppendSorted for a value with an object whose keys are out of order, repeated or not
  // written plainly: the value's tokens are listed once, and each object's members are then
  // written in key order from the list, without a parsed tree and without recursion.
  void ListTokens(std::string_view value);
  void WriteListed(std::string_view value, const Listing& listing, size_t depth, const Drop* drop);
  template <bool kRoomMade>
  void WriteListedIn(std::string_view value, const Listing& listing, size_t depth, const Drop* drop, size_t most);
  // Puts the members of the listed object at `node` on members_, in key order, the last of
  // equal keys kept; true when they were not in that order already. Bytes of the value's text
  // up to `readable` may be read.
  bool SortMembers(const char* text, const char* readable, const Listing::Token* tokens, uint32_t node);
  bool SortByPrefix(const char* text, const char* readable, const Listing::Token* tokens, uint32_t node);
  bool SortKeys(const char* text, const char* readable, const Listing::Token* tokens, uint32_t node);
  std::string prefix_, indent_;
  size_t base_;  // a line break and the prefix
  std::string newline_;  // a line break, the prefix and as many indents as the deepest line had
  size_t reserve_ = 0;
  // The last value AppendSorted wrote had an object whose keys were out of order: a server
  // that does not sort writes the next one so too, and the one pass is not tried for it.
  bool unordered_ = false;
  detail::OutBuffer out_;
  // Write's containers when sorted: whether each is an object, and the last key met in it.
  struct Frame {
    bool object;
    bool keyed;  // a key was met
    bool any;    // a member was written
    std::string_view last_key;
  };
  std::vector<Frame> frames_;
  Listing listed_;  // the tokens of a value that ListTokens listed
  // The containers WriteListed has open.
  struct Open {
    uint32_t next;  // the next child, or the next member on members_
    uint32_t end;   // where its children or its members on members_ end
    bool object;
    bool any;
  };
  std::vector<Open> open_;
  // The keys of the objects WriteListed has met, in key order: those before members_end_.
  // A key token that the encoder writes as it stands, in one block of sixteen bytes that may be
  // read, has kWrittenAsItStands set besides.
  std::vector<uint32_t> members_;
  static constexpr uint32_t kWrittenAsItStands = uint32_t{1} << 31;
  size_t members_end_ = 0;
  // The members of the object SortMembers sorts.
  struct Key {
    uint64_t prefix;        // the key's first eight bytes, as a number that sorts as they do
    std::string_view name;  // decoded
    uint32_t node;          // of the key
  };
  std::vector<Key> keys_;
  // The first seven bytes of the keys SortMembers has met, as numbers that sort as the bytes
  // do, each with its rank in that order; the members of the object sorted by rank.
  struct KeyRanks {
    static constexpr size_t kMost = 64, kSlots = 128;
    std::array<uint64_t, kMost> known;  // in order, count of them
    size_t count = 0;
    std::array<uint64_t, kSlots> tags{};  // the bytes with bit 0 set, or 0 for an empty slot
    std::array<uint8_t, kSlots> rank{};
    // Of a key of no more than seven bytes: its bytes are what it decodes to (kPlain), and
    // the encoder writes them as they stand (kStands).
    static constexpr uint8_t kPlain = 1, kStands = 2;
    std::array<uint8_t, kSlots> flags{};
    int Find(uint64_t prefix) const;
    bool Learn(uint64_t prefix);
  };
  KeyRanks ranks_;
  std::array<uint32_t, KeyRanks::kMost> ranked_;
  std::vector<uint64_t> sorted_;
  std::vector<uint32_t> nodes_;
  std::deque<std::string> decoded_keys_;
  std::string scratch_;
};

}  // namespace kivo::json::valid
