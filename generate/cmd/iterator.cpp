#include "generate/cmd/iterator.h"

#include <deque>
#include <mutex>
#include <utility>

namespace kivo::cmd {
namespace {

class iterator final : public OperationIterator {
 public:
  explicit iterator(std::vector<TableFunction> functions) : opFunctions_(functions.begin(), functions.end()) {}

  const Operation* Next() override {
    // A table that yields no rows is passed over, so the walk never ends early.
    while (next_ >= current_.size()) {
      if (opFunctions_.empty()) return nullptr;
      current_ = LoadTable(opFunctions_.front());
      opFunctions_.pop_front();
      next_ = 0;
    }
    return &current_[next_++];
  }

 private:
  std::span<const Operation> current_;
  std::size_t next_ = 0;
  std::deque<TableFunction> opFunctions_;
};

}  // namespace

std::unique_ptr<OperationIterator> NewOperationIterator(std::vector<TableFunction> functions) {
  return std::make_unique<iterator>(std::move(functions));
}

std::span<const Operation> LoadTable(TableFunction table) {
  struct Loaded {
    TableFunction fn;
    std::vector<Operation> rows;
  };
  // Never destroyed: records handed out may be read while the process shuts down. A deque
  // keeps the rows of earlier tables where they are while later ones are added.
  static auto* loaded = new std::deque<Loaded>();
  static std::mutex mu;
  std::lock_guard lock(mu);
  for (const Loaded& l : *loaded) {
    if (l.fn == table) return l.rows;
  }
  loaded->push_back({table, table()});
  return loaded->back().rows;
}

}  // namespace kivo::cmd
