// Files that an interrupted run must not leave behind: while a guard lives, SIGINT and SIGTERM
// remove its file before the signal takes its usual course (the program then ends as it would
// have without the guard).
#pragma once

#include <string>

namespace kivo::cmdutil {

class RemoveOnSignal {
 public:
  explicit RemoveOnSignal(const std::string& path);
  ~RemoveOnSignal();
  RemoveOnSignal(const RemoveOnSignal&) = delete;
  RemoveOnSignal& operator=(const RemoveOnSignal&) = delete;
  // The file is no longer removed on a signal (it has been kept or moved).
  void Release();

 private:
  int slot_ = -1;
};

}  // namespace kivo::cmdutil
