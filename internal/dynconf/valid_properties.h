// The names a configuration file may use as top-level keys: the reserved flag names of the
// generated commands and the flags of the engine commands' shared flag set, registered at start.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace kivo::dynconf {

void AddValidConfigFilePropertyName(std::string_view name);
// In registration order, without repeats.
const std::vector<std::string>& ValidProperties();
bool IsValidConfigFilePropertyName(std::string_view name);

}  // namespace kivo::dynconf
