#include "platform/console/console.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <thread>

#include "platform/console/controls.h"

namespace kivo::console {
namespace {

TEST(EscapeControls, WritesEveryControlCharacterAsAnEscape) {
  struct Case {
    std::string in;
    TextKind kind;
    std::string want;
  };
  const Case cases[] = {
      {"plain text, caf\xc3\xa9 \xe2\x82\xac", TextKind::kMessage, "plain text, caf\xc3\xa9 \xe2\x82\xac"},
      {"", TextKind::kName, ""},
      // Clearing the screen, setting the title, going back over the line.
      {"\x1b[2J\x1b]0;title\x07over\rwrite", TextKind::kMessage, R"(\x1b[2J\x1b]0;title\aover\rwrite)"},
      {std::string("nul\0del\x7f", 8), TextKind::kMessage, R"(nul\x00del\x7f)"},
      {"line one\n\tline two", TextKind::kMessage, "line one\n\tline two"},
      {"line one\n\tline two", TextKind::kName, R"(line one\n\tline two)"},
      {"\b\f\v\x01\x1f", TextKind::kName, R"(\b\f\v\x01\x1f)"},
      // C1 controls: in UTF-8 (U+009B, the one-byte CSI) and as bare bytes; the continuation
      // bytes of real characters (U+20AC, U+00E9) are no controls.
      {"a\xc2\x9b"
       "2Jb\xc2\x80",
       TextKind::kMessage, R"(a\u009b2Jb\u0080)"},
      {"a\x9b"
       "2Jb\x85",
       TextKind::kMessage, R"(a\x9b2Jb\x85)"},
      {"\xe2\x82\xac\xc3\xa9\xc2\xa0", TextKind::kName, "\xe2\x82\xac\xc3\xa9\xc2\xa0"},
      // Bytes that are no character and no control stay for the terminal to show as unknown.
      {"\xff\xc0\xe2\x82", TextKind::kMessage, "\xff\xc0\xe2\\x82"},
      // JSON texts keep reading as the same JSON.
      {"{\n  \"a\": \"x\x7f\xc2\x9b\"\n}", TextKind::kJson, "{\n  \"a\": \"x\\u007f\\u009b\"\n}"},
      {"\"\x1b\r\"", TextKind::kJson, R"("\u001b\u000d")"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(EscapeControls(c.in, c.kind), c.want) << c.in;
    // An escaped text has nothing left to escape.
    EXPECT_EQ(EscapeControls(EscapeControls(c.in, c.kind), c.kind), c.want) << c.in;
  }
}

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
