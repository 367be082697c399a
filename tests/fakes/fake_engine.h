// A fake engine on loopback for tests: HTTP and WebSocket (JSON-RPC 2.0) on one port, plain
// or TLS. It records every handshake and HTTP request and every frame it receives, greets
// each connection with the "OnConnected" notification (or what a test sets instead), and
// answers engine methods from a small in-memory app model. Tests can replace the answer of
// any method, delay answers, hold a batch of answers and send them out of order, push frames,
// stop reading, and drop connections.
//
// To answer a new method, add a case to FakeEngine::Answer (fake_engine.cpp), or give a test
// its own handler with Handle.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tests/fakes/certs.h"

namespace kivo::fakes {

using Json = nlohmann::json;

struct EngineRequest {
  std::string frame;  // as received
  std::string method;
  int handle = 0;
  int64_t id = 0;
  std::vector<std::string> raw_params;  // each parameter's bytes, as received
  Json params;                          // the parameters, parsed
  size_t connection = 0;                // which connection (from 1, in accept order)
};

struct EngineReply {
  std::string result = "{}";  // raw JSON of "result"
  struct Failure {
    int code = 0;
    std::string parameter;
    std::string message;
  };
  std::optional<Failure> error;
  std::vector<int> change;
  std::vector<int> close;
  std::chrono::milliseconds delay{0};
  bool none = false;  // never answer
  // Sent before the answer: `notifications` copies of the frame `notification`, each written once
  // the one before it has gone, so a flood of any size costs the fake no memory. SIZE_MAX: without
  // end, until the connection goes.
  size_t notifications = 0;
  std::string notification;
  // The answer starts and never ends: after its first bytes, fragments of it follow one another
  // until the connection goes.
  bool endless = false;
  // The answer goes out as one frame whose bytes follow one another `drip_bytes` at a time,
  // `drip_every` apart, as over a slow link; nothing is read meanwhile, so a ping waits behind
  // the frame (0: all at once).
  size_t drip_bytes = 0;
  std::chrono::milliseconds drip_every{0};
  // Held back until `after_method` has arrived `after_count` more times on any connection, and
  // sent right after the answer to the last of them (0: not held).
  std::string after_method;
  size_t after_count = 0;
  // A handler's "answer from the app model after all" (keeping delay, after_method and
  // after_count).
  bool pass = false;

  static EngineReply Result(std::string raw) {
    EngineReply r;
    r.result = std::move(raw);
    return r;
  }
  static EngineReply Error(int code, std::string parameter, std::string message) {
    EngineReply r;
    r.error = Failure{code, std::move(parameter), std::move(message)};
    return r;
  }
  static EngineReply None() {
    EngineReply r;
    r.none = true;
    return r;
  }
  static EngineReply Pass() {
    EngineReply r;
    r.pass = true;
    return r;
  }
};

struct HttpRecord {
  std::string method;
  std::string target;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  // The first value of name (without regard to case), or "".
  std::string Header(std::string_view name) const;
};

struct HttpRoute {
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
};

class FakeEngine {
 public:
  struct Options {
    bool tls = false;
    Pem identity{};  // the server's certificate and key when tls
    // Every message goes out as one frame, as some engines send them, instead of frames of a
    // few kilobytes.
    bool whole_frames = false;
  };
  FakeEngine();
  explicit FakeEngine(Options options);
  ~FakeEngine();
  FakeEngine(const FakeEngine&) = delete;
  FakeEngine& operator=(const FakeEngine&) = delete;

  uint16_t port() const { return port_; }
  // "ws://127.0.0.1:port" + path ("wss://" with TLS).
  std::string Url(std::string_view path = "/app/engineData") const;
  // "http://127.0.0.1:port" ("https://" with TLS).
  std::string HttpUrl() const;

  // ---- handshake ----
  // The frames sent right after a WebSocket connection is accepted (default: OnConnected with
  // SESSION_CREATED).
  void SetGreeting(std::vector<std::string> frames);
  static std::string OnConnected(std::string_view session_state);
  // Answers upgrade requests with this status and body instead of accepting them.
  void RefuseHandshakes(int status, std::string body = "");
  // Set-Cookie lines added to the 101 answer.
  void SetHandshakeCookies(std::vector<std::string> lines);
  // Other fields added to the 101 answer (an extension or a subprotocol it chooses).
  void SetHandshakeHeaders(std::vector<std::pair<std::string, std::string>> fields);
  // Accepts TCP connections and never answers what they send.
  void StallHandshakes(bool stall);
  std::vector<HttpRecord> handshakes() const;

  // ---- HTTP on the same port ----
  // Default: "/tov/csrftoken" answers 204 with "Kivo-Csrf-Token: fake-csrf-token".
  void SetHttpRoute(std::string path, HttpRoute route);
  std::vector<HttpRecord> http_requests() const;

  // ---- methods ----
  using Handler = std::function<EngineReply(const EngineRequest&)>;
  // Answers method with handler instead of the app model.
  void Handle(std::string method, Handler handler);
  // Answers method with reply when its key is `key`: the entity's id (a variable's name) for a
  // call on an entity's handle, else the first parameter when it is a text. Other calls of the
  // method are answered as before.
  void FailCall(std::string method, std::string key, EngineReply reply);
  // Holds the next `count` answers and then sends them all in a shuffled order.
  void HoldReplies(size_t count, uint32_t seed = 1);
  // Every answer waits this long before it is sent.
  void SetDelay(std::chrono::milliseconds delay);

  // ---- pushing, pausing, dropping ----
  // Sends a frame on every open WebSocket connection.
  void Push(std::string frame);
  // Stops reading frames after the next one on every connection (the peer's writes then
  // back up).
  void PauseReading();
  // Closes every connection's TCP socket at once, without a close frame.
  void DropConnections();
  // Goes silent when `method` next arrives, as a peer that died without closing: from then on
  // the connection reads nothing (so pings go unanswered), answers nothing and stays open.
  void FreezeAtMethod(std::string method);
  // When `method` next arrives, sends `bytes` as they stand, past the WebSocket framing (a close
  // frame, a frame the peer must refuse), and then goes silent as FreezeAtMethod does: reads
  // nothing, sends nothing more and keeps the TCP connection open.
  void BreakAtMethod(std::string method, std::string bytes);
  // From now on every connection reads `bytes` of what the peer sends every `every`, as an
  // engine on a slow link: the peer's long writes back up behind it. Call before the peer
  // connects (it also shrinks the receive buffer of the connections accepted later).
  void ReadSlowly(size_t bytes, std::chrono::milliseconds every);
  // Sends a close frame with this code and reason on every connection.
  void CloseConnections(int code, std::string reason);
  // The pings received and the codes of the close frames received, over all connections.
  size_t pings() const;
  std::vector<int> close_frames() const;
  // Waits until a close frame has arrived, or the time-out passes.
  bool WaitForCloseFrame(std::chrono::milliseconds timeout) const;
  // Drops the connection as soon as request number n (from 1, counted over the server's
  // life) arrives, without answering it.
  void DropAtRequest(size_t n);
  size_t open_connections() const;
  // Waits until n connections are open, or the time-out passes; false on the time-out.
  bool WaitForOpenConnections(size_t n, std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;
  // The TCP segments with data that arrived on the open connections so far: frames written
  // together arrive in one.
  uint32_t data_segments_in() const;

  // ---- records ----
  std::vector<std::string> frames() const;
  std::vector<EngineRequest> requests() const;
  // Waits until pred holds for the requests received so far, or the time-out passes.
  bool WaitForRequests(const std::function<bool(const std::vector<EngineRequest>&)>& pred,
                       std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;

  // ---- the app model ----
  struct Entity {
    std::string type;         // the generic type ("sheet", "measure", ...)
    std::string properties;   // raw JSON
    std::string parent = {};  // objects: the id of the parent object, empty for none
    bool published = false;
  };
  struct App {
    std::string id;
    std::string title;
    std::string script;
    std::string properties = "{}";
    std::vector<std::string> states;
    // By kind ("object", "measure", "dimension", "bookmark", "variable") then id (variables:
    // name).
    std::map<std::string, std::map<std::string, Entity>> entities;
    // In the order they were made, as the engine lists them; each holds its "kId".
    std::vector<Json> connections;
    std::map<std::string, Json> fields;       // by name: a FieldDescription
    // Script, reload and save: what the app was told.
    std::vector<std::string> saves;  // "DoSave" or "SaveObjects", in order
    std::optional<int> fetch_limit;  // the last SetFetchLimit
    int reloads = 0;                 // DoReload calls answered with success
    // Evaluation: the data rows (field name to value text) that hypercubes group and count.
    std::vector<std::map<std::string, std::string>> rows;
    // Data model: the tables (TableRecord) and source keys (SourceKeyRecord) that
    // GetTablesAndKeys gives (no tables: one table "Table1" of all fields, none without fields),
    // the field list's order (default: the names of `fields`), and each field's values with their
    // frequencies, most frequent first, as value lists give them.
    std::vector<Json> tables;
    std::vector<Json> keys;
    std::vector<std::string> field_order;
    std::map<std::string, std::vector<std::pair<std::string, int>>> values;
    // Error injection: calls on this app's handles whose method (or method, a newline and the
    // first parameter) is a key are answered with that error.
    std::map<std::string, EngineReply::Failure> failures;
  };
  // Adds an app (or replaces the one with that id).
  void AddApp(App app);
  std::optional<App> GetApp(const std::string& id) const;
  std::vector<std::string> app_ids() const;

  // ---- reload ----
  struct ReloadScript {
    size_t polls = 0;                           // DoReload answers after this many GetProgress queries
    std::vector<std::string> progress;          // raw kProgressData answers in turn, then {}
    bool result = true;                         // DoReload's kReturn
    std::optional<EngineReply::Failure> error;  // DoReload fails with this instead
  };
  void SetReload(ReloadScript script);

  struct Impl;

 private:
  friend struct Impl;
  // The app model's answer to a request on connection state `conn`.
  struct ConnectionState;
  EngineReply Answer(const EngineRequest& request, ConnectionState& conn);
  EngineReply AnswerGlobal(const EngineRequest& request, ConnectionState& conn);
  EngineReply AnswerDoc(const EngineRequest& request, ConnectionState& conn, const std::string& app_id);
  EngineReply AnswerEntity(const EngineRequest& request, ConnectionState& conn, int handle);

  std::unique_ptr<Impl> impl_;
  uint16_t port_ = 0;
  bool tls_ = false;

  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  std::vector<std::string> greeting_;
  std::optional<std::pair<int, std::string>> refuse_;
  std::vector<std::string> handshake_cookies_;
  bool stall_ = false;
  std::vector<HttpRecord> handshakes_;
  std::vector<HttpRecord> http_requests_;
  std::map<std::string, HttpRoute> routes_;
  std::map<std::string, Handler> handlers_;
  std::map<std::pair<std::string, std::string>, EngineReply> failures_;
  size_t hold_count_ = 0;
  uint32_t hold_seed_ = 1;
  std::chrono::milliseconds delay_{0};
  size_t drop_at_ = 0;
  std::vector<std::string> frames_;
  std::vector<EngineRequest> requests_;
  size_t pings_ = 0;
  std::string freeze_at_;
  std::string break_bytes_;  // sent when freeze_at_ arrives
  std::vector<std::pair<std::string, std::string>> handshake_headers_;
  std::vector<int> close_frames_;
  std::map<std::string, App> apps_;
  int next_app_ = 1;
  ReloadScript reload_;
  size_t progress_served_ = 0;
};

}  // namespace kivo::fakes
