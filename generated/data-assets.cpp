// Commands for data assets.
#include "generated/tables.h"

namespace kivo::generated {
namespace {

using cmd::L;

// The IDs travel in the request body because the collection URL has no placeholder for them, which
// is why the delete-many row sets ContentType although its method is DELETE. The path ends in
// "[]", as do those of the list options tags and projections, whereas a plain text such as name
// has a path of one element.
constexpr cmd::Option kDataAssetDeleteManyBody[] = {
    {.Name = "ids", .Typ = "string", .Path = L<"ids", "[]">},
};

// Both the create (POST) and the update (PUT) row use this array, so a new Required flag here
// binds both commands. That is also why id and version stay optional: a new asset has neither. The
// option dataStoreInfo-id reaches the member id inside dataStoreInfo, and its joined name keeps it
// apart from the asset's own top-level id.
constexpr cmd::Option kDataAssetCreateBody[] = {
    {.Name = "appId", .Typ = "string", .Path = L<"appId">},
    {.Name = "appType", .Typ = "string", .Path = L<"appType">, .Required = true},
    {.Name = "dataFreshness",
     .Typ = "string",
     .Path = L<"dataFreshness">,
     .Desc = "The date and time at which the source data last changed."},
    {.Name = "dataStoreInfo-id", .Typ = "string", .Path = L<"dataStoreInfo", "id">, .Required = true},
    {.Name = "description", .Typ = "string", .Path = L<"description">},
    {.Name = "id",
     .Typ = "string",
     .Path = L<"id">,
     .Desc = "The ID of the data asset; empty for a new data asset."},
    {.Name = "name", .Typ = "string", .Path = L<"name">},
    {.Name = "ownerId",
     .Typ = "string",
     .Path = L<"ownerId">,
     .Desc = "The ID of the owner; set by the service."},
    {.Name = "properties",
     .Typ = "unknown",
     .Path = L<"properties", "{}">,
     .Desc = "Further properties of the data asset, as a map of names to JSON values."},
    {.Name = "spaceId", .Typ = "string", .Path = L<"spaceId">},
    {.Name = "tags", .Typ = "string", .Path = L<"tags", "[]">},
    {.Name = "technicalDescription", .Typ = "string", .Path = L<"technicalDescription">},
    {.Name = "technicalName", .Typ = "string", .Path = L<"technicalName">, .Required = true},
    {.Name = "version",
     .Typ = "int",
     .Path = L<"version">,
     .Desc = "The version of the data asset; empty for a new data asset."},
};

// The get, patch and update rows share this argument. Its Path must keep the spelling of the
// placeholder {data-asset-id} in their PathTemplate, while Name is the differently spelled
// data-assetId; the alias admits the placeholder's spelling as well. Renaming the placeholder
// means changing Path and the three templates together.
constexpr cmd::Option kDataAssetGetPath[] = {
    {.Name = "data-assetId",
     .Aliases = L<"data-asset-id">,
     .Typ = "string",
     .Path = L<"data-asset-id">,
     .AsArgument = true,
     .Required = true},
};

// Only the get row takes this option. It narrows the fields in the response, not which asset is
// fetched, so it can stay optional.
constexpr cmd::Option kDataAssetGetQuery[] = {
    {.Name = "projections",
     .Typ = "string",
     .Path = L<"projections", "[]">,
     .Desc = "The fields that the response is to carry."},
};

// The paths start with "[]" because a JSON Patch body is an array of operations, each an object
// with its own members. Only op and path are needed by each operation, so from (for move and copy)
// and value (for add, replace and test) are not Required. Renaming an asset, for instance, takes
// op replace, path /name and the new name as value.
constexpr cmd::Option kDataAssetPatchBody[] = {
    {.Name = "from",
     .Typ = "string",
     .Path = L<"[]", "from">,
     .Desc = "A JSON Pointer to the property that a \"move\" or \"copy\" operation takes its value from."},
    {.Name = "op",
     .Typ = "string",
     .Path = L<"[]", "op">,
     .Desc = "The operation to perform.",
     .Values = L<"add", "remove", "replace", "move", "copy", "test">,
     .Required = true},
    {.Name = "path",
     .Typ = "string",
     .Path = L<"[]", "path">,
     .Desc = "A JSON Pointer to the property to change.",
     .Required = true},
    {.Name = "value", .Typ = "unknown", .Path = L<"[]", "value">, .Desc = "The new value of the property."},
};

// The records hold only views of the constant data above.
constexpr cmd::Operation kRows[] = {
    {.Name = "data-asset delete-many",
     .ModuleName = "data-assets",
     .ShortDescription = "Batch delete data assets by IDs",
     .LongDescription = "Batch delete data assets by IDs.",
     .PathTemplate = "/api/v1/data-assets",
     .Method = "DELETE",
     .ContentType = "application/json",
     .Options = {.Path = cmd::kPresentEmpty, .Body = kDataAssetDeleteManyBody}},
    {.Name = "data-asset create",
     .ModuleName = "data-assets",
     .ShortDescription = "Save new data asset",
     .LongDescription =
         "Save new data asset. --id and --version stay empty for a new data asset, --ownerId is set by the "
         "service, and --dataFreshness is the date and time at which the source data last changed.",
     .PathTemplate = "/api/v1/data-assets",
     .Method = "POST",
     .ContentType = "application/json",
     .Options = {.Path = cmd::kPresentEmpty, .Body = kDataAssetCreateBody}},
    {.Name = "data-asset get",
     .ModuleName = "data-assets",
     .ShortDescription = "Get data asset by ID",
     .LongDescription = "Get data asset by ID. --projections names the fields that the response is to carry.",
     .PathTemplate = "/api/v1/data-assets/{data-asset-id}",
     .Method = "GET",
     .Options = {.Path = kDataAssetGetPath, .Query = kDataAssetGetQuery}},
    {.Name = "data-asset patch",
     .ModuleName = "data-assets",
     .ShortDescription = "Patch data asset",
     .LongDescription = "Patch data asset.",
     .PathTemplate = "/api/v1/data-assets/{data-asset-id}",
     .Method = "PATCH",
     .ContentType = "application/json",
     .Options = {.Path = kDataAssetGetPath, .Body = kDataAssetPatchBody}},
    {.Name = "data-asset update",
     .ModuleName = "data-assets",
     .ShortDescription = "Update data asset",
     .LongDescription = "Update data asset.",
     .PathTemplate = "/api/v1/data-assets/{data-asset-id}",
     .Method = "PUT",
     .ContentType = "application/json",
     .Options = {.Path = kDataAssetGetPath, .Body = kDataAssetCreateBody}},
};

}  // namespace

// Builds a new vector on each call, in the order of kRows. The copied records still view the
// option arrays, which is sound after the return because those arrays have static storage
// duration; an array local to a function would leave the views dangling.
std::vector<cmd::Operation> GetDataAssetsOperations() { return {std::begin(kRows), std::end(kRows)}; }

}  // namespace kivo::generated
