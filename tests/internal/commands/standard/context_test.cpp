/*
 * Checks the context commands on two levels. The run functions are called with callbacks in place
 * of the stores, which record their calls, so the tests can fix the order of steps, the text
 * printed and what is left undone after a failure. The commands are then run from command lines,
 * either with stores handed in through the run's services or with a recording run that keeps the
 * filled record. Most helpers return callbacks that refer to a test's local objects, so those
 * objects have to outlive the options built from them.
 */
#include "internal/commands/standard/context.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "internal/dynconf/context.h"
#include "internal/kivo.h"
#include "internal/log/print_mode.h"
#include "internal/services/services.h"
#include "platform/cli/command.h"
#include "tests/internal/commands/standard/command_records_fixture.h"

namespace kivo::standard {
namespace {

using dynconf::Map;

// A print mode over given streams; only the bash switch matters to the listing.
class FakePrintMode : public log::PrintMode {
 public:
  // Keeps the streams' addresses, so both must outlive the mode.
  FakePrintMode(std::ostream& out, std::ostream& err, bool bash) : out_(&out), err_(&err), bash_(bash) {}
  bool BashMode() const override { return bash_; }
  bool JsonMode() const override { return false; }
  bool QuietMode() const override { return false; }
  std::ostream& Stderr() const override { return *err_; }
  std::ostream& Stdout() const override { return *out_; }
  bool TrafficMode() const override { return false; }
  bool VerboseMode() const override { return false; }

 private:
  std::ostream* out_;
  std::ostream* err_;
  bool bash_;
};

// Two contexts as "context create" leaves them, "dev" current.
std::shared_ptr<dynconf::ContextHandler> TwoContexts() {
  // The second context has a blank in its name and no comment, which shows the quoting and the
  // empty column in the listings.
  auto handler = std::make_shared<dynconf::ContextHandler>();
  handler->Set(
      "dev", std::make_shared<dynconf::Context>(Map{
                 {"server", "https://127.0.0.1:9"}, {"comment", "the team's tenant"}, {"api-key", "k-123"}}));
  handler->Set("my local", std::make_shared<dynconf::Context>(Map{{"server", "localhost:9076"}}));
  handler->Current = "dev";
  return handler;
}

// Trusted roots from a file, and no name check.
tls::Settings SomeTls() {
  // Both values differ from a default Settings, so comparing with this shows that the settings
  // were really handed on.
  tls::Settings t;
  t.ca_file = "/certs/root.pem";
  t.insecure = true;
  return t;
}

// The reader shares ownership of the handler, so it stays valid after the caller's own pointer is
// gone. Repeated reads give the same handler.
ContextsReader Reads(std::shared_ptr<dynconf::ContextHandler> handler) {
  return [handler] { return Expected<std::shared_ptr<dynconf::ContextHandler>>(handler); };
}

// Keeps the pointer, not a copy of the text, so it is to be given a string literal.
ContextsReader FailsToRead(const char* why) {
  return
      [why]() -> Expected<std::shared_ptr<dynconf::ContextHandler>> { return std::unexpected(Error(why)); };
}

// ---- create and update: the certificates are proved before anything is stored ----

struct StoreCase {
  const char* what;
  Map properties;
  // What the certificate callback answers if it is called; the next field says whether a call is
  // expected.
  bool tls_loads;
  bool tls_asked;
  bool stored;
};

// The parameter picks the command: false is create and true is update. Each test below therefore
// runs twice and holds both commands to the same rules.
class ContextStoreTest : public ::testing::TestWithParam<bool> {
 protected:
  // Runs create (false) or update (true) with a store that records what it was given.
  Status Run(const StoreCase& c) {
    // Counts the call before it can fail, so a failed load is counted as well.
    auto read_tls = [&]() -> Expected<tls::Settings> {
      ++tls_reads;
      if (!c.tls_loads) return std::unexpected(Error("open /certs/client.pem: no such file or directory"));
      return SomeTls();
    };
    auto store = [this](std::string_view name, const Map& properties) -> Status {
      stored_name = std::string(name);
      stored = properties;
      ++stores;
      return {};
    };
    // The two option types differ here in the name of the store callback, which is why the call is
    // written out twice.
    if (GetParam()) {
      return RunContextUpdate(
          {.name = "dev", .properties = c.properties, .read_tls = read_tls, .update_context = store});
    }
    return RunContextCreate(
        {.name = "dev", .properties = c.properties, .read_tls = read_tls, .create_context = store});
  }

  int tls_reads = 0;
  int stores = 0;
  std::string stored_name;
  Map stored;
};

TEST_P(ContextStoreTest, ACertificatesFolderMustLoadBeforeTheContextIsStored) {
  // In the first case loading would fail, yet the context is stored: without a "certificates"
  // property the callback is not called, and "insecure" alone does not cause it. In the last case
  // the load fails, so the store is not reached.
  const StoreCase cases[] = {
      {"no certificates", Map{{"server", "https://127.0.0.1:9"}, {"insecure", true}}, false, false, true},
      {"certificates that load", Map{{"certificates", "/certs"}, {"server", "https://127.0.0.1:9"}}, true,
       true, true},
      {"certificates that do not load", Map{{"certificates", "/certs"}}, false, true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The loop shares one fixture object, so the counts must start again from zero for each case.
    tls_reads = stores = 0;
    stored.clear();
    Status s = Run(c);
    EXPECT_EQ(tls_reads, c.tls_asked ? 1 : 0);
    EXPECT_EQ(stores, c.stored ? 1 : 0);
    if (c.stored) {
      ASSERT_TRUE(s) << s.error().message();
      EXPECT_EQ(stored_name, "dev");
      // The properties are stored as given; nothing from the loaded settings is mixed in.
      EXPECT_EQ(stored, c.properties);
    } else {
      ASSERT_FALSE(s);
      EXPECT_EQ(s.error().message(), "open /certs/client.pem: no such file or directory");
    }
  }
}

TEST_P(ContextStoreTest, TheStoresRefusalIsTheError) {
  auto refuse = [](std::string_view name, const Map&) -> Status {
    return std::unexpected(Error("context '" + std::string(name) + "' already exists"));
  };
  // The empty properties ask for no certificates, so the refusal by the store is the one failure
  // possible here.
  auto no_tls = []() -> Expected<tls::Settings> { return tls::Settings{}; };
  Status s =
      GetParam()
          ? RunContextUpdate({.name = "dev", .properties = {}, .read_tls = no_tls, .update_context = refuse})
          : RunContextCreate({.name = "dev", .properties = {}, .read_tls = no_tls, .create_context = refuse});
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().message(), "context 'dev' already exists");
}

// Names the two runs "Create" and "Update" in the test's output instead of numbering them.
INSTANTIATE_TEST_SUITE_P(CreateAndUpdate, ContextStoreTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return info.param ? "Update" : "Create";
                         });

// ---- rm ----

TEST(RunContextRm, RemovesInOrderAndSaysOnceThatNoContextIsCurrent) {
  struct Case {
    std::vector<std::string> names;
    const char* current;
    const char* out;
  };
  // In the first case "b" is current and "c" is removed after it. The message still appears, so
  // the fact has to be remembered over the later removals; looking at the last answer alone would
  // lose it.
  const Case cases[] = {
      {{"a", "b", "c"}, "b", "Context: <NONE>\n"},
      {{"a", "b"}, "", ""},
      {{"b"}, "b", "Context: <NONE>\n"},
  };
  for (const auto& c : cases) {
    std::ostringstream out;
    std::vector<std::string> removed;
    ContextRmOptions options{
        .names = c.names, .out = &out, .remove_context = [&](std::string_view name) {
          removed.emplace_back(name);
          // The pair holds the removed name and whether that context was current.
          return Expected<std::pair<std::string, bool>>(std::pair(std::string(name), name == c.current));
        }};
    ASSERT_TRUE(RunContextRm(options));
    EXPECT_EQ(removed, c.names);
    EXPECT_EQ(out.str(), c.out) << ::testing::PrintToString(c.names);
  }
}

TEST(RunContextRm, StopsAtTheFirstNameThatCannotBeRemovedAndSaysNothing) {
  std::ostringstream out;
  std::vector<std::string> asked;
  // "current" has already been removed when "missing" fails, so the removal stands, but the
  // message about it is not printed. "later" is not tried.
  ContextRmOptions options{
      .names = {"current", "missing", "later"},
      .out = &out,
      .remove_context = [&](std::string_view name) -> Expected<std::pair<std::string, bool>> {
        asked.emplace_back(name);
        if (name == "missing") return std::unexpected(Error("context 'missing' does not exist"));
        return std::pair(std::string(name), name == "current");
      }};
  Status s = RunContextRm(options);
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().message(), "context 'missing' does not exist");
  EXPECT_EQ(asked, (std::vector<std::string>{"current", "missing"}));
  EXPECT_EQ(out.str(), "");
}

// ---- ls ----

TEST(RunContextLs, ListsOnThePrintModesOutputInEitherForm) {
  struct Case {
    bool bash;
    const char* out;
  };
  // The row without a comment still ends in the padding of the column before it. The bash form
  // gives bare names, one a line, and quotes the one with a blank.
  const Case cases[] = {
      {false,
       "name         server                  current     comment\n"
       "dev          https://127.0.0.1:9     *           the team's tenant\n"
       "my local     localhost:9076                      \n"},
      {true, "dev\n\"my local\"\n"},
  };
  for (const auto& c : cases) {
    std::ostringstream out, err;
    FakePrintMode mode(out, err, c.bash);
    Status s = RunContextLs({.read_contexts = Reads(TwoContexts()),
                             .read_print_mode = [&] { return Expected<const log::PrintMode*>(&mode); }});
    ASSERT_TRUE(s) << s.error().message();
    EXPECT_EQ(out.str(), c.out);
    EXPECT_EQ(err.str(), "");
  }
}

TEST(RunContextLs, TheContextsAreReadBeforeTheSettings) {
  bool settings_read = false;
  // Fails on purpose and notes that it was called. In the first run the contexts fail as well, and
  // the flag shows that the settings were not even tried.
  auto read_print_mode = [&]() -> Expected<const log::PrintMode*> {
    settings_read = true;
    return std::unexpected(Error("While parsing config: yaml: line 1: did not find expected key"));
  };
  Status s = RunContextLs({.read_contexts = FailsToRead("yaml: line 3: could not find expected ':'"),
                           .read_print_mode = read_print_mode});
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().message(), "yaml: line 3: could not find expected ':'");
  EXPECT_FALSE(settings_read);

  // Now the contexts can be read, so the settings are reached and their error is the one returned.
  s = RunContextLs({.read_contexts = Reads(TwoContexts()), .read_print_mode = read_print_mode});
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().message(), "While parsing config: yaml: line 1: did not find expected key");
  EXPECT_TRUE(settings_read);
}

// ---- use, get, clear ----

TEST(RunContextUse, SaysTheContextNowCurrentOrNothingWhenRefused) {
  std::ostringstream out;
  std::string asked;
  ASSERT_TRUE(RunContextUse({.name = "dev", .out = &out, .use_context = [&](std::string_view name) {
                               asked = std::string(name);
                               return Expected<std::string>("dev");
                             }}));
  EXPECT_EQ(asked, "dev");
  EXPECT_EQ(out.str(), "Context: dev\n");

  // A stream of its own, so that the text of the first run cannot hide an output here.
  std::ostringstream refused_out;
  Status s = RunContextUse(
      {.name = "nope", .out = &refused_out, .use_context = [](std::string_view) -> Expected<std::string> {
         return std::unexpected(Error("context 'nope' does not exist"));
       }});
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().message(), "context 'nope' does not exist");
  EXPECT_EQ(refused_out.str(), "");
}

TEST(RunContextGet, PrintsTheNamedOrTheCurrentContextWithItsSecretsHidden) {
  struct Case {
    const char* name;
    const char* out;
  };
  // An empty name means the current context, "dev". Its key "k-123" is replaced by a fixed text
  // rather than left out, so the reader can see that one is set. The properties follow the name in
  // alphabetical order, not in the order TwoContexts lists them.
  const Case cases[] = {
      {"", "name: dev\napi-key: **omitted**\ncomment: the team's tenant\nserver: https://127.0.0.1:9\n"},
      {"my local", "name: my local\nserver: localhost:9076\n"},
  };
  for (const auto& c : cases) {
    std::ostringstream out;
    ASSERT_TRUE(RunContextGet({.name = c.name, .out = &out, .read_contexts = Reads(TwoContexts())}));
    EXPECT_EQ(out.str(), c.out) << c.name;
  }

  std::ostringstream out;
  Status s = RunContextGet(
      {.name = "", .out = &out, .read_contexts = FailsToRead("yaml: line 3: could not find expected ':'")});
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().message(), "yaml: line 3: could not find expected ':'");
  EXPECT_EQ(out.str(), "");
}

TEST(RunContextClear, SaysThatNoContextIsCurrentOnlyWhenOneWas) {
  // The callback answers with the name that was current before. An empty answer means there was
  // none, and then nothing is said.
  const std::pair<const char*, const char*> cases[] = {{"dev", "Context: <NONE>\n"}, {"", ""}};
  for (const auto& [was, said] : cases) {
    std::ostringstream out;
    std::string old = was;
    ASSERT_TRUE(
        RunContextClear({.out = &out, .clear_context = [old] { return Expected<std::string>(old); }}));
    EXPECT_EQ(out.str(), said) << was;
  }
  std::ostringstream out;
  Status s = RunContextClear({.out = &out, .clear_context = []() -> Expected<std::string> {
                                return std::unexpected(Error("read-only"));
                              }});
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().message(), "read-only");
  EXPECT_EQ(out.str(), "");
}

// ---- login ----

struct LoginRecord {
  // The callbacks in their order of call, with the name added to a look-up. A callback that a test
  // replaces no longer writes here.
  std::vector<std::string> steps;
  tls::Settings tls;
  std::string name, user, password;
};

// The callbacks write into r by reference, so the record must outlive the options. exists is the
// fixed answer to a look-up, whatever the name.
ContextLoginOptions LoginOptions(LoginRecord& r, std::string name, bool exists) {
  return {.name = std::move(name),
          .context_exists = [&r, exists](std::string_view n) -> Expected<bool> {
            r.steps.push_back("exists " + std::string(n));
            return exists;
          },
          .read_settings = [&r]() -> Expected<ContextLoginSettings> {
            r.steps.push_back("settings");
            return ContextLoginSettings{.tls = SomeTls(), .user = "ann", .password = "pw"};
          },
          .login_context = [&r](const tls::Settings& tls, std::string_view n, std::string user,
                                std::string password, const dynconf::LoginPrompts&) -> Status {
            r.steps.push_back("login");
            r.tls = tls;
            r.name = std::string(n);
            r.user = std::move(user);
            r.password = std::move(password);
            return {};
          },
          .prompts = {}};
}

TEST(RunContextLogin, ANamedContextIsLookedUpBeforeTheSettingsAndTheLoginGetsThem) {
  struct Case {
    const char* name;
    std::vector<std::string> steps;
  };
  // The given name is looked up before the settings are read. The empty name is not resolved on
  // the way: it reaches the login as it is.
  const Case cases[] = {
      {"wenx", {"exists wenx", "settings", "login"}},
      {"", {"settings", "login"}},  // the current context needs no look-up
  };
  for (const auto& c : cases) {
    LoginRecord r;
    Status s = RunContextLogin(LoginOptions(r, c.name, true));
    ASSERT_TRUE(s) << s.error().message();
    EXPECT_EQ(r.steps, c.steps);
    EXPECT_EQ(r.tls, SomeTls());
    EXPECT_EQ(r.name, c.name);
    EXPECT_EQ(r.user, "ann");
    EXPECT_EQ(r.password, "pw");
  }
}

TEST(RunContextLogin, AMissingContextOrUnreadableSettingsStopBeforeTheLogin) {
  LoginRecord r;
  Status s = RunContextLogin(LoginOptions(r, "gone", false));
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().message(), "context 'gone' wasn't found");
  // Neither the settings nor the login follows a look-up that finds nothing.
  EXPECT_EQ(r.steps, (std::vector<std::string>{"exists gone"}));

  LoginRecord unreadable;
  auto options = LoginOptions(unreadable, "wenx", true);
  // This replacement records no step, so an empty list below means that neither the settings nor
  // the login was reached. A look-up that fails is passed on as its own error, not reported as a
  // missing context.
  options.context_exists = [](std::string_view) -> Expected<bool> {
    return std::unexpected(Error("yaml: line 3: could not find expected ':'"));
  };
  s = RunContextLogin(options);
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().message(), "yaml: line 3: could not find expected ':'");
  EXPECT_TRUE(unreadable.steps.empty());

  LoginRecord no_settings;
  // The empty name skips the look-up and the replaced settings callback records nothing, so a
  // login would be the one step left to show up.
  options = LoginOptions(no_settings, "", true);
  options.read_settings = []() -> Expected<ContextLoginSettings> {
    return std::unexpected(Error("open /certs/client.pem: no such file or directory"));
  };
  s = RunContextLogin(options);
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().message(), "open /certs/client.pem: no such file or directory");
  EXPECT_TRUE(no_settings.steps.empty());
}

// ---- init ----

class RunContextInitTest : public ::testing::Test {
 protected:
  // Wires each step of the set-up to the fixture and writes it to steps. Results such as user and
  // restore_result are read when the callback runs, so a test may set them before or after
  // building the options.
  ContextInitOptions Options() {
    return {.server = "https://tenant.eu.kivocloud.dev",
            .name = "",
            .out = &out,
            .err = &err,
            .keep_folder =
                [this] {
                  steps.push_back("keep");
                  // Stays empty if the folder could not be kept. The run takes an empty function
                  // to mean that there is nothing to put back and removes the context instead.
                  std::function<Status()> restore;
                  if (folder_kept) {
                    restore = [this]() -> Status {
                      steps.push_back("restore");
                      return restore_result;
                    };
                  }
                  return restore;
                },
            .setup_context = [this](std::string_view server, std::string_view name,
                                    std::ostream& prompts) -> Expected<std::string> {
              // The quotes make an empty name visible in the step, as ''.
              steps.push_back("setup " + std::string(server) + " '" + std::string(name) + "'");
              // The questions have to go to the same stream as the run's own output.
              EXPECT_EQ(&prompts, &out);
              // The name the set-up settled on, not the one in the options, which is empty here.
              // Removal later uses this one.
              return "tenant.eu.kivocloud.dev";
            },
            .remove_context = [this](std::string_view name) -> Expected<std::pair<std::string, bool>> {
              steps.push_back("remove " + std::string(name));
              return std::pair(std::string(name), true);
            },
            .fetch_user = [this]() -> Expected<nlohmann::json> {
              steps.push_back("fetch");
              return user;
            }};
  }

  std::ostringstream out, err;
  std::vector<std::string> steps;
  bool folder_kept = true;
  Status restore_result;
  // The document that stands for the signed-in user. An error here plays the part of refused
  // credentials.
  Expected<nlohmann::json> user = nlohmann::json{{"name", "Ann Example"}, {"id", "u1"}};
};

TEST_F(RunContextInitTest, ProvedCredentialsAreWelcomedByTheUsersName) {
  // A name that is a number, or a document that is not an object, does not spoil the set-up: the
  // welcome merely leaves the name out.
  const std::pair<nlohmann::json, const char*> cases[] = {
      {nlohmann::json{{"name", "Ann Example"}}, "Welcome Ann Example, everything is now set up.\n"},
      {nlohmann::json{{"name", 7}}, "Welcome, everything is now set up.\n"},
      {nlohmann::json::array(), "Welcome, everything is now set up.\n"},
  };
  for (const auto& [document, welcome] : cases) {
    out.str("");
    steps.clear();
    user = document;
    Status s = RunContextInit(Options());
    ASSERT_TRUE(s) << s.error().message();
    // On success the folder's restore function is not called and no context is removed.
    EXPECT_EQ(steps, (std::vector<std::string>{"keep", "setup https://tenant.eu.kivocloud.dev ''", "fetch"}));
    EXPECT_EQ(out.str(), welcome);
    EXPECT_EQ(err.str(), "");
  }
}

TEST_F(RunContextInitTest, RefusedCredentialsPutTheFolderBackOrRemoveTheContext) {
  user = std::unexpected(Error("401 Unauthorized"));
  const std::string said =
      "Failed to validate context, it might be incorrect.\nPerhaps the supplied credentials are faulty?\n";
  struct Case {
    const char* what;
    bool kept;
    std::vector<std::string> undo;
  };
  // Exactly one undo runs. A kept folder is restored as a whole, with no removal after it; without
  // one, the new context is removed by its name.
  const Case cases[] = {
      {"the folder was kept", true, {"restore"}},
      {"the folder could not be read", false, {"remove tenant.eu.kivocloud.dev"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    out.str("");
    err.str("");
    steps.clear();
    folder_kept = c.kept;
    Status s = RunContextInit(Options());
    ASSERT_FALSE(s);
    // The error returned is the one from fetching the user. The explanation goes to the error
    // stream, and the normal output stays empty.
    EXPECT_EQ(s.error().message(), "401 Unauthorized");
    std::vector<std::string> expected{"keep", "setup https://tenant.eu.kivocloud.dev ''", "fetch"};
    expected.insert(expected.end(), c.undo.begin(), c.undo.end());
    EXPECT_EQ(steps, expected);
    EXPECT_EQ(out.str(), "");
    EXPECT_EQ(err.str(), said);
  }

  // An undo that fails is said after them, on the same stream.
  err.str("");
  folder_kept = true;
  // The failed undo adds its cause to the text already printed. The message names the context even
  // though it was the folder's restore that failed, and it ends without a line break.
  restore_result = std::unexpected(Error("permission denied"));
  ASSERT_FALSE(RunContextInit(Options()));
  EXPECT_EQ(err.str(),
            said + "Failed to remove invalid context: tenant.eu.kivocloud.dev, Err: permission denied");
}

TEST_F(RunContextInitTest, ASetUpThatFailsCallsNothingAndSaysNothing) {
  auto options = Options();
  options.name = "mine";
  // Fails after the folder has been kept. The steps below show that the folder is not restored in
  // that case and that the user is not fetched.
  options.setup_context = [this](std::string_view, std::string_view name,
                                 std::ostream&) -> Expected<std::string> {
    steps.push_back("setup '" + std::string(name) + "'");
    return std::unexpected(Error("EOF"));
  };
  Status s = RunContextInit(options);
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().message(), "EOF");
  EXPECT_EQ(steps, (std::vector<std::string>{"keep", "setup 'mine'"}));
  EXPECT_EQ(out.str(), "");
  EXPECT_EQ(err.str(), "");
}

// The context commands as a user runs them read and write the contexts through the run's
// services: a run handed its own stores touches no file, and what the stores give is what the
// commands say.
TEST(ContextCommands, ReadAndWriteTheContextsThroughTheRunsStores) {
  std::vector<std::string> calls;
  std::ostringstream out, err;
  // Holds the stores that the commands use in place of the files. They write to calls by
  // reference, so the run must not be used after this test's locals are gone.
  services::Services run;
  run.out = &out;
  run.err = &err;
  run.config.read_contexts = [&]() -> Expected<std::shared_ptr<dynconf::ContextHandler>> {
    calls.push_back("read");
    return TwoContexts();
  };
  run.config.remove_context = [&](std::string_view name) -> Expected<std::pair<std::string, bool>> {
    calls.push_back("rm " + std::string(name));
    if (name == "gone") return errors::Fail("context gone not found");
    // "dev" is the one context counted as current, so "rm ci dev" prints the message because of
    // its second name.
    return std::pair{std::string(name), name == "dev"};
  };
  run.config.use_context = [&](std::string_view name) -> Expected<std::string> {
    calls.push_back("use " + std::string(name));
    return std::string(name);
  };
  run.config.clear_context = [&]() -> Expected<std::string> {
    calls.push_back("clear");
    return std::string("dev");
  };
  run.config.rename_context = [&](std::string_view from, std::string_view to) -> Status {
    calls.push_back("rename " + std::string(from) + " " + std::string(to));
    return {};
  };
  // Each line is run with the same stores and its output compared whole. A rename succeeds without
  // saying anything.
  const std::pair<std::vector<std::string>, std::string> lines[] = {
      {{"context", "rm", "ci", "dev"}, "Context: <NONE>\n"},
      {{"context", "use", "ci"}, "Context: ci\n"},
      {{"context", "clear"}, "Context: <NONE>\n"},
      {{"context", "rename", "ci", "qa"}, ""},
  };
  for (const auto& [args, said] : lines) {
    out.str("");
    ASSERT_TRUE(internal::ExecuteKivoCommand(args, run)) << args[1] << ": " << err.str();
    EXPECT_EQ(out.str(), said) << args[1];
  }
  out.str("");
  ASSERT_TRUE(internal::ExecuteKivoCommand({"context", "get", "dev"}, run)) << err.str();
  EXPECT_NE(out.str().find("https://127.0.0.1:9"), std::string::npos) << out.str();
  // The failure's text is looked for on the error stream, where the program's entry prints it.
  EXPECT_FALSE(internal::ExecuteKivoCommand({"context", "rm", "gone"}, run));
  EXPECT_NE(err.str().find("context gone not found"), std::string::npos) << err.str();
  // The order is that of the command lines above. "read" appears once, for get, so rm, use, clear
  // and rename work without loading the contexts first.
  EXPECT_EQ(calls, (std::vector<std::string>{"rm ci", "rm dev", "use ci", "clear", "rename ci qa", "read",
                                              "rm gone"}));
}

// The commands fill the record their run gets: the arguments, the command's stream, and the
// stores of a run that was handed none, which are the files' own.
TEST(CreateContextCommands, FillTheRecordTheirRunGets) {
  std::vector<ContextRmOptions> removed;
  std::vector<ContextRenameOptions> renamed;
  cli::Command root;
  root.Use = "kivo";
  auto group = std::make_unique<cli::Command>();
  group->Use = "context";
  // Keeps the record instead of removing anything, so the callback inside it can be examined
  // without being called.
  group->AddCommand(CreateContextRmCommand("kivo", [&](const ContextRmOptions& o) -> Status {
    removed.push_back(o);
    return {};
  }));
  group->AddCommand(CreateContextRenameCommand("kivo", [&](const ContextRenameOptions& o) -> Status {
    renamed.push_back(o);
    return {};
  }));
  root.AddCommand(std::move(group));
  std::ostringstream out, err;
  root.SetOut(&out);
  root.SetErr(&err);
  root.SetArgs({"context", "rm", "ci", "dev"});
  ASSERT_TRUE(root.Execute()) << err.str();
  // "mv" is another name for rename and fills the same record.
  root.SetArgs({"context", "mv", "ci", "qa"});
  ASSERT_TRUE(root.Execute()) << err.str();
  // One name is too few for a rename. The command refuses it, so renamed still holds a single
  // record below.
  root.SetArgs({"context", "rename", "ci"});
  EXPECT_FALSE(root.Execute());
  ASSERT_EQ(removed.size(), 1u);
  EXPECT_EQ(removed[0].names, (std::vector<std::string>{"ci", "dev"}));
  EXPECT_EQ(removed[0].out, &out);
  using Remover = Expected<std::pair<std::string, bool>> (*)(std::string_view);
  // The assertion fails if the callback holds anything but a plain function of this type. That
  // also keeps the next line from following a null pointer.
  ASSERT_TRUE(removed[0].remove_context.target<Remover>());
  EXPECT_EQ(*removed[0].remove_context.target<Remover>(), &dynconf::RemoveContext);
  ASSERT_EQ(renamed.size(), 1u);
  EXPECT_EQ(renamed[0].old_name, "ci");
  EXPECT_EQ(renamed[0].new_name, "qa");
  using Renamer = Status (*)(std::string_view, std::string_view);
  ASSERT_TRUE(renamed[0].rename_context.target<Renamer>());
  EXPECT_EQ(*renamed[0].rename_context.target<Renamer>(), &dynconf::RenameContext);
}

}  // namespace
}  // namespace kivo::standard

namespace kivo::standard {
namespace {

TEST_F(StandardCommandRecordsTest, ContextCreateUpdateLoginAndInitFillTheirRecords) {
  std::vector<ContextCreateOptions> created;
  std::vector<ContextUpdateOptions> updated;
  std::vector<ContextLoginOptions> logins;
  std::vector<ContextInitOptions> inits;
  // Called for every Run, as each one builds a fresh root. The recorders append to the same
  // vectors each time, so the sizes checked below are totals over the whole test.
  auto add = [&](cli::Command& root) {
    auto group = std::make_unique<cli::Command>();
    group->Use = "context";
    group->AddCommand(CreateContextCreateCommand("kivo", Recorder(created)));
    group->AddCommand(CreateContextUpdateCommand("kivo", Recorder(updated)));
    group->AddCommand(CreateContextLoginCommand("kivo", Recorder(logins)));
    group->AddCommand(CreateContextInitCommand(Recorder(inits)));
    root.AddCommand(std::move(group));
  };
  ASSERT_TRUE(Run(add, {"context", "create", "ci", "--server", "https://127.0.0.1:1", "--comment", "c"}))
      << err_.str();
  ASSERT_TRUE(Run(add, {"context", "update", "ci", "--comment", "d"})) << err_.str();
  ASSERT_TRUE(Run(add, {"context", "login"})) << err_.str();
  ASSERT_TRUE(Run(add, {"context", "login", "ci"})) << err_.str();
  ASSERT_TRUE(Run(add, {"context", "init"})) << err_.str();
  ASSERT_TRUE(Run(add, {"context", "init", "t", "--server", "https://127.0.0.1:1"})) << err_.str();
  // Create needs a name and login takes one at most. Both lines are refused before a record is
  // made, which leaves one create and two logins below.
  EXPECT_FALSE(Run(add, {"context", "create"}));
  EXPECT_FALSE(Run(add, {"context", "login", "a", "b"}));

  ASSERT_EQ(created.size(), 1u);
  EXPECT_EQ(created[0].name, "ci");
  ASSERT_TRUE(created[0].properties.contains("server"));
  EXPECT_EQ(created[0].properties.at("server").AsString(), "https://127.0.0.1:1");
  ASSERT_TRUE(created[0].properties.contains("comment"));
  EXPECT_EQ(created[0].properties.at("comment").AsString(), "c");
  using Store = Status (*)(std::string_view, const dynconf::Map&);
  // The same pointer type serves create and update, since both stores take a name and a map. The
  // address compared next tells them apart.
  ASSERT_TRUE(created[0].create_context.target<Store>());
  EXPECT_EQ(*created[0].create_context.target<Store>(), &dynconf::CreateContext);
  ASSERT_EQ(updated.size(), 1u);
  EXPECT_EQ(updated[0].name, "ci");
  ASSERT_TRUE(updated[0].properties.contains("comment"));
  EXPECT_EQ(updated[0].properties.at("comment").AsString(), "d");
  // Only what the command line sets changes.
  EXPECT_FALSE(updated[0].properties.contains("server"));
  ASSERT_TRUE(updated[0].update_context.target<Store>());
  EXPECT_EQ(*updated[0].update_context.target<Store>(), &dynconf::UpdateContext);

  ASSERT_EQ(logins.size(), 2u);
  // Login without an argument passes an empty name, which the run takes as the current context.
  EXPECT_EQ(logins[0].name, "");
  EXPECT_EQ(logins[1].name, "ci");
  using Exists = Expected<bool> (*)(std::string_view);
  ASSERT_TRUE(logins[1].context_exists.target<Exists>());
  EXPECT_EQ(*logins[1].context_exists.target<Exists>(), &dynconf::ContextExists);

  ASSERT_EQ(inits.size(), 2u);
  // Nothing is filled in for a server or name that was not given; both stay empty in the record.
  EXPECT_EQ(inits[0].server, "");
  EXPECT_EQ(inits[0].name, "");
  EXPECT_EQ(inits[1].server, "https://127.0.0.1:1");
  EXPECT_EQ(inits[1].name, "t");
  // The streams are members of the fixture, so their addresses are the same for each Run and can
  // be compared after the roots are gone.
  EXPECT_EQ(inits[1].out, &out_);
  EXPECT_EQ(inits[1].err, &err_);
  // A bool test on the function object: it must hold something, but which function is left open
  // here.
  EXPECT_TRUE(inits[1].remove_context);
}

}  // namespace
}  // namespace kivo::standard
