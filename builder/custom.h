// The commands that do not follow from one operation: an interactive edit for every resource
// that can be fetched and written back as JSON, the app listing of all three server types, the
// export download of the repository service, the placeholder of a removed command, and the
// operations of the API descriptions the user added.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "builder/added_load.h"
#include "builder/options.h"
#include "builder/tree.h"
#include "generate/cmd/operation.h"
#include "output/output.h"
#include "platform/cli/command.h"
#include "platform/errors/error.h"

namespace kivo::builder {

// "an" before a, e, i and o (either case), else "a" (also for "u" and the empty word).
std::string article(std::string_view word);

// The body of the write-back after an edit: for PATCH the RFC 6902 patch from the fetched to
// the edited document (an edited text that is not JSON fails), else the edited bytes as they are.
Expected<std::string> editBody(std::string_view method, std::string_view fetched, std::string_view edited);

// A random version-4 UUID in its 36-character lower-case form.
Expected<std::string> newUUID();

// Makes the command's options and flags with `make` (then `after`, for flags of its own) now
// (eager) or when the flags are first needed, and completes the path argument from them. The
// options exist once the flags do.
using OptionsPtr = std::shared_ptr<std::unique_ptr<CommandOptions>>;
OptionsPtr withOptions(cli::Command& cmd, bool eager, std::function<std::unique_ptr<CommandOptions>()> make,
                       std::function<void(cli::Command&)> after = nullptr);

// A run of its own for an operation command, in place of the generated one.
using RunFunc =
    std::function<Status(cli::Command&, const cli::Arguments&, const cmd::Operation&, CommandOptions&)>;
// The run of the operation named so, or none when it runs as every generated command does.
RunFunc runFunctionBuilders(std::string_view operation_name);
// "zam app export create": asks for an export, then downloads what the answer points at.
Status runZAMAppExport(cli::Command& cmd, const cli::Arguments& args, const cmd::Operation& op,
                       CommandOptions& options);

// Forwards the tree operations to a command node it owns; only Build is its own.
class embeddingNode : public Node {
 public:
  std::vector<std::string_view> ChildNames() const override { return node.ChildNames(); }
  Node* GetChild(std::string_view word) const override { return node.GetChild(word); }
  const cmd::Operation* Operation() const override { return node.Operation(); }
  std::string_view Path() const override { return node.Path(); }
  void SetChild(std::string_view word, Node* child) override { node.SetChild(word, child); }

  commandNode node;
};

// The "edit" of a resource: fetched with `node`'s operation, written back with `modifyingOperation`.
class editNode final : public embeddingNode {
 public:
  editNode(std::string parent_path, const cmd::Operation& fetch, const cmd::Operation& modify);
  Expected<std::unique_ptr<cli::Command>> Build(std::string_view name, const buildOptions& opts) override;

  const cmd::Operation* modifyingOperation;

 private:
  std::string path_;
};

using buildFn = std::function<Expected<std::unique_ptr<cli::Command>>(std::string_view, const buildOptions&)>;

// A node whose command is made by `build`.
class customNode final : public embeddingNode {
 public:
  customNode(std::string path, const cmd::Operation* op, buildFn fn);
  Expected<std::unique_ptr<cli::Command>> Build(std::string_view name, const buildOptions& opts) override {
    return build(name, opts);
  }

  buildFn build;

 private:
  std::string path_;
};

// Adds the app listing, the edit nodes and the removed media-file edit, in this order.
void addCustomNodes(Tree& tree);
// An "edit" under every node of the subtree whose children fetch ("get", else "ls") and write
// back as JSON ("update", else "patch").
void addEditNodes(Tree& tree, Node& node);
void addAppLsNode(Tree& tree);
void addDeprecatedAppMediaFileEditCommand(Tree& tree);
// The nodes those two place: the app listing narrowed from "item ls", and the removed edit.
std::unique_ptr<Node> newAppLsNode(const cmd::Operation& items);
std::unique_ptr<Node> newRemovedMediaFileEditNode();

std::unique_ptr<cli::Command> createEditCommand(std::string_view word, const cmd::Operation& fetch,
                                                const cmd::Operation& modify, const buildOptions& opts);
std::unique_ptr<cli::Command> createAppLsCommand(const cmd::Operation& op, const buildOptions& opts);

// The operations of the added API descriptions, whose records and their texts `keeper` keeps (the
// tree that places them, or one that hands them on to it); an error of the registry leaves every
// one of them out. `run` says which descriptions the run reads.
Expected<std::vector<const cmd::Operation*>> loadAddedOperations(
    Tree& keeper, const AddedDescriptionLoad& run = {},
    std::optional<std::vector<IndexedRegistration>>* trusted = nullptr);
// Places the operations of the added API descriptions, which the tree keeps; an error leaves
// every one of them out.
Status addExternalOperations(Tree& tree, const AddedDescriptionLoad& run);

}  // namespace kivo::builder
