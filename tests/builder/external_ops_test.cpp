#include "builder/external_ops.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <iostream>
#include <sstream>

#include "builder/tree_index.h"
#include "internal/externalspecsmgr/externalspecsmgr.h"
#include "internal/kivo.h"
#include "internal/log/log.h"
#include "tests/internal/envutil/home_fixture.h"

namespace kivo::builder {
namespace {

class ExternalOpsTest : public testing::HomeTest {};

// Every command written by hand is known as such to the loading of added operations, which
// places no added command where one stands: walked from a tree with nothing added, a command
// that the built-in tree holds no node for, or holds as a node of its own making, lies on a
// path that IsWrittenCommand names (its own or one above it).
TEST_F(ExternalOpsTest, EveryCommandWrittenByHandIsKnownAsWritten) {
  auto root = internal::CreateKivoCommand();
  ASSERT_TRUE(root);
  const index::TreeIndex* idx = index::BuiltInTreeIndex();
  ASSERT_NE(idx, nullptr);
  auto child_node = [idx](const index::Node* parent, std::string_view word) -> const index::Node* {
    if (!parent) return nullptr;
    for (std::uint32_t i = 0; i < parent->child_count; ++i) {
      const index::Node& n = idx->nodes[parent->first_child + i];
      if (n.word == word) return &n;
    }
    return nullptr;
  };
  struct Pending {
    cli::Command* command;
    const index::Node* node;
    std::string path;
  };
  std::vector<Pending> pending{{root->get(), &idx->nodes[0], ""}};
  std::vector<std::string> unknown;
  std::size_t written = 0;
  while (!pending.empty()) {
    Pending at = pending.back();
    pending.pop_back();
    for (cli::Command* child : at.command->Commands()) {
      const std::string path = at.path.empty() ? child->Name() : at.path + " " + child->Name();
      const index::Node* node = child_node(at.node, child->Name());
      if (node && node->kind != index::Kind::kAppLs && node->kind != index::Kind::kRemoved) {
        pending.push_back({child, node, path});
        continue;
      }
      ++written;
      bool known = false;
      for (std::size_t end = path.find(' ');; end = path.find(' ', end + 1)) {
        known = known || IsWrittenCommand(std::string_view(path).substr(0, end));
        if (end == std::string::npos) break;
      }
      if (!known) unknown.push_back(path);
    }
  }
  EXPECT_GT(written, 20u) << "the walk reached the written commands";
  EXPECT_EQ(unknown, std::vector<std::string>{});
  // Kept for the process, as a run keeps its tree.
  static auto* kept = new std::vector<std::unique_ptr<cli::Command>>;
  kept->push_back(std::move(*root));
}

TEST_F(ExternalOpsTest, RegisteredDescriptionBecomesOperations) {
  std::string file = std::string(KIVO_SOURCE_DIR) + "/tests/fixtures/openapi/petstore.yaml";
  auto mgr = externalspecsmgr::SpecManager::NewSpecManager();
  ASSERT_TRUE(mgr->Add({file}, {"pets"}));
  AddedStorage arena;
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
  AddedStorage arena;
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
