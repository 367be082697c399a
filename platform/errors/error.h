// Errors as values. An Error carries its message and, when it wraps another error, that
// error too, so that "could not reload app: %w" reads as one message while a caller can still
// ask which error sits underneath (Is, As).
#pragma once

#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace kivo::errors {

class Error {
 public:
  Error() = default;
  explicit Error(std::string message)
      : node_(std::make_shared<Node>(Node{std::move(message), nullptr, {}, 0, {}})) {}

  // An error whose text is `message` and which wraps `cause` (the %w of a format).
  static Error Wrap(std::string message, Error cause) {
    Error e;
    e.node_ = std::make_shared<Node>(Node{std::move(message), cause.node_, {}, 0, {}});
    return e;
  }

  // An error that wraps several errors at once ("%w: %w"): Unwrap gives the first, while Is and
  // Find look through all of them, depth first, in order.
  static Error WrapAll(std::string message, const std::vector<Error>& causes) {
    Error e;
    Node node{std::move(message), nullptr, {}, 0, {}};
    for (const Error& c : causes) {
      if (!c.node_) continue;
      if (!node.cause) {
        node.cause = c.node_;
      } else {
        node.more.push_back(c.node_);
      }
    }
    e.node_ = std::make_shared<Node>(std::move(node));
    return e;
  }
  // The errors wrapped besides the first (empty unless made by WrapAll with several causes).
  std::vector<Error> UnwrapMore() const {
    std::vector<Error> out;
    if (node_) {
      for (const auto& n : node_->more) {
        Error e;
        e.node_ = n;
        out.push_back(e);
      }
    }
    return out;
  }

  // A sentinel or a typed error: `kind` names what it is, `code` carries a number (an HTTP
  // status, an engine error code) where one belongs.
  static Error Kind(std::string message, std::string kind, int code = 0) {
    Error e;
    e.node_ = std::make_shared<Node>(Node{std::move(message), nullptr, std::move(kind), code, {}});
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
    return Search(node_, [&](const Node& n) {
             return &n == target.node_.get() || (!target.kind().empty() && n.kind == target.kind());
           }) != nullptr;
  }
  // The first error in the chain with the given kind, or an empty Error.
  Error Find(std::string_view kind) const {
    Error e;
    e.node_ = Search(node_, [&](const Node& n) { return n.kind == kind; });
    return e;
  }

 private:
  struct Node {
    std::string message;
    std::shared_ptr<const Node> cause;
    std::string kind;
    int code;
    std::vector<std::shared_ptr<const Node>> more;
  };
  template <typename Pred>
  static std::shared_ptr<const Node> Search(const std::shared_ptr<const Node>& n, const Pred& pred) {
    if (!n) return nullptr;
    if (pred(*n)) return n;
    if (auto found = Search(n->cause, pred)) return found;
    for (const auto& m : n->more) {
      if (auto found = Search(m, pred)) return found;
    }
    return nullptr;
  }
  std::shared_ptr<const Node> node_;
};

// A value or the error that kept it from being made. The class is std::expected itself, marked
// [[nodiscard]] so that a call whose result is dropped does not build: an error is either handled
// or passed on. A module whose failures carry more than an Error (the WebSocket dial gives the
// server's answer too) names its own error type.
template <typename T, typename E = Error>
class [[nodiscard]] Expected : public std::expected<T, E> {
 public:
  using Base = std::expected<T, E>;
  using Base::Base;
  Expected() = default;
  Expected(const Base& other) : Base(other) {}
  Expected(Base&& other) : Base(std::move(other)) {}
};
using Status = Expected<void>;

inline std::unexpected<Error> Fail(std::string message) { return std::unexpected(Error(std::move(message))); }
inline std::unexpected<Error> Fail(Error e) { return std::unexpected(std::move(e)); }

}  // namespace kivo::errors

namespace kivo {
using errors::Error;
using errors::Expected;
using errors::Status;
}  // namespace kivo
