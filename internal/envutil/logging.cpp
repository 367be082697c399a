/*
 * Forwards lines of enabled levels to the program log.
 */
#include "internal/envutil/logging.h"

#include "internal/log/message.h"

namespace kivo::envutil::logging {

void Log(int level, const std::string& line) {
  // The casts keep the number, so both level enums must agree.
  if (log::Enabled(static_cast<log::Level>(level))) log::Log(static_cast<log::Level>(level), line);
}

}  // namespace kivo::envutil::logging
