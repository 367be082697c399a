// The pieces of request building and response reading that the invoker is made of, kept apart
// so that each can be tested on its own.
#pragma once

#include <chrono>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "net/invoker.h"

namespace kivo::net {

// Each "/"-separated segment percent-encoded, ":" as "%3A"; "://" stays inside its segment.
std::string pathEscape(std::string_view path);
// The first value of each name, percent-decoded, form-encoded in name order, blanks as "%20".
std::string encode(const url::Values& q);
// "application/problem+json; charset=utf-8" -> "application/json"; "" when not type/subtype.
std::string getContentTypeFromHeader(std::string_view header);
std::string extractHTMLTitle(std::string_view text);
std::vector<std::string> splitLinkValue(std::string_view s, char sep);
std::vector<std::string> deprecationLinks(const http::Headers& h);
std::optional<std::time_t> parseDeprecationDate(const std::string& raw);
void checkDeprecation(const std::optional<DeprecationInfo>& d, const http::Headers& h);
// Warns when the server answers with another API version than the request's; the default API
// version it names follows from the program's build date.
void checkAPIVersionMismatch(const http::Headers& request, const http::Headers& response,
                             std::string_view build_date);
// The wait before a retry (Retry-After seconds or date, else the interval), never overflowing.
std::chrono::milliseconds retryWait(const http::Headers& h, int64_t interval_seconds, std::time_t now);

}  // namespace kivo::net
