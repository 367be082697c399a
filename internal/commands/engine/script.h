// The app's load script and its reload: the commands "app script get", "app script set" and
// "app reload", and the reload and script operations that the app build shares with them.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "internal/log/print_mode.h"
#include "internal/services/app_opener.h"
#include "pavo/handles.h"
#include "platform/context/context.h"
#include "platform/errors/error.h"

namespace kivo::cli {
class Command;
}  // namespace kivo::cli

namespace kivo::engine {

// How the reload's progress task runs, one of the services of the run.
using ReloadProgressOptions = services::ReloadProgressOptions;

// Reloads the app. A silent reload shows no progress and ignores the row limit; otherwise a
// progress task prints the engine's reload log as it runs (transient lines only on a console)
// and a non-zero row limit is sent first and turns the engine's debug mode on. The last
// progress lines always come out before the outcome. `out` is the command's output: a console
// when it writes to a terminal.
Status Reload(const context::Context& ctx, const pavo::Doc& doc, const pavo::Global& global, bool silent,
              int64_t limit, const log::PrintMode& print_mode, bool partial,
              const ReloadProgressOptions& progress, const std::ostream& out);

// Sends the bytes of the script file at path, unchanged, as the app's load script.
Status SetScript(const context::Context& ctx, const pavo::Doc& doc, const std::string& path);

// "app script get": the load script on `out`, or a note on `err` when it is empty.
struct ScriptGetOptions {
  context::Context ctx{};
  const pavo::Doc* doc = nullptr;
  std::ostream* out = nullptr;
  std::ostream* err = nullptr;
};
Status RunScriptGet(const ScriptGetOptions& options);

// "app script set <path>".
struct ScriptSetOptions {
  std::string path{};  // empty: refused once the app is open
  context::Context ctx{};
  const pavo::Doc* doc = nullptr;
};
Status RunScriptSet(const ScriptSetOptions& options);

// "app reload": the flags --silent, --limit and --partial and what the reload runs with.
struct ReloadOptions {
  bool silent = false;
  int64_t limit = 0;
  bool partial = false;
  context::Context ctx{};
  const pavo::Doc* doc = nullptr;
  const pavo::Global* global = nullptr;
  const log::PrintMode* print_mode = nullptr;
  ReloadProgressOptions progress{};
  // The command's output; whether it is a console decides what progress shows.
  const std::ostream* out = nullptr;
};
Status RunReload(const ReloadOptions& options);

// The commands with the runs they hand their records to (commands.h makes them with the run
// functions above); a test hands in its own to look at the records.
std::unique_ptr<cli::Command> CreateReloadCommand(std::function<Status(const ReloadOptions&)> run);
struct ScriptRuns {
  std::function<Status(const ScriptGetOptions&)> get = RunScriptGet;
  std::function<Status(const ScriptSetOptions&)> set = RunScriptSet;
};
// "get" and "set", the subcommands of "app script".
std::vector<std::unique_ptr<cli::Command>> CreateScriptEngineCommands(const ScriptRuns& runs);

}  // namespace kivo::engine
