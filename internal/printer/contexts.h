// Output of the context commands: the list of contexts, one context with its secrets hidden,
// and the current context's name.
#pragma once

#include <ostream>
#include <string_view>

#include "internal/dynconf/context.h"
#include "internal/log/print_mode.h"
#include "platform/errors/error.h"

namespace kivo::printer {

// The value printed in place of a secret property or header.
inline constexpr std::string_view kOmitted = "**omitted**";

// Names sorted: in bash mode one identifier per line, otherwise a table of name, server,
// current and comment (JSON and quiet mode print the table too). A "server" or "comment" that
// is not a text fails before anything is written.
Status PrintContexts(const dynconf::ContextHandler& handler, const log::PrintMode& mode);

// One context, the current one when name is empty, as "property: value" lines sorted by name;
// secret properties and the authorization header print as "**omitted**". Never fails.
Status PrintContext(std::ostream& w, std::string_view name, const dynconf::ContextHandler& handler);

// "Context: " and the name, or "Context: <NONE>" for an empty name.
void PrintCurrentContext(std::ostream& w, std::string_view name);

}  // namespace kivo::printer
