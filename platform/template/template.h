// A subset of Go's text/template, enough for the command-line parser's help and usage
// templates: actions, trimming, comments, if/else if/else, range (with else, break and
// continue), with, variables, field chains, pipelines, parenthesised pipelines, literals, the
// built-in functions and custom functions. Output and error texts follow Go's.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

#include "platform/errors/error.h"

namespace kivo::tmpl {

class Object;

// A dynamic value: nil, a truth value, an integer, a float64, a text, a list of values or an
// object.
class Value {
 public:
  using List = std::vector<Value>;
  using Data = std::variant<std::monostate, bool, std::int64_t, double, std::string, List,
                            std::shared_ptr<const Object>>;

  Value() = default;
  Value(std::nullptr_t) {}
  Value(bool b) : data_(b) {}
  template <typename T>
  requires(std::is_integral_v<T> && !std::is_same_v<T, bool>) Value(T i)
      : data_(static_cast<std::int64_t>(i)) {}
  Value(double d) : data_(d) {}
  Value(const char* s) : data_(std::string(s ? s : "")) {}
  Value(std::string s) : data_(std::move(s)) {}
  Value(std::string_view s) : data_(std::string(s)) {}
  Value(List list) : data_(std::move(list)) {}
  template <typename T>
  requires std::is_base_of_v<Object, T> Value(std::shared_ptr<T> object)
      : data_(object ? Data(std::shared_ptr<const Object>(std::move(object))) : Data()) {}
  // A list of texts.
  static Value Strings(const std::vector<std::string>& texts);

  const Data& data() const { return data_; }
  bool IsNil() const { return std::holds_alternative<std::monostate>(data_); }
  const bool* AsBool() const { return std::get_if<bool>(&data_); }
  const std::int64_t* AsInt() const { return std::get_if<std::int64_t>(&data_); }
  const double* AsDouble() const { return std::get_if<double>(&data_); }
  const std::string* AsString() const { return std::get_if<std::string>(&data_); }
  const List* AsList() const { return std::get_if<List>(&data_); }
  const Object* AsObject() const {
    auto* p = std::get_if<std::shared_ptr<const Object>>(&data_);
    return p ? p->get() : nullptr;
  }

  // The Go type name used in error messages ("string", "int", "[]interface {}", ...).
  std::string TypeName() const;
  // The value as fmt.Print prints it ("<nil>" for nil, "[a b]" for a list).
  std::string Print() const;

 private:
  Data data_;
};

// Go's truth: false, 0, 0.0, "", an empty list and nil are false; everything else is true.
bool IsTrue(const Value& v);

// An object of the template's data: answers both fields and argument-less methods by name.
class Object {
 public:
  virtual ~Object() = default;
  // The field or method result, or nothing when the object has no such field.
  virtual std::optional<Value> Field(std::string_view name) const = 0;
  // The type named in "can't evaluate field X in type T".
  virtual std::string TypeName() const { return "object"; }
  // What {{.}} prints for the object.
  virtual std::string String() const;
};

// A custom function takes the evaluated arguments (the piped value last) and gives a value or
// an error, which the template reports as "error calling NAME: ERROR".
using Func = std::function<Expected<Value>(std::span<const Value> args)>;
using FuncMap = std::map<std::string, Func, std::less<>>;

class Template {
 public:
  struct Impl;
  explicit Template(std::shared_ptr<const Impl> impl) : impl_(std::move(impl)) {}
  const Impl& impl() const { return *impl_; }
  const std::string& name() const;

 private:
  std::shared_ptr<const Impl> impl_;
};

// Parses `text`; `name` is the template's name in error messages ("template: NAME:1: ...").
// Custom functions override built-in functions of the same name.
Expected<Template> Parse(std::string_view text, const FuncMap& funcs = {}, std::string_view name = "");

// Runs the template with `dot` as its data, appending to `out`. On an error, what was written
// before it stays in `out`.
Status Execute(const Template& t, const Value& dot, std::string& out);

}  // namespace kivo::tmpl
