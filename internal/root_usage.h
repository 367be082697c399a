// The root command's usage, which lists the commands of a namespace under the namespace's group,
// and the listing of the added commands kept for the runs that read no added description.
#pragma once

#include "platform/cli/command.h"

namespace kivo::builder {
struct ListingIndex;
}  // namespace kivo::builder

namespace kivo::internal {

// Gives the root, and every command below it that says nothing else, the root's usage form
// (cmdutil::UsageForm::kRoot).
void patchRootCommandUsageTemplate(cli::Command& root);

// Fills the commands of `index` with what the listing of the whole `root` shows of its children
// of the words the index names, and writes it; nothing is written when a built-in child of one
// of those words is gone, which a run from the index could not list.
void KeepRootListing(cli::Command& root, builder::ListingIndex& index);

}  // namespace kivo::internal
