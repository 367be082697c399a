// The program's log: four levels written to one shared writer (standard error), a buffer that
// holds every line from the start of a command run until the print mode is known, the JSON
// pretty-printer of log and output texts, and the printer of engine traffic.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <nlohmann/json_fwd.hpp>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "internal/log/json_text.h"
#include "internal/log/print_mode.h"
#include "platform/gofmt/gofmt.h"

namespace kivo::log {

// Where the shared logger's lines go. Each call carries one or more whole lines.
class Writer {
 public:
  virtual ~Writer() = default;
  virtual void Write(std::string_view line) = 0;
};
// A writer on a file descriptor: one write(2) per line (retried only for a partial write).
class FdWriter : public Writer {
 public:
  explicit FdWriter(int fd) : fd_(fd) {}
  void Write(std::string_view line) override;

 private:
  int fd_;
};
// The standard error writer, the shared logger's writer at program start.
Writer& StderrWriter();

// Whether engine traffic is printed; off at program start, set by Init, read by the engine
// connection.
inline std::atomic<bool> LogTraffic{false};

// Sets the shared logger's writer, the threshold to 3, drops anything buffered and turns
// buffering on. The writer must outlive its use; Start(std::ostream&) wraps the stream.
void Start(Writer& writer);
void Start(std::ostream& stream);
// When the writer is the one Start made for stream, the log goes back to standard error (the
// threshold and the buffer stay as they are): a stream that ends with a run is let go when
// the run ends, so that no later line is written to it.
void LetGo(const std::ostream& stream);
// Sets the threshold and the traffic switch from the mode, then Flush.
void Init(const PrintMode& mode);
// Replays and empties the buffer under the threshold now in force, and turns buffering off.
void Flush();

Level Threshold();
bool Buffering();

// Logs one message at `level`: buffered while buffering is on, else written when the level is
// within the threshold, as "Error: " (level 1 only), the message and a line end unless the
// message already ends with one.
void Log(Level level, std::string message);
// Whether a message at `level` would be kept (buffered or written); lets the forms below skip
// formatting a message that would be dropped.
bool Enabled(Level level);

// A message at `level` in the form it is written: "Error: " before a message of level 1, and a
// line end unless the message ends with one (an empty message is an empty line).
std::string Written(Level level, std::string_view message);

// Plain forms: the arguments in their default text form, a blank only between two neighbouring
// arguments of which neither is a text (fmt.Sprint). f forms: a Go format (gofmt::Sprintf).
// ln forms: a blank between all arguments and a line end (fmt.Sprintln).
template <typename... Args>
void Error(const Args&... args) {
  if (Enabled(Level::kError)) Log(Level::kError, gofmt::Sprint(args...));
}
template <typename... Args>
void Errorf(std::string_view format, const Args&... args) {
  if (Enabled(Level::kError)) Log(Level::kError, gofmt::Sprintf(format, args...));
}
template <typename... Args>
void Errorln(const Args&... args) {
  if (Enabled(Level::kError)) Log(Level::kError, gofmt::Sprintln(args...));
}

template <typename... Args>
void Warn(const Args&... args) {
  if (Enabled(Level::kWarn)) Log(Level::kWarn, gofmt::Sprint(args...));
}
template <typename... Args>
void Warnf(std::string_view format, const Args&... args) {
  if (Enabled(Level::kWarn)) Log(Level::kWarn, gofmt::Sprintf(format, args...));
}
template <typename... Args>
void Warnln(const Args&... args) {
  if (Enabled(Level::kWarn)) Log(Level::kWarn, gofmt::Sprintln(args...));
}

template <typename... Args>
void Info(const Args&... args) {
  if (Enabled(Level::kInfo)) Log(Level::kInfo, gofmt::Sprint(args...));
}
template <typename... Args>
void Infof(std::string_view format, const Args&... args) {
  if (Enabled(Level::kInfo)) Log(Level::kInfo, gofmt::Sprintf(format, args...));
}
template <typename... Args>
void Infoln(const Args&... args) {
  if (Enabled(Level::kInfo)) Log(Level::kInfo, gofmt::Sprintln(args...));
}

template <typename... Args>
void Verbose(const Args&... args) {
  if (Enabled(Level::kVerbose)) Log(Level::kVerbose, gofmt::Sprint(args...));
}
template <typename... Args>
void Verbosef(std::string_view format, const Args&... args) {
  if (Enabled(Level::kVerbose)) Log(Level::kVerbose, gofmt::Sprintf(format, args...));
}
template <typename... Args>
void Verboseln(const Args&... args) {
  if (Enabled(Level::kVerbose)) Log(Level::kVerbose, gofmt::Sprintln(args...));
}

// While one is alive, what this thread logs is kept in `into` instead of being logged, whatever
// the threshold, so that it can be logged later exactly as it came.
struct CapturedLine {
  Level level;
  std::string message;
};
class Capture {
 public:
  explicit Capture(std::vector<CapturedLine>& into);
  ~Capture();
  Capture(const Capture&) = delete;
  Capture& operator=(const Capture&) = delete;

 private:
  std::vector<CapturedLine>* previous_;
};

// The text with a line end added when it is not empty and does not end with one.
std::string Appendln(std::string text);


// Prints engine messages straight to the shared logger: no level, no prefix, no threshold and
// no buffering. The engine connection calls it only while LogTraffic is on.
class TrafficLogger {
 public:
  void Opened() {}
  void Closed() {}
  void Sent(std::string_view message);
  void Received(std::string_view message);
};

}  // namespace kivo::log
