// Files that an interrupted run must not leave behind: while a guard lives, SIGINT, SIGTERM and
// SIGHUP remove its file before the signal takes its usual course (the program then ends as it
// would have without the guard). A signal the program ignores stays ignored, and the files stay
// with the run that goes on.
#pragma once

#include <sys/types.h>

#include <memory>
#include <string>

namespace kivo::fs {

class RemoveOnSignal {
 public:
  ~RemoveOnSignal();
  RemoveOnSignal(const RemoveOnSignal&) = delete;
  RemoveOnSignal& operator=(const RemoveOnSignal&) = delete;

  // Creates a new file from a mkstemps pattern ("XXXXXX" followed by suffix_length more
  // characters; the pattern is replaced by the file's name) under a guard: no signal finds the
  // file made and not yet guarded. The descriptor, or -1 with errno set when it could not be made.
  static int MakeTemp(std::string& pattern, std::unique_ptr<RemoveOnSignal>& guard, int suffix_length = 0);
  // The same for a file opened by name with open(2); flags must hold O_CREAT and O_EXCL, so that
  // the file removed on a signal is always one this call made.
  static int Create(const std::string& path, int flags, mode_t mode, std::unique_ptr<RemoveOnSignal>& guard);
  // The file is no longer removed on a signal (it has been kept, moved or removed).
  void Release();

  // While a scope lives, the handlers are set once for every guard made meanwhile, rather than
  // looked at again for each (three system calls a file): for a run that writes many files at
  // once. What the program does to the handlers while a scope lives is not undone by it.
  class Scope {
   public:
    Scope();
    ~Scope();
    Scope(const Scope&) = delete;
    Scope& operator=(const Scope&) = delete;
  };

 private:
  RemoveOnSignal() = default;
  void* slot_ = nullptr;
};

}  // namespace kivo::fs
