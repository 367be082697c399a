// Operations of the analytics group's odag-settings resource.
#include "generated/tables.h"

namespace kivo::generated::analytics {
namespace {

using cmd::L;

// The word here repeats the start of each row's Name, so moving the commands to another group
// means changing both. The unnamed namespace keeps the constant private to this source file, which
// matters because reloads.cpp defines the same name in the same outer namespace.
constexpr cmd::Strings kNamespace = L<"analytics">;

// Neither setting is marked Required, so the table accepts an update that gives just one of them.
// Each Path has a single segment, which places the value at the top level of the JSON body, as in
// {"odagEnabled": true}.
constexpr cmd::Option kOdagSettingsUpdateBody[] = {
    {.Name = "dynamicViewEnabled", .Typ = "bool", .Path = L<"dynamicViewEnabled">},
    {.Name = "odagEnabled", .Typ = "bool", .Path = L<"odagEnabled">},
};

}  // namespace

std::vector<cmd::Operation> GetOdagSettingsOperations() {
  // The get and update rows share one URL and differ by Method. Only the PUT row sends a Body, so
  // only it sets ContentType.
  static constexpr cmd::Operation kRows[] = {
      {.Name = "analytics odag-settings get",
       .ModuleName = "odag-settings",
       .ShortDescription = "Reads the feature's settings, such as whether it is enabled",
       .LongDescription =
           "Reads the feature's settings, such as whether it is enabled (administrators only).",
       .PathTemplate = "/api/analytics/odag-settings",
       .Method = "GET",
       .Options = {.Path = cmd::kPresentEmpty},
       .Namespace = kNamespace},
      {.Name = "analytics odag-settings update",
       .ModuleName = "odag-settings",
       .ShortDescription = "Changes the feature's settings (administrators only); the change applies at once",
       .LongDescription = "Changes the feature's settings (administrators only); the change applies at once.",
       .PathTemplate = "/api/analytics/odag-settings",
       .Method = "PUT",
       .ContentType = "application/json",
       .Options = {.Path = cmd::kPresentEmpty, .Body = kOdagSettingsUpdateBody},
       .Namespace = kNamespace},
      {.Name = "analytics odag-settings canupdate get",
       .ModuleName = "odag-settings",
       .ShortDescription = "Tells whether the user may change the settings",
       .LongDescription = "Tells whether the user may change the settings.",
       .PathTemplate = "/api/analytics/odag-settings/canupdate",
       .Method = "GET",
       .Options = {.Path = cmd::kPresentEmpty},
       .Namespace = kNamespace},
  };
  // The caller gets its own copies of the rows, in table order.
  return {std::begin(kRows), std::end(kRows)};
}

}  // namespace kivo::generated::analytics
