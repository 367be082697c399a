// The connection view of one command run over its layered settings: server type, REST base
// URL, engine WebSocket URL, app and app identifier, headers and TLS settings; the known-apps
// table "knownApps.yml" and the engine connections file.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "info/info.h"
#include "internal/dynconf/settings.h"
#include "internal/log/print_mode.h"
#include "platform/cli/command.h"
#include "platform/context/context.h"
#include "platform/errors/error.h"
#include "platform/tls/tls.h"
#include "platform/url/url.h"

namespace kivo::boot {

enum class ServerType : int { kUnknown = 0, kCloud = 1, kWindows = 2, kEngine = 3 };

// "unknown", "cloud", "windows", "engine" (any other value reads as unknown).
std::string_view String(ServerType t);
// "Unknown", "Kivo Cloud", "Kivo Mirra Enterprise on Windows", "Kivo Orb Engine".
std::string_view Pretty(ServerType t);
// The valid types in their fixed order, and their names ("cloud", "windows", "engine").
const std::vector<ServerType>& ValidServerTypes();
std::vector<std::string> GetServerTypeNames();
// A list of types as a message prints it: ["cloud" "windows" "engine"].
std::string QuoteList(const std::vector<ServerType>& types);

// The error "unknown server type", once per process (compare with Error::Is).
const Error& ErrUnknownServerType();

class CommonSettings {
 public:
  CommonSettings(std::shared_ptr<dynconf::DynSettings> settings, std::ostream& out, std::ostream& err)
      : settings_(std::move(settings)), stdout_(&out), stderr_(&err) {}

  // The layered settings, forwarded.
  dynconf::DynSettings& Settings() const { return *settings_; }
  std::string ConfigFilePath() const { return settings_->ConfigFilePath(); }
  std::string ConfigPath() const { return settings_->ConfigPath(); }
  bool Exists(std::string_view n) const { return settings_->Exists(n); }
  std::string GetAbsolutePath(std::string_view n) const { return settings_->GetAbsolutePath(n); }
  bool GetBool(std::string_view n) const { return settings_->GetBool(n); }
  bool GetBoolAllowNoFlag(std::string_view n) const { return settings_->GetBoolAllowNoFlag(n); }
  dynconf::Map GetConfigMap() const { return settings_->GetConfigMap(); }
  std::vector<std::string> GetGlobFiles(std::string_view n) const { return settings_->GetGlobFiles(n); }
  dynconf::HeaderMap GetHeaders() const { return settings_->GetHeaders(); }
  int64_t GetInt(std::string_view n) const { return settings_->GetInt(n); }
  std::string GetPath(std::string_view n) const { return settings_->GetPath(n); }
  std::string GetString(std::string_view n) const { return settings_->GetString(n); }
  dynconf::StringList GetStringArray(std::string_view n) const { return settings_->GetStringArray(n); }
  dynconf::StringMap GetStringMap(std::string_view n) const { return settings_->GetStringMap(n); }
  Expected<tls::Settings> GetTLSConfig() const { return settings_->GetTLSConfig(); }
  std::string GetUserAgent() const { return settings_->GetUserAgent(); }
  bool IsDefinedOnCommandLine(std::string_view n) const { return settings_->IsDefinedOnCommandLine(n); }
  bool IsString(std::string_view n) const { return settings_->IsString(n); }
  bool IsUsingDefaultValue(std::string_view n) const { return settings_->IsUsingDefaultValue(n); }
  void OverrideSetting(std::string_view n, dynconf::Value v) { settings_->OverrideSetting(n, std::move(v)); }
  void SetUserAgentComment(std::string c) { settings_->SetUserAgentComment(std::move(c)); }

  std::string App() const;
  Expected<std::string> AppId() const;
  // The host (with its port) of the server URL: the key of this server in "knownApps.yml".
  Expected<std::string> AppIdMappingNamespace() const;
  // GetHeaders with "Referer" set to the server setting (also when empty).
  dynconf::HeaderMap Headers() const;
  bool Insecure() const { return GetBool("insecure"); }
  bool NoData() const { return GetBool("no-data"); }
  bool NoSave() const { return GetBoolAllowNoFlag("no-save"); }
  std::unique_ptr<log::PrintMode> PrintMode() const;
  Expected<std::string> RestAdaptedAppId() const;
  Expected<url::URL> RestBaseUrl() const;
  std::string Server() const { return GetString("server"); }
  ServerType GetServerType() const { return server_type_; }
  Expected<tls::Settings> TlsConfig() const;
  std::string Ttl() const { return GetString("ttl"); }
  Expected<std::string> WebSocketEngineURL() const;

  // Set by the engine connection once it found the app's identifier.
  std::string ExplicitlyTranslatedAppId;

  std::ostream& Stdout() const { return *stdout_; }
  std::ostream& Stderr() const { return *stderr_; }

  // The server URL as the settings give it (a text without a scheme is read as ws://).
  Expected<url::URL> ServerURL() const;
  // Resolves the server type (the "server-type" setting, else a guess from the URL).
  Status SetServerType();

 private:
  Status GuessServerType();

  std::shared_ptr<dynconf::DynSettings> settings_;
  ServerType server_type_ = ServerType::kUnknown;
  bool server_type_resolved_ = false;
  std::ostream* stdout_;
  std::ostream* stderr_;
};

// The log's print mode over the settings.
class PrintMode : public log::PrintMode {
 public:
  explicit PrintMode(const CommonSettings& s) : s_(&s) {}
  bool BashMode() const override { return s_->GetBoolAllowNoFlag("bash"); }
  bool JsonMode() const override { return s_->GetBoolAllowNoFlag("json"); }
  bool QuietMode() const override { return s_->GetBoolAllowNoFlag("quiet"); }
  std::ostream& Stderr() const override { return s_->Stderr(); }
  std::ostream& Stdout() const override { return s_->Stdout(); }
  bool TrafficMode() const override { return s_->GetBoolAllowNoFlag("traffic"); }
  bool VerboseMode() const override { return s_->GetBool("verbose"); }

 private:
  const CommonSettings* s_;
};

Expected<std::shared_ptr<CommonSettings>> NewCommonSettings(std::shared_ptr<dynconf::DynSettings> settings,
                                                            std::ostream& out, std::ostream& err,
                                                            bool skip_server_type = false);

struct BootResult {
  context::Context ctx;
  std::shared_ptr<CommonSettings> settings;
};
// Settings with the context layer and the server type resolved, in a program built as `build`;
// starts the log's print mode.
Expected<BootResult> Boot(cli::Command& cmd, const info::BuildInfo& build);
// Settings without the context layer; the server type stays unknown.
Expected<std::shared_ptr<CommonSettings>> BootMinimal(cli::Command& cmd, const info::BuildInfo& build);

// --- known apps ---
inline constexpr std::string_view kKnownAppsFile = "knownApps.yml";
// host -> (app name -> app id)
using KnownApps = std::map<std::string, std::map<std::string, std::string, std::less<>>, std::less<>>;
// None when the file is missing.
Expected<std::optional<KnownApps>> GetKnownApps();
struct AppLookup {
  std::string id;
  bool found = false;
};
Expected<AppLookup> ApplyNameToIDTransformation(std::string_view host, std::string_view name);
Status SetAppIDToKnownApps(std::string_view host, std::string_view name, std::string_view id, bool remove);

// --- engine connections file ---
struct ConnectionConfigEntry {
  std::string Type;
  std::string Username;
  std::string Password;
  std::string ConnectionString;
  std::map<std::string, std::string> Settings;
};
struct ConnectionsConfig {
  // In the order of the file, which is the order they are applied in: an unbuilt app built
  // again lists its connections as before.
  std::vector<std::pair<std::string, ConnectionConfigEntry>> Connections;
};
Expected<ConnectionsConfig> ReadConnectionsFile(const std::string& path);

}  // namespace kivo::boot
