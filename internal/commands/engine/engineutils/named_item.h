// A listed entity: its id and title, and with its type where the listing gives one.
#pragma once

#include <nlohmann/json.hpp>
#include <string>

namespace kivo::engineutils {

struct NamedItem {
  std::string ID;
  std::string Title;
};
inline void to_json(nlohmann::ordered_json& j, const NamedItem& n) {
  j = nlohmann::ordered_json{{"kId", n.ID}, {"title", n.Title}};
}

struct NamedItemWithType {
  std::string ID;
  std::string Type;
  std::string Title;
};
inline void to_json(nlohmann::ordered_json& j, const NamedItemWithType& n) {
  j = nlohmann::ordered_json::object();
  j["kId"] = n.ID;
  if (!n.Type.empty()) j["kType"] = n.Type;
  j["title"] = n.Title;
}

}  // namespace kivo::engineutils
