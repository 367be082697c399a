/*
 * Checks that RunVersion writes one tab-separated line to the given stream: the build's version,
 * commit and date, then an api-version that BuildInfo does not supply.
 */
#include <gtest/gtest.h>

#include <sstream>

#include "internal/commands/standard/standard.h"

namespace kivo::standard {
namespace {

TEST(RunVersion, WritesTheBuildsLineToItsStream) {
  std::ostringstream out;
  const info::BuildInfo build{.version = "3.4.5", .commit = "abc123", .date = "2025-09-10T08:00:00Z"};
  ASSERT_TRUE(RunVersion({.out = &out, .build = &build}));
  EXPECT_EQ(out.str(), "version: 3.4.5\tcommit: abc123\tdate: 2025-09-10T08:00:00Z\tapi-version: 2025-08\n");
}

}  // namespace
}  // namespace kivo::standard
