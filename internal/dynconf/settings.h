// The settings of one command run, searched in four layers: the flags given on the command
// line, the configuration file named by --config, the selected context and the flags'
// defaults. Getters convert and log, never fail.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "info/info.h"
#include "internal/dynconf/context.h"
#include "internal/dynconf/value.h"
#include "platform/cli/command.h"
#include "platform/errors/error.h"
#include "platform/tls/tls.h"

namespace kivo::dynconf {

// Request headers keyed by canonical name ("X-Kivo-Api-Version"), each with its values.
using HeaderMap = std::map<std::string, std::vector<std::string>, std::less<>>;

class DynSettings {
 public:
  // The layers, for the readers below and for tests.
  struct Layers {
    std::string root_name;
    std::string version;
    std::string build_date;  // the program's, which the default API version follows
    std::string context_name;
    std::string config_path;       // folder of the configuration file ("." when none given)
    std::string config_file_path;  // the --config value
    Map command_line;
    Map config;
    std::shared_ptr<Context> context;  // shared with the handler that loaded it
    Map defaults;
  };
  explicit DynSettings(Layers layers) : l_(std::move(layers)) {}

  std::string GetString(std::string_view name) const;
  int64_t GetInt(std::string_view name) const;
  bool GetBool(std::string_view name) const;
  bool GetBoolAllowNoFlag(std::string_view name) const;
  StringList GetStringArray(std::string_view name) const;
  StringMap GetStringMap(std::string_view name) const;
  std::string GetPath(std::string_view name) const;
  std::string GetAbsolutePath(std::string_view name) const;
  std::vector<std::string> GetGlobFiles(std::string_view name) const;
  // Client certificate and roots from the "certificates" folder ("client.pem",
  // "client_key.pem", "root.pem"), and the insecure switch.
  Expected<tls::Settings> GetTLSConfig() const;
  HeaderMap GetHeaders() const;
  std::string GetUserAgent() const;
  // The settings to store in a context: every layer but the defaults, headers merged and an
  // api-key turned into the Authorization header.
  Map GetConfigMap() const;

  bool Exists(std::string_view name) const;
  bool IsString(std::string_view name) const;
  bool IsDefinedOnCommandLine(std::string_view name) const;
  bool IsUsingDefaultValue(std::string_view name) const;
  void OverrideSetting(std::string_view name, Value value);
  const std::string& ConfigPath() const { return l_.config_path; }
  const std::string& ConfigFilePath() const { return l_.config_file_path; }
  void SetUserAgentComment(std::string comment) { user_agent_comment_ = std::move(comment); }

  const std::string& RootName() const { return l_.root_name; }
  const std::string& Version() const { return l_.version; }
  // The program's, from which the default API version follows.
  const std::string& BuildDate() const { return l_.build_date; }
  const std::string& ContextName() const { return l_.context_name; }
  const Layers& layers() const { return l_; }

  // The looked-up value: the first layer holding the name (a null included), else none.
  const Value* Lookup(std::string_view name) const;

 private:
  Layers l_;
  std::string user_agent_comment_;
};

// The settings of a command from its flags (local and inherited) in a program built as `build`;
// rootName comes from the root command.
Expected<std::shared_ptr<DynSettings>> ReadSettings(cli::Command& cmd, bool with_context,
                                                    const info::BuildInfo& build);
Expected<std::shared_ptr<DynSettings>> ReadSettingsNew(cli::FlagSet& flags, const info::BuildInfo& build);
// These settings name no version and no root: only the build's date is taken, for the default
// API version of their headers.
Expected<std::shared_ptr<DynSettings>> ReadSettingsWithoutContext(cli::Command& cmd,
                                                                  const info::BuildInfo& build);
// The shared reader behind the three.
Expected<DynSettings::Layers> ReadLayers(cli::FlagSet& flags, bool with_context);

// The value of a flag as a setting: integer, boolean, text, list of texts or text map; no
// value for other kinds.
Value GetFlagValue(const cli::FlagSet& flags, const cli::Flag& flag);

// A map value as texts: maps become text maps with keys and values in their text form; no
// value gives an empty map; other values log and give none.
std::optional<StringMap> AnyToStringMap(const Value& value);

// Validates the top-level keys of a configuration file against ValidProperties.
Status ValidateProps(const Map& props, std::string_view path);
// Edit distance: insertions and deletions cost 1, substitutions 2.
int LevenDist(std::string_view a, std::string_view b);
// Replaces "${NAME}" texts by the environment variable, nested maps included.
Status SubEnvVars(Map& props);

// Matches of pattern from the working folder; only logs on problems.
std::vector<std::string> Glob(std::string_view pattern);
// Reads a YAML file of the named kind into a map, with environment substitution.
Expected<Map> ReadYamlFile(const std::string& path, std::string_view kind);

}  // namespace kivo::dynconf
