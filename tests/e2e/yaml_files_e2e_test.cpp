// The YAML files that kivo reads and rewrites, through the binary: a file holds one document,
// and one that holds more, or a NUL byte, is refused with its path and place and left as it is.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/e2e/e2e.h"

namespace kivo::e2e {
namespace {

bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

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

}  // namespace
}  // namespace kivo::e2e
