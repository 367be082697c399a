// The run frame every app command shares: read the settings, open the app on the engine, do the
// command's work, save the app when the work changed it, and always close the session before
// returning.
#pragma once

#include <functional>
#include <memory>
#include <ostream>

#include "internal/boot/boot.h"
#include "internal/log/print_mode.h"
#include "internal/rpc/rpc.h"
#include "internal/services/app_opener.h"
#include "pavo/handles.h"
#include "platform/cli/command.h"
#include "platform/context/context.h"
#include "platform/errors/error.h"

namespace kivo::engine {

// What the work of an app command has at hand while the session is open.
struct AppRun {
  cli::Command* cmd = nullptr;
  context::Context ctx;
  std::shared_ptr<boot::CommonSettings> settings;
  pavo::Global global;
  pavo::Doc doc;
  std::unique_ptr<log::PrintMode> print_mode;

  std::ostream& Out() const { return cmd->OutOrStdout(); }
  std::ostream& Err() const { return cmd->ErrOrStderr(); }
  // Set by work that changed the app: the frame then saves unless "no-save" is set.
  bool changed = false;
};

struct FrameOptions {
  // Create the app when no app of that name exists.
  bool create_if_missing = false;
};

using AppWork = std::function<Status(AppRun&)>;

// Opens the session, one of the services of the run.
using AppOpener = services::AppOpener;

// Boot, open, work, save if `run.changed`, disconnect. Errors of boot and open end the run
// before a session exists; every later way out first disconnects.
Status RunAppCommand(cli::Command& cmd, const FrameOptions& options, const AppWork& work);

// Saves the app (objects only with no-data). The outcome only goes to the log; a failed save
// leaves the command successful.
void Save(const context::Context& ctx, const pavo::Doc& doc, bool no_data);

}  // namespace kivo::engine
