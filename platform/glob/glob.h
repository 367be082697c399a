// File-name patterns as Go's path/filepath matches them: "*" any run of characters but "/",
// "?" one character but "/", "[a-z]" / "[^a-z]" classes, "\" escaping the next character.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/errors/error.h"

namespace kivo::glob {

// The error of a malformed pattern: "syntax error in pattern".
inline constexpr std::string_view kBadPattern = "syntax error in pattern";

// Whether name matches the whole pattern. A malformed pattern is an error (kind
// "glob.bad-pattern"), also when the name would not match anyway.
Expected<bool> Match(std::string_view pattern, std::string_view name);

// The names matching pattern, as Go's filepath.Glob gives them with `base` as the working
// folder: relative patterns are looked up under base (the process's working folder when base
// is empty) and their matches are given relative to base, sorted per folder; absolute
// patterns give absolute matches. The working folder is never changed. I/O errors are
// ignored; only a malformed pattern is an error.
Expected<std::vector<std::string>> Glob(std::string_view base, std::string_view pattern);

}  // namespace kivo::glob
