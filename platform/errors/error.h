// Errors as values. An Error carries its message and, when it wraps another error, that
// error too, so that "could not reload app: %w" reads as one message while a caller can still
// ask which error sits underneath (Is, As).
#pragma once

#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <typeinfo>

namespace kivo::errors {

class Error {
 public:
  Error() = default;
  explicit Error(std::string message) : node_(std::make_shared<Node>(Node{std::move(message), nullptr, {}, 0})) {}

  // An error whose text is `message` and which wraps `cause` (the %w of a format).
  static Error Wrap(std::string message, Error cause) {
    Error e;
    e.node_ = std::make_shared<Node>(Node{std::move(message), cause.node_, {}, 0});
    return e;
  }

  // A sentinel or a typed error: `kind` names what it is, `code` carries a number (an HTTP
  // status, an engine error code) where one belongs.
  static Error Kind(std::string message, std::string kind, int code = 0) {
    Error e;
    e.node_ = std::make_shared<Node>(Node{std::move(message), nullptr, std::move(kind), code});
    return e;
  }

  explicit operator bool() const { return node_ != nullptr; }
  const std::string& message() const {
    static const std::string kNil = "<nil>";
    return node_ ? node_->message : kNil;
  }
  std::string_view kind() const { return node_ ? std::string_view(node_->kind) : std::string_view(); }
  int code() const { return node_ ? node_->code : 0; }
  // The wrapped error, or an empty Error.
  Error Unwrap() const {
    Error e;
    if (node_) e.node_ = node_->cause;
    return e;
  }
  // Whether this error or one it wraps is `target` itself or has target's kind.
  bool Is(const Error& target) const {
    for (auto n = node_; n; n = n->cause) {
      if (n == target.node_) return true;
      if (!target.kind().empty() && n->kind == target.kind()) return true;
    }
    return false;
  }
  // The first error in the chain with the given kind, or an empty Error.
  Error Find(std::string_view kind) const {
    for (auto n = node_; n; n = n->cause) {
      if (n->kind == kind) {
        Error e;
        e.node_ = n;
        return e;
      }
    }
    return {};
  }

 private:
  struct Node {
    std::string message;
    std::shared_ptr<const Node> cause;
    std::string kind;
    int code;
  };
  std::shared_ptr<const Node> node_;
};

template <typename T>
using Expected = std::expected<T, Error>;
using Status = std::expected<void, Error>;

inline std::unexpected<Error> Fail(std::string message) { return std::unexpected(Error(std::move(message))); }
inline std::unexpected<Error> Fail(Error e) { return std::unexpected(std::move(e)); }

}  // namespace kivo::errors

namespace kivo {
using errors::Error;
using errors::Expected;
using errors::Status;
}  // namespace kivo
