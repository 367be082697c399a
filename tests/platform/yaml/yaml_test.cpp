/*
 * Pins down how YAML text is read into a tree of Value, written back as YAML, and turned into
 * JSON. The tests feed literal or generated text to the readers and compare the resulting value,
 * or the error message with its line and column, with what stands in the test. Emit is checked by
 * reading its output back with Parse, and PlainJsonText by comparing it with the JSON encoded from
 * the tree. PlainJsonText has three outcomes to tell apart: JSON text, an empty optional that
 * leaves the text to the tree reader, or an error. Some tests lower the fields of Limits so that a
 * short text reaches a bound.
 */
#include "platform/yaml/yaml.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <sstream>
#include <nlohmann/json.hpp>

#include "platform/json/encode.h"

namespace kivo::yaml {
namespace {

// A text that does not parse fails the test here, with the text in the message, but the caller
// goes on with a null Value. EXPECT is needed because ASSERT returns without a value and so works
// only in a function returning void.
Value P(const std::string& text) {
  auto v = Parse(text);
  EXPECT_TRUE(v) << text << ": " << (v ? "" : v.error().message());
  return v ? *v : Value();
}

TEST(YamlScalars, CoreSchemaTypesPlainScalarsOnly) {
  struct Case {
    std::string yaml;
    Value want;
  };
  const double inf = std::numeric_limits<double>::infinity();
  // Near misses stand beside the accepted spellings: "True" is a bool but "tRue" is text, "0o17"
  // is 8 + 7 = 15 while "007" is decimal 7, and "1_000" stays text. The two 19-digit integers are
  // the ends of the int64_t range. Quotes, a block scalar or !!str keep a number-like scalar as
  // text.
  const Case cases[] = {
      {"true", Value::Bool(true)},
      {"True", Value::Bool(true)},
      {"FALSE", Value::Bool(false)},
      {"tRue", Value::Text("tRue")},
      {"on", Value::Text("on")},
      {"yes", Value::Text("yes")},
      {"No", Value::Text("No")},
      {"y", Value::Text("y")},
      {"null", Value()},
      {"Null", Value()},
      {"~", Value()},
      {"nULL", Value::Text("nULL")},
      {"42", Value::Int(42)},
      {"-17", Value::Int(-17)},
      {"+5", Value::Int(5)},
      {"007", Value::Int(7)},
      {"0o17", Value::Int(15)},
      {"0x1F", Value::Int(31)},
      {"0b101", Value::Text("0b101")},
      {"1_000", Value::Text("1_000")},
      {"9223372036854775807", Value::Int(9223372036854775807LL)},
      {"-9223372036854775808", Value::Int(std::numeric_limits<int64_t>::min())},
      {"1.5", Value::Float(1.5)},
      {"-.5", Value::Float(-0.5)},
      {"1e3", Value::Float(1000)},
      {"2.", Value::Float(2)},
      {".inf", Value::Float(inf)},
      {"-.Inf", Value::Float(-inf)},
      {"+.INF", Value::Float(inf)},
      {"1.2.3", Value::Text("1.2.3")},
      {"\"true\"", Value::Text("true")},
      {"'42'", Value::Text("42")},
      {"\"\"", Value::Text("")},
      {"!!str 12", Value::Text("12")},
      {"!!float 3", Value::Float(3)},
      {"|\n  123\n", Value::Text("123\n")},
      {"2024-01-01", Value::Text("2024-01-01")},
  };
  for (const auto& c : cases) {
    // The scalar is read as a map value, so the block scalar in the table gets its header on the
    // line of the key and its indented text on the next.
    Value got = P("v: " + c.yaml);
    const Value* v = got.Find("v");
    ASSERT_NE(v, nullptr) << c.yaml;
    EXPECT_TRUE(*v == c.want) << c.yaml << " gave " << v->ToString() << " of type "
                              << static_cast<int>(v->type());
  }
  // NaN is unequal to itself, so it cannot go through the == of the table and is tested with
  // isnan.
  Value nan = P("v: .NaN");
  EXPECT_TRUE(nan.Find("v")->is_float() && std::isnan(nan.Find("v")->number()));
  // A key with nothing after it, an empty text and a text with only a comment all read as null,
  // not as errors.
  EXPECT_TRUE(P("v:").Find("v")->is_null());
  EXPECT_TRUE(P("").is_null());
  EXPECT_TRUE(P("# only a comment\n").is_null());
}

TEST(YamlStructure, MapsKeepOrderAndKeysKeepTheirType) {
  Value v = P("zeta: 1\nalpha:\n  - a\n  - 2\n  - {x: y}\nmid: {}\n1: one\ntrue: yes\nempty: []\n");
  ASSERT_TRUE(v.is_map());
  ASSERT_EQ(v.size(), 6u);
  EXPECT_EQ(v.key(0).text(), "zeta");
  EXPECT_EQ(v.key(1).text(), "alpha");
  EXPECT_EQ(v.key(2).text(), "mid");
  // The key 1 is an integer and the key true a bool, while the value yes further on stays text.
  // These types are lost only in JSON, where every key has to be a string.
  EXPECT_TRUE(v.key(3).is_int());
  EXPECT_TRUE(v.key(4).is_bool());
  EXPECT_EQ(v.Find("alpha")->ToString(), "[a 2 map[x:y]]");
  EXPECT_EQ(v.ToString(), "map[zeta:1 alpha:[a 2 map[x:y]] mid:map[] 1:one true:yes empty:[]]");
  // ordered_json keeps the order of insertion; the default nlohmann::json would sort the keys and
  // hide a change of order.
  EXPECT_EQ(nlohmann::ordered_json(ToJson(v)).dump(),
            R"({"zeta":1,"alpha":["a",2,{"x":"y"}],"mid":{},"1":"one","true":"yes","empty":[]})");
}

TEST(YamlStructure, AnchorsAndAliases) {
  // The last entry uses an anchor within the same list that defines it, so an anchor has to be
  // known as soon as its node has been read.
  Value v = P("base: &b {server: x, ttl: 30}\ncopy: *b\nlist: [&n 1, *n]\n");
  EXPECT_TRUE(*v.Find("copy") == *v.Find("base"));
  EXPECT_EQ(v.Find("list")->ToString(), "[1 1]");
}

TEST(YamlErrors, ClearMessages) {
  const std::pair<std::string, std::string> cases[] = {
      {"a: b: c", "yaml: line 1, column 5: mapping values are not allowed in this context"},
      {"key: [1, 2\n", "yaml: line 2, column 1: did not find expected ',' or ']' (while parsing a flow sequence at "
                     "line 1, column 6)"},
      {"a: 1\nb: 2\na: 3\n", "yaml: line 3, column 1: mapping key \"a\" already defined at line 1"},
      {"v: !!int abc", "yaml: line 1, column 4: cannot decode \"abc\" as tag:yaml.org,2002:int"},
      {"v: *nowhere\n", "yaml: line 1, column 4: unknown anchor \"nowhere\" referenced"},
      {"v: \"a\x01b\"\n", "yaml: line 1, column 6: control characters are not allowed"},
      {"v: \xff\n", "yaml: line 1, column 4: invalid leading UTF-8 octet"},
  };
  for (const auto& [text, prefix] : cases) {
    auto v = Parse(text);
    ASSERT_FALSE(v) << text;
    // Only the start of the message is compared, so text that follows the listed part does not
    // fail the test.
    EXPECT_TRUE(v.error().message().starts_with(prefix)) << v.error().message();
  }
}

// A quoted scalar that is never closed must not swallow the rest of the file as its value.
// Shapes that YAML 1.2 reads otherwise than libyaml are refused where the node begins, counted
// in characters after multi-byte ones, a byte order mark and CR LF line ends too; the shapes
// both read alike stay readable.
TEST(YamlErrors, WhatYaml12ReadsOtherwiseIsRefusedWithItsPlace) {
  struct Case {
    std::string yaml;
    std::string where;  // "" when the text reads
  };
  // The first entry's anchor sign is the sixth character, hence column 6. In the second, two
  // letters of two bytes each come first, so the anchor is at column 5, where counting bytes would
  // give 7. The byte order mark is a literal of its own because a hex escape would take the
  // following "a" as another digit.
  const Case cases[] = {
      {"key: &an:chor value\n", "line 1, column 6: anchor name \"an\""},
      {"\xC3\xA4\xC3\xA4: &a?b v\n", "line 1, column 5: anchor name \"a\" is followed by '?'"},
      {"\xEF\xBB\xBF" "a: 1\r\nb: [&x:y 1]\r\n", "line 2, column 5: anchor name \"x\" is followed by ':'"},
      {"a: &x 1\nb: *x%\n", "line 2, column 4: alias name \"x\" is followed by '%'"},
      {"{ ?foo: bar }\n", "line 1, column 4: '?' right before a node"},
      {"\xC3\xA4: 1\nl: [ a, ?\"b\" ]\n", "line 2, column 10: '?' right before a node"},
      {"{ ? foo : bar }\n", ""},
      {"? a\n: b\n", ""},
      {"k: a?b\nl: ?x\nm: '?x'\n", ""},
      {"a: &a-b_c v\nb: *a-b_c\nc: [&d , *d]\n", ""},
  };
  for (const Case& c : cases) {
    auto v = Parse(c.yaml);
    if (c.where.empty()) {
      EXPECT_TRUE(v) << c.yaml << ": " << v.error().message();
      continue;
    }
    ASSERT_FALSE(v) << c.yaml;
    EXPECT_TRUE(v.error().message().starts_with("yaml: " + c.where)) << c.yaml << ": " << v.error().message();
    // The fast way to JSON text gives up on it, so that the reader's error is what is said.
    auto plain = PlainJsonText(c.yaml);
    // The call itself succeeds and only the optional inside is empty: that means the text was
    // given up on, not refused.
    ASSERT_TRUE(plain) << c.yaml;
    EXPECT_FALSE(*plain) << c.yaml;
  }
}

TEST(YamlErrors, UnclosedQuotesAreRefusedWithTheirPlace) {
  for (const char* quote : {"\"", "'"}) {
    std::string text = std::string("current-context: prod\ncontexts:\n  prod:\n    comment: ") + quote +
                       "my prod\n    server: https://prod\n  test:\n    server: https://test\n";
    auto v = Parse(text);
    ASSERT_FALSE(v) << quote << " gave " << v->ToString();
    EXPECT_EQ(v.error().message(),
              "yaml: line 8, column 1: found unexpected end of stream (while scanning a quoted scalar at line 4, "
              "column 14)")
        << quote;
  }
}

TEST(YamlErrors, AliasesAreBoundedByTheBytesTheyProduce) {
  // One text of 1 MB aliased 60 times would be 60 MB once expanded, far more than the file.
  std::string text = "big: &s " + std::string(1 << 20, 'x') + "\nrefs:\n";
  for (int i = 0; i < 60; ++i) text += "- *s\n";
  auto v = Parse(text);
  ASSERT_FALSE(v);
  EXPECT_EQ(v.error().message(), "yaml: line 19, column 3: aliases expand to more than 16777216 bytes of text "
                                 "(excessive aliasing)");
  // The same count of short aliases is an ordinary document.
  std::string small = "s: &s abc\nrefs:\n";
  for (int i = 0; i < 2000; ++i) small += "- *s\n";
  auto ok = Parse(small);
  ASSERT_TRUE(ok) << ok.error().message();
  EXPECT_EQ(ok->Find("refs")->items().size(), 2000u);
  // What aliases may add grows with the text: four bytes for each byte of it, or the floor.
  Limits floors;
  // Both floors are set low, so that a text of a few hundred bytes can reach either of them.
  floors.max_alias_bytes = 1000;
  floors.max_alias_values = 100;
  auto repeated = [](int n) {
    std::string t = "base: &b " + std::string(100, 'y') + "\nrefs: [";
    for (int i = 0; i < n; ++i) t += i ? ", *b" : "*b";
    return t + "]\n";
  };
  // Ten aliases add exactly 1000 bytes, so a bound may be reached but not passed. Four times this
  // text of 157 bytes is only 628, so the floor is what counts.
  EXPECT_TRUE(Parse(repeated(10), floors)) << "1000 bytes of aliases fit the floor";
  auto past = Parse(repeated(11), floors);
  ASSERT_FALSE(past);
  EXPECT_EQ(past.error().message(), "yaml: line 2, column 48: aliases expand to more than 1000 bytes of text "
                                    "(excessive aliasing)");
  // The same eleven aliases are refused without the padding, since four times 161 bytes is 644 and
  // the floor of 1000 still decides. With the padding the text may add over 1400 bytes, more than
  // the 1100 needed.
  EXPECT_TRUE(Parse(repeated(11) + "pad: " + std::string(200, 'z') + "\n", floors))
      << "a text of 370 bytes may add four times its size";
  std::string many = "a: &a [1, 2, 3, 4, 5, 6, 7, 8, 9]\nrefs:\n";
  for (int i = 0; i < 11; ++i) many += "- *a\n";
  auto counted = Parse(many, floors);
  ASSERT_FALSE(counted);
  EXPECT_EQ(counted.error().message(), "yaml: line 13, column 3: aliases expand to more than 100 values "
                                       "(excessive aliasing)");
}

// The values a text writes itself are bounded apart from aliases, and the message says so
// without blaming aliases.
TEST(YamlErrors, PlainValuesAreBoundedWithoutNamingAliases) {
  Limits few;
  few.max_values = 5;
  // The list itself counts as a value, so four items make five. In the next text the fifth item is
  // the sixth value and is refused at its own column, 14.
  EXPECT_TRUE(Parse("[1, 2, 3, 4]\n", few));
  auto v = Parse("[1, 2, 3, 4, 5]\n", few);
  ASSERT_FALSE(v);
  EXPECT_EQ(v.error().message(), "yaml: line 1, column 14: the document holds more than 5 values");
  // Aliases count against their own bound, not this one.
  Limits plain_few;
  // The seven written values are the outer map, its two keys, the two lists and the numbers 1 and
  // 2. Each alias repeats a list of three, so counting aliases here too would give sixteen and
  // refuse the text.
  plain_few.max_values = 7;
  auto aliased = Parse("a: &a [1, 2]\nb: [*a, *a, *a]\n", plain_few);
  ASSERT_TRUE(aliased) << "seven values written, nine more repeated by aliases";
  EXPECT_EQ(aliased->ToString(), "map[a:[1 2] b:[[1 2] [1 2] [1 2]]]");
}

// A reader that kept the first document only would lose the others the next time the file is
// written: anything after the end of the first document is refused at its place.
TEST(YamlErrors, OneDocumentOnly) {
  // A second "---" is refused even when nothing follows it. After "..." the next content needs a
  // "---" of its own, so a bare "b: 2" or "- b" gets another message than a marked second
  // document.
  const std::pair<std::string, std::string> refused[] = {
      {"a: 1\n---\nb: 2\n", "yaml: line 2, column 1: a second document begins here; only one is allowed"},
      {"a: 1\n...\nb: 2\n", "yaml: line 3, column 1: did not find expected <document start>"},
      {"a: 1\n...\n--- b\n", "yaml: line 3, column 1: a second document begins here; only one is allowed"},
      {"a: 1\n---\n", "yaml: line 2, column 1: a second document begins here; only one is allowed"},
      {"- a\n...\n- b\n", "yaml: line 3, column 1: did not find expected <document start>"},
  };
  for (const auto& [text, message] : refused) {
    auto v = Parse(text);
    ASSERT_FALSE(v) << text;
    EXPECT_EQ(v.error().message(), message) << text;
    auto direct = PlainJsonText(text);
    EXPECT_TRUE(direct && !*direct) << text << ": left to the tree, which says what is wrong";
  }
  // Markers around a single document are fine: a "---" before it, a "..." after it, and a comment
  // after that.
  for (const char* one : {"---\na: 1\n", "a: 1\n...\n", "a: 1\n...\n# a comment\n", "--- {a: 1}\n...\n"}) {
    auto v = Parse(one);
    ASSERT_TRUE(v) << one << v.error().message();
    EXPECT_EQ(v->ToString(), "map[a:1]") << one;
  }
}

// Merge keys take in the entries of a map, or of a list of maps, that the map does not write
// itself, wherever its own keys stand; a quoted "<<" is an ordinary key.
TEST(YamlStructure, MergeKeys) {
  // A key the map writes itself wins over a merged one on either side of the "<<". Between merged
  // maps the earlier one wins: with [*a, *b], x is 1 from a, and only z comes from b. A repeated
  // "<<" is not a duplicate key; the second adds y and leaves x alone.
  const std::pair<std::string, std::string> cases[] = {
      {"base: &b {x: 1, y: 2}\nm:\n  <<: *b\n  y: 3\n", "map[base:map[x:1 y:2] m:map[x:1 y:3]]"},
      {"base: &b {x: 1, y: 2}\nm:\n  y: 3\n  <<: *b\n", "map[base:map[x:1 y:2] m:map[y:3 x:1]]"},
      {"a: &a {x: 1}\nb: &b {x: 2, z: 3}\nm: {<<: [*a, *b], w: 4}\n",
       "map[a:map[x:1] b:map[x:2 z:3] m:map[x:1 z:3 w:4]]"},
      {"m: {<<: {x: 1}, <<: {x: 2, y: 5}}\n", "map[m:map[x:1 y:5]]"},
      {"m: {\"<<\": {x: 1}}\n", "map[m:map[<<:map[x:1]]]"},
      {"m: {!!merge <<: {x: 1}}\n", "map[m:map[x:1]]"},
  };
  for (const auto& [text, want] : cases) {
    auto v = Parse(text);
    ASSERT_TRUE(v) << text << v.error().message();
    EXPECT_EQ(v->ToString(), want) << text;
  }
  // A merge does not loosen the rule for written keys: in the last text x is written twice with a
  // merge in between, and the second x, at column 23, is refused.
  const std::pair<std::string, std::string> refused[] = {
      {"m: {<<: 1}\n", "yaml: line 1, column 9: map merge requires map or sequence of maps as the value"},
      {"m: {<<: [{a: 1}, 2]}\n", "yaml: line 1, column 19: map merge requires map or sequence of maps as the value"},
      {"m: {x: 1, <<: {y: 1}, x: 2}\n", "yaml: line 1, column 23: mapping key \"x\" already defined at line 1"},
  };
  for (const auto& [text, message] : refused) {
    auto v = Parse(text);
    ASSERT_FALSE(v) << text;
    EXPECT_EQ(v.error().message(), message) << text;
  }
  // A text key "<<" is written so that it reads back as that key, not as a merge.
  Value m = Value::Map();
  m.Set("<<", Value::Text("v"));
  auto back = Parse(Emit(m));
  ASSERT_TRUE(back) << Emit(m);
  EXPECT_TRUE(*back == m) << Emit(m);
}

TEST(YamlStructure, WideMapsReadWithEveryKeyAndRefuseALateDuplicate) {
  constexpr int kKeys = 40000;
  std::string text;
  for (int i = 0; i < kKeys; ++i) text += "key" + std::to_string(i) + ": " + std::to_string(i) + "\n";
  auto v = Parse(text);
  ASSERT_TRUE(v) << v.error().message();
  ASSERT_EQ(v->size(), static_cast<size_t>(kKeys));
  // Looks at both ends, at neighbours near the start and at one key far inside. The keys run from
  // key0 to key39999, so key40000 is the first that must be missing.
  for (int i : {0, 7, 8, 12345, kKeys - 1}) {
    const Value* got = v->Find("key" + std::to_string(i));
    ASSERT_NE(got, nullptr) << i;
    EXPECT_EQ(got->integer(), i);
  }
  EXPECT_EQ(v->Find("key40000"), nullptr);
  EXPECT_EQ(nlohmann::ordered_json(ToJson(*v)).size(), static_cast<size_t>(kKeys));

  auto dup = Parse(text + "key17: again\n");
  ASSERT_FALSE(dup);
  EXPECT_EQ(dup.error().message(), "yaml: line 40001, column 1: mapping key \"key17\" already defined at line 18");
}

TEST(YamlStructure, SetFindAndEraseAgreeAcrossTheIndexThreshold) {
  Value m = Value::Map();
  for (int i = 0; i < 20; ++i) m.Set("k" + std::to_string(i), Value::Int(i));
  // The integer 1 is a key apart from the text "1", which is why the lookup of the text below
  // finds nothing. It is the 21st entry and so has index 20; setting "k3" again replaces its value
  // in place and adds none.
  m.Set(Value::Int(1), Value::Text("int key"));
  m.Set("k3", Value::Text("replaced"));
  EXPECT_EQ(m.size(), 21u);
  EXPECT_EQ(m.Find("k3")->text(), "replaced");
  EXPECT_EQ(m.IndexOf(Value::Int(1)), 20u);
  EXPECT_EQ(m.IndexOf(Value::Text("1")), Value::npos);
  // Erasing the first entry moves all later ones down by one, so k19 goes from index 19 to 18. A
  // lookup that kept the old positions would fail here.
  EXPECT_TRUE(m.Erase("k0"));
  EXPECT_FALSE(m.Erase("k0"));
  EXPECT_EQ(m.Find("k19")->integer(), 19);
  EXPECT_EQ(m.IndexOf(Value::Text("k19")), 18u);
  // A copy must share neither values nor lookup with its source: changing k19 in one leaves the
  // other at 19.
  Value copy = m;
  copy.Set("k19", Value::Int(-1));
  EXPECT_EQ(m.Find("k19")->integer(), 19);
  EXPECT_EQ(copy.Find("k19")->integer(), -1);
}

TEST(YamlErrors, AliasBombsAndDeepNestingAreBounded) {
  std::string bomb = "a: &a [x, x, x, x, x, x, x, x, x, x]\n";
  std::string prev = "a";
  // Each of the eight lists from b to i holds ten aliases to the one before. As a holds ten texts,
  // i would expand to 10^9 of them from a text of a few hundred bytes.
  for (char c = 'b'; c <= 'i'; ++c) {
    bomb += std::string(1, c) + ": &" + c + " [";
    for (int i = 0; i < 10; ++i) bomb += (i ? ", *" : "*") + prev;
    bomb += "]\n";
    prev = std::string(1, c);
  }
  auto v = Parse(bomb);
  ASSERT_FALSE(v);
  EXPECT_NE(v.error().message().find("excessive aliasing"), std::string::npos) << v.error().message();

  // Opens 600 lists inside each other under the default limits, so the default depth has to be
  // below 600.
  std::string deep = std::string(600, '[') + std::string(600, ']');
  auto d = Parse(deep);
  ASSERT_FALSE(d);
  EXPECT_NE(d.error().message().find("depth"), std::string::npos) << d.error().message();

  Limits tight;
  // Depth counts the nested maps and not the scalar inside: three maps are accepted with a limit
  // of 3, and a fourth is refused.
  tight.max_depth = 3;
  EXPECT_FALSE(Parse("a: {b: {c: {d: 1}}}", tight));
  EXPECT_TRUE(Parse("a: {b: {c: 1}}", tight));
}

TEST(YamlEmit, QuotesWhatWouldReadBackAsAnotherType) {
  Value v = Value::Map();
  for (const char* s : {"true", "False", "123", "1.5", "null", "~", "", "yes", "on", "0x10", ".inf", "1_000",
                        "plain text", "with: colon", "- dash", "#hash", "multi\nline", "café"}) {
    // The "k" before each text keeps the keys distinct from the named entries set below, and gives
    // the empty text the key "k".
    v.Set(std::string("k") + s, Value::Text(s));
  }
  v.Set("int", Value::Int(-3));
  v.Set("float", Value::Float(2));
  v.Set("inf", Value::Float(-std::numeric_limits<double>::infinity()));
  v.Set("bool", Value::Bool(true));
  v.Set("nothing", Value());
  v.Set("list", Value::List({Value::Text("a"), Value::Int(1)}));
  v.Set("emptylist", Value::List());
  v.Set("emptymap", Value::Map());
  std::string text = Emit(v);
  auto back = Parse(text);
  ASSERT_TRUE(back) << text;
  EXPECT_TRUE(*back == v) << text;
  // The round trip alone would also pass if everything were quoted, so these look at the written
  // form: text that reads as a bool is quoted, harmless text is not, and a whole float keeps its
  // ".0" so that it does not come back as an integer.
  EXPECT_NE(text.find("ktrue: \"true\""), std::string::npos) << text;
  EXPECT_NE(text.find("kplain text: plain text"), std::string::npos) << text;
  EXPECT_NE(text.find("float: 2.0"), std::string::npos) << text;
  EXPECT_EQ(text.back(), '\n');
}

// Whatever a text holds, the written form reads back as the same text, as a value and as a key.
TEST(YamlEmit, EveryTextReadsBackUnchanged) {
  // The text with a null byte is given its length, since it would otherwise end at the null. Some
  // entries are not valid UTF-8, such as a lone lead byte, and have to survive as well.
  const std::string texts[] = {
      "\r", "a\r", "\r\n", "a\r\nb", "x\ny", "x\n", "\n", "\t", "a\tb", " lead", "trail ", " ", "\x01",
      "\x1f", "\x7f", std::string("a\0b", 3), "\xef\xbf\xbf", "\xef\xbf\xbe", "x\xef\xbb\xbfy",
      "\xc2\x85", "\xc2\xa0", "a\xe2\x80\xa8" "b", "\xe2\x80\xa9", "\xf0\x9f\x98\x80 smile", "caf\xc3\xa9",
      "---", "...", "--- x", "- x", "-", "? x", ": x", "#x", "a #b", "a: b", "'q'", "\"q\"", "\\", "%x", "@x",
      "`x", "!x", "&x", "*x", "|", ">", "[x", "{x", "~", "null", "NULL", "True", "0x1F", "0o7", "-.5", "1e3", "",
      "\xff\xfe", "\xc3", "ok\xc3(", std::string(300, 'k'), "line one\n  indented\n\ntrailing\n\n"};
  for (const auto& t : texts) {
    // Puts the text in three places, as a map value, a map key and a list item, because what can
    // stand unquoted may differ between them.
    Value doc = Value::Map();
    doc.Set("v", Value::Text(t));
    doc.Set(Value::Text(t), Value::Text("as key"));
    doc.Set("list", Value::List({Value::Text(t)}));
    std::string written = Emit(doc);
    auto back = Parse(written);
    ASSERT_TRUE(back) << ::testing::PrintToString(t) << " wrote " << ::testing::PrintToString(written) << ": "
                      << back.error().message();
    EXPECT_TRUE(*back == doc) << ::testing::PrintToString(t) << " wrote " << ::testing::PrintToString(written);
  }
  // A text of only a carriage return, and a non-character, written as escapes in quotes.
  EXPECT_EQ(Emit(Value::Text("\r")), "\"\\r\"\n");
  EXPECT_EQ(Emit(Value::Text("\xef\xbf\xbf")), "\"\\uFFFF\"\n");
  // The single byte 0xff is not valid UTF-8, so it is written in base64 under the !!binary tag;
  // "/w==" decodes to just that byte.
  EXPECT_EQ(Emit(Value::Text("\xff")), "!!binary /w==\n");
}

TEST(YamlToString, GoStyleFloats) {
  // The cases lie on both sides of each switch to an exponent: 100000 is written out and 1000000
  // is not, 0.0001 is written out and 0.00001 is not. The exponent has a sign and at least two
  // digits.
  EXPECT_EQ(Value::Float(1.5).ToString(), "1.5");
  EXPECT_EQ(Value::Float(100000).ToString(), "100000");
  EXPECT_EQ(Value::Float(1000000).ToString(), "1e+06");
  EXPECT_EQ(Value::Float(123456789).ToString(), "1.23456789e+08");
  EXPECT_EQ(Value::Float(0.0001).ToString(), "0.0001");
  EXPECT_EQ(Value::Float(0.00001).ToString(), "1e-05");
  EXPECT_EQ(Value::Float(-2.5).ToString(), "-2.5");
  EXPECT_EQ(Value().ToString(), "<nil>");
}

TEST(YamlToJson, Documents) {
  // JSON has no infinity, so .inf becomes null. 3.0.0 is not a number and stays text, as does the
  // quoted '1'.
  auto j = YamlToJson(
      "openapi: 3.0.0\ninfo: {title: T, version: '1'}\npaths: {}\nnums: [1, 2.5, .inf, null, on]\n");
  ASSERT_TRUE(j);
  EXPECT_EQ(
      j->dump(),
      R"({"openapi":"3.0.0","info":{"title":"T","version":"1"},"paths":{},"nums":[1,2.5,null,null,"on"]})");
  EXPECT_FALSE(YamlToJson("a: [\n"));
}

}  // namespace
}  // namespace kivo::yaml

namespace kivo::yaml {
namespace {

// Reads in binary mode so that line ends reach the parser as they are in the file. A file that
// cannot be opened gives an empty string, not an error.
std::string Fixture(const std::string& name) {
  std::ifstream in(std::string(KIVO_SOURCE_DIR) + "/tests/fixtures/openapi/" + name, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// The JSON text written straight from the events is the encoder's text for the tree's value, or
// nothing at all, and then the tree has the say; too many values it refuses as the tree does.
TEST(YamlPlainJsonText, IsTheEncodedTreeOrNothing) {
  // These must all be written straight. Among them are an integer too long for int64_t, keys that
  // are numbers, bools or null, and an anchor name defined twice, where each alias takes the
  // latest value before it.
  std::vector<std::string> plain = {
      "",
      "a: 1\n",
      "- 1\n- -0\n- 0x1F\n- 0o17\n- 1e3\n- 1.5\n- .inf\n- -.Inf\n- .nan\n- 123456789012345678901234567890\n- 1_000\n",
      "n: ~\ne:\nt: True\nf: FALSE\ns: 'true'\nd: \"1\"\nq: yes\n",
      "200:\n  x: 1\n1.5: a\ntrue: b\nnull: c\n~x: d\n",
      "text: \"<a & b>\\u2028\\t\\u0001 caf\\u00e9 \\U0001F600\"\nblock: |\n  line one\n  line two\nfolded: >\n  a\n  b\n",
      "flow: {a: [1, {b: c}], d: []}\nempty: {}\n",
      "---\nfirst: 1\n...\n# only a comment after the end\n",
      "- [a, b]\n- {}\n- - nested\n  - list\n",
      // Aliases repeat their anchor's value, scalar, list or map, also from inside another.
      "a: &x 1\nb: *x\n",
      "base: &b {server: x, ttl: 30, list: &l [1, \"two\"]}\ncopy: *b\nlist: *l\nboth: [*b, *l, *b]\n",
      "outer: &o {inner: &i {k: v}, again: *i}\nwhole: *o\n",
      "a: &x 1\nb: *x\na2: &x two\nb2: *x\n",
  };
  std::string wide;
  // Forty keys in one map; the same text is used again further down with k7 repeated at its end.
  for (int i = 0; i < 40; ++i) wide += "k" + std::to_string(i) + ": " + std::to_string(i) + "\n";
  plain.push_back(wide);
  for (const char* f : {"petstore.yaml", "uspto.yaml", "spotify-web-api.yml"}) plain.push_back(Fixture(f));
  for (const std::string& text : plain) {
    SCOPED_TRACE(text.substr(0, 60));
    auto tree = YamlToJson(text);
    ASSERT_TRUE(tree) << tree.error().message();
    auto encoded = json::Marshal(*tree);
    ASSERT_TRUE(encoded);
    auto direct = PlainJsonText(text);
    // Checks both layers: no error, and text present. An empty optional would mean that the tree
    // had to be used.
    ASSERT_TRUE(direct && *direct);
    EXPECT_EQ(**direct, *encoded);
  }
  // Some of these are valid YAML that only the tree handles, such as tags and an alias used as a
  // key; others are errors for the tree to report. The keys 200 and "200" differ in YAML but would
  // give the same JSON key twice.
  const std::vector<std::string> left = {
      "a: !!str 1\n",
      "&k a: 1\nb: 2\n",
      "a: &k x\n*k : 1\n",
      "a: *nowhere\n",
      "a: &x {k: v}\nb: {k: v, k: w}\n",
      "a: !!binary aGk=\n",
      "? [a]\n: 1\n",
      "a: 1\na: 2\n",
      "200: a\n\"200\": b\n",
      wide + "k7: again\n",
      "a: \"unclosed\nb: 1\n",
      "a: [1, 2\n",
      "first: 1\n---\nsecond: 2\n",
      "a: {<<: {b: 1}, c: 2}\n",
  };
  for (const std::string& text : left) {
    SCOPED_TRACE(text.substr(0, 60));
    auto direct = PlainJsonText(text);
    EXPECT_TRUE(direct && !*direct);
  }
  Limits shallow;
  // The text nests three maps, one more than allowed, and is left to the tree instead of being
  // refused here.
  shallow.max_depth = 2;
  auto deep = PlainJsonText("a:\n  b:\n    c: 1\n", shallow);
  EXPECT_TRUE(deep && !*deep);
  // Aliases past their bound are left to the tree, which refuses them before it copies them.
  Limits tight_aliases;
  // The aliased list counts as three values, itself and two items, so the first alias already goes
  // past the bound of 2.
  tight_aliases.max_alias_values = 2;
  auto expanded = PlainJsonText("a: &a [1, 2]\nb: *a\nc: *a\n", tight_aliases);
  EXPECT_TRUE(expanded && !*expanded);
  EXPECT_FALSE(Parse("a: &a [1, 2]\nb: *a\nc: *a\n", tight_aliases));
  // The keys of a repeated map count as its text, for both readers.
  Limits floorless;
  // A floor of one byte leaves four times the text's size to decide: 159 bytes allow 636. Each
  // alias adds a key and a value of 60 bytes, so five make 600 and the sixth, at column 25, makes
  // 720. Without the keys all six would add only 360 and pass.
  floorless.max_alias_bytes = 1;
  const std::string keyed =
      "a: &a {" + std::string(60, 'k') + ": " + std::string(60, 'v') + "}\nb: [*a, *a, *a, *a, *a, *a]\n";
  auto keyed_tree = Parse(keyed, floorless);
  ASSERT_FALSE(keyed_tree);
  EXPECT_EQ(keyed_tree.error().message(),
            "yaml: line 2, column 25: aliases expand to more than 636 bytes of text (excessive aliasing)");
  auto keyed_direct = PlainJsonText(keyed, floorless);
  EXPECT_TRUE(keyed_direct && !*keyed_direct);
  // Read straight, a text may hold more values than a tree does; past that it is refused.
  Limits few;
  // With the list counted, "[1, 2, 3]" holds four values and goes past the streamed bound at the
  // 3, in column 8. This is an error and not an empty optional. "[1, 2]" holds three, which fits
  // when read straight, while the tree with its bound of 2 refuses the same text.
  few.max_values = 2;
  few.max_streamed_values = 3;
  auto many = PlainJsonText("[1, 2, 3]\n", few);
  ASSERT_FALSE(many);
  EXPECT_EQ(many.error().message(), "yaml: line 1, column 8: the document holds more than 3 values");
  auto fits = PlainJsonText("[1, 2]\n", few);
  ASSERT_TRUE(fits && *fits);
  EXPECT_EQ(**fits, "[1,2]");
  EXPECT_EQ(Parse("[1, 2]\n", few).error().message(), "yaml: line 1, column 5: the document holds more than 2 values");
}

}  // namespace
}  // namespace kivo::yaml
