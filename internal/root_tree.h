// The root command's tree beside the generated commands: the namespace and top-level groups,
// the engine commands under "app" and the hand-written commands, each made when first needed.
#pragma once

#include <functional>
#include <ostream>
#include <string>

#include "descriptions/describer.h"
#include "internal/cmdutil/cmdutil.h"
#include "platform/cli/command.h"

namespace kivo::internal {

// Adds the groups and the commands written by hand to a root that holds the generated ones.
void addNonGeneratedCommands(cli::Command& root, cmdutil::Clogger& listing,
                             const descriptions::CommandDescriber& describer);

// "tree" as an options record and a run function: the root whose commands are listed as they
// are made, the listing, and where it goes.
struct TreeOptions {
  cli::Command* root = nullptr;
  std::ostream* out = nullptr;
  // The listing of the operations made so far.
  std::function<std::string()> listing;
};

// Makes every command under the root (a lazy one is listed only once it is made), then writes
// the listing.
Status RunTree(const TreeOptions& options);

}  // namespace kivo::internal
