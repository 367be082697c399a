/*
 * Holds one RE2 object per Pattern and hands each call to it; the destructor sits here because
 * unique_ptr needs RE2 complete to delete it.
 */
#include "platform/regex/regex.h"

#include <re2/re2.h>

namespace kivo::regex {

Pattern::Pattern(std::string_view pattern) : re_(std::make_unique<re2::RE2>(pattern)) {}
Pattern::~Pattern() = default;

bool Pattern::ok() const { return re_->ok(); }

bool Pattern::FullMatch(std::string_view text) const { return re2::RE2::FullMatch(text, *re_); }

int Pattern::ReplaceAll(std::string& text, std::string_view rewrite) const {
  return re2::RE2::GlobalReplace(&text, *re_, rewrite);
}

}  // namespace kivo::regex
