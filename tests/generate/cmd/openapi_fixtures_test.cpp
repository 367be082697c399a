// Real, public API descriptions (tests/fixtures/openapi, with their licences) through the
// whole conversion: command names, flags and their request paths.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "tests/generate/cmd/convert_helper.h"

namespace kivo::cmd {
namespace {

using ::testing::HasSubstr;

// The path starts from KIVO_SOURCE_DIR, which the build must define, and not from the directory
// the test is run in.
std::string Fixture(const char* name) {
  return std::string(KIVO_SOURCE_DIR) + "/tests/fixtures/openapi/" + name;
}

// Keeps the description and its conversion together. No arena is passed to the helper, so the
// records live in the one that `c` owns, and pointers from Find are good only while this object
// exists.
struct Loaded {
  std::unique_ptr<spec::T> doc;
  testing_support::Converted c;
  std::string out;

  // Name and method must both match, and the first match wins. A miss gives null, so callers
  // assert the result before using it. The module must be set, which the tests assert right after
  // Load.
  const Operation* Find(std::string_view name, std::string_view method) const {
    for (const Operation& op : c.module->Operations) {
      if (op.Name == name && op.Method == method) return &op;
    }
    return nullptr;
  }
};

// A description that does not load records a failure and comes back with a null module, so the
// caller's assertion on the module ends the test before anything is read from it.
Loaded Load(const char* file, const std::string& module) {
  Loaded l;
  auto doc = spec::LoadSpecFromFile(Fixture(file), nullptr);
  EXPECT_TRUE(doc.has_value()) << (doc ? "" : doc.error().message());
  if (!doc) return l;
  l.doc = std::move(*doc);
  l.c = testing_support::ConvertDocument(*l.doc, module);
  // Only the converter's warnings go here. The type mapper's notes stay in c.notes, so an empty
  // `out` says nothing about them.
  l.out = l.c.warnings;
  return l;
}

// Writes each option as name and type, then its marks, in the fixed order path, query, body. A
// required positional path parameter reads "petId:string:arg:required".
std::vector<std::string> Flags(const Operation& op) {
  std::vector<std::string> out;
  for (const OptionList* list : {&op.Options.Path, &op.Options.Query, &op.Options.Body}) {
    for (const Option& o : *list) {
      std::string s = std::string(o.Name) + ":" + std::string(o.Typ);
      if (o.AsArgument) s += ":arg";
      if (o.Required) s += ":required";
      out.push_back(s);
    }
  }
  return out;
}

TEST(OpenAPIFixtures, EveryDescriptionLoadsAndConverts) {
  for (const char* file : {"petstore.yaml", "petstore-expanded.yaml", "uspto.yaml", "api-with-examples.yaml",
                           "callback-example.yaml", "link-example.yaml", "spotify-web-api.yml"}) {
    Loaded l = Load(file, "fixture");
    ASSERT_TRUE(l.c.module) << file;
    EXPECT_FALSE(l.c.module->Operations.empty()) << file;
    // GetParseError holds a value when nothing went wrong; the error is read only when the
    // expectation fails.
    EXPECT_TRUE(l.c.mapper->GetParseError().has_value())
        << file << ": " << l.c.mapper->GetParseError().error().message();
  }
}

TEST(OpenAPIFixtures, PetstoreExpanded) {
  Loaded l = Load("petstore-expanded.yaml", "pets");
  ASSERT_TRUE(l.c.module);
  // Of the server URL "https://petstore.swagger.io/v2" only the path goes into the request
  // path, and so into the command's words.
  std::vector<std::string> names;
  for (const Operation& op : l.c.module->Operations)
    names.push_back(std::string(op.Name) + " " + std::string(op.Method));
  // The whole list is compared, so the order of the records counts as well as their names.
  EXPECT_EQ(names, (std::vector<std::string>{"pet ls GET", "pet create POST", "pet rm DELETE", "pet get GET"}));
  const Operation* ls = l.Find("pet ls", "GET");
  ASSERT_TRUE(ls);
  EXPECT_EQ(ls->PathTemplate, "/api/v2/pets");
  EXPECT_EQ(Flags(*ls), (std::vector<std::string>{"tags:string", "limit:int"}));
  // The list shows in the path and not in the type: "tags" has type string, and the second path
  // element "[]" marks its items.
  EXPECT_EQ(ls->Options.Query[0].Path.size(), 2u);
  EXPECT_EQ(ls->Options.Query[0].Path[1], "[]");
  const Operation* create = l.Find("pet create", "POST");
  ASSERT_TRUE(create);
  EXPECT_EQ(create->ContentType, "application/json");
  // NewPet is an allOf whose "name" is required.
  EXPECT_EQ(Flags(*create), (std::vector<std::string>{"name:string:required", "tag:string"}));
  const Operation* rm = l.Find("pet rm", "DELETE");
  ASSERT_TRUE(rm);
  EXPECT_EQ(Flags(*rm), (std::vector<std::string>{"petId:string:arg:required"}));
  ASSERT_EQ(rm->Options.Path[0].Aliases.size(), 1u);
  // The option is shown as petId, but the description's own name "id" stays as an alias and as the
  // path element.
  EXPECT_EQ(rm->Options.Path[0].Aliases[0], "id");
  EXPECT_EQ(rm->Options.Path[0].Path[0], "id");
}

TEST(OpenAPIFixtures, LargeMusicAPI) {
  Loaded l = Load("spotify-web-api.yml", "spotify");
  ASSERT_TRUE(l.c.module);
  // An exact count, so an operation dropped or added by a change in the path rules shows up even
  // if no test names it.
  EXPECT_EQ(l.c.module->Operations.size(), 97u);
  EXPECT_EQ(l.out, "");
  const Operation* tracks = l.Find("album track ls", "GET");
  ASSERT_TRUE(tracks);
  EXPECT_EQ(tracks->PathTemplate, "/api/v1/albums/{id}/tracks");
  EXPECT_EQ(Flags(*tracks), (std::vector<std::string>{"albumId:string:arg:required", "market:string",
                                                      "limit:int", "offset:int"}));
  EXPECT_FALSE(tracks->ShortDescription.empty());

  // A query parameter and a body property of one name are told apart.
  const Operation* remove = l.Find("me show delete-many", "DELETE");
  ASSERT_TRUE(remove);
  // Both "ids" options are renamed, not just the second one, while "market" occurs once and keeps
  // its plain name.
  EXPECT_EQ(Flags(*remove), (std::vector<std::string>{"ids-in-query:string:required", "market:string",
                                                      "ids-in-body:string"}));

  const Operation* create = l.Find("user playlist create", "POST");
  ASSERT_TRUE(create);
  EXPECT_EQ(Flags(*create),
            (std::vector<std::string>{"userId:string:arg:required", "collaborative:bool",
                                      "description:string", "name:string:required", "public:bool"}));
  // The description's "user_id" becomes userId for the command line, and the original spelling
  // remains as an alias.
  EXPECT_EQ(create->Options.Path[0].Aliases[0], "user_id");
  const Operation* get = l.Find("playlist get", "GET");
  ASSERT_TRUE(get);
  EXPECT_EQ(get->Options.Path[0].Name, "playlistId");
}

TEST(OpenAPIFixtures, ATemplatedServerSchemeLeavesOnlyThePath) {
  Loaded l = Load("uspto.yaml", "uspto");
  ASSERT_TRUE(l.c.module);
  // Of the server URL "{scheme}://developer.uspto.gov/ds-api" only the path is kept, so no part
  // of the host is taken for a path variable.
  EXPECT_EQ(l.out, "");
  // The server's path supplies the first word "ds-api". The two parameters after it add no words,
  // "records" becomes singular and POST gives "create".
  const Operation* create = l.Find("ds-api record create", "POST");
  ASSERT_TRUE(create);
  EXPECT_EQ(create->PathTemplate, "/api/v1/ds-api/{dataset}/{version}/records");
}

}  // namespace
}  // namespace kivo::cmd
