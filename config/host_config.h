// The host configuration of a generated command: base URL, bearer token or cross-site key,
// extra headers, TLS settings and cookie store, and the rules that tie a command to the server
// types that can run it.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "net/invoker.h"
#include "platform/cookies/cookies.h"
#include "platform/errors/error.h"
#include "platform/http/http.h"
#include "platform/tls/tls.h"
#include "platform/url/url.h"

namespace kivo::config {

// The server types in the numbering of the connection settings.
enum class ServerType : int { kUnknown = 0, kCloud = 1, kWindows = 2, kEngine = 3 };
std::string_view ServerTypeName(ServerType t);    // "cloud", "windows", "engine", "unknown"
std::string_view ServerTypePretty(ServerType t);  // "Kivo Cloud", ...

class AuthModule {
 public:
  AuthModule(std::string jwt, std::string xrf_key) : jwt(std::move(jwt)), xrfKey(std::move(xrf_key)) {}
  // New values on every call: "xrfKey" and "X-Kivo-XrfKey" with a key, "Authorization" with a token.
  std::pair<url::Values, http::Headers> Authorization() const;
  const std::string& token() const { return jwt; }
  const std::string& key() const { return xrfKey; }

 private:
  std::string jwt;
  std::string xrfKey;
};
AuthModule NewAuthModule(std::string token, std::string key);

class CookieStore {
 public:
  virtual ~CookieStore() = default;
  virtual Expected<std::shared_ptr<cookies::Jar>> ReadCookieJarFromDisk() = 0;
  virtual Status SaveCookieJarToDisk(const cookies::Jar& jar) = 0;
};
// Makes the cookie store of a host, by its parsed base URL.
using CookieStoreFactory = std::function<std::shared_ptr<CookieStore>(const url::URL& host)>;

// What the host configuration is built from: the connection settings of the run.
struct HostSettings {
  std::string server;  // the "server" setting
  ServerType serverType = ServerType::kUnknown;
  http::Headers headers;  // the merged request headers (api-key already as Authorization)
  tls::Settings tls;
  CookieStoreFactory cookieStores;  // empty: no cookies are kept
};

class HostConfig : public net::HostConfig {
 public:
  HostConfig(std::string host, AuthModule auth, http::Headers headers, tls::Settings tls, ServerType type,
             CookieStoreFactory stores);

  std::pair<url::Values, http::Headers> Authorization() const override { return auth.Authorization(); }
  bool CanUploadToTCS() const { return serverType == ServerType::kCloud; }
  Expected<std::shared_ptr<cookies::Jar>> Cookies() override;
  http::Headers Headers() const override { return headers; }
  std::string Host() const override { return host; }
  // Nothing when the host's server type may run the command (its space-separated name).
  Status IsServerTypeSupported(std::string_view command_name) const;
  std::string RewritePathForServerType(std::string_view path) const;
  Status SaveCookies(const cookies::Jar& jar);
  tls::Settings TLSConfig() const override { return tlsConfig; }
  ServerType GetServerType() const { return serverType; }
  const AuthModule& Auth() const { return auth; }
  Status validate() const;

 private:
  std::shared_ptr<CookieStore> getCookieStore();

  std::string host;
  AuthModule auth;
  http::Headers headers;
  std::shared_ptr<CookieStore> cookieStore;
  tls::Settings tlsConfig;
  ServerType serverType;
  CookieStoreFactory stores_;
};

// Builds the host configuration of a run (base URL, token, key, headers, TLS).
Expected<std::shared_ptr<HostConfig>> NewHostConfig(const HostSettings& s);

// 16 upper-case hexadecimal digits from 8 random bytes.
std::string generateXRFKey();

}  // namespace kivo::config
