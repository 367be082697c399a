#include "internal/kivo.h"

#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <iostream>
#include <memory>
#include <mutex>

#include "builder/completion/completion.h"
#include "builder/external_ops.h"
#include "builder/tree.h"
#include "descriptions/descriptions.h"
#include "internal/cmdutil/cmdutil.h"
#include "internal/commands/engine/flags.h"
#include "internal/commands/standard/standard.h"
#include "internal/envutil/envutil.h"
#include "internal/log/log.h"
#include "internal/root_tree.h"
#include "internal/root_usage.h"
#include "platform/console/output.h"
#include "platform/gofmt/gofmt.h"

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
  std::vector<std::unique_ptr<completion::DynamicCompleter>> completers;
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

}  // namespace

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

Expected<std::unique_ptr<cli::Command>> CreateKivoCommand(const info::BuildInfo& build,
                                                         const builder::AddedDescriptionLoad& added) {
  auto root = standard::CreateRootCommand("kivo", build.version);
  // The completion rows, the listing and the tree live as long as the commands that refer to
  // them; each tree has its own. The describer is the constant table's.
  completion::DynamicCompleter* completer =
      Keep(&KeptTrees::completers, std::make_unique<completion::DynamicCompleter>());
  completer->RegisterListing(
      "app", {"/api/v1/items", "noActions=true&resourceType=app%2Ckaapp&sort=-updatedAt", "resourceId"});
  cmdutil::Clogger* listing = Keep(&KeptTrees::listings, cmdutil::NewClogger());
  static const descriptions::Describer describer = descriptions::NewDescriber();
  auto* logger = Keep(&KeptTrees::loggers, std::make_unique<ListingLogger>(*listing));
  auto tree = builder::CreateBuiltInCommandTree(added, completer);
  if (!tree) return std::unexpected(tree.error());
  // The tree's nodes make the deeper commands when they are first needed, so it stays for the
  // whole process, and with it the records of the added operations it keeps and their texts.
  builder::Tree* nodes = Keep(&KeptTrees::nodes, std::move(*tree));
  if (auto s = nodes->BuildCommands(*root, logger, &describer, completer); !s) {
    return std::unexpected(s.error());
  }
  addNonGeneratedCommands(*root, *listing, describer);
  if (builder::ListingIndex* unwritten = nodes->UnwrittenListingIndex()) KeepRootListing(*root, *unwritten);
  // The commands reach the rows through the root, as a run's other services.
  services::Services own;
  own.completer = completer;
  services::Attach(*root, std::move(own));
  return root;
}

Status ExecuteKivoCommand(const std::vector<std::string>& in, std::ostream& out, std::ostream& err) {
  services::Services streams;
  streams.out = &out;
  streams.err = &err;
  return ExecuteKivoCommand(in, streams);
}

namespace {

// "2006/01/02 15:04:05 Can't detect user's home directory: %q" in local time.
std::string NoHomeFolderLine(const Error& why) {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y/%m/%d %H:%M:%S", &local);
  return std::string(stamp) + " Can't detect user's home directory: " + gofmt::Quote(why.message()) + "\n";
}

}  // namespace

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
  // Every run reads or writes the configuration folder, so one without a home folder ends
  // before it starts, with the line and status of a fatal log line.
  if (auto home = envutil::FindUserHomeDir(); !home) {
    err << NoHomeFolderLine(home.error());
    err.flush();
    return std::unexpected(home.error());
  }
  auto args = PrepareArgs(in, services.find_alias);
  if (!args) return print_and_return(args.error());
  builder::AddedDescriptionLoad added = builder::AddedDescriptionsFor(*args);
  added.file_clock = services.file_clock;
  auto root = CreateKivoCommand(services.build, added);
  if (!root) return print_and_return(root.error());
  cli::Command& kivo = *Keep(&KeptTrees::roots, std::move(*root));
  kivo.SetArgs(*args);
  kivo.SetOut(&out);
  kivo.SetErr(&err);
  services::Services run = services;
  run.completer = services::Of(kivo).completer;
  services::Attach(kivo, std::move(run));
  auto [cmd, status] = kivo.ExecuteC();
  log::Flush();
  // Output may still wait in the stream's buffer. A run whose output could not be written has
  // failed, whatever the command made of it; a reader that closed the pipe early only had enough.
  if (!out.flush() && status && console::WriteFailure(out) != EPIPE)
    status = std::unexpected(console::WriteError(out));
  if (status) return {};

  std::string text = status.error().message();
  if (text.empty() || text.back() != '\n') text.push_back('\n');
  // A part of the tree that could not be made says only that; the command line may be fine.
  if (kivo.MakeFailure()) {
    err << "Error: " << text;
    return status;
  }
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
