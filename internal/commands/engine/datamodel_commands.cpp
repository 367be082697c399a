// app fields/keys/tables/assoc/meta/values: the data model of an app, read through the engine
// (and the REST API's data-model metadata for sizes). None of them changes the app.
#include "internal/commands/engine/datamodel_commands.h"

#include <functional>
#include <initializer_list>
#include <string>

#include "internal/commands/engine/commands.h"
#include "internal/commands/engine/engineutils/metadata.h"
#include "internal/commands/engine/flags.h"
#include "internal/commands/engine/frame.h"
#include "internal/printer/datamodel.h"
#include "internal/rest/rest.h"

namespace kivo::engine {

namespace {

// Prints views of an app's data model. Five of the views share one path: InModel opens the app,
// makes a REST caller and passes both in a DataModelOptions to a run function, which calls
// PrintModel with its own printer. PrintModel fetches the metadata and prints it only if that
// worked. The values view takes neither metadata nor a REST caller and asks the engine for a
// single field, though its argument completion does fetch the metadata. Nothing here sets the
// frame's changed mark.
Expected<std::shared_ptr<rest::Caller>> RestCaller(const AppRun& run) {
  return rest::Caller::NewCaller(rest::FromCommonSettings(run.settings));
}

using ModelPrinter = std::function<void(const engineutils::ModelMetadata&, const log::PrintMode&)>;

// keys_only goes to the metadata fetch, not to the printer, so a printer that treats keys
// differently has to be told separately. print_mode must not be null.
Status PrintModel(const DataModelOptions& options, bool keys_only, const ModelPrinter& print) {
  auto meta = engineutils::GetModelMetadata(options.ctx, options.doc, options.rest, keys_only);
  if (!meta) return std::unexpected(meta.error());
  print(*meta, *options.print_mode);
  return {};
}

// The command opens the app and makes the REST caller (a caller that cannot be made ends the
// command) before the view runs.
cli::RunFunc InModel(std::function<Status(const DataModelOptions&)> run_model) {
  return [run_model = std::move(run_model)](cli::Command& cmd, const cli::Arguments&) -> Status {
    return RunAppCommand(cmd, FrameOptions{}, [&run_model](AppRun& run) -> Status {
      // This local shared pointer keeps the REST caller alive while the record carries just a raw
      // pointer to it. A run function must therefore not keep the record after it returns.
      auto caller = RestCaller(run);
      if (!caller) return std::unexpected(caller.error());
      return run_model(
          {.ctx = run.ctx, .doc = run.doc, .rest = caller->get(), .print_mode = run.print_mode.get()});
    });
  };
}

// Every field name of the model, system fields included, for the first argument only.
cli::CompletionResult listFieldsForCompletion(cli::Command& cmd, const cli::Arguments& args,
                                              std::string_view) {
  // Values takes a single field, so once one is typed there is nothing to offer, and neither the
  // app nor a REST caller is needed.
  if (!args.empty()) return {{}, cli::ShellCompDirectiveNoFileComp};
  std::vector<std::string> names;
  Status st = RunAppCommand(cmd, FrameOptions{}, [&](AppRun& run) -> Status {
    auto caller = RestCaller(run);
    if (!caller) return std::unexpected(caller.error());
    // Asks for the full model rather than keys only, since values can be asked of any field.
    auto meta = engineutils::GetModelMetadata(run.ctx, run.doc, caller->get(), false);
    if (!meta) return std::unexpected(meta.error());
    for (const auto& f : meta->Fields) names.push_back(f.description.kName);
    return {};
  });
  // A failure ends as an empty list without an error directive, unlike the completion of
  // connection ids, so the shell simply offers nothing.
  if (!st) names.clear();
  return {std::move(names), cli::ShellCompDirectiveNoFileComp};
}

}  // namespace

// Both false values belong together: the metadata is fetched for the whole model, and the printer
// is told not to use its keys form.
Status RunFields(const DataModelOptions& options) {
  return PrintModel(options, false, [](const engineutils::ModelMetadata& m, const log::PrintMode& mode) {
    printer::PrintFields(m, false, mode);
  });
}

// Differs from RunFields only in passing true in both places. The two must agree, or the printer's
// form would not match the metadata that was fetched.
Status RunKeys(const DataModelOptions& options) {
  return PrintModel(options, true, [](const engineutils::ModelMetadata& m, const log::PrintMode& mode) {
    printer::PrintFields(m, true, mode);
  });
}

// The printer already has the signature of ModelPrinter, so it is passed directly; the fields and
// keys views need a lambda to supply their extra argument.
Status RunTables(const DataModelOptions& options) {
  return PrintModel(options, false, &printer::PrintTables);
}

Status RunAssociations(const DataModelOptions& options) {
  return PrintModel(options, false, &printer::PrintAssociations);
}

Status RunMeta(const DataModelOptions& options) {
  return PrintModel(options, false, &printer::PrintMetadata);
}

// Goes straight to the printer, which does the engine call itself, so errors from the engine come
// back through its status.
Status RunValues(const ValuesOptions& options) {
  return printer::PrintFieldValues(options.ctx, options.doc, options.field, *options.print_mode);
}

std::unique_ptr<cli::Command> CreateGetFieldsCommand() { return CreateGetFieldsCommand(RunFields); }

// The only command of this group that takes the "quiet" flag.
std::unique_ptr<cli::Command> CreateGetFieldsCommand(std::function<Status(const DataModelOptions&)> run) {
  auto c = MakeCommand(
      "fields", "Print field list",
      "Print all the fields in an app, and for each field also some sample content, tags and and number of "
      "values",
      "kivo app fields", cli::ExactArgs(0), {"quiet"});
  c->RunE = InModel(std::move(run));
  return c;
}

std::unique_ptr<cli::Command> CreateGetKeysCommand() { return CreateGetKeysCommand(RunKeys); }

// The key-only behaviour comes entirely from the run function; the wiring is the same as for
// fields.
std::unique_ptr<cli::Command> CreateGetKeysCommand(std::function<Status(const DataModelOptions&)> run) {
  auto c = MakeCommand("keys", "Print key-only field list", "Print a fields list containing key-only fields",
                       "kivo app keys", cli::ExactArgs(0), {});
  c->RunE = InModel(std::move(run));
  return c;
}

std::unique_ptr<cli::Command> CreategetTablesCommand() { return CreategetTablesCommand(RunTables); }

std::unique_ptr<cli::Command> CreategetTablesCommand(std::function<Status(const DataModelOptions&)> run) {
  auto c = MakeCommand("tables", "Print tables", "Print tables for the data model in an app",
                       "kivo app tables\nkivo app tables --app=my-app.kaf", cli::ExactArgs(0), {});
  c->RunE = InModel(std::move(run));
  return c;
}

std::unique_ptr<cli::Command> CreategetAssociationsCommand() {
  return CreategetAssociationsCommand(RunAssociations);
}

std::unique_ptr<cli::Command> CreategetAssociationsCommand(
    std::function<Status(const DataModelOptions&)> run) {
  auto c = MakeCommand("assoc", "Print table associations", "Print table associations",
                       "kivo app assoc\nkivo app associations", cli::ExactArgs(0), {});
  // Lets "kivo app associations" run the same command as "kivo app assoc", as the example text
  // shows.
  c->Aliases = {"associations"};
  c->RunE = InModel(std::move(run));
  return c;
}

std::unique_ptr<cli::Command> CreateGetMetaCommand() { return CreateGetMetaCommand(RunMeta); }

// Uses the same metadata fetch as tables and assoc; only the printer chosen in RunMeta differs.
std::unique_ptr<cli::Command> CreateGetMetaCommand(std::function<Status(const DataModelOptions&)> run) {
  auto c = MakeCommand(
      "meta", "Print tables, fields and associations",
      "Print tables, fields, associations along with metadata like memory consumption, field cardinality etc",
      "kivo app meta\nkivo app meta --app my-app.kaf", cli::ExactArgs(0), {});
  c->RunE = InModel(std::move(run));
  return c;
}

std::unique_ptr<cli::Command> CreateGetValuesCommand() { return CreateGetValuesCommand(RunValues); }

// Does not go through InModel, because it needs the field argument and no REST caller. A REST
// caller that cannot be made thus ends the other views but not this one, where it only leaves the
// completion empty.
std::unique_ptr<cli::Command> CreateGetValuesCommand(std::function<Status(const ValuesOptions&)> run) {
  auto c = MakeCommand("values <field name>", "Print the top values of a field",
                       "Print the top values for a specific field in your data model",
                       "kivo app values FIELD", cli::ExactArgs(1), {});
  c->ValidArgsFunction = &listFieldsForCompletion;
  c->RunE = [run_values = std::move(run)](cli::Command& cmd, const cli::Arguments& args) -> Status {
    return RunAppCommand(cmd, FrameOptions{}, [&](AppRun& run) -> Status {
      // args[0] is present because ExactArgs(1) demands exactly one field name.
      return run_values(
          {.field = args[0], .ctx = run.ctx, .doc = run.doc, .print_mode = run.print_mode.get()});
    });
  };
  return c;
}

}  // namespace kivo::engine
