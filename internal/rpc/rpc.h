// The engine connection: turns the settings of one run into an engine session with the
// wanted app open. It builds the engine URL and headers, authenticates as the server type
// requires (a session header on the cloud and on a direct engine, a CSRF token and the stored
// login cookies on the on-premise Windows edition), dials, waits for the engine's greeting
// and opens (or creates) the app.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "internal/boot/boot.h"
#include "pavo/handles.h"
#include "platform/context/context.h"
#include "platform/errors/error.h"

namespace kivo::rpc {

struct AppSocket {
  pavo::Global global;
  pavo::Doc doc;
};

class Caller {
 public:
  explicit Caller(std::shared_ptr<boot::CommonSettings> settings) : settings_(std::move(settings)) {}

  boot::CommonSettings& settings() const { return *settings_; }

  Expected<AppSocket> OpenAppSocket(const context::Context& ctx, bool create_if_missing) const;
  // Only for a direct engine: a session without an app.
  Expected<pavo::Global> OpenGlobalSocket(const context::Context& ctx) const;

 private:
  std::shared_ptr<boot::CommonSettings> settings_;
};

inline Caller NewCaller(std::shared_ptr<boot::CommonSettings> settings) {
  return Caller(std::move(settings));
}

Expected<pavo::Global> GetGlobal(const context::Context& ctx, boot::CommonSettings& settings);
Expected<pavo::Doc> GetApp(const context::Context& ctx, const pavo::Global& global,
                           boot::CommonSettings& settings, bool create_if_missing);

// The session id before Base64: "kivo-cli-<user>-<host>-<app>-<ttl>-<no-data>[-<random>]".
Expected<std::string> SessionIDText(const std::string& app, bool no_data, const std::string& ttl);
// The Base64 form sent as "X-Kivo-Session".
Expected<std::string> GetSessionID(const std::string& app, bool no_data, const std::string& ttl);
// The process's random number, drawn once.
const std::string& ProcessRandom();

// The message of a failed dial, with hints chosen from the cause (status code of a refused
// upgrade, certificate verification).
Error WrapConnectError(const Error& dial_error, const std::string& url);

// A URL text with the value of a "kivo-csrf-token" query replaced by "**omitted**".
std::string MaskCsrfToken(std::string_view url);
// An engine message with every "kPassword" string value replaced by "**omitted**".
std::string MaskPasswords(std::string_view message);

}  // namespace kivo::rpc
