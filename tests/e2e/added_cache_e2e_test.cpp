// Added API descriptions are converted once, when added, and later runs take their commands from
// what that conversion left in the configuration folder: through the binary, what a user sees of
// those commands is the same as from the description itself, and a description changed since is
// read again.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "tests/e2e/e2e.h"
#include "tests/fakes/http_server.h"

namespace kivo::e2e {
namespace {

namespace fs = std::filesystem;

// Path parameters at two levels, one without a definition (a warning on every run), query
// flags with a deprecated enumeration, a body type through a reference, a list operation with
// a replacement, an experimental mark.
constexpr const char* kGadgetsYaml = R"(openapi: 3.0.0
info: {title: Gadgets, version: "1"}
paths:
  /api/v1/gadgets/{gadgetId}/parts/{partId}:
    parameters:
      - {name: gadgetId, in: path, required: true, schema: {type: string}}
    post:
      summary: Add a part to a gadget.
      description: Adds the part, as the gadget's maker allows.
      x-kivo-stability: experimental
      parameters:
        - {name: dryRun, in: query, schema: {type: boolean}}
        - {name: mode, in: query, deprecated: true, schema: {type: string, enum: [fast, slow]}}
      requestBody:
        content:
          application/json:
            schema: {$ref: '#/components/schemas/Part'}
      responses:
        '201': {description: ok, content: {application/json: {schema: {$ref: '#/components/schemas/Part'}}}}
  /api/v1/gadgets:
    get:
      summary: List gadgets
      x-kivo-replaced-by: [{uniqueIdentifier: gadgets2}]
      responses:
        '200':
          description: ok
          content: {application/json: {schema: {type: object, properties: {data: {type: array, items: {type: object}}}}}}
components:
  schemas:
    Part:
      type: object
      required: [name]
      properties:
        name: {type: string, description: "The part's name"}
        weight: {type: number}
        tags: {type: array, items: {type: string}}
        kind: {type: string, enum: [bolt, nut]}
        size: {type: object, properties: {w: {type: integer}, h: {type: integer}}}
)";

constexpr const char* kGadgetsJson = R"({"openapi": "3.0.0", "info": {"title": "Gadgets", "version": "1"},
 "paths": {
  "/api/v1/gadgets/{gadgetId}/parts/{partId}": {
   "parameters": [{"name": "gadgetId", "in": "path", "required": true, "schema": {"type": "string"}}],
   "post": {
    "summary": "Add a part to a gadget.",
    "description": "Adds the part, as the gadget's maker allows.",
    "x-kivo-stability": "experimental",
    "parameters": [
     {"name": "dryRun", "in": "query", "schema": {"type": "boolean"}},
     {"name": "mode", "in": "query", "deprecated": true, "schema": {"type": "string", "enum": ["fast", "slow"]}}],
    "requestBody": {"content": {"application/json": {"schema": {"$ref": "#/components/schemas/Part"}}}},
    "responses": {"201": {"description": "ok",
      "content": {"application/json": {"schema": {"$ref": "#/components/schemas/Part"}}}}}}},
  "/api/v1/gadgets": {
   "get": {
    "summary": "List gadgets",
    "x-kivo-replaced-by": [{"uniqueIdentifier": "gadgets2"}],
    "responses": {"200": {"description": "ok", "content": {"application/json": {"schema": {"type": "object",
      "properties": {"data": {"type": "array", "items": {"type": "object"}}}}}}}}}}},
 "components": {"schemas": {"Part": {"type": "object", "required": ["name"], "properties": {
   "name": {"type": "string", "description": "The part's name"},
   "weight": {"type": "number"},
   "tags": {"type": "array", "items": {"type": "string"}},
   "kind": {"type": "string", "enum": ["bolt", "nut"]},
   "size": {"type": "object", "properties": {"w": {"type": "integer"}, "h": {"type": "integer"}}}}}}}}
)";


// Every file under the configuration folder with its content.
std::map<std::string, std::string> Snapshot(const Home& home) {
  std::map<std::string, std::string> out;
  const fs::path root = fs::path(home.path()) / ".kivo";
  if (!fs::exists(root)) return out;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    out[e.path().string()] = e.is_regular_file() ? ReadFile(e.path().string()) : "<folder>";
  }
  return out;
}

std::vector<std::string> CacheFiles(const Home& home) {
  std::vector<std::string> out;
  const fs::path folder = fs::path(home.path()) / ".kivo" / ".specs-cache";
  if (!fs::exists(folder)) return out;
  for (const auto& e : fs::directory_iterator(folder)) out.push_back(e.path().string());
  return out;
}

// What a user sees of the added commands: help at each level, completion, the operation
// listing, and a request with path, query and body flags, each with its standard output, standard
// error and exit status.
std::vector<std::string> Observe(const Home& home, fakes::HttpServer& server) {
  const std::vector<std::vector<std::string>> runs = {
      {"--help"},
      {"gadget", "--help"},
      {"gadget", "part", "create", "--help"},
      {"gadget", "ls", "--help"},
      {"__complete", "gadget", "part", "create", "p1", "--"},
      {"tree"},
      {"gadget", "part", "create", "p1", "--gadgetId", "g1", "--name", "bolt1", "--weight", "2", "--tags", "a,b", "--size-w",
       "3", "--dryRun", "--mode", "fast", "--server", server.base_url(), "--server-type", "cloud"},
      {"gadget", "ls", "--server", server.base_url(), "--server-type", "cloud", "--json"},
  };
  std::vector<std::string> seen;
  for (const auto& args : runs) {
    Result r = RunKivo(home, args);
    seen.push_back(std::to_string(r.status) + "\n--- out\n" + r.out + "--- err\n" + r.err);
  }
  for (const fakes::RecordedRequest& req : server.requests()) {
    seen.push_back(req.method + " " + req.target + " " + req.Header("Content-Type") + "\n" + req.body);
  }
  return seen;
}

TEST(AddedDescriptionCacheE2E, CommandsHelpAndRequestsAreTheSameAsFromTheDescription) {
  for (const auto& [file, text] : {std::pair{"gadgets.yaml", kGadgetsYaml}, std::pair{"gadgets.json", kGadgetsJson}}) {
    SCOPED_TRACE(file);
    // The same description file for both homes, so that every path in the output is the same.
    Home files;
    const std::string description = files.path() + "/" + file;
    WriteFile(description, text);

    // Registered by hand: no cache, each run reads the description itself.
    Home direct;
    WriteFile(direct.path() + "/.kivo/specs.yml", "gadgets-1: " + description + "\n");
    // Registered by "spec add", which leaves the cache.
    Home cached;
    Result add = RunKivo(cached, {"spec", "add", description});
    ASSERT_EQ(add.status, 0) << add.err;
    ASSERT_EQ(add.err, "Added specification [\"gadgets-1\"]\n") << "the conversion says nothing while adding";
    ASSERT_EQ(CacheFiles(cached).size(), 1u);
    ASSERT_TRUE(CacheFiles(direct).empty());

    fakes::HttpServer direct_server, cached_server;
    for (fakes::HttpServer* s : {&direct_server, &cached_server}) {
      s->Reply("POST", "/api/v1/gadgets/g1/parts/p1", fakes::FakeResponse::Json(201, R"({"name":"bolt1"})"));
      s->Reply("GET", "/api/v1/gadgets", fakes::FakeResponse::Json(200, R"({"data":[{"id":"x"}]})"));
    }
    const std::vector<std::string> want = Observe(direct, direct_server);
    const std::vector<std::string> got = Observe(cached, cached_server);
    ASSERT_EQ(got.size(), want.size());
    for (std::size_t i = 0; i < want.size(); ++i) EXPECT_EQ(got[i], want[i]) << "observation " << i;

    // Sanity of what was compared: the commands exist, the warning is repeated on each run, the
    // request carries the flags.
    EXPECT_NE(want[1].find("List gadgets"), std::string::npos) << want[1];
    EXPECT_NE(want[0].find("Warning, missing definition for path variable: partId"), std::string::npos)
        << want[0];
    EXPECT_EQ(want[4].find("Warning"), std::string::npos) << "completion prints no warning: " << want[4];
    EXPECT_NE(want[4].find("--name"), std::string::npos) << want[4];
    ASSERT_EQ(direct_server.requests().size(), 2u) << want[6] << want[7];
    EXPECT_EQ(want[8],
              "POST /api/v1/gadgets/g1/parts/p1?dryRun=true&mode=fast application/json\n"
              R"({"name":"bolt1","size":{"w":3},"tags":["a","b"],"weight":2})");
  }
}

TEST(AddedDescriptionCacheE2E, TheCacheIsWhatLaterRunsRead) {
  // Guards the comparison above: were the cache never read, both homes would agree trivially.
  Home home;
  const std::string description = home.path() + "/gadgets.json";
  WriteFile(description, kGadgetsJson);
  ASSERT_EQ(RunKivo(home, {"spec", "add", description}).status, 0);
  auto caches = CacheFiles(home);
  ASSERT_EQ(caches.size(), 1u);
  std::string bytes = ReadFile(caches[0]);
  const std::string from = "List gadgets", to = "List gizmos!";
  ASSERT_EQ(from.size(), to.size());
  const std::size_t at = bytes.find(from);
  ASSERT_NE(at, std::string::npos);
  bytes.replace(at, from.size(), to);
  WriteFile(caches[0], bytes);
  Result help = RunKivo(home, {"gadget", "--help"});
  ASSERT_EQ(help.status, 0) << help.err;
  EXPECT_NE(help.out.find("List gizmos!"), std::string::npos) << help.out;
}

TEST(AddedDescriptionCacheE2E, ADescriptionChangedAfterAddingIsSeenAndHelpWritesNothing) {
  Home home;
  const std::string description = home.path() + "/gadgets.yaml";
  WriteFile(description, kGadgetsYaml);
  ASSERT_EQ(RunKivo(home, {"spec", "add", description}).status, 0);
  ASSERT_EQ(CacheFiles(home).size(), 1u);
  struct stat before {};
  ASSERT_EQ(::stat(description.c_str(), &before), 0);

  struct Change {
    const char* what;
    std::string from, to;
    bool keep_time;
  };
  const Change changes[] = {
      // Same size and modification time: only the content tells.
      {"same size and time", "List gadgets", "List widgets", true},
      {"other size", "List widgets", "List all the widgets", false},
  };
  for (const Change& c : changes) {
    SCOPED_TRACE(c.what);
    std::string text = ReadFile(description);
    const std::size_t at = text.find(c.from);
    ASSERT_NE(at, std::string::npos);
    text.replace(at, c.from.size(), c.to);
    WriteFile(description, text);
    if (c.keep_time) {
      const struct timespec times[2] = {before.st_atim, before.st_mtim};
      ASSERT_EQ(::utimensat(AT_FDCWD, description.c_str(), times, 0), 0);
    }
    const auto folder = Snapshot(home);
    Result help = RunKivo(home, {"gadget", "--help"});
    ASSERT_EQ(help.status, 0) << help.err;
    EXPECT_NE(help.out.find(c.to), std::string::npos) << help.out;
    EXPECT_EQ(help.out.find(c.from + "\n"), std::string::npos) << help.out;
    Result comp = RunKivo(home, {"__complete", "gadget", ""});
    EXPECT_EQ(comp.status, 0) << comp.err;
    EXPECT_NE(comp.out.find(c.to), std::string::npos) << comp.out;
    EXPECT_EQ(RunKivo(home, {"version"}).status, 0);
    EXPECT_EQ(RunKivo(home, {"--help"}).status, 0);
    EXPECT_EQ(Snapshot(home), folder) << "help, completion and version leave the folder as it was";
  }

  // Adding the file again brings its cache up to date (the registration stays as it was); then
  // removing it removes the cache.
  const std::string cache = CacheFiles(home).at(0);
  const std::string stale = ReadFile(cache);
  Result again = RunKivo(home, {"spec", "add", description});
  EXPECT_TRUE(again.err.ends_with("Error: specification \"" + description +
                                  "\" already exists\nNo specifications were added\n"))
      << again.err;
  EXPECT_NE(ReadFile(cache), stale);
  EXPECT_NE(RunKivo(home, {"gadget", "--help"}).out.find("List all the widgets"), std::string::npos);
  ASSERT_EQ(RunKivo(home, {"spec", "rm", "gadgets-1"}).status, 0);
  EXPECT_TRUE(CacheFiles(home).empty());
}

}  // namespace
}  // namespace kivo::e2e
