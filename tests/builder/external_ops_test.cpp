#include "builder/external_ops.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "internal/externalspecsmgr/externalspecsmgr.h"
#include "tests/internal/envutil/home_fixture.h"

namespace kivo::builder {
namespace {

class ExternalOpsTest : public testing::HomeTest {};

TEST_F(ExternalOpsTest, RegisteredDescriptionBecomesOperations) {
  std::string file = std::string(KIVO_SOURCE_DIR) + "/tests/fixtures/openapi/petstore.yaml";
  auto mgr = externalspecsmgr::SpecManager::NewSpecManager();
  ASSERT_TRUE(mgr->Add({file}, {"pets"}));
  auto ops = loadExternalOperations();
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

TEST_F(ExternalOpsTest, UnreadableDescriptionDropsAll) {
  auto mgr = externalspecsmgr::SpecManager::NewSpecManager();
  ASSERT_TRUE(mgr->Add({"/nonexistent/x.yaml"}, {"gone"}));
  EXPECT_FALSE(loadExternalOperations().has_value());
}

}  // namespace
}  // namespace kivo::builder
