/*
 * Runs describers over commands and compares the texts the commands end up with. Described() is
 * the shared path: it fills a command with given texts, lets the describer change it and returns
 * the three strings for a single comparison. Two tests use the four-row table in this file, so
 * their results don't depend on the built-in wording; the last one uses NewDescriber() and the
 * built-in table.
 */
#include "descriptions/describer.h"

#include <gtest/gtest.h>

#include <string>

#include "descriptions/descriptions.h"
#include "platform/cli/command.h"

namespace kivo::descriptions {
namespace {

// The rows differ in which texts they give (two, one, one, all three) and stand in path order,
// like the built-in table.
constexpr Entry kSmallTable[] = {
    {"a", {.Short = "short a", .Long = "long a"}},
    {"a b", {.Long = "long a b"}},
    {"a b c", {.Example = "kivo a b c --x"}},
    {"d", {.Short = "short d", .Long = "long d", .Example = "kivo d"}},
};

// The strings are owned, so a result outlives the command it was read from in Described().
struct Texts {
  std::string Short, Long, Example;
  bool operator==(const Texts&) const = default;
};

Texts Described(const CommandDescriber& describer, std::string_view path, const Texts& before) {
  cli::Command c;
  c.Short = before.Short;
  c.Long = before.Long;
  c.Example = before.Example;
  describer.Describe(path, c);
  return {c.Short, c.Long, c.Example};
}

// A row's gaps leave the command's own text standing: "a b" changes only the long one. Paths don't
// inherit, so "a b c d" gets nothing from "a b c".
TEST(Describer, ReplacesOnlyTheTextsTheRowGives) {
  const Describer describer(kSmallTable);
  const Texts own{"own short", "own long", "own example"};
  const struct {
    std::string_view path;
    Texts want;
  } cases[] = {
      {"a", {"short a", "long a", "own example"}},
      {"a b", {"own short", "long a b", "own example"}},
      {"a b c", {"own short", "own long", "kivo a b c --x"}},
      {"d", {"short d", "long d", "kivo d"}},
      {"missing", own},
      {"a b c d", own},
      {"", own},
  };
  for (const auto& c : cases) EXPECT_EQ(Described(describer, c.path, own), c.want) << c.path;
}

TEST(Describer, FillsEmptyCommandsAndLeavesUndescribedOnesEmpty) {
  const Describer describer(kSmallTable);
  EXPECT_EQ(Described(describer, "d", {}), (Texts{"short d", "long d", "kivo d"}));
  EXPECT_EQ(Described(describer, "e", {}), Texts{});
}

TEST(Describer, BuiltInDescriberReadsTheBuiltInTable) {
  const Describer describer = NewDescriber();
  const CommandDescriber& asBuilderSees = describer;
  // A row with only a long text changes only the long text.
  const Texts own{"own short", "own long", "own example"};
  // The expected long text is read from the table, so rewording that row doesn't break this test.
  const Texts wellKnown = Described(asBuilderSees, ".well-known", own);
  EXPECT_EQ(wellKnown.Short, "own short");
  EXPECT_EQ(wellKnown.Long, Find(Table(), ".well-known")->Long);
  EXPECT_EQ(wellKnown.Example, "own example");
  // An operation command's replacement warning is lost when the row has a long text, and kept
  // when it has not.
  const Texts removal = Described(asBuilderSees, "oauth-client rm",
                                  {"Delete an OAuth client", "Delete.\n\nWarning: replaced. ", ""});
  EXPECT_EQ(removal, (Texts{"Delete an OAuth client", "Delete.\n\nWarning: replaced. ",
                            "kivo oauth-client rm OAUTH_ID --headers=KIVO-CONFIRM-DELETE=OAUTH_ID"}));
  EXPECT_EQ(Described(asBuilderSees, "app bookmark", {}),
            (Texts{"Manage and edit bookmarks in an app", "", ""}));
  EXPECT_EQ(Described(asBuilderSees, "no such group", own), own);
  EXPECT_EQ(describer.Lookup("app object")->Short, "Manage and edit generic objects");
  EXPECT_EQ(describer.Lookup("app objects"), nullptr);
}

}  // namespace
}  // namespace kivo::descriptions
