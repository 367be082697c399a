// Build information: fixed when the program is built, stored once at start.
#pragma once

#include <string>
#include <string_view>

namespace kivo::info {

void SetInfo(std::string version, std::string commit, std::string build_date);
const std::string& Version();
const std::string& Commit();
const std::string& BuildDate();

// The API version a build speaks by default: the latest of November, August, May and February
// not later than the build month ("YYYY-MM").
std::string DefaultAPIVersion();
std::string defaultAPIVersionFrom(std::string_view build_date);

// The texts the build system fixed (used by the entry to call SetInfo).
std::string_view BuiltVersion();
std::string_view BuiltCommit();
std::string_view BuiltDate();

}  // namespace kivo::info
