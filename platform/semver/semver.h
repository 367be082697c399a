// Semantic versions in the form with a leading "v" (v1.2.3-rc.1+build): validity and the
// precedence of Semantic Versioning 2.0.0. The short forms v1 and v1.2 are valid and read with
// zeros for the missing numbers; a short form with a prerelease or build part is not.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kivo::semver {

struct Version {
  unsigned long long major = 0, minor = 0, patch = 0;
  std::vector<std::string> prerelease;  // the dot-separated identifiers
};

// The parsed version, or none when text is not valid (it must begin with "v").
std::optional<Version> Parse(std::string_view text);
bool IsValid(std::string_view text);
// -1, 0 or 1 by precedence. An invalid version is older than every valid one, and two invalid
// ones are equal.
int Compare(std::string_view a, std::string_view b);

}  // namespace kivo::semver
