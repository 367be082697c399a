#include "generate/cmd/iterator.h"

#include <utility>

namespace kivo::cmd {
namespace {

class iterator final : public OperationIterator {
 public:
  explicit iterator(std::vector<TableFunction> functions) : opFunctions_(functions.begin(), functions.end()) {}

  std::unique_ptr<Operation> Next() override {
    // A table that yields no rows is passed over, so the walk never ends early.
    while (next_ >= current_.size()) {
      if (opFunctions_.empty()) return nullptr;
      current_ = opFunctions_.front()();
      opFunctions_.pop_front();
      next_ = 0;
    }
    return std::make_unique<Operation>(std::move(current_[next_++]));
  }

 private:
  std::vector<Operation> current_;
  std::size_t next_ = 0;
  std::deque<TableFunction> opFunctions_;
};

}  // namespace

std::unique_ptr<OperationIterator> NewOperationIterator(std::vector<TableFunction> functions) {
  return std::make_unique<iterator>(std::move(functions));
}

}  // namespace kivo::cmd
