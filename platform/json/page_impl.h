// The state of the list page reader (page.h), shared by its two source files.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "platform/json/indent_writer.h"
#include "platform/json/page.h"
#include "platform/json/stream_scanner.h"

namespace kivo::json {

struct PageReader::Impl {
  Impl(Names n, ItemFn fn) : names(n), item(std::move(fn)), scanner(*this) {}

  // What a member of the top-level object is to the reader.
  enum class Role : unsigned char { kOther, kData, kLinks };

  // The indented form of the item being read, kept whole until the item ends.
  struct ItemWriter : detail::IndentWriter<ItemWriter> {
    ItemWriter(std::string_view prefix, std::string_view indent) : IndentWriter(prefix, indent, SIZE_MAX) {}
    void Kept() {}
    static constexpr bool kNeverElementsOnly = true;
  };

  // The scanner's handler, with the items indented as they are read (K) or not. Depth counts
  // the containers open: 1 inside the top-level object, 2 inside the items' array, 3 and more
  // inside an item. Most tokens lie inside an item, where the handler has nothing to do but
  // indent them: that is told first, by one comparison.
  template <bool K>
  [[gnu::always_inline]] void BeginValueT(const char* at) {
    // While an item is indented, a value begins only inside it.
    if constexpr (K) {
      if (indenting) return writer->BeginValue(at);
    }
    if (depth > 2) return;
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
      if constexpr (K) {
        indenting = true;
        writer->StartAt(item_depth);
      }
    }
  }
  template <bool K>
  void OpenT(char c) {
    ++depth;
    if constexpr (K) {
      if (indenting) writer->Open(c);
    }
  }
  template <bool K>
  [[gnu::always_inline]] void CloseT(char c, bool empty, const char* after) {
    --depth;
    if constexpr (K) {
      if (indenting) writer->Close(c, empty, after);
    }
    if (depth > 2) return;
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
  template <bool K>
  void BeginKeyT(const char* at) {
    if constexpr (K) {
      if (indenting) return writer->BeginKey(at);
    }
    if (depth == 1) {
      in_key = true;
      key.clear();
      key_from = at;
    }
  }
  // A key of the top-level object is taken from the piece where it ends, with what earlier
  // pieces held of it (PieceEnd), so that the bytes of the tokens need not be looked at.
  [[gnu::always_inline]] void EndKey(const char* after) {
    if (in_key) [[unlikely]] {
      const char* from = From(key_from);
      key.append(from, static_cast<size_t>(after - from));
      TellKey();
    }
  }
  // The key of a member of the top-level object has been read.
  [[gnu::noinline]] void TellKey();
  template <bool K>
  void ColonT() {
    if constexpr (K) {
      if (indenting) writer->Colon();
    }
  }
  template <bool K>
  void CommaT() {
    if constexpr (K) {
      if (indenting) writer->Comma();
    }
  }
  template <bool K>
  [[gnu::always_inline]] void BytesT(const char* p, size_t n) {
    if constexpr (K) {
      if (indenting) writer->Bytes(p, n);
    } else {
      (void)p;
      (void)n;
    }
  }
  [[gnu::always_inline]] void EndScalar(detail::ScalarKind, const char* after) {
    if (depth > 2) return;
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
    if (in_key) {
      const char* from = From(key_from);
      key.append(from, static_cast<size_t>(end - from));
      key_from = nullptr;
    }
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

  // For a reader that notes where an item's tokens lie: counted from the item's first byte,
  // which lies in the piece being read or began the bytes carried over from those before.
  size_t At(const char* p) const { return reinterpret_cast<uintptr_t>(p) - origin; }
  // Before a piece is read.
  void CountFromPiece(std::string_view piece) {
    if (in_item) origin = reinterpret_cast<uintptr_t>(piece.data()) - carry.size();
  }
  // Where an item begins.
  void CountFromItem(const char* first) { origin = reinterpret_cast<uintptr_t>(first); }

  [[gnu::noinline]] void EndItem(const char* after) {
    in_item = false;
    ++count;
    if (indenting) {
      indenting = false;
      writer->EndPiece();
    }
    if (item_error) {
      const char* from = From(item_from);
      if (carry.empty()) {
        item_error = item(std::string_view(from, static_cast<size_t>(after - from)));
      } else {
        if (after != nullptr) carry.append(from, static_cast<size_t>(after - from));
        item_error = item(carry);
        carry.clear();
      }
    }
    if (writer) writer->Restart();
  }
  void EndCapture(const char* after) {
    capturing = false;
    const char* from = From(capture_from);
    if (after != nullptr) capture.append(from, static_cast<size_t>(after - from));
    links = std::move(capture);
    capture.clear();
  }

  // The scanner's handler without the indenting...
  [[gnu::always_inline]] void BeginValue(const char* at) { BeginValueT<false>(at); }
  void Open(char c) { OpenT<false>(c); }
  [[gnu::always_inline]] void Close(char c, bool empty, const char* after) { CloseT<false>(c, empty, after); }
  void BeginKey(const char* at) { BeginKeyT<false>(at); }
  void Colon() {}
  void Comma() {}
  [[gnu::always_inline]] void Bytes(const char* p, size_t n) { BytesT<false>(p, n); }
  // ... and with it (page_indented.cpp: the scanner made for it is compiled on its own, apart
  // from the one without it, which each would otherwise make slower).
  struct Indenting;

  virtual ~Impl() = default;
  // The reading of a piece and of the end.
  virtual Status Read(std::string_view piece) { return scanner.Write(piece); }
  virtual Status End() { return scanner.Close(); }

  Names names;
  ItemFn item;
  detail::StreamScanner<Impl> scanner;
  const char* piece_begin = nullptr;
  size_t depth = 0;
  bool not_object = false;
  Role role = Role::kOther;
  bool in_key = false;
  const char* key_from = nullptr;  // null: at the start of the piece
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
  std::optional<ItemWriter> writer;  // with IndentItems
  size_t item_depth = 0;
  bool indenting = false;  // an item is being read and indented
  uintptr_t origin = 0;    // where the item's first byte lies, as At counts
};

}  // namespace kivo::json
