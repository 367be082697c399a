// app state ls/add/rm: an app's alternate states through the engine.
#include "internal/commands/engine/state_commands.h"

#include <initializer_list>
#include <string>

#include "internal/commands/engine/commands.h"
#include "internal/commands/engine/engineutils/states.h"
#include "internal/commands/engine/flags.h"
#include "internal/commands/engine/frame.h"
#include "internal/printer/printer.h"

namespace kivo::engine {

namespace {

// The one text becomes both the short and the long description of the command. The views in
// flag_names are copied into the call as views, so the names must outlive it; the callers pass
// string literals.
std::unique_ptr<cli::Command> Make(std::string use, std::string text, std::string example,
                                   cli::PositionalArgs args,
                                   std::initializer_list<std::string_view> flag_names) {
  // Copied in a statement of its own because the arguments of one call are evaluated in no fixed
  // order: a copy made beside std::move(text) could read an emptied string.
  std::string short_text = text;
  return MakeCommand(std::move(use), std::move(short_text), std::move(text), std::move(example),
                     std::move(args), {flag_names.begin(), flag_names.end()});
}

// Offers every state name for the first argument; a failure offers nothing, and file names are
// never offered.
cli::CompletionResult listValidAlternateStatesForCompletion(cli::Command& cmd, const cli::Arguments& args,
                                                            std::string_view) {
  // Only the first argument is a state name, so once one is typed the app is not opened at all.
  if (!args.empty()) return {{}, cli::ShellCompDirectiveNoFileComp};
  std::vector<std::string> names;
  // The context and the document exist only inside the frame's callback, so the names are carried
  // out through the captured vector. run.changed is left alone, as listing changes nothing.
  Status st = RunAppCommand(cmd, FrameOptions{}, [&](AppRun& run) -> Status {
    names = engineutils::ListAlternateStates(run.ctx, run.doc);
    return {};
  });
  // The callback may have filled the list before the frame itself failed, so a failure empties it
  // again.
  if (!st) names.clear();
  return {std::move(names), cli::ShellCompDirectiveNoFileComp};
}

using StateChange = Status (*)(const context::Context&, const pavo::Doc&, const std::string&);

// The flag is raised only after the engine call succeeded; on failure it keeps its value and the
// error goes back as it is. options.changed must not be null.
Status Change(StateChange change, const StateChangeOptions& options) {
  if (auto st = change(options.ctx, options.doc, options.name); !st) return st;
  *options.changed = true;
  return {};
}

// Builds the body that add and rm share. Both commands demand exactly one argument, so args[0]
// exists, but an empty word ("") still counts as one and has to be refused here.
cli::RunFunc ChangeState(std::function<Status(const StateChangeOptions&)> run_change) {
  return [run_change = std::move(run_change)](cli::Command& cmd, const cli::Arguments& args) -> Status {
    // Checked before any connection is made.
    if (args[0].empty()) return errors::Fail("no state name specified");
    return RunAppCommand(cmd, FrameOptions{}, [&](AppRun& run) -> Status {
      return run_change({.name = args[0], .ctx = run.ctx, .doc = run.doc, .changed = &run.changed});
    });
  };
}

}  // namespace

// A failed read is not an error of the command: the printer gets a null pointer in place of the
// list and the status is success. print_mode is dereferenced, so it must be set.
Status RunStateLs(const StateLsOptions& options) {
  auto names = engineutils::ReadAlternateStates(options.ctx, options.doc);
  printer::PrintStates(names ? &*names : nullptr, *options.print_mode);
  return {};
}

Status RunStateAdd(const StateChangeOptions& options) {
  return Change(&engineutils::AddAlternateState, options);
}

Status RunStateRm(const StateChangeOptions& options) {
  return Change(&engineutils::RemoveAlternateState, options);
}

// The default StateRuns holds the real run functions, so this overload gives the working group.
std::unique_ptr<cli::Command> CreateAlternateStateCommand() {
  return CreateAlternateStateCommand(StateRuns{});
}

// Each command keeps its own copy of its run, so `runs` may be a temporary, as it is in the
// overload above.
std::unique_ptr<cli::Command> CreateAlternateStateCommand(const StateRuns& runs) {
  auto ls = Make("ls", "Print a list of all alternate states in the current app", "kivo app state ls",
                 cli::ExactArgs(0), {"quiet"});
  ls->RunE = [run_ls = runs.ls](cli::Command& cmd, const cli::Arguments&) -> Status {
    return RunAppCommand(cmd, FrameOptions{}, [&run_ls](AppRun& run) -> Status {
      // The print mode stays owned by the open app; the record only borrows it for the call.
      return run_ls({.ctx = run.ctx, .doc = run.doc, .print_mode = run.print_mode.get()});
    });
  };

  auto add = Make("add <alternate-state-name>", "Add an alternate states in the current app",
                  "kivo app state add NAME-1", cli::ExactArgs(1), {"no-save"});
  add->RunE = ChangeState(runs.add);

  auto rm = Make("rm <alternate-state-name>", "Removes an alternate state in the current app",
                 "kivo app state rm NAME-1", cli::ExactArgs(1), {"no-save"});
  rm->ValidArgsFunction = &listValidAlternateStatesForCompletion;
  rm->RunE = ChangeState(runs.rm);

  auto c = std::make_unique<cli::Command>();
  c->Use = "state";
  c->Aliases = {"alternatestate"};
  c->Short = "Manage and edit alternate states in an app";
  c->Annotations["command_category"] = "sub";
  c->Annotations["x-kivo-stability"] = "experimental";
  // AddCommand takes ownership and leaves the local pointers empty, so flags, completion and runs
  // have to be set before this.
  c->AddCommand(std::move(ls));
  c->AddCommand(std::move(add));
  c->AddCommand(std::move(rm));
  return c;
}

}  // namespace kivo::engine
