// Ctrl-C (SIGINT) and SIGTERM while work is under way that must be ended politely, such as an
// open engine connection: the registered functions run on a thread of their own, and then the
// signal goes on to what was there before, so the process still ends as that signal ends it
// (by default: killed by it, the status a shell reports as 130 or 143).
#pragma once

#include <functional>
#include <memory>

namespace kivo::interrupt {

// Keeps its function registered while it lives.
class Registration {
 public:
  virtual ~Registration() = default;
};

// Registers on_interrupt until the registration is dropped. The function must finish soon (it
// holds the process's end back) and must not drop a registration itself. While one
// registration lives the handlers are installed; a signal the process ignores stays ignored.
std::unique_ptr<Registration> OnInterrupt(std::function<void()> on_interrupt);

}  // namespace kivo::interrupt
