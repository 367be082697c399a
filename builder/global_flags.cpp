/*
 * Keeps the global flags in one table and uses it twice: to register them on the root command, and
 * to tell from a single word of a command line whether the word after it is that flag's value.
 * Registration builds a flag set of its own first, then shares its flags with the root's
 * persistent ones and adds completion for two of them. A flag added to the table reaches both
 * uses.
 */
#include "builder/global_flags.h"

#include <cstdint>

#include "builder/completion/completion.h"

namespace kivo::builder {

namespace {

struct GlobalFlag {
  enum class Kind : std::uint8_t { kString, kStringToString, kBool };
  Kind kind;
  std::string_view name;
  std::string_view shorthand;
  std::string_view usage;
  bool hidden = false;
};

using Kind = GlobalFlag::Kind;

// In the order help lists them.
constexpr GlobalFlag kGlobalFlags[] = {
    {Kind::kString, "server", "s", "URL to Kivo Cloud or directly to a Kivo Orb Engine"},
    {Kind::kString, "context", "", "Name of the context used when connecting to Kivo Orb Engine"},
    {Kind::kString, "config", "c",
     "path/to/config.yml where parameters can be set instead of on the command line"},
    {Kind::kStringToString, "headers", "", "HTTP headers to use when connecting to Kivo Orb Engine"},
    {Kind::kString, "certificates", "",
     "path/to/folder containing client.pem, client_key.pem and root.pem certificates", true},
    {Kind::kBool, "insecure", "", "Allow connecting to hosts with self-signed certificates"},
    {Kind::kBool, "verbose", "v", "Log extra information"},
    {Kind::kString, "server-type", "",
     "The type of server you are using: cloud, Windows (Enterprise on Windows) or engine"},
    {Kind::kBool, "json", "",
     "Returns output in JSON format, if possible. Disables verbose and traffic output"},
};

}  // namespace

void SetupGlobalFlags(cli::Command& root) {
  cli::FlagSet configuration("configuration");
  for (const GlobalFlag& g : kGlobalFlags) {
    const std::string name(g.name), shorthand(g.shorthand), usage(g.usage);
    switch (g.kind) {
      case Kind::kString:
        configuration.StringP(name, shorthand, "", usage);
        break;
      case Kind::kStringToString:
        configuration.StringToStringP(name, shorthand, {}, usage)->TextOnly = true;
        break;
      case Kind::kBool:
        configuration.BoolP(name, shorthand, false, usage);
        break;
    }
    if (g.hidden) (void)configuration.MarkHidden(name);
  }
  configuration.SortFlags = false;

  cli::FlagSet& persistent = root.PersistentFlags();
  for (cli::Flag* f : configuration.Flags()) {
    // A name the root already holds keeps its present flag. The others are passed on as shared
    // flags, so what was set on them above, such as the hidden mark, goes along.
    if (!persistent.Lookup(f->Name)) persistent.AddFlag(configuration.Shared(f->Name));
  }
  (void)root.RegisterFlagCompletionFunc("server-type", &completion::ListServerTypesForCompletion);
  (void)root.RegisterFlagCompletionFunc("context", completion::ContextCompletion(-1));
}

// The word has to match exactly: "-s" counts, while "-sx" fails on its length.
bool TakesNextWordAsValue(std::string_view word) {
  for (const GlobalFlag& g : kGlobalFlags) {
    // A bool flag stands alone: counting "--verbose" here would make a caller take the word after
    // it for a value.
    if (g.kind == Kind::kBool) continue;
    if (word.starts_with("--") && word.substr(2) == g.name) return true;
    if (!g.shorthand.empty() && word.size() == 2 && word[0] == '-' && word.substr(1) == g.shorthand)
      return true;
  }
  return false;
}

}  // namespace kivo::builder
