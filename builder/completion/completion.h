// Argument completion of generated and hand-written commands.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/cli/command.h"

namespace kivo::completion {

// The server-type names, for --server-type.
cli::CompletionResult ListServerTypesForCompletion(cli::Command& cmd, const cli::Arguments& args,
                                                   std::string_view to_complete);

// Context names for --context and the context commands; `max_args` > 0 stops offering once that
// many positional arguments are given.
cli::CompletionFunc ContextCompletion(int max_args);

// Where the context names come from (the contexts file); set once at start by the settings.
using ContextLister = std::function<Expected<std::vector<std::string>>()>;
void SetContextLister(ContextLister lister);

// The shared completer: one table per process from a resource's noun path to its listing.
struct Listing {
  std::string path;
  std::string query;
  std::string id_field;
};
class Completer {
 public:
  virtual ~Completer() = default;
  // Registers the listing of a resource ("app" -> "/api/v1/items" ...).
  virtual void RegisterListing(std::string resource, Listing listing) = 0;
  // A completion function for the identifiers of the resource behind `path_template`/`option`.
  virtual cli::CompletionFunc Complete(std::string_view path_template, std::string_view option,
                                       std::function<std::vector<std::string>()> extra_values) = 0;
};
Completer& DynamicCompleter();

}  // namespace kivo::completion
