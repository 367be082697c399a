// Decoding a JSON string where it lies, for answers too large to hold twice.
#pragma once

#include <cstddef>
#include <string>

namespace kivo::json {

// Makes `text` the decoded string of the string token that stands at [at, at + size) of it,
// decoding where the token lies, so that a string of any length costs no second copy of it. The
// decoding is strict: false, with `text` untouched, when the token is no valid string or holds
// invalid UTF-8, a lone surrogate or a raw control character (which a strict decoder refuses, and
// a caller then reads with one that names the fault).
bool TakeStringInPlace(std::string& text, size_t at, size_t size);

}  // namespace kivo::json
