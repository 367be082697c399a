/*
 * Completes a root that already holds the generated commands with groups, engine commands and
 * hand-written commands. addNonGeneratedCommands drives the rest: it derives groups from the
 * namespaced children, hooks the engine commands onto "app", and registers the other commands
 * through functions that run once a command is needed. Those functions keep references to the
 * caller's listing and describer, so both must live as long as commands can still be made. Order
 * matters throughout, because a later group assignment replaces an earlier one and the bulk
 * assignments touch only children present at that moment.
 */
#include "internal/root_tree.h"

#include <algorithm>
#include <cctype>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "builder/completion/completion.h"
#include "internal/commands/engine/commands.h"
#include "internal/commands/engine/flags.h"
#include "internal/commands/standard/standard.h"
#include "internal/kivo.h"
#include "internal/lazy_children.h"
#include "internal/root_usage.h"
#include "internal/services/services.h"
#include "platform/ascii/ascii.h"

namespace kivo::internal {

namespace {

// Accepts every description file.
class AcceptAll final : public standard::SpecValidator {
 public:
  // An empty list reports no errors, whatever the path or content passed in.
  std::vector<Error> Validate(const std::string&) override { return {}; }
};

// Stops at the first flag that cannot be copied and records the error on the command, so later
// flags and the "app" completion are then left out. Without a completer the flags still work, only
// without suggestions.
void addOrbFlags(cli::Command& cmd) {
  for (const char* name : {"app", "no-data", "ttl", "traffic"}) {
    if (auto s = engine::addFlagCopy(cmd.PersistentFlags(), name); !s) return cmd.FailedToMake(s.error());
  }
  completion::Completer* completer = services::Of(cmd).completer;
  if (!completer) return;
  (void)cmd.RegisterFlagCompletionFunc("app", completer->Complete("/apps/{id}", "id", [] {
    return std::vector<std::string>{};
  }));
}

// Engine flags are copied only when a command's flags are first needed, so the tree stays cheap.
void addOrbFlagsLazily(cli::Command& cmd) {
  // The earlier initializer is moved out and called first from the new one, so repeated wrapping
  // builds a chain and drops no flags set up before.
  auto previous = std::move(cmd.FlagInit);
  cmd.FlagInit = [previous](cli::Command& c) {
    if (previous) previous(c);
    addOrbFlags(c);
  };
}

// Sets the group on each namespaced child and returns the matching groups, which the caller must
// add to the root. A child "my-space" gets the ID "ns-my-space", hyphen kept, and the title "My
// Space Commands:".
std::vector<cli::Group> setupNamespaceCommands(cli::Command& root) {
  std::vector<cli::Group> groups;
  for (const Child& child : childrenByName(root)) {
    if (!child.Namespaced()) continue;
    std::string title(child.Name());
    std::replace(title.begin(), title.end(), '-', ' ');
    cli::Group g = cmdutil::Group("ns-" + std::string(child.Name()), toTitleCase(title) + " Commands:");
    child.SetGroup(g.ID);
    groups.push_back(std::move(g));
  }
  return groups;
}

// Compares the whole text, so "app" gives "app" but a use text with arguments, such as "app <id>",
// falls through to "admin".
const char* topLevelGroup(std::string_view use) {
  if (use == "app" || use == "item" || use == "space" || use == "data-file" || use == "collection") return "app";
  if (use == "theme" || use == "extension") return "extension";
  if (use == "reload" || use == "reload-task") return "reload";
  if (use == "api-key" || use == "oauth-token" || use == "oauth-client") return "auth";
  return "admin";
}

// Covers the children present when it is called, so commands added to the root afterwards keep the
// group they were registered with. Namespaced children are skipped because setupNamespaceCommands
// has already grouped them.
void moveRestCommandsIntoTopLevelGroups(cli::Command& root) {
  for (const Child& child : children(root)) {
    if (child.Namespaced()) continue;
    // A child listed from the build-time index has the group this would give it already. One
    // listed from its group command, whose use text is its name, gets that group now, as its
    // listing would otherwise make it to learn the same.
    if (child.lazy && child.lazy->list) {
      // Only an empty group is filled in, which keeps the one taken from the index.
      if (child.lazy->group.empty()) child.SetGroup(topLevelGroup(child.Name()));
      continue;
    }
    // The group goes by the whole use text; a child whose name is in no row is an admin command
    // whatever its use text, so only the few named ones wait for their command to know it.
    const char* group = topLevelGroup(child.Name());
    if (child.made) {
      child.made->GroupID = topLevelGroup(child.made->Use);
    } else if (std::string_view(group) != "admin") {
      // The group is cleared first so that no provisional value stands while the use text is
      // unknown; the callback sets the real one once the command exists.
      child.lazy->group.clear();
      onMade(*child.lazy, [](cli::Command& made) { made.GroupID = topLevelGroup(made.Use); });
    } else {
      child.SetGroup(group);
    }
  }
}

std::unique_ptr<cli::Command> createWebsocketDoReloadCommand() {
  // Only the short text and the example are replaced; everything else stays as the engine command
  // defines it.
  auto c = engine::CreateReloadCommand();
  c->Short = "Do a reload interactively and print the logs";
  c->Example = "kivo app reload --app myapp";
  return c;
}

// An engine command under "app", known by its name and aliases until it is made.
struct OrbCommand {
  const char* name;
  std::vector<std::string> aliases;
  // Must be the ID of a group added to "app" in addNonGeneratedCommands. The value "editing" also
  // makes the description table override the command's texts.
  const char* group;
  std::unique_ptr<cli::Command> (*make)();
};

// The engine commands join the generated children of "app", each made when first needed.
void addOrbCommands(cli::Command& app, const descriptions::CommandDescriber& describer) {
  // Runs before the engine commands are added, so only the generated children become "management"
  // and the engine ones keep the group from their table row.
  for (const Child& child : children(app)) child.SetGroup("management");

  // The generated "app object" group hands its sub-commands to the engine's object command.
  std::shared_ptr<cli::Command> generated_object;
  // The name is compared as well, so a child that the lookup returns under a different name is not
  // taken out of the tree.
  if (cli::Command* generated = app.FindChild("object"); generated && generated->Name() == "object") {
    generated_object = app.RemoveCommand(generated);
  }
  // Static because each make function below keeps a reference to its row and may run long after
  // this function has returned.
  static const OrbCommand kCommands[] = {
      {"build", {}, "build", &engine::CreateBuildCommand},
      {"unbuild", {}, "build", &engine::CreateUnbuildCommand},
      {"reload", {}, "build", &createWebsocketDoReloadCommand},
      {"assoc", {"associations"}, "analysis", &engine::CreategetAssociationsCommand},
      {"eval", {}, "analysis", &engine::CreateEvalCommand},
      {"fields", {}, "analysis", &engine::CreateGetFieldsCommand},
      {"values", {}, "analysis", &engine::CreateGetValuesCommand},
      {"meta", {}, "analysis", &engine::CreateGetMetaCommand},
      {"keys", {}, "analysis", &engine::CreateGetKeysCommand},
      {"tables", {}, "analysis", &engine::CreategetTablesCommand},
      {"bookmark", {}, "editing", &engine::CreateBookmarkCommand},
      {"connection", {}, "editing", &engine::CreateConnectionCommand},
      {"dimension", {}, "editing", &engine::CreateDimensionCommand},
      {"measure", {}, "editing", &engine::CreateMeasureCommand},
      {"state", {"alternatestate"}, "editing", &engine::CreateAlternateStateCommand},
      {"variable", {}, "editing", &engine::CreateVariableCommand},
      {"object", {}, "editing", &engine::CreateObjectCommand},
  };
  for (const OrbCommand& orb : kCommands) {
    std::shared_ptr<cli::Command> generated;
    // Shared ownership keeps the removed group alive until the engine's object command is made and
    // takes over its sub-commands. For the other rows this stays null and nothing is moved.
    if (std::string_view(orb.name) == "object") generated = generated_object;
    cli::Command::LazyChild lazy;
    lazy.name = orb.name;
    lazy.aliases = orb.aliases;
    lazy.group = orb.group;
    lazy.make = [&orb, &describer, generated]() {
      auto c = orb.make();
      if (generated) {
        for (cli::Command* child : generated->Commands()) c->AddCommand(generated->RemoveCommand(child));
      }
      if (std::string_view(orb.group) == "editing") {
        // The description table's entry for "app <name>" replaces the texts it has.
        cli::Command probe;
        // Describing an empty probe rather than the command itself shows which texts the table
        // really has. For "measure" the key is "app measure"; a text left empty there keeps the
        // engine's own.
        describer.Describe("app " + c->Name(), probe);
        if (!probe.Long.empty()) c->Long = probe.Long;
        if (!probe.Short.empty()) c->Short = probe.Short;
        if (!probe.Example.empty()) c->Example = probe.Example;
      }
      addOrbFlagsLazily(*c);
      return c;
    };
    app.AddLazyCommand(std::move(lazy));
  }
}

}  // namespace

// Root, out and listing must all be set. The walk uses an explicit stack, and asking a command for
// its children is what makes them, so the listing is read only after the stack has run empty; read
// earlier, it would lack the commands not yet made.
Status RunTree(const TreeOptions& options) {
  // Every generated command is logged as it is made: make them all first.
  std::vector<cli::Command*> pending{options.root};
  while (!pending.empty()) {
    cli::Command* next = pending.back();
    pending.pop_back();
    for (cli::Command* child : next->Commands()) pending.push_back(child);
  }
  *options.out << options.listing();
  return {};
}

void addNonGeneratedCommands(cli::Command& root, cmdutil::Clogger& listing,
                             const descriptions::CommandDescriber& describer) {
  const std::vector<cli::Group> fixed = {
      cmdutil::Group("app", "Content Management Commands:"),
      cmdutil::Group("reload", "App Data Reload Commands:"),
      cmdutil::Group("extension", "Extension Management Commands:"),
      cmdutil::Group("admin", "System Management Commands:"),
      cmdutil::Group("auth", "Authorization Management Commands:"),
      cmdutil::Group("api", "Advanced API Commands:"),
      cmdutil::Group("windows", "Kivo Mirra Enterprise on Windows Commands:"),
  };
  // Must come before the commands below are registered, since it groups the children the root has
  // now. The namespace groups also precede the fixed ones in the root's group list.
  for (auto& g : setupNamespaceCommands(root)) root.AddGroup(std::move(g));
  for (const auto& g : fixed) root.AddGroup(g);

  // The hand-written commands are made when a run first needs them, as the generated ones are.
  whenMade(root, "app", [&describer](cli::Command& app) {
    app.AddGroup(cmdutil::Group("management", "App Management Commands:"));
    app.AddGroup(cmdutil::Group("build", "App Building Commands:"));
    app.AddGroup(cmdutil::Group("analysis", "App Analysis Commands:"));
    app.AddGroup(cmdutil::Group("editing", "Advanced App Editing Commands:"));
    // Two levels of delay: making "app" adds just its groups, while its engine children are
    // registered when its children are first asked for. "script" below follows the same pattern.
    addChildrenLazily(app, [&describer](cli::Command& app) {
      addOrbCommands(app, describer);
      whenMade(app, "script", [](cli::Command& script) {
        addChildrenLazily(script, [](cli::Command& script) {
          for (auto& c : engine::CreateScriptEngineCommands()) {
            addOrbFlagsLazily(*c);
            script.AddCommand(std::move(c));
          }
        });
      });
      // Has to follow addOrbCommands, which puts every generated child of "app" into "management"
      // first; these two then move to other groups.
      setGroup(app, "data", "analysis");
      setGroup(app, "media", "editing");
    });
  });

  // Static since the "spec" command is handed its address and is made after this function returns.
  static AcceptAll accept_all;
  addLazily(root, "spec", [&listing] { return standard::CreateSpecCommand("kivo", &listing, &accept_all); });
  addLazily(root, "tree", [&listing] {
    auto tree = std::make_unique<cli::Command>();
    tree->Use = "tree";
    tree->Short = "Print info about all included operations";
    tree->Hidden = true;
    tree->RunE = [&listing](cli::Command& c, const cli::Arguments&) -> Status {
      // The listing is passed as a function, not as text, so that RunTree can read it after making
      // the remaining commands.
      return RunTree({.root = c.Root(), .out = &c.OutOrStdout(), .listing = [&listing] { return listing.String(); }});
    };
    return tree;
  });

  // "spec" and "tree" are already registered here and so fall into "admin" by name; the commands
  // registered below are not touched, which lets "raw" keep "api" and leaves those without a group
  // argument as they are.
  moveRestCommandsIntoTopLevelGroups(root);
  patchRootCommandUsageTemplate(root);

  addLazily(root, "raw", &standard::CreateRawCommand, "api");
  addLazily(root, "context", [] { return standard::CreateContextCommand("kivo"); });
  addLazily(root, "status", [] {
    auto status = standard::CreateStatusCommand();
    addOrbFlagsLazily(*status);
    return status;
  });
  addLazily(root, "alias", [] { return standard::CreateAliasCommand("kivo"); });
  addLazily(root, "version", [] { return standard::CreateVersionCommand(); });
  addLazily(root, "update", &standard::CreateUpdateCommand);
  addLazily(root, "generate-docs", &standard::CreateGenerateDocsCommand);
  addLazily(root, "generate-templates", [] {
    auto templates = std::make_unique<cli::Command>();
    templates->Use = "generate-templates";
    templates->Short = "Generate handlebars templates for kivo-cli commands";
    templates->Hidden = true;
    templates->RunE = standard::CreateGenerateTemplatesCommand();
    return templates;
  });

  // Replaces the "admin" group that the move above gave to "spec".
  setGroup(root, "spec", "api");
  setGroup(root, "zam", "windows");
}

// Splits on white space and joins the words with single spaces, dropping leading and trailing
// space. Only the first letter of a word changes: "  data  setS" becomes "Data SetS".
std::string toTitleCase(std::string_view text) {
  std::string out;
  std::size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && ascii::IsSpace(text[i])) ++i;
    std::size_t start = i;
    while (i < text.size() && !ascii::IsSpace(text[i])) ++i;
    // Reached when only trailing space was left, so there is no word whose first letter could be
    // changed.
    if (i == start) break;
    std::string word(text.substr(start, i - start));
    word[0] = ascii::ToUpper(word[0]);
    if (!out.empty()) out.push_back(' ');
    out += word;
  }
  return out;
}

}  // namespace kivo::internal
