#include "platform/json/stream.h"

#include <algorithm>
#include <cstring>

#include "platform/json/out_buffer.h"
#include "platform/json/stream_scanner.h"

namespace kivo::json {

namespace {

// Output is handed over in pieces of about this size once the held part has gone out.
constexpr size_t kPiece = 64 * 1024;
// Deep nesting can make one byte of text many bytes of output: past this much the output goes
// out before the piece of text has been read to its end.
constexpr size_t kMostKept = 4 * kPiece;

}  // namespace

struct StreamIndenter::Impl {
  Impl(Sink s, std::string_view p, std::string_view i, size_t h)
      : sink(std::move(s)), prefix(p), indent(i), hold(h), scanner(*this) {
    newline = "\n" + prefix;
  }

  // The scanner's handler: json.Indent's rules, where the line break after { or [ waits for
  // the first value, so that empty containers stay {} and []. The end of the output is kept
  // in `d` while a piece is read (out's own end is set again where the piece ends or the
  // output goes out), so that a token is a copy and a bracket a store, without a call.
  [[gnu::always_inline]] void BeginValue(const char*) { ValueStart(); }
  void Open(char c) {
    // The outer brackets of ElementsOnly are not written.
    if (!(elements_only && level == 0)) *d++ = c;
    ++level;
    need_indent = true;
  }
  [[gnu::always_inline]] void Close(char c, bool, const char*) {
    --level;
    if (elements_only && level == 0) [[unlikely]] quiet = true;
    if (need_indent) {
      need_indent = false;
    } else {
      --depth;
      Newline();
    }
    Emit(c);
  }
  [[gnu::always_inline]] void BeginKey(const char*) { ValueStart(); }
  void EndKey(const char*) {}
  void Colon() {
    if (quiet) return;
    d[0] = ':';
    d[1] = ' ';
    d += 2;
  }
  void Comma() {
    Emit(',');
    Newline();
  }
  [[gnu::always_inline]] void Bytes(const char* p, size_t n) {
    if (quiet) [[unlikely]] return;
    detail::CopyToken(d, p, n, piece_end);
    d += n;
  }
  void EndScalar(detail::ScalarKind, const char*) {}
  void Space(const char* p, size_t n) { Bytes(p, n); }

  void Emit(char c) {
    if (!quiet) *d++ = c;
  }
  void Emit(std::string_view s) {
    if (quiet) return;
    std::memcpy(d, s.data(), s.size());
    d += s.size();
  }
  // Room for k more bytes and the rest of the piece. The tokens written since the last look
  // may have taken d past room_end, into the room kept for them.
  [[gnu::always_inline]] void Room(size_t k) {
    if (room_end - d < static_cast<std::ptrdiff_t>(k)) [[unlikely]] Grow(k + reserve);
  }
  [[gnu::noinline]] void Grow(size_t k) {
    out.SetEnd(d);
    out.Reserve(k);
    Take();
  }
  // The output's end and room from out, after it has changed.
  void Take() {
    d = out.data() + out.size();
    // out's room always holds the rest of the piece once Reserve has made it.
    room_end = out.limit() - std::min<size_t>(reserve + 16, static_cast<size_t>(out.limit() - d));
    kept_end = out.data() + std::min<size_t>(kMostKept, static_cast<size_t>(out.limit() - out.data()));
  }
  [[gnu::always_inline]] void Newline() {
    if (quiet) return;
    const size_t n = 1 + prefix.size() + depth * indent.size();
    if (newline.size() < n + 16) [[unlikely]] {
      while (newline.size() < n + 16) newline += indent.empty() ? std::string_view(" ") : std::string_view(indent);
    }
    Room(n);
    detail::CopyToken(d, newline.data(), n, newline.data() + newline.size());
    d += n;
    if (d >= kept_end) [[unlikely]] FlushKept();
  }
  [[gnu::noinline]] void FlushKept() {
    out.SetEnd(d);
    (void)Flush(false);
    Take();
    // While the first output is held back nothing went: the next look comes a piece later.
    if (d >= kept_end) kept_end = d + std::min<size_t>(kPiece, static_cast<size_t>(out.limit() - d));
  }
  [[gnu::always_inline]] void ValueStart() {
    if (!need_indent) return;
    need_indent = false;
    ++depth;
    if (elements_only && level == 1) {
      // The first element of the outer array: its indent without the line break before it.
      Room(prefix.size() + indent.size());
      Emit(prefix);
      Emit(indent);
      return;
    }
    Newline();
  }

  Status Flush(bool all) {
    if (!sink_error.has_value()) return sink_error;
    if (out.empty()) return {};
    if (!all && (out.size() < kPiece || (!flushed && out.size() < hold))) return {};
    flushed = true;
    sink_error = sink(out.view());
    out.clear();
    return sink_error;
  }

  Sink sink;
  std::string prefix, indent;
  size_t hold;
  detail::StreamScanner<Impl> scanner;
  detail::OutBuffer out;
  std::string newline;  // a line break, the prefix and as many indents as the deepest line had
  Status sink_error;
  bool elements_only = false;
  bool flushed = false;
  bool need_indent = false;
  // Set while the bytes belong to the brackets or trailing space that ElementsOnly drops.
  bool quiet = false;
  size_t depth = 0;  // indents of the current line
  size_t level = 0;  // containers open
  size_t reserve = 0;  // the room kept for the rest of the piece being read
  const char* piece_end = nullptr;
  char* d = nullptr;  // the end of the output while a piece is read
  char* room_end = nullptr;  // out's room, less that kept for the rest of the piece
  char* kept_end = nullptr;  // past this much output, it goes out before the piece is read
};

StreamIndenter::StreamIndenter(Sink sink, std::string_view prefix, std::string_view indent, size_t hold)
    : impl_(std::make_unique<Impl>(std::move(sink), prefix, indent, hold)) {}
StreamIndenter::~StreamIndenter() = default;
StreamIndenter::StreamIndenter(StreamIndenter&&) noexcept = default;
StreamIndenter& StreamIndenter::operator=(StreamIndenter&&) noexcept = default;

void StreamIndenter::ElementsOnly() { impl_->elements_only = true; }
bool StreamIndenter::flushed() const { return impl_->flushed; }

Status StreamIndenter::Write(std::string_view piece) {
  Impl& m = *impl_;
  if (!m.sink_error) return std::unexpected(Error("write after a failed JSON text"));
  // A flush empties the buffer but keeps its room, so the room holds for the whole piece.
  m.reserve = 2 * piece.size() + 16;
  // The first room holds what is held back and a piece past it, so that the output is not
  // copied as it grows to the hold; room that is never written costs nothing.
  m.out.Reserve(m.out.empty() && !m.flushed ? m.hold + kMostKept + m.reserve : m.reserve);
  m.Take();
  m.piece_end = piece.data() + piece.size();
  Status st = m.scanner.Write(piece);
  m.out.SetEnd(m.d);
  if (!st) return st;
  return m.Flush(false);
}

Status StreamIndenter::Close() {
  Impl& m = *impl_;
  if (!m.sink_error) return std::unexpected(Error("close after a failed JSON text"));
  m.reserve = 16;
  m.out.Reserve(m.reserve);
  m.Take();
  m.piece_end = nullptr;
  Status st = m.scanner.Close();
  m.out.SetEnd(m.d);
  if (!st) return st;
  return m.Flush(true);
}

}  // namespace kivo::json
