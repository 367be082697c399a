// The header of the on-premise server's cross-site request key. The REST caller writes it as
// named here; the login form and the host's authorization store it under its canonical name
// (CanonicalHeaderKey), as header maps keep their names.
#pragma once

#include <string_view>

namespace kivo::http {

inline constexpr std::string_view kXrfKeyHeader = "X-Kivo-XrfKey";

}  // namespace kivo::http
