#include "platform/console/console.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "platform/console/controls.h"
#include "platform/fs/fs.h"
#include "platform/gofmt/gofmt.h"

namespace kivo::console {

bool IsCharDevice(int fd) {
  struct stat st;
  return fd >= 0 && fstat(fd, &st) == 0 && S_ISCHR(st.st_mode);
}

bool IsPipeOrRegularFile(int fd) {
  struct stat st;
  return fd >= 0 && fstat(fd, &st) == 0 && (S_ISFIFO(st.st_mode) || S_ISREG(st.st_mode));
}

namespace {

// The length of the valid UTF-8 sequence of two or more bytes that starts at s[i], or 0.
size_t MultiByteRune(std::string_view s, size_t i) {
  auto at = [&](size_t k) { return static_cast<unsigned char>(s[i + k]); };
  unsigned char c = at(0);
  size_t n = c >= 0xC2 && c <= 0xDF ? 2 : c >= 0xE0 && c <= 0xEF ? 3 : c >= 0xF0 && c <= 0xF4 ? 4 : 0;
  if (n == 0 || s.size() - i < n) return 0;
  for (size_t k = 1; k < n; ++k) {
    if (at(k) < 0x80 || at(k) > 0xBF) return 0;
  }
  // No overlong forms, no surrogates, nothing past U+10FFFF.
  if ((c == 0xE0 && at(1) < 0xA0) || (c == 0xED && at(1) > 0x9F) || (c == 0xF0 && at(1) < 0x90) ||
      (c == 0xF4 && at(1) > 0x8F)) {
    return 0;
  }
  return n;
}

// The escape of one control character (one byte, or the two of a C1 control in UTF-8): JSON's
// form in a JSON text, else the form of a Go-quoted text, as the program's %q messages write it.
void AppendEscape(std::string& out, std::string_view control, TextKind kind) {
  if (kind == TextKind::kJson) {
    static constexpr char kHex[] = "0123456789abcdef";
    const auto value = static_cast<unsigned char>(control.back());
    out += "\\u00";
    out.push_back(kHex[value >> 4]);
    out.push_back(kHex[value & 15]);
    return;
  }
  const std::string quoted = gofmt::Quote(control);
  out.append(quoted, 1, quoted.size() - 2);
}

}  // namespace

std::string EscapeControls(std::string_view text, TextKind kind) {
  const bool keep_layout = kind != TextKind::kName;
  auto plain = [&](unsigned char c) {
    return (c >= 0x20 && c < 0x7F) || (keep_layout && (c == '\n' || c == '\t'));
  };
  size_t i = 0;
  while (i < text.size() && plain(static_cast<unsigned char>(text[i]))) ++i;
  std::string out(text.substr(0, i));
  if (i == text.size()) return out;
  out.reserve(text.size() + 16);
  while (i < text.size()) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      if (plain(c)) {
        out.push_back(static_cast<char>(c));
      } else {
        AppendEscape(out, text.substr(i, 1), kind);
      }
      ++i;
      continue;
    }
    if (size_t n = MultiByteRune(text, i); n > 0) {
      // U+0080 to U+009F, the C1 controls, in their UTF-8 form.
      if (n == 2 && c == 0xC2 && static_cast<unsigned char>(text[i + 1]) <= 0x9F) {
        AppendEscape(out, text.substr(i, 2), kind);
      } else {
        out.append(text.substr(i, n));
      }
      i += n;
      continue;
    }
    // A byte that is no part of a character: the C1 controls among them as bytes, the rest as
    // they are (a terminal shows them as unknown characters).
    if (c <= 0x9F) {
      AppendEscape(out, text.substr(i, 1), kind);
    } else {
      out.push_back(static_cast<char>(c));
    }
    ++i;
  }
  return out;
}

bool IsTerminal(int fd) {
  struct termios t;
  return fd >= 0 && tcgetattr(fd, &t) == 0;
}

int TerminalColumns(int fd) {
  struct winsize ws {};
  if (fd < 0 || ::ioctl(fd, TIOCGWINSZ, &ws) != 0) return 0;
  return ws.ws_col;
}

namespace {

// The terminal a secret is being read from and its attributes before echo went off, for the
// signal handler to put back: a Ctrl-C (or a hang-up or kill) during the read must not leave
// the user's terminal without echo.
int g_secret_fd = -1;
struct termios g_secret_attr;
volatile sig_atomic_t g_secret_signal = 0;
constexpr int kRestoreSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
constexpr size_t kRestoreSignalCount = sizeof kRestoreSignals / sizeof kRestoreSignals[0];
struct sigaction g_previous_actions[kRestoreSignalCount];
bool g_installed[kRestoreSignalCount];

extern "C" void RestoreTerminalOnSignal(int sig) {
  int saved_errno = errno;
  if (g_secret_fd >= 0) tcsetattr(g_secret_fd, TCSANOW, &g_secret_attr);
  g_secret_signal = sig;
  // Hand the signal on to what was there before (by default: end the process). It is blocked
  // while this handler runs, so it arrives as soon as the handler returns.
  for (size_t i = 0; i < kRestoreSignalCount; ++i) {
    if (kRestoreSignals[i] == sig) sigaction(sig, &g_previous_actions[i], nullptr);
  }
  raise(sig);
  errno = saved_errno;
}

// Installs the restoring handlers for the duration of one secret read.
class TerminalGuard {
 public:
  TerminalGuard(int fd, const struct termios& attr) {
    g_secret_fd = fd;
    g_secret_attr = attr;
    g_secret_signal = 0;
    struct sigaction action {};
    action.sa_handler = &RestoreTerminalOnSignal;
    sigemptyset(&action.sa_mask);
    for (int sig : kRestoreSignals) sigaddset(&action.sa_mask, sig);
    action.sa_flags = 0;  // no SA_RESTART: the read returns with EINTR
    for (size_t i = 0; i < kRestoreSignalCount; ++i) {
      // A signal the program ignores stays ignored: it never ends the read.
      g_installed[i] = sigaction(kRestoreSignals[i], nullptr, &g_previous_actions[i]) == 0 &&
                       g_previous_actions[i].sa_handler != SIG_IGN &&
                       sigaction(kRestoreSignals[i], &action, nullptr) == 0;
    }
  }
  ~TerminalGuard() {
    tcsetattr(g_secret_fd, TCSANOW, &g_secret_attr);
    for (size_t i = 0; i < kRestoreSignalCount; ++i) {
      if (g_installed[i]) sigaction(kRestoreSignals[i], &g_previous_actions[i], nullptr);
    }
    g_secret_fd = -1;
  }
  TerminalGuard(const TerminalGuard&) = delete;
  TerminalGuard& operator=(const TerminalGuard&) = delete;
};

std::mutex g_secret_lock;

}  // namespace

Expected<std::string> ReadPassword(int fd) {
  std::lock_guard<std::mutex> one_at_a_time(g_secret_lock);
  struct termios old_attr;
  if (tcgetattr(fd, &old_attr) != 0) return errors::Fail(ErrnoText(errno));
  struct termios quiet = old_attr;
  quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
  quiet.c_lflag |= ICANON | ISIG;
  quiet.c_iflag |= ICRNL;
  TerminalGuard guard(fd, old_attr);
  if (tcsetattr(fd, TCSANOW, &quiet) != 0) return errors::Fail(ErrnoText(errno));
  std::string line;
  for (;;) {
    char c;
    ssize_t n = ::read(fd, &c, 1);
    if (n < 0 && errno == EINTR) {
      // A signal whose earlier handler let the program go on: the terminal is back to normal,
      // so the read ends here rather than go on echoing the secret.
      if (g_secret_signal != 0) return errors::Fail("interrupted");
      continue;
    }
    if (n < 0) return errors::Fail(ErrnoText(errno));
    // The end of input before any character is a read error, as for a line read: an empty
    // secret must be typed as one.
    if (n == 0 && line.empty()) return errors::Fail("EOF");
    if (n == 0 || c == '\n') break;
    line.push_back(c);
  }
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

Expected<TempFile> TempFile::Create(const std::string& folder, std::string_view prefix,
                                    std::string_view suffix) {
  std::string pattern = folder;
  if (!pattern.empty() && pattern.back() != '/') pattern += '/';
  pattern += prefix;
  pattern += "XXXXXX";
  pattern += suffix;
  // mkstemps opens with O_CREAT|O_EXCL and mode 0600, so nobody else can have the file.
  TempFile f;
  std::string name = pattern;
  f.fd_ = fs::RemoveOnSignal::MakeTemp(name, f.guard_, static_cast<int>(suffix.size()));
  if (f.fd_ < 0) return errors::Fail(OsError("open", pattern, errno));
  f.path_ = std::move(name);
  return f;
}

TempFile::TempFile(TempFile&& other) noexcept
    : path_(std::move(other.path_)), fd_(other.fd_), guard_(std::move(other.guard_)) {
  other.fd_ = -1;
  other.path_.clear();
}

TempFile::~TempFile() {
  if (fd_ >= 0) ::close(fd_);
  if (!path_.empty()) ::unlink(path_.c_str());
}

Status TempFile::Write(std::string_view data) {
  if (ftruncate(fd_, 0) != 0 || lseek(fd_, 0, SEEK_SET) != 0)
    return errors::Fail(OsError("write", path_, errno));
  while (!data.empty()) {
    ssize_t n = ::write(fd_, data.data(), data.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errors::Fail(OsError("write", path_, errno));
    data.remove_prefix(static_cast<size_t>(n));
  }
  return {};
}

Expected<std::string> TempFile::Read() const {
  // The editor may have replaced the file (many save by rename), so read it by name.
  return fs::ReadRegularFile(path_);
}

std::string TempFolder() {
  const char* t = std::getenv("TMPDIR");
  if (t && *t) return t;
  return "/tmp";
}

Status RunShell(const std::string& shell, const std::string& command_switch, const std::string& command) {
  int pipefd[2];
  if (pipe2(pipefd, O_CLOEXEC) != 0) return errors::Fail(ErrnoText(errno));
  pid_t pid = fork();
  if (pid < 0) {
    int err = errno;
    ::close(pipefd[0]);
    ::close(pipefd[1]);
    return errors::Fail("fork/exec " + shell + ": " + ErrnoText(err));
  }
  if (pid == 0) {
    ::close(pipefd[0]);
    const char* argv[] = {shell.c_str(), command_switch.c_str(), command.c_str(), nullptr};
    execvp(shell.c_str(), const_cast<char* const*>(argv));
    int err = errno;
    ssize_t ignored = ::write(pipefd[1], &err, sizeof err);
    (void)ignored;
    _exit(127);
  }
  ::close(pipefd[1]);
  // The write end closes on a successful exec, so a read of 0 bytes means the child started.
  int exec_err = 0;
  ssize_t n;
  do {
    n = ::read(pipefd[0], &exec_err, sizeof exec_err);
  } while (n < 0 && errno == EINTR);
  ::close(pipefd[0]);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return errors::Fail("wait: " + ErrnoText(errno));
  }
  if (n == static_cast<ssize_t>(sizeof exec_err))
    return errors::Fail("fork/exec " + shell + ": " + ErrnoText(exec_err));
  if (WIFEXITED(status)) {
    if (WEXITSTATUS(status) == 0) return {};
    return errors::Fail("exit status " + std::to_string(WEXITSTATUS(status)));
  }
  if (WIFSIGNALED(status)) return errors::Fail(std::string("signal: ") + strsignal(WTERMSIG(status)));
  return errors::Fail("exit status " + std::to_string(status));
}

std::string ShellQuote(std::string_view text) {
  std::string out = "'";
  for (char c : text) {
    if (c == '\'') {
      out += "'\\''";
    } else {
      out += c;
    }
  }
  out += "'";
  return out;
}

}  // namespace kivo::console
