/*
 * Splits names into words and joins them again in another casing, and finds the {name} variables
 * of path templates. The casing functions go through SplitWords, which works on decoded code
 * points rather than bytes, so a cut cannot fall inside a character; the words are encoded again
 * as they are cut. The path functions rest on SegmentVariables, which works on bytes and returns
 * views into its argument. Nothing here keeps state between calls.
 */
#include "pkg/utils/casing.h"

#include "platform/ascii/ascii.h"
#include "platform/unicode/unicode.h"

namespace kivo::utils {
namespace {

// The code points of a text; a byte that does not begin a valid sequence stands for U+FFFD,
// as when a text is read rune by rune.
std::vector<char32_t> Decode(std::string_view text) {
  std::vector<char32_t> out;
  out.reserve(text.size());
  while (!text.empty()) {
    char32_t cp = 0;
    size_t n = unicode::Decode(text, cp);
    if (n == 0) {
      cp = 0xFFFD;
      // One byte is consumed even on failure, or the loop would not end.
      n = 1;
    }
    out.push_back(cp);
    text.remove_prefix(n);
  }
  return out;
}

void Append(std::string& out, char32_t c) { unicode::Append(out, c); }

// Plain ASCII letters are answered without the character tables, which the help of most
// commands would otherwise read for a handful of letters.
bool IsUpper(char32_t c) {
  if (c < 0x80) return c >= 'A' && c <= 'Z';
  return unicode::IsUpper(c);
}
bool IsLower(char32_t c) {
  if (c < 0x80) return c >= 'a' && c <= 'z';
  return unicode::IsLower(c);
}
char32_t Upper(char32_t c) {
  // The two ASCII cases lie 32 apart: "b" is 98, "B" is 66.
  if (c < 0x80) return c >= 'a' && c <= 'z' ? c - ('a' - 'A') : c;
  return unicode::ToUpper(c);
}
char32_t Lower(char32_t c) {
  if (c < 0x80) return c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c;
  return unicode::ToLower(c);
}

bool IsSeparator(char32_t c) {
  switch (c) {
    case ' ':
    case '/':
    case '-':
    case '_':
    case '.':
    case '#':
    case ':':
      return true;
    default:
      return false;
  }
}

// The range is half open and counted in code points; the caller keeps its end within the vector.
std::string Encode(const std::vector<char32_t>& cps, std::size_t from, std::size_t to) {
  std::string out;
  for (std::size_t i = from; i < to; ++i) Append(out, cps[i]);
  return out;
}

std::string LowerWord(std::string_view word) {
  std::string out;
  for (char32_t c : Decode(word)) Append(out, Lower(c));
  return out;
}

std::string Join(const std::vector<std::string>& words, std::string_view sep, bool lower) {
  std::string out;
  for (std::size_t i = 0; i < words.size(); ++i) {
    if (i > 0) out += sep;
    out += lower ? LowerWord(words[i]) : words[i];
  }
  return out;
}

}  // namespace

std::vector<std::string> SplitWords(std::string_view text) {
  const std::vector<char32_t> cps = Decode(text);
  std::vector<std::string> words;
  // The word being collected begins at start; boundary is the latest cut found. A word is emitted
  // only once boundary has passed start, which keeps a capital right after a separator from
  // emitting an empty one.
  std::size_t start = 0;
  std::size_t boundary = 0;
  // Before the first character: no separator, and "an upper-case letter", so that a leading
  // capital does not open an empty word.
  bool prev_separator = false;
  bool prev_not_upper = false;
  for (std::size_t i = 0; i < cps.size(); ++i) {
    const char32_t c = cps[i];
    const bool has_next = i + 1 < cps.size();
    const bool separator = IsSeparator(c);
    if (separator) {
      if (prev_separator) {
        // In "a--b" the first "-" emits "a" and sets start to 2; the second only moves start to 3.
        start = i + 1;
      } else {
        boundary = i;
      }
    } else if (prev_not_upper) {
      if (IsUpper(c)) boundary = i;
    } else if (IsUpper(c) && has_next && IsLower(cps[i + 1])) {
      boundary = i;
    }
    if (start < boundary) {
      words.push_back(Encode(cps, start, boundary));
      // A separator is skipped; a capital belongs to the next word.
      start = boundary + (separator ? 1 : 0);
    }
    prev_separator = separator;
    prev_not_upper = !IsUpper(c);
  }
  // The result holds at least one word. A text that ends in a separator gets an empty last one, so
  // ToKebabCase turns "a-" into "a-".
  words.push_back(start < cps.size() ? Encode(cps, start, cps.size()) : std::string());
  return words;
}

std::string ToTitle(std::string_view word) {
  if (word.empty()) return {};
  std::vector<char32_t> cps = Decode(word);
  // The word is not empty here, so Decode gave at least one code point to index.
  cps[0] = Upper(cps[0]);
  return Encode(cps, 0, cps.size());
}

std::string ToPascalCase(std::string_view text) {
  if (text.empty()) return {};
  std::string out;
  for (const std::string& w : SplitWords(text)) out += ToTitle(w);
  return out;
}

std::string ToKebabCase(std::string_view text) {
  if (text.empty()) return {};
  return Join(SplitWords(text), "-", true);
}

std::string ToSnakeCase(std::string_view text) {
  if (text.empty()) return {};
  return Join(SplitWords(text), "_", true);
}

// The names point into the segment's storage and must not outlive it. For "{Sid}.json" the braces
// are at 0 and 4, giving the name Sid, begin 0 and end 5.
std::vector<PathVariable> SegmentVariables(std::string_view segment) {
  std::vector<PathVariable> out;
  std::size_t at = 0;
  while ((at = segment.find('{', at)) != std::string_view::npos) {
    const std::size_t close = segment.find('}', at + 1);
    if (close == std::string_view::npos) break;
    out.push_back({segment.substr(at + 1, close - at - 1), at, close + 1});
    at = close + 1;
  }
  if (out.empty() && segment.starts_with('{')) {
    // A lone "{" names nothing; it still counts as a variable, with an empty name.
    out.push_back({segment.size() >= 2 ? segment.substr(1, segment.size() - 2) : std::string_view(), 0,
                   segment.size()});
  }
  return out;
}

std::vector<std::string> FindPathVariablesFromPath(std::string_view path) {
  std::vector<std::string> out;
  for (std::string_view part : ascii::Split(path, '/')) {
    // Copied into strings, so the result does not depend on the path staying alive.
    for (const PathVariable& v : SegmentVariables(part)) out.emplace_back(v.name);
  }
  return out;
}

bool EndsInPathVariable(std::string_view path) {
  // A path that ends in "/" has an empty last segment, so "/calls/{id}/" gives false.
  const std::size_t slash = path.rfind('/');
  return !SegmentVariables(slash == std::string_view::npos ? path : path.substr(slash + 1)).empty();
}

}  // namespace kivo::utils
