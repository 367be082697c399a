#include "internal/configuration/aliases.h"

#include <gtest/gtest.h>

#include "tests/internal/envutil/home_fixture.h"

namespace kivo::configuration {
namespace {

class AliasTest : public testing::HomeTest {};

TEST_F(AliasTest, AddOnAFreshMachineCreatesFolderAndFile) {
  ASSERT_TRUE(AddAlias({"i", "item", "ls"}));
  EXPECT_EQ(Mode(Folder()), 0700u);
  EXPECT_EQ(Mode(PathOf("aliases.yml")), 0600u);
  EXPECT_EQ(ReadFile("aliases.yml"), "- i: item ls\n");
  auto found = GetAliasIfExist("i");
  ASSERT_TRUE(found);
  EXPECT_EQ(*found, std::optional<std::string>("item ls"));
  EXPECT_EQ(*GetAliasIfExist("j"), std::nullopt);
}

TEST_F(AliasTest, EntriesKeepTheirOrderAndUpdateKeepsThePlace) {
  ASSERT_TRUE(AddAlias({"z", "zam", "ls"}));
  ASSERT_TRUE(AddAlias({"a", "app", "ls", "--limit", "3"}));
  ASSERT_TRUE(UpdateAlias({"z", "zam", "get", "\"x y\""}));
  EXPECT_EQ(ReadFile("aliases.yml"), "- z: zam get \"x y\"\n- a: app ls --limit 3\n");
  auto all = GetAliases();
  ASSERT_TRUE(all);
  ASSERT_EQ(all->size(), 2u);
  EXPECT_EQ((*all)[1].aliases[0].first, "a");
}

TEST_F(AliasTest, RefusedChangesLeaveTheFileAsItWas) {
  ASSERT_TRUE(AddAlias({"i", "item", "ls"}));
  const std::string before = ReadFile("aliases.yml");
  struct Case {
    Status (*op)();
    std::string message;
    const Error* wraps;
  } cases[] = {
      {[] {
         return AddAlias({"i", "other"});
       },
       "invalid argument: Alias with name \"i\" already exists, please use a different name",
       &ErrInvalidArgument()},
      {[] {
         return AddAlias({"alias", "x"});
       },
       "invalid argument: Invalid alias name \"alias\"", &ErrInvalidArgument()},
      {[] {
         return UpdateAlias({"x", "y"});
       },
       "not found: Alias with name \"x\" does not exist", &ErrNotFound()},
      {[] { return RmAlias("x"); }, "not found: Alias with name \"x\" doesn't exist", &ErrNotFound()},
  };
  for (const auto& c : cases) {
    auto st = c.op();
    ASSERT_FALSE(st) << c.message;
    EXPECT_EQ(st.error().message(), c.message);
    EXPECT_TRUE(st.error().Is(*c.wraps)) << c.message;
    EXPECT_EQ(ReadFile("aliases.yml"), before);
  }
}

TEST_F(AliasTest, FailedUpdateAndRemoveStillLeaveAnEmptyFile) {
  EXPECT_FALSE(UpdateAlias({"x", "y"}));
  EXPECT_TRUE(FileExists("aliases.yml"));
  EXPECT_EQ(ReadFile("aliases.yml"), "");
  EXPECT_FALSE(RmAlias("x"));
  EXPECT_EQ(ReadFile("aliases.yml"), "");
}

TEST_F(AliasTest, RemovingTheLastAliasLeavesAnEmptyFile) {
  ASSERT_TRUE(AddAlias({"i", "item", "ls"}));
  ASSERT_TRUE(AddAlias({"j", "item", "get"}));
  ASSERT_TRUE(RmAlias("i"));
  EXPECT_EQ(ReadFile("aliases.yml"), "- j: item get\n");
  ASSERT_TRUE(RmAlias("j"));
  EXPECT_EQ(ReadFile("aliases.yml"), "");
  EXPECT_TRUE(GetAliases()->empty());
}

TEST_F(AliasTest, BrokenFileFailsEveryOperationAndIsNeverOverwritten) {
  for (std::string broken :
       {"i: item ls\n", "- [a, b]\n", "- i: [item, ls]\n", "- i: {a: b}\n", "- i: [unclosed\n"}) {
    Write("aliases.yml", broken);
    auto all = GetAliases();
    ASSERT_FALSE(all) << broken;
    EXPECT_NE(all.error().message().find(PathOf("aliases.yml")), std::string::npos) << all.error().message();
    EXPECT_FALSE(GetAliasIfExist("i"));
    EXPECT_FALSE(AddAlias({"k", "x"}));
    EXPECT_FALSE(UpdateAlias({"i", "x"}));
    EXPECT_FALSE(RmAlias("i"));
    EXPECT_EQ(ReadFile("aliases.yml"), broken);
  }
}

TEST_F(AliasTest, TextsThatLookLikeOtherTypesStayTexts) {
  // Plain scalars on/yes/1 are read as texts, and written back so that they read the same.
  Write("aliases.yml", "- on: yes\n- 7: item ls\n");
  EXPECT_EQ(*GetAliasIfExist("on"), std::optional<std::string>("yes"));
  EXPECT_EQ(*GetAliasIfExist("7"), std::optional<std::string>("item ls"));
  ASSERT_TRUE(AddAlias({"true", "null"}));
  EXPECT_EQ(*GetAliasIfExist("true"), std::optional<std::string>("null"));
  EXPECT_EQ(*GetAliasIfExist("on"), std::optional<std::string>("yes"));
}

TEST_F(AliasTest, HandEditedEntryWithSeveralNames) {
  Write("aliases.yml", "- a: app ls\n  b: item ls\n- c: x\n");
  EXPECT_EQ(*GetAliasIfExist("b"), std::optional<std::string>("item ls"));
  ASSERT_TRUE(RmAlias("a"));
  EXPECT_EQ(*GetAliasIfExist("a"), std::nullopt);
  EXPECT_EQ(*GetAliasIfExist("b"), std::optional<std::string>("item ls"));
  EXPECT_EQ(*GetAliasIfExist("c"), std::optional<std::string>("x"));
}

}  // namespace
}  // namespace kivo::configuration

namespace kivo::configuration {
namespace {

// The look-up in the file as written gives for each name what the full reader gives: its
// error, or the expansion of the first alias of the name.
void ExpectTheFullReadersAnswers(const std::string& text, const std::vector<std::string>& names) {
  auto full = DecodeAliases(text);
  for (const auto& name : names) {
    auto got = GetAliasIfExist(name);
    ASSERT_EQ(got.has_value(), full.has_value()) << name << "\n" << text;
    if (!full) {
      EXPECT_EQ(got.error().message(), full.error().message()) << text;
      continue;
    }
    std::optional<std::string> want;
    for (const auto& e : *full) {
      for (const auto& [alias, expansion] : e.aliases) {
        if (!want && alias == name) want = expansion;
      }
    }
    EXPECT_EQ(*got, want) << name << "\n" << text;
  }
}

// The look-up reads a file in the writer's form, or as people edit it, without the full reader:
// every file a byte away from one (deleted, doubled, or replaced by a byte that means something
// to YAML) must give the full reader's answer, or its error, for each name. The second file has lines across the
// look-up's blocks of 64 bytes, keys of one and two bytes and keys that begin like "<<" or a
// word that may be typed.
TEST_F(AliasTest, EveryFileAByteAwayFromTheWritersGivesTheFullReadersAnswer) {
  const std::vector<std::vector<AliasEntry>> files = {
      {{{{"i", "item ls"}}},
       {{{"q", "item ls --query \"a b\" --url http://x:1/#top"}}},
       {{{"n", "1 2"}}},
       {{{"null", "x"}}},
       {{{"yes", "app ls"}}},
       {{{"i", "second i"}}}},
      {{{{"ab", "item ls --limit 20 --query name~x --sort created --order descending"}}},
       {{{"<x", "a"}}},
       {{{"find", "item ls --query e"}}},
       {{{"tail", "log ls --follow"}}},
       {{{"fals", "app ls"}}},
       {{{"i", "item get one-of-the-longer-expansions-that-runs-past-a-block"}}},
       {{{"ab", "second"}}}}};
  const std::vector<std::string> names = {"i",  "q",    "n",    "null", "<nil>", "yes", "1",
                                          "i2", "x",    "ab",   "<x",   "find",  "tail", "fals"};
  auto expect_same = [&](const std::string& variant) {
    Write("aliases.yml", variant);
    ExpectTheFullReadersAnswers(variant, names);
  };
  std::vector<std::string> texts;
  for (const auto& entries : files) texts.push_back(EncodeAliases(entries));
  // As people write the file: comments and blank lines between the entries, expansions in
  // single and double quotes holding the other quote, ": " and " #", names in no order.
  texts.push_back(
      "# team aliases\n- q: 'item ls --name \"q 1\"'\n\n- i: \"raw get v1/items --query 'name=App #1'\"\n"
      "# the one below: a: b\n- ab: 'it''s: here'\n- n: \"1 2\"\n- i: 'second i'\n");
  for (const std::string& text : texts) {
    expect_same(text);
    for (size_t i = 0; i < text.size(); ++i) {
      std::vector<std::string> variants = {text.substr(0, i) + text.substr(i + 1),
                                           text.substr(0, i + 1) + text.substr(i)};
      for (char c : std::string(" :\"'#-\n0x{&\\\t<")) {
        if (text[i] != c) variants.push_back(text.substr(0, i) + c + text.substr(i + 1));
      }
      for (const auto& v : variants) {
        expect_same(v);
        if (HasFatalFailure()) return;
      }
    }
  }
}

// Keys at the bounds of the look-up's own reading: the longest simple key it reads, one byte
// more, a key longer than the full reader takes, the merge key and keys like it, each among
// plain lines.
TEST_F(AliasTest, KeysAtTheLookUpsBoundsGiveTheFullReadersAnswer) {
  const std::string long_key(1000, 'k');
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"- a: x\n- " + long_key + ": long\n- b: y\n", long_key},
      {"- a: x\n- " + long_key + "k: longer\n- b: y\n", long_key + "k"},
      {"- a: x\n- " + long_key + std::string(25, 'k') + ": too long\n- b: y\n", "b"},
      {"- a: x\n- <<: merged\n- b: y\n", "<<"},
      {"- a: x\n- <: less\n- <<<: more\n- b: y\n", "<"},
      {"- a: x\n- <: less\n- <<<: more\n- b: y\n", "<<<"},
      {"- a: x\n- b: y\n", "b"},
  };
  for (const auto& [text, name] : cases) {
    Write("aliases.yml", text);
    ExpectTheFullReadersAnswers(text, {name});
  }
}

}  // namespace
}  // namespace kivo::configuration
