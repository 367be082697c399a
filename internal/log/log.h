// The program's log: four levels written to one shared writer (standard error), a buffer that
// holds every line from the start of a command run until the print mode is known, and the
// printer of engine traffic. The files that only log a message include internal/log/message.h,
// those that keep what a thread logs internal/log/capture.h, and the JSON pretty-printer is
// internal/log/json_text.h.
#pragma once

#include <atomic>
#include <ostream>
#include <string>
#include <string_view>

#include "internal/log/print_mode.h"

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

// A message at `level` in the form it is written: "Error: " before a message of level 1, and a
// line end unless the message ends with one (an empty message is an empty line).
std::string Written(Level level, std::string_view message);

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
