/*
 * Checks how the RPC caller opens a websocket to an engine and what it sends on the way: session
 * header, cookies, CSRF token and app id. Settings are read from command line arguments, a caller
 * is made from them, and a fake engine records handshakes and plain HTTP requests for comparison.
 * Opening an app passes through several steps that can each fail: finding the id by REST for
 * cloud, fetching a token for Windows, the handshake, the greeting and the opening itself. The
 * tests pin the message of each and show that early failures never reach the engine.
 */
#include "internal/rpc/rpc.h"

#include <gtest/gtest.h>

#include <fstream>
#include <future>
#include <sstream>

#include "tests/fakes/deadlines.h"
#include "tests/fakes/fake_engine.h"
#include "tests/fakes/http_server.h"
#include "tests/internal/dynconf/settings_fixture.h"

namespace kivo::testing {
namespace {

// Decodes standard Base64 so that tests can read the session header. Each character adds 6 bits,
// and a byte is taken from the top as soon as 8 are there. For "TW" the values 19 and 22 give 1238
// in 12 bits; shifted right by the 4 left over, that is 77, the letter M. The input must use only
// the standard alphabet and padding, as other characters are not detected.
std::string Unbase64(const std::string& in) {
  static const std::string kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  uint32_t buf = 0;
  int bits = 0;
  for (char c : in) {
    // Padding ends the data, and the fewer than 8 bits still held are dropped.
    if (c == '=') break;
    // Old bits are pushed out at the top of the 32 bit value, which is harmless because their
    // bytes have been written already.
    buf = (buf << 6) | static_cast<uint32_t>(kAlphabet.find(c));
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out += static_cast<char>((buf >> bits) & 0xff);
    }
  }
  return out;
}

// Adds a fake engine and output streams to the settings fixture. Tests register apps or routes on
// the engine, build settings that point at its address and open sockets through a caller.
class RpcTest : public SettingsTest {
 protected:
  // Reads the arguments as a command line would give them and then settles the server type. The
  // settings are given the fixture's streams, so they should not be used beyond the test.
  std::shared_ptr<boot::CommonSettings> Settings(std::vector<std::string> args) {
    auto dyn = Read(args);
    auto s = boot::NewCommonSettings(dyn, out_, err_);
    EXPECT_TRUE(s) << s.error().message();
    auto st = (*s)->SetServerType();
    EXPECT_TRUE(st) << st.error().message();
    return *s;
  }
  void AddApp(const std::string& id) {
    fakes::FakeEngine::App app;
    app.id = id;
    engine_.AddApp(app);
  }
  std::ostringstream out_, err_;
  fakes::FakeEngine engine_;
};

TEST_F(RpcTest, OpensAnExistingAppByIdWithASessionHeader) {
  AddApp("app-1");
  auto s =
      Settings({"--server", engine_.Url("/app/engineData"), "--server-type", "engine", "--app", "app-1"});
  rpc::Caller caller(s);
  auto socket = caller.OpenAppSocket(context::Context(), false);
  ASSERT_TRUE(socket) << socket.error().message();
  EXPECT_TRUE(socket->doc.Exists());
  auto handshakes = engine_.handshakes();
  ASSERT_EQ(handshakes.size(), 1u);
  // The header value is Base64 text. Decoded, it holds the app id, the ttl, a flag and the random
  // part of this process, here "-app-1-0-false-" and the random text.
  std::string id = Unbase64(handshakes[0].Header("X-Kivo-Session"));
  EXPECT_EQ(id.rfind("kivo-cli-", 0), 0u) << id;
  EXPECT_NE(id.find("-app-1-0-false-" + rpc::ProcessRandom()), std::string::npos) << id;
  socket->global.DisconnectFromServer();
}

// With a ttl of 30 the text ends after the flag, so nothing random stops a later run from naming
// the same session. With ttl 0 a random part follows, but it is fixed for the process: two calls
// give equal ids and thus share a session.
TEST_F(RpcTest, SessionIdWithoutRandomPartUnlessTtlIsZero) {
  auto with_ttl = rpc::SessionIDText("A", false, "30");
  ASSERT_TRUE(with_ttl);
  EXPECT_TRUE(with_ttl->ends_with("-A-30-false")) << *with_ttl;
  auto zero1 = rpc::SessionIDText("A", true, "0");
  auto zero2 = rpc::SessionIDText("A", true, "0");
  ASSERT_TRUE(zero1 && zero2);
  EXPECT_TRUE(zero1->ends_with("-A-0-true-" + rpc::ProcessRandom()));
  EXPECT_EQ(*zero1, *zero2);
}

// A session header from the user wins over the generated one and is sent as given, without Base64.
TEST_F(RpcTest, GivenSessionHeaderIsSentUnchanged) {
  AddApp("app-1");
  auto s = Settings({"--server", engine_.Url("/app/engineData"), "--server-type", "engine", "--app", "app-1",
                     "--headers", "X-Kivo-Session=mine"});
  auto socket = rpc::Caller(s).OpenAppSocket(context::Context(), false);
  ASSERT_TRUE(socket) << socket.error().message();
  EXPECT_EQ(engine_.handshakes().at(0).Header("X-Kivo-Session"), "mine");
  socket->global.DisconnectFromServer();
}

TEST_F(RpcTest, MissingAppFailsWithoutCreateAndIsCreatedAndRecordedWithIt) {
  auto s =
      Settings({"--server", engine_.Url("/app/engineData"), "--server-type", "engine", "--app", "Budget"});
  auto refused = rpc::Caller(s).OpenAppSocket(context::Context(), false);
  ASSERT_FALSE(refused);
  // A search for the prefix at position 0 only means "starts with"; the engine's own reason
  // follows and is not fixed here.
  EXPECT_EQ(refused.error().message().rfind("could not open app with ID 'Budget': ", 0), 0u)
      << refused.error().message();
  // The refused attempt must not leave a new app on the engine.
  EXPECT_TRUE(engine_.app_ids().empty());

  auto created = rpc::Caller(s).OpenAppSocket(context::Context(), true);
  ASSERT_TRUE(created) << created.error().message();
  ASSERT_EQ(engine_.app_ids().size(), 1u);
  created->global.DisconnectFromServer();
  // Creating the app also stores its name with the id the engine gave it, under a namespace taken
  // from the settings. Later commands can then use "Budget" and reach the same app.
  auto host = s->AppIdMappingNamespace();
  ASSERT_TRUE(host);
  auto looked = boot::ApplyNameToIDTransformation(*host, "Budget");
  ASSERT_TRUE(looked) << looked.error().message();
  EXPECT_TRUE(looked->found);
  EXPECT_EQ(looked->id, engine_.app_ids()[0]);
}

// The state named in the greeting becomes the reason. If the greeting names none, the message ends
// after the colon, but the connection is still refused.
TEST_F(RpcTest, GreetingStatesThatAreRefused) {
  struct Case {
    std::vector<std::string> greeting;
    std::string want;
  } cases[] = {
      {{fakes::FakeEngine::OnConnected("SESSION_ERROR_LIMIT_EXCEEDED")},
       "could not connect to engine: SESSION_ERROR_LIMIT_EXCEEDED"},
      {{R"({"jsonrpc":"2.0","method":"OnConnected","params":{}})"}, "could not connect to engine: "},
  };
  for (const auto& c : cases) {
    engine_.SetGreeting(c.greeting);
    auto s = Settings({"--server", engine_.Url("/app/engineData"), "--server-type", "engine", "--app", "x"});
    auto r = rpc::Caller(s).OpenAppSocket(context::Context(), false);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), c.want);
  }
}

TEST_F(RpcTest, AnEngineThatNeverGreetsOrGreetsWithGarbageEndsTheWait) {
  // Shortens the waiting times while it is alive, hence the 300ms in the messages. It has to exist
  // before the first socket is opened.
  fakes::ShortDeadlines quick;
  struct Case {
    std::vector<std::string> greeting;
    std::string want;
  } cases[] = {
      {{}, "could not connect to engine: the engine sent no greeting within 300ms"},
      // Notifications of other topics do not stretch the wait.
      {{R"({"jsonrpc":"2.0","method":"OnTick","params":{}})"},
       "could not connect to engine: the engine sent no greeting within 300ms"},
      {{"OnConnected"},
       "could not connect to engine: the engine sent a message that is not JSON (invalid character 'O' looking "
       "for beginning of value): \"OnConnected\""},
  };
  for (const auto& c : cases) {
    engine_.SetGreeting(c.greeting);
    auto s = Settings({"--server", engine_.Url("/app/engineData"), "--server-type", "engine", "--app", "x"});
    // The call runs on a thread of its own so that the test can see whether it returns in time.
    // The 60 seconds are 200 times the deadline, enough even for a slow machine.
    auto r = std::async(std::launch::async, [&] { return rpc::Caller(s).OpenAppSocket(context::Context(), false); });
    ASSERT_EQ(r.wait_for(std::chrono::seconds(60)), std::future_status::ready);
    auto socket = r.get();
    ASSERT_FALSE(socket);
    EXPECT_EQ(socket.error().message(), c.want);
  }
}

TEST_F(RpcTest, ConnectHintsComeFromTheStatusCode) {
  // The same settings meet two refusals. 403 gives the hint about a rejected websocket connection
  // and 401 the one about credentials.
  engine_.RefuseHandshakes(403, "no");
  auto s = Settings({"--server", engine_.Url("/app/engineData"), "--server-type", "engine", "--app", "x"});
  auto r = rpc::Caller(s).OpenAppSocket(context::Context(), false);
  ASSERT_FALSE(r);
  const std::string& m = r.error().message();
  EXPECT_EQ(m.rfind("could not connect to engine on ws://", 0), 0u) << m;
  EXPECT_NE(m.find("\n       The server rejected the websocket connection (403 Forbidden)."),
            std::string::npos)
      << m;

  engine_.RefuseHandshakes(401);
  r = rpc::Caller(s).OpenAppSocket(context::Context(), false);
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().message().find("incorrect or no authorization credentials"), std::string::npos);

  // A plain error whose words mention 403 or x509 gets the no-engine hint.
  Error plain("dial tcp: 403 x509 words only");
  EXPECT_NE(rpc::WrapConnectError(plain, "ws://h").message().find("no engine running"), std::string::npos);
}

// Cloud and Windows are refused by server type, each with a message of its own, so the example
// hosts play no part in the result.
TEST_F(RpcTest, OpenGlobalSocketByServerType) {
  auto cloud = Settings({"--server", "https://tenant.example", "--server-type", "cloud"});
  auto r = rpc::Caller(cloud).OpenGlobalSocket(context::Context());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "not implemented for Kivo Cloud yet");
  auto win = Settings({"--server", "https://win.example", "--server-type", "windows"});
  r = rpc::Caller(win).OpenGlobalSocket(context::Context());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "not implemented for Kivo Mirra Enterprise on Windows yet");
}

// The missing app is reported before any attempt to reach the host; otherwise a connection error
// would hide the real cause.
TEST_F(RpcTest, CloudWithoutAppFailsBeforeConnecting) {
  auto cloud = Settings({"--server", "https://tenant.example", "--server-type", "cloud"});
  auto r = rpc::Caller(cloud).OpenAppSocket(context::Context(), false);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "no app specified");
}

// An escaped quote must not end the password early, or the rest, "ecret", would stay readable.
// Blanks around the colon are kept, and an empty password is masked too, so the output does not
// reveal that it was empty. A token is masked up to the next parameter, and text without either
// stays unchanged.
TEST(RpcMasking, PasswordsAndTokens) {
  EXPECT_EQ(rpc::MaskPasswords(R"({"params":[{"kName":"x","kPassword":"s\"ecret","kUserName":"u"}]})"),
            R"({"params":[{"kName":"x","kPassword":"**omitted**","kUserName":"u"}]})");
  EXPECT_EQ(rpc::MaskPasswords(R"({"kPassword" : "a","b":{"kPassword":""}})"),
            R"({"kPassword" : "**omitted**","b":{"kPassword":"**omitted**"}})");
  EXPECT_EQ(rpc::MaskPasswords("no secrets"), "no secrets");
  EXPECT_EQ(rpc::MaskCsrfToken("wss://h/app/1?kivo-csrf-token=abc%2Bd&x=1"),
            "wss://h/app/1?kivo-csrf-token=**omitted**&x=1");
  EXPECT_EQ(rpc::MaskCsrfToken("wss://h/app/1?reload=1"), "wss://h/app/1?reload=1");
}

}  // namespace
}  // namespace kivo::testing

namespace kivo::testing {
namespace {

TEST_F(RpcTest, OnPremiseTokenIsEscapedIntoTheUrlAndOnlyUsedOn204) {
  // The token contains characters with a meaning in a query. Unescaped, its "&" would start a new
  // parameter and the server would see only a part of the token.
  engine_.SetHttpRoute("/tov/csrftoken", {204, {{"Kivo-Csrf-Token", "a+b&c=d"}}, ""});
  auto s = Settings({"--server", engine_.HttpUrl(), "--server-type", "windows", "--app", "app-1"});
  auto r = rpc::Caller(s).OpenAppSocket(context::Context(), false);
  auto handshakes = engine_.handshakes();
  ASSERT_EQ(handshakes.size(), 1u) << (r ? "" : r.error().message());
  EXPECT_NE(handshakes[0].target.find("kivo-csrf-token=a%2Bb%26c%3Dd"), std::string::npos)
      << handshakes[0].target;
  // No app was added to the engine, so opening may fail after the handshake. Only the handshake
  // matters here, and a socket is closed just in case there is one.
  if (r) r->global.DisconnectFromServer();

  // With status 200 the token header is ignored, yet the connection is still tried, now without a
  // token.
  engine_.SetHttpRoute("/tov/csrftoken", {200, {{"Kivo-Csrf-Token", "zzz"}}, ""});
  r = rpc::Caller(s).OpenAppSocket(context::Context(), false);
  handshakes = engine_.handshakes();
  ASSERT_EQ(handshakes.size(), 2u);
  EXPECT_EQ(handshakes[1].target.find("kivo-csrf-token"), std::string::npos) << handshakes[1].target;
  if (r) r->global.DisconnectFromServer();
}

TEST_F(RpcTest, CloudAppNamesAreLookedUpThroughTheRestSearch) {
  const std::string id = "0a1b2c3d-0000-4000-8000-00000000abcd";
  AddApp(id);
  // The search also returns a similar name, "Sales Report 2", and lists it first. Only the exact
  // name may be taken.
  const std::string items = R"({"data":[{"name":"Sales Report 2","resourceId":"x"},)"
                            R"({"name":"Sales Report","resourceId":")" + id + R"("}]})";
  engine_.SetHttpRoute("/api/v1/items", {200, {{"Content-Type", "application/json"}}, items});
  auto s = Settings({"--server", engine_.HttpUrl(), "--server-type", "cloud", "--app", "Sales Report"});
  auto socket = rpc::Caller(s).OpenAppSocket(context::Context(), false);
  ASSERT_TRUE(socket) << socket.error().message();
  socket->global.DisconnectFromServer();
  auto requests = engine_.http_requests();
  // The search is the only HTTP request, so no CSRF token is fetched for cloud.
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].target,
            "/api/v1/items?name=Sales%20Report&noActions=true&resourceType=app%2Ckaapp&sort=-updatedAt");
  ASSERT_EQ(engine_.handshakes().size(), 1u);
  EXPECT_NE(engine_.handshakes()[0].target.find(id), std::string::npos) << engine_.handshakes()[0].target;

  // Two apps of exactly that name, and a failing search: the REST caller's own errors, and no
  // engine connection.
  engine_.SetHttpRoute("/api/v1/items", {200, {{"Content-Type", "application/json"}},
                                         R"({"data":[{"name":"Twin","resourceId":"a"},)"
                                         R"({"name":"Twin","resourceId":"b"}]})"});
  auto twins = rpc::Caller(Settings({"--server", engine_.HttpUrl(), "--server-type", "cloud", "--app", "Twin"}))
                   .OpenAppSocket(context::Context(), false);
  ASSERT_FALSE(twins);
  EXPECT_EQ(twins.error().message(), "there are multiple apps matching the provided name: Twin");
  engine_.SetHttpRoute("/api/v1/items",
                       {500, {{"Content-Type", "application/json"}}, R"({"errors":[{"title":"boom"}]})"});
  auto broken = rpc::Caller(Settings({"--server", engine_.HttpUrl(), "--server-type", "cloud", "--app", "Any"}))
                    .OpenAppSocket(context::Context(), false);
  ASSERT_FALSE(broken);
  EXPECT_NE(broken.error().message().find("\"title\": \"boom\""), std::string::npos) << broken.error().message();
  // Still the one handshake of the successful case: neither of the two failures got as far as the
  // engine.
  EXPECT_EQ(engine_.handshakes().size(), 1u);
}

TEST_F(RpcTest, OnPremiseTokenRequestCarriesTheKeyAndTheStoredLoginCookies) {
  // The store has one file for each host and port, so the name must be built from the port the
  // fake engine is listening on.
  const std::string cookie_file =
      ".cookiestore/.cookiestore-127.0.0.1_" + std::to_string(engine_.port());
  Write(cookie_file, R"([{"name":"X-Kivo-Session","value":"s1","quoted":false}])");
  engine_.SetHttpRoute("/tov/csrftoken",
                       {204, {{"Kivo-Csrf-Token", "t"}, {"Set-Cookie", "proxy=p2; Path=/"}}, ""});
  auto s = Settings({"--server", engine_.HttpUrl(), "--server-type", "windows", "--app", "app-1"});
  AddApp("app-1");
  auto r = rpc::Caller(s).OpenAppSocket(context::Context(), false);
  ASSERT_TRUE(r) << r.error().message();
  r->global.DisconnectFromServer();
  auto requests = engine_.http_requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].target.rfind("/tov/csrftoken?xrfKey=", 0), 0u) << requests[0].target;
  // The key itself differs, so only its length of 16 characters is checked.
  EXPECT_EQ(requests[0].target.size(), std::string("/tov/csrftoken?xrfKey=").size() + 16);
  EXPECT_EQ(requests[0].Header("Cookie"), "X-Kivo-Session=s1");
  // The cookie the token answer set is kept, and the handshake carries both.
  EXPECT_NE(ReadFile(cookie_file).find("proxy"), std::string::npos) << ReadFile(cookie_file);
  ASSERT_EQ(engine_.handshakes().size(), 1u);
  // The stored login cookie comes first and the one from the token answer after it. The handshake
  // needs both, so the answer's cookies must be merged before the socket is opened.
  EXPECT_EQ(engine_.handshakes()[0].Header("Cookie"), "X-Kivo-Session=s1; proxy=p2");
}

// The engine redirects the token request to another port. The redirect is followed, but neither
// the stored cookie nor the authorization header may go along; the first request to the engine
// itself does carry the header.
TEST_F(RpcTest, OnPremiseTokenRedirectedElsewhereGetsNoCredentials) {
  Write(".cookiestore/.cookiestore-127.0.0.1_" + std::to_string(engine_.port()),
        R"([{"name":"X-Kivo-Session","value":"s1","quoted":false}])");
  fakes::HttpServer other;
  other.Reply("GET", "/tov/csrftoken", fakes::FakeResponse::Text(204, ""));
  engine_.SetHttpRoute("/tov/csrftoken", {302, {{"Location", other.base_url() + "/tov/csrftoken"}}, ""});
  auto s = Settings({"--server", engine_.HttpUrl(), "--server-type", "windows", "--app", "app-1", "--headers",
                     "Authorization=Bearer secret"});
  AddApp("app-1");
  auto r = rpc::Caller(s).OpenAppSocket(context::Context(), false);
  if (r) r->global.DisconnectFromServer();
  ASSERT_EQ(other.request_count(), 1u);
  auto got = other.requests()[0];
  EXPECT_FALSE(got.HasHeader("Cookie"));
  EXPECT_FALSE(got.HasHeader("Authorization"));
  EXPECT_EQ(engine_.http_requests()[0].Header("Authorization"), "Bearer secret");
}

}  // namespace
}  // namespace kivo::testing

#include "internal/commands/engine/engineutils/states.h"

namespace kivo::testing {
namespace {

TEST_F(RpcTest, AlternateStatesAddRemoveAndCaseSensitiveLookup) {
  fakes::FakeEngine::App app;
  app.id = "app-1";
  app.states = {"Left"};
  engine_.AddApp(app);
  auto s =
      Settings({"--server", engine_.Url("/app/engineData"), "--server-type", "engine", "--app", "app-1"});
  auto socket = rpc::Caller(s).OpenAppSocket(context::Context(), false);
  ASSERT_TRUE(socket) << socket.error().message();
  context::Context ctx;
  EXPECT_EQ(engineutils::ListAlternateStates(ctx, socket->doc), std::vector<std::string>{"Left"});
  // Names are compared with their case, so "left" does not match "Left" and nothing is removed.
  auto st = engineutils::RemoveAlternateState(ctx, socket->doc, "left");
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(), "no alternate state with the name 'left' found in the app");
  // One state is added before the other is removed, so the final list shows both effects: "Left"
  // is gone and "Right" remains.
  ASSERT_TRUE(engineutils::AddAlternateState(ctx, socket->doc, "Right"));
  ASSERT_TRUE(engineutils::RemoveAlternateState(ctx, socket->doc, "Left"));
  EXPECT_EQ(engineutils::ListAlternateStates(ctx, socket->doc), std::vector<std::string>{"Right"});
  socket->global.DisconnectFromServer();
}

}  // namespace
}  // namespace kivo::testing
