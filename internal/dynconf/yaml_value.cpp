#include "internal/dynconf/yaml_value.h"

#include <yaml-cpp/yaml.h>

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <limits>

#include "platform/gofmt/gofmt.h"

namespace kivo::dynconf {
namespace {

bool AllDigits(std::string_view s, int base) {
  if (s.empty()) return false;
  for (char c : s) {
    bool ok = base == 8    ? (c >= '0' && c <= '7')
              : base == 16 ? std::isxdigit(static_cast<unsigned char>(c)) != 0
                           : (c >= '0' && c <= '9');
    if (!ok) return false;
  }
  return true;
}

bool IsCoreFloat(std::string_view s) {
  size_t i = 0;
  if (i < s.size() && (s[i] == '-' || s[i] == '+')) ++i;
  size_t int_digits = 0, frac_digits = 0;
  while (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i]))) ++i, ++int_digits;
  if (i < s.size() && s[i] == '.') {
    ++i;
    while (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i]))) ++i, ++frac_digits;
  }
  if (int_digits == 0 && frac_digits == 0) return false;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < s.size() && (s[i] == '-' || s[i] == '+')) ++i;
    size_t exp_digits = 0;
    while (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i]))) ++i, ++exp_digits;
    if (exp_digits == 0) return false;
  }
  return i == s.size();
}

Value ParseInteger(std::string_view digits, int base, bool negative, const std::string& whole) {
  errno = 0;
  std::string d(digits);
  unsigned long long u = std::strtoull(d.c_str(), nullptr, base);
  if (errno == ERANGE ||
      u > static_cast<unsigned long long>(std::numeric_limits<int64_t>::max()) + (negative ? 1 : 0)) {
    return Value(std::strtod(whole.c_str(), nullptr));
  }
  if (negative) return Value(static_cast<int64_t>(0 - u));
  return Value(static_cast<int64_t>(u));
}

Value FromNode(const YAML::Node& node);

Value ScalarValue(const YAML::Node& node) {
  const std::string& text = node.Scalar();
  const std::string& tag = node.Tag();
  if (tag == "!" || tag == "tag:yaml.org,2002:str") return Value(text);
  if (tag == "?" || tag.empty()) return ResolvePlainScalar(text);
  if (tag == "tag:yaml.org,2002:null") return Value();
  if (tag == "tag:yaml.org,2002:bool" || tag == "tag:yaml.org,2002:int" || tag == "tag:yaml.org,2002:float") {
    Value v = ResolvePlainScalar(text);
    if (!v.IsString()) return v;
  }
  return Value(text);
}

Value FromNode(const YAML::Node& node) {
  switch (node.Type()) {
    case YAML::NodeType::Undefined:
    case YAML::NodeType::Null:
      // An explicitly quoted empty text comes as a scalar; a Null node is a plain empty value.
      return Value();
    case YAML::NodeType::Scalar:
      return ScalarValue(node);
    case YAML::NodeType::Sequence: {
      List list;
      for (const auto& item : node) list.push_back(FromNode(item));
      return Value(std::move(list));
    }
    case YAML::NodeType::Map: {
      AnyKeyMap any;
      bool text_keys = true;
      for (const auto& kv : node) {
        Value k = FromNode(kv.first);
        if (!k.IsString()) text_keys = false;
        any.emplace_back(std::move(k), FromNode(kv.second));
      }
      if (text_keys) {
        Map m;
        for (auto& [k, v] : any) m.insert_or_assign(k.AsString(), std::move(v));
        return Value(std::move(m));
      }
      return Value(std::move(any));
    }
  }
  return Value();
}

bool NeedsQuotes(const std::string& s) {
  if (s.empty()) return true;
  if (!ResolvePlainScalar(s).IsString()) return true;
  // Words that YAML 1.1 readers take as booleans, so that other readers agree too.
  static const char* const kOld[] = {"y",  "Y",  "yes", "Yes", "YES", "n",   "N",   "no",
                                     "No", "NO", "on",  "On",  "ON",  "off", "Off", "OFF"};
  for (const char* w : kOld) {
    if (s == w) return true;
  }
  return false;
}

std::string FloatText(double f) {
  if (std::isnan(f)) return ".nan";
  if (std::isinf(f)) return f > 0 ? ".inf" : "-.inf";
  std::string t = gofmt::FormatFloat(f, 'g', -1);
  if (t.find_first_of(".eEn") == std::string::npos) t += ".0";
  return t;
}

void Emit(YAML::Emitter& out, const Value& v) {
  switch (v.kind()) {
    case Value::Kind::kNull:
      out << YAML::Null;
      break;
    case Value::Kind::kString:
      if (NeedsQuotes(v.AsString())) {
        out << YAML::DoubleQuoted << v.AsString();
      } else {
        out << v.AsString();
      }
      break;
    case Value::Kind::kInt:
      out << std::to_string(v.AsInt());
      break;
    case Value::Kind::kFloat:
      out << FloatText(v.AsFloat());
      break;
    case Value::Kind::kBool:
      out << v.AsBool();
      break;
    case Value::Kind::kList:
      if (v.AsList().empty()) {
        out << YAML::Flow << YAML::BeginSeq << YAML::EndSeq;
        break;
      }
      out << YAML::BeginSeq;
      for (const auto& e : v.AsList()) Emit(out, e);
      out << YAML::EndSeq;
      break;
    case Value::Kind::kStringList:
      if (v.AsStringList().empty()) {
        out << YAML::Flow << YAML::BeginSeq << YAML::EndSeq;
        break;
      }
      out << YAML::BeginSeq;
      for (const auto& e : v.AsStringList()) Emit(out, Value(e));
      out << YAML::EndSeq;
      break;
    case Value::Kind::kMap:
      if (v.AsMap().empty()) {
        out << YAML::Flow << YAML::BeginMap << YAML::EndMap;
        break;
      }
      out << YAML::BeginMap;
      for (const auto& [k, e] : v.AsMap()) {
        out << YAML::Key;
        Emit(out, Value(k));
        out << YAML::Value;
        Emit(out, e);
      }
      out << YAML::EndMap;
      break;
    case Value::Kind::kStringMap:
      if (v.AsStringMap().empty()) {
        out << YAML::Flow << YAML::BeginMap << YAML::EndMap;
        break;
      }
      out << YAML::BeginMap;
      for (const auto& [k, e] : v.AsStringMap()) {
        out << YAML::Key;
        Emit(out, Value(k));
        out << YAML::Value;
        Emit(out, Value(e));
      }
      out << YAML::EndMap;
      break;
    case Value::Kind::kAnyKeyMap:
      if (v.AsAnyKeyMap().empty()) {
        out << YAML::Flow << YAML::BeginMap << YAML::EndMap;
        break;
      }
      out << YAML::BeginMap;
      for (const auto& [k, e] : v.AsAnyKeyMap()) {
        out << YAML::Key;
        Emit(out, k);
        out << YAML::Value;
        Emit(out, e);
      }
      out << YAML::EndMap;
      break;
  }
}

}  // namespace

Value ResolvePlainScalar(const std::string& s) {
  if (s.empty() || s == "~" || s == "null" || s == "Null" || s == "NULL") return Value();
  if (s == "true" || s == "True" || s == "TRUE") return Value(true);
  if (s == "false" || s == "False" || s == "FALSE") return Value(false);
  std::string_view v = s;
  if (v.starts_with("0o") && AllDigits(v.substr(2), 8)) return ParseInteger(v.substr(2), 8, false, s);
  if (v.starts_with("0x") && AllDigits(v.substr(2), 16)) return ParseInteger(v.substr(2), 16, false, s);
  bool negative = false;
  std::string_view digits = v;
  if (!digits.empty() && (digits[0] == '-' || digits[0] == '+')) {
    negative = digits[0] == '-';
    digits.remove_prefix(1);
  }
  if (AllDigits(digits, 10)) return ParseInteger(digits, 10, negative, s);
  std::string_view unsigned_part = digits;
  if (unsigned_part == ".inf" || unsigned_part == ".Inf" || unsigned_part == ".INF") {
    return Value(negative ? -std::numeric_limits<double>::infinity()
                          : std::numeric_limits<double>::infinity());
  }
  if (s == ".nan" || s == ".NaN" || s == ".NAN") return Value(std::numeric_limits<double>::quiet_NaN());
  if (IsCoreFloat(v)) return Value(std::strtod(s.c_str(), nullptr));
  return Value(s);
}

Expected<Value> ParseYaml(std::string_view text) {
  try {
    YAML::Node node = YAML::Load(std::string(text));
    return FromNode(node);
  } catch (const YAML::Exception& e) {
    std::string msg = e.msg;
    if (!e.mark.is_null()) return errors::Fail(gofmt::Sprintf("yaml: line %d: %s", e.mark.line + 1, msg));
    return errors::Fail("yaml: " + msg);
  } catch (const std::exception& e) {
    return errors::Fail(std::string("yaml: ") + e.what());
  }
}

std::string EmitYaml(const Value& value) {
  YAML::Emitter out;
  out.SetIndent(2);
  out.SetNullFormat(YAML::LowerNull);
  out.SetBoolFormat(YAML::TrueFalseBool);
  out.SetBoolFormat(YAML::LowerCase);
  Emit(out, value);
  std::string text = out.c_str();
  if (!text.empty() && text.back() != '\n') text += '\n';
  return text;
}

}  // namespace kivo::dynconf
