// The program's output stream over a file descriptor, what a stream writes to (a terminal or
// not), and the error of an output stream that could not be written.
#pragma once

#include <cstddef>
#include <ios>
#include <ostream>
#include <streambuf>

#include "platform/errors/error.h"

namespace kivo::console {

// A stream buffer that writes to a descriptor with no C stdio in between, into a buffer the
// caller owns. It keeps the errno of the first write that failed, so that the error can name
// its cause ("no space left on device") rather than only that the stream failed.
class DescriptorBuffer final : public std::streambuf {
 public:
  DescriptorBuffer(int fd, char* buffer, std::size_t size);
  // The errno of the first failed write; 0 while every write succeeded.
  int failure() const { return failure_; }

 protected:
  int_type overflow(int_type c) override;
  std::streamsize xsputn(const char* s, std::streamsize n) override;
  int sync() override;

 private:
  bool Drain();
  bool WriteAll(const char* s, std::size_t n);

  int fd_;
  char* buffer_;
  std::size_t size_;
  int failure_ = 0;
};

// The errno behind the failure of `out`: the one its DescriptorBuffer kept, else EIO.
int WriteFailure(const std::ostream& out);

// The error of an output that could not be written: "write error: " and the cause
// ("write error: no space left on device").
Error WriteError(const std::ostream& out);

// What a stream writes to is a mark the stream carries, so that a command asks the stream it
// writes to rather than guessing from which object it is. The entry marks the standard streams
// with their descriptors; the descriptor is asked only when the question comes, as a run that
// never asks should not pay the system call. A test marks its streams as terminals as it likes.
// An unmarked stream writes to no terminal.
void MarkDescriptor(std::ios_base& stream, int fd);
void MarkTerminal(std::ios_base& stream, bool terminal);
// Whether the stream writes to a terminal.
bool IsTerminal(const std::ios_base& stream);
// Whether the stream writes to a character device (a terminal, /dev/null too).
bool IsCharDevice(const std::ios_base& stream);
// Whether the stream reads from a pipe or a regular file; only a stream marked with a
// descriptor can, so that a run in a test never reads the test's own standard input.
bool IsPipeOrRegularFile(const std::ios_base& stream);
// The width in columns of the stream's terminal; 0 when it is none or its size is not known.
int TerminalColumns(const std::ios_base& stream);

}  // namespace kivo::console
