// Operations of the core group's ip-policies resource.
#include "generated/tables.h"

namespace kivo::generated::core {
namespace {

using cmd::L;

// Set on all five records, including the ones that take no options of their own beyond the path.
constexpr cmd::Strings kNamespace = L<"core">;

// The filter supports certain operators for each field: name can be matched in part with co, while
// enabled and tenantId allow eq alone. A page cursor wins over the other options, so a new filter
// or sort sent along with an old cursor has no effect; start again without the cursor instead.
// Four sort fields in three spellings make the twelve entries of Values, and the bare spelling
// sorts in ascending order.
constexpr cmd::Option kIpPolicyLsQuery[] = {
    {.Name = "fields",
     .Typ = "string",
     .Path = L<"fields">,
     .Desc = "The fields to return. Comma-separated field names."},
    {.Name = "filter",
     .Typ = "string",
     .Path = L<"filter">,
     .Desc = "A filter expression that selects the results. SCIM filter (RFC 7644), case-insensitive: "
             "enabled eq; id eq, ne; name eq, co; tenantId eq."},
    {.Name = "limit", .Typ = "int", .Path = L<"limit">, .Desc = "The maximum number of results to return."},
    {.Name = "page",
     .Typ = "string",
     .Path = L<"page">,
     .Desc = "The page of results to return. Page cursor; wins over the other options."},
    {.Name = "sort",
     .Typ = "string",
     .Path = L<"sort">,
     .Desc = "The field to sort the results by. Ascending by default.",
     .Values = L<"enabled", "+enabled", "-enabled", "createdAt", "+createdAt", "-createdAt", "updatedAt",
                 "+updatedAt", "-updatedAt", "name", "+name", "-name">},
    {.Name = "totalResults",
     .Typ = "bool",
     .Path = L<"totalResults">,
     .Desc = "Total results. Default false."},
};

constexpr cmd::Option kIpPolicyCreateBody[] = {
    {.Name = "allowedIps",
     .Typ = "string",
     .Path = L<"allowedIps", "[]">,
     .Desc = "Allowed ips. IPv4 addresses or CIDR ranges.",
     .Required = true},
    {.Name = "enabled", .Typ = "bool", .Path = L<"enabled">, .Desc = "Whether it is enabled."},
    {.Name = "name", .Typ = "string", .Path = L<"name">, .Desc = "The name."},
};

// Used by rm, get and patch. Path is the short "id" because the templates say {id}; the longer
// Name tells the user which kind of ID is meant.
constexpr cmd::Option kIpPolicyRmPath[] = {
    {.Name = "ip-policyId",
     .Aliases = L<"id">,
     .Typ = "string",
     .Path = L<"id">,
     .AsArgument = true,
     .Desc = "The ID of the IP policy.",
     .Required = true},
};

// The three allowed pointers match the three properties of the create body, so a property added
// there needs a pointer here before it can be patched. Replacing /allowedIps sets the whole list:
// to add one address, send the existing entries along with it.
constexpr cmd::Option kIpPolicyPatchBody[] = {
    {.Name = "op",
     .Typ = "string",
     .Path = L<"[]", "op">,
     .Desc = "The patch operation.",
     .Values = L<"replace">,
     .Required = true},
    {.Name = "path",
     .Typ = "string",
     .Path = L<"[]", "path">,
     .Desc = "The JSON Pointer (RFC 6901) of the property to change. JSON Pointer.",
     .Values = L<"/enabled", "/name", "/allowedIps">,
     .Required = true},
    {.Name = "value",
     .Typ = "string|bool",
     .Path = L<"[]", "value", "-0,1,2">,
     .Desc = "The new value of the property.",
     .Required = true},
};

}  // namespace

std::vector<cmd::Operation> GetIpPoliciesOperations() {
  // Only ls sets IsListOperation, as it alone returns many policies. The create command shares its
  // URL and differs by method and body.
  static constexpr cmd::Operation kRows[] = {
      {.Name = "core ip-policy ls",
       .ModuleName = "ip-policies",
       .ShortDescription = "List IP policies",
       .LongDescription = "List IP policies.",
       .PathTemplate = "/api/core/ip-policies",
       .Method = "GET",
       .Options = {.Path = cmd::kPresentEmpty, .Query = kIpPolicyLsQuery},
       .IsListOperation = true,
       .Namespace = kNamespace},
      {.Name = "core ip-policy create",
       .ModuleName = "ip-policies",
       .ShortDescription = "Create an IP policy",
       .LongDescription = "Create an IP policy.",
       .PathTemplate = "/api/core/ip-policies",
       .Method = "POST",
       .ContentType = "application/json",
       .Options = {.Path = cmd::kPresentEmpty, .Body = kIpPolicyCreateBody},
       .Namespace = kNamespace},
      {.Name = "core ip-policy rm",
       .ModuleName = "ip-policies",
       .ShortDescription = "Delete an IP policy",
       .LongDescription = "Delete an IP policy.",
       .PathTemplate = "/api/core/ip-policies/{id}",
       .Method = "DELETE",
       .Options = {.Path = kIpPolicyRmPath},
       .Namespace = kNamespace},
      {.Name = "core ip-policy get",
       .ModuleName = "ip-policies",
       .ShortDescription = "Read an IP policy",
       .LongDescription = "Read an IP policy.",
       .PathTemplate = "/api/core/ip-policies/{id}",
       .Method = "GET",
       .Options = {.Path = kIpPolicyRmPath},
       .Namespace = kNamespace},
      {.Name = "core ip-policy patch",
       .ModuleName = "ip-policies",
       .ShortDescription = "Change an IP policy by JSON Patch",
       .LongDescription = "Change an IP policy by JSON Patch.",
       .PathTemplate = "/api/core/ip-policies/{id}",
       .Method = "PATCH",
       .ContentType = "application/json",
       .Options = {.Path = kIpPolicyRmPath, .Body = kIpPolicyPatchBody},
       .Namespace = kNamespace},
  };
  // Keeps the order of the table: ls, create, rm, get, patch.
  return {std::begin(kRows), std::end(kRows)};
}

}  // namespace kivo::generated::core
