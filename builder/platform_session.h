// The session of an operation command on the real platform: the run's settings, its host
// configuration, the output handler and the invoker of generated operations.
#pragma once

#include <memory>
#include <optional>
#include <ostream>
#include <vector>

#include "builder/completion/completion.h"
#include "builder/invoker.h"
#include "config/config_settings.h"
#include "internal/services/services.h"

namespace kivo::builder {

// The session of an operation command: it calls the platform through the settings of the run.
Expected<std::unique_ptr<Session>> NewPlatformSession(cli::Command& cmd);
// The same through settings already read (a command that booted to choose its way first).
Expected<std::unique_ptr<Session>> NewPlatformSessionWith(std::shared_ptr<config::ConfigSettings> settings);

// Lists the resources of a list operation for completion, through the settings of the run.
Expected<std::optional<std::vector<completion::ListedResource>>> ListPlatformResources(
    cli::Command& cmd, const completion::Listing& listing, int limit);

// The services of a run on the platform and the configuration folder, writing to `out` and `err`;
// the build is left empty for the caller to fill.
services::Services PlatformServices(std::ostream& out, std::ostream& err);

}  // namespace kivo::builder
