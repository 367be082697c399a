// Runs the built binary with a temporary home folder, as a user would.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "tests/fakes/certs.h"

namespace kivo::e2e {

struct Result {
  int status = -1;
  std::string out;
  std::string err;
  // The pages the run touched for the first time (its minor page faults), as the kernel counted
  // them: of the program that runs kivo, where a prefix does.
  long first_touches = 0;
};

class Home {
 public:
  Home();
  ~Home();
  Home(const Home&) = delete;
  Home& operator=(const Home&) = delete;
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// The packages of the test peers, where scripts/test-peers.sh installs them.
inline constexpr const char* kModules = KIVO_BUILD_DIR "/test-peers/node_modules";

// Whether `part` occurs in `text`.
inline bool Contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// The whole of a file, as bytes ("" when it cannot be read).
std::string ReadFile(const std::string& path);
// Writes `text` to `path` whole, making the folders on the way (a home's ".kivo" among them);
// a file that cannot be written fails the test.
void WriteFile(const std::string& path, const std::string& text);

// Writes a certificates folder as --certificates reads one: a client certificate that `ca` signs
// with its key ("client.pem", "client_key.pem"), and `roots` as "root.pem".
void WriteCertificatesFolder(const std::string& folder, const fakes::Pem& ca, const std::string& roots);

// The flags that point a run at a server as a context made for it would: its address and type.
std::vector<std::string> ServerFlags(const std::string& url, const std::string& server_type);
// ServerFlags for a cloud server, with a bearer token.
std::vector<std::string> CloudFlags(const std::string& url);
// `args` with `more` after them.
std::vector<std::string> With(std::vector<std::string> args, const std::vector<std::string>& more);

// The environment RunKivo gives kivo: the test's own, with the temporary home, the update check
// off and `extra_env` after them; a variable of `extra_env` replaces the test's own and these.
std::vector<std::string> KivoEnvironment(const Home& home, const std::vector<std::string>& extra_env = {});

// Runs kivo with `args`, standard input from `stdin_text` (or /dev/null when empty) and the
// environment of the test plus the temporary home and KIVO_CLI_SKIP_UPDATE_CHECK=true.
Result RunKivo(const Home& home, const std::vector<std::string>& args, const std::string& stdin_text = "",
               const std::vector<std::string>& extra_env = {});

// RunKivo with standard output on `stdout_fd` (a file, /dev/full, a pipe nobody reads) instead
// of a pipe the test reads; the descriptor is closed once kivo has it, and `out` stays empty.
Result RunKivoWithStdout(const Home& home, const std::vector<std::string>& args, int stdout_fd);

// RunKivo with the standard descriptors of `closed` (of 0, 1 and 2) closed, as a shell's `<&-`,
// `>&-` and `2>&-` start it; the others as RunKivo gives them (no standard input). What goes to a
// closed descriptor stays out of `out` and `err`.
Result RunKivoWithClosed(const Home& home, const std::vector<std::string>& args,
                         const std::vector<int>& closed, const std::vector<std::string>& extra_env = {});

// Bounds of one run, each 0 for none: its address space (RLIMIT_AS, set by util-linux's prlimit),
// so that a run whose memory would grow with what a peer or a file sends fails to get it, as it
// would on a smaller machine, instead of taking the test machine's; and its time, past which
// coreutils' timeout kills it and the test fails, so that a run that spins cannot hold the suite;
// and the descriptors it may have open (RLIMIT_NOFILE), for a run that opens many files at once;
// and the size of the files it writes (RLIMIT_FSIZE), past which a write fails with EFBIG where
// the test ignores SIGXFSZ (the run inherits that), as on a full disk but at a size of its own.
struct Limits {
  uint64_t address_space = 0;
  int seconds = 0;
  int open_files = 0;
  uint64_t file_size = 0;
};

// RunKivo within `limits`.
Result RunKivoLimited(const Home& home, const std::vector<std::string>& args, const Limits& limits,
                      const std::string& stdin_text = "", const std::vector<std::string>& extra_env = {});

// Files are stamped from a clock that ticks every few milliseconds (or, once their times have
// been looked at, from a finer one), and a file changed in the tick its reading starts in is
// checked by its content until a later run. Waits until that clock has passed the times of
// `files`, so that what the next run does no longer hangs on how fast it started.
void LetTheFileSettle(const std::vector<std::string>& files);

// Waits for the child `pid` to end, for at most `deadline`, and reaps it; past the deadline it
// is killed first. Gives waitpid's status.
int WaitForExit(int pid, std::chrono::milliseconds deadline);

// kivo started as RunKivo starts it, with standard input from /dev/null, for tests that act
// while it runs (signals). Finish waits for its end; past the deadline it is killed, so a hang
// fails the test instead of holding it.
class KivoProcess {
 public:
  KivoProcess(const Home& home, const std::vector<std::string>& args);
  ~KivoProcess();
  KivoProcess(const KivoProcess&) = delete;
  KivoProcess& operator=(const KivoProcess&) = delete;
  void Signal(int sig) const;
  // status is as RunKivo gives it (128 + the signal for a process a signal ended); `raw_status`
  // keeps waitpid's value.
  Result Finish(int deadline_seconds, int* raw_status = nullptr);

 private:
  int pid_ = -1;
  int out_ = -1, err_ = -1;
  bool finished_ = false;
};

}  // namespace kivo::e2e
