/*
 * Plays the server side of an engine on a loopback port: plain HTTP requests are answered from a
 * route table, and upgraded connections carry JSON-RPC over WebSocket. A frame is parsed,
 * recorded, answered by a test's handler or by the in-memory app model, and then sent through
 * whatever fault, delay or reordering the test has set. Scripts, records and apps are guarded by
 * mu_, with cv_ waking the tests that wait; sockets and queues belong to one io thread, which test
 * threads reach by posting to it. Handles and selections belong to a single connection, while apps
 * are shared by all of them.
 */
#include "tests/fakes/fake_engine.h"

#include <algorithm>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <cstdio>
#include <deque>
#include <functional>
#include <future>
#include <random>
#include <set>
#include <thread>

#include "platform/ascii/ascii.h"
#include "platform/json/json.h"
#include "tests/fakes/tcp_segments.h"

namespace kivo::fakes {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
namespace websocket = boost::beast::websocket;
namespace assl = boost::asio::ssl;
using tcp = boost::asio::ip::tcp;
using ErrorCode = boost::system::error_code;

namespace {

// Copies the strings out of the request, because the connection reuses its request object for the
// next one while the record stays for the test.
HttpRecord Record(const bhttp::request<bhttp::string_body>& req) {
  HttpRecord r;
  r.method = std::string(req.method_string());
  r.target = std::string(req.target());
  for (const auto& f : req) r.headers.emplace_back(std::string(f.name_string()), std::string(f.value()));
  r.body = req.body();
  return r;
}

// The result is spliced in as text, so its bytes reach the client just as the handler wrote them;
// it must therefore be valid JSON itself. Id 7 with result {} and change [3] gives
// {"jsonrpc":"2.0","id":7,"result":{},"change":[3]}. An error takes the place of the result, and
// empty change and close lists are left out.
std::string Reply(int64_t id, const EngineReply& reply) {
  Json out = Json::object();
  std::string text = R"({"jsonrpc":"2.0","id":)" + std::to_string(id);
  if (reply.error) {
    Json e = {{"code", reply.error->code},
              {"parameter", reply.error->parameter},
              {"message", reply.error->message}};
    text += ",\"error\":" + e.dump();
  } else {
    text += ",\"result\":" + reply.result;
  }
  if (!reply.change.empty()) text += ",\"change\":" + Json(reply.change).dump();
  if (!reply.close.empty()) text += ",\"close\":" + Json(reply.close).dump();
  text += "}";
  return text;
}

// A frame that cannot be split into members still gives a request, with its text in frame and an
// empty method, so it is recorded and answered like the others. Members other than the four named
// here are passed over.
EngineRequest Parse(std::string frame) {
  EngineRequest r;
  r.frame = std::move(frame);
  auto members = json::Members(r.frame);
  if (!members) return r;
  for (const auto& m : *members) {
    if (m.key == "method") {
      r.method = json::Unquote(m.value).value_or("");
    } else if (m.key == "handle") {
      r.handle = std::atoi(std::string(m.value).c_str());
    } else if (m.key == "id") {
      r.id = std::atoll(std::string(m.value).c_str());
    } else if (m.key == "params") {
      // Each parameter is kept twice: as its exact text, for values that must come back unchanged,
      // and parsed, for reading members.
      if (auto elements = json::Elements(m.value)) {
        for (auto e : *elements) r.raw_params.emplace_back(e);
      }
      // With exceptions off, bad text gives a discarded value, which is no array, so the readers
      // below treat it as having no parameters.
      r.params = Json::parse(m.value, nullptr, false);
    }
  }
  return r;
}

// Gives "" for a parameter that is missing or not a string, so callers cannot tell those from an
// empty one.
std::string ParamString(const EngineRequest& r, size_t i) {
  if (!r.params.is_array() || r.params.size() <= i || !r.params[i].is_string()) return "";
  return r.params[i].get<std::string>();
}

Json ParamJson(const EngineRequest& r, size_t i) {
  if (!r.params.is_array() || r.params.size() <= i) return Json();
  return r.params[i];
}

// A missing parameter gives the text "null", which is still valid JSON when it is later spliced
// into an answer.
std::string RawParam(const EngineRequest& r, size_t i) {
  return i < r.raw_params.size() ? r.raw_params[i] : "null";
}

// Empty arguments leave their members out: type "Field" with handle 4 and two empty strings gives
// a kReturn with just kType and kHandle.
std::string ReturnHandle(const std::string& type, int handle, const std::string& generic_type,
                         const std::string& id) {
  Json o = Json::object();
  if (!type.empty()) o["kType"] = type;
  o["kHandle"] = handle;
  if (!generic_type.empty()) o["kGenericType"] = generic_type;
  if (!id.empty()) o["kGenericId"] = id;
  return Json{{"kReturn", o}}.dump();
}

// Engine type names by entity kind. AnswerDoc reads the table with at(), so a new kind needs a row
// here; without one the lookup throws and the call is answered with an error.
const std::map<std::string, std::string>& KindTypes() {
  static const std::map<std::string, std::string> m = {{"object", "GenericObject"},
                                                       {"measure", "GenericMeasure"},
                                                       {"dimension", "GenericDimension"},
                                                       {"bookmark", "GenericBookmark"},
                                                       {"variable", "GenericVariable"}};
  return m;
}

// ---- evaluation: hypercubes over the app's rows ----

using Rows = std::vector<std::map<std::string, std::string>>;
using Selections = std::map<std::string, std::string>;

// A row that lacks a selected field does not match; with no selections every row does.
bool RowMatches(const std::map<std::string, std::string>& row, const Selections& selections) {
  for (const auto& [field, value] : selections) {
    auto it = row.find(field);
    if (it == row.end() || it->second != value) return false;
  }
  return true;
}

// A value no row has cannot be selected; one that no row has together with the other
// selections is accepted but does not hold (as when it is excluded by them).
bool SelectInRows(const Rows& rows, Selections& selections, const std::string& field,
                  const std::string& value) {
  // An app without rows has nothing to check a value against, so the selection is simply taken.
  if (rows.empty()) {
    selections[field] = value;
    return true;
  }
  bool known = std::any_of(rows.begin(), rows.end(), [&](const auto& row) {
    auto it = row.find(field);
    return it != row.end() && it->second == value;
  });
  if (!known) return false;
  // Tried on a copy, so the other selections survive a conflict. With rows {A:1, B:x} and {A:2,
  // B:y} and A=1 selected, B=y is a known value but shares no row with A=1: A=1 stays, B holds
  // nothing, and the call still returns true.
  Selections trial = selections;
  trial[field] = value;
  if (std::any_of(rows.begin(), rows.end(), [&](const auto& row) { return RowMatches(row, trial); })) {
    selections = std::move(trial);
  } else {
    // This also removes an earlier selection in the same field: the new value has replaced it,
    // even though the new one does not hold.
    selections.erase(field);
  }
  return true;
}

// Whole numbers lose their decimals: 3.0 gives "3", while 2.5 gives "2.500000" as std::to_string
// writes it.
std::string NumberText(double v) {
  if (v == static_cast<double>(static_cast<int64_t>(v))) return std::to_string(static_cast<int64_t>(v));
  return std::to_string(v);
}

// "Count(F)" and "Sum(F)" over a group of rows; any other expression gives "-".
Json MeasureCell(const std::string& expr,
                 const std::vector<const std::map<std::string, std::string>*>& group) {
  // Gives the text between the brackets when the expression is exactly one call of fn.
  // "Sum(Sales)" has 10 characters, so 10 - 3 - 2 = 5 are taken from position 4: "Sales". "Sum()"
  // is too short and gives nothing.
  auto arg = [&](std::string_view fn) -> std::optional<std::string> {
    if (expr.size() > fn.size() + 2 && expr.starts_with(fn) && expr[fn.size()] == '(' && expr.back() == ')') {
      return expr.substr(fn.size() + 1, expr.size() - fn.size() - 2);
    }
    return std::nullopt;
  };
  if (auto f = arg("Count")) {
    double n = 0;
    // Counts the rows in which the field is present, whatever its value, and repeated values count
    // each time.
    for (const auto* row : group) n += row->contains(*f) ? 1 : 0;
    return {{"kText", NumberText(n)}, {"kNum", n}};
  }
  if (auto f = arg("Sum")) {
    double sum = 0;
    for (const auto* row : group) {
      // A row without the field adds nothing, and text that does not begin with a number adds 0,
      // as atof reads it.
      if (auto it = row->find(*f); it != row->end()) sum += std::atof(it->second.c_str());
    }
    return {{"kText", NumberText(sum)}, {"kNum", sum}};
  }
  return {{"kText", "-"}, {"kNum", "NaN"}};
}

// A computed table. A line of the matrix holds one cell per dimension and then one per measure, in
// the order of the definition; unknown_dimension runs parallel to dimensions.
struct Cube {
  std::vector<std::string> dimensions, measures;
  std::vector<bool> unknown_dimension;
  std::vector<std::vector<Json>> matrix;
};

// Groups the selected rows by their dimension values and computes the measures per group. Rows
// with Region N, S and N and the measure Count(Region) give two lines: N with 2, then S with 1.
// The lines come out sorted by key because the groups live in a std::map.
Cube ComputeCube(const Json& def, const Rows& rows, const Selections& selections) {
  Cube cube;
  for (const auto& d : def.value("kDimensions", Json::array())) {
    Json defs =
        d.is_object() && d.contains("kDef") ? d["kDef"].value("kFieldDefs", Json::array()) : Json::array();
    // A dimension without a usable definition still gets an entry, with an empty name, so that
    // column positions keep matching the definition. Just the first field of a dimension counts.
    cube.dimensions.push_back(!defs.empty() && defs[0].is_string() ? defs[0].get<std::string>() : "");
  }
  for (const auto& mdef : def.value("kMeasures", Json::array())) {
    cube.measures.push_back(mdef.is_object() && mdef.contains("kDef") ? mdef["kDef"].value("kDef", "") : "");
  }
  for (const auto& d : cube.dimensions) {
    // Without rows there is no telling which fields exist, so no dimension is marked unknown.
    bool known = rows.empty() ||
                 std::any_of(rows.begin(), rows.end(), [&](const auto& row) { return row.contains(d); });
    cube.unknown_dimension.push_back(!known);
  }
  std::map<std::vector<std::string>, std::vector<const std::map<std::string, std::string>*>> groups;
  // Puts the empty key in up front, so a cube of measures alone has its one total line even when
  // no row matches; Count then gives 0 instead of the line being absent.
  if (cube.dimensions.empty()) groups[{}];
  for (const auto& row : rows) {
    if (!RowMatches(row, selections)) continue;
    std::vector<std::string> key;
    for (const auto& d : cube.dimensions) {
      auto it = row.find(d);
      // Rows that lack the field are grouped together under "-".
      key.push_back(it == row.end() ? "-" : it->second);
    }
    // The groups point into the caller's rows, which have to stay unchanged until the cells have
    // been computed.
    groups[key].push_back(&row);
  }
  for (const auto& [key, group] : groups) {
    std::vector<Json> line;
    for (const auto& k : key) line.push_back({{"kText", k}, {"kNum", "NaN"}});
    for (const auto& m : cube.measures) line.push_back(MeasureCell(m, group));
    cube.matrix.push_back(std::move(line));
  }
  return cube;
}

Json CubePage(const Cube& cube, const Json& page) {
  int top = page.value("kTop", 0), left = page.value("kLeft", 0);
  int width = page.value("kWidth", 0), height = page.value("kHeight", 0);
  Json matrix = Json::array();
  for (int i = std::max(top, 0); i < top + height && i < static_cast<int>(cube.matrix.size()); ++i) {
    Json line = Json::array();
    const auto& row = cube.matrix[i];
    for (int j = std::max(left, 0); j < left + width && j < static_cast<int>(row.size()); ++j)
      line.push_back(row[j]);
    matrix.push_back(line);
  }
  // The area reports the lines really given, 2 in a window cut short from 5, while the width is
  // repeated as it was asked for.
  int got = static_cast<int>(matrix.size());
  return {{"kMatrix", matrix},
          {"kArea", {{"kLeft", left}, {"kTop", top}, {"kWidth", width}, {"kHeight", got}}}};
}

// The size describes the whole cube, not the pages sent with it, so a client can tell how much is
// left to fetch. Two dimensions and one measure over 4 groups give kcx 3 and kcy 4.
Json CubeLayout(const Cube& cube, const Json& def) {
  Json dims = Json::array(), measures = Json::array(), pages = Json::array();
  for (size_t i = 0; i < cube.dimensions.size(); ++i) {
    Json info = {{"kFallbackTitle", cube.dimensions[i]}};
    // An unknown dimension is reported in its own info while the rest of the cube is still
    // computed, with "-" in that column.
    if (cube.unknown_dimension[i]) info["kError"] = {{"kErrorCode", 7005}};
    dims.push_back(info);
  }
  for (const auto& m : cube.measures) measures.push_back({{"kFallbackTitle", m}});
  for (const auto& p : def.value("kInitialDataFetch", Json::array())) pages.push_back(CubePage(cube, p));
  return {{"kSize", {{"kcx", cube.dimensions.size() + cube.measures.size()}, {"kcy", cube.matrix.size()}}},
          {"kDimensionInfo", dims},
          {"kMeasureInfo", measures},
          {"kDataPages", pages}};
}

}  // namespace

// Names compare without regard to case and the first match wins. An absent header and an empty one
// both give "".
std::string HttpRecord::Header(std::string_view name) const {
  for (const auto& [n, v] : headers) {
    if (ascii::EqualFold(n, name)) return v;
  }
  return "";
}

// What the engine remembers for one session. It lives in the connection object, so a client that
// connects again starts with no handles, no active app and no selections.
struct FakeEngine::ConnectionState {
  size_t number = 0;
  std::string active_app;
  struct HandleEntry {
    std::string kind;  // "doc", an entity kind, "field", "session"
    std::string app;
    std::string id;
  };
  std::map<int, HandleEntry> handles;
  // The inverse of handles, from kind, app and id to the number already given out; HandleFor fills
  // both together.
  std::map<std::string, int> by_key;
  // Evaluation: the field selections that hold in this session, by field.
  std::map<std::string, std::string> selections;
  int next_handle = 1;
  // Asking twice for the same thing gives the same number: if OpenDoc got 1, GetActiveDoc gives 1
  // again, not 2. Numbers start at 1, which leaves 0 free to mean "no such object" in answers. An
  // entry stays when its object is destroyed, and AnswerEntity then reports the object as not
  // found. The line breaks keep the parts of the key from running together.
  int HandleFor(const std::string& kind, const std::string& app, const std::string& id) {
    std::string key = kind + "\n" + app + "\n" + id;
    if (auto it = by_key.find(key); it != by_key.end()) return it->second;
    int h = next_handle++;
    handles[h] = {kind, app, id};
    by_key[key] = h;
    return h;
  }
};

// ---- the connections ----

struct FakeEngine::Impl {
  explicit Impl(FakeEngine* owner) : owner(owner) {}
  // Handlers use this on the io thread, which the owner's destructor joins before its members go
  // away.
  FakeEngine* owner;
  // Declared before the io_context: connections that die with its handlers still use them.
  std::atomic<size_t> open_count{0};
  // ReadSlowly: bytes read per step, and the pause between steps (io thread only).
  size_t slow_bytes = 0;
  std::chrono::milliseconds slow_every{0};
  // Null for plain connections; Accept picks the stream type by it.
  std::unique_ptr<assl::context> tls;
  bool whole_frames = false;
  // One thread runs this, so handlers do not overlap and what they alone touch needs no lock. The
  // acceptor is built from it and therefore has to be declared after it.
  asio::io_context io{1};
  tcp::acceptor acceptor{io};
  std::thread thread;

  // Hides whether the stream below is TCP or TLS, so that the lists and queues here need no
  // template.
  struct Conn {
    virtual ~Conn() = default;
    virtual void Send(std::string frame) = 0;
    virtual void Drop() = 0;
    virtual void Pause() = 0;
    virtual void CloseWith(int code, std::string reason) = 0;
    virtual bool open() const = 0;
    virtual int fd() = 0;
  };
  std::vector<std::weak_ptr<Conn>> conns;  // touched on the io thread only
  size_t accepted = 0;
  // An answer kept for the shuffled batch of HoldReplies. The pointer is weak so that a waiting
  // answer does not keep a dropped connection alive; its frame is then discarded.
  struct Held {
    std::weak_ptr<Conn> conn;
    std::string frame;
  };
  std::vector<Held> held;
  // Answers held back until a method has arrived often enough (EngineReply::after_method).
  struct Deferred {
    std::weak_ptr<Conn> conn;
    std::string frame;
    std::string method;
    size_t target = 0;
  };
  std::vector<Deferred> deferred;
  std::map<std::string, size_t> method_counts;  // frames received per method
  // OnFrame calls this after sending an answer, so the answer to the call that completes the count
  // goes out before the answer it releases. Frames of connections that are gone are removed
  // without being sent.
  void ReleaseDeferred() {
    for (auto it = deferred.begin(); it != deferred.end();) {
      if (method_counts[it->method] >= it->target) {
        if (auto c = it->conn.lock()) c->Send(std::move(it->frame));
        it = deferred.erase(it);
      } else {
        ++it;
      }
    }
  }

  // One client connection, from its first byte to its end. Pending operations hold a shared
  // pointer to it in their handlers, which is what keeps it alive; where nothing is pending but
  // the connection must stay open, it holds itself through stalled until Drop. It reads on after
  // each frame without waiting for the answer, so delayed answers can be overtaken by later ones.
  template <typename Stream>
  struct WsConn : Conn, std::enable_shared_from_this<WsConn<Stream>> {
    template <typename... Args>
    WsConn(Impl* impl, Args&&... args) : impl(impl), ws(std::forward<Args>(args)...), state() {}
    ~WsConn() override {
      // Connections that did not finish the handshake were not counted. The count falls when the
      // object dies, which may be a little after Drop, once the last handler has let go of it.
      if (counted) impl->open_count--;
    }
    Impl* impl;
    websocket::stream<Stream> ws;
    beast::flat_buffer buf;
    bhttp::request<bhttp::string_body> req;
    // Frames still to be sent. The front one is being written and stays in place until its write
    // completes, because Asio refers to its bytes; appending to a deque does not move them.
    std::deque<std::string> out;
    // A flood of notifications before an answer (EngineReply::notifications), and the answers
    // that wait for its end.
    size_t flood_left = 0;
    std::string flood_frame;
    std::deque<std::string> after_flood;
    std::string endless_chunk;
    // A WebSocket stream allows one write at a time, so while this is set new frames just join the
    // queue. Endless and dripped answers set it too, to keep other frames out.
    bool writing = false;
    bool is_open = true;
    bool paused = false;
    // Set by Pause and turned into paused by the next frame that arrives, since a read already
    // under way cannot be taken back.
    bool pause_after_next = false;
    // Makes Send discard frames, so a frozen connection stays open but silent.
    bool frozen = false;
    bool counted = false;
    bool upgraded = false;  // the WebSocket handshake is done: frames may be written
    FakeEngine::ConnectionState state;

    tcp::socket& Lowest() { return beast::get_lowest_layer(ws); }
    bool open() const override { return is_open; }

    // Separate from the constructor because shared_from_this works only once a shared pointer owns
    // the object.
    void Start() {
      // A plain socket has no TLS handshake to call, so the other branch must be discarded at
      // compile time.
      if constexpr (std::is_same_v<Stream, tcp::socket>) {
        ReadHttp();
      } else {
        ws.next_layer().async_handshake(assl::stream_base::server,
                                        [self = this->shared_from_this()](const ErrorCode& ec) {
                                          if (ec) return self->Drop();
                                          self->ReadHttp();
                                        });
      }
    }

    void ReadHttp() {
      // A kept-alive connection comes back here after each answer; clearing the request keeps
      // fields of the last one out of the next.
      req = {};
      bhttp::async_read(ws.next_layer(), buf, req,
                        [self = this->shared_from_this()](const ErrorCode& ec, size_t) {
                          if (ec) return self->Drop();
                          self->OnHttp();
                        });
    }

    // Handles a complete HTTP request. Without an upgrade it is answered from the routes, and the
    // connection is read again if it is kept alive. With one, the handshake is stalled, refused or
    // accepted; when both faults are set, the stall wins.
    void OnHttp() {
      FakeEngine* o = impl->owner;
      HttpRecord record = Record(req);
      if (!websocket::is_upgrade(req)) {
        HttpRoute route{404, {}, "not found"};
        {
          std::lock_guard lock(o->mu_);
          o->http_requests_.push_back(record);
          // The query is cut off before the lookup, so "/a?x=1" finds the route "/a"; the record
          // keeps the whole target.
          std::string path = record.target.substr(0, record.target.find('?'));
          if (auto it = o->routes_.find(path); it != o->routes_.end()) route = it->second;
        }
        o->cv_.notify_all();
        // Shared with the write's handler, since the response has to outlive this function until
        // its last byte is sent.
        auto res = std::make_shared<bhttp::response<bhttp::string_body>>(
            static_cast<bhttp::status>(route.status), req.version());
        for (const auto& [n, v] : route.headers) res->insert(n, v);
        res->body() = route.body;
        // Sets the length header from the body, so it has to follow the assignment of the body.
        res->prepare_payload();
        res->keep_alive(req.keep_alive());
        bhttp::async_write(ws.next_layer(), *res,
                           [self = this->shared_from_this(), res](const ErrorCode& ec, size_t) {
                             if (ec || !res->keep_alive()) return self->Drop();
                             self->ReadHttp();
                           });
        return;
      }
      bool stall;
      std::optional<std::pair<int, std::string>> refuse;
      std::vector<std::string> cookies, greeting;
      std::vector<std::pair<std::string, std::string>> fields;
      {
        // The settings are copied in one locked step, so a test that changes them meanwhile
        // affects later handshakes, not half of this one. Stalled and refused handshakes are
        // recorded as well.
        std::lock_guard lock(o->mu_);
        o->handshakes_.push_back(record);
        stall = o->stall_;
        refuse = o->refuse_;
        cookies = o->handshake_cookies_;
        fields = o->handshake_headers_;
        greeting = o->greeting_;
      }
      o->cv_.notify_all();
      if (stall) {
        // Keep the connection (and this object) alive until the server drops it.
        stalled = this->shared_from_this();
        return;
      }
      if (refuse) {
        auto res = std::make_shared<bhttp::response<bhttp::string_body>>(
            static_cast<bhttp::status>(refuse->first), req.version());
        res->set(bhttp::field::content_type, "text/plain");
        res->body() = refuse->second;
        res->prepare_payload();
        // A refused client cannot try again on this connection: it is told so here, and the
        // connection is dropped after the write.
        res->keep_alive(false);
        bhttp::async_write(
            ws.next_layer(), *res,
            [self = this->shared_from_this(), res](const ErrorCode&, size_t) { self->Drop(); });
        return;
      }
      // The stream keeps the decorator, so it captures copies and not references to these locals.
      // insert adds a field where set would replace it, which lets several Set-Cookie lines stand
      // side by side.
      ws.set_option(websocket::stream_base::decorator([cookies, fields](websocket::response_type& res) {
        for (const auto& c : cookies) res.insert(bhttp::field::set_cookie, c);
        for (const auto& [n, v] : fields) res.insert(n, v);
      }));
      // Allows messages of up to 2^30 bytes, or 1 GiB, so that a large request from a test is read
      // rather than refused.
      ws.read_message_max(uint64_t{1} << 30);
      // Without automatic fragmenting, a message goes out as a single frame however long it is.
      if (impl->whole_frames) ws.auto_fragment(false);
      // Beast answers pings by itself; this only counts them. The callback runs from within a
      // read, so a connection that has stopped reading counts none.
      ws.control_callback([o](websocket::frame_type kind, beast::string_view) {
        if (kind != websocket::frame_type::ping) return;
        std::lock_guard lock(o->mu_);
        o->pings_++;
      });
      ws.async_accept(req, [self = this->shared_from_this(), greeting](const ErrorCode& ec) {
        if (ec) return self->Drop();
        {
          // The counter is atomic, yet it changes under mu_: otherwise a waiting test could check
          // the old value, miss the notification and sleep until its time-out.
          std::lock_guard lock(self->impl->owner->mu_);
          self->impl->open_count++;
        }
        self->impl->owner->cv_.notify_all();
        self->counted = true;
        self->upgraded = true;
        // A frame pushed while the handshake was under way waits behind the greeting, which a
        // connection hears first.
        auto early = std::move(self->out);
        // A deque that was moved from has no specified content, so it is emptied before being
        // filled again.
        self->out.clear();
        for (const auto& g : greeting) self->out.push_back(g);
        for (auto& f : early) self->out.push_back(std::move(f));
        if (!self->writing) self->WriteNext();
        self->ReadFrame();
      });
    }
    std::shared_ptr<Conn> stalled;

    void ReadFrame() {
      if (paused) {
        // Nothing pending holds the connection now: it keeps itself until dropped.
        stalled = this->shared_from_this();
        return;
      }
      // A dripping answer reads again once it has gone (the frame's handlers hold this).
      if (dripping) return;
      if (impl->slow_bytes > 0) return ReadSlowPart();
      ws.async_read(buf,
                    [self = this->shared_from_this()](const ErrorCode& ec, size_t) { self->OnRead(ec); });
    }

    // Ends both kinds of read, the whole message and the slow one. When the peer has closed the
    // WebSocket, its close code is recorded before the connection is dropped; other errors just
    // drop it.
    void OnRead(const ErrorCode& ec) {
      if (ec == websocket::error::closed) {
        FakeEngine* o = impl->owner;
        {
          std::lock_guard lock(o->mu_);
          o->close_frames_.push_back(static_cast<int>(ws.reason().code));
        }
        o->cv_.notify_all();
      }
      if (ec) return Drop();
      std::string frame = beast::buffers_to_string(buf.data());
      // The next read appends to this buffer, so the message has to be removed once it is copied.
      buf.consume(buf.size());
      // Set before the frame is handled but looked at after it: the frame that triggers the pause
      // is still answered, and then reading stops.
      if (pause_after_next) paused = true;
      OnFrame(std::move(frame));
      ReadFrame();
    }

    // One part of the message being read, and a pause before the next.
    void ReadSlowPart() {
      // Reads at most slow_bytes at a time into the same buffer. When the message is complete it
      // goes on to OnRead like any other; until then the pause lets the peer's data back up.
      ws.async_read_some(
          buf, impl->slow_bytes, [self = this->shared_from_this()](const ErrorCode& ec, size_t) {
            if (ec || self->ws.is_message_done()) return self->OnRead(ec);
            auto timer = std::make_shared<asio::steady_timer>(self->impl->io, self->impl->slow_every);
            // The handler holds the timer, because destroying a timer cancels its wait.
            timer->async_wait([self, timer](const ErrorCode&) { self->ReadSlowPart(); });
          });
    }

    // Takes a request from arrival to answer: record it, apply the faults bound to its number or
    // method, get the reply, then choose how it is sent. Of the ways to send it, the first that
    // applies wins, in this order: none, endless, drip, flood, deferral, hold, delay. A dripped
    // answer, for example, is neither held nor delayed.
    void OnFrame(std::string frame) {
      FakeEngine* o = impl->owner;
      EngineRequest request = Parse(frame);
      request.connection = state.number;
      Handler handler;
      bool drop = false;
      bool freeze = false;
      std::string raw;  // sent past the framing before freezing
      std::chrono::milliseconds delay;
      size_t hold;
      uint32_t seed;
      {
        std::lock_guard lock(o->mu_);
        o->frames_.push_back(frame);
        o->requests_.push_back(request);
        // The number counts requests over all connections, starting at 1, and 0 switches the fault
        // off. The request that triggers it is recorded but gets no answer.
        if (o->drop_at_ != 0 && o->requests_.size() == o->drop_at_) drop = true;
        if (!o->freeze_at_.empty() && o->freeze_at_ == request.method) {
          freeze = true;
          // Works once: after the connection freezes, the same method is answered normally on
          // another connection.
          o->freeze_at_.clear();
          raw = std::move(o->break_bytes_);
          o->break_bytes_.clear();
        }
        // The handler is copied here and called after the lock is released, so it may itself use
        // methods of the engine that take mu_.
        if (auto it = o->handlers_.find(request.method); it != o->handlers_.end()) handler = it->second;
        delay = o->delay_;
        hold = o->hold_count_;
        seed = o->hold_seed_;
      }
      o->cv_.notify_all();
      if (drop) return Drop();
      if (freeze) {
        // paused keeps OnRead from starting another read when this returns, and frozen makes Send
        // drop whatever would still be written.
        paused = true;
        frozen = true;
        if (!raw.empty()) {
          auto bytes = std::make_shared<std::string>(std::move(raw));
          // Writing to the layer below skips the WebSocket framing, so the peer gets these bytes
          // raw where it expects a frame header. The handler holds the string until the write is
          // done.
          asio::async_write(ws.next_layer(), asio::buffer(*bytes),
                            [self = this->shared_from_this(), bytes](const ErrorCode&, size_t) {});
        }
        return;
      }
      // Counted before the reply is made, so a deferral that waits for this same method starts
      // counting after the present frame.
      impl->method_counts[request.method]++;
      EngineReply reply;
      // A fault of the fake (a JSON library error in a handler or the app model) fails this
      // call for the test to see; thrown on this thread it would end the whole test binary.
      try {
        reply = handler ? handler(request) : o->Answer(request, state);
        // The handler asks for the model's answer and adds only its timing. The longer of the two
        // delays holds, and the model's own deferral, such as that of DoReload, stays unless the
        // handler gives one.
        if (reply.pass) {
          EngineReply asked = std::move(reply);
          reply = o->Answer(request, state);
          reply.delay = std::max(reply.delay, asked.delay);
          if (asked.after_count > 0) {
            reply.after_method = std::move(asked.after_method);
            reply.after_count = asked.after_count;
          }
        }
      } catch (const std::exception& e) {
        reply = EngineReply::Error(-32603, request.method, std::string("fake engine fault: ") + e.what());
      }
      if (reply.none) return;
      std::string text = Reply(request.id, reply);
      if (reply.endless) return StartEndless(std::move(text));
      if (reply.drip_bytes > 0) return StartDrip(std::move(text), reply.drip_bytes, reply.drip_every);
      if (reply.notifications > 0) {
        // The answer waits behind the flood. If a write is under way, its completion calls
        // WriteNext, which starts the flood once the queue is empty.
        flood_left = reply.notifications;
        flood_frame = std::move(reply.notification);
        after_flood.push_back(std::move(text));
        if (!writing) WriteNext();
        return;
      }
      // The target is an absolute count: with 2 GetProgress calls seen so far and after_count 3,
      // the answer is released at the fifth.
      if (reply.after_count > 0) {
        impl->deferred.push_back({this->weak_from_this(), std::move(text), reply.after_method,
                                  impl->method_counts[reply.after_method] + reply.after_count});
        return;
      }
      // Answers of all connections gather in one batch, and the one that fills it sends them all
      // in an order fixed by the seed.
      if (hold > 0) {
        impl->held.push_back({this->weak_from_this(), std::move(text)});
        if (impl->held.size() >= hold) {
          {
            std::lock_guard lock(o->mu_);
            // Switches holding off, so later requests are answered at once; a second batch needs
            // another HoldReplies.
            o->hold_count_ = 0;
          }
          auto batch = std::move(impl->held);
          impl->held.clear();
          std::mt19937 rng(seed);
          std::shuffle(batch.begin(), batch.end(), rng);
          for (auto& h : batch) {
            if (auto c = h.conn.lock()) c->Send(std::move(h.frame));
          }
        }
        return;
      }
      // The engine-wide delay and the reply's own do not add up: 50 ms and 20 ms wait 50 ms.
      auto d = std::max(delay, reply.delay);
      if (d.count() > 0) {
        auto timer = std::make_shared<asio::steady_timer>(impl->io, d);
        // The next request is read while this waits, so an answer with a shorter delay can go out
        // first.
        timer->async_wait([self = this->shared_from_this(), timer, text](const ErrorCode&) {
          self->Send(text);
          self->impl->ReleaseDeferred();
        });
        return;
      }
      Send(std::move(text));
      impl->ReleaseDeferred();
    }

    void Send(std::string frame) override {
      // A frame for a closed or frozen connection is discarded without an error, as timers and
      // queues may still deliver some after the end.
      if (!is_open || frozen) return;
      out.push_back(std::move(frame));
      // Until the handshake is done the stream is no WebSocket server yet: a frame written then
      // would go out masked, as a client's, and break the peer's reading.
      if (upgraded && !writing) WriteNext();
    }

    // Sends one frame and is called again when that write completes, until nothing is left. Queued
    // frames go ahead of the next notification of a flood, so a pushed frame or another request's
    // answer can appear in the middle of it.
    void WriteNext() {
      if (out.empty() && flood_left > 0 && is_open) {
        writing = true;
        ws.text(true);
        ws.async_write(asio::buffer(flood_frame),
                       [self = this->shared_from_this()](const ErrorCode& ec, size_t) {
                         if (ec) return self->Drop();
                         // SIZE_MAX is not counted down, so such a flood goes on until a write
                         // fails and its answer is not sent. Any other count ends with the waiting
                         // answers moving into the queue.
                         if (self->flood_left != SIZE_MAX && --self->flood_left == 0) {
                           for (auto& f : self->after_flood) self->out.push_back(std::move(f));
                           self->after_flood.clear();
                         }
                         self->WriteNext();
                       });
        return;
      }
      if (out.empty() || !is_open) {
        writing = false;
        return;
      }
      writing = true;
      ws.text(true);
      ws.async_write(asio::buffer(out.front()),
                     [self = this->shared_from_this()](const ErrorCode& ec, size_t) {
                       if (ec) return self->Drop();
                       // Removed only now, since the write was still using its bytes; the call
                       // that follows takes the next one.
                       self->out.pop_front();
                       self->WriteNext();
                     });
    }

    // The first half of the answer as the first fragment of a text message, then fragments
    // without end.
    void StartEndless(std::string text) {
      writing = true;  // nothing else goes out in the middle of the message
      // The same 65536 spaces are sent again and again, so the message grows at the peer while
      // memory here stays the same.
      endless_chunk.assign(64 * 1024, ' ');
      // Kept in a member because the bytes must outlive this call until the write completes;
      // writing stays set, so no flood uses it meanwhile.
      flood_frame = text.substr(0, text.size() / 2);
      ws.text(true);
      // false marks the fragment as not the last, so the peer keeps waiting for the rest of the
      // message.
      ws.async_write_some(false, asio::buffer(flood_frame),
                          [self = this->shared_from_this()](const ErrorCode& ec, size_t) {
                            if (ec) return self->Drop();
                            self->WriteEndless();
                          });
    }
    // Each completed write starts the next. The loop ends when a write fails, which happens once
    // either side closes the connection.
    void WriteEndless() {
      ws.async_write_some(false, asio::buffer(endless_chunk),
                          [self = this->shared_from_this()](const ErrorCode& ec, size_t) {
                            if (ec) return self->Drop();
                            self->WriteEndless();
                          });
    }

    // The answer's frame, written by hand (a server's frame is not masked) so that its bytes can
    // go out a few at a time.
    void StartDrip(const std::string& text, size_t step, std::chrono::milliseconds every) {
      // The first byte of a frame: the final bit and the opcode for text, 0x80 | 0x01.
      std::string frame(1, '\x81');
      // WebSocket writes the length in one byte below 126, in two bytes after 0x7e below 65536,
      // and in eight after 0x7f, high byte first. A text of 300 bytes begins 81 7e 01 2c, since
      // 300 = 256 + 44.
      if (text.size() < 126) {
        frame += static_cast<char>(text.size());
      } else if (text.size() < 65536) {
        frame += '\x7e';
        for (int shift : {8, 0}) frame += static_cast<char>((text.size() >> shift) & 0xff);
      } else {
        frame += '\x7f';
        for (int shift = 56; shift >= 0; shift -= 8)
          frame += static_cast<char>((text.size() >> shift) & 0xff);
      }
      drip_frame = frame + text;
      drip_sent = 0;
      // Makes the ReadFrame that follows this request return without reading; Drip starts reading
      // again when the last byte has gone. Requests sent in the meantime wait in the socket.
      dripping = true;
      writing = true;  // nothing else goes out in the middle of the frame
      Drip(step, every);
    }
    // Sends up to step bytes, waits and calls itself again; the last part may be shorter. A frame
    // of 10 bytes with step 4 goes out as 4, 4 and 2.
    void Drip(size_t step, std::chrono::milliseconds every) {
      size_t n = std::min(step, drip_frame.size() - drip_sent);
      asio::async_write(
          ws.next_layer(), asio::buffer(drip_frame.data() + drip_sent, n),
          [self = this->shared_from_this(), step, every](const ErrorCode& ec, size_t written) {
            if (ec) return self->Drop();
            self->drip_sent += written;
            if (self->drip_sent == self->drip_frame.size()) {
              self->dripping = false;
              self->drip_frame.clear();
              // Frees the stream for ordinary writes first, so WriteNext can send what was queued
              // during the drip; then reading goes on.
              self->writing = false;
              self->WriteNext();
              self->ReadFrame();
              return;
            }
            auto timer = std::make_shared<asio::steady_timer>(self->impl->io, every);
            timer->async_wait([self, timer, step, every](const ErrorCode&) { self->Drip(step, every); });
          });
    }
    std::string drip_frame;
    size_t drip_sent = 0;
    bool dripping = false;

    void Pause() override { pause_after_next = true; }

    void CloseWith(int code, std::string reason) override {
      if (!is_open) return;
      // Sends the close frame and waits for the peer's answer to it before the socket is closed.
      ws.async_close(websocket::close_reason(static_cast<websocket::close_code>(code), reason),
                     [self = this->shared_from_this()](const ErrorCode&) { self->Drop(); });
    }

    int fd() override { return Lowest().native_handle(); }
    void Drop() override {
      // Closing the socket makes pending operations fail, and their handlers call Drop again; this
      // check makes those later calls do nothing.
      if (!is_open) return;
      is_open = false;
      ErrorCode ignored;
      Lowest().shutdown(tcp::socket::shutdown_both, ignored);
      Lowest().close(ignored);
      // May let go of the connection's hold on itself. The callers still have a shared pointer, so
      // the object does not vanish inside this call.
      stalled.reset();
    }
  };

  // Takes one connection and then waits for the next. Closing the acceptor gives the pending wait
  // an error, and the chain ends there.
  void Accept() {
    acceptor.async_accept([this](const ErrorCode& ec, tcp::socket sock) {
      if (ec) return;
      // Without this the kernel may gather small writes into one segment, and a dripped answer
      // would not arrive in its parts.
      sock.set_option(tcp::no_delay(true));
      std::shared_ptr<Conn> c;
      // Connections are numbered from 1 in the order they were accepted; requests carry the
      // number, so a test can tell sessions apart.
      size_t number = ++accepted;
      if (tls) {
        auto w = std::make_shared<WsConn<assl::stream<tcp::socket>>>(this, std::move(sock), *tls);
        w->state.number = number;
        w->Start();
        c = w;
      } else {
        auto w = std::make_shared<WsConn<tcp::socket>>(this, std::move(sock));
        w->state.number = number;
        w->Start();
        c = w;
      }
      // Removes connections that have died, so the list does not grow with each reconnect.
      std::erase_if(conns, [](const auto& w) { return w.expired(); });
      conns.push_back(c);
      Accept();
    });
  }

  // Queues the work for the io thread and returns at once, so the effect comes a little later, on
  // the connections that exist by then. f is copied because the caller's stack may be gone when it
  // runs.
  template <typename F>
  void ForEach(F f) {
    asio::post(io, [this, f] {
      for (auto& w : conns) {
        if (auto c = w.lock()) f(*c);
      }
    });
  }
};

// ---- FakeEngine ----

FakeEngine::FakeEngine() : FakeEngine(Options{}) {}

// A fresh engine greets with a created session and serves a CSRF token; tests replace either one
// through the setters. The thread starts last, so nothing set up before it needs a lock.
FakeEngine::FakeEngine(Options options) : impl_(std::make_unique<Impl>(this)), tls_(options.tls) {
  impl_->whole_frames = options.whole_frames;
  greeting_ = {OnConnected("SESSION_CREATED")};
  routes_["/tov/csrftoken"] = HttpRoute{204, {{"Kivo-Csrf-Token", "fake-csrf-token"}}, ""};
  if (options.tls) {
    impl_->tls = std::make_unique<assl::context>(assl::context::tls_server);
    impl_->tls->use_certificate_chain(asio::buffer(options.identity.cert));
    impl_->tls->use_private_key(asio::buffer(options.identity.key), assl::context::pem);
  }
  // Port 0 lets the system choose a free one, which is read back after the bind; several engines
  // can run side by side.
  tcp::endpoint ep(asio::ip::make_address("127.0.0.1"), 0);
  impl_->acceptor.open(ep.protocol());
  impl_->acceptor.set_option(tcp::acceptor::reuse_address(true));
  impl_->acceptor.bind(ep);
  impl_->acceptor.listen();
  port_ = impl_->acceptor.local_endpoint().port();
  // The pending accept is the work that keeps io.run() from returning at once, so it must be
  // queued before the thread starts.
  impl_->Accept();
  impl_->thread = std::thread([this] { impl_->io.run(); });
}

FakeEngine::~FakeEngine() {
  std::promise<void> settled;
  // Connections may be touched on the io thread alone, so the shutdown is posted there and waited
  // for.
  asio::post(impl_->io, [this, &settled] {
    ErrorCode ignored;
    impl_->acceptor.close(ignored);
    for (auto& w : impl_->conns) {
      if (auto c = w.lock()) c->Drop();
    }
    impl_->held.clear();
    impl_->deferred.clear();
    // The closes queue the cancelled operations' handlers behind this one, and those may queue
    // one more step (a close frame's answer, a read after a write): two rounds behind them, all
    // have run with their errors.
    asio::post(impl_->io, [this, &settled] { asio::post(impl_->io, [&settled] { settled.set_value(); }); });
  });
  // The wait is bounded, so a connection that does not settle cannot hang the test here.
  settled.get_future().wait_for(std::chrono::seconds(10));
  impl_->io.stop();
  // After the join no handler can run, and the members they use may be destroyed.
  impl_->thread.join();
}

std::string FakeEngine::Url(std::string_view path) const {
  return std::string(tls_ ? "wss" : "ws") + "://127.0.0.1:" + std::to_string(port_) + std::string(path);
}

std::string FakeEngine::HttpUrl() const {
  return std::string(tls_ ? "https" : "http") + "://127.0.0.1:" + std::to_string(port_);
}

std::string FakeEngine::OnConnected(std::string_view session_state) {
  return Json{{"jsonrpc", "2.0"}, {"method", "OnConnected"}, {"params", {{"kSessionState", session_state}}}}
      .dump();
}

// Each connection copies the list during its handshake, so this affects later connections. An
// empty list means no greeting.
void FakeEngine::SetGreeting(std::vector<std::string> frames) {
  std::lock_guard lock(mu_);
  greeting_ = std::move(frames);
}

void FakeEngine::RefuseHandshakes(int status, std::string body) {
  std::lock_guard lock(mu_);
  refuse_ = {status, std::move(body)};
}

void FakeEngine::SetHandshakeCookies(std::vector<std::string> lines) {
  std::lock_guard lock(mu_);
  handshake_cookies_ = std::move(lines);
}

// Switching it off lets later handshakes through; connections already stalled stay so until they
// are dropped.
void FakeEngine::StallHandshakes(bool stall) {
  std::lock_guard lock(mu_);
  stall_ = stall;
}

std::vector<HttpRecord> FakeEngine::handshakes() const {
  std::lock_guard lock(mu_);
  return handshakes_;
}

void FakeEngine::SetHttpRoute(std::string path, HttpRoute route) {
  std::lock_guard lock(mu_);
  routes_[std::move(path)] = std::move(route);
}

std::vector<HttpRecord> FakeEngine::http_requests() const {
  std::lock_guard lock(mu_);
  return http_requests_;
}

// A handler replaces the model for its method on all connections, and an earlier handler for it
// too. Failures set through FailCall or in an app are looked up by the model, so they do not apply
// unless the handler passes the call on.
void FakeEngine::Handle(std::string method, Handler handler) {
  std::lock_guard lock(mu_);
  handlers_[std::move(method)] = std::move(handler);
}

// The key is the first parameter for global and document calls, and the entity's id for calls on
// its handle. The failure stays in force: each matching call gets the same reply.
void FakeEngine::FailCall(std::string method, std::string key, EngineReply reply) {
  std::lock_guard lock(mu_);
  failures_[{std::move(method), std::move(key)}] = std::move(reply);
}

// The test must have at least count requests under way without waiting for their answers; with
// fewer, the batch does not fill and none of them is answered.
void FakeEngine::HoldReplies(size_t count, uint32_t seed) {
  std::lock_guard lock(mu_);
  hold_count_ = count;
  hold_seed_ = seed;
}

void FakeEngine::SetDelay(std::chrono::milliseconds delay) {
  std::lock_guard lock(mu_);
  delay_ = delay;
}

// Connections still in their handshake get the frame after the greeting.
void FakeEngine::Push(std::string frame) {
  impl_->ForEach([frame](Impl::Conn& c) { c.Send(frame); });
}

void FakeEngine::PauseReading() {
  impl_->ForEach([](Impl::Conn& c) { c.Pause(); });
}

void FakeEngine::DropConnections() {
  impl_->ForEach([](Impl::Conn& c) { c.Drop(); });
}

void FakeEngine::FreezeAtMethod(std::string method) {
  std::lock_guard lock(mu_);
  freeze_at_ = std::move(method);
}

// Shares its trigger with FreezeAtMethod, so one method at a time can be armed and a later call
// replaces it.
void FakeEngine::BreakAtMethod(std::string method, std::string bytes) {
  std::lock_guard lock(mu_);
  freeze_at_ = std::move(method);
  break_bytes_ = std::move(bytes);
}

// Waits until the setting is in place, so it must not be called from a handler: that runs on the
// io thread and would wait for itself. Call it before the client connects, because a socket takes
// over the acceptor's buffer size when it is accepted.
void FakeEngine::ReadSlowly(size_t bytes, std::chrono::milliseconds every) {
  std::promise<void> set;
  asio::post(impl_->io, [this, bytes, every, &set] {
    impl_->slow_bytes = bytes;
    impl_->slow_every = every;
    // A small window, so that what the peer writes backs up in its own buffers rather than in
    // this side's kernel.
    ErrorCode ignored;
    impl_->acceptor.set_option(asio::socket_base::receive_buffer_size(static_cast<int>(bytes * 2)), ignored);
    set.set_value();
  });
  set.get_future().wait();
}

void FakeEngine::SetHandshakeHeaders(std::vector<std::pair<std::string, std::string>> fields) {
  std::lock_guard lock(mu_);
  handshake_headers_ = std::move(fields);
}

void FakeEngine::CloseConnections(int code, std::string reason) {
  impl_->ForEach([code, reason](Impl::Conn& c) { c.CloseWith(code, reason); });
}

size_t FakeEngine::pings() const {
  std::lock_guard lock(mu_);
  return pings_;
}

std::vector<int> FakeEngine::close_frames() const {
  std::lock_guard lock(mu_);
  return close_frames_;
}

// Looks at all close frames recorded so far, from any connection, so an earlier one makes it
// return true at once.
bool FakeEngine::WaitForCloseFrame(std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mu_);
  return cv_.wait_for(lock, timeout, [&] { return !close_frames_.empty(); });
}

// Counts from the engine's start, not from this call: after 5 requests, 6 drops the next one,
// while 5 or less no longer matches anything.
void FakeEngine::DropAtRequest(size_t n) {
  std::lock_guard lock(mu_);
  drop_at_ = n;
}

size_t FakeEngine::open_connections() const { return impl_->open_count.load(); }

// Waits for the count to reach n or more; it is not a way to wait for connections to go away.
bool FakeEngine::WaitForOpenConnections(size_t n, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mu_);
  return cv_.wait_for(lock, timeout, [&] { return impl_->open_count.load() >= n; });
}

// Runs on the io thread, which owns the sockets, and blocks until the sum is there, so it must not
// be called from a handler. Closed connections and unreadable counts add 0, so the sum can fall
// when a connection ends.
uint32_t FakeEngine::data_segments_in() const {
  auto count = std::make_shared<std::promise<uint32_t>>();
  auto got = count->get_future();
  asio::post(impl_->io, [this, count] {
    uint32_t sum = 0;
    for (auto& w : impl_->conns) {
      auto c = w.lock();
      if (c && c->open()) sum += DataSegmentsIn(c->fd()).value_or(0);
    }
    count->set_value(sum);
  });
  return got.get();
}

std::vector<std::string> FakeEngine::frames() const {
  std::lock_guard lock(mu_);
  return frames_;
}

std::vector<EngineRequest> FakeEngine::requests() const {
  std::lock_guard lock(mu_);
  return requests_;
}

// pred is called with mu_ held: it should look at the vector it is given and not call engine
// methods that lock.
bool FakeEngine::WaitForRequests(const std::function<bool(const std::vector<EngineRequest>&)>& pred,
                                 std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mu_);
  return cv_.wait_for(lock, timeout, [&] { return pred(requests_); });
}

void FakeEngine::AddApp(App app) {
  std::lock_guard lock(mu_);
  // The id is copied first because the app it belongs to is moved in the next statement.
  std::string id = app.id;
  apps_[id] = std::move(app);
}

// Gives a snapshot; later requests do not change it.
std::optional<FakeEngine::App> FakeEngine::GetApp(const std::string& id) const {
  std::lock_guard lock(mu_);
  auto it = apps_.find(id);
  if (it == apps_.end()) return std::nullopt;
  return it->second;
}

void FakeEngine::SetReload(ReloadScript script) {
  std::lock_guard lock(mu_);
  reload_ = std::move(script);
  // A new script is served from its first progress entry, even if the old one was half used.
  progress_served_ = 0;
}

std::vector<std::string> FakeEngine::app_ids() const {
  std::lock_guard lock(mu_);
  std::vector<std::string> out;
  for (const auto& [id, a] : apps_) out.push_back(id);
  return out;
}

// ---- the app model ----

EngineReply FakeEngine::Answer(const EngineRequest& r, ConnectionState& conn) {
  // Comes before the failures and the handle check, so a cancel succeeds whatever the test has
  // injected.
  if (r.method == "CancelRequest") return EngineReply::Result("{}");
  // entities: errors injected per method and key
  {
    // The failure's key: the first parameter, unless the handle belongs to something other than a
    // document, in which case its id.
    std::string key = ParamString(r, 0);
    if (auto h = conn.handles.find(r.handle); h != conn.handles.end() && h->second.kind != "doc")
      key = h->second.id;
    // Released at the end of this block, because the functions that answer below lock mu_
    // themselves.
    std::lock_guard lock(mu_);
    if (auto f = failures_.find({r.method, key}); f != failures_.end()) return f->second;
  }
  // Handle -1 addresses the engine itself rather than an object that was opened.
  if (r.handle == -1) return AnswerGlobal(r, conn);
  auto it = conn.handles.find(r.handle);
  if (it == conn.handles.end()) {
    return EngineReply::Error(-32602, "", "Invalid handle");
  }
  // error injection: the app's failures for this method (and first parameter)
  {
    std::lock_guard lock(mu_);
    if (auto app = apps_.find(it->second.app); app != apps_.end()) {
      const auto& failures = app->second.failures;
      // The failure for this method with this first parameter is tried first, then the one for the
      // method in general.
      auto f = failures.find(r.method + "\n" + ParamString(r, 0));
      if (f == failures.end()) f = failures.find(r.method);
      if (f != failures.end())
        return EngineReply::Error(f->second.code, f->second.parameter, f->second.message);
    }
  }
  if (it->second.kind == "doc") return AnswerDoc(r, conn, it->second.app);
  return AnswerEntity(r, conn, r.handle);
}

// Answers calls on the engine itself. The lock is held throughout, since apps, the reload script
// and its position are shared between connections.
EngineReply FakeEngine::AnswerGlobal(const EngineRequest& r, ConnectionState& conn) {
  std::lock_guard lock(mu_);
  if (r.method == "OpenDoc") {
    std::string id = ParamString(r, 0);
    if (!apps_.contains(id)) return EngineReply::Error(1003, id, "App not found");
    // Remembered per connection, so GetActiveDoc answers with the app this session opened last.
    conn.active_app = id;
    return EngineReply::Result(ReturnHandle("Doc", conn.HandleFor("doc", id, ""), "", id));
  }
  if (r.method == "GetActiveDoc") {
    if (conn.active_app.empty()) return EngineReply::Error(1007, "", "App invalid");
    return EngineReply::Result(
        ReturnHandle("Doc", conn.HandleFor("doc", conn.active_app, ""), "", conn.active_app));
  }
  if (r.method == "CreateApp") {
    char id[40];
    // Ids are predictable and have the shape of a UUID: a counter at 7 gives
    // 00000000-0000-4000-8000-000000000007, whose 36 characters fit the buffer.
    std::snprintf(id, sizeof id, "00000000-0000-4000-8000-%012d", next_app_++);
    App app;
    app.id = id;
    app.title = ParamString(r, 0);
    apps_[id] = app;
    return EngineReply::Result(Json{{"kSuccess", true}, {"kAppId", id}}.dump());
  }
  if (r.method == "GetDocList") {
    Json list = Json::array();
    for (const auto& [id, a] : apps_) {
      list.push_back({{"kDocName", a.title}, {"kDocId", id}, {"kTitle", a.title}, {"kFileSize", 1024}});
    }
    return EngineReply::Result(Json{{"kDocList", list}}.dump());
  }
  if (r.method == "GetProgress") {
    // Without a script, every poll gets the same message.
    if (reload_.progress.empty()) {
      return EngineReply::Result(R"({"kProgressData":{"kStarted":true,"kPersistentProgress":"working"}})");
    }
    // Each poll, from any connection, uses up one entry. With 2 entries the third poll and those
    // after it get empty progress data.
    size_t i = progress_served_++;
    if (i >= reload_.progress.size()) return EngineReply::Result(R"({"kProgressData":{}})");
    return EngineReply::Result(R"({"kProgressData":)" + reload_.progress[i] + "}");
  }
  if (r.method == "InteractDone") return EngineReply::Result("{}");
  return EngineReply::Error(-32601, "", "Method not found");
}

// Answers calls on an opened app. It changes the shared App in place under the lock, so another
// connection, or GetApp, sees the effect of a call once it is answered.
EngineReply FakeEngine::AnswerDoc(const EngineRequest& r, ConnectionState& conn, const std::string& app_id) {
  std::lock_guard lock(mu_);
  auto ait = apps_.find(app_id);
  if (ait == apps_.end()) return EngineReply::Error(1007, "", "App invalid");
  App& app = ait->second;
  const std::string& m = r.method;
  // Stores a new entity and answers with its handle. The id comes from kInfo, or failing that is
  // made from the kind and the table's size: with two measures present, the next is "measure-3".
  // An id already in the table is overwritten.
  auto created = [&](const std::string& kind, const std::string& raw) {
    Json props = Json::parse(raw, nullptr, false);
    std::string id, type;
    if (props.is_object() && props.contains("kInfo") && props["kInfo"].is_object()) {
      id = props["kInfo"].value("kId", "");
      type = props["kInfo"].value("kType", "");
    }
    // Variables are stored under their name, because they are looked up and destroyed by name; the
    // id in kInfo serves only if there is none.
    if (kind == "variable" && props.is_object()) id = props.value("kName", id);
    if (id.empty()) id = kind + "-" + std::to_string(app.entities[kind].size() + 1);
    // The properties are kept as the text received, so GetProperties can give them back byte for
    // byte.
    app.entities[kind][id] = Entity{type.empty() ? kind : type, raw};
    return EngineReply::Result(
        ReturnHandle(KindTypes().at(kind), conn.HandleFor(kind, app_id, id), type.empty() ? kind : type, id));
  };
  auto lookup = [&](const std::string& kind) {
    std::string id = ParamString(r, 0);
    auto& table = app.entities[kind];
    auto it = table.find(id);
    // An unknown id is not an error here: the answer is a success with handle 0, and the client
    // has to check for it.
    if (it == table.end()) return EngineReply::Result(R"({"kReturn":{"kType":"","kHandle":0}})");
    return EngineReply::Result(
        ReturnHandle(KindTypes().at(kind), conn.HandleFor(kind, app_id, id), it->second.type, id));
  };
  auto destroy = [&](const std::string& kind) {
    bool found = app.entities[kind].erase(ParamString(r, 0)) > 0;
    return EngineReply::Result(Json{{"kSuccess", found}}.dump());
  };
  if (m == "GetScript") return EngineReply::Result(Json{{"kScript", app.script}}.dump());
  if (m == "SetScript") {
    app.script = ParamString(r, 0);
    return EngineReply::Result("{}");
  }
  // script, reload and save
  if (m == "DoReload") {
    // The outcome is decided now but sent after the client has asked for progress as often as the
    // script says. With polls 3, the answer follows the third GetProgress that comes after this
    // call; with 0 it goes at once.
    EngineReply reply = reload_.error ? EngineReply::Error(reload_.error->code, reload_.error->parameter,
                                                           reload_.error->message)
                                      : EngineReply::Result(Json{{"kReturn", reload_.result}}.dump());
    // Counts just the reloads that succeeded, not those ending in an error or a false result.
    if (!reload_.error && reload_.result) app.reloads++;
    reply.after_method = "GetProgress";
    reply.after_count = reload_.polls;
    return reply;
  }
  if (m == "DoSave" || m == "SaveObjects") {
    // The name of the call is kept, so a test can tell a full save from one of the objects alone,
    // and see their order.
    app.saves.push_back(m);
    return EngineReply::Result("{}");
  }
  if (m == "SetFetchLimit") {
    Json limit = ParamJson(r, 0);
    // Any other kind of value leaves the limit as it was, though the call still succeeds.
    if (limit.is_number_integer()) app.fetch_limit = limit.get<int>();
    return EngineReply::Result("{}");
  }
  if (m == "GetAppLayout") {
    return EngineReply::Result(
        Json{{"kLayout", {{"kTitle", app.title}, {"kStateNames", app.states}}}}.dump());
  }
  if (m == "GetAppProperties") return EngineReply::Result(R"({"kProp":)" + app.properties + "}");
  if (m == "SetAppProperties") {
    // Kept as raw text and spliced back by GetAppProperties, so number formats and member order
    // survive.
    app.properties = RawParam(r, 0);
    return EngineReply::Result("{}");
  }
  if (m == "AddAlternateState") {
    app.states.push_back(ParamString(r, 0));
    return EngineReply::Result("{}");
  }
  if (m == "RemoveAlternateState") {
    std::erase(app.states, ParamString(r, 0));
    return EngineReply::Result("{}");
  }
  if (m == "GetAllInfos") {
    Json infos = Json::array();
    for (const auto& [kind, table] : app.entities) {
      for (const auto& [id, e] : table) infos.push_back({{"kId", id}, {"kType", e.type}});
    }
    return EngineReply::Result(Json{{"kInfos", infos}}.dump());
  }
  // data connections: engines refuse types they have no connector for, and unknown ids
  if (m == "CreateConnection" || m == "ModifyConnection") {
    static const std::set<std::string> kKnownTypes = {"folder", "internet", "ODBC", "OLEDB",
                                                      "custom-provider"};
    // The definition is the first parameter when creating, but the second when modifying, after
    // the id. The type is checked before the id, so an unknown type on an unknown connection
    // reports the type.
    Json c = ParamJson(r, m == "CreateConnection" ? 0 : 1);
    std::string type = c.is_object() ? c.value("kType", "") : "";
    if (!kKnownTypes.contains(type)) return EngineReply::Error(2002, type, "Unknown connection type");
  }
  auto connection = [&](const std::string& id) {
    // Gives an iterator, so callers can change or erase the entry in place; end() means no
    // connection has the id.
    return std::find_if(app.connections.begin(), app.connections.end(),
                        [&](const Json& c) {
                          auto k = c.find("kId");
                          return k != c.end() && *k == id;
                        });
  };
  if (m == "GetConnections") {
    return EngineReply::Result(Json{{"kConnections", Json(app.connections)}}.dump());
  }
  if (m == "CreateConnection") {
    // Counted past the ids in use: a deleted connection leaves a gap, never a duplicate.
    std::string id;
    // With conn-1 and conn-3 left, the size gives n = 3; conn-3 is taken, so the new id is conn-4.
    // The test for an empty id makes the body run at least once.
    for (size_t n = app.connections.size() + 1; id.empty() || connection(id) != app.connections.end(); ++n) {
      id = "conn-" + std::to_string(n);
    }
    Json c = ParamJson(r, 0);
    c["kId"] = id;
    // The password is dropped before storing, so reading the connection back does not show it.
    c.erase("kPassword");
    app.connections.push_back(std::move(c));
    return EngineReply::Result(Json{{"kConnectionId", id}}.dump());
  }
  if (m == "GetConnection" || m == "ModifyConnection" || m == "DeleteConnection") {
    std::string id = ParamString(r, 0);
    auto it = connection(id);
    if (it == app.connections.end()) return EngineReply::Error(2001, id, "Connection not found");
    if (m == "GetConnection") return EngineReply::Result(Json{{"kConnection", *it}}.dump());
    if (m == "DeleteConnection") {
      app.connections.erase(it);
      return EngineReply::Result("{}");
    }
    // Modified in place: the connection keeps its place in the list.
    Json c = ParamJson(r, 1);
    // The id from the first parameter wins over one inside the new definition, so a change cannot
    // rename a connection.
    c["kId"] = id;
    c.erase("kPassword");
    *it = std::move(c);
    return EngineReply::Result("{}");
  }
  // entities: the session lists of bookmarks, dimensions, measures and variables
  if (m == "CreateSessionObject") {
    // A list object is not stored. Its handle notes just the kind of entity it lists, and
    // AnswerEntity builds the layout anew on each request. This has to come before the general
    // CreateSessionObject below, which would store it as an object.
    Json props = ParamJson(r, 0);
    for (const auto& [def, kind] :
         {std::pair{"kBookmarkListDef", "bookmark"}, std::pair{"kDimensionListDef", "dimension"},
          std::pair{"kMeasureListDef", "measure"}, std::pair{"kVariableListDef", "variable"}}) {
      if (props.is_object() && props.contains(def)) {
        return EngineReply::Result(ReturnHandle("GenericObject", conn.HandleFor("entity-list", app_id, kind),
                                                "kivo_cli_entity_list", std::string("entity-list-") + kind));
      }
    }
  }
  // There is nothing to erase for a list; the general case below would find no such object and
  // report failure.
  if (m == "DestroySessionObject" && ParamString(r, 0).rfind("entity-list-", 0) == 0) {
    return EngineReply::Result(R"({"kSuccess":true})");
  }
  // Session objects share the table of the app's own objects, so they turn up in GetAllInfos until
  // they are destroyed.
  if (m == "CreateObject" || m == "CreateSessionObject") return created("object", RawParam(r, 0));
  if (m == "CreateMeasure") return created("measure", RawParam(r, 0));
  if (m == "CreateDimension") return created("dimension", RawParam(r, 0));
  if (m == "CreateBookmark") return created("bookmark", RawParam(r, 0));
  if (m == "CreateVariableEx") return created("variable", RawParam(r, 0));
  if (m == "GetObject") return lookup("object");
  if (m == "GetMeasure") return lookup("measure");
  if (m == "GetDimension") return lookup("dimension");
  if (m == "GetBookmark") return lookup("bookmark");
  if (m == "GetVariableByName") return lookup("variable");
  if (m == "DestroyObject" || m == "DestroySessionObject") return destroy("object");
  if (m == "DestroyMeasure") return destroy("measure");
  if (m == "DestroyDimension") return destroy("dimension");
  if (m == "DestroyBookmark") return destroy("bookmark");
  if (m == "DestroyVariableByName") return destroy("variable");
  if (m == "GetField") {
    std::string name = ParamString(r, 0);
    // An unknown field gives handle 0 here, while GetFieldDescription answers it with an error.
    if (!app.fields.contains(name)) return EngineReply::Result(R"({"kReturn":{"kType":"","kHandle":0}})");
    return EngineReply::Result(ReturnHandle("Field", conn.HandleFor("field", app_id, name), "", ""));
  }
  if (m == "GetFieldDescription") {
    auto it = app.fields.find(ParamString(r, 0));
    if (it == app.fields.end()) return EngineReply::Error(2, ParamString(r, 0), "Field not found");
    return EngineReply::Result(Json{{"kReturn", it->second}}.dump());
  }
  // data model: the tables and keys the test gave
  if (m == "GetTablesAndKeys" && (!app.tables.empty() || app.fields.empty())) {
    return EngineReply::Result(Json{{"ktr", app.tables}, {"kk", app.keys}}.dump());
  }
  if (m == "GetTablesAndKeys") {
    // The test gave fields but no tables, so a single table holding all the fields is made up for
    // them, without keys.
    Json tables = Json::array();
    Json fields = Json::array();
    for (const auto& [name, f] : app.fields)
      fields.push_back({{"kName", name}, {"knRows", f.value("kTotalCount", 0)}});
    tables.push_back({{"kName", "Table1"}, {"kNoOfRows", 3}, {"kFields", fields}});
    return EngineReply::Result(Json{{"ktr", tables}, {"kk", Json::array()}}.dump());
  }
  return EngineReply::Error(-32601, "", "Method not found");
}

// Answers calls on an entity, field or list handle. Kinds with their own rules come first and
// return; layouts computed from rows or fields come next, then the object tree, and last the plain
// answers for everything else. The order matters, because GetLayout is tested in several places
// and the first match wins.
EngineReply FakeEngine::AnswerEntity(const EngineRequest& r, ConnectionState& conn, int handle) {
  std::lock_guard lock(mu_);
  // The reference stays valid when HandleFor adds a handle further down, since a std::map does not
  // move its entries.
  const auto& entry = conn.handles.at(handle);
  auto ait = apps_.find(entry.app);
  if (ait == apps_.end()) return EngineReply::Error(1007, "", "App invalid");
  App& app = ait->second;
  const std::string& m = r.method;
  if (entry.kind == "field") {
    if (m == "Select") {
      // Selections are kept in the connection, so two sessions on the same app do not disturb each
      // other.
      bool held = SelectInRows(app.rows, conn.selections, entry.id, ParamString(r, 0));
      return EngineReply::Result(Json{{"kReturn", held}}.dump());
    }
    return EngineReply::Error(-32601, "", "Method not found");
  }
  // entities: list layouts, published state, property trees with children
  if (entry.kind == "entity-list") {
    if (m != "GetLayout") return EngineReply::Error(-32601, "", "Method not found");
    // Follows the path down and gives null as soon as a step is missing, so entities without a
    // title need no special case.
    auto at = [](const Json& j, std::initializer_list<const char*> path) -> Json {
      const Json* node = &j;
      for (const char* p : path) {
        if (!node->is_object() || !node->contains(p)) return Json();
        node = &(*node)[p];
      }
      return *node;
    };
    Json items = Json::array();
    // Read afresh for every layout, so the list shows entities created or removed since it was
    // opened.
    for (const auto& [key, ent] : app.entities[entry.id]) {
      Json props = Json::parse(ent.properties, nullptr, false);
      // Dimensions carry their title under kDim, the other kinds under kMetaDef.
      Json title = entry.id == "dimension" ? at(props, {"kDim", "title"}) : at(props, {"kMetaDef", "title"});
      Json data = Json::object();
      data["id"] = key;
      if (!title.is_null()) data["title"] = title;
      if (entry.id == "variable") {
        // The table's key is a variable's name, so its id has to come from the properties; the
        // name stands in when there is none.
        Json id = at(props, {"kInfo", "kId"});
        items.push_back(
            {{"kName", key}, {"kInfo", {{"kId", id.is_string() ? id : Json(key)}}}, {"kData", data}});
      } else {
        items.push_back({{"kInfo", {{"kId", key}, {"kType", entry.id}}}, {"kData", data}});
      }
    }
    std::string member = entry.id == "bookmark"    ? "kBookmarkList"
                         : entry.id == "dimension" ? "kDimensionList"
                         : entry.id == "measure"   ? "kMeasureList"
                                                   : "kVariableList";
    return EngineReply::Result(Json{{"kLayout", {{member, {{"kItems", items}}}}}}.dump());
  }
  auto& table = app.entities[entry.kind];
  auto it = table.find(entry.id);
  // Reached when the entity was destroyed after its handle was given out.
  if (it == table.end()) return EngineReply::Error(2, entry.id, "Object not found");
  Entity& e = it->second;
  // evaluation: session hypercubes and selection readers answer from the app's rows
  if (m == "GetLayout" || m == "GetHyperCubeData") {
    Json props = Json::parse(e.properties, nullptr, false);
    Json info = {{"kId", entry.id}, {"kType", e.type}};
    // Only this type is computed from the app's rows; an object of another type goes on to the
    // field lists and stored properties below.
    if (e.type == "my-straight-hypercube" && props.is_object() && props.contains("kHyperCubeDef")) {
      Cube cube = ComputeCube(props["kHyperCubeDef"], app.rows, conn.selections);
      if (m == "GetLayout") {
        return EngineReply::Result(
            Json{{"kLayout", {{"kInfo", info}, {"kHyperCube", CubeLayout(cube, props["kHyperCubeDef"])}}}}
                .dump());
      }
      Json pages = Json::array();
      // The windows come from the second parameter; the first is not looked at. The cube is
      // computed again for every call, so a selection made in between shows in the next page.
      for (const auto& p : ParamJson(r, 1)) pages.push_back(CubePage(cube, p));
      return EngineReply::Result(Json{{"kDataPages", pages}}.dump());
    }
    if (e.type == "SessionLists" && m == "GetLayout") {
      Json list = Json::array();
      for (const auto& [field, value] : conn.selections) {
        // A session holds one value per field, hence the fixed count.
        list.push_back({{"kField", field}, {"kSelected", value}, {"kSelectedCount", 1}});
      }
      return EngineReply::Result(
          Json{{"kLayout", {{"kInfo", info}, {"kSelectionObject", {{"kSelections", list}}}}}}.dump());
    }
  }
  // data model: the layouts of the field-list pivot and of a field's value list
  if (m == "GetLayout") {
    Json props = Json::parse(e.properties, nullptr, false);
    // The number of lines asked for by the first fetch window. Without one it is 0, and the layout
    // then lists nothing.
    auto height = [](const Json& def) {
      const Json& fetch = def.value("kInitialDataFetch", Json::array());
      return fetch.is_array() && !fetch.empty() ? fetch[0].value("kHeight", 0) : 0;
    };
    if (props.is_object() && props.contains("kListObjectDef")) {
      const Json& def = props["kListObjectDef"];
      std::string field;
      if (def.contains("kDef") && def["kDef"].contains("kFieldDefs") && !def["kDef"]["kFieldDefs"].empty())
        field = def["kDef"]["kFieldDefs"][0].get<std::string>();
      Json pages = Json::array();
      // A known field without values gets a page with an empty matrix, while an unknown one gets
      // no page at all.
      if (app.fields.contains(field) || app.values.contains(field)) {
        Json matrix = Json::array();
        int n = 0;
        for (const auto& [text, frequency] : app.values[field]) {
          // The counter is compared before it goes up, so exactly height values pass: with height
          // 2, the third one ends the loop.
          if (n++ >= height(def)) break;
          matrix.push_back(Json::array({{{"kText", text}, {"kFrequency", std::to_string(frequency)}}}));
        }
        pages.push_back({{"kMatrix", matrix}});
      }
      return EngineReply::Result(Json{{"kLayout", {{"kListObject", {{"kDataPages", pages}}}}}}.dump());
    }
    if (props.is_object() && props.contains("kHyperCubeDef") &&
        props["kHyperCubeDef"].value("kMode", "") == "P") {
      // The order given by the test is used if there is one; otherwise the fields come in the
      // order of their table.
      std::vector<std::string> names = app.field_order;
      if (names.empty()) {
        for (const auto& [name, f] : app.fields) names.push_back(name);
      }
      Json left = Json::array(), data = Json::array();
      int n = 0;
      for (const auto& name : names) {
        if (n++ >= height(props["kHyperCubeDef"])) break;
        left.push_back({{"kText", name}});
        data.push_back(Json::array({{{"kNum", 1}}}));
      }
      Json page = {{"kLeft", left}, {"kData", data}};
      return EngineReply::Result(
          Json{{"kLayout", {{"kHyperCube", {{"kPivotDataPages", Json::array({page})}}}}}}.dump());
    }
  }
  if (m == "Publish" || m == "UnPublish") {
    e.published = m == "Publish";
    return EngineReply::Result("{}");
  }
  if (m == "GetLayout" && entry.kind != "field") {
    // A plain layout is the stored properties with kInfo and kMeta laid over them, so whatever the
    // test put into the properties shows in the layout too.
    Json layout = Json::parse(e.properties, nullptr, false);
    if (!layout.is_object()) layout = Json::object();
    layout["kInfo"] = {{"kId", entry.id}, {"kType", e.type}};
    layout["kMeta"] = {{"published", e.published}};
    return EngineReply::Result(Json{{"kLayout", layout}}.dump());
  }
  if (entry.kind == "object") {
    auto& objects = table;
    // The object with its children, as the engine gives a full property tree.
    std::function<Json(const std::string&)> tree = [&](const std::string& id) {
      // Objects know their parent but not their children, so each level searches the whole table
      // for them.
      Json children = Json::array();
      for (const auto& [cid, c] : objects) {
        if (c.parent == id) children.push_back(tree(cid));
      }
      Json props = Json::parse(objects[id].properties, nullptr, false);
      return Json{{"kProperty", props}, {"kChildren", children}};
    };
    std::function<void(const std::string&)> drop_children = [&](const std::string& id) {
      // The ids are gathered first, because erasing while walking the map would invalidate the
      // iterator. Each child's own children go before it does, so no orphans stay behind.
      std::vector<std::string> kids;
      for (const auto& [cid, c] : objects) {
        if (c.parent == id) kids.push_back(cid);
      }
      for (const auto& k : kids) {
        drop_children(k);
        objects.erase(k);
      }
    };
    // Replaces a whole subtree. If an object has children a and b and the new tree lists b and c,
    // then a and b are dropped, and b and c are built from the new tree. Without kChildren the
    // object ends with none; without kProperty it keeps its old properties.
    std::function<void(const std::string&, const Json&)> put = [&](const std::string& id,
                                                                   const Json& entry_json) {
      Entity& target = objects[id];
      if (entry_json.contains("kProperty")) target.properties = entry_json["kProperty"].dump();
      drop_children(id);
      if (!entry_json.contains("kChildren") || !entry_json["kChildren"].is_array()) return;
      for (const auto& child : entry_json["kChildren"]) {
        Json info = child.is_object() && child.contains("kProperty")
                        ? child["kProperty"].value("kInfo", Json::object())
                        : Json::object();
        std::string cid = info.value("kId", "");
        // A child without an id could not be found again, so it is left out together with its
        // subtree.
        if (cid.empty()) continue;
        // Entered first with empty properties and its parent's id; the recursive call then fills
        // in the properties and the children.
        objects[cid] = Entity{info.value("kType", "object"), "{}", id, false};
        put(cid, child);
      }
    };
    if (m == "GetFullPropertyTree") return EngineReply::Result(Json{{"kPropEntry", tree(entry.id)}}.dump());
    if (m == "SetFullPropertyTree") {
      Json t = ParamJson(r, 0);
      if (!t.is_object()) return EngineReply::Error(-32602, "", "Invalid params");
      put(entry.id, t);
      return EngineReply::Result("{}");
    }
    if (m == "GetChildInfos") {
      Json infos = Json::array();
      for (const auto& [cid, c] : objects) {
        if (c.parent == entry.id) infos.push_back({{"kId", cid}, {"kType", c.type}});
      }
      return EngineReply::Result(Json{{"kInfos", infos}}.dump());
    }
    if (m == "GetParent") {
      // An object at the top level has no parent and gets handle 0, as failed lookups do.
      if (e.parent.empty() || !objects.contains(e.parent))
        return EngineReply::Result(R"({"kReturn":{"kType":"","kHandle":0}})");
      return EngineReply::Result(ReturnHandle("GenericObject", conn.HandleFor("object", entry.app, e.parent),
                                              objects[e.parent].type, e.parent));
    }
  }
  if (m == "GetProperties") return EngineReply::Result(R"({"kProp":)" + e.properties + "}");
  if (m == "SetProperties") {
    e.properties = RawParam(r, 0);
    EngineReply reply = EngineReply::Result("{}");
    // Names the object's own handle as changed, so the client knows that a layout it fetched
    // earlier is out of date.
    reply.change = {handle};
    return reply;
  }
  if (m == "GetLayout") {
    Json layout = Json::parse(e.properties, nullptr, false);
    if (!layout.is_object()) layout = Json::object();
    layout["kInfo"] = {{"kId", entry.id}, {"kType", e.type}};
    return EngineReply::Result(Json{{"kLayout", layout}}.dump());
  }
  // For the other kinds, which have no children here: the properties are spliced in as stored,
  // beside an empty list.
  if (m == "GetFullPropertyTree") {
    return EngineReply::Result(R"({"kPropEntry":{"kProperty":)" + e.properties + R"(,"kChildren":[]}})");
  }
  if (m == "SetFullPropertyTree") {
    Json tree = ParamJson(r, 0);
    if (tree.is_object() && tree.contains("kProperty")) e.properties = tree["kProperty"].dump();
    return EngineReply::Result("{}");
  }
  if (m == "GetChildInfos") return EngineReply::Result(R"({"kInfos":[]})");
  if (m == "GetParent") return EngineReply::Result(R"({"kReturn":{"kType":"","kHandle":0}})");
  if (m == "Publish" || m == "UnPublish") return EngineReply::Result("{}");
  // Objects not computed from rows give one fixed page, a single line of two cells, whatever
  // window was asked for.
  if (m == "GetHyperCubeData") {
    return EngineReply::Result(
        R"({"kDataPages":[{"kMatrix":[[{"kText":"a","kNum":"NaN"},{"kText":"1","kNum":1}]],"kArea":{"kWidth":2,"kHeight":1}}]})");
  }
  return EngineReply::Error(-32601, "", "Method not found");
}

}  // namespace kivo::fakes
