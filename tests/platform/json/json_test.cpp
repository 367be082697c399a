/*
 * Checks the JSON library against tables of inputs and exact expected results, many of them
 * following the behaviour of Go's encoding/json. The tests go from validating text and wording its
 * errors, through rewriting white space, walking members and elements and decoding strings, to
 * writing values and explaining decode failures. The nlohmann parser serves both as the source of
 * values to write and as the strict decoder that some results are compared with. No state is
 * shared between tests; Nest supplies the texts at the depth limit.
 */
#include "platform/json/json.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <map>
#include <nlohmann/json.hpp>

#include "platform/json/decode_error.h"
#include "platform/json/encode.h"
#include "platform/json/in_place.h"

namespace kivo::json {
namespace {

// Nest(2) gives "[[]]". The limit lies between Nest(10000), which is accepted, and Nest(10001),
// which is refused.
std::string Nest(int depth) { return std::string(depth, '[') + std::string(depth, ']'); }

TEST(Validate, AcceptsWhatGoAccepts) {
  // The string holding the byte 0xff counts as valid: validation looks at the grammar, not at
  // whether string bytes are UTF-8.
  const std::string valid[] = {
      "{}",
      "[]",
      " \t\r\n{\"a\":1} \n",
      "\"x\"",
      "0",
      "-0",
      "1.5e+10",
      "1E5",
      "-12.0e-3",
      "true",
      "false",
      "null",
      R"([1,[2,{"a":[]}]])",
      R"("\u00e9\n\/\b\f\r\t\"\\")",
      "\"\xff\"",
      R"({"a":{"b":{"c":null}}})",
      Nest(10000),
  };
  for (const auto& t : valid) EXPECT_TRUE(Validate(t)) << t;
  // The last entry gives its length of 5 so that the NUL byte and the bracket after it stay in the
  // text; without it the string would end at "[1,".
  const std::string invalid[] = {
      "",           " ",           "{",
      "[1,]",       "{\"a\":1,}",  "01",
      "1.",         ".5",          "+1",
      "-",          "1e",          "1e+",
      "tru",        "nul",         "\"abc",
      R"("\x")",    R"("\u12g4")", "\"a\tb\"",
      R"({"a" 1})", "{a:1}",       "[1 2]",
      "1 2",        "NaN",         "'a'",
      "[1]]",       Nest(10001),   std::string("[1,\0]", 5),
  };
  for (const auto& t : invalid) EXPECT_FALSE(Validate(t)) << t;
}

TEST(Check, GivesGoSyntaxErrors) {
  struct Case {
    std::string in, want;
  };
  // Where the input stops decides the message. Inside a number or literal the end is reported as
  // if a space followed, so "1." names ' ' after the decimal point; inside a string, array or
  // object it is "unexpected end of JSON input". In "01" the 0 is already a complete value, which
  // makes the 1 a character after the top-level value.
  const Case cases[] = {
      {"", "unexpected end of JSON input"},
      {"{", "unexpected end of JSON input"},
      {"[1,", "unexpected end of JSON input"},
      {"\"abc", "unexpected end of JSON input"},
      {"[1,]", "invalid character ']' looking for beginning of value"},
      {"{\"a\":1,}", "invalid character '}' looking for beginning of object key string"},
      {"{a:1}", "invalid character 'a' looking for beginning of object key string"},
      {"01", "invalid character '1' after top-level value"},
      {"{} x", "invalid character 'x' after top-level value"},
      {"1.", "invalid character ' ' after decimal point in numeric literal"},
      {"1.x", "invalid character 'x' after decimal point in numeric literal"},
      {"-", "invalid character ' ' in numeric literal"},
      {"-a", "invalid character 'a' in numeric literal"},
      {"1e", "invalid character ' ' in exponent of numeric literal"},
      {"tru", "invalid character ' ' in literal true (expecting 'e')"},
      {"nUll", "invalid character 'U' in literal null (expecting 'u')"},
      {"[1 2]", "invalid character '2' after array element"},
      {"{\"a\" 1}", "invalid character '1' after object key"},
      {"{\"a\":1 \"b\":2}", "invalid character '\"' after object key:value pair"},
      {"\"a\tb\"", "invalid character '\\t' in string literal"},
      {R"("\x")", "invalid character 'x' in string escape code"},
      {R"("\u12g4")", "invalid character 'g' in \\u hexadecimal character escape"},
      {"'a'", "invalid character '\\'' looking for beginning of value"},
      {"\x01", "invalid character '\\x01' looking for beginning of value"},
      {Nest(10001), "invalid character '[' exceeded max depth"},
  };
  for (const auto& c : cases) {
    auto st = Check(c.in);
    ASSERT_FALSE(st) << c.in;
    EXPECT_EQ(st.error().message(), c.want) << c.in;
    // A long text is checked by another scanner, with the same words.
    const std::string long_text = std::string(5000, ' ') + c.in;
    auto long_st = Check(long_text);
    ASSERT_FALSE(long_st) << c.in;
    EXPECT_EQ(long_st.error().message(), c.want) << c.in;
  }
  // The long-text path must accept valid input as well, with white space on both sides, or the
  // loop above would pass with a scanner that refuses everything.
  EXPECT_TRUE(Check(std::string(5000, ' ') + "{\"a\":[1,2.5e3,true,null,\"\\u00e9\"]}  "));
}

// SurelyStrict stands in for the strict decoder's own check where it is sure: what it takes,
// that decoder takes, and the texts it leaves open are the rare ones.
TEST(SurelyStrict, TakesOnlyWhatTheStrictDecoderTakes) {
  struct Case {
    std::string in;
    bool sure;
  };
  // A false here means "not sure", not "invalid". Numbers near the top of the double range are
  // left open even when they fit: 1.7976931348623157e299 is sure, the same digits with e308 are
  // not, and neither is 0e400, although its value is zero. Very small numbers such as 1e-999 and
  // integers beyond 64 bits stay sure.
  const Case cases[] = {
      {R"({"a":[1,-0,1.5e+10,1E5,true,null,"x\n\"\\\/"],"b":{}})", true},
      {"{\"name\":\"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80\"}", true},
      {R"(["\ud83d\ude00","\uD83D\uDE00x","\u00e9\u0000"])", true},
      // A backslash escaped before a u begins no escape.
      {R"(["\\ud800","a\\\\udc00"])", true},
      {R"([1.7976931348623157e299,123456789012345678901234567890,-9223372036854775809,1e-999])", true},
      // Unpaired halves of a surrogate, alone, twice, the wrong way round, at the end.
      {R"(["\ud800"])", false},
      {R"(["\udc00"])", false},
      {R"(["\ud800\ud800"])", false},
      {R"(["\ude00\ud83d"])", false},
      {R"(["x\uDBFF"])", false},
      {R"({"\udfffk":1})", false},
      // Bytes that are no UTF-8: a stray continuation, an overlong form, an encoded
      // surrogate, past U+10FFFF, cut short.
      {"[\"\x80\"]", false},
      {"[\"\xc0\xaf\"]", false},
      {"[\"\xed\xa0\x80\"]", false},
      {"[\"\xf4\x90\x80\x80\"]", false},
      {"[\"\xe2\x82\"]", false},
      // Numbers beyond a double, or that may be.
      {"[1e999]", false},
      {"[-1E400]", false},
      {"{\"n\":" + std::string(310, '9') + "}", false},
      {"[1.7976931348623157e308]", false},
      {"[0e400]", false},
      // Not valid at all.
      {"{\"a\":}", false},
      {"[1,]", false},
      {Nest(10001), false},
      {"", false},
  };
  for (const auto& c : cases) {
    const bool sure = SurelyStrict(c.in);
    EXPECT_EQ(sure, c.sure) << c.in;
    // The promise runs one way, so the strict decoder is consulted only for texts reported as
    // sure.
    if (sure) {
      EXPECT_TRUE(nlohmann::json::accept(c.in)) << c.in;
    }
  }
  // Those it leaves open that are valid are left to the decoder, which may take them.
  EXPECT_TRUE(nlohmann::json::accept("[1.7976931348623157e308]"));
  EXPECT_TRUE(nlohmann::json::accept("[0e400]"));
  // These two the decoder refuses as well: the number overflows a double and the surrogate half
  // has no partner.
  EXPECT_FALSE(nlohmann::json::accept("[1e999]"));
  EXPECT_FALSE(nlohmann::json::accept(R"(["\ud800"])"));
}

TEST(Compact, ChangesOnlyWhiteSpace) {
  struct Case {
    std::string in, want;
  };
  const Case cases[] = {
      {" { \"a\" : [ 1 , 2.50 , \"x y\" ] ,\n\t\"b\" : { } }\n", R"({"a":[1,2.50,"x y"],"b":{}})"},
      {R"({"z":"\u003c\/","a":1E+2,"m":-0.0})", R"({"z":"\u003c\/","a":1E+2,"m":-0.0})"},
      {" 5 ", "5"},
      {"[ ]", "[]"},
  };
  for (const auto& c : cases) EXPECT_EQ(Compact(c.in).value(), c.want);
  // Malformed text gives an error instead of a partly compacted result.
  EXPECT_FALSE(Compact("{\"a\":}"));
}

TEST(Indent, MatchesGoIndent) {
  struct Case {
    std::string in, prefix, indent, want;
  };
  // Each new line starts with the prefix and then one indent per level, but the first line gets
  // neither: with ">" and a tab, the member "a" two levels down begins with ">\t\t". Empty
  // containers close up to {} or [] whatever white space they held. Leading white space goes while
  // trailing white space stays, so " 5 \n" becomes "5 \n".
  const Case cases[] = {
      {R"({"a":[1,2],"b":{},"c":[],"d":{"e":"f"}})", "", "  ",
       "{\n  \"a\": [\n    1,\n    2\n  ],\n  \"b\": {},\n  \"c\": [],\n  \"d\": {\n    \"e\": \"f\"\n  "
       "}\n}"},
      {R"([1,{"a":2}])", ">", "\t", "[\n>\t1,\n>\t{\n>\t\t\"a\": 2\n>\t}\n>]"},
      {"{ }", "", "  ", "{}"},
      {"[ \n ]", "", "  ", "[]"},
      {" 5 \n", "", "  ", "5 \n"},
      {"\"x\"", "  ", "  ", "\"x\""},
      {"{\"n\": 1.50e+3, \"s\":\"\\u00e9 \\\" , :\"}", "", " ",
       "{\n \"n\": 1.50e+3,\n \"s\": \"\\u00e9 \\\" , :\"\n}"},
      {"[[[]]]", "", "  ", "[\n  [\n    []\n  ]\n]"},
  };
  for (const auto& c : cases) EXPECT_EQ(Indent(c.in, c.prefix, c.indent).value(), c.want) << c.in;
  auto bad = Indent("[1,", "", "  ");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message(), "unexpected end of JSON input");
}

TEST(Walker, MembersWithByteRanges) {
  // Held in a variable because the member values are views into it and must not outlive it.
  const std::string text = R"( {"b":1 , "a":{"x":[1,2]},"c":"s\"","e\u0301":null, "d" : [ ] } )";
  auto members = Members(text);
  ASSERT_TRUE(members);
  ASSERT_EQ(members->size(), 5u);
  const char* keys[] = {"b", "a", "c", "e\xcc\x81", "d"};
  const char* values[] = {"1", R"({"x":[1,2]})", R"("s\"")", "null", "[ ]"};
  for (size_t i = 0; i < 5; ++i) {
    const Member& m = (*members)[i];
    EXPECT_EQ(m.key, keys[i]);
    EXPECT_EQ(m.value, values[i]);
    // The views point into the scanned text.
    EXPECT_EQ(text.substr(m.value.data() - text.data(), m.value.size()), values[i]);
  }
  EXPECT_EQ((*members)[3].raw_key, R"("e\u0301")");
  EXPECT_EQ(KindOf((*members)[1].value), Kind::kObject);
  EXPECT_EQ(KindOf((*members)[2].value), Kind::kString);
  EXPECT_EQ(KindOf((*members)[3].value), Kind::kNull);

  // An empty object is a success with no members, which callers can tell from the errors below: a
  // value of another type, a text cut short, and text after the closing brace.
  EXPECT_TRUE(Members("{}").value().empty());
  EXPECT_FALSE(Members("[1]"));
  EXPECT_FALSE(Members(R"({"a":1)"));
  EXPECT_FALSE(Members(R"({"a":1} x)"));
}

TEST(Walker, ElementsAndEarlyStop) {
  auto elements = Elements(R"( [ 1 , {"a":[2]} , [ ] , "x", -2.5e3 ] )");
  ASSERT_TRUE(elements);
  const std::vector<std::string_view> want = {"1", R"({"a":[2]})", "[ ]", R"("x")", "-2.5e3"};
  EXPECT_EQ(*elements, want);
  EXPECT_FALSE(Elements(R"({"a":1})"));

  std::vector<std::string> seen;
  // Returning false from the callback ends the walk without an error: "b" is still delivered, "c"
  // is not, and the status is a success.
  auto st = ForEachMember(R"({"a":1,"b":2,"c":3})", [&](const Member& m) {
    seen.push_back(m.key);
    return m.key != "b";
  });
  EXPECT_TRUE(st);
  EXPECT_EQ(seen, (std::vector<std::string>{"a", "b"}));
  int count = 0;
  // The count stays below 10, so the callback never stops the walk and all three elements are
  // visited.
  EXPECT_TRUE(ForEachElement("[1,2,3]", [&](std::string_view) { return ++count < 10; }));
  EXPECT_EQ(count, 3);
  // The callback never asks to stop, so the walk reaches the cut end and reports it, even though
  // complete elements came before it.
  EXPECT_FALSE(ForEachElement("[1,2,", [&](std::string_view) { return true; }));

  // Leading white space is skipped before the kind is decided; a text of nothing else has no kind
  // and gives kInvalid.
  EXPECT_EQ(KindOf(" 12"), Kind::kNumber);
  EXPECT_EQ(KindOf("true"), Kind::kBool);
  EXPECT_EQ(KindOf("  "), Kind::kInvalid);
}

TEST(Unquote, DecodesAsGo) {
  struct Case {
    std::string in;
    std::optional<std::string> want;
  };
  const Case cases[] = {
      {R"("a\nb\t\/\\\"")", "a\nb\t/\\\""},
      {R"("\u00e9")", "\xc3\xa9"},
      {R"("\ud83d\ude00")", "\xf0\x9f\x98\x80"},
      {R"("\ud83dx")", "\xef\xbf\xbdx"},
      {R"("\ude00")", "\xef\xbf\xbd"},
      {R"("\ud83d\u0041")",
       "\xef\xbf\xbd"
       "A"},
      {"\"\xff\"", "\xef\xbf\xbd"},
      {"\"\xe6\x97\xa5\"", "\xe6\x97\xa5"},
      {"abc", std::nullopt},
      {"\"a\" ", std::nullopt},
      {"\"a", std::nullopt},
      {"1", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(Unquote(c.in), c.want) << c.in;
}

// The token is decoded over itself, so the text that held it becomes the string; what a strict
// decoder refuses leaves the text as it was, for the caller's decoder to name the fault.
TEST(TakeStringInPlace, DecodesTheTokenWhereItLiesOrLeavesTheTextAlone) {
  struct Case {
    std::string token;
    std::optional<std::string> want;
  };
  // Stricter than Unquote: a lone surrogate or a byte that is not UTF-8 is refused, not replaced.
  // A raw control byte such as 0x01 is refused too, while 0x7f passes, and a bare quote inside the
  // given range means that the range is not one token.
  const Case cases[] = {
      {R"("plain")", "plain"},
      {R"("")", ""},
      {R"("a\nb\t\/\\\"\b\f\r")", "a\nb\t/\\\"\b\f\r"},
      {R"("\u00e9\u20ac\u001b")", "\xc3\xa9\xe2\x82\xac\x1b"},
      {R"("\ud83d\ude00!")", "\xf0\x9f\x98\x80!"},
      {"\"\xe6\x97\xa5 \x7f\"", "\xe6\x97\xa5 \x7f"},
      {R"("\ud83dx")", std::nullopt},
      {R"("\ude00")", std::nullopt},
      {"\"\xff\"", std::nullopt},
      {"\"a\x01\"", std::nullopt},
      {R"("\x")", std::nullopt},
      {R"("\u12")", std::nullopt},
      {R"("a"b")", std::nullopt},
      {"\"a", std::nullopt},
      {"12", std::nullopt},
  };
  for (const auto& c : cases) {
    // The token inside a larger text, as a member of an answer.
    const std::string head = R"({"kScript":)", tail = "}";
    // On success the whole text becomes the decoded string, with head and tail gone; on a refusal
    // every byte must be as before, even if the fault lies behind escapes that could be decoded.
    std::string text = head + c.token + tail;
    bool taken = TakeStringInPlace(text, head.size(), c.token.size());
    EXPECT_EQ(taken, c.want.has_value()) << c.token;
    EXPECT_EQ(text, c.want.value_or(head + c.token + tail)) << c.token;
  }
  std::string text = R"("abc")";
  // A range of 5 bytes from offset 2 would end at 7 in a text of 5 bytes, so it is refused and the
  // text stays as it is.
  EXPECT_FALSE(TakeStringInPlace(text, 2, 5));
  EXPECT_EQ(text, R"("abc")");
}

// A long string with escapes all through it decodes as the strict decoder decodes it.
TEST(TakeStringInPlace, ALongStringDecodesAsTheTreeReaderDecodesIt) {
  std::string token = "\"";
  // Every seventh round adds three escapes, 10 bytes that decode to 4, and the other rounds add
  // plain text. The decoded text thus falls further and further behind the place being read, with
  // plain runs to be moved in between.
  for (int i = 0; i < 100000; ++i) token += i % 7 == 0 ? R"(\"\u00e9\n)" : "LOAD x;";
  token += "\"";
  std::string text = token;
  ASSERT_TRUE(TakeStringInPlace(text, 0, text.size()));
  // The expected value comes from token, since text has been overwritten by the decoding.
  EXPECT_EQ(text, nlohmann::json::parse(token).get<std::string>());
}

TEST(Encoder, FloatsAsGoWritesThem) {
  struct Case {
    double f;
    std::string want;
  };
  // Numbers get the shortest digits that read back as the same double, so 0.1 + 0.2 needs all 17.
  // Plain notation holds from 1e-6 up to but not including 1e21, and an exponent is used outside
  // that: 1e20 is written out in full, 1e21 becomes 1e+21. Positive exponents carry a plus sign,
  // negative ones have no padding zero, and negative zero keeps its sign.
  const Case cases[] = {
      {0, "0"},
      {-0.0, "-0"},
      {3, "3"},
      {0.1, "0.1"},
      {1.5, "1.5"},
      {100, "100"},
      {123456789.123, "123456789.123"},
      {1e20, "100000000000000000000"},
      {1e21, "1e+21"},
      {1.5e300, "1.5e+300"},
      {1e-6, "0.000001"},
      {9.99e-7, "9.99e-7"},
      {-1e-7, "-1e-7"},
      {1e-10, "1e-10"},
      {5e-324, "5e-324"},
      {0.1 + 0.2, "0.30000000000000004"},
  };
  for (const auto& c : cases) EXPECT_EQ(FormatNumber(c.f).value(), c.want) << c.want;
  // JSON has no form for NaN or infinity, so both the single number and the whole document report
  // an error that names the value.
  EXPECT_EQ(FormatNumber(std::nan("")).error().message(), "json: unsupported value: NaN");
  EXPECT_EQ(Marshal(nlohmann::json(std::numeric_limits<double>::infinity())).error().message(),
            "json: unsupported value: +Inf");
}

TEST(Encoder, StringsAsGoWritesThem) {
  struct Case {
    std::string in, html, plain;
  };
  const Case cases[] = {
      {"<a&b>", R"("\u003ca\u0026b\u003e")", R"("<a&b>")"},
      {"q\"b\\", R"("q\"b\\")", R"("q\"b\\")"},
      {"\b\f\n\r\t", R"("\b\f\n\r\t")", R"("\b\f\n\r\t")"},
      {std::string("\x00\x01\x1f", 3), R"("\u0000\u0001\u001f")", R"("\u0000\u0001\u001f")"},
      {"\x7f/", "\"\x7f/\"", "\"\x7f/\""},
      {"\xe2\x80\xa8\xe2\x80\xa9", R"("\u2028\u2029")", R"("\u2028\u2029")"},
      {"a\xffz\xc3", R"("a\ufffdz\ufffd")", R"("a\ufffdz\ufffd")"},
      {"\xed\xa0\x80", R"("\ufffd\ufffd\ufffd")", R"("\ufffd\ufffd\ufffd")"},
      {"caf\xc3\xa9 \xf0\x9f\x98\x80", "\"caf\xc3\xa9 \xf0\x9f\x98\x80\"",
       "\"caf\xc3\xa9 \xf0\x9f\x98\x80\""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(QuoteString(c.in), c.html);
    EXPECT_EQ(QuoteString(c.in, EncodeOptions{.escape_html = false}), c.plain);
    // Marshal without options has to agree with QuoteString's default, which escapes for HTML.
    EXPECT_EQ(Marshal(nlohmann::json(c.in)).value(), c.html);
  }
}

TEST(Encoder, ValuesAndKeyOrder) {
  // This tree type keeps its keys sorted by byte, so the output runs B, _, a, b, l, o and then é,
  // whatever the order here. The two 64-bit limits check that integers are written digit for digit
  // and do not pass through a double, which would round them.
  nlohmann::json doc = {
      {"b", 1},
      {"a", "<x>"},
      {"\xc3\xa9", true},
      {"B", nullptr},
      {"_",
       {1.5, 1e21, -7, std::numeric_limits<std::int64_t>::min(), std::numeric_limits<std::uint64_t>::max()}},
      {"o", nlohmann::json::object()},
      {"l", nlohmann::json::array()}};
  EXPECT_EQ(Marshal(doc).value(),
            R"({"B":null,"_":[1.5,1e+21,-7,-9223372036854775808,18446744073709551615],"a":"\u003cx\u003e",)"
            R"("b":1,"l":[],"o":{},"é":true})");

  // An ordered tree is written in insertion order at each level, so b stays before a and z before
  // y; the encoder does no sorting of its own.
  nlohmann::ordered_json ordered;
  ordered["b"] = 1;
  ordered["a"] = {{"z", 1}, {"y", 2}};
  EXPECT_EQ(Marshal(ordered).value(), R"({"b":1,"a":{"z":1,"y":2}})");

  // Binary without the raw subtype becomes a base64 string with padding. The bytes 0xff 0xfe give
  // "//4=", which shows the standard alphabet and not the URL one.
  EXPECT_EQ(Marshal(nlohmann::json::binary({1, 2, 3, 4})).value(), R"("AQIDBA==")");
  EXPECT_EQ(Marshal(nlohmann::json::binary({0xff, 0xfe})).value(), R"("//4=")");
  // A raw JSON node is written as its text, inside trees too.
  nlohmann::ordered_json raw = {
      {"n", nlohmann::ordered_json::binary({'4'}, kivo::json::kRawJsonSubtype)},
      {"o", nlohmann::ordered_json::binary({'{', '}'}, kivo::json::kRawJsonSubtype)}};
  EXPECT_EQ(Marshal(raw).value(), R"({"n":4,"o":{}})");
  // Numbers are written from their parsed value, so the source spelling is lost: 2.50 becomes 2.5
  // and 1e2 becomes 100. Compact, in contrast, keeps them.
  EXPECT_EQ(Marshal(nlohmann::json::parse("[1.0, 2.50, 1e2]")).value(), "[1,2.5,100]");
  // One NaN deep in the tree fails the whole call; it is not written as null.
  EXPECT_FALSE(Marshal(nlohmann::json{{"x", {1.0, std::nan("")}}}));
}

TEST(Encoder, MarshalIndent) {
  // The indented form follows the same rules as Marshal: keys come out sorted, "<" is escaped, and
  // empty containers stay on one line.
  nlohmann::json doc = {{"b", nlohmann::json::array()}, {"a", {1, nlohmann::json::object(), "<"}}};
  EXPECT_EQ(MarshalIndent(doc, "", "  ").value(),
            "{\n  \"a\": [\n    1,\n    {},\n    \"\\u003c\"\n  ],\n  \"b\": []\n}");
  EXPECT_EQ(MarshalIndent(nlohmann::json(5), "", "  ").value(), "5");
}

// What a user reads when the library refuses a text or a value: no library tags, and what was
// expected.
TEST(DecodeErrorText, IsAPlainMessage) {
  // Runs a step that should throw and returns the message made from its exception. A step that
  // does not throw gives "no failure", which matches none of the expected texts.
  auto failure = [](const std::function<void()>& f) -> std::string {
    try {
      f();
    } catch (const std::exception& e) {
      return DecodeErrorText(e, "the answer");
    }
    return "no failure";
  };
  struct Case {
    std::function<void()> f;
    std::string want;
  };
  // Covers three sources of failure: a value of the wrong type, a number too large for a double,
  // and broken syntax. In {"a":tru} the literal breaks at the closing brace, the ninth character,
  // hence column 9.
  const Case cases[] = {
      {[] { (void)nlohmann::json(5).get<std::string>(); }, "the answer: expected a string, found a number"},
      {[] { (void)nlohmann::json::array().get<bool>(); }, "the answer: expected a boolean, found an array"},
      {[] { (void)nlohmann::json("x").get<std::map<std::string, int>>(); },
       "the answer: expected an object, found a string"},
      {[] { [[maybe_unused]] auto v = nlohmann::json::parse("1e400"); },
       "the answer: the number 1e400 is out of range"},
      {[] { [[maybe_unused]] auto v = nlohmann::json::parse("{\"a\":tru}"); },
       "the answer: invalid JSON at line 1, column 9: syntax error while parsing value - invalid literal; "
       "last read: '\"a\":tru}'"},
  };
  for (const auto& c : cases) {
    std::string got = failure(c.f);
    EXPECT_EQ(got, c.want);
    // The library begins its own messages with a tag in brackets that contains this text; none of
    // it may reach the user.
    EXPECT_EQ(got.find("json.exception"), std::string::npos) << got;
  }
}

// A raw member keeps its bytes but takes the escapes every other string of the output gets.
TEST(Marshal, RawMembersTakeTheHtmlEscapes) {
  // Wraps text as a binary node with the raw subtype, which Marshal writes as JSON and not as
  // base64.
  auto raw = [](std::string_view text) {
    return nlohmann::json::binary(std::vector<std::uint8_t>(text.begin(), text.end()), kRawJsonSubtype);
  };
  const std::string separator = "\xe2\x80\xa8";
  nlohmann::json v = {{"raw", raw("{\"a\":\"<b> & \\u0026 " + separator + "\"}")}, {"text", "<b> &"}};
  EXPECT_EQ(Marshal(v).value(),
            R"({"raw":{"a":"\u003cb\u003e \u0026 \u0026 \u2028"},"text":"\u003cb\u003e \u0026"})");
  EncodeOptions plain;
  plain.escape_html = false;
  // With HTML escaping off the raw member passes through byte for byte, the U+2028 separator
  // included, although QuoteString escapes that character even then.
  EXPECT_EQ(Marshal(v, plain).value(), "{\"raw\":{\"a\":\"<b> & \\u0026 " + separator + "\"},\"text\":\"<b> &\"}");
}

}  // namespace
}  // namespace kivo::json
