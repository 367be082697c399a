#include "builder/global_flags.h"

#include "builder/completion/completion.h"
#include "internal/dynconf/valid_properties.h"

namespace kivo::builder {

void SetupGlobalFlags(cli::Command& root) {
  cli::FlagSet configuration("configuration");
  configuration.StringP("server", "s", "", "URL to Kivo Cloud or directly to a Kivo Orb Engine");
  configuration.StringP("context", "", "", "Name of the context used when connecting to Kivo Orb Engine");
  configuration.StringP("config", "c", "",
                        "path/to/config.yml where parameters can be set instead of on the command line");
  configuration.StringToStringP("headers", "", {}, "HTTP headers to use when connecting to Kivo Orb Engine")
      ->TextOnly = true;
  configuration.StringP("certificates", "", "",
                        "path/to/folder containing client.pem, client_key.pem and root.pem certificates");
  configuration.BoolP("insecure", "", false, "Allow connecting to hosts with self-signed certificates");
  configuration.BoolP("verbose", "v", false, "Log extra information");
  configuration.StringP("server-type", "", "",
                        "The type of server you are using: cloud, Windows (Enterprise on Windows) or engine");
  configuration.BoolP("json", "", false,
                      "Returns output in JSON format, if possible. Disables verbose and traffic output");
  (void)configuration.MarkHidden("certificates");
  configuration.SortFlags = false;

  for (const char* name :
       {"server",       "context",          "config", "headers", "retry",   "interval",    "insecure",
        "certificates", "follow-redirects", "raw",    "quiet",   "human",   "output-file", "verbose",
        "traffic",      "server-type",      "json",   "bash",    "no-data", "ttl"}) {
    dynconf::AddValidConfigFilePropertyName(name);
  }

  cli::FlagSet& persistent = root.PersistentFlags();
  for (cli::Flag* f : configuration.Flags()) {
    if (!persistent.Lookup(f->Name)) persistent.AddFlag(configuration.Shared(f->Name));
  }
  (void)root.RegisterFlagCompletionFunc("server-type", &completion::ListServerTypesForCompletion);
  (void)root.RegisterFlagCompletionFunc("context", completion::ContextCompletion(-1));
}

}  // namespace kivo::builder
