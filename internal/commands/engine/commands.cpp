// The app commands' shapes: names, arguments, flags, annotations and texts. Their engine work is
// not wired yet: running one reports that plainly.
#include "internal/commands/engine/commands.h"

#include <initializer_list>
#include <string>

#include "internal/commands/engine/flags.h"

namespace kivo::engine {

namespace {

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
  std::vector<std::string> flags(s.flags.begin(), s.flags.end());
  if (!flags.empty()) {
    c->FlagInit = [flags](cli::Command& cmd) {
      for (const auto& f : flags) (void)addFlagCopy(cmd.PersistentFlags(), f);
    };
  }
  return c;
}

std::unique_ptr<cli::Command> Group(std::string use, std::string short_text,
                                    std::vector<std::unique_ptr<cli::Command>> children) {
  auto c = std::make_unique<cli::Command>();
  c->Use = std::move(use);
  c->Short = std::move(short_text);
  c->Annotations["command_category"] = "sub";
  for (auto& child : children) c->AddCommand(std::move(child));
  return c;
}

// The sub-commands every entity family has.
std::vector<std::unique_ptr<cli::Command>> EntityCommands(const std::string& noun, const std::string& id) {
  std::vector<std::unique_ptr<cli::Command>> out;
  out.push_back(Make({"ls",
                      "Print a list of all generic " + noun + "s in the current app",
                      "",
                      "",
                      cli::NoArgs(),
                      {"quiet"}}));
  out.push_back(Make({"properties <" + id + ">",
                      "Print the properties of the generic " + noun,
                      "",
                      "",
                      cli::ExactArgs(1),
                      {"minimum"}}));
  out.push_back(Make(
      {"layout <" + id + ">", "Evaluate the layout of an generic " + noun, "", "", cli::ExactArgs(1), {}}));
  out.push_back(Make({"set <glob-pattern-path-to-" + noun + "s-files.json>",
                      "Set or update the " + noun + "s in the current app",
                      "",
                      "",
                      cli::ExactArgs(1),
                      {"no-save"}}));
  out.push_back(Make({"rm <" + id + ">...",
                      "Remove one or many " + noun + "s in the current app",
                      "",
                      "",
                      cli::MinimumNArgs(1),
                      {"no-save"}}));
  return out;
}

}  // namespace

std::unique_ptr<cli::Command> CreateEvalCommand() {
  return Make({"eval <measure 1> [<measure 2...>] [by <dimension 1> [<dimension 2...]]",
               "Evaluate a list of measures and dimensions",
               "",
               "",
               cli::MinimumNArgs(1),
               {"rows"}});
}

std::unique_ptr<cli::Command> CreateObjectCommand() {
  return Group("object", "", EntityCommands("object", "object-id"));
}

std::unique_ptr<cli::Command> CreateBookmarkCommand() {
  auto c = Group("bookmark", "", EntityCommands("bookmark", "bookmark-id"));
  c->Annotations["x-kivo-stability"] = "experimental";
  return c;
}

std::unique_ptr<cli::Command> CreateDimensionCommand() {
  return Group("dimension", "", EntityCommands("dimension", "dimension-id"));
}

std::unique_ptr<cli::Command> CreateMeasureCommand() {
  return Group("measure", "", EntityCommands("measure", "measure-id"));
}

std::unique_ptr<cli::Command> CreateVariableCommand() {
  auto c = Group("variable", "", EntityCommands("variable", "variable-name"));
  c->Annotations["x-kivo-stability"] = "experimental";
  return c;
}

}  // namespace kivo::engine
