// A scriptable HTTP/1.1 server on loopback for tests (plain or TLS). Routes answer by method
// and path with fixed answers, sequences of answers or handlers; every request is recorded
// with its raw target, its header fields in the order received and its body.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kivo::fakes {

struct RecordedRequest {
  std::string method;
  std::string target;  // as sent on the request line
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  int connection = 0;          // the accepted connection that carried it, from 1
  std::string client_subject;  // common name of the client certificate (TLS), else ""

  // First value of a header (names compared without regard to case), "" when absent.
  std::string Header(std::string_view name) const;
  bool HasHeader(std::string_view name) const;
  std::string path() const;  // the target up to "?"
};

struct FakeResponse {
  int status = 200;
  std::string reason;  // empty: the standard text
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;                 // sent with Content-Length (unless a header gives one)
  // When not empty: the body, sent chunked, one piece each; with a Content-Length among the
  // headers, the pieces go out unframed, one write each (a body that arrives slowly).
  std::vector<std::string> chunks;
  // Called by the server before it writes chunk i (a test can hold the answer there).
  std::function<void(size_t i)> before_chunk;
  std::optional<std::string> raw;  // these bytes instead of an answer, then the connection closes
  bool close = false;              // close the connection after answering
  bool hang = false;               // never answer (until the server stops)

  static FakeResponse Text(int status, std::string body);
  static FakeResponse Json(int status, std::string body);
  static FakeResponse Redirect(int status, std::string location);
};

using Handler = std::function<FakeResponse(const RecordedRequest&)>;

struct ServerTls {
  std::string cert_pem;
  std::string key_pem;
  std::string client_ca_pem;  // when set, clients must present a certificate it signed
};

class HttpServer {
 public:
  HttpServer();
  explicit HttpServer(ServerTls tls);
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  // method "" answers every method; path is compared with the target up to "?".
  void Route(std::string method, std::string path, Handler handler);
  void Reply(std::string method, std::string path, FakeResponse response);
  // Answers one after another; the last one repeats.
  void Sequence(std::string method, std::string path, std::vector<FakeResponse> responses);
  // For requests no route takes (default: 404 "not found").
  void Fallback(Handler handler);

  uint16_t port() const;
  // "http://127.0.0.1:port" or "https://127.0.0.1:port".
  std::string base_url() const;
  std::vector<RecordedRequest> requests() const;
  size_t request_count() const;
  // Waits until n requests have arrived, or the time-out passes; false on the time-out.
  bool WaitForRequests(size_t n, std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;
  int connections() const;
  // Waits until the server has ended n connections (on plain TCP: closed their sockets).
  void WaitForClosedConnections(int n) const;
  // Closes the listener and every connection; waits for the server's threads.
  void Stop();

  struct Impl;

 private:
  std::shared_ptr<Impl> impl_;
};

// The gzip form of a body, for fakes that answer with Content-Encoding: gzip.
std::string Gzip(const std::string& data);

}  // namespace kivo::fakes
