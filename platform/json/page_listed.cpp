// The list page reader that lists each item's tokens as it reads them (the constructor with a
// ListedItemFn). Its scanner is compiled apart from the plain reader's, which it would otherwise
// make slower.
#include "platform/json/page.h"

#include <cstdint>

#include "platform/json/page_impl.h"
#include "platform/json/valid.h"

namespace kivo::json {

// The reader that lists each item's tokens as the scanner reports them, for a writer that then
// need not read the item again to find them, each where Impl::At counts it.
struct PageReader::Listed final : Impl {
  Listed(Names n, ListedItemFn fn) : Impl(n, nullptr), scanner(*this) {
    item = [this, fn = std::move(fn)](std::string_view text) { return fn(text, listing); };
  }
  Status Read(std::string_view piece) override {
    CountFromPiece(piece);
    // The listing's room for what a part can begin is made before the part is read, so that
    // a token listed need not look for it. A long piece goes in parts of its own bytes (the
    // carry and the origin stay as they are), and the room stays that of a part.
    while (piece.size() > kPart) {
      listing.MakeRoom(kPart + 1);
      if (Status st = scanner.Write(piece.substr(0, kPart)); !st) return st;
      piece.remove_prefix(kPart);
    }
    listing.MakeRoom(piece.size() + 1);
    return scanner.Write(piece);
  }
  Status End() override { return scanner.Close(); }

  // Inside an item the reader's own steps have nothing to do but at the item's end: a key, or
  // the beginning of a value, in it is only listed.
  [[gnu::always_inline]] void BeginValue(const char* at) {
    if (in_item) return listing.BeginInRoom(At(at), *at);
    Impl::BeginValue(at);
    if (in_item) {  // the item begins
      CountFromItem(at);
      listing.Clear();
      listing.BeginInRoom(0, *at);
    }
  }
  [[gnu::always_inline]] void Close(char c, bool empty, const char* after) {
    if (in_item) listing.Close(At(after));
    Impl::Close(c, empty, after);
  }
  [[gnu::always_inline]] void BeginKey(const char* at) {
    if (in_item) return listing.BeginKeyInRoom(At(at));
    Impl::BeginKey(at);
  }
  [[gnu::always_inline]] void EndKey(const char* after) {
    if (in_item) return listing.End(At(after));
    Impl::EndKey(after);
  }
  [[gnu::always_inline]] void EndScalar(detail::ScalarKind kind, const char* after) {
    if (in_item) {
      listing.End(At(after));
      if (depth != 2) return;  // not the item itself
    }
    Impl::EndScalar(kind, after);
  }

  static constexpr size_t kPart = 64 * 1024;
  detail::StreamScanner<Listed> scanner;
  valid::Listing listing;
};

PageReader::PageReader(Names names, ListedItemFn item)
    : impl_(std::make_unique<Listed>(names, std::move(item))) {}

}  // namespace kivo::json
