// A host configuration and a print mode of the tests' own, and the captured program log.
#pragma once

#include <sstream>
#include <string>

#include "internal/log/log.h"
#include "net/invoker.h"

namespace kivo::net::testing {

// Supplies an Invoker with fixed settings in place of a real configuration, sets print flags for
// the log, and captures log output in a string. Credentials are given at construction and turned
// into query values and headers on request, while headers, tls and jar are public so that a test
// can change them. LogCapture redirects the process-wide log for its own lifetime, using a
// TestMode to choose verbosity.
class TestHost : public HostConfig {
 public:
  explicit TestHost(std::string base, std::string token = "", std::string xrf = "")
      : base_(std::move(base)), token_(std::move(token)), xrf_(std::move(xrf)) {}
  std::pair<url::Values, http::Headers> Authorization() const override {
    url::Values q;
    http::Headers h;
    if (!xrf_.empty()) {
      q.Set("xrfKey", xrf_);
      h.Set("X-Kivo-Xrfkey", xrf_);
    }
    if (!token_.empty()) h.Set("Authorization", "Bearer " + token_);
    return {q, h};
  }
  Expected<std::shared_ptr<cookies::Jar>> Cookies() override { return jar; }
  http::Headers Headers() const override { return headers; }
  std::string Host() const override { return base_; }
  tls::Settings TLSConfig() const override { return tls; }

  http::Headers headers;
  tls::Settings tls;
  // Cookies() hands out this same pointer, so cookies a test stores here are seen by whoever holds
  // the jar.
  std::shared_ptr<cookies::Jar> jar = std::make_shared<cookies::Jar>();

 private:
  std::string base_, token_, xrf_;
};

struct TestMode : log::PrintMode {
  bool quiet = false, verbose = true;
  std::ostream* err = &std::cerr;
  bool BashMode() const override { return false; }
  bool JsonMode() const override { return false; }
  bool QuietMode() const override { return quiet; }
  std::ostream& Stderr() const override { return *err; }
  std::ostream& Stdout() const override { return std::cout; }
  bool TrafficMode() const override { return false; }
  bool VerboseMode() const override { return verbose; }
};

// Sends the program log of this test process into a string, at the verbose level.
class LogCapture {
 public:
  explicit LogCapture(bool verbose = true) {
    log::Start(out_);
    TestMode m;
    m.verbose = verbose;
    log::Init(m);
  }
  // Runs before out_ is destroyed, so the log is back on std::cerr before its stream goes away.
  ~LogCapture() { log::Start(std::cerr); }
  std::string text() const { return out_.str(); }

 private:
  std::ostringstream out_;
};

}  // namespace kivo::net::testing
