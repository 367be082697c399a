#include "pavo/session.h"

#include <atomic>
#include <charconv>

#include "platform/console/controls.h"
#include "platform/gofmt/gofmt.h"
#include "platform/interrupt/interrupt.h"
#include "platform/json/encode.h"
#include "platform/json/json.h"
#include "platform/sync/event.h"
#include "platform/tls/client_certificate.h"

namespace kivo::pavo {
using errors::Fail;
using Clock = std::chrono::steady_clock;

namespace {

constexpr size_t kOutgoingCapacity = 50;
// How often a waiting call looks at its context's cancellation.
constexpr std::chrono::milliseconds kCancelPoll{25};

constexpr std::string_view kReservedRequestIDKey = "kivo.pavo.reservedRequestID";
constexpr std::string_view kChangeListsKey = "kivo.pavo.ChangeLists";
constexpr std::string_view kMetricsCollectorKey = "kivo.pavo.metricsCollector";

Error RequestError(std::string message) {
  return Error::Kind(std::move(message), std::string(kRequestError));
}

// A received message, with whatever members could be read.
struct SocketInput {
  bool has_id = false;  // an "id" that is not null
  bool id_ok = false;   // ... and a request id
  int64_t id = 0;
  // Where "result" lies in the message, until the message itself becomes the result.
  std::string_view result_in_message;
  std::string result;
  std::optional<OrbError> error;
  std::string method;
  std::string params;
  std::vector<int> change;
  std::vector<int> close;
};

template <typename I>
bool ParseInt(std::string_view text, I* out) {
  auto r = std::from_chars(text.data(), text.data() + text.size(), *out);
  return r.ec == std::errc() && r.ptr == text.data() + text.size();
}

std::vector<int> ParseHandles(std::string_view array) {
  std::vector<int> out;
  auto elements = json::Elements(array);
  if (!elements) return out;
  for (std::string_view e : *elements) {
    int h = 0;
    if (ParseInt(e, &h)) out.push_back(h);
  }
  return out;
}

std::string DecodeString(std::string_view token) {
  auto s = json::Unquote(token);
  return s ? *s : std::string();
}

// The message as a protocol error names it: quoted, and cut short when long.
std::string Excerpt(std::string_view message) {
  constexpr size_t kMax = 200;
  if (message.size() <= kMax) return gofmt::Sprintf("%q", std::string(message));
  return gofmt::Sprintf("%q", std::string(message.substr(0, kMax))) + " (" + std::to_string(message.size()) +
         " bytes)";
}

Error ProtocolError(const std::string& what, std::string_view message) {
  return Error::Kind("the engine sent " + what + ": " + Excerpt(message), std::string(kProtocolError));
}

// The message must be a JSON object; members of other types than expected are left unset.
Expected<SocketInput> DecodeInput(std::string_view message) {
  SocketInput in;
  auto members = json::Members(message);
  if (!members) {
    if (auto st = json::Check(message); !st) {
      return Fail(ProtocolError("a message that is not JSON (" + st.error().message() + ")", message));
    }
    return Fail(ProtocolError("a message that is not a JSON-RPC object", message));
  }
  for (const auto& m : *members) {
    if (m.key == "id") {
      in.has_id = json::KindOf(m.value) != json::Kind::kNull;
      in.id_ok = ParseInt(m.value, &in.id) && in.id > 0;
    } else if (m.key == "result") {
      in.result_in_message = m.value;
    } else if (m.key == "error") {
      if (json::KindOf(m.value) != json::Kind::kObject) continue;
      OrbError e;
      if (auto fields = json::Members(m.value)) {
        for (const auto& f : *fields) {
          if (f.key == "code") {
            ParseInt(f.value, &e.code);
          } else if (f.key == "parameter") {
            e.parameter = DecodeString(f.value);
          } else if (f.key == "message") {
            e.message = DecodeString(f.value);
          }
        }
      }
      in.error = e;
    } else if (m.key == "method") {
      in.method = DecodeString(m.value);
    } else if (m.key == "params") {
      in.params = std::string(m.value);
    } else if (m.key == "change") {
      in.change = ParseHandles(m.value);
    } else if (m.key == "close") {
      in.close = ParseHandles(m.value);
    }
  }
  return in;
}

bool Matches(const std::vector<std::string>& topics, const std::string& topic) {
  if (topics.empty() || topics.front() == "*") return true;
  for (const auto& t : topics) {
    if (t == topic) return true;
  }
  return false;
}

// The default socket over the WebSocket client.
class WebSocket : public Socket {
 public:
  WebSocket(std::unique_ptr<ws::Conn> conn, uint64_t read_limit)
      : conn_(std::move(conn)), read_limit_(read_limit) {}
  Expected<std::string> ReadMessage() override { return Data(conn_->Read()); }
  Status WriteMessage(std::string_view message) override { return conn_->Write(message); }
  bool Asynchronous() const override { return true; }
  void ReadEach(MessageHandler on_message) override {
    conn_->ReadEach([this, on_message = std::move(on_message)](Expected<ws::Conn::Message> m) {
      return on_message(Data(std::move(m)));
    });
  }
  void WriteAsync(std::string message, WriteHandler done) override {
    conn_->WriteAsync(std::move(message), std::move(done));
  }
  void Close() override { conn_->Close(); }
  void CloseGracefully() override { conn_->CloseGracefully(); }
  void StartKeepalive(std::chrono::milliseconds interval, std::chrono::milliseconds timeout,
                      std::function<bool()> wanted) override {
    pong_timeout_ = timeout;
    conn_->StartKeepalive(interval, timeout, std::move(wanted));
  }

 private:
  // A message's text, or the read's error as the session reports it.
  Expected<std::string> Data(Expected<ws::Conn::Message> m) const {
    if (m) return std::move(m->data);
    const Error& e = m.error();
    if (e.kind() == ws::kNoPongError) {
      return Fail(Error::WrapAll(
          "lost the connection to the engine: it did not answer a ping within " + DurationText(pong_timeout_),
          {Error::Kind("connection lost", std::string(kConnectionLostError)), e}));
    }
    if (e.kind() == ws::kMessageTooBigError) {
      return Fail(Error::WrapAll("the engine sent a message of more than " + ByteSizeText(read_limit_) +
                                     ", the most a session takes",
                                 {Error::Kind("message too big", std::string(kMessageTooBigError)), e}));
    }
    if (e.kind() == ws::kPeerClosedError) {
      // The close frame's reason is the engine's text.
      return Fail(Error::WrapAll("the engine closed the connection: " + console::EscapeControls(e.message()),
                                 {Error::Kind("connection lost", std::string(kConnectionLostError)), e}));
    }
    return std::unexpected(e);
  }

  std::unique_ptr<ws::Conn> conn_;
  uint64_t read_limit_;
  std::chrono::milliseconds pong_timeout_{0};
};

std::mutex g_limits_mu;
SessionLimits g_limits;

size_t Bytes(const SessionMessage& m) { return m.Topic.size() + m.Content.size(); }

Error BacklogError(const SessionLimits& l) {
  return Error::Kind("the engine sent notifications faster than they were read: more than " +
                         std::to_string(l.unread_messages) + " of them or " + ByteSizeText(l.unread_bytes) +
                         " waited",
                     std::string(kBacklogError));
}

std::atomic<int64_t> g_greeting_ms{Deadlines{}.greeting.count()};
std::atomic<int64_t> g_ping_interval_ms{Deadlines{}.ping_interval.count()};
std::atomic<int64_t> g_pong_timeout_ms{Deadlines{}.pong_timeout.count()};

}  // namespace

Error CancelledError() { return Error::Kind("context canceled", std::string(kCancelledError)); }

Deadlines DefaultDeadlines() {
  using std::chrono::milliseconds;
  return Deadlines{milliseconds(g_greeting_ms.load()), milliseconds(g_ping_interval_ms.load()),
                   milliseconds(g_pong_timeout_ms.load())};
}

void SetDefaultDeadlines(const Deadlines& d) {
  g_greeting_ms = d.greeting.count();
  g_ping_interval_ms = d.ping_interval.count();
  g_pong_timeout_ms = d.pong_timeout.count();
}

SessionLimits DefaultLimits() {
  std::lock_guard lock(g_limits_mu);
  return g_limits;
}

void SetDefaultLimits(const SessionLimits& limits) {
  std::lock_guard lock(g_limits_mu);
  g_limits = limits;
}

std::string ByteSizeText(uint64_t bytes) {
  static constexpr std::pair<uint64_t, const char*> kUnits[] = {
      {uint64_t{1} << 30, "GiB"}, {uint64_t{1} << 20, "MiB"}, {uint64_t{1} << 10, "KiB"}};
  for (const auto& [unit, name] : kUnits) {
    if (bytes < unit) continue;
    // One decimal at most, without a trailing zero.
    uint64_t tenths = (bytes * 10 + unit / 2) / unit;
    std::string text = std::to_string(tenths / 10);
    if (tenths % 10 != 0) {
      text += '.';
      text += std::to_string(tenths % 10);
    }
    text += ' ';
    return text + name;
  }
  return std::to_string(bytes) + (bytes == 1 ? " byte" : " bytes");
}

std::string DurationText(std::chrono::milliseconds d) {
  auto ms = d.count();
  if (ms < 1000) return std::to_string(ms) + "ms";
  std::string text = std::to_string(ms / 1000);
  if (auto rest = ms % 1000; rest != 0) {
    std::string fraction = std::to_string(rest + 1000).substr(1);
    while (fraction.back() == '0') fraction.pop_back();
    text += "." + fraction;
  }
  return text + "s";
}

Context WithChangeLists(const Context& ctx, std::shared_ptr<ChangeLists> lists) {
  return ctx.WithValue(std::string(kChangeListsKey), std::move(lists));
}

Context WithMetricsCollector(const Context& ctx, std::shared_ptr<MetricsCollector> collector) {
  return ctx.WithValue(std::string(kMetricsCollectorKey), std::move(collector));
}

// ---- Param ----

void Param::EncodeString(std::string_view s) {
  text_ = json::QuoteString(s, json::EncodeOptions{.escape_html = false});
}

void Param::EncodeRaw(std::string_view raw) {
  auto c = json::Compact(raw);
  if (!c) {
    error_ = Error::Wrap("json: error calling MarshalJSON for type json.RawMessage: " + c.error().message(),
                         RequestError(c.error().message()));
    return;
  }
  text_ = std::move(*c);
}

void Param::EncodeDouble(double d) {
  auto n = json::FormatNumber(d);
  if (!n) {
    error_ = Error::Wrap(n.error().message(), RequestError(n.error().message()));
    return;
  }
  text_ = std::move(*n);
}

void Param::EncodeTree(const nlohmann::ordered_json& tree) {
  auto t = Marshal(tree);
  if (!t) {
    error_ = Error::Wrap(t.error().message(), RequestError(t.error().message()));
    return;
  }
  text_ = std::move(*t);
}

Expected<std::string> EncodeRequest(std::string_view method, int handle, int64_t id,
                                    const std::vector<Param>& params) {
  std::string out;
  size_t size = 96 + method.size();
  for (const auto& p : params) {
    if (p.error()) return Fail(p.error());
    size += p.text().size() + 1;
  }
  out.reserve(size);
  out += R"({"jsonrpc":"2.0","delta":false,"method":)";
  out += json::QuoteString(method, json::EncodeOptions{.escape_html = false});
  out += ",\"handle\":";
  out += std::to_string(handle);
  out += ",\"id\":";
  out += std::to_string(id);
  out += ",\"params\":[";
  for (size_t i = 0; i < params.size(); ++i) {
    if (i) out += ',';
    out += params[i].text();
  }
  out += "]}";
  return out;
}

// ---- RemoteObject ----

RemoteObject::RemoteObject(std::shared_ptr<Session> session, ObjectInterface record)
    : session_(std::move(session)), record_(std::move(record)) {}

Status RemoteObject::Call(const Context& ctx, std::string_view method, std::string* raw_result,
                          std::vector<Param> params) {
  Invocation inv{shared_from_this(), std::string(method), std::move(params)};
  InvocationResponse r = session_->Invoke(ctx, inv);
  if (r.error) return Fail(r.error);
  if (raw_result) *raw_result = std::move(r.result);
  return {};
}

void RemoteObject::CallAsync(const Context& ctx, std::string_view method, std::vector<Param> params,
                             std::function<void(const Error&, std::string)> done) {
  Invocation inv{shared_from_this(), std::string(method), std::move(params)};
  session_->InvokeAsync(
      ctx, inv, [done = std::move(done)](InvocationResponse r) { done(r.error, std::move(r.result)); });
}

std::shared_ptr<Channel<bool>> RemoteObject::ChangedChannel() {
  auto ch = std::make_shared<Channel<bool>>();
  std::lock_guard lock(mu_);
  if (closed_) {
    ch->Close();
  } else {
    changed_.push_back(ch);
  }
  return ch;
}

bool RemoteObject::IsClosed() const {
  std::lock_guard lock(mu_);
  return closed_;
}

void RemoteObject::SignalChanged() {
  std::lock_guard lock(mu_);
  for (const auto& ch : changed_) ch->Send(true);
}

void RemoteObject::SignalClosed() {
  std::lock_guard lock(mu_);
  if (closed_) return;
  closed_ = true;
  for (const auto& ch : changed_) ch->Close();
  changed_.clear();
}

// ---- Session ----

struct Session::PendingCall {
  int64_t id = 0;
  // Set once the call has its answer or the session's error; only its caller waits on it, and
  // is woken by it directly.
  sync::Event answered;
  std::mutex mu;  // the fields below
  Error error;    // set when the session ended while the call waited
  SocketInput response;
  Clock::time_point received;
  size_t size = 0;
  // A caller that does not wait: called once, by whoever takes the call out of the table.
  Session::InvokeDone done;
};

namespace {

// The outcome of an answered (or failed) call, without its change lists.
InvocationResponse Outcome(Session::PendingCall& call) {
  InvocationResponse r{"", call.id, Error()};
  std::lock_guard lock(call.mu);
  if (call.error) {
    r.error = call.error;
  } else if (call.response.error) {
    r.error = call.response.error->ToError();
  } else {
    r.result = std::move(call.response.result);
  }
  return r;
}

void Deliver(Session::PendingCall& call) {
  if (!call.done) return;
  Session::InvokeDone done = std::move(call.done);
  done(Outcome(call));
}

}  // namespace

std::shared_ptr<Session> Session::New(const Dialer& dialer) {
  std::shared_ptr<Session> s(new Session());
  s->dialer_ = dialer;
  std::weak_ptr<Session> weak = s;
  InterceptorContinuation chain = [raw = s.get()](const Context& ctx, const Invocation& inv) {
    return raw->InvokeRPC(ctx, inv);
  };
  for (auto it = s->dialer_.Interceptors.rbegin(); it != s->dialer_.Interceptors.rend(); ++it) {
    Interceptor interceptor = *it;
    chain = [interceptor, next = std::move(chain)](const Context& ctx, const Invocation& inv) {
      return interceptor(ctx, inv, next);
    };
  }
  s->chain_ = std::move(chain);
  return s;
}

Session::~Session() {
  if (loop_.joinable()) {
    // The loop thread may drop the last reference itself, as it ends.
    if (loop_.get_id() == std::this_thread::get_id()) {
      loop_.detach();
    } else {
      loop_.join();
    }
  }
  // The socket's own thread asks this session whether calls wait: it ends first.
  socket_.reset();
}

void Session::Start(std::unique_ptr<Socket> socket) {
  socket_ = std::move(socket);
  asynchronous_ = socket_->Asynchronous();
  // Announced before the loop starts, so that no message of the session can be logged first.
  if (dialer_.TrafficLogger) dialer_.TrafficLogger->Opened();
  if (dialer_.PingInterval.count() > 0 && dialer_.PongTimeout.count() > 0) {
    // The socket lives as long as the session, and the session until the loop has ended.
    socket_->StartKeepalive(dialer_.PingInterval, dialer_.PongTimeout, [this] { return HasPendingCalls(); });
  }
  interrupt_ = interrupt::OnInterrupt([this] { Interrupt(); });
  loop_ = std::thread([self = shared_from_this()]() mutable {
    self->Loop();
    self.reset();
  });
}

void Session::Loop() {
  if (asynchronous_) {
    ReadAsynchronously();
  } else {
    writer_ = std::thread([this] { WriterLoop(); });
    ReadSynchronously();
    writer_.join();
  }
  if (dialer_.TrafficLogger) dialer_.TrafficLogger->Closed();
  socket_->Close();
  {
    std::lock_guard lock(messages_mu_);
    for (auto& s : message_subscribers_) s.channel->Close();
    message_subscribers_.clear();
    messages_closed_ = true;
  }
  {
    std::lock_guard lock(change_mu_);
    for (auto& s : change_subscribers_) s.channel->Close();
    change_subscribers_.clear();
    changes_closed_ = true;
  }
  interrupt_.reset();
  {
    std::lock_guard lock(end_mu_);
    ended_ = true;
  }
  end_cv_.notify_all();
}

void Session::ReadSynchronously() {
  while (true) {
    Error write_error;
    {
      std::lock_guard lock(out_mu_);
      write_error = write_error_;
    }
    if (write_error) {
      End(write_error);
      break;
    }
    auto m = socket_->ReadMessage();
    Clock::time_point received = Clock::now();
    if (!m) {
      EndWithReadError(m.error());
      break;
    }
    if (auto st = HandleResponse(std::move(*m), received); !st) {
      // The writer may be blocked on a peer that no longer reads: the socket goes first.
      socket_->Close();
      End(st.error());
      break;
    }
  }
}

void Session::ReadAsynchronously() {
  std::mutex mu;
  std::condition_variable cv;
  bool ended = false;
  auto end = [&](const Error& e, bool read_error) {
    if (read_error) {
      EndWithReadError(e);
    } else {
      // The writer may be blocked on a peer that no longer reads: the socket goes first.
      socket_->Close();
      End(e);
    }
    // Notified under the lock: the waiter may return, and drop both, as soon as it is free.
    std::lock_guard lock(mu);
    ended = true;
    cv.notify_all();
  };
  // The handler runs on the socket's thread, and never again once it has ended the session,
  // which this thread waits for: what it refers to outlives it.
  socket_->ReadEach([this, &end](Expected<std::string> m) {
    if (!m) {
      end(m.error(), true);
      return false;
    }
    if (auto st = HandleResponse(std::move(*m), Clock::now()); !st) {
      end(st.error(), false);
      return false;
    }
    return true;
  });
  std::unique_lock lock(mu);
  cv.wait(lock, [&] { return ended; });
}

void Session::EndWithReadError(const Error& read_error) {
  // A failed write closes the socket: the session ends with the write's error.
  Error e;
  {
    std::lock_guard lock(out_mu_);
    e = write_error_ ? write_error_ : read_error;
  }
  End(e);
}

void Session::Interrupt() {
  if (socket_) socket_->CloseGracefully();
}

bool Session::HasPendingCalls() const {
  std::lock_guard lock(calls_mu_);
  return !pending_.empty();
}

void Session::WriterLoop() {
  while (true) {
    std::string message;
    {
      std::unique_lock lock(out_mu_);
      out_not_empty_.wait(lock, [&] { return !outgoing_.empty() || out_closed_; });
      if (out_closed_) return;
      message = std::move(outgoing_.front());
      outgoing_.pop_front();
      (void)TakeKeptLocked();  // the writer thread's socket: moved into the queue, nothing to hand over
    }
    out_not_full_.notify_one();
    if (auto st = socket_->WriteMessage(message); !st) {
      {
        std::lock_guard lock(out_mu_);
        if (!write_error_) write_error_ = st.error();
      }
      socket_->Close();
      return;
    }
  }
}

void Session::End(const Error& error) {
  std::unordered_map<int64_t, std::shared_ptr<PendingCall>> calls;
  {
    std::lock_guard lock(calls_mu_);
    calls.swap(pending_);
    terminal_ = error;
  }
  {
    std::lock_guard lock(out_mu_);
    out_closed_ = true;
    out_error_ = error;
    outgoing_.clear();
  }
  out_not_empty_.notify_all();
  out_not_full_.notify_all();
  {
    std::lock_guard lock(out_mu_);
    kept_.clear();
    kept_count_ = 0;
  }
  for (auto& [id, call] : calls) {
    {
      std::lock_guard lock(call->mu);
      call->error = error;
    }
    call->answered.Set();
    Deliver(*call);
  }
  std::unordered_map<int, std::shared_ptr<RemoteObject>> objects;
  {
    std::lock_guard lock(objects_mu_);
    objects.swap(objects_);
    objects_closed_ = true;
  }
  for (auto& [h, o] : objects) o->SignalClosed();
}

Status Session::HandleResponse(std::string message, Clock::time_point received) {
  if (dialer_.TrafficLogger) dialer_.TrafficLogger->Received(message);
  auto decoded = DecodeInput(message);
  if (!decoded) return std::unexpected(decoded.error());
  SocketInput& in = *decoded;
  std::vector<int> change = in.change;
  std::vector<int> close = in.close;
  if (!in.method.empty()) {
    if (auto st = EmitSessionMessage(SessionMessage{std::move(in.method), std::move(in.params)}); !st)
      return st;
  } else {
    std::shared_ptr<PendingCall> call;
    if (in.has_id) {
      // An answer nobody asked for would leave the call it was meant for waiting for ever.
      if (!in.id_ok) return Fail(ProtocolError("an answer whose id is not a request id", message));
      bool expected = false;
      call = TakeAnsweredCall(in.id, &expected);
      if (!call && !expected) {
        return Fail(ProtocolError(
            "an answer to request " + std::to_string(in.id) + ", which is not waiting for one", message));
      }
    }
    Status emitted = EmitChangeLists(change, close, call == nullptr);
    if (call) {
      const size_t size = message.size();
      if (!in.result_in_message.empty()) {
        // The result is most of a large answer: the message's own bytes become it.
        const size_t at = static_cast<size_t>(in.result_in_message.data() - message.data());
        const size_t length = in.result_in_message.size();
        in.result_in_message = {};
        message.resize(at + length);
        message.erase(0, at);
        in.result = std::move(message);
      }
      {
        std::lock_guard lock(call->mu);
        call->response = std::move(in);
        call->received = received;
        call->size = size;
      }
      call->answered.Set();
      Deliver(*call);
    }
    if (!emitted) return emitted;
  }
  HandleUpdates(change, close);
  return {};
}

Status Session::EmitSessionMessage(SessionMessage m) {
  const SessionLimits& limits = dialer_.Limits;
  const size_t bytes = Bytes(m);
  std::lock_guard lock(messages_mu_);
  for (const auto& s : message_subscribers_) {
    if (!Matches(s.topics, m.Topic)) continue;
    if (s.channel->TrySend(m, bytes, limits.unread_messages, limits.unread_bytes) ==
        Channel<SessionMessage>::Sent::kFull) {
      return Fail(BacklogError(limits));
    }
  }
  // The history keeps the latest notifications only: a session may run for long, and an engine
  // may send without end.
  history_bytes_ += bytes;
  history_.push_back(std::move(m));
  while (!history_.empty() &&
         (history_.size() > limits.history_messages || history_bytes_ > limits.history_bytes)) {
    history_bytes_ -= Bytes(history_.front());
    history_.pop_front();
  }
  return {};
}

Status Session::EmitChangeLists(const std::vector<int>& changed, const std::vector<int>& closed,
                                bool pushed) {
  if (changed.empty() && closed.empty()) return {};
  const SessionLimits& limits = dialer_.Limits;
  const size_t bytes = (changed.size() + closed.size()) * sizeof(int);
  std::lock_guard lock(change_mu_);
  for (const auto& s : change_subscribers_) {
    if (!pushed && s.pushed_only) continue;
    if (s.channel->TrySend(ChangeLists{changed, closed}, bytes, limits.unread_messages,
                           limits.unread_bytes) == Channel<ChangeLists>::Sent::kFull) {
      return Fail(BacklogError(limits));
    }
  }
  return {};
}

void Session::HandleUpdates(const std::vector<int>& changed, const std::vector<int>& closed) {
  if (changed.empty() && closed.empty()) return;
  std::vector<std::shared_ptr<RemoteObject>> to_change, to_close;
  {
    std::lock_guard lock(objects_mu_);
    for (int h : changed) {
      if (auto it = objects_.find(h); it != objects_.end()) to_change.push_back(it->second);
    }
    for (int h : closed) {
      if (auto it = objects_.find(h); it != objects_.end()) {
        to_close.push_back(it->second);
        objects_.erase(it);
      }
    }
  }
  for (auto& o : to_change) o->SignalChanged();
  for (auto& o : to_close) o->SignalClosed();
}

std::shared_ptr<RemoteObject> Session::GetOrCreateRemoteObject(const ObjectInterface& record) {
  {
    std::lock_guard lock(objects_mu_);
    if (!objects_closed_) {
      auto& slot = objects_[record.kHandle];
      if (!slot) slot = std::make_shared<RemoteObject>(shared_from_this(), record);
      return slot;
    }
  }
  // The session has ended (the loop may end it before the dial has made its first object): the
  // object is closed from the start and not kept, since a kept object would hold the session,
  // and the session it, for the rest of the process.
  auto object = std::make_shared<RemoteObject>(shared_from_this(), record);
  object->SignalClosed();
  return object;
}

Error Session::TerminalError() const {
  std::lock_guard lock(calls_mu_);
  return terminal_;
}

int64_t Session::TakeRequestID() {
  std::lock_guard lock(calls_mu_);
  return ++call_id_seq_;
}

std::shared_ptr<Session::PendingCall> Session::RemovePendingCall(int64_t id) {
  std::lock_guard lock(calls_mu_);
  auto it = pending_.find(id);
  if (it == pending_.end()) return nullptr;
  auto call = std::move(it->second);
  pending_.erase(it);
  return call;
}

std::shared_ptr<Session::PendingCall> Session::TakeAnsweredCall(int64_t id, bool* expected) {
  std::lock_guard lock(calls_mu_);
  auto it = pending_.find(id);
  if (it == pending_.end()) {
    *expected = late_.erase(id) > 0;
    return nullptr;
  }
  auto call = std::move(it->second);
  pending_.erase(it);
  return call;
}

std::pair<Context, int64_t> Session::WithReservedRequestID(const Context& ctx) {
  int64_t id = TakeRequestID();
  return {ctx.WithValue(std::string(kReservedRequestIDKey), std::make_shared<int64_t>(id)), id};
}

std::shared_ptr<Channel<SessionMessage>> Session::SessionMessageChannel(std::vector<std::string> topics) {
  auto ch = std::make_shared<Channel<SessionMessage>>();
  std::lock_guard lock(messages_mu_);
  // Counted as unread like the later ones: the history is far within the unread bounds.
  for (const auto& m : history_) {
    if (Matches(topics, m.Topic)) ch->Send(m, Bytes(m));
  }
  if (messages_closed_) {
    ch->Close();
  } else {
    message_subscribers_.push_back({std::move(topics), ch});
  }
  return ch;
}

std::shared_ptr<Channel<ChangeLists>> Session::ChangeListChannel(bool pushed_only) {
  auto ch = std::make_shared<Channel<ChangeLists>>();
  std::lock_guard lock(change_mu_);
  if (changes_closed_) {
    ch->Close();
  } else {
    change_subscribers_.push_back({pushed_only, ch});
  }
  return ch;
}

void Session::DisconnectFromServer() {
  if (socket_) socket_->Close();
  std::unique_lock lock(end_mu_);
  end_cv_.wait(lock, [&] { return ended_; });
}

InvocationResponse Session::Invoke(const Context& ctx, const Invocation& invocation) {
  return chain_(ctx, invocation);
}

void Session::SendCancelRequest(int64_t id) {
  int64_t cancel_id;
  {
    std::lock_guard lock(calls_mu_);
    cancel_id = ++call_id_seq_;
    late_.insert(cancel_id);
  }
  auto msg = EncodeRequest("CancelRequest", -1, cancel_id, {Param(id)});
  if (!msg) return;
  // A cancel never waits for room: the cancelled caller returns at once.
  (void)Queue(std::move(*msg), false);
}

Status Session::Queue(std::string message, bool wait) {
  std::unique_lock lock(out_mu_);
  if (wait) {
    ++room_waiters_;
    out_not_full_.wait(
        lock, [&] { return outgoing_.size() + in_flight_.load() < kOutgoingCapacity || out_closed_; });
    --room_waiters_;
  }
  if (out_closed_) return Fail(out_error_);
  if (asynchronous_) {
    ++in_flight_;
    // Handed over after the lock: the socket keeps the order in which messages reach it, and
    // a caller that loses the processor while handing over holds up no other caller.
    lock.unlock();
    socket_->WriteAsync(std::move(message), [this](const Status& st) { WriteDone(st); });
    return {};
  }
  outgoing_.push_back(std::move(message));
  lock.unlock();
  out_not_empty_.notify_one();
  return {};
}

Status Session::QueueBehind(std::string message) {
  std::vector<std::string> hand_over;
  {
    std::lock_guard lock(out_mu_);
    if (out_closed_) return Fail(out_error_);
    kept_.push_back(std::move(message));
    ++kept_count_;
    hand_over = TakeKeptLocked();
  }
  WriteAll(std::move(hand_over));
  return {};
}

std::vector<std::string> Session::TakeKeptLocked() {
  std::vector<std::string> hand_over;
  while (!kept_.empty() && !out_closed_ && outgoing_.size() + in_flight_.load() < kOutgoingCapacity) {
    std::string message = std::move(kept_.front());
    kept_.pop_front();
    --kept_count_;
    if (asynchronous_) {
      ++in_flight_;
      hand_over.push_back(std::move(message));
    } else {
      outgoing_.push_back(std::move(message));
      out_not_empty_.notify_one();
    }
  }
  return hand_over;
}

void Session::WriteAll(std::vector<std::string> messages) {
  for (auto& m : messages) socket_->WriteAsync(std::move(m), [this](const Status& st) { WriteDone(st); });
}

void Session::WriteDone(const Status& st) {
  if (!st) {
    std::lock_guard lock(out_mu_);
    if (!write_error_) write_error_ = st.error();
  }
  --in_flight_;
  // Read after the count went down: a message kept meanwhile is either seen here or saw the
  // room itself (QueueBehind looks at the count after it has kept the message).
  if (kept_count_.load() > 0) {
    std::vector<std::string> hand_over;
    {
      std::lock_guard lock(out_mu_);
      hand_over = TakeKeptLocked();
    }
    WriteAll(std::move(hand_over));
  }
  // A caller that counts the room and waits does both under the lock: taking it here, after the
  // count went down, means it either saw the room or is waiting and hears the notification.
  if (room_waiters_.load() > 0) {
    { std::lock_guard lock(out_mu_); }
    out_not_full_.notify_one();
  }
}

void Session::InvokeAsync(const Context& ctx, const Invocation& invocation, InvokeDone done) {
  if (!dialer_.Interceptors.empty() || ctx.CanBeCancelled() ||
      ctx.Value<MetricsCollector>(kMetricsCollectorKey) || ctx.Value<ChangeLists>(kChangeListsKey)) {
    done(Invoke(ctx, invocation));
    return;
  }
  auto reserved = ctx.Value<int64_t>(kReservedRequestIDKey);
  auto call = std::make_shared<PendingCall>();
  // Given before the call is in the table: its answer may come before the request has left.
  call->done = std::move(done);
  bool ended = false;
  if (auto refused = RegisterCall(call, reserved, &ended)) {
    InvokeDone refuse = std::move(call->done);
    refuse(std::move(*refused));
    return;
  }
  // Whoever takes the call out of the table tells its caller, once.
  auto fail = [&](const Error& e) {
    if (auto taken = RemovePendingCall(call->id)) {
      {
        std::lock_guard lock(taken->mu);
        taken->error = e;
      }
      Deliver(*taken);
    }
  };
  auto message = EncodeRequest(invocation.method, invocation.object ? invocation.object->Handle() : -1,
                               call->id, invocation.params);
  if (!message) return fail(message.error());
  if (dialer_.TrafficLogger) dialer_.TrafficLogger->Sent(*message);
  if (auto st = QueueBehind(std::move(*message)); !st) fail(st.error());
}

std::optional<InvocationResponse> Session::RegisterCall(const std::shared_ptr<PendingCall>& call,
                                                        const std::shared_ptr<int64_t>& reserved,
                                                        bool* ended) {
  std::lock_guard lock(calls_mu_);
  if (terminal_) {
    *ended = true;
    return InvocationResponse{"", ++call_id_seq_, terminal_};
  }
  call->id = reserved ? *reserved : ++call_id_seq_;
  if (pending_.contains(call->id)) {
    return InvocationResponse{"", call->id,
                              RequestError("request id " + std::to_string(call->id) + " is already in use")};
  }
  pending_.emplace(call->id, call);
  return std::nullopt;
}

InvocationResponse Session::InvokeRPC(const Context& ctx, const Invocation& invocation) {
  Clock::time_point start = Clock::now();
  auto metrics = ctx.Value<MetricsCollector>(kMetricsCollectorKey);
  auto reserved = ctx.Value<int64_t>(kReservedRequestIDKey);
  auto call = std::make_shared<PendingCall>();
  size_t request_size = 0;
  Clock::time_point write_time = start;
  auto fill_metrics = [&] {
    if (!metrics) return;
    std::lock_guard lock(metrics->mu);
    std::lock_guard call_lock(call->mu);
    metrics->metrics =
        InvocationMetrics{start, write_time, call->received, Clock::now(), request_size, call->size};
  };

  bool ended = false;
  if (auto refused = RegisterCall(call, reserved, &ended)) {
    if (ended && metrics) {
      std::lock_guard mlock(metrics->mu);
      metrics->metrics = InvocationMetrics{start, start, start, start, 0, 0};
    }
    return std::move(*refused);
  }

  auto message = EncodeRequest(invocation.method, invocation.object ? invocation.object->Handle() : -1,
                               call->id, invocation.params);
  if (!message) {
    RemovePendingCall(call->id);
    return {"", call->id, message.error()};
  }
  request_size = message->size();
  if (dialer_.TrafficLogger) dialer_.TrafficLogger->Sent(*message);

  write_time = Clock::now();
  if (auto st = Queue(std::move(*message), true); !st) {
    RemovePendingCall(call->id);
    fill_metrics();
    return {"", call->id, st.error()};
  }

  bool cancelled = false;
  // A call that nothing can cancel sleeps until its answer: with hundreds of calls waiting on a
  // slow link, looking at the context every few milliseconds costs more than the calls.
  if (!ctx.CanBeCancelled()) call->answered.Wait();
  while (!call->answered.IsSet()) {
    if (ctx.Cancelled()) {
      cancelled = true;
      break;
    }
    call->answered.WaitFor(kCancelPoll);
  }
  if (cancelled) {
    // The call may have been answered meanwhile; it then stays answered. Its answer may
    // still come after the cancel: that one is expected and dropped.
    bool removed = false;
    {
      std::lock_guard lock(calls_mu_);
      removed = pending_.erase(call->id) > 0;
      if (removed) late_.insert(call->id);
    }
    if (removed) {
      SendCancelRequest(call->id);
      fill_metrics();
      return {"", call->id, CancelledError()};
    }
    call->answered.Wait();
  }

  InvocationResponse r{"", call->id, Error()};
  {
    std::lock_guard lock(call->mu);
    if (call->error) {
      r.error = call->error;
    } else if (call->response.error) {
      r.error = call->response.error->ToError();
    } else {
      r.result = std::move(call->response.result);
      if (auto lists = ctx.Value<ChangeLists>(kChangeListsKey)) {
        lists->Changed = call->response.change;
        lists->Closed = call->response.close;
      }
    }
  }
  fill_metrics();
  return r;
}

// ---- Dialer ----

Expected<std::unique_ptr<Socket>> DialWebSocket(const Dialer& dialer, const Context& ctx,
                                                const std::string& url, const ws::Headers& headers) {
  ws::Options o;
  o.tls = dialer.TLSClientConfig;
  o.proxy = dialer.Proxy;
  o.jar = dialer.Jar;
  o.headers = headers;
  o.dial_timeout = dialer.DialTimeout;
  o.tls_handshake_timeout = dialer.TLSHandshakeTimeout;
  o.handshake_timeout = dialer.HandshakeTimeout;
  o.read_limit = dialer.Limits.message_bytes;
  if (url.starts_with("wss:")) {
    // Made here, so that the session can tell when the engine asked for a client certificate.
    // Settings it cannot load are left to the dial, which names them in their turn.
    if (auto tls_context = tls::ClientContext::Create(o.tls)) o.tls_context = *tls_context;
  }
  auto conn = ws::Conn::Dial(ctx, url, o);
  if (!conn) {
    const ws::DialError& d = conn.error();
    if (d.response && dialer.OnHandshakeResponse) dialer.OnHandshakeResponse(*d.response);
    const Error& e = d.error;
    // Such an engine ends the connection after the handshake; what the socket then meets (an end
    // of file, an alert, an upgrade answer without a header) does not say why. An engine that took
    // the connection without a certificate and answered the upgrade said why itself.
    const bool answered = d.response && !d.response->headers.empty();
    if (o.tls_context && tls::ClientCertificateMissing(*o.tls_context) && !answered) {
      return Fail(tls::ClientCertificateError());
    }
    if (e.kind() == ws::kHandshakeError) {
      return Fail(Error::Wrap(std::to_string(e.code()) + " from ws server: " + e.message(), e));
    }
    if (e.message().find("Proxy Authentication") != std::string::npos) {
      return Fail(Error::Wrap(
          "proxy authentication failed: the proxy asks for an authentication that pavo does not support; "
          "pavo supports only proxies with HTTP basic authentication",
          e));
    }
    if (e.kind() == ws::kTimeoutError) {
      return Fail(Error::WrapAll("context deadline exceeded",
                                 {Error::Kind("context deadline exceeded", std::string(kDeadlineError)), e}));
    }
    return Fail(e);
  }
  if (dialer.OnHandshakeResponse) dialer.OnHandshakeResponse((*conn)->handshake_response());
  return std::unique_ptr<Socket>(new WebSocket(std::move(*conn), o.read_limit));
}

Expected<std::shared_ptr<RemoteObject>> Dialer::DialRaw(const Context& ctx, const std::string& url,
                                                        const ws::Headers& headers) const {
  std::shared_ptr<Session> s = Session::New(*this);
  Expected<std::unique_ptr<Socket>> socket = s->dialer_.CreateSocket
                                                 ? s->dialer_.CreateSocket(ctx, url, headers)
                                                 : DialWebSocket(s->dialer_, ctx, url, headers);
  if (!socket) return std::unexpected(socket.error());
  s->Start(std::move(*socket));
  return s->GetOrCreateRemoteObject(ObjectInterface{"Global", -1, "", ""});
}

}  // namespace kivo::pavo
