// The session of an operation command on the real platform: the run's settings, its host
// configuration, the output handler and the invoker of generated operations.
#pragma once

#include <memory>
#include <optional>
#include <vector>

#include "builder/completion/completion.h"
#include "builder/invoker.h"

namespace kivo::builder {

// The session of an operation command: it calls the platform through the settings of the run.
Expected<std::unique_ptr<Session>> NewPlatformSession(cli::Command& cmd);

// Lists the resources of a list operation for completion, through the settings of the run.
Expected<std::optional<std::vector<completion::ListedResource>>> ListPlatformResources(
    cli::Command& cmd, const completion::Listing& listing, int limit);

}  // namespace kivo::builder
