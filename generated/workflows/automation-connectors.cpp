// Operations of the workflows group's automation-connectors resource.
#include "generated/tables.h"

namespace kivo::generated::workflows {
namespace {

using cmd::L;

// Describes the read-only commands for automation connectors as constant rows, which
// GetAutomationConnectorsOperations copies for its caller. All three are GET requests, so no row
// has a Body or ContentType. Each row carries this namespace value, which matches the first word
// of its name and the segment after /api.
constexpr cmd::Strings kNamespace = L<"workflows">;

// Narrower than the list options for connections: the filter works on name only, and sorting
// covers id and name, each plain or with a sign, six values in all.
constexpr cmd::Option kAutomationConnectorLsQuery[] = {
    {.Name = "cursor",
     .Typ = "string",
     .Path = L<"cursor">,
     .Desc = "The page cursor. Cursor returned by the previous request."},
    {.Name = "filter",
     .Typ = "string",
     .Path = L<"filter">,
     .Desc = "A filter expression that selects the results. Criteria on name."},
    {.Name = "limit", .Typ = "int", .Path = L<"limit">, .Desc = "The maximum number of results to return."},
    {.Name = "sort",
     .Typ = "string",
     .Path = L<"sort">,
     .Desc = "The field to sort the results by. A leading minus sorts descending, a leading plus ascending.",
     .Values = L<"id", "-id", "+id", "name", "+name", "-name">},
};

// Used by the get row and the webhook configuration row. Path must equal the placeholder
// {connectorId} in both addresses.
constexpr cmd::Option kAutomationConnectorGetPath[] = {
    {.Name = "automation-connectorId",
     .Aliases = L<"connectorId">,
     .Typ = "string",
     .Path = L<"connectorId">,
     .AsArgument = true,
     .Desc = "The ID of the automation connector.",
     .Required = true},
};

}  // namespace

// Returns the commands as a vector that the caller owns; the table itself stays constant.
std::vector<cmd::Operation> GetAutomationConnectorsOperations() {
  // The webhook configuration command ends in ls but is not marked IsListOperation, since it reads
  // the configuration of one connector.
  static constexpr cmd::Operation kRows[] = {
      {.Name = "workflows automation-connector ls",
       .ModuleName = "automation-connectors",
       .ShortDescription = "Lists automation connectors",
       .LongDescription = "Lists automation connectors.",
       .PathTemplate = "/api/workflows/automation-connectors",
       .Method = "GET",
       .Options = {.Path = cmd::kPresentEmpty, .Query = kAutomationConnectorLsQuery},
       .IsListOperation = true,
       .Namespace = kNamespace},
      {.Name = "workflows automation-connector get",
       .ModuleName = "automation-connectors",
       .ShortDescription = "Reads one connector in full",
       .LongDescription = "Reads one connector in full.",
       .PathTemplate = "/api/workflows/automation-connectors/{connectorId}",
       .Method = "GET",
       .Options = {.Path = kAutomationConnectorGetPath},
       .Namespace = kNamespace},
      {.Name = "workflows automation-connector webhook configuration ls",
       .ModuleName = "automation-connectors",
       .ShortDescription = "Reads the webhook configuration of a connector",
       .LongDescription = "Reads the webhook configuration of a connector.",
       .PathTemplate = "/api/workflows/automation-connectors/{connectorId}/webhooks/configuration",
       .Method = "GET",
       .Options = {.Path = kAutomationConnectorGetPath},
       .Namespace = kNamespace},
  };
  // Copies the rows in table order; their option arrays stay shared and are not duplicated.
  return {std::begin(kRows), std::end(kRows)};
}

}  // namespace kivo::generated::workflows
