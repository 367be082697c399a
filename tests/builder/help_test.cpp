// The help of a generated command, whole, as the user sees it.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "internal/kivo.h"

namespace kivo::builder {
namespace {

std::string Golden(const std::string& name) {
  std::ifstream in(std::string(KIVO_SOURCE_DIR) + "/tests/builder/testdata/" + name, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// A list operation: its query flags, its "limit" usage, the standard flags with their defaults
// (a number flag without a value shows none) and the global flags.
TEST(GeneratedHelp, ListCommandHelpMatchesTheGolden) {
  std::ostringstream out, err;
  ASSERT_TRUE(internal::ExecuteKivoCommand({"space", "ls", "--help"}, out, err)) << err.str();
  EXPECT_EQ(out.str(), Golden("space_ls_help.txt"));
  EXPECT_EQ(err.str(), "");
}

}  // namespace
}  // namespace kivo::builder
