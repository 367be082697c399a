/*
 * Checks the exact text that the app printers write in each output mode, both for app entries from
 * an engine and for the raw JSON body of a repository's app list. Each block sets flags on a new
 * print mode, calls a printer and compares all that the mode's out stream collected. One test
 * covers the conversion of serial day numbers that the JSON form uses for times.
 */
#include "internal/printer/apps.h"

#include <gtest/gtest.h>

#include <sstream>

#include "tests/internal/log/print_mode_fixture.h"

namespace kivo::printer {
namespace {

using Mode = kivo::testing::TestPrintMode;

TEST(AppsPrinter, SerialDayNumbersAreUtcSeconds) {
  struct Case {
    double serial;
    const char* text;
  };
  // Day 25569 is the Unix epoch, so 44197.5 is 18628 days and a half after it: noon on 2021-01-01.
  // 25568.75 falls before the epoch and must count back to 18:00 of the day before.
  for (const Case& c : {Case{44197.5, "2021-01-01T12:00:00Z"}, Case{0, "1899-12-30T00:00:00Z"},
                        Case{25569, "1970-01-01T00:00:00Z"}, Case{25568.75, "1969-12-31T18:00:00Z"},
                        // A fraction of a second is dropped, not rounded.
                        Case{44197.99999999, "2021-01-01T23:59:59Z"}, Case{60, "1900-02-28T00:00:00Z"}}) {
    EXPECT_EQ(serialTimeToString(c.serial), c.text) << c.serial;
  }
}

TEST(AppsPrinter, EngineAppsInEveryMode) {
  std::vector<pavo::DocListEntry> apps(2);
  apps[0].kDocId = "id-1";
  apps[0].kDocName = "My App";
  apps[0].kTitle = "Sales & more";
  apps[0].kFileTime = 44197.5;
  apps[0].kFileSize = 2048.5;
  apps[0].kReadOnly = true;
  apps[1].kDocId = "";
  apps[1].kDocName = "b";

  Mode table;
  PrintApps(apps, table);
  EXPECT_EQ(table.out.str(),
            "ID       NAME       LAST RELOADED     READ-ONLY     TITLE\n"
            "id-1     My App                       true          Sales & more\n"
            "         b                            false         \n");
  Mode quiet;
  quiet.quiet = true;
  PrintApps(apps, quiet);
  EXPECT_EQ(quiet.out.str(), "id-1\n") << "an empty id prints nothing, not even a line end";
  Mode bash;
  // With both flags set the names come out, not the ids, so bash wins over quiet. A name with a
  // blank is quoted to stay one shell word.
  bash.bash = bash.quiet = true;
  PrintApps(apps, bash);
  EXPECT_EQ(bash.out.str(), "\"My App\"\nb\n");
  Mode json;
  json.json = json.bash = true;
  PrintApps({apps[0]}, json);
  EXPECT_EQ(
      json.out.str(),
      "[\n  {\n    \"id\": \"id-1\",\n    \"name\": \"My App\",\n    \"title\": \"Sales \\u0026 more\",\n"
      "    \"lastModifiedTime\": \"2021-01-01T12:00:00Z\",\n    \"lastReloadTime\": \"\",\n"
      "    \"fileSize\": 2048.5,\n    \"readOnly\": true\n  }\n]\n");
  Mode empty;
  empty.json = true;
  PrintApps({}, empty);
  EXPECT_EQ(empty.out.str(), "[]\n");
}

TEST(AppsPrinter, RepositoryListKeepsTheBodyInJsonAndReadsWhatDecodes) {
  // The key case varies and the last id is a number. JSON keeps it all, 1.50 included; the table
  // leaves that id cell blank and quiet drops the row.
  const std::string body =
      R"([{"name":"Sales","id":"a1","extra":1.50},{"NAME":"Cost","Id":"a2"},{"id":7,"name":"n"}])";
  Mode json;
  json.json = true;
  PrintAppsRestZAM(body, json);
  EXPECT_EQ(
      json.out.str(),
      "[\n  {\n    \"name\": \"Sales\",\n    \"id\": \"a1\",\n    \"extra\": 1.50\n  },\n  {\n    \"NAME\": "
      "\"Cost\",\n    \"Id\": \"a2\"\n  },\n  {\n    \"id\": 7,\n    \"name\": \"n\"\n  }\n]\n");
  Mode table;
  PrintAppsRestZAM(body, table);
  EXPECT_EQ(table.out.str(), "ID     NAME\na1     Sales\na2     Cost\n       n\n");
  Mode quiet;
  quiet.quiet = true;
  PrintAppsRestZAM(body, quiet);
  EXPECT_EQ(quiet.out.str(), "a1\na2\n");
  Mode broken;
  PrintAppsRestZAM("{not json", broken);
  EXPECT_EQ(broken.out.str(), "ID     NAME\n");
}

}  // namespace
}  // namespace kivo::printer
