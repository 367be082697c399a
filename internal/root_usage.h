// The root command's usage: its template, which lists the commands of a namespace under the
// namespace's group, and the renderer that writes what the template gives without the engine.
#pragma once

#include <map>
#include <string>

#include "platform/cli/command.h"

namespace kivo::builder {
struct ListingIndex;
}  // namespace kivo::builder

namespace kivo::internal {

// Whether a command's annotations name a namespace: a JSON list of texts, as
// namespaceAnnotationValue writes it.
bool hasNamespaceValue(const std::map<std::string, std::string>& annotations);

// Gives the root its usage template, the template functions that template calls, and the
// renderer that stands for it.
void patchRootCommandUsageTemplate(cli::Command& root);

// Fills the commands of `index` with what the listing of the whole `root` shows of its children
// of the words the index names, and writes it; nothing is written when a built-in child of one
// of those words is gone, which a run from the index could not list.
void KeepRootListing(cli::Command& root, builder::ListingIndex& index);

}  // namespace kivo::internal
