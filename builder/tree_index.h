// The command tree of the built-in operations, worked out when the program is built: every
// node with its words, its place among its parent's children and the table row of its
// operation. A run walks it from the root to the words it needs and reads no other record.
#pragma once

#include <cstdint>
#include <ostream>
#include <span>
#include <string_view>

#include "generate/cmd/operation.h"
#include "platform/cli/command.h"
#include "platform/errors/error.h"

namespace kivo::builder {

class Tree;

namespace index {

enum class Kind : std::uint8_t {
  kGroup,      // no operation of its own
  kOperation,  // runs its operation
  kEdit,       // fetches with `op`, writes back with `modify`
  kAppLs,      // the app listing made from "item ls"
  kRemoved,    // the placeholder of a removed command
};

// A row of the built-in tables: the table's place in the iterator's order and the row in it.
struct OpRef {
  std::int16_t table = -1;
  std::int16_t row = -1;
  constexpr bool Present() const { return table >= 0; }
};

struct Node {
  std::string_view word;
  std::string_view path;
  // The children are the nodes [first_child, first_child + child_count), in byte order of words.
  std::uint32_t first_child = 0;
  std::uint32_t child_count = 0;
  Kind kind = Kind::kGroup;
  bool deprecated_name = false;  // placed under a deprecated name of its operation
  OpRef op;
  OpRef modify;
  std::uint16_t listed = 0;  // for a child of the root: 1 + its place in root_listing, or 0
  cmd::Strings ns;
  std::uint32_t seq = 0;  // place in the operation listing
};

// What a listing of the root reads of one of its children, built-in or hand-written, so that
// the listing makes none of them: as the command a run makes would give it.
struct ListedSub {
  std::string_view name;
  std::string_view short_text;
  bool available = false;
};
struct Listed {
  std::string_view name;
  std::string_view short_text;
  std::string_view group;
  bool available = false;   // as IsAvailableCommand
  bool help_topic = false;  // as IsAdditionalHelpTopicCommand
  // A namespace's own children are the subs [first_sub, first_sub + sub_count), in name order.
  std::uint32_t first_sub = 0;
  std::uint32_t sub_count = 0;
};

struct TreeIndex {
  std::span<const Node> nodes;  // nodes[0] is the root
  std::span<const OpRef> list_operations;  // in the order they register for completion
  std::uint32_t commands = 0;  // rows of the operation listing
  std::span<const Listed> root_listing;  // in byte order of names
  std::span<const ListedSub> subs;
};

// The index built into this program, or none (then every run places the operations itself).
const TreeIndex* BuiltInTreeIndex();

// The listing entry of the root's child `name`, or none.
const Listed* FindListed(const TreeIndex& idx, std::string_view name);

// Has listings read the lazy child `lazy` of the root from `entry` of `idx`, and gives it the
// group the entry holds; the child stays unmade until a run needs it.
void ListFromIndex(const TreeIndex& idx, const Listed& entry, cli::Command::LazyChild& lazy);
// The same for a hand-written child, found by its name; none is listed when `idx` has no entry.
void ListFromIndex(const TreeIndex& idx, cli::Command::LazyChild& lazy);

// Writes the source of the index of `tree`, a tree of the built-in operations and custom nodes
// only, for the build step that makes it. `root` is the root command a run makes from the same
// operations with its hand-written commands, whose children the listing entries describe.
Status WriteTreeIndexSource(Tree& tree, cli::Command& root, std::ostream& out);

}  // namespace index
}  // namespace kivo::builder
