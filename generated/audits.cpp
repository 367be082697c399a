// Commands for audit events.
#include "generated/tables.h"

namespace kivo::generated {
namespace {

using cmd::L;

// Several filters pack more than one value into a single string. The eventTime filter joins start
// and end with a slash, so January 2024 is 2024-01-01T00:00:00Z/2024-02-01T00:00:00Z, and id joins
// event IDs with commas, as in a1,b2. Neither path has a "[]" segment, so each is one query
// parameter. The sort entry has no Values list, which leaves its accepted fields documented in
// Desc alone; a new sortable field has to be added to that text. The next and prev cursors exclude
// each other.
constexpr cmd::Option kAuditLsQuery[] = {
    {.Name = "eventTime",
     .Typ = "string",
     .Path = L<"eventTime">,
     .Desc = "An ISO 8601 interval of a start and an end time, such as "
             "2024-01-01T00:00:00Z/2024-02-01T00:00:00Z."},
    {.Name = "eventType",
     .Typ = "string",
     .Path = L<"eventType">,
     .Desc = "Lists only the events of these types, as listed by audit types."},
    {.Name = "id", .Typ = "string", .Path = L<"id">, .Desc = "A comma-separated list of event IDs."},
    {.Name = "limit",
     .Typ = "int",
     .Path = L<"limit">,
     .Desc = "The maximum number of audit events in one page."},
    {.Name = "next",
     .Typ = "string",
     .Path = L<"next">,
     .Desc = "The cursor to the next page of results; not given together with --prev."},
    {.Name = "prev",
     .Typ = "string",
     .Path = L<"prev">,
     .Desc = "The cursor to the previous page of results; not given together with --next."},
    {.Name = "sort",
     .Typ = "string",
     .Path = L<"sort">,
     .Desc = "The field to sort by: source, eventType or eventTime, preceded by \"+\" for ascending or \"-\" "
             "for descending order; newest first when not given."},
    {.Name = "source",
     .Typ = "string",
     .Path = L<"source">,
     .Desc = "Lists only the events from these sources, as listed by audit sources."},
    {.Name = "userId",
     .Typ = "string",
     .Path = L<"userId">,
     .Desc = "Lists only the events of the user with this ID."},
};

// The archive is read one whole day at a time, which is why date is Required and there is no limit
// or cursor. It takes a plain date such as 2024-01-31, not the interval form that eventTime uses
// in the recent events list.
constexpr cmd::Option kAuditArchiveQuery[] = {
    {.Name = "date",
     .Typ = "string",
     .Path = L<"date">,
     .Desc = "The day whose archived events to list, as a date such as 2024-01-31.",
     .Required = true},
};

// The positional argument is named auditId, with id as its alias, and Path repeats the placeholder
// {id} of the audit get template. This id names exactly one event and is part of the URL, unlike
// the id filter of audit ls, which is a query parameter and may hold a list.
constexpr cmd::Option kAuditGetPath[] = {
    {.Name = "auditId",
     .Aliases = L<"id">,
     .Typ = "string",
     .Path = L<"id">,
     .AsArgument = true,
     .Desc = "The ID of the audit event.",
     .Required = true},
};

// The records hold only views of the constant data above.
constexpr cmd::Operation kRows[] = {
    {.Name = "audit ls",
     .ModuleName = "audits",
     .ShortDescription = "List recent audit events",
     .LongDescription = "List recent audit events. --eventTime takes an ISO 8601 interval of a start and an "
                        "end time, --id a comma-separated list of event identifiers, and --next and --prev "
                        "are page cursors of which at most one is given.",
     .PathTemplate = "/api/v1/audits",
     .Method = "GET",
     .Options = {.Path = cmd::kPresentEmpty, .Query = kAuditLsQuery},
     .IsListOperation = true},
    {.Name = "audit fetch-consumption-app",
     .ModuleName = "audits",
     .ShortDescription = "Export consumption app",
     .LongDescription = "Export consumption app. The response is an app file with the usage data of the "
                        "tenant's subscription, refreshed once a day, which the service gives only to tenant "
                        "administrators of capacity subscriptions.",
     .PathTemplate = "/api/v1/audits/actions/fetch-consumption-app",
     .Method = "POST",
     .Options = {.Path = cmd::kPresentEmpty},
     .HasBinaryResponse = true},
    {.Name = "audit archive",
     .ModuleName = "audits",
     .ShortDescription = "List archived audit events",
     .LongDescription = "List archived audit events. It returns all archived events of the day given by "
                        "--date as one JSON array; the archive holds events for the tenant's whole lifetime.",
     .PathTemplate = "/api/v1/audits/archive",
     .Method = "GET",
     .Options = {.Path = cmd::kPresentEmpty, .Query = kAuditArchiveQuery},
     .IsListOperation = true},
    {.Name = "audit settings",
     .ModuleName = "audits",
     .ShortDescription = "Get server configuration options",
     .LongDescription = "Get server configuration options.",
     .PathTemplate = "/api/v1/audits/settings",
     .Method = "GET",
     .Options = {.Path = cmd::kPresentEmpty}},
    {.Name = "audit sources",
     .ModuleName = "audits",
     .ShortDescription = "List possible event sources",
     .LongDescription = "Lists the possible event sources: the values that --source of audit ls accepts.",
     .PathTemplate = "/api/v1/audits/sources",
     .Method = "GET",
     .Options = {.Path = cmd::kPresentEmpty},
     .IsListOperation = true},
    {.Name = "audit types",
     .ModuleName = "audits",
     .ShortDescription = "List possible event types",
     .LongDescription = "Lists the possible event types: the values that --eventType of audit ls accepts.",
     .PathTemplate = "/api/v1/audits/types",
     .Method = "GET",
     .Options = {.Path = cmd::kPresentEmpty},
     .IsListOperation = true},
    {.Name = "audit get",
     .ModuleName = "audits",
     .ShortDescription = "Get a specific audit event",
     .LongDescription = "Get a specific audit event.",
     .PathTemplate = "/api/v1/audits/{id}",
     .Method = "GET",
     .Options = {.Path = kAuditGetPath}},
};

}  // namespace

// Returns copies of the rows in table order. The table's flags tell the kinds of response apart:
// ls, archive, sources and types are list operations, settings and get return a single result, and
// fetch-consumption-app sets HasBinaryResponse because it delivers an app file instead of JSON.
// That last row is a POST without a body, so it sets no ContentType. The name kRows can recur in
// other source files because the unnamed namespace keeps it local.
std::vector<cmd::Operation> GetAuditsOperations() { return {std::begin(kRows), std::end(kRows)}; }

}  // namespace kivo::generated
