// The encoder of tree values and texts, writing them the way Go's encoding/json writes them, apart
// from the scanner of JSON text (platform/json/json.h).
#pragma once

#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <string_view>

#include "platform/errors/error.h"

namespace kivo::json {

struct EncodeOptions {
  // Write <, > and & as \u003c, \u003e and \u0026 (Go's default).
  bool escape_html = true;
};

// A text as Go's encoder writes a string, quotes included.
std::string QuoteString(std::string_view s, const EncodeOptions& options = {});
// The same, written at the end of out.
void AppendQuotedString(std::string& out, std::string_view s, const EncodeOptions& options = {});
// A float64 as Go's encoder writes it; NaN and infinities cannot be written.
Expected<std::string> FormatNumber(double f);

// Marks a binary node as JSON text to be written as it is (a raw message), not as base64.
inline constexpr std::uint64_t kRawJsonSubtype = 0x52;

// The value as Go's encoding/json writes it: no white space, object keys in byte order for json
// (insertion order for ordered_json), integers as integers, floats as float64 text, raw JSON nodes
// (binary with kRawJsonSubtype) as their text, other binary values as base64 strings. NaN and infinities give
// Go's "json: unsupported value: NaN" error.
Expected<std::string> Marshal(const nlohmann::json& value, const EncodeOptions& options = {});
Expected<std::string> Marshal(const nlohmann::ordered_json& value, const EncodeOptions& options = {});
// Marshal, then Indent (json.MarshalIndent).
Expected<std::string> MarshalIndent(const nlohmann::json& value, std::string_view prefix,
                                    std::string_view indent, const EncodeOptions& options = {});
Expected<std::string> MarshalIndent(const nlohmann::ordered_json& value, std::string_view prefix,
                                    std::string_view indent, const EncodeOptions& options = {});

}  // namespace kivo::json
