// Constructors of the app commands that work inside an app through the engine.
#pragma once

#include <memory>
#include <vector>

#include "platform/cli/command.h"

namespace kivo::engine {

// Each function returns a new command that the caller owns and adds to its tree. The build,
// unbuild, connection and data-model constructors have overloads in their own headers that take
// the run functions; the forms here call those with the real ones.
std::unique_ptr<cli::Command> CreateBuildCommand();
std::unique_ptr<cli::Command> CreateUnbuildCommand();
std::unique_ptr<cli::Command> CreateReloadCommand();
std::unique_ptr<cli::Command> CreateEvalCommand();
std::unique_ptr<cli::Command> CreateGetFieldsCommand();
std::unique_ptr<cli::Command> CreategetAssociationsCommand();
std::unique_ptr<cli::Command> CreateGetValuesCommand();
std::unique_ptr<cli::Command> CreateGetMetaCommand();
std::unique_ptr<cli::Command> CreateGetKeysCommand();
std::unique_ptr<cli::Command> CreategetTablesCommand();
std::unique_ptr<cli::Command> CreateObjectCommand();
std::unique_ptr<cli::Command> CreateBookmarkCommand();
std::unique_ptr<cli::Command> CreateConnectionCommand();
std::unique_ptr<cli::Command> CreateDimensionCommand();
std::unique_ptr<cli::Command> CreateMeasureCommand();
std::unique_ptr<cli::Command> CreateAlternateStateCommand();
std::unique_ptr<cli::Command> CreateVariableCommand();
// Returns a list of separate commands instead of one parent, so the caller has to add each of
// them.
std::vector<std::unique_ptr<cli::Command>> CreateScriptEngineCommands();

}  // namespace kivo::engine
