/*
 * Turns a dynamically typed value into words: a Go type name, the kind a settings file would show,
 * or a printable text. Each function switches on kind(), which is the index of the variant's
 * current alternative, so a case may only call the As getter of its own kind; any other throws
 * std::bad_variant_access. Text() calls itself for nested values.
 */
#include "internal/dynconf/value.h"

#include "platform/gofmt/gofmt.h"
#include "platform/json/decode_error.h"

namespace kivo::dynconf {

std::string Value::TypeName() const {
  switch (kind()) {
    case Kind::kNull:
      return "<nil>";
    case Kind::kString:
      return "string";
    case Kind::kInt:
      return "int";
    case Kind::kFloat:
      return "float64";
    case Kind::kBool:
      return "bool";
    case Kind::kList:
      return "[]interface {}";
    case Kind::kStringList:
      return "[]string";
    case Kind::kMap:
      return "map[string]interface {}";
    case Kind::kStringMap:
      return "map[string]string";
    case Kind::kAnyKeyMap:
      return "map[interface {}]interface {}";
  }
  return "<nil>";
}

// Merges what TypeName() keeps apart: the two list kinds give one word and the three map kinds
// another, so a message doesn't depend on how the value is stored.
std::string_view Value::KindWord() const {
  switch (kind()) {
    case Kind::kNull:
      return "null";
    case Kind::kString:
      return "string";
    case Kind::kInt:
      return "integer";
    case Kind::kFloat:
      return "number";
    case Kind::kBool:
      return "boolean";
    case Kind::kList:
    case Kind::kStringList:
      return "sequence";
    case Kind::kMap:
    case Kind::kStringMap:
    case Kind::kAnyKeyMap:
      return "mapping";
  }
  return "null";
}

// Only the kind of v enters the message, not its content; where is put in front unchanged.
Error KindMismatch(const Value& v, std::string_view where, std::string_view want) {
  return Error(std::string(where) + ": " + json::TypeMismatchText(want, v.KindWord()));
}

std::string Value::Text() const {
  switch (kind()) {
    case Kind::kNull:
      return "<nil>";
    case Kind::kString:
      return AsString();
    case Kind::kInt:
      return std::to_string(AsInt());
    case Kind::kFloat:
      return gofmt::FormatFloat(AsFloat(), 'g', -1);
    case Kind::kBool:
      return AsBool() ? "true" : "false";
    // Elements are neither quoted nor escaped, so the text can't be split back: a list of "a b"
    // and "c" prints "[a b c]", as does one of "a", "b" and "c". A null element shows as "<nil>".
    case Kind::kList: {
      std::string out = "[";
      for (size_t i = 0; i < AsList().size(); ++i) {
        out += (i ? " " : "");
        out += AsList()[i].Text();
      }
      return out + "]";
    }
    case Kind::kStringList: {
      std::string out = "[";
      for (size_t i = 0; i < AsStringList().size(); ++i) {
        out += (i ? " " : "");
        out += AsStringList()[i];
      }
      return out + "]";
    }
    case Kind::kMap: {
      std::string out = "map[";
      bool first = true;
      // std::map iterates in key order, so b=1 and a=2 print as "map[a:2 b:1]" whatever order they
      // were added in.
      for (const auto& [k, v] : AsMap()) {
        {
          out += (first ? "" : " ");
          out += k + ":" + v.Text();
        }
        first = false;
      }
      return out + "]";
    }
    case Kind::kStringMap: {
      std::string out = "map[";
      bool first = true;
      for (const auto& [k, v] : AsStringMap()) {
        {
          out += (first ? "" : " ");
          out += k + ":" + v;
        }
        first = false;
      }
      return out + "]";
    }
    case Kind::kAnyKeyMap: {
      std::string out = "map[";
      bool first = true;
      // These pairs sit in a vector, so they print in stored order, unsorted, and a repeated key
      // appears twice.
      for (const auto& [k, v] : AsAnyKeyMap()) {
        {
          out += (first ? "" : " ");
          out += k.Text() + ":" + v.Text();
        }
        first = false;
      }
      return out + "]";
    }
  }
  return "";
}

}  // namespace kivo::dynconf
