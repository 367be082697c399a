// The app folder: one app's load script, data connections, dimensions, measures, variables, app
// properties and top-level generic objects as plain files, bound together by "config.yml".
// Unbuild writes the folder from an app on the engine; the build reads it back through the
// run's settings (the folder's config.yml given as the configuration file).
//
// Every file is written whole through a temporary file in its own folder and a rename, so a
// link planted at a file's name is replaced and never followed, and a failed or interrupted
// write leaves the earlier file as it was. The files of one unbuild are put on the disk many at
// a time and each group is renamed once its files are there. A read from the engine that fails
// never replaces a file: the old one stays and the failure is reported.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "pavo/handles.h"
#include "platform/context/context.h"
#include "platform/errors/error.h"

namespace kivo::engineutils {

inline constexpr std::string_view kConfigFile = "config.yml";
inline constexpr std::string_view kScriptFile = "script.kas";
inline constexpr std::string_view kConnectionsFile = "connections.yml";
inline constexpr std::string_view kDimensionsFile = "dimensions.json";
inline constexpr std::string_view kMeasuresFile = "measures.json";
inline constexpr std::string_view kVariablesFile = "variables.json";
inline constexpr std::string_view kAppPropertiesFile = "app-properties.json";
inline constexpr std::string_view kObjectsFolder = "objects";

// The binding text of config.yml: its keys are setting names of the build.
inline constexpr std::string_view kConfigText =
    "script: script.kas\n"
    "connections: connections.yml\n"
    "dimensions: dimensions.json\n"
    "measures: measures.json\n"
    "objects: objects/*.json\n"
    "variables: variables.json\n"
    "app-properties: app-properties.json\n";

// ---- names ----

// Lower-cased (all scripts), then every run of characters that are not letters of any script,
// ASCII digits, "_" or "-" replaced by one "-". No "/", "\", "." or control character survives,
// so the result can never name a place outside the folder it is put in.
std::string SafeName(std::string_view text);
// The default folder of an app: its title with "-unbuild" appended, made safe.
std::string BuildRootFolderFromTitle(std::string_view title);
// objects_folder + "/" + the safe name of type, visualization, title and id joined by "-" (a
// "/" in the first three becoming "-" first) + ".json".
std::string buildEntityFilename(std::string_view objects_folder, std::string_view type,
                                std::string_view visualization, std::string_view title, std::string_view id);

// ---- writing ----

// Writes path whole through the one file writer (platform/fs), mode 0666 less the umask.
// Whatever was at path (a file or a symbolic link) is replaced; a link is never followed. On
// failure path is untouched and the temporary file removed.
Status WriteFileReplacing(const std::string& path, std::string_view data);
// Creates the folder and its missing parents (0777 less the umask). A symbolic link where a
// folder belongs is removed and replaced by a real folder, never followed.
Status MakeRealFolder(const std::string& path);

// ---- file contents ----

// "connections.yml": "connections:" then per connection its name, "type", "connectionstring"
// and, unless the type is "folder", "username" and an empty "password". Written by the YAML
// emitter, so every name and value is one scalar (quoted when needed) that reads back as the
// same text and can never add keys or connections. A name that comes twice keeps its first
// connection; later ones are returned in `dropped`.
std::string ConnectionsYaml(const std::vector<pavo::Connection>& connections,
                            std::vector<std::string>* dropped = nullptr);

// "app-properties.json": the properties reduced to the exported subset, in its fixed order,
// indented by two blanks. Errors: "could not interpret app-properties: %w".
Expected<std::string> FormatAppProperties(std::string_view raw);

// One exported entity: its properties text and its position in the engine's listing.
struct JSONWithOrder {
  std::string JSON;
  int Order = 0;
};
// The entities sorted by position as one JSON array indented by two blanks, each element
// compacted with <, >, & and U+2028/U+2029 escaped. No final newline; no entities give "[]".
Expected<std::string> FormatEntityList(std::vector<JSONWithOrder> entities);

// ---- reading config.yml ----

// The files config.yml names, resolved from the folder of the configuration file without
// changing the working folder: paths joined to the folder (absolute ones kept), patterns
// matched there. A pattern that matches nothing gives no files; a malformed one is an error.
struct AppFolderConfig {
  std::string script;
  std::string connections;
  std::string app_properties;
  std::vector<std::string> dimensions;
  std::vector<std::string> measures;
  std::vector<std::string> variables;
  std::vector<std::string> bookmarks;
  std::vector<std::string> objects;
};
Expected<AppFolderConfig> ReadAppFolderConfig(const std::string& config_path);

// ---- unbuild ----

struct UnbuildOptions {
  // Variables exported at once, one task each (the entities all have their calls in flight at
  // once, with no thread waiting for them). A variable's calls follow one another, so a slow
  // link costs a round trip per step for all the variables in flight together.
  size_t workers = 512;
  // Files put on the disk at once.
  size_t file_workers = 16;
};

// Writes the folder from the app. Every item is tried; each failure (an engine read, a write,
// two objects that map to one file name) is logged at the error level, and the result is an
// error when any item failed. A failed read leaves that item's earlier file as it was.
Status Unbuild(const context::Context& ctx, const pavo::Doc& doc, const pavo::Global& global,
               const std::string& folder, const UnbuildOptions& options = {});

// Runs fn(0) .. fn(count - 1) on at most `workers` threads and returns when all are done.
void ForEachBounded(size_t count, size_t workers, const std::function<void(size_t)>& fn);

}  // namespace kivo::engineutils
