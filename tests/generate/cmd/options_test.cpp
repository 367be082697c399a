// Options of operations made from small descriptions, through the reader, the converter and
// the type mapper, as added descriptions are converted.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/generate/cmd/convert_helper.h"

namespace kivo::cmd {
namespace {

using ::testing::HasSubstr;

// Holds the description next to its conversion, with the converter's warnings in `out` and the
// mapper's notes in `err`, so a test can check either stream by itself.
struct Built {
  std::unique_ptr<spec::T> doc;
  testing_support::Converted converted;
  std::string out;
  std::string err;

  // A missing name is recorded as a failure but does not stop the test. The static empty record
  // gives the returned reference something to refer to that outlives the call. The module must be
  // set.
  const Operation& Op(std::string_view name) const {
    for (const Operation& op : converted.module->Operations) {
      if (op.Name == name) return op;
    }
    ADD_FAILURE() << "no operation " << name;
    static const Operation none;
    return none;
  }
};

// The module name is a parameter because it can end up in option names: with "webhooks", a body
// property "headers" becomes "webhook-headers". If the text does not load, the failure is recorded
// and the module stays null.
Built Convert(std::string_view json, const std::string& module = "items") {
  Built b;
  auto doc = spec::LoadFromData(json);
  EXPECT_TRUE(doc.has_value()) << (doc ? "" : doc.error().message());
  if (!doc) return b;
  b.doc = std::move(*doc);
  b.converted = testing_support::ConvertDocument(*b.doc, module);
  b.out = b.converted.warnings;
  b.err = b.converted.notes;
  return b;
}

// One option as "name typ path.elements" with marks, for compact expectations.
std::string Show(const Option& o) {
  std::string s = std::string(o.Name) + " " + std::string(o.Typ) + " ";
  // Path elements are joined by dots. An empty path adds nothing after the space that follows the
  // type, which is why one expectation below reads "file binary " with a space at its end.
  for (std::size_t i = 0; i < o.Path.size(); ++i) s += (i ? "." : "") + std::string(o.Path[i]);
  if (o.AsArgument) s += " arg";
  if (o.Required) s += " required";
  if (o.Nullable) s += " nullable";
  for (std::string_view a : o.Aliases) s += " alias=" + std::string(a);
  if (!o.Values.empty()) {
    s += " values=";
    for (std::size_t i = 0; i < o.Values.size(); ++i) s += (i ? "," : "") + std::string(o.Values[i]);
  }
  return s;
}

// Makes a draft as it stands before collisions are settled. The first alias, if there is one, is
// taken as the description's own name and so becomes the path: D("objectId", {"id"}) has the path
// "id".
DraftOption D(std::string name, std::vector<std::string> aliases = {}, bool argument = false) {
  DraftOption o;
  o.Name = std::move(name);
  o.Aliases = std::move(aliases);
  o.Typ = "string";
  // Reads the name and the aliases from the draft itself, since the parameters were moved from
  // above.
  o.Path = {o.Aliases.empty() ? o.Name : o.Aliases.front()};
  o.AsArgument = argument;
  return o;
}

std::vector<std::string> Show(OptionList list) {
  std::vector<std::string> out;
  for (const Option& o : list) out.push_back(Show(o));
  return out;
}

// A description with one POST on /api/v1/items whose JSON body is `body` (with the named
// schemas `schemas`) and whose query parameters are `query`.
std::string Doc(std::string_view body, std::string_view schemas = "{}", std::string_view query = "[]") {
  // The three parts are pasted in as raw JSON without escaping, so each must be a complete JSON
  // value. The result always has exactly one operation, named "item create".
  return std::string(R"({"paths":{"/api/v1/items":{"post":{"parameters":)") + std::string(query) +
         R"(,"requestBody":{"content":{"application/json":{"schema":)" + std::string(body) +
         R"(}}}}}},"components":{"schemas":)" + std::string(schemas) + "}}";
}

TEST(OptionsFromTypes, BodyShapes) {
  struct Case {
    const char* what;
    std::string body;
    std::vector<std::string> options;
  };
  // In the expected paths "[]" stands for the items of a list, "{}" for the values of a map, and
  // "-" with numbers for branches of a oneOf. So "v.-0,1.name" is a property found in both
  // branches and "v.-1.b" one found in the second only. Properties of one object come in order of
  // name, not of declaration, and a "-null" option follows the option it belongs to, with a path
  // that stops at the nullable value itself.
  const Case cases[] = {
      {"oneOf of a text and an integer merges into one option with both branches",
       R"({"properties":{"value":{"oneOf":[{"type":"string"},{"type":"integer"}]}}})",
       {"value string|int value.-0,1"}},
      {"oneOf of two texts needs no branch",
       R"({"properties":{"value":{"oneOf":[{"type":"string"},{"type":"string"}]}}})",
       {"value string value"}},
      {"oneOf of two objects sharing a property",
       R"({"properties":{"v":{"oneOf":[{"properties":{"name":{"type":"string"},"a":{"type":"integer"}}},
                                      {"properties":{"name":{"type":"string"},"b":{"type":"boolean"}}}]}}})",
       {"v-a int v.-0.a", "v-name string v.-0,1.name", "v-b bool v.-1.b"}},
      {"a required nullable list of texts gives a null option",
       R"({"required":["trigger"],"properties":{"trigger":{"required":["recurrence"],"properties":{
            "recurrence":{"type":"array","items":{"type":"string"},"nullable":true}}}}})",
       {"trigger-recurrence string trigger.recurrence.[] required",
        "trigger-recurrence-null null trigger.recurrence nullable"}},
      {"the same property optional gives none",
       R"({"properties":{"trigger":{"properties":{
            "recurrence":{"type":"array","items":{"type":"string"},"nullable":true}}}}})",
       {"trigger-recurrence string trigger.recurrence.[]"}},
      {"a required nullable property gives its option and a null option",
       R"({"required":["n"],"properties":{"n":{"type":"string","nullable":true}}})",
       {"n string n required", "n-null null n nullable"}},
      {"read-only properties make no option",
       R"({"properties":{"id":{"type":"string","readOnly":true},"name":{"type":"string"}}})",
       {"name string name"}},
      {"maps, lists and enumerations",
       R"({"properties":{"labels":{"type":"object","additionalProperties":{"type":"string"}},
            "tags":{"type":"array","items":{"type":"string","enum":["a","b"]}},
            "level":{"enum":[1, 2.5]},"size":{"type":"integer","enum":[1,2]},"flag":{"type":"boolean"},
            "any":{}}})",
       {"any unknown any", "flag bool flag", "labels string labels.{}", "level float32 level values=1,2.5",
        "size int size values=1,2", "tags string tags.[] values=a,b"}},
      {"a primitive body is named body, a binary one file",
       R"({"type":"array","items":{"type":"string"}})",
       {"body string []"}},
      {"a string body of format binary becomes raw bytes",
       R"({"type":"string","format":"binary"})",
       {"file binary "}},
  };
  for (const Case& c : cases) {
    Built b = Convert(Doc(c.body));
    ASSERT_TRUE(b.converted.module) << c.what;
    // The full list is compared, so an option too many fails just like one that is missing.
    EXPECT_EQ(Show(b.Op("item create").Options.Body), c.options) << c.what;
  }
}

TEST(OptionsFromTypes, QueryOptionsAndPresence) {
  Built b = Convert(R"({"paths":{"/api/v1/items":{
      "get":{"parameters":[
        {"name":"tags","in":"query","description":"Tags.","schema":{"type":"array","items":{"type":"string"}}},
        {"name":"n","in":"query","required":true,"deprecated":true,"schema":{"type":"string","nullable":true}},
        {"name":"X-Trace","in":"header","schema":{"type":"string"}}]},
      "delete":{}}}})");
  const Operation& ls = b.Op("item ls");
  // The header parameter gives no option. "n" is required and nullable, but unlike a body property
  // it gets neither the nullable mark nor a "-null" option beside it.
  EXPECT_EQ(Show(ls.Options.Query), (std::vector<std::string>{"tags string tags.[]", "n string n required"}));
  EXPECT_EQ(ls.Options.Query[0].Desc, "Tags.");
  EXPECT_TRUE(ls.Options.Query[1].Deprecated);
  // HasQuery and HasBody tell whether the operation has such a list at all: this GET declares
  // parameters but no request body.
  EXPECT_TRUE(ls.Options.HasQuery());
  EXPECT_FALSE(ls.Options.HasBody());
  const Operation& rm = b.Op("item delete-many");
  EXPECT_FALSE(rm.Options.HasQuery());
  // The path list is present even though "/api/v1/items" has no parameters, unlike the query list,
  // which is absent here.
  EXPECT_EQ(rm.Options.Path.data() != nullptr, true);
}

TEST(OptionsFromTypes, PathOptionsAndPositionalArguments) {
  // Apart from the last one, these paths leave their variables undeclared. The converter warns
  // about that, and each variable must still give a required string option.
  Built b = Convert(R"({"paths":{
      "/api/v1/spaces/{spaceId}/assignments/{assignmentId}":{"get":{}},
      "/api/v1/sharing-tasks/{taskId}/actions/cancel":{"post":{}},
      "/api/v1/sharing-tasks/{taskId}/actions/cancel/{x}":{"get":{}},
      "/zam/app/object/{id}":{"get":{}},
      "/api/v1/reports/{reportId}/outputs":{"get":{}},
      "/api/v1/widgets/{server}/parts":{"get":{}},
      "/api/v1/widgets/{server}":{"get":{"parameters":[{"name":"server","in":"path","schema":{"type":"integer"}}]}}}})");
  EXPECT_THAT(b.out, HasSubstr("Warning, missing definition for path variable: spaceId "
                               "(/api/v1/spaces/{spaceId}/assignments/{assignmentId})\n"));
  // With two parameters only the last is positional; spaceId has to be given as a flag.
  EXPECT_EQ(Show(b.Op("space assignment get").Options.Path),
            (std::vector<std::string>{"spaceId string spaceId required",
                                      "assignmentId string assignmentId arg required"}));
  // The only path parameter of a path with nothing below it is positional.
  EXPECT_EQ(Show(b.Op("sharing-task cancel").Options.Path),
            (std::vector<std::string>{"sharing-taskId string taskId required alias=taskId"}));
  // The bare "id" takes the singular of the segment before it, so "object" and "id" give
  // "objectId". The path element stays "id", and the alias lets the original name be used too.
  EXPECT_EQ(Show(b.Op("zam app object get").Options.Path),
            (std::vector<std::string>{"objectId string id arg required alias=id"}));
  // "reportId" already begins with the singular of its segment, so it is not renamed and gets no
  // alias.
  EXPECT_EQ(Show(b.Op("report output ls").Options.Path),
            (std::vector<std::string>{"reportId string reportId arg required"}));
  // A positional argument may take a global flag name; a flag may not.
  EXPECT_EQ(Show(b.Op("widget get").Options.Path),
            (std::vector<std::string>{"server string server arg required"}));
  // The type is string here and also for "widget get" above, where the description declares an
  // integer.
  EXPECT_EQ(Show(b.Op("widget part ls").Options.Path),
            (std::vector<std::string>{"server string server arg required"}));
}

TEST(OptionsFromTypes, NameCollisions) {
  struct Case {
    const char* module;
    std::string doc;
    std::vector<std::string> path, query, body;
    const char* error;  // collected by the mapper, empty for none
  };
  // Three outcomes: a reserved name gets the singular of the module name in front, a name shared
  // by query and body gets a suffix on both sides, and a name repeated within the body cannot be
  // told apart and is an error. The path is "/api/v1/items" in each row, so "webhook-" and
  // "automation-" can only come from the module.
  const Case cases[] = {
      {"webhooks",
       Doc(R"({"properties":{"headers":{"type":"string"},"context":{"type":"string"}}})"),
       {},
       {},
       {"webhook-context string context", "webhook-headers string headers"},
       ""},
      {"automations",
       Doc(R"({"properties":{"spaceId":{"type":"string"}}})", "{}",
           R"([{"name":"spaceId","in":"query","schema":{"type":"string"}},
                              {"name":"json","in":"query","schema":{"type":"boolean"}}])"),
       {},
       {"spaceId-in-query string spaceId", "automation-json bool json"},
       {"spaceId-in-body string spaceId"},
       ""},
      {"items",
       Doc(R"({"allOf":[{"properties":{"name":{"type":"string"}}},{"properties":{"name":{"type":"string"}}}]})"),
       {},
       {},
       {"name string name", "name string name"},
       "error when handling option-name collisions for \"item create\" (POST /api/v1/items): "
       "duplicate body parameter: \"name\""},
  };
  for (const Case& c : cases) {
    Built b = Convert(c.doc, c.module);
    ASSERT_TRUE(b.converted.module);
    // Each description here has one operation, so the first record is the one to check.
    const Operation& op = b.converted.module->Operations.front();
    EXPECT_EQ(Show(op.Options.Path), c.path) << c.module;
    EXPECT_EQ(Show(op.Options.Query), c.query) << c.module;
    EXPECT_EQ(Show(op.Options.Body), c.body) << c.module;
    // The collision error is collected and does not end the conversion: the row with the duplicate
    // name still has its module, its operation and both body options.
    auto st = b.converted.mapper->GetParseError();
    // Looks at the first character of the text, which is the terminator when no error is expected.
    if (*c.error) {
      ASSERT_FALSE(st.has_value());
      EXPECT_EQ(st.error().message(), c.error);
    } else {
      EXPECT_TRUE(st.has_value()) << st.error().message();
    }
  }
}

TEST(OptionsFromTypes, CollisionRulesOnDrafts) {
  // A name shared by a flag path option, a query option and a body option: the query option
  // is renamed for the path option, and then no longer matches the body option's name.
  DraftOptions o;
  o.Path.push_back(D("id"));
  o.Query.push_back(D("id"));
  o.Body.push_back(D("id"));
  auto st = handleOptionNameCollision(o, "item");
  ASSERT_FALSE(st.has_value());
  // The query draft starts without an alias, so the "id" reported here is its former name, kept
  // when it was renamed, and that now collides with the body option.
  EXPECT_EQ(st.error().message(), "query-option \"id-in-query\" has an invalid, colliding alias \"id\"");
  // A failed call does not undo its work: the rename made before the error stays in the draft.
  EXPECT_EQ(o.Query[0].Name, "id-in-query");

  // A positional path parameter "id" (alias of "objectId") beside a body "id".
  DraftOptions p;
  p.Path.push_back(D("objectId", {"id"}, true));
  p.Body.push_back(D("id"));
  // A positional argument is given by place and not by name, so its alias "id" takes nothing from
  // the flags and the body option keeps its name.
  EXPECT_TRUE(handleOptionNameCollision(p, "object").has_value());
  EXPECT_EQ(p.Body[0].Name, "id");
  // The same drafts are used again with only this mark changed. That works because the call above
  // left the body option's name as it was; now the alias is a flag too, and the body option has to
  // give way.
  p.Path[0].AsArgument = false;
  EXPECT_TRUE(handleOptionNameCollision(p, "object").has_value());
  EXPECT_EQ(p.Body[0].Name, "id-in-body");

  // A query alias that collides with a body name.
  DraftOptions q;
  // The two names differ and only the alias "space" clashes. An alias is not settled by renaming,
  // so this must be an error.
  q.Query.push_back(D("spaceId", {"space"}));
  q.Body.push_back(D("space"));
  auto alias = handleOptionNameCollision(q, "x");
  ASSERT_FALSE(alias.has_value());
  EXPECT_EQ(alias.error().message(), "query-option \"spaceId\" has an invalid, colliding alias \"space\"");

  // An empty name is refused in each of the three lists, even when the list holds nothing else it
  // could collide with.
  for (auto [kind, message] : {std::pair{0, "nameless path-options are not allowed"},
                               std::pair{1, "nameless query-options are not allowed"},
                               std::pair{2, "nameless body-options are not allowed"}}) {
    DraftOptions n;
    (kind == 0 ? n.Path : kind == 1 ? n.Query : n.Body).push_back(D(""));
    auto nameless = handleOptionNameCollision(n, "x");
    ASSERT_FALSE(nameless.has_value());
    EXPECT_EQ(nameless.error().message(), message);
  }
}

TEST(OptionsFromTypes, AMemberThatWouldRecurTakesJSON) {
  // Node has a member of its own type. Spelling out its options would never end, so the inner
  // "child" becomes a single option of type unknown, while "name" at the first level is still an
  // ordinary flag.
  Built cyclic = Convert(Doc(R"({"$ref":"#/components/schemas/Node"})",
                             R"({"Node":{"properties":{"name":{"type":"string"},
                                 "child":{"$ref":"#/components/schemas/Node"}}}})"));
  // Recursion is an accepted shape and must leave no note from the mapper.
  EXPECT_EQ(cyclic.err, "");
  const Operation& op = cyclic.Op("item create");
  // Ends the test on a wrong size, before the elements are read by index.
  ASSERT_EQ(op.Options.Body.size(), 2u);
  EXPECT_EQ(op.Options.Body[0].Name, "child");
  EXPECT_EQ(op.Options.Body[0].Typ, "unknown");
  EXPECT_EQ(op.Options.Body[1].Name, "name");
  EXPECT_EQ(op.Options.Body[1].Typ, "string");
}

TEST(OptionsFromTypes, ARequiredMemberOfAnOptionalObjectIsRequiredWithinIt) {
  // "size" is required and "window" is not, though both reach the same Size schema. That lets the
  // test tell a member that must always be given from one that must be given only once its
  // optional parent is used.
  Built b = Convert(Doc(R"({"required":["name","size"],"properties":{"name":{"type":"string"},
      "size":{"$ref":"#/components/schemas/Size"},"window":{"$ref":"#/components/schemas/Window"}}})",
                        R"({"Size":{"required":["w"],"properties":{"w":{"type":"integer"}}},
      "Window":{"required":["range"],"properties":{"unit":{"type":"string"},"range":{"$ref":"#/components/schemas/Size"}}}})"));
  const Operation& op = b.Op("item create");
  struct Want {
    const char* name;
    bool required;
    // How many optional objects enclose a required option. "size-w" has none, so 0;
    // "window-range-w" is required in "range" and "range" in "window", but "window" itself is
    // optional, so 1. An option that is not required has 0.
    int within;
  } const want[] = {
      {"name", true, 0}, {"size-w", true, 0}, {"window-range-w", true, 1}, {"window-unit", false, 0}};
  ASSERT_EQ(op.Options.Body.size(), std::size(want));
  for (std::size_t i = 0; i < std::size(want); ++i) {
    // Adds the option's name to a failure, which would otherwise show only the differing values.
    SCOPED_TRACE(want[i].name);
    EXPECT_EQ(op.Options.Body[i].Name, want[i].name);
    EXPECT_EQ(op.Options.Body[i].Required, want[i].required);
    EXPECT_EQ(op.Options.Body[i].RequiredWithin, want[i].within);
  }
}

// A body whose options cannot all be made costs the operation its body flags only: the query
// options stay, the body list is present and empty (the body is then given whole), and the
// record says why. A query parameter whose options cannot be made still costs all of them.
TEST(OptionsFromTypes, BodyWalkErrorsLeaveTheOperationItsOtherOptions) {
  const std::string query = R"([{"name":"dry","in":"query","schema":{"type":"boolean"}}])";
  // "Gone" is not among the schemas, so the property "x" has no type to make an option from. The
  // query option is there to show what survives.
  Built missing = Convert(Doc(R"({"properties":{"x":{"$ref":"#/components/schemas/Gone"}}})", "{}", query));
  const std::string why = "could not build body options for \"item create\": unhandled type <nil> at x; give the "
                          "body with --file or on standard input";
  // The note is the same text as the record's OptionsError below, with a line end added.
  EXPECT_EQ(missing.err, why + "\n");
  const Operation& op = missing.Op("item create");
  ASSERT_EQ(op.Options.Query.size(), 1u);
  EXPECT_EQ(Show(op.Options.Query[0]), "dry bool dry");
  // Present and empty is a state of its own: HasBody still says that the operation takes a body,
  // while the empty list says that no flags describe it.
  EXPECT_TRUE(op.Options.HasBody());
  EXPECT_TRUE(op.Options.Body.empty());
  EXPECT_EQ(op.OptionsError, why);

  // Each level names the next one twice: without a bound the walk would spell out 2^40 options.
  std::string schemas = "{";
  // Builds L0 to L39, where "a" and "b" of each level both refer to the next. The text stays small
  // while the number of routes through it doubles per level.
  for (int i = 0; i < 40; ++i) {
    schemas += "\"L" + std::to_string(i) + "\":{\"properties\":{\"a\":{\"$ref\":\"#/components/schemas/L" +
               std::to_string(i + 1) + "\"},\"b\":{\"$ref\":\"#/components/schemas/L" +
               std::to_string(i + 1) + "\"}}},";
  }
  // The last level is a plain string, so the chain is finite and without recursion. Only the limit
  // on the count can stop the walk, not the handling of recurring members.
  schemas += "\"L40\":{\"type\":\"string\"}}";
  Built wide = Convert(Doc(R"({"$ref":"#/components/schemas/L0"})", schemas, query));
  // Fourteen doublings give 16384 and fifteen give 32768, so the limit of 20000 is crossed long
  // before the walk could cover all forty levels.
  EXPECT_THAT(wide.err, HasSubstr("could not build body options for \"item create\": more than 20000 options"));
  // The query option is kept here as well, so reaching the limit is treated like a type that
  // cannot be found.
  EXPECT_EQ(wide.Op("item create").Options.Query.size(), 1u);

  Built bad_query = Convert(Doc(R"({"type":"string"})", "{}",
                                R"([{"name":"q","in":"query","schema":{"$ref":"#/components/schemas/Gone"}}])"));
  // The text says "options" and not "body options", and offers no other way to give the body,
  // because here the failure concerns the whole operation.
  EXPECT_EQ(bad_query.err, "could not build options for \"item create\": unhandled type <nil> at q\n");
  // The body is a valid string and would give an option by itself, but the query failure takes it
  // away too.
  EXPECT_FALSE(bad_query.Op("item create").Options.HasBody());
}

}  // namespace
}  // namespace kivo::cmd
