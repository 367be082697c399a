#include "platform/fs/remove_on_signal.h"

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstring>
#include <mutex>
#include <new>

namespace kivo::fs {
namespace {

// A signal handler may only touch plain memory: the paths live in slots that are never freed,
// 64 to a chunk, and a chunk is added when every slot is taken (a batch of files holds one a
// file until it commits). Only the slots' owners take the lock; the handler reads the chunks
// through their links and each slot's armed flag.
constexpr int kChunkSlots = 64;
struct Slot {
  std::atomic<bool> armed{false};  // path complete: the handler removes it
  // Written by the slot's owner only while the slot is not armed.
  char* path = nullptr;
  size_t capacity = 0;
  Slot* next_free = nullptr;
};
struct Chunk {
  Slot slots[kChunkSlots];
  std::atomic<Chunk*> next{nullptr};
};
Chunk g_first_chunk;
std::mutex g_slots_mu;  // the free list and the growth of the chunks
Slot* g_free = nullptr;
Chunk* g_last_chunk = &g_first_chunk;
int g_last_used = 0;  // slots of the last chunk handed out so far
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
// Scopes alive: the handlers were put in place when the first began, and the guards made
// meanwhile leave them as they are.
std::atomic<int> g_scopes{0};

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
  for (Chunk* chunk = &g_first_chunk; chunk != nullptr; chunk = chunk->next.load()) {
    for (Slot& slot : chunk->slots) {
      if (slot.armed.load()) ::unlink(slot.path);
    }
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
// every guard made outside a scope rather than once, since the program may change a signal's
// disposition meanwhile; a scope checks once for all the guards made while it lasts.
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

Slot* ClaimSlot() {
  std::lock_guard lock(g_slots_mu);
  if (Slot* slot = g_free) {
    g_free = slot->next_free;
    return slot;
  }
  if (g_last_used == kChunkSlots) {
    auto* chunk = new (std::nothrow) Chunk();
    if (chunk == nullptr) return nullptr;
    g_last_chunk->next.store(chunk);
    g_last_chunk = chunk;
    g_last_used = 0;
  }
  return &g_last_chunk->slots[g_last_used++];
}

void FreeSlot(Slot* slot) {
  slot->armed.store(false);
  // A handler that found the slot armed may still be reading its path: it set g_ending before it
  // looked, so a slot disarmed while g_ending is clear is no longer read by anyone and can be
  // written again. Once the run is ending the slot is simply not used again.
  if (g_ending.load() != 0) return;
  std::lock_guard lock(g_slots_mu);
  slot->next_free = g_free;
  g_free = slot;
}

// Gives the slot room for a path of size bytes and its end; false when there is none.
bool Reserve(Slot* slot, size_t size) {
  if (slot->capacity > size) return true;
  size_t capacity = std::max<size_t>(size + 1, 256);
  auto* path = new (std::nothrow) char[capacity];
  if (path == nullptr) return false;
  delete[] slot->path;
  slot->path = path;
  slot->capacity = capacity;
  return true;
}

// Runs make (which makes the file and writes its name into name) with signals deferred, and
// arms a slot with the name when it succeeded.
template <typename Make>
int Guarded(size_t name_size, void*& slot_out, Make make, const char* name) {
  if (name_size >= PATH_MAX) {
    errno = ENAMETOOLONG;
    return -1;
  }
  if (g_scopes.load() == 0) Install();
  Slot* slot = ClaimSlot();
  if (slot != nullptr && !Reserve(slot, name_size)) {
    FreeSlot(slot);
    slot = nullptr;
  }
  g_making.fetch_add(1);
  int fd = g_ending.load() != 0 ? (errno = EINTR, -1) : make();
  int saved = errno;
  if (fd >= 0 && slot != nullptr) {
    std::memcpy(slot->path, name, name_size + 1);
    slot->armed.store(true);
    slot_out = slot;
  } else if (slot != nullptr) {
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
  if (slot_ == nullptr) return;
  FreeSlot(static_cast<Slot*>(slot_));
  slot_ = nullptr;
}

RemoveOnSignal::Scope::Scope() {
  Install();
  g_scopes.fetch_add(1);
}

RemoveOnSignal::Scope::~Scope() { g_scopes.fetch_sub(1); }

}  // namespace kivo::fs
