/*
 * Turns Set-Cookie lines into cookies, stores them in a jar under domain, path and name, and picks
 * the ones that belong in a request. Text passes through ParseSetCookie, then SetCookies settles
 * domain, path and expiry against the URL, and Cookies later filters and orders the entries for
 * CookieHeader to join. Save and Load carry the jar through a JSON file and build the same keys
 * and order again. The jar's methods share the entries, the clock and the sequence counter under
 * one mutex, which Now and NowSeconds expect their caller to hold already.
 */
#include "platform/cookies/cookies.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <nlohmann/json.hpp>

#include "platform/ascii/ascii.h"
#include "platform/fs/fs.h"

namespace kivo::cookies {
using errors::Fail;
namespace {

// The optional white space around the parts of a cookie header.
constexpr std::string_view kBlank = " \t";

bool IsTokenChar(unsigned char c) {
  // This test also keeps the zero byte away from strchr, which would otherwise find the string's
  // terminator and report a match.
  if (c <= ' ' || c >= 0x7f) return false;
  return std::strchr("()<>@,;:\\\"/[]?={}", c) == nullptr;
}

bool ValidName(std::string_view name) {
  return !name.empty() &&
         std::all_of(name.begin(), name.end(), [](unsigned char c) { return IsTokenChar(c); });
}

bool ValidValueByte(unsigned char c) { return c >= 0x20 && c < 0x7f && c != '"' && c != ';' && c != '\\'; }

// On failure out is left untouched, but quoted may already be set, so callers look at it after
// success alone. One surrounding pair of quotes is stripped and remembered; a quote left inside
// fails the byte check.
bool ParseValue(std::string_view raw, bool allow_quotes, std::string* out, bool* quoted) {
  *quoted = false;
  // The size test stops a single quote character from counting as both the opening and the closing
  // one.
  if (allow_quotes && raw.size() > 1 && raw.front() == '"' && raw.back() == '"') {
    raw = raw.substr(1, raw.size() - 2);
    *quoted = true;
  }
  for (unsigned char c : raw) {
    if (!ValidValueByte(c)) return false;
  }
  *out = std::string(raw);
  return true;
}

// Days from 1970-01-01 to the given date of the proleptic Gregorian calendar.
int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d) {
  // The year is taken to start in March, so a leap day falls at its end and January and February
  // belong to the year before.
  y -= m <= 2;
  // Division truncates toward zero, so negative years are shifted first to get the floor; an era
  // is 400 years, or 146097 days.
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  // For March the wrapped unsigned sum gives month 0, so March 1 is day 0 of the year; January 1
  // is day (153 * 10 + 2) / 5 = 306.
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // 719468 is the day count of 1970-01-01 on this scale. For 2000-03-01 the era is 5 and doe is 0,
  // giving 730485 - 719468 = 11017.
  return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

bool IsDateDelimiter(unsigned char c) {
  // The colon (0x3a) lies between two of the ranges and is no delimiter, so "10:20:30" stays one
  // token.
  return c == 0x09 || (c >= 0x20 && c <= 0x2f) || (c >= 0x3b && c <= 0x40) || (c >= 0x5b && c <= 0x60) ||
         (c >= 0x7b && c <= 0x7e);
}

// Reads 1 to max_digits leading digits of token, which must then end or go on with a non-digit.
bool LeadingNumber(std::string_view token, size_t min_digits, size_t max_digits, int64_t* value,
                   std::string_view* rest = nullptr) {
  size_t n = 0;
  int64_t v = 0;
  while (n < token.size() && token[n] >= '0' && token[n] <= '9') {
    // One digit too many fails the whole token rather than cutting it: with a maximum of 2, "2030"
    // is no day and remains available as a year.
    if (n == max_digits) return false;
    v = v * 10 + (token[n] - '0');
    ++n;
  }
  if (n < min_digits) return false;
  *value = v;
  if (rest) *rest = token.substr(n);
  return true;
}

// "hh:mm:ss", each of one or two digits, then the end or a non-digit.
bool ParseTimeToken(std::string_view token, int64_t* h, int64_t* m, int64_t* s) {
  std::string_view rest;
  if (!LeadingNumber(token, 1, 2, h, &rest) || rest.empty() || rest[0] != ':') return false;
  if (!LeadingNumber(rest.substr(1), 1, 2, m, &rest) || rest.empty() || rest[0] != ':') return false;
  return LeadingNumber(rest.substr(1), 1, 2, s);
}

// A cookie date as RFC 6265 (5.1.1) reads one: the time, day of month, month and year are found
// among the date's tokens whatever their order and whatever else is there, and a two-digit year
// means 1970-1999 for 70-99 and 2000-2069 for 00-69, so that "01-Jan-30" is in 2030, not in the
// year 30. Years of more than four digits are read too: servers write far-future dates to mean
// "never", and those are clamped to the last expiry the jar represents.
std::optional<int64_t> ParseExpires(std::string_view text) {
  bool found_time = false, found_day = false, found_month = false, found_year = false;
  int64_t hour = 0, minute = 0, second = 0, day = 0, month = 0, year = 0;
  static constexpr std::string_view kMonths[] = {"jan", "feb", "mar", "apr", "may", "jun",
                                                 "jul", "aug", "sep", "oct", "nov", "dec"};
  size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && IsDateDelimiter(text[i])) ++i;
    size_t start = i;
    while (i < text.size() && !IsDateDelimiter(text[i])) ++i;
    std::string_view token = text.substr(start, i - start);
    if (token.empty()) continue;
    // The time has to be tried first: "10:20:30" would also pass as day 10, since LeadingNumber
    // accepts a non-digit after the digits.
    if (!found_time && ParseTimeToken(token, &hour, &minute, &second)) {
      found_time = true;
    } else if (!found_day && LeadingNumber(token, 1, 2, &day)) {
      found_day = true;
    } else if (!found_month && token.size() >= 3) {
      // Three letters are enough, so "January" and "JAN" both give month 1.
      std::string prefix = ascii::Lower(token.substr(0, 3));
      for (size_t k = 0; k < 12; ++k) {
        if (prefix == kMonths[k]) {
          month = static_cast<int64_t>(k) + 1;
          found_month = true;
        }
      }
      // A year standing before the month lands in this branch, as "2030" is three characters or
      // longer, so it is tried as a year once no month name fits.
      if (!found_month && !found_year && LeadingNumber(token, 2, 18, &year)) found_year = true;
    } else if (!found_year && LeadingNumber(token, 2, 18, &year)) {
      found_year = true;
    }
  }
  if (!found_time || !found_day || !found_month || !found_year) return std::nullopt;
  // The two ranges do not overlap after the shift: 94 becomes 1994 and is left alone by the next
  // line, while 30 becomes 2030.
  if (year >= 70 && year <= 99) year += 1900;
  if (year >= 0 && year <= 69) year += 2000;
  if (day < 1 || day > 31 || year < 1601 || hour > 23 || minute > 59 || second > 59) return std::nullopt;
  static constexpr int kDays[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  // The table gives February 29 days, so the leap year is checked apart: 29 February passes for
  // 2024 and fails for 2023.
  if (day > kDays[month - 1] || (month == 2 && day == 29 && !leap)) return std::nullopt;
  // Returning here also keeps years of up to 18 digits out of the day and second arithmetic below,
  // where they would overflow.
  if (year > 9999) return kLastExpiry;
  const int64_t t = DaysFromCivil(year, static_cast<unsigned>(month), static_cast<unsigned>(day)) * 86400 +
                    hour * 3600 + minute * 60 + second;
  return std::min<int64_t>(t, kLastExpiry);
}

std::string FormatHttpDate(int64_t t) {
  std::time_t tt = static_cast<std::time_t>(t);
  std::tm tm{};
  gmtime_r(&tt, &tm);
  char buf[64];
  std::strftime(buf, sizeof buf, "%a, %d %b %Y %H:%M:%S GMT", &tm);
  return buf;
}

// Judges the shape alone: a colon means IPv6, otherwise four groups of one to three digits parted
// by dots.
bool IsIP(std::string_view host) {
  if (host.find(':') != std::string_view::npos) return true;  // IPv6 (brackets already gone)
  int dots = 0;
  size_t digits = 0;
  for (char c : host) {
    if (c == '.') {
      if (digits == 0) return false;
      ++dots;
      digits = 0;
    } else if (c >= '0' && c <= '9') {
      if (++digits > 3) return false;
    } else {
      return false;
    }
  }
  // The digit count refuses an empty last group, so "1.2.3." is no address.
  return dots == 3 && digits > 0;
}

bool HasDotSuffix(std::string_view s, std::string_view suffix) {
  // The strict size comparison keeps the index from wrapping. For "a.example.com" and
  // "example.com" it is 13 - 11 - 1 = 1, the dot; "badexample.com" has a letter there and fails.
  return s.size() > suffix.size() && s[s.size() - suffix.size() - 1] == '.' && s.ends_with(suffix);
}

// Host of a URL as the jar compares it: lower case, no port, no trailing dot.
std::string CanonicalHost(const url::URL& u) {
  std::string host = u.Hostname();
  if (!host.empty() && host.back() == '.') host.pop_back();
  return ascii::Lower(host);
}

// The path up to its last slash, without that slash: "/a/b" gives "/a", "/a/" gives "/a", and "/a"
// gives "/".
std::string DefaultPath(std::string_view path) {
  if (path.empty() || path[0] != '/') return "/";
  size_t i = path.rfind('/');
  if (i == 0) return "/";
  return std::string(path.substr(0, i));
}

// Whether the scheme takes part in cookies, and whether it is a secure one.
bool CookieScheme(const std::string& scheme, bool* secure) {
  *secure = scheme == "https" || scheme == "wss";
  return *secure || scheme == "http" || scheme == "ws";
}

// Domain and host-only flag of a cookie with the given Domain attribute, or false to drop it.
bool DomainAndType(const std::string& host, std::string domain, std::string* out, bool* host_only) {
  // Without a Domain attribute the cookie goes back to exactly this host and not to its
  // subdomains.
  if (domain.empty()) {
    *out = host;
    *host_only = true;
    return true;
  }
  if (IsIP(host)) {
    // An IP address can only name itself; such cookies are host-only.
    if (host != domain) return false;
    *out = host;
    *host_only = true;
    return true;
  }
  if (domain[0] == '.') domain.erase(0, 1);
  // Checked after one leading dot is gone, so that "." (now empty) and "..com" (still starting
  // with a dot) are both dropped.
  if (domain.empty() || domain[0] == '.' || domain.back() == '.') return false;
  domain = ascii::Lower(domain);
  if (domain.find('.') == std::string::npos) {
    // Without a public-suffix list a single label could be a top-level domain: it may only name
    // the request host itself, and then the cookie stays host-only.
    if (domain != host) return false;
    *out = host;
    *host_only = true;
    return true;
  }
  // A host may name itself or a parent: "a.example.com" can set a cookie for "example.com", but
  // not for "b.example.com".
  if (host != domain && !HasDotSuffix(host, domain)) return false;
  *out = domain;
  *host_only = false;
  return true;
}

// The cookie path must be non-empty because back() is called on it; SetCookies and Load both see
// to that for stored entries.
bool PathMatch(const std::string& cookie_path, std::string_view request_path) {
  if (request_path == cookie_path) return true;
  if (request_path.starts_with(cookie_path)) {
    if (cookie_path.back() == '/') return true;
    // The request path is longer here, since it starts with the cookie path and is not equal to
    // it. "/foo" thus matches "/foo/bar" but not "/foobar".
    if (request_path[cookie_path.size()] == '/') return true;
  }
  return false;
}

// Bytes that may not stand in a value are left out rather than failing the cookie, so "a;b" is
// written as "ab".
std::string SanitizeValue(std::string_view v, bool quoted) {
  std::string out;
  for (unsigned char c : v) {
    if (ValidValueByte(c)) out.push_back(static_cast<char>(c));
  }
  if (out.empty()) return out;
  // A space or comma brings quotes even when the cookie arrived without them: a value of "a b"
  // goes out enclosed in double quotes.
  if (quoted || out.find_first_of(" ,") != std::string::npos) return "\"" + out + "\"";
  return out;
}

// Creation times go to the file in nanoseconds, whatever tick the clock uses; FromNanos turns them
// back on loading.
int64_t ToNanos(Clock::time_point t) {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
}
Clock::time_point FromNanos(int64_t n) {
  return Clock::time_point(std::chrono::duration_cast<Clock::duration>(std::chrono::nanoseconds(n)));
}

}  // namespace

// An invalid name gives an empty string instead of a malformed line.
std::string Cookie::String() const {
  if (!ValidName(name)) return "";
  std::string b = name + "=" + SanitizeValue(value, quoted);
  if (!path.empty()) b += "; Path=" + path;
  if (!domain.empty()) b += "; Domain=" + (domain[0] == '.' ? domain.substr(1) : domain);
  if (expires) b += "; Expires=" + FormatHttpDate(*expires);
  // The field has three states: positive is a lifetime in seconds, negative means delete and is
  // written as 0, and zero means the attribute is absent.
  if (max_age > 0) {
    b += "; Max-Age=" + std::to_string(max_age);
  } else if (max_age < 0) {
    b += "; Max-Age=0";
  }
  if (http_only) b += "; HttpOnly";
  if (secure) b += "; Secure";
  if (!same_site.empty()) b += "; SameSite=" + same_site;
  return b;
}

// A missing "=", a bad name or a bad value rejects the line; an attribute that cannot be read is
// skipped and the cookie survives. When an attribute is repeated, a later usable one overwrites
// the earlier.
std::optional<Cookie> ParseSetCookie(std::string_view line) {
  std::vector<std::string_view> parts;
  std::string_view rest = ascii::Trim(line, kBlank);
  if (rest.empty()) return std::nullopt;
  while (true) {
    size_t semi = rest.find(';');
    // With no semicolon left, substr takes the whole remainder, so the list has at least one part
    // and parts[0] below is valid.
    parts.push_back(ascii::Trim(rest.substr(0, semi), kBlank));
    if (semi == std::string_view::npos) break;
    rest = rest.substr(semi + 1);
  }
  size_t eq = parts[0].find('=');
  if (eq == std::string_view::npos) return std::nullopt;
  Cookie c;
  c.name = std::string(ascii::Trim(parts[0].substr(0, eq), kBlank));
  if (!ValidName(c.name)) return std::nullopt;
  if (!ParseValue(parts[0].substr(eq + 1), true, &c.value, &c.quoted)) return std::nullopt;
  for (size_t i = 1; i < parts.size(); ++i) {
    std::string_view part = parts[i];
    if (part.empty()) continue;
    size_t e = part.find('=');
    std::string attr = ascii::Lower(part.substr(0, e));
    std::string val;
    bool unused;
    // Quotes are not stripped from attribute values, so a quoted value fails the byte check and
    // the attribute is ignored.
    if (!ParseValue(e == std::string_view::npos ? std::string_view() : part.substr(e + 1), false, &val,
                    &unused)) {
      continue;
    }
    if (attr == "secure") {
      c.secure = true;
    } else if (attr == "httponly") {
      c.http_only = true;
    } else if (attr == "domain") {
      c.domain = val;
    } else if (attr == "path") {
      c.path = val;
    } else if (attr == "samesite") {
      std::string v = ascii::Lower(val);
      c.same_site = v == "lax" ? "Lax" : v == "strict" ? "Strict" : v == "none" ? "None" : "";
    } else if (attr == "max-age") {
      // Digits only; a leading zero makes a positive value unusable, while any spelling of zero
      // ("0", "00") deletes the cookie. Any number of digits: a value past what the jar can
      // represent means the last representable expiry, not a session cookie.
      size_t start = !val.empty() && val[0] == '-' ? 1 : 0;
      // At least one digit must follow the optional minus, so an empty value and a lone "-" are
      // ignored.
      bool ok = start < val.size();
      for (size_t k = start; ok && k < val.size(); ++k) ok = val[k] >= '0' && val[k] <= '9';
      if (!ok) continue;
      int64_t secs = 0;
      // Stops once the limit is reached, so a long run of digits cannot keep growing the number;
      // the next line trims what the last step added.
      for (size_t k = start; k < val.size() && secs < kLastExpiry; ++k) secs = secs * 10 + (val[k] - '0');
      secs = std::min(secs, kLastExpiry);
      if (secs != 0 && val[0] == '0') continue;
      // Zero becomes -1 because 0 in this field means no Max-Age at all: "0" and "-5" both delete,
      // "60" stays 60.
      c.max_age = start == 1 || secs == 0 ? -1 : secs;
    } else if (attr == "expires") {
      // An unreadable date leaves no expiry, and without a Max-Age the jar then treats the cookie
      // as a session cookie.
      c.expires = ParseExpires(val);
    }
  }
  return c;
}

std::string CookieHeader(const std::vector<Cookie>& cookies) {
  std::string out;
  for (const auto& c : cookies) {
    if (!ValidName(c.name)) continue;
    // Testing the output rather than the position avoids a leading separator when the first
    // cookies were skipped.
    if (!out.empty()) out += "; ";
    out += c.name + "=" + SanitizeValue(c.value, c.quoted);
  }
  return out;
}

void Jar::SetClock(std::function<Clock::time_point()> now) {
  std::lock_guard lock(mu_);
  now_ = std::move(now);
}

// Takes no lock, as its callers already hold mu_. A clock set through SetClock therefore runs
// under that lock and must not call back into the jar.
Clock::time_point Jar::Now() const { return now_ ? now_() : Clock::now(); }

int64_t Jar::NowSeconds() const {
  return std::chrono::duration_cast<std::chrono::seconds>(Now().time_since_epoch()).count();
}

// Lines that do not parse are dropped one by one; the others go on together to the overload below.
void Jar::SetCookies(const url::URL& u, const std::vector<std::string>& set_cookie_lines) {
  std::vector<Cookie> parsed;
  for (const auto& line : set_cookie_lines) {
    if (auto c = ParseSetCookie(line)) parsed.push_back(std::move(*c));
  }
  SetCookies(u, parsed);
}

void Jar::SetCookies(const url::URL& u, const std::vector<Cookie>& cookies) {
  bool secure_scheme;
  if (!CookieScheme(u.scheme, &secure_scheme)) return;
  std::string host = CanonicalHost(u);
  // A cookie belongs to a host: an address without one has nowhere to keep it.
  if (host.empty()) return;
  std::string def_path = DefaultPath(u.EscapedPath());
  std::lock_guard lock(mu_);
  Clock::time_point now = Now();
  const int64_t now_s = NowSeconds();
  for (const auto& c : cookies) {
    Entry e;
    e.name = c.name;
    e.path = c.path.empty() || c.path[0] != '/' ? def_path : c.path;
    if (!DomainAndType(host, c.domain, &e.domain, &e.host_only)) continue;
    // The key uses the settled domain, so ".example.com" and "example.com" meet in one entry. The
    // host-only flag is not part of it: a cookie differing just in that replaces the old one.
    std::string id = e.domain + ";" + e.path + ";" + e.name;
    bool remove = false;
    // Max-Age is looked at before Expires and wins when both are present.
    if (c.max_age < 0) {
      remove = true;
    } else if (c.max_age > 0) {
      // Comparing against the remaining distance avoids an overflow in the sum. With a clock at
      // 1000, a Max-Age of 60 expires at 1060.
      e.expires = c.max_age >= kLastExpiry - now_s ? kLastExpiry : now_s + c.max_age;
      e.persistent = true;
    } else if (!c.expires) {
      // A session cookie: persistent stays unset, and Cookies and Save do not test its expiry.
      e.expires = kLastExpiry;
    } else if (*c.expires <= now_s) {
      remove = true;
    } else {
      e.expires = *c.expires;
      e.persistent = true;
    }
    if (remove) {
      // An expired cookie is how a server deletes one; erasing a key that is not there does
      // nothing.
      entries_.erase(id);
      continue;
    }
    e.value = c.value;
    e.quoted = c.quoted;
    e.secure = c.secure;
    e.http_only = c.http_only;
    e.same_site = c.same_site;
    if (auto old = entries_.find(id); old != entries_.end()) {
      // An updated cookie keeps its age and number, so a new value does not change its place in
      // the request header.
      e.creation = old->second.creation;
      e.seq = old->second.seq;
    } else {
      e.creation = now;
      e.seq = next_seq_++;
    }
    e.last_access = now;
    entries_[id] = std::move(e);
  }
}

// Although const, this also drops expired entries and updates last_access, so it needs the lock
// like a writer.
std::vector<Cookie> Jar::Cookies(const url::URL& u) const {
  bool https;
  if (!CookieScheme(u.scheme, &https)) return {};
  std::string host = CanonicalHost(u);
  std::string path = u.EscapedPath();
  if (path.empty()) path = "/";
  std::lock_guard lock(mu_);
  Clock::time_point now = Now();
  const int64_t now_s = NowSeconds();
  // Pointers into the map stay good while other entries are erased, and the lock is held until the
  // results have been copied.
  std::vector<Entry*> selected;
  for (auto it = entries_.begin(); it != entries_.end();) {
    Entry& e = it->second;
    if (e.persistent && e.expires <= now_s) {
      it = entries_.erase(it);
      continue;
    }
    // A host-only cookie needs the exact host; one with a Domain also reaches subdomains.
    bool domain_ok = e.domain == host || (!e.host_only && HasDotSuffix(host, e.domain));
    if (domain_ok && PathMatch(e.path, path) && (https || !e.secure)) {
      e.last_access = now;
      selected.push_back(&e);
    }
    ++it;
  }
  std::sort(selected.begin(), selected.end(), [](const Entry* a, const Entry* b) {
    // Longer paths come first, then older cookies. Cookies new in one SetCookies call share a
    // creation time, so the sequence number settles their order.
    if (a->path.size() != b->path.size()) return a->path.size() > b->path.size();
    if (a->creation != b->creation) return a->creation < b->creation;
    return a->seq < b->seq;
  });
  std::vector<Cookie> out;
  for (const Entry* e : selected) {
    Cookie c;
    c.name = e->name;
    c.value = e->value;
    c.quoted = e->quoted;
    out.push_back(std::move(c));
  }
  return out;
}

Status Jar::Save(const std::string& path) const {
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  {
    // The lock covers just the building of the list; the file is written after its release, so
    // slow storage does not hold up other callers.
    std::lock_guard lock(mu_);
    const int64_t now_s = NowSeconds();
    std::vector<const Entry*> sorted;
    for (const auto& [id, e] : entries_) {
      // Session cookies are saved too, while persistent ones that have run out are left behind.
      if (!e.domain.empty() && (!e.persistent || e.expires > now_s)) sorted.push_back(&e);
    }
    // Load numbers entries in file order, so writing them by sequence number preserves their
    // relative order.
    std::sort(sorted.begin(), sorted.end(), [](const Entry* a, const Entry* b) { return a->seq < b->seq; });
    for (const Entry* e : sorted) {
      nlohmann::ordered_json j;
      j["name"] = e->name;
      j["value"] = e->value;
      j["quoted"] = e->quoted;
      j["domain"] = e->domain;
      j["path"] = e->path;
      j["hostOnly"] = e->host_only;
      j["secure"] = e->secure;
      j["httpOnly"] = e->http_only;
      j["sameSite"] = e->same_site;
      j["persistent"] = e->persistent;
      if (e->persistent) j["expires"] = e->expires;
      j["creation"] = ToNanos(e->creation);
      list.push_back(std::move(j));
    }
  }
  // Everything stored is ASCII (escaped paths, checked names and values); a host that is not
  // valid UTF-8 is written with replacement characters rather than failing the whole save.
  std::string text =
      nlohmann::ordered_json{{"cookies", list}}.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) +
      "\n";

  // Written beside the target and renamed over it, so a crash never leaves half a file.
  if (auto st = fs::WriteFile(path, text, {.mode = 0600}); !st) {
    return Fail(Error::Wrap("could not write to " + path + ": " + st.error().message(), st.error()));
  }
  return {};
}

// Entries are collected apart and put in place at the end, so a failure on the way leaves the jar
// as it was. Success replaces the former content rather than merging with it.
Status Jar::Load(const std::string& path) {
  auto text = fs::ReadRegularFile(path);
  if (!text) {
    return Fail(Error::Kind("could not read " + path + ": " + text.error().message(),
                            std::string(text.error().kind())));
  }
  auto bad = [&](const std::string& why) {
    return Fail("invalid cookie file " + url::Quote(path) + ": " + why);
  };
  // With exceptions switched off, broken JSON comes back as a discarded value, which the next line
  // tests first.
  nlohmann::json doc = nlohmann::json::parse(*text, nullptr, false);
  if (doc.is_discarded() || !doc.is_object() || !doc.contains("cookies") || !doc["cookies"].is_array()) {
    return bad("not a JSON object with a \"cookies\" list");
  }
  std::map<std::string, Entry> loaded;
  uint64_t seq = 0;
  for (const auto& j : doc["cookies"]) {
    if (!j.is_object()) return bad("a cookie is not an object");
    Entry e;
    // A missing required field throws from at(), and a field of the wrong type throws as well;
    // optional fields fall back to a default only when absent.
    try {
      e.name = j.at("name").get<std::string>();
      e.value = j.at("value").get<std::string>();
      e.quoted = j.value("quoted", false);
      e.domain = j.at("domain").get<std::string>();
      e.path = j.at("path").get<std::string>();
      // A file without this field gets the narrower reading: the cookie goes to its exact host.
      e.host_only = j.value("hostOnly", true);
      e.secure = j.value("secure", false);
      e.http_only = j.value("httpOnly", false);
      e.same_site = j.value("sameSite", "");
      e.persistent = j.value("persistent", false);
      e.expires = e.persistent ? std::min(j.at("expires").get<int64_t>(), kLastExpiry) : kLastExpiry;
      e.creation = FromNanos(j.value("creation", int64_t{0}));
    } catch (const nlohmann::json::exception& ex) {
      return bad(ex.what());
    }
    // A cookie without a host can be sent nowhere; older files may hold one, so it is skipped
    // rather than making the whole file unreadable.
    if (e.domain.empty()) continue;
    if (!ValidName(e.name) || e.path.empty() || e.path[0] != '/') {
      return bad("cookie " + url::Quote(e.name) + " has no valid name, domain or path");
    }
    e.last_access = e.creation;
    e.seq = seq++;
    // If a key occurs twice in the file, the later cookie replaces the earlier one.
    loaded[e.domain + ";" + e.path + ";" + e.name] = std::move(e);
  }
  std::lock_guard lock(mu_);
  entries_ = std::move(loaded);
  // One past the highest loaded number, so cookies added later sort behind the loaded ones when
  // numbers decide.
  next_seq_ = seq;
  return {};
}

}  // namespace kivo::cookies
