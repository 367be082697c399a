/*
 * Deletes the files of live guards when SIGINT or SIGTERM arrives, then lets the signal act as
 * before. A guard holds one of eight global slots, which the handler scans. A guard that finds no
 * free slot, or whose path is empty or too long, has no effect.
 */
#include "internal/cmdutil/cleanup.h"

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <climits>
#include <cstring>
#include <mutex>

namespace kivo::cmdutil {
namespace {

// A signal handler may only touch plain memory: the paths live in fixed slots.
constexpr int kSlots = 8;
struct Slot {
  std::atomic<bool> claimed{false};  // taken by a guard
  std::atomic<bool> armed{false};    // path complete: the handler removes it
  char path[PATH_MAX] = {};
};
Slot g_slots[kSlots];
constexpr int kSignals[] = {SIGINT, SIGTERM};
struct sigaction g_previous[2];
std::once_flag g_installed;

void OnSignal(int sig) {
  for (auto& slot : g_slots) {
    if (slot.armed.load()) ::unlink(slot.path);
  }
  // The old action must be back before raise, or the signal would come straight into this handler
  // again.
  for (int i = 0; i < 2; ++i) {
    if (kSignals[i] == sig) sigaction(sig, &g_previous[i], nullptr);
  }
  raise(sig);
}

void Install() {
  for (int i = 0; i < 2; ++i) {
    struct sigaction action {};
    action.sa_handler = OnSignal;
    sigemptyset(&action.sa_mask);
    sigaction(kSignals[i], &action, &g_previous[i]);
  }
}

}  // namespace

RemoveOnSignal::RemoveOnSignal(const std::string& path) {
  if (path.empty() || path.size() >= PATH_MAX) return;
  std::call_once(g_installed, Install);
  for (int i = 0; i < kSlots; ++i) {
    bool expected = false;
    if (g_slots[i].claimed.compare_exchange_strong(expected, true)) {
      std::memcpy(g_slots[i].path, path.c_str(), path.size() + 1);
      g_slots[i].armed.store(true);
      slot_ = i;
      return;
    }
  }
}

RemoveOnSignal::~RemoveOnSignal() { Release(); }

void RemoveOnSignal::Release() {
  if (slot_ < 0) return;
  // Disarm first: once claimed is false another guard may write its path here, and the handler
  // must not read it half copied.
  g_slots[slot_].armed.store(false);
  g_slots[slot_].claimed.store(false);
  slot_ = -1;
}

}  // namespace kivo::cmdutil
