// Operations of the notes resource.
#include "generated/tables.h"

namespace kivo::generated {
namespace {

using cmd::L;

// A single entry still needs an array, because the Body member of the options takes a list. The
// array has static storage, so a record that refers to it stays usable after GetNotesOperations
// returns.
constexpr cmd::Option kNoteSettingsUpdateBody[] = {
    {.Name = "toggledOn",
     .Typ = "bool",
     .Path = L<"toggledOn">,
     .Desc = "\"true\" turns the notes toggle of the tenant on, \"false\" turns it off; other values are "
             "ignored."},
};

}  // namespace

std::vector<cmd::Operation> GetNotesOperations() {
  // Both rows share one PathTemplate and are told apart by Method: GET sends no body, so
  // ContentType and Body are left out, while PUT sets both. The empty Path list fits a template
  // without placeholders.
  return {
      {.Name = "note settings ls",
       .ModuleName = "notes",
       .ShortDescription = "Get the enablement status of the notes feature set for this tenant and user",
       .LongDescription = "Get the enablement status of the notes feature set for this tenant and user.",
       .PathTemplate = "/api/v1/notes/settings",
       .Method = "GET",
       .Options = {.Path = cmd::kPresentEmpty},
       .Deprecated = true},
      {.Name = "note settings update",
       .ModuleName = "notes",
       .ShortDescription = "update the settings",
       .LongDescription = "update the settings",
       .PathTemplate = "/api/v1/notes/settings",
       .Method = "PUT",
       .ContentType = "application/json",
       .Options = {.Path = cmd::kPresentEmpty, .Body = kNoteSettingsUpdateBody},
       .Deprecated = true},
  };
}

}  // namespace kivo::generated
