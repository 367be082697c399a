// "status" as an options record and a run function: the command fills the record from its booted
// run and a test calls the run function with its own settings and callers.
#pragma once

#include <functional>
#include <memory>

#include "internal/boot/boot.h"
#include "internal/rest/rest.h"
#include "internal/rpc/rpc.h"
#include "platform/context/context.h"
#include "platform/errors/error.h"

namespace kivo::cli {
class Command;
}  // namespace kivo::cli

namespace kivo::standard {

struct StatusOptions {
  context::Context ctx;
  // The server type, app, URLs and print mode of the run, and its standard output.
  std::shared_ptr<boot::CommonSettings> settings;
  // The REST caller a cloud or windows server is asked who the user is with.
  std::function<Expected<std::shared_ptr<rest::Caller>>()> new_rest_caller;
  // The engine caller that opens the app, or the session of a direct engine.
  std::function<rpc::Caller()> new_engine_caller;
};

// Says whom the user is logged in as (on a cloud or windows server) and what the run is
// connected to, with the size of the app's data model when an app is set.
Status RunStatus(const StatusOptions& options);

// The command with the run it hands its record to (standard.h makes it with RunStatus); a test
// hands in its own run to look at the record.
std::unique_ptr<cli::Command> CreateStatusCommand(std::function<Status(const StatusOptions&)> run);

}  // namespace kivo::standard
