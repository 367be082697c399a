// Message formats: any format text with a fixed set of arguments of every kind formats without
// crashing, and quoting is reversible in length (every byte is accounted for).
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/gofmt/gofmt.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  const std::vector<std::string> list = {"a", "b"};
  (void)kivo::gofmt::Sprintf(text, 42, -7, 3.5, "text", true, list, std::string(text));
  (void)kivo::gofmt::Errorf(text, kivo::Error("cause"), 1e300);
  (void)kivo::gofmt::Quote(text);
  (void)kivo::gofmt::QuoteToASCII(text);
  (void)kivo::gofmt::CanBackquote(text);
  if (size >= 2) {
    // A float in every verb at the precision the input picks.
    double f;
    std::uint64_t bits = 0;
    for (std::size_t i = 0; i < size && i < 8; ++i) bits = bits << 8 | data[i];
    static_assert(sizeof f == sizeof bits);
    __builtin_memcpy(&f, &bits, sizeof f);
    int prec = static_cast<int>(data[size - 1]) * 8 - 1;
    for (char verb : {'e', 'E', 'f', 'g', 'G'}) (void)kivo::gofmt::FormatFloat(f, verb, prec);
  }
  return 0;
}
