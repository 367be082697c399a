// The byte classes and error wording that the whole-text scanner and the streaming indenter
// share, so that both report a syntax error in the same words.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace kivo::json::detail {

inline constexpr size_t kMaxDepth = 10000;

inline bool IsSpace(int c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
inline bool IsDigit(int c) { return c >= '0' && c <= '9'; }
inline bool IsHex(int c) { return IsDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// The character of a syntax error as Go's scanner names it.
std::string QuoteChar(unsigned char c);

// The length of the valid UTF-8 sequence at the start of s (RFC 3629: no overlong forms, no
// surrogates, nothing past U+10FFFF), or 0 when it is not valid.
size_t ValidRuneLength(std::string_view s);
// The value of a hexadecimal digit already known to be one.
int HexValue(char c);
// Decodes the escape at p (its backslash) onto out and moves p past it. False for an escape
// that is not JSON; a lone surrogate becomes U+FFFD as Go decodes it, or is refused as a strict
// parser refuses it.
bool AppendEscape(const char*& p, const char* end, std::string& out, bool replace_lone_surrogates);
// Decodes the text between the quotes of a valid string token onto out, as Go decodes it:
// invalid UTF-8 and lone surrogates become U+FFFD.
void AppendUnquoted(std::string_view text, std::string& out);

}  // namespace kivo::json::detail
