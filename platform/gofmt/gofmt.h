// Temporary minimal Go-style formatting; replaced by the full package.
#pragma once
#include <cstdio>
#include <string>
#include <string_view>
namespace kivo::gofmt {
inline std::string Quote(std::string_view s) {
  std::string out = "\"";
  for (unsigned char c : s) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\t': out += "\\t"; break;
      case '\r': out += "\\r"; break;
      default:
        if (c < 0x20 || c == 0x7f) { char b[8]; std::snprintf(b, sizeof b, "\\x%02x", c); out += b; }
        else out.push_back(static_cast<char>(c));
    }
  }
  return out + "\"";
}
inline std::string FormatFloat(double v, char, int) { char b[64]; std::snprintf(b, sizeof b, "%g", v); return b; }
}  // namespace kivo::gofmt
