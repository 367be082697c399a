// The engine's JSON-RPC 2.0 session over a WebSocket: the dialer, the wire format, the calls
// that wait for their answers, cancellation, the remote objects (one per handle), the
// engine's change and close lists, and its notifications, kept in a history that every new
// subscriber receives first.
//
// Threads: per session one loop thread that reads the socket and dispatches what it reads,
// and one writer thread that alone writes it; with the default socket, both are the
// connection's own I/O thread, and the loop thread only sees the session to its end. Callers
// only queue encoded requests (at most 50 wait at once) and wait on their own call. Nothing
// here blocks the reader: a subscriber's queue never makes it wait, and the session ends with
// an error instead once what a subscriber has not read passes its bound (SessionLimits).
//
// No call can hang when the session ends: a call is registered and checked against the
// session's end under one lock; the end wakes every waiting call and every caller blocked on
// the full queue with the session's error; a failed write closes the socket, which ends the
// session.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <type_traits>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "pavo/errors.h"
#include "pavo/rawjson.h"
#include "platform/context/context.h"
#include "platform/cookies/cookies.h"
#include "platform/errors/error.h"
#include "platform/interrupt/interrupt.h"
#include "platform/tls/tls.h"
#include "platform/ws/ws.h"

// The one function of platform/json/json.h that the templates below call, declared here so that
// the session's users do not compile that header.
namespace kivo::json {
std::string DecodeErrorText(const std::exception& e, std::string_view where);
}  // namespace kivo::json

namespace kivo::pavo {

using context::Context;

// The error of a call whose context was cancelled.
inline constexpr std::string_view kCancelledError = "pavo.cancelled";
// A call refused before it was sent (its request id is taken, a parameter cannot be encoded).
inline constexpr std::string_view kRequestError = "pavo.request";
// A result that does not decode into the caller's record.
inline constexpr std::string_view kDecodeError = "pavo.decode";
// The default socket's time-outs (dial, TLS handshake, upgrade), read as the context's deadline.
inline constexpr std::string_view kDeadlineError = "pavo.deadline";
// The engine sent a message that is not a JSON-RPC message this session can take: the session
// ends with it.
inline constexpr std::string_view kProtocolError = "pavo.protocol";
// The connection to the engine is gone (it closed it, or stopped answering pings).
inline constexpr std::string_view kConnectionLostError = "pavo.connection-lost";
// A subscriber fell behind the engine's notifications by more than the session's bound.
inline constexpr std::string_view kBacklogError = "pavo.backlog";
// The engine sent a message larger than the session accepts.
inline constexpr std::string_view kMessageTooBigError = "pavo.message-too-big";

// How long a session waits for signs of life. The defaults suit real engines; tests shorten
// them with SetDefaultDeadlines before they dial.
struct Deadlines {
  // From the upgrade to the engine's greeting.
  std::chrono::milliseconds greeting{30000};
  // Silence from the engine, while calls wait, before it is pinged; and how long a ping may
  // stay unanswered before the connection counts as dead. A slow engine still answers pings,
  // so a call may wait for its answer as long as it takes.
  std::chrono::milliseconds ping_interval{10000};
  std::chrono::milliseconds pong_timeout{30000};
};
Deadlines DefaultDeadlines();
void SetDefaultDeadlines(const Deadlines& deadlines);
// "30s", "1.5s", "200ms".
std::string DurationText(std::chrono::milliseconds d);

// What a session holds of what the engine sends, whatever the engine sends. The defaults suit
// real engines; tests lower them with SetDefaultLimits before they dial.
struct SessionLimits {
  // The notification history that every new subscriber receives first: past either bound the
  // oldest go.
  size_t history_messages = 1000;
  size_t history_bytes = size_t{1} << 20;
  // What one subscriber has not read yet: past either bound the session ends with an error
  // (kind kBacklogError), since the reader never waits for a subscriber.
  size_t unread_messages = 100000;
  size_t unread_bytes = size_t{64} << 20;
  // The largest message of the default socket, checked as its fragments arrive; scripts and
  // property trees can be large.
  uint64_t message_bytes = uint64_t{1} << 30;
};
SessionLimits DefaultLimits();
void SetDefaultLimits(const SessionLimits& limits);
// "1 GiB", "64 MiB", "1.5 KiB", "300 bytes".
std::string ByteSizeText(uint64_t bytes);

Error CancelledError();

// A queue between threads: Send never waits, Receive waits for the next value and gives none
// once the channel is closed and drained. It counts what waits in it, so that a sender can
// refuse to let it pass a bound (TrySend).
template <typename T>
class Channel {
 public:
  // False when the channel is closed (the value is dropped).
  bool Send(T value, size_t bytes = 0) {
    {
      std::lock_guard lock(mu_);
      if (closed_) return false;
      PushLocked(std::move(value), bytes);
    }
    cv_.notify_one();
    return true;
  }
  enum class Sent { kYes, kClosed, kFull };
  // As Send, unless the value would leave more than max_values values or max_bytes bytes
  // waiting: then it is dropped and the answer is kFull.
  Sent TrySend(T value, size_t bytes, size_t max_values, size_t max_bytes) {
    {
      std::lock_guard lock(mu_);
      if (closed_) return Sent::kClosed;
      if (queue_.size() >= max_values || bytes > max_bytes || bytes_ > max_bytes - bytes) return Sent::kFull;
      PushLocked(std::move(value), bytes);
    }
    cv_.notify_one();
    return Sent::kYes;
  }
  std::optional<T> Receive() {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return !queue_.empty() || closed_; });
    return PopLocked();
  }
  // As Receive, giving none after `timeout` without a value.
  std::optional<T> ReceiveFor(std::chrono::milliseconds timeout) {
    std::unique_lock lock(mu_);
    cv_.wait_for(lock, timeout, [&] { return !queue_.empty() || closed_; });
    return PopLocked();
  }
  void Close() {
    {
      std::lock_guard lock(mu_);
      closed_ = true;
    }
    cv_.notify_all();
  }
  bool closed() const {
    std::lock_guard lock(mu_);
    return closed_;
  }

 private:
  void PushLocked(T value, size_t bytes) {
    queue_.push_back({std::move(value), bytes});
    bytes_ += bytes;
  }
  std::optional<T> PopLocked() {
    if (queue_.empty()) return std::nullopt;
    T v = std::move(queue_.front().first);
    bytes_ -= queue_.front().second;
    queue_.pop_front();
    return v;
  }
  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::pair<T, size_t>> queue_;
  size_t bytes_ = 0;
  bool closed_ = false;
};

// The transport of a session: whole messages in, text frames out.
class Socket {
 public:
  virtual ~Socket() = default;
  // Blocks until a message arrives; fails when the connection fails or is closed (by Close too).
  virtual Expected<std::string> ReadMessage() = 0;
  virtual Status WriteMessage(std::string_view message) = 0;
  // Safe from any thread, at any time, more than once.
  virtual void Close() = 0;
  // Ends the connection the polite way when the transport has one (a close frame, briefly
  // waiting for the answer); then as Close.
  virtual void CloseGracefully() { Close(); }
  // Pings the peer while `wanted` says so and it has been silent for `interval`; a ping left
  // unanswered for `timeout` makes the blocked read fail. Transports without pings ignore it.
  virtual void StartKeepalive(std::chrono::milliseconds /*interval*/, std::chrono::milliseconds /*timeout*/,
                              std::function<bool()> /*wanted*/) {}

  // A transport with an I/O thread of its own can read and write for the session on it: the
  // session then needs no reader and writer threads, and a call costs two thread switches
  // fewer. Such a transport answers true and implements the two methods below.
  virtual bool Asynchronous() const { return false; }
  // Hands each message, as it arrives, to on_message on the transport's thread, until
  // on_message returns false or after the first failure (the errors of ReadMessage), which it
  // receives once. Called once.
  using MessageHandler = std::function<bool(Expected<std::string>)>;
  virtual void ReadEach(MessageHandler /*on_message*/) {}
  // Queues the message behind those queued before, without waiting; done receives the outcome
  // on the transport's thread. A failed write closes the connection.
  using WriteHandler = std::function<void(const Status&)>;
  virtual void WriteAsync(std::string /*message*/, WriteHandler /*done*/) {}
};

// Receives every raw message of a session.
class TrafficLogger {
 public:
  virtual ~TrafficLogger() = default;
  // Once, when the session starts its loop.
  virtual void Opened() = 0;
  // Each request, in the calling thread, before it is queued (never the cancel requests).
  virtual void Sent(std::string_view message) = 0;
  // Each received message, in the reader, before it is decoded.
  virtual void Received(std::string_view message) = 0;
  // Once, after the session's threads have ended.
  virtual void Closed() = 0;
};

// The engine's record of an object handle ("kReturn" of methods that give objects).
struct ObjectInterface {
  std::string kType;
  int kHandle = 0;
  std::string kGenericType;
  std::string kGenericId;
  bool operator==(const ObjectInterface&) const = default;
};

// One positional argument of a request, encoded when it is made: a text as a JSON string
// (without HTML escaping), numbers and booleans as such, RawJson as the JSON it holds
// (compacted; invalid JSON makes the request fail), trees and records as JSON.
class Param {
 public:
  template <typename T>
  Param(const T& value) {  // NOLINT: arguments convert implicitly, as in a call
    Encode(value);
  }
  const std::string& text() const { return text_; }
  const Error& error() const { return error_; }

 private:
  template <typename T>
  void Encode(const T& value);
  void EncodeString(std::string_view s);
  void EncodeRaw(std::string_view raw);
  void EncodeDouble(double d);
  void EncodeTree(const nlohmann::ordered_json& tree);
  std::string text_;
  Error error_;
};

class RemoteObject;
class Session;
class Global;

// One call as the interceptors see it.
struct Invocation {
  std::shared_ptr<RemoteObject> object;
  std::string method;
  std::vector<Param> params;
};

// The outcome of one call: the raw "result" text, the request id, and the error.
struct InvocationResponse {
  std::string result;
  int64_t request_id = 0;
  Error error;
};

using InterceptorContinuation = std::function<InvocationResponse(const Context&, const Invocation&)>;
using Interceptor =
    std::function<InvocationResponse(const Context&, const Invocation&, const InterceptorContinuation&)>;

// The handles the engine listed as changed and as closed.
struct ChangeLists {
  std::vector<int> Changed;
  std::vector<int> Closed;
  bool operator==(const ChangeLists&) const = default;
};

// A context whose next call fills `lists` with its response's change lists.
Context WithChangeLists(const Context& ctx, std::shared_ptr<ChangeLists> lists);

struct InvocationMetrics {
  std::chrono::steady_clock::time_point InvocationRequestTimestamp;
  std::chrono::steady_clock::time_point SocketWriteTimestamp;
  std::chrono::steady_clock::time_point SocketReadTimestamp;
  std::chrono::steady_clock::time_point InvocationResponseTimestamp;
  size_t RequestMessageSize = 0;
  size_t ResponseMessageSize = 0;
};

struct MetricsCollector {
  std::mutex mu;
  InvocationMetrics metrics;
};

// A context whose calls record their timings and sizes in `collector`.
Context WithMetricsCollector(const Context& ctx, std::shared_ptr<MetricsCollector> collector);

// One notification of the engine: its "method" and its raw "params" ("" when absent).
struct SessionMessage {
  std::string Topic;
  std::string Content;
  bool operator==(const SessionMessage&) const = default;
};

using CreateSocketFunc = std::function<Expected<std::unique_ptr<Socket>>(
    const Context&, const std::string& url, const ws::Headers&)>;

// The settings of one connection, copied into the session it opens.
struct Dialer {
  // Makes the transport; empty: the default WebSocket socket.
  CreateSocketFunc CreateSocket;
  // TLS settings of the default socket.
  tls::Settings TLSClientConfig;
  // Wrapped around every call, the first outermost.
  std::vector<Interceptor> Interceptors;
  std::shared_ptr<pavo::TrafficLogger> TrafficLogger;
  // Cookies of the default socket's handshake; the handshake's Set-Cookie lines go into it.
  std::shared_ptr<cookies::Jar> Jar;
  // The default socket's proxy (empty: from the environment) and its time-outs.
  ws::ProxyFunc Proxy;
  std::chrono::milliseconds DialTimeout{20000};
  std::chrono::milliseconds TLSHandshakeTimeout{10000};
  std::chrono::milliseconds HandshakeTimeout{20000};
  // The keep-alive of the session (see Deadlines); 0 turns it off.
  std::chrono::milliseconds PingInterval = DefaultDeadlines().ping_interval;
  std::chrono::milliseconds PongTimeout = DefaultDeadlines().pong_timeout;
  // What the session holds of what the engine sends.
  SessionLimits Limits = DefaultLimits();
  // Called with the server's answer to the default socket's upgrade request, accepted or not.
  std::function<void(const ws::HandshakeResponse&)> OnHandshakeResponse;

  // Opens a session and gives its Global object (handle -1). The default socket's errors:
  // a refused upgrade reads "%d from ws server: " and the client's message (and wraps the
  // client's error, whose kind is ws::kHandshakeError and whose code is the status); a proxy
  // asking for another authentication than basic gets a message saying so; a time-out gives
  // the deadline error (kind kDeadlineError, wrapping the client's error).
  Expected<Global> Dial(const Context& ctx, const std::string& url, const ws::Headers& headers) const;
  // As Dial, giving the remote object of handle -1.
  Expected<std::shared_ptr<RemoteObject>> DialRaw(const Context& ctx, const std::string& url,
                                                  const ws::Headers& headers) const;
};

// The default WebSocket socket of a Dialer, with the error texts described at Dial.
Expected<std::unique_ptr<Socket>> DialWebSocket(const Dialer& dialer, const Context& ctx,
                                                const std::string& url, const ws::Headers& headers);

// The request text of a call, compact, with no newline at the end.
Expected<std::string> EncodeRequest(std::string_view method, int handle, int64_t id,
                                    const std::vector<Param>& params);

// One engine object handle of one session.
class RemoteObject : public std::enable_shared_from_this<RemoteObject> {
 public:
  RemoteObject(std::shared_ptr<Session> session, ObjectInterface record);

  const ObjectInterface& record() const { return record_; }
  int Handle() const { return record_.kHandle; }
  const std::string& Type() const { return record_.kType; }
  const std::string& GenericType() const { return record_.kGenericType; }
  const std::string& GenericId() const { return record_.kGenericId; }
  const std::shared_ptr<Session>& session() const { return session_; }

  // As Call, without waiting: `done` receives the error (empty on success) and the "result"
  // text (see Session::InvokeAsync).
  void CallAsync(const Context& ctx, std::string_view method, std::vector<Param> params,
                 std::function<void(const Error&, std::string)> done);

  // Calls the engine method on this handle with the arguments as "params". With a result
  // record, the response's "result" is decoded into it (RawJson takes it unchanged; members
  // the record lacks are ignored). The error is the engine's (kind kEngineError), the
  // session's end, the context's cancellation, or the decoding error.
  template <typename R, typename... A>
  Status RPC(const Context& ctx, std::string_view method, R* result, const A&... args) {
    std::string raw;
    if (auto st = Call(ctx, method, &raw, {Param(args)...}); !st) return st;
    if (result == nullptr) return {};
    return Decode(raw, result, "the engine's result of " + std::string(method));
  }
  template <typename... A>
  Status RPC(const Context& ctx, std::string_view method, std::nullptr_t, const A&... args) {
    return Call(ctx, method, nullptr, {Param(args)...});
  }
  // The untyped form: raw_result (when given) receives the "result" text.
  Status Call(const Context& ctx, std::string_view method, std::string* raw_result,
              std::vector<Param> params);

  // Receives a value each time the engine lists this handle as changed; closed when it
  // closes the handle or the session ends.
  std::shared_ptr<Channel<bool>> ChangedChannel();
  bool IsClosed() const;

  // For the registry.
  void SignalChanged();
  void SignalClosed();

  // A decoding error says where, when where is given ("the engine's result of GetScript").
  template <typename R>
  static Status Decode(std::string_view raw, R* result, std::string_view where = {});

 private:
  std::shared_ptr<Session> session_;
  const ObjectInterface record_;
  mutable std::mutex mu_;
  std::vector<std::shared_ptr<Channel<bool>>> changed_;
  bool closed_ = false;
};

// The session behind every object of one Dial.
class Session : public std::enable_shared_from_this<Session> {
 public:
  ~Session();
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  // Closes the socket and waits until the session has ended: calls failed, objects closed,
  // threads done, subscriber channels closed. A second call returns at once. Never call it
  // from a subscriber's or interceptor's code running on a session thread.
  void DisconnectFromServer();
  // A context whose next call is sent with the returned id, known before the call goes out.
  std::pair<Context, int64_t> WithReservedRequestID(const Context& ctx);
  // The engine's notifications: first every one received so far, then the later ones, of
  // the topics given (none, or a first topic "*": all). Closed when the session ends.
  std::shared_ptr<Channel<SessionMessage>> SessionMessageChannel(std::vector<std::string> topics = {});
  // The change lists of responses (all, or only those that answered no waiting call).
  std::shared_ptr<Channel<ChangeLists>> ChangeListChannel(bool pushed_only);

  // One call through the interceptors.
  InvocationResponse Invoke(const Context& ctx, const Invocation& invocation);
  // As Invoke, for a caller that does not wait for the answer: `done` receives the outcome, on
  // the thread that reads the engine's answers, or on the calling thread when the call is not
  // sent (the session has ended, a parameter cannot be encoded). `done` must not wait for the
  // session or for another call; it may make calls with InvokeAsync. While 50 requests wait to
  // be written, the request waits behind them, not its caller. A call under a context that can
  // be cancelled or that carries change lists or metrics, or on a session with interceptors, is
  // made as Invoke makes it, on the calling thread.
  using InvokeDone = std::function<void(InvocationResponse)>;
  void InvokeAsync(const Context& ctx, const Invocation& invocation, InvokeDone done);
  // The one object of record.kHandle, made from record on first use; after the session's end,
  // a closed object of its own each time.
  std::shared_ptr<RemoteObject> GetOrCreateRemoteObject(const ObjectInterface& record);
  // The error the session ended with; empty while it lives.
  Error TerminalError() const;

  struct PendingCall;

 private:
  friend struct Dialer;
  Session() = default;
  static std::shared_ptr<Session> New(const Dialer& dialer);
  void Start(std::unique_ptr<Socket> socket);
  void Loop();
  // The reading of the socket; each returns once it has ended the session.
  void ReadSynchronously();
  void ReadAsynchronously();
  void WriterLoop();
  // Hands a message to the writer; with `wait`, only while fewer than 50 are waiting to be
  // written. The session's end error when it has ended.
  Status Queue(std::string message, bool wait);
  // As Queue with `wait`, without waiting: while 50 are waiting, the message is kept and handed
  // to the writer as soon as one of them has been written.
  Status QueueBehind(std::string message);
  // Under out_mu_: moves kept messages into the queue while there is room; for the
  // asynchronous socket, gives those that WriteAll must hand to it (counted as in flight).
  std::vector<std::string> TakeKeptLocked();
  void WriteAll(std::vector<std::string> messages);
  // An asynchronous write's outcome, on the socket's thread.
  void WriteDone(const Status& st);
  // The end of a failed read: the session ends with the write's error when a write failed.
  void EndWithReadError(const Error& read_error);
  void End(const Error& error);
  // An error when the message is not one the session can take.
  Status HandleResponse(std::string message, std::chrono::steady_clock::time_point received);
  bool HasPendingCalls() const;
  // Ends the session at once, from any thread but the reader: used on an interrupt.
  void Interrupt();
  InvocationResponse InvokeRPC(const Context& ctx, const Invocation& invocation);
  int64_t TakeRequestID();
  // Gives the call its id (the reserved one, else the next) and puts it in the table, in one
  // step with the check for the session's end, so that no call registers after the end has failed
  // the calls it found. On a refusal the call is not in the table, and *ended says whether the
  // session had ended.
  std::optional<InvocationResponse> RegisterCall(const std::shared_ptr<PendingCall>& call,
                                                 const std::shared_ptr<int64_t>& reserved, bool* ended);
  std::shared_ptr<PendingCall> RemovePendingCall(int64_t id);
  // The call of a response's id; none, with *expected set, for an answer that may come late
  // (to a cancelled call or a cancel request).
  std::shared_ptr<PendingCall> TakeAnsweredCall(int64_t id, bool* expected);
  void SendCancelRequest(int64_t id);
  // An error when a subscriber has more unread than the session's bound.
  Status EmitChangeLists(const std::vector<int>& changed, const std::vector<int>& closed, bool pushed);
  Status EmitSessionMessage(SessionMessage message);
  void HandleUpdates(const std::vector<int>& changed, const std::vector<int>& closed);

  Dialer dialer_;
  std::unique_ptr<Socket> socket_;
  InterceptorContinuation chain_;

  // Pending calls: the id sequence, the table and the terminal error, under one lock.
  mutable std::mutex calls_mu_;
  int64_t call_id_seq_ = 0;
  std::unordered_map<int64_t, std::shared_ptr<PendingCall>> pending_;
  // Ids whose answers may still come and find no caller: cancelled calls and cancel requests.
  std::unordered_set<int64_t> late_;
  Error terminal_;

  // The outgoing queue (capacity 50) and the first write error.
  std::mutex out_mu_;
  std::condition_variable out_not_empty_;
  std::condition_variable out_not_full_;
  std::deque<std::string> outgoing_;
  // Asynchronous sockets: messages handed to the socket and not yet written. The socket's
  // thread counts them down without the lock, which it takes only when callers wait for room,
  // so that it never waits behind a caller.
  bool asynchronous_ = false;
  std::atomic<size_t> in_flight_{0};
  std::atomic<int> room_waiters_{0};
  bool out_closed_ = false;
  // Requests of callers that do not wait, kept while the queue is full; their count is read
  // without the lock by the asynchronous socket's thread.
  std::deque<std::string> kept_;
  std::atomic<size_t> kept_count_{0};
  Error out_error_;
  Error write_error_;

  // Remote objects, one per handle, while the session lives; none is kept once it has ended.
  std::mutex objects_mu_;
  std::unordered_map<int, std::shared_ptr<RemoteObject>> objects_;
  bool objects_closed_ = false;

  // Notifications and their subscribers.
  struct MessageSubscriber {
    std::vector<std::string> topics;
    std::shared_ptr<Channel<SessionMessage>> channel;
  };
  std::mutex messages_mu_;
  // The latest notifications, within the history bounds of the session's limits.
  std::deque<SessionMessage> history_;
  size_t history_bytes_ = 0;
  std::vector<MessageSubscriber> message_subscribers_;
  bool messages_closed_ = false;

  struct ChangeListSubscriber {
    bool pushed_only = false;
    std::shared_ptr<Channel<ChangeLists>> channel;
  };
  std::mutex change_mu_;
  std::vector<ChangeListSubscriber> change_subscribers_;
  bool changes_closed_ = false;

  // The end of the session.
  std::mutex end_mu_;
  std::condition_variable end_cv_;
  bool ended_ = false;
  std::thread loop_;
  std::thread writer_;
  // Ctrl-C while the session is open closes it with a close frame before the process ends.
  std::unique_ptr<interrupt::Registration> interrupt_;
};

// ---- templates ----

template <typename T>
void Param::Encode(const T& value) {
  using V = std::remove_cvref_t<T>;
  if constexpr (std::is_same_v<V, bool>) {
    text_ = value ? "true" : "false";
  } else if constexpr (std::is_integral_v<V>) {
    text_ = std::to_string(value);
  } else if constexpr (std::is_floating_point_v<V>) {
    EncodeDouble(static_cast<double>(value));
  } else if constexpr (std::is_same_v<V, Float64>) {
    text_ = value.MarshalJSON();
  } else if constexpr (std::is_same_v<V, RawJson>) {
    EncodeRaw(value.text);
  } else if constexpr (std::is_convertible_v<const V&, std::string_view>) {
    EncodeString(std::string_view(value));
  } else if constexpr (std::is_same_v<V, nlohmann::ordered_json>) {
    EncodeTree(value);
  } else if constexpr (std::is_same_v<V, nlohmann::json>) {
    EncodeTree(nlohmann::ordered_json::parse(value.dump()));
  } else {
    try {
      nlohmann::ordered_json tree = value;
      EncodeTree(tree);
    } catch (const std::exception& e) {
      error_ = Error::Kind(e.what(), std::string(kRequestError));
    }
  }
}

template <typename R>
Status RemoteObject::Decode(std::string_view raw, R* result, std::string_view where) {
  if constexpr (std::is_same_v<R, RawJson>) {
    result->text = std::string(raw);
    return {};
  } else {
    try {
      nlohmann::json tree = nlohmann::json::parse(raw.empty() ? std::string_view("null") : raw);
      tree.get_to(*result);
    } catch (const std::exception& e) {
      return errors::Fail(Error::Kind(json::DecodeErrorText(e, where), std::string(kDecodeError)));
    }
    return {};
  }
}

}  // namespace kivo::pavo
