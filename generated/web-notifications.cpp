// Commands for web notifications.
#include "generated/tables.h"

namespace kivo::generated {
namespace {

using cmd::L;

// Describes the commands for web notifications as constant rows, which
// GetWebNotificationsOperations copies for its caller. Deleting, reading and patching a single
// notification put {notificationId} where the commands for all notifications have the fixed
// segment all, so that segment and not the method separates DELETE on one from DELETE on all. The
// list is paged by page number and limit, without a cursor. Each sort value carries a sign, so a
// bare createdAt is not among the allowed ones. resourceType is one string in which commas
// separate the types, and not a repeated array element.
constexpr cmd::Option kWebNotificationLsQuery[] = {
    {.Name = "limit",
     .Typ = "int",
     .Path = L<"limit">,
     .Desc = "The maximum number of notifications in one page."},
    {.Name = "page", .Typ = "int", .Path = L<"page">, .Desc = "The number of the page to return."},
    {.Name = "read",
     .Typ = "bool",
     .Path = L<"read">,
     .Desc = "Lists only the notifications that have been read (true) or not (false)."},
    {.Name = "resourceType",
     .Typ = "string",
     .Path = L<"resourceType">,
     .Desc = "Lists only the notifications of these resource types, separated by commas."},
    {.Name = "sort",
     .Typ = "string",
     .Path = L<"sort">,
     .Desc = "The field to sort by, prefixed with \"+\" for ascending or \"-\" for descending order.",
     .Values = L<"+createdAt", "-createdAt", "+updatedAt", "-updatedAt">},
};

// Serves both patch-all and patch; the address decides whether the change applies to all
// notifications or to one. Marking as read takes an array with one object: op replace, path /read,
// value true. Because of the sharing, a further path added to Values would be offered by both
// commands. The value is declared a string although the status is true or false.
constexpr cmd::Option kWebNotificationPatchAllBody[] = {
    {.Name = "op",
     .Typ = "string",
     .Path = L<"[]", "op">,
     .Desc = "The operation to perform.",
     .Values = L<"replace">,
     .Required = true},
    {.Name = "path",
     .Typ = "string",
     .Path = L<"[]", "path">,
     .Desc = "The property to change; only \"/read\".",
     .Values = L<"/read">,
     .Required = true},
    {.Name = "value",
     .Typ = "string",
     .Path = L<"[]", "value">,
     .Desc = "The new read status, true or false.",
     .Required = true},
};

// Shared by the rm, get and patch rows. The placeholder in their addresses is {notificationId} and
// not {id}, so Path and alias are spelled notificationId as well. A rename has to cover this Path
// and the three templates together.
constexpr cmd::Option kWebNotificationRmPath[] = {
    {.Name = "web-notificationId",
     .Aliases = L<"notificationId">,
     .Typ = "string",
     .Path = L<"notificationId">,
     .AsArgument = true,
     .Desc = "The ID of the notification.",
     .Required = true},
};

// The records hold only views of the constant data above.
constexpr cmd::Operation kRows[] = {
    {.Name = "web-notification ls",
     .ModuleName = "web-notifications",
     .ShortDescription = "Retrieve notifications matching the query",
     .LongDescription = "Retrieve notifications matching the query. --resourceType takes several resource "
                        "types separated by commas, and --page is a page number.",
     .PathTemplate = "/api/v1/web-notifications",
     .Method = "GET",
     .Options = {.Path = cmd::kPresentEmpty, .Query = kWebNotificationLsQuery},
     .IsListOperation = true},
    {.Name = "web-notification delete-all",
     .ModuleName = "web-notifications",
     .ShortDescription = "Delete all notifications",
     .LongDescription = "Delete all notifications.",
     .PathTemplate = "/api/v1/web-notifications/all",
     .Method = "DELETE",
     .Options = {.Path = cmd::kPresentEmpty}},
    {.Name = "web-notification patch-all",
     .ModuleName = "web-notifications",
     .ShortDescription = "Patch all notifications",
     .LongDescription = "Patch all notifications.",
     .PathTemplate = "/api/v1/web-notifications/all",
     .Method = "PATCH",
     .ContentType = "application/json",
     .Options = {.Path = cmd::kPresentEmpty, .Body = kWebNotificationPatchAllBody}},
    {.Name = "web-notification rm",
     .ModuleName = "web-notifications",
     .ShortDescription = "Delete a notification",
     .LongDescription = "Delete a notification.",
     .PathTemplate = "/api/v1/web-notifications/{notificationId}",
     .Method = "DELETE",
     .Options = {.Path = kWebNotificationRmPath}},
    {.Name = "web-notification get",
     .ModuleName = "web-notifications",
     .ShortDescription = "Retrieve a single notification by Id",
     .LongDescription = "Retrieve a single notification by Id.",
     .PathTemplate = "/api/v1/web-notifications/{notificationId}",
     .Method = "GET",
     .Options = {.Path = kWebNotificationRmPath}},
    {.Name = "web-notification patch",
     .ModuleName = "web-notifications",
     .ShortDescription = "Patch a notification",
     .LongDescription = "Patch a notification.",
     .PathTemplate = "/api/v1/web-notifications/{notificationId}",
     .Method = "PATCH",
     .ContentType = "application/json",
     .Options = {.Path = kWebNotificationRmPath, .Body = kWebNotificationPatchAllBody}},
};

}  // namespace

// Gives each caller its own vector with the rows in the order of kRows. The elements are copies,
// but the option arrays they refer to are the shared constants above.
std::vector<cmd::Operation> GetWebNotificationsOperations() { return {std::begin(kRows), std::end(kRows)}; }

}  // namespace kivo::generated
