// The "spec" commands as options records and run functions: each command fills its record from
// its run and a test calls the run function with its own registry, stream and listing.
#pragma once

#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "internal/commands/standard/standard.h"
#include "internal/externalspecsmgr/externalspecsmgr.h"
#include "platform/errors/error.h"
#include "platform/fs/file.h"

namespace kivo::standard {

// Opens the registry of added descriptions (creating an empty one when there is none).
using OpenSpecRegistry = std::function<Expected<externalspecsmgr::SpecManager>()>;

struct SpecAddOptions {
  std::vector<std::string> paths;
  // --name: names[i] (when present and not empty) names paths[i].
  std::vector<std::string> names;
  // Checks each file before anything is converted; none checks nothing.
  SpecValidator* validator = nullptr;
  // Said at the verbose level once the registry changed.
  std::string note;
  OpenSpecRegistry open_registry;
  // The clock the descriptions' file times are held against (empty: the file system's own).
  fs::FileClock file_clock;
};
// Converts every description, then registers them and keeps what the conversions made.
Status RunSpecAdd(const SpecAddOptions& options);

struct SpecRmOptions {
  // Registration names or paths of registered files.
  std::vector<std::string> names;
  // Said at the verbose level once the registry changed.
  std::string note;
  OpenSpecRegistry open_registry;
  // Drops what was kept of the description at a path that left the registry.
  std::function<void(const std::string& path)> forget;
};
Status RunSpecRm(const SpecRmOptions& options);

struct SpecLsOptions {
  std::ostream* out = nullptr;
  OpenSpecRegistry open_registry;
};
// Writes the registered names, one a line.
Status RunSpecLs(const SpecLsOptions& options);

struct SpecGetOptions {
  std::string name;
  std::ostream* out = nullptr;
  OpenSpecRegistry open_registry;
  // The table of the operations of the description at a path, or none; empty when the run lists
  // no operations.
  std::function<std::optional<std::string>(const std::string& path)> operations;
};
// Writes the name, title, version and path of the description, then its operations.
Status RunSpecGet(const SpecGetOptions& options);

// The runs the subcommands hand their records to (standard.h makes the group with these
// defaults); a test hands in its own to look at the records.
struct SpecRuns {
  std::function<Status(const SpecAddOptions&)> add = RunSpecAdd;
  std::function<Status(const SpecRmOptions&)> rm = RunSpecRm;
  std::function<Status(const SpecLsOptions&)> ls = RunSpecLs;
  std::function<Status(const SpecGetOptions&)> get = RunSpecGet;
};

std::unique_ptr<cli::Command> CreateSpecCommand(const std::string& root_word, cmdutil::Clogger* listing,
                                                SpecValidator* validator, const SpecRuns& runs);

}  // namespace kivo::standard
