// Operations of the analytics discovery-agent group's adaptive-cards resource.
#include "generated/tables.h"

namespace kivo::generated::analytics_discovery_agent {
namespace {

using cmd::L;

// Two segments, because the group is nested: they match the leading words "analytics
// discovery-agent" of the command name and the same two parts of the URL.
constexpr cmd::Strings kNamespace = L<"analytics", "discovery-agent">;

// A trailing "[]" in Path marks a repeatable option whose Typ describes one element, so appIds is
// a list of strings although its Typ is "string". Options without it, such as limit and sort, take
// one value. Unlike the string cursors of the reloads list, next and prev are integer offsets. The
// time range tests a result's end time and is half open: with a range from 1 January to 1
// February, both at midnight, a result ending exactly at the start is included and one ending
// exactly at the end is not, so adjoining ranges do not return it twice.
constexpr cmd::Option kAdaptiveCardLsQuery[] = {
    {.Name = "analysisTypes",
     .Typ = "string",
     .Path = L<"analysisTypes", "[]">,
     .Desc = "Analysis types. Repeatable.",
     .Values = L<"recordHigh", "recordLow", "aboveModel", "belowModel", "spikesUp", "spikesDown",
                 "newBaseLine", "trendChanges">},
    {.Name = "appIds", .Typ = "string", .Path = L<"appIds", "[]">, .Desc = "App IDs. Repeatable."},
    {.Name = "breakdowns",
     .Typ = "string",
     .Path = L<"breakdowns", "[]">,
     .Desc = "Breakdowns. Repeatable; each in the form dimension:value."},
    {.Name = "categories", .Typ = "string", .Path = L<"categories", "[]">, .Desc = "Categories. Repeatable."},
    {.Name = "comparisonPeriods",
     .Typ = "string",
     .Path = L<"comparisonPeriods", "[]">,
     .Desc = "Comparison periods. Repeatable.",
     .Values = L<"D", "W", "M", "Q", "Y">},
    {.Name = "dimensions",
     .Typ = "string",
     .Path = L<"dimensions", "[]">,
     .Desc = "Dimensions. Repeatable; case-sensitive, surrounding blanks trimmed."},
    {.Name = "limit",
     .Typ = "int",
     .Path = L<"limit">,
     .Desc = "The maximum number of results to return. 1 to 100."},
    {.Name = "measures",
     .Typ = "string",
     .Path = L<"measures", "[]">,
     .Desc = "Measures. Repeatable; case-sensitive, surrounding blanks trimmed."},
    {.Name = "metricIds", .Typ = "string", .Path = L<"metricIds", "[]">, .Desc = "Metric IDs. Repeatable."},
    {.Name = "next",
     .Typ = "int",
     .Path = L<"next">,
     .Desc = "The position of the next page. Numeric offset of the next page; not together with prev."},
    {.Name = "prev",
     .Typ = "int",
     .Path = L<"prev">,
     .Desc =
         "The position of the previous page. Numeric offset of the previous page; not together with next."},
    {.Name = "sort",
     .Typ = "string",
     .Path = L<"sort">,
     .Desc = "The field to sort the results by. \"+\" ascending, \"-\" descending.",
     .Values = L<"creationTime", "+creationTime", "-creationTime">},
    {.Name = "timeRangeEnd",
     .Typ = "string",
     .Path = L<"timeRangeEnd">,
     .Desc = "Time range end. ISO 8601; exclusive upper bound of the result's end time."},
    {.Name = "timeRangeStart",
     .Typ = "string",
     .Path = L<"timeRangeStart">,
     .Desc = "Time range start. ISO 8601; inclusive lower bound of the result's end time."},
    {.Name = "type",
     .Typ = "string",
     .Path = L<"type">,
     .Desc = "The type. All categories when left out.",
     .Values = L<"measures", "dimensions", "breakdowns">},
};

}  // namespace

// Supplies the resource's single list command in the same vector form as the other resources, so a
// further operation needs only another row.
std::vector<cmd::Operation> GetAdaptiveCardsOperations() {
  // The filters belong in Query because a GET row here carries no Body. IsListOperation marks the
  // result as a collection.
  static constexpr cmd::Operation kRows[] = {
      {.Name = "analytics discovery-agent adaptive-card ls",
       .ModuleName = "adaptive-cards",
       .ShortDescription = "Lists the adaptive cards for metrics in apps",
       .LongDescription = "Lists the adaptive cards for metrics in apps, filtered by metric, app, measure, "
                          "dimension, category, breakdown, analysis type and time range.",
       .PathTemplate = "/api/analytics/discovery-agent/adaptive-cards",
       .Method = "GET",
       .Options = {.Path = cmd::kPresentEmpty, .Query = kAdaptiveCardLsQuery},
       .IsListOperation = true,
       .Namespace = kNamespace},
  };
  // The range covers the whole table, so the result grows with it and no count has to be kept up
  // to date.
  return {std::begin(kRows), std::end(kRows)};
}

}  // namespace kivo::generated::analytics_discovery_agent
