#include "platform/semver/semver.h"

#include <gtest/gtest.h>

namespace kivo::semver {
namespace {

TEST(SemverTest, Validity) {
  for (const char* ok :
       {"v1", "v1.2", "v1.2.3", "v4.1.0-rc.1", "v1.0.0+build.5", "v1.0.0-alpha-1.x+b", "v0.0.0"}) {
    EXPECT_TRUE(IsValid(ok)) << ok;
  }
  for (const char* bad : {"", "v", "1.2.3", "latest", "v1.2-rc1", "v1+b", "v01.2.3", "v1.2.3.4", "v1.2.3-",
                          "v1.2.3-01", "v1..2", " v1.2.3", "v1.2.3/x", "V1.2.3", "v1.2.3-a_b"}) {
    EXPECT_FALSE(IsValid(bad)) << bad;
  }
}

TEST(SemverTest, Precedence) {
  struct Case {
    const char* a;
    const char* b;
    int want;
  } cases[] = {
      {"v4.10.0", "v4.9.0", 1},       // numbers, not text
      {"v4.1.0-rc.1", "v4.1.0", -1},  // a prerelease ranks below its release
      {"v4.2.0-rc.1", "v4.1.0", 1},
      {"v4.2", "v4.2.0", 0},        // short forms have zeros
      {"v1.0.0+a", "v1.0.0+b", 0},  // build metadata takes no part
      {"v1.0.0-alpha", "v1.0.0-alpha.1", -1},
      {"v1.0.0-alpha.1", "v1.0.0-alpha.beta", -1},  // numeric below alphanumeric
      {"v1.0.0-beta.2", "v1.0.0-beta.11", -1},
      {"v1.0.0-rc.1", "v1.0.0-beta.11", 1},
      {"dev", "v0.0.1", -1},  // an invalid version is older than any valid one
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Compare(c.a, c.b), c.want) << c.a << " vs " << c.b;
    EXPECT_EQ(Compare(c.b, c.a), -c.want) << c.b << " vs " << c.a;
  }
}

}  // namespace
}  // namespace kivo::semver
