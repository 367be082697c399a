/*
 * Carries an API call from its options to its output. Invoke makes an InvokeRun, whose Run checks
 * the options, holds the body for replay, builds the first request and then loops: Send does one
 * exchange with its redirects, and After turns the answer into the next request (a retry, a
 * followed location or a further page) or into none, which ends the call. The call's Header is
 * rewritten by each request built, and count_ adds up the items written over the pages. The free
 * functions read and write the pieces this needs: paths, media types, dates, warnings and waits.
 * UploadTemporaryContent runs on Invoke, or on tus for resumable uploads.
 */
#include "net/invoker.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstring>
#include <ctime>
#include <random>
#include <sstream>
#include <thread>

#include "info/info.h"
#include "internal/log/message.h"
#include "internal/netlog/netlog.h"
#include "internal/utils/read_ahead.h"
#include "net/request.h"
#include "net/sniff.h"
#include "net/tus/tus.h"
#include "platform/ascii/ascii.h"
#include "platform/console/controls.h"
#include "platform/gofmt/gofmt.h"
#include "platform/http/media_type.h"
#include "platform/http/redirect.h"
#include "platform/json/json.h"
#include "platform/json/page.h"
#include "platform/json/valid.h"
#include "platform/regex/regex.h"

namespace kivo::net {

namespace {

// Bounds the retry option, and is also how often a 429 is retried when that option is 0.
constexpr int kMaxRetries = 10;
// The largest limit put into one request; a larger limit is reached by fetching several pages.
constexpr int64_t kMaxPageSize = 100;
// JSON answers are read in blocks of this size: a large block costs fewer reads, each with its
// wait for the network.
constexpr size_t kReadSize = 256 * 1024;

}  // namespace

// ---- request parts

std::string pathEscape(std::string_view path) {
  // "://" stays inside its segment, its slashes encoded.
  std::string out;
  size_t start = 0;
  bool first = true;
  // The bound is inclusive so that a path ending in a slash yields a last, empty segment: "a/"
  // stays "a/" and does not become "a".
  while (start <= path.size()) {
    size_t end = path.find('/', start);
    while (end != std::string_view::npos && end >= 1 && path[end - 1] == ':' && path.substr(end, 2) == "//") {
      end = path.find('/', end + 2);
    }
    std::string_view seg =
        path.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    std::string escaped = url::PathEscape(seg);
    std::string fixed;
    for (char c : escaped) {
      if (c == ':') {
        fixed += "%3A";
      } else {
        fixed += c;
      }
    }
    if (!first) out += '/';
    out += fixed;
    first = false;
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return out;
}

// Reduces a header to the plain type that the output is chosen by: "application/problem+json;
// charset=utf-8" gives "application/json". A value without exactly one slash gives an empty
// string, upon which GetContentType looks at the body instead.
std::string getContentTypeFromHeader(std::string_view header) {
  std::string_view mt = ascii::Trim(header.substr(0, header.find(';')));
  size_t slash = mt.find('/');
  if (slash == std::string_view::npos || mt.find('/', slash + 1) != std::string_view::npos) return "";
  std::string_view type = mt.substr(0, slash), sub = mt.substr(slash + 1);
  size_t plus = sub.find('+');
  // Only a single plus marks a suffix; a subtype with two of them is kept whole.
  if (plus != std::string_view::npos && sub.find('+', plus + 1) == std::string_view::npos)
    sub = sub.substr(plus + 1);
  return std::string(type) + "/" + std::string(sub);
}

// Searches a lower-case copy but cuts the title from the original text, so the offsets must agree:
// the lowering has to keep every byte in its place. The 7 is the length of "<title>"; a tag with
// attributes is not found.
std::string extractHTMLTitle(std::string_view text) {
  const std::string lower = ascii::Lower(text);
  size_t a = lower.find("<title>");
  if (a == std::string::npos) return "";
  size_t b = lower.find("</title>", a + 7);
  if (b == std::string::npos) return "";
  return std::string(ascii::Trim(text.substr(a + 7, b - a - 7)));
}

// ---- dates

namespace {

// Parses the whole of s or nothing. With `zone`, the format must be followed by one space and
// upper-case letters; those letters are checked for shape only, and the time is read as UTC.
std::optional<std::time_t> ParseWith(const std::string& s, const char* fmt, bool zone) {
  std::tm tm{};
  const char* end = strptime(s.c_str(), fmt, &tm);
  if (!end) return std::nullopt;
  std::string_view rest(end);
  if (zone) {
    if (rest.empty() || rest.front() != ' ') return std::nullopt;
    rest.remove_prefix(1);
    if (rest.empty()) return std::nullopt;
    for (char c : rest) {
      if (!std::isupper(static_cast<unsigned char>(c))) return std::nullopt;
    }
  } else if (!rest.empty()) {
    return std::nullopt;
  }
  return timegm(&tm);
}

// Tries the three date forms of HTTP in turn: the usual one, the older one with a full weekday and
// a two-digit year, and that of asctime, which has no zone.
std::optional<std::time_t> ParseHTTPDate(const std::string& s) {
  if (auto t = ParseWith(s, "%a, %d %b %Y %H:%M:%S", true)) return t;
  if (auto t = ParseWith(s, "%A, %d-%b-%y %H:%M:%S", true)) return t;
  if (auto t = ParseWith(s, "%a %b %e %H:%M:%S %Y", false)) return t;
  return std::nullopt;
}

// The day is taken in UTC, so the warning reads the same whatever the machine's time zone is.
std::string YMD(std::time_t t) {
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%d", &tm);
  return buf;
}

// Reads a signed decimal number that must fill s. Empty input, a lone sign, other characters and
// values outside 64 bits give false and leave *out untouched.
bool ParseWhole(std::string_view s, int64_t* out) {
  if (s.empty()) return false;
  size_t i = 0;
  bool neg = false;
  if (s[0] == '+' || s[0] == '-') {
    neg = s[0] == '-';
    i = 1;
  }
  if (i == s.size()) return false;
  __int128 v = 0;
  for (; i < s.size(); ++i) {
    if (!std::isdigit(static_cast<unsigned char>(s[i]))) return false;
    v = v * 10 + (s[i] - '0');
    // Tested after each digit, so v stays far from overflowing its 128 bits however long the text
    // is. The extra 1 lets the digits of INT64_MIN through; without a minus sign the check after
    // the loop refuses them.
    if (v > static_cast<__int128>(INT64_MAX) + 1) return false;
  }
  if (neg) v = -v;
  if (v > INT64_MAX || v < INT64_MIN) return false;
  *out = static_cast<int64_t>(v);
  return true;
}

}  // namespace

// Splits at sep outside double quotes (backslash escapes) and angle brackets.
std::vector<std::string> splitLinkValue(std::string_view s, char sep) {
  std::vector<std::string> out;
  std::string cur;
  bool quoted = false, angle = false, escaped = false;
  for (char c : s) {
    if (escaped) {
      cur += c;
      escaped = false;
      continue;
    }
    // The backslash and the character after it both stay in the piece; the point is only that an
    // escaped quote does not end the quoted part.
    if (quoted && c == '\\') {
      cur += c;
      escaped = true;
      continue;
    }
    if (c == '"' && !angle) quoted = !quoted;
    if (!quoted && c == '<') angle = true;
    if (!quoted && c == '>') angle = false;
    // Splitting `<a,b>; title="x,y", <c>` at commas gives two pieces, since the first two commas
    // stand inside brackets and quotes.
    if (c == sep && !quoted && !angle) {
      out.push_back(cur);
      cur.clear();
      continue;
    }
    cur += c;
  }
  // The last piece is added even when empty, so the result has at least one element;
  // deprecationLinks relies on that when it takes parts[0].
  out.push_back(cur);
  return out;
}

bool hasDeprecationRel(const std::vector<std::string>& params) {
  for (const auto& p : params) {
    size_t eq = p.find('=');
    if (eq == std::string::npos) continue;
    if (!ascii::EqualFold(ascii::Trim(p.substr(0, eq)), "rel")) continue;
    std::string v(ascii::Trim(p.substr(eq + 1)));
    if (!v.empty() && v.front() == '"') v.erase(0, 1);
    if (!v.empty() && v.back() == '"') v.pop_back();
    std::string word;
    std::istringstream words(v);
    // One rel may name several relations separated by spaces, so rel="help sunset" matches through
    // its second word.
    while (words >> word) {
      if (ascii::EqualFold(word, "deprecation") || ascii::EqualFold(word, "sunset")) return true;
    }
  }
  return false;
}

std::vector<std::string> deprecationLinks(const http::Headers& h) {
  std::vector<std::string> out;
  for (const auto& value : h.Values("Link")) {
    for (const auto& link : splitLinkValue(value, ',')) {
      auto parts = splitLinkValue(link, ';');
      std::string first(ascii::Trim(parts[0]));
      // A link target must stand in angle brackets; a piece without them is passed over.
      if (first.size() < 2 || first.front() != '<' || first.back() != '>') continue;
      std::string u = first.substr(1, first.size() - 2);
      std::vector<std::string> params(parts.begin() + 1, parts.end());
      if (!hasDeprecationRel(params)) continue;
      // A target named by several links is listed once, at its first place.
      if (std::find(out.begin(), out.end(), u) == out.end()) out.push_back(u);
    }
  }
  return out;
}

std::optional<std::time_t> parseDeprecationDate(const std::string& raw) {
  std::string s(ascii::Trim(raw));
  if (s.size() > 1 && s[0] == '@') {
    int64_t secs;
    // ParseWhole alone would accept a sign, so the digits are checked first: "@1688169599" is read
    // as Unix seconds, while "@-5" and "@+5" give no date.
    bool digits = std::all_of(s.begin() + 1, s.end(),
                              [](char c) { return std::isdigit(static_cast<unsigned char>(c)); });
    if (digits && ParseWhole(std::string_view(s).substr(1), &secs)) return static_cast<std::time_t>(secs);
    return std::nullopt;
  }
  return ParseHTTPDate(s);
}

// Warns when the answer carries a Deprecation header or the caller passed deprecation details.
// Dates in the headers replace the caller's version and sunset, while the description comes from
// the caller alone.
void checkDeprecation(const std::optional<DeprecationInfo>& d, const http::Headers& h) {
  std::string header = h.Get("Deprecation");
  if (header.empty() && !d) return;
  std::string version = d ? d->Version : "", sunset = d ? d->Sunset : "", text = d ? d->Description : "";
  bool starting = false;
  if (!header.empty()) {
    // A header that is not a date still causes the warning, with the caller's version, or with
    // none.
    if (auto t = parseDeprecationDate(header)) {
      version = YMD(*t);
      starting = *t > std::time(nullptr);
    }
  }
  if (std::string s = h.Get("Sunset"); !s.empty()) {
    auto t = ParseHTTPDate(s);
    // A sunset that cannot be parsed is shown as the server sent it.
    sunset = t ? YMD(*t) : s;
  }
  std::string msg;
  if (starting) {
    msg = "WARNING: This API response signals a deprecation starting " + version;
  } else if (!version.empty()) {
    msg = "WARNING: This API response signals a deprecation (since " + version + ")";
  } else {
    msg = "WARNING: This API response signals a deprecation";
  }
  if (!sunset.empty()) msg += ", earliest removal " + sunset;
  msg += ".";
  if (!text.empty()) msg += "\n  " + text;
  for (const auto& l : deprecationLinks(h)) msg += "\n  More info: " + l;
  log::Warn(msg + "\n");
}

void checkAPIVersionMismatch(const http::Headers& request, const http::Headers& response,
                             std::string_view build_date) {
  std::string r = request.Get("Kivo-Api-Version"), v = response.Get("Kivo-Api-Version");
  // Without a version in the request there is nothing to compare.
  if (r.empty()) return;
  static const regex::Pattern pattern("^\\d{4}-\\d{2}$");
  if (!pattern.FullMatch(r)) {
    log::Warnf(
        "WARNING: Invalid API version %q does not match the expected format yyyy-mm. Defaulting to %s\n", r,
        v);
    return;
  }
  if (v.empty() || v == r) return;
  std::string d = info::defaultAPIVersionFrom(build_date);
  // A request that differs from this release's default asked for its version explicitly, so both
  // versions are named. If it equals the default, the direction of the server's version decides
  // between the other two texts.
  if (r != d) {
    log::Warnf(
        "WARNING: The API version you requested (%s) is not supported by the server. The default API version "
        "for "
        "this kivo-cli release is %s. The server responded with version %s, which will be used instead.\n",
        r, d, v);
  } else if (v > r) {
    // Versions written as yyyy-mm have a fixed width, so comparing them as text orders them by
    // date: "2025-01" is later than "2024-10".
    log::Warnf(
        "WARNING: This release is running on a no longer supported API version %s. Please update to a newer "
        "kivo-cli "
        "version. The server responded with version %s, which will be used instead.\n",
        r, v);
  } else {
    log::Warnf(
        "WARNING: The API version you requested (%s) is not supported by the server. The server responded "
        "with "
        "version %s, which will be used instead.\n",
        r, v);
  }
}

// The wait before a retry, saturated instead of overflowing.
std::chrono::milliseconds retryWait(const http::Headers& h, int64_t interval_seconds, std::time_t now) {
  // Turns seconds into milliseconds, with the cap applied before the multiplication: more than
  // 9223372036854775 seconds would not fit once multiplied by 1000. Zero and negative values mean
  // no wait.
  auto seconds = [](int64_t s) {
    constexpr int64_t kMax = INT64_MAX / 1000;
    if (s <= 0) return std::chrono::milliseconds(0);
    return std::chrono::milliseconds(std::min(s, kMax) * 1000);
  };
  if (!h.Has("Retry-After")) return seconds(interval_seconds);
  std::string v = h.Get("Retry-After");
  int64_t n;
  // The header holds either a number of seconds or a date; the number is tried first.
  if (ParseWhole(v, &n)) return seconds(n);
  if (auto t = ParseWith(v, "%a, %d %b %Y %H:%M:%S", true)) {
    // The wait lasts until one second after the named date: with the date at 105 and now at 100 it
    // is 6 seconds. A date well past gives a negative number, which becomes no wait.
    int64_t until = static_cast<int64_t>(*t) + 1 - static_cast<int64_t>(now);
    return seconds(until);
  }
  log::Warnf("Unrecognized time format in Reply-After header: %v",
             Error(gofmt::Sprintf("parsing time %q as %q: cannot parse %q as %q", v,
                                  std::string("Mon, 02 Jan 2006 15:04:05 MST"), v, std::string("Mon"))));
  // An unreadable header does not fail the call: the retry interval of the options is used.
  return seconds(interval_seconds);
}

// ---- the invoker

Invoker::Invoker(std::shared_ptr<HostConfig> c, std::shared_ptr<http::Client> cl,
                 std::shared_ptr<netlog::Transport> transport)
    : cfg(std::move(c)), client(std::move(cl)), transport_(std::move(transport)) {
  // AfterRefusal waits through this function, so replacing it changes how a retry waits.
  sleep_ = [](std::chrono::milliseconds d) { std::this_thread::sleep_for(d); };
}

Expected<std::shared_ptr<Invoker>> Invoker::NewInvoker(std::shared_ptr<HostConfig> cfg) {
  http::Options o;
  o.tls = cfg->TLSConfig();
  // These limits cover connecting and the TLS handshake; no limit on the whole answer is set here.
  o.dial_timeout = std::chrono::seconds(20);
  o.tls_handshake_timeout = std::chrono::seconds(10);
  if (auto jar = cfg->Cookies()) o.jar = *jar;
  // A host that does not parse is passed over here and reported by BuildRequest, which parses it
  // again.
  if (auto base = url::Parse(cfg->Host())) o.cookie_origin = base->Origin();
  auto client = http::Client::Create(std::move(o));
  if (!client) return std::unexpected(client.error());
  auto transport = std::make_shared<netlog::ClientTransport>(*client);
  return std::make_shared<Invoker>(std::move(cfg), *client, std::move(transport));
}

// Builds the logging layer on a fresh ClientTransport over the same client, so a second call
// replaces the first layer and does not log twice. A transport given to the constructor is
// replaced too.
Invoker& Invoker::WithLogging(const log::PrintMode& mode) {
  transport_ = netlog::NewLogTransport(std::make_shared<netlog::ClientTransport>(client), mode);
  return *this;
}

// Run then checks the options and builds the first request as usual, but keeps it in last_built_
// and sends nothing.
void Invoker::SetDryRun() { dryRun = true; }

// The state of one call while it runs. It holds references to the invoker, the context and the
// options, so it must not outlive them; Invoke keeps it on its stack. The options are changed on
// the way: the limit moves from Query to Limit, and Header gathers the headers sent.
class InvokeRun {
 public:
  InvokeRun(Invoker& inv, const context::Context& ctx, CallOptions& call)
      : inv_(inv), ctx_(ctx), call_(call) {}

  Status Run();

 private:
  // The next request of the call, or none when the call is done.
  using Step = Expected<std::optional<http::Request>>;
  Status TakeRetriesAndLimit();
  Status HoldBody();
  Step After(std::unique_ptr<http::Response>& res, const http::Request& req, int& retries,
             std::optional<url::Values>& page_query, const url::Values& own_query);
  Step FollowLocation(std::unique_ptr<http::Response>& res);
  Step AfterSuccess(std::unique_ptr<http::Response>& res, const http::Request& req,
                    std::optional<url::Values>& page_query);
  Step AfterRefusal(std::unique_ptr<http::Response>& res, int& retries,
                    const std::optional<url::Values>& page_query, const url::Values& own_query);

 public:

  // Builds a request from the call's path and the given query. The host's own path stays in front,
  // so a host ending in "/base" and the path "/x" give "/base/x". Authorization is asked for anew
  // each time, and its query values replace those of the same name.
  Expected<http::Request> BuildRequest(const url::Values& query, bool with_body) {
    auto base = url::Parse(inv_.cfg->Host());
    if (!base) return std::unexpected(base.error());
    http::Request req;
    req.url = *base;
    req.url.raw_query.clear();
    req.url.fragment.clear();
    req.url.raw_fragment.clear();
    if (auto st = req.url.SetPath(base->EscapedPath() + pathEscape(call_.Path)); !st)
      return std::unexpected(st.error());
    url::Values q = query;
    auto [auth_query, auth_headers] = inv_.cfg->Authorization();
    for (const auto& [k, vs] : auth_query.map()) {
      if (!vs.empty()) q.Set(k, vs.front());
    }
    // This is the size of a page, not of the whole result: a limit of 250 asks for 100 each time,
    // and CountPage cuts the last page.
    if (call_.Limit > 0) q.Set("limit", std::to_string(std::min(call_.Limit, kMaxPageSize)));
    req.url.raw_query = url::EncodeFirstValuesOnce(q);
    req.method = call_.Method.empty() ? "GET" : call_.Method;
    // Written into the call's own Header, which the next request starts from; FollowLocation and
    // NextPage use that same Header.
    SetHeaders(call_.Header, auth_headers);
    req.headers = call_.Header;
    // Only the call's own request carries the body; requests for further pages go without it.
    if (with_body) req.body = body_;
    return req;
  }

  void SetHeaders(http::Headers& h, const http::Headers& auth) {
    const http::Headers host = inv_.cfg->Headers();
    // All the names are removed before any value is added. A name that the configuration lists
    // twice thus keeps both values, and values left by an earlier request do not pile up.
    // Authorization comes after the host's headers and so wins over them, and the content type
    // comes last.
    for (const auto& f : host.fields()) h.Del(f.name);
    for (const auto& f : host.fields()) h.Add(f.name, f.value);
    for (const auto& f : auth.fields()) h.Del(f.name);
    for (const auto& f : auth.fields()) h.Add(f.name, f.value);
    if (!call_.ContentType.empty()) h.Set("Content-Type", call_.ContentType);
  }

  // One exchange, following redirects: credentials go only to the host's own origin.
  Expected<std::unique_ptr<http::Response>> Send(http::Request req) {
    auto base = url::Parse(inv_.cfg->Host());
    std::string home = base ? base->Origin() : "";
    // Kept apart because req is rewritten from hop to hop, while the redirect rules are given the
    // method the exchange began with.
    const std::string first_method = req.method;
    for (size_t hop = 1;; ++hop) {
      // Checked before every hop, the first included. The headers are removed from req itself, and
      // Send does not put them back if a later hop returns to the host.
      if (req.url.Origin() != home) StripCredentials(req.headers);
      auto res = inv_.transport_->RoundTrip(ctx_, req);
      if (!res) return res;
      // The loop has no bound of its own: it ends when FollowRedirect finds nothing to follow or
      // gives an error, for which it is told the number of the hop.
      auto next = http::FollowRedirect(req, **res, hop, first_method);
      if (!next) return std::unexpected(next.error());
      if (!*next) return res;
      (*res).reset();
    }
  }

  // Beyond the usual credentials, this drops every header name that the host's configuration sets,
  // even where the caller gave the value.
  void StripCredentials(http::Headers& h) {
    http::DropCredentials(h);
    const http::Headers host = inv_.cfg->Headers();
    for (const auto& f : host.fields()) h.Del(f.name);
  }

  // Takes the type from the header if it is usable, and otherwise detects it from the first bytes.
  // An empty body without a usable header gives an empty type.
  Expected<std::string> GetContentType(http::Response& res) {
    if (res.headers.Has("Content-Type")) {
      std::string ct = getContentTypeFromHeader(res.headers.Get("Content-Type"));
      if (!ct.empty()) return ct;
    }
    // One read supplies the sample, so detection may see fewer than 512 bytes.
    std::string head(512, '\0');
    auto n = res.body->Read(head.data(), head.size());
    if (!n) return std::string("application/octet-stream");
    if (*n == 0) {
      log::Verbose("Empty response body");
      return std::string();
    }
    head.resize(*n);
    std::string type = DetectContentType(head);
    log::Verbosef("Detected Content-Type: %q", type);
    // The sampled bytes are put back in front of the body; without this the filter would miss the
    // start of the answer.
    res.body = http::NewPrefixedReader(std::move(head), std::move(res.body));
    return type;
  }

  // Builds the call's error from a refused answer: the title of an HTML page, the status followed
  // by the indented JSON, or the status alone. A body that cannot be read falls back to the
  // status, except that one over the size bound gives its own error.
  Error ErrorFromResponse(http::Response& res) {
    auto ct = GetContentType(res);
    std::string type = ct ? *ct : "";
    if (http::IsMediaType(type, "text/html")) {
      auto body = res.ReadAll();
      if (!body && http::KindOf(body.error()) == http::kTooLargeError) return body.error();
      // The server's texts reach the terminal: their control characters are written as escapes.
      std::string title = body ? console::EscapeControls(extractHTMLTitle(*body)) : "";
      return Error(title.empty() ? res.Status() : title);
    }
    if (http::IsMediaType(type, "application/json")) {
      auto body = res.ReadAll();
      if (!body && http::KindOf(body.error()) == http::kTooLargeError) return body.error();
      std::string indented;
      if (body) {
        if (auto in = json::Indent(*body, "", "  "))
          indented = console::EscapeControls(*in, console::TextKind::kJson);
      }
      return Error(gofmt::Sprintf("%s\n%s", res.Status(), indented));
    }
    return Error(res.Status());
  }

  // Gives the query of the next page, or none. An answer of up to the whole-answer size is
  // read whole and looked at whole; a longer one is written as it arrives, its items as soon
  // as they are read, so that memory does not grow with it.
  Expected<std::optional<url::Values>> HandleJSON(http::Response& res, output::Filter& filter) {
    // Raw output passes the body straight to the filter and gives no next page, whatever links the
    // answer holds.
    if (call_.Raw) {
      if (auto st = filter.Apply(*res.body, true); !st) return std::unexpected(st.error());
      return std::optional<url::Values>();
    }
    std::string held;
    // The bound of what a run holds of an answer, when lower, is the whole-answer size.
    const uint64_t whole = std::min<uint64_t>(Invoker::kWholeAnswer, http::MaxHeldAnswer());
    // True means that the body ended and held is the whole answer. False means that held is only
    // its beginning, which HandleLongJSON gets along with the rest.
    auto ended = utils::ReadHeld(*res.body, held, whole, kReadSize);
    if (!ended) return std::unexpected(ended.error());
    if (*ended) return HandleWholeJSON(held, filter);
    return HandleLongJSON(res, filter, std::move(held));
  }

  // How many items of a page of n go out, and whether the next page is fetched.
  struct PageCount {
    int64_t written;
    bool more;
  };
  PageCount CountPage(int64_t n, const std::string& next) const {
    const int64_t L = call_.Limit;
    // With a limit of 250 and pages of 100, the first two pages give {100, true}; the third finds
    // 200 + 100 not below 250 and gives {50, false}. A page that reaches the limit exactly is the
    // last. Without a limit one page is written whole, and a negative limit writes nothing.
    if (L > 0 && count_ + n < L) return {n, !next.empty() && n > 0};  // a page without items ends the list
    return {L > 0 ? std::max<int64_t>(0, L - count_) : (L == 0 ? n : 0), false};
  }
  // How many items of the page go out at most, before their number is known.
  int64_t Room() const {
    // Must agree with CountPage, because the long path writes items by this number and only
    // afterwards learns how many the page had. With a limit of 250 and 200 items written, it is
    // 50.
    const int64_t L = call_.Limit;
    return L > 0 ? std::max<int64_t>(0, L - count_) : (L == 0 ? INT64_MAX : 0);
  }

  Expected<std::optional<url::Values>> NextPage(const PageCount& page, const std::string& next) {
    count_ += page.written;
    if (!page.more) return std::optional<url::Values>();
    auto link = url::Parse(next);
    if (!link)
      return std::unexpected(
          Error::Wrap("failed to paginate response: " + link.error().message(), link.error()));
    // BuildRequest starts from this Header again, so a Cookie left here would go out with the next
    // page too.
    call_.Header.Del("Cookie");
    // Only the query of the link is used: the next request goes to the call's own host and path,
    // whatever the link names.
    return std::optional<url::Values>(link->Query());
  }

  // Finds the list and the next link among the answer's members, counts the items and then writes
  // as many as the limit allows. An answer without a "data" array is written as it is and ends the
  // call.
  Expected<std::optional<url::Values>> HandleWholeJSON(std::string_view body, output::Filter& filter) {
    std::optional<std::string_view> data;
    std::string next;
    if (json::KindOf(body) == json::Kind::kObject) {
      if (auto members = json::Members(body)) {
        for (const auto& m : *members) {
          if (ascii::EqualFold(m.key, "data")) {
            // Names match in any case, but the exact "data" replaces an earlier "Data", and not
            // the other way round. A later match that is not an array discards the list.
            if (m.key == "data" || !data) data = m.value;
            if (json::KindOf(m.value) != json::Kind::kArray) data.reset();
          } else if (ascii::EqualFold(m.key, "links")) {
            next = NextHref(m.value);
          }
        }
      }
    }
    if (!data) {
      if (auto st = filter.ApplyText(body, true); !st) return std::unexpected(st.error());
      return std::optional<url::Values>();
    }
    int64_t n = 0;
    // The items are counted in a pass of their own, because CountPage needs the number before the
    // first one is written.
    json::valid::ForEachElement(*data, [&](std::string_view) { return ++n, true; });
    const PageCount count = CountPage(n, next);
    auto page = filter.BeginPage();
    Status written;
    int64_t i = 0;
    json::valid::ForEachElement(*data, [&](std::string_view item) {
      if (i++ >= count.written) return false;
      written = page->Item(item);
      // Returning false ends the walk, so the first failed write stays in `written`.
      return written.has_value();
    });
    if (!written) return std::unexpected(written.error());
    if (auto st = page->End(!count.more); !st) return std::unexpected(st.error());
    return NextPage(count, next);
  }

  Expected<std::optional<url::Values>> HandleLongJSON(http::Response& res, output::Filter& filter,
                                                      std::string held) {
    // Fixed before the first item: count_ does not change until NextPage, after the page has been
    // written.
    const int64_t room = Room();
    int64_t seen = 0;
    // Begun at the first item written, so an answer that turns out to hold no list does not start
    // a page.
    std::unique_ptr<output::PageWriter> page;
    const auto indent = filter.IndentsItems();
    // The item function needs the reader, which in turn is built from that function. The pointer
    // breaks the circle and is set before the first Write.
    json::PageReader* items = nullptr;
    const auto plain = [&](std::string_view item) -> Status {
      // Items beyond the limit are passed over without ending the read, since the links with the
      // next page may come after the list.
      if (seen++ >= room) return {};
      if (!page) page = filter.BeginPage();
      return indent ? page->IndentedItem(item, items->indented()) : page->Item(item);
    };
    const auto membered = [&](std::string_view item, const std::vector<json::PageReader::Member>& members) -> Status {
      if (seen++ >= room) return {};
      if (!page) page = filter.BeginPage();
      return page->MemberedItem(item, members);
    };
    // Indenting takes precedence: members are collected only for a filter that wants them and does
    // not indent its items.
    json::PageReader reader =
        !indent && filter.NotesMembers()
            ? json::PageReader(json::PageReader::Names::kWithoutCase, json::PageReader::MembersItemFn(membered))
            : json::PageReader(json::PageReader::Names::kWithoutCase, json::PageReader::ItemFn(plain));
    items = &reader;
    // The items are indented as they are read, in place of being read again by the page.
    if (indent) reader.IndentItems(indent->prefix, indent->indent, indent->depth);
    // What has been read is kept until the items begin: an answer that turns out to hold none
    // is written whole.
    bool keep = true;
    // Past the whole-answer size the answer is long: the rest is read ahead from the start.
    utils::BodyPieces pieces(*res.body, kReadSize, 0);
    // The part already read goes through the reader first; later pieces come from the body.
    std::string_view piece = held;
    for (;;) {
      if (auto st = reader.Write(piece); !st) return std::unexpected(st.error());
      if (reader.NotAnObject()) {
        // No item has been given out yet, so held still has every byte taken so far, the latest
        // piece included. Followed by the rest, it gives the filter the complete answer.
        utils::HeldThenRest whole(held, pieces.Rest());
        if (auto st = filter.Apply(whole, true); !st) return std::unexpected(st.error());
        return std::optional<url::Values>();
      }
      if (keep && reader.ItemsBegun()) {
        keep = false;
        // A swap gives the memory back, where clear would keep it reserved. piece may still point
        // into held at this moment, so it must not be used again before it is set below.
        std::string().swap(held);
      }
      if (keep) {
        if (auto st = http::CheckHeld(held.size()); !st) return std::unexpected(st.error());
      }
      auto n = pieces.Next();
      if (!n) return std::unexpected(n.error());
      if (n->empty()) break;
      // This view is valid only until the next call of Next; the append below and the Write at the
      // top of the loop both come before that.
      piece = *n;
      if (keep) held.append(piece);
    }
    // Joins the reading thread, which reads from the response's body; AfterSuccess frees that
    // response later.
    pieces.Stop();
    if (auto st = reader.Close(); !st) return std::unexpected(st.error());
    if (!reader.ItemsBegun()) {
      if (auto st = filter.ApplyText(held, true); !st) return std::unexpected(st.error());
      return std::optional<url::Values>();
    }
    const std::string next = NextHref(reader.links());
    const PageCount count = CountPage(static_cast<int64_t>(reader.items()), next);
    // No item was written if the list was empty or the limit left no room; the page is still begun
    // so that it can be ended properly.
    if (!page) page = filter.BeginPage();
    if (auto st = page->End(!count.more); !st) return std::unexpected(st.error());
    return NextPage(count, next);
  }

  // Reads {"next": {"href": "..."}} with names in any case. Any other shape gives an empty string,
  // which CountPage takes as no further page.
  static std::string NextHref(std::string_view links) {
    std::string href;
    if (json::KindOf(links) != json::Kind::kObject) return href;
    auto ms = json::Members(links);
    if (!ms) return href;
    for (const auto& m : *ms) {
      if (!ascii::EqualFold(m.key, "next") || json::KindOf(m.value) != json::Kind::kObject) continue;
      auto inner = json::Members(m.value);
      if (!inner) continue;
      for (const auto& h : *inner) {
        if (ascii::EqualFold(h.key, "href") && json::KindOf(h.value) == json::Kind::kString)
          href = json::Unquote(h.value).value_or("");
      }
    }
    return href;
  }

  Invoker& inv_;
  const context::Context& ctx_;
  CallOptions& call_;
  // Null when the call has no body. Requests share it, and each sending opens it anew.
  std::shared_ptr<const http::BodySource> body_;
  // Items written on the pages finished so far; NextPage adds to it.
  int64_t count_ = 0;
};

// The retry settings are checked and the limit option taken out of the query, where the pages'
// own limit replaces it.
Status InvokeRun::TakeRetriesAndLimit() {
  if (call_.Retries < 0 || call_.Retries > kMaxRetries) {
    return std::unexpected(Error(gofmt::Sprintf("invalid number of retries %d, must be between 0 and %d",
                                                call_.Retries, kMaxRetries)));
  }
  if (call_.RetryIntervalSeconds < 1) {
    return std::unexpected(
        Error(gofmt::Sprintf("invalid retry-interval %d, must be at least 1", call_.RetryIntervalSeconds)));
  }
  int64_t limit = 0;
  // A missing or empty limit counts as 0, which means a single page and no limit in the request.
  if (auto* vs = call_.Query.Find("limit"); vs && !vs->empty() && !vs->front().empty()) {
    const std::string& v = vs->front();
    if (!ParseWhole(v, &limit)) {
      return std::unexpected(Error(gofmt::Sprintf("incorrect value %q for limit, should be an integer", v)));
    }
    // Taken out here, before Run copies the query, so that BuildRequest alone decides on the limit
    // sent.
    call_.Query.Del("limit");
    if (call_.Raw && limit > kMaxPageSize) {
      log::Warnf(
          "Limit-option changed to max-limit per request (%d): pagination is not supported in raw-mode.",
          kMaxPageSize);
      limit = kMaxPageSize;
    }
  }
  call_.Limit = limit;
  return {};
}

// The call's body, held so that a retry or a redirect can send it again.
Status InvokeRun::HoldBody() {
  // An absent body leaves body_ null, and the request is then sent without one.
  if (utils::IsNilReader(call_.Body)) return {};
  // Asked before the playback is made, which may read the body to its end: a wrapped buffer would
  // then count 0 unread bytes.
  call_.contentLength = utils::GetSize(call_.Body);
  auto p = utils::ReaderWithPlayback(call_.Body);
  if (!p) return std::unexpected(p.error());
  body_ = utils::NewPlaybackBody(std::move(*p));
  return {};
}

Status InvokeRun::Run() {
  if (auto st = TakeRetriesAndLimit(); !st) return st;
  // Without either of these the answer would have nowhere to go, so the call is refused before
  // anything is sent.
  if (!call_.OutputHandler && !call_.LocationCallback)
    return std::unexpected(Error("no response-handling specified"));

  struct CloseBody {
    std::shared_ptr<http::Reader> b;
    // Runs on every return below, after the last attempt, since replays of a file still need its
    // descriptor. A body that is not a ReadCloser is left alone.
    ~CloseBody() {
      if (auto rc = std::dynamic_pointer_cast<utils::ReadCloser>(b)) (void)rc->Close();
    }
  } closer{call_.Body};
  if (auto st = HoldBody(); !st) return st;

  // Kept for retries of the call's own request; further pages have their query in page_query.
  url::Values own_query = call_.Query;
  auto first = BuildRequest(own_query, true);
  if (!first) return std::unexpected(first.error());
  if (inv_.dryRun) {
    inv_.last_built_ = *first;
    return {};
  }
  // The query of the page being fetched (none: the call's own request).
  std::optional<url::Values> page_query;
  http::Request req = std::move(*first);
  bool seen_first = false;
  int retries = 0;
  for (;;) {
    auto res = Send(req);
    if (!res) {
      // This failure is told by its message text, so a change of that wording in the transport
      // would lose the added hint.
      if (res.error().message().find("Proxy Authentication") != std::string::npos) {
        return std::unexpected(
            Error::Wrap(res.error().message() + " - only basic HTTP-authentication supported", res.error()));
      }
      return std::unexpected(res.error());
    }
    // The warnings are given once per call, for the first answer, even if that is a refusal to be
    // retried.
    if (!seen_first) {
      seen_first = true;
      checkDeprecation(call_.Deprecation, (*res)->headers);
      checkAPIVersionMismatch(req.headers, (*res)->headers, inv_.build_date_);
    }
    auto next = After(*res, req, retries, page_query, own_query);
    if (!next) return std::unexpected(next.error());
    if (!*next) return {};
    req = std::move(**next);
  }
}

InvokeRun::Step InvokeRun::After(std::unique_ptr<http::Response>& res, const http::Request& req, int& retries,
                                 std::optional<url::Values>& page_query, const url::Values& own_query) {
  const int s = res->status;
  if (s < 200 || s > 299) return AfterRefusal(res, retries, page_query, own_query);
  // A named location comes before the output handler. Without a callback, or with an empty header,
  // the body is handled as usual.
  if (call_.LocationCallback && !res->headers.Get("Location").empty()) {
    page_query.reset();
    return FollowLocation(res);
  }
  return AfterSuccess(res, req, page_query);
}

// A success that names a location: the caller decides whether and how it is followed; a request
// to the host's own origin carries the call's headers and credentials.
InvokeRun::Step InvokeRun::FollowLocation(std::unique_ptr<http::Response>& res) {
  std::string loc = res->headers.Get("Location");
  // The location has been copied out, so the answer is released before the next request is made.
  res.reset();
  auto next = call_.LocationCallback(loc, inv_.cfg->Host());
  if (!next) return std::unexpected(next.error());
  if (!*next) return std::optional<http::Request>();
  http::Request follow = std::move(**next);
  auto base = url::Parse(inv_.cfg->Host());
  if (base && follow.url.Origin() == base->Origin()) {
    auto [aq, ah] = inv_.cfg->Authorization();
    SetHeaders(call_.Header, ah);
    // The call's headers replace those the callback set under the same names.
    for (const auto& f : call_.Header.fields()) follow.headers.Set(f.name, f.value);
  } else if (!call_.ContentType.empty()) {
    // To any other origin only the content type is added, so the host's credentials stay behind.
    follow.headers.Set("Content-Type", call_.ContentType);
  }
  return std::optional<http::Request>(std::move(follow));
}

// A success: its body goes through the output's filter, and a JSON list that names a next page
// makes the request of that page.
InvokeRun::Step InvokeRun::AfterSuccess(std::unique_ptr<http::Response>& res, const http::Request& req,
                                        std::optional<url::Values>& page_query) {
  http::Response& r = *res;
  if (!call_.OutputHandler) return std::optional<http::Request>();
  // An unknown length is not taken for zero: such a body is looked at by GetContentType.
  bool zero = r.content_length && *r.content_length == 0;
  if (r.status == 204 || req.method == "HEAD") zero = true;
  if (zero) return std::optional<http::Request>();
  auto ct = GetContentType(r);
  if (!ct) return std::unexpected(ct.error());
  auto filter = call_.OutputHandler->GetFilter(*ct);
  if (!filter) return std::unexpected(filter.error());
  std::optional<url::Values> next;
  if (http::IsMediaType(*ct, "application/json")) {
    // A filter that holds the body whole stops at the bound; the error names the request.
    auto n = HandleJSON(r, **filter);
    if (!n) return std::unexpected(http::NameAnswer(n.error(), r.method, r.url));
    next = std::move(*n);
  } else {
    if (auto st = (*filter)->Apply(*r.body, false); !st) return std::unexpected(st.error());
  }
  res.reset();
  if (!next) return std::optional<http::Request>();
  // Remembered so that a retry fetches this page again and does not start the list over, which
  // would write its items twice.
  page_query = std::move(*next);
  auto page = BuildRequest(*page_query, false);
  if (!page) return std::unexpected(page.error());
  return std::optional<http::Request>(std::move(*page));
}

// Any other answer: a redirect that was not followed ends the call, a busy server (429) is asked
// again up to the most retries, and the statuses that the retry option covers up to its count;
// the rest is the call's error.
InvokeRun::Step InvokeRun::AfterRefusal(std::unique_ptr<http::Response>& res, int& retries,
                                        const std::optional<url::Values>& page_query,
                                        const url::Values& own_query) {
  const int s = res->status;
  if (s >= 300 && s <= 399) return std::optional<http::Request>();
  // One counter serves both cases and is not reset between pages. With a retry option of 2, a
  // lasting 503 is sent three times in all; after two waits for 429, a 503 gets no retry.
  bool retry = (s == 429 && retries < kMaxRetries) ||
               ((s == 404 || s == 500 || s == 502 || s == 503) && retries < call_.Retries);
  if (!retry) {
    // An informational status that reaches the call is not its answer (a 101 from a server
    // that switched protocols, say): no body came, and the call must not pass for done.
    if (s >= 200 && s < 400) return std::optional<http::Request>();
    return std::unexpected(ErrorFromResponse(*res));
  }
  // Computed first, because the headers go away with the response; releasing that before the sleep
  // avoids holding it through the wait.
  auto wait = retryWait(res->headers, call_.RetryIntervalSeconds, std::time(nullptr));
  res.reset();
  inv_.sleep_(wait);
  // Built anew so that it carries the present authorization. A page is asked for by its own query
  // without a body, and the call's own request with its body from the start.
  auto again = page_query ? BuildRequest(*page_query, false) : BuildRequest(own_query, true);
  if (!again) return std::unexpected(again.error());
  ++retries;
  return std::optional<http::Request>(std::move(*again));
}

Status Invoker::Invoke(const context::Context& ctx, CallOptions& call) {
  InvokeRun run(*this, ctx, call);
  return run.Run();
}

Expected<std::optional<http::Request>> Invoker::FollowSpecialRedirect(const std::string& location,
                                                                      const std::string& base) {
  std::string target = !location.empty() && location.front() == '/' ? base + location : location;
  auto u = url::Parse(target);
  if (!u)
    return std::unexpected(
        Error::Wrap("could not follow location-header: " + u.error().message(), u.error()));
  http::Request req;
  req.method = "GET";
  req.url = *u;
  return std::optional<http::Request>(std::move(req));
}

LocationCallbackFunc Invoker::CaptureLocation(std::string* target) {
  // The callback writes through target, which must live as long as the callback may run. Giving
  // back no request ends the call there.
  return [target](const std::string& location, const std::string&) -> Expected<std::optional<http::Request>> {
    *target = location;
    return std::optional<http::Request>();
  };
}

// Uploads the body in one of two ways, both of which end with an address whose last part is the
// file's id.
Expected<std::string> Invoker::UploadTemporaryContent(const context::Context& ctx, CallOptions& call,
                                                      bool resumable) {
  std::string result;
  if (resumable) {
    const http::Headers host = cfg->Headers();
    const http::Headers auth = cfg->Authorization().second;
    // This way does not pass through BuildRequest, so the host's headers and the credentials are
    // added here.
    for (const auto& f : host.fields()) call.Header.Set(f.name, f.value);
    for (const auto& f : auth.fields()) call.Header.Set(f.name, f.value);
    auto file = std::dynamic_pointer_cast<utils::FileReader>(call.Body);
    // The body must itself be a FileReader: a file inside a wrapper such as NopCloser is refused
    // too.
    if (!file) {
      std::string type = call.Body
                             ? (std::dynamic_pointer_cast<utils::ReadCloser>(call.Body)
                                    ? std::dynamic_pointer_cast<utils::ReadCloser>(call.Body)->TypeName()
                                    : "io.Reader")
                             : "<nil>";
      return std::unexpected(
          Error(gofmt::Sprintf("cannot create resumable-upload of contents of type %s, must be file", type)));
    }
    auto caller = tus::NewCaller(transport_, cfg->Host(), call.Header, config_folder_, chunk_size_);
    if (!caller) return std::unexpected(caller.error());
    auto address = (*caller)->Upload(ctx, cfg->Host(), "/api/v1/temp-contents/files", *file);
    if (!address) return std::unexpected(address.error());
    result = *address;
  } else {
    static std::mt19937_64 rng(std::random_device{}());
    // The shift clears the top bit, so the number would also fit a signed 64-bit integer.
    uint64_t n = rng() >> 1;
    CallOptions up;
    up.Method = "POST";
    up.Path = "/api/v1/temp-contents";
    up.Query.Set("filename", gofmt::Sprintf("kivo_cli_%12d", n));
    up.Body = call.Body;
    up.Header = call.Header;
    up.ContentType = "application/octet-stream";
    up.Retries = 0;
    // The smallest interval TakeRetriesAndLimit accepts. It still matters with no retries asked
    // for, since a 429 is retried regardless.
    up.RetryIntervalSeconds = 1;
    up.OutputHandler = call.OutputHandler;
    // result is a local that outlives the Invoke below, as the callback requires.
    up.LocationCallback = CaptureLocation(&result);
    if (auto st = Invoke(ctx, up); !st) return std::unexpected(st.error());
  }
  if (result.empty())
    return std::unexpected(
        Error(gofmt::Sprintf("%s: could not retrieve file-id from response", "failed to upload file")));
  // "/api/v1/temp-contents/abc" gives "abc". Without any slash rfind gives npos, whose sum with 1
  // wraps to 0, and the whole string is returned.
  return result.substr(result.rfind('/') + 1);
}

}  // namespace kivo::net
