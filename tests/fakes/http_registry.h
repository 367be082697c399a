// An in-memory HTTP transport for tests of the REST callers and the invoker: it answers each
// request by the stub registered for its method and path, records what was asked, and, asked
// to verify, fails the test for every stub that no request used. No socket is opened; a test
// about TLS, proxies, the connection trace or the binary uses the loopback server instead.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "internal/netlog/netlog.h"
#include "tests/fakes/http_server.h"

namespace kivo::fakes {

class HttpRegistry : public netlog::Transport {
 public:
  // The stub for `method` and `path` (the escaped path, without the query): the same answer to
  // every request. A path registered twice answers by the stub registered first.
  void Register(std::string method, std::string path, FakeResponse answer);
  // The stub whose answer depends on the request.
  void Register(std::string method, std::string path, Handler handler);
  // Fails the running test for each stub that answered no request.
  void Verify() const;
  // What was asked, in order, with the target as a server would read it.
  std::vector<RecordedRequest> requests() const;

  // A request that matches no stub fails with an error naming it.
  Expected<std::unique_ptr<http::Response>> RoundTrip(const context::Context& ctx,
                                                      const http::Request& request) override;

 private:
  struct Stub {
    std::string method;
    std::string path;
    Handler handler;
    int used = 0;
  };
  mutable std::mutex mu_;
  std::vector<Stub> stubs_;
  std::vector<RecordedRequest> requests_;
};

}  // namespace kivo::fakes
