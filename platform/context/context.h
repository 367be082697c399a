// A request context: values handed down the calls of one command run (such as the HTTP
// connection trace) and a cancellation signal.
#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <string_view>

namespace kivo::context {

class Context {
 public:
  Context() = default;

  // A new context that carries `value` under `key` and everything this one carries.
  Context WithValue(std::string key, std::shared_ptr<void> value) const {
    Context c;
    c.node_ = std::make_shared<Node>(Node{std::move(key), std::move(value), node_});
    c.cancelled_ = cancelled_;
    return c;
  }

  template <typename T>
  std::shared_ptr<T> Value(std::string_view key) const {
    for (auto n = node_; n; n = n->parent) {
      if (n->key == key) return std::static_pointer_cast<T>(n->value);
    }
    return nullptr;
  }

  // A context that can be cancelled, sharing the values of this one.
  Context WithCancel() const {
    Context c = *this;
    c.cancelled_ = std::make_shared<std::atomic<bool>>(false);
    return c;
  }
  void Cancel() const {
    if (cancelled_) cancelled_->store(true);
  }
  bool Cancelled() const { return cancelled_ && cancelled_->load(); }
  // False for a context that nothing can cancel: a waiter need not look at it.
  bool CanBeCancelled() const { return cancelled_ != nullptr; }

 private:
  struct Node {
    std::string key;
    std::shared_ptr<void> value;
    std::shared_ptr<const Node> parent;
  };
  std::shared_ptr<const Node> node_;
  std::shared_ptr<std::atomic<bool>> cancelled_;
};

inline Context Background() { return Context(); }

}  // namespace kivo::context
