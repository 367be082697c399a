#include "platform/json/valid.h"

#include <charconv>
#include <cstdint>
#include <cstdlib>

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
template <bool kDecoded>
bool Indenter::Write(std::string_view value, size_t depth, const Drop* drop) {
  const size_t start = out_.size();
  const char* p = value.data();
  const char* const e = p + value.size();
  reserve_ = 2 * value.size();
  out_.Reserve(reserve_);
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
  auto begin_member = [&](Frame& f) {
    if (f.any) out_.Push(',');
    f.any = true;
    Newline(depth);
  };
  // Called where a value begins and where it ends, for the member that may be left out.
  auto value_begins = [&](const char* at) {
    if (dropping && drop_value == nullptr && frames_.size() == 1) drop_value = at;
  };
  auto value_ends = [&](const char* after) {
    if (!dropping || frames_.size() != 1) return;
    dropping = false;
    if (drop->when(std::string_view(drop_value, static_cast<size_t>(after - drop_value)))) {
      out_.Truncate(drop_out);
      frames_[0].any = drop_any;
    }
  };
  while (p < e) {
    const char c = *p;
    switch (kClass[static_cast<unsigned char>(c)]) {
      case kSpace:
        ++p;
        break;
      case kQuote: {
        const char* q = StringEnd(p, e, value.data());
        const std::string_view token(p, static_cast<size_t>(q - p));
        const bool encoded = !kDecoded || IsEncoded(token);
        if (key_next) {
          key_next = false;
          Frame& f = frames_.back();
          const std::string_view key = token.substr(1, token.size() - 2);
          if constexpr (kDecoded) {
            if (!encoded || (f.keyed && !(f.last_key < key))) return fail();
            f.keyed = true;
            f.last_key = key;
          }
          if (drop != nullptr && frames_.size() == 1 && key == drop->key) {
            dropping = true;
            drop_out = out_.size();
            drop_any = f.any;
            drop_value = nullptr;
          }
          begin_member(f);
          out_.Append(p, token.size(), e);
          p = q;
          break;
        }
        if (!frames_.empty() && !frames_.back().object) begin_member(frames_.back());
        value_begins(p);
        if (encoded) {
          out_.Append(p, token.size(), e);
        } else {
          scratch_.clear();
          AppendQuotedString(scratch_, Decode(token));
          // An escape can take six bytes for one.
          out_.Reserve(scratch_.size() + reserve_);
          out_.Append(scratch_.data(), scratch_.size());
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
        out_.Push(c);
        if (q < e && *q == close) {
          out_.Push(close);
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
        if (any) Newline(depth);
        out_.Push(c);
        ++p;
        value_ends(p);
        break;
      }
      case kComma:
        key_next = frames_.back().object;
        ++p;
        break;
      case kColon:
        out_.Push(':');
        out_.Push(' ');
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
          out_.Append(p, token.size(), e);
        } else {
          out_.Reserve(scratch_.size() + reserve_);
          out_.Append(scratch_.data(), scratch_.size());
        }
        p = q;
        value_ends(p);
        break;
      }
    }
  }
  return true;
}

void Indenter::Append(std::string_view value, size_t depth) { (void)Write<false>(value, depth, nullptr); }

bool Indenter::AppendDecoded(std::string_view value, size_t depth, const Drop* drop) {
  return Write<true>(value, depth, drop);
}

}  // namespace kivo::json::valid
