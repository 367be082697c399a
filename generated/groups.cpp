// Commands for groups and the tenant's group settings.
#include "generated/tables.h"

namespace kivo::generated {
namespace {

using cmd::L;

// None of these options is marked Required, so a bare "group ls" is a valid request. The rule that
// systemGroups excludes the other query options stands in the description texts alone; no field of
// the record expresses it. Unlike the sort option of "group filter", this one has no Values, so
// the table sets no list of sortable fields. The filter travels in the query here, while "group
// filter" carries it in the body.
constexpr cmd::Option kGroupLsQuery[] = {
    {.Name = "filter",
     .Typ = "string",
     .Path = L<"filter">,
     .Desc = "A filter expression in the SCIM syntax of RFC 7644 that the groups must match."},
    {.Name = "limit", .Typ = "int", .Path = L<"limit">, .Desc = "The maximum number of groups in one page."},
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
    {.Name = "systemGroups",
     .Typ = "bool",
     .Path = L<"systemGroups">,
     .Desc = "Set to true to list the tenant's system groups instead of the regular ones; give it without "
             "the other query options."},
    {.Name = "totalResults",
     .Typ = "bool",
     .Path = L<"totalResults">,
     .Desc = "Whether to add the total number of results to the response."},
};

// The segments "-0" and "-1" mark two alternative shapes of an item in assignedRoles, and "[]"
// marks the array level; none of them is a JSON key. So --assignedRoles-id r1 stands for
// {"assignedRoles":[{"id":"r1"}]} and --assignedRoles-name Editor for
// {"assignedRoles":[{"name":"Editor"}]}. Required on both has to be read per shape, because the
// two are not given together. The deprecated option takes the array whole, and its "-0,1" covers
// both shapes, so a new shape would need its number added there too.
constexpr cmd::Option kGroupCreateBody[] = {
    {.Name = "assignedRoles-id",
     .Typ = "string",
     .Path = L<"assignedRoles", "-0", "[]", "id">,
     .Desc = "The ID of a role to assign.",
     .Required = true},
    {.Name = "assignedRoles-name",
     .Typ = "string",
     .Path = L<"assignedRoles", "-1", "[]", "name">,
     .Desc = "The name of a role to assign.",
     .Required = true},
    {.Name = "description",
     .Typ = "string",
     .Path = L<"description">,
     .Desc = "The description of the group."},
    {.Name = "name", .Typ = "string", .Path = L<"name">, .Desc = "The name of the group.", .Required = true},
    {.Name = "providerType",
     .Typ = "string",
     .Path = L<"providerType">,
     .Desc = "The type of the group's provider.",
     .Values = L<"idp", "custom">},
    {.Name = "status",
     .Typ = "string",
     .Path = L<"status">,
     .Desc = "The status of the new group; only \"active\" may be given.",
     .Values = L<"active">},
    {.Name = "assignedRoles",
     .Typ = "unknowns",
     .Path = L<"assignedRoles", "-0,1">,
     .Desc = "The roles to assign, given as a JSON array of objects with either id or name.",
     .Deprecated = true},
};

// These options page and order the result, while the expression itself is in kGroupFilterBody,
// since the command is a POST that uses both query and body. The sort values are a closed list
// here: name with no sign, with a plus or with a minus. The minus in "-name" is part of the value
// the user types and has nothing to do with the "-0" markers used in Path.
constexpr cmd::Option kGroupFilterQuery[] = {
    {.Name = "limit", .Typ = "int", .Path = L<"limit">, .Desc = "The maximum number of groups in one page."},
    {.Name = "next", .Typ = "string", .Path = L<"next">, .Desc = "The cursor to the next page of results."},
    {.Name = "prev",
     .Typ = "string",
     .Path = L<"prev">,
     .Desc = "The cursor to the previous page of results."},
    {.Name = "sort",
     .Typ = "string",
     .Path = L<"sort">,
     .Desc =
         "The field to sort by, optionally prefixed with \"+\" for ascending or \"-\" for descending order.",
     .Values = L<"name", "+name", "-name">},
};

// The one key sits at the top level of the body, so the request carries an object such as
// {"filter":"..."}. It is not marked Required, which means the table itself allows a call without
// an expression.
constexpr cmd::Option kGroupFilterBody[] = {
    {.Name = "filter",
     .Typ = "string",
     .Path = L<"filter">,
     .Desc = "A filter expression that the groups must match."},
};

// Each path starts with "[]" because the body is itself an array of patch operations. The value
// has three alternative shapes: "-0" a boolean, "-1" role objects with an id, "-2" role objects
// with a name. A switch is changed with
// [{"op":"replace","path":"/autoCreateGroups","value":true}], the roles of system group g1 with
// [{"op":"replace","path":"/systemGroups/g1/assignedRoles","value":[{"id":"r1"}]}]. The {id} in
// the listed path stands for the system group's ID. The deprecated body option has no Path, as it
// replaces the whole body and not a part of it.
constexpr cmd::Option kGroupSettingsPatchBody[] = {
    {.Name = "op",
     .Typ = "string",
     .Path = L<"[]", "op">,
     .Desc = "The operation to perform.",
     .Values = L<"replace">,
     .Required = true},
    {.Name = "path",
     .Typ = "string",
     .Path = L<"[]", "path">,
     .Desc =
         "The setting to change: \"/autoCreateGroups\", \"/syncIdpGroups\" or the roles of a system group.",
     .Values = L<"/autoCreateGroups", "/syncIdpGroups", "/systemGroups/{id}/assignedRoles">,
     .Required = true},
    {.Name = "value",
     .Typ = "bool",
     .Path = L<"[]", "value", "-0">,
     .Desc = "The new value of the switch, true or false.",
     .Required = true},
    {.Name = "value-id",
     .Typ = "string",
     .Path = L<"[]", "value", "-1", "[]", "id">,
     .Desc = "The ID of a role to assign to the system group.",
     .Required = true},
    {.Name = "value-name",
     .Typ = "string",
     .Path = L<"[]", "value", "-2", "[]", "name">,
     .Desc = "The name of a role to assign to the system group.",
     .Required = true},
    {.Name = "body", .Typ = "unknowns", .Desc = "The whole request body, given as JSON.", .Deprecated = true},
};

// The rows for rm, get and patch share this array, so a change here reaches all three commands.
// The Path segment has to stay equal to the placeholder {groupId} in their PathTemplate: with the
// ID g7 the route becomes /api/v1/groups/g7. Rows whose template has no placeholder use
// cmd::kPresentEmpty in its place.
constexpr cmd::Option kGroupRmPath[] = {
    {.Name = "groupId",
     .Typ = "string",
     .Path = L<"groupId">,
     .AsArgument = true,
     .Desc = "The ID of the group.",
     .Required = true},
};

// The layout resembles kGroupSettingsPatchBody, but two things differ and must not be copied
// across. The paths have no leading slash, and the numbering of the value shapes is "-0" for roles
// by ID, "-1" for roles by name and "-2" for a plain string. Renaming a group is
// [{"op":"replace","path":"name","value":"Sales"}], while new roles by name are
// [{"op":"replace","path":"assignedRoles","value":[{"name":"Editor"}]}]. The path therefore
// decides which shape fits, and the table does not tie the two together.
constexpr cmd::Option kGroupPatchBody[] = {
    {.Name = "op",
     .Typ = "string",
     .Path = L<"[]", "op">,
     .Desc = "The operation to perform.",
     .Values = L<"replace">,
     .Required = true},
    {.Name = "path",
     .Typ = "string",
     .Path = L<"[]", "path">,
     .Desc = "The attribute of the group to change, without a leading \"/\".",
     .Values = L<"assignedRoles", "name", "description">,
     .Required = true},
    {.Name = "value-id",
     .Typ = "string",
     .Path = L<"[]", "value", "-0", "[]", "id">,
     .Desc = "The ID of a role to assign to the group.",
     .Required = true},
    {.Name = "value-name",
     .Typ = "string",
     .Path = L<"[]", "value", "-1", "[]", "name">,
     .Desc = "The name of a role to assign to the group.",
     .Required = true},
    {.Name = "value",
     .Typ = "string",
     .Path = L<"[]", "value", "-2">,
     .Desc = "The new name or description of the group.",
     .Required = true},
    {.Name = "body", .Typ = "unknowns", .Desc = "The whole request body, given as JSON.", .Deprecated = true},
};

// The records hold only views of the constant data above.
constexpr cmd::Operation kRows[] = {
    {.Name = "group ls",
     .ModuleName = "groups",
     .ShortDescription = "List groups",
     .LongDescription = "Lists groups. --systemGroups set to true lists the tenant's system groups instead "
                        "of the regular ones and is given without the other query options.",
     .PathTemplate = "/api/v1/groups",
     .Method = "GET",
     .Options = {.Path = cmd::kPresentEmpty, .Query = kGroupLsQuery},
     .IsListOperation = true},
    {.Name = "group create",
     .ModuleName = "groups",
     .ShortDescription = "Create group",
     .LongDescription =
         "Creates a group. The group's roles go to the array assignedRoles, either as objects with an id "
         "(--assignedRoles-id) or as objects with a name (--assignedRoles-name), which are not given "
         "together; the deprecated --assignedRoles gives the whole array as JSON.",
     .PathTemplate = "/api/v1/groups",
     .Method = "POST",
     .ContentType = "application/json",
     .Options = {.Path = cmd::kPresentEmpty, .Body = kGroupCreateBody}},
    {.Name = "group filter",
     .ModuleName = "groups",
     .ShortDescription = "Filter groups",
     .LongDescription = "Filter groups.",
     .PathTemplate = "/api/v1/groups/actions/filter",
     .Method = "POST",
     .ContentType = "application/json",
     .Options = {.Path = cmd::kPresentEmpty, .Query = kGroupFilterQuery, .Body = kGroupFilterBody}},
    {.Name = "group settings ls",
     .ModuleName = "groups",
     .ShortDescription = "Get group settings",
     .LongDescription = "Get group settings.",
     .PathTemplate = "/api/v1/groups/settings",
     .Method = "GET",
     .Options = {.Path = cmd::kPresentEmpty}},
    {.Name = "group settings patch",
     .ModuleName = "groups",
     .ShortDescription = "Update group settings",
     .LongDescription =
         "Updates the group settings. Each patch operation either switches \"/autoCreateGroups\" or "
         "\"/syncIdpGroups\" with a boolean value, or sets the roles of a system group at "
         "\"/systemGroups/{id}/assignedRoles\" to a list of roles given by ID or by name.",
     .PathTemplate = "/api/v1/groups/settings",
     .Method = "PATCH",
     .ContentType = "application/json",
     .Options = {.Path = cmd::kPresentEmpty, .Body = kGroupSettingsPatchBody}},
    {.Name = "group rm",
     .ModuleName = "groups",
     .ShortDescription = "Delete group by ID",
     .LongDescription = "Delete group by ID.",
     .PathTemplate = "/api/v1/groups/{groupId}",
     .Method = "DELETE",
     .Options = {.Path = kGroupRmPath}},
    {.Name = "group get",
     .ModuleName = "groups",
     .ShortDescription = "Get group by ID",
     .LongDescription = "Get group by ID.",
     .PathTemplate = "/api/v1/groups/{groupId}",
     .Method = "GET",
     .Options = {.Path = kGroupRmPath}},
    {.Name = "group patch",
     .ModuleName = "groups",
     .ShortDescription = "Update group by ID",
     .LongDescription =
         "Updates the group with the given ID. The patch paths name the group's attribute without a leading "
         "\"/\"; the new roles are given by ID or by name, and a new name or description as a text.",
     .PathTemplate = "/api/v1/groups/{groupId}",
     .Method = "PATCH",
     .ContentType = "application/json",
     .Options = {.Path = kGroupRmPath, .Body = kGroupPatchBody}},
};

}  // namespace

// Copies the eight rows, in their order, into a new vector that the caller owns. The copied
// records still point at the option arrays and strings above, which is sound because those
// constants live as long as the program; a row built from a local array would dangle once this
// function returned. The rows have internal linkage, so this function is their way out, and its
// entry in kTables is what brings them to the iterator.
std::vector<cmd::Operation> GetGroupsOperations() { return {std::begin(kRows), std::end(kRows)}; }

}  // namespace kivo::generated
