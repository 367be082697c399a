// "app unbuild" writes an app folder from an app on the engine; "app build" writes the files an
// app folder (or the flags) name into an app, reloads it and saves it.
#include "internal/commands/engine/build_commands.h"

#include <initializer_list>
#include <optional>
#include <string>
#include <vector>

#include "internal/commands/engine/commands.h"
#include "internal/commands/engine/engineutils/app_properties.h"
#include "internal/commands/engine/engineutils/appfolder.h"
#include "internal/commands/engine/engineutils/connections.h"
#include "internal/commands/engine/engineutils/entities.h"
#include "internal/commands/engine/flags.h"
#include "internal/commands/engine/frame.h"
#include "internal/commands/engine/script.h"
#include "internal/services/services.h"

namespace kivo::engine {

namespace {

// The default of the "dir" flag: the folder is then named after the app.
constexpr std::string_view kDefaultDir = "./<app name>-unbuild";

// Gives build and unbuild their common shape: no positional arguments, the "build" category, and
// the flags picked by name. RunE is left unset, so each caller must set it before handing the
// command on.
std::unique_ptr<cli::Command> Make(std::string use, std::string short_text, std::string long_text,
                                   std::string example, std::initializer_list<std::string_view> flag_names) {
  auto c = MakeCommand(std::move(use), std::move(short_text), std::move(long_text), std::move(example),
                       cli::NoArgs(), {flag_names.begin(), flag_names.end()});
  c->Annotations["command_category"] = "build";
  return c;
}

// The folder named after the app's title, or after the app setting when the app has no title.
std::string getDefaultOutDir(const context::Context& ctx, const pavo::Doc& doc, const std::string& app) {
  // A layout that cannot be read is treated like an empty title: the error is dropped and the
  // folder takes its name from the app setting, so naming the folder never fails the export.
  std::string title;
  if (auto layout = doc.GetAppLayout(ctx)) title = layout->kTitle;
  if (title.empty()) title = app;
  return engineutils::BuildRootFolderFromTitle(title);
}

// Wraps a run function as a RunE. The outer lambda owns run_unbuild for as long as the command
// lives; the inner one only borrows it, so it must be called before RunAppCommand returns.
cli::RunFunc Unbuild(std::function<Status(const UnbuildOptions&)> run_unbuild) {
  return [run_unbuild = std::move(run_unbuild)](cli::Command& cmd, const cli::Arguments&) -> Status {
    // The export needs no data, so the app opens without it whatever was asked.
    if (cli::Flag* no_data = cmd.LookupFlag("no-data")) {
      // Marks the flag as changed, as if it had been given on the command line, but only when the
      // value was accepted. This has to come before RunAppCommand, which opens the app.
      if (no_data->Value->Set("true")) no_data->Changed = true;
    }
    // An export needs an app that is already there, so none is created. The record has no changed
    // pointer either, so the run function cannot ask the frame to save.
    return RunAppCommand(cmd, FrameOptions{.create_if_missing = false},
                         [&run_unbuild](AppRun& run) -> Status {
                           // dir is read at once, while app stays a closure over run that is asked
                           // only on demand. That closure is valid only during this callback, so
                           // the record must not be kept.
                           return run_unbuild({.dir = run.settings->GetString("dir"),
                                               .app = [&run] { return run.settings->App(); },
                                               .ctx = run.ctx,
                                               .doc = run.doc,
                                               .global = run.global});
                         });
  };
}

// The connections to set: from the file the "connections" setting names, or, when the
// configuration file holds the connection mapping itself under that key, from that file.
Expected<std::optional<boot::ConnectionsConfig>> ReadBuildConnections(const boot::CommonSettings& s) {
  // Gives an empty optional when there is nothing to set up, which is not an error; an error comes
  // back only when a file was named and could not be read.
  const dynconf::Value* v = s.Settings().Lookup("connections");
  if (!v || v->IsNull()) return std::optional<boot::ConnectionsConfig>();
  // A string is the path of a connections file; any other value is taken as the mapping itself.
  // With "connections: ./conn.yml" that file is read, while a mapping written under "connections"
  // in config.yml makes config.yml the file to read.
  std::string path = v->IsString() ? s.GetPath("connections") : s.ConfigFilePath();
  // Reached with an empty path when the setting is an empty string, or when there is no
  // configuration file path to fall back on.
  if (path.empty()) return std::optional<boot::ConnectionsConfig>();
  auto config = boot::ReadConnectionsFile(path);
  if (!config) return std::unexpected(config.error());
  return std::optional<boot::ConnectionsConfig>(std::move(*config));
}

// A kind that no setting names has no files (an empty pattern would match the folder itself).
std::vector<std::string> EntityFiles(const boot::CommonSettings& s, std::string_view kind) {
  // Becomes true at the first non-empty pattern. An empty list and a list holding just "" both
  // leave it false, and the glob search is then skipped.
  bool named = false;
  for (const auto& pattern : s.GetStringArray(kind)) named = named || !pattern.empty();
  if (!named) return {};
  return s.GetGlobFiles(kind);
}

// Wraps a run function as a RunE for the build. Nearly every setting goes into the record as a
// closure, so it is looked up when the run function calls it and not while the record is being
// filled.
cli::RunFunc Build(std::function<Status(const BuildOptions&)> run_build) {
  return [run_build = std::move(run_build)](cli::Command& cmd, const cli::Arguments&) -> Status {
    // Unlike the export, a build may start from an app that does not exist yet, so the frame is
    // allowed to create it.
    return RunAppCommand(cmd, FrameOptions{.create_if_missing = true}, [&run_build](AppRun& run) -> Status {
      // The closures below capture this reference, and the record also holds pointers into run, so
      // neither may be used once the callback has returned.
      const boot::CommonSettings& s = *run.settings;
      return run_build({.connections = [&s] { return ReadBuildConnections(s); },
                        .files = [&s](std::string_view kind) { return EntityFiles(s, kind); },
                        .script = [&s] { return s.GetPath("script"); },
                        .app_properties = [&s] { return s.GetPath("app-properties"); },
                        .no_reload = [&s] { return s.GetBool("no-reload"); },
                        .silent = [&s] { return s.GetBool("silent"); },
                        .limit = [&s] { return s.GetInt("limit"); },
                        .ctx = run.ctx,
                        .doc = run.doc,
                        .global = run.global,
                        .print_mode = run.print_mode.get(),
                        .reload_progress = services::Of(*run.cmd).reload_progress,
                        .out = &run.Out(),
                        .changed = &run.changed});
    });
  };
}

}  // namespace

// The default is recognised by its exact text: a dir of "./<app name>-unbuild" is replaced by a
// name made from the app, and any other value is passed on unchanged. The constant must stay equal
// to the default the flag is declared with, or the placeholder itself would become the folder
// name.
Status RunUnbuild(const UnbuildOptions& options) {
  std::string dir = options.dir;
  if (dir == kDefaultDir) dir = getDefaultOutDir(options.ctx, options.doc, options.app());
  return engineutils::Unbuild(options.ctx, options.doc, options.global, dir);
}

// Each failure returns at once, before changed is set, so the frame is not told to save. The steps
// already done have by then altered the open app; nothing here undoes them.
Status RunBuild(const BuildOptions& options) {
  const context::Context& ctx = options.ctx;
  const pavo::Doc& doc = options.doc;
  auto connections = options.connections();
  if (!connections) return std::unexpected(connections.error());
  // The first star unwraps the Expected and the second the optional, giving a pointer to the local
  // configuration or null. The call is made even without a configuration, so SetupConnections has
  // to accept null.
  if (auto st = engineutils::SetupConnections(ctx, doc, *connections ? &**connections : nullptr); !st)
    return st;

  using SetEntities = Status (*)(const context::Context&, const pavo::Doc&, const std::vector<std::string>&);
  // The steps run in table order. Each name is both the setting that lists the files and the kind
  // passed to options.files, and the setters share one signature so that a single loop can drive
  // them.
  const std::pair<std::string_view, SetEntities> steps[] = {{"dimensions", &engineutils::SetDimensions},
                                                            {"variables", &engineutils::SetVariables},
                                                            {"measures", &engineutils::SetMeasures},
                                                            {"objects", &engineutils::SetObjects},
                                                            {"bookmarks", &engineutils::SetBookmarks}};
  for (const auto& [kind, set] : steps) {
    std::vector<std::string> files = options.files(kind);
    // Without files the setter is not called at all, so a build that names no measures leaves the
    // app's measures as they are.
    if (files.empty()) continue;
    if (auto st = set(ctx, doc, files); !st) return st;
  }

  // The script goes in before the reload below, so the reload runs the new script and not the one
  // the app held.
  if (std::string script = options.script(); !script.empty()) {
    if (auto st = SetScript(ctx, doc, script); !st) return st;
  }
  if (std::string props = options.app_properties(); !props.empty()) {
    if (auto st = engineutils::SetAppProperties(ctx, doc, props, *options.out); !st) return st;
  }
  // Skipping the reload still leads to changed being set, so a build with no-reload has its new
  // definitions saved. The silent and limit settings are then not read.
  if (!options.no_reload()) {
    // print_mode and out are null by default in the record and are dereferenced here, so a caller
    // that allows the reload must set both.
    if (auto st = Reload(ctx, doc, options.global, options.silent(), options.limit(), *options.print_mode,
                         false, options.reload_progress, *options.out);
        !st)
      return st;
  }
  *options.changed = true;  // the frame saves unless no-save is set
  return {};
}

std::unique_ptr<cli::Command> CreateUnbuildCommand() { return CreateUnbuildCommand(RunUnbuild); }

// Only "dir" is named as a flag here. The "no-data" flag that Unbuild switches on is not, which is
// why it is looked up at run time and may be absent.
std::unique_ptr<cli::Command> CreateUnbuildCommand(std::function<Status(const UnbuildOptions&)> run) {
  auto c = Make(
      "unbuild", "Split up an existing app into separate json and yaml files",
      "Extracts generic objects, dimensions, measures, variables, reload script and connections from an app "
      "in an engine into separate json and yaml files.\n"
      "In addition to the resources from the app a config.yml configuration file is generated that binds "
      "them all together.\n"
      "Passwords in the connection definitions can not be exported from the app and hence need to be "
      "handled manually.\n"
      "Generic Object trees (e.g. Kivo Mirra sheets) are exported as a full property tree which means that "
      "child objects are found inside the parent\u00b4s json (the kChildren array).\n",
      "kivo app unbuild\nkivo app unbuild --app APP-ID", {"dir"});
  c->Annotations["x-kivo-stability"] = "experimental";
  c->RunE = Unbuild(std::move(run));
  return c;
}

std::unique_ptr<cli::Command> CreateBuildCommand() { return CreateBuildCommand(RunBuild); }

// The flag names double as the setting keys that Build reads, so renaming one means changing both
// places. "no-save" is the exception: nothing here reads it, and the frame acts on it.
std::unique_ptr<cli::Command> CreateBuildCommand(std::function<Status(const BuildOptions&)> run) {
  auto c =
      Make("build",
           "Reload and save the app after updating connections, dimensions, measures, objects and the script",
           "", "kivo app build\nkivo app build --connections ./myconnections.yml --script ./myscript.kas",
           {"script", "app-properties", "connections", "dimensions", "measures", "variables", "bookmarks",
            "objects", "no-reload", "silent", "no-save", "limit"});
  c->RunE = Build(std::move(run));
  return c;
}

}  // namespace kivo::engine
