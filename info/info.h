// Build information: fixed when the program is built. The entry hands it to its run in the run's
// services; an in-process run has none (an empty version, so it never looks for a new release).
#pragma once

#include <string>
#include <string_view>

namespace kivo::info {

// What a run was built as: its version, commit and date ("YYYY-MM-DDTHH:MM:SSZ"), each empty
// when unknown.
struct BuildInfo {
  std::string version;
  std::string commit;
  std::string date;
};

// The API version a build speaks by default: the latest of November, August, May and February
// not later than the build month ("YYYY-MM"), or than the current month when the build's date
// is not one.
std::string DefaultAPIVersion(const BuildInfo& build);
std::string defaultAPIVersionFrom(std::string_view build_date);

// The texts the build system fixed (the entry's BuildInfo).
std::string_view BuiltVersion();
std::string_view BuiltCommit();
std::string_view BuiltDate();

}  // namespace kivo::info
