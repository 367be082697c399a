#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "descriptions/descriptions.h"
#include "platform/cli/command.h"

namespace kivo::descriptions {
namespace {

// The grave accent that stands for a backtick in flag usages, and the sign that stood for a
// newline while backticks were replaced.
constexpr std::string_view kGrave = "\xCB\x8B";
constexpr std::string_view kMark = "\xE2\x8C\x98";

std::string S(std::initializer_list<std::string_view> parts) {
  std::string out;
  for (std::string_view p : parts) out.append(p);
  return out;
}

TEST(FormatMetadata, NamesTheMarksInFixedOrder) {
  const struct {
    bool required, deprecated, experimental;
    std::string_view want;
  } cases[] = {
      {false, false, false, ""},
      {true, false, false, "(Required) "},
      {false, true, false, "(Deprecated) "},
      {false, false, true, "(Experimental) "},
      {true, true, false, "(Required, Deprecated) "},
      {true, false, true, "(Required, Experimental) "},
      {false, true, true, "(Deprecated, Experimental) "},
      {true, true, true, "(Required, Deprecated, Experimental) "},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(formatMetadata(c.required, c.deprecated, c.experimental), c.want) << c.want;
  }
}

struct DescriptionCase {
  std::string_view in, main, note;
};
const DescriptionCase kDescriptionCases[] = {
    {"", "", ""},
    {"plain text", "plain text", ""},
    // Only blanks and newlines are trimmed, at both ends.
    {" \n text \n ", "text", ""},
    {"\ttext", "text", ""},
    {".\n", ".", ""},
    // Carriage returns go, tabs become four blanks.
    {"a\r\nb\r", "a\nb", ""},
    {"a\tb", "a    b", ""},
    {"a\t\tb", "a        b", ""},
    // A quote touching a brace becomes a backtick; other quotes stay.
    {"Use '{id}' or \"{name}\"", "Use `{id}` or `{name}`", ""},
    {"'{", "`{", ""},
    {"}\"", "}`", ""},
    {"}'{", "}`{", ""},
    {"'x' \"y\" ' {' }  '", "'x' \"y\" ' {' }  '", ""},
    {"''{", "'`{", ""},
    // The rules look at the text as given: a carriage return between brace and quote keeps
    // them apart even though it is dropped.
    {"}\r'", "}'", ""},
    {"'\r{", "'{", ""},
    // The note is lifted out: before and after are joined directly, the note keeps its blanks.
    {"First. <div class=note>Second.</div> Third.", "First.  Third.", "Second."},
    {"First.<div class=note> Second. \n</div>Third.", "First.Third.", " Second. \n"},
    {"<div class=note>Only a note.</div>", "", "Only a note."},
    {"Text <div class=note></div>", "Text", ""},
    {"Tab<div class=note>\tin note\r</div>", "Tab", "    in note"},
    // An unclosed note drops everything from the div on.
    {"Text <div class=note>never closed", "Text", ""},
    {"Text\n<div class=note>never closed</div", "Text", ""},
    // Only the first note counts, and only a closing tag after it.
    {"a</div>b <div class=note>n</div>c", "a</div>b c", "n"},
    {"a<div class=note>1</div>b<div class=note>2</div>c", "ab<div class=note>2</div>c", "1"},
    // The div must be written exactly so.
    {"a<div class=\"note\">n</div>", "a<div class=\"note\">n</div>", ""},
    // Texts that keep their ends only on one side.
    {"text\n", "text", ""},
    {" text", "text", ""},
    {"a '{b}' c\n", "a `{b}` c", ""},
};

TEST(FormatDescription, RewritesAndSplitsOffTheNote) {
  for (const auto& c : kDescriptionCases) {
    const FormattedDescription got = formatDescription(c.in);
    EXPECT_EQ(got.main, c.main) << '"' << c.in << '"';
    EXPECT_EQ(got.note, c.note) << '"' << c.in << '"';
  }
}

// A command without marks keeps a text that formatting leaves as it is; every other text is
// what formatDescription makes of it.
TEST(FormatCommandDescriptions, WithoutMarksEachTextIsItsFormattedForm) {
  for (const auto& c : kDescriptionCases) {
    cli::Command cmd;
    cmd.Short = c.in;
    cmd.Long = c.in;
    cmd.Example = c.in;
    FormatCommandDescriptions(cmd, false, false);
    SCOPED_TRACE(c.in);
    EXPECT_EQ(cmd.Short, c.main);
    EXPECT_EQ(cmd.Long, std::string(c.main) + std::string(c.note));
    EXPECT_EQ(cmd.Example, std::string(c.main) + std::string(c.note));
  }
}

TEST(FormatCommandDescriptions, PrefixesMarksAndPlacesNotes) {
  const struct {
    std::string_view shortIn, longIn, exampleIn;
    bool deprecated, experimental;
    std::string_view shortOut, longOut, exampleOut;
  } cases[] = {
      {"Get a thing", "Gets a thing.", "kivo thing get ID", false, false, "Get a thing", "Gets a thing.",
       "kivo thing get ID"},
      {"Delete a thing", "Deletes.", "kivo thing rm ID", true, false, "(Deprecated) Delete a thing",
       "(Deprecated) Deletes.", "(Deprecated) kivo thing rm ID"},
      {"Try it", "Tries.", "", false, true, "(Experimental) Try it", "(Experimental) Tries.", ""},
      {"Old", "", "", true, true, "(Deprecated, Experimental) Old", "", ""},
      // Empty texts stay empty, whatever the marks.
      {"", "", "", true, true, "", "", ""},
      // The short text drops its note; the long text and the example get it at the end.
      {"Get it<div class=note>Careful</div>", "First. <div class=note>Second.</div>Third.",
       "kivo x<div class=note> # note</div>\n", false, false, "Get it", "First. Third.Second.",
       "kivo x # note"},
      {"Get it<div class=note>Careful</div>", "First. <div class=note>Second.</div>Third.", "", true, false,
       "(Deprecated) Get it", "(Deprecated) First. Third.Second.", ""},
      // Code quotes stay code quotes in command help; tabs, carriage returns and quoted braces
      // are rewritten as everywhere.
      {"Use `x`", "Runs\tthe `app-evaluator`.\r\nSee '{id}'.", "", false, false, "Use `x`",
       "Runs    the `app-evaluator`.\nSee `{id}`.", ""},
      // A text that is blank after trimming still takes the prefix.
      {" ", "\n", "", true, false, "(Deprecated) ", "(Deprecated) ", ""},
  };
  for (const auto& c : cases) {
    cli::Command cmd;
    cmd.Short = c.shortIn;
    cmd.Long = c.longIn;
    cmd.Example = c.exampleIn;
    FormatCommandDescriptions(cmd, c.deprecated, c.experimental);
    SCOPED_TRACE(c.shortIn);
    EXPECT_EQ(cmd.Short, c.shortOut);
    EXPECT_EQ(cmd.Long, c.longOut);
    EXPECT_EQ(cmd.Example, c.exampleOut);
  }
}

TEST(FormatFlagDescription, BuildsTheUsageText) {
  // The cases own their texts: several are built by S() and would not outlive a view.
  using V = std::vector<std::string>;
  const struct {
    std::string description;
    bool required, deprecated, experimental;
    V values;
    std::string want;
  } cases[] = {
      {"The name of the space.", false, false, false, {}, "The name of the space."},
      {"  The name.\n", false, false, false, {}, "The name."},
      {"The operation.",
       true,
       false,
       false,
       {"replace", "remove"},
       "(Required) The operation.\nAllowed values: \"replace\", \"remove\""},
      {"", false, false, false, {"a"}, "\nAllowed values: \"a\""},
      {"", true, false, false, {"a", "b", "c"}, "(Required) \nAllowed values: \"a\", \"b\", \"c\""},
      {"", false, false, false, {}, ""},
      {"x", true, true, true, {}, "(Required, Deprecated, Experimental) x"},
      {"Old.", false, true, false, {}, "(Deprecated) Old."},
      {"New.", false, false, true, {}, "(Experimental) New."},
      // A note goes on a line of its own; an unclosed one is dropped.
      {"First. <div class=note>Second.</div>Third.", false, false, false, {}, "First. Third.\nNote: Second."},
      {"First. <div class=note>Second.</div>Third.",
       false,
       false,
       false,
       {"v"},
       "First. Third.\nNote: Second.\nAllowed values: \"v\""},
      {"Cut <div class=note>here", false, false, false, {"v"}, "Cut\nAllowed values: \"v\""},
      // Backticks in the description and its note show as grave accents; values keep theirs.
      {"Name of the `space`.",
       false,
       false,
       false,
       {"`a`"},
       S({"Name of the ", kGrave, "space", kGrave, ".\nAllowed values: \"`a`\""})},
      {"a<div class=note>`n`</div>", false, false, false, {}, S({"a\nNote: ", kGrave, "n", kGrave})},
      // Quoted braces become backticks first, and so grave accents here.
      {"Give '{id}'.", false, false, false, {}, S({"Give ", kGrave, "{id}", kGrave, "."})},
      // Newlines stay newlines, and so does a newline sign already in the text or in a value.
      {"one\ntwo", false, false, false, {}, "one\ntwo"},
      {S({"one", kMark, "two"}),
       false,
       false,
       false,
       {S({"x", kMark, "y"})},
       "one\ntwo\nAllowed values: \"x\ny\""},
      {"a\tb\r", false, false, false, {}, "a    b"},
  };
  for (const auto& c : cases) {
    const std::vector<std::string_view> values(c.values.begin(), c.values.end());
    EXPECT_EQ(FormatFlagDescription(c.description, c.required, c.deprecated, c.experimental, values),
              c.want)
        << '"' << c.description << '"';
  }
}

TEST(FormatFlagDescription, CodeQuotesOfTheEvaluationTextDifferBetweenFlagAndCommandHelp) {
  const std::string_view text = Find(Table(), "evaluation")->Long;
  cli::Command cmd;
  cmd.Long = text;
  FormatCommandDescriptions(cmd, false, false);
  EXPECT_EQ(cmd.Long, text);
  const std::string usage = FormatFlagDescription(text, false, false, false, {});
  EXPECT_EQ(usage.find('`'), std::string::npos);
  EXPECT_NE(usage.find(S({kGrave, "app-evaluator", kGrave})), std::string::npos);
}

}  // namespace
}  // namespace kivo::descriptions
