// Files are stamped from a clock that ticks every few milliseconds (or, once their times have
// been looked at, from a finer one), and a file changed in the tick its reading starts in is
// checked by its content until a later run. A test that wants the next run to trust a file by
// its properties alone waits for that clock first.
#pragma once

#include <string>
#include <vector>

namespace kivo::fakes {

// Waits, yielding, until the clock file times come from is past the last change of each of
// `paths`: false when a path cannot be looked at, or the clock has not got there within 10 s.
[[nodiscard]] bool WaitForTheFileClockToPass(const std::vector<std::string>& paths);

}  // namespace kivo::fakes
