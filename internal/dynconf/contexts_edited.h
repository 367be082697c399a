// "contexts.yml" as people edit it, read without building it: names in any order, comments and
// blank lines, plain and quoted scalars, headers as flow or block maps, and maps shared through
// an anchor and merge keys. The file is taken only when every line of it is of a form whose
// reading by the full reader is sure (one document, no duplicate keys, every alias after its
// anchor); any other text goes to the full reader, which reads it or refuses it in its words.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/dynconf/contexts_text.h"

namespace kivo::dynconf {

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
};

struct EditedContexts {
  struct Entry : EditedProperties {
    std::string name;
    bool null_entry = false;
    // The entries whose anchors its lines use, directly or through theirs, in file order.
    std::vector<std::uint32_t> needs;
  };
  std::string current;
  std::vector<Entry> entries;  // in file order
  std::vector<std::uint32_t> order;  // of the entries, by name
};

std::optional<EditedContexts> ReadEditedContexts(std::string_view text);

// A top-level property of an entry that ReadEditedContexts gave, from its lines (and those of
// the map it merges).
EntryProperty FindEditedProperty(const EditedProperties& entry, std::string_view name);

}  // namespace kivo::dynconf
