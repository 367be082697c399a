// The "engine-common" flag set: every app command copies the flags it offers from here, and its
// names are the settings a configuration file may give the engine commands.
#pragma once

#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/cli/command.h"
#include "platform/errors/error.h"

namespace kivo::engine {

// Built once, on first use.
cli::FlagSet& EngineCommonFlags();

// Copies one flag of the shared set into `flags`, with its own storage.
Status addFlagCopy(cli::FlagSet& flags, std::string_view name);

// Copies the named flags into the command's persistent flags, in order.
cli::Command& WithLocalFlags(cli::Command& cmd, std::initializer_list<std::string_view> names);

// Makes the command copy the named flags into its persistent flags when its flags are first
// needed (help, completion or a run), in order.
void CopyFlagsWhenNeeded(cli::Command& cmd, std::vector<std::string> names);

// A command with its texts and argument check that copies the named shared flags when needed.
std::unique_ptr<cli::Command> MakeCommand(std::string use, std::string short_text, std::string long_text,
                                          std::string example, cli::PositionalArgs args,
                                          std::vector<std::string> flag_names);

// Address of the account portal named in the OAuth flags' help.
inline constexpr std::string_view kAccountPortal = "https://account.kivo.dev";

}  // namespace kivo::engine
