// app connection set/get/ls/rm: an app's data connections through the engine.
#include "internal/commands/engine/connection_commands.h"

#include <initializer_list>
#include <string>

#include "internal/boot/boot.h"
#include "internal/commands/engine/commands.h"
#include "internal/commands/engine/engineutils/connections.h"
#include "internal/commands/engine/flags.h"
#include "internal/commands/engine/frame.h"
#include "internal/printer/printer.h"

namespace kivo::engine {

namespace {

// Only the first id is completed; the word typed so far does not filter (the shell does).
cli::CompletionResult listValidConnectionsForCompletion(cli::Command& cmd, const cli::Arguments& args,
                                                        std::string_view) {
  // Returns before the app is opened, so completing after a first id costs no engine session. The
  // directive also keeps the shell from offering file names in place of ids.
  if (!args.empty()) return {{}, cli::ShellCompDirectiveNoFileComp};
  std::vector<std::string> ids;
  Status st = RunAppCommand(cmd, FrameOptions{}, [&](AppRun& run) -> Status {
    auto list = run.doc.GetConnections(run.ctx);
    if (!list) return std::unexpected(list.error());
    // The ids are copied out because the list ends with this callback, while the result is
    // returned after it.
    for (const auto& c : *list) ids.push_back(c.kId);
    return {};
  });
  // Any failure, whether in opening the app or in listing, gives the shell an error directive and
  // no ids.
  if (!st) return {{}, cli::ShellCompDirectiveError};
  return {std::move(ids), cli::ShellCompDirectiveNoFileComp};
}

}  // namespace

Status RunConnectionSet(const ConnectionSetOptions& options) {
  if (options.file.empty()) return errors::Fail("no connections config file specified");
  // The file is read in full before the app is touched, so one that cannot be read leaves the
  // app's connections as they were.
  auto config = options.read_connections(options.file);
  if (!config) return std::unexpected(config.error());
  if (auto st = engineutils::SetupConnections(options.ctx, options.doc, &*config); !st) return st;
  *options.changed = true;
  return {};
}

// Only reads: the record has no changed pointer, so the frame is not asked to save. print_mode
// must be set, as it is dereferenced without a check.
Status RunConnectionGet(const ConnectionGetOptions& options) {
  auto c = engineutils::GetConnection(options.ctx, options.doc, options.id);
  if (!c) return std::unexpected(c.error());
  printer::PrintConnection(*c, *options.print_mode);
  return {};
}

// The whole list is fetched before anything is printed, so a failed fetch returns its error
// without a partial listing from here.
Status RunConnectionLs(const ConnectionLsOptions& options) {
  auto list = engineutils::ListConnections(options.ctx, options.doc);
  if (!list) return std::unexpected(list.error());
  printer::PrintConnections(*list, *options.print_mode);
  return {};
}

// changed is set only when all the ids are gone. With ids A, B and C where B fails, A is already
// removed from the open app and C is not tried, but the frame is not told to save.
Status RunConnectionRm(const ConnectionRmOptions& options) {
  if (auto st = engineutils::RemoveConnections(options.ctx, options.doc, options.ids); !st) return st;
  *options.changed = true;
  return {};
}

std::unique_ptr<cli::Command> CreateConnectionCommand() { return CreateConnectionCommand(ConnectionRuns{}); }

// Builds the four subcommands and hangs them under one parent. Each lambda copies its run function
// out of runs, so runs may be a temporary, as it is in the overload above.
std::unique_ptr<cli::Command> CreateConnectionCommand(const ConnectionRuns& runs) {
  auto set =
      MakeCommand("set <path-to-connections-file.yml>", "Set or update the connections in the current app",
                  "Set or update the connections in the current app",
                  "kivo app connection set ./my-connections.yml", cli::ExactArgs(1), {});
  set->RunE = [run_set = runs.set](cli::Command& cmd, const cli::Arguments& args) -> Status {
    // Only set lets the frame create a missing app; get, ls and rm use the default options, since
    // they work on connections that an app already has.
    return RunAppCommand(cmd, FrameOptions{.create_if_missing = true}, [&](AppRun& run) -> Status {
      // args[0] relies on ExactArgs(1) above; loosening that check would need a guard here.
      return run_set({.file = args[0],
                      .read_connections = &boot::ReadConnectionsFile,
                      .ctx = run.ctx,
                      .doc = run.doc,
                      .changed = &run.changed});
    });
  };

  auto get = MakeCommand("get <connection-id>", "Show the properties for a specific connection",
                         "Show the properties for a specific connection",
                         "kivo app connection get CONNECTION-ID", cli::ExactArgs(1), {});
  get->ValidArgsFunction = &listValidConnectionsForCompletion;
  get->RunE = [run_get = runs.get](cli::Command& cmd, const cli::Arguments& args) -> Status {
    return RunAppCommand(cmd, FrameOptions{}, [&](AppRun& run) -> Status {
      return run_get({.id = args[0], .ctx = run.ctx, .doc = run.doc, .print_mode = run.print_mode.get()});
    });
  };

  auto ls = MakeCommand("ls", "Print a list of all connections in the current app",
                        "Print a list of all connections in the current app", "kivo app connection ls",
                        cli::ExactArgs(0), {"quiet"});
  ls->RunE = [run_ls = runs.ls](cli::Command& cmd, const cli::Arguments&) -> Status {
    return RunAppCommand(cmd, FrameOptions{}, [&run_ls](AppRun& run) -> Status {
      return run_ls({.ctx = run.ctx, .doc = run.doc, .print_mode = run.print_mode.get()});
    });
  };

  auto rm =
      MakeCommand("rm <connection-id>...", "Remove the specified connection(s)",
                  "Remove one or many connections from the app",
                  "kivo app connection rm\nkivo app connection rm ID-1\nkivo app connection rm ID-1 ID-2",
                  cli::MinimumNArgs(1), {});
  rm->ValidArgsFunction = &listValidConnectionsForCompletion;
  rm->RunE = [run_rm = runs.rm](cli::Command& cmd, const cli::Arguments& args) -> Status {
    return RunAppCommand(cmd, FrameOptions{}, [&](AppRun& run) -> Status {
      // All the arguments become ids, and MinimumNArgs(1) keeps the list from being empty.
      return run_rm({.ids = args, .ctx = run.ctx, .doc = run.doc, .changed = &run.changed});
    });
  };

  // The parent gets no RunE of its own; it only groups the subcommands.
  auto c = std::make_unique<cli::Command>();
  c->Use = "connection";
  c->Short = "Manage and edit connections associated with an app";
  c->Annotations["command_category"] = "sub";
  // AddCommand takes ownership and leaves the local pointers empty, so a subcommand must be fully
  // set up before this point.
  c->AddCommand(std::move(set));
  c->AddCommand(std::move(get));
  c->AddCommand(std::move(ls));
  c->AddCommand(std::move(rm));
  return c;
}

}  // namespace kivo::engine
