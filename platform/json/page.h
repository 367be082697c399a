// The answer of a list call read as it arrives: a JSON object whose member "data" is the array
// of the page's items and whose member "links" may name the next page. The whole text is
// checked (the errors are those of Check), and each item is handed over as soon as it has been
// read, so that a long page never sits in memory whole.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/errors/error.h"

namespace kivo::json {

namespace valid {
class Listing;
}

class PageReader {
 public:
  // How the members "data" and "links" are told by their names: as written, or without regard
  // to case.
  enum class Names { kExact, kWithoutCase };
  // Gets each item (a valid JSON value; the view lasts for the call). An error ends the reading
  // with it.
  using ItemFn = std::function<Status(std::string_view item)>;
  // The same with the item's tokens, listed as the reading met them.
  using ListedItemFn = std::function<Status(std::string_view item, const valid::Listing& tokens)>;
  // A member of an item that is an object: where its key token, and its value, begin and end,
  // counted from the item's first byte.
  struct Member {
    size_t key, key_end, value, value_end;
  };
  // The same with the members of the item, in text order, as the reading met them (none when
  // the item is no object): a writer that needs a few of them need not read the item again.
  using MembersItemFn = std::function<Status(std::string_view item, const std::vector<Member>& members)>;

  PageReader(Names names, ItemFn item);
  PageReader(Names names, ListedItemFn item);
  PageReader(Names names, MembersItemFn item);
  ~PageReader();
  PageReader(const PageReader&) = delete;
  PageReader& operator=(const PageReader&) = delete;

  // Makes each item indented as it is read, as an element of a list is written at `depth`
  // indents (its first line without an indent of its own), for indented() to give. Call
  // before the first Write.
  void IndentItems(std::string_view prefix, std::string_view indent, size_t depth);

  Status Write(std::string_view piece);
  Status Close();

  // While the item function runs, after IndentItems: the item indented.
  std::string_view indented() const;

  // The top-level value turned out not to be an object; nothing further is read.
  bool NotAnObject() const;
  // The items' array has begun: the first member of that name whose value is an array. Later
  // members of the name are read over.
  bool ItemsBegun() const;
  // The number of items handed over.
  size_t items() const;
  // The text of the last member named "links" ("" when there is none).
  const std::string& links() const;

 private:
  struct Impl;
  struct Listed;
  struct Membered;
  std::unique_ptr<Impl> impl_;
};

}  // namespace kivo::json
