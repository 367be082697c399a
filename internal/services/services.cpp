/*
 * Gives the configuration stores their defaults and ties a run's services to its command tree,
 * from which Of reads them back. Attach fills the empty stores before it shares the record as
 * const, so code that gets its services through Of can call each store without testing it first.
 */
#include "internal/services/services.h"

#include <memory>

#include "internal/dynconf/context.h"
#include "internal/dynconf/settings.h"
#include "platform/cli/command.h"

namespace kivo::services {

ConfigStores WithConfigFiles(ConfigStores stores) {
  if (!stores.read_settings) stores.read_settings = &dynconf::ReadSettingsWithoutContext;
  if (!stores.read_contexts) stores.read_contexts = &dynconf::NewContextHandler;
  if (!stores.remove_context) stores.remove_context = &dynconf::RemoveContext;
  if (!stores.use_context) stores.use_context = &dynconf::UseContext;
  if (!stores.clear_context) stores.clear_context = &dynconf::ClearContext;
  if (!stores.rename_context) stores.rename_context = &dynconf::RenameContext;
  return stores;
}

void Attach(cli::Command& root, Services services) {
  services.config = WithConfigFiles(std::move(services.config));
  root.SetServices(std::make_shared<const Services>(std::move(services)));
}

const Services& Of(const cli::Command& cmd) {
  // Built once and shared by the commands without services; its stores are filled in too.
  static const Services none = [] {
    Services s;
    s.config = WithConfigFiles({});
    return s;
  }();
  const Services* found = cmd.Services();
  return found ? *found : none;
}

}  // namespace kivo::services
