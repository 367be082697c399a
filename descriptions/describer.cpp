/*
 * Overlays curated help texts on a command: Describe finds the row of the command's path by binary
 * search and copies only the texts that the row gives.
 */
#include <algorithm>

#include "descriptions/descriptions.h"
#include "platform/cli/command.h"

namespace kivo::descriptions {

const commandDescription* Find(std::span<const Entry> table, std::string_view commandPath) {
  const auto it = std::ranges::lower_bound(table, commandPath, {}, &Entry::Path);
  // lower_bound gives the first row not below the path, which may be a different one: "apple"
  // would land on "assistant". Hence the test for equality, after the test for the end.
  if (it == table.end() || it->Path != commandPath) return nullptr;
  return &it->Description;
}

void Describer::Describe(std::string_view commandPath, cli::Command& command) const {
  const commandDescription* d = Lookup(commandPath);
  // A path without a row is normal, not an error.
  if (d == nullptr) return;
  if (!d->Long.empty()) command.Long = d->Long;
  if (!d->Short.empty()) command.Short = d->Short;
  if (!d->Example.empty()) command.Example = d->Example;
}

Describer NewDescriber() { return Describer(Table()); }

}  // namespace kivo::descriptions
