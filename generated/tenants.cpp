// Commands for tenants.
#include "generated/tables.h"

namespace kivo::generated {
namespace {

using cmd::L;

// Neither field is marked required. The request itself has to go to the register endpoint of the
// region, as the help text of the command says; datacenter is only a field of the body and does
// not choose the host.
constexpr cmd::Option kTenantCreateBody[] = {
    {.Name = "datacenter",
     .Typ = "string",
     .Path = L<"datacenter">,
     .Desc = "The data centre in which the tenant is created."},
    {.Name = "licenseKey",
     .Typ = "string",
     .Path = L<"licenseKey">,
     .Desc = "The license key of the new tenant."},
};

// Shared by get, patch, deactivate and reactivate, whose templates all contain {tenantId}. create
// and me have no such placeholder and do not use it.
constexpr cmd::Option kTenantGetPath[] = {
    {.Name = "tenantId",
     .Typ = "string",
     .Path = L<"tenantId">,
     .AsArgument = true,
     .Desc = "The ID of the tenant.",
     .Required = true},
};

// value is a text or a boolean, depending on path: [{"op": "replace", "path": "/name", "value":
// "North"}] but [{"op": "replace", "path": "/enableAnalyticCreation", "value": true}]. Typ
// therefore names both types, and the path has a further segment after value. Array positions in a
// JSON Pointer count from zero, so /hostnames/1 is the second hostname; the first is not among the
// listed paths. As replace is the only operation, properties can be changed but neither added nor
// removed.
constexpr cmd::Option kTenantPatchBody[] = {
    {.Name = "op",
     .Typ = "string",
     .Path = L<"[]", "op">,
     .Desc = "The operation to perform.",
     .Values = L<"replace">,
     .Required = true},
    {.Name = "path",
     .Typ = "string",
     .Path = L<"[]", "path">,
     .Desc = "The property of the tenant to change.",
     .Values = L<"/name", "/hostnames/1", "/autoAssignCreateSharedSpacesRoleToProfessionals",
                 "/autoAssignPrivateAnalyticsContentCreatorRoleToProfessionals",
                 "/autoAssignDataServicesContributorRoleToProfessionals", "/enableAnalyticCreation",
                 "/enableAppOpeningFeedback">,
     .Required = true},
    {.Name = "value",
     .Typ = "string|bool",
     .Path = L<"[]", "value", "-0,1">,
     .Desc = "The new value: a text or a boolean, as the property requires.",
     .Required = true},
    {.Name = "body", .Typ = "unknowns", .Desc = "The whole request body, given as JSON.", .Deprecated = true},
};

// The only body field of deactivate, and an optional one. It also sets how long the tenant can
// still be brought back: with 30, the purge is due 30 days later, and reactivation is possible
// until then.
constexpr cmd::Option kTenantDeactivateBody[] = {
    {.Name = "purgeAfterDays",
     .Typ = "int",
     .Path = L<"purgeAfterDays">,
     .Desc = "The number of days until the deactivated tenant is purged; open to OEMs only."},
};

// The records hold only views of the constant data above.
constexpr cmd::Operation kRows[] = {
    {.Name = "tenant create",
     .ModuleName = "tenants",
     .ShortDescription = "Create a tenant",
     .LongDescription =
         "Create a tenant. Creating, deactivating and reactivating a tenant is served only by the register "
         "endpoint of the tenant's region and needs an OAuth client made for that region.",
     .PathTemplate = "/api/v1/tenants",
     .Method = "POST",
     .ContentType = "application/json",
     .Options = {.Path = cmd::kPresentEmpty, .Body = kTenantCreateBody}},
    {.Name = "tenant me",
     .ModuleName = "tenants",
     .ShortDescription = "Redirect to current tenant",
     .LongDescription = "Redirect to current tenant.",
     .PathTemplate = "/api/v1/tenants/me",
     .Method = "GET",
     .Options = {.Path = cmd::kPresentEmpty}},
    {.Name = "tenant get",
     .ModuleName = "tenants",
     .ShortDescription = "Get a tenant",
     .LongDescription = "Get a tenant.",
     .PathTemplate = "/api/v1/tenants/{tenantId}",
     .Method = "GET",
     .Options = {.Path = kTenantGetPath}},
    {.Name = "tenant patch",
     .ModuleName = "tenants",
     .ShortDescription = "Update a tenant",
     .LongDescription = "Update a tenant.",
     .PathTemplate = "/api/v1/tenants/{tenantId}",
     .Method = "PATCH",
     .ContentType = "application/json",
     .Options = {.Path = kTenantGetPath, .Body = kTenantPatchBody}},
    {.Name = "tenant deactivate",
     .ModuleName = "tenants",
     .ShortDescription = "Deactivate a tenant",
     .LongDescription = "Deactivate a tenant. A deactivated tenant is deleted on or after its estimated "
                        "purge date and can be reactivated until then; --purgeAfterDays, open to OEMs only, "
                        "sets the number of days until the purge.",
     .PathTemplate = "/api/v1/tenants/{tenantId}/actions/deactivate",
     .Method = "POST",
     .ContentType = "application/json",
     .Options = {.Path = kTenantGetPath, .Body = kTenantDeactivateBody}},
    {.Name = "tenant reactivate",
     .ModuleName = "tenants",
     .ShortDescription = "Reactivate a tenant",
     .LongDescription = "Reactivate a tenant.",
     .PathTemplate = "/api/v1/tenants/{tenantId}/actions/reactivate",
     .Method = "POST",
     .ContentType = "application/json",
     .Options = {.Path = kTenantGetPath}},
};

}  // namespace

// Copies the six records. reactivate has a content type but no body options, since the ID in the
// path is all it needs. The template of `tenant me` has the fixed word me where the others have
// {tenantId}, so a get with the ID me would lead to the same URL.
std::vector<cmd::Operation> GetTenantsOperations() { return {std::begin(kRows), std::end(kRows)}; }

}  // namespace kivo::generated
