#include "internal/dynconf/valid_properties.h"

#include <algorithm>

namespace kivo::dynconf {
namespace {
std::vector<std::function<void()>>& Later() {
  static std::vector<std::function<void()>> later;
  return later;
}

std::vector<std::string>& Names() {
  static std::vector<std::string> names;
  return names;
}

// The names with the ones still to come added.
const std::vector<std::string>& AllNames() {
  for (auto& later = Later(); !later.empty();) {
    auto adds = std::move(later.front());
    later.erase(later.begin());
    adds();
  }
  return Names();
}
}  // namespace

void AddValidConfigFilePropertyNamesLater(std::function<void()> adds) { Later().push_back(std::move(adds)); }

void AddValidConfigFilePropertyName(std::string_view name) {
  auto& names = Names();
  if (std::find(names.begin(), names.end(), name) == names.end()) names.emplace_back(name);
}

const std::vector<std::string>& ValidProperties() { return AllNames(); }

bool IsValidConfigFilePropertyName(std::string_view name) {
  const auto& names = AllNames();
  return std::find(names.begin(), names.end(), name) != names.end();
}

}  // namespace kivo::dynconf
