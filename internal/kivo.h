// The program's spine: argument preparation, the assembly of the whole command tree, one run of
// a command line and the report of its error.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "builder/tree.h"
#include "platform/cli/command.h"
#include "platform/errors/error.h"

namespace kivo::internal {

// Looks an alias up: its expansion, or none when no alias has that name.
using AliasLookup = std::function<Expected<std::optional<std::string>>(std::string_view name)>;

// Where aliases come from; the configuration folder's alias file once the settings set it.
void SetAliasLookup(AliasLookup lookup);

// Runs one command line; the error it returns has been printed already.
Status ExecuteKivoCommand(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

Expected<std::vector<std::string>> PrepareArgs(std::vector<std::string> args);

Expected<std::unique_ptr<cli::Command>> CreateKivoCommand();

// Helpers of the assembly, exposed for the tests.
bool hasNamespaceAnnotation(const cli::Command* cmd);
std::string toTitleCase(std::string_view text);

}  // namespace kivo::internal
