// The session of an operation command on the real platform: the run's settings, its host
// configuration, the output handler and the invoker of generated operations.
#pragma once

namespace kivo::builder {

// Makes operation commands call the platform through the settings of each run, and lets
// completion list the resources of a list operation the same way.
void InstallPlatformSession();

}  // namespace kivo::builder
