/*
 * Checks the general list printers for named items, typed items and alternate states in their
 * table, JSON, bash and quiet forms. Each block fills a new print mode with flags, passes it to a
 * printer and compares the whole output, so column widths and line ends count as well.
 */
#include "internal/printer/printer.h"

#include <gtest/gtest.h>

#include <sstream>

#include "tests/internal/log/print_mode_fixture.h"

namespace kivo::printer {
namespace {

using Mode = kivo::testing::TestPrintMode;

TEST(Printer, TableAlignsColumnsAndLeavesTheLastCellUnpadded) {
  Mode m;
  // A column is as wide as its widest cell plus five blanks: "longer-id" has 9 characters, so
  // titles start after 14. Markup characters stay as they are in a table.
  PrintNamedItemsList({{"a1", "Sales <&>"}, {"longer-id", "x"}}, m, false);
  EXPECT_EQ(m.out.str(),
            "ID            TITLE\n"
            "a1            Sales <&>\n"
            "longer-id     x\n");
}

TEST(Printer, ModesInOrderJsonThenBashThenQuiet) {
  std::vector<engineutils::NamedItem> items{{"v1", "my var"}};
  Mode json;
  // JSON wins although quiet is set as well.
  json.json = json.quiet = true;
  PrintNamedItemsList(items, json, true);
  EXPECT_EQ(json.out.str(), "[\n  {\n    \"kId\": \"v1\",\n    \"title\": \"my var\"\n  }\n]\n");
  Mode bash;
  bash.bash = true;
  PrintNamedItemsList(items, bash, true);
  EXPECT_EQ(bash.out.str(), "my var\n");
  Mode quiet;
  quiet.quiet = true;
  PrintNamedItemsList(items, quiet, false);
  EXPECT_EQ(quiet.out.str(), "v1\n");
}

TEST(Printer, StatesInEveryMode) {
  std::vector<std::string> names{"A", "with blank"};
  Mode table;
  PrintStates(&names, table);
  EXPECT_EQ(table.out.str(), "NAME\nA\nwith blank\n");
  Mode quiet;
  quiet.quiet = true;
  PrintStates(&names, quiet);
  EXPECT_EQ(quiet.out.str(), "A\n\"with blank\"\n");
  Mode json;
  json.json = true;
  // A null list prints as null in JSON, which keeps it apart from an empty one.
  PrintStates(nullptr, json);
  EXPECT_EQ(json.out.str(), "null\n");
  Mode empty;
  std::vector<std::string> none;
  PrintStates(&none, empty);
  EXPECT_EQ(empty.out.str(), "NAME\n");
}

TEST(Printer, TypedListOmitsEmptyTypeInJson) {
  Mode json;
  json.json = true;
  PrintNamedItemsListWithType({{"o1", "", "t"}}, json);
  EXPECT_EQ(json.out.str(), "[\n  {\n    \"kId\": \"o1\",\n    \"title\": \"t\"\n  }\n]\n");
  Mode table;
  // The title with a multibyte letter is in the last column, where no padding follows it.
  PrintNamedItemsListWithType({{"o1", "sheet", "Überblick"}, {"o22", "bar", "b"}}, table);
  EXPECT_EQ(table.out.str(),
            "ID      Type      Title\n"
            "o1      sheet     Überblick\n"
            "o22     bar       b\n");
}

}  // namespace
}  // namespace kivo::printer
