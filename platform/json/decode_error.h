// The plain texts of failed parses and typed reads of the JSON library, apart from the scanner
// (platform/json/json.h), for the many readers of settings and answers that only word an error.
#pragma once

#include <exception>
#include <string>
#include <string_view>

namespace kivo::json {

// A failed parse or typed read of the JSON library as a plain message that says what was
// expected ("expected a string, found a number", "invalid JSON at line 1, column 3: ..."), with
// where it happened in front when where is given. The library's own tags never show.
std::string DecodeErrorText(const std::exception& e, std::string_view where = {});
// "expected a string, found a number": the plain form of a value of the wrong JSON type, from
// the type names ("object", "string", "bool" or "boolean", ...).
std::string TypeMismatchText(std::string_view want, std::string_view found);

}  // namespace kivo::json
