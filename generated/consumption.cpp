// Commands for the executions counted against the tenant's capacity.
#include "generated/tables.h"

namespace kivo::generated {
namespace {

using cmd::L;

// Both periodsToInclude and sort end in "[]", so they are lists: current and previous can be asked
// for together, and several sort keys can be combined. The two sort fields appear bare, with "+"
// and with "-", which makes six accepted values. The filter is a full SCIM expression with an
// operator and a value, not just a field name. Paging can go by offset or by cursor; with a limit
// of 50, an offset of 100 starts at the third page.
constexpr cmd::Option kConsumptionExecutionsQuery[] = {
    {.Name = "actionToBlock", .Typ = "string", .Path = L<"actionToBlock">},
    {.Name = "filter",
     .Typ = "string",
     .Path = L<"filter">,
     .Desc = "A SCIM filter expression (RFC 7644) over the fields of the executions."},
    {.Name = "limit",
     .Typ = "int",
     .Path = L<"limit">,
     .Desc = "The maximum number of executions in one page."},
    {.Name = "offset", .Typ = "int", .Path = L<"offset">, .Desc = "The number of executions to skip."},
    {.Name = "page",
     .Typ = "string",
     .Path = L<"page">,
     .Desc = "The cursor to the page of results to return."},
    {.Name = "periodsToInclude",
     .Typ = "string",
     .Path = L<"periodsToInclude", "[]">,
     .Desc = "The periods to return, whatever period type, start and end are asked for.",
     .Values = L<"current", "previous">},
    {.Name = "sort",
     .Typ = "string",
     .Path = L<"sort", "[]">,
     .Values = L<"periodstart", "-periodstart", "+periodstart", "periodend", "-periodend", "+periodend">},
};

// The records hold only views of the constant data above.
constexpr cmd::Operation kRows[] = {
    {.Name = "consumption executions",
     .ModuleName = "consumption",
     .ShortDescription = "Retrieves the list of executions on an specific tenant",
     .LongDescription = "Retrieves the list of executions on an specific tenant. --filter takes a SCIM "
                        "filter expression (RFC 7644) over the execution's fields, and --periodsToInclude "
                        "names the periods to return whatever period type, start and end are asked for.",
     .PathTemplate = "/api/v1/consumption/executions",
     .Method = "GET",
     .Options = {.Path = cmd::kPresentEmpty, .Query = kConsumptionExecutionsQuery}},
};

}  // namespace

// Returns a vector even though there is a single command, so this resource has the same signature
// as the others.
std::vector<cmd::Operation> GetConsumptionOperations() { return {std::begin(kRows), std::end(kRows)}; }

}  // namespace kivo::generated
