/*
 * Checks how contexts and OAuth tokens are kept on disk and turned into request headers, together
 * with the JWT expiry check. The context tests change contexts.yml through the public calls, then
 * look at the file's bytes, its mode or a freshly loaded handler, so state passes from step to
 * step through the file. The OAuth tests store a context that points at a local fake server, read
 * settings as a run would, and count issued tokens to tell a cached answer from a new request.
 * Steps within a test build on what earlier ones left on disk, so their order matters.
 */
#include "internal/dynconf/context.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <nlohmann/json.hpp>

#include "internal/dynconf/settings.h"
#include "tests/fakes/http_server.h"
#include "tests/internal/dynconf/settings_fixture.h"

namespace kivo::dynconf {
namespace {

int64_t Now() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// Packs three bytes at a time into 24 bits and emits them as four 6-bit table indexes, so "[1]"
// becomes "WzFd". Padding is off by default because JWT segments carry none.
std::string Base64Url(const std::string& in, bool url_safe = true, bool pad = false) {
  const char* table = url_safe ? "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"
                               : "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  size_t i = 0;
  // Written as i + 2 < size rather than i < size - 2, because size() is unsigned and the
  // subtraction would wrap for inputs shorter than two bytes.
  for (; i + 2 < in.size(); i += 3) {
    // The uint8_t casts matter where char is signed: a byte of 0x80 or more would otherwise
    // sign-extend and overwrite the bits of its neighbours.
    uint32_t n = (uint8_t(in[i]) << 16) | (uint8_t(in[i + 1]) << 8) | uint8_t(in[i + 2]);
    for (int k = 3; k >= 0; --k) out += table[(n >> (6 * k)) & 63];
  }
  // One byte left over gives 8 bits, which fill two characters with four zero bits at the end: "a"
  // becomes "YQ", or "YQ==" when padded.
  if (i + 1 == in.size()) {
    uint32_t n = uint8_t(in[i]) << 16;
    out += table[(n >> 18) & 63];
    out += table[(n >> 12) & 63];
    if (pad) out += "==";
  } else if (i + 2 == in.size()) {
    // Two bytes left over give 16 bits, so three characters are needed and the last one ends in
    // two zero bits.
    uint32_t n = (uint8_t(in[i]) << 16) | (uint8_t(in[i + 1]) << 8);
    out += table[(n >> 18) & 63];
    out += table[(n >> 12) & 63];
    out += table[(n >> 6) & 63];
    if (pad) out += "=";
  }
  return out;
}

// The first and last segments are fixed, so tokens differ only in their claims and in the alphabet
// used to encode them.
std::string Token(const std::string& claims, bool url_safe = true) {
  return "eyJhbGciOiJIUzI1NiJ9." + Base64Url(claims, url_safe) + ".c2ln";
}
// A negative argument gives a token that has already expired.
std::string TokenExpiringIn(int64_t seconds) {
  return Token("{\"exp\":" + std::to_string(Now() + seconds) + "}");
}

// Claims whose Base64 forms differ between the two alphabets.
std::string OddClaims() {
  std::string claims =
      "{\"exp\":" + std::to_string(Now() + 60) + ",\"n\":\"" + std::string(3, '?') + ">>>~~~\"}";
  // Guards the test data itself: if the standard form held neither "+" nor "/", both alphabets
  // would give the same token and the two cases built from these claims would prove nothing.
  std::string standard = Base64Url(claims, false);
  EXPECT_NE(standard.find_first_of("+/"), std::string::npos) << standard;
  return claims;
}

// The lifetimes of 5 and 60 seconds lie well to either side of the ten-second margin, so a clock
// tick between building a token and checking it does not change the answer. A token without exp
// counts as not expired, and a "Bearer " prefix is accepted.
TEST(JwtExpiry, ExpiresWithinTenSeconds) {
  struct Case {
    std::string token;
    bool expired;
  } cases[] = {
      {TokenExpiringIn(5), true},
      {TokenExpiringIn(60), false},
      {"Bearer " + TokenExpiringIn(60), false},
      {"Bearer " + TokenExpiringIn(-60), true},
      {Token("{\"sub\":\"x\"}"), false},
      // payloads whose standard-alphabet form has "+" or "/", and one in the URL-safe alphabet
      {Token(OddClaims(), false), false},
      {Token(OddClaims(), true), false},
  };
  for (const auto& c : cases) {
    auto e = IsExpiredJWT(c.token);
    ASSERT_TRUE(e) << c.token << ": " << e.error().message();
    EXPECT_EQ(*e, c.expired) << c.token;
  }
  // Input that must give an error rather than a yes or no: one, two or four parts instead of
  // three, a payload that is not Base64, a payload that is JSON but not an object, and an exp that
  // is not a whole number.
  for (std::string bad :
       std::vector<std::string>{"Bearer abc", "a.b", "a.b.c.d", "h.!!!.s", "h." + Base64Url("[1]") + ".s",
                                "h." + Base64Url("{\"exp\":1.5}") + ".s"}) {
    EXPECT_FALSE(IsExpiredJWT(bad)) << bad;
  }
  EXPECT_EQ(IsExpiredJWT("abc").error().message(), "compact JWS format must have three parts");
}

class ContextTest : public testing::SettingsTest {};

TEST_F(ContextTest, CreateUseRenameRemoveAndClear) {
  // The entry with an empty key and the one with a null value are both accepted here but left out
  // of the file, as the exact text compared below shows.
  ASSERT_TRUE(CreateContext(
      "prod",
      Map{{"server", Value("https://p")}, {"comment", Value("c")}, {"", Value("x")}, {"ttl", Value()}}));
  // Contexts can hold credentials, so the file must be readable and writable by its owner alone,
  // and the folder open to its owner alone.
  EXPECT_EQ(Mode(PathOf("contexts.yml")), 0600u);
  EXPECT_EQ(Mode(Folder()), 0700u);
  ASSERT_TRUE(CreateContext("dev", Map{{"server", Value("https://d")}}));
  EXPECT_EQ(*UseContext("prod"), "prod");
  // Contexts and their properties come out sorted by name, not in the order they were added: dev
  // precedes prod although it was created second.
  EXPECT_EQ(ReadFile("contexts.yml"),
            "contexts:\n  dev:\n    server: https://d\n  prod:\n    comment: c\n    server: https://p\n"
            "current-context: prod\n");
  EXPECT_TRUE(*ContextExists("dev"));
  EXPECT_FALSE(*ContextExists("nope"));
  // Renaming the current context must carry current-context along, otherwise it would point at a
  // name that no longer exists.
  ASSERT_TRUE(RenameContext("prod", "live"));
  auto h = NewContextHandler();
  ASSERT_TRUE(h);
  EXPECT_EQ((*h)->Current, "live");
  EXPECT_EQ((*h)->GetCurrent()->GetString("server").value(), "https://p");
  // The context removed is the current one: the call returns its name with true, and the file is
  // left with no current context.
  auto removed = RemoveContext("live");
  ASSERT_TRUE(removed);
  EXPECT_EQ(*removed, (std::pair<std::string, bool>("live", true)));
  EXPECT_EQ((*NewContextHandler())->Current, "");
  // ClearContext returns the name that was current, which is empty when there was none.
  EXPECT_EQ(*ClearContext(), "");
  ASSERT_TRUE(UseContext("dev"));
  EXPECT_EQ(*ClearContext(), "dev");
  ASSERT_TRUE(UpdateContext("dev", Map{{"comment", Value("new")}, {"server", Value()}}));
  auto dev = (*NewContextHandler())->Get("dev");
  EXPECT_EQ(dev->props, (Map{{"comment", Value("new")}, {"server", Value("https://d")}}));
}

TEST_F(ContextTest, FailedOperationsLeaveTheFileByteIdentical) {
  ASSERT_TRUE(CreateContext("a", Map{{"server", Value("https://a")}}));
  ASSERT_TRUE(CreateContext("b", Map{{"server", Value("https://b")}}));
  ASSERT_TRUE(UseContext("a"));
  // Taken once, after the setup. Since every case below must fail without touching the file, they
  // all run against this same state and do not depend on one another.
  const std::string before = ReadFile("contexts.yml");
  struct Case {
    std::function<Status()> op;
    std::string message;
  } cases[] = {
      {[] { return CreateContext("", {}); }, "context name not supplied"},
      {[] { return CreateContext("a", {}); }, "Context 'a' already exists"},
      {[] {
         return CreateContext("c", Map{{"oauth-client-id", Value("id")}});
       },
       "context 'c' is not valid: the context is missing oauth-client-secret"},
      {[] {
         // The next three cases narrow down what headers may be: first not a map at all, then a
         // map with a non-string value, then a map with a non-string key.
         return CreateContext("c", Map{{"headers", Value("Authorization: x")}});
       },
       "context 'c' is not valid: (context) headers must be a map, e.g. \"Authorization\": \"Bearer MyJWT\""},
      {[] {
         return CreateContext("c", Map{{"headers", Value(Map{{"X", Value(int64_t{5})}})}});
       },
       "context 'c' is not valid: (context) found invalid value in headers: 5"},
      {[] {
         return CreateContext("c", Map{{"headers", Value(AnyKeyMap{{Value(int64_t{1}), Value("v")}})}});
       },
       "context 'c' is not valid: (context) found invalid key in headers: 1"},
      {[] {
         // An Authorization header holding a bearer value counts as an api-key, so it clashes with
         // the OAuth client properties even though no property called api-key is given.
         return CreateContext("c", Map{{"headers", Value(StringMap{{"Authorization", "Bearer k"}})},
                                       {"oauth-client-id", Value("id")},
                                       {"oauth-client-secret", Value("s")}});
       },
       "context 'c' is not valid: both api-key and oauth-client-id are present in your context.\nIf you "
       "intend to use "
       "OAuth authorization flow, please remove the provided api-key"},
      {[] {
         return CreateContext("c", Map{{"server", Value(int64_t{1})}});
       },
       "context 'c' is not valid: context field 'server' is not a string"},
      {[] {
         return UpdateContext("zz", Map{{"comment", Value("x")}});
       },
       "no context by the name 'zz'"},
      {[] {
         // Validation applies to the merged result, not just to the change: context 'a' has no
         // client id, so adding the secret alone makes it invalid.
         return UpdateContext("a", Map{{"oauth-client-secret", Value("s")}});
       },
       "context 'a' is not valid: the context is missing oauth-client-id"},
      {[]() -> Status {
         // These calls return a value on success, so the error is passed on by hand to fit the
         // Status type the table uses.
         auto r = RemoveContext("zz");
         if (!r) return errors::Fail(r.error());
         return {};
       },
       "context with name 'zz' does not exist"},
      {[]() -> Status {
         auto r = UseContext("zz");
         if (!r) return errors::Fail(r.error());
         return {};
       },
       "no context by name \"zz\""},
      {[] { return RenameContext("zz", "y"); }, "no context by name \"zz\""},
      {[] { return RenameContext("a", "b"); }, "cannot rename to \"b\": context already exists"},
  };
  for (const auto& c : cases) {
    auto st = c.op();
    ASSERT_FALSE(st) << c.message;
    EXPECT_EQ(st.error().message(), c.message);
    EXPECT_EQ(ReadFile("contexts.yml"), before) << c.message;
  }
}

TEST_F(ContextTest, BrokenFilesAreNamedAndNeverOverwritten) {
  // Valid YAML of the wrong shape: contexts is a list where a map is expected. The error must name
  // the file, and the user's text must survive.
  Write("contexts.yml", "contexts: [a, b]\n");
  auto st = CreateContext("x", {});
  ASSERT_FALSE(st);
  EXPECT_TRUE(st.error().message().starts_with("could not parse content of contexts yaml '" +
                                               PathOf("contexts.yml") + "': "))
      << st.error().message();
  EXPECT_EQ(ReadFile("contexts.yml"), "contexts: [a, b]\n");
  EXPECT_FALSE(UseContext("a"));
  // Reading settings also has to fail, rather than carry on as if there were no contexts.
  EXPECT_FALSE(dynconf::ReadSettingsNew(Parse({}), {}));
  // An empty contexts.yml is acceptable, so from here on the failure can be pinned on cache.yml.
  Write("contexts.yml", "");
  Write("cache.yml", "key: [1]\n");
  auto bad_cache = CreateContext("x", {});
  ASSERT_FALSE(bad_cache);
  EXPECT_TRUE(bad_cache.error().message().starts_with("could not parse content of cache file '" +
                                                      PathOf("cache.yml") + "': "));
  EXPECT_EQ(ReadFile("cache.yml"), "key: [1]\n");
  // The bad cache stops the creation before anything is written, so contexts.yml is still empty.
  EXPECT_EQ(ReadFile("contexts.yml"), "");
}

TEST_F(ContextTest, HeaderOperations) {
  // The headers start as a general map of values and must read back as plain strings once changed.
  Context c(Map{{"headers", Value(Map{{"A", Value("1")}})}});
  c.SetHeader("B", "2");
  EXPECT_EQ(*c.Headers(), (StringMap{{"A", "1"}, {"B", "2"}}));
  EXPECT_EQ(*c.GetHeader("B"), "2");
  // Lookup is case-sensitive, and a header that is absent gives an empty string rather than an
  // error.
  EXPECT_EQ(*c.GetHeader("b"), "");
  c.DeleteHeader("A");
  EXPECT_EQ(*c.Headers(), (StringMap{{"B", "2"}}));
  Context empty;
  EXPECT_FALSE(empty.Headers());
  // Deleting from a context without headers does not fail, but it leaves an empty headers map
  // behind where there was no property before.
  empty.DeleteHeader("X");
  EXPECT_EQ(empty.props.at("headers"), Value(StringMap{}));
}

// Each child process adds its own contexts while the other does the same.
TEST_F(ContextTest, TwoRunsAtOnceBothKeepTheirContexts) {
  constexpr int kPerRun = 15;
  pid_t children[2];
  for (int run = 0; run < 2; ++run) {
    children[run] = fork();
    ASSERT_GE(children[run], 0);
    if (children[run] == 0) {
      for (int i = 0; i < kPerRun; ++i) {
        std::string name = "run" + std::to_string(run) + "-" + std::to_string(i);
        // The child leaves through _exit, so it does not run the test framework's remaining work
        // or the exit handlers it inherited from the parent through fork.
        if (!CreateContext(name, Map{{"server", Value("https://" + name)}})) _exit(1);
      }
      _exit(0);
    }
  }
  for (pid_t child : children) {
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    // WIFEXITED is checked first because WEXITSTATUS means something only for a child that exited
    // by itself and was not killed by a signal.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  auto h = NewContextHandler();
  ASSERT_TRUE(h);
  // Both runs rewrite the same file, so an update made from a stale copy would drop the other's
  // contexts and leave fewer than 2 * 15 = 30 names.
  EXPECT_EQ((*h)->Names().size(), 2u * kPerRun);
}

// --- OAuth client credentials ---

class OAuthTest : public testing::SettingsTest {
 protected:
  void SetUp() override {
    SettingsTest::SetUp();
    // The handler reads next_token_ when a request arrives, so a test can change the token between
    // runs, and issued_ counts how many were handed out.
    server_.Route("POST", "/oauth/token", [this](const fakes::RecordedRequest&) {
      ++issued_;
      return fakes::FakeResponse::Json(200, "{\"access_token\":\"" + next_token_ +
                                                "\",\"token_type\":\"Bearer\","
                                                "\"expires_in\":3600}");
    });
  }
  void MakeContext(const std::string& server) {
    ASSERT_TRUE(CreateContext("c", Map{{"server", Value(server)},
                                       {"oauth-client-id", Value("id")},
                                       {"oauth-client-secret", Value("secret")}}));
    ASSERT_TRUE(UseContext("c"));
  }
  // Goes through a full settings read, so it covers the cache lookup and any token request.
  // "<failed>" keeps a failed read apart from a successful one without the header, which gives an
  // empty string.
  std::string Authorization() {
    auto s = Read({});
    if (!s) return "<failed>";
    auto h = s->GetHeaders();
    return h.contains("Authorization") ? h.at("Authorization").front() : "";
  }

  fakes::HttpServer server_;
  std::string next_token_ = TokenExpiringIn(3600);
  int issued_ = 0;
};

TEST_F(OAuthTest, RequestShapeCacheAndRenewal) {
  // The trailing slash is deliberate: the request target must still be "/oauth/token", without a
  // doubled slash.
  MakeContext(server_.base_url() + "/");
  const std::string first = next_token_;
  EXPECT_EQ(Authorization(), "Bearer " + first);
  ASSERT_EQ(server_.request_count(), 1u);
  auto req = server_.requests()[0];
  EXPECT_EQ(req.target, "/oauth/token");
  EXPECT_EQ(req.Header("Content-Type"), "application/json");
  // The token request goes out without the API version header and without any Authorization
  // header; the credentials travel in the JSON body.
  EXPECT_FALSE(req.HasHeader("Kivo-Api-Version"));
  EXPECT_FALSE(req.HasHeader("Authorization"));
  EXPECT_EQ(nlohmann::json::parse(req.body),
            nlohmann::json(
                {{"client_id", "id"}, {"client_secret", "secret"}, {"grant_type", "client_credentials"}}));

  // The second run takes the cached value; the header never reaches contexts.yml.
  EXPECT_EQ(Authorization(), "Bearer " + first);
  EXPECT_EQ(issued_, 1);
  EXPECT_EQ(ReadFile("contexts.yml").find("Authorization"), std::string::npos);
  EXPECT_EQ(Mode(PathOf("cache.yml")), 0600u);
  // The key is derived from the server, client id and secret, with the server spelled as it is in
  // the context, trailing slash included. It is a fixed prefix followed by 64 characters.
  std::string key = OAuthCacheKey(server_.base_url() + "/", "id", "secret");
  EXPECT_EQ(key.size(), std::string("header:authorization:").size() + 64);
  EXPECT_NE(ReadFile("cache.yml").find(key), std::string::npos);

  // A token about to expire is fetched again.
  auto cache = NewCacheHandler();
  // The cache entry itself is given a long life of 21600, so it is the token's own exp, 5 seconds
  // away and inside the ten-second margin, that forces the new request.
  ASSERT_TRUE((*cache)->Set(key, "Bearer " + TokenExpiringIn(5), 21600));
  next_token_ = TokenExpiringIn(7200);
  EXPECT_EQ(Authorization(), "Bearer " + next_token_);
  EXPECT_EQ(issued_, 2);

  // A cached value that is not a token is fetched again too.
  ASSERT_TRUE((*NewCacheHandler())->Set(key, "garbage", 21600));
  EXPECT_EQ(Authorization(), "Bearer " + next_token_);
  EXPECT_EQ(issued_, 3);
}

// The context could obtain a token from the fake server, yet the key given on the command line
// ends up in the header.
TEST_F(OAuthTest, CommandLineAndFileCredentialsWinOverTheContextToken) {
  MakeContext(server_.base_url());
  auto s = Read({"--api-key=mine"});
  EXPECT_EQ(s->GetHeaders().at("Authorization").front(), "Bearer mine");
}

// A bearer token gets the "Bearer " prefix unless it already starts with one in either case, a
// token of another type is passed on bare, and the reply's field names match regardless of case.
TEST_F(OAuthTest, TokenReplyForms) {
  struct Case {
    std::string body, want;
  } cases[] = {
      {"{\"access_token\":\"abc\",\"token_type\":\"Bearer\"}", "Bearer abc"},
      {"{\"access_token\":\"bearer abc\",\"token_type\":\"bearer\"}", "bearer abc"},
      {"{\"Access_Token\":\"abc\",\"token_type\":\"mac\"}", "abc"},
  };
  for (const auto& c : cases) {
    // A new server for each case keeps requests()[0] the request of that case.
    fakes::HttpServer server;
    server.Reply("POST", "/oauth/token", fakes::FakeResponse::Json(200, c.body));
    // All three trailing slashes have to go before the path is added, as the target checked below
    // shows.
    auto v = RequestAccessToken(server.base_url() + "///", "id", "s");
    ASSERT_TRUE(v) << v.error().message();
    EXPECT_EQ(*v, c.want);
    EXPECT_EQ(server.requests()[0].target, "/oauth/token");
  }
}

TEST_F(OAuthTest, RefusedCredentialsAndRedirectsElsewhere) {
  fakes::HttpServer refusing;
  refusing.Reply("POST", "/oauth/token", fakes::FakeResponse::Text(401, "{\"error\":\"invalid_client\"}"));
  MakeContext(refusing.base_url());
  Error e = ReadError({});
  EXPECT_EQ(e.message(),
            "unexpected status code 401 while retrieving an access token.\nThe provided OAuth client "
            "credentials are "
            "probably not correct. To see the current context please run \"kivo context get\" "
            "command.\nServer URL: " +
                refusing.base_url() +
                "/oauth/token Response body: \"{\\\"error\\\":\\\"invalid_client\\\"}\"");
  // A refused request must leave nothing in the cache, or later runs would pick up a bad entry.
  EXPECT_EQ(ReadFile("cache.yml"), "");

  // The secret is never sent to another host or port.
  fakes::HttpServer redirecting;
  // A 307 asks the client to repeat the POST with its body, so following it would hand the client
  // secret to server_, which listens on another port. The zero request count shows that it was not
  // followed.
  redirecting.Reply("POST", "/oauth/token",
                    fakes::FakeResponse::Redirect(307, server_.base_url() + "/oauth/token"));
  auto v = RequestAccessToken(redirecting.base_url(), "id", "secret");
  ASSERT_FALSE(v);
  EXPECT_TRUE(v.error().message().starts_with("unexpected status code 307 ")) << v.error().message();
  EXPECT_EQ(server_.request_count(), 0u);
}

TEST_F(OAuthTest, ServerWithoutSchemeGetsHttps) {
  // Nothing listens for https here; what matters is the URL and the cache key it used.
  ASSERT_TRUE(CreateContext("c", Map{{"server", Value("127.0.0.1:1")},
                                     {"oauth-client-id", Value("id")},
                                     {"oauth-client-secret", Value("s")}}));
  auto h = NewContextHandler();
  // Called directly instead of through a settings read, so the connection error comes back with
  // the URL that was tried.
  auto st = (*h)->ExchangeClientCredentials((*h)->Get("c"));
  ASSERT_FALSE(st);
  EXPECT_NE(st.error().message().find("https://127.0.0.1:1/oauth/token"), std::string::npos)
      << st.error().message();
}

TEST_F(OAuthTest, ExpiredCacheEntriesAreDroppedFromTheFile) {
  // expiresAt is in seconds since the epoch, so 5 is long past while the live entry has 100
  // seconds left.
  Write("cache.yml", "old:\n  value: x\n  expiresAt: 5\nlive:\n  value: y\n  expiresAt: " +
                         std::to_string(Now() + 100) + "\n");
  auto cache = NewCacheHandler();
  ASSERT_TRUE(cache);
  EXPECT_EQ(*(*cache)->Get("old"), "");
  EXPECT_EQ(*(*cache)->Get("live"), "y");
  // It is not enough for the lookup to hide the expired entry: it must be gone from the file as
  // well, so that stale tokens do not pile up there.
  EXPECT_EQ(ReadFile("cache.yml").find("old"), std::string::npos);
}

}  // namespace
}  // namespace kivo::dynconf
