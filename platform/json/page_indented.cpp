// The list page reader with its items indented as they are read (PageReader::IndentItems).
#include "platform/json/page.h"

#include "platform/json/page_impl.h"

namespace kivo::json {

// The scanner's handler is the reader's with the indenting.
struct PageReader::Impl::Indenting final : Impl {
  Indenting(Names n, ItemFn fn, std::string_view prefix, std::string_view indent, size_t depth)
      : Impl(n, std::move(fn)), scanning(*this) {
    writer.emplace(prefix, indent);
    item_depth = depth;
  }

  [[gnu::always_inline]] void BeginValue(const char* at) { BeginValueT<true>(at); }
  [[gnu::always_inline]] void Open(char c) { OpenT<true>(c); }
  [[gnu::always_inline]] void Close(char c, bool empty, const char* after) { CloseT<true>(c, empty, after); }
  [[gnu::always_inline]] void BeginKey(const char* at) { BeginKeyT<true>(at); }
  [[gnu::always_inline]] void Colon() { ColonT<true>(); }
  [[gnu::always_inline]] void Comma() { CommaT<true>(); }
  [[gnu::always_inline]] void Bytes(const char* p, size_t n) { BytesT<true>(p, n); }

  Status Read(std::string_view piece) override {
    writer->BeginPiece(piece.data() + piece.size(), piece.size());
    Status st = scanning.Write(piece);
    writer->EndPiece();
    return st;
  }
  Status End() override { return scanning.Close(); }

  detail::StreamScanner<Indenting> scanning;
};

void PageReader::IndentItems(std::string_view prefix, std::string_view indent, size_t depth) {
  // Called before the first piece: nothing has been read into the reader it replaces.
  impl_ = std::make_unique<Impl::Indenting>(impl_->names, std::move(impl_->item), prefix, indent, depth);
}

}  // namespace kivo::json
