// Patterns compiled once and used for whole matches and replacements.
#include "platform/regex/regex.h"

#include <gtest/gtest.h>

#include <string>

namespace kivo::regex {
namespace {

TEST(Regex, FullMatchTakesTheWholeText) {
  const Pattern version("\\d{4}-\\d{2}");
  ASSERT_TRUE(version.ok());
  EXPECT_TRUE(version.FullMatch("2024-01"));
  EXPECT_FALSE(version.FullMatch("2024-01x"));
  EXPECT_FALSE(version.FullMatch("x2024-01"));
  EXPECT_FALSE(version.FullMatch(""));
}

TEST(Regex, ReplaceAllReplacesEveryMatchWithItsGroups) {
  const Pattern variable("/\\{([^}]*)\\}");
  std::string path = "/spaces/{spaceId}/items/{itemId}";
  EXPECT_EQ(variable.ReplaceAll(path, "_\\1"), 2);
  EXPECT_EQ(path, "/spaces_spaceId/items_itemId");
  EXPECT_EQ(variable.ReplaceAll(path, "x"), 0);
  EXPECT_EQ(path, "/spaces_spaceId/items_itemId");
}

TEST(Regex, ABrokenPatternMatchesNothing) {
  const Pattern broken("(unclosed");
  EXPECT_FALSE(broken.ok());
  EXPECT_FALSE(broken.FullMatch("(unclosed"));
  std::string text = "(unclosed";
  EXPECT_EQ(broken.ReplaceAll(text, ""), 0);
  EXPECT_EQ(text, "(unclosed");
}

}  // namespace
}  // namespace kivo::regex
