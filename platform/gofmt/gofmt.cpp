/*
 * Builds text from a format string and typed arguments by the rules of Go's fmt, on top of
 * Go-style helpers for decoding UTF-8, quoting strings and formatting floats. Each public
 * formatting function makes a fresh Printer and runs DoPrintf or DoPrint, which pick the arguments
 * and hand each one to PrintArg. PrintArg chooses a formatter by the held type and the verb, and
 * the formatters append to the shared buf, mostly through Pad. Flags are state shared by these
 * methods, so they must be cleared before each directive or operand. Mistakes in a format don't
 * stop the work but show up in the output as "%!" marks. FormatError also uses the argument
 * indexes recorded for %w to build the wrapped error.
 */
#include "platform/gofmt/gofmt.h"

#include <utf8proc.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace kivo::gofmt {
namespace {

constexpr char32_t kRuneError = 0xFFFD;
constexpr char kLowerHex[] = "0123456789abcdefx";
constexpr char kUpperHex[] = "0123456789ABCDEFX";

// utf8.DecodeRuneInString: an invalid or short sequence decodes as (RuneError, 1).
std::pair<char32_t, int> DecodeRune(std::string_view s) {
  // Width 0 is returned for empty input alone, so loops that test for empty first advance by at
  // least one byte each time.
  if (s.empty()) return {kRuneError, 0};
  unsigned char c0 = s[0];
  if (c0 < 0x80) return {c0, 1};
  auto cont = [&](size_t i) { return i < s.size() && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80; };
  auto at = [&](size_t i) { return static_cast<char32_t>(static_cast<unsigned char>(s[i]) & 0x3F); };
  // Lead bytes 0xC0 and 0xC1 could only start overlong forms, so the range begins at 0xC2. For
  // "é", bytes C3 A9, the result is (0x03 << 6) | 0x29 = 0xE9 with width 2.
  if (c0 >= 0xC2 && c0 <= 0xDF) {
    if (cont(1)) return {((c0 & 0x1Fu) << 6) | at(1), 2};
  } else if (c0 >= 0xE0 && c0 <= 0xEF) {
    if (cont(1) && cont(2)) {
      char32_t r = ((c0 & 0x0Fu) << 12) | (at(1) << 6) | at(2);
      // Rejects overlong forms (below 0x800) and UTF-16 surrogates. A real U+FFFD in the text
      // passes here with width 3, so callers must test the width too to tell it from a decoding
      // error.
      if (r >= 0x800 && (r < 0xD800 || r > 0xDFFF)) return {r, 3};
    }
  } else if (c0 >= 0xF0 && c0 <= 0xF4) {
    if (cont(1) && cont(2) && cont(3)) {
      char32_t r = ((c0 & 0x07u) << 18) | (at(1) << 12) | (at(2) << 6) | at(3);
      if (r >= 0x10000 && r <= 0x10FFFF) return {r, 4};
    }
  }
  return {kRuneError, 1};
}

// Each invalid byte counts as one rune, because DecodeRune steps over it with width 1.
size_t RuneCount(std::string_view s) {
  size_t n = 0;
  while (!s.empty()) {
    s.remove_prefix(DecodeRune(s).second);
    ++n;
  }
  return n;
}

// Writes exactly `digits` lower-case hex digits, highest first and padded with zeros: v = 0xA0
// with 4 digits gives "00a0".
void AppendHex(std::string& out, std::uint32_t v, int digits) {
  for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) out.push_back(kLowerHex[(v >> shift) & 0xF]);
}

// appendEscapedRune of strconv.
void AppendEscapedRune(std::string& out, char32_t r, char quote, bool ascii_only) {
  // Must come before the printable test: the quote and the backslash are printable and would
  // otherwise go out unescaped and break the literal.
  if (r == static_cast<char32_t>(quote) || r == '\\') {
    out.push_back('\\');
    out.push_back(static_cast<char>(r));
    return;
  }
  if (ascii_only ? (r < 0x80 && IsPrint(r)) : IsPrint(r)) {
    AppendRune(out, r);
    return;
  }
  switch (r) {
    case '\a':
      out += "\\a";
      return;
    case '\b':
      out += "\\b";
      return;
    case '\f':
      out += "\\f";
      return;
    case '\n':
      out += "\\n";
      return;
    case '\r':
      out += "\\r";
      return;
    case '\t':
      out += "\\t";
      return;
    case '\v':
      out += "\\v";
      return;
    default:
      break;
  }
  if (r < ' ' || r == 0x7F) {
    out += "\\x";
    AppendHex(out, r, 2);
  } else if (r < 0x10000) {
    out += "\\u";
    AppendHex(out, r, 4);
  } else {
    out += "\\U";
    AppendHex(out, r, 8);
  }
}

std::string QuoteWith(std::string_view s, char quote, bool ascii_only) {
  std::string out;
  out.reserve(s.size() + 2);
  out.push_back(quote);
  while (!s.empty()) {
    auto [r, width] = DecodeRune(s);
    // An invalid byte is kept by value, as in \xff. A genuine U+FFFD has width 3 and goes through
    // the normal escaping instead.
    if (width == 1 && r == kRuneError) {
      out += "\\x";
      AppendHex(out, static_cast<unsigned char>(s[0]), 2);
    } else {
      AppendEscapedRune(out, r, quote, ascii_only);
    }
    s.remove_prefix(width);
  }
  out.push_back(quote);
  return out;
}

// The decimal digits of a float64 as strconv works with them: d holds the digits without
// trailing zeros, dp is the position of the decimal point (value = 0.d * 10^dp).
struct Decimal {
  // For 1500 this is d = "15" and dp = 4, since 0.15 * 10^4 = 1500. Zero is an empty d with dp =
  // 0.
  std::string d;
  int dp = 0;
};

// std::to_chars into a buffer that always has room: a precision has no upper bound here, and the
// fixed form of a double has at most 309 digits before the point.
std::string ToChars(double abs, std::chars_format form, int precision) {
  size_t room = (precision < 0 ? 0 : static_cast<size_t>(precision)) + 400;
  std::string buf(room, '\0');
  auto res = precision < 0 ? std::to_chars(buf.data(), buf.data() + buf.size(), abs, form)
                           : std::to_chars(buf.data(), buf.data() + buf.size(), abs, form, precision);
  // On failure the result is an empty string, not a partly filled buffer.
  buf.resize(res.ec == std::errc{} ? static_cast<size_t>(res.ptr - buf.data()) : 0);
  return buf;
}

// Digits from std::to_chars in scientific form ("d.ddde+XX"); `precision` < 0 gives the shortest.
Decimal ScientificDigits(double abs, int precision) {
  Decimal dec;
  if (abs == 0) return dec;
  std::string buf = ToChars(abs, std::chars_format::scientific, precision);
  std::string_view text(buf);
  size_t e = text.find('e');
  for (char c : text.substr(0, e)) {
    if (c != '.') dec.d.push_back(c);
  }
  int exp = 0;
  std::string_view es = text.substr(e + 1);
  bool neg = es[0] == '-';
  // from_chars doesn't accept a leading '+', so the sign is skipped and applied by hand.
  std::from_chars(es.data() + 1, es.data() + es.size(), exp);
  // The text has one digit before the point while Decimal has none, hence the + 1: "1.5e+03" gives
  // dp = 4.
  dec.dp = (neg ? -exp : exp) + 1;
  while (!dec.d.empty() && dec.d.back() == '0') dec.d.pop_back();
  if (dec.d.empty()) dec.dp = 0;
  return dec;
}

// Writes d.ddde±XX with prec digits after the point, filling with zeros past the stored digits. It
// doesn't round, so the caller must have cut the digits to the wanted precision. With d = "15", dp
// = 4 and prec = 3 it gives "1.500e+03".
void FmtE(std::string& out, const Decimal& d, int prec, char fmt) {
  int nd = static_cast<int>(d.d.size());
  out.push_back(nd != 0 ? d.d[0] : '0');
  if (prec > 0) {
    out.push_back('.');
    int i = 1;
    int m = std::min(nd, prec + 1);
    if (i < m) {
      out.append(d.d, i, m - i);
      i = m;
    }
    for (; i <= prec; ++i) out.push_back('0');
  }
  out.push_back(fmt);
  // Moves the point from before the first digit to after it. Zero has no digits and would give -1
  // here, so its exponent is set to 0.
  int exp = nd == 0 ? 0 : d.dp - 1;
  out.push_back(exp < 0 ? '-' : '+');
  if (exp < 0) exp = -exp;
  // The exponent has at least two digits, as in e+06, and three only from 100 on.
  if (exp < 10) {
    out.push_back('0');
    out.push_back(static_cast<char>('0' + exp));
  } else if (exp < 100) {
    out.push_back(static_cast<char>('0' + exp / 10));
    out.push_back(static_cast<char>('0' + exp % 10));
  } else {
    out.push_back(static_cast<char>('0' + exp / 100));
    out.push_back(static_cast<char>('0' + exp / 10 % 10));
    out.push_back(static_cast<char>('0' + exp % 10));
  }
}

// Writes plain decimal notation with prec digits after the point, again without rounding. Places
// with no stored digit become '0': 0.025 is d = "25", dp = -1, so with prec = 3 the index j runs
// -1, 0, 1 and the result is "0.025".
void FmtF(std::string& out, const Decimal& d, int prec) {
  int nd = static_cast<int>(d.d.size());
  if (d.dp > 0) {
    int m = std::min(nd, d.dp);
    out.append(d.d, 0, m);
    // Restores the zeros that were stripped from the digits: "15" with dp = 4 becomes "1500".
    for (; m < d.dp; ++m) out.push_back('0');
  } else {
    out.push_back('0');
  }
  if (prec > 0) {
    out.push_back('.');
    for (int i = 1; i <= prec; ++i) {
      int j = d.dp + i - 1;
      out.push_back(j >= 0 && j < nd ? d.d[j] : '0');
    }
  }
}

}  // namespace

bool ValidUTF8(std::string_view s) {
  while (!s.empty()) {
    // Runs of ASCII, most of a long text, are passed eight bytes at a time.
    if (s.size() >= 8) {
      uint64_t w;
      // memcpy avoids an unaligned read. The mask tests the top bit of each byte, so byte order
      // doesn't matter.
      std::memcpy(&w, s.data(), 8);
      if ((w & 0x8080808080808080ull) == 0) {
        s.remove_prefix(8);
        continue;
      }
    }
    auto [r, width] = DecodeRune(s);
    // Both tests are needed, because a correctly encoded U+FFFD is valid text.
    if (r == kRuneError && width == 1) return false;
    s.remove_prefix(static_cast<size_t>(width));
  }
  return true;
}

void AppendRune(std::string& out, char32_t r) {
  // Surrogates and values past U+10FFFF have no UTF-8 encoding, so U+FFFD is written in their
  // place and the output stays valid.
  if (r > 0x10FFFF || (r >= 0xD800 && r <= 0xDFFF)) r = kRuneError;
  if (r < 0x80) {
    out.push_back(static_cast<char>(r));
  } else if (r < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (r >> 6)));
    out.push_back(static_cast<char>(0x80 | (r & 0x3F)));
  } else if (r < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (r >> 12)));
    out.push_back(static_cast<char>(0x80 | ((r >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (r & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (r >> 18)));
    out.push_back(static_cast<char>(0x80 | ((r >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((r >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (r & 0x3F)));
  }
}

bool IsPrint(char32_t r) {
  // Plain ASCII is answered without the character tables: control codes and DEL are not
  // printable, every other byte is.
  if (r < 0x80) return r >= 0x20 && r != 0x7F;
  if (r > 0x10FFFF) return false;
  // Letters, marks, numbers, punctuation and symbols are printable. The remaining categories are
  // not, which includes separators such as the no-break space U+00A0, as well as format,
  // private-use and unassigned code points.
  switch (utf8proc_category(static_cast<utf8proc_int32_t>(r))) {
    case UTF8PROC_CATEGORY_LU:
    case UTF8PROC_CATEGORY_LL:
    case UTF8PROC_CATEGORY_LT:
    case UTF8PROC_CATEGORY_LM:
    case UTF8PROC_CATEGORY_LO:
    case UTF8PROC_CATEGORY_MN:
    case UTF8PROC_CATEGORY_MC:
    case UTF8PROC_CATEGORY_ME:
    case UTF8PROC_CATEGORY_ND:
    case UTF8PROC_CATEGORY_NL:
    case UTF8PROC_CATEGORY_NO:
    case UTF8PROC_CATEGORY_PC:
    case UTF8PROC_CATEGORY_PD:
    case UTF8PROC_CATEGORY_PS:
    case UTF8PROC_CATEGORY_PE:
    case UTF8PROC_CATEGORY_PI:
    case UTF8PROC_CATEGORY_PF:
    case UTF8PROC_CATEGORY_PO:
    case UTF8PROC_CATEGORY_SM:
    case UTF8PROC_CATEGORY_SC:
    case UTF8PROC_CATEGORY_SK:
    case UTF8PROC_CATEGORY_SO:
      return true;
    default:
      return false;
  }
}

std::string Quote(std::string_view s) { return QuoteWith(s, '"', false); }
std::string QuoteToASCII(std::string_view s) { return QuoteWith(s, '"', true); }

// Tells whether s can stand unchanged between backquotes. Nothing can be escaped there, so a
// backquote, invalid UTF-8, DEL and control codes other than tab, newline included, rule it out.
bool CanBackquote(std::string_view s) {
  while (!s.empty()) {
    auto [r, width] = DecodeRune(s);
    s.remove_prefix(width);
    if (width > 1) {
      // U+FEFF is the byte order mark, which is invisible in the output.
      if (r == 0xFEFF) return false;
      continue;
    }
    if (r == kRuneError) return false;
    if ((r < ' ' && r != '\t') || r == '`' || r == 0x7F) return false;
  }
  return true;
}

// A negative prec asks for the fewest digits that still read back as the same double. With a
// precision given, the e and f forms come straight from to_chars, which rounds correctly; the
// other cases go through Decimal. Letters other than e and f, in either case, are treated as the g
// form.
std::string FormatFloat(double f, char fmt, int prec) {
  if (std::isnan(f)) return "NaN";
  if (std::isinf(f)) return f > 0 ? "+Inf" : "-Inf";
  std::string out;
  // signbit rather than f < 0, so that negative zero keeps its sign and prints as "-0".
  bool neg = std::signbit(f);
  double abs = std::fabs(f);
  if (neg) out.push_back('-');
  bool shortest = prec < 0;
  char lower = static_cast<char>(fmt | 0x20);
  if (!shortest && lower == 'e') {
    std::string text = ToChars(abs, std::chars_format::scientific, prec);
    for (char c : text) out.push_back(c == 'e' ? fmt : c);
    return out;
  }
  if (!shortest && lower == 'f') {
    out += ToChars(abs, std::chars_format::fixed, prec);
    return out;
  }
  Decimal d;
  if (shortest) {
    d = ScientificDigits(abs, -1);
    int nd = static_cast<int>(d.d.size());
    // Turns "shortest" into a real precision for the chosen form: e has one digit before the
    // point, so nd - 1 remain; f needs nd - dp places, so 0.025 (nd = 2, dp = -1) needs 3; g
    // counts the significant digits themselves.
    switch (lower) {
      case 'e':
        prec = nd - 1;
        break;
      case 'f':
        prec = std::max(nd - d.dp, 0);
        break;
      default:
        prec = nd;
        break;
    }
  } else {
    // The g form counts significant digits, and there is at least one. ScientificDigits counts
    // digits after the point, hence prec - 1 below.
    if (prec == 0) prec = 1;
    d = ScientificDigits(abs, prec - 1);
  }
  int nd = static_cast<int>(d.d.size());
  switch (lower) {
    case 'e':
      FmtE(out, d, prec, fmt);
      return out;
    case 'f':
      FmtF(out, d, prec);
      return out;
    default: {
      int eprec = prec;
      if (eprec > nd && nd >= d.dp) eprec = nd;
      // Shortest output switches to an exponent from 10^6 on, however many digits it has: 100000
      // stays "100000" (exp = 5), while 1000000 becomes "1e+06" (exp = 6).
      if (shortest) eprec = 6;
      int exp = d.dp - 1;
      if (nd == 0) exp = -1;
      if (exp < -4 || exp >= eprec) {
        if (prec > nd) prec = nd;
        FmtE(out, d, prec - 1, fmt == 'G' ? 'E' : 'e');
        return out;
      }
      // Drops the trailing zeros the precision would ask for: 2.5 with prec = 6 has nd = 2 and dp
      // = 1, so one decimal is left and the result is "2.5". For 100, nd - dp is negative, which
      // is why the next line clamps at 0.
      if (prec > d.dp) prec = nd;
      FmtF(out, d, std::max(prec - d.dp, 0));
      return out;
    }
  }
}

// A kivo::Error that tests false counts as nil, just like an Arg that holds no value.
bool Arg::IsNil() const {
  if (std::holds_alternative<std::monostate>(value_)) return true;
  if (auto* e = std::get_if<kivo::Error>(&value_)) return !*e;
  return false;
}

std::string Arg::TypeName() const {
  if (IsNil()) return "<nil>";
  // An explicit type name wins over the one derived from the held value, but not over nil, which
  // is tested first.
  if (!type_name_.empty()) return type_name_;
  struct Visitor {
    std::string operator()(std::monostate) const { return "<nil>"; }
    std::string operator()(const std::string&) const { return "string"; }
    std::string operator()(std::int64_t) const { return "int"; }
    std::string operator()(std::uint64_t) const { return "uint"; }
    std::string operator()(double) const { return "float64"; }
    std::string operator()(bool) const { return "bool"; }
    std::string operator()(const std::vector<std::string>&) const { return "[]string"; }
    std::string operator()(const kivo::Error& e) const {
      // Checked before Unwrap so that an error wrapping several others is named as such whatever
      // Unwrap returns for it.
      if (!e.UnwrapMore().empty()) return "*fmt.wrapErrors";
      if (e.Unwrap()) return "*fmt.wrapError";
      return "*errors.errorString";
    }
  };
  return std::visit(Visitor{}, value_);
}

namespace {

// The printer of one Sprintf call: fmt's pp and fmt types folded together.
class Printer {
 public:
  explicit Printer(bool wrap_errs) : wrap_errs_(wrap_errs) {}

  std::string buf;
  // Argument indexes used by %w, in the order the verbs appear in the format. An index can repeat
  // when the format uses explicit indexes.
  std::vector<size_t> wrapped;
  // Set once the format holds an explicit "[n]". It turns off the check for unused arguments and
  // tells FormatError to sort the wrapped indexes.
  bool reordered = false;

  void DoPrintf(std::string_view format, std::span<const Arg> a);
  void DoPrint(std::span<const Arg> a, bool line);

 private:
  struct Flags {
    // For %v and %w, DoPrintf moves sharp and plus into sharp_v and plus_v and clears the
    // originals, so "%#v" doesn't also trigger what '#' means to the plain formatters.
    bool wid_present = false, prec_present = false, minus = false, plus = false, sharp = false, space = false,
         zero = false, plus_v = false, sharp_v = false;
    int wid = 0, prec = 0;
  };

  void ClearFlags() { f_ = Flags{}; }
  // Fills with zeros while the zero flag is set. Callers that need blanks turn the flag off around
  // the call and restore it afterwards.
  void WritePadding(int n) {
    if (n <= 0) return;
    buf.append(static_cast<size_t>(n), f_.zero ? '0' : ' ');
  }
  void Pad(std::string_view s) {
    if (!f_.wid_present || f_.wid == 0) {
      buf += s;
      return;
    }
    // Width counts runes, not bytes: "é" in width 3 gets two fill characters although it takes two
    // bytes.
    int width = f_.wid - static_cast<int>(RuneCount(s));
    if (!f_.minus) {
      WritePadding(width);
      buf += s;
    } else {
      // The fill on the right is blanks, because DoPrintf clears the zero flag whenever it sets
      // minus.
      buf += s;
      WritePadding(width);
    }
  }
  // Precision counts runes, so a multi-byte character isn't cut: "héllo" with precision 2 gives
  // "hé", three bytes. Without a precision s is returned whole. The result is a view into s.
  std::string_view Truncate(std::string_view s) const {
    if (f_.prec_present) {
      size_t i = 0;
      int n = f_.prec;
      while (i < s.size()) {
        if (n-- <= 0) return s.substr(0, i);
        i += DecodeRune(s.substr(i)).second;
      }
    }
    return s;
  }
  void FmtS(std::string_view s) { Pad(Truncate(s)); }
  void FmtQ(std::string_view s) {
    s = Truncate(s);
    // '#' is preferred over '+', but text that can't stand between backquotes falls through to the
    // escaped forms.
    if (f_.sharp && CanBackquote(s)) {
      std::string quoted;
      quoted.reserve(s.size() + 2);
      quoted.push_back('`');
      quoted.append(s);
      quoted.push_back('`');
      Pad(quoted);
    } else if (f_.plus) {
      Pad(QuoteToASCII(s));
    } else {
      Pad(Quote(s));
    }
  }
  void FmtSx(std::string_view s, const char* digits);
  void FmtInteger(std::uint64_t u, int base, bool is_signed, char32_t verb, const char* digits);
  void FmtC(std::uint64_t c) {
    std::string s;
    // A negative integer arrives here as a huge unsigned value, so it too becomes U+FFFD.
    AppendRune(s, c > 0x10FFFF ? kRuneError : static_cast<char32_t>(c));
    Pad(s);
  }
  void FmtQc(std::uint64_t c) {
    char32_t r = c > 0x10FFFF ? kRuneError : static_cast<char32_t>(c);
    if (r >= 0xD800 && r <= 0xDFFF) r = kRuneError;
    std::string s = "'";
    AppendEscapedRune(s, r, '\'', f_.plus);
    s.push_back('\'');
    Pad(s);
  }
  void FmtFloat(double v, char verb, int prec);
  // U+0078, or with '#' U+0078 'x' for a printable rune.
  void FmtUnicode(std::uint64_t u) {
    std::string digits;
    for (std::uint64_t v = u; v != 0; v >>= 4) digits.push_back(kUpperHex[v & 0xF]);
    int prec = f_.prec_present && f_.prec > 4 ? f_.prec : 4;
    // The digits are stored lowest first, so zeros appended here end up in front once reversed.
    // Zero itself produces no digits in the loop and comes out as U+0000.
    if (static_cast<int>(digits.size()) < prec) digits.append(prec - digits.size(), '0');
    std::string s = "U+";
    s.append(digits.rbegin(), digits.rend());
    if (f_.sharp && u <= 0x10FFFF && IsPrint(static_cast<char32_t>(u))) {
      s += " '";
      AppendRune(s, static_cast<char32_t>(u));
      s += "'";
    }
    bool old_zero = f_.zero;
    // Zero padding would put zeros in front of "U+", so blanks are used.
    f_.zero = false;
    Pad(s);
    f_.zero = old_zero;
  }

  void BadVerb(char32_t verb, const Arg& arg);
  void PrintArg(const Arg& arg, char32_t verb);
  void PrintInteger(std::uint64_t v, bool is_signed, char32_t verb, const Arg& arg);
  void PrintString(const std::string& s, char32_t verb, const Arg& arg);

  // True for FormatError, where %w is formatted like %v, with its '#' handling included. Otherwise
  // %w prints the plain message.
  bool wrap_errs_;
  Flags f_;
  // Goes false when a directive has a bad or misplaced "[n]", and DoPrintf then writes BADINDEX
  // instead of using an argument. It is reset for each directive.
  bool good_arg_num_ = true;
};

// Writes the bytes of s in hex. Precision here limits bytes, not runes, and the full width is
// worked out first because the output goes straight to buf without Pad. For "ab", '#' gives
// "0x6162" (width 4 + 2) and "# " gives "0x61 0x62" (width 8 + 1).
void Printer::FmtSx(std::string_view s, const char* digits) {
  int length = static_cast<int>(s.size());
  if (f_.prec_present && f_.prec < length) length = f_.prec;
  int width = 2 * length;
  if (width > 0) {
    if (f_.space) {
      if (f_.sharp) width *= 2;
      width += length - 1;
    } else if (f_.sharp) {
      width += 2;
    }
  } else {
    if (f_.wid_present) WritePadding(f_.wid);
    return;
  }
  if (f_.wid_present && f_.wid > width && !f_.minus) WritePadding(f_.wid - width);
  if (f_.sharp) {
    buf.push_back('0');
    // Index 16 of the digit tables holds the 'x' or 'X' of the prefix, so its case follows the
    // verb.
    buf.push_back(digits[16]);
  }
  for (int i = 0; i < length; ++i) {
    if (f_.space && i > 0) {
      buf.push_back(' ');
      if (f_.sharp) {
        buf.push_back('0');
        buf.push_back(digits[16]);
      }
    }
    unsigned char c = s[i];
    buf.push_back(digits[c >> 4]);
    buf.push_back(digits[c & 0xF]);
  }
  if (f_.wid_present && f_.wid > width && f_.minus) WritePadding(f_.wid - width);
}

// Builds the number backwards, lowest digit first, then zeros, prefix and sign, and reverses it at
// the end. u carries the bits of a signed value when is_signed is true.
void Printer::FmtInteger(std::uint64_t u, int base, bool is_signed, char32_t verb, const char* digits) {
  bool negative = is_signed && static_cast<std::int64_t>(u) < 0;
  // Negating in unsigned arithmetic also works for the smallest int64, whose magnitude 2^63
  // doesn't fit in a signed value.
  if (negative) u = ~u + 1;
  int prec = 0;
  if (f_.prec_present) {
    prec = f_.prec;
    // With an explicit precision of 0 the value 0 has no digits at all, so just the width is
    // filled, with blanks.
    if (prec == 0 && u == 0) {
      bool old_zero = f_.zero;
      f_.zero = false;
      WritePadding(f_.wid);
      f_.zero = old_zero;
      return;
    }
  } else if (f_.zero && !f_.minus && f_.wid_present) {
    // Zero padding is done as a minimum digit count so that the sign stays in front: -42 in "%06d"
    // gives prec = 5, then "00042", then "-00042". One place is given up for the sign.
    prec = f_.wid;
    if (negative || f_.plus || f_.space) --prec;
  }
  std::string digits_text;
  do {
    digits_text.push_back(digits[u % base]);
    u /= base;
  } while (u != 0);
  while (static_cast<int>(digits_text.size()) < prec) digits_text.push_back('0');
  if (f_.sharp) {
    switch (base) {
      case 2:
        digits_text += "b0";
        break;
      case 8:
        // An octal number that already starts with 0, through padding or because it is zero, needs
        // no further prefix.
        if (digits_text.back() != '0') digits_text.push_back('0');
        break;
      case 16:
        digits_text.push_back(digits[16]);
        digits_text.push_back('0');
        break;
      default:
        break;
    }
  }
  if (verb == 'O') digits_text += "o0";
  if (negative) {
    digits_text.push_back('-');
  } else if (f_.plus) {
    digits_text.push_back('+');
  } else if (f_.space) {
    digits_text.push_back(' ');
  }
  std::string text(digits_text.rbegin(), digits_text.rend());
  bool old_zero = f_.zero;
  // Any zeros were added as digits above, so what is left to pad must be blanks.
  f_.zero = false;
  Pad(text);
  f_.zero = old_zero;
}

void Printer::FmtFloat(double v, char verb, int prec) {
  if (f_.prec_present) prec = f_.prec;
  std::string num = FormatFloat(v, verb, prec);
  // From here on num[0] is a sign, which lets the code below look at num[1] and drop or replace
  // the sign in one place.
  if (num[0] != '-' && num[0] != '+') num.insert(num.begin(), '+');
  if (f_.space && num[0] == '+' && !f_.plus) num[0] = ' ';
  // Infinity and NaN are padded with blanks, since zeros in front would make no sense. NaN loses
  // the added '+' unless a sign flag was given, while infinity keeps its sign.
  if (num[1] == 'I' || num[1] == 'N') {
    bool old_zero = f_.zero;
    f_.zero = false;
    if (num[1] == 'N' && !f_.space && !f_.plus) num.erase(0, 1);
    Pad(num);
    f_.zero = old_zero;
    return;
  }
  if (f_.plus || num[0] != '+') {
    if (f_.zero && f_.wid_present && f_.wid > static_cast<int>(num.size())) {
      // The sign goes before the zeros: 3.14159 in "%+08.2f" is "+3.14", five characters, so three
      // zeros follow the '+' and the result is "+0003.14".
      buf.push_back(num[0]);
      WritePadding(f_.wid - static_cast<int>(num.size()));
      buf.append(num, 1);
      return;
    }
    Pad(num);
    return;
  }
  Pad(std::string_view(num).substr(1));
}

// Writes the mark for a verb that doesn't fit the type, such as %!d(string=hi). The nested
// PrintArg can't come back here, because 'v' is handled for each held type and nil doesn't take
// that branch.
void Printer::BadVerb(char32_t verb, const Arg& arg) {
  buf += "%!";
  AppendRune(buf, verb);
  buf.push_back('(');
  if (!arg.IsNil()) {
    buf += arg.TypeName();
    buf.push_back('=');
    PrintArg(arg, 'v');
  } else {
    buf += "<nil>";
  }
  buf.push_back(')');
}

void Printer::PrintInteger(std::uint64_t v, bool is_signed, char32_t verb, const Arg& arg) {
  switch (verb) {
    case 'v':
    case 'd':
      FmtInteger(v, 10, is_signed, verb, kLowerHex);
      break;
    case 'b':
      FmtInteger(v, 2, is_signed, verb, kLowerHex);
      break;
    case 'o':
    case 'O':
      FmtInteger(v, 8, is_signed, verb, kLowerHex);
      break;
    case 'x':
      FmtInteger(v, 16, is_signed, verb, kLowerHex);
      break;
    case 'X':
      FmtInteger(v, 16, is_signed, verb, kUpperHex);
      break;
    case 'c':
      FmtC(v);
      break;
    case 'q':
      FmtQc(v);
      break;
    case 'U':
      FmtUnicode(v);
      break;
    default:
      BadVerb(verb, arg);
      break;
  }
}

void Printer::PrintString(const std::string& s, char32_t verb, const Arg& arg) {
  switch (verb) {
    case 'v':
      if (f_.sharp_v) {
        // DoPrintf has already moved '#' out of f_.sharp, so FmtQ uses double quotes here and not
        // backquotes.
        FmtQ(s);
      } else {
        FmtS(s);
      }
      break;
    case 's':
      FmtS(s);
      break;
    case 'x':
      FmtSx(s, kLowerHex);
      break;
    case 'X':
      FmtSx(s, kUpperHex);
      break;
    case 'q':
      FmtQ(s);
      break;
    default:
      BadVerb(verb, arg);
      break;
  }
}

// Settles nil and %T first, since they don't depend on the held type, and then branches on the
// type. The width and precision in f_ apply to each piece passed to a formatter, so for a list
// they apply to each element and not to the whole.
void Printer::PrintArg(const Arg& arg, char32_t verb) {
  if (arg.IsNil()) {
    if (verb == 'T' || verb == 'v') {
      Pad("<nil>");
    } else {
      BadVerb(verb, arg);
    }
    return;
  }
  if (verb == 'T') {
    FmtS(arg.TypeName());
    return;
  }
  const Arg::Value& value = arg.value();
  if (auto* s = std::get_if<std::string>(&value)) {
    PrintString(*s, verb, arg);
  } else if (auto* i = std::get_if<std::int64_t>(&value)) {
    PrintInteger(static_cast<std::uint64_t>(*i), true, verb, arg);
  } else if (auto* u = std::get_if<std::uint64_t>(&value)) {
    PrintInteger(*u, false, verb, arg);
  } else if (auto* d = std::get_if<double>(&value)) {
    switch (verb) {
      case 'v':
        FmtFloat(*d, 'g', -1);
        break;
      case 'g':
      case 'G':
        FmtFloat(*d, static_cast<char>(verb), -1);
        break;
      case 'f':
      case 'F':
        FmtFloat(*d, 'f', 6);
        break;
      case 'e':
      case 'E':
        FmtFloat(*d, static_cast<char>(verb), 6);
        break;
      default:
        BadVerb(verb, arg);
        break;
    }
  } else if (auto* b = std::get_if<bool>(&value)) {
    if (verb == 't' || verb == 'v') {
      Pad(*b ? "true" : "false");
    } else {
      BadVerb(verb, arg);
    }
  } else if (auto* list = std::get_if<std::vector<std::string>>(&value)) {
    if (f_.sharp_v) {
      buf += "[]string{";
      for (size_t k = 0; k < list->size(); ++k) {
        if (k > 0) buf += ", ";
        FmtQ((*list)[k]);
      }
      buf.push_back('}');
      return;
    }
    buf.push_back('[');
    for (size_t k = 0; k < list->size(); ++k) {
      if (k > 0) buf.push_back(' ');
      // Passing the element as its own Arg makes a bad verb report the element and not the list.
      PrintString((*list)[k], verb, Arg((*list)[k]));
    }
    buf.push_back(']');
  } else if (auto* e = std::get_if<kivo::Error>(&value)) {
    switch (verb) {
      case 'w':
        if (!wrap_errs_) {
          // A %w outside Errorf prints as %v: the message is what a reader wants.
          FmtS(e->message());
          break;
        }
        [[fallthrough]];
      case 'v':
      case 's':
      case 'x':
      case 'X':
      case 'q':
        // PrintString has no case for 'w', so it is mapped to 'v'.
        PrintString(e->message(), verb == 'w' ? 'v' : verb, arg);
        break;
      default:
        buf += "&{%!";
        AppendRune(buf, verb);
        buf += "(string=";
        buf += e->message();
        buf += ")}";
        break;
    }
  }
}

// parsenum of fmt: at most 1e6, digits only.
bool ParseNum(std::string_view s, size_t& i, size_t end, int& num) {
  num = 0;
  bool isnum = false;
  while (i < end && s[i] >= '0' && s[i] <= '9') {
    // The limit is tested before the next digit is added, so num can't overflow: at most 1000000 *
    // 10 + 9. When it is exceeded, i jumps to end and the rest of the range is skipped.
    if (num > 1000000) {
      num = 0;
      i = end;
      return false;
    }
    num = num * 10 + (s[i] - '0');
    isnum = true;
    ++i;
  }
  return isnum;
}

// Reads a '*' width or precision from the arguments. An argument of the wrong type or out of range
// is still consumed, so the verb then takes the one after it; num is 0 in that case.
bool IntFromArg(std::span<const Arg> a, size_t& arg_num, int& num) {
  num = 0;
  bool is_int = false;
  if (arg_num < a.size()) {
    const auto& v = a[arg_num].value();
    if (auto* i = std::get_if<std::int64_t>(&v)) {
      if (*i >= -1000000 && *i <= 1000000) {
        num = static_cast<int>(*i);
        is_int = true;
      }
    } else if (auto* u = std::get_if<std::uint64_t>(&v)) {
      if (*u <= 1000000) {
        num = static_cast<int>(*u);
        is_int = true;
      }
    }
    ++arg_num;
  }
  return is_int;
}

// Copies literal text up to each '%', then reads flags, optional index, width, precision and verb
// in that order. arg_num is the next argument to use: it moves on after each use, and "[n]" sets
// it to n - 1, from where counting goes on.
void Printer::DoPrintf(std::string_view format, std::span<const Arg> a) {
  size_t end = format.size();
  size_t arg_num = 0;
  bool after_index = false;
  reordered = false;

  // argNumber of fmt: an explicit "[n]" argument index.
  auto arg_number = [&](size_t& i) {
    if (i >= end || format[i] != '[') return false;
    reordered = true;
    size_t close = format.find(']', i + 1);
    // The shortest valid index, "[1]", takes three characters. Without a closing bracket just the
    // '[' is skipped, so the text after it is still read as part of the directive.
    if (end - i < 3 || close == std::string_view::npos) {
      good_arg_num_ = false;
      i += 1;
      return false;
    }
    size_t j = i + 1;
    int index = 0;
    bool ok = ParseNum(format, j, close, index) && j == close;
    i = close + 1;
    if (ok && index >= 1 && static_cast<size_t>(index - 1) < a.size()) {
      arg_num = static_cast<size_t>(index - 1);
      return true;
    }
    good_arg_num_ = false;
    // A well-formed index that is out of range still counts as an index, so the position checks on
    // after_index apply to it as well.
    return ok;
  };

  for (size_t i = 0; i < end;) {
    good_arg_num_ = true;
    size_t lasti = i;
    while (i < end && format[i] != '%') ++i;
    if (i > lasti) buf.append(format, lasti, i - lasti);
    if (i >= end) break;
    ++i;
    ClearFlags();
    bool simple_done = false;
    for (; i < end; ++i) {
      char c = format[i];
      if (c == '#') {
        f_.sharp = true;
      } else if (c == '0') {
        // Zeros on the right would change the number, so '-' overrides '0' whichever comes first.
        f_.zero = !f_.minus;
      } else if (c == '+') {
        f_.plus = true;
      } else if (c == '-') {
        f_.minus = true;
        f_.zero = false;
      } else if (c == ' ') {
        f_.space = true;
      } else {
        // Shortcut for a lower-case verb directly after the flags with an argument left. Anything
        // else, such as an upper-case verb, "%%", a width or a missing argument, goes through the
        // full parse below.
        if (c >= 'a' && c <= 'z' && arg_num < a.size()) {
          if (c == 'w') wrapped.push_back(arg_num);
          if (c == 'v' || c == 'w') {
            f_.sharp_v = f_.sharp;
            f_.sharp = false;
            f_.plus_v = f_.plus;
            f_.plus = false;
          }
          PrintArg(a[arg_num], static_cast<char32_t>(c));
          ++arg_num;
          ++i;
          simple_done = true;
        }
        break;
      }
    }
    if (simple_done) continue;

    after_index = arg_number(i);

    if (i < end && format[i] == '*') {
      ++i;
      f_.wid_present = IntFromArg(a, arg_num, f_.wid);
      if (!f_.wid_present) buf += "%!(BADWIDTH)";
      // A negative width from an argument means left-justified: "%*d" with -5 acts like "%-5d".
      if (f_.wid < 0) {
        f_.wid = -f_.wid;
        f_.minus = true;
        f_.zero = false;
      }
      after_index = false;
    } else {
      f_.wid_present = ParseNum(format, i, end, f_.wid);
      // An index must stand directly before a '*' or the verb, so digits after it, as in "%[3]2d",
      // make the directive a bad index.
      if (after_index && f_.wid_present) good_arg_num_ = false;
    }

    if (i + 1 < end && format[i] == '.') {
      ++i;
      if (after_index) good_arg_num_ = false;
      after_index = arg_number(i);
      if (i < end && format[i] == '*') {
        ++i;
        f_.prec_present = IntFromArg(a, arg_num, f_.prec);
        if (f_.prec < 0) {
          f_.prec = 0;
          f_.prec_present = false;
        }
        if (!f_.prec_present) buf += "%!(BADPREC)";
        after_index = false;
      } else {
        f_.prec_present = ParseNum(format, i, end, f_.prec);
        if (!f_.prec_present) {
          // A '.' without digits means precision 0, so "%.f" acts like "%.0f".
          f_.prec = 0;
          f_.prec_present = true;
        }
      }
    }

    // Looks for an index before the verb unless one was just read and not yet used up by a '*'.
    if (!after_index) after_index = arg_number(i);

    if (i >= end) {
      buf += "%!(NOVERB)";
      break;
    }

    auto [verb, size] = DecodeRune(format.substr(i));
    i += size;

    // "%%" consumes no argument and is tested first, so it prints even when the index was bad or
    // no arguments are left.
    if (verb == '%') {
      buf.push_back('%');
    } else if (!good_arg_num_) {
      buf += "%!";
      AppendRune(buf, verb);
      buf += "(BADINDEX)";
    } else if (arg_num >= a.size()) {
      buf += "%!";
      AppendRune(buf, verb);
      buf += "(MISSING)";
    } else {
      if (verb == 'w') wrapped.push_back(arg_num);
      if (verb == 'v' || verb == 'w') {
        f_.sharp_v = f_.sharp;
        f_.sharp = false;
        f_.plus_v = f_.plus;
        f_.plus = false;
      }
      PrintArg(a[arg_num], verb);
      ++arg_num;
    }
  }

  // After explicit indexes, unused arguments can't be told from deliberately skipped ones, so they
  // are reported for purely sequential formats alone.
  if (!reordered && arg_num < a.size()) {
    // Without this, the width or flags of the last directive would shape the list of extra
    // arguments.
    ClearFlags();
    buf += "%!(EXTRA ";
    for (size_t k = arg_num; k < a.size(); ++k) {
      if (k > arg_num) buf += ", ";
      if (a[k].IsNil()) {
        buf += "<nil>";
      } else {
        buf += a[k].TypeName();
        buf.push_back('=');
        PrintArg(a[k], 'v');
      }
    }
    buf.push_back(')');
  }
}

void Printer::DoPrint(std::span<const Arg> a, bool line) {
  bool prev_string = false;
  for (size_t k = 0; k < a.size(); ++k) {
    bool is_string = std::holds_alternative<std::string>(a[k].value());
    // println style puts a space between all operands, print style just where neither neighbour is
    // a string: "a", 1, 2, "b" gives "a1 2b".
    if (k > 0 && (line || (!is_string && !prev_string))) buf.push_back(' ');
    ClearFlags();
    PrintArg(a[k], 'v');
    prev_string = is_string;
  }
  if (line) buf.push_back('\n');
}

}  // namespace

std::string Format(std::string_view format, std::span<const Arg> args) {
  Printer p(false);
  p.DoPrintf(format, args);
  // buf is a member and not a local variable, so without std::move the return would copy it.
  return std::move(p.buf);
}

std::string FormatSprint(std::span<const Arg> args) {
  Printer p(false);
  p.DoPrint(args, false);
  return std::move(p.buf);
}

std::string FormatSprintln(std::span<const Arg> args) {
  Printer p(false);
  p.DoPrint(args, true);
  return std::move(p.buf);
}

// Formats the message first and then picks the kind of error by how many %w verbs were used: none
// gives a plain error, one a single wrap, and more a wrap of several errors.
kivo::Error FormatError(std::string_view format, std::span<const Arg> args) {
  Printer p(true);
  p.DoPrintf(format, args);
  std::vector<size_t> indexes = p.wrapped;
  if (indexes.empty()) return kivo::Error(std::move(p.buf));
  auto error_at = [&](size_t k) -> kivo::Error {
    if (auto* e = std::get_if<kivo::Error>(&args[k].value())) return *e;
    // A %w given something other than an error yields an empty Error; the message already holds
    // the bad-verb mark for it.
    return {};
  };
  if (indexes.size() == 1) return kivo::Error::Wrap(std::move(p.buf), error_at(indexes[0]));
  // The errors are wrapped in argument order and each once. Sequential formats record rising
  // indexes already. "%[2]w %[1]w %[2]w" records 1, 0, 1, which sorts to 0, 1, 1, and the loop
  // below skips the repeat, which it can spot just between neighbours.
  if (p.reordered) std::sort(indexes.begin(), indexes.end());
  std::vector<kivo::Error> errs;
  for (size_t k = 0; k < indexes.size(); ++k) {
    if (k > 0 && indexes[k - 1] == indexes[k]) continue;
    if (kivo::Error e = error_at(indexes[k])) errs.push_back(std::move(e));
  }
  return kivo::Error::WrapAll(std::move(p.buf), errs);
}

}  // namespace kivo::gofmt
