// The log's JSON pretty-printer of texts, bytes and JSON trees, apart from the log itself, for the
// files that format values and do not log (internal/log/format_json.h adds any other value).
#pragma once

#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <string_view>
#include <vector>

namespace kivo::log {

// JSON text taken as it is by FormatAsJSON (a response body, a file's bytes).
struct RawJSON {
  std::string_view text;
};

// The value as JSON indented by two blanks, with a final line end. Raw JSON and bytes are the
// JSON text unchanged; any other value, a text included, is written by the Go-style encoder
// (keys sorted for nlohmann::json and maps, declaration order for records converted to
// ordered_json). A value that cannot be written is logged at the error level and gives the
// empty text; text that is not JSON gives the empty text.
std::string FormatAsJSON(RawJSON raw);
std::string FormatAsJSON(const std::vector<std::uint8_t>& bytes);
std::string FormatAsJSON(const std::vector<char>& bytes);
std::string FormatAsJSON(const nlohmann::json& value);
std::string FormatAsJSON(const nlohmann::ordered_json& value);
// Any other value through its JSON conversion: internal/log/format_json.h, which brings the
// whole JSON library to the few files that format records.

}  // namespace kivo::log
