#include "internal/services/services.h"

#include <memory>
#include <vector>

#include "builder/platform_session.h"
#include "internal/configuration/aliases.h"
#include "internal/dynconf/context.h"

namespace kivo::services {

namespace {

constexpr std::string_view kKey = "kivo.services";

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

context::Context With(const context::Context& ctx, const Services& services) {
  return ctx.WithValue(std::string(kKey), std::make_shared<Services>(services));
}

const Services& Of(const cli::Command& cmd) {
  static const Services none;
  const cli::Command* root = &cmd;
  while (root->Parent()) root = root->Parent();
  if (auto found = root->Context().Value<const Services>(kKey)) return *found;
  for (const cli::Command* c = &cmd; c != root; c = c->Parent()) {
    if (auto found = c->Context().Value<const Services>(kKey)) return *found;
  }
  return none;
}

}  // namespace kivo::services
