// Commands for data-integration projects and their tasks.
#include "generated/tables.h"

namespace kivo::generated {
namespace {

using cmd::L;

// This set goes under Query, not Path, because the row's template has no placeholder: --spaceId
// abc asks for /api/v1/di-projects?spaceId=abc. The option is not Required, and without it the
// list is not narrowed to one space.
constexpr cmd::Option kDiProjectLsQuery[] = {
    {.Name = "spaceId",
     .Typ = "string",
     .Path = L<"spaceId">,
     .Desc = "Lists only the projects of the space with this ID."},
};

// Each field is a top-level key of the JSON body and none is marked Required, so a body may hold a
// subset, such as {"name": "Sales", "type": "DATA_PIPELINE"}. The words in Values are sent as they
// are spelled. Keep the comma at the end of a wrapped Values line: C++ joins neighbouring string
// literals, so without it "KIVO_KAD" and "KIVO_KAD_CUSTOMER_MANAGED" would become one value.
constexpr cmd::Option kDiProjectCreateBody[] = {
    {.Name = "cloudStagingConnection",
     .Typ = "string",
     .Path = L<"cloudStagingConnection">,
     .Desc = "The ID of the connection of the cloud staging area."},
    {.Name = "description",
     .Typ = "string",
     .Path = L<"description">,
     .Desc = "The description of the project."},
    {.Name = "name", .Typ = "string", .Path = L<"name">, .Desc = "The name of the project."},
    {.Name = "platformConnection",
     .Typ = "string",
     .Path = L<"platformConnection">,
     .Desc = "The ID of the connection to the target data platform."},
    {.Name = "platformType",
     .Typ = "string",
     .Path = L<"platformType">,
     .Desc = "The type of the target data platform.",
     .Values = L<"SNOWFLAKE", "BIGQUERY", "SYNAPSE", "DATABRICKS", "REDSHIFT", "MSSQL", "FABRIC", "KIVO_KAD",
                 "KIVO_KAD_CUSTOMER_MANAGED", "KIVO_OPEN_LAKEHOUSE", "NONE">},
    {.Name = "space", .Typ = "string", .Path = L<"space">, .Desc = "The ID of the space of the project."},
    {.Name = "type",
     .Typ = "string",
     .Path = L<"type">,
     .Desc = "The type of the project.",
     .Values = L<"DATA_PIPELINE", "DATA_MOVEMENT">},
};

// Three rows share this body: validate-project-definitions, import and import-async. A change made
// for one of them reaches the other two. All three use multipart/form-data, in which the file
// travels as the part named zip. What the zip may contain differs by row and is told only in their
// long descriptions: import takes JSON project files, while import-async takes JSON or YAML.
constexpr cmd::Option kDiProjectUtilValidateProjectDefinitionsBody[] = {
    {.Name = "zip", .Typ = "binary", .Path = L<"zip">},
};

// The eight rows that act on one project as a whole, from get to export-variables set, share this
// set. The Path step, not the Name, has to match the {projectId} placeholder of their templates;
// the alias offers that same word as a second option name. With the ID 42 the export template
// becomes /api/v1/di-projects/42/actions/export. AsArgument is set here but not in the otherwise
// equal set of di-task ls, so the two can't be merged without changing how one command takes its
// ID.
constexpr cmd::Option kDiProjectGetPath[] = {
    {.Name = "di-projectId",
     .Aliases = L<"projectId">,
     .Typ = "string",
     .Path = L<"projectId">,
     .AsArgument = true,
     .Desc = "The ID of the project.",
     .Required = true},
};

// Both fields may be left out. With --mode MINIMAL and --includeBindings true the body is
// {"includeBindings": true, "mode": "MINIMAL"}. The meaning of the modes is told again in the long
// description of the export row, so a change of the modes has to be made in both places. That row
// also sets HasBinaryResponse, because the answer is a zip and not JSON.
constexpr cmd::Option kDiProjectExportBody[] = {
    {.Name = "includeBindings",
     .Typ = "bool",
     .Path = L<"includeBindings">,
     .Desc = "Set to true to include the bindings; false when not given."},
    {.Name = "mode",
     .Typ = "string",
     .Path = L<"mode">,
     .Desc = "What to export: \"LEGACY\" the earlier JSON files, \"MINIMAL\" the YAML files with only the "
             "attribute values that differ from their defaults, \"ALL\" the YAML files with every attribute.",
     .Values = L<"MINIMAL", "ALL", "LEGACY">},
};

// The steps "selectedTasks", "[]", "taskId" describe an array of objects, not an array of plain
// IDs: the tasks t1 and t2 give {"selectedTasks": [{"taskId": "t1"}, {"taskId": "t2"}]}. As the ID
// is Required, preparing a project means naming its tasks. allowRecreate is optional here, whereas
// the body for preparing a single task requires it.
constexpr cmd::Option kDiProjectPrepareBody[] = {
    {.Name = "allowRecreate", .Typ = "bool", .Path = L<"allowRecreate">},
    {.Name = "selectedTasks-taskId",
     .Typ = "string",
     .Path = L<"selectedTasks", "[]", "taskId">,
     .Desc = "The ID of a task to prepare.",
     .Required = true},
};

// The task selection has the same shape as in the prepare body, but it is a table of its own, so
// an edit to one does not reach the other. For the single task t1 the body is {"selectedTasks":
// [{"taskId": "t1"}]}. The row that validates one task uses neither table, since its task ID is
// already in the URL.
constexpr cmd::Option kDiProjectValidateBody[] = {
    {.Name = "selectedTasks-taskId",
     .Typ = "string",
     .Path = L<"selectedTasks", "[]", "taskId">,
     .Desc = "The ID of a task to validate.",
     .Required = true},
};

// The flag belongs to a GET request and so travels in the query string, as in
// /bindings?recalculate=true. Leaving it out has the same effect as false: the saved bindings come
// back. The commands say export-variables where the URL says bindings; get and set use the same
// URL and differ in the method, GET or PUT.
constexpr cmd::Option kDiProjectExportVariablesGetQuery[] = {
    {.Name = "recalculate",
     .Typ = "bool",
     .Path = L<"recalculate">,
     .Desc = "Set to true to compute the bindings anew; otherwise the saved ones are returned."},
};

// The last step is "{}" where other paths in these tables have "[]": variables is an object whose
// keys the caller chooses, not a list. A variable schema with the value dev gives {"variables":
// {"schema": "dev"}}. Changing the step to "[]" would describe a different body.
constexpr cmd::Option kDiProjectExportVariablesSetBody[] = {
    {.Name = "variables", .Typ = "string", .Path = L<"variables", "{}">},
};

// Only di-task ls uses this set. It has the fields of kDiProjectGetPath except AsArgument, so here
// the project ID is given as an option. The template ends in /di-tasks and has no {dataTaskId},
// which is why no task ID appears.
constexpr cmd::Option kDiProjectDiTaskLsPath[] = {
    {.Name = "di-projectId",
     .Aliases = L<"projectId">,
     .Typ = "string",
     .Path = L<"projectId">,
     .Desc = "The ID of the project.",
     .Required = true},
};

// Of the two IDs only the task's has AsArgument, as it names the thing to get, while the project's
// is given as an option. Both are Required because the template has a placeholder for each:
// project 42 and task 7 give /api/v1/di-projects/42/di-tasks/7. Each Path step has to keep the
// spelling of its placeholder, here dataTaskId, although the option is called di-taskId.
constexpr cmd::Option kDiProjectDiTaskGetPath[] = {
    {.Name = "di-projectId",
     .Aliases = L<"projectId">,
     .Typ = "string",
     .Path = L<"projectId">,
     .Desc = "The ID of the project.",
     .Required = true},
    {.Name = "di-taskId",
     .Aliases = L<"dataTaskId">,
     .Typ = "string",
     .Path = L<"dataTaskId">,
     .AsArgument = true,
     .Desc = "The ID of the project task.",
     .Required = true},
};

// These are the two IDs of kDiProjectDiTaskGetPath, but neither has AsArgument, so both are given
// as options. Nine rows share the set: the four task actions prepare, recreate-datasets,
// request-reload and validate, and the runtime rows whose templates have no {runId}. Adding a
// Required ID here would demand it from all nine, so a command with a further placeholder needs
// its own set, as the run state rows have.
constexpr cmd::Option kDiProjectDiTaskPreparePath[] = {
    {.Name = "di-projectId",
     .Aliases = L<"projectId">,
     .Typ = "string",
     .Path = L<"projectId">,
     .Desc = "The ID of the project.",
     .Required = true},
    {.Name = "di-taskId",
     .Aliases = L<"dataTaskId">,
     .Typ = "string",
     .Path = L<"dataTaskId">,
     .Desc = "The ID of the project task.",
     .Required = true},
};

// Required means that the flag has to be given, not that it has to be true: {"allowRecreate":
// false} is a complete body. The caller thus decides each time whether datasets may be recreated.
// The project-wide prepare body has the same flag but leaves it optional, so the two tables are
// not interchangeable.
constexpr cmd::Option kDiProjectDiTaskPrepareBody[] = {
    {.Name = "allowRecreate",
     .Typ = "bool",
     .Path = L<"allowRecreate">,
     .Desc = "Whether the task's datasets may be recreated.",
     .Required = true},
};

// This option has no Path and its Typ is "unknown", so it names no field inside the JSON and gives
// no shape for it. Both recreate-datasets and the validate row of a single task use it, and both
// still declare application/json. Compare the runtime stop row, which takes no body and sets
// neither Body nor ContentType.
constexpr cmd::Option kDiProjectDiTaskRecreateDatasetsBody[] = {
    {.Name = "body", .Typ = "unknown"},
};

// Neither field is Required, and leaving out the dataset IDs widens the request: it then covers
// every dataset of the task. Naming d1 and d2 limits it to {"selectedDatasets": [{"datasetId":
// "d1"}, {"datasetId": "d2"}]}. The request starts no run by itself; the reload waits for the
// task's next one.
constexpr cmd::Option kDiProjectDiTaskRequestReloadBody[] = {
    {.Name = "reloadStrategy",
     .Typ = "string",
     .Path = L<"reloadStrategy">,
     .Desc = "How the datasets are reloaded.",
     .Values = L<"NONE", "TRUNCATE", "COMPARE_AND_APPLY">},
    {.Name = "selectedDatasets-datasetId",
     .Typ = "string",
     .Path = L<"selectedDatasets", "[]", "datasetId">,
     .Desc = "The ID of a dataset to reload; every dataset of the task when none is given."},
};

// The value of option decides how processChangesFrom is read: as a timestamp with
// PROCESS_CHANGES_FROM_TIMESTAMP, as a position with PROCESS_CHANGES_FROM_POSITION. One field
// serves both forms, hence its plain string type. Neither is Required, because both concern
// replication tasks only and other tasks start without them. The table doesn't tie the two fields
// together; that link is told only in the descriptions.
constexpr cmd::Option kDiProjectDiTaskRuntimeStartBody[] = {
    {.Name = "option",
     .Typ = "string",
     .Path = L<"option">,
     .Desc = "Where a replication task starts processing changes.",
     .Values = L<"PROCESS_CHANGES_FROM_TIMESTAMP", "PROCESS_CHANGES_FROM_POSITION",
                 "RECOVER_USING_LOCALLY_STORED_CHECKPOINT">},
    {.Name = "processChangesFrom",
     .Typ = "string",
     .Path = L<"processChangesFrom">,
     .Desc = "The timestamp or position, according to --option, from which a replication task processes "
             "changes."},
};

// The three filters paths begin with the same "filters", "[]" steps, so they describe parts of one
// array element, and value ends in a second "[]" because a filter holds a list. The field ID with
// the operator IN and the values r1 and r2 gives {"filters": [{"field": "ID", "operator": "IN",
// "value": ["r1", "r2"]}]}. Values lists each field's words separately and can't express that
// BETWEEN goes only with PERIOD. For paging, if the first page ends with the run r50, the next
// request sends r50 as lastId.
constexpr cmd::Option kDiProjectDiTaskRuntimeRunSearchBody[] = {
    {.Name = "filters-field",
     .Typ = "string",
     .Path = L<"filters", "[]", "field">,
     .Desc = "The field of a filter; \"PERIOD\" is the only field that takes \"BETWEEN\".",
     .Values = L<"ID", "STATUS", "SUB_STATUS", "PERIOD">,
     .Required = true},
    {.Name = "filters-operator",
     .Typ = "string",
     .Path = L<"filters", "[]", "operator">,
     .Desc = "The operator of a filter; \"BETWEEN\" only with the field \"PERIOD\".",
     .Values = L<"IN", "NOT_IN", "BETWEEN">,
     .Required = true},
    {.Name = "filters-value",
     .Typ = "string",
     .Path = L<"filters", "[]", "value", "[]">,
     .Desc = "A value of a filter; \"BETWEEN\" takes exactly two ISO 8601 timestamps, start and end.",
     .Required = true},
    {.Name = "lastId",
     .Typ = "string",
     .Path = L<"lastId">,
     .Desc = "The runId of the last run of the previous page; left out on the first request."},
    {.Name = "limit", .Typ = "int", .Path = L<"limit">, .Desc = "The maximum number of runs in one page."},
};

// The two run state rows, get and dataset ls, need a third ID for the {runId} in their templates.
// Project 42, task 7 and run 9 give /api/v1/di-projects/42/di-tasks/7/runtime/runs/9/state, to
// which dataset ls adds /datasets. runId has no alias because its option name already equals the
// placeholder. None of the three has AsArgument.
constexpr cmd::Option kDiProjectDiTaskRuntimeRunStateGetPath[] = {
    {.Name = "di-projectId",
     .Aliases = L<"projectId">,
     .Typ = "string",
     .Path = L<"projectId">,
     .Desc = "The ID of the project.",
     .Required = true},
    {.Name = "di-taskId",
     .Aliases = L<"dataTaskId">,
     .Typ = "string",
     .Path = L<"dataTaskId">,
     .Desc = "The ID of the project task.",
     .Required = true},
    {.Name = "runId", .Typ = "string", .Path = L<"runId">, .Desc = "The ID of the run.", .Required = true},
};

// The records hold only views of the constant data above.
constexpr cmd::Operation kRows[] = {
    {.Name = "di-project ls",
     .ModuleName = "di-projects",
     .ShortDescription = "List projects",
     .LongDescription = "List projects.",
     .PathTemplate = "/api/v1/di-projects",
     .Method = "GET",
     .Options = {.Path = cmd::kPresentEmpty, .Query = kDiProjectLsQuery}},
    {.Name = "di-project create",
     .ModuleName = "di-projects",
     .ShortDescription = "Create a new project",
     .LongDescription = "Create a new project.",
     .PathTemplate = "/api/v1/di-projects",
     .Method = "POST",
     .ContentType = "application/json",
     .Options = {.Path = cmd::kPresentEmpty, .Body = kDiProjectCreateBody}},
    {.Name = "di-project util validate-project-definitions",
     .ModuleName = "di-projects",
     .ShortDescription = "Validate project definitions",
     .LongDescription = "Validates project definitions. The service checks the definition files in the zip "
                        "before it answers and returns a report of their warnings and errors; use it to "
                        "check YAML definitions before an import with di-project import-async.",
     .PathTemplate = "/api/v1/di-projects/utils/actions/validate-project-definitions",
     .Method = "POST",
     .ContentType = "multipart/form-data",
     .Options = {.Path = cmd::kPresentEmpty, .Body = kDiProjectUtilValidateProjectDefinitionsBody}},
    {.Name = "di-project get",
     .ModuleName = "di-projects",
     .ShortDescription = "Get a project",
     .LongDescription = "Get a project.",
     .PathTemplate = "/api/v1/di-projects/{projectId}",
     .Method = "GET",
     .Options = {.Path = kDiProjectGetPath}},
    {.Name = "di-project export",
     .ModuleName = "di-projects",
     .ShortDescription = "Export a project",
     .LongDescription =
         "Export a project. The response is a zip of the project's files: with --mode \"LEGACY\" the earlier "
         "JSON files, with \"MINIMAL\" the YAML files with only the attribute values that differ from their "
         "defaults, with \"ALL\" the YAML files with every attribute; the bindings are included only when "
         "--includeBindings is true (false when not given).",
     .PathTemplate = "/api/v1/di-projects/{projectId}/actions/export",
     .Method = "POST",
     .ContentType = "application/json",
     .Options = {.Path = kDiProjectGetPath, .Body = kDiProjectExportBody},
     .HasBinaryResponse = true},
    {.Name = "di-project import",
     .ModuleName = "di-projects",
     .ShortDescription = "Import a project (JSON zip)",
     .LongDescription =
         "Import a project (JSON zip). The service imports the zip before it answers and accepts only a zip "
         "of JSON project files (the earlier format); it refuses a zip of YAML files with status 400.",
     .PathTemplate = "/api/v1/di-projects/{projectId}/actions/import",
     .Method = "POST",
     .ContentType = "multipart/form-data",
     .Options = {.Path = kDiProjectGetPath, .Body = kDiProjectUtilValidateProjectDefinitionsBody}},
    {.Name = "di-project import-async",
     .ModuleName = "di-projects",
     .ShortDescription = "Import a project asynchronously",
     .LongDescription = "Import a project asynchronously. The service accepts a zip of JSON or of YAML "
                        "project files, imports it in the background and answers with an action identifier "
                        "by which the import is followed.",
     .PathTemplate = "/api/v1/di-projects/{projectId}/actions/import-async",
     .Method = "POST",
     .ContentType = "multipart/form-data",
     .Options = {.Path = kDiProjectGetPath, .Body = kDiProjectUtilValidateProjectDefinitionsBody}},
    {.Name = "di-project prepare",
     .ModuleName = "di-projects",
     .ShortDescription = "Prepare a project",
     .LongDescription = "Prepare a project.",
     .PathTemplate = "/api/v1/di-projects/{projectId}/actions/prepare",
     .Method = "POST",
     .ContentType = "application/json",
     .Options = {.Path = kDiProjectGetPath, .Body = kDiProjectPrepareBody}},
    {.Name = "di-project validate",
     .ModuleName = "di-projects",
     .ShortDescription = "Validate project",
     .LongDescription = "Validate project.",
     .PathTemplate = "/api/v1/di-projects/{projectId}/actions/validate",
     .Method = "POST",
     .ContentType = "application/json",
     .Options = {.Path = kDiProjectGetPath, .Body = kDiProjectValidateBody}},
    {.Name = "di-project export-variables get",
     .ModuleName = "di-projects",
     .ShortDescription = "Get project export variables",
     .LongDescription = "Get project export variables. With --recalculate true the service computes the "
                        "bindings anew; otherwise it returns the saved ones.",
     .PathTemplate = "/api/v1/di-projects/{projectId}/bindings",
     .Method = "GET",
     .Options = {.Path = kDiProjectGetPath, .Query = kDiProjectExportVariablesGetQuery}},
    {.Name = "di-project export-variables set",
     .ModuleName = "di-projects",
     .ShortDescription = "Update project export variables",
     .LongDescription = "Update project export variables.",
     .PathTemplate = "/api/v1/di-projects/{projectId}/bindings",
     .Method = "PUT",
     .ContentType = "application/json",
     .Options = {.Path = kDiProjectGetPath, .Body = kDiProjectExportVariablesSetBody}},
    {.Name = "di-project di-task ls",
     .ModuleName = "di-projects",
     .ShortDescription = "List project tasks",
     .LongDescription = "List project tasks.",
     .PathTemplate = "/api/v1/di-projects/{projectId}/di-tasks",
     .Method = "GET",
     .Options = {.Path = kDiProjectDiTaskLsPath}},
    {.Name = "di-project di-task get",
     .ModuleName = "di-projects",
     .ShortDescription = "Get a project task",
     .LongDescription = "Get a project task.",
     .PathTemplate = "/api/v1/di-projects/{projectId}/di-tasks/{dataTaskId}",
     .Method = "GET",
     .Options = {.Path = kDiProjectDiTaskGetPath}},
    {.Name = "di-project di-task prepare",
     .ModuleName = "di-projects",
     .ShortDescription = "Prepare a project task",
     .LongDescription = "Prepare a project task.",
     .PathTemplate = "/api/v1/di-projects/{projectId}/di-tasks/{dataTaskId}/actions/prepare",
     .Method = "POST",
     .ContentType = "application/json",
     .Options = {.Path = kDiProjectDiTaskPreparePath, .Body = kDiProjectDiTaskPrepareBody}},
    {.Name = "di-project di-task recreate-datasets",
     .ModuleName = "di-projects",
     .ShortDescription = "Recreate task datasets",
     .LongDescription = "Recreate task datasets.",
     .PathTemplate = "/api/v1/di-projects/{projectId}/di-tasks/{dataTaskId}/actions/recreate-datasets",
     .Method = "POST",
     .ContentType = "application/json",
     .Options = {.Path = kDiProjectDiTaskPreparePath, .Body = kDiProjectDiTaskRecreateDatasetsBody}},
    {.Name = "di-project di-task request-reload",
     .ModuleName = "di-projects",
     .ShortDescription = "Request dataset reload",
     .LongDescription = "Request dataset reload. The request only registers the reload, which takes effect "
                        "on the task's next scheduled or manual run; without --selectedDatasets-datasetId "
                        "every dataset of the task is reloaded.",
     .PathTemplate = "/api/v1/di-projects/{projectId}/di-tasks/{dataTaskId}/actions/request-reload",
     .Method = "POST",
     .ContentType = "application/json",
     .Options = {.Path = kDiProjectDiTaskPreparePath, .Body = kDiProjectDiTaskRequestReloadBody}},
    {.Name = "di-project di-task validate",
     .ModuleName = "di-projects",
     .ShortDescription = "Validate a project task",
     .LongDescription = "Validate a project task.",
     .PathTemplate = "/api/v1/di-projects/{projectId}/di-tasks/{dataTaskId}/actions/validate",
     .Method = "POST",
     .ContentType = "application/json",
     .Options = {.Path = kDiProjectDiTaskPreparePath, .Body = kDiProjectDiTaskRecreateDatasetsBody}},
    {.Name = "di-project di-task runtime start",
     .ModuleName = "di-projects",
     .ShortDescription = "Start a project task",
     .LongDescription = "Starts a project task. --option and --processChangesFrom apply to replication tasks "
                        "only; --processChangesFrom gives the point from which changes are processed, a "
                        "timestamp or a position according to --option.",
     .PathTemplate = "/api/v1/di-projects/{projectId}/di-tasks/{dataTaskId}/runtime/actions/start",
     .Method = "POST",
     .ContentType = "application/json",
     .Options = {.Path = kDiProjectDiTaskPreparePath, .Body = kDiProjectDiTaskRuntimeStartBody}},
    {.Name = "di-project di-task runtime stop",
     .ModuleName = "di-projects",
     .ShortDescription = "Stop a project task",
     .LongDescription = "Stop a project task.",
     .PathTemplate = "/api/v1/di-projects/{projectId}/di-tasks/{dataTaskId}/runtime/actions/stop",
     .Method = "POST",
     .Options = {.Path = kDiProjectDiTaskPreparePath}},
    {.Name = "di-project di-task runtime run search",
     .ModuleName = "di-projects",
     .ShortDescription = "Search task run history",
     .LongDescription = "Search task run history. The service accepts the operator \"BETWEEN\" only with the "
                        "field \"PERIOD\", and then exactly two ISO 8601 timestamps, start and end, as its "
                        "values; the service answers in pages of at most --limit runs, and --lastId takes "
                        "the runId of the last run of the previous page (left out on the first request).",
     .PathTemplate = "/api/v1/di-projects/{projectId}/di-tasks/{dataTaskId}/runtime/runs/actions/search",
     .Method = "POST",
     .ContentType = "application/json",
     .Options = {.Path = kDiProjectDiTaskPreparePath, .Body = kDiProjectDiTaskRuntimeRunSearchBody}},
    {.Name = "di-project di-task runtime run state get",
     .ModuleName = "di-projects",
     .ShortDescription = "Get task run history state",
     .LongDescription = "Get task run history state.",
     .PathTemplate = "/api/v1/di-projects/{projectId}/di-tasks/{dataTaskId}/runtime/runs/{runId}/state",
     .Method = "GET",
     .Options = {.Path = kDiProjectDiTaskRuntimeRunStateGetPath}},
    {.Name = "di-project di-task runtime run state dataset ls",
     .ModuleName = "di-projects",
     .ShortDescription = "List dataset run history states",
     .LongDescription = "List dataset run history states. The service returns the states of all datasets of "
                        "the run in one response, without pages.",
     .PathTemplate =
         "/api/v1/di-projects/{projectId}/di-tasks/{dataTaskId}/runtime/runs/{runId}/state/datasets",
     .Method = "GET",
     .Options = {.Path = kDiProjectDiTaskRuntimeRunStateGetPath}},
    {.Name = "di-project di-task runtime state",
     .ModuleName = "di-projects",
     .ShortDescription = "Get project task runtime state",
     .LongDescription = "Get project task runtime state.",
     .PathTemplate = "/api/v1/di-projects/{projectId}/di-tasks/{dataTaskId}/runtime/state",
     .Method = "GET",
     .Options = {.Path = kDiProjectDiTaskPreparePath}},
    {.Name = "di-project di-task runtime state-datasets",
     .ModuleName = "di-projects",
     .ShortDescription = "List dataset runtime states",
     .LongDescription = "List dataset runtime states.",
     .PathTemplate = "/api/v1/di-projects/{projectId}/di-tasks/{dataTaskId}/runtime/state/datasets",
     .Method = "GET",
     .Options = {.Path = kDiProjectDiTaskPreparePath}},
};

}  // namespace

// Each call builds a new vector with copies of the rows in table order, so a caller may change or
// reorder its own without touching the table. The option sets and texts the copies refer to have
// static lifetime and stay valid after the vector is gone. A new row is picked up here without
// further change, since the range runs from std::begin to std::end.
std::vector<cmd::Operation> GetDiProjectsOperations() { return {std::begin(kRows), std::end(kRows)}; }

}  // namespace kivo::generated
