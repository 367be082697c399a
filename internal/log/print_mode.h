// The log's levels and the print mode of a run: the small types that headers name in their
// declarations, apart from the log itself (internal/log/log.h), so that a change to the log
// rebuilds only the files that log.
#pragma once

#include <ostream>
#include <string_view>

namespace kivo::log {

// 1 error, 2 warning, 3 information, 4 verbose; 0 as a threshold lets nothing through.
enum class Level : int { kNone = 0, kError = 1, kWarn = 2, kInfo = 3, kVerbose = 4 };
// "Error" for the error level, the empty text for every other value.
std::string_view String(Level level);

// How the run prints; the settings of a command implement it.
class PrintMode {
 public:
  virtual ~PrintMode() = default;
  virtual bool BashMode() const = 0;
  virtual bool JsonMode() const = 0;
  virtual bool QuietMode() const = 0;
  virtual std::ostream& Stderr() const = 0;
  virtual std::ostream& Stdout() const = 0;
  virtual bool TrafficMode() const = 0;
  virtual bool VerboseMode() const = 0;
};

}  // namespace kivo::log
