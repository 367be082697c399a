// The root command's tree beside the generated commands: the namespace and top-level groups,
// the engine commands under "app" and the hand-written commands, each made when first needed.
#pragma once

#include "descriptions/describer.h"
#include "internal/cmdutil/cmdutil.h"
#include "platform/cli/command.h"

namespace kivo::internal {

// Adds the groups and the commands written by hand to a root that holds the generated ones.
void addNonGeneratedCommands(cli::Command& root, cmdutil::Clogger& listing,
                             const descriptions::CommandDescriber& describer);

}  // namespace kivo::internal
