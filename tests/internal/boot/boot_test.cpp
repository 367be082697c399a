/*
 * Checks how settings are built from a command line or a command's flags, and what is derived from
 * them: the server type, the REST and engine URLs, the app id and the headers. The first fixture
 * feeds one settings layer straight into NewCommonSettings, while the tests at the end go through
 * Boot with a command tree and a contexts.yml. Files are written into the test's home first,
 * because the code under test reads them from there. The known-apps tests run a mapping through
 * its whole life, from no file to an added and then a removed name.
 */
#include "internal/boot/boot.h"

#include <gtest/gtest.h>

#include <sstream>

#include "info/info.h"
#include "tests/internal/envutil/home_fixture.h"

namespace kivo::boot {
namespace {

using dynconf::Map;
using dynconf::Value;

// Settings made here have only a command-line layer, so a case's Map is the whole of its input and
// no flags or contexts.yml need setting up.
class BootTest : public testing::HomeTest {
 protected:
  void SetUp() override {
    HomeTest::SetUp();
    CaptureLog();
  }
  // Returns null when the settings are refused and leaves the reason in error_. A success does not
  // clear error_, so read it only after a null result.
  std::shared_ptr<CommonSettings> Make(Map command_line, bool resolve = true) {
    dynconf::DynSettings::Layers l;
    l.command_line = std::move(command_line);
    auto settings = std::make_shared<dynconf::DynSettings>(std::move(l));
    // The last argument has the opposite sense of `resolve`: true leaves the server type
    // unresolved, which UnresolvedTypeHasNoEngineUrl relies on.
    auto common = NewCommonSettings(settings, out_, err_, !resolve);
    if (!common) {
      error_ = common.error();
      return nullptr;
    }
    return *common;
  }
  std::ostringstream out_, err_;
  Error error_;
};

TEST_F(BootTest, ServerTypesAndUrls) {
  struct Case {
    std::string server, server_type, app;
    ServerType want_type;
    std::string rest, ws;
  } cases[] = {
      {"https://tenant.example.com", "", "abc", ServerType::kCloud, "https://tenant.example.com/api/",
       "wss://tenant.example.com/app/abc"},
      {"https://tenant.example.com/", "", "abc", ServerType::kCloud, "https://tenant.example.com/api/",
       "wss://tenant.example.com/app/abc"},
      {"https://win.example.com/vp/", "", "abc", ServerType::kWindows, "https://win.example.com/vp/",
       "wss://win.example.com/vp/app/abc"},
      {"http://win:8080/vp?x=1#f", "", "a b", ServerType::kWindows, "http://win:8080/vp?x=1#f",
       "ws://win:8080/vp/app/a%20b"},
      {"localhost:9076", "", "", ServerType::kEngine, "http://localhost:9076",
       "ws://localhost:9076/app/engineData/ttl/30"},
      {"wss://engine:4848/app/", "", "", ServerType::kEngine, "https://engine:4848/app/",
       "wss://engine:4848/app/"},
      {"https://win.example.com/vp", "Engine", "", ServerType::kEngine, "https://win.example.com/vp",
       "wss://win.example.com/vp"},
      {"HTTPS://tenant.example.com/x", "CLOUD", "abc", ServerType::kCloud, "https://tenant.example.com/api/",
       "wss://tenant.example.com/x/app/abc"},
  };
  for (const auto& c : cases) {
    // The ttl shows up only where an engine server has neither an app nor an /app/ path:
    // localhost:9076 gets /app/engineData/ttl/30.
    Map m{{"server", Value(c.server)}, {"ttl", Value("30")}, {"app", Value(c.app)}};
    // Set only for the cases that name a type, so the others go through the guess from the URL.
    if (!c.server_type.empty()) m["server-type"] = Value(c.server_type);
    auto s = Make(m);
    ASSERT_TRUE(s) << c.server << ": " << error_.message();
    EXPECT_EQ(s->GetServerType(), c.want_type) << c.server;
    auto rest = s->RestBaseUrl();
    ASSERT_TRUE(rest);
    EXPECT_EQ(rest->String(), c.rest) << c.server;
    auto ws = s->WebSocketEngineURL();
    ASSERT_TRUE(ws) << ws.error().message();
    EXPECT_EQ(*ws, c.ws) << c.server;
  }
}

TEST_F(BootTest, GuessIsLoggedAndAppComesFromTheUrl) {
  auto s = Make(Map{{"server", Value("wss://engine:4848/app/doc-1/x")}, {"app", Value("")}});
  ASSERT_TRUE(s);
  // The whole list is compared, so a second verbose line would fail here. It is read before AppId
  // is called, since looking up an app id can log a line of its own, as KnownApps shows.
  EXPECT_EQ(Logged(envutil::logging::kVerbose),
            (std::vector<std::string>{"Server-type not set, guessing \"engine\""}));
  EXPECT_EQ(s->App(), "doc-1");
  EXPECT_EQ(*s->AppId(), "doc-1");
  // The namespace of the known apps is the host with its port, without scheme or path.
  EXPECT_EQ(*s->AppIdMappingNamespace(), "engine:4848");
}

// Each row is refused while the settings are being made: neither server nor type, a type outside
// the three names, and a URL that does not parse.
TEST_F(BootTest, RefusedSettings) {
  struct Case {
    Map settings;
    std::string message;
  } cases[] = {
      {Map{}, "server URL not specified"},
      {Map{{"server", Value("https://x")}, {"server-type", Value("onprem")}},
       "unknown server-type \"onprem\", valid types are: [\"cloud\" \"windows\" \"engine\"]"},
      {Map{{"server", Value("https://x y%zz")}},
       "could not parse server url 'https://x y%zz' got error: 'parse \"https://x y%zz\": invalid character "
       "\" \" in host name'"},
  };
  for (const auto& c : cases) {
    EXPECT_FALSE(Make(c.settings));
    EXPECT_EQ(error_.message(), c.message);
  }
  // With the type given, no server is needed until a URL is asked for.
  auto s = Make(Map{{"server-type", Value("windows")}});
  ASSERT_TRUE(s);
  auto rest = s->RestBaseUrl();
  ASSERT_FALSE(rest);
  EXPECT_EQ(rest.error().message(), "server URL not specified");
}

TEST_F(BootTest, OnlyAServerWithoutSchemeGetsWs) {
  struct Case {
    std::string server;
    std::string want;  // the engine URL, or the error
  } cases[] = {
      {"ftp://x", "unsupported URL scheme \"ftp\" in \"ftp://x\""},
      {"FTP://x:21/a", "unsupported URL scheme \"ftp\" in \"ftp://x:21/a\""},
      {"file:///etc/passwd", "unsupported URL scheme \"file\" in \"file:///etc/passwd\""},
      {"git+ssh://h", "unsupported URL scheme \"git+ssh\" in \"git+ssh://h\""},
      {"wsx://h", "unsupported URL scheme \"wsx\" in \"wsx://h\""},
      {"httpx://h", "unsupported URL scheme \"httpx\" in \"httpx://h\""},
      {"localhost:9076", "ws://localhost:9076/app/engineData/ttl/30"},
      {"engine/app/a1", "ws://engine/app/a1"},
      {"WSS://engine:1/app/a2", "wss://engine:1/app/a2"},
      {"HTTP://engine", "ws://engine/app/engineData/ttl/30"},
  };
  for (const auto& c : cases) {
    auto s = Make(Map{{"server", Value(c.server)}, {"server-type", Value("engine")}, {"ttl", Value("30")}});
    ASSERT_TRUE(s) << c.server << ": " << error_.message();
    auto ws = s->WebSocketEngineURL();
    // The URL or the error's text goes into one string, so a URL returned where a refusal is
    // expected fails with that URL in the message.
    EXPECT_EQ(ws ? *ws : ws.error().message(), c.want) << c.server;
  }
}

TEST_F(BootTest, UnresolvedTypeHasNoEngineUrl) {
  auto s = Make(Map{{"server", Value("https://x")}}, false);
  EXPECT_EQ(s->GetServerType(), ServerType::kUnknown);
  auto ws = s->WebSocketEngineURL();
  ASSERT_FALSE(ws);
  // Callers can tell this error by its identity as well as by its text, so both are held fixed.
  EXPECT_TRUE(ws.error().Is(ErrUnknownServerType()));
  EXPECT_EQ(ws.error().message(), "unknown server type");
}

TEST_F(BootTest, NamesOfServerTypes) {
  EXPECT_EQ(GetServerTypeNames(), (std::vector<std::string>{"cloud", "windows", "engine"}));
  EXPECT_EQ(Pretty(ServerType::kWindows), "Kivo Mirra Enterprise on Windows");
  // 7 stands for no named type; both functions must fall back to a text for it.
  EXPECT_EQ(String(static_cast<ServerType>(7)), "unknown");
  EXPECT_EQ(Pretty(static_cast<ServerType>(7)), "Unknown");
}

// The Referer follows the server setting. Without a server it is present but empty, and with one
// it replaces the user's own "mine".
TEST_F(BootTest, HeadersCarryTheReferer) {
  auto s = Make(Map{{"server-type", Value("cloud")}}, true);
  EXPECT_EQ(s->Headers().at("Referer"), (std::vector<std::string>{""}));
  auto t =
      Make(Map{{"server", Value("https://x")}, {"headers", Value(dynconf::StringMap{{"Referer", "mine"}})}});
  EXPECT_EQ(t->Headers().at("Referer"), (std::vector<std::string>{"https://x"}));
}

// Versions fall in February, May, August and November, and a build takes the latest one not after
// its month. October 2026 gives 2026-08, and January 2026 goes back over the year's end to
// 2025-11.
TEST(DefaultApiVersion, ByBuildMonth) {
  struct Case {
    std::string date, want;
  } cases[] = {
      {"2026-11-03T10:00:00Z", "2026-11"}, {"2026-12-31T23:59:59Z", "2026-11"},
      {"2026-10-31T00:00:00Z", "2026-08"}, {"2026-08-01T00:00:00Z", "2026-08"},
      {"2026-05-15T00:00:00Z", "2026-05"}, {"2026-02-01T00:00:00Z", "2026-02"},
      {"2026-01-31T12:00:00Z", "2025-11"},
  };
  for (const auto& c : cases) EXPECT_EQ(info::defaultAPIVersionFrom(c.date), c.want) << c.date;
  std::string now = info::defaultAPIVersionFrom("not a date");
  // The result depends on the day of the run, so only the YYYY-MM shape can be checked.
  EXPECT_EQ(now.size(), 7u);
  EXPECT_EQ(now[4], '-');
  // A date of another shape or out of range counts as none: the version goes by today.
  for (const char* bad : {"1999-13-03T10:00:00Z", "1999-00-03T10:00:00Z", "1999-11-32T10:00:00Z",
                          "1999-11-03T24:00:00Z", "1999-11-03 10:00:00Z", "1999-11-03T10:00:00", "1999-11-03T10:00:00Z ",
                          "1999-1a-03T10:00:00Z", "+999-11-03T10:00:00Z", ""}) {
    // The malformed dates lie far in the past, so one wrongly accepted would give an old version
    // that differs from today's.
    EXPECT_EQ(info::defaultAPIVersionFrom(bad), now) << bad;
  }
}

TEST_F(BootTest, KnownApps) {
  auto s = Make(Map{{"server", Value("https://host:8443/vp")}, {"app", Value("Sales")}});
  EXPECT_EQ(*s->AppId(), "Sales");
  EXPECT_EQ(Logged(envutil::logging::kVerbose).back(), "knownApps yaml file not found");
  // The settings made before this call see the new mapping in the next AppId, so the file is
  // consulted again on each lookup here.
  ASSERT_TRUE(SetAppIDToKnownApps("host:8443", "Sales", "ns/1234", false));
  EXPECT_EQ(Mode(PathOf("knownApps.yml")), 0600u);
  EXPECT_EQ(ReadFile("knownApps.yml"), "host:8443:\n  Sales: ns/1234\n");
  EXPECT_EQ(*s->AppId(), "ns/1234");
  // The REST form drops everything up to the slash: ns/1234 becomes 1234. A name without a slash
  // stays as it is.
  EXPECT_EQ(*s->RestAdaptedAppId(), "1234");
  // Under another host the name stays.
  auto other = Make(Map{{"server", Value("https://host/vp")}, {"app", Value("Sales")}});
  EXPECT_EQ(*other->AppId(), "Sales");
  EXPECT_EQ(*other->RestAdaptedAppId(), "Sales");
  // An explicit id wins over the mapping, which is still in the file at this point.
  s->ExplicitlyTranslatedAppId = "explicit";
  EXPECT_EQ(*s->AppId(), "explicit");
  // With true as the last argument the name is removed; its host stays behind with an empty
  // mapping.
  ASSERT_TRUE(SetAppIDToKnownApps("host:8443", "Sales", "ns/1234", true));
  EXPECT_EQ(ReadFile("knownApps.yml"), "host:8443: {}\n");
  auto found = ApplyNameToIDTransformation("host:8443", "Sales");
  // An unknown name is a successful lookup with found false, not an error.
  EXPECT_FALSE(found->found);
}

TEST_F(BootTest, KnownAppsFileEdgeCases) {
  Write("knownApps.yml", "null\n");
  ASSERT_TRUE(SetAppIDToKnownApps("h", "a", "1", false));
  // A file holding only null counts as empty. The id is written in quotes so that YAML reads it
  // back as a string and not as a number.
  EXPECT_EQ(ReadFile("knownApps.yml"), "h:\n  a: \"1\"\n");
  auto again = ApplyNameToIDTransformation("h", "a");
  EXPECT_EQ(again->id, "1");
  EXPECT_TRUE(again->found);
  Write("knownApps.yml", "- not\n- a mapping\n");
  auto bad = SetAppIDToKnownApps("h", "a", "1", false);
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().message().starts_with("could not parse content of knownApps yaml '" +
                                                PathOf("knownApps.yml") + "': "))
      << bad.error().message();
  // Content that cannot be understood is left as it was, so a failed update does not cost the user
  // the file.
  EXPECT_EQ(ReadFile("knownApps.yml"), "- not\n- a mapping\n");
}

TEST_F(BootTest, ConnectionsFile) {
  // Must be set before the file is read, because ${KIVO_TEST_PW} in the password is replaced from
  // the environment during the read.
  setenv("KIVO_TEST_PW", "s3cret", 1);
  std::string path =
      home_.Write("conn.yml",
                  "connections:\n  zz:\n  db:\n    type: postgres\n    username: u\n    password: ${KIVO_TEST_PW}\n"
                  "    connectionstring: host=x\n    settings:\n      port: 5432\n      ssl: true\n"
                  "  empty:\n");
  auto c = ReadConnectionsFile(path);
  ASSERT_TRUE(c) << c.error().message();
  // In the file's order, not sorted by name.
  ASSERT_EQ(c->Connections.size(), 3u);
  EXPECT_EQ(c->Connections[0].first, "zz");
  EXPECT_EQ(c->Connections[1].first, "db");
  EXPECT_EQ(c->Connections[2].first, "empty");
  const auto& db = c->Connections[1].second;
  EXPECT_EQ(db.Type, "postgres");
  EXPECT_EQ(db.Password, "s3cret");
  EXPECT_EQ(db.ConnectionString, "host=x");
  // Numbers and booleans in the settings arrive as strings, 5432 as "5432".
  EXPECT_EQ(db.Settings, (std::map<std::string, std::string>{{"port", "5432"}, {"ssl", "true"}}));
  std::string missing = home_.path() + "/none.yml";
  EXPECT_EQ(ReadConnectionsFile(missing).error().message(),
            "could not find connections config file '" + missing + "'");
  std::string broken = home_.Write("broken.yml", "connections: [\n");
  EXPECT_TRUE(ReadConnectionsFile(broken).error().message().starts_with(
      "invalid syntax in connections config file '" + broken + "': "));
  unsetenv("KIVO_TEST_PW");
}

}  // namespace
}  // namespace kivo::boot

namespace kivo::boot {
namespace {

class CommandBootTest : public testing::HomeTest {};

// The child defines only limit itself; the other flags reach it from the root. No server flag is
// given, so the server comes from the current context, and its /vp path makes the type windows.
TEST_F(CommandBootTest, SettingsOfACommandComeFromItsOwnAndInheritedFlags) {
  cli::Command root;
  root.Use = "kivo";
  const info::BuildInfo build{"4.1.0", "abc", "2024-06-03T10:00:00Z"};
  root.PersistentFlags().StringP("context", "", "", "");
  root.PersistentFlags().StringP("config", "", "", "");
  root.PersistentFlags().StringP("server", "", "", "");
  root.PersistentFlags().StringP("server-type", "", "", "");
  root.PersistentFlags().BoolP("verbose", "v", false, "");
  auto* child = root.AddCommand(std::make_unique<cli::Command>());
  child->Use = "item";
  child->Flags().IntP("limit", "", 10, "");
  std::ostringstream out, err;
  child->SetOut(&out);
  child->SetErr(&err);
  Write("contexts.yml", "current-context: c\ncontexts:\n  c:\n    server: https://ctx/vp\n");
  // Flags are parsed before Boot, which reads their values; otherwise limit would still be its
  // default of 10.
  ASSERT_TRUE(child->ParseFlags({"--limit=3"}));

  auto booted = Boot(*child, build);
  ASSERT_TRUE(booted) << booted.error().message();
  auto& s = *booted->settings;
  EXPECT_EQ(s.Settings().RootName(), "kivo");
  EXPECT_EQ(s.Settings().Version(), "4.1.0");
  EXPECT_EQ(s.GetInt("limit"), 3);
  EXPECT_EQ(s.Server(), "https://ctx/vp");
  EXPECT_EQ(s.GetServerType(), ServerType::kWindows);
  EXPECT_EQ(s.GetUserAgent(), "kivo-cli/4.1.0 (linux)");
  // Compared by address: the settings must hand out the command's own stream, not another one.
  EXPECT_EQ(&s.Stdout(), &out);

  // Without the context layer and without a server type.
  auto minimal = BootMinimal(*child, build);
  ASSERT_TRUE(minimal);
  // contexts.yml still names a server, so an empty one proves that the context was not read.
  EXPECT_EQ((*minimal)->Server(), "");
  EXPECT_EQ((*minimal)->GetServerType(), ServerType::kUnknown);
  // The missing server is reported ahead of the unknown type, although both apply here.
  EXPECT_EQ((*minimal)->WebSocketEngineURL().error().message(), "server URL not specified");
  auto none = dynconf::ReadSettingsWithoutContext(*child, build);
  ASSERT_TRUE(none);
  // Of the build info only the date has an effect here: June 2024 gives the API version 2024-05,
  // while name and version stay empty.
  EXPECT_EQ((*none)->RootName(), "");
  EXPECT_EQ((*none)->Version(), "");
  EXPECT_EQ((*none)->GetHeaders().at("Kivo-Api-Version"), std::vector<std::string>{"2024-05"});
}

// Reading settings needs both flags as strings. It fails when config is a boolean flag and also
// when neither flag is defined.
TEST_F(CommandBootTest, MissingContextOrConfigFlagIsTheParsersError) {
  cli::FlagSet flags;
  flags.StringP("context", "", "", "");
  flags.BoolP("config", "", false, "");
  auto s = dynconf::ReadSettingsNew(flags, {});
  ASSERT_FALSE(s);
  cli::FlagSet bare;
  EXPECT_FALSE(dynconf::ReadSettingsNew(bare, {}));
}

}  // namespace
}  // namespace kivo::boot
