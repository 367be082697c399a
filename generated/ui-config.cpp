// Commands for the links pinned to the navigation bar.
#include "generated/tables.h"

namespace kivo::generated {
namespace {

using cmd::L;

// Describes the commands that list, create, change and delete the links of the navigation bar, as
// constant rows that GetUiConfigOperations copies for its caller. Three kinds of address occur:
// the collection, a single link with {id}, and bulk actions under /actions, which are POST
// requests even for deleting everything. The ls row is marked as a list operation but has no Query
// options, since the service does not page. Every option in these arrays is marked Required,
// including scope and type, which allow just one value each.
constexpr cmd::Option kUiConfigPinnedLinkCreateBody[] = {
    {.Name = "link",
     .Typ = "string",
     .Path = L<"link">,
     .Desc = "The HTTPS URL that the link points to.",
     .Required = true},
    {.Name = "name",
     .Typ = "string",
     .Path = L<"name">,
     .Desc = "The name shown in the navigation bar, at most 50 characters long.",
     .Required = true},
    {.Name = "scope",
     .Typ = "string",
     .Path = L<"scope">,
     .Desc = "The scope of the link.",
     .Values = L<"tenant">,
     .Required = true},
    {.Name = "type",
     .Typ = "string",
     .Path = L<"type">,
     .Desc = "The type of the link.",
     .Values = L<"custom-link">,
     .Required = true},
};

// links-link and links-name share the path prefix links, [], so both are fields of the same array
// element, while scope and type sit at the top level and hold for the whole batch. For two links
// the body has one scope, one type and an array of two objects, each with its own link and name.
// The order of that array is the order in which the links are added.
constexpr cmd::Option kUiConfigPinnedLinkBulkCreatePinnedLinksBody[] = {
    {.Name = "scope",
     .Typ = "string",
     .Path = L<"scope">,
     .Desc = "The scope of the links.",
     .Values = L<"tenant">,
     .Required = true},
    {.Name = "type",
     .Typ = "string",
     .Path = L<"type">,
     .Desc = "The type of the links.",
     .Values = L<"custom-link">,
     .Required = true},
    {.Name = "links-link",
     .Typ = "string",
     .Path = L<"links", "[]", "link">,
     .Desc = "The HTTPS URL that a link points to.",
     .Required = true},
    {.Name = "links-name",
     .Typ = "string",
     .Path = L<"links", "[]", "name">,
     .Desc = "The name of a link shown in the navigation bar, at most 50 characters long.",
     .Required = true},
};

// Shared by the rm, get and patch rows, so a change here reaches all three. The Path id is spelled
// like the placeholder {id} in their PathTemplate, and the two must stay the same; the flag's
// longer name, pinned-linkId, has no such tie.
constexpr cmd::Option kUiConfigPinnedLinkRmPath[] = {
    {.Name = "pinned-linkId",
     .Aliases = L<"id">,
     .Typ = "string",
     .Path = L<"id">,
     .AsArgument = true,
     .Desc = "The ID of the pinned link.",
     .Required = true},
};

// The leading [] makes op, path and value fields of one element of a JSON array. To rename a link,
// the array holds one object with op replace, path /name and the new name as value. Only /name and
// /link are allowed, so the scope and type given at creation cannot be changed by this command.
constexpr cmd::Option kUiConfigPinnedLinkPatchBody[] = {
    {.Name = "op", .Typ = "string", .Path = L<"[]", "op">, .Values = L<"replace">, .Required = true},
    {.Name = "path",
     .Typ = "string",
     .Path = L<"[]", "path">,
     .Values = L<"/name", "/link">,
     .Required = true},
    {.Name = "value",
     .Typ = "string",
     .Path = L<"[]", "value">,
     .Desc = "The new name or target of the link.",
     .Required = true},
};

// The records hold only views of the constant data above.
constexpr cmd::Operation kRows[] = {
    {.Name = "ui-config pinned-link ls",
     .ModuleName = "ui-config",
     .ShortDescription = "List pinned links",
     .LongDescription = "List pinned links. The service returns all links at once and pages nothing.",
     .PathTemplate = "/api/v1/ui-config/pinned-links",
     .Method = "GET",
     .Options = {.Path = cmd::kPresentEmpty},
     .IsListOperation = true},
    {.Name = "ui-config pinned-link create",
     .ModuleName = "ui-config",
     .ShortDescription = "Create pinned link",
     .LongDescription = "Create pinned link.",
     .PathTemplate = "/api/v1/ui-config/pinned-links",
     .Method = "POST",
     .ContentType = "application/json",
     .Options = {.Path = cmd::kPresentEmpty, .Body = kUiConfigPinnedLinkCreateBody}},
    {.Name = "ui-config pinned-link bulk-create-pinned-links",
     .ModuleName = "ui-config",
     .ShortDescription = "Create multiple pinned links",
     .LongDescription =
         "Create multiple pinned links. The links of the array links are added in the order given.",
     .PathTemplate = "/api/v1/ui-config/pinned-links/actions/bulk-create-pinned-links",
     .Method = "POST",
     .ContentType = "application/json",
     .Options = {.Path = cmd::kPresentEmpty, .Body = kUiConfigPinnedLinkBulkCreatePinnedLinksBody}},
    {.Name = "ui-config pinned-link delete-all-pinned-links",
     .ModuleName = "ui-config",
     .ShortDescription = "Delete all pinned links",
     .LongDescription = "Delete all pinned links.",
     .PathTemplate = "/api/v1/ui-config/pinned-links/actions/delete-all-pinned-links",
     .Method = "POST",
     .Options = {.Path = cmd::kPresentEmpty}},
    {.Name = "ui-config pinned-link rm",
     .ModuleName = "ui-config",
     .ShortDescription = "Delete pinned link",
     .LongDescription = "Delete pinned link.",
     .PathTemplate = "/api/v1/ui-config/pinned-links/{id}",
     .Method = "DELETE",
     .Options = {.Path = kUiConfigPinnedLinkRmPath}},
    {.Name = "ui-config pinned-link get",
     .ModuleName = "ui-config",
     .ShortDescription = "Get pinned link",
     .LongDescription = "Get pinned link.",
     .PathTemplate = "/api/v1/ui-config/pinned-links/{id}",
     .Method = "GET",
     .Options = {.Path = kUiConfigPinnedLinkRmPath}},
    {.Name = "ui-config pinned-link patch",
     .ModuleName = "ui-config",
     .ShortDescription = "Update pinned link",
     .LongDescription = "Update pinned link. The body is an array of JSON Patch operations (RFC 6902) that "
                        "replace the link's name or target.",
     .PathTemplate = "/api/v1/ui-config/pinned-links/{id}",
     .Method = "PATCH",
     .ContentType = "application/json",
     .Options = {.Path = kUiConfigPinnedLinkRmPath, .Body = kUiConfigPinnedLinkPatchBody}},
};

}  // namespace

// Returns a separate copy of the rows in table order on each call. The copies keep referring to
// the option arrays above, which therefore need static storage.
std::vector<cmd::Operation> GetUiConfigOperations() { return {std::begin(kRows), std::end(kRows)}; }

}  // namespace kivo::generated
