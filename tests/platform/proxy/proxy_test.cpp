#include "platform/proxy/proxy.h"

#include <gtest/gtest.h>
#include <stdlib.h>

namespace kivo::proxy {
namespace {

std::string ProxyFor(const Resolver& r, const std::string& target) {
  auto u = url::Parse(target);
  EXPECT_TRUE(u) << target;
  auto p = r.ProxyForURL(*u);
  if (!p) return "error: " + p.error().message();
  return *p ? (*p)->String() : "";
}

TEST(Proxy, SchemeChoosesTheVariable) {
  Resolver r({.http_proxy = "http://hp:1", .https_proxy = "https://sp:2", .no_proxy = ""});
  EXPECT_EQ(ProxyFor(r, "http://example.com/"), "http://hp:1");
  EXPECT_EQ(ProxyFor(r, "https://example.com/"), "https://sp:2");
  EXPECT_EQ(ProxyFor(r, "ws://example.com/"), "http://hp:1");
  EXPECT_EQ(ProxyFor(r, "wss://example.com/"), "https://sp:2");
  EXPECT_EQ(ProxyFor(r, "ftp://example.com/"), "");
  Resolver only_http({.http_proxy = "http://hp:1", .https_proxy = "", .no_proxy = ""});
  EXPECT_EQ(ProxyFor(only_http, "https://example.com/"), "");
}

TEST(Proxy, ProxyValuesAsGoReadsThem) {
  const std::pair<std::string, std::string> cases[] = {
      {"proxy.test:3128", "http://proxy.test:3128"},  // "proxy.test" would be a scheme: retried as http
      {"localhost:3128", "http://localhost:3128"},
      {"http://user:p%40ss@proxy.test:3128", "http://user:p%40ss@proxy.test:3128"},
      {"socks5://proxy.test:1080", "socks5://proxy.test:1080"},
      {"proxy.test", "http://proxy.test"},
      // A value with its scheme is never retried with another "http://" before it, which would
      // send the requests to a proxy named "http:".
      {"http://[::1]:namedport",
       "error: invalid proxy address \"http://[::1]:namedport\": parse \"http://[::1]:namedport\": invalid "
       "port "
       "\":namedport\" after host"},
      {"http://127.0.0.1:-1",
       "error: invalid proxy address \"http://127.0.0.1:-1\": parse \"http://127.0.0.1:-1\": invalid port "
       "\":-1\" after host"},
      {"%zz", "error: invalid proxy address \"%zz\": parse \"%zz\": invalid URL escape \"%zz\""},
  };
  for (const auto& [value, want] : cases) {
    Resolver r({.http_proxy = value, .https_proxy = "", .no_proxy = ""});
    EXPECT_EQ(ProxyFor(r, "http://example.com/"), want) << value;
  }
}

TEST(Proxy, NoProxyRules) {
  const std::string no_proxy =
      "foobar.com, .barbaz.net, *.wild.org, only.port:8080, 10.0.0.0/8, 192.168.1.1, 172.16.0.1:99, "
      "2001:db8::/32, [2001:db9::1]:443, ::ffff:1.2.3.4, ,  ";
  Resolver r({.http_proxy = "http://p:1", .https_proxy = "http://p:1", .no_proxy = no_proxy});
  const std::pair<std::string, bool> cases[] = {
      // true: goes through the proxy
      {"http://foobar.com/", false},
      {"http://www.foobar.com/", false},
      {"http://FOOBAR.COM/", false},
      {"http://notfoobar.com/", true},
      {"http://barbaz.net/", true},  // a leading dot excludes the bare domain
      {"http://a.barbaz.net/", false},
      {"http://wild.org/", true},
      {"http://x.wild.org/", false},
      {"http://only.port:8080/", false},
      {"http://only.port/", true},
      {"https://only.port:8080/", false},
      {"http://10.1.2.3/", false},
      {"http://11.1.2.3/", true},
      {"http://192.168.1.1/", false},
      {"http://192.168.1.2/", true},
      {"http://172.16.0.1:99/", false},
      {"http://172.16.0.1/", true},
      {"http://[2001:db8::5]/", false},
      {"http://[2001:db9::1]/", true},
      {"https://[2001:db9::1]/", false},
      {"http://1.2.3.4/", false},
      // Loopback never goes through a proxy.
      {"http://localhost:9000/", false},
      {"http://127.0.0.1/", false},
      {"http://127.5.6.7:80/", false},
      {"http://[::1]:80/", false},
      {"http://localhost.example/", true},
  };
  for (const auto& [target, proxied] : cases) {
    EXPECT_EQ(ProxyFor(r, target), proxied ? "http://p:1" : "") << target;
  }
  Resolver all({.http_proxy = "http://p:1", .https_proxy = "", .no_proxy = " * "});
  EXPECT_EQ(ProxyFor(all, "http://anything.test/"), "");
  // A "*" inside a list is not the wildcard.
  Resolver star_in_list({.http_proxy = "http://p:1", .https_proxy = "", .no_proxy = "a.test,*"});
  EXPECT_EQ(ProxyFor(star_in_list, "http://anything.test/"), "");
}

TEST(Proxy, EnvironmentUpperCaseFirst) {
  struct Saved {
    std::string name;
    std::optional<std::string> value;
  };
  std::vector<Saved> saved;
  for (const char* n :
       {"HTTP_PROXY", "http_proxy", "HTTPS_PROXY", "https_proxy", "NO_PROXY", "no_proxy", "REQUEST_METHOD"}) {
    const char* v = getenv(n);
    saved.push_back({n, v ? std::optional<std::string>(v) : std::nullopt});
    unsetenv(n);
  }
  setenv("http_proxy", "http://lower:1", 1);
  setenv("HTTPS_PROXY", "http://upper:2", 1);
  setenv("https_proxy", "http://lower:2", 1);
  setenv("no_proxy", "skip.test", 1);
  Config c = FromEnvironment();
  EXPECT_EQ(c.http_proxy, "http://lower:1");
  EXPECT_EQ(c.https_proxy, "http://upper:2");
  EXPECT_EQ(c.no_proxy, "skip.test");
  EXPECT_FALSE(c.cgi);
  setenv("REQUEST_METHOD", "GET", 1);
  Resolver cgi(FromEnvironment());
  EXPECT_EQ(ProxyFor(cgi, "http://x.test/"),
            "error: refusing to use HTTP_PROXY value in CGI environment; see golang.org/s/cgihttpproxy");
  EXPECT_EQ(ProxyFor(cgi, "https://x.test/"), "http://upper:2");
  for (const auto& s : saved) {
    if (s.value) {
      setenv(s.name.c_str(), s.value->c_str(), 1);
    } else {
      unsetenv(s.name.c_str());
    }
  }
}

TEST(Proxy, AuthorizationFromUserInfo) {
  EXPECT_EQ(ProxyAuthorization(*url::Parse("http://Aladdin:open%20sesame@p:1")),
            "Basic QWxhZGRpbjpvcGVuIHNlc2FtZQ==");
  EXPECT_EQ(ProxyAuthorization(*url::Parse("http://user@p:1")), "Basic dXNlcjo=");
  EXPECT_EQ(ProxyAuthorization(*url::Parse("http://p:1")), "");
}

}  // namespace
}  // namespace kivo::proxy
