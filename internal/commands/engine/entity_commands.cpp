// The entity families under "app": bookmark, dimension, measure, object and variable, each a
// group whose subcommands set entities from files, remove, list, print properties or layout,
// and (all but variables) publish and unpublish one.
#include "internal/commands/engine/entity_commands.h"

#include <functional>
#include <initializer_list>
#include <string>

#include "internal/boot/boot.h"
#include "internal/commands/engine/commands.h"
#include "internal/commands/engine/engineutils/entities.h"
#include "internal/commands/engine/flags.h"
#include "internal/commands/engine/frame.h"
#include "internal/dynconf/settings.h"
#include "internal/log/message.h"
#include "internal/printer/entities.h"
#include "internal/printer/eval.h"
#include "internal/printer/printer.h"
#include "internal/rpc/rpc.h"
#include "internal/services/services.h"
#include "platform/gofmt/gofmt.h"

namespace kivo::engine {

namespace {

using engineutils::Kind;

// Gives the word as a string of its own, so that it can be joined with + to the literals in the
// help texts.
std::string Word(Kind kind) { return std::string(engineutils::KindWord(kind)); }

// The help texts of one subcommand, filled by position: use, short, example, long. The long text
// comes last, so a command that has none leaves it out.
struct Texts {
  Texts(std::string u, std::string s, std::string e, std::string l = "")
      : use(std::move(u)), short_text(std::move(s)), example(std::move(e)), long_text(std::move(l)) {}
  std::string use;
  std::string short_text;
  std::string example;
  std::string long_text;  // the short help when empty
};

// Passes the texts on in MakeCommand's order, where the long text stands before the example. A
// subcommand given only three texts shows its short help in both places. The positional rule and
// the flag names are the only other differences between the subcommands at this level; behaviour
// is attached afterwards through RunE.
std::unique_ptr<cli::Command> Make(const Texts& t, cli::PositionalArgs args,
                                   std::initializer_list<std::string_view> flag_names) {
  return MakeCommand(t.use, t.short_text, t.long_text.empty() ? t.short_text : t.long_text, t.example,
                     std::move(args), {flag_names.begin(), flag_names.end()});
}

// Makes the parent command of a family. It gets no RunE here and only carries its subcommands,
// which are added in the order of the list. Each pointer is moved out, so the command tree owns
// the kids afterwards. The experimental mark covers the whole family; a family with only some
// experimental subcommands passes false and lets those carry the mark themselves.
std::unique_ptr<cli::Command> Group(Kind kind, bool experimental,
                                    std::vector<std::unique_ptr<cli::Command>> kids) {
  auto c = std::make_unique<cli::Command>();
  c->Use = Word(kind);
  c->Annotations["command_category"] = "sub";
  if (experimental) c->Annotations["x-kivo-stability"] = "experimental";
  for (auto& k : kids) c->AddCommand(std::move(k));
  return c;
}

// ---- completion ----

// Names and ids come from the app; one holding a line end or another control character would
// break the completion protocol's lines, so it is not offered.
bool Printable(const std::string& s) {
  // The bytes must be read as unsigned: where char is signed, the bytes of a non-ASCII UTF-8
  // letter are negative and would count as below 0x20. "Größe" passes, while "a\tb" and an empty
  // text do not.
  for (unsigned char c : s) {
    if (c < 0x20 || c == 0x7f) return false;
  }
  return !s.empty();
}

// Makes the function that offers the app's own entities for the first argument. It boots the
// settings, opens the app and lists one kind. A failed boot answers with no_settings and a failed
// opening with no_app, both with no values, so a kind can choose how its shell behaves in each
// case. The three values are captured by copy because the function is called long after this one
// has returned.
cli::CompletionFunc Completion(Kind kind, int no_settings, int no_app) {
  return [kind, no_settings, no_app](cli::Command& cmd, const cli::Arguments& args,
                                     std::string_view) -> cli::CompletionResult {
    // Once one argument is typed nothing more is offered, even for "rm", which accepts several.
    // Asking this first also spares the connection to the app.
    if (!args.empty()) return {{}, cli::ShellCompDirectiveNoFileComp};
    auto booted = boot::Boot(cmd, services::Of(cmd).build);
    if (!booted) return {{}, no_settings};
    auto socket = rpc::NewCaller(booted->settings).OpenAppSocket(booted->ctx, false);
    if (!socket) return {{}, no_app};
    std::vector<std::string> values;
    const auto& ctx = booted->ctx;
    // All kinds go through this one filter, so a new case should call it too instead of pushing to
    // the list itself.
    auto add = [&](const std::string& v) {
      if (Printable(v)) values.push_back(v);
    };
    switch (kind) {
      case Kind::kBookmark:
        for (const auto& i : engineutils::ListBookmarks(ctx, socket->doc)) add(i.ID);
        break;
      case Kind::kDimension:
        for (const auto& i : engineutils::ListDimensions(ctx, socket->doc)) add(i.ID);
        break;
      case Kind::kMeasure:
        for (const auto& i : engineutils::ListMeasures(ctx, socket->doc)) add(i.ID);
        break;
      case Kind::kObject:
        for (const auto& i : engineutils::ListObjects(ctx, socket->doc)) add(i.ID);
        break;
      case Kind::kVariable:
        // rm, properties and layout of variables take names.
        for (const auto& i : engineutils::ListVariables(ctx, socket->doc)) add(i.Title);
        break;
    }
    // The returns above come before a socket is open, so this is the one place that has to
    // disconnect. By now the offered texts are copies in the list and no longer need the
    // connection.
    socket->global.DisconnectFromServer();
    return {values, cli::ShellCompDirectiveNoFileComp};
  };
}

// Chooses the directives for a failed completion. Bookmarks only turn file names off in both
// cases, dimensions and variables report an error in both. Measures and objects are mixed and
// opposite: a failed boot is quiet for a measure and an error for an object, and an app that does
// not open is an error for a measure and quiet for an object.
cli::CompletionFunc CompletionOf(Kind kind) {
  constexpr int kOff = cli::ShellCompDirectiveNoFileComp;
  constexpr int kError = cli::ShellCompDirectiveError;
  // There is no default case, so a compiler can warn when a kind is added but not handled here.
  // The kinds that break share the return after the switch.
  switch (kind) {
    case Kind::kBookmark:
      return Completion(kind, kOff, kOff);
    case Kind::kMeasure:
      return Completion(kind, kOff, kError);
    case Kind::kObject:
      return Completion(kind, kError, kOff);
    case Kind::kDimension:
    case Kind::kVariable:
      break;
  }
  return Completion(kind, kError, kError);
}

// ---- the subcommands ----

using SetFunc = Status (*)(const context::Context&, const pavo::Doc&, const std::vector<std::string>&);

// The setters have one signature, so a plain pointer is enough and RunEntitySet can call the
// result directly. Variables take the return after the switch, which also gives the function a
// value on every path.
SetFunc SetterOf(Kind kind) {
  switch (kind) {
    case Kind::kBookmark:
      return &engineutils::SetBookmarks;
    case Kind::kDimension:
      return &engineutils::SetDimensions;
    case Kind::kMeasure:
      return &engineutils::SetMeasures;
    case Kind::kObject:
      return &engineutils::SetObjects;
    case Kind::kVariable:
      break;
  }
  return &engineutils::SetVariables;
}

// Builds the plural by adding an "s", as in "no measures specified". It is the answer to an empty
// argument in "set" and in publishing an object.
std::string NoneSpecified(Kind kind) {
  std::string text = "no ";
  text += engineutils::KindWord(kind);
  return text + "s specified";
}

// Shows the pattern the other factories follow. The run function is moved into RunE, so the
// command keeps its own copy after the EntityRuns record is gone. When called, RunE lets
// RunAppCommand open the app, fills an options record from the open run and the arguments, and
// hands it over. Nothing but that record reaches the run function, which is what lets a test put
// its own in place.
std::unique_ptr<cli::Command> SetCommand(Kind kind, const Texts& t,
                                         std::function<Status(const EntitySetOptions&)> run_set) {
  auto c = Make(t, cli::ExactArgs(1), {"no-save"});
  c->RunE = [kind, run_set = std::move(run_set)](cli::Command& cmd, const cli::Arguments& args) -> Status {
    // ExactArgs(1) makes sure the argument is there, not that it holds text: a quoted shell
    // variable that is unset arrives empty. It is refused before the app is opened, and so before
    // a missing app could be created.
    if (args[0].empty()) return errors::Fail(NoneSpecified(kind));
    // The inner function borrows args and the captured values by reference, so it has to finish
    // before RunAppCommand returns.
    return RunAppCommand(cmd, FrameOptions{.create_if_missing = true}, [&](AppRun& run) -> Status {
      Status st = run_set({.kind = kind, .pattern = args[0], .ctx = run.ctx, .doc = &run.doc});
      // Tells the frame whether there is something to save. It follows the result and not the
      // number of entities written: a pattern that matches no file succeeds and still counts as a
      // change, while a failure partway leaves it false.
      run.changed = st.has_value();
      return st;
    });
  };
  return c;
}

// Takes one or more ids and passes them on together in one record, so the whole list is removed
// within a single opening of the app.
std::unique_ptr<cli::Command> RmCommand(Kind kind, const Texts& t,
                                        std::function<Status(const EntityRmOptions&)> run_rm) {
  auto c = Make(t, cli::MinimumNArgs(1), {"no-save"});
  c->ValidArgsFunction = CompletionOf(kind);
  c->RunE = [kind, run_rm = std::move(run_rm)](cli::Command& cmd, const cli::Arguments& args) -> Status {
    return RunAppCommand(cmd, FrameOptions{}, [&](AppRun& run) -> Status {
      Status st = run_rm({.kind = kind, .ids = args, .ctx = run.ctx, .doc = &run.doc});
      // True only when every id was removed, because RunEntityRm gives back the first failure.
      run.changed = st.has_value();
      return st;
    });
  };
  return c;
}

// Listing leaves run.changed alone, as do the properties and layout commands. The print mode is
// lent as a bare pointer; the run goes on owning it.
std::unique_ptr<cli::Command> LsCommand(Kind kind, const Texts& t,
                                        std::function<Status(const EntityLsOptions&)> run_ls) {
  // "accepts 0 arg(s), received 1" rather than "unknown command" for a stray argument.
  auto c = Make(t, cli::ExactArgs(0), {"quiet"});
  c->RunE = [kind, run_ls = std::move(run_ls)](cli::Command& cmd, const cli::Arguments&) -> Status {
    return RunAppCommand(cmd, FrameOptions{}, [&](AppRun& run) -> Status {
      return run_ls({.kind = kind, .ctx = run.ctx, .doc = &run.doc, .print_mode = run.print_mode.get()});
    });
  };
  return c;
}

// The flags added here and the settings read in RunE have to match: a flag that is read below must
// be among those the command was given for that kind.
std::unique_ptr<cli::Command> PropertiesCommand(
    Kind kind, const Texts& t, std::function<Status(const EntityPropertiesOptions&)> run_properties) {
  // A braced list cannot be a branch of a conditional expression, so the whole Make call is chosen
  // and not just the flag names.
  auto c = kind == Kind::kObject ? Make(t, cli::ExactArgs(1), {"minimum", "full"})
                                 : Make(t, cli::ExactArgs(1), {"minimum"});
  c->ValidArgsFunction = CompletionOf(kind);
  c->RunE = [kind, run_properties = std::move(run_properties)](cli::Command& cmd,
                                                               const cli::Arguments& args) -> Status {
    return RunAppCommand(cmd, FrameOptions{}, [&](AppRun& run) -> Status {
      // Only objects have "full"; the other kinds never read it.
      const bool full = kind == Kind::kObject && run.settings->GetBool("full");
      return run_properties({.kind = kind,
                             .id = args[0],
                             .minimum = run.settings->GetBool("minimum"),
                             .full = full,
                             .ctx = run.ctx,
                             .doc = &run.doc,
                             .print_mode = run.print_mode.get()});
    });
  };
  return c;
}

// Takes no flags of its own. Its completion is the same as that of "rm" and "properties", so for
// variables it offers names and for the other kinds ids.
std::unique_ptr<cli::Command> LayoutCommand(Kind kind, const Texts& t,
                                            std::function<Status(const EntityLayoutOptions&)> run_layout) {
  auto c = Make(t, cli::ExactArgs(1), {});
  c->ValidArgsFunction = CompletionOf(kind);
  c->RunE = [kind, run_layout = std::move(run_layout)](cli::Command& cmd,
                                                       const cli::Arguments& args) -> Status {
    return RunAppCommand(cmd, FrameOptions{}, [&](AppRun& run) -> Status {
      return run_layout(
          {.kind = kind, .id = args[0], .ctx = run.ctx, .doc = &run.doc, .print_mode = run.print_mode.get()});
    });
  };
  return c;
}

// Publishing a library entity: an id the app does not have is left alone without a word.
template <typename H>
Status PublishHandle(const context::Context& ctx, Expected<H> found, Kind kind, const std::string& id,
                     bool publish) {
  // A failed lookup is passed on as it is, without the publishing text, since nothing was tried
  // yet.
  if (!found) return std::unexpected(found.error());
  // A lookup can succeed and still hold a handle to nothing, so this must be asked before the
  // handle is used. Returning here also keeps the log line below from naming an entity that is not
  // there.
  if (!found->Exists()) return {};
  std::string line = publish ? "Publishing " : "Unpublishing ";
  line += engineutils::KindWord(kind);
  // Logged before the request is sent, so the line, such as "Publishing measure ID-1", appears
  // even when the request then fails.
  log::Info(line + " " + id);
  Status st = publish ? found->Publish(ctx) : found->UnPublish(ctx);
  if (!st) {
    // Both formats take the word, the id and the cause in that order, so one argument list serves
    // either; change them together.
    return std::unexpected(
        gofmt::Errorf(publish ? "unable to publish %s with %s: %w" : "unable to unpublish %s with %s: %w",
                      Word(kind), id, st.error()));
  }
  return {};
}

// Serves both directions: the publish flag is captured and travels in the record, so one run
// function handles the pair. No ValidArgsFunction is set, so unlike "rm" or "layout" these
// commands offer no ids from the app.
std::unique_ptr<cli::Command> PublishCommand(Kind kind, bool publish, const Texts& t,
                                             std::function<Status(const EntityPublishOptions&)> run_publish) {
  auto c = Make(t, cli::ExactArgs(1), {});
  c->RunE = [kind, publish, run_publish = std::move(run_publish)](cli::Command& cmd,
                                                                  const cli::Arguments& args) -> Status {
    const std::string& id = args[0];
    FrameOptions frame;
    // Objects alone refuse an empty id before the app is opened, and may have a missing app
    // created. For the other kinds the id goes to the run function as typed and the frame keeps
    // its defaults.
    if (kind == Kind::kObject) {
      if (id.empty()) return errors::Fail(NoneSpecified(kind));
      frame.create_if_missing = true;
    }
    // Publishing is a change of the entity's state, not of the app's content: no save.
    return RunAppCommand(cmd, frame, [&](AppRun& run) -> Status {
      return run_publish({.kind = kind, .id = id, .publish = publish, .ctx = run.ctx, .doc = &run.doc});
    });
  };
  // The object family itself is not marked experimental, so its two publishing commands carry the
  // mark one by one.
  if (kind == Kind::kObject) c->Annotations["x-kivo-stability"] = "experimental";
  return c;
}

// The subcommands bookmarks, dimensions and measures share, with their texts.
std::vector<std::unique_ptr<cli::Command>> LibraryCommands(Kind kind, const std::string& set_use,
                                                           const std::string& rm_short,
                                                           const std::string& rm_example,
                                                           const std::string& layout_long,
                                                           const EntityRuns& runs) {
  // The word is set into the uses and examples. For a measure the id text becomes "<measure-id>"
  // and the set example "kivo app measure set ./my-measures-glob-path.json".
  const std::string w = Word(kind);
  const std::string id = "<" + w + "-id>";
  std::vector<std::unique_ptr<cli::Command>> out;
  // Must stay the first entry: CreateBookmarkCommand hides the front of this list, and another
  // command put before it would be hidden in its place.
  out.push_back(SetCommand(kind,
                           {set_use, "Set or update the " + w + "s in the current app",
                            "kivo app " + w + " set ./my-" + w + "s-glob-path.json"},
                           runs.set));
  // The dots are added here and not in the shared id text, since only "rm" takes more than one id.
  out.push_back(RmCommand(kind, {"rm " + id + "...", rm_short, rm_example}, runs.rm));
  out.push_back(LsCommand(
      kind, {"ls", "Print a list of all generic " + w + "s in the current app", "kivo app " + w + " ls"},
      runs.ls));
  out.push_back(PropertiesCommand(
      kind,
      {"properties " + id, "Print the properties of the generic " + w, "kivo app " + w + " properties " + id},
      runs.properties));
  // The long text may be empty, and then the short one is shown in its place.
  out.push_back(LayoutCommand(kind,
                              {"layout " + id, "Evaluate the layout of an generic " + w,
                               "kivo app " + w + " layout " + id, layout_long},
                              runs.layout));
  // This command and the next get copies of the same run function and differ only in the flag and
  // the texts.
  out.push_back(PublishCommand(
      kind, true, {"publish " + id, "Publish a generic " + w, "kivo app " + w + " publish " + id},
      runs.publish));
  out.push_back(PublishCommand(
      kind, false, {"unpublish " + id, "Unpublish a generic " + w, "kivo app " + w + " unpublish " + id},
      runs.publish));
  return out;
}

// Gives only the RunE of "object data". Reading args[0] relies on the ExactArgs(1) that
// CreateObjectCommand puts on the command.
cli::RunFunc ObjectData(std::function<Status(const ObjectDataOptions&)> run_data) {
  return [run_data = std::move(run_data)](cli::Command& cmd, const cli::Arguments& args) -> Status {
    return RunAppCommand(cmd, FrameOptions{}, [&](AppRun& run) -> Status {
      return run_data({.id = args[0], .ctx = run.ctx, .doc = &run.doc, .print_mode = run.print_mode.get()});
    });
  };
}

}  // namespace

// Expands the pattern to a list of files and passes it to the kind's setter in one call. The
// record's doc is null by default and is dereferenced here without a check, so whoever fills a
// record must set it; the same holds for the other run functions, and for print_mode in those that
// print.
Status RunEntitySet(const EntitySetOptions& o) {
  return SetterOf(o.kind)(o.ctx, *o.doc, dynconf::Glob(o.pattern));
}

Status RunEntityRm(const EntityRmOptions& o) {
  // What was removed before a failure stays removed in this session only, since a failed
  // command does not save.
  for (const auto& id : o.ids) {
    // The ids are removed one request at a time, so a failure leaves the earlier ones gone from
    // the open document.
    if (auto st = engineutils::RemoveEntity(o.ctx, *o.doc, o.kind, id); !st) return st;
  }
  return {};
}

// Fetches the kind's list and prints it in the mode given. The listing calls give back plain lists
// and no error, so this ends in success even when there is nothing to print.
Status RunEntityLs(const EntityLsOptions& o) {
  const log::PrintMode& mode = *o.print_mode;
  switch (o.kind) {
    case Kind::kBookmark:
      printer::PrintNamedItemsList(engineutils::ListBookmarks(o.ctx, *o.doc), mode, false);
      break;
    case Kind::kDimension:
      printer::PrintNamedItemsList(engineutils::ListDimensions(o.ctx, *o.doc), mode, false);
      break;
    case Kind::kMeasure:
      printer::PrintNamedItemsList(engineutils::ListMeasures(o.ctx, *o.doc), mode, false);
      break;
    case Kind::kVariable:
      // Names in bash mode, ids with --quiet.
      printer::PrintNamedItemsList(engineutils::ListVariables(o.ctx, *o.doc), mode, !mode.QuietMode());
      break;
    case Kind::kObject:
      // Objects need the other printer because their items carry a type beside the id and title.
      printer::PrintNamedItemsListWithType(engineutils::ListObjects(o.ctx, *o.doc), mode);
      break;
  }
  return {};
}

// The printer gets the kind as a word and finds the entity itself, so one call serves all five
// kinds. For a variable the id field holds its name. The full flag is passed on as it stands;
// PropertiesCommand keeps it false for all but objects.
Status RunEntityProperties(const EntityPropertiesOptions& o) {
  return printer::PrintGenericEntityProperties(o.ctx, *o.doc, o.id, Word(o.kind), o.minimum, o.full,
                                               *o.print_mode);
}

// Works like the properties run, with no flags to narrow or widen what is printed.
Status RunEntityLayout(const EntityLayoutOptions& o) {
  return printer::PrintGenericEntityLayout(o.ctx, *o.doc, o.id, Word(o.kind), *o.print_mode);
}

// Publishing takes two routes. Objects go to the engineutils functions with their id. Bookmarks,
// dimensions and measures are first looked up, each giving a handle type of its own, and
// PublishHandle is a template so that one body can serve the three.
Status RunEntityPublish(const EntityPublishOptions& o) {
  switch (o.kind) {
    case Kind::kObject:
      return o.publish ? engineutils::Publish(o.ctx, *o.doc, o.id)
                       : engineutils::UnPublish(o.ctx, *o.doc, o.id);
    case Kind::kBookmark:
      return PublishHandle(o.ctx, o.doc->GetBookmark(o.ctx, o.id), o.kind, o.id, o.publish);
    case Kind::kDimension:
      return PublishHandle(o.ctx, o.doc->GetDimension(o.ctx, o.id), o.kind, o.id, o.publish);
    case Kind::kMeasure:
      return PublishHandle(o.ctx, o.doc->GetMeasure(o.ctx, o.id), o.kind, o.id, o.publish);
    // The variable family has no publishing commands. A record filled with this kind by hand sends
    // nothing and succeeds.
    case Kind::kVariable:
      break;
  }
  return {};
}

Status RunObjectData(const ObjectDataOptions& o) {
  return printer::EvalObject(o.ctx, *o.doc, o.id, *o.print_mode);
}

// The form without arguments fills EntityRuns with its defaults, so the commands do their real
// work. The other families have the same pair of forms.
std::unique_ptr<cli::Command> CreateBookmarkCommand() { return CreateBookmarkCommand(EntityRuns{}); }

// The empty last text leaves "layout" with its short help as the long one too. The whole family is
// marked experimental.
std::unique_ptr<cli::Command> CreateBookmarkCommand(const EntityRuns& runs) {
  auto kids = LibraryCommands(Kind::kBookmark, "set <glob-pattern-path-to-bookmark-files.json>",
                              "Remove one or many bookmarks in the current app", "kivo app bookmark rm ID-1",
                              "", runs);
  // Setting bookmarks runs but is left out of help and completion.
  kids.front()->Hidden = true;
  return Group(Kind::kBookmark, true, std::move(kids));
}

std::unique_ptr<cli::Command> CreateDimensionCommand() { return CreateDimensionCommand(EntityRuns{}); }

// Differs from bookmarks in that "set" stays visible and the family carries no experimental mark.
std::unique_ptr<cli::Command> CreateDimensionCommand(const EntityRuns& runs) {
  return Group(Kind::kDimension, false,
               LibraryCommands(Kind::kDimension, "set <glob-pattern-path-to-dimensions-files.json>",
                               "Remove one or many dimensions in the current app",
                               "kivo app dimension rm ID-1", "", runs));
}

std::unique_ptr<cli::Command> CreateMeasureCommand() { return CreateMeasureCommand(EntityRuns{}); }

// The one library family that gives "layout" a long text of its own.
std::unique_ptr<cli::Command> CreateMeasureCommand(const EntityRuns& runs) {
  return Group(Kind::kMeasure, false,
               LibraryCommands(Kind::kMeasure, "set <glob-pattern-path-to-measures-files.json>",
                               "Remove one or many generic measures in the current app",
                               "kivo app measure rm ID-1 ID-2",
                               "Evaluate the layout of an generic measure and prints in JSON format", runs));
}

std::unique_ptr<cli::Command> CreateObjectCommand() { return CreateObjectCommand(EntityRuns{}); }

// Objects build their list here and not through LibraryCommands, since they have their own texts
// and one subcommand more, "data". The first five and the publishing pair still come from the
// shared factories, so the handling of flags, completion and saving is the same as elsewhere.
std::unique_ptr<cli::Command> CreateObjectCommand(const EntityRuns& runs) {
  const Kind k = Kind::kObject;
  std::vector<std::unique_ptr<cli::Command>> kids;
  kids.push_back(SetCommand(
      k,
      {"set <glob-pattern-path-to-objects-files.json", "Set or update the objects in the current app",
       "kivo app object set ./my-objects-glob-path.json",
       "Set or update the objects in the current app.\nThe JSON objects can be in either the "
       "GenericObjectProperties format or the GenericObjectEntry format"},
      runs.set));
  kids.push_back(RmCommand(k,
                           {"rm <object-id>...", "Remove one or many generic objects in the current app",
                            "kivo app object rm ID-1 ID-2"},
                           runs.rm));
  kids.push_back(LsCommand(
      k, {"ls", "Print a list of all generic objects in the current app", "kivo app object ls"}, runs.ls));
  kids.push_back(PropertiesCommand(
      k,
      {"properties <object-id>", "Print the properties of the generic object",
       "kivo app object properties <object-id>", "Print the properties of the generic object in JSON format"},
      runs.properties));
  kids.push_back(LayoutCommand(k,
                               {"layout <object-id>", "Evaluate the hypercube layout of the generic object",
                                "kivo app object layout <object-id>"},
                               runs.layout));
  // Built step by step because no factory covers it. Completion and RunE have to be set before the
  // pointer is moved into the list, as it is empty afterwards.
  auto data = Make({"data <object-id>", "Evaluate the hypercube data of a generic object",
                    "kivo app object data <object-id>"},
                   cli::ExactArgs(1), {});
  data->ValidArgsFunction = CompletionOf(k);
  data->RunE = ObjectData(runs.data);
  kids.push_back(std::move(data));
  kids.push_back(
      PublishCommand(k, true,
                     {"publish <object-id>", "Publish a generic object, like to make a sheet public",
                      "kivo app object publish <object-id> -a <app-id>"},
                     runs.publish));
  kids.push_back(
      PublishCommand(k, false,
                     {"unpublish <object-id>", "Unpublish a generic object, like to make a sheet private",
                      "kivo app object unpublish <object-id> -a <app-id>"},
                     runs.publish));
  // Passes false, because the experimental mark sits on the two publishing commands alone.
  return Group(k, false, std::move(kids));
}

std::unique_ptr<cli::Command> CreateVariableCommand() { return CreateVariableCommand(EntityRuns{}); }

// Variables are addressed by name, which the uses say and the completion offers. There is no
// publishing pair and no "data", so those two members of the runs are not used here.
std::unique_ptr<cli::Command> CreateVariableCommand(const EntityRuns& runs) {
  const Kind k = Kind::kVariable;
  std::vector<std::unique_ptr<cli::Command>> kids;
  kids.push_back(SetCommand(
      k,
      {"set <glob-pattern-path-to-variables-files.json>", "Set or update the variables in the current app",
       "kivo app variable set ./my-variables-glob-path.json"},
      runs.set));
  kids.push_back(RmCommand(k,
                           {"rm <variable-name>...", "Remove one or many variables in the current app",
                            "kivo app variable rm NAME-1"},
                           runs.rm));
  kids.push_back(
      LsCommand(k, {"ls", "Print a list of all generic variables in the current app", "kivo app variable ls"},
                runs.ls));
  kids.push_back(
      PropertiesCommand(k,
                        {"properties <variable-name>", "Print the properties of the generic variable",
                         "kivo app variable properties VARIABLE-NAME"},
                        runs.properties));
  kids.push_back(LayoutCommand(k,
                               {"layout <variable-name>", "Evaluate the layout of an generic variable",
                                "kivo app variable layout VARIABLE-NAME"},
                               runs.layout));
  return Group(k, true, std::move(kids));
}

}  // namespace kivo::engine
