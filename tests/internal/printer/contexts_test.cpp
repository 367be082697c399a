/*
 * Checks how configured contexts are listed and shown: the sorted table with its mark for the
 * current context, the details of one context with secrets masked, and the line naming the current
 * one. A helper turns literal property maps into a handler, which the printers read and write to a
 * print mode or a plain stream. Bad property types are errors, while unknown names are only
 * reported in the output.
 */
#include "internal/printer/contexts.h"

#include <gtest/gtest.h>

#include <sstream>

#include "tests/internal/log/print_mode_fixture.h"

namespace kivo::printer {
namespace {

using dynconf::Context;
using dynconf::ContextHandler;
using dynconf::Map;
using dynconf::StringMap;
using dynconf::Value;

using Mode = kivo::testing::TestPrintMode;

// Gives each context its own copy of the listed properties. The current name is stored without a
// check against the contexts, so a test can point it at one that does not exist.
ContextHandler Handler(std::initializer_list<std::pair<const char*, Map>> contexts,
                       std::string current = "") {
  ContextHandler h;
  h.Current = std::move(current);
  for (const auto& [name, props] : contexts) h.Set(name, std::make_shared<Context>(props));
  return h;
}

// The order is by byte value, so the upper-case "Beta" comes before "alpha local".
TEST(PrintContexts, TableSortedWithTheCurrentMarkedInEveryModeButBash) {
  auto h = Handler({{"zeta", Map{{"server", Value("https://z.example.com")}, {"comment", Value("last one")}}},
                    {"alpha local", Map{{"server", Value("localhost:9076")}}},
                    {"Beta", Map{{"comment", Value("no server")}}}},
                   "alpha local");
  const std::string table =
      "name            server                    current     comment\n"
      "Beta                                                  no server\n"
      "alpha local     localhost:9076            *           \n"
      "zeta            https://z.example.com                 last one\n";
  // Every lambda has a type of its own; the unary plus turns them into plain function pointers, so
  // that one list can hold all three. JSON and quiet have no form of their own here and give the
  // same table.
  for (auto set : {+[](Mode&) {}, +[](Mode& m) { m.json = true; }, +[](Mode& m) { m.quiet = true; }}) {
    Mode m;
    set(m);
    ASSERT_TRUE(PrintContexts(h, m));
    EXPECT_EQ(m.out.str(), table);
  }
  Mode bash;
  // Bash wins over json and prints bare names: no header and no mark for the current context.
  bash.bash = bash.json = true;
  ASSERT_TRUE(PrintContexts(h, bash));
  EXPECT_EQ(bash.out.str(), "Beta\n\"alpha local\"\nzeta\n");
}

TEST(PrintContexts, NoContextsIsTheHeaderAlone) {
  Mode m;
  ASSERT_TRUE(PrintContexts(ContextHandler{}, m));
  EXPECT_EQ(m.out.str(), "name     server     current     comment\n");
}

TEST(PrintContexts, PropertyThatIsNotTextFailsBeforeAnythingIsWritten) {
  for (const char* field : {"server", "comment"}) {
    // Context "a" is valid and sorts first, so a printer that wrote rows while checking them would
    // leave its row in the output. The empty text expected below proves that all properties are
    // checked first.
    auto h = Handler({{"a", Map{{"server", Value("s")}}}, {"b", Map{{field, Value(int64_t{42})}}}});
    Mode m;
    auto st = PrintContexts(h, m);
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().message(), std::string("context field '") + field + "' is not a string");
    EXPECT_EQ(m.out.str(), "");
  }
}

TEST(PrintContext, SecretsAreOmittedAndEverythingElseShown) {
  // Headers as a configuration file gives them (a mapping of values) and as the program stores
  // them (texts); the authorization header is hidden whatever its case.
  auto h = Handler(
      {{"cloud", Map{{"server", Value("https://t.example.com")},
                     {"api-key", Value("key-123")},
                     {"oauth-client-id", Value("client-1")},
                     {"oauth-client-secret", Value("secret-456")},
                     {"insecure", Value(true)},
                     {"ttl", Value(int64_t{30})},
                     {"headers", Value(StringMap{{"Authorization", "Bearer key-123"}, {"X-Trace", "on"}})}}},
       {"yaml", Map{{"headers", Value(Map{{"AUTHORIZATION", Value("Bearer jwt-789")},
                                          {"X-Count", Value(int64_t{2})}})}}}});
  std::ostringstream out;
  ASSERT_TRUE(PrintContext(out, "cloud", h));
  // After the name the properties come in sorted order, with the "Headers:" block standing where
  // the key "headers" sorts, between "api-key" and "insecure".
  EXPECT_EQ(out.str(),
            "name: cloud\n"
            "api-key: **omitted**\n"
            "Headers:\n"
            "    Authorization: **omitted**\n"
            "    X-Trace: on\n"
            "insecure: true\n"
            "oauth-client-id: client-1\n"
            "oauth-client-secret: **omitted**\n"
            "server: https://t.example.com\n"
            "ttl: 30\n");
  std::ostringstream yaml;
  ASSERT_TRUE(PrintContext(yaml, "yaml", h));
  EXPECT_EQ(yaml.str(), "name: yaml\nHeaders:\n    AUTHORIZATION: **omitted**\n    X-Count: 2\n");
  // Looks for the raw values anywhere in the text, beyond the exact comparisons above. "key-123"
  // covers two secrets, as the bearer token of the first context contains it too.
  for (const std::string& text : {out.str(), yaml.str()}) {
    for (const char* secret : {"key-123", "secret-456", "jwt-789"})
      EXPECT_EQ(text.find(secret), std::string::npos);
  }
}

// The heading still appears, but the text value is dropped rather than echoed, since it could hold
// a credential. The call succeeds.
TEST(PrintContext, HeadersThatAreNotAMapPrintNoHeaderLines) {
  auto h = Handler({{"odd", Map{{"headers", Value("Authorization: Bearer x")}}}});
  std::ostringstream out;
  ASSERT_TRUE(PrintContext(out, "odd", h));
  EXPECT_EQ(out.str(), "name: odd\nHeaders:\n");
}

// An empty name means the current context. With both empty there is nothing to show, and a current
// name without a context, "gone", gives the same message as an unknown name that was asked for.
TEST(PrintContext, CurrentByDefaultAndMissingNamesNeverFail) {
  auto h = Handler({{"a", Map{{"comment", Value("first")}}}, {"b", Map{}}}, "b");
  struct Case {
    std::string name;
    std::string current;
    std::string want;
  } cases[] = {
      {"", "b", "name: b\n"},
      {"a", "b", "name: a\ncomment: first\n"},
      {"", "", "No current context\n"},
      {"nope", "b", "No context with name: 'nope'\n"},
      {"", "gone", "No context with name: 'gone'\n"},
  };
  for (const auto& c : cases) {
    // All cases share one handler; only its current name changes between them.
    h.Current = c.current;
    std::ostringstream out;
    EXPECT_TRUE(PrintContext(out, c.name, h));
    EXPECT_EQ(out.str(), c.want) << "name '" << c.name << "', current '" << c.current << "'";
  }
}

TEST(PrintCurrentContext, NameOrNone) {
  std::ostringstream named, none;
  PrintCurrentContext(named, "local-engine");
  PrintCurrentContext(none, "");
  EXPECT_EQ(named.str(), "Context: local-engine\n");
  EXPECT_EQ(none.str(), "Context: <NONE>\n");
}

}  // namespace
}  // namespace kivo::printer
