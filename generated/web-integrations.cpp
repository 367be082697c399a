// Commands for web integrations.
#include "generated/tables.h"

namespace kivo::generated {
namespace {

using cmd::L;

// Describes the commands for web integrations as constant rows, which GetWebIntegrationsOperations
// copies for its caller. The ls and create rows use the collection address, while rm, get and
// patch add {id} and share one path option. Listing pages by ID and not by page number: with the
// integrations a, b, c and d in this order, startingAfter b lists from c on, and endingBefore c
// lists those before c. The two exclude each other, a rule that stands in the descriptions and not
// in a field of the options. Sorting is by name only, ascending or descending.
constexpr cmd::Option kWebIntegrationLsQuery[] = {
    {.Name = "endingBefore",
     .Typ = "string",
     .Path = L<"endingBefore">,
     .Desc =
         "Lists the web integrations before the one with this ID; not given together with --startingAfter."},
    {.Name = "limit",
     .Typ = "int",
     .Path = L<"limit">,
     .Desc = "The maximum number of web integrations in one page."},
    {.Name = "sort",
     .Typ = "string",
     .Path = L<"sort">,
     .Desc =
         "The field to sort by, optionally prefixed with \"+\" for ascending or \"-\" for descending order.",
     .Values = L<"name", "+name", "-name">},
    {.Name = "startingAfter",
     .Typ = "string",
     .Path = L<"startingAfter">,
     .Desc =
         "Lists the web integrations after the one with this ID; not given together with --endingBefore."},
    {.Name = "tenantId",
     .Typ = "string",
     .Path = L<"tenantId">,
     .Desc = "Lists only the web integrations of the tenant with this ID."},
};

// The path of validOrigins ends in [], so each value is itself an element of the array and not a
// field of an object in it. Two origins give an array of two strings. Only name is required.
constexpr cmd::Option kWebIntegrationCreateBody[] = {
    {.Name = "name",
     .Typ = "string",
     .Path = L<"name">,
     .Desc = "The name of the web integration.",
     .Required = true},
    {.Name = "validOrigins",
     .Typ = "string",
     .Path = L<"validOrigins", "[]">,
     .Desc = "An origin that is allowed to make requests to the tenant."},
};

// Used by the rm, get and patch rows. Its Path must stay equal to the placeholder {id} in their
// addresses. AsArgument is set here and on none of the query or body options.
constexpr cmd::Option kWebIntegrationRmPath[] = {
    {.Name = "web-integrationId",
     .Aliases = L<"id">,
     .Typ = "string",
     .Path = L<"id">,
     .AsArgument = true,
     .Desc = "The ID of the web integration.",
     .Required = true},
};

// One element of the patch array has op, path and value. A replace on /validOrigins puts the new
// value in place of the whole list, so origins that are to stay must be part of it. The deprecated
// flag body has no Path because it stands for the entire request and not for a field of an
// element.
constexpr cmd::Option kWebIntegrationPatchBody[] = {
    {.Name = "op",
     .Typ = "string",
     .Path = L<"[]", "op">,
     .Desc = "The operation to perform.",
     .Values = L<"replace">,
     .Required = true},
    {.Name = "path",
     .Typ = "string",
     .Path = L<"[]", "path">,
     .Desc = "The property to replace: the name or the list of valid origins.",
     .Values = L<"/name", "/validOrigins">,
     .Required = true},
    {.Name = "value",
     .Typ = "string",
     .Path = L<"[]", "value">,
     .Desc = "The new value of the property.",
     .Required = true},
    {.Name = "body", .Typ = "unknowns", .Desc = "The whole request body, given as JSON.", .Deprecated = true},
};

// The records hold only views of the constant data above.
constexpr cmd::Operation kRows[] = {
    {.Name = "web-integration ls",
     .ModuleName = "web-integrations",
     .ShortDescription = "List web integrations",
     .LongDescription =
         "List web integrations. --startingAfter and --endingBefore page by web-integration ID and are not "
         "given together, and --tenantId keeps the web integrations of one tenant.",
     .PathTemplate = "/api/v1/web-integrations",
     .Method = "GET",
     .Options = {.Path = cmd::kPresentEmpty, .Query = kWebIntegrationLsQuery},
     .IsListOperation = true},
    {.Name = "web-integration create",
     .ModuleName = "web-integrations",
     .ShortDescription = "Create web integration",
     .LongDescription = "Create web integration. --validOrigins lists the origins that are allowed to make "
                        "requests to the tenant.",
     .PathTemplate = "/api/v1/web-integrations",
     .Method = "POST",
     .ContentType = "application/json",
     .Options = {.Path = cmd::kPresentEmpty, .Body = kWebIntegrationCreateBody}},
    {.Name = "web-integration rm",
     .ModuleName = "web-integrations",
     .ShortDescription = "Delete web integration by ID",
     .LongDescription = "Delete web integration by ID.",
     .PathTemplate = "/api/v1/web-integrations/{id}",
     .Method = "DELETE",
     .Options = {.Path = kWebIntegrationRmPath}},
    {.Name = "web-integration get",
     .ModuleName = "web-integrations",
     .ShortDescription = "Get web integration by ID",
     .LongDescription = "Get web integration by ID.",
     .PathTemplate = "/api/v1/web-integrations/{id}",
     .Method = "GET",
     .Options = {.Path = kWebIntegrationRmPath}},
    {.Name = "web-integration patch",
     .ModuleName = "web-integrations",
     .ShortDescription = "Update web integration by ID",
     .LongDescription = "Updates a web integration by ID: each operation replaces the web integration's name "
                        "or its list of valid origins, named by the JSON Pointer in --path.",
     .PathTemplate = "/api/v1/web-integrations/{id}",
     .Method = "PATCH",
     .ContentType = "application/json",
     .Options = {.Path = kWebIntegrationRmPath, .Body = kWebIntegrationPatchBody}},
};

}  // namespace

// Copies the constant rows into a new vector on each call, so changes to the result never reach
// kRows or a later caller.
std::vector<cmd::Operation> GetWebIntegrationsOperations() { return {std::begin(kRows), std::end(kRows)}; }

}  // namespace kivo::generated
