/*
 * Describes the HTTP commands for spaces and for the assignments of roles within them as constant
 * data, and hands that data out as a list. The option arrays come first, each for the path, query
 * or body of a request; the records in kRows then point to them and add the method, URL template
 * and help text. Several records share one array, so an edit to an array can reach more than one
 * command. Nothing here sends a request or checks a value. The arrays have static storage, so the
 * views in the returned records stay valid after the list itself is gone.
 */
#include "generated/tables.h"

namespace kivo::generated {
namespace {

using cmd::L;

// All filters are optional. environment.name is one path segment with a dot in it, not two nested
// ones, so the dot belongs to the name of the query parameter. An empty environment.name or
// environmentId is a filter of its own, for spaces without an environment, and must not be treated
// as if the option had not been given. roles has an element segment and a list of values, whereas
// type and action are plain texts whose accepted values stand only in their descriptions. The ten
// role names also appear in the two assignment bodies below, and the three lists have to be
// changed together.
constexpr cmd::Option kSpaceLsQuery[] = {
    {.Name = "action",
     .Typ = "string",
     .Path = L<"action">,
     .Desc = "Only spaces on which the user may take this action; the only accepted value is publish."},
    {.Name = "environment.name",
     .Typ = "string",
     .Path = L<"environment.name">,
     .Desc = "Only spaces of the environment with this name; an empty value selects the spaces that have no "
             "environment."},
    {.Name = "environmentId",
     .Typ = "string",
     .Path = L<"environmentId">,
     .Desc = "Only spaces of the environment with this ID; an empty value selects the spaces that have no "
             "environment."},
    {.Name = "limit", .Typ = "int", .Path = L<"limit">, .Desc = "The maximum number of spaces to return."},
    {.Name = "name",
     .Typ = "string",
     .Path = L<"name">,
     .Desc = "Only spaces whose name contains this text anywhere, compared case-insensitively."},
    {.Name = "next", .Typ = "string", .Path = L<"next">, .Desc = "The cursor to the next page of spaces."},
    {.Name = "ownerId",
     .Typ = "string",
     .Path = L<"ownerId">,
     .Desc = "Only spaces owned by the user with this ID."},
    {.Name = "prev",
     .Typ = "string",
     .Path = L<"prev">,
     .Desc = "The cursor to the previous page of spaces."},
    {.Name = "roles",
     .Typ = "string",
     .Path = L<"roles", "[]">,
     .Desc = "Only spaces in which the user holds these roles; several values are separated by commas.",
     .Values = L<"consumer", "contributor", "dataconsumer", "datapreview", "facilitator", "operator",
                 "producer", "publisher", "basicconsumer", "codeveloper">},
    {.Name = "sort",
     .Typ = "string",
     .Path = L<"sort">,
     .Desc = "The field to sort by: type, name or createdAt, with an optional prefix + (ascending) or - "
             "(descending)."},
    {.Name = "type",
     .Typ = "string",
     .Path = L<"type">,
     .Desc = "Only spaces of these types (shared, managed, data); several values are separated by commas."},
};

// A space needs a name and a type, for example {"name": "Sales", "type": "shared"}. The type can
// be given only here: neither the patch nor the update options of this table offer it. There is no
// option for an owner either; ownerId appears first in the commands that change an existing space.
constexpr cmd::Option kSpaceCreateBody[] = {
    {.Name = "description",
     .Typ = "string",
     .Path = L<"description">,
     .Desc = "The description of the space."},
    {.Name = "name",
     .Typ = "string",
     .Path = L<"name">,
     .Desc = "The name of the space; space names must be unique.",
     .Required = true},
    {.Name = "type",
     .Typ = "string",
     .Path = L<"type">,
     .Desc =
         "The type of the space; the type data is meant only for the spaces of data-integration projects.",
     .Values = L<"shared", "managed", "data">,
     .Required = true},
};

// Serves rm, get, patch and update, each of which has {spaceId} in its template. The ID is marked
// as an argument because it is the only path value of these commands. The name already equals the
// placeholder, so no alias is needed.
constexpr cmd::Option kSpaceRmPath[] = {
    {.Name = "spaceId",
     .Typ = "string",
     .Path = L<"spaceId">,
     .AsArgument = true,
     .Desc = "The ID of the space.",
     .Required = true},
};

// Each patch object replaces one of three properties, so handing a space over is [{"op":
// "replace", "path": "/ownerId", "value": "u1"}]. op is required although it accepts a single
// value, since a patch object has to name its operation. What value may hold depends on path, and
// the limits on a name are written only in the description; no other field of the entry encodes
// them. body takes the place of the separate fields as a complete JSON array and therefore has no
// path.
constexpr cmd::Option kSpacePatchBody[] = {
    {.Name = "op",
     .Typ = "string",
     .Path = L<"[]", "op">,
     .Desc = "The patch operation to apply.",
     .Values = L<"replace">,
     .Required = true},
    {.Name = "path",
     .Typ = "string",
     .Path = L<"[]", "path">,
     .Desc = "The property to change.",
     .Values = L<"/name", "/ownerId", "/description">,
     .Required = true},
    {.Name = "value",
     .Typ = "string",
     .Path = L<"[]", "value">,
     .Desc = "The new value: a name of 1 to 256 characters without double quotes, asterisks, question marks, "
             "less-than or greater-than signs, slashes, vertical bars, backslashes and colons, a "
             "description, or the user ID of the new owner.",
     .Required = true},
    {.Name = "body",
     .Typ = "unknowns",
     .Desc = "The whole request body, as a JSON array of patch operations.",
     .Deprecated = true},
};

// Covers the same three properties as the patch command, but as fields of one JSON object sent
// with PUT: a new name is {"name": "Sales"}, with no op or path. None of them is marked required.
// A property added to one of the two commands does not appear in the other by itself.
constexpr cmd::Option kSpaceUpdateBody[] = {
    {.Name = "description",
     .Typ = "string",
     .Path = L<"description">,
     .Desc = "The new description of the space."},
    {.Name = "name", .Typ = "string", .Path = L<"name">, .Desc = "The new name of the space."},
    {.Name = "ownerId",
     .Typ = "string",
     .Path = L<"ownerId">,
     .Desc = "The user ID of the new owner of the space."},
};

// Used by the assignment commands ls and create. It differs from kSpaceRmPath only in that spaceId
// is not marked as an argument, so swapping the two arrays would change how the ID is entered on
// the command line, not the URL that results.
constexpr cmd::Option kSpaceAssignmentLsPath[] = {
    {.Name = "spaceId",
     .Typ = "string",
     .Path = L<"spaceId">,
     .Desc = "The ID of the space.",
     .Required = true},
};

// The owner of a space has no assignment, so filtering by the owner's ID finds none even though
// the owner holds every assignable role. type narrows by kind of assignee and, unlike the type
// filter of `space ls`, has its values listed. There is no sort option for assignments.
constexpr cmd::Option kSpaceAssignmentLsQuery[] = {
    {.Name = "assigneeId",
     .Typ = "string",
     .Path = L<"assigneeId">,
     .Desc = "Only the assignment of the user, group or bot with this ID."},
    {.Name = "limit",
     .Typ = "int",
     .Path = L<"limit">,
     .Desc = "The maximum number of assignments to return."},
    {.Name = "next",
     .Typ = "string",
     .Path = L<"next">,
     .Desc = "The cursor to the next page of assignments."},
    {.Name = "prev",
     .Typ = "string",
     .Path = L<"prev">,
     .Desc = "The cursor to the previous page of assignments."},
    {.Name = "type",
     .Typ = "string",
     .Path = L<"type">,
     .Desc = "Only assignments of this type of assignee.",
     .Values = L<"user", "group", "bot">},
};

// All three fields are required, as in {"assigneeId": "g1", "roles": ["consumer", "publisher"],
// "type": "group"}. The listed roles are the names known for spaces in general; which of them a
// given space accepts is told by its meta.assignableRoles, so a name from this list can still be
// unusable in that space. A user or group has at most one assignment in a space, so a further role
// for the same assignee is a matter for the update command, not for a second create.
constexpr cmd::Option kSpaceAssignmentCreateBody[] = {
    {.Name = "assigneeId",
     .Typ = "string",
     .Path = L<"assigneeId">,
     .Desc = "The ID of the user or group to assign.",
     .Required = true},
    {.Name = "roles",
     .Typ = "string",
     .Path = L<"roles", "[]">,
     .Desc =
         "The roles to assign; the space's meta.assignableRoles lists the roles that can be assigned in it.",
     .Values = L<"consumer", "contributor", "dataconsumer", "datapreview", "facilitator", "operator",
                 "producer", "publisher", "basicconsumer", "codeveloper">,
     .Required = true},
    {.Name = "type",
     .Typ = "string",
     .Path = L<"type">,
     .Desc = "The type of the assignee.",
     .Values = L<"user", "group", "bot">,
     .Required = true},
};

// Shared by the assignment commands rm, get and update. The entries follow the order of the
// placeholders: space s1 and assignment a7 give /api/v1/spaces/s1/assignments/a7. Only
// assignmentId is marked as an argument; spaceId stays a named option, as it is for the assignment
// commands ls and create.
constexpr cmd::Option kSpaceAssignmentRmPath[] = {
    {.Name = "spaceId",
     .Typ = "string",
     .Path = L<"spaceId">,
     .Desc = "The ID of the space.",
     .Required = true},
    {.Name = "assignmentId",
     .Typ = "string",
     .Path = L<"assignmentId">,
     .AsArgument = true,
     .Desc = "The ID of the assignment.",
     .Required = true},
};

// The list sent becomes the complete list, so roles to be kept must be sent again: to add
// publisher to an assignment with consumer and contributor, all three have to be given. Unlike in
// the create body, roles is not marked required. The assignee and its type have no option here;
// changing them takes a new assignment.
constexpr cmd::Option kSpaceAssignmentUpdateBody[] = {
    {.Name = "roles",
     .Typ = "string",
     .Path = L<"roles", "[]">,
     .Desc = "The roles of the assignment; they replace its whole list of roles.",
     .Values = L<"consumer", "contributor", "dataconsumer", "datapreview", "facilitator", "operator",
                 "producer", "publisher", "basicconsumer", "codeveloper">},
};

// The records hold only views of the constant data above.
constexpr cmd::Operation kRows[] = {
    {.Name = "space ls",
     .ModuleName = "spaces",
     .ShortDescription = "List spaces",
     .LongDescription = "List the spaces that the user can access. The `action` filter accepts only the "
                        "value publish, an empty `environment.name` or `environmentId` selects the spaces "
                        "that have no environment, `name` matches case-insensitively anywhere in a space's "
                        "name, `roles` and `type` take several values separated by commas, and `sort` takes "
                        "type, name or createdAt with an optional prefix + (ascending) or - (descending).",
     .PathTemplate = "/api/v1/spaces",
     .Method = "GET",
     .Options = {.Path = cmd::kPresentEmpty, .Query = kSpaceLsQuery},
     .IsListOperation = true},
    {.Name = "space create",
     .ModuleName = "spaces",
     .ShortDescription = "Create a space",
     .LongDescription = "Create a space. Space names must be unique, and the type data is meant only for the "
                        "spaces of data-integration projects.",
     .PathTemplate = "/api/v1/spaces",
     .Method = "POST",
     .ContentType = "application/json",
     .Options = {.Path = cmd::kPresentEmpty, .Body = kSpaceCreateBody}},
    {.Name = "space types",
     .ModuleName = "spaces",
     .ShortDescription = "List space types",
     .LongDescription = "List the types of spaces that the tenant offers: shared, managed and data.",
     .PathTemplate = "/api/v1/spaces/types",
     .Method = "GET",
     .Options = {.Path = cmd::kPresentEmpty},
     .IsListOperation = true},
    {.Name = "space rm",
     .ModuleName = "spaces",
     .ShortDescription = "Delete a space",
     .LongDescription = "Delete a space. Deleting a space leaves the content that is still in it without a "
                        "space, and when the tenant protects non-empty spaces from deletion the request is "
                        "rejected while the space still holds items.",
     .PathTemplate = "/api/v1/spaces/{spaceId}",
     .Method = "DELETE",
     .Options = {.Path = kSpaceRmPath}},
    {.Name = "space get",
     .ModuleName = "spaces",
     .ShortDescription = "Retrieve a space",
     .LongDescription = "Retrieve a single space by its ID.",
     .PathTemplate = "/api/v1/spaces/{spaceId}",
     .Method = "GET",
     .Options = {.Path = kSpaceRmPath}},
    {.Name = "space patch",
     .ModuleName = "spaces",
     .ShortDescription = "Update a space's properties",
     .LongDescription = "Update a space's name, owner or description through patch operations. A new name is "
                        "1 to 256 characters long and contains none of the characters double quote, "
                        "asterisk, question mark, less-than sign, greater-than sign, slash, vertical bar, "
                        "backslash and colon, and a new owner is given by user ID.",
     .PathTemplate = "/api/v1/spaces/{spaceId}",
     .Method = "PATCH",
     .ContentType = "application/json",
     .Options = {.Path = kSpaceRmPath, .Body = kSpacePatchBody}},
    {.Name = "space update",
     .ModuleName = "spaces",
     .ShortDescription = "Update a space",
     .LongDescription = "Update a space's name, description and owner.",
     .PathTemplate = "/api/v1/spaces/{spaceId}",
     .Method = "PUT",
     .ContentType = "application/json",
     .Options = {.Path = kSpaceRmPath, .Body = kSpaceUpdateBody}},
    {.Name = "space assignment ls",
     .ModuleName = "spaces",
     .ShortDescription = "List assignments for a space",
     .LongDescription =
         "List the assignments of a space, each giving a user, a group or a bot a list of roles in it. The "
         "owner of a space holds every assignable role without an assignment and is not listed.",
     .PathTemplate = "/api/v1/spaces/{spaceId}/assignments",
     .Method = "GET",
     .Options = {.Path = kSpaceAssignmentLsPath, .Query = kSpaceAssignmentLsQuery},
     .IsListOperation = true},
    {.Name = "space assignment create",
     .ModuleName = "spaces",
     .ShortDescription = "Assign a user or group to a space",
     .LongDescription = "Assign a user or group to a space with a list of roles. A space holds at most one "
                        "assignment for each user or group, its owner needs none, and the roles that can be "
                        "assigned in a space are those listed in the space's `meta.assignableRoles`.",
     .PathTemplate = "/api/v1/spaces/{spaceId}/assignments",
     .Method = "POST",
     .ContentType = "application/json",
     .Options = {.Path = kSpaceAssignmentLsPath, .Body = kSpaceAssignmentCreateBody}},
    {.Name = "space assignment rm",
     .ModuleName = "spaces",
     .ShortDescription = "Delete an assignment",
     .LongDescription = "Delete an assignment of a user, group or bot from a space.",
     .PathTemplate = "/api/v1/spaces/{spaceId}/assignments/{assignmentId}",
     .Method = "DELETE",
     .Options = {.Path = kSpaceAssignmentRmPath}},
    {.Name = "space assignment get",
     .ModuleName = "spaces",
     .ShortDescription = "Retrieve an assignment for a space",
     .LongDescription = "Retrieve a single assignment of a space by its ID.",
     .PathTemplate = "/api/v1/spaces/{spaceId}/assignments/{assignmentId}",
     .Method = "GET",
     .Options = {.Path = kSpaceAssignmentRmPath}},
    {.Name = "space assignment update",
     .ModuleName = "spaces",
     .ShortDescription = "Update an assignment for a space",
     .LongDescription = "Update the roles of an assignment for a space. The roles given replace the "
                        "assignment's whole list of roles.",
     .PathTemplate = "/api/v1/spaces/{spaceId}/assignments/{assignmentId}",
     .Method = "PUT",
     .ContentType = "application/json",
     .Options = {.Path = kSpaceAssignmentRmPath, .Body = kSpaceAssignmentUpdateBody}},
};

}  // namespace

// Copies the twelve records. Those whose template has no placeholder set Path to
// cmd::kPresentEmpty instead of leaving it out, and a new record of that kind should do the same.
// The template /api/v1/spaces/types lies beside /api/v1/spaces/{spaceId}, so a get with the ID
// types would lead to the same URL as `space types`.
std::vector<cmd::Operation> GetSpacesOperations() { return {std::begin(kRows), std::end(kRows)}; }

}  // namespace kivo::generated
