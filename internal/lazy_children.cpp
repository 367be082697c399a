/*
 * Defers work on child commands until a child is built, by wrapping the callbacks that build it.
 * whenMade applies a change at once or lets onMade chain it behind the child's maker;
 * addChildrenLazily chains whole batches onto ChildrenInit in the same way. Work on names, groups
 * and annotations goes through Child, which answers from either form and builds nothing.
 */
#include "internal/lazy_children.h"

#include <algorithm>

#include "builder/tree_index.h"
#include "internal/cmdutil/usage.h"
#include "internal/kivo.h"

namespace kivo::internal {

void onMade(cli::Command::LazyChild& lazy, std::function<void(cli::Command&)> fn) {
  // The old maker moves into the new one, so repeated calls stack and their functions run in the
  // order they were added.
  lazy.make = [make = std::move(lazy.make), fn = std::move(fn)]() -> Expected<std::unique_ptr<cli::Command>> {
    if (!make) return nullptr;
    auto c = make();
    if (c && *c) fn(**c);
    return c;
  };
}

void whenMade(cli::Command& parent, std::string_view name, std::function<void(cli::Command&)> fn) {
  bool found = false;
  parent.VisitChildren([&](cli::Command* made, cli::Command::LazyChild* lazy) {
    // Only the first match is served; by then `fn` may have been moved away.
    if (found) return;
    if (made && made->Name() == name) {
      found = true;
      fn(*made);
    } else if (!made && lazy->name == name) {
      found = true;
      onMade(*lazy, std::move(fn));
    }
  });
  if (!found) parent.FailedToMake(Error("command not found: " + parent.CommandPath() + " " + std::string(name)));
}

void addChildrenLazily(cli::Command& cmd, std::function<void(cli::Command&)> add) {
  cmd.ChildrenInit = [previous = std::move(cmd.ChildrenInit), add = std::move(add)](cli::Command& c) {
    if (previous) previous(c);
    add(c);
  };
}

void addLazily(cli::Command& parent, std::string name, std::function<Expected<std::unique_ptr<cli::Command>>()> make,
               std::string group) {
  cli::Command::LazyChild lazy;
  lazy.name = std::move(name);
  lazy.group = std::move(group);
  lazy.make = std::move(make);
  // Only a command that has no parent at this moment gets its child's listing from the built-in
  // index.
  if (!parent.HasParent()) {
    if (const builder::index::TreeIndex* idx = builder::index::BuiltInTreeIndex()) builder::index::ListFromIndex(*idx, lazy);
  }
  parent.AddLazyCommand(std::move(lazy));
}

bool Child::Namespaced() const { return made ? hasNamespaceAnnotation(made) : cmdutil::HasNamespaceValue(lazy->annotations); }

std::vector<Child> children(cli::Command& parent) {
  std::vector<Child> out;
  // The pairs borrow pointers from the parent, so they must not outlive its children.
  parent.VisitChildren([&out](cli::Command* made, cli::Command::LazyChild* lazy) { out.push_back({made, lazy}); });
  return out;
}

std::vector<Child> childrenByName(cli::Command& parent) {
  std::vector<Child> out = children(parent);
  std::stable_sort(out.begin(), out.end(), [](const Child& a, const Child& b) { return a.Name() < b.Name(); });
  return out;
}

void setGroup(cli::Command& parent, std::string_view name, const std::string& id) {
  for (const Child& c : children(parent)) {
    if (c.Name() == name) return c.SetGroup(id);
  }
}

}  // namespace kivo::internal
