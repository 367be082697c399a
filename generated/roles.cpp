// Commands for roles and their scopes.
#include "generated/tables.h"

namespace kivo::generated {
namespace {

using cmd::L;

// None of these options is marked required, so `role ls` can be sent without a query. In every
// entry the one path segment is spelled like the option's name. filter is a single SCIM
// expression, such as `name eq "x"`, not a list of field filters.
constexpr cmd::Option kRoleLsQuery[] = {
    {.Name = "filter",
     .Typ = "string",
     .Path = L<"filter">,
     .Desc = "A filter expression in the SCIM syntax of RFC 7644 that the roles must match."},
    {.Name = "limit", .Typ = "int", .Path = L<"limit">, .Desc = "The maximum number of roles in one page."},
    {.Name = "next", .Typ = "string", .Path = L<"next">, .Desc = "The cursor to the next page of results."},
    {.Name = "prev",
     .Typ = "string",
     .Path = L<"prev">,
     .Desc = "The cursor to the previous page of results."},
    {.Name = "sort",
     .Typ = "string",
     .Path = L<"sort">,
     .Desc =
         "The field to sort by, optionally prefixed with \"+\" for ascending or \"-\" for descending order."},
    {.Name = "totalResults",
     .Typ = "bool",
     .Path = L<"totalResults">,
     .Desc = "Whether to add the total number of results to the response."},
};

// Only name is required. The second path segment "[]" marks an element of an array, so a scope
// becomes a member of assignedScopes and not its whole value: with the name x and one scope s the
// body is {"assignedScopes": ["s"], "name": "x"}.
constexpr cmd::Option kRoleCreateBody[] = {
    {.Name = "assignedScopes",
     .Typ = "string",
     .Path = L<"assignedScopes", "[]">,
     .Desc = "A scope to give the role."},
    {.Name = "description",
     .Typ = "string",
     .Path = L<"description">,
     .Desc = "The description of the role."},
    {.Name = "name", .Typ = "string", .Path = L<"name">, .Desc = "The name of the role.", .Required = true},
};

// Shared by rm, get and patch, so an edit here changes all three commands. The option is called
// roleId, but its path segment is id, because the templates of those records contain the
// placeholder {id}; segment and placeholder must stay spelled alike. The alias id offers the
// placeholder's own name as well.
constexpr cmd::Option kRoleRmPath[] = {
    {.Name = "roleId",
     .Aliases = L<"id">,
     .Typ = "string",
     .Path = L<"id">,
     .AsArgument = true,
     .Desc = "The ID of the role.",
     .Required = true},
};

// The leading "[]" in the paths makes the body an array of patch objects: op replace, path /name
// and value x give [{"op": "replace", "path": "/name", "value": "x"}]. In a JSON Pointer a final
// "-" means the place after the last array element, so adding at /assignedScopes/- appends one
// scope, while /assignedScopes addresses the whole list. The op remove-value is not one of the
// standard JSON Patch operations. body has no path because it stands for the entire request and
// not for one field in it.
constexpr cmd::Option kRolePatchBody[] = {
    {.Name = "op",
     .Typ = "string",
     .Path = L<"[]", "op">,
     .Values = L<"replace", "add", "remove-value">,
     .Required = true},
    {.Name = "path",
     .Typ = "string",
     .Path = L<"[]", "path">,
     .Values = L<"/name", "/description", "/assignedScopes", "/assignedScopes/-">,
     .Required = true},
    {.Name = "value", .Typ = "string", .Path = L<"[]", "value">, .Required = true},
    {.Name = "body", .Typ = "unknowns", .Desc = "The whole request body, given as JSON.", .Deprecated = true},
};

// The records hold only views of the constant data above.
constexpr cmd::Operation kRows[] = {
    {.Name = "role ls",
     .ModuleName = "roles",
     .ShortDescription = "List roles",
     .LongDescription = "List roles.",
     .PathTemplate = "/api/v1/roles",
     .Method = "GET",
     .Options = {.Path = cmd::kPresentEmpty, .Query = kRoleLsQuery},
     .IsListOperation = true},
    {.Name = "role create",
     .ModuleName = "roles",
     .ShortDescription = "Create role",
     .LongDescription = "Create role. --assignedScopes is an array of texts, the scopes given to the role.",
     .PathTemplate = "/api/v1/roles",
     .Method = "POST",
     .ContentType = "application/json",
     .Options = {.Path = cmd::kPresentEmpty, .Body = kRoleCreateBody}},
    {.Name = "role rm",
     .ModuleName = "roles",
     .ShortDescription = "Delete role by ID",
     .LongDescription = "Delete role by ID.",
     .PathTemplate = "/api/v1/roles/{id}",
     .Method = "DELETE",
     .Options = {.Path = kRoleRmPath}},
    {.Name = "role get",
     .ModuleName = "roles",
     .ShortDescription = "Get role by ID",
     .LongDescription = "Get role by ID.",
     .PathTemplate = "/api/v1/roles/{id}",
     .Method = "GET",
     .Options = {.Path = kRoleRmPath}},
    {.Name = "role patch",
     .ModuleName = "roles",
     .ShortDescription = "Update role by ID",
     .LongDescription =
         "Updates the role with the given ID. Each patch operation replaces, adds or removes a value of the "
         "role's name, description or assigned scopes; the value is a plain text.",
     .PathTemplate = "/api/v1/roles/{id}",
     .Method = "PATCH",
     .ContentType = "application/json",
     .Options = {.Path = kRoleRmPath, .Body = kRolePatchBody}},
};

}  // namespace

// Copies the five records in table order. The braces pick the vector's iterator-range constructor,
// since a pointer to a record is not itself a record.
std::vector<cmd::Operation> GetRolesOperations() { return {std::begin(kRows), std::end(kRows)}; }

}  // namespace kivo::generated
