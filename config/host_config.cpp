/*
 * Turns the connection settings into a checked host configuration and answers what a request asks
 * of it. NewHostConfig normalises the server address and moves a bearer token out of the headers
 * into the AuthModule, from which Authorization() later builds the query values and headers of a
 * request. Cookies and SaveCookies share one store, which is made from the parsed host when first
 * needed. IsServerTypeSupported and RewritePathForServerType depend on nothing but the server type
 * and their argument.
 */
#include "config/host_config.h"

#include "platform/crypto/crypto.h"
#include "platform/gofmt/gofmt.h"
#include "platform/http/xrf_key.h"

namespace kivo::config {

// The two parts are independent: an empty key or token simply adds nothing, and with both empty
// the query and the headers come back empty. The key goes out twice with the same value, as a
// query parameter and as a header.
std::pair<url::Values, http::Headers> AuthModule::Authorization() const {
  url::Values q;
  http::Headers h;
  if (!xrfKey.empty()) {
    q.Set("xrfKey", xrfKey);
    h.Set(http::CanonicalHeaderKey(http::kXrfKeyHeader), xrfKey);
  }
  if (!jwt.empty()) h.Set("Authorization", "Bearer " + jwt);
  return {std::move(q), std::move(h)};
}

AuthModule NewAuthModule(std::string token, std::string key) {
  return AuthModule(std::move(token), std::move(key));
}

HostConfig::HostConfig(std::string h, AuthModule a, http::Headers hd, tls::Settings t, ServerType type,
                       CookieStoreFactory stores)
    : host(std::move(h)),
      auth(std::move(a)),
      headers(std::move(hd)),
      tlsConfig(std::move(t)),
      serverType(type),
      stores_(std::move(stores)) {}

// Returns null when there is no factory or the host does not parse. Callers take null as "no
// cookies are kept", so neither case is an error.
std::shared_ptr<CookieStore> HostConfig::getCookieStore() {
  if (!cookieStore && stores_) {
    if (auto u = url::Parse(host)) cookieStore = stores_(*u);
  }
  return cookieStore;
}

Expected<std::shared_ptr<cookies::Jar>> HostConfig::Cookies() {
  auto store = getCookieStore();
  // A new empty jar, not null, so that callers can use the result without a check.
  if (!store) return std::make_shared<cookies::Jar>();
  return store->ReadCookieJarFromDisk();
}

Status HostConfig::SaveCookies(const cookies::Jar& jar) {
  auto store = getCookieStore();
  // With no store there is nothing to write, and that counts as success.
  if (!store) return {};
  return store->SaveCookieJarToDisk(jar);
}

// Picks the allowed types by the first prefix that matches, then looks for the host's own type.
// kUnknown is in none of the lists, so a host of that type is refused every command.
Status HostConfig::IsServerTypeSupported(std::string_view name) const {
  using T = ServerType;
  std::vector<T> allowed;
  // Must come before the "app" test, which also matches "app ls" and would leave out Windows.
  if (name.starts_with("app ls")) {
    allowed = {T::kEngine, T::kCloud, T::kWindows};
  } else if (name.starts_with("app")) {
    allowed = {T::kEngine, T::kCloud};
  } else if (name.starts_with("zam")) {
    allowed = {T::kWindows};
  } else if (name.starts_with("status")) {
    allowed = {T::kCloud, T::kWindows};
  } else {
    allowed = {T::kCloud};
  }
  for (T t : allowed) {
    if (t == serverType) return {};
  }
  // Builds the list for the message, quoted and separated by blanks: for "status" it reads
  // ["cloud" "windows"].
  std::string list = "[";
  for (size_t i = 0; i < allowed.size(); ++i) {
    if (i) list += ' ';
    list += gofmt::Quote(ServerTypeName(allowed[i]));
  }
  list += "]";
  return std::unexpected(
      Error(gofmt::Sprintf("operation unsupported for server-type %q (%s). Supported server-types are: %s",
                           ServerTypeName(serverType), ServerTypePretty(serverType), list)));
}

std::string HostConfig::RewritePathForServerType(std::string_view path) const {
  // Drops the four characters of "/api" for an engine: "/api/v1/apps" becomes "/v1/apps". For
  // other server types the path is returned unchanged.
  if (serverType == ServerType::kEngine && path.starts_with("/api")) return std::string(path.substr(4));
  return std::string(path);
}

Status HostConfig::validate() const {
  if (host.empty()) return std::unexpected(Error("host not set"));
  size_t p = host.find("://");
  if (p == std::string::npos || host.find("://", p + 3) != std::string::npos) {
    return std::unexpected(Error("missing schema in host"));
  }
  return {};
}

std::string generateXRFKey() {
  unsigned char bytes[8] = {};
  crypto::SystemRandom(bytes, sizeof bytes);
  static const char* kHex = "0123456789ABCDEF";
  std::string out;
  // The high half of each byte comes first, so 0x3F gives "3F" and eight bytes give 16 digits.
  for (unsigned char b : bytes) {
    out += kHex[b >> 4];
    out += kHex[b & 15];
  }
  return out;
}

Expected<std::shared_ptr<HostConfig>> NewHostConfig(const HostSettings& s) {
  std::string server = s.server;
  if (server.find("://") == std::string::npos) {
    server = (s.serverType == ServerType::kEngine ? "http://" : "https://") + server;
  }
  auto u = url::Parse(server);
  if (!u) return std::unexpected(Error::Wrap("malformed server-url: " + u.error().message(), u.error()));
  std::string scheme = u->scheme;
  // WebSocket schemes are mapped to their HTTP counterparts, as the base URL is used for HTTP
  // requests.
  if (scheme == "ws") scheme = "http";
  if (scheme == "wss") scheme = "https";
  std::string base = scheme + "://" + u->host;
  if (s.serverType == ServerType::kWindows) base += u->EscapedPath();

  http::Headers headers = s.headers;
  std::string token;
  // The token leaves the headers so that it is held in one place. "Bearer abc" is stored as "abc",
  // because Authorization() puts "Bearer " in front again; leaving the prefix on would double it.
  if (headers.Has("Authorization")) {
    token = headers.Get("Authorization");
    if (token.starts_with("Bearer ")) token = token.substr(7);
    headers.Del("Authorization");
  }
  // An empty key tells AuthModule to send neither the parameter nor the header. The key is made
  // once here, so all requests of this configuration carry the same one.
  std::string key = s.serverType == ServerType::kWindows ? generateXRFKey() : "";
  auto cfg = std::make_shared<HostConfig>(base, NewAuthModule(token, key), std::move(headers), s.tls,
                                          s.serverType, s.cookieStores);
  if (auto st = cfg->validate(); !st) return std::unexpected(st.error());
  return cfg;
}

}  // namespace kivo::config
