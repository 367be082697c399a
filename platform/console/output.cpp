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

}  // namespace kivo::console
