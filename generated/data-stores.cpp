// Commands for data stores and the data assets and sets under them.
#include "generated/tables.h"

namespace kivo::generated {
namespace {

using cmd::L;

// As the collection URL has no placeholder, the IDs go into the body, and the row therefore sets
// ContentType. The delete-many commands for data assets and data sets work the other way round:
// they take their IDs from the URL and have no body.
constexpr cmd::Option kDataStoreDeleteManyBody[] = {
    {.Name = "ids", .Typ = "string", .Path = L<"ids", "[]">},
};

// The options limit and page cut the result into pages, and the ls row goes with them in setting
// IsListOperation. For sort, name,-version means by name ascending and by version descending; the
// sign belongs to the single field and not to the whole list. The arrays for data assets and data
// sets below repeat these four options, so a change to paging or sorting has to be made three
// times.
constexpr cmd::Option kDataStoreLsQuery[] = {
    {.Name = "limit",
     .Typ = "int",
     .Path = L<"limit">,
     .Desc = "The maximum number of data stores in one page."},
    {.Name = "page", .Typ = "int", .Path = L<"page">},
    {.Name = "projections",
     .Typ = "string",
     .Path = L<"projections", "[]">,
     .Desc = "The fields to return, separated by commas."},
    {.Name = "sort",
     .Typ = "string",
     .Path = L<"sort", "[]">,
     .Desc = "The fields to sort by, separated by commas; a field with a leading \"-\" sorts in descending "
             "order."},
};

// Serves both create (POST) and update (PUT), so technicalName and type are Required in both. The
// id and version options matter for an update and stay optional because a new store has neither.
// In an update the store is named by the argument from kDataStoreGetPath, which fills the URL,
// while id is a member of the body. The properties option has the type unknown because its values
// may be of any JSON type.
constexpr cmd::Option kDataStoreCreateBody[] = {
    {.Name = "description", .Typ = "string", .Path = L<"description">},
    {.Name = "id",
     .Typ = "string",
     .Path = L<"id">,
     .Desc = "The ID of the data store; meant for an update and null for a new data store."},
    {.Name = "name", .Typ = "string", .Path = L<"name">},
    {.Name = "ownerId",
     .Typ = "string",
     .Path = L<"ownerId">,
     .Desc = "The ID of the owner; set by the service."},
    {.Name = "properties",
     .Typ = "unknown",
     .Path = L<"properties", "{}">,
     .Desc = "Further properties of the data store, as a map of names to values of any JSON type."},
    {.Name = "spaceId", .Typ = "string", .Path = L<"spaceId">},
    {.Name = "tags", .Typ = "string", .Path = L<"tags", "[]">},
    {.Name = "technicalDescription", .Typ = "string", .Path = L<"technicalDescription">},
    {.Name = "technicalName", .Typ = "string", .Path = L<"technicalName">, .Required = true},
    {.Name = "type", .Typ = "string", .Path = L<"type">, .Required = true},
    {.Name = "uri", .Typ = "string", .Path = L<"uri">},
    {.Name = "version",
     .Typ = "int",
     .Path = L<"version">,
     .Desc = "The version of the data store; meant for an update and null for a new data store."},
};

// One argument holds the whole list: a,b addresses two data stores and * addresses them all. The
// array is shared by the delete-many and ls commands for data assets, so the same text that lists
// assets also deletes them, along with their child data sets. With * the deletion reaches the
// assets of each data store. The quotes in Desc matter in a shell, which would otherwise expand a
// bare * to file names.
constexpr cmd::Option kDataStoreDataAssetDeleteManyPath[] = {
    {.Name = "data-store-ids",
     .Typ = "string",
     .Path = L<"data-store-ids">,
     .AsArgument = true,
     .Desc = "A comma-separated list of data-store IDs, or \"*\" for all data stores.",
     .Required = true},
};

// Differs from kDataStoreLsQuery only in the Desc of limit, which counts data assets here. The
// limit applies to the page and not to each data store, so with several stores in the path one
// page can hold assets from more than one of them.
constexpr cmd::Option kDataStoreDataAssetLsQuery[] = {
    {.Name = "limit",
     .Typ = "int",
     .Path = L<"limit">,
     .Desc = "The maximum number of data assets in one page."},
    {.Name = "page", .Typ = "int", .Path = L<"page">},
    {.Name = "projections",
     .Typ = "string",
     .Path = L<"projections", "[]">,
     .Desc = "The fields to return, separated by commas."},
    {.Name = "sort",
     .Typ = "string",
     .Path = L<"sort", "[]">,
     .Desc = "The fields to sort by, separated by commas; a field with a leading \"-\" sorts in descending "
             "order."},
};

// Two lists narrow the selection together: the stores s1,s2 with the assets * cover the data sets
// under each asset of these two stores. Neither entry sets AsArgument, unlike the single list in
// kDataStoreDataAssetDeleteManyPath, but both are Required because the URL has a placeholder for
// each. The delete-many and ls commands for data sets share the array, so listing with the same
// values first shows what a deletion would cover.
constexpr cmd::Option kDataStoreDataAssetDataSetDeleteManyPath[] = {
    {.Name = "data-store-ids",
     .Typ = "string",
     .Path = L<"data-store-ids">,
     .Desc = "A comma-separated list of data-store IDs, or \"*\" for all data stores.",
     .Required = true},
    {.Name = "data-asset-ids",
     .Typ = "string",
     .Path = L<"data-asset-ids">,
     .Desc = "A comma-separated list of data-asset IDs, or \"*\" for all data assets.",
     .Required = true},
};

// The same paging, projection and sorting options as for stores and assets, with limit counting
// data sets. Which stores and assets are searched is decided by the path options alone, so nothing
// here widens or narrows that choice.
constexpr cmd::Option kDataStoreDataAssetDataSetLsQuery[] = {
    {.Name = "limit",
     .Typ = "int",
     .Path = L<"limit">,
     .Desc = "The maximum number of data sets in one page."},
    {.Name = "page", .Typ = "int", .Path = L<"page">},
    {.Name = "projections",
     .Typ = "string",
     .Path = L<"projections", "[]">,
     .Desc = "The fields to return, separated by commas."},
    {.Name = "sort",
     .Typ = "string",
     .Path = L<"sort", "[]">,
     .Desc = "The fields to sort by, separated by commas; a field with a leading \"-\" sorts in descending "
             "order."},
};

// The argument for the commands on one data store: get, patch and update. Its placeholder
// {data-store-id} differs by one letter from {data-store-ids} in the nested URLs, and only the
// plural form is described as taking a comma-separated list or *. The two arrays are therefore not
// interchangeable.
constexpr cmd::Option kDataStoreGetPath[] = {
    {.Name = "data-storeId",
     .Aliases = L<"data-store-id">,
     .Typ = "string",
     .Path = L<"data-store-id">,
     .AsArgument = true,
     .Required = true},
};

// The get command fetches one store, so it takes over only projections from the options of ls;
// paging and sorting have no use for a single result. For example, name,type asks for these two
// fields.
constexpr cmd::Option kDataStoreGetQuery[] = {
    {.Name = "projections",
     .Typ = "string",
     .Path = L<"projections", "[]">,
     .Desc = "The fields to return, separated by commas."},
};

// Each path begins with "[]" because the body is an array of operations, and the option names
// follow the members of one operation. Moving a value takes op move, from /description and path
// /technicalDescription, with no value; a test takes path and value and changes nothing. In a JSON
// Pointer a slash separates the steps, so a slash inside a key is written ~1: the key a/b under
// properties is /properties/a~1b.
constexpr cmd::Option kDataStorePatchBody[] = {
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
    {.Name = "data-store delete-many",
     .ModuleName = "data-stores",
     .ShortDescription = "Delete data stores if it does not contain any data-assets",
     .LongDescription = "Delete data stores if it does not contain any data-assets.",
     .PathTemplate = "/api/v1/data-stores",
     .Method = "DELETE",
     .ContentType = "application/json",
     .Options = {.Path = cmd::kPresentEmpty, .Body = kDataStoreDeleteManyBody}},
    {.Name = "data-store ls",
     .ModuleName = "data-stores",
     .ShortDescription = "Get all data stores",
     .LongDescription = "Get all data stores.",
     .PathTemplate = "/api/v1/data-stores",
     .Method = "GET",
     .Options = {.Path = cmd::kPresentEmpty, .Query = kDataStoreLsQuery},
     .IsListOperation = true},
    {.Name = "data-store create",
     .ModuleName = "data-stores",
     .ShortDescription = "Save new data store",
     .LongDescription =
         "Save new data store. --id and --version are meant for an update and stay null for a new data "
         "store, the service sets --ownerId itself, and --properties maps names to values of any JSON type.",
     .PathTemplate = "/api/v1/data-stores",
     .Method = "POST",
     .ContentType = "application/json",
     .Options = {.Path = cmd::kPresentEmpty, .Body = kDataStoreCreateBody}},
    {.Name = "data-store data-asset delete-many",
     .ModuleName = "data-stores",
     .ShortDescription = "Delete data assets and child data-sets by data-store IDs",
     .LongDescription = "Delete data assets and child data-sets by data-store IDs.",
     .PathTemplate = "/api/v1/data-stores/{data-store-ids}/data-assets",
     .Method = "DELETE",
     .Options = {.Path = kDataStoreDataAssetDeleteManyPath}},
    {.Name = "data-store data-asset ls",
     .ModuleName = "data-stores",
     .ShortDescription = "Get all data assets belonging to the data store(s)",
     .LongDescription = "Get all data assets belonging to the data store(s).",
     .PathTemplate = "/api/v1/data-stores/{data-store-ids}/data-assets",
     .Method = "GET",
     .Options = {.Path = kDataStoreDataAssetDeleteManyPath, .Query = kDataStoreDataAssetLsQuery},
     .IsListOperation = true},
    {.Name = "data-store data-asset data-set delete-many",
     .ModuleName = "data-stores",
     .ShortDescription = "Delete data sets by data-store IDs and data-asset IDs",
     .LongDescription = "Delete data sets by data-store IDs and data-asset IDs.",
     .PathTemplate = "/api/v1/data-stores/{data-store-ids}/data-assets/{data-asset-ids}/data-sets",
     .Method = "DELETE",
     .Options = {.Path = kDataStoreDataAssetDataSetDeleteManyPath}},
    {.Name = "data-store data-asset data-set ls",
     .ModuleName = "data-stores",
     .ShortDescription = "Get all data sets belonging to the data store(s) and data asset(s)",
     .LongDescription = "Get all data sets belonging to the data store(s) and data asset(s).",
     .PathTemplate = "/api/v1/data-stores/{data-store-ids}/data-assets/{data-asset-ids}/data-sets",
     .Method = "GET",
     .Options = {.Path = kDataStoreDataAssetDataSetDeleteManyPath,
                 .Query = kDataStoreDataAssetDataSetLsQuery},
     .IsListOperation = true},
    {.Name = "data-store get",
     .ModuleName = "data-stores",
     .ShortDescription = "Get data store by ID",
     .LongDescription = "Get data store by ID.",
     .PathTemplate = "/api/v1/data-stores/{data-store-id}",
     .Method = "GET",
     .Options = {.Path = kDataStoreGetPath, .Query = kDataStoreGetQuery}},
    {.Name = "data-store patch",
     .ModuleName = "data-stores",
     .ShortDescription = "Patch data store",
     .LongDescription = "Patch data store. The body is a JSON Patch array: --op names the operation, --path "
                        "is a JSON Pointer to the property concerned, --from a JSON Pointer to the source of "
                        "\"move\" and \"copy\", and --value the value to add, replace or test.",
     .PathTemplate = "/api/v1/data-stores/{data-store-id}",
     .Method = "PATCH",
     .ContentType = "application/json",
     .Options = {.Path = kDataStoreGetPath, .Body = kDataStorePatchBody}},
    {.Name = "data-store update",
     .ModuleName = "data-stores",
     .ShortDescription = "Update data store",
     .LongDescription = "Update data store.",
     .PathTemplate = "/api/v1/data-stores/{data-store-id}",
     .Method = "PUT",
     .ContentType = "application/json",
     .Options = {.Path = kDataStoreGetPath, .Body = kDataStoreCreateBody}},
};

}  // namespace

// Gives the caller its own vector with the rows in table order, from delete-many to update. A new
// command needs only a row in kRows, as the range runs from std::begin to std::end and no count is
// kept. Options that a row refers to must be declared above it and outlive the returned records,
// which constants at namespace scope do until the program ends.
std::vector<cmd::Operation> GetDataStoresOperations() { return {std::begin(kRows), std::end(kRows)}; }

}  // namespace kivo::generated
