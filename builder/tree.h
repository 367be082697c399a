// The command tree of the generated commands: every operation placed under the words of its
// command name, then one command of the parser per node.
#pragma once

#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "builder/completion/completion.h"
#include "generate/cmd/iterator.h"
#include "platform/cli/command.h"

namespace kivo::builder {

// What the builder needs to record each generated command for the operation listing.
class CommandLogger {
 public:
  virtual ~CommandLogger() = default;
  virtual void Log(std::string_view method, std::string_view path, cli::Command* cmd) = 0;
  virtual void LogExternal(std::string_view method, std::string_view path, std::string_view file,
                           cli::Command* cmd) = 0;
};

// What the builder needs to fill a command's help texts.
class Describer {
 public:
  virtual ~Describer() = default;
  virtual void Describe(const std::string& command_path, cli::Command& cmd) = 0;
};

// A node of the tree. Names and paths are views into the operations' own names, which live as
// long as the process.
struct Node {
  std::string_view name;
  std::string_view command_path;
  cmd::Strings ns;
  std::unique_ptr<cmd::Operation> operation;
  std::vector<Node*> children;  // sorted by name

  Node* Child(std::string_view word) const;
};

class Tree {
 public:
  void Add(std::unique_ptr<cmd::Operation> op);
  // Adds one command per top-level node to `root`; deeper commands are made when first needed.
  Status BuildCommands(cli::Command& root, CommandLogger& logger, Describer& describer,
                       completion::Completer& completer);

 private:
  Node* NewChild(Node& parent, std::string_view word, std::string_view path, cmd::Strings ns);

  std::deque<Node> nodes_;
  Node root_;
};

// The tree of every built-in operation (and, later, of the added API descriptions).
Expected<std::unique_ptr<Tree>> CreateCommandTree(cmd::OperationIterator& ops);

}  // namespace kivo::builder
