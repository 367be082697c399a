// The program's spine: argument preparation, the assembly of the command tree (a run makes only
// the commands on its path), one run of a command line and the report of its error.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "builder/tree.h"
#include "info/info.h"
#include "internal/services/services.h"
#include "platform/cli/command.h"
#include "platform/errors/error.h"

namespace kivo::internal {

// Runs one command line with the services of the run, which write to its streams; the error it
// returns has been printed already.
Status ExecuteKivoCommand(const std::vector<std::string>& args, const services::Services& services);
// A run with only the streams: no session maker, listers or aliases.
Status ExecuteKivoCommand(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

// Drops a leading "kivo" and expands the first word when `aliases` knows it.
Expected<std::vector<std::string>> PrepareArgs(std::vector<std::string> args,
                                               const services::AliasLookup& aliases = nullptr);

// The command tree of a program built as `build`, whose version the root carries (its "version"
// annotation); a tree for no run has none. `added` says what it reads of the added descriptions
// (builder::AddedDescriptionsFor the run's arguments); a tree for no run reads them all.
Expected<std::unique_ptr<cli::Command>> CreateKivoCommand(const info::BuildInfo& build = {},
                                                         const builder::AddedDescriptionLoad& added = {});

// Helpers of the assembly, exposed for the tests.
bool hasNamespaceAnnotation(const cli::Command* cmd);
std::string toTitleCase(std::string_view text);

}  // namespace kivo::internal
