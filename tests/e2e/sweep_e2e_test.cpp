// Every generated command of the tree, run as a user would: the argument and each required flag
// filled with a value of the flag's type, against a fake server that answers every request with an
// empty list page. Each run must succeed and send its own method and path. The rows come from the
// operation iterator the program builds its tree from, so a new row is swept without a change here.
//
// Starting the program once per row costs far more than the rows themselves, so the rows are shared
// out among a few worker processes of this test binary, each of which runs its share one after the
// other through the program's entry, set up as the program's main sets it up.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "builder/options.h"
#include "builder/platform_session.h"
#include "generated/iterator.h"
#include "info/info.h"
#include "internal/kivo.h"
#include "internal/services/services.h"
#include "tests/e2e/e2e.h"
#include "tests/fakes/http_server.h"

extern char** environ;

namespace kivo::e2e {
namespace {

// Rows that cannot run this way, each with the reason.
const std::map<std::string, std::string, std::less<>> kExceptions = {
    // Its run function creates the export and then downloads the file that the answer names;
    // an empty list page names none.
    {"zam app export create", "needs an answer that names the exported file"},
};

struct SweepRow {
  std::string name;  // the command words
  std::string method;
  std::string path;  // the template with every variable filled
  std::vector<std::string> args;
  bool on_premise = false;
};

std::vector<std::string> SpaceWords(std::string_view s) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (start < s.size()) {
    auto blank = s.find(' ', start);
    if (blank == std::string_view::npos) blank = s.size();
    out.emplace_back(s.substr(start, blank - start));
    start = blank + 1;
  }
  return out;
}

// A text the flag's parser accepts for its type: a plain word for texts, a number, a boolean,
// JSON for free values, the name of an existing file for files.
std::string ValueOfType(const cmd::Option& o, const std::string& file) {
  std::string_view t = o.Typ;
  auto has = [&](std::string_view name) {
    std::size_t start = 0;
    while (start <= t.size()) {
      auto bar = t.find('|', start);
      if (bar == std::string_view::npos) bar = t.size();
      if (t.substr(start, bar - start) == name) return true;
      start = bar + 1;
    }
    return false;
  };
  std::string v;
  if (has("string")) {
    v = "x";
  } else if (has("int") || has("float32")) {
    v = "1";
  } else if (has("bool")) {
    v = "true";
  } else if (has("binary")) {
    v = file;
  } else if (has("unknowns")) {
    v = "[1]";
  } else {
    v = "{}";
  }
  for (auto e : o.Path) {
    if (e == "{}") v = "k=" + v;
  }
  return v;
}

bool IsBranch(std::string_view e) { return e.size() >= 2 && e[0] == '-' && e[1] >= '0' && e[1] <= '9'; }

// Whether an option fits the choices of alternatives that the options taken so far made, by the
// rule the flags themselves follow; taking it records its own choices.
bool TakeBranches(const cmd::Option& o, std::map<std::string, std::string>& used) {
  auto trial = used;
  std::string at, name;
  for (auto e : o.Path) {
    if (!IsBranch(e)) {
      at += e;
      continue;
    }
    name += e;
    auto it = trial.find(at);
    if (it == trial.end()) {
      trial[at] = name;
      continue;
    }
    it->second = builder::FindBranchIntersection(it->second, name);
    if (it->second.empty()) return false;
  }
  used = std::move(trial);
  return true;
}

std::vector<SweepRow> SweepRows(const std::string& file) {
  std::map<std::string, SweepRow> by_name;  // a later row under the same name replaces an earlier one
  auto it = generated::GetOperationIterator();
  for (auto op = it->Next(); op; op = it->Next()) {
    SweepRow r;
    r.method = std::string(op->Method);
    r.on_premise = op->ModuleName == "zam";
    std::vector<std::string> flags;
    std::map<std::string, std::string> vars;
    int n = 0;
    for (const auto& o : op->Options.Path) {
      std::string value = "p" + std::to_string(n++);
      vars[std::string(o.Path[0])] = value;
      if (o.AsArgument) {
        r.args.push_back(value);
      } else {
        flags.push_back("--" + std::string(o.Name) + "=" + value);
      }
    }
    for (auto list : {op->Options.Query, op->Options.Body}) {
      std::map<std::string, std::string> chosen;
      for (const auto& o : list) {
        if (!o.Required || !TakeBranches(o, chosen)) continue;
        std::string flag = "--" + std::string(o.Name);
        flags.push_back(o.Typ == "null" ? flag : flag + "=" + ValueOfType(o, file));
      }
    }
    r.args.insert(r.args.end(), flags.begin(), flags.end());
    std::string tmpl(op->PathTemplate);
    for (const auto& [var, value] : vars) {
      auto at = tmpl.find("{" + var + "}");
      if (at != std::string::npos) tmpl.replace(at, var.size() + 2, value);
    }
    r.path = tmpl;
    std::vector<std::string> names = {std::string(op->Name)};
    for (auto d : op->DeprecatedNames) names.emplace_back(d);
    for (const auto& name : names) {
      r.name = name;
      by_name[name] = r;
    }
  }
  std::vector<SweepRow> rows;
  for (auto& [name, r] : by_name) rows.push_back(std::move(r));
  return rows;
}

// The target's path with its percent-escapes decoded.
std::string DecodedPath(const fakes::RecordedRequest& r) {
  std::string p = r.path(), out;
  for (std::size_t i = 0; i < p.size(); ++i) {
    if (p[i] == '%' && i + 2 < p.size()) {
      out.push_back(static_cast<char>(std::stoi(p.substr(i + 1, 2), nullptr, 16)));
      i += 2;
    } else {
      out.push_back(p[i]);
    }
  }
  return out;
}

constexpr std::string_view kWorkerTest = "SweepEndToEnd.DISABLED_WorkerRunsItsShareThroughTheEntry";

std::string Env(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

std::vector<std::string> CommandLine(const SweepRow& r, std::size_t index, const std::string& server) {
  std::vector<std::string> args = SpaceWords(r.name);
  args.insert(args.end(), r.args.begin(), r.args.end());
  args.insert(args.end(), {"--server", server, "--server-type", r.on_premise ? "windows" : "cloud", "--headers",
                           "X-Sweep-SweepRow=" + std::to_string(index)});
  return args;
}

// Runs by itself only when the sweep below starts it, in a process of its own with a home folder of
// its own: the rows whose index modulo the number of workers is its number. It hands back, for
// every row of its share, the row's index, the exit status as the program's main gives it, and
// standard error.
TEST(SweepEndToEnd, DISABLED_WorkerRunsItsShareThroughTheEntry) {
  const std::string server = Env("KIVO_SWEEP_SERVER"), results = Env("KIVO_SWEEP_RESULTS");
  if (server.empty() || results.empty()) GTEST_SKIP() << "started by the sweep only";
  const std::size_t worker = std::stoul(Env("KIVO_SWEEP_WORKER")), workers = std::stoul(Env("KIVO_SWEEP_WORKERS"));
  const std::vector<SweepRow> rows = SweepRows(Env("KIVO_SWEEP_FILE"));

  // The streams outlive every run: the program's log keeps the last error stream it was given.
  auto* out = new std::ostringstream;
  auto* err = new std::ostringstream;
  std::ofstream report(results, std::ios::binary);
  for (std::size_t i = worker; i < rows.size(); i += workers) {
    if (kExceptions.contains(rows[i].name)) continue;
    // The services of the program's main, its build included.
    services::Services run = builder::PlatformServices(*out, *err);
    run.build = {std::string(info::BuiltVersion()), std::string(info::BuiltCommit()),
                 std::string(info::BuiltDate())};
    const bool ok = internal::ExecuteKivoCommand(CommandLine(rows[i], i, server), run).has_value();
    const std::string text = err->str();
    report << i << " " << (ok ? 0 : 1) << " " << text.size() << "\n" << text;
    out->str("");
    err->str("");
  }
  report.close();
  ASSERT_TRUE(report) << results;
}

struct WorkerOutcome {
  int status = -1;
  std::string log;
};

// Starts this test binary on the worker test alone and waits for it. Past the deadline, far above
// its expected time, it is killed, so that a hang fails the sweep instead of stalling it.
WorkerOutcome RunWorker(const std::vector<std::string>& env_extra, const std::string& log) {
  std::vector<std::string> argv_s = {"/proc/self/exe", "--gtest_filter=" + std::string(kWorkerTest),
                                     "--gtest_also_run_disabled_tests"};
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    std::string_view v = *e;
    // The worker is a run of its own: a sharded or reporting parent must not shard or report it.
    if (v.starts_with("GTEST_")) continue;
    const bool replaced = std::any_of(env_extra.begin(), env_extra.end(), [&](const std::string& x) {
      return v.substr(0, v.find('=') + 1) == std::string_view(x).substr(0, x.find('=') + 1);
    });
    if (!replaced) env.emplace_back(v);
  }
  env.insert(env.end(), env_extra.begin(), env_extra.end());
  auto pointers = [](std::vector<std::string>& texts) {
    std::vector<char*> p;
    for (auto& t : texts) p.push_back(t.data());
    p.push_back(nullptr);
    return p;
  };
  std::vector<char*> argv = pointers(argv_s), envp = pointers(env);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_adddup2(&fa, 1, 2);
  pid_t pid;
  int rc = posix_spawn(&pid, "/proc/self/exe", &fa, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&fa);
  WorkerOutcome outcome;
  if (rc != 0) {
    outcome.log = std::string("spawn failed: ") + std::strerror(rc);
    return outcome;
  }
  int st = WaitForExit(pid, std::chrono::minutes(10));
  outcome.status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
  std::ifstream in(log, std::ios::binary);
  outcome.log.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return outcome;
}

TEST(SweepEndToEnd, EveryGeneratedCommandSendsItsOwnRequest) {
  fakes::HttpServer server;
  server.Fallback([](const fakes::RecordedRequest&) {
    return fakes::FakeResponse::Json(200, R"({"data":[],"links":{}})");
  });
  Home files;
  const std::string file = files.path() + "/body.bin";
  std::ofstream(file, std::ios::binary) << "{}";
  const std::vector<SweepRow> rows = SweepRows(file);
  ASSERT_GT(rows.size(), 1600u);

  // Each worker pays one start of this binary and then a few milliseconds per row.
  const unsigned workers = std::clamp(std::thread::hardware_concurrency(), 2u, 8u);
  std::vector<std::unique_ptr<Home>> homes;
  std::vector<WorkerOutcome> outcomes(workers);
  std::vector<std::thread> pool;
  for (unsigned w = 0; w < workers; ++w) {
    homes.push_back(std::make_unique<Home>());  // runs of different workers never share files
    std::vector<std::string> env = {
        "KIVO_CLI_USER_HOME_DIR=" + homes[w]->path(), "KIVO_CLI_SKIP_UPDATE_CHECK=true",
        "KIVO_SWEEP_SERVER=" + server.base_url(),   "KIVO_SWEEP_FILE=" + file,
        "KIVO_SWEEP_WORKER=" + std::to_string(w),   "KIVO_SWEEP_WORKERS=" + std::to_string(workers),
        "KIVO_SWEEP_RESULTS=" + files.path() + "/results." + std::to_string(w)};
    pool.emplace_back([&outcomes, &files, w, env] {
      outcomes[w] = RunWorker(env, files.path() + "/worker." + std::to_string(w) + ".log");
    });
  }
  for (auto& t : pool) t.join();

  struct Ran {
    int status = -1;
    std::string err;
  };
  std::map<std::size_t, Ran> ran;
  for (unsigned w = 0; w < workers; ++w) {
    EXPECT_EQ(outcomes[w].status, 0) << "worker " << w << ":\n" << outcomes[w].log;
    std::ifstream in(files.path() + "/results." + std::to_string(w), std::ios::binary);
    std::size_t index, size;
    int status;
    while (in >> index >> status >> size) {
      in.get();
      std::string err(size, '\0');
      in.read(err.data(), static_cast<std::streamsize>(size));
      ran[index] = {status, std::move(err)};
    }
  }

  std::map<std::size_t, std::vector<fakes::RecordedRequest>> sent;
  for (auto& req : server.requests()) {
    std::string row = req.Header("X-Sweep-SweepRow");
    if (!row.empty()) sent[std::stoul(row)].push_back(req);
  }
  std::size_t swept = 0, failed = 0;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const SweepRow& r = rows[i];
    auto it = ran.find(i);
    if (it == ran.end()) {
      if (!kExceptions.contains(r.name)) ADD_FAILURE() << "kivo " << r.name << " never ran";
      continue;
    }
    ++swept;
    const auto& reqs = sent[i];
    bool own = !reqs.empty() && reqs.front().method == r.method && DecodedPath(reqs.front()) == r.path;
    if (it->second.status == 0 && own) continue;
    ++failed;
    ADD_FAILURE() << "kivo " << r.name << ": exit " << it->second.status << ", " << it->second.err << "  sent "
                  << (reqs.empty() ? std::string("nothing") : reqs.front().method + " " + reqs.front().target)
                  << ", wanted " << r.method << " " << r.path;
  }
  EXPECT_EQ(failed, 0u) << "of " << swept << " commands";
  EXPECT_EQ(swept + kExceptions.size(), rows.size()) << "every exception names a command of the tree";
}

}  // namespace
}  // namespace kivo::e2e
