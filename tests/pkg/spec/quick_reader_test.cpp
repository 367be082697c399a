// Descriptions are read by a quick reader of plain JSON, with the full parser behind it for
// whatever the quick one leaves; both must give the same document and the same messages.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "builder/external_cache.h"
#include "builder/external_ops.h"
#include "pkg/spec/internal.h"
#include "pkg/spec/spec.h"

namespace kivo::spec {
namespace {

// Reads with the full parser only while alive.
class FullParserOnly {
 public:
  FullParserOnly() { detail::QuickReaderOff() = true; }
  ~FullParserOnly() { detail::QuickReaderOff() = false; }
};

// What a reading gives that the rest of the program sees: the converted operations with every
// field and the conversion's messages (as the cache writes them), and the places and raw
// extension texts of the main elements.
std::string Observed(const std::string& path, const std::string& text) {
  std::ostringstream out;
  auto doc = LoadSpecFromText(path, text, false);
  if (!doc) return "error: " + doc.error().message();
  const T& d = **doc;
  out << d.Offset << "\n";
  for (const auto& [k, v] : d.Extensions) out << k << "=" << v << "\n";
  for (const auto& [p, item] : d.Paths) {
    out << p << "@" << item.Offset << "\n";
    for (const auto& [k, v] : item.Extensions) out << " " << k << "=" << v << "\n";
    for (const auto& [m, op] : item.Operations()) {
      out << " " << m << "@" << op->Offset << "\n";
      for (const auto& [k, v] : op->Extensions) out << "  " << k << "=" << v << "\n";
    }
  }
  for (const auto& [n, s] : d.Components.Schemas) out << n << "@" << s.Offset << "\n";
  auto converted = builder::ConvertAddedDescription("x", path, text);
  if (!converted) return out.str() + "conversion error: " + converted.error().message();
  return out.str() + builder::EncodeCache("x", path, builder::DescriptionStamp{}, *converted);
}

std::string Fixture(const std::string& name) {
  std::ifstream in(std::string(KIVO_SOURCE_DIR) + "/tests/fixtures/openapi/" + name, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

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
  for (const auto& [name, text] : cases) {
    SCOPED_TRACE(name);
    const std::string path = "/d/" + name;
    const int full_runs = detail::FullParserRuns();
    const std::string quick = Observed(path, text);
    EXPECT_EQ(detail::FullParserRuns(), full_runs) << "read by the quick reader alone";
    std::string full;
    {
      FullParserOnly only;
      full = Observed(path, text);
    }
    EXPECT_EQ(quick, full);
    EXPECT_FALSE(quick.starts_with("error: ")) << quick;
    EXPECT_EQ(quick.find("conversion error: "), std::string::npos) << quick.substr(0, 300);
  }
}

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
  };
  for (const std::string& text : bad) {
    SCOPED_TRACE(text.substr(0, 60));
    auto quick = LoadFromData(text);
    Expected<std::unique_ptr<T>> full = std::unexpected(Error(""));
    {
      FullParserOnly only;
      full = LoadFromData(text);
    }
    ASSERT_FALSE(quick.has_value());
    ASSERT_FALSE(full.has_value());
    EXPECT_EQ(quick.error().message(), full.error().message());
  }
}

}  // namespace
}  // namespace kivo::spec
