// Regular expressions in the syntax the program's patterns are written in. A Pattern is compiled
// once, when it is made, and then matched any number of times, so a pattern used on a hot path
// belongs in a static or a member, never in a local built per call.
#pragma once

#include <memory>
#include <string>
#include <string_view>

namespace re2 {
class RE2;
}  // namespace re2

namespace kivo::regex {

class Pattern {
 public:
  explicit Pattern(std::string_view pattern);
  ~Pattern();
  Pattern(const Pattern&) = delete;
  Pattern& operator=(const Pattern&) = delete;

  // Whether the pattern compiled; a pattern that did not matches nothing.
  bool ok() const;
  // Whether the whole of text matches.
  bool FullMatch(std::string_view text) const;
  // Replaces every match in text, left to right and without overlap, by rewrite (in which \1 to
  // \9 stand for the groups); the number of matches replaced.
  int ReplaceAll(std::string& text, std::string_view rewrite) const;

 private:
  std::unique_ptr<re2::RE2> re_;
};

}  // namespace kivo::regex
