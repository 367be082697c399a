// The app's load script and its reload: the commands "app script get", "app script set" and
// "app reload", and the reload and script operations that the app build shares with them.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "internal/log/log.h"
#include "internal/services/app_opener.h"
#include "pavo/handles.h"
#include "platform/context/context.h"
#include "platform/errors/error.h"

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

}  // namespace kivo::engine
