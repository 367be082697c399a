// The view of one generated-command run over its settings: the host configuration, the log's
// print mode, the output handler and the network settings, each built on first use and kept.
#pragma once

#include <memory>
#include <optional>

#include "config/host_config.h"
#include "info/info.h"
#include "internal/boot/boot.h"
#include "output/output.h"
#include "platform/cli/command.h"

namespace kivo::config {

struct NetConfig {
  int64_t Retries = 0;
  int64_t RetryIntervalSeconds = 1;
  bool Resumable = false;
};

class ConfigSettings {
 public:
  explicit ConfigSettings(std::shared_ptr<boot::CommonSettings> s) : settings(std::move(s)) {}

  Expected<std::shared_ptr<HostConfig>> GetHostConfig();
  const log::PrintMode& LogConfig();
  // Built on the first call; later calls give the same handler whatever factories they pass.
  Expected<std::shared_ptr<output::Handler>> OutputHandler(output::FilterFactory standard = nullptr,
                                                           output::FilterFactory quiet = nullptr);
  NetConfig GetNetConfig();
  boot::CommonSettings& Settings() { return *settings; }

 private:
  std::shared_ptr<boot::CommonSettings> settings;
  std::shared_ptr<HostConfig> host;
  std::unique_ptr<log::PrintMode> log;
  std::shared_ptr<output::Handler> out;
  std::optional<NetConfig> net;
};

// Reads the settings of a command (the context layer included) in a program built as `build`
// and resolves the server type.
Expected<std::shared_ptr<ConfigSettings>> GetSettings(cli::Command& cmd, const info::BuildInfo& build);
std::shared_ptr<ConfigSettings> WrapSettings(std::shared_ptr<boot::CommonSettings> settings);

// The host configuration from the settings of a run.
Expected<std::shared_ptr<HostConfig>> NewHostConfigFromSettings(const boot::CommonSettings& s);

}  // namespace kivo::config
