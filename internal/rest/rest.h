// The REST caller of the hand-written commands (raw API calls, context checks, app lookup by
// name, app listings, data-model metadata). Unlike the invoker of generated operations it takes
// everything from the run's settings, writes response bodies itself by media type, formats JSON
// through its own paging and output filters, and retries 404, 500, 503 and 429.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "internal/boot/boot.h"
#include "internal/dynconf/settings.h"
#include "internal/log/print_mode.h"
#include "platform/context/context.h"
#include "platform/errors/error.h"
#include "platform/http/http.h"
#include "platform/tls/tls.h"
#include "platform/url/url.h"

namespace kivo::netlog {
class Transport;
}

namespace kivo::rest {

// What the caller needs of the run's settings. boot::CommonSettings answers all of it through
// FromCommonSettings.
class CallerSettings {
 public:
  virtual ~CallerSettings() = default;
  virtual Expected<std::string> AppId() const = 0;
  virtual dynconf::HeaderMap Headers() const = 0;
  virtual std::unique_ptr<log::PrintMode> PrintMode() const = 0;
  virtual Expected<std::string> RestAdaptedAppId() const = 0;
  virtual Expected<url::URL> RestBaseUrl() const = 0;
  virtual std::string Server() const = 0;
  virtual boot::ServerType ServerType() const = 0;
  virtual Expected<tls::Settings> TlsConfig() const = 0;
};

// The settings view over a booted run (the settings object must outlive the view).
std::shared_ptr<CallerSettings> FromCommonSettings(std::shared_ptr<boot::CommonSettings> settings);

// A query: names to single values.
using Query = std::map<std::string, std::string>;

struct InvokeOptions {
  bool Raw = false;
  bool Quiet = false;
  bool Human = false;
  bool FollowRedirects = false;
  std::string OutputFile;  // empty: write to the given stream
  int64_t Retry = 0;           // 0..10, for 404, 500 and 503
  int64_t Limit = 0;       // most items over all pages of a cloud list (0: one page)
  int64_t LimitPageSize = 0;
  int64_t Interval = 1;  // seconds between retries when the server names no time
};

// The error of a call answered outside 200..299. Its message is the page title, the indented
// JSON error document, the body text, or "%d - %s (empty response)". As a kivo::Error it has the
// kind kErrorKind and the status as code(); StatusOf finds it in a chain, and the caller keeps
// the whole value (headers included) of its last failed answer (Caller::last_error).
inline constexpr std::string_view kErrorKind = "rest.status";
class RestError {
 public:
  RestError(int status, http::Headers header, std::string message)
      : status(status), header(std::move(header)), message(std::move(message)) {}
  std::string Message() const;  // the message, or "%d - %s (empty response)"
  const http::Headers& Header() const { return header; }
  int StatusCode() const { return status; }
  // As a kivo::Error of kind kErrorKind carrying this value.
  kivo::Error ToError() const;

 private:
  int status;
  http::Headers header;
  std::string message;
};
// The HTTP status of the RestError in e's chain, or none.
std::optional<int> StatusOf(const kivo::Error& e);

// The error of a response outside 200..299 (reads and closes its body).
RestError NewError(http::Response& res);

// Writes data to w; a failed stream is an error.
Status WriteAll(std::ostream& w, std::string_view data);
// Writes what is left in r to w, read in large blocks, and flushes w.
Status Copy(std::ostream& w, http::Reader& r);

// Turns one JSON answer into the bytes to write, and gives the next page's address.
class PagingFilter {
 public:
  virtual ~PagingFilter() = default;
  virtual std::string Filter(std::string_view body) = 0;
  virtual std::optional<url::URL> Next() const = 0;
  // Filter, writing to w as the output is made rather than after.
  virtual Status FilterTo(std::string_view body, std::ostream& w);
  // A filter that can work on the body as it is read answers true and gets it through Stream
  // (the body then never sits in memory whole).
  virtual bool Streams() const { return false; }
  virtual Status Stream(http::Reader& body, std::ostream& w);
};

// A filter that never pages.
class FilterFunc : public PagingFilter {
 public:
  explicit FilterFunc(std::function<std::string(std::string_view)> f) : f_(std::move(f)) {}
  std::string Filter(std::string_view body) override { return f_(body); }
  std::optional<url::URL> Next() const override { return std::nullopt; }

 private:
  std::function<std::string(std::string_view)> f_;
};

// (decoded answer, first page, last page) -> bytes to write.
using Formatter = std::function<std::string(const nlohmann::json& answer, bool first, bool last)>;

// The output forms of a cloud list, as formatters (toStandardOutput, toQuietOutput,
// toHumanOutput) or written item by item.
enum class Form { kStandard, kQuiet, kHuman };

// Follows a cloud list by "links"."next"."href" up to a limit and joins the pages. With a
// formatter, the items of a page are decoded and formatted a part at a time, never as one
// tree: the formatter must give for consecutive parts of a page's list (first flag on the first
// part only, last flag on the final part only) what it gives for the page whole, as it does for
// pages. With a form, each item is written as it is read, without a decoded tree, as that
// form's formatter writes it; a long answer then never sits in memory whole (Stream).
class JsonPagingFilter : public PagingFilter {
 public:
  JsonPagingFilter(int64_t limit, int64_t page_size, Formatter formatter)
      : limit(limit), pageSize(page_size), formatter(std::move(formatter)) {}
  JsonPagingFilter(int64_t limit, int64_t page_size, Form form);
  std::string Filter(std::string_view body) override;
  Status FilterTo(std::string_view body, std::ostream& w) override;
  bool Streams() const override { return form_.has_value(); }
  Status Stream(http::Reader& body, std::ostream& w) override;
  std::optional<url::URL> Next() const override { return next; }
  int64_t ItemsReceived() const { return itemsReceived; }

 private:
  std::optional<url::URL> withAdaptedLimit(const std::string& href) const;
  // The next address from the text of the answer's "links" member.
  void FindNext(const nlohmann::json* links);
  Status StreamLong(http::Reader& body, std::ostream& w, std::string held);
  int64_t limit;
  int64_t pageSize;
  int64_t itemsReceived = 0;
  std::optional<url::URL> next;
  Formatter formatter;
  std::optional<Form> form_;
  // Answers up to this many bytes are read whole before they are looked at.
  static constexpr size_t kWholeAnswer = size_t{1} << 20;
};

// The output forms of the cloud (formatters) and of the on-premise server type (byte filters).
std::string toStandardOutput(const nlohmann::json& answer, bool first, bool last);
std::string toQuietOutput(const nlohmann::json& answer, bool first, bool last);
std::string toHumanOutput(const nlohmann::json& answer, bool first, bool last);
std::string winStandardFilter(std::string_view body);
// winStandardFilter over the body as it is read. Only an invalid answer that is found out
// after output has begun is an error; an earlier one writes nothing, as winStandardFilter, or,
// for the raw form, its bytes as they came.
class IndentingFilter : public PagingFilter {
 public:
  IndentingFilter() = default;
  enum class Invalid { kNothing, kUnchanged };
  explicit IndentingFilter(Invalid invalid) : unchanged_when_invalid_(invalid == Invalid::kUnchanged) {}
  std::string Filter(std::string_view body) override;
  std::optional<url::URL> Next() const override { return std::nullopt; }
  bool Streams() const override { return true; }
  Status Stream(http::Reader& body, std::ostream& w) override;

 private:
  bool unchanged_when_invalid_ = false;
};
std::string winQuietFilter(std::string_view body);
std::string winHumanFilter(std::string_view body);

// The text of the first title element ("" when there is none or the page cannot be parsed).
std::string HTMLTitleFilter(std::string_view html);

// Query text: values unescaped as path segments first, names sorted, "+" sent as "%20".
std::string Encode(const Query& query);

bool isAppID(std::string_view s);
bool isItemID(std::string_view s);

struct RestDocListItem {
  std::string Name;
  std::string ResourceId;
};
using ListAppResponse = std::vector<RestDocListItem>;
struct RestDocListItemZAM {
  std::string Name;
  std::string Id;
};
using ListAppResponseZAM = std::vector<RestDocListItemZAM>;
// Decoders of the listings' JSON (keys matched exactly, else without regard to case).
Expected<ListAppResponse> DecodeListAppResponse(std::string_view json);
Expected<ListAppResponseZAM> DecodeListAppResponseZAM(std::string_view json);

struct RestFieldMetadata {
  std::string Name;
  std::vector<std::string> SrcTables;
  bool IsSystem = false;
  bool IsHidden = false;
  bool IsSemantic = false;
  bool DistinctOnly = false;
  int64_t Cardinal = 0;
  int64_t TotalCount = 0;
  bool IsLocked = false;
  bool AlwaysOneSelected = false;
  bool IsNumeric = false;
  std::string Comment;
  std::vector<std::string> Tags;
  int64_t ByteSize = 0;
};
struct RestTableMetadata {
  std::string Name;
  bool IsSystem = false;
  bool IsSemantic = false;
  bool IsLoose = false;
  int64_t NoOfRows = 0;
  int64_t NoOfFields = 0;
  int64_t NoOfKeyFields = 0;
  std::string Comment;  // read from the key "commen"
  int64_t ByteSize = 0;
};
struct RestMetadata {
  int64_t StaticByteSize = 0;
  std::vector<RestFieldMetadata> Fields;
  std::vector<RestTableMetadata> Tables;
  // The first of that exact name, or null.
  const RestTableMetadata* TableByName(std::string_view name) const;
  const RestFieldMetadata* FieldByName(std::string_view name) const;
};
// Also works on an absent metadata (null pointer).
const RestTableMetadata* TableByName(const RestMetadata* m, std::string_view name);
const RestFieldMetadata* FieldByName(const RestMetadata* m, std::string_view name);
Expected<RestMetadata> DecodeRestMetadata(std::string_view json);

// A response whose body has been read whole.
struct Response {
  int status = 0;
  std::string status_line;  // "200 OK"
  http::Headers header;
  std::string body;
};

class Caller {
 public:
  // Fails with the error of TlsConfig.
  static Expected<std::shared_ptr<Caller>> NewCaller(std::shared_ptr<CallerSettings> settings);

  // The eight settings operations, answered from the settings.
  const CallerSettings& Settings() const { return *settings_; }

  // The call with retries and all pages; body may be null. The output goes to w, or to
  // opts.OutputFile (written whole on success; a failed call leaves the file as it was).
  Status CallWithOptions(const context::Context& ctx, std::string_view method, std::string_view path,
                         const Query* query, const InvokeOptions& opts, std::string_view content_type,
                         std::shared_ptr<http::Reader> body, std::ostream& w,
                         std::shared_ptr<PagingFilter> filter);
  Status CallStreaming(const context::Context& ctx, std::string_view method, std::string_view path,
                       const Query* query, bool follow_redirects, std::string_view content_type,
                       std::shared_ptr<http::Reader> body, std::ostream& w, PagingFilter* filter);
  Status CallStreamingWithUrl(const context::Context& ctx, std::string_view method, const url::URL& address,
                              std::string_view content_type, bool follow_redirects,
                              std::shared_ptr<http::Reader> body, std::ostream& w, PagingFilter* filter);
  // One request; an answer outside 200..299 gives the RestError (the response is then still
  // filled in through *out when out is given).
  Expected<Response> Call(const context::Context& ctx, std::string_view method, std::string_view path,
                          std::string_view content_type, const Query* query,
                          std::shared_ptr<http::Reader> body, Response* out = nullptr);
  // Call, then the body decoded as JSON into target (nlohmann::json, or a text).
  Status CallStd(const context::Context& ctx, std::string_view method, std::string_view path,
                 std::string_view content_type, const Query* query, std::shared_ptr<http::Reader> body,
                 nlohmann::json* target);

  Expected<url::URL> CreateUrl(std::string_view path, const Query* query) const;

  // The filters that CallWithOptions picks for the options, by server type.
  std::shared_ptr<PagingFilter> RawFilter() const;
  std::shared_ptr<PagingFilter> StandardFilter(const InvokeOptions& opts) const;
  std::shared_ptr<PagingFilter> QuietFilter(const InvokeOptions& opts) const;
  std::shared_ptr<PagingFilter> HumanFilter(const InvokeOptions& opts) const;

  // Apps and metadata.
  Expected<std::string> ListApps(const context::Context& ctx, const Query& query, const InvokeOptions& opts);
  Expected<std::string> ListAppsZAM(const context::Context& ctx);
  Expected<std::string> TranslateAppNameToId(const context::Context& ctx, std::string_view app);
  Expected<RestMetadata> ReadRestMetadata(const context::Context& ctx);

  const std::string& xrf_key() const { return xrfKey; }
  // The last answer outside 200..299 that this caller met, or none.
  const std::optional<RestError>& last_error() const { return last_error_; }
  // For tests: how retries wait (default: sleep).
  void SetSleeper(std::function<void(std::chrono::seconds)> sleep) { sleep_ = std::move(sleep); }

  Caller(std::shared_ptr<CallerSettings> settings, std::shared_ptr<netlog::Transport> transport);

 private:
  Expected<std::unique_ptr<http::Response>> callRaw(const context::Context& ctx, http::Request req);
  Expected<std::unique_ptr<http::Response>> callRawAndFollowRedirect(const context::Context& ctx,
                                                                     http::Request req);
  Status callStreamingWithUrl(const context::Context& ctx, std::string_view method, const url::URL& address,
                              std::string_view content_type, bool follow_redirects,
                              std::shared_ptr<const http::BodySource> body, std::ostream& w, PagingFilter* filter);
  Status retryCall(const std::function<Status(std::shared_ptr<const http::BodySource>)>& attempt,
                   std::shared_ptr<const http::BodySource> body, int64_t retries, int64_t interval);
  void sleepUntilNextRetry(const RestError& e, int64_t interval);
  Expected<std::string> translateAppNameToResourceId(const context::Context& ctx, std::string_view name);

  std::shared_ptr<CallerSettings> settings_;
  std::string xrfKey;
  std::shared_ptr<netlog::Transport> client;
  std::function<void(std::chrono::seconds)> sleep_;
  std::optional<RestError> last_error_;
};

// 16 upper-case hexadecimal digits from 8 random bytes.
std::string generateXRFKey();

}  // namespace kivo::rest
