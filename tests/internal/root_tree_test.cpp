#include "internal/root_tree.h"

#include <gtest/gtest.h>

#include <set>
#include <sstream>
#include <string>
#include <utility>

namespace kivo::internal {
namespace {

// A lazy command made on first need, with a lazy child of its own; each says in the listing
// when it is made, as the generated commands do.
void AddLazy(cli::Command& parent, const std::string& name, std::string& made,
             const std::string& child = "") {
  cli::Command::LazyChild lazy;
  lazy.name = name;
  lazy.make = [name, child, &made]() -> Expected<std::unique_ptr<cli::Command>> {
    auto c = std::make_unique<cli::Command>();
    c->Use = name;
    made += name + "\n";
    if (!child.empty()) AddLazy(*c, child, made);
    return c;
  };
  parent.AddLazyCommand(std::move(lazy));
}

TEST(RunTree, WritesTheListingOnlyOnceEveryCommandDownTheTreeIsMade) {
  cli::Command root;
  root.Use = "kivo";
  std::string made;
  AddLazy(root, "space", made, "space-child");
  AddLazy(root, "item", made);
  std::ostringstream out;
  ASSERT_TRUE(RunTree({.root = &root, .out = &out, .listing = [&made] { return made; }}));
  std::istringstream lines(out.str());
  std::multiset<std::string> names;
  for (std::string line; std::getline(lines, line);) names.insert(line);
  EXPECT_EQ(names, (std::multiset<std::string>{"item", "space", "space-child"})) << out.str();
}

}  // namespace
}  // namespace kivo::internal
