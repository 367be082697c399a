// The utility commands' shapes (names, arguments, flags and texts); their work is wired in as
// each arrives. Running one that is not wired reports that plainly.
#include "builder/completion/completion.h"
#include "internal/commands/engine/flags.h"
#include "internal/commands/standard/standard.h"

namespace kivo::standard {

namespace {

// One function serves each leaf built below, because the error text takes the command's own path
// from CommandPath(). Returning an error rather than success means a script that calls such a
// command sees it fail.
Status NotAvailable(cli::Command& cmd, const cli::Arguments&) {
  return errors::Fail("the command \"" + cmd.CommandPath() + "\" is not available in this build yet");
}

// RunE starts out as NotAvailable, so a caller with real work to run has to set RunE again on the
// command it gets back. Flags, long text and annotations are also left to the caller.
std::unique_ptr<cli::Command> Leaf(std::string use, std::string short_text, cli::PositionalArgs args) {
  auto c = std::make_unique<cli::Command>();
  c->Use = std::move(use);
  c->Short = std::move(short_text);
  c->Args = std::move(args);
  c->RunE = &NotAvailable;
  return c;
}

}  // namespace

// The parameters have no names because nothing here reads them; they are there to match the
// declaration in standard.h. The group gets no RunE of its own, only its four leaves do.
std::unique_ptr<cli::Command> CreateSpecCommand(const std::string&, cmdutil::Clogger*, SpecValidator*) {
  auto c = std::make_unique<cli::Command>();
  c->Use = "spec";
  c->Short = "Manage added API specifications";
  c->AddCommand(Leaf("add <path-to-spec-file>", "Add an API specification", cli::ExactArgs(1)));
  c->AddCommand(Leaf("rm <spec-name>", "Remove an added API specification", cli::ExactArgs(1)));
  c->AddCommand(Leaf("ls", "List the added API specifications", cli::NoArgs()));
  c->AddCommand(
      Leaf("get <spec-name>", "Print the operations of an added API specification", cli::ExactArgs(1)));
  cmdutil::TrimUsageTemplate(*c);
  return c;
}

std::unique_ptr<cli::Command> CreateRawCommand() {
  auto c = Leaf("raw <get|put|patch|post|delete> <path>", "Send a raw API request", cli::ExactArgs(2));
  // The callback captures nothing and works on the command it is passed, so it stays valid after c
  // has been moved out to the caller.
  c->FlagInit = [](cli::Command& cmd) {
    auto& f = cmd.Flags();
    f.BoolP("human", "", false, "Make output more human friendly");
    f.StringToStringP("query", "", {}, "Query parameters specified as key=value pairs separated by comma");
    f.StringToStringP("body-values", "", {},
                      "A set of key=value pairs that well be compiled into a json object");
    f.StringP("body", "", "", "The content of the body as a string");
    f.StringP("body-file", "", "", "A file path pointing to a file containing the body of the http request");
    f.StringP("output-file", "", "", "A file path pointing to where the response body should be written");
    // MarkHidden below refers to this flag by name, so the declaration has to come first.
    f.IntP("limitPageSize", "", 0, "Limit the page size of the response");
    (void)f.MarkHidden("limitPageSize");
  };
  return c;
}

std::unique_ptr<cli::Command> CreateStatusCommand() {
  auto c =
      Leaf("status", "Print status info about the connection to the engine and current app", cli::NoArgs());
  c->Long =
      "Print status info about the connection to the engine and current app, and also the status of the data "
      "model";
  c->Example = "kivo status\nkivo status --app=my-app";
  c->Annotations["command_category"] = "other";
  return c;
}


}  // namespace kivo::standard
