// The kinds of error that more than one module makes or looks for, named once, so that two
// spellings of one kind cannot both be in use (Error::Is compares kinds by their text).
#pragma once

#include <string_view>

namespace kivo::errors {

// A file or folder that is not there (ENOENT).
inline constexpr std::string_view kNotExist = "not-exist";
// Any other failure of a call to the operating system; the errno is the error's code.
inline constexpr std::string_view kOs = "os";
// A value the caller gave that cannot be used.
inline constexpr std::string_view kInvalidArgument = "invalid-argument";
// A named thing (an alias, a context) that is not there.
inline constexpr std::string_view kNotFound = "not-found";
// "-h" or "--help" on a command line: not a failure, the command shows its help.
inline constexpr std::string_view kHelpRequested = "help";

}  // namespace kivo::errors
