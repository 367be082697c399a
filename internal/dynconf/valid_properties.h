// The names a configuration file may use as top-level keys: the reserved flag names of the
// generated commands and the flags of the engine commands' shared flag set, registered at start
// (the engine ones when the names are first read).
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace kivo::dynconf {

void AddValidConfigFilePropertyName(std::string_view name);
// Registers names when they are first read (a configuration file to check): `adds` runs then
// and adds its names.
void AddValidConfigFilePropertyNamesLater(std::function<void()> adds);
// In registration order, without repeats.
const std::vector<std::string>& ValidProperties();
bool IsValidConfigFilePropertyName(std::string_view name);

}  // namespace kivo::dynconf
