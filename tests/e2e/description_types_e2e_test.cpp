// Shapes of published API descriptions through the binary: each small description is added with
// "spec add" and its commands are run against the fake server, whose recorded request shows what
// the command sent.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "tests/e2e/e2e.h"
#include "tests/fakes/http_server.h"

namespace kivo::e2e {
namespace {

using OrderedJson = nlohmann::ordered_json;

// A description of one POST operation on /api/v1/<collection> whose request body has `schema`
// under `content_type`, with the component schemas given.
OrderedJson PostDescription(const std::string& collection, const OrderedJson& schema, const OrderedJson& schemas = OrderedJson::object(),
                     const std::string& content_type = "application/json",
                     const std::string& version = "3.0.3") {
  return {{"openapi", version},
          {"info", {{"title", "Shapes"}, {"version", "1"}}},
          {"paths",
           {{"/api/v1/" + collection,
             {{"post",
               {{"requestBody", {{"content", {{content_type, {{"schema", schema}}}}}}},
                {"responses", {{"201", {{"description", "made"}}}}}}}}}}},
          {"components", {{"schemas", schemas}}}};
}

// Adds the description as "shapes" to a new home and checks that adding it said nothing.
void Add(const Home& home, const OrderedJson& doc) {
  const std::string path = home.path() + "/shapes.json";
  WriteFile(path, doc.dump());
  Result add = RunKivo(home, {"spec", "add", path, "--name", "shapes"});
  ASSERT_EQ(add.status, 0) << add.err;
  ASSERT_EQ(add.err, "Added specification [\"shapes\"]\n");
}

// A run of a command with some flags: the body it sends, or the error it is refused with when
// `body` is empty.
struct Case {
  std::vector<std::string> flags;
  std::string body;
  std::string error;
};

// Runs each case against the server, which answers the command's one request.
void ExpectBodies(const Home& home, const std::vector<std::string>& command, fakes::HttpServer& server,
                  const std::vector<Case>& cases) {
  std::size_t sent = server.requests().size();
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.flags));
    Result r = RunKivo(home, With(With(command, c.flags), CloudFlags(server.base_url())));
    if (c.body.empty()) {
      EXPECT_EQ(r.status, 1);
      EXPECT_EQ(r.err, c.error);
      continue;
    }
    ASSERT_EQ(r.status, 0) << r.err;
    ASSERT_EQ(server.requests().size(), ++sent);
    EXPECT_EQ(server.requests().back().body, c.body);
  }
}

// A schema that holds itself (a tree of predicates) and two that hold each other: the member
// that would recur takes JSON, the command keeps every other flag, its argument and --file.
TEST(DescriptionTypesE2E, ARecursiveSchemaLeavesTheRecurringMemberToJSON) {
  const OrderedJson schemas = {
      {"Predicate",
       {{"type", "object"},
        {"properties",
         {{"matcher", {{"type", "string"}}},
          {"children", {{"type", "array"}, {"items", {{"$ref", "#/components/schemas/Predicate"}}}}}}}}},
      {"Filter",
       {{"type", "object"},
        {"properties",
         {{"and", {{"type", "array"}, {"items", {{"$ref", "#/components/schemas/Filter"}}}}},
          {"group", {{"$ref", "#/components/schemas/Group"}}}}}}},
      {"Group",
       {{"type", "object"},
        {"properties",
         {{"name", {{"type", "string"}}}, {"filter", {{"$ref", "#/components/schemas/Filter"}}}}}}}};
  OrderedJson doc = PostDescription("rules", {{"$ref", "#/components/schemas/Predicate"}}, schemas);
  doc["paths"]["/api/v1/rules/{ruleId}/predicates"] = doc["paths"]["/api/v1/rules"];
  doc["paths"]["/api/v1/rules/{ruleId}/predicates"]["post"]["parameters"] = {
      {{"name", "ruleId"}, {"in", "path"}, {"required", true}, {"schema", {{"type", "string"}}}}};
  // The group is reached inside a filter, where its filter recurs, and on its own, where the
  // filter it holds is followed.
  doc["paths"]["/api/v1/rules"]["post"]["requestBody"]["content"]["application/json"]["schema"] = {
      {"type", "object"},
      {"properties",
       {{"filter", {{"$ref", "#/components/schemas/Filter"}}},
        {"other", {{"$ref", "#/components/schemas/Group"}}}}}};
  Home home;
  Add(home, doc);

  Result help = RunKivo(home, {"rule", "predicate", "create", "--help"});
  ASSERT_EQ(help.status, 0) << help.err;
  EXPECT_EQ(help.err, "");
  for (const char* flag : {"create <ruleId>", "--matcher string", "--children unknowns", "--file file"}) {
    EXPECT_TRUE(Contains(help.out, flag)) << flag << "\n" << help.out;
  }
  Result nested = RunKivo(home, {"rule", "create", "--help"});
  ASSERT_EQ(nested.status, 0) << nested.err;
  for (const char* flag :
       {"--filter-and unknowns", "--filter-group-filter unknown", "--filter-group-name string",
        "--other-filter-and unknowns", "--other-filter-group unknown", "--other-name string"}) {
    EXPECT_TRUE(Contains(nested.out, flag)) << flag << "\n" << nested.out;
  }

  fakes::HttpServer server;
  server.Reply("POST", "/api/v1/rules/r1/predicates", fakes::FakeResponse::Json(201, "{}"));
  const std::string file = home.path() + "/predicate.json";
  WriteFile(file, R"({"matcher": "any", "children": [{"matcher": "leaf"}]})");
  Result flags = RunKivo(home, With({"rule", "predicate", "create", "r1", "--matcher", "all", "--children",
                                     R"({"matcher":"leaf","children":[]})"},
                                    CloudFlags(server.base_url())));
  ASSERT_EQ(flags.status, 0) << flags.err;
  Result from_file = RunKivo(
      home, With({"rule", "predicate", "create", "r1", "--file", file}, CloudFlags(server.base_url())));
  ASSERT_EQ(from_file.status, 0) << from_file.err;
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].body, R"({"children":[{"children":[],"matcher":"leaf"}],"matcher":"all"})");
  EXPECT_EQ(requests[1].body, R"({"children":[{"matcher":"leaf"}],"matcher":"any"})");
}

// OpenAPI 3.1 writes "nullable" as a type list and has a "null" type: read as 3.0 reads its own
// forms, with no warning, and "number" takes a fraction while "integer" stays whole.
TEST(DescriptionTypesE2E, TypeListsAndNumbersOfOpenAPI31) {
  const OrderedJson body = {{"type", "object"},
                     {"required", {"nickname"}},
                     {"properties",
                      {{"nickname", {{"type", {"string", "null"}}}},
                       {"count", {{"type", {"integer", "string"}}}},
                       {"nothing", {{"type", "null"}}},
                       {"maybe", {{"anyOf", {{{"type", "string"}}, {{"type", "null"}}}}}},
                       {"speed", {{"type", "number"}}},
                       {"level", {{"type", "integer"}}},
                       {"ratios", {{"type", "array"}, {"items", {{"type", "number"}}}}}}}};
  Home home;
  Add(home, PostDescription("meters", body, OrderedJson::object(), "application/json", "3.1.0"));

  Result help = RunKivo(home, {"meter", "create", "--help"});
  ASSERT_EQ(help.status, 0) << help.err;
  EXPECT_EQ(help.err, "") << "no type is unknown to the conversion";
  for (const char* flag : {"--nickname string", "--nickname-null", "--count int|string", "--maybe string",
                           "--speed float", "--level int", "--ratios float64s"}) {
    EXPECT_TRUE(Contains(help.out, flag)) << flag << "\n" << help.out;
  }

  fakes::HttpServer server;
  server.Reply("POST", "/api/v1/meters", fakes::FakeResponse::Json(201, "{}"));
  const std::vector<Case> cases = {
      {{"--nickname", "ann", "--count", "5", "--speed", "0.841", "--level", "3", "--ratios", "0.5,1e-3"},
       R"({"count":5,"level":3,"nickname":"ann","ratios":[0.5,0.001],"speed":0.841})",
       ""},
      {{"--nickname-null", "--count", "five", "--speed", "16777217.5"},
       R"({"count":"five","nickname":null,"speed":16777217.5})",
       ""},
      {{"--nickname", "ann", "--level", "0.5"},
       "",
       "Error: invalid argument \"0.5\" for \"--level\" flag: strconv.ParseInt: parsing \"0.5\": invalid "
       "syntax\n"},
  };
  ExpectBodies(home, {"meter", "create"}, server, cases);
}

// A member required inside an object that may be left out is demanded only once a member of that
// object is given; one required at the top is demanded always.
TEST(DescriptionTypesE2E, ARequiredMemberOfAnOptionalObjectIsDemandedWithItsObject) {
  const OrderedJson body = {
      {"type", "object"},
      {"required", {"name"}},
      {"properties",
       {{"name", {{"type", "string"}}},
        {"expires_after",
         {{"type", "object"},
          {"required", {"anchor", "seconds"}},
          {"properties", {{"anchor", {{"type", "string"}}}, {"seconds", {{"type", "integer"}}}}}}},
        {"data",
         {{"type", "object"},
          {"required", {"owner"}},
          {"properties",
           {{"notes", {{"type", "string"}}},
            {"owner",
             {{"type", "object"},
              {"required", {"id"}},
              {"properties", {{"id", {{"type", "string"}}}}}}}}}}}}}};
  Home home;
  Add(home, PostDescription("uploads", body));

  fakes::HttpServer server;
  server.Reply("POST", "/api/v1/uploads", fakes::FakeResponse::Json(201, "{}"));
  const std::vector<Case> cases = {
      {{"--name", "a"}, R"({"name":"a"})", ""},
      {{"--name", "a", "--expires_after-seconds", "5"},
       "",
       "Error: required flag(s) \"expires_after-anchor\" not set\n"},
      {{"--name", "a", "--expires_after-seconds", "5", "--expires_after-anchor", "created_at"},
       R"({"expires_after":{"anchor":"created_at","seconds":5},"name":"a"})",
       ""},
      {{"--name", "a", "--data-notes", "n"}, "", "Error: required flag(s) \"data-owner-id\" not set\n"},
      {{"--name", "a", "--data-owner-id", "o1"}, R"({"data":{"owner":{"id":"o1"}},"name":"a"})", ""},
      {{"--expires_after-anchor", "x", "--expires_after-seconds", "1"},
       "",
       "Error: required flag(s) \"name\" not set\n"},
  };
  ExpectBodies(home, {"upload", "create"}, server, cases);
}

// A multipart part that holds an object is JSON, and says so; a file part keeps its sniffed type
// and a plain field has none.
TEST(DescriptionTypesE2E, AMultipartObjectPartIsSentAsJSON) {
  const OrderedJson body = {{"type", "object"},
                     {"properties",
                      {{"file", {{"type", "string"}, {"format", "binary"}}},
                       {"purpose", {{"type", "string"}}},
                       {"meta", {{"type", "object"}, {"properties", {{"label", {{"type", "string"}}}}}}}}}};
  Home home;
  Add(home, PostDescription("files", body, OrderedJson::object(), "multipart/form-data"));
  const std::string data = home.path() + "/notes.txt";
  WriteFile(data, "plain words\n");

  fakes::HttpServer server;
  server.Reply("POST", "/api/v1/files", fakes::FakeResponse::Json(201, "{}"));
  Result r =
      RunKivo(home, With({"file", "create", "--file", data, "--purpose", "fine-tune", "--meta-label", "x"},
                         CloudFlags(server.base_url())));
  ASSERT_EQ(r.status, 0) << r.err;
  ASSERT_EQ(server.requests().size(), 1u);
  const std::string& sent = server.requests()[0].body;
  EXPECT_TRUE(Contains(sent,
                       "Content-Disposition: form-data; name=\"meta\"\r\n"
                       "Content-Type: application/json\r\n\r\n{\"label\":\"x\"}\r\n"))
      << sent;
  EXPECT_TRUE(Contains(sent, "name=\"file\"; filename=\"" + data +
                                 "\"\r\n"
                                 "Content-Type: text/plain; charset=utf-8\r\n\r\nplain words\n\r\n"))
      << sent;
  EXPECT_TRUE(Contains(sent, "Content-Disposition: form-data; name=\"purpose\"\r\n\r\nfine-tune\r\n"))
      << sent;
}

// A body file whose text holds an escape of half a surrogate pair names no character: refused as
// invalid UTF-8 is, never sent with U+FFFD in its place; a whole pair is sent.
TEST(DescriptionTypesE2E, ALoneSurrogateEscapeInABodyFileIsRefused) {
  const OrderedJson body = {{"type", "object"}, {"properties", {{"name", {{"type", "string"}}}}}};
  Home home;
  Add(home, PostDescription("names", body));
  fakes::HttpServer server;
  server.Reply("POST", "/api/v1/names", fakes::FakeResponse::Json(201, "{}"));
  const std::string file = home.path() + "/body.json";
  for (const char* text :
       {R"({"name": "a\ud800"})", R"({"name": "\udc00"})", R"({"\ud83dx": 1})", "{\"name\": \"\xff\"}"}) {
    SCOPED_TRACE(text);
    WriteFile(file, text);
    Result r = RunKivo(home, With({"name", "create", "--file", file}, CloudFlags(server.base_url())));
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Error: the request body is not valid UTF-8 JSON\n");
  }
  EXPECT_TRUE(server.requests().empty());

  WriteFile(file, R"({"name": "\ud83d\ude00 \\ud800"})");
  Result pair = RunKivo(home, With({"name", "create", "--file", file}, CloudFlags(server.base_url())));
  ASSERT_EQ(pair.status, 0) << pair.err;
  ASSERT_EQ(server.requests().size(), 1u);
  EXPECT_EQ(server.requests()[0].body, "{\"name\":\"\xF0\x9F\x98\x80 \\\\ud800\"}");
}

// "spec add" converts a description before it registers it: one that gives no command is refused
// with the reason and nothing of the call is registered; what the conversion says is said there,
// a line said for many operations once with their count, and not again by the runs that take the
// commands from the cache. A run that converts the description again says it again.
TEST(DescriptionTypesE2E, AddingConvertsFirstAndSaysWhatTheConversionSaysOnce) {
  Home home;
  const std::string specs = home.path() + "/.kivo/specs.yml";
  const std::string good = home.path() + "/good.json";
  auto odd_description = [](int operations) {
    OrderedJson doc = {
        {"openapi", "3.0.3"}, {"info", {{"title", "Odd"}, {"version", "1"}}}, {"paths", OrderedJson::object()}};
    for (int i = 0; i < operations; ++i) {
      doc["paths"]["/api/v1/things" + std::to_string(i)]["post"] = {
          {"requestBody",
           {{"content",
             {{"application/json",
               {{"schema", {{"type", "object"}, {"properties", {{"size", {{"type", "huge"}}}}}}}}}}}}},
          {"responses", {{"201", {{"description", "made"}}}}}};
    }
    return doc.dump();
  };
  WriteFile(good, odd_description(3));

  const std::string empty = home.path() + "/empty.json";
  WriteFile(empty, R"({"openapi": "3.0.3", "info": {"title": "Empty", "version": "1"}, "paths": {}})");
  Result refused = RunKivo(home, {"spec", "add", good, empty});
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(refused.err, "Error: failed to add spec \"" + empty +
                             "\":\n       No operations found in spec \"empty-1\" (" + empty + ")\n");
  EXPECT_FALSE(Contains(ReadFile(specs), "odd-1")) << ReadFile(specs);

  const std::string broken = home.path() + "/broken.json";
  WriteFile(broken,
            R"({"openapi": "3.0.3", "info": {"title": "Broken", "version": "1"}, "paths": {"/x": [}})");
  Result unreadable = RunKivo(home, {"spec", "add", broken, "--name", "broken-1"});
  EXPECT_EQ(unreadable.status, 1);
  EXPECT_TRUE(unreadable.err.starts_with("Error: failed to add spec \"" + broken +
                                         "\":\n       error loading spec \"" + broken + "\": "))
      << unreadable.err;
  EXPECT_FALSE(Contains(ReadFile(specs), "broken-1")) << ReadFile(specs);

  Result add = RunKivo(home, {"spec", "add", good});
  ASSERT_EQ(add.status, 0) << add.err;
  EXPECT_EQ(add.err, "A \"huge\"! What is that!? (3 times)\nAdded specification [\"odd-1\"]\n");
  for (int run = 0; run < 2; ++run) {
    Result help = RunKivo(home, {"things1", "create", "--help"});
    ASSERT_EQ(help.status, 0) << help.err;
    EXPECT_EQ(help.err, "") << "said when added, not by each run";
  }
  WriteFile(good, odd_description(4));
  Result converted = RunKivo(home, {"things1", "create", "--help"});
  ASSERT_EQ(converted.status, 0) << converted.err;
  EXPECT_EQ(converted.err, "A \"huge\"! What is that!? (4 times)\n");
  Result after = RunKivo(home, {"things1", "create", "--help"});
  EXPECT_EQ(after.err, "");
}

}  // namespace
}  // namespace kivo::e2e
