/*
 * Runs the work of an app command inside one engine session. RunAppCommand fills an AppRun step by
 * step, from boot to the opened socket, and hands it to the work, which reports back through its
 * status and `run.changed`. Both decide whether Save is called, and a guard object ends the
 * session after that.
 */
#include "internal/commands/engine/frame.h"

#include "internal/log/message.h"
#include "internal/services/services.h"

namespace kivo::engine {

namespace {

Expected<rpc::AppSocket> DefaultOpen(const context::Context& ctx,
                                     std::shared_ptr<boot::CommonSettings> settings, bool create_if_missing) {
  rpc::Caller caller = rpc::NewCaller(std::move(settings));
  return caller.OpenAppSocket(ctx, create_if_missing);
}

// Closes the session and waits for its end on every way out of the work.
class Disconnect {
 public:
  explicit Disconnect(const pavo::Global& global) : global_(global) {}
  ~Disconnect() {
    if (global_.object()) global_.DisconnectFromServer();
  }
  Disconnect(const Disconnect&) = delete;
  Disconnect& operator=(const Disconnect&) = delete;

 private:
  const pavo::Global& global_;
};

}  // namespace

Status RunAppCommand(cli::Command& cmd, const FrameOptions& options, const AppWork& work) {
  auto booted = boot::Boot(cmd, services::Of(cmd).build);
  if (!booted) return std::unexpected(booted.error());
  AppRun run;
  run.cmd = &cmd;
  run.ctx = booted->ctx;
  run.settings = booted->settings;
  // An opener supplied by the services takes the place of DefaultOpen; an empty one selects it.
  const AppOpener& opener = services::Of(cmd).open_app;
  auto socket = opener ? opener(run.ctx, run.settings, options.create_if_missing)
                       : DefaultOpen(run.ctx, run.settings, options.create_if_missing);
  if (!socket) return std::unexpected(socket.error());
  run.global = std::move(socket->global);
  run.doc = std::move(socket->doc);
  // Must follow the move into run.global, which the guard refers to. Being declared after `run`,
  // it is destroyed first, while the handle still exists.
  Disconnect disconnect(run.global);
  run.print_mode = run.settings->PrintMode();

  Status status = work(run);
  // Failed work is not saved, even when it had already set `changed`.
  if (!status) return status;
  if (run.changed && !run.settings->NoSave()) Save(run.ctx, run.doc, run.settings->NoData());
  return {};
}

void Save(const context::Context& ctx, const pavo::Doc& doc, bool no_data) {
  Status status;
  if (no_data) {
    log::Info("Saving objects in app...");
    status = doc.SaveObjects(ctx);
  } else {
    log::Info("Saving app...");
    status = doc.DoSave(ctx);
  }
  if (!status) {
    log::Error("Save failed");
  } else {
    log::Info("App successfully saved");
  }
}

}  // namespace kivo::engine
