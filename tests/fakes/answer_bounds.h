// Lower bounds for the answers of the runs a test makes in-process: a smaller most that an
// answer held whole may hold, and a shorter wait for a silent server, so that hostile answers
// end a run in milliseconds. Put back when the test ends.
#pragma once

#include <chrono>
#include <cstdint>

#include "platform/http/http.h"

namespace kivo::fakes {

class HeldAnswerLimit {
 public:
  explicit HeldAnswerLimit(uint64_t bytes) : saved_(http::MaxHeldAnswer()) { http::SetMaxHeldAnswer(bytes); }
  ~HeldAnswerLimit() { http::SetMaxHeldAnswer(saved_); }
  HeldAnswerLimit(const HeldAnswerLimit&) = delete;
  HeldAnswerLimit& operator=(const HeldAnswerLimit&) = delete;

 private:
  uint64_t saved_;
};

class AnswerTimeout {
 public:
  explicit AnswerTimeout(std::chrono::milliseconds d) : saved_(http::DefaultAnswerTimeout()) {
    http::SetDefaultAnswerTimeout(d);
  }
  ~AnswerTimeout() { http::SetDefaultAnswerTimeout(saved_); }
  AnswerTimeout(const AnswerTimeout&) = delete;
  AnswerTimeout& operator=(const AnswerTimeout&) = delete;

 private:
  std::chrono::milliseconds saved_;
};

}  // namespace kivo::fakes
