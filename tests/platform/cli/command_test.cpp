#include "platform/cli/command.h"

#include <gtest/gtest.h>

#include <map>
#include <sstream>

namespace kivo::cli {
namespace {

struct Fixture {
  std::unique_ptr<Command> root = std::make_unique<Command>();
  std::ostringstream out, err;
  std::vector<std::string> ran;

  Fixture() {
    root->Use = "tool";
    root->Short = "A tool";
    root->SilenceErrors = true;
    root->SilenceUsage = true;
    root->PersistentFlags().BoolP("verbose", "v", false, "more output");
    root->PersistentPreRunE = [this](Command& c, const Arguments&) -> Status {
      ran.push_back("root-pre:" + c.Name());
      return {};
    };
    auto space = std::make_unique<Command>();
    space->Use = "space";
    space->Short = "Manage spaces";
    space->PersistentPreRunE = [this](Command& c, const Arguments&) -> Status {
      ran.push_back("space-pre:" + c.Name());
      return {};
    };
    auto get = std::make_unique<Command>();
    get->Use = "get <spaceId>";
    get->Short = "Get a space";
    get->Args = ExactArgs(1);
    get->Flags().StringP("name", "n", "", "the name");
    get->RunE = [this](Command& c, const Arguments& args) -> Status {
      ran.push_back("get:" + args[0] + ":" + c.Flags().GetString("name").value());
      return {};
    };
    space->AddCommand(std::move(get));
    auto create = std::make_unique<Command>();
    create->Use = "create";
    create->Short = "Create a space";
    create->Flags().StringP("type", "", "", "the type");
    (void)create->MarkFlagRequired("type");
    create->RunE = [this](Command&, const Arguments&) -> Status {
      ran.push_back("create");
      return {};
    };
    space->AddCommand(std::move(create));
    root->AddCommand(std::move(space));
    auto item = std::make_unique<Command>();
    item->Use = "item";
    item->Short = "Manage items";
    item->RunE = [](Command& c, const Arguments&) { return c.Help(); };
    root->AddCommand(std::move(item));
    root->SetOut(&out);
    root->SetErr(&err);
  }

  Status Run(std::vector<std::string> args) {
    root->SetArgs(std::move(args));
    return root->Execute();
  }
};

TEST(Command, RunsTheNearestPersistentPreRunThenTheCommand) {
  Fixture f;
  ASSERT_TRUE(f.Run({"space", "-v", "get", "abc", "--name", "x"}));
  EXPECT_EQ(f.ran, (std::vector<std::string>{"space-pre:get", "get:abc:x"}));
  Fixture g;
  ASSERT_TRUE(g.Run({"item"}));
  EXPECT_EQ(g.ran, (std::vector<std::string>{"root-pre:item"}));
}

TEST(Command, ErrorsReadAsTheParserWritesThem) {
  const std::pair<std::vector<std::string>, std::string> cases[] = {
      {{"spcae"}, "unknown command \"spcae\" for \"tool\"\n\nDid you mean this?\n\tspace\n"},
      {{"nosuch"}, "unknown command \"nosuch\" for \"tool\""},
      {{"space", "get"}, "accepts 1 arg(s), received 0"},
      {{"space", "get", "a", "b"}, "accepts 1 arg(s), received 2"},
      {{"space", "create"}, "required flag(s) \"type\" not set"},
      {{"space", "get", "a", "--bad"}, "unknown flag: --bad"},
  };
  for (const auto& [args, want] : cases) {
    Fixture f;
    auto s = f.Run(args);
    ASSERT_FALSE(s) << args[0];
    EXPECT_EQ(s.error().message(), want);
    EXPECT_EQ(f.err.str(), "") << "errors are the caller's to print";
  }
}

TEST(Command, HelpFlagAndGroupCommandsPrintHelp) {
  Fixture f;
  ASSERT_TRUE(f.Run({"space", "--help"}));
  EXPECT_EQ(f.out.str(),
            "Manage spaces\n\n"
            "Usage:\n"
            "  tool space [command]\n\n"
            "Available Commands:\n"
            "  create      Create a space\n"
            "  get         Get a space\n\n"
            "Flags:\n"
            "  -h, --help   help for space\n\n"
            "Global Flags:\n"
            "  -v, --verbose   more output\n\n"
            "Use \"tool space [command] --help\" for more information about a command.\n");
  EXPECT_TRUE(f.ran.empty());
}

TEST(Command, LeafHelpShowsUseLineAndFlags) {
  Fixture f;
  ASSERT_TRUE(f.Run({"space", "get", "-h"}));
  EXPECT_EQ(f.out.str(),
            "Get a space\n\n"
            "Usage:\n"
            "  tool space get <spaceId> [flags]\n\n"
            "Flags:\n"
            "  -h, --help          help for get\n"
            "  -n, --name string   the name\n\n"
            "Global Flags:\n"
            "  -v, --verbose   more output\n");
}

// A command's merged flags follow what changes after a first merge: a flag a parent gains, a
// flag of its own, and a move under another parent.
TEST(Command, MergedFlagsFollowLaterChangesOfTheTree) {
  Fixture f;
  Command* space = f.root->FindChild("space");
  Command* get = space->FindChild("get");
  ASSERT_NE(get, nullptr);
  auto names = [](FlagSet& fs) {
    std::string out;
    fs.VisitAll([&](Flag& flag) { out += flag.Name + " "; });
    return out;
  };
  EXPECT_EQ(names(get->InheritedFlags()), "verbose ");
  EXPECT_EQ(names(get->LocalFlags()), "name ");

  space->PersistentFlags().StringP("tenant", "", "", "the tenant");
  get->Flags().BoolP("json", "", false, "as JSON");
  EXPECT_EQ(names(get->InheritedFlags()), "tenant verbose ");
  EXPECT_EQ(names(get->LocalFlags()), "json name ");
  EXPECT_NE(get->Flags().Lookup("tenant"), nullptr);

  // Moved under "item", it no longer has the flags of "space".
  std::unique_ptr<Command> moved = space->RemoveCommand(get);
  Command* item = f.root->FindChild("item");
  item->PersistentFlags().StringP("kind", "", "", "the kind");
  item->AddCommand(std::move(moved));
  EXPECT_EQ(names(get->InheritedFlags()), "kind verbose ");
  ASSERT_TRUE(f.Run({"item", "get", "--kind", "app", "x"}));
  EXPECT_EQ(f.ran.back(), "get:x:");
  EXPECT_EQ(get->Flags().GetString("kind").value(), "app");
}

// A command moved under a parent made where its old parent was freed, holding as many persistent
// flags, reads flag sets at the addresses and sizes its first merge read: it must merge again all
// the same, and so must the command under it. A flag the root gains later reaches both.
TEST(Command, MergedFlagsFollowAMoveUnderAParentMadeWhereTheOldOneWas) {
  Fixture f;
  Command* space = f.root->FindChild("space");
  Command* get = space->FindChild("get");
  ASSERT_NE(get, nullptr);
  auto owned_sub = std::make_unique<Command>();
  Command* sub = owned_sub.get();
  sub->Use = "sub";
  sub->RunE = [&f](Command& c, const Arguments&) -> Status {
    f.ran.push_back("sub:" + c.Flags().GetString("zone").value_or("-"));
    return {};
  };
  get->AddCommand(std::move(owned_sub));
  auto names = [](FlagSet& fs) {
    std::string out;
    fs.VisitAll([&](Flag& flag) { out += flag.Name + " "; });
    return out;
  };
  space->PersistentFlags().StringP("tenant", "", "", "the tenant");
  // A first run gives both their help flags, so that the runs below add no flag of their own.
  ASSERT_TRUE(f.Run({"space", "get", "sub", "--tenant", "t"}));
  EXPECT_EQ(names(get->InheritedFlags()), "tenant verbose ");
  EXPECT_EQ(names(sub->InheritedFlags()), "tenant verbose ");

  std::unique_ptr<Command> moved = space->RemoveCommand(get);
  const FlagSet* old_set = &space->PersistentFlags();
  f.root->RemoveCommand(space).reset();
  // Commands are made until one's persistent flags land where the freed set was. An allocator that
  // holds freed memory back (a sanitizer's) never gives that address: the last one made is used.
  std::vector<std::unique_ptr<Command>> misses;
  std::unique_ptr<Command> parent;
  while (!parent && misses.size() < 64) {
    auto c = std::make_unique<Command>();
    if (&c->PersistentFlags() == old_set) {
      parent = std::move(c);
    } else {
      misses.push_back(std::move(c));
    }
  }
  if (!parent) parent = std::move(misses.back());
  parent->Use = "zones";
  parent->PersistentFlags().StringP("zone", "", "", "the zone");
  parent->AddCommand(std::move(moved));
  f.root->AddCommand(std::move(parent));
  EXPECT_EQ(names(get->InheritedFlags()), "verbose zone ");
  EXPECT_EQ(names(sub->InheritedFlags()), "verbose zone ");
  auto s = f.Run({"zones", "get", "sub", "--zone", "z"});
  ASSERT_TRUE(s) << s.error().message();
  EXPECT_EQ(f.ran.back(), "sub:z");

  f.root->PersistentFlags().BoolP("trace", "", false, "trace requests");
  EXPECT_EQ(names(get->InheritedFlags()), "trace verbose zone ");
  EXPECT_EQ(names(sub->InheritedFlags()), "trace verbose zone ");
  s = f.Run({"zones", "get", "sub", "--trace", "--zone", "y"});
  ASSERT_TRUE(s) << s.error().message();
  EXPECT_EQ(f.ran.back(), "sub:y");
  EXPECT_EQ(sub->Flags().GetBool("trace").value(), true);
}

// A listing reads a child that has a listing record, or a `list` that gives one, from that
// record and leaves it unmade; `list` runs once, at the first listing. Every other child is made
// for good, one whose `list` gives none included, and a child whose making fails is dropped, as
// the other walks drop it.
TEST(Command, ListingReadsRecordsAndMakesTheRestForGood) {
  Command parent;
  parent.Use = "tool";
  std::map<std::string, int> makes, lists;
  enum Kind { kMade, kRecord, kList, kListGivesNone, kFails };
  auto add = [&](std::string name, Kind kind) {
    Command::LazyChild lazy;
    lazy.name = name;
    lazy.group = "g";
    lazy.make = [&makes, name, kind]() -> std::unique_ptr<Command> {
      ++makes[name];
      if (kind == kFails) return nullptr;
      auto c = std::make_unique<Command>();
      c->Use = name;
      c->Short = "about " + name;
      return c;
    };
    auto record = std::make_shared<Command::Listing>();
    record->short_text = "listed " + name;
    if (kind == kRecord) lazy.listing = record;
    if (kind == kList || kind == kListGivesNone) {
      lazy.list = [&lists, name, kind, record]() -> std::shared_ptr<const Command::Listing> {
        ++lists[name];
        if (kind == kListGivesNone) return nullptr;
        return record;
      };
    }
    parent.AddLazyCommand(std::move(lazy));
  };
  add("alpha", kRecord);
  add("broken", kFails);
  add("gamma", kMade);
  add("delta", kList);
  add("epsilon", kListGivesNone);

  auto visit = [&parent] {
    std::vector<std::string> seen;
    parent.VisitChildrenForListing(
        [&](Command& c) {
          EXPECT_EQ(c.Parent(), &parent);
          EXPECT_EQ(c.GroupID, "g");
          seen.push_back("made " + c.Name() + ": " + c.Short);
        },
        [&](const Command::LazyChild& lazy) { seen.push_back("record " + lazy.name + ": " + lazy.listing->short_text); });
    return seen;
  };
  const std::vector<std::string> want = {"record alpha: listed alpha", "made gamma: about gamma",
                                         "record delta: listed delta", "made epsilon: about epsilon"};
  EXPECT_EQ(visit(), want);
  EXPECT_EQ(visit(), want);

  std::vector<std::string> made;
  parent.VisitChildren([&](Command* c, Command::LazyChild* lazy) { made.push_back(c ? c->Name() : "lazy " + lazy->name); });
  EXPECT_EQ(made, (std::vector<std::string>{"lazy alpha", "gamma", "lazy delta", "epsilon"}));
  EXPECT_EQ(lists, (std::map<std::string, int>{{"delta", 1}, {"epsilon", 1}}));
  EXPECT_EQ(makes, (std::map<std::string, int>{{"broken", 1}, {"epsilon", 1}, {"gamma", 1}}));
  // A lookup still makes a listed child, once.
  ASSERT_NE(parent.FindChild("delta"), nullptr);
  EXPECT_EQ(parent.FindChild("delta")->Short, "about delta");
  EXPECT_EQ(makes["delta"], 1);
}

// A part of the tree that could not be made ends the run with its error, whichever walk needed
// it, instead of the run going on as if the part did not exist.
TEST(Command, APartThatCannotBeMadeEndsTheRunWithItsError) {
  enum Part { kChild, kChildren, kFlags, kAlone };
  struct Case {
    const char* name;
    Part part;
    std::vector<std::string> args;
  } const cases[] = {
      {"a lazy child on the path", kChild, {"broken", "x"}},
      {"a lazy child a help listing makes", kChild, {"--help"}},
      {"the children of a command", kChildren, {"space", "get", "abc"}},
      {"the flags of a command", kFlags, {"space", "late"}},
      {"a command before it joined the tree", kAlone, {"space", "get", "abc"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f;
    Command* space = f.root->FindChild("space");
    ASSERT_NE(space, nullptr);
    switch (c.part) {
      case kChild: {
        Command::LazyChild lazy;
        lazy.name = "broken";
        lazy.make = []() -> Expected<std::unique_ptr<Command>> { return std::unexpected(Error("no broken")); };
        f.root->AddLazyCommand(std::move(lazy));
        break;
      }
      case kChildren:
        space->ChildrenInit = [](Command& self) { self.FailedToMake(Error("no broken")); };
        break;
      case kFlags: {
        auto late = std::make_unique<Command>();
        late->Use = "late";
        late->FlagInit = [](Command& self) { self.FailedToMake(Error("no broken")); };
        late->RunE = [&f](Command&, const Arguments&) -> Status {
          f.ran.push_back("late");
          return {};
        };
        space->AddCommand(std::move(late));
        break;
      }
      case kAlone: {
        auto alone = std::make_unique<Command>();
        alone->Use = "alone";
        alone->FailedToMake(Error("no broken"));
        space->AddCommand(std::move(alone));
        break;
      }
    }
    Status s = f.Run(c.args);
    ASSERT_FALSE(s);
    EXPECT_EQ(s.error().message(), "no broken");
    EXPECT_EQ(f.err.str(), "");
    EXPECT_TRUE(f.ran.empty()) << f.ran.front();
  }
}

TEST(Command, CompleteProtocolListsCommandsAndFlags) {
  Fixture f;
  ASSERT_TRUE(f.Run({"__complete", "sp"}));
  EXPECT_EQ(f.out.str(), "space\tManage spaces\n:4\n");
  EXPECT_EQ(f.err.str(), "Completion ended with directive: ShellCompDirectiveNoFileComp\n");
  Fixture g;
  ASSERT_TRUE(g.Run({"__complete", "space", "get", "x", "--n"}));
  EXPECT_EQ(g.out.str(), "--name\tthe name\n:4\n");
  Fixture h;
  ASSERT_TRUE(h.Run({"__completeNoDesc", "space", ""}));
  EXPECT_EQ(h.out.str(), "create\nget\n:4\n");
}

TEST(Command, FlagValueCompletionUsesTheRegisteredFunction) {
  Fixture f;
  Command* get = f.root->FindChild("space")->FindChild("get");
  ASSERT_TRUE(get->RegisterFlagCompletionFunc("name", [](Command&, const Arguments&, std::string_view typed) {
    return CompletionResult{{std::string(typed) + "1", std::string(typed) + "2"}, ShellCompDirectiveNoFileComp};
  }));
  ASSERT_TRUE(f.Run({"__complete", "space", "get", "--name", "v"}));
  EXPECT_EQ(f.out.str(), "v1\nv2\n:4\n");
}

// A tree's completion functions end with it: the tree made after it, whose flag the allocator
// places where the ended tree's was, registers its own and completes with it. A later run in
// the same process must never be handed the function of a run that has ended.
TEST(Command, AFlagsCompletionFunctionEndsWithItsTree) {
  for (const char* suffix : {"1", "2"}) {
    Fixture f;
    Command* get = f.root->FindChild("space")->FindChild("get");
    std::string tag = suffix;
    ASSERT_TRUE(get->RegisterFlagCompletionFunc("name", [tag](Command&, const Arguments&,
                                                              std::string_view typed) {
      return CompletionResult{{std::string(typed) + tag}, ShellCompDirectiveNoFileComp};
    })) << suffix;
    ASSERT_TRUE(f.Run({"__complete", "space", "get", "--name", "v"})) << suffix;
    EXPECT_EQ(f.out.str(), "v" + tag + "\n:4\n");
  }
}

TEST(Command, CompletionCommandPrintsScripts) {
  for (const char* shell : {"bash", "zsh", "fish", "powershell"}) {
    Fixture f;
    ASSERT_TRUE(f.Run({"completion", shell})) << shell;
    EXPECT_NE(f.out.str().find("__complete"), std::string::npos) << shell;
    EXPECT_NE(f.out.str().find("tool"), std::string::npos) << shell;
  }
}

}  // namespace
}  // namespace kivo::cli
