/*
 * Reads settings from command line flags, a YAML config file and the current context, and checks
 * which of them wins and how its value is converted. A typical test writes contexts.yml and a
 * config file into temporary folders, passes the arguments to Read, and then calls getters on the
 * result. Problems found while reading come back as errors, whereas a getter that meets a value of
 * the wrong type logs an error and returns an empty or zero value. The log is captured in SetUp
 * and keeps growing, so tests that count entries clear it before each case.
 */
#include "internal/dynconf/settings.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include "platform/http/http.h"
#include "tests/internal/dynconf/settings_fixture.h"

namespace kivo::dynconf {
namespace {

using Logging = envutil::logging::Level;

class LayersTest : public testing::SettingsTest {
 protected:
  void SetUp() override {
    SettingsTest::SetUp();
    CaptureLog();
  }
};

// A setting is taken from the first layer that has it. With flag false, file true and context
// false, for example, the search passes the command line and stops at "file".
TEST_F(LayersTest, FlagThenFileThenContextThenDefault) {
  struct Case {
    bool flag, file, context;
    std::string want;
  } cases[] = {
      {true, true, true, "flag"},    {false, true, true, "file"}, {false, false, true, "context"},
      {false, false, false, "dflt"}, {true, false, true, "flag"}, {false, true, false, "file"},
  };
  for (const auto& c : cases) {
    // Without a server the context still exists and holds a comment, so the lookup has a real
    // layer to fall through.
    Write("contexts.yml", c.context ? "current-context: c\ncontexts:\n  c:\n    server: context\n"
                                    : "current-context: c\ncontexts:\n  c:\n    comment: x\n");
    std::vector<std::string> args;
    if (c.flag) args.push_back("--server=flag");
    if (c.file) args.push_back("--config=" + Config("server: file\n"));
    // The default comes from the flag definition.
    auto set = std::make_unique<cli::FlagSet>();
    // The flag set is built here because the fixture's own gives "server" an empty default, which
    // could not be told from a missing value.
    set->StringP("context", "", "", "");
    set->StringP("config", "", "", "");
    set->StringP("server", "", "dflt", "");
    std::ostringstream notices;
    ASSERT_TRUE(set->Parse(args, notices));
    auto s = ReadSettingsNew(*set, {});
    ASSERT_TRUE(s) << s.error().message();
    EXPECT_EQ((*s)->GetString("server"), c.want) << c.flag << c.file << c.context;
    // The default counts as used just when no layer holds the name, which is the fourth case; a
    // value from the file or the context is not a default, though it is not on the command line
    // either.
    EXPECT_EQ((*s)->IsUsingDefaultValue("server"), c.want == "dflt");
    EXPECT_EQ((*s)->IsDefinedOnCommandLine("server"), c.flag);
    EXPECT_EQ((*s)->ContextName(), "c");
  }
}

TEST_F(LayersTest, NullInAnEarlierLayerHidesTheLaterOnes) {
  Write("contexts.yml", "current-context: c\ncontexts:\n  c:\n    server: https://ctx\n");
  // A null in the file is a value that is present, so the search ends there and the context's URL
  // is not reached. Reading it as text logs one error, and Exists treats it as absent without
  // logging.
  auto s = Read({"--config=" + Config("server: null\n")});
  EXPECT_EQ(s->GetString("server"), "");
  EXPECT_FALSE(s->Exists("server"));
  EXPECT_EQ(Logged(Logging::kError),
            (std::vector<std::string>{"Unexpected type of parameter server: <nil>"}));
}

TEST_F(LayersTest, ConversionsOfTheGetters) {
  struct Case {
    std::string yaml;
    std::string want_string;
    int64_t want_int;
    // Counts the errors of GetString and GetInt together. The float 1.5 is refused by both, giving
    // 2, while the text abc is a valid string and fails just the integer parse, giving 1. The
    // quoted number that is too large also fails once, and its integer result is clamped to
    // INT64_MAX.
    size_t errors;
  } cases[] = {
      {"ttl: 30\n", "30", 30, 0},
      {"ttl: \"30\"\n", "30", 30, 0},
      {"ttl: -0x10\n", "-0x10", 0, 1},  // not an integer in the core schema: a text that does not parse
      {"ttl: 0x10\n", "16", 16, 0},
      {"ttl: 1.5\n", "", 0, 2},
      {"ttl: abc\n", "abc", 0, 1},
      {"ttl: 99999999999999999999\n", "", 0, 2},  // too big for an integer: a float
      {"ttl: \"99999999999999999999\"\n", "99999999999999999999", INT64_MAX, 1},
  };
  for (const auto& c : cases) {
    // The expected number is per case, so entries of the case before must go.
    logged_.clear();
    auto s = Read({"--config=" + Config(c.yaml)});
    EXPECT_EQ(s->GetString("ttl"), c.want_string) << c.yaml;
    EXPECT_EQ(s->GetInt("ttl"), c.want_int) << c.yaml;
    EXPECT_EQ(Logged(Logging::kError).size(), c.errors) << c.yaml;
  }
  logged_.clear();
  auto s = Read({"--config=" + Config("ttl: 1.5\n")});
  s->GetString("ttl");
  EXPECT_EQ(Logged(Logging::kError), (std::vector<std::string>{"Unexpected type of parameter ttl: float64"}));
}

// A text is parsed as a boolean, so "t" and "0" in quotes are accepted. An unquoted on or yes is a
// text that does not parse, and an unquoted 1 is an integer, which is not converted; these give
// false and log an error.
TEST_F(LayersTest, BooleansFollowTheCoreSchemaSoOnAndYesStayTexts) {
  struct Case {
    std::string yaml;
    bool want;
    bool logs;
  } cases[] = {
      {"insecure: true\n", true, false},  {"insecure: True\n", true, false},
      {"insecure: \"t\"\n", true, false}, {"insecure: \"0\"\n", false, false},
      {"insecure: on\n", false, true},    {"insecure: yes\n", false, true},
      {"insecure: 1\n", false, true},
  };
  for (const auto& c : cases) {
    logged_.clear();
    auto s = Read({"--config=" + Config(c.yaml)});
    EXPECT_EQ(s->GetBool("insecure"), c.want) << c.yaml;
    EXPECT_EQ(!Logged(Logging::kError).empty(), c.logs) << c.yaml;
  }
  logged_.clear();
  auto s = Read({"--config=" + Config("insecure: on\napp: yes\n")});
  // Read as a string the text is kept as written. The single entry expected below also shows that
  // this call logs nothing.
  EXPECT_EQ(s->GetString("app"), "yes");
  s->GetBool("insecure");
  EXPECT_EQ(Logged(Logging::kError),
            (std::vector<std::string>{
                "Failed to parse boolean in parameter insecure, strconv.ParseBool: parsing \"on\": "
                "invalid syntax"}));
}

TEST_F(LayersTest, AbsentBooleans) {
  // With no flag of that name GetBool logs twice, once for the lookup and once for the null it
  // ends up with.
  auto s = Read({});
  EXPECT_FALSE(s->GetBool("nothing"));
  EXPECT_EQ(
      Logged(Logging::kError),
      (std::vector<std::string>{"No such flag: nothing", "Unexpected type of parameter nothing: <nil>"}));
  logged_.clear();
  EXPECT_FALSE(s->GetBoolAllowNoFlag("nothing"));
  // An override holding null for a flag that does exist reads as false and, unlike the unknown
  // name above, logs nothing.
  s->OverrideSetting("quiet", Value());
  EXPECT_FALSE(s->GetBool("quiet"));
  EXPECT_TRUE(logged_.empty());
}

TEST_F(LayersTest, FlagKindsGiveTheirValueTypes) {
  auto s = Read({"--limit=7", "--measures=a,b", "--headers=X-A=1", "--verbose"});
  // The command line layer holds just the flags that were given, with values typed by the kind of
  // flag; the four arguments make the size of 4 checked below.
  const auto& cl = s->layers().command_line;
  EXPECT_EQ(cl.at("limit"), Value(int64_t{7}));
  EXPECT_EQ(cl.at("measures"), Value(StringList{"a", "b"}));
  EXPECT_EQ(cl.at("headers"), Value(StringMap{{"X-A", "1"}}));
  EXPECT_EQ(cl.at("verbose"), Value(true));
  EXPECT_EQ(cl.size(), 4u);
  // A list-of-text flag value is not a list of values.
  EXPECT_TRUE(s->GetStringArray("measures").empty());
  EXPECT_EQ(s->GetInt("limit"), 7);
  EXPECT_EQ(s->GetStringMap("headers"), (StringMap{{"X-A", "1"}}));
  // Defaults are only the names no other layer holds.
  EXPECT_FALSE(s->layers().defaults.contains("limit"));
  // No layer sets ttl, so its default is kept, while limit was given and is left out of the
  // defaults.
  EXPECT_TRUE(s->layers().defaults.contains("ttl"));
}

TEST_F(LayersTest, StringArrays) {
  // A single text is read as a list of one. The bookmarks mix a text with an integer, which
  // empties the whole result instead of dropping the odd element. None of these reads logs
  // anything.
  auto s = Read({"--config=" + Config("objects: [a, b]\nmeasures: one\nbookmarks: [a, 1]\n")});
  EXPECT_EQ(s->GetStringArray("objects"), (StringList{"a", "b"}));
  EXPECT_EQ(s->GetStringArray("measures"), (StringList{"one"}));
  EXPECT_TRUE(s->GetStringArray("bookmarks").empty());
  EXPECT_TRUE(logged_.empty());
}

TEST_F(LayersTest, ANamedContextMustExistWhereACurrentOneThatIsGoneIsNoLayer) {
  Write("contexts.yml", "current-context: c\ncontexts:\n  c:\n    server: https://ctx\n");
  // A context named on the command line is an explicit request, so a missing one fails the whole
  // read.
  EXPECT_EQ(ReadError({"--context=nope"}).message(), "context 'nope' does not exist");

  Write("contexts.yml", "current-context: gone\ncontexts:\n  c:\n    server: https://ctx\n");
  auto s = Read({});
  // The stale name is still reported, but its layer is null, so server falls through to the flag's
  // empty default.
  EXPECT_EQ(s->ContextName(), "gone");
  EXPECT_EQ(s->layers().context, nullptr);
  EXPECT_EQ(s->GetString("server"), "");
}

// Of the properties here, server is in both places and warns. The headers are also in both but
// give no warning, as they are merged header by header, and ttl is in the context alone.
TEST_F(LayersTest, PropertyInBothContextAndFileWarnsOnce) {
  Write("contexts.yml",
        "current-context: c\ncontexts:\n  c:\n    server: https://ctx\n    headers:\n      A: b\n    ttl: "
        "\"5\"\n");
  auto s = Read({"--config=" + Config("server: https://file\nheaders:\n  A: c\n")});
  EXPECT_EQ(
      Logged(Logging::kWarn),
      (std::vector<std::string>{
          "Property 'server' exists in both current context and config, using property from config\n"}));
  EXPECT_EQ(s->GetString("ttl"), "5");
}

TEST_F(LayersTest, FileProblems) {
  std::string missing = work_.path() + "/none.yml";
  EXPECT_EQ(ReadError({"--config=" + missing}).message(), "could not find config file '" + missing + "'");
  std::string bad = Config("server: [a\n", "bad.yml");
  Error e = ReadError({"--config=" + bad});
  // Only the start is compared, because the rest of the text comes from the YAML parser.
  EXPECT_TRUE(e.message().starts_with("invalid syntax in config file '" + bad + "': yaml: line "))
      << e.message();
  // A list is valid YAML but not a map of properties, and it is reported with the same wording as
  // broken syntax.
  std::string list = Config("- a\n", "list.yml");
  EXPECT_TRUE(ReadError({"--config=" + list})
                  .message()
                  .starts_with("invalid syntax in config file '" + list + "': "));
}

TEST_F(LayersTest, ValidationMessage) {
  // The name servr is one insertion away from server and gets a suggestion, while proxy is not
  // close enough to a known name. The list of unknown names starts with "Also, mysterious" after a
  // suggestion and with "Mysterious" when there is none.
  std::string both = Config("servr: x\nproxy: y\nserver: z\n", "both.yml");
  Error e = ReadError({"--config=" + both});
  EXPECT_EQ(e.message(), "failed to validate properties in '" + both +
                             "': found invalid properties when validating the config file '" + both +
                             "'.\n  'servr': did you mean 'server'?\nAlso, mysterious properties: 'proxy'");
  // The wrapped error is the same text without the outer prefix, so a caller can get at the cause
  // by itself.
  EXPECT_EQ(e.Unwrap().message(),
            "found invalid properties when validating the config file '" + both +
                "'.\n  'servr': did you mean 'server'?\nAlso, mysterious properties: 'proxy'");
  std::string only = Config("proxy: y\nzzzzzzzz: 1\n", "only.yml");
  EXPECT_EQ(ReadError({"--config=" + only}).message(),
            "failed to validate properties in '" + only +
                "': found invalid properties when validating the config file '" + only +
                "'.\nMysterious properties: 'proxy', 'zzzzzzzz'");
  // Nested keys are not validated.
  EXPECT_TRUE(Read({"--config=" + Config("headers:\n  proxy: y\n", "nested.yml")}));
}

// A substitution counts as a deletion plus an insertion, so the distance is the sum of both
// lengths less twice the longest common subsequence. For ttl and tls that is 3 + 3 - 2 * 2 = 2,
// and proxy and quiet share no letter, which gives 5 + 5 = 10. Case matters, so Server and server
// differ by 2.
TEST(EditDistance, SubstitutionCostsTwo) {
  EXPECT_EQ(LevenDist("servr", "server"), 1);
  EXPECT_EQ(LevenDist("sarver", "server"), 2);
  EXPECT_EQ(LevenDist("Server", "server"), 2);
  EXPECT_EQ(LevenDist("", "abc"), 3);
  EXPECT_EQ(LevenDist("ttl", "tls"), 2);
  EXPECT_EQ(LevenDist("proxy", "quiet"), 10);
}

// A reference is replaced when it is the whole value, at the top level or inside a map such as the
// headers. One with text around it, or one inside a list, stays as written.
TEST_F(LayersTest, EnvironmentSubstitution) {
  setenv("KIVO_TEST_SERVER", "https://env", 1);
  unsetenv("KIVO_TEST_UNSET");
  auto s = Read(
      {"--config=" + Config("server: ${KIVO_TEST_SERVER}\napp: x${KIVO_TEST_SERVER}\n"
                            "headers:\n  X-A: ${KIVO_TEST_SERVER}\nobjects: ['${KIVO_TEST_SERVER}']\n")});
  EXPECT_EQ(s->GetString("server"), "https://env");
  EXPECT_EQ(s->GetString("app"), "x${KIVO_TEST_SERVER}");
  EXPECT_EQ(s->GetStringMap("headers"), (StringMap{{"X-A", "https://env"}}));
  EXPECT_EQ(s->GetStringArray("objects"), (StringList{"${KIVO_TEST_SERVER}"}));
  // An unset variable fails the read instead of turning into an empty server.
  std::string bad = Config("server: ${KIVO_TEST_UNSET}\n", "bad.yml");
  Error e = ReadError({"--config=" + bad});
  EXPECT_EQ(e.message(),
            "bad substitution in '" + bad + "': environment variable 'KIVO_TEST_UNSET' not found");
  std::string empty = Config("server: ${}\n", "empty.yml");
  EXPECT_EQ(ReadError({"--config=" + empty}).message(),
            "bad substitution in '" + empty + "': environment variable '' not found");
  // The environment belongs to the whole process, so the variable would otherwise be seen by later
  // tests.
  unsetenv("KIVO_TEST_SERVER");
}

TEST_F(LayersTest, PathsFromTheFileAreRelativeToItsFolder) {
  std::string file = Config("certificates: certs\n");
  auto s = Read({"--config=" + file});
  EXPECT_EQ(s->ConfigPath(), work_.path() + "/conf");
  EXPECT_EQ(s->GetPath("certificates"), work_.path() + "/conf/certs");
  char cwd[4096];
  ASSERT_TRUE(getcwd(cwd, sizeof cwd));
  // The same relative text now comes from the command line, so it is resolved from the working
  // folder even though a config file is in use.
  auto flag = Read({"--config=" + file, "--certificates=certs"});
  EXPECT_EQ(flag->GetPath("certificates"), std::string(cwd) + "/certs");
  auto abs = Read({"--config=" + Config("certificates: /etc/certs\n", "abs.yml")});
  EXPECT_EQ(abs->GetPath("certificates"), "/etc/certs");
  // Without a file a relative path stays as it is; the absolute form is from the working folder.
  auto none = Read({});
  none->OverrideSetting("dir", Value("a/b"));
  EXPECT_EQ(none->GetAbsolutePath("dir"), std::string(cwd) + "/a/b");
  // An empty path stays empty and does not turn into the working folder.
  EXPECT_EQ(none->GetAbsolutePath("app"), "");
}

TEST_F(LayersTest, GlobsFromTheFileAreMatchedInItsFolder) {
  Config("{}", "conf/a/x.json");
  Config("{}", "conf/a/y.txt");
  Config("{}", "conf/b.json");
  // The pattern c/[ is malformed: it is logged and skipped, and the matches of the other patterns
  // are kept. The wildcard does not cross folders, so *.json finds b.json but not a/x.json.
  auto s = Read({"--config=" + Config("objects: [a/*.json, b.json, 'c/[']\nmeasures: '*.json'\n")});
  EXPECT_EQ(s->GetGlobFiles("objects"),
            (std::vector<std::string>{work_.path() + "/conf/a/x.json", work_.path() + "/conf/b.json"}));
  EXPECT_EQ(Logged(Logging::kError),
            (std::vector<std::string>{"could not interpret glob pattern 'c/[': syntax error in pattern\n"}));
  EXPECT_EQ(s->GetGlobFiles("measures"), (std::vector<std::string>{work_.path() + "/conf/b.json"}));
  // Only in a context, with no file: nothing.
  Write("contexts.yml", "current-context: c\ncontexts:\n  c:\n    objects: a/*.json\n");
  EXPECT_TRUE(Read({})->GetGlobFiles("objects").empty());
}

TEST_F(LayersTest, HeadersMergeHeaderByHeader) {
  Write("contexts.yml",
        "current-context: c\ncontexts:\n  c:\n    headers:\n      Authorization: Bearer ctx\n      x-c: '3'\n"
        "      x-a: '9'\n");
  // Names differing in case count as one header. X-A is 9 in the context, 2 in the file and 1 on
  // the command line, so 1 is sent, while X-B and X-C each come from the one layer that has them.
  // The api-key in the file replaces the context's Authorization, and a user-agent from the file
  // gives way to the program's own.
  auto s = Read({"--headers=X-A=1", "--config=" + Config("api-key: filekey\nheaders:\n  x-a: 2\n  x-b: two\n"
                                                         "  user-agent: mine\n")});
  HeaderMap h = s->GetHeaders();
  EXPECT_EQ(h, (HeaderMap{{"Authorization", {"Bearer filekey"}},
                          {"Kivo-Api-Version", {"2024-05"}},
                          {"User-Agent", {"kivo-cli/4.1.0 (linux)"}},
                          {"X-A", {"1"}},
                          {"X-B", {"two"}},
                          {"X-C", {"3"}}}));
  s->SetUserAgentComment("(ci)");
  EXPECT_EQ(s->GetUserAgent(), "kivo-cli/4.1.0 (linux) (ci)");
  // A version header given by the user, in whatever case, takes the place of the one derived from
  // the build date.
  auto given = Read({"--headers=kivo-api-version=2020-02"});
  EXPECT_EQ(given->GetHeaders().at("Kivo-Api-Version"), (std::vector<std::string>{"2020-02"}));
  // An empty key still makes the header.
  auto empty = Read({"--api-key="});
  EXPECT_EQ(empty->GetHeaders().at("Authorization"), (std::vector<std::string>{"Bearer "}));
}

// The names a user writes are sent in one canonical form, and the traffic log writes names the
// same way, so a header reads alike in the settings and in the log.
TEST_F(LayersTest, HeaderNamesAreCanonicalLikeTheHttpLayer) {
  // The key as written in YAML, with its quotes where needed, is kept apart from the name the
  // parser makes of it.
  struct Case {
    const char* yaml_key;
    std::string name, want;
  } cases[] = {
      {"x-kivo-api-VERSION", "x-kivo-api-VERSION", "X-Kivo-Api-Version"},
      {"ACCEPT", "ACCEPT", "Accept"},
      {"x-b2b-3d", "x-b2b-3d", "X-B2b-3d"},
      {"x--double", "x--double", "X--Double"},
      {"-lead", "-lead", "-Lead"},
      {"trail-", "trail-", "Trail-"},
      {"x_y.z~1!", "x_y.z~1!", "X_y.z~1!"},
      {"'bad header'", "bad header", "bad header"},
      {"'odd:name'", "odd:name", "odd:name"},
      {"caf\xc3\xa9-x", "caf\xc3\xa9-x", "caf\xc3\xa9-x"},
      {"''", "", ""},
  };
  // The names share one file, so a single read also shows that no two of them collapse into one
  // header; the final count is 11 + 2 = 13.
  std::string yaml = "headers:\n";
  for (const auto& c : cases) yaml += std::string("  ") + c.yaml_key + ": v\n";
  HeaderMap h = Read({"--config=" + Config(yaml)})->GetHeaders();
  for (const auto& c : cases) {
    EXPECT_EQ(http::CanonicalHeaderKey(c.name), c.want) << c.name;
    auto it = h.find(c.want);
    ASSERT_NE(it, h.end()) << c.name;
    EXPECT_EQ(it->second, std::vector<std::string>{"v"}) << c.name;
  }
  EXPECT_EQ(h.size(), std::size(cases) + 2) << "each name once, beside User-Agent and Kivo-Api-Version";
}

// The map is the merged view that can be saved as a context. The key appears as an Authorization
// header instead of as api-key, the config flag is left out, and the file's comment wins over the
// context's.
TEST_F(LayersTest, ConfigMapForAContext) {
  Write("contexts.yml", "current-context: c\ncontexts:\n  c:\n    comment: old\n    server: https://ctx\n");
  auto s = Read({"--server=https://flag", "--api-key=k", "--config=" + Config("ttl: 30\ncomment: file\n")});
  Map m = s->GetConfigMap();
  EXPECT_EQ(m.at("server"), Value("https://flag"));
  EXPECT_EQ(m.at("comment"), Value("file"));
  EXPECT_EQ(m.at("ttl"), Value(int64_t{30}));
  EXPECT_FALSE(m.contains("api-key"));
  EXPECT_FALSE(m.contains("config"));
  EXPECT_EQ(m.at("headers"),
            Value(StringMap{{"Authorization", "Bearer k"}, {"Kivo-Api-Version", "2024-05"}}));
}

TEST_F(LayersTest, TlsSettingsFromTheCertificatesFolder) {
  fakes::Pem ca = fakes::MakeCa();
  fakes::CertOptions o;
  o.client = true;
  fakes::Pem client = fakes::MakeCert(ca, o);
  Config(client.cert, "conf/certs/client.pem");
  Config(client.key, "conf/certs/client_key.pem");
  std::string file = Config("certificates: certs\n");
  // The certificate files are read when GetTLSConfig is called and not here. The same s first
  // reports the missing root certificate and later, once the files have changed, the bad client
  // key.
  auto s = Read({"--config=" + file});
  auto missing_root = s->GetTLSConfig();
  ASSERT_FALSE(missing_root);
  EXPECT_EQ(missing_root.error().message(), "could not read root certificate: open " + work_.path() +
                                                "/conf/certs/root.pem: no such file or directory");
  Config(ca.cert, "conf/certs/root.pem");
  // With insecure set, the root and client certificates are still loaded and passed on.
  auto tls = Read({"--config=" + file, "--insecure"})->GetTLSConfig();
  ASSERT_TRUE(tls) << tls.error().message();
  EXPECT_EQ(tls->ca_file, work_.path() + "/conf/certs/root.pem");
  EXPECT_EQ(tls->cert_file, work_.path() + "/conf/certs/client.pem");
  EXPECT_TRUE(tls->insecure);
  Config("garbage", "conf/certs/client_key.pem");
  auto bad = s->GetTLSConfig();
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().message().starts_with("could not load client certificate: "))
      << bad.error().message();
  // Without a certificates setting no file is looked for, and the result is the default settings.
  auto none = Read({})->GetTLSConfig();
  ASSERT_TRUE(none);
  EXPECT_EQ(*none, tls::Settings{});
}

TEST(AnyToStringMap, TextFormsOfValues) {
  // Numbers and booleans are turned into text here, even the float 1.5, which GetString refuses
  // for a setting.
  Map m{{"a", Value(int64_t{1})}, {"b", Value(true)}, {"c", Value("x")}, {"d", Value(1.5)}};
  EXPECT_EQ(*AnyToStringMap(Value(m)), (StringMap{{"a", "1"}, {"b", "true"}, {"c", "x"}, {"d", "1.5"}}));
  // Keys that are not text are converted as well, so the integer key 1 becomes "1".
  EXPECT_EQ(*AnyToStringMap(Value(AnyKeyMap{{Value(int64_t{1}), Value("one")}})), (StringMap{{"1", "one"}}));
  // Null counts as an empty map, while a plain text is an error.
  EXPECT_EQ(*AnyToStringMap(Value()), StringMap{});
  EXPECT_FALSE(AnyToStringMap(Value("text")));
}

}  // namespace
}  // namespace kivo::dynconf
