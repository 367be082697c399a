// Descriptions are read straight into their records by a pull reader, with the tree readers
// behind it (a quick reader of plain JSON, then the full parser) for whatever it leaves; all
// must give the same document and the same messages.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "pkg/spec/internal.h"
#include "pkg/spec/spec.h"
#include "tests/pkg/spec/observed_reading.h"

namespace kivo::spec {
namespace {

// Reads with the given readers only while alive.
class ReadersOnly {
 public:
  // The choice of readers is shared state, not a parameter, so it applies to all reading done
  // during the object's life. The destructor sets kAll instead of the earlier value, so these
  // objects must not be nested: the end of the inner one would lift the outer one's choice.
  explicit ReadersOnly(detail::Readers readers) { detail::ReadersInUse() = readers; }
  ~ReadersOnly() { detail::ReadersInUse() = detail::Readers::kAll; }
};

// Binary mode keeps the bytes as they are on disk. The readings compare offsets, which a
// translation of line ends would shift. A file that cannot be opened gives an empty text here.
std::string Fixture(const std::string& name) {
  std::ifstream in(std::string(KIVO_SOURCE_DIR) + "/tests/fixtures/openapi/" + name, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Reads each text three times, with all readers, with the trees and with the full parser alone,
// and compares the complete observed texts. The counters prove which reader did the work; without
// them a reader that always fell back would pass unnoticed.
TEST(QuickReader, GivesWhatTheFullParserGives) {
  std::vector<std::pair<std::string, std::string>> cases;
  for (const char* f : {"petstore.yaml", "petstore-expanded.yaml", "api-with-examples.yaml", "callback-example.yaml",
                        "link-example.yaml", "uspto.yaml", "spotify-web-api.yml"}) {
    cases.emplace_back(f, Fixture(f));
  }
  // Escapes, text beyond ASCII, numbers of every form, repeated members and raw extension texts.
  cases.emplace_back("odd.json", R"({"openapi":"3.0.0", "x-top" : [1, {"a": "\u00e9\ud83d\ude00"}] ,
    "paths": {
      "/api/v1/things/{id}": {"x-item": true, "get": {"summary": "Get \"it\"\/\tnow\u0021 caf\u00e9 \u00fc", "x-kivo-stability": "experimental",
        "x-kivo-replaced-by": [{"uniqueIdentifier": "a\\b"}],
        "parameters": [{"name": "id", "in": "path", "required": true, "schema": {"type": "string"}},
          {"name": "n", "in": "query", "schema": {"type": "integer", "default": -0, "enum": [0, -0, 1e2, 2.5E-3, 18446744073709551615, 9223372036854775808, -9223372036854775808, 123456789012345678901234567890]}},
          {"name": "s", "in": "query", "description": "Ünïcödé – ok", "schema": {"type": "string", "enum": ["a", "\u0000b"]}}],
        "responses": {"200": {"description": "ok", "content": {"application/json": {"schema": {"type": "object",
          "properties": {"data": {"type": "array", "items": {"type": "string"}}}}}}}}},
        "post": {"summary": "first", "summary": "second", "requestBody": {"content": {"application/json": {"schema":
          {"type": "object", "properties": {"a": {"type": "string"}, "a": {"type": "integer"}, "b": {"type": "number", "default": 1.5}}}}}}}}},
    "components": {"schemas": {"E": {}, "G": {"type": "object", "properties": {}}}}}
  )");
  // Every place that may hold null, the boolean schemas, references beside other members (or
  // not strings, or empty, or given twice), and fields written in another case.
  cases.emplace_back("holders.json", R"({"servers": [null, {"url": null}, {"URL": "/api/v1"}], "x-e": null,
    "paths": {"/api/v1/nothing": null, "x-skipped": {"get": 1},
      "/api/v1/a/{id}": {"parameters": [null, {"$ref": "#/components/parameters/P"}, {"$ref": "#/components/parameters/Missing"}],
        "get": {"operationId": null, "deprecated": null, "requestBody": null, "parameters": null,
          "responses": {"200": {"$ref": "#/components/responses/R", "content": {}}, "201": null, "x-r": 1, "default": {"content": null}}},
        "put": {"requestBody": {"$ref": "#/components/requestBodies/B"}, "responses": null},
        "post": {"RequestBody": {"content": {"application/json": null, "text/plain": {"schema": null}, "*/*": {"Schema": true}}}},
        "patch": null, "Delete": {"summary": "case"}}},
    "components": {"schemas": {
        "Ref": {"$ref": "#/components/schemas/Obj", "description": "beside", "type": "string"},
        "NotRef": {"$ref": 5, "type": "string"}, "EmptyRef": {"$ref": "", "type": "integer"},
        "Twice": {"$ref": "#/components/schemas/Missing", "$ref": "#/components/schemas/Obj"},
        "Dropped": {"$ref": "#/components/schemas/Obj", "$ref": 1, "type": "boolean"},
        "T": true, "F": false, "N": null,
        "Obj": {"TYPE": "object", "required": ["a", null], "enum": null, "allOf": null, "oneOf": [],
          "anyOf": [true, {"$ref": "#/components/schemas/Obj/properties/a"}],
          "properties": {"a": {"type": "array", "items": null}, "b": {"additionalProperties": false},
            "c": {"additionalProperties": {}}, "d": {"additionalProperties": {"$ref": "#/components/schemas/Obj"}},
            "e": {"type": "string", "default": {"k": [1, "two", null, true, {"k": 2, "k": 3}]}, "example": null, "x-kivo-x": {"a": [1]}}}}},
      "parameters": {"P": {"name": "id", "in": "path", "schema": {"$ref": "#/components/schemas/Ref"}, "example": [1]}, "Q": null},
      "requestBodies": {"B": {"content": {"application/json": {"schema": {"type": "object"}}}}},
      "responses": {"R": {"content": {"application/json": {"schema": {"type": "string", "format": "binary"}}}}}}}
  )");
  // Type lists of every form, null elements and repeats among them.
  cases.emplace_back("types.json",
                     R"({"openapi": "3.1.0", "paths": {"/api/v1/t": {"post": {"requestBody": {"content":
    {"application/json": {"schema": {"type": "object", "required": ["a"], "properties": {
      "a": {"type": ["string", "null"]}, "b": {"type": ["null"]}, "c": {"type": ["integer", "string", "integer"]},
      "d": {"type": [null, "boolean"]}, "e": {"type": []}, "f": {"type": "null"}, "g": {"type": ["number", "null", "array"],
      "items": {"type": "string"}}}}}}}, "responses": {"201": {"description": "made"}}}}}})");
  using detail::Readers;
  // The made-up path is the same for the three readings because it goes into the observed text
  // too, and a difference there would look like a difference between readers.
  for (const auto& [name, text] : cases) {
    SCOPED_TRACE(name);
    const std::string path = "/d/" + name;
    // The counter is a running total, so its value is taken before the reading and compared
    // afterwards.
    const int tree_reads = detail::TreeReads();
    const std::string pulled = ObservedReading(path, text);
    // The repeated summary of odd.json is left to the tree readers.
    if (name != "odd.json") {
      EXPECT_EQ(detail::TreeReads(), tree_reads) << "read by the pull reader alone";
    }
    std::string quick, full;
    {
      // The inner block ends this choice before the next one is made, so that the two ReadersOnly
      // objects never overlap.
      ReadersOnly only(Readers::kTrees);
      // Equal output would not show that the quick reader coped by itself, since the full parser
      // stands behind it; an unchanged count does.
      const int full_runs = detail::FullParserRuns();
      quick = ObservedReading(path, text);
      EXPECT_EQ(detail::FullParserRuns(), full_runs) << "read by the quick reader alone";
    }
    {
      ReadersOnly only(Readers::kFullParser);
      full = ObservedReading(path, text);
    }
    // The full parser is the yardstick for both others, so a failure names the reader that strayed
    // from it.
    EXPECT_EQ(pulled, full);
    EXPECT_EQ(quick, full);
    // Three readers that fail in the same way would also agree, so the reading itself has to have
    // succeeded.
    EXPECT_FALSE(full.starts_with("error: ")) << full;
    // A conversion error follows the places already written, so it is searched for in the whole
    // text and not just at its start.
    EXPECT_EQ(full.find("conversion error: "), std::string::npos) << full.substr(0, 300);
  }
}

// What the pull reader gives up on still reads, through the tree readers, as they read it: a
// field given twice keeps the first one's place and the last one's value, and a wide object in
// a default keeps its order.
TEST(QuickReader, WhatThePullReaderLeavesReadsAsTheTreeReadersReadIt) {
  // Forty members with thirty different keys: the number 30 comes back to "k0", which already
  // holds 0, so the object is both wide and has ten repeated keys.
  std::string wide = R"({"type": "object", "default": {)";
  for (int i = 0; i < 40; ++i) wide += (i ? "," : "") + std::string("\"k") + std::to_string(i % 30) + "\":" + std::to_string(i);
  // Closes the default and then the schema around it.
  wide += "}}";
  const std::vector<std::string> texts = {
      R"({"paths": {"/api/v1/x": {"get": {"summary": "a", "Summary": "b", "summary": "c"}}}})",
      R"({"paths": {"/api/v1/x": {"get": {"summary": "a"}, "get": {"description": "b"}}}})",
      R"({"components": {"schemas": {"S": {"type": "string", "Type": "integer"}, "W": )" + wide + "}}}",
      // Members beside a reference are not read, whatever they hold.
      R"({"components": {"schemas": {"R": {"$ref": "#/components/schemas/S", "type": {"x": 1}}, "S": {}}}})",
      R"({"components": {"responses": {"R": {"$ref": "#/components/responses/S", "content": 5}, "S": {}}}})",
  };
  // The texts cover a field repeated in another case, a whole operation given twice, the wide
  // default, and odd values beside a reference. None of them is an error, so the fallback has to
  // give a full reading.
  for (const std::string& text : texts) {
    SCOPED_TRACE(text.substr(0, 80));
    const int tree_reads = detail::TreeReads();
    const std::string pulled = ObservedReading("/d/x.json", text);
    // Asks for a rise, not an exact number, because ObservedReading hands the text on twice, once
    // to load it and once to convert it.
    EXPECT_GT(detail::TreeReads(), tree_reads) << "left to the tree readers";
    // Made only after the first reading, which needs all the readers. It lasts to the end of this
    // round, so the next text starts with kAll again.
    ReadersOnly only(detail::Readers::kFullParser);
    EXPECT_EQ(pulled, ObservedReading("/d/x.json", text));
  }
}

// The inputs go from broken JSON to sound JSON of the wrong shape: cut-off text, bad escapes, lone
// surrogates, malformed UTF-8, numbers that are misspelt or too large for a double, trailing
// commas and text, deep nesting, and then lists, strings or numbers where a field needs something
// else. Raw literals pass a backslash on to the parser, while the ordinary ones put the real tab
// or byte into the text.
TEST(QuickReader, LeavesWhatItCannotReadToTheFullParser) {
  // Each of these is refused, with the full parser's message either way.
  const std::vector<std::string> bad = {
      "",
      "{",
      R"({"paths": {"/x": }})",
      R"({"a": "unclosed)",
      "{\"a\": \"tab\tinside\"}",
      R"({"a": "\x"})",
      R"({"a": "\ud800"})",
      R"({"a": "\udc00"})",
      "{\"a\": \"\xc3\x28\"}",
      "{\"a\": \"\xed\xa0\x80\"}",
      R"({"a": 1e400})",
      R"({"a": 01})",
      R"({"a": -})",
      R"({"a": 1.})",
      R"({"a": tru})",
      R"({"a": 1} x)",
      R"({"a": [1,]})",
      R"({"a": 1,})",
      std::string(300, '[') + std::string(300, ']'),
      R"({"paths": []})",
      R"({"paths": {"/x": {"get": {"deprecated": "yes"}}}})",
      R"({"paths": {"/x": {"get": {"parameters": [{"name": 5}]}}}})",
      R"({"paths": {"/x": {"get": {"responses": []}}}})",
      R"({"components": {"schemas": {"S": {"properties": {"a": {"type": ["string", 1]}}}}}})",
      R"({"components": {"schemas": {"S": "text"}}})",
      R"({"components": {"schemas": {"S": {"$ref": "#/components/schemas/T", "type": 1}}}, "paths": 2})",
      R"({"servers": {"url": "/"}})",
      "{\"components\": {\"schemas\": {\"S\": {\"default\": " + std::string(300, '[') +
          std::string(300, ']') + "}}}}",
  };
  for (const std::string& text : bad) {
    SCOPED_TRACE(text.substr(0, 60));
    // Read with all readers in use, so this is the path a normal caller takes, fallback included.
    auto pulled = LoadFromData(text);
    // Both are declared outside the blocks that limit the readers, so that they can be compared
    // afterwards. They start as errors with an empty message until the readings replace them.
    Expected<std::unique_ptr<T>> quick = std::unexpected(Error(""));
    Expected<std::unique_ptr<T>> full = std::unexpected(Error(""));
    {
      ReadersOnly only(detail::Readers::kTrees);
      quick = LoadFromData(text);
    }
    {
      ReadersOnly only(detail::Readers::kFullParser);
      full = LoadFromData(text);
    }
    // These stop the test at once, because calling error() on a result that holds a value is
    // undefined.
    ASSERT_FALSE(pulled.has_value());
    ASSERT_FALSE(quick.has_value());
    ASSERT_FALSE(full.has_value());
    // The message has to match as well as the refusal: what a user is told must not depend on
    // which reader met the problem first.
    EXPECT_EQ(pulled.error().message(), full.error().message());
    EXPECT_EQ(quick.error().message(), full.error().message());
  }
}

}  // namespace
}  // namespace kivo::spec
