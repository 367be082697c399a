// Operations of the analytics group's change-stores resource.
#include "generated/tables.h"

namespace kivo::generated::analytics {
namespace {

using cmd::L;

// Supplies the Namespace of every row below; the Name and PathTemplate strings repeat the word
// analytics on their own and do not follow a change made here.
constexpr cmd::Strings kNamespace = L<"analytics">;

// spaceId is the one option in this table that sets Required, and it is a query option because the
// ls template has no placeholder. The cap of 100 on limit and the fields allowed in filter are
// stated in the Desc text only, so they have to be kept up to date by hand.
constexpr cmd::Option kChangeStoreLsQuery[] = {
    {.Name = "page",
     .Typ = "string",
     .Path = L<"page">,
     .Desc = "The page of results to return. Page cursor."},
    {.Name = "limit",
     .Typ = "int",
     .Path = L<"limit">,
     .Desc = "The maximum number of results to return. At most 100."},
    {.Name = "filter",
     .Typ = "string",
     .Path = L<"filter">,
     .Desc = "A filter expression that selects the results. SCIM filter expression over storeName, storeId, "
             "referenceId, usedBy.appId, primaryKey and isUsedByEmpty; operators eq, ne, co, sw, ew, pr, gt, "
             "ge, lt, le, and, or, not."},
    {.Name = "sort",
     .Typ = "string",
     .Path = L<"sort">,
     .Desc = "The field to sort the results by. Field name with an optional \"+\" (ascending) or \"-\" "
             "(descending) in front."},
    {.Name = "spaceId",
     .Typ = "string",
     .Path = L<"spaceId">,
     .Desc = "The ID of the space. A space id, or the word personal for the personal space.",
     .Required = true},
};

// Shared by every row whose template contains {storeId}: get, change ls, tabular-view ls and
// editable-column ls. A change to the alias, to AsArgument or to Path therefore reaches four
// commands, and Path has to keep matching the placeholder in all four templates.
constexpr cmd::Option kChangeStoreGetPath[] = {
    {.Name = "change-storeId",
     .Aliases = L<"storeId">,
     .Typ = "string",
     .Path = L<"storeId">,
     .AsArgument = true,
     .Desc = "The ID of the change store.",
     .Required = true},
};

// The filter fields describe single changes, such as committed or cellKey.columnId, and differ
// from those of the store listing. sort has no Values list, since its Desc takes a field name with
// an optional sign; the accepted signs are described there and not enumerated as in the apps
// table.
constexpr cmd::Option kChangeStoreChangeLsQuery[] = {
    {.Name = "page",
     .Typ = "string",
     .Path = L<"page">,
     .Desc = "The page of results to return. Page cursor."},
    {.Name = "limit",
     .Typ = "int",
     .Path = L<"limit">,
     .Desc = "The maximum number of results to return. At most 100."},
    {.Name = "filter",
     .Typ = "string",
     .Path = L<"filter">,
     .Desc = "A filter expression that selects the results. SCIM filter expression over committed, "
             "cellKey.columnId, columnId, createdBy, createdAt and updatedAt; operators eq, ne, co, sw, ew, "
             "pr, gt, ge, lt, le, and, or, not."},
    {.Name = "sort",
     .Typ = "string",
     .Path = L<"sort">,
     .Desc = "The field to sort the results by. Field name with an optional \"+\" (ascending) or \"-\" "
             "(descending) in front."},
};

// Takes the same filter fields as the change listing, so the two Desc texts should be edited
// together. It has no sort option and adds expandRow instead: by its Desc, a row with three
// editable columns would come back with the latest change of each of the three, not just the
// changes that matched.
constexpr cmd::Option kChangeStoreChangeTabularViewLsQuery[] = {
    {.Name = "expandRow",
     .Typ = "bool",
     .Path = L<"expandRow">,
     .Desc = "Expand row. True adds the latest change of every editable column of each row."},
    {.Name = "page",
     .Typ = "string",
     .Path = L<"page">,
     .Desc = "The page of results to return. Page cursor."},
    {.Name = "limit",
     .Typ = "int",
     .Path = L<"limit">,
     .Desc = "The maximum number of results to return. At most 100."},
    {.Name = "filter",
     .Typ = "string",
     .Path = L<"filter">,
     .Desc = "A filter expression that selects the results. SCIM filter expression over committed, "
             "cellKey.columnId, columnId, createdBy, createdAt and updatedAt; operators eq, ne, co, sw, ew, "
             "pr, gt, ge, lt, le, and, or, not."},
};

// Page, limit and sort are worded as in the change listing, but filter names column properties
// such as columnName and usedBy.chartId. Merging the tables would therefore give one of the
// commands the wrong filter help.
constexpr cmd::Option kChangeStoreEditableColumnLsQuery[] = {
    {.Name = "page",
     .Typ = "string",
     .Path = L<"page">,
     .Desc = "The page of results to return. Page cursor."},
    {.Name = "limit",
     .Typ = "int",
     .Path = L<"limit">,
     .Desc = "The maximum number of results to return. At most 100."},
    {.Name = "filter",
     .Typ = "string",
     .Path = L<"filter">,
     .Desc = "A filter expression that selects the results. SCIM filter expression over referenceId, "
             "spaceId, createdBy, type, columnName, usedBy.appId and usedBy.chartId; operators eq, ne, co, "
             "sw, ew, pr, gt, ge, lt, le, and, or, not."},
    {.Name = "sort",
     .Typ = "string",
     .Path = L<"sort">,
     .Desc = "The field to sort the results by. Field name with an optional \"+\" (ascending) or \"-\" "
             "(descending) in front."},
};

}  // namespace

// The rows are all GET requests. One lists stores within a space, and the others start from a
// single store id and go down to its changes, its changed rows or its editable columns.
std::vector<cmd::Operation> GetChangeStoresOperations() {
  // The ls row sets Path to cmd::kPresentEmpty explicitly, because its template has no
  // placeholder. That differs from leaving the member out, as the get row does with Query, so the
  // explicit value should not be dropped as redundant.
  static constexpr cmd::Operation kRows[] = {
      {.Name = "analytics change-store ls",
       .ModuleName = "change-stores",
       .ShortDescription = "Lists the change stores the user can access in one space",
       .LongDescription = "Lists the change stores the user can access in one space.",
       .PathTemplate = "/api/analytics/change-stores",
       .Method = "GET",
       .Options = {.Path = cmd::kPresentEmpty, .Query = kChangeStoreLsQuery},
       .Namespace = kNamespace},
      {.Name = "analytics change-store get",
       .ModuleName = "change-stores",
       .ShortDescription = "Gets one change store with its configuration and associated charts",
       .LongDescription = "Gets one change store with its configuration and associated charts.",
       .PathTemplate = "/api/analytics/change-stores/{storeId}",
       .Method = "GET",
       .Options = {.Path = kChangeStoreGetPath},
       .Namespace = kNamespace},
      {.Name = "analytics change-store change ls",
       .ModuleName = "change-stores",
       .ShortDescription = "Lists the changes in a change store",
       .LongDescription = "Lists the changes in a change store.",
       .PathTemplate = "/api/analytics/change-stores/{storeId}/changes",
       .Method = "GET",
       .Options = {.Path = kChangeStoreGetPath, .Query = kChangeStoreChangeLsQuery},
       .Namespace = kNamespace},
      {.Name = "analytics change-store change tabular-view ls",
       .ModuleName = "change-stores",
       .ShortDescription = "Lists the changed rows of a change store in tabular form",
       .LongDescription = "Lists the changed rows of a change store in tabular form.",
       .PathTemplate = "/api/analytics/change-stores/{storeId}/changes/tabular-views",
       .Method = "GET",
       .Options = {.Path = kChangeStoreGetPath, .Query = kChangeStoreChangeTabularViewLsQuery},
       .Namespace = kNamespace},
      {.Name = "analytics change-store editable-column ls",
       .ModuleName = "change-stores",
       .ShortDescription = "Lists the editable columns of a change store",
       .LongDescription = "Lists the editable columns of a change store.",
       .PathTemplate = "/api/analytics/change-stores/{storeId}/editable-columns",
       .Method = "GET",
       .Options = {.Path = kChangeStoreGetPath, .Query = kChangeStoreEditableColumnLsQuery},
       .Namespace = kNamespace},
  };
  // Copies the rows in the order written above; the static table itself stays unchanged between
  // calls.
  return {std::begin(kRows), std::end(kRows)};
}

}  // namespace kivo::generated::analytics
