// "app build" and "app unbuild" as options records and run functions: each command opens the app
// through the frame, fills the record from the open app and its settings and calls the run
// function; a test calls the run function on a session of its own.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "internal/boot/boot.h"
#include "internal/log/print_mode.h"
#include "internal/services/app_opener.h"
#include "pavo/handles.h"
#include "platform/context/context.h"
#include "platform/errors/error.h"

namespace kivo::cli {
class Command;
}  // namespace kivo::cli

namespace kivo::engine {

struct UnbuildOptions {
  // The "dir" flag; its default names the folder after the app.
  std::string dir;
  // The app setting, asked only for a folder named after an app that has no title.
  std::function<std::string()> app;
  context::Context ctx;
  pavo::Doc doc;
  pavo::Global global;
};

// Writes the app folder.
Status RunUnbuild(const UnbuildOptions& options);

// The build reads each setting when its step comes: a malformed value is logged as it is read,
// and a step that fails ends the build before the later settings are read.
struct BuildOptions {
  // The connections to set up, or none.
  std::function<Expected<std::optional<boot::ConnectionsConfig>>()> connections;
  // The files of one kind of entity ("dimensions", "variables", "measures", "objects",
  // "bookmarks"); none when no setting names the kind.
  std::function<std::vector<std::string>(std::string_view kind)> files;
  // The paths of the script and of the app properties, empty when not set.
  std::function<std::string()> script;
  std::function<std::string()> app_properties;
  std::function<bool()> no_reload;
  std::function<bool()> silent;
  std::function<int64_t()> limit;
  context::Context ctx;
  pavo::Doc doc;
  pavo::Global global;
  const log::PrintMode* print_mode = nullptr;
  services::ReloadProgressOptions reload_progress;
  // The command's output: the app properties are echoed there, and the reload's progress is
  // drawn as on a console when it is a terminal.
  std::ostream* out = nullptr;
  // Set once every step is done, so that the frame saves the app.
  bool* changed = nullptr;
};

// Sets up the connections, the entities kind by kind, the script and the app properties, in that
// order, then reloads unless told not to.
Status RunBuild(const BuildOptions& options);

// The commands with the run they hand their record to (commands.h makes them with RunUnbuild and
// RunBuild); a test hands in its own run to look at the record.
std::unique_ptr<cli::Command> CreateUnbuildCommand(std::function<Status(const UnbuildOptions&)> run);
std::unique_ptr<cli::Command> CreateBuildCommand(std::function<Status(const BuildOptions&)> run);

}  // namespace kivo::engine
