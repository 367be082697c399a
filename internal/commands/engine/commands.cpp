// The app commands' shapes: names, arguments, flags, annotations and texts. Their engine work is
// not wired yet: running one reports that plainly.
#include "internal/commands/engine/commands.h"

#include <initializer_list>
#include <string>

#include "internal/commands/engine/flags.h"

namespace kivo::engine {

namespace {

// Builds the eval command from a Spec: CreateEvalCommand fills one in and Make copies it into a
// cli::Command. Commands made this way get this function as their RunE, so running one does
// nothing but fail with its full command path.
Status NotAvailable(cli::Command& cmd, const cli::Arguments&) {
  return errors::Fail("the command \"" + cmd.CommandPath() + "\" is not available in this build yet");
}

struct Spec {
  std::string use;
  std::string short_text;
  std::string long_text;
  std::string example;
  cli::PositionalArgs args;
  std::initializer_list<std::string_view> flags;
};

std::unique_ptr<cli::Command> Make(const Spec& s) {
  auto c = std::make_unique<cli::Command>();
  c->Use = s.use;
  c->Short = s.short_text;
  c->Long = s.long_text;
  c->Example = s.example;
  c->Args = s.args;
  c->RunE = &NotAvailable;
  // The names are copied because an initializer_list does not own its elements: the Spec is a
  // temporary of the Create call, while FlagInit keeps the names and may run long after it is
  // gone.
  std::vector<std::string> flags(s.flags.begin(), s.flags.end());
  if (!flags.empty()) {
    c->FlagInit = [flags](cli::Command& cmd) {
      for (const auto& f : flags) (void)addFlagCopy(cmd.PersistentFlags(), f);
    };
  }
  return c;
}

}  // namespace

// At least one measure is required; the "by" in the usage is an ordinary argument, not a flag.
std::unique_ptr<cli::Command> CreateEvalCommand() {
  return Make({"eval <measure 1> [<measure 2...>] [by <dimension 1> [<dimension 2...]]",
               "Evaluate a list of measures and dimensions",
               "",
               "",
               cli::MinimumNArgs(1),
               {"rows"}});
}

}  // namespace kivo::engine
