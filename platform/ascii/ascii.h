// Byte-wise text helpers for protocol words (header names, JSON keys, method names), where only
// the ASCII letters have a case and only the ASCII blanks are white space.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace kivo::ascii {

constexpr char ToLower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
constexpr char ToUpper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

// The white space of the C locale: space, tab, newline, vertical tab, form feed, carriage return.
inline constexpr std::string_view kSpace = " \t\n\v\f\r";

constexpr bool IsSpace(char c) { return kSpace.find(c) != std::string_view::npos; }

inline std::string Lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = ToLower(c);
  return out;
}

inline std::string Upper(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = ToUpper(c);
  return out;
}

// `s` without the bytes of `set` at its end.
constexpr std::string_view TrimRight(std::string_view s, std::string_view set = kSpace) {
  const size_t last = s.find_last_not_of(set);
  return last == std::string_view::npos ? std::string_view() : s.substr(0, last + 1);
}

// `s` without the bytes of `set` at either end.
constexpr std::string_view Trim(std::string_view s, std::string_view set = kSpace) {
  const size_t first = s.find_first_not_of(set);
  return first == std::string_view::npos ? std::string_view() : TrimRight(s.substr(first), set);
}

// Every piece of `s` between the separators, empty ones included: n separators make n + 1
// pieces, and an empty text one empty piece. The pieces are views into `s`.
inline std::vector<std::string_view> Split(std::string_view s, char sep) {
  std::vector<std::string_view> out;
  size_t start = 0;
  for (;;) {
    const size_t at = s.find(sep, start);
    if (at == std::string_view::npos) {
      out.push_back(s.substr(start));
      return out;
    }
    out.push_back(s.substr(start, at - start));
    start = at + 1;
  }
}

// Equal without regard to the case of ASCII letters.
constexpr bool EqualFold(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (ToLower(a[i]) != ToLower(b[i])) return false;
  }
  return true;
}

}  // namespace kivo::ascii
