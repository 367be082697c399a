// The writing half of re-indenting JSON text that a scanner (stream_scanner.h) reports token by
// token: json.Indent's rules, where the line break after { or [ waits for the first value, so
// that empty containers stay {} and []. The streaming indenter writes whole texts through it,
// and the list page reader the items of a page as it reads them.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <string>
#include <string_view>

#include "platform/json/out_buffer.h"
#include "platform/json/stream_scanner.h"

namespace kivo::json::detail {

// The end of the output is kept in `d` while a piece of text is read (out's own end is set
// again where the piece ends or the output goes out), so that a token is a copy and a bracket
// a store, without a call. Owner::Kept() is called when the output of one piece grows past
// `most_kept` bytes, to hand it over before the piece has been read to its end.
template <typename Owner>
class IndentWriter {
 public:
  IndentWriter(std::string_view prefix, std::string_view indent, size_t most_kept)
      : prefix_(prefix), indent_(indent), most_kept_(most_kept), newline_("\n" + prefix_), line_(newline_.size()) {
    LengthenLineRun(newline_, indent_, line_ + 16);
  }

  // The scanner's handler.
  [[gnu::always_inline]] void BeginValue(const char*) { ValueStart(); }
  void Open(char c) {
    // The outer brackets of ElementsOnly are not written.
    if (!(elements_only_ && level_ == 0)) *d_++ = c;
    ++level_;
    need_indent_ = true;
  }
  [[gnu::always_inline]] void Close(char c, bool empty, const char*) {
    --level_;
    if (elements_only_ && level_ == 0) [[unlikely]] quiet_ = true;
    // An empty container is one whose first line break still waits; the scanner tells it.
    if (empty) {
      need_indent_ = false;
    } else {
      line_ -= indent_.size();
      Newline();
    }
    Emit(c);
  }
  [[gnu::always_inline]] void BeginKey(const char*) { ValueStart(); }
  void EndKey(const char*) {}
  void Colon() {
    if (Quiet()) return;
    d_[0] = ':';
    d_[1] = ' ';
    d_ += 2;
  }
  void Comma() {
    Emit(',');
    Newline();
  }
  [[gnu::always_inline]] void Bytes(const char* p, size_t n) {
    if (Quiet()) [[unlikely]] return;
    CopyToken(d_, p, n, piece_end_);
    d_ += n;
  }
  void EndScalar(ScalarKind, const char*) {}
  void Space(const char* p, size_t n) { Bytes(p, n); }

  // Writes only what lies inside a top-level array: no brackets, no line break before the
  // first element and nothing after the closing bracket.
  void ElementsOnly() {
    static_assert(!Owner::kNeverElementsOnly, "the owner said it never drops the outer brackets");
    elements_only_ = true;
  }
  // A value begins as one at `depth` indents whose first line has its indent already.
  void StartAt(size_t depth) {
    line_ = 1 + prefix_.size() + depth * indent_.size();
    if (newline_.size() < line_ + 16) LengthenLineRun(newline_, indent_, line_ + 16);
    level_ = 0;
    need_indent_ = false;
  }

  // Before the scanner reads a piece of n bytes that ends at `end`: room for what it can give
  // apart from line breaks (at most two bytes a byte: ": " for ":"), and `more` past it.
  void BeginPiece(const char* end, size_t n, size_t more = 0) {
    reserve_ = 2 * n + 16;
    // A flush empties the buffer but keeps its room, so the room holds for the whole piece.
    out_.Reserve(reserve_ + more);
    Take();
    piece_end_ = end;
  }
  // After the scanner has read the piece.
  void EndPiece() { out_.SetEnd(d_); }
  // The output so far, as out() holds it between pieces and in Owner::Kept.
  OutBuffer& out() { return out_; }
  // The output is set aside by its owner (handed over or dropped) in the middle of a piece.
  void Restart() {
    out_.clear();
    Take();
  }

 private:
  // An owner that never uses ElementsOnly (Owner::kNeverElementsOnly) does not ask on each
  // token whether it is dropping it.
  [[gnu::always_inline]] bool Quiet() const {
    if constexpr (Owner::kNeverElementsOnly) {
      return false;
    } else {
      return quiet_;
    }
  }
  void Emit(char c) {
    if (!Quiet()) *d_++ = c;
  }
  void Emit(std::string_view s) {
    if (Quiet()) return;
    std::memcpy(d_, s.data(), s.size());
    d_ += s.size();
  }
  // Room for k more bytes and the rest of the piece. The tokens written since the last look
  // may have taken d_ past room_end_, into the room kept for them.
  [[gnu::always_inline]] void Room(size_t k) {
    if (room_end_ - d_ < static_cast<std::ptrdiff_t>(k)) [[unlikely]] Grow(k + reserve_);
  }
  [[gnu::noinline]] void Grow(size_t k) {
    out_.SetEnd(d_);
    out_.Reserve(k);
    Take();
  }
  // The output's end and room from out_, after it has changed.
  void Take() {
    d_ = out_.data() + out_.size();
    // out_'s room always holds the rest of the piece once Reserve has made it.
    room_end_ = out_.limit() - std::min<size_t>(reserve_ + 16, static_cast<size_t>(out_.limit() - d_));
    kept_end_ = out_.data() + std::min<size_t>(most_kept_, static_cast<size_t>(out_.limit() - out_.data()));
  }
  [[gnu::always_inline]] void Newline() {
    if (Quiet()) return;
    const size_t n = line_;
    Room(n);
    // The run is sixteen bytes longer than the line's start, and so is the room.
    const char* run = newline_.data();
    // Most lines start within one block.
    std::memcpy(d_, run, 16);
    for (size_t i = 16; i < n; i += 16) std::memcpy(d_ + i, run + i, 16);
    d_ += n;
    if (d_ >= kept_end_) [[unlikely]] PassKept();
  }
  [[gnu::noinline]] void PassKept() {
    out_.SetEnd(d_);
    static_cast<Owner*>(this)->Kept();
    Take();
    // When the owner kept it all (the first output is held back), the next look comes a piece
    // of output later.
    if (d_ >= kept_end_) kept_end_ = d_ + std::min<size_t>(most_kept_ / 4, static_cast<size_t>(out_.limit() - d_));
  }
  [[gnu::always_inline]] void ValueStart() {
    if (!need_indent_) return;
    need_indent_ = false;
    line_ += indent_.size();
    if (newline_.size() < line_ + 16) [[unlikely]] LengthenLineRun(newline_, indent_, line_ + 16);
    if (elements_only_ && level_ == 1) {
      // The first element of the outer array: its indent without the line break before it.
      Room(prefix_.size() + indent_.size());
      Emit(prefix_);
      Emit(indent_);
      return;
    }
    Newline();
  }

  std::string prefix_, indent_;
  size_t most_kept_;
  OutBuffer out_;
  std::string newline_;  // a line break, the prefix and as many indents as the deepest line had
  bool elements_only_ = false;
  bool need_indent_ = false;
  // Set while the bytes belong to the brackets or trailing space that ElementsOnly drops.
  bool quiet_ = false;
  size_t line_;  // the length of the current line's start: line break, prefix and indents
  size_t level_ = 0;  // containers open
  size_t reserve_ = 0;  // the room kept for the rest of the piece being read
  const char* piece_end_ = nullptr;
  char* d_ = nullptr;  // the end of the output while a piece is read
  char* room_end_ = nullptr;  // out_'s room, less that kept for the rest of the piece
  char* kept_end_ = nullptr;  // past this much output, it goes to Owner::Kept
};

}  // namespace kivo::json::detail
