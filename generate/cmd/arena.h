// Storage for operation records made at run time. The records hold views and spans, as the
// built-in tables do; the texts and lists they point to live here, as long as the arena. Whoever
// keeps the records keeps their arena with them: for the records a command tree places, the tree.
#pragma once

#include <deque>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "generate/cmd/operation.h"

namespace kivo::cmd {

class Arena {
 public:
  Arena() = default;
  Arena(const Arena&) = delete;
  Arena& operator=(const Arena&) = delete;

  // A view of a copy of the text; the empty text needs no storage. A text stored before is not
  // stored again: the options of a large description repeat their names, path elements and
  // descriptions by the ten thousand.
  std::string_view Store(std::string_view text);
  // A list of copies of the texts; an empty input gives an empty (absent) list. A list stored
  // before is not stored again.
  Strings StoreList(const std::vector<std::string>& texts);
  // A present list of copies of the records; an empty input gives a present empty list.
  OptionList StoreOptions(std::vector<Option> options);
  std::span<const Replacement> StoreReplacements(std::vector<Replacement> replacements);

 private:
  std::mutex mu_;
  std::deque<std::string> strings_;
  std::unordered_set<std::string_view> stored_;  // views of strings_
  std::deque<std::vector<std::string_view>> string_lists_;
  // Lists of stored texts are the same list when they hold the same views.
  struct ListHash {
    std::size_t operator()(Strings list) const;
  };
  struct ListEqual {
    bool operator()(Strings a, Strings b) const;
  };
  std::unordered_set<Strings, ListHash, ListEqual> stored_lists_;  // views of string_lists_
  std::deque<std::vector<Option>> option_lists_;
  std::deque<std::vector<Replacement>> replacement_lists_;
};

}  // namespace kivo::cmd
