/*
 * Pins how command names are made from a request path and a method. The cases go from the outside
 * in: whole names through NamingFunction and InterpretPath first, then the helpers that choose the
 * verb and the singular, then the two rewrites a path goes through. The rewrites are checked
 * against literal results and again against RE2 expressions that serve as a reference. The tests
 * share no state, so their order does not matter.
 */
#include "generate/cmd/naming.h"

#include <gtest/gtest.h>
#include <re2/re2.h>

namespace kivo::cmd {
namespace {

TEST(CommandNames, FromPathAndMethod) {
  struct Case {
    const char* method;
    const char* path;
    // Words listed here keep their form: the same analytics path gives "analytics ..." with them
    // and "analytic ..." without.
    std::vector<std::string> ns;
    const char* name;
  };
  const Case cases[] = {
      {"GET", "/api/v1/spaces/{spaceId}/assignments", {}, "space assignment ls"},
      {"DELETE", "/api/v1/spaces/{spaceId}/assignments/{assignmentId}", {}, "space assignment rm"},
      {"DELETE", "/api/v1/apps/{appId}/placement", {}, "app placement delete-many"},
      {"POST", "/api/v1/csp-origins/actions/generate-header", {}, "csp-origin generate-header"},
      {"POST", "/api/v1/automations/{id}/runs/{runId}/actions/export", {}, "automation run export"},
      {"GET", "/api/v1/apps/{appId}/insight-analyses", {}, "app insight-analysis ls"},
      {"GET", "/api/core/auth-settings", {"core"}, "core auth-settings ls"},
      {"GET",
       "/api/analytics/discovery-agent/adaptive-cards",
       {"analytics", "discovery-agent"},
       "analytics discovery-agent adaptive-card ls"},
      {"GET",
       "/api/analytics/discovery-agent/adaptive-cards",
       {},
       "analytic discovery-agent adaptive-card ls"},
      {"GET", "/zam/app/object/{id}", {}, "zam app object get"},
      {"POST", "/api/v1/apps/{appId}/publish", {}, "app create"},
      {"PUT", "/api/v1/apps/{appId}/space", {}, "app update"},
      {"GET", "/api/v1/apps/{appId}/scripts", {}, "app script version ls"},
      {"GET", "/api/v1/apps/{appId}/scripts/{id}", {}, "app script version get"},
      {"POST", "/api/v1/apps/{appId}/copy", {}, "app copy"},
      {"POST", "/api/v1/apps/import", {}, "app import"},
      {"PATCH", "/api/v1/Users/{userId}", {}, "user patch"},
      {"PUT", "/v2/items", {}, "item update"},
      // Every word of a name is one a command line can give.
      {"OPTIONS", "/api/v1/items", {}, "item options"},
      {"GET", "/api/v1/", {}, "ls"},
      {"GET", "/api/v1/{id}", {}, "get"},
      {"TRACE", "/", {}, "trace"},
  };
  for (const Case& c : cases) {
    // The operation id is the same in each row and appears in no expected name, so the path and
    // the method alone must decide.
    EXPECT_EQ(NamingFunction(c.ns)("ignoredId", c.path, c.method), c.name) << c.method << " " << c.path;
  }
  // The method is empty here, so the verb can only come from the segment after "actions".
  auto [noun, verb] = InterpretPath("/api/v1/csp-origins/actions/generate-header", "", {});
  EXPECT_EQ(noun, "csp-origin");
  EXPECT_EQ(verb, "generate-header");
}

TEST(CommandNames, VerbsAndSingulars) {
  // GET and DELETE have two verbs each, chosen by whether the path ends in a parameter: "/a/{id}"
  // gives get and rm, "/a" gives ls and delete-many.
  EXPECT_EQ(methodToCommandName("/a/{id}", "GET"), "get");
  EXPECT_EQ(methodToCommandName("/a", "GET"), "ls");
  EXPECT_EQ(methodToCommandName("/a/{id}", "PUT"), "update");
  EXPECT_EQ(methodToCommandName("/a", "POST"), "create");
  EXPECT_EQ(methodToCommandName("/a", "PATCH"), "patch");
  EXPECT_EQ(methodToCommandName("/a/{id}", "DELETE"), "rm");
  EXPECT_EQ(methodToCommandName("/a", "DELETE"), "delete-many");
  // Empty means there is no verb for this method. The table above still expects "trace" for a
  // TRACE on "/", so the fallback to the method's own name happens outside this function.
  EXPECT_EQ(methodToCommandName("/a", "TRACE"), "");

  // A final "s" is not enough to make a plural: "status", "cors" and "tenant-settings" must come
  // back unchanged. In a hyphenated word the last part is the one that changes.
  const std::pair<const char*, const char*> singulars[] = {
      {"spaces", "space"},
      {"policies", "policy"},
      {"status", "status"},
      {"data", "data"},
      {"ies", "ie"},
      {"qs", "qs"},
      {"zam", "zam"},
      {"cors", "cors"},
      {"dcaas", "dcaas"},
      {"tenant-settings", "tenant-settings"},
      {"insight-analyses", "insight-analysis"},
      {"analyses", "analysis"},
      {"Spaces", "Space"},
      {"", ""},
  };
  for (auto [in, out] : singulars) EXPECT_EQ(Singularize(in), out) << in;
}

TEST(CommandNames, NormalisedAndStrippedPaths) {
  // A parameter becomes X only if its name is one or more letters, digits, underscores, dashes or
  // dots; the empty name and the one with a space stay as they are.
  EXPECT_EQ(NormalisePath("/api/v1/spaces/{space-id.x_1}/a/{b}"), "/api/v1/spaces/X/a/X");
  EXPECT_EQ(NormalisePath("/a/{}/b/{a b}"), "/a/{}/b/{a b}");
  EXPECT_EQ(StripPathPrefix("/api/v1/spaces"), "spaces");
  EXPECT_EQ(StripPathPrefix("/api/items"), "items");
  EXPECT_EQ(StripPathPrefix("/v2/items"), "items");
  EXPECT_EQ(StripPathPrefix("/zam/app"), "zam/app");
  // The version is a single digit. After "/v1" the next character is "2" and not a slash, so only
  // "/api/" is removed and "v12/x" is left.
  EXPECT_EQ(StripPathPrefix("/api/v12/x"), "v12/x");
  // Beside the expressions the names were first made with, on the paths where they backtrack
  // or stop short.
  const RE2 parameter("\\{[\\w\\-\\.]+\\}");
  // Both groups are optional but the closing slash is not. For "/api" the match falls back to the
  // first slash alone and leaves "api"; "api/v1/x" has no leading slash and stays whole.
  const RE2 prefix("^(/api)?(/v\\d)?/");
  for (const char* path : {"", "/", "x", "/api", "/api/", "/apix/y", "/api/v1", "/api/v1/", "/api/v1x/y", "/api/vx/y",
                           "/v1", "/v1/", "/v", "api/v1/x", "//x", "/api//v1/x", "/api/v1/{id}/{a.b-c_d}",
                           "/a/{", "/a/}", "/a/{{b}}", "/a/{b/c}", "/a/{b}{c}", "/a/{b}}", "/{é}/x", "{x}"}) {
    // RE2 rewrites its string in place, so each expression gets its own copy of the path.
    std::string want_normalised(path), want_stripped(path);
    RE2::GlobalReplace(&want_normalised, parameter, "X");
    RE2::Replace(&want_stripped, prefix, "");
    EXPECT_EQ(NormalisePath(path), want_normalised) << path;
    EXPECT_EQ(StripPathPrefix(path), want_stripped) << path;
  }
}

}  // namespace
}  // namespace kivo::cmd
