// Commands for the tenant's settings.
#include "generated/tables.h"

namespace kivo::generated {
namespace {

using cmd::L;

// The body is a JSON Patch array, for example [{"op": "replace", "path": "/a", "value": true}] or
// [{"op": "move", "from": "/a", "path": "/b"}]. value serves add, replace and test, while from
// serves move and copy, so the two belong to different operations although both are marked
// required. The segments with numbers reflect this: op and path carry 0, 1 and 2, value only 0 and
// from only 2. These segments must be kept in step when an entry is changed. value has the type
// unknown because a setting can be any JSON value, not just a text.
constexpr cmd::Option kTenantSettingsPatchBody[] = {
    {.Name = "op", .Typ = "string", .Path = L<"[]", "-0,1,2", "op">},
    {.Name = "path", .Typ = "string", .Path = L<"[]", "-0,1,2", "path">},
    {.Name = "value",
     .Typ = "unknown",
     .Path = L<"[]", "-0", "value">,
     .Desc = "The value to add, replace or test, as JSON.",
     .Required = true},
    {.Name = "from",
     .Typ = "string",
     .Path = L<"[]", "-2", "from">,
     .Desc = "A JSON Pointer to the property that the value is moved or copied from.",
     .Required = true},
};

// The first four option names join two path segments with a hyphen, and the segments give the
// nesting: {"customizeNoAccess": {"linkEnabled": true, "message": "Ask IT"}, "preferredStartPage":
// "analytics-hub"}. Within customizeNoAccess only linkEnabled is required; label, URL and message
// can be left out. preferredStartPage lies at the top level and is the only entry with a fixed
// list of values.
constexpr cmd::Option kTenantSettingsCreateBody[] = {
    {.Name = "customizeNoAccess-linkEnabled",
     .Typ = "bool",
     .Path = L<"customizeNoAccess", "linkEnabled">,
     .Required = true},
    {.Name = "customizeNoAccess-linkLabel", .Typ = "string", .Path = L<"customizeNoAccess", "linkLabel">},
    {.Name = "customizeNoAccess-linkUrl", .Typ = "string", .Path = L<"customizeNoAccess", "linkUrl">},
    {.Name = "customizeNoAccess-message", .Typ = "string", .Path = L<"customizeNoAccess", "message">},
    {.Name = "preferredStartPage",
     .Typ = "string",
     .Path = L<"preferredStartPage">,
     .Values = L<"analytics-hub", "data-integration-hub", "management-console", "analytics-creation-hub">},
};

// Belongs to the deprecated command. Despite the word toggle, value states the wanted setting and
// does not flip the current one: sending {"value": false} twice asks for the same result both
// times.
constexpr cmd::Option kTenantSettingsToggleCrossRegionDataProcessingBody[] = {
    {.Name = "value",
     .Typ = "bool",
     .Path = L<"value">,
     .Desc = "Set to true to allow cross-region data processing, false to stop it.",
     .Required = true},
};

// Has the same shape as the array above but its own description, so the old and the new command
// can be worded separately. According to the command's help text the service expects a consent
// header when processing is switched on, which concerns true and not false.
constexpr cmd::Option kTenantSettingsToggleCrossRegionInferenceBody[] = {
    {.Name = "value",
     .Typ = "bool",
     .Path = L<"value">,
     .Desc = "Set to true to allow cross-region inference, false to stop it.",
     .Required = true},
};

// The records hold only views of the constant data above.
constexpr cmd::Operation kRows[] = {
    {.Name = "tenant-settings delete-many",
     .ModuleName = "tenant-settings",
     .ShortDescription = "Delete tenant settings",
     .LongDescription = "Delete tenant settings.",
     .PathTemplate = "/api/v1/tenant-settings",
     .Method = "DELETE",
     .Options = {.Path = cmd::kPresentEmpty}},
    {.Name = "tenant-settings ls",
     .ModuleName = "tenant-settings",
     .ShortDescription = "Get tenant settings",
     .LongDescription = "Get tenant settings.",
     .PathTemplate = "/api/v1/tenant-settings",
     .Method = "GET",
     .Options = {.Path = cmd::kPresentEmpty}},
    {.Name = "tenant-settings patch",
     .ModuleName = "tenant-settings",
     .ShortDescription = "Update tenant settings",
     .LongDescription = "Update tenant settings.",
     .PathTemplate = "/api/v1/tenant-settings",
     .Method = "PATCH",
     .ContentType = "application/json",
     .Options = {.Path = cmd::kPresentEmpty, .Body = kTenantSettingsPatchBody}},
    {.Name = "tenant-settings create",
     .ModuleName = "tenant-settings",
     .ShortDescription = "Create tenant settings",
     .LongDescription = "Create tenant settings.",
     .PathTemplate = "/api/v1/tenant-settings",
     .Method = "POST",
     .ContentType = "application/json",
     .Options = {.Path = cmd::kPresentEmpty, .Body = kTenantSettingsCreateBody}},
    {.Name = "tenant-settings toggle-cross-region-data-processing",
     .ModuleName = "tenant-settings",
     .ShortDescription = "Toggle cross-region data processing",
     .LongDescription = "Toggle cross-region data processing.",
     .PathTemplate = "/api/v1/tenant-settings/actions/toggle-cross-region-data-processing",
     .Method = "POST",
     .ContentType = "application/json",
     .Options = {.Path = cmd::kPresentEmpty, .Body = kTenantSettingsToggleCrossRegionDataProcessingBody},
     .Deprecated = true,
     .DeprecatedVersion = "2026-05",
     .DeprecatedSunset = "2026-05",
     .DeprecatedDescription = "Use `/tenant-settings/actions/toggle-cross-region-inference` instead. This "
                              "endpoint uses outdated terminology."},
    {.Name = "tenant-settings toggle-cross-region-inference",
     .ModuleName = "tenant-settings",
     .ShortDescription = "Toggle cross-region inference",
     .LongDescription = "Toggles cross-region inference: sets the tenant's cross-region inference setting "
                        "and creates the tenant settings when there are none. The service expects the header "
                        "x-kivo-consent-verified with the value true on requests that switch cross-region "
                        "processing on; this command does not set that header.",
     .PathTemplate = "/api/v1/tenant-settings/actions/toggle-cross-region-inference",
     .Method = "POST",
     .ContentType = "application/json",
     .Options = {.Path = cmd::kPresentEmpty, .Body = kTenantSettingsToggleCrossRegionInferenceBody}},
    {.Name = "tenant-settings start-page ls",
     .ModuleName = "tenant-settings",
     .ShortDescription = "Get start pages",
     .LongDescription = "Get start pages.",
     .PathTemplate = "/api/v1/tenant-settings/start-pages",
     .Method = "GET",
     .Options = {.Path = cmd::kPresentEmpty}},
};

}  // namespace

// Copies the seven records, the deprecated one included, so callers have to look at its Deprecated
// field if they want to treat it differently. The settings are addressed as a whole: no template
// has a placeholder, and delete-many has no option to narrow what it deletes. The records ending
// in ls are not marked as list operations, so the ending of a name does not tell whether that flag
// is set.
std::vector<cmd::Operation> GetTenantSettingsOperations() { return {std::begin(kRows), std::end(kRows)}; }

}  // namespace kivo::generated
