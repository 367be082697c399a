// "app ls" as an options record and a run function: the listing is picked by the server type.
#pragma once

#include <functional>

#include "internal/boot/boot.h"
#include "platform/errors/error.h"

namespace kivo::builder {

struct AppLsOptions {
  boot::ServerType server_type = boot::ServerType::kUnknown;
  // Whether the user set a limit other than the default one.
  bool limit_set = false;
  // The listings of each kind of server.
  std::function<Status()> list_on_cloud;
  std::function<Status()> list_for_windows;
  std::function<Status()> list_for_engine;
};

// Runs the server's listing; a limit on a server whose listing does not page is warned about.
Status RunAppLs(const AppLsOptions& options);

}  // namespace kivo::builder
