// Unicode code points as the program reads them from UTF-8 text: decoding and encoding one code
// point, letter classes and simple case mapping by the Unicode character database.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace kivo::unicode {

// Decodes the code point that begins text into cp; the number of bytes it takes, or 0 when text
// is empty or does not begin with a valid UTF-8 sequence (cp is then left as it was).
size_t Decode(std::string_view text, char32_t& cp);
// Appends the UTF-8 form of cp; a value that is no code point appends nothing.
void Append(std::string& out, char32_t cp);

// The letter classes: upper case (Lu), lower case (Ll), any letter (Lu, Ll, Lt, Lm, Lo).
bool IsUpper(char32_t cp);
bool IsLower(char32_t cp);
bool IsLetter(char32_t cp);
// Simple (one to one) case mapping; cp itself when it has no other case.
char32_t ToUpper(char32_t cp);
char32_t ToLower(char32_t cp);

}  // namespace kivo::unicode
