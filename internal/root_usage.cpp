/*
 * Ties the root command to its usage text and listing: it tests for a namespace annotation,
 * selects the root usage form, and records how touched root commands are listed so that the index
 * can be kept.
 */
#include "internal/root_usage.h"

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "builder/external_ops.h"
#include "builder/tree_index.h"
#include "internal/cmdutil/usage.h"
#include "internal/kivo.h"

namespace kivo::internal {

bool hasNamespaceAnnotation(const cli::Command* cmd) { return cmd && cmdutil::HasNamespaceValue(cmd->Annotations); }

void patchRootCommandUsageTemplate(cli::Command& root) { cmdutil::SetUsageForm(root, cmdutil::UsageForm::kRoot); }

void KeepRootListing(cli::Command& root, builder::ListingIndex& index) {
  const std::vector<cli::Group> groups = root.Groups();
  const std::vector<cmdutil::ListedChild> cmds = cmdutil::ListedChildren(root, &groups);
  const builder::index::TreeIndex* built_in = builder::index::BuiltInTreeIndex();
  // Entries are rebuilt from scratch, in the order of the touched words.
  index.commands.clear();
  for (const std::string& word : index.touched) {
    // The binary search relies on the listed children being sorted by name.
    auto it = std::lower_bound(cmds.begin(), cmds.end(), word,
                               [](const cmdutil::ListedChild& k, std::string_view w) { return k.name < w; });
    if (it == cmds.end() || it->name != word) {
      // A word the built-in index lists but this root lacks ends the whole update, and nothing is
      // kept. A word unknown to both is merely skipped.
      if (built_in && builder::index::FindListed(*built_in, word)) return;
      continue;
    }
    builder::IndexedCommand& c = index.commands.emplace_back();
    c.command.name = std::string(it->name);
    c.command.namespace_annotation = std::string(it->ns_value);
    c.command.listing.short_text = std::string(it->short_text);
    c.command.listing.available = it->available;
    c.command.listing.help_topic = it->help_topic;
    for (const cmdutil::ListedChild& sub : it->subs)
      c.command.listing.subs.push_back({std::string(sub.name), std::string(sub.short_text), sub.available});
    c.group = std::string(it->group);
  }
  builder::KeepListingIndex(index);
}

}  // namespace kivo::internal
