#include "builder/tree_index.h"

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "builder/custom.h"
#include "builder/tree.h"
#include "generated/iterator.h"

namespace kivo::builder::index {

// A program built without the index places the operations on every run.
[[gnu::weak]] const TreeIndex* BuiltInTreeIndex() { return nullptr; }

namespace {

std::string literal(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') out.push_back('\\');
    out.push_back(c);
  }
  return out + "\"";
}

std::string words(cmd::Strings list) {
  if (list.empty()) return "{}";
  std::string out = "cmd::L<";
  for (std::size_t i = 0; i < list.size(); ++i) out += (i ? ", " : "") + literal(list[i]);
  return out + ">";
}

}  // namespace

Status WriteTreeIndexSource(Tree& tree, std::ostream& out) {
  std::map<const cmd::Operation*, OpRef> rows;
  std::span<const cmd::TableFunction> tables = generated::TableFunctions();
  for (std::size_t t = 0; t < tables.size(); ++t) {
    std::span<const cmd::Operation> ops = cmd::LoadTable(tables[t]);
    for (std::size_t r = 0; r < ops.size(); ++r)
      rows[&ops[r]] = {static_cast<std::int16_t>(t), static_cast<std::int16_t>(r)};
  }
  auto ref = [&rows](const cmd::Operation* op) -> Expected<OpRef> {
    if (!op) return OpRef{};
    auto it = rows.find(op);
    if (it == rows.end()) return errors::Fail("a node's operation is in no built-in table: " + std::string(op->Name));
    return it->second;
  };

  struct Entry {
    builder::Node* node;
    std::string_view word;
  };
  // Breadth first, so the children of every node stand side by side.
  std::vector<Entry> order{{&tree.Root(), ""}};
  std::vector<std::pair<std::size_t, std::size_t>> children;
  for (std::size_t i = 0; i < order.size(); ++i) {
    std::size_t first = order.size();
    for (std::string_view w : order[i].node->ChildNames()) order.push_back({order[i].node->GetChild(w), w});
    children.emplace_back(first, order.size() - first);
  }

  // The words and paths stand in one array in the nodes' order, apart from the program's other
  // texts (which the linker would merge them with and scatter), so that the children of a node
  // share a page or two.
  std::string text;
  std::map<std::string_view, std::size_t> at;
  auto place = [&text, &at](std::string_view s) {
    auto [it, added] = at.try_emplace(s, text.size());
    if (added) text += s;
    return "T(" + std::to_string(it->second) + ", " + std::to_string(s.size()) + ")";
  };
  std::vector<std::pair<std::string, std::string>> texts;
  texts.reserve(order.size());
  for (const Entry& e : order) {
    std::string word = place(e.word);
    texts.emplace_back(std::move(word), place(e.node->Path()));
  }

  out << "// The command tree of the built-in operations, made by the build from the tables; not\n"
         "// edited by hand.\n"
         "#include \"builder/tree_index.h\"\n\n"
         "namespace kivo::builder::index {\nnamespace {\n\nconstexpr char kText[] =";
  for (std::size_t i = 0; i < text.size(); i += 100) out << "\n    " << literal(std::string_view(text).substr(i, 100));
  if (text.empty()) out << " \"\"";
  out << ";\n\nconstexpr std::string_view T(std::size_t at, std::size_t size) { return {kText + at, size}; }\n\n"
         "constexpr Node kNodes[] = {\n";
  std::uint32_t commands = 0;
  for (std::size_t i = 0; i < order.size(); ++i) {
    builder::Node* n = order[i].node;
    Kind kind = n->Operation() ? Kind::kOperation : Kind::kGroup;
    const cmd::Operation* op = n->Operation();
    const cmd::Operation* modify = nullptr;
    bool deprecated_name = false;
    cmd::Strings ns = n->Namespace();
    if (auto* c = n->AsCommandNode()) {
      deprecated_name = !c->useInstead.empty();
    } else if (auto* e = dynamic_cast<editNode*>(n)) {
      kind = Kind::kEdit;
      modify = e->modifyingOperation;
    } else if (dynamic_cast<customNode*>(n) && op) {
      kind = Kind::kAppLs;
      builder::Node* items = GetNode(&tree.Root(), {"item", "ls"});
      op = items ? items->Operation() : nullptr;
    } else {
      kind = Kind::kRemoved;
      op = nullptr;
    }
    auto op_ref = ref(op);
    if (!op_ref) return std::unexpected(op_ref.error());
    auto modify_ref = ref(modify);
    if (!modify_ref) return std::unexpected(modify_ref.error());
    if (n->Operation()) commands = std::max<std::uint32_t>(commands, static_cast<std::uint32_t>(n->seq) + 1);
    static constexpr const char* kKinds[] = {"kGroup", "kOperation", "kEdit", "kAppLs", "kRemoved"};
    out << "    {" << texts[i].first << ", " << texts[i].second << ", " << children[i].first << ", "
        << children[i].second << ", Kind::" << kKinds[static_cast<int>(kind)] << ", "
        << (deprecated_name ? "true" : "false") << ", {" << op_ref->table << ", " << op_ref->row << "}, {"
        << modify_ref->table << ", " << modify_ref->row << "}, " << words(ns) << ", " << n->seq << "},\n";
  }
  out << "};\n\n";

  std::vector<OpRef> lists;
  auto it = generated::GetOperationIterator();
  while (const cmd::Operation* op = it->Next()) {
    if (op->IsListOperation) lists.push_back(rows[op]);
  }
  if (lists.empty()) {
    out << "constexpr std::span<const OpRef> kListOperations{};\n";
  } else {
    out << "constexpr OpRef kListOperations[] = {\n";
    for (const OpRef& r : lists) out << "    {" << r.table << ", " << r.row << "},\n";
    out << "};\n";
  }
  out << "\nconstexpr TreeIndex kIndex{kNodes, kListOperations, " << commands << "};\n\n"
      << "}  // namespace\n\nconst TreeIndex* BuiltInTreeIndex() { return &kIndex; }\n\n"
      << "}  // namespace kivo::builder::index\n";
  return {};
}

}  // namespace kivo::builder::index
