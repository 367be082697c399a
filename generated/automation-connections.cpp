// Commands for automation connections.
#include "generated/tables.h"

namespace kivo::generated {
namespace {

using cmd::L;

// One cursor option serves for paging, in place of the next and prev pair used by the audit
// events. The sort list holds four fields in three forms, bare, "+" and "-", so 12 values; a new
// field needs an entry in each of the three groups. The fields that filter accepts are given only
// in its Desc and repeated in the ls row's LongDescription, so both texts need the same change.
constexpr cmd::Option kAutomationConnectionLsQuery[] = {
    {.Name = "cursor",
     .Typ = "string",
     .Path = L<"cursor">,
     .Desc = "The cursor to the page of results to return."},
    {.Name = "filter",
     .Typ = "string",
     .Path = L<"filter">,
     .Desc = "A filter over the fields name, connectorId, ownerId and spaceId."},
    {.Name = "limit",
     .Typ = "int",
     .Path = L<"limit">,
     .Desc = "The maximum number of automation connections in one page."},
    {.Name = "listAll",
     .Typ = "bool",
     .Path = L<"listAll">,
     .Desc = "Set to true to list all connections; for tenant and analytics administrators only."},
    {.Name = "sort",
     .Typ = "string",
     .Path = L<"sort">,
     .Desc =
         "The field to sort by, optionally prefixed with \"+\" for ascending or \"-\" for descending order.",
     .Values = L<"id", "name", "createdAt", "updatedAt", "+id", "+name", "+createdAt", "+updatedAt", "-id",
                 "-name", "-createdAt", "-updatedAt">},
};

// The options params-name and params-value share the prefix "params", "[]", so together they
// describe one element of the list. With connector c1 and a parameter host set to db1, the body is
// {"connectorId": "c1", "params": [{"name": "host", "value": "db1"}]}. The deprecated params
// option addresses the same member but takes the complete array as JSON, hence its type "unknowns"
// and its path without "[]". Only connectorId is marked Required.
constexpr cmd::Option kAutomationConnectionCreateBody[] = {
    {.Name = "connectorId",
     .Typ = "string",
     .Path = L<"connectorId">,
     .Desc = "The ID of the connector from which the connection is made.",
     .Required = true},
    {.Name = "name", .Typ = "string", .Path = L<"name">, .Desc = "The name of the connection."},
    {.Name = "params-name",
     .Typ = "string",
     .Path = L<"params", "[]", "name">,
     .Desc = "The name of a parameter."},
    {.Name = "params-value",
     .Typ = "string",
     .Path = L<"params", "[]", "value">,
     .Desc = "The value of a parameter."},
    {.Name = "spaceId",
     .Typ = "string",
     .Path = L<"spaceId">,
     .Desc = "The ID of the space of the connection."},
    {.Name = "params",
     .Typ = "unknowns",
     .Path = L<"params">,
     .Desc = "The whole list of parameters, given as a JSON array.",
     .Deprecated = true},
};

// Every row that acts on one existing connection uses this array: rm, get, update, change-owner,
// change-space and check. A change to it therefore reaches six commands. The segment "id" in Path
// has to match {id} in their templates, including those that continue with /actions/. The longer
// Name is only for the command line, where id works as an alias.
constexpr cmd::Option kAutomationConnectionRmPath[] = {
    {.Name = "automation-connectionId",
     .Aliases = L<"id">,
     .Typ = "string",
     .Path = L<"id">,
     .AsArgument = true,
     .Desc = "The ID of the automation connection.",
     .Required = true},
};

// Sent in the query string, as in ?forced=true, because the DELETE row has no body. It is
// optional, and the rm command is the only one that takes it, so it is kept apart from the shared
// path array.
constexpr cmd::Option kAutomationConnectionRmQuery[] = {
    {.Name = "forced",
     .Typ = "bool",
     .Path = L<"forced">,
     .Desc = "Set to true to delete the connection even while automations use it."},
};

// Parameters are addressed by id here, whereas creation addresses them by name, so the two body
// tables cannot be merged. Changing parameter p7 to db2 gives {"params": [{"id": "p7", "value":
// "db2"}]}. There is no connectorId or spaceId among the options: the table offers no way to
// change the connector, and the space has its own command.
constexpr cmd::Option kAutomationConnectionUpdateBody[] = {
    {.Name = "name", .Typ = "string", .Path = L<"name">, .Desc = "The new name of the connection."},
    {.Name = "params-id",
     .Typ = "string",
     .Path = L<"params", "[]", "id">,
     .Desc = "The ID of a parameter to change."},
    {.Name = "params-value",
     .Typ = "string",
     .Path = L<"params", "[]", "value">,
     .Desc = "The value of a parameter."},
    {.Name = "params",
     .Typ = "unknowns",
     .Path = L<"params">,
     .Desc = "The whole list of parameters, given as a JSON array.",
     .Deprecated = true},
};

// The new owner goes in the body, while the connection itself is named by the {id} in the URL;
// userId is thus the receiving user, not the present owner.
constexpr cmd::Option kAutomationConnectionChangeOwnerBody[] = {
    {.Name = "userId", .Typ = "string", .Path = L<"userId">, .Desc = "The ID of the new owner."},
};

// Has the same form as the owner change: the URL selects the connection and the body, such as
// {"spaceId": "s2"}, names the destination.
constexpr cmd::Option kAutomationConnectionChangeSpaceBody[] = {
    {.Name = "spaceId", .Typ = "string", .Path = L<"spaceId">, .Desc = "The ID of the new space."},
};

// The records hold only views of the constant data above.
constexpr cmd::Operation kRows[] = {
    {.Name = "automation-connection ls",
     .ModuleName = "automation-connections",
     .ShortDescription = "List automation connections",
     .LongDescription =
         "List automation connections. --filter accepts the fields name, connectorId, ownerId and spaceId, "
         "and --listAll lists all connections, for tenant and analytics administrators only.",
     .PathTemplate = "/api/v1/automation-connections",
     .Method = "GET",
     .Options = {.Path = cmd::kPresentEmpty, .Query = kAutomationConnectionLsQuery},
     .Deprecated = true,
     .IsListOperation = true,
     .DeprecatedNames = L<"automation-connections">},
    {.Name = "automation-connection create",
     .ModuleName = "automation-connections",
     .ShortDescription = "Create an automation connection",
     .LongDescription = "Create an automation connection. The connection is made from the connector given by "
                        "--connectorId, and each parameter is given by its name and value.",
     .PathTemplate = "/api/v1/automation-connections",
     .Method = "POST",
     .ContentType = "application/json",
     .Options = {.Path = cmd::kPresentEmpty, .Body = kAutomationConnectionCreateBody},
     .Deprecated = true},
    {.Name = "automation-connection rm",
     .ModuleName = "automation-connections",
     .ShortDescription = "Delete an automation connection",
     .LongDescription = "Delete an automation connection. With --forced the connection is deleted even while "
                        "automations use it.",
     .PathTemplate = "/api/v1/automation-connections/{id}",
     .Method = "DELETE",
     .Options = {.Path = kAutomationConnectionRmPath, .Query = kAutomationConnectionRmQuery},
     .Deprecated = true},
    {.Name = "automation-connection get",
     .ModuleName = "automation-connections",
     .ShortDescription = "Get an automation connection",
     .LongDescription = "Get an automation connection.",
     .PathTemplate = "/api/v1/automation-connections/{id}",
     .Method = "GET",
     .Options = {.Path = kAutomationConnectionRmPath},
     .Deprecated = true},
    {.Name = "automation-connection update",
     .ModuleName = "automation-connections",
     .ShortDescription = "Update an automation connection",
     .LongDescription = "Update an automation connection. Each parameter to change is given by its "
                        "identifier and its new value.",
     .PathTemplate = "/api/v1/automation-connections/{id}",
     .Method = "PUT",
     .ContentType = "application/json",
     .Options = {.Path = kAutomationConnectionRmPath, .Body = kAutomationConnectionUpdateBody},
     .Deprecated = true},
    {.Name = "automation-connection change-owner",
     .ModuleName = "automation-connections",
     .ShortDescription = "Change automation connection owner",
     .LongDescription = "Change automation connection owner.",
     .PathTemplate = "/api/v1/automation-connections/{id}/actions/change-owner",
     .Method = "POST",
     .ContentType = "application/json",
     .Options = {.Path = kAutomationConnectionRmPath, .Body = kAutomationConnectionChangeOwnerBody},
     .Deprecated = true},
    {.Name = "automation-connection change-space",
     .ModuleName = "automation-connections",
     .ShortDescription = "Change automation connection space",
     .LongDescription = "Change automation connection space.",
     .PathTemplate = "/api/v1/automation-connections/{id}/actions/change-space",
     .Method = "POST",
     .ContentType = "application/json",
     .Options = {.Path = kAutomationConnectionRmPath, .Body = kAutomationConnectionChangeSpaceBody},
     .Deprecated = true},
    {.Name = "automation-connection check",
     .ModuleName = "automation-connections",
     .ShortDescription = "Check automation connection",
     .LongDescription =
         "Check automation connection. The check validates the connection and reports its status.",
     .PathTemplate = "/api/v1/automation-connections/{id}/actions/check",
     .Method = "POST",
     .Options = {.Path = kAutomationConnectionRmPath},
     .Deprecated = true},
};

}  // namespace

// Every row returned here is marked Deprecated, and the flag is set per row, so a row added
// without it would appear as a current command. The ls row also carries DeprecatedNames, which
// records the plural automation-connections as an older name for that command.
std::vector<cmd::Operation> GetAutomationConnectionsOperations() {
  // Copies the full table in order; the option arrays are shared between the copies, not
  // duplicated.
  return {std::begin(kRows), std::end(kRows)};
}

}  // namespace kivo::generated
