// The byte classes and error wording that the whole-text scanner and the streaming indenter
// share, so that both report a syntax error in the same words.
#pragma once

#include <cstddef>
#include <string>

namespace kivo::json::detail {

inline constexpr size_t kMaxDepth = 10000;

inline bool IsSpace(int c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
inline bool IsDigit(int c) { return c >= '0' && c <= '9'; }
inline bool IsHex(int c) { return IsDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// The character of a syntax error as Go's scanner names it.
std::string QuoteChar(unsigned char c);

}  // namespace kivo::json::detail
