/*
 * Turns engine error codes and records into readable text, and carries doubles through JSON,
 * including the values that a JSON number cannot express. OrbError::ToError wraps Text, which
 * takes the code's name from ReadableCodeName. Float64 has one text codec, MarshalJSON and
 * UnmarshalJSON; the nlohmann hooks send strings and all output through it, while plain numbers
 * come straight from the parsed tree.
 */
#include "pavo/errors.h"

#include <charconv>
#include <cmath>
#include <limits>

#include "pavo/rawjson.h"
#include "platform/console/controls.h"
#include "platform/json/decode_error.h"
#include "platform/json/json.h"
#include "platform/url/url.h"

namespace kivo::pavo {
using errors::Fail;

std::string ReadableCodeName(int code) {
  std::string name(ErrorCodeLookup(code));
  // A code without a table entry gives an empty name with no prefix to cut, so Text would end in
  // "(7 )" for an unknown code 7.
  if (name.starts_with("LOCERR_")) name.erase(0, 7);
  for (char& c : name) {
    if (c == '_') c = ' ';
  }
  return name;
}

std::string OrbError::Text() const {
  // The engine chose both texts; on a terminal they are read, never obeyed.
  return console::EscapeControls(parameter, console::TextKind::kName) + ": " +
         console::EscapeControls(message) + " (" + std::to_string(code) + " " + ReadableCodeName(code) + ")";
}

Error OrbError::ToError() const { return Error::Kind(Text(), std::string(kEngineError), code); }

std::string Float64::MarshalJSON() const {
  if (std::isnan(value)) return "\"NaN\"";
  if (std::isinf(value)) return value > 0 ? "\"Infinity\"" : "\"-Infinity\"";
  // Fixed notation has no exponent, so extreme doubles need more than 300 characters; 512 holds
  // every finite value, which is why r.ec is not read.
  char buf[512];
  auto r = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed);
  return std::string(buf, r.ptr);
}

Status Float64::UnmarshalJSON(std::string_view raw) {
  if (raw == "\"NaN\"") {
    value = std::numeric_limits<double>::quiet_NaN();
    return {};
  }
  if (raw == "\"Infinity\"" || raw == "\"+Infinity\"") {
    value = std::numeric_limits<double>::infinity();
    return {};
  }
  if (raw == "\"-Infinity\"") {
    value = -std::numeric_limits<double>::infinity();
    return {};
  }
  std::string_view digits = raw;
  // from_chars alone would also take "inf" or "01", so the JSON grammar is checked first.
  if (json::KindOf(raw) != json::Kind::kNumber || !json::Validate(raw) || raw.front() != digits.front() ||
      raw.find_first_of(" \t\r\n") != std::string_view::npos) {
    value = 0;
    return Fail("strconv.ParseFloat: parsing " + url::Quote(raw) + ": invalid syntax");
  }
  double v = 0;
  auto r = std::from_chars(digits.data(), digits.data() + digits.size(), v, std::chars_format::general);
  if (r.ec == std::errc::result_out_of_range) {
    bool negative = digits.starts_with('-');
    // Out of range one way or the other: a huge magnitude, or one too small to represent.
    bool tiny = digits.find_first_of("eE") != std::string_view::npos &&
                digits.substr(digits.find_first_of("eE") + 1).starts_with('-');
    // Underflow counts as success: "-1e-400" gives -0.0, while "1e400" gives infinity and fails.
    if (tiny) {
      value = negative ? -0.0 : 0.0;
      return {};
    }
    value = negative ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
    return Fail("strconv.ParseFloat: parsing " + url::Quote(raw) + ": value out of range");
  }
  if (r.ec != std::errc() || r.ptr != digits.data() + digits.size() || digits.empty()) {
    value = 0;
    return Fail("strconv.ParseFloat: parsing " + url::Quote(raw) + ": invalid syntax");
  }
  value = v;
  return {};
}

namespace {
template <typename J>
void FromJson(const J& j, Float64& f) {
  if (j.is_null()) {
    f.value = 0;
  } else if (j.is_number()) {
    f.value = j.template get<double>();
  } else if (j.is_string()) {
    // dump restores the quotes that parsing removed, so the names match byte for byte. Failures
    // are thrown because nlohmann conversions report errors that way.
    if (auto st = f.UnmarshalJSON(j.dump()); !st) throw std::invalid_argument(st.error().message());
  } else {
    throw std::invalid_argument(json::TypeMismatchText("number", j.type_name()));
  }
}
}  // namespace

void from_json(const nlohmann::json& j, Float64& f) { FromJson(j, f); }
void from_json(const nlohmann::ordered_json& j, Float64& f) { FromJson(j, f); }

// A plain double would not do here: nlohmann writes NaN and the infinities as null.
void to_json(nlohmann::ordered_json& j, const Float64& f) { j = RawNode(f.MarshalJSON()); }

}  // namespace kivo::pavo
