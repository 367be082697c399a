// YAML documents read into a dynamic value through libyaml's event parser, with plain scalars
// typed by the YAML 1.2 core schema (so "on" and "yes" stay texts): null, ~ and empty are null;
// true/True/TRUE and false/False/FALSE are booleans; decimal, 0o and 0x integers; decimal
// floats and .inf/.nan; everything else, and every quoted or block scalar, is text. Maps keep
// their keys in document order.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/errors/error.h"

namespace kivo::yaml {

class Value {
 public:
  enum class Type { kNull, kText, kInt, kFloat, kBool, kList, kMap };

  Value() = default;  // null
  Value(const Value& other);
  Value& operator=(const Value& other);
  Value(Value&&) noexcept = default;
  Value& operator=(Value&&) noexcept = default;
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
  // The value under the text key, or nullptr (also when this is not a map). Maps of more than
  // a handful of keys keep an index, so look-ups and Set stay constant-time for wide maps.
  const Value* Find(std::string_view key) const;
  Value* Find(std::string_view key);
  // The position of the key among the entries, or npos.
  size_t IndexOf(const Value& key) const;
  static constexpr size_t npos = static_cast<size_t>(-1);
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
  // Key text (tagged with its type) to position; made only from kIndexFrom keys on, so the
  // many small maps and scalars pay nothing for it.
  std::unique_ptr<std::unordered_map<std::string, size_t>> index_;
  static constexpr size_t kIndexFrom = 8;
  size_t Position(const std::string& index_key, const Value& key) const;
  void Reindex();
};

struct Limits {
  size_t max_depth = 512;  // nesting of lists and maps
  // Values the text writes itself (aliases not counted), read into a tree, where each costs
  // over a hundred bytes: far more than any configuration file holds.
  size_t max_values = 4000000;
  // The same, read straight into JSON text (PlainJsonText), which costs about what the text
  // does: enough for the largest descriptions in use, whose YAML form holds several million.
  size_t max_streamed_values = 20000000;
  // What aliases may add: values, and bytes of scalar text, each at most the larger of these and
  // a share of the text's own size (a value for every eight bytes of text, four bytes of text
  // for each). A small file whose one long text is aliased many times is refused before it is
  // copied.
  size_t max_alias_values = 1000000;
  size_t max_alias_bytes = size_t{16} << 20;
};

// The one document of text (null for an empty text). Errors read
// "yaml: line N, column M: reason"; an unclosed quoted scalar, duplicate keys, unknown anchors,
// too deep nesting, too many values, aliases that expand too far and a second document are
// errors too. Merge keys (`<<: *base`, or a list of maps) take in the entries the map does not
// write itself. A scalar tagged !!binary
// (how Emit writes a text that is not UTF-8) reads back as its decoded bytes.
Expected<Value> Parse(std::string_view text, const Limits& limits = {});

// The type of a plain scalar by the core schema.
Value TypePlainScalar(const std::string& s);

// The value as JSON: maps become objects in key order (non-text keys written as their text
// form), .inf and .nan become null.
nlohmann::ordered_json ToJson(const Value& v);
Expected<nlohmann::ordered_json> YamlToJson(std::string_view text, const Limits& limits = {});
// The document as the compact JSON text that the JSON encoder writes for YamlToJson's value,
// read without building either tree (an alias repeats its anchor's text); no text when the
// text needs more than that (tags, merge keys, anchors or aliases as keys, keys that are not
// scalars or that meet once written as text) or does not parse, for YamlToJson to read and
// report; the error of too many values, which YamlToJson would give as well.
Expected<std::optional<std::string>> PlainJsonText(std::string_view text, const Limits& limits = {});

// The scalar that `token` writes, when it is exactly what Emit writes for that scalar on one
// line (plain, or in double quotes); nothing for any other spelling of it (True, 0x10, 1.50,
// 'text', a tag, quotes it needs not), and for a token that is no scalar. A reader of a file
// that Emit wrote can then take a line as it stands and know that writing the file again gives
// the same bytes.
std::optional<Value> ReadEmittedScalar(std::string_view token);

// ReadEmittedScalar's answer told without building the value: none, a text, or another
// scalar. `text`, when given, gets the text of a text token that holds it as it stands (plain,
// or in quotes without escapes) and is left empty for one that must be read.
enum class EmittedScalar { kNone, kText, kOther };
EmittedScalar KindOfEmittedScalar(std::string_view token, std::optional<std::string_view>* text = nullptr);

// YAML text for the value (block style, two-blank indent, final line end) that Parse reads back
// as the same value: texts that would read back as another type ("true", "123", "null", "",
// "yes", ...) are quoted, as are texts with line breaks, control characters or non-characters
// (escaped in double quotes); a text that is not UTF-8 is written as !!binary.
std::string Emit(const Value& v);

}  // namespace kivo::yaml
