#include "platform/json/valid.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <cstring>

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

// One look at each byte: tokens are copied as they stand (or, sorted, strings in the
// encoder's forms and the keys checked for order: false when they are out of order), white
// space between them is dropped, and each bracket, comma and colon gets the line break or blank
// that Indent writes. The separators are written where each member begins, so that a member
// left out takes its own with it.
//
// The end of the output is kept in a local, d, and handed back to the buffer only where the
// buffer must grow and at the end: a byte stored through a char pointer may alias any member,
// so an end kept in the buffer is read again from memory after every byte.
template <bool kSorted>
bool Indenter::Write(std::string_view value, size_t depth, const Drop* drop) {
  const size_t start = out_.size();
  const char* p = value.data();
  const char* const e = p + value.size();
  reserve_ = 2 * value.size();
  out_.Reserve(reserve_);
  char* d = out_.data() + start;
  char* limit = out_.limit();
  // Makes room for k more bytes and what the rest of the value can give besides line breaks.
  auto room = [&](size_t k) __attribute__((always_inline)) {
    if (static_cast<size_t>(limit - d) >= k + reserve_ + 16) [[likely]] return;
    out_.SetEnd(d);
    out_.Reserve(k + reserve_);
    d = out_.data() + out_.size();
    limit = out_.limit();
  };
  auto newline = [&](size_t depth) __attribute__((always_inline)) {
    const size_t n = base_ + depth * indent_.size();
    if (newline_.size() < n + 16) [[unlikely]] Deepen(n + 16);
    room(n);
    detail::CopyToken(d, newline_.data(), n, newline_.data() + newline_.size());
    d += n;
  };
  auto at = [&] { return static_cast<size_t>(d - out_.data()); };
  frames_.clear();
  bool key_next = false;  // the next string is an object key
  // The member of the outermost object that may be left out, while it is read.
  bool dropping = false;
  size_t drop_out = 0;  // where its output begins
  bool drop_any = false;
  const char* drop_value = nullptr;  // where its value's text begins
  auto fail = [&] {
    out_.Truncate(start);
    return false;
  };
  // Called where a member of the innermost container begins (its key, or an element).
  auto begin_member = [&](Frame& f) __attribute__((always_inline)) {
    if (f.any) *d++ = ',';
    f.any = true;
    newline(depth);
  };
  // Called where a value begins and where it ends (p is then just after it), for the member
  // that may be left out.
  auto value_begins = [&](const char* at) __attribute__((always_inline)) {
    if (dropping && drop_value == nullptr && frames_.size() == 1) drop_value = at;
  };
  auto value_ends = [&](const char* after) __attribute__((always_inline)) {
    if (dropping && frames_.size() == 1) [[unlikely]] {
      dropping = false;
      if (drop->when(std::string_view(drop_value, static_cast<size_t>(after - drop_value)))) {
        d = out_.data() + drop_out;
        frames_[0].any = drop_any;
      }
    }
    // Text without blanks has the comma next, if any: read here, without a turn of the loop
    // (each turn is a jump that is hard to foresee).
    if (p < e && *p == ',' && !frames_.empty()) {
      key_next = frames_.back().object;
      ++p;
    }
  };
  // A string or number in the encoder's form, which may be longer than its token.
  auto rewritten = [&](const std::string& text) {
    room(text.size());
    std::memcpy(d, text.data(), text.size());
    d += text.size();
  };
  while (p < e) {
    const char c = *p;
    switch (kClass[static_cast<unsigned char>(c)]) {
      case kSpace:
        ++p;
        break;
      case kQuote: {
        // Sorted, one scan finds the end of a string that the encoder writes as it stands;
        // only one that it rewrites is read again.
        const char* q = kSorted ? EncodedStringEnd(p, e, value.data()) : nullptr;
        const bool encoded = !kSorted || q != nullptr;
        if (q == nullptr) q = StringEnd(p, e, value.data());
        const size_t size = static_cast<size_t>(q - p);
        if (key_next) {
          key_next = false;
          Frame& f = frames_.back();
          const std::string_view key(p + 1, size - 2);
          if constexpr (kSorted) {
            if (!encoded || (f.keyed && !Before(f.last_key, key))) return fail();
            f.keyed = true;
            f.last_key = key;
          }
          if (drop != nullptr && frames_.size() == 1 && key == drop->key) {
            dropping = true;
            drop_out = at();
            drop_any = f.any;
            drop_value = nullptr;
          }
          begin_member(f);
          detail::CopyToken(d, p, size, e);
          d += size;
          p = q;
          // Text without blanks has the colon next: written here, without a turn of the loop.
          if (*p == ':') {
            d[0] = ':';
            d[1] = ' ';
            d += 2;
            ++p;
          }
          break;
        }
        if (!frames_.empty() && !frames_.back().object) begin_member(frames_.back());
        value_begins(p);
        if (encoded) {
          detail::CopyToken(d, p, size, e);
          d += size;
        } else {
          scratch_.clear();
          AppendQuotedString(scratch_, Decode(std::string_view(p, size)));
          // An escape can take six bytes for one.
          rewritten(scratch_);
        }
        p = q;
        value_ends(p);
        break;
      }
      case kOpen: {
        if (!frames_.empty() && !frames_.back().object) begin_member(frames_.back());
        value_begins(p);
        const char close = c == '{' ? '}' : ']';
        const char* q = p + 1;
        while (q < e && detail::IsSpace(static_cast<unsigned char>(*q))) ++q;
        *d++ = c;
        if (q < e && *q == close) {
          *d++ = close;
          p = q + 1;
          value_ends(p);
          break;
        }
        frames_.push_back({c == '{', false, false, {}});
        key_next = c == '{';
        ++depth;
        p = q;
        break;
      }
      case kClose: {
        const bool any = frames_.back().any;
        frames_.pop_back();
        --depth;
        if (any) newline(depth);
        *d++ = c;
        ++p;
        value_ends(p);
        break;
      }
      case kComma:
        key_next = frames_.back().object;
        ++p;
        break;
      case kColon:
        d[0] = ':';
        d[1] = ' ';
        d += 2;
        ++p;
        break;
      case kScalar: {
        if (!frames_.empty() && !frames_.back().object) begin_member(frames_.back());
        value_begins(p);
        const char* q = p + 1;
        while (q < e && kClass[static_cast<unsigned char>(*q)] == kScalar) ++q;
        // Numbers and literals keep their text.
        const size_t size = static_cast<size_t>(q - p);
        detail::CopyToken(d, p, size, e);
        d += size;
        p = q;
        value_ends(p);
        break;
      }
    }
  }
  out_.SetEnd(d);
  return true;
}

void Indenter::Append(std::string_view value, size_t depth) { (void)Write<false>(value, depth, nullptr); }

void Indenter::AppendSorted(std::string_view value, size_t depth, const Drop* drop) {
  // Most answers have their keys in order: one pass. The pass stops at the first key out of
  // order, which in an item written by a server that does not sort is one of its first.
  if (Write<true>(value, depth, drop)) return;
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
          if (!plain || (l.keyed && !Before(l.last_key, key))) tokens_[l.node].ordered = false;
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
        const char* q = p + 1;
        while (q < e && kClass[static_cast<unsigned char>(*q)] == kScalar) ++q;
        tokens_.push_back({p, q, 0, 's', false, false});
        p = q;
        break;
      }
    }
  }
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

void Indenter::WriteString(const Token& t) {
  const size_t size = static_cast<size_t>(t.q - t.p);
  if (t.plain) {
    out_.Reserve(size);
    out_.Append(t.p, size, readable_);
    return;
  }
  scratch_.clear();
  AppendQuotedString(scratch_, Decode(std::string_view(t.p, size)));
  out_.Reserve(scratch_.size());
  out_.Append(scratch_.data(), scratch_.size());
}

// Writes a value: a scalar whole, a container's opening, or the whole of an empty one. An
// object whose keys are not in order gets its sorted members on members_.
void Indenter::OpenValue(uint32_t v, size_t& depth) {
  const Token& t = tokens_[v];
  if (t.kind == '"') return WriteString(t);
  const size_t size = static_cast<size_t>(t.q - t.p);
  if (t.kind == 's') {
    out_.Reserve(size);
    return out_.Append(t.p, size, readable_);
  }
  out_.Reserve(2);
  out_.Push(t.kind);
  if (t.end == v + 1) return out_.Push(t.kind == '{' ? '}' : ']');
  Open o{v, v + 1, static_cast<uint32_t>(members_.size()), false, false};
  if (t.kind == '{' && !t.ordered) {
    SortMembers(v);
    o.sorted = true;
    o.next = o.members_begin;
  }
  open_.push_back(o);
  ++depth;
}

// Writes the listed value as Write<true> writes one in order. Each open container is a frame
// of its own: an array or an ordered object walks its children in place, any other object the
// sorted members that SortMembers put on members_.
void Indenter::WriteListed(size_t depth, const Drop* drop) {
  open_.clear();
  members_.clear();
  decoded_keys_.clear();
  const auto after = [&](uint32_t v) {
    const Token& t = tokens_[v];
    return t.kind == '{' || t.kind == '[' ? t.end : v + 1;
  };
  OpenValue(0, depth);
  while (!open_.empty()) {
    Open& o = open_.back();
    const Token& t = tokens_[o.node];
    if (o.sorted ? o.next == members_.size() : o.next == t.end) {
      const bool any = o.any;
      if (o.sorted) members_.resize(o.members_begin);
      open_.pop_back();
      --depth;
      if (any) Newline(depth);
      out_.Reserve(1);
      out_.Push(t.kind == '{' ? '}' : ']');
      continue;
    }
    if (t.kind == '[') {
      const uint32_t v = o.next;
      o.next = after(v);
      if (o.any) out_.Push(',');
      o.any = true;
      Newline(depth);
      OpenValue(v, depth);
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
    if (o.any) out_.Push(',');
    o.any = true;
    Newline(depth);
    WriteString(key);
    out_.Reserve(2);
    out_.Push(':');
    out_.Push(' ');
    OpenValue(k + 1, depth);
  }
}

}  // namespace kivo::json::valid
