// Output templates (--template): any text parses or fails with an error, and a parsed template
// runs over a small document without crashing.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/template/template.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto t = kivo::tmpl::Parse(text, {}, "fuzz");
  if (!t) return 0;
  kivo::tmpl::Value::List items = {kivo::tmpl::Value("a"), kivo::tmpl::Value(2), kivo::tmpl::Value(2.5),
                                   kivo::tmpl::Value(true), kivo::tmpl::Value(nullptr)};
  std::string out;
  (void)kivo::tmpl::Execute(*t, kivo::tmpl::Value(items), out);
  return 0;
}
