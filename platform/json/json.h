// JSON text as bytes: bodies from a server or a file that go out again keep their number text,
// escapes and key order, so they are scanned here rather than parsed into a tree and dumped.
// The encoder of tree values is platform/json/encode.h, the plain texts of decoding errors
// platform/json/decode_error.h.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/errors/error.h"

namespace kivo::json {

// Whether text is one JSON value (RFC 8259), with optional white space around it (json.Valid).
bool Validate(std::string_view text);
// As Validate, with Go's syntax error text when it is not valid ("invalid character 'x' looking
// for beginning of value", "unexpected end of JSON input").
Status Check(std::string_view text);
// Whether text is valid JSON that the strictest decoders take too, for certain: in well-formed
// UTF-8 (RFC 3629), with no \u escape of a surrogate that is not half of a pair, and no number
// that may be beyond a double's range (one that reads as infinite). False leaves it open: such
// a decoder may still take the text.
bool SurelyStrict(std::string_view text);
// Whether a valid JSON text holds, in a string or a key, a \u escape of a surrogate that is not
// half of a pair: such an escape names no character, and no UTF-8 text can carry it.
bool HasLoneSurrogate(std::string_view text);
// The text with each such escape made the escape of U+FFFD, which is what Go's decoder reads it
// as; the text keeps its length.
std::string ReplaceLoneSurrogates(std::string_view text);

// The text without insignificant white space (json.Compact).
Expected<std::string> Compact(std::string_view text);
// The text re-indented (json.Indent): every value of an object or array on a new line that
// begins with `prefix` and one `indent` per nesting level, ": " after keys, {} and [] kept
// as they are. The first line gets no prefix; white space after the value is kept.
Expected<std::string> Indent(std::string_view text, std::string_view prefix, std::string_view indent);

enum class Kind { kInvalid, kObject, kArray, kString, kNumber, kBool, kNull };
// The kind of the value that begins at the first byte of `value`.
inline Kind KindAt(std::string_view value) {
  if (value.empty()) return Kind::kInvalid;
  switch (value[0]) {
    case '{':
      return Kind::kObject;
    case '[':
      return Kind::kArray;
    case '"':
      return Kind::kString;
    case 't':
    case 'f':
      return Kind::kBool;
    case 'n':
      return Kind::kNull;
    default:
      return value[0] == '-' || (value[0] >= '0' && value[0] <= '9') ? Kind::kNumber : Kind::kInvalid;
  }
}
// The kind of the value that begins at the first byte of `value` that is not white space.
Kind KindOf(std::string_view value);
// The kind's name as a decoder's type errors give it ("object", "array", "string", "number",
// "bool", "null"; "value" for text that is not JSON).
std::string_view KindName(Kind kind);

// One member of an object: its decoded key, the key as written (with its quotes) and the
// value's bytes, all views into the scanned text (value.data() - text.data() is its offset).
struct Member {
  std::string key;
  std::string_view raw_key;
  std::string_view value;
};

// The members of the object in `text`, in the order written. An error when text is not valid
// JSON or not an object.
Expected<std::vector<Member>> Members(std::string_view text);
// The elements of the array in `text`, in order, as views into text.
Expected<std::vector<std::string_view>> Elements(std::string_view text);
// Calls `visit` for each member in order until it returns false; validates the whole text first.
Status ForEachMember(std::string_view text, const std::function<bool(const Member&)>& visit);
// Calls `visit` for each element in order until it returns false; validates the whole text first.
Status ForEachElement(std::string_view text, const std::function<bool(std::string_view)>& visit);

// The text of a JSON string token (with its quotes) decoded as Go decodes it: invalid UTF-8
// and lone surrogates become U+FFFD. Nothing when the token is not a valid string.
std::optional<std::string> Unquote(std::string_view token);

}  // namespace kivo::json
