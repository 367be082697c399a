// Where completion finds what it offers, as the services of a run hold it: the resources of a
// list operation and the names of the contexts. The records they deal in are completion's; only
// their names are needed here.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/errors/error.h"

namespace kivo::cli {
class Command;
}  // namespace kivo::cli

namespace kivo::completion {
struct Listing;
struct ListedResource;
}  // namespace kivo::completion

namespace kivo::services {

// Where the context names come from (the contexts file).
using ContextLister = std::function<Expected<std::vector<std::string>>()>;

// Fetches at most `limit` resources of a list path with a GET (the invoker's job). `cmd` gives
// the settings of the run. An error means the settings could not be read and is shown to the
// user; no list means the request failed, which completion passes over in silence.
using ResourceLister = std::function<Expected<std::optional<std::vector<completion::ListedResource>>>(
    cli::Command& cmd, const completion::Listing& listing, int limit)>;

}  // namespace kivo::services
