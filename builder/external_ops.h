// The operations of the API descriptions the user added to the registry ("specs.yml"), as
// operation records that become commands beside the built-in ones.
#pragma once

#include <vector>

#include "generate/cmd/operation.h"
#include "platform/errors/error.h"

namespace kivo::builder {

// Every operation of every registered description, private and experimental ones included,
// each carrying its description's file path. A registry or loading error drops them all; no
// registry file means none (and none is created).
Expected<std::vector<cmd::Operation>> loadExternalOperations();

}  // namespace kivo::builder
