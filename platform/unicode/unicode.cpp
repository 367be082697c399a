/*
 * Wraps utf8proc for single code points: decoding and encoding go through its UTF-8 functions, the
 * letter tests share one category lookup, and case mapping is its simple one-to-one form.
 */
#include "platform/unicode/unicode.h"

#include <utf8proc.h>

namespace kivo::unicode {
namespace {

utf8proc_category_t Category(char32_t cp) { return utf8proc_category(static_cast<utf8proc_int32_t>(cp)); }

}  // namespace

size_t Decode(std::string_view text, char32_t& cp) {
  if (text.empty()) return 0;
  utf8proc_int32_t out = -1;
  utf8proc_ssize_t n = utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(text.data()),
                                        static_cast<utf8proc_ssize_t>(text.size()), &out);
  // Invalid UTF-8 gives a negative count. Returning before the assignment leaves cp untouched.
  if (n <= 0) return 0;
  cp = static_cast<char32_t>(out);
  return static_cast<size_t>(n);
}

void Append(std::string& out, char32_t cp) {
  // Four bytes are the longest UTF-8 form. A value beyond the Unicode range, such as 0x110000,
  // encodes to 0 bytes, so the append adds nothing.
  utf8proc_uint8_t buf[4];
  utf8proc_ssize_t n = utf8proc_encode_char(static_cast<utf8proc_int32_t>(cp), buf);
  out.append(reinterpret_cast<const char*>(buf), static_cast<size_t>(n));
}

bool IsUpper(char32_t cp) { return Category(cp) == UTF8PROC_CATEGORY_LU; }
bool IsLower(char32_t cp) { return Category(cp) == UTF8PROC_CATEGORY_LL; }

bool IsLetter(char32_t cp) {
  switch (Category(cp)) {
    case UTF8PROC_CATEGORY_LU:
    case UTF8PROC_CATEGORY_LL:
    case UTF8PROC_CATEGORY_LT:
    case UTF8PROC_CATEGORY_LM:
    case UTF8PROC_CATEGORY_LO:
      return true;
    default:
      return false;
  }
}

char32_t ToUpper(char32_t cp) {
  return static_cast<char32_t>(utf8proc_toupper(static_cast<utf8proc_int32_t>(cp)));
}
char32_t ToLower(char32_t cp) {
  return static_cast<char32_t>(utf8proc_tolower(static_cast<utf8proc_int32_t>(cp)));
}

}  // namespace kivo::unicode
