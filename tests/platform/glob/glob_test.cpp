/*
 * Checks wildcard matching of one name and the expansion of a pattern into the paths that exist.
 * Match is run over a table in which each row expects a yes, a no or a syntax error. Glob is run
 * over a small tree that the fixture builds anew for each test, with the base given as a folder,
 * as one that does not exist and as an empty string. Both give a malformed pattern the same error
 * text, while a pattern that finds nothing is a success with an empty list.
 */
#include "platform/glob/glob.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "tests/fakes/certs.h"

namespace kivo::glob {
namespace {

// When bad is set the pattern must be refused and match is not looked at.
struct MatchCase {
  std::string pattern, name;
  bool match;
  bool bad;
};

TEST(GlobMatch, GoTable) {
  // Go's own table for filepath.Match.
  const MatchCase cases[] = {
      {"abc", "abc", true, false},
      {"*", "abc", true, false},
      {"*c", "abc", true, false},
      {"a*", "a", true, false},
      {"a*", "abc", true, false},
      {"a*", "ab/c", false, false},
      {"a*/b", "abc/b", true, false},
      {"a*/b", "a/c/b", false, false},
      {"a*b*c*d*e*/f", "axbxcxdxe/f", true, false},
      {"a*b*c*d*e*/f", "axbxcxdxexxx/f", true, false},
      {"a*b*c*d*e*/f", "axbxcxdxe/xxx/f", false, false},
      {"a*b*c*d*e*/f", "axbxcxdxexxx/fff", false, false},
      {"a*b?c*x", "abxbbxdbxebxczzx", true, false},
      {"a*b?c*x", "abxbbxdbxebxczzy", false, false},
      {"ab[c]", "abc", true, false},
      {"ab[b-d]", "abc", true, false},
      {"ab[e-g]", "abc", false, false},
      {"ab[^c]", "abc", false, false},
      {"ab[^b-d]", "abc", false, false},
      {"ab[^e-g]", "abc", true, false},
      {"a\\*b", "a*b", true, false},
      {"a\\*b", "ab", false, false},
      {"a?b", "a☺b", true, false},
      {"a[^a]b", "a☺b", true, false},
      {"a???b", "a☺b", false, false},
      {"a[^a][^a][^a]b", "a☺b", false, false},
      {"[a-ζ]*", "α", true, false},
      {"*[a-ζ]", "A", false, false},
      {"a?b", "a/b", false, false},
      {"a*b", "a/b", false, false},
      {"[\\]a]", "]", true, false},
      {"[\\-]", "-", true, false},
      {"[x\\-]", "x", true, false},
      {"[x\\-]", "-", true, false},
      {"[x\\-]", "z", false, false},
      {"[\\-x]", "x", true, false},
      {"[\\-x]", "a", false, false},
      {"[]a]", "]", false, true},
      {"[-]", "-", false, true},
      {"[x-]", "x", false, true},
      {"[x-]", "-", false, true},
      {"[-x]", "x", false, true},
      {"\\", "a", false, true},
      {"[a-b-c]", "a", false, true},
      {"[", "a", false, true},
      {"[^", "a", false, true},
      {"[^bc", "a", false, true},
      {"a[", "a", false, true},
      {"a[", "ab", false, true},
      {"a[", "x", false, true},
      {"a/b[", "x", false, true},
      {"*x", "xxx", true, false},
  };
  for (const auto& c : cases) {
    auto m = Match(c.pattern, c.name);
    if (c.bad) {
      // A bad pattern is an error even when the name already differs before the fault: "a["
      // against "x" must fail, not answer no.
      ASSERT_FALSE(m) << c.pattern << " " << c.name;
      EXPECT_EQ(m.error().message(), "syntax error in pattern");
    } else {
      ASSERT_TRUE(m) << c.pattern << " " << c.name;
      EXPECT_EQ(*m, c.match) << c.pattern << " " << c.name;
    }
  }
}

class GlobTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* f :
         {"a.qvs", "b.qvs", "c.txt", "sub/x.qvs", "sub/y.qvs", "sub/deep/z.qvs", "other/w.qvs"}) {
      std::filesystem::path p = std::filesystem::path(dir_.path()) / f;
      // An output stream does not create missing folders, so the parents come first. Folders that
      // exist already, as for the second file in sub, are no error.
      std::filesystem::create_directories(p.parent_path());
      std::ofstream(p) << "x";
    }
  }
  fakes::TempDir dir_;
};

TEST_F(GlobTest, RelativeToTheBaseWithoutChangingTheWorkingFolder) {
  auto before = std::filesystem::current_path();
  const std::pair<std::string, std::vector<std::string>> cases[] = {
      {"*.qvs", {"a.qvs", "b.qvs"}},
      {"*/*.qvs", {"other/w.qvs", "sub/x.qvs", "sub/y.qvs"}},
      {"s?b/[xz].qvs", {"sub/x.qvs"}},
      {"sub/*/*.qvs", {"sub/deep/z.qvs"}},
      {"./sub/x.qvs", {"./sub/x.qvs"}},  // no meta characters: returned as written when it exists
      {"sub/none.qvs", {}},
      {"*.none", {}},
      {"missing/*.qvs", {}},
      {"c.txt/*", {}},
  };
  for (const auto& [pattern, want] : cases) {
    auto got = Glob(dir_.path(), pattern);
    ASSERT_TRUE(got) << pattern;
    EXPECT_EQ(*got, want) << pattern;
  }
  EXPECT_EQ(std::filesystem::current_path(), before);

  // An absolute pattern does not depend on the base: the base here does not exist, and the files
  // are still found and returned with absolute paths.
  auto abs = Glob("/nonexistent-base", dir_.path() + "/sub/*.qvs");
  ASSERT_TRUE(abs);
  EXPECT_EQ(*abs, (std::vector<std::string>{dir_.path() + "/sub/x.qvs", dir_.path() + "/sub/y.qvs"}));

  auto bad = Glob(dir_.path(), "sub/[");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message(), "syntax error in pattern");
}

TEST_F(GlobTest, EmptyBaseIsTheWorkingFolder) {
  auto before = std::filesystem::current_path();
  std::filesystem::current_path(dir_.path());
  auto got = Glob("", "sub/*.qvs");
  // The working folder belongs to the whole process. It is put back before the first ASSERT, which
  // would leave the function on failure and strand later tests in a temporary folder.
  std::filesystem::current_path(before);
  ASSERT_TRUE(got);
  EXPECT_EQ(*got, (std::vector<std::string>{"sub/x.qvs", "sub/y.qvs"}));
}

}  // namespace
}  // namespace kivo::glob
