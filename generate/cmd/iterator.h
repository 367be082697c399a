// The walk over the built-in operation tables, table by table and row by row.
#pragma once

#include <memory>
#include <span>
#include <vector>

#include "generate/cmd/operation.h"

namespace kivo::cmd {

using TableFunction = std::vector<Operation> (*)();

class OperationIterator {
 public:
  virtual ~OperationIterator() = default;
  // The next record, or null once every table has been handed out (and on every call after).
  // Records are shared views that live as long as the process; a walker never owns them.
  virtual const Operation* Next() = 0;
};

std::unique_ptr<OperationIterator> NewOperationIterator(std::vector<TableFunction> functions);

// The records of one table, made by its function on first use and kept for the process, so
// every walk and every lookup of a row hands out the same records.
std::span<const Operation> LoadTable(TableFunction table);

}  // namespace kivo::cmd
