/*
 * Drives the HTTP client over real loopback sockets: a test scripts answers on a fake server,
 * sends requests through a client, then compares what the caller received with what the server
 * recorded. MakeClient and Req build the inputs, and TraceLog turns the client's hooks into text
 * lines whose order can be checked. Connection counts serve as the evidence for reuse, so whether
 * a body is read to its end or dropped matters to the steps after it. Answers are registered
 * before the request that needs them, and tests that depend on timing use promises or waits on the
 * server to fix the order between threads.
 */
#include "platform/http/http.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <future>
#include <thread>

#include "tests/fakes/blocked.h"
#include "tests/fakes/certs.h"
#include "tests/fakes/http_server.h"
#include "tests/net/peers.h"

namespace kivo::http {
namespace {

using fakes::FakeResponse;
using fakes::HttpServer;
using fakes::RecordedRequest;
using namespace std::chrono_literals;

std::shared_ptr<Client> MakeClient(Options o = {}) {
  // With default options no proxy function is set, so no_proxy becomes true. A test that supplies
  // its own proxy function leaves no_proxy as it was, and the function is used.
  o.no_proxy = o.no_proxy || !o.proxy;  // tests never pick up the environment's proxy
  auto c = Client::Create(std::move(o));
  // The ASSERT_ macros need a function returning void, so a failed creation is recorded with
  // EXPECT_ and the caller receives a null pointer.
  EXPECT_TRUE(c) << c.error().message();
  return c ? *c : nullptr;
}

Request Req(const std::string& method, const std::string& target) {
  Request r;
  r.method = method;
  // The target is parsed here, so a test can pass odd but parseable forms such as "host:9076" and
  // leave it to the client to reject them.
  auto u = url::Parse(target);
  EXPECT_TRUE(u) << target;
  r.url = *u;
  return r;
}

// A loopback port with nothing listening on it.
int ClosedPort() { return net::testing::FreePort(); }

// Accepts connections and never says a word.
class SilentServer {
 public:
  SilentServer() {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    // sin_port stays zero from the initialiser, which asks the kernel to pick a free port at bind,
    // so parallel test runs do not compete for a fixed one.
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    // Nothing calls accept: the kernel completes the TCP handshake for connections waiting in the
    // backlog. A client's connect therefore succeeds, and it then waits for bytes that do not
    // come, which is what separates this server from a closed port.
    listen(fd_, 8);
    // Reads back the port the kernel chose. It arrives in network byte order, hence ntohs before
    // it is stored.
    socklen_t len = sizeof a;
    getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
  }
  ~SilentServer() { close(fd_); }
  int port() const { return port_; }

 private:
  int fd_;
  int port_;
};

// Checks the request byte for byte. The path holds %2F, which would name a different resource if
// it were decoded to a slash, and the query holds %20, so both must reach the server as written.
TEST(HttpClient, SendsTheRequestAsGivenAndReadsTheAnswer) {
  HttpServer server;
  FakeResponse answer = FakeResponse::Json(201, "{\"id\":1}");
  answer.headers.push_back({"X-Second", "b"});
  // Two fields with the same name must stay two values in their order: Set-Cookie values cannot be
  // joined with commas, as a cookie's own attributes may contain one.
  answer.headers.push_back({"Set-Cookie", "a=1"});
  answer.headers.push_back({"Set-Cookie", "b=2"});
  server.Reply("POST", "/api/v1/items/a%2Fb", answer);
  auto client = MakeClient();
  Request req = Req("POST", server.base_url() + "/api/v1/items/a%2Fb?x=1&y=%20z");
  req.headers.Add("X-Zeta", "1");
  req.headers.Add("Accept", "application/json");
  req.headers.Add("X-Alpha", "2");
  req.headers.Add("Content-Length", "-1");  // a stale length is never sent
  req.body = BytesBody("{\"name\":\"n\"}");
  auto resp = client->Do(req);
  ASSERT_TRUE(resp) << resp.error().message();
  EXPECT_EQ((*resp)->status, 201);
  EXPECT_EQ((*resp)->Status(), "201 Created");
  EXPECT_EQ((*resp)->headers.Get("content-type"), "application/json");
  EXPECT_EQ((*resp)->headers.Values("Set-Cookie"), (std::vector<std::string>{"a=1", "b=2"}));
  EXPECT_EQ((*resp)->content_length, 8u);
  EXPECT_EQ(*(*resp)->ReadAll(), "{\"id\":1}");

  auto got = server.requests();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].target, "/api/v1/items/a%2Fb?x=1&y=%20z");
  EXPECT_EQ(got[0].body, "{\"name\":\"n\"}");
  std::vector<std::string> names;
  // Collects the names in the order they went over the wire. X-Zeta before X-Alpha shows that the
  // caller's order is kept and not sorted, with Host ahead of them.
  for (const auto& [k, v] : got[0].headers) names.push_back(k);
  // gzip is asked for last, as the request set no encodings of its own.
  EXPECT_EQ(names, (std::vector<std::string>{"Host", "X-Zeta", "Accept", "X-Alpha", "Content-Length",
                                             "Accept-Encoding"}));
  EXPECT_EQ(got[0].Header("Host"), "127.0.0.1:" + std::to_string(server.port()));
  // {"name":"n"} is 12 bytes, so the length comes from the body and replaces the caller's -1.
  EXPECT_EQ(got[0].Header("Content-Length"), "12");
}

TEST(HttpClient, BodyFraming) {
  HttpServer server;
  server.Reply("", "/echo", FakeResponse::Text(200, "ok"));
  auto client = MakeClient();

  // Unknown length: chunked.
  Request chunked = Req("PUT", server.base_url() + "/echo");
  // The body is a function that opens a reader, not a reader itself, so the content can be
  // produced again when a request has to be sent again. The empty optional says that the length is
  // not known in advance.
  chunked.body = FunctionBody(std::nullopt, [] { return BytesBody(std::string(100000, 'x'))->Open(); });
  ASSERT_TRUE(client->Do(chunked));
  // No body: a POST still says so; a GET says nothing.
  ASSERT_TRUE(client->Do(Req("POST", server.base_url() + "/echo")));
  ASSERT_TRUE(client->Do(Req("GET", server.base_url() + "/echo")));
  // Taken before the failing upload below, so the three entries are the chunked PUT, the empty
  // POST and the GET, in that order.
  auto got = server.requests();
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0].Header("Transfer-Encoding"), "chunked");
  EXPECT_FALSE(got[0].HasHeader("Content-Length"));
  EXPECT_EQ(got[0].body, std::string(100000, 'x'));
  EXPECT_EQ(got[1].Header("Content-Length"), "0");
  EXPECT_FALSE(got[2].HasHeader("Content-Length"));
  EXPECT_FALSE(got[2].HasHeader("Transfer-Encoding"));

  // A body source that gives less than it promised is refused, and nothing half-sent is kept.
  Request lying = Req("POST", server.base_url() + "/echo");
  // Promises ten bytes but opens a source holding five. The mismatch can be noticed only when the
  // source ends, after sending may have begun.
  lying.body = FunctionBody(10, [] { return BytesBody("12345")->Open(); });
  auto r = client->Do(lying);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(),
            "Post \"" + server.base_url() + "/echo\": http: ContentLength=10 with Body length 5");
  // Shows that the client still works after the failed upload. Were a connection that is owed five
  // more bytes put back in the pool, the server would take the start of this GET as the rest of
  // the POST's body.
  EXPECT_TRUE(client->Do(Req("GET", server.base_url() + "/echo")));
}

TEST(HttpClient, ChunkedBodiesStreamAsTheyArrive) {
  HttpServer server;
  std::promise<void> first_read;
  // A shared future, because the hook below captures it by copy and a plain std::future cannot be
  // copied.
  auto first_read_done = first_read.get_future().share();
  FakeResponse streamed;
  streamed.chunks = {"first-", "second-", "third"};
  // The hook runs on the server's side before chunk i goes out, and blocks at i == 1. A client
  // that collected the whole body before handing anything over would wait for the server while the
  // server waited for the test, so passing this point proves that the data streams.
  streamed.before_chunk = [first_read_done](size_t i) {
    // The rest is only sent once the client has read the first piece.
    if (i == 1) first_read_done.wait();
  };
  server.Reply("GET", "/stream", streamed);
  auto client = MakeClient();
  auto resp = client->Do(Req("GET", server.base_url() + "/stream"));
  ASSERT_TRUE(resp) << resp.error().message();
  // A chunked answer announces no total, so the optional is empty, which is different from a
  // length of zero.
  EXPECT_FALSE((*resp)->content_length);
  char buf[64];
  // The read returns the six bytes that are there and does not wait to fill all 64. Only after it
  // returns may the promise be set, which lets the server go on to the second chunk.
  auto n = (*resp)->Read(buf, sizeof buf);
  ASSERT_TRUE(n);
  EXPECT_EQ(std::string(buf, *n), "first-");
  first_read.set_value();
  auto rest = (*resp)->ReadAll();
  ASSERT_TRUE(rest);
  EXPECT_EQ(*rest, "second-third");
}

TEST(HttpClient, LargeBodiesComeInPieces) {
  HttpServer server;
  std::string big(8 << 20, 0);
  // The repeating alphabet exposes blocks that are lost or swapped: 65536 % 26 is 16, so data
  // shifted by one full buffer starts at a different letter and the comparison fails.
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>('a' + i % 26);
  server.Reply("GET", "/big", FakeResponse::Text(200, big));
  auto client = MakeClient();
  auto resp = client->Do(Req("GET", server.base_url() + "/big"));
  ASSERT_TRUE(resp);
  std::vector<char> buf(65536);
  size_t total = 0, reads = 0;
  bool same = true;
  while (true) {
    auto n = (*resp)->Read(buf.data(), buf.size());
    ASSERT_TRUE(n) << n.error().message();
    // Zero bytes mark the end of the body; a failure is reported through the Expected instead, so
    // the two cannot be confused.
    if (*n == 0) break;
    same = same && std::equal(buf.begin(), buf.begin() + *n, big.begin() + total);
    total += *n;
    ++reads;
  }
  EXPECT_EQ(total, big.size());
  EXPECT_TRUE(same);
  // 8 MiB over a 64 KiB buffer is 128, the fewest reads that can carry the body, as one read
  // cannot return more than the buffer holds. Shorter reads only raise the count.
  EXPECT_GE(reads, big.size() / buf.size());
}

// A body of a known length is read in blocks as large as the caller gives, never past its end:
// bytes the server sends after it are no part of it, and a body read to its end leaves its
// connection to the next request.
TEST(HttpClient, LargeBlocksStopAtTheEndOfTheBody) {
  HttpServer server;
  std::string big(3 << 20, 0);
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>('a' + i % 23);
  server.Reply("GET", "/big", FakeResponse::Text(200, big));
  FakeResponse extra;
  // The header announces the size of the body alone, so the five bytes of "EXTRA" lie beyond it.
  // They have to be kept out of the data, and they make the connection unfit for another request,
  // as they would be read as the start of the next answer.
  extra.raw = "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(big.size()) + "\r\n\r\n" + big + "EXTRA";
  server.Reply("GET", "/extra", extra);
  auto client = MakeClient();
  // The order gives the count checked at the end: the two "/big" requests and then "/extra" travel
  // on the first connection, which is closed because of the surplus bytes, and the last "/big"
  // opens the second.
  for (const char* path : {"/big", "/big", "/extra", "/big"}) {
    auto resp = client->Do(Req("GET", server.base_url() + path));
    ASSERT_TRUE(resp) << path << ": " << resp.error().message();
    std::vector<char> buf(1 << 20);
    std::string got;
    while (true) {
      auto n = (*resp)->Read(buf.data(), buf.size());
      ASSERT_TRUE(n) << path << ": " << n.error().message();
      if (*n == 0) break;
      got.append(buf.data(), *n);
    }
    // Compared inside EXPECT_TRUE so that a failure prints the path and size and not two strings
    // of 3 MiB.
    EXPECT_TRUE(got == big) << path << ": " << got.size() << " bytes";
    // Reading again after the end must keep giving zero. It must neither block waiting for more
    // nor return the surplus bytes of "/extra".
    EXPECT_EQ(*(*resp)->Read(buf.data(), buf.size()), 0u) << path;
  }
  // The two first answers share a connection; the one with bytes after its body closes its own.
  EXPECT_EQ(client->connections_opened(), 2u);
}

TEST(HttpClient, KeepAliveReusesConnections) {
  HttpServer server;
  server.Reply("GET", "/a", FakeResponse::Text(200, "aaaa"));
  server.Reply("GET", "/close", [] {
    FakeResponse r = FakeResponse::Text(200, "bye");
    r.close = true;
    return r;
  }());
  // Answers and then closes without saying so: the pooled connection is stale.
  FakeResponse silent_close;
  // The answer carries no "Connection: close", so the client has no sign that the connection is
  // about to end and puts it in the pool after reading the two bytes.
  silent_close.raw = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok";
  server.Reply("GET", "/silent", silent_close);
  auto client = MakeClient();
  for (int i = 0; i < 3; ++i) {
    auto r = client->Do(Req("GET", server.base_url() + "/a"));
    ASSERT_TRUE(r);
    // Reading to the end is what returns the connection to the pool; without it the three rounds
    // could not share one connection.
    EXPECT_EQ(*(*r)->ReadAll(), "aaaa");
  }
  EXPECT_EQ(server.connections(), 1);
  EXPECT_EQ(client->connections_opened(), 1u);

  // An unread body takes its connection with it.
  {
    // The response goes out of scope at the closing brace with its four bytes unread. Those bytes
    // would stand in front of the next answer, so the connection is dropped and not reused.
    auto r = client->Do(Req("GET", server.base_url() + "/a"));
    ASSERT_TRUE(r);
  }
  // This response is a temporary and is destroyed unread as well, so the second connection also
  // ends here and "/close" below has to open a third.
  ASSERT_TRUE(client->Do(Req("GET", server.base_url() + "/a")));
  EXPECT_EQ(server.connections(), 2);

  auto c1 = client->Do(Req("GET", server.base_url() + "/close"));
  ASSERT_TRUE(c1);
  EXPECT_EQ(*(*c1)->ReadAll(), "bye");
  auto s1 = client->Do(Req("GET", server.base_url() + "/silent"));
  ASSERT_TRUE(s1) << s1.error().message();
  EXPECT_EQ(*(*s1)->ReadAll(), "ok");
  // The pooled connection is stale once the server has closed it: then the four connections so
  // far have ended (two dropped by the client with their unread bodies, "/close" and "/silent").
  server.WaitForClosedConnections(4);
  // The pool still holds the fourth connection, which the server has closed. The client has to get
  // past it without troubling the caller, and the successful answer comes over the fifth.
  auto s2 = client->Do(Req("GET", server.base_url() + "/silent"));
  ASSERT_TRUE(s2) << s2.error().message();
  EXPECT_EQ(*(*s2)->ReadAll(), "ok");
  EXPECT_EQ(server.connections(), 5);
}

TEST(HttpClient, StaleConnectionsAreRetriedOnlyWhenSafe) {
  HttpServer server;
  FakeResponse drop;
  drop.raw = "";  // reads the request and closes without a word
  // Each request takes the next answer in the list, a resend included. Two calls from the test
  // therefore use up all three entries: "first", then the dropped one and, on the resend, "third".
  server.Sequence("GET", "/get", {FakeResponse::Text(200, "first"), drop, FakeResponse::Text(200, "third")});
  server.Sequence("POST", "/post",
                  {FakeResponse::Text(200, "first"), drop, FakeResponse::Text(200, "third")});
  auto client = MakeClient();
  // Takes a fresh copy of the server's record at each call and counts by method, so the GETs sent
  // earlier do not disturb the POST totals.
  auto count = [&](const std::string& method) {
    auto all = server.requests();
    return std::count_if(all.begin(), all.end(),
                         [&](const RecordedRequest& r) { return r.method == method; });
  };

  auto g1 = client->Do(Req("GET", server.base_url() + "/get"));
  ASSERT_TRUE(g1);
  EXPECT_EQ(*(*g1)->ReadAll(), "first");
  auto g2 = client->Do(Req("GET", server.base_url() + "/get"));
  ASSERT_TRUE(g2) << g2.error().message();
  EXPECT_EQ(*(*g2)->ReadAll(), "third");
  // Three requests for two calls: the second call was sent once on the pooled connection, which
  // closed without an answer, and once more on a new one. A GET changes nothing on the server, so
  // repeating it does no harm.
  EXPECT_EQ(count("GET"), 3);
  EXPECT_EQ(server.connections(), 2);

  // A POST the server may have acted on is not sent twice.
  Request post = Req("POST", server.base_url() + "/post");
  post.body = BytesBody("x");
  auto p1 = client->Do(post);
  ASSERT_TRUE(p1);
  EXPECT_EQ(*(*p1)->ReadAll(), "first");
  // This POST goes out on a pooled connection and meets the dropped answer. The server has read
  // it, and the client cannot know whether it was carried out, so the caller gets the EOF and the
  // count stays at 2.
  auto p2 = client->Do(post);
  ASSERT_FALSE(p2);
  EXPECT_EQ(p2.error().message(), "Post \"" + server.base_url() + "/post\": EOF");
  EXPECT_EQ(count("POST"), 2);
  // With an idempotency key it may be.
  post.headers.Add("Idempotency-Key", "k1");
  ASSERT_TRUE(client->Do(post));  // "third", on a fresh connection
  EXPECT_EQ(count("POST"), 3);
}

// Answers to HEAD and those with status 204 or 304 have no body, whatever their headers say. A
// client that waited for one would hang, or take the next answer's bytes for it. The calls run in
// a row over one connection, so any miscounted body would upset the following call or raise the
// connection count.
TEST(HttpClient, BodilessAnswersHaveLengthZeroAndFreeTheConnection) {
  HttpServer server;
  server.Reply("HEAD", "/h", FakeResponse::Text(200, "twelve bytes"));
  FakeResponse no_content;
  no_content.status = 204;
  server.Reply("DELETE", "/d", no_content);
  FakeResponse not_modified;
  not_modified.status = 304;
  not_modified.headers = {{"ETag", "\"v1\""}};
  server.Reply("GET", "/n", not_modified);
  auto client = MakeClient();
  const std::pair<std::string, std::string> calls[] = {
      {"HEAD", "/h"}, {"DELETE", "/d"}, {"GET", "/n"}, {"HEAD", "/h"}};
  for (const auto& [method, path] : calls) {
    auto r = client->Do(Req(method, server.base_url() + path));
    ASSERT_TRUE(r) << method << " " << r.error().message();
    EXPECT_EQ((*r)->content_length, 0u) << method;
    EXPECT_EQ(*(*r)->ReadAll(), "") << method;
  }
  EXPECT_EQ(server.connections(), 1);
}

TEST(HttpClient, BrokenAnswers) {
  HttpServer server;
  FakeResponse truncated;
  // Announces 100 bytes and delivers 7 before the connection ends.
  truncated.raw = "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\npartial";
  server.Reply("GET", "/truncated", truncated);
  FakeResponse truncated_chunks;
  // One complete chunk of five bytes, but not the zero-sized chunk that ends a chunked body.
  // Without that rule the client could not tell a finished body from one cut off between chunks.
  truncated_chunks.raw = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n";
  server.Reply("GET", "/truncated-chunks", truncated_chunks);
  FakeResponse nothing;
  nothing.raw = "";
  server.Reply("GET", "/nothing", nothing);
  FakeResponse garbage;
  garbage.raw = "this is not http\r\n\r\n";
  server.Reply("GET", "/garbage", garbage);
  auto client = MakeClient();

  for (const char* path : {"/truncated", "/truncated-chunks"}) {
    auto resp = client->Do(Req("GET", server.base_url() + path));
    // The headers arrived whole, so Do succeeds and the failure shows only while the body is read.
    ASSERT_TRUE(resp) << path;
    std::string got;
    Error err;
    char buf[256];
    while (true) {
      auto n = (*resp)->Read(buf, sizeof buf);
      if (!n) {
        err = n.error();
        break;
      }
      // An ordinary end would leave err empty, and the ASSERT_TRUE(err) after the loop would then
      // fail. This is how a short body passed off as complete is caught.
      if (*n == 0) break;
      got.append(buf, *n);
    }
    // The bytes that did arrive are handed over before the error, so a caller may see valid data
    // first and must not treat it as the whole.
    EXPECT_EQ(got, std::string(path) == "/truncated" ? "partial" : "hello") << path;
    ASSERT_TRUE(err) << path;
    EXPECT_EQ(err.message(), "unexpected EOF");
    EXPECT_EQ(err.kind(), kConnectionError);
    // The error stays.
    EXPECT_FALSE((*resp)->Read(buf, sizeof buf));
  }
  // Here nothing at all arrives, so Do itself fails, with a plain EOF and the method and URL in
  // front, unlike the "unexpected EOF" of a body already under way.
  auto none = client->Do(Req("GET", server.base_url() + "/nothing"));
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().message(), "Get \"" + server.base_url() + "/nothing\": EOF");
  EXPECT_EQ(KindOf(none.error()), kConnectionError);
  auto bad = client->Do(Req("GET", server.base_url() + "/garbage"));
  ASSERT_FALSE(bad);
  EXPECT_EQ(KindOf(bad.error()), kProtocolError);
  EXPECT_NE(bad.error().message().find("malformed HTTP response"), std::string::npos);
}

TEST(HttpClient, DialFailuresByKind) {
  auto client = MakeClient();
  int port = ClosedPort();
  std::string target = "http://127.0.0.1:" + std::to_string(port) + "/x";
  auto refused = client->Do(Req("GET", target));
  ASSERT_FALSE(refused);
  EXPECT_EQ(KindOf(refused.error()), kRefusedError);
  EXPECT_EQ(refused.error().message(), "Get \"" + target + "\": dial tcp 127.0.0.1:" + std::to_string(port) +
                                           ": connect: connection refused");

  // The top-level name "invalid" is reserved and does not resolve, so the lookup fails in the same
  // way on any machine.
  auto dns = client->Do(Req("GET", "http://no-such-host.invalid/"));
  ASSERT_FALSE(dns);
  EXPECT_EQ(KindOf(dns.error()), kDnsError);
  EXPECT_EQ(dns.error().message(),
            "Get \"http://no-such-host.invalid/\": dial tcp: lookup no-such-host.invalid: no such host");

  auto scheme = client->Do(Req("GET", "ftp://host/"));
  ASSERT_FALSE(scheme);
  EXPECT_EQ(scheme.error().message(), "Get \"ftp://host/\": unsupported protocol scheme \"ftp\"");
  auto host9076 = client->Do(Req("GET", "host:9076"));
  ASSERT_FALSE(host9076);
  EXPECT_EQ(host9076.error().message(), "Get \"host:9076\": unsupported protocol scheme \"host\"");
}

TEST(HttpClient, HeaderInjectionIsRefused) {
  HttpServer server;
  auto client = MakeClient();
  Request req = Req("GET", server.base_url() + "/");
  // Written out as given, the CR LF would end this field and make "Injected: 1" a header of its
  // own. The value is checked before anything is sent, which the request count of zero confirms,
  // and the message names the field without repeating its value.
  req.headers.Add("X-Bad", "a\r\nInjected: 1");
  auto r = client->Do(req);
  ASSERT_FALSE(r);
  EXPECT_EQ(KindOf(r.error()), kRequestError);
  EXPECT_EQ(r.error().message(),
            "Get \"" + server.base_url() + "/\": net/http: invalid header field value for \"X-Bad\"");
  EXPECT_EQ(server.request_count(), 0u);
}

TEST(HttpClient, TimeOuts) {
  HttpServer server;
  FakeResponse hang;
  hang.hang = true;
  server.Reply("GET", "/hang", hang);
  Options o;
  o.response_header_timeout = 200ms;
  auto client = MakeClient(o);
  auto r = client->Do(Req("GET", server.base_url() + "/hang"));
  ASSERT_FALSE(r);
  EXPECT_EQ(KindOf(r.error()), kTimeoutError);
  EXPECT_EQ(r.error().message(),
            "Get \"" + server.base_url() + "/hang\": net/http: timeout awaiting response headers");

  // The TCP connection to this server succeeds, so the wait falls in the TLS handshake, where the
  // client has sent its hello and gets no reply. The limit on response headers does not come into
  // it.
  SilentServer silent;
  Options t;
  t.tls_handshake_timeout = 200ms;
  auto tls_client = MakeClient(t);
  std::string target = "https://127.0.0.1:" + std::to_string(silent.port()) + "/";
  auto h = tls_client->Do(Req("GET", target));
  ASSERT_FALSE(h);
  EXPECT_EQ(KindOf(h.error()), kTimeoutError);
  EXPECT_EQ(h.error().message(), "Get \"" + target + "\": net/http: TLS handshake timeout");
}

// Whichever wait ends first names itself: the caller's own wait for the headers, or the
// server's silence; a proxy that never answers the tunnel request is silent too.
TEST(HttpClient, TheEarlierOfTheHeaderWaitAndTheSilenceEndsTheRequest) {
  HttpServer server;
  FakeResponse hang;
  hang.hang = true;
  server.Reply("GET", "/hang", hang);
  Options o;
  // The two limits lie far apart, 5 seconds against 200 milliseconds, so it is certain which one
  // runs out first, and the message must name that one.
  o.response_header_timeout = 5s;
  o.answer_timeout = 200ms;
  auto r = MakeClient(o)->Do(Req("GET", server.base_url() + "/hang"));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), kNoAnswerError);
  EXPECT_EQ(r.error().message(), "no answer from " + server.base_url() + "/hang within 200ms");

  SilentServer proxy;
  Options p;
  p.answer_timeout = 200ms;
  const std::string proxy_url = "http://127.0.0.1:" + std::to_string(proxy.port());
  p.proxy = [proxy_url](const url::URL&) -> Expected<std::optional<url::URL>> {
    return url::Parse(proxy_url);
  };
  // An https target behind a proxy needs a tunnel, so the client first asks the proxy for one and
  // waits for its reply. The target on port 1 is not reached, and the error names the silent proxy
  // as the one that gave no answer.
  auto t = MakeClient(p)->Do(Req("GET", "https://127.0.0.1:1/x"));
  ASSERT_FALSE(t);
  EXPECT_EQ(t.error().message(),
            "Get \"https://127.0.0.1:1/x\": proxyconnect tcp: no answer from " + proxy_url + " within 200ms");
}

TEST(HttpBounds, ABodyReadWholeHoldsUpToItsBound) {
  // The middle argument of ReadAll is the announced length; zero here, so the bound is tested
  // against the bytes actually read. The bound itself is allowed: 100000 bytes pass and 100001
  // fail.
  auto read = [](size_t size, uint64_t limit) {
    auto r = NewStringReader(std::string(size, 'x'));
    return ReadAll(*r, 0, limit);
  };
  auto at = read(100000, 100000);
  ASSERT_TRUE(at) << at.error().message();
  EXPECT_EQ(at->size(), 100000u);
  auto past = read(100001, 100000);
  ASSERT_FALSE(past);
  EXPECT_EQ(past.error().kind(), kTooLargeError);
  EXPECT_EQ(past.error().message(), "answer larger than 100000 bytes, more than kivo holds in memory");
  // A length announced past the bound fails before anything is read.
  auto r = NewStringReader("");
  // The reader is empty, so no byte read can pass the bound; 5 MiB announced against a bound of 4
  // MiB is what fails.
  EXPECT_FALSE(ReadAll(*r, 5 << 20, 4 << 20));

  struct Case {
    uint64_t bytes;
    const char* text;
  };
  // A unit is used when the size is a whole multiple of it, else the count is given in bytes: 3 <<
  // 10 is "3 KiB", while one byte over 1 MiB becomes "1048577 bytes" and is not rounded.
  for (const Case& c : {Case{uint64_t{1} << 30, "1 GiB"}, Case{1 << 20, "1 MiB"}, Case{3 << 10, "3 KiB"},
                        Case{1000, "1000 bytes"}, Case{(1 << 20) + 1, "1048577 bytes"}}) {
    EXPECT_EQ(SizeText(c.bytes), c.text);
  }
  struct Wait {
    std::chrono::milliseconds d;
    const char* text;
  };
  // Lower units stay once a higher one appears, even at zero, as in "1h0m0s". Fractions lose their
  // trailing zeros: 61050 ms is one minute and 1.050 seconds, written "1m1.05s". Below one second
  // the text is in milliseconds.
  for (const Wait& w : {Wait{kAnswerTimeout, "5m0s"}, Wait{300ms, "300ms"}, Wait{1500ms, "1.5s"},
                        Wait{61050ms, "1m1.05s"}, Wait{3600000ms, "1h0m0s"}}) {
    EXPECT_EQ(DurationText(w.d), w.text);
  }
}

TEST(HttpClient, CancelFromAnotherThread) {
  HttpServer server;
  FakeResponse hang;
  hang.hang = true;
  server.Reply("GET", "/hang", hang);
  std::promise<void> release;
  auto released = release.get_future().share();
  FakeResponse slow_body;
  slow_body.chunks = {"one", "two"};
  slow_body.before_chunk = [released](size_t i) {
    // The wait has a limit so that the server's side can finish even if the test returns early and
    // the promise is not set.
    if (i == 1) released.wait_for(5s);
  };
  server.Reply("GET", "/slow-body", slow_body);
  auto client = MakeClient();

  auto token = std::make_shared<CancelToken>();
  // Cancels only after the server has seen the request, so the call is interrupted while it waits
  // for the headers and not before it has sent anything.
  std::thread canceller([&] {
    EXPECT_TRUE(server.WaitForRequests(1)) << "the request never arrived";
    token->Cancel();
  });
  auto r = client->Do(Req("GET", server.base_url() + "/hang"), {.trace = nullptr, .cancel = token});
  // Joined before any ASSERT_ can leave the test, as destroying a thread that is still joinable
  // ends the whole program.
  canceller.join();
  ASSERT_FALSE(r);
  EXPECT_EQ(KindOf(r.error()), kCancelledError);
  EXPECT_EQ(r.error().message(), "Get \"" + server.base_url() + "/hang\": context canceled");

  // Already cancelled: nothing is sent.
  auto again = client->Do(Req("GET", server.base_url() + "/hang"), {.trace = nullptr, .cancel = token});
  ASSERT_FALSE(again);
  EXPECT_EQ(KindOf(again.error()), kCancelledError);
  EXPECT_EQ(server.request_count(), 1u);

  // The token also ends a body read that waits, chunked or of a known length.
  FakeResponse slow_sized = slow_body;
  // Six is the length of "one" and "two" together, so the body is still incomplete after the first
  // read and the second one has to wait.
  slow_sized.headers.emplace_back("Content-Length", "6");
  server.Reply("GET", "/slow-sized", slow_sized);
  for (const char* path : {"/slow-body", "/slow-sized"}) {
    // A new token for each round, since the one from the previous round remains cancelled.
    auto body_token = std::make_shared<CancelToken>();
    auto resp = client->Do(Req("GET", server.base_url() + path), {.trace = nullptr, .cancel = body_token});
    ASSERT_TRUE(resp) << path;
    char buf[16];
    auto first = (*resp)->Read(buf, sizeof buf);
    ASSERT_TRUE(first) << path;
    EXPECT_EQ(std::string(buf, *first), "one") << path;
    // Cancelled once the read sleeps in the connection's loop, waiting for the rest.
    std::promise<pid_t> reader;
    auto read = std::async(std::launch::async, [&] {
      reader.set_value(static_cast<pid_t>(::gettid()));
      return (*resp)->Read(buf, sizeof buf);
    });
    // Both calls are listed because the C library's epoll_wait may enter the kernel through either
    // one, depending on the architecture.
    const bool waiting = fakes::WaitUntilInSystemCall(reader.get_future().get(), {SYS_epoll_wait, SYS_epoll_pwait});
    // Cancelled before the result of the wait is checked, so the reader is released in either case
    // and the test can go on to collect it.
    body_token->Cancel();
    EXPECT_TRUE(waiting) << "the read never started waiting: " << path;
    // Ten seconds outlast the hook's five. A read that ignored the token would get "two" once the
    // hook gave up, and would then fail the next check with a value where an error is expected.
    ASSERT_EQ(read.wait_for(10s), std::future_status::ready) << path;
    auto second = read.get();
    ASSERT_FALSE(second) << path;
    EXPECT_EQ(KindOf(second.error()), kCancelledError) << path;
    EXPECT_EQ(second.error().message(), "context canceled") << path;
  }
  // Set after both rounds, because the two routes share this future; releasing it earlier would
  // send the second chunk and let a read succeed.
  release.set_value();
}

TEST(HttpClient, ConcurrentCallersShareTheClient) {
  HttpServer server;
  // The answer repeats the request's target, which is different for each thread and round, so an
  // answer delivered to the wrong caller does not match and is not counted.
  server.Route("GET", "/n", [](const RecordedRequest& r) { return FakeResponse::Text(200, r.target); });
  auto client = MakeClient();
  std::vector<std::thread> threads;
  std::atomic<int> ok{0};
  for (int t = 0; t < 6; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 10; ++i) {
        std::string target = "/n?t=" + std::to_string(t) + "&i=" + std::to_string(i);
        auto r = client->Do(Req("GET", server.base_url() + target));
        if (r && *(*r)->ReadAll() == target) ++ok;
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(ok.load(), 60);
  // Each thread reads its body before its next request, so at most six requests are under way at
  // once. The limit of 12 leaves room for some extra connections, yet lies far below the 60 that a
  // client without reuse would open.
  EXPECT_LE(server.connections(), 6 + 6);
}

// Records the hooks' calls as text lines.
struct TraceLog {
  // The hooks hold a pointer to this object, so it must stay in place and outlive the requests
  // given its trace. A copy's hooks would go on writing to the first object's lines.
  std::vector<std::string> lines;
  Trace trace;
  TraceLog() {
    trace.get_conn = [this](const std::string& hp) { lines.push_back("get_conn " + hp); };
    trace.got_conn = [this](bool reused) {
      lines.push_back(std::string("got_conn ") + (reused ? "reused" : "new"));
    };
    trace.dns_start = [this](const std::string& h) { lines.push_back("dns_start " + h); };
    trace.dns_done = [this](const std::vector<std::string>& a, const Error& e) {
      std::string s = "dns_done";
      for (const auto& x : a) s += " " + x;
      if (e) s += " error " + e.message();
      lines.push_back(s);
    };
    trace.connect_start = [this](const std::string& n, const std::string& a) {
      lines.push_back("connect_start " + n + " " + a);
    };
    trace.connect_done = [this](const std::string& n, const std::string& a, const Error& e) {
      lines.push_back("connect_done " + n + " " + a + (e ? " error" : ""));
    };
    trace.tls_handshake_start = [this] { lines.push_back("tls_start"); };
    trace.tls_handshake_done = [this](int v, const Error& e) {
      lines.push_back("tls_done " + tls::VersionName(v) + (e ? " error " + e.message() : ""));
    };
    trace.wrote_header_field = [this](const std::string& n, const std::string& v) {
      lines.push_back("header " + n + ": " + v);
    };
    trace.wrote_headers = [this] { lines.push_back("wrote_headers"); };
    trace.got_1xx_response = [this](int code, const Headers&) {
      lines.push_back("1xx " + std::to_string(code));
    };
    trace.wrote_request = [this] { lines.push_back("wrote_request"); };
    trace.got_first_response_byte = [this] { lines.push_back("first_byte"); };
  }
  // Lines without the connection attempts that may differ between machines (::1 first).
  std::vector<std::string> Steps() const {
    std::vector<std::string> out;
    for (const auto& l : lines) {
      // An attempt on ::1 is left out, as whether it occurs depends on how the machine resolves
      // localhost.
      if (l.starts_with("connect_") && l.find("127.0.0.1") == std::string::npos) continue;
      if (l.starts_with("dns_done")) {
        out.push_back(l.find("127.0.0.1") != std::string::npos ? "dns_done 127.0.0.1" : l);
        continue;
      }
      out.push_back(l);
    }
    return out;
  }
};

TEST(HttpTrace, StepsInOrder) {
  HttpServer server;
  FakeResponse with_continue;
  // Two answers in a single raw text: an interim 100 without a body, then the final 200. The
  // client must pass over the first and give the caller the second.
  with_continue.raw = "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok";
  server.Reply("GET", "/c", with_continue);
  server.Reply("GET", "/", FakeResponse::Text(200, "x"));
  auto client = MakeClient();
  std::string port = std::to_string(server.port());
  TraceLog log;
  Request req = Req("GET", "http://localhost:" + port + "/");
  req.headers.Add("Authorization", "Bearer t");
  auto r = client->Do(req, {.trace = &log.trace, .cancel = nullptr});
  ASSERT_TRUE(r) << r.error().message();
  // Read to the end so that the connection goes back to the pool, which the next request needs in
  // order to report "got_conn reused".
  ASSERT_TRUE((*r)->ReadAll());
  EXPECT_EQ(log.Steps(), (std::vector<std::string>{
                             "get_conn localhost:" + port,
                             "dns_start localhost",
                             "dns_done 127.0.0.1",
                             "connect_start tcp 127.0.0.1:" + port,
                             "connect_done tcp 127.0.0.1:" + port,
                             "got_conn new",
                             "header Host: localhost:" + port,
                             "header Authorization: Bearer t",
                             "header Accept-Encoding: gzip",
                             "wrote_headers",
                             "wrote_request",
                             "first_byte",
                         }));

  TraceLog again;
  ASSERT_TRUE(
      client->Do(Req("GET", "http://localhost:" + port + "/"), {.trace = &again.trace, .cancel = nullptr}));
  // Compares the unfiltered lines, not Steps(): on a reused connection there must be no lookup and
  // no connection attempt at all, and the filter could hide one to ::1.
  EXPECT_EQ(again.lines, (std::vector<std::string>{"get_conn localhost:" + port, "got_conn reused",
                                                   "header Host: localhost:" + port,
                                                   "header Accept-Encoding: gzip", "wrote_headers",
                                                   "wrote_request", "first_byte"}));

  TraceLog informational;
  auto c =
      client->Do(Req("GET", server.base_url() + "/c"), {.trace = &informational.trace, .cancel = nullptr});
  ASSERT_TRUE(c) << c.error().message();
  EXPECT_EQ((*c)->status, 200);
  EXPECT_EQ(*(*c)->ReadAll(), "ok");
  // The interim answer is the last line, so the first byte had already been reported by then and
  // is not reported again for the final 200.
  EXPECT_EQ(informational.lines.back(), "1xx 100");
  // An address needs no lookup.
  EXPECT_EQ(std::count_if(informational.lines.begin(), informational.lines.end(),
                          [](const std::string& l) { return l.starts_with("dns_"); }),
            0);

  TraceLog failed;
  auto dns =
      client->Do(Req("GET", "http://no-such-host.invalid/"), {.trace = &failed.trace, .cancel = nullptr});
  ASSERT_FALSE(dns);
  // The port 80 comes from the http scheme, as the URL has none. The trace ends with the failed
  // lookup, since without an address there is nothing to connect to.
  EXPECT_EQ(failed.lines,
            (std::vector<std::string>{"get_conn no-such-host.invalid:80", "dns_start no-such-host.invalid",
                                      "dns_done error dial tcp: lookup no-such-host.invalid: no such host"}));
}

class HttpsTest : public ::testing::Test {
 protected:
  // googletest makes a new fixture object for each test, so each has its own CA. The CA is written
  // to disk because the client's options take a file path and not the certificate text.
  void SetUp() override {
    ca_ = fakes::MakeCa();
    ca_file_ = dir_.Write("ca.pem", ca_.cert);
  }
  Options Trusting() {
    Options o;
    o.tls.ca_file = ca_file_;
    return o;
  }
  fakes::TempDir dir_;
  fakes::Pem ca_;
  std::string ca_file_;
};

TEST_F(HttpsTest, TrustedRootVerifiesAndTraceNamesTheVersion) {
  fakes::Pem cert = fakes::MakeLocalhostCert(ca_);
  HttpServer server(fakes::ServerTls{cert.cert, cert.key, ""});
  server.Reply("GET", "/secure", FakeResponse::Text(200, "secret"));
  auto client = MakeClient(Trusting());
  TraceLog log;
  auto r = client->Do(Req("GET", server.base_url() + "/secure"), {.trace = &log.trace, .cancel = nullptr});
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(*(*r)->ReadAll(), "secret");
  EXPECT_NE(std::find(log.lines.begin(), log.lines.end(), "tls_done TLS v1.3"), log.lines.end());
  auto tls_start = std::find(log.lines.begin(), log.lines.end(), "tls_start");
  auto connected = std::find_if(log.lines.begin(), log.lines.end(),
                                [](const std::string& l) { return l.starts_with("connect_done"); });
  // The position in the log stands for time: both iterators point into the same vector, so the
  // smaller one was recorded first. The TCP connection has to be complete before the handshake
  // begins.
  EXPECT_LT(connected, tls_start);
  ASSERT_TRUE(client->Do(Req("GET", server.base_url() + "/secure")));
  // The first body was read to its end, so the second request reuses the encrypted connection and
  // needs no new handshake.
  EXPECT_EQ(server.connections(), 1);

  // The system's roots do not know the test CA.
  auto untrusting = MakeClient();
  auto u = untrusting->Do(Req("GET", server.base_url() + "/secure"));
  ASSERT_FALSE(u);
  EXPECT_EQ(KindOf(u.error()), tls::kCertificateError);
  EXPECT_EQ(u.error().message(),
            "Get \"" + server.base_url() +
                "/secure\": tls: failed to verify certificate: x509: certificate signed by "
                "unknown authority");
}

TEST_F(HttpsTest, ExpiredAndWrongHostCertificatesFailByKind) {
  fakes::CertOptions expired_opts;
  expired_opts.dns_names = {"localhost"};
  expired_opts.ip_addresses = {"127.0.0.1"};
  // The validity ran from 30 days ago to 2 days ago. The names are right and the CA is trusted, so
  // the dates are the one reason to refuse this certificate; the other certificate below differs
  // in its name.
  expired_opts.not_before_days = -30;
  expired_opts.not_after_days = -2;
  fakes::Pem expired = fakes::MakeCert(ca_, expired_opts);
  HttpServer expired_server(fakes::ServerTls{expired.cert, expired.key, ""});
  fakes::CertOptions other_opts;
  other_opts.dns_names = {"other.test"};
  fakes::Pem other = fakes::MakeCert(ca_, other_opts);
  HttpServer other_server(fakes::ServerTls{other.cert, other.key, ""});

  auto client = MakeClient(Trusting());
  TraceLog log;
  auto e = client->Do(Req("GET", expired_server.base_url() + "/"), {.trace = &log.trace, .cancel = nullptr});
  ASSERT_FALSE(e);
  EXPECT_EQ(KindOf(e.error()), tls::kCertificateError);
  EXPECT_NE(e.error().message().find("x509: certificate has expired or is not yet valid"), std::string::npos)
      << e.error().message();
  // The failed handshake is still reported to the trace, with a version that has no name, so a
  // trace reader sees where the request ended.
  EXPECT_TRUE(log.lines.back().starts_with("tls_done UNKNOWN! error tls: failed to verify certificate"))
      << log.lines.back();

  auto w = client->Do(Req("GET", other_server.base_url() + "/"));
  ASSERT_FALSE(w);
  EXPECT_EQ(KindOf(w.error()), tls::kCertificateError);
  EXPECT_EQ(w.error().message(), "Get \"" + other_server.base_url() +
                                     "/\": tls: failed to verify certificate: x509: certificate is valid for "
                                     "other.test, not 127.0.0.1");
  // Verification comes before the request is written, so neither server has seen one, including
  // any headers it might have carried.
  EXPECT_EQ(expired_server.request_count() + other_server.request_count(), 0u);

  Options insecure;
  // The same two certificates are accepted once verification is turned off, which shows that the
  // failures above came from the checks and not from the servers.
  insecure.tls.insecure = true;
  auto lax = MakeClient(insecure);
  EXPECT_TRUE(lax->Do(Req("GET", expired_server.base_url() + "/")));
  EXPECT_TRUE(lax->Do(Req("GET", other_server.base_url() + "/")));
}

TEST_F(HttpsTest, ClientCertificate) {
  fakes::Pem cert = fakes::MakeLocalhostCert(ca_);
  // A second CA signs the client's certificate, apart from the one that signs the server's, so
  // neither side can pass by checking against the wrong root.
  fakes::Pem client_ca = fakes::MakeCa("client CA");
  fakes::CertOptions opts;
  opts.common_name = "kivo-user";
  opts.client = true;
  fakes::Pem client_cert = fakes::MakeCert(client_ca, opts);
  HttpServer server(fakes::ServerTls{cert.cert, cert.key, client_ca.cert});
  server.Reply("GET", "/me", FakeResponse::Text(200, "hello"));

  auto anonymous = MakeClient(Trusting());
  auto refused = anonymous->Do(Req("GET", server.base_url() + "/me"));
  // Just the failure is checked, not its kind or text: under TLS 1.3 a client can finish its part
  // of the handshake before the server rejects the missing certificate, so the error may surface
  // at a later step.
  ASSERT_FALSE(refused);
  EXPECT_EQ(server.request_count(), 0u);

  Options with = Trusting();
  with.tls.cert_file = dir_.Write("client.pem", client_cert.cert);
  with.tls.key_file = dir_.Write("client.key", client_cert.key);
  auto client = MakeClient(with);
  auto r = client->Do(Req("GET", server.base_url() + "/me"));
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(*(*r)->ReadAll(), "hello");
  ASSERT_EQ(server.request_count(), 1u);
  EXPECT_EQ(server.requests()[0].client_subject, "kivo-user");

  Options broken = Trusting();
  broken.tls.ca_file = dir_.path() + "/missing.pem";
  // Calls Create directly, as MakeClient would record the expected failure as a test failure. The
  // unreadable CA file is reported here, when the client is made, and not at the first request.
  auto c = Client::Create(broken);
  ASSERT_FALSE(c);
  EXPECT_EQ(KindOf(c.error()), tls::kConfigError);
}

TEST(HttpRedirects, DoReportsFollowFollows) {
  HttpServer server;
  std::string base = server.base_url();
  std::string other_host = "http://localhost:" + std::to_string(server.port());
  server.Reply("POST", "/see-other", FakeResponse::Redirect(303, "/landing"));
  server.Reply("POST", "/temporary", FakeResponse::Redirect(307, "/landing"));
  server.Reply("GET", "/elsewhere", FakeResponse::Redirect(302, other_host + "/landing"));
  // A relative Location: resolved against "/loop" it gives "/loop" again, so the redirect has no
  // end.
  server.Reply("GET", "/loop", FakeResponse::Redirect(302, "loop"));
  // The landing page answers any method and repeats the method and body it received, so the text
  // shows how a redirect changed the request.
  server.Route("", "/landing",
               [](const RecordedRequest& r) { return FakeResponse::Text(200, r.method + ":" + r.body); });
  auto client = MakeClient();

  Request post = Req("POST", base + "/see-other");
  post.headers.Add("Content-Type", "application/json");
  post.body = BytesBody("{}");
  auto reported = client->Do(post);
  ASSERT_TRUE(reported);
  EXPECT_EQ((*reported)->status, 303);
  EXPECT_EQ((*reported)->Location()->String(), base + "/landing");

  auto followed = client->Follow(post);
  ASSERT_TRUE(followed);
  // After a 303 the POST becomes a GET without a body, hence nothing after the colon. The
  // Content-Type described the body that was dropped, so it must go too.
  EXPECT_EQ(*(*followed)->ReadAll(), "GET:");
  auto landing = server.requests().back();
  EXPECT_FALSE(landing.HasHeader("Content-Type"));
  EXPECT_EQ(landing.Header("Referer"), base + "/see-other");

  Request temp = Req("POST", base + "/temporary");
  temp.body = BytesBody("payload");
  auto kept = client->Follow(temp);
  ASSERT_TRUE(kept);
  // A 307 keeps both method and body, so the body has to be sent a second time. This works because
  // the request holds a source that can be opened again and not a stream already used up.
  EXPECT_EQ(*(*kept)->ReadAll(), "POST:payload");

  // Credentials stay with the host they were given for: every header of the one list that the
  // invoker and the REST caller drop too.
  const std::string credentials[] = {"Authorization",    "Proxy-Authorization", "Cookie",        "Cookie2",
                                     "Set-Cookie",       "Www-Authenticate",    "X-Kivo-Xrfkey", "X-Kivo-Session"};
  Request auth = Req("GET", base + "/elsewhere");
  for (const auto& name : credentials) auth.headers.Add(name, "secret");
  auth.headers.Add("X-Other", "kept");
  ASSERT_TRUE(client->Follow(auth));
  landing = server.requests().back();
  EXPECT_EQ(landing.Header("Host"), "localhost:" + std::to_string(server.port()));
  for (const auto& name : credentials) EXPECT_FALSE(landing.HasHeader(name)) << name;
  EXPECT_EQ(landing.Header("X-Other"), "kept");

  auto loop = client->Follow(Req("GET", base + "/loop"));
  ASSERT_FALSE(loop);
  // The first request's method and where the last Location leads, resolved.
  EXPECT_EQ(loop.error().message(), "Get \"" + base + "/loop\": stopped after 10 redirects");

  // The policy sees every hop and can stop with the redirect itself or an error.
  std::vector<std::string> seen;
  // The policy gets the request about to be sent and those already made. Returning false stops and
  // hands the caller the redirect answer itself, here the 302; an error fails the call and is
  // reported under the address of the hop that was refused.
  auto stop_at_other_host = [&](const Request& next, const std::vector<Request>& via) -> Expected<bool> {
    seen.push_back(next.url.String() + " after " + std::to_string(via.size()));
    return next.url.Hostname() == "127.0.0.1";
  };
  auto stopped = client->Follow(Req("GET", base + "/elsewhere"), stop_at_other_host);
  ASSERT_TRUE(stopped);
  EXPECT_EQ((*stopped)->status, 302);
  EXPECT_EQ(seen, (std::vector<std::string>{other_host + "/landing after 1"}));
  auto refused = client->Follow(Req("GET", base + "/elsewhere"),
                                [](const Request&, const std::vector<Request>&) -> Expected<bool> {
                                  return std::unexpected(Error("only https"));
                                });
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "Get \"" + other_host + "/landing\": only https");

  // A policy that follows everything does not lift the limit: a loop still ends.
  size_t before = server.request_count();
  auto endless = client->Follow(Req("GET", base + "/loop"),
                                [](const Request&, const std::vector<Request>&) -> Expected<bool> { return true; });
  ASSERT_FALSE(endless);
  EXPECT_EQ(endless.error().message(), "Get \"" + base + "/loop\": stopped after 10 redirects");
  EXPECT_EQ(KindOf(endless.error()), kRedirectError);
  // The first request counts towards the limit: kMaxRedirects requests reach the server in all,
  // and the redirect in the last answer is not followed.
  EXPECT_EQ(server.request_count() - before, kMaxRedirects);
}

using fakes::Gzip;

TEST(HttpGzip, AskedForAndDecodedUnlessTheCallerChoseEncodingsOrARange) {
  HttpServer server;
  std::string big(300000, 'x');
  for (size_t i = 0; i < big.size(); i += 7) big[i] = static_cast<char>('a' + i % 26);
  auto zipped = [](std::string body) {
    FakeResponse r = FakeResponse::Text(200, std::move(body));
    r.headers.push_back({"Content-Encoding", "gzip"});
    return r;
  };
  server.Reply("GET", "/big", zipped(Gzip(big)));
  // A gzip stream may consist of several members in a row. A decoder that stopped after the first
  // would return "one " and lose the rest without an error.
  server.Reply("GET", "/two", zipped(Gzip("one ") + Gzip("two")));  // two members, one body
  server.Reply("GET", "/broken", zipped("not gzip at all"));
  server.Reply("GET", "/cut", zipped(Gzip(big).substr(0, 1000)));
  auto client = MakeClient();

  auto r = client->Do(Req("GET", server.base_url() + "/big"));
  ASSERT_TRUE(r) << r.error().message();
  // Both headers described the compressed bytes. As the caller gets decoded text, they are
  // removed, and content_length is empty because the decoded size is not known beforehand.
  EXPECT_FALSE((*r)->headers.Has("Content-Encoding"));
  EXPECT_FALSE((*r)->headers.Has("Content-Length"));
  EXPECT_FALSE((*r)->content_length);
  auto body = (*r)->ReadAll();
  ASSERT_TRUE(body) << body.error().message();
  EXPECT_EQ(*body, big);
  EXPECT_EQ(server.requests().back().Header("Accept-Encoding"), "gzip");
  r->reset();

  auto two = client->Do(Req("GET", server.base_url() + "/two"));
  ASSERT_TRUE(two);
  EXPECT_EQ((*two)->ReadAll().value_or("?"), "one two");

  for (const char* path : {"/broken", "/cut"}) {
    auto bad = client->Do(Req("GET", server.base_url() + path));
    // Decoding starts after the headers, so Do succeeds for both paths and the damage appears
    // while reading. A stream that is cut off must give an error too, not a shortened text.
    ASSERT_TRUE(bad);
    auto text = (*bad)->ReadAll();
    EXPECT_FALSE(text) << path;
  }

  // The caller's own Accept-Encoding, or a range, gets the bytes as they were sent.
  for (const char* header : {"Accept-Encoding", "Range"}) {
    Request own = Req("GET", server.base_url() + "/two");
    own.headers.Add(header, std::string(header) == "Range" ? "bytes=0-" : "gzip");
    auto raw = client->Do(own);
    ASSERT_TRUE(raw);
    EXPECT_EQ((*raw)->headers.Get("Content-Encoding"), "gzip") << header;
    EXPECT_EQ((*raw)->ReadAll().value_or("?"), Gzip("one ") + Gzip("two")) << header;
    // For a range the client adds no Accept-Encoding of its own, hence the empty text: part of a
    // compressed stream could not in general be decoded by itself.
    EXPECT_EQ(server.requests().back().Header("Accept-Encoding"), std::string(header) == "Range" ? "" : "gzip");
  }
}

TEST(HttpCookies, JarCookiesGoOutAndSetCookieIsStoredPerHop) {
  HttpServer server;
  FakeResponse login = FakeResponse::Redirect(302, "/home");
  login.headers.push_back({"Set-Cookie", "session=abc; Path=/; HttpOnly"});
  server.Reply("POST", "/login", login);
  FakeResponse home = FakeResponse::Text(200, "home");
  home.headers.push_back({"Set-Cookie", "seen=1"});
  server.Reply("GET", "/home", home);
  server.Reply("GET", "/data", FakeResponse::Text(200, "data"));
  Options o;
  // The test keeps its own pointer to the jar, as the options are copied into the client, and uses
  // it at the end to look at what was stored.
  o.jar = std::make_shared<cookies::Jar>();
  auto client = MakeClient(o);
  ASSERT_TRUE(client->Follow(Req("POST", server.base_url() + "/login")));
  Request data = Req("GET", server.base_url() + "/data");
  data.headers.Add("Cookie", "mine=x");
  ASSERT_TRUE(client->Do(data));
  auto got = server.requests();
  ASSERT_EQ(got.size(), 3u);
  // The three requests show the jar filling: "/login" goes out without a cookie, the redirect to
  // "/home" already carries session=abc from the 302, and "/data" has seen=1 as well. The caller's
  // own mine=x comes first, and the jar's cookies join it in a single header.
  EXPECT_FALSE(got[0].HasHeader("Cookie"));
  EXPECT_EQ(got[1].Header("Cookie"), "session=abc");
  EXPECT_EQ(got[2].Header("Cookie"), "mine=x; session=abc; seen=1");
  EXPECT_EQ(cookies::CookieHeader(o.jar->Cookies(*url::Parse(server.base_url() + "/"))),
            "session=abc; seen=1");
}

TEST(HttpCookies, AJarBoundToAnOriginSendsNothingElsewhere) {
  HttpServer home, other;
  for (HttpServer* s : {&home, &other}) s->Reply("GET", "/x", FakeResponse::Text(200, "x"));
  Options o;
  o.jar = std::make_shared<cookies::Jar>();
  // Cookies are by nature not tied to a port, so the jar alone would match both servers, which
  // share the host 127.0.0.1. It is cookie_origin that narrows them to one scheme, host and port.
  o.jar->SetCookies(*url::Parse(home.base_url() + "/"), std::vector<std::string>{"login=1"});
  // The same host and port under https is another origin, as is another port.
  for (const std::string& origin : {"https://127.0.0.1:" + std::to_string(home.port()), other.base_url()}) {
    // Both rounds send to the home server while the client is bound to another origin, so they
    // account for the first two recorded requests, neither with a cookie. The third, from a client
    // bound to the home server, carries login=1.
    o.cookie_origin = url::Parse(origin)->Origin();
    auto client = MakeClient(o);
    ASSERT_TRUE(client->Do(Req("GET", home.base_url() + "/x")));
  }
  o.cookie_origin = url::Parse(home.base_url())->Origin();
  auto client = MakeClient(o);
  ASSERT_TRUE(client->Do(Req("GET", home.base_url() + "/x")));
  ASSERT_TRUE(client->Do(Req("GET", other.base_url() + "/x")));
  auto got = home.requests();
  ASSERT_EQ(got.size(), 3u);
  EXPECT_FALSE(got[0].HasHeader("Cookie"));
  EXPECT_FALSE(got[1].HasHeader("Cookie"));
  EXPECT_EQ(got[2].Header("Cookie"), "login=1");
  ASSERT_EQ(other.request_count(), 1u);
  EXPECT_FALSE(other.requests()[0].HasHeader("Cookie"));
}

}  // namespace
}  // namespace kivo::http
