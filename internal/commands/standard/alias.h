// The "alias" commands as options records and run functions: each command fills its record from
// its run and a test calls the run function with its own reader, writer and stream.
#pragma once

#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "internal/configuration/aliases.h"
#include "platform/errors/error.h"

namespace kivo::cli {
class Command;
}  // namespace kivo::cli

namespace kivo::standard {

struct AliasLsOptions {
  std::ostream* out = nullptr;
  // Reads the alias file.
  std::function<Expected<std::vector<configuration::AliasEntry>>()> read_aliases;
};

// Writes each alias as "name: expansion", in the file's order.
Status RunAliasLs(const AliasLsOptions& options);

// "alias add" and "alias update": the words are checked against the command tree of `root`,
// and only then handed to `write`.
struct AliasAddOptions {
  // The alias name, then the words of its expansion.
  std::vector<std::string> words;
  // The root of the command tree: the name may not be one of its commands, and the expansion
  // must start with one.
  cli::Command* root = nullptr;
  // Adds the alias to the alias file.
  std::function<Status(const std::vector<std::string>& words)> write;
};
Status RunAliasAdd(const AliasAddOptions& options);

struct AliasUpdateOptions {
  // The alias name, then the words of its new expansion.
  std::vector<std::string> words;
  // The root of the command tree, which the expansion must start with a command of.
  cli::Command* root = nullptr;
  // Replaces the expansion in the alias file.
  std::function<Status(const std::vector<std::string>& words)> write;
};
Status RunAliasUpdate(const AliasUpdateOptions& options);

struct AliasRmOptions {
  std::string name;
  // Removes the alias of that name from the alias file.
  std::function<Status(std::string_view name)> remove;
};
Status RunAliasRm(const AliasRmOptions& options);

// The subcommands of "alias", each calling `run` with the record its flags, arguments and
// settings fill (a test hands in its own run to look at the record); `root_word` names the
// program in the examples.
std::unique_ptr<cli::Command> CreateAliasAddCommand(
    const std::string& root_word, std::function<Status(const AliasAddOptions&)> run = RunAliasAdd);
std::unique_ptr<cli::Command> CreateAliasUpdateCommand(
    const std::string& root_word, std::function<Status(const AliasUpdateOptions&)> run = RunAliasUpdate);
std::unique_ptr<cli::Command> CreateAliasLsCommand(
    const std::string& root_word, std::function<Status(const AliasLsOptions&)> run = RunAliasLs);
std::unique_ptr<cli::Command> CreateAliasRmCommand(
    const std::string& root_word, std::function<Status(const AliasRmOptions&)> run = RunAliasRm);

}  // namespace kivo::standard
