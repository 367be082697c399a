// The log lines of the settings, contexts and configuration-folder code, at the program log's
// levels (1 error, 2 warning, 3 information, 4 verbose). They go to one sink, which the entry
// points at the program's log and tests replace to see what was logged.
#pragma once

#include <functional>
#include <string>

namespace kivo::envutil::logging {

enum Level { kError = 1, kWarn = 2, kInfo = 3, kVerbose = 4 };

using Sink = std::function<void(int level, const std::string& line)>;
// Replaces the sink and gives the previous one. The default is the program's log.
Sink SetSink(Sink sink);

void Log(int level, const std::string& line);
inline void Error(const std::string& line) { Log(kError, line); }
inline void Warn(const std::string& line) { Log(kWarn, line); }
inline void Info(const std::string& line) { Log(kInfo, line); }
inline void Verbose(const std::string& line) { Log(kVerbose, line); }

}  // namespace kivo::envutil::logging
