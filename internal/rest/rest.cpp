// The REST caller: addresses, sending with the run's headers and the on-premise cookie store,
// redirects, media-type dispatch of bodies, errors from answers, retries and paging.
#include "internal/rest/rest.h"

#include <cctype>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "internal/cookiestorage/cookiestorage.h"
#include "internal/envutil/envutil.h"
#include "internal/log/json_text.h"
#include "internal/log/message.h"
#include "internal/netlog/netlog.h"
#include "internal/utils/readers.h"
#include "net/request.h"
#include "net/sniff.h"
#include "output/file_writer.h"
#include "platform/ascii/ascii.h"
#include "platform/console/controls.h"
#include "platform/crypto/crypto.h"
#include "platform/gofmt/gofmt.h"
#include "platform/http/media_type.h"
#include "platform/http/redirect.h"
#include "platform/http/status_text.h"
#include "platform/http/xrf_key.h"
#include "platform/json/json.h"

namespace kivo::rest {
namespace {

// Bounds the retries a user may ask for, and is also the number of repeats a 429 answer gets
// whatever was asked (retryCall).
constexpr int kMaxRetries = 10;

// Presents the shared CommonSettings through the CallerSettings interface. Each getter forwards
// when it is called and nothing is cached here; the shared pointer keeps the settings alive as
// long as the view.
class SettingsView : public CallerSettings {
 public:
  explicit SettingsView(std::shared_ptr<boot::CommonSettings> s) : s_(std::move(s)) {}
  Expected<std::string> AppId() const override { return s_->AppId(); }
  dynconf::HeaderMap Headers() const override { return s_->Headers(); }
  std::unique_ptr<log::PrintMode> PrintMode() const override { return s_->PrintMode(); }
  Expected<std::string> RestAdaptedAppId() const override { return s_->RestAdaptedAppId(); }
  Expected<url::URL> RestBaseUrl() const override { return s_->RestBaseUrl(); }
  std::string Server() const override { return s_->Server(); }
  boot::ServerType ServerType() const override { return s_->GetServerType(); }
  Expected<tls::Settings> TlsConfig() const override { return s_->TlsConfig(); }

 private:
  std::shared_ptr<boot::CommonSettings> s_;
};

// Upper-cases the first letter and each letter after a "-", and lower-cases the rest: "x-API-key"
// becomes "X-Api-Key".
std::string Canonical(std::string_view name) {
  std::string out(name);
  bool upper = true;
  for (char& c : out) {
    c = upper ? ascii::ToUpper(c) : ascii::ToLower(c);
    upper = c == '-';
  }
  return out;
}

// The media type without its parameters: "text/html; charset=utf-8" gives "text/html". A
// Content-Type header wins; without one the type is detected from the start of the body, so this
// must run before anything else reads it. An empty body gives "", which callStreamingWithUrl
// copies like plain text, and a failed read gives the general binary type.
std::string getContentType(http::Response& res) {
  if (res.headers.Has("Content-Type")) {
    std::string ct = res.headers.Get("Content-Type");
    return ct.substr(0, ct.find(';'));
  }
  std::string head(512, '\0');
  auto n = res.body->Read(head.data(), head.size());
  if (!n) return "application/octet-stream";
  if (*n == 0) {
    log::Verbose("Empty response body");
    return "";
  }
  // The buffer was filled with 512 NULs, and one read may return fewer bytes. Uncut, the padding
  // would be taken for content by the detection and would then be put in front of the body.
  head.resize(*n);
  std::string type = net::DetectContentType(head);
  log::Verbosef("Detected Content-Type: %q", type);
  // Puts the bytes read for the detection back in front of the rest; otherwise the output would
  // lose up to its first 512 bytes.
  res.body = http::NewPrefixedReader(std::move(head), std::move(res.body));
  return type.substr(0, type.find(';'));
}

// The body of a request, which every attempt sends from its start: a regular file is read
// from the file each time, bytes in memory where they are, anything else from the one copy
// kept of it.
Expected<std::shared_ptr<const http::BodySource>> SourceOf(const std::shared_ptr<http::Reader>& body) {
  // No body is a success with a null source, not an error, so requests without a body take the
  // same path as the others.
  if (!body) return nullptr;
  auto p = utils::ReaderWithPlayback(body);
  if (!p) return std::unexpected(p.error());
  return utils::NewPlaybackBody(std::move(*p));
}

Status CheckRetries(int64_t retries, int64_t interval) {
  // Both ends are allowed: 0 means a single attempt for the errors that depend on this number, and
  // 10 is the most.
  if (retries > kMaxRetries || retries < 0)
    return std::unexpected(
        gofmt::Errorf("invalid number of retries %d, must be between 0 and %d", retries, kMaxRetries));
  if (interval < 1)
    return std::unexpected(gofmt::Errorf("invalid interval %d, must be at least 1", interval));
  return {};
}

}  // namespace

std::shared_ptr<CallerSettings> FromCommonSettings(std::shared_ptr<boot::CommonSettings> settings) {
  return std::make_shared<SettingsView>(std::move(settings));
}

// The fallback serves an empty body as well as an HTML page in which no title text was found: a
// 502 then reads "502 - Bad Gateway (empty response)".
std::string RestError::Message() const {
  if (!message.empty()) return message;
  return gofmt::Sprintf("%d - %s (empty response)", status, std::string(http::StatusText(status)));
}

// Only the text, the kind and the status go into the general error; the headers do not. The status
// travels as the code, from which StatusOf reads it back.
kivo::Error RestError::ToError() const {
  return kivo::Error::Kind(Message(), std::string(kErrorKind), status);
}

// Gives nothing for an error that did not come from an HTTP answer, such as a failed connection.
// retryCall relies on this to tell the two apart.
std::optional<int> StatusOf(const kivo::Error& e) {
  Error f = e.Find(kErrorKind);
  if (!f) return std::nullopt;
  return f.code();
}

// Turns a non-2xx answer into an error and uses up its body, leaving an empty reader in its place.
// If the body cannot be read, the result still carries the status and headers, so the decision to
// retry does not depend on the body.
RestError NewError(http::Response& res) {
  auto body = res.ReadAll();
  res.body = http::NewStringReader("");
  if (!body)
    return RestError(res.status, res.headers, "failed to read response body: " + body.error().message());
  const std::string ct = res.headers.Get("Content-Type");
  // The message is the server's text, which reaches the terminal: its control characters are
  // written as escapes (JSON's own in a JSON document, so that it still reads as one).
  std::string message;
  // Only the title of an HTML page is kept, not its markup. With no title the message stays empty
  // and RestError::Message builds one from the status.
  if (http::IsMediaType(ct, "text/html")) {
    message = console::EscapeControls(HTMLTitleFilter(*body));
  } else if (http::IsMediaType(ct, "application/json") || http::IsMediaType(ct, "") /* none */) {
    message = console::EscapeControls(log::FormatAsJSON(log::RawJSON{*body}), console::TextKind::kJson);
  } else {
    message = console::EscapeControls(*body);
  }
  return RestError(res.status, res.headers, std::move(message));
}

std::string Encode(const Query& query) {
  url::Values v;
  for (const auto& [k, val] : query) v.Set(k, val);
  return url::EncodeFirstValuesOnce(v);
}

std::string generateXRFKey() {
  auto bytes = crypto::RandomBytes(8);
  std::string out;
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string b = bytes ? *bytes : std::string(8, '\0');
  // The bytes are taken as unsigned: with a signed char, a byte of 0x80 or more would shift to a
  // negative index into kHex. The high half comes first, so 0x3F gives "3F" and eight bytes give
  // 16 digits.
  for (unsigned char c : b) {
    out += kHex[c >> 4];
    out += kHex[c & 15];
  }
  return out;
}

Caller::Caller(std::shared_ptr<CallerSettings> settings, std::shared_ptr<netlog::Transport> transport)
    : settings_(std::move(settings)), client(std::move(transport)) {
  // The key is made once and kept for the life of the caller. For other server types it stays
  // empty, and that emptiness is what CreateUrl and callStreamingWithUrl test before adding it.
  // The member is read because the parameter has been moved from.
  if (settings_->ServerType() == boot::ServerType::kWindows) xrfKey = generateXRFKey();
  // Waits between retries go through this function object, so they can be replaced without
  // touching the retry logic.
  sleep_ = [](std::chrono::seconds d) { std::this_thread::sleep_for(d); };
}

// Builds the HTTP client from the TLS settings and puts the logging transport around it only when
// a print mode is set. The settings are moved into the caller last, after all the reads from them
// here.
Expected<std::shared_ptr<Caller>> Caller::NewCaller(std::shared_ptr<CallerSettings> settings) {
  auto tls = settings->TlsConfig();
  if (!tls) return std::unexpected(tls.error());
  http::Options o;
  o.tls = *tls;
  // These two limits cover connecting and the TLS handshake, not the time an answer takes to
  // arrive.
  o.dial_timeout = std::chrono::seconds(20);
  o.tls_handshake_timeout = std::chrono::seconds(10);
  auto c = http::Client::Create(std::move(o));
  if (!c) return std::unexpected(c.error());
  auto mode = settings->PrintMode();
  std::shared_ptr<netlog::Transport> t = std::make_shared<netlog::ClientTransport>(*c);
  if (mode) t = netlog::NewLogTransport(t, *mode);
  return std::make_shared<Caller>(std::move(settings), std::move(t));
}

Expected<url::URL> Caller::CreateUrl(std::string_view path, const Query* query) const {
  auto base = settings_->RestBaseUrl();
  if (!base) return std::unexpected(base.error());
  std::string b = base->String();
  if (!b.empty() && b.back() == '/') b.pop_back();
  if (!path.empty() && path.front() == '/') path.remove_prefix(1);
  auto u = url::Parse(b + "/" + std::string(path));
  if (!u) return std::unexpected(u.error());
  Query q = query != nullptr ? *query : Query{};
  // Set after the caller's parameters are copied, so it replaces an "xrfKey" among them.
  // callStreamingWithUrl sends the same value as a header.
  if (!xrfKey.empty()) q["xrfKey"] = xrfKey;
  u->raw_query = Encode(q);
  return *u;
}

// Sends a request and follows its redirects hop by hop, adding headers and cookies according to
// the origin of each hop. An answer of any status is a success here; judging the status is left to
// the callers. An error means that the base address or the cookies' rules could not be satisfied,
// the sending failed, or a redirect could not be followed.
Expected<std::unique_ptr<http::Response>> Caller::callRaw(const context::Context& ctx, http::Request req) {
  // The settings' headers and the stored cookies belong to the configured server only.
  auto base = settings_->RestBaseUrl();
  // If the base address cannot be had, the request counts as foreign and goes out without the
  // settings' headers and cookies.
  bool home = base && base->Origin() == req.url.Origin();
  if (home) {
    for (const auto& [name, values] : settings_->Headers()) {
      // Set replaces what the request already had under that name, so a configured header wins
      // over one from the caller. Only the first of several values is sent.
      if (!values.empty()) req.headers.Set(Canonical(name), values.front());
    }
  } else {
    req.headers.Del(http::kXrfKeyHeader);
  }
  const bool windows = settings_->ServerType() == boot::ServerType::kWindows;
  std::optional<cookiestorage::Store> store;
  std::shared_ptr<cookies::Jar> jar;
  // The store is filled whenever the jar is, so testing the jar below is enough before using the
  // store. A jar that cannot be read ends the call before anything is sent.
  if (windows && home) {
    store = cookiestorage::CreateStore(settings_->Server());
    auto j = store->ReadCookieJarFromDisk();
    if (!j) return std::unexpected(j.error());
    jar = *j;
  }
  // The client follows the standard redirects itself; credentials stay with the home origin.
  const std::string first_method = req.method;
  // The loop has no bound of its own: the hop number, counted from 1, is handed to FollowRedirect,
  // which decides whether to go on.
  for (size_t hop = 1;; ++hop) {
    // Worked out again for every hop, since a redirect changes the address. The settings' headers
    // are set only before the loop, so once a foreign hop has removed them, a later hop back to
    // the home origin does not get them again; the cookies, which are looked up per hop, do
    // return.
    bool same = base && base->Origin() == req.url.Origin();
    if (!same) {
      for (const auto& [name, values] : settings_->Headers()) req.headers.Del(name);
      http::DropCredentials(req.headers);
    } else if (jar) {
      auto list = jar->Cookies(req.url);
      if (list.empty()) {
        // The request is reused between hops, so a Cookie header from the last hop would stay if
        // the jar has nothing for the new address.
        req.headers.Del("Cookie");
      } else {
        req.headers.Set("Cookie", cookies::CookieHeader(list));
      }
    }
    auto res = client->RoundTrip(ctx, req);
    // Cookies are taken before the redirect is looked at, so one set by a redirecting answer is
    // already sent with the next hop. Those of a foreign origin never enter the jar.
    if (jar && res && same) jar->SetCookies(req.url, (*res)->headers.Values("Set-Cookie"));
    if (!res) {
      // Earlier hops may have set cookies even though this one failed, so the jar is saved on this
      // way out too.
      if (jar) store->SaveCookieJarToDisk(*jar);
      return res;
    }
    // Three outcomes: an error ends the call, false makes this answer the final one, and true
    // means the request is ready for another round.
    auto next = http::FollowRedirect(req, **res, hop, first_method);
    if (!next || !*next) {
      if (jar) store->SaveCookieJarToDisk(*jar);
      if (!next) return std::unexpected(next.error());
      return res;
    }
    (*res).reset();
  }
}

// Adds one further step to callRaw: an answer that still carries a Location, either an empty 201
// or a status from 301 to 307, is followed with a plain GET. The result of that GET is returned as
// it is, without looking for a further Location beyond what callRaw follows.
Expected<std::unique_ptr<http::Response>> Caller::callRawAndFollowRedirect(const context::Context& ctx,
                                                                           http::Request req) {
  auto res = callRaw(ctx, std::move(req));
  if (!res) return res;
  // Any header text is read without throwing: what is not a number counts as 0.
  int64_t length = 0;
  const std::string cl = (*res)->headers.Get("Content-Length");
  // A missing header reads as empty text and so as 0, which means that a 201 without
  // Content-Length is followed as well.
  if (std::from_chars(cl.data(), cl.data() + cl.size(), length).ec != std::errc()) length = 0;
  std::string location = (*res)->headers.Get("Location");
  int s = (*res)->status;
  if (location.empty() || !((s == 201 && length == 0) || (s >= 301 && s <= 307))) return res;
  auto base = settings_->RestBaseUrl();
  if (!base) return std::unexpected(base.error());
  auto loc = url::Parse(location);
  if (!loc) return std::unexpected(loc.error());
  url::URL target = *loc;
  if (loc->scheme.empty()) {
    target = *base;
    target.path = loc->path;
    target.raw_path = loc->raw_path;
    target.raw_query.clear();
  }
  (*res).reset();
  // A fresh request: the method, body and headers of the first one are not carried over. callRaw
  // adds the settings' headers and cookies again if the target is on the home origin.
  http::Request next;
  next.method = "GET";
  next.url = target;
  return callRaw(context::Background(), std::move(next));
}

Status Caller::CallStreamingWithUrl(const context::Context& ctx, std::string_view method,
                                    const url::URL& address, std::string_view content_type,
                                    bool follow_redirects, std::shared_ptr<http::Reader> body,
                                    std::ostream& w, PagingFilter* filter) {
  auto source = SourceOf(body);
  if (!source) return std::unexpected(source.error());
  return callStreamingWithUrl(ctx, method, address, content_type, follow_redirects, *source, w, filter);
}

// One attempt. An answer outside 2xx becomes an error before anything reaches w, which lets
// retryCall repeat it without doubling output. Otherwise the media type decides whether the body
// is copied, checked as a page, passed through the filter or refused.
Status Caller::callStreamingWithUrl(const context::Context& ctx, std::string_view method,
                                    const url::URL& address, std::string_view content_type,
                                    bool follow_redirects, std::shared_ptr<const http::BodySource> body,
                                    std::ostream& w, PagingFilter* filter) {
  http::Request req;
  req.method = ascii::Upper(method);
  req.url = address;
  req.body = std::move(body);
  if (!xrfKey.empty()) req.headers.Set(std::string(http::kXrfKeyHeader), xrfKey);
  if (!content_type.empty()) req.headers.Set("Content-Type", std::string(content_type));
  auto res = follow_redirects ? callRawAndFollowRedirect(ctx, std::move(req)) : callRaw(ctx, std::move(req));
  if (!res) {
    // This failure is recognized by its text alone, so the test depends on the wording of the
    // transport's message.
    if (res.error().message().find("Proxy Authentication") != std::string::npos)
      return std::unexpected(Error("only proxies with http basic authentication are supported by kivo cli"));
    return std::unexpected(res.error());
  }
  http::Response& r = **res;
  if (r.status < 200 || r.status > 299) {
    RestError e = NewError(r);
    // The returned error has no headers, but the wait before a retry is computed from them, so the
    // full error is kept here for retryCall.
    last_error_ = e;
    return std::unexpected(e.ToError());
  }
  std::string type = getContentType(r);
  if (http::IsMediaType(type, "text/html")) {
    // The page is read whole because its title must be known before the first byte is written. A
    // page with the title below is an error although its status is 2xx.
    auto page = r.ReadAll();
    if (!page) return std::unexpected(page.error());
    std::string title = HTMLTitleFilter(*page);
    if (title == "Kivo Cloud")
      return std::unexpected(gofmt::Errorf("unexpected HTML response with title %q", title));
    return WriteAll(w, *page);
  }
  if (http::IsMediaType(type, "text/plain") || http::IsMediaType(type, "application/xml") || type.empty())
    return Copy(w, *r.body);
  if (http::IsMediaType(type, "application/json")) {
    if (filter == nullptr) return Copy(w, *r.body);
    // A filter that holds the answer whole stops at the bound; the error then names the request.
    Status s;
    // A streaming filter reads the body as it arrives; any other gets the complete text, and a
    // failed read is reported without calling the filter.
    if (filter->Streams()) {
      s = filter->Stream(*r.body, w);
    } else if (auto data = r.ReadAll(); !data) {
      s = std::unexpected(data.error());
    } else {
      s = filter->FilterTo(*data, w);
    }
    if (!s) return std::unexpected(http::NameAnswer(s.error(), r.method, r.url));
    return s;
  }
  // Reached only by types not handled above, such as images. They are refused when w is a terminal
  // and copied unchanged to a file or a pipe.
  if (envutil::IsOutputCharDevice(w))
    return std::unexpected(
        gofmt::Errorf("content of type %q cannot be written directly to the terminal as it may contain "
                      "special characters which "
                      "can mess with your terminal. Specify an output location instead, either by flag or by "
                      "piping the output to "
                      "a file",
                      type));
  return Copy(w, *r.body);
}

Status Caller::CallStreaming(const context::Context& ctx, std::string_view method, std::string_view path,
                             const Query* query, bool follow_redirects, std::string_view content_type,
                             std::shared_ptr<http::Reader> body, std::ostream& w, PagingFilter* filter) {
  auto u = CreateUrl(path, query);
  if (!u) return std::unexpected(u.error());
  return CallStreamingWithUrl(ctx, method, *u, content_type, follow_redirects, std::move(body), w, filter);
}

// Reads the whole answer into memory, in a single attempt and with only the redirects that callRaw
// follows. `out` receives the same result, and is left untouched when the request could not be
// sent or a 2xx body could not be read.
Expected<Response> Caller::Call(const context::Context& ctx, std::string_view method, std::string_view path,
                                std::string_view content_type, const Query* query,
                                std::shared_ptr<http::Reader> body, Response* out) {
  auto u = CreateUrl(path, query);
  if (!u) return std::unexpected(u.error());
  auto source = SourceOf(body);
  if (!source) return std::unexpected(source.error());
  http::Request req;
  req.method = ascii::Upper(method);
  req.url = *u;
  req.body = std::move(*source);
  if (!content_type.empty()) req.headers.Set("Content-Type", std::string(content_type));
  auto res = callRaw(ctx, std::move(req));
  if (!res) return std::unexpected(res.error());
  http::Response& r = **res;
  Response result;
  result.status = r.status;
  result.status_line = r.Status();
  result.header = r.headers;
  if (r.status < 200 || r.status > 299) {
    RestError e = NewError(r);
    last_error_ = e;
    // On an error status the caller still gets the status and headers through `out`; the body
    // stays empty, its text being in the error.
    if (out != nullptr) *out = result;
    return std::unexpected(e.ToError());
  }
  auto data = r.ReadAll();
  if (!data) return std::unexpected(data.error());
  result.body = std::move(*data);
  if (out != nullptr) *out = result;
  return result;
}

// Calls and parses the answer as JSON. A null target means that only success matters and the body
// is not parsed. The target is assigned only after a complete parse, so on failure it keeps its
// old value.
Status Caller::CallStd(const context::Context& ctx, std::string_view method, std::string_view path,
                       std::string_view content_type, const Query* query, std::shared_ptr<http::Reader> body,
                       nlohmann::json* target) {
  auto res = Call(ctx, method, path, content_type, query, std::move(body));
  if (!res) return std::unexpected(res.error());
  if (target == nullptr) return {};
  // With exceptions switched off, bad input gives a discarded value instead of throwing. The text
  // is then checked a second time just to obtain an error that describes the problem.
  nlohmann::json v = nlohmann::json::parse(res->body, nullptr, false);
  if (v.is_discarded()) {
    auto check = json::Check(res->body);
    return std::unexpected(check ? Error("unexpected end of JSON input") : check.error());
  }
  *target = std::move(v);
  return {};
}

// The wait comes from the answer's headers, the interval and the current time. Zero or less means
// no wait, and a part of a second is cut off.
void Caller::sleepUntilNextRetry(const RestError& e, int64_t interval) {
  auto wait = net::retryWait(e.Header(), interval, std::time(nullptr));
  if (wait.count() > 0) sleep_(std::chrono::duration_cast<std::chrono::seconds>(wait));
}

// Repeats an attempt while its status allows it. 404, 500 and 503 are repeated up to `retries`
// times, 429 up to 10 times even when `retries` is 0. Both share one counter: with `retries` at 2,
// two 429 answers followed by a 500 end the call, because `done` is already 2.
Status Caller::retryCall(const std::function<Status(std::shared_ptr<const http::BodySource>)>& attempt,
                         std::shared_ptr<const http::BodySource> body, int64_t retries, int64_t interval) {
  if (auto checked = CheckRetries(retries, interval); !checked) return checked;
  for (int64_t done = 0;; ++done) {
    // Cleared before each attempt so that an error left by an earlier attempt or page is not taken
    // for this one's.
    last_error_.reset();
    // Every attempt sends the whole body from its start (SourceOf).
    Status s = attempt(body);
    if (s) return s;
    auto status = StatusOf(s.error());
    // Errors without an HTTP status, such as a failed connection or a filter's error, are returned
    // at once and never repeated.
    if (!status || !last_error_) return s;
    bool again = ((*status == 404 || *status == 500 || *status == 503) && done < retries) ||
                 (*status == 429 && done < kMaxRetries);
    if (!again) return s;
    sleepUntilNextRetry(*last_error_, interval);
    log::Info(s.error().message());
  }
}

std::shared_ptr<PagingFilter> Caller::RawFilter() const {
  return std::make_shared<IndentingFilter>(IndentingFilter::Invalid::kUnchanged);
}

// The three filters below differ by the form of the output. For a Windows server the limit and
// page size are not passed on. Each call makes a new filter, since a paging filter serves one run
// of pages.
std::shared_ptr<PagingFilter> Caller::StandardFilter(const InvokeOptions& o) const {
  if (settings_->ServerType() == boot::ServerType::kWindows) return std::make_shared<IndentingFilter>();
  return std::make_shared<JsonPagingFilter>(o.Limit, o.LimitPageSize, Form::kStandard);
}
std::shared_ptr<PagingFilter> Caller::QuietFilter(const InvokeOptions& o) const {
  if (settings_->ServerType() == boot::ServerType::kWindows)
    return std::make_shared<FilterFunc>(winQuietFilter);
  return std::make_shared<JsonPagingFilter>(o.Limit, o.LimitPageSize, Form::kQuiet);
}
std::shared_ptr<PagingFilter> Caller::HumanFilter(const InvokeOptions& o) const {
  if (settings_->ServerType() == boot::ServerType::kWindows)
    return std::make_shared<FilterFunc>(winHumanFilter);
  return std::make_shared<JsonPagingFilter>(o.Limit, o.LimitPageSize, Form::kHuman);
}

// The full path of a command: choose the output and the filter, fetch the first page with retries,
// then follow the pages the filter names, and finally commit or drop the output file.
Status Caller::CallWithOptions(const context::Context& ctx, std::string_view method, std::string_view path,
                               const Query* query, const InvokeOptions& opts, std::string_view content_type,
                               std::shared_ptr<http::Reader> body, std::ostream& given,
                               std::shared_ptr<PagingFilter> filter) {
  // The output file writer keeps a failed call from touching the user's file.
  std::ostream* w = &given;
  std::unique_ptr<output::FileWriter> file;
  // Declared after the writer it writes to, so it is destroyed first.
  std::unique_ptr<output::FileStream> file_stream;
  if (!opts.OutputFile.empty()) {
    file = std::make_unique<output::FileWriter>(opts.OutputFile);
    file_stream = std::make_unique<output::FileStream>(*file);
    w = file_stream.get();
  }
  // A filter passed in wins over the options; among those Raw goes before Quiet, and Quiet before
  // Human.
  if (!filter) {
    if (opts.Raw) {
      filter = RawFilter();
    } else if (opts.Quiet) {
      filter = QuietFilter(opts);
    } else if (opts.Human) {
      filter = HumanFilter(opts);
    } else {
      filter = StandardFilter(opts);
    }
  }
  Query q = query != nullptr ? *query : Query{};
  // The page size is requested only when it is smaller than the limit: a limit of 1000 with pages
  // of 100 sends limit=100, while a limit of 10 leaves the query as given. When set, it replaces a
  // "limit" from the caller.
  if (opts.LimitPageSize < opts.Limit) q["limit"] = std::to_string(opts.LimitPageSize);
  // Run as a lambda so that every early return inside still reaches the code below that finishes
  // the output file.
  Status s = [&]() -> Status {
    // Bad options fail before anything of the body is read.
    if (auto checked = CheckRetries(opts.Retry, opts.Interval); !checked) return checked;
    // Made once and shared by all attempts and pages, since the given reader could not be read a
    // second time.
    auto source = SourceOf(body);
    if (!source) return std::unexpected(source.error());
    Status page = retryCall(
        [&](std::shared_ptr<const http::BodySource> b) -> Status {
          auto u = CreateUrl(path, &q);
          if (!u) return std::unexpected(u.error());
          return callStreamingWithUrl(ctx, method, *u, content_type, opts.FollowRedirects, std::move(b), *w,
                                      filter.get());
        },
        *source, opts.Retry, opts.Interval);
    // The same filter sees every page and names the next address after each one. The loop ends
    // when it has none or when a page fails.
    while (page) {
      auto next = filter->Next();
      if (!next) break;
      url::URL address = *next;
      page = retryCall(
          [&](std::shared_ptr<const http::BodySource> b) {
            // The filter's address is used as it stands, without CreateUrl or the query above.
            // Retries of a page repeat the same address, and callRaw checks its origin before
            // adding headers or cookies.
            return callStreamingWithUrl(ctx, method, address, content_type, opts.FollowRedirects,
                                        std::move(b), *w, filter.get());
          },
          *source, opts.Retry, opts.Interval);
    }
    return page;
  }();
  if (file) {
    // A stream only knows that a write failed; the writer knows why.
    if (!s && file->error()) s = std::unexpected(file->error());
    // The file is committed only if every page succeeded; a failure on a later page drops the
    // earlier ones too.
    if (!s) {
      (void)file->Abort();
      return s;
    }
    // A failed commit becomes the result of the call, even though all requests succeeded.
    return file->Commit();
  }
  return s;
}

}  // namespace kivo::rest
