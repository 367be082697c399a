// An RFC 6265 cookie jar shared by the HTTP and the WebSocket client. It behaves as Go's
// net/http/cookiejar without a public-suffix list, with one guard in place of that list: a
// Domain attribute without an inner dot (such as "com") never makes a domain cookie.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/errors/error.h"
#include "platform/url/url.h"

namespace kivo::cookies {

using Clock = std::chrono::system_clock;

// The last expiry the jar represents (9999-12-31 23:59:59 UTC); later ones are clamped to it.
inline constexpr int64_t kLastExpiry = 253402300799;

// A cookie as a server sets it (from a Set-Cookie line) or as the jar hands it out (then only
// name, value and quoted are filled, as in Go).
struct Cookie {
  std::string name;
  std::string value;
  bool quoted = false;  // the value came in double quotes
  std::string path;
  std::string domain;
  // Seconds since 1970-01-01 UTC. Held in seconds, not on the system clock, because servers
  // say "never" with dates up to the year 9999, far beyond a nanosecond clock's range.
  std::optional<int64_t> expires;
  // Go's meaning: 0 = no Max-Age, < 0 = delete now ("Max-Age=0" or negative), > 0 = seconds
  // (larger values are clamped to kLastExpiry when the jar stores the cookie).
  int64_t max_age = 0;
  bool secure = false;
  bool http_only = false;
  std::string same_site;  // "Strict", "Lax", "None" or ""

  // The single-line form: "name=value" followed by the attributes that are set, as Go's
  // Cookie.String writes it (a value with a blank or comma is quoted).
  std::string String() const;
  bool operator==(const Cookie&) const = default;
};

// Parses one Set-Cookie header value; none for a line Go would drop (no "=", bad name or
// value).
std::optional<Cookie> ParseSetCookie(std::string_view line);

// The Cookie request header value for cookies: "a=1; b=2".
std::string CookieHeader(const std::vector<Cookie>& cookies);

class Jar {
 public:
  Jar() = default;
  Jar(const Jar&) = delete;
  Jar& operator=(const Jar&) = delete;

  // Stores the cookies of Set-Cookie header values received from u. URLs whose scheme is
  // not http, https, ws or wss are ignored; ws counts as http and wss as https.
  void SetCookies(const url::URL& u, const std::vector<std::string>& set_cookie_lines);
  void SetCookies(const url::URL& u, const std::vector<Cookie>& cookies);

  // The cookies to send to u (name, value, quoted), longest path first, then oldest first.
  // Paths are compared in their escaped form, as the request line carries them.
  std::vector<Cookie> Cookies(const url::URL& u) const;

  // Writes every unexpired cookie (session cookies too) to path as JSON, through a temporary
  // file beside it renamed over it, readable by the owner only.
  Status Save(const std::string& path) const;
  // Replaces the jar's content with the cookies of a file written by Save. A missing file is an
  // error whose kind is "not-exist"; a file that is not a cookie file is an error naming it.
  Status Load(const std::string& path);

  // For tests: the clock the jar reads instead of the system clock.
  void SetClock(std::function<Clock::time_point()> now);

 private:
  struct Entry {
    std::string name, value;
    bool quoted = false;
    std::string domain, path, same_site;
    bool secure = false, http_only = false, persistent = false, host_only = false;
    int64_t expires = kLastExpiry;  // seconds since 1970
    Clock::time_point creation, last_access;
    uint64_t seq = 0;
  };
  Clock::time_point Now() const;
  int64_t NowSeconds() const;

  mutable std::mutex mu_;
  std::function<Clock::time_point()> now_;
  // Keyed by "domain;path;name".
  mutable std::map<std::string, Entry> entries_;
  uint64_t next_seq_ = 0;
};

}  // namespace kivo::cookies
