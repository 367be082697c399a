// Operations of the data-governance group's trust-scores resource.
#include "generated/tables.h"

namespace kivo::generated::data_governance {
namespace {

using cmd::L;

constexpr cmd::Strings kNamespace = L<"data-governance">;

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

std::vector<cmd::Operation> GetTrustScoresOperations() {
  // A record owns a storage handle (always empty here), so it is no literal type and the rows
  // cannot be constexpr; kept local, they are filled from constants on the first call.
  static const cmd::Operation kRows[] = {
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
  return {std::begin(kRows), std::end(kRows)};
}

}  // namespace kivo::generated::data_governance
