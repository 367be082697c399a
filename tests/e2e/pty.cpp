/*
 * Starts kivo as a child process on a pseudo-terminal and drives it from the master end. Pump
 * moves the child's output into out_ and Reap records its exit; WaitFor, WaitForEchoOff and Wait
 * alternate the two until their condition holds or the guard time passes. Each wait must keep
 * reading, since a child facing a full terminal buffer blocks in its write and gets no further.
 * Once exited_ is set, pid_ is neither signalled nor waited for again.
 */
#include "tests/e2e/pty.h"

#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>
#include <utmp.h>

#include <stdexcept>

namespace kivo::e2e {

PtyRun::PtyRun(const Home& home, const std::vector<std::string>& args, int columns) {
  struct winsize size {};
  size.ws_row = 24;
  size.ws_col = static_cast<unsigned short>(columns);
  // With columns 0 the whole size is left out, so the 24 rows are not applied either.
  if (openpty(&master_, &slave_, nullptr, nullptr, columns > 0 ? &size : nullptr) != 0)
    throw std::runtime_error("openpty failed");
  std::vector<std::string> env = KivoEnvironment(home);
  std::vector<std::string> argv_s = {KIVO_BINARY};
  argv_s.insert(argv_s.end(), args.begin(), args.end());
  // These pointers lead into argv_s and env, so neither vector may change before execve.
  std::vector<char*> argv, envp;
  for (auto& a : argv_s) argv.push_back(a.data());
  argv.push_back(nullptr);
  for (auto& v : env) envp.push_back(v.data());
  envp.push_back(nullptr);
  pid_ = fork();
  if (pid_ < 0) throw std::runtime_error("fork failed");
  if (pid_ == 0) {
    // A new session whose controlling terminal is the pseudo-terminal, so that a typed Ctrl-C
    // reaches kivo as SIGINT.
    ::close(master_);
    if (login_tty(slave_) != 0) _exit(126);
    execve(argv[0], argv.data(), envp.data());
    // _exit skips the exit handlers and stdio buffers copied from the parent.
    _exit(127);
  }
}

PtyRun::~PtyRun() {
  if (!exited_) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  ::close(master_);
  ::close(slave_);
}

bool PtyRun::WaitFor(const std::string& text) {
  auto deadline = std::chrono::steady_clock::now() + kGuard;
  while (out_.find(text) == std::string::npos) {
    if (exited_ || std::chrono::steady_clock::now() > deadline) return false;
    Pump(50);
    Reap();
  }
  return true;
}

bool PtyRun::WaitForEchoOff() {
  auto deadline = std::chrono::steady_clock::now() + kGuard;
  while (EchoOn()) {
    if (exited_ || std::chrono::steady_clock::now() > deadline) return false;
    Pump(10);
    Reap();
  }
  return true;
}

bool PtyRun::EchoOn() const {
  struct termios t;
  if (tcgetattr(slave_, &t) != 0) throw std::runtime_error("tcgetattr failed");
  return (t.c_lflag & ECHO) != 0;
}

void PtyRun::Type(const std::string& text) {
  if (::write(master_, text.data(), text.size()) != static_cast<ssize_t>(text.size()))
    throw std::runtime_error("write to the terminal failed");
}

int PtyRun::Wait() {
  auto deadline = std::chrono::steady_clock::now() + kGuard;
  while (!exited_) {
    if (std::chrono::steady_clock::now() > deadline) {
      kill(pid_, SIGKILL);
      waitpid(pid_, &status_, 0);
      exited_ = true;
      break;
    }
    Pump(50);
    Reap();
  }
  // Output written just before the end can still sit in the terminal, so it is drained without
  // waiting.
  while (Pump(0)) {
  }
  return status_;
}

std::string PtyRun::Transcript() const {
  std::string t;
  for (size_t i = 0; i < out_.size(); ++i) {
    // Only a pair is shortened: "a\r\nb\rc" gives "a\nb\rc".
    if (out_[i] == '\r' && i + 1 < out_.size() && out_[i + 1] == '\n') continue;
    t += out_[i];
  }
  return t;
}

bool PtyRun::Pump(int timeout_ms) {
  struct pollfd p {
    master_, POLLIN, 0
  };
  if (poll(&p, 1, timeout_ms) <= 0 || !(p.revents & POLLIN)) return false;
  char buf[4096];
  ssize_t n = ::read(master_, buf, sizeof buf);
  if (n <= 0) return false;
  out_.append(buf, static_cast<size_t>(n));
  return true;
}

void PtyRun::Reap() {
  if (!exited_ && waitpid(pid_, &status_, WNOHANG) == pid_) exited_ = true;
}

}  // namespace kivo::e2e
