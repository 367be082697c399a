// Commands for the tenant's quota items.
#include "generated/tables.h"

namespace kivo::generated {
namespace {

using cmd::L;

// Both quota ls and quota get refer to this list, so an option added here appears on both
// commands. Leaving reportUsage out gives the limits alone.
constexpr cmd::Option kQuotaLsQuery[] = {
    {.Name = "reportUsage",
     .Typ = "bool",
     .Path = L<"reportUsage">,
     .Desc = "Set to true to report the usage beside the limits; without it only the limits are returned."},
};

// The Path segment repeats the {id} placeholder of quota get: with the ID q1 the request path
// becomes /api/v1/quotas/q1. The entry is Required because the path has no form without it.
constexpr cmd::Option kQuotaGetPath[] = {
    {.Name = "quotaId",
     .Aliases = L<"id">,
     .Typ = "string",
     .Path = L<"id">,
     .AsArgument = true,
     .Desc = "The ID of the quota item.",
     .Required = true},
};

// The records hold only views of the constant data above.
constexpr cmd::Operation kRows[] = {
    {.Name = "quota ls",
     .ModuleName = "quotas",
     .ShortDescription = "Returns all quota items for the tenant (provided in JWT)",
     .LongDescription = "Returns all quota items for the tenant (provided in JWT).",
     .PathTemplate = "/api/v1/quotas",
     .Method = "GET",
     .Options = {.Path = cmd::kPresentEmpty, .Query = kQuotaLsQuery},
     .IsListOperation = true},
    {.Name = "quota get",
     .ModuleName = "quotas",
     .ShortDescription = "Returns a specific quota item for the tenant (provided in JWT)",
     .LongDescription = "Returns a specific quota item for the tenant (provided in JWT).",
     .PathTemplate = "/api/v1/quotas/{id}",
     .Method = "GET",
     .Options = {.Path = kQuotaGetPath, .Query = kQuotaLsQuery}},
};

}  // namespace

// The vector is filled by copying the range from begin to end, so a row added to kRows is returned
// without a change here.
std::vector<cmd::Operation> GetQuotasOperations() { return {std::begin(kRows), std::end(kRows)}; }

}  // namespace kivo::generated
