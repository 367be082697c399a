// Casing of names made from API descriptions, the variables of a path template and the
// sorted listing of map keys.
#pragma once

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

namespace kivo::utils {

// The words of a text: a new word begins at a separator (blank, "/", "-", "_", ".", "#", ":"),
// at an upper-case letter after a character that is not upper-case, and at the last capital
// of a run of capitals that a lower-case letter follows ("HTTPServer" is HTTP and Server).
std::vector<std::string> SplitWords(std::string_view text);

// The first character in upper case, the rest unchanged.
std::string ToTitle(std::string_view word);
std::string ToPascalCase(std::string_view text);
std::string ToKebabCase(std::string_view text);
std::string ToSnakeCase(std::string_view text);

// One template variable of a path segment: its name, and where its braces begin and end in the
// segment ([begin, end)).
struct PathVariable {
  std::string_view name;
  std::size_t begin = 0;
  std::size_t end = 0;
};

// The template variables of one path segment, in order: every "{" that a "}" follows in the
// segment opens one, so the text around it is no part of it ("{Sid}.json" holds Sid alone). A
// segment that starts with "{" and closes none is one variable, the segment without its first
// and last character.
std::vector<PathVariable> SegmentVariables(std::string_view segment);

// The names of the template variables of a path ("/a/{id}/b/{x}.json" gives id and x), in order.
std::vector<std::string> FindPathVariablesFromPath(std::string_view path);

// Whether the last segment of a path holds a template variable: the path names one item of a
// collection ("/calls/{id}", "/calls/{id}.json") rather than the collection.
bool EndsInPathVariable(std::string_view path);

// The keys of a map with text keys, in ascending byte order.
template <typename Map>
std::vector<std::string> SortedKeys(const Map& map) {
  std::vector<std::string> keys;
  keys.reserve(map.size());
  for (const auto& [key, value] : map) keys.emplace_back(key);
  std::sort(keys.begin(), keys.end());
  return keys;
}

}  // namespace kivo::utils
