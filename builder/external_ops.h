// The operations of the API descriptions the user added to the registry ("specs.yml"), as
// operation records that become commands beside the built-in ones.
#pragma once

#include <string>
#include <vector>

#include "generate/cmd/operation.h"
#include "platform/errors/error.h"

namespace kivo::builder {

// Every operation of every registered description, private and experimental ones included,
// each carrying its description's file path. A registry or loading error drops them all; no
// registry file means none (and none is created).
Expected<std::vector<cmd::Operation>> loadExternalOperations();

// Tells the loading above what the run at hand is, from its arguments (aliases expanded),
// before the command tree is built: removing a registration never reads a description (so that
// a broken or huge one can always be removed), and completion prints none of the conversion
// warnings, which would end up among its candidates or on the user's prompt.
void PrepareAddedDescriptions(const std::vector<std::string>& args);

}  // namespace kivo::builder
