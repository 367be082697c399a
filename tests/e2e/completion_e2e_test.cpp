// Completion of resource ids: the binary asks the fake platform's list operations while the
// shell completes an id argument or flag.
#include <fmt/format.h>
#include <fmt/ranges.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tests/e2e/e2e.h"
#include "tests/fakes/http_server.h"
#include "tests/fakes/missing_peer.h"

namespace kivo::e2e {
namespace {

// A page of `count` spaces numbered from `first`; every third one has no name.
std::string SpacePage(int first, int count, const std::string& next) {
  std::string out = R"({"data":[)";
  for (int i = first; i < first + count; ++i) {
    if (i > first) out += ",";
    out += R"({"id":"s)" + std::to_string(i) + R"(")";
    if (i % 3 != 0) out += R"(,"name":"Space )" + std::to_string(i) + R"(")";
    out += "}";
  }
  out += R"(],"links":{)";
  if (!next.empty()) out += R"("next":{"href":")" + next + R"("})";
  out += "}}";
  return out;
}

class CompletionEndToEnd : public ::testing::Test {
 protected:
  // __complete with the connection flags after the command's words; `flag` (when given) comes
  // last, so that the typed text is its value.
  Result Complete(std::vector<std::string> words, const std::string& flag = "",
                  const std::string& typed = "") {
    std::vector<std::string> args = {"__complete"};
    args.insert(args.end(), words.begin(), words.end());
    args = With(std::move(args), CloudFlags(server.base_url()));
    if (!flag.empty()) args.push_back(flag);
    args.push_back(typed);
    return RunKivo(home, args);
  }
  // Standard error without the protocol's own closing line.
  static std::string Messages(const Result& r) {
    std::string err = r.err;
    auto pos = err.find("Completion ended with directive:");
    if (pos != std::string::npos) err.erase(pos);
    return err;
  }

  fakes::HttpServer server;
  Home home;
};

TEST_F(CompletionEndToEnd, ArgumentIdsComeFromTheListOperationAtMostThirty) {
  server.Sequence(
      "GET", "/api/v1/spaces",
      {fakes::FakeResponse::Json(200, SpacePage(1, 25, server.base_url() + "/api/v1/spaces?next=p2")),
       fakes::FakeResponse::Json(200, SpacePage(26, 25, server.base_url() + "/api/v1/spaces?next=p3")),
       fakes::FakeResponse::Json(200, SpacePage(51, 25, ""))});
  Result r = Complete({"space", "get"});
  EXPECT_EQ(r.status, 0) << r.err;
  std::string want;
  for (int i = 1; i <= 30; ++i) {
    const std::string n = std::to_string(i);
    want.append("s").append(n);
    if (i % 3 != 0) want.append("\tSpace ").append(n);
    want.append("\n");
  }
  EXPECT_EQ(r.out, want + ":4\n");
  EXPECT_EQ(Messages(r), "");

  // Two pages make thirty; the third is never asked for. The typed text does not filter.
  auto reqs = server.requests();
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(reqs[0].target, "/api/v1/spaces?limit=30");
  EXPECT_EQ(reqs[0].Header("Authorization"), "Bearer tok");
  EXPECT_EQ(reqs[1].path(), "/api/v1/spaces");
  EXPECT_NE(reqs[1].target.find("next=p2"), std::string::npos) << reqs[1].target;
}

TEST_F(CompletionEndToEnd, IdFlagsFindTheirNounsListOrSayWhyNot) {
  server.Reply("GET", "/api/v1/collections",
               fakes::FakeResponse::Json(200, R"({"data":[{"id":"c1","name":"Favourites"},{"id":"c2"}]})"));
  Result collections = Complete({"item", "ls"}, "--collectionId", "c");
  EXPECT_EQ(collections.out, "c1\tFavourites\nc2\n:4\n");
  ASSERT_EQ(server.request_count(), 1u);
  EXPECT_EQ(server.requests()[0].target, "/api/v1/collections?limit=30");

  // No list operation lists owners: one line on standard error, no request.
  Result owner = Complete({"item", "ls"}, "--ownerId");
  EXPECT_EQ(owner.status, 0);
  EXPECT_EQ(owner.out, ":4\n");
  EXPECT_EQ(Messages(owner), "could not find any list-operation for /api/v1/items of ownerId\n");
  EXPECT_EQ(server.request_count(), 1u);
}

TEST_F(CompletionEndToEnd, AppFlagListsAppItemsByResourceId) {
  server.Reply(
      "GET", "/api/v1/items",
      fakes::FakeResponse::Json(
          200,
          R"({"data":[{"id":"item-1","resourceId":"app-1","name":"Sales"},{"id":"item-2","resourceId":"app-2"}]})"));
  Result r = Complete({"app", "reload"}, "--app");
  EXPECT_EQ(r.out, "app-1\tSales\napp-2\n:4\n") << r.err;
  ASSERT_EQ(server.request_count(), 1u);
  EXPECT_EQ(server.requests()[0].target,
            "/api/v1/items?limit=30&noActions=true&resourceType=app%2Ckaapp&sort=-updatedAt");
}

TEST_F(CompletionEndToEnd, FailuresOfTheListRequestAndOfTheSettings) {
  // A failed list request offers nothing and says nothing.
  server.Reply("GET", "/api/v1/spaces", fakes::FakeResponse::Json(500, R"({"errors":[{"title":"down"}]})"));
  Result failed = Complete({"space", "get"});
  EXPECT_EQ(failed.status, 0);
  EXPECT_EQ(failed.out, ":4\n");
  EXPECT_EQ(Messages(failed), "");
  EXPECT_EQ(server.request_count(), 1u);

  // Settings that cannot be read are named on standard error, and nothing is sent.
  Result broken = RunKivo(home, {"__complete", "space", "get", "--server-type", "nosuch", ""});
  EXPECT_EQ(broken.out, ":4\n");
  std::string messages = Messages(broken);
  EXPECT_FALSE(messages.empty());
  EXPECT_EQ(messages.find('\n'), messages.size() - 1) << messages;
  EXPECT_EQ(server.request_count(), 1u);
}

TEST_F(CompletionEndToEnd, NestedListsTakeTheParentIdFromTheCommandLine) {
  server.Reply("GET", "/api/v1/ml/deployments/d1/aliases",
               fakes::FakeResponse::Json(200, R"({"data":[{"id":"a1","name":"prod"}]})"));
  Result missing = Complete({"ml", "deployment", "alias", "get"});
  // The unset required flag is still offered beside the (missing) ids.
  EXPECT_EQ(missing.out, "--deploymentId\t(Required) The ID of the deployment.\n:4\n");
  EXPECT_EQ(Messages(missing), "missing path-variables, expected 1 got 0\n");

  Result given = Complete({"ml", "deployment", "alias", "get", "--deploymentId", "d1"});
  EXPECT_EQ(given.out, "a1\tprod\n:4\n") << given.err;
  ASSERT_EQ(server.request_count(), 1u);
  EXPECT_EQ(server.requests()[0].target, "/api/v1/ml/deployments/d1/aliases?limit=30");
}

TEST_F(CompletionEndToEnd, AWordAfterAFlagThatTakesAValueIsThatValue) {
  server.Reply("GET", "/api/v1/items",
               fakes::FakeResponse::Json(200, R"({"data":[{"id":"item-1","resourceId":"app-1","name":"Sales"}]})"));
  const std::string descending = "-createdAt\n-name\n-updatedAt\n-recentlyUsed\n:0\n";
  struct Case {
    std::vector<std::string> words;
    std::string flag, typed, want;
  };
  const Case cases[] = {
      {{"item", "ls"}, "--sort", "-", descending},
      {{"item", "ls"}, "", "--sort=-", descending},
      {{"item", "ls"}, "--sort", "-name", "-name\n:0\n"},
      {{"item", "ls"},
       "--sort",
       "",
       "+createdAt\n-createdAt\n+name\n-name\n+updatedAt\n-updatedAt\n+recentlyUsed\n-recentlyUsed\n:0\n"},
      // A value that begins with "-" is stepped over: the word after it is not its value.
      {{"item", "ls", "--name", "-x"}, "--sort", "-", descending},
      // Shorthands, alone and closing a group after a boolean one.
      {{"app", "reload"}, "-a", "-", "app-1\tSales\n:4\n"},
      {{"app", "reload"}, "-ta", "-", "app-1\tSales\n:4\n"},
      // A flag that takes no value leaves the word a flag.
      {{"item", "ls"}, "--noActions", "--so", "--sort\tThe field to sort by, prefixed with + for ascending or - "
                                               "for descending order.\n:4\n"},
  };
  for (const auto& c : cases) {
    Result r = Complete(c.words, c.flag, c.typed);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, c.want) << fmt::format("{} {} {}", fmt::join(c.words, " "), c.flag, c.typed);
    EXPECT_EQ(Messages(r), "") << c.flag << " " << c.typed;
  }

  // After a boolean, and after a flag whose value the word "--sort" is, "-" begins a flag: every
  // flag not given yet is offered, no value of --sort.
  for (const auto& given : {std::vector<std::string>{"--noActions"}, std::vector<std::string>{"--name", "--sort"}}) {
    std::vector<std::string> args = {"__complete", "item", "ls"};
    args.insert(args.end(), given.begin(), given.end());
    args.push_back("-");
    Result flags = RunKivo(home, args);
    EXPECT_TRUE(flags.out.ends_with("\n:4\n")) << flags.out;
    EXPECT_NE(flags.out.find("\n--sort\t"), std::string::npos) << flags.out;
    EXPECT_NE(flags.out.find("\n-q\t"), std::string::npos) << flags.out;
    EXPECT_EQ(flags.out.find(given[0] + "\t"), std::string::npos) << flags.out;
    EXPECT_EQ(flags.out.find("\n-name\n"), std::string::npos) << flags.out;
  }
}

// The bash script that `kivo completion bash` prints, run by bash itself as bash runs a completion
// function: the line split into COMP_WORDS as bash splits it, with COMP_CWORD, COMP_LINE and
// COMP_POINT at its end.
class BashScriptEndToEnd : public ::testing::Test {
 protected:
  static constexpr std::string_view kPackage = "/usr/share/bash-completion/bash_completion";

  void SetUp() override {
    script = home.path() + "/kivo.bash";
    Result r = RunKivo(home, {"completion", "bash"});
    ASSERT_EQ(r.status, 0) << r.err;
    std::ofstream(script) << r.out;
  }

  static std::string Quoted(std::string_view s) {
    std::string out = "'";
    for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
  }

  // COMPREPLY, one per line, for the words after the program's own.
  std::string Reply(bool package, std::string_view wordbreaks, const std::string& line,
                    const std::vector<std::string>& words) {
    const std::string driver = home.path() + "/driver.bash", out = home.path() + "/reply";
    std::ofstream d(driver);
    d << "export KIVO_CLI_USER_HOME_DIR=" << Quoted(home.path()) << " KIVO_CLI_SKIP_UPDATE_CHECK=true\n";
    if (package) d << "source " << kPackage << "\n";
    d << "source " << Quoted(script) << "\n";
    d << "COMP_WORDBREAKS=" << Quoted(wordbreaks) << "\n";
    d << "COMP_WORDS=(" << Quoted(KIVO_BINARY);
    for (const auto& w : words) d << " " << Quoted(w);
    d << ")\nCOMP_CWORD=" << words.size() << "\n";
    d << "COMP_LINE=" << Quoted(std::string(KIVO_BINARY) + " " + line) << "\nCOMP_POINT=${#COMP_LINE}\n";
    d << "__kivo_complete\nprintf '%s\\n' \"${COMPREPLY[@]}\"\n";
    d.close();
    // The deadline only stops a hang; a run takes a fraction of a second.
    const int status = std::system(("timeout 120 bash " + Quoted(driver) + " >" + Quoted(out) + " 2>&1").c_str());
    std::ifstream in(out);
    std::string reply((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(status, 0) << reply;
    return reply;
  }

  void ExpectReplies(bool package) {
    // Bash's own word breaks, and the same without "=", where "--flag=value" stays one word.
    const std::string breaks = " \t\n\"'><=;|&(:", no_equal = " \t\n\"'><;|&(:";
    const std::string descending = "-createdAt\n-name\n-updatedAt\n-recentlyUsed\n";
    struct Case {
      std::string_view wordbreaks;
      std::string line;
      std::vector<std::string> words;
      std::string want;
    };
    const Case cases[] = {
        {breaks, "item ls --sort=-", {"item", "ls", "--sort", "=", "-"}, descending},
        {breaks, "item ls --sort=-n", {"item", "ls", "--sort", "=", "-n"}, "-name\n"},
        {breaks,
         "item ls --sort=",
         {"item", "ls", "--sort", "="},
         "+createdAt\n-createdAt\n+name\n-name\n+updatedAt\n-updatedAt\n+recentlyUsed\n-recentlyUsed\n"},
        {breaks,
         "item ls --headers a=b --sort=-n",
         {"item", "ls", "--headers", "a", "=", "b", "--sort", "=", "-n"},
         "-name\n"},
        {breaks, "item ls --sort -", {"item", "ls", "--sort", "-"}, descending},
        {breaks, "item ls --so", {"item", "ls", "--so"}, "--sort\n"},
        // The shell replaces the whole word here, so the reply keeps the flag.
        {no_equal, "item ls --sort=-n", {"item", "ls", "--sort=-n"}, "--sort=-name\n"},
        {no_equal, "item ls --sort=+c", {"item", "ls", "--sort=+c"}, "--sort=+createdAt\n"},
    };
    for (const auto& c : cases) {
      EXPECT_EQ(Reply(package, c.wordbreaks, c.line, c.words), c.want)
          << (package ? "with" : "without") << " the package: " << c.line;
    }
  }

  Home home;
  std::string script;
};

TEST_F(BashScriptEndToEnd, CompletesFlagValuesWithoutTheCompletionPackage) { ExpectReplies(false); }

TEST_F(BashScriptEndToEnd, CompletesFlagValuesWithTheCompletionPackage) {
  if (!std::filesystem::exists(kPackage)) {
    KIVO_PEER_MISSING(kPackage << " is not installed");
  }
  ExpectReplies(true);
}

// The output and exit status of a shell command line run by /bin/sh.
struct ShellRun {
  int status = -1;
  std::string out;
};

ShellRun Sh(const std::string& command) {
  ShellRun r;
  FILE* p = popen(command.c_str(), "r");
  if (!p) return r;
  char buf[4096];
  std::size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) r.out.append(buf, n);
  r.status = pclose(p);
  return r;
}

std::string ShQuoted(std::string_view s) {
  std::string out = "'";
  for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

bool Has(const std::string& text, std::string_view part) { return text.find(part) != std::string::npos; }

// What the zsh and fish tests share: the script that `kivo completion <shell>` prints, a folder on
// PATH where "kivo" is the built binary (the scripts call the program by the name typed), two
// contexts, and a working folder holding one file, which a completion that falls back to file
// names would offer.
class ShellScriptEndToEnd : public ::testing::Test {
 protected:
  void Prepare(const std::string& shell) {
    if (Sh("command -v " + shell + " >/dev/null 2>&1").status != 0) {
      KIVO_PEER_MISSING(shell << " is not installed");
    }
    script = home.path() + "/kivo." + shell;
    Result r = RunKivo(home, {"completion", shell});
    ASSERT_EQ(r.status, 0) << r.err;
    WriteFile(script, r.out);
    std::filesystem::create_directories(home.path() + "/bin");
    std::filesystem::create_symlink(KIVO_BINARY, home.path() + "/bin/kivo");
    WriteFile(home.path() + "/.kivo/contexts.yml",
              "contexts:\n  beta:\n    server: https://b\n  alpha:\n    server: https://a\ncurrent-context: "
              "alpha\n");
    work = home.path() + "/work";
    WriteFile(work + "/somefile.txt", "");
  }
  // The environment a user's shell would give kivo here, as words for env(1).
  std::string Environment() const {
    const char* path = std::getenv("PATH");
    return "HOME=" + ShQuoted(home.path()) +
           " PATH=" + ShQuoted(home.path() + "/bin:" + (path ? path : "/usr/bin:/bin")) +
           " KIVO_CLI_USER_HOME_DIR=" + ShQuoted(home.path()) + " KIVO_CLI_SKIP_UPDATE_CHECK=true";
  }

  Home home;
  std::string script, work;
};

// fish computes the candidates of a command line with `complete -C`, as it does for a Tab.
class FishScriptEndToEnd : public ShellScriptEndToEnd {
 protected:
  void SetUp() override { Prepare("fish"); }
  // The candidates of each line, from one fish (starting one per line costs more than the lines).
  std::vector<std::string> Candidates(const std::vector<std::string>& lines) {
    const std::string end = "=== end of candidates\n";
    std::string command = "cd " + ShQuoted(work) + " && env " + Environment() +
                          // The deadline only stops a hang; a run takes a fraction of a second.
                          " timeout 60 fish --no-config -c " +
                          ShQuoted("source " + ShQuoted(script) +
                                   "; for line in $argv; complete -C $line; printf '%s' " + ShQuoted(end) + "; end");
    for (const auto& line : lines) command += " " + ShQuoted(line);
    ShellRun r = Sh(command + " 2>&1");
    EXPECT_EQ(r.status, 0) << r.out;
    std::vector<std::string> out;
    for (std::size_t from = 0, at; (at = r.out.find(end, from)) != std::string::npos; from = at + end.size()) {
      out.push_back(r.out.substr(from, at - from));
    }
    EXPECT_EQ(out.size(), lines.size()) << r.out;
    out.resize(lines.size());
    return out;
  }
};

TEST_F(FishScriptEndToEnd, CompletesCommandsArgumentsAndFlagValues) {
  const auto got = Candidates({"kivo context use ", "kivo ", "kivo item ls --resourceType ", "kivo context r",
                               "kivo space create -f "});
  EXPECT_EQ(got[0], "alpha\nbeta\n");
  EXPECT_TRUE(Has(got[1], "\ncontext\tCreate, update and use contexts\n")) << got[1];
  EXPECT_FALSE(Has(got[1], "somefile.txt")) << got[1];
  EXPECT_TRUE(Has(got[2], "\nknowledgebase\n")) << got[2];
  EXPECT_FALSE(Has(got[2], "somefile.txt")) << got[2];
  EXPECT_EQ(got[3], "rename\tRename a context\nrm\tRemove one or more contexts\n");
  // A flag that reads a file gets the shell's file names.
  EXPECT_TRUE(Has(got[4], "somefile.txt")) << got[4];
}

// zsh runs completion functions only inside its line editor, so the script is tried in an
// interactive zsh on a tmux terminal: the test types a line and Tab and reads the screen.
class ZshScriptEndToEnd : public ShellScriptEndToEnd {
 protected:
  void SetUp() override {
    Prepare("zsh");
    if (IsSkipped() || HasFatalFailure()) return;
    if (Sh("command -v tmux >/dev/null 2>&1").status != 0) {
      KIVO_PEER_MISSING("tmux is not installed");
    }
    // The completion system with its base functions and the file completion, which is what the
    // script calls: setting up every function the distribution ships, for hundreds of other
    // commands, costs seconds.
    ShellRun found = Sh("zsh -f -c 'print -r -- ${^fpath}/compinit(N[1])'");
    const std::filesystem::path compinit = found.out.substr(0, found.out.find('\n'));
    ASSERT_TRUE(std::filesystem::exists(compinit)) << found.out;
    const std::filesystem::path system = compinit.parent_path(), functions = home.path() + "/zsh-functions";
    std::filesystem::create_directories(functions);
    auto link = [&](const std::filesystem::path& f) {
      std::filesystem::create_symlink(f, functions / f.filename());
    };
    for (const char* f : {"compinit", "compaudit", "compdump", "compinstall"}) link(system / f);
    for (const auto& f : std::filesystem::directory_iterator(system / "Base")) link(f.path());
    for (const char* f : {"_files", "_path_files", "_list_files", "_have_glob_qual"}) link(system / "Unix" / f);

    socket = home.path() + "/tmux.socket";
    const std::string rc = home.path() + "/zshrc";
    // LISTMAX: list every candidate instead of asking first.
    WriteFile(rc, "PS1='> '\nLISTMAX=100000\nfpath=(" + ShQuoted(functions.string()) +
                      ")\nautoload -U compinit && compinit -u -D\nsource " + ShQuoted(script) +
                      "\nprint READY-$((20 + 22))\n");
    ASSERT_EQ(Tmux("-f /dev/null new-session -d -x 200 -y 60 -c " + ShQuoted(work) + " " +
                   ShQuoted("env " + Environment() + " zsh -f -i"))
                  .status,
              0);
    // What the pane writes is copied to a file, whose every change wakes a look at the screen.
    const std::string pane_output = home.path() + "/pane.out";
    WriteFile(pane_output, "");
    watch = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    ASSERT_GE(::inotify_add_watch(watch, pane_output.c_str(), IN_MODIFY), 0);
    ASSERT_EQ(Tmux("pipe-pane -o " + ShQuoted("cat >> " + ShQuoted(pane_output))).status, 0);
    Tmux("send-keys -l " + ShQuoted("source " + ShQuoted(rc)) + " \\; send-keys Enter");
    ASSERT_TRUE(Has(ScreenWhen("READY-42"), "READY-42"));
  }
  void TearDown() override {
    if (!socket.empty()) Tmux("kill-server");
    if (watch >= 0) ::close(watch);
  }

  ShellRun Tmux(const std::string& args) { return Sh("tmux -S " + ShQuoted(socket) + " " + args + " 2>&1"); }
  // The whole screen, scrolled-off lines included, once it shows `text` (or after a guard time
  // that only a broken completion reaches). The screen is looked at again each time the pane
  // writes: tmux copies output to the pipe only after it has drawn it.
  std::string ScreenWhen(std::string_view text) {
    std::string screen;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    for (;;) {
      screen = Tmux("capture-pane -p -J -S - -E -").out;
      if (Has(screen, text)) break;
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
      pollfd p{watch, POLLIN, 0};
      if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
      char events[4096];
      while (::read(watch, events, sizeof events) > 0) {
      }
    }
    return screen;
  }
  // Types `line` and Tab on an empty command line and screen; the screen once it shows `shown`.
  std::string Tab(const std::string& line, std::string_view shown) {
    Tmux("send-keys C-u C-l \\; clear-history \\; send-keys -l " + ShQuoted(line) + " \\; send-keys Tab");
    return ScreenWhen(shown);
  }

  std::string socket;
  int watch = -1;
};

TEST_F(ZshScriptEndToEnd, CompletesCommandsArgumentsAndFlagValues) {
  struct Case {
    std::string line;
    std::vector<std::string> shown;
  };
  const Case cases[] = {
      {"kivo ", {"-- Create, update and use contexts", "-- Print version info"}},
      {"kivo context use ", {"alpha", "beta"}},
      {"kivo item ls --resourceType ", {"knowledgebase", "genericlink"}},
      {"kivo context r", {"rename  -- Rename a context", "rm      -- Remove one or more contexts"}},
  };
  for (const auto& c : cases) {
    std::string screen = Tab(c.line, c.shown[0]);
    for (const auto& s : c.shown) EXPECT_TRUE(Has(screen, s)) << c.line << "\n" << screen;
    EXPECT_FALSE(Has(screen, "somefile.txt")) << c.line << "\n" << screen;
  }
  // A flag that reads a file gets the shell's file names.
  std::string files = Tab("kivo space create -f ", "somefile.txt");
  EXPECT_TRUE(Has(files, "kivo space create -f somefile.txt")) << files;
}

}  // namespace
}  // namespace kivo::e2e
