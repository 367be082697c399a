#include "platform/json/valid.h"

#include <algorithm>
#include <iterator>
#include <memory>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "platform/json/encode.h"

namespace kivo::json::valid {
namespace {

// What the item indenter must give for a valid item at one indent: the text as Indent writes
// it, and, decoded, what the encoder writes for the parsed item.
std::string AsIndented(std::string_view item) { return Indent(item, "  ", "  ").value(); }
std::string AsDecoded(std::string_view item) {
  return Indent(Marshal(nlohmann::json::parse(item)).value(), "  ", "  ").value();
}

// Strings that the encoder writes as they stand and strings it rewrites (one byte or escape
// among plain ones), at every place of the sixteen-byte blocks a string is scanned in and with
// the string last in the item, where its end is the end of the readable bytes.
TEST(ItemIndenter, StringsOfEveryLengthWithARewrittenByteAnywhere) {
  const std::string_view specials[] = {"", "<", ">", "&", "\xc3\xa9", "\xe2\x80\xa8", "\\n", "\\\"", "\\u0041", "\\/"};
  Indenter ind("", "  ");
  for (std::string_view special : specials) {
    for (size_t n = 0; n <= 40; ++n) {
      for (size_t at = 0; at <= n; at += special.empty() ? n + 1 : 1) {
        std::string s(n, 'a');
        s.insert(at, special);
        // The last two have their keys out of order, which the writer of sorted members writes.
        for (const std::string& item : {"{\"k\":\"" + s + "\"}", "{\"k\":\"" + s + "\",\"z\":[1,\"" + s + "\"]}",
                                        "[\"" + s + "\",{}]", "{\"z\":0,\"k\":\"" + s + "\"}",
                                        "{\"z\":[\"" + s + "\"],\"" + s + "\":0}"}) {
          const std::string what = "item " + item;
          ind.out().clear();
          ind.Append(item, 1);
          EXPECT_EQ(ind.out().view(), AsIndented(item)) << what;
          ind.out().clear();
          ind.AppendSorted(item, 1);
          EXPECT_EQ(ind.out().view(), AsDecoded(item)) << what;
        }
      }
    }
  }
}

// Long text is copied in blocks of up to 64 bytes: a rewritten byte or escape at any place of
// the first blocks and of the shorter ones at its end, and text that ends at a block's edge.
TEST(ItemIndenter, LongStringsWithARewrittenByteAnywhere) {
  const std::string_view specials[] = {"", "<", ">", "&", "\xc3\xa9", "\\n", "\\\"", "\\u0041", "\xe2\x80\xa8"};
  Indenter ind("", "  ");
  for (std::string_view special : specials) {
    for (size_t n : {63u, 64u, 65u, 95u, 127u, 128u, 129u, 160u}) {
      for (size_t at = 0; at <= n; at += special.empty() ? n + 1 : 1) {
        std::string s(n, 'a');
        s.insert(at, special);
        // Out of order, so that the member writer of listed tokens writes them.
        for (const std::string& item : {"{\"z\":0,\"k\":\"" + s + "\"}", "{\"z\":[\"" + s + "\"],\"k\":0}"}) {
          ind.out().clear();
          ind.AppendSorted(item, 1);
          EXPECT_EQ(ind.out().view(), AsDecoded(item)) << "item " << item;
        }
      }
    }
  }
}

#if defined(__SSE2__)
// The sixteen-byte test that ends a run the encoder writes as it stands stops at exactly the
// bytes of the byte-at-a-time table, wherever in the block the byte lies: a stop it missed
// would copy a byte the encoder rewrites, one it added would only cost time.
TEST(ItemIndenter, TheBlockTestStopsAtTheBytesTheTableNames) {
  for (int c = 0; c < 256; ++c) {
    for (int at = 0; at < 16; ++at) {
      char block[16];
      std::fill(std::begin(block), std::end(block), 'a');
      block[at] = static_cast<char>(c);
      const unsigned want = strings::kEncodedStop[static_cast<size_t>(c)] ? 1u << at : 0u;
      EXPECT_EQ(strings::EncodedStopMask(block), want) << "byte " << c << " at " << at;
    }
  }
}
#endif

// Keys the encoder rewrites, keys out of order and repeated keys, at any length, are written as
// the parsed tree writes them: in byte order of the decoded keys, the last of equal keys
// counting, after what the buffer already held.
TEST(ItemIndenter, ObjectsAreWrittenWithTheirKeysSortedAsAParsedTreeHasThem) {
  Indenter ind("", "  ");
  for (size_t n = 0; n <= 36; ++n) {
    const std::string plain(n, 'k');
    std::vector<std::string> items;
    for (std::string_view special : {"<", "&", "\xc3\xa9", "\\u0041", "\\u0000"}) {
      for (size_t at = 0; at <= n; ++at) {
        std::string key = plain;
        key.insert(at, special);
        items.push_back("{\"" + key + "\":1,\"" + plain + "\":2}");
        items.push_back("{\"" + plain + "\":[{\"" + key + "\":{},\"a\":[]}],\"" + key + "\":3}");
      }
    }
    items.push_back("{\"" + plain + "a\":1,\"" + plain + "b\":2}");
    items.push_back("{\"" + plain + "b\":1,\"" + plain + "a\":{\"y\":[1,{\"d\":4,\"c\":3}],\"x\":2}}");
    items.push_back("{\"" + plain + "a\":1,\"b\":0,\"" + plain + "a\":{\"z\":1,\"z\":2}}");
    // Keys apart from each other that begin alike and differ further on.
    items.push_back("{\"" + plain + "b\":1,\"c\":0,\"" + plain + "a\":2,\"" + plain + "\":3}");
    for (const std::string& item : items) {
      ind.out().clear();
      ind.Raw("x");
      ind.AppendSorted(item, 1);
      EXPECT_EQ(ind.out().view(), "x" + AsDecoded(item)) << item;
    }
  }
  // A shorter key before a longer one that it begins, and keys that differ in case, sort as the
  // parsed tree sorts them.
  for (std::string_view item : {R"({"a":1,"aa":2})", R"({"aa":1,"a":2})", R"({"A":1,"a":2})", R"({"a":1,"A":2})",
                                R"({"a":1,"b":{"c":1,"b":2}})", R"([{"b":1,"a":2},{"d":1,"c":2}])"}) {
    ind.out().clear();
    ind.AppendSorted(item, 1);
    EXPECT_EQ(ind.out().view(), AsDecoded(item)) << item;
  }
}

// Objects past what the quick sort of short keys takes (256 members, keys of 16 bytes) are
// sorted as any other: in order, out of order and with a repeated key.
TEST(ItemIndenter, ObjectsPastTheQuickSortsBoundsAreSortedAsAParsedTreeHasThem) {
  Indenter ind("", "  ");
  for (size_t members : {255u, 256u, 257u, 300u}) {
    for (size_t key_size : {3u, 16u, 17u}) {
      std::vector<std::string> keys;
      for (size_t i = 0; i < members; ++i) {
        std::string key = std::to_string(i * 7919 % members);  // a fixed shuffle
        keys.push_back(std::string(key_size - std::min(key_size - 1, key.size()), 'k') + key);
      }
      std::vector<std::string> sorted = keys;
      std::sort(sorted.begin(), sorted.end());
      std::vector<std::string> repeated = keys;
      repeated.push_back(keys.front());
      for (const std::vector<std::string>* order : {&keys, &sorted, &repeated}) {
        std::string item = "{";
        for (size_t i = 0; i < order->size(); ++i) {
          item += (i ? ",\"" : "\"") + (*order)[i] + "\":" + std::to_string(i);
        }
        item += "}";
        ind.out().clear();
        ind.AppendSorted(item, 1);
        EXPECT_EQ(ind.out().view(), AsDecoded(item)) << members << " members, keys of " << key_size;
      }
    }
  }
}

// The sorted forms learn the keys they meet: objects whose keys are met for the first time, in
// the middle of an object, or again, keys that share their first bytes or are the same, short
// keys with bytes the encoder rewrites or that are not what they decode to, and more keys than
// are learnt, each written as the parsed tree writes it, by a writer new to them and by one
// that has met them all.
TEST(ItemIndenter, KeysMetBeforeAndNewOnesAreSortedAsAParsedTreeHasThem) {
  std::vector<std::string> items = {
      R"({"b":1,"a":2})",
      R"({"a":1,"m":2,"z":{"b":1,"a":2}})",
      R"({"z":1,"y":2,"a":{"c":1,"b":2}})",
      R"({"a":1,"b":2,"a":3})",
      R"({"b":{"a":1,"a":2},"a":0})",
      R"({"abcdefgh":1,"abcdefg":2,"abcdefgi":0})",
      R"({"abcdefg":2,"b":1})",
      R"({"descrip":1,"description":2,"d":0})",
      R"({"\u0062":1,"a":2,"c":3})",
      R"({"a\"":1,"a":2,"\\":0})",
      R"({"<":1,"&":2,">":0,"<a>":3})",
      "{\"\xc3\xa9\":1,\"e\":2}",
      R"({"":1,"a":2,"":3})",
      R"({"id":"x","name":"item 1 <b>","ok":true,"meta":{"tags":[1],"id":"y"}})",
  };
  // More keys than are learnt, in no order, and an object of them after it.
  std::string many = "{", some = "{";
  for (int i = 0; i < 80; ++i) {
    const std::string key = "k" + std::to_string(i * 37 % 80);
    many += (i ? ",\"" : "\"") + key + "\":" + std::to_string(i);
    if (i % 9 == 0) some += (i ? ",\"" : "\"") + key + "\":" + std::to_string(i);
  }
  items.push_back(many + "}");
  items.push_back(some + ",\"a\":1}");
  const std::vector<std::string> once = items;
  items.insert(items.end(), once.begin(), once.end());
  Indenter seasoned("", "  ");
  for (const std::string& item : items) {
    Indenter fresh("", "  ");
    fresh.AppendSorted(item, 1);
    EXPECT_EQ(fresh.out().view(), AsDecoded(item)) << "new writer, item " << item;
    seasoned.out().clear();
    seasoned.AppendSorted(item, 1);
    EXPECT_EQ(seasoned.out().view(), AsDecoded(item)) << "item " << item;
  }
}

// Strings that the sorted forms write in the encoder's form, among them those a parsed tree
// cannot hold (bytes that are not UTF-8, halves of surrogate pairs), alone and between plain
// runs, in an object in order, in one sorted and in an array.
TEST(ItemIndenter, EveryKindOfRewrittenCharacterIsWrittenAsTheEncoderWritesIt) {
  struct Case {
    std::string_view in, out;
  };
  const Case cases[] = {
      {"\xff", "\xef\xbf\xbd"},
      {"\xe9x", "\xef\xbf\xbdx"},
      {"\\ud83d", "\xef\xbf\xbd"},
      {"\\ude00\\ud83d", "\xef\xbf\xbd\xef\xbf\xbd"},
      {"\\ud83d\\ude00", "\xf0\x9f\x98\x80"},
      {"\\u00e9\xc3\xa9", "\xc3\xa9\xc3\xa9"},
      {"\\u0001\\u001F", "\\u0001\\u001f"},
      {"\\u000A\\u0008", "\\n\\b"},
      {"\\u003C\\u0026>", "\\u003c\\u0026\\u003e"},
      {"\\u0022\\u005c\\u002F", "\\\"\\\\/"},
      {"\\u2028\xe2\x80\xa9", "\\u2028\\u2029"},
      {"\\b\\f\\n\\r\\t\\\"\\\\\\/", "\\b\\f\\n\\r\\t\\\"\\\\/"},
  };
  Indenter ind("", "  ");
  for (const Case& c : cases) {
    for (size_t n : {0, 5, 20}) {
      const std::string pad(n, 'a');
      const std::string in = pad + std::string(c.in) + pad, out = "\"" + pad + std::string(c.out) + pad + "\"";
      const std::pair<std::string, std::string> items[] = {
          {"{\"a\":\"" + in + "\"}", "{\n    \"a\": " + out + "\n  }"},
          {"{\"b\":1,\"a\":\"" + in + "\"}", "{\n    \"a\": " + out + ",\n    \"b\": 1\n  }"},
          {"[\"" + in + "\"]", "[\n    " + out + "\n  ]"},
      };
      for (const auto& [item, want] : items) {
        ind.out().clear();
        ind.AppendSorted(item, 1);
        EXPECT_EQ(ind.out().view(), want) << item;
      }
    }
  }
  // The escape of every character of ASCII, its digits in either case.
  for (int c = 0; c < 0x80; ++c) {
    for (const char* digits : {"0123456789abcdef", "0123456789ABCDEF"}) {
      const std::string escape = std::string("\\u00") + digits[c >> 4] + digits[c & 0xF];
      const std::string item = "{\"b\":1,\"a\":\"x" + escape + "y\"}";
      ind.out().clear();
      ind.AppendSorted(item, 1);
      EXPECT_EQ(ind.out().view(), AsDecoded(item)) << item;
    }
  }
}

// After an item with its keys out of order, the indenter writes the next items without trying
// the one pass first; an item in order comes out as the one pass writes it, drop rule included,
// and the one pass is tried again after it.
TEST(ItemIndenter, AnItemInOrderAfterOneOutOfOrderIsWrittenAsTheOnePassWritesIt) {
  static constexpr Indenter::Drop kDrop{"links", [](std::string_view v) { return v == "1"; }};
  const std::string_view items[] = {
      R"({"a":"x<y","b":{"c":[1,{},[],"\u00e9\n"],"d":{"e":null}},"links":1,"z":-0})",
      R"({"a":[],"links":2})",
      R"(["\/",{"a":1.50,"b":true},[[]]])",
      R"("caf\u00e9 \ud83d\ude00")",
      "12345678901234567890123",
      "{}",
  };
  for (std::string_view item : items) {
    Indenter once("", "  ");
    once.AppendSorted(item, 1, &kDrop);
    Indenter after("", "  ");
    after.AppendSorted(R"({"b":1,"a":{"d":2,"c":3}})", 1, &kDrop);
    after.out().clear();
    after.AppendSorted(item, 1, &kDrop);
    EXPECT_EQ(after.out().view(), once.out().view()) << item;
    after.out().clear();
    after.AppendSorted(item, 1, &kDrop);
    EXPECT_EQ(after.out().view(), once.out().view()) << item;
  }
}

// Numbers keep the text the server wrote, where a parsed tree would give a float64's text, in
// objects whose keys are in order and in those that are sorted; the member that the drop rule
// names is left out of the outermost object only, the last of its name deciding.
TEST(ItemIndenter, NumbersKeepTheirTextAndTheDroppedMemberGoes) {
  const std::string numbers = R"(12345678901234567890123,0.1000000000000000055511151231257827,-0,1.0,1E2,1e999)";
  struct Case {
    std::string item, want;
  };
  const Case cases[] = {
      {"{\"a\":[" + numbers + "]}",
       "{\n    \"a\": [\n      12345678901234567890123,\n      0.1000000000000000055511151231257827,\n      -0,\n"
       "      1.0,\n      1E2,\n      1e999\n    ]\n  }"},
      {R"({"z":-0,"a":{"n":1.50,"m":12345678901234567890123}})",
       "{\n    \"a\": {\n      \"m\": 12345678901234567890123,\n      \"n\": 1.50\n    },\n    \"z\": -0\n  }"},
      {R"({"links":{"self":1},"id":"a"})", "{\n    \"id\": \"a\"\n  }"},
      {R"({"links":{"self":1},"links":{"a":1},"id":"a"})", "{\n    \"id\": \"a\",\n    \"links\": {\n      \"a\": 1\n    }\n  }"},
      {R"({"links":{"a":1},"links":{"self":1},"id":"a"})", "{\n    \"id\": \"a\"\n  }"},
      {R"({"links":{"self":1}})", "{}"},
      {R"({"l\u0069nks":{"self":1},"id":"a","linkz":{"self":1}})",
       "{\n    \"id\": \"a\",\n    \"linkz\": {\n      \"self\": 1\n    }\n  }"},
      {R"({"z":{"links":{"self":1}},"links":{"next":2}})", "{\n    \"z\": {\n      \"links\": {\n        \"self\": 1\n      }\n    }\n  }"},
  };
  static constexpr Indenter::Drop kDrop{"links", [](std::string_view v) { return v.find("\"a\"") == std::string_view::npos; }};
  Indenter ind("", "  ");
  for (const Case& c : cases) {
    ind.out().clear();
    ind.AppendSorted(c.item, 1, &kDrop);
    EXPECT_EQ(ind.out().view(), c.want) << c.item;
  }
}

// Items deep enough that their line breaks need more room than the item's own size, appended
// one after another into the same buffer, so that the buffer grows in the middle of an item.
TEST(ItemIndenter, TheBufferGrowsInTheMiddleOfAnItem) {
  Indenter ind("", "  ");
  std::string deep = "1";
  for (int i = 0; i < 60; ++i) deep = i % 2 ? "[" + deep + "]" : "{\"k\":" + deep + "}";
  std::string want_plain, want_decoded;
  std::string plain, decoded;
  for (int round = 0; round < 20; ++round) {
    ind.out().clear();
    ind.Append(deep, 1);
    plain += ind.out().view();
    ind.out().clear();
    ind.AppendSorted(deep, 1);
    decoded += ind.out().view();
    want_plain += AsIndented(deep);
    want_decoded += AsDecoded(deep);
  }
  EXPECT_EQ(plain, want_plain);
  EXPECT_EQ(decoded, want_decoded);
  // Held without clearing: each item lands after the last, across many growths.
  Indenter held("", "  ");
  std::string want;
  for (int round = 0; round < 50; ++round) {
    held.Append(deep, 1);
    want += AsIndented(deep);
  }
  EXPECT_EQ(held.out().view(), want);
}

// Items with their keys out of order whose strings the encoder writes longer than their text
// (six bytes for one), short ones and one of many members, for which the writer cannot make
// the room for the whole item at once.
TEST(ItemIndenter, RewrittenStringsLongerThanTheirTextGetTheirRoom) {
  std::vector<std::string> items;
  for (size_t n : {1, 15, 16, 17, 4096}) {
    items.push_back("{\"b\":\"" + std::string(n, '<') + "\",\"a\":[\"" + std::string(n, '&') + "\",1]}");
  }
  std::string wide = "{";
  for (int i = 50'000; i-- > 0;) wide += "\"k" + std::to_string(i) + "\":[\"<\\u2028>\",{}],";
  wide += "\"z\":0}";
  items.push_back(wide);
  Indenter ind("", "  ");
  for (const std::string& item : items) {
    ind.out().clear();
    ind.AppendSorted(item, 1);
    EXPECT_EQ(ind.out().view(), AsDecoded(item)) << item.substr(0, 80);
  }
}

// The text in a buffer of its own size, so that a read past its end is one past the buffer.
class Exact {
 public:
  explicit Exact(const std::string& s) : bytes_(new char[s.size()]), size_(s.size()) {
    std::copy(s.begin(), s.end(), bytes_.get());
  }
  std::string_view view() const { return {bytes_.get(), size_}; }

 private:
  std::unique_ptr<char[]> bytes_;
  size_t size_;
};

// The walk finds each member and element where the validating reader finds them, with quotes,
// brackets and escaped quotes of nested values at every place of the sixteen-byte blocks the
// walk looks at and of the 64-byte blocks a nested value is passed over in: runs of
// backslashes of both parities before a quote (one of which ends a block when the run is
// placed right), brackets inside strings, strings longer than a block, blanks between tokens,
// numbers and literals before a long value and at the end, and values that end a block or the
// text.
TEST(ValidWalk, MembersAndElementsAreWhereTheValidatingReaderFindsThem) {
  const std::string closers(70, '}');
  const std::string inner[] = {
      "[]",
      "{ }",
      "[1,[2,[3]]]",
      R"({"x":"]}"})",
      R"(["\"]{[", "\\"])",
      R"({"k":{"j":[{"i":"a\"b"},true]},"l":null})",
      R"("{[")",
      R"({"k":"\\\\\"]\\","l":["\\\\\\\"}{"]})",
      R"({"a\"}":{"b":[1,{"c":"\\"}]}})",
      "[\"" + closers + "\",\"" + closers + "\\\"" + closers + "\"]",
      "{ \"s\" : [ true , null , -1.5e+3 ] , \"t\" : { } }",
      R"({"u":"\u005c\u0022]","v":"\/\b\f\n\r\t"})",
  };
  for (size_t n = 0; n <= 140; ++n) {
    const std::string pad(n, 'p');
    for (const std::string& v : inner) {
      const std::string nested = "{\"" + pad + "\":" + v + ",\"s\":\"" + pad + "}\\\\\"}";
      const std::string texts[] = {
          "{\"a\":" + nested + ",\"" + pad + "\":[" + nested + "," + v + "],\"z\":1}",
          "{\"" + pad + "\":" + v + "}", "{\"a\":[" + nested + "]}",
          "{\"" + pad + "\\\\\":" + v + " , \"c\" : -2E+20 , \"b\" : " + nested + ",\"t\":true,\"f\":-0.5e-3 }"};
      for (const std::string& s : texts) {
        const Exact exact(s);
        const std::string_view text = exact.view();
        std::vector<std::pair<std::string_view, std::string_view>> walked;
        ForEachMember(text, [&](std::string_view key, std::string_view value) {
          walked.emplace_back(key, value);
          return true;
        });
        std::vector<std::pair<std::string_view, std::string_view>> want;
        for (const auto& m : Members(text).value()) want.emplace_back(m.raw_key, m.value);
        ASSERT_EQ(walked, want) << text;
        for (const auto& [key, value] : want) {
          if (value[0] != '[') continue;
          std::vector<std::string_view> elements;
          ForEachElement(value, [&](std::string_view e) {
            elements.push_back(e);
            return true;
          });
          ASSERT_EQ(elements, Elements(value).value()) << value;
        }
      }
    }
  }
}

// A container that does not close before the end it is given ends there: nothing past it is
// read.
TEST(ValidWalk, AContainerCutShortEndsAtTheEndGiven) {
  for (size_t n = 0; n <= 140; ++n) {
    const Exact exact("[{\"" + std::string(n, 'q') + "\":[1,{\"a\":\"]}\\\"\"");
    const char* const e = exact.view().data() + exact.view().size();
    EXPECT_EQ(ContainerEnd(exact.view().data(), e), e) << n;
  }
}

}  // namespace
}  // namespace kivo::json::valid
