// Operations of the analytics group's odag-requests resource.
#include "generated/tables.h"

namespace kivo::generated::analytics {
namespace {

using cmd::L;

// Held in the unnamed namespace like the tables below, so only GetOdagRequestsOperations in this
// file uses it, once in each row.
constexpr cmd::Strings kNamespace = L<"analytics">;

// Despite the Get in its name, this table serves every row below, including update, app rm,
// reload-app and rename-app, because each of their templates contains {requestId}. Making the
// option behave differently for one command needs a separate table; editing this entry would
// change them all. Path must keep the placeholder's spelling, while Name may differ from it.
constexpr cmd::Option kOdagRequestGetPath[] = {
    {.Name = "odag-requestId",
     .Aliases = L<"requestId">,
     .Typ = "string",
     .Path = L<"requestId">,
     .AsArgument = true,
     .Desc = "The ID of the ODAG request.",
     .Required = true},
};

// Only action is required; the three flags depend on its value, and that dependency is written in
// the Desc texts, not in any field of the entries. For example, action cancel with autoAck and
// delGenApp both true fits the descriptions, whereas action pause with delGenApp does not.
// ackcancel and ackfailure also allow delGenApp, but autoAck and ignoreSucceeded go with cancel
// alone. A new action has to be added to Values and, where it allows a flag, to that flag's Desc.
constexpr cmd::Option kOdagRequestUpdateQuery[] = {
    {.Name = "action",
     .Typ = "string",
     .Path = L<"action">,
     .Desc = "The action to perform on the request.",
     .Values = L<"cancel", "pause", "resume", "ackcancel", "ackfailure">,
     .Required = true},
    {.Name = "autoAck",
     .Typ = "bool",
     .Path = L<"autoAck">,
     .Desc = "Auto ack. Only with the action cancel."},
    {.Name = "delGenApp",
     .Typ = "bool",
     .Path = L<"delGenApp">,
     .Desc = "Del gen app. Only after the actions cancel (with autoAck), ackcancel or ackfailure."},
    {.Name = "ignoreSucceeded",
     .Typ = "bool",
     .Path = L<"ignoreSucceeded">,
     .Desc = "Ignore succeeded. Only with the action cancel."},
};

// Flattens a nested JSON body into one entry per leaf. Name is Path without its "[]" segments,
// joined by hyphens: selectionState, [], values, [], numValue becomes
// selectionState-values-numValue, the numValue of an element of values inside an element of
// selectionState. The two arrays have no entries of their own. bindSelectionState and
// selectionState list the same six leaves with the same Values and Required settings, so a change
// to one group usually belongs in the other. In both, selectedSize is the only leaf that is not
// required, and numValue is declared as a string just like strValue.
constexpr cmd::Option kOdagRequestReloadAppBody[] = {
    {.Name = "actualRowEst", .Typ = "int", .Path = L<"actualRowEst">, .Desc = "The actual row estimate."},
    {.Name = "bindSelectionState-selectedSize",
     .Typ = "int",
     .Path = L<"bindSelectionState", "[]", "selectedSize">,
     .Desc = "Selected size of each field bind selection state. Not used in bindSelectionState."},
    {.Name = "bindSelectionState-selectionAppParamName",
     .Typ = "string",
     .Path = L<"bindSelectionState", "[]", "selectionAppParamName">,
     .Desc = "Selection app param name of each field bind selection state.",
     .Required = true},
    {.Name = "bindSelectionState-selectionAppParamType",
     .Typ = "string",
     .Path = L<"bindSelectionState", "[]", "selectionAppParamType">,
     .Desc = "Selection app param type of each field bind selection state.",
     .Values = L<"Field", "Variable", "Property", "Exclude", "BDI">,
     .Required = true},
    {.Name = "bindSelectionState-values-numValue",
     .Typ = "string",
     .Path = L<"bindSelectionState", "[]", "values", "[]", "numValue">,
     .Desc = "Values num value of each field bind selection state.",
     .Required = true},
    {.Name = "bindSelectionState-values-selStatus",
     .Typ = "string",
     .Path = L<"bindSelectionState", "[]", "values", "[]", "selStatus">,
     .Desc = "Values sel status of each field bind selection state. S selected, O optional, X excluded.",
     .Values = L<"S", "O", "X">,
     .Required = true},
    {.Name = "bindSelectionState-values-strValue",
     .Typ = "string",
     .Path = L<"bindSelectionState", "[]", "values", "[]", "strValue">,
     .Desc = "Values str value of each field bind selection state.",
     .Required = true},
    {.Name = "copyRequest", .Typ = "bool", .Path = L<"copyRequest">, .Desc = "Copy the request."},
    {.Name = "selectionState-selectedSize",
     .Typ = "int",
     .Path = L<"selectionState", "[]", "selectedSize">,
     .Desc = "Selected size of each field selection state."},
    {.Name = "selectionState-selectionAppParamName",
     .Typ = "string",
     .Path = L<"selectionState", "[]", "selectionAppParamName">,
     .Desc = "Selection app param name of each field selection state.",
     .Required = true},
    {.Name = "selectionState-selectionAppParamType",
     .Typ = "string",
     .Path = L<"selectionState", "[]", "selectionAppParamType">,
     .Desc = "Selection app param type of each field selection state.",
     .Values = L<"Field", "Variable", "Property", "Exclude", "BDI">,
     .Required = true},
    {.Name = "selectionState-values-numValue",
     .Typ = "string",
     .Path = L<"selectionState", "[]", "values", "[]", "numValue">,
     .Desc = "Values num value of each field selection state.",
     .Required = true},
    {.Name = "selectionState-values-selStatus",
     .Typ = "string",
     .Path = L<"selectionState", "[]", "values", "[]", "selStatus">,
     .Desc = "Values sel status of each field selection state. S selected, O optional, X excluded.",
     .Values = L<"S", "O", "X">,
     .Required = true},
    {.Name = "selectionState-values-strValue",
     .Typ = "string",
     .Path = L<"selectionState", "[]", "values", "[]", "strValue">,
     .Desc = "Values str value of each field selection state.",
     .Required = true},
};

// The new name is sent in the body, while the request id stays in the path. The app is thus
// identified by the request that generated it, and no app id is asked for here.
constexpr cmd::Option kOdagRequestRenameAppBody[] = {
    {.Name = "appName",
     .Typ = "string",
     .Path = L<"appName">,
     .Desc = "The new name of the generated app.",
     .Required = true},
};

}  // namespace

// All rows hang off one generation request. get and update have the same PathTemplate and are told
// apart by Method, GET against PUT, so neither the template nor the module name identifies a row
// by itself; Name does. update sends its action in Query and sets no Body or ContentType, whereas
// reload-app and rename-app set both together. app rm needs nothing beyond the request id, because
// the template ends in the fixed segment app.
std::vector<cmd::Operation> GetOdagRequestsOperations() {
  // A record owns a storage handle (always empty here), so it is no literal type and the rows
  // cannot be constexpr; kept local, they are filled from constants on the first call.
  static const cmd::Operation kRows[] = {
      {.Name = "analytics odag-request get",
       .ModuleName = "odag-requests",
       .ShortDescription = "Gets the state and details of a generation request",
       .LongDescription =
           "Gets the state and details of a generation request: its state (queued, loading, succeeded, "
           "failed), the generated app's id, errors, and the sub-requests of a request for several apps.",
       .PathTemplate = "/api/analytics/odag-requests/{requestId}",
       .Method = "GET",
       .Options = {.Path = kOdagRequestGetPath},
       .Namespace = kNamespace},
      {.Name = "analytics odag-request update",
       .ModuleName = "odag-requests",
       .ShortDescription = "Performs an action on a request",
       .LongDescription = "Performs an action on a request: cancel it, pause or resume it, or acknowledge a "
                          "cancellation or a failure.",
       .PathTemplate = "/api/analytics/odag-requests/{requestId}",
       .Method = "PUT",
       .Options = {.Path = kOdagRequestGetPath, .Query = kOdagRequestUpdateQuery},
       .Namespace = kNamespace},
      {.Name = "analytics odag-request app rm",
       .ModuleName = "odag-requests",
       .ShortDescription = "Deletes the app generated by a completed request",
       .LongDescription = "Deletes the app generated by a completed request.",
       .PathTemplate = "/api/analytics/odag-requests/{requestId}/app",
       .Method = "DELETE",
       .Options = {.Path = kOdagRequestGetPath},
       .Namespace = kNamespace},
      {.Name = "analytics odag-request reload-app",
       .ModuleName = "odag-requests",
       .ShortDescription = "Reloads the data of the generated app",
       .LongDescription = "Reloads the data of the generated app.",
       .PathTemplate = "/api/analytics/odag-requests/{requestId}/reload-app",
       .Method = "POST",
       .ContentType = "application/json",
       .Options = {.Path = kOdagRequestGetPath, .Body = kOdagRequestReloadAppBody},
       .Namespace = kNamespace},
      {.Name = "analytics odag-request rename-app",
       .ModuleName = "odag-requests",
       .ShortDescription = "Renames the generated app",
       .LongDescription = "Renames the generated app.",
       .PathTemplate = "/api/analytics/odag-requests/{requestId}/rename-app",
       .Method = "POST",
       .ContentType = "application/json",
       .Options = {.Path = kOdagRequestGetPath, .Body = kOdagRequestRenameAppBody},
       .Namespace = kNamespace},
      {.Name = "analytics odag-request selection ls",
       .ModuleName = "odag-requests",
       .ShortDescription = "Gets the selection state that was active when the request was submitted",
       .LongDescription = "Gets the selection state that was active when the request was submitted.",
       .PathTemplate = "/api/analytics/odag-requests/{requestId}/selections",
       .Method = "GET",
       .Options = {.Path = kOdagRequestGetPath},
       .Namespace = kNamespace},
  };
  // Each call copies the rows into a new vector, in table order. Changes a caller makes to that
  // vector do not show up in later calls, which copy from the same const table again.
  return {std::begin(kRows), std::end(kRows)};
}

}  // namespace kivo::generated::analytics
