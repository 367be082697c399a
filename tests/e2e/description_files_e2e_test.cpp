// Descriptions of the older version ("swagger": "2.0") and descriptions split over several
// files, added and run through the binary against the fake server, each request checked; and
// the references to files that adding refuses.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "tests/e2e/e2e.h"
#include "tests/fakes/http_server.h"

namespace kivo::e2e {
namespace {

using Files = std::vector<std::pair<std::string, std::string>>;  // path below the folder, content

class DescriptionFilesE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    server_.Fallback([](const fakes::RecordedRequest&) { return fakes::FakeResponse::Json(200, "{}"); });
  }
  // Writes the files below `folder` of the home and adds the first one.
  Result Add(const std::string& folder, const Files& files) {
    for (const auto& [path, text] : files) WriteFile(home_.path() + "/" + folder + "/" + path, text);
    return RunKivo(home_, {"spec", "add", home_.path() + "/" + folder + "/" + files.front().first, "--name", "described"});
  }
  // Runs the command against the fake server; the one request it made.
  fakes::RecordedRequest Sent(const std::vector<std::string>& command) {
    const std::size_t before = server_.request_count();
    Result r = RunKivo(home_, With(command, CloudFlags(server_.base_url())));
    EXPECT_EQ(r.status, 0) << r.err;
    const std::vector<fakes::RecordedRequest> requests = server_.requests();
    EXPECT_EQ(requests.size(), before + 1) << r.err;
    if (requests.size() != before + 1) return {};
    return requests.back();
  }
  std::string Line(const fakes::RecordedRequest& r) { return r.method + " " + r.target; }

  Home home_;
  fakes::HttpServer server_;
};

constexpr const char* kHooks = R"(swagger: "2.0"
info: {title: Hooks, version: "1"}
host: api.example.com
basePath: /v2
schemes: [https, http]
consumes: [application/json]
produces: [application/json]
definitions:
  target:
    type: object
    properties:
      url: {type: string}
  hook:
    type: object
    required: [event]
    properties:
      event: {type: string}
      priority: {type: integer}
      default: {$ref: '#/definitions/target'}
      fallback: {$ref: 'shared.yaml#/definitions/endpoint'}
parameters:
  page: {name: page, in: query, type: integer, default: 1}
  hookBody: {name: hook, in: body, required: true, schema: {$ref: '#/definitions/hook'}}
paths:
  /hooks:
    get:
      operationId: listHooks
      parameters:
        - $ref: '#/parameters/page'
        - {name: active, in: query, type: boolean}
        - $ref: 'shared.yaml#/parameters/limit'
      responses:
        "200": {description: ok, schema: {type: array, items: {$ref: '#/definitions/hook'}}}
    post:
      operationId: createHook
      parameters:
        - {name: count, in: query, type: integer}
        - $ref: '#/parameters/hookBody'
      responses:
        "201": {description: made, schema: {$ref: '#/definitions/hook'}}
  /hooks/{hook_id}/files:
    put:
      operationId: uploadHookFile
      consumes: [multipart/form-data]
      parameters:
        - {name: hook_id, in: path, required: true, type: string}
        - $ref: 'shared.yaml#/parameters/label'
        - {name: content, in: formData, type: file, required: true}
      responses:
        "200": {description: ok}
)";

// A body parameter is the request body, with its schema's flags; parameter types are the flags'
// types; form parameters with a file are a multipart body; the base path leads every path.
TEST_F(DescriptionFilesE2E, TheOlderVersionsBodiesFormsAndTypesAreRead) {
  // Another file of the older version is read as it is written, in the older version's terms.
  Result add = Add("hooks", {{"hooks.yaml", kHooks}, {"shared.yaml", R"(definitions:
  endpoint:
    type: object
    properties:
      url: {type: string}
parameters:
  limit: {name: limit, in: query, type: integer}
  label: {name: label, in: formData, type: string, description: What the file is}
)"}});
  ASSERT_EQ(add.status, 0) << add.err;

  fakes::RecordedRequest create =
      Sent({"hook", "create", "--count", "3", "--event", "deploy", "--priority", "2", "--default-url", "https://x",
            "--fallback-url", "https://y"});
  EXPECT_EQ(Line(create), "POST /api/v2/hooks?count=3");
  EXPECT_EQ(create.body, R"({"default":{"url":"https://x"},"event":"deploy","fallback":{"url":"https://y"},"priority":2})");
  EXPECT_EQ(create.Header("Content-Type"), "application/json");

  EXPECT_EQ(Line(Sent({"hook", "ls", "--page", "2", "--active", "--limit", "5"})),
            "GET /api/v2/hooks?active=true&limit=5&page=2");
  Result help = RunKivo(home_, {"hook", "ls", "--help"});
  EXPECT_TRUE(Contains(help.out, "--limit int")) << help.out;

  // A whole number is checked before anything is sent.
  const std::size_t before = server_.request_count();
  Result wrong = RunKivo(home_, With({"hook", "create", "--count", "notanumber", "--event", "e"},
                                     CloudFlags(server_.base_url())));
  EXPECT_NE(wrong.status, 0);
  EXPECT_TRUE(Contains(wrong.err, "invalid argument \"notanumber\" for \"--count\"")) << wrong.err;
  EXPECT_EQ(server_.request_count(), before);

  const std::string upload = home_.path() + "/hooks/upload.txt";
  WriteFile(upload, "file bytes");
  fakes::RecordedRequest put = Sent({"hook", "file", "update", "H1", "--label", "notes", "--content", upload});
  EXPECT_EQ(Line(put), "PUT /api/v2/hooks/H1/files");
  EXPECT_TRUE(put.Header("Content-Type").starts_with("multipart/form-data; boundary=")) << put.Header("Content-Type");
  EXPECT_TRUE(Contains(put.body, "name=\"label\"\r\n\r\nnotes\r\n")) << put.body;
  EXPECT_TRUE(Contains(put.body, "file bytes")) << put.body;
}

const Files kPets = {
    {"pets.yaml", R"(openapi: 3.0.0
info: {title: Pets, version: "1"}
paths:
  /pets:
    $ref: 'paths/pets.yaml'
  /pets/{pet_id}:
    get:
      $ref: 'ops/get_pet.yaml'
)"},
    {"paths/pets.yaml", R"(get:
  operationId: listPets
  parameters:
    - $ref: '../shared/parameters.yaml#/limit'
  responses:
    '200':
      $ref: '../shared/responses.yaml#/pets'
post:
  operationId: createPet
  requestBody:
    $ref: '../shared/bodies.yaml#/pet'
  responses:
    '201': {description: made}
)"},
    {"ops/get_pet.yaml", R"(operationId: getPet
summary: One pet, read from a file of its own
parameters:
  - {name: pet_id, in: path, required: true, schema: {type: string}}
responses:
  '200':
    description: ok
    content:
      application/json:
        schema:
          $ref: '../models/pet.yaml'
)"},
    {"shared/parameters.yaml", R"(limit:
  name: limit
  in: query
  schema: {type: integer}
)"},
    {"shared/responses.yaml", R"(pets:
  description: the pets
  content:
    application/json:
      schema:
        type: array
        items:
          $ref: '../models/pet.yaml'
)"},
    {"shared/bodies.yaml", R"(pet:
  required: true
  content:
    application/json:
      schema:
        $ref: '../models/pet.yaml'
)"},
    // Two files that refer to each other.
    {"models/pet.yaml", R"(type: object
properties:
  name: {type: string}
  owner:
    $ref: 'owner.yaml'
)"},
    {"models/owner.yaml", R"(type: object
properties:
  name: {type: string}
  pets:
    type: array
    items:
      $ref: 'pet.yaml'
)"},
};

// Path items, operations, parameters, bodies, responses and schemas of other files, named
// whole or by a pointer into them, make the commands as if written in the one file.
TEST_F(DescriptionFilesE2E, ReferencesToOtherFilesAreReadWherever) {
  Result add = Add("pets", kPets);
  ASSERT_EQ(add.status, 0) << add.err;
  EXPECT_EQ(add.err, "Added specification [\"described\"]\n");

  EXPECT_EQ(Line(Sent({"pet", "ls", "--limit", "5"})), "GET /api/v1/pets?limit=5");
  EXPECT_EQ(Line(Sent({"pet", "get", "P7"})), "GET /api/v1/pets/P7");
  fakes::RecordedRequest create = Sent({"pet", "create", "--name", "rex", "--owner-name", "ann"});
  EXPECT_EQ(Line(create), "POST /api/v1/pets");
  EXPECT_EQ(create.body, R"({"name":"rex","owner":{"name":"ann"}})");

  Result help = RunKivo(home_, {"pet", "get", "--help"});
  ASSERT_EQ(help.status, 0) << help.err;
  EXPECT_TRUE(Contains(help.out, "One pet, read from a file of its own")) << help.out;
}

// The cache of a description holds only while every file it read is as it was: a file it
// refers to that changes converts it again.
TEST_F(DescriptionFilesE2E, AChangeToAFileReferredToConvertsTheDescriptionAgain) {
  ASSERT_EQ(Add("pets", kPets).status, 0);
  const std::string parameters = home_.path() + "/pets/shared/parameters.yaml";
  LetTheFileSettle({parameters});
  Result cached = RunKivo(home_, {"pet", "ls", "--help"});
  ASSERT_EQ(cached.status, 0) << cached.err;
  EXPECT_TRUE(Contains(cached.out, "--limit int")) << cached.out;

  WriteFile(parameters, R"(limit:
  name: max_results
  in: query
  schema: {type: integer}
)");
  Result again = RunKivo(home_, {"pet", "ls", "--help"});
  ASSERT_EQ(again.status, 0) << again.err;
  EXPECT_TRUE(Contains(again.out, "--max_results int")) << again.out;
  EXPECT_FALSE(Contains(again.out, "--limit")) << again.out;
}

// A description of one operation whose answer's schema is the reference.
std::string EntryReferring(const std::string& ref) {
  return R"(openapi: 3.0.0
info: {title: One, version: "1"}
paths:
  /items:
    get:
      responses:
        '200':
          description: ok
          content:
            application/json:
              schema: {$ref: ')" +
         ref + "'}\n";
}

// Only files in the description's folder and below are read: adding refuses a description
// with any other reference, names it, and registers nothing.
TEST_F(DescriptionFilesE2E, AReferenceOutOfTheFolderIsRefusedAndNamed) {
  WriteFile(home_.path() + "/outside.yaml", "{type: string}\n");
  struct Case {
    std::string ref;
    std::string why;
  } const cases[] = {
      {"https://example.com/pet.yaml", "it is a URL, and only files beside the description are read"},
      {"file:///etc/hostname", "it is a URL, and only files beside the description are read"},
      {"//example.com/pet.yaml", "it is a URL, and only files beside the description are read"},
      {home_.path() + "/outside.yaml", "it is an absolute path, and only files beside the description are read"},
      {"../outside.yaml", "it leads out of the description's folder"},
      {"models/../../outside.yaml#/type", "it leads out of the description's folder"},
      {"link.yaml", "it is a link that leads out of the description's folder"},
  };
  std::filesystem::create_directories(home_.path() + "/pets");
  std::filesystem::create_symlink(home_.path() + "/outside.yaml", home_.path() + "/pets/link.yaml");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ref);
    Result add = Add("pets", {{"pets.yaml", EntryReferring(c.ref)}});
    EXPECT_EQ(add.status, 1);
    EXPECT_TRUE(Contains(add.err, "reference \"" + c.ref + "\" in pets.yaml is not read: " + c.why)) << add.err;
    EXPECT_FALSE(Contains(add.err, "Added specification")) << add.err;
  }
  // A reference in a file that is read, to one above the folder, is refused the same way.
  Files nested = kPets;
  nested[6].second = "type: object\nproperties:\n  owner: {$ref: '../../outside.yaml'}\n";
  Result add = Add("pets", nested);
  EXPECT_EQ(add.status, 1);
  EXPECT_TRUE(Contains(add.err, "reference \"../../outside.yaml\" in models/pet.yaml is not read: it leads out of "
                                "the description's folder"))
      << add.err;
  // A file that is not there stops the load as well, named.
  nested[6].second = "type: object\nproperties:\n  owner: {$ref: 'none.yaml'}\n";
  add = Add("pets", nested);
  EXPECT_EQ(add.status, 1);
  EXPECT_TRUE(Contains(add.err, "reference \"none.yaml\" in models/pet.yaml: ")) << add.err;
  EXPECT_TRUE(Contains(add.err, "No such file or directory")) << add.err;
  Result listed = RunKivo(home_, {"spec", "ls"});
  EXPECT_FALSE(Contains(listed.out, "described")) << listed.out;
}

// A file that is referred to is held to the bounds of the description's own: one nested too
// deep stops the load, named with the reference; and what the references copy is bounded by
// what the files hold.
TEST_F(DescriptionFilesE2E, AFileReferredToIsBoundedAsTheDescriptionIs) {
  const std::string deep = std::string(300, '[') + std::string(300, ']');
  Result add = Add("deep", {{"deep.yaml", EntryReferring("models/deep.json")},
                            {"models/deep.json", "{\"type\": \"array\", \"example\": " + deep + "}"}});
  EXPECT_EQ(add.status, 1);
  EXPECT_TRUE(Contains(add.err, "reference \"models/deep.json\" in deep.yaml: nesting deeper than 256 levels")) << add.err;

  // A piece written in place for every one of many references copies no more than the files
  // hold: a path item of 3,000 properties named by 200 paths is refused, not copied 200 times.
  std::string properties;
  for (int i = 0; i < 3000; ++i) properties += (i ? ", " : "") + std::string("p") + std::to_string(i) + ": {type: string}";
  std::string paths;
  for (int i = 0; i < 200; ++i) paths += "  /items" + std::to_string(i) + ": {$ref: 'item.yaml'}\n";
  add = Add("wide", {{"wide.yaml", "openapi: 3.0.0\ninfo: {title: Wide, version: '1'}\npaths:\n" + paths},
                     {"item.yaml", "get:\n  responses:\n    '200':\n      description: ok\n      content:\n"
                                   "        application/json:\n          schema: {type: object, properties: {" +
                                       properties + "}}\n"}});
  EXPECT_EQ(add.status, 1);
  EXPECT_TRUE(Contains(add.err, "the references of the description copy more than ")) << add.err;
}

// The published descriptions: unpacked from the copies in the sources into the test's home.
std::string Unpacked(const Home& home, const std::string& archive, bool tar) {
  const std::string from = std::string(KIVO_SOURCE_DIR) + "/tests/fixtures/openapi-real/" + archive;
  const std::string to = home.path() + "/published";
  std::filesystem::create_directories(to);
  const std::string command = tar ? "tar -xzf '" + from + "' -C '" + to + "'"
                                  : "gzip -dc '" + from + "' > '" + to + "/" +
                                        archive.substr(0, archive.size() - 3) + "'";
  EXPECT_EQ(std::system(command.c_str()), 0) << command;
  return to;
}

// How many commands the listing of an added description names: its lines after the heading.
int CommandsOf(const Home& home) {
  Result listing = RunKivo(home, {"spec", "get", "described"});
  EXPECT_EQ(listing.status, 0) << listing.err;
  int n = -1;
  std::size_t start = 0;
  while (start < listing.out.size()) {
    std::size_t end = listing.out.find('\n', start);
    if (end == std::string::npos) end = listing.out.size();
    const std::string line = listing.out.substr(start, end - start);
    if (n >= 0 && !line.empty()) ++n;
    if (line.starts_with("METHOD ")) n = 0;
    start = end + 1;
  }
  return n;
}

TEST_F(DescriptionFilesE2E, NetlifysPublishedDescriptionIsReadWithItsBodies) {
  const std::string folder = Unpacked(home_, "netlify.yml.gz", false);
  Result add = RunKivo(home_, {"spec", "add", folder + "/netlify.yml", "--name", "described"});
  ASSERT_EQ(add.status, 0) << add.err;
  EXPECT_EQ(CommandsOf(home_), 182);

  fakes::RecordedRequest site = Sent(
      {"site", "create", "--account_slug", "acme", "--name", "blog", "--custom_domain", "blog.example.com"});
  EXPECT_EQ(Line(site), "POST /api/v1/acme/sites");
  EXPECT_EQ(site.body, R"({"custom_domain":"blog.example.com","name":"blog"})");
  fakes::RecordedRequest hook = Sent({"hook", "create", "--site_id-in-query", "S1", "--event", "deploy", "--disabled"});
  EXPECT_EQ(Line(hook), "POST /api/v1/hooks?site_id=S1");
  EXPECT_EQ(hook.body, R"({"disabled":true,"event":"deploy"})");
  // Integer query parameters are whole-number flags.
  EXPECT_EQ(Line(Sent({"account", "audit", "ls", "A1", "--page", "2", "--per_page", "5"})),
            "GET /api/v1/accounts/A1/audit?page=2&per_page=5");
}

TEST_F(DescriptionFilesE2E, DigitalOceansDescriptionOverThousandsOfFilesIsRead) {
  const std::string folder = Unpacked(home_, "digitalocean-specification.tar.gz", true);
  Result add =
      RunKivo(home_, {"spec", "add", folder + "/specification/DigitalOcean-public.v2.yaml", "--name", "described"});
  ASSERT_EQ(add.status, 0) << add.err;
  EXPECT_FALSE(Contains(add.err, "missing definition for path variable")) << add.err;
  EXPECT_EQ(CommandsOf(home_), 670);

  // Parameters, bodies and the names of commands from files two folders down.
  EXPECT_EQ(Line(Sent({"tag", "ls", "--per_page", "5", "--page", "2"})), "GET /api/v2/tags?page=2&per_page=5");
  fakes::RecordedRequest tag = Sent({"tag", "create", "--name", "web"});
  EXPECT_EQ(Line(tag), "POST /api/v2/tags");
  EXPECT_EQ(tag.body, R"({"name":"web"})");
  fakes::RecordedRequest key = Sent({"account", "key", "update", "K1", "--name", "laptop"});
  EXPECT_EQ(Line(key), "PUT /api/v2/account/keys/K1");
  EXPECT_EQ(key.body, R"({"name":"laptop"})");
}

}  // namespace
}  // namespace kivo::e2e
