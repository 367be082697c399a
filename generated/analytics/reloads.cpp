// Operations of the analytics group's reloads resource.
#include "generated/tables.h"

namespace kivo::generated::analytics {
namespace {

using cmd::L;

// Kept in step with the first word of every Name in the rows below, since the group is written out
// in both places.
constexpr cmd::Strings kNamespace = L<"analytics">;

// Paging uses opaque string cursors, and the rule that next and prev exclude each other is stated
// only in their Desc texts, not by a field of the entries. The sort list spells out every accepted
// form: four fields, each bare, with "+" and with "-", which makes 12 values. A new sortable field
// therefore needs three new entries, such as "status", "+status" and "-status".
constexpr cmd::Option kReloadLsQuery[] = {
    {.Name = "appId", .Typ = "string", .Path = L<"appId">, .Desc = "The ID of the app. A UUID."},
    {.Name = "filter",
     .Typ = "string",
     .Path = L<"filter">,
     .Desc = "A filter expression that selects the results. SCIM filter (RFC 7644 section 3.4.2.2) over "
             "status, partial and type; operator eq."},
    {.Name = "limit",
     .Typ = "int",
     .Path = L<"limit">,
     .Desc = "The maximum number of results to return. 1 to 100."},
    {.Name = "log", .Typ = "bool", .Path = L<"log">, .Desc = "Include the log. True includes the log field."},
    {.Name = "next",
     .Typ = "string",
     .Path = L<"next">,
     .Desc = "The position of the next page. Page cursor; not together with prev."},
    {.Name = "partial", .Typ = "bool", .Path = L<"partial">, .Desc = "Reload only part of the data."},
    {.Name = "prev",
     .Typ = "string",
     .Path = L<"prev">,
     .Desc = "The position of the previous page. Page cursor; not together with next."},
    {.Name = "sort",
     .Typ = "string",
     .Path = L<"sort">,
     .Desc = "The field to sort the results by. \"+\" ascending, \"-\" descending.",
     .Values = L<"creationTime", "+creationTime", "-creationTime", "status", "+status", "-status",
                 "startTime", "+startTime", "-startTime", "endTime", "+endTime", "-endTime">},
};

// Only appId is marked Required, so the smallest body is {"appId": "..."}. The second segment "{}"
// in the path of variables marks a map with free keys, where the other entries name a plain
// member; two variables would give {"variables": {"a": "1", "b": "2"}}. The limits of 20 variables
// and 256 bytes count UTF-8 bytes, so a name with accented letters reaches the limit with fewer
// characters.
constexpr cmd::Option kReloadCreateBody[] = {
    {.Name = "appId", .Typ = "string", .Path = L<"appId">, .Desc = "The ID of the app.", .Required = true},
    {.Name = "partial",
     .Typ = "bool",
     .Path = L<"partial">,
     .Desc = "Reload only part of the data. False when left out."},
    {.Name = "resourceId", .Typ = "string", .Path = L<"resourceId">, .Desc = "The ID of the resource."},
    {.Name = "resourceType",
     .Typ = "string",
     .Path = L<"resourceType">,
     .Desc = "Resource type.",
     .Values = L<"api", "reload-tasks", "tasks", "automate">},
    {.Name = "variables",
     .Typ = "string",
     .Path = L<"variables", "{}">,
     .Desc = "Variables. A map of load-script variables; at most 20; each name and value at most 256 bytes "
             "in UTF-8."},
    {.Name = "weight",
     .Typ = "int",
     .Path = L<"weight">,
     .Desc = "Weight. Higher is scheduled sooner among the tenant's reloads; always 1 for a personal app."},
};

// Shared by the get and cancel rows, so a change here alters both commands. The segment in Path
// has to equal the placeholder {reloadId} in their PathTemplate. AsArgument makes the ID a
// positional argument instead of a named flag.
constexpr cmd::Option kReloadGetPath[] = {
    {.Name = "reloadId",
     .Typ = "string",
     .Path = L<"reloadId">,
     .AsArgument = true,
     .Desc = "The ID of the reload.",
     .Required = true},
};

}  // namespace

std::vector<cmd::Operation> GetReloadsOperations() {
  // The ls and create rows use the same URL and are told apart by GET and POST. Cancel is a POST
  // without a body, so it has neither Body nor ContentType. Rows whose URL has no placeholder set
  // Path to kPresentEmpty explicitly. Designated initializers must follow the order in which the
  // struct declares its fields, so a new field cannot be added at just any position.
  static constexpr cmd::Operation kRows[] = {
      {.Name = "analytics reload ls",
       .ModuleName = "reloads",
       .ShortDescription = "Finds the reloads the user may see, optionally of one app",
       .LongDescription = "Finds the reloads the user may see, optionally of one app.",
       .PathTemplate = "/api/analytics/reloads",
       .Method = "GET",
       .Options = {.Path = cmd::kPresentEmpty, .Query = kReloadLsQuery},
       .IsListOperation = true,
       .Namespace = kNamespace},
      {.Name = "analytics reload create",
       .ModuleName = "reloads",
       .ShortDescription = "Queues a reload of an app, which runs asynchronously",
       .LongDescription = "Queues a reload of an app, which runs asynchronously.",
       .PathTemplate = "/api/analytics/reloads",
       .Method = "POST",
       .ContentType = "application/json",
       .Options = {.Path = cmd::kPresentEmpty, .Body = kReloadCreateBody},
       .Namespace = kNamespace},
      {.Name = "analytics reload get",
       .ModuleName = "reloads",
       .ShortDescription = "Gets one reload record",
       .LongDescription = "Gets one reload record.",
       .PathTemplate = "/api/analytics/reloads/{reloadId}",
       .Method = "GET",
       .Options = {.Path = kReloadGetPath},
       .Namespace = kNamespace},
      {.Name = "analytics reload cancel",
       .ModuleName = "reloads",
       .ShortDescription = "Cancels a queued or running reload",
       .LongDescription = "Cancels a queued or running reload.",
       .PathTemplate = "/api/analytics/reloads/{reloadId}/actions/cancel",
       .Method = "POST",
       .Options = {.Path = kReloadGetPath},
       .Namespace = kNamespace},
  };
  // Copying a row does not copy its option arrays; they have static storage, so the copies stay
  // usable after the return.
  return {std::begin(kRows), std::end(kRows)};
}

}  // namespace kivo::generated::analytics
