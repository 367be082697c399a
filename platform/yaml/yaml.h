// YAML documents read into a dynamic value, with plain scalars typed by the YAML 1.2 core
// schema rather than yaml-cpp's own conversions (which take "on" and "yes" for booleans):
// null, ~ and empty are null; true/True/TRUE and false/False/FALSE are booleans; decimal,
// 0o and 0x integers; decimal floats and .inf/.nan; everything else, and every quoted or
// block scalar, is text. Maps keep their keys in document order.
#pragma once

#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "platform/errors/error.h"

namespace kivo::yaml {

class Value {
 public:
  enum class Type { kNull, kText, kInt, kFloat, kBool, kList, kMap };

  Value() = default;  // null
  static Value Text(std::string s);
  static Value Int(int64_t i);
  static Value Float(double d);
  static Value Bool(bool b);
  static Value List(std::vector<Value> items = {});
  static Value Map();

  Type type() const { return type_; }
  bool is_null() const { return type_ == Type::kNull; }
  bool is_text() const { return type_ == Type::kText; }
  bool is_int() const { return type_ == Type::kInt; }
  bool is_float() const { return type_ == Type::kFloat; }
  bool is_bool() const { return type_ == Type::kBool; }
  bool is_list() const { return type_ == Type::kList; }
  bool is_map() const { return type_ == Type::kMap; }

  // The scalar of the value's own type (undefined for another type: check type() first).
  const std::string& text() const { return text_; }
  int64_t integer() const { return int_; }
  double number() const { return float_; }
  bool boolean() const { return bool_; }

  // List items.
  const std::vector<Value>& items() const { return items_; }
  std::vector<Value>& items() { return items_; }
  void Append(Value v) { items_.push_back(std::move(v)); }

  // Map entries, in order: keys may be of any scalar type, as YAML allows.
  size_t size() const { return type_ == Type::kMap ? keys_.size() : items_.size(); }
  const Value& key(size_t i) const { return keys_[i]; }
  const Value& value(size_t i) const { return items_[i]; }
  Value& value(size_t i) { return items_[i]; }
  // The value under the text key, or nullptr (also when this is not a map).
  const Value* Find(std::string_view key) const;
  Value* Find(std::string_view key);
  // Replaces the value of a text key in place, or appends the entry.
  void Set(std::string key, Value v);
  void Set(Value key, Value v);
  bool Erase(std::string_view key);

  // The value as Go's %v prints it: "<nil>", "abc", "42", "1.5", "true", "[a b]",
  // "map[k:v]".
  std::string ToString() const;

  bool operator==(const Value& other) const;

 private:
  Type type_ = Type::kNull;
  std::string text_;
  int64_t int_ = 0;
  double float_ = 0;
  bool bool_ = false;
  std::vector<Value> keys_;   // maps
  std::vector<Value> items_;  // list items, or map values
};

struct Limits {
  size_t max_depth = 512;       // nesting of lists and maps
  size_t max_values = 1000000;  // values after alias expansion
};

// The first document of text (null for an empty text). Syntax errors read
// "yaml: line N: reason"; duplicate keys, too deep nesting and too many values (an alias bomb)
// are errors too.
Expected<Value> Parse(std::string_view text, const Limits& limits = {});

// The type of a plain scalar by the core schema.
Value TypePlainScalar(const std::string& s);

// The value as JSON: maps become objects in key order (non-text keys written as their text
// form), .inf and .nan become null.
nlohmann::ordered_json ToJson(const Value& v);
Expected<nlohmann::ordered_json> YamlToJson(std::string_view text, const Limits& limits = {});

// YAML text for the value (block style, two-blank indent, final line end). Texts that would read
// back as another type ("true", "123", "null", "", "yes", ...) are quoted.
std::string Emit(const Value& v);

}  // namespace kivo::yaml
