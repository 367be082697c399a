// The walk over the built-in operation tables, table by table and row by row.
#pragma once

#include <deque>
#include <memory>
#include <vector>

#include "generate/cmd/operation.h"

namespace kivo::cmd {

using TableFunction = std::vector<Operation> (*)();

class OperationIterator {
 public:
  virtual ~OperationIterator() = default;
  // The next record, or null once every table has been handed out (and on every call after).
  virtual std::unique_ptr<Operation> Next() = 0;
};

std::unique_ptr<OperationIterator> NewOperationIterator(std::vector<TableFunction> functions);

}  // namespace kivo::cmd
