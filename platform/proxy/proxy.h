// The proxy for a request, chosen from the environment the way Go programs choose it
// (http.ProxyFromEnvironment): HTTPS_PROXY for https URLs, HTTP_PROXY for http URLs, both
// also in lower case, and NO_PROXY exceptions ("*", domains with or without a leading dot or
// "*.", host:port, IP addresses and CIDR ranges). Requests to localhost and loopback
// addresses never go through a proxy.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/errors/error.h"
#include "platform/url/url.h"

namespace kivo::proxy {

struct Config {
  std::string http_proxy;
  std::string https_proxy;
  std::string no_proxy;
  bool cgi = false;  // REQUEST_METHOD is set: HTTP_PROXY may come from a request header
};

// The variables of the process: upper case first, then lower case (REQUEST_METHOD marks a
// CGI environment).
Config FromEnvironment();

class Resolver {
 public:
  explicit Resolver(Config config);
  // The proxy for u, or none for a direct connection. An unparsable proxy variable is an
  // error: invalid proxy address "value": reason.
  Expected<std::optional<url::URL>> ProxyForURL(const url::URL& u) const;
  const Config& config() const { return config_; }

 private:
  struct Ip {
    std::array<uint8_t, 16> bytes{};  // IPv4 as IPv4-mapped IPv6
  };
  struct IpMatch {
    Ip ip;
    int prefix_bits = 128;  // 128 for a single address
    std::string port;
  };
  struct DomainMatch {
    std::string host;  // with a leading dot
    std::string port;
    bool match_host = false;  // the entry had no leading dot: the bare domain matches too
  };
  static std::optional<Ip> ParseIp(const std::string& text);
  bool UseProxy(const std::string& host, const std::string& port) const;

  Config config_;
  bool match_all_ = false;
  std::vector<IpMatch> ips_;
  std::vector<DomainMatch> domains_;
};

// "Basic " and the base64 of "user:password" of the proxy URL's user info; "" without one.
std::string ProxyAuthorization(const url::URL& proxy);

}  // namespace kivo::proxy
