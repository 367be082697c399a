// What an operation command's run needs of the rest of the program: the settings and host
// configuration of the run (a Session) and an invoker that performs the call.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "builder/options.h"
#include "generate/cmd/operation.h"
#include "platform/cli/command.h"
#include "platform/context/context.h"
#include "platform/errors/error.h"
#include "platform/url/url.h"

namespace kivo::builder {

struct DeprecationInfo {
  std::string Version;
  std::string Sunset;
  std::string Description;
};

// One call as the run function describes it to the invoker.
struct CallOptions {
  std::string Method;
  std::string Path;
  url::Values Query;
  std::vector<std::pair<std::string, std::string>> Header;
  std::string ContentType;
  std::shared_ptr<BodyReader> Body;
  bool HasListResponse = false;
  bool Raw = false;
  int64_t Retries = 0;
  int64_t RetryIntervalSeconds = 1;
  std::optional<DeprecationInfo> Deprecation;
  bool FollowSpecialRedirect = false;  // follow the Location of the answer with a GET
};

class Uploader {
 public:
  virtual ~Uploader() = default;
  // Uploads call.Body as temporary content; gives the identifier of the content.
  virtual Expected<std::string> UploadTemporaryContent(const context::Context& ctx, CallOptions& call,
                                                       bool resumable) = 0;
};

class Invoker : public Uploader {
 public:
  virtual Status Invoke(const context::Context& ctx, CallOptions& call) = 0;
};

// The settings, host configuration and output of one run of an operation command.
class Session {
 public:
  virtual ~Session() = default;
  // Fails with the server-type message when the operation cannot run against this server.
  virtual Status IsServerTypeSupported(std::string_view operation_name) = 0;
  virtual bool CanUploadToTCS() = 0;
  virtual std::string RewritePathForServerType(std::string path) = 0;
  // Opens the output (ids of resources printed by resourceId when `resource_ids`) and makes the
  // invoker; the output file is created only when the first byte is written.
  virtual Expected<std::shared_ptr<Invoker>> NewInvoker(bool resource_ids) = 0;
  virtual bool Raw() = 0;
  virtual int64_t Retries() = 0;
  virtual int64_t RetryIntervalSeconds() = 0;
  // Closes the output; its error is reported only when the run otherwise succeeded.
  virtual Status Close() = 0;
  // Closes the output of a failed run (an output file keeps its old content).
  virtual Status Abort() { return Close(); }
};

// The session factory of every operation command, one of the services of the run.
using NewSessionFunc = std::function<Expected<std::unique_ptr<Session>>(cli::Command& cmd)>;

}  // namespace kivo::builder
