// The repository service's export: one call asks for an export of the app and answers where
// it can be downloaded; a second call downloads it to standard output or the output file.
#include <sstream>

#include "builder/custom.h"
#include "builder/platform_session.h"
#include "internal/cmdutil/cmdutil.h"
#include "internal/envutil/envutil.h"
#include "internal/utils/readers.h"
#include "output/output.h"
#include "platform/ascii/ascii.h"
#include "platform/json/decode_error.h"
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
  auto session = NewPlatformSession(cmd);
  if (!session) return std::unexpected(session.error());
  Session& s = **session;
  if (auto st = s.IsServerTypeSupported(op.Name); !st) return st;

  std::ostringstream answer;
  auto answer_out = output::NewHandler(answer, false, "", output::Format::kRaw);
  if (!answer_out) return std::unexpected(answer_out.error());
  // The file the user named is opened only when the download's first byte arrives, so a failed
  // export leaves a file that was there as it was.
  auto invoker = s.NewInvoker({});
  if (!invoker) return EndSession(s, std::unexpected(invoker.error()));

  std::istream* input = envutil::IsStdinReadable(&cmd.InOrStdin()) ? &cmd.InOrStdin() : nullptr;
  auto args = cmdutil::AppendInputArgs(input, typed);
  if (!args) return EndSession(s, std::unexpected(args.error()));
  if (cli::Flag* token = getFlag(cmd, "token"); token && !token->Changed) {
    auto uuid = newUUID();
    if (!uuid) return EndSession(s, std::unexpected(uuid.error()));
    if (auto st = setFlag(cmd, "token", *uuid); !st) return EndSession(s, st);
  }
  auto path = options.Path(*args);
  if (!path) return EndSession(s, std::unexpected(path.error()));

  net::CallOptions create;
  create.Method = std::string(op.Method);
  create.Path = s.RewritePathForServerType(*path);
  create.Query = options.Query();
  for (const auto& [name, value] : options.Header()) create.Header.Add(name, value);
  create.OutputHandler = *answer_out;
  create.Raw = true;
  create.Retries = s.Retries();
  create.RetryIntervalSeconds = s.RetryIntervalSeconds();
  Status created = (*invoker)->Invoke(cmd.Context(), create);
  (void)(*answer_out)->Close();
  if (!created) return EndSession(s, created);

  auto result = decodeExportResult(answer.str());
  if (!result) return EndSession(s, std::unexpected(result.error()));
  // Without a download path the download would fetch the server's root and write whatever
  // page it answers as if it were the app.
  if (result->DownloadPath.empty()) {
    return EndSession(s, errors::Fail("the export answer names no download path"));
  }
  auto location = url::Parse(result->DownloadPath);
  if (!location) return EndSession(s, std::unexpected(location.error()));

  // Only the path and query are taken: the download comes from the configured server, so the
  // settings' headers and credentials never go to another host the answer might name.
  net::CallOptions download;
  download.Method = "GET";
  download.Path = location->path;
  download.Query = location->Query();
  for (const auto& [name, value] : options.Header()) download.Header.Add(name, value);
  download.Raw = s.Raw();
  download.Retries = create.Retries;
  download.RetryIntervalSeconds = create.RetryIntervalSeconds;
  return EndSession(s, (*invoker)->Invoke(cmd.Context(), download));
}

}  // namespace kivo::builder
