// Operations of the data-governance group's data-products resource.
#include "generated/tables.h"

namespace kivo::generated::data_governance {
namespace {

using cmd::L;

// Declares the requests on data products as constant rows, from creation through activation and
// moving to the change log. Path, query and body inputs live in separate option arrays, and each
// row of GetDataProductsOperations picks the arrays its request needs. Nine of the eleven rows
// share one path table, since they act on one existing product; the other two have no ID in their
// URL. The rows only describe requests, so a rule such as one ID list being a subset of another is
// help text and not a check.
constexpr cmd::Strings kNamespace = L<"data-governance">;

// A Path that ends in "[]" makes the list elements plain values, while keyContacts goes on to role
// and userId, so its elements are objects. Only name and keyContacts-userId are required; a
// contact's role may be left out. By the text of apiConsumableDatasetIds, a datasetIds list of a
// and b allows b there but not c.
constexpr cmd::Option kDataProductCreateBody[] = {
    {.Name = "apiConsumableDatasetIds",
     .Typ = "string",
     .Path = L<"apiConsumableDatasetIds", "[]">,
     .Desc = "API consumable dataset IDs. A subset of datasetIds."},
    {.Name = "datasetIds",
     .Typ = "string",
     .Path = L<"datasetIds", "[]">,
     .Desc = "The IDs of the datasets. At most 100."},
    {.Name = "description", .Typ = "string", .Path = L<"description">, .Desc = "The description."},
    {.Name = "glossaryIds",
     .Typ = "string",
     .Path = L<"glossaryIds", "[]">,
     .Desc = "Glossary IDs. UUIDv4 values of at most 36 characters; at most 100."},
    {.Name = "keyContacts-role",
     .Typ = "string",
     .Path = L<"keyContacts", "[]", "role">,
     .Desc = "Role in each element of keyContacts."},
    {.Name = "keyContacts-userId",
     .Typ = "string",
     .Path = L<"keyContacts", "[]", "userId">,
     .Desc = "User ID in each element of keyContacts.",
     .Required = true},
    {.Name = "name", .Typ = "string", .Path = L<"name">, .Desc = "The name.", .Required = true},
    {.Name = "readMe", .Typ = "string", .Path = L<"readMe">, .Desc = "Read me."},
    {.Name = "spaceId", .Typ = "string", .Path = L<"spaceId">, .Desc = "The ID of the space."},
    {.Name = "tags", .Typ = "string", .Path = L<"tags", "[]">, .Desc = "The tags."},
};

// The key is spelled dataSetId with a capital S, unlike datasetIds in the create body; aligning
// the two would change the query key. The request is a POST, yet this input belongs to the query,
// so its row has no Body and no ContentType.
constexpr cmd::Option kDataProductGenerateProviderUrlQuery[] = {
    {.Name = "dataSetId", .Typ = "string", .Path = L<"dataSetId">, .Desc = "Data set ID.", .Required = true},
};

// Name takes the hyphenated form of the command word, while the alias keeps dataProductId, the
// spelling of the URL placeholder. Path has to match that placeholder exactly. The rows from rm to
// changelog ls all use this table, so a rename here changes nine commands.
constexpr cmd::Option kDataProductRmPath[] = {
    {.Name = "data-productId",
     .Aliases = L<"dataProductId">,
     .Typ = "string",
     .Path = L<"dataProductId">,
     .AsArgument = true,
     .Desc = "The ID of the data product. GUID given at creation.",
     .Required = true},
};

// The leading "[]" makes the body itself a list of operations, as JSON Patch defines it: renaming
// a product is one element with op replace, path /name and the new name as value. Only replace is
// listed, and the listed paths leave out /spaceId, which the move row covers. The type of value is
// mixed because some paths name text and others name lists.
constexpr cmd::Option kDataProductPatchBody[] = {
    {.Name = "op", .Typ = "string", .Path = L<"[]", "op">, .Values = L<"replace">, .Required = true},
    {.Name = "path",
     .Typ = "string",
     .Path = L<"[]", "path">,
     .Values = L<"/name", "/description", "/datasetIds", "/glossaryIds", "/readMe", "/keyContacts", "/tags",
                 "/apiConsumableDatasetIds">,
     .Required = true},
    {.Name = "value", .Typ = "string|unknown", .Path = L<"[]", "value", "-0,1,2">},
};

// Activation carries its own name, which is required even though the product was already given one
// at creation; description, spaceId and tags may be omitted. The deactivate row takes no body at
// all, so the two requests are not mirror images.
constexpr cmd::Option kDataProductActivateBody[] = {
    {.Name = "description", .Typ = "string", .Path = L<"description">, .Desc = "The description."},
    {.Name = "name", .Typ = "string", .Path = L<"name">, .Desc = "The name.", .Required = true},
    {.Name = "spaceId", .Typ = "string", .Path = L<"spaceId">, .Desc = "The ID of the space."},
    {.Name = "tags", .Typ = "string", .Path = L<"tags", "[]">},
};

// The space is optional when creating or activating but required here, since a move without a
// target space would say nothing.
constexpr cmd::Option kDataProductMoveBody[] = {
    {.Name = "spaceId",
     .Typ = "string",
     .Path = L<"spaceId">,
     .Desc = "The ID of the space.",
     .Required = true},
};

// The sign is part of the sort value: -createdAt gives newest first, the order the text names as
// the default, and +createdAt gives the reverse. A bare createdAt is not among the listed Values.
// None of the three options is required.
constexpr cmd::Option kDataProductChangelogLsQuery[] = {
    {.Name = "page", .Typ = "int", .Path = L<"page">, .Desc = "The page of results to return."},
    {.Name = "limit", .Typ = "int", .Path = L<"limit">, .Desc = "The maximum number of results to return."},
    {.Name = "sort",
     .Typ = "string",
     .Path = L<"sort">,
     .Desc = "The field to sort the results by. Newest first by default.",
     .Values = L<"+createdAt", "-createdAt">},
};

}  // namespace

// Takes no arguments and hands the caller ownership of a new vector, with create as its first row
// and changelog ls as its last.
std::vector<cmd::Operation> GetDataProductsOperations() {
  // A row sets ContentType exactly when it has a Body: generate-provider-url,
  // compute-datasets-data-quality and deactivate are POST requests with neither. The
  // {dataProductId} in a template pairs with kDataProductRmPath, so a new row with that
  // placeholder needs the same table. Only changelog ls sets IsListOperation, and it is also the
  // only row here whose query has page and limit.
  static constexpr cmd::Operation kRows[] = {
      {.Name = "data-governance data-product create",
       .ModuleName = "data-products",
       .ShortDescription = "Create a data product",
       .LongDescription = "Create a data product.",
       .PathTemplate = "/api/data-governance/data-products",
       .Method = "POST",
       .ContentType = "application/json",
       .Options = {.Path = cmd::kPresentEmpty, .Body = kDataProductCreateBody},
       .Namespace = kNamespace},
      {.Name = "data-governance data-product generate-provider-url",
       .ModuleName = "data-products",
       .ShortDescription = "Generate a URL of an outside provider's user interface",
       .LongDescription = "Generate a URL of an outside provider's user interface.",
       .PathTemplate = "/api/data-governance/data-products/actions/generate-provider-url",
       .Method = "POST",
       .Options = {.Path = cmd::kPresentEmpty, .Query = kDataProductGenerateProviderUrlQuery},
       .Namespace = kNamespace},
      {.Name = "data-governance data-product rm",
       .ModuleName = "data-products",
       .ShortDescription = "Delete a data product",
       .LongDescription = "Delete a data product.",
       .PathTemplate = "/api/data-governance/data-products/{dataProductId}",
       .Method = "DELETE",
       .Options = {.Path = kDataProductRmPath},
       .Namespace = kNamespace},
      {.Name = "data-governance data-product get",
       .ModuleName = "data-products",
       .ShortDescription = "Read a data product",
       .LongDescription = "Read a data product.",
       .PathTemplate = "/api/data-governance/data-products/{dataProductId}",
       .Method = "GET",
       .Options = {.Path = kDataProductRmPath},
       .Namespace = kNamespace},
      {.Name = "data-governance data-product patch",
       .ModuleName = "data-products",
       .ShortDescription = "Change a data product by JSON Patch",
       .LongDescription = "Change a data product by JSON Patch.",
       .PathTemplate = "/api/data-governance/data-products/{dataProductId}",
       .Method = "PATCH",
       .ContentType = "application/json",
       .Options = {.Path = kDataProductRmPath, .Body = kDataProductPatchBody},
       .Namespace = kNamespace},
      {.Name = "data-governance data-product activate",
       .ModuleName = "data-products",
       .ShortDescription = "Activate a data product",
       .LongDescription = "Activate a data product.",
       .PathTemplate = "/api/data-governance/data-products/{dataProductId}/actions/activate",
       .Method = "POST",
       .ContentType = "application/json",
       .Options = {.Path = kDataProductRmPath, .Body = kDataProductActivateBody},
       .Namespace = kNamespace},
      {.Name = "data-governance data-product compute-datasets-data-quality",
       .ModuleName = "data-products",
       .ShortDescription = "Start data quality computation for all datasets of a data product",
       .LongDescription = "Start data quality computation for all datasets of a data product.",
       .PathTemplate =
           "/api/data-governance/data-products/{dataProductId}/actions/compute-datasets-data-quality",
       .Method = "POST",
       .Options = {.Path = kDataProductRmPath},
       .Namespace = kNamespace},
      {.Name = "data-governance data-product deactivate",
       .ModuleName = "data-products",
       .ShortDescription = "Deactivate a data product",
       .LongDescription = "Deactivate a data product.",
       .PathTemplate = "/api/data-governance/data-products/{dataProductId}/actions/deactivate",
       .Method = "POST",
       .Options = {.Path = kDataProductRmPath},
       .Namespace = kNamespace},
      {.Name = "data-governance data-product export-documentation",
       .ModuleName = "data-products",
       .ShortDescription = "Export a data product's documentation as Markdown",
       .LongDescription = "Export a data product's documentation as Markdown.",
       .PathTemplate = "/api/data-governance/data-products/{dataProductId}/actions/export-documentation",
       .Method = "GET",
       .Options = {.Path = kDataProductRmPath},
       .Namespace = kNamespace},
      {.Name = "data-governance data-product move",
       .ModuleName = "data-products",
       .ShortDescription = "Move a data product to another space",
       .LongDescription = "Move a data product to another space.",
       .PathTemplate = "/api/data-governance/data-products/{dataProductId}/actions/move",
       .Method = "POST",
       .ContentType = "application/json",
       .Options = {.Path = kDataProductRmPath, .Body = kDataProductMoveBody},
       .Namespace = kNamespace},
      {.Name = "data-governance data-product changelog ls",
       .ModuleName = "data-products",
       .ShortDescription = "List a data product's change log",
       .LongDescription = "List a data product's change log.",
       .PathTemplate = "/api/data-governance/data-products/{dataProductId}/changelogs",
       .Method = "GET",
       .Options = {.Path = kDataProductRmPath, .Query = kDataProductChangelogLsQuery},
       .IsListOperation = true,
       .Namespace = kNamespace},
  };
  // kRows is const, so its rows are copied out and not moved. The array has static storage and
  // stays intact for the next call.
  return {std::begin(kRows), std::end(kRows)};
}

}  // namespace kivo::generated::data_governance
