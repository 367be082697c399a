/*
 * Checks how Set-Cookie lines are parsed, stored, matched to addresses and saved. Parser tests
 * look at the fields of one cookie; jar tests store lines as if sent by one URL and compare the
 * Cookie header for another. The fixture's now_ is the jar's clock, so tests expire cookies by
 * moving it forward. File tests add a temporary folder and usually load the saved file into a
 * second jar to compare the two. The last test shares one jar among threads.
 */
#include "platform/cookies/cookies.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <thread>

namespace kivo::cookies {
namespace {

using namespace std::chrono_literals;

// Pass only addresses that parse, since the result is dereferenced either way. ASSERT macros
// return without a value and so cannot be used in a function that returns a URL.
url::URL U(const std::string& s) {
  auto u = url::Parse(s);
  EXPECT_TRUE(u) << s;
  return *u;
}

class JarTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The lambda captures this and not the time, so a later change to now_ takes effect on the
    // jar's next call.
    jar_.SetClock([this] { return now_; });
  }
  // The Cookie header the jar would send to the URL.
  std::string Send(const std::string& to) { return CookieHeader(jar_.Cookies(U(to))); }
  void Set(const std::string& from, std::vector<std::string> lines) { jar_.SetCookies(U(from), lines); }

  // This is 14 November 2023, 22:13:20 UTC. A fixed start keeps the dates in the tests on their
  // side of now: 2037 is ahead, 1970 is past.
  Clock::time_point now_ = Clock::time_point(std::chrono::seconds(1700000000));
  Jar jar_;
};

// Blanks around names and values are dropped, and quotes are taken off the value but remembered in
// quoted. The domain keeps its leading dot and capitals in the field, while String() drops the
// dot. String() also writes the attributes in an order of its own, not that of the input.
TEST(SetCookieParse, AttributesAsGoReadsThem) {
  auto c = ParseSetCookie(
      " sid=\"a b\" ; Path=/app; Domain=.Example.com; Max-Age=60; Secure; HttpOnly; SameSite=lax; "
      "Expires=Wed, 21 Oct "
      "2037 07:28:00 GMT");
  ASSERT_TRUE(c);
  EXPECT_EQ(c->name, "sid");
  EXPECT_EQ(c->value, "a b");
  EXPECT_TRUE(c->quoted);
  EXPECT_EQ(c->path, "/app");
  EXPECT_EQ(c->domain, ".Example.com");
  EXPECT_EQ(c->max_age, 60);
  EXPECT_TRUE(c->secure);
  EXPECT_TRUE(c->http_only);
  EXPECT_EQ(c->same_site, "Lax");
  ASSERT_TRUE(c->expires);
  EXPECT_EQ(*c->expires, 2139722880);
  EXPECT_EQ(c->String(),
            "sid=\"a b\"; Path=/app; Domain=Example.com; Expires=Wed, 21 Oct 2037 07:28:00 GMT; Max-Age=60; "
            "HttpOnly; "
            "Secure; SameSite=Lax");

  // In max_age, -1 means delete now and 0 means that no usable Max-Age was given. A literal 0 in
  // the header therefore has to become -1, or it would look like a missing attribute.
  EXPECT_EQ(ParseSetCookie("a=1; Max-Age=0")->max_age, -1);
  EXPECT_EQ(ParseSetCookie("a=1; Max-Age=-3")->max_age, -1);
  EXPECT_EQ(ParseSetCookie("a=1; Max-Age=012")->max_age, 0);  // leading zero: ignored
  EXPECT_EQ(ParseSetCookie("a=1; Expires=Wed, 21-Oct-2037 07:28:00 GMT")->expires.has_value(), true);
  // A bad attribute costs only itself, whereas a bad name or value, or a missing "=", rejects the
  // whole line.
  EXPECT_FALSE(ParseSetCookie("a=1; Expires=tomorrow")->expires);
  EXPECT_FALSE(ParseSetCookie("novalue"));
  EXPECT_FALSE(ParseSetCookie("bad name=1"));
  EXPECT_FALSE(ParseSetCookie("a=b\\c"));
  EXPECT_FALSE(ParseSetCookie(""));
  // An empty value is valid as long as the "=" is there.
  EXPECT_EQ(ParseSetCookie("empty=")->value, "");
}

// Two-digit years split at 70: 69 is 2069 and 70 is 1970. Weekday, dashes and single-digit fields
// are all optional forms, so 8:9:7 reads as 08:09:07. Dates after the year 9999 are held at
// kLastExpiry. Days must exist in their month: 29 Feb 2030 is refused because 2030 is no leap
// year.
TEST(SetCookieParse, ExpiresAsCookieDatesAreRead) {
  const struct {
    const char* text;
    std::optional<int64_t> expires;
  } cases[] = {
      {"Wed, 21 Oct 2037 07:28:00 GMT", 2139722880},
      {"Wed, 21-Oct-37 07:28:00 GMT", 2139722880},
      {"Tue, 01-Jan-30 00:00:00 GMT", 1893456000},
      {"Sun, 31-Dec-69 23:59:59 GMT", 3155759999},  // 2069
      {"Thu, 01-Jan-70 00:00:01 GMT", 1},           // 1970
      {"Sunday, 06-Nov-94 08:49:37 GMT", 784111777},
      {"Sun Nov  6 08:49:37 1994", 784111777},
      {"6 nov 1994 8:9:7", 784109347},
      {"Fri, 31 Dec 9999 23:59:59 GMT", kLastExpiry},
      {"Sat, 01 Jan 10000 00:00:00 GMT", kLastExpiry},
      // Not a date: the attribute is ignored.
      {"tomorrow", std::nullopt},
      {"Wed, 30 Feb 2030 00:00:00 GMT", std::nullopt},
      {"Fri, 29 Feb 2030 00:00:00 GMT", std::nullopt},
      {"Wed, 01 Jan 2030 24:00:00 GMT", std::nullopt},
      {"Wed, 01 Jan 1600 00:00:00 GMT", std::nullopt},
      {"Wed, 01 Foo 2030 00:00:00 GMT", std::nullopt},
      {"Wed, 01 Jan 2030", std::nullopt},
  };
  for (const auto& c : cases) {
    auto cookie = ParseSetCookie(std::string("a=1; Expires=") + c.text);
    // The cookie must parse even when its date does not; only expires stays empty then.
    ASSERT_TRUE(cookie) << c.text;
    EXPECT_EQ(cookie->expires, c.expires) << c.text;
  }
  EXPECT_EQ(ParseSetCookie("a=1; Expires=Thu, 29 Feb 2024 00:00:00 GMT")->expires, 1709164800);
  // Zero deletes however many zeros it is written with.
  for (const char* zero : {"0", "00", "-0", "000"})
    EXPECT_EQ(ParseSetCookie(std::string("a=1; Max-Age=") + zero)->max_age, -1) << zero;
}

TEST_F(JarTest, ExpiryFromFarFutureToBefore1970) {
  Set("http://h.test/", {"sess=old", "gone=1"});
  // "Never expires" as servers write it replaces the cookie instead of deleting it.
  Set("http://h.test/", {"sess=new; Expires=Fri, 31 Dec 9999 23:59:59 GMT", "late=1; Expires=Sat, 01 Jan 10000 "
                                                                            "00:00:00 GMT"});
  // sess keeps its first place although its value was replaced, because the order follows creation
  // and not the last write.
  EXPECT_EQ(Send("http://h.test/"), "sess=new; gone=1; late=1");
  // A date before 1970 is in the past: it deletes.
  Set("http://h.test/", {"gone=2; Expires=Thu, 01 Jan 1960 00:00:00 GMT"});
  EXPECT_EQ(Send("http://h.test/"), "sess=new; late=1");
  // A hundred years on, both cookies must still be there, as their expiry lies in the year 9999.
  now_ += std::chrono::hours(24 * 365 * 100);
  EXPECT_EQ(Send("http://h.test/"), "sess=new; late=1");

  // Max-Age of any length: a huge one is the last representable expiry, not a session cookie.
  for (const char* age : {"1234567890", "99999999999999999999999"}) {
    auto c = ParseSetCookie(std::string("a=1; Max-Age=") + age);
    ASSERT_TRUE(c) << age;
    EXPECT_GT(c->max_age, 0) << age;
  }
  // A value that fits is kept as it stands; only one past the limit is cut down to kLastExpiry.
  EXPECT_EQ(ParseSetCookie("a=1; Max-Age=1234567890")->max_age, 1234567890);
  EXPECT_EQ(ParseSetCookie("a=1; Max-Age=99999999999999999999999")->max_age, kLastExpiry);
  // The negative age deletes sess, while the huge one keeps big, which is listed after late
  // because it was created later.
  Set("http://h.test/", {"big=1; Max-Age=99999999999999999999999", "sess=x; Max-Age=-99999999999"});
  EXPECT_EQ(Send("http://h.test/"), "late=1; big=1");
}

TEST_F(JarTest, DomainAndHostOnlyMatching) {
  // Without a Domain a cookie belongs to the exact host. With one it also goes to the parent named
  // and everything below it; a leading dot and letter case make no difference.
  Set("http://www.host.test/", {"host=1", "dom=2; Domain=host.test", "dotdom=3; domain=.HOST.test"});
  // All three are dropped: a bare top-level label, a domain the sending host is not part of, and a
  // name with an empty label.
  Set("http://www.host.test/",
      {"tld=4; Domain=test", "other=5; Domain=other.test", "bad=6; Domain=..host.test"});
  EXPECT_EQ(Send("http://www.host.test/"), "host=1; dom=2; dotdom=3");
  EXPECT_EQ(Send("http://sub.www.host.test/"), "dom=2; dotdom=3");
  EXPECT_EQ(Send("http://host.test/"), "dom=2; dotdom=3");
  EXPECT_EQ(Send("http://WWW.HOST.TEST:8080/"), "host=1; dom=2; dotdom=3");  // ports and case do not matter
  // The name ends in the text "host.test" but not after a dot, so a plain suffix comparison would
  // wrongly match here.
  EXPECT_EQ(Send("http://nothost.test/"), "");
  EXPECT_EQ(Send("ftp://www.host.test/"), "");
}

TEST_F(JarTest, SingleLabelHostsAndIpAddresses) {
  // A dotless Domain naming the host itself is kept as a host-only cookie.
  Set("http://localhost:4242/", {"a=1; Domain=localhost"});
  EXPECT_EQ(Send("http://localhost/"), "a=1");
  // An address has no subdomains, so a Domain is accepted only if it equals the address itself;
  // ipother is dropped.
  Set("http://127.0.0.1/", {"ip=1; Domain=127.0.0.1", "ipother=2; Domain=127.0.0.2", "plain=3"});
  EXPECT_EQ(Send("http://127.0.0.1/"), "ip=1; plain=3");
  EXPECT_EQ(Send("http://[::1]:9/"), "");
  // Ports play no part for IPv6 hosts either: the cookie set on port 9 is sent to the default
  // port.
  Set("http://[::1]:9/", {"v6=1"});
  EXPECT_EQ(Send("http://[::1]/x"), "v6=1");
}

TEST_F(JarTest, PathMatchingAndOrder) {
  // def has no Path and gets the folder of the request, /a/b. A Path that does not start with a
  // slash is ignored, so rel gets the same default.
  Set("http://h.test/a/b/page", {"def=1", "root=2; Path=/", "ab=3; Path=/a/b", "rel=4; Path=relative"});
  // root and root2 have equally long paths, so the later creation time is what puts root2 second.
  now_ += 1s;
  Set("http://h.test/", {"root2=5; Path=/"});
  // Longest path first, then creation order.
  EXPECT_EQ(Send("http://h.test/a/b/c"), "def=1; ab=3; rel=4; root=2; root2=5");
  EXPECT_EQ(Send("http://h.test/a/b"), "def=1; ab=3; rel=4; root=2; root2=5");
  // The path /a/b is a text prefix of /a/bc but does not end at a slash there, so its cookies stay
  // out.
  EXPECT_EQ(Send("http://h.test/a/bc"), "root=2; root2=5");
  // A URL with an empty path is treated as "/".
  EXPECT_EQ(Send("http://h.test"), "root=2; root2=5");
}

// Secure limits where a cookie is sent: https and wss carry s, http and ws carry only p.
TEST_F(JarTest, SecureOnlyOverSecureSchemes) {
  Set("https://h.test/", {"s=1; Secure", "p=2"});
  EXPECT_EQ(Send("https://h.test/"), "s=1; p=2");
  EXPECT_EQ(Send("wss://h.test/"), "s=1; p=2");
  EXPECT_EQ(Send("http://h.test/"), "p=2");
  EXPECT_EQ(Send("ws://h.test/"), "p=2");
}

TEST_F(JarTest, ExpiryReplacementAndDeletion) {
  Set("http://h.test/", {"short=1; Max-Age=10", "dated=2; Expires=Wed, 21 Oct 2037 07:28:00 GMT",
                         "past=3; Expires=Thu, 01 Jan 1970 00:00:01 GMT", "session=4"});
  EXPECT_EQ(Send("http://h.test/"), "short=1; dated=2; session=4");
  // One second more than the Max-Age of short, which must be gone now.
  now_ += 11s;
  EXPECT_EQ(Send("http://h.test/"), "dated=2; session=4");
  // Max-Age wins over Expires; a new value replaces the old one and keeps its place.
  Set("http://h.test/", {"dated=new; Max-Age=100; Expires=Thu, 01 Jan 1970 00:00:01 GMT"});
  EXPECT_EQ(Send("http://h.test/"), "dated=new; session=4");
  Set("http://h.test/", {"session=x; Max-Age=0"});
  EXPECT_EQ(Send("http://h.test/"), "dated=new");
  // The same name under another path is another cookie.
  Set("http://h.test/", {"dated=deep; Path=/deep"});
  // Both match and both are sent, the one with the longer path first.
  EXPECT_EQ(Send("http://h.test/deep/x"), "dated=deep; dated=new");
}

// The jar stores the bare value beside the quoted mark, and CookieHeader puts the quotes back from
// that mark.
TEST_F(JarTest, QuotedValuesComeBackQuoted) {
  Set("http://h.test/", {"q=\"v\"", "plain=v"});
  auto got = jar_.Cookies(U("http://h.test/"));
  ASSERT_EQ(got.size(), 2u);
  EXPECT_TRUE(got[0].quoted);
  EXPECT_EQ(got[0].value, "v");
  EXPECT_EQ(CookieHeader(got), "q=\"v\"; plain=v");
}

// The folder name holds the process id and the test name, so tests running at the same time do not
// share files.
class JarFileTest : public JarTest {
 protected:
  void SetUp() override {
    // The base SetUp installs the clock; without this call the jar would not follow now_.
    JarTest::SetUp();
    dir_ = std::filesystem::temp_directory_path() /
           ("kivo-jar-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // A folder left by an earlier run that had the same process id would upset the test that
    // counts files.
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::filesystem::path dir_;
};

TEST_F(JarFileTest, SaveAndLoadKeepEveryAttribute) {
  Set("https://www.h.test/app/x",
      {"host=1", "dom=2; Domain=h.test; Path=/; Secure; HttpOnly", "exp=3; Max-Age=100", "q=\"4\""});
  std::string file = (dir_ / "jar.json").string();
  ASSERT_TRUE(jar_.Save(file));
  struct stat st {};
  ASSERT_EQ(stat(file.c_str(), &st), 0);
  // Cookies can hold login sessions, so the file may be read and written by its owner only.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // Nothing but the target is left in the folder.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir_), std::filesystem::directory_iterator()),
            1);

  Jar loaded;
  // Both jars share now_ and so judge the 100-second cookie at the same moment, which the move of
  // 101 seconds below depends on.
  loaded.SetClock([this] { return now_; });
  ASSERT_TRUE(loaded.Load(file));
  // The addresses vary scheme, path and host, so a lost Secure, Path or host-only mark would show
  // up as a difference between the jars.
  for (const char* to : {"https://www.h.test/app/x", "http://www.h.test/app/", "https://other.h.test/app",
                         "http://other.h.test/"}) {
    EXPECT_EQ(CookieHeader(loaded.Cookies(U(to))), Send(to)) << to;
  }
  // dom was set second but comes last, as its path "/" is shorter than the default /app of the
  // others.
  EXPECT_EQ(CookieHeader(loaded.Cookies(U("https://www.h.test/app/x"))), "host=1; exp=3; q=\"4\"; dom=2");
  now_ += 101s;
  EXPECT_EQ(CookieHeader(loaded.Cookies(U("https://www.h.test/app/x"))), "host=1; q=\"4\"; dom=2");
}

TEST_F(JarFileTest, FarFutureMaxAgeAndOddPathsSurviveSaveAndLoad) {
  // The default path /%ff stands for a byte that is not valid UTF-8, and it must still come back
  // from the JSON text and match.
  Set("http://127.0.0.1/%ff/x", {"raw=1"});
  Set("http://h.test/", {"never=1; Expires=Fri, 31 Dec 9999 23:59:59 GMT", "long=2; Max-Age=12345678901"});
  // A host-less address keeps nothing, so the file never holds a cookie without a domain.
  url::URL hostless;
  hostless.scheme = "http";
  hostless.path = "/";
  jar_.SetCookies(hostless, std::vector<std::string>{"nohost=1"});
  std::string file = (dir_ / "jar.json").string();
  ASSERT_TRUE(jar_.Save(file));
  std::ifstream in(file);
  std::string text((std::istreambuf_iterator<char>(in)), {});
  EXPECT_EQ(text.find("nohost"), std::string::npos);
  // The expiry is stored as a moment in Unix seconds, here the last second of the year 9999, and
  // not as a remaining age.
  EXPECT_NE(text.find("\"expires\": 253402300799"), std::string::npos) << text;

  Jar loaded;
  // Fifty years later both must remain: 12345678901 seconds are about 391 years.
  loaded.SetClock([this] { return now_ + std::chrono::hours(24 * 365 * 50); });
  ASSERT_TRUE(loaded.Load(file));
  EXPECT_EQ(CookieHeader(loaded.Cookies(U("http://127.0.0.1/%ff/x"))), "raw=1");
  EXPECT_EQ(CookieHeader(loaded.Cookies(U("http://h.test/"))), "never=1; long=2");
}

TEST_F(JarFileTest, AnEntryWithoutDomainIsSkippedNotFatal) {
  std::string file = (dir_ / "jar.json").string();
  std::ofstream(file) << R"({"cookies": [{"name": "a", "value": "1", "domain": "", "path": "/"},
                                          {"name": "b", "value": "2", "domain": "h.test", "path": "/"}]})";
  ASSERT_TRUE(jar_.Load(file));
  EXPECT_EQ(Send("http://h.test/"), "b=2");
}

// Loading is all or nothing. The contents tried are text that is no JSON, a list of the wrong
// type, an entry with members missing and a path without a leading slash; after each the jar must
// still hold just keep.
TEST_F(JarFileTest, LoadErrorsAreClearAndLeaveTheJarAlone) {
  Set("http://h.test/", {"keep=1"});
  auto missing = jar_.Load((dir_ / "none.json").string());
  ASSERT_FALSE(missing);
  // The separate kind lets a caller tell a file that is not there yet from one that is damaged.
  EXPECT_EQ(missing.error().kind(), "not-exist");
  for (const char* content :
       {"not json", "{\"cookies\": 3}", "{\"cookies\": [{\"name\": \"a\"}]}",
        "{\"cookies\": [{\"name\": \"a\", \"value\": \"\", \"domain\": \"h\", \"path\": \"x\"}]}"}) {
    std::string file = (dir_ / "bad.json").string();
    std::ofstream(file) << content;
    auto st = jar_.Load(file);
    ASSERT_FALSE(st) << content;
    EXPECT_NE(st.error().message().find("invalid cookie file"), std::string::npos) << st.error().message();
    EXPECT_NE(st.error().message().find(file), std::string::npos);
  }
  EXPECT_EQ(Send("http://h.test/"), "keep=1");
}

TEST_F(JarFileTest, SaveReplacesAnExistingFileWhole) {
  std::string file = (dir_ / "jar.json").string();
  // Far longer than the new content, so any old text left behind the new would make Load fail.
  std::ofstream(file) << std::string(10000, 'x');
  // The wider permissions of the old file must not pass to the new one.
  chmod(file.c_str(), 0644);
  Set("http://h.test/", {"a=1"});
  ASSERT_TRUE(jar_.Save(file));
  Jar loaded;
  ASSERT_TRUE(loaded.Load(file));
  EXPECT_EQ(CookieHeader(loaded.Cookies(U("http://h.test/"))), "a=1");
  struct stat st {};
  ASSERT_EQ(stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // Save does not create missing folders; it reports an error.
  auto bad = jar_.Save((dir_ / "no-such-dir" / "jar.json").string());
  EXPECT_FALSE(bad);
}

// The jar does its own locking, so callers add none. Each thread rewrites one name of its own, c0
// to c7, 200 times, so exactly eight cookies must remain, each with the last value, 199.
TEST(JarConcurrency, SetAndReadFromManyThreads) {
  Jar jar;
  auto u = *url::Parse("http://h.test/");
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 200; ++i) {
        std::string line = fmt::format("c{}={}", t, i);
        jar.SetCookies(u, std::vector<std::string>{line});
        (void)jar.Cookies(u);
      }
    });
  }
  for (auto& th : threads) th.join();
  auto got = jar.Cookies(u);
  ASSERT_EQ(got.size(), 8u);
  for (const auto& c : got) EXPECT_EQ(c.value, "199");
}

}  // namespace
}  // namespace kivo::cookies
