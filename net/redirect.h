// The one redirect policy of calls to the platform, shared by the invoker of operations and the
// REST caller: which answers are followed, what the next hop asks, and which credentials a hop to
// another origin loses.
#pragma once

#include <cstddef>
#include <string_view>

#include "platform/errors/error.h"
#include "platform/http/http.h"

namespace kivo::net {

// The headers that carry the configured server's credentials; a hop to another origin sends none
// of them (nor the headers the settings add, which the caller drops by name).
inline constexpr std::string_view kCredentialHeaders[] = {"Authorization", "Cookie", "X-Kivo-XrfKey",
                                                          "Proxy-Authorization"};

void DropCredentials(http::Headers& headers);

// After `res` answered `req`, hop `hop` (from 1) of a chain that began with `first_method`: false
// when the answer ends the chain (no followed redirect, or no Location); true when `req` is now
// the next hop's request (after 301, 302 and 303 a GET without body, HEAD staying HEAD). A
// redirect past http::kMaxRedirects hops ends with TooManyRedirects, a bad Location with its error.
Expected<bool> FollowRedirect(http::Request& req, const http::Response& res, size_t hop,
                              std::string_view first_method);

}  // namespace kivo::net
