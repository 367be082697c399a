#include "platform/interrupt/interrupt.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

namespace kivo::interrupt {
namespace {

constexpr int kSignals[] = {SIGINT, SIGTERM};
constexpr size_t kSignalCount = sizeof kSignals / sizeof kSignals[0];

// The handler only writes the signal's number into a pipe; everything else happens on the
// watcher thread, where it may take locks and wait.
int g_pipe[2] = {-1, -1};

extern "C" void OnSignal(int sig) {
  int saved = errno;
  unsigned char b = static_cast<unsigned char>(sig);
  if (g_pipe[1] >= 0) (void)!write(g_pipe[1], &b, 1);
  errno = saved;
}

struct State {
  std::mutex mu;
  std::map<uint64_t, std::function<void()>> functions;
  uint64_t next = 1;
  bool installed[kSignalCount] = {};
  struct sigaction previous[kSignalCount];
  bool watching = false;
};

State& GetState() {
  static State* s = new State();  // never destroyed: the watcher may outlive main
  return *s;
}

void Install(State& s) {
  struct sigaction action {};
  action.sa_handler = &OnSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  for (size_t i = 0; i < kSignalCount; ++i) {
    s.installed[i] = sigaction(kSignals[i], nullptr, &s.previous[i]) == 0 &&
                     s.previous[i].sa_handler != SIG_IGN && sigaction(kSignals[i], &action, nullptr) == 0;
  }
}

void Uninstall(State& s) {
  for (size_t i = 0; i < kSignalCount; ++i) {
    if (s.installed[i]) sigaction(kSignals[i], &s.previous[i], nullptr);
    s.installed[i] = false;
  }
}

void Watch() {
  for (;;) {
    unsigned char b = 0;
    ssize_t n = read(g_pipe[0], &b, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    State& s = GetState();
    // Held while the functions run, so that no registration can go (and take what its
    // function uses with it) before its function has returned.
    std::lock_guard lock(s.mu);
    if (s.functions.empty()) continue;  // registered after the last one went: nothing to end
    for (auto& [id, f] : s.functions) f();
    for (size_t i = 0; i < kSignalCount; ++i) {
      if (kSignals[i] != b || !s.installed[i]) continue;
      // A handler put in place above this one meanwhile (the file writer's, which removes the
      // files it is writing) still gets the signal: it passes it on to the one it replaced.
      // The watcher then hears the signal once more and ends the run as below.
      struct sigaction current {};
      if (sigaction(b, nullptr, &current) == 0 && current.sa_handler != &OnSignal) continue;
      sigaction(b, &s.previous[i], nullptr);
    }
    raise(b);
  }
}

class RegistrationImpl : public Registration {
 public:
  explicit RegistrationImpl(uint64_t id) : id_(id) {}
  ~RegistrationImpl() override {
    State& s = GetState();
    std::lock_guard lock(s.mu);
    s.functions.erase(id_);
    if (s.functions.empty()) Uninstall(s);
  }

 private:
  uint64_t id_;
};

}  // namespace

std::unique_ptr<Registration> OnInterrupt(std::function<void()> on_interrupt) {
  State& s = GetState();
  std::lock_guard lock(s.mu);
  if (!s.watching) {
    if (pipe2(g_pipe, O_CLOEXEC) != 0) return std::make_unique<Registration>();
    std::thread(Watch).detach();
    s.watching = true;
  }
  uint64_t id = s.next++;
  if (s.functions.empty()) Install(s);
  s.functions.emplace(id, std::move(on_interrupt));
  return std::make_unique<RegistrationImpl>(id);
}

}  // namespace kivo::interrupt
