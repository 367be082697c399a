// Added API descriptions through the binary: how their files are read (extensions, aliases,
// merge keys, NUL bytes, large YAML), which commands they give and what those commands call.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <optional>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "internal/kivo.h"
#include "tests/e2e/e2e.h"
#include "tests/fakes/http_server.h"

namespace kivo::e2e {
namespace {

namespace fs = std::filesystem;
using OrderedJson = nlohmann::ordered_json;

std::string Fixture(const std::string& name) {
  return ReadFile(std::string(KIVO_SOURCE_DIR) + "/tests/fixtures/openapi/" + name);
}

// Registers a description by hand, as adding it would, but without the cache adding writes:
// every run then reads the description itself.
void Register(const Home& home, const std::string& name, const std::string& path) {
  WriteFile(home.path() + "/.kivo/specs.yml", name + ": " + path + "\n");
}

// The rows a description adds to the operation listing: the method, the path and the command's
// words of every row that the listing without it lacks.
struct AddedRow {
  std::string method, path, command;
};
std::vector<AddedRow> AddedRows(const std::string& without, const std::string& with) {
  std::set<std::string> before;
  std::istringstream a(without);
  for (std::string line; std::getline(a, line);) before.insert(line);
  std::istringstream b(with);
  std::string header;
  std::getline(b, header);
  const std::size_t path_at = header.find("PATH"), command_at = header.find("COMMAND"), args_at = header.find("ARGS");
  auto field = [](const std::string& line, std::size_t from, std::size_t to) {
    std::string f = line.substr(from, to == std::string::npos ? std::string::npos : to - from);
    while (!f.empty() && f.back() == ' ') f.pop_back();
    return f;
  };
  std::vector<AddedRow> rows;
  for (std::string line; std::getline(b, line);) {
    if (before.contains(line)) continue;
    rows.push_back({field(line, 0, path_at), field(line, path_at, command_at), field(line, command_at, args_at)});
  }
  return rows;
}

// 300 operations and a document-level extension of 1 MB: copied into every operation, it would
// take 300 MB. The document also says that its operations are replaced, which one path item
// takes back and one operation says in its own way.
TEST(AddedDescriptionsE2E, ADocumentExtensionIsSeenByEveryOperationWithoutCopies) {
  OrderedJson paths = OrderedJson::object();
  for (int i = 0; i < 300; ++i) {
    paths["/api/v1/things" + std::to_string(i)] = {
        {"get", {{"summary", "List things " + std::to_string(i)}, {"responses", {{"200", {{"description", "ok"}}}}}}}};
  }
  paths["/api/v1/things1"]["x-kivo-replaced-by"] = OrderedJson::array();
  paths["/api/v1/things2"]["get"]["x-kivo-replaced-by"] = {{{"uniqueIdentifier", "a"}}, {{"uniqueIdentifier", "b"}}};
  const OrderedJson doc = {{"openapi", "3.0.0"},
                    {"info", {{"title", "Ext"}, {"version", "1"}}},
                    {"x-kivo-replaced-by", {{{"uniqueIdentifier", "new-things"}}}},
                    {"x-webhooks", {{"large", std::string(1 << 20, 'x')}}},
                    {"paths", paths}};
  Home home;
  const std::string path = home.path() + "/ext.json";
  WriteFile(path, doc.dump());
  constexpr uint64_t kAddressSpace = uint64_t{256} << 20;
  Result add = RunKivoLimited(home, {"spec", "add", path}, {.address_space = kAddressSpace});
  ASSERT_EQ(add.status, 0) << add.err;
  EXPECT_EQ(add.err, "Added specification [\"ext-1\"]\n");

  Home direct;
  Register(direct, "ext-1", path);
  const std::string once = "Warning: This command is being replaced by 'kivo '.";
  const std::string twice = "Warning: This command is being replaced by 'kivo ' or 'kivo '.";
  struct Case {
    const char* command;
    bool replaced;
    bool two;
  } const cases[] = {{"things7", true, false}, {"things299", true, false}, {"things1", false, false},
                     {"things2", true, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    for (const Home* h : {&home, &direct}) {
      Result help = RunKivoLimited(*h, {c.command, "ls", "--help"}, {.address_space = kAddressSpace});
      ASSERT_EQ(help.status, 0) << help.err;
      EXPECT_EQ(help.err, "");
      EXPECT_EQ(Contains(help.out, once), c.replaced && !c.two) << help.out;
      EXPECT_EQ(Contains(help.out, twice), c.two) << help.out;
    }
  }
}

// A text of 1 MB aliased 60 times is 60 MB once expanded, from a file of 1 MB: the reader
// refuses it before it copies it, wherever the file is read.
TEST(AddedDescriptionsE2E, AliasesThatExpandFarBeyondTheFileAreRefused) {
  std::string yaml = "openapi: 3.0.0\ninfo: {title: Aliased, version: '1'}\nx-text: &t " +
                     std::string(1 << 20, 'x') + "\npaths:\n";
  for (int i = 0; i < 60; ++i) {
    yaml += "  /api/v1/things" + std::to_string(i) + ":\n    get: {description: *t, responses: {'200': {description: ok}}}\n";
  }
  Home home;
  const std::string path = home.path() + "/aliased.yaml";
  WriteFile(path, yaml);
  // The seventeenth alias (line 38) passes the bound of 16 MB.
  const std::string bound = "yaml: line 38, column 24: aliases expand to more than 16777216 bytes of text "
                            "(excessive aliasing)";
  constexpr uint64_t kAddressSpace = uint64_t{512} << 20;
  Result add = RunKivoLimited(home, {"spec", "add", path}, {.address_space = kAddressSpace});
  EXPECT_EQ(add.status, 1);
  EXPECT_EQ(add.err, "Error: failed to add specs: couldn't parse " + path + ": " + bound + "\n");
  EXPECT_FALSE(fs::exists(home.path() + "/.kivo/specs.yml") &&
               Contains(ReadFile(home.path() + "/.kivo/specs.yml"), "aliased"));

  Register(home, "aliased", path);
  Result help = RunKivoLimited(home, {"things7", "ls", "--help"}, {.address_space = kAddressSpace});
  EXPECT_NE(help.status, 0) << "the description gives no command";
  EXPECT_LT(help.status, 128) << "an error, not a signal: " << help.err;
  EXPECT_TRUE(Contains(help.err, bound)) << help.err;
}

// Bodies whose schemas each name themselves and every other of their group of six: each way
// down a group that repeats no schema is a flag (once some 130 MB and 5 s for 60 KB). Each
// operation's options are held to its own bound, so every operation keeps its flags, and the
// description is added and read within a bounded memory.
TEST(AddedDescriptionsE2E, BodiesThatNameEachOtherAreEachBuiltWithinTheirOwnBound) {
  constexpr int kSchemas = 60, kGroup = 6;
  OrderedJson schemas = OrderedJson::object(), paths = OrderedJson::object();
  for (int i = 0; i < kSchemas; ++i) {
    const int group = i / kGroup * kGroup;
    OrderedJson props = {{"name", {{"type", "string"}}},
                  {"self", {{"$ref", "#/components/schemas/node" + std::to_string(i)}}}};
    for (int j = group; j < group + kGroup; ++j) {
      if (j != i)
        props["to" + std::to_string(j - group)] = {{"$ref", "#/components/schemas/node" + std::to_string(j)}};
    }
    schemas["node" + std::to_string(i)] = {{"type", "object"}, {"properties", props}};
    paths["/api/v1/nodes" + std::to_string(i)] = {
        {"post",
         {{"requestBody",
           {{"content",
             {{"application/json",
               {{"schema", {{"$ref", "#/components/schemas/node" + std::to_string(i)}}}}}}}}},
          {"responses", {{"201", {{"description", "ok"}}}}}}}};
  }
  const OrderedJson doc = {{"openapi", "3.0.0"},
                    {"info", {{"title", "Nodes"}, {"version", "1"}}},
                    {"paths", paths},
                    {"components", {{"schemas", schemas}}}};
  Home home;
  const std::string path = home.path() + "/nodes.json";
  const std::string text = doc.dump(1);
  WriteFile(path, text);
  constexpr uint64_t kAddressSpace = uint64_t{128} << 20;

  Result add = RunKivoLimited(home, {"spec", "add", path}, {.address_space = kAddressSpace, .seconds = 60});
  EXPECT_EQ(add.status, 0) << add.err;
  EXPECT_EQ(add.err, "Added specification [\"nodes-1\"]\n");

  // Registered by hand, with no cache, a run reads it within the same bound and the commands
  // have their flags.
  Register(home, "nodes", path);
  Result help = RunKivoLimited(home, {"nodes0", "create", "--help"}, {.address_space = kAddressSpace, .seconds = 60});
  EXPECT_EQ(help.status, 0) << help.err;
  EXPECT_EQ(help.err, "");
  EXPECT_TRUE(Contains(help.out, "--to1-to2-name string")) << help.out;
  EXPECT_TRUE(Contains(help.out, "--to1-self unknown")) << help.out;
}

// A YAML description without aliases is not refused for its size: over a million values (the
// count once refused as "excessive aliasing") read, through the reader that builds no tree.
TEST(AddedDescriptionsE2E, ALargePlainYamlDescriptionReads) {
  std::string yaml =
      "openapi: 3.0.0\ninfo:\n  title: Large\n  version: 1.10\npaths:\n  /api/v1/things:\n"
      "    get:\n      summary: List things\n      responses: {'200': {description: ok}}\nx-values: [";
  for (int i = 0; i < 1100000; ++i) yaml += i ? ",0" : "0";
  yaml += "]\n";
  Home home;
  const std::string path = home.path() + "/large.yaml";
  WriteFile(path, yaml);
  Result add = RunKivo(home, {"spec", "add", path});
  ASSERT_EQ(add.status, 0) << add.err;
  EXPECT_EQ(add.err, "Added specification [\"large-1.10\"]\n");
  Result help = RunKivo(home, {"thing", "ls", "--help"});
  ASSERT_EQ(help.status, 0) << help.err;
  EXPECT_EQ(help.err, "");
  EXPECT_TRUE(help.out.starts_with("List things")) << help.out;
}

// The JSON reader takes a NUL byte for the end of the text: a description followed by one and
// anything at all must not load. YAML refuses the byte itself; both say where it is.
TEST(AddedDescriptionsE2E, ANulByteOutsideAStringIsAnErrorAtItsPlace) {
  const std::string json_text =
      R"({"openapi":"3.0.0","info":{"title":"Nul","version":"1"},"paths":{"/api/v1/things":{"get":{"responses":{"200":{"description":"ok"}}}}}})";
  const std::string yaml_text =
      "openapi: 3.0.0\ninfo: {title: Nul, version: '1'}\npaths:\n  /api/v1/things:\n"
      "    get: {responses: {'200': {description: ok}}}\n";
  const std::string tail = std::string("\n\0 garbage {[", 13);
  struct Case {
    std::string file, text, where;
  } const cases[] = {
      {"nul.json", json_text + tail, "invalid JSON at line 2, column 1: invalid character '\\x00' outside a string"},
      {"nul.yaml", yaml_text + tail.substr(1), "yaml: line 6, column 1: control characters are not allowed"},
      {"inside.json",
       R"({"openapi":"3.0.0","info":{"title":"Nul","version":"1"},)" + std::string("\n \0", 3) + R"("paths":{}})",
       "invalid JSON at line 2, column 2: invalid character '\\x00' outside a string"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    Home home;
    const std::string path = home.path() + "/" + c.file;
    WriteFile(path, c.text);
    Result add = RunKivo(home, {"spec", "add", path});
    EXPECT_EQ(add.status, 1);
    EXPECT_EQ(add.err, "Error: failed to add specs: couldn't parse " + path + ": " + c.where + "\n");

    // Converted before it is registered, also when a name spares reading its title.
    Result named = RunKivo(home, {"spec", "add", path, "--name", "nul"});
    EXPECT_EQ(named.status, 1);
    EXPECT_EQ(named.err, "Error: failed to add spec \"" + path + "\":\n       error loading spec \"" + path +
                             "\": " + c.where + "\n");
    // Registered by hand, no run takes its commands.
    Register(home, "nul", path);
    Result help = RunKivo(home, {"thing", "ls", "--help"});
    EXPECT_NE(help.status, 0) << help.out;
    EXPECT_TRUE(Contains(help.err, "error loading spec \"" + path + "\": " + c.where)) << help.err;
  }
}

// Merge keys, as YAML descriptions use them to share the parts of schemas, are expanded: the
// petstore's Pet written with two of them has every property it had.
TEST(AddedDescriptionsE2E, MergeKeysKeepEveryProperty) {
  std::string text = Fixture("petstore.yaml");
  const std::string pet =
      "    Pet:\n      type: object\n      required:\n        - id\n        - name\n      properties:\n"
      "        id:\n          type: integer\n          format: int64\n        name:\n          type: string\n"
      "        tag:\n          type: string\n";
  const std::string merged =
      "    Pet:\n      <<: &object\n        type: object\n      required:\n        - id\n        - name\n"
      "      properties:\n        <<: &named\n          id:\n            type: integer\n            format: int64\n"
      "          name:\n            type: string\n        tag:\n          type: string\n"
      "    Named:\n      <<: *object\n      properties: *named\n";
  const std::size_t at = text.find(pet);
  ASSERT_NE(at, std::string::npos);
  text.replace(at, pet.size(), merged);
  Home home;
  const std::string path = home.path() + "/merged.yaml";
  WriteFile(path, text);
  ASSERT_EQ(RunKivo(home, {"spec", "add", path, "--name", "pets"}).status, 0);

  Result help = RunKivo(home, {"pet", "create", "--help"});
  ASSERT_EQ(help.status, 0) << help.err;
  for (const char* flag : {"--id int", "--name string", "--tag string"}) {
    EXPECT_TRUE(Contains(help.out, flag)) << flag << "\n" << help.out;
  }
  EXPECT_FALSE(Contains(help.out, "<<")) << help.out;

  fakes::HttpServer server;
  server.Reply("POST", "/api/v1/pets", fakes::FakeResponse::Json(201, "{}"));
  Result create = RunKivo(home, With({"pet", "create", "--id", "7", "--name", "rex", "--tag", "dog"},
                                     CloudFlags(server.base_url())));
  ASSERT_EQ(create.status, 0) << create.err;
  ASSERT_EQ(server.requests().size(), 1u);
  EXPECT_EQ(server.requests()[0].body, R"({"id":7,"name":"rex","tag":"dog"})");
}

// A server URL with a scheme and a host gives its commands only its path: the petstore's
// "http://petstore.swagger.io/v1" makes "pet ls", which calls /api/v1/pets on the server the
// user names.
TEST(AddedDescriptionsE2E, AServerURLWithAHostGivesOnlyItsPath) {
  Home home;
  const std::string path = home.path() + "/petstore.yaml";
  WriteFile(path, Fixture("petstore.yaml"));
  ASSERT_EQ(RunKivo(home, {"spec", "add", path}).status, 0);
  Result tree = RunKivo(home, {"tree"});
  ASSERT_EQ(tree.status, 0) << tree.err;
  EXPECT_FALSE(Contains(tree.out, "petstore.swagger.io")) << "no part of the host in a path or a command";

  fakes::HttpServer server;
  server.Reply("GET", "/api/v1/pets", fakes::FakeResponse::Json(200, R"([{"id":1,"name":"rex"}])"));
  server.Reply("GET", "/api/v1/pets/1", fakes::FakeResponse::Json(200, R"({"id":1,"name":"rex"})"));
  Result ls = RunKivo(home, With({"pet", "ls", "--limit", "5"}, CloudFlags(server.base_url())));
  ASSERT_EQ(ls.status, 0) << ls.err;
  Result get = RunKivo(home, With({"pet", "get", "1"}, CloudFlags(server.base_url())));
  ASSERT_EQ(get.status, 0) << get.err;
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].target, "/api/v1/pets?limit=5");
  EXPECT_EQ(requests[1].target, "/api/v1/pets/1");
}

// Sets the home folder of the program's runs in this process, for as long as it lives.
class HomeForThisProcess {
 public:
  explicit HomeForThisProcess(const Home& home) {
    if (const char* v = std::getenv("KIVO_CLI_USER_HOME_DIR")) old_ = v;
    setenv("KIVO_CLI_USER_HOME_DIR", home.path().c_str(), 1);
  }
  ~HomeForThisProcess() {
    if (old_) {
      setenv("KIVO_CLI_USER_HOME_DIR", old_->c_str(), 1);
    } else {
      unsetenv("KIVO_CLI_USER_HOME_DIR");
    }
  }
  HomeForThisProcess(const HomeForThisProcess&) = delete;
  HomeForThisProcess& operator=(const HomeForThisProcess&) = delete;

 private:
  std::optional<std::string> old_;
};

// Every command that the listing shows can be run: each one added by a fixture (or by a small
// description with a root path, a path of parameters only and methods without a verb of
// their own) is the command the parser finds for its words, runnable and with its help under
// its own name; and the commands of the root path and of those methods reach their requests.
TEST(AddedDescriptionsE2E, EveryListedCommandRuns) {
  Home bare;
  Result without = RunKivo(bare, {"tree"});
  ASSERT_EQ(without.status, 0) << without.err;
  const std::string odd_methods =
      "openapi: 3.0.0\ninfo: {title: Odd, version: '1'}\npaths:\n"
      "  /{id}:\n    get: {responses: {'200': {description: ok}}}\n"
      "  /gadgets:\n    options: {responses: {'200': {description: ok}}}\n"
      "    trace: {responses: {'200': {description: ok}}}\n"
      "    get: {responses: {'200': {description: ok}}}\n";
  // Two homes, as the two petstores name the same commands; the listing (which builds every
  // command) is made once for each.
  const std::vector<std::vector<std::string>> homes = {
      {"api-with-examples.yaml", "callback-example.yaml", "link-example.yaml", "petstore.yaml",
       "spotify-web-api.yml", "uspto.yaml", "odd-methods.yaml"},
      {"petstore-expanded.yaml"}};
  Home places[2];
  for (std::size_t h = 0; h < homes.size(); ++h) {
    const std::vector<std::string>& files = homes[h];
    const Home& home = places[h];
    SCOPED_TRACE(files[0]);
    std::vector<std::string> add = {"spec", "add"};
    for (const std::string& file : files) {
      const std::string path = home.path() + "/" + file;
      WriteFile(path, file == "odd-methods.yaml" ? odd_methods : Fixture(file));
      add.push_back(path);
    }
    ASSERT_EQ(RunKivo(home, add).status, 0);
    Result with = RunKivo(home, {"tree"});
    ASSERT_EQ(with.status, 0) << with.err;
    const std::vector<AddedRow> rows = AddedRows(without.out, with.out);
    ASSERT_GE(rows.size(), files.size());
    // The parser's own look-up, on the tree a run of the program builds: one tree for all the
    // rows, where a process per row would take a second each on a busy machine.
    HomeForThisProcess scope(home);
    auto root = internal::CreateKivoCommand();
    ASSERT_TRUE(root) << root.error().message();
    for (const AddedRow& row : rows) {
      cli::Arguments words;
      std::istringstream in(row.command);
      for (std::string w; in >> w;) words.push_back(w);
      ASSERT_FALSE(words.empty()) << row.method << " " << row.path;
      auto [found, status] = (*root)->Find(words);
      ASSERT_TRUE(status.has_value()) << row.command << ": " << status.error().message();
      ASSERT_NE(found, nullptr) << row.command;
      EXPECT_EQ(found->CommandPath(), "kivo " + row.command);
      EXPECT_TRUE(found->Runnable()) << row.command;
      EXPECT_TRUE(Contains(found->UsageString(), "Usage:\n  kivo " + row.command + " ")) << row.command;
    }
  }
  // The operation on "/" of api-with-examples is "kivo ls"; the odd methods have their own verbs.
  const Home& home = places[0];
  fakes::HttpServer server;
  server.Reply("GET", "/api/v1/", fakes::FakeResponse::Json(200, R"({"versions":[]})"));
  server.Reply("", "/api/v1/gadgets", fakes::FakeResponse::Json(200, "{}"));
  for (const std::vector<std::string>& words : std::vector<std::vector<std::string>>{
           {"ls"}, {"gadget", "options"}, {"gadget", "trace"}}) {
    Result r = RunKivo(home, With(words, CloudFlags(server.base_url())));
    EXPECT_EQ(r.status, 0) << words.back() << ": " << r.err;
  }
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[0].method + " " + requests[0].target, "GET /api/v1/");
  EXPECT_EQ(requests[1].method + " " + requests[1].target, "OPTIONS /api/v1/gadgets");
  EXPECT_EQ(requests[2].method + " " + requests[2].target, "TRACE /api/v1/gadgets");
}

// Operations whose command another operation of the description takes are named once, by the
// run that adds it: the link example's repository listing loses "2.0 repository get" to the
// repository itself.
TEST(AddedDescriptionsE2E, AddingNamesTheOperationsThatGetNoCommand) {
  Home home;
  const std::string path = home.path() + "/link.yaml";
  WriteFile(path, Fixture("link-example.yaml"));
  Result add = RunKivo(home, {"spec", "add", path, "--name", "link"});
  ASSERT_EQ(add.status, 0) << add.err;
  EXPECT_EQ(add.err,
            "Warning: 1 operation of \"link\" gets no command: its command name is taken by a later operation\n"
            "  GET /api/v1/2.0/repositories/{username}: taken by \"2.0 repository get\" "
            "(GET /api/v1/2.0/repositories/{username}/{slug})\n"
            "Added specification [\"link\"]\n");
  Result help = RunKivo(home, {"2.0", "repository", "get", "--help"});
  ASSERT_EQ(help.status, 0) << help.err;
  EXPECT_EQ(help.err, "") << "said once, when added";

  std::string many = "openapi: 3.0.0\ninfo: {title: Many, version: '1'}\npaths:\n";
  for (const char* p : {"a", "b", "c"}) {
    many += std::string("  /things/{") + p + "}:\n    get:\n      parameters: [{name: " + p +
            ", in: path, required: true, schema: {type: string}}]\n"
            "      responses: {'200': {description: ok}}\n";
  }
  const std::string many_path = home.path() + "/many.yaml";
  WriteFile(many_path, many);
  Result more = RunKivo(home, {"spec", "add", many_path});
  ASSERT_EQ(more.status, 0) << more.err;
  EXPECT_EQ(more.err,
            "Warning: 2 operations of \"many-1\" get no command: their command names are taken by later operations\n"
            "  GET /api/v1/things/{a}: taken by \"thing get\" (GET /api/v1/things/{c})\n"
            "  GET /api/v1/things/{b}: taken by \"thing get\" (GET /api/v1/things/{c})\n"
            "Added specification [\"many-1\"]\n");

  const std::string pets = home.path() + "/petstore.yaml";
  WriteFile(pets, Fixture("petstore.yaml"));
  Result none = RunKivo(home, {"spec", "add", pets});
  EXPECT_EQ(none.err, "Added specification [\"swagger-petstore-1.0.0\"]\n");
}

// A registry that cannot be read is named in its error, as every other file of the folder is.
TEST(AddedDescriptionsE2E, AnUnreadableRegistryNamesItsFile) {
  Home home;
  const std::string specs = home.path() + "/.kivo/specs.yml";
  const std::string text = "a: /x.json\nb: [\n";
  WriteFile(specs, text);
  const std::string error = "could not parse content of specs yaml '" + specs +
                            "': yaml: line 3, column 1: did not find expected node content (while parsing a flow "
                            "node at line 3, column 1)";
  Result ls = RunKivo(home, {"spec", "ls"});
  EXPECT_EQ(ls.status, 1);
  EXPECT_TRUE(Contains(ls.err, "Error: failed to retrieve spec list: " + error + "\n")) << ls.err;
  Result help = RunKivo(home, {"--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_TRUE(Contains(help.err, error)) << help.err;
  EXPECT_EQ(ReadFile(specs), text);
}

// The registration name takes the version as written, also when an alias gives it.
TEST(AddedDescriptionsE2E, AVersionGivenByAnAliasKeepsItsText) {
  struct Case {
    const char* text;
    const char* name;
  } const cases[] = {
      {"x-version: &v 2.10\ninfo: {title: Aliased, version: *v}\npaths: {/api/v1/things: {get: {responses: "
       "{'200': {description: ok}}}}}\n",
       "aliased-2.10"},
      {"x-title: &t Named Thing\nx-version: &v '3.0'\ninfo: {title: *t, version: *v}\npaths: "
       "{/api/v1/things: {get: {responses: {'200': {description: ok}}}}}\n",
       "named-thing-3.0"},
      {"info: {title: Plain, version: 2.10}\npaths: {/api/v1/things: {get: {responses: {'200': {description: "
       "ok}}}}}\n",
       "plain-2.10"},
  };
  for (const Case& c : cases) {
    Home home;
    const std::string path = home.path() + "/d.yaml";
    WriteFile(path, c.text);
    Result add = RunKivo(home, {"spec", "add", path});
    EXPECT_EQ(add.status, 0) << add.err;
    EXPECT_TRUE(add.err.ends_with(std::string("Added specification [\"") + c.name + "\"]\n")) << add.err;
  }
}

}  // namespace
}  // namespace kivo::e2e
