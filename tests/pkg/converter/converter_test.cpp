/*
 * Checks how an API description becomes a module of operations, from small helpers up to whole
 * documents. The first tests call the path, name and extension helpers directly and compare
 * results with literal values. Later ones parse inline JSON with spec::LoadFromData and convert
 * it, either through Convert and Find or by calling BuildModule with a mapper, caser and warning
 * writer of their own. The mapper decides what a module is, so the links test can swap in one that
 * keeps just a path and a flag. A module may come back null, so tests check it before reading its
 * operations.
 */
#include "pkg/converter/converter.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <map>
#include <optional>
#include <thread>

#include "tests/generate/cmd/convert_helper.h"

namespace kivo::converter {
namespace {

using ::testing::HasSubstr;

// The second list holds the near misses: a longer word that starts like a filtered one
// ("healthy"), a filtered word deeper in the path ("users/metrics"), a sibling of a filtered path
// ("oauth/consent"), and paths with nothing after the prefix. Loosening the match to a plain
// prefix or suffix test would break these.
TEST(Converter, FilteredPaths) {
  for (const char* p : {"/api/v1/health", "/api/v1/metrics", "/v1/.well-known/openid-configuration", "/login",
                        "/api/v1/oauth/token", "/api/v1/csp-header", "/openapi/x"}) {
    EXPECT_TRUE(isFiltered(p)) << p;
  }
  for (const char* p :
       {"/api/v1/oauth/consent", "/api/v1/healthy", "/api/v1/users/metrics", "", "/api/v1", "/"}) {
    EXPECT_FALSE(isFiltered(p)) << p;
  }
}

TEST(Converter, CleanedPaths) {
  const std::vector<spec::Server> api = {{"/api/v1", -1}};
  const std::vector<spec::Server> none;
  // A server URL that names a host gives only its path: commands call the server the user names.
  const std::vector<spec::Server> remote = {{"https://api.example.com/v1", -1}};
  // A URL with a host and no path adds nothing, so "/pets" gets the same "/api/v1" as it does with
  // no server at all.
  const std::vector<spec::Server> local = {{"http://localhost:8080", -1}};
  // The scheme is itself a template here, yet the host must still be cut off. What remains,
  // "/ds-api", has no version, so it lands below the default "/api/v1".
  const std::vector<spec::Server> templated = {{"{scheme}://developer.example.gov/ds-api", -1}};
  // The query, the fragment and the closing slash all have to go: "/v2/?region=eu#top" leaves
  // "/v2", which takes just "/api" in front because it already carries a version.
  const std::vector<spec::Server> marked = {{"https://api.example.com/v2/?region=eu#top", -1}};
  const std::vector<spec::Server> hostless = {{"//api.example.com/base", -1}};
  // The "://" comes after a slash, so it does not mark a scheme and no host is cut. The text stays
  // a relative path, and its double slash collapses to one: "things:/odd".
  const std::vector<spec::Server> relative = {{"v1/things://odd", -1}};
  // Rows point at the server lists above instead of holding copies, so those vectors must outlive
  // the table.
  struct Case {
    const std::vector<spec::Server>* servers;
    const char* in;
    const char* out;
  };
  // Rows that look alike differ by their servers: "/zam/app" stays as it is without a server but
  // goes below "/api/v1" with one, while "/dcaas/x" gets "/api" and no version. Other rows pin the
  // clean-up: a doubled "/api" becomes one, "v{version}" becomes "v1", "${id}" loses its dollar
  // sign, text from ". " on is dropped, and "/a/../b/./c/" resolves to "b/c".
  const Case cases[] = {
      {&api, "/users", "/api/v1/users"},
      {&none, "/users", "/api/v1/users"},
      {&none, "/api/api/apps", "/api/apps"},
      {&api, "v1/items", "/api/v1/items"},
      {&none, "v1/items", "/api/v1/items"},
      {&none, "/api/v{version}/x", "/api/v1/x"},
      {&none, "/api/v2/x", "/api/v2/x"},
      {&none, "/zam/app", "/zam/app"},
      {&none, "/dcaas/x", "/api/dcaas/x"},
      {&api, "/zam/app", "/api/v1/zam/app"},
      {&remote, "/pets", "/api/v1/pets"},
      {&remote, "/api/v1/pets", "/api/v1/pets"},
      {&local, "/pets", "/api/v1/pets"},
      {&templated, "/{dataset}/fields", "/api/v1/ds-api/{dataset}/fields"},
      {&marked, "/pets", "/api/v2/pets"},
      {&hostless, "/pets", "/api/v1/base/pets"},
      {&relative, "/x", "/api/v1/things:/odd/x"},
      {&none, "/v3/x", "/api/v3/x"},
      {&none, "/v0/x. Unimplemented", "/api/v0/x"},
      {&none, "/x/${id}", "/api/v1/x/{id}"},
      {&api, "/a/../b/./c/", "/api/v1/b/c"},
      {&none, "/.well-known/oauth-authorization-server", "/.well-known/oauth-authorization-server"},
  };
  for (const Case& c : cases) EXPECT_EQ(buildAndCleanPath(*c.servers, c.in), c.out) << c.in;
}

// The first argument of findSummary wins when it has text, and the second is the fallback; the
// result is trimmed and ends at the first full stop or line break. Default names come from the
// method and path, where a segment followed by a parameter turns singular: "users/{userId}/roles"
// gives "user_roles". A given id is cut to what follows its last "#", but "#only" stays whole, and
// "V{version" is taken out of "getV{versionItems".
TEST(Converter, SummariesAndDefaultNames) {
  EXPECT_EQ(findSummary("  Lists users. More text", "ignored"), "Lists users");
  EXPECT_EQ(findSummary("", "First line\nsecond. third"), "First line");
  EXPECT_EQ(findSummary("", ""), "");
  EXPECT_EQ(getUncasedFunctionName("", "/api/v1/users/{userId}/roles", "GET"), "get_user_roles");
  EXPECT_EQ(getUncasedFunctionName("", "/api/v1/items/{id}", "GET"), "get_item");
  EXPECT_EQ(getUncasedFunctionName("ns#sub#listThings", "/x", "GET"), "listThings");
  EXPECT_EQ(getUncasedFunctionName("#only", "/x", "GET"), "#only");
  EXPECT_EQ(getUncasedFunctionName("getV{versionItems", "/x", "GET"), "getItems");
}

TEST(Converter, ExtensionMembersAndTheirMerging) {
  const spec::Extensions doc_raw = {{"x-kivo-stability", R"("experimental")"}, {"x-shared", R"({"k":1})"}};
  Extensions doc = parseExtensions(doc_raw);
  EXPECT_TRUE(doc.Experimental);
  const spec::Extensions op_raw = {{"x-kivo-stability", R"("private")"},
                                   {"x-kivo-visibility", R"("public")"},
                                   {"x-kivo-deprecated", "true"},
                                   {"x-kivo-deprecated-version", R"("2026-11")"},
                                   {"x-kivo-replaced-by", R"([{"uniqueIdentifier":" a "},{"uniqueIdentifier":""}])"}};
  Extensions op = parseExtensions(op_raw);
  // The stability says private and the visibility says public on the same element; here the
  // visibility decides.
  EXPECT_FALSE(op.Private);
  EXPECT_TRUE(op.Deprecated);
  EXPECT_EQ(op.DeprecatedVersion, "2026-11");
  // Identifiers are trimmed, so " a " becomes "a", and the empty one is dropped instead of leaving
  // a blank replacement.
  EXPECT_EQ(op.ReplacedBy, (std::vector<std::string>{"a"}));
  // The value has to be the JSON boolean: the string "true" does not deprecate anything.
  const spec::Extensions quoted = {{"x-kivo-deprecated", R"("true")"}};
  EXPECT_FALSE(parseExtensions(quoted).Deprecated);
  // The key spelt without its "t" is read as well, and with both present the private value holds.
  const spec::Extensions both = {{"x-kivo-visibility", R"("public")"}, {"x-kivo-visibiliy", R"("private")"}};
  EXPECT_TRUE(parseExtensions(both).Private);

  // Levels merge by "or": a visibility on the operation cannot clear a private path item.
  const spec::Extensions item_raw = {{"x-kivo-stability", R"("private")"}, {"x-kivo-deprecated-sunset", R"("s1")"},
                                     {"x-shared", R"({"k":2})"}};
  Extensions item = parseExtensions(item_raw);
  // The order runs from the outermost level to the innermost: document, path item, operation. It
  // does not matter to flags that merge by "or", but the raw lookups below depend on it. Private
  // comes from the item and Experimental from the document, although the operation sets neither.
  Extensions merged = doc.Or(item).Or(op);
  EXPECT_TRUE(merged.Private);
  EXPECT_TRUE(merged.Experimental);
  EXPECT_EQ(merged.DeprecatedSunset, "s1");
  EXPECT_EQ(merged.DeprecatedVersion, "2026-11");
  // The raw members are seen through the levels, the innermost winning.
  ASSERT_TRUE(merged.Raw.Find("x-kivo-stability"));
  // Raw values are the JSON texts as written, so a string keeps its quotes.
  EXPECT_EQ(*merged.Raw.Find("x-kivo-stability"), R"("private")");
  EXPECT_EQ(*merged.Raw.Find("x-shared"), R"({"k":2})");
  // The operation has no "x-shared", so the lookup falls through to the document's value. With the
  // item between them, as above, the item's value hides it.
  EXPECT_EQ(*doc.Or(op).Raw.Find("x-shared"), R"({"k":1})");
  EXPECT_EQ(*merged.Raw.Find("x-kivo-deprecated-sunset"), R"("s1")");
  EXPECT_EQ(merged.Raw.Find("x-none"), nullptr);
  // A wrong shape and text that is not JSON both give an empty list, not an error.
  EXPECT_TRUE(parseReplacedByJSON("{}").empty());
  EXPECT_TRUE(parseReplacedByJSON("not json").empty());
}

// An operation, a parameter and a property take the same marks from their element: deprecated
// by its own member or by its extension members, everything else from the extension members
// alone, so that a mark never lingers from the record's defaults.
TEST(Converter, MarksOfEveryRecordKind) {
  const spec::Extensions none;
  const spec::Extensions all = {{"x-kivo-deprecated", "true"},
                                {"x-kivo-deprecated-version", R"("v1")"},
                                {"x-kivo-deprecated-sunset", R"("s1")"},
                                {"x-kivo-deprecated-description", R"("gone")"},
                                {"x-kivo-replaced-by", R"([{"uniqueIdentifier":"next"}])"},
                                {"x-kivo-stability", R"("experimental")"},
                                {"x-kivo-visibility", R"("private")"}};
  // The four rows cover both sources of the deprecated mark: it is set when either the element's
  // own member or the extension member says so.
  const struct {
    bool own;
    const spec::Extensions* raw;
    bool deprecated;
  } cases[] = {{false, &none, false}, {true, &none, true}, {false, &all, true}, {true, &all, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "own " << c.own << ", members " << c.raw->size());
    const Extensions ext = parseExtensions(*c.raw);
    const bool marked = !c.raw->empty();
    // The record is taken by value, so the marks preset here touch just this copy. The lambda is
    // generic because the three record kinds are separate types, checked by the same body.
    auto check = [&](auto record, bool has_replacements) {
      // Marks that setMarks must overwrite, whatever they held.
      record.Deprecated = !c.deprecated;
      record.DeprecatedVersion = "old";
      // Presetting the opposite of the expected value makes a setMarks that leaves the field alone
      // fail in both directions, not just when the mark should be set.
      record.Private = !marked;
      setMarks(record, c.own, ext);
      EXPECT_EQ(record.Deprecated, c.deprecated);
      EXPECT_EQ(record.DeprecatedVersion, marked ? "v1" : "");
      EXPECT_EQ(record.DeprecatedSunset, marked ? "s1" : "");
      EXPECT_EQ(record.DeprecatedDescription, marked ? "gone" : "");
      EXPECT_EQ(record.Private, marked);
      EXPECT_EQ(record.Experimental, marked);
      // Not all record kinds have a ReplacedBy field, and naming it on one without it would not
      // compile, so the branch is chosen at compile time. The has_replacements argument then
      // states which branch was expected, so a field that appears or disappears is noticed.
      if constexpr (requires { record.ReplacedBy; }) {
        EXPECT_TRUE(has_replacements);
        EXPECT_EQ(record.ReplacedBy, marked ? std::vector<std::string>{"next"} : std::vector<std::string>{});
      } else {
        EXPECT_FALSE(has_replacements);
      }
    };
    check(grell::Operation<int>(), true);
    check(grell::Parameter<int>(), true);
    check(grell::ObjectProperty<int>(), false);
  }
}

// Keeps the document together with what was converted from it. Members are destroyed in reverse
// order, so the converted part goes before the document, and the unique_ptr keeps the document at
// one address when the struct is moved.
struct Converted {
  std::unique_ptr<spec::T> doc;
  testing_support::Converted c;
  std::string out;
};

Converted Convert(std::string_view json) {
  Converted r;
  auto doc = spec::LoadFromData(json);
  EXPECT_TRUE(doc.has_value()) << (doc ? "" : doc.error().message());
  r.doc = std::move(*doc);
  // The document is moved into the result first, so the conversion runs on the object that the
  // caller will own, not on the local one.
  r.c = testing_support::ConvertDocument(*r.doc, "items");
  r.out = r.c.warnings;
  return r;
}

// The pointer leads into the module held by r, so it is valid only while r lives, and the module
// must be non-null before the call. Names here are the path segment and a verb: a POST on
// "/api/v1/a" is found as "a create". An unknown name gives nullptr.
const cmd::Operation* Find(const Converted& r, std::string_view name) {
  for (const auto& op : r.c.module->Operations) {
    if (op.Name == name) return &op;
  }
  return nullptr;
}

TEST(Converter, ContentTypesOfBodies) {
  Converted r = Convert(R"({"paths":{
    "/api/v1/a":{"post":{"requestBody":{"content":{"application/xml":{},"application/json":{"schema":{"properties":{"x":{"type":"string"}}}}}}}},
    "/api/v1/b":{"post":{"requestBody":{"content":{"application/xml":{"schema":{"type":"string"}}}}}},
    "/api/v1/c":{"post":{"requestBody":{"content":{"*/*":{"schema":{"properties":{"y":{"type":"string"}}}}}}}},
    "/api/v1/d":{"post":{"requestBody":{"content":{"application/json":{"schema":{"type":"string","format":"binary"}}}}}},
    "/api/v1/e":{"post":{"requestBody":{"content":{"text/csv":{"schema":{}}}}}},
    "/api/v1/f":{"post":{"requestBody":{"content":{"application/json":{}}}}}}})");
  ASSERT_TRUE(r.c.module);
  // JSON is picked although the XML entry comes first in the document.
  EXPECT_EQ(Find(r, "a create")->ContentType, "application/json");
  EXPECT_EQ(Find(r, "a create")->Options.Body.size(), 1u);
  // XML alone gives no body flags and no content type, even with a schema.
  EXPECT_EQ(Find(r, "b create")->ContentType, "");
  EXPECT_FALSE(Find(r, "b create")->Options.HasBody());
  // The wildcard type counts as JSON, so its properties turn into body flags as usual.
  EXPECT_EQ(Find(r, "c create")->ContentType, "application/json");
  EXPECT_EQ(Find(r, "c create")->Options.Body[0].Name, "y");
  // A binary string overrides the declared JSON type: the content is sent as raw bytes and filled
  // from one "file" flag.
  EXPECT_EQ(Find(r, "d create")->ContentType, "application/octet-stream");
  EXPECT_EQ(Find(r, "d create")->Options.Body[0].Name, "file");
  // A text type keeps its own name, and its whole content is one "body" flag, as there are no
  // properties to split it into.
  EXPECT_EQ(Find(r, "e create")->ContentType, "text/csv");
  EXPECT_EQ(Find(r, "e create")->Options.Body[0].Name, "body");
  // A JSON body without a schema takes any value: no body flags and no content type.
  EXPECT_EQ(Find(r, "f create")->ContentType, "");
  EXPECT_FALSE(Find(r, "f create")->Options.HasBody());
}

TEST(Converter, SchemaFormsAndWarnings) {
  Converted r =
      Convert(R"({"paths":{"/api/v1/a":{"post":{"requestBody":{"content":{"application/json":{"schema":{
      "properties":{
        "kind":{"type":"string","oneOf":[{"title":"first"},{"title":"second"}]},
        "maybe":{"type":"string","nullable":true},
        "both":{"properties":{"p":{"type":"string"}},"allOf":[{"properties":{"q":{"type":"integer"}}}]},
        "strange":{"type":"decimal"},
        "keyed":{"properties":{"[key:string]":{"type":"boolean"}}},
        "deep":{"$ref":"#/components/schemas/Holder/properties/inner"},
        "named":{"$ref":"#/components/schemas/Holder"}}}}}}}}},
    "components":{"schemas":{"Holder":{"properties":{"inner":{"type":"integer"}}}}}})");
  ASSERT_TRUE(r.c.module);
  // Comparing the whole text also shows that the other forms in this schema warn about nothing.
  EXPECT_EQ(r.out, "A \"decimal\"! What is that!?\n");
  std::vector<std::string> names;
  for (const cmd::Option& o : Find(r, "a create")->Options.Body) {
    names.push_back(std::string(o.Name) + ":" + std::string(o.Typ) + ":" + std::to_string(o.Values.size()));
  }
  // The flags come out sorted by name, not in the order of the schema. Nested properties are
  // joined with a dash, those of allOf included ("both-p", "both-q"). The two oneOf titles become
  // the two values of "kind", a "[key:string]" property gives its value type, and a reference into
  // a property takes that property's type.
  EXPECT_EQ(names, (std::vector<std::string>{"both-p:string:0", "both-q:int:0", "deep:int:0", "keyed:bool:0",
                                             "kind:string:2", "maybe:string:0", "named-inner:int:0",
                                             "strange:unknown:0"}));
  // Flattening its fields into flags does not use the type up: the referenced schema is still
  // listed under its own name.
  ASSERT_TRUE(r.c.module->NamedTypes.contains("Holder"));
  const auto* obj = r.c.module->NamedTypes.at("Holder")->As<cmd::Object>();
  ASSERT_TRUE(obj);
  EXPECT_EQ(obj->Properties.front().Name, "inner");
}

// Each conversion says its warnings to the writer it was given, also while another converts at
// the same time with a writer of its own.
TEST(Converter, ConversionsAtOnceEachWarnTheirOwnWriter) {
  // Literal braces are doubled for fmt, so the single "{}" takes the type. The path's "{id}" is
  // left undeclared on purpose, to raise a second kind of warning.
  auto doc_with = [](std::string_view type) {
    auto doc = spec::LoadFromData(fmt::format(R"({{"paths":{{"/api/v1/{{id}}/a":{{"post":{{"requestBody":{{
        "content":{{"application/json":{{"schema":{{"properties":{{"p":{{"type":"{}"}}}}}}}}}}}}}}}}}}}})",
                                              type));
    EXPECT_TRUE(doc.has_value());
    return std::move(*doc);
  };
  // Two different type names let a line that reached the wrong writer show up in the comparison.
  const std::unique_ptr<spec::T> docs[] = {doc_with("decimal"), doc_with("money")};
  std::string said[2];
  auto convert = [&](int i) {
    // Repeating the conversion gives the two threads more chance to overlap. Arena, mapper, names
    // and caser are made anew for each round, while the document is reused, so a round must not
    // change it for the next.
    for (int round = 0; round < 50; ++round) {
      cmd::Arena arena;
      cmd::TypeMapper mapper = cmd::NewTypeMapper(arena);
      cmd::OwnSignatureNameConfig names;
      cmd::caser casing;
      auto module = BuildModule<cmd::TypeRef, cmd::ModulePtr>(
          "items", *docs[i], mapper, names, cmd::NamingFunction({}), casing, false,
          [&said, i](std::string_view line) { said[i] += line; });
      EXPECT_TRUE(module);
    }
  };
  // One conversion runs on a second thread and the other on this one. Each appends to its own
  // string, so no lock is needed, but the join has to come before the strings are read.
  std::thread other(convert, 1);
  convert(0);
  other.join();
  // A round gives the path warning first, then the type warning, and repeats both next time: 50
  // rounds make 100 lines. A warning silenced after its first use would fail here.
  auto expected = [](std::string_view type) {
    std::string once = "Warning, missing definition for path variable: id (/api/v1/{id}/a)\n" +
                       fmt::format("A \"{}\"! What is that!?\n", type);
    std::string all;
    for (int round = 0; round < 50; ++round) all += once;
    return all;
  };
  EXPECT_EQ(said[0], expected("decimal"));
  EXPECT_EQ(said[1], expected("money"));
}

// The body refers to S1's x, which refers to S2's y, an object whose z refers back to S1's x.
// Following the references without remembering them would never end; the second meeting with x
// gives "unknown" instead, so the body has the one flag "z".
TEST(Converter, ValueCyclesThroughDeepReferencesEnd) {
  Converted r =
      Convert(R"({"paths":{"/api/v1/a":{"post":{"requestBody":{"content":{"application/json":{"schema":{
        "$ref":"#/components/schemas/S1/properties/x"}}}}}}},
    "components":{"schemas":{
      "S1":{"properties":{"x":{"$ref":"#/components/schemas/S2/properties/y"}}},
      "S2":{"properties":{"y":{"type":"object","properties":{"z":{"$ref":"#/components/schemas/S1/properties/x"}}}}}}}})");
  ASSERT_TRUE(r.c.module);
  const cmd::Operation* op = Find(r, "a create");
  ASSERT_TRUE(op);
  ASSERT_EQ(op->Options.Body.size(), 1u);
  EXPECT_EQ(op->Options.Body[0].Name, "z");
  EXPECT_EQ(op->Options.Body[0].Typ, "unknown");
}

// With no operation left the result is a null module, not an empty one, and callers have to test
// for it.
TEST(Converter, NoModuleWhenEveryPathIsFiltered) {
  Converted r = Convert(R"({"paths":{"/api/v1/health":{"get":{}},"/login":{"post":{}}}})");
  EXPECT_FALSE(r.c.module);
}

// A caser that folds case, so that two component names can meet.
class FoldingCaser : public grell::Caser {
 public:
  // The cast to unsigned char is needed because std::tolower is undefined for negative values,
  // which a plain char may hold.
  std::string Case(std::string_view name, std::string_view, grell::Casing) const override {
    std::string out(name);
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
  }
};

// All three names meet after folding. "N" takes "n"; "n" finds it taken and becomes "n2"; the
// schema really called "n2" then finds that taken too and becomes "n22". The three different types
// show which schema got which name.
TEST(Converter, CollidingTypeNamesAreNumbered) {
  auto doc = spec::LoadFromData(R"({"paths":{"/api/v1/a":{"get":{}}},"components":{"schemas":{
      "N":{"type":"string"},"n":{"type":"integer"},"n2":{"type":"boolean"}}}})");
  ASSERT_TRUE(doc.has_value());
  cmd::Arena arena;
  cmd::TypeMapper mapper = cmd::NewTypeMapper(arena);
  cmd::OwnSignatureNameConfig names;
  FoldingCaser casing;
  cmd::ModulePtr module =
      BuildModule<cmd::TypeRef, cmd::ModulePtr>("items", **doc, mapper, names, nullptr, casing, true,
                                                DefaultWarningWriter());
  ASSERT_TRUE(module);
  EXPECT_TRUE(module->NamedTypes.at("n")->IsPrimitive("string"));
  EXPECT_TRUE(module->NamedTypes.at("n2")->IsPrimitive("int"));
  EXPECT_TRUE(module->NamedTypes.at("n22")->IsPrimitive("bool"));
  // Without a naming function the operation id, or the method and path, name the operation.
  EXPECT_EQ(module->Operations.front().Name, "get_a");
}

// A type family of nothing but "some type", whose module is each operation's path and links
// mark: what the links test gives, seen apart from the operation model.
using AnyType = std::optional<int>;
using LinksByPath = std::map<std::string, bool>;
// Each type method returns a filled optional and Void an empty one, so the mapper tells "some
// type" from "no type" and nothing more. The real result is made in Module, from the finished
// operations.
class LinksMapper final : public grell::TypeMapper<AnyType, LinksByPath> {
 public:
  AnyType Array(AnyType) override { return 1; }
  AnyType Binary(bool) override { return 1; }
  AnyType Boolean() override { return 1; }
  AnyType Enum(std::string_view, const std::vector<grell::Value>&) override { return 1; }
  AnyType Integer() override { return 1; }
  AnyType Join(std::string_view, std::vector<AnyType>) override { return 1; }
  AnyType Map(AnyType) override { return 1; }
  LinksByPath Module(std::string_view, std::vector<grell::NamedType<AnyType>>,
                     std::vector<grell::Operation<AnyType>> ops) override {
    LinksByPath out;
    // The path alone is the key, so two methods on one path would overwrite each other; the
    // documents below use one per path.
    for (const auto& op : ops) out[op.PathTemplate] = op.HasLinks;
    return out;
  }
  AnyType Null() override { return 1; }
  AnyType Number() override { return 1; }
  AnyType Object(std::vector<grell::ObjectProperty<AnyType>>) override { return 1; }
  AnyType Reference(std::string_view) override { return 1; }
  AnyType String() override { return 1; }
  AnyType Unknown() override { return 1; }
  AnyType Void() override { return {}; }
};

LinksByPath Links(std::string_view json) {
  auto doc = spec::LoadFromData(json);
  EXPECT_TRUE(doc.has_value()) << (doc ? "" : doc.error().message());
  // The failure is already recorded above; returning an empty map keeps the test from reading a
  // document that does not exist.
  if (!doc) return {};
  LinksMapper mapper;
  cmd::OwnSignatureNameConfig names;
  cmd::caser casing;
  return BuildModule<AnyType, LinksByPath>("items", **doc, mapper, names, cmd::NamingFunction({}), casing, false,
                                           DefaultWarningWriter());
}

// An operation has links when its 200 answer, flattened, has a "links" property with a "prev"
// or a "next": the same for a reference however many operations share it, never for a list or
// a map, through allOf members too.
TEST(Converter, LinksOfTheOkAnswer) {
  // Wraps a schema as the JSON content of a GET's 200 answer, so the paths below differ in nothing
  // but that schema.
  auto ok = [](const std::string& schema) {
    return R"({"get":{"responses":{"200":{"description":"ok","content":{"application/json":{"schema":)" + schema +
           "}}}}}}";
  };
  const LinksByPath links = Links(R"({"paths":{
    "/api/v1/a":)" + ok(R"({"$ref":"#/components/schemas/Page"})") + R"(,
    "/api/v1/b":)" + ok(R"({"$ref":"#/components/schemas/Page"})") + R"(,
    "/api/v1/c":)" + ok(R"({"type":"array","items":{"$ref":"#/components/schemas/Page"}})") + R"(,
    "/api/v1/d":)" + ok(R"({"additionalProperties":{"$ref":"#/components/schemas/Page"}})") + R"(,
    "/api/v1/e":)" + ok(R"({"allOf":[{"$ref":"#/components/schemas/Page"}]})") + R"(,
    "/api/v1/f":)" + ok(R"({"$ref":"#/components/schemas/Bare"})") + R"(,
    "/api/v1/g":)" + ok(R"({"properties":{"links":{"properties":{"prev":{"type":"string"}}}}})") + R"(},
    "components":{"schemas":{
      "Page":{"properties":{"data":{"type":"array"},"links":{"properties":{"next":{"type":"string"}}}}},
      "Bare":{"properties":{"links":{"properties":{"self":{"type":"string"}}}}}}}})");
  // Paths a and b share one reference, so the answer worked out for the first must hold for the
  // second. In f the "links" property exists but has just "self", which does not count, while g
  // shows that an inline "prev" is enough.
  EXPECT_EQ(links, (LinksByPath{{"/api/v1/a", true},
                                {"/api/v1/b", true},
                                {"/api/v1/c", false},
                                {"/api/v1/d", false},
                                {"/api/v1/e", true},
                                {"/api/v1/f", false},
                                {"/api/v1/g", true}}));
  // Without a "links" property anywhere, no operation has links.
  EXPECT_EQ(Links(R"({"paths":{"/api/v1/a":)" + ok(R"({"properties":{"next":{"type":"string"}}})") + "}}"),
            (LinksByPath{{"/api/v1/a", false}}));
}

}  // namespace
}  // namespace kivo::converter
