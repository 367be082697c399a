// API descriptions through every reader: the text read as JSON by the pull reader, by the tree
// readers alone and by the full parser alone gives the same document (places, extensions, the
// converted operations and the conversion's messages) or the same error; read as YAML the same
// holds, and the YAML text that goes straight to JSON text gives the JSON text of the YAML tree.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "pkg/spec/internal.h"
#include "pkg/spec/spec.h"
#include "platform/json/encode.h"
#include "platform/yaml/yaml.h"
#include "tests/fuzz/fuzz_support.h"
#include "tests/pkg/spec/observed_reading.h"

namespace {

namespace spec = kivo::spec;
using spec::detail::Readers;

std::string ReadWith(Readers readers, const std::string& path, const std::string& text) {
  spec::detail::ReadersInUse() = readers;
  std::string seen = spec::ObservedReading(path, text);
  spec::detail::ReadersInUse() = Readers::kAll;
  return seen;
}

void SameByEveryReader(const std::string& path, const std::string& text) {
  const std::string pulled = ReadWith(Readers::kAll, path, text);
  if (ReadWith(Readers::kTrees, path, text) != pulled) std::abort();
  if (ReadWith(Readers::kFullParser, path, text) != pulled) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  (void)kivo::fuzz::TemporaryHome();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  SameByEveryReader("/d/api.json", text);
  auto plain = kivo::yaml::PlainJsonText(text);
  auto tree = kivo::yaml::YamlToJson(text);
  if (!plain) {
    if (tree) std::abort();
  } else if (*plain) {
    if (!tree) std::abort();
    auto encoded = kivo::json::Marshal(*tree);
    if (!encoded || *encoded != **plain) std::abort();
  }
  if (tree) SameByEveryReader("/d/api.yaml", text);
  return 0;
}
