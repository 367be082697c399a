// Added descriptions whose operations once lost their flags, their bodies or their commands
// without a word: wide bodies, form bodies, enums of lists, service paths and commands that
// would stand where hand-written ones do. Added and run through the binary against the fake
// server, the requests checked as they arrive.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/e2e/e2e.h"
#include "tests/fakes/http_server.h"

namespace kivo::e2e {
namespace {

class AddedOperationsE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    server_.Fallback([](const fakes::RecordedRequest&) { return fakes::FakeResponse::Json(200, "{}"); });
  }
  Result Add(const std::string& text, const std::string& file = "described.yaml") {
    const std::string path = home_.path() + "/" + file;
    WriteFile(path, text);
    return RunKivo(home_, {"spec", "add", path, "--name", "described"});
  }
  // Runs the command against the fake server; the one request it made, or none.
  std::optional<fakes::RecordedRequest> Sent(const std::vector<std::string>& command, const std::string& input = "") {
    const std::size_t before = server_.request_count();
    last_ = RunKivo(home_, With(command, CloudFlags(server_.base_url())), input);
    EXPECT_EQ(last_.status, 0) << last_.err;
    const std::vector<fakes::RecordedRequest> requests = server_.requests();
    if (requests.size() != before + 1) return std::nullopt;
    return requests.back();
  }
  bool Registered() const {
    const std::string specs = home_.path() + "/.kivo/specs.yml";
    return std::filesystem::exists(specs) && Contains(ReadFile(specs), "described");
  }

  Home home_;
  fakes::HttpServer server_;
  Result last_;
};

// A schema named `prefix`0 whose each level names the next twice: 2^levels ways down, each a
// flag (a-a-...-a, a-a-...-b, ...).
std::string Doubling(const std::string& prefix, int levels) {
  std::string schemas;
  for (int i = 0; i < levels; ++i) {
    const std::string ref = R"({"$ref":"#/components/schemas/)" + prefix + std::to_string(i + 1) + "\"}";
    schemas += "\"" + prefix + std::to_string(i) + R"(":{"properties":{"a":)" + ref + ",\"b\":" + ref + "}},";
  }
  return schemas + "\"" + prefix + std::to_string(levels) + R"(":{"type":"string"})";
}

std::string JsonBody(const std::string& schema) {
  return R"("requestBody":{"content":{"application/json":{"schema":{"$ref":"#/components/schemas/)" + schema +
         R"("}}}},"responses":{"200":{"description":"ok"}})";
}

// Twelve operations whose bodies have 4,096 flags each, beside one whose body would have
// 65,536: each operation is held to its own bound, so only that one loses its body flags, and
// it keeps its path and query flags and takes its body whole.
TEST_F(AddedOperationsE2E, EachOperationIsHeldToItsOwnBoundOfOptions) {
  const std::vector<std::string> words = {"alphas", "betas",  "gammas", "deltas", "epsilons", "zetas",
                                          "etas",   "thetas", "iotas",  "kappas", "lambdas",  "omegas"};
  std::string paths = R"("/api/v1/plains":{"get":{"responses":{"200":{"description":"ok"}}}},)";
  for (const std::string& w : words) paths += "\"/api/v1/" + w + "\":{\"post\":{" + JsonBody("L0") + "}},";
  paths += R"("/api/v1/huges/{hugeId}/parts":{"post":{"parameters":[
      {"name":"hugeId","in":"path","required":true,"schema":{"type":"string"}},
      {"name":"dry","in":"query","schema":{"type":"boolean"}}],)" +
           JsonBody("H0") + "}}";
  const std::string doc = R"({"openapi":"3.0.0","info":{"title":"Wide","version":"1"},"paths":{)" + paths +
                          R"(},"components":{"schemas":{)" + Doubling("L", 12) + "," + Doubling("H", 16) + "}}}";

  Result add = Add(doc, "wide.json");
  ASSERT_EQ(add.status, 0) << add.err;
  EXPECT_EQ(add.err,
            "could not build body options for \"huge part create\": working out the options takes more than 20000 "
            "steps at a.a.a; give the body with --file or on standard input\n"
            "Added specification [\"described\"]\n");

  auto plain = Sent({"plain", "ls"});
  ASSERT_TRUE(plain);
  EXPECT_EQ(plain->target, "/api/v1/plains");
  for (const std::string& w : {std::string("alpha"), std::string("omega")}) {
    SCOPED_TRACE(w);
    auto made = Sent({w, "create", "--a-a-a-a-a-a-a-a-a-a-a-b", "x", "--b-b-b-b-b-b-b-b-b-b-b-b", "y"});
    ASSERT_TRUE(made);
    EXPECT_EQ(made->body,
              R"({"a":{"a":{"a":{"a":{"a":{"a":{"a":{"a":{"a":{"a":{"a":{"b":"x"}}}}}}}}}}},)"
              R"("b":{"b":{"b":{"b":{"b":{"b":{"b":{"b":{"b":{"b":{"b":{"b":"y"}}}}}}}}}}}})");
  }

  // The wide one: its path and query flags, and its body from a file or the input.
  Result help = RunKivo(home_, {"huge", "part", "create", "--help"});
  ASSERT_EQ(help.status, 0) << help.err;
  EXPECT_TRUE(Contains(help.out, "huge part create <hugeId>")) << help.out;
  EXPECT_TRUE(Contains(help.out, "--dry")) << help.out;
  EXPECT_TRUE(Contains(help.out, "-f, --file")) << help.out;
  EXPECT_FALSE(Contains(help.out, "--a-a")) << help.out;
  const std::string file = home_.path() + "/body.json";
  WriteFile(file, R"({"a":{"b":"x"}})");
  auto from_file = Sent({"huge", "part", "create", "h1", "--dry", "--file", file});
  ASSERT_TRUE(from_file);
  EXPECT_EQ(from_file->target, "/api/v1/huges/h1/parts?dry=true");
  EXPECT_EQ(from_file->body, R"({"a":{"b":"x"}})");
  auto from_input = Sent({"huge", "part", "create", "h2"}, R"({"b":{}})");
  ASSERT_TRUE(from_input);
  EXPECT_EQ(from_input->body, R"({"b":{}})");

  // Without a body it sends nothing and says why.
  const std::size_t before = server_.request_count();
  Result bare = RunKivo(home_, With({"huge", "part", "create", "h3"}, CloudFlags(server_.base_url())));
  EXPECT_EQ(bare.status, 1);
  EXPECT_TRUE(Contains(bare.err, "Error: could not build body options for \"huge part create\": working out the "
                                 "options takes more than 20000 steps at a.a.a; give the body with --file or on "
                                 "standard input"))
      << bare.err;
  EXPECT_EQ(server_.request_count(), before);
}

constexpr const char* kForms = R"(openapi: 3.0.0
info: {title: Forms, version: "1"}
paths:
  /api/v1/charges:
    post:
      requestBody:
        content:
          application/x-www-form-urlencoded:
            schema:
              type: object
              required: [amount]
              properties:
                amount: {type: integer}
                description: {type: string}
                tags: {type: array, items: {type: string}}
                ids: {type: array, items: {type: string}}
                codes: {type: array, items: {type: string}}
                metadata: {type: object, additionalProperties: {type: string}}
                card:
                  type: object
                  properties:
                    number: {type: string}
                    address: {type: object, properties: {city: {type: string}}}
                items:
                  type: array
                  items: {type: object, properties: {price: {type: string}, quantity: {type: integer}}}
                window: {type: object, properties: {from: {type: integer}, to: {type: integer}}}
            encoding:
              metadata: {style: deepObject, explode: true}
              card: {style: deepObject, explode: true}
              items: {style: deepObject}
              ids: {style: form, explode: false}
              codes: {style: pipeDelimited}
      responses: {"200": {description: ok}}
)";

TEST_F(AddedOperationsE2E, AFormBodyIsSentAsItsEncodingSays) {
  Result add = Add(kForms);
  ASSERT_EQ(add.status, 0) << add.err;
  ASSERT_EQ(add.err, "Added specification [\"described\"]\n");

  auto sent = Sent({"charge", "create", "--amount", "5", "--description", "a b&c=d", "--tags", "x,y", "--ids", "1,2",
                    "--codes", "p,q", "--metadata", "order=7 8", "--card-number", "4242", "--card-address-city",
                    "Oslo", "--items-price", "p1", "--items-quantity", "2", "--window-from", "1", "--window-to", "2"});
  ASSERT_TRUE(sent);
  EXPECT_EQ(sent->Header("Content-Type"), "application/x-www-form-urlencoded");
  // Properties in byte order; deepObject spells out members and elements, form explodes lists
  // into pairs and objects into their members, unexploded lists are joined.
  EXPECT_EQ(sent->body,
            "amount=5&card%5Baddress%5D%5Bcity%5D=Oslo&card%5Bnumber%5D=4242&codes=p|q&description=a+b%26c%3Dd&"
            "ids=1,2&items%5B0%5D%5Bprice%5D=p1&items%5B0%5D%5Bquantity%5D=2&metadata%5Border%5D=7+8&tags=x&"
            "tags=y&from=1&to=2");

  // A file is the form as it is to be sent.
  const std::string file = home_.path() + "/form.txt";
  WriteFile(file, "amount=9&metadata[a]=b");
  auto whole = Sent({"charge", "create", "--file", file});
  ASSERT_TRUE(whole);
  EXPECT_EQ(whole->Header("Content-Type"), "application/x-www-form-urlencoded");
  EXPECT_EQ(whole->body, "amount=9&metadata[a]=b");
}

// An enum whose values are lists (as a published mailing API has for an activity filter), and
// one of booleans: only these options take JSON; the path argument and the other flags stay.
TEST_F(AddedOperationsE2E, AnEnumOfListsMakesAJsonFlagAndLeavesTheRestOfTheOperation) {
  Result add = Add(R"(openapi: 3.0.0
info: {title: Lists, version: "1"}
paths:
  /api/v1/lists/{listId}/activity:
    get:
      parameters:
        - {name: listId, in: path, required: true, schema: {type: string}}
        - {name: count, in: query, schema: {type: integer}}
        - name: action
          in: query
          schema: {type: array, items: {type: string}, enum: [[abuse], [click]]}
        - name: flagged
          in: query
          schema: {type: boolean, enum: [true]}
      responses: {"200": {description: ok}}
)");
  ASSERT_EQ(add.status, 0) << add.err;
  EXPECT_EQ(add.err,
            "could not type an option of \"list activity ls\": --action takes a JSON value: its allowed values are "
            "lists or objects\n"
            "could not type an option of \"list activity ls\": --flagged takes a JSON value: its allowed values "
            "have no type of their own\n"
            "Added specification [\"described\"]\n");
  Result help = RunKivo(home_, {"list", "activity", "ls", "--help"});
  ASSERT_EQ(help.status, 0) << help.err;
  EXPECT_TRUE(Contains(help.out, "ls <listId>")) << help.out;
  EXPECT_TRUE(Contains(help.out, "--count int")) << help.out;
  EXPECT_TRUE(Contains(help.out, R"(Allowed values: "["abuse"]", "["click"]")")) << help.out;

  auto sent = Sent({"list", "activity", "ls", "l1", "--count", "3", "--action", R"(["click"])", "--flagged", "true"});
  ASSERT_TRUE(sent);
  EXPECT_EQ(sent->target, "/api/v1/lists/l1/activity?action=click&count=3&flagged=true");
}

// A JSON body of any object (a search engine's document) has no flags to spell it out: it is
// given whole, from a file or the input, instead of the request going without it.
TEST_F(AddedOperationsE2E, ABodyOfAnyValueIsGivenWhole) {
  Result add = Add(R"(openapi: 3.0.0
info: {title: Docs, version: "1"}
paths:
  /api/v1/docs/{docId}:
    put:
      parameters:
        - {name: docId, in: path, required: true, schema: {type: string}}
      requestBody:
        content:
          application/json:
            schema: {type: object}
      responses: {"200": {description: ok}}
)");
  ASSERT_EQ(add.status, 0) << add.err;
  const std::string file = home_.path() + "/doc.json";
  WriteFile(file, R"({"title":"t","n":1})");
  auto from_file = Sent({"doc", "update", "d1", "--file", file});
  ASSERT_TRUE(from_file);
  EXPECT_EQ(from_file->target, "/api/v1/docs/d1");
  EXPECT_EQ(from_file->body, R"({"n":1,"title":"t"})");
  auto from_input = Sent({"doc", "update", "d2"}, R"({"a":[1,2]})");
  ASSERT_TRUE(from_input);
  EXPECT_EQ(from_input->body, R"({"a":[1,2]})");
}

// Service paths (sign-in, health checks) never become commands; adding says which operations
// they took, and a description none of whose operations gets a command is refused.
TEST_F(AddedOperationsE2E, OperationsLeftOutAreNamedAndADescriptionWithNoCommandIsRefused) {
  Result add = Add(R"(openapi: 3.0.0
info: {title: Bank, version: "1"}
paths:
  /auth/get:
    post: {responses: {"200": {description: ok}}}
  /oauth/token:
    post: {responses: {"200": {description: ok}}}
    delete: {responses: {"200": {description: ok}}}
  /accounts:
    get: {responses: {"200": {description: ok}}}
)");
  ASSERT_EQ(add.status, 0) << add.err;
  EXPECT_EQ(add.err,
            "Warning: 3 operations of \"described\" get no command: their paths are left out\n"
            "  POST /auth/get: paths that start with \"/auth\" are service paths\n"
            "  DELETE /oauth/token: paths that start with \"/oauth\" are service paths\n"
            "  POST /oauth/token: paths that start with \"/oauth\" are service paths\n"
            "Added specification [\"described\"]\n");
  ASSERT_EQ(RunKivo(home_, {"spec", "rm", "described"}).status, 0);

  struct Case {
    const char* name;
    const char* paths;
    std::vector<std::string> says;
  } const cases[] = {
      {"every command name taken",
       "  /status:\n    get: {responses: {'200': {description: ok}}}\n"
       "  /context:\n    post: {responses: {'200': {description: ok}}}\n",
       {"Warning: 2 operations of \"described\" get no command: their command names start with commands of kivo",
        "  POST /api/v1/context: \"context\" is a command of kivo", "  GET /api/v1/status: \"status\" is a command of kivo",
        "Error: failed to add spec \"" + home_.path() +
            "/described.yaml\":",
        "       No command made from spec \"described\" (" + home_.path() +
            "/described.yaml): the command names of all its operations start with commands of kivo"}},
      {"every path a service path",
       "  /health:\n    get: {responses: {'200': {description: ok}}}\n",
       {"Warning: 1 operation of \"described\" gets no command: its path is left out",
        "  GET /health: paths that start with \"/health\" are service paths",
        "Error: failed to add spec \"" + home_.path() + "/described.yaml\":",
        "       No operations found in spec \"described\" (" + home_.path() + "/described.yaml)"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Result refused = Add(std::string("openapi: 3.0.0\ninfo: {title: Taken, version: '1'}\npaths:\n") + c.paths);
    EXPECT_EQ(refused.status, 1) << refused.err;
    std::string want;
    for (const std::string& line : c.says) want += line + "\n";
    EXPECT_EQ(refused.err, want);
    EXPECT_FALSE(Registered());
  }
}

// The paths that kivo keeps no command for (notes, temporary contents, ...) are named as the
// service paths are, with the entry of the list that leaves each out; the rest are made.
TEST_F(AddedOperationsE2E, OperationsOnPathsThatGetNoCommandAreNamed) {
  Result add = Add(R"(openapi: 3.0.0
info: {title: Notes, version: "1"}
paths:
  /notes:
    get: {responses: {"200": {description: ok}}}
    post: {responses: {"200": {description: ok}}}
  /notes/{id}/links:
    get:
      parameters: [{name: id, in: path, required: true, schema: {type: string}}]
      responses: {"200": {description: ok}}
  /temp-contents/files:
    put: {responses: {"200": {description: ok}}}
  /accounts:
    get: {responses: {"200": {description: ok}}}
)");
  ASSERT_EQ(add.status, 0) << add.err;
  EXPECT_EQ(add.err,
            "Warning: 4 operations of \"described\" get no command: their paths are left out\n"
            "  GET /api/v1/notes: paths like \"notes\" get no command\n"
            "  POST /api/v1/notes: paths like \"notes\" get no command\n"
            "  GET /api/v1/notes/{id}/links: paths like \"notes/X/*\" get no command\n"
            "  PUT /api/v1/temp-contents/files: paths like \"temp-contents/*\" get no command\n"
            "Added specification [\"described\"]\n");
  auto listed = Sent({"account", "ls"});
  ASSERT_TRUE(listed);
  EXPECT_EQ(listed->target, "/api/v1/accounts");
  const std::string commands = RunKivo(home_, {"spec", "get", "described"}).out;
  EXPECT_NE(commands.find("/api/v1/accounts"), std::string::npos) << commands;
  EXPECT_EQ(commands.find("/notes"), std::string::npos) << commands;
  EXPECT_EQ(commands.find("/temp-contents"), std::string::npos) << commands;
}

}  // namespace
}  // namespace kivo::e2e
