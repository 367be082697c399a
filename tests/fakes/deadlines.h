// Short deadlines for the engine sessions a test opens, so that a silent or dead engine fails
// the test's call in well under a second instead of in half a minute; put back afterwards.
#pragma once

#include "pavo/session.h"

namespace kivo::fakes {

class ShortDeadlines {
 public:
  explicit ShortDeadlines(pavo::Deadlines d = {std::chrono::milliseconds(300), std::chrono::milliseconds(20),
                                               std::chrono::milliseconds(300)})
      : saved_(pavo::DefaultDeadlines()) {
    pavo::SetDefaultDeadlines(d);
  }
  ~ShortDeadlines() { pavo::SetDefaultDeadlines(saved_); }
  ShortDeadlines(const ShortDeadlines&) = delete;
  ShortDeadlines& operator=(const ShortDeadlines&) = delete;

 private:
  pavo::Deadlines saved_;
};

// Other session limits for the sessions a test opens, so that a bound is passed with little
// traffic; put back afterwards.
class SessionLimitsFor {
 public:
  explicit SessionLimitsFor(const pavo::SessionLimits& limits) : saved_(pavo::DefaultLimits()) {
    pavo::SetDefaultLimits(limits);
  }
  ~SessionLimitsFor() { pavo::SetDefaultLimits(saved_); }
  SessionLimitsFor(const SessionLimitsFor&) = delete;
  SessionLimitsFor& operator=(const SessionLimitsFor&) = delete;

 private:
  pavo::SessionLimits saved_;
};

}  // namespace kivo::fakes
