#include "internal/commands/standard/alias.h"

#include <gtest/gtest.h>

#include <sstream>

namespace kivo::standard {
namespace {

TEST(RunAliasLs, WritesEveryAliasOfEveryEntryInTheFilesOrder) {
  std::ostringstream out;
  AliasLsOptions options{.out = &out, .read_aliases = [] {
                           return Expected<std::vector<configuration::AliasEntry>>(
                               std::vector<configuration::AliasEntry>{
                                   {.aliases = {{"i", "item ls"}, {"b", "app bookmark ls --app x"}}},
                                   {.aliases = {}},
                                   {.aliases = {{"a", "item ls"}}},
                               });
                         }};
  ASSERT_TRUE(RunAliasLs(options));
  EXPECT_EQ(out.str(), "i: item ls\nb: app bookmark ls --app x\na: item ls\n");
}

TEST(RunAliasLs, AFileThatCannotBeReadIsTheErrorAndNothingIsWritten) {
  std::ostringstream out;
  const Error cause("yaml: line 2: mapping values are not allowed in this context");
  AliasLsOptions options{.out = &out, .read_aliases = [&cause]() -> Expected<std::vector<configuration::AliasEntry>> {
                           return std::unexpected(cause);
                         }};
  Status s = RunAliasLs(options);
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().message(),
            "error reading alias file: yaml: line 2: mapping values are not allowed in this context");
  EXPECT_EQ(out.str(), "");
}

}  // namespace
}  // namespace kivo::standard
