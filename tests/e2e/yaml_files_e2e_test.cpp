// The YAML files that kivo reads and rewrites, through the binary: a file holds one document,
// and one that holds more, or a NUL byte, is refused with its path and place and left as it is.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/e2e/e2e.h"

namespace kivo::e2e {
namespace {

struct FileCase {
  const char* file;   // in the configuration folder
  std::string text;   // its content
  const char* kind;   // the file's name in the error ("contexts", "aliases", "specs")
  const char* where;  // the place and the reason
  // A command that rewrites the file, and one that only reads it; both must fail.
  std::vector<std::string> write, read;
};

void ExpectRefusedAndKept(const FileCase& c) {
  SCOPED_TRACE(std::string(c.file) + ": " + c.where);
  Home home;
  const std::string path = home.path() + "/.kivo/" + c.file;
  WriteFile(path, c.text);
  const std::string error =
      std::string("could not parse content of ") + c.kind + " yaml '" + path + "': yaml: " + c.where;
  for (const std::vector<std::string>& args : {c.write, c.read}) {
    Result r = RunKivo(home, args);
    EXPECT_EQ(r.status, 1) << args[0] << " " << args[1];
    EXPECT_TRUE(Contains(r.err, error + "\n")) << r.err;
    EXPECT_EQ(ReadFile(path), c.text) << "nothing is rewritten";
  }
}

std::vector<FileCase> Cases(const Home& files) {
  const std::string description = files.path() + "/petstore.yaml";
  WriteFile(description, ReadFile(std::string(KIVO_SOURCE_DIR) + "/tests/fixtures/openapi/petstore.yaml"));
  const std::vector<std::string> context_write = {"context", "create", "new", "--server", "https://127.0.0.1:9"};
  const std::vector<std::string> spec_write = {"spec", "add", description};
  const std::vector<std::string> alias_write = {"alias", "add", "new", "item", "ls"};
  const std::string contexts = "current-context: a\ncontexts:\n  a:\n    server: https://127.0.0.1:9\n";
  return {
      // A second document, which a reader of the first alone would drop on the next write.
      {"contexts.yml", contexts + "---\ncontexts:\n  b:\n    server: https://127.0.0.1:10\n", "contexts",
       "line 5, column 1: a second document begins here; only one is allowed", context_write, {"context", "ls"}},
      {"contexts.yml", contexts + "...\n--- {contexts: {b: {server: x}}}\n", "contexts",
       "line 6, column 1: a second document begins here; only one is allowed", context_write, {"context", "ls"}},
      {"specs.yml", "a: /x.json\n---\nb: /y.json\n", "specs",
       "line 2, column 1: a second document begins here; only one is allowed", spec_write, {"spec", "ls"}},
      {"aliases.yml", "- i: item ls\n---\n- x: version\n", "aliases",
       "line 2, column 1: a second document begins here; only one is allowed", alias_write, {"alias", "ls"}},
      // A NUL byte, where a JSON reader would stop without a word.
      {"contexts.yml", contexts + std::string("\0 garbage {[\n", 13), "contexts",
       "line 5, column 1: control characters are not allowed", context_write, {"context", "ls"}},
      {"specs.yml", std::string("a: /x.json\n\0\n", 13), "specs",
       "line 2, column 1: control characters are not allowed", spec_write, {"spec", "ls"}},
      {"aliases.yml", std::string("- i: item ls\n\0", 14), "aliases",
       "line 2, column 1: control characters are not allowed", alias_write, {"alias", "ls"}},
  };
}

TEST(YamlFilesE2E, AFileWithASecondDocumentOrANulIsRefusedAndKept) {
  Home files;
  for (const FileCase& c : Cases(files)) ExpectRefusedAndKept(c);
}

// A file given with --config is read the same way.
TEST(YamlFilesE2E, AConfigFileWithASecondDocumentIsRefused) {
  Home home;
  const std::string config = home.path() + "/settings.yml";
  WriteFile(config, "server: https://127.0.0.1:9\n---\nserver: https://127.0.0.1:10\n");
  Result r = RunKivo(home, {"space", "ls", "--config", config});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "Error: invalid syntax in config file '" + config +
                       "': yaml: line 2, column 1: a second document begins here; only one is allowed\n");
}

// Two shapes that YAML 1.2 reads otherwise than the reader would: ':' inside an anchor's name,
// and '?' right before a key in a flow map (which begins the key's text). Each file that kivo
// reads refuses them with their place, never using the other value.
constexpr const char* kAnchorColon =
    "anchor name \"an\" is followed by ':', which YAML 1.2 reads as part of the name; end the name with a blank";
constexpr const char* kFlowQuestion =
    "'?' right before a node begins a plain scalar in YAML 1.2, not a key; write a blank after it, or quote the text";

TEST(YamlFilesE2E, ShapesThatYaml12ReadsOtherwiseAreRefusedWithTheirPlace) {
  Home files;
  const std::vector<FileCase> base = Cases(files);
  const auto& context_write = base[0].write;
  const auto& spec_write = base[2].write;
  const auto& alias_write = base[3].write;
  const std::string anchor = std::string(kAnchorColon), question = std::string(kFlowQuestion);
  const std::vector<std::pair<FileCase, std::string>> cases = {
      {{"contexts.yml", "current-context: a\ncontexts:\n  a:\n    server: &an:chor https://127.0.0.1:9\n",
        "contexts", "", context_write, {"context", "ls"}},
       "line 4, column 13: " + anchor},
      {{"contexts.yml", "current-context: a\ncontexts: { ?a: {server: https://127.0.0.1:9} }\n", "contexts", "",
        context_write, {"context", "ls"}},
       "line 2, column 14: " + question},
      {{"specs.yml", "a: &an:chor /x.json\n", "specs", "", spec_write, {"spec", "ls"}}, "line 1, column 4: " + anchor},
      {{"specs.yml", "{ ?a: /x.json }\n", "specs", "", spec_write, {"spec", "ls"}}, "line 1, column 4: " + question},
      {{"aliases.yml", "- i: &an:chor item ls\n", "aliases", "", alias_write, {"alias", "ls"}},
       "line 1, column 6: " + anchor},
      {{"aliases.yml", "[ { ?i: item ls } ]\n", "aliases", "", alias_write, {"alias", "ls"}},
       "line 1, column 6: " + question},
  };
  for (auto [c, where] : cases) {
    c.where = where.c_str();
    ExpectRefusedAndKept(c);
  }
}

// The same in a file given with --config, where the value would go out as a header, and in an
// added description, where it would name the registration.
TEST(YamlFilesE2E, ShapesThatYaml12ReadsOtherwiseAreRefusedInConfigFilesAndDescriptions) {
  struct Case {
    std::string value;  // of the header X-K, and of the description's title
    std::string where;  // in the config file; the description's title is one line further down
    std::string description_where;
  };
  const Case cases[] = {
      {"&an:chor value", std::string("line 2, column 8: ") + kAnchorColon,
       std::string("line 3, column 10: ") + kAnchorColon},
      {"{ ?foo: bar }", std::string("line 2, column 11: ") + kFlowQuestion,
       std::string("line 3, column 13: ") + kFlowQuestion},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    Home home;
    const std::string config = home.path() + "/settings.yml";
    WriteFile(config, "headers:\n  X-K: " + c.value + "\nserver: https://127.0.0.1:9\n");
    Result r = RunKivo(home, {"space", "ls", "--config", config});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Error: invalid syntax in config file '" + config + "': yaml: " + c.where + "\n");

    const std::string description = home.path() + "/shapes.yaml";
    WriteFile(description, "openapi: 3.0.0\ninfo:\n  title: " + c.value +
                               "\n  version: \"1\"\npaths:\n  /w:\n    get:\n      operationId: listW\n"
                               "      responses:\n        \"200\":\n          description: ok\n");
    Result added = RunKivo(home, {"spec", "add", description});
    EXPECT_EQ(added.status, 1);
    EXPECT_TRUE(Contains(added.err, "yaml: " + c.description_where + "\n")) << added.err;
    EXPECT_TRUE(RunKivo(home, {"spec", "ls"}).out.empty());
  }
}

}  // namespace
}  // namespace kivo::e2e
