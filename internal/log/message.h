// Logging one message: what the files that log call, apart from the log's writer, buffer and
// set-up (internal/log/log.h), so that a change there rebuilds only the files that set the log
// up.
#pragma once

#include <string>
#include <string_view>

#include "internal/log/print_mode.h"
#include "platform/gofmt/gofmt.h"

namespace kivo::log {

// Logs one message at `level`: buffered while buffering is on, else written when the level is
// within the threshold, as "Error: " (level 1 only), the message and a line end unless the
// message already ends with one.
void Log(Level level, std::string message);
// Whether a message at `level` would be kept (buffered or written); lets the forms below skip
// formatting a message that would be dropped.
bool Enabled(Level level);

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

}  // namespace kivo::log
