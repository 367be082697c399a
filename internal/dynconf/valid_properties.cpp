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
  for (auto& later = Later(); !later.empty();) {
    auto adds = std::move(later.front());
    later.erase(later.begin());
    adds();
  }
  return names;
}
}  // namespace

void AddValidConfigFilePropertyNamesLater(std::function<void()> adds) { Later().push_back(std::move(adds)); }

void AddValidConfigFilePropertyName(std::string_view name) {
  auto& names = Names();
  if (std::find(names.begin(), names.end(), name) == names.end()) names.emplace_back(name);
}

const std::vector<std::string>& ValidProperties() { return Names(); }

bool IsValidConfigFilePropertyName(std::string_view name) {
  const auto& names = Names();
  return std::find(names.begin(), names.end(), name) != names.end();
}

}  // namespace kivo::dynconf
