/*
 * Checks the operation-model type mapper through whole conversions of small JSON descriptions and
 * by direct calls. ConvertTypes loads a description, drives the mapper through
 * converter::BuildModule and returns arena, document, module and mapper together; Names and Op
 * then read the operations from that result. What the mapper reports during the conversion gathers
 * in the result's `err`, while the converter's own warnings go to its default writer. The last
 * test covers lifetimes: after a conversion the records need the arena and nothing else.
 */
#include "generate/cmd/type_mapper.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/generate/cmd/convert_helper.h"

namespace kivo::cmd {
namespace {

using ::testing::HasSubstr;

// The order of the members matters. They are built from the top down, so the arena exists when the
// mapper is made from it, and destroyed from the bottom up, so the arena goes last. Because it is
// held by pointer, its address stays the same when a Result is moved.
struct Result {
  std::unique_ptr<Arena> arena = std::make_unique<Arena>();  // outlives the module
  std::unique_ptr<spec::T> doc;
  ModulePtr module;
  TypeMapper mapper = NewTypeMapper(*arena);
  std::string err;
};

// Internal operations are included unless a test asks otherwise. The choice has to reach the
// mapper before BuildModule runs, since operations are filtered during the conversion.
Result ConvertTypes(std::string_view json, std::string_view name = "items", bool include_internal = true) {
  Result r;
  auto doc = spec::LoadFromData(json);
  EXPECT_TRUE(doc.has_value()) << (doc ? "" : doc.error().message());
  r.doc = std::move(*doc);
  if (include_internal) r.mapper.IncludeInternal();
  OwnSignatureNameConfig names;
  caser casing;
  r.mapper.SayTo([&r](std::string_view text) { r.err += text; });
  r.module = converter::BuildModule<TypeRef, ModulePtr>(name, *r.doc, r.mapper, names, NamingFunction({}),
                                                        casing, false, converter::DefaultWarningWriter());
  // The callback above refers to the local `r`, so it is removed before the result leaves the
  // function.
  r.mapper.SayTo(nullptr);
  return r;
}

// Gives the names in record order. A null module, which is what a description without usable
// operations yields, counts as an empty list.
std::vector<std::string> Names(const Result& r) {
  std::vector<std::string> out;
  if (!r.module) return out;
  for (const Operation& op : r.module->Operations) out.push_back(std::string(op.Name));
  return out;
}

// Needs a module. An unknown name is recorded as a failure and gives an empty static record, so
// the caller always gets a reference that stays valid.
const Operation& Op(const Result& r, std::string_view name) {
  for (const Operation& op : r.module->Operations) {
    if (op.Name == name) return op;
  }
  ADD_FAILURE() << name;
  static const Operation none;
  return none;
}

TEST(TypeMapper, HeadOperationsNeverBecomeCommands) {
  // With nothing but HEAD operations there is no module at all, rather than one with an empty
  // list.
  EXPECT_FALSE(ConvertTypes(R"({"paths":{"/api/v1/a":{"head":{}},"/api/v1/b":{"head":{}}}})").module);
  EXPECT_EQ(Names(ConvertTypes(R"({"paths":{"/api/v1/a":{"head":{},"get":{}}}})")),
            (std::vector<std::string>{"a ls"}));
}

TEST(TypeMapper, PrivateAndIgnoredPaths) {
  const std::string doc = R"({"paths":{
      "/api/v1/tenants":{"post":{"x-kivo-stability":"private"}},
      "/api/v1/tenants/{tenantId}":{"delete":{"x-kivo-stability":"private"},"get":{"x-kivo-stability":"private"}},
      "/api/v1/items":{"get":{"x-kivo-stability":"experimental"}},
      "/api/v1/notes/{id}/more":{"get":{}},
      "/api/v1/notes/settings":{"get":{}},
      "/api/v1/login/a/b":{"get":{}},
      "/api/v1/data-files/{id}/actions/copy":{"post":{"x-kivo-visibility":"private"}}}})";
  // Without internal operations the experimental "item ls" and the private "tenant rm" drop out,
  // but being private is not enough: "tenant create", "tenant get" and "data-file copy" stay. The
  // paths below a note's id and below login are missing from both lists.
  EXPECT_EQ(Names(ConvertTypes(doc, "items", false)),
            (std::vector<std::string>{"data-file copy", "note settings ls", "tenant create", "tenant get"}));
  EXPECT_EQ(Names(ConvertTypes(doc, "items", true)),
            (std::vector<std::string>{"data-file copy", "item ls", "note settings ls", "tenant create",
                                      "tenant rm", "tenant get"}));

  EXPECT_TRUE(ignoreZAMPath("/zam/about"));
  EXPECT_TRUE(ignoreZAMPath("/zam/app/import"));
  // The rules look at the whole path: "/zam/app/import" is ignored while "/zam/app/{id}/replace"
  // is kept.
  EXPECT_FALSE(ignoreZAMPath("/zam/app/{id}/replace"));
  EXPECT_FALSE(ignoreZAMPath("/zam"));
  EXPECT_TRUE(ignorePath("/api/v1/notes/{id}/x"));
  EXPECT_TRUE(ignorePath("/api/v1/login/a/b"));
  EXPECT_FALSE(ignorePath("/api/v1/notes/settings"));
  // The exception holds for a path together with a method: PATCH on this path is let through and
  // POST is not.
  EXPECT_TRUE(includeAnyway("/api/v1/transports/email-config", "PATCH"));
  EXPECT_FALSE(includeAnyway("/api/v1/transports/email-config", "POST"));
  EXPECT_TRUE(includeAnyway("/api/v1/data-files/actions/x/y", "PUT"));
  EXPECT_EQ(
      Names(ConvertTypes(R"({"paths":{"/zam/about":{"get":{}},"/zam/app/{id}/replace":{"put":{}}}})", "zam")),
      (std::vector<std::string>{"zam app replace update"}));
}

TEST(TypeMapper, ListOperations) {
  Result r = ConvertTypes(R"({"paths":{
      "/api/v1/a":{"get":{"responses":{"200":{"content":{"application/json":{"schema":
          {"properties":{"data":{"type":"array","items":{"type":"string"},"nullable":true}}}}}}}}},
      "/api/v1/a/{id}":{"get":{"responses":{"200":{"content":{"application/json":{"schema":
          {"properties":{"data":{"type":"array","items":{"type":"string"}}}}}}}}}},
      "/api/v1/b":{"get":{"responses":{"200":{"content":{"application/json":{"schema":
          {"properties":{"data":{"$ref":"#/components/schemas/List"}}}}}}}}},
      "/api/v1/c":{"get":{"responses":{"200":{"content":{"application/json":{"schema":
          {"allOf":[{"$ref":"#/components/schemas/Page"},{"properties":{"data":{"type":"array"}}}]}}}}}}},
      "/api/v1/d":{"get":{"responses":{"200":{"content":{"application/json":{"schema":
          {"allOf":[{"$ref":"#/components/schemas/Page"},{"properties":{"meta":{"type":"string"}}}]}}}}}}},
      "/api/v1/e":{"get":{"responses":{"200":{"content":{"application/json":{"schema":
          {"$ref":"#/components/schemas/Loop"}}}}}}}},
    "components":{"schemas":{"List":{"type":"array","items":{"type":"string"}},
      "Page":{"properties":{"data":{"type":"array","items":{"type":"integer"}}}},
      "Loop":{"allOf":[{"$ref":"#/components/schemas/Loop"},{"$ref":"#/components/schemas/Page"}]}}}})");
  // An inline "data" array makes a list operation, and its being nullable changes nothing.
  EXPECT_TRUE(Op(r, "a ls").IsListOperation);
  // The response has the same kind of "data", but the path ends in a parameter, so this reads a
  // single item.
  EXPECT_FALSE(Op(r, "a get").IsListOperation);
  // Here "data" is an array only through a reference, and that reference is not followed.
  EXPECT_FALSE(Op(r, "b ls").IsListOperation);
  EXPECT_TRUE(Op(r, "c ls").IsListOperation);
  // "c" and "d" both include Page, whose "data" is an array, but only "c" also declares "data" in
  // an inline member.
  EXPECT_FALSE(Op(r, "d ls").IsListOperation);
  // Loop names itself as a member of its own allOf, so this case also needs the search to end. The
  // other member, Page, has the array.
  EXPECT_TRUE(Op(r, "e ls").IsListOperation);
}

TEST(TypeMapper, BinaryResponses) {
  Result r = ConvertTypes(R"({"paths":{
      "/api/v1/a":{"post":{"responses":{"201":{"content":{"application/octet-stream":{"schema":{}}}},
                                        "200":{"content":{"application/json":{"schema":{"type":"object"}}}}}}},
      "/api/v1/b":{"post":{"responses":{"default":{"content":{"image/png":{"schema":{}}}},
                                        "204":{"content":{"image/png":{"schema":{}}}}}}},
      "/api/v1/apps/{appId}/export":{"post":{}},
      "/zam/app/{id}/export/{token}":{"post":{}}}})",
                     "zam");
  // The JSON content under 200 decides, even though the 201 response, which is listed first, is
  // binary.
  EXPECT_FALSE(Op(r, "a create").HasBinaryResponse);
  EXPECT_TRUE(Op(r, "b create").HasBinaryResponse);
  // Neither export operation declares a response, so the path alone must mark them as binary.
  EXPECT_TRUE(Op(r, "app export").HasBinaryResponse);
  EXPECT_TRUE(Op(r, "zam app export create").HasBinaryResponse);
}

TEST(TypeMapper, EnumBaseTypesAndJoins) {
  Arena arena;
  TypeMapper m = NewTypeMapper(arena);
  // Gives the name of the type an enumeration rests on, judged from the declared base and the
  // first value, or "none" when it has no target.
  auto target = [&](std::string_view base, grell::Value first) -> std::string {
    TypeRef t = m.Enum(base, {first});
    const Enum* e = t->As<Enum>();
    if (!e->Target) return "none";
    return e->Target->As<Primitive>()->Name;
  };
  EXPECT_EQ(target("", 1.0), "float32");
  EXPECT_EQ(target("", 1), "int");
  // A declared base wins over the form of the value: 1.0 alone gives float32, but with "integer"
  // it gives int.
  EXPECT_EQ(target("integer", 1.0), "int");
  EXPECT_EQ(target("number", 1.0), "float64");
  EXPECT_EQ(target("", "a"), "string");
  // A boolean value without a declared base gives unknown, while with the base "boolean" there is
  // no target at all.
  EXPECT_EQ(target("", true), "unknown");
  EXPECT_EQ(target("boolean", true), "none");
  // "any" produces the same node type as an allOf; only "one" makes a OneOf.
  EXPECT_TRUE(m.Join("any", {m.String()})->As<AllOf>());
  EXPECT_TRUE(m.Join("one", {m.String()})->As<OneOf>());
  // An unknown kind gives null and leaves an error in the mapper, to be read afterwards through
  // GetParseError.
  EXPECT_FALSE(m.Join("some", {}));
  EXPECT_TRUE(m.GetParseError().has_value() == false);
  EXPECT_EQ(m.GetParseError().error().message(), "unknown 'ofType': some");
  EXPECT_EQ(m.Void(), nullptr);
  EXPECT_TRUE(m.Number()->IsPrimitive("float64"));
  EXPECT_TRUE(m.Binary(false)->IsPrimitive("binary"));
  // The error belongs to the mapper and not to the arena: a new mapper on the same arena starts
  // without one.
  EXPECT_TRUE(NewTypeMapper(arena).GetParseError().has_value());
  caser c;
  // The last argument decides whether the text changes: with 2 it becomes lower case with dashes,
  // with 1 it is left alone.
  EXPECT_EQ(c.Case("getUsers", "m", 2), "get-users");
  EXPECT_EQ(c.Case("getUsers", "m", 1), "getUsers");

  // An enumeration of the description reads its numbers as floating numbers.
  Result r = ConvertTypes(R"({"paths":{"/api/v1/a":{"get":{"parameters":[
      {"name":"n","in":"query","schema":{"enum":[1,2]}},
      {"name":"i","in":"query","schema":{"type":"integer","enum":[1,2]}}]}}}})");
  // The values are whole numbers, yet without a declared type the option is float32. Only
  // "type":"integer", as on the second parameter, makes it int.
  EXPECT_EQ(Op(r, "a ls").Options.Query[0].Typ, "float32");
  EXPECT_EQ(Op(r, "a ls").Options.Query[1].Typ, "int");
}

TEST(TypeMapper, RecordFieldsAndReplacements) {
  Result r = ConvertTypes(R"({"paths":{
      "/api/v1/a/{id}":{"x-kivo-deprecated":true,"get":{"summary":"Get an a. Really.","description":"Gets it.",
          "x-kivo-deprecated-sunset":"2027-11",
          "x-kivo-replaced-by":[{"uniqueIdentifier":"u1","namespace":"n"},{"uniqueIdentifier":"u2"}]}},
      "/api/v1/b":{"get":{"x-kivo-replaced-by":[{"uniqueIdentifier":"u3"},7]}},
      "/api/v1/c":{"get":{"x-kivo-replaced-by":{"uniqueIdentifier":"u4"}}}}})");
  const Operation& a = Op(r, "a get");
  EXPECT_EQ(a.ModuleName, "items");
  // The short text is the summary up to its first full stop. The long text is the whole summary,
  // and the description "Gets it." appears in neither.
  EXPECT_EQ(a.ShortDescription, "Get an a");
  EXPECT_EQ(a.LongDescription, "Get an a. Really.");
  EXPECT_EQ(a.PathTemplate, "/api/v1/a/{id}");
  EXPECT_EQ(a.Method, "GET");
  // The mark stands on the path and not on the GET, so it has to be passed down to the operation.
  EXPECT_TRUE(a.Deprecated);
  EXPECT_EQ(a.DeprecatedSunset, "2027-11");
  ASSERT_EQ(a.Replacements.size(), 2u);
  EXPECT_EQ(a.Replacements[1].UniqueIdentifier, "u2");
  EXPECT_EQ(a.Replacements[1].ReplacedBy, "");
  EXPECT_TRUE(a.Namespace.empty());
  EXPECT_TRUE(a.ExternalFilePath.empty());
  EXPECT_THAT(r.err, HasSubstr("could not unmarshal x-kivo-replaced-by for \"b ls\": "));
  EXPECT_THAT(r.err, HasSubstr("could not unmarshal x-kivo-replaced-by for \"c ls\": "));
  // The bad entry 7 is reported but does not cost the good one before it. In "c" the value is an
  // object where a list is expected, so nothing can be kept.
  ASSERT_EQ(Op(r, "b ls").Replacements.size(), 1u);
  EXPECT_EQ(Op(r, "b ls").Replacements[0].UniqueIdentifier, "u3");
  EXPECT_TRUE(Op(r, "c ls").Replacements.empty());
}

TEST(TypeMapper, RecordsOutliveTheDocumentAndTheMapper) {
  // Declared before the module and outside the inner block, so it outlives the document, the
  // mapper and the records.
  Arena arena;
  ModulePtr module;
  {
    auto doc = spec::LoadFromData(R"({"paths":{"/api/v1/widgets/{widgetId}":{"put":{"requestBody":{"content":
        {"application/json":{"schema":{"properties":{"name":{"type":"string","description":"The name."}}}}}}}}}})");
    ASSERT_TRUE(doc.has_value());
    ::testing::internal::CaptureStdout();
    testing_support::Converted c = testing_support::ConvertDocument(**doc, "widgets", &arena);
    // Pushes out text still held in the stream's buffer while the capture is active, so that it
    // does not appear after the capture has ended.
    std::cout.flush();
    ::testing::internal::GetCapturedStdout();
    // Only the module leaves the block; the document and the mapper are destroyed at its end.
    module = std::move(c.module);
  }
  ASSERT_TRUE(module);
  // Copies the records and then frees the module, so the names, paths and descriptions read below
  // can come only from the arena.
  std::vector<Operation> copies = module->Operations;
  module.reset();
  const Operation& op = copies.front();
  EXPECT_EQ(op.Name, "widget update");
  EXPECT_EQ(op.Options.Path[0].Name, "widgetId");
  EXPECT_EQ(op.Options.Body[0].Desc, "The name.");
  EXPECT_EQ(op.Options.Body[0].Path[0], "name");
}

}  // namespace
}  // namespace kivo::cmd
