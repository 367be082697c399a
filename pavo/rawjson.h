// JSON for the engine's wire: trees the program builds are written the way the engine
// expects (keys in declaration order, no HTML escaping, no newline), and raw JSON that came
// from a caller or the engine travels inside such a tree unchanged.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "platform/errors/error.h"

namespace kivo::pavo {

// JSON text passed through as it is (compacted when sent). Empty means absent.
struct RawJson {
  std::string text;

  RawJson() = default;
  explicit RawJson(std::string t) : text(std::move(t)) {}
  bool empty() const { return text.empty(); }
  bool operator==(const RawJson&) const = default;
};

// A node of a tree that pavo::Marshal writes as the given JSON text, byte for byte.
nlohmann::ordered_json RawNode(std::string text);

// The tree as compact JSON: object keys in the tree's order, strings without HTML escaping,
// integers as integers, floats in Go's float64 form, raw nodes as their text.
Expected<std::string> Marshal(const nlohmann::ordered_json& value);

// Raw JSON members of records: written as their text (compacted), read back as the member's
// JSON. Reading goes through a parsed tree, so number spellings of the engine may change.
void to_json(nlohmann::ordered_json& j, const RawJson& r);
void from_json(const nlohmann::json& j, RawJson& r);

}  // namespace kivo::pavo
