// A print mode for tests: the switches are fields, and what is printed stays in two strings.
#pragma once

#include <ostream>
#include <sstream>

#include "internal/log/print_mode.h"

namespace kivo::testing {

struct TestPrintMode : log::PrintMode {
  bool bash = false, json = false, quiet = false, verbose = false;
  mutable std::ostringstream out, err;
  bool BashMode() const override { return bash; }
  bool JsonMode() const override { return json; }
  bool QuietMode() const override { return quiet; }
  std::ostream& Stderr() const override { return err; }
  std::ostream& Stdout() const override { return out; }
  bool TrafficMode() const override { return false; }
  bool VerboseMode() const override { return verbose; }
};

}  // namespace kivo::testing
