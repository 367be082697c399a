#include "platform/json/page.h"

#include "platform/ascii/ascii.h"
#include "platform/json/json.h"
#include "platform/json/stream_scanner.h"
#include "platform/json/valid.h"

namespace kivo::json {

struct PageReader::Impl {
  Impl(Names n, ItemFn fn) : names(n), item(std::move(fn)), scanner(*this) {}
  virtual ~Impl() = default;
  virtual Status Scan(std::string_view piece) { return scanner.Write(piece); }
  virtual Status ScanClose() { return scanner.Close(); }

  // What a member of the top-level object is to the reader.
  enum class Role : unsigned char { kOther, kData, kLinks };

  // The scanner's handler. Depth counts the containers open: 1 inside the top-level object,
  // 2 inside the items' array, 3 and more inside an item.
  [[gnu::always_inline]] void BeginValue(const char* at) {
    if (depth == 0) {
      if (*at != '{') not_object = true;
      return;
    }
    if (depth == 1) {
      if (role == Role::kData && *at == '[' && !items_begun) {
        items_begun = true;
        in_items = true;
      } else if (role == Role::kLinks) {
        capturing = true;
        capture.clear();
        capture_from = at;
      }
      return;
    }
    if (depth == 2 && in_items) {
      in_item = true;
      item_from = at;
    }
  }
  void Open(char) { ++depth; }
  [[gnu::always_inline]] void Close(char, bool, const char* after) {
    --depth;
    if (depth == 2 && in_item) {
      EndItem(after);
    } else if (depth == 1) {
      if (in_items) {
        in_items = false;
      } else if (capturing) {
        EndCapture(after);
      }
    }
  }
  void BeginKey(const char*) {
    if (depth == 1) {
      in_key = true;
      key.clear();
    }
  }
  void EndKey(const char*) {
    if (!in_key) return;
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
  void Colon() {}
  void Comma() {}
  void Bytes(const char* p, size_t n) {
    if (in_key) key.append(p, n);
  }
  [[gnu::always_inline]] void EndScalar(detail::ScalarKind, const char* after) {
    if (depth == 2 && in_item) {
      EndItem(after);
    } else if (depth == 1 && capturing) {
      EndCapture(after);
    }
  }
  void Space(const char*, size_t) {}

  // The part of an item or a capture that the piece holds goes to the carry when the piece
  // ends before them.
  void PieceEnd(const char* end) {
    if (in_item) {
      const char* from = From(item_from);
      carry.append(from, static_cast<size_t>(end - from));
      item_from = nullptr;
    }
    if (capturing) {
      const char* from = From(capture_from);
      capture.append(from, static_cast<size_t>(end - from));
      capture_from = nullptr;
    }
  }
  const char* From(const char* from) const { return from != nullptr ? from : piece_begin; }

  [[gnu::always_inline]] void EndItem(const char* after) {
    in_item = false;
    ++count;
    if (!item_error) return;
    const char* from = From(item_from);
    if (carry.empty()) {
      item_error = item(std::string_view(from, static_cast<size_t>(after - from)));
    } else {
      if (after != nullptr) carry.append(from, static_cast<size_t>(after - from));
      item_error = item(carry);
      carry.clear();
    }
  }
  void EndCapture(const char* after) {
    capturing = false;
    const char* from = From(capture_from);
    if (after != nullptr) capture.append(from, static_cast<size_t>(after - from));
    links = std::move(capture);
    capture.clear();
  }

  Names names;
  ItemFn item;
  detail::StreamScanner<Impl> scanner;
  const char* piece_begin = nullptr;
  size_t depth = 0;
  bool not_object = false;
  Role role = Role::kOther;
  bool in_key = false;
  std::string key;
  bool items_begun = false;
  bool in_items = false;
  bool in_item = false;
  const char* item_from = nullptr;  // null: at the start of the piece
  std::string carry;
  size_t count = 0;
  Status item_error;
  bool capturing = false;
  const char* capture_from = nullptr;
  std::string capture;
  std::string links;
};

// The reader that lists each item's tokens as the scanner reports them, for a writer that then
// need not read the item again to find them. Where a token lies is counted from the item's
// first byte, which lies in this piece or began the bytes carried over from those before.
struct PageReader::Listed final : Impl {
  Listed(Names n, ListedItemFn fn) : Impl(n, nullptr), scanner(*this) {
    item = [this, fn = std::move(fn)](std::string_view text) { return fn(text, listing); };
  }
  Status Scan(std::string_view piece) override {
    if (in_item) origin = reinterpret_cast<uintptr_t>(piece.data()) - carry.size();
    return scanner.Write(piece);
  }
  Status ScanClose() override { return scanner.Close(); }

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

Status PageReader::Write(std::string_view piece) {
  Impl& m = *impl_;
  if (m.not_object) return {};
  m.piece_begin = piece.data();
  Status st = m.Scan(piece);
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
  if (auto st = m.ScanClose(); !st) return st;
  return m.item_error;
}

bool PageReader::NotAnObject() const { return impl_->not_object; }
bool PageReader::ItemsBegun() const { return impl_->items_begun; }
size_t PageReader::items() const { return impl_->count; }
const std::string& PageReader::links() const { return impl_->links; }

}  // namespace kivo::json
