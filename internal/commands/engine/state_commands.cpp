// app state ls/add/rm: an app's alternate states through the engine.
#include <initializer_list>
#include <string>

#include "internal/commands/engine/commands.h"
#include "internal/commands/engine/engineutils/states.h"
#include "internal/commands/engine/flags.h"
#include "internal/commands/engine/frame.h"
#include "internal/printer/printer.h"

namespace kivo::engine {

namespace {

std::unique_ptr<cli::Command> Make(std::string use, std::string text, std::string example,
                                   cli::PositionalArgs args,
                                   std::initializer_list<std::string_view> flag_names) {
  std::string short_text = text;
  return MakeCommand(std::move(use), std::move(short_text), std::move(text), std::move(example), std::move(args),
                     {flag_names.begin(), flag_names.end()});
}

// Offers every state name for the first argument; a failure offers nothing, and file names are
// never offered.
cli::CompletionResult listValidAlternateStatesForCompletion(cli::Command& cmd, const cli::Arguments& args,
                                                            std::string_view) {
  if (!args.empty()) return {{}, cli::ShellCompDirectiveNoFileComp};
  std::vector<std::string> names;
  Status st = RunAppCommand(cmd, FrameOptions{}, [&](AppRun& run) -> Status {
    names = engineutils::ListAlternateStates(run.ctx, run.doc);
    return {};
  });
  if (!st) names.clear();
  return {std::move(names), cli::ShellCompDirectiveNoFileComp};
}

using StateChange = Status (*)(const context::Context&, const pavo::Doc&, const std::string&);

cli::RunFunc ChangeState(StateChange change) {
  return [change](cli::Command& cmd, const cli::Arguments& args) -> Status {
    // Checked before any connection is made.
    if (args[0].empty()) return errors::Fail("no state name specified");
    return RunAppCommand(cmd, FrameOptions{}, [&](AppRun& run) -> Status {
      if (auto st = change(run.ctx, run.doc, args[0]); !st) return st;
      run.changed = true;
      return {};
    });
  };
}

}  // namespace

std::unique_ptr<cli::Command> CreateAlternateStateCommand() {
  auto ls = Make("ls", "Print a list of all alternate states in the current app", "kivo app state ls",
                 cli::ExactArgs(0), {"quiet"});
  ls->RunE = [](cli::Command& cmd, const cli::Arguments&) -> Status {
    return RunAppCommand(cmd, FrameOptions{}, [&](AppRun& run) -> Status {
      auto names = engineutils::ReadAlternateStates(run.ctx, run.doc);
      printer::PrintStates(names ? &*names : nullptr, *run.print_mode);
      return {};
    });
  };

  auto add = Make("add <alternate-state-name>", "Add an alternate states in the current app",
                  "kivo app state add NAME-1", cli::ExactArgs(1), {"no-save"});
  add->RunE = ChangeState(&engineutils::AddAlternateState);

  auto rm = Make("rm <alternate-state-name>", "Removes an alternate state in the current app",
                 "kivo app state rm NAME-1", cli::ExactArgs(1), {"no-save"});
  rm->ValidArgsFunction = &listValidAlternateStatesForCompletion;
  rm->RunE = ChangeState(&engineutils::RemoveAlternateState);

  auto c = std::make_unique<cli::Command>();
  c->Use = "state";
  c->Aliases = {"alternatestate"};
  c->Short = "Manage and edit alternate states in an app";
  c->Annotations["command_category"] = "sub";
  c->Annotations["x-kivo-stability"] = "experimental";
  c->AddCommand(std::move(ls));
  c->AddCommand(std::move(add));
  c->AddCommand(std::move(rm));
  return c;
}

}  // namespace kivo::engine
