// "app state ls/add/rm" as options records and run functions: each command opens the app through
// the frame, fills the record from the open app and calls the run function; a test calls the run
// function on a session of its own.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "internal/log/print_mode.h"
#include "pavo/handles.h"
#include "platform/context/context.h"
#include "platform/errors/error.h"

namespace kivo::cli {
class Command;
}  // namespace kivo::cli

namespace kivo::engine {

struct StateLsOptions {
  context::Context ctx;
  pavo::Doc doc;
  const log::PrintMode* print_mode = nullptr;
};

// Prints the app's alternate states; a layout that cannot be read prints as one without a list.
Status RunStateLs(const StateLsOptions& options);

// What "state add" and "state rm" both take.
struct StateChangeOptions {
  std::string name;
  context::Context ctx;
  pavo::Doc doc;
  // Set once the app holds the change, so that the frame saves it.
  bool* changed = nullptr;
};

Status RunStateAdd(const StateChangeOptions& options);
Status RunStateRm(const StateChangeOptions& options);

// The runs the subcommands hand their records to (commands.h makes the group with these
// defaults); a test hands in its own to look at the records.
struct StateRuns {
  std::function<Status(const StateLsOptions&)> ls = RunStateLs;
  std::function<Status(const StateChangeOptions&)> add = RunStateAdd;
  std::function<Status(const StateChangeOptions&)> rm = RunStateRm;
};

std::unique_ptr<cli::Command> CreateAlternateStateCommand(const StateRuns& runs);

}  // namespace kivo::engine
