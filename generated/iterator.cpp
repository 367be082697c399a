#include "generated/iterator.h"

#include "generated/tables.h"

namespace kivo::generated {

std::unique_ptr<cmd::OperationIterator> GetOperationIterator() {
  // The order decides which operation keeps a command path that two of them claim, and the
  // order of the generated request templates.
  return cmd::NewOperationIterator({
  });
}

}  // namespace kivo::generated
