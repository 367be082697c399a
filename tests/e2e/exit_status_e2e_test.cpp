// What a script sees of a run: the exit status and what stands on standard output and standard
// error, for mistyped commands, output that cannot be written, deprecated command names and a
// context that is not there.
#include <fcntl.h>
#include <fmt/format.h>
#include <fmt/ranges.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "tests/e2e/e2e.h"
#include "tests/fakes/http_server.h"

namespace kivo::e2e {
namespace {

// Each case compares standard error whole, so the suggestions, their order and the usage line are
// all fixed by it. The completion group is the one here whose message ends without a usage line.
TEST(ExitStatusEndToEnd, AWordThatIsNoneOfAGroupsCommandsFailsAtAnyDepth) {
  Home home;
  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  // The second word of a case labels its failures, so a case needs at least two words.
  const Case cases[] = {
      {{"space", "lss"},
       "Error: unknown command \"lss\" for \"kivo space\"\n\nDid you mean this?\n\tls\n"
       "Run 'kivo space --help' for usage.\n"},
      {{"app", "scrpt", "get"},
       "Error: unknown command \"scrpt\" for \"kivo app\"\n\nDid you mean this?\n\tscript\n"
       "Run 'kivo app --help' for usage.\n"},
      // The engine's object command, which holds the generated object commands.
      {{"app", "object", "get", "nosuch"},
       "Error: unknown command \"get\" for \"kivo app object\"\n\nDid you mean this?\n\tset\n"
       "Run 'kivo app object --help' for usage.\n"},
      // A namespace's group, and one with no command near the word.
      {{"alerting", "nosuch"},
       "Error: unknown command \"nosuch\" for \"kivo alerting\"\nRun 'kivo alerting --help' for usage.\n"},
      // Hand-written groups.
      {{"context", "lss"},
       "Error: unknown command \"lss\" for \"kivo context\"\n\nDid you mean this?\n\tls\n\tuse\n"
       "Run 'kivo context --help' for usage.\n"},
      {{"alias", "lss"},
       "Error: unknown command \"lss\" for \"kivo alias\"\n\nDid you mean this?\n\tls\n"
       "Run 'kivo alias --help' for usage.\n"},
      {{"completion", "bsh"},
       "Error: unknown command \"bsh\" for \"kivo completion\"\n\nDid you mean "
       "this?\n\tbash\n\tzsh\n\tfish\n"},
      // Flags do not hide the word.
      {{"space", "--json", "lss"},
       "Error: unknown command \"lss\" for \"kivo space\"\n\nDid you mean this?\n\tls\n"
       "Run 'kivo space --help' for usage.\n"},
  };
  for (const auto& c : cases) {
    Result r = RunKivo(home, c.args);
    EXPECT_EQ(r.status, 1) << c.args[1];
    EXPECT_EQ(r.out, "") << c.args[1];
    EXPECT_EQ(r.err, c.err);
  }

  // A group alone still shows its help and succeeds.
  for (const auto& group : {std::vector<std::string>{"space"}, {"app", "object"}, {"context"}, {"alias"}}) {
    // The same groups without a stray word: help on standard output, nothing on standard error,
    // status 0.
    Result r = RunKivo(home, group);
    EXPECT_EQ(r.status, 0) << group.back() << r.err;
    EXPECT_NE(r.out.find("Usage:\n"), std::string::npos) << group.back();
    EXPECT_EQ(r.err, "");
  }
}

// Gives the runs something to print: the server has one item and the home one alias. The tests
// then take away the place the output should go, by a full device or by a pipe nobody reads.
class FullOutputEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    server.Reply("GET", "/api/v1/items",
                 fakes::FakeResponse::Json(200, R"({"data":[{"id":"i1","name":"One"}],"links":{}})"));
    WriteFile(home.path() + "/.kivo/aliases.yml", "- v: version\n");
  }
  // The run with standard output on a device that takes nothing.
  Result ToFullDevice(const std::vector<std::string>& args) {
    // On Linux /dev/full opens like any file but fails each write with "no space left on device",
    // so the run gets as far as its output before anything goes wrong.
    int full = open("/dev/full", O_WRONLY | O_CLOEXEC);
    // The ASSERT macros return without a value and so cannot stand in a function that returns a
    // Result; the failure is recorded and the run goes on.
    if (full < 0) ADD_FAILURE() << "/dev/full cannot be opened";
    return RunKivoWithStdout(home, args, full);
  }

  fakes::HttpServer server;
  Home home;
};

TEST_F(FullOutputEndToEnd, OutputThatCannotBeWrittenFailsTheRun) {
  const std::vector<std::string> cloud = CloudFlags(server.base_url());
  const std::string full = "write error: no space left on device\n";
  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  // The cases cover output made from server answers, from local files and from the program itself,
  // such as help and the completion script, as each could lose a failed write on its own.
  const Case cases[] = {
      {With({"raw", "get", "v1/items"}, cloud), "Error: " + full},
      {With({"raw", "get", "v1/items", "--raw"}, cloud), "Error: " + full},
      {With({"raw", "get", "v1/items", "-q"}, cloud), "Error: " + full},
      {With({"item", "ls"}, cloud), "Error: " + full},
      {With({"item", "ls", "-q"}, cloud), "Error: " + full},
      {{"context", "ls"}, "Error: " + full},
      {{"alias", "ls"}, "Error: " + full},
      {{"version"}, "Error: " + full},
      {{"--help"}, "Error: " + full},
      {{"completion", "bash"}, "Error: " + full},
      // With --json the message stands alone, as every error of such a run does.
      {With({"item", "ls", "--json"}, cloud), full},
  };
  for (const auto& c : cases) {
    Result r = ToFullDevice(c.args);
    // Many cases share their first words, so the whole command line names the one that failed.
    const std::string run = fmt::format("{}", fmt::join(c.args, " "));
    EXPECT_EQ(r.status, 1) << run;
    EXPECT_EQ(r.err, c.err) << run;
  }
}

TEST_F(FullOutputEndToEnd, AReaderThatClosedThePipeEndsTheRunQuietly) {
  for (const auto& args : {std::vector<std::string>{"--help"},
                           With({"raw", "get", "v1/items"}, CloudFlags(server.base_url()))}) {
    int fds[2];
    ASSERT_EQ(pipe2(fds, O_CLOEXEC), 0);
    // The reading end is closed before the program starts, so its first write already meets a
    // broken pipe and the outcome does not depend on timing.
    close(fds[0]);
    Result r = RunKivoWithStdout(home, args, fds[1]);
    // SIGPIPE is 13 on Linux, so the status is 128 + 13 = 141, the number a shell gives for a
    // process ended by that signal. Unlike the full device, this leaves no message.
    EXPECT_EQ(r.status, 128 + SIGPIPE) << args[0];
    EXPECT_EQ(r.err, "") << args[0];
  }
}

TEST(ExitStatusEndToEnd, ADeprecatedNameSaysSoOnStandardErrorAndLeavesTheOutputWhole) {
  fakes::HttpServer server;
  server.Reply(
      "GET", "/api/v1/automation-connections",
      fakes::FakeResponse::Json(200, R"({"data":[{"id":"c1","name":"One"},{"id":"c2"}],"links":{}})"));
  Home home;
  const std::vector<std::string> cloud = CloudFlags(server.base_url());
  const std::string notice =
      "Command \"automation-connections\" is deprecated, Use \"automation-connection ls\" instead.\n";

  Result json = RunKivo(home, With({"automation-connections", "--json"}, cloud));
  EXPECT_EQ(json.status, 0) << json.err;
  // With exceptions turned off, bad JSON gives a discarded value instead of a throw. A notice
  // mixed into standard output would therefore show up as a failed assertion with the text beside
  // it.
  auto parsed = nlohmann::json::parse(json.out, nullptr, false);
  ASSERT_FALSE(parsed.is_discarded()) << json.out;
  EXPECT_EQ(parsed.size(), 2u);
  // Only the start is fixed here, while the quiet run below must have the notice and nothing more
  // on standard error.
  EXPECT_TRUE(json.err.starts_with(notice)) << json.err;

  Result quiet = RunKivo(home, With({"automation-connections", "-q"}, cloud));
  EXPECT_EQ(quiet.status, 0) << quiet.err;
  EXPECT_EQ(quiet.out, "c1\nc2\n");
  EXPECT_EQ(quiet.err, notice);
}

TEST(ExitStatusEndToEnd, AContextNamedOnTheCommandLineMustExist) {
  fakes::HttpServer server;
  server.Reply("GET", "/api/v1/items", fakes::FakeResponse::Json(200, R"({"data":[],"links":{}})"));
  Home home;
  // Stores server and key under the name there, so that the last run can do without any connection
  // flags.
  Result made = RunKivo(home, {"context", "create", "there", "--server", server.base_url(), "--server-type",
                               "cloud", "--api-key", "k"});
  ASSERT_EQ(made.status, 0) << made.err;

  // Three kinds of command, as each has to look up the context before it does its work.
  for (const auto& args : {std::vector<std::string>{"item", "ls"}, {"raw", "get", "v1/items"}, {"status"}}) {
    Result missing = RunKivo(home, With(args, {"--context", "nosuch"}));
    EXPECT_EQ(missing.status, 1) << args[0];
    EXPECT_EQ(missing.out, "") << args[0];
    EXPECT_EQ(missing.err, "Error: context 'nosuch' does not exist\n") << args[0];
  }
  // Neither creating the context nor the three refused runs sent anything; falling back to another
  // server setting would show here.
  EXPECT_EQ(server.request_count(), 0u);

  Result there = RunKivo(home, {"item", "ls", "--context", "there"});
  EXPECT_EQ(there.status, 0) << there.err;
  ASSERT_EQ(server.request_count(), 1u);
  // The key k was given only when the context was created, so it must have come from the stored
  // context.
  EXPECT_EQ(server.requests()[0].Header("Authorization"), "Bearer k");
}

// Without a home folder no run starts, whatever its command: the fatal line, stamped with the
// local time, and status 1.
TEST(ExitStatusEndToEnd, ARunWithoutAHomeFolderEndsBeforeItStarts) {
  Home home;
  // Each variable is set to an empty value, which the program has to treat like one that is not
  // set.
  const std::vector<std::string> no_home = {"KIVO_CLI_USER_HOME_DIR=", "HOME=", "HOMEDRIVE=", "HOMEPATH="};
  const std::string rest = "Can't detect user's home directory: \"$HOME is not defined\"\n";
  // Includes help, completion, no words at all and an unknown command, which could each end by a
  // path of their own before the home folder is looked up.
  for (const auto& args : {std::vector<std::string>{"version"}, {"--help"}, {}, {"context", "ls"},
                           {"alias", "add", "a", "b", "c"}, {"__complete", ""}, {"nosuch"}}) {
    const std::string name = fmt::format("{}", fmt::join(args, " "));
    Result r = RunKivo(home, args, "", no_home);
    EXPECT_EQ(r.status, 1) << name;
    EXPECT_EQ(r.out, "") << name;
    // The stamp is ten characters of date, a space, eight of time and a space, 20 in all, as in
    // "2024/01/31 09:05:07 ". The time itself cannot be known beforehand, so it is cut off and
    // checked by shape.
    const std::string stamp = r.err.substr(0, std::min<std::size_t>(r.err.size(), 20));
    // Must hold before the loop. Output shorter than the stamp fails here too, because all of it
    // would count as stamp and the rest of the line would be missing.
    ASSERT_EQ(r.err.size(), stamp.size() + rest.size()) << name << ": " << r.err;
    EXPECT_EQ(r.err.substr(stamp.size()), rest) << name;
    for (std::size_t i = 0; i < stamp.size(); ++i) {
      // In the pattern a d stands for a digit; any other character has to match as it is.
      const char want = "dddd/dd/dd dd:dd:dd "[i];
      if (want == 'd') {
        EXPECT_TRUE(stamp[i] >= '0' && stamp[i] <= '9') << name << ": " << r.err;
      } else {
        EXPECT_EQ(stamp[i], want) << name << ": " << r.err;
      }
    }
  }
  // The alias command among the cases would have written a file; the folder being empty shows that
  // no run got that far.
  EXPECT_TRUE(std::filesystem::is_empty(home.path()));
}

}  // namespace
}  // namespace kivo::e2e
