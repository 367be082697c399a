// A run function that keeps a copy of every record it is handed and succeeds, for the tests that
// look at what a command's flags, arguments and settings put into its record.
#pragma once

#include <functional>
#include <vector>

#include "platform/errors/error.h"

namespace kivo::testing {

template <typename Options>
std::function<Status(const Options&)> Recorder(std::vector<Options>& into) {
  return [&into](const Options& o) -> Status {
    into.push_back(o);
    return {};
  };
}

}  // namespace kivo::testing
