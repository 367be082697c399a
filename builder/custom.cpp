/*
 * Holds the hand-written additions to the command tree and helpers for commands. Custom nodes are
 * attached to a tree that already has its nodes, while operations from added API descriptions are
 * loaded into records that the tree keeps and are then added as nodes. withOptions ties a command
 * to options that can be made late, when its flags are first needed. The remaining helpers build
 * edit request bodies, make UUIDs and pick an article for messages.
 */
#include "builder/custom.h"

#include <cctype>
#include <nlohmann/json.hpp>

#include "builder/external_ops.h"
#include "platform/crypto/crypto.h"
#include "platform/gofmt/gofmt.h"
#include "platform/json/json.h"

namespace kivo::builder {

// Ignores case and leaves out "u", so "user" gets "a". An empty word gets "a" as well.
std::string article(std::string_view word) {
  if (word.empty()) return "a";
  char c = static_cast<char>(std::tolower(static_cast<unsigned char>(word.front())));
  return c == 'a' || c == 'e' || c == 'i' || c == 'o' ? "an" : "a";
}

// For PATCH the result is a JSON Patch from the fetched document to the edited one: changing
// {"name":"a"} to {"name":"b"} gives one "replace" operation on "/name", and no change gives "[]".
// For other methods the edited text is returned as it is, without a JSON check.
Expected<std::string> editBody(std::string_view method, std::string_view fetched, std::string_view edited) {
  if (method != "PATCH") return std::string(edited);
  // Both texts are checked before parsing, because parse throws on malformed input while this
  // function reports errors by its result.
  if (auto s = json::Check(edited); !s) return std::unexpected(s.error());
  if (auto s = json::Check(fetched); !s) return std::unexpected(s.error());
  nlohmann::json before = nlohmann::json::parse(fetched);
  nlohmann::json after = nlohmann::json::parse(edited);
  return nlohmann::json::diff(before, after).dump();
}

Expected<std::string> newUUID() {
  auto b = crypto::RandomBytes(16);
  if (!b) return std::unexpected(b.error());
  std::string u = *b;
  // These two bytes carry the version and variant of a random (version 4) UUID: 0xff becomes 0x4f
  // here and 0xbf in byte 8. The other bits stay random.
  u[6] = static_cast<char>((static_cast<unsigned char>(u[6]) & 0x0f) | 0x40);
  u[8] = static_cast<char>((static_cast<unsigned char>(u[8]) & 0x3f) | 0x80);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (size_t i = 0; i < 16; ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) out += '-';
    out += kHex[static_cast<unsigned char>(u[i]) >> 4];
    out += kHex[static_cast<unsigned char>(u[i]) & 15];
  }
  return out;
}

}  // namespace kivo::builder

namespace kivo::builder {

// The returned holder is shared with the lambdas and stays null until the flags are set up, which
// happens at once when eager and otherwise through FlagInit. The after step runs last, so it sees
// the flags that ConfigureOptions added.
OptionsPtr withOptions(cli::Command& cmd, bool eager, std::function<std::unique_ptr<CommandOptions>()> make,
                       std::function<void(cli::Command&)> after) {
  auto options = std::make_shared<std::unique_ptr<CommandOptions>>();
  auto flags = [options, make = std::move(make), after = std::move(after)](cli::Command& self) {
    *options = make();
    (*options)->ConfigureOptions(self);
    if (after) after(self);
  };
  if (eager) {
    flags(cmd);
    return options;
  }
  cmd.FlagInit = std::move(flags);
  cmd.ValidArgsFunction = [options](cli::Command& self, const cli::Arguments& args, std::string_view typed) {
    // Asks for the flags before reading the holder, since the options and their path argument
    // exist only once the flag setup has run.
    self.Flags();
    if (*options && (*options)->path && (*options)->path->argument) {
      auto it = (*options)->path->meta.find((*options)->path->argument->name);
      if (it != (*options)->path->meta.end() && it->second.completion)
        return it->second.completion(self, args, typed);
    }
    return cli::CompletionResult{{}, cli::ShellCompDirectiveDefault};
  };
  return options;
}

RunFunc runFunctionBuilders(std::string_view operation_name) {
  if (operation_name == "zam app export create") return &runZAMAppExport;
  return nullptr;
}

customNode::customNode(std::string path, const cmd::Operation* op, buildFn fn)
    : build(std::move(fn)), path_(std::move(path)) {
  node.operation = op;
  // Reads path_ because the parameter path has already been moved from.
  node.commandPath = path_;
}

void addCustomNodes(Tree& tree) {
  addAppLsNode(tree);
  addEditNodes(tree, tree.Root());
  addDeprecatedAppMediaFileEditCommand(tree);
}

// The node has no operation, and its build function ignores its arguments. The command is hidden
// but stays in the tree, so the old path still leads to a text naming the replacement.
std::unique_ptr<Node> newRemovedMediaFileEditNode() {
  auto build = [](std::string_view, const buildOptions&) -> Expected<std::unique_ptr<cli::Command>> {
    auto c = std::make_unique<cli::Command>();
    c->Use = "edit";
    c->Short = "This command has been removed";
    c->Long =
        "This command has been removed, to update a media-file, use 'kivo app media file update' instead";
    c->Annotations["deprecated"] = "";
    c->Hidden = true;
    return c;
  };
  return std::make_unique<customNode>("app media file edit", nullptr, build);
}

// Does nothing in a tree that has no "app media file" node.
void addDeprecatedAppMediaFileEditCommand(Tree& tree) {
  Node* file = GetNode(&tree.Root(), {"app", "media", "file"});
  if (!file) return;
  file->SetChild("edit", tree.Adopt(newRemovedMediaFileEditNode()));
}

Expected<std::vector<const cmd::Operation*>> loadAddedOperations(
    Tree& keeper, const AddedDescriptionLoad& run, std::optional<std::vector<IndexedRegistration>>* trusted) {
  auto records = std::make_unique<AddedOperations>();
  auto ops = loadExternalOperations(records->arena(), run, trusted);
  if (!ops) return std::unexpected(ops.error());
  // The trees refer to the records, as they do to the rows of the built-in tables.
  std::vector<const cmd::Operation*> out = records->Keep(std::move(*ops));
  // Moving the unique_ptr leaves the records where they are, so the pointers in out stay valid for
  // as long as the keeper holds them. When loading fails, the keeper is left unchanged.
  keeper.KeepAdded(std::move(records));
  return out;
}

// The tree that gets the nodes also keeps their records, so neither outlives the other. A failed
// load adds no nodes.
Status addExternalOperations(Tree& tree, const AddedDescriptionLoad& run) {
  auto ops = loadAddedOperations(tree, run);
  if (!ops) return std::unexpected(ops.error());
  tree.AddOperationNodes(*ops);
  return {};
}

}  // namespace kivo::builder
