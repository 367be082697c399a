#include "internal/commands/engine/engineutils/states.h"

#include <algorithm>

#include "platform/gofmt/gofmt.h"

namespace kivo::engineutils {

std::vector<std::string> ListAlternateStates(const context::Context& ctx, const pavo::Doc& app) {
  auto layout = app.GetAppLayout(ctx);
  if (!layout) return {};
  return layout->kStateNames;
}

Status AddAlternateState(const context::Context& ctx, const pavo::Doc& app, const std::string& name) {
  if (auto st = app.AddAlternateState(ctx, name); !st) {
    return std::unexpected(gofmt::Errorf("could not add state %s: %w", name, st.error()));
  }
  return {};
}

Status RemoveAlternateState(const context::Context& ctx, const pavo::Doc& app, const std::string& name) {
  auto names = ListAlternateStates(ctx, app);
  if (std::find(names.begin(), names.end(), name) == names.end()) {
    return errors::Fail(gofmt::Sprintf("no alternate state with the name '%s' found in the app", name));
  }
  if (auto st = app.RemoveAlternateState(ctx, name); !st) {
    return std::unexpected(gofmt::Errorf("could not remove state %s: %w", name, st.error()));
  }
  return {};
}

}  // namespace kivo::engineutils
