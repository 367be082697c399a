#include "platform/yaml/yaml.h"

#include <yaml-cpp/depthguard.h>
#include <yaml-cpp/yaml.h>

#include <charconv>
#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>

namespace kivo::yaml {
using errors::Fail;
namespace {

bool AllOf(std::string_view s, bool (*pred)(char)) {
  if (s.empty()) return false;
  for (char c : s) {
    if (!pred(c)) return false;
  }
  return true;
}
bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsOctal(char c) { return c >= '0' && c <= '7'; }
bool IsHex(char c) { return IsDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// [-+]?(\.[0-9]+|[0-9]+(\.[0-9]*)?)([eE][-+]?[0-9]+)?
bool IsCoreFloat(std::string_view s) {
  size_t i = 0;
  if (i < s.size() && (s[i] == '-' || s[i] == '+')) ++i;
  size_t int_digits = 0, frac_digits = 0;
  while (i < s.size() && IsDigit(s[i])) ++i, ++int_digits;
  if (i < s.size() && s[i] == '.') {
    ++i;
    while (i < s.size() && IsDigit(s[i])) ++i, ++frac_digits;
  }
  if (int_digits == 0 && frac_digits == 0) return false;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < s.size() && (s[i] == '-' || s[i] == '+')) ++i;
    size_t exp_digits = 0;
    while (i < s.size() && IsDigit(s[i])) ++i, ++exp_digits;
    if (exp_digits == 0) return false;
  }
  return i == s.size();
}

// Go's strconv.FormatFloat(f, 'g', -1, 64) with fmt's %v exponent threshold.
std::string GoFloat(double d) {
  if (std::isnan(d)) return "NaN";
  if (std::isinf(d)) return d > 0 ? "+Inf" : "-Inf";
  char buf[64];
  auto res = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::scientific);
  std::string sci(buf, res.ptr);
  size_t e = sci.find('e');
  std::string mantissa = sci.substr(0, e);
  int exp = std::stoi(sci.substr(e + 1));
  bool neg = !mantissa.empty() && mantissa[0] == '-';
  if (neg) mantissa.erase(0, 1);
  std::string digits;
  for (char c : mantissa) {
    if (c != '.') digits.push_back(c);
  }
  std::string out = neg ? "-" : "";
  // Shortest digits; the exponent form below 1e-4 and from 1e+06 on, as %v prints floats.
  if (exp < -4 || exp >= 6) {
    // Exponent form: d.ddde+XX
    out += digits.substr(0, 1);
    if (digits.size() > 1) out += "." + digits.substr(1);
    char eb[16];
    std::snprintf(eb, sizeof eb, "e%c%02d", exp < 0 ? '-' : '+', std::abs(exp));
    return out + eb;
  }
  if (exp < 0) {
    out += "0." + std::string(-exp - 1, '0') + digits;
  } else if (static_cast<size_t>(exp) + 1 >= digits.size()) {
    out += digits + std::string(exp + 1 - digits.size(), '0');
  } else {
    out += digits.substr(0, exp + 1) + "." + digits.substr(exp + 1);
  }
  return out;
}

std::string Lower(std::string s) {
  for (char& c : s) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return s;
}

Error YamlError(const YAML::Mark& mark, const std::string& msg) {
  if (mark.line >= 0) return Error("yaml: line " + std::to_string(mark.line + 1) + ": " + msg);
  return Error("yaml: " + msg);
}

class Converter {
 public:
  explicit Converter(const Limits& limits) : limits_(limits) {}

  Expected<Value> Convert(const YAML::Node& node, size_t depth) {
    if (depth > limits_.max_depth) {
      return Fail(YamlError(node.Mark(), "exceeded max depth of " + std::to_string(limits_.max_depth)));
    }
    if (++values_ > limits_.max_values) {
      return Fail(YamlError(node.Mark(), "document expands to more than " +
                                             std::to_string(limits_.max_values) +
                                             " values (excessive aliasing)"));
    }
    const std::string& tag = node.Tag();
    switch (node.Type()) {
      case YAML::NodeType::Undefined:
      case YAML::NodeType::Null:
        if (tag == "tag:yaml.org,2002:str" || tag == "!")
          return Value::Text(node.IsScalar() ? node.Scalar() : "");
        return Value();
      case YAML::NodeType::Scalar:
        return Scalar(node);
      case YAML::NodeType::Sequence: {
        Value list = Value::List();
        for (const auto& item : node) {
          auto v = Convert(item, depth + 1);
          if (!v) return v;
          list.Append(std::move(*v));
        }
        return list;
      }
      case YAML::NodeType::Map: {
        Value map = Value::Map();
        std::vector<int> lines;
        for (const auto& entry : node) {
          auto k = Convert(entry.first, depth + 1);
          if (!k) return k;
          if (k->is_list() || k->is_map())
            return Fail(YamlError(entry.first.Mark(), "invalid map key: a list or map"));
          for (size_t i = 0; i < map.size(); ++i) {
            if (map.key(i) == *k) {
              return Fail(YamlError(entry.first.Mark(), "mapping key " + Quote(k->ToString()) +
                                                            " already defined at line " +
                                                            std::to_string(lines[i])));
            }
          }
          auto v = Convert(entry.second, depth + 1);
          if (!v) return v;
          lines.push_back(entry.first.Mark().line + 1);
          map.Set(std::move(*k), std::move(*v));
        }
        return map;
      }
    }
    return Value();
  }

 private:
  static std::string Quote(const std::string& s) { return "\"" + s + "\""; }

  Expected<Value> Scalar(const YAML::Node& node) {
    const std::string& s = node.Scalar();
    const std::string& tag = node.Tag();
    if (tag == "?") return TypePlainScalar(s);
    if (tag == "!" || tag == "tag:yaml.org,2002:str") return Value::Text(s);
    // Explicit core tags: the text must fit the tag.
    Value typed = TypePlainScalar(s);
    auto mismatch = [&] { return Fail(YamlError(node.Mark(), "cannot decode " + Quote(s) + " as " + tag)); };
    if (tag == "tag:yaml.org,2002:int") return typed.is_int() ? Expected<Value>(typed) : mismatch();
    if (tag == "tag:yaml.org,2002:float") {
      if (typed.is_int()) return Value::Float(static_cast<double>(typed.integer()));
      return typed.is_float() ? Expected<Value>(typed) : mismatch();
    }
    if (tag == "tag:yaml.org,2002:bool") return typed.is_bool() ? Expected<Value>(typed) : mismatch();
    if (tag == "tag:yaml.org,2002:null") return typed.is_null() ? Expected<Value>(typed) : mismatch();
    // Other tags (local or unknown): the value as if untagged.
    return typed;
  }

  Limits limits_;
  size_t values_ = 0;
};

void EmitValue(YAML::Emitter& out, const Value& v);

void EmitText(YAML::Emitter& out, const std::string& s) {
  Value typed = TypePlainScalar(s);
  std::string lower = Lower(s);
  bool yaml11_bool =
      lower == "yes" || lower == "no" || lower == "on" || lower == "off" || lower == "y" || lower == "n";
  // Also texts that only look like numbers to older readers (1_000, 0b1, 012, +.5).
  bool numberish =
      !s.empty() && (IsDigit(s[0]) || ((s[0] == '-' || s[0] == '+' || s[0] == '.') && s.size() > 1));
  if (!typed.is_text() || yaml11_bool || numberish) {
    out << YAML::DoubleQuoted << s;
  } else {
    out << s;
  }
}

std::string FloatText(double d) {
  if (std::isnan(d)) return ".nan";
  if (std::isinf(d)) return d > 0 ? ".inf" : "-.inf";
  char buf[64];
  auto res = std::to_chars(buf, buf + sizeof buf, d);
  std::string s(buf, res.ptr);
  if (s.find_first_of(".e") == std::string::npos) s += ".0";
  return s;
}

void EmitValue(YAML::Emitter& out, const Value& v) {
  switch (v.type()) {
    case Value::Type::kNull:
      out << YAML::Null;
      break;
    case Value::Type::kText:
      EmitText(out, v.text());
      break;
    case Value::Type::kInt:
      out << v.integer();
      break;
    case Value::Type::kFloat:
      out << FloatText(v.number());
      break;
    case Value::Type::kBool:
      out << (v.boolean() ? "true" : "false");
      break;
    case Value::Type::kList:
      if (v.items().empty()) {
        out << YAML::Flow << YAML::BeginSeq << YAML::EndSeq;
        break;
      }
      out << YAML::BeginSeq;
      for (const auto& item : v.items()) EmitValue(out, item);
      out << YAML::EndSeq;
      break;
    case Value::Type::kMap:
      if (v.size() == 0) {
        out << YAML::Flow << YAML::BeginMap << YAML::EndMap;
        break;
      }
      out << YAML::BeginMap;
      for (size_t i = 0; i < v.size(); ++i) {
        out << YAML::Key;
        EmitValue(out, v.key(i));
        out << YAML::Value;
        EmitValue(out, v.value(i));
      }
      out << YAML::EndMap;
      break;
  }
}

}  // namespace

Value Value::Text(std::string s) {
  Value v;
  v.type_ = Type::kText;
  v.text_ = std::move(s);
  return v;
}
Value Value::Int(int64_t i) {
  Value v;
  v.type_ = Type::kInt;
  v.int_ = i;
  return v;
}
Value Value::Float(double d) {
  Value v;
  v.type_ = Type::kFloat;
  v.float_ = d;
  return v;
}
Value Value::Bool(bool b) {
  Value v;
  v.type_ = Type::kBool;
  v.bool_ = b;
  return v;
}
Value Value::List(std::vector<Value> items) {
  Value v;
  v.type_ = Type::kList;
  v.items_ = std::move(items);
  return v;
}
Value Value::Map() {
  Value v;
  v.type_ = Type::kMap;
  return v;
}

const Value* Value::Find(std::string_view key) const {
  if (type_ != Type::kMap) return nullptr;
  for (size_t i = 0; i < keys_.size(); ++i) {
    if (keys_[i].is_text() && keys_[i].text_ == key) return &items_[i];
  }
  return nullptr;
}

Value* Value::Find(std::string_view key) {
  return const_cast<Value*>(static_cast<const Value*>(this)->Find(key));
}

void Value::Set(std::string key, Value v) { Set(Text(std::move(key)), std::move(v)); }

void Value::Set(Value key, Value v) {
  if (type_ != Type::kMap) *this = Map();
  for (size_t i = 0; i < keys_.size(); ++i) {
    if (keys_[i] == key) {
      items_[i] = std::move(v);
      return;
    }
  }
  keys_.push_back(std::move(key));
  items_.push_back(std::move(v));
}

bool Value::Erase(std::string_view key) {
  if (type_ != Type::kMap) return false;
  for (size_t i = 0; i < keys_.size(); ++i) {
    if (keys_[i].is_text() && keys_[i].text_ == key) {
      keys_.erase(keys_.begin() + i);
      items_.erase(items_.begin() + i);
      return true;
    }
  }
  return false;
}

std::string Value::ToString() const {
  switch (type_) {
    case Type::kNull:
      return "<nil>";
    case Type::kText:
      return text_;
    case Type::kInt:
      return std::to_string(int_);
    case Type::kFloat:
      return GoFloat(float_);
    case Type::kBool:
      return bool_ ? "true" : "false";
    case Type::kList: {
      std::string s = "[";
      for (size_t i = 0; i < items_.size(); ++i) {
        if (i) s.push_back(' ');
        s.append(items_[i].ToString());
      }
      s.push_back(']');
      return s;
    }
    case Type::kMap: {
      std::string s = "map[";
      for (size_t i = 0; i < keys_.size(); ++i) {
        if (i) s.push_back(' ');
        s.append(keys_[i].ToString());
        s.push_back(':');
        s.append(items_[i].ToString());
      }
      s.push_back(']');
      return s;
    }
  }
  return "";
}

bool Value::operator==(const Value& o) const {
  if (type_ != o.type_) return false;
  switch (type_) {
    case Type::kNull:
      return true;
    case Type::kText:
      return text_ == o.text_;
    case Type::kInt:
      return int_ == o.int_;
    case Type::kFloat:
      return float_ == o.float_ || (std::isnan(float_) && std::isnan(o.float_));
    case Type::kBool:
      return bool_ == o.bool_;
    case Type::kList:
      return items_ == o.items_;
    case Type::kMap:
      return keys_ == o.keys_ && items_ == o.items_;
  }
  return false;
}

Value TypePlainScalar(const std::string& s) {
  if (s.empty() || s == "~" || s == "null" || s == "Null" || s == "NULL") return Value();
  if (s == "true" || s == "True" || s == "TRUE") return Value::Bool(true);
  if (s == "false" || s == "False" || s == "FALSE") return Value::Bool(false);
  std::string_view v = s;
  auto parse_int = [&](std::string_view digits, int base, bool neg) -> std::optional<Value> {
    uint64_t u = 0;
    auto r = std::from_chars(digits.data(), digits.data() + digits.size(), u, base);
    if (r.ec == std::errc() && r.ptr == digits.data() + digits.size()) {
      if (!neg && u <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
        return Value::Int(static_cast<int64_t>(u));
      }
      if (neg && u <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max()) + 1) {
        return Value::Int(static_cast<int64_t>(0 - u));
      }
    }
    // Too large for 64 bits: kept as a float, as Go's decoder does.
    double d = 0;
    for (char c : digits) d = d * base + (IsDigit(c) ? c - '0' : (c | 0x20) - 'a' + 10);
    return Value::Float(neg ? -d : d);
  };
  if (v.starts_with("0o") && AllOf(v.substr(2), IsOctal)) return *parse_int(v.substr(2), 8, false);
  if (v.starts_with("0x") && AllOf(v.substr(2), IsHex)) return *parse_int(v.substr(2), 16, false);
  {
    bool neg = !v.empty() && v[0] == '-';
    std::string_view digits = !v.empty() && (v[0] == '-' || v[0] == '+') ? v.substr(1) : v;
    if (AllOf(digits, IsDigit)) return *parse_int(digits, 10, neg);
  }
  for (std::string_view inf : {".inf", ".Inf", ".INF"}) {
    if (v == inf || (v.size() == inf.size() + 1 && (v[0] == '+' || v[0] == '-') && v.substr(1) == inf)) {
      return Value::Float(v[0] == '-' ? -std::numeric_limits<double>::infinity()
                                      : std::numeric_limits<double>::infinity());
    }
  }
  if (v == ".nan" || v == ".NaN" || v == ".NAN")
    return Value::Float(std::numeric_limits<double>::quiet_NaN());
  if (IsCoreFloat(v)) {
    double d = 0;
    std::string_view f = v[0] == '+' ? v.substr(1) : v;
    auto r = std::from_chars(f.data(), f.data() + f.size(), d);
    if (r.ec == std::errc() || r.ec == std::errc::result_out_of_range) return Value::Float(d);
  }
  return Value::Text(s);
}

Expected<Value> Parse(std::string_view text, const Limits& limits) {
  YAML::Node root;
  try {
    root = YAML::Load(std::string(text));
  } catch (const YAML::DeepRecursion& e) {
    return Fail(YamlError(e.mark, "exceeded max depth of " + std::to_string(e.depth())));
  } catch (const YAML::ParserException& e) {
    return Fail(YamlError(e.mark, e.msg));
  } catch (const YAML::Exception& e) {
    return Fail(YamlError(e.mark, e.msg));
  }
  try {
    return Converter(limits).Convert(root, 0);
  } catch (const YAML::Exception& e) {
    return Fail(YamlError(e.mark, e.msg));
  }
}

nlohmann::ordered_json ToJson(const Value& v) {
  switch (v.type()) {
    case Value::Type::kNull:
      return nullptr;
    case Value::Type::kText:
      return v.text();
    case Value::Type::kInt:
      return v.integer();
    case Value::Type::kFloat:
      if (!std::isfinite(v.number())) return nullptr;
      return v.number();
    case Value::Type::kBool:
      return v.boolean();
    case Value::Type::kList: {
      nlohmann::ordered_json a = nlohmann::ordered_json::array();
      for (const auto& item : v.items()) a.push_back(ToJson(item));
      return a;
    }
    case Value::Type::kMap: {
      nlohmann::ordered_json o = nlohmann::ordered_json::object();
      for (size_t i = 0; i < v.size(); ++i) {
        const Value& k = v.key(i);
        o[k.is_text() ? k.text() : k.is_null() ? "null" : k.ToString()] = ToJson(v.value(i));
      }
      return o;
    }
  }
  return nullptr;
}

Expected<nlohmann::ordered_json> YamlToJson(std::string_view text, const Limits& limits) {
  auto v = Parse(text, limits);
  if (!v) return std::unexpected(v.error());
  return ToJson(*v);
}

std::string Emit(const Value& v) {
  YAML::Emitter out;
  out.SetIndent(2);
  EmitValue(out, v);
  std::string s = out.c_str();
  if (s.empty() || s.back() != '\n') s.push_back('\n');
  return s;
}

}  // namespace kivo::yaml
