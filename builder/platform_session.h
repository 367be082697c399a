// The session of an operation command on the real platform: the run's settings, its host
// configuration, the output handler and the invoker of generated operations.
#pragma once

#include <memory>

#include "builder/invoker.h"
#include "platform/cli/command.h"
#include "platform/errors/error.h"

namespace kivo::builder {

// The session of a command on the real platform, from the settings of its run.
Expected<std::unique_ptr<Session>> NewPlatformSession(cli::Command& cmd);

// Makes operation commands call the platform through the settings of each run, and lets
// completion list the resources of a list operation the same way.
void InstallPlatformSession();

}  // namespace kivo::builder
