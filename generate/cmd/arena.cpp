/*
 * Copies texts and lists into deques, whose elements stay put as they grow, so the views handed
 * out last as long as the arena. Texts and text lists are looked up first and stored once; option
 * and replacement lists are added on each call. One mutex guards it all.
 */
#include "generate/cmd/arena.h"

#include <algorithm>
#include <functional>

namespace kivo::cmd {

std::string_view Arena::Store(std::string_view text) {
  if (text.empty()) return {};
  std::lock_guard lock(mu_);
  if (auto it = stored_.find(text); it != stored_.end()) return *it;
  // The key views the deque's string, since the caller's text may end after the call.
  return *stored_.insert(strings_.emplace_back(text)).first;
}

std::size_t Arena::ListHash::operator()(Strings list) const {
  std::size_t h = list.size();
  // Hashes addresses, not characters, so it only suits views that came from Store.
  for (std::string_view v : list) h = h * 1000003u ^ std::hash<const void*>()(v.data()) ^ v.size();
  return h;
}

bool Arena::ListEqual::operator()(Strings a, Strings b) const {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](std::string_view x, std::string_view y) {
    return x.data() == y.data() && x.size() == y.size();
  });
}

Strings Arena::StoreList(const std::vector<std::string>& texts) {
  if (texts.empty()) return {};
  std::vector<std::string_view> views;
  views.reserve(texts.size());
  for (const std::string& t : texts) views.push_back(Store(t));
  // Locked only after the loop: Store takes the same non-recursive mutex and would deadlock.
  std::lock_guard lock(mu_);
  // Every stored text is stored once, so the same texts are the same views.
  if (auto it = stored_lists_.find(Strings(views)); it != stored_lists_.end()) return *it;
  return *stored_lists_.insert(Strings(string_lists_.emplace_back(std::move(views)))).first;
}

OptionList Arena::StoreOptions(std::vector<Option> options) {
  if (options.empty()) return kPresentEmpty;
  std::lock_guard lock(mu_);
  // Moves the records only; texts they view must live as long, as those from Store do.
  return option_lists_.emplace_back(std::move(options));
}

std::span<const Replacement> Arena::StoreReplacements(std::vector<Replacement> replacements) {
  // Unlike StoreOptions, empty input gives a plain default span.
  if (replacements.empty()) return {};
  std::lock_guard lock(mu_);
  return replacement_lists_.emplace_back(std::move(replacements));
}

}  // namespace kivo::cmd
