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

NumberForm DecodedNumber(std::string_view text, std::string& rewritten) {
  const bool integer = text.find_first_of(".eE") == std::string_view::npos;
  if (integer) {
    if (text == "-0") {
      rewritten.assign(1, '0');
      return NumberForm::kRewritten;
    }
    // Up to 18 digits always fit; longer ones are read to see.
    const size_t digits = text.size() - (text[0] == '-');
    if (digits <= 18) return NumberForm::kAsWritten;
    bool fits;
    if (text[0] == '-') {
      int64_t v;
      fits = std::from_chars(text.data(), text.data() + text.size(), v).ec == std::errc();
    } else {
      uint64_t v;
      fits = std::from_chars(text.data(), text.data() + text.size(), v).ec == std::errc();
    }
    if (fits) return NumberForm::kAsWritten;
  }
  // Read as the parser reads it (strtod: a value too small becomes zero, not an error).
  std::string z(text);
  const double f = std::strtod(z.c_str(), nullptr);
  auto formatted = FormatNumber(f);
  if (!formatted) return NumberForm::kTooLarge;
  if (*formatted == text) return NumberForm::kAsWritten;
  rewritten = std::move(*formatted);
  return NumberForm::kRewritten;
}

// One look at each byte: tokens are copied as they stand (or, decoding, in the encoder's forms,
// with the keys checked for order), white space between them is dropped, and each bracket,
// comma and colon gets the line break or blank that Indent writes. The separators are written
// where each member begins, so that a member left out takes its own with it.
//
// The end of the output is kept in a local, d, and handed back to the buffer only where the
// buffer must grow and at the end: a byte stored through a char pointer may alias any member,
// so an end kept in the buffer is read again from memory after every byte.
template <bool kDecoded>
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
        // Decoding, one scan finds the end of a string that the encoder writes as it stands;
        // only one that it rewrites is read again.
        const char* q = kDecoded ? EncodedStringEnd(p, e, value.data()) : nullptr;
        const bool encoded = !kDecoded || q != nullptr;
        if (q == nullptr) q = StringEnd(p, e, value.data());
        const size_t size = static_cast<size_t>(q - p);
        if (key_next) {
          key_next = false;
          Frame& f = frames_.back();
          const std::string_view key(p + 1, size - 2);
          if constexpr (kDecoded) {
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
        const std::string_view token(p, static_cast<size_t>(q - p));
        NumberForm form = !kDecoded || c == 't' || c == 'f' || c == 'n' ? NumberForm::kAsWritten
                                                                         : DecodedNumber(token, scratch_);
        if (form == NumberForm::kTooLarge) return fail();
        if (form == NumberForm::kAsWritten) {
          detail::CopyToken(d, p, token.size(), e);
          d += token.size();
        } else {
          rewritten(scratch_);
        }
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

bool Indenter::AppendDecoded(std::string_view value, size_t depth, const Drop* drop) {
  return Write<true>(value, depth, drop);
}

}  // namespace kivo::json::valid
