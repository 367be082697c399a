/*
 * Connects the settings of a run to the objects its command works with. GetSettings reads the
 * flags and wraps the result in a ConfigSettings, whose getters then fill their members on demand.
 * The host configuration goes through NewHostConfigFromSettings, which copies server, TLS and
 * headers into a HostSettings and adds a factory for cookie stores on disk. A getter that fails
 * stores nothing, so the error goes to the caller and the next call tries again.
 */
#include "config/config_settings.h"

#include "internal/cookiestorage/cookiestorage.h"
#include "internal/dynconf/settings.h"
#include "internal/log/log.h"

namespace kivo::config {

namespace {

// Adapts cookiestorage::Store to the CookieStore interface, so that the host configuration depends
// on the interface alone.
class DiskCookieStore : public CookieStore {
 public:
  explicit DiskCookieStore(url::URL u) : store_(std::move(u)) {}
  Expected<std::shared_ptr<cookies::Jar>> ReadCookieJarFromDisk() override {
    return store_.ReadCookieJarFromDisk();
  }
  Status SaveCookieJarToDisk(const cookies::Jar& jar) override {
    store_.SaveCookieJarToDisk(jar);
    return {};
  }

 private:
  cookiestorage::Store store_;
};

}  // namespace

// A TLS error ends the build before the headers are read; its message gets a prefix and the
// original error stays attached as the cause.
Expected<std::shared_ptr<HostConfig>> NewHostConfigFromSettings(const boot::CommonSettings& s) {
  HostSettings hs;
  hs.server = s.Server();
  hs.serverType = s.GetServerType();
  auto tls = s.GetTLSConfig();
  if (!tls)
    return std::unexpected(Error::Wrap("couldn't setup TLS-config: " + tls.error().message(), tls.error()));
  hs.tls = *tls;
  for (const auto& [name, values] : s.GetHeaders()) {
    // Add, called once per value, passes on each value of a header that has several.
    for (const auto& v : values) hs.headers.Add(name, v);
  }
  // Captures nothing, so the factory may outlive the settings; the host configuration calls it
  // later, when cookies are first needed.
  hs.cookieStores = [](const url::URL& u) -> std::shared_ptr<CookieStore> {
    return std::make_shared<DiskCookieStore>(u);
  };
  return NewHostConfig(hs);
}

Expected<std::shared_ptr<HostConfig>> ConfigSettings::GetHostConfig() {
  if (host) return host;
  auto h = NewHostConfigFromSettings(*settings);
  if (!h) return h;
  // Reached on success only: a failed build leaves host null.
  host = *h;
  return host;
}

// The reference points into this object and is valid only as long as it lives.
const log::PrintMode& ConfigSettings::LogConfig() {
  if (!log) {
    log = std::make_unique<boot::PrintMode>(*settings);
    // Runs once per ConfigSettings, with the print mode that the member keeps alive. The qualifier
    // log:: names the namespace although the member log hides it, because lookup before :: ignores
    // variables.
    log::Init(*log);
  }
  return *log;
}

Expected<std::shared_ptr<output::Handler>> ConfigSettings::OutputHandler(output::FilterFactory standard,
                                                                         output::FilterFactory quiet) {
  if (out) return out;
  std::string file = settings->Exists("output-file") ? settings->GetString("output-file") : "";
  output::Format format = output::Format::kStandard;
  // The order sets the precedence: quiet beats raw, and raw beats json. With both raw and json
  // set, the format is kRaw.
  if (settings->GetBoolAllowNoFlag("quiet")) {
    format = output::Format::kQuiet;
  } else if (settings->GetBool("raw")) {
    format = output::Format::kRaw;
  } else if (settings->GetBool("json")) {
    format = output::Format::kJSON;
  }
  auto h = output::NewHandler(settings->Stdout(), file, format, std::move(standard), std::move(quiet));
  if (!h) return h;
  out = *h;
  return out;
}

NetConfig ConfigSettings::GetNetConfig() {
  if (!net) {
    NetConfig n;
    n.Retries = settings->GetInt("retry");
    n.RetryIntervalSeconds = settings->GetInt("interval");
    // A command without this setting gets false, and GetBool is not asked for a name that does not
    // exist.
    n.Resumable = settings->Exists("resumable") ? settings->GetBool("resumable") : false;
    net = n;
  }
  return *net;
}

// Errors of both steps are returned unchanged. The command's own output streams are handed on, so
// redirecting the command redirects what the settings give as Stdout().
Expected<std::shared_ptr<ConfigSettings>> GetSettings(cli::Command& cmd, const info::BuildInfo& build) {
  auto dyn = dynconf::ReadSettingsNew(cmd.Flags(), build);
  if (!dyn) return std::unexpected(dyn.error());
  auto common = boot::NewCommonSettings(*dyn, cmd.OutOrStdout(), cmd.ErrOrStderr());
  if (!common) return std::unexpected(common.error());
  return std::make_shared<ConfigSettings>(*common);
}

std::shared_ptr<ConfigSettings> WrapSettings(std::shared_ptr<boot::CommonSettings> settings) {
  return std::make_shared<ConfigSettings>(std::move(settings));
}

}  // namespace kivo::config
