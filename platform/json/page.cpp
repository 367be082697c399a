/*
 * Feeds a page of JSON, piece by piece, to Impl, where TellKey sorts member keys into data, links
 * or other. Write takes the pieces in order and Close ends the text. Once the value proves not to
 * be an object, both return success without reading on, so callers must ask NotAnObject.
 */
#include "platform/json/page.h"

#include "platform/json/page_impl.h"

#include "platform/ascii/ascii.h"
#include "platform/json/json.h"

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

PageReader::PageReader(Names names, ItemFn item) : impl_(std::make_unique<Impl>(names, std::move(item))) {}
// Defined here because unique_ptr needs the complete Impl to delete it.
PageReader::~PageReader() = default;

std::string_view PageReader::indented() const { return impl_->writer ? impl_->writer->out().view() : ""; }

Status PageReader::Write(std::string_view piece) {
  Impl& m = *impl_;
  if (m.not_object) return {};
  m.piece_begin = piece.data();
  Status st = m.Read(piece);
  if (m.not_object) return {};
  // Checked before st, so the item function's own error wins over what Read returned.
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
