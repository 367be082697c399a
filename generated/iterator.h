#pragma once

#include <cstddef>
#include <memory>
#include <span>

#include "generate/cmd/iterator.h"

namespace kivo::generated {

// A new iterator over every built-in table in the fixed order; no table is built before the
// first call of Next.
std::unique_ptr<cmd::OperationIterator> GetOperationIterator();

// The table functions in the iterator's order.
std::span<const cmd::TableFunction> TableFunctions();
// Row `row` of the table at position `table` of that order (the iterator's own record), or none.
const cmd::Operation* TableRow(std::size_t table, std::size_t row);

}  // namespace kivo::generated
