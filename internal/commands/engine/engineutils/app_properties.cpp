/*
 * Checks and normalises an app's properties document. Text is parsed into generic JSON, then
 * copied member by member into a typed record, where the first member of a wrong type ends the
 * decoding with an error naming it. Setting properties runs the whole path: read the file, decode
 * it, print the record, then hand the file's text to the open app.
 */
#include "internal/commands/engine/engineutils/app_properties.h"

#include "internal/log/format_json.h"
#include "internal/log/json_text.h"
#include "platform/fs/fs.h"
#include "platform/gofmt/gofmt.h"
#include "platform/json/decode_error.h"

namespace kivo::engineutils {

namespace {

// Callers deal with null before they ask, so what falls through to the last line is an object.
std::string TypeWord(const nlohmann::json& v) {
  if (v.is_number()) return "number";
  if (v.is_boolean()) return "bool";
  if (v.is_string()) return "string";
  if (v.is_array()) return "array";
  return "object";
}

// "the app properties, member kTitle: expected a string, found a number"; an empty key names
// the whole document.
Error Mismatch(const nlohmann::json& v, std::string_view key, std::string_view want) {
  std::string where = "the app properties";
  if (!key.empty()) where += ", member " + std::string(key);
  return Error(where + ": " + json::TypeMismatchText(want, TypeWord(v)));
}

// Reads one member like a JSON decoder into a typed field: absent or null leaves the field.
Status GetText(const nlohmann::json& j, std::string_view key, std::string& out) {
  auto it = j.find(key);
  if (it == j.end() || it->is_null()) return {};
  if (!it->is_string()) return std::unexpected(Mismatch(*it, key, "string"));
  out = it->get<std::string>();
  return {};
}

// There is no conversion: 1 or "true" is a mismatch, not true.
Status GetBool(const nlohmann::json& j, std::string_view key, bool& out) {
  auto it = j.find(key);
  if (it == j.end() || it->is_null()) return {};
  if (!it->is_boolean()) return std::unexpected(Mismatch(*it, key, "bool"));
  out = it->get<bool>();
  return {};
}

}  // namespace

void to_json(nlohmann::ordered_json& j, const UnbuildAppProperties& p) {
  // This assignment replaces all of j, so it has to come before the members below; ordered_json
  // then keeps them in the order they are added.
  j = nlohmann::ordered_json(p.app);
  j["description"] = p.description;
  j["kUsage"] = p.kUsage;
  if (!p.spaceId.empty()) j["spaceId"] = p.spaceId;
  j["published"] = p.published;
  j["hassectionaccess"] = p.hassectionaccess;
}

Expected<UnbuildAppProperties> DecodeUnbuildAppProperties(std::string_view text) {
  // The last argument turns exceptions off: bad text yields a discarded value, which the next line
  // turns into an error.
  nlohmann::json j = nlohmann::json::parse(text, nullptr, false);
  if (j.is_discarded()) return errors::Fail("invalid character in JSON: the text is not a JSON value");
  UnbuildAppProperties p;
  // A bare null counts as a document with no members and gives the default record.
  if (j.is_null()) return p;
  if (!j.is_object()) return std::unexpected(Mismatch(j, "", "object"));
  // Members are checked in the order of these lists, not of the text: {"published":1,"kTitle":2}
  // fails on kTitle, since the texts come before the flags.
  for (auto [key, field] : {std::pair<const char*, std::string*>{"kTitle", &p.app.kTitle},
                            {"kLastReloadTime", &p.app.kLastReloadTime},
                            {"kMigrationHash", &p.app.kMigrationHash},
                            {"kSavedInProductVersion", &p.app.kSavedInProductVersion},
                            {"description", &p.description},
                            {"kUsage", &p.kUsage},
                            {"spaceId", &p.spaceId}}) {
    if (auto st = GetText(j, key, *field); !st) return std::unexpected(st.error());
  }
  for (auto [key, field] : {std::pair<const char*, bool*>{"kHasSectionAccess", &p.app.kHasSectionAccess},
                            {"published", &p.published},
                            {"hassectionaccess", &p.hassectionaccess}}) {
    if (auto st = GetBool(j, key, *field); !st) return std::unexpected(st.error());
  }
  if (auto it = j.find("kThumbnail"); it != j.end() && !it->is_null()) {
    if (!it->is_object()) return std::unexpected(Mismatch(*it, "kThumbnail", "object"));
    pavo::StaticContentUrl url;
    if (auto st = GetText(*it, "kUrl", url.kUrl); !st) return std::unexpected(st.error());
    // A thumbnail without a link, such as {} or {"kUrl":""}, is treated like an absent one.
    if (!url.kUrl.empty()) p.app.kThumbnail = url;
  }
  return p;
}

std::string FormatUnbuildAppProperties(const UnbuildAppProperties& p) {
  // The conversion finds the to_json above through the record's namespace.
  return log::FormatAsJSON(nlohmann::ordered_json(p));
}

Status SetAppProperties(const context::Context& ctx, const pavo::Doc& app, const std::string& path,
                        std::ostream& out) {
  auto content = fs::ReadRegularFile(path);
  if (!content) {
    return errors::Fail(
        fs::ReadFailure(gofmt::Sprintf("could not find app-properties file: %s", path), content.error()));
  }
  // Decoding comes first, so a file that fails it is neither printed nor sent to the app.
  auto decoded = DecodeUnbuildAppProperties(*content);
  if (!decoded) return std::unexpected(decoded.error());
  // The echo is flushed before the engine is called, so it appears even when the call then fails.
  out << FormatUnbuildAppProperties(*decoded);
  out.flush();
  if (auto st = app.SetAppProperties(ctx, pavo::RawJson(*content)); !st) {
    return std::unexpected(gofmt::Errorf("failed to set app-properties: %w", st.error()));
  }
  return {};
}

}  // namespace kivo::engineutils
