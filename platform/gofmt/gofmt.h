// Message formatting that prints byte for byte what a Go program prints: strconv.Quote, the
// float64 text forms of strconv.FormatFloat, and the fmt verbs the program's messages use.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

#include "platform/errors/error.h"

namespace kivo::gofmt {

// strconv.Quote: a double-quoted Go string literal; printable runes stay as they are.
std::string Quote(std::string_view s);
// strconv.QuoteToASCII: as Quote, with every non-ASCII rune escaped.
std::string QuoteToASCII(std::string_view s);
// strconv.CanBackquote.
bool CanBackquote(std::string_view s);
// unicode.IsPrint (letters, marks, numbers, punctuation, symbols and the ASCII blank).
bool IsPrint(char32_t r);
// utf8.ValidString: no stray continuation bytes, overlong forms, surrogates or code points above
// U+10FFFF.
bool ValidUTF8(std::string_view s);
// utf8.AppendRune: the UTF-8 bytes of r; a surrogate or a value past U+10FFFF is written as
// U+FFFD.
void AppendRune(std::string& out, char32_t r);

// strconv.FormatFloat(f, fmt, prec, 64) for fmt 'e', 'E', 'f', 'g', 'G'; prec -1 is the
// shortest text that reads back as the same number.
std::string FormatFloat(double f, char fmt, int prec);

// One argument of a format. It holds nothing (Go's nil), a text, a signed or unsigned integer,
// a float64, a truth value, a list of texts or an Error. `type_name` is what %T and the
// %!verb(type=value) forms print; it defaults to the Go name of the held kind.
class Arg {
 public:
  using Value = std::variant<std::monostate, std::string, std::int64_t, std::uint64_t, double, bool,
                             std::vector<std::string>, kivo::Error>;

  Arg() = default;
  Arg(std::nullptr_t) {}
  Arg(std::monostate) {}
  Arg(const char* s) : value_(std::string(s ? s : "")) {}
  Arg(std::string s) : value_(std::move(s)) {}
  Arg(std::string_view s) : value_(std::string(s)) {}
  Arg(bool b) : value_(b) {}
  Arg(char c) : value_(static_cast<std::int64_t>(c)), type_name_("int32") {}
  template <typename T>
  requires(std::is_integral_v<T>&& std::is_signed_v<T> && !std::is_same_v<T, char> &&
           !std::is_same_v<T, bool>) Arg(T v)
      : value_(static_cast<std::int64_t>(v)) {}
  template <typename T>
  requires(std::is_integral_v<T>&& std::is_unsigned_v<T> && !std::is_same_v<T, bool>) Arg(T v)
      : value_(static_cast<std::uint64_t>(v)), type_name_(sizeof(T) == 1 ? "uint8" : "") {}
  Arg(double d) : value_(d) {}
  Arg(float f) : value_(static_cast<double>(f)) {}
  Arg(std::vector<std::string> list) : value_(std::move(list)) {}
  Arg(kivo::Error e) : value_(std::move(e)) {}

  // An argument whose %T is `type_name` (a Go type such as "*url.Error").
  static Arg Typed(Arg a, std::string type_name) {
    a.type_name_ = std::move(type_name);
    return a;
  }

  const Value& value() const { return value_; }
  bool IsNil() const;
  std::string TypeName() const;

 private:
  Value value_;
  std::string type_name_;
};

// fmt.Sprintf over already converted arguments.
std::string Format(std::string_view format, std::span<const Arg> args);
// fmt.Sprint: a blank between two neighbouring operands when neither is a text.
std::string FormatSprint(std::span<const Arg> args);
// fmt.Sprintln: a blank between all operands and a final line end.
std::string FormatSprintln(std::span<const Arg> args);

// fmt.Errorf over already converted arguments: the formatted text as an Error which wraps the
// Error of a %w (or, with several %w, all of them).
kivo::Error FormatError(std::string_view format, std::span<const Arg> args);

template <typename... Args>
std::string Sprintf(std::string_view format, const Args&... args) {
  const Arg list[] = {Arg(), Arg(args)...};
  return Format(format, std::span<const Arg>(list + 1, sizeof...(Args)));
}

template <typename... Args>
std::string Sprint(const Args&... args) {
  const Arg list[] = {Arg(), Arg(args)...};
  return FormatSprint(std::span<const Arg>(list + 1, sizeof...(Args)));
}

template <typename... Args>
std::string Sprintln(const Args&... args) {
  const Arg list[] = {Arg(), Arg(args)...};
  return FormatSprintln(std::span<const Arg>(list + 1, sizeof...(Args)));
}

template <typename... Args>
kivo::Error Errorf(std::string_view format, const Args&... args) {
  const Arg list[] = {Arg(), Arg(args)...};
  return FormatError(format, std::span<const Arg>(list + 1, sizeof...(Args)));
}

}  // namespace kivo::gofmt
