/*
 * Describes one deprecated command that posts rows to an automated-ML deployment and gets
 * predictions back in the same answer. Three option tables feed the single record in kRows: the
 * path table fills the placeholder of the URL, the query table switches extra output on, and the
 * body table shapes the JSON. The function at the end hands out a copy of that record, which still
 * refers to the tables here.
 */
#include "generated/tables.h"

namespace kivo::generated {
namespace {

using cmd::L;

// Path must spell the placeholder exactly as PathTemplate does, here {deploymentId}. Name may
// differ because the alias carries the plain placeholder name as well.
constexpr cmd::Option kAutomlDeploymentCreateRealtimePredictionPath[] = {
    {.Name = "automl-deploymentId",
     .Aliases = L<"deploymentId">,
     .Typ = "string",
     .Path = L<"deploymentId">,
     .AsArgument = true,
     .Desc = "The ID of the automated-ML deployment.",
     .Required = true},
};

// None of these is required, and each one only adds to the answer, so a request without a query is
// complete.
constexpr cmd::Option kAutomlDeploymentCreateRealtimePredictionQuery[] = {
    {.Name = "includeNotPredictedReason",
     .Typ = "bool",
     .Path = L<"includeNotPredictedReason">,
     .Desc = "Add to each row the reason why it could not be predicted."},
    {.Name = "includeShap",
     .Typ = "bool",
     .Path = L<"includeShap">,
     .Desc = "Add the Shapley values of each prediction."},
    {.Name = "includeSource",
     .Typ = "bool",
     .Path = L<"includeSource">,
     .Desc = "Add the source values of each row."},
    {.Name = "index",
     .Typ = "string",
     .Path = L<"index">,
     .Desc = "The name of the field that identifies the rows, returned with each prediction."},
};

// The two options depend on each other by position. With schema names age and city, the row [42,
// "Oslo"] gives 42 to age and "Oslo" to city, so reordering one side alone changes the meaning of
// the data. The two "[]" segments of rows stand for the list of rows and the list of values inside
// each row.
constexpr cmd::Option kAutomlDeploymentCreateRealtimePredictionBody[] = {
    {.Name = "rows",
     .Typ = "string",
     .Path = L<"rows", "[]", "[]">,
     .Desc = "The rows to predict, each a list of values in the order of the schema columns."},
    {.Name = "schema-name",
     .Typ = "string",
     .Path = L<"schema", "[]", "name">,
     .Desc = "The name of a column of the rows, in the order of the values in each row."},
};

// The records hold only views of the constant data above.
constexpr cmd::Operation kRows[] = {
    {.Name = "automl-deployment create-realtime-prediction",
     .ModuleName = "automl-deployments",
     .ShortDescription = "Produce predictions from rows sent in the request and answer with them at once",
     .LongDescription = "Produces predictions from rows sent in the request and answers with them at once.",
     .PathTemplate = "/api/v1/automl-deployments/{deploymentId}/realtime-predictions",
     .Method = "POST",
     .ContentType = "application/json",
     .Options = {.Path = kAutomlDeploymentCreateRealtimePredictionPath,
                 .Query = kAutomlDeploymentCreateRealtimePredictionQuery,
                 .Body = kAutomlDeploymentCreateRealtimePredictionBody},
     .Deprecated = true,
     .DeprecatedVersion = "2025-08",
     .DeprecatedSunset = "2026-02",
     .DeprecatedDescription = "This endpoint has been replaced by a new version"},
};

}  // namespace

// The vector belongs to the caller.
std::vector<cmd::Operation> GetAutomlDeploymentsOperations() { return {std::begin(kRows), std::end(kRows)}; }

}  // namespace kivo::generated
