/*
 * Feeds small OpenAPI texts to the spec reader and checks the tree it builds, the messages of
 * failed loads, and the results of the strip and flattening passes. Tests of the reader alone go
 * through Load, which turns a parse failure into a test failure and still hands back an object.
 * Tests that need a real file use the TempDir fixture, whose Write gives the path to pass to
 * LoadSpecFromFile. Much of the checking is about identity and lifetime: which references share
 * one record, which end empty or null, and that cycles are freed with the document.
 */
#include "pkg/spec/spec.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>

namespace kivo::spec {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

// A failed parse is recorded with EXPECT, which does not stop the test, so a default-made T is
// returned in place of the result. The caller can then dereference the pointer either way, and the
// reader's message stays in the test output.
std::unique_ptr<T> Load(std::string_view text) {
  auto doc = LoadFromData(text);
  EXPECT_TRUE(doc.has_value()) << (doc ? "" : doc.error().message());
  return doc ? std::move(*doc) : std::make_unique<T>();
}

// Gives each test a directory of its own. The process id and the test name in the path keep tests
// that run at the same time, in one build or several, from writing over each other's files.
class TempDir : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() /
           ("kivo-spec-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::string Write(const std::string& name, std::string_view content) {
    std::string path = (dir_ / name).string();
    // Binary mode keeps "\n" as one byte on every platform, which the line and column checks rely
    // on. The stream is a temporary, so it is flushed and closed at the end of this statement,
    // before the path is handed to a reader.
    std::ofstream(path, std::ios::binary) << content;
    return path;
  }
  // Set in SetUp and deleted with all its content in TearDown, so paths from Write are good only
  // within the test.
  std::filesystem::path dir_;
};

TEST(SpecReader, ReferenceBesideOtherMembersSharesTheComponentRecord) {
  auto doc = Load(R"({"components":{"schemas":{
      "Pet":{"type":"object","properties":{"name":{"type":"string"}}},
      "Owner":{"properties":{"pet":{"$ref":"#/components/schemas/Pet","description":"ignored"}}}}}})");
  const SchemaRef& pet = doc->Components.Schemas.at("Owner").Value->Properties.at("pet");
  EXPECT_EQ(pet.Ref, "#/components/schemas/Pet");
  // Compares addresses, not content: the reference must lead to the very record held under "Pet",
  // not to an equal copy.
  EXPECT_EQ(pet.Value, doc->Components.Schemas.at("Pet").Value);
  // The "description" written beside "$ref" is dropped. Had it been applied, it would have changed
  // the shared Pet record for every other user of it.
  EXPECT_EQ(pet.Value->Description, "");
}

TEST(SpecReader, DeepReferencesAndMissingTargets) {
  auto doc = Load(R"({"components":{
    "schemas":{
      "a/b":{"type":"string","title":"slash"},
      "Holder":{"type":"object","properties":{
          "list":{"type":"array","items":{"type":"integer","title":"element"}}},
        "allOf":[{"title":"first"},{"title":"second"}],
        "additionalProperties":{"title":"extra"}},
      "Use":{"properties":{
        "slash":{"$ref":"#/components/schemas/a~1b"},
        "items":{"$ref":"#/components/schemas/Holder/properties/list/items"},
        "second":{"$ref":"#/components/schemas/Holder/allOf/1"},
        "extra":{"$ref":"#/components/schemas/Holder/additionalProperties"},
        "badIndex":{"$ref":"#/components/schemas/Holder/allOf/x"},
        "pastEnd":{"$ref":"#/components/schemas/Holder/allOf/2"},
        "missing":{"$ref":"#/components/schemas/Nope"},
        "otherFile":{"$ref":"other.json#/components/schemas/Holder"},
        "elsewhere":{"$ref":"#/paths/~1x"}}}},
    "parameters":{"p":{"name":"p","in":"query"}}},
    "paths":{"/x":{"get":{"parameters":[
        {"$ref":"#/components/parameters/p"},
        {"$ref":"#/components/parameters/none"},
        {"$ref":"https://example.com/params.json#/p"}]}}}})");
  const auto& use = doc->Components.Schemas.at("Use").Value->Properties;
  // In a JSON Pointer "~1" stands for "/", so "a~1b" finds the key "a/b" instead of stepping into
  // a member "b" of "a".
  EXPECT_EQ(use.at("slash").Value->Details().Title, "slash");
  EXPECT_EQ(use.at("items").Value->Details().Title, "element");
  // Array steps count from zero: "allOf/1" is the second of two elements, which makes "allOf/2"
  // the first index past the end.
  EXPECT_EQ(use.at("second").Value->Details().Title, "second");
  EXPECT_EQ(use.at("extra").Value->Details().Title, "extra");
  // Every reference that leads nowhere (remote ones included) ends with an empty schema.
  for (const char* name : {"badIndex", "pastEnd", "missing", "otherFile", "elsewhere"}) {
    // ASSERT rather than EXPECT, as the next line dereferences Value and a null one would crash
    // the run.
    ASSERT_TRUE(use.at(name).Value) << name;
    EXPECT_TRUE(use.at(name).Value->Details().Title.empty() && use.at(name).Value->Type.empty()) << name;
  }
  const auto& params = doc->Paths.at("/x").Get->Parameters;
  // Guards the indexing below. References that fail to resolve still keep their place in the list,
  // so the count is 3, not 1.
  ASSERT_EQ(params.size(), 3u);
  ASSERT_TRUE(params[0].Value);
  EXPECT_EQ(params[0].Value->Name, "p");
  // Unlike a schema, a parameter whose reference leads nowhere is left null, so users of
  // Parameters must test Value first.
  EXPECT_FALSE(params[1].Value);
  EXPECT_FALSE(params[2].Value);
}

TEST(SpecReader, ReferenceCyclesEnd) {
  // Two kinds of cycle are mixed here. A and B, Self and "loop" are references that only ever lead
  // to references, so no record is found at the end; "kids" leads back to Tree, a real record,
  // which is ordinary recursion.
  auto doc = Load(R"({"components":{
    "schemas":{"A":{"$ref":"#/components/schemas/B"},"B":{"$ref":"#/components/schemas/A"},
               "Self":{"$ref":"#/components/schemas/Self"},
               "Tree":{"properties":{"kids":{"type":"array","items":{"$ref":"#/components/schemas/Tree"}},
                                     "loop":{"$ref":"#/components/schemas/Tree/properties/loop"}}}},
    "parameters":{"P":{"$ref":"#/components/parameters/P"},
                  "Q":{"$ref":"#/components/parameters/R"},"R":{"$ref":"#/components/parameters/Q"}},
    "requestBodies":{"B1":{"$ref":"#/components/requestBodies/B2"},"B2":{"$ref":"#/components/requestBodies/B1"}},
    "responses":{"R1":{"$ref":"#/components/responses/R1"}}},
    "paths":{"/x":{"post":{"parameters":[{"$ref":"#/components/parameters/Q"}],
                           "requestBody":{"$ref":"#/components/requestBodies/B1"},
                           "responses":{"200":{"$ref":"#/components/responses/R1"}}}}}})");
  const auto& schemas = doc->Components.Schemas;
  for (const char* name : {"A", "B", "Self"}) {
    ASSERT_TRUE(schemas.at(name).Value) << name;
    EXPECT_TRUE(schemas.at(name).Value->Type.empty()) << name;
  }
  const Schema& tree = *schemas.at("Tree").Value;
  // Legitimate recursion is kept: the items of "kids" are the Tree record itself. Code that walks
  // schemas therefore has to guard against endless descent.
  EXPECT_EQ(tree.Properties.at("kids").Value->Items->Value, &tree);
  EXPECT_TRUE(tree.Properties.at("loop").Value);
  EXPECT_FALSE(doc->Components.Parameters.at("P").Value);
  EXPECT_FALSE(doc->Components.Parameters.at("Q").Value);
  const Operation& op = *doc->Paths.at("/x").Post;
  // The operation refers to components that are themselves caught in cycles, so the null result
  // has to carry through one more reference, for parameters, request bodies and responses alike.
  EXPECT_FALSE(op.Parameters[0].Value);
  EXPECT_FALSE(op.RequestBody.Value);
  EXPECT_FALSE(op.Responses.Entries.at("200").Value);
}

TEST(SpecReader, CircularReferencesAreFreedWithTheDocument) {
  // Covers a schema that holds itself (A), a pair linked through each other (B's "c" is C, and C's
  // items point at B's "c", hence at C again), and the empty schema made for a missing target (D).
  auto doc = Load(R"({"components":{"schemas":{
      "A":{"properties":{"a":{"$ref":"#/components/schemas/A"}}},
      "B":{"properties":{"c":{"$ref":"#/components/schemas/C"}}},
      "C":{"type":"array","items":{"$ref":"#/components/schemas/B/properties/c"}},
      "D":{"$ref":"#/components/schemas/Missing"}}}})");
  const auto& schemas = doc->Components.Schemas;
  ASSERT_EQ(schemas.at("A").Value->Properties.at("a").Value, schemas.at("A").Value);
  // Weak pointers watch the records without keeping them alive; a shared_ptr here would itself
  // make the check below fail.
  std::vector<std::weak_ptr<Schema>> records;
  for (const char* name : {"A", "B", "C", "D"}) records.emplace_back(schemas.at(name).owned);
  // An empty weak_ptr also counts as expired, so without this check the test could pass having
  // watched nothing.
  for (const auto& r : records) ASSERT_FALSE(r.expired());
  // From here on "schemas" refers into a destroyed document; only "records" may be used.
  doc.reset();
  for (const auto& r : records) EXPECT_TRUE(r.expired()) << "a schema outlived its document";
}

TEST(SpecReader, HoldersAdditionalPropertiesAndExtensions) {
  auto doc = Load(R"({"x-top":{"a":[1, 2]},"paths":{"x-not-a-path":{"get":{}},
      "/p":{"x-on-item":true,"get":{"x-kivo-stability":"private","x":1,
         "responses":{"x-not-a-response":{},"200":{"description":"ok"},"2XX":{},"default":{}}}}},
    "components":{"schemas":{
      "Closed":{"additionalProperties":false},"Open":{"additionalProperties":{}},
      "Nothing":true,"Null":null,"Props":{"properties":{"t":true,"f":false}}}}})");
  // An extension is kept as its raw JSON text, the space after the comma included, and a string
  // value keeps its quotes.
  EXPECT_EQ(doc->Extensions.at("x-top"), R"({"a":[1, 2]})");
  EXPECT_EQ(doc->Paths.size(), 1u);
  const PathItem& item = doc->Paths.at("/p");
  EXPECT_EQ(item.Extensions.at("x-on-item"), "true");
  const Operation& get = *item.Get;
  // The bare key "x" has no dash after it and is not taken as an extension.
  EXPECT_EQ(get.Extensions.size(), 1u);
  EXPECT_EQ(get.Extensions.at("x-kivo-stability"), R"("private")");
  // The three entries are "200", "2XX" and "default"; the "x-" key is left out, as it is among the
  // paths.
  EXPECT_EQ(get.Responses.Entries.size(), 3u);
  EXPECT_TRUE(get.Responses.Get(200));
  // Get looks for the exact code: 201 falls back neither to "2XX" nor to "default", though both
  // are present.
  EXPECT_FALSE(get.Responses.Get(201));
  const auto& schemas = doc->Components.Schemas;
  // False leaves AdditionalProperties unset, whereas an empty object sets it to a reference with a
  // schema. Callers can tell "closed" from "anything goes" only by this.
  EXPECT_FALSE(schemas.at("Closed").Value->AdditionalProperties);
  ASSERT_TRUE(schemas.at("Open").Value->AdditionalProperties);
  EXPECT_TRUE(schemas.at("Open").Value->AdditionalProperties->Value);
  // A boolean or null in place of a schema keeps its key but has a null Value, so finding the name
  // does not mean there is a schema to read.
  EXPECT_FALSE(schemas.at("Nothing").Value);
  EXPECT_FALSE(schemas.at("Null").Value);
  EXPECT_FALSE(schemas.at("Props").Value->Properties.at("t").Value);
}

TEST(SpecReader, OffsetsAndPositions) {
  const std::string text = "{\n  \"paths\": {\n    \"/a\": {\"get\": {}}\n  }\n}";
  auto doc = Load(text);
  EXPECT_EQ(doc->Offset, 0);
  const PathItem& item = doc->Paths.at("/a");
  EXPECT_EQ(text[static_cast<std::size_t>(item.Offset)], '{');
  // An offset points at the opening brace of the object's value, not at its key.
  EXPECT_EQ(item.Offset, static_cast<std::int64_t>(text.find("{\"get\"")));
  EXPECT_EQ(item.Get->Offset, static_cast<std::int64_t>(text.find("{}")));

  T positioned;
  positioned.file = "api.json";
  positioned.lines = LineIndex(text);
  EXPECT_EQ(positioned.Position(0).String(), "api.json:1:1");
  EXPECT_EQ(positioned.Position(2).String(), "api.json:2:1");
  EXPECT_EQ(positioned.Position(item.Offset).String(), "api.json:3:11");
  // An offset below zero has no place in the text: the file name is kept and the line is 0, which
  // no real position has, as lines count from 1.
  Position p = positioned.Position(-1);
  EXPECT_EQ(p.File, "api.json");
  EXPECT_EQ(p.Line, 0);
  EXPECT_EQ((Position{"", 3, 5, 0}).String(), "3:5");
  EXPECT_EQ((Position{"f.json", 3, 5, 0}).String(), "f.json:3:5");
  EXPECT_EQ(LineIndex().position(10), (std::pair<int, int>{0, 0}));
}

TEST(SpecReader, ContentLookupFallbacks) {
  Content c;
  c.Entries["application/json"] = {};
  c.Entries["*/*"].Offset = 7;
  c.Entries["text/*"].Offset = 9;
  // The lookups compare addresses to show which entry was chosen. Parameters after ";" are ignored
  // in the match.
  EXPECT_EQ(c.Get("application/json; charset=utf-8"), &c.Entries.at("application/json"));
  EXPECT_EQ(c.Get("text"), nullptr);
  EXPECT_EQ(c.Get(""), &c.Entries.at("*/*"));
  EXPECT_EQ(c.Get("text/csv"), &c.Entries.at("text/*"));
  EXPECT_EQ(c.Get("image/png"), &c.Entries.at("*/*"));
}

TEST_F(TempDir, FailedLoadsSayWhatFailedAndWhereInOneLine) {
  struct Case {
    const char* name;
    std::string content;
    const char* cause;  // the end of the message: what failed and where
  };
  // Positions point at where reading stopped: in broken.json the second line has 10 characters, so
  // the error is at column 11, just past the end. Array steps in a path count from zero, hence
  // "parameters.1". The upper-case "YAML" extension is not recognised, so that file is read as
  // JSON and fails at its first character.
  const Case cases[] = {
      {"list.json", R"({"paths":[]})", "expected JSON object, got [ at paths"},
      {"broken.json", "{\n  \"paths\":", "invalid JSON at line 2, column 11: syntax error while parsing value"},
      {"kind.json", R"({"components":{"schemas":{"A":{"type":{"string":1}}}}})",
       "cannot unmarshal object into field Schema.type of type string at components.schemas.A.type"},
      {"flag.json", R"({"paths":{"/a":{"get":{"deprecated":"yes"}}}})",
       "cannot unmarshal string into field Operation.deprecated of type bool at paths./a.get.deprecated"},
      {"bodies.json", R"({"components":{"requestBodies":[]}})",
       "cannot unmarshal array into field Components.requestBodies of type object at "
       "components.requestBodies"},
      {"item.json", R"({"paths":{"/a":{"parameters":[{"name":"a"},{"in":7}]}}})",
       "at paths./a.parameters.1.in"},
      {"upper.YAML", "openapi: 3.0.0\n", "invalid JSON at line 1, column 1"},
      {"bad.yaml", "a: [1, 2\n", "yaml"},
      {"deep.json", std::string(300, '[') + std::string(300, ']'), "nesting deeper than 256"},
  };
  for (const Case& c : cases) {
    const std::string path = Write(c.name, c.content);
    auto doc = LoadSpecFromFile(path, nullptr);
    ASSERT_FALSE(doc.has_value()) << c.name;
    const std::string& message = doc.error().message();
    EXPECT_THAT(message, StartsWith("error loading spec \"" + path + "\": ")) << c.name;
    EXPECT_THAT(message, HasSubstr(c.cause)) << c.name;
    // The file itself is not repeated in the message.
    EXPECT_EQ(message.find('\n'), std::string::npos) << message;
    // The JSON library puts a "json.exception" tag in its own messages; it must not reach the
    // user.
    EXPECT_EQ(message.find("json.exception"), std::string::npos) << message;
  }
  // Never written, so opening it fails.
  auto missing = LoadSpecFromFile((dir_ / "none.json").string(), nullptr);
  ASSERT_FALSE(missing.has_value());
  EXPECT_TRUE(missing.error().message().ends_with(": no such file or directory")) << missing.error().message();
}

TEST_F(TempDir, YAMLIsReadAndPositionsCountInTheConvertedText) {
  const std::string path = Write("api.yml", "paths:\n  /a:\n    get:\n      summary: hi\n");
  auto doc = LoadSpecFromFile(path, nullptr);
  ASSERT_TRUE(doc.has_value()) << doc.error().message();
  const T& t = **doc;
  EXPECT_EQ(t.Paths.at("/a").Get->Summary, "hi");
  EXPECT_EQ(t.file, path);
  // The converted JSON is one line: {"paths":{"/a":{"get":{"summary":"hi"}}}}
  EXPECT_EQ(t.Position(t.Paths.at("/a").Offset).String(), path + ":1:16");
}

TEST_F(TempDir, YAMLAliasExpansionIsBounded) {
  // Each line lists the one before it ten times. From ten items in "a", the ten lines "b" to "k"
  // grow to 10^11 items when expanded, from a file of about 500 bytes, so the load has to stop
  // early to finish at all.
  std::string bomb = "a: &a [x, x, x, x, x, x, x, x, x, x]\n";
  char prev = 'a';
  for (char c = 'b'; c <= 'k'; ++c) {
    bomb += std::string(1, c) + ": &" + c + " [";
    for (int i = 0; i < 10; ++i) bomb += std::string(i ? ", *" : "*") + prev;
    bomb += "]\n";
    prev = c;
  }
  const std::string path = Write("bomb.yaml", bomb);
  auto doc = LoadSpecFromFile(path, nullptr);
  ASSERT_FALSE(doc.has_value());
  EXPECT_THAT(doc.error().message(), StartsWith("error loading spec \"" + path + "\": "));
}

TEST(SpecReader, StripRemovesPrivatePartsAndDanglingReferences) {
  constexpr std::string_view kText = R"({"paths":{"/a":{"get":{"x-kivo-visibility":"private"},
      "post":{"x-kivo-stability":"experimental","x-kivo-guidelines-ignore":true,
        "requestBody":{"$ref":"#/components/requestBodies/Secret"}},
      "put":{"x-kivo-guidelines-ignore":["x"]}}},
    "components":{"requestBodies":{"Secret":{"x-kivo-visibiliy":"private"}},
                  "schemas":{"Keep":{"type":"string","enum":[null,"a"]}}}})";
  // The notes go to the writer handed in, never to the process's standard output.
  ::testing::internal::CaptureStdout();
  std::ostringstream removed;
  auto stripped = Strip(kText, removed);
  // Text still in the stream's buffer would be missed by the capture and the check would pass
  // wrongly.
  std::cout.flush();
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
  ASSERT_TRUE(stripped.has_value()) << stripped.error().message();
  // "get" goes as private, and "put", which held nothing but the ignore key, goes whole. "post"
  // loses its ignore key and the reference to the removed body; the emptied "requestBodies" goes
  // too, as does the null in the enum. Members keep their order: sorted keys would put
  // "components" first.
  EXPECT_EQ(*stripped, R"({"paths":{"/a":{"post":{"x-kivo-stability":"experimental"}}},)"
                       R"("components":{"schemas":{"Keep":{"type":"string","enum":["a"]}}}})");
  // Only the removed component is noted; removed operations and keys leave no line.
  EXPECT_EQ(removed.str(), "removed #/components/requestBodies/Secret\n");
  std::ostringstream none;
  EXPECT_FALSE(Strip("[1]", none).has_value());

  // The load asked to strip hands its writer to the pass.
  std::ostringstream loaded;
  auto doc = LoadSpecFromText("d.json", std::string(kText), &loaded);
  ASSERT_TRUE(doc.has_value()) << doc.error().message();
  EXPECT_EQ(loaded.str(), removed.str());
  EXPECT_EQ((*doc)->Paths.size(), 1u);
}

TEST(SpecReader, DereferenceFlattensObjects) {
  auto doc = Load(R"({"components":{"schemas":{
      "Links":{"properties":{"next":{"type":"string"}}},
      "Page":{"allOf":[{"$ref":"#/components/schemas/Base"},
                       {"properties":{"links":{"$ref":"#/components/schemas/Links"},"data":{"type":"string"}}}],
              "properties":{"data":{"type":"array"}}},
      "Base":{"properties":{"total":{"type":"integer"}}}}}})");
  // Made by hand with a Value and no Ref, so dereference has to work from the record alone.
  SchemaRef holder;
  holder.Value = doc->Components.Schemas.at("Page").Value;
  std::set<std::string> seen;
  std::shared_ptr<Schema> flat = dereference(&holder, seen);
  ASSERT_TRUE(flat);
  EXPECT_EQ(flat->Type, "object");
  // "total" comes from Base, which stands after Page in the text, "links" from the inline part,
  // and "data" from both that part and Page itself, counted once.
  EXPECT_EQ(flat->Properties.size(), 3u);
  // Page's own "data" wins over the string type given in allOf.
  EXPECT_EQ(flat->Properties.at("data").Value->Type, "array");
  EXPECT_TRUE(flat->Properties.at("links").Value->Properties.contains("next"));
  // A fresh set, so that nothing noted during the first call can affect this one.
  std::set<std::string> again;
  SchemaRef empty;
  EXPECT_FALSE(dereference(&empty, again));
}

}  // namespace
}  // namespace kivo::spec
