/*
 * State names are read out of the raw JSON reply to "GetAppLayout", while adding and removing use
 * the document's own calls. Listing and removal share the one reader, so both see the same names.
 * Adding sends its name without looking at the list first.
 */
#include "internal/commands/engine/engineutils/states.h"

#include <algorithm>
#include <nlohmann/json.hpp>

#include "platform/gofmt/gofmt.h"

namespace kivo::engineutils {

std::optional<std::vector<std::string>> ReadAlternateStates(const context::Context& ctx,
                                                            const pavo::Doc& app) {
  pavo::RawJson result;
  if (auto st = app.RPC(ctx, "GetAppLayout", &result); !st) return std::nullopt;
  // With exceptions turned off, text that does not parse gives a discarded value, which is not an
  // object and so ends as none just below.
  nlohmann::json tree = nlohmann::json::parse(result.text, nullptr, false);
  if (!tree.is_object()) return std::nullopt;
  auto layout = tree.find("kLayout");
  if (layout == tree.end() || !layout->is_object()) return std::nullopt;
  auto names = layout->find("kStateNames");
  if (names == layout->end() || !names->is_array()) return std::nullopt;
  std::vector<std::string> out;
  for (const auto& n : *names) {
    // An entry of another type is skipped, since get would throw on it.
    if (n.is_string()) out.push_back(n.get<std::string>());
  }
  return out;
}

std::vector<std::string> ListAlternateStates(const context::Context& ctx, const pavo::Doc& app) {
  return ReadAlternateStates(ctx, app).value_or(std::vector<std::string>{});
}

Status AddAlternateState(const context::Context& ctx, const pavo::Doc& app, const std::string& name) {
  if (auto st = app.AddAlternateState(ctx, name); !st) {
    return std::unexpected(gofmt::Errorf("could not add state %s: %w", name, st.error()));
  }
  return {};
}

Status RemoveAlternateState(const context::Context& ctx, const pavo::Doc& app, const std::string& name) {
  auto names = ListAlternateStates(ctx, app);
  // An unreadable layout also gives an empty list, so removal then stops here with the same
  // message.
  if (std::find(names.begin(), names.end(), name) == names.end()) {
    return errors::Fail(gofmt::Sprintf("no alternate state with the name '%s' found in the app", name));
  }
  if (auto st = app.RemoveAlternateState(ctx, name); !st) {
    return std::unexpected(gofmt::Errorf("could not remove state %s: %w", name, st.error()));
  }
  return {};
}

}  // namespace kivo::engineutils
