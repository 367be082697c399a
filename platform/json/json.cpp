/*
 * Checks, rewrites, takes apart and writes JSON text. One whole-text scanner walks the input with
 * its own stack of open brackets and reports raw tokens to a sink, and the sink decides what comes
 * of them: nothing for a check, or text without white space, or indented text. Reading the
 * children of a container goes in two passes, a full check first and then a walk that relies on it
 * and hands out views into the caller's text. Writing goes the other way: a recursive encoder
 * appends a tree to one string, and the indented form scans that string again. Failures come back
 * as values, and the output built so far is dropped with them. Calls share nothing but constant
 * tables.
 */
#include "platform/json/json.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <nlohmann/json.hpp>

#include "platform/gofmt/gofmt.h"
#include "platform/json/decode_error.h"
#include "platform/json/encode.h"
#include "platform/json/in_place.h"
#include "platform/json/scan.h"
#include "platform/json/stream_scanner.h"
#include "platform/json/valid.h"

namespace kivo::json {

// Names one byte in an error message. A byte from 0x80 up is taken as the code point of the same
// number and written as its two UTF-8 bytes before quoting: 0xE9 becomes C3 A9, so the message is
// itself valid UTF-8 whatever the input held.
std::string detail::QuoteChar(unsigned char c) {
  // The two quote characters are answered apart, since the general path below swaps just the outer
  // quotes and would leave the escaping inside as it is for double quotes.
  if (c == '\'') return R"('\'')";
  if (c == '"') return R"('"')";
  std::string rune;
  if (c < 0x80) {
    rune.push_back(static_cast<char>(c));
  } else {
    rune.push_back(static_cast<char>(0xC0 | (c >> 6)));
    rune.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
  std::string q = gofmt::Quote(rune);
  q.front() = '\'';
  q.back() = '\'';
  return q;
}

// The length in bytes of the UTF-8 character that s begins with, or 0 when those bytes are no
// valid one. s must not be empty. E2 80 A8 gives 3, while ED A0 80 gives 0. Callers take 0 as "one
// bad byte" and go on from the next byte, or refuse the text.
size_t detail::ValidRuneLength(std::string_view s) {
  auto cont = [&](size_t i) { return i < s.size() && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80; };
  unsigned char c0 = s[0];
  if (c0 < 0x80) return 1;
  // C0 and C1 are left out as lead bytes: they could only begin an overlong form of an ASCII
  // character.
  if (c0 >= 0xC2 && c0 <= 0xDF) return cont(1) ? 2 : 0;
  if (c0 >= 0xE0 && c0 <= 0xEF) {
    if (!cont(1) || !cont(2)) return 0;
    unsigned char c1 = s[1];
    if (c0 == 0xE0 && c1 < 0xA0) return 0;   // overlong
    if (c0 == 0xED && c1 >= 0xA0) return 0;  // surrogate
    return 3;
  }
  if (c0 >= 0xF0 && c0 <= 0xF4) {
    if (!cont(1) || !cont(2) || !cont(3)) return 0;
    unsigned char c1 = s[1];
    // Below F0 90 the four bytes would be an overlong form of a character under U+10000; from F4
    // 90 on they would lie past U+10FFFF, the last code point.
    if (c0 == 0xF0 && c1 < 0x90) return 0;
    if (c0 == 0xF4 && c1 >= 0x90) return 0;
    return 4;
  }
  return 0;
}

// The digit must have passed IsHex: whatever is neither 0-9 nor a-f is counted as A-F, so a 'G'
// would give 16 and not an error.
int detail::HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return c - 'A' + 10;
}

// Decodes the escape whose backslash p points at, appends it to out and moves p past it. On false
// nothing has been appended, but p may already have moved, so a caller must not go on from it. The
// flag chooses what half a surrogate pair gives: U+FFFD, or a failure.
bool detail::AppendEscape(const char*& p, const char* end, std::string& out, bool replace_lone_surrogates) {
  if (end - p < 2) return false;
  const char e = p[1];
  p += 2;
  switch (e) {
    case '"':
    case '\\':
    case '/':
      out.push_back(e);
      return true;
    case 'b':
      out.push_back('\b');
      return true;
    case 'f':
      out.push_back('\f');
      return true;
    case 'n':
      out.push_back('\n');
      return true;
    case 'r':
      out.push_back('\r');
      return true;
    case 't':
      out.push_back('\t');
      return true;
    case 'u':
      break;
    default:
      return false;
  }
  // Reads four digits without moving p, so that the second half of a possible pair can be looked
  // at and left alone if it does not fit.
  auto hex4 = [&](const char* at, char32_t& r) {
    if (end - at < 4) return false;
    r = 0;
    for (int k = 0; k < 4; ++k) {
      if (!IsHex(static_cast<unsigned char>(at[k]))) return false;
      r = r * 16 + static_cast<char32_t>(HexValue(at[k]));
    }
    return true;
  };
  char32_t r = 0;
  if (!hex4(p, r)) return false;
  p += 4;
  if (r >= 0xD800 && r < 0xDC00) {
    char32_t low = 0;
    if (end - p >= 6 && p[0] == '\\' && p[1] == 'u' && hex4(p + 2, low) && low >= 0xDC00 && low < 0xE000) {
      gofmt::AppendRune(out, 0x10000 + ((r - 0xD800) << 10) + (low - 0xDC00));
      p += 6;
      return true;
    }
    if (!replace_lone_surrogates) return false;
    r = 0xFFFD;
  } else if (r >= 0xDC00 && r < 0xE000) {
    if (!replace_lone_surrogates) return false;
    r = 0xFFFD;
  }
  gofmt::AppendRune(out, r);
  return true;
}

namespace {

using detail::HexValue;
using detail::IsDigit;
using detail::IsHex;
using detail::IsSpace;
using detail::kMaxDepth;
using detail::QuoteChar;
using detail::ValidRuneLength;

// A scanner over one JSON text that reports its structure to a sink. It keeps its own stack,
// so deep nesting costs no machine stack. A sink has Begin(char, pos), End(char, pos),
// Key(raw), Colon(), Comma() and Scalar(raw).
class Scanner {
 public:
  // The scanner keeps a view, and the raw tokens given to a sink are parts of it, so the text must
  // outlive both. The position is not set back, so one scanner serves one Run.
  explicit Scanner(std::string_view text) : s_(text) {}

  // Scans the whole text; `end` receives the offset just after the top-level value.
  template <typename Sink>
  Status Run(Sink& sink, size_t* end = nullptr) {
    // The open brackets, innermost last. The outer loop stands where a value must come and the
    // inner one where a value has just ended; the top of the stack tells the inner loop whether a
    // comma leads to a key or straight to a value, and which bracket may close.
    std::vector<char> stack;
    SkipSpace();
    for (;;) {
      // A value is expected.
      SkipSpace();
      if (AtEnd()) return Eof();
      char c = s_[i_];
      if (c == '{' || c == '[') {
        // Tested before the push, so kMaxDepth containers may be open at once and the next one
        // fails without the sink hearing of it.
        if (stack.size() >= kMaxDepth) return Fail(c, "exceeded max depth");
        stack.push_back(c);
        sink.Begin(c, i_);
        ++i_;
        SkipSpace();
        if (AtEnd()) return Eof();
        char close = c == '{' ? '}' : ']';
        // A closing bracket in place of a first value is accepted here and nowhere else. After a
        // comma the scan goes back to expecting a value or a key, which is why [1,] fails at the
        // bracket with "looking for beginning of value".
        if (s_[i_] == close) {
          stack.pop_back();
          sink.End(close, i_);
          ++i_;
        } else if (c == '{') {
          if (auto st = KeyAndColon(sink); !st) return st;
          continue;
        } else {
          continue;
        }
      } else {
        size_t start = i_;
        if (auto st = ScanScalar(); !st) return st;
        sink.Scalar(s_.substr(start, i_ - start));
      }
      // After a value: close containers or move to the next member or element.
      for (;;) {
        if (stack.empty()) {
          // Set before the trailing space is skipped, so that Indent can copy that space and
          // Unquote can tell that there is some. It is therefore set even when the check of what
          // follows fails.
          if (end) *end = i_;
          SkipSpace();
          if (!AtEnd()) return Fail(s_[i_], "after top-level value");
          return {};
        }
        SkipSpace();
        if (AtEnd()) return Eof();
        char c2 = s_[i_];
        bool object = stack.back() == '{';
        if (c2 == ',') {
          sink.Comma();
          ++i_;
          if (object) {
            SkipSpace();
            if (auto st = KeyAndColon(sink); !st) return st;
          }
          // Leaves the inner loop, as a value must follow the comma, or the key and colon just
          // read.
          break;
        }
        if (c2 == (object ? '}' : ']')) {
          stack.pop_back();
          sink.End(c2, i_);
          ++i_;
          // The container just closed is itself a finished value, so the same questions are asked
          // again for the one around it.
          continue;
        }
        return Fail(c2, object ? "after object key:value pair" : "after array element");
      }
    }
  }

  // Scans one string token starting at the current quote.
  Status ScanString() {
    // Steps over the opening quote; on success the position is just past the closing one. The
    // string is checked but not decoded, and bytes from 0x80 up pass as they are: neither bad
    // UTF-8 nor a lone surrogate is an error at this level.
    ++i_;
    for (;;) {
      if (AtEnd()) return Eof();
      unsigned char c = s_[i_];
      if (c == '"') {
        ++i_;
        return {};
      }
      if (c == '\\') {
        ++i_;
        if (AtEnd()) return Eof();
        char e = s_[i_];
        if (e == 'u') {
          ++i_;
          for (int k = 0; k < 4; ++k) {
            if (AtEnd()) return Eof();
            if (!IsHex(s_[i_])) return Fail(s_[i_], "in \\u hexadecimal character escape");
            ++i_;
          }
          // The four digits are already passed. Whether they form half of a surrogate pair is left
          // to those who decode the string.
          continue;
        }
        if (e != '"' && e != '\\' && e != '/' && e != 'b' && e != 'f' && e != 'n' && e != 'r' && e != 't') {
          return Fail(e, "in string escape code");
        }
        ++i_;
        continue;
      }
      // c is unsigned, so bytes of UTF-8 sequences do not count as control characters here.
      if (c < 0x20) return Fail(c, "in string literal");
      ++i_;
    }
  }

 private:
  bool AtEnd() const { return i_ >= s_.size(); }
  // Inside a number or literal the end of input reads as a blank, as Go's scanner sees it.
  unsigned char At() const { return AtEnd() ? ' ' : static_cast<unsigned char>(s_[i_]); }
  void SkipSpace() {
    while (!AtEnd() && IsSpace(s_[i_])) ++i_;
  }
  std::unexpected<Error> Fail(unsigned char c, std::string_view context) const {
    return std::unexpected(Error("invalid character " + QuoteChar(c) + " " + std::string(context)));
  }
  static std::unexpected<Error> Eof() { return std::unexpected(Error("unexpected end of JSON input")); }

  // Expects the space before the key to be skipped already. The sink hears the key before the
  // colon has been found, so after a failure it may hold half a member; its content counts only
  // when Run succeeds.
  template <typename Sink>
  Status KeyAndColon(Sink& sink) {
    if (AtEnd()) return Eof();
    if (s_[i_] != '"') return Fail(s_[i_], "looking for beginning of object key string");
    size_t start = i_;
    if (auto st = ScanString(); !st) return st;
    sink.Key(s_.substr(start, i_ - start));
    SkipSpace();
    if (AtEnd()) return Eof();
    if (s_[i_] != ':') return Fail(s_[i_], "after object key");
    ++i_;
    sink.Colon();
    return {};
  }

  // The first letter was matched by the caller's switch, so the comparison starts at the second. A
  // text that ends early fails on the blank At() gives: "tru" is reported as ' ' where 'e' was
  // expected. What follows the word is not looked at here; the x of "truex" is refused by Run.
  Status Literal(std::string_view word) {
    ++i_;
    for (size_t k = 1; k < word.size(); ++k, ++i_) {
      if (At() != static_cast<unsigned char>(word[k])) {
        return Fail(At(), "in literal " + std::string(word) + " (expecting " +
                              QuoteChar(static_cast<unsigned char>(word[k])) + ")");
      }
    }
    return {};
  }

  Status ScanScalar() {
    char c = s_[i_];
    switch (c) {
      case '"':
        return ScanString();
      case 't':
        return Literal("true");
      case 'f':
        return Literal("false");
      case 'n':
        return Literal("null");
      default:
        break;
    }
    if (c != '-' && !IsDigit(c)) return Fail(c, "looking for beginning of value");
    if (c == '-') {
      ++i_;
      if (!IsDigit(At())) return Fail(At(), "in numeric literal");
    }
    // A leading zero stands alone. In "01" the number ends after the 0, and Run then refuses the 1
    // as a character after the value.
    if (At() == '0') {
      ++i_;
    } else {
      while (!AtEnd() && IsDigit(s_[i_])) ++i_;
    }
    if (!AtEnd() && s_[i_] == '.') {
      ++i_;
      // At least one digit must follow the point. "1." fails here and not as an early end of
      // input, because the end reads as a blank.
      if (!IsDigit(At())) return Fail(At(), "after decimal point in numeric literal");
      while (!AtEnd() && IsDigit(s_[i_])) ++i_;
    }
    if (!AtEnd() && (s_[i_] == 'e' || s_[i_] == 'E')) {
      ++i_;
      if (!AtEnd() && (s_[i_] == '+' || s_[i_] == '-')) ++i_;
      if (!IsDigit(At())) return Fail(At(), "in exponent of numeric literal");
      while (!AtEnd() && IsDigit(s_[i_])) ++i_;
    }
    return {};
  }

  std::string_view s_;
  size_t i_ = 0;
};

// For callers that want just the verdict of the scan, or the offset where the value ends.
struct NullSink {
  void Begin(char, size_t) {}
  void End(char, size_t) {}
  void Key(std::string_view) {}
  void Colon() {}
  void Comma() {}
  void Scalar(std::string_view) {}
};

// White space between tokens is not reported to a sink, so joining the reported tokens gives the
// compact text. Strings and numbers keep their spelling: no escape is rewritten.
struct CompactSink {
  std::string out;
  void Begin(char c, size_t) { out.push_back(c); }
  void End(char c, size_t) { out.push_back(c); }
  void Key(std::string_view raw) { out += raw; }
  void Colon() { out.push_back(':'); }
  void Comma() { out.push_back(','); }
  void Scalar(std::string_view raw) { out += raw; }
};

// json.Indent's rules: the line break after { or [ waits for the first value, so that empty
// containers stay {} and [].
struct IndentSink {
  // Borrowed from the caller of Indent, and valid for as long as that call runs.
  std::string_view prefix, indent;
  std::string out;
  // True from an opening bracket until the first key or value inside it, or until the bracket
  // closes.
  bool need_indent = false;
  // Counts the open containers that have received their first value, so an empty one does not
  // raise it.
  int depth = 0;

  void Newline() {
    out.push_back('\n');
    out += prefix;
    for (int k = 0; k < depth; ++k) out += indent;
  }
  // Makes the line break that the opening bracket put off. In an object the key uses it up, so the
  // value after the colon stays on the key's line. With a two-space indent, [1,2] gives "[", then
  // a break, two spaces and 1, then a comma, a break, two spaces and 2, then a break and "]".
  void ValueStart() {
    if (need_indent) {
      need_indent = false;
      ++depth;
      Newline();
    }
  }
  void Begin(char c, size_t) {
    ValueStart();
    out.push_back(c);
    need_indent = true;
  }
  void End(char c, size_t) {
    // Still waiting means nothing came inside: the depth was not raised, so it is not lowered, and
    // the bracket follows the opening one directly.
    if (need_indent) {
      need_indent = false;
    } else {
      --depth;
      Newline();
    }
    out.push_back(c);
  }
  void Key(std::string_view raw) {
    ValueStart();
    out += raw;
  }
  void Colon() { out += ": "; }
  void Comma() {
    out.push_back(',');
    Newline();
  }
  void Scalar(std::string_view raw) {
    ValueStart();
    out += raw;
  }
};

// The members or elements of the outermost container, kept or handed over as they are met.
struct ChildrenSink {
  // Views into the scanned text, which must outlive them. For an array the key is an empty view.
  std::vector<std::pair<std::string_view, std::string_view>> children;  // raw key, value
  // When set, children are handed over as they are met instead of kept; false stops that.
  std::function<bool(std::string_view, std::string_view)> each;

  // The result tells the walk whether to go on. Children that are kept do not stop it; a visitor
  // may.
  bool Add(std::string_view raw_key, std::string_view value) {
    if (!each) {
      children.emplace_back(raw_key, value);
      return true;
    }
    return each(raw_key, value);
  }
};

// The text is checked whole first, so nothing is handed over from a text that turns out to be
// invalid further on; its children are then found by the walks of valid text.
Expected<ChildrenSink> Children(std::string_view text, char want,
                                std::function<bool(std::string_view, std::string_view)> each = nullptr) {
  if (auto st = Check(text); !st) return std::unexpected(st.error());
  if (KindOf(text) != (want == '{' ? Kind::kObject : Kind::kArray)) {
    return std::unexpected(Error(want == '{' ? "JSON value is not an object" : "JSON value is not an array"));
  }
  // A walk that the visitor stops early ends here like a full one: stopping is no error.
  ChildrenSink sink;
  sink.each = std::move(each);
  if (want == '{') {
    valid::ForEachMember(
        text, [&](std::string_view raw_key, std::string_view value) { return sink.Add(raw_key, value); });
  } else {
    valid::ForEachElement(text, [&](std::string_view value) { return sink.Add({}, value); });
  }
  return sink;
}

constexpr char kHex[] = "0123456789abcdef";
constexpr char kBase64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// JSON text kept as it came, with the escapes the encoder gives every other string, so that one
// output has one form. <, > and & and the line and paragraph separators can only stand inside
// strings, where their escapes mean the same characters.
void AppendRaw(std::string& out, std::string_view raw, bool escape_html) {
  // Without HTML escaping the text is copied byte for byte, the two separators included.
  if (!escape_html) {
    out += raw;
    return;
  }
  for (size_t i = 0; i < raw.size(); ++i) {
    unsigned char b = raw[i];
    if (b == '<' || b == '>' || b == '&') {
      out += "\\u00";
      out.push_back(kHex[b >> 4]);
      out.push_back(kHex[b & 0xF]);
    } else if (b == 0xE2 && i + 2 < raw.size() && static_cast<unsigned char>(raw[i + 1]) == 0x80 &&
               (static_cast<unsigned char>(raw[i + 2]) & ~1u) == 0xA8) {
      // The separators are E2 80 A8 and E2 80 A9. Clearing the lowest bit of the third byte
      // matches both with one comparison, and this byte then chooses between them.
      out += static_cast<unsigned char>(raw[i + 2]) == 0xA8 ? "\\u2028" : "\\u2029";
      // Two of the three bytes are passed here, the third by the loop.
      i += 2;
    } else {
      out.push_back(static_cast<char>(b));
    }
  }
}

// Bit 1: a byte that AppendQuoted writes otherwise than as it stands; bit 2: one it writes so only
// when it escapes HTML (<, > and &).
constexpr std::array<unsigned char, 256> kQuotedStop = [] {
  std::array<unsigned char, 256> t{};
  // Bytes from 0x80 up stop a run too, since they must be checked as UTF-8 before they may be
  // copied.
  for (int c = 0; c < 256; ++c) t[c] = c < 0x20 || c >= 0x80 || c == '"' || c == '\\' ? 1 : 0;
  t['<'] = t['>'] = t['&'] = 2;
  return t;
}();

// Writes s as a JSON string at the end of out. Input that is no valid UTF-8 does not fail: its bad
// bytes are replaced, so the output is valid JSON in any case.
void AppendQuoted(std::string& out, std::string_view s, bool escape_html) {
  out.push_back('"');
  // A mask over the table's two bits: 3 stops at both groups, 1 lets <, > and & pass inside a run.
  const unsigned char stop = escape_html ? 3 : 1;
  size_t i = 0;
  while (i < s.size()) {
    // Bytes that stand for themselves go over in runs.
    size_t run = i;
    while (run < s.size() && (kQuotedStop[static_cast<unsigned char>(s[run])] & stop) == 0) ++run;
    if (run > i) {
      out.append(s, i, run - i);
      i = run;
      continue;
    }
    unsigned char b = s[i];
    if (b < 0x80) {
      bool html = b == '<' || b == '>' || b == '&';
      if (b >= 0x20 && b != '"' && b != '\\' && !(escape_html && html)) {
        out.push_back(static_cast<char>(b));
        ++i;
        continue;
      }
      switch (b) {
        case '\\':
        case '"':
          out.push_back('\\');
          out.push_back(static_cast<char>(b));
          break;
        case '\b':
          out += "\\b";
          break;
        case '\f':
          out += "\\f";
          break;
        case '\n':
          out += "\\n";
          break;
        case '\r':
          out += "\\r";
          break;
        case '\t':
          out += "\\t";
          break;
        default:
          out += "\\u00";
          out.push_back(kHex[b >> 4]);
          out.push_back(kHex[b & 0xF]);
          break;
      }
      ++i;
      continue;
    }
    size_t n = ValidRuneLength(s.substr(i));
    if (n == 0) {
      out += "\\ufffd";
      ++i;
      continue;
    }
    // U+2028 and U+2029 end lines in JavaScript; Go always escapes them.
    if (n == 3 && b == 0xE2 && static_cast<unsigned char>(s[i + 1]) == 0x80 &&
        (static_cast<unsigned char>(s[i + 2]) & 0xFE) == 0xA8) {
      out += "\\u202";
      out.push_back(kHex[static_cast<unsigned char>(s[i + 2]) & 0xF]);
    } else {
      out.append(s, i, n);
    }
    i += n;
  }
  out.push_back('"');
}

// Appends v to out, calling itself for children, so here, unlike in the scanner, nesting takes
// machine stack. After a failure out holds a partial text, which MarshalAny drops. The order of
// object members is that of the container's own iteration, which is how the two tree types come to
// differ.
template <typename J>
Status Encode(const J& v, std::string& out, const EncodeOptions& options) {
  using T = nlohmann::json::value_t;
  switch (v.type()) {
    case T::null:
      out += "null";
      return {};
    case T::boolean:
      out += v.template get<bool>() ? "true" : "false";
      return {};
    // Signed and unsigned integers do not go through FormatNumber, as a double would round values
    // beyond 2^53.
    case T::number_integer:
      out += std::to_string(v.template get<std::int64_t>());
      return {};
    case T::number_unsigned:
      out += std::to_string(v.template get<std::uint64_t>());
      return {};
    case T::number_float: {
      auto text = FormatNumber(v.template get<double>());
      if (!text) return std::unexpected(text.error());
      out += *text;
      return {};
    }
    case T::string:
      AppendQuoted(out, v.template get_ref<const std::string&>(), options.escape_html);
      return {};
    case T::array: {
      out.push_back('[');
      bool first = true;
      for (const auto& e : v) {
        if (!first) out.push_back(',');
        first = false;
        if (auto st = Encode(e, out, options); !st) return st;
      }
      out.push_back(']');
      return {};
    }
    case T::object: {
      out.push_back('{');
      bool first = true;
      for (auto it = v.begin(); it != v.end(); ++it) {
        if (!first) out.push_back(',');
        first = false;
        AppendQuoted(out, it.key(), options.escape_html);
        out.push_back(':');
        if (auto st = Encode(it.value(), out, options); !st) return st;
      }
      out.push_back('}');
      return {};
    }
    case T::binary: {
      const auto& bytes = v.get_binary();
      // The bytes are not checked to be JSON: whoever marks a node this way vouches for its text.
      // MarshalIndent does notice a bad one, since it scans the result.
      if (bytes.has_subtype() && bytes.subtype() == kRawJsonSubtype) {
        AppendRaw(out, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()),
                  options.escape_html);
        return {};
      }
      out.push_back('"');
      size_t k = 0;
      // Three bytes make four characters. The bound is written as k + 2 because size() - 2 would
      // wrap round for fewer than two bytes.
      for (; k + 2 < bytes.size(); k += 3) {
        std::uint32_t n = (bytes[k] << 16) | (bytes[k + 1] << 8) | bytes[k + 2];
        out.push_back(kBase64[n >> 18]);
        out.push_back(kBase64[(n >> 12) & 63]);
        out.push_back(kBase64[(n >> 6) & 63]);
        out.push_back(kBase64[n & 63]);
      }
      // One or two bytes are left over, and "=" fills the group up to four characters. The bytes
      // 48 69 give n = 0x486900, whose six-bit parts are 18, 6 and 36: "SGk=". No bytes at all
      // give an empty string.
      if (k < bytes.size()) {
        std::uint32_t n = bytes[k] << 16;
        if (k + 1 < bytes.size()) n |= bytes[k + 1] << 8;
        out.push_back(kBase64[n >> 18]);
        out.push_back(kBase64[(n >> 12) & 63]);
        out.push_back(k + 1 < bytes.size() ? kBase64[(n >> 6) & 63] : '=');
        out.push_back('=');
      }
      out.push_back('"');
      return {};
    }
    // The library's mark for a value that a parse has thrown away; it has no JSON form.
    case T::discarded:
      break;
  }
  return std::unexpected(Error("json: unsupported value: discarded"));
}

template <typename J>
Expected<std::string> MarshalAny(const J& value, const EncodeOptions& options) {
  std::string out;
  if (auto st = Encode(value, out, options); !st) return std::unexpected(st.error());
  return out;
}

// Encodes without white space first and lets Indent lay the text out, so both forms share one set
// of escaping and number rules. The compact text is held in memory along with the indented one for
// a moment.
template <typename J>
Expected<std::string> MarshalIndentAny(const J& value, std::string_view prefix, std::string_view indent,
                                       const EncodeOptions& options) {
  auto text = MarshalAny(value, options);
  if (!text) return text;
  return Indent(*text, prefix, indent);
}

}  // namespace

bool Validate(std::string_view text) { return Check(text).has_value(); }

namespace {

// Calls lone(at) with the place of the backslash of each \u escape, in a string or a key of a
// valid text, of a surrogate that is not half of a pair, until it returns false. Each
// backslash of a valid text begins an escape in a string or a key: the walk goes from one to
// the next, past the escape's own bytes.
template <typename F>
void ForEachLoneSurrogate(std::string_view text, F&& lone) {
  auto hex4 = [&](std::size_t at, char32_t& r) {
    if (at + 4 > text.size()) return false;
    r = 0;
    for (std::size_t k = at; k < at + 4; ++k) {
      if (!IsHex(static_cast<unsigned char>(text[k]))) return false;
      r = r * 16 + static_cast<char32_t>(HexValue(text[k]));
    }
    return true;
  };
  for (std::size_t i = text.find('\\'); i != std::string_view::npos; i = text.find('\\', i)) {
    if (i + 1 >= text.size()) return;
    if (text[i + 1] != 'u') {
      i += 2;
      continue;
    }
    char32_t r = 0;
    if (!hex4(i + 2, r)) return;
    const std::size_t at = i;
    // Moved past this escape before the callback, so that the cases below can go straight on to
    // the search for the next backslash.
    i += 6;
    if (r >= 0xDC00 && r < 0xE000) {
      if (!lone(at)) return;
      continue;
    }
    if (r < 0xD800 || r >= 0xDC00) continue;
    char32_t low = 0;
    if (i + 1 >= text.size() || text[i] != '\\' || text[i + 1] != 'u' || !hex4(i + 2, low) || low < 0xDC00 ||
        low >= 0xE000) {
      if (!lone(at)) return;
      continue;
    }
    i += 6;
  }
}

}  // namespace

bool HasLoneSurrogate(std::string_view text) {
  bool any = false;
  // The assignment yields true and its negation false, which ends the walk at the first find.
  ForEachLoneSurrogate(text, [&](std::size_t) { return !(any = true); });
  return any;
}

std::string ReplaceLoneSurrogates(std::string_view text) {
  std::string out(text);
  ForEachLoneSurrogate(text, [&](std::size_t at) {
    out.replace(at + 2, 4, "fffd");
    return true;
  });
  return out;
}

// The scanner of texts that arrive in pieces gives the whole-text scanner's errors, and reads
// a long text several times faster. It makes room for the deepest nesting as it starts, which
// a short text does not repay.
Status Check(std::string_view text) {
  if (text.size() < 4096) {
    NullSink sink;
    return Scanner(text).Run(sink);
  }
  detail::CheckingHandler handler;
  detail::StreamScanner<detail::CheckingHandler> scanner(handler);
  if (auto st = scanner.Write(text); !st) return st;
  return scanner.Close();
}

namespace {

// Whether the number token t may be beyond a double's range: it is below ten to the power of its
// integer digits and its exponent together.
bool MayOverflow(std::string_view t) {
  // An estimate from above that does no conversion. "1e400" counts 1 digit and exponent 400, so
  // 401, and is flagged; "123.5" counts 3 and is not. The bound of 300 lies below the double's
  // limit of about 1.8e308, so some numbers that would fit, such as 1e305, are flagged as well.
  size_t i = !t.empty() && t[0] == '-' ? 1 : 0;
  long digits = 0;
  for (; i < t.size() && IsDigit(static_cast<unsigned char>(t[i])); ++i) ++digits;
  while (i < t.size() && t[i] != 'e' && t[i] != 'E') ++i;
  long exponent = 0;
  if (i < t.size()) {
    ++i;
    bool negative = false;
    if (i < t.size() && (t[i] == '+' || t[i] == '-')) negative = t[i++] == '-';
    // The cap keeps a very long exponent from overflowing the long; at that size the sign alone
    // settles the answer for numbers of ordinary length.
    for (; i < t.size(); ++i) exponent = std::min<long>(exponent * 10 + (t[i] - '0'), 1L << 20);
    if (negative) exponent = -exponent;
  }
  return digits + exponent > 300;
}

// The checking handler that also looks at each number: the scanner hands over a number's
// bytes, whole in a text read as one piece, just before its end.
struct StrictHandler : detail::CheckingHandler {
  void Bytes(const char* p, size_t n) { token = std::string_view(p, n); }
  void EndScalar(detail::ScalarKind kind, const char*) {
    if (kind == detail::ScalarKind::kInteger || kind == detail::ScalarKind::kFloat)
      huge |= MayOverflow(token);
  }
  std::string_view token;
  bool huge = false;
};

}  // namespace

// True promises valid JSON in valid UTF-8, without lone surrogates and without numbers near the
// limit of a double. False promises nothing: a strict parser may still accept the text. The
// surrogate walk comes last because it relies on the text being valid.
bool SurelyStrict(std::string_view text) {
  StrictHandler handler;
  detail::StreamScanner<StrictHandler> scanner(handler);
  if (!scanner.Write(text) || !scanner.Close() || handler.huge) return false;
  return gofmt::ValidUTF8(text) && !HasLoneSurrogate(text);
}

namespace {

// "null" names the value itself and takes no article; the others become "an object" or "a string",
// and "bool" is spelled out as "a boolean".
std::string WithArticle(std::string_view type) {
  if (type == "null") return "null";
  if (type == "bool") type = "boolean";
  bool vowel = !type.empty() && std::string_view("aeiou").find(type[0]) != std::string_view::npos;
  return std::string(vowel ? "an " : "a ") + std::string(type);
}

}  // namespace

std::string TypeMismatchText(std::string_view want, std::string_view found) {
  return "expected " + WithArticle(want) + ", found " + WithArticle(found);
}

// Works on the wording of nlohmann's exceptions. "[json.exception.type_error.302] type must be
// string, but is number" first loses its tag and then becomes "expected a string, found a number".
// A message that fits none of the known forms is kept, without the tag, so an unfamiliar wording
// costs clarity but no information.
std::string DecodeErrorText(const std::exception& e, std::string_view where) {
  std::string m = e.what();
  if (m.rfind("[json.exception.", 0) == 0) {
    if (auto end = m.find("] "); end != std::string::npos) m.erase(0, end + 2);
  }
  constexpr std::string_view kTypeMust = "type must be ", kButIs = ", but is ";
  constexpr std::string_view kParse = "parse error", kOverflow = "number overflow parsing '";
  if (m.starts_with(kTypeMust)) {
    if (auto but = m.find(kButIs); but != std::string::npos) {
      std::string want = m.substr(kTypeMust.size(), but - kTypeMust.size());
      std::string got = m.substr(but + kButIs.size());
      m = TypeMismatchText(want, got);
    }
  } else if (m.starts_with(kParse)) {
    m = "invalid JSON" + m.substr(kParse.size());
  } else if (m.starts_with(kOverflow) && m.ends_with("'")) {
    // The number is cut out from between the quotes: "number overflow parsing '1e999'" becomes
    // "the number 1e999 is out of range".
    m = "the number " + m.substr(kOverflow.size(), m.size() - kOverflow.size() - 1) +
        " is out of range";
  }
  if (where.empty()) return m;
  return std::string(where) + ": " + m;
}

Expected<std::string> Compact(std::string_view text) {
  CompactSink sink;
  // Enough for the whole output, since compacting just leaves bytes out.
  sink.out.reserve(text.size());
  if (auto st = Scanner(text).Run(sink); !st) return std::unexpected(st.error());
  // A member of a local is not moved by itself on return; without std::move the whole text would
  // be copied.
  return std::move(sink.out);
}

Expected<std::string> Indent(std::string_view text, std::string_view prefix, std::string_view indent) {
  IndentSink sink;
  sink.prefix = prefix;
  sink.indent = indent;
  sink.out.reserve(text.size() + text.size() / 2);
  size_t end = 0;
  if (auto st = Scanner(text).Run(sink, &end); !st) return std::unexpected(st.error());
  // Space after the top-level value, such as a final line break, is kept as json.Indent keeps it;
  // space before the value is dropped.
  sink.out += text.substr(end);
  return std::move(sink.out);
}

std::string_view KindName(Kind kind) {
  switch (kind) {
    case Kind::kObject:
      return "object";
    case Kind::kArray:
      return "array";
    case Kind::kString:
      return "string";
    case Kind::kNumber:
      return "number";
    case Kind::kBool:
      return "bool";
    case Kind::kNull:
      return "null";
    case Kind::kInvalid:
      break;
  }
  return "value";
}

Kind KindOf(std::string_view value) {
  size_t i = 0;
  while (i < value.size() && IsSpace(value[i])) ++i;
  return KindAt(value.substr(i));
}

// The decoded name is a string of its own, while the raw key and the value are views into text,
// which must outlive the result. Members are listed as the walk meets them, and a repeated name is
// not merged here.
Expected<std::vector<Member>> Members(std::string_view text) {
  auto sink = Children(text, '{');
  if (!sink) return std::unexpected(sink.error());
  std::vector<Member> members;
  members.reserve(sink->children.size());
  for (const auto& [raw_key, value] : sink->children) {
    // The fallback is a formality: the text has passed the check, so its keys are valid strings
    // and decode.
    members.push_back(Member{Unquote(raw_key).value_or(std::string()), raw_key, value});
  }
  return members;
}

Expected<std::vector<std::string_view>> Elements(std::string_view text) {
  auto sink = Children(text, '[');
  if (!sink) return std::unexpected(sink.error());
  std::vector<std::string_view> elements;
  elements.reserve(sink->children.size());
  for (const auto& child : sink->children) elements.push_back(child.second);
  return elements;
}

// Hands over one member at a time without building a list. Returning false from visit ends the
// walk, and the result is still a success; an error means the text was refused before the first
// visit.
Status ForEachMember(std::string_view text, const std::function<bool(const Member&)>& visit) {
  auto sink = Children(text, '{', [&](std::string_view raw_key, std::string_view value) {
    return visit(Member{Unquote(raw_key).value_or(std::string()), raw_key, value});
  });
  if (!sink) return std::unexpected(sink.error());
  return {};
}

// The elements are handed over one by one, so that a long list costs no list of its own.
Status ForEachElement(std::string_view text, const std::function<bool(std::string_view)>& visit) {
  auto sink = Children(text, '[', [&](std::string_view, std::string_view value) { return visit(value); });
  if (!sink) return std::unexpected(sink.error());
  return {};
}

// Takes the inside of a valid string token, without its quotes, and decodes leniently: a lone
// surrogate or a bad UTF-8 byte becomes U+FFFD. TakeStringInPlace is the strict counterpart that
// refuses both.
void detail::AppendUnquoted(std::string_view s, std::string& out) {
  size_t i = 0;
  while (i < s.size()) {
    // Bytes that stand for themselves go over in runs.
    size_t run = i;
    while (run < s.size() && s[run] != '\\' && static_cast<unsigned char>(s[run]) < 0x80) ++run;
    if (run > i) {
      out.append(s.data() + i, run - i);
      i = run;
      // The run may have reached the end, where there is no byte left to look at.
      if (i == s.size()) break;
    }
    unsigned char c = s[i];
    if (c == '\\') {
      // The text is that of a valid string, so every escape decodes.
      const char* p = s.data() + i;
      detail::AppendEscape(p, s.data() + s.size(), out, true);
      i = static_cast<size_t>(p - s.data());
      continue;
    }
    size_t n = ValidRuneLength(s.substr(i));
    if (n == 0) {
      gofmt::AppendRune(out, 0xFFFD);
      ++i;
    } else {
      out.append(s, i, n);
      i += n;
    }
  }
}

std::optional<std::string> Unquote(std::string_view token) {
  // The token must be exactly one string.
  if (token.empty() || token[0] != '"') return std::nullopt;
  NullSink sink;
  size_t end = 0;
  // The scan by itself would allow space after the string. Comparing the end of the value with the
  // token's size refuses that, so the first and last bytes are known to be the quotes that are cut
  // off below.
  if (!Scanner(token).Run(sink, &end) || end != token.size()) return std::nullopt;
  std::string out;
  out.reserve(token.size());
  detail::AppendUnquoted(token.substr(1, token.size() - 2), out);
  return out;
}

namespace {

// The value of the four hexadecimal digits at p, or -1 when they are not all digits.
int EscapedUnit(const char* p, const char* end) {
  // Too few bytes count as bad digits, so callers need not measure the length first.
  if (end - p < 4) return -1;
  int v = 0;
  for (int k = 0; k < 4; ++k) {
    if (!detail::IsHex(static_cast<unsigned char>(p[k]))) return -1;
    v = v * 16 + detail::HexValue(p[k]);
  }
  return v;
}

// The code point of the \u escape at p (its backslash), a surrogate pair taken as one, and the
// length of the escape; -1 for a lone surrogate or bad digits.
std::pair<int32_t, size_t> UnicodeEscape(const char* p, const char* end) {
  int hi = EscapedUnit(p + 2, end);
  if (hi < 0) return {-1, 0};
  if (hi < 0xD800 || hi > 0xDFFF) return {hi, 6};
  // Refuses a low surrogate that comes first, and a high one without room for a second escape: a
  // pair takes twelve bytes.
  if (hi > 0xDBFF || end - p < 12 || p[6] != '\\' || p[7] != 'u') return {-1, 0};
  int lo = EscapedUnit(p + 8, end);
  // Bad digits in the second half give -1, which this range test refuses too.
  if (lo < 0xDC00 || lo > 0xDFFF) return {-1, 0};
  return {0x10000 + ((hi - 0xD800) << 10) + (lo - 0xDC00), 12};
}

// Whether the body of a string token (between its quotes) decodes strictly.
bool StrictStringBody(const char* p, const char* end) {
  while (p < end) {
    unsigned char c = static_cast<unsigned char>(*p);
    // A bare quote inside means that the token ended earlier than the caller said.
    if (c == '"' || c < 0x20) return false;
    if (c == '\\') {
      // A backslash with nothing after it has escaped what was taken for the closing quote, as in
      // a token that ends in \".
      if (end - p < 2) return false;
      char e = p[1];
      if (e == 'u') {
        auto [r, n] = UnicodeEscape(p, end);
        if (r < 0) return false;
        p += n;
        continue;
      }
      if (std::string_view("\"\\/bfnrt").find(e) == std::string_view::npos) return false;
      p += 2;
      continue;
    }
    if (c < 0x80) {
      ++p;
      continue;
    }
    size_t n = ValidRuneLength(std::string_view(p, static_cast<size_t>(end - p)));
    if (n == 0) return false;
    p += n;
  }
  return true;
}

}  // namespace

bool TakeStringInPlace(std::string& text, size_t at, size_t size) {
  // The order of the tests matters: at is known to lie within the text before it is subtracted, so
  // the difference cannot wrap. Two bytes are the least a string can have, its quotes.
  if (at > text.size() || size > text.size() - at || size < 2) return false;
  const char* begin = text.data() + at;
  if (begin[0] != '"' || begin[size - 1] != '"' || !StrictStringBody(begin + 1, begin + size - 1))
    return false;
  // A decoded escape is never longer than the escape, so the text is written over itself from
  // the front, behind where it is read.
  char* out = text.data();
  const char* p = begin + 1;
  const char* end = begin + size - 1;
  while (p < end) {
    const char* plain = static_cast<const char*>(std::memchr(p, '\\', static_cast<size_t>(end - p)));
    if (plain == nullptr) plain = end;
    size_t n = static_cast<size_t>(plain - p);
    // Source and target may overlap when the token lies near the front, which memmove allows and
    // memcpy does not.
    std::memmove(out, p, n);
    out += n;
    p = plain;
    if (p == end) break;
    char e = p[1];
    if (e == 'u') {
      // The body has been checked, so r is a real code point here and len is 6 or 12; a failed
      // escape would have length 0 and the loop would not move on.
      auto [r, len] = UnicodeEscape(p, end);
      std::string rune;
      gofmt::AppendRune(rune, static_cast<char32_t>(r));
      std::memcpy(out, rune.data(), rune.size());
      out += rune.size();
      p += len;
      continue;
    }
    // The two strings correspond by position: n is at index 5 of the first, and index 5 of the
    // second is the line feed.
    static constexpr std::string_view kFrom = "\"\\/bfnrt", kTo = "\"\\/\b\f\n\r\t";
    *out++ = kTo[kFrom.find(e)];
    p += 2;
  }
  // Cuts off the rest of the old content, including what stood around the token. The string
  // shrinks in place and is not allocated anew.
  text.resize(static_cast<size_t>(out - text.data()));
  return true;
}

void AppendQuotedString(std::string& out, std::string_view s, const EncodeOptions& options) {
  AppendQuoted(out, s, options.escape_html);
}

std::string QuoteString(std::string_view s, const EncodeOptions& options) {
  std::string out;
  out.reserve(s.size() + 2);
  AppendQuoted(out, s, options.escape_html);
  return out;
}

// Follows Go's choice of form: plain digits from 1e-6 up to but not including 1e21, an exponent
// outside that range, and plain digits for zero. So 1e20 is written as a 1 with twenty zeros, and
// 1e21 as 1e+21. The precision of -1 asks for the shortest digits that read back as the same
// double.
Expected<std::string> FormatNumber(double f) {
  if (std::isnan(f) || std::isinf(f)) {
    return std::unexpected(Error("json: unsupported value: " + gofmt::FormatFloat(f, 'g', -1)));
  }
  double abs = std::fabs(f);
  char fmt = 'f';
  if (abs != 0 && (abs < 1e-6 || abs >= 1e21)) fmt = 'e';
  std::string b = gofmt::FormatFloat(f, fmt, -1);
  if (fmt == 'e') {
    // e-09 reads as e-9 in Go's output.
    size_t n = b.size();
    // Applies to negative exponents of one digit, which are padded to two: 1e-09 loses its 0,
    // while 1e-10 has a 1 in that place and stays. Positive exponents start at 21 here and need no
    // such step.
    if (n >= 4 && b[n - 4] == 'e' && b[n - 3] == '-' && b[n - 2] == '0') b.erase(n - 2, 1);
  }
  return b;
}

Expected<std::string> Marshal(const nlohmann::json& value, const EncodeOptions& options) {
  return MarshalAny(value, options);
}
Expected<std::string> Marshal(const nlohmann::ordered_json& value, const EncodeOptions& options) {
  return MarshalAny(value, options);
}
Expected<std::string> MarshalIndent(const nlohmann::json& value, std::string_view prefix,
                                    std::string_view indent, const EncodeOptions& options) {
  return MarshalIndentAny(value, prefix, indent, options);
}
Expected<std::string> MarshalIndent(const nlohmann::ordered_json& value, std::string_view prefix,
                                    std::string_view indent, const EncodeOptions& options) {
  return MarshalIndentAny(value, prefix, indent, options);
}

}  // namespace kivo::json
