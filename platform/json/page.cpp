#include "platform/json/page.h"

#include "platform/json/page_impl.h"

#include "platform/ascii/ascii.h"
#include "platform/json/json.h"
#include "platform/json/valid.h"

namespace kivo::json {

void PageReader::Impl::TellKey() {
  in_key = false;
  role = Role::kOther;
  std::string decoded;
  std::string_view name = std::string_view(key).substr(1, key.size() - 2);
  if (name.find('\\') != std::string_view::npos) {
    decoded = Unquote(key).value_or("");
    name = decoded;
  }
  auto is = [&](std::string_view want) {
    return names == Names::kExact ? name == want : ascii::EqualFold(name, want);
  };
  if (is("data")) {
    role = Role::kData;
  } else if (is("links")) {
    role = Role::kLinks;
  }
}

// The reader that lists each item's tokens as the scanner reports them, for a writer that then
// need not read the item again to find them. Where a token lies is counted from the item's
// first byte, which lies in this piece or began the bytes carried over from those before.
struct PageReader::Listed final : Impl {
  Listed(Names n, ListedItemFn fn) : Impl(n, nullptr), scanner(*this) {
    item = [this, fn = std::move(fn)](std::string_view text) { return fn(text, listing); };
  }
  Status Read(std::string_view piece) override {
    if (in_item) origin = reinterpret_cast<uintptr_t>(piece.data()) - carry.size();
    return scanner.Write(piece);
  }
  Status End() override { return scanner.Close(); }

  size_t At(const char* p) const { return reinterpret_cast<uintptr_t>(p) - origin; }
  // Inside an item the reader's own steps have nothing to do but at the item's end: a key, or
  // the beginning of a value, in it is only listed.
  [[gnu::always_inline]] void BeginValue(const char* at) {
    if (in_item) return listing.Begin(At(at), *at);
    Impl::BeginValue(at);
    if (in_item) {  // the item begins
      origin = reinterpret_cast<uintptr_t>(at);
      listing.Clear();
      listing.Begin(0, *at);
    }
  }
  [[gnu::always_inline]] void Close(char c, bool empty, const char* after) {
    if (in_item) listing.Close(At(after));
    Impl::Close(c, empty, after);
  }
  [[gnu::always_inline]] void BeginKey(const char* at) {
    if (in_item) return listing.Begin(At(at), '"');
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

  detail::StreamScanner<Listed> scanner;
  valid::Listing listing;
  uintptr_t origin = 0;
};

PageReader::PageReader(Names names, ItemFn item) : impl_(std::make_unique<Impl>(names, std::move(item))) {}
PageReader::PageReader(Names names, ListedItemFn item)
    : impl_(std::make_unique<Listed>(names, std::move(item))) {}
PageReader::~PageReader() = default;

std::string_view PageReader::indented() const { return impl_->writer ? impl_->writer->out().view() : ""; }

Status PageReader::Write(std::string_view piece) {
  Impl& m = *impl_;
  if (m.not_object) return {};
  m.piece_begin = piece.data();
  Status st = m.Read(piece);
  if (m.not_object) return {};
  if (!m.item_error) return m.item_error;
  if (!st) return st;
  m.PieceEnd(piece.data() + piece.size());
  return {};
}

Status PageReader::Close() {
  Impl& m = *impl_;
  if (m.not_object) return {};
  m.piece_begin = nullptr;
  if (auto st = m.End(); !st) return st;
  return m.item_error;
}

bool PageReader::NotAnObject() const { return impl_->not_object; }
bool PageReader::ItemsBegun() const { return impl_->items_begun; }
size_t PageReader::items() const { return impl_->count; }
const std::string& PageReader::links() const { return impl_->links; }

}  // namespace kivo::json
