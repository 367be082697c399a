/*
 * Checks the interactive set-up of a cloud context, from the typed tenant address to the stored
 * context. Two small helpers are tested alone first: one reduces an address to its base, the other
 * picks the context's name. The set-up itself runs on a fixture that feeds it typed lines and a
 * secret and records which contexts it creates and makes current. Since the queue of lines is
 * consumed in order, each test must list its answers in the order the questions are asked.
 */
#include "internal/commands/login/login.h"

#include <gtest/gtest.h>

#include <deque>
#include <set>
#include <sstream>

namespace kivo::login {
namespace {

// "tenant.example.com:8443/hub/x" shows both rules at once: https is put in front, the path goes
// and the port stays. A scheme that was typed, such as http, is kept.
TEST(ParseTenantURL, HttpsByDefaultAndNoPath) {
  struct Case {
    const char* typed;
    const char* want;
  } cases[] = {
      {"tenant.eu.example.com", "https://tenant.eu.example.com"},
      {"tenant.example.com:8443/hub/x", "https://tenant.example.com:8443"},
      {"http://127.0.0.1:9090/", "http://127.0.0.1:9090"},
      // Everything but the path stays.
      {"https://me@tenant.example.com/a/b?region=eu#top", "https://me@tenant.example.com?region=eu#top"},
  };
  for (const auto& c : cases) {
    auto got = parseTenantURL(c.typed);
    ASSERT_TRUE(got) << c.typed << ": " << got.error().message();
    EXPECT_EQ(*got, c.want) << c.typed;
  }
  // A blank inside the host cannot be parsed, and the cause follows a fixed prefix.
  auto bad = parseTenantURL("https://tenant example.com");
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().message().starts_with("failed to parse url: ")) << bad.error().message();
}

TEST(ContextName, GivenNameElseTheHostWithoutItsPort) {
  auto u = url::Parse("https://tenant.example.com:8443");
  ASSERT_TRUE(u);
  EXPECT_EQ(contextName("mine", *u), "mine");
  EXPECT_EQ(contextName("", *u), "tenant.example.com");
  // An address without a host gives an empty name, not an error.
  auto empty = url::Parse("https://");
  ASSERT_TRUE(empty);
  EXPECT_EQ(contextName("", *empty), "");
}

// Typed answers and a context store in memory, recording what the set-up does with them.
struct SetupContextTest : ::testing::Test {
  // The callbacks hold the fixture's address, so they see what existing holds when they are
  // called, not when the options were built.
  SetupContextOptions Options(std::string server = "", std::string name = "") {
    return {.server = std::move(server),
            .name = std::move(name),
            .out = &out,
            .in = &input,
            .context_exists = [this](std::string_view n) -> Expected<bool> { return existing.contains(n); },
            .create_context = [this](std::string_view n, const dynconf::Map& props) -> Status {
              created.emplace_back(n, props);
              return {};
            },
            .use_context = [this](std::string_view n) -> Expected<std::string> {
              used.emplace_back(n);
              return std::string(n);
            }};
  }
  std::deque<std::string> lines;
  // Blanks and a line break surround the secret on purpose: the tests expect "s3cret" to be
  // stored, which shows that it is trimmed.
  Expected<std::string> secret = std::string(" s3cret \n");
  // An empty queue acts as the end of the input: the line is cleared and the read fails with
  // "EOF". A set-up that asks one question too many therefore fails instead of hanging.
  Input input{.read_line = [this](std::string* line) -> Status {
                if (lines.empty()) {
                  line->clear();
                  return errors::Fail("EOF");
                }
                *line = lines.front();
                lines.pop_front();
                return {};
              },
              .read_secret = [this] { return secret; }};
  std::ostringstream out;
  // The transparent comparison lets contains take a string_view without building a string.
  std::set<std::string, std::less<>> existing;
  std::vector<std::pair<std::string, dynconf::Map>> created;
  std::vector<std::string> used;
};

TEST_F(SetupContextTest, AnApiKeyForATypedTenantMakesTheCurrentContext) {
  // The address is trimmed and loses "/hub". The empty second line takes the default, an API key.
  lines = {"  tenant.eu.example.com/hub  ", ""};
  auto got = setupContext(Options());
  ASSERT_TRUE(got) << got.error().message();
  EXPECT_EQ(*got, "tenant.eu.example.com");
  // The text is compared whole, so the order of the questions is fixed too. The link to the key
  // page is built from the cleaned address.
  EXPECT_EQ(
      out.str(),
      "Acquiring access to Kivo Cloud\n\n"
      "Specify your tenant URL, usually in the form: https://<tenant>.<region>.kivocloud.dev\n"
      "Where <tenant> is the name of the tenant and <region> is eu, us, ap, etc...\n"
      "Enter tenant url: "
      "Specify what type of authentication that should be used i.e API-Key (A) or OAuth (O). Default is "
      "API-Key (A).\nA/O?: \n"
      "To complete this setup you must be assigned the Manage API-Key permission.\n"
      "If you're unsure, you can ask your tenant-admin.\n"
      "To generate a new API-key, go to https://tenant.eu.example.com/settings/api-keys\n\n"
      "API-key: \n");
  ASSERT_EQ(created.size(), 1u);
  EXPECT_EQ(created[0].first, "tenant.eu.example.com");
  EXPECT_EQ(
      created[0].second,
      (dynconf::Map{{"server-type", dynconf::Value("cloud")},
                    {"server", dynconf::Value("https://tenant.eu.example.com")},
                    {"headers", dynconf::Value(dynconf::StringMap{{"Authorization", "Bearer s3cret"}})}}));
  EXPECT_EQ(used, std::vector<std::string>{"tenant.eu.example.com"});
}

TEST_F(SetupContextTest, AnOAuthClientForAGivenServerAndName) {
  // The whole word is accepted with blanks around it; the failure cases below use just "o". With
  // the server given there is no tenant question, so the first line answers the kind of
  // credential.
  lines = {" OAuth ", " client-1 "};
  auto got = setupContext(Options("https://t.example.com:8443", "mine"));
  ASSERT_TRUE(got) << got.error().message();
  EXPECT_EQ(*got, "mine");
  EXPECT_EQ(out.str().find("Enter tenant url"), std::string::npos);
  EXPECT_NE(out.str().find("Client ID: \n\nClient Secret: \n"), std::string::npos) << out.str();
  ASSERT_EQ(created.size(), 1u);
  EXPECT_EQ(created[0].second, (dynconf::Map{{"server-type", dynconf::Value("cloud")},
                                             {"server", dynconf::Value("https://t.example.com:8443")},
                                             {"oauth-client-id", dynconf::Value("client-1")},
                                             {"oauth-client-secret", dynconf::Value("s3cret")}}));
  EXPECT_EQ(used, std::vector<std::string>{"mine"});
}

TEST_F(SetupContextTest, NothingIsMadeWhenTheSetUpCannotFinish) {
  struct Case {
    std::string what;
    std::deque<std::string> lines;
    bool secret_fails;
    std::string want;
  };
  // The first case has no lines to read and still fails with the name's message rather than "EOF",
  // so the name is checked before any answer is read.
  const std::vector<Case> cases = {
      {"an existing name", {}, false, "context already exists with name 'taken'"},
      {"no answer to the kind of credential", {}, false, "EOF"},
      {"no console for the key", {"a"}, true, "no console"},
      {"no console for the secret", {"o", "id"}, true, "no console"},
  };
  for (const auto& c : cases) {
    lines = c.lines;
    existing = {"taken"};
    // The secret is set anew for each case, since a failing one would otherwise carry over to the
    // next.
    secret = c.secret_fails ? Expected<std::string>(std::unexpected(Error("no console"))) : std::string("k");
    out.str("");
    auto got = setupContext(Options("t.example.com", c.what == "an existing name" ? "taken" : "fresh"));
    ASSERT_FALSE(got) << c.what;
    EXPECT_EQ(got.error().message(), c.want) << c.what;
  }
  // Checked once after the loop: none of the four failures created a context or changed the
  // current one.
  EXPECT_TRUE(created.empty());
  EXPECT_TRUE(used.empty());
}

TEST_F(SetupContextTest, AnExistingContextIsNamedOnTheOutputBeforeAnythingIsAsked) {
  existing = {"taken"};
  auto got = setupContext(Options("t.example.com", "taken"));
  ASSERT_FALSE(got);
  // Comparing the whole output shows that no question follows the message.
  EXPECT_EQ(
      out.str(),
      "A context already exists with name 'taken'. Please provide a unique context name using 'kivo context "
      "init <context name>'\n");
}

}  // namespace
}  // namespace kivo::login
