// The readers and writers of the configuration files that the context commands use, as services
// of the run: the entry's run reads and writes the files of the configuration folder, and a test
// hands in its own, so that it needs no home folder for what it checks.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "info/info.h"
#include "platform/errors/error.h"

namespace kivo::cli {
class Command;
}  // namespace kivo::cli
namespace kivo::dynconf {
class ContextHandler;
class DynSettings;
}  // namespace kivo::dynconf

namespace kivo::services {

struct ConfigStores {
  // The settings of a run that names no context: its flags, the environment and --config.
  std::function<Expected<std::shared_ptr<dynconf::DynSettings>>(cli::Command&, const info::BuildInfo&)>
      read_settings;
  // The contexts file, read whole.
  std::function<Expected<std::shared_ptr<dynconf::ContextHandler>>()> read_contexts;
  // Removes a context: its name, and whether it was the current one.
  std::function<Expected<std::pair<std::string, bool>>(std::string_view name)> remove_context;
  // Makes a context current: its name.
  std::function<Expected<std::string>(std::string_view name)> use_context;
  // Unsets the current context: the name that was current ("" for none).
  std::function<Expected<std::string>()> clear_context;
  std::function<Status(std::string_view old_name, std::string_view new_name)> rename_context;
};

// `stores` with each one left empty set to the file of the configuration folder.
ConfigStores WithConfigFiles(ConfigStores stores);

}  // namespace kivo::services
