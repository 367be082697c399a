// Operations of the reloads resource.
#include "generated/tables.h"

namespace kivo::generated {
namespace {

using cmd::L;

// The Values of sort are four fields in three forms each, plain, "+" and "-", which makes twelve
// entries; a new field needs all three. The filter expression accepts only the operator eq, over
// status, partial and type, so a time range cannot be asked for there. As next and prev are
// separate entries, their exclusion is stated in both texts.
constexpr cmd::Option kReloadLsQuery[] = {
    {.Name = "appId",
     .Typ = "string",
     .Path = L<"appId">,
     .Desc = "UUID of the app whose reload history is searched. Tenant administrators may leave it out to "
             "list all reload history of the tenant.",
     .Required = true},
    {.Name = "filter",
     .Typ = "string",
     .Path = L<"filter">,
     .Desc = "SCIM filter expression (syntax of RFC 7644 section 3.4.2.2) over the attributes status, "
             "partial and type, with the operator eq."},
    {.Name = "limit",
     .Typ = "int",
     .Path = L<"limit">,
     .Desc = "Maximum number of resources returned for one request: an integer from 1 to 100 inclusive."},
    {.Name = "log",
     .Typ = "bool",
     .Path = L<"log">,
     .Desc = "Whether each reload includes its log field; \"log=true\" includes it."},
    {.Name = "next",
     .Typ = "string",
     .Path = L<"next">,
     .Desc = "Cursor to the next page of resources; give either next or prev, not both."},
    {.Name = "partial",
     .Typ = "bool",
     .Path = L<"partial">,
     .Desc = "Searches for partial or for full reloads."},
    {.Name = "prev",
     .Typ = "string",
     .Path = L<"prev">,
     .Desc = "Cursor to the previous page of resources; give either next or prev, not both."},
    {.Name = "sort",
     .Typ = "string",
     .Path = L<"sort">,
     .Desc = "Field to sort by; a \"+\" or \"-\" prefix gives the sort order.",
     .Values = L<"creationTime", "+creationTime", "-creationTime", "status", "+status", "-status",
                 "startTime", "+startTime", "-startTime", "endTime", "+endTime", "-endTime">},
};

// Only appId is Required. The "{}" segment after variables marks a map from names to values,
// unlike the "[]" that marks a list elsewhere. Its bounds are given in Desc alone: 20 variables
// with 256 characters for each name and each value come to at most 20 * 512 = 10240 characters. A
// higher weight is scheduled sooner, but only against reloads of the same tenant, and for a
// personal app the given weight has no effect, since it is always 1.
constexpr cmd::Option kReloadCreateBody[] = {
    {.Name = "appId",
     .Typ = "string",
     .Path = L<"appId">,
     .Desc = "ID of the app to reload.",
     .Required = true},
    {.Name = "partial", .Typ = "bool", .Path = L<"partial">, .Desc = "Whether the reload is partial."},
    {.Name = "resourceId",
     .Typ = "string",
     .Path = L<"resourceId">,
     .Desc = "ID of the specific resource, within the triggering service, that started the reload."},
    {.Name = "resourceType",
     .Typ = "string",
     .Path = L<"resourceType">,
     .Desc = "Type of the service that triggered the reload, for example \"api\".",
     .Values = L<"api", "reload-tasks", "tasks", "automate">},
    {.Name = "variables",
     .Typ = "string",
     .Path = L<"variables", "{}">,
     .Desc = "Variables for the load script, each a name and a value; at most 20 variables, each name and "
             "value at most 256 characters long."},
    {.Name = "weight",
     .Typ = "int",
     .Path = L<"weight">,
     .Desc = "Weight of the reload among the reloads of the same tenant: the higher the weight, the sooner "
             "the reload is scheduled; the reload of a personal app always gets weight 1."},
};

// Shared by reload get and reload cancel, whose templates both contain {reloadId}. Name and
// placeholder are the same word here, so the entry has no alias.
constexpr cmd::Option kReloadGetPath[] = {
    {.Name = "reloadId",
     .Typ = "string",
     .Path = L<"reloadId">,
     .AsArgument = true,
     .Desc = "Unique identifier of the reload.",
     .Required = true},
};

}  // namespace

std::vector<cmd::Operation> GetReloadsOperations() {
  // ContentType is set only on reload create, the one row with a Body. The cancel row is also a
  // POST but sends no body: the reload comes from the path and the action from its ending, so
  // reload r1 is cancelled through /api/v1/reloads/r1/actions/cancel. Only the first row returns a
  // list, and only it sets IsListOperation.
  return {
      {.Name = "reload ls",
       .ModuleName = "reloads",
       .ShortDescription = "Find and return reloads",
       .LongDescription =
           "Find and return reloads. Only the reloads that the user has access to are returned.",
       .PathTemplate = "/api/v1/reloads",
       .Method = "GET",
       .Options = {.Path = cmd::kPresentEmpty, .Query = kReloadLsQuery},
       .IsListOperation = true},
      {.Name = "reload create",
       .ModuleName = "reloads",
       .ShortDescription = "Reload an app",
       .LongDescription = "Reload an app. The app to reload is named by its app id.",
       .PathTemplate = "/api/v1/reloads",
       .Method = "POST",
       .ContentType = "application/json",
       .Options = {.Path = cmd::kPresentEmpty, .Body = kReloadCreateBody}},
      {.Name = "reload get",
       .ModuleName = "reloads",
       .ShortDescription = "Get reload record",
       .LongDescription = "Get reload record.",
       .PathTemplate = "/api/v1/reloads/{reloadId}",
       .Method = "GET",
       .Options = {.Path = kReloadGetPath}},
      {.Name = "reload cancel",
       .ModuleName = "reloads",
       .ShortDescription = "Cancel a reload",
       .LongDescription = "Cancel a reload. A reload can be cancelled while it is in progress or while it "
                          "waits in the queue.",
       .PathTemplate = "/api/v1/reloads/{reloadId}/actions/cancel",
       .Method = "POST",
       .Options = {.Path = kReloadGetPath}},
  };
}

}  // namespace kivo::generated
