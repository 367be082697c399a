// "contexts.yml" as people edit it, read without building it: names in any order, comments and
// blank lines, plain and quoted scalars, headers as flow or block maps, and maps shared through
// an anchor and merge keys. The file is taken only when every line of it is of a form whose
// reading by the full reader is sure (one document, no duplicate keys, every alias after its
// anchor); any other text goes to the full reader, which reads it or refuses it in its words.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "internal/dynconf/contexts_text.h"

namespace kivo::dynconf {

// A property of an entry as its line was read, or a pair of the map it holds, which follows it:
// what the writer needs to write it again without reading the line again.
struct EditedPair {
  enum class What : unsigned char {
    kScalar,  // `value` is its token, quotes and all
    kNull,    // nothing after the colon and nothing below
    kMap,     // a map of scalars: the next `children` pairs
    kMerge,   // the merge key; the next `children` pairs are the map it anchors, if any
    kOther,   // a value the writer writes only from the decoded entry (a list, {} or [])
  };
  enum class Quotes : unsigned char { kNone, kSingle, kDouble };
  std::string_view key;
  std::string_view value;
  std::uint32_t children = 0;
  What what = What::kOther;
  Quotes quotes = Quotes::kNone;
  bool escaped = false;  // a double-quoted token with escapes
};

// What a property's look-up reads of an entry.
struct EditedProperties {
  // The entry's lines, its name line first, up to the next entry or top-level line.
  std::string_view text;
  // The indent of its properties; 0 for an entry written in one line (null, or a flow map).
  std::size_t property_indent = 0;
  bool merges = false;  // a merge key takes in properties the lines do not write
  // The lines of the block map it merges, and their indent; empty when it merges another form.
  std::string_view merged_lines;
  std::size_t merged_indent = 0;
  // Its lines' pairs in EditedContexts::pairs, and those of the block map it merges.
  std::uint32_t first_pair = 0, pair_count = 0;
  std::uint32_t merged_first = 0, merged_count = 0;
};

struct EditedContexts {
  struct Entry : EditedProperties {
    std::string_view name;  // a view of the text
    bool null_entry = false;
    // The entries whose anchors its lines use, directly or through theirs, in file order.
    std::vector<std::uint32_t> needs;
  };
  std::string current;
  std::vector<Entry> entries;  // in file order
  std::vector<std::uint32_t> order;  // of the entries, by name
  std::vector<EditedPair> pairs;     // of every entry, in file order
};

std::optional<EditedContexts> ReadEditedContexts(std::string_view text);

// A top-level property of an entry that ReadEditedContexts gave, from its lines (and those of
// the map it merges).
EntryProperty FindEditedProperty(const EditedProperties& entry, std::string_view name);

struct TextHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};

// Appends the entry `name` that ReadEditedContexts gave as the writer writes what the full reader
// reads of it, its lines under "contexts:", from the pairs its reading kept (`pairs`); false,
// with nothing appended, when its lines hold a value whose written form is not plain from them
// (a number, an escape, a list, ...), which the writer must then write from the decoded entry.
struct WrittenPair;
class WrittenEntries {
 public:
  WrittenEntries();
  ~WrittenEntries();
  bool Append(std::string& out, std::string_view name, const EditedProperties& entry, bool null_entry,
              const std::vector<EditedPair>& pairs);

  // How the writer writes a text: as it stands, in double quotes as it stands, or otherwise.
  enum class Form : unsigned char { kPlain, kQuoted, kNone };

 private:
  bool AppendEntry(std::string& out, std::string_view name, const EditedProperties& entry, bool null_entry,
                   const std::vector<EditedPair>& pairs);
  bool AppendText(std::string& out, std::string_view s, bool key, bool plain_token);
  bool AppendValue(std::string& out, const WrittenPair& p);

  const Form* FindFew(std::string_view s) const;

  std::unordered_map<std::string, Form, TextHash, std::equal_to<>> forms_;
  // The first texts found again, views of forms_' keys: a file holds few keys, each many times.
  std::pair<std::string_view, Form> few_[16];
  std::size_t few_count_ = 0;
  // Scratch of the entry being written, kept from entry to entry.
  std::vector<WrittenPair> props_, pairs_;
};

}  // namespace kivo::dynconf
