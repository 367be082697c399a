// Operations of the questions resource.
#include "generated/tables.h"

namespace kivo::generated {
namespace {

using cmd::L;

// Path gives the place of a value in the JSON body, one segment for each level. The entries app-id
// and app-name share the first segment, so with the values a1 and Sales they stand together as
// {"app": {"id": "a1", "name": "Sales"}}. The closing "[]" segment of visualizationTypes marks a
// list, and that list matters only when enableVisualizations is true. Only text is Required; the
// default language is stated in Desc alone, as no other member of the entry holds it.
constexpr cmd::Option kQuestionAskBody[] = {
    {.Name = "app-id", .Typ = "string", .Path = L<"app", "id">},
    {.Name = "app-name", .Typ = "string", .Path = L<"app", "name">},
    {.Name = "clearEntityContext",
     .Typ = "bool",
     .Path = L<"clearEntityContext">,
     .Desc = "Clears the entity context."},
    {.Name = "disableConversationContext",
     .Typ = "bool",
     .Path = L<"disableConversationContext">,
     .Desc = "Controls whether the conversation context is used."},
    {.Name = "disableFollowups",
     .Typ = "bool",
     .Path = L<"disableFollowups">,
     .Desc = "Disables the follow-up recommendations."},
    {.Name = "disableNarrative",
     .Typ = "bool",
     .Path = L<"disableNarrative">,
     .Desc = "Whether narratives are generated for the query."},
    {.Name = "enableVisualizations",
     .Typ = "bool",
     .Path = L<"enableVisualizations">,
     .Desc = "Whether a visualization object is provided."},
    {.Name = "lang",
     .Typ = "string",
     .Path = L<"lang">,
     .Desc = "Language assumed when parsing, as an ISO 639-1 code; default \"en\" (English)."},
    {.Name = "recommendationId",
     .Typ = "string",
     .Path = L<"recommendationId">,
     .Desc = "ID of the recommendation for which the response is generated."},
    {.Name = "text", .Typ = "string", .Path = L<"text">, .Desc = "The sentence to parse.", .Required = true},
    {.Name = "visualizationTypes",
     .Typ = "string",
     .Path = L<"visualizationTypes", "[]">,
     .Desc = "The visualization types for which a visualization object is provided when enableVisualizations "
             "is true (example: linechart, barchart)."},
};

// Values spells out each accepted form, sign included: two fields in three forms, plain, "+" and
// "-", give six entries. A further sort field therefore needs three more entries. Only one of them
// can be given, since the Path of sort has no list segment.
constexpr cmd::Option kQuestionFilterQuery[] = {
    {.Name = "limit", .Typ = "int", .Path = L<"limit">, .Desc = "Preferred number of entries returned."},
    {.Name = "page",
     .Typ = "string",
     .Path = L<"page">,
     .Desc = "Cursor pointing to the page of data to retrieve."},
    {.Name = "sort",
     .Typ = "string",
     .Path = L<"sort">,
     .Desc = "A single field of the data model to sort the response on; a leading \"+\" sorts in ascending, "
             "a leading \"-\" in descending order.",
     .Values = L<"createdAt", "updatedAt", "+createdAt", "+updatedAt", "-createdAt", "-updatedAt">},
};

// The adjacent literals are joined without a separator, so each piece that ends between words
// keeps its trailing space. In the examples, string values stand in single quotes, and the choice
// of operator decides the edges: gt and lt with two midnights leave out both instants, while ge
// would take in the first one.
constexpr cmd::Option kQuestionFilterBody[] = {
    {.Name = "filter",
     .Typ = "string",
     .Path = L<"filter">,
     .Desc =
         "Filter expression in the syntax of RFC 7644 (section 3.4.2.2). Filters on createdAt and updatedAt "
         "are encouraged and support the comparison operators eq, ne, gt, ge, lt and le with the logical "
         "operators and and or; filtering on tenantId is not supported, nor are the operators co, sw and ew. "
         "Examples: \"appId eq 'appId1'\"; \"(appId eq 'appId1' or appId eq 'appId2')\"; \"appId eq 'appId1' "
         "and createdAt gt '2022-08-03T00:00:00.000Z' and createdAt lt '2022-08-04T00:00:00.000Z'\"; \"appId "
         "eq 'appId1' and createdAt ge '2022-08-03T00:00:00.000Z'\"; \"appId eq 'appId1' and createdAt le "
         "'2022-08-03T00:00:00.000Z'\"; \"appId eq 'appId1' and questionId eq 'questionId1'\".",
     .Required = true},
};

}  // namespace

std::vector<cmd::Operation> GetQuestionsOperations() {
  // Both operations are POST requests on an action path and send JSON. Only question filter uses
  // Query and Body together: paging and sorting go into the query, while the long filter
  // expression travels in the body.
  return {
      {.Name = "question ask",
       .ModuleName = "questions",
       .ShortDescription = "Returns the generated response for parsed chat queries, if no app was specified "
                           "nor present in conversation context, suggests matching apps",
       .LongDescription = "Returns the generated response for parsed chat queries, if no app was specified "
                          "nor present in conversation context, suggests matching apps",
       .PathTemplate = "/api/v1/questions/actions/ask",
       .Method = "POST",
       .ContentType = "application/json",
       .Options = {.Path = cmd::kPresentEmpty, .Body = kQuestionAskBody}},
      {.Name = "question filter",
       .ModuleName = "questions",
       .ShortDescription = "Returns NL metrics based on provided app IDs the user has access to",
       .LongDescription = "Returns NL metrics based on provided app IDs the user has access to",
       .PathTemplate = "/api/v1/questions/actions/filter",
       .Method = "POST",
       .ContentType = "application/json",
       .Options = {.Path = cmd::kPresentEmpty, .Query = kQuestionFilterQuery, .Body = kQuestionFilterBody}},
  };
}

}  // namespace kivo::generated
