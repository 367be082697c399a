// The repository service's export: one call asks for an export of the app and answers where
// it can be downloaded; a second call downloads it to standard output or the output file.
#include <sstream>

#include "builder/custom.h"
#include "config/config_settings.h"
#include "internal/cmdutil/cmdutil.h"
#include "internal/envutil/envutil.h"
#include "internal/utils/readers.h"
#include "net/invoker.h"
#include "output/output.h"
#include "platform/ascii/ascii.h"
#include "platform/json/json.h"
#include "platform/url/url.h"

namespace kivo::builder {

namespace {

struct ZamAppExportResult {
  std::string DownloadPath;
};

// The "downloadPath" member (matched exactly, else without regard to case); other members and
// a missing one are ignored, as a decoder into the record ignores them.
Expected<ZamAppExportResult> decodeExportResult(std::string_view body) {
  ZamAppExportResult result;
  auto members = json::Members(body);
  if (!members) {
    // Not an object: valid JSON of another kind has nothing to read, anything else is an error.
    if (auto valid = json::Check(body); !valid) return std::unexpected(valid.error());
    if (json::KindOf(body) == json::Kind::kNull) return result;
    return std::unexpected(
        Error("the export answer: " + json::TypeMismatchText("object", json::KindName(json::KindOf(body)))));
  }
  const json::Member* found = nullptr;
  for (const auto& m : *members) {
    if (m.key == "downloadPath") {
      found = &m;
      break;
    }
    if (!found && ascii::EqualFold(m.key, "downloadPath")) found = &m;
  }
  if (!found || json::KindOf(found->value) == json::Kind::kNull) return result;
  auto text = json::Unquote(found->value);
  if (!text) {
    return std::unexpected(Error("the export answer, member downloadPath: " +
                                 json::TypeMismatchText("string", json::KindName(json::KindOf(found->value)))));
  }
  result.DownloadPath = std::move(*text);
  return result;
}

}  // namespace

Status runZAMAppExport(cli::Command& cmd, const cli::Arguments& typed, const cmd::Operation& op,
                       CommandOptions& options) {
  auto settings = config::GetSettings(cmd);
  if (!settings) return std::unexpected(settings.error());
  auto host = (*settings)->GetHostConfig();
  if (!host) return std::unexpected(host.error());
  if (auto s = (*host)->IsServerTypeSupported(op.Name); !s) return s;

  std::ostringstream answer;
  auto answer_out = output::NewHandler(answer, false, "", output::Format::kRaw);
  if (!answer_out) return std::unexpected(answer_out.error());
  // The file the user named is opened only when the download's first byte arrives, so a failed
  // export leaves a file that was there as it was.
  auto out = (*settings)->OutputHandler();
  if (!out) return std::unexpected(out.error());
  Closer close_out(*out);
  auto invoker = net::Invoker::NewInvoker(*host);
  if (!invoker) return close_out.Result(std::unexpected(invoker.error()));
  (*invoker)->WithLogging((*settings)->LogConfig());

  std::istream* input = envutil::IsStdinReadable(&cmd.InOrStdin()) ? &cmd.InOrStdin() : nullptr;
  auto args = cmdutil::AppendInputArgs(input, typed);
  if (!args) return close_out.Result(std::unexpected(args.error()));
  if (cli::Flag* token = getFlag(cmd, "token"); token && !token->Changed) {
    auto uuid = newUUID();
    if (!uuid) return close_out.Result(std::unexpected(uuid.error()));
    if (auto s = setFlag(cmd, "token", *uuid); !s) return close_out.Result(s);
  }
  auto path = options.Path(*args);
  if (!path) return close_out.Result(std::unexpected(path.error()));
  config::NetConfig net = (*settings)->GetNetConfig();

  net::CallOptions create;
  create.Method = std::string(op.Method);
  create.Path = (*host)->RewritePathForServerType(*path);
  create.Query = options.Query();
  for (const auto& [name, value] : options.Header()) create.Header.Add(name, value);
  create.OutputHandler = *answer_out;
  create.Raw = true;
  create.Retries = static_cast<int>(net.Retries);
  create.RetryIntervalSeconds = static_cast<int>(net.RetryIntervalSeconds);
  Status created = (*invoker)->Invoke(cmd.Context(), create);
  (void)(*answer_out)->Close();
  if (!created) return close_out.Result(created);

  auto result = decodeExportResult(answer.str());
  if (!result) return close_out.Result(std::unexpected(result.error()));
  // Without a download path the download would fetch the server's root and write whatever
  // page it answers as if it were the app.
  if (result->DownloadPath.empty()) {
    return close_out.Result(errors::Fail("the export answer names no download path"));
  }
  auto location = url::Parse(result->DownloadPath);
  if (!location) return close_out.Result(std::unexpected(location.error()));

  // Only the path and query are taken: the download comes from the configured server, so the
  // settings' headers and credentials never go to another host the answer might name.
  net::CallOptions download;
  download.Method = "GET";
  download.Path = location->path;
  download.Query = location->Query();
  for (const auto& [name, value] : options.Header()) download.Header.Add(name, value);
  download.OutputHandler = *out;
  download.Raw = (*out)->Raw();
  download.Retries = create.Retries;
  download.RetryIntervalSeconds = create.RetryIntervalSeconds;
  return close_out.Result((*invoker)->Invoke(cmd.Context(), download));
}

}  // namespace kivo::builder
