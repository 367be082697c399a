// The log lines of the settings, contexts and configuration-folder code, at the program log's
// levels (1 error, 2 warning, 3 information, 4 verbose). They go to the program's log, which
// each run starts on the error stream of its services; tests see them through log::Capture.
#pragma once

#include <string>

namespace kivo::envutil::logging {

enum Level { kError = 1, kWarn = 2, kInfo = 3, kVerbose = 4 };

void Log(int level, const std::string& line);
inline void Error(const std::string& line) { Log(kError, line); }
inline void Warn(const std::string& line) { Log(kWarn, line); }
inline void Info(const std::string& line) { Log(kInfo, line); }
inline void Verbose(const std::string& line) { Log(kVerbose, line); }

}  // namespace kivo::envutil::logging
