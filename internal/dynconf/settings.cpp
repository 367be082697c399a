/*
 * Gathers the program's settings from the command line, a config file, a stored context and the
 * flags' defaults, and answers typed questions about them. ReadLayers fills one map per source,
 * and the ReadSettings functions wrap the result in a DynSettings. Look-ups take the first layer
 * that has a name, in the order just given; headers are instead merged across the layers. A config
 * file is parsed, checked for unknown names and then has its environment references replaced, and
 * an error in any of these steps ends the reading. The getters, by contrast, mostly log a value of
 * the wrong type and return an empty one.
 */
#include "internal/dynconf/settings.h"

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "info/info.h"
#include "internal/dynconf/valid_properties.h"
#include "internal/dynconf/yaml_value.h"
#include "internal/envutil/envutil.h"
#include "internal/envutil/logging.h"
#include "platform/fs/fs.h"
#include "platform/glob/glob.h"
#include "platform/gofmt/gofmt.h"
#include "platform/host/host.h"
#include "platform/http/http.h"

namespace kivo::dynconf {
namespace logging = envutil::logging;

namespace {

// Null means the name is absent; a name present with a null value still gives a pointer. The
// pointer leads into the map and lasts only as long as the entry.
const Value* Find(const Map& m, std::string_view name) {
  auto it = m.find(name);
  return it == m.end() ? nullptr : &it->second;
}

void LogUnexpectedType(std::string_view name, const Value* v) {
  logging::Error(gofmt::Sprintf("Unexpected type of parameter %s: %s", name, v ? v->TypeName() : "<nil>"));
}

// Takes the spellings of Go's strconv.ParseBool and no others: "True" is read, "tRUE" and "yes"
// are not.
std::optional<bool> ParseGoBool(std::string_view s) {
  if (s == "1" || s == "t" || s == "T" || s == "true" || s == "True" || s == "TRUE") return true;
  if (s == "0" || s == "f" || s == "F" || s == "false" || s == "False" || s == "FALSE") return false;
  return std::nullopt;
}

bool IsAbsolute(std::string_view p) { return !p.empty() && p.front() == '/'; }

// An empty base, as when there is no config file, leaves a relative path as written.
std::string RelativeToProject(std::string_view base, std::string_view v) {
  if (base.empty() || IsAbsolute(v)) return std::string(v);
  return envutil::JoinSlash(base, v);
}

// The slash is kept in the part handed on, so that a file in the root folder, "/a.yml", gives "/"
// and not an empty path. A bare "a.yml" gives ".".
std::string Folder(std::string_view path) {
  size_t slash = path.rfind('/');
  if (slash == std::string_view::npos) return ".";
  return envutil::CleanSlash(path.substr(0, slash + 1));
}

// A settings file read whole by the one bounded reader of such files; a missing file gives the
// bare message, any other failure (a folder, a device, a file too large) adds its reason.
Expected<std::string> ReadSettingsFile(const std::string& path, const std::string& message) {
  auto text = fs::ReadRegularFile(path);
  if (!text) return errors::Fail(fs::ReadFailure(message, text.error()));
  return text;
}

}  // namespace

// The first layer with the name decides, even if its value is null or of a type the caller cannot
// use: the getters do not fall back to a lower layer. `context` may be null and is then passed
// over.
const Value* DynSettings::Lookup(std::string_view name) const {
  if (const Value* v = Find(l_.command_line, name)) return v;
  if (const Value* v = Find(l_.config, name)) return v;
  if (l_.context) {
    if (const Value* v = Find(l_.context->props, name)) return v;
  }
  return Find(l_.defaults, name);
}

std::string DynSettings::GetString(std::string_view name) const {
  const Value* v = Lookup(name);
  // YAML reads unquoted digits as a number, so a text setting written as 123 arrives as an int and
  // is given back as "123".
  if (v && v->kind() == Value::Kind::kInt) return std::to_string(v->AsInt());
  if (v && v->IsString()) return v->AsString();
  LogUnexpectedType(name, v);
  return "";
}

int64_t DynSettings::GetInt(std::string_view name) const {
  const Value* v = Lookup(name);
  if (v && v->kind() == Value::Kind::kInt) return v->AsInt();
  if (v && v->IsString()) {
    const std::string& s = v->AsString();
    // `i` is where the digits must start: 1 for "-5", 0 for "5". A lone "-" or an empty string has
    // nothing from there on and is refused, and so are blanks, which strtoll would skip.
    size_t i = (!s.empty() && (s[0] == '+' || s[0] == '-')) ? 1 : 0;
    bool digits = i < s.size();
    for (size_t k = i; k < s.size(); ++k) digits = digits && std::isdigit(static_cast<unsigned char>(s[k]));
    if (!digits) {
      logging::Error(gofmt::Sprintf(
          "Could not parse parameter %s as an integer: strconv.ParseInt: parsing %q: invalid syntax", name,
          s));
      return 0;
    }
    // strtoll sets errno on failure but does not clear it on success, so an old ERANGE would be
    // taken for this call's. On overflow the nearest limit is returned after the log:
    // "9223372036854775808" gives 9223372036854775807.
    errno = 0;
    long long n = std::strtoll(s.c_str(), nullptr, 10);
    if (errno == ERANGE) {
      logging::Error(gofmt::Sprintf(
          "Could not parse parameter %s as an integer: strconv.ParseInt: parsing %q: value out of range",
          name, s));
    }
    return n;
  }
  LogUnexpectedType(name, v);
  return 0;
}

// A missing name, or a value neither boolean nor text, gives false without a log entry; that is
// the difference from GetBool. Text that does not parse is logged.
bool DynSettings::GetBoolAllowNoFlag(std::string_view name) const {
  const Value* v = Lookup(name);
  if (v && v->kind() == Value::Kind::kBool) return v->AsBool();
  if (v && v->IsString()) {
    if (auto b = ParseGoBool(v->AsString())) return *b;
    logging::Error(
        gofmt::Sprintf("Failed to parse boolean in parameter %s, %s", name,
                       gofmt::Sprintf("strconv.ParseBool: parsing %q: invalid syntax", v->AsString())));
    return false;
  }
  return false;
}

bool DynSettings::GetBool(std::string_view name) const {
  const Value* v = Lookup(name);
  if (v && (v->kind() == Value::Kind::kBool || v->IsString())) return GetBoolAllowNoFlag(name);
  // This one name gives false silently when it is missing or of another type; others are logged
  // below.
  if (name == "quiet") return false;
  if (!v) logging::Error(gofmt::Sprintf("No such flag: %s", name));
  LogUnexpectedType(name, v);
  return false;
}

// A single string counts as a list of one. One element that is not a string empties the whole
// result, so callers never get part of a list, and nothing is logged.
StringList DynSettings::GetStringArray(std::string_view name) const {
  const Value* v = Lookup(name);
  if (!v) return {};
  if (v->IsString()) return {v->AsString()};
  if (v->kind() == Value::Kind::kList) {
    StringList out;
    for (const Value& e : v->AsList()) {
      if (!e.IsString()) return {};
      out.push_back(e.AsString());
    }
    return out;
  }
  return {};
}

// No value means "not a map", which is logged; a null, such as a key with nothing after its colon,
// is an empty map. Values that are not text are turned into text.
std::optional<StringMap> AnyToStringMap(const Value& value) {
  switch (value.kind()) {
    case Value::Kind::kStringMap:
      return value.AsStringMap();
    case Value::Kind::kMap: {
      StringMap out;
      for (const auto& [k, v] : value.AsMap()) out[k] = v.Text();
      return out;
    }
    case Value::Kind::kAnyKeyMap: {
      StringMap out;
      // Different keys may have the same text, such as the number 1 and the string "1"; the later
      // one then replaces the earlier.
      for (const auto& [k, v] : value.AsAnyKeyMap()) out[k.Text()] = v.Text();
      return out;
    }
    case Value::Kind::kNull:
      return StringMap{};
    default:
      logging::Error(gofmt::Sprintf("Unexpected format of map: %s", value.TypeName()));
      return std::nullopt;
  }
}

StringMap DynSettings::GetStringMap(std::string_view name) const {
  const Value* v = Lookup(name);
  auto m = AnyToStringMap(v ? *v : Value());
  return m ? *m : StringMap{};
}

// A path typed on the command line is relative to the working folder, one from any other layer to
// the config file's folder. With "conf/a.yml" as config file, "x.txt" written in it means
// "conf/x.txt".
std::string DynSettings::GetPath(std::string_view name) const {
  std::string v = GetString(name);
  if (v.empty()) return "";
  if (IsDefinedOnCommandLine(name)) return RelativeToProject(host::WorkingFolder(), v);
  return RelativeToProject(l_.config_path, v);
}

std::string DynSettings::GetAbsolutePath(std::string_view name) const {
  std::string p = GetPath(name);
  if (p.empty()) return "";
  if (IsAbsolute(p)) return envutil::CleanSlash(p);
  // GetPath can still give a relative path, because the config file's folder is itself relative
  // when the file was named that way.
  std::string wd = host::WorkingFolder();
  if (wd.empty()) {
    logging::Error(gofmt::Sprintf("Not a valid file path: %s", p));
    return "";
  }
  return envutil::JoinSlash(wd, p);
}

// On the command line the setting is one pattern, taken as typed. Otherwise it is a list of
// patterns relative to the config file's folder, and without a config file the result is empty.
std::vector<std::string> DynSettings::GetGlobFiles(std::string_view name) const {
  if (IsDefinedOnCommandLine(name)) {
    std::string pattern = GetString(name);
    if (pattern.empty()) return {};
    auto matches = glob::Glob("", pattern);
    if (!matches) {
      logging::Error(
          gofmt::Sprintf("could not interpret glob pattern '%s': %s\n", pattern, matches.error().message()));
      return {};
    }
    return *matches;
  }
  if (l_.config_path.empty()) return {};
  std::vector<std::string> out;
  for (const std::string& pattern : GetStringArray(name)) {
    auto matches = glob::Glob(l_.config_path, pattern);
    if (!matches) {
      logging::Error(
          gofmt::Sprintf("could not interpret glob pattern '%s': %s\n", pattern, matches.error().message()));
      // A bad pattern loses only its own matches; the other patterns still count.
      continue;
    }
    // Relative matches get the folder in front. Files come in the order of the patterns, and one
    // that two patterns match is listed twice.
    for (const std::string& m : *matches) out.push_back(IsAbsolute(m) ? m : l_.config_path + "/" + m);
  }
  return out;
}

// The "certificates" folder must hold client.pem, client_key.pem and root.pem; a problem with one
// of them fails here, before a connection is tried. Without the setting no certificate files are
// named.
Expected<tls::Settings> DynSettings::GetTLSConfig() const {
  tls::Settings s;
  std::string folder = GetPath("certificates");
  if (!folder.empty()) {
    tls::Settings pair;
    pair.cert_file = folder + "/client.pem";
    pair.key_file = folder + "/client_key.pem";
    if (auto ok = tls::CheckClientPair(pair); !ok) {
      return errors::Fail(
          Error::Wrap("could not load client certificate: " + ok.error().message(), ok.error()));
    }
    std::string root_path = folder + "/root.pem";
    // Read only to report an unreadable file now: the text is dropped and the path is what goes
    // into the settings.
    if (auto root = fs::ReadRegularFile(root_path); !root) {
      return errors::Fail(Error::Wrap("could not read root certificate: " + root.error().message(), root.error()));
    }
    s.cert_file = pair.cert_file;
    s.key_file = pair.key_file;
    s.ca_file = root_path;
    // A root.pem without certificates is an empty set of roots, which --insecure makes moot.
    s.allow_empty_ca = true;
  }
  if (GetBool("insecure")) s.insecure = true;
  return s;
}

// Version "1.2.3" and comment "x" give "kivo-cli/1.2.3 (linux) x"; an empty version or comment is
// left out with its separator.
std::string DynSettings::GetUserAgent() const {
  std::string ua = "kivo-cli";
  if (!l_.version.empty()) ua += "/" + l_.version;
  ua += " (linux)";
  if (!user_agent_comment_.empty()) ua += " " + user_agent_comment_;
  return ua;
}

// Headers are merged one by one, so a config file can set one header and the context another. The
// layers run from the strongest to the weakest, and the flags' defaults take no part.
HeaderMap DynSettings::GetHeaders() const {
  const Map* layers[] = {&l_.command_line, &l_.config, l_.context ? &l_.context->props : nullptr};
  HeaderMap merged;
  // A header with an empty value counts as not set, so a weaker layer may still fill it.
  auto merged_first = [&](std::string_view name) -> std::string {
    auto it = merged.find(http::CanonicalHeaderKey(name));
    return it == merged.end() || it->second.empty() ? "" : it->second.front();
  };
  for (const Map* layer : layers) {
    if (!layer) continue;
    StringMap headers;
    if (const Value* h = Find(*layer, "headers")) {
      if (auto m = AnyToStringMap(*h)) headers = *m;
    }
    if (const Value* key = Find(*layer, "api-key"); key && key->IsString()) {
      // Within a layer the API key replaces an "Authorization" header of that layer, but a
      // stronger layer's header has already been merged and stays.
      headers["Authorization"] = "Bearer " + key->AsString();
    }
    for (const auto& [name, value] : headers) {
      if (merged_first(name).empty()) merged[http::CanonicalHeaderKey(name)] = {value};
    }
  }
  // Set after the layers, so it replaces a User-Agent from any of them, whereas the API version
  // below only fills a gap.
  merged["User-Agent"] = {GetUserAgent()};
  if (merged_first("Kivo-Api-Version").empty())
    merged["Kivo-Api-Version"] = {info::defaultAPIVersionFrom(l_.build_date)};
  return merged;
}

// Gives the set values as one map, without the flags' defaults. emplace keeps an entry already
// there, so the layers must be added strongest first. An API key is not listed under its name but
// appears as the Authorization header, so the result can hold a secret.
Map DynSettings::GetConfigMap() const {
  Map out;
  auto add = [&](const Map& layer) {
    for (const auto& [k, v] : layer) {
      if (k == "headers" || k == "api-key" || k == "config") continue;
      out.emplace(k, v);
    }
  };
  add(l_.command_line);
  add(l_.config);
  if (l_.context) add(l_.context->props);
  HeaderMap headers = GetHeaders();
  StringMap h;
  for (const auto& [name, values] : headers) {
    if (name == "User-Agent" || values.empty()) continue;
    h[name] = values.front();
  }
  if (!headers.empty()) out["headers"] = Value(std::move(h));
  return out;
}

// A name whose deciding value is null counts as not there.
bool DynSettings::Exists(std::string_view name) const {
  const Value* v = Lookup(name);
  return v && !v->IsNull();
}

bool DynSettings::IsString(std::string_view name) const {
  const Value* v = Lookup(name);
  return v && v->IsString();
}

bool DynSettings::IsDefinedOnCommandLine(std::string_view name) const {
  return Find(l_.command_line, name) != nullptr;
}
bool DynSettings::IsUsingDefaultValue(std::string_view name) const {
  return Find(l_.defaults, name) != nullptr;
}

// The value joins the strongest layer, so it wins over the others. It also makes
// IsDefinedOnCommandLine true, after which GetPath resolves the name against the working folder.
void DynSettings::OverrideSetting(std::string_view name, Value value) {
  l_.command_line.insert_or_assign(std::string(name), std::move(value));
}

// The type names are those the flag values report. A type not listed, or a failed read, gives an
// empty Value.
Value GetFlagValue(const cli::FlagSet& flags, const cli::Flag& flag) {
  std::string type = flag.Value ? flag.Value->Type() : "";
  if (type == "int") {
    if (auto v = flags.GetInt(flag.Name)) return Value(*v);
  } else if (type == "bool") {
    if (auto v = flags.GetBool(flag.Name)) return Value(*v);
  } else if (type == "string") {
    if (auto v = flags.GetString(flag.Name)) return Value(*v);
  } else if (type == "stringSlice" || type == "stringArray") {
    if (auto v = flags.GetStringSlice(flag.Name)) return Value(StringList(v->begin(), v->end()));
  } else if (type == "stringToString") {
    if (auto v = flags.GetStringToString(flag.Name)) return Value(StringMap(v->begin(), v->end()));
  }
  return Value();
}

// d[i][j] is the cost of turning the first i characters of `a` into the first j of `b`. Adding or
// removing a character costs 1 and replacing one costs 2, so "sever" is 1 from "server" and
// "serber" is 2.
int LevenDist(std::string_view a, std::string_view b) {
  std::vector<std::vector<int>> d(a.size() + 1, std::vector<int>(b.size() + 1));
  for (size_t i = 0; i <= a.size(); ++i) d[i][0] = static_cast<int>(i);
  for (size_t j = 0; j <= b.size(); ++j) d[0][j] = static_cast<int>(j);
  for (size_t i = 1; i <= a.size(); ++i) {
    for (size_t j = 1; j <= b.size(); ++j) {
      if (a[i - 1] == b[j - 1]) {
        d[i][j] = d[i - 1][j - 1];
      } else {
        d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + 2});
      }
    }
  }
  return d[a.size()][b.size()];
}

// Collects every unknown name before failing, so the user can correct them in one go.
Status ValidateProps(const Map& props, std::string_view path) {
  const auto& valid = ValidProperties();
  std::vector<std::pair<std::string, std::string>> suggested;
  std::vector<std::string> unregistered;
  for (const auto& [key, value] : props) {
    if (IsValidConfigFilePropertyName(key)) continue;
    std::string best;
    // Starting at 4 lets only names at a distance of 3 or less be suggested. On a tie the earlier
    // valid name stays, since the comparison is strict.
    int best_dist = 4;
    for (std::string_view name : valid) {
      int d = LevenDist(key, name);
      if (d < best_dist) {
        best_dist = d;
        best = std::string(name);
      }
    }
    if (!best.empty()) {
      suggested.emplace_back(key, best);
    } else {
      unregistered.push_back(key);
    }
  }
  if (suggested.empty() && unregistered.empty()) return {};
  std::string text = gofmt::Sprintf("found invalid properties when validating the config file '%s'.", path);
  for (const auto& [key, suggestion] : suggested)
    text += gofmt::Sprintf("\n  '%s': did you mean '%s'?", key, suggestion);
  if (!unregistered.empty()) {
    std::string list;
    for (size_t i = 0; i < unregistered.size(); ++i) list += (i ? ", '" : "'") + unregistered[i] + "'";
    // The first letters are chosen to suit the sentence: "Mysterious properties" alone, or "Also,
    // mysterious properties" after suggestions.
    text += gofmt::Sprintf("\n%systerious properties: %s", suggested.empty() ? "M" : "Also, m", list);
  }
  return errors::Fail(text);
}

// Replaces a value only when the whole of it is a reference: "${A}" is replaced, "x${A}" stays. It
// goes down into nested maps with text keys, but not into lists. After a failure, earlier entries
// may already be replaced, so the map should be dropped.
Status SubEnvVars(Map& props) {
  for (auto& [key, value] : props) {
    if (value.kind() == Value::Kind::kMap) {
      Map nested = value.AsMap();
      if (auto st = SubEnvVars(nested); !st) return st;
      value = Value(std::move(nested));
      continue;
    }
    if (!value.IsString()) continue;
    const std::string& s = value.AsString();
    if (s.size() >= 2 && s.starts_with("${") && s.ends_with("}")) {
      // For "${A}", of size 4, this takes one character from position 2: "A". "${}" gives an empty
      // name, which is not found.
      std::string name = s.size() >= 3 ? s.substr(2, s.size() - 3) : "";
      const char* env = std::getenv(name.c_str());
      // A variable that is set but empty is treated as missing.
      if (env == nullptr || *env == '\0')
        return errors::Fail(gofmt::Sprintf("environment variable '%s' not found", name));
      // The new text is not searched for references again. `s` refers to the old value and must
      // not be used after this.
      value = Value(std::string(env));
    }
  }
  return {};
}

namespace {

// An empty document is an empty map, not an error. Keys that are not text are turned into text,
// the last of equal ones winning.
Expected<Map> ParseTopMap(const std::string& text) {
  auto v = ParseYaml(text);
  if (!v) return errors::Fail(v.error());
  if (v->IsNull()) return Map{};
  if (v->kind() == Value::Kind::kMap) return v->AsMap();
  if (v->kind() == Value::Kind::kAnyKeyMap) {
    Map m;
    for (const auto& [k, e] : v->AsAnyKeyMap()) m.insert_or_assign(k.Text(), e);
    return m;
  }
  return errors::Fail(KindMismatch(*v, "the document", "mapping"));
}

}  // namespace

// Unlike the config file in ReadLayers, the file's property names are not checked; `kind` only
// words the messages.
Expected<Map> ReadYamlFile(const std::string& path, std::string_view kind) {
  auto text = ReadSettingsFile(path, gofmt::Sprintf("could not find %s '%s'", kind, path));
  if (!text) return errors::Fail(text.error());
  auto m = ParseTopMap(*text);
  if (!m) {
    return errors::Fail(Error::Wrap(
        gofmt::Sprintf("invalid syntax in %s '%s': %s", kind, path, m.error().message()), m.error()));
  }
  if (auto st = SubEnvVars(*m); !st) {
    return errors::Fail(
        Error::Wrap(gofmt::Sprintf("bad substitution in '%s': %s", path, st.error().message()), st.error()));
  }
  return m;
}

// A bad pattern gives both warnings, since it leaves the list empty too.
std::vector<std::string> Glob(std::string_view pattern) {
  auto matches = glob::Glob("", pattern);
  std::vector<std::string> out;
  if (!matches) {
    logging::Warn(gofmt::Sprintf("Invalid glob pattern: %s", matches.error().message()));
  } else {
    out = *matches;
  }
  if (out.empty()) logging::Warn(gofmt::Sprintf("No matches found for pattern %s", pattern));
  return out;
}

Expected<DynSettings::Layers> ReadLayers(cli::FlagSet& flags, bool with_context) {
  DynSettings::Layers l;
  auto context_flag = flags.GetString("context");
  if (!context_flag) return errors::Fail(context_flag.error());
  auto config_flag = flags.GetString("config");
  if (!config_flag) return errors::Fail(config_flag.error());
  l.config_file_path = *config_flag;
  if (!config_flag->empty()) {
    const std::string& path = *config_flag;
    std::string folder = Folder(path);
    auto text = ReadSettingsFile(path, gofmt::Sprintf("could not find config file '%s'", path));
    if (!text) return errors::Fail(text.error());
    auto m = ParseTopMap(*text);
    if (!m) {
      return errors::Fail(Error::Wrap(
          gofmt::Sprintf("invalid syntax in config file '%s': %s", path, m.error().message()), m.error()));
    }
    // Names are checked before substitution, so a misspelt property is reported ahead of a missing
    // variable.
    if (auto st = ValidateProps(*m, path); !st) {
      return errors::Fail(
          Error::Wrap(gofmt::Sprintf("failed to validate properties in '%s': %s", path, st.error().message()),
                      st.error()));
    }
    if (auto st = SubEnvVars(*m); !st) {
      return errors::Fail(Error::Wrap(
          gofmt::Sprintf("bad substitution in '%s': %s", path, st.error().message()), st.error()));
    }
    l.config = std::move(*m);
    l.config_path = folder;
  }
  l.context_name = *context_flag;
  if (with_context) {
    auto handler = NewContextHandler();
    if (!handler) return errors::Fail(handler.error());
    if (l.context_name.empty()) l.context_name = (*handler)->Current;
    // Without --context the current context is used, and not finding it is no error: the context
    // then stays null.
    l.context = (*handler)->Get(l.context_name);
    // A context named on the command line that is not there is a mistake: going on without it
    // would send the run to whatever the other settings name.
    if (!context_flag->empty() && !l.context) {
      return errors::Fail(gofmt::Sprintf("context '%s' does not exist", *context_flag));
    }
    if (auto st = (*handler)->ExchangeClientCredentials(l.context); !st) return errors::Fail(st.error());
  }
  if (l.context) {
    for (const auto& [key, value] : l.context->props) {
      // Headers are left out of the warning because both layers' headers are merged and not simply
      // replaced.
      if (key != "headers" && l.config.contains(key)) {
        logging::Warn(gofmt::Sprintf(
            "Property '%s' exists in both current context and config, using property from config\n", key));
      }
    }
  }
  flags.VisitAll([&](cli::Flag& f) {
    if (f.Changed) l.command_line.insert_or_assign(f.Name, GetFlagValue(flags, f));
  });
  // A second pass, because it needs the finished command-line layer. A default is kept only for a
  // flag that no other layer sets.
  flags.VisitAll([&](cli::Flag& f) {
    if (l.command_line.contains(f.Name) || l.config.contains(f.Name)) return;
    if (l.context && l.context->props.contains(f.Name)) return;
    l.defaults.insert_or_assign(f.Name, GetFlagValue(flags, f));
  });
  return l;
}

Expected<std::shared_ptr<DynSettings>> ReadSettings(cli::Command& cmd, bool with_context,
                                                    const info::BuildInfo& build) {
  auto l = ReadLayers(cmd.Flags(), with_context);
  if (!l) return errors::Fail(l.error());
  l->root_name = cmd.Root()->Name();
  l->version = build.version;
  l->build_date = build.date;
  return std::make_shared<DynSettings>(std::move(*l));
}

// Has only a flag set and no command, so root_name is left unset; the context is always read.
Expected<std::shared_ptr<DynSettings>> ReadSettingsNew(cli::FlagSet& flags, const info::BuildInfo& build) {
  auto l = ReadLayers(flags, true);
  if (!l) return errors::Fail(l.error());
  l->version = build.version;
  l->build_date = build.date;
  return std::make_shared<DynSettings>(std::move(*l));
}

// Leaves the context null without opening the context store, so look-ups go from the config file
// straight to the defaults.
Expected<std::shared_ptr<DynSettings>> ReadSettingsWithoutContext(cli::Command& cmd,
                                                                  const info::BuildInfo& build) {
  auto l = ReadLayers(cmd.Flags(), false);
  if (!l) return errors::Fail(l.error());
  l->build_date = build.date;
  return std::make_shared<DynSettings>(std::move(*l));
}

}  // namespace kivo::dynconf
