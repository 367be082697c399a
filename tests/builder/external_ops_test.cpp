#include "builder/external_ops.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <iostream>
#include <sstream>

#include "internal/externalspecsmgr/externalspecsmgr.h"
#include "internal/log/log.h"
#include "tests/internal/envutil/home_fixture.h"

namespace kivo::builder {
namespace {

class ExternalOpsTest : public testing::HomeTest {};

TEST_F(ExternalOpsTest, RegisteredDescriptionBecomesOperations) {
  std::string file = std::string(KIVO_SOURCE_DIR) + "/tests/fixtures/openapi/petstore.yaml";
  auto mgr = externalspecsmgr::SpecManager::NewSpecManager();
  ASSERT_TRUE(mgr->Add({file}, {"pets"}));
  cmd::Arena arena;
  auto ops = loadExternalOperations(arena);
  ASSERT_TRUE(ops.has_value()) << ops.error().message();
  ASSERT_FALSE(ops->empty());
  std::vector<std::string> names;
  for (const auto& op : *ops) {
    EXPECT_EQ(op.ExternalFilePath, file);
    names.emplace_back(op.Name);
  }
  // The command words end in the noun and verb of the path; what comes before them follows the
  // description's server address.
  auto has = [&](const std::string& tail) {
    return std::any_of(names.begin(), names.end(),
                       [&](const std::string& n) { return n.size() >= tail.size() && n.ends_with(tail); });
  };
  EXPECT_TRUE(has("pet ls")) << ::testing::PrintToString(names);
  EXPECT_TRUE(has("pet get")) << ::testing::PrintToString(names);
}

TEST_F(ExternalOpsTest, AnUnreadableDescriptionIsLeftOutAndTheOthersLoad) {
  std::string file = std::string(KIVO_SOURCE_DIR) + "/tests/fixtures/openapi/petstore.yaml";
  auto mgr = externalspecsmgr::SpecManager::NewSpecManager();
  ASSERT_TRUE(mgr->Add({"/nonexistent/x.yaml", file}, {"gone", "pets"}));
  std::ostringstream err;
  log::Start(err);
  cmd::Arena arena;
  auto ops = loadExternalOperations(arena);
  log::Flush();
  log::Start(std::cerr);
  ASSERT_TRUE(ops.has_value()) << ops.error().message();
  ASSERT_FALSE(ops->empty());
  for (const auto& op : *ops) EXPECT_EQ(op.ExternalFilePath, file);
  // One line, whatever the reader's own words for the missing file.
  const std::string warned = err.str();
  EXPECT_TRUE(warned.starts_with("Warning: added specification \"gone\" is left out (remove it with \"kivo spec rm "
                                 "gone\"): error loading spec \"/nonexistent/x.yaml\": "))
      << warned;
  EXPECT_EQ(std::count(warned.begin(), warned.end(), '\n'), 1) << warned;
}

}  // namespace
}  // namespace kivo::builder
