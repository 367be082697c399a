// Operations of the data-governance group's trust-scores resource.
#include "generated/tables.h"

namespace kivo::generated::data_governance {
namespace {

using cmd::L;

constexpr cmd::Strings kNamespace = L<"data-governance">;

// A "[]" step in a Path stands for the elements of an array, so the IDs a and b give the body
// {"datasetIds": ["a", "b"]}. The limit of 100 stands in the description only; the record has no
// field that holds it.
constexpr cmd::Option kTrustScoreResultDataSetFilterBody[] = {
    {.Name = "datasetIds",
     .Typ = "string",
     .Path = L<"datasetIds", "[]">,
     .Desc = "The IDs of the datasets. At most 100.",
     .Required = true},
    {.Name = "recomputeUsage",
     .Typ = "bool",
     .Path = L<"recomputeUsage">,
     .Desc = "Recompute usage. Refreshes the usage and timeliness axes first."},
};

}  // namespace

// The table is static because the returned records refer to constant data that has to outlive the
// call.
std::vector<cmd::Operation> GetTrustScoresOperations() {
  static constexpr cmd::Operation kRows[] = {
      {.Name = "data-governance trust-score result data-set filter",
       .ModuleName = "trust-scores",
       .ShortDescription = "Read the trust scores of several datasets",
       .LongDescription = "Read the trust scores of several datasets.",
       .PathTemplate = "/api/data-governance/trust-scores/results/data-sets/actions/filter",
       .Method = "POST",
       .ContentType = "application/json",
       .Options = {.Path = cmd::kPresentEmpty, .Body = kTrustScoreResultDataSetFilterBody},
       .Namespace = kNamespace},
  };
  // The caller gets its own vector, filled in table order.
  return {std::begin(kRows), std::end(kRows)};
}

}  // namespace kivo::generated::data_governance
