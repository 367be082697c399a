// URLs parsed and printed the way Go's net/url does it. Settings, cookie files and the REST
// paths all depend on its exact results (for instance "host:9076" is a URL with the scheme
// "host" and the opaque part "9076", and "localhost" is a bare path), so this follows that
// parser rule for rule rather than RFC 3986 alone.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/errors/error.h"

namespace kivo::url {

// User name and optional password of an authority.
struct Userinfo {
  std::string username;
  std::string password;
  bool password_set = false;

  // "user" or "user:password", each escaped for the userinfo part.
  std::string String() const;
  bool operator==(const Userinfo&) const = default;
};

inline Userinfo User(std::string name) { return Userinfo{std::move(name), {}, false}; }
inline Userinfo UserPassword(std::string name, std::string password) {
  return Userinfo{std::move(name), std::move(password), true};
}

// Query parameters: each key keeps its values in the order given; keys are kept sorted, so
// Encode writes them sorted by key as Go does.
class Values {
 public:
  // The first value of key, or "".
  std::string Get(std::string_view key) const;
  void Set(std::string key, std::string value);
  void Add(std::string key, std::string value);
  void Del(std::string_view key);
  bool Has(std::string_view key) const;
  // "a=1&a=2&b=x" with keys sorted and every key and value query-escaped.
  std::string Encode() const;
  const std::map<std::string, std::vector<std::string>, std::less<>>& map() const { return values_; }
  std::vector<std::string>* Find(std::string_view key);
  bool empty() const { return values_.empty(); }
  bool operator==(const Values&) const = default;

 private:
  std::map<std::string, std::vector<std::string>, std::less<>> values_;
};

// The query as the REST calls send it: each key's first value unescaped once, so that a value
// given already escaped is not escaped twice, then encoded with a space as "%20", not "+".
std::string EncodeFirstValuesOnce(const Values& q);

// A parsed URL, in the fields of Go's url.URL. `path` is decoded; `raw_path` holds the
// original encoding only when it differs from the default encoding of `path`.
struct URL {
  std::string scheme;
  std::string opaque;
  std::optional<Userinfo> user;
  std::string host;  // "host" or "host:port"
  std::string path;
  std::string raw_path;
  bool omit_host = false;    // "scheme:/path" without "//"
  bool force_query = false;  // a trailing "?" with an empty query
  std::string raw_query;     // without "?"
  std::string fragment;      // decoded, without "#"
  std::string raw_fragment;

  std::string String() const;
  // String with the password (if any) replaced by `mask`, which is written unescaped.
  std::string Redacted(std::string_view mask = "xxxxx") const;
  // Host without port and without IPv6 brackets.
  std::string Hostname() const;
  // The port of Host, "" when none.
  std::string Port() const;
  std::string EscapedPath() const;
  std::string EscapedFragment() const;
  // Path and query as sent on a request line ("/" when the path is empty).
  std::string RequestURI() const;
  // "scheme://host:port" in lower case, with the scheme's default port filled in for http and
  // https: two addresses are the same origin when their origins are equal.
  std::string Origin() const;
  // ParseQuery of RawQuery with malformed pairs dropped.
  Values Query() const;
  // Sets path and raw_path from an escaped path.
  Status SetPath(std::string_view escaped);
  // RFC 3986 resolution of ref against this URL, with dot segments removed.
  URL ResolveReference(const URL& ref) const;
  // Parses ref in the context of this URL.
  Expected<URL> Parse(std::string_view ref) const;

  bool operator==(const URL&) const = default;
};

// Parses an absolute or relative URL (the fragment after "#" is split off and decoded).
// Errors read like Go's: parse "raw": reason.
Expected<URL> Parse(std::string_view raw);
// Parses a URL as received on a request line: no fragment, and it must be absolute or an
// absolute path.
Expected<URL> ParseRequestURI(std::string_view raw);

// Parses "a=1&b=2". Malformed pairs are skipped and the first error is returned beside the
// values that did parse.
struct ParsedQuery {
  Values values;
  Error error;  // empty when every pair parsed
};
ParsedQuery ParseQuery(std::string_view query);

std::string PathEscape(std::string_view s);
std::string QueryEscape(std::string_view s);
Expected<std::string> PathUnescape(std::string_view s);
Expected<std::string> QueryUnescape(std::string_view s);

// Whether a port (decimal digits, as a URL holds it) is one a connection can be made to: 1 to
// 65535. Leading zeros count as Go reads them ("0080" is 80); a longer number is refused, never
// taken modulo 65536, which would dial another port.
bool ValidPort(std::string_view port);
// "host:port", with brackets around an IPv6 host, as dial errors name an address.
std::string JoinHostPort(std::string_view host, std::string_view port);

// Splits "host:port" as Go's url does for Hostname/Port (a port is only digits after the last
// colon; brackets dropped).
void SplitHostPort(std::string_view host_port, std::string* host, std::string* port);

// Go's strconv.Quote, used in the messages of this package.
std::string Quote(std::string_view s);

}  // namespace kivo::url
