// Media-type sniffing of bodies that arrive without a Content-Type (the WHATWG MIME Sniffing
// rules over the first 512 bytes, as web servers and browsers apply them).
#pragma once

#include <string>
#include <string_view>

namespace kivo::net {

// "text/html; charset=utf-8", "image/png", "text/plain; charset=utf-8",
// "application/octet-stream", ...
std::string DetectContentType(std::string_view data);

}  // namespace kivo::net
