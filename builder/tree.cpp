#include "builder/tree.h"

#include <nlohmann/json.hpp>

#include <algorithm>

namespace kivo::builder {

namespace {

std::string NamespaceAnnotation(cmd::Strings ns) {
  return nlohmann::json(std::vector<std::string>(ns.begin(), ns.end())).dump();
}

Status NotAvailable(cli::Command& cmd, const cli::Arguments&) {
  return errors::Fail("the command \"" + cmd.CommandPath() + "\" is not available in this build yet");
}

void AddChildren(cli::Command& parent, Node& node, CommandLogger& logger, Describer& describer);

std::unique_ptr<cli::Command> BuildNode(Node& node, CommandLogger& logger, Describer& describer) {
  auto c = std::make_unique<cli::Command>();
  c->Use = std::string(node.name);
  if (node.operation) {
    const cmd::Operation& op = *node.operation;
    for (const auto& o : op.Options.Path) {
      if (o.AsArgument) c->Use += " <" + std::string(o.Name) + ">";
    }
    c->Short = std::string(op.ShortDescription);
    c->Long = std::string(op.LongDescription);
    c->Annotations["operation"] = std::string(op.Name);
    c->Annotations["module"] = std::string(op.ModuleName);
    if (!op.Namespace.empty()) c->Annotations["namespace"] = NamespaceAnnotation(op.Namespace);
    c->RunE = &NotAvailable;
  } else {
    if (!node.ns.empty()) c->Annotations["namespace"] = NamespaceAnnotation(node.ns);
    describer.Describe(std::string(node.command_path), *c);
    c->RunE = [](cli::Command& cmd, const cli::Arguments&) { return cmd.Help(); };
  }
  if (!node.children.empty()) {
    c->ChildrenInit = [&node, &logger, &describer](cli::Command& self) { AddChildren(self, node, logger, describer); };
  }
  return c;
}

void AddChildren(cli::Command& parent, Node& node, CommandLogger& logger, Describer& describer) {
  for (Node* child : node.children) {
    cli::Command* built = parent.AddCommand(BuildNode(*child, logger, describer));
    if (child->operation) logger.Log(child->operation->Method, child->operation->PathTemplate, built);
  }
}

}  // namespace

Node* Node::Child(std::string_view word) const {
  auto it = std::lower_bound(children.begin(), children.end(), word,
                             [](const Node* n, std::string_view w) { return n->name < w; });
  return it != children.end() && (*it)->name == word ? *it : nullptr;
}

Node* Tree::NewChild(Node& parent, std::string_view word, std::string_view path, cmd::Strings ns) {
  Node& n = nodes_.emplace_back();
  n.name = word;
  n.command_path = path;
  n.ns = ns;
  auto it = std::lower_bound(parent.children.begin(), parent.children.end(), word,
                             [](const Node* c, std::string_view w) { return c->name < w; });
  parent.children.insert(it, &n);
  return &n;
}

void Tree::Add(std::unique_ptr<cmd::Operation> op) {
  std::string_view name = op->Name;
  Node* node = &root_;
  std::size_t start = 0;
  bool first = true;
  while (true) {
    auto sp = name.find(' ', start);
    std::string_view word = name.substr(start, sp == std::string_view::npos ? std::string_view::npos : sp - start);
    if (sp == std::string_view::npos) {
      Node* leaf = node->Child(word);
      if (!leaf) leaf = NewChild(*node, word, name, {});
      if (!leaf->operation) leaf->operation = std::move(op);
      return;
    }
    Node* child = node->Child(word);
    if (!child) child = NewChild(*node, word, name.substr(0, sp), op->Namespace);
    if (first && !op->Namespace.empty() && !child->operation) child->ns = op->Namespace;
    first = false;
    node = child;
    start = sp + 1;
  }
}

Status Tree::BuildCommands(cli::Command& root, CommandLogger& logger, Describer& describer,
                           completion::Completer&) {
  AddChildren(root, root_, logger, describer);
  return {};
}

Expected<std::unique_ptr<Tree>> CreateCommandTree(cmd::OperationIterator& ops) {
  auto tree = std::make_unique<Tree>();
  while (auto op = ops.Next()) tree->Add(std::move(op));
  return tree;
}

}  // namespace kivo::builder
