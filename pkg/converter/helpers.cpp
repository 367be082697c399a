/*
 * Turns the raw texts of a description, such as paths, operation ids, references and extension
 * members, into the values the converter names, filters and marks its types and operations with. A
 * path is judged by whyFiltered as it is written; if it stays, buildAndCleanPath makes the
 * template from which path variables and, without an operation id, the name are taken.
 * parseExtensions reads the members of one element, and Or lays them under those of the elements
 * around it, from document to path to operation. Input that can't be read gives an empty, false or
 * absent value, and no state passes between calls.
 */
#include "pkg/converter/helpers.h"

#include <utility>

#include "internal/log/message.h"
#include "platform/ascii/ascii.h"
#include "platform/gofmt/gofmt.h"
#include "platform/regex/regex.h"

namespace kivo::converter {
namespace {

// Extension values arrive as JSON text, so a string still has its quotes. Quotes at both ends are
// stripped, but escapes inside are left as they are.
std::string Unquote(std::string_view raw) {
  while (!raw.empty() && raw.front() == '"') raw.remove_prefix(1);
  while (!raw.empty() && raw.back() == '"') raw.remove_suffix(1);
  return std::string(raw);
}

bool ParseBool(std::string_view s) {
  return s == "1" || s == "t" || s == "T" || s == "TRUE" || s == "true" || s == "True";
}

void ReplaceAll(std::string& s, std::string_view from, std::string_view to) {
  // An empty pattern is found at every position without moving on, so the loop would not end.
  if (from.empty()) return;
  std::string out;
  std::size_t pos = 0;
  while (true) {
    std::size_t hit = s.find(from, pos);
    if (hit == std::string::npos) break;
    out.append(s, pos, hit - pos);
    out += to;
    // The search goes on behind the match and never looks at inserted text, so one call makes one
    // pass: "v1/v1/v1" with "v1/v1" to "v1" gives "v1/v1".
    pos = hit + from.size();
  }
  out.append(s, pos, std::string::npos);
  s = std::move(out);
}

}  // namespace

// This object is the outer level and `inner` the nearer one. A mark set on either level holds, so
// an inner element can't take back an outer one; for the texts and the replacement list the inner
// value wins unless it is empty.
Extensions Extensions::Or(const Extensions& inner) const {
  Extensions out;
  out.Raw = Raw.Within(inner.Raw);
  out.Deprecated = Deprecated || inner.Deprecated;
  out.Private = Private || inner.Private;
  out.Experimental = Experimental || inner.Experimental;
  out.DeprecatedVersion = inner.DeprecatedVersion.empty() ? DeprecatedVersion : inner.DeprecatedVersion;
  out.DeprecatedSunset = inner.DeprecatedSunset.empty() ? DeprecatedSunset : inner.DeprecatedSunset;
  out.DeprecatedDescription =
      inner.DeprecatedDescription.empty() ? DeprecatedDescription : inner.DeprecatedDescription;
  out.ReplacedBy = inner.ReplacedBy.empty() ? ReplacedBy : inner.ReplacedBy;
  return out;
}

Extensions parseExtensions(const spec::Extensions& raw) {
  Extensions out;
  // Most elements have none, and every look-up below would make a text of its key.
  if (raw.empty()) return out;
  // The level refers to the caller's map instead of copying it, so the map must outlive the
  // result; releaseDocument leaves the extension members in place for this.
  out.Raw = grell::ExtensionLevels(&raw);
  auto get = [&](const char* key) -> const std::string* {
    auto it = raw.find(key);
    return it == raw.end() ? nullptr : &it->second;
  };
  if (const std::string* v = get("x-kivo-deprecated")) out.Deprecated = ParseBool(*v);
  if (const std::string* v = get("x-kivo-deprecated-version")) out.DeprecatedVersion = Unquote(*v);
  if (const std::string* v = get("x-kivo-deprecated-sunset")) out.DeprecatedSunset = Unquote(*v);
  if (const std::string* v = get("x-kivo-deprecated-description")) out.DeprecatedDescription = Unquote(*v);
  if (const std::string* v = get("x-kivo-replaced-by")) out.ReplacedBy = parseReplacedByJSON(*v);
  if (const std::string* v = get("x-kivo-stability")) {
    const std::string s = Unquote(*v);
    if (s == "private") out.Private = true;
    if (s == "experimental") out.Experimental = true;
  }
  // A visibility member overrides what the stability member said; the misspelt form, written
  // by older descriptions, has the last word.
  for (const char* key : {"x-kivo-visibility", "x-kivo-visibiliy"}) {
    // Assigns rather than only sets: stability "private" with visibility "public" ends as not
    // private. Experimental is untouched.
    if (const std::string* v = get(key)) out.Private = Unquote(*v) == "private";
  }
  return out;
}

// All or nothing for malformed input: one element that is not an object, or a "uniqueIdentifier"
// that is not a string, empties the whole list. An element whose id is missing or blank is merely
// skipped.
std::vector<std::string> parseReplacedByJSON(std::string_view raw) {
  std::vector<std::string> out;
  // With exceptions turned off, bad JSON gives a discarded value, which the array test below turns
  // into an empty list.
  nlohmann::json v = nlohmann::json::parse(raw.begin(), raw.end(), nullptr, false);
  if (!v.is_array()) return {};
  for (const auto& e : v) {
    if (!e.is_object()) return {};
    std::string id;
    for (const auto& [k, m] : e.items()) {
      // The exact key overwrites what another spelling gave; a key that differs only in case
      // counts just while no id is found.
      if (k == "uniqueIdentifier" ||
          (id.empty() && m.is_string() && ascii::EqualFold(k, "uniqueidentifier"))) {
        if (!m.is_string()) return {};
        id = m.get<std::string>();
      }
    }
    std::string_view trimmed = ascii::Trim(id);
    if (!trimmed.empty()) out.emplace_back(trimmed);
  }
  return out;
}

// Works on the text alone: "/a/../b//c/." becomes "/b/c", and "a/.." becomes ".".
std::string CleanPath(std::string_view path) {
  if (path.empty()) return ".";
  const bool rooted = path.front() == '/';
  std::vector<std::string_view> parts;
  for (std::string_view part : ascii::Split(path, '/')) {
    if (part.empty() || part == ".") {
      // nothing
    } else if (part == "..") {
      // A ".." removes the part before it. With nothing left to remove it is dropped in a rooted
      // path but kept in a relative one, so "../../x" stays as it is.
      if (!parts.empty() && parts.back() != "..") {
        parts.pop_back();
      } else if (!rooted) {
        parts.push_back(part);
      }
    } else {
      parts.push_back(part);
    }
  }
  std::string out = rooted ? "/" : "";
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out += '/';
    out += parts[i];
  }
  return out.empty() ? "." : out;
}

std::string_view ServerPath(std::string_view url) {
  std::string_view authority_and_path;
  if (url.starts_with("//")) {
    authority_and_path = url.substr(2);
  } else {
    const std::size_t scheme_end = url.find("://");
    // A scheme holds no slash, query or fragment mark; before one of them, "://" is a part
    // of a relative path. A templated scheme ("{scheme}://") counts as a scheme.
    if (scheme_end == std::string_view::npos || scheme_end == 0 ||
        url.substr(0, scheme_end).find_first_of("/?#") != std::string_view::npos) {
      return url;
    }
    authority_and_path = url.substr(scheme_end + 3);
  }
  const std::size_t path_at = authority_and_path.find_first_of("/?#");
  if (path_at == std::string_view::npos) return {};
  std::string_view path = authority_and_path.substr(path_at);
  return path.substr(0, path.find_first_of("?#"));
}

std::string buildAndCleanPath(const std::vector<spec::Server>& servers, std::string_view path_text) {
  if (path_text == "/.well-known/oauth-authorization-server") return std::string(path_text);
  // A fragment ("/files/{file_id}#get_shared_link") tells apart two descriptions of one path;
  // it is never sent and names nothing.
  std::string path(path_text.substr(0, path_text.find('#')));
  if (path.starts_with("/api/api/")) path.erase(0, 4);
  if (!path.starts_with("/api/") && !servers.empty()) {
    // Commands call the server the user names, so only the path of a server URL that names a
    // host of its own goes in front.
    const std::string_view url = ServerPath(servers.front().URL);
    // path.Join: empty elements are left out, the rest joined with "/" and cleaned.
    std::string joined = url.empty() ? path : (path.empty() ? std::string(url) : std::string(url) + "/" + path);
    path = joined.empty() ? std::string() : CleanPath(joined);
  }
  ReplaceAll(path, "http:/*:6080", "");
  ReplaceAll(path, "http:/localhost", "");
  ReplaceAll(path, "/api/v1/automl-api/v1", "/v1");
  // Must come before the next step: "/api/v1/v{version}/x" first becomes "/api/v1/v1/x", and only
  // then can the doubled version be folded.
  ReplaceAll(path, "v{version}", "v1");
  ReplaceAll(path, "v1/v1", "v1");
  ReplaceAll(path, "${", "{");
  ReplaceAll(path, "//", "/");
  if (path.ends_with(". Unimplemented")) path.erase(path.size() - std::string_view(". Unimplemented").size());
  // The order of these tests matters: a complete path must leave first, and versioned ones before
  // the fallback, which would put a second version in front.
  if (path.starts_with("/api") || path.starts_with("/zam")) return path;
  if (path.starts_with("/v3") || path.starts_with("/v2")) return "/api" + path;
  if (path.starts_with("v1")) return "/api/" + path;
  if (path.starts_with("/v1") || path.starts_with("/v0") || path.starts_with("/dcaas")) return "/api" + path;
  if (path.starts_with("/")) return "/api/v1" + path;
  return "/api/v1/" + path;
}

bool isFiltered(std::string_view path) { return !whyFiltered(path).empty(); }

// The reason returned is printed in the converter's warning; empty means the path is kept. What
// follows the last "/v1" is judged, or the whole path if there is none.
std::string whyFiltered(std::string_view path) {
  std::string_view rest = path;
  if (std::size_t at = path.rfind("/v1"); at != std::string_view::npos) rest = path.substr(at + 3);
  // Tested before the list, where "/oauth" would catch it.
  if (rest == "/oauth/consent") return {};
  if (rest == "/.well-known/openid-configuration") return gofmt::Sprintf("the path %q is a service path", rest);
  std::string_view first = rest;
  if (!rest.empty()) {
    // Starts behind the leading slash to cut out the first segment, which must match whole:
    // "/login/x" is filtered, "/logins" is not.
    std::size_t slash = rest.find('/', 1);
    if (slash != std::string_view::npos) first = rest.substr(0, slash);
  }
  static constexpr std::string_view kFiltered[] = {"/auth",    "/live",       "/login",          "/oauth",
                                                   "/ready",   "/health",     "/logout",         "/metrics",
                                                   "/openapi", "/csp-header", "/internal-tokens"};
  for (std::string_view f : kFiltered) {
    if (first == f) return gofmt::Sprintf("paths that start with %q are service paths", f);
  }
  return {};
}

std::string findSummary(std::string_view summary, std::string_view description) {
  std::string_view s = summary.empty() ? description : summary;
  // Keeps the first sentence or line: "Lists jobs. Needs a token." gives "Lists jobs".
  s = s.substr(0, s.find_first_of(".\n"));
  auto trim = [](char c) { return c == ' ' || c == '\n' || c == '\r'; };
  while (!s.empty() && trim(s.front())) s.remove_prefix(1);
  while (!s.empty() && trim(s.back())) s.remove_suffix(1);
  return std::string(s);
}

std::string getUncasedFunctionName(std::string_view operation_id, std::string_view path,
                                   std::string_view method) {
  std::string id(operation_id);
  ReplaceAll(id, "V{version", "");
  while (true) {
    std::size_t hash = id.find('#');
    // Each round drops the text up to the first "#", so "a#b#c" ends as "c". A "#" in front stops
    // the loop, which keeps the id from being cut further.
    if (hash == std::string::npos || hash == 0) break;
    id.erase(0, hash + 1);
  }
  if (!id.empty()) return id;

  static const regex::Pattern kVersion("/api/v\\d/");
  static const regex::Pattern kVariable("\\/\\{[^\\}]*\\}");
  static const regex::Pattern kOther("[^a-zA-Z0-9]");
  std::string name(path);
  kVersion.ReplaceAll(name, "");
  // Variables must be marked before the next step turns their braces into underscores.
  kVariable.ReplaceAll(name, "_itemzzzzzz");
  kOther.ReplaceAll(name, "_");
  name = ascii::Lower(method) + "_" + name;
  // A variable after a plural makes it singular: "get" on "/api/v1/users/{id}" passes through
  // "get_users_itemzzzzzz" to "get_user", while the list stays "get_users". The plural form has to
  // go first, as the next line would remove the marker and leave the "s".
  ReplaceAll(name, "s_itemzzzzzz", "");
  ReplaceAll(name, "_itemzzzzzz", "");
  return name;
}

// "#/components/schemas/Pet" splits into four parts and gives "Pet". For any other shape there is
// no name, and schemaRefToType expands the target in place.
std::optional<std::string> extractRefName(std::string_view ref) {
  const std::vector<std::string_view> parts = ascii::Split(ref, '/');
  if (parts.size() != 4 || parts[3].empty()) return std::nullopt;
  return std::string(parts[3]);
}

// Needs the document's line index, so it must run before releaseDocument clears it. A negative
// offset or a line of 0 means the place is unknown.
std::optional<grell::SourceReference> sourceRef(const spec::T& doc, std::int64_t offset) {
  if (offset < 0) return std::nullopt;
  // The line and column straight from the index: the position's own copy of the file name is
  // not needed, and a large description has one place for every property.
  auto [line, column] = doc.lines.position(offset);
  if (line == 0) return std::nullopt;
  return grell::SourceReference{doc.file, line, column};
}

WarningWriter DefaultWarningWriter() {
  return [](std::string_view line) { log::Warn(std::string(line)); };
}

}  // namespace kivo::converter
