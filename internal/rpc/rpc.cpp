/*
 * Connects to an engine and opens an app in it. GetGlobal turns the settings of the run into a
 * URL, headers and a TLS setup, adds what the server type asks for, dials, and hands the session
 * out only once its greeting is accepted. GetApp works on that session and takes the active
 * document, opens one, or creates one if allowed. The Caller methods join these steps and share
 * one settings object, in which a translated cloud app id is left for the steps after it. A
 * session whose greeting or app fails is disconnected before the error is returned.
 */
#include "internal/rpc/rpc.h"

#include <cstring>
#include <nlohmann/json.hpp>
#include <thread>
#include <vector>

#include "internal/cookiestorage/cookiestorage.h"
#include "internal/log/log.h"
#include "internal/log/message.h"
#include "internal/rest/rest.h"
#include "platform/console/controls.h"
#include "platform/crypto/crypto.h"
#include "platform/gofmt/gofmt.h"
#include "platform/host/host.h"
#include "platform/http/http.h"
#include "platform/json/decode_error.h"
#include "platform/tls/client_certificate.h"
#include "platform/tls/tls.h"
#include "platform/url/url.h"
#include "platform/ws/ws.h"

namespace kivo::rpc {
namespace {

using boot::ServerType;

constexpr std::string_view kSessionHeader = "X-Kivo-Session";
constexpr std::string_view kCsrfQuery = "kivo-csrf-token";
constexpr std::string_view kOmitted = "**omitted**";

// Padded Base64: three bytes make 24 bits, which are cut into four indexes of 6 bits. "Man" gives
// "TWFu", "Ma" gives "TWE=", "M" gives "TQ==", and an empty input gives an empty text.
std::string Base64(std::string_view in) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  out.reserve((in.size() + 2) / 3 * 4);
  size_t i = 0;
  for (; i + 2 < in.size(); i += 3) {
    // The casts come first because a plain char may be signed: a byte above 127 would otherwise
    // spread ones over the bits of its neighbours.
    uint32_t v = (uint8_t(in[i]) << 16) | (uint8_t(in[i + 1]) << 8) | uint8_t(in[i + 2]);
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += kAlphabet[v & 63];
  }
  // One or two bytes are left over. The bits they do not fill stay zero, and '=' stands for each
  // character that would carry no input at all.
  if (size_t rest = in.size() - i; rest > 0) {
    uint32_t v = uint8_t(in[i]) << 16;
    if (rest == 2) v |= uint8_t(in[i + 1]) << 8;
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += rest == 2 ? kAlphabet[(v >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

// The program's own adaptor between the session's traffic hooks and the log's printer, with
// connection passwords hidden.
class MaskingTrafficLogger : public pavo::TrafficLogger {
 public:
  void Opened() override { log_.Opened(); }
  // The log gets a masked copy; the message itself is not changed.
  void Sent(std::string_view m) override { log_.Sent(MaskPasswords(m)); }
  void Received(std::string_view m) override { log_.Received(MaskPasswords(m)); }
  void Closed() override { log_.Closed(); }

 private:
  log::TrafficLogger log_;
};

// A name with several values becomes one entry for each value, in their order; a name with no
// values yields no header.
ws::Headers ToWsHeaders(const dynconf::HeaderMap& map) {
  ws::Headers h;
  for (const auto& [name, values] : map) {
    for (const auto& v : values) h.push_back({name, v});
  }
  return h;
}

// HTTP header names ignore case, so a name the user wrote in another case still counts as present.
// Sizes are compared first, since strncasecmp would otherwise accept a mere prefix.
bool HasHeader(const dynconf::HeaderMap& map, std::string_view name) {
  for (const auto& [k, v] : map) {
    if (k.size() == name.size() && strncasecmp(k.data(), name.data(), k.size()) == 0) return true;
  }
  return false;
}

// For the error paths after a dial: a handle with no object behind it has nothing to disconnect
// and is passed over.
void CloseAndWait(const pavo::ObjectHandle& h) {
  if (h.object()) h.DisconnectFromServer();
}

// A notification as the verbose log shows it: its topic and content are the engine's texts.
void LogNotification(const pavo::SessionMessage& m) {
  log::Verbose(console::EscapeControls(m.Topic, console::TextKind::kName), " ",
               console::EscapeControls(m.Content, console::TextKind::kJson));
}

// Reads messages until the one with the topic "OnConnected" and judges the session by its state.
// Messages of other topics that come before it are logged and skipped.
Status WaitForOnConnectedMessage(const pavo::Global& global,
                                 const std::shared_ptr<pavo::Channel<pavo::SessionMessage>>& ch) {
  // An engine that accepts the connection and then says nothing must not hold the command.
  const auto patience = pavo::DefaultDeadlines().greeting;
  // The deadline is fixed once for the whole wait, so an engine that keeps sending other messages
  // cannot extend it.
  const auto deadline = std::chrono::steady_clock::now() + patience;
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    std::optional<pavo::SessionMessage> m = ch->ReceiveFor(std::max(left, std::chrono::milliseconds(0)));
    // No message on an open channel means the wait ran out. The cast to milliseconds rounds down,
    // so with 2.7 ms left the wait lasts 2 ms and the loop must go round again before the deadline
    // is really past.
    if (!m && !ch->closed()) {
      if (std::chrono::steady_clock::now() < deadline) continue;
      return errors::Fail("the engine sent no greeting within " + pavo::DurationText(patience));
    }
    if (!m) {
      // A session that ended on something the engine sent says what that was.
      if (Error e = global.object()->session()->TerminalError(); e.Find(pavo::kProtocolError)) return errors::Fail(e);
      return errors::Fail("session closed before receiving OnConnected message");
    }
    LogNotification(*m);
    if (m->Topic != "OnConnected") continue;
    std::string state;
    try {
      auto j = nlohmann::json::parse(m->Content);
      // An array or a bare number is valid JSON too. Throwing here sends it down the same error
      // path as text that does not parse.
      if (!j.is_object()) throw nlohmann::json::type_error::create(302, "greeting is not an object", nullptr);
      for (auto& [k, v] : j.items()) {
        // One member of another type refuses the whole greeting:
        // {"kSessionState":"SESSION_CREATED","n":1} fails although its state is good.
        if (!v.is_string())
          throw nlohmann::json::type_error::create(302, "member " + k + " is not a string", nullptr);
      }
      // Without this member the state stays empty and is refused below like an unknown one.
      if (j.contains("kSessionState")) state = j["kSessionState"].get<std::string>();
    } catch (const std::exception& e) {
      return errors::Fail(gofmt::Errorf("could not parse response from engine: %w", Error(json::DecodeErrorText(e))));
    }
    // Both a new session and one that was already there and is joined again are ready for use; any
    // other state becomes the error text.
    if (state == "SESSION_CREATED" || state == "SESSION_ATTACHED") return {};
    return errors::Fail(console::EscapeControls(state, console::TextKind::kName));
  }
}

// The REST caller of the run, over settings that outlive it (the caller does not own them).
Expected<std::shared_ptr<rest::Caller>> RestCaller(boot::CommonSettings& settings) {
  std::shared_ptr<boot::CommonSettings> unowned(&settings, [](boot::CommonSettings*) {});
  return rest::Caller::NewCaller(rest::FromCommonSettings(std::move(unowned)));
}

// An address's origin in the http form the login cookies are kept under.
std::string HttpOrigin(std::string_view address) {
  // An address that cannot be parsed has an empty origin, so GetGlobal also checks that the server
  // address parsed before it compares two of them.
  auto u = url::Parse(address);
  if (!u) return "";
  // The engine is dialled on ws or wss while the server is usually given as http or https; without
  // this mapping the same host would look like two origins.
  if (u->scheme == "ws") u->scheme = "http";
  if (u->scheme == "wss") u->scheme = "https";
  return u->Origin();
}

}  // namespace

// A static local is initialised once even when threads race for it, so each call in the process
// returns the same text while another process draws its own.
const std::string& ProcessRandom() {
  static const std::string value = [] {
    // The remainder by this bound lies between 0 and 9999999998.
    constexpr uint64_t kBound = 9999999999ULL;
    // Rejection sampling keeps the draw uniform below the bound.
    const uint64_t limit = UINT64_MAX - UINT64_MAX % kBound;
    // The kernel's source: setting up OpenSSL's generator for one number would cost more
    // than the rest of an engine command.
    for (int tries = 0; tries < 16; ++tries) {
      unsigned char bytes[8];
      crypto::SystemRandom(bytes, sizeof bytes);
      uint64_t v = 0;
      // The first byte ends up highest: 0x01 followed by 0x02 folds to 0x0102.
      for (unsigned char c : bytes) v = (v << 8) | c;
      if (v < limit) return std::to_string(v % kBound);
    }
    // A draw is refused with a chance of less than one in a billion, so sixteen refusals in a row
    // are not expected; the fixed text merely gives the loop an end.
    return std::string("norandom");
  }();
  return value;
}

// The same inputs give the same id in every run, so a later command can ask for the session of an
// earlier one. User "ann" on host "box" with app "sales", ttl "30" and data gives
// "kivo-cli-ann-box-sales-30-false".
Expected<std::string> SessionIDText(const std::string& app, bool no_data, const std::string& ttl) {
  auto user = host::UserName();
  if (!user) {
    return errors::Fail(gofmt::Errorf("unexpected error when retrieving current user: %w",
                                      Error(std::strerror(user.error()))));
  }
  auto hostname = host::HostName();
  if (!hostname) {
    return errors::Fail(gofmt::Errorf("unexpected error when retrieving hostname: %w",
                                      Error(std::strerror(hostname.error()))));
  }
  std::string id =
      "kivo-cli-" + *user + "-" + *hostname + "-" + app + "-" + ttl + "-" + (no_data ? "true" : "false");
  // With a ttl of "0" the random number keeps runs apart, while calls within one process still
  // agree on the id.
  if (ttl == "0") id += "-" + ProcessRandom();
  return id;
}

// User, host and app names may hold spaces or letters outside ASCII; Base64 leaves only characters
// that fit in a header value.
Expected<std::string> GetSessionID(const std::string& app, bool no_data, const std::string& ttl) {
  auto t = SessionIDText(app, no_data, ttl);
  if (!t) return t;
  return Base64(*t);
}

// Takes any text, not only a URL, because error messages that quote the address pass through it as
// well. "?a=1&kivo-csrf-token=abc&b=2" becomes "?a=1&kivo-csrf-token=**omitted**&b=2".
std::string MaskCsrfToken(std::string_view text) {
  std::string out(text);
  const std::string key = std::string(kCsrfQuery) + "=";
  size_t pos = 0;
  while ((pos = out.find(key, pos)) != std::string::npos) {
    // The key counts only at the start of the text or right after '?' or '&'. In
    // "?my-kivo-csrf-token=abc" it is the tail of another name and is left alone.
    if (pos > 0 && out[pos - 1] != '?' && out[pos - 1] != '&') {
      pos += key.size();
      continue;
    }
    size_t start = pos + key.size();
    // A space or newline ends the value too, so that in a message the words after the address are
    // kept.
    size_t end = out.find_first_of("&# \n", start);
    if (end == std::string::npos) end = out.size();
    out.replace(start, end - start, kOmitted);
    // The search goes on behind the inserted text, whose length differs from that of the value it
    // replaced.
    pos = start + kOmitted.size();
  }
  return out;
}

// Scans the text in place of parsing it, so a message that is not valid JSON is handled too and
// everything but the values keeps its exact bytes. {"kPassword" : "a\"b","x":1} becomes
// {"kPassword" : "**omitted**","x":1}.
std::string MaskPasswords(std::string_view message) {
  static constexpr std::string_view kKey = "\"kPassword\"";
  std::string out;
  size_t pos = 0;
  while (true) {
    size_t k = message.find(kKey, pos);
    if (k == std::string_view::npos) break;
    size_t i = k + kKey.size();
    while (i < message.size() &&
           (message[i] == ' ' || message[i] == '\t' || message[i] == '\n' || message[i] == '\r'))
      ++i;
    // With no colon after it, the text is not a member's key. It is copied up to i, and since i
    // lies past the key the loop always moves on.
    if (i >= message.size() || message[i] != ':') {
      out.append(message.substr(pos, i - pos));
      pos = i;
      continue;
    }
    ++i;
    while (i < message.size() &&
           (message[i] == ' ' || message[i] == '\t' || message[i] == '\n' || message[i] == '\r'))
      ++i;
    // A value that is no string, such as null, is copied as it stands.
    if (i >= message.size() || message[i] != '"') {
      out.append(message.substr(pos, i - pos));
      pos = i;
      continue;
    }
    // The scan stops at the closing quote. A backslash skips the character after it, so an escaped
    // quote does not end the value early.
    size_t j = i + 1;
    while (j < message.size() && message[j] != '"') j += message[j] == '\\' ? 2 : 1;
    out.append(message.substr(pos, i - pos));
    out += "\"";
    out += kOmitted;
    out += "\"";
    // In a message cut off inside the value, j ends at or just past the end of the text; without
    // the min, the next substr would throw.
    pos = std::min(j + 1, message.size());
  }
  out.append(message.substr(pos));
  return out;
}

// The first cause that matches decides the hint, so the order of the tests matters: causes that
// are known exactly come before the guesses about a missing engine or a bad certificate.
Error WrapConnectError(const Error& dial_error, const std::string& url) {
  const std::string shown = MaskCsrfToken(url);
  // The branches that only give hints leave the cause out of the returned error, so this line is
  // where it can be read.
  log::Verbosef("Engine connection error: %v", MaskCsrfToken(dial_error.message()));
  std::vector<std::string> lines{gofmt::Sprintf("could not connect to engine on %s", shown)};
  const Error handshake = dial_error.Find(ws::kHandshakeError);
  // A dial that failed without an HTTP answer has status 0 and so matches neither 403 nor 401.
  const int status = handshake ? handshake.code() : 0;
  if (dial_error.Find(ws::kRequestError) || dial_error.Find(ws::kUnofferedError)) {
    // Nothing was sent (the address or a header cannot be used), or the engine's answer chose
    // what was never offered: no hint about a running engine would explain either.
    lines.push_back(MaskCsrfToken(dial_error.message()));
  } else if (dial_error.Find(tls::kClientCertificateError)) {
    // The cause is known, and no hint about a running engine or its certificate would tell it.
    lines.push_back(dial_error.message());
  } else if (status == 403) {
    lines.insert(lines.end(),
                 {"The server rejected the websocket connection (403 Forbidden).",
                  "On Kivo Mirra Enterprise on Windows this can happen when the proxy session does not "
                  "match the CSRF-token.",
                  "Check that the user has access to the app and the virtual proxy configuration."});
  } else if (status == 401) {
    lines.insert(
        lines.end(),
        {"This probably means that you have provided either incorrect or no authorization credentials.",
         "Check that the headers specified are correct."});
  } else if (!dial_error.Find(tls::kCertificateError)) {
    lines.insert(lines.end(), {"This probably means that there is no engine running on the specified url.",
                               "Check that the engine is up and that the url specified is correct."});
  } else {
    lines.insert(
        lines.end(),
        {"This probably means that you have certificates that are not signed properly.",
         "If you have a self signed certificate then the flag '--insecure' might solve the problem."});
  }
  std::string text;
  for (size_t i = 0; i < lines.size(); ++i) {
    if (i) text += "\n       ";
    text += lines[i];
  }
  // The result is built from text alone, so a caller cannot look up the kind or the status of the
  // dial error in it.
  return Error(text);
}

// The steps before the dial differ by server type; the dial, the greeting and the log of later
// messages are the same for all. An error before the dial leaves no session to close.
Expected<pavo::Global> GetGlobal(const context::Context& ctx, boot::CommonSettings& settings) {
  auto engine_url = settings.WebSocketEngineURL();
  if (!engine_url) return std::unexpected(engine_url.error());
  std::string ws_url = *engine_url;
  auto server_url = url::Parse(settings.Server());
  log::Verbose("Engine: ", ws_url);
  dynconf::HeaderMap headers = settings.Headers();
  auto tls = settings.TlsConfig();
  if (!tls) return std::unexpected(tls.error());

  std::shared_ptr<cookies::Jar> jar;
  std::optional<cookiestorage::Store> store;
  switch (settings.GetServerType()) {
    case ServerType::kCloud:
    case ServerType::kEngine:
      // A session header given by the user wins over the computed id, which lets the user choose
      // the session.
      if (!HasHeader(headers, kSessionHeader)) {
        auto id = GetSessionID(settings.App(), settings.NoData(), settings.Ttl());
        if (!id) return std::unexpected(id.error());
        headers[std::string(kSessionHeader)] = {*id};
      }
      break;
    case ServerType::kWindows: {
      log::Verbose("Fetching CSRF-token");
      auto caller = RestCaller(settings);
      if (!caller) return std::unexpected(caller.error());
      auto answer = (*caller)->Call(ctx, "GET", "/tov/csrftoken", "", nullptr, nullptr);
      // A missing token is no reason to stop: the dial goes on without it, and if the server then
      // refuses the connection, WrapConnectError explains the refusal. A cookie jar that cannot be
      // read does end the call.
      if (!answer) {
        log::Warn("Failed to fetch CSRF-token:", MaskCsrfToken(answer.error().message()));
      } else if (answer->status == 204) {
        // Percent-encoded, so a token can never add query parameters of its own.
        ws_url += (ws_url.find('?') == std::string::npos ? "?" : "&") + std::string(kCsrfQuery) + "=" +
                  url::QueryEscape(answer->header.Get("Kivo-Csrf-Token"));
      } else {
        log::Warn("Failed to fetch CSRF-token");
        log::Verbosef("Expected response with status 204, got: %s", answer->status_line);
      }
      store.emplace(cookiestorage::CreateStore(settings.Server()));
      auto j = store->ReadCookieJarFromDisk();
      if (!j) return std::unexpected(j.error());
      jar = *j;
      break;
    }
    default:
      return std::unexpected(boot::ErrUnknownServerType());
  }

  pavo::Dialer dialer;
  dialer.TLSClientConfig = *tls;
  // The login cookies go only to the server they were stored for.
  if (jar && server_url && HttpOrigin(ws_url) == HttpOrigin(settings.Server())) dialer.Jar = jar;
  // Set only when traffic is logged, so other runs do not pay for scanning and copying each
  // message.
  if (log::LogTraffic.load()) dialer.TrafficLogger = std::make_shared<MaskingTrafficLogger>();
  log::Verbose("GET ", MaskCsrfToken(ws_url));
  auto global = dialer.Dial(ctx, ws_url, ToWsHeaders(headers));
  if (!global) return std::unexpected(WrapConnectError(global.error(), ws_url));

  // The greeting and the log thread read this one channel in turn, so messages that arrive between
  // the two are not lost.
  auto ch = global->SessionMessageChannel();
  if (auto st = WaitForOnConnectedMessage(*global, ch); !st) {
    CloseAndWait(*global);
    return std::unexpected(gofmt::Errorf("could not connect to engine: %w", st.error()));
  }
  // Later notifications go to the verbose log until the session closes the subscription.
  std::thread([ch] {
    while (auto m = ch->Receive()) LogNotification(*m);
  }).detach();
  // Only the Windows case sets the store. A failed dial or greeting returns earlier and does not
  // get to this write.
  if (store && jar && server_url) store->SaveCookieJarToDisk(*jar);
  return *global;
}

// Tries the active document, then an open by id, then, if asked, a new app. The session stays open
// when this fails; closing it is up to the caller.
Expected<pavo::Doc> GetApp(const context::Context& ctx, const pavo::Global& global,
                           boot::CommonSettings& settings, bool create_if_missing) {
  const std::string app = settings.App();
  if (app.empty()) return errors::Fail("no app specified");
  auto id = settings.AppId();
  if (!id) return std::unexpected(id.error());
  // A session that was joined again may still have its document open, which spares a second open.
  // An error here just counts as no active document.
  if (auto active = global.GetActiveDoc(ctx); active && active->Exists()) {
    log::Verbose("App with name: ", app, " and id: ", *id, "(reconnected)");
    return *active;
  }
  const bool no_data = settings.NoData();
  auto doc = global.OpenDoc(ctx, *id, no_data);
  if (doc && doc->Exists()) {
    log::Verbose("Opened app with name: ", app, " and id: ", *id, no_data ? " without data" : "");
    return *doc;
  }
  // An open can succeed and still hand back a handle without a document, so that case needs an
  // error text of its own.
  Error open_error = doc ? Error("no such app") : doc.error();
  if (!create_if_missing) {
    return std::unexpected(gofmt::Errorf("could not open app with ID '%s': %w", *id, open_error));
  }
  auto created = global.CreateApp(ctx, app);
  if (!created)
    return std::unexpected(gofmt::Errorf("could not create app with name '%s': %w", app, created.error()));
  // The engine can answer the request without an error and still report that nothing was created.
  if (!created->success) return errors::Fail(gofmt::Sprintf("could not create app with name '%s'", app));
  auto host = settings.AppIdMappingNamespace();
  if (!host) return std::unexpected(host.error());
  // The new id is recorded under the app's name before the open, so an app that was created but
  // then fails to open is already known.
  if (auto st = boot::SetAppIDToKnownApps(*host, app, created->app_id, false); !st)
    return std::unexpected(st.error());
  auto opened = global.OpenDoc(ctx, created->app_id, no_data);
  if (!opened) {
    return std::unexpected(
        gofmt::Errorf("could not do open app with ID '%s': %w", created->app_id, opened.error()));
  }
  log::Verbose("App with name: ", app, " and id: ", created->app_id, "(new)");
  return *opened;
}

// On success the returned pair holds both the session and its document, and the session is then
// the caller's to close.
Expected<AppSocket> Caller::OpenAppSocket(const context::Context& ctx, bool create_if_missing) const {
  boot::CommonSettings& s = *settings_;
  if (s.GetServerType() == ServerType::kCloud) {
    if (s.App().empty()) return errors::Fail("no app specified");
    auto caller = RestCaller(s);
    if (!caller) return std::unexpected(caller.error());
    auto id = (*caller)->TranslateAppNameToId(ctx, s.App());
    // Assigned before the error check, so a failed translation clears the id that an earlier call
    // may have left in the shared settings.
    s.ExplicitlyTranslatedAppId = id ? *id : std::string();
    if (!id) return std::unexpected(id.error());
  }
  auto global = GetGlobal(ctx, s);
  if (!global) return std::unexpected(global.error());
  auto doc = GetApp(ctx, *global, s, create_if_missing);
  if (!doc) {
    // The caller gets no handle on this path, so the session must be ended here.
    CloseAndWait(*global);
    return std::unexpected(doc.error());
  }
  return AppSocket{*global, *doc};
}

// The server type is checked before anything is sent, so an unsupported one fails without a
// connection.
Expected<pavo::Global> Caller::OpenGlobalSocket(const context::Context& ctx) const {
  switch (settings_->GetServerType()) {
    case ServerType::kCloud:
      return errors::Fail("not implemented for Kivo Cloud yet");
    case ServerType::kWindows:
      return errors::Fail("not implemented for Kivo Mirra Enterprise on Windows yet");
    case ServerType::kEngine:
      return GetGlobal(ctx, *settings_);
    default:
      return std::unexpected(boot::ErrUnknownServerType());
  }
}

}  // namespace kivo::rpc
