#include "platform/console/output.h"

#include <unistd.h>

#include <cerrno>
#include <string>

#include "platform/console/console.h"

namespace kivo::console {

DescriptorBuffer::DescriptorBuffer(int fd, char* buffer, std::size_t size)
    : fd_(fd), buffer_(buffer), size_(size) {
  setp(buffer_, buffer_ + size_);
}

DescriptorBuffer::int_type DescriptorBuffer::overflow(int_type c) {
  if (!Drain()) return traits_type::eof();
  if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
  *pptr() = traits_type::to_char_type(c);
  pbump(1);
  return c;
}

std::streamsize DescriptorBuffer::xsputn(const char* s, std::streamsize n) {
  if (n < epptr() - pptr()) {
    traits_type::copy(pptr(), s, static_cast<std::size_t>(n));
    pbump(static_cast<int>(n));
    return n;
  }
  if (!Drain()) return 0;
  if (n < epptr() - pptr()) return xsputn(s, n);
  return WriteAll(s, static_cast<std::size_t>(n)) ? n : 0;
}

int DescriptorBuffer::sync() { return Drain() ? 0 : -1; }

bool DescriptorBuffer::Drain() {
  const std::size_t n = static_cast<std::size_t>(pptr() - pbase());
  setp(buffer_, buffer_ + size_);
  return n == 0 || WriteAll(buffer_, n);
}

bool DescriptorBuffer::WriteAll(const char* s, std::size_t n) {
  // Once a write failed the output has a hole: nothing after it is written either.
  if (failure_ != 0) return false;
  while (n > 0) {
    ssize_t w = ::write(fd_, s, n);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) {
      failure_ = w < 0 ? errno : EIO;
      return false;
    }
    s += w;
    n -= static_cast<std::size_t>(w);
  }
  return true;
}

int WriteFailure(const std::ostream& out) {
  const auto* buffer = dynamic_cast<const DescriptorBuffer*>(out.rdbuf());
  return buffer && buffer->failure() != 0 ? buffer->failure() : EIO;
}

Error WriteError(const std::ostream& out) {
  const int err = WriteFailure(out);
  return Error::Kind("write error: " + ErrnoText(err), "os", err);
}

namespace {

// The stream's mark: 0 unmarked, kTerminal or kNoTerminal as a test set it, else the descriptor
// plus one.
constexpr long kTerminal = -1;
constexpr long kNoTerminal = -2;

int MarkIndex() {
  static const int index = std::ios_base::xalloc();
  return index;
}

long MarkOf(const std::ios_base& stream) {
  // iword is the stream's own storage for marks like this one; reading it changes nothing the
  // stream shows, but the standard gives it to non-const streams only.
  return const_cast<std::ios_base&>(stream).iword(MarkIndex());
}

}  // namespace

void MarkDescriptor(std::ios_base& stream, int fd) { stream.iword(MarkIndex()) = static_cast<long>(fd) + 1; }

void MarkTerminal(std::ios_base& stream, bool terminal) {
  stream.iword(MarkIndex()) = terminal ? kTerminal : kNoTerminal;
}

bool IsTerminal(const std::ios_base& stream) {
  const long mark = MarkOf(stream);
  if (mark > 0) return IsTerminal(static_cast<int>(mark - 1));
  return mark == kTerminal;
}

bool IsCharDevice(const std::ios_base& stream) {
  const long mark = MarkOf(stream);
  if (mark > 0) return IsCharDevice(static_cast<int>(mark - 1));
  return mark == kTerminal;
}

bool IsPipeOrRegularFile(const std::ios_base& stream) {
  const long mark = MarkOf(stream);
  return mark > 0 && IsPipeOrRegularFile(static_cast<int>(mark - 1));
}

int TerminalColumns(const std::ios_base& stream) {
  const long mark = MarkOf(stream);
  return mark > 0 ? TerminalColumns(static_cast<int>(mark - 1)) : 0;
}

}  // namespace kivo::console
