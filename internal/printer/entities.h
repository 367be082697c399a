// The properties and the layout of one entity of an app, printed as JSON in every print mode.
#pragma once

#include <string>

#include "internal/log/print_mode.h"
#include "pavo/handles.h"
#include "platform/context/context.h"
#include "platform/errors/error.h"

namespace kivo::printer {

// kind is "object", "measure", "dimension", "bookmark" or "variable" (the id is then the
// variable's name). With minimum only what the engine's typed record of the kind declares is
// kept; with full an object is printed with its children. An entity that cannot be read, or
// whose properties come back empty, is an error and nothing is printed.
Status PrintGenericEntityProperties(const context::Context& ctx, const pavo::Doc& app, const std::string& id,
                                    const std::string& kind, bool minimum, bool full,
                                    const log::PrintMode& mode);
Status PrintGenericEntityLayout(const context::Context& ctx, const pavo::Doc& app, const std::string& id,
                                const std::string& kind, const log::PrintMode& mode);

}  // namespace kivo::printer
