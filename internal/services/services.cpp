#include "internal/services/services.h"

#include <memory>

#include "platform/cli/command.h"

namespace kivo::services {

namespace {

constexpr std::string_view kKey = "kivo.services";

}  // namespace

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
