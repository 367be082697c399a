// The JSON pretty-printer of the log for any value the JSON library can convert. It needs the
// whole library, which most files that log do not, so it stands apart from log.h and json_text.h.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <type_traits>

#include "internal/log/json_text.h"

namespace kivo::log {

template <typename T>
std::string FormatAsJSON(const T& value) {
  // A record written with to_json for ordered_json keeps its declaration order.
  if constexpr (std::is_constructible_v<nlohmann::ordered_json, const T&>) {
    return FormatAsJSON(nlohmann::ordered_json(value));
  } else {
    return FormatAsJSON(nlohmann::json(value));
  }
}

}  // namespace kivo::log
