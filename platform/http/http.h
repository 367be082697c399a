// The HTTP/1.1 client of the program (REST calls, token requests, logins, uploads). It is
// built on Boost.Beast and Asio with OpenSSL, all kept inside http.cpp; this header is free of
// them so that its users compile quickly.
//
// What it does beyond sending a request:
// - keeps connections alive and reuses them per scheme, host, port and proxy;
// - chooses the proxy as Go programs do (platform/proxy): absolute-form requests through an
//   http proxy, CONNECT tunnels for https, Proxy-Authorization from the proxy URL's user info;
// - times out dialling (20 s) and the TLS handshake (10 s), and an answer that stays silent
//   (no headers, or a body that sends no byte) for kAnswerTimeout;
// - bounds what it holds of an answer: the header block, each chunk-size line and the trailer
//   block (kMaxHeaderBytes), each header field (kMaxHeaderFieldBytes), and a body read whole
//   (MaxHeldAnswer);
// - never follows redirects by itself (Do), so that callers see and check every hop; Follow
//   does it with a policy called per hop;
// - adds cookies from a jar and stores Set-Cookie per hop;
// - calls trace hooks at the moment each step happens;
// - streams response bodies: Read hands out bytes as they arrive.
// Errors are values whose kind tells the cause (see the k*Error constants).
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/cookies/cookies.h"
#include "platform/errors/error.h"
#include "platform/tls/tls.h"
#include "platform/url/url.h"

namespace kivo::http {

// Error kinds (Error::kind()), so that callers choose hints from the real cause. TLS problems
// carry the kinds of platform/tls (tls::kCertificateError, tls::kHandshakeError,
// tls::kConfigError).
inline constexpr std::string_view kDnsError = "http.dns";                // name lookup failed
inline constexpr std::string_view kRefusedError = "http.refused";        // connection refused
inline constexpr std::string_view kConnectError = "http.connect";        // other dial failures
inline constexpr std::string_view kTimeoutError = "http.timeout";        // dial, TLS or response time-out
inline constexpr std::string_view kCancelledError = "http.cancelled";    // the cancel token fired
inline constexpr std::string_view kConnectionError = "http.connection";  // closed or reset mid-exchange
inline constexpr std::string_view kProtocolError = "http.protocol";      // malformed answer
inline constexpr std::string_view kProxyError = "http.proxy";            // proxy refused the tunnel
inline constexpr std::string_view kRequestError = "http.request";        // the request itself is unusable
inline constexpr std::string_view kRedirectError = "http.redirect";      // too many redirects, bad Location
inline constexpr std::string_view kTooLargeError = "http.too-large";     // a body read whole passed its bound
inline constexpr std::string_view kNoAnswerError = "http.no-answer";     // silent past answer_timeout

// The header block of an answer, each chunk-size line of a chunked body and its trailer block
// are each held whole while they are parsed; past this size the answer is refused.
inline constexpr size_t kMaxHeaderBytes = size_t{1} << 20;
// One header or trailer field (its name or its value).
inline constexpr size_t kMaxHeaderFieldBytes = 64000;

// Answers that must be held whole in memory (JSON to format, error bodies, pages of the REST
// caller) are read by ReadAll, which stops past this many bytes; a gzip answer counts its
// decoded bytes. Streamed answers (raw output, output files, binary bodies) have no bound.
inline constexpr uint64_t kMaxHeldAnswer = uint64_t{1} << 30;
// The bound ReadAll applies: kMaxHeldAnswer, unless a test lowered it.
uint64_t MaxHeldAnswer();
void SetMaxHeldAnswer(uint64_t bytes);

// An answer whose headers have not arrived this long after the request was sent, or whose body
// sends no byte for this long, ends the request with "no answer from <url> within 5m0s"; a
// request body that the server takes no byte of for this long ends it the same way. Clients take
// DefaultAnswerTimeout() when they are made (tests shorten it with SetDefaultAnswerTimeout).
inline constexpr std::chrono::milliseconds kAnswerTimeout{5 * 60 * 1000};
std::chrono::milliseconds DefaultAnswerTimeout();
void SetDefaultAnswerTimeout(std::chrono::milliseconds timeout);

// A size as the bounds' messages give it: "1 GiB", "64 KiB", else "1000 bytes".
std::string SizeText(uint64_t bytes);
// A duration as the time-outs' messages give it, in Go's form: "300ms", "1.5s", "5m0s".
std::string DurationText(std::chrono::milliseconds d);

// Every chain of redirects ends after this many: the request that gets the tenth redirect
// answer is the last one sent.
inline constexpr size_t kMaxRedirects = 10;
struct Response;
// The error of such a chain: `Get "<url>": stopped after 10 redirects`, with the method of the
// chain's first request and the address the last answer's Location leads to, resolved against
// the request that got it (a relative "loop3" names the whole address; a password is masked),
// of kind kRedirectError.
Error TooManyRedirects(std::string_view first_method, const Response& last);

// What is wrong with a request header field, in the words of the request that refuses it
// ("net/http: invalid header field value for \"X-A\""), or "" when it may be sent. Every
// request checks its fields this way before anything goes out, the WebSocket handshake too, so
// that no name or value can add a line of its own.
std::string HeaderFieldProblem(std::string_view name, std::string_view value);

// The kind of the first error in e's chain that has one: Do wraps the cause in the
// Go-style "Get \"url\": cause" text, and the cause carries the kind.
std::string_view KindOf(const Error& e);

// The canonical form of a header name, as Go's textproto writes it: the first letter and every
// letter after "-" in upper case, the rest in lower case ("content-type" -> "Content-Type"). A
// name holding a byte that is not a token character is given back unchanged.
std::string CanonicalHeaderKey(std::string_view name);

// Header fields in the order given; names compare without regard to case.
class Headers {
 public:
  struct Field {
    std::string name;
    std::string value;
  };
  void Add(std::string name, std::string value);
  // Replaces every field of that name by one, at the place of the first.
  void Set(std::string name, std::string value);
  void Del(std::string_view name);
  // The first value, or "".
  std::string Get(std::string_view name) const;
  std::vector<std::string> Values(std::string_view name) const;
  bool Has(std::string_view name) const;
  const std::vector<Field>& fields() const { return fields_; }
  bool empty() const { return fields_.empty(); }

 private:
  std::vector<Field> fields_;
};

// A source of bytes read in pieces. Read gives the number of bytes put into buf (at most n);
// 0 means the end.
class Reader {
 public:
  virtual ~Reader() = default;
  virtual Expected<size_t> Read(char* buf, size_t n) = 0;
};

// Reads everything that is left in r, at most MaxHeldAnswer() bytes: more is an error of kind
// kTooLargeError that names the bound (NameAnswer adds the URL).
Expected<std::string> ReadAll(Reader& r);
// The same, with room made at once for size_hint bytes (0: unknown); a hint past the bound
// fails at once.
Expected<std::string> ReadAll(Reader& r, uint64_t size_hint);
// The same with a bound of the caller's (UINT64_MAX: none, for bodies the user gave).
Expected<std::string> ReadAll(Reader& r, uint64_t size_hint, uint64_t limit);
// The error of a body past `limit` bytes (kind kTooLargeError).
Error TooLarge(uint64_t limit);
// Whether a caller that reads an answer itself may hold `size` bytes of it: past
// MaxHeldAnswer(), the error ReadAll gives.
Status CheckHeld(uint64_t size);
// e with the request named as Do names it (`Get "url": ...`) when e is the bare error of a body
// read past its bound; any other error unchanged.
Error NameAnswer(const Error& e, std::string_view method, const url::URL& u);
// A reader of a text held in memory.
std::unique_ptr<Reader> NewStringReader(std::string text);
// A reader that gives `head` first and then what `rest` gives.
std::unique_ptr<Reader> NewPrefixedReader(std::string head, std::unique_ptr<Reader> rest);

// A request body that can be sent again from the start (for a retry on a stale keep-alive
// connection, a 307/308 redirect, or a caller's own retry). With a known size the request
// carries Content-Length (and the reader must give exactly that many bytes); without, it is
// sent chunked.
class BodySource {
 public:
  virtual ~BodySource() = default;
  virtual std::optional<uint64_t> Size() const = 0;
  // A reader from the first byte.
  virtual Expected<std::unique_ptr<Reader>> Open() const = 0;
};

std::shared_ptr<const BodySource> BytesBody(std::string data);
std::shared_ptr<const BodySource> FunctionBody(std::optional<uint64_t> size,
                                               std::function<Expected<std::unique_ptr<Reader>>()> open);

struct Request {
  std::string method = "GET";
  url::URL url;
  // Sent in this order after Host. Content-Length, Transfer-Encoding and Connection are the
  // client's; given values of them are ignored.
  Headers headers;
  std::shared_ptr<const BodySource> body;  // none: no body
};

struct Response {
  int status = 0;
  std::string reason;  // as the server sent it
  Headers headers;
  std::optional<uint64_t> content_length;
  std::string method;  // the method of the request
  url::URL url;        // the URL that was requested
  // The body as it arrives. Destroying it returns the connection to the pool when the body
  // was read to its end, else closes the connection. Callers may replace it by a wrapper that
  // owns the original (for counting or capture).
  std::unique_ptr<Reader> body;

  // "200 OK": the code and the reason.
  std::string Status() const;
  Expected<size_t> Read(char* buf, size_t n) { return body->Read(buf, n); }
  // The body whole, within MaxHeldAnswer(); past it the error names the request.
  Expected<std::string> ReadAll();
  bool IsRedirect() const;
  // The Location header resolved against url.
  Expected<url::URL> Location() const;
};

// Aborts a request from another thread: the pending step (lookup, connect, handshake, write
// or read, the body's reads included) ends with an error of kind kCancelledError.
class CancelToken {
 public:
  void Cancel();
  bool cancelled() const;

  // For the client: runs fn on Cancel while registered (at once when already cancelled).
  // Unregister reports whether fn ran.
  uint64_t Register(std::function<void()> fn);
  bool Unregister(uint64_t id);

 private:
  mutable std::mutex mu_;
  bool cancelled_ = false;
  uint64_t next_ = 1;
  std::vector<std::pair<uint64_t, std::function<void()>>> callbacks_;
  std::vector<uint64_t> fired_;
};

// Hooks called from the client at the moment each step happens. Any may be empty.
struct Trace {
  std::function<void(const std::string& host_port)> get_conn;  // about to get a connection
  std::function<void(bool reused)> got_conn;
  std::function<void(const std::string& host)> dns_start;
  std::function<void(const std::vector<std::string>& addresses, const Error& error)> dns_done;
  std::function<void(const std::string& network, const std::string& address)> connect_start;
  std::function<void(const std::string& network, const std::string& address, const Error& error)>
      connect_done;
  std::function<void()> tls_handshake_start;
  // version as 0x0303, 0x0304 (tls::VersionName names it); 0 on error.
  std::function<void(int version, const Error& error)> tls_handshake_done;
  std::function<void(const std::string& name, const std::string& value)> wrote_header_field;
  std::function<void()> wrote_headers;
  std::function<void(int code, const Headers& headers)> got_1xx_response;
  std::function<void()> wrote_request;
  std::function<void()> got_first_response_byte;
};

struct CallOptions {
  const Trace* trace = nullptr;
  std::shared_ptr<CancelToken> cancel;
};

using ProxyFunc = std::function<Expected<std::optional<url::URL>>(const url::URL&)>;

struct Options {
  tls::Settings tls;
  // The proxy per request URL; empty: from the environment (read once, when the client is
  // made).
  ProxyFunc proxy;
  bool no_proxy = false;  // never use a proxy
  std::shared_ptr<cookies::Jar> jar;
  // When set (url::URL::Origin form), the jar's cookies go only to requests of this origin:
  // the jar does not tell ports or schemes apart, and its cookies are the user's credentials.
  std::string cookie_origin;
  std::chrono::milliseconds dial_timeout{20000};
  std::chrono::milliseconds tls_handshake_timeout{10000};
  // Time allowed from the end of the request until the response headers; 0: no limit.
  std::chrono::milliseconds response_header_timeout{0};
  // Silence allowed from a server: until the headers of the answer (from the end of the
  // request), between bytes of its body, and while a request body waits to be taken. 0: none.
  std::chrono::milliseconds answer_timeout = DefaultAnswerTimeout();
  size_t max_idle_per_host = 4;
  bool disable_keep_alives = false;
};

// What a redirect policy sees for a hop: the request about to be sent and the requests
// already sent (oldest first), as Go's CheckRedirect. Return true to follow, false to hand the
// redirect response itself to the caller, or an error to stop with it.
using RedirectPolicy = std::function<Expected<bool>(const Request& next, const std::vector<Request>& via)>;

class Client {
 public:
  static Expected<std::shared_ptr<Client>> Create(Options options);
  ~Client();
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  // Sends one request and gives its response once the headers are in; the body is then read
  // from Response::body. Redirects are answers like any other. Errors read as Go's:
  // Get "https://host/path": dial tcp 127.0.0.1:1: connect: connection refused.
  Expected<std::unique_ptr<Response>> Do(const Request& request, const CallOptions& call = {});

  // Do, following redirects as Go's client does: 301, 302 and 303 become GET without a body
  // (HEAD stays HEAD), 307 and 308 keep the method and send the body again (FollowRedirect in
  // redirect.h); the credential headers given by the caller (kCredentialHeaders) are dropped
  // when a hop leaves the original host (and its subdomains). A chain ends with TooManyRedirects
  // after kMaxRedirects answers; a policy decides on the hops within that limit.
  Expected<std::unique_ptr<Response>> Follow(const Request& request, const RedirectPolicy& policy = {},
                                             const CallOptions& call = {});

  const Options& options() const;
  // Closes every idle connection.
  void CloseIdleConnections();
  // For tests: the number of connections opened so far.
  uint64_t connections_opened() const;

  struct Impl;

 private:
  explicit Client(std::shared_ptr<Impl> impl);
  std::shared_ptr<Impl> impl_;
};

}  // namespace kivo::http
