// Commands for data-quality computations.
#include "generated/tables.h"

namespace kivo::generated {
namespace {

using cmd::L;

// The meaning of sampleSize hangs on sampleMode. With ABSOLUTE, 5000 asks for 5000 rows; with
// RELATIVE, 10 asks for 10 percent, which is 2000 rows of a data set of 20000. The limit of 100000
// applies to ABSOLUTE and stands only in the texts here and in the LongDescription of the create
// row, so both need the same edit if it changes. The two modes, in contrast, list their permitted
// words in Values.
constexpr cmd::Option kDataQualityComputationCreateBody[] = {
    {.Name = "connectionId",
     .Typ = "string",
     .Path = L<"connectionId">,
     .Desc = "The ID of the data connection."},
    {.Name = "datasetId", .Typ = "string", .Path = L<"datasetId">, .Desc = "The ID of the data set."},
    {.Name = "executionMode",
     .Typ = "string",
     .Path = L<"executionMode">,
     .Desc = "Where the computation runs: PUSHDOWN inside the cloud data warehouse, PULLUP in Kivo Cloud.",
     .Values = L<"PUSHDOWN", "PULLUP">},
    {.Name = "sampleMode",
     .Typ = "string",
     .Path = L<"sampleMode">,
     .Desc = "How --sampleSize counts: ABSOLUTE as a number of rows, RELATIVE as a percentage of the rows.",
     .Values = L<"ABSOLUTE", "RELATIVE">},
    {.Name = "sampleSize",
     .Typ = "int",
     .Path = L<"sampleSize">,
     .Desc = "The size of the sample: a number of rows, at most 100000, under ABSOLUTE, or a percentage of "
             "the data set's rows under RELATIVE."},
};

// The computation runs asynchronously, so this ID is what links the create command to the later
// status query. Path repeats the placeholder {computationId} of the get row, and the two must stay
// the same.
constexpr cmd::Option kDataQualityComputationGetPath[] = {
    {.Name = "computationId",
     .Typ = "string",
     .Path = L<"computationId">,
     .AsArgument = true,
     .Desc = "The ID of the computation.",
     .Required = true},
};

// These options go into the query because the URL of global-results has no placeholder. Here
// datasetId is Required, unlike the option of the same name in kDataQualityComputationCreateBody,
// and connectionId stays optional in both.
constexpr cmd::Option kDataQualityGlobalResultsQuery[] = {
    {.Name = "datasetId",
     .Typ = "string",
     .Path = L<"datasetId">,
     .Desc = "The ID of the data set.",
     .Required = true},
    {.Name = "connectionId",
     .Typ = "string",
     .Path = L<"connectionId">,
     .Desc = "The ID of the data connection."},
};

// The records hold only views of the constant data above.
constexpr cmd::Operation kRows[] = {
    {.Name = "data-quality computation create",
     .ModuleName = "data-qualities",
     .ShortDescription = "Trigger data quality computation",
     .LongDescription =
         "Triggers a data quality computation, which runs asynchronously; data-quality computation get "
         "reports its status. With --executionMode PUSHDOWN the computation (a profile calculation followed "
         "by the quality assessment) runs inside the cloud data warehouse and with PULLUP in Kivo Cloud; "
         "--sampleSize is a number of rows, at most 100000, under --sampleMode ABSOLUTE and a percentage of "
         "the data set's rows under RELATIVE.",
     .PathTemplate = "/api/v1/data-qualities/computations",
     .Method = "POST",
     .ContentType = "application/json",
     .Options = {.Path = cmd::kPresentEmpty, .Body = kDataQualityComputationCreateBody},
     .Deprecated = true},
    {.Name = "data-quality computation get",
     .ModuleName = "data-qualities",
     .ShortDescription = "Get data quality computation status",
     .LongDescription = "Get data quality computation status. The status is one of REQUESTED, SUBMITTED, "
                        "PROFILE_REQUESTED, SUCCEEDED, FAILED and PROFILE_FAILED.",
     .PathTemplate = "/api/v1/data-qualities/computations/{computationId}",
     .Method = "GET",
     .Options = {.Path = kDataQualityComputationGetPath},
     .Deprecated = true},
    {.Name = "data-quality global-results",
     .ModuleName = "data-qualities",
     .ShortDescription = "Get global data quality",
     .LongDescription = "Get global data quality. The response counts the valid, invalid, empty and total "
                        "sample cells of the data set.",
     .PathTemplate = "/api/v1/data-qualities/global-results",
     .Method = "GET",
     .Options = {.Path = cmd::kPresentEmpty, .Query = kDataQualityGlobalResultsQuery},
     .Deprecated = true},
};

}  // namespace

// Hands out the three records in table order, each marked Deprecated; a new row without that field
// would take its default instead. The braces hold two pointers, which cannot convert to Operation,
// so the vector's range constructor is chosen and copies the rows between them.
std::vector<cmd::Operation> GetDataQualitiesOperations() { return {std::begin(kRows), std::end(kRows)}; }

}  // namespace kivo::generated
