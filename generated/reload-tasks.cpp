// Operations of the reload-tasks resource.
#include "generated/tables.h"

namespace kivo::generated {
namespace {

using cmd::L;

// All entries are optional and narrow or page the result. The range of limit, 1 to 100 with both
// ends included, is told only in Desc, as is the rule that next and prev exclude each other; no
// other member of these entries carries either rule, so a change to one is a change of that text.
// To walk through the pages, a caller passes one cursor at a time.
constexpr cmd::Option kReloadTaskLsQuery[] = {
    {.Name = "appId",
     .Typ = "string",
     .Path = L<"appId">,
     .Desc = "App id to search the tasks by, compared case-sensitively."},
    {.Name = "limit",
     .Typ = "int",
     .Path = L<"limit">,
     .Desc = "Maximum number of resources returned for one request: an integer from 1 to 100 inclusive."},
    {.Name = "next",
     .Typ = "string",
     .Path = L<"next">,
     .Desc = "Cursor to the next page of resources; give either next or prev, not both."},
    {.Name = "partial",
     .Typ = "bool",
     .Path = L<"partial">,
     .Desc = "Searches for partial-reload tasks or for full-reload tasks."},
    {.Name = "prev",
     .Typ = "string",
     .Path = L<"prev">,
     .Desc = "Cursor to the previous page of resources; give either next or prev, not both."},
};

// The time entries depend on each other. With timeZone set, endDateTime and startDateTime are
// local times without an offset; without it, both need one, such as +01:00. The earliest start is
// an instant, so at offset +01:00 it reads 01:00 on the epoch day, not 00:00. An empty
// startDateTime together with an empty recurrence list means no schedule. The "[]" segment makes
// recurrence a list of RECUR lines, and autoReloadPartial qualifies only the reload that
// autoReload starts. No entry is marked Required, and type is the one entry marked Deprecated.
constexpr cmd::Option kReloadTaskCreateBody[] = {
    {.Name = "appId", .Typ = "string", .Path = L<"appId">, .Desc = "ID of the app."},
    {.Name = "autoReload",
     .Typ = "bool",
     .Path = L<"autoReload">,
     .Desc = "Whether a reload is started when the app's data changes."},
    {.Name = "autoReloadPartial",
     .Typ = "bool",
     .Path = L<"autoReloadPartial">,
     .Desc = "Whether that automatic reload is partial."},
    {.Name = "endDateTime",
     .Typ = "string",
     .Path = L<"endDateTime">,
     .Desc = "Time at which the task stops recurring: without a time zone, a date-time with a fixed UTC "
             "offset in the form of RFC 3339; with a time zone, the offset is left out."},
    {.Name = "partial", .Typ = "bool", .Path = L<"partial">, .Desc = "Whether the task's reload is partial."},
    {.Name = "recurrence",
     .Typ = "string",
     .Path = L<"recurrence", "[]">,
     .Desc = "The RECUR lines of a recurring event as RFC 5545 defines them; DTSTART and DTEND lines are not "
             "allowed, start and end come from the start and end fields; left out for single events and for "
             "instances of recurring events."},
    {.Name = "startDateTime",
     .Typ = "string",
     .Path = L<"startDateTime">,
     .Desc = "Time from which the task recurs, in the same form as endDateTime; not before the Unix epoch, "
             "00:00:00 UTC on 1 January 1970; an empty value together with an empty recurrence list means "
             "that no schedule is set."},
    {.Name = "timeZone",
     .Typ = "string",
     .Path = L<"timeZone">,
     .Desc = "Time zone of the given times, in which start and end are expanded: a name of the IANA time "
             "zone database, for example \"Europe/Zurich\"; when it is missing, start and end must carry a "
             "UTC offset in the form of RFC 3339."},
    {.Name = "type",
     .Typ = "string",
     .Path = L<"type">,
     .Desc = "Type of the task, whose only value is \"scheduled_reload\"; not used when a scheduled reload "
             "is created; deprecated since 2022-04-05.",
     .Values = L<"scheduled_reload">,
     .Deprecated = true},
};

// The rm, get and update operations all refer to this list despite its name, so its Desc has to
// fit each of them and names no action. Path and alias use the spelling of the {taskId}
// placeholder: the task t1 gives /api/v1/reload-tasks/t1. Changing the Path segment alone would
// part it from the placeholder in three templates.
constexpr cmd::Option kReloadTaskRmPath[] = {
    {.Name = "reload-taskId",
     .Aliases = L<"taskId">,
     .Typ = "string",
     .Path = L<"taskId">,
     .AsArgument = true,
     .Desc = "Unique identifier of the task.",
     .Required = true},
};

// Eight entries, from appId to timeZone, repeat those of kReloadTaskCreateBody word for word, so a
// change to one of their rules or texts has to be made in both lists. The lists differ in the
// ninth entry: here it is state, which is Required, where the create list has the deprecated type.
// An update therefore has to name the state even when only a time or the recurrence changes.
constexpr cmd::Option kReloadTaskUpdateBody[] = {
    {.Name = "appId", .Typ = "string", .Path = L<"appId">, .Desc = "ID of the app."},
    {.Name = "autoReload",
     .Typ = "bool",
     .Path = L<"autoReload">,
     .Desc = "Whether a reload is started when the app's data changes."},
    {.Name = "autoReloadPartial",
     .Typ = "bool",
     .Path = L<"autoReloadPartial">,
     .Desc = "Whether that automatic reload is partial."},
    {.Name = "endDateTime",
     .Typ = "string",
     .Path = L<"endDateTime">,
     .Desc = "Time at which the task stops recurring: without a time zone, a date-time with a fixed UTC "
             "offset in the form of RFC 3339; with a time zone, the offset is left out."},
    {.Name = "partial", .Typ = "bool", .Path = L<"partial">, .Desc = "Whether the task's reload is partial."},
    {.Name = "recurrence",
     .Typ = "string",
     .Path = L<"recurrence", "[]">,
     .Desc = "The RECUR lines of a recurring event as RFC 5545 defines them; DTSTART and DTEND lines are not "
             "allowed, start and end come from the start and end fields; left out for single events and for "
             "instances of recurring events."},
    {.Name = "startDateTime",
     .Typ = "string",
     .Path = L<"startDateTime">,
     .Desc = "Time from which the task recurs, in the same form as endDateTime; not before the Unix epoch, "
             "00:00:00 UTC on 1 January 1970; an empty value together with an empty recurrence list means "
             "that no schedule is set."},
    {.Name = "timeZone",
     .Typ = "string",
     .Path = L<"timeZone">,
     .Desc = "Time zone of the given times, in which start and end are expanded: a name of the IANA time "
             "zone database, for example \"Europe/Zurich\"; when it is missing, start and end must carry a "
             "UTC offset in the form of RFC 3339."},
    {.Name = "state",
     .Typ = "string",
     .Path = L<"state">,
     .Desc = "Switches the reload task between enabled and disabled.",
     .Values = L<"Enabled", "Disabled", "Completed">,
     .Required = true},
};

}  // namespace

// The rows are written inside the function, and the vector copies them out of the temporary list.
// The option arrays stay outside at namespace scope, because the copied records refer to them
// after the return.
std::vector<cmd::Operation> GetReloadTasksOperations() {
  // Each row repeats the whole deprecation notice. The sunset month stands twice in a row, in
  // DeprecatedSunset and inside DeprecatedDescription, so a moved date means two edits in each of
  // the five rows. The named replacement follows the shape of the path: ls and create, which
  // address the collection, point to the collection endpoint, while rm, get and update, which
  // address one task, point to the endpoint with {id}. Designated initializers have to follow the
  // order of the members in the struct, so IsListOperation comes after the deprecation members in
  // the first row.
  return {
      {.Name = "reload-task ls",
       .ModuleName = "reload-tasks",
       .ShortDescription = "Find and return tasks",
       .LongDescription = "Find and return tasks. Only the tasks that the user has access to are returned.",
       .PathTemplate = "/api/v1/reload-tasks",
       .Method = "GET",
       .Options = {.Path = cmd::kPresentEmpty, .Query = kReloadTaskLsQuery},
       .Deprecated = true,
       .DeprecatedVersion = "2026-03",
       .DeprecatedSunset = "2026-11",
       .DeprecatedDescription = "This endpoint is deprecated and will be removed after 2026-11. Use the "
                                "`/scheduling/tasks` endpoint instead.",
       .IsListOperation = true},
      {.Name = "reload-task create",
       .ModuleName = "reload-tasks",
       .ShortDescription = "Create a task",
       .LongDescription = "Create a task. The task is created for one given app.",
       .PathTemplate = "/api/v1/reload-tasks",
       .Method = "POST",
       .ContentType = "application/json",
       .Options = {.Path = cmd::kPresentEmpty, .Body = kReloadTaskCreateBody},
       .Deprecated = true,
       .DeprecatedVersion = "2026-03",
       .DeprecatedSunset = "2026-11",
       .DeprecatedDescription = "This endpoint is deprecated and will be removed after 2026-11. Use the "
                                "`/scheduling/tasks` endpoint instead."},
      {.Name = "reload-task rm",
       .ModuleName = "reload-tasks",
       .ShortDescription = "Delete a task",
       .LongDescription = "Delete a task.",
       .PathTemplate = "/api/v1/reload-tasks/{taskId}",
       .Method = "DELETE",
       .Options = {.Path = kReloadTaskRmPath},
       .Deprecated = true,
       .DeprecatedVersion = "2026-03",
       .DeprecatedSunset = "2026-11",
       .DeprecatedDescription = "This endpoint is deprecated and will be removed after 2026-11. Use the "
                                "`/scheduling/tasks/{id}` endpoint instead."},
      {.Name = "reload-task get",
       .ModuleName = "reload-tasks",
       .ShortDescription = "Find a task",
       .LongDescription = "Find a task.",
       .PathTemplate = "/api/v1/reload-tasks/{taskId}",
       .Method = "GET",
       .Options = {.Path = kReloadTaskRmPath},
       .Deprecated = true,
       .DeprecatedVersion = "2026-03",
       .DeprecatedSunset = "2026-11",
       .DeprecatedDescription = "This endpoint is deprecated and will be removed after 2026-11. Use the "
                                "`/scheduling/tasks/{id}` endpoint instead."},
      {.Name = "reload-task update",
       .ModuleName = "reload-tasks",
       .ShortDescription = "Update an existing task",
       .LongDescription = "Update an existing task.",
       .PathTemplate = "/api/v1/reload-tasks/{taskId}",
       .Method = "PUT",
       .ContentType = "application/json",
       .Options = {.Path = kReloadTaskRmPath, .Body = kReloadTaskUpdateBody},
       .Deprecated = true,
       .DeprecatedVersion = "2026-03",
       .DeprecatedSunset = "2026-11",
       .DeprecatedDescription = "This endpoint is deprecated and will be removed after 2026-11. Use the "
                                "`/scheduling/tasks/{id}` endpoint instead."},
  };
}

}  // namespace kivo::generated
