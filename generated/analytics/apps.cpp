// Operations of the analytics group's apps resource.
#include "generated/tables.h"

namespace kivo::generated::analytics {
namespace {

using cmd::L;

// The other analytics files declare a constant of the same name in the same enclosing namespace.
// Internal linkage keeps them apart as long as each file is its own translation unit; including
// two of them in one unit would be a redefinition.
constexpr cmd::Strings kNamespace = L<"analytics">;

// Name carries the command's wording and Path the request's: evaluationId goes with {baselineId}
// and compareId with {comparisonId}. For evaluationId A and compareId B the path ends in
// evaluations/A/compare/B, so exchanging the two Path values would exchange baseline and
// comparison.
constexpr cmd::Option kAppEvaluationCompareGetPath[] = {
    {.Name = "evaluationId",
     .Aliases = L<"baselineId">,
     .Typ = "string",
     .Path = L<"baselineId">,
     .Desc = "The ID of the baseline evaluation.",
     .Required = true},
    {.Name = "compareId",
     .Aliases = L<"comparisonId">,
     .Typ = "string",
     .Path = L<"comparisonId">,
     .AsArgument = true,
     .Desc = "The ID of the evaluation to compare with the baseline.",
     .Required = true},
};

// Used by two rows, evaluation compare get and evaluation get, so an option added or changed here
// shows up on both commands. The download rows set no Query; their descriptions leave the choice
// between XML and JSON to the Accept header instead of a format option.
constexpr cmd::Option kAppEvaluationCompareGetQuery[] = {
    {.Name = "all", .Typ = "bool", .Path = L<"all">, .Desc = "Return all the metrics of the evaluation."},
    {.Name = "format",
     .Typ = "string",
     .Path = L<"format">,
     .Desc = "The format of the result. Json or xml."},
};

// Matches the same two placeholders as the compare get table, but compareId does not set
// AsArgument here. Pointing the download row at the get table would therefore change how the
// option is declared, not just save a copy.
constexpr cmd::Option kAppEvaluationCompareDownloadPath[] = {
    {.Name = "evaluationId",
     .Aliases = L<"baselineId">,
     .Typ = "string",
     .Path = L<"baselineId">,
     .Desc = "The ID of the baseline evaluation.",
     .Required = true},
    {.Name = "compareId",
     .Aliases = L<"comparisonId">,
     .Typ = "string",
     .Path = L<"comparisonId">,
     .Desc = "The ID of the evaluation to compare with the baseline.",
     .Required = true},
};

// The option is called evaluationId as in the compare tables, yet there it maps to baselineId and
// here to id, because this row's template has {id}. That is why the tables cannot be shared.
constexpr cmd::Option kAppEvaluationGetPath[] = {
    {.Name = "evaluationId",
     .Aliases = L<"id">,
     .Typ = "string",
     .Path = L<"id">,
     .AsArgument = true,
     .Desc = "The ID of the evaluation.",
     .Required = true},
};

// Differs from kAppEvaluationGetPath in Desc alone. Both templates use {id}, so a change to the
// spelling of the option or its alias belongs in both tables.
constexpr cmd::Option kAppEvaluationDownloadPath[] = {
    {.Name = "evaluationId",
     .Aliases = L<"id">,
     .Typ = "string",
     .Path = L<"id">,
     .AsArgument = true,
     .Desc = "The ID of the evaluation whose log to download.",
     .Required = true},
};

// Name already equals the {appId} placeholder, so no alias is given; the evaluation ls and create
// tables use the same Name for a placeholder spelled {guid}.
constexpr cmd::Option kAppRestorePath[] = {
    {.Name = "appId",
     .Typ = "string",
     .Path = L<"appId">,
     .AsArgument = true,
     .Desc = "The ID of the deleted app to restore.",
     .Required = true},
};

// The alias and Path follow {guid} in the template, while users of the command see appId, the same
// Name that restore uses.
constexpr cmd::Option kAppEvaluationLsPath[] = {
    {.Name = "appId",
     .Aliases = L<"guid">,
     .Typ = "string",
     .Path = L<"guid">,
     .Desc = "The ID of the app whose evaluations to list.",
     .Required = true},
};

// Paging here uses two cursors, next and prev, not the single page option found in other listings.
// The Path of sort has one segment and no "[]", and its Values cover one field, started, in bare
// and signed form.
constexpr cmd::Option kAppEvaluationLsQuery[] = {
    {.Name = "all", .Typ = "bool", .Path = L<"all">, .Desc = "Return all the metrics of the evaluation."},
    {.Name = "fileMode", .Typ = "bool", .Path = L<"fileMode">, .Desc = "Return the result in file mode."},
    {.Name = "format",
     .Typ = "string",
     .Path = L<"format">,
     .Desc = "The format of the result. Json or xml."},
    {.Name = "limit", .Typ = "int", .Path = L<"limit">, .Desc = "The maximum number of results to return."},
    {.Name = "next",
     .Typ = "string",
     .Path = L<"next">,
     .Desc = "The position of the next page. Page cursor."},
    {.Name = "prev",
     .Typ = "string",
     .Path = L<"prev">,
     .Desc = "The position of the previous page. Page cursor."},
    {.Name = "sort",
     .Typ = "string",
     .Path = L<"sort">,
     .Desc = "The field to sort the results by. \"-\" descending, \"+\" ascending.",
     .Values = L<"started", "+started", "-started">},
};

// Same mapping of appId to {guid} as in the ls table, since both rows have the same PathTemplate;
// only the Desc differs.
constexpr cmd::Option kAppEvaluationCreatePath[] = {
    {.Name = "appId",
     .Aliases = L<"guid">,
     .Typ = "string",
     .Path = L<"guid">,
     .Desc = "The ID of the app to evaluate.",
     .Required = true},
};

// The hint is declared as a string although its Desc asks for a number of GiB, so a value such as
// 16 is typed as text. It does not set Required, which agrees with the word optional in the Desc.
constexpr cmd::Option kAppEvaluationCreateBody[] = {
    {.Name = "engineSizeHint",
     .Typ = "string",
     .Path = L<"engineSizeHint">,
     .Desc =
         "The engine size to evaluate with. A number of GiB; overrides the automatic engine size; optional."},
};

}  // namespace

// Evaluations are reached by two URL shapes: ls and create go through the app, as in
// apps/{guid}/evaluations, while the other evaluation rows address evaluations/{id} or a baseline
// and comparison pair without naming the app.
std::vector<cmd::Operation> GetAppsOperations() {
  // Designators must keep the member order of cmd::Operation, and a member left out takes its
  // default. Thus restore is a POST without Body or ContentType, create sets both, and only
  // evaluation ls sets IsListOperation. Long texts are adjacent literals that the compiler joins,
  // so the space at the end of a piece is needed to keep words apart.
  static constexpr cmd::Operation kRows[] = {
      {.Name = "analytics app evaluation compare get",
       .ModuleName = "apps",
       .ShortDescription = "Compares two evaluations of one app, a baseline and a comparison, and returns "
                           "the differences of their performance metrics",
       .LongDescription = "Compares two evaluations of one app, a baseline and a comparison, and returns the "
                          "differences of their performance metrics.",
       .PathTemplate = "/api/analytics/apps/evaluations/{baselineId}/compare/{comparisonId}",
       .Method = "GET",
       .Options = {.Path = kAppEvaluationCompareGetPath, .Query = kAppEvaluationCompareGetQuery},
       .Namespace = kNamespace},
      {.Name = "analytics app evaluation compare download",
       .ModuleName = "apps",
       .ShortDescription = "Downloads the comparison log of two evaluations",
       .LongDescription = "Downloads the comparison log of two evaluations (XML unless the Accept header "
                          "asks for JSON).\n\nThe log is sent as XML unless the Accept header asks for JSON.",
       .PathTemplate = "/api/analytics/apps/evaluations/{baselineId}/compare/{comparisonId}/actions/download",
       .Method = "GET",
       .Options = {.Path = kAppEvaluationCompareDownloadPath},
       .Namespace = kNamespace},
      {.Name = "analytics app evaluation get",
       .ModuleName = "apps",
       .ShortDescription = "Gets one app evaluation",
       .LongDescription = "Gets one app evaluation.",
       .PathTemplate = "/api/analytics/apps/evaluations/{id}",
       .Method = "GET",
       .Options = {.Path = kAppEvaluationGetPath, .Query = kAppEvaluationCompareGetQuery},
       .Namespace = kNamespace},
      {.Name = "analytics app evaluation download",
       .ModuleName = "apps",
       .ShortDescription = "Downloads the log of one evaluation (XML unless the Accept header asks for JSON)",
       .LongDescription = "Downloads the log of one evaluation (XML unless the Accept header asks for "
                          "JSON).\n\nThe log is sent as XML unless the Accept header asks for JSON.",
       .PathTemplate = "/api/analytics/apps/evaluations/{id}/actions/download",
       .Method = "GET",
       .Options = {.Path = kAppEvaluationDownloadPath},
       .Namespace = kNamespace},
      {.Name = "analytics app restore",
       .ModuleName = "apps",
       .ShortDescription = "Restores a deleted app into its former space under its former id",
       .LongDescription = "Restores a deleted app into its former space under its former id.",
       .PathTemplate = "/api/analytics/apps/{appId}/actions/restore",
       .Method = "POST",
       .Options = {.Path = kAppRestorePath},
       .Namespace = kNamespace},
      {.Name = "analytics app evaluation ls",
       .ModuleName = "apps",
       .ShortDescription = "Lists the evaluations of an app, page by page",
       .LongDescription = "Lists the evaluations of an app, page by page.",
       .PathTemplate = "/api/analytics/apps/{guid}/evaluations",
       .Method = "GET",
       .Options = {.Path = kAppEvaluationLsPath, .Query = kAppEvaluationLsQuery},
       .IsListOperation = true,
       .Namespace = kNamespace},
      {.Name = "analytics app evaluation create",
       .ModuleName = "apps",
       .ShortDescription = "Queues a performance evaluation of an app",
       .LongDescription = "Queues a performance evaluation of an app.",
       .PathTemplate = "/api/analytics/apps/{guid}/evaluations",
       .Method = "POST",
       .ContentType = "application/json",
       .Options = {.Path = kAppEvaluationCreatePath, .Body = kAppEvaluationCreateBody},
       .Namespace = kNamespace},
  };
  // Builds a fresh vector on each call from copies of the rows, so a caller can reorder or drop
  // entries without changing kRows.
  return {std::begin(kRows), std::end(kRows)};
}

}  // namespace kivo::generated::analytics
