#include "platform/console/console.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <thread>

namespace kivo::console {
namespace {

TEST(ReadPassword, ReadsALineWithoutEchoAndRestoresTheTerminal) {
  int master = -1, slave = -1;
  ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
  EXPECT_TRUE(IsTerminal(slave));
  EXPECT_TRUE(IsCharDevice(slave));
  Expected<std::string> line = errors::Fail("not read");
  std::thread reader([&] { line = ReadPassword(slave); });
  // Type only once echo is off, as a user would after the prompt.
  for (;;) {
    struct termios now;
    ASSERT_EQ(tcgetattr(slave, &now), 0);
    if ((now.c_lflag & ECHO) == 0) break;
    std::this_thread::yield();
  }
  const char typed[] = "s3cret word\n";
  ASSERT_EQ(write(master, typed, sizeof typed - 1), static_cast<ssize_t>(sizeof typed - 1));
  reader.join();
  ASSERT_TRUE(line) << line.error().message();
  EXPECT_EQ(*line, "s3cret word");
  struct termios t;
  ASSERT_EQ(tcgetattr(slave, &t), 0);
  EXPECT_NE(t.c_lflag & ECHO, 0u);
  // Nothing of the secret came back on the terminal's output side.
  fcntl(master, F_SETFL, O_NONBLOCK);
  char echoed[64];
  ssize_t n = read(master, echoed, sizeof echoed);
  std::string back = n > 0 ? std::string(echoed, static_cast<size_t>(n)) : "";
  EXPECT_EQ(back.find("s3cret"), std::string::npos) << back;
  close(master);
  close(slave);
}

}  // namespace
}  // namespace kivo::console
