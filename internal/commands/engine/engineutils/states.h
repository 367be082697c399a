// Alternate states of an app: named selection states kept beside the default state.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "pavo/handles.h"
#include "platform/context/context.h"
#include "platform/errors/error.h"

namespace kivo::engineutils {

// The app layout's state names in the engine's order; a refused layout request gives none.
std::vector<std::string> ListAlternateStates(const context::Context& ctx, const pavo::Doc& app);
// The same, keeping apart a layout without a state list (none) from an empty list, so a listing
// can print the two differently.
std::optional<std::vector<std::string>> ReadAlternateStates(const context::Context& ctx,
                                                            const pavo::Doc& app);
Status AddAlternateState(const context::Context& ctx, const pavo::Doc& app, const std::string& name);
// Refuses a name the app does not have (compared byte for byte) without sending anything.
Status RemoveAlternateState(const context::Context& ctx, const pavo::Doc& app, const std::string& name);

}  // namespace kivo::engineutils
