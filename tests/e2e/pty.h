// kivo run on a pseudo-terminal, as a person at a console runs it.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

#include "tests/e2e/e2e.h"

namespace kivo::e2e {

// One run of kivo on a pseudo-terminal: its standard input, output and error are the terminal.
// The test keeps the terminal's other end open, so it can look at the terminal's modes at any
// time, also after the run. A terminal of `columns` columns (0: the system's default size).
class PtyRun {
 public:
  PtyRun(const Home& home, const std::vector<std::string>& args, int columns = 0);
  ~PtyRun();
  PtyRun(const PtyRun&) = delete;
  PtyRun& operator=(const PtyRun&) = delete;

  // Reads until the transcript holds text; false when kivo ended or the guard time passed first.
  bool WaitFor(const std::string& text);
  // Waits until kivo has switched the terminal's echo off.
  bool WaitForEchoOff();
  bool EchoOn() const;
  void Type(const std::string& text);
  // Waits for the end of kivo (killing it after the guard time) and gives its wait status.
  int Wait();
  // Every byte the terminal received.
  const std::string& Raw() const { return out_; }
  // What the terminal showed, with its line ends as "\n" (a wait indicator on the terminal may
  // also have drawn and cleared itself in between).
  std::string Transcript() const;

 private:
  static constexpr std::chrono::seconds kGuard{30};

  bool Pump(int timeout_ms);
  void Reap();

  int master_ = -1, slave_ = -1;
  pid_t pid_ = -1;
  std::string out_;
  bool exited_ = false;
  int status_ = 0;
};

}  // namespace kivo::e2e
