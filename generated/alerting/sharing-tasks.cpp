// Operations of the alerting group's sharing-tasks resource.
#include "generated/tables.h"

namespace kivo::generated::alerting {
namespace {

using cmd::L;

// Both rows in GetSharingTasksOperations take their Namespace from this constant, but the group
// name is also written out in their Name and PathTemplate strings, so renaming the group means
// editing all three together.
constexpr cmd::Strings kNamespace = L<"alerting">;

// Path must stay spelled like the {taskId} placeholder in the ls row's PathTemplate; Name is a
// separate, longer spelling, and the alias repeats the placeholder's.
constexpr cmd::Option kSharingTaskTaskExecutionLsPath[] = {
    {.Name = "sharing-taskId",
     .Aliases = L<"taskId">,
     .Typ = "string",
     .Path = L<"taskId">,
     .Desc = "The ID of the sharing task.",
     .Required = true},
};

// Only sort has a "[]" segment after its name in Path, which goes with its Desc allowing several
// values. Values lists each field bare, with - and with +, so a new sort field takes three
// strings.
constexpr cmd::Option kSharingTaskTaskExecutionLsQuery[] = {
    {.Name = "filter",
     .Typ = "string",
     .Path = L<"filter">,
     .Desc = "A filter expression that selects the results."},
    {.Name = "limit", .Typ = "int", .Path = L<"limit">, .Desc = "The maximum number of results to return."},
    {.Name = "offset", .Typ = "int", .Path = L<"offset">, .Desc = "The number of results to skip."},
    {.Name = "page",
     .Typ = "string",
     .Path = L<"page">,
     .Desc = "The page of results to return. Page cursor."},
    {.Name = "sort",
     .Typ = "string",
     .Path = L<"sort", "[]">,
     .Desc = "The field to sort the results by. Several values may be given.",
     .Values = L<"status", "-status", "+status", "startedAt", "-startedAt", "+startedAt">},
};

// Repeats the taskId entry of the ls table and adds the execution id, because the get template has
// two placeholders. AsArgument is set on the execution id alone.
constexpr cmd::Option kSharingTaskTaskExecutionGetPath[] = {
    {.Name = "sharing-taskId",
     .Aliases = L<"taskId">,
     .Typ = "string",
     .Path = L<"taskId">,
     .Desc = "The ID of the sharing task.",
     .Required = true},
    {.Name = "task-executionId",
     .Aliases = L<"taskExecutionId">,
     .Typ = "string",
     .Path = L<"taskExecutionId">,
     .AsArgument = true,
     .Desc = "The ID of the task execution.",
     .Required = true},
};

}  // namespace

std::vector<cmd::Operation> GetSharingTasksOperations() {
  static constexpr cmd::Operation kRows[] = {
      {.Name = "alerting sharing-task task-execution ls",
       .ModuleName = "sharing-tasks",
       .ShortDescription = "Lists the executions of a sharing task; executions still running are left out",
       .LongDescription = "Lists the executions of a sharing task; executions still running are left out.",
       .PathTemplate = "/api/alerting/sharing-tasks/{taskId}/task-executions",
       .Method = "GET",
       .Options = {.Path = kSharingTaskTaskExecutionLsPath, .Query = kSharingTaskTaskExecutionLsQuery},
       .Namespace = kNamespace},
      {.Name = "alerting sharing-task task-execution get",
       .ModuleName = "sharing-tasks",
       .ShortDescription = "Gets one execution of a sharing task by its id",
       .LongDescription = "Gets one execution of a sharing task by its id.",
       .PathTemplate = "/api/alerting/sharing-tasks/{taskId}/task-executions/{taskExecutionId}",
       .Method = "GET",
       .Options = {.Path = kSharingTaskTaskExecutionGetPath},
       .Namespace = kNamespace},
  };
  // The two pointers select the vector's range constructor, which copies the rows in table order.
  return {std::begin(kRows), std::end(kRows)};
}

}  // namespace kivo::generated::alerting
