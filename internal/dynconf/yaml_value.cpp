/*
 * Converts between the YAML library's tree and the settings' Value, walking both recursively.
 * Parsing and scalar typing go through FromYaml, emitting through ToYaml. The two aren't exact
 * inverses: FromYaml produces neither a StringList nor a StringMap, so such a value, once written
 * and read again, comes back as a List or a Map and no longer compares equal.
 */
#include "internal/dynconf/yaml_value.h"

#include "platform/yaml/yaml.h"

namespace kivo::dynconf {
namespace {

Value FromYaml(const yaml::Value& v) {
  switch (v.type()) {
    case yaml::Value::Type::kNull:
      return Value();
    case yaml::Value::Type::kText:
      return Value(v.text());
    case yaml::Value::Type::kInt:
      return Value(v.integer());
    case yaml::Value::Type::kFloat:
      return Value(v.number());
    case yaml::Value::Type::kBool:
      return Value(v.boolean());
    case yaml::Value::Type::kList: {
      List list;
      for (const auto& item : v.items()) list.push_back(FromYaml(item));
      return Value(std::move(list));
    }
    case yaml::Value::Type::kMap: {
      // One key that isn't text changes the form of the whole map: {a: 1, 2: b} becomes an
      // AnyKeyMap with the keys "a" and 2. An empty map leaves the flag true and becomes an empty
      // Map.
      bool text_keys = true;
      for (size_t i = 0; i < v.size(); ++i) text_keys = text_keys && v.key(i).is_text();
      if (text_keys) {
        Map m;
        // Should a key occur twice, the later value wins. The document's order is lost here, as
        // Map sorts by key; the pairs below keep it.
        for (size_t i = 0; i < v.size(); ++i) m.insert_or_assign(v.key(i).text(), FromYaml(v.value(i)));
        return Value(std::move(m));
      }
      AnyKeyMap any;
      for (size_t i = 0; i < v.size(); ++i) any.emplace_back(FromYaml(v.key(i)), FromYaml(v.value(i)));
      return Value(std::move(any));
    }
  }
  return Value();
}

yaml::Value ToYaml(const Value& v) {
  switch (v.kind()) {
    case Value::Kind::kNull:
      return yaml::Value();
    case Value::Kind::kString:
      return yaml::Value::Text(v.AsString());
    case Value::Kind::kInt:
      return yaml::Value::Int(v.AsInt());
    case Value::Kind::kFloat:
      return yaml::Value::Float(v.AsFloat());
    case Value::Kind::kBool:
      return yaml::Value::Bool(v.AsBool());
    case Value::Kind::kList: {
      yaml::Value list = yaml::Value::List();
      for (const auto& e : v.AsList()) list.Append(ToYaml(e));
      return list;
    }
    case Value::Kind::kStringList: {
      yaml::Value list = yaml::Value::List();
      // The element is wrapped as a text node without being typed again, so "12" stays text
      // instead of turning into an integer.
      for (const auto& e : v.AsStringList()) list.Append(yaml::Value::Text(e));
      return list;
    }
    case Value::Kind::kMap: {
      yaml::Value m = yaml::Value::Map();
      for (const auto& [k, e] : v.AsMap()) m.Set(k, ToYaml(e));
      return m;
    }
    case Value::Kind::kStringMap: {
      yaml::Value m = yaml::Value::Map();
      for (const auto& [k, e] : v.AsStringMap()) m.Set(k, yaml::Value::Text(e));
      return m;
    }
    case Value::Kind::kAnyKeyMap: {
      yaml::Value m = yaml::Value::Map();
      // Keys here can be of any kind, even lists or maps, so they are converted like the values.
      for (const auto& [k, e] : v.AsAnyKeyMap()) m.Set(ToYaml(k), ToYaml(e));
      return m;
    }
  }
  return yaml::Value();
}

}  // namespace

Value ResolvePlainScalar(const std::string& text) { return FromYaml(yaml::TypePlainScalar(text)); }

// Only the parse can fail, and its error is passed on as it is, without naming a source; the
// conversion after it has no failure path.
Expected<Value> ParseYaml(std::string_view text) {
  auto v = yaml::Parse(text);
  if (!v) return errors::Fail(v.error());
  return FromYaml(*v);
}

std::string EmitYaml(const Value& value) { return yaml::Emit(ToYaml(value)); }

}  // namespace kivo::dynconf
