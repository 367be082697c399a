// The "context" commands as options records and run functions: each command fills its record
// from the command line, the settings and the configuration folder, and a test calls the run
// function with its own stores, readers and streams.
#pragma once

#include <functional>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "internal/dynconf/context.h"
#include "internal/dynconf/value.h"
#include "platform/errors/error.h"
#include "platform/tls/tls.h"

namespace kivo::cli {
class Command;
}  // namespace kivo::cli
namespace kivo::log {
class PrintMode;
}  // namespace kivo::log

namespace kivo::standard {

// Reads "contexts.yml".
using ContextsReader = std::function<Expected<std::shared_ptr<dynconf::ContextHandler>>()>;
// Removes a context: the name removed and whether it was the current one.
using ContextRemover = std::function<Expected<std::pair<std::string, bool>>(std::string_view)>;
// Stores a context of that name with those properties.
using ContextStore = std::function<Status(std::string_view, const dynconf::Map&)>;

struct ContextCreateOptions {
  std::string name;
  // What the context is to hold, taken from the command line and the configuration file.
  dynconf::Map properties;
  // The TLS settings of the run; asked only when the properties name a certificates folder.
  std::function<Expected<tls::Settings>()> read_tls;
  ContextStore create_context;
};

// Checks the certificates the properties name, then creates the context.
Status RunContextCreate(const ContextCreateOptions& options);

struct ContextUpdateOptions {
  std::string name;
  // What changes: the given flags and settings, with "headers" only when they set headers.
  dynconf::Map properties;
  // As in ContextCreateOptions.
  std::function<Expected<tls::Settings>()> read_tls;
  ContextStore update_context;
};

// Checks the certificates the properties name, then updates the context.
Status RunContextUpdate(const ContextUpdateOptions& options);

struct ContextRmOptions {
  std::vector<std::string> names;
  std::ostream* out = nullptr;
  ContextRemover remove_context;
};

// Removes the contexts in order, stopping at the first that fails; says "Context: <NONE>" once
// when one of them was current.
Status RunContextRm(const ContextRmOptions& options);

struct ContextLsOptions {
  ContextsReader read_contexts;
  // The print mode of the run's settings, read after the contexts; it stays valid for the run.
  std::function<Expected<const log::PrintMode*>()> read_print_mode;
};

// Lists the contexts on the print mode's standard output.
Status RunContextLs(const ContextLsOptions& options);

struct ContextUseOptions {
  std::string name;
  std::ostream* out = nullptr;
  // Makes the context current; gives its name.
  std::function<Expected<std::string>(std::string_view)> use_context;
};

Status RunContextUse(const ContextUseOptions& options);

struct ContextGetOptions {
  std::string name;  // empty: the current context
  std::ostream* out = nullptr;
  ContextsReader read_contexts;
};

Status RunContextGet(const ContextGetOptions& options);

struct ContextRenameOptions {
  std::string old_name;
  std::string new_name;
  std::function<Status(std::string_view, std::string_view)> rename_context;
};

Status RunContextRename(const ContextRenameOptions& options);

struct ContextClearOptions {
  std::ostream* out = nullptr;
  // Unsets the current context; gives the name that was current ("" for none).
  std::function<Expected<std::string>()> clear_context;
};

// Says "Context: <NONE>" only when a context was current.
Status RunContextClear(const ContextClearOptions& options);

// The subcommands of "context" that read and write the contexts file, each calling `run` with the
// record its arguments and the run's services fill (a test hands in its own run to look at the
// record); `root_word` names the program in the examples.
std::unique_ptr<cli::Command> CreateContextRmCommand(
    const std::string& root_word, std::function<Status(const ContextRmOptions&)> run = RunContextRm);
std::unique_ptr<cli::Command> CreateContextLsCommand(
    const std::string& root_word, std::function<Status(const ContextLsOptions&)> run = RunContextLs);
std::unique_ptr<cli::Command> CreateContextUseCommand(
    const std::string& root_word, std::function<Status(const ContextUseOptions&)> run = RunContextUse);
std::unique_ptr<cli::Command> CreateContextGetCommand(
    const std::string& root_word, std::function<Status(const ContextGetOptions&)> run = RunContextGet);
std::unique_ptr<cli::Command> CreateContextRenameCommand(
    const std::string& root_word, std::function<Status(const ContextRenameOptions&)> run = RunContextRename);
std::unique_ptr<cli::Command> CreateContextClearCommand(
    const std::string& root_word, std::function<Status(const ContextClearOptions&)> run = RunContextClear);

std::unique_ptr<cli::Command> CreateContextCreateCommand(
    const std::string& root_word, std::function<Status(const ContextCreateOptions&)> run = RunContextCreate);
std::unique_ptr<cli::Command> CreateContextUpdateCommand(
    const std::string& root_word, std::function<Status(const ContextUpdateOptions&)> run = RunContextUpdate);

// What the login takes from the run's settings.
struct ContextLoginSettings {
  tls::Settings tls;
  std::string user;
  std::string password;
};

struct ContextLoginOptions {
  std::string name;  // empty: the current context
  std::function<Expected<bool>(std::string_view)> context_exists;
  // The settings of the run, read with the named context as the one in use.
  std::function<Expected<ContextLoginSettings>()> read_settings;
  std::function<Status(const tls::Settings&, std::string_view, std::string, std::string,
                       const dynconf::LoginPrompts&)>
      login_context;
  dynconf::LoginPrompts prompts;
};

// A named context must exist before the settings are read; then the login runs.
Status RunContextLogin(const ContextLoginOptions& options);

struct ContextInitOptions {
  std::string server;  // the --server flag when given; empty: the address is asked
  std::string name;    // empty: named after the tenant
  std::ostream* out = nullptr;
  std::ostream* err = nullptr;
  // Keeps the files init writes as they are now; the function it gives puts them back, and is
  // empty when they could not be read.
  std::function<std::function<Status()>()> keep_folder;
  // Asks on the stream what it needs, creates the context and makes it current; gives its name.
  std::function<Expected<std::string>(std::string_view, std::string_view, std::ostream&)> setup_context;
  ContextRemover remove_context;
  // Reads the settings of the new current context and asks the tenant who the user behind them is.
  std::function<Expected<nlohmann::json>()> fetch_user;
};

// Sets up the context and proves its credentials with one call; credentials that fail leave the
// configuration folder as init found it (or, when it could not be kept, the new context removed).
Status RunContextInit(const ContextInitOptions& options);

std::unique_ptr<cli::Command> CreateContextLoginCommand(
    const std::string& root_word, std::function<Status(const ContextLoginOptions&)> run = RunContextLogin);
std::unique_ptr<cli::Command> CreateContextInitCommand(
    std::function<Status(const ContextInitOptions&)> run = RunContextInit);

}  // namespace kivo::standard
