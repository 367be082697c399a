#include "platform/json/valid.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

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
        for (const std::string& item : {"{\"k\":\"" + s + "\"}", "{\"k\":\"" + s + "\",\"z\":[1,\"" + s + "\"]}",
                                        "[\"" + s + "\",{}]"}) {
          const std::string what = "item " + item;
          ind.out().clear();
          ind.Append(item, 1);
          EXPECT_EQ(ind.out().view(), AsIndented(item)) << what;
          ind.out().clear();
          ASSERT_TRUE(ind.AppendDecoded(item, 1)) << what;
          EXPECT_EQ(ind.out().view(), AsDecoded(item)) << what;
        }
      }
    }
  }
}

// A key the encoder would rewrite, or one out of order, sends the item to the parsed way with
// nothing written; keys in order and written as they stand are taken, whatever their length.
TEST(ItemIndenter, KeysThatAreRewrittenOrOutOfOrderAreLeftToTheParsedWay) {
  Indenter ind("", "  ");
  for (size_t n = 0; n <= 36; ++n) {
    const std::string plain(n, 'k');
    for (std::string_view special : {"<", "&", "\xc3\xa9", "\\u0041"}) {
      for (size_t at = 0; at <= n; ++at) {
        std::string key = plain;
        key.insert(at, special);
        const std::string item = "{\"" + key + "\":1}";
        ind.out().clear();
        ind.Raw("x");
        EXPECT_FALSE(ind.AppendDecoded(item, 1)) << item;
        EXPECT_EQ(ind.out().view(), "x") << item;
      }
    }
    const std::string sorted = "{\"" + plain + "a\":1,\"" + plain + "b\":2}";
    ind.out().clear();
    ASSERT_TRUE(ind.AppendDecoded(sorted, 1)) << sorted;
    EXPECT_EQ(ind.out().view(), AsDecoded(sorted));
    const std::string unsorted = "{\"" + plain + "b\":1,\"" + plain + "a\":2}";
    const std::string repeated = "{\"" + plain + "a\":1,\"" + plain + "a\":2}";
    for (const std::string& item : {unsorted, repeated}) {
      ind.out().clear();
      EXPECT_FALSE(ind.AppendDecoded(item, 1)) << item;
      EXPECT_TRUE(ind.out().empty()) << item;
    }
  }
  // A shorter key before a longer one that it begins, and keys that differ in case, sort as the
  // parsed tree sorts them.
  for (std::string_view item : {R"({"a":1,"aa":2})", R"({"A":1,"a":2})", R"({"a":1,"b":{"b":1,"c":2}})"}) {
    ind.out().clear();
    ASSERT_TRUE(ind.AppendDecoded(item, 1)) << item;
    EXPECT_EQ(ind.out().view(), AsDecoded(item));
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
    ASSERT_TRUE(ind.AppendDecoded(deep, 1));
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

}  // namespace
}  // namespace kivo::json::valid
