// The utility commands' shapes (names, arguments, flags and texts); their work is wired in as
// each arrives. Running one that is not wired reports that plainly.
#include "builder/completion/completion.h"
#include "internal/commands/engine/flags.h"
#include "internal/commands/standard/standard.h"

namespace kivo::standard {

namespace {

Status NotAvailable(cli::Command& cmd, const cli::Arguments&) {
  return errors::Fail("the command \"" + cmd.CommandPath() + "\" is not available in this build yet");
}

std::unique_ptr<cli::Command> Leaf(std::string use, std::string short_text, cli::PositionalArgs args) {
  auto c = std::make_unique<cli::Command>();
  c->Use = std::move(use);
  c->Short = std::move(short_text);
  c->Args = std::move(args);
  c->RunE = &NotAvailable;
  return c;
}

}  // namespace

std::unique_ptr<cli::Command> CreateContextCommand(const std::string&) {
  auto c = std::make_unique<cli::Command>();
  c->Use = "context";
  c->Short = "Create, update and use contexts";
  c->Annotations["command_category"] = "other";
  c->AddCommand(Leaf("create <context name>", "Create a context", cli::ExactArgs(1)));
  c->AddCommand(Leaf("update <context name>", "Update a context", cli::ExactArgs(1)));
  c->AddCommand(Leaf("rm <context name>...", "Remove one or more contexts", cli::MinimumNArgs(1)));
  c->AddCommand(Leaf("ls", "List all contexts", cli::NoArgs()));
  c->AddCommand(Leaf("use <context name>", "Specify what context to use", cli::ExactArgs(1)));
  c->AddCommand(Leaf("get [<context name>]", "Get a context", cli::MaximumNArgs(1)));
  auto rename = Leaf("rename <old context name> <new context name>", "Rename a context", cli::ExactArgs(2));
  rename->Aliases = {"mv"};
  c->AddCommand(std::move(rename));
  c->AddCommand(Leaf("clear", "Set the current context to none", cli::NoArgs()));
  c->AddCommand(Leaf("login [<context name>]", "Login and create a session cookie for a context",
                     cli::MaximumNArgs(1)));
  c->AddCommand(Leaf("init", "Set up access to Kivo Cloud", cli::NoArgs()));
  cmdutil::TrimUsageTemplate(*c);
  return c;
}

}  // namespace kivo::standard
