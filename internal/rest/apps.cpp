// App listings of both server types, app lookup by name and the data-model metadata.
#include <sstream>

#include "internal/rest/rest.h"
#include "platform/gofmt/gofmt.h"

namespace kivo::rest {

Expected<std::string> Caller::ListApps(const context::Context& ctx, const Query& query,
                                       const InvokeOptions& opts) {
  // Only a default: the loop below lets the caller's query replace the sort order.
  Query q{{"sort", "-updatedAt"}};
  for (const auto& [k, v] : query) q[k] = v;
  // Set after the caller's entries, so a query cannot widen the listing to other resource types.
  q["resourceType"] = "app,kaapp";
  q["noActions"] = "true";
  std::ostringstream out;
  if (auto s = CallWithOptions(ctx, "GET", "v1/items", &q, opts, "", nullptr, out, nullptr); !s)
    return std::unexpected(s.error());
  // The answer is collected in memory and returned undecoded; on failure any part already received
  // is dropped.
  return out.str();
}

Expected<std::string> Caller::ListAppsZAM(const context::Context& ctx) {
  std::ostringstream out;
  if (auto s = CallStreaming(ctx, "GET", "zam/app", nullptr, true, "application/json", nullptr, out, nullptr);
      !s)
    return std::unexpected(s.error());
  return out.str();
}

Expected<std::string> Caller::translateAppNameToResourceId(const context::Context& ctx,
                                                           std::string_view name) {
  InvokeOptions o;
  // Limit and page size match the test for 30 below and should change together with it.
  o.Limit = 30;
  o.LimitPageSize = 30;
  o.Interval = 1;
  o.FollowRedirects = true;
  auto bytes = ListApps(ctx, Query{{"name", std::string(name)}}, o);
  if (!bytes) return std::unexpected(bytes.error());
  auto list = DecodeListAppResponse(*bytes);
  if (!list) return std::unexpected(list.error());
  // A full list may have been cut off, so a unique match could not be proved: 29 results are
  // searched, 30 are refused.
  if (list->size() >= 30)
    return std::unexpected(gofmt::Errorf("too many apps matching the provided name: %s", name));
  std::string found;
  bool matched = false;
  for (const auto& item : *list) {
    // Only an exact, case-sensitive match counts, whatever else the listing returned.
    if (item.Name != name) continue;
    if (matched)
      return std::unexpected(gofmt::Errorf("there are multiple apps matching the provided name: %s", name));
    matched = true;
    found = item.ResourceId;
  }
  // Empty when no name matched; TranslateAppNameToId turns that into its "no such app" error.
  return found;
}

// Tries the cheapest reading first. An empty text and an app ID come back without a request, so
// the ID is not checked for existence; an item ID takes one lookup, and other text is searched as
// a name.
Expected<std::string> Caller::TranslateAppNameToId(const context::Context& ctx, std::string_view app) {
  if (app.empty()) return std::string();
  if (isAppID(app)) return std::string(app);
  std::string id;
  if (isItemID(app)) {
    nlohmann::json item;
    // A failed request is not passed on: id stays empty and the caller gets "no such app found". A
    // failed search by name does return its own error.
    if (CallStd(ctx, "GET", gofmt::Sprintf("v1/items/%s", app), "", nullptr, nullptr, &item)) {
      // The single item is wrapped in a list so that the list decoder can read it.
      auto decoded = DecodeListAppResponse(nlohmann::json::array({item}).dump());
      if (decoded && !decoded->empty()) id = decoded->front().ResourceId;
    }
  } else {
    auto r = translateAppNameToResourceId(ctx, app);
    if (!r) return std::unexpected(r.error());
    id = *r;
  }
  if (id.empty()) return std::unexpected(gofmt::Errorf("no such app found: %s", app));
  return id;
}

Expected<RestMetadata> Caller::ReadRestMetadata(const context::Context& ctx) {
  auto app = settings_->RestAdaptedAppId();
  if (!app) return std::unexpected(app.error());
  nlohmann::json body;
  // Puts the same prefix on request and decoding errors and keeps the cause attached. A failure to
  // get the app ID has already returned without it.
  auto fail = [](const Error& e) {
    return std::unexpected(Error::Wrap("could not get rest metadata: " + e.message(), e));
  };
  if (auto s =
          CallStd(ctx, "GET", gofmt::Sprintf("v1/apps/%s/data/metadata", *app), "", nullptr, nullptr, &body);
      !s)
    return fail(s.error());
  auto m = DecodeRestMetadata(body.dump());
  if (!m) return fail(m.error());
  return *m;
}

}  // namespace kivo::rest
