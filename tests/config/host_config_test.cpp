// The host configuration: base URLs per server type, the token and key, the server-type rules
// and the engine's path rewrite, and what requests carry as a result.
#include "config/host_config.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sstream>

#include "tests/fakes/http_server.h"

namespace kivo::config {
namespace {

using T = ServerType;

// A failed build is recorded as a test failure and handed on as a null pointer, because
// ASSERT_TRUE can't be used in a function that returns a value. The message is read only on
// failure.
std::shared_ptr<HostConfig> Make(std::string server, T type, http::Headers headers = {}) {
  HostSettings s;
  s.server = std::move(server);
  s.serverType = type;
  s.headers = std::move(headers);
  auto h = NewHostConfig(s);
  EXPECT_TRUE(h) << h.error().message();
  return h ? *h : nullptr;
}

// The cases show what becomes of each part of a server text. A bare name gets https for cloud and
// Windows, while the engine's two bare loopback hosts get http. For the engine, wss turns into
// https and ws into http, the port stays and the path goes. Windows keeps its path (/vproxy), and
// cloud drops path and query.
TEST(HostConfig, BaseURLPerServerType) {
  struct Case {
    std::string server;
    T type;
    std::string host;
  } cases[] = {
      {"tenant.example", T::kCloud, "https://tenant.example"},
      {"tenant.example", T::kWindows, "https://tenant.example"},
      {"localhost:9076", T::kEngine, "http://localhost:9076"},
      {"127.0.0.1", T::kEngine, "http://127.0.0.1"},
      {"wss://engine.example:9076/app/x", T::kEngine, "https://engine.example:9076"},
      {"ws://engine.example", T::kEngine, "http://engine.example"},
      {"https://mirra.example/vproxy", T::kWindows, "https://mirra.example/vproxy"},
      {"https://tenant.example/some/path?q=1", T::kCloud, "https://tenant.example"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.server);
    HostSettings s;
    s.server = c.server;
    s.serverType = c.type;
    auto h = NewHostConfig(s);
    ASSERT_TRUE(h) << h.error().message();
    EXPECT_EQ((*h)->Host(), c.host);
  }
  // The blank and the byte 0x7f spoil the host. Only the start of the message is compared, which
  // leaves the detail open.
  HostSettings bad;
  bad.server = "https://bad host\x7f";
  bad.serverType = T::kCloud;
  auto e = NewHostConfig(bad);
  ASSERT_FALSE(e);
  EXPECT_THAT(e.error().message(), ::testing::StartsWith("malformed server-url: "));
  HostSettings twice;
  twice.server = "https://a.example/x://y";
  twice.serverType = T::kWindows;
  EXPECT_EQ(NewHostConfig(twice).error().message(), "missing schema in host");
  // Calling the constructor directly goes round NewHostConfig(), so that validate() itself meets
  // an empty host.
  EXPECT_EQ(HostConfig("", NewAuthModule("", ""), {}, {}, T::kCloud, nullptr).validate().error().message(),
            "host not set");
}

// The Authorization header of the settings doesn't stay among the host's plain headers but comes
// back from Authorization(). A request built from both parts therefore carries it once.
TEST(HostConfig, TokenLeavesTheHeadersAndKeyIsPerRun) {
  http::Headers headers;
  headers.Set("Authorization", "Bearer abc");
  headers.Set("X-Other", "1");
  auto cloud = Make("tenant.example", T::kCloud, headers);
  EXPECT_FALSE(cloud->Headers().Has("Authorization"));
  EXPECT_EQ(cloud->Headers().Get("X-Other"), "1");
  auto [q, h] = cloud->Authorization();
  EXPECT_TRUE(q.empty());
  EXPECT_EQ(h.Values("Authorization"), (std::vector<std::string>{"Bearer abc"}));
  EXPECT_FALSE(h.Has("X-Kivo-XrfKey"));

  http::Headers raw;
  raw.Set("Authorization", "abc");
  EXPECT_EQ(Make("t.example", T::kCloud, raw)->Auth().token(), "abc");

  auto mirra = Make("mirra.example", T::kWindows);
  auto [q1, h1] = mirra->Authorization();
  auto [q2, h2] = mirra->Authorization();
  // The key is 16 upper-case hex digits, equal in query and header and unchanged on a second call,
  // so one host keeps one key.
  EXPECT_THAT(q1.Get("xrfKey"), ::testing::MatchesRegex("[0-9A-F]{16}"));
  EXPECT_EQ(q1.Get("xrfKey"), q2.Get("xrfKey"));
  EXPECT_EQ(h1.Get("X-Kivo-XrfKey"), q1.Get("xrfKey"));
  EXPECT_FALSE(h1.Has("Authorization"));
  // Equal settings still give different keys, so a key belongs to one host object and can't be
  // worked out from the settings.
  EXPECT_NE(Make("mirra.example", T::kWindows)->Auth().key(), mirra->Auth().key());
  EXPECT_EQ(Make("engine.example", T::kEngine)->Auth().key(), "");
}

TEST(HostConfig, RequestsCarryOneAuthorizationAndTheSameKey) {
  fakes::HttpServer s;
  s.Fallback([](const fakes::RecordedRequest&) { return fakes::FakeResponse::Json(200, "{}"); });
  http::Headers headers;
  headers.Set("Authorization", "Bearer tok");
  auto host = Make(s.base_url(), T::kWindows, headers);
  auto inv = *net::Invoker::NewInvoker(host);
  std::ostringstream out;
  for (int i = 0; i < 2; ++i) {
    net::CallOptions call;
    call.Path = "/api/v1/apps";
    call.OutputHandler = *output::NewHandler(out, false, "", output::Format::kStandard);
    ASSERT_TRUE(inv->Invoke(context::Background(), call));
  }
  auto reqs = s.requests();
  // Stops on a wrong count, since with an empty list the loop below would check nothing and pass.
  ASSERT_EQ(reqs.size(), 2u);
  for (const auto& r : reqs) {
    // Counted over the raw list, because Header() gives back a single value and couldn't show a
    // second copy.
    int auth = 0;
    for (const auto& [k, v] : r.headers) auth += (k == "Authorization");
    EXPECT_EQ(auth, 1);
    EXPECT_EQ(r.Header("Authorization"), "Bearer tok");
    EXPECT_EQ(r.target, "/api/v1/apps?xrfKey=" + host->Auth().key());
    EXPECT_EQ(r.Header("X-Kivo-XrfKey"), host->Auth().key());
  }
}

TEST(HostConfig, ServerTypeSupport) {
  struct Case {
    std::string command;
    T type;
    std::string error;
  } cases[] = {
      {"app ls", T::kEngine, ""},
      {"app ls", T::kWindows, ""},
      {"app ls", T::kCloud, ""},
      {"app export", T::kWindows,
       "operation unsupported for server-type \"windows\" (Kivo Mirra Enterprise on Windows). Supported "
       "server-types "
       "are: [\"engine\" \"cloud\"]"},
      {"application list", T::kEngine, ""},
      {"zam stream ls", T::kCloud,
       "operation unsupported for server-type \"cloud\" (Kivo Cloud). Supported server-types are: "
       "[\"windows\"]"},
      {"status", T::kEngine,
       "operation unsupported for server-type \"engine\" (Kivo Orb Engine). Supported server-types are: "
       "[\"cloud\" "
       "\"windows\"]"},
      {"space ls", T::kCloud, ""},
      {"space ls", T::kWindows,
       "operation unsupported for server-type \"windows\" (Kivo Mirra Enterprise on Windows). Supported "
       "server-types "
       "are: [\"cloud\"]"},
  };
  for (const auto& c : cases) {
    auto h = Make("x.example", c.type);
    auto st = h->IsServerTypeSupported(c.command);
    // A supported command yields an empty text, so one comparison covers both outcomes. In a
    // refusal the order of the listed types counts too, as in ["cloud" "windows"] for status.
    EXPECT_EQ(st ? "" : st.error().message(), c.error) << c.command;
  }
}

// For the engine a leading /api is cut, and a path without it is left alone, so a second rewrite
// changes nothing: /api/v1/apps becomes /v1/apps and then stays /v1/apps.
TEST(HostConfig, PathRewriteAndTemporaryContent) {
  auto engine = Make("e.example", T::kEngine);
  auto cloud = Make("c.example", T::kCloud);
  EXPECT_EQ(engine->RewritePathForServerType("/api/v1/apps"), "/v1/apps");
  EXPECT_EQ(engine->RewritePathForServerType("/v1/apps"), "/v1/apps");
  EXPECT_EQ(cloud->RewritePathForServerType("/api/v1/apps"), "/api/v1/apps");
  EXPECT_TRUE(cloud->CanUploadToTCS());
  EXPECT_FALSE(engine->CanUploadToTCS());
  EXPECT_FALSE(Make("w.example", T::kWindows)->CanUploadToTCS());
}

}  // namespace
}  // namespace kivo::config
