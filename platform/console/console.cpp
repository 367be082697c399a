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

#include "platform/ascii/ascii.h"
#include "platform/fs/fs.h"

namespace kivo::console {

bool IsCharDevice(int fd) {
  struct stat st;
  return fd >= 0 && fstat(fd, &st) == 0 && S_ISCHR(st.st_mode);
}

bool IsPipeOrRegularFile(int fd) {
  struct stat st;
  return fd >= 0 && fstat(fd, &st) == 0 && (S_ISFIFO(st.st_mode) || S_ISREG(st.st_mode));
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

std::string ErrnoText(int err) {
  // A file that is not there is looked for on every run (the alias file); its text is written
  // here, so that such a run never calls strerror and never reads the C library's message tables.
  if (err == ENOENT) return "no such file or directory";
  std::string text = std::strerror(err);
  if (!text.empty()) text[0] = ascii::ToLower(text[0]);
  return text;
}

Error OsError(std::string_view op, std::string_view path, int err) {
  std::string message = std::string(op) + " " + std::string(path) + ": " + ErrnoText(err);
  return Error::Kind(std::move(message), err == ENOENT ? "not-exist" : "os", err);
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
