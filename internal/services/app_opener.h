// What the app commands take from the services of a run: the opener of an app on the engine and
// how a reload shows its progress. Only names of the engine link are needed here, so the record
// of the services stays below the commands that use it.
#pragma once

#include <chrono>
#include <functional>
#include <memory>

#include "platform/errors/error.h"

namespace kivo::context {
class Context;
}  // namespace kivo::context

namespace kivo::boot {
class CommonSettings;
}  // namespace kivo::boot

namespace kivo::rpc {
struct AppSocket;
}  // namespace kivo::rpc

namespace kivo::services {

// Opens the session of an app command, so that tests can count or fail the open.
using AppOpener = std::function<Expected<rpc::AppSocket>(
    const context::Context&, std::shared_ptr<boot::CommonSettings>, bool create_if_missing)>;

// How the reload's progress task runs: the pause between progress queries. A service of the
// run, so tests need not wait a second per query.
struct ReloadProgressOptions {
  std::chrono::milliseconds period{1000};
};

}  // namespace kivo::services
