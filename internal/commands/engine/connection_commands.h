// "app connection set/get/ls/rm" as options records and run functions: each command opens the
// app through the frame, fills the record from the open app and calls the run function; a test
// calls the run function on a session of its own.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "internal/boot/boot.h"
#include "internal/log/print_mode.h"
#include "pavo/handles.h"
#include "platform/context/context.h"
#include "platform/errors/error.h"

namespace kivo::cli {
class Command;
}  // namespace kivo::cli

namespace kivo::engine {

struct ConnectionSetOptions {
  // The connections file the command names.
  std::string file;
  std::function<Expected<boot::ConnectionsConfig>(const std::string& path)> read_connections;
  context::Context ctx;
  pavo::Doc doc;
  // Set once the app holds the connections, so that the frame saves it.
  bool* changed = nullptr;
};

// Refuses an empty file name, then reads the file and sets up its connections.
Status RunConnectionSet(const ConnectionSetOptions& options);

struct ConnectionGetOptions {
  std::string id;
  context::Context ctx;
  pavo::Doc doc;
  const log::PrintMode* print_mode = nullptr;
};

Status RunConnectionGet(const ConnectionGetOptions& options);

struct ConnectionLsOptions {
  context::Context ctx;
  pavo::Doc doc;
  const log::PrintMode* print_mode = nullptr;
};

Status RunConnectionLs(const ConnectionLsOptions& options);

struct ConnectionRmOptions {
  std::vector<std::string> ids;
  context::Context ctx;
  pavo::Doc doc;
  // Set once every connection is removed, so that the frame saves the app.
  bool* changed = nullptr;
};

// Removes the connections in order and stops at the first that fails.
Status RunConnectionRm(const ConnectionRmOptions& options);

// The runs the subcommands hand their records to (commands.h makes the group with these
// defaults); a test hands in its own to look at the records.
struct ConnectionRuns {
  std::function<Status(const ConnectionSetOptions&)> set = RunConnectionSet;
  std::function<Status(const ConnectionGetOptions&)> get = RunConnectionGet;
  std::function<Status(const ConnectionLsOptions&)> ls = RunConnectionLs;
  std::function<Status(const ConnectionRmOptions&)> rm = RunConnectionRm;
};

std::unique_ptr<cli::Command> CreateConnectionCommand(const ConnectionRuns& runs);

}  // namespace kivo::engine
