/*
 * Connects the script and reload commands to the engine. Each command's RunE opens the app through
 * RunAppCommand, packs what the run needs into an options record and passes it to a run function,
 * whose success marks the app as changed where it should be saved. The run functions unpack the
 * record and call Reload or SetScript, or read the script directly. During a reload that is not
 * silent, a ProgressTask polls the engine on a second thread while the calling thread waits for
 * the reload call; it has to be stopped before the outcome is reported.
 */
#include "internal/commands/engine/script.h"

#include <climits>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "internal/commands/engine/commands.h"
#include "internal/commands/engine/flags.h"
#include "internal/commands/engine/frame.h"
#include "internal/log/message.h"
#include "internal/services/services.h"
#include "platform/console/console.h"
#include "platform/console/controls.h"
#include "platform/console/output.h"
#include "platform/fs/file.h"
#include "platform/fs/fs.h"
#include "platform/gofmt/gofmt.h"

namespace kivo::engine {

namespace {

// Polls the engine for the progress of one reload call and writes its log lines. Only this
// task reads and writes `transient_pending_`; Stop gives the last word and waits for it.
class ProgressTask {
 public:
  // The thread starts in the body, after the members it uses have been initialised. Context and
  // handle are kept as members of the task, so Run does not depend on the caller's references.
  ProgressTask(const context::Context& ctx, const pavo::Global& global, int64_t request_id, bool no_console,
               std::chrono::milliseconds period)
      : ctx_(ctx), global_(global), request_id_(request_id), no_console_(no_console), period_(period) {
    thread_ = std::thread([this] { Run(); });
  }
  // Covers the ways out that do not reach an explicit Stop; after one, the thread is no longer
  // joinable and this second call has nothing to wait for.
  ~ProgressTask() { Stop(); }
  ProgressTask(const ProgressTask&) = delete;
  ProgressTask& operator=(const ProgressTask&) = delete;

  // Signals the task and returns once it has shown progress a last time and ended.
  void Stop() {
    {
      // Setting the flag under the mutex keeps it from changing between the task's check and its
      // wait, where the notification would be lost and the task would sleep out the full period.
      std::lock_guard lock(mu_);
      stop_ = true;
    }
    cv_.notify_all();
    if (thread_.joinable()) thread_.join();
  }

 private:
  // A wait that times out leads to one query; a wait that sees `stop_` ends the loop. The query
  // after the loop picks up lines written since the last poll, so even a reload shorter than one
  // period gets its progress shown once.
  void Run() {
    for (;;) {
      std::unique_lock lock(mu_);
      // Each pause starts after the previous query has been answered.
      if (cv_.wait_for(lock, period_, [this] { return stop_; })) break;
      // Released before the query, so that Stop can set the flag while the engine is still
      // answering. The next wait checks the flag first and then ends without a pause.
      lock.unlock();
      ShowOnce();
    }
    ShowOnce();
  }

  void ShowOnce() {
    auto progress = global_.GetProgress(ctx_, request_id_);
    // A failed query is only logged: polling goes on, and the outcome of the reload does not
    // depend on it.
    if (!progress) {
      log::Error(progress.error().message());
      return;
    }
    // Reports the interaction as done without asking anyone, and ignores whether that call
    // succeeded.
    if (progress->kUserInteractionWanted) (void)global_.InteractDone(ctx_, request_id_);
    // The engine's texts are shown, never obeyed: the carriage return that rewrites the line is
    // the program's own.
    if (!progress->kTransientProgress.empty()) {
      // A line that is rewritten in place means nothing in a file.
      if (no_console_) return;
      log::Info("\r" + console::EscapeControls(progress->kTransientProgress));
      transient_pending_ = true;
    } else if (!progress->kPersistentProgress.empty()) {
      // Only the first persistent line after a transient one starts with a carriage return, to
      // take its place. "10%" and then "Done" are logged as "\r10%" and "\rDone"; the next
      // persistent line goes out plain.
      if (transient_pending_) {
        log::Info("\r" + console::EscapeControls(progress->kPersistentProgress));
        transient_pending_ = false;
      } else {
        log::Info(console::EscapeControls(progress->kPersistentProgress));
      }
    }
  }

  context::Context ctx_;
  pavo::Global global_;
  int64_t request_id_;
  bool no_console_;
  std::chrono::milliseconds period_;
  bool transient_pending_ = false;
  // Guards `stop_` alone.
  std::mutex mu_;
  std::condition_variable cv_;
  bool stop_ = false;
  std::thread thread_;
};

// Saturates instead of casting, which could change the value: with a 32-bit int, 3000000000
// becomes 2147483647.
int ClampToInt(int64_t v) {
  if (v > INT_MAX) return INT_MAX;
  if (v < INT_MIN) return INT_MIN;
  return static_cast<int>(v);
}

cli::RunFunc ScriptGet(std::function<Status(const ScriptGetOptions&)> run_get) {
  return [run_get = std::move(run_get)](cli::Command& cmd, const cli::Arguments&) -> Status {
    // Capturing by reference is enough, since RunAppCommand calls the work before it returns. The
    // pointers in the record are valid only during that call.
    return RunAppCommand(cmd, FrameOptions{.create_if_missing = false}, [&run_get](AppRun& run) -> Status {
      return run_get({.ctx = run.ctx, .doc = &run.doc, .out = &run.Out(), .err = &run.Err()});
    });
  };
}

cli::RunFunc ScriptSet(std::function<Status(const ScriptSetOptions&)> run_set) {
  return [run_set = std::move(run_set)](cli::Command& cmd, const cli::Arguments& args) -> Status {
    std::string path = args.empty() ? "" : args[0];
    return RunAppCommand(cmd, FrameOptions{.create_if_missing = true}, [&](AppRun& run) -> Status {
      Status st = run_set({.path = path, .ctx = run.ctx, .doc = &run.doc});
      // Success asks the frame to save; the frame, not the run function, then applies "no-save".
      run.changed = st.has_value();
      return st;
    });
  };
}

cli::RunFunc Reload(std::function<Status(const ReloadOptions&)> run_reload) {
  return [run_reload = std::move(run_reload)](cli::Command& cmd, const cli::Arguments&) -> Status {
    return RunAppCommand(cmd, FrameOptions{.create_if_missing = false}, [&run_reload](AppRun& run) -> Status {
      Status st = run_reload({.silent = run.settings->GetBool("silent"),
                              .limit = run.settings->GetInt("limit"),
                              .partial = run.settings->GetBool("partial"),
                              .ctx = run.ctx,
                              .doc = &run.doc,
                              .global = &run.global,
                              .print_mode = run.print_mode.get(),
                              .progress = services::Of(*run.cmd).reload_progress,
                              .out = &run.Out()});
      run.changed = st.has_value();
      return st;
    });
  };
}

}  // namespace

Status Reload(const context::Context& ctx, const pavo::Doc& doc, const pavo::Global& global, bool silent,
              int64_t limit, const log::PrintMode& print_mode, bool partial,
              const ReloadProgressOptions& options, const std::ostream& out) {
  (void)print_mode;  // progress goes to the log, whatever the print mode
  Expected<bool> reloaded;
  // Without a task, progress is queried once after the call, under id 0, and only a failure of
  // that query is logged.
  if (silent) {
    reloaded = doc.DoReload(ctx, 0, partial, false);
    if (auto progress = global.GetProgress(ctx, 0); !progress) log::Error(progress.error().message());
  } else {
    const bool console = console::IsTerminal(out);
    // The reload call alone carries the reserved id; the progress queries ask about it.
    auto [reload_ctx, request_id] = doc.WithReservedRequestID(ctx);
    // Started before the reload call, which keeps this thread busy until the engine answers.
    ProgressTask task(ctx, global, request_id, !console, options.period);
    // Zero means no limit, so no limit is sent. With 100, the limit goes out first and the reload
    // is called with its last argument true.
    if (limit != 0) {
      // On the command's context: the reserved id belongs to the reload call.
      (void)doc.SetFetchLimit(ctx, ClampToInt(limit));
      reloaded = doc.DoReload(reload_ctx, 0, partial, true);
    } else {
      reloaded = doc.DoReload(reload_ctx, 0, partial, false);
    }
    // Joins the thread, so its last lines are logged before the messages below.
    task.Stop();
  }
  // Two failures are told apart: the call itself returned an error, or it went through and the
  // engine answered false.
  if (!reloaded) return std::unexpected(gofmt::Errorf("could not reload app: %w", reloaded.error()));
  if (!*reloaded) return errors::Fail("reload was not successful");
  log::Info("Reload finished successfully");
  return {};
}

Status SetScript(const context::Context& ctx, const pavo::Doc& doc, const std::string& path) {
  auto script = fs::ReadRegularFile(path);
  // An unreadable file ends here, before anything is sent, so the app keeps its current script.
  if (!script) return errors::Fail(fs::ReadFailure(gofmt::Sprintf("could not find loadscript: %s", path), script.error()));
  if (auto st = doc.SetScript(ctx, *script); !st) {
    return std::unexpected(gofmt::Errorf("failed to set script: %w", st.error()));
  }
  return {};
}

Status RunScriptGet(const ScriptGetOptions& o) {
  auto script = o.doc->GetScript(o.ctx);
  if (!script) return std::unexpected(gofmt::Errorf("could not retrieve load script: %w", script.error()));
  // An empty script counts as success, and the note goes to `err` so that redirected output stays
  // empty.
  if (script->empty()) {
    *o.err << "The load script is empty\n";
    return {};
  }
  *o.out << *script << "\n";
  return {};
}

Status RunScriptSet(const ScriptSetOptions& o) {
  if (o.path.empty()) return errors::Fail("no loadscript (.kas) file specified");
  return SetScript(o.ctx, *o.doc, o.path);
}

// `doc`, `global`, `print_mode` and `out` are dereferenced without a check, so the caller must set
// them; their defaults are null.
Status RunReload(const ReloadOptions& o) {
  return Reload(o.ctx, *o.doc, *o.global, o.silent, o.limit, *o.print_mode, o.partial, o.progress, *o.out);
}

std::unique_ptr<cli::Command> CreateReloadCommand() { return CreateReloadCommand(RunReload); }

std::unique_ptr<cli::Command> CreateReloadCommand(std::function<Status(const ReloadOptions&)> run) {
  auto c =
      MakeCommand("reload", "Reload and save the app",
           "Reload and save the app in an interactive engine session, printing the reload log as it runs.\n\n"
           "The reload runs on the engine serving the session and is subject to its memory limits. To reload "
           "large apps in Kivo Cloud, use 'kivo reload create' instead, which lets Kivo Cloud run the reload "
           "on a suitable engine.",
           "kivo app reload", cli::NoArgs(), {"silent", "no-save", "limit", "partial"});
  c->Annotations["command_category"] = "build";
  // With a single argument this picks the builder above that returns a RunFunc, not the function
  // that performs the reload.
  c->RunE = Reload(std::move(run));
  return c;
}

std::vector<std::unique_ptr<cli::Command>> CreateScriptEngineCommands() {
  // A default ScriptRuns already holds RunScriptGet and RunScriptSet.
  return CreateScriptEngineCommands(ScriptRuns{});
}

std::vector<std::unique_ptr<cli::Command>> CreateScriptEngineCommands(const ScriptRuns& runs) {
  std::vector<std::unique_ptr<cli::Command>> out;
  out.push_back(MakeCommand("get", "Print the reload script", "Print the reload script currently set in the app",
                     "kivo app script get", cli::NoArgs(), {}));
  out.back()->RunE = ScriptGet(runs.get);
  out.push_back(MakeCommand("set <path-to-script-file.kas>", "Set the script in the current app",
                     "Set the script in the current app", "kivo app script set ./my-script-file.kas",
                     cli::ExactArgs(1), {"no-save"}));
  out.back()->RunE = ScriptSet(runs.set);
  return out;
}

}  // namespace kivo::engine
