/*
 * Lets a listing of the root show its children from the built-in index without making their
 * commands, and generates the source of that index. For a listing, an entry is found by binary
 * search and a closure on the lazy child copies its texts out only when called. The generator
 * flattens a command tree into one array of nodes, with texts held as offsets into shared
 * character arrays and operations as table and row numbers. The source it prints defines
 * BuiltInTreeIndex, which at link time takes the place of the weak definition here.
 */
#include "builder/tree_index.h"

#include <fmt/format.h>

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

// Binary search, so root_listing must be in byte order of names. The result points into the index
// itself and lives no longer than that array.
const Listed* FindListed(const TreeIndex& idx, std::string_view name) {
  auto it = std::lower_bound(idx.root_listing.begin(), idx.root_listing.end(), name,
                             [](const Listed& l, std::string_view n) { return l.name < n; });
  return it != idx.root_listing.end() && it->name == name ? &*it : nullptr;
}

void ListFromIndex(const TreeIndex& idx, cli::Command::LazyChild& lazy) {
  if (const Listed* entry = FindListed(idx, lazy.name)) ListFromIndex(idx, *entry, lazy);
}

void ListFromIndex(const TreeIndex& idx, const Listed& listed, cli::Command::LazyChild& lazy) {
  const Listed* entry = &listed;
  // The closure holds a reference to the index and a pointer to the entry, so both must outlive
  // the lazy child.
  lazy.list = [&idx, entry] {
    auto listing = std::make_shared<cli::Command::Listing>();
    listing->short_text = entry->short_text;
    listing->available = entry->available;
    listing->help_topic = entry->help_topic;
    listing->subs.reserve(entry->sub_count);
    for (const ListedSub& sub : idx.subs.subspan(entry->first_sub, entry->sub_count))
      listing->subs.push_back({std::string(sub.name), std::string(sub.short_text), sub.available});
    return std::shared_ptr<const cli::Command::Listing>(std::move(listing));
  };
  // Set at once rather than in the closure, so the group is known before anything asks for the
  // listing.
  lazy.group = entry->group;
}

namespace {

std::string literal(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    if (static_cast<unsigned char>(c) < 0x20) {
      // Three octal digits, so that a digit after it is not read as part of it.
      out += '\\';
      // A newline (10) gives the digits 0, 1, 2 and so comes out as \012. The cast to unsigned
      // keeps bytes from 0x80 up out of this branch where char is signed; they are copied as they
      // are.
      for (int shift : {6, 3, 0}) out.push_back(static_cast<char>('0' + ((static_cast<unsigned char>(c) >> shift) & 7)));
      continue;
    }
    if (c == '"' || c == '\\') out.push_back('\\');
    out.push_back(c);
  }
  return out + "\"";
}

// The words a and b become cmd::L<"a", "b">; an empty list becomes {}.
std::string words(cmd::Strings list) {
  if (list.empty()) return "{}";
  std::string out = "cmd::L<";
  for (std::size_t i = 0; i < list.size(); ++i) out += (i ? ", " : "") + literal(list[i]);
  return out + ">";
}

}  // namespace

// Needs the tree and the root made from the same operations. Output starts before the operations
// are looked up, so after an error the stream holds only part of the source and must not be used.
Status WriteTreeIndexSource(Tree& tree, cli::Command& root, std::ostream& out) {
  // Keyed by address: a node's operation is found only if it points at the very record LoadTable
  // returns, not at an equal copy.
  std::map<const cmd::Operation*, OpRef> rows;
  std::span<const cmd::TableFunction> tables = generated::TableFunctions();
  for (std::size_t t = 0; t < tables.size(); ++t) {
    std::span<const cmd::Operation> ops = cmd::LoadTable(tables[t]);
    for (std::size_t r = 0; r < ops.size(); ++r)
      rows[&ops[r]] = {static_cast<std::int16_t>(t), static_cast<std::int16_t>(r)};
  }
  auto ref = [&rows](const cmd::Operation* op) -> Expected<OpRef> {
    // No operation gives {-1, -1}, for which Present() is false; an operation outside the tables
    // is an error.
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
  // The list grows while it is walked, hence the index instead of an iterator. If the root has two
  // children, its range is {1, 2}; if the first of them has three, that one's range is {3, 3}.
  for (std::size_t i = 0; i < order.size(); ++i) {
    std::size_t first = order.size();
    for (std::string_view w : order[i].node->ChildNames()) order.push_back({order[i].node->GetChild(w), w});
    children.emplace_back(first, order.size() - first);
  }

  // The words and paths stand in one array in the nodes' order, apart from the program's other
  // texts (which the linker would merge them with and scatter), so that the children of a node
  // share a page or two.
  std::string text;
  // The keys view the nodes' own words and paths, not the growing text, whose buffer may move.
  std::map<std::string_view, std::size_t> at;
  auto place = [&text, &at](std::string_view s) {
    auto [it, added] = at.try_emplace(s, text.size());
    // A text seen before reuses its first place: if "ls" was put at 4, every later "ls" is T(4,
    // 2).
    if (added) text += s;
    return "T(" + std::to_string(it->second) + ", " + std::to_string(s.size()) + ")";
  };
  std::vector<std::pair<std::string, std::string>> texts;
  texts.reserve(order.size());
  for (const Entry& e : order) {
    // Placed in a statement of its own so that the word is sure to come before the path in the
    // array.
    std::string word = place(e.word);
    texts.emplace_back(std::move(word), place(e.node->Path()));
  }

  // The root's listing, its texts in one array of their own: a listing reads them all and
  // nothing else of the index's texts.
  std::string listed_text;
  auto place_listed = [&listed_text](std::string_view s) {
    std::size_t at = listed_text.size();
    listed_text += s;
    return "L(" + std::to_string(at) + ", " + std::to_string(s.size()) + ")";
  };
  std::vector<std::string> listed_rows, sub_rows;
  std::map<std::string, std::size_t> listed_at;
  auto flag = [](bool b) { return b ? "true" : "false"; };
  for (cli::Command* k : root.Commands()) {
    std::size_t first_sub = sub_rows.size();
    if (k->Annotations.contains("namespace")) {
      for (cli::Command* sub : k->Commands()) {
        std::string name = place_listed(sub->Name());
        std::string short_text = place_listed(sub->Short);
        sub_rows.push_back(fmt::format("{{{}, {}, {}}}", name, short_text, flag(sub->IsAvailableCommand())));
      }
    }
    // One more than the row, since 0 in a node means it has no entry. Rows keep the order of
    // root.Commands(), which must be byte order of names for FindListed to work.
    listed_at[k->Name()] = listed_rows.size() + 1;
    std::string name = place_listed(k->Name());
    std::string short_text = place_listed(k->Short);
    std::string group = place_listed(k->GroupID);
    listed_rows.push_back(fmt::format("{{{}, {}, {}, {}, {}, {}, {}}}", name, short_text, group,
                                      flag(k->IsAvailableCommand()), flag(k->IsAdditionalHelpTopicCommand()),
                                      first_sub, sub_rows.size() - first_sub));
  }
  out << "// The command tree of the built-in operations, made by the build from the tables; not\n"
         "// edited by hand.\n"
         "#include \"builder/tree_index.h\"\n\n"
         "namespace kivo::builder::index {\nnamespace {\n\nconstexpr char kText[] =";
  // Cut before escaping, so no escape sequence is split. The compiler joins the pieces again and
  // each escape counts as one byte, so the offsets still hold: 250 bytes make pieces of 100, 100
  // and 50.
  for (std::size_t i = 0; i < text.size(); i += 100) out << "\n    " << literal(std::string_view(text).substr(i, 100));
  if (text.empty()) out << " \"\"";
  out << ";\n\nconstexpr std::string_view T(std::size_t at, std::size_t size) { return {kText + at, size}; }\n\n"
         "constexpr Node kNodes[] = {\n";
  std::uint32_t commands = 0;
  for (std::size_t i = 0; i < order.size(); ++i) {
    builder::Node* n = order[i].node;
    // A first choice that stands for ordinary nodes only; the other kinds replace it below.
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
      // The reference written is that of "item ls" in this tree, not the node's own operation;
      // without such a node it stays {-1, -1}.
      builder::Node* items = GetNode(&tree.Root(), {"item", "ls"});
      op = items ? items->Operation() : nullptr;
    } else {
      kind = Kind::kRemoved;
      op = nullptr;
    }
    // Only the root's own children are listed from the index.
    std::size_t listed = 0;
    // children[0] is the root's range. Without this check a deeper node that shares a word with a
    // root child would get that child's entry.
    if (i >= children[0].first && i < children[0].first + children[0].second) {
      if (auto it = listed_at.find(std::string(order[i].word)); it != listed_at.end()) listed = it->second;
    }
    auto op_ref = ref(op);
    if (!op_ref) return std::unexpected(op_ref.error());
    auto modify_ref = ref(modify);
    if (!modify_ref) return std::unexpected(modify_ref.error());
    // The highest position plus one: a last seq of 41 gives 42. It asks the node itself because op
    // may have been replaced or cleared above.
    if (n->Operation()) commands = std::max<std::uint32_t>(commands, static_cast<std::uint32_t>(n->seq) + 1);
    // Indexed by the value of Kind, so the names must stay in the order of the enum.
    static constexpr const char* kKinds[] = {"kGroup", "kOperation", "kEdit", "kAppLs", "kRemoved"};
    out << "    {" << texts[i].first << ", " << texts[i].second << ", " << children[i].first << ", "
        << children[i].second << ", Kind::" << kKinds[static_cast<int>(kind)] << ", "
        << (deprecated_name ? "true" : "false") << ", {" << op_ref->table << ", " << op_ref->row << "}, {"
        << modify_ref->table << ", " << modify_ref->row << "}, " << listed << ", " << words(ns) << ", " << n->seq
        << "},\n";
  }
  out << "};\n\n";

  std::vector<OpRef> lists;
  auto it = generated::GetOperationIterator();
  while (const cmd::Operation* op = it->Next()) {
    if (op->IsListOperation) lists.push_back(rows[op]);
  }
  // C++ has no arrays of size zero, so an empty list is written as an empty span.
  if (lists.empty()) {
    out << "constexpr std::span<const OpRef> kListOperations{};\n";
  } else {
    out << "constexpr OpRef kListOperations[] = {\n";
    for (const OpRef& r : lists) out << "    {" << r.table << ", " << r.row << "},\n";
    out << "};\n";
  }
  out << "\nconstexpr char kListedText[] =";
  for (std::size_t i = 0; i < listed_text.size(); i += 100)
    out << "\n    " << literal(std::string_view(listed_text).substr(i, 100));
  if (listed_text.empty()) out << " \"\"";
  out << ";\n\nconstexpr std::string_view L(std::size_t at, std::size_t size) { return {kListedText + at, size}; }\n\n";
  auto rows_of = [&out](const char* type, const char* name, const std::vector<std::string>& rows) {
    if (rows.empty()) {
      out << "constexpr std::span<const " << type << "> " << name << "{};\n";
      return;
    }
    out << "constexpr " << type << " " << name << "[] = {\n";
    for (const std::string& r : rows) out << "    " << r << ",\n";
    out << "};\n";
  };
  rows_of("Listed", "kListed", listed_rows);
  rows_of("ListedSub", "kSubs", sub_rows);
  // The values are matched to the fields of TreeIndex by position, so a change in the order of its
  // fields must be made here too. The same holds for the rows of Node, Listed and ListedSub
  // written above.
  out << "\nconstexpr TreeIndex kIndex{kNodes, kListOperations, " << commands << ", kListed, kSubs};\n\n"
      << "}  // namespace\n\nconst TreeIndex* BuiltInTreeIndex() { return &kIndex; }\n\n"
      << "}  // namespace kivo::builder::index\n";
  return {};
}

}  // namespace kivo::builder::index
