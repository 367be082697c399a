// Command-line utilities: arguments from piped input, the shell-like splitter, the listing of the
// generated operations, the hint added to flag errors and the usage that leaves out the global flags.
#pragma once

#include <istream>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/cli/command.h"
#include "platform/errors/error.h"

namespace kivo::cmdutil {

cli::Group Group(std::string id, std::string title);

// Splits a line as a shell would: blanks separate words, quotes group them, a backslash escapes
// the next character.
Expected<std::vector<std::string>> SplitCommandLineArgs(std::string_view text);

// Appends the words of every line of `in` (when present) to `args`.
Expected<std::vector<std::string>> AppendInputArgs(std::istream* in, std::vector<std::string> args);

struct OperationRow {
  std::string method;
  std::string path;
  cli::Command* cmd = nullptr;
};

// The record of the generated commands, for the tree listing and the spec listing.
class Clogger {
 public:
  void Log(std::string_view method, std::string_view path, cli::Command* cmd);
  void LogExternal(std::string_view method, std::string_view path, std::string_view file, cli::Command* cmd);
  // A listing of one added description's rows, or null when it has none.
  std::unique_ptr<Clogger> GetExternal(std::string_view file) const;
  void SetColor(bool color) { color_ = color; }
  void SetVerbose(bool verbose) { verbose_ = verbose; }
  std::string String() const;
  std::string JSON() const;
  const std::vector<OperationRow>& Rows() const { return *tree_; }

 private:
  std::shared_ptr<std::vector<OperationRow>> tree_ = std::make_shared<std::vector<OperationRow>>();
  bool color_ = false;
  bool verbose_ = true;
  std::map<std::string, std::shared_ptr<std::vector<OperationRow>>, std::less<>> externals_;
};

std::unique_ptr<Clogger> NewClogger();

// The flag-error handler of the root: adds the double-dash hint when an unknown flag may have
// been meant as an argument.
Error FlagErrorHandlerFunc(cli::Command& cmd, Error err);

// Gives the command, and the commands below it that say nothing else, the standard usage without
// the global flags, the help topics and the closing hint (UsageForm::kTrimmed).
cli::Command& TrimUsageTemplate(cli::Command& cmd);

}  // namespace kivo::cmdutil
