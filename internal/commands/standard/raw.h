// The pieces of the "raw" command that shape its request: the body from the body flags, the
// body file's media type and the call options from the settings.
#pragma once

#include <functional>
#include <istream>
#include <memory>
#include <string>
#include <string_view>

#include "internal/boot/boot.h"
#include "internal/dynconf/value.h"
#include "internal/rest/rest.h"
#include "platform/cli/command.h"
#include "platform/errors/error.h"
#include "platform/http/http.h"

namespace kivo::standard {

struct RawBody {
  std::shared_ptr<http::Reader> body;  // null: no body
  std::string content_type;            // empty: no Content-Type header
};

// The body file name that stands for standard input.
inline constexpr std::string_view kStdinBodyFile = "-";

// At most one of the three sources may be given. A body file of "-" is read from `in`.
Expected<RawBody> getBodyFromFlags(const std::string& body_file, const std::string& body,
                                   const dynconf::StringMap& body_values, std::istream& in);

// key[:type]=value pairs compiled into a compact JSON object, members sorted at every level.
Expected<std::string> buildBodyFromParams(const dynconf::StringMap& params);

// The media type of a body file: by extension for JSON and app files, else sniffed from its
// first MiB.
std::string detectFileMimeType(const std::string& path);
// The media type of body bytes already in hand (sniffed from the first MiB).
std::string detectDataMimeType(std::string_view data);

// Whether the path, lower-cased, ends with the extension.
bool hasFileType(std::string_view path, std::string_view extension);

rest::InvokeOptions CreateInvokeOptionsFromSettings(const boot::CommonSettings& settings,
                                                    const dynconf::StringMap& query);

// A request as the run has shaped it, ready to be sent.
struct RawRequest {
  std::string method;  // upper case
  std::string path;
  rest::Query query;
  rest::InvokeOptions options;
  RawBody body;
};

// "raw" as an options record and a run function.
struct RawOptions {
  std::string method;  // as typed
  std::string path;    // as typed
  dynconf::StringMap query;
  dynconf::StringMap body_values;
  std::string body_file;
  std::string body;
  rest::InvokeOptions invoke;
  // The path of the REST base address, empty when there is none.
  std::string base_path;
  // Where a body file of "-" is read from.
  std::istream* in = nullptr;
  // Sends the request and writes its answer.
  std::function<Status(const RawRequest&)> send;
};

// Shapes the request from the options and sends it; a body that cannot be made sends nothing.
Status RunRaw(const RawOptions& options);

// The command with the run it hands its record to (standard.h makes it with RunRaw); a test
// hands in its own run to look at the record.
std::unique_ptr<cli::Command> CreateRawCommand(std::function<Status(const RawOptions&)> run);

cli::CompletionResult rawCompletion(cli::Command& cmd, const cli::Arguments& args, std::string_view word);

}  // namespace kivo::standard
