// URLs as a server value, a link or a redirect target give them: parsing must never crash, and a
// parsed URL printed and parsed again gives the same text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "platform/url/url.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  if (auto u = kivo::url::Parse(text)) {
    std::string once = u->String();
    if (auto again = kivo::url::Parse(once); again && again->String() != once) std::abort();
  }
  (void)kivo::url::ParseRequestURI(text);
  (void)kivo::url::ParseQuery(text);
  (void)kivo::url::PathUnescape(text);
  (void)kivo::url::QueryUnescape(text);
  return 0;
}
