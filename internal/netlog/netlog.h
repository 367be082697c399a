// The traffic-logging transport that every REST request passes through: at the verbose level
// it writes the request line, proxy, query, headers with secrets hidden, the payload, the
// connection steps, the response time and the status; on a console it shows a "Waiting for
// response" spinner and progress bars for transfers expected to take a second or more.
#pragma once

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <string_view>
#include <thread>

#include "internal/log/print_mode.h"
#include "platform/context/context.h"
#include "platform/errors/error.h"
#include "platform/http/http.h"

namespace kivo::netlog {

// Performs one exchange (one hop: redirects are followed above the transport).
class Transport {
 public:
  virtual ~Transport() = default;
  virtual Expected<std::unique_ptr<http::Response>> RoundTrip(const context::Context& ctx,
                                                              const http::Request& request) = 0;
};

// The transport over the HTTP client; it passes the trace that the context carries.
class ClientTransport : public Transport {
 public:
  explicit ClientTransport(std::shared_ptr<http::Client> client) : client_(std::move(client)) {}
  Expected<std::unique_ptr<http::Response>> RoundTrip(const context::Context& ctx,
                                                      const http::Request& request) override;
  const std::shared_ptr<http::Client>& client() const { return client_; }

 private:
  std::shared_ptr<http::Client> client_;
};

// Reads request and response headers and labels the progress bars.
class Prefixer {
 public:
  virtual ~Prefixer() = default;
  virtual void Parse(const http::Headers& headers) = 0;
  virtual std::string Prefix() = 0;
};

class Spinner {
 public:
  virtual ~Spinner() = default;
  virtual void Start() = 0;
  virtual void Stop() = 0;
};

class NoopSpinner : public Spinner {
 public:
  void Start() override {}
  void Stop() override {}
};

// The width the spinner and the progress line fit into on `out`: the terminal's when `out` is
// standard error on a terminal, else 80 columns.
int ColumnsOf(const std::ostream& out);

// Draws "Waiting for response" and 1, 2, 3, 0 dots, one step every 250 ms after 300 ms, cut to
// the terminal's width. Runs at most once; a Stop before Start returns at once and keeps a
// later Start from drawing.
class ConsoleSpinner : public Spinner {
 public:
  explicit ConsoleSpinner(std::ostream& w) : w_(w) {}
  ~ConsoleSpinner() override;
  void Start() override;
  void Stop() override;

 private:
  void Run();
  void Spin();
  void Clear();
  size_t Room() const;

  int spinnerIndex = 0;
  const std::string spinPrefix = "Waiting for response";
  bool started = false;
  bool stopped = false;
  bool done_ = false;
  std::mutex mux;
  std::condition_variable cv_;
  std::thread task_;
  std::ostream& w_;
};

// The context key under which a connection trace travels.
inline constexpr std::string_view kTraceKey = "netlog.trace";

std::shared_ptr<http::Trace> NewClientTrace(std::shared_ptr<Spinner> spinner);
// A context carrying a new trace whose spinner draws on w when w is a console.
context::Context WithNewClientTrace(const context::Context& ctx, std::ostream& w);
context::Context WithNewClientTrace(const context::Context& ctx, std::ostream& w, bool console);

class LogTransport : public Transport {
 public:
  LogTransport(std::shared_ptr<Transport> transport, bool quiet, bool verbose, std::ostream* stderr_out,
               bool stderr_is_console);
  Expected<std::unique_ptr<http::Response>> RoundTrip(const context::Context& ctx,
                                                      const http::Request& request) override;
  std::ostream& Stderr() const { return *stderr_; }
  std::shared_ptr<LogTransport> WithPrefixer(std::shared_ptr<Prefixer> prefixer) const;
  const std::shared_ptr<Transport>& wrapped() const { return transport; }

 private:
  // The trace that the first request without one makes, kept for every later request through
  // this transport and its copies: one spinner serves the run, drawn while its first request
  // waits only.
  struct RunTrace {
    std::mutex mu;
    std::shared_ptr<http::Trace> trace;
  };
  std::shared_ptr<Transport> transport;
  std::shared_ptr<Prefixer> prefixer;
  bool quiet;
  bool verbose;
  std::ostream* stderr_;
  bool console_;
  std::shared_ptr<RunTrace> run_trace_ = std::make_shared<RunTrace>();
};

std::shared_ptr<LogTransport> NewLogTransport(std::shared_ptr<Transport> transport,
                                              const log::PrintMode& mode);

// "999ms", "1000ms", "1s", "2s".
std::string FormatDuration(std::chrono::nanoseconds d);
// One header line with the secret values hidden ("Authorization: Bearer **omitted**").
std::string HeaderLine(std::string_view prefix, std::string_view name, std::string_view value);
// The JSON payload as the log shows it ("" when nothing is shown).
std::string FormatJSONPayload(std::string_view bytes);
// The lines of a multipart payload.
void LogMultipartPayload(std::string_view body, std::string_view boundary);

// One progress line in at most columns - 1 characters (the cursor never reaches the last column,
// so the line never wraps): the label, the sizes, the bar, the percentage, the speed and the
// elapsed and remaining time ("Reading Response 12.0 MiB / 24.0 MiB [====>    ]  50% 6.00 MiB/s
// 2s (2s left)"). The bar gets what room is left, up to 30 characters; where even a short bar
// does not fit, the times go first, then the speed, the label and the bar.
std::string ProgressLine(std::string_view label, int64_t done, int64_t size, double seconds, int columns);

// A reader that counts bytes and shows a bar on `out` once the transfer is projected to take a
// second or more (never for a quiet transport or an unknown size). Each redraw starts the line
// again and clears what a longer earlier line left behind.
class ProgressReader : public http::Reader {
 public:
  ProgressReader(std::unique_ptr<http::Reader> r, int64_t size, std::string prefix, std::ostream* out);
  ~ProgressReader() override;
  Expected<size_t> Read(char* buf, size_t n) override;
  void Finish();
  bool IsFinished() const { return finished_ || eof_; }
  bool shown() const { return shown_; }

 private:
  void Draw(bool final);
  std::unique_ptr<http::Reader> r_;
  int64_t size_;
  std::string prefix_;
  std::ostream* out_;
  int64_t bytesRead_ = 0;
  std::chrono::steady_clock::time_point startTime_{};
  std::chrono::steady_clock::time_point lastDraw_{};
  bool shown_ = false;
  bool finished_ = false;
  bool eof_ = false;
};

}  // namespace kivo::netlog
