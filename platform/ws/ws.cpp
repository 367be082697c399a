// The one translation unit of the WebSocket client that sees Beast and Asio.
//
// Dialling runs the connection's io_context on the calling thread, one step at a time, each
// step bounded by its time-out and watching the context's cancellation. Once the connection is
// up, a thread of its own runs the io_context: Read and Write post their operation to it and
// wait for the result, so every Beast call happens on that one thread, which is what lets one
// reader and one writer use the connection at the same time.
#include "platform/ws/ws.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/ssl.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <boost/asio/connect.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <cstring>
#include <deque>
#include <future>
#include <stdexcept>
#include <thread>

#include "platform/ascii/ascii.h"
#include "platform/http/http.h"
#include "platform/proxy/proxy.h"
#include "platform/ws/traffic.h"

namespace kivo::ws {
using errors::Fail;

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
namespace websocket = boost::beast::websocket;
namespace assl = boost::asio::ssl;
using tcp = boost::asio::ip::tcp;
using ErrorCode = boost::system::error_code;
using Millis = std::chrono::milliseconds;

namespace {

Error KindError(std::string message, std::string_view kind, int code = 0) {
  return Error::Kind(std::move(message), std::string(kind), code);
}

Error CancelledError() { return KindError("context canceled", kCancelledError); }

bool IsEof(const ErrorCode& ec) {
  return ec == asio::error::eof || ec == asio::error::connection_reset || ec == asio::error::broken_pipe ||
         ec == assl::error::stream_truncated || ec == bhttp::error::end_of_stream ||
         ec == bhttp::error::partial_message;
}

std::string_view CloseCodeName(int code) {
  switch (code) {
    case 1000: return "normal";
    case 1001: return "going away";
    case 1002: return "protocol error";
    case 1003: return "unsupported data";
    case 1005: return "no status";
    case 1006: return "abnormal closure";
    case 1007: return "invalid payload data";
    case 1008: return "policy violation";
    case 1009: return "message too big";
    case 1010: return "mandatory extension missing";
    case 1011: return "internal server error";
    case 1012: return "service restart";
    case 1013: return "try again later";
    case 1015: return "TLS handshake error";
    default: return "";
  }
}

struct RunResult {
  bool timed_out = false;
  bool cancelled = false;
};

// Runs io on this thread until *done. When the time-out (if positive) passes or ctx is
// cancelled, abort() makes the pending operation finish with an error, and the run goes on
// until it has.
RunResult RunUntil(asio::io_context& io, const bool& done, Millis timeout, const context::Context& ctx,
                   const std::function<void()>& abort) {
  RunResult r;
  io.restart();
  auto deadline = std::chrono::steady_clock::now() + timeout;
  bool aborted = false;
  while (!done) {
    io.run_one_for(Millis(20));
    if (io.stopped()) io.restart();
    if (done || aborted) continue;
    if (ctx.Cancelled()) {
      r.cancelled = true;
    } else if (timeout.count() > 0 && std::chrono::steady_clock::now() >= deadline) {
      r.timed_out = true;
    } else {
      continue;
    }
    aborted = true;
    abort();
  }
  return r;
}

std::string EndpointText(const tcp::endpoint& ep) {
  std::string ip = ep.address().to_string();
  if (ep.address().is_v6()) ip = "[" + ip + "]";
  return ip + ":" + std::to_string(ep.port());
}

Headers CopyHeaders(const bhttp::fields& fields) {
  Headers out;
  for (const auto& f : fields) out.push_back({std::string(f.name_string()), std::string(f.value())});
  return out;
}

// How long the end of the closing handshake is waited for: the close frame has been read (or the
// peer broke the protocol) and ours is sent; what is left is the peer ending the connection.
constexpr Millis kPeerCloseWait{1000};

// The TCP socket under the WebSocket stream. Beast ends every closing handshake (after the peer's
// close frame, a frame it must refuse, or a close of ours) by waiting for the peer to end the TCP
// connection; a peer that never does would hold the read, and with it the cause, until the
// keep-alive gives up. The teardown functions below are found for this type in place of Beast's
// own: they wait kPeerCloseWait at most, and then the read reports the close or the fault that
// began it.
class BoundedSocket : public tcp::socket {
 public:
  explicit BoundedSocket(tcp::socket&& s) : tcp::socket(std::move(s)), deadline_(get_executor()) {}

  // Closes the socket when the wait is over, unless it is closed before.
  void ArmDeadline() {
    if (armed_) return;
    armed_ = true;
    deadline_.expires_after(kPeerCloseWait);
    deadline_.async_wait([this](const ErrorCode& ec) {
      if (ec) return;
      ErrorCode ignored;
      close(ignored);
    });
  }
  void CancelDeadline() { deadline_.cancel(); }

  // Ends our side, reads until the peer ends its own or the wait is over, then closes; done
  // runs on the socket's thread. What was gathered leaves before our end.
  void AwaitPeerEnd(std::function<void()> done) {
    ArmDeadline();
    gathering_ = false;
    Flush([this, done = std::move(done)](const ErrorCode&) mutable {
      ErrorCode ignored;
      shutdown(shutdown_send, ignored);
      Drain(std::move(done));
    });
  }

  // While gathering, what the layers above write is kept here instead of sent, up to
  // kGatherBytes, and each of their writes is done at once: frames that are ready together
  // then leave in one system call and, on a quiet link, one segment. Flush sends what was
  // kept; done runs on the socket's thread when the kernel has it all, or with the error.
  void Gather(bool on) { gathering_ = on; }
  void Flush(std::function<void(const ErrorCode&)> done) {
    if (flushing_) {
      // Writes never overlap: one flush at a time, and whoever comes meanwhile waits for it.
      after_flush_.push_back([this, done = std::move(done)](const ErrorCode& ec) mutable {
        if (ec) return done(ec);
        Flush(std::move(done));
      });
      return;
    }
    if (gathered_.empty()) {
      asio::post(get_executor(), [done = std::move(done)] { done(ErrorCode{}); });
      return;
    }
    flushing_ = true;
    sending_.swap(gathered_);
    asio::async_write(static_cast<tcp::socket&>(*this), asio::buffer(sending_),
                      [this, done = std::move(done)](const ErrorCode& ec, size_t) {
                        flushing_ = false;
                        sending_.clear();
                        auto waiting = std::move(after_flush_);
                        after_flush_.clear();
                        for (auto& w : waiting) w(ec);
                        done(ec);
                      });
  }

  // Every write of the WebSocket stream and of the TLS stream over it comes here, one at a
  // time (each stream lets one write of its own be under way).
  template <class ConstBuffers, class Token>
  auto async_write_some(const ConstBuffers& buffers, Token&& token) {
    return asio::async_initiate<Token, void(ErrorCode, size_t)>(
        [this](auto handler, const ConstBuffers& b) { WriteSome(b, std::move(handler)); }, token, buffers);
  }

 private:
  static constexpr size_t kGatherBytes = size_t{64} << 10;

  template <class ConstBuffers, class Handler>
  void WriteSome(const ConstBuffers& buffers, Handler handler) {
    const size_t n = asio::buffer_size(buffers);
    if (gathering_ && !flushing_ && gathered_.size() + n <= kGatherBytes) {
      const size_t at = gathered_.size();
      gathered_.resize(at + n);
      asio::buffer_copy(asio::buffer(gathered_.data() + at, n), buffers);
      asio::post(get_executor(),
                 [handler = std::move(handler), n]() mutable { std::move(handler)(ErrorCode{}, n); });
      return;
    }
    if (gathered_.empty() && !flushing_) {
      tcp::socket::async_write_some(buffers, std::move(handler));
      return;
    }
    // What was gathered goes first; this write follows it.
    auto h = std::make_shared<Handler>(std::move(handler));
    Flush([this, buffers, h](const ErrorCode& ec) {
      if (ec) return std::move(*h)(ec, size_t{0});
      WriteSome(buffers, std::move(*h));
    });
  }

  void Drain(std::function<void()> done) {
    async_read_some(asio::buffer(sink_), [this, done = std::move(done)](const ErrorCode& ec, size_t) mutable {
      if (!ec) return Drain(std::move(done));
      deadline_.cancel();
      ErrorCode ignored;
      close(ignored);
      done();
    });
  }

  asio::steady_timer deadline_;
  bool armed_ = false;
  std::array<char, 512> sink_{};
  bool gathering_ = false;
  bool flushing_ = false;
  std::string gathered_, sending_;
  std::vector<std::function<void(const ErrorCode&)>> after_flush_;
};

// The teardown ends with success whatever happened in it, so that the read reports what began
// the close.
template <class Handler>
void async_teardown(beast::role_type, BoundedSocket& socket, Handler&& handler) {
  auto h = std::make_shared<std::decay_t<Handler>>(std::forward<Handler>(handler));
  socket.AwaitPeerEnd([h] { std::move (*h)(ErrorCode{}); });
}

template <class Handler>
void async_teardown(beast::role_type, assl::stream<BoundedSocket>& stream, Handler&& handler) {
  auto h = std::make_shared<std::decay_t<Handler>>(std::forward<Handler>(handler));
  // The wait covers the exchange of TLS close alerts too.
  stream.next_layer().ArmDeadline();
  stream.async_shutdown([&stream, h](const ErrorCode&) {
    stream.next_layer().AwaitPeerEnd([h] { std::move (*h)(ErrorCode{}); });
  });
}

}  // namespace

std::string HeaderValue(const Headers& headers, std::string_view name) {
  for (const auto& h : headers) {
    if (ascii::EqualFold(h.name, name)) return h.value;
  }
  return "";
}

struct Conn::Impl {
  Impl(std::shared_ptr<asio::io_context> ctx, std::unique_ptr<assl::context> tls)
      : io_owner(std::move(ctx)), io(*io_owner), asio_tls(std::move(tls)) {}
  // The io_context the socket was made on; it outlives the stream of the derived class.
  std::shared_ptr<asio::io_context> io_owner;
  asio::io_context& io;
  std::shared_ptr<tls::ClientContext> tls_ctx;
  std::unique_ptr<assl::context> asio_tls;
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work;
  std::thread thread;
  HandshakeResponse response;
  int tls_version = 0;
  uint64_t read_limit = 0;  // set once, before the io thread starts
  std::atomic<bool> closed{false};

  // The keep-alive, touched on the io thread only (apart from `no_pong`, which Read looks at
  // after the io thread has ended the read).
  struct Keepalive {
    Millis interval{0}, timeout{0};
    std::function<bool()> wanted;
    std::optional<asio::steady_timer> timer;
    std::chrono::steady_clock::time_point heard;  // the last sign of life from the peer
    // When the ping that is awaited left: a ping queued behind a long write has not, and its
    // answer cannot come before it has.
    std::optional<std::chrono::steady_clock::time_point> ping_written;
    std::chrono::steady_clock::time_point ping_wanted;
    bool awaiting = false;   // a ping is wanted and nothing came back since
    bool in_flight = false;  // Beast allows one ping at a time
    // The socket's byte counters at the last look, and what waited in its send queue then.
    uint64_t received = 0, acked = 0;
    int unacked = 0;
  } keepalive;
  std::atomic<bool> no_pong{false};

  virtual ~Impl() = default;
  virtual BoundedSocket& Lowest() = 0;
  // Each handler runs on the io thread.
  virtual void AsyncRead(std::function<void(const ErrorCode&, Message)> done) = 0;
  virtual void AsyncWrite(std::string_view data, std::function<void(const ErrorCode&)> done) = 0;
  virtual void AsyncClose(std::function<void(const ErrorCode&)> done) = 0;
  virtual void AsyncPing(std::function<void(const ErrorCode&)> done) = 0;
  // Calls heard() on the io thread for every control frame a read meets.
  virtual void OnControlFrame(std::function<void()> heard) = 0;
  // The close frame the peer sent: its code (0 when it gave none) and reason.
  virtual std::pair<int, std::string> PeerCloseReason() const = 0;

  // Frames waiting to be written, those on their way first; touched on the io thread only.
  struct Outgoing {
    std::string data;
    Conn::WriteHandler done;
  };
  std::deque<Outgoing> outgoing;
  size_t batch = 0;    // the frames at the front of `outgoing` that are on their way
  size_t batched = 0;  // ... of which the WebSocket stream has taken this many

  // Frames handed over by other threads since the io thread last took them. Only the first
  // of them wakes the io thread: the others join it, however many writers there are.
  std::mutex submitted_mu;
  std::vector<Outgoing> submitted;
  bool take_posted = false;  // under submitted_mu

  void Submit(Outgoing o) {
    {
      std::lock_guard lock(submitted_mu);
      submitted.push_back(std::move(o));
      if (take_posted) return;
      take_posted = true;
    }
    asio::post(io, [this] { TakeSubmitted(); });
  }

  void TakeSubmitted() {
    std::vector<Outgoing> taken;
    {
      std::lock_guard lock(submitted_mu);
      taken.swap(submitted);
      take_posted = false;
    }
    for (auto& o : taken) outgoing.push_back(std::move(o));
    WriteBatch();
  }

  // Writes every frame that is ready as one batch: the WebSocket stream frames each, the
  // socket gathers them, and they leave in one write.
  void WriteBatch() {
    if (batch > 0 || outgoing.empty()) return;
    if (closed.load()) {
      // Nothing is written once the connection is closed; every queued frame hears so.
      auto rest = std::move(outgoing);
      outgoing.clear();
      for (auto& o : rest) {
        if (o.done) o.done(Fail(KindError("use of closed network connection", kClosedError)));
      }
      return;
    }
    batch = outgoing.size();
    batched = 0;
    // A single frame goes straight out, as there is nothing to gather it with.
    if (batch > 1) Lowest().Gather(true);
    WriteNextOfBatch();
  }

  void WriteNextOfBatch() {
    AsyncWrite(outgoing[batched].data, [this](const ErrorCode& ec) {
      if (ec) return EndBatch(ec, batched);
      if (++batched < batch) return WriteNextOfBatch();
      if (batch == 1) return EndBatch({}, 0);
      Lowest().Gather(false);
      Lowest().Flush([this](const ErrorCode& fec) { EndBatch(fec, 0); });
    });
  }

  // Tells each frame of the batch its outcome; on a failure, the frame that met it (the first
  // of a gathered write) hears the error, those after it that the connection is closed.
  void EndBatch(const ErrorCode& ec, size_t failed) {
    std::vector<Outgoing> done;
    for (size_t i = 0; i < batch; ++i) {
      done.push_back(std::move(outgoing.front()));
      outgoing.pop_front();
    }
    batch = batched = 0;
    Lowest().Gather(false);
    if (ec) {
      Error e = WriteError(ec);
      closed = true;
      CloseSocket();
      for (size_t i = 0; i < done.size(); ++i) {
        if (!done[i].done) continue;
        if (i < failed) {
          done[i].done({});
        } else if (i == failed) {
          done[i].done(Fail(e));
        } else {
          done[i].done(Fail(KindError("use of closed network connection", kClosedError)));
        }
      }
    } else {
      for (auto& o : done) {
        if (o.done) o.done({});
      }
    }
    WriteBatch();
  }

  void ReadNext(std::shared_ptr<Conn::MessageHandler> on_message) {
    if (closed.load()) {
      (*on_message)(Fail(KindError("use of closed network connection", kClosedError)));
      return;
    }
    AsyncRead([this, on_message](const ErrorCode& ec, Message m) {
      if (ec) {
        (*on_message)(Fail(ReadError(ec)));
        return;
      }
      if ((*on_message)(std::move(m))) ReadNext(on_message);
    });
  }

  Error WriteError(const ErrorCode& ec) const {
    if (closed.load() || ec == asio::error::operation_aborted || ec == asio::error::bad_descriptor) {
      return KindError("use of closed network connection", kClosedError);
    }
    if (ec == websocket::error::closed) return KindError("websocket: close sent", kClosedError);
    return KindError("websocket: write: " + ec.message(), kConnectionError);
  }

  void Heard() {
    keepalive.heard = std::chrono::steady_clock::now();
    keepalive.awaiting = false;
    keepalive.ping_written.reset();
  }

  // The peer is alive when any byte came from it since the last look, whole message or not,
  // or when it took bytes of a long write of ours: both stand behind a pong that cannot pass
  // them. A ping's own few bytes do not count, since a peer that has stopped still has a
  // kernel that takes them.
  void LookForTraffic(bool first = false) {
    Keepalive& k = keepalive;
    std::optional<TcpTraffic> t = ReadTcpTraffic(Lowest().native_handle());
    if (!t) return;
    constexpr int kPingBytes = 256;  // a ping frame, in a TLS record too
    bool fresh =
        t->received != k.received || (t->acked != k.acked && (!outgoing.empty() || k.unacked > kPingBytes));
    k.received = t->received;
    k.acked = t->acked;
    k.unacked = t->unacked;
    if (fresh && !first) Heard();
  }

  void ScheduleKeepalive(std::chrono::steady_clock::time_point at) {
    keepalive.timer->expires_at(at);
    keepalive.timer->async_wait([this](const ErrorCode& ec) {
      if (!ec) KeepaliveTick();
    });
  }

  void KeepaliveTick() {
    if (closed.load()) return;
    LookForTraffic();
    Keepalive& k = keepalive;
    auto now = std::chrono::steady_clock::now();
    if (k.awaiting) {
      // The deadline runs from when the ping left; one still stuck behind a write that the peer
      // does not take counts from when it was wanted.
      auto from = k.ping_written ? *k.ping_written : k.ping_wanted;
      if (now - from >= k.timeout) {
        no_pong = true;
        CloseSocket();
        return;
      }
      return ScheduleKeepalive(from + k.timeout);
    }
    if (now - k.heard < k.interval) return ScheduleKeepalive(k.heard + k.interval);
    if (!k.wanted || !k.wanted()) return ScheduleKeepalive(now + k.interval);
    k.awaiting = true;
    k.ping_wanted = now;
    k.ping_written.reset();
    if (!k.in_flight) {
      k.in_flight = true;
      AsyncPing([this](const ErrorCode& ec) {
        keepalive.in_flight = false;
        if (!ec && keepalive.awaiting && !keepalive.ping_written) {
          keepalive.ping_written = std::chrono::steady_clock::now();
        }
      });
    }
    ScheduleKeepalive(now + k.timeout);
  }

  void CloseSocket() {
    if (keepalive.timer) keepalive.timer->cancel();
    ErrorCode ignored;
    Lowest().CancelDeadline();
    Lowest().shutdown(tcp::socket::shutdown_both, ignored);
    Lowest().close(ignored);
  }

  void Start() {
    io.restart();
    work.emplace(asio::make_work_guard(io));
    thread = std::thread([this] { io.run(); });
  }

  void Stop() {
    if (!thread.joinable()) return;
    closed = true;  // no keep-alive tick may start a new wait now
    asio::post(io, [this] { CloseSocket(); });
    work.reset();
    thread.join();
  }

  // "websocket: close 1011 (internal server error): reason", as the peer gave them.
  Error CloseFrameError() const {
    auto [code, reason] = PeerCloseReason();
    if (code == 0) code = 1005;  // a close frame without a status code
    std::string text = "websocket: close " + std::to_string(code);
    if (std::string_view name = CloseCodeName(code); !name.empty()) text += " (" + std::string(name) + ")";
    if (!reason.empty()) text += ": " + reason;
    return Error::Kind(std::move(text), std::string(kPeerClosedError), code);
  }

  Error ReadError(const ErrorCode& ec) {
    if (no_pong.load()) {
      return KindError("websocket: no answer to a ping", kNoPongError);
    }
    if (closed.load() || ec == asio::error::operation_aborted || ec == asio::error::bad_descriptor) {
      return KindError("use of closed network connection", kClosedError);
    }
    if (ec == websocket::error::closed) return CloseFrameError();
    if (ec == websocket::error::message_too_big || ec == websocket::error::buffer_overflow) {
      return KindError("websocket: a message of more than " + std::to_string(read_limit) + " bytes",
                       kMessageTooBigError);
    }
    if (IsEof(ec)) return KindError("websocket: connection closed by the peer: unexpected EOF", kClosedError);
    return KindError("websocket: " + ec.message(), kConnectionError);
  }
};

namespace {

// The text of the message being read, as Beast's read buffer. It grows the text without
// zero-filling the new room, as std::string::resize would: Beast asks for room for up to a whole
// frame before every read from the socket, and filling that each time made a message of many
// megabytes cost time quadratic in its size.
class TextBuffer {
 public:
  using const_buffers_type = asio::const_buffer;
  using mutable_buffers_type = asio::mutable_buffer;
  TextBuffer(std::string& text, size_t max) : text_(text), max_(max) { text_.clear(); }
  size_t size() const { return size_; }
  size_t max_size() const { return max_; }
  size_t capacity() const { return text_.capacity(); }
  const_buffers_type data() const { return {text_.data(), size_}; }
  mutable_buffers_type prepare(size_t n) {
    if (n > max_ - size_) throw std::length_error("websocket: message buffer overflow");
    if (size_ + n > text_.capacity()) Grow(size_ + n);
    // The room is overwritten by the read before anything looks at it.
    text_.resize_and_overwrite(size_ + n, [](char*, size_t k) { return k; });
    return {text_.data() + size_, n};
  }
  void commit(size_t n) {
    size_ += std::min(n, text_.size() - size_);
    text_.resize(size_);
  }
  void consume(size_t n) {
    n = std::min(n, size_);
    text_.erase(0, n);
    size_ -= n;
  }

 private:
  // A message that comes in many frames grows as they arrive. Grown the usual way, a large one
  // would be held twice while it moves to its larger room: its old pages are handed back as
  // they are copied instead, so that what it holds stays near its size.
  void Grow(size_t need) {
    constexpr size_t kLarge = size_t{1} << 20;
    const size_t room = std::max(need, text_.capacity() + text_.capacity() / 2);
    if (size_ < kLarge) {
      text_.reserve(room);
      return;
    }
    std::string next;
    next.reserve(room);
    next.resize_and_overwrite(size_, [this](char* to, size_t k) {
      CopyReleasing(to, text_.data(), k);
      return k;
    });
    text_.swap(next);
  }

  // Copies n bytes a slice at a time; the whole pages of `from` already copied go back to the
  // kernel (their bytes are not read again: the block is freed next).
  static void CopyReleasing(char* to, char* from, size_t n) {
    constexpr size_t kSlice = size_t{1} << 20;
    const uintptr_t page = static_cast<uintptr_t>(::sysconf(_SC_PAGESIZE));
    const uintptr_t start = reinterpret_cast<uintptr_t>(from);
    uintptr_t released = (start + page - 1) & ~(page - 1);
    for (size_t done = 0; done < n;) {
      const size_t k = std::min(kSlice, n - done);
      std::memcpy(to + done, from + done, k);
      done += k;
      const uintptr_t end = (start + done) & ~(page - 1);
      if (end > released) {
        (void)::madvise(reinterpret_cast<void*>(released), end - released, MADV_DONTNEED);
        released = end;
      }
    }
  }

  std::string& text_;
  size_t size_ = 0;
  size_t max_;
};

template <typename Next>
struct StreamImpl : Conn::Impl {
  StreamImpl(std::shared_ptr<asio::io_context> ctx, tcp::socket sock)
      : Conn::Impl(std::move(ctx), nullptr), ws(std::move(sock)) {}
  StreamImpl(std::shared_ptr<asio::io_context> ctx, std::unique_ptr<assl::context> tls, tcp::socket sock)
      : Conn::Impl(std::move(ctx), std::move(tls)), ws(std::move(sock), *asio_tls) {}
  ~StreamImpl() override { Stop(); }

  BoundedSocket& Lowest() override { return beast::get_lowest_layer(ws); }

  void AsyncRead(std::function<void(const ErrorCode&, Conn::Message)> done) override {
    // Read straight into the text handed out, which spares a copy of every message.
    reading.emplace(buf, static_cast<size_t>(std::min<uint64_t>(read_limit, SIZE_MAX)));
    ws.async_read(*reading, [this, done = std::move(done)](const ErrorCode& ec, size_t) {
      Conn::Message m;
      if (!ec) {
        Heard();
        m.text = ws.got_text();
        m.data = std::move(buf);
      }
      buf.clear();
      done(ec, std::move(m));
    });
  }
  void AsyncWrite(std::string_view data, std::function<void(const ErrorCode&)> done) override {
    ws.async_write(asio::buffer(data.data(), data.size()),
                   [done = std::move(done)](const ErrorCode& ec, size_t) { done(ec); });
  }
  void AsyncClose(std::function<void(const ErrorCode&)> done) override {
    // The close frame must not wait among gathered frames that a failed write would drop.
    Lowest().Gather(false);
    ws.async_close(websocket::close_code::normal, std::move(done));
  }
  void AsyncPing(std::function<void(const ErrorCode&)> done) override {
    ws.async_ping({}, std::move(done));
  }
  void OnControlFrame(std::function<void()> heard) override {
    ws.control_callback([heard = std::move(heard)](websocket::frame_type, beast::string_view) { heard(); });
  }
  std::pair<int, std::string> PeerCloseReason() const override {
    const websocket::close_reason& r = ws.reason();
    return {static_cast<int>(r.code), std::string(r.reason.data(), r.reason.size())};
  }

  websocket::stream<Next> ws;
  std::string buf;
  std::optional<TextBuffer> reading;
};

// The steps of one dial, on the connection's io_context.
class Dialer {
 public:
  Dialer(const context::Context& ctx, const Options& options) : ctx_(ctx), options_(options) {}

  Expected<std::unique_ptr<Conn::Impl>, DialError> Run(std::string_view raw_url) {
    auto fail = [](Error e) { return std::unexpected(DialError{std::move(e), std::nullopt}); };
    auto parsed = url::Parse(raw_url);
    if (!parsed) return fail(KindError(parsed.error().message(), kRequestError));
    url::URL u = *parsed;
    bool secure = u.scheme == "wss";
    if (u.scheme != "ws" && !secure) return fail(KindError("malformed ws or wss URL", kRequestError));
    if (u.host.empty()) return fail(KindError("malformed ws or wss URL", kRequestError));
    for (const auto& h : options_.headers) {
      if (std::string problem = http::HeaderFieldProblem(h.name, h.value); !problem.empty()) {
        return fail(KindError(std::move(problem), kRequestError));
      }
      for (std::string_view own : {"Upgrade", "Connection", "Sec-Websocket-Key", "Sec-Websocket-Version",
                                   "Sec-Websocket-Extensions"}) {
        if (ascii::EqualFold(h.name, own)) {
          return fail(KindError("websocket: duplicate header not allowed: " + h.name, kRequestError));
        }
      }
    }
    std::string host = u.Hostname();
    std::string port = u.Port().empty() ? (secure ? "443" : "80") : u.Port();

    // The proxy is chosen as for the matching HTTP URL.
    url::URL as_http = u;
    as_http.scheme = secure ? "https" : "http";
    std::optional<url::URL> proxy_url;
    if (!options_.no_proxy) {
      Expected<std::optional<url::URL>> p =
          options_.proxy ? options_.proxy(as_http)
                         : proxy::Resolver(proxy::FromEnvironment()).ProxyForURL(as_http);
      if (!p) return fail(KindError(p.error().message(), kProxyError));
      proxy_url = *p;
    }

    tcp::socket sock(*io_);
    if (proxy_url) {
      std::string pport = proxy_url->Port().empty() ? "80" : proxy_url->Port();
      if (auto st = Connect(sock, proxy_url->Hostname(), pport); !st) {
        Error e = st.error();
        if (e.kind() == kCancelledError) return fail(e);
        return fail(Error::Wrap("proxyconnect tcp: " + e.message(), e));
      }
      std::string hp = host.find(':') != std::string::npos ? "[" + host + "]:" + port : host + ":" + port;
      if (auto st = Tunnel(sock, hp, *proxy_url); !st) return fail(st.error());
    } else {
      if (auto st = Connect(sock, host, port); !st) return fail(st.error());
    }

    std::unique_ptr<Conn::Impl> impl;
    if (secure) {
      std::shared_ptr<tls::ClientContext> tctx = options_.tls_context;
      if (!tctx) {
        auto created = tls::ClientContext::Create(options_.tls);
        if (!created) return fail(created.error());
        tctx = *created;
      }
      SSL_CTX_up_ref(tctx->native());
      auto asio_tls = std::make_unique<assl::context>(tctx->native());
      auto s = std::make_unique<StreamImpl<assl::stream<BoundedSocket>>>(io_, std::move(asio_tls),
                                                                         std::move(sock));
      s->tls_ctx = tctx;
      if (auto st = TlsHandshake(s->ws.next_layer(), *tctx, host); !st) return fail(st.error());
      auto r = Upgrade(*s, u);
      if (!r) return std::unexpected(r.error());
      s->tls_version = tls::NegotiatedVersion(s->ws.next_layer().native_handle());
      impl = std::move(s);
    } else {
      auto s = std::make_unique<StreamImpl<BoundedSocket>>(io_, std::move(sock));
      auto r = Upgrade(*s, u);
      if (!r) return std::unexpected(r.error());
      impl = std::move(s);
    }
    return impl;
  }

 private:
  Status Connect(tcp::socket& sock, const std::string& host, const std::string& port) {
    // The resolver reads a larger number modulo 65536 and would connect elsewhere.
    if (!url::ValidPort(port)) {
      return Fail(
          KindError("dial tcp: address " + url::JoinHostPort(host, port) + ": invalid port", kRequestError));
    }
    auto deadline = std::chrono::steady_clock::now() + options_.dial_timeout;
    auto remaining = [&] {
      auto left = std::chrono::duration_cast<Millis>(deadline - std::chrono::steady_clock::now());
      return std::max(left, Millis(1));
    };
    ErrorCode parse_ec;
    asio::ip::make_address(host, parse_ec);
    bool literal = !parse_ec;
    tcp::resolver resolver(*io_);
    bool done = false;
    ErrorCode ec;
    tcp::resolver::results_type results;
    auto flags = literal ? tcp::resolver::numeric_host | tcp::resolver::numeric_service
                         : tcp::resolver::numeric_service;
    resolver.async_resolve(host, port, flags, [&](const ErrorCode& e, tcp::resolver::results_type r) {
      ec = e;
      results = std::move(r);
      done = true;
    });
    RunResult rr = RunUntil(*io_, done, remaining(), ctx_, [&] { resolver.cancel(); });
    if (!ec && results.empty()) ec = asio::error::host_not_found;
    if (rr.cancelled) return Fail(CancelledError());
    if (rr.timed_out) return Fail(KindError("dial tcp: lookup " + host + ": i/o timeout", kTimeoutError));
    if (ec) {
      bool missing = ec == asio::error::host_not_found || ec == asio::error::host_not_found_try_again ||
                     ec == asio::error::no_data;
      return Fail(KindError("dial tcp: lookup " + host + ": " + (missing ? "no such host" : ec.message()),
                            kDnsError));
    }
    Error last;
    for (const auto& entry : results) {
      tcp::endpoint ep = entry.endpoint();
      std::string address = EndpointText(ep);
      ErrorCode ignored;
      sock.close(ignored);
      done = false;
      sock.async_connect(ep, [&](const ErrorCode& e) {
        ec = e;
        done = true;
      });
      rr = RunUntil(*io_, done, remaining(), ctx_, [&] {
        ErrorCode i;
        sock.close(i);
      });
      if (!ec) {
        sock.set_option(tcp::no_delay(true), ignored);
        return {};
      }
      if (rr.cancelled) return Fail(CancelledError());
      if (rr.timed_out) return Fail(KindError("dial tcp " + address + ": i/o timeout", kTimeoutError));
      if (ec == asio::error::connection_refused) {
        last = KindError("dial tcp " + address + ": connect: connection refused", kRefusedError);
      } else {
        last = KindError("dial tcp " + address + ": connect: " + ec.message(), kConnectError);
      }
    }
    return Fail(last);
  }

  Status Tunnel(tcp::socket& sock, const std::string& target, const url::URL& proxy_url) {
    std::string head = "CONNECT " + target + " HTTP/1.1\r\nHost: " + target + "\r\n";
    if (std::string auth = proxy::ProxyAuthorization(proxy_url); !auth.empty()) {
      head += "Proxy-Authorization: " + auth + "\r\n";
    }
    head += "\r\n";
    bool done = false;
    ErrorCode ec;
    auto abort = [&] {
      ErrorCode i;
      sock.close(i);
    };
    asio::async_write(sock, asio::buffer(head), [&](const ErrorCode& e, size_t) {
      ec = e;
      done = true;
    });
    RunResult rr = RunUntil(*io_, done, options_.handshake_timeout, ctx_, abort);
    beast::flat_buffer buf;
    bhttp::response_parser<bhttp::empty_body> parser;
    parser.skip(true);
    if (!ec) {
      done = false;
      bhttp::async_read_header(sock, buf, parser, [&](const ErrorCode& e, size_t) {
        ec = e;
        done = true;
      });
      rr = RunUntil(*io_, done, options_.handshake_timeout, ctx_, abort);
    }
    if (rr.cancelled) return Fail(CancelledError());
    if (rr.timed_out)
      return Fail(KindError("proxyconnect tcp: timeout awaiting CONNECT response", kTimeoutError));
    if (ec)
      return Fail(
          KindError("proxyconnect tcp: " + std::string(IsEof(ec) ? "EOF" : ec.message()), kProxyError));
    int status = parser.get().result_int();
    if (status != 200) {
      std::string reason(parser.get().reason());
      if (reason.empty()) reason = std::string(bhttp::obsolete_reason(static_cast<bhttp::status>(status)));
      return Fail(KindError(std::to_string(status) + " " + reason, kProxyError, status));
    }
    return {};
  }

  Status TlsHandshake(assl::stream<BoundedSocket>& stream, const tls::ClientContext& tctx,
                      const std::string& host) {
    if (auto st = tctx.PrepareConnection(stream.native_handle(), host); !st) return st;
    bool done = false;
    ErrorCode ec;
    stream.async_handshake(assl::stream_base::client, [&](const ErrorCode& e) {
      ec = e;
      done = true;
    });
    RunResult rr = RunUntil(*io_, done, options_.tls_handshake_timeout, ctx_, [&] {
      ErrorCode i;
      stream.next_layer().close(i);
    });
    if (!ec) return {};
    if (rr.cancelled) return Fail(CancelledError());
    if (rr.timed_out) return Fail(KindError("tls: handshake timeout", kTimeoutError));
    if (IsEof(ec) && SSL_get_verify_result(stream.native_handle()) == X509_V_OK) {
      return Fail(KindError("tls: connection closed during the handshake: EOF", tls::kHandshakeError));
    }
    return Fail(tls::HandshakeError(stream.native_handle(), host, ec.message()));
  }

  template <typename S>
  Expected<void, DialError> Upgrade(S& s, const url::URL& u) {
    std::string cookie_header;
    if (options_.jar) cookie_header = cookies::CookieHeader(options_.jar->Cookies(u));
    std::string host_header = u.host;
    bool has_user_agent = false;
    for (const auto& h : options_.headers) {
      if (ascii::EqualFold(h.name, "Host")) host_header = h.value;
      if (ascii::EqualFold(h.name, "User-Agent")) has_user_agent = true;
    }
    Headers headers = options_.headers;
    s.ws.set_option(websocket::stream_base::decorator(
        [headers, cookie_header, has_user_agent](websocket::request_type& req) {
          if (!has_user_agent) req.erase(bhttp::field::user_agent);
          for (const auto& h : headers) {
            if (ascii::EqualFold(h.name, "Host")) continue;
            if (ascii::EqualFold(h.name, "User-Agent")) {
              req.set(bhttp::field::user_agent, h.value);
            } else {
              req.insert(h.name, h.value);
            }
          }
          if (!cookie_header.empty()) req.set(bhttp::field::cookie, cookie_header);
        }));
    s.ws.read_message_max(options_.read_limit);
    s.read_limit = options_.read_limit;
    s.ws.auto_fragment(false);
    s.ws.text(true);
    websocket::response_type res;
    bool done = false;
    ErrorCode ec;
    std::string target = u.RequestURI();
    s.ws.async_handshake(res, host_header, target, [&](const ErrorCode& e) {
      ec = e;
      done = true;
    });
    RunResult rr = RunUntil(*io_, done, options_.handshake_timeout, ctx_, [&] { s.CloseSocket(); });
    auto fail = [](Error e, std::optional<HandshakeResponse> r = std::nullopt) {
      return std::unexpected(DialError{std::move(e), std::move(r)});
    };
    if (rr.cancelled) return fail(CancelledError());
    if (rr.timed_out)
      return fail(KindError("websocket: timeout awaiting the handshake response", kTimeoutError));
    HandshakeResponse hr;
    hr.status = res.result_int();
    hr.reason = std::string(res.reason());
    hr.headers = CopyHeaders(res.base());
    if (hr.status != 0 && options_.jar) {
      std::vector<std::string> lines;
      for (const auto& h : hr.headers) {
        if (ascii::EqualFold(h.name, "Set-Cookie")) lines.push_back(h.value);
      }
      if (!lines.empty()) options_.jar->SetCookies(u, lines);
    }
    if (ec == websocket::error::upgrade_declined || (ec && hr.status != 0 && hr.status != 101)) {
      hr.body = res.body();
      return fail(KindError("websocket: bad handshake", kHandshakeError, hr.status), std::move(hr));
    }
    if (ec) {
      if (IsEof(ec)) return fail(KindError("websocket: bad handshake: unexpected EOF", kConnectionError));
      return fail(KindError("websocket: bad handshake: " + ec.message(), kConnectionError));
    }
    if (auto refused = Unoffered(hr.headers); !refused.empty()) {
      return fail(KindError("websocket: bad handshake: " + refused, kUnofferedError));
    }
    s.response = std::move(hr);
    return {};
  }

  // What the 101 chose that the request never offered ("" when nothing): a client must fail
  // the connection then (RFC 6455, 4.1), since it cannot read frames of an extension it never
  // agreed to. No extension is offered; a subprotocol only when the request headers name one.
  std::string Unoffered(const Headers& answer) const {
    std::vector<std::string> offered;
    for (const auto& h : options_.headers) {
      if (!ascii::EqualFold(h.name, "Sec-WebSocket-Protocol")) continue;
      for (std::string_view p : ascii::Split(h.value, ',')) offered.emplace_back(ascii::Trim(p));
    }
    for (const auto& h : answer) {
      std::string_view value = ascii::Trim(h.value);
      bool extension = ascii::EqualFold(h.name, "Sec-WebSocket-Extensions");
      bool protocol = ascii::EqualFold(h.name, "Sec-WebSocket-Protocol");
      if (!extension && !protocol) continue;
      if (protocol && std::find(offered.begin(), offered.end(), value) != offered.end()) continue;
      return "the server chose what was not offered: " + h.name + ": " + std::string(value);
    }
    return "";
  }

  // The io_context of the connection being made: the socket is made on it and the connection
  // keeps it.
  std::shared_ptr<asio::io_context> io_ = std::make_shared<asio::io_context>(1);
  const context::Context& ctx_;
  const Options& options_;
};

}  // namespace

Conn::Conn(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Conn::~Conn() = default;

Expected<std::unique_ptr<Conn>, DialError> Conn::Dial(const context::Context& ctx, std::string_view url,
                                                      const Options& options) {
  Dialer dialer(ctx, options);
  auto impl = dialer.Run(url);
  if (!impl) return std::unexpected(impl.error());
  (*impl)->Start();
  return std::unique_ptr<Conn>(new Conn(std::move(*impl)));
}

Expected<Conn::Message> Conn::Read() {
  if (impl_->closed.load()) return Fail(KindError("use of closed network connection", kClosedError));
  std::promise<std::pair<ErrorCode, Message>> p;
  auto f = p.get_future();
  asio::post(impl_->io, [this, &p] {
    impl_->AsyncRead([&p](const ErrorCode& ec, Message m) { p.set_value({ec, std::move(m)}); });
  });
  auto [ec, m] = f.get();
  if (ec) return Fail(impl_->ReadError(ec));
  return std::move(m);
}

Status Conn::Write(std::string_view data) {
  if (impl_->closed.load()) return Fail(KindError("use of closed network connection", kClosedError));
  std::promise<Status> p;
  auto f = p.get_future();
  WriteAsync(std::string(data), [&p](const Status& st) { p.set_value(st); });
  return f.get();
}

void Conn::WriteAsync(std::string data, WriteHandler done) {
  impl_->Submit(Impl::Outgoing{std::move(data), std::move(done)});
}

void Conn::ReadEach(MessageHandler on_message) {
  auto handler = std::make_shared<MessageHandler>(std::move(on_message));
  asio::post(impl_->io, [impl = impl_.get(), handler] { impl->ReadNext(handler); });
}

void Conn::Close() {
  if (impl_->closed.exchange(true)) return;
  asio::post(impl_->io, [impl = impl_.get()] { impl->CloseSocket(); });
}

void Conn::CloseGracefully() {
  if (impl_->closed.load()) return;
  auto p = std::make_shared<std::promise<void>>();
  auto f = p->get_future();
  asio::post(impl_->io,
             [impl = impl_.get(), p] { impl->AsyncClose([p](const ErrorCode&) { p->set_value(); }); });
  f.wait_for(std::chrono::seconds(1));
  Close();
}

void Conn::StartKeepalive(Millis interval, Millis timeout, std::function<bool()> wanted) {
  asio::post(impl_->io, [impl = impl_.get(), interval, timeout, wanted = std::move(wanted)]() mutable {
    Impl::Keepalive& k = impl->keepalive;
    k.interval = std::max(interval, Millis(1));
    k.timeout = std::max(timeout, Millis(1));
    k.wanted = std::move(wanted);
    k.heard = std::chrono::steady_clock::now();
    impl->LookForTraffic(true);
    k.timer.emplace(impl->io);
    impl->OnControlFrame([impl] { impl->Heard(); });
    impl->ScheduleKeepalive(k.heard + k.interval);
  });
}

const HandshakeResponse& Conn::handshake_response() const { return impl_->response; }
int Conn::tls_version() const { return impl_->tls_version; }

}  // namespace kivo::ws
