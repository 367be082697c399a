// Children of a command made when a run first needs them, and the work that waits for them:
// what is to be done to a child once it is made, groups set on children made or not.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/cli/command.h"

namespace kivo::internal {

// Has `fn` run on the lazy child's command once it is made. A listing record the child has or
// makes (`listing`, `list`) stays: `fn` may add to the command, not change what its parent's
// listing reads of it.
void onMade(cli::Command::LazyChild& lazy, std::function<void(cli::Command&)> fn);

// Runs `fn` on the child named `name` once it is made: now when it is, else when a walk makes it,
// so that a run which never reaches the child pays nothing for it.
void whenMade(cli::Command& parent, std::string_view name, std::function<void(cli::Command&)> fn);

// Adds the children of `cmd` made by `add` after the ones it already has, once they are needed.
void addChildrenLazily(cli::Command& cmd, std::function<void(cli::Command&)> add);

// A hand-written child made when first needed; `group`, when set, is its group.
void addLazily(cli::Command& parent, std::string name, std::function<Expected<std::unique_ptr<cli::Command>>()> make,
               std::string group = {});

// A child of a command, made or still lazy; the group assignments of the root tree make none of
// the generated commands they only label.
struct Child {
  cli::Command* made;
  cli::Command::LazyChild* lazy;
  std::string_view Name() const { return made ? made->NameView() : lazy->name; }
  bool Namespaced() const;
  void SetGroup(std::string id) const { (made ? made->GroupID : lazy->group) = std::move(id); }
};

// The children in the order added, for work whose outcome does not hang on the order.
std::vector<Child> children(cli::Command& parent);

// The children in name order, as the parser lists them.
std::vector<Child> childrenByName(cli::Command& parent);

// Sets the group of the child named `name`, made or not: the first added of that name, which
// is the first in name order too.
void setGroup(cli::Command& parent, std::string_view name, const std::string& id);

}  // namespace kivo::internal
