// Shapes that published API descriptions use, added and run through the binary against the fake
// server: variables inside a path segment, fragments, parameters an operation redefines, and
// resource words that are commands written by hand.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/e2e/e2e.h"
#include "tests/fakes/http_server.h"

namespace kivo::e2e {
namespace {

// Adds the description (YAML) and answers every request with an empty object.
class DescriptionShapesE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    server_.Fallback([](const fakes::RecordedRequest&) { return fakes::FakeResponse::Json(200, "{}"); });
  }
  Result Add(const std::string& yaml) {
    const std::string path = home_.path() + "/described.yaml";
    WriteFile(path, yaml);
    return RunKivo(home_, {"spec", "add", path, "--name", "described"});
  }
  // Adding says nothing but that it added the description.
  ::testing::AssertionResult AddsSilently(const std::string& yaml) {
    Result add = Add(yaml);
    if (add.status == 0 && add.err == "Added specification [\"described\"]\n")
      return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "status " << add.status << ": " << add.err;
  }
  // Runs the command against the fake server; the request it made ("METHOD target").
  std::string Sent(const std::vector<std::string>& command) {
    const std::size_t before = server_.request_count();
    Result r = RunKivo(home_, With(command, CloudFlags(server_.base_url())));
    EXPECT_EQ(r.status, 0) << r.err;
    const std::vector<fakes::RecordedRequest> requests = server_.requests();
    if (requests.size() != before + 1) return "(" + std::to_string(requests.size() - before) + " requests)";
    return requests.back().method + " " + requests.back().target;
  }

  Home home_;
  fakes::HttpServer server_;
};

constexpr const char* kSegments = R"(openapi: 3.0.0
info: {title: Segments, version: "1"}
paths:
  /2010-04-01/Accounts/{AccountSid}/Calls/{Sid}.json:
    parameters:
      - {name: AccountSid, in: path, required: true, schema: {type: string}}
      - {name: Sid, in: path, required: true, schema: {type: string}}
    get:
      responses: {"200": {description: ok}}
    delete:
      responses: {"204": {description: gone}}
  /2010-04-01/Accounts/{AccountSid}/Calls.json:
    parameters:
      - {name: AccountSid, in: path, required: true, schema: {type: string}}
    get:
      responses: {"200": {description: ok}}
  /files/{file_id}#get_shared_link:
    get:
      parameters:
        - {name: file_id, in: path, required: true, schema: {type: string}}
        - {name: fields, in: query, required: true, schema: {type: string}}
      responses: {"200": {description: ok}}
  /compare/{base}...{head}:
    get:
      parameters:
        - {name: base, in: path, required: true, schema: {type: string}}
        - {name: head, in: path, required: true, schema: {type: string}}
      responses: {"200": {description: ok}}
)";

// The value of a variable stands in for "{name}" alone: the text around it in the segment is
// sent as written, a fragment is never sent, and a segment holding a variable names one item.
TEST_F(DescriptionShapesE2E, VariablesInsideASegmentAreFilledAndTheTextAroundThemStays) {
  ASSERT_TRUE(AddsSilently(kSegments));

  struct Case {
    std::vector<std::string> command;
    std::string request;
  } const cases[] = {
      {{"2010-04-01", "account", "call", "get", "CA1", "--AccountId", "AC1"},
       "GET /api/v1/2010-04-01/Accounts/AC1/Calls/CA1.json"},
      {{"2010-04-01", "account", "call", "rm", "CA1", "--AccountId", "AC1"},
       "DELETE /api/v1/2010-04-01/Accounts/AC1/Calls/CA1.json"},
      {{"2010-04-01", "account", "calls.json", "ls", "AC1"},
       "GET /api/v1/2010-04-01/Accounts/AC1/Calls.json"},
      {{"file", "get", "F1", "--fields", "shared_link"}, "GET /api/v1/files/F1?fields=shared_link"},
      {{"compare", "get", "dev", "--base", "main"}, "GET /api/v1/compare/main...dev"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.request);
    EXPECT_EQ(Sent(c.command), c.request);
  }

  // Every variable has its definition: no run warns of one missing, and no flag is named after
  // a piece of a segment.
  Result help = RunKivo(home_, {"2010-04-01", "account", "call", "get", "--help"});
  ASSERT_EQ(help.status, 0) << help.err;
  EXPECT_EQ(help.err, "");
  EXPECT_TRUE(Contains(help.out, "kivo 2010-04-01 account call get <CallId> [flags]")) << help.out;
  EXPECT_TRUE(Contains(help.out, "--AccountId string")) << help.out;
  EXPECT_FALSE(Contains(help.out, "}")) << help.out;
  Result listing = RunKivo(home_, {"spec", "get", "described"});
  ASSERT_EQ(listing.status, 0) << listing.err;
  EXPECT_TRUE(Contains(listing.out, "/api/v1/files/{file_id} ")) << listing.out;
  EXPECT_FALSE(Contains(listing.out, "#")) << listing.out;
}

constexpr const char* kOverride = R"(openapi: 3.0.0
info: {title: Override, version: "1"}
paths:
  /tasks:
    parameters:
      - {name: opt_pretty, in: query, description: Shared by the path, schema: {type: string}}
      - {name: limit, in: query, schema: {type: integer}}
    get:
      parameters:
        - {name: opt_pretty, in: query, description: The operation's own, schema: {type: boolean}}
        - {name: opt_pretty, in: header, schema: {type: string}}
      responses: {"200": {description: ok}}
    post:
      responses: {"201": {description: made}}
)";

// An operation's parameter replaces the path item's of the same name and location; the path
// item's others stay, and so does a parameter of the same name elsewhere (a header).
TEST_F(DescriptionShapesE2E, AnOperationsParameterReplacesThePathItemsOfTheSameName) {
  ASSERT_TRUE(AddsSilently(kOverride));

  Result help = RunKivo(home_, {"task", "ls", "--help"});
  ASSERT_EQ(help.status, 0) << help.err;
  EXPECT_EQ(help.err, "");
  EXPECT_TRUE(Contains(help.out, "--opt_pretty ")) << help.out;
  EXPECT_TRUE(Contains(help.out, "The operation's own")) << help.out;
  EXPECT_FALSE(Contains(help.out, "Shared by the path")) << help.out;

  EXPECT_EQ(Sent({"task", "ls", "--opt_pretty", "--limit", "5"}),
            "GET /api/v1/tasks?limit=5&opt_pretty=true");
  // The operation that has none of its own takes the path item's.
  EXPECT_EQ(Sent({"task", "create", "--opt_pretty", "yes"}), "POST /api/v1/tasks?opt_pretty=yes");
}

constexpr const char* kWrittenWords = R"(openapi: 3.0.0
info: {title: Words, version: "1"}
paths:
  /trees/{id}:
    get:
      parameters:
        - {name: id, in: path, required: true, schema: {type: string}}
      responses: {"200": {description: ok}}
  /raws:
    get:
      responses: {"200": {description: ok}}
  /plants:
    get:
      responses: {"200": {description: ok}}
  /app:
    get:
      responses: {"200": {description: ok}}
  /app/reloads:
    get:
      responses: {"200": {description: ok}}
  /app/scripts/{id}:
    get:
      parameters:
        - {name: id, in: path, required: true, schema: {type: string}}
      responses: {"200": {description: ok}}
)";

// A command written by hand ("tree", "raw", the engine's "app reload", "app script get") stays as
// it is when a description's resource words name it; adding the description says which
// operations get no command, and the others work.
TEST_F(DescriptionShapesE2E, AnAddedGroupNeverHidesACommandWrittenByHand) {
  Result add = Add(kWrittenWords);
  ASSERT_EQ(add.status, 0) << add.err;
  EXPECT_EQ(
      add.err,
      "Warning: 5 operations of \"described\" get no command: their command names start with commands of "
      "kivo\n"
      "  GET /api/v1/app: \"app ls\" is a command of kivo\n"
      "  GET /api/v1/app/reloads: \"app reload\" is a command of kivo\n"
      "  GET /api/v1/app/scripts/{id}: \"app script get\" is a command of kivo\n"
      "  GET /api/v1/raws: \"raw\" is a command of kivo\n"
      "  GET /api/v1/trees/{id}: \"tree\" is a command of kivo\n"
      "Added specification [\"described\"]\n");

  Result tree = RunKivo(home_, {"tree"});
  ASSERT_EQ(tree.status, 0) << tree.err;
  EXPECT_TRUE(tree.out.starts_with("METHOD ")) << tree.out.substr(0, 400);
  EXPECT_TRUE(Contains(tree.out, "plant ls")) << "the added operations are listed";
  EXPECT_EQ(tree.err, "") << "said once, when the description was added";

  // The written commands keep their own help.
  struct Written {
    std::vector<std::string> command;
    std::string help_starts;
  } const written[] = {
      {{"raw"}, "Send HTTP Request"},
      {{"app", "reload"}, "Reload and save the app"},
      {{"app", "script", "get"}, "Print the reload script"},
      {{"app", "ls"}, "List the apps the user has access to"},
  };
  for (const Written& w : written) {
    Result help = RunKivo(home_, With(w.command, {"--help"}));
    ASSERT_EQ(help.status, 0) << help.err;
    EXPECT_TRUE(help.out.starts_with(w.help_starts)) << help.out;
  }

  EXPECT_EQ(Sent({"plant", "ls"}), "GET /api/v1/plants");
}


// Five operations whose bodies join two objects that both have a "name" (the option-name
// clash of GitHub's and ShipEngine's descriptions), and two whose replacement list is no list.
constexpr const char* kClashes = R"(openapi: 3.0.0
info: {title: Clashes, version: "1"}
components:
  schemas:
    Named: {type: object, properties: {name: {type: string}}}
    Labelled: {type: object, properties: {name: {type: string}, label: {type: string}}}
    Both:
      allOf:
        - $ref: '#/components/schemas/Named'
        - $ref: '#/components/schemas/Labelled'
  requestBodies:
    Both:
      content: {application/json: {schema: {$ref: '#/components/schemas/Both'}}}
paths:
  /api/v1/apples:
    post: {requestBody: {$ref: '#/components/requestBodies/Both'}, responses: {"200": {description: ok}}}
  /api/v1/pears:
    post: {requestBody: {$ref: '#/components/requestBodies/Both'}, responses: {"200": {description: ok}}}
  /api/v1/plums:
    post: {requestBody: {$ref: '#/components/requestBodies/Both'}, responses: {"200": {description: ok}}}
  /api/v1/quinces:
    post: {requestBody: {$ref: '#/components/requestBodies/Both'}, responses: {"200": {description: ok}}}
  /api/v1/dates:
    post: {requestBody: {$ref: '#/components/requestBodies/Both'}, responses: {"200": {description: ok}}}
  /api/v1/figs:
    get: {x-kivo-replaced-by: 5, responses: {"200": {description: ok}}}
  /api/v1/kiwis:
    get: {x-kivo-replaced-by: 5, responses: {"200": {description: ok}}}
)";

// What the conversion says for many operations in the same words is said once, when the
// description is added, with the count and the names of the first few others; the runs that
// take the commands from the cache say none of it. The joined "name" is one flag that sends it.
TEST_F(DescriptionShapesE2E, AMessageForManyOperationsIsSaidOnceWithTheCountWhenAdded) {
  Result add = Add(kClashes);
  ASSERT_EQ(add.status, 0) << add.err;
  EXPECT_EQ(add.err,
            "could not unmarshal x-kivo-replaced-by for \"fig ls\": cannot unmarshal number into a list of "
            "replacements (2 times, also for \"kiwi ls\")\n"
            "Error: error when handling option-name collisions for \"apple create\" (POST /api/v1/apples): "
            "duplicate body parameter: \"name\" (5 times, also for \"date create\", \"pear create\", \"plum "
            "create\" and 1 more)\n"
            "Added specification [\"described\"]\n");

  for (const std::vector<std::string>& args :
       std::vector<std::vector<std::string>>{{"--help"}, {"quince", "create", "--help"}, {"fig", "ls", "--help"}}) {
    Result run = RunKivo(home_, args);
    EXPECT_EQ(run.status, 0) << args[0] << ": " << run.err;
    EXPECT_EQ(run.err, "") << args[0];
  }
  EXPECT_EQ(Sent({"quince", "create", "--name", "q", "--label", "l"}), "POST /api/v1/quinces");
  EXPECT_EQ(server_.requests().back().body, R"({"label":"l","name":"q"})");
}

}  // namespace
}  // namespace kivo::e2e
