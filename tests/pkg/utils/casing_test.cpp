#include "pkg/utils/casing.h"

#include <gtest/gtest.h>

#include <map>

namespace kivo::utils {
namespace {

TEST(Casing, WordsAndCasesOfNames) {
  struct Case {
    const char* in;
    std::vector<std::string> words;
    const char* pascal;
    const char* kebab;
    const char* snake;
  };
  const Case cases[] = {
      {"getUsers", {"get", "Users"}, "GetUsers", "get-users", "get_users"},
      {"HTTPServer", {"HTTP", "Server"}, "HTTPServer", "http-server", "http_server"},
      {"userID", {"user", "ID"}, "UserID", "user-id", "user_id"},
      {"v1Api", {"v1", "Api"}, "V1Api", "v1-api", "v1_api"},
      {"a--b", {"a", "b"}, "AB", "a-b", "a_b"},
      {"abc_", {"abc", ""}, "Abc", "abc-", "abc_"},
      {"_abc", {"_abc"}, "_abc", "_abc", "_abc"},
      {"__abc", {"abc"}, "Abc", "abc", "abc"},
      {"space assignment",
       {"space", "assignment"},
       "SpaceAssignment",
       "space-assignment",
       "space_assignment"},
      {"data.files/x:y#z",
       {"data", "files", "x", "y", "z"},
       "DataFilesXYZ",
       "data-files-x-y-z",
       "data_files_x_y_z"},
      // Letters outside ASCII are classed and mapped by Unicode: Ä is upper case, é lower.
      {"straßeÄnderung", {"straße", "Änderung"}, "StraßeÄnderung", "straße-änderung", "straße_änderung"},
      {"ÉtéÀ", {"Été", "À"}, "ÉtéÀ", "été-à", "été_à"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(SplitWords(c.in), c.words) << c.in;
    EXPECT_EQ(ToPascalCase(c.in), c.pascal) << c.in;
    EXPECT_EQ(ToKebabCase(c.in), c.kebab) << c.in;
    EXPECT_EQ(ToSnakeCase(c.in), c.snake) << c.in;
  }
  EXPECT_EQ(ToPascalCase(""), "");
  EXPECT_EQ(ToKebabCase(""), "");
  EXPECT_EQ(ToSnakeCase(""), "");
  EXPECT_EQ(ToTitle(""), "");
  EXPECT_EQ(ToTitle("ärger"), "Ärger");
  // A byte that is not UTF-8 stands for the replacement character and does not stop casing.
  EXPECT_EQ(ToKebabCase("ab\xffzY"), "ab\xEF\xBF\xBDz-y");
}

TEST(Casing, PathVariablesAndSortedKeys) {
  EXPECT_EQ(FindPathVariablesFromPath("/api/v1/spaces/{spaceId}/assignments/{assignmentId}"),
            (std::vector<std::string>{"spaceId", "assignmentId"}));
  // The last character goes whatever it is.
  EXPECT_EQ(FindPathVariablesFromPath("/a/{x}/b/{yz"), (std::vector<std::string>{"x", "y"}));
  // A lone "{" names nothing but must not break the scan.
  EXPECT_EQ(FindPathVariablesFromPath("/a/{/b/{c}"), (std::vector<std::string>{"", "c"}));
  EXPECT_TRUE(FindPathVariablesFromPath("").empty());
  // A variable is every "{name}" in a segment; the text around it is none of it.
  EXPECT_EQ(FindPathVariablesFromPath("/Accounts/{AccountSid}/Calls/{Sid}.json"),
            (std::vector<std::string>{"AccountSid", "Sid"}));
  EXPECT_EQ(FindPathVariablesFromPath("/compare/{base}...{head}"),
            (std::vector<std::string>{"base", "head"}));
  const std::vector<PathVariable> held = SegmentVariables("v{a}-{b}.json");
  ASSERT_EQ(held.size(), 2u);
  EXPECT_EQ(held[0].name, "a");
  EXPECT_EQ(held[0].begin, 1u);
  EXPECT_EQ(held[0].end, 4u);
  EXPECT_EQ(held[1].name, "b");
  EXPECT_EQ(held[1].begin, 5u);
  EXPECT_EQ(held[1].end, 8u);
  // An item's path ends in a segment that holds a variable, wherever the variable stands in it.
  for (std::string_view item : {"/calls/{id}", "/calls/{id}.json", "/v{n}", "/{x"}) {
    EXPECT_TRUE(EndsInPathVariable(item)) << item;
  }
  for (std::string_view collection : {"/calls", "/calls/{id}/events", "/calls.json", "", "/a}"}) {
    EXPECT_FALSE(EndsInPathVariable(collection)) << collection;
  }

  std::map<std::string, int, std::greater<>> m = {{"b", 1}, {"a", 2}, {"B", 3}, {"ab", 4}};
  EXPECT_EQ(SortedKeys(m), (std::vector<std::string>{"B", "a", "ab", "b"}));
}

}  // namespace
}  // namespace kivo::utils
