// Commands for API keys and the tenant's API key configuration.
#include "generated/tables.h"

namespace kivo::generated {
namespace {

using cmd::L;

// Paging works by key ID here, not by cursor: startingAfter takes the ID of the last key already
// seen, and endingBefore the ID of the first. Their mutual exclusion is written only in the Desc
// texts. The sort values are five fields in three forms each, 15 in total, while status is limited
// to three fixed words. Both createdByUser and sub filter by identity, but the first asks who made
// the key and the second whom it is for.
constexpr cmd::Option kApiKeyLsQuery[] = {
    {.Name = "createdByUser",
     .Typ = "string",
     .Path = L<"createdByUser">,
     .Desc = "Lists only the keys created by the user with this ID."},
    {.Name = "endingBefore",
     .Typ = "string",
     .Path = L<"endingBefore">,
     .Desc = "Lists the keys before the key with this ID; not given together with --startingAfter."},
    {.Name = "limit",
     .Typ = "int",
     .Path = L<"limit">,
     .Desc = "The maximum number of API keys in one page."},
    {.Name = "sort",
     .Typ = "string",
     .Path = L<"sort">,
     .Desc =
         "The field to sort by, optionally prefixed with \"+\" for ascending or \"-\" for descending order.",
     .Values =
         L<"createdByUser", "+createdByUser", "-createdByUser", "sub", "+sub", "-sub", "status", "+status",
           "-status", "description", "+description", "-description", "created", "+created", "-created">},
    {.Name = "startingAfter",
     .Typ = "string",
     .Path = L<"startingAfter">,
     .Desc = "Lists the keys after the key with this ID; not given together with --endingBefore."},
    {.Name = "status",
     .Typ = "string",
     .Path = L<"status">,
     .Desc = "Lists only the keys with this status.",
     .Values = L<"active", "expired", "revoked">},
    {.Name = "sub",
     .Typ = "string",
     .Path = L<"sub">,
     .Desc = "Lists only the keys of this subject: a user ID, or an identity provider for SCIM keys."},
};

// Only description is marked Required, which is enough for a key of the calling user. A SCIM key
// needs two options together: subType "externalClient" and a sub that names the identity provider.
// An expiry of P30D means 30 days; leaving it out does not give an unlimited key but one with the
// tenant's maximum lifetime.
constexpr cmd::Option kApiKeyCreateBody[] = {
    {.Name = "description",
     .Typ = "string",
     .Path = L<"description">,
     .Desc = "The description of the API key.",
     .Required = true},
    {.Name = "expiry",
     .Typ = "string",
     .Path = L<"expiry">,
     .Desc = "The lifetime of the key as an ISO 8601 duration, such as P30D; the tenant's maximum key expiry "
             "when not given."},
    {.Name = "sub",
     .Typ = "string",
     .Path = L<"sub">,
     .Desc = "For a SCIM key only: the identity provider that the key is for."},
    {.Name = "subType",
     .Typ = "string",
     .Path = L<"subType">,
     .Desc = "The type of the key's subject: \"externalClient\" for a SCIM key; without it the key belongs "
             "to the calling user (\"user\").",
     .Values = L<"user", "externalClient">},
};

// The option is called configId on the command line, with tenantId as its alias, while Path holds
// the name used in the URL. That segment has to equal the placeholder {tenantId} in the templates
// of config get and config patch, which both use this array. Changing Name affects only the
// command line; changing Path means changing both templates as well.
constexpr cmd::Option kApiKeyConfigGetPath[] = {
    {.Name = "configId",
     .Aliases = L<"tenantId">,
     .Typ = "string",
     .Path = L<"tenantId">,
     .AsArgument = true,
     .Desc = "The ID of the tenant whose API key configuration to use.",
     .Required = true},
};

// The leading "[]" makes the body an array at the top level, and the three options fill the
// members of one element. Giving replace, /max_keys_per_user and 5 yields [{"op": "replace",
// "path": "/max_keys_per_user", "value": 5}]. The value is typed "unknown" because the settings
// differ in kind, so it is given as JSON and a text needs its quotes. The entry named body has no
// Path, since it stands for the entire body and not for a member of it.
constexpr cmd::Option kApiKeyConfigPatchBody[] = {
    {.Name = "op",
     .Typ = "string",
     .Path = L<"[]", "op">,
     .Desc = "The operation to perform.",
     .Values = L<"replace">,
     .Required = true},
    {.Name = "path",
     .Typ = "string",
     .Path = L<"[]", "path">,
     .Desc = "The setting to replace.",
     .Values = L<"/max_api_key_expiry", "/max_keys_per_user", "/scim_externalClient_expiry">,
     .Required = true},
    {.Name = "value",
     .Typ = "unknown",
     .Path = L<"[]", "value">,
     .Desc = "The new value of the setting, as JSON.",
     .Required = true},
    {.Name = "body", .Typ = "unknowns", .Desc = "The whole request body, given as JSON.", .Deprecated = true},
};

// Used by the rm, get and patch rows, whose templates all end in {id}, the segment named in Path.
// The command line calls it api-keyId and also accepts id. The config rows need their own array
// because they are addressed by tenant, not by key.
constexpr cmd::Option kApiKeyRmPath[] = {
    {.Name = "api-keyId",
     .Aliases = L<"id">,
     .Typ = "string",
     .Path = L<"id">,
     .AsArgument = true,
     .Desc = "The ID of the API key.",
     .Required = true},
};

// Has the same array shape as the configuration patch, but /description is the only path allowed
// and value is a plain "string", so the text is not given as JSON. An example body is [{"op":
// "replace", "path": "/description", "value": "build server"}]. Even with one choice each, op and
// path are still marked Required.
constexpr cmd::Option kApiKeyPatchBody[] = {
    {.Name = "op",
     .Typ = "string",
     .Path = L<"[]", "op">,
     .Desc = "The operation to perform.",
     .Values = L<"replace">,
     .Required = true},
    {.Name = "path",
     .Typ = "string",
     .Path = L<"[]", "path">,
     .Desc = "A JSON Pointer to the property to change.",
     .Values = L<"/description">,
     .Required = true},
    {.Name = "value",
     .Typ = "string",
     .Path = L<"[]", "value">,
     .Desc = "The new description of the API key.",
     .Required = true},
    {.Name = "body", .Typ = "unknowns", .Desc = "The whole request body, given as JSON.", .Deprecated = true},
};

// The records hold only views of the constant data above.
constexpr cmd::Operation kRows[] = {
    {.Name = "api-key ls",
     .ModuleName = "api-keys",
     .ShortDescription = "List API keys",
     .LongDescription = "List API keys. Listing the keys of other users needs the TenantAdmin role, and "
                        "--startingAfter and --endingBefore page by key ID and are not given together.",
     .PathTemplate = "/api/v1/api-keys",
     .Method = "GET",
     .Options = {.Path = cmd::kPresentEmpty, .Query = kApiKeyLsQuery},
     .IsListOperation = true},
    {.Name = "api-key create",
     .ModuleName = "api-keys",
     .ShortDescription = "Create API key",
     .LongDescription = "Create API key. --expiry is an ISO 8601 duration that defaults to the tenant's "
                        "maximum, and --sub and --subType are needed only for a SCIM key, whose --subType is "
                        "\"externalClient\" and whose --sub names the identity provider; without them the "
                        "key belongs to the calling user (--subType \"user\").",
     .PathTemplate = "/api/v1/api-keys",
     .Method = "POST",
     .ContentType = "application/json",
     .Options = {.Path = cmd::kPresentEmpty, .Body = kApiKeyCreateBody}},
    {.Name = "api-key config get",
     .ModuleName = "api-keys",
     .ShortDescription = "Get API key configuration",
     .LongDescription = "Get API key configuration.",
     .PathTemplate = "/api/v1/api-keys/configs/{tenantId}",
     .Method = "GET",
     .Options = {.Path = kApiKeyConfigGetPath}},
    {.Name = "api-key config patch",
     .ModuleName = "api-keys",
     .ShortDescription = "Update API keys configuration",
     .LongDescription = "Update API keys configuration. Each operation replaces one of the three settings "
                        "named by the values of --path, and its --value is any JSON value.",
     .PathTemplate = "/api/v1/api-keys/configs/{tenantId}",
     .Method = "PATCH",
     .ContentType = "application/json",
     .Options = {.Path = kApiKeyConfigGetPath, .Body = kApiKeyConfigPatchBody}},
    {.Name = "api-key rm",
     .ModuleName = "api-keys",
     .ShortDescription = "Delete or revoke an API key",
     .LongDescription =
         "Deletes or revokes an API key. A request by the key's owner deletes the key from the tenant, while "
         "one by a user with the TenantAdmin role keeps the key, disabled and marked revoked.",
     .PathTemplate = "/api/v1/api-keys/{id}",
     .Method = "DELETE",
     .Options = {.Path = kApiKeyRmPath}},
    {.Name = "api-key get",
     .ModuleName = "api-keys",
     .ShortDescription = "Get API key for a given ID",
     .LongDescription = "Get API key for a given ID.",
     .PathTemplate = "/api/v1/api-keys/{id}",
     .Method = "GET",
     .Options = {.Path = kApiKeyRmPath}},
    {.Name = "api-key patch",
     .ModuleName = "api-keys",
     .ShortDescription = "Update API key description",
     .LongDescription = "Update API key description. The only operation that the body accepts replaces the "
                        "key's description with the text in --value.",
     .PathTemplate = "/api/v1/api-keys/{id}",
     .Method = "PATCH",
     .ContentType = "application/json",
     .Options = {.Path = kApiKeyRmPath, .Body = kApiKeyPatchBody}},
};

}  // namespace

// Builds a new vector on each call, so a caller may reorder or filter its rows without affecting
// later calls. The copied rows still refer to the option arrays above, which therefore must keep
// static storage; an array local to a function would leave them dangling.
std::vector<cmd::Operation> GetApiKeysOperations() { return {std::begin(kRows), std::end(kRows)}; }

}  // namespace kivo::generated
