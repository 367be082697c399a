// A server's answer to the WebSocket upgrade, and the frames after it, through the WebSocket
// client, played by a peer on 127.0.0.1. The input is the answer's head (through its blank
// line; "@ACCEPT@" in it stands for the accept key of the request) and then the frames. The
// same bytes are read twice, message by message and by the handler of each message: both give
// the same messages and end with the same kind of error. A refused upgrade keeps the answer with
// its status; no message passes the read limit.
#include <openssl/evp.h>
#include <openssl/sha.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <future>
#include <string>
#include <string_view>
#include <vector>

#include "platform/ascii/ascii.h"
#include "platform/ws/ws.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

using kivo::fuzz::LoopbackPeer;
namespace ws = kivo::ws;

constexpr uint64_t kReadLimit = 4096;
constexpr size_t kMaxMessages = 1000;

std::string AcceptKey(std::string_view request_head) {
  std::string key;
  size_t start = 0;
  while (start < request_head.size()) {
    size_t end = request_head.find("\r\n", start);
    if (end == std::string_view::npos) break;
    std::string_view line = request_head.substr(start, end - start);
    start = end + 2;
    constexpr std::string_view kName = "sec-websocket-key:";
    if (line.size() > kName.size() && kivo::ascii::EqualFold(line.substr(0, kName.size()), kName)) {
      key = std::string(line.substr(kName.size()));
      while (!key.empty() && key.front() == ' ') key.erase(0, 1);
    }
  }
  key += "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";
  unsigned char digest[SHA_DIGEST_LENGTH];
  SHA1(reinterpret_cast<const unsigned char*>(key.data()), key.size(), digest);
  unsigned char out[64];
  int n = EVP_EncodeBlock(out, digest, SHA_DIGEST_LENGTH);
  return std::string(reinterpret_cast<char*>(out), static_cast<size_t>(n));
}

struct Reading {
  bool dialed = false;
  std::string dial_kind;
  std::vector<std::pair<bool, std::string>> messages;
  std::string end_kind;
};

Reading Read(LoopbackPeer& peer, std::string_view head, std::string_view frames, bool each) {
  peer.Serve([head, frames](int fd) {
    std::string request = LoopbackPeer::ReadHead(fd);
    if (request.empty()) return;
    std::string answer(head);
    const std::string accept = AcceptKey(request);
    for (size_t at; (at = answer.find("@ACCEPT@")) != std::string::npos;) answer.replace(at, 8, accept);
    answer.append(frames);
    LoopbackPeer::WriteAll(fd, answer);
  });
  ws::Options o;
  o.no_proxy = true;
  o.handshake_timeout = std::chrono::milliseconds(3000);
  o.read_limit = kReadLimit;
  Reading r;
  auto ctx = kivo::context::Background();
  auto conn = ws::Conn::Dial(ctx, "ws://127.0.0.1:" + std::to_string(peer.port()) + "/s", o);
  if (!conn) {
    const ws::DialError& d = conn.error();
    r.dial_kind = std::string(d.error.kind());
    if (d.error.kind() == ws::kHandshakeError) {
      if (!d.response || d.response->status == 101 || d.response->status != d.error.code()) std::abort();
    }
  } else {
    r.dialed = true;
    if ((*conn)->handshake_response().status != 101) std::abort();
    auto take = [&r](kivo::Expected<ws::Conn::Message> m) {
      if (!m) {
        r.end_kind = std::string(m.error().kind());
        return false;
      }
      if (m->data.size() > kReadLimit) std::abort();
      r.messages.emplace_back(m->text, std::move(m->data));
      if (r.messages.size() < kMaxMessages) return true;
      r.end_kind = "enough";
      return false;
    };
    if (each) {
      std::promise<void> done;
      (*conn)->ReadEach([&](kivo::Expected<ws::Conn::Message> m) {
        bool more = take(std::move(m));
        if (!more) done.set_value();
        return more;
      });
      done.get_future().wait();
    } else {
      while (take((*conn)->Read())) {
      }
    }
    (*conn)->Close();
  }
  conn = std::unexpected(ws::DialError{});
  peer.Served();
  return r;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static LoopbackPeer peer;
  std::string_view input(reinterpret_cast<const char*>(data), size);
  size_t end = input.find("\r\n\r\n");
  std::string_view head = end == std::string_view::npos ? input : input.substr(0, end + 4);
  std::string_view frames = input.substr(head.size());
  Reading one = Read(peer, head, frames, false);
  Reading each = Read(peer, head, frames, true);
  if (one.dialed != each.dialed || one.dial_kind != each.dial_kind || one.messages != each.messages ||
      one.end_kind != each.end_kind) {
    std::abort();
  }
  return 0;
}
