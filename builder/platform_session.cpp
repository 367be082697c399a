#include "builder/platform_session.h"

#include "builder/invoker.h"
#include "config/config_settings.h"
#include "net/invoker.h"
#include "output/output.h"

namespace kivo::builder {

namespace {

// The builder's body reader seen as the HTTP layer's reader.
class BodyAdapter final : public http::Reader {
 public:
  explicit BodyAdapter(std::shared_ptr<BodyReader> body) : body_(std::move(body)) {}
  Expected<size_t> Read(char* buf, size_t n) override { return body_->Read(buf, n); }

 private:
  std::shared_ptr<BodyReader> body_;
};

net::CallOptions ToNet(CallOptions& call, std::shared_ptr<output::Handler> out) {
  net::CallOptions c;
  c.Method = call.Method;
  c.Path = call.Path;
  c.Query = call.Query;
  for (const auto& [name, value] : call.Header) c.Header.Add(name, value);
  c.ContentType = call.ContentType;
  if (call.Body) c.Body = std::make_shared<BodyAdapter>(call.Body);
  c.HasListResponse = call.HasListResponse;
  c.Raw = call.Raw;
  c.OutputHandler = std::move(out);
  c.Retries = call.Retries;
  c.RetryIntervalSeconds = call.RetryIntervalSeconds;
  if (call.Deprecation) {
    c.Deprecation = net::DeprecationInfo{call.Deprecation->Version, call.Deprecation->Sunset,
                                         call.Deprecation->Description};
  }
  if (call.FollowSpecialRedirect) c.LocationCallback = &net::Invoker::FollowSpecialRedirect;
  return c;
}

class PlatformInvoker final : public Invoker {
 public:
  PlatformInvoker(std::shared_ptr<net::Invoker> invoker, std::shared_ptr<output::Handler> out)
      : invoker_(std::move(invoker)), out_(std::move(out)) {}

  Status Invoke(const context::Context& ctx, CallOptions& call) override {
    net::CallOptions c = ToNet(call, out_);
    return invoker_->Invoke(ctx, c);
  }
  Expected<std::string> UploadTemporaryContent(const context::Context& ctx, CallOptions& call,
                                               bool resumable) override {
    net::CallOptions c = ToNet(call, out_);
    return invoker_->UploadTemporaryContent(ctx, c, resumable);
  }

 private:
  std::shared_ptr<net::Invoker> invoker_;
  std::shared_ptr<output::Handler> out_;
};

class PlatformSession final : public Session {
 public:
  PlatformSession(std::shared_ptr<config::ConfigSettings> settings, std::shared_ptr<config::HostConfig> host)
      : settings_(std::move(settings)), host_(std::move(host)), net_(settings_->GetNetConfig()) {}

  Status IsServerTypeSupported(std::string_view operation_name) override {
    return host_->IsServerTypeSupported(operation_name);
  }
  bool CanUploadToTCS() override { return host_->CanUploadToTCS(); }
  std::string RewritePathForServerType(std::string path) override { return host_->RewritePathForServerType(path); }

  Expected<std::shared_ptr<Invoker>> NewInvoker(bool resource_ids) override {
    auto out = resource_ids ? settings_->OutputHandler(nullptr, &output::ResourceIDFilter) : settings_->OutputHandler();
    if (!out) return std::unexpected(out.error());
    out_ = *out;
    auto invoker = net::Invoker::NewInvoker(host_);
    if (!invoker) return std::unexpected(invoker.error());
    (*invoker)->WithLogging(settings_->LogConfig());
    return std::shared_ptr<Invoker>(std::make_shared<PlatformInvoker>(*invoker, out_));
  }
  bool Raw() override { return out_ ? out_->Raw() : false; }
  int Retries() override { return static_cast<int>(net_.Retries); }
  int RetryIntervalSeconds() override { return static_cast<int>(net_.RetryIntervalSeconds); }
  Status Close() override { return out_ ? out_->Close() : Status{}; }

 private:
  std::shared_ptr<config::ConfigSettings> settings_;
  std::shared_ptr<config::HostConfig> host_;
  config::NetConfig net_;
  std::shared_ptr<output::Handler> out_;
};

}  // namespace

void InstallPlatformSession() {
  SetNewSession([](cli::Command& cmd) -> Expected<std::unique_ptr<Session>> {
    auto settings = config::GetSettings(cmd);
    if (!settings) return std::unexpected(settings.error());
    auto host = (*settings)->GetHostConfig();
    if (!host) return std::unexpected(host.error());
    return std::unique_ptr<Session>(std::make_unique<PlatformSession>(*settings, *host));
  });
}

}  // namespace kivo::builder
