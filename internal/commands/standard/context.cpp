// The "context" group: named sets of connection settings in "contexts.yml", one of them
// current. Each command loads the file afresh and changes it through one context operation.
#include "internal/dynconf/context.h"

#include <filesystem>
#include <optional>
#include <nlohmann/json.hpp>

#include "builder/completion/completion.h"
#include "internal/boot/boot.h"
#include "internal/commands/engine/flags.h"
#include "internal/commands/login/login.h"
#include "internal/commands/standard/standard.h"
#include "internal/dynconf/settings.h"
#include "internal/envutil/envutil.h"
#include "internal/printer/contexts.h"
#include "internal/rest/rest.h"
#include "internal/services/services.h"
#include "platform/gofmt/gofmt.h"

namespace kivo::standard {

namespace {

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
  cmd.FlagInit = [](cli::Command& c) {
    engine::WithLocalFlags(c, {"comment", "api-key", "oauth-client-id", "oauth-client-secret"});
  };
}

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
  cmd.Flags().VisitAll([&](cli::Flag& f) {
    if (f.Name == "config" || f.Name == "api-key" || f.Name == "headers") return;
    if (auto it = layers.command_line.find(f.Name); it != layers.command_line.end()) {
      props.insert_or_assign(f.Name, it->second);
    } else if (auto c = layers.config.find(f.Name); c != layers.config.end()) {
      props.insert_or_assign(f.Name, c->second);
    }
  });
  if (auto it = props.find("certificates"); it != props.end()) {
    std::string folder = settings.GetAbsolutePath("certificates");
    if (folder.empty()) {
      props.erase(it);
    } else {
      it->second = dynconf::Value(folder);
    }
  }
  if (!keep_stored_headers || Given(settings, "headers") || Given(settings, "api-key")) {
    dynconf::StringMap headers;
    for (const auto& [name, values] : settings.GetHeaders()) {
      if (name == "User-Agent" || values.empty()) continue;
      headers[name] = values.front();
    }
    props["headers"] = dynconf::Value(std::move(headers));
  }
  return props;
}

Status CreateOrUpdate(cli::Command& cmd, const cli::Arguments& args, bool update) {
  auto settings = dynconf::ReadSettingsWithoutContext(cmd, services::Of(cmd).build);
  if (!settings) return std::unexpected(settings.error());
  auto props = getContextSettings(cmd, **settings, update);
  if (!props) return std::unexpected(props.error());
  if (props->contains("certificates")) {
    // A folder without a usable client certificate and roots is refused before it is stored.
    if (auto tls = (*settings)->GetTLSConfig(); !tls) return std::unexpected(tls.error());
  }
  return update ? dynconf::UpdateContext(args[0], *props) : dynconf::CreateContext(args[0], *props);
}

// "Welcome <name>, ..." once the tenant has named the user behind the new credentials.
std::string WelcomeLine(const nlohmann::json& user) {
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
  FolderSnapshot() : folder_existed_(std::filesystem::exists(envutil::ConfigFolder())) {
    for (std::string_view name : {std::string_view("contexts.yml"), std::string_view("cache.yml")}) {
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

  Status Restore() const {
    for (const File& f : files_) {
      if (!f.known) continue;
      if (f.data) {
        if (auto st = envutil::WriteConfigFile(f.name, *f.data); !st) return st;
        continue;
      }
      std::error_code ec;
      std::filesystem::remove(envutil::GetFilePath(f.name), ec);
      if (ec) return std::unexpected(Error(ec.message()));
      // The lock that ordered the writing of a file that was not there before goes with it.
      std::filesystem::remove(envutil::GetFilePath("." + f.name + ".lock"), ec);
    }
    // A folder that init made goes too, when nothing else has been put in it.
    std::error_code ec;
    if (!folder_existed_ && std::filesystem::is_empty(envutil::ConfigFolder(), ec)) {
      std::filesystem::remove(envutil::ConfigFolder(), ec);
    }
    return {};
  }

 private:
  struct File {
    std::string name;
    std::optional<std::string> data;  // none: there was no such file
    bool known;                       // it could be read
  };
  std::vector<File> files_;
  bool folder_existed_;
};

Status RunInit(cli::Command& cmd, const cli::Arguments& args) {
  std::string server;
  if (cli::Flag* f = cmd.Flags().Lookup("server"); f && f->Changed) server = f->Value->String();
  std::string name = args.empty() ? "" : args[0];
  const FolderSnapshot before;
  auto created = login::setupContext({.server = server, .name = name, .out = &cmd.OutOrStdout()});
  if (!created) return std::unexpected(created.error());

  // Credentials that cannot be proved leave the configuration folder as it was, whichever step
  // refused them (the token exchange of an OAuth client while the settings are read, or the
  // call), so that the next init can make the context again and the earlier current context
  // is still the one used.
  auto discard = [&](const Error& cause) -> Status {
    std::ostream& err = cmd.ErrOrStderr();
    err << "Failed to validate context, it might be incorrect.\n";
    err << "Perhaps the supplied credentials are faulty?\n";
    auto undo = [&]() -> Status {
      if (before.Restores()) return before.Restore();
      if (auto removed = dynconf::RemoveContext(*created); !removed) return std::unexpected(removed.error());
      return {};
    };
    if (auto removed = undo(); !removed) {
      err << gofmt::Sprintf("Failed to remove invalid context: %s, Err: %s", *created,
                            removed.error().message());
    }
    err << std::flush;
    return std::unexpected(cause);
  };
  auto booted = boot::Boot(cmd, services::Of(cmd).build);
  if (!booted) return discard(booted.error());
  auto caller = rest::Caller::NewCaller(rest::FromCommonSettings(booted->settings));
  if (!caller) return discard(caller.error());
  nlohmann::json user;
  auto st = (*caller)->CallStd(booted->ctx, "GET", "v1/users/me", "", nullptr, nullptr, &user);
  if (!st) return discard(st.error());
  cmd.OutOrStdout() << WelcomeLine(user);
  return {};
}

// ---- the verbs: each one a constructor of its command and the run it calls ----

std::unique_ptr<cli::Command> NewCreateCommand(const std::string& r) {
  auto create = NewCommand("create <context name>", "Create a context with the specified configuration",
                           cli::ExactArgs(1));
  create->Long = std::string(kCreateLong);
  create->Example = r +
                    " context create me@cloud --server https://tenant.eu.kivocloud.dev --api-key API-KEY\n" +
                    r + " context create local --server localhost:9076 --comment \"Local engine\"\n" + r +
                    " context create me@wenx --server https://wenx.example.com/jwt --comment \"Kivo Mirra "
                    "Enterprise on Windows\" --api-key API-KEY --insecure";
  ContextFlags(*create);
  create->RunE = [](cli::Command& cmd, const cli::Arguments& args) {
    return CreateOrUpdate(cmd, args, false);
  };
  cmdutil::TrimUsageTemplate(*create);
  return create;
}

std::unique_ptr<cli::Command> NewUpdateCommand(const std::string& r) {
  auto update = NewCommand("update <context name>", "Update a context with the specified configuration",
                           cli::ExactArgs(1));
  update->Long = update->Short;
  update->Example = r + " context update local-engine\n" + r +
                    " context update me@wenx --server https://wenx.example.com/jwt --comment \"Kivo Mirra "
                    "Enterprise on Windows\"\n" +
                    r + " context update me@wenx --insecure";
  ContextFlags(*update);
  update->ValidArgsFunction = completion::ContextCompletion(1);
  update->RunE = [](cli::Command& cmd, const cli::Arguments& args) {
    return CreateOrUpdate(cmd, args, true);
  };
  return update;
}

Status RunRm(std::ostream& out, const std::vector<std::string>& names) {
  bool current_removed = false;
  for (const auto& name : names) {
    auto removed = dynconf::RemoveContext(name);
    if (!removed) return std::unexpected(removed.error());
    current_removed = current_removed || removed->second;
  }
  if (current_removed) printer::PrintCurrentContext(out, "");
  return {};
}

std::unique_ptr<cli::Command> NewRmCommand(const std::string& r) {
  auto rm = NewCommand("rm <context name>...", "Remove one or more contexts", cli::MinimumNArgs(1));
  rm->Long = rm->Short;
  rm->Example = r + " context rm local-engine\n" + r + " context rm ctx1 ctx2";
  rm->ValidArgsFunction = completion::ContextCompletion(-1);
  rm->RunE = [](cli::Command& cmd, const cli::Arguments& args) { return RunRm(cmd.OutOrStdout(), args); };
  return rm;
}

Status RunLs(cli::Command& cmd) {
  auto handler = dynconf::NewContextHandler();
  if (!handler) return std::unexpected(handler.error());
  auto settings = boot::BootMinimal(cmd, services::Of(cmd).build);
  if (!settings) return std::unexpected(settings.error());
  return printer::PrintContexts(**handler, *(*settings)->PrintMode());
}

std::unique_ptr<cli::Command> NewLsCommand(const std::string& r) {
  auto ls = NewCommand("ls", "List all contexts", cli::ExactArgs(0));
  ls->Long = ls->Short;
  ls->Example = r + " context ls";
  ls->RunE = [](cli::Command& cmd, const cli::Arguments&) { return RunLs(cmd); };
  return ls;
}

Status RunUse(std::ostream& out, const std::string& name) {
  auto used = dynconf::UseContext(name);
  if (!used) return std::unexpected(used.error());
  printer::PrintCurrentContext(out, *used);
  return {};
}

std::unique_ptr<cli::Command> NewUseCommand(const std::string& r) {
  auto use = NewCommand("use <context-name>", "Specify what context to use", cli::ExactArgs(1));
  use->Long = use->Short;
  use->Example = r + " context use local-engine";
  use->ValidArgsFunction = completion::ContextCompletion(1);
  use->RunE = [](cli::Command& cmd, const cli::Arguments& args) {
    return RunUse(cmd.OutOrStdout(), args[0]);
  };
  return use;
}

// `name` empty: the current context.
Status RunGet(std::ostream& out, const std::string& name) {
  auto handler = dynconf::NewContextHandler();
  if (!handler) return std::unexpected(handler.error());
  return printer::PrintContext(out, name, **handler);
}

std::unique_ptr<cli::Command> NewGetCommand(const std::string& r) {
  auto get =
      NewCommand("get [context name]", "Get context, current context by default", cli::RangeArgs(0, 1));
  get->Long = get->Short;
  get->Example = r + " context get\n" + r + " context get local-engine";
  get->ValidArgsFunction = completion::ContextCompletion(1);
  get->RunE = [](cli::Command& cmd, const cli::Arguments& args) {
    return RunGet(cmd.OutOrStdout(), args.empty() ? "" : args[0]);
  };
  return get;
}

std::unique_ptr<cli::Command> NewRenameCommand(const std::string& r) {
  auto rename = NewCommand("rename", "Rename a context", cli::ExactArgs(2));
  rename->Aliases = {"mv"};
  rename->Long = rename->Short;
  rename->Example = r + " context rename <old-name> <new-name>";
  rename->ValidArgsFunction = completion::ContextCompletion(1);
  rename->RunE = [](cli::Command&, const cli::Arguments& args) {
    return dynconf::RenameContext(args[0], args[1]);
  };
  return rename;
}

Status RunClear(std::ostream& out) {
  auto old = dynconf::ClearContext();
  if (!old) return std::unexpected(old.error());
  if (!old->empty()) printer::PrintCurrentContext(out, "");
  return {};
}

std::unique_ptr<cli::Command> NewClearCommand(const std::string& r) {
  auto clear = NewCommand("clear", "Set the current context to none", cli::ExactArgs(0));
  clear->Long = clear->Short;
  clear->Example = r + " context clear";
  clear->RunE = [](cli::Command& cmd, const cli::Arguments&) { return RunClear(cmd.OutOrStdout()); };
  return clear;
}

// `name` empty: the current context.
Status RunLogin(cli::Command& cmd, const std::string& name) {
  if (!name.empty()) {
    // The login says in its own words that it cannot find the context it is to log in.
    auto exists = dynconf::ContextExists(name);
    if (!exists) return std::unexpected(exists.error());
    if (!*exists) return errors::Fail(gofmt::Sprintf("context '%s' wasn't found", name));
    if (auto st = cmd.Flags().Set("context", name); !st) return st;
  }
  auto booted = boot::Boot(cmd, services::Of(cmd).build);
  if (!booted) return std::unexpected(booted.error());
  auto tls = booted->settings->TlsConfig();
  if (!tls) return std::unexpected(tls.error());
  return dynconf::LoginContext(*tls, name, booted->settings->GetString("user"),
                               booted->settings->GetString("password"),
                               dynconf::StreamPrompts(cmd.OutOrStdout(), cmd.InOrStdin()));
}

std::unique_ptr<cli::Command> NewLoginCommand(const std::string& r) {
  auto login_command =
      NewCommand("login <context-name>", "Login and set cookie for the named context", cli::RangeArgs(0, 1));
  login_command->Long = std::string(kLoginLong);
  login_command->Example = r + " context login\n" + r + " context login context-name";
  login_command->FlagInit = [](cli::Command& cmd) { engine::WithLocalFlags(cmd, {"user", "password"}); };
  login_command->ValidArgsFunction = completion::ContextCompletion(1);
  login_command->RunE = [](cli::Command& cmd, const cli::Arguments& args) {
    return RunLogin(cmd, args.empty() ? "" : args[0]);
  };
  return login_command;
}

std::unique_ptr<cli::Command> NewInitCommand() {
  auto init = NewCommand("init <context name>", "Set up access to Kivo Cloud", cli::RangeArgs(0, 1));
  init->Long = std::string(kInitLong);
  init->RunE = &RunInit;
  return init;
}

}  // namespace

std::unique_ptr<cli::Command> CreateContextCommand(const std::string& root_word) {
  auto c = std::make_unique<cli::Command>();
  c->Use = "context";
  c->Short = "Create, update and use contexts";
  c->Long = std::string(kContextLong);
  c->Annotations["command_category"] = "other";
  c->RunE = &cli::RunHelp;
  c->AddCommand(NewCreateCommand(root_word));
  c->AddCommand(NewUpdateCommand(root_word));
  c->AddCommand(NewRmCommand(root_word));
  c->AddCommand(NewLsCommand(root_word));
  c->AddCommand(NewUseCommand(root_word));
  c->AddCommand(NewGetCommand(root_word));
  c->AddCommand(NewRenameCommand(root_word));
  c->AddCommand(NewClearCommand(root_word));
  c->AddCommand(NewLoginCommand(root_word));
  c->AddCommand(NewInitCommand());
  return c;
}

}  // namespace kivo::standard
