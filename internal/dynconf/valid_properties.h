// The names a configuration file may use as top-level keys: the reserved flag names of the
// generated commands, then the flags of the engine commands' shared flag set. The list is fixed,
// so every run, and every caller within one process, checks a file against the same names.
#pragma once

#include <span>
#include <string_view>

namespace kivo::dynconf {

// In the order a near miss is matched against them (the first closest name is suggested).
std::span<const std::string_view> ValidProperties();
bool IsValidConfigFilePropertyName(std::string_view name);

}  // namespace kivo::dynconf
