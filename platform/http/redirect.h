// The one redirect policy of the program, shared by Client::Follow, the invoker of operations and
// the REST caller: which answers are followed, what the next hop asks, and which credentials a hop
// to another host loses.
#pragma once

#include <cstddef>
#include <string_view>

#include "platform/errors/error.h"
#include "platform/http/http.h"
#include "platform/http/xrf_key.h"

namespace kivo::http {

// The headers that carry credentials; a hop that leaves the host they were given for sends none
// of them (the invoker and the REST caller also drop the headers the settings add, by name), and
// the traffic log shows none of their values.
inline constexpr std::string_view kCredentialHeaders[] = {
    "Authorization", "Proxy-Authorization", "Cookie",        "Cookie2",
    "Set-Cookie",    "Www-Authenticate",    kXrfKeyHeader, "X-Kivo-Session"};

void DropCredentials(Headers& headers);

// After `res` answered `req`, hop `hop` (from 1) of a chain that began with `first_method`: false
// when the answer ends the chain (no followed redirect, or no Location); true when `req` is now
// the next hop's request (after 301, 302 and 303 a GET without body, HEAD staying HEAD). A
// redirect past kMaxRedirects hops ends with TooManyRedirects, a bad Location with its error.
Expected<bool> FollowRedirect(Request& req, const Response& res, size_t hop, std::string_view first_method);

}  // namespace kivo::http
