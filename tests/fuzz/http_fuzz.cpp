// A server's answer (status line, headers, chunked or sized body, gzip) through the HTTP client,
// played by a peer on 127.0.0.1. The same answer is read twice, once whole and once in small
// pieces of changing size: both readings give the same status, headers and body, or both fail.
// A body read to its end that keeps a declared length has that length.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

#include "platform/http/http.h"
#include "platform/url/url.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

using kivo::fuzz::LoopbackPeer;
namespace http = kivo::http;

struct Reading {
  bool ok = false;
  int status = 0;
  std::string reason;
  std::string headers;
  std::string body;
};

Reading Fetch(LoopbackPeer& peer, http::Client& client, const kivo::url::URL& u, std::string_view answer,
              bool whole) {
  peer.Serve([answer](int fd) {
    if (LoopbackPeer::ReadHead(fd).empty()) return;
    LoopbackPeer::WriteAll(fd, answer);
  });
  Reading r;
  http::Request req;
  req.url = u;
  auto resp = client.Do(req);
  if (resp) {
    r.status = (*resp)->status;
    r.reason = (*resp)->reason;
    for (const auto& f : (*resp)->headers.fields()) r.headers += f.name + ": " + f.value + "\n";
    if (r.status < 0 || r.status > 999) std::abort();
    if (whole) {
      auto body = (*resp)->ReadAll();
      r.ok = body.has_value();
      if (body) r.body = std::move(*body);
    } else {
      static constexpr size_t kSizes[] = {1, 2, 3, 7, 64, 5, 1000};
      char buf[1000];
      r.ok = true;
      for (size_t i = 0;; ++i) {
        auto n = (*resp)->Read(buf, kSizes[i % std::size(kSizes)]);
        if (!n) {
          r.ok = false;
          break;
        }
        if (*n == 0) break;
        if (*n > kSizes[i % std::size(kSizes)]) std::abort();
        r.body.append(buf, *n);
        if (r.body.size() > (size_t{1} << 24)) std::abort();
      }
    }
    // A gzip body that the client decodes has its length taken away.
    if (r.ok && (*resp)->content_length && r.body.size() != *(*resp)->content_length) std::abort();
    resp->reset();
  }
  peer.Served();
  return r;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static LoopbackPeer peer;
  static std::shared_ptr<http::Client> client = [] {
    http::Options o;
    o.no_proxy = true;
    o.disable_keep_alives = true;
    o.answer_timeout = std::chrono::milliseconds(3000);
    auto c = http::Client::Create(o);
    if (!c) std::abort();
    return *c;
  }();
  static const kivo::url::URL u = *kivo::url::Parse("http://127.0.0.1:" + std::to_string(peer.port()) + "/a");
  std::string_view answer(reinterpret_cast<const char*>(data), size);
  Reading whole = Fetch(peer, *client, u, answer, true);
  Reading pieces = Fetch(peer, *client, u, answer, false);
  if (whole.status != pieces.status || whole.reason != pieces.reason || whole.headers != pieces.headers ||
      whole.ok != pieces.ok || (whole.ok && whole.body != pieces.body)) {
    std::abort();
  }
  return 0;
}
