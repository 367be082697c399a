#include "tests/e2e/e2e.h"

#include <fcntl.h>
#include <spawn.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <stdexcept>
#include <thread>

#include <gtest/gtest.h>

#include "tests/fakes/file_clock.h"

extern char** environ;

namespace kivo::e2e {

Home::Home() {
  char tmpl[] = "/tmp/kivo-e2e-XXXXXX";
  if (!mkdtemp(tmpl)) throw std::runtime_error("mkdtemp failed");
  path_ = tmpl;
}

Home::~Home() {
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void WriteFile(const std::string& path, const std::string& text) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  out.close();
  if (!out) ADD_FAILURE() << "could not write " << path;
}

void WriteCertificatesFolder(const std::string& folder, const fakes::Pem& ca, const std::string& roots) {
  fakes::CertOptions client;
  client.common_name = "kivo client";
  client.client = true;
  fakes::Pem pair = fakes::MakeCert(ca, client);
  WriteFile(folder + "/client.pem", pair.cert);
  WriteFile(folder + "/client_key.pem", pair.key);
  WriteFile(folder + "/root.pem", roots);
}

std::vector<std::string> ServerFlags(const std::string& url, const std::string& server_type) {
  return {"--server", url, "--server-type", server_type};
}

std::vector<std::string> CloudFlags(const std::string& url) {
  return With(ServerFlags(url, "cloud"), {"--headers", "Authorization=Bearer tok"});
}

std::vector<std::string> With(std::vector<std::string> args, const std::vector<std::string>& more) {
  args.insert(args.end(), more.begin(), more.end());
  return args;
}

std::vector<std::string> KivoEnvironment(const Home& home, const std::vector<std::string>& extra_env) {
  // A variable of extra_env replaces the test's own: the first of two entries is the one read.
  auto given = [&](const std::string& entry) {
    const std::string name = entry.substr(0, entry.find('=') + 1);
    for (const auto& x : extra_env) {
      if (x.starts_with(name)) return true;
    }
    return false;
  };
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    std::string v = *e;
    if (v.starts_with("KIVO_CLI_USER_HOME_DIR=") || v.starts_with("KIVO_CLI_SKIP_UPDATE_CHECK=") ||
        given(v)) {
      continue;
    }
    env.push_back(v);
  }
  if (!given("KIVO_CLI_USER_HOME_DIR=")) env.push_back("KIVO_CLI_USER_HOME_DIR=" + home.path());
  if (!given("KIVO_CLI_SKIP_UPDATE_CHECK=")) env.push_back("KIVO_CLI_SKIP_UPDATE_CHECK=true");
  env.insert(env.end(), extra_env.begin(), extra_env.end());
  return env;
}

namespace {
std::string ReadAll(int fd) {
  std::string out;
  char buf[65536];
  ssize_t n;
  while ((n = read(fd, buf, sizeof buf)) > 0) out.append(buf, static_cast<std::size_t>(n));
  close(fd);
  return out;
}

// The binary and its arguments, after `prefix` (a program that runs it) when there is one.
std::vector<std::string> Argv(const std::vector<std::string>& args,
                              const std::vector<std::string>& prefix = {}) {
  std::vector<std::string> argv = prefix;
  argv.push_back(KIVO_BINARY);
  argv.insert(argv.end(), args.begin(), args.end());
  return argv;
}

// The null-terminated array posix_spawn takes; valid while `texts` is.
std::vector<char*> Pointers(std::vector<std::string>& texts) {
  std::vector<char*> out;
  for (auto& t : texts) out.push_back(t.data());
  out.push_back(nullptr);
  return out;
}

// Starts the binary with standard input from `in` (/dev/null when it is -1) and its output and
// error on `out` and `err`, closing every descriptor of `close_in_child` in the child. The
// parent's write ends are closed once the child has them.
// The standard descriptors of `closed` are left closed in the child.
pid_t SpawnKivo(const Home& home, const std::vector<std::string>& args,
                const std::vector<std::string>& extra_env, int in, int out, int err,
                const std::vector<int>& close_in_child, const std::vector<std::string>& prefix = {},
                const std::vector<int>& closed = {}) {
  auto is_closed = [&](int fd) { return std::find(closed.begin(), closed.end(), fd) != closed.end(); };
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  if (is_closed(0)) {
    posix_spawn_file_actions_addclose(&fa, 0);
  } else if (in < 0) {
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  } else {
    posix_spawn_file_actions_adddup2(&fa, in, 0);
  }
  for (auto [fd, from] : {std::pair{1, out}, std::pair{2, err}}) {
    if (is_closed(fd)) {
      posix_spawn_file_actions_addclose(&fa, fd);
    } else {
      posix_spawn_file_actions_adddup2(&fa, from, fd);
    }
  }
  for (int fd : close_in_child) posix_spawn_file_actions_addclose(&fa, fd);

  std::vector<std::string> env = KivoEnvironment(home, extra_env);
  std::vector<char*> envp = Pointers(env);
  std::vector<std::string> argv_s = Argv(args, prefix);
  std::vector<char*> argv = Pointers(argv_s);

  // SIGPIPE as a shell leaves it, whatever this process does with it: a reader that goes away
  // early ends kivo by the signal.
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t pipe_signal;
  sigemptyset(&pipe_signal);
  sigaddset(&pipe_signal, SIGPIPE);
  posix_spawnattr_setsigdefault(&attr, &pipe_signal);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF);

  pid_t pid;
  int rc = posix_spawn(&pid, argv_s[0].c_str(), &fa, &attr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&fa);
  posix_spawnattr_destroy(&attr);
  close(out);
  close(err);
  if (rc != 0) throw std::runtime_error(std::string("spawn failed: ") + std::strerror(rc));
  return pid;
}

// RunKivo, with standard output on `stdout_fd` when it is not -1, and after `prefix` (a program
// that runs it) when there is one.
Result Run(const Home& home, const std::vector<std::string>& args, const std::string& stdin_text,
           const std::vector<std::string>& extra_env, int stdout_fd, const std::vector<std::string>& prefix,
           const std::vector<int>& closed = {}) {
  int in[2], out[2], err[2];
  // Close-on-exec, so that a run started at the same time from another thread never holds
  // these pipes open (the child's own ends are dup'ed onto 0, 1 and 2, which clears it).
  if (pipe2(in, O_CLOEXEC) || pipe2(err, O_CLOEXEC)) throw std::runtime_error("pipe failed");
  if (stdout_fd >= 0) {
    out[0] = -1;
    out[1] = stdout_fd;
  } else if (pipe2(out, O_CLOEXEC)) {
    throw std::runtime_error("pipe failed");
  }
  std::initializer_list<int> pipes = {in[0], in[1], out[0], out[1], err[0], err[1]};
  std::vector<int> close_in_child;
  for (int fd : pipes) {
    if (fd >= 0) close_in_child.push_back(fd);
  }
  pid_t pid = SpawnKivo(home, args, extra_env, stdin_text.empty() ? -1 : in[0], out[1], err[1],
                        close_in_child, prefix, closed);
  close(in[0]);
  std::thread writer([&] {
    // A run may end without reading what it was given (it refuses its arguments first): the
    // write then fails with EPIPE instead of ending this test program by the signal. The
    // signal stays pending on this thread alone and goes with it.
    sigset_t pipe_signal;
    sigemptyset(&pipe_signal);
    sigaddset(&pipe_signal, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe_signal, nullptr);
    std::size_t off = 0;
    while (off < stdin_text.size()) {
      ssize_t n = write(in[1], stdin_text.data() + off, stdin_text.size() - off);
      if (n <= 0) break;
      off += static_cast<std::size_t>(n);
    }
    close(in[1]);
  });
  // A run that hangs (a file that never ends, a peer that never answers) is killed far beyond
  // any run's expected time, so it fails its test instead of stalling the suite.
  std::mutex done_mu;
  std::condition_variable done_cv;
  bool done = false;
  std::thread watchdog([&] {
    std::unique_lock<std::mutex> lock(done_mu);
    if (!done_cv.wait_for(lock, std::chrono::minutes(5), [&] { return done; })) kill(pid, SIGKILL);
  });
  Result r;
  std::thread err_reader([&] { r.err = ReadAll(err[0]); });
  if (out[0] >= 0) r.out = ReadAll(out[0]);
  err_reader.join();
  writer.join();
  int st = 0;
  struct rusage usage {};
  wait4(pid, &st, 0, &usage);
  r.first_touches = usage.ru_minflt;
  {
    std::lock_guard<std::mutex> lock(done_mu);
    done = true;
  }
  done_cv.notify_one();
  watchdog.join();
  r.status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
  return r;
}
}  // namespace

Result RunKivo(const Home& home, const std::vector<std::string>& args, const std::string& stdin_text,
               const std::vector<std::string>& extra_env) {
  return Run(home, args, stdin_text, extra_env, -1, {});
}

Result RunKivoWithClosed(const Home& home, const std::vector<std::string>& args,
                         const std::vector<int>& closed, const std::vector<std::string>& extra_env) {
  return Run(home, args, "", extra_env, -1, {}, closed);
}

Result RunKivoWithStdout(const Home& home, const std::vector<std::string>& args, int stdout_fd) {
  return Run(home, args, "", {}, stdout_fd, {});
}

Result RunKivoLimited(const Home& home, const std::vector<std::string>& args, const Limits& limits,
                      const std::string& stdin_text, const std::vector<std::string>& extra_env) {
  std::vector<std::string> prefix;
  if (limits.address_space || limits.open_files || limits.file_size) {
    prefix = {"/usr/bin/prlimit"};
    if (limits.address_space) prefix.push_back("--as=" + std::to_string(limits.address_space));
    if (limits.open_files) prefix.push_back("--nofile=" + std::to_string(limits.open_files));
    if (limits.file_size) prefix.push_back("--fsize=" + std::to_string(limits.file_size));
    prefix.push_back("--");
  }
  if (limits.seconds) {
    prefix.insert(prefix.end(), {"/usr/bin/timeout", "--signal=KILL", std::to_string(limits.seconds)});
  }
  Result r = Run(home, args, stdin_text, extra_env, -1, prefix);
  // timeout ends with 128 + KILL when it had to kill the run.
  if (limits.seconds && r.status == 128 + SIGKILL) {
    ADD_FAILURE() << "kivo still running after " << limits.seconds << " s: " << testing::PrintToString(args);
  }
  return r;
}

KivoProcess::KivoProcess(const Home& home, const std::vector<std::string>& args) {
  int out[2], err[2];
  if (pipe2(out, O_CLOEXEC) || pipe2(err, O_CLOEXEC)) throw std::runtime_error("pipe failed");
  out_ = out[0];
  err_ = err[0];
  pid_ = SpawnKivo(home, args, {}, -1, out[1], err[1], {out[0], out[1], err[0], err[1]});
}

KivoProcess::~KivoProcess() {
  if (!finished_ && pid_ > 0) Finish(0);
}

void KivoProcess::Signal(int sig) const { kill(pid_, sig); }

void LetTheFileSettle(const std::vector<std::string>& files) {
  ASSERT_TRUE(fakes::WaitForTheFileClockToPass(files)) << "the file clock never passed the files' change";
}

int WaitForExit(int pid, std::chrono::milliseconds deadline) {
  // A process descriptor becomes readable when the process ends, so the wait is one poll.
  int fd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  if (fd >= 0) {
    pollfd p{fd, POLLIN, 0};
    int ready;
    while ((ready = ::poll(&p, 1, static_cast<int>(deadline.count()))) < 0 && errno == EINTR) {
    }
    if (ready == 0) ::kill(pid, SIGKILL);
    ::close(fd);
  } else {
    ADD_FAILURE() << "pidfd_open: " << std::strerror(errno);
    ::kill(pid, SIGKILL);
  }
  int st = 0;
  while (::waitpid(pid, &st, 0) < 0 && errno == EINTR) {
  }
  return st;
}

Result KivoProcess::Finish(int deadline_seconds, int* raw_status) {
  finished_ = true;
  int st = WaitForExit(pid_, std::chrono::seconds(deadline_seconds));
  Result r;
  r.out = ReadAll(out_);
  r.err = ReadAll(err_);
  r.status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
  if (raw_status) *raw_status = st;
  return r;
}

}  // namespace kivo::e2e
