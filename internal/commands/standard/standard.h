// The root command and the utility commands.
#pragma once

#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <string_view>

#include "info/info.h"
#include "internal/cmdutil/cmdutil.h"
#include "internal/cmdutil/release.h"
#include "platform/cli/command.h"

namespace kivo::standard {

// The root of a program whose version is `version`, which it carries as its "version" annotation.
std::unique_ptr<cli::Command> CreateRootCommand(const std::string& root_word, std::string_view version);

// Checks an added API description before it is registered.
class SpecValidator {
 public:
  virtual ~SpecValidator() = default;
  virtual std::vector<Error> Validate(const std::string& file_path) = 0;
};

std::unique_ptr<cli::Command> CreateSpecCommand(const std::string& root_word, cmdutil::Clogger* listing,
                                                SpecValidator* validator);
std::unique_ptr<cli::Command> CreateContextCommand(const std::string& root_word);
std::unique_ptr<cli::Command> CreateAliasCommand(const std::string& root_word);
std::unique_ptr<cli::Command> CreateVersionCommand();
std::unique_ptr<cli::Command> CreateUpdateCommand();
std::unique_ptr<cli::Command> CreateRawCommand();
std::unique_ptr<cli::Command> CreateStatusCommand();
std::unique_ptr<cli::Command> CreateGenerateDocsCommand();
// The run of "generate-templates": an optional output folder, default "./templates".
cli::RunFunc CreateGenerateTemplatesCommand();

// The root's pre-run: notices about experimental commands and flags and deprecated flags.
Status RootPreRun(cli::Command& cmd, const cli::Arguments& args);

// The daily release check of the pre-run: at most once a day, asks the release service for its
// newest release and logs a notice when it is newer than build_version. Never fails; problems
// become one log line.
void DailyReleaseCheck(std::string_view build_version, cmdutil::ReleasesGetter& getter,
                       const cmdutil::ReleaseService& service);

// Completion of alias names (every name of the alias file, in file order).
cli::CompletionResult listValidAliases(cli::Command& cmd, const cli::Arguments& args, std::string_view word);

// The version line of the build.
std::string releaseInfo(const info::BuildInfo& build);

// "version" as an options record and a run function.
struct VersionOptions {
  std::ostream* out = nullptr;
  const info::BuildInfo* build = nullptr;
};

// Writes the build's version line.
Status RunVersion(const VersionOptions& options);

// "version" with the run it hands its record to; a test hands in its own run to look at the
// record.
std::unique_ptr<cli::Command> CreateVersionCommand(std::function<Status(const VersionOptions&)> run);

}  // namespace kivo::standard
