// Server bodies through the raw JSON scanner: the compactor and re-indenter accept exactly what
// the validator accepts, and compacting an indented text gives the compact text back.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "platform/json/json.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  bool valid = kivo::json::Validate(text);
  auto compact = kivo::json::Compact(text);
  if (compact.has_value() != valid) std::abort();
  auto indented = kivo::json::Indent(text, "", "  ");
  if (valid) {
    if (!indented) std::abort();
    auto back = kivo::json::Compact(*indented);
    if (!back || *back != *compact) std::abort();
    (void)kivo::json::Members(text);
    (void)kivo::json::Elements(text);
  }
  return 0;
}
