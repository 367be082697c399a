#pragma once

#include <string_view>

#include "platform/cli/command.h"

namespace kivo::builder {

// The nine flags every command inherits from the root, and the reserved setting names.
void SetupGlobalFlags(cli::Command& root);

// Whether a word of a command line is a global flag whose value is the next word ("--server",
// "-s", ...); "--server=x" carries its own value and is no such word.
bool TakesNextWordAsValue(std::string_view word);

}  // namespace kivo::builder
