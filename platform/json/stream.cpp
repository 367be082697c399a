#include "platform/json/stream.h"

#include "platform/json/indent_writer.h"
#include "platform/json/stream_scanner.h"

namespace kivo::json {

namespace {

// Output is handed over in pieces of about this size once the held part has gone out.
constexpr size_t kPiece = 64 * 1024;
// Deep nesting can make one byte of text many bytes of output: past this much the output goes
// out before the piece of text has been read to its end.
constexpr size_t kMostKept = 4 * kPiece;

}  // namespace

struct StreamIndenter::Impl : detail::IndentWriter<Impl> {
  Impl(Sink s, std::string_view p, std::string_view i, size_t h)
      : IndentWriter(p, i, kMostKept), sink(std::move(s)), hold(h), scanner(*this) {}

  // A whole body may be a list whose brackets ElementsOnly drops.
  static constexpr bool kNeverElementsOnly = false;

  // Deep nesting has made much output of the piece read so far.
  void Kept() { (void)Flush(false); }

  Status Flush(bool all) {
    if (!sink_error.has_value()) return sink_error;
    detail::OutBuffer& o = out();
    if (o.empty()) return {};
    if (!all && (o.size() < kPiece || (!flushed && o.size() < hold))) return {};
    flushed = true;
    sink_error = sink(o.view());
    o.clear();
    return sink_error;
  }

  Sink sink;
  size_t hold;
  detail::StreamScanner<Impl> scanner;
  Status sink_error;
  bool flushed = false;
};

StreamIndenter::StreamIndenter(Sink sink, std::string_view prefix, std::string_view indent, size_t hold)
    : impl_(std::make_unique<Impl>(std::move(sink), prefix, indent, hold)) {}
StreamIndenter::~StreamIndenter() = default;
StreamIndenter::StreamIndenter(StreamIndenter&&) noexcept = default;
StreamIndenter& StreamIndenter::operator=(StreamIndenter&&) noexcept = default;

void StreamIndenter::ElementsOnly() { impl_->ElementsOnly(); }
bool StreamIndenter::flushed() const { return impl_->flushed; }

Status StreamIndenter::Write(std::string_view piece) {
  Impl& m = *impl_;
  if (!m.sink_error) return std::unexpected(Error("write after a failed JSON text"));
  // The first room holds what is held back and a piece past it, so that the output is not
  // copied as it grows to the hold; room that is never written costs nothing.
  m.BeginPiece(piece.data() + piece.size(), piece.size(), m.out().empty() && !m.flushed ? m.hold + kMostKept : 0);
  Status st = m.scanner.Write(piece);
  m.EndPiece();
  if (!st) return st;
  return m.Flush(false);
}

Status StreamIndenter::Close() {
  Impl& m = *impl_;
  if (!m.sink_error) return std::unexpected(Error("close after a failed JSON text"));
  m.BeginPiece(nullptr, 0);
  Status st = m.scanner.Close();
  m.EndPiece();
  if (!st) return st;
  return m.Flush(true);
}

}  // namespace kivo::json
