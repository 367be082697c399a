/*
 * Runs operation commands against the platform by joining settings, host configuration, output
 * handler and network invoker behind the session interface. A session is built from settings and
 * host, and its NewInvoker must run before the output handler exists; the handler is then shared
 * between the session, which closes or aborts it, and the invoker, which writes to it. Request
 * bodies are turned into HTTP readers on the way, by file, by bytes or by stream. Listing for
 * completion takes a separate path with its own invoker and collects resources in memory.
 */
#include "builder/platform_session.h"

#include <cstdio>
#include <cstring>

#include "builder/completion/completion.h"
#include "builder/invoker.h"
#include "config/config_settings.h"
#include "internal/configuration/aliases.h"
#include "internal/dynconf/context.h"
#include "internal/services/services.h"
#include "net/invoker.h"
#include "output/output.h"
#include "platform/fs/file.h"

namespace kivo::builder {

namespace {

// The builder's body reader seen as the HTTP layer's reader.
class BodyAdapter final : public http::Reader {
 public:
  // Shares ownership of the body, so it lives as long as the HTTP layer holds this reader.
  explicit BodyAdapter(std::shared_ptr<BodyReader> body) : body_(std::move(body)) {}
  Expected<size_t> Read(char* buf, size_t n) override { return body_->Read(buf, n); }

 private:
  std::shared_ptr<BodyReader> body_;
};

}  // namespace

// A file named with --file goes to the invoker as that file, not as a stream: only then can it
// tell the length up front, send a retry again by seeking back instead of keeping a copy in
// memory, and upload it resumably.
Expected<std::shared_ptr<http::Reader>> RequestBody(const std::shared_ptr<BodyReader>& body) {
  // Taking the file empties the body, so a request reader can be made from a named file only once.
  if (auto file = body->TakeFile(); file && file->file) {
    std::FILE* f = file->file;
    // Closing the stream also closes its descriptor, so the reader gets a duplicate that stays
    // open. If duplication fails, the stream is still open and still belongs to the InputFile.
    const fs::SysResult<int> fd = fs::Duplicate(fs::DescriptorOf(f));
    if (!fd) return errors::Fail("read " + file->name + ": " + std::strerror(fd.error()));
    // Must be read before fclose, after which the stream may no longer be used.
    const int64_t at = fs::OffsetOf(f);  // -1 for a pipe, which cannot seek anyway
    std::fclose(f);
    // Other holders of this InputFile then see null instead of a closed stream.
    file->file = nullptr;
    // Duplicates share one file offset, and closing the stream can move it, so the position is
    // restored only afterwards: an offset of 4 seeks to 4, while -1 and 0 seek nowhere.
    if (at > 0) (void)fs::Seek(*fd, static_cast<uint64_t>(at));
    return std::make_shared<utils::FileReader>(*fd, file->name, true);
  }
  // Bodies that hold no bytes in memory, such as streamed input, give nothing here and are read
  // through the adapter below.
  if (auto bytes = body->TakeBytes()) return std::make_shared<utils::BufferReader>(std::move(*bytes));
  return std::make_shared<BodyAdapter>(body);
}

namespace {

class PlatformInvoker final : public Invoker {
 public:
  PlatformInvoker(std::shared_ptr<net::Invoker> invoker, std::shared_ptr<output::Handler> out)
      : invoker_(std::move(invoker)), out_(std::move(out)) {}

  // A call that names no output writes to the session's.
  Status Invoke(const context::Context& ctx, net::CallOptions& call) override {
    // The handler is written into the caller's options and stays there after the call returns.
    if (!call.OutputHandler) call.OutputHandler = out_;
    return invoker_->Invoke(ctx, call);
  }
  Expected<std::string> UploadTemporaryContent(const context::Context& ctx, net::CallOptions& call,
                                               bool resumable) override {
    if (!call.OutputHandler) call.OutputHandler = out_;
    return invoker_->UploadTemporaryContent(ctx, call, resumable);
  }

 private:
  std::shared_ptr<net::Invoker> invoker_;
  std::shared_ptr<output::Handler> out_;
};

class PlatformSession final : public Session {
 public:
  // The parameter has been moved from by the time net_ is initialized, so the member settings_ is
  // read instead; this relies on settings_ being declared before net_.
  PlatformSession(std::shared_ptr<config::ConfigSettings> settings, std::shared_ptr<config::HostConfig> host)
      : settings_(std::move(settings)), host_(std::move(host)), net_(settings_->GetNetConfig()) {}

  Status IsServerTypeSupported(std::string_view operation_name) override {
    return host_->IsServerTypeSupported(operation_name);
  }
  bool CanUploadToTCS() override { return host_->CanUploadToTCS(); }
  std::string RewritePathForServerType(std::string path) override {
    return host_->RewritePathForServerType(path);
  }

  Expected<std::shared_ptr<Invoker>> NewInvoker(const OutputFilters& filters) override {
    auto out = settings_->OutputHandler(filters.standard,
                                        filters.resource_ids ? &output::ResourceIDFilter : nullptr);
    if (!out) return std::unexpected(out.error());
    // Kept before the invoker is made, so that Close and Abort reach the handler even when that
    // next step fails. A second NewInvoker call replaces it.
    out_ = *out;
    auto invoker = net::Invoker::NewInvoker(host_);
    if (!invoker) return std::unexpected(invoker.error());
    (*invoker)->SetBuildDate(settings_->Settings().Settings().BuildDate());
    (*invoker)->WithLogging(settings_->LogConfig());
    return std::shared_ptr<Invoker>(std::make_shared<PlatformInvoker>(*invoker, out_));
  }
  bool Raw() override { return out_ ? out_->Raw() : false; }
  int64_t Retries() override { return net_.Retries; }
  int64_t RetryIntervalSeconds() override { return net_.RetryIntervalSeconds; }
  // Without a handler there is nothing to finish, so closing succeeds; Abort does the same.
  Status Close() override { return out_ ? out_->Close() : Status{}; }
  Status Abort() override { return out_ ? out_->Abort() : Status{}; }

 private:
  std::shared_ptr<config::ConfigSettings> settings_;
  std::shared_ptr<config::HostConfig> host_;
  config::NetConfig net_;
  std::shared_ptr<output::Handler> out_;
};

Expected<std::vector<std::string>> listContextNames() {
  auto handler = dynconf::NewContextHandler();
  if (!handler) return std::unexpected(handler.error());
  return (*handler)->Names();
}

}  // namespace

Expected<std::unique_ptr<Session>> NewPlatformSession(cli::Command& cmd) {
  auto settings = config::GetSettings(cmd, services::Of(cmd).build);
  if (!settings) return std::unexpected(settings.error());
  return NewPlatformSessionWith(*settings);
}

Expected<std::unique_ptr<Session>> NewPlatformSessionWith(std::shared_ptr<config::ConfigSettings> settings) {
  // Fetched before settings is moved into the session below.
  auto host = settings->GetHostConfig();
  if (!host) return std::unexpected(host.error());
  return std::unique_ptr<Session>(std::make_unique<PlatformSession>(std::move(settings), *host));
}

// A plain invoker (no traffic log), no retries, and only as many pages as it takes to collect
// `limit` resources.
Expected<std::optional<std::vector<completion::ListedResource>>> ListPlatformResources(
    cli::Command& cmd, const completion::Listing& listing, int limit) {
  auto settings = config::GetSettings(cmd, services::Of(cmd).build);
  if (!settings) return std::unexpected(settings.error());
  auto host = (*settings)->GetHostConfig();
  if (!host) return std::unexpected(host.error());
  using Listed = std::optional<std::vector<completion::ListedResource>>;
  auto invoker = net::Invoker::NewInvoker(*host);
  // From here on a failure gives an empty optional rather than an error, unlike the settings and
  // host failures above. A successful call that finds nothing gives an empty list instead.
  if (!invoker) return Listed();
  (*invoker)->SetBuildDate((*settings)->Settings().Settings().BuildDate());
  std::vector<output::Resource> found;
  net::CallOptions call;
  call.Method = "GET";
  call.Path = listing.path;
  call.Query = url::ParseQuery(listing.query).values;
  // The invoker takes the number of resources to fetch from the query's "limit".
  if (!call.Query.Has("limit")) call.Query.Set("limit", std::to_string(limit));
  // The lister keeps a pointer to found, which must therefore outlive the call.
  call.OutputHandler = output::NewResourceLister(&found);
  call.Retries = 0;
  call.RetryIntervalSeconds = 1;
  // Resources gathered before a failure are dropped, so a partial list is not returned.
  if (!(*invoker)->Invoke(cmd.Context(), call)) return Listed();
  std::vector<completion::ListedResource> out;
  out.reserve(found.size());
  for (const auto& r : found) {
    // The listing chooses the identifier: an id_field of "resourceId" takes ResourceID, any other
    // value takes GetID().
    out.push_back({listing.id_field == "resourceId" ? r.ResourceID : r.GetID(), r.Name});
  }
  return Listed(std::move(out));
}

services::Services PlatformServices(std::ostream& out, std::ostream& err) {
  services::Services s;
  // Only the addresses are stored, so both streams must outlive the returned services.
  s.out = &out;
  s.err = &err;
  s.new_session = &NewPlatformSession;
  s.list_resources = &ListPlatformResources;
  s.list_contexts = &listContextNames;
  s.find_alias = &configuration::GetAliasIfExist;
  return s;
}

}  // namespace kivo::builder
