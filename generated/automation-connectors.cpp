// Commands for automation connectors.
#include "generated/tables.h"

namespace kivo::generated {
namespace {

using cmd::L;

// Each sortable field needs three entries in Values: bare, "+" and "-". The two fields id and name
// therefore give six, and a new field would add three more. The filter differs from a full
// expression: it takes a field name and nothing else, as the long description of the command also
// says.
constexpr cmd::Option kAutomationConnectorLsQuery[] = {
    {.Name = "cursor",
     .Typ = "string",
     .Path = L<"cursor">,
     .Desc = "The cursor to the page of results to return."},
    {.Name = "filter", .Typ = "string", .Path = L<"filter">, .Desc = "A filter on the field name."},
    {.Name = "limit",
     .Typ = "int",
     .Path = L<"limit">,
     .Desc = "The maximum number of automation connectors in one page."},
    {.Name = "sort",
     .Typ = "string",
     .Path = L<"sort">,
     .Desc =
         "The field to sort by, optionally prefixed with \"+\" for ascending or \"-\" for descending order.",
     .Values = L<"id", "-id", "+id", "name", "+name", "-name">},
};

// The records hold only views of the constant data above.
constexpr cmd::Operation kRows[] = {
    {.Name = "automation-connector ls",
     .ModuleName = "automation-connectors",
     .ShortDescription = "List automation connectors",
     .LongDescription = "List automation connectors. --filter accepts the field name alone.",
     .PathTemplate = "/api/v1/automation-connectors",
     .Method = "GET",
     .Options = {.Path = cmd::kPresentEmpty, .Query = kAutomationConnectorLsQuery},
     .Deprecated = true,
     .IsListOperation = true},
};

}  // namespace

// Builds a new vector on each call, so a caller may reorder or drop records without changing
// kRows.
std::vector<cmd::Operation> GetAutomationConnectorsOperations() {
  // Copying a record copies its views, not the option tables they point at.
  return {std::begin(kRows), std::end(kRows)};
}

}  // namespace kivo::generated
