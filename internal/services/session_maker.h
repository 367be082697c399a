// The maker of the session an operation command runs in, as the services of a run hold it. The
// session itself is the builder's; only its name is needed here, so that this header, and the
// record that includes it, stays below the builder.
#pragma once

#include <functional>
#include <memory>

#include "platform/errors/error.h"

namespace kivo::cli {
class Command;
}  // namespace kivo::cli

namespace kivo::builder {
class Session;
}  // namespace kivo::builder

namespace kivo::services {

// The session factory of every operation command.
using NewSessionFunc = std::function<Expected<std::unique_ptr<builder::Session>>(cli::Command& cmd)>;

}  // namespace kivo::services
