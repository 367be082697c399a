/*
 * Runs whole command lines through a FlagSet and compares the outcome with expected text. For
 * parsing, flags are registered on a new set, Parse fills them, and Describe flattens the result
 * into one string, with errors folded into the same form. The usage tests register flags, mark
 * some of them, and compare the complete FlagUsages text, so spacing and order count. The last
 * tests call the integer and CSV functions directly.
 */
#include "platform/cli/flag.h"

#include <gtest/gtest.h>

#include <sstream>

namespace kivo::cli {
namespace {

struct ParseCase {
  std::vector<std::string> args;
  std::string want;  // "name=value ..." of changed flags, then "| args", or "error: ..."
};

// The expected strings rely on Flags() coming back in name order: "-vq" sets verbose first, yet
// reads "quiet=true verbose=true |". The bar is written even without arguments, so such a case
// ends in "|" with nothing after it.
std::string Describe(FlagSet& fs) {
  std::string out;
  for (Flag* f : fs.Flags()) {
    // Flags left at their default are skipped, so a case lists just what its own arguments set.
    if (f->Changed) out += f->Name + "=" + f->Value->String() + " ";
  }
  out += "|";
  for (const auto& a : fs.Args()) out += " " + a;
  return out;
}

TEST(FlagSet, ParsesLikeTheStandardFlagPackage) {
  // Integers follow their prefix: 0x1F is 16 + 15 = 31, while 010 and 0o17 are octal, 8 and 15. In
  // "-vn x" the boolean v takes no value, so n is read as the next shorthand and takes x. After
  // "--" everything is positional, and a lone "-" is an argument too. Quotes in a list or map keep
  // a comma inside one item.
  const ParseCase cases[] = {
      {{"--name", "x", "arg"}, "name=x | arg"},
      {{"--name=x=y"}, "name=x=y |"},
      {{"-n", "x"}, "name=x |"},
      {{"-nx"}, "name=x |"},
      {{"-n=x"}, "name=x |"},
      {{"-vq"}, "quiet=true verbose=true |"},
      {{"-vn", "x"}, "name=x verbose=true |"},
      {{"--verbose=false"}, "verbose=false |"},
      {{"a", "--verbose", "b"}, "verbose=true | a b"},
      {{"--", "--name", "x"}, "| --name x"},
      {{"-"}, "| -"},
      {{"--count", "0x1F"}, "count=31 |"},
      {{"--count", "010"}, "count=8 |"},
      {{"--count=0o17"}, "count=15 |"},
      {{"--count=1_000"}, "count=1000 |"},
      {{"--count=-5"}, "count=-5 |"},
      {{"--list", "a,b", "--list", "c"}, "list=[a,b,c] |"},
      {{"--list", "\"a,b\",c"}, "list=[\"a,b\",c] |"},
      {{"--map", "a=1,b=2", "--map", "c=3"}, "map=[a=1,b=2,c=3] |"},
      {{"--map", "\"k=v,w\""}, "map=[\"k=v,w\"] |"},
      {{"--nosuch"}, "error: unknown flag: --nosuch"},
      {{"-x"}, "error: unknown shorthand flag: 'x' in -x"},
      {{"--name"}, "error: flag needs an argument: --name"},
      {{"-n"}, "error: flag needs an argument: 'n' in -n"},
      {{"--count", "abc"},
       "error: invalid argument \"abc\" for \"--count\" flag: strconv.ParseInt: parsing \"abc\": invalid "
       "syntax"},
      {{"--count", "1__0"},
       "error: invalid argument \"1__0\" for \"--count\" flag: strconv.ParseInt: parsing \"1__0\": invalid "
       "syntax"},
      {{"--count", "99999999999999999999"},
       "error: invalid argument \"99999999999999999999\" for \"--count\" flag: strconv.ParseInt: parsing "
       "\"99999999999999999999\": value out of range"},
      {{"-v=maybe"},
       "error: invalid argument \"maybe\" for \"-v, --verbose\" flag: strconv.ParseBool: parsing \"maybe\": "
       "invalid "
       "syntax"},
      {{"--map", "novalue"},
       "error: invalid argument \"novalue\" for \"--map\" flag: novalue must be formatted as key=value"},
      {{"---x"}, "error: bad flag syntax: ---x"},
  };
  for (const auto& c : cases) {
    // Each case needs its own set: values and Changed marks stay after a parse, and a repeated
    // --list adds to what is there.
    FlagSet fs;
    fs.StringP("name", "n", "", "a name");
    fs.BoolP("verbose", "v", false, "more");
    fs.BoolP("quiet", "q", false, "less");
    fs.IntP("count", "", 0, "how many");
    // The non-empty default shows that the first --list replaces it and later ones append: "a,b"
    // then "c" gives [a,b,c], without "default".
    fs.StringSliceP("list", "", {"default"}, "a list");
    fs.StringToStringP("map", "", {}, "a map");
    std::ostringstream notices;
    auto s = fs.Parse(c.args, notices);
    std::string got = s ? Describe(fs) : "error: " + s.error().message();
    std::string joined;
    for (const auto& a : c.args) joined += a + " ";
    EXPECT_EQ(got, c.want) << joined;
  }
}

TEST(FlagSet, DeprecatedFlagsWarnAndHideFromUsage) {
  FlagSet fs;
  fs.StringP("old", "o", "", "the old way");
  fs.StringP("new", "", "", "the new way");
  // The mark has to be set before Parse, which writes the notice when it meets the flag. The flag
  // still parses; it is merely left out of the usage text.
  ASSERT_TRUE(fs.MarkDeprecated("old", "use --new instead"));
  std::ostringstream notices;
  ASSERT_TRUE(fs.Parse({"--old", "x"}, notices));
  EXPECT_EQ(notices.str(), "Flag --old has been deprecated, use --new instead\n");
  EXPECT_EQ(fs.FlagUsages(), "      --new string   the new way\n");
}

// Lines come in name order, and descriptions start three spaces after the widest entry, here
// "--headers stringToString". A backquoted word in the description replaces the type name and
// loses its quotes. Empty strings, false and empty slices print no default, but an empty map
// prints [], and the string "0" is a real default, shown in quotes.
TEST(FlagSet, UsageLinesAlignAndShowDefaults) {
  FlagSet fs;
  fs.StringP("server", "s", "", "URL to the server");
  fs.StringToStringP("headers", "", {}, "HTTP headers");
  fs.BoolP("insecure", "", false, "Allow self-signed certificates");
  fs.IntP("rows", "", 20, "Number of rows");
  fs.StringP("ttl", "", "0", "Time to live");
  fs.StringSliceP("ids", "", {}, "Some `identifiers` to use");
  fs.StringP("secret", "", "", "hidden");
  ASSERT_TRUE(fs.MarkHidden("secret"));
  EXPECT_EQ(fs.FlagUsages(),
            "      --headers stringToString   HTTP headers (default [])\n"
            "      --ids identifiers          Some identifiers to use\n"
            "      --insecure                 Allow self-signed certificates\n"
            "      --rows int                 Number of rows (default 20)\n"
            "  -s, --server string            URL to the server\n"
            "      --ttl string               Time to live (default \"0\")\n");
}

// A value of its own kind whose Type merely names a built-in kind: its default is judged by its
// text, so an unset number prints no "(default )".
class TextValue final : public Value {
 public:
  TextValue(std::string type, std::string text) : type_(std::move(type)), text_(std::move(text)) {}
  std::string String() const override { return text_; }
  Status Set(std::string_view text) override {
    text_ = std::string(text);
    return {};
  }
  std::string Type() const override { return type_; }

 private:
  std::string type_, text_;
};

// For these values the text decides: "", "false" and "0" print no default whatever the type name,
// so even --tags with "0" shows none, unlike the built-in string flag --ttl above. The type name
// still matters for display: "string" puts the default in quotes, "int" does not, and "bool"
// prints no type.
TEST(FlagSet, DefaultsOfOtherValuesFollowTheirText) {
  FlagSet fs;
  fs.VarP(std::make_unique<TextValue>("int", ""), "limit", "", "How many");
  fs.VarP(std::make_unique<TextValue>("int", "7"), "page", "", "Which page");
  fs.VarP(std::make_unique<TextValue>("bool", "false"), "deep", "", "Deep");
  fs.VarP(std::make_unique<TextValue>("string", "x"), "mode", "", "Mode");
  fs.VarP(std::make_unique<TextValue>("strings", "0"), "tags", "", "Tags");
  fs.IntP("rows", "", 0, "Rows");
  EXPECT_EQ(fs.FlagUsages(),
            "      --deep           Deep\n"
            "      --limit int      How many\n"
            "      --mode string    Mode (default \"x\")\n"
            "      --page int       Which page (default 7)\n"
            "      --rows int       Rows\n"
            "      --tags strings   Tags\n");
}

// Both ends of the 64-bit range must parse, the lowest one with its sign. An underscore may follow
// a base prefix, and a leading 0 counts as one, so 0_7 is octal 7.
TEST(FlagSet, ParseIntMatchesTheLanguageLiterals) {
  const std::pair<std::string, int64_t> ok[] = {{"0", 0},      {"-0x10", -16},
                                                {"0b101", 5},  {"0_7", 7},
                                                {"0x_1F", 31}, {"9223372036854775807", INT64_MAX},
                                                {"+12", 12},   {"-9223372036854775808", INT64_MIN}};
  for (const auto& [text, want] : ok) {
    auto got = ParseInt(text);
    ASSERT_TRUE(got) << text;
    EXPECT_EQ(*got, want) << text;
  }
  // Underscores may not lead or trail, a prefix needs digits after it, 08 fails because 8 is no
  // octal digit, and blanks are not skipped.
  for (const char* bad : {"", "_1", "1_", "0x", "08", "1.5", " 1", "0x_"}) {
    EXPECT_FALSE(ParseInt(bad)) << bad;
  }
}

TEST(CSVRecord, ReadsAndWritesQuotedFields) {
  // The trailing comma makes a fourth, empty field, and a doubled quote inside quotes stands for
  // one quote.
  auto fields = ReadCSVRecord("a,\"b,c\",\"say \"\"hi\"\"\",");
  ASSERT_TRUE(fields);
  EXPECT_EQ(*fields, (std::vector<std::string>{"a", "b,c", "say \"hi\"", ""}));
  // Writing gives back the exact input, since quotes go only around fields that need them: a and
  // the empty field stay bare.
  EXPECT_EQ(WriteCSVRecord(*fields), "a,\"b,c\",\"say \"\"hi\"\"\",");
  // A quote that is never closed is an error, and so is a quote inside a bare field.
  EXPECT_FALSE(ReadCSVRecord("\"open"));
  EXPECT_FALSE(ReadCSVRecord("a\"b"));
}

}  // namespace
}  // namespace kivo::cli
