#include "platform/json/stream.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <vector>

#include "platform/json/json.h"
#include "platform/json/page.h"
#include "platform/json/stream_scanner.h"
#include "platform/json/valid.h"

namespace kivo::json {
namespace {

struct Outcome {
  std::string out;
  std::string error;  // empty: success
  int sink_calls = 0;
};

// Feeds text in pieces of `piece` bytes (0: all at once).
Outcome Indented(std::string_view text, size_t piece, bool elements_only = false,
            size_t hold = StreamIndenter::kDefaultHold, std::string_view prefix = "",
            std::string_view indent = "  ") {
  Outcome o;
  StreamIndenter ind(
      [&](std::string_view s) -> Status {
        o.out.append(s);
        ++o.sink_calls;
        return {};
      },
      prefix, indent, hold);
  if (elements_only) ind.ElementsOnly();
  size_t step = piece == 0 ? std::max<size_t>(text.size(), 1) : piece;
  for (size_t i = 0; i < text.size(); i += step) {
    if (auto st = ind.Write(text.substr(i, step)); !st) {
      o.error = st.error().message();
      return o;
    }
  }
  if (auto st = ind.Close(); !st) o.error = st.error().message();
  return o;
}

std::string Nested(int depth) { return std::string(depth, '[') + std::string(depth, ']'); }

// Every byte that stands for itself in a string, in order.
std::string EveryPlainByte() {
  std::string s;
  for (int c = 0x20; c < 0x100; ++c)
    if (c != '"' && c != '\\') s += static_cast<char>(c);
  return s;
}

// The text indented in pieces of `piece` bytes gives Indent's output or error over the whole.
void ExpectIndentsAsWhole(const std::string& text, size_t piece) {
  auto want = Indent(text, "", "  ");
  Outcome got = Indented(text, piece);
  if (want) {
    EXPECT_EQ(got.error, "") << text << " in pieces of " << piece;
    EXPECT_EQ(got.out, *want) << text << " in pieces of " << piece;
  } else {
    EXPECT_EQ(got.error, want.error().message()) << text << " in pieces of " << piece;
  }
}

// Whatever the pieces, the output and the errors are those of Indent over the whole text.
TEST(StreamIndenter, MatchesIndentOverTheWholeText) {
  const std::string texts[] = {
      R"({"a":[1,2],"b":{},"c":[],"d":{"e":"f"}})",
      R"([1,{"a":2}])",
      "{ }",
      "[ \n ]",
      " 5 \n",
      "\"x\"",
      "{\"n\": 1.50e+3, \"s\":\"\\u00e9 \\\" , :\"}",
      "[[[]]]",
      "-0",
      "0",
      "1E5",
      "-12.0e-3 ",
      "true",
      "false",
      "null",
      "\"\xff\"",
      R"("\u00e9\n\/\b\f\r\t\"\\")",
      R"({"data":[{"id":"1","name":"a b"},{"id":"2","links":{"self":{"href":"x"}}}]})",
      Nested(60),
      "",
      " ",
      "{",
      "[1,",
      "\"abc",
      "[1,]",
      "{\"a\":1,}",
      "{a:1}",
      "01",
      "{} x",
      "1.",
      "1.x",
      ".5",
      "+1",
      "-",
      "-a",
      "1e",
      "1e+",
      "1ex",
      "tru",
      "nul",
      "nUll",
      "truex",
      "[1 2]",
      "{\"a\" 1}",
      "{\"a\":1 \"b\":2}",
      "\"a\tb\"",
      R"("\x")",
      R"("\u12g4")",
      R"("\u12)",
      "'a'",
      "\x01",
      "[1]]",
      std::string("[1,\0]", 5),
  };
  for (const auto& t : texts) {
    auto want = Indent(t, "", "  ");
    for (size_t piece : {size_t{0}, size_t{1}, size_t{3}}) {
      Outcome got = Indented(t, piece);
      if (want) {
        EXPECT_EQ(got.error, "") << t << " in pieces of " << piece;
        EXPECT_EQ(got.out, *want) << t << " in pieces of " << piece;
      } else {
        EXPECT_EQ(got.error, want.error().message()) << t << " in pieces of " << piece;
        EXPECT_EQ(got.out, "") << t << ": an invalid short text writes nothing";
      }
    }
  }
  // Prefix and indent other than the usual ones.
  EXPECT_EQ(Indented(R"([1,{"a":2}])", 2, false, StreamIndenter::kDefaultHold, ">", "\t").out,
            "[\n>\t1,\n>\t{\n>\t\t\"a\": 2\n>\t}\n>]");
}

// The scanner reads sixteen bytes at a time where it can: every token, valid or not, placed at
// every offset from a block's start and cut by the end of a piece at every place in it, gives
// Indent's output or error.
TEST(StreamIndenter, MatchesIndentWhereverATokenFallsInABlockOrAPiece) {
  const std::string tokens[] = {
      "\"" + std::string(40, 'a') + "\"",
      "\"" + std::string(17, 'b') + "\\\"" + std::string(20, 'c') + "\"",
      "\"" + std::string(18, 'd') + "\\u00e9\\ud83d\\ude00" + std::string(3, 'e') + "\"",
      "\"" + std::string(19, 'f') + "\\x\"",
      "\"" + std::string(21, 'g') + "\\u12g4\"",
      "\"" + std::string(22, 'h') + "\t\"",
      "\"" + std::string(23, 'i') + "\x1f\"",
      "\"caf\xc3\xa9 \xe4\xb8\xad\xe6\x96\x87 \xff " + std::string(16, 'j') + "\"",
      "\"" + EveryPlainByte() + "\"",
      "\"" + std::string(24, 'q') + std::string(1, '\0') + "\"",
      "-123456789012345678/",
      "-123456789012345678:",
      "12345678901234567890123",
      "-9007199254740993",
      "0.1000000000000000055511151231257827",
      "6.02E+23",
      "1.5e-7",
      "100000000000000000000e100000000000000000",
      "-0",
      "012345678901234567",
      "1234567890123456789.",
      "12345678901234567890.e5",
      "123456789012345678e",
      "123456789012345678e+x",
      "-x",
      "true",
      "false",
      "null",
      "trux",
      "fals",
      "nul1",
      "{\"" + std::string(30, 'k') + "\":{\"l\":[true,false,null,{},[]]},\"m\":1}",
      "{\"n\"" + std::string(20, ' ') + ":" + std::string(18, '\n') + "1" + std::string(17, '\t') + "}",
      "[" + std::string(33, ' ') + "1" + std::string(16, '\r') + "," + std::string(40, ' ') + "2]",
      "{\"o\":1" + std::string(20, ' ') + "x}",
      "[1" + std::string(20, ' ') + "2]",
      "{" + std::string(19, ' ') + "p:1}",
  };
  for (const auto& t : tokens) {
    for (size_t pad = 0; pad < 20; ++pad) {
      // The token after a filler string that moves it through a block, and again as the last
      // value of the text.
      const std::string text = "[\"" + std::string(pad, 'z') + "\"," + t + "," + t + "]";
      for (size_t piece : {size_t{0}, size_t{5}, size_t{16}, size_t{17}, size_t{29}}) ExpectIndentsAsWhole(text, piece);
    }
  }
}

// The ends of strings are found in words of sixty-four bytes of the piece, marked before the
// piece is read: a string that ends, escapes or goes wrong at every place around a word's edge
// and around the piece's end gives Indent's output or error.
TEST(StreamIndenter, MatchesIndentWhereAStringMeetsTheEdgeOfAWord) {
  const std::string tokens[] = {
      "\"\"",
      "\"" + std::string(62, 'a') + "\"",
      "\"" + std::string(64, 'a') + "\"",
      "\"" + std::string(130, 'a') + "\"",
      "\"" + std::string(40, 'b') + "\\\"" + std::string(30, 'c') + "\"",
      "\"" + std::string(50, 'd') + "\\\\\"",
      "\"" + std::string(45, 'e') + "\\u00e9\\ud83d\\ude00\"",
      "\"" + std::string(58, 'f') + "\x7f\xff\xc3\xa9\"",
      "\"" + std::string(50, 'g') + "\\x\"",
      "\"" + std::string(55, 'h') + "\t\"",
      "\"" + std::string(61, 'i') + "\\u12g4\"",
      "\"" + std::string(63, 'j') + std::string(1, '\0') + "\"",
      "{\"" + std::string(63, 'k') + "\":\"" + std::string(3, 'l') + "\"}",
  };
  for (const auto& t : tokens) {
    for (size_t pad = 0; pad < 70; ++pad) {
      const std::string text = "[\"" + std::string(pad, 'z') + "\"," + t + "]";
      // The same text cut inside its last string, where the piece's end is the string's end.
      const std::string cut = text.substr(0, text.size() - 2);
      for (const std::string& x : {text, cut}) {
        for (size_t piece : {size_t{0}, size_t{1}, size_t{63}, size_t{64}, size_t{65}, size_t{100}}) {
          ExpectIndentsAsWhole(x, piece);
        }
      }
    }
  }
}

// Between tokens a byte no greater than a space is taken for a blank only when it is one: every
// place between tokens, with blanks, with a control byte, or with both, in any pieces, gives
// Indent's output or error.
TEST(StreamIndenter, MatchesIndentForEveryByteBelowASpaceBetweenTokens) {
  // The places between tokens, marked by @.
  const std::string shapes[] = {"{@}", "[@]", "{@\"a\"@:@1@}", "[@1@,@2@]", "{\"a\":[]@,@\"b\":{}@}", "@[]@"};
  const std::string fillers[] = {" ", "\t\n\r ", std::string(40, ' '), "\x01", " \x1f", std::string("\n\0", 2), "\x0b", " \x0c "};
  for (const auto& shape : shapes) {
    for (const auto& filler : fillers) {
      for (size_t at = 0; at < shape.size(); ++at) {
        if (shape[at] != '@') continue;
        // The filler at one place, and nothing at the others.
        std::string text;
        for (size_t i = 0; i < shape.size(); ++i) {
          if (shape[i] != '@') text += shape[i];
          else if (i == at) text += filler;
        }
        for (size_t piece : {size_t{0}, size_t{1}, size_t{2}, size_t{7}}) ExpectIndentsAsWhole(text, piece);
      }
    }
  }
}

// Once the top-level value has ended, no byte reads as a close or a comma of a container: each
// byte after a scalar or a container, straight after it or after a blank, in a piece of its own
// or with the value, gives Indent's output or error.
TEST(StreamIndenter, MatchesIndentForEveryByteAfterTheTopLevelValue) {
  const std::string values[] = {"1", "\"a\"", "true", "{}", "[1]", "{\"a\":[2]}"};
  for (const auto& value : values) {
    for (int b = 0; b < 256; ++b) {
      for (const char* gap : {"", " "}) {
        const std::string text = value + gap + std::string(1, static_cast<char>(b));
        for (size_t piece : {size_t{0}, size_t{1}, value.size()}) ExpectIndentsAsWhole(text, piece);
      }
    }
  }
}

// Both ways of marking the bytes that end a string (32 bytes at a time where the processor has
// AVX2, 16 otherwise) mark each byte value at every place of a word.
TEST(StreamIndenter, MarksTheBytesThatEndAStringAtEveryPlace) {
  std::string block(128, 'a');
  for (int c = 0; c < 256; ++c) {
    for (size_t at : {size_t{0}, size_t{15}, size_t{16}, size_t{31}, size_t{32}, size_t{47}, size_t{63}, size_t{64},
                      size_t{100}, size_t{127}}) {
      block.assign(128, 'a');
      block[at] = static_cast<char>(c);
      const bool stop = !detail::kPlainStringByte[static_cast<unsigned char>(c)];
      uint64_t want[2] = {0, 0};
      if (stop) want[at / 64] = uint64_t{1} << (at % 64);
      uint64_t narrow[2] = {~uint64_t{0}, ~uint64_t{0}};
      detail::StopWords(block.data(), 128, narrow);
      EXPECT_EQ(narrow[0], want[0]) << "byte " << c << " at " << at;
      EXPECT_EQ(narrow[1], want[1]) << "byte " << c << " at " << at;
#if defined(__SSE2__) && defined(__x86_64__)
      if (__builtin_cpu_supports("avx2")) {
        uint64_t wide[2] = {~uint64_t{0}, ~uint64_t{0}};
        detail::StopWordsWide(block.data(), 128, wide);
        EXPECT_EQ(wide[0], want[0]) << "byte " << c << " at " << at;
        EXPECT_EQ(wide[1], want[1]) << "byte " << c << " at " << at;
      }
#endif
    }
  }
}

TEST(StreamIndenter, RefusesNestingBeyondTheScannersDepth) {
  StreamIndenter ind([](std::string_view) -> Status { return {}; }, "", "  ");
  auto st = ind.Write(std::string(10001, '['));
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(), "invalid character '[' exceeded max depth");
}

TEST(StreamIndenter, ElementsOnlyGivesTheIndentedElementsOfTheOuterArray) {
  struct Case {
    std::string in, want;
  };
  const Case cases[] = {
      {R"([{"a":1},2])", "  {\n    \"a\": 1\n  },\n  2"},
      {"[]", ""},
      {"[ ] \n", ""},
      {"[[]]", "  []"},
      {"[1] \t", "  1"},
  };
  for (const auto& c : cases) {
    for (size_t piece : {size_t{0}, size_t{1}}) {
      Outcome got = Indented(c.in, piece, true);
      EXPECT_EQ(got.error, "") << c.in;
      EXPECT_EQ(got.out, c.want) << c.in;
    }
  }
  EXPECT_EQ(Indented("[1] x", 1, true).error, "invalid character 'x' after top-level value");
}

TEST(StreamIndenter, LongTextsGoOutInPiecesAndKeepOnlyTheHeldPart) {
  std::string big = "[";
  for (int i = 0; i < 100000; ++i) big += (i ? ",\"" : "\"") + std::to_string(i) + "\"";
  big += "]";
  Outcome ok = Indented(big, 4096, false, 256 * 1024);
  EXPECT_EQ(ok.error, "");
  EXPECT_EQ(ok.out, Indent(big, "", "  ").value());
  EXPECT_GT(ok.sink_calls, 5);

  // Cut in the middle: the start has gone out already, and the end is an error.
  std::string cut = big.substr(0, big.size() / 2);
  Outcome broken = Indented(cut, 4096, false, 256 * 1024);
  EXPECT_EQ(broken.error, "unexpected end of JSON input");
  EXPECT_GT(broken.out.size(), 256u * 1024);
  EXPECT_EQ(broken.out, Indent(big, "", "  ").value().substr(0, broken.out.size()));
}

TEST(StreamIndenter, ASinkErrorEndsTheIndenting) {
  StreamIndenter ind([](std::string_view) -> Status { return std::unexpected(Error("disk full")); }, "", "  ",
                     0);
  std::string big(200000, 'a');
  auto st = ind.Write("\"" + big + "\"");
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(), "disk full");
  EXPECT_FALSE(ind.Close());
}

struct Read {
  std::vector<std::string> items, indented;
  std::string links, error;
};

// Reads text in pieces of `piece` bytes (0: all at once), with the items indented or not.
Read ReadPage(std::string_view text, size_t piece, bool indent) {
  Read r;
  PageReader* reader = nullptr;
  PageReader page(PageReader::Names::kWithoutCase, [&](std::string_view item) -> Status {
    r.items.emplace_back(item);
    if (indent) r.indented.emplace_back(reader->indented());
    return {};
  });
  reader = &page;
  if (indent) page.IndentItems("", "  ", 1);
  const size_t step = piece == 0 ? std::max<size_t>(text.size(), 1) : piece;
  for (size_t i = 0; i < text.size(); i += step) {
    if (auto st = page.Write(text.substr(i, step)); !st) {
      r.error = st.error().message();
      return r;
    }
  }
  if (auto st = page.Close(); !st) r.error = st.error().message();
  r.links = page.links();
  return r;
}

std::string ReadFixture(const std::string& name) {
  std::ifstream in(std::string(KIVO_SOURCE_DIR) + "/tests/fixtures/" + name, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Indented as they are read, the items are what the list writer makes of each item read whole,
// however the text is cut; the items, the links and the errors are as without the indenting.
// The keys of the top-level object are told wherever the pieces cut them, escaped or not, in
// either case, and only there: the same words deeper down name nothing.
TEST(PageReader, TellsTheTopLevelKeysWhereverAPieceCutsThem) {
  const std::string text =
      R"({"meta":{"data":[9],"links":{"next":{"href":"/no"}}},"L\u0069NKS":{"next":{"href":"/n"}},)"
      R"("pad":")" + std::string(70, 'p') + R"(","d\u0061ta":[{"data":[8]},2]})";
  for (size_t piece = 0; piece < text.size(); ++piece) {
    for (bool indent : {false, true}) {
      const Read got = ReadPage(text, piece, indent);
      EXPECT_EQ(got.error, "") << "pieces of " << piece;
      EXPECT_EQ(got.items, (std::vector<std::string>{R"({"data":[8]})", "2"})) << "pieces of " << piece;
      EXPECT_EQ(got.links, R"({"next":{"href":"/n"}})") << "pieces of " << piece;
    }
  }
}

// An item nested `depth` levels deep, with members and elements at each level.
std::string DeepItem(int depth) {
  std::string s;
  for (int i = 0; i < depth; ++i) s += "{\"k\":" + std::to_string(i) + ",\"v\":[";
  s += "\"x\"";
  for (int i = 0; i < depth; ++i) s += ",{}]}";
  return s;
}

TEST(PageReader, ItemsIndentedAsTheyAreReadAreTheItemsIndentedWhole) {
  const std::string texts[] = {
      ReadFixture("answers/server-list.json"),
      R"({"links":{"self":{"href":{"deep":[1,{"a":[]}]}}},"meta":{"a":{"b":[1,{"c":2}]}},)"
      R"("data":[ { "id" : "1" , "name":"a b", "e":{}, "f":[ ], "g":[[],[{}]] } , 2 ,"s", null,)"
      R"([ true ,false ] ,{"k":{"k":{"k":-1.5e-3}}}],"other":{"x":{"y":{"z":[{}]}}}})",
      "{\"data\":[\n\t{\"a\":\"\\u00e9\\\"\\\\\",\r\n \"b\":[1,\n2]}\n]\n}\n",
      R"({"DATA":[{"a":1},{"b":{"c":[{"d":{}}]}}],"Links":{"next":{"href":"/n"}}})",
      R"({"data":[{"a":1},{"b":[}]})",
      R"({"data":[{"a":1},{"b":2)",
      // Lines whose start is longer than two blocks of sixteen.
      "{\"data\":[" + DeepItem(30) + "," + DeepItem(12) + "]}",
  };
  for (const auto& text : texts) {
    const Read whole = ReadPage(text, 0, false);
    for (size_t piece : {size_t{0}, size_t{1}, size_t{3}, size_t{16}, size_t{17}, size_t{4096}}) {
      const Read got = ReadPage(text, piece, true);
      EXPECT_EQ(got.error, whole.error) << text.substr(0, 80) << " in pieces of " << piece;
      EXPECT_EQ(got.items, whole.items) << text.substr(0, 80) << " in pieces of " << piece;
      EXPECT_EQ(got.links, whole.links) << text.substr(0, 80) << " in pieces of " << piece;
      ASSERT_EQ(got.indented.size(), got.items.size());
      for (size_t i = 0; i < got.items.size(); ++i) {
        valid::Indenter want("", "  ");
        want.Append(got.items[i], 1);
        EXPECT_EQ(got.indented[i], want.out().view()) << "item " << i << " in pieces of " << piece;
      }
    }
    EXPECT_FALSE(whole.items.empty()) << text.substr(0, 80);
  }
}

// Items whose tokens are listed as they are read are written from the list as from the item
// read whole, in a piece far longer than the reader lists at once and in pieces of other
// lengths: small items with their keys out of order around an item longer than that and one
// deeper than the listing's first room for open containers, with a pad before them that moves
// where the long piece is cut through every byte of a token.
TEST(PageReader, ItemsListedAsTheyAreReadAreTheItemsSortedWhole) {
  std::string items = DeepItem(40) + ",";
  for (int i = 0; i < 3000; ++i) {
    items += R"({"name":"n<)" + std::to_string(i) + R"(>","id":)" + std::to_string(i) +
             R"(,"ok":true,"meta":{"tags":["a","b"],"count":1.5e3},"e":[]},)";
  }
  std::string big = "{";
  for (int i = 0; i < 5000; ++i) {
    big += (i ? ",\"" : "\"") + std::to_string(i * 7919 % 5000) + "\":[\"" + std::string(i % 40, 'x') + "&\",null]";
  }
  big += "}";
  for (size_t pad = 0; pad < 24; pad += 5) {
    const std::string text = R"({"pad":")" + std::string(pad, 'p') + R"(","data":[)" + items + big + "," + items +
                             R"("last"]})";
    for (size_t piece : {size_t{0}, size_t{100000}, size_t{65537}}) {
      std::vector<std::string> got, want;
      valid::Indenter listed("", "  ");
      PageReader page(PageReader::Names::kExact,
                      PageReader::ListedItemFn([&](std::string_view item, const valid::Listing& tokens) -> Status {
                        listed.out().clear();
                        listed.AppendListed(item, tokens, 1);
                        got.emplace_back(listed.out().view());
                        valid::Indenter whole("", "  ");
                        whole.AppendSorted(item, 1);
                        want.emplace_back(whole.out().view());
                        return {};
                      }));
      const size_t step = piece == 0 ? text.size() : piece;
      for (size_t i = 0; i < text.size(); i += step) ASSERT_TRUE(page.Write(text.substr(i, step)));
      ASSERT_TRUE(page.Close());
      ASSERT_EQ(got.size(), 6004u) << "pad " << pad << ", pieces of " << piece;
      for (size_t i = 0; i < got.size(); ++i) {
        ASSERT_EQ(got[i], want[i]) << "item " << i << ", pad " << pad << ", pieces of " << piece;
      }
    }
  }
}

// The members an item's reading notes are those a walk of the item read whole finds, key and
// value, however the text is cut: around blanks and escapes, values of every kind (containers
// ending at the depth of the item's own members), items that are no object (an array of objects
// has no members of its own), repeated keys, and the items, links and errors stay as without.
TEST(PageReader, MembersNotedAsTheyAreReadAreThoseOfTheItemReadWhole) {
  const std::string texts[] = {
      ReadFixture("answers/server-list.json"),
      R"({"links":{"next":{"href":"/n"}},"data":[ { "id" : "1" , "name":"a b", "e":{}, "f":[ ], "g":[[],[{}]] } ,)"
      R"(2 ,"s", null,[{"k":1},{"id":"no"}],{},{"a":{"b":{"c":[1,{"d":2}]}},"n":-1.5e-3},)"
      R"({"id":"1","id":"2","x\"y\u00e9":true,"z":false,"last":0}]})",
      "{\"data\":[\n\t{\"a\":\"\\u00e9\\\"\\\\\",\r\n \"b\":[1,\n2] ,\"c\" :\t12 }\n, {\"d\":null}]\n}\n",
      R"({"data":[{"a":1},{"b":[}]})",
      R"({"data":[{"a":1},{"b":2)",
      "{\"data\":[" + DeepItem(30) + "," + DeepItem(3) + "]}",
  };
  for (const auto& text : texts) {
    const Read whole = ReadPage(text, 0, false);
    std::vector<size_t> pieces = {0, 4096};
    for (size_t piece = 1; piece <= 40; ++piece) pieces.push_back(piece);
    for (size_t piece : pieces) {
      Read got;
      std::vector<std::string> noted, walked;
      PageReader page(PageReader::Names::kWithoutCase,
                      PageReader::MembersItemFn(
                          [&](std::string_view item, const std::vector<PageReader::Member>& members) -> Status {
                            got.items.emplace_back(item);
                            std::string n, w;
                            for (const auto& m : members) {
                              n += std::string(item.substr(m.key, m.key_end - m.key)) + "=" +
                                   std::string(item.substr(m.value, m.value_end - m.value)) + "\n";
                            }
                            valid::ForEachMember(item, [&](std::string_view key, std::string_view value) {
                              w += std::string(key) + "=" + std::string(value) + "\n";
                              return true;
                            });
                            noted.push_back(n);
                            walked.push_back(w);
                            return {};
                          }));
      const size_t step = piece == 0 ? text.size() : piece;
      for (size_t i = 0; i < text.size(); i += step) {
        // Each piece in a buffer of its own, as reads fill one buffer over and over.
        const std::string copy = text.substr(i, step);
        if (auto st = page.Write(copy); !st) {
          got.error = st.error().message();
          break;
        }
      }
      if (got.error.empty()) {
        if (auto st = page.Close(); !st) got.error = st.error().message();
      }
      got.links = page.links();
      EXPECT_EQ(got.error, whole.error) << text.substr(0, 80) << " in pieces of " << piece;
      EXPECT_EQ(got.items, whole.items) << text.substr(0, 80) << " in pieces of " << piece;
      EXPECT_EQ(got.links, whole.links) << text.substr(0, 80) << " in pieces of " << piece;
      EXPECT_EQ(noted, walked) << text.substr(0, 80) << " in pieces of " << piece;
    }
    EXPECT_FALSE(whole.items.empty()) << text.substr(0, 80);
  }
}

}  // namespace
}  // namespace kivo::json
