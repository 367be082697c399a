// API descriptions as JSON: any text is loaded (references resolved) or refused with an error,
// and the strip pass never crashes.
#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string_view>

#include "pkg/spec/spec.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  (void)kivo::spec::LoadFromData(text);
  std::ostringstream removed;
  (void)kivo::spec::Strip(text, removed);
  return 0;
}
