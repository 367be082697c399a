#include "platform/fs/remove_on_signal.h"

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstring>
#include <mutex>

namespace kivo::fs {
namespace {

// A signal handler may only touch plain memory: the paths live in fixed slots, far more than the
// files the program ever writes at once (a pool of workers writes one each). A file made while
// every slot is taken goes unguarded rather than wait for one.
constexpr int kSlots = 64;
struct Slot {
  std::atomic<bool> claimed{false};  // taken by a guard
  std::atomic<bool> armed{false};    // path complete: the handler removes it
  char path[PATH_MAX] = {};
};
Slot g_slots[kSlots];
constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP};
constexpr int kSignalCount = sizeof kSignals / sizeof kSignals[0];
struct sigaction g_previous[kSignalCount];
std::atomic<bool> g_installed[kSignalCount];
std::mutex g_install_mu;

// Between a file being made and its slot being armed, a signal would end the run with the file
// in place. Such a signal waits in g_deferred until the maker has armed its slot; the maker
// then ends the run as the handler would have.
std::atomic<int> g_making{0};
std::atomic<int> g_deferred{0};
// Set once a signal has removed the files: the run is ending (the handler that was there before
// may let it go on for a moment, as the engine connection's does to close it, and then end it at
// any instant), and a file made from then on would outlive it, so none is made.
std::atomic<int> g_ending{0};

// After a maker has armed its file: when the run is ending, the handler may have passed the file
// by, so the maker removes it itself and fails (EINTR).
bool Ending(const char* path) {
  if (g_ending.load() == 0) return false;
  ::unlink(path);
  errno = EINTR;
  return true;
}

void EndRun(int sig) {
  g_ending.store(sig);
  for (auto& slot : g_slots) {
    if (slot.armed.load()) ::unlink(slot.path);
  }
  for (int i = 0; i < kSignalCount; ++i) {
    if (kSignals[i] == sig && g_installed[i].load()) sigaction(sig, &g_previous[i], nullptr);
  }
  raise(sig);
}

// Ends the run for a signal that came while a file was being made, once none is.
void EndDeferred() {
  if (g_making.load() != 0) return;
  if (int sig = g_deferred.exchange(0); sig != 0) EndRun(sig);
}

void OnSignal(int sig) {
  int saved = errno;
  g_deferred.store(sig);
  EndDeferred();
  errno = saved;
}

// Puts the handler on each signal that is neither ignored nor handled by it already. Checked for
// every guard rather than once, since the program may change a signal's disposition meanwhile.
void Install() {
  std::lock_guard lock(g_install_mu);
  for (int i = 0; i < kSignalCount; ++i) {
    struct sigaction current {};
    if (sigaction(kSignals[i], nullptr, &current) != 0) continue;
    if (current.sa_handler == SIG_IGN || current.sa_handler == &OnSignal) continue;
    g_previous[i] = current;
    struct sigaction action {};
    action.sa_handler = &OnSignal;
    sigemptyset(&action.sa_mask);
    g_installed[i] = sigaction(kSignals[i], &action, nullptr) == 0;
  }
}

int ClaimSlot() {
  for (int i = 0; i < kSlots; ++i) {
    bool expected = false;
    if (g_slots[i].claimed.compare_exchange_strong(expected, true)) return i;
  }
  return -1;
}

void FreeSlot(int slot) {
  g_slots[slot].armed.store(false);
  g_slots[slot].claimed.store(false);
}

// Runs make (which makes the file and writes its name into name) with signals deferred, and
// arms a slot with the name when it succeeded.
template <typename Make>
int Guarded(size_t name_size, int& slot_out, Make make, const char* name) {
  if (name_size >= PATH_MAX) {
    errno = ENAMETOOLONG;
    return -1;
  }
  Install();
  int slot = ClaimSlot();
  g_making.fetch_add(1);
  int fd = g_ending.load() != 0 ? (errno = EINTR, -1) : make();
  int saved = errno;
  if (fd >= 0 && slot >= 0) {
    std::memcpy(g_slots[slot].path, name, name_size + 1);
    g_slots[slot].armed.store(true);
    slot_out = slot;
  } else if (slot >= 0) {
    FreeSlot(slot);
  }
  if (fd >= 0 && Ending(name)) {
    saved = errno;
    ::close(fd);
    fd = -1;
  }
  g_making.fetch_sub(1);
  EndDeferred();
  errno = saved;
  return fd;
}

}  // namespace

int RemoveOnSignal::MakeTemp(std::string& pattern, std::unique_ptr<RemoveOnSignal>& guard, int suffix_length) {
  guard.reset(new RemoveOnSignal());
  char name[PATH_MAX];
  if (pattern.size() < PATH_MAX) std::memcpy(name, pattern.c_str(), pattern.size() + 1);
  int fd = Guarded(pattern.size(), guard->slot_, [&] { return ::mkstemps(name, suffix_length); }, name);
  if (fd >= 0) pattern = name;
  return fd;
}

int RemoveOnSignal::Create(const std::string& path, int flags, mode_t mode,
                           std::unique_ptr<RemoveOnSignal>& guard) {
  guard.reset(new RemoveOnSignal());
  if ((flags & (O_CREAT | O_EXCL)) != (O_CREAT | O_EXCL)) {
    errno = EINVAL;
    return -1;
  }
  char name[PATH_MAX];
  if (path.size() < PATH_MAX) std::memcpy(name, path.c_str(), path.size() + 1);
  return Guarded(path.size(), guard->slot_, [&] { return ::open(name, flags, mode); }, name);
}

RemoveOnSignal::~RemoveOnSignal() { Release(); }

void RemoveOnSignal::Release() {
  if (slot_ < 0) return;
  FreeSlot(slot_);
  slot_ = -1;
}

}  // namespace kivo::fs
