#include "internal/kivo.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <mutex>

#include "builder/completion/completion.h"
#include "builder/external_ops.h"
#include "builder/global_flags.h"
#include "builder/tree.h"
#include "descriptions/descriptions.h"
#include "internal/cmdutil/cmdutil.h"
#include "internal/commands/engine/commands.h"
#include "internal/commands/engine/flags.h"
#include "internal/commands/standard/standard.h"
#include "internal/envutil/envutil.h"
#include "internal/externalspecsmgr/externalspecsmgr.h"
#include "internal/log/log.h"
#include "platform/console/output.h"
#include "platform/json/json.h"

namespace kivo::internal {

namespace {

// The listing of generated commands seen by the builder.
class ListingLogger final : public builder::CommandLogger {
 public:
  explicit ListingLogger(cmdutil::Clogger& listing) : listing_(listing) {}
  void Log(std::string_view method, std::string_view path, cli::Command* cmd) override {
    listing_.Log(method, path, cmd);
  }
  void LogExternal(std::string_view method, std::string_view path, std::string_view file,
                   cli::Command* cmd) override {
    listing_.LogExternal(method, path, file, cmd);
  }

 private:
  cmdutil::Clogger& listing_;
};

// Accepts every description file.
class AcceptAll final : public standard::SpecValidator {
 public:
  std::vector<Error> Validate(const std::string&) override { return {}; }
};

// What the command trees of this process refer to, kept until it ends: tearing down thousands of
// commands on the way out would only cost time. Everything hangs off this one never-destroyed
// owner, and each lazily made command, flag and option set off the part that made it, so a leak
// checker (which reports only blocks nothing reaches) sees the whole tree as held.
struct KeptTrees {
  std::mutex mu;
  std::vector<std::unique_ptr<cli::Command>> roots;
  std::vector<std::unique_ptr<builder::Tree>> nodes;
  std::vector<std::unique_ptr<cmdutil::Clogger>> listings;
  std::vector<std::unique_ptr<ListingLogger>> loggers;
};

KeptTrees& Kept() {
  static auto* kept = new KeptTrees;
  return *kept;
}

template <typename T>
T* Keep(std::vector<std::unique_ptr<T>> KeptTrees::*list, std::unique_ptr<T> item) {
  KeptTrees& kept = Kept();
  std::lock_guard lock(kept.mu);
  return (kept.*list).emplace_back(std::move(item)).get();
}

[[noreturn]] void Fatal(const std::string& message) {
  std::cerr << message << "\n";
  std::exit(1);
}

void onMade(cli::Command::LazyChild& lazy, std::function<void(cli::Command&)> fn) {
  lazy.pure = false;  // `fn` may do more than set up the command
  lazy.make = [make = std::move(lazy.make), fn = std::move(fn)]() -> std::unique_ptr<cli::Command> {
    auto c = make ? make() : nullptr;
    if (c) fn(*c);
    return c;
  };
}

// Runs `fn` on the child named `name` once it is made: now when it is, else when a walk makes it,
// so that a run which never reaches the child pays nothing for it.
void whenMade(cli::Command& parent, std::string_view name, std::function<void(cli::Command&)> fn) {
  bool found = false;
  parent.VisitChildren([&](cli::Command* made, cli::Command::LazyChild* lazy) {
    if (found) return;
    if (made && made->Name() == name) {
      found = true;
      fn(*made);
    } else if (!made && lazy->name == name) {
      found = true;
      onMade(*lazy, std::move(fn));
    }
  });
  if (!found) Fatal("command not found: " + parent.CommandPath() + " " + std::string(name));
}

// Adds the children of `cmd` made by `add` after the ones it already has, once they are needed.
void addChildrenLazily(cli::Command& cmd, std::function<void(cli::Command&)> add) {
  cmd.ChildrenInit = [previous = std::move(cmd.ChildrenInit), add = std::move(add)](cli::Command& c) {
    if (previous) previous(c);
    add(c);
  };
}

// A hand-written child made when first needed; `group`, when set, is its group.
void addLazily(cli::Command& parent, std::string name, std::function<std::unique_ptr<cli::Command>()> make,
               std::string group = {}) {
  cli::Command::LazyChild lazy;
  lazy.name = std::move(name);
  lazy.group = std::move(group);
  lazy.make = std::move(make);
  parent.AddLazyCommand(std::move(lazy));
}

void addOrbFlags(cli::Command& cmd) {
  for (const char* name : {"app", "no-data", "ttl", "traffic"}) {
    if (auto s = engine::addFlagCopy(cmd.PersistentFlags(), name); !s) Fatal(s.error().message());
  }
  (void)cmd.RegisterFlagCompletionFunc("app", completion::DynamicCompleter().Complete("/apps/{id}", "id", [] {
    return std::vector<std::string>{};
  }));
}

// Engine flags are copied only when a command's flags are first needed, so the tree stays cheap.
void addOrbFlagsLazily(cli::Command& cmd) {
  auto previous = std::move(cmd.FlagInit);
  cmd.FlagInit = [previous](cli::Command& c) {
    if (previous) previous(c);
    addOrbFlags(c);
  };
}

// The annotation is a JSON list of texts as namespaceAnnotationValue writes it.
bool hasNamespaceValue(const std::map<std::string, std::string>& annotations) {
  auto it = annotations.find("namespace");
  if (it == annotations.end() || it->second.empty()) return false;
  bool strings = true;
  std::size_t count = 0;
  auto scanned = json::ForEachElement(it->second, [&](std::string_view element) {
    ++count;
    strings = json::KindOf(element) == json::Kind::kString;
    return strings;
  });
  return scanned && count > 0 && strings;
}

// A child of a command, made or still lazy; the group assignments below make none of the
// generated commands they only label.
struct Child {
  cli::Command* made;
  cli::Command::LazyChild* lazy;
  std::string_view Name() const { return made ? std::string_view(made->Use).substr(0, made->Use.find(' ')) : lazy->name; }
  bool Namespaced() const { return made ? hasNamespaceAnnotation(made) : hasNamespaceValue(lazy->annotations); }
  void SetGroup(std::string id) const { (made ? made->GroupID : lazy->group) = std::move(id); }
};

// The children in the order added, for work whose outcome does not hang on the order.
std::vector<Child> children(cli::Command& parent) {
  std::vector<Child> out;
  parent.VisitChildren([&out](cli::Command* made, cli::Command::LazyChild* lazy) { out.push_back({made, lazy}); });
  return out;
}

// The children in name order, as the parser lists them.
std::vector<Child> childrenByName(cli::Command& parent) {
  std::vector<Child> out = children(parent);
  std::stable_sort(out.begin(), out.end(), [](const Child& a, const Child& b) { return a.Name() < b.Name(); });
  return out;
}

// Sets the group of the child named `name`, made or not: the first added of that name, which
// is the first in name order too.
void setGroup(cli::Command& parent, std::string_view name, const std::string& id) {
  for (const Child& c : children(parent)) {
    if (c.Name() == name) return c.SetGroup(id);
  }
}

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

const char* topLevelGroup(std::string_view use) {
  if (use == "app" || use == "item" || use == "space" || use == "data-file" || use == "collection") return "app";
  if (use == "theme" || use == "extension") return "extension";
  if (use == "reload" || use == "reload-task") return "reload";
  if (use == "api-key" || use == "oauth-token" || use == "oauth-client") return "auth";
  return "admin";
}

void moveRestCommandsIntoTopLevelGroups(cli::Command& root) {
  for (const Child& child : children(root)) {
    if (child.Namespaced()) continue;
    // The group goes by the whole use text; a child whose name is in no row is an admin command
    // whatever its use text, so only the few named ones wait for their command to know it.
    const char* group = topLevelGroup(child.Name());
    if (child.made) {
      child.made->GroupID = topLevelGroup(child.made->Use);
    } else if (std::string_view(group) != "admin") {
      child.lazy->group.clear();
      onMade(*child.lazy, [](cli::Command& made) { made.GroupID = topLevelGroup(made.Use); });
    } else {
      child.SetGroup(group);
    }
  }
}

const char* kRootUsageTemplate =
    R"(Usage:{{if .Runnable}}
  {{.UseLine}}{{end}}{{if .HasAvailableSubCommands}}
  {{.CommandPath}} [command]{{end}}{{if gt (len .Aliases) 0}}

Aliases:
  {{.NameAndAliases}}{{end}}{{if .HasExample}}

Examples:
{{.Example}}{{end}}{{if .HasAvailableSubCommands}}{{$cmds := .Commands}}{{if eq (len .Groups) 0}}

Available Commands:{{range $cmds}}{{if (or .IsAvailableCommand (eq .Name "help"))}}
  {{rpad .Name .NamePadding }}  {{.Short}}{{end}}{{end}}{{else}}{{range $group := .Groups}}

{{.Title}}{{range $cmds}}{{if (and (eq .GroupID $group.ID) (or .IsAvailableCommand (eq .Name "help")))}}{{if isNamespace .}}{{$ns := .}}{{range .Commands}}{{if .IsAvailableCommand}}
  {{rpad (printf "%s %s" $ns.Name .Name) (nsNamePadding $ns)}}{{.Short}}{{end}}{{end}}{{else}}
  {{rpad .Name .NamePadding }}  {{.Short}}{{end}}{{end}}{{end}}{{end}}{{if not .AllChildCommandsHaveGroup}}

Other Commands:{{range $cmds}}{{if (and (eq .GroupID "") (or .IsAvailableCommand (eq .Name "help")))}}
  {{rpad .Name .NamePadding }}  {{.Short}}{{end}}{{end}}{{end}}{{end}}{{end}}{{if .HasAvailableLocalFlags}}

Flags:
{{.LocalFlags.FlagUsages | trimTrailingWhitespaces}}{{end}}{{if .HasAvailableInheritedFlags}}

Global Flags:
{{.InheritedFlags.FlagUsages | trimTrailingWhitespaces}}{{end}}{{if .HasHelpSubCommands}}

Additional help topics:{{range .Commands}}{{if .IsAdditionalHelpTopicCommand}}
  {{rpad .CommandPath .CommandPathPadding}}  {{.Short}}{{end}}{{end}}{{end}}{{if .HasAvailableSubCommands}}

Use "{{.CommandPath}} [command] --help" for more information about a command.{{end}}
)";

// The width of "<namespace> <command>" in the listing of a namespace's commands, from the widest
// such text of an available command.
int64_t namespaceNamePadding(std::size_t widest) { return std::max<int64_t>(static_cast<int64_t>(widest) + 2, 24); }

int64_t namespaceNamePadding(cli::Command& ns) {
  std::size_t widest = 0;
  for (cli::Command* child : ns.Commands()) {
    if (child->IsAvailableCommand()) widest = std::max(widest, ns.Name().size() + child->Name().size() + 1);
  }
  return namespaceNamePadding(widest);
}

// What the usage listing reads of a child. A pure child not made yet is read from a copy that
// is dropped at once, so a listing of many children keeps few of them in memory.
struct ListedChild {
  std::string name;
  std::string short_text;
  std::string group;
  int padding = 0;
  bool available = false;
  bool help_command = false;
  bool help_topic = false;
  std::string path;  // and its padding, for a help topic
  int path_padding = 0;
  bool ns = false;
  std::vector<ListedChild> subs;  // a listed namespace's children, in name order
};

bool inGroups(const std::vector<cli::Group>& groups, std::string_view id) {
  return std::any_of(groups.begin(), groups.end(), [&](const cli::Group& g) { return g.ID == id; });
}

// The children of `c` in name order, as Commands() lists them. A namespace's own children are
// read when the listing shows them: it is in one of `groups` and listed.
std::vector<ListedChild> listedChildren(cli::Command& c, const std::vector<cli::Group>* groups) {
  std::vector<ListedChild> out;
  c.VisitChildrenForListing([&](cli::Command& k, bool kept) {
    ListedChild l;
    l.name = k.Name();
    l.available = k.IsAvailableCommand();
    if (groups) {  // a namespace's own children need no more
      l.help_command = k.IsHelpCommand();
      l.ns = hasNamespaceAnnotation(&k);
      if (l.ns && (l.available || l.name == "help") && inGroups(*groups, k.GroupID)) {
        if (!kept && !k.ChildrenArePure()) return false;  // its children stay made, so it does too
        l.subs = listedChildren(k, nullptr);
      }
      l.padding = k.NamePadding();
      l.help_topic = k.IsAdditionalHelpTopicCommand();
      if (l.help_topic) {
        l.path = k.CommandPath();
        l.path_padding = k.CommandPathPadding();
      }
    }
    // A copy made for this call is dropped after it: its texts move over.
    if (kept) {
      l.short_text = k.Short;
      l.group = k.GroupID;
    } else {
      l.short_text = std::move(k.Short);
      l.group = std::move(k.GroupID);
    }
    out.push_back(std::move(l));
    return true;
  });
  // Sorted through their places, so that each child is moved once.
  std::vector<std::uint32_t> order(out.size());
  for (std::uint32_t i = 0; i < order.size(); ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(), [&out](std::uint32_t a, std::uint32_t b) { return out[a].name < out[b].name; });
  if (std::is_sorted(order.begin(), order.end())) return out;
  std::vector<ListedChild> sorted;
  sorted.reserve(out.size());
  for (std::uint32_t i : order) sorted.push_back(std::move(out[i]));
  return sorted;
}

// What kRootUsageTemplate renders, step for step in the template's order; the children are read
// once, when the template first asks about them.
void renderRootUsage(cli::Command& c, std::string& out) {
  auto listed = [](const ListedChild& k) { return k.available || k.name == "help"; };
  auto line = [&out](const ListedChild& k) {
    out += "\n  ";
    out += cli::RightPad(k.name, k.padding);
    out += "  ";
    out += k.short_text;
  };
  out += "Usage:";
  if (c.Runnable()) {
    out += "\n  ";
    out += c.UseLine();
  }
  const std::vector<cli::Group> groups = c.Groups();
  const std::vector<ListedChild> cmds = listedChildren(c, &groups);
  const bool has_available = std::any_of(cmds.begin(), cmds.end(), [](const ListedChild& k) { return k.available; });
  if (has_available) {
    out += "\n  ";
    out += c.CommandPath();
    out += " [command]";
  }
  if (!c.Aliases.empty()) {
    out += "\n\nAliases:\n  ";
    out += c.NameAndAliases();
  }
  if (c.HasExample()) {
    out += "\n\nExamples:\n";
    out += c.Example;
  }
  if (has_available) {
    if (groups.empty()) {
      out += "\n\nAvailable Commands:";
      for (const ListedChild& k : cmds) {
        if (listed(k)) line(k);
      }
    } else {
      for (const cli::Group& group : groups) {
        out += "\n\n";
        out += group.Title;
        for (const ListedChild& k : cmds) {
          if (k.group != group.ID || !listed(k)) continue;
          if (!k.ns) {
            line(k);
            continue;
          }
          std::size_t widest = 0;
          for (const ListedChild& sub : k.subs) {
            if (sub.available) widest = std::max(widest, k.name.size() + sub.name.size() + 1);
          }
          const int64_t padding = namespaceNamePadding(widest);
          for (const ListedChild& sub : k.subs) {
            if (!sub.available) continue;
            out += "\n  ";
            out += cli::RightPad(k.name + " " + sub.name, padding);
            out += sub.short_text;
          }
        }
      }
      const bool all_grouped = std::none_of(cmds.begin(), cmds.end(), [](const ListedChild& k) {
        return (k.available || k.help_command) && k.group.empty();
      });
      if (!all_grouped) {
        out += "\n\nOther Commands:";
        for (const ListedChild& k : cmds) {
          if (k.group.empty() && listed(k)) line(k);
        }
      }
    }
  }
  if (c.HasAvailableLocalFlags()) {
    out += "\n\nFlags:\n";
    out += cli::TrimTrailingWhitespaces(c.LocalFlags().FlagUsages());
  }
  if (c.HasAvailableInheritedFlags()) {
    out += "\n\nGlobal Flags:\n";
    out += cli::TrimTrailingWhitespaces(c.InheritedFlags().FlagUsages());
  }
  if (std::any_of(cmds.begin(), cmds.end(), [](const ListedChild& k) { return k.help_topic; })) {
    out += "\n\nAdditional help topics:";
    for (const ListedChild& k : cmds) {
      if (!k.help_topic) continue;
      out += "\n  ";
      out += cli::RightPad(k.path, k.path_padding);
      out += "  ";
      out += k.short_text;
    }
  }
  if (has_available) {
    out += "\n\nUse \"";
    out += c.CommandPath();
    out += " [command] --help\" for more information about a command.";
  }
  out += "\n";
}

void patchRootCommandUsageTemplate(cli::Command& root) {
  root.AddTemplateFunc("isNamespace",
                       [](cli::Command& c) -> cli::TemplateFuncResult { return hasNamespaceAnnotation(&c); });
  root.AddTemplateFunc("nsNamePadding",
                       [](cli::Command& c) -> cli::TemplateFuncResult { return namespaceNamePadding(c); });
  root.SetTemplateRenderer(kRootUsageTemplate, &renderRootUsage);
  root.SetUsageTemplate(kRootUsageTemplate);
  auto previous = root.UsageFunc();
  root.SetUsageFunc([previous](cli::Command& c) -> Status {
    c.SetUsageTemplate(c.UsageTemplate());
    return previous(c);
  });
}

std::unique_ptr<cli::Command> createWebsocketDoReloadCommand() {
  auto c = engine::CreateReloadCommand();
  c->Short = "Do a reload interactively and print the logs";
  c->Example = "kivo app reload --app myapp";
  return c;
}

// An engine command under "app", known by its name and aliases until it is made.
struct OrbCommand {
  const char* name;
  std::vector<std::string> aliases;
  const char* group;
  std::unique_ptr<cli::Command> (*make)();
};

// The engine commands join the generated children of "app", each made when first needed.
void addOrbCommands(cli::Command& app, const builder::Describer& describer) {
  for (const Child& child : children(app)) child.SetGroup("management");

  // The generated "app object" group hands its sub-commands to the engine's object command.
  std::shared_ptr<cli::Command> generated_object;
  if (cli::Command* generated = app.FindChild("object"); generated && generated->Name() == "object") {
    generated_object = app.RemoveCommand(generated);
  }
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

void addNonGeneratedCommands(cli::Command& root, cmdutil::Clogger& listing,
                             const builder::Describer& describer) {
  const std::vector<cli::Group> fixed = {
      cmdutil::Group("app", "Content Management Commands:"),
      cmdutil::Group("reload", "App Data Reload Commands:"),
      cmdutil::Group("extension", "Extension Management Commands:"),
      cmdutil::Group("admin", "System Management Commands:"),
      cmdutil::Group("auth", "Authorization Management Commands:"),
      cmdutil::Group("api", "Advanced API Commands:"),
      cmdutil::Group("windows", "Kivo Mirra Enterprise on Windows Commands:"),
  };
  for (auto& g : setupNamespaceCommands(root)) root.AddGroup(std::move(g));
  for (const auto& g : fixed) root.AddGroup(g);

  // The hand-written commands are made when a run first needs them, as the generated ones are.
  whenMade(root, "app", [&describer](cli::Command& app) {
    app.AddGroup(cmdutil::Group("management", "App Management Commands:"));
    app.AddGroup(cmdutil::Group("build", "App Building Commands:"));
    app.AddGroup(cmdutil::Group("analysis", "App Analysis Commands:"));
    app.AddGroup(cmdutil::Group("editing", "Advanced App Editing Commands:"));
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
      setGroup(app, "data", "analysis");
      setGroup(app, "media", "editing");
    });
  });

  static AcceptAll accept_all;
  addLazily(root, "spec", [&listing] { return standard::CreateSpecCommand("kivo", &listing, &accept_all); });
  addLazily(root, "tree", [&listing] {
    auto tree = std::make_unique<cli::Command>();
    tree->Use = "tree";
    tree->Short = "Print info about all included operations";
    tree->Hidden = true;
    tree->RunE = [&listing](cli::Command& c, const cli::Arguments&) -> Status {
      // Every generated command is logged as it is made: make them all first.
      std::vector<cli::Command*> pending{c.Root()};
      while (!pending.empty()) {
        cli::Command* next = pending.back();
        pending.pop_back();
        for (cli::Command* child : next->Commands()) pending.push_back(child);
      }
      c.OutOrStdout() << listing.String();
      return {};
    };
    return tree;
  });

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
  addLazily(root, "version", &standard::CreateVersionCommand);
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

  setGroup(root, "spec", "api");
  setGroup(root, "zam", "windows");
}

}  // namespace

bool hasNamespaceAnnotation(const cli::Command* cmd) { return cmd && hasNamespaceValue(cmd->Annotations); }

std::string toTitleCase(std::string_view text) {
  std::string out;
  std::size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
    std::size_t start = i;
    while (i < text.size() && !std::isspace(static_cast<unsigned char>(text[i]))) ++i;
    if (i == start) break;
    std::string word(text.substr(start, i - start));
    word[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(word[0])));
    if (!out.empty()) out.push_back(' ');
    out += word;
  }
  return out;
}

Expected<std::vector<std::string>> PrepareArgs(std::vector<std::string> args,
                                               const services::AliasLookup& aliases) {
  if (!args.empty() && args[0] == "kivo") args.erase(args.begin());
  if (args.empty()) return args;
  if (args.size() >= 4 && args[0] == "alias" && (args[1] == "add" || args[1] == "update")) {
    std::string joined;
    for (std::size_t i = 3; i < args.size(); ++i) joined += (i > 3 ? " " : "") + args[i];
    return std::vector<std::string>{args[0], args[1], args[2], joined};
  }
  auto fail = [](const Error& cause) {
    return errors::Fail(Error::WrapAll("error reading alias file: " + cause.message(),
                                       {Error("error reading alias file"), cause}));
  };
  std::vector<std::string> out;
  std::optional<std::string> expansion;
  if (aliases) {
    auto found = aliases(args[0]);
    if (!found) return fail(found.error());
    expansion = *found;
  }
  if (expansion) {
    auto words = cmdutil::SplitCommandLineArgs(*expansion);
    if (!words) return fail(words.error());
    out = std::move(*words);
  } else {
    out.push_back(args[0]);
  }
  out.insert(out.end(), args.begin() + 1, args.end());
  return out;
}

Expected<std::unique_ptr<cli::Command>> CreateKivoCommand() {
  auto root = standard::CreateRootCommand("kivo");
  completion::DynamicCompleter().RegisterListing(
      "app", {"/api/v1/items", "noActions=true&resourceType=app%2Ckaapp&sort=-updatedAt", "resourceId"});
  // The listing, the describer and the tree live as long as the commands that refer to them.
  cmdutil::Clogger* listing = Keep(&KeptTrees::listings, cmdutil::NewClogger());
  static const descriptions::Describer describer = descriptions::NewDescriber();
  auto* logger = Keep(&KeptTrees::loggers, std::make_unique<ListingLogger>(*listing));
  auto tree = builder::CreateBuiltInCommandTree();
  if (!tree) return std::unexpected(tree.error());
  // The tree's nodes make the deeper commands when they are first needed, so it stays for the
  // whole process, like the operations it holds.
  builder::Tree* nodes = Keep(&KeptTrees::nodes, std::move(*tree));
  if (auto s = nodes->BuildCommands(*root, logger, &describer, &completion::DynamicCompleter()); !s) {
    return std::unexpected(s.error());
  }
  engine::AddConfigFileKeysLater();
  addNonGeneratedCommands(*root, *listing, describer);
  return root;
}

Status ExecuteKivoCommand(const std::vector<std::string>& in, std::ostream& out, std::ostream& err) {
  services::Services streams;
  streams.out = &out;
  streams.err = &err;
  return ExecuteKivoCommand(in, streams);
}

Status ExecuteKivoCommand(const std::vector<std::string>& in, const services::Services& services) {
  std::ostream& out = *services.out;
  std::ostream& err = *services.err;
  log::Start(err);
  // err may end with the run; what is logged after it (by a task still running, or by the next
  // caller in the process) goes to standard error instead.
  struct LetGoOfErr {
    std::ostream& err;
    ~LetGoOfErr() { log::LetGo(err); }
  } let_go{err};
  auto print_and_return = [&](const Error& e) -> Status {
    log::Flush();
    err << "Error: " << e.message() << "\n";
    return std::unexpected(e);
  };
  auto args = PrepareArgs(in, services.find_alias);
  if (!args) return print_and_return(args.error());
  builder::PrepareAddedDescriptions(*args);
  auto root = CreateKivoCommand();
  // The tree has what it loads; a tree built later in this process is no part of this run.
  builder::PrepareAddedDescriptions({});
  if (!root) return print_and_return(root.error());
  cli::Command& kivo = *Keep(&KeptTrees::roots, std::move(*root));
  kivo.SetArgs(*args);
  kivo.SetOut(&out);
  kivo.SetErr(&err);
  kivo.SetContext(services::With(context::Background(), services));
  auto [cmd, status] = kivo.ExecuteC();
  log::Flush();
  // Output may still wait in the stream's buffer. A run whose output could not be written has
  // failed, whatever the command made of it; a reader that closed the pipe early only had enough.
  if (!out.flush() && status && console::WriteFailure(out) != EPIPE)
    status = std::unexpected(console::WriteError(out));
  if (status) return {};

  std::string text = status.error().message();
  if (text.empty() || text.back() != '\n') text.push_back('\n');
  auto [found, lookup] = kivo.Find(*args);
  if (!lookup) {
    cli::Command* at = found ? found : &kivo;
    at->ErrOrStderr() << "Error: " << text;
    at->ErrOrStderr() << "Run '" << at->CommandPath() << " --help' for usage.\n";
    return status;
  }
  cli::Flag* json = found ? found->LookupFlag("json") : nullptr;
  if (json && json->Value->String() == "true") {
    err << text;
  } else {
    err << "Error: " << text;
  }
  return status;
}

}  // namespace kivo::internal
