#include "platform/ascii/ascii.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kivo::ascii {
namespace {

// Each separator ends a piece, so that a text and the pieces joined again with the separator are
// the same, and the empty pieces (at either end, between two separators, of an empty text) are
// kept: a version "1..2" or a key "a.:b" must be seen as malformed, not read as "1.2" or "a:b".
TEST(AsciiSplit, EveryPieceBetweenTheSeparatorsEmptyOnesIncluded) {
  const struct {
    std::string text;
    char sep;
    std::vector<std::string> want;
  } cases[] = {
      {"", '.', {""}},
      {"a", '.', {"a"}},
      {"1.2.3", '.', {"1", "2", "3"}},
      {".", '.', {"", ""}},
      {"1..2", '.', {"1", "", "2"}},
      {".a.", '.', {"", "a", ""}},
      {"key=a=b", '=', {"key", "a", "b"}},
      {"a b", '.', {"a b"}},
      {"ID\tTITLE\t", '\t', {"ID", "TITLE", ""}},
      {std::string("a\0b", 3), '\0', {"a", "b"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const std::vector<std::string_view> pieces = Split(c.text, c.sep);
    EXPECT_EQ(std::vector<std::string>(pieces.begin(), pieces.end()), c.want);
    std::string joined;
    for (size_t i = 0; i < pieces.size(); ++i) {
      if (i) joined += c.sep;
      joined += pieces[i];
      // The pieces look into the text itself.
      EXPECT_GE(pieces[i].data(), c.text.data());
      EXPECT_LE(pieces[i].data() + pieces[i].size(), c.text.data() + c.text.size());
    }
    EXPECT_EQ(joined, c.text);
  }
}

}  // namespace
}  // namespace kivo::ascii
