// The list page reader that notes where each member of an item begins and ends as it reads the
// item (the constructor with a MembersItemFn). Its scanner is compiled apart from the plain
// reader's, which it would otherwise make slower.
#include "platform/json/page.h"

#include <cstdint>
#include <vector>

#include "platform/json/page_impl.h"

namespace kivo::json {

// Inside an item the depth is 3 for the item's own keys and the values that begin after them;
// their ends come at that depth too (a container's after its close). Each is where Impl::At
// counts it.
struct PageReader::Membered final : Impl {
  Membered(Names n, MembersItemFn fn) : Impl(n, nullptr), scanner(*this) {
    item = [this, fn = std::move(fn)](std::string_view text) { return fn(text, members); };
  }
  Status Read(std::string_view piece) override {
    CountFromPiece(piece);
    return scanner.Write(piece);
  }
  Status End() override { return scanner.Close(); }

  [[gnu::always_inline]] void BeginValue(const char* at) {
    if (in_item) {
      if (depth == 3 && object) members.back().value = At(at);
      return;
    }
    Impl::BeginValue(at);
    if (in_item) {  // the item begins
      CountFromItem(at);
      members.clear();
      object = *at == '{';
    }
  }
  [[gnu::always_inline]] void Close(char c, bool empty, const char* after) {
    // Depth is 4 until the close of a member's value is counted.
    if (in_item && depth == 4 && object) members.back().value_end = At(after);
    Impl::Close(c, empty, after);
  }
  [[gnu::always_inline]] void BeginKey(const char* at) {
    if (in_item) {
      if (depth == 3) members.push_back({At(at), 0, 0, 0});
      return;
    }
    Impl::BeginKey(at);
  }
  [[gnu::always_inline]] void EndKey(const char* after) {
    if (in_item) {
      if (depth == 3) members.back().key_end = At(after);
      return;
    }
    Impl::EndKey(after);
  }
  [[gnu::always_inline]] void EndScalar(detail::ScalarKind kind, const char* after) {
    if (in_item) {
      if (depth == 3 && object) members.back().value_end = At(after);
      if (depth != 2) return;  // not the item itself
    }
    Impl::EndScalar(kind, after);
  }

  detail::StreamScanner<Membered> scanner;
  std::vector<Member> members;
  bool object = false;  // the item being read is an object
};

PageReader::PageReader(Names names, MembersItemFn item)
    : impl_(std::make_unique<Membered>(names, std::move(item))) {}

}  // namespace kivo::json
