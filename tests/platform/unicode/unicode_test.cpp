// Code points decoded and encoded as UTF-8, and the letter classes and case mapping that names
// and help texts are made with.
#include "platform/unicode/unicode.h"

#include <gtest/gtest.h>

#include <string>

namespace kivo::unicode {
namespace {

TEST(Unicode, DecodeTakesOneValidSequenceAndRefusesTheRest) {
  struct Case {
    std::string text;
    size_t length;  // 0: refused
    char32_t cp;
  } cases[] = {
      {"ab", 1, U'a'},
      {"\xC3\xA9t\xC3\xA9", 2, U'\u00E9'},
      {"\xE4\xB8\xAD", 3, U'\u4E2D'},
      {"\xF0\x9F\x98\x80!", 4, U'\U0001F600'},
      {"", 0, 0},
      {"\xFF", 0, 0},              // no lead byte
      {"\x80", 0, 0},              // a continuation alone
      {"\xE4\xB8", 0, 0},          // cut short
      {"\xC0\xAF", 0, 0},          // over-long form of '/'
      {"\xED\xA0\x80", 0, 0},      // a surrogate
      {"\xF4\x90\x80\x80", 0, 0},  // past U+10FFFF
  };
  for (const Case& c : cases) {
    char32_t cp = U'?';
    EXPECT_EQ(Decode(c.text, cp), c.length) << c.text;
    EXPECT_EQ(cp, c.length ? c.cp : U'?') << c.text << ": a refused sequence leaves the code point";
  }
}

TEST(Unicode, AppendWritesWhatDecodeReads) {
  std::string out;
  for (char32_t cp : {U'a', U'\u00E9', U'\u4E2D', U'\U0001F600'}) Append(out, cp);
  EXPECT_EQ(out, "a\xC3\xA9\xE4\xB8\xAD\xF0\x9F\x98\x80");
  Append(out, 0x110000);
  EXPECT_EQ(out.size(), 10u) << "no code point, nothing appended";
}

TEST(Unicode, LetterClassesAndCases) {
  EXPECT_TRUE(IsUpper(U'\u00C4'));
  EXPECT_FALSE(IsUpper(U'\u00E4'));
  EXPECT_TRUE(IsLower(U'\u00DF'));
  EXPECT_FALSE(IsLower(U'\u01C5')) << "title case is neither";
  EXPECT_FALSE(IsUpper(U'\u01C5'));
  for (char32_t letter : {U'a', U'\u01C5', U'\u02B0', U'\u4E2D'})
    EXPECT_TRUE(IsLetter(letter)) << static_cast<uint32_t>(letter);
  for (char32_t other : {U'1', U'_', U'\u0301', U'\u00A0'})
    EXPECT_FALSE(IsLetter(other)) << static_cast<uint32_t>(other);
  EXPECT_EQ(ToLower(U'\u03A3'), U'\u03C3');
  EXPECT_EQ(ToUpper(U'\u00E9'), U'\u00C9');
  EXPECT_EQ(ToUpper(U'\u01C5'), U'\u01C4') << "title case to upper case";
  EXPECT_EQ(ToLower(U'1'), U'1');
}

}  // namespace
}  // namespace kivo::unicode
