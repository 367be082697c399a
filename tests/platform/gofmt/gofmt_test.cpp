/*
 * Pins the text formatting to Go's results, byte for byte: quoted strings, floating-point numbers,
 * Sprintf with its verbs and flags, and errors built by Errorf. Most tests are tables of input and
 * wanted text run through one loop. Misuse of a format is part of the contract too: a wrong verb
 * or a missing or surplus argument leaves a marker in the output instead of failing the call. The
 * Errorf tests go beyond the text and check which errors stay reachable through Is, Find, Unwrap
 * and UnwrapMore.
 */
#include "platform/gofmt/gofmt.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace kivo::gofmt {
namespace {

using Texts = std::vector<std::string>;

TEST(Quote, MatchesGoStrconvQuote) {
  struct Case {
    std::string in, want;
  };
  const Case cases[] = {
      {"hello", R"("hello")"},
      {"", R"("")"},
      {"\a\b\f\n\r\t\v\\\"", R"("\a\b\f\n\r\t\v\\\"")"},
      {"it's", R"("it's")"},
      {std::string("\x00\x01\x1f\x7f", 4), R"("\x00\x01\x1f\x7f")"},
      {"\xff", R"("\xff")"},
      {"a\xc3", R"("a\xc3")"},                // truncated sequence
      {"\xc0\xaf", R"("\xc0\xaf")"},          // overlong
      {"\xed\xa0\x80", R"("\xed\xa0\x80")"},  // encoded surrogate
      {"\xef\xbf\xbd", "\"\xef\xbf\xbd\""},   // a real U+FFFD is printable
      {"日本語", "\"日本語\""},
      {"caf\xc3\xa9", "\"caf\xc3\xa9\""},
      {"e\xcc\x81", "\"e\xcc\x81\""},                // combining mark
      {"\xf0\x9f\x98\x80", "\"\xf0\x9f\x98\x80\""},  // emoji
      {"\xc2\xa0", R"("\u00a0")"},                   // no-break space is not printable
      {"\xc2\xad", R"("\u00ad")"},                   // soft hyphen (format)
      {"\xe2\x80\x8b", R"("\u200b")"},               // zero width space
      {"\xe2\x80\xa8", R"("\u2028")"},               // line separator
      {"\xef\xbb\xbf", R"("\ufeff")"},
      {"\xee\x80\x80", R"("\ue000")"},          // private use
      {"\xcd\xb8", R"("\u0378")"},              // unassigned
      {"\xf3\xa0\x80\x81", R"("\U000e0001")"},  // language tag
      {"\xc2\x85", R"("\u0085")"},              // C1 control
      {"tab\there", R"("tab\there")"},
  };
  for (const auto& c : cases) EXPECT_EQ(Quote(c.in), c.want) << c.in;
}

// Every ASCII byte: the printable ones stand as they are (but for the quote and the backslash),
// the control codes and DEL are escaped.
TEST(Quote, EachASCIIByte) {
  for (int c = 0; c < 0x80; ++c) {
    // The count and character constructor keeps the NUL byte of c = 0, which a C string would
    // lose.
    const std::string in(1, static_cast<char>(c));
    const std::string got = Quote(in);
    if (c == '"' || c == '\\') {
      EXPECT_EQ(got, std::string("\"\\") + in + "\"");
    } else if (c >= 0x20 && c != 0x7F) {
      EXPECT_EQ(got, "\"" + in + "\"") << c;
    } else {
      // Only the opening quote and a backslash are compared, because the escapes differ in form: a
      // newline is \n, while 0x01 is \x01. The table above holds exact forms.
      EXPECT_EQ(got.substr(0, 2), "\"\\") << c;
    }
  }
}

TEST(Quote, ToASCIIAndBackquote) {
  EXPECT_EQ(QuoteToASCII("\xe2\x98\xba"), R"("\u263a")");
  // U+1F600 does not fit in four hex digits, so the eight-digit form is used; the x behind it must
  // stay a separate character.
  EXPECT_EQ(QuoteToASCII("\xf0\x9f\x98\x80x"), R"("\U0001f600x")");
  EXPECT_EQ(QuoteToASCII("a\nb"), R"("a\nb")");
  // Nothing can be escaped between backquotes, so the answer is yes only for text that can stand
  // there as it is. A tab can; a backquote, a newline, invalid UTF-8 and the byte order mark
  // cannot.
  EXPECT_TRUE(CanBackquote("a b\tc"));
  EXPECT_FALSE(CanBackquote("a`b"));
  EXPECT_FALSE(CanBackquote("a\nb"));
  EXPECT_FALSE(CanBackquote("\xff"));
  EXPECT_FALSE(CanBackquote("\xef\xbb\xbf"));
}

TEST(FormatFloat, MatchesGoStrconv) {
  struct Case {
    double f;
    char fmt;
    int prec;
    std::string want;
  };
  // Precision -1 asks for the fewest digits that read back as the same double, hence 17 of them
  // for 0.1 + 0.2. With 'g' and -1, 100000 stays plain while 1000000 turns into 1e+06, and at the
  // small end 0.0001 is plain but 0.00001 is not. Exact halves go to the even digit: 2.5 gives 2
  // and 3.5 gives 4. A 'g' precision of 0 counts as 1, so 0.5 keeps its digit.
  const Case cases[] = {
      {0, 'f', -1, "0"},
      {0, 'e', -1, "0e+00"},
      {0, 'g', -1, "0"},
      {-0.0, 'g', -1, "-0"},
      {1, 'g', -1, "1"},
      {0.1, 'f', -1, "0.1"},
      {0.1 + 0.2, 'g', -1, "0.30000000000000004"},
      {123.456, 'g', -1, "123.456"},
      {100000, 'g', -1, "100000"},
      {1000000, 'g', -1, "1e+06"},
      {1234567, 'g', -1, "1.234567e+06"},
      {0.0001, 'g', -1, "0.0001"},
      {0.00001, 'g', -1, "1e-05"},
      {1e21, 'e', -1, "1e+21"},
      {1e100, 'g', -1, "1e+100"},
      {1e-7, 'e', -1, "1e-07"},
      {5e-324, 'e', -1, "5e-324"},
      {1.7976931348623157e308, 'e', -1, "1.7976931348623157e+308"},
      {100, 'e', -1, "1e+02"},
      {123456789, 'f', -1, "123456789"},
      {1e20, 'f', -1, "100000000000000000000"},
      {1.5e-6, 'f', -1, "0.0000015"},
      {-2.75, 'f', -1, "-2.75"},
      {2.5, 'f', 0, "2"},
      {3.5, 'f', 0, "4"},
      {3.14159, 'f', 2, "3.14"},
      {1, 'f', 6, "1.000000"},
      {1, 'e', 3, "1.000e+00"},
      {1234.5678, 'e', 6, "1.234568e+03"},
      {1234.5678, 'E', 2, "1.23E+03"},
      {3.14159, 'g', 3, "3.14"},
      {1234, 'g', 3, "1.23e+03"},
      {12345678, 'g', 3, "1.23e+07"},
      {100, 'g', 3, "100"},
      {1, 'g', 3, "1"},
      {0.000123, 'g', 2, "0.00012"},
      {0.5, 'g', 0, "0.5"},
      {1e6, 'G', -1, "1E+06"},
      {std::numeric_limits<double>::infinity(), 'g', -1, "+Inf"},
      {-std::numeric_limits<double>::infinity(), 'f', 2, "-Inf"},
      {std::nan(""), 'g', -1, "NaN"},
  };
  for (const auto& c : cases) {
    // Comparing text rather than numbers lets the table cover NaN, which equals nothing, and -0,
    // which equals 0.
    EXPECT_EQ(FormatFloat(c.f, c.fmt, c.prec), c.want) << c.f << " " << c.fmt << " " << c.prec;
  }
}

// Precisions past any fixed buffer: the exact decimal expansion of the double, then zeros, with
// nothing else in the text.
TEST(FormatFloat, LargePrecisionsGiveTheExactDigits) {
  // The 55 decimals of the double nearest to 0.1, without the leading "0.".
  const std::string tenth = "1000000000000000055511151231257827021181583404541015625";
  struct Case {
    double f;
    char fmt;
    int prec;
    std::string want;
  };
  // The zeros fill up what the exact digits leave. For -0.1 with 'E' and 2000, one digit stands
  // before the point and 54 after it, so 2000 - 55 + 1 = 1946 zeros follow. The 'g' row has none,
  // because that format drops trailing zeros.
  const Case cases[] = {
      {1.0, 'e', 1000, "1." + std::string(1000, '0') + "e+00"},
      {-0.1, 'E', 2000, "-1." + tenth.substr(1) + std::string(2000 - tenth.size() + 1, '0') + "E-01"},
      {0.1, 'f', 1200, "0." + tenth + std::string(1200 - tenth.size(), '0')},
      {0.1, 'g', 1000, "0." + tenth},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(FormatFloat(c.f, c.fmt, c.prec), c.want) << c.f << " " << c.fmt << " " << c.prec;
  }
  // For %U the precision is the least number of hex digits: 199998 zeros and the two digits of 41
  // make 200000.
  EXPECT_EQ(Sprintf("%.200000U", 0x41), "U+" + std::string(199998, '0') + "41");
  // 1F600 has five digits, so a precision of 6 adds one zero and a precision of 1 cuts nothing
  // off.
  EXPECT_EQ(Sprintf("%.6U|%.1U", 0x1F600, 0x1F600), "U+01F600|U+1F600");
}

TEST(Sprintf, Verbs) {
  const Texts ab = {"a", "b"};
  // got is computed while the table is built, so all the Sprintf calls have run before the first
  // comparison.
  struct Case {
    std::string got, want;
  };
  // Width includes the sign, so %+05d of 5 is +0005, and it counts characters, so %10s puts eight
  // blanks before 日本. Infinity is padded with blanks even under the 0 flag. A list applies the
  // verb to each element. A width taken from an argument may be negative, which aligns left: -3
  // and 1 give "1  ". In %[2]*[1]d the width is the second argument and the value the first.
  // Surplus arguments are listed with their types in one EXTRA marker.
  const Case cases[] = {
      {Sprintf("%s and %v", "x", "y"), "x and y"},
      {Sprintf("%d %v %d", 42, -7, std::uint64_t{18446744073709551615u}), "42 -7 18446744073709551615"},
      {Sprintf("%5d|%-5d|%05d|%-05d", 42, 42, 42, 42), "   42|42   |00042|42   "},
      {Sprintf("%05d|%+d|% d|%+05d", -42, 5, 5, 5), "-0042|+5| 5|+0005"},
      {Sprintf("%.3d|%.0d|%5.0d|%8.3d", 7, 0, 0, -7), "007||     |    -007"},
      {Sprintf("%x %X %#x %#X %x", 255, 255, 255, 255, -255), "ff FF 0xff 0XFF -ff"},
      {Sprintf("%o %#o %b %#b %O", 8, 8, 5, 5, 8), "10 010 101 0b101 0o10"},
      {Sprintf("%x|% x|%#X|% #x|%6x|%-6x|%.1x", "hi", "hi", "hi", "hi", "hi", "hi", "hi"),
       "6869|68 69|0X6869|0x68 0x69|  6869|6869  |68"},
      {Sprintf("%X", std::string("\x01\xab", 2)), "01AB"},
      {Sprintf("%c%c %q %q", 65, 0x65E5, 65, 10), "A\xe6\x97\xa5 'A' '\\n'"},
      {Sprintf("%U|%#U|%#U|%8U|", 0x41, 0x65E5, 0x7, 0x1F600),
       "U+0041|U+65E5 '\xe6\x97\xa5'|U+0007| U+1F600|"},
      {Sprintf("%.2f|%f|%8.3f|%08.3f|%-8.2f|", 3.14159, 1.0, -3.14159, -3.14159, 2.5),
       "3.14|1.000000|  -3.142|-003.142|2.50    |"},
      {Sprintf("%+.1f|% .1f|%+.1e", 2.0, 2.0, 12345.0), "+2.0| 2.0|+1.2e+04"},
      {Sprintf("%v %v %v %v %v", 3.0, 2.5, 1e21, 1e6, 0.000001), "3 2.5 1e+21 1e+06 1e-06"},
      {Sprintf("%g %G %e %E", 1e-7, 1e-7, 1234.5678, 0.0), "1e-07 1E-07 1.234568e+03 0.000000E+00"},
      {Sprintf("%.3g|%10.4v|%-8v|", 3.14159, 3.14159, 1.5), "3.14|     3.142|1.5     |"},
      {Sprintf("%v %v %5.1f %+f %05v", std::numeric_limits<double>::infinity(), std::nan(""),
               -std::numeric_limits<double>::infinity(), std::nan(""),
               std::numeric_limits<double>::infinity()),
       "+Inf NaN  -Inf +NaN  +Inf"},
      {Sprintf("%6.2f%%", 99.5), " 99.50%"},
      {Sprintf("%t %v %6t|", true, false, true), "true false   true|"},
      {Sprintf("%q|%#q|%#q|%+q|%.2q", "a\"b", "abc", "a`b", "日本", "日本語"),
       R"("a\"b"|`abc`|"a`b"|"\u65e5\u672c"|"日本")"},
      {Sprintf("%v|%s|%q|%d|%5s", ab, ab, ab, ab, ab),
       R"([a b]|[a b]|["a" "b"]|[%!d(string=a) %!d(string=b)]|[    a     b])"},
      {Sprintf("%v|%q|%#v", Texts{}, Texts{}, ab), R"([]|[]|[]string{"a", "b"})"},
      {Sprintf("%-10s|%10s|%.2s|%5.1s|%05s", "abc", "日本", "日本語", "abc", "ab"),
       "abc       |        日本|日本|    a|000ab"},
      {Sprintf("%#v %#v", "a\n", 3), "\"a\\n\" 3"},
      {Sprintf("%v|%s|%d|%8v|", nullptr, nullptr, nullptr, nullptr), "<nil>|%!s(<nil>)|%!d(<nil>)|   <nil>|"},
      {Sprintf("%d|%s|%z|%s|%d|%t", "a", 5, 5, true, 1.5, 1),
       "%!d(string=a)|%!s(int=5)|%!z(int=5)|%!s(bool=true)|%!d(float64=1.5)|%!t(int=1)"},
      {Sprintf("%5z", 3), "%!z(int=    3)"},
      {Sprintf("%T %T %T %T %T %T %T", "a", 1, 1.5, true, ab, nullptr, std::uint8_t{1}),
       "string int float64 bool []string <nil> uint8"},
      {Sprintf("%T", Arg::Typed(Arg("x"), "*url.Error")), "*url.Error"},
      {Sprintf("%%|%5%|%d%%", 3), "%|%|3%"},
      {Sprintf("100%"), "100%!(NOVERB)"},
      {Sprintf("%d"), "%!d(MISSING)"},
      {Sprintf("%s %s", "a"), "a %!s(MISSING)"},
      {Sprintf("%.*f|%*d|%-*d|", 2, 3.14159, 5, 42, 4, 7), "3.14|   42|7   |"},
      {Sprintf("%*d|%*d", "x", 42, -3, 1), "%!(BADWIDTH)42|1  "},
      {Sprintf("%[2]d %[1]d|%[2]*[1]d", 1, 5), "5 1|    1"},
      {Sprintf("%[3]d", 1), "%!d(BADINDEX)"},
      {Sprintf("x", 1), "x%!(EXTRA int=1)"},
      {Sprintf("x", 1, "a", nullptr, ab), "x%!(EXTRA int=1, string=a, <nil>, []string=[a b])"},
      {Sprintf("%d", 1, 2.5), "1%!(EXTRA float64=2.5)"},
      {Sprintf("%s|%v|%q|%8s|%v", Error("boom"), Error("boom"), Error("x"), Error("boom"), Error()),
       R"(boom|boom|"x"|    boom|<nil>)"},
      {Sprintf("%w", Error("boom")), "boom"},
      {Sprintf("%s", std::string_view("view")), "view"},
      {Sprintf("%d %d %d", std::int8_t{-8}, short{300}, 5000000000LL), "-8 300 5000000000"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want);
}

TEST(Sprint, BlanksFollowGoRules) {
  // Sprint puts a blank between two neighbours only when neither is a string. Here that holds for
  // 1 and 2 alone, giving "a1 2btrue"; Sprintln separates all of its operands.
  EXPECT_EQ(Sprint("a", 1, 2, "b", true), "a1 2btrue");
  EXPECT_EQ(Sprint(1, 2.5, nullptr), "1 2.5 <nil>");
  EXPECT_EQ(Sprint("a", "b"), "ab");
  EXPECT_EQ(Sprint(), "");
  EXPECT_EQ(Sprintln("a", 1, true), "a 1 true\n");
  EXPECT_EQ(Sprintln(), "\n");
  // An Error prints as its text but does not count as a string for this rule, so the blank
  // appears.
  EXPECT_EQ(Sprint(Error("e"), 1), "e 1");
}

TEST(Errorf, WrapsTheErrorOfW) {
  Error base = Error::Kind("app not found", "NotFound", 404);
  Error err = Errorf("could not reload app: %w", base);
  EXPECT_EQ(err.message(), "could not reload app: app not found");
  EXPECT_TRUE(err.Is(base));
  EXPECT_EQ(err.Unwrap().message(), "app not found");
  // The kind and code belong to base; Find reaches them through the wrapping error.
  EXPECT_EQ(err.Find("NotFound").code(), 404);
  // The type name tells how many errors were wrapped: wrapError for one, wrapErrors for two.
  EXPECT_EQ(Sprintf("%T", err), "*fmt.wrapError");

  Error outer = Errorf("outer: %w", err);
  // base is now two levels down, so Is has to follow the whole chain.
  EXPECT_TRUE(outer.Is(base));
  EXPECT_EQ(outer.message(), "outer: could not reload app: app not found");
}

TEST(Errorf, TwoWrappedErrorsStayFindable) {
  Error a("first");
  Error b = Error::Kind("second", "Second");
  Error err = Errorf("%w: %w", a, b);
  EXPECT_EQ(err.message(), "first: second");
  EXPECT_TRUE(err.Is(a));
  EXPECT_TRUE(err.Is(b));
  EXPECT_TRUE(err.Find("Second"));
  EXPECT_EQ(err.Unwrap().message(), "first");
  // Unwrap gives the first wrapped error and UnwrapMore those after it, so two wrapped errors
  // leave one here.
  ASSERT_EQ(err.UnwrapMore().size(), 1u);
  EXPECT_EQ(err.UnwrapMore()[0].message(), "second");
  EXPECT_EQ(Sprintf("%T", err), "*fmt.wrapErrors");
  EXPECT_FALSE(err.Is(Error("first")));  // another error with the same text is not the same error

  // The same argument twice is wrapped once; reordered arguments are wrapped in argument order.
  Error same = Errorf("%[1]w %[1]w", a);
  EXPECT_EQ(same.message(), "first first");
  EXPECT_TRUE(same.Is(a));
  Error reordered = Errorf("%[2]w %[1]w", a, b);
  // The text follows the order of the verbs, but Unwrap follows the order of the arguments: a is
  // the first argument and so stays the first wrapped error.
  EXPECT_EQ(reordered.message(), "second first");
  EXPECT_EQ(reordered.Unwrap().message(), "first");
}

TEST(Errorf, BadOrMissingWrappedValues) {
  struct Case {
    Error err;
    std::string want;
  };
  // Neither a string nor an empty Error can be wrapped by %w. The marker goes into the message and
  // the result is still an error, just one with nothing beneath it, which the loop checks as a
  // false Unwrap.
  const Case cases[] = {
      {Errorf("x %w", "s"), "x %!w(string=s)"},
      {Errorf("x %w", Error()), "x %!w(<nil>)"},
      {Errorf("x %w"), "x %!w(MISSING)"},
      {Errorf("plain %d", 3), "plain 3"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.err.message(), c.want);
    EXPECT_FALSE(c.err.Unwrap());
  }
  // A %w that cannot wrap its argument does not spoil the next one: the text leaves a marker, and
  // the real error becomes the first wrapped.
  Error mixed = Errorf("%w and %w", "text", Error("real"));
  EXPECT_EQ(mixed.message(), "%!w(string=text) and real");
  EXPECT_EQ(mixed.Unwrap().message(), "real");
}

}  // namespace
}  // namespace kivo::gofmt
