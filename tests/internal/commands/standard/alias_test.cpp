/*
 * Checks how aliases are listed, added, updated and removed without touching an alias file. The
 * run functions are called first with a small command tree and a fake file, which show what is
 * refused before the write and what is passed on. The last test goes through real command lines
 * and captures the records they fill. There the stored callbacks are compared with the
 * configuration functions that do the actual work.
 */
#include "internal/commands/standard/alias.h"

#include <gtest/gtest.h>

#include <sstream>

#include "platform/cli/command.h"

namespace kivo::standard {
namespace {

// The entry without aliases in the middle prints nothing, not even an empty line.
TEST(RunAliasLs, WritesEveryAliasOfEveryEntryInTheFilesOrder) {
  std::ostringstream out;
  AliasLsOptions options{.out = &out, .read_aliases = [] {
                           return Expected<std::vector<configuration::AliasEntry>>(
                               std::vector<configuration::AliasEntry>{
                                   {.aliases = {{"i", "item ls"}, {"b", "app bookmark ls --app x"}}},
                                   {.aliases = {}},
                                   {.aliases = {{"a", "item ls"}}},
                               });
                         }};
  ASSERT_TRUE(RunAliasLs(options));
  EXPECT_EQ(out.str(), "i: item ls\nb: app bookmark ls --app x\na: item ls\n");
}

TEST(RunAliasLs, AFileThatCannotBeReadIsTheErrorAndNothingIsWritten) {
  std::ostringstream out;
  // The callback holds this by reference, so it has to live until the run is over.
  const Error cause("yaml: line 2: mapping values are not allowed in this context");
  AliasLsOptions options{.out = &out, .read_aliases = [&cause]() -> Expected<std::vector<configuration::AliasEntry>> {
                           return std::unexpected(cause);
                         }};
  Status s = RunAliasLs(options);
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().message(),
            "error reading alias file: yaml: line 2: mapping values are not allowed in this context");
  EXPECT_EQ(out.str(), "");
}

// A small tree to check aliases against: "item ls" and "alias" under the root.
class AliasTree {
 public:
  // Each parent takes ownership of its children. "ls" goes under "item" before "item" is moved
  // into the root, because the local pointer is null after the move.
  AliasTree() {
    root_.Use = "kivo";
    auto item = std::make_unique<cli::Command>();
    item->Use = "item";
    auto ls = std::make_unique<cli::Command>();
    ls->Use = "ls";
    item->AddCommand(std::move(ls));
    root_.AddCommand(std::move(item));
    auto alias = std::make_unique<cli::Command>();
    alias->Use = "alias";
    root_.AddCommand(std::move(alias));
  }
  // Points into this object, so the tree must outlive the options that hold it.
  cli::Command* root() { return &root_; }

 private:
  cli::Command root_;
};

// Records what reaches the alias file.
struct FakeAliasFile {
  std::vector<std::vector<std::string>> written;
  // Success unless a test sets an error.
  Status answer;
  // The returned function refers to this object, which must outlive it. The words are noted before
  // the answer is given, so a write that the file refuses is still found in written.
  std::function<Status(const std::vector<std::string>&)> writer() {
    return [this](const std::vector<std::string>& words) {
      written.push_back(words);
      return answer;
    };
  }
};

TEST(RunAliasAddAndUpdate, AnAcceptedAliasReachesTheFileWithItsWordsAsGiven) {
  using Words = std::vector<std::string>;
  // A command may come as separate words or as one quoted word with its flags. The last case uses
  // the name "alias", which is a command in the tree and is still accepted, unlike "item" in the
  // refused cases.
  for (const Words& words :
       {Words{"i", "item", "ls"}, Words{"q", "item ls --limit 2", "--raw"}, Words{"alias", "item"}}) {
    AliasTree tree;
    FakeAliasFile added, updated;
    ASSERT_TRUE(RunAliasAdd({.words = words, .root = tree.root(), .write = added.writer()})) << words[0];
    ASSERT_TRUE(RunAliasUpdate({.words = words, .root = tree.root(), .write = updated.writer()})) << words[0];
    // The words arrive unsplit: "item ls --limit 2" is still one element.
    EXPECT_EQ(added.written, std::vector<Words>{words});
    EXPECT_EQ(updated.written, std::vector<Words>{words});
  }
}

TEST(RunAliasAddAndUpdate, ARefusedAliasNeverReachesTheFile) {
  struct Case {
    std::vector<std::string> words;
    bool adding;
    std::string message;
  };
  // The name "item" is tried with add alone, because update accepts it, as the next test shows.
  // The other two faults, an unknown command and an unclosed quote, give the same message for add
  // and update.
  const Case cases[] = {
      {{"item", "item", "ls"},
       true,
       "invalid argument: Alias name \"item\" is already a command, please use a different name"},
      {{"x", "nosuch", "ls"},
       true,
       "invalid argument: Alias \"x\" must start with a command: unknown command \"nosuch\" for \"kivo\""},
      {{"x", "nosuch"},
       false,
       "invalid argument: Alias \"x\" must start with a command: unknown command \"nosuch\" for \"kivo\""},
      {{"x", "item \"ls"}, true, "invalid argument: unclosed quote in the command line argument: item \"ls"},
      {{"x", "item \"ls"}, false, "invalid argument: unclosed quote in the command line argument: item \"ls"},
  };
  for (const Case& c : cases) {
    AliasTree tree;
    FakeAliasFile file;
    Status s = c.adding ? RunAliasAdd({.words = c.words, .root = tree.root(), .write = file.writer()})
                        : RunAliasUpdate({.words = c.words, .root = tree.root(), .write = file.writer()});
    ASSERT_FALSE(s) << c.words[1];
    EXPECT_EQ(s.error().message(), c.message);
    // Refusal comes before the write, so the file's function is not called at all.
    EXPECT_TRUE(file.written.empty()) << c.words[1];
  }
}

TEST(RunAliasAddAndUpdate, UpdateKeepsANameThatIsACommandAndTheFilesRefusalIsTheError) {
  AliasTree tree;
  FakeAliasFile file;
  // The words are found in written below, so this error came from the file and was passed on
  // without a prefix.
  file.answer = std::unexpected(Error("not found: Alias with name \"item\" does not exist"));
  Status s = RunAliasUpdate({.words = {"item", "item", "ls"}, .root = tree.root(), .write = file.writer()});
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().message(), "not found: Alias with name \"item\" does not exist");
  EXPECT_EQ(file.written, (std::vector<std::vector<std::string>>{{"item", "item", "ls"}}));
}

// The commands as a user runs them fill the record their run gets: the words as given, the tree's
// root, the alias file's own writers; a count of arguments the command refuses runs nothing.
TEST(CreateAliasCommands, FillTheRecordTheirRunGets) {
  using Words = std::vector<std::string>;
  using Writer = Status (*)(const Words&);
  std::vector<AliasAddOptions> added;
  std::vector<AliasUpdateOptions> updated;
  std::vector<AliasRmOptions> removed;
  cli::Command root;
  root.Use = "kivo";
  auto group = std::make_unique<cli::Command>();
  group->Use = "alias";
  // Takes the place of the real run, so that the command's parsing can be seen without an alias
  // being stored.
  group->AddCommand(CreateAliasAddCommand("kivo", [&](const AliasAddOptions& o) -> Status {
    added.push_back(o);
    return {};
  }));
  group->AddCommand(CreateAliasUpdateCommand("kivo", [&](const AliasUpdateOptions& o) -> Status {
    updated.push_back(o);
    return {};
  }));
  group->AddCommand(CreateAliasRmCommand("kivo", [&](const AliasRmOptions& o) -> Status {
    removed.push_back(o);
    return {};
  }));
  root.AddCommand(std::move(group));
  std::ostringstream out, err;
  root.SetOut(&out);
  root.SetErr(&err);
  // One tree serves the five command lines, with the arguments replaced before each run.
  auto run = [&](Words args) {
    root.SetArgs(std::move(args));
    return root.Execute();
  };
  ASSERT_TRUE(run({"alias", "add", "i", "item ls", "-"})) << err.str();
  ASSERT_TRUE(run({"alias", "update", "i", "item"})) << err.str();
  ASSERT_TRUE(run({"alias", "rm", "i"})) << err.str();
  // Too few words for add and too many for rm. The sizes of 1 checked below show that neither
  // reached its run function.
  EXPECT_FALSE(run({"alias", "add", "i"}));
  EXPECT_FALSE(run({"alias", "rm", "i", "j"}));
  ASSERT_EQ(added.size(), 1u);
  EXPECT_EQ(added[0].words, (Words{"i", "item ls", "-"}));
  // The top of the tree, not the "alias" group, since an alias's command is looked up from there.
  EXPECT_EQ(added[0].root, &root);
  // target gives null unless the function object holds exactly this pointer type. The assertion
  // thus guards the dereference below, which then compares the address of the function held.
  ASSERT_TRUE(added[0].write.target<Writer>());
  EXPECT_EQ(*added[0].write.target<Writer>(), &configuration::AddAlias);
  ASSERT_EQ(updated.size(), 1u);
  EXPECT_EQ(updated[0].words, (Words{"i", "item"}));
  EXPECT_EQ(updated[0].root, &root);
  ASSERT_TRUE(updated[0].write.target<Writer>());
  EXPECT_EQ(*updated[0].write.target<Writer>(), &configuration::UpdateAlias);
  ASSERT_EQ(removed.size(), 1u);
  EXPECT_EQ(removed[0].name, "i");
  using Remover = Status (*)(std::string_view);
  ASSERT_TRUE(removed[0].remove.target<Remover>());
  EXPECT_EQ(*removed[0].remove.target<Remover>(), &configuration::RmAlias);
}

}  // namespace
}  // namespace kivo::standard
