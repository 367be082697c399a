// Operations of the data-governance group's data-contracts resource.
#include "generated/tables.h"

namespace kivo::generated::data_governance {
namespace {

using cmd::L;

// Describes the four data-contract requests as constant data: option tables list the inputs, and
// GetDataContractsOperations returns one row per request, tying a command name, HTTP method and
// URL template to those tables. An option's Path spells out where its value goes, key by key, with
// "[]" standing for a list element. Nothing here sends a request, and limits such as 100 datasets
// appear only in the help text. There is no mutable state, so calls need no order. kNamespace
// recurs in the sibling sources, so merging two of them into one translation unit would redefine
// it.
constexpr cmd::Strings kNamespace = L<"data-governance">;

// Name follows Path with the keys joined by hyphens and the list marks dropped:
// datasets-expectations-dataProfile-max goes to datasets[].expectations.dataProfile[].max. Two
// list levels are involved, so one dataset can hold several profile entries and several score
// entries. The bounds max and min are marked required although null has a meaning for them, so
// dropping a bound is spelled as null and not as a missing key. By the text of the last option, a
// threshold of 60 allows a warning of 80 but not one of 60.
constexpr cmd::Option kDataContractDatasetCreateBody[] = {
    {.Name = "datasets-datasetId",
     .Typ = "string",
     .Path = L<"datasets", "[]", "datasetId">,
     .Desc = "Dataset ID in each element of datasets. At most 100 datasets in one request.",
     .Required = true},
    {.Name = "datasets-expectations-dataProfile-max",
     .Typ = "int",
     .Path = L<"datasets", "[]", "expectations", "dataProfile", "[]", "max">,
     .Desc =
         "Expectations data profile max in each element of datasets. Inclusive upper bound; null removes it.",
     .Required = true},
    {.Name = "datasets-expectations-dataProfile-min",
     .Typ = "int",
     .Path = L<"datasets", "[]", "expectations", "dataProfile", "[]", "min">,
     .Desc =
         "Expectations data profile min in each element of datasets. Inclusive lower bound; null removes it.",
     .Required = true},
    {.Name = "datasets-expectations-dataProfile-name",
     .Typ = "string",
     .Path = L<"datasets", "[]", "expectations", "dataProfile", "[]", "name">,
     .Desc = "Expectations data profile name in each element of datasets. Only volume, matched without "
             "regard to case.",
     .Required = true},
    {.Name = "datasets-expectations-dataProfile-status",
     .Typ = "string",
     .Path = L<"datasets", "[]", "expectations", "dataProfile", "[]", "status">,
     .Desc = "Expectations data profile status in each element of datasets. Enforced, turned off, never "
             "activated.",
     .Values = L<"ACTIVATED", "DEACTIVATED", "NOT_ACTIVATED">,
     .Required = true},
    {.Name = "datasets-expectations-trustScore-name",
     .Typ = "string",
     .Path = L<"datasets", "[]", "expectations", "trustScore", "[]", "name">,
     .Desc = "Expectations trust score name in each element of datasets. Global, validity, completeness, "
             "accuracy, diversity, discoverability, usage or timeliness, matched without regard to case.",
     .Required = true},
    {.Name = "datasets-expectations-trustScore-status",
     .Typ = "string",
     .Path = L<"datasets", "[]", "expectations", "trustScore", "[]", "status">,
     .Desc = "Expectations trust score status in each element of datasets. Enforced, turned off, never "
             "activated.",
     .Values = L<"ACTIVATED", "DEACTIVATED", "NOT_ACTIVATED">,
     .Required = true},
    {.Name = "datasets-expectations-trustScore-threshold",
     .Typ = "int",
     .Path = L<"datasets", "[]", "expectations", "trustScore", "[]", "threshold">,
     .Desc = "Expectations trust score threshold in each element of datasets. 0 to 100 inclusive.",
     .Required = true},
    {.Name = "datasets-expectations-trustScore-warning",
     .Typ = "int",
     .Path = L<"datasets", "[]", "expectations", "trustScore", "[]", "warning">,
     .Desc = "Expectations trust score warning in each element of datasets. 0 to 100 inclusive, above the "
             "threshold; null removes it.",
     .Required = true},
};

// Shared by the rm, expectation ls and expectation patch rows, despite the Rm in its name, so a
// change here reaches all three. The Path key must stay equal to the {datasetId} placeholder in
// their URL templates, or the value has no place to go. AsArgument is set here and on none of the
// body options.
constexpr cmd::Option kDataContractDatasetRmPath[] = {
    {.Name = "datasetId", .Typ = "string", .Path = L<"datasetId">, .AsArgument = true, .Required = true},
};

// Holds the same eight expectation fields as the create table but without the leading datasets
// list, because the URL already names the one dataset:
// datasets[].expectations.trustScore[].warning there is expectations.trustScore[].warning here.
// Both tables repeat the allowed status values and the range texts, so an edit to one has to be
// made in the other to keep them alike. All eight are marked required, even though the request is
// a PATCH.
constexpr cmd::Option kDataContractDatasetExpectationPatchBody[] = {
    {.Name = "expectations-dataProfile-max",
     .Typ = "int",
     .Path = L<"expectations", "dataProfile", "[]", "max">,
     .Desc = "Expectations data profile max. Inclusive upper bound; null removes it.",
     .Required = true},
    {.Name = "expectations-dataProfile-min",
     .Typ = "int",
     .Path = L<"expectations", "dataProfile", "[]", "min">,
     .Desc = "Expectations data profile min. Inclusive lower bound; null removes it.",
     .Required = true},
    {.Name = "expectations-dataProfile-name",
     .Typ = "string",
     .Path = L<"expectations", "dataProfile", "[]", "name">,
     .Desc = "Expectations data profile name. Only volume, matched without regard to case.",
     .Required = true},
    {.Name = "expectations-dataProfile-status",
     .Typ = "string",
     .Path = L<"expectations", "dataProfile", "[]", "status">,
     .Desc = "Expectations data profile status. Enforced, turned off, never activated.",
     .Values = L<"ACTIVATED", "DEACTIVATED", "NOT_ACTIVATED">,
     .Required = true},
    {.Name = "expectations-trustScore-name",
     .Typ = "string",
     .Path = L<"expectations", "trustScore", "[]", "name">,
     .Desc = "Expectations trust score name. Global, validity, completeness, accuracy, diversity, "
             "discoverability, usage or timeliness, matched without regard to case.",
     .Required = true},
    {.Name = "expectations-trustScore-status",
     .Typ = "string",
     .Path = L<"expectations", "trustScore", "[]", "status">,
     .Desc = "Expectations trust score status. Enforced, turned off, never activated.",
     .Values = L<"ACTIVATED", "DEACTIVATED", "NOT_ACTIVATED">,
     .Required = true},
    {.Name = "expectations-trustScore-threshold",
     .Typ = "int",
     .Path = L<"expectations", "trustScore", "[]", "threshold">,
     .Desc = "Expectations trust score threshold. 0 to 100 inclusive.",
     .Required = true},
    {.Name = "expectations-trustScore-warning",
     .Typ = "int",
     .Path = L<"expectations", "trustScore", "[]", "warning">,
     .Desc = "Expectations trust score warning. 0 to 100 inclusive, above the threshold; null removes it.",
     .Required = true},
};

}  // namespace

// Returns a fresh vector by value at each call, in table order. It takes no input and keeps
// nothing between calls, so a caller may sort, filter or change its copy without touching later
// results.
std::vector<cmd::Operation> GetDataContractsOperations() {
  // Being static constexpr, the rows are built at compile time, and a non-constant entry stops the
  // build. C++20 designators must follow the member order of the struct, so a new row has to keep
  // the order used here, from Name to Namespace. Members left out take their defaults: rm and ls
  // have no ContentType because they send no body. The create URL has no placeholder, and its row
  // says so with kPresentEmpty instead of leaving Path unset.
  static constexpr cmd::Operation kRows[] = {
      {.Name = "data-governance data-contract dataset create",
       .ModuleName = "data-contracts",
       .ShortDescription = "Create data contracts for many datasets at once",
       .LongDescription = "Create data contracts for many datasets at once.",
       .PathTemplate = "/api/data-governance/data-contracts/datasets/actions/create",
       .Method = "POST",
       .ContentType = "application/json",
       .Options = {.Path = cmd::kPresentEmpty, .Body = kDataContractDatasetCreateBody},
       .Namespace = kNamespace},
      {.Name = "data-governance data-contract dataset rm",
       .ModuleName = "data-contracts",
       .ShortDescription = "Delete a dataset's data contract",
       .LongDescription = "Delete a dataset's data contract.",
       .PathTemplate = "/api/data-governance/data-contracts/datasets/{datasetId}",
       .Method = "DELETE",
       .Options = {.Path = kDataContractDatasetRmPath},
       .Namespace = kNamespace},
      {.Name = "data-governance data-contract dataset expectation ls",
       .ModuleName = "data-contracts",
       .ShortDescription = "Read a dataset's expectations",
       .LongDescription = "Read a dataset's expectations.",
       .PathTemplate = "/api/data-governance/data-contracts/datasets/{datasetId}/expectations",
       .Method = "GET",
       .Options = {.Path = kDataContractDatasetRmPath},
       .Namespace = kNamespace},
      {.Name = "data-governance data-contract dataset expectation patch",
       .ModuleName = "data-contracts",
       .ShortDescription = "Update, activate or deactivate a dataset's expectations",
       .LongDescription = "Update, activate or deactivate a dataset's expectations.",
       .PathTemplate = "/api/data-governance/data-contracts/datasets/{datasetId}/expectations",
       .Method = "PATCH",
       .ContentType = "application/json",
       .Options = {.Path = kDataContractDatasetRmPath, .Body = kDataContractDatasetExpectationPatchBody},
       .Namespace = kNamespace},
  };
  // The braces still pick the iterator-range constructor: a pointer to a row does not convert to
  // an Operation, so the initializer-list constructor does not fit. The result holds four copied
  // rows, not two pointers.
  return {std::begin(kRows), std::end(kRows)};
}

}  // namespace kivo::generated::data_governance
