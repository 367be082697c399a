#include "platform/url/url.h"

#include <gtest/gtest.h>

namespace kivo::url {
namespace {

struct ParseCase {
  std::string raw;
  std::string scheme, opaque, user, host, path, raw_path, raw_query, fragment;
  std::string string;  // String() of the result
};

TEST(UrlParse, FieldsAndRoundTripLikeGo) {
  const ParseCase cases[] = {
      {"http://www.example.com", "http", "", "", "www.example.com", "", "", "", "", "http://www.example.com"},
      {"http://www.example.com/", "http", "", "", "www.example.com", "/", "", "", "",
       "http://www.example.com/"},
      {"http://www.example.com/file%20one%26two", "http", "", "", "www.example.com", "/file one&two",
       "/file%20one%26two", "", "", "http://www.example.com/file%20one%26two"},
      {"http://user:pa%3Ass@example.com:8080/a?x=1&y=2#frag", "http", "", "user:pa%3Ass", "example.com:8080",
       "/a", "", "x=1&y=2", "frag", "http://user:pa%3Ass@example.com:8080/a?x=1&y=2#frag"},
      // A host and port without a scheme: the host is taken for a scheme.
      {"host:9076", "host", "9076", "", "", "", "", "", "", "host:9076"},
      {"localhost", "", "", "", "", "localhost", "", "", "", "localhost"},
      {"mailto:someone@example.com", "mailto", "someone@example.com", "", "", "", "", "", "",
       "mailto:someone@example.com"},
      {"HTTPS://Example.COM/Path", "https", "", "", "Example.COM", "/Path", "", "", "",
       "https://Example.COM/Path"},
      {"//example.com/x", "", "", "", "example.com", "/x", "", "", "", "//example.com/x"},
      {"/just/a/path?q", "", "", "", "", "/just/a/path", "", "q", "", "/just/a/path?q"},
      {"http://[::1]:9000/p", "http", "", "", "[::1]:9000", "/p", "", "", "", "http://[::1]:9000/p"},
      {"http://x/a%2Fb", "http", "", "", "x", "/a/b", "/a%2Fb", "", "", "http://x/a%2Fb"},
      {"http://x/?", "http", "", "", "x", "/", "", "", "", "http://x/?"},
      {"file:///etc/hosts", "file", "", "", "", "/etc/hosts", "", "", "", "file:///etc/hosts"},
      {"http://x/#a%20b", "http", "", "", "x", "/", "", "", "a b", "http://x/#a%20b"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.raw);
    auto u = Parse(c.raw);
    ASSERT_TRUE(u.has_value()) << u.error().message();
    EXPECT_EQ(u->scheme, c.scheme);
    EXPECT_EQ(u->opaque, c.opaque);
    EXPECT_EQ(u->user ? u->user->String() : "", c.user);
    EXPECT_EQ(u->host, c.host);
    EXPECT_EQ(u->path, c.path);
    EXPECT_EQ(u->raw_path, c.raw_path);
    EXPECT_EQ(u->raw_query, c.raw_query);
    EXPECT_EQ(u->fragment, c.fragment);
    EXPECT_EQ(u->String(), c.string);
  }
}

TEST(UrlParse, ForceQueryAndOmitHost) {
  auto u = Parse("http://x/p?");
  ASSERT_TRUE(u);
  EXPECT_TRUE(u->force_query);
  auto v = Parse("http:/p");
  ASSERT_TRUE(v);
  EXPECT_TRUE(v->omit_host);
  EXPECT_EQ(v->String(), "http:/p");
}

TEST(UrlParse, ErrorsReadLikeGo) {
  const std::pair<std::string, std::string> cases[] = {
      {":foo", "parse \":foo\": missing protocol scheme"},
      {"http://x/%zz", "parse \"http://x/%zz\": invalid URL escape \"%zz\""},
      {"http://host:port/", "parse \"http://host:port/\": invalid port \":port\" after host"},
      {"http://[::1/", "parse \"http://[::1/\": missing ']' in host"},
      {"a:b/c:d", ""},  // a scheme "a": fine
      {"1a:b", "parse \"1a:b\": first path segment in URL cannot contain colon"},
      {"http://x\n/", "parse \"http://x\\n/\": net/url: invalid control character in URL"},
      {"http://a b.com/", "parse \"http://a b.com/\": invalid character \" \" in host name"},
  };
  for (const auto& [raw, message] : cases) {
    SCOPED_TRACE(raw);
    auto u = Parse(raw);
    if (message.empty()) {
      EXPECT_TRUE(u.has_value());
    } else {
      ASSERT_FALSE(u.has_value());
      EXPECT_EQ(u.error().message(), message);
    }
  }
}

TEST(UrlParse, RequestUriRules) {
  EXPECT_FALSE(ParseRequestURI("relative/path"));
  EXPECT_FALSE(ParseRequestURI(""));
  auto u = ParseRequestURI("/a/b?x=1#notfragment");
  ASSERT_TRUE(u);
  EXPECT_EQ(u->path, "/a/b");
  EXPECT_EQ(u->raw_query, "x=1#notfragment");
  // "///x" is a path on a request line, not an empty authority.
  auto w = ParseRequestURI("///x");
  ASSERT_TRUE(w);
  EXPECT_EQ(w->path, "///x");
  EXPECT_EQ(w->host, "");
}

TEST(UrlHost, HostnameAndPort) {
  const std::tuple<std::string, std::string, std::string> cases[] = {
      {"http://example.com:8080/", "example.com", "8080"},
      {"http://example.com/", "example.com", ""},
      {"http://[::1]:443/", "::1", "443"},
      {"http://[fe80::1%25en0]/", "fe80::1%en0", ""},
      {"https://user@h:1/", "h", "1"},
  };
  for (const auto& [raw, host, port] : cases) {
    auto u = Parse(raw);
    ASSERT_TRUE(u) << raw;
    EXPECT_EQ(u->Hostname(), host) << raw;
    EXPECT_EQ(u->Port(), port) << raw;
  }
}

TEST(UrlHost, OriginFillsDefaultPortsAndIgnoresCase) {
  const std::pair<std::string, std::string> cases[] = {
      {"HTTPS://Tenant.Example.com/api?x=1", "https://tenant.example.com:443"},
      {"https://tenant.example.com:443/other", "https://tenant.example.com:443"},
      {"http://h/", "http://h:80"},
      {"http://h:8080/", "http://h:8080"},
      {"wss://h/", "wss://h:"},
      {"http://user:pw@[::1]:9/", "http://::1:9"},
  };
  for (const auto& [raw, origin] : cases) {
    auto u = Parse(raw);
    ASSERT_TRUE(u) << raw;
    EXPECT_EQ(u->Origin(), origin) << raw;
  }
}

TEST(UrlUser, PasswordsAndRedaction) {
  auto u = Parse("http://us%40er:p%40ss:word@proxy:3128");
  ASSERT_TRUE(u);
  ASSERT_TRUE(u->user);
  EXPECT_EQ(u->user->username, "us@er");
  EXPECT_EQ(u->user->password, "p@ss:word");
  EXPECT_EQ(u->Redacted("**omitted**"), "http://us%40er:**omitted**@proxy:3128");
  auto v = Parse("http://only@host/");
  ASSERT_TRUE(v);
  EXPECT_FALSE(v->user->password_set);
  EXPECT_EQ(v->Redacted(), "http://only@host/");
}

TEST(UrlEscape, ComponentsEscapeTheirOwnReservedCharacters) {
  EXPECT_EQ(QueryEscape("a b&c=d/é+"), "a+b%26c%3Dd%2F%C3%A9%2B");
  EXPECT_EQ(PathEscape("a b/c;d?e"), "a%20b%2Fc%3Bd%3Fe");
  EXPECT_EQ(*QueryUnescape("a+b%20c"), "a b c");
  EXPECT_EQ(*PathUnescape("a+b%20c"), "a+b c");
  auto bad = QueryUnescape("%4");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message(), "invalid URL escape \"%4\"");
  EXPECT_FALSE(PathUnescape("%g0"));
}

TEST(UrlEscape, EscapedPathKeepsAValidRawPath) {
  URL u;
  ASSERT_TRUE(u.SetPath("/a%2Fb/c%20d"));
  EXPECT_EQ(u.path, "/a/b/c d");
  EXPECT_EQ(u.EscapedPath(), "/a%2Fb/c%20d");
  // A raw path that no longer decodes to the path is ignored.
  u.path = "/other";
  EXPECT_EQ(u.EscapedPath(), "/other");
  URL plain;
  plain.path = "/x y?";
  EXPECT_EQ(plain.EscapedPath(), "/x%20y%3F");
  EXPECT_EQ(plain.RequestURI(), "/x%20y%3F");
  URL empty;
  EXPECT_EQ(empty.RequestURI(), "/");
}

// A raw path holding a byte that must be escaped keeps its own escapes when printed: escaping
// the decoded path instead turned an encoded slash into a second slash, and the text then read
// back with part of the path as its host.
TEST(UrlEscape, PrintingThenReadingGivesTheSameUrl) {
  const struct {
    std::string raw, printed;
  } cases[] = {
      {"/%2F\xa3@F\xa3@", "/%2F%A3@F%A3@"},
      {"/%2F\xa3@127.0.0.1:8/x", "/%2F%A3@127.0.0.1:8/x"},
      {"http://h:1/%2F\xa3@127.0.0.1:8/x?q#f", "http://h:1/%2F%A3@127.0.0.1:8/x?q#f"},
      {"http:/%2F\xa3", "http:/%2F%A3"},
      {"/a%2Fb c\xff", "/a%2Fb%20c%FF"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.raw);
    auto u = Parse(c.raw);
    ASSERT_TRUE(u) << u.error().message();
    EXPECT_EQ(u->String(), c.printed);
    auto again = Parse(u->String());
    ASSERT_TRUE(again) << again.error().message();
    EXPECT_EQ(again->host, u->host);
    EXPECT_EQ(again->path, u->path);
    EXPECT_EQ(again->String(), c.printed);
  }
}

// A host and the user information keep the sub-delimiters as they are, and so does a path that
// was written with them unescaped; a byte outside them is refused in a host or the user
// information and escaped in a printed path.
TEST(UrlParse, SubDelimitersStandAsWrittenInHostsAndPaths) {
  for (char c : std::string_view("!$&'()*+,;=")) {
    const std::string host = std::string("h") + c + "x";
    const std::string raw = "http://" + host + "/p" + c;
    SCOPED_TRACE(raw);
    auto u = Parse(raw);
    ASSERT_TRUE(u) << u.error().message();
    EXPECT_EQ(u->host, host);
    EXPECT_EQ(u->path, std::string("/p") + c);
    EXPECT_EQ(u->String(), raw);
  }
  for (char c : std::string_view("!$&'()*+,;=")) {
    const std::string raw = std::string("http://u") + c + "v:p" + c + "w@h/";
    SCOPED_TRACE(raw);
    auto u = Parse(raw);
    ASSERT_TRUE(u) << u.error().message();
    EXPECT_EQ(u->host, "h");
    ASSERT_TRUE(u->user);
    EXPECT_EQ(u->user->username, std::string("u") + c + "v");
  }
  auto bad_user = Parse("http://u{v@h/");
  ASSERT_FALSE(bad_user);
  EXPECT_EQ(bad_user.error().message(), "parse \"http://u{v@h/\": net/url: invalid userinfo");
  auto bad_host = Parse("http://h{x/");
  ASSERT_FALSE(bad_host);
  EXPECT_EQ(bad_host.error().message(), "parse \"http://h{x/\": invalid character \"{\" in host name");
  auto braces = Parse("http://h/p{");
  ASSERT_TRUE(braces) << braces.error().message();
  EXPECT_EQ(braces->String(), "http://h/p%7B");
}

TEST(UrlHost, PortsOutsideOneTo65535AreNotValid) {
  for (std::string_view ok : {"1", "80", "0080", "65535"}) EXPECT_TRUE(ValidPort(ok)) << ok;
  for (std::string_view bad :
       {"", "0", "00", "65536", "99937", "-1", "+80", "8 0", "1a", "99999999999999999999"})
    EXPECT_FALSE(ValidPort(bad)) << bad;
  EXPECT_EQ(JoinHostPort("127.0.0.1", "99937"), "127.0.0.1:99937");
  EXPECT_EQ(JoinHostPort("::1", "8"), "[::1]:8");
}

TEST(UrlQuery, ParseAndEncodeSortedByKey) {
  auto u = Parse("http://x/?b=2&a=1&a=3&c=%20&d&e=a+b");
  ASSERT_TRUE(u);
  Values q = u->Query();
  EXPECT_EQ(q.Get("a"), "1");
  EXPECT_EQ(q.map().at("a"), (std::vector<std::string>{"1", "3"}));
  EXPECT_EQ(q.Get("c"), " ");
  EXPECT_TRUE(q.Has("d"));
  EXPECT_EQ(q.Get("e"), "a b");
  EXPECT_EQ(q.Encode(), "a=1&a=3&b=2&c=+&d=&e=a+b");
  q.Set("xrfkey", "ABC");
  q.Del("a");
  EXPECT_EQ(q.Encode(), "b=2&c=+&d=&e=a+b&xrfkey=ABC");

  auto parsed = ParseQuery("a=1;b=2&c=%zz&d=4");
  EXPECT_TRUE(parsed.error);
  EXPECT_EQ(parsed.error.message(), "invalid semicolon separator in query");
  EXPECT_EQ(parsed.values.Encode(), "d=4");
}

// Values a user may give escaped or not reach the wire escaped once, a space as %20; of
// several values only the first goes, and a key without values is left out.
TEST(UrlQuery, FirstValuesEncodedOnceWithSpacesAsPercent20) {
  Values q;
  q.Add("q", "a b");
  q.Add("q", "second");
  q.Set("e", "a%20b");
  q.Set("p", "x+y");
  q.Set("bad", "100%");
  q.Set("slash", "a%2Fb");
  q.Set("empty", "");
  q.Set("gone", "x");
  q.Find("gone")->clear();
  EXPECT_EQ(EncodeFirstValuesOnce(q), "bad=100%25&e=a%20b&empty=&p=x%2By&q=a%20b&slash=a%2Fb");
  EXPECT_EQ(EncodeFirstValuesOnce(Values{}), "");
}

TEST(UrlResolve, ReferencesAsRfc3986) {
  // Cases from RFC 3986 section 5.4 and Go's own table.
  const std::pair<std::string, std::string> cases[] = {
      {"g", "http://a/b/c/g"},      {"./g", "http://a/b/c/g"},
      {"g/", "http://a/b/c/g/"},    {"/g", "http://a/g"},
      {"//g", "http://g"},          {"?y", "http://a/b/c/d;p?y"},
      {"g?y", "http://a/b/c/g?y"},  {"#s", "http://a/b/c/d;p?q#s"},
      {"", "http://a/b/c/d;p?q"},   {".", "http://a/b/c/"},
      {"..", "http://a/b/"},        {"../g", "http://a/b/g"},
      {"../../../g", "http://a/g"}, {"/./g", "http://a/g"},
      {"g.", "http://a/b/c/g."},    {"./../g", "http://a/b/g"},
      {"g/../h", "http://a/b/c/h"}, {"https://other/x/../y", "https://other/y"},
  };
  auto base = Parse("http://a/b/c/d;p?q");
  ASSERT_TRUE(base);
  for (const auto& [ref, want] : cases) {
    auto r = base->Parse(ref);
    ASSERT_TRUE(r) << ref;
    EXPECT_EQ(r->String(), want) << ref;
  }
}

TEST(UrlQuote, GoQuoting) {
  EXPECT_EQ(Quote("a\"b\\c\n\x01"), "\"a\\\"b\\\\c\\n\\x01\"");
  EXPECT_EQ(Quote("é"), "\"é\"");
  EXPECT_EQ(Quote("\xff"), "\"\\xff\"");
}

}  // namespace
}  // namespace kivo::url
