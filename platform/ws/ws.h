// The WebSocket client of the program (RFC 6455), used by the engine session. It runs on
// Boost.Beast and Asio with OpenSSL, all kept inside ws.cpp, so that this header stays cheap.
//
// What it does beyond the framing:
// - chooses the proxy as Go programs do (platform/proxy) and tunnels through it with CONNECT,
//   with Proxy-Authorization from the proxy URL's user info;
// - verifies TLS peers with SNI and the host-name check (platform/tls);
// - sends the jar's cookies on the handshake and stores the Set-Cookie lines of its answer;
// - bounds dialling, the TLS handshake and the upgrade by time-outs, so a peer that accepts
//   the connection and then says nothing gives an error, never a hang;
// - keeps the answer of a refused handshake (status, headers, body) for the caller.
// Errors are values whose kind tells the cause (the k*Error constants; TLS problems carry the
// kinds of platform/tls), so callers choose hints from the real cause and not from words.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/context/context.h"
#include "platform/cookies/cookies.h"
#include "platform/errors/error.h"
#include "platform/tls/tls.h"
#include "platform/url/url.h"

namespace kivo::ws {

inline constexpr std::string_view kDnsError = "ws.dns";              // name lookup failed
inline constexpr std::string_view kRefusedError = "ws.refused";      // connection refused
inline constexpr std::string_view kConnectError = "ws.connect";      // other dial failures
inline constexpr std::string_view kTimeoutError = "ws.timeout";      // dial, TLS or upgrade time-out
inline constexpr std::string_view kCancelledError = "ws.cancelled";  // the context was cancelled
inline constexpr std::string_view kProxyError = "ws.proxy";          // the proxy refused; code() = status
// The server answered the upgrade with something else than 101; code() = its status.
inline constexpr std::string_view kHandshakeError = "ws.handshake";
inline constexpr std::string_view kRequestError = "ws.request";        // the URL or a header is unusable
// The 101 chose an extension or a subprotocol that the request never offered.
inline constexpr std::string_view kUnofferedError = "ws.unoffered";
inline constexpr std::string_view kClosedError = "ws.closed";          // closed locally, or by the peer
inline constexpr std::string_view kConnectionError = "ws.connection";  // reset, broken, malformed frames
// The peer sent a close frame; code() = its status code (1005 when it gave none).
inline constexpr std::string_view kPeerClosedError = "ws.peer-closed";
// The peer left a ping unanswered past the keep-alive's time-out (see StartKeepalive).
inline constexpr std::string_view kNoPongError = "ws.no-pong";
// A message grew past Options::read_limit; the read fails as soon as its fragments pass it.
inline constexpr std::string_view kMessageTooBigError = "ws.message-too-big";

struct Header {
  std::string name;
  std::string value;
  bool operator==(const Header&) const = default;
};
using Headers = std::vector<Header>;

// The first value of name (compared without regard to case), or "".
std::string HeaderValue(const Headers& headers, std::string_view name);

using ProxyFunc = std::function<Expected<std::optional<url::URL>>(const url::URL&)>;

struct Options {
  tls::Settings tls;
  // Used instead of building a context from `tls` when set (one per session is enough).
  std::shared_ptr<tls::ClientContext> tls_context;
  // The proxy for a URL; empty: from the environment, read when dialling.
  ProxyFunc proxy;
  bool no_proxy = false;
  // Cookies for the handshake; the handshake answer's Set-Cookie lines are stored in it.
  std::shared_ptr<cookies::Jar> jar;
  // Request headers of the handshake, in this order. Upgrade, Connection and the
  // Sec-WebSocket-Key, -Version and -Extensions fields are the client's and refused here.
  Headers headers;
  std::chrono::milliseconds dial_timeout{20000};
  std::chrono::milliseconds tls_handshake_timeout{10000};
  // From the end of the upgrade request (or a CONNECT request) until its answer.
  std::chrono::milliseconds handshake_timeout{20000};
  // The largest message accepted, checked as its fragments arrive; engine property trees and
  // scripts can be large.
  uint64_t read_limit = uint64_t{1} << 30;
};

// The server's answer to the upgrade request.
struct HandshakeResponse {
  int status = 0;
  std::string reason;
  Headers headers;
  std::string body;  // only a refused handshake has one
};

// What Dial gives on failure: the error and, when the server answered the upgrade request, its
// answer.
struct DialError {
  Error error;
  std::optional<HandshakeResponse> response;
};

// One WebSocket connection. Read and Write may be called from two threads at once (one
// reader, one writer); Close from any thread, at any time, any number of times.
class Conn {
 public:
  // Opens a connection to a ws:// or wss:// URL. A cancelled ctx ends the dial with an error
  // of kind kCancelledError.
  static Expected<std::unique_ptr<Conn>, DialError> Dial(const context::Context& ctx, std::string_view url,
                                                         const Options& options);
  ~Conn();
  Conn(const Conn&) = delete;
  Conn& operator=(const Conn&) = delete;

  struct Message {
    bool text = true;
    std::string data;
  };
  // The next whole message (text or binary). Blocks until one arrives; fails (kClosedError)
  // once the connection is closed, by Close or by the peer, and on any broken connection.
  Expected<Message> Read();
  // Sends data as one text frame.
  Status Write(std::string_view data);

  // The same without waiting for the connection's thread, for a caller that wants no thread
  // switch per message. Reading: every message, as it arrives, goes to on_message on the
  // connection's thread, until on_message returns false or after the first failure, which it
  // receives once (the errors of Read). Call it once, and never beside Read.
  using MessageHandler = std::function<bool(Expected<Message>)>;
  void ReadEach(MessageHandler on_message);
  // Writing: data goes out as one text frame after those queued before it (by Write too);
  // done (may be empty) receives the outcome on the connection's thread. A failed write
  // closes the connection, so that a reader learns of it.
  using WriteHandler = std::function<void(const Status&)>;
  void WriteAsync(std::string data, WriteHandler done);
  // Closes the TCP connection without a close frame; a blocked Read returns an error.
  void Close();
  // Sends a close frame, waits briefly for the peer's, then closes. However the closing
  // handshake begins (this, the peer's close frame, a frame of the peer that must be refused),
  // the end of the connection is waited for one second at most.
  void CloseGracefully();
  // Watches a peer that may have gone away without a word: whenever `wanted` says so and
  // nothing has been heard from the peer for `interval`, sends a ping; when nothing at all
  // arrives within `timeout` after the ping has been written, the connection is closed and a
  // blocked Read fails with kNoPongError. Any byte from the peer counts as hearing it, in the
  // middle of a message too, and so does the peer taking the bytes of a long write of ours:
  // a peer that sends or reads, however slowly, is never cut off. `wanted` runs on the
  // connection's own thread and must not block. Call it once, before the first Read.
  void StartKeepalive(std::chrono::milliseconds interval, std::chrono::milliseconds timeout,
                      std::function<bool()> wanted);

  const HandshakeResponse& handshake_response() const;
  // The negotiated TLS version (0x0303, 0x0304), 0 without TLS.
  int tls_version() const;

  struct Impl;

 private:
  explicit Conn(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace kivo::ws
