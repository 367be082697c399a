// Command aliases in "aliases.yml": a YAML sequence of mappings, each from an alias name to
// its expansion (the words joined by single blanks), in the order they were added.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/errors/error.h"

namespace kivo::configuration {

inline constexpr std::string_view kAliasesFile = "aliases.yml";

// The standard errors the alias messages wrap ("invalid argument", "not found").
const Error& ErrInvalidArgument();
const Error& ErrNotFound();

// One mapping of the file. The program writes one alias per entry; a hand-edited file may
// hold several.
struct AliasEntry {
  std::vector<std::pair<std::string, std::string>> aliases;  // name, expansion
};

// The entries of the file; a missing or empty file is none. A file that is not a sequence of
// mappings from text to text is an error naming it.
Expected<std::vector<AliasEntry>> GetAliases();
// The expansion of the first alias of that name, or none.
Expected<std::optional<std::string>> GetAliasIfExist(std::string_view name);
// words: the alias name, then the words of its expansion.
Status AddAlias(const std::vector<std::string>& words);
Status UpdateAlias(const std::vector<std::string>& words);
Status RmAlias(std::string_view name);

// The file form of entries, and back (for the functions above and tests).
std::string EncodeAliases(const std::vector<AliasEntry>& entries);
Expected<std::vector<AliasEntry>> DecodeAliases(std::string_view text);

}  // namespace kivo::configuration
