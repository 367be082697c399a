// The command tree of the generated commands: every operation placed under the words of its
// command name (and of each deprecated name), then one command of the parser per node.
//
// A run builds only what it touches: a node's command is made when its parent's children are
// first needed (cli::Command::ChildrenInit) and an operation command's flags when they are first
// needed (cli::Command::FlagInit). Building everything up front gives exactly the same commands.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "builder/added_load.h"
#include "builder/completer.h"
#include "builder/external_cache.h"
#include "builder/invoker.h"
#include "builder/options.h"
#include "descriptions/describer.h"
#include "generate/cmd/arena.h"
#include "generate/cmd/iterator.h"
#include "platform/cli/command.h"

namespace kivo::builder {

// Records each generated command for the operation listing.
class CommandLogger {
 public:
  virtual ~CommandLogger() = default;
  virtual void Log(std::string_view method, std::string_view path, cli::Command* cmd) = 0;
  virtual void LogExternal(std::string_view method, std::string_view path, std::string_view file,
                           cli::Command* cmd) = 0;
};

class OrderedLog;

struct buildOptions {
  OrderedLog* clogger = nullptr;
  const descriptions::CommandDescriber* describer = nullptr;
  Completer* completer = nullptr;
  bool eager = false;  // make every command and flag now instead of on first need
};

class commandNode;
class indexNode;
class Tree;
namespace index {
struct TreeIndex;
}

class Node {
 public:
  virtual ~Node() = default;
  virtual Expected<std::unique_ptr<cli::Command>> Build(std::string_view name, const buildOptions& opts) = 0;
  // Child words in ascending byte order.
  virtual std::vector<std::string_view> ChildNames() const = 0;
  virtual Node* GetChild(std::string_view word) const = 0;
  virtual const cmd::Operation* Operation() const = 0;
  virtual std::string_view Path() const = 0;
  virtual void SetChild(std::string_view word, Node* node) = 0;
  // The node as the ordinary kind, whose children can be walked without copying their words.
  virtual commandNode* AsCommandNode() { return nullptr; }
  // A group: no operation and nothing made in its place, so building its command touches
  // nothing but that command.
  virtual bool IsGroup() const { return false; }
  // The words of the "namespace" annotation its command carries (none for most).
  virtual cmd::Strings Namespace() const {
    const cmd::Operation* op = Operation();
    return op ? op->Namespace : cmd::Strings{};
  }
  // For a child of the root that the build-time index lists: has listings read `lazy`, the
  // node's waiting command, from that entry.
  virtual void ListFromIndex(cli::Command::LazyChild&) const {}
  // The whole record of an operation the node places: an added operation read from its cache
  // gets the rest of its fields from the tree that keeps the node and the record.
  const cmd::Operation& Resolved(const cmd::Operation& op) const;

  std::size_t seq = 0;  // position among the recorded commands in build order

 private:
  friend class Tree;
  Tree* keeper_ = nullptr;  // the tree that keeps the node
};

class commandNode final : public Node {
 public:
  Expected<std::unique_ptr<cli::Command>> Build(std::string_view name, const buildOptions& opts) override;
  std::vector<std::string_view> ChildNames() const override;
  Node* GetChild(std::string_view word) const override;
  const cmd::Operation* Operation() const override { return operation; }
  std::string_view Path() const override { return commandPath; }
  void SetChild(std::string_view word, Node* node) override;
  commandNode* AsCommandNode() override { return this; }
  bool IsGroup() const override { return operation == nullptr; }
  cmd::Strings Namespace() const override { return operation ? operation->Namespace : ns; }

  const cmd::Operation* operation = nullptr;
  std::string_view useInstead;
  cmd::Strings ns;
  std::vector<std::pair<std::string_view, Node*>> children;  // sorted by word
  std::string_view commandPath;
};

// The records of the operations of added API descriptions that a tree places, with the storage
// of their texts and lists: the tree keeps them as long as itself, and so as long as every
// command it makes (which read them when they are first needed).
class AddedOperations {
 public:
  // Where the records made or read for this tree keep their texts and lists.
  AddedStorage& arena() { return storage_; }
  // Keeps the records where they stay put; the result points at each, in order.
  std::vector<const cmd::Operation*> Keep(std::vector<cmd::Operation> records);

 private:
  AddedStorage storage_;
  std::deque<std::vector<cmd::Operation>> records_;
};

class Tree {
 public:
  Tree();
  ~Tree();
  // One command per child of the root, added to `root`.
  Status BuildCommands(cli::Command& root, CommandLogger* logger,
                       const descriptions::CommandDescriber* describer, Completer* completer);
  // Places operations as the built-in ones are placed (added API descriptions); their records
  // outlive the tree, or the tree keeps them (KeepAdded).
  void AddOperationNodes(const std::vector<const cmd::Operation*>& ops);
  // Keeps the records of added operations placed in this tree, and their storage, as long as
  // the tree; or takes over those another tree kept.
  void KeepAdded(std::unique_ptr<AddedOperations> added);
  void TakeAdded(Tree& from);
  void AddOperation(std::unique_ptr<cmd::Operation> op);
  void AddOperation(const cmd::Operation& op);
  // Keeps a node made outside the tree (edit and custom nodes) as long as the tree.
  Node* Adopt(std::unique_ptr<Node> node);
  // The whole record of an operation whose record the tree keeps (see AddedStorage::Resolved);
  // any other as it is.
  const cmd::Operation& Resolved(const cmd::Operation& op);
  // Whoever changes the nodes from outside may replace a walked group, so the walk starts afresh.
  Node& Root() {
    walked_.clear();
    return *rootNode_;
  }
  // For tests: build every command and flag up front.
  void SetEager(bool eager) { eager_ = eager; }

  // The tree held by a built-in index: nodes are made as a walk reaches them. It takes further
  // operations only beside its own (JoinBesideIndex).
  static std::unique_ptr<Tree> FromIndex(const index::TreeIndex& index);
  // The node of index entry `id`, made on first need.
  Node* IndexedNode(std::uint32_t id);
  // Places added operations beside the built-in commands of a tree from the index, each with the
  // edit nodes its groups call for. Only operations whose first word names no built-in command
  // can join such a tree: when one does not, none is taken and false is returned.
  bool JoinBesideIndex(std::vector<const cmd::Operation*>& ops);
  // Has the root of a tree from the index list these commands of added descriptions beside the
  // built-in ones, as their listing records give them, instead of joining their operations: a
  // run that only lists them builds none. One that makes one after all reads the descriptions.
  void ListBesideIndex(std::vector<ListedCommand> commands) { listed_ = std::move(commands); }
  // Has the root of a tree placed from every operation, the added `ops` among them, list each
  // child that none of `ops` reaches from the entry `index` holds for it: its command is the one
  // the index was made from.
  void ListUntouchedFromIndex(const index::TreeIndex& index, const std::vector<const cmd::Operation*>& ops);
  // Has the root of a tree from the index list the children that the listing index holds in
  // place of the built-in ones of their words: a run that only lists them reads no description.
  void ListFromListingIndex(ListingIndex listing);
  // For a run that lists the root and found no listing index to stand for the added descriptions:
  // the index to write once the root is whole (its commands read from there), else none.
  ListingIndex* UnwrittenListingIndex() { return unwritten_index_ ? &*unwritten_index_ : nullptr; }
  void SetUnwrittenListingIndex(ListingIndex index) { unwritten_index_ = std::move(index); }
  // The clock of the run, which the tree a listed command is made from reads the descriptions by.
  void SetFileClock(fs::FileClock clock) { whole_load_.file_clock = std::move(clock); }

 private:
  // Operation commands the built-in and the joined commands place before the first word `word`.
  std::size_t builtInBefore(std::string_view word) const;
  std::size_t joinedBefore(std::string_view word) const;
  void addOperationNodeByName(const cmd::Operation& op, std::string_view name);
  commandNode* NewNode();
  // The command of a listed command, from a tree that holds every added operation.
  Expected<std::unique_ptr<cli::Command>> BuildListed(std::string_view word, const buildOptions& opts);
  friend class listedNode;

  // First, so that the records go last, after every node that points at them.
  std::vector<std::unique_ptr<AddedOperations>> added_;
  std::deque<commandNode> nodes_;
  std::vector<std::unique_ptr<Node>> adopted_;
  std::vector<std::unique_ptr<cmd::Operation>> operations_;
  commandNode root_;
  Node* rootNode_ = &root_;
  const index::TreeIndex* index_ = nullptr;
  // The nodes a walk reached, by index entry; a run reaches few of them.
  std::unordered_map<std::uint32_t, std::unique_ptr<indexNode>> indexed_;
  // The first words of the operations joined beside the index, in byte order, with the count of
  // operation commands under each.
  std::vector<std::pair<std::string_view, std::size_t>> joined_;
  std::vector<ListedCommand> listed_;
  // For ListUntouchedFromIndex: the index, and the first words of the added operations in byte order.
  const index::TreeIndex* listing_index_ = nullptr;
  std::vector<std::string_view> touched_;
  std::unique_ptr<Tree> joined_tree_;  // made for the first listed command that is made
  AddedDescriptionLoad whole_load_;  // what that tree reads: every description
  std::optional<ListingIndex> listed_index_;  // what the listed nodes of ListFromListingIndex read
  std::optional<ListingIndex> unwritten_index_;
  std::unique_ptr<OrderedLog> log_;
  bool eager_ = false;
  // The groups walked for the last name placed, from the root down; names come grouped
  // ("space ls", "space get", ...), so the next walk starts from them as far as its words agree.
  std::vector<std::pair<std::string_view, commandNode*>> walked_;
};

// The tree of every built-in operation (the list operations registered with `completer`, when
// given), then the operations of the added API descriptions, then the custom nodes (edit, app ls,
// removed commands). An added description that cannot be loaded is logged and left out. `run`
// says which descriptions the run reads; a tree for no run reads them all.
Expected<std::unique_ptr<Tree>> CreateCommandTree(cmd::OperationIterator& ops, const AddedDescriptionLoad& run = {},
                                                  completion::DynamicCompleter* completer = nullptr);
// The same tree for this run: from the built-in index when the program has one, the added
// operations joined beside it; placed from every built-in operation as above when there is no
// index or an added operation lands among the built-in ones.
Expected<std::unique_ptr<Tree>> CreateBuiltInCommandTree(const AddedDescriptionLoad& run = {},
                                                         completion::DynamicCompleter* completer = nullptr);
// The tree of the built-in operations and custom nodes alone, whatever the user added.
std::unique_ptr<Tree> CreateBuiltInOnlyCommandTree(cmd::OperationIterator& ops);

// The words of the root's children that these added operations reach, in byte order.
std::vector<std::string> TouchedWords(const std::vector<const cmd::Operation*>& ops);

// The "namespace" annotation of a command: the words as a JSON array of strings.
std::string namespaceAnnotationValue(cmd::Strings ns);
// Records a built command for the operation listing under `op` (nothing without a logger).
void logCmd(const buildOptions& opts, std::size_t seq, const cmd::Operation& op, cli::Command* c);

// Walks the words from `node`; none as soon as a word is missing.
Node* GetNode(Node* node, const std::vector<std::string_view>& words);

// The flag named exactly `name` (the last one when several match), or none.
cli::Flag* getFlag(cli::Command& cmd, std::string_view name);
// Sets a flag as if it was given on the command line.
Status setFlag(cli::Command& cmd, std::string_view name, std::string_view value);

}  // namespace kivo::builder
