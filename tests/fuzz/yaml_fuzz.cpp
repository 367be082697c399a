// Configuration and description files through the YAML reader: any input gives a value or an
// error, within the reader's bounds, and a value written out reads back the same.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string_view>

#include "platform/yaml/yaml.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  if (auto v = kivo::yaml::Parse(text)) {
    auto back = kivo::yaml::Parse(kivo::yaml::Emit(*v));
    if (!back || !(*back == *v)) std::abort();
    (void)kivo::yaml::ToJson(*v);
  }
  (void)kivo::yaml::YamlToJson(text);
  return 0;
}
