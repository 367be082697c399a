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

std::unique_ptr<cli::Command> CreateBuildCommand() {
  auto c = Make(
      {"build",
       "Reload and save the app after updating connections, dimensions, measures, objects and the script",
       "",
       "",
       cli::NoArgs(),
       {"script", "app-properties", "connections", "dimensions", "measures", "variables", "bookmarks",
        "objects", "no-reload", "silent", "no-save", "limit"}});
  c->Annotations["command_category"] = "build";
  return c;
}

std::unique_ptr<cli::Command> CreateUnbuildCommand() {
  auto c = Make({"unbuild",
                 "Split up an existing app into separate json and yaml files",
                 "",
                 "",
                 cli::NoArgs(),
                 {"dir"}});
  c->Annotations["command_category"] = "build";
  c->Annotations["x-kivo-stability"] = "experimental";
  return c;
}

std::unique_ptr<cli::Command> CreateEvalCommand() {
  return Make({"eval <measure 1> [<measure 2...>] [by <dimension 1> [<dimension 2...]]",
               "Evaluate a list of measures and dimensions",
               "",
               "",
               cli::MinimumNArgs(1),
               {"rows"}});
}

std::unique_ptr<cli::Command> CreateGetFieldsCommand() {
  return Make(
      {"fields",
       "Print field list",
       "Print all the fields in an app, and for each field also some sample content, tags and and number of "
       "values",
       "kivo app fields",
       cli::NoArgs(),
       {"quiet"}});
}

std::unique_ptr<cli::Command> CreategetAssociationsCommand() {
  auto c = Make({"assoc",
                 "Print table associations",
                 "Print table associations",
                 "kivo app assoc\nkivo app associations",
                 cli::NoArgs(),
                 {}});
  c->Aliases = {"associations"};
  return c;
}

std::unique_ptr<cli::Command> CreateGetValuesCommand() {
  return Make({"values <field name>",
               "Print the top values of a field",
               "Print the top values for a specific field in your data model",
               "kivo app values FIELD",
               cli::ExactArgs(1),
               {}});
}

std::unique_ptr<cli::Command> CreateGetMetaCommand() {
  return Make({"meta",
               "Print tables, fields and associations",
               "Print tables, fields, associations along with metadata like memory consumption, field "
               "cardinality etc",
               "kivo app meta\nkivo app meta --app my-app.kaf",
               cli::NoArgs(),
               {}});
}

std::unique_ptr<cli::Command> CreateGetKeysCommand() {
  return Make({"keys",
               "Print key-only field list",
               "Print a fields list containing key-only fields",
               "kivo app keys",
               cli::NoArgs(),
               {}});
}

std::unique_ptr<cli::Command> CreategetTablesCommand() {
  return Make({"tables",
               "Print tables",
               "Print tables for the data model in an app",
               "kivo app tables\nkivo app tables --app=my-app.kaf",
               cli::NoArgs(),
               {}});
}

std::unique_ptr<cli::Command> CreateObjectCommand() {
  return Group("object", "", EntityCommands("object", "object-id"));
}

std::unique_ptr<cli::Command> CreateBookmarkCommand() {
  auto c = Group("bookmark", "", EntityCommands("bookmark", "bookmark-id"));
  c->Annotations["x-kivo-stability"] = "experimental";
  return c;
}

std::unique_ptr<cli::Command> CreateConnectionCommand() {
  std::vector<std::unique_ptr<cli::Command>> children;
  children.push_back(Make({"set <path-to-connections-file.yml>",
                           "Set or update the connections in the current app",
                           "Set or update the connections in the current app",
                           "kivo app connection set ./my-connections.yml",
                           cli::ExactArgs(1),
                           {}}));
  children.push_back(Make({"get <connection-id>",
                           "Show the properties for a specific connection",
                           "Show the properties for a specific connection",
                           "kivo app connection get CONNECTION-ID",
                           cli::ExactArgs(1),
                           {}}));
  children.push_back(Make({"ls",
                           "Print a list of all connections in the current app",
                           "Print a list of all connections in the current app",
                           "kivo app connection ls",
                           cli::NoArgs(),
                           {"quiet"}}));
  children.push_back(
      Make({"rm <connection-id>...",
            "Remove the specified connection(s)",
            "Remove one or many connections from the app",
            "kivo app connection rm\nkivo app connection rm ID-1\nkivo app connection rm ID-1 ID-2",
            cli::MinimumNArgs(1),
            {}}));
  return Group("connection", "Explore and manage connections", std::move(children));
}

std::unique_ptr<cli::Command> CreateDimensionCommand() {
  return Group("dimension", "", EntityCommands("dimension", "dimension-id"));
}

std::unique_ptr<cli::Command> CreateMeasureCommand() {
  return Group("measure", "", EntityCommands("measure", "measure-id"));
}

std::unique_ptr<cli::Command> CreateAlternateStateCommand() {
  std::vector<std::unique_ptr<cli::Command>> children;
  children.push_back(Make(
      {"ls", "Print a list of all alternate states in the current app", "", "", cli::NoArgs(), {"quiet"}}));
  children.push_back(Make({"add <alternate state name>",
                           "Add an alternate state in the current app",
                           "",
                           "",
                           cli::ExactArgs(1),
                           {"no-save"}}));
  children.push_back(Make({"rm <alternate state name>",
                           "Remove an alternate state in the current app",
                           "",
                           "",
                           cli::ExactArgs(1),
                           {"no-save"}}));
  auto c = Group("state", "", std::move(children));
  c->Aliases = {"alternatestate"};
  c->Annotations["x-kivo-stability"] = "experimental";
  return c;
}

std::unique_ptr<cli::Command> CreateVariableCommand() {
  auto c = Group("variable", "", EntityCommands("variable", "variable-name"));
  c->Annotations["x-kivo-stability"] = "experimental";
  return c;
}

}  // namespace kivo::engine
