/*
 * Runs an HTTP/1.1 server on blocking Asio and Beast calls, with one thread accepting and one
 * thread for each connection. A connection thread reads a request, records it, looks up its
 * handler and writes the answer, then goes on to the next request on the same connection. The
 * public methods work on the shared Impl, whose mutex guards the routes, the records and the
 * counters. Stop wakes blocked threads by shutting their sockets down, then joins them. Handlers
 * run on connection threads without that mutex, so they may query the server.
 */
#include "tests/fakes/http_server.h"

#include <sys/socket.h>
#include <zlib.h>

#include <atomic>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

#include "platform/ascii/ascii.h"

namespace kivo::fakes {

namespace asio = boost::asio;
namespace bhttp = boost::beast::http;
namespace assl = boost::asio::ssl;
using tcp = boost::asio::ip::tcp;

namespace {}  // namespace

std::string RecordedRequest::Header(std::string_view name) const {
  for (const auto& [k, v] : headers) {
    if (ascii::EqualFold(k, name)) return v;
  }
  return "";
}

// Tells an absent header from one sent with an empty value, which Header answers alike.
bool RecordedRequest::HasHeader(std::string_view name) const {
  for (const auto& [k, v] : headers) {
    if (ascii::EqualFold(k, name)) return true;
  }
  return false;
}

// Without a "?" find gives npos and substr keeps the whole target; "/a?b=1" gives "/a".
std::string RecordedRequest::path() const { return target.substr(0, target.find('?')); }

FakeResponse FakeResponse::Text(int status, std::string body) {
  FakeResponse r;
  r.status = status;
  r.headers = {{"Content-Type", "text/plain; charset=utf-8"}};
  r.body = std::move(body);
  return r;
}

FakeResponse FakeResponse::Json(int status, std::string body) {
  FakeResponse r;
  r.status = status;
  r.headers = {{"Content-Type", "application/json"}};
  r.body = std::move(body);
  return r;
}

FakeResponse FakeResponse::Redirect(int status, std::string location) {
  FakeResponse r;
  r.status = status;
  r.headers = {{"Location", std::move(location)}};
  return r;
}

// The io_context is never run, since the socket calls here are synchronous. tls and port are set
// before the accept thread starts and only read afterwards, so they need no lock.
struct HttpServer::Impl {
  asio::io_context io;
  tcp::acceptor acceptor{io};
  std::optional<assl::context> tls;
  uint16_t port = 0;

  mutable std::mutex mu;
  std::condition_variable stopped_cv;
  bool stopping = false;
  struct Route {
    std::string method, path;
    Handler handler;
  };
  std::vector<Route> routes;
  Handler fallback;
  std::vector<RecordedRequest> recorded;
  int connections = 0;
  int closed = 0;
  std::condition_variable closed_cv;
  std::condition_variable recorded_cv;
  // Bare descriptor numbers, kept so that Stop can shut the sockets down; the connection threads
  // own and close them.
  std::vector<int> open_fds;
  std::thread accept_thread;
  std::vector<std::thread> conn_threads;

  void AcceptLoop() {
    while (true) {
      tcp::socket sock(io);
      boost::system::error_code ec;
      acceptor.accept(sock, ec);
      // Taken after accept returns, so a new connection is either listed before Stop walks
      // open_fds or dropped here because stopping is set.
      std::lock_guard lock(mu);
      if (stopping) return;
      if (ec) continue;
      int id = ++connections;
      open_fds.push_back(sock.native_handle());
      conn_threads.emplace_back([this, s = std::move(sock), id]() mutable { Serve(std::move(s), id); });
    }
  }

  void Serve(tcp::socket sock, int id) {
    // Read before the socket is moved into the TLS stream, as a moved-from socket no longer holds
    // it.
    int fd = sock.native_handle();
    if (tls) {
      assl::stream<tcp::socket> stream(std::move(sock), *tls);
      boost::system::error_code ec;
      stream.handshake(assl::stream_base::server, ec);
      std::string subject;
      if (!ec) {
        if (X509* peer = SSL_get_peer_certificate(stream.native_handle())) {
          char cn[256] = {};
          X509_NAME_get_text_by_NID(X509_get_subject_name(peer), NID_commonName, cn, sizeof cn);
          subject = cn;
          X509_free(peer);
        }
        Loop(stream, id, subject);
      }
      Forget(fd);
      return;
    }
    Loop(sock, id, "");
    boost::system::error_code ec;
    sock.close(ec);
    Forget(fd);
  }

  void Forget(int fd) {
    {
      std::lock_guard lock(mu);
      std::erase(open_fds, fd);
      ++closed;
    }
    closed_cv.notify_all();
  }

  // Returns a copy of the first matching handler, so that it runs after the lock is released and
  // may itself call the server. The result is empty when neither a route nor a fallback exists.
  Handler Find(const RecordedRequest& r) {
    std::lock_guard lock(mu);
    for (const auto& route : routes) {
      if ((route.method.empty() || route.method == r.method) && route.path == r.path()) return route.handler;
    }
    return fallback;
  }

  template <typename Stream>
  void Loop(Stream& stream, int id, const std::string& subject) {
    // Outlives the parser of each request, because a read may take in the start of the next
    // request too.
    boost::beast::flat_buffer buf;
    while (true) {
      bhttp::request_parser<bhttp::string_body> parser;
      // Beast's default limit would otherwise make a large request body fail to read.
      parser.body_limit(boost::none);
      boost::system::error_code ec;
      bhttp::read(stream, buf, parser, ec);
      // Ends the connection when the client closes it, when the request cannot be parsed, or when
      // Stop shuts the socket down.
      if (ec) return;
      const auto& msg = parser.get();
      RecordedRequest r;
      r.method = std::string(msg.method_string());
      r.target = std::string(msg.target());
      for (const auto& f : msg) r.headers.emplace_back(std::string(f.name_string()), std::string(f.value()));
      r.body = msg.body();
      r.connection = id;
      r.client_subject = subject;
      {
        // Recorded before the handler runs, so WaitForRequests sees a request whose answer is
        // still held back or never comes.
        std::lock_guard lock(mu);
        recorded.push_back(r);
      }
      recorded_cv.notify_all();
      Handler h = Find(r);
      FakeResponse resp = h ? h(r) : FakeResponse::Text(404, "not found");
      if (resp.hang) {
        std::unique_lock lock(mu);
        // The wait gives up the mutex while it sleeps, so other connections go on being served.
        stopped_cv.wait(lock, [&] { return stopping; });
        return;
      }
      if (resp.raw) {
        asio::write(stream, asio::buffer(*resp.raw), ec);
        return;
      }
      std::string head =
          "HTTP/1.1 " + std::to_string(resp.status) + " " +
          (resp.reason.empty() ? std::string(bhttp::obsolete_reason(bhttp::int_to_status(resp.status)))
                               : resp.reason) +
          "\r\n";
      bool has_length = false;
      for (const auto& [k, v] : resp.headers) {
        head += k + ": " + v + "\r\n";
        if (ascii::EqualFold(k, "Content-Length")) has_length = true;
      }
      // Pieces of a body whose length the test declared go out as they are, one write each.
      bool chunked = !resp.chunks.empty() && !has_length;
      // These statuses have no body by the HTTP rules, so no Content-Length is added for them.
      bool bodiless = resp.status == 204 || resp.status == 304 || resp.status < 200;
      if (chunked) {
        head += "Transfer-Encoding: chunked\r\n";
      } else if (!has_length && !bodiless) {
        head += "Content-Length: " + std::to_string(resp.body.size()) + "\r\n";
      }
      if (resp.close) head += "Connection: close\r\n";
      head += "\r\n";
      // An answer to HEAD keeps its Content-Length but not the body: "hello" is declared as 5
      // bytes and none of them is sent.
      if (!chunked && r.method != "HEAD") head += resp.body;
      asio::write(stream, asio::buffer(head), ec);
      if (ec) return;
      for (size_t i = 0; i < resp.chunks.size(); ++i) {
        // Runs with the head already sent and no lock held, so a test can block here while the
        // client waits for this piece.
        if (resp.before_chunk) resp.before_chunk(i);
        std::string piece = resp.chunks[i];
        if (chunked) {
          char size[32];
          // The chunk size is in hexadecimal: a piece of 26 bytes goes out as "1a", a line break,
          // the piece and a line break. Pieces must not be empty, since size 0 marks the end of
          // the body.
          std::snprintf(size, sizeof size, "%zx\r\n", piece.size());
          piece = size + piece + "\r\n";
        }
        asio::write(stream, asio::buffer(piece), ec);
        if (ec) return;
      }
      if (chunked) {
        asio::write(stream, asio::buffer(std::string("0\r\n\r\n")), ec);
        if (ec) return;
      }
      if (resp.close) return;
    }
  }

  void Start() {
    // Port 0 lets the kernel choose a free port, which is read back after the bind. The socket
    // listens before the thread starts, so clients can connect as soon as the constructor returns.
    tcp::endpoint ep(asio::ip::make_address("127.0.0.1"), 0);
    acceptor.open(ep.protocol());
    acceptor.set_option(tcp::acceptor::reuse_address(true));
    acceptor.bind(ep);
    acceptor.listen();
    port = acceptor.local_endpoint().port();
    accept_thread = std::thread([this] { AcceptLoop(); });
  }

  // Must not be called from a handler, because it joins the thread that the handler runs on. A
  // later call finds stopping set and returns at once.
  void Stop() {
    std::vector<std::thread> threads;
    {
      std::lock_guard lock(mu);
      if (stopping) return;
      stopping = true;
      ::shutdown(acceptor.native_handle(), SHUT_RDWR);
      for (int fd : open_fds) ::shutdown(fd, SHUT_RDWR);
    }
    stopped_cv.notify_all();
    // Once the accept thread has ended, no connection thread can be added, so the list taken next
    // is complete.
    if (accept_thread.joinable()) accept_thread.join();
    {
      std::lock_guard lock(mu);
      threads = std::move(conn_threads);
    }
    // Joined without the lock, since each connection thread needs it in Forget before it can end.
    for (auto& t : threads) t.join();
    boost::system::error_code ec;
    acceptor.close(ec);
  }
};

HttpServer::HttpServer() : impl_(std::make_shared<Impl>()) { impl_->Start(); }

// The TLS context is filled in before Start, because connection threads use it as soon as they are
// accepted.
HttpServer::HttpServer(ServerTls tls) : impl_(std::make_shared<Impl>()) {
  impl_->tls.emplace(assl::context::tls_server);
  impl_->tls->use_certificate_chain(asio::buffer(tls.cert_pem));
  impl_->tls->use_private_key(asio::buffer(tls.key_pem), assl::context::pem);
  if (!tls.client_ca_pem.empty()) {
    impl_->tls->add_certificate_authority(asio::buffer(tls.client_ca_pem));
    // verify_peer alone would still admit a client that presents no certificate; the second flag
    // makes that handshake fail.
    impl_->tls->set_verify_mode(assl::verify_peer | assl::verify_fail_if_no_peer_cert);
  }
  impl_->Start();
}

HttpServer::~HttpServer() { impl_->Stop(); }

void HttpServer::Route(std::string method, std::string path, Handler handler) {
  std::lock_guard lock(impl_->mu);
  impl_->routes.push_back({std::move(method), std::move(path), std::move(handler)});
}

void HttpServer::Reply(std::string method, std::string path, FakeResponse response) {
  Route(std::move(method), std::move(path), [response](const RecordedRequest&) { return response; });
}

// The counter and the list are shared by pointer because Find copies the handler, and the copies
// must advance one position. Three responses are served as 0, 1, 2, 2 and so on; the list must
// hold at least one.
void HttpServer::Sequence(std::string method, std::string path, std::vector<FakeResponse> responses) {
  auto state = std::make_shared<std::pair<std::mutex, size_t>>();
  auto list = std::make_shared<std::vector<FakeResponse>>(std::move(responses));
  Route(std::move(method), std::move(path), [state, list](const RecordedRequest&) {
    std::lock_guard lock(state->first);
    size_t i = std::min(state->second++, list->size() - 1);
    return (*list)[i];
  });
}

void HttpServer::Fallback(Handler handler) {
  std::lock_guard lock(impl_->mu);
  impl_->fallback = std::move(handler);
}

uint16_t HttpServer::port() const { return impl_->port; }

std::string HttpServer::base_url() const {
  return std::string(impl_->tls ? "https" : "http") + "://127.0.0.1:" + std::to_string(impl_->port);
}

std::vector<RecordedRequest> HttpServer::requests() const {
  std::lock_guard lock(impl_->mu);
  return impl_->recorded;
}

size_t HttpServer::request_count() const {
  std::lock_guard lock(impl_->mu);
  return impl_->recorded.size();
}

// Counts from the start of the server, not from this call, so it returns true at once if n
// requests are already recorded.
bool HttpServer::WaitForRequests(size_t n, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(impl_->mu);
  return impl_->recorded_cv.wait_for(lock, timeout, [&] { return impl_->recorded.size() >= n; });
}

// Has no time-out: it blocks until n connections have ended.
void HttpServer::WaitForClosedConnections(int n) const {
  std::unique_lock lock(impl_->mu);
  impl_->closed_cv.wait(lock, [&] { return impl_->closed >= n; });
}

int HttpServer::connections() const {
  std::lock_guard lock(impl_->mu);
  return impl_->connections;
}

void HttpServer::Stop() { impl_->Stop(); }

std::string Gzip(const std::string& data) {
  z_stream z{};
  // Adding 16 to the window bits makes zlib write a gzip header and trailer instead of its own.
  deflateInit2(&z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
  // deflateBound gives the largest possible output, so one deflate call with Z_FINISH completes
  // the stream; the string is then cut to the bytes written.
  std::string out(deflateBound(&z, data.size()), '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  z.avail_in = static_cast<uInt>(data.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

}  // namespace kivo::fakes
