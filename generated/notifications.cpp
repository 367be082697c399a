// Commands for the supported notifications.
#include "generated/tables.h"

namespace kivo::generated {
namespace {

using cmd::L;

// Both filters are typed as string with the two accepted words in Values, which leaves three
// cases: "true", "false", or left out for no filtering on that property. The LongDescription of
// the row names all three options with their dashes, so a renamed option has to be renamed there
// too.
constexpr cmd::Option kNotificationLsQuery[] = {
    {.Name = "locale",
     .Typ = "string",
     .Path = L<"locale">,
     .Desc = "The language of the friendlyName property in the response."},
    {.Name = "manageableInHub",
     .Typ = "string",
     .Path = L<"manageableInHub">,
     .Desc = "Lists only the notifications whose manageableInHub property has this value.",
     .Values = L<"true", "false">},
    {.Name = "subscribable",
     .Typ = "string",
     .Path = L<"subscribable">,
     .Desc = "Lists only the notifications whose subscribable property has this value.",
     .Values = L<"true", "false">},
};

// The records hold only views of the constant data above.
constexpr cmd::Operation kRows[] = {
    {.Name = "notification ls",
     .ModuleName = "notifications",
     .ShortDescription = "List all supported notifications",
     .LongDescription = "List all supported notifications. --locale sets the language of the friendlyName "
                        "property in the response, and --manageableInHub and --subscribable keep only the "
                        "notifications whose property of that name has the given value.",
     .PathTemplate = "/api/v1/notifications",
     .Method = "GET",
     .Options = {.Path = cmd::kPresentEmpty, .Query = kNotificationLsQuery}},
};

}  // namespace

// The braces hold two pointers, which do not convert to Operation, so the vector takes its
// iterator-pair constructor and copies the rows in table order.
std::vector<cmd::Operation> GetNotificationsOperations() { return {std::begin(kRows), std::end(kRows)}; }

}  // namespace kivo::generated
