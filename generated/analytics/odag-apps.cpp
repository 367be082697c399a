// Operations of the analytics group's odag-apps resource.
#include "generated/tables.h"

namespace kivo::generated::analytics {
namespace {

using cmd::L;

constexpr cmd::Strings kNamespace = L<"analytics">;

// appType is required, so the listing covers one kind per request. Its three Values are the kinds
// explained in the row's LongDescription; a new kind needs both places changed.
constexpr cmd::Option kOdagAppLsQuery[] = {
    {.Name = "appType",
     .Typ = "string",
     .Path = L<"appType">,
     .Desc = "The kind of apps to list.",
     .Values = L<"selection", "template", "generated">,
     .Required = true},
};

}  // namespace

std::vector<cmd::Operation> GetOdagAppsOperations() {
  // With no placeholder in the template, Path is set to cmd::kPresentEmpty and appType travels in
  // Query. IsListOperation is set explicitly.
  static constexpr cmd::Operation kRows[] = {
      {.Name = "analytics odag-app ls",
       .ModuleName = "odag-apps",
       .ShortDescription = "Lists the apps of one kind",
       .LongDescription = "Lists the apps of one kind: selection apps (entry points), template apps (sources "
                          "of generation) or generated apps.",
       .PathTemplate = "/api/analytics/odag-apps",
       .Method = "GET",
       .Options = {.Path = cmd::kPresentEmpty, .Query = kOdagAppLsQuery},
       .IsListOperation = true,
       .Namespace = kNamespace},
  };
  return {std::begin(kRows), std::end(kRows)};
}

}  // namespace kivo::generated::analytics
