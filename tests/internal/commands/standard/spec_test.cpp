// The "spec" commands: "spec add" with a validator that refuses a file, and the run functions
// with their own registry, streams and listing.
#include "internal/commands/standard/spec.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <sstream>

#include "generated/iterator.h"
#include "internal/commands/standard/docs.h"
#include "internal/commands/standard/standard.h"
#include "internal/commands/standard/templates.h"
#include "internal/log/log.h"
#include "tests/fakes/certs.h"
#include "tests/internal/commands/standard/command_records_fixture.h"

namespace kivo::standard {
namespace {

// Validator stub that refuses exactly one path and records each path it is asked about. An empty
// vector means the file is accepted. The refused path gets two errors rather than one, so a test
// can tell whether the command reports each problem or just the first.
class RefuseNamed final : public SpecValidator {
 public:
  explicit RefuseNamed(std::string refused) : refused_(std::move(refused)) {}
  // The path is recorded before the comparison, so `seen` also holds the refused path. When the
  // caller stops at a refusal, that path is the last entry.
  std::vector<Error> Validate(const std::string& path) override {
    seen.push_back(path);
    if (path != refused_) return {};
    return {Error("no paths"), Error("no title")};
  }
  std::vector<std::string> seen;

 private:
  std::string refused_;
};

// Fixture that points the CLI at a fresh temporary home through environment variables and captures
// the log in a string. The variables are process-wide, so they must be set before a command or
// registry is opened and unset again afterwards.
class SpecValidatorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("KIVO_CLI_USER_HOME_DIR", home_.path().c_str(), 1);
    setenv("KIVO_CLI_SKIP_UPDATE_CHECK", "true", 1);
    // From here on the log writes into a member of the fixture, so TearDown has to redirect it
    // before that member is destroyed.
    log::Start(log_);
  }
  void TearDown() override {
    // GoogleTest calls TearDown before it destroys the fixture. Switching back to stderr here
    // keeps the log from holding a reference to the dead `log_`.
    log::Start(log::StderrWriter());
    unsetenv("KIVO_CLI_USER_HOME_DIR");
    unsetenv("KIVO_CLI_SKIP_UPDATE_CHECK");
  }
  // Builds a new command tree for each call, so flags parsed in one call do not reach the next.
  // The streams belong to the fixture and keep their text, so a second call in the same test
  // appends to what the first one wrote.
  Status Run(SpecValidator* validator, std::vector<std::string> args) {
    auto root = CreateRootCommand("kivo", "");
    root->AddCommand(CreateSpecCommand("kivo", nullptr, validator));
    root->SetArgs(std::move(args));
    root->SetOut(&out_);
    root->SetErr(&err_);
    return root->Execute();
  }
  fakes::TempDir home_;
  fakes::TempDir work_;
  std::ostringstream log_, out_, err_;
};

TEST_F(SpecValidatorTest, FirstRefusedFileStopsTheAddWithEveryProblem) {
  std::string good = work_.Write("good.json", R"({"openapi":"3.0.0","info":{"title":"Good"},
      "paths":{"/api/v1/goods":{"get":{"responses":{"200":{"description":"ok"}}}}}})");
  std::string bad = work_.Write("bad.json", R"({"openapi":"3.0.0","info":{"title":"Bad"},"paths":{}})");
  std::string later = work_.Write("later.json", R"({"openapi":"3.0.0","info":{"title":"Later"},"paths":{}})");
  // The refused file stands in the middle on purpose: `good` shows what happens to a file accepted
  // earlier, and `later` shows whether validation goes on after a refusal.
  RefuseNamed validator(bad);
  Status s = Run(&validator, {"spec", "add", good, bad, later});
  ASSERT_FALSE(s.has_value());
  // The message is one head line naming the refused path, then each validator error on its own
  // line, indented by seven spaces.
  EXPECT_EQ(s.error().message(), "failed to add spec \"" + bad + "\":\n       no paths\n       no title");
  // `later` is missing from the list, so the add stops at the first refused file.
  EXPECT_EQ(validator.seen, (std::vector<std::string>{good, bad}));
  // `good` had already passed, yet no registry file exists. Registration must therefore wait until
  // the whole list has been validated; adding files one by one would break this.
  EXPECT_FALSE(std::filesystem::exists(home_.path() + "/.kivo/specs.yml")) << "nothing is registered";

  // The same file is accepted when added alone, which shows that the earlier failure came from
  // `bad` and left nothing behind that blocks a retry. No name is given, and the log shows "good",
  // like the file name without its extension.
  Status ok = Run(&validator, {"spec", "add", good});
  ASSERT_TRUE(ok.has_value()) << ok.error().message();
  EXPECT_NE(log_.str().find("Added specification [\"good\"]"), std::string::npos) << log_.str();
}

// The registry of the fixture's home folder, with descriptions registered through it.
class SpecRunTest : public SpecValidatorTest {
 protected:
  // Registers a description of that title under `name`; gives its path.
  std::string Register(const std::string& name, const std::string& title) {
    // The title is pasted into the JSON without escaping, so it must not contain quotes or
    // backslashes. The version 2.1 is fixed here and turns up again in the expected output of the
    // get test.
    std::string path = work_.Write(name + ".json", R"({"openapi":"3.0.0","info":{"title":")" + title +
                                                       R"(","version":"2.1"},"paths":{}})");
    // The manager finds the registry through the home variable set in SetUp. It goes out of scope
    // when this helper returns, so what the tests see later has been read back from disk.
    auto mgr = externalspecsmgr::SpecManager::NewSpecManager();
    // EXPECT rather than ASSERT, because the ASSERT macros return without a value and this helper
    // returns a string.
    EXPECT_TRUE(mgr) << mgr.error().message();
    auto added = mgr->Add({path}, {name});
    EXPECT_TRUE(added) << added.error().message();
    return path;
  }
  // An opener that fails each time it is called, with a fixed message the commands are expected to
  // pass on unchanged behind their own head.
  static OpenSpecRegistry Unreadable() {
    return []() -> Expected<externalspecsmgr::SpecManager> {
      return std::unexpected(Error("yaml: line 1: did not find expected key"));
    };
  }
};

TEST_F(SpecRunTest, AnUnreadableRegistryIsEachCommandsErrorAndNothingElseHappens) {
  std::vector<std::string> forgotten;
  bool listed = false;
  // The four run functions are called while this array is initialised, from top to bottom, so they
  // have finished before the first check below. Each entry pairs the head expected in the error
  // with the status that came back. The callbacks given to rm and get serve only to reveal a call
  // that should not happen.
  const std::pair<std::string, Status> runs[] = {
      {"failed to add specs: ", RunSpecAdd({.paths = {work_.path() + "/a.json"},
                                            .names = {},
                                            .validator = nullptr,
                                            .note = "n",
                                            .open_registry = Unreadable(),
                                            .file_clock = {}})},
      {"failed to remove specs: ",
       RunSpecRm({.names = {"a"},
                  .note = "n",
                  .open_registry = Unreadable(),
                  .forget = [&](const std::string& path) { forgotten.push_back(path); }})},
      {"failed to retrieve spec list: ", RunSpecLs({.out = &out_, .open_registry = Unreadable()})},
      {"failed to get spec: ",
       RunSpecGet({.name = "a",
                   .out = &out_,
                   .open_registry = Unreadable(),
                   .operations = [&](const std::string&) -> std::optional<std::string> {
                     // Set only if get goes on to list operations although the registry could not
                     // be opened.
                     listed = true;
                     return "rows";
                   }})},
  };
  for (const auto& [head, status] : runs) {
    ASSERT_FALSE(status) << head;
    EXPECT_EQ(status.error().message(), head + "yaml: line 1: did not find expected key");
  }
  EXPECT_EQ(out_.str(), "");
  // Flush before reading, so that a line still held by the log would show up and the empty string
  // really means nothing was logged.
  log::Flush();
  EXPECT_EQ(log_.str(), "");
  EXPECT_TRUE(forgotten.empty());
  EXPECT_FALSE(listed);
}

TEST_F(SpecRunTest, MoreNamesThanFilesIsRefusedBeforeTheRegistryIsOpened) {
  bool opened = false;
  // Two names against one path. The JSON file is never written and the opener is a working one, so
  // the only thing that can produce this message is the comparison of the two counts, with the
  // names counted first and the paths second.
  Status s = RunSpecAdd({.paths = {work_.path() + "/a.json"},
                         .names = {"a", "b"},
                         .validator = nullptr,
                         .note = "n",
                         .open_registry = [&opened]() -> Expected<externalspecsmgr::SpecManager> {
                           opened = true;
                           return externalspecsmgr::SpecManager::NewSpecManager();
                         },
                         .file_clock = {}});
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().message(), "2 Names provided for 1 Specifications");
  EXPECT_FALSE(opened);
}

TEST_F(SpecRunTest, LsAndGetWriteTheRegistryAndGetAppendsTheOperationsOfTheRegisteredFile) {
  // Beta is registered before alpha, so the expected listing "alpha, beta" proves that ls orders
  // by name and not by time of registration.
  const std::string beta = Register("beta", "Beta API");
  Register("alpha", "Alpha API");
  // The opener is the real factory. Each run opens the registry anew and so depends on what
  // Register saved.
  ASSERT_TRUE(RunSpecLs({.out = &out_, .open_registry = &externalspecsmgr::SpecManager::NewSpecManager}));
  EXPECT_EQ(out_.str(), "alpha\nbeta\n");

  // What get prints before any operations. The file path is the one Register returned, so the
  // registry refers to the original file.
  const std::string lines = "name: beta\nAPI-title: Beta API\nversion: 2.1\nfilepath: " + beta + "\n";
  std::vector<std::string> asked;
  // Makes a listing stub that returns the given rows, where nullopt stands for "no rows". The rows
  // are captured by value because they must outlive this call, while `asked` is shared by
  // reference, so calls from several runs collect in one list.
  auto operations = [&asked](std::optional<std::string> rows) {
    return [&asked, rows](const std::string& path) {
      asked.push_back(path);
      return rows;
    };
  };
  // A separate stream for each case: rows, a listing that gives nothing, and no listing function
  // at all.
  std::ostringstream with_rows, without_rows, unlisted;
  ASSERT_TRUE(RunSpecGet({.name = "beta",
                          .out = &with_rows,
                          .open_registry = &externalspecsmgr::SpecManager::NewSpecManager,
                          .operations = operations("GET /a  beta a ls\n")}));
  ASSERT_TRUE(RunSpecGet({.name = "beta",
                          .out = &without_rows,
                          .open_registry = &externalspecsmgr::SpecManager::NewSpecManager,
                          .operations = operations(std::nullopt)}));
  ASSERT_TRUE(RunSpecGet({.name = "beta",
                          .out = &unlisted,
                          .open_registry = &externalspecsmgr::SpecManager::NewSpecManager,
                          .operations = {}}));
  // The rows follow the file path line exactly as the callback returned them, with no separator or
  // heading added.
  EXPECT_EQ(with_rows.str(), lines + "GET /a  beta a ls\n");
  EXPECT_EQ(without_rows.str(), lines);
  EXPECT_EQ(unlisted.str(), lines);
  // Two entries for three runs: an empty `operations` has to be tested before it is called, since
  // calling an empty std::function throws. The callback receives the file path of the description
  // and not its registered name.
  EXPECT_EQ(asked, (std::vector<std::string>{beta, beta}));

  std::ostringstream missing;
  Status s = RunSpecGet({.name = "gamma",
                         .out = &missing,
                         .open_registry = &externalspecsmgr::SpecManager::NewSpecManager,
                         .operations = operations("rows")});
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().message(), "failed to get spec: unable to find spec named: gamma");
  EXPECT_EQ(missing.str(), "");
  // Still two, so an unknown name ends the run before the listing is asked. The stub would have
  // returned "rows", which would also have shown in `missing`.
  EXPECT_EQ(asked.size(), 2u);
}

TEST_F(SpecRunTest, RmForgetsWhatWasKeptOfTheDescriptionsThatLeftTheRegistryOnly) {
  const std::string alpha = Register("alpha", "Alpha API");
  const std::string beta = Register("beta", "Beta API");
  const std::string gamma = Register("gamma", "Gamma API");
  std::vector<std::string> forgotten;
  auto forget = [&forgotten](const std::string& path) { forgotten.push_back(path); };
  // One description is given by name and the other by file path; both forms identify a registered
  // entry.
  ASSERT_TRUE(RunSpecRm({.names = {"gamma", alpha},
                         .note = "n",
                         .open_registry = &externalspecsmgr::SpecManager::NewSpecManager,
                         .forget = forget}));
  // The callback gets paths even where a name was typed. Their order is alpha, gamma although the
  // arguments were gamma, alpha, so callers must not rely on argument order.
  EXPECT_EQ(forgotten, (std::vector<std::string>{alpha, gamma}));
  log::Flush();
  // The comparison is exact, so registering the three descriptions through the manager must not
  // log anything either.
  EXPECT_EQ(log_.str(), "Removed 2 specifications.\n");
  // A newly opened manager is used so that the check covers the saved registry and not state held
  // in memory by the run.
  auto left = externalspecsmgr::SpecManager::NewSpecManager();
  ASSERT_TRUE(left);
  EXPECT_EQ(left->List(), std::vector<std::string>{"beta"});

  // One name that is not registered refuses the whole removal.
  forgotten.clear();
  // "beta" is registered and "delta" is not. Names must be checked before anything is removed, or
  // beta would be lost along with the failed request.
  Status s = RunSpecRm({.names = {"beta", "delta"},
                        .note = "n",
                        .open_registry = &externalspecsmgr::SpecManager::NewSpecManager,
                        .forget = forget});
  ASSERT_FALSE(s);
  // `rfind(text, 0) == 0` is a prefix test; the rest of the message is left open.
  EXPECT_EQ(s.error().message().rfind("failed to remove specs: spec \"", 0), 0u) << s.error().message();
  EXPECT_TRUE(forgotten.empty());
  EXPECT_TRUE(externalspecsmgr::SpecManager::NewSpecManager()->specs().contains("beta"));
}

}  // namespace
}  // namespace kivo::standard

namespace kivo::standard {
namespace {

// Checks how command lines turn into option records. Recorders take the place of the run
// functions, so each successful run appends one record to its vector and no docs, templates or
// registry entries are made.
TEST_F(StandardCommandRecordsTest, DocsTemplatesAndSpecFillTheirRecords) {
  std::vector<GenerateDocsOptions> docs;
  std::vector<GenerateTemplatesOptions> templates;
  std::vector<SpecAddOptions> added;
  std::vector<SpecRmOptions> removed;
  std::vector<SpecLsOptions> listed;
  std::vector<SpecGetOptions> got;
  // Handed to every Run call below to install the commands. The vectors are captured by reference
  // and keep growing from run to run, which is why the sizes checked later count several runs.
  auto add = [&](cli::Command& root) {
    root.AddCommand(CreateGenerateDocsCommand(Recorder(docs)));
    // The templates factory returns just a handler, unlike the docs and spec factories, so the
    // command around it is built here.
    auto t = std::make_unique<cli::Command>();
    t->Use = "generate-templates";
    t->RunE = CreateGenerateTemplatesCommand(Recorder(templates));
    root.AddCommand(std::move(t));
    root.AddCommand(CreateSpecCommand(
        "kivo", nullptr, nullptr,
        {.add = Recorder(added), .rm = Recorder(removed), .ls = Recorder(listed), .get = Recorder(got)}));
  };
  ASSERT_TRUE(Run(add, {"generate-docs"})) << err_.str();
  ASSERT_TRUE(Run(add, {"generate-docs", "out", "--astro"})) << err_.str();
  ASSERT_EQ(docs.size(), 2u);
  EXPECT_EQ(docs[0].folder, "./help-docs");
  EXPECT_FALSE(docs[0].astro);
  EXPECT_EQ(docs[1].folder, "out");
  EXPECT_TRUE(docs[1].astro);
  EXPECT_EQ(docs[1].root, root_.get());
  EXPECT_EQ(docs[1].out, &out_);

  ASSERT_TRUE(Run(add, {"generate-templates"})) << err_.str();
  ASSERT_TRUE(Run(add, {"generate-templates", "t"})) << err_.str();
  ASSERT_EQ(templates.size(), 2u);
  EXPECT_EQ(templates[0].folder, "./templates");
  EXPECT_EQ(templates[1].folder, "t");
  using Operations = std::unique_ptr<cmd::OperationIterator> (*)();
  // `target` returns null unless the stored callable has exactly this function pointer type, so
  // the assertion guards the dereference that follows. Comparing the pointers shows which
  // operation source is the default without iterating over it.
  ASSERT_TRUE(templates[1].operations.target<Operations>());
  EXPECT_EQ(*templates[1].operations.target<Operations>(), &generated::GetOperationIterator);

  // The trailing comma matters: "one," splits into "one" and an empty name, giving two names for
  // two files. The empty entry must be kept so that names and paths stay paired by position.
  ASSERT_TRUE(Run(add, {"spec", "add", "a.json", "b.yml", "--name", "one,"})) << err_.str();
  ASSERT_TRUE(Run(add, {"spec", "rm", "one", "two"})) << err_.str();
  ASSERT_TRUE(Run(add, {"spec", "ls"})) << err_.str();
  ASSERT_TRUE(Run(add, {"spec", "get", "one"})) << err_.str();
  // A missing argument must be refused before the run function is reached. The sizes of one
  // checked below confirm that these two runs left no record.
  EXPECT_FALSE(Run(add, {"spec", "get"}));
  EXPECT_FALSE(Run(add, {"spec", "add"}));
  ASSERT_EQ(added.size(), 1u);
  EXPECT_EQ(added[0].paths, (Words{"a.json", "b.yml"}));
  EXPECT_EQ(added[0].names, (Words{"one", ""}));
  EXPECT_EQ(added[0].validator, nullptr);
  EXPECT_FALSE(added[0].note.empty());
  EXPECT_TRUE(added[0].open_registry);
  ASSERT_EQ(removed.size(), 1u);
  EXPECT_EQ(removed[0].names, (Words{"one", "two"}));
  EXPECT_TRUE(removed[0].forget);
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_NE(listed[0].out, nullptr);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].name, "one");
  // A run with no listing lists no operations.
  EXPECT_FALSE(got[0].operations);
}

}  // namespace
}  // namespace kivo::standard
