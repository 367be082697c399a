#include "internal/envutil/logging.h"

#include <mutex>

#include "internal/log/log.h"

namespace kivo::envutil::logging {
namespace {

std::mutex& Mu() {
  static std::mutex mu;
  return mu;
}

Sink& Current() {
  static Sink sink = [](int level, const std::string& line) {
    if (log::Enabled(static_cast<log::Level>(level))) log::Log(static_cast<log::Level>(level), line);
  };
  return sink;
}

}  // namespace

Sink SetSink(Sink sink) {
  std::lock_guard<std::mutex> lock(Mu());
  Sink old = std::move(Current());
  Current() = std::move(sink);
  return old;
}

void Log(int level, const std::string& line) {
  Sink sink;
  {
    std::lock_guard<std::mutex> lock(Mu());
    sink = Current();
  }
  if (sink) sink(level, line);
}

}  // namespace kivo::envutil::logging
