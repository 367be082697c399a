// An in-process run of the whole program on the platform's services, as the entry builds them,
// so that its commands call out: what it ended with and what it wrote.
#pragma once

#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "builder/platform_session.h"
#include "info/info.h"
#include "internal/kivo.h"
#include "internal/services/services.h"
#include "platform/fs/file.h"

namespace kivo::testing {

struct RunOutcome {
  bool ok = false;
  std::string out, err;
};

// `build` is the build the run names (none, as for every in-process run, unless given);
// `file_clock` the clock it holds file times against (the file system's own, unless given).
inline RunOutcome RunOnPlatform(const std::vector<std::string>& args, const info::BuildInfo& build = {},
                                fs::FileClock file_clock = {}) {
  std::ostringstream out, err;
  services::Services run = builder::PlatformServices(out, err);
  run.build = build;
  run.file_clock = std::move(file_clock);
  RunOutcome r;
  r.ok = internal::ExecuteKivoCommand(args, run).has_value();
  r.out = out.str();
  r.err = err.str();
  return r;
}

}  // namespace kivo::testing
