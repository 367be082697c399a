#include "generate/cmd/arena.h"

namespace kivo::cmd {

std::string_view Arena::Store(std::string_view text) {
  if (text.empty()) return {};
  std::lock_guard lock(mu_);
  return strings_.emplace_back(text);
}

Strings Arena::StoreList(const std::vector<std::string>& texts) {
  if (texts.empty()) return {};
  std::vector<std::string_view> views;
  views.reserve(texts.size());
  for (const std::string& t : texts) views.push_back(Store(t));
  std::lock_guard lock(mu_);
  return string_lists_.emplace_back(std::move(views));
}

OptionList Arena::StoreOptions(std::vector<Option> options) {
  if (options.empty()) return kPresentEmpty;
  std::lock_guard lock(mu_);
  return option_lists_.emplace_back(std::move(options));
}

std::span<const Replacement> Arena::StoreReplacements(std::vector<Replacement> replacements) {
  if (replacements.empty()) return {};
  std::lock_guard lock(mu_);
  return replacement_lists_.emplace_back(std::move(replacements));
}

}  // namespace kivo::cmd
