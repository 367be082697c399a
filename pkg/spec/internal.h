// Pieces of the reader shared by its source files.
#pragma once

#include "pkg/spec/spec.h"

namespace kivo::spec::detail {

// Resolves, in place, the references of a freshly decoded document.
void ResolveRefs(T& doc);

}  // namespace kivo::spec::detail
