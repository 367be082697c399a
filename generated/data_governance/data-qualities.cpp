// Operations of the data-governance group's data-qualities resource.
#include "generated/tables.h"

namespace kivo::generated::data_governance {
namespace {

using cmd::L;

// Describes the requests that start data quality computations, read their status, assign types to
// fields and read quality results. Starting and reading are separate steps: computation create
// yields an ID, and computation get takes that ID to report the status. Results are asked for
// either for one dataset through a query or for several through a body, which is why the filter
// rows use POST although they read. GetDataQualitiesOperations binds each request to its option
// arrays, all of them constant.
constexpr cmd::Strings kNamespace = L<"data-governance">;

// Used by the batch-computation get row alone, where Path fills {batchComputationId}. A single
// computation has its own table and its own URL, so the two kinds of ID go through different
// commands.
constexpr cmd::Option kDataQualityBatchComputationGetPath[] = {
    {.Name = "batch-computationId",
     .Aliases = L<"batchComputationId">,
     .Typ = "string",
     .Path = L<"batchComputationId">,
     .AsArgument = true,
     .Desc = "The ID of the batch computation.",
     .Required = true},
};

// None of the six options is required. sampleMode sets the unit of sampleSize: for a dataset of
// 2000 rows, 10 means 10 rows under ABSOLUTE but 10 percent, or 200 rows, under RELATIVE. Leaving
// out sampleMethod makes the choice depend on executionMode, so switching from PULLUP to PUSHDOWN
// also switches the default sample from HEAD to RANDOM. The table encodes just the allowed words,
// in Values; the permitted combinations and the row limit are told in Desc only.
constexpr cmd::Option kDataQualityComputationCreateBody[] = {
    {.Name = "connectionId", .Typ = "string", .Path = L<"connectionId">, .Desc = "The ID of the connection."},
    {.Name = "datasetId", .Typ = "string", .Path = L<"datasetId">, .Desc = "The ID of the dataset."},
    {.Name = "executionMode",
     .Typ = "string",
     .Path = L<"executionMode">,
     .Desc = "Execution mode. PUSHDOWN runs in the customer's cloud data warehouse, PULLUP in the platform's "
             "cloud.",
     .Values = L<"PUSHDOWN", "PULLUP">},
    {.Name = "sampleMethod",
     .Typ = "string",
     .Path = L<"sampleMethod">,
     .Desc = "Sample method. HEAD reads the first rows, RANDOM random rows; default HEAD with PULLUP, RANDOM "
             "with PUSHDOWN; RANDOM with PULLUP for kad datasets only.",
     .Values = L<"HEAD", "RANDOM">},
    {.Name = "sampleMode",
     .Typ = "string",
     .Path = L<"sampleMode">,
     .Desc = "Sample mode. ABSOLUTE a number of rows, RELATIVE a percentage of the rows.",
     .Values = L<"ABSOLUTE", "RELATIVE">},
    {.Name = "sampleSize",
     .Typ = "int",
     .Path = L<"sampleSize">,
     .Desc = "Sample size. Rows or percent as sampleMode says; at most 100000 rows with ABSOLUTE."},
};

// Name, Path and the {computationId} placeholder are spelled alike, so this table needs no alias,
// unlike the one for batch computations.
constexpr cmd::Option kDataQualityComputationGetPath[] = {
    {.Name = "computationId",
     .Typ = "string",
     .Path = L<"computationId">,
     .AsArgument = true,
     .Desc = "The ID of the computation. As returned by computation create.",
     .Required = true},
};

// Each list element is an object with one key, so two datasets are sent as
// {"datasets":[{"datasetId":"a"},{"datasetId":"b"}]}. The global-result filter takes a plain list
// of IDs instead, so the two requests cannot share a table.
constexpr cmd::Option kDataQualityFieldQualityFilterBody[] = {
    {.Name = "datasets-datasetId",
     .Typ = "string",
     .Path = L<"datasets", "[]", "datasetId">,
     .Desc = "Dataset ID in each element of datasets. At most 100 datasets.",
     .Required = true},
};

// Empty cells are governed at two levels: the optional emptyValidity at the top is the default for
// the dataset, and the one inside fields states the policy of a single field. The key type has no
// list mark after it, so a field carries one type object, and fields-type-kind lands in
// fields[].type.kind. The kind tells two families apart: by their texts, name refers to a standard
// type and semanticTypeId to a semantic one.
constexpr cmd::Option kDataQualityFieldsStructureUpdateBody[] = {
    {.Name = "datasetId",
     .Typ = "string",
     .Path = L<"datasetId">,
     .Desc = "The ID of the dataset.",
     .Required = true},
    {.Name = "emptyValidity",
     .Typ = "string",
     .Path = L<"emptyValidity">,
     .Desc = "Empty validity. Dataset-wide default for empty cells.",
     .Values = L<"VALID", "INVALID", "EMPTY">},
    {.Name = "fields-emptyValidity",
     .Typ = "string",
     .Path = L<"fields", "[]", "emptyValidity">,
     .Desc = "Empty validity in each element of fields. Policy for the field's empty cells.",
     .Values = L<"VALID", "INVALID", "EMPTY">,
     .Required = true},
    {.Name = "fields-name",
     .Typ = "string",
     .Path = L<"fields", "[]", "name">,
     .Desc = "Name in each element of fields.",
     .Required = true},
    {.Name = "fields-type-kind",
     .Typ = "string",
     .Path = L<"fields", "[]", "type", "kind">,
     .Desc = "Type kind in each element of fields.",
     .Values = L<"STANDARD", "SEMANTIC">,
     .Required = true},
    {.Name = "fields-type-name",
     .Typ = "string",
     .Path = L<"fields", "[]", "type", "name">,
     .Desc = "Type name in each element of fields. Name of a standard type.",
     .Required = true},
    {.Name = "fields-type-precision",
     .Typ = "string",
     .Path = L<"fields", "[]", "type", "precision">,
     .Desc = "Type precision in each element of fields. For date and time fields.",
     .Values = L<"timestamp-millis", "timestamp-micros", "time-millis", "time-micros", "date">,
     .Required = true},
    {.Name = "fields-type-semanticTypeId",
     .Typ = "string",
     .Path = L<"fields", "[]", "type", "semanticTypeId">,
     .Desc = "Type semantic type ID in each element of fields. ID of a semantic type.",
     .Required = true},
};

// These belong to the query of a GET that reads one dataset, so datasetId is a single value with
// no list mark. connectionId is an optional addition and does not replace datasetId, which stays
// required.
constexpr cmd::Option kDataQualityGlobalResultLsQuery[] = {
    {.Name = "datasetId",
     .Typ = "string",
     .Path = L<"datasetId">,
     .Desc = "The ID of the dataset.",
     .Required = true},
    {.Name = "connectionId", .Typ = "string", .Path = L<"connectionId">, .Desc = "The ID of the connection."},
};

// The list is required here, whereas the rule filter further down lets the same key be absent.
// Path ends at the list mark, giving {"datasetIds":["a","b"]}.
constexpr cmd::Option kDataQualityGlobalResultFilterBody[] = {
    {.Name = "datasetIds",
     .Typ = "string",
     .Path = L<"datasetIds", "[]">,
     .Desc = "The IDs of the datasets. At most 100.",
     .Required = true},
};

// Paging goes in the query even though the request is a POST with a body. Pages count datasets
// from 1: with a limit of 20, page 3 covers the 41st to the 60th dataset, since two pages of 20
// come before it. The order behind the pages is by dataset ID, so changing sortDescending or limit
// between calls shifts what a page number refers to.
constexpr cmd::Option kDataQualityGlobalResultDataQualityRuleFilterQuery[] = {
    {.Name = "sortDescending",
     .Typ = "bool",
     .Path = L<"sortDescending">,
     .Desc = "Sort descending. Default false: ascending by dataset ID."},
    {.Name = "page",
     .Typ = "int",
     .Path = L<"page">,
     .Desc = "The page of results to return. From 1; default 1."},
    {.Name = "limit",
     .Typ = "int",
     .Path = L<"limit">,
     .Desc = "The maximum number of results to return. Datasets a page."},
};

// An empty datasetIds widens the request and does not empty it: it stands for all accessible
// datasets that use the rule. A caller whose own selection came out empty must therefore skip the
// call if it wants no results. ruleId is the one required input; its 24 hexadecimal characters
// make 12 bytes, a length stated in the text and not tested here.
constexpr cmd::Option kDataQualityGlobalResultDataQualityRuleFilterBody[] = {
    {.Name = "datasetIds",
     .Typ = "string",
     .Path = L<"datasetIds", "[]">,
     .Desc = "The IDs of the datasets. At most 100; absent or empty: every accessible dataset that uses the "
             "rule."},
    {.Name = "ruleId",
     .Typ = "string",
     .Path = L<"ruleId">,
     .Desc = "Rule ID. 24 hexadecimal characters.",
     .Required = true},
};

}  // namespace

// Builds its result from constants alone, so repeated calls return equal vectors and concurrent
// calls share nothing that they could change.
std::vector<cmd::Operation> GetDataQualitiesOperations() {
  // Six of the eight rows have no placeholder in their URL and give kPresentEmpty as Path; the two
  // get rows name an ID table instead. The rule filter is the only row here that sets both Query
  // and Body. The global-result ls row leaves IsListOperation unset: despite its name it reads the
  // quality of one dataset. The sole PUT, fields-structure update, has no ID in its URL because
  // datasetId travels in the body.
  static constexpr cmd::Operation kRows[] = {
      {.Name = "data-governance data-quality batch-computation get",
       .ModuleName = "data-qualities",
       .ShortDescription = "Read the status of a batch computation",
       .LongDescription = "Read the status of a batch computation.",
       .PathTemplate = "/api/data-governance/data-qualities/batch-computations/{batchComputationId}",
       .Method = "GET",
       .Options = {.Path = kDataQualityBatchComputationGetPath},
       .Namespace = kNamespace},
      {.Name = "data-governance data-quality computation create",
       .ModuleName = "data-qualities",
       .ShortDescription = "Start a data quality computation for a dataset",
       .LongDescription = "Start a data quality computation for a dataset.",
       .PathTemplate = "/api/data-governance/data-qualities/computations",
       .Method = "POST",
       .ContentType = "application/json",
       .Options = {.Path = cmd::kPresentEmpty, .Body = kDataQualityComputationCreateBody},
       .Namespace = kNamespace},
      {.Name = "data-governance data-quality computation get",
       .ModuleName = "data-qualities",
       .ShortDescription = "Read the status of a computation",
       .LongDescription = "Read the status of a computation.",
       .PathTemplate = "/api/data-governance/data-qualities/computations/{computationId}",
       .Method = "GET",
       .Options = {.Path = kDataQualityComputationGetPath},
       .Namespace = kNamespace},
      {.Name = "data-governance data-quality field-quality filter",
       .ModuleName = "data-qualities",
       .ShortDescription = "Read the field qualities of several datasets",
       .LongDescription = "Read the field qualities of several datasets.",
       .PathTemplate = "/api/data-governance/data-qualities/field-qualities/actions/filter",
       .Method = "POST",
       .ContentType = "application/json",
       .Options = {.Path = cmd::kPresentEmpty, .Body = kDataQualityFieldQualityFilterBody},
       .Namespace = kNamespace},
      {.Name = "data-governance data-quality fields-structure update",
       .ModuleName = "data-qualities",
       .ShortDescription = "Assign types to fields",
       .LongDescription = "Assign types to fields.",
       .PathTemplate = "/api/data-governance/data-qualities/fields-structures",
       .Method = "PUT",
       .ContentType = "application/json",
       .Options = {.Path = cmd::kPresentEmpty, .Body = kDataQualityFieldsStructureUpdateBody},
       .Namespace = kNamespace},
      {.Name = "data-governance data-quality global-result ls",
       .ModuleName = "data-qualities",
       .ShortDescription = "Read a dataset's global data quality",
       .LongDescription = "Read a dataset's global data quality.",
       .PathTemplate = "/api/data-governance/data-qualities/global-results",
       .Method = "GET",
       .Options = {.Path = cmd::kPresentEmpty, .Query = kDataQualityGlobalResultLsQuery},
       .Namespace = kNamespace},
      {.Name = "data-governance data-quality global-result filter",
       .ModuleName = "data-qualities",
       .ShortDescription = "Read the global data quality of several datasets",
       .LongDescription = "Read the global data quality of several datasets.",
       .PathTemplate = "/api/data-governance/data-qualities/global-results/actions/filter",
       .Method = "POST",
       .ContentType = "application/json",
       .Options = {.Path = cmd::kPresentEmpty, .Body = kDataQualityGlobalResultFilterBody},
       .Namespace = kNamespace},
      {.Name = "data-governance data-quality global-result data-quality-rule filter",
       .ModuleName = "data-qualities",
       .ShortDescription = "Read one rule's quality across datasets",
       .LongDescription = "Read one rule's quality across datasets.",
       .PathTemplate = "/api/data-governance/data-qualities/global-results/data-quality-rules/actions/filter",
       .Method = "POST",
       .ContentType = "application/json",
       .Options = {.Path = cmd::kPresentEmpty,
                   .Query = kDataQualityGlobalResultDataQualityRuleFilterQuery,
                   .Body = kDataQualityGlobalResultDataQualityRuleFilterBody},
       .Namespace = kNamespace},
  };
  // The bounds come from the array type, so adding a row needs no count to be updated; with the
  // present table the vector has eight elements.
  return {std::begin(kRows), std::end(kRows)};
}

}  // namespace kivo::generated::data_governance
