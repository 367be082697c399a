// Media-type sniffing of bodies without a declared type.
#include "net/sniff.h"

#include <gtest/gtest.h>

namespace kivo::net {
namespace {

using namespace std::literals;

// Checks a table of byte strings against the media type DetectContentType gives. The rows pair
// whole signatures with cut or altered ones: eight bytes beginning "\0asm" are wasm, while their
// first three alone fall back to application/octet-stream.
TEST(DetectContentType, SignaturesWithNulBytesNeedTheirWholeLength) {
  struct Case {
    std::string_view data;
    std::string want;
  };
  // The sv suffix keeps the length of literals with NUL bytes; converted from a plain char
  // pointer, the wasm row would end at its first byte and be empty.
  const Case cases[] = {
      {"", "text/plain; charset=utf-8"},
      {"just words", "text/plain; charset=utf-8"},
      {"  <HTML><body>", "text/html; charset=utf-8"},
      {"\x00\x61\x73\x6D\x01\x00\x00\x00"sv, "application/wasm"},
      {"\x00\x61\x73"sv, "application/octet-stream"},
      {"OggS\x00\x02"sv, "application/ogg"},
      {"OggS!"sv, "text/plain; charset=utf-8"},
      {"Rar!\x1A\x07\x00\x01"sv, "application/x-rar-compressed"},
      {"Rar!\x1A\x07\x01\x00"sv, "application/x-rar-compressed"},
      {"Rar!\x1A\x07\x05\x00"sv, "application/octet-stream"},
      {"\x89PNG\r\n\x1a\n\0\0\0\rIHDR"sv, "image/png"},
  };
  for (const auto& c : cases) EXPECT_EQ(DetectContentType(c.data), c.want) << ::testing::PrintToString(c.data);
}

}  // namespace
}  // namespace kivo::net
