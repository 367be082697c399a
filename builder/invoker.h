// What an operation command's run needs of the rest of the program: the settings and host
// configuration of the run (a Session) and an invoker that performs the call, described by the
// same request record the invoker of the platform takes.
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
#include "internal/services/session_maker.h"
#include "net/invoker.h"
#include "output/output.h"
#include "platform/cli/command.h"
#include "platform/context/context.h"
#include "platform/errors/error.h"
#include "platform/http/http.h"

namespace kivo::builder {

// The body of a request from the body an operation command read: a file named with --file as
// that file, so the sender can tell its length, seek back for a retry and upload it in pieces;
// bytes built in memory as they are; anything else as a stream.
Expected<std::shared_ptr<http::Reader>> RequestBody(const std::shared_ptr<BodyReader>& body);

class Uploader {
 public:
  virtual ~Uploader() = default;
  // Uploads call.Body as temporary content; gives the identifier of the content.
  virtual Expected<std::string> UploadTemporaryContent(const context::Context& ctx, net::CallOptions& call,
                                                       bool resumable) = 0;
};

class Invoker : public Uploader {
 public:
  virtual Status Invoke(const context::Context& ctx, net::CallOptions& call) = 0;
};

// The settings, host configuration and output of one run of an operation command.
class Session {
 public:
  virtual ~Session() = default;
  // Fails with the server-type message when the operation cannot run against this server.
  virtual Status IsServerTypeSupported(std::string_view operation_name) = 0;
  virtual bool CanUploadToTCS() = 0;
  virtual std::string RewritePathForServerType(std::string path) = 0;
  // What the session's output prints beyond its defaults.
  struct OutputFilters {
    bool resource_ids = false;                 // the quiet form names resources by resourceId
    output::FilterFactory standard = nullptr;  // the standard form's filter, when not the default
  };
  // Opens the output and makes the invoker; the output file is created only when the first byte
  // is written.
  virtual Expected<std::shared_ptr<Invoker>> NewInvoker(const OutputFilters& filters) = 0;
  virtual bool Raw() = 0;
  virtual int64_t Retries() = 0;
  virtual int64_t RetryIntervalSeconds() = 0;
  // Closes the output; its error is reported only when the run otherwise succeeded.
  virtual Status Close() = 0;
  // Closes the output of a failed run (an output file keeps its old content).
  virtual Status Abort() { return Close(); }
};

// Ends a run that used the session's output: closes it when the run succeeded (a failed close is
// then the run's error) and aborts it when the run failed.
inline Status EndSession(Session& session, Status run) {
  Status closed = run ? session.Close() : session.Abort();
  return run ? closed : run;
}

// The session factory of every operation command, one of the services of the run.
using NewSessionFunc = services::NewSessionFunc;

}  // namespace kivo::builder
