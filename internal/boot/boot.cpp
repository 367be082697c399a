/*
 * Works out from one command's settings which server it talks to and under which URLs, and keeps
 * the app name table and reads the connections file. Boot reads the settings, wraps them in
 * CommonSettings, resolves the server type and starts the log; BootMinimal leaves the type out.
 * The URL methods start from ServerURL, which reads the setting anew on each call. RestBaseUrl and
 * WebSocketEngineURL choose by the server type, so it must be resolved before them. App names pass
 * through the known-apps table on their way to an identifier.
 */
#include "internal/boot/boot.h"

#include <algorithm>
#include <cctype>
#include <iostream>

#include "internal/dynconf/yaml_value.h"
#include "internal/envutil/envutil.h"
#include "internal/envutil/logging.h"
#include "internal/log/log.h"
#include "platform/ascii/ascii.h"
#include "platform/fs/fs.h"
#include "platform/gofmt/gofmt.h"
#include "platform/yaml/yaml.h"

namespace kivo::boot {
namespace logging = envutil::logging;

std::string_view String(ServerType t) {
  switch (t) {
    case ServerType::kCloud:
      return "cloud";
    case ServerType::kWindows:
      return "windows";
    case ServerType::kEngine:
      return "engine";
    default:
      return "unknown";
  }
}

std::string_view Pretty(ServerType t) {
  switch (t) {
    case ServerType::kCloud:
      return "Kivo Cloud";
    case ServerType::kWindows:
      return "Kivo Mirra Enterprise on Windows";
    case ServerType::kEngine:
      return "Kivo Orb Engine";
    default:
      return "Unknown";
  }
}

const std::vector<ServerType>& ValidServerTypes() {
  static const std::vector<ServerType> types = {ServerType::kCloud, ServerType::kWindows,
                                                ServerType::kEngine};
  return types;
}

std::vector<std::string> GetServerTypeNames() {
  std::vector<std::string> out;
  for (ServerType t : ValidServerTypes()) out.emplace_back(String(t));
  return out;
}

std::string QuoteList(const std::vector<ServerType>& types) {
  std::string out = "[";
  for (size_t i = 0; i < types.size(); ++i) {
    out += (i ? " " : "");
    out += gofmt::Quote(String(types[i]));
  }
  return out + "]";
}

const Error& ErrUnknownServerType() {
  static const Error e = Error::Kind("unknown server type", "boot.unknown-server-type");
  return e;
}

namespace {

// The first match of "/app/([^/]+)" in text.
std::string AppInText(std::string_view text) {
  // A hit with nothing after it, as in "/app//app/x", is passed over. The search resumes one byte
  // further, so the next hit may begin at the slash that ended the last one; here it gives "x".
  for (size_t pos = text.find("/app/"); pos != std::string_view::npos; pos = text.find("/app/", pos + 1)) {
    size_t start = pos + 5;
    size_t end = text.find('/', start);
    if (end == std::string_view::npos) end = text.size();
    if (end > start) return std::string(text.substr(start, end - start));
  }
  return "";
}

// Whether text begins with a URL scheme and "://": a letter, then letters, digits, "+", "-"
// or ".". ("host:9076" has none: it reads as a host and a port.)
bool HasScheme(std::string_view text) {
  size_t end = text.find("://");
  if (end == std::string_view::npos || end == 0) return false;
  // The cast matters: std::isalpha is undefined for a negative char, which a byte outside ASCII
  // can be.
  if (!std::isalpha(static_cast<unsigned char>(text[0]))) return false;
  for (char c : text.substr(1, end - 1)) {
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.') return false;
  }
  return true;
}

std::string WsScheme(const std::string& scheme) {
  if (scheme == "http") return "ws";
  if (scheme == "https") return "wss";
  return scheme;
}

}  // namespace

Expected<url::URL> CommonSettings::ServerURL() const {
  std::string server = GetString("server");
  if (server.empty()) return errors::Fail("server URL not specified");
  // Only a bare "host[:port][/path]" is taken as a WebSocket address; a value that names a
  // scheme of its own keeps it, so that a wrong one is refused instead of becoming a host name.
  std::string text = HasScheme(server) ? server : "ws://" + server;
  auto u = url::Parse(text);
  if (!u) {
    return errors::Fail(Error::Wrap(
        gofmt::Sprintf("could not parse server url '%s' got error: '%s'", server, u.error().message()),
        u.error()));
  }
  return u;
}

Status CommonSettings::SetServerType() {
  if (server_type_resolved_) return {};
  std::string given = GetString("server-type");
  std::string lower = ascii::Lower(given);
  for (ServerType t : ValidServerTypes()) {
    if (lower == String(t)) {
      server_type_ = t;
      return {};
    }
  }
  if (!given.empty()) {
    return errors::Fail(
        gofmt::Sprintf("unknown server-type %q, valid types are: %s", given, QuoteList(ValidServerTypes())));
  }
  return GuessServerType();
}

Status CommonSettings::GuessServerType() {
  server_type_resolved_ = true;
  auto u = ServerURL();
  if (!u) return errors::Fail(u.error());
  if (u->scheme != "http" && u->scheme != "https") {
    server_type_ = ServerType::kEngine;
  } else if (u->path.empty() || u->path == "/") {
    server_type_ = ServerType::kCloud;
  } else {
    server_type_ = ServerType::kWindows;
  }
  logging::Verbose(gofmt::Sprintf("Server-type not set, guessing %q", String(server_type_)));
  return {};
}

// The setting wins; otherwise the name is cut from the raw server text, so "host:9076/app/abc"
// yields "abc". With neither, the result is empty and not an error.
std::string CommonSettings::App() const {
  std::string app = GetString("app");
  if (!app.empty()) return app;
  std::string found = AppInText(GetString("server"));
  if (!found.empty()) logging::Verbose("Found app in engine url: " + found);
  return found;
}

// Tries three sources in turn: the identifier set by the engine connection, the known-apps entry
// for this host, and last the app name itself. The first needs neither the URL nor the file. A
// name missing from the table comes back unchanged, so an identifier can be given in place of a
// name.
Expected<std::string> CommonSettings::AppId() const {
  if (!ExplicitlyTranslatedAppId.empty()) return ExplicitlyTranslatedAppId;
  std::string app = App();
  auto u = ServerURL();
  if (!u) return errors::Fail(u.error());
  auto found = ApplyNameToIDTransformation(u->host, app);
  if (!found) return errors::Fail(found.error());
  return found->id;
}

Expected<std::string> CommonSettings::AppIdMappingNamespace() const {
  auto u = ServerURL();
  if (!u) return errors::Fail(u.error());
  return u->host;
}

dynconf::HeaderMap CommonSettings::Headers() const {
  dynconf::HeaderMap h = GetHeaders();
  h["Referer"] = {GetString("server")};
  return h;
}

std::unique_ptr<log::PrintMode> CommonSettings::PrintMode() const {
  return std::make_unique<boot::PrintMode>(*this);
}

// Keeps what follows the last slash: "/data/sales" becomes "sales". An identifier without a slash
// is returned whole.
Expected<std::string> CommonSettings::RestAdaptedAppId() const {
  auto id = AppId();
  if (!id) return id;
  size_t slash = id->rfind('/');
  return slash == std::string::npos ? *id : id->substr(slash + 1);
}

// For cloud the path is replaced by "/api/"; for the other types, the unknown one included, the
// URL keeps its own path. WebSocket schemes become their HTTP counterparts, and another scheme
// passes through.
Expected<url::URL> CommonSettings::RestBaseUrl() const {
  auto u = ServerURL();
  if (!u) return u;
  if (u->scheme == "ws") u->scheme = "http";
  if (u->scheme == "wss") u->scheme = "https";
  if (server_type_ == ServerType::kCloud) {
    u->path = "/api/";
    u->raw_path.clear();
  }
  return u;
}

Expected<tls::Settings> CommonSettings::TlsConfig() const {
  auto s = GetTLSConfig();
  if (!s) return s;
  if (GetBool("insecure")) {
    logging::Verbose("Insecure flag set, server certificate will not be verified");
    s->insecure = true;
  }
  return s;
}

// Builds a fresh URL from scheme, host and path, so other parts of the server URL, such as a
// query, are not carried over. Cloud and Windows address one app and need its identifier; an
// engine takes the path as given, or a default one. An unresolved server type is an error.
Expected<std::string> CommonSettings::WebSocketEngineURL() const {
  auto u = ServerURL();
  if (!u) return errors::Fail(u.error());
  if (u->scheme != "ws" && u->scheme != "wss" && u->scheme != "http" && u->scheme != "https") {
    return errors::Fail(gofmt::Sprintf("unsupported URL scheme %q in %q", u->scheme, u->String()));
  }
  if (server_type_ == ServerType::kUnknown) return errors::Fail(ErrUnknownServerType());
  url::URL out;
  out.scheme = WsScheme(u->scheme);
  out.host = u->host;
  if (server_type_ == ServerType::kCloud || server_type_ == ServerType::kWindows) {
    auto id = AppId();
    if (!id) return errors::Fail(id.error());
    // Trailing slashes go first so that the join has just one: "/proxy/" with the identifier "abc"
    // gives "/proxy/app/abc", and "/" gives "/app/abc".
    std::string path = u->path;
    while (!path.empty() && path.back() == '/') path.pop_back();
    out.path = path + "/app/" + *id;
  } else {
    // Without a path of its own, an engine URL ends in the ttl setting: "30" gives
    // "/app/engineData/ttl/30".
    out.path = (u->path.empty() || u->path == "/") ? "/app/engineData/ttl/" + Ttl() : u->path;
  }
  return out.String();
}

// With skip_server_type the URL is not looked at, so a missing or malformed server does not fail
// here, and GetServerType reports kUnknown.
Expected<std::shared_ptr<CommonSettings>> NewCommonSettings(std::shared_ptr<dynconf::DynSettings> settings,
                                                            std::ostream& out, std::ostream& err,
                                                            bool skip_server_type) {
  auto s = std::make_shared<CommonSettings>(std::move(settings), out, err);
  if (!skip_server_type) {
    if (auto st = s->SetServerType(); !st) return errors::Fail(st.error());
  }
  return s;
}

Expected<BootResult> Boot(cli::Command& cmd, const info::BuildInfo& build) {
  auto settings = dynconf::ReadSettings(cmd, true, build);
  if (!settings) return errors::Fail(settings.error());
  auto common = NewCommonSettings(*settings, cmd.OutOrStdout(), cmd.ErrOrStderr());
  if (!common) return errors::Fail(common.error());
  log::Init(*(*common)->PrintMode());
  return BootResult{cmd.Context(), *common};
}

Expected<std::shared_ptr<CommonSettings>> BootMinimal(cli::Command& cmd, const info::BuildInfo& build) {
  auto settings = dynconf::ReadSettings(cmd, false, build);
  if (!settings) return errors::Fail(settings.error());
  auto common = NewCommonSettings(*settings, cmd.OutOrStdout(), cmd.ErrOrStderr(), true);
  if (!common) return errors::Fail(common.error());
  log::Init(*(*common)->PrintMode());
  return common;
}

// --- known apps ---

Expected<std::optional<KnownApps>> GetKnownApps() {
  auto text = envutil::ReadConfigFile(kKnownAppsFile);
  if (!text) {
    if (text.error().kind() == envutil::kNotExist) return std::optional<KnownApps>();
    return errors::Fail(text.error());
  }
  auto fail = [&](const std::string& why, const Error& cause) {
    return errors::Fail(Error::Wrap(gofmt::Sprintf("could not parse content of knownApps yaml '%s': %s",
                                                   envutil::GetFilePath(kKnownAppsFile), why),
                                    cause));
  };
  auto doc = dynconf::ParseYaml(*text);
  if (!doc) return fail(doc.error().message(), doc.error());
  KnownApps apps;
  // A document without content is an empty table, not a missing file, so the result holds a value.
  if (doc->IsNull()) return std::optional<KnownApps>(apps);
  // Lists the pairs of either kind of mapping, with the keys of an any-key map turned into text,
  // and takes null as a mapping with no pairs. False means another kind of value. The pointers
  // lead into the parsed document, so doc must stay alive and unchanged while they are used.
  auto as_pairs = [](const dynconf::Value& v,
                     std::vector<std::pair<std::string, const dynconf::Value*>>* out) {
    if (v.kind() == dynconf::Value::Kind::kMap) {
      for (const auto& [k, e] : v.AsMap()) out->emplace_back(k, &e);
      return true;
    }
    if (v.kind() == dynconf::Value::Kind::kAnyKeyMap) {
      for (const auto& [k, e] : v.AsAnyKeyMap()) out->emplace_back(k.Text(), &e);
      return true;
    }
    return v.IsNull();
  };
  std::vector<std::pair<std::string, const dynconf::Value*>> hosts;
  if (!as_pairs(*doc, &hosts)) {
    Error e = dynconf::KindMismatch(*doc, "the document", "mapping");
    return fail(e.message(), e);
  }
  for (const auto& [host, value] : hosts) {
    auto& names = apps[host];
    std::vector<std::pair<std::string, const dynconf::Value*>> entries;
    if (!as_pairs(*value, &entries)) {
      Error e = dynconf::KindMismatch(*value, "host " + host, "mapping");
      return fail(e.message(), e);
    }
    for (const auto& [name, id] : entries) {
      // Scalars are accepted and stored as text, so an identifier written as a bare number works;
      // only mappings and lists are refused.
      if (id->IsMapLike() || id->kind() == dynconf::Value::Kind::kList) {
        Error e = dynconf::KindMismatch(*id, "host " + host + ", app " + name, "string");
        return fail(e.message(), e);
      }
      names[name] = id->IsNull() ? "" : id->Text();
    }
  }
  return std::optional<KnownApps>(std::move(apps));
}

// Reads the file on each call, so a change made by SetAppIDToKnownApps is seen by the next lookup.
// A missing file, host or name is not an error: the name comes back as the id, with found false.
// Only a file that cannot be read or parsed fails.
Expected<AppLookup> ApplyNameToIDTransformation(std::string_view host, std::string_view name) {
  auto apps = GetKnownApps();
  if (!apps) return errors::Fail(apps.error());
  if (!*apps) {
    logging::Verbose("knownApps yaml file not found");
    return AppLookup{std::string(name), false};
  }
  if (auto h = (*apps)->find(host); h != (*apps)->end()) {
    if (auto a = h->second.find(name); a != h->second.end()) {
      logging::Verbose("Found id: " + a->second + " for app with name: " + std::string(name) + " @" +
                       std::string(host));
      return AppLookup{a->second, true};
    }
  }
  return AppLookup{std::string(name), false};
}

// Changes one entry by reading the whole table and writing it all back. Adding overwrites the
// identifier of a name already there; removing an absent name changes no entry, yet the file is
// still written. If the existing file cannot be parsed, the function returns before the write and
// leaves it as it was.
Status SetAppIDToKnownApps(std::string_view host, std::string_view name, std::string_view id, bool remove) {
  // Held until the function returns, over both the read and the write: otherwise two runs could
  // each read the old table, and the later write would drop the other's entry.
  auto lock = envutil::LockConfigFile(kKnownAppsFile);
  if (!lock) return errors::Fail(lock.error());
  if (!envutil::ConfigFileExists(kKnownAppsFile)) {
    if (auto st = envutil::WriteConfigFile(kKnownAppsFile, ""); !st) return st;
    logging::Verbose(
        gofmt::Sprintf("Created %s for storage of app ids", envutil::GetFilePath(kKnownAppsFile)));
  }
  auto apps = GetKnownApps();
  if (!apps) return errors::Fail(apps.error());
  KnownApps table = apps->value_or(KnownApps{});
  std::string h(host), n(name), i(id);
  if (!remove) {
    table[h][n] = i;
    logging::Verbose("Added app with name: " + n + " and id: " + i + " @" + h + " to known apps");
  } else if (auto it = table.find(h); it != table.end() && it->second.contains(n)) {
    // The host stays, with an empty mapping once its last name is gone; GetKnownApps accepts that.
    it->second.erase(it->second.find(n));
    logging::Verbose("Removed app with name: " + n + " and id: " + i + " @" + h + " from known apps");
  }
  dynconf::Map doc;
  for (const auto& [host_key, names] : table) {
    dynconf::StringMap m(names.begin(), names.end());
    doc[host_key] = dynconf::Value(std::move(m));
  }
  return envutil::WriteConfigFile(kKnownAppsFile, dynconf::EmitYaml(dynconf::Value(std::move(doc))));
}

// --- connections file ---

namespace {

// The connection names in the order the file lists them. The settings reader keeps mappings
// sorted, so the file's own order is read from the document; a name it cannot place keeps the
// sorted order after the others.
void InFileOrder(const std::string& path, ConnectionsConfig& config) {
  // A failure here costs only the order: the connections are already read, and they stay sorted by
  // name.
  auto text = fs::ReadRegularFile(path);
  if (!text) return;
  auto doc = yaml::Parse(*text);
  if (!doc) return;
  const yaml::Value* list = doc->Find("connections");
  if (list == nullptr || !list->is_map()) return;
  std::map<std::string, size_t> position;
  for (size_t i = 0; i < list->size(); ++i) position.emplace(list->key(i).ToString(), i);
  auto rank = [&](const std::string& name) {
    auto it = position.find(name);
    // This is one past the last position, so unplaced names share the highest rank. If the file
    // lists "b" and then "a", their ranks 0 and 1 turn the sorted a, b into b, a.
    return it == position.end() ? list->size() : it->second;
  };
  std::stable_sort(config.Connections.begin(), config.Connections.end(),
                   [&](const auto& a, const auto& b) { return rank(a.first) < rank(b.first); });
}

}  // namespace

// Shape errors name the file and the place in it, such as "connection x, member type". A file
// without connections, or with null there, gives an empty list. Members with other names are
// ignored, but only after the check that they hold no mapping or list.
Expected<ConnectionsConfig> ReadConnectionsFile(const std::string& path) {
  auto m = dynconf::ReadYamlFile(path, "connections config file");
  if (!m) return errors::Fail(m.error());
  ConnectionsConfig config;
  auto it = m->find("connections");
  if (it == m->end() || it->second.IsNull()) return config;
  auto bad = [&](const dynconf::Value& v, const std::string& where, std::string_view want) {
    return errors::Fail(gofmt::Sprintf("invalid syntax in connections config file '%s': %s", path,
                                       dynconf::KindMismatch(v, where, want).message()));
  };
  if (it->second.kind() != dynconf::Value::Kind::kMap)
    return bad(it->second, "member connections", "mapping");
  auto text = [](const dynconf::Value& v) { return v.IsNull() ? std::string() : v.Text(); };
  for (const auto& [name, entry] : it->second.AsMap()) {
    ConnectionConfigEntry e;
    if (entry.IsNull()) {
      // A name without a body still counts as a connection, with its fields left empty.
      config.Connections.emplace_back(name, e);
      continue;
    }
    if (entry.kind() != dynconf::Value::Kind::kMap) return bad(entry, "connection " + name, "mapping");
    for (const auto& [key, v] : entry.AsMap()) {
      if (key == "settings") {
        if (v.IsNull()) continue;
        auto sm = dynconf::AnyToStringMap(v);
        if (!sm || !v.IsMapLike()) return bad(v, "connection " + name + ", member settings", "mapping");
        e.Settings = std::map<std::string, std::string>(sm->begin(), sm->end());
        continue;
      }
      if (v.IsMapLike() || v.kind() == dynconf::Value::Kind::kList)
        return bad(v, "connection " + name + ", member " + key, "string");
      if (key == "type") e.Type = text(v);
      if (key == "username") e.Username = text(v);
      if (key == "password") e.Password = text(v);
      if (key == "connectionstring") e.ConnectionString = text(v);
    }
    config.Connections.emplace_back(name, std::move(e));
  }
  // Must follow the loop: it sorts the filled list, and reads the file a second time to learn the
  // order.
  InFileOrder(path, config);
  return config;
}

}  // namespace kivo::boot
