// "app fields/keys/tables/assoc/meta/values" as options records and run functions: each command
// opens the app through the frame, fills the record from the open app and calls the run function;
// a test calls the run function on a session of its own.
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
namespace kivo::rest {
class Caller;
}  // namespace kivo::rest

namespace kivo::engine {

// What "fields", "keys", "tables", "assoc" and "meta" take: each reads the data model and prints
// its own view of it.
struct DataModelOptions {
  context::Context ctx;
  pavo::Doc doc;
  // Where the sizes of the tables come from; without one the model has none.
  rest::Caller* rest = nullptr;
  const log::PrintMode* print_mode = nullptr;
};

Status RunFields(const DataModelOptions& options);
// Reads the key fields only.
Status RunKeys(const DataModelOptions& options);
Status RunTables(const DataModelOptions& options);
Status RunAssociations(const DataModelOptions& options);
Status RunMeta(const DataModelOptions& options);

struct ValuesOptions {
  std::string field;
  context::Context ctx;
  pavo::Doc doc;
  const log::PrintMode* print_mode = nullptr;
};

Status RunValues(const ValuesOptions& options);

// The commands with the run they hand their record to (commands.h makes them with the run
// functions above); a test hands in its own run to look at the record.
std::unique_ptr<cli::Command> CreateGetFieldsCommand(std::function<Status(const DataModelOptions&)> run);
std::unique_ptr<cli::Command> CreateGetKeysCommand(std::function<Status(const DataModelOptions&)> run);
std::unique_ptr<cli::Command> CreategetTablesCommand(std::function<Status(const DataModelOptions&)> run);
std::unique_ptr<cli::Command> CreategetAssociationsCommand(
    std::function<Status(const DataModelOptions&)> run);
std::unique_ptr<cli::Command> CreateGetMetaCommand(std::function<Status(const DataModelOptions&)> run);
std::unique_ptr<cli::Command> CreateGetValuesCommand(std::function<Status(const ValuesOptions&)> run);

}  // namespace kivo::engine
