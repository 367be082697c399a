// The text of one scalar as a YAML document writes it, for the reader that must keep it: a
// version written 1.0 is not the number 1.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kivo::yaml {

// The scalar reached from the root of the first document through the map keys `keys`, as the
// document writes it (a quoted scalar without its quotes; for an alias, the anchored scalar's
// text); nothing when no scalar stands there or the text is not YAML.
std::optional<std::string> ScalarSourceText(std::string_view text, const std::vector<std::string>& keys);

}  // namespace kivo::yaml
