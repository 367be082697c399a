#pragma once

#include "platform/cli/command.h"

namespace kivo::builder {

// The nine flags every command inherits from the root, and the reserved setting names.
void SetupGlobalFlags(cli::Command& root);

}  // namespace kivo::builder
