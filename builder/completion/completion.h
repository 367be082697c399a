// Argument completion of generated and hand-written commands: identifiers of existing resources
// from their list operations, allowed values of enumerated options, server types and contexts.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "generate/cmd/operation.h"
#include "internal/services/listers.h"
#include "platform/cli/command.h"

namespace kivo::completion {

// The server-type names, for --server-type.
cli::CompletionResult ListServerTypesForCompletion(cli::Command& cmd, const cli::Arguments& args,
                                                   std::string_view to_complete);

// Context names for --context and the context commands; `max_args` > 0 stops offering once that
// many positional arguments are given.
cli::CompletionFunc ContextCompletion(int max_args);

// Where the context names come from (the contexts file), one of the services of the run.
using ContextLister = services::ContextLister;

// The values of the path variables the command line already gives, in path order.
using ValuesFunc = std::function<std::vector<std::string>()>;

// One row of the table of list operations.
struct Listing {
  std::string path;
  std::string query;     // URL-encoded, added to every completion request
  std::string id_field;  // "resourceId" for the special app row, else empty
};

// A resource of a list answer as completion reads it.
struct ListedResource {
  std::string id;  // resourceId for rows that ask for it, else id/ID/Id/clientId
  std::string name;
};

// Fetches the resources of a list path, one of the services of the run.
using ResourceLister = services::ResourceLister;

class Completer {
 public:
  virtual ~Completer() = default;
  // Sets the row of a noun path ("app" -> "/api/v1/items" ...), replacing any row.
  virtual void RegisterListing(std::string noun, Listing listing) = 0;
  // A completion function for the option of the command behind `path_template`, or none.
  virtual cli::CompletionFunc Complete(std::string_view path_template, std::string_view option,
                                       ValuesFunc values) = 0;
};

// The completion rows of one run: the built-in list operations, under the noun paths of their
// path templates, and the rows the run sets itself. Each run makes its own, and keeps it as long
// as the commands whose completion functions read it.
class DynamicCompleter final : public Completer {
 public:
  DynamicCompleter();
  ~DynamicCompleter() override;
  DynamicCompleter(const DynamicCompleter&) = delete;
  DynamicCompleter& operator=(const DynamicCompleter&) = delete;

  void RegisterListing(std::string noun, Listing listing) override;
  // Registers a built-in list operation under the noun path of its path template. The noun is
  // worked out on the first completion, so building the tree does no path parsing.
  void RegisterListOperation(const cmd::Operation& op);
  // Registers, at this place in the order, list operations that are only looked up on the first
  // completion (a run that completes nothing never reads their records).
  void RegisterListOperations(std::function<std::vector<const cmd::Operation*>()> source);
  cli::CompletionFunc Complete(std::string_view path_template, std::string_view option,
                               ValuesFunc values) override;

  // The row a path template and option name complete from, with its path variables filled in.
  Expected<Listing> ListOperationPath(std::string_view path_template, std::string_view option,
                                      const ValuesFunc& values);

 private:
  struct Pending;
  const std::map<std::string, Listing, std::less<>>& Table();

  std::vector<Pending> pending_;
  std::map<std::string, Listing, std::less<>> table_;
};

Expected<std::string> buildPath(std::string_view path, const ValuesFunc& values);

// Candidates of allowed values ("word (meaning)" gives "word\tmeaning"; "a, b" gives two).
std::vector<std::string> formatEnumValues(cmd::Strings values);
cli::CompletionFunc CreateEnumCompletion(cmd::Strings values);
// Offers nothing, without file names.
cli::CompletionResult noComp(cli::Command&, const cli::Arguments&, std::string_view);
// A values function that gives no values.
ValuesFunc GetAppIDCompletion();

// A completer that offers nothing for every option.
Completer& NoopCompleter();

}  // namespace kivo::completion
