// The command tree of the built-in operations, worked out when the program is built: every
// node with its words, its place among its parent's children and the table row of its
// operation. A run walks it from the root to the words it needs and reads no other record.
#pragma once

#include <cstdint>
#include <ostream>
#include <span>
#include <string_view>

#include "generate/cmd/operation.h"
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
  cmd::Strings ns;
  std::uint32_t seq = 0;  // place in the operation listing
};

struct TreeIndex {
  std::span<const Node> nodes;  // nodes[0] is the root
  std::span<const OpRef> list_operations;  // in the order they register for completion
  std::uint32_t commands = 0;  // rows of the operation listing
};

// The index built into this program, or none (then every run places the operations itself).
const TreeIndex* BuiltInTreeIndex();

// Writes the source of the index of `tree`, a tree of the built-in operations and custom nodes
// only, for the build step that makes it.
Status WriteTreeIndexSource(Tree& tree, std::ostream& out);

}  // namespace index
}  // namespace kivo::builder
