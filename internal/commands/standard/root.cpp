/*
 * Builds the root command with its global flags and the "version" command, and does the work that
 * precedes a command's own run. CreateRootCommand installs RootPreRun, which gives notice of
 * experimental commands and of experimental or deprecated flags in use, then passes the build's
 * version to DailyReleaseCheck. These steps only inform: RootPreRun returns success on every path,
 * so a failed release lookup is logged and the command goes on. A true "quiet" flag skips all of
 * them.
 */
#include <algorithm>
#include <cctype>

#include "builder/global_flags.h"
#include "info/info.h"
#include "internal/cmdutil/release.h"
#include "internal/commands/standard/standard.h"
#include "internal/log/message.h"
#include "internal/services/services.h"
#include "platform/ascii/ascii.h"
#include "platform/gofmt/gofmt.h"
#include "platform/semver/semver.h"

namespace kivo::standard {

namespace {

// An absent annotation and one with an empty list both give an empty string, so callers can
// compare or test the result without a null check.
std::string FirstAnnotation(const cli::Flag& f, std::string_view key) {
  const auto* v = f.Annotation(key);
  return v && !v->empty() ? (*v)[0] : std::string();
}

}  // namespace

std::unique_ptr<cli::Command> CreateRootCommand(const std::string& root_word, std::string_view version) {
  auto root = std::make_unique<cli::Command>();
  root->Use = root_word;
  root->Short = "kivo is a tool for working with Kivo Cloud";
  root->Long =
      "kivo is a Command Line Interface for Kivo Cloud.\n"
      "\n"
      "It gives you access to all public APIs which enables you to administrate your tenant and apps,\n"
      "develop and manage apps, migrate data and much more.\n"
      "\n"
      "Sending quotes in the body requires a different syntax for some Windows terminals.\n"
      R"(Powershell: kivo ... --body '[{\"op\":\"replace\",\"path\":\"/name\",\"value\":\"abc\"}]')"
      "\n"
      R"(CMD.exe: kivo ... --body [{\"op\":\"replace\",\"path\":\"/name\",\"value\":\"abc\"}])";
  root->Annotations["x-kivo-visibility"] = "public";
  root->Annotations["x-kivo-stability"] = "stable";
  root->Annotations["version"] = version;
  // The root does no work of its own; run without a subcommand, it shows the help.
  root->RunE = &cli::RunHelp;
  root->SilenceErrors = true;
  root->SilenceUsage = true;
  root->DisableAutoGenTag = true;
  root->SetFlagErrorFunc(&cmdutil::FlagErrorHandlerFunc);
  root->PersistentPreRunE = &RootPreRun;
  builder::SetupGlobalFlags(*root);
  return root;
}

Status RootPreRun(cli::Command& cmd, const cli::Arguments&) {
  cmd.SilenceUsage = true;
  // The type is checked as well as the value, since a command may define a "quiet" flag that is
  // not a boolean. The return comes before the release check, so a quiet run skips that too.
  if (cli::Flag* quiet = cmd.LookupFlag("quiet");
      quiet && quiet->Value->Type() == "bool" && quiet->Value->String() == "true") {
    return {};
  }
  if (auto it = cmd.Annotations.find("x-kivo-stability");
      it != cmd.Annotations.end() && ascii::Lower(it->second) == "experimental") {
    log::Infof("%q command is experimental and it may change between releases\n", cmd.Name());
  }
  // Every flag the command sees (its own and inherited), in name order.
  std::vector<cli::Flag*> flags;
  // Called before the flags are gathered so that the help flag is among them.
  cmd.InitDefaultHelpFlag();
  cmd.Flags().VisitAll([&](cli::Flag& f) { flags.push_back(&f); });
  // Walks from the nearest parent up to the root and skips names already gathered, so a flag
  // redefined closer to the command hides the one further up and is reported once.
  for (cli::Command* p = cmd.Parent(); p; p = p->Parent()) {
    p->PersistentFlags().VisitAll([&](cli::Flag& f) {
      if (std::none_of(flags.begin(), flags.end(), [&](cli::Flag* g) { return g->Name == f.Name; }))
        flags.push_back(&f);
    });
  }
  // Sorting makes the order of the notices independent of the level at which each flag was
  // defined.
  std::sort(flags.begin(), flags.end(), [](cli::Flag* a, cli::Flag* b) { return a->Name < b->Name; });
  for (cli::Flag* f : flags) {
    if (!f->Changed) continue;
    if (ascii::Lower(FirstAnnotation(*f, "x-kivo-stability")) == "experimental") {
      log::Infof("Flag %q is experimental and it may change between releases.", f->Name);
    }
    // The presence of the annotation is enough, even with an empty list. The other annotations
    // each add a piece if they are set, as in: WARNING: Flag "x" is deprecated (since A), earliest
    // removal B. The description follows on an indented line.
    if (f->Annotation("deprecated")) {
      std::string w = gofmt::Sprintf("WARNING: Flag %q is deprecated", f->Name);
      if (auto v = FirstAnnotation(*f, "deprecatedVersion"); !v.empty())
        w += gofmt::Sprintf(" (since %s)", v);
      if (auto s = FirstAnnotation(*f, "deprecatedSunset"); !s.empty())
        w += gofmt::Sprintf(", earliest removal %s", s);
      w += ".";
      if (auto d = FirstAnnotation(*f, "deprecatedDescription"); !d.empty()) w += "\n  " + d;
      log::Warnf("%s\n", w);
    }
  }
  const std::string& version = services::Of(cmd).build.version;
  cmdutil::Client client(version);
  DailyReleaseCheck(version, client, cmdutil::DefaultReleaseService());
  return {};
}

// Reports a newer release, if there is one. The getter and service are passed in, so the lookup
// can be replaced.
void DailyReleaseCheck(std::string_view build_version, cmdutil::ReleasesGetter& getter,
                       const cmdutil::ReleaseService& service) {
  std::string current = cmdutil::VersionWithV(build_version);
  // A build whose version is not a semantic version cannot be compared, so it leaves before the
  // permission and the release are asked for.
  if (!semver::IsValid(current)) return;
  auto allowed = cmdutil::IsVersionCheckAllowed();
  // An error and a plain "no" both end the check, but only the error is logged.
  if (!allowed) {
    log::Info(allowed.error().message());
    return;
  }
  if (!*allowed) return;
  auto tag = cmdutil::GetLatestValidVersionName(getter);
  if (!tag) {
    log::Infof("Error checking for a new software version: %v", tag.error());
    return;
  }
  // Equal or older releases are passed over in silence. Semantic comparison goes by number, not by
  // text, so v1.10.0 counts as newer than v1.9.0.
  if (semver::Compare(*tag, current) <= 0) return;
  log::Infof("A new version of kivo-cli: %q is available.\nYour current version is: %q", *tag,
             std::string(build_version));
  log::Infof("Changes included in the new version: %q", service.ChangelogURL());
}

// Fields are separated by tabs. Commit and date are left out when the build has none, while the
// version and API version are always printed.
std::string releaseInfo(const info::BuildInfo& build) {
  std::string line = "version: " + build.version;
  if (!build.commit.empty()) line += "\tcommit: " + build.commit;
  if (!build.date.empty()) line += "\tdate: " + build.date;
  line += "\tapi-version: " + info::DefaultAPIVersion(build);
  return line;
}

Status RunVersion(const VersionOptions& options) {
  *options.out << releaseInfo(*options.build) << "\n";
  return {};
}

std::unique_ptr<cli::Command> CreateVersionCommand() { return CreateVersionCommand(RunVersion); }

std::unique_ptr<cli::Command> CreateVersionCommand(std::function<Status(const VersionOptions&)> run) {
  auto c = std::make_unique<cli::Command>();
  c->Use = "version";
  c->Short = "Print version info";
  c->Args = cli::ExactArgs(0);
  c->RunE = [run = std::move(run)](cli::Command& cmd, const cli::Arguments&) -> Status {
    // Hands over pointers to the command's output and the build information, not copies, so the
    // run should use them during the call and not keep them.
    return run({.out = &cmd.OutOrStdout(), .build = &services::Of(cmd).build});
  };
  cmdutil::TrimUsageTemplate(*c);
  return c;
}

}  // namespace kivo::standard
