/*
 * Rewrites a request in place for the next redirect hop; FollowRedirect neither sends it nor calls
 * DropCredentials, so both are left to its caller.
 */
#include "platform/http/redirect.h"

namespace kivo::http {

void DropCredentials(Headers& headers) {
  for (std::string_view name : kCredentialHeaders) headers.Del(name);
}

Expected<bool> FollowRedirect(Request& req, const Response& res, size_t hop, std::string_view first_method) {
  if (!res.IsRedirect() || !res.headers.Has("Location")) return false;
  if (hop >= kMaxRedirects) return std::unexpected(TooManyRedirects(first_method, res));
  // Location is resolved before req changes, so every error return leaves the request as it was.
  auto loc = res.Location();
  if (!loc) return std::unexpected(loc.error());
  if (res.status == 301 || res.status == 302 || res.status == 303) {
    if (req.method != "HEAD") req.method = "GET";
    req.body = nullptr;
    // Describes the body just dropped; a 307 or 308 skips this branch and keeps both.
    req.headers.Del("Content-Type");
  }
  req.url = *loc;
  return true;
}

}  // namespace kivo::http
