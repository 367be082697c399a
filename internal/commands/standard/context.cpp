// The "context" group: named sets of connection settings in "contexts.yml", one of them
// current. Each command loads the file afresh and changes it through one context operation.
#include "internal/commands/standard/context.h"

#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>

#include "builder/completion/completion.h"
#include "internal/boot/boot.h"
#include "internal/commands/engine/flags.h"
#include "internal/commands/login/login.h"
#include "internal/commands/standard/standard.h"
#include "internal/dynconf/context.h"
#include "internal/dynconf/settings.h"
#include "internal/envutil/envutil.h"
#include "internal/printer/contexts.h"
#include "internal/rest/rest.h"
#include "internal/services/services.h"
#include "platform/gofmt/gofmt.h"

namespace kivo::standard {

namespace {

// The long help texts are views on literals and are copied into strings when their commands are
// built.
constexpr std::string_view kContextLong =
    "Create, update and use contexts\n\n"
    "Contexts store connection information such as server url, certificates and headers,\n"
    "similar to a config. The main difference between contexts and configs is that they\n"
    "can be used globally. Use the context subcommands to configure contexts which\n"
    "facilitate app development in environments where certificates and headers are needed.\n\n"
    "The current context is the one that is being used. You can use \"context get\" to\n"
    "display the contents of the current context and switch context with \"context use\"\n"
    "or unset the current context with \"context clear\".\n\n"
    "Note that contexts have the lowest precedence. This means that e.g. an --server flag\n"
    "(or a server field in a config) will override the server url in the current context.\n\n"
    "Contexts are stored locally in your ~/.kivo/contexts.yml file.";

constexpr std::string_view kCreateLong =
    "Create a context with the specified configuration\n\n"
    "This command creates a context by using the supplied flags.\n"
    "The information stored will be server url, headers and certificates\n"
    "(if present) along with comment and the context-name.\n"
    "Note that some global flags are also applicable such as\n"
    "insecure and server-type which can be set as default for a context.";

constexpr std::string_view kLoginLong =
    "Login and set cookie for the named context\n\n"
    "This is only applicable when connecting to 'Kivo Mirra Enterprise on Windows' through its proxy using "
    "HTTPS.\n"
    "If no 'context-name' is used as argument the 'current-context' defined in the config will be used "
    "instead.";

constexpr std::string_view kInitLong =
    "Set up access to Kivo Cloud by entering the domain name and the api key of the Kivo Mirra instance. If "
    "no "
    "context name is supplied the domain name is used as context name";

// Holds what the context verbs have in common; each constructor then adds its long text, examples,
// completion and run.
std::unique_ptr<cli::Command> NewCommand(std::string use, std::string short_text, cli::PositionalArgs args) {
  auto c = std::make_unique<cli::Command>();
  c->Use = std::move(use);
  c->Short = std::move(short_text);
  c->Args = std::move(args);
  return c;
}

// The flags of create and update, copied from the engine commands' shared set (which holds
// their help texts); as persistent flags they are settings of the same names.
void ContextFlags(cli::Command& cmd) {
  // The flags are not added here: the function is only stored, and adds them when the command's
  // FlagInit is called.
  cmd.FlagInit = [](cli::Command& c) {
    engine::WithLocalFlags(c, {"comment", "api-key", "oauth-client-id", "oauth-client-secret"});
  };
}

// Tells a value the user supplied from one that is merely in effect. Only the command line and the
// configuration file count, so a setting that comes from elsewhere is not "given".
bool Given(const dynconf::DynSettings& settings, std::string_view name) {
  const auto& l = settings.layers();
  return l.command_line.contains(name) || l.config.contains(name);
}

// The properties that create and update store: every flag the command line or the
// configuration file sets (the command line first), never "config", an API key as the
// "Authorization" header, and the certificates folder as an absolute path. With
// keep_stored_headers (update), "headers" is left out unless headers or an API key are given,
// so that the stored ones stay.
Expected<dynconf::Map> getContextSettings(cli::Command& cmd, const dynconf::DynSettings& settings,
                                          bool keep_stored_headers) {
  const auto& layers = settings.layers();
  dynconf::Map props;
  // The visit covers flags whether set or not, so the layers decide what is stored. With --server
  // a on the command line and server b in the configuration file, a is kept. A flag found in
  // neither layer is left out, so that its default is not stored and an update does not overwrite
  // an earlier value with it.
  cmd.Flags().VisitAll([&](cli::Flag& f) {
    // The API key and the headers are skipped here because both are stored together under
    // "headers" further down.
    if (f.Name == "config" || f.Name == "api-key" || f.Name == "headers") return;
    if (auto it = layers.command_line.find(f.Name); it != layers.command_line.end()) {
      props.insert_or_assign(f.Name, it->second);
    } else if (auto c = layers.config.find(f.Name); c != layers.config.end()) {
      props.insert_or_assign(f.Name, c->second);
    }
  });
  // A relative folder would mean something else when the context is used from another directory,
  // hence the absolute form. When no path comes back the property is dropped instead of being
  // stored empty.
  if (auto it = props.find("certificates"); it != props.end()) {
    std::string folder = settings.GetAbsolutePath("certificates");
    if (folder.empty()) {
      props.erase(it);
    } else {
      it->second = dynconf::Value(folder);
    }
  }
  // Create always stores a header map, even an empty one. Update builds one only on request:
  // "update x --insecure" passes no "headers" property, while "update x --api-key K" passes a
  // newly built map.
  if (!keep_stored_headers || Given(settings, "headers") || Given(settings, "api-key")) {
    dynconf::StringMap headers;
    for (const auto& [name, values] : settings.GetHeaders()) {
      // User-Agent is left out so that it does not become part of the context. The map holds one
      // text per name, so only the first value of a header is kept, and a header without values
      // has none to store.
      if (name == "User-Agent" || values.empty()) continue;
      headers[name] = values.front();
    }
    props["headers"] = dynconf::Value(std::move(headers));
  }
  return props;
}

// "Welcome <name>, ..." once the tenant has named the user behind the new credentials.
std::string WelcomeLine(const nlohmann::json& user) {
  // The reply is not trusted to have any shape. For something other than an object the iterator is
  // the end, and it is followed only after both the object and the end test have passed. A missing
  // name or one that is not text gives the general greeting; {"name":"Ann"} gives "Welcome Ann,
  // ...".
  auto name = user.is_object() ? user.find("name") : user.end();
  if (user.is_object() && name != user.end() && name->is_string()) {
    return gofmt::Sprintf("Welcome %s, everything is now set up.\n", name->get<std::string>());
  }
  return "Welcome, everything is now set up.\n";
}

// The files of the configuration folder that init writes ("contexts.yml", and "cache.yml" when
// an OAuth client is exchanged for a token), as they were before it: a failed init puts them
// back, so that the folder is as init found it, the context that was current still current.
class FolderSnapshot {
 public:
  // Must be built before anything is written, as it records the present state. Whether the folder
  // exists is noted too, so that Restore can tell a folder made later from one that was already
  // there.
  FolderSnapshot() : folder_existed_(std::filesystem::exists(envutil::ConfigFolder())) {
    for (std::string_view name : {std::string_view("contexts.yml"), std::string_view("cache.yml")}) {
      // Starts out as "known to be absent". A successful read fills in the data; a missing file
      // leaves it as it is, so restoring means deleting; any other read error marks the file as
      // unknown, and Restore then keeps its hands off it.
      File f{std::string(name), std::nullopt, true};
      if (auto data = envutil::ReadConfigFile(name)) {
        f.data = std::move(*data);
      } else if (data.error().kind() != envutil::kNotExist) {
        f.known = false;  // left as it is
      }
      files_.push_back(std::move(f));
    }
  }

  // False when "contexts.yml" could not be read before: the caller then removes the context.
  bool Restores() const { return files_.front().known; }

  // Goes through the files in the order they were read and stops at the first one that cannot be
  // written back or deleted, so a failure on "contexts.yml" leaves "cache.yml" untouched.
  Status Restore() const {
    for (const File& f : files_) {
      if (!f.known) continue;
      if (f.data) {
        if (auto st = envutil::WriteConfigFile(f.name, *f.data); !st) return st;
        continue;
      }
      // Deleting a file that is not there sets no error, so a "cache.yml" that was never written
      // is fine here. Only a real failure to delete is returned.
      std::error_code ec;
      std::filesystem::remove(envutil::GetFilePath(f.name), ec);
      if (ec) return std::unexpected(Error(ec.message()));
      // The lock that ordered the writing of a file that was not there before goes with it.
      std::filesystem::remove(envutil::GetFilePath("." + f.name + ".lock"), ec);
    }
    // A folder that init made goes too, when nothing else has been put in it.
    std::error_code ec;
    // A folder that existed before is never deleted. If the emptiness test itself fails it answers
    // false, so the folder stays. These last steps are tidying up: their errors are dropped, and
    // the restore counts as done once the files are back.
    if (!folder_existed_ && std::filesystem::is_empty(envutil::ConfigFolder(), ec)) {
      std::filesystem::remove(envutil::ConfigFolder(), ec);
    }
    return {};
  }

 private:
  // Three states are told apart: known with data (write it back), known without data (delete the
  // file) and not known (leave it alone).
  struct File {
    std::string name;
    std::optional<std::string> data;  // none: there was no such file
    bool known;                       // it could be read
  };
  std::vector<File> files_;
  // Taken before the first write; afterwards the folder's age could no longer be told.
  bool folder_existed_;
};

// A folder without a usable client certificate and roots is refused before it is stored.
Status StoreChecked(std::string_view name, const dynconf::Map& properties,
                    const std::function<Expected<tls::Settings>()>& read_tls, const ContextStore& store) {
  // The TLS settings are read only to see whether they load; the result is thrown away. Without a
  // certificates property there is nothing to prove and read_tls is not called, so it may then
  // even be empty.
  if (properties.contains("certificates")) {
    if (auto tls = read_tls(); !tls) return std::unexpected(tls.error());
  }
  return store(name, properties);
}

}  // namespace

// Differs from RunContextUpdate only in the store operation it passes on; both put the certificate
// check in front of it.
Status RunContextCreate(const ContextCreateOptions& options) {
  return StoreChecked(options.name, options.properties, options.read_tls, options.create_context);
}

Status RunContextUpdate(const ContextUpdateOptions& options) {
  return StoreChecked(options.name, options.properties, options.read_tls, options.update_context);
}

// Names are removed one by one, and the first failure ends the run: for ctx1 ctx2 ctx3 with ctx2
// failing, ctx1 stays removed and ctx3 is not tried.
Status RunContextRm(const ContextRmOptions& options) {
  bool current_removed = false;
  for (const auto& name : options.names) {
    auto removed = options.remove_context(name);
    if (!removed) return std::unexpected(removed.error());
    // The second part of the result tells whether the removed context was the current one. It is
    // accumulated, since a plain assignment would let a later ordinary context hide that an
    // earlier one was current.
    current_removed = current_removed || removed->second;
  }
  // The empty name reports that no context is current now, once, however many were removed.
  if (current_removed) printer::PrintCurrentContext(*options.out, "");
  return {};
}

// The contexts are read before the print mode, so a file that cannot be read is reported without
// the settings being started.
Status RunContextLs(const ContextLsOptions& options) {
  auto handler = options.read_contexts();
  if (!handler) return std::unexpected(handler.error());
  auto mode = options.read_print_mode();
  if (!mode) return std::unexpected(mode.error());
  return printer::PrintContexts(**handler, **mode);
}

// Prints the name that the operation returned, not the one that was asked for.
Status RunContextUse(const ContextUseOptions& options) {
  auto used = options.use_context(options.name);
  if (!used) return std::unexpected(used.error());
  printer::PrintCurrentContext(*options.out, *used);
  return {};
}

// An empty name is handed on as it is; the get command passes one when it is called without an
// argument.
Status RunContextGet(const ContextGetOptions& options) {
  auto handler = options.read_contexts();
  if (!handler) return std::unexpected(handler.error());
  return printer::PrintContext(*options.out, options.name, **handler);
}

Status RunContextRename(const ContextRenameOptions& options) {
  return options.rename_context(options.old_name, options.new_name);
}

// The operation gives the name that was current before. An empty one means there was nothing to
// clear, so nothing is printed and the run still succeeds.
Status RunContextClear(const ContextClearOptions& options) {
  auto old = options.clear_context();
  if (!old) return std::unexpected(old.error());
  if (!old->empty()) printer::PrintCurrentContext(*options.out, "");
  return {};
}

// Works in three steps: the name is checked, then the settings are read, then the login is made.
// Without a name the check is skipped and the empty name goes on to login_context.
Status RunContextLogin(const ContextLoginOptions& options) {
  if (!options.name.empty()) {
    // The login says in its own words that it cannot find the context it is to log in.
    auto exists = options.context_exists(options.name);
    if (!exists) return std::unexpected(exists.error());
    if (!*exists) return errors::Fail(gofmt::Sprintf("context '%s' wasn't found", options.name));
  }
  // Read only now, so that an unknown context is reported before any work on the settings.
  auto settings = options.read_settings();
  if (!settings) return std::unexpected(settings.error());
  return options.login_context(settings->tls, options.name, settings->user, settings->password,
                               options.prompts);
}

// Makes the context first and proves it afterwards, because the check reads its settings from what
// was stored. A failure after that point is undone before the run returns.
Status RunContextInit(const ContextInitOptions& options) {
  // Has to come before setup_context, which writes the files this remembers. An empty function
  // means that the files cannot be put back.
  const std::function<Status()> restore = options.keep_folder();
  auto created = options.setup_context(options.server, options.name, *options.out);
  // A set-up that gave no context has no name to remove, so this returns before the undo below
  // comes into play.
  if (!created) return std::unexpected(created.error());

  // Credentials that cannot be proved leave the configuration folder as it was, whichever step
  // refused them (the token exchange of an OAuth client while the settings are read, or the
  // call), so that the next init can make the context again and the earlier current context
  // is still the one used.
  auto user = options.fetch_user();
  if (!user) {
    std::ostream& err = *options.err;
    err << "Failed to validate context, it might be incorrect.\n";
    err << "Perhaps the supplied credentials are faulty?\n";
    auto undo = [&]() -> Status {
      // Putting the files back is preferred, since it also brings back the earlier current context
      // and the token cache. Removing the context by name is the fallback when there is no earlier
      // state to return to.
      if (restore) return restore();
      if (auto removed = options.remove_context(*created); !removed) return std::unexpected(removed.error());
      return {};
    };
    // A failed undo is only written to the error stream. The status returned is still the one that
    // refused the credentials, as that is the cause the user has to deal with.
    if (auto undone = undo(); !undone) {
      err << gofmt::Sprintf("Failed to remove invalid context: %s, Err: %s", *created,
                            undone.error().message());
    }
    err << std::flush;
    return std::unexpected(user.error());
  }
  *options.out << WelcomeLine(*user);
  return {};
}

namespace {

// ---- the verbs: each one a constructor of its command, whose run fills the command's record ----

// One of the runs is given: the update's when `update` is set, else the create's.
Status CreateOrUpdate(cli::Command& cmd, const cli::Arguments& args, bool update,
                      const std::function<Status(const ContextCreateOptions&)>& run_create,
                      const std::function<Status(const ContextUpdateOptions&)>& run_update) {
  // `update` picks the run and must match the one that is given: the other is an empty function,
  // and calling it would throw.
  const services::Services& run = services::Of(cmd);
  auto settings = run.config.read_settings(cmd, run.build);
  if (!settings) return std::unexpected(settings.error());
  // The update flag doubles as keep_stored_headers, so only an update may leave "headers" out.
  auto props = getContextSettings(cmd, **settings, update);
  if (!props) return std::unexpected(props.error());
  // Holds a reference into the local settings, so it is valid only while this function runs; a run
  // must not keep it for later. Reading is put off because StoreChecked may not need it.
  auto read_tls = [&s = **settings] { return s.GetTLSConfig(); };
  if (update) {
    return run_update({.name = args[0],
                       .properties = std::move(*props),
                       .read_tls = read_tls,
                       .update_context = &dynconf::UpdateContext});
  }
  return run_create({.name = args[0],
                     .properties = std::move(*props),
                     .read_tls = read_tls,
                     .create_context = &dynconf::CreateContext});
}

}  // namespace

// Create offers no completion, since its argument is the name of a context that is yet to be made.
std::unique_ptr<cli::Command> CreateContextCreateCommand(
    const std::string& r, std::function<Status(const ContextCreateOptions&)> run) {
  auto create = NewCommand("create <context name>", "Create a context with the specified configuration",
                           cli::ExactArgs(1));
  create->Long = std::string(kCreateLong);
  create->Example = r +
                    " context create me@cloud --server https://tenant.eu.kivocloud.dev --api-key API-KEY\n" +
                    r + " context create local --server localhost:9076 --comment \"Local engine\"\n" + r +
                    " context create me@wenx --server https://wenx.example.com/jwt --comment \"Kivo Mirra "
                    "Enterprise on Windows\" --api-key API-KEY --insecure";
  ContextFlags(*create);
  create->RunE = [run = std::move(run)](cli::Command& cmd, const cli::Arguments& args) {
    // The false selects the create run, so no update run is needed and a null stands in its place.
    return CreateOrUpdate(cmd, args, false, run, nullptr);
  };
  cmdutil::TrimUsageTemplate(*create);
  return create;
}

std::unique_ptr<cli::Command> CreateContextUpdateCommand(
    const std::string& r, std::function<Status(const ContextUpdateOptions&)> run) {
  auto update = NewCommand("update <context name>", "Update a context with the specified configuration",
                           cli::ExactArgs(1));
  update->Long = update->Short;
  update->Example = r + " context update local-engine\n" + r +
                    " context update me@wenx --server https://wenx.example.com/jwt --comment \"Kivo Mirra "
                    "Enterprise on Windows\"\n" +
                    r + " context update me@wenx --insecure";
  ContextFlags(*update);
  // Unlike create, update names an existing context, so the stored names are offered.
  update->ValidArgsFunction = completion::ContextCompletion(1);
  update->RunE = [run = std::move(run)](cli::Command& cmd, const cli::Arguments& args) {
    // The true both selects the update run and keeps the stored headers unless new ones are given.
    return CreateOrUpdate(cmd, args, true, nullptr, run);
  };
  return update;
}

std::unique_ptr<cli::Command> CreateContextRmCommand(const std::string& r,
                                                     std::function<Status(const ContextRmOptions&)> run) {
  auto rm = NewCommand("rm <context name>...", "Remove one or more contexts", cli::MinimumNArgs(1));
  rm->Long = rm->Short;
  rm->Example = r + " context rm local-engine\n" + r + " context rm ctx1 ctx2";
  // The -1 goes with MinimumNArgs(1): rm accepts any number of names, where the commands for a
  // single context pass 1.
  rm->ValidArgsFunction = completion::ContextCompletion(-1);
  rm->RunE = [run = std::move(run)](cli::Command& cmd, const cli::Arguments& args) {
    // The operation is taken from the command's services at run time, so it can be replaced there
    // without a change to this command.
    return run({.names = args,
                .out = &cmd.OutOrStdout(),
                .remove_context = services::Of(cmd).config.remove_context});
  };
  return rm;
}

std::unique_ptr<cli::Command> CreateContextLsCommand(const std::string& r,
                                                     std::function<Status(const ContextLsOptions&)> run) {
  auto ls = NewCommand("ls", "List all contexts", cli::ExactArgs(0));
  ls->Long = ls->Short;
  ls->Example = r + " context ls";
  ls->RunE = [run = std::move(run)](cli::Command& cmd, const cli::Arguments&) {
    // Both live outside the callback because it returns a bare pointer to the mode, which has to
    // stay valid while the list is printed. They are destroyed in reverse order, so the mode goes
    // before the settings it reads.
    std::shared_ptr<boot::CommonSettings> settings;  // what the print mode reads
    std::unique_ptr<log::PrintMode> mode;
    return run({.read_contexts = services::Of(cmd).config.read_contexts,
                .read_print_mode = [&]() -> Expected<const log::PrintMode*> {
                  // Runs only when RunContextLs asks for the mode, which is after the contexts
                  // have been read.
                  auto booted = boot::BootMinimal(cmd, services::Of(cmd).build);
                  if (!booted) return std::unexpected(booted.error());
                  settings = std::move(*booted);
                  mode = settings->PrintMode();
                  return mode.get();
                }});
  };
  return ls;
}

std::unique_ptr<cli::Command> CreateContextUseCommand(const std::string& r,
                                                      std::function<Status(const ContextUseOptions&)> run) {
  auto use = NewCommand("use <context-name>", "Specify what context to use", cli::ExactArgs(1));
  use->Long = use->Short;
  use->Example = r + " context use local-engine";
  use->ValidArgsFunction = completion::ContextCompletion(1);
  use->RunE = [run = std::move(run)](cli::Command& cmd, const cli::Arguments& args) {
    return run(
        {.name = args[0], .out = &cmd.OutOrStdout(), .use_context = services::Of(cmd).config.use_context});
  };
  return use;
}

std::unique_ptr<cli::Command> CreateContextGetCommand(const std::string& r,
                                                      std::function<Status(const ContextGetOptions&)> run) {
  auto get =
      NewCommand("get [context name]", "Get context, current context by default", cli::RangeArgs(0, 1));
  get->Long = get->Short;
  get->Example = r + " context get\n" + r + " context get local-engine";
  get->ValidArgsFunction = completion::ContextCompletion(1);
  get->RunE = [run = std::move(run)](cli::Command& cmd, const cli::Arguments& args) {
    // No argument becomes the empty name, which stands for the current context.
    return run({.name = args.empty() ? "" : args[0],
                .out = &cmd.OutOrStdout(),
                .read_contexts = services::Of(cmd).config.read_contexts});
  };
  return get;
}

std::unique_ptr<cli::Command> CreateContextRenameCommand(
    const std::string& r, std::function<Status(const ContextRenameOptions&)> run) {
  auto rename = NewCommand("rename", "Rename a context", cli::ExactArgs(2));
  rename->Aliases = {"mv"};
  rename->Long = rename->Short;
  rename->Example = r + " context rename <old-name> <new-name>";
  rename->ValidArgsFunction = completion::ContextCompletion(1);
  rename->RunE = [run = std::move(run)](cli::Command& cmd, const cli::Arguments& args) {
    // Exactly two arguments are required, the old name first and the new one second; swapping them
    // here would rename the wrong way round.
    return run({.old_name = args[0],
                .new_name = args[1],
                .rename_context = services::Of(cmd).config.rename_context});
  };
  return rename;
}

std::unique_ptr<cli::Command> CreateContextClearCommand(
    const std::string& r, std::function<Status(const ContextClearOptions&)> run) {
  auto clear = NewCommand("clear", "Set the current context to none", cli::ExactArgs(0));
  clear->Long = clear->Short;
  clear->Example = r + " context clear";
  clear->RunE = [run = std::move(run)](cli::Command& cmd, const cli::Arguments&) {
    // Takes no name: the operation itself knows which context is current and gives its name back
    // for the report.
    return run({.out = &cmd.OutOrStdout(), .clear_context = services::Of(cmd).config.clear_context});
  };
  return clear;
}

std::unique_ptr<cli::Command> CreateContextLoginCommand(
    const std::string& r, std::function<Status(const ContextLoginOptions&)> run) {
  auto login_command =
      NewCommand("login <context-name>", "Login and set cookie for the named context", cli::RangeArgs(0, 1));
  login_command->Long = std::string(kLoginLong);
  login_command->Example = r + " context login\n" + r + " context login context-name";
  // These two flags are read back as settings of the same names in the run below, so the names
  // must match.
  login_command->FlagInit = [](cli::Command& cmd) { engine::WithLocalFlags(cmd, {"user", "password"}); };
  login_command->ValidArgsFunction = completion::ContextCompletion(1);
  login_command->RunE = [run = std::move(run)](cli::Command& cmd, const cli::Arguments& args) {
    const std::string name = args.empty() ? "" : args[0];
    std::optional<boot::BootResult> booted;  // held until the login is done
    // Wrapped in a function so that RunContextLogin can check the name first; starting the
    // settings with an unknown context would fail with a different message.
    auto read_settings = [&]() -> Expected<ContextLoginSettings> {
      // The named context is the one the settings read.
      if (!name.empty()) {
        // Set before Boot, which reads the flags; set afterwards it would have no effect on the
        // settings. Without a name the flag keeps whatever the user gave.
        if (auto st = cmd.Flags().Set("context", name); !st) return std::unexpected(st.error());
      }
      auto result = boot::Boot(cmd, services::Of(cmd).build);
      if (!result) return std::unexpected(result.error());
      booted = std::move(*result);
      // Taken from the settings just started, so the login uses the certificates and the insecure
      // option that belong to the chosen context.
      auto tls = booted->settings->TlsConfig();
      if (!tls) return std::unexpected(tls.error());
      return ContextLoginSettings{.tls = std::move(*tls),
                                  .user = booted->settings->GetString("user"),
                                  .password = booted->settings->GetString("password")};
    };
    return run({.name = name,
                .context_exists = &dynconf::ContextExists,
                .read_settings = read_settings,
                .login_context = &dynconf::LoginContext,
                .prompts = dynconf::StreamPrompts(cmd.OutOrStdout(), cmd.InOrStdin())});
  };
  return login_command;
}

std::unique_ptr<cli::Command> CreateContextInitCommand(std::function<Status(const ContextInitOptions&)> run) {
  auto init = NewCommand("init <context name>", "Set up access to Kivo Cloud", cli::RangeArgs(0, 1));
  init->Long = std::string(kInitLong);
  init->RunE = [run = std::move(run)](cli::Command& cmd, const cli::Arguments& args) {
    std::string server;
    // Only an address the user typed counts; a default value of the flag would otherwise suppress
    // the question. An empty server makes the set-up ask for it.
    if (cli::Flag* f = cmd.Flags().Lookup("server"); f && f->Changed) server = f->Value->String();
    // The settings and the caller stay alive until the run ends, through the undo or the welcome.
    std::optional<boot::BootResult> booted;
    std::shared_ptr<rest::Caller> caller;
    // Called after the set-up has made the new context current, so Boot reads the new address and
    // credentials. Called any earlier it would test the context that was in use before.
    auto fetch_user = [&]() -> Expected<nlohmann::json> {
      auto result = boot::Boot(cmd, services::Of(cmd).build);
      if (!result) return std::unexpected(result.error());
      booted = std::move(*result);
      auto made = rest::Caller::NewCaller(rest::FromCommonSettings(booted->settings));
      if (!made) return std::unexpected(made.error());
      // Kept in the outer variable, as `booted` is, so that neither ends with this function while
      // the run still goes on.
      caller = std::move(*made);
      nlohmann::json user;
      // Asks the tenant who the user is. The call proves the credentials, and its reply fills
      // `user` for the welcome line.
      auto st = caller->CallStd(booted->ctx, "GET", "v1/users/me", "", nullptr, nullptr, &user);
      if (!st) return std::unexpected(st.error());
      return user;
    };
    return run({.server = server,
                .name = args.empty() ? "" : args[0],
                .out = &cmd.OutOrStdout(),
                .err = &cmd.ErrOrStderr(),
                .keep_folder =
                    [] {
                      // The snapshot is taken when the run calls keep_folder, not when the record
                      // is filled. It is shared because a std::function must be copyable, and each
                      // copy then restores from the same state.
                      auto before = std::make_shared<const FolderSnapshot>();
                      std::function<Status()> restore;
                      // Left empty when "contexts.yml" could not be read, which sends the undo to
                      // remove_context.
                      if (before->Restores()) restore = [before] { return before->Restore(); };
                      return restore;
                    },
                .setup_context =
                    [](std::string_view address, std::string_view context_name, std::ostream& out) {
                      // The fields not named here keep their defaults: answers come from standard
                      // input and the context goes into the real store. The views are copied into
                      // strings, so the record does not depend on the caller's text.
                      return login::setupContext(
                          {.server = std::string(address), .name = std::string(context_name), .out = &out});
                    },
                .remove_context = services::Of(cmd).config.remove_context,
                .fetch_user = fetch_user});
  };
  return init;
}

// Like the alias group, it prints its help when no subcommand is given. Only init is built without
// the root word, as it has no examples to put it in.
std::unique_ptr<cli::Command> CreateContextCommand(const std::string& root_word) {
  auto c = std::make_unique<cli::Command>();
  c->Use = "context";
  c->Short = "Create, update and use contexts";
  c->Long = std::string(kContextLong);
  c->Annotations["command_category"] = "other";
  c->RunE = &cli::RunHelp;
  c->AddCommand(CreateContextCreateCommand(root_word));
  c->AddCommand(CreateContextUpdateCommand(root_word));
  c->AddCommand(CreateContextRmCommand(root_word));
  c->AddCommand(CreateContextLsCommand(root_word));
  c->AddCommand(CreateContextUseCommand(root_word));
  c->AddCommand(CreateContextGetCommand(root_word));
  c->AddCommand(CreateContextRenameCommand(root_word));
  c->AddCommand(CreateContextClearCommand(root_word));
  c->AddCommand(CreateContextLoginCommand(root_word));
  c->AddCommand(CreateContextInitCommand());
  return c;
}

}  // namespace kivo::standard
