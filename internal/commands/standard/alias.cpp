// The "alias" group: short names for longer command lines, kept in the alias file.
#include "internal/boot/boot.h"
#include "internal/commands/standard/standard.h"
#include "internal/configuration/aliases.h"
#include "platform/gofmt/gofmt.h"

namespace kivo::standard {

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

std::unique_ptr<cli::Command> CreateAliasCommand(const std::string& root_word) {
  auto c = std::make_unique<cli::Command>();
  c->Use = "alias command";
  c->Short = "Manage command aliases";
  c->Long = "Alias command enables you to create a short name for commands that are hard to remember.";
  c->RunE = &cli::RunHelp;
  cmdutil::TrimUsageTemplate(*c);

  auto add = std::make_unique<cli::Command>();
  add->Use = "add [flags] alias-name args...";
  add->Short = "Add new command alias";
  add->Example = gofmt::Sprintf("%s alias add i item ls\t# where \"i\" is the alias-name", root_word);
  add->Args = cli::MinimumNArgs(2);
  add->RunE = [](cli::Command&, const cli::Arguments& args) { return configuration::AddAlias(args); };
  c->AddCommand(std::move(add));

  auto update = std::make_unique<cli::Command>();
  update->Use = "update [flags] alias-name args...";
  update->Short = "Update existing command alias";
  update->Example =
      gofmt::Sprintf("%s alias update i item ls\t# where \"i\" is the existing alias-name", root_word);
  update->Args = cli::MinimumNArgs(2);
  update->ValidArgsFunction = &listValidAliases;
  update->RunE = [](cli::Command&, const cli::Arguments& args) { return configuration::UpdateAlias(args); };
  c->AddCommand(std::move(update));

  auto ls = std::make_unique<cli::Command>();
  ls->Use = "ls";
  ls->Short = "List existing aliases";
  ls->Example = root_word + " alias ls";
  ls->Args = cli::ExactArgs(0);
  ls->RunE = [](cli::Command& cmd, const cli::Arguments&) -> Status {
    auto settings = boot::BootMinimal(cmd);
    if (!settings) return std::unexpected(settings.error());
    auto entries = configuration::GetAliases();
    if (!entries) {
      return std::unexpected(gofmt::Errorf("%w: %w", Error("error reading alias file"), entries.error()));
    }
    for (const auto& e : *entries) {
      for (const auto& [name, expansion] : e.aliases)
        (*settings)->Stdout() << name << ": " << expansion << "\n";
    }
    return {};
  };
  c->AddCommand(std::move(ls));

  auto rm = std::make_unique<cli::Command>();
  rm->Use = "rm alias-name";
  rm->Short = "Remove alias by name";
  rm->Example = root_word + " alias rm i";
  rm->Args = cli::ExactArgs(1);
  rm->ValidArgsFunction = &listValidAliases;
  rm->RunE = [](cli::Command&, const cli::Arguments& args) { return configuration::RmAlias(args[0]); };
  c->AddCommand(std::move(rm));
  return c;
}

}  // namespace kivo::standard
