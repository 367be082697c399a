// The invoker of generated operations: builds the HTTP request of one call description, sends
// it through the traffic-logging transport, warns about deprecations and API versions, retries
// what asks for it, follows the pages of a list and hands every body to the output filter.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "internal/log/print_mode.h"
#include "internal/utils/readers.h"
#include "output/output.h"
#include "platform/context/context.h"
#include "platform/cookies/cookies.h"
#include "platform/errors/error.h"
#include "platform/http/http.h"
#include "platform/tls/tls.h"
#include "platform/url/url.h"

namespace kivo::netlog {
class Transport;
}

namespace kivo::net {

// What the invoker needs of a host.
class HostConfig {
 public:
  virtual ~HostConfig() = default;
  // Query values and headers added to every request.
  virtual std::pair<url::Values, http::Headers> Authorization() const = 0;
  virtual Expected<std::shared_ptr<cookies::Jar>> Cookies() = 0;
  virtual http::Headers Headers() const = 0;
  // Scheme and host, possibly followed by a path prefix.
  virtual std::string Host() const = 0;
  virtual tls::Settings TLSConfig() const = 0;
};

struct DeprecationInfo {
  std::string Version;
  std::string Sunset;
  std::string Description;
};

// (location, host base URL) -> the next request, or none to end the call.
using LocationCallbackFunc = std::function<Expected<std::optional<http::Request>>(const std::string& location,
                                                                                  const std::string& base)>;

struct CallOptions {
  std::string Method;    // empty: GET
  std::string Path;      // appended to the host's path prefix
  url::Values Query;     // changed in place: "limit" removed, the host's values added
  http::Headers Header;  // changed in place
  std::string ContentType;
  std::shared_ptr<http::Reader> Body;  // none: no body
  bool HasListResponse = false;
  bool Raw = false;
  int64_t Limit = 0;  // set by Invoke from the query
  std::shared_ptr<output::Handler> OutputHandler;
  LocationCallbackFunc LocationCallback;
  int64_t Retries = 0;
  int64_t RetryIntervalSeconds = 1;
  std::optional<DeprecationInfo> Deprecation;

  // Set by the invoker: the body's size, -1 when unknown, 0 when not recorded. Only informs the
  // traffic log; the HTTP layer frames the length from the body itself.
  int64_t contentLength = 0;
};

class Invoker {
 public:
  // A client that dials within 20 s, takes its proxy from the environment, uses the host's TLS
  // settings (10 s handshake time-out) and cookie jar, and follows redirects itself.
  static Expected<std::shared_ptr<Invoker>> NewInvoker(std::shared_ptr<HostConfig> cfg);
  // Sends through the traffic-logging transport from now on.
  Invoker& WithLogging(const log::PrintMode& mode);
  // Later calls build their first request and return without sending it.
  void SetDryRun();
  // The program's build date, from which the default API version of the warnings follows (none:
  // the current month's).
  void SetBuildDate(std::string date) { build_date_ = std::move(date); }

  Status Invoke(const context::Context& ctx, CallOptions& call);
  // Uploads call.Body as temporary content; gives the file identifier.
  Expected<std::string> UploadTemporaryContent(const context::Context& ctx, CallOptions& call,
                                               bool resumable);

  // The request that fetches the result named by a Location header.
  static Expected<std::optional<http::Request>> FollowSpecialRedirect(const std::string& location,
                                                                      const std::string& base);
  // Stores the location in *target and asks for no further request.
  static LocationCallbackFunc CaptureLocation(std::string* target);

  // For tests and benchmarks: how retries wait (default: sleep), the chunk size of resumable
  // uploads, and the folder that holds the upload store.
  void SetSleeper(std::function<void(std::chrono::milliseconds)> sleep) { sleep_ = std::move(sleep); }
  void SetChunkSize(int64_t bytes) { chunk_size_ = bytes; }
  void SetConfigFolder(std::string folder) { config_folder_ = std::move(folder); }
  const std::shared_ptr<netlog::Transport>& transport() const { return transport_; }
  const http::Request* last_built_request() const { return last_built_ ? &*last_built_ : nullptr; }

  Invoker(std::shared_ptr<HostConfig> cfg, std::shared_ptr<http::Client> client,
          std::shared_ptr<netlog::Transport> transport);

 private:
  std::shared_ptr<HostConfig> cfg;
  std::shared_ptr<http::Client> client;
  bool dryRun = false;

  std::shared_ptr<netlog::Transport> transport_;
  std::function<void(std::chrono::milliseconds)> sleep_;
  int64_t chunk_size_ = 0;  // 0: the uploader's default
  std::string config_folder_;
  std::string build_date_;
  std::optional<http::Request> last_built_;
  // JSON answers up to this many bytes are read whole before they are looked at; longer ones
  // are written as they arrive.
  static constexpr size_t kWholeAnswer = size_t{1} << 20;

  friend class InvokeRun;
};

}  // namespace kivo::net
