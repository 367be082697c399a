// "spec" through the binary: registering API descriptions and running their commands.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include "platform/fs/file.h"
#include "tests/e2e/e2e.h"
#include "tests/fakes/http_server.h"

namespace kivo::e2e {
namespace {

// Runs the kivo binary as a user would and checks its exit status, its two output streams and,
// where a command calls an API, the requests a fake server recorded. The fixture gives a test its
// own home with two description files in it; what one run registers or caches there is what the
// next run finds, so the order of runs within a test matters. The helpers make a small
// description, one whose schemas fan out steeply, and sets of output lines. Later tests spoil the
// description, its cache or the registry between runs and check that kivo still answers promptly.
constexpr const char* kWidgets = R"({
  "openapi": "3.0.0",
  "info": {"title": " Widget Service ", "version": "2.1"},
  "paths": {
    "/api/v1/widgets": {
      "get": {
        "operationId": "listWidgets",
        "summary": "List widgets",
        "parameters": [{"name": "color", "in": "query", "schema": {"type": "string"}}],
        "responses": {"200": {"description": "ok", "content": {"application/json": {"schema": {"type": "object"}}}}}
      }
    },
    "/api/v1/widgets/{widgetId}": {
      "get": {
        "operationId": "getWidget",
        "summary": "Get a widget",
        "parameters": [{"name": "widgetId", "in": "path", "required": true, "schema": {"type": "string"}}],
        "responses": {"200": {"description": "ok", "content": {"application/json": {"schema": {"type": "object"}}}}}
      }
    }
  }
})";

// Being a set, the result ignores order and folds repeated lines into one, so its size counts
// distinct lines. Empty text gives an empty set, and a last line without a newline still counts.
std::set<std::string> Lines(const std::string& text) {
  std::set<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.insert(line);
  return out;
}

// What a run given a file that is no regular file may take: far less than reading one for ever.
constexpr uint64_t kFourGiB = uint64_t{4} << 30;

// `levels` schemas, each naming the next four times (twice directly, twice through an object of
// its own), by name or through a reference into the next one's members.
std::string ReferenceGraph(int levels, bool in_place) {
  // Schemas S0 to S(levels-1) are built in the loop and S(levels) is the leaf. A walk by name has
  // four ways on from each schema: a, b, v.a and v.b. With 6 levels that is 4^6 = 4096 ways down,
  // and the leaf's two strings make 8192 options, from a text of only seven short schemas.
  std::string schemas;
  for (int i = 0; i < levels; ++i) {
    // In place, the reference skips the next schema itself and lands on its member v, which has
    // only a and b. The ways then number 4 * 2^(levels-1): for 20 levels 4 * 2^19 = 2097152, still
    // far too many to list.
    const std::string next = "#/components/schemas/S" + std::to_string(i + 1) + (in_place ? "/properties/v" : "");
    const std::string ref = "{\"$ref\":\"" + next + "\"}";
    // The entry ends in a comma because another schema always follows it, at the latest the leaf
    // added after the loop.
    schemas += "\"S" + std::to_string(i) + "\":{\"properties\":{\"a\":" + ref + ",\"b\":" + ref +
               ",\"v\":{\"properties\":{\"a\":" + ref + ",\"b\":" + ref + "}}}},";
  }
  // The leaf has a string member v as well, so that an in-place reference from the last level
  // still finds something to point at.
  schemas += "\"S" + std::to_string(levels) + "\":{\"properties\":{\"leaf\":{\"type\":\"string\"},\"v\":{\"type\":\"string\"}}}";
  return R"({"openapi":"3.0.0","info":{"title":"Graph","version":"1"},"paths":{"/api/v1/things":{"post":{
      "requestBody":{"content":{"application/json":{"schema":{"$ref":"#/components/schemas/S0"}}}},
      "responses":{"200":{"description":"ok"}}}}},"components":{"schemas":{)" +
         schemas + "}}}";
}

// GoogleTest makes a new fixture object for each test, so the tests do not share registered
// descriptions. The two files are copies inside the home, which lets a test move, overwrite or
// replace them without touching the source tree.
class SpecE2ETest : public ::testing::Test {
 protected:
  void SetUp() override {
    widgets_ = home_.path() + "/widgets.json";
    // The stream is a temporary: it is flushed and closed at the end of this statement, so a later
    // run reads the whole file.
    std::ofstream(widgets_) << kWidgets;
    petstore_ = home_.path() + "/petstore.yaml";
    std::filesystem::copy_file(std::string(KIVO_SOURCE_DIR) + "/tests/fixtures/openapi/petstore.yaml",
                               petstore_);
  }
  Home home_;
  std::string widgets_;
  std::string petstore_;
};

// Follows one registry through a chain of runs. Later expectations count on what the earlier steps
// left behind, including that the refused ones left nothing.
TEST_F(SpecE2ETest, AddListGetRemoveRoundTrip) {
  Result empty = RunKivo(home_, {"spec", "ls"});
  EXPECT_EQ(empty.status, 0) << empty.err;
  EXPECT_EQ(empty.out, "");

  Result add = RunKivo(home_, {"spec", "add", widgets_});
  ASSERT_EQ(add.status, 0) << add.err;
  // The name is made from title and version: " Widget Service " is trimmed, put in lower case and
  // its inner space turned into a hyphen, then "-2.1" is appended.
  EXPECT_EQ(add.err, "Added specification [\"widget-service-2.1\"]\n");

  // The same file again is only reported on the log.
  Result again = RunKivo(home_, {"spec", "add", widgets_});
  EXPECT_EQ(again.status, 0);
  // Here the path is what is already known, so the message names the file. The copy further down
  // has a new path and is refused for its generated name instead.
  EXPECT_EQ(again.err,
            "Error: specification \"" + widgets_ + "\" already exists\nNo specifications were added\n");

  // More names than files fails the whole command before anything is registered: neither x nor y
  // turns up in the listing below, and petstore can still be added afterwards.
  Result too_many = RunKivo(home_, {"spec", "add", petstore_, widgets_, "--name", "x,y,z"});
  EXPECT_EQ(too_many.status, 1);
  EXPECT_EQ(too_many.err, "Error: 3 Names provided for 2 Specifications\n");

  // A name for the first file only; the second takes its name from its title and version.
  std::string copy = home_.path() + "/widgets-copy.json";
  std::filesystem::copy_file(widgets_, copy);
  Result two = RunKivo(home_, {"spec", "add", petstore_, copy, "--name", "pets"});
  EXPECT_EQ(two.status, 0);
  // A refusal of one file does not stop the others. The copy's title and version give a name
  // already taken, yet pets is added and the status stays 0.
  EXPECT_EQ(two.err, "Error: specification with name \"widget-service-2.1\" generated from \"" + copy +
                         "\" already exists\nAdded specification [\"pets\"]\n");
  // The same copy is accepted once it has a free name, so equal content under another path is no
  // obstacle.
  Result named = RunKivo(home_, {"spec", "add", copy, "--name", "w2"});
  ASSERT_EQ(named.status, 0) << named.err;

  Result ls = RunKivo(home_, {"spec", "ls"});
  EXPECT_EQ(ls.status, 0);
  // The whole set is compared, which also shows that the refused additions left no entry.
  EXPECT_EQ(Lines(ls.out), (std::set<std::string>{"pets", "w2", "widget-service-2.1"}));

  Result get = RunKivo(home_, {"spec", "get", "pets"});
  ASSERT_EQ(get.status, 0) << get.err;
  EXPECT_TRUE(get.out.starts_with(
      "name: pets\nAPI-title: Swagger Petstore\nversion: 1.0.0\nfilepath: " + petstore_ + "\n"))
      << get.out;
  EXPECT_NE(get.out.find("METHOD"), std::string::npos) << "the operations of the file follow";
  EXPECT_NE(get.out.find("/pets/{petId}"), std::string::npos) << get.out;

  Result missing = RunKivo(home_, {"spec", "get", "nosuch"});
  EXPECT_EQ(missing.status, 1);
  EXPECT_EQ(missing.out, "");
  EXPECT_EQ(missing.err, "Error: failed to get spec: unable to find spec named: nosuch\n");

  // One unknown name among several removes none of them.
  Result partly = RunKivo(home_, {"spec", "rm", "pets", "nosuch"});
  EXPECT_EQ(partly.status, 1);
  // A word that is no registered name is taken as a path relative to the working directory, which
  // is why the message shows the absolute form of "nosuch".
  EXPECT_EQ(partly.err, "Error: failed to remove specs: spec \"" + std::filesystem::current_path().string() +
                            "/nosuch\" not found\n");
  // Still pets, w2 and widget-service-2.1: pets came first on the command line, so the names must
  // all be checked before the first removal.
  EXPECT_EQ(Lines(RunKivo(home_, {"spec", "ls"}).out).size(), 3u);

  Result one = RunKivo(home_, {"spec", "rm", "pets"});
  EXPECT_EQ(one.status, 0);
  EXPECT_EQ(one.err, "Removed \"pets\"\n");
  // A registered file can be named by its path as well.
  Result both = RunKivo(home_, {"spec", "rm", "w2", widgets_});
  EXPECT_EQ(both.status, 0);
  // With more than one removed, the message gives their number instead of a name.
  EXPECT_EQ(both.err, "Removed 2 specifications.\n");
  EXPECT_EQ(RunKivo(home_, {"spec", "ls"}).out, "");
}

// Registers the description in one run and uses its commands in the following ones, since the
// commands are made from the registry when the binary starts. The fake server's record shows what
// those commands send.
TEST_F(SpecE2ETest, AddedOperationsBecomeCommandsOnTheNextRun) {
  fakes::HttpServer server;
  server.Reply("GET", "/api/v1/widgets", fakes::FakeResponse::Json(200, R"({"data":[{"id":"w1"}]})"));
  server.Reply("GET", "/api/v1/widgets/w1", fakes::FakeResponse::Json(200, R"({"id":"w1","color":"red"})"));
  const std::vector<std::string> conn = ServerFlags(server.base_url(), "cloud");

  // Before the description is added, the command must fail. The request count checked below also
  // proves that this run sent nothing.
  Result before = RunKivo(home_, {"widget", "get", "w1", "--server", server.base_url()});
  EXPECT_EQ(before.status, 1);

  ASSERT_EQ(RunKivo(home_, {"spec", "add", widgets_}).status, 0);
  std::vector<std::string> get = {"widget", "get", "w1"};
  get.insert(get.end(), conn.begin(), conn.end());
  Result r = RunKivo(home_, get);
  ASSERT_EQ(r.status, 0) << r.err;
  // The server's compact JSON comes out indented, with the members in the order they were sent.
  EXPECT_EQ(r.out, "{\n  \"id\": \"w1\",\n  \"color\": \"red\"\n}\n");
  std::vector<std::string> ls = {"widget", "ls", "--color", "red"};
  ls.insert(ls.end(), conn.begin(), conn.end());
  r = RunKivo(home_, ls);
  ASSERT_EQ(r.status, 0) << r.err;
  auto reqs = server.requests();
  // Exactly two: one from "get" and one from "ls". Neither the failed run at the start nor "spec
  // add" may have contacted the server. The indexes below rely on this count.
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(reqs[0].target, "/api/v1/widgets/w1");
  EXPECT_EQ(reqs[1].target, "/api/v1/widgets?color=red");

  // The listing of the file names those commands.
  Result listing = RunKivo(home_, {"spec", "get", "widget-service-2.1"});
  ASSERT_EQ(listing.status, 0) << listing.err;
  EXPECT_NE(listing.out.find("widget get"), std::string::npos) << listing.out;

  ASSERT_EQ(RunKivo(home_, {"spec", "rm", "widget-service-2.1"}).status, 0);
  // The same arguments that succeeded above, so only the removal can account for the failure.
  EXPECT_EQ(RunKivo(home_, get).status, 1) << "removed with its description";
}

TEST_F(SpecE2ETest, NoteCompletionAndArgumentCounts) {
  // The shell word comes from the environment the binary inherits.
  const char* shell = std::getenv("SHELL");
  // A copy is kept because setenv may invalidate the text that getenv's pointer refers to.
  std::string saved = shell ? shell : "";
  setenv("SHELL", "/usr/bin/zsh", 1);
  Result zsh = RunKivo(home_, {"spec", "add", widgets_, "--verbose"});
  // With no SHELL at all, the note falls back to the word "ps", as the second run checks.
  unsetenv("SHELL");
  Result ps = RunKivo(home_, {"spec", "rm", "widget-service-2.1", "--verbose"});
  // Put back before the first assertion: a failing ASSERT returns from the test, and the changed
  // variable would otherwise reach later tests in this process. If SHELL was unset to begin with,
  // leaving it unset is already right.
  if (shell) setenv("SHELL", saved.c_str(), 1);
  ASSERT_EQ(zsh.status, 0) << zsh.err;
  EXPECT_NE(
      zsh.err.find("NOTE: Your tab-completion might be out of sync.\nTo update, just run the following "
                   "command:\n\n  . <(kivo completion zsh)\n\nAfter that, everything should be peachy!\n"),
      std::string::npos)
      << zsh.err;
  EXPECT_EQ(ps.err,
            "Removed \"widget-service-2.1\"\nNOTE: Your tab-completion might be out of sync.\nTo update, "
            "just run the "
            "following command:\n\n  . <(kivo completion ps)\n\nAfter that, everything should be peachy!\n");
  Result quiet = RunKivo(home_, {"spec", "add", widgets_});
  EXPECT_EQ(quiet.err, "Added specification [\"widget-service-2.1\"]\n") << "the note needs --verbose";
  ASSERT_EQ(RunKivo(home_, {"spec", "rm", widgets_}).status, 0);

  // With two added, the noun is plural and the quoted names are parted by a space, though --name
  // takes them with a comma.
  ASSERT_EQ(RunKivo(home_, {"spec", "add", widgets_, petstore_, "--name", "apple,avocado"}).err,
            "Added specifications [\"apple\" \"avocado\"]\n");
  // The word being completed is "a", which fits both names; apple is dropped because it is already
  // on the command line.
  Result comp = RunKivo(home_, {"__complete", "spec", "rm", "apple", "a"});
  EXPECT_EQ(comp.out, "avocado\n:0\n");
  comp = RunKivo(home_, {"__complete", "spec", "get", ""});
  EXPECT_EQ(comp.out, "apple\navocado\n:0\n");

  Result group = RunKivo(home_, {"spec"});
  EXPECT_EQ(group.status, 0);
  EXPECT_TRUE(group.out.starts_with("Add, remove, get or list external specifications")) << group.out;
  // The group's own help leaves the global flags out.
  EXPECT_EQ(group.out.find("Global Flags:"), std::string::npos);

  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  for (const Case& c :
       std::vector<Case>{{{"spec", "add"}, "Error: requires at least 1 arg(s), only received 0\n"},
                         {{"spec", "rm"}, "Error: requires at least 1 arg(s), only received 0\n"},
                         {{"spec", "ls", "x"}, "Error: accepts 0 arg(s), received 1\n"},
                         {{"spec", "get"}, "Error: accepts 1 arg(s), received 0\n"}}) {
    Result r = RunKivo(home_, c.args);
    EXPECT_EQ(r.status, 1);
    // The subcommand labels a failure. Each case therefore needs at least two arguments.
    EXPECT_EQ(r.err, c.err) << c.args[1];
  }
}

TEST_F(SpecE2ETest, AddedOperationsAreListedByTree) {
  ASSERT_EQ(RunKivo(home_, {"spec", "add", widgets_}).status, 0);
  Result tree = RunKivo(home_, {"tree"});
  ASSERT_EQ(tree.status, 0) << tree.err;
  bool ls = false, get = false;
  std::istringstream in(tree.out);
  for (std::string line; std::getline(in, line);) {
    // The space after "widgets" matters: without it the row for /api/v1/widgets/{widgetId} would
    // match this path too. Path and command must stand on the same line, so each command is tied
    // to its own operation.
    ls = ls || (line.find("/api/v1/widgets ") != std::string::npos && line.find("widget ls") != std::string::npos);
    get = get || (line.find("/api/v1/widgets/{widgetId}") != std::string::npos &&
                  line.find("widget get") != std::string::npos);
  }
  EXPECT_TRUE(ls && get) << tree.out;
  // Built-in operations are still there.
  EXPECT_NE(tree.out.find("space ls"), std::string::npos);
}

// An unquoted version is a number to YAML and JSON, and passing it through a floating-point value
// would turn 1.10 into 1.1 and 1.0 into 1. The cases check that the digits are kept as written, in
// the generated name and in the listing alike.
TEST_F(SpecE2ETest, NumericVersionsKeepTheirWrittenForm) {
  struct Case {
    const char* file;
    const char* content;
    const char* name;
  };
  for (
      const Case& c :
      {Case{"float.yaml",
            "openapi: 3.0.0\ninfo:\n  title: My API\n  version: 1.0\npaths: {/api/v1/things: {get: "
            "{responses: {'200': {description: ok}}}}}\n",
            "my-api-1.0"},
       Case{"tenth.yml",
            "info: {title: Tenths, version: 1.10}\npaths: {/api/v1/things: {get: {responses: {'200': "
            "{description: ok}}}}}\n",
            "tenths-1.10"},
       Case{"whole.yaml",
            "info:\n  version: 2\n  title: Whole\npaths: {/api/v1/things: {get: {responses: {'200': "
            "{description: ok}}}}}\n",
            "whole-2"},
       Case{
           "float.json",
           R"({"info":{"title":"Json API","version":1.5},"paths":{"/api/v1/things":{"get":{"responses":{"200":{"description":"ok"}}}}}})",
           "json-api-1.5"},
       Case{
           "exp.json",
           R"({"info":{"version":1.50,"title":"Exp"},"paths":{"/api/v1/things":{"get":{"responses":{"200":{"description":"ok"}}}}}})",
           "exp-1.50"}}) {
    const std::string path = home_.path() + "/" + c.file;
    std::ofstream(path) << c.content;
    Result add = RunKivo(home_, {"spec", "add", path});
    EXPECT_EQ(add.status, 0) << add.err;
    // Only the end is compared, so text written before this line does not matter. The closing
    // quote makes the name exact: 1.5 cannot pass for 1.50.
    EXPECT_TRUE(add.err.ends_with(std::string("Added specification [\"") + c.name + "\"]\n")) << add.err;
    Result get = RunKivo(home_, {"spec", "get", c.name});
    // The expected version is what follows the last hyphen, so "my-api-1.0" gives "1.0" although
    // the title has a hyphen of its own. The strchr test keeps strrchr's null result for a name
    // without one from being used in arithmetic.
    EXPECT_NE(get.out.find(std::string("version: ") + (std::strchr(c.name, '-') ? std::strrchr(c.name, '-') + 1 : "")),
              std::string::npos)
        << get.out;
  }
}

// The time limits turn a run that spins into a failure instead of a hung test. They are generous,
// since the aim is to tell seconds from endless work, not to measure speed.
TEST_F(SpecE2ETest, WideDescriptionsAndReferenceGraphsLoadQuickly) {
  // One ignored member of 200,000 keys once made every run take over a minute.
  std::string wide = R"({"openapi":"3.0.0","info":{"title":"Wide","version":"1"},"x-ignored":{)";
  // Gives "k0":0,"k1":1 and so on; only the first key goes without a leading comma.
  for (int i = 0; i < 200000; ++i) wide += (i ? ",\"k" : "\"k") + std::to_string(i) + "\":" + std::to_string(i);
  wide += R"(},"paths":{"/api/v1/wides":{"get":{"responses":{"200":{"description":"ok"}}}}}})";
  const std::string wide_path = home_.path() + "/wide.json";
  std::ofstream(wide_path) << wide;
  ASSERT_EQ(RunKivoLimited(home_, {"spec", "add", wide_path}, {.seconds = 120}).status, 0);
  // A separate run is needed because the cost in question falls on every later command, not only
  // on the adding.
  Result help = RunKivoLimited(home_, {"wide", "ls", "--help"}, {.seconds = 120});
  EXPECT_EQ(help.status, 0) << help.err;
  EXPECT_EQ(help.err, "");

  // Twenty schemas naming the next twice, by name and through deeper references: the options
  // cannot all be made, and the run says which operation lost them instead of spinning.
  for (bool in_place : {false, true}) {
    const std::string path = home_.path() + (in_place ? "/deep.json" : "/graph.json");
    std::ofstream(path) << ReferenceGraph(20, in_place);
    LetTheFileSettle({path});
    Result add = RunKivoLimited(home_, {"spec", "add", path, "--name", "graph"}, {.seconds = 120});
    ASSERT_EQ(add.status, 0) << add.err;
    // A description whose options cannot all be made is still added with status 0; only the one
    // operation loses its body options. The text is compared up to "at a.", leaving the rest of
    // the place where work stopped open.
    EXPECT_TRUE(
        add.err.starts_with("could not build body options for \"thing create\": working out the options takes more "
                            "than 20000 steps at a."))
        << add.err;
    // Then the same content under new times, as a checkout or "touch" leaves it (and as a file
    // written in the tick of its adding is found by the next run): checked by its content, the
    // cache is kept.
    for (bool touched : {false, true}) {
      if (touched) {
        // A null times argument sets both access and modification time to now and leaves the
        // content as it is.
        ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), nullptr, 0), 0);
      }
      Result r = RunKivoLimited(home_, {"thing", "create", "--help"}, {.seconds = 120});
      EXPECT_EQ(r.status, 0) << r.err;
      // An empty error stream shows that the description was not converted anew: a conversion
      // would repeat the warning given at the adding.
      EXPECT_EQ(r.err, "") << (touched ? "said again once touched" : "said when added");
    }
    // Frees the name "graph" for the second pass, which adds another file under it.
    ASSERT_EQ(RunKivo(home_, {"spec", "rm", "graph"}).status, 0);
  }
  // Six levels fit: each of the 2 * 4^6 ways down becomes a flag.
  const std::string path = home_.path() + "/six.json";
  std::ofstream(path) << ReferenceGraph(6, false);
  ASSERT_EQ(RunKivo(home_, {"spec", "add", path}).status, 0);
  Result r = RunKivoLimited(home_, {"thing", "create", "--help"}, {.seconds = 120});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  // One name per level and then the leaf's member: six times a, then leaf.
  EXPECT_NE(r.out.find("--a-a-a-a-a-a-leaf string"), std::string::npos);
  // A mixed way down through the same six levels: b, v-a, a, v-b, b, a, and last the leaf's own v.
  // It shows that the nested objects are followed too, not just the direct references.
  EXPECT_NE(r.out.find("--b-v-a-a-v-b-b-a-v string"), std::string::npos);
}

TEST_F(SpecE2ETest, ConversionWarningsGoToStandardErrorAndNeverIntoCompletion) {
  // The path variable has no definition, which the conversion warns about.
  const std::string odd = home_.path() + "/odd.yaml";
  // The path has {oddId} but the operation lists no parameters, which brings on the warning. The
  // version is quoted and so is a string.
  std::ofstream(odd) << "openapi: 3.0.0\ninfo: {title: Odd, version: '1'}\npaths:\n"
                        "  /api/v1/odds/{oddId}/fields:\n    get: {responses: {'200': {description: ok}}}\n";
  const std::string warning = "Warning, missing definition for path variable: oddId (/api/v1/odds/{oddId}/fields)\n";
  Result add = RunKivo(home_, {"spec", "add", odd});
  ASSERT_EQ(add.status, 0) << add.err;
  EXPECT_EQ(add.err, warning + "Added specification [\"odd-1\"]\n");
  // No room for a cache: every run converts the description, and says what converting says.
  std::filesystem::remove_all(home_.path() + "/.kivo/.specs-cache");
  // An empty regular file now holds the cache directory's name, so no cache can be stored below
  // it.
  std::ofstream(home_.path() + "/.kivo/.specs-cache") << "";

  Result help = RunKivo(home_, {"odd", "--help", "--json"});
  ASSERT_EQ(help.status, 0) << help.err;
  EXPECT_NE(help.out.find("Usage:"), std::string::npos) << help.out;
  EXPECT_EQ(help.out.find("Warning"), std::string::npos) << help.out;
  // The warning comes first, and anything after it is left open.
  EXPECT_TRUE(help.err.starts_with(warning)) << help.err;

  Result comp = RunKivo(home_, {"__complete", "odd", ""});
  ASSERT_EQ(comp.status, 0) << comp.err;
  EXPECT_TRUE(comp.out.starts_with("field\n")) << comp.out;
  EXPECT_EQ(comp.out.find("Warning"), std::string::npos) << comp.out;
  // Completion keeps quiet on both streams: a shell takes standard output as candidates, and text
  // on standard error would land in the middle of the user's prompt. "field" being offered shows
  // that the description was nevertheless loaded.
  EXPECT_EQ(comp.err.find("Warning"), std::string::npos) << comp.err;
}

TEST_F(SpecE2ETest, ABrokenDescriptionIsLeftOutWithOneWarningAndCanAlwaysBeRemoved) {
  const std::string broken = home_.path() + "/broken.json";
  std::ofstream(broken) << R"({"openapi": "3.0.0", "info": {"title": "Broken", "version": "1"}, "paths":
      {"/api/v1/breaks": {"get": {"responses": {"200": {"description": "ok"}}}}}})";
  // The file must be valid at this point, or it could not be registered; it is spoiled only
  // afterwards.
  ASSERT_EQ(RunKivo(home_, {"spec", "add", widgets_, broken}).status, 0);
  // Half a megabyte of description that no longer parses.
  std::ofstream(broken, std::ios::trunc) << "{\"paths\": {" << std::string(500000, ' ') << "\"/x\": [";

  // The runs that need the added commands have those of the other description, and say once
  // which one is left out and how to remove it.
  const std::string warning = "Warning: added specification \"broken-1\" is left out (remove it with \"kivo spec rm "
                              "broken-1\"): error loading spec \"" + broken + "\": invalid JSON at line 1, column ";
  // Three kinds of run: a command of the intact description, a built-in one, and the top-level
  // help that lists both.
  for (const std::vector<std::string>& args : {std::vector<std::string>{"widget", "ls", "--help"},
                                                std::vector<std::string>{"space", "ls", "--help"},
                                                std::vector<std::string>{"--help"}}) {
    Result r = RunKivo(home_, args);
    EXPECT_EQ(r.status, 0) << args[0] << ": " << r.err;
    EXPECT_TRUE(r.err.starts_with(warning)) << r.err;
    // The padding puts half a megabyte on the faulty line, so an error that quoted its input would
    // be huge. Counting newlines also catches a warning given twice.
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << "one line, not the file: " << r.err;
    EXPECT_NE(r.out.find(args[0] == "space" ? "space ls" : "widget"), std::string::npos) << r.out;
  }

  Result ls = RunKivo(home_, {"spec", "ls"});
  ASSERT_EQ(ls.status, 0) << ls.err;
  EXPECT_EQ(Lines(ls.out), (std::set<std::string>{"broken-1", "widget-service-2.1"}));
  EXPECT_EQ(ls.err, "") << "listing the registry reads no description";

  // With --verbose the completion note follows, hence only the beginning is compared.
  Result rm = RunKivo(home_, {"--verbose", "spec", "rm", "broken-1"});
  ASSERT_EQ(rm.status, 0) << rm.err;
  EXPECT_TRUE(rm.err.starts_with("Removed \"broken-1\"\n")) << rm.err;
  // Removal must work without loading the broken file, so the warning that tells the user to run
  // this command does not appear in it.
  EXPECT_EQ(rm.err.find("left out"), std::string::npos) << rm.err;
  Result after = RunKivo(home_, {"widget", "ls", "--help"});
  EXPECT_EQ(after.status, 0) << after.err;
  EXPECT_EQ(after.err, "");
}

TEST_F(SpecE2ETest, ACommandWhoseOptionsCannotBeMadeFailsWhenRunAndSendsNothing) {
  const std::string path = home_.path() + "/graph.json";
  std::ofstream(path) << ReferenceGraph(20, false);
  // The registry is written by hand, bypassing "spec add", so no cache exists yet and the first
  // run below has to convert the description itself.
  WriteFile(home_.path() + "/.kivo/specs.yml", "graph: " + path + "\n");
  fakes::HttpServer server;
  // The server would accept the request, so a failure can come only from the command refusing to
  // run with options missing.
  server.Reply("POST", "/api/v1/things", fakes::FakeResponse::Json(200, "{}"));
  // From the conversion, then from the cache.
  for (int run = 0; run < 2; ++run) {
    Result r = RunKivoLimited(home_, With({"thing", "create"}, CloudFlags(server.base_url())), {.seconds = 120});
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_NE(r.err.find("Error: could not build body options for \"thing create\": working out the options takes "
                         "more than 20000 steps at a."),
              std::string::npos)
        << r.err;
    EXPECT_EQ(r.out, "");
  }
  // Checked after both runs: neither may send a request with an incomplete body.
  EXPECT_TRUE(server.requests().empty()) << server.requests().size() << " requests";
}

// A FIFO or a link to an endless device in place of a description, or of the cache kept of it,
// would wait for a writer or read for ever: each is refused at once, naming the file, and the
// cache is then only not used.
TEST_F(SpecE2ETest, AFifoOrAnEndlessDeviceInPlaceOfADescriptionOrItsCacheIsRefusedAtOnce) {
  // Clears the path first, because mkfifo and symlink fail on an existing name; remove takes away
  // a link itself, not the device behind it. An ASSERT in here leaves only the lambda, though the
  // failure is still recorded.
  auto plant = [](const std::string& path, bool fifo) {
    std::filesystem::remove(path);
    ASSERT_EQ(fifo ? ::mkfifo(path.c_str(), 0600) : ::symlink("/dev/zero", path.c_str()), 0) << path;
  };
  for (bool fifo : {true, false}) {
    SCOPED_TRACE(fifo ? "fifo" : "/dev/zero");
    const std::string odd = home_.path() + "/odd.json";
    plant(odd, fifo);
    // Time is what a FIFO without a writer would use up, memory what an endless read would. The
    // two limits end either as a failed run.
    Result add = RunKivoLimited(home_, {"spec", "add", odd}, {.address_space = kFourGiB, .seconds = 20});
    EXPECT_EQ(add.status, 1);
    EXPECT_EQ(add.err, "Error: failed to add specs: read " + odd + ": not a regular file\n");

    ASSERT_EQ(RunKivo(home_, {"spec", "add", widgets_}).status, 0);
    std::vector<std::string> caches;
    for (const auto& e : std::filesystem::directory_iterator(home_.path() + "/.kivo/.specs-cache")) {
      caches.push_back(e.path());
    }
    // One registered description has one cache file, and the steps below replace it by index.
    ASSERT_EQ(caches.size(), 1u);
    plant(caches[0], fifo);
    Result cached = RunKivoLimited(home_, {"widget", "ls", "--help"}, {.address_space = kFourGiB, .seconds = 20});
    // The cache is only an aid: with it unreadable, the command is made from the description again
    // and the run succeeds.
    EXPECT_EQ(cached.status, 0) << cached.err;
    EXPECT_NE(cached.out.find("kivo widget ls"), std::string::npos) << cached.out;
    // The cache is not written again in the place of what was planted, nor through the link
    // in place of the device.
    struct stat planted {};
    // lstat looks at the link itself, where stat would report the device it leads to. The stat
    // that follows does want the device.
    ASSERT_EQ(::lstat(caches[0].c_str(), &planted), 0);
    EXPECT_TRUE(fifo ? S_ISFIFO(planted.st_mode) : S_ISLNK(planted.st_mode));
    ASSERT_EQ(::stat("/dev/zero", &planted), 0);
    EXPECT_TRUE(S_ISCHR(planted.st_mode)) << "/dev/zero was replaced";

    // Moved aside first, since planting deletes whatever is at the path.
    std::filesystem::rename(widgets_, widgets_ + ".kept");
    plant(widgets_, fifo);
    Result help = RunKivoLimited(home_, {"--help"}, {.address_space = kFourGiB, .seconds = 20});
    EXPECT_EQ(help.status, 0) << help.err;
    // The help still succeeds, and the unreadable description is only reported, with its path.
    EXPECT_NE(help.err.find("read " + widgets_ + ": not a regular file"), std::string::npos) << help.err;
    std::filesystem::remove(widgets_);
    std::filesystem::rename(widgets_ + ".kept", widgets_);
    // Leaves the registry empty again, so the next pass can add the same file without being told
    // it already exists. The file had to be put back first for that pass too.
    ASSERT_EQ(RunKivo(home_, {"spec", "rm", "widget-service-2.1"}).status, 0);
  }
}

}  // namespace
}  // namespace kivo::e2e
