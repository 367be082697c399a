#include "internal/commands/engine/flags.h"

#include <fmt/format.h>

#include <cstdlib>
#include <iostream>

#include "internal/dynconf/valid_properties.h"
#include "platform/gofmt/gofmt.h"

namespace kivo::engine {

namespace {
constexpr std::string_view kFilenameExt = "cobra_annotation_bash_completion_filename_extensions";

cli::FlagSet* Build() {
  auto* fs = new cli::FlagSet("engine-common");  // lives for the process
  fs->SortFlags = false;
  fs->IntP("limit", "", 0, "Limit the number of rows to load");
  fs->BoolP("no-data", "", false, "Open app without data");
  fs->BoolP("no-reload", "", false, "Do not run the reload script");
  fs->BoolP("no-save", "", false, "Do not save the app");
  fs->BoolP("partial", "", false, "Perform a partial relaod");
  fs->BoolP("silent", "", false, "Do not log reload output");
  fs->BoolP("suppress", "", false, "Suppress confirmation dialogue");
  fs->IntP("rows", "", 20, "Number of rows that should be included in the eval result");
  fs->StringP("comment", "", "", "Comment for the context");
  fs->StringP("user", "", "", "Username to be used when logging in to Kivo Mirra Enterprise");
  fs->StringP("password", "", "",
              "Password to be used when logging in to Kivo Mirra Enterprise (use with caution)");
  fs->StringP("api-key", "", "", "API-key to be used for Kivo Cloud");
  fs->StringP(
      "oauth-client-id", "", "",
      fmt::format("The ID of the configured OAuth client, obtained from My Kivo ({})", kAccountPortal));
  fs->StringP(
      "oauth-client-secret", "", "",
      fmt::format("The secret of the configured OAuth client, obtained from My Kivo ({})", kAccountPortal));
  fs->StringP("app", "a", "", "Name or identifier of the app");
  fs->StringP("certificates", "", "",
              "path/to/folder containing client.pem, client_key.pem and root.pem certificates");
  fs->StringP("ttl", "", "0", "The Engine session's time to live in seconds");
  fs->BoolP("traffic", "t", false, "Log JSON websocket traffic to stderr");
  fs->BoolP("json", "", false,
            "Returns output in JSON format if possible, disables verbose and traffic output");
  fs->BoolP("quiet", "q", false, "Only print IDs. Useful for scripting");
  fs->BoolP("minimum", "", false, "Only print properties required by engine");
  fs->BoolP("full", "", false, "Using 'GetFullPropertyTree' to retrieve properties for children as well");
  fs->StringP("connections", "", "", "Path to a yml file containing the data connection definitions");
  fs->StringP("dimensions", "", "", "A list of generic dimension json paths");
  fs->StringP("variables", "", "", "A list of generic variable json paths");
  fs->StringP("bookmarks", "", "", "A list of generic bookmark json paths");
  fs->StringP("measures", "", "", "A list of generic measures json paths");
  fs->StringP("objects", "", "", "A list of generic object json paths");
  fs->StringP("app-properties", "", "", "Path to a json file containing the app properties");
  fs->StringP("script", "", "", "Path to a kas file containing the app data reload script");
  fs->StringP("dir", "", "./<app name>-unbuild", "Path to a the folder where the unbuilt app is exported");
  (void)fs->SetAnnotation("connections", std::string(kFilenameExt), {"yml", "yaml"});
  for (const char* name : {"dimensions", "variables", "bookmarks", "measures", "objects", "app-properties"}) {
    (void)fs->SetAnnotation(name, std::string(kFilenameExt), {"json"});
  }
  (void)fs->SetAnnotation("script", std::string(kFilenameExt), {"kas"});
  for (cli::Flag* f : fs->Flags()) dynconf::AddValidConfigFilePropertyName(f->Name);
  return fs;
}
}  // namespace

cli::FlagSet& EngineCommonFlags() {
  static cli::FlagSet* fs = Build();
  return *fs;
}

void AddConfigFileKeysLater() {
  // The flag set, which adds the names, is built when a key is checked or a command needs it.
  dynconf::AddValidConfigFilePropertyNamesLater([] { EngineCommonFlags(); });
}

Status addFlagCopy(cli::FlagSet& flags, std::string_view name) {
  cli::Flag* src = EngineCommonFlags().Lookup(name);
  if (!src) return errors::Fail(fmt::format("unknown flag: {}", name));
  const std::string type = src->Value->Type();
  const std::string current = src->Value->String();
  cli::Flag* copy = nullptr;
  if (type == "bool") {
    auto b = cli::ParseBool(current);
    if (!b) return std::unexpected(b.error());
    copy = flags.BoolP(src->Name, src->Shorthand, *b, src->Usage);
  } else if (type == "string") {
    copy = flags.StringP(src->Name, src->Shorthand, current, src->Usage);
  } else if (type == "int") {
    auto n = cli::ParseInt(current);
    if (!n) return std::unexpected(n.error());
    copy = flags.IntP(src->Name, src->Shorthand, *n, src->Usage);
  } else {
    return errors::Fail(fmt::format("flag-type {} not yet supported, add a case", gofmt::Quote(type)));
  }
  copy->Deprecated = src->Deprecated;
  copy->Hidden = src->Hidden;
  copy->ShorthandDeprecated = src->ShorthandDeprecated;
  copy->Annotations = src->Annotations;
  return {};
}

cli::Command& WithLocalFlags(cli::Command& cmd, std::initializer_list<std::string_view> names) {
  for (auto name : names) {
    if (auto s = addFlagCopy(cmd.PersistentFlags(), name); !s) {
      // The names are fixed in the program: a failure here is a programming error.
      std::cerr << "Error: " << s.error().message() << "\n";
      std::exit(1);
    }
  }
  return cmd;
}

void CopyFlagsWhenNeeded(cli::Command& cmd, std::vector<std::string> names) {
  if (names.empty()) return;
  cmd.FlagInit = [names = std::move(names)](cli::Command& c) {
    for (const auto& f : names) (void)addFlagCopy(c.PersistentFlags(), f);
  };
}

std::unique_ptr<cli::Command> MakeCommand(std::string use, std::string short_text, std::string long_text,
                                          std::string example, cli::PositionalArgs args,
                                          std::vector<std::string> flag_names) {
  auto c = std::make_unique<cli::Command>();
  c->Use = std::move(use);
  c->Short = std::move(short_text);
  c->Long = std::move(long_text);
  c->Example = std::move(example);
  c->Args = std::move(args);
  CopyFlagsWhenNeeded(*c, std::move(flag_names));
  return c;
}

}  // namespace kivo::engine
