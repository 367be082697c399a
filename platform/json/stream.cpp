#include "platform/json/stream.h"

#include <algorithm>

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
  // the first value, so that empty containers stay {} and [].
  void BeginValue(const char*) { ValueStart(); }
  void Open(char c) {
    // The outer brackets of ElementsOnly are not written.
    if (!(elements_only && level == 0)) out.Push(c);
    ++level;
    need_indent = true;
  }
  void Close(char c, bool, const char*) {
    --level;
    if (elements_only && level == 0) quiet = true;
    if (need_indent) {
      need_indent = false;
    } else {
      --depth;
      Newline();
    }
    Emit(c);
  }
  void BeginKey(const char*) { ValueStart(); }
  void EndKey(const char*) {}
  void Colon() {
    if (quiet) return;
    out.Push(':');
    out.Push(' ');
  }
  void Comma() {
    Emit(',');
    Newline();
  }
  void Bytes(const char* p, size_t n) {
    if (!quiet) out.Append(p, n, piece_end);
  }
  void EndScalar(detail::ScalarKind, const char*) {}
  void Space(const char* p, size_t n) { Bytes(p, n); }

  void Emit(char c) {
    if (!quiet) out.Push(c);
  }
  void Emit(std::string_view s) {
    if (!quiet) out.Append(s.data(), s.size());
  }
  [[gnu::always_inline]] void Newline() {
    if (quiet) return;
    const size_t n = 1 + prefix.size() + depth * indent.size();
    if (newline.size() < n + 16) [[unlikely]] {
      while (newline.size() < n + 16) newline += indent.empty() ? std::string_view(" ") : std::string_view(indent);
    }
    out.Reserve(n + reserve);
    out.Append(newline.data(), n, newline.data() + newline.size());
    if (out.size() >= kMostKept) [[unlikely]] (void)Flush(false);
  }
  [[gnu::always_inline]] void ValueStart() {
    if (!need_indent) return;
    need_indent = false;
    ++depth;
    if (elements_only && level == 1) {
      // The first element of the outer array: its indent without the line break before it.
      out.Reserve(prefix.size() + indent.size() + reserve);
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
  m.out.Reserve(m.reserve);
  m.piece_end = piece.data() + piece.size();
  if (auto st = m.scanner.Write(piece); !st) return st;
  return m.Flush(false);
}

Status StreamIndenter::Close() {
  Impl& m = *impl_;
  if (!m.sink_error) return std::unexpected(Error("close after a failed JSON text"));
  m.reserve = 16;
  m.out.Reserve(m.reserve);
  m.piece_end = nullptr;
  if (auto st = m.scanner.Close(); !st) return st;
  return m.Flush(true);
}

}  // namespace kivo::json
