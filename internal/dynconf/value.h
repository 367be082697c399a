// Setting values, dynamically typed as a YAML reader gives them (YAML 1.2 core schema) or as a
// flag gives them: null, text, integer, floating-point number, boolean, list of values, list
// of texts, and maps with text keys (to values or to texts) or with value keys.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "platform/errors/error.h"

namespace kivo::dynconf {

class Value;
using List = std::vector<Value>;
using StringList = std::vector<std::string>;
using Map = std::map<std::string, Value, std::less<>>;
using StringMap = std::map<std::string, std::string, std::less<>>;
using AnyKeyMap = std::vector<std::pair<Value, Value>>;

class Value {
 public:
  enum class Kind { kNull, kString, kInt, kFloat, kBool, kList, kStringList, kMap, kStringMap, kAnyKeyMap };

  Value() = default;
  Value(std::nullptr_t) {}
  Value(const char* s) : v_(std::string(s)) {}
  Value(std::string s) : v_(std::move(s)) {}
  Value(std::string_view s) : v_(std::string(s)) {}
  Value(int v) : v_(static_cast<int64_t>(v)) {}
  Value(int64_t v) : v_(v) {}
  Value(double v) : v_(v) {}
  Value(bool v) : v_(v) {}
  Value(List v) : v_(std::move(v)) {}
  Value(StringList v) : v_(std::move(v)) {}
  Value(Map v) : v_(std::move(v)) {}
  Value(StringMap v) : v_(std::move(v)) {}
  Value(AnyKeyMap v) : v_(std::move(v)) {}

  Kind kind() const { return static_cast<Kind>(v_.index()); }
  bool IsNull() const { return kind() == Kind::kNull; }
  bool IsString() const { return kind() == Kind::kString; }
  bool IsMapLike() const {
    return kind() == Kind::kMap || kind() == Kind::kStringMap || kind() == Kind::kAnyKeyMap;
  }

  const std::string& AsString() const { return std::get<std::string>(v_); }
  int64_t AsInt() const { return std::get<int64_t>(v_); }
  double AsFloat() const { return std::get<double>(v_); }
  bool AsBool() const { return std::get<bool>(v_); }
  const List& AsList() const { return std::get<List>(v_); }
  const StringList& AsStringList() const { return std::get<StringList>(v_); }
  const Map& AsMap() const { return std::get<Map>(v_); }
  Map& AsMap() { return std::get<Map>(v_); }
  const StringMap& AsStringMap() const { return std::get<StringMap>(v_); }
  const AnyKeyMap& AsAnyKeyMap() const { return std::get<AnyKeyMap>(v_); }

  // The type's name as a Go program prints it for %T ("string", "int", "float64", "bool",
  // "[]interface {}", "[]string", "map[string]interface {}", "map[string]string",
  // "map[interface {}]interface {}", and "<nil>" for no value).
  std::string TypeName() const;
  // The kind as a settings file shows it: "mapping", "sequence", "string", "integer", "number",
  // "boolean" or "null".
  std::string_view KindWord() const;
  // The default text form (%v): texts as they are, numbers in decimal, "true"/"false",
  // lists as "[a b]", maps as "map[k:v]", "<nil>" for no value.
  std::string Text() const;

  bool operator==(const Value& other) const { return v_ == other.v_; }

 private:
  std::variant<std::monostate, std::string, int64_t, double, bool, List, StringList, Map, StringMap,
               AnyKeyMap>
      v_;
};

// "<where>: expected a mapping, found a sequence": a value of a settings file of the wrong kind.
Error KindMismatch(const Value& v, std::string_view where, std::string_view want);

}  // namespace kivo::dynconf
