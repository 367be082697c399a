#include "internal/services/services.h"

#include <memory>
#include <vector>

#include "builder/platform_session.h"
#include "internal/configuration/aliases.h"
#include "internal/dynconf/context.h"

namespace kivo::services {

namespace {

Expected<std::vector<std::string>> listContextNames() {
  auto handler = dynconf::NewContextHandler();
  if (!handler) return std::unexpected(handler.error());
  return (*handler)->Names();
}

}  // namespace

Services Platform(std::ostream& out, std::ostream& err) {
  Services s;
  s.out = &out;
  s.err = &err;
  s.new_session = &builder::NewPlatformSession;
  s.list_resources = &builder::ListPlatformResources;
  s.list_contexts = &listContextNames;
  s.find_alias = &configuration::GetAliasIfExist;
  return s;
}

void Attach(cli::Command& root, const Services& services) {
  root.SetServices(std::make_shared<const Services>(services));
}

const Services& Of(const cli::Command& cmd) {
  static const Services none;
  const Services* found = cmd.Services();
  return found ? *found : none;
}

}  // namespace kivo::services
