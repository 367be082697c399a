// The engine's error record and the number type of engine records that may hold NaN or the
// infinities.
#pragma once

#include <cstddef>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "platform/errors/error.h"

namespace kivo::pavo {

// The kind of every error made from an engine's refusal; code() is the engine's error code.
inline constexpr std::string_view kEngineError = "pavo.engine";

// The "error" member of an engine response.
struct OrbError {
  int code = 0;
  std::string parameter;
  std::string message;

  // "parameter: message (code READABLE NAME)", the only form in which engine errors are shown.
  std::string Text() const;
  // As an error value: the text, with the kind kEngineError and the code.
  Error ToError() const;
  bool operator==(const OrbError&) const = default;
};

// The constant name of an engine error code ("LOCERR_APP_NOT_FOUND"), or "" for a code the
// table does not hold.
std::string_view ErrorCodeLookup(int code);
// The name without "LOCERR_" and with blanks for "_" ("APP NOT FOUND").
std::string ReadableCodeName(int code);
// The number of codes in the table.
size_t ErrorCodeCount();

// A float64 whose JSON form writes NaN and the infinities as the strings "NaN", "Infinity"
// and "-Infinity", and every other value as the shortest decimal number in fixed notation.
struct Float64 {
  double value = 0;

  Float64() = default;
  Float64(double v) : value(v) {}  // NOLINT: a number of its own kind
  operator double() const { return value; }

  std::string MarshalJSON() const;
  // Reads the raw JSON text: the four quoted names (with "+Infinity") byte for byte, else a
  // JSON number. A text that is not a number sets 0 and fails; a number beyond the range sets
  // the infinity of its sign and fails.
  Status UnmarshalJSON(std::string_view raw);
};

// For engine records read with nlohmann: a number, one of the quoted names, or null (0).
void from_json(const nlohmann::json& j, Float64& f);
void from_json(const nlohmann::ordered_json& j, Float64& f);
// For engine records written by pavo::Marshal: the text of MarshalJSON, kept verbatim.
void to_json(nlohmann::ordered_json& j, const Float64& f);

}  // namespace kivo::pavo
