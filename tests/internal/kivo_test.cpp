#include "internal/kivo.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <vector>

#include "builder/completion/completion.h"
#include "builder/external_ops.h"
#include "builder/platform_session.h"
#include "info/info.h"
#include "internal/log/message.h"
#include "tests/fakes/http_server.h"
#include "tests/internal/envutil/home_fixture.h"
#include "tests/internal/run_on_platform.h"

namespace kivo::internal {
namespace {

// A tree is kept for the process, as a run keeps it; held here, a leak checker sees it as held.
void KeepForTheProcess(std::unique_ptr<cli::Command> root) {
  static auto* kept = new std::vector<std::unique_ptr<cli::Command>>;
  kept->push_back(std::move(root));
}

struct Outcome {
  std::string out, err;
  bool ok = false;
};

Outcome Execute(std::vector<std::string> args, const services::AliasLookup& aliases = nullptr) {
  std::ostringstream out, err;
  services::Services run;
  run.out = &out;
  run.err = &err;
  run.find_alias = aliases;
  Outcome r;
  r.ok = ExecuteKivoCommand(args, run).has_value();
  r.out = out.str();
  r.err = err.str();
  return r;
}

std::string Golden(const std::string& name) {
  std::ifstream in(std::string(KIVO_SOURCE_DIR) + "/tests/internal/testdata/" + name, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

class Aliases : public ::testing::Test {
 protected:
  std::map<std::string, std::string> aliases;
  bool broken = false;
  const services::AliasLookup lookup = [this](std::string_view name) -> Expected<std::optional<std::string>> {
    if (broken) return errors::Fail("yaml: line 1: did not find expected key");
    auto it = aliases.find(std::string(name));
    if (it == aliases.end()) return std::optional<std::string>();
    return std::optional<std::string>(it->second);
  };
};

TEST_F(Aliases, PrepareArgsDropsOneKivoJoinsAliasLinesAndExpandsOneLevel) {
  aliases = {{"x", "item ls --limit 5"}, {"y", "x --json"}, {"q", "app ls --name 'my app'"}, {"bad", "'unclosed"}};
  struct Case {
    std::vector<std::string> in;
    std::vector<std::string> want;
  };
  const Case cases[] = {
      {{"kivo", "app", "ls"}, {"app", "ls"}},
      {{"kivo", "kivo", "app", "ls"}, {"kivo", "app", "ls"}},
      {{}, {}},
      {{"kivo"}, {}},
      {{"alias", "add", "i", "item", "ls"}, {"alias", "add", "i", "item ls"}},
      {{"alias", "update", "i", "item", "ls", "--json"}, {"alias", "update", "i", "item ls --json"}},
      {{"alias", "add", "i"}, {"alias", "add", "i"}},
      {{"x", "--json"}, {"item", "ls", "--limit", "5", "--json"}},
      {{"y"}, {"x", "--json"}},
      {{"q"}, {"app", "ls", "--name", "my app"}},
      {{"app", "x"}, {"app", "x"}},
  };
  for (const auto& c : cases) {
    auto got = PrepareArgs(c.in, lookup);
    ASSERT_TRUE(got) << got.error().message();
    EXPECT_EQ(*got, c.want);
  }
  auto bad = PrepareArgs({"bad"}, lookup);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message(), "error reading alias file: unclosed quote in the command line argument: 'unclosed");
}

TEST_F(Aliases, AnUnreadableAliasFileFailsEveryLineButAliasAdds) {
  broken = true;
  Outcome r = Execute({"version"}, lookup);
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.err, "Error: error reading alias file: yaml: line 1: did not find expected key\n");
  EXPECT_TRUE(PrepareArgs({"alias", "add", "a", "b"}, lookup));
  EXPECT_TRUE(PrepareArgs({}, lookup));
}

TEST(ExecuteKivoCommand, ErrorsArePrintedOnceAsTheEntryWritesThem) {
  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  const Case cases[] = {
      {{"nosuch"}, "Error: unknown command \"nosuch\" for \"kivo\"\nRun 'kivo --help' for usage.\n"},
      {{"kivo", "kivo", "app", "ls"}, "Error: unknown command \"kivo\" for \"kivo\"\nRun 'kivo --help' for usage.\n"},
      {{"spcae"},
       "Error: unknown command \"spcae\" for \"kivo\"\n\nDid you mean this?\n\tspace\nRun 'kivo --help' for usage.\n"},
      {{"version", "extra"}, "Error: accepts 0 arg(s), received 1\n"},
      {{"version", "--json", "extra"}, "accepts 0 arg(s), received 1\n"},
      {{"version", "--nosuch"}, "Error: unknown flag: --nosuch\n"},
      {{"app", "values", "-5"},
       "Error: unknown shorthand flag: '5' in -5\nIf this should be an argument and not a flag you can\nspecify so by "
       "using double dash (--), for example:\n\n  kivo app values [flags] -- -5\n\nNote that in this case all flags "
       "must be provided\nbefore the double dash (--).\n"},
      {{"app", "values", "a", "b"}, "Error: accepts 1 arg(s), received 2\n"},
      {{"--server-type"}, "Error: flag needs an argument: --server-type\n"},
  };
  for (const auto& c : cases) {
    Outcome r = Execute(c.args);
    EXPECT_FALSE(r.ok) << c.args[0];
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.out, "");
  }
}

TEST(ExecuteKivoCommand, RootHelpShowsTheGroupsInOrder) {
  Outcome r = Execute({"--help"});
  ASSERT_TRUE(r.ok) << r.err;
  EXPECT_EQ(r.out, Golden("root_help.txt"));
  Outcome bare = Execute({});
  ASSERT_TRUE(bare.ok);
  EXPECT_EQ(bare.out, r.out);
}

TEST(ExecuteKivoCommand, AppHelpShowsTheFourAppGroups) {
  Outcome r = Execute({"app", "--help"});
  ASSERT_TRUE(r.ok) << r.err;
  EXPECT_EQ(r.out, Golden("app_help.txt"));
}

TEST(ExecuteKivoCommand, GeneratedObjectCommandsMoveUnderTheEngineObjectCommand) {
  Outcome r = Execute({"app", "object", "--help"});
  ASSERT_TRUE(r.ok) << r.err;
  for (const char* sub : {"\n  ls ", "\n  properties ", "\n  layout ", "\n  set ", "\n  rm "}) {
    EXPECT_NE(r.out.find(sub), std::string::npos) << sub;
  }
  // The generated "app object" group had its own sub-commands; they are listed here too.
  Outcome tree = Execute({"tree"});
  ASSERT_TRUE(tree.ok);
  EXPECT_NE(tree.out.find(" app object "), std::string::npos);
}

TEST(ExecuteKivoCommand, CompleteListsRootCommandsAndFlagValues) {
  Outcome r = Execute({"__complete", ""});
  ASSERT_TRUE(r.ok);
  EXPECT_NE(r.out.find("\napp\tManage apps\n"), std::string::npos);
  EXPECT_NE(r.out.find("\nversion\tPrint version info\n"), std::string::npos);
  EXPECT_EQ(r.out.find("generate-docs"), std::string::npos) << "hidden commands are not offered";
  EXPECT_TRUE(r.out.ends_with("\n:4\n"));
  EXPECT_EQ(r.err, "Completion ended with directive: ShellCompDirectiveNoFileComp\n");

  Outcome types = Execute({"__complete", "--server-type", ""});
  ASSERT_TRUE(types.ok);
  EXPECT_EQ(types.out, "cloud\nwindows\nengine\n:4\n");

  Outcome flags = Execute({"__complete", "app", "eval", "--r"});
  ASSERT_TRUE(flags.ok);
  EXPECT_EQ(flags.out, "--rows\tNumber of rows that should be included in the eval result\n:4\n");
}

// Each run completes from rows of its own: a row one run sets reaches none of the runs after
// it in the process. The first run sets a row for the API keys while it completes an app, and
// completes an API key from it; the second completes an API key as a run that set nothing.
TEST(ExecuteKivoCommand, ARunCompletesFromItsOwnRowsOnly) {
  std::vector<std::string> asked;  // the paths listed, in order
  bool set_row = true;
  services::Services run;
  run.list_resources = [&](cli::Command& cmd, const completion::Listing& row,
                           int) -> Expected<std::optional<std::vector<completion::ListedResource>>> {
    asked.push_back(row.path);
    completion::Completer* rows = services::Of(cmd).completer;
    if (set_row && rows) {
      set_row = false;
      rows->RegisterListing("api key", {"/keys-of-the-first-run", "", ""});
      auto complete = rows->Complete("/api/v1/api-keys/{id}", "api-keyId", nullptr);
      if (complete) (void)complete(cmd, {}, "");
    }
    return std::optional<std::vector<completion::ListedResource>>(std::vector<completion::ListedResource>{});
  };
  std::ostringstream out, err;
  run.out = &out;
  run.err = &err;
  ASSERT_TRUE(ExecuteKivoCommand({"__complete", "app", "meta", "--app", ""}, run));
  EXPECT_EQ(asked, (std::vector<std::string>{"/api/v1/items", "/keys-of-the-first-run"}));

  asked.clear();
  err.str("");
  ASSERT_TRUE(ExecuteKivoCommand({"__complete", "api-key", "get", ""}, run));
  EXPECT_EQ(asked, std::vector<std::string>{});
  EXPECT_EQ(err.str(),
            "could not find any list-operation for /api/v1/api-keys/{id} of api-keyId\n"
            "Completion ended with directive: ShellCompDirectiveNoFileComp\n");
}

TEST(ExecuteKivoCommand, VersionPrintsTheVersionLine) {
  Outcome r = Execute({"version"});
  ASSERT_TRUE(r.ok);
  EXPECT_TRUE(r.out.starts_with("version: ")) << r.out;
  EXPECT_NE(r.out.find("\tapi-version: "), std::string::npos);
  EXPECT_TRUE(r.out.ends_with("\n"));
}

// What the settings code logs goes to the error stream of the run it is part of, whatever an
// earlier run or a test fixture of the process did: one run logs its guess of the server type,
// the next is told the type and logs none.
class RunLog : public testing::RunHomeTest {
 protected:
  // Nothing listens at port 1 of the loopback: the run ends with a connection error.
  std::string ErrOf(std::vector<std::string> args) {
    for (const char* extra : {"--server", "http://127.0.0.1:1", "--verbose"}) args.push_back(extra);
    std::ostringstream out, err;
    EXPECT_FALSE(ExecuteKivoCommand(args, builder::PlatformServices(out, err)));
    return err.str();
  }
};

TEST_F(RunLog, EachRunLogsTheSettingsLinesToItsOwnErrorStream) {
  const std::string guess = "Server-type not set, guessing \"cloud\"\n";
  const std::string first = ErrOf({"space", "ls"});
  EXPECT_TRUE(first.starts_with(guess)) << first;
  const std::string second = ErrOf({"space", "ls", "--server-type", "cloud"});
  EXPECT_EQ(second.find("guessing"), std::string::npos) << second;
  EXPECT_NE(second.find("connection refused"), std::string::npos) << second;
}

// The engine commands' settings are keys of a --config file in every run, though a REST command's
// run never builds them, and a near miss of one is matched against the reserved names first.
TEST_F(RunLog, AConfigFileMayHoldTheEngineSettings) {
  const std::string path = home_.path() + "/settings.yml";
  struct Case {
    const char* text;
    std::string message;
  };
  const std::string invalid = "failed to validate properties in '" + path +
                              "': found invalid properties when validating the config file '" + path + "'.";
  const Case cases[] = {
      {"rows: 5\nno-reload: true\napp-properties: x\n", "server URL not specified"},
      {"rowz: 5\n", invalid + "\n  'rowz': did you mean 'rows'?"},
      {"no-relaod: true\nservr: x\nqiet: true\nzzzzzzzz: 1\n",
       invalid + "\n  'no-relaod': did you mean 'no-reload'?\n  'qiet': did you mean 'quiet'?\n"
                 "  'servr': did you mean 'server'?\nAlso, mysterious properties: 'zzzzzzzz'"},
  };
  for (const Case& c : cases) {
    std::ofstream(path) << c.text;
    std::ostringstream out, err;
    auto s = ExecuteKivoCommand({"space", "ls", "--config", path}, builder::PlatformServices(out, err));
    ASSERT_FALSE(s) << c.text;
    EXPECT_EQ(s.error().message(), c.message) << c.text;
    EXPECT_EQ(err.str(), "Error: " + c.message + "\n") << c.text;
  }
}

// The log writes to the run's error stream only while the run lasts: a line logged after it goes
// to standard error, and a stream that ended with its run is not written to.
TEST(ExecuteKivoCommand, TheLogLetsGoOfTheRunsErrorStreamWhenTheRunEnds) {
  std::ostringstream out, err;
  ASSERT_TRUE(ExecuteKivoCommand({"version"}, out, err));
  const std::string of_the_run = err.str();
  ::testing::internal::CaptureStderr();
  log::Error("logged after the run");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "Error: logged after the run\n");
  EXPECT_EQ(err.str(), of_the_run);

  // Under the address sanitizer a write to the ended stream fails the test.
  auto ended = std::make_unique<std::ostringstream>();
  ASSERT_FALSE(ExecuteKivoCommand({"nosuch"}, out, *ended));
  ended.reset();
  ::testing::internal::CaptureStderr();
  log::Error("logged after the stream ended");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "Error: logged after the stream ended\n");
}

// A run names itself by the build its services give, whatever the runs before it in the process
// were given: in the version line, in the User-Agent and default API version of what a hand-written
// and a generated command send, and in the warning about the API version the server chose.
class BuildOfARun : public testing::RunHomeTest {};

TEST_F(BuildOfARun, EachRunSeesTheBuildItsServicesGive) {
  fakes::HttpServer server;
  server.Fallback([](const fakes::RecordedRequest&) {
    fakes::FakeResponse r = fakes::FakeResponse::Json(200, R"({"data":[]})");
    r.headers.emplace_back("Kivo-Api-Version", "2030-02");
    return r;
  });
  struct Case {
    info::BuildInfo build;
    std::string version_line, api_version, user_agent;
  };
  // An in-process run that names no build keeps the empty version (and so looks for no release).
  const std::string now = info::defaultAPIVersionFrom("");
  const Case cases[] = {
      {{"1.2.3", "c0ffee", "2024-06-03T10:00:00Z"},
       "version: 1.2.3\tcommit: c0ffee\tdate: 2024-06-03T10:00:00Z\tapi-version: 2024-05\n",
       "2024-05",
       "kivo-cli/1.2.3 (linux)"},
      {{"2.0.0", "", "2025-12-01T00:00:00Z"},
       "version: 2.0.0\tdate: 2025-12-01T00:00:00Z\tapi-version: 2025-11\n",
       "2025-11",
       "kivo-cli/2.0.0 (linux)"},
      {{}, "version: \tapi-version: " + now + "\n", now, "kivo-cli (linux)"},
  };
  const std::vector<std::string> at = {"--server", server.base_url(), "--server-type", "cloud"};
  auto with = [&at](std::vector<std::string> args) {
    args.insert(args.end(), at.begin(), at.end());
    return args;
  };
  // Twice round, so that each run follows one given another build.
  for (int round = 0; round < 2; ++round) {
    for (const Case& c : cases) {
      const std::string label = "build " + c.build.version + ", round " + std::to_string(round);
      testing::RunOutcome version = testing::RunOnPlatform({"version"}, c.build);
      ASSERT_TRUE(version.ok) << label << ": " << version.err;
      EXPECT_EQ(version.out, c.version_line) << label;

      const size_t before = server.request_count();
      testing::RunOutcome raw = testing::RunOnPlatform(with({"raw", "get", "v1/items"}), c.build);
      EXPECT_TRUE(raw.ok) << label << ": " << raw.err;
      // The generated command asks for another API version than the build's default, so the
      // warning names that default.
      testing::RunOutcome item =
          testing::RunOnPlatform(with({"item", "ls", "--headers", "Kivo-Api-Version=1999-02"}), c.build);
      EXPECT_TRUE(item.ok) << label << ": " << item.err;
      EXPECT_EQ(
          item.err,
          "WARNING: The API version you requested (1999-02) is not supported by the server. The default "
          "API version for this kivo-cli release is " +
              c.api_version + ". The server responded with version 2030-02, which will be used instead.\n")
          << label;

      const std::vector<fakes::RecordedRequest> seen = server.requests();
      ASSERT_EQ(seen.size(), before + 2) << label;
      EXPECT_EQ(seen[before].Header("User-Agent"), c.user_agent + " raw") << label;
      EXPECT_EQ(seen[before].Header("Kivo-Api-Version"), c.api_version) << label;
      EXPECT_EQ(seen[before + 1].Header("User-Agent"), c.user_agent) << label;
      EXPECT_EQ(seen[before + 1].Header("Kivo-Api-Version"), "1999-02") << label;
    }
  }
}

// The names of the children of `c` that are made already, in the order added.
std::vector<std::string> MadeChildren(cli::Command& c) {
  std::vector<std::string> out;
  c.VisitChildren([&out](cli::Command* made, cli::Command::LazyChild*) {
    if (made) out.push_back(made->Name());
  });
  return out;
}

// Looking a command up makes the commands on its path and no other; the hand-written ones wait
// as the generated ones do.
TEST(CreateKivoCommand, ALookupMakesOnlyThePathToTheCommand) {
  using Words = std::vector<std::string>;
  struct Case {
    Words line;
    Words made_at_root;
  };
  const Case cases[] = {
      {{"version"}, {"version"}},
      {{"context", "ls"}, {"context"}},
      {{"space", "create"}, {"space"}},
      {{"app", "ls"}, {"app"}},
  };
  for (const Case& c : cases) {
    auto root = CreateKivoCommand();
    ASSERT_TRUE(root);
    EXPECT_EQ(MadeChildren(**root), Words{}) << "before any lookup";
    auto [found, status] = (*root)->Find(c.line);
    ASSERT_TRUE(status);
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(found->Name(), c.line.back());
    EXPECT_EQ(MadeChildren(**root), c.made_at_root) << c.line.back();
    KeepForTheProcess(std::move(*root));
  }
  // Under "app" the engine commands wait too; the generated object group went to the engine's.
  auto root = CreateKivoCommand();
  ASSERT_TRUE(root);
  auto [found, status] = (*root)->Find({"app", "bookmark", "ls"});
  ASSERT_TRUE(status && found);
  EXPECT_EQ(found->CommandPath(), "kivo app bookmark ls");
  EXPECT_EQ(MadeChildren(*(*root)->FindChild("app")), Words{"bookmark"});
  KeepForTheProcess(std::move(*root));
}

// Root help reads every child of the root from what the build-time index carries: it makes none
// of them, not even a copy it drops, and prints the help a tree made whole prints.
TEST(CreateKivoCommand, RootHelpMakesNoChildOfTheRoot) {
  auto root = CreateKivoCommand();
  ASSERT_TRUE(root);
  auto made = std::make_shared<std::vector<std::string>>();
  (*root)->VisitChildren([&made](cli::Command* c, cli::Command::LazyChild* lazy) {
    if (c || !lazy) return;
    lazy->make = [made, name = lazy->name, make = std::move(lazy->make)] {
      made->push_back(name);
      return make ? make() : nullptr;
    };
  });
  std::ostringstream out, err;
  (*root)->SetArgs({"--help"});
  (*root)->SetOut(&out);
  (*root)->SetErr(&err);
  EXPECT_TRUE((*root)->Execute()) << err.str();
  EXPECT_EQ(*made, std::vector<std::string>{});
  EXPECT_EQ(out.str(), Golden("root_help.txt"));
  KeepForTheProcess(std::move(*root));
}

// The usage templates that the usage written in code is held to, rendered by the template
// engine: the root's, which lists a namespace's commands under the namespace's group, and the
// standard one cut from "Global Flags:" to its last "}}" for the commands that leave the global
// flags out (their subcommands have it from them).
constexpr const char* kRootUsageTemplate =
    R"(Usage:{{if .Runnable}}
  {{.UseLine}}{{end}}{{if .HasAvailableSubCommands}}
  {{.CommandPath}} [command]{{end}}{{if gt (len .Aliases) 0}}

Aliases:
  {{.NameAndAliases}}{{end}}{{if .HasExample}}

Examples:
{{.Example}}{{end}}{{if .HasAvailableSubCommands}}{{$cmds := .Commands}}{{if eq (len .Groups) 0}}

Available Commands:{{range $cmds}}{{if (or .IsAvailableCommand (eq .Name "help"))}}
  {{rpad .Name .NamePadding }}  {{.Short}}{{end}}{{end}}{{else}}{{range $group := .Groups}}

{{.Title}}{{range $cmds}}{{if (and (eq .GroupID $group.ID) (or .IsAvailableCommand (eq .Name "help")))}}{{if isNamespace .}}{{$ns := .}}{{range .Commands}}{{if .IsAvailableCommand}}
  {{rpad (printf "%s %s" $ns.Name .Name) (nsNamePadding $ns)}}{{.Short}}{{end}}{{end}}{{else}}
  {{rpad .Name .NamePadding }}  {{.Short}}{{end}}{{end}}{{end}}{{end}}{{if not .AllChildCommandsHaveGroup}}

Other Commands:{{range $cmds}}{{if (and (eq .GroupID "") (or .IsAvailableCommand (eq .Name "help")))}}
  {{rpad .Name .NamePadding }}  {{.Short}}{{end}}{{end}}{{end}}{{end}}{{end}}{{if .HasAvailableLocalFlags}}

Flags:
{{.LocalFlags.FlagUsages | trimTrailingWhitespaces}}{{end}}{{if .HasAvailableInheritedFlags}}

Global Flags:
{{.InheritedFlags.FlagUsages | trimTrailingWhitespaces}}{{end}}{{if .HasHelpSubCommands}}

Additional help topics:{{range .Commands}}{{if .IsAdditionalHelpTopicCommand}}
  {{rpad .CommandPath .CommandPathPadding}}  {{.Short}}{{end}}{{end}}{{end}}{{if .HasAvailableSubCommands}}

Use "{{.CommandPath}} [command] --help" for more information about a command.{{end}}
)";
const std::set<std::string> kTrimmedUsage = {"kivo alias", "kivo context create", "kivo spec", "kivo update",
                                             "kivo version"};

// Off, the root's usage and every help comes from the templates above through the engine.
void UseTheTemplates(cli::Command& root, bool on) {
  root.UseTemplateRenderers(!on);
  if (!on) return;
  root.AddTemplateFunc("isNamespace", [](cli::Command& c) -> cli::TemplateFuncResult { return hasNamespaceAnnotation(&c); });
  root.AddTemplateFunc("nsNamePadding", [](cli::Command& ns) -> cli::TemplateFuncResult {
    std::size_t widest = 0;
    for (cli::Command* child : ns.Commands()) {
      if (child->IsAvailableCommand()) widest = std::max(widest, ns.Name().size() + child->Name().size() + 1);
    }
    return std::max<int64_t>(static_cast<int64_t>(widest) + 2, 24);
  });
  root.SetUsageTemplate(kRootUsageTemplate);
  root.SetUsageFunc({});
}

// The same for a command that leaves the global flags out, when `c` is one.
void UseTheTrimmedTemplate(cli::Command& c, bool on) {
  if (!on || !kTrimmedUsage.contains(c.CommandPath())) return;
  std::string t = cli::DefaultUsageTemplate();
  t = t.substr(0, t.find("Global Flags:")) + t.substr(t.rfind("}}") + 2) + "{{end}}";
  c.SetUsageTemplate(t);
  c.SetUsageFunc({});
}

// Root help with an added description and no cache of it yet, so that no listing record of
// the added commands exists: one whose commands join the root beside the built-in ones, and one
// whose commands land among the built-in ones, which places the whole tree without the
// build-time index. Either way the help makes no child of the root and is what the root's
// template renders from the whole tree.
class RootHelpWithAddedDescriptions : public testing::RunHomeTest {};

TEST_F(RootHelpWithAddedDescriptions, MakesNoChildOfTheRoot) {
  struct Case {
    const char* name;
    const char* paths;
    const char* line;  // a line of the help that shows the description was read, or none
  };
  const Case cases[] = {
      {"gadgets",
       "  /gadgets:\n    get: {summary: List the gadgets, responses: {'200': {description: ok}}}\n"
       "  /gadgets/{id}:\n    get: {summary: Get one, parameters: [{name: id, in: path, required: true, "
       "schema: {type: string}}], responses: {'200': {description: ok}}}\n",
       "\n  gadget      "},
      {"spaces",
       "  /spaces/{id}/widgets:\n    get: {summary: List the widgets, parameters: [{name: id, in: path, "
       "required: true, schema: {type: string}}], responses: {'200': {description: ok}}}\n",
       nullptr},
  };
  const std::string bare = Execute({"--help"}).out;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = Folder() + "/" + c.name + ".yaml";
    Write(std::string(c.name) + ".yaml", std::string("openapi: 3.0.0\ninfo: {title: T, version: '1'}\npaths:\n") + c.paths);
    Write("specs.yml", std::string(c.name) + ": " + path + "\n");
    auto help = [](bool templates, std::vector<std::string>* made) {
      auto root = CreateKivoCommand({}, builder::AddedDescriptionsFor({"--help"}));
      if (!root) {
        ADD_FAILURE() << root.error().message();
        return std::string();
      }
      if (made) {
        (*root)->VisitChildren([made](cli::Command* k, cli::Command::LazyChild* lazy) {
          if (k || !lazy) return;
          lazy->make = [made, name = lazy->name, make = std::move(lazy->make)] {
            made->push_back(name);
            return make ? make() : nullptr;
          };
        });
      }
      UseTheTemplates(**root, templates);
      std::ostringstream out, err;
      (*root)->SetArgs({"--help"});
      (*root)->SetOut(&out);
      (*root)->SetErr(&err);
      EXPECT_TRUE((*root)->Execute()) << err.str();
      KeepForTheProcess(std::move(*root));
      return out.str();
    };
    std::vector<std::string> made;
    const std::string got = help(false, &made);
    EXPECT_EQ(made, std::vector<std::string>{});
    EXPECT_EQ(got, help(true, nullptr));
    if (c.line) {
      EXPECT_NE(got.find(c.line), std::string::npos) << got;
    } else {
      EXPECT_EQ(got, bare);
    }
  }
}

// A child that waits is looked up by the name and aliases its command will have.
TEST(CreateKivoCommand, WaitingChildrenCarryTheNamesAndAliasesOfTheirCommands) {
  auto root = CreateKivoCommand();
  ASSERT_TRUE(root);
  using Names = std::vector<std::pair<std::string, std::vector<std::string>>>;
  auto check = [](cli::Command& parent) {
    Names waiting, made;
    parent.VisitChildren([&](cli::Command* c, cli::Command::LazyChild* lazy) {
      if (!c) waiting.emplace_back(lazy->name, lazy->aliases);
    });
    ASSERT_FALSE(waiting.empty()) << parent.CommandPath();
    std::sort(waiting.begin(), waiting.end());
    for (cli::Command* c : parent.Commands()) {
      if (std::any_of(waiting.begin(), waiting.end(), [&](const auto& w) { return w.first == c->Name(); }))
        made.emplace_back(c->Name(), c->Aliases);
    }
    std::sort(made.begin(), made.end());
    EXPECT_EQ(made, waiting) << parent.CommandPath();
  };
  check(**root);
  check(*(*root)->FindChild("app"));
  check(*(*root)->FindChild("app")->FindChild("script"));
  KeepForTheProcess(std::move(*root));
}

// Whichever command a run makes first, the whole tree comes out the same: texts, groups,
// flags and order, and the operation listing keeps its order.
TEST(CreateKivoCommand, TheTreeIsTheSameWhicheverPathIsMadeFirst) {
  std::function<void(cli::Command&, std::string&)> dump = [&dump](cli::Command& c, std::string& out) {
    out += c.CommandPath() + "|" + c.Use + "|" + c.GroupID + "|" + c.Short + "|" + (c.Hidden ? "h" : "") + "\n";
    for (const cli::Group& g : c.Groups()) out += "  group " + g.ID + " " + g.Title + "\n";
    c.LocalFlags().VisitAll([&](cli::Flag& f) { out += "  --" + f.Name + " " + f.Usage + "\n"; });
    c.InheritedFlags().VisitAll([&](cli::Flag& f) { out += "  inherited --" + f.Name + "\n"; });
    for (cli::Command* k : c.Commands()) dump(*k, out);
  };
  const std::vector<std::vector<std::string>> firsts = {
      {}, {"version"}, {"app", "bookmark", "ls"}, {"app", "script", "set"}, {"app", "data"}, {"spec"},
      {"space", "create"}, {"reload-task", "ls"}};
  std::string want;
  std::string want_listing;
  for (const auto& first : firsts) {
    auto root = CreateKivoCommand();
    ASSERT_TRUE(root);
    if (!first.empty()) {
      auto [found, status] = (*root)->Find(first);
      ASSERT_TRUE(status && found) << first.back();
      EXPECT_EQ(found->Name(), first.back());
    }
    std::string got;
    dump(**root, got);
    std::ostringstream listing, err;
    (*root)->SetArgs({"tree"});
    (*root)->SetOut(&listing);
    (*root)->SetErr(&err);
    EXPECT_TRUE((*root)->Execute()) << err.str();
    KeepForTheProcess(std::move(*root));
    if (want.empty()) {
      want = got;
      want_listing = listing.str();
      EXPECT_NE(want_listing.find(" space create"), std::string::npos) << want_listing.substr(0, 300);
      EXPECT_NE(want.find("kivo app bookmark|bookmark|editing|"), std::string::npos);
      EXPECT_NE(want.find("kivo app data|data|analysis|"), std::string::npos);
      EXPECT_NE(want.find("kivo spec|spec|api|"), std::string::npos);
      EXPECT_NE(want.find("kivo app|app|app|"), std::string::npos);
      continue;
    }
    EXPECT_TRUE(got == want) << "made first: " << (first.empty() ? "" : first.back());
    EXPECT_EQ(listing.str(), want_listing) << "made first: " << first.back();
  }
}

// The help of every command, written in code, is what the template engine writes from the
// templates: root help with its groups and namespaces, groups, generated and hand-written
// commands, hidden ones and those that leave the global flags out.
TEST(ExecuteKivoCommand, EveryHelpIsWhatTheTemplatesRender) {
  auto helps = [](bool templates) {
    auto root = CreateKivoCommand();
    std::vector<std::pair<std::string, std::string>> out;
    if (!root) {
      ADD_FAILURE() << root.error().message();
      return out;
    }
    UseTheTemplates(**root, templates);
    std::ostringstream buf;
    (*root)->SetOut(&buf);
    (*root)->SetErr(&buf);
    std::vector<cli::Command*> pending{root->get()};
    while (!pending.empty()) {
      cli::Command* c = pending.back();
      pending.pop_back();
      UseTheTrimmedTemplate(*c, templates);
      buf.str("");
      EXPECT_TRUE(c->Help());
      out.emplace_back(c->CommandPath(), buf.str());
      for (cli::Command* k : c->Commands()) pending.push_back(k);
    }
    KeepForTheProcess(std::move(*root));
    return out;
  };
  const auto engine = helps(true);
  const auto code = helps(false);
  ASSERT_EQ(code.size(), engine.size());
  EXPECT_GT(code.size(), 1000u);
  int differing = 0;
  for (std::size_t i = 0; i < code.size() && differing < 5; ++i) {
    ASSERT_EQ(code[i].first, engine[i].first);
    if (code[i].second != engine[i].second) ++differing;
    EXPECT_EQ(code[i].second, engine[i].second) << code[i].first;
  }
  std::map<std::string, std::string> by_path(code.begin(), code.end());
  EXPECT_NE(by_path["kivo"].find("\nData Governance Commands:\n"), std::string::npos);
  EXPECT_NE(by_path["kivo app"].find("\nAdvanced App Editing Commands:\n"), std::string::npos);
  EXPECT_NE(by_path["kivo space create"].find("\nGlobal Flags:\n"), std::string::npos);
  EXPECT_EQ(by_path["kivo alias add"].find("Global Flags:"), std::string::npos);
  for (const std::string& path : kTrimmedUsage) EXPECT_TRUE(by_path.contains(path)) << path;
}

TEST(ExecuteKivoCommand, NamespaceHelpers) {
  EXPECT_EQ(toTitleCase("data  governance"), "Data Governance");
  EXPECT_EQ(toTitleCase("  a bC "), "A BC");
  EXPECT_EQ(toTitleCase(""), "");
  cli::Command c;
  EXPECT_FALSE(hasNamespaceAnnotation(nullptr));
  EXPECT_FALSE(hasNamespaceAnnotation(&c));
  for (const char* bad : {"", "[]", "{}", "[1]", "not json", "[\"a\", 2]"}) {
    c.Annotations["namespace"] = bad;
    EXPECT_FALSE(hasNamespaceAnnotation(&c)) << bad;
  }
  c.Annotations["namespace"] = "[\"analytics\",\"discovery-agent\"]";
  EXPECT_TRUE(hasNamespaceAnnotation(&c));
}

}  // namespace
}  // namespace kivo::internal
