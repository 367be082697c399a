// Media types as a Content-Type value names them. Servers and proxies write the same type in
// several ways ("text/html; charset=utf-8", "text/html;charset=utf-8", "Text/HTML"), so a type is
// told by its type and subtype alone, without regard to case, whatever parameters follow.
#pragma once

#include <string_view>

#include "platform/ascii/ascii.h"

namespace kivo::http {

// Whether the Content-Type value `value` names the media type `want`: "type/subtype", or
// "type/*" for any subtype of the type. What follows the first ";" is left out, and so are
// the blanks around the rest.
constexpr bool IsMediaType(std::string_view value, std::string_view want) {
  const std::string_view essence = ascii::Trim(value.substr(0, value.find(';')));
  if (want.ends_with("/*")) {
    want.remove_suffix(1);
    return essence.size() >= want.size() && ascii::EqualFold(essence.substr(0, want.size()), want);
  }
  return ascii::EqualFold(essence, want);
}

}  // namespace kivo::http
