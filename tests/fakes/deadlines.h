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

}  // namespace kivo::fakes
