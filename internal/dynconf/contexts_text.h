// "contexts.yml" read as the program writes it, without building it: the current context's name
// and the lines of each context as they stand. A run then decodes only the context it uses, and
// writes the others back as they were read, which is byte for byte what the writer makes of them.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kivo::dynconf {

struct WrittenContexts {
  struct Entry {
    std::string_view name;  // in the text
    // The entry's lines, its name line first, each with its line end.
    std::string_view text;
  };
  std::string current;
  std::vector<Entry> entries;  // in byte order of their names, as the writer orders them
};

// The file's contexts, when every line of it is what the writer writes for the values that the
// full reader would read from it (so the full reader would read the same and fail nowhere);
// nothing for any other text, which the full reader then reads.
std::optional<WrittenContexts> ReadWrittenContexts(std::string_view text);

// A top-level property of an entry that ReadWrittenContexts gave.
struct EntryProperty {
  bool unread = false;  // the entry must be decoded to tell
  bool present = false;
  bool is_text = false;
  std::string text;
};
EntryProperty FindEntryProperty(std::string_view entry_text, std::string_view name);

}  // namespace kivo::dynconf
