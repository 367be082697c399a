// The "spec" group: registers the user's own API descriptions, from which later runs build
// further commands, and lists, shows and unregisters them.
#include "internal/commands/standard/spec.h"

#include <cstdlib>
#include <map>
#include <optional>
#include <set>
#include <string_view>

#include "builder/external_ops.h"
#include "internal/boot/boot.h"
#include "internal/commands/standard/standard.h"
#include "internal/externalspecsmgr/externalspecsmgr.h"
#include "internal/log/message.h"
#include "internal/services/services.h"
#include "pkg/spec/spec.h"
#include "platform/gofmt/gofmt.h"

namespace kivo::standard {

namespace {

// Looks for the name anywhere in SHELL, so "/usr/bin/zsh" gives "zsh". An unset variable is
// replaced by an empty string, as a string_view cannot be made from a null pointer; that case and
// every other shell give "ps".
std::string getShell() {
  const char* shell = std::getenv("SHELL");
  std::string_view s = shell ? shell : "";
  if (s.find("zsh") != std::string_view::npos) return "zsh";
  if (s.find("bash") != std::string_view::npos) return "bash";
  return "ps";
}

// Adding or removing a description changes the command tree, which a loaded completion
// script does not know about.
std::string completionNote(const std::string& root_word) {
  // With the root word "kivo" and bash as the shell, the command line shown is ". <(kivo
  // completion bash)".
  return "NOTE: Your tab-completion might be out of sync.\n"
         "To update, just run the following command:\n"
         "\n"
         "  . <(" +
         root_word + " completion " + getShell() +
         ")\n"
         "\n"
         "After that, everything should be peachy!";
}

// Offers the registered names that begin with the word being typed. A registry that cannot be
// opened yields the error directive and no names.
cli::CompletionResult validArgsSpecs(cli::Command&, const cli::Arguments& args, std::string_view word) {
  cli::CompletionResult r;
  auto mgr = externalspecsmgr::SpecManager::NewSpecManager();
  if (!mgr) {
    r.directive = cli::ShellCompDirectiveError;
    return r;
  }
  for (const std::string& name : mgr->List()) {
    if (!name.starts_with(word)) continue;
    // "rm" takes several names, so those already on the line are not offered again.
    if (std::find(args.begin(), args.end(), name) != args.end()) continue;
    r.values.push_back(name);
  }
  return r;
}

// The operation rows of added descriptions are recorded as their commands are made, and a run
// makes only what it touches: make them all so the listing is complete.
void makeAllCommands(cli::Command& root) {
  // A walk with an explicit stack. Asking each command for its children is what gets them made, so
  // the calls matter for that effect and the order of the visit does not.
  std::vector<cli::Command*> pending{&root};
  while (!pending.empty()) {
    cli::Command* next = pending.back();
    pending.pop_back();
    for (cli::Command* child : next->Commands()) pending.push_back(child);
  }
}

// Operations of one description that end up with no command, since a later operation of the
// same description has the same command name and so takes its place in the tree. Said once, by
// the run that adds the description, so that what is missing is not a mystery later.
// Those whose name starts with the path of a command written by hand get none either, so that
// it stays.
void warnOfDroppedOperations(const std::string& name, const std::vector<cmd::Operation>& ops) {
  // The first pass sets aside operations that collide with a command of kivo, and the second finds
  // those displaced by a later operation of the same name. Each group gets one warning, with a
  // line for each operation.
  std::string taken_lines;
  std::size_t taken = 0;
  std::vector<bool> placed(ops.size(), true);
  for (std::size_t i = 0; i < ops.size(); ++i) {
    const std::optional<std::string_view> word = builder::TakenWord(ops[i]);
    if (!word) continue;
    // Operations marked here stay out of the second pass: they get no command, so they neither
    // displace another operation nor are reported twice.
    placed[i] = false;
    ++taken;
    taken_lines +=
        gofmt::Sprintf("\n  %s %s: %q is a command of kivo", ops[i].Method, ops[i].PathTemplate, *word);
  }
  if (taken > 0) {
    log::Warn((taken == 1
                   ? gofmt::Sprintf("Warning: 1 operation of %q gets no command: its command name starts "
                                    "with a command of kivo",
                                    name)
                   : gofmt::Sprintf("Warning: %d operations of %q get no command: their command names "
                                    "start with commands of kivo",
                                    taken, name)) +
              taken_lines);
  }
  // Maps each name to the highest index that uses it, since later entries overwrite earlier ones.
  // For operations named x, y, x it holds x=2 and y=1, so operation 0 is reported as taken by
  // operation 2. The keys are views into ops and allocate nothing.
  std::map<std::string_view, std::size_t> last;
  for (std::size_t i = 0; i < ops.size(); ++i) {
    if (placed[i]) last[ops[i].Name] = i;
  }
  std::string lines;
  std::size_t dropped = 0;
  for (std::size_t i = 0; i < ops.size(); ++i) {
    if (!placed[i]) continue;
    // The entry always exists, because the loop above made one for every operation still marked as
    // placed.
    const std::size_t taker = last[ops[i].Name];
    if (taker == i) continue;
    ++dropped;
    lines += gofmt::Sprintf("\n  %s %s: taken by %q (%s %s)", ops[i].Method, ops[i].PathTemplate, ops[i].Name,
                            ops[taker].Method, ops[taker].PathTemplate);
  }
  if (dropped == 0) return;
  const std::string head =
      dropped == 1 ? gofmt::Sprintf("Warning: 1 operation of %q gets no command: its command name is taken by a "
                                    "later operation",
                                    name)
                   : gofmt::Sprintf("Warning: %d operations of %q get no command: their command names are taken "
                                    "by later operations",
                                    dropped, name);
  log::Warn(head + lines);
}

}  // namespace

// Works in stages so that a refusal leaves the registry as it was: check the counts, validate the
// files, convert them all, and only then register. Messages and cache entries for accepted
// descriptions come last.
Status RunSpecAdd(const SpecAddOptions& options) {
  const std::vector<std::string>& paths = options.paths;
  const std::vector<std::string>& names = options.names;
  // Fewer names than paths is fine, as the rest are derived; more would leave names with no
  // description to belong to.
  if (names.size() > paths.size()) {
    return std::unexpected(
        gofmt::Errorf("%d Names provided for %d Specifications", names.size(), paths.size()));
  }
  // The validator is optional. Stops at the first file with problems but lists all the problems of
  // that file.
  if (options.validator) {
    for (const std::string& path : paths) {
      std::vector<Error> problems = options.validator->Validate(path);
      if (problems.empty()) continue;
      std::string message = gofmt::Sprintf("failed to add spec %q:", path);
      for (const Error& e : problems) message += "\n       " + e.message();
      return errors::Fail(message);
    }
  }
  auto mgr = options.open_registry();
  if (!mgr) return std::unexpected(gofmt::Errorf("failed to add specs: %w", mgr.error()));
  // Each description is converted before anything is registered: one that cannot be read or
  // gives no command is refused with the reason, instead of being left out by every later run.
  // A name that cannot be derived is left for the registering to refuse in its own words.
  cmd::Arena arena;
  // Declared after the arena, so the descriptions are destroyed before the arena they were
  // converted with.
  std::vector<builder::ConvertedDescription> converted;
  for (std::size_t i = 0; i < paths.size(); ++i) {
    // Names pair with paths by position, and a blank one counts as not given. With three paths and
    // the names "a" and "", the second and third names are taken from the files.
    std::string name = i < names.size() ? names[i] : std::string();
    if (name.empty()) {
      auto derived = externalspecsmgr::ExtractSpecNameFromAPISpecification(paths[i]);
      // Leaves the loop rather than the function, so converted may hold fewer entries than paths
      // when Add is called.
      if (!derived) break;
      name = std::move(*derived);
    }
    auto description = builder::ConvertForAdding(name, paths[i], arena, options.file_clock);
    // Holds the reason for refusal, if any: either the conversion failed, or it succeeded but
    // yields no command.
    std::optional<std::string> why;
    if (!description) {
      why = description.error().message();
    } else if ((why = builder::WhyNoCommand(*description))) {
      std::vector<builder::ConversionMessage> said;
      for (const builder::ConversionMessage& m : description->description.messages) {
        // The reason itself ends up in the returned error, so it is left out here to avoid saying
        // it twice. The other messages are printed now, because a refused description does not
        // reach the loop after registration.
        if (m.text != *why) said.push_back(m);
      }
      builder::SayConversionMessages(said);
      warnOfDroppedOperations(name, description->description.operations);
    }
    if (why) return errors::Fail(gofmt::Sprintf("failed to add spec %q:", paths[i]) + "\n       " + *why);
    converted.push_back(std::move(*description));
  }
  // Gets the names as the user gave them, blanks included, not the ones derived above.
  auto added = mgr->Add(paths, names);
  if (!added) return std::unexpected(gofmt::Errorf("failed to add specs: %w", added.error()));
  // What a conversion says is said here, once: later runs take the added commands from the
  // cache written here, without a word, instead of converting each description again.
  for (builder::ConvertedDescription& description : converted) {
    // Speaks and caches only for what this call registered: the name must be among those added and
    // the registry must hold this very path for it. If two of the files share a name, the one
    // whose path is not in the registry is skipped, so its messages and cache entry do not appear.
    const auto registered = mgr->specs().find(description.name);
    if (std::find(added->begin(), added->end(), description.name) == added->end() ||
        registered == mgr->specs().end() || registered->second != description.path) {
      continue;
    }
    builder::SayConversionMessages(description.description.messages);
    warnOfDroppedOperations(description.name, description.description.operations);
    builder::KeepConverted(description);
  }
  // Counts what the registry reports as added, which may differ from the number of paths given.
  if (added->size() == 1) {
    log::Infof("Added specification %q", *added);
  } else if (added->size() > 1) {
    log::Infof("Added specifications %q", *added);
  } else {
    log::Info("No specifications were added");
  }
  log::Verbose(options.note);
  return {};
}

// Removes the names from the registry, then drops the cached conversion of each description that
// is gone.
Status RunSpecRm(const SpecRmOptions& options) {
  auto mgr = options.open_registry();
  if (!mgr) return std::unexpected(gofmt::Errorf("failed to remove specs: %w", mgr.error()));
  // A copy, not a reference: after Remove the registry no longer holds the paths that forget
  // needs.
  const std::map<std::string, std::string> before = mgr->specs();
  if (auto s = mgr->Remove(options.names); !s)
    return std::unexpected(gofmt::Errorf("failed to remove specs: %w", s.error()));
  // Compares the registry before and after instead of trusting the names given, so forget is
  // called just for entries that really disappeared. A failed Remove returns before this, leaving
  // the caches alone.
  for (const auto& [name, path] : before) {
    if (!mgr->specs().contains(name)) options.forget(path);
  }
  if (options.names.size() == 1) {
    log::Infof("Removed %q", options.names[0]);
  } else {
    log::Infof("Removed %d specifications.", options.names.size());
  }
  log::Verbose(options.note);
  return {};
}

Status RunSpecLs(const SpecLsOptions& options) {
  auto mgr = options.open_registry();
  if (!mgr) return std::unexpected(gofmt::Errorf("failed to retrieve spec list: %w", mgr.error()));
  // One bare name per line and no heading, so an empty registry prints nothing.
  for (const std::string& name : mgr->List()) *options.out << name << "\n";
  return {};
}

Status RunSpecGet(const SpecGetOptions& options) {
  auto mgr = options.open_registry();
  if (!mgr) return std::unexpected(gofmt::Errorf("failed to get spec: %w", mgr.error()));
  // Both lookups are done before the first output, so an unknown name gives an error and no
  // half-written answer.
  auto info = mgr->GetInfo(options.name);
  if (!info) return std::unexpected(gofmt::Errorf("failed to get spec: %w", info.error()));
  auto path = mgr->GetFilePath(options.name);
  if (!path) return std::unexpected(gofmt::Errorf("failed to get spec: %w", path.error()));
  std::ostream& out = *options.out;
  out << "name: " << options.name << "\n"
      << "API-title: " << info->Title << "\n"
      << "version: " << info->Version << "\n"
      << "filepath: " << *path << "\n";
  // The operation rows are an extra: with no function for them, or none found for this path, the
  // four lines above are the whole answer and the run still succeeds.
  if (!options.operations) return {};
  if (auto rows = options.operations(*path)) out << *rows;
  return {};
}

std::unique_ptr<cli::Command> CreateSpecCommand(const std::string& root_word, cmdutil::Clogger* listing,
                                                SpecValidator* validator) {
  return CreateSpecCommand(root_word, listing, validator, SpecRuns{});
}

// The run functions are copied into the handlers, so runs need not outlive this call. The listing
// and validator are kept as plain pointers that the command does not own, so they must live as
// long as it does; either may be null.
std::unique_ptr<cli::Command> CreateSpecCommand(const std::string& root_word, cmdutil::Clogger* listing,
                                                SpecValidator* validator, const SpecRuns& runs) {
  // Made once, when the command is built, and copied into the "add" and "rm" handlers, the two
  // that change the command tree.
  const std::string note = completionNote(root_word);

  auto c = std::make_unique<cli::Command>();
  c->Use = "spec";
  c->Short = "Handle inclusion of external specifications";
  c->Long =
      "Add, remove, get or list external specifications to be used for command generation.\n"
      "\n"
      "The added specifications will overwrite bundled specifications in case of\n"
      "path collisions, e.g. if you are supplying a newer version of an API spec.\n"
      "Also note that commands will be generated for both public and private endpoints,\n"
      "which is not the case for the bundled specifications.\n"
      "\n"
      "Note that adding or removing external will probably change the command\n"
      "structure which means that you might want to re-source the completion afterwards.";
  c->RunE = &cli::RunHelp;
  cmdutil::TrimUsageTemplate(*c);

  auto add = std::make_unique<cli::Command>();
  add->Use = "add <path-to-spec>...";
  add->Short = "Add a specification to be used for command generation";
  add->Long =
      "The name specified using name flag overrides the extracted name of specification'.\n"
      "Note: When multiple specifications are added, the names are specified in the same order.\n"
      "Format: kivo spec add spec_one.json spec_two.json --name \"spec-1\",\"spec-2\".\n"
      "If the names aren't specified or left blank they are extracted from the specification";
  add->Example = "kivo spec add ./my-spec.json --name foo";
  add->Args = cli::MinimumNArgs(1);
  add->FlagInit = [](cli::Command& cmd) {
    cmd.Flags().StringSliceP("name", "", {}, "Override the extracted name of specification");
  };
  // Booting serves here only to stop the run if it fails; the settings themselves are not used
  // further.
  add->RunE = [validator, note, run_add = runs.add](cli::Command& cmd, const cli::Arguments& args) -> Status {
    auto settings = boot::BootMinimal(cmd, services::Of(cmd).build);
    if (!settings) return std::unexpected(settings.error());
    // A flag that cannot be read counts as no names given, so all of them are derived.
    auto given = cmd.Flags().GetStringSlice("name");
    return run_add({.paths = args,
                    .names = given ? *given : std::vector<std::string>{},
                    .validator = validator,
                    .note = note,
                    .open_registry = &externalspecsmgr::SpecManager::NewSpecManager,
                    .file_clock = services::Of(cmd).file_clock});
  };
  c->AddCommand(std::move(add));

  auto rm = std::make_unique<cli::Command>();
  rm->Use = "rm <spec>...";
  rm->Short = "Remove an added specification";
  rm->Args = cli::MinimumNArgs(1);
  rm->ValidArgsFunction = &validArgsSpecs;
  // Supplies the real registry and the real cache removal, the two effects that RunSpecRm reaches
  // only through its options.
  rm->RunE = [note, run_rm = runs.rm](cli::Command& cmd, const cli::Arguments& args) -> Status {
    auto settings = boot::BootMinimal(cmd, services::Of(cmd).build);
    if (!settings) return std::unexpected(settings.error());
    return run_rm({.names = args,
                   .note = note,
                   .open_registry = &externalspecsmgr::SpecManager::NewSpecManager,
                   .forget = &builder::ForgetAddedDescriptionCache});
  };
  c->AddCommand(std::move(rm));

  auto ls = std::make_unique<cli::Command>();
  ls->Use = "ls";
  ls->Short = "List all added specifications";
  ls->Args = cli::ExactArgs(0);
  // Writes to the output chosen by the settings, which is why this handler uses the booted value
  // where "add" and "rm" only check it.
  ls->RunE = [run_ls = runs.ls](cli::Command& cmd, const cli::Arguments&) -> Status {
    auto settings = boot::BootMinimal(cmd, services::Of(cmd).build);
    if (!settings) return std::unexpected(settings.error());
    return run_ls(
        {.out = &(*settings)->Stdout(), .open_registry = &externalspecsmgr::SpecManager::NewSpecManager});
  };
  c->AddCommand(std::move(ls));

  auto get = std::make_unique<cli::Command>();
  get->Use = "get";
  get->Short = "Get information about a spec";
  get->Args = cli::ExactArgs(1);
  get->ValidArgsFunction = &validArgsSpecs;
  get->FlagInit = [](cli::Command& cmd) {
    cmd.Flags().BoolP("color", "", false, "Get the spec details in vivid colors");
  };
  get->RunE = [listing, run_get = runs.get](cli::Command& cmd, const cli::Arguments& args) -> Status {
    auto settings = boot::BootMinimal(cmd, services::Of(cmd).build);
    if (!settings) return std::unexpected(settings.error());
    SpecGetOptions options{.name = args[0],
                           .out = &(*settings)->Stdout(),
                           .open_registry = &externalspecsmgr::SpecManager::NewSpecManager,
                           .operations = {}};
    // Without a listing, operations stays empty and RunSpecGet stops after the description's own
    // details.
    if (listing) {
      const bool color = (*settings)->GetBool("color");
      // Called by RunSpecGet only once the name has been found, so an unknown name does not cost
      // the making of the whole command tree. It holds cmd by reference and is meant to be used
      // during this run.
      options.operations = [&cmd, listing, color](const std::string& path) -> std::optional<std::string> {
        // Has to come before GetExternal: rows are recorded as commands are made, so asking first
        // could return an incomplete list.
        makeAllCommands(*cmd.Root());
        auto rows = listing->GetExternal(path);
        if (!rows) return std::nullopt;
        rows->SetColor(color);
        return rows->String();
      };
    }
    return run_get(options);
  };
  c->AddCommand(std::move(get));
  return c;
}

}  // namespace kivo::standard
