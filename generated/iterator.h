#pragma once

#include <memory>

#include "generate/cmd/iterator.h"

namespace kivo::generated {

// A new iterator over every built-in table in the fixed order; no table is built before the
// first call of Next.
std::unique_ptr<cmd::OperationIterator> GetOperationIterator();

}  // namespace kivo::generated
