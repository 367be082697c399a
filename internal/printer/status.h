// The status lines: what the command line is connected to, and how big the app's data model is.
#pragma once

#include <string>

#include "internal/log/print_mode.h"
#include "pavo/handles.h"
#include "platform/context/context.h"

namespace kivo::printer {

// The engine connection, with the app and its table count when an app is open (doc not null).
void PrintStatus(const context::Context& ctx, const pavo::Doc* doc, const std::string& engine_url,
                 const std::string& app_id, const log::PrintMode& mode);
// The REST connection.
void PrintStatusRest(const std::string& url, const log::PrintMode& mode);
// The number of tables in the app's data model; 0 when the engine cannot tell.
int dataModelTableCount(const context::Context& ctx, const pavo::Doc& doc);

}  // namespace kivo::printer
