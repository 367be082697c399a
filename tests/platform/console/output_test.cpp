#include "platform/console/output.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <functional>
#include <ostream>
#include <sstream>
#include <string>
#include <thread>

namespace kivo::console {
namespace {

TEST(DescriptorBuffer, WritesSmallAndLargePiecesInOrder) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  std::string got;
  std::thread reader([&] {
    char buf[4096];
    ssize_t n;
    while ((n = read(fds[0], buf, sizeof buf)) > 0) got.append(buf, static_cast<std::size_t>(n));
  });
  char storage[16];
  DescriptorBuffer buffer(fds[1], storage, sizeof storage);
  std::ostream out(&buffer);
  // Pieces smaller than the buffer, one that fills it up, and one larger than it.
  const std::string large(100, 'x');
  out << "ab" << 'c' << "0123456789abcdef" << large << "end";
  out.flush();
  EXPECT_TRUE(out.good());
  close(fds[1]);
  reader.join();
  close(fds[0]);
  EXPECT_EQ(got, "abc0123456789abcdef" + large + "end");
  EXPECT_EQ(buffer.failure(), 0);
}

TEST(DescriptorBuffer, AFailedWriteKeepsItsCauseAndEndsTheOutput) {
  int full = open("/dev/full", O_WRONLY | O_CLOEXEC);
  ASSERT_GE(full, 0);
  char storage[8];
  DescriptorBuffer buffer(full, storage, sizeof storage);
  std::ostream out(&buffer);
  out << "fits";
  EXPECT_TRUE(out.good()) << "nothing reached the device yet";
  out.flush();
  EXPECT_FALSE(out.good());
  EXPECT_EQ(buffer.failure(), ENOSPC);
  EXPECT_EQ(WriteFailure(out), ENOSPC);
  EXPECT_EQ(WriteError(out).message(), "write error: no space left on device");
  close(full);

  // Output after a failed write would leave a hole in what the reader gets: nothing more goes.
  int fds[2];
  ASSERT_EQ(pipe2(fds, O_NONBLOCK), 0);
  const std::string block(4096, 'f');
  while (write(fds[1], block.data(), block.size()) > 0) {
  }
  DescriptorBuffer blocked(fds[1], storage, sizeof storage);
  std::ostream later(&blocked);
  later << "lost";
  later.flush();
  EXPECT_EQ(blocked.failure(), EAGAIN);
  char buf[4096];
  while (read(fds[0], buf, sizeof buf) > 0) {
  }
  later.clear();
  later << "after";
  later.flush();
  EXPECT_FALSE(later.good());
  EXPECT_EQ(read(fds[0], buf, sizeof buf), -1) << "the pipe stays empty";
  close(fds[0]);
  close(fds[1]);

  // A stream over another buffer names no cause of its own.
  std::ostringstream other;
  other.setstate(std::ios::badbit);
  EXPECT_EQ(WriteFailure(other), EIO);
  EXPECT_EQ(WriteError(other).message(), "write error: input/output error");
}

// A stream says what it writes to by its mark alone: the object it is makes no difference, and
// a descriptor mark asks the descriptor.
TEST(StreamMark, TheStreamSaysWhetherItWritesToATerminal) {
  const int null_fd = open("/dev/null", O_WRONLY);
  ASSERT_GE(null_fd, 0);
  int pipe_fds[2];
  ASSERT_EQ(pipe(pipe_fds), 0);
  struct Case {
    const char* name;
    std::function<void(std::ostream&)> mark;
    bool terminal, char_device;
  };
  const Case cases[] = {
      {"unmarked", [](std::ostream&) {}, false, false},
      {"marked a terminal", [](std::ostream& s) { MarkTerminal(s, true); }, true, true},
      {"marked no terminal", [](std::ostream& s) { MarkTerminal(s, false); }, false, false},
      {"a pipe", [&](std::ostream& s) { MarkDescriptor(s, pipe_fds[1]); }, false, false},
      {"/dev/null", [&](std::ostream& s) { MarkDescriptor(s, null_fd); }, false, true},
      {"a closed descriptor", [](std::ostream& s) { MarkDescriptor(s, 1000); }, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::ostringstream stream;
    c.mark(stream);
    EXPECT_EQ(IsTerminal(stream), c.terminal);
    EXPECT_EQ(IsCharDevice(stream), c.char_device);
    // A terminal that a test made up has no size to ask for.
    EXPECT_EQ(TerminalColumns(stream), 0);
  }
  // The mark is the stream's own: another stream over the same buffer has none.
  std::ostringstream marked;
  MarkTerminal(marked, true);
  std::ostream beside(marked.rdbuf());
  EXPECT_FALSE(IsTerminal(beside));
  close(null_fd);
  close(pipe_fds[0]);
  close(pipe_fds[1]);
}

}  // namespace
}  // namespace kivo::console
