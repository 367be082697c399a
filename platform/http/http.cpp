// The one translation unit of the HTTP client that sees Beast and Asio.
//
// Every connection owns its io_context, and the calling thread runs it for each step, so a
// request needs no thread of its own and a connection can move between callers through the
// pool. A step's time-out and the cancel token both end the step by closing the socket.
#include "platform/http/http.h"
#include "platform/http/interrupt.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/ssl.h>
#include <sys/socket.h>
#include <zlib.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <charconv>
#include <map>

#include "platform/ascii/ascii.h"
#include "platform/http/redirect.h"
#include "platform/proxy/proxy.h"
#include "platform/tls/client_certificate.h"

namespace kivo::http {
using errors::Fail;

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
namespace assl = boost::asio::ssl;
using tcp = boost::asio::ip::tcp;
using ErrorCode = boost::system::error_code;

namespace {

class StringReader : public Reader {
 public:
  explicit StringReader(std::shared_ptr<const std::string> data) : data_(std::move(data)) {}
  Expected<size_t> Read(char* buf, size_t n) override {
    size_t k = std::min(n, data_->size() - off_);
    std::memcpy(buf, data_->data() + off_, k);
    off_ += k;
    return k;
  }

 private:
  std::shared_ptr<const std::string> data_;
  size_t off_ = 0;
};

class BytesSource : public BodySource {
 public:
  explicit BytesSource(std::string data) : data_(std::make_shared<const std::string>(std::move(data))) {}
  std::optional<uint64_t> Size() const override { return data_->size(); }
  Expected<std::unique_ptr<Reader>> Open() const override { return std::make_unique<StringReader>(data_); }

 private:
  std::shared_ptr<const std::string> data_;
};

class FunctionSource : public BodySource {
 public:
  FunctionSource(std::optional<uint64_t> size, std::function<Expected<std::unique_ptr<Reader>>()> open)
      : size_(size), open_(std::move(open)) {}
  std::optional<uint64_t> Size() const override { return size_; }
  Expected<std::unique_ptr<Reader>> Open() const override { return open_(); }

 private:
  std::optional<uint64_t> size_;
  std::function<Expected<std::unique_ptr<Reader>>()> open_;
};

// Go's url.Error text: the method in title case, the quoted URL and the cause.
std::string OpName(std::string_view method) {
  std::string op(method);
  for (size_t i = 1; i < op.size(); ++i) {
    if (op[i] >= 'A' && op[i] <= 'Z') op[i] = static_cast<char>(op[i] - 'A' + 'a');
  }
  return op;
}

Error UrlError(std::string_view method, const url::URL& u, const Error& cause) {
  return Error::Wrap(OpName(method) + " " + url::Quote(u.Redacted()) + ": " + cause.message(), cause);
}

Error KindError(std::string message, std::string_view kind) {
  return Error::Kind(std::move(message), std::string(kind));
}

Error CancelledError() { return KindError("context canceled", kCancelledError); }

std::atomic<uint64_t> g_max_held_answer{kMaxHeldAnswer};
std::atomic<int64_t> g_answer_timeout_ms{kAnswerTimeout.count()};

Error NoAnswerError(const url::URL& u, std::chrono::milliseconds timeout) {
  return KindError("no answer from " + u.Redacted() + " within " + DurationText(timeout), kNoAnswerError);
}

bool IsEof(const ErrorCode& ec) {
  return ec == asio::error::eof || ec == bhttp::error::end_of_stream || ec == asio::error::connection_reset ||
         ec == assl::error::stream_truncated || ec == asio::error::broken_pipe ||
         ec == bhttp::error::partial_message;
}

bool ValidToken(std::string_view s) {
  if (s.empty()) return false;
  for (unsigned char c : s) {
    if (c <= ' ' || c >= 0x7f || std::strchr("()<>@,;:\\\"/[]?={}", c)) return false;
  }
  return true;
}

bool ValidFieldValue(std::string_view s) {
  for (unsigned char c : s) {
    if ((c < ' ' && c != '\t') || c == 0x7f) return false;
  }
  return true;
}

std::string DefaultPort(const std::string& scheme) {
  return scheme == "https" || scheme == "wss" ? "443" : "80";
}

bool IsDomainOrSubdomain(const std::string& sub, const std::string& parent) {
  if (sub == parent) return true;
  if (sub.find_first_of(":%") != std::string::npos) return false;  // IPv6 addresses are not domains
  return sub.size() > parent.size() && sub.ends_with(parent) && sub[sub.size() - parent.size() - 1] == '.';
}

// One connection; the calling thread runs its io_context for each step.
struct Conn {
  asio::io_context io{1};
  tcp::socket sock{io};
  std::unique_ptr<assl::stream<tcp::socket>> tls;
  // Holds what is read ahead of the parser: the header block, a chunk-size line or the trailer
  // block must fit whole, and nothing else needs more than one read.
  beast::flat_buffer buf{kMaxHeaderBytes + 64 * 1024};
  std::string key;
  bool broken = false;
  tcp::socket& lowest() { return tls ? tls->next_layer() : sock; }
  void Close() {
    ErrorCode ignored;
    lowest().shutdown(tcp::socket::shutdown_both, ignored);
    lowest().close(ignored);
  }
};

struct RunResult {
  bool timed_out = false;
  bool cancelled = false;
  // What a handler threw (the step then failed and its connection is closed), else "".
  std::string exception;
};

// The error of a step whose handler threw.
Error ExceptionError(const RunResult& rr) {
  return KindError("malformed HTTP response: " + rr.exception, kProtocolError);
}

// Runs the connection's io_context until *done. A time-out (when positive) or the cancel token
// ends the pending step by closing the socket (and cancelling a name lookup). An exception from
// a handler (the parser's among them) never leaves: the step ends with `ec` set and
// RunResult::exception telling what was thrown.
RunResult RunUntil(Conn& c, bool& done, ErrorCode& ec, std::chrono::milliseconds timeout, CancelToken* cancel,
                   tcp::resolver* resolver = nullptr) {
  RunResult r;
  c.io.restart();
  auto abort = [&c, resolver] {
    if (resolver) resolver->cancel();
    ErrorCode ignored;
    c.lowest().cancel(ignored);
    c.lowest().close(ignored);
  };
  std::optional<asio::steady_timer> timer;
  if (timeout.count() > 0) {
    timer.emplace(c.io, timeout);
    timer->async_wait([&](const ErrorCode& ec) {
      if (!ec && !done) {
        r.timed_out = true;
        abort();
      }
    });
  }
  uint64_t reg = 0;
  if (cancel) {
    // Cancel comes from another thread: the close is posted to the connection's own loop.
    reg = cancel->Register([&c, abort] { asio::post(c.io, abort); });
  }
  auto run = [&](auto&& step) {
    try {
      step();
    } catch (const std::exception& e) {
      if (r.exception.empty()) r.exception = e.what();
    } catch (...) {
      if (r.exception.empty()) r.exception = "unknown exception";
    }
  };
  while (!done && r.exception.empty()) {
    bool idle = false;
    run([&] { idle = c.io.run_one() == 0; });
    if (idle) break;
  }
  if (!r.exception.empty()) {
    // The operation that threw is gone without calling back: the step fails here, and the
    // connection, in an unknown state, is closed.
    abort();
    c.broken = true;
    done = true;
    if (!ec) ec = asio::error::fault;
  }
  if (timer) timer->cancel();
  if (cancel && cancel->Unregister(reg)) {
    r.cancelled = true;
    c.broken = true;
  }
  // Run what is left (the timer's cancellation, a late close) while its captures live.
  c.io.restart();
  run([&] { c.io.poll(); });
  return r;
}

Error DialError(const std::string& address, const ErrorCode& ec, const RunResult& rr) {
  if (rr.cancelled) return CancelledError();
  if (!rr.exception.empty()) return KindError("dial tcp " + address + ": " + rr.exception, kConnectError);
  if (rr.timed_out) return KindError("dial tcp " + address + ": i/o timeout", kTimeoutError);
  if (ec == asio::error::connection_refused) {
    return KindError("dial tcp " + address + ": connect: connection refused", kRefusedError);
  }
  return KindError("dial tcp " + address + ": connect: " + ec.message(), kConnectError);
}

std::string EndpointText(const tcp::endpoint& ep) {
  std::string ip = ep.address().to_string();
  if (ep.address().is_v6()) ip = "[" + ip + "]";
  return ip + ":" + std::to_string(ep.port());
}

// Beast's parser holds a field of at most 65,533 bytes and throws on a larger one; this one
// refuses a field past kMaxHeaderFieldBytes first, with an error code, and keeps its name for
// the message.
template <class Body>
class BoundedParser : public bhttp::response_parser<Body> {
 public:
  BoundedParser() { this->header_limit(kMaxHeaderBytes); }
  // The name (at most 100 bytes of it) of the field that passed the bound; none while none did.
  const std::optional<std::string>& oversized_field() const { return oversized_; }

 private:
  void on_field_impl(bhttp::field name, beast::string_view name_string, beast::string_view value,
                     ErrorCode& ec) override {
    if (name_string.size() > kMaxHeaderFieldBytes || value.size() > kMaxHeaderFieldBytes) {
      oversized_ = std::string(name_string.substr(0, 100));
      ec = bhttp::error::header_limit;
      return;
    }
    this->get().insert(name, name_string, value);
  }
  std::optional<std::string> oversized_;
};

using Parser = BoundedParser<bhttp::buffer_body>;
using ParserPtr = std::unique_ptr<Parser>;

// The error of an answer that passed one of the bounds of its header block, chunk lines or
// trailer; in_body tells the trailer from the header. `pending` is what the parser had not
// taken yet (it begins with the line that did not end).
std::optional<Error> BoundError(const ErrorCode& ec, const std::optional<std::string>& oversized,
                                bool in_body, std::string_view pending) {
  const std::string what = in_body ? "trailer" : "header";
  if (oversized) {
    return KindError("malformed HTTP response: " + what + " field " + url::Quote(*oversized) +
                         " longer than " + std::to_string(kMaxHeaderFieldBytes) + " bytes",
                     kProtocolError);
  }
  if (ec == bhttp::error::header_limit) {
    return KindError("malformed HTTP response: header larger than " + SizeText(kMaxHeaderBytes),
                     kProtocolError);
  }
  if (ec == bhttp::error::buffer_overflow) {
    // In a chunked body only a chunk-size line or the trailer block waits whole in the buffer:
    // a complete line of size 0 before it means the trailer.
    if (pending.starts_with("\r\n")) pending.remove_prefix(2);
    size_t eol = pending.find("\r\n");
    size_t digits = pending.find_first_not_of('0');
    bool trailer =
        in_body && eol != std::string_view::npos && digits != 0 &&
        (digits >= eol || pending[digits] == ';' || pending[digits] == ' ' || pending[digits] == '\t');
    return KindError("malformed HTTP response: " + std::string(trailer ? "trailer" : "chunk-size line") +
                         " longer than " + SizeText(kMaxHeaderBytes),
                     kProtocolError);
  }
  return std::nullopt;
}

}  // namespace

std::string HeaderFieldProblem(std::string_view name, std::string_view value) {
  if (!ValidToken(name)) return "net/http: invalid header field name " + url::Quote(name);
  if (!ValidFieldValue(value)) return "net/http: invalid header field value for " + url::Quote(name);
  return "";
}

Error TooManyRedirects(std::string_view first_method, const Response& last) {
  auto next = last.Location();
  std::string target = next ? next->Redacted() : last.headers.Get("Location");
  return Error::Wrap(OpName(first_method) + " " + url::Quote(target) + ": stopped after 10 redirects",
                     KindError("stopped after 10 redirects", kRedirectError));
}

std::string_view KindOf(const Error& e) {
  for (Error cur = e; cur; cur = cur.Unwrap()) {
    if (!cur.kind().empty()) return cur.kind();
  }
  return {};
}

// ---- Headers ----

std::string CanonicalHeaderKey(std::string_view name) {
  std::string out(name);
  if (!ValidToken(name)) return out;
  bool upper = true;
  for (char& c : out) {
    if (upper && c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (!upper && c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    upper = c == '-';
  }
  return out;
}

void Headers::Add(std::string name, std::string value) {
  fields_.push_back({std::move(name), std::move(value)});
}

void Headers::Set(std::string name, std::string value) {
  auto first = std::find_if(fields_.begin(), fields_.end(),
                            [&](const Field& f) { return ascii::EqualFold(f.name, name); });
  if (first == fields_.end()) {
    Add(std::move(name), std::move(value));
    return;
  }
  first->name = name;
  first->value = std::move(value);
  size_t keep = first - fields_.begin();
  for (size_t i = fields_.size(); i-- > keep + 1;) {
    if (ascii::EqualFold(fields_[i].name, name)) fields_.erase(fields_.begin() + i);
  }
}

void Headers::Del(std::string_view name) {
  std::erase_if(fields_, [&](const Field& f) { return ascii::EqualFold(f.name, name); });
}

std::string Headers::Get(std::string_view name) const {
  for (const auto& f : fields_) {
    if (ascii::EqualFold(f.name, name)) return f.value;
  }
  return "";
}

std::vector<std::string> Headers::Values(std::string_view name) const {
  std::vector<std::string> out;
  for (const auto& f : fields_) {
    if (ascii::EqualFold(f.name, name)) out.push_back(f.value);
  }
  return out;
}

bool Headers::Has(std::string_view name) const {
  return std::any_of(fields_.begin(), fields_.end(),
                     [&](const Field& f) { return ascii::EqualFold(f.name, name); });
}

// ---- Bodies ----

namespace {

class PrefixedReader : public Reader {
 public:
  PrefixedReader(std::string head, std::unique_ptr<Reader> rest)
      : head_(std::move(head)), rest_(std::move(rest)) {}
  Expected<size_t> Read(char* buf, size_t n) override {
    if (pos_ < head_.size()) {
      size_t k = std::min(n, head_.size() - pos_);
      head_.copy(buf, k, pos_);
      pos_ += k;
      return k;
    }
    return rest_->Read(buf, n);
  }
  Reader& rest() { return *rest_; }

 private:
  std::string head_;
  size_t pos_ = 0;
  std::unique_ptr<Reader> rest_;
};

}  // namespace

std::unique_ptr<Reader> NewStringReader(std::string text) {
  return std::make_unique<StringReader>(std::make_shared<const std::string>(std::move(text)));
}

std::unique_ptr<Reader> NewPrefixedReader(std::string head, std::unique_ptr<Reader> rest) {
  return std::make_unique<PrefixedReader>(std::move(head), std::move(rest));
}

uint64_t MaxHeldAnswer() { return g_max_held_answer.load(); }
void SetMaxHeldAnswer(uint64_t bytes) { g_max_held_answer = bytes; }
std::chrono::milliseconds DefaultAnswerTimeout() {
  return std::chrono::milliseconds(g_answer_timeout_ms.load());
}
void SetDefaultAnswerTimeout(std::chrono::milliseconds timeout) { g_answer_timeout_ms = timeout.count(); }

std::string SizeText(uint64_t bytes) {
  static constexpr std::pair<uint64_t, const char*> kUnits[] = {
      {uint64_t{1} << 30, "GiB"}, {uint64_t{1} << 20, "MiB"}, {uint64_t{1} << 10, "KiB"}};
  for (const auto& [unit, name] : kUnits) {
    if (bytes >= unit && bytes % unit == 0) return std::to_string(bytes / unit) + " " + name;
  }
  return std::to_string(bytes) + " bytes";
}

std::string DurationText(std::chrono::milliseconds d) {
  int64_t ms = d.count();
  if (ms < 1000) return std::to_string(ms) + "ms";
  int64_t h = ms / 3600000, m = ms / 60000 % 60, s = ms / 1000 % 60, frac = ms % 1000;
  std::string out;
  if (h > 0) out += std::to_string(h) + "h";
  if (h > 0 || m > 0) out += std::to_string(m) + "m";
  out += std::to_string(s);
  if (frac > 0) {
    std::string f = std::to_string(frac + 1000).substr(1);
    while (f.back() == '0') f.pop_back();
    out += "." + f;
  }
  return out + "s";
}

Error TooLarge(uint64_t limit) {
  return KindError("answer larger than " + SizeText(limit) + ", more than kivo holds in memory",
                   kTooLargeError);
}

Status CheckHeld(uint64_t size) {
  if (size > MaxHeldAnswer()) return Fail(TooLarge(MaxHeldAnswer()));
  return {};
}

Error NameAnswer(const Error& e, std::string_view method, const url::URL& u) {
  if (e.kind() != kTooLargeError) return e;
  return UrlError(method.empty() ? "GET" : method, u, e);
}

Expected<std::string> ReadAll(Reader& r) { return ReadAll(r, 0); }

Expected<std::string> ReadAll(Reader& r, uint64_t size_hint) {
  return ReadAll(r, size_hint, MaxHeldAnswer());
}

Expected<std::string> ReadAll(Reader& r, uint64_t size_hint, uint64_t limit) {
  // An answer that announces more than it may hold fails before anything is read.
  if (size_hint > limit) return Fail(TooLarge(limit));
  std::string out;
  // The hint is the answer's own length: a server may send less, so it only reserves, and
  // never more than a sane amount up front.
  if (size_hint > 0) out.reserve(static_cast<size_t>(std::min<uint64_t>(size_hint, uint64_t{1} << 30)));
  char buf[16384];
  while (true) {
    auto n = r.Read(buf, sizeof buf);
    if (!n) return std::unexpected(n.error());
    if (*n == 0) return out;
    if (*n > limit - out.size()) return Fail(TooLarge(limit));
    // Room grows by doubling, but never past the bound: a body at the bound is held once, not
    // in a block of twice its size.
    if (out.capacity() - out.size() < *n)
      out.reserve(static_cast<size_t>(
          std::min<uint64_t>(std::max<uint64_t>(2 * out.capacity(), out.size() + *n), limit)));
    out.append(buf, *n);
  }
}

std::shared_ptr<const BodySource> BytesBody(std::string data) {
  return std::make_shared<BytesSource>(std::move(data));
}

std::shared_ptr<const BodySource> FunctionBody(std::optional<uint64_t> size,
                                               std::function<Expected<std::unique_ptr<Reader>>()> open) {
  return std::make_shared<FunctionSource>(size, std::move(open));
}

// ---- Response ----

std::string Response::Status() const { return std::to_string(status) + " " + reason; }

Expected<std::string> Response::ReadAll() {
  auto all = http::ReadAll(*body, content_length.value_or(0));
  if (!all) return Fail(NameAnswer(all.error(), method, url));
  return all;
}

bool Response::IsRedirect() const {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

Expected<url::URL> Response::Location() const {
  std::string loc = headers.Get("Location");
  if (loc.empty()) return Fail(KindError("http: no Location header in response", kRedirectError));
  auto u = url.Parse(loc);
  if (!u) {
    return Fail(Error::Wrap("failed to parse Location header " + url::Quote(loc) + ": " + u.error().message(),
                            u.error()));
  }
  return u;
}

// ---- CancelToken ----

void CancelToken::Cancel() {
  std::lock_guard lock(mu_);
  if (cancelled_) return;
  cancelled_ = true;
  for (auto& [id, fn] : callbacks_) {
    fn();
    fired_.push_back(id);
  }
  callbacks_.clear();
}

bool CancelToken::cancelled() const {
  std::lock_guard lock(mu_);
  return cancelled_;
}

uint64_t CancelToken::Register(std::function<void()> fn) {
  std::lock_guard lock(mu_);
  uint64_t id = next_++;
  if (cancelled_) {
    fn();
    fired_.push_back(id);
  } else {
    callbacks_.emplace_back(id, std::move(fn));
  }
  return id;
}

bool CancelToken::Unregister(uint64_t id) {
  std::lock_guard lock(mu_);
  std::erase_if(callbacks_, [id](const auto& p) { return p.first == id; });
  auto it = std::find(fired_.begin(), fired_.end(), id);
  if (it == fired_.end()) return false;
  fired_.erase(it);
  return true;
}

// ---- Client ----

struct Client::Impl : std::enable_shared_from_this<Client::Impl> {
  Options options;
  // Made on the first TLS connection: loading the system's roots costs milliseconds that a
  // run over plain HTTP (or one that sends nothing) should not pay.
  std::mutex tls_mu;
  std::shared_ptr<tls::ClientContext> tls_ctx;
  std::unique_ptr<assl::context> asio_ctx;
  Status EnsureTls();
  ProxyFunc proxy;
  std::mutex mu;
  std::map<std::string, std::vector<std::unique_ptr<Conn>>> idle;
  std::atomic<uint64_t> opened{0};

  std::unique_ptr<Conn> TakeIdle(const std::string& key);
  void PutIdle(std::unique_ptr<Conn> c);

  Expected<std::unique_ptr<Conn>> Dial(const std::string& host, const std::string& port,
                                       const CallOptions& call);
  Status Handshake(Conn& c, const std::string& host, const CallOptions& call);
  Status Connect(Conn& c, const std::string& target_host_port, const url::URL& proxy,
                 const CallOptions& call);
  Expected<std::unique_ptr<Conn>> NewConn(const url::URL& target, const std::optional<url::URL>& proxy,
                                          const CallOptions& call);
  // The header fields of req as they go out, before those that frame its body.
  std::vector<std::pair<std::string, std::string>> HeaderFields(const Request& req,
                                                                const std::optional<url::URL>& proxy,
                                                                bool absolute_form) const;
  // One exchange on c. *retryable is set when a reused connection turned out to be closed and
  // the request may be sent again on a fresh one.
  Expected<std::unique_ptr<Response>> RoundTrip(std::unique_ptr<Conn> c, bool reused, const Request& req,
                                                const std::optional<url::URL>& proxy, const CallOptions& call,
                                                bool* retryable);
};

namespace {

template <typename F>
void WithStream(Conn& c, F&& f) {
  if (c.tls) {
    f(*c.tls);
  } else {
    f(c.sock);
  }
}

// The body of a response, read from its connection as the caller asks for it.
// What is left of a body of a known length, or 0 when it has no length. g++ takes the empty
// optional that Beast returns for "no length" for a read of an unset value (a false "maybe
// uninitialized" at low optimisation levels), so the length is read here alone, with that
// warning off for these few lines only.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
template <class Parser>
std::uint64_t BodyLeft(const Parser& parser) {
  const auto left = parser.content_length_remaining();
  return left ? *left : 0;
}
#pragma GCC diagnostic pop

class ConnBody : public Reader {
 public:
  ConnBody(std::shared_ptr<Client::Impl> pool, std::unique_ptr<Conn> conn, ParserPtr parser, bool keep_alive,
           std::shared_ptr<CancelToken> cancel, std::string method, url::URL u,
           std::chrono::milliseconds idle)
      : pool_(std::move(pool)),
        conn_(std::move(conn)),
        parser_(std::move(parser)),
        keep_alive_(keep_alive),
        cancel_(std::move(cancel)),
        method_(std::move(method)),
        url_(std::move(u)),
        idle_(idle) {
    if (parser_->is_done()) Finish();
  }
  ~ConnBody() override {
    if (conn_) conn_->Close();
  }

  // The token is made here, before another thread reads, so that a body nobody interrupts
  // pays nothing for it.
  std::function<void()> Interrupter() {
    if (cancel_) return {};
    cancel_ = std::make_shared<CancelToken>();
    return [token = cancel_] { token->Cancel(); };
  }

  Expected<size_t> Read(char* buf, size_t n) override {
    if (pending_error_) {
      Error e = pending_error_;
      pending_error_ = Error();
      failed_ = e;
      return Fail(e);
    }
    if (failed_) return Fail(failed_);
    if (!conn_ || n == 0) return 0;
    if (direct_ || TakeDirect()) return ReadDirect(buf, n);
    while (true) {
      if (parser_->is_done()) {
        Finish();
        return 0;
      }
      auto& body = parser_->get().body();
      body.data = buf;
      body.size = n;
      bool done = false;
      ErrorCode ec;
      WithStream(*conn_, [&](auto& stream) {
        bhttp::async_read_some(stream, conn_->buf, *parser_, [&](const ErrorCode& e, size_t) {
          ec = e;
          done = true;
        });
      });
      // Every read waits at most idle_ for the next bytes: a body that stops short of its end
      // without closing the connection ends the read instead of holding it.
      RunResult rr = RunUntil(*conn_, done, ec, idle_, cancel_.get());
      if (ec == bhttp::error::need_buffer) ec = {};
      size_t got = n - parser_->get().body().size;
      if (ec) {
        auto bound = BoundError(
            ec, parser_->oversized_field(), true,
            std::string_view(static_cast<const char*>(conn_->buf.data().data()), conn_->buf.size()));
        return EndWith(ReadError(rr, ec, bound), got);
      }
      if (parser_->is_done()) Finish();
      if (got > 0 || !conn_) return got;
    }
  }

 private:
  // A body of a known length on a plain connection, once the parser holds none of it ahead, is
  // read from the socket straight into the caller's buffer: the parser would take it through
  // its own buffer in blocks of a few kilobytes, each with a wait on the loop and a timer set
  // again. A chunked body, one that ends with the connection, and TLS keep the parser's way.
  bool TakeDirect() {
    if (conn_->tls || !parser_->is_header_done() || parser_->is_done() || parser_->chunked() ||
        conn_->buf.size() != 0)
      return false;
    // No length (the body ends with the connection) reads as 0 here, as does a body already
    // taken whole: both keep the parser's way.
    const std::uint64_t left = BodyLeft(*parser_);
    if (left == 0) return false;
    ErrorCode ec;
    conn_->sock.non_blocking(true, ec);
    if (ec) return false;
    direct_ = true;
    remaining_ = left;
    return true;
  }

  // Takes what the socket holds, up to n bytes, and waits (at most idle_) only when it holds
  // nothing.
  Expected<size_t> ReadDirect(char* buf, size_t n) {
    if (remaining_ == 0) {
      Finish();
      return 0;
    }
    const size_t want = static_cast<size_t>(std::min<uint64_t>(n, remaining_));
    size_t got = 0;
    ErrorCode ec;
    RunResult rr;
    // A cancel that comes while the socket never runs dry is seen here.
    if (cancel_ && cancel_->cancelled()) {
      rr.cancelled = true;
      ec = asio::error::operation_aborted;
    }
    while (!ec && got < want) {
      got += conn_->sock.read_some(asio::buffer(buf + got, want - got), ec);
      if (ec != asio::error::would_block && ec != asio::error::try_again) continue;
      ec = {};
      if (got > 0) break;
      bool done = false;
      conn_->sock.async_wait(tcp::socket::wait_read, [&](const ErrorCode& e) {
        ec = e;
        done = true;
      });
      rr = RunUntil(*conn_, done, ec, idle_, cancel_.get());
    }
    remaining_ -= got;
    if (ec) return EndWith(ReadError(rr, ec), got);
    if (remaining_ == 0) Finish();
    return got;
  }

  // Why a read of the body stopped, in this order: cancelled, an exception in the loop, no bytes
  // within idle_, a bound of the parser passed, the connection closed early, or a socket error.
  Error ReadError(const RunResult& rr, const ErrorCode& ec,
                  const std::optional<Error>& bound = std::nullopt) const {
    return rr.cancelled            ? CancelledError()
           : !rr.exception.empty() ? ExceptionError(rr)
           : rr.timed_out          ? NoAnswerError(url_, idle_)
           : bound                 ? UrlError(method_, url_, *bound)
           : IsEof(ec)             ? KindError("unexpected EOF", kConnectionError)
                       : KindError("error reading response body: " + ec.message(), kConnectionError);
  }

  // Closes the connection after a failed read. The bytes it still gave go to the caller first;
  // the error comes with the next read.
  Expected<size_t> EndWith(Error e, size_t got) {
    conn_->Close();
    conn_.reset();
    if (got > 0) {
      pending_error_ = e;
      return got;
    }
    failed_ = e;
    return Fail(e);
  }

  void Finish() {
    if (!conn_) return;
    if (direct_) {
      // The pool's next user reads through the loop, which sets the mode it needs itself.
      ErrorCode ignored;
      conn_->sock.non_blocking(false, ignored);
    }
    if (keep_alive_ && parser_->keep_alive() && !conn_->broken) {
      pool_->PutIdle(std::move(conn_));
    } else {
      conn_->Close();
      conn_.reset();
    }
  }

  std::shared_ptr<Client::Impl> pool_;
  std::unique_ptr<Conn> conn_;
  ParserPtr parser_;
  bool keep_alive_;
  std::shared_ptr<CancelToken> cancel_;
  std::string method_;
  url::URL url_;
  std::chrono::milliseconds idle_;
  Error pending_error_;
  Error failed_;
  // Whether the body is read past the parser, and how much of it is still to come then.
  bool direct_ = false;
  uint64_t remaining_ = 0;
};

// A gzip-encoded body decoded as it is read (members one after another, as gzip allows). The
// connection's body is read to its end, so that the connection can serve again.
class GzipReader : public Reader {
 public:
  explicit GzipReader(std::unique_ptr<Reader> in) : in_(std::move(in)) {}
  Reader& in() { return *in_; }
  ~GzipReader() override {
    if (init_) inflateEnd(&z_);
  }
  GzipReader(const GzipReader&) = delete;
  GzipReader& operator=(const GzipReader&) = delete;

  Expected<size_t> Read(char* buf, size_t n) override {
    if (failed_) return Fail(failed_);
    if (done_ || n == 0) return 0;
    Bytef* out = reinterpret_cast<Bytef*>(buf);
    z_.next_out = out;
    z_.avail_out = static_cast<uInt>(std::min<size_t>(n, 1u << 30));
    while (z_.next_out == out) {
      if (z_.avail_in == 0) {
        auto got = in_->Read(in_buf_, sizeof in_buf_);
        if (!got) return Failed(got.error());
        if (*got == 0) {
          // The end of the body: fine between members, a cut stream inside one.
          if (!init_ || member_done_) {
            done_ = true;
            return 0;
          }
          return Failed(KindError("unexpected EOF", kConnectionError));
        }
        z_.next_in = reinterpret_cast<Bytef*>(in_buf_);
        z_.avail_in = static_cast<uInt>(*got);
      }
      if (!init_) {
        if (inflateInit2(&z_, 16 + MAX_WBITS) != Z_OK) return Failed(KindError("gzip: init", kProtocolError));
        init_ = true;
      } else if (member_done_) {
        inflateReset(&z_);
      }
      member_done_ = false;
      int rc = inflate(&z_, Z_NO_FLUSH);
      if (rc == Z_STREAM_END) {
        member_done_ = true;
      } else if (rc == Z_DATA_ERROR) {
        std::string_view msg = z_.msg != nullptr ? z_.msg : "";
        return Failed(KindError(msg.find("header") != std::string_view::npos  ? "gzip: invalid header"
                                : msg.find("check") != std::string_view::npos ? "gzip: invalid checksum"
                                                                              : "flate: corrupt input",
                                kProtocolError));
      } else if (rc != Z_OK && rc != Z_BUF_ERROR) {
        return Failed(KindError("gzip: decoding failed", kProtocolError));
      }
    }
    return static_cast<size_t>(z_.next_out - out);
  }

 private:
  Expected<size_t> Failed(const Error& e) {
    failed_ = e;
    return Fail(e);
  }
  std::unique_ptr<Reader> in_;
  z_stream z_{};
  bool init_ = false;
  bool member_done_ = false;
  bool done_ = false;
  Error failed_;
  char in_buf_[32768];
};

// Whether an idle connection still looks usable: not closed by the peer and with nothing
// unread on it.
bool StillAlive(Conn& c) {
  if (c.broken || !c.lowest().is_open() || c.buf.size() > 0) return false;
  char byte;
  ssize_t n = ::recv(c.lowest().native_handle(), &byte, 1, MSG_PEEK | MSG_DONTWAIT);
  return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
}

}  // namespace

std::function<void()> BodyInterrupter(Reader& body) {
  if (auto* conn = dynamic_cast<ConnBody*>(&body)) return conn->Interrupter();
  if (auto* gzip = dynamic_cast<GzipReader*>(&body)) return BodyInterrupter(gzip->in());
  if (auto* prefixed = dynamic_cast<PrefixedReader*>(&body)) return BodyInterrupter(prefixed->rest());
  return {};
}

std::unique_ptr<Conn> Client::Impl::TakeIdle(const std::string& key) {
  std::lock_guard lock(mu);
  auto it = idle.find(key);
  while (it != idle.end() && !it->second.empty()) {
    std::unique_ptr<Conn> c = std::move(it->second.back());
    it->second.pop_back();
    if (StillAlive(*c)) return c;
    c->Close();
  }
  return nullptr;
}

void Client::Impl::PutIdle(std::unique_ptr<Conn> c) {
  if (options.disable_keep_alives || c->broken) {
    c->Close();
    return;
  }
  std::lock_guard lock(mu);
  auto& list = idle[c->key];
  if (list.size() >= options.max_idle_per_host) {
    c->Close();
    return;
  }
  list.push_back(std::move(c));
}

Expected<std::unique_ptr<Conn>> Client::Impl::Dial(const std::string& host, const std::string& port,
                                                   const CallOptions& call) {
  // The resolver reads a larger number modulo 65536 and would send the request elsewhere.
  if (!url::ValidPort(port)) {
    return Fail(
        KindError("dial tcp: address " + url::JoinHostPort(host, port) + ": invalid port", kRequestError));
  }
  const Trace* trace = call.trace;
  auto c = std::make_unique<Conn>();
  auto deadline = std::chrono::steady_clock::now() + options.dial_timeout;
  auto remaining = [&] {
    auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    return std::max(left, std::chrono::milliseconds(1));
  };
  ErrorCode parse_ec;
  const asio::ip::address literal_address = asio::ip::make_address(host, parse_ec);
  bool literal = !parse_ec;

  tcp::resolver resolver(c->io);
  if (!literal && trace && trace->dns_start) trace->dns_start(host);
  bool done = false;
  ErrorCode ec;
  tcp::resolver::results_type results;
  RunResult rr;
  // An address with a port in figures needs no look-up, and so no resolver thread.
  uint16_t port_number = 0;
  const char* port_end = port.data() + port.size();
  if (literal && !port.empty() && std::from_chars(port.data(), port_end, port_number).ptr == port_end) {
    results = tcp::resolver::results_type::create(tcp::endpoint(literal_address, port_number), host, port);
  } else {
    auto flags = literal ? tcp::resolver::numeric_host | tcp::resolver::numeric_service
                         : tcp::resolver::numeric_service;
    resolver.async_resolve(host, port, flags, [&](const ErrorCode& e, tcp::resolver::results_type r) {
      ec = e;
      results = std::move(r);
      done = true;
    });
    rr = RunUntil(*c, done, ec, remaining(), call.cancel.get(), &resolver);
  }
  if (!ec && results.empty()) ec = asio::error::host_not_found;
  if (ec) {
    Error e;
    if (rr.cancelled) {
      e = CancelledError();
    } else if (!rr.exception.empty()) {
      e = KindError("dial tcp: lookup " + host + ": " + rr.exception, kDnsError);
    } else if (rr.timed_out) {
      e = KindError("dial tcp: lookup " + host + ": i/o timeout", kTimeoutError);
    } else if (ec == asio::error::host_not_found || ec == asio::error::host_not_found_try_again ||
               ec == asio::error::no_data) {
      e = KindError("dial tcp: lookup " + host + ": no such host", kDnsError);
    } else {
      e = KindError("dial tcp: lookup " + host + ": " + ec.message(), kDnsError);
    }
    if (!literal && trace && trace->dns_done) trace->dns_done({}, e);
    return Fail(e);
  }
  if (!literal && trace && trace->dns_done) {
    std::vector<std::string> addresses;
    for (const auto& entry : results) {
      std::string a = entry.endpoint().address().to_string();
      if (std::find(addresses.begin(), addresses.end(), a) == addresses.end()) addresses.push_back(a);
    }
    trace->dns_done(addresses, Error());
  }

  Error last;
  std::vector<tcp::endpoint> tried;
  for (const auto& entry : results) {
    tcp::endpoint ep = entry.endpoint();
    if (std::find(tried.begin(), tried.end(), ep) != tried.end()) continue;
    tried.push_back(ep);
    std::string address = EndpointText(ep);
    if (trace && trace->connect_start) trace->connect_start("tcp", address);
    ErrorCode ignored;
    c->sock.close(ignored);
    done = false;
    c->sock.async_connect(ep, [&](const ErrorCode& e) {
      ec = e;
      done = true;
    });
    rr = RunUntil(*c, done, ec, remaining(), call.cancel.get());
    Error e = ec ? DialError(address, ec, rr) : Error();
    if (trace && trace->connect_done) trace->connect_done("tcp", address, e);
    if (!ec) {
      c->sock.set_option(tcp::no_delay(true), ignored);
      c->broken = false;
      return c;
    }
    last = e;
    if (rr.cancelled || rr.timed_out) break;
  }
  return Fail(last);
}

Status Client::Impl::Handshake(Conn& c, const std::string& host, const CallOptions& call) {
  const Trace* trace = call.trace;
  if (trace && trace->tls_handshake_start) trace->tls_handshake_start();
  if (auto st = EnsureTls(); !st) {
    if (trace && trace->tls_handshake_done) trace->tls_handshake_done(0, st.error());
    return st;
  }
  c.tls = std::make_unique<assl::stream<tcp::socket>>(std::move(c.sock), *asio_ctx);
  if (auto st = tls_ctx->PrepareConnection(c.tls->native_handle(), host); !st) {
    if (trace && trace->tls_handshake_done) trace->tls_handshake_done(0, st.error());
    return st;
  }
  bool done = false;
  ErrorCode ec;
  c.tls->async_handshake(assl::stream_base::client, [&](const ErrorCode& e) {
    ec = e;
    done = true;
  });
  RunResult rr = RunUntil(c, done, ec, options.tls_handshake_timeout, call.cancel.get());
  Error e;
  if (ec) {
    if (rr.cancelled) {
      e = CancelledError();
    } else if (!rr.exception.empty()) {
      e = KindError("tls: " + rr.exception, tls::kHandshakeError);
    } else if (rr.timed_out) {
      e = KindError("net/http: TLS handshake timeout", kTimeoutError);
    } else if (tls::ClientCertificateMissing(c.tls->native_handle())) {
      e = tls::ClientCertificateError();
    } else if (IsEof(ec) && SSL_get_verify_result(c.tls->native_handle()) == X509_V_OK) {
      e = KindError("tls: connection closed during the handshake: EOF", tls::kHandshakeError);
    } else {
      e = tls::HandshakeError(c.tls->native_handle(), host, ec.message());
    }
  }
  if (trace && trace->tls_handshake_done) {
    trace->tls_handshake_done(e ? 0 : tls::NegotiatedVersion(c.tls->native_handle()), e);
  }
  if (e) return Fail(e);
  return {};
}

Status Client::Impl::Connect(Conn& c, const std::string& target, const url::URL& proxy,
                             const CallOptions& call) {
  std::string head = "CONNECT " + target + " HTTP/1.1\r\nHost: " + target + "\r\n";
  if (std::string auth = proxy::ProxyAuthorization(proxy); !auth.empty()) {
    head += "Proxy-Authorization: " + auth + "\r\n";
  }
  head += "\r\n";
  bool done = false;
  ErrorCode ec;
  asio::async_write(c.sock, asio::buffer(head), [&](const ErrorCode& e, size_t) {
    ec = e;
    done = true;
  });
  RunResult rr = RunUntil(c, done, ec, options.answer_timeout, call.cancel.get());
  BoundedParser<bhttp::empty_body> parser;
  parser.skip(true);
  // The proxy's own time-out for its answer, or the no-answer one when that comes first.
  const bool silent_first =
      options.answer_timeout.count() > 0 && (options.response_header_timeout.count() == 0 ||
                                             options.answer_timeout < options.response_header_timeout);
  if (!ec) {
    done = false;
    bhttp::async_read_header(c.sock, c.buf, parser, [&](const ErrorCode& e, size_t) {
      ec = e;
      done = true;
    });
    rr = RunUntil(c, done, ec, silent_first ? options.answer_timeout : options.response_header_timeout,
                  call.cancel.get());
  }
  if (ec) {
    if (rr.cancelled) return Fail(CancelledError());
    if (!rr.exception.empty()) return Fail(KindError("proxyconnect tcp: " + rr.exception, kProxyError));
    if (rr.timed_out && silent_first) {
      Error silent = NoAnswerError(proxy, options.answer_timeout);
      return Fail(Error::Wrap("proxyconnect tcp: " + silent.message(), silent));
    }
    if (rr.timed_out)
      return Fail(KindError("proxyconnect tcp: timeout awaiting CONNECT response", kTimeoutError));
    if (auto bound = BoundError(ec, parser.oversized_field(), false, {}))
      return Fail(KindError("proxyconnect tcp: " + bound->message(), kProxyError));
    return Fail(KindError("proxyconnect tcp: " + std::string(IsEof(ec) ? "EOF" : ec.message()), kProxyError));
  }
  int status = parser.get().result_int();
  if (status != 200) {
    std::string reason(parser.get().reason());
    return Fail(
        Error::Kind(reason.empty() ? "unknown status code" : reason, std::string(kProxyError), status));
  }
  return {};
}

Expected<std::unique_ptr<Conn>> Client::Impl::NewConn(const url::URL& target,
                                                      const std::optional<url::URL>& proxy,
                                                      const CallOptions& call) {
  std::string host = target.Hostname();
  std::string port = target.Port().empty() ? DefaultPort(target.scheme) : target.Port();
  bool https = target.scheme == "https";
  std::unique_ptr<Conn> c;
  if (proxy) {
    if (proxy->scheme != "http") {
      return Fail(KindError("proxy scheme " + url::Quote(proxy->scheme) + " is not supported", kProxyError));
    }
    std::string pport = proxy->Port().empty() ? "80" : proxy->Port();
    auto d = Dial(proxy->Hostname(), pport, call);
    if (!d) {
      if (d.error().kind() == kCancelledError) return d;
      return Fail(Error::Wrap("proxyconnect tcp: " + d.error().message(), d.error()));
    }
    c = std::move(*d);
    if (https) {
      std::string hp = host.find(':') != std::string::npos ? "[" + host + "]:" + port : host + ":" + port;
      if (auto st = Connect(*c, hp, *proxy, call); !st) return std::unexpected(st.error());
    }
  } else {
    auto d = Dial(host, port, call);
    if (!d) return d;
    c = std::move(*d);
  }
  if (https) {
    if (auto st = Handshake(*c, host, call); !st) return std::unexpected(st.error());
  }
  opened++;
  return c;
}

namespace {

using HeaderField = std::pair<std::string, std::string>;

// The request line and the header block, each field checked as it is written.
Expected<std::string> RequestHead(const std::string& method, const std::string& target,
                                  const std::vector<HeaderField>& fields, const Trace* trace) {
  std::string head = method + " " + target + " HTTP/1.1\r\n";
  for (const auto& [name, value] : fields) {
    if (!ValidToken(name))
      return Fail(KindError("net/http: invalid header field name " + url::Quote(name), kRequestError));
    if (!ValidFieldValue(value)) {
      return Fail(KindError("net/http: invalid header field value for " + url::Quote(name), kRequestError));
    }
    head += name;
    head += ": ";
    head += value;
    head += "\r\n";
    if (trace && trace->wrote_header_field) trace->wrote_header_field(name, value);
  }
  head += "\r\n";
  if (trace && trace->wrote_headers) trace->wrote_headers();
  return head;
}

// One request sent on a connection and the header of its answer read: the steps share the
// connection, the call's deadlines and what the failure of a step means for a retry.
class Exchange {
 public:
  Exchange(Conn& c, bool reused, const Request& req, const Options& options, const CallOptions& call,
           bool* retryable)
      : c_(c), reused_(reused), req_(req), options_(options), call_(call), retryable_(retryable) {}

  // The head, then the body: with its declared length (checked against what it holds) or chunked.
  Status Send(const std::string& head, Reader* body, std::optional<uint64_t> size) {
    RunResult rr;
    if (ErrorCode ec = Write(asio::buffer(head), &rr); ec) return Fail(FailIo(ec, rr, true));
    head_written_ = true;
    if (body) {
      if (auto st = SendBody(*body, size); !st) return st;
    }
    if (call_.trace && call_.trace->wrote_request) call_.trace->wrote_request();
    return {};
  }

  // The first byte of the answer, then its header (after any informational answers, which do
  // not move the deadlines: a server that only ever sends "100 Continue" has not answered).
  Expected<ParserPtr> ReceiveHeader() {
    const auto now = std::chrono::steady_clock::now();
    const auto header_deadline =
        options_.response_header_timeout.count() > 0 ? now + options_.response_header_timeout : kNever;
    const auto silence_deadline =
        options_.answer_timeout.count() > 0 ? now + options_.answer_timeout : kNever;
    silence_first_ = silence_deadline <= header_deadline;
    deadline_ = std::min(header_deadline, silence_deadline);
    if (auto st = AwaitFirstByte(); !st) return std::unexpected(st.error());
    const Trace* trace = call_.trace;
    if (trace && trace->got_first_response_byte) trace->got_first_response_byte();
    while (true) {
      auto parser = std::make_unique<Parser>();
      parser->body_limit(boost::none);
      if (req_.method == "HEAD") parser->skip(true);
      bool done = false;
      ErrorCode ec;
      WithStream(c_, [&](auto& stream) {
        bhttp::async_read_header(stream, c_.buf, *parser, [&](const ErrorCode& e, size_t) {
          ec = e;
          done = true;
        });
      });
      RunResult rr = RunUntil(c_, done, ec, Left(), call_.cancel.get());
      if (ec) {
        if (auto bound = BoundError(ec, parser->oversized_field(), false, {})) {
          c_.Close();
          return Fail(*bound);
        }
        if (!rr.cancelled && !rr.timed_out && rr.exception.empty() && !IsEof(ec) &&
            ec.category() != asio::error::get_ssl_category() &&
            ec.category() != asio::error::get_system_category()) {
          c_.Close();
          return Fail(KindError("malformed HTTP response: " + ec.message(), kProtocolError));
        }
        return Fail(FailIo(ec, rr, false));
      }
      int status = parser->get().result_int();
      if (status >= 100 && status < 200 && status != 101) {
        if (trace && trace->got_1xx_response) {
          Headers h;
          for (const auto& f : parser->get()) h.Add(std::string(f.name_string()), std::string(f.value()));
          trace->got_1xx_response(status, h);
        }
        continue;
      }
      return parser;
    }
  }

 private:
  static constexpr auto kNever = std::chrono::steady_clock::time_point::max();

  // The error of a step that failed on the connection, which is closed. A kept-alive connection
  // that turned out closed is worth a second try only when the server cannot have acted on the
  // request: nothing of it went out, or it is safe to send twice (as Go decides).
  Error FailIo(const ErrorCode& ec, const RunResult& rr, bool nothing_back) {
    c_.Close();
    if (rr.cancelled) return CancelledError();
    if (!rr.exception.empty()) return ExceptionError(rr);
    if (rr.timed_out && silence_first_) return NoAnswerError(req_.url, options_.answer_timeout);
    if (rr.timed_out) return KindError("net/http: timeout awaiting response headers", kTimeoutError);
    if (c_.tls && tls::ClientCertificateMissing(c_.tls->native_handle()))
      return tls::ClientCertificateError();
    const bool replayable = req_.method == "GET" || req_.method == "HEAD" || req_.method == "OPTIONS" ||
                            req_.method == "TRACE" || req_.headers.Has("Idempotency-Key") ||
                            req_.headers.Has("X-Idempotency-Key");
    if (reused_ && IsEof(ec) && (!head_written_ || (nothing_back && replayable))) *retryable_ = true;
    if (IsEof(ec)) return KindError(nothing_back ? "EOF" : "unexpected EOF", kConnectionError);
    if (ec.category() == asio::error::get_ssl_category()) {
      return KindError("remote error: tls: " + ec.message(), tls::kHandshakeError);
    }
    return KindError(ec.message(), kConnectionError);
  }

  ErrorCode Write(asio::const_buffer b, RunResult* rr) {
    bool done = false;
    ErrorCode ec;
    WithStream(c_, [&](auto& stream) {
      asio::async_write(stream, b, [&](const ErrorCode& e, size_t) {
        ec = e;
        done = true;
      });
    });
    // Each piece must be taken within the answer time-out: a server that reads the upload at
    // all keeps it going, one that takes nothing ends it.
    *rr = RunUntil(c_, done, ec, options_.answer_timeout, call_.cancel.get());
    return ec;
  }

  Status SendBody(Reader& body, std::optional<uint64_t> size) {
    RunResult rr;
    std::vector<char> chunk(64 * 1024);
    uint64_t sent = 0;
    while (true) {
      auto n = body.Read(chunk.data() + 16, chunk.size() - 32);
      if (!n) {
        c_.Close();
        return std::unexpected(n.error());
      }
      if (size && sent + *n > *size) {
        c_.Close();
        return Fail(KindError(
            "http: ContentLength=" + std::to_string(*size) + " with Body length " + std::to_string(sent + *n),
            kRequestError));
      }
      if (*n == 0) break;
      ErrorCode ec;
      if (size) {
        ec = Write(asio::buffer(chunk.data() + 16, *n), &rr);
      } else {
        char prefix[16];
        int plen = std::snprintf(prefix, sizeof prefix, "%zx\r\n", *n);
        std::memcpy(chunk.data() + 16 - plen, prefix, plen);
        std::memcpy(chunk.data() + 16 + *n, "\r\n", 2);
        ec = Write(asio::buffer(chunk.data() + 16 - plen, plen + *n + 2), &rr);
      }
      if (ec) return Fail(FailIo(ec, rr, true));
      sent += *n;
    }
    if (size && sent != *size) {
      c_.Close();
      return Fail(KindError(
          "http: ContentLength=" + std::to_string(*size) + " with Body length " + std::to_string(sent),
          kRequestError));
    }
    if (!size) {
      if (ErrorCode ec = Write(asio::buffer("0\r\n\r\n", 5), &rr); ec) return Fail(FailIo(ec, rr, true));
    }
    return {};
  }

  // What is left of the earlier of the two deadlines (0: no deadline), at least a millisecond.
  std::chrono::milliseconds Left() const {
    if (deadline_ == kNever) return std::chrono::milliseconds(0);
    auto l =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline_ - std::chrono::steady_clock::now());
    return std::max(l, std::chrono::milliseconds(1));
  }

  Status AwaitFirstByte() {
    if (c_.buf.size() != 0) return {};
    bool done = false;
    ErrorCode ec;
    size_t got = 0;
    WithStream(c_, [&](auto& stream) {
      stream.async_read_some(c_.buf.prepare(16384), [&](const ErrorCode& e, size_t n) {
        ec = e;
        got = n;
        done = true;
      });
    });
    RunResult rr = RunUntil(c_, done, ec, Left(), call_.cancel.get());
    c_.buf.commit(got);
    if (got == 0) return Fail(FailIo(ec ? ec : asio::error::eof, rr, true));
    return {};
  }

  Conn& c_;
  const bool reused_;
  const Request& req_;
  const Options& options_;
  const CallOptions& call_;
  bool* retryable_;
  bool head_written_ = false;
  // Which time-out a timed-out step met: the server's silence (answer_timeout), else the
  // caller's own wait for the response headers.
  bool silence_first_ = true;
  std::chrono::steady_clock::time_point deadline_ = kNever;
};

}  // namespace

std::vector<HeaderField> Client::Impl::HeaderFields(const Request& req, const std::optional<url::URL>& proxy,
                                                    bool absolute_form) const {
  std::vector<HeaderField> fields;
  fields.emplace_back("Host", req.url.host);
  for (const auto& f : req.headers.fields()) {
    if (ascii::EqualFold(f.name, "Host") || ascii::EqualFold(f.name, "Content-Length") ||
        ascii::EqualFold(f.name, "Transfer-Encoding") || ascii::EqualFold(f.name, "Connection")) {
      continue;
    }
    fields.emplace_back(f.name, f.value);
  }
  if (req.url.user && !req.headers.Has("Authorization")) {
    url::URL bare;
    bare.user = url::UserPassword(req.url.user->username, req.url.user->password);
    fields.emplace_back("Authorization", proxy::ProxyAuthorization(bare));
  }
  if (options.jar && (options.cookie_origin.empty() || req.url.Origin() == options.cookie_origin)) {
    std::string jar_cookies = cookies::CookieHeader(options.jar->Cookies(req.url));
    if (!jar_cookies.empty()) {
      auto it = std::find_if(fields.begin(), fields.end(),
                             [](const auto& f) { return ascii::EqualFold(f.first, "Cookie"); });
      if (it != fields.end()) {
        it->second += "; " + jar_cookies;
      } else {
        fields.emplace_back("Cookie", jar_cookies);
      }
    }
  }
  if (absolute_form) {
    if (std::string auth = proxy::ProxyAuthorization(*proxy);
        !auth.empty() && !req.headers.Has("Proxy-Authorization")) {
      fields.emplace_back("Proxy-Authorization", auth);
    }
  }
  return fields;
}

Expected<std::unique_ptr<Response>> Client::Impl::RoundTrip(std::unique_ptr<Conn> c, bool reused,
                                                            const Request& req,
                                                            const std::optional<url::URL>& proxy,
                                                            const CallOptions& call, bool* retryable) {
  *retryable = false;
  bool absolute_form = proxy && req.url.scheme == "http";
  std::string target = req.url.RequestURI();
  if (absolute_form) target = req.url.scheme + "://" + req.url.host + target;

  // Header fields in the order they go out.
  std::vector<HeaderField> fields = HeaderFields(req, proxy, absolute_form);
  std::optional<uint64_t> size;
  std::unique_ptr<Reader> body_reader;
  if (req.body) {
    size = req.body->Size();
    auto r = req.body->Open();
    if (!r) return std::unexpected(r.error());
    body_reader = std::move(*r);
    if (size) {
      fields.emplace_back("Content-Length", std::to_string(*size));
    } else {
      fields.emplace_back("Transfer-Encoding", "chunked");
    }
  } else if (req.method == "POST" || req.method == "PUT" || req.method == "PATCH") {
    fields.emplace_back("Content-Length", "0");
  }
  // As Go's transport: gzip is asked for unless the caller chose its own encodings or asked for
  // a range (whose offsets are those of the encoded bytes), and only then decoded here.
  const bool requested_gzip =
      !req.headers.Has("Accept-Encoding") && !req.headers.Has("Range") && req.method != "HEAD";
  if (requested_gzip) fields.emplace_back("Accept-Encoding", "gzip");
  if (options.disable_keep_alives) fields.emplace_back("Connection", "close");
  auto head = RequestHead(req.method, target, fields, call.trace);
  if (!head) return std::unexpected(head.error());

  Exchange exchange(*c, reused, req, options, call, retryable);
  if (auto st = exchange.Send(*head, body_reader.get(), size); !st) return std::unexpected(st.error());
  auto parser = exchange.ReceiveHeader();
  if (!parser) return std::unexpected(parser.error());

  auto resp = std::make_unique<Response>();
  const auto& msg = (*parser)->get();
  resp->status = msg.result_int();
  resp->reason = std::string(msg.reason());
  for (const auto& f : msg) resp->headers.Add(std::string(f.name_string()), std::string(f.value()));
  if (auto cl = (*parser)->content_length()) resp->content_length = *cl;
  if (req.method == "HEAD" || resp->status == 204 || resp->status == 304) resp->content_length = 0;
  resp->method = req.method;
  resp->url = req.url;
  if (options.jar) {
    auto lines = resp->headers.Values("Set-Cookie");
    if (!lines.empty()) options.jar->SetCookies(req.url, lines);
  }
  bool keep_alive = !options.disable_keep_alives;
  resp->body = std::make_unique<ConnBody>(shared_from_this(), std::move(c), std::move(*parser), keep_alive,
                                          call.cancel, req.method, req.url, options.answer_timeout);
  if (requested_gzip && ascii::EqualFold(resp->headers.Get("Content-Encoding"), "gzip") &&
      resp->content_length != 0) {
    resp->body = std::make_unique<GzipReader>(std::move(resp->body));
    resp->headers.Del("Content-Encoding");
    resp->headers.Del("Content-Length");
    resp->content_length.reset();
  }
  return resp;
}

Client::Client(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}

Client::~Client() { CloseIdleConnections(); }

Status Client::Impl::EnsureTls() {
  std::lock_guard lock(tls_mu);
  if (asio_ctx) return {};
  auto ctx = tls::ClientContext::Create(options.tls);
  if (!ctx) return std::unexpected(ctx.error());
  tls_ctx = *ctx;
  SSL_CTX_up_ref(tls_ctx->native());
  asio_ctx = std::make_unique<assl::context>(tls_ctx->native());
  return {};
}

Expected<std::shared_ptr<Client>> Client::Create(Options options) {
  auto impl = std::make_shared<Impl>();
  const tls::Settings& t = options.tls;
  impl->options.tls = t;
  // Files the user named are read now, so that a wrong one is reported before anything is
  // sent; the system's roots wait for the first TLS connection.
  if (!t.ca_file.empty() || !t.cert_file.empty() || !t.key_file.empty()) {
    if (auto st = impl->EnsureTls(); !st) return std::unexpected(st.error());
  }
  if (options.proxy) {
    impl->proxy = options.proxy;
  } else {
    auto resolver = std::make_shared<proxy::Resolver>(proxy::FromEnvironment());
    impl->proxy = [resolver](const url::URL& u) { return resolver->ProxyForURL(u); };
  }
  impl->options = std::move(options);
  return std::shared_ptr<Client>(new Client(std::move(impl)));
}

const Options& Client::options() const { return impl_->options; }

uint64_t Client::connections_opened() const { return impl_->opened.load(); }

void Client::CloseIdleConnections() {
  std::lock_guard lock(impl_->mu);
  for (auto& [key, list] : impl_->idle) {
    for (auto& c : list) c->Close();
  }
  impl_->idle.clear();
}

Expected<std::unique_ptr<Response>> Client::Do(const Request& req, const CallOptions& call) {
  auto fail = [&](const Error& e) { return Fail(UrlError(req.method, req.url, e)); };
  if (req.url.scheme != "http" && req.url.scheme != "https") {
    return fail(KindError("unsupported protocol scheme " + url::Quote(req.url.scheme), kRequestError));
  }
  if (req.url.host.empty()) return fail(KindError("http: no Host in request URL", kRequestError));
  if (!ValidToken(req.method))
    return fail(KindError("net/http: invalid method " + url::Quote(req.method), kRequestError));
  if (call.cancel && call.cancel->cancelled()) return fail(CancelledError());

  std::optional<url::URL> proxy;
  if (!impl_->options.no_proxy) {
    auto p = impl_->proxy(req.url);
    if (!p) return fail(p.error());
    proxy = *p;
  }
  std::string host = req.url.Hostname();
  std::string port = req.url.Port().empty() ? DefaultPort(req.url.scheme) : req.url.Port();
  std::string host_port = host.find(':') != std::string::npos ? "[" + host + "]:" + port : host + ":" + port;
  std::string key = req.url.scheme + "://" + host_port;
  if (proxy) key = req.url.scheme == "http" ? "proxy " + proxy->String() : key + " via " + proxy->String();

  for (int attempt = 0;; ++attempt) {
    if (call.trace && call.trace->get_conn) call.trace->get_conn(host_port);
    std::unique_ptr<Conn> c = impl_->TakeIdle(key);
    bool reused = c != nullptr;
    if (!c) {
      auto n = impl_->NewConn(req.url, proxy, call);
      if (!n) return fail(n.error());
      c = std::move(*n);
      c->key = key;
    }
    if (call.trace && call.trace->got_conn) call.trace->got_conn(reused);
    bool retryable = false;
    auto r = impl_->RoundTrip(std::move(c), reused, req, proxy, call, &retryable);
    if (r) return r;
    // A kept-alive connection the server had closed meanwhile: once more on a fresh one.
    if (retryable && attempt == 0) continue;
    // The server's silence names the request itself.
    if (r.error().kind() == kNoAnswerError) return r;
    return fail(r.error());
  }
}

Expected<std::unique_ptr<Response>> Client::Follow(const Request& request, const RedirectPolicy& policy,
                                                   const CallOptions& call) {
  Request current = request;
  std::vector<Request> via;
  const std::string original_host = request.url.Hostname();
  while (true) {
    auto resp = Do(current, call);
    if (!resp || !(*resp)->IsRedirect() || !(*resp)->headers.Has("Location")) return resp;
    // A Location that does not parse names the request that got it.
    if (auto loc = (*resp)->Location(); !loc) return Fail(UrlError(current.method, current.url, loc.error()));

    // Each hop sends the caller's own headers, not what an earlier hop changed.
    Request next = current;
    next.headers = request.headers;
    auto follows = FollowRedirect(next, **resp, via.size() + 1, request.method);
    if (!follows) return Fail(follows.error());
    if (!*follows) return resp;
    // Credentials the caller gave go only to the host they were meant for.
    if (!IsDomainOrSubdomain(next.url.Hostname(), original_host)) DropCredentials(next.headers);
    if (!(current.url.scheme == "https" && next.url.scheme == "http") && !request.headers.Has("Referer")) {
      url::URL ref = current.url;
      ref.user.reset();
      next.headers.Set("Referer", ref.String());
    }
    // The limit (in FollowRedirect) holds whatever the policy says, so that no policy can make a
    // loop endless.
    via.push_back(current);
    if (policy) {
      auto decision = policy(next, via);
      if (!decision) {
        return Fail(Error::Wrap(OpName(request.method) + " " + url::Quote(next.url.Redacted()) + ": " +
                                    decision.error().message(),
                                decision.error()));
      }
      if (!*decision) return resp;
    }
    // A small body is read so the connection can serve the next hop.
    char sink[4096];
    for (size_t total = 0; total < 2 * sizeof sink;) {
      auto n = (*resp)->Read(sink, sizeof sink);
      if (!n || *n == 0) break;
      total += *n;
    }
    resp->reset();
    current = std::move(next);
  }
}

}  // namespace kivo::http
