// "status": whom the user is logged in as and what the command line is connected to.
#include "internal/commands/standard/status.h"

#include <nlohmann/json.hpp>

#include "internal/boot/boot.h"
#include "internal/commands/standard/standard.h"
#include "internal/printer/status.h"
#include "internal/rest/rest.h"
#include "internal/rpc/rpc.h"
#include "internal/services/services.h"
#include "platform/gofmt/gofmt.h"

namespace kivo::standard {

namespace {

// Closes the engine session and waits for its end on every way out.
class SessionGuard {
 public:
  // Only a reference is kept, so the handle must outlive the guard. Both users declare the guard
  // after the object that holds the handle; locals are destroyed in reverse order, so the
  // disconnect runs while the handle still exists.
  explicit SessionGuard(const pavo::Global& global) : global_(global) {}
  ~SessionGuard() {
    if (global_.object()) global_.DisconnectFromServer();
  }
  // A copy would disconnect the same session a second time from its own destructor.
  SessionGuard(const SessionGuard&) = delete;
  SessionGuard& operator=(const SessionGuard&) = delete;

 private:
  const pavo::Global& global_;
};

void printLoggedInUser(const boot::CommonSettings& settings, const std::string& name) {
  settings.Stdout() << gofmt::Sprintf("You are logged in as \"%s\"\n", name);
}

// A text member of a decoded answer ("" when missing or of another type).
std::string TextMember(const nlohmann::json& doc, const char* name) {
  // Checking the type before get matters because nlohmann throws when a number is read as a
  // string. An answer of {"name": 7}, an array or null gives "", and the login line then shows
  // empty quotes instead of the command ending in an exception.
  if (!doc.is_object()) return "";
  auto it = doc.find(name);
  return it != doc.end() && it->is_string() ? it->get<std::string>() : "";
}

// Opens the app (never creating it) and prints the connection with the data model's size.
Status printAppStatus(const context::Context& ctx, const std::shared_ptr<boot::CommonSettings>& settings,
                      const rpc::Caller& caller, const log::PrintMode& mode) {
  auto socket = caller.OpenAppSocket(ctx, false);
  if (!socket) return std::unexpected(socket.error());
  // The guard stands directly after the successful open, so the two error returns below also end
  // the session.
  SessionGuard guard(socket->global);
  auto app_id = settings->AppId();
  if (!app_id) return std::unexpected(app_id.error());
  auto url = settings->WebSocketEngineURL();
  if (!url) return std::unexpected(url.error());
  printer::PrintStatus(ctx, &socket->doc, *url, *app_id, mode);
  return {};
}

// Opens no engine session: the address comes from the settings alone, and nothing is printed when
// it can't be had.
Status printRestStatus(const boot::CommonSettings& settings, const log::PrintMode& mode) {
  auto base = settings.RestBaseUrl();
  if (!base) return std::unexpected(base.error());
  printer::PrintStatusRest(base->String(), mode);
  return {};
}

}  // namespace

// The server type decides who is asked. Cloud and Windows runs make a REST request for the user
// first, so a refused login ends the command before an engine socket is opened; a direct engine
// has no such step. The first failing step returns its error, and lines printed before it stay
// printed.
Status RunStatus(const StatusOptions& options) {
  const context::Context& ctx = options.ctx;
  const std::shared_ptr<boot::CommonSettings>& settings = options.settings;
  auto mode = settings->PrintMode();

  switch (settings->GetServerType()) {
    case boot::ServerType::kCloud: {
      auto caller = options.new_rest_caller();
      if (!caller) return std::unexpected(caller.error());
      nlohmann::json user;
      if (auto s = (*caller)->CallStd(ctx, "GET", "v1/users/me", "", nullptr, nullptr, &user); !s) return s;
      printLoggedInUser(*settings, TextMember(user, "name"));
      // The answer is not wanted, hence the null target: only the success of the call counts. The
      // login line is already out when this request fails.
      if (auto s = (*caller)->CallStd(ctx, "GET", "v1/tenants/me", "", nullptr, nullptr, nullptr); !s)
        return s;
      auto app_id = settings->AppId();
      if (!app_id) return std::unexpected(app_id.error());
      // With an app set, the engine is opened to describe that app; with an empty id the REST
      // address is all there is to show.
      if (!app_id->empty()) return printAppStatus(ctx, settings, options.new_engine_caller(), *mode);
      return printRestStatus(*settings, *mode);
    }
    case boot::ServerType::kWindows: {
      auto caller = options.new_rest_caller();
      if (!caller) return std::unexpected(caller.error());
      nlohmann::json user;
      if (auto s = (*caller)->CallStd(ctx, "GET", "tov/user", "", nullptr, nullptr, &user); !s) return s;
      // This server gives the user under "userName", where the cloud answer above has "name".
      printLoggedInUser(*settings, TextMember(user, "userName"));
      return printRestStatus(*settings, *mode);
    }
    case boot::ServerType::kEngine: {
      auto app_id = settings->AppId();
      if (!app_id) return std::unexpected(app_id.error());
      if (!app_id->empty()) return printAppStatus(ctx, settings, options.new_engine_caller(), *mode);
      rpc::Caller caller = options.new_engine_caller();
      // Without an app there is still a session to open, and opening it is what shows that the
      // engine answers. The printer then gets a null document and an empty app id, since no app is
      // involved.
      auto global = caller.OpenGlobalSocket(ctx);
      if (!global) return std::unexpected(global.error());
      SessionGuard guard(*global);
      auto url = settings->WebSocketEngineURL();
      if (!url) return std::unexpected(url.error());
      printer::PrintStatus(ctx, nullptr, *url, "", *mode);
      return {};
    }
    case boot::ServerType::kUnknown:
      break;
  }
  // Only kUnknown, or a value outside the enumerators, gets here; the other cases return inside
  // the switch.
  return std::unexpected(boot::ErrUnknownServerType());
}

namespace {

// Booting happens inside the returned function, so building the command does no such work, and a
// boot error comes back without run being called.
cli::RunFunc StatusRun(std::function<Status(const StatusOptions&)> run) {
  return [run = std::move(run)](cli::Command& cmd, const cli::Arguments&) -> Status {
    auto booted = boot::Boot(cmd, services::Of(cmd).build);
    if (!booted) return std::unexpected(booted.error());
    std::shared_ptr<boot::CommonSettings> settings = booted->settings;
    // Both factories capture the shared settings by value, which keeps them alive and gives each
    // caller the same settings. They are functions rather than ready callers so that a run makes
    // only what it needs: a direct engine run never makes a REST caller.
    return run({.ctx = booted->ctx,
                .settings = settings,
                .new_rest_caller =
                    [settings] { return rest::Caller::NewCaller(rest::FromCommonSettings(settings)); },
                .new_engine_caller = [settings] { return rpc::NewCaller(settings); }});
  };
}

}  // namespace

std::unique_ptr<cli::Command> CreateStatusCommand() { return CreateStatusCommand(RunStatus); }

std::unique_ptr<cli::Command> CreateStatusCommand(std::function<Status(const StatusOptions&)> run) {
  auto c = std::make_unique<cli::Command>();
  c->Use = "status";
  c->Short = "Print status info about the connection to the engine and current app";
  c->Long =
      "Print status info about the connection to the engine and current app, and also the status of the data "
      "model";
  c->Example = "kivo status\nkivo status --app=my-app";
  c->Annotations["command_category"] = "other";
  c->Args = cli::ExactArgs(0);
  c->RunE = StatusRun(std::move(run));
  return c;
}

}  // namespace kivo::standard
