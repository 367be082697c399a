/*
 * Describes six deprecated commands that work on one existing automated-ML prediction, most of
 * them downloads of its results. They share a single path table, since each URL contains the same
 * {predictionId} placeholder, and the five GET commands also share one query table. The jobs
 * command has a path but no query options. Both tables are named after the coordinate-shap command
 * although the others use them too, so an edit made for one command shows up in its siblings. The
 * closing function returns the records as a vector in the order written.
 */
#include "generated/tables.h"

namespace kivo::generated {
namespace {

using cmd::L;

// All six records point here. Path has to stay equal to the {predictionId} placeholder in their
// templates; changing one without the other would leave the placeholder with no option to fill it.
// AsArgument goes with Required because the URL cannot be formed without this value.
constexpr cmd::Option kAutomlPredictionCoordinateShapPath[] = {
    {.Name = "automl-predictionId",
     .Aliases = L<"predictionId">,
     .Typ = "string",
     .Path = L<"predictionId">,
     .AsArgument = true,
     .Desc = "The ID of the automated-ML prediction.",
     .Required = true},
};

// Used by the five download commands and not by jobs. An option added here appears on all five, so
// one that suits a single download needs a table of its own.
constexpr cmd::Option kAutomlPredictionCoordinateShapQuery[] = {
    {.Name = "refId",
     .Typ = "string",
     .Path = L<"refId">,
     .Desc = "The reference ID of the prediction results to download."},
};

// The records hold only views of the constant data above.
constexpr cmd::Operation kRows[] = {
    {.Name = "automl-prediction coordinate-shap",
     .ModuleName = "automl-predictions",
     .ShortDescription = "Download the Shapley values of a prediction in coordinate form",
     .LongDescription = "Downloads the Shapley values of a prediction in coordinate form.",
     .PathTemplate = "/api/v1/automl-predictions/{predictionId}/coordinate-shap",
     .Method = "GET",
     .Options = {.Path = kAutomlPredictionCoordinateShapPath,
                 .Query = kAutomlPredictionCoordinateShapQuery},
     .Deprecated = true,
     .DeprecatedVersion = "2025-08",
     .DeprecatedSunset = "2026-02"},
    {.Name = "automl-prediction jobs",
     .ModuleName = "automl-predictions",
     .ShortDescription = "List the jobs tied to a prediction",
     .LongDescription = "Lists the jobs tied to a prediction.",
     .PathTemplate = "/api/v1/automl-predictions/{predictionId}/jobs",
     .Method = "POST",
     .Options = {.Path = kAutomlPredictionCoordinateShapPath},
     .Deprecated = true,
     .DeprecatedVersion = "2025-08",
     .DeprecatedSunset = "2026-02"},
    {.Name = "automl-prediction not-predicted-reason",
     .ModuleName = "automl-predictions",
     .ShortDescription = "Download the rows for which no prediction could be made",
     .LongDescription = "Downloads the rows for which no prediction could be made.",
     .PathTemplate = "/api/v1/automl-predictions/{predictionId}/not-predicted-reasons",
     .Method = "GET",
     .Options = {.Path = kAutomlPredictionCoordinateShapPath,
                 .Query = kAutomlPredictionCoordinateShapQuery},
     .Deprecated = true,
     .DeprecatedVersion = "2025-08",
     .DeprecatedSunset = "2026-02"},
    {.Name = "automl-prediction prediction",
     .ModuleName = "automl-predictions",
     .ShortDescription = "Download the predicted values of a prediction",
     .LongDescription = "Downloads the predicted values of a prediction.",
     .PathTemplate = "/api/v1/automl-predictions/{predictionId}/predictions",
     .Method = "GET",
     .Options = {.Path = kAutomlPredictionCoordinateShapPath,
                 .Query = kAutomlPredictionCoordinateShapQuery},
     .Deprecated = true,
     .DeprecatedVersion = "2025-08",
     .DeprecatedSunset = "2026-02"},
    {.Name = "automl-prediction shap",
     .ModuleName = "automl-predictions",
     .ShortDescription = "Download the Shapley values of a prediction",
     .LongDescription = "Downloads the Shapley values of a prediction.",
     .PathTemplate = "/api/v1/automl-predictions/{predictionId}/shap",
     .Method = "GET",
     .Options = {.Path = kAutomlPredictionCoordinateShapPath,
                 .Query = kAutomlPredictionCoordinateShapQuery},
     .Deprecated = true,
     .DeprecatedVersion = "2025-08",
     .DeprecatedSunset = "2026-02"},
    {.Name = "automl-prediction source",
     .ModuleName = "automl-predictions",
     .ShortDescription = "Download the source values of a prediction with an index field",
     .LongDescription = "Downloads the source values of a prediction with an index field.",
     .PathTemplate = "/api/v1/automl-predictions/{predictionId}/source",
     .Method = "GET",
     .Options = {.Path = kAutomlPredictionCoordinateShapPath,
                 .Query = kAutomlPredictionCoordinateShapQuery},
     .Deprecated = true,
     .DeprecatedVersion = "2025-08",
     .DeprecatedSunset = "2026-02"},
};

}  // namespace

// Copies the range kRows spans, so a new record is picked up without a count to update.
std::vector<cmd::Operation> GetAutomlPredictionsOperations() { return {std::begin(kRows), std::end(kRows)}; }

}  // namespace kivo::generated
