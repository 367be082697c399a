// HTML as the program reads it from the error pages of servers.
#pragma once

#include <string>
#include <string_view>

namespace kivo::html {

// The text of a title element whose raw content (what stands between <title> and </title>) is
// raw, as an HTML parser gives it: character references decoded. raw holds no tags, so the
// parse is flat.
std::string DecodeTitleText(std::string_view raw);

}  // namespace kivo::html
