#include "internal/services/services.h"

#include <memory>

#include "platform/cli/command.h"

namespace kivo::services {

void Attach(cli::Command& root, Services services) {
  root.SetServices(std::make_shared<const Services>(std::move(services)));
}

const Services& Of(const cli::Command& cmd) {
  static const Services none;
  const Services* found = cmd.Services();
  return found ? *found : none;
}

}  // namespace kivo::services
