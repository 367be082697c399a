/*
 * Decides which proxy, if any, a request to a URL goes through, and builds the credentials header
 * value for that proxy. The environment is read once into a Config; the Resolver's constructor
 * then turns the exclusion list into a match-all flag, address prefixes and domain suffixes.
 * ProxyForURL picks the proxy text by scheme, parses it, and then tests the target against those
 * rules, which the const lookups only read. An empty optional means a direct connection, while an
 * error means the setting can't be used.
 */
#include "platform/proxy/proxy.h"

#include <arpa/inet.h>

#include <cstdlib>
#include <cstring>

#include "platform/ascii/ascii.h"

namespace kivo::proxy {
using errors::Fail;
namespace {

// What the entries of a proxy list and a host name lose at either end.
constexpr std::string_view kBlank = " \t\r\n";

// The upper-case name wins. A variable set to the empty string counts as unset, so the other name
// is still tried.
std::string GetEnvAny(const char* upper, const char* lower) {
  for (const char* name : {upper, lower}) {
    const char* v = std::getenv(name);
    if (v && *v) return v;
  }
  return "";
}

// Go's net.SplitHostPort: "host:port" or "[v6]:port"; false when there is no port.
bool SplitHostPort(const std::string& hp, std::string* host, std::string* port) {
  // "[::1]:80" gives "::1" and "80": the brackets are dropped, which lets ParseIp take the host.
  if (!hp.empty() && hp[0] == '[') {
    size_t end = hp.find(']');
    if (end == std::string::npos || end + 1 >= hp.size() || hp[end + 1] != ':') return false;
    *host = hp.substr(1, end - 1);
    *port = hp.substr(end + 2);
    return true;
  }
  size_t colon = hp.rfind(':');
  if (colon == std::string::npos) return false;
  // A bare IPv6 address such as fd00::1 ends here, so the constructor takes the whole entry as a
  // host without a port.
  if (hp.find(':') != colon) return false;  // too many colons
  *host = hp.substr(0, colon);
  *port = hp.substr(colon + 1);
  return true;
}

Expected<std::optional<url::URL>> ParseProxy(const std::string& value) {
  if (value.empty()) return std::optional<url::URL>();
  auto u = url::Parse(value);
  if ((!u || u->scheme.empty() || u->host.empty()) && value.find("://") == std::string::npos) {
    // "proxy:3128" reads as a scheme and an opaque part: retry as an http URL. A value that has
    // its scheme already is not retried: "http://" before "http://h:-1" would make a proxy
    // named "http:" of it and send the request there.
    if (auto retry = url::Parse("http://" + value)) return std::optional<url::URL>(*retry);
  }
  // Reached with an error only if the retry failed or wasn't tried; the message is that of the
  // value as it was given.
  if (!u) {
    return Fail(
        Error::Wrap("invalid proxy address " + url::Quote(value) + ": " + u.error().message(), u.error()));
  }
  return std::optional<url::URL>(*u);
}

constexpr char kB64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Three bytes become four digits of six bits: "a:b" is 0x613A62, giving 24, 19, 41, 34, or "YTpi".
// A tail of one or two bytes is padded with '=': "a" gives "YQ==".
std::string Base64(std::string_view in) {
  std::string out;
  size_t i = 0;
  for (; i + 2 < in.size(); i += 3) {
    uint32_t v = static_cast<uint8_t>(in[i]) << 16 | static_cast<uint8_t>(in[i + 1]) << 8 |
                 static_cast<uint8_t>(in[i + 2]);
    out += {kB64[v >> 18], kB64[(v >> 12) & 63], kB64[(v >> 6) & 63], kB64[v & 63]};
  }
  if (i + 1 == in.size()) {
    uint32_t v = static_cast<uint8_t>(in[i]) << 16;
    out += {kB64[v >> 18], kB64[(v >> 12) & 63], '=', '='};
  } else if (i + 2 == in.size()) {
    uint32_t v = static_cast<uint8_t>(in[i]) << 16 | static_cast<uint8_t>(in[i + 1]) << 8;
    out += {kB64[v >> 18], kB64[(v >> 12) & 63], kB64[(v >> 6) & 63], '='};
  }
  return out;
}

}  // namespace

Config FromEnvironment() {
  Config c;
  c.http_proxy = GetEnvAny("HTTP_PROXY", "http_proxy");
  c.https_proxy = GetEnvAny("HTTPS_PROXY", "https_proxy");
  c.no_proxy = GetEnvAny("NO_PROXY", "no_proxy");
  const char* method = std::getenv("REQUEST_METHOD");
  c.cgi = method && *method;
  return c;
}

// An IPv4 address is stored in its IPv6-mapped form, ::ffff:a.b.c.d, so that both families compare
// as sixteen bytes.
std::optional<Resolver::Ip> Resolver::ParseIp(const std::string& text) {
  Ip ip;
  unsigned char v4[4];
  if (inet_pton(AF_INET, text.c_str(), v4) == 1) {
    ip.bytes[10] = ip.bytes[11] = 0xff;
    std::memcpy(&ip.bytes[12], v4, 4);
    return ip;
  }
  if (inet_pton(AF_INET6, text.c_str(), ip.bytes.data()) == 1) return ip;
  return std::nullopt;
}

Resolver::Resolver(Config config) : config_(std::move(config)) {
  std::string_view list = config_.no_proxy;
  while (true) {
    size_t comma = list.find(',');
    std::string p = ascii::Lower(ascii::Trim(list.substr(0, comma), kBlank));
    if (!p.empty()) {
      if (p == "*") {
        match_all_ = true;
        break;
      }
      // An address with a prefix length: 10.0.0.0/8, fd00::/8.
      if (size_t slash = p.find('/'); slash != std::string::npos) {
        auto ip = ParseIp(p.substr(0, slash));
        std::string bits = p.substr(slash + 1);
        // At most three digits, so that std::stoi below can neither throw nor overflow.
        bool digits =
            !bits.empty() && bits.size() <= 3 && bits.find_first_not_of("0123456789") == std::string::npos;
        if (ip && digits) {
          int n = std::stoi(bits);
          bool v4 = p.find(':') == std::string::npos;
          if (n <= (v4 ? 32 : 128)) {
            ips_.push_back({*ip, v4 ? n + 96 : n, ""});
          }
        }
      } else {
        std::string host, port;
        if (SplitHostPort(p, &host, &port)) {
          if (host.empty()) goto next;  // ":80" names no host
        } else {
          host = p;
        }
        if (auto ip = ParseIp(host)) {
          ips_.push_back({*ip, 128, port});
        } else if (!host.empty()) {
          // "*.example.com" and ".example.com" match subdomains only; "example.com" matches itself
          // too. The leading dot kept in each keeps badexample.com from matching.
          if (host.starts_with("*.")) host.erase(0, 1);
          bool match_host = false;
          if (host[0] != '.') {
            match_host = true;
            host = "." + host;
          }
          domains_.push_back({host, port, match_host});
        }
      }
    }
  // Skipped entries must still come through here: the step past the comma is what ends the loop.
  next:
    if (comma == std::string_view::npos) break;
    list = list.substr(comma + 1);
  }
}

bool Resolver::UseProxy(const std::string& host_in, const std::string& port) const {
  if (host_in == "localhost") return false;
  auto ip = ParseIp(host_in);
  if (ip) {
    static const uint8_t kMapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
    bool mapped = std::memcmp(ip->bytes.data(), kMapped, 12) == 0;
    if (mapped && ip->bytes[12] == 127) return false;
    static const uint8_t kLoop6[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
    if (std::memcmp(ip->bytes.data(), kLoop6, 16) == 0) return false;
  }
  if (match_all_) return false;
  std::string host = ascii::Lower(ascii::Trim(host_in, kBlank));
  if (ip) {
    for (const auto& m : ips_) {
      int full = m.prefix_bits / 8, rest = m.prefix_bits % 8;
      bool same = std::memcmp(ip->bytes.data(), m.ip.bytes.data(), full) == 0;
      if (same && rest) {
        uint8_t mask = static_cast<uint8_t>(0xff << (8 - rest));
        same = (ip->bytes[full] & mask) == (m.ip.bytes[full] & mask);
      }
      if (same && (m.port.empty() || m.port == port)) return false;
    }
  }
  for (const auto& m : domains_) {
    if (host.ends_with(m.host) || (m.match_host && host == m.host.substr(1))) {
      if (m.port.empty() || m.port == port) return false;
    }
  }
  return true;
}

Expected<std::optional<url::URL>> Resolver::ProxyForURL(const url::URL& u) const {
  std::string proxy_text;
  if (u.scheme == "https" || u.scheme == "wss") {
    proxy_text = config_.https_proxy;
  } else if (u.scheme == "http" || u.scheme == "ws") {
    proxy_text = config_.http_proxy;
    // A CGI server hands a request's Proxy header over as HTTP_PROXY, so the value may be the
    // client's. The refusal comes before the exclusion list is looked at.
    if (!proxy_text.empty() && config_.cgi) {
      return Fail("refusing to use HTTP_PROXY value in CGI environment; see golang.org/s/cgihttpproxy");
    }
  }
  // Other schemes leave the text empty and so go direct. A bad address fails even for a host that
  // the list excludes.
  auto proxy = ParseProxy(proxy_text);
  if (!proxy || !*proxy) return proxy;
  std::string host = u.Hostname();
  std::string port = u.Port();
  // The scheme's default port is filled in so that an entry such as example.com:443 matches an
  // https URL that names no port.
  if (port.empty()) port = u.scheme == "https" || u.scheme == "wss" ? "443" : "80";
  if (!host.empty() && !UseProxy(host, port)) return std::optional<url::URL>();
  return proxy;
}

std::string ProxyAuthorization(const url::URL& proxy) {
  if (!proxy.user) return "";
  return "Basic " + Base64(proxy.user->username + ":" + proxy.user->password);
}

}  // namespace kivo::proxy
