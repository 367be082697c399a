// The parts of the conversion that do not depend on the caller's type family: extension
// members, path cleaning and filtering, summaries and default operation names.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pkg/grell/grell.h"
#include "pkg/spec/spec.h"

namespace kivo::converter {

// The extension members read from one element: the marks they give it, and the members.
struct Extensions : grell::Marks {
  // The members as the element sees them, through the levels around it (never copied).
  grell::ExtensionLevels Raw;

  // The outer level (this) merged with an inner one: flags of either level, texts and lists of
  // the inner level when it has them, raw members of both with the inner winning.
  Extensions Or(const Extensions& inner) const;
};

// The members read from one element's map, which the result looks through and which must
// outlive it (a temporary map is refused).
Extensions parseExtensions(const spec::Extensions& raw);
Extensions parseExtensions(const spec::Extensions&& raw) = delete;
// Sets the marks of the record made for an element: deprecated where its own deprecated member
// or its extension members say so, the rest as its extension members give them (a property's
// record has no replacements).
template <typename Record>
void setMarks(Record& record, bool deprecated, const Extensions& ext) {
  record.Deprecated = deprecated || ext.Deprecated;
  record.DeprecatedVersion = ext.DeprecatedVersion;
  record.DeprecatedSunset = ext.DeprecatedSunset;
  record.DeprecatedDescription = ext.DeprecatedDescription;
  if constexpr (requires { record.ReplacedBy; }) record.ReplacedBy = ext.ReplacedBy;
  record.Private = ext.Private;
  record.Experimental = ext.Experimental;
}

// The identifiers of a JSON list of {"uniqueIdentifier": ...} objects, trimmed, empty ones left
// out; nothing when the text is not such a list.
std::vector<std::string> parseReplacedByJSON(std::string_view raw);

// The request path of an operation: the first server's URL (only its path, when it names a
// scheme and a host) joined in front where the path needs it, known oddities of the platform's
// descriptions replaced, and the "/api" prefixes.
std::string buildAndCleanPath(const std::vector<spec::Server>& servers, std::string_view path);
// The path of a server URL that names a host ("http://host/v1" gives "/v1", "https://host"
// nothing), without its query and fragment; any other URL is a path of its own, given whole.
std::string_view ServerPath(std::string_view url);
// Whether the path (as written in the description) is one of the service paths that never
// become commands (health checks, login, metrics and the like).
bool isFiltered(std::string_view path);
// Why isFiltered leaves the path out, in words for the user; empty when it does not.
std::string whyFiltered(std::string_view path);
// The summary, or the description when there is none, up to its first full stop or line feed.
std::string findSummary(std::string_view summary, std::string_view description);
// The operation id without version markers and "#" prefixes, or a name made from the method
// and path ("get_user_roles").
std::string getUncasedFunctionName(std::string_view operation_id, std::string_view path,
                                   std::string_view method);
// The type name of a reference of the form "#/components/<kind>/<name>"; nothing for others.
std::optional<std::string> extractRefName(std::string_view ref);
// Go's path.Clean of a slash-separated path.
std::string CleanPath(std::string_view path);
// The source reference of an offset, or nothing when it has no line.
std::optional<grell::SourceReference> sourceRef(const spec::T& doc, std::int64_t offset);

// Where the conversion's warnings go (each one whole line with its line end). An empty writer
// silences them.
using WarningWriter = std::function<void(std::string_view line)>;
// The writer of a run: the program's log, at the warning level.
WarningWriter DefaultWarningWriter();

}  // namespace kivo::converter
