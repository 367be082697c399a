/*
 * Turns one table of flag descriptions into command-line flags. Add builds a flag from a table
 * entry and is reached by two routes: Build runs it over the whole table for the shared set, while
 * addFlagCopy looks up one entry by name and adds it to the given set. Copies come from the table
 * and not from the shared set, so that set need not exist first. WithLocalFlags copies at once;
 * MakeCommand goes through CopyFlagsWhenNeeded, which stores the names until the command's
 * FlagInit runs.
 */
#include "internal/commands/engine/flags.h"

#include <fmt/format.h>

#include <array>

#include "platform/gofmt/gofmt.h"

namespace kivo::engine {

namespace {
constexpr std::string_view kFilenameExt = "cobra_annotation_bash_completion_filename_extensions";

// Selects the call in Add that registers the flag, and with it how the text in `def` is read.
enum class Kind { kBool, kInt, kString };

// One shared flag: what both the shared set and every copy are made from, so that a command
// which copies a few of them does not build the rest.
struct Spec {
  std::string_view name;
  std::string_view shorthand;
  Kind kind;
  std::string_view def;  // "true"/"false" for a bool, digits for an int
  std::string_view usage;
  bool portal = false;  // the usage names the account portal after it, in brackets
  // Filled from the front, since Add takes an empty first entry to mean no extensions at all.
  // {"json"} leaves the second entry empty, and Add skips it.
  std::array<std::string_view, 2> extensions = {};  // of the files it completes, when any
};

constexpr std::string_view kOauthId = "The ID of the configured OAuth client, obtained from My Kivo";
constexpr std::string_view kOauthSecret = "The secret of the configured OAuth client, obtained from My Kivo";

// Names must be unique: addFlagCopy stops at the first match, so a second entry of the same name
// would never be copied. A new entry also joins the shared set, at its position here.
const Spec kSpecs[] = {
    {"limit", "", Kind::kInt, "0", "Limit the number of rows to load"},
    {"no-data", "", Kind::kBool, "false", "Open app without data"},
    {"no-reload", "", Kind::kBool, "false", "Do not run the reload script"},
    {"no-save", "", Kind::kBool, "false", "Do not save the app"},
    {"partial", "", Kind::kBool, "false", "Perform a partial relaod"},
    {"silent", "", Kind::kBool, "false", "Do not log reload output"},
    {"suppress", "", Kind::kBool, "false", "Suppress confirmation dialogue"},
    {"rows", "", Kind::kInt, "20", "Number of rows that should be included in the eval result"},
    {"comment", "", Kind::kString, "", "Comment for the context"},
    {"user", "", Kind::kString, "", "Username to be used when logging in to Kivo Mirra Enterprise"},
    {"password", "", Kind::kString, "",
     "Password to be used when logging in to Kivo Mirra Enterprise (use with caution)"},
    {"api-key", "", Kind::kString, "", "API-key to be used for Kivo Cloud"},
    {"oauth-client-id", "", Kind::kString, "", kOauthId, true},
    {"oauth-client-secret", "", Kind::kString, "", kOauthSecret, true},
    {"app", "a", Kind::kString, "", "Name or identifier of the app"},
    {"certificates", "", Kind::kString, "",
     "path/to/folder containing client.pem, client_key.pem and root.pem certificates"},
    {"ttl", "", Kind::kString, "0", "The Engine session's time to live in seconds"},
    {"traffic", "t", Kind::kBool, "false", "Log JSON websocket traffic to stderr"},
    {"json", "", Kind::kBool, "false", "Returns output in JSON format if possible, disables verbose and traffic output"},
    {"quiet", "q", Kind::kBool, "false", "Only print IDs. Useful for scripting"},
    {"minimum", "", Kind::kBool, "false", "Only print properties required by engine"},
    {"full", "", Kind::kBool, "false", "Using 'GetFullPropertyTree' to retrieve properties for children as well"},
    {"connections", "", Kind::kString, "", "Path to a yml file containing the data connection definitions",
     false, {"yml", "yaml"}},
    {"dimensions", "", Kind::kString, "", "A list of generic dimension json paths", false, {"json"}},
    {"variables", "", Kind::kString, "", "A list of generic variable json paths", false, {"json"}},
    {"bookmarks", "", Kind::kString, "", "A list of generic bookmark json paths", false, {"json"}},
    {"measures", "", Kind::kString, "", "A list of generic measures json paths", false, {"json"}},
    {"objects", "", Kind::kString, "", "A list of generic object json paths", false, {"json"}},
    {"app-properties", "", Kind::kString, "", "Path to a json file containing the app properties", false,
     {"json"}},
    {"script", "", Kind::kString, "", "Path to a kas file containing the app data reload script", false,
     {"kas"}},
    {"dir", "", Kind::kString, "./<app name>-unbuild", "Path to a the folder where the unbuilt app is exported"},
};

cli::Flag* Add(cli::FlagSet& fs, const Spec& spec) {
  std::string usage(spec.usage);
  if (spec.portal) usage += fmt::format(" ({})", kAccountPortal);
  cli::Flag* f = nullptr;
  switch (spec.kind) {
    case Kind::kBool:
      f = fs.BoolP(std::string(spec.name), std::string(spec.shorthand), spec.def == "true", std::move(usage));
      break;
    case Kind::kInt:
      // std::stoll throws on text without a leading number, so the `def` of an int entry cannot be
      // left empty; "20" for rows gives 20.
      f = fs.IntP(std::string(spec.name), std::string(spec.shorthand), std::stoll(std::string(spec.def)),
                  std::move(usage));
      break;
    case Kind::kString:
      f = fs.StringP(std::string(spec.name), std::string(spec.shorthand), std::string(spec.def), std::move(usage));
      break;
  }
  // For connections this passes {"yml", "yaml"}, for script just {"kas"}; a flag without
  // extensions gets no annotation.
  if (!spec.extensions[0].empty()) {
    std::vector<std::string> exts;
    for (std::string_view e : spec.extensions) {
      if (!e.empty()) exts.emplace_back(e);
    }
    (void)fs.SetAnnotation(spec.name, std::string(kFilenameExt), std::move(exts));
  }
  return f;
}

cli::FlagSet* Build() {
  auto* fs = new cli::FlagSet("engine-common");  // lives for the process
  fs->SortFlags = false;
  for (const Spec& spec : kSpecs) Add(*fs, spec);
  return fs;
}
}  // namespace

cli::FlagSet& EngineCommonFlags() {
  // The static is a pointer to a set that is not deleted here, so the returned reference stays
  // valid even while other statics are destroyed at exit.
  static cli::FlagSet* fs = Build();
  return *fs;
}

// A hit builds a new flag from the table entry, starting at the table's default and not at a value
// set elsewhere. An unknown name leaves `flags` as it was and returns an error.
Status addFlagCopy(cli::FlagSet& flags, std::string_view name) {
  for (const Spec& spec : kSpecs) {
    if (spec.name == name) {
      Add(flags, spec);
      return {};
    }
  }
  return errors::Fail(fmt::format("unknown flag: {}", name));
}

cli::Command& WithLocalFlags(cli::Command& cmd, std::initializer_list<std::string_view> names) {
  // A name that fails does not end the loop: its error is handed to the command and the later
  // names are still copied.
  for (auto name : names) {
    // The names are fixed in the program: a failure here is a programming error.
    if (auto s = addFlagCopy(cmd.PersistentFlags(), name); !s) cmd.FailedToMake(s.error());
  }
  return cmd;
}

void CopyFlagsWhenNeeded(cli::Command& cmd, std::vector<std::string> names) {
  // An empty list leaves a FlagInit that is already set in place. A non-empty list replaces it, so
  // a second call would drop the names of the first; pass them together.
  if (names.empty()) return;
  // The lambda owns the list because it runs after this function has returned, and it receives the
  // command as an argument instead of keeping a reference to it.
  cmd.FlagInit = [names = std::move(names)](cli::Command& c) {
    for (const auto& f : names) (void)addFlagCopy(c.PersistentFlags(), f);
  };
}

// The command comes back without a RunE, which the caller has to set, as CreateReloadCommand does.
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
