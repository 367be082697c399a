// The "alias" group: short names for longer command lines, kept in the alias file.
#include "internal/commands/standard/alias.h"

#include "internal/boot/boot.h"
#include "internal/commands/standard/standard.h"
#include "internal/configuration/aliases.h"
#include "internal/services/services.h"
#include "platform/gofmt/gofmt.h"

namespace kivo::standard {

namespace {

// Puts the invalid-argument text in front of the reason and keeps that error as the cause, so a
// caller can still recognise the kind of failure.
Error Refused(const std::string& why) {
  return Error::Wrap(configuration::ErrInvalidArgument().message() + ": " + why,
                     configuration::ErrInvalidArgument());
}

// An alias is expanded before any command is looked up, so one named like a command of the
// program would hide that command; and what an alias stands for must begin with a command, or
// every later use of it fails.
Status CheckAlias(cli::Command* root, const std::vector<std::string>& args, bool adding) {
  // There must be at least one word; the add and update commands demand two, a name and a first
  // word of the expansion.
  const std::string& name = args[0];
  // Only a new name is compared with the commands. The name "alias" is let through this test and
  // goes on to the expansion check.
  if (adding && name != "alias" && root->FindChild(name)) {
    return errors::Fail(
        Refused(gofmt::Sprintf("Alias name \"%s\" is already a command, please use a different name", name)));
  }
  std::string expansion;
  // The words are joined with single spaces and no quoting, so "item ls" passed as one argument is
  // checked as the two words item and ls. Counting starts at 1 to leave out the alias name.
  for (size_t i = 1; i < args.size(); ++i) expansion += (i > 1 ? " " : "") + args[i];
  // Split as its later expansion will be.
  auto words = cmdutil::SplitCommandLineArgs(expansion);
  if (!words) return errors::Fail(Refused(words.error().message()));
  auto [found, unknown] = root->Find(*words);
  // Ending at the root means that not even the first word named a command. Once the search got
  // below the root the alias is accepted, and an error in `unknown` is not looked at: the later
  // words are not judged here.
  if (found == root) {
    std::string why = gofmt::Sprintf("Alias \"%s\" must start with a command", name);
    // Find's own reason is added only when it gave one.
    if (!unknown) why += ": " + unknown.error().message();
    return errors::Fail(Refused(why));
  }
  return {};
}

}  // namespace

// A failed read is reported under a general heading with the cause kept in the chain. No aliases
// at all prints nothing and succeeds.
Status RunAliasLs(const AliasLsOptions& options) {
  auto entries = options.read_aliases();
  if (!entries)
    return std::unexpected(gofmt::Errorf("%w: %w", Error("error reading alias file"), entries.error()));
  for (const auto& e : *entries) {
    for (const auto& [name, expansion] : e.aliases) *options.out << name << ": " << expansion << "\n";
  }
  return {};
}

// A refused alias never reaches `write`, so the alias file stays untouched.
Status RunAliasAdd(const AliasAddOptions& options) {
  if (auto ok = CheckAlias(options.root, options.words, true); !ok) return ok;
  return options.write(options.words);
}

// The name is not compared with the commands here, so an alias that shares its name with one can
// still be given a new expansion.
Status RunAliasUpdate(const AliasUpdateOptions& options) {
  if (auto ok = CheckAlias(options.root, options.words, false); !ok) return ok;
  return options.write(options.words);
}

// Nothing is checked beforehand; whether the name exists is for `remove` to decide.
Status RunAliasRm(const AliasRmOptions& options) { return options.remove(options.name); }

// The directive is set before the file is read, so the early return on a failed read also keeps
// the shell from offering file names. The arguments typed so far are not considered.
cli::CompletionResult listValidAliases(cli::Command&, const cli::Arguments&, std::string_view) {
  cli::CompletionResult r;
  r.directive = cli::ShellCompDirectiveNoFileComp;
  auto entries = configuration::GetAliases();
  if (!entries) return r;
  for (const auto& e : *entries) {
    for (const auto& [name, expansion] : e.aliases) r.values.push_back(name);
  }
  return r;
}

std::unique_ptr<cli::Command> CreateAliasAddCommand(const std::string& root_word,
                                                    std::function<Status(const AliasAddOptions&)> run) {
  auto add = std::make_unique<cli::Command>();
  add->Use = "add [flags] alias-name args...";
  add->Short = "Add new command alias";
  add->Example = gofmt::Sprintf("%s alias add i item ls\t# where \"i\" is the alias-name", root_word);
  add->Args = cli::MinimumNArgs(2);
  add->RunE = [run = std::move(run)](cli::Command& cmd, const cli::Arguments& args) {
    // The root is looked up when the command runs; while the command is being built it has no
    // parent yet.
    return run({.words = args, .root = cmd.Root(), .write = &configuration::AddAlias});
  };
  return add;
}

std::unique_ptr<cli::Command> CreateAliasUpdateCommand(const std::string& root_word,
                                                       std::function<Status(const AliasUpdateOptions&)> run) {
  auto update = std::make_unique<cli::Command>();
  update->Use = "update [flags] alias-name args...";
  update->Short = "Update existing command alias";
  update->Example =
      gofmt::Sprintf("%s alias update i item ls\t# where \"i\" is the existing alias-name", root_word);
  update->Args = cli::MinimumNArgs(2);
  // Update takes the name of an existing alias, so those names are offered; add takes a new one
  // and has no completion.
  update->ValidArgsFunction = &listValidAliases;
  update->RunE = [run = std::move(run)](cli::Command& cmd, const cli::Arguments& args) {
    return run({.words = args, .root = cmd.Root(), .write = &configuration::UpdateAlias});
  };
  return update;
}

std::unique_ptr<cli::Command> CreateAliasLsCommand(const std::string& root_word,
                                                   std::function<Status(const AliasLsOptions&)> run) {
  auto ls = std::make_unique<cli::Command>();
  ls->Use = "ls";
  ls->Short = "List existing aliases";
  ls->Example = root_word + " alias ls";
  ls->Args = cli::ExactArgs(0);
  ls->RunE = [run = std::move(run)](cli::Command& cmd, const cli::Arguments&) -> Status {
    // The settings are needed for the output stream alone. They stay in this local until the run
    // returns, because the record holds a plain pointer to a stream they give out. If they cannot
    // be read, the alias file is not opened.
    auto settings = boot::BootMinimal(cmd, services::Of(cmd).build);
    if (!settings) return std::unexpected(settings.error());
    return run({.out = &(*settings)->Stdout(), .read_aliases = &configuration::GetAliases});
  };
  return ls;
}

std::unique_ptr<cli::Command> CreateAliasRmCommand(const std::string& root_word,
                                                   std::function<Status(const AliasRmOptions&)> run) {
  auto rm = std::make_unique<cli::Command>();
  rm->Use = "rm alias-name";
  rm->Short = "Remove alias by name";
  rm->Example = root_word + " alias rm i";
  rm->Args = cli::ExactArgs(1);
  rm->ValidArgsFunction = &listValidAliases;
  rm->RunE = [run = std::move(run)](cli::Command&, const cli::Arguments& args) {
    // The argument count is checked as exactly one, so args[0] exists.
    return run({.name = args[0], .remove = &configuration::RmAlias});
  };
  return rm;
}

// Called without a subcommand, the group prints its help. The subcommands are made without a run
// of their own, so each gets its real run function by default.
std::unique_ptr<cli::Command> CreateAliasCommand(const std::string& root_word) {
  auto c = std::make_unique<cli::Command>();
  c->Use = "alias command";
  c->Short = "Manage command aliases";
  c->Long = "Alias command enables you to create a short name for commands that are hard to remember.";
  c->RunE = &cli::RunHelp;
  cmdutil::TrimUsageTemplate(*c);
  c->AddCommand(CreateAliasAddCommand(root_word));
  c->AddCommand(CreateAliasUpdateCommand(root_word));
  c->AddCommand(CreateAliasLsCommand(root_word));
  c->AddCommand(CreateAliasRmCommand(root_word));
  return c;
}

}  // namespace kivo::standard
