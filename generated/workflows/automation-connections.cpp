// Operations of the workflows group's automation-connections resource.
#include "generated/tables.h"

namespace kivo::generated::workflows {
namespace {

using cmd::L;

// Describes the commands for automation connections as constant rows, which
// GetAutomationConnectionsOperations copies for its caller. Each row carries this namespace value,
// and workflows also begins its command name and follows /api in its address, so the three have to
// agree. A connection is created from a connector and then addressed by {id}. Its owner and its
// space are changed by POST actions of their own and not by the update row. ContentType is set
// exactly on the rows that have a Body, so the check action, a POST without one, leaves it out.
constexpr cmd::Strings kNamespace = L<"workflows">;

// Paging goes by cursor: the value returned with one page is passed in to get the next. The sort
// Values are four fields in three forms each, plain, plus and minus, which makes twelve; a new
// field needs all three. The filter also accepts connectorId, ownerId and spaceId, which are not
// sort fields.
constexpr cmd::Option kAutomationConnectionLsQuery[] = {
    {.Name = "cursor",
     .Typ = "string",
     .Path = L<"cursor">,
     .Desc = "The page cursor. Cursor returned by the previous request."},
    {.Name = "filter",
     .Typ = "string",
     .Path = L<"filter">,
     .Desc =
         "A filter expression that selects the results. Criteria on name, connectorId, ownerId or spaceId."},
    {.Name = "limit", .Typ = "int", .Path = L<"limit">, .Desc = "The maximum number of results to return."},
    {.Name = "listAll",
     .Typ = "bool",
     .Path = L<"listAll">,
     .Desc = "List all. True lists all connections; for tenant and analytics administrators only."},
    {.Name = "sort",
     .Typ = "string",
     .Path = L<"sort">,
     .Desc = "The field to sort the results by. A leading minus sorts descending, a leading plus ascending.",
     .Values = L<"id", "name", "createdAt", "updatedAt", "+id", "+name", "+createdAt", "+updatedAt", "-id",
                 "-name", "-createdAt", "-updatedAt">},
};

// params-name and params-value share the prefix params, [], so they fill the same array element:
// two parameters give two objects, each with a name and a value. Only connectorId is required. It
// appears in no other body here, so these commands set the connector only at creation.
constexpr cmd::Option kAutomationConnectionCreateBody[] = {
    {.Name = "connectorId",
     .Typ = "string",
     .Path = L<"connectorId">,
     .Desc = "The ID of the connector.",
     .Required = true},
    {.Name = "name", .Typ = "string", .Path = L<"name">, .Desc = "The name."},
    {.Name = "params-name",
     .Typ = "string",
     .Path = L<"params", "[]", "name">,
     .Desc = "Name in each element of params."},
    {.Name = "params-value",
     .Typ = "string",
     .Path = L<"params", "[]", "value">,
     .Desc = "Value in each element of params."},
    {.Name = "spaceId", .Typ = "string", .Path = L<"spaceId">, .Desc = "The ID of the space."},
};

// Shared by the six rows whose address contains {id}: rm, get, update, change-owner, change-space
// and check. Path has to match that placeholder, so renaming either one means changing the other
// everywhere.
constexpr cmd::Option kAutomationConnectionRmPath[] = {
    {.Name = "automation-connectionId",
     .Aliases = L<"id">,
     .Typ = "string",
     .Path = L<"id">,
     .AsArgument = true,
     .Desc = "The ID of the automation connection.",
     .Required = true},
};

// The only query option outside the list command. It travels in the address of the DELETE, next to
// the path option, so the rm row needs neither a Body nor a ContentType.
constexpr cmd::Option kAutomationConnectionRmQuery[] = {
    {.Name = "forced",
     .Typ = "bool",
     .Path = L<"forced">,
     .Desc = "Force the deletion. True deletes the connection even while automations use it."},
};

// Parameters are named by id here, whereas the create body names them by name, so the two arrays
// are not interchangeable. A new value for one parameter is an element of params with its id and
// the value. Neither the connector nor the space can be given.
constexpr cmd::Option kAutomationConnectionUpdateBody[] = {
    {.Name = "name", .Typ = "string", .Path = L<"name">, .Desc = "The name."},
    {.Name = "params-id",
     .Typ = "string",
     .Path = L<"params", "[]", "id">,
     .Desc = "ID in each element of params."},
    {.Name = "params-value",
     .Typ = "string",
     .Path = L<"params", "[]", "value">,
     .Desc = "Value in each element of params."},
};

// The key is userId, although the list filter calls the same role ownerId. The connection itself
// comes from the path option.
constexpr cmd::Option kAutomationConnectionChangeOwnerBody[] = {
    {.Name = "userId",
     .Typ = "string",
     .Path = L<"userId">,
     .Desc = "The ID of the user who becomes the owner of the connection."},
};

// An empty spaceId has a meaning of its own, the owner's personal space. Treating an empty string
// as a missing value would take away the way to move a connection back there.
constexpr cmd::Option kAutomationConnectionChangeSpaceBody[] = {
    {.Name = "spaceId",
     .Typ = "string",
     .Path = L<"spaceId">,
     .Desc = "The ID of the space. Empty moves the connection to the owner's personal space."},
};

}  // namespace

// Takes no input and reads only constants, so repeated calls give equal vectors. The caller owns
// the result.
std::vector<cmd::Operation> GetAutomationConnectionsOperations() {
  // Being static constexpr, the table is a compile-time constant with static storage and is not
  // rebuilt on the stack at each call. That requires the option arrays and kNamespace to be
  // constants too, declared before this function.
  static constexpr cmd::Operation kRows[] = {
      {.Name = "workflows automation-connection ls",
       .ModuleName = "automation-connections",
       .ShortDescription = "Lists automation connections",
       .LongDescription = "Lists automation connections.",
       .PathTemplate = "/api/workflows/automation-connections",
       .Method = "GET",
       .Options = {.Path = cmd::kPresentEmpty, .Query = kAutomationConnectionLsQuery},
       .IsListOperation = true,
       .Namespace = kNamespace},
      {.Name = "workflows automation-connection create",
       .ModuleName = "automation-connections",
       .ShortDescription = "Creates an automation connection from a connector",
       .LongDescription = "Creates an automation connection from a connector.",
       .PathTemplate = "/api/workflows/automation-connections",
       .Method = "POST",
       .ContentType = "application/json",
       .Options = {.Path = cmd::kPresentEmpty, .Body = kAutomationConnectionCreateBody},
       .Namespace = kNamespace},
      {.Name = "workflows automation-connection rm",
       .ModuleName = "automation-connections",
       .ShortDescription = "Deletes an automation connection",
       .LongDescription = "Deletes an automation connection.",
       .PathTemplate = "/api/workflows/automation-connections/{id}",
       .Method = "DELETE",
       .Options = {.Path = kAutomationConnectionRmPath, .Query = kAutomationConnectionRmQuery},
       .Namespace = kNamespace},
      {.Name = "workflows automation-connection get",
       .ModuleName = "automation-connections",
       .ShortDescription = "Reads one automation connection",
       .LongDescription = "Reads one automation connection.",
       .PathTemplate = "/api/workflows/automation-connections/{id}",
       .Method = "GET",
       .Options = {.Path = kAutomationConnectionRmPath},
       .Namespace = kNamespace},
      {.Name = "workflows automation-connection update",
       .ModuleName = "automation-connections",
       .ShortDescription = "Changes an automation connection",
       .LongDescription = "Changes an automation connection.",
       .PathTemplate = "/api/workflows/automation-connections/{id}",
       .Method = "PUT",
       .ContentType = "application/json",
       .Options = {.Path = kAutomationConnectionRmPath, .Body = kAutomationConnectionUpdateBody},
       .Namespace = kNamespace},
      {.Name = "workflows automation-connection change-owner",
       .ModuleName = "automation-connections",
       .ShortDescription = "Gives the connection a new owner",
       .LongDescription = "Gives the connection a new owner.",
       .PathTemplate = "/api/workflows/automation-connections/{id}/actions/change-owner",
       .Method = "POST",
       .ContentType = "application/json",
       .Options = {.Path = kAutomationConnectionRmPath, .Body = kAutomationConnectionChangeOwnerBody},
       .Namespace = kNamespace},
      {.Name = "workflows automation-connection change-space",
       .ModuleName = "automation-connections",
       .ShortDescription = "Moves the connection to another space",
       .LongDescription = "Moves the connection to another space.",
       .PathTemplate = "/api/workflows/automation-connections/{id}/actions/change-space",
       .Method = "POST",
       .ContentType = "application/json",
       .Options = {.Path = kAutomationConnectionRmPath, .Body = kAutomationConnectionChangeSpaceBody},
       .Namespace = kNamespace},
      {.Name = "workflows automation-connection check",
       .ModuleName = "automation-connections",
       .ShortDescription = "Checks the connection and its status",
       .LongDescription = "Checks the connection and its status.",
       .PathTemplate = "/api/workflows/automation-connections/{id}/actions/check",
       .Method = "POST",
       .Options = {.Path = kAutomationConnectionRmPath},
       .Namespace = kNamespace},
  };
  // The two pointers select the range constructor of the vector, which copies the eight rows in
  // table order.
  return {std::begin(kRows), std::end(kRows)};
}

}  // namespace kivo::generated::workflows
