// A large added description reads the same whichever way it is written: compact JSON, JSON
// with a member repeated (which the quick record reader leaves to the tree readers), YAML in
// block style and YAML with an anchor (which goes through the YAML tree); and the run that reads
// it from the cache that adding it leaves sees the same as the runs that read it themselves.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "tests/e2e/e2e.h"
#include "tests/fakes/http_server.h"

namespace kivo::e2e {
namespace {

namespace fs = std::filesystem;
using OrderedJson = nlohmann::ordered_json;

// Above a megabyte, so that what the program does for large descriptions is done: paths with
// a path variable, an enumerated query flag, a body through a component schema and a response
// of its own, all with descriptions.
OrderedJson LargeDescription() {
  OrderedJson paths = OrderedJson::object(), schemas = OrderedJson::object();
  for (int i = 0; i < 500; ++i) {
    const std::string n = std::to_string(i);
    OrderedJson props = OrderedJson::object();
    for (int p = 0; p < 12; ++p) {
      props["p" + std::to_string(p)] = {{"type", p % 3 == 0 ? "integer" : "string"},
                                        {"description", "Property " + std::to_string(p) + " of the widget kind " + n +
                                                            ", as the service keeps it \"quoted\" & <marked>."}};
    }
    schemas["Widget" + n] = {{"type", "object"}, {"required", {"p1"}}, {"properties", props}};
    paths["/api/v1/widgets" + n + "/{id}"] = {
        {"parameters", {{{"name", "id"}, {"in", "path"}, {"required", true}, {"schema", {{"type", "string"}}}}}},
        {"put",
         {{"summary", "Replace widget " + n + "."},
          {"parameters",
           {{{"name", "mode"}, {"in", "query"}, {"schema", {{"type", "string"}, {"enum", {"fast", "slow"}}}}}}},
          {"requestBody",
           {{"content", {{"application/json", {{"schema", {{"$ref", "#/components/schemas/Widget" + n}}}}}}}}},
          {"responses",
           {{"200", {{"description", "ok"}, {"content", {{"application/json", {{"schema", props}}}}}}}}}}}};
  }
  return {{"openapi", "3.0.0"},
          {"info", {{"title", "Large"}, {"version", "1"}}},
          {"x-shared", {{"k", 1}}},
          {"x-again", {{"k", 1}}},
          {"paths", paths},
          {"components", {{"schemas", schemas}}}};
}

// Block-style YAML of the same document; texts in double quotes, as JSON writes them.
void Yaml(const OrderedJson& v, int indent, std::string& out) {
  const std::string pad(static_cast<std::size_t>(indent) * 2, ' ');
  if (v.is_object()) {
    for (auto it = v.begin(); it != v.end(); ++it) {
      out += pad + OrderedJson(it.key()).dump() + ":";
      if (it->is_structured() && !it->empty()) {
        out += "\n";
        Yaml(*it, indent + 1, out);
      } else {
        out += " " + it->dump() + "\n";
      }
    }
    return;
  }
  for (const OrderedJson& e : v) {
    if (e.is_structured() && !e.empty()) {
      std::string sub;
      Yaml(e, indent + 1, sub);
      out += pad + "- " + sub.substr(pad.size() + 2);
    } else {
      out += pad + "- " + e.dump() + "\n";
    }
  }
}

void Write(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::trunc) << text; }

void ReplaceAll(std::string& text, const std::string& from, const std::string& to) {
  const std::size_t at = text.find(from);
  ASSERT_NE(at, std::string::npos) << from;
  text.replace(at, from.size(), to);
}

// Help at each level, the operation listing, completion and a request, with the description's
// own path written as <file>.
std::vector<std::string> Observe(const Home& home, const std::string& file, fakes::HttpServer& server) {
  const std::vector<std::vector<std::string>> runs = {
      {"--help"},
      {"widgets7", "--help"},
      {"widgets7", "update", "--help"},
      {"tree"},
      {"__complete", "widgets7", "update", "i1", "--"},
      {"widgets7", "update", "i1", "--p0", "3", "--p1", "one", "--mode", "fast", "--server", server.base_url(),
       "--server-type", "cloud"},
  };
  std::vector<std::string> seen;
  for (const auto& args : runs) {
    Result r = RunKivo(home, args);
    std::string s = std::to_string(r.status) + "\n--- out\n" + r.out + "--- err\n" + r.err;
    for (std::size_t at; (at = s.find(file)) != std::string::npos;) s.replace(at, file.size(), "<file>");
    seen.push_back(s);
  }
  for (const fakes::RecordedRequest& req : server.requests()) {
    seen.push_back(req.method + " " + req.target + " " + req.Header("Content-Type") + "\n" + req.body);
  }
  return seen;
}

TEST(LargeDescriptionE2E, EveryFormReadsTheSameAsCompactJson) {
  const OrderedJson doc = LargeDescription();
  std::string json = doc.dump();
  ASSERT_GT(json.size(), std::size_t{1} << 20);
  std::string repeated = json;
  ReplaceAll(repeated, R"("put":{"summary":"Replace widget 3.")", R"("put":{"summary":"Mislaid.","summary":"Replace widget 3.")");
  std::string yaml;
  Yaml(doc, 0, yaml);
  std::string anchored = yaml;
  ReplaceAll(anchored, "\"x-shared\":\n  \"k\": 1\n\"x-again\":\n  \"k\": 1\n",
          "\"x-shared\": &shared\n  \"k\": 1\n\"x-again\": *shared\n");

  Home files;
  struct Form {
    std::string name, text;
  };
  const std::vector<Form> forms = {
      {"large.json", json}, {"repeated.json", repeated}, {"large.yaml", yaml}, {"anchored.yaml", anchored}};
  std::vector<std::string> want;
  for (const Form& form : forms) {
    SCOPED_TRACE(form.name);
    const std::string description = files.path() + "/" + form.name;
    Write(description, form.text);
    Home direct;
    fs::create_directories(direct.path() + "/.kivo");
    Write(direct.path() + "/.kivo/specs.yml", "large-1: " + description + "\n");
    fakes::HttpServer server;
    server.Reply("PUT", "/api/v1/widgets7/i1", fakes::FakeResponse::Json(200, R"({"p1":"one"})"));
    const std::vector<std::string> got = Observe(direct, description, server);
    if (want.empty()) {
      want = got;
      // What is compared holds the commands and the request.
      EXPECT_NE(want[1].find("update"), std::string::npos) << want[1];
      EXPECT_NE(want[2].find("Property 2 of the widget kind 7"), std::string::npos) << want[2];
      EXPECT_NE(want[4].find("--p1"), std::string::npos) << want[4];
      ASSERT_EQ(want.size(), 7u) << want[5];
      EXPECT_EQ(want[6], "PUT /api/v1/widgets7/i1?mode=fast application/json\n" R"({"p0":3,"p1":"one"})");
    }
    ASSERT_EQ(got.size(), want.size());
    for (std::size_t i = 0; i < want.size(); ++i) EXPECT_EQ(got[i], want[i]) << "observation " << i;

    // Added as a user adds it: later runs read the cache.
    Home cached;
    Result add = RunKivo(cached, {"spec", "add", description, "--name", "large-1"});
    ASSERT_EQ(add.status, 0) << add.err;
    fakes::HttpServer cached_server;
    cached_server.Reply("PUT", "/api/v1/widgets7/i1", fakes::FakeResponse::Json(200, R"({"p1":"one"})"));
    const std::vector<std::string> from_cache = Observe(cached, description, cached_server);
    ASSERT_EQ(from_cache.size(), want.size());
    for (std::size_t i = 0; i < want.size(); ++i) EXPECT_EQ(from_cache[i], want[i]) << "cached observation " << i;
  }
}

}  // namespace
}  // namespace kivo::e2e
