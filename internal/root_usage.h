// The root command's usage: its template, which lists the commands of a namespace under the
// namespace's group, and the renderer that writes what the template gives without the engine.
#pragma once

#include <map>
#include <string>

#include "platform/cli/command.h"

namespace kivo::internal {

// Whether a command's annotations name a namespace: a JSON list of texts, as
// namespaceAnnotationValue writes it.
bool hasNamespaceValue(const std::map<std::string, std::string>& annotations);

// Gives the root its usage template, the template functions that template calls, and the
// renderer that stands for it.
void patchRootCommandUsageTemplate(cli::Command& root);

}  // namespace kivo::internal
