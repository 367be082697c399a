#include "builder/custom.h"

#include <cctype>
#include <nlohmann/json.hpp>

#include "platform/crypto/crypto.h"
#include "platform/gofmt/gofmt.h"
#include "platform/json/json.h"

namespace kivo::builder {

std::string article(std::string_view word) {
  if (word.empty()) return "a";
  char c = static_cast<char>(std::tolower(static_cast<unsigned char>(word.front())));
  return c == 'a' || c == 'e' || c == 'i' || c == 'o' ? "an" : "a";
}

Expected<std::string> editBody(std::string_view method, std::string_view fetched, std::string_view edited) {
  if (method != "PATCH") return std::string(edited);
  if (auto s = json::Check(edited); !s) return std::unexpected(s.error());
  if (auto s = json::Check(fetched); !s) return std::unexpected(s.error());
  nlohmann::json before = nlohmann::json::parse(fetched);
  nlohmann::json after = nlohmann::json::parse(edited);
  return nlohmann::json::diff(before, after).dump();
}

Expected<std::string> newUUID() {
  auto b = crypto::RandomBytes(16);
  if (!b) return std::unexpected(b.error());
  std::string u = *b;
  u[6] = static_cast<char>((static_cast<unsigned char>(u[6]) & 0x0f) | 0x40);
  u[8] = static_cast<char>((static_cast<unsigned char>(u[8]) & 0x3f) | 0x80);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (size_t i = 0; i < 16; ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) out += '-';
    out += kHex[static_cast<unsigned char>(u[i]) >> 4];
    out += kHex[static_cast<unsigned char>(u[i]) & 15];
  }
  return out;
}

}  // namespace kivo::builder
