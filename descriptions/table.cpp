// The curated help texts, keyed by command path. Most rows describe group commands, which no
// operation describes; a few replace or add to the texts of an operation command.
//
// Keep the rows in byte order of their paths: lookups are a binary search, and the checks at the
// end of this file refuse to compile a table that is out of order.
#include <algorithm>
#include <cstddef>
#include <span>

#include "descriptions/descriptions.h"

namespace kivo::descriptions {

namespace {

// Fields that a row does not name stay empty views, and Describe skips those: the row
// ".well-known" replaces Long and leaves the command's own Short alone. Byte order differs from
// what one may expect of words, since a blank (0x20) sorts before a hyphen (0x2D): "automation
// usage" therefore comes before "automation-connection", and the subcommands of "data-alert"
// before "data-asset". Long texts are made of adjacent literals that the compiler joins with
// nothing between them, so the blank between two words must stand inside one of the pieces.
constexpr Entry kTable[] = {
    {".well-known",
     {.Long = "Well-known endpoints publish the metadata that clients read before they talk to "
              "the tenant, such as its OpenID configuration and the public keys that verify the "
              "tokens it signs."}},
    {"alerting", {.Short = "Manage alerting resources"}},
    {"alerting sharing-task",
     {.Short = "Examine the sharing tasks of alerting",
      .Long = "Sharing tasks send charts, sheets and reports of an app to their recipients on a "
              "schedule or when a data alert fires. These commands read what the alerting service"
              " knows about them."}},
    {"alerting sharing-task task-execution",
     {.Short = "List and examine the executions of a sharing task",
      .Long = "A task execution is one run of a sharing task: when it started, how it ended and "
              "what it sent to whom. Executions that are still running are not listed."}},
    {"analytics", {.Short = "Manage analytics resources"}},
    {"analytics app",
     {.Short = "Evaluate and restore apps",
      .Long = "Analytics app commands act on apps as a whole: they queue performance evaluations "
              "of an app, compare two evaluations, and restore an app that was deleted into its "
              "former space under its former id."}},
    {"analytics app evaluation",
     {.Short = "Queue, list and download app evaluations",
      .Long = "An app evaluation measures how an app performs: it opens the app, computes its "
              "objects and records the time and memory each one takes. The results can be read, "
              "downloaded as a log and compared with another evaluation of the same app."}},
    {"analytics app evaluation compare",
     {.Short = "Compare two evaluations of an app",
      .Long = "A comparison sets a baseline evaluation against a later one of the same app and "
              "shows how the performance of each object has changed, so that a slower version of "
              "an app stands out before it is published."}},
    {"analytics change-store", {.Short = "Examine change stores and their changes"}},
    {"analytics change-store change", {.Short = "List the changes in a change store"}},
    {"analytics change-store change tabular-view",
     {.Short = "List the changed rows of a change store as a table"}},
    {"analytics change-store editable-column",
     {.Short = "List the editable columns of a change store",
      .Long = "Editable columns are the columns of a change store that users may change from the "
              "charts of an app; each one names its type and the values it accepts."}},
    {"analytics discovery-agent",
     {.Short = "Examine what the discovery agent finds in apps",
      .Long = "The discovery agent watches the metrics of apps and points out notable changes, "
              "trends and outliers, each one presented as an adaptive card."}},
    {"analytics discovery-agent adaptive-card",
     {.Short = "List the adaptive cards of the discovery agent",
      .Long = "An adaptive card is one finding of the discovery agent about a metric of an app: "
              "the measure, its dimensions and breakdown, the kind of analysis and the time range"
              " it covers."}},
    {"analytics odag-app",
     {.Short = "List apps used for on-demand app generation",
      .Long = "On-demand app generation builds an app from a template app with the data that a "
              "user selects in a selection app. These commands list the selection, template and "
              "generated apps of one kind."}},
    {"analytics odag-link",
     {.Short = "Manage links between selection apps and template apps",
      .Long = "A link connects a selection app to a template app: it says which selections of the"
              " selection app fill the template app's data and how many generated apps each user "
              "may have. Generation requests are made through a link."}},
    {"analytics odag-link cancreate", {.Short = "Check whether links may be created"}},
    {"analytics odag-link request",
     {.Short = "List and submit generation requests of a link",
      .Long = "A generation request asks the link to build a new app from its template app with "
              "the selection state that the selection app has when the request is made."}},
    {"analytics odag-link selection-app-link-usage",
     {.Short = "Register the links that a selection app uses"}},
    {"analytics odag-request",
     {.Short = "Manage generation requests and the apps they generated",
      .Long = "A generation request records the state of one on-demand app generation, from "
              "queued to finished, with the app it generated. The app can be reloaded, renamed or"
              " deleted through its request."}},
    {"analytics odag-request app", {.Short = "Delete the app generated by a request"}},
    {"analytics odag-request reload-app", {.Short = "Reload the data of a generated app"}},
    {"analytics odag-request rename-app", {.Short = "Rename a generated app"}},
    {"analytics odag-request selection", {.Short = "Read the selections of a generation request"}},
    {"analytics odag-settings",
     {.Short = "Read and change the settings of on-demand app generation",
      .Long = "The settings of on-demand app generation say whether the feature is enabled on the"
              " tenant and set its limits; only administrators may change them, and a change "
              "applies at once."}},
    {"analytics odag-settings canupdate", {.Short = "Check whether the settings may be changed"}},
    {"analytics reload",
     {.Short = "Queue, list and cancel app reloads",
      .Long = "A reload runs the load script of an app and replaces the app's data with the data "
              "the script loads. Reloads are queued and run asynchronously; each one keeps a "
              "record of its state and log."}},
    {"api-key",
     {.Short = "Manage API keys",
      .Long = "API keys let scripts and programs call the platform's APIs as a user without "
              "signing in interactively. A key is shown once when it is created, expires after a "
              "set time and can be revoked at any moment."}},
    {"api-key config", {.Short = "Read and change the API key settings of a tenant"}},
    {"app",
     {.Short = "Manage apps",
      .Long = "Apps are the analytics applications of the tenant: their data model, load script, "
              "sheets and objects. These commands create, import, copy, export and delete apps, "
              "change their owner and space, and manage their scripts, media, placements and "
              "report filters."}},
    {"app bookmark", {.Short = "Manage and edit bookmarks in an app"}},
    {"app connection", {.Short = "Manage and edit connections associated with an app"}},
    {"app data", {.Short = "Read the data lineage and data model metadata of an app"}},
    {"app dimension", {.Short = "Manage and edit dimensions in an app"}},
    {"app evaluation", {.Short = "Evaluate the performance of an app"}},
    {"app evaluation action", {.Short = "Act on evaluations of an app"}},
    {"app evaluation action compare", {.Short = "Compare two evaluations of an app"}},
    {"app insight-analyse", {.Short = "Examine the analyses an app supports"}},
    {"app insight-analyse recommend", {.Short = "Ask for analysis recommendations"}},
    {"app insight-analysis", {.Short = "Examine the analyses an app supports and get recommendations"}},
    {"app measure", {.Short = "Manage and edit measures in an app"}},
    {"app media", {.Short = "Manage the media files of an app"}},
    {"app media file", {.Short = "Read, store and delete media files of an app"}},
    {"app media list", {.Short = "List the media content of an app"}},
    {"app object", {.Short = "Manage and edit generic objects"}},
    {"app placement", {.Short = "Manage app size overrides"}},
    {"app publish", {.Short = "Publish apps to managed spaces"}},
    {"app report-filter", {.Short = "Manage the report filters of an app"}},
    {"app script", {.Short = "Manage the load script of an app"}},
    {"app script version", {.Short = "Manage the versions of an app's load script"}},
    {"app space", {.Short = "Move an app into a space or out of it"}},
    {"app state", {.Short = "Manage and edit alternate states in an app"}},
    {"app validatescript", {.Short = "Validate the script of an app"}},
    {"app variable", {.Short = "Manage and edit variable objects in an app"}},
    {"assistant",
     {.Short = "Manage assistants, their starters and threads",
      .Long = "An assistant answers questions in natural language from the knowledge bases it is "
              "given. Users talk to it in threads of interactions; starters are the questions it "
              "suggests to begin with, and feedback on its answers can be reviewed."}},
    {"assistant starter", {.Short = "Manage the starter questions of an assistant"}},
    {"assistant starter followup", {.Short = "Update and delete the follow-up questions of a starter"}},
    {"assistant thread", {.Short = "Manage the conversation threads of an assistant"}},
    {"assistant thread interaction", {.Short = "Manage the interactions of a thread"}},
    {"assistant thread interaction feedback", {.Short = "Give and update feedback on an interaction"}},
    {"assistant thread interaction review", {.Short = "Review the feedback on an interaction"}},
    {"audit",
     {.Short = "List and examine audit events",
      .Long = "Audit events record what happened on the tenant: who did what, to which resource "
              "and when. Recent events can be listed and filtered, older ones read from the "
              "archive."}},
    {"automation",
     {.Short = "Manage automations and their runs",
      .Long = "An automation is a flow of blocks that runs on a schedule, from a webhook or by "
              "hand, and acts on apps, data and other services through connectors. Each run is "
              "kept with its log."}},
    {"automation run", {.Short = "Start, list and control the runs of an automation"}},
    {"automation run action", {.Short = "Act on a run of an automation"}},
    {"automation run action export", {.Short = "Export the log of an automation run"}},
    {"automation run debug", {.Short = "Read the debug log of an automation run"}},
    {"automation settings", {.Short = "Read and change the automation settings of the tenant"}},
    {"automation usage", {.Short = "Read the usage metrics of automations"}},
    {"automation-connection",
     {.Short = "Manage automation connections",
      .Long = "An automation connection holds the credentials with which automations reach an "
              "outside service through a connector. It belongs to a user and a space and can be "
              "checked before it is used."}},
    {"automation-connector",
     {.Short = "List automation connectors",
      .Long = "An automation connector gives automations the blocks of one outside service, such "
              "as a mail, storage or ticketing service; connections are made from connectors."}},
    {"automl-deployment",
     {.Short = "Make real-time predictions with AutoML deployments",
      .Long = "An AutoML deployment makes a trained model available for predictions. Rows sent in"
              " a request are predicted at once and answered in the response."}},
    {"automl-prediction",
     {.Short = "Download the results of AutoML predictions",
      .Long = "An AutoML prediction holds the results of a batch prediction: the predicted "
              "values, the Shapley values that explain them, the source rows and the rows that "
              "could not be predicted."}},
    {"banner",
     {.Short = "Read and set the tenant's banner",
      .Long = "A banner is a message shown to every user of the tenant at the top of the hub, for"
              " example to announce maintenance."}},
    {"brand",
     {.Short = "Manage brands",
      .Long = "A brand sets the look of the tenant's user interface: its logo, favicon and style "
              "sheet. At most one brand is active at a time; without one, the default brand is "
              "shown."}},
    {"brand file", {.Short = "Manage the files of a brand"}},
    {"collection",
     {.Short = "Manage collections and the items in them",
      .Long = "A collection groups items of the hub, such as apps, charts and links, under a name"
              " so that users find them together. Each user also has a collection of favourites."}},
    {"collection item", {.Short = "Add, list and remove the items of a collection"}},
    {"condition",
     {.Short = "Manage conditions of data alerts",
      .Long = "A condition is the test that a data alert makes on the data of an app, such as a "
              "measure passing a threshold. Conditions can be previewed and evaluated before an "
              "alert uses them."}},
    {"condition evaluation", {.Short = "Evaluate conditions and read their results"}},
    {"condition preview", {.Short = "Preview the result of a condition"}},
    {"condition settings", {.Short = "Read and change the condition settings"}},
    {"connectivity",
     {.Short = "Manage connectivity resources",
      .Long = "Connectivity covers how the platform reaches data: data connections and their "
              "credentials, the data sources they are made from and the direct-access agents that"
              " reach data inside a private network."}},
    {"connectivity data-connection",
     {.Short = "Manage data connections",
      .Long = "A data connection holds what an app's load script needs to reach a data source: "
              "the source's properties and, through a credential, how to sign in to it. "
              "Connections belong to a space."}},
    {"connectivity data-credential",
     {.Short = "Manage data credentials",
      .Long = "A data credential holds the user name and secret with which data connections sign "
              "in to their data sources; one credential can serve several connections."}},
    {"connectivity data-source",
     {.Short = "Examine data sources",
      .Long = "A data source is a kind of source that data connections can be made to, such as a "
              "database or a file store, with the properties a connection to it takes."}},
    {"connectivity data-source endpoint",
     {.Short = "Manage the data-loading endpoints of data sources",
      .Long = "A data-loading endpoint is the address through which the engine loads data from a "
              "data source for a connection."}},
    {"connectivity data-source gateway", {.Short = "List the gateways of a data source"}},
    {"connectivity data-source settings",
     {.Short = "Read and replace the settings of a data source",
      .Long = "The settings of a data source apply to every connection made to it on the tenant."}},
    {"connectivity direct-access-agent",
     {.Short = "Manage direct-access agents",
      .Long = "A direct-access agent runs inside a private network and reaches the data sources "
              "there on behalf of the platform, so that the data never has to be exposed to the "
              "internet."}},
    {"connectivity direct-access-agent benchmark",
     {.Short = "Run and examine benchmarks of an agent",
      .Long = "A benchmark measures how fast a direct-access agent moves data, to find where a "
              "slow load spends its time."}},
    {"connectivity direct-access-agent configuration",
     {.Short = "Read and change the configuration of an agent",
      .Long = "The configuration of a direct-access agent sets how it runs, such as its memory "
              "and the number of loads it takes at once."}},
    {"connectivity direct-access-agent connector",
     {.Short = "Manage the connectors of an agent",
      .Long = "The connectors of a direct-access agent are the drivers with which it reaches each"
              " kind of data source; each keeps its own configuration files."}},
    {"connectivity direct-access-agent connector file",
     {.Short = "Read and replace the configuration files of a connector",
      .Long = "The configuration files of a connector set its options, one setting a line, as the"
              " connector reads them."}},
    {"connectivity direct-access-agent connector file-connector",
     {.Short = "Manage the file connector of an agent",
      .Long = "The file connector reads data files from folders that the direct-access agent can "
              "reach."}},
    {"connectivity direct-access-agent connector file-connector file",
     {.Short = "Manage the configuration files of the file connector",
      .Long = "The configuration files of the file connector say which folders it may read."}},
    {"connectivity direct-access-agent connector file-connector file allowed-path",
     {.Short = "Read and replace the paths the file connector may read",
      .Long = "The allowed paths are the folders from which the file connector may load data "
              "files; any other folder is refused."}},
    {"connectivity direct-access-agent connector odbc-connector",
     {.Short = "Manage the generic ODBC connector of an agent",
      .Long = "The generic ODBC connector reaches any data source that has an ODBC driver "
              "installed next to the direct-access agent."}},
    {"connectivity direct-access-agent connector odbc-connector file",
     {.Short = "Manage the configuration files of the ODBC connector",
      .Long = "The configuration files of the generic ODBC connector hold settings such as how "
              "the types of the source map to the platform's types."}},
    {"connectivity direct-access-agent connector odbc-connector file custom-data-type-mapping",
     {.Short = "Read and replace the custom data type mappings of the ODBC connector",
      .Long = "Custom data type mappings tell the generic ODBC connector how to read the types of"
              " a source that it does not know by itself."}},
    {"connectivity direct-access-agent load-performance-metric",
     {.Short = "List the load performance metrics of an agent",
      .Long = "Load performance metrics record how long each load through a direct-access agent "
              "took and how much data it moved."}},
    {"connectivity direct-access-agent tool",
     {.Short = "Manage the tools of an agent",
      .Long = "The tools of a direct-access agent are helpers that run beside it, such as the "
              "metrics collector."}},
    {"connectivity direct-access-agent tool metrics-collector",
     {.Short = "Manage the metrics collector of an agent",
      .Long = "The metrics collector gathers measurements of the direct-access agent and its "
              "host, to find the cause of slow or failing loads."}},
    {"consumption",
     {.Short = "Read the consumption of the tenant",
      .Long = "Consumption records what the tenant has used of its capacity, such as the "
              "executions of features that are counted against its subscription."}},
    {"core", {.Short = "Manage core resources"}},
    {"core auth-settings",
     {.Short = "Read and change the authentication settings of the tenant",
      .Long = "The authentication settings of a tenant set how users sign in, such as how long a "
              "session lasts before the user has to sign in again."}},
    {"core data-file",
     {.Short = "Manage data files and folders",
      .Long = "Data files are files that apps load data from, kept by the platform in the spaces "
              "of the tenant; folders organise them. Files can be uploaded, moved between spaces "
              "and given new owners."}},
    {"core data-file connection",
     {.Short = "List the data-file connections",
      .Long = "A data-file connection is the built-in connection with which the engine loads and "
              "writes the data files of one space."}},
    {"core data-file delete",
     {.Short = "List deleted data files and folders",
      .Long = "Deleted data files and folders are kept for a while before they are removed for "
              "good."}},
    {"core data-file folder-stat",
     {.Short = "Read the statistics of a folder",
      .Long = "The statistics of a folder count the files and folders in it and their size."}},
    {"core ip-policy", {.Short = "Manage IP policies"}},
    {"core webhook",
     {.Short = "Manage and configure webhooks",
      .Long = "A webhook calls a URL of your choice whenever one of the events it subscribes to "
              "happens on the tenant, such as an app being reloaded or a user being created. Each"
              " call is kept as a delivery that can be read and sent again."}},
    {"core webhook delivery",
     {.Short = "View and resend webhook deliveries",
      .Long = "A delivery is one call that a webhook made for an event: the request it sent and "
              "the response it got. A failed delivery can be sent again."}},
    {"csp-origin",
     {.Short = "Manage the origins of the Content Security Policy",
      .Long = "The origins of the Content Security Policy are the outside sites from which the "
              "tenant's pages may load content, such as scripts, images and fonts, or in which "
              "they may be embedded."}},
    {"csrf-token",
     {.Long = "A CSRF token proves that a request comes from a page of the tenant itself and not "
              "from another site; browser sessions send it with every request that changes "
              "something."}},
    {"data-alert",
     {.Short = "Manage data alerts",
      .Long = "A data alert watches the data of an app and notifies its recipients when a "
              "condition on the data is met, checked on a schedule or after each reload of the "
              "app."}},
    {"data-alert execution", {.Short = "Examine the executions of a data alert"}},
    {"data-alert settings", {.Short = "Read and change the data alert settings"}},
    {"data-asset",
     {.Short = "Manage data assets",
      .Long = "A data asset is a resource in a data store that holds data sets, such as a "
              "database schema or a folder of files."}},
    {"data-connection",
     {.Short = "Manage data connections",
      .Long = "A data connection holds what an app's load script needs to reach a data source: "
              "the source's properties and the credentials to sign in to it. Connections belong "
              "to a space."}},
    {"data-credential",
     {.Short = "Manage data credentials",
      .Long = "A data credential holds the user name and secret with which data connections sign "
              "in to their data sources; one credential can serve several connections."}},
    {"data-file",
     {.Short = "Manage data files and folders",
      .Long = "Data files are files that apps load data from, kept by the platform in the spaces "
              "of the tenant; folders organise them. Files can be uploaded, replaced, moved "
              "between spaces and given new owners."}},
    {"data-file connection", {.Short = "List the built-in connections of data files"}},
    {"data-governance", {.Short = "Manage data governance resources"}},
    {"data-governance data-contract",
     {.Short = "Manage data contracts",
      .Long = "A data contract states what the consumers of a dataset may expect of it: the "
              "expectations on its fields and values that the dataset is checked against."}},
    {"data-governance data-contract dataset",
     {.Short = "Create and delete the data contracts of datasets",
      .Long = "Each dataset has at most one data contract; contracts can be made for many "
              "datasets at once."}},
    {"data-governance data-contract dataset expectation",
     {.Short = "Read and change the expectations of a dataset",
      .Long = "An expectation is one rule of a data contract, such as a field that must never be "
              "empty; each one can be activated or deactivated."}},
    {"data-governance data-product", {.Short = "Manage data products"}},
    {"data-governance data-product changelog", {.Short = "List the change log of a data product"}},
    {"data-governance data-quality",
     {.Short = "Compute and read the data quality of datasets",
      .Long = "Data quality measures how far the values of a dataset are valid, complete and of "
              "the type their fields expect, per field and for the dataset as a whole."}},
    {"data-governance data-quality batch-computation",
     {.Short = "Read the status of a batch computation",
      .Long = "A batch computation computes the data quality of many datasets in one request."}},
    {"data-governance data-quality computation",
     {.Short = "Start and follow data quality computations",
      .Long = "A computation computes the data quality of one dataset; it runs asynchronously and"
              " its status is read until it is done."}},
    {"data-governance data-quality field-quality",
     {.Short = "Read the field qualities of datasets",
      .Long = "The field quality of a dataset gives the share of valid, invalid and empty values "
              "of each of its fields."}},
    {"data-governance data-quality fields-structure",
     {.Short = "Assign types to the fields of a dataset",
      .Long = "The fields structure of a dataset gives each field the type that its values are "
              "checked against when data quality is computed."}},
    {"data-governance data-quality global-result", {.Short = "Read the global data quality of datasets"}},
    {"data-governance data-quality global-result data-quality-rule",
     {.Short = "Read the quality of a rule across datasets",
      .Long = "A data quality rule is one check applied to the datasets; its result shows how the"
              " datasets fare under it."}},
    {"data-governance semantic-type",
     {.Short = "Manage semantic types",
      .Long = "A semantic type describes what the values of a field mean, such as an email "
              "address or a country code, so that their quality can be checked by their meaning "
              "and not only by their type."}},
    {"data-governance semantic-type dataset-field", {.Short = "List the dataset fields of a semantic type"}},
    {"data-governance trust-score",
     {.Short = "Read trust scores",
      .Long = "A trust score sums up in one figure how far a dataset can be trusted, from its "
              "data quality, its documentation and its use."}},
    {"data-governance trust-score result", {.Short = "Read trust score results"}},
    {"data-governance trust-score result data-set",
     {.Short = "Read the trust scores of datasets",
      .Long = "The trust score of a dataset is read for several datasets at once, each with the "
              "dimensions it is made of."}},
    {"data-quality",
     {.Short = "Compute and read the data quality of data sets",
      .Long = "Data quality measures how far the values of a data set are valid and complete, "
              "field by field and for the data set as a whole."}},
    {"data-quality computation", {.Short = "Start and follow data quality computations"}},
    {"data-set",
     {.Short = "Manage data sets",
      .Long = "A data set describes one table of data in a data asset: its fields, their types "
              "and where the data is kept."}},
    {"data-source",
     {.Short = "Examine data sources",
      .Long = "A data source is a kind of source that data connections can be made to, such as a "
              "database or a file store, with the properties a connection to it takes."}},
    {"data-source settings", {.Short = "Read and change the settings of a data source"}},
    {"data-store",
     {.Short = "Manage data stores",
      .Long = "A data store is a place where data is kept, such as a database server or a storage"
              " service, holding data assets and their data sets."}},
    {"data-store data-asset", {.Short = "List and delete the data assets of data stores"}},
    {"data-store data-asset data-set", {.Short = "List and delete the data sets of data assets"}},
    {"dcaas", {.Long = "Deprecated, pending removal. Please use data-connections."}},
    {"di-project",
     {.Short = "Manage data integration projects",
      .Long = "A data integration project moves and transforms data into a target such as a data "
              "warehouse, through tasks that land, store and transform the data of its sources."}},
    {"di-project di-task", {.Short = "Manage the tasks of a data integration project"}},
    {"di-project di-task runtime", {.Short = "Start, stop and follow the tasks of a project"}},
    {"di-project di-task runtime run",
     {.Short = "Search the run history of a task",
      .Long = "The run history of a task keeps one record for every time the task ran, with its "
              "start, end and outcome."}},
    {"di-project di-task runtime run state",
     {.Short = "Read the states of a task run",
      .Long = "The state of a task run tells how far the run came and how it ended, as a whole "
              "and per dataset."}},
    {"di-project di-task runtime run state dataset",
     {.Short = "List the dataset states of a task run",
      .Long = "The dataset states of a task run give, for each dataset the run handled, how many "
              "rows it processed and how it ended."}},
    {"di-project export-variables", {.Short = "Read and change the export variables of a project"}},
    {"di-project util",
     {.Short = "Validate project definitions",
      .Long = "The utilities of data integration projects check project definitions before they "
              "are imported."}},
    {"direct-access-agent", {.Short = "Manage direct-access agents"}},
    {"direct-access-agent benchmark", {.Short = "Run and examine benchmarks of an agent"}},
    {"direct-access-agent configuration", {.Short = "Read and change the configuration of an agent"}},
    {"direct-access-agent connector", {.Short = "Manage the connectors of an agent"}},
    {"direct-access-agent connector file",
     {.Short = "Read and replace the configuration files of a connector"}},
    {"direct-access-agent connector file allowed-paths",
     {.Short = "Read and replace the paths the file connector may read"}},
    {"direct-access-agent connector file custom-data-type-mappings",
     {.Short = "Read and replace the custom data type mappings of the ODBC connector"}},
    {"direct-access-agent tool", {.Short = "Manage the tools of an agent"}},
    {"direct-access-agent tool metrics-collector", {.Short = "Manage the metrics collector of an agent"}},
    {"direct-access-agent tool metrics-collector configuration",
     {.Short = "Read and replace the settings of the metrics collector"}},
    {"encryption",
     {.Short = "Manage the encryption keys of the tenant",
      .Long = "The data of the tenant is encrypted at rest with keys that the platform manages, "
              "or with keys of the customer's own key management service. Key providers can be "
              "registered, tested and migrated to."}},
    {"encryption keyprovider", {.Short = "Manage key providers"}},
    {"evaluation",
     {.Short = "Evaluate the performance of apps",
      .Long = "An evaluation measures how an app performs: the `app-evaluator` opens the app, "
              "computes its objects and records the time and memory each one takes, so that two "
              "versions of an app can be compared."}},
    {"extension",
     {.Short = "Manage extensions",
      .Long = "Extensions are visualizations and other add-ons that are imported into the tenant "
              "as archives and can then be used in the apps of every user."}},
    {"extension file", {.Short = "Download the files of an extension"}},
    {"glossary",
     {.Short = "Manage glossaries, their categories and terms",
      .Long = "A glossary holds the business terms of an organisation with their definitions, "
              "organised in categories, and links them to the apps and data that use them."}},
    {"glossary category", {.Short = "Manage the categories of a glossary"}},
    {"glossary import", {.Short = "Import glossaries"}},
    {"glossary term", {.Short = "Manage the terms of a glossary"}},
    {"glossary term link", {.Short = "Link the terms of a glossary to resources"}},
    {"group",
     {.Short = "Manage groups",
      .Long = "Groups gather users, usually as the identity provider sends them, so that roles "
              "and space access can be given to many users at once."}},
    {"group settings", {.Short = "Read and change the group settings"}},
    {"identity-provider",
     {.Short = "Manage identity providers",
      .Long = "An identity provider signs users in to the tenant and tells the platform who they "
              "are, through OpenID Connect, SAML or JSON web tokens."}},
    {"identity-provider .well-known", {.Short = "Read the metadata of identity providers"}},
    {"identity-provider create", {.Short = "Create a new identity provider"}},
    {"identity-provider me", {.Short = "Read the interactive identity provider"}},
    {"identity-provider patch", {.Short = "Update an identity provider"}},
    {"item",
     {.Short = "Manage items",
      .Long = "Items are the resources shown in the hub, such as apps, charts, links and "
              "automations; each has an owner, a space and the collections it is in."}},
    {"item settings", {.Short = "Read and change the item settings"}},
    {"knowledgebase",
     {.Short = "Manage knowledge bases",
      .Long = "A knowledge base holds documents from its data sources, split into chunks and "
              "indexed, from which assistants answer questions."}},
    {"knowledgebase datasource", {.Short = "Manage the data sources of a knowledge base"}},
    {"knowledgebase datasource history", {.Short = "Read the sync history of a data source"}},
    {"knowledgebase datasource schedule", {.Short = "Manage the sync schedule of a data source"}},
    {"license",
     {.Short = "Manage the license of the tenant",
      .Long = "The license of the tenant sets which features it has and how many users it may "
              "have; license assignments give users access of a given type."}},
    {"license assignment", {.Short = "Manage license assignments"}},
    {"license consumption", {.Short = "Read license consumption"}},
    {"license settings", {.Short = "Read and change the license settings"}},
    {"lineage-graph",
     {.Short = "Examine lineage and impact graphs",
      .Long = "Lineage graphs show where the data of a resource comes from, through every app, "
              "data set and field it passes; impact graphs show which resources a change to a "
              "resource would affect."}},
    {"lineage-graph impact", {.Short = "Examine impact graphs"}},
    {"lineage-graph node", {.Short = "Examine the lineage of nodes"}},
    {"login",
     {.Long = "Login endpoints sign users in to the tenant through its identity provider and "
              "start their sessions."}},
    {"ml",
     {.Short = "Manage machine learning experiments and deployments",
      .Long = "Machine learning experiments train models on a dataset to predict a target field; "
              "the best models are deployed to make predictions in batches or in real time."}},
    {"ml deployment", {.Short = "Manage model deployments"}},
    {"ml deployment alias", {.Short = "Manage the aliases of a deployment"}},
    {"ml deployment batch-prediction", {.Short = "Manage the batch predictions of a deployment"}},
    {"ml deployment batch-prediction schedule", {.Short = "Manage the schedule of a batch prediction"}},
    {"ml deployment model", {.Short = "Add and remove the models of a deployment"}},
    {"ml experiment", {.Short = "Manage machine learning experiments"}},
    {"ml experiment model", {.Short = "Examine the models of an experiment"}},
    {"ml experiment version", {.Short = "Manage the versions of an experiment"}},
    {"ml profile-insight", {.Short = "Compute and read the profile insights of a dataset"}},
    {"note",
     {.Short = "Manage notes",
      .Long = "Notes let users write down and share what they find in the data of an app, with "
              "snapshots of charts."}},
    {"note settings", {.Short = "Read and change the notes settings"}},
    {"notification",
     {.Short = "List the notifications that users can receive",
      .Long = "Notifications tell users about events that concern them, such as a reload that "
              "failed or a comment that mentions them; each user chooses which ones to receive."}},
    {"notification-channel",
     {.Long = "Notification channels are the ways in which notifications reach users, such as the"
              " hub, email and the mobile app."}},
    {"notification-digest",
     {.Long = "A notification digest gathers the notifications of a period into one message, so "
              "that a user is not sent one message for each event."}},
    {"oauth",
     {.Long = "The OAuth endpoints authorize clients and hand out, refresh and revoke the access "
              "tokens with which they call the platform's APIs."}},
    {"oauth-client",
     {.Short = "Manage OAuth clients",
      .Long = "An OAuth client is an application that signs in to the tenant through OAuth to "
              "call the platform's APIs, on its own behalf or on behalf of users; it has an id, "
              "one or more secrets and the addresses it may return to."}},
    {"oauth-client client-secret", {.Short = "Create and delete the secrets of an OAuth client"}},
    {"oauth-client connection-config", {.Short = "Manage the connection configuration of an OAuth client"}},
    {"oauth-client rm", {.Example = "kivo oauth-client rm OAUTH_ID --headers=KIVO-CONFIRM-DELETE=OAUTH_ID"}},
    {"oauth-token",
     {.Short = "List and revoke OAuth tokens",
      .Long = "OAuth tokens are the access and refresh tokens that OAuth clients hold for users; "
              "revoking one signs that client out."}},
    {"question",
     {.Short = "Ask questions about data in natural language",
      .Long = "Questions in natural language are answered from the data of apps the user can "
              "access; when no app is given, matching apps are suggested."}},
    {"quota",
     {.Short = "Read the quotas of the tenant",
      .Long = "Quotas are the limits set on the tenant's use of resources, such as the size of "
              "apps and the number of reloads, with how much of each is used."}},
    {"reload",
     {.Short = "Start, list and cancel app reloads",
      .Long = "A reload runs the load script of an app and replaces the app's data with the data "
              "the script loads. Reloads are queued and run asynchronously; each one keeps a "
              "record of its state and log."}},
    {"reload-task",
     {.Short = "Manage reload tasks",
      .Long = "A reload task reloads an app on a schedule, such as every day at a set time, so "
              "that its data stays up to date."}},
    {"report",
     {.Short = "Create and examine reports",
      .Long = "Reports are downloadable assets generated from data in analytics applications, "
              "such as images, PDF and PowerPoint files, Excel workbooks and documents."}},
    {"report output", {.Short = "Examine report outputs"}},
    {"report-template", {.Short = "Manage report templates"}},
    {"role",
     {.Short = "Manage roles",
      .Long = "Roles grant users and groups permissions on the tenant, such as managing users or "
              "creating apps; a user's rights are those of all roles given to the user and the "
              "user's groups."}},
    {"scheduling",
     {.Short = "Manage scheduling resources",
      .Long = "Scheduling runs tasks such as app reloads at set times, when an event occurs or "
              "when other tasks end, and keeps the history of every run."}},
    {"scheduling task",
     {.Short = "Manage scheduled tasks",
      .Long = "A scheduled task runs an action on a resource, such as reloading an app, on a time"
              " schedule, when a dataset is updated or when another task ends; tasks that trigger"
              " each other form a graph."}},
    {"scheduling task graph",
     {.Short = "Examine the graph of tasks that trigger each other",
      .Long = "The task graph links each task to the tasks whose end starts it and to the tasks "
              "its own end starts."}},
    {"scheduling task graph ancestor", {.Short = "Read the ancestors of a task"}},
    {"scheduling task graph children", {.Short = "List the child tasks of a task"}},
    {"scheduling task graph descendant", {.Short = "Read the descendants of a task"}},
    {"scheduling task graph parent", {.Short = "List the parent tasks of a task"}},
    {"scheduling task resource",
     {.Short = "Create tasks for resources",
      .Long = "Resource tasks act on one resource, such as an app, and are created by the kind of"
              " event that starts them."}},
    {"scheduling task resource reload",
     {.Short = "Create app reload tasks",
      .Long = "An app reload task reloads an app on a recurring time schedule, when a dataset the"
              " app uses is updated or when another task's run ends."}},
    {"scheduling task run",
     {.Short = "Examine the runs of a task",
      .Long = "A task run is one run of a scheduled task, with its state, its start and end, and "
              "its log."}},
    {"sharing-task",
     {.Short = "Manage sharing tasks",
      .Long = "A sharing task sends charts, sheets and reports of an app to its recipients, once,"
              " on a schedule or when a data alert fires; each time it runs is kept as an "
              "execution."}},
    {"sharing-task execution", {.Short = "Examine the executions of a sharing task"}},
    {"sharing-task settings", {.Short = "Read and change the sharing settings"}},
    {"space",
     {.Short = "Manage spaces",
      .Long = "Spaces are where apps, data and other resources of the tenant are kept and shared:"
              " a personal space belongs to one user, a shared space is where members work "
              "together, and a managed space is where finished apps are published for others to "
              "use."}},
    {"space assignment",
     {.Short = "Manage the members of a space",
      .Long = "An assignment gives a user or a group roles in a space, such as consumer, "
              "contributor or manager, and with them access to its resources."}},
    {"task",
     {.Short = "Manage tasks",
      .Long = "A task runs an action on a resource, such as reloading an app, on a schedule or "
              "when another task ends; each time it runs is kept with its log."}},
    {"task run", {.Short = "Examine the runs of a task"}},
    {"temp-content",
     {.Long = "Temporary content holds files that are uploaded for a short time, such as an app "
              "file before it is imported; the platform deletes them after their time to live."}},
    {"tenant",
     {.Short = "Manage tenants",
      .Long = "A tenant is one isolated instance of the platform with its own users, spaces, apps"
              " and settings, kept in one region."}},
    {"tenant-settings", {.Short = "Manage the settings of the tenant"}},
    {"tenant-settings start-page", {.Short = "List the start pages"}},
    {"theme",
     {.Short = "Manage themes",
      .Long = "A theme sets the colours, fonts and styles of the charts and sheets of apps; "
              "themes are imported into the tenant as archives."}},
    {"theme file", {.Short = "Download the files of a theme"}},
    {"transport",
     {.Short = "Manage how the tenant sends email",
      .Long = "The transport settings tell the platform through which mail server it sends email,"
              " such as notifications and shared reports."}},
    {"transport email-config", {.Short = "Manage the email configuration"}},
    {"ui-config",
     {.Short = "Manage the configuration of the user interface",
      .Long = "The configuration of the user interface holds settings of the hub that apply to "
              "every user, such as the links pinned to its navigation."}},
    {"ui-config pinned-link",
     {.Short = "Manage pinned links",
      .Long = "Pinned links are links to outside pages that appear in the navigation of the hub "
              "for every user."}},
    {"user",
     {.Short = "Manage, create and remove users",
      .Long = "Users are the people who sign in to the tenant. Each has a status, roles and group"
              " memberships, and can be invited by email address."}},
    {"web-integration",
     {.Short = "Manage web integrations",
      .Long = "A web integration lists the outside sites that may embed the tenant's content and "
              "call its APIs from the browser."}},
    {"web-notification",
     {.Short = "Manage the notifications shown in the hub",
      .Long = "Web notifications are the notifications shown to the user in the hub; they can be "
              "marked as read or deleted one by one or all at once."}},
    {"webhook",
     {.Short = "(Deprecated) Manage and configure webhooks",
      .Long = "(Deprecated) A webhook calls a URL of your choice whenever one of the events it "
              "subscribes to happens on the tenant, such as an app being reloaded or a user being"
              " created. Deprecated from API version 2026-11, with sunset in 2027-11. Use 'kivo "
              "core webhook' instead."}},
    {"webhook delivery",
     {.Short = "(Deprecated) View and resend webhook-deliveries",
      .Long = "(Deprecated) A delivery is one call that a webhook made for an event: the request "
              "it sent and the response it got. Deprecated from API version 2026-11, with sunset "
              "in 2027-11. Use 'kivo core webhook delivery' instead."}},
    {"workflows", {.Short = "Manage workflow resources"}},
    {"workflows automation", {.Short = "Manage automations and their runs"}},
    {"workflows automation run", {.Short = "Start, list and control the runs of an automation"}},
    {"workflows automation run debug", {.Short = "Read the debug log of an automation run"}},
    {"workflows automation settings", {.Short = "Read and change the automation settings of the tenant"}},
    {"workflows automation usage", {.Short = "Read the usage metrics of automations"}},
    {"workflows automation usage me", {.Short = "Read your own automation usage"}},
    {"workflows automation-connection", {.Short = "Manage automation connections"}},
    {"workflows automation-connector", {.Short = "Examine automation connectors"}},
    {"workflows automation-connector webhook", {.Short = "Manage the webhooks of automation connectors"}},
    {"workflows automation-connector webhook configuration",
     {.Short = "Read the webhook configuration of a connector",
      .Long = "The webhook configuration of a connector says how an outside service calls the "
              "connector's webhook to start automations, such as the address and the events it "
              "sends."}},
    {"zam", {.Short = "Kivo Mirra Enterprise on Windows Repository Commands (Experimental)"}},
    {"zam app", {.Short = "Manage apps in the repository"}},
    {"zam appcontent", {.Short = "Manage the content files of apps"}},
    {"zam applicationlog", {.Short = "Write an entry to the application log"}},
    {"zam appstatus", {.Short = "Examine the status records of apps"}},
    {"zam binarydownload", {.Short = "Examine binary download records"}},
    {"zam cache", {.Short = "Clear the cache of the repository service"}},
    {"zam compositeevent",
     {.Short = "Manage composite events",
      .Long = "A composite event starts a task when a set of other tasks have ended in the states"
              " its rules require, such as when two reloads have both succeeded within a given "
              "time."}},
    {"zam compositeeventoperational", {.Short = "Examine the operational records of composite events"}},
    {"zam compositeeventruleoperational",
     {.Short = "Examine the operational records of composite event rules"}},
    {"zam contentlibrary", {.Short = "Manage content libraries"}},
    {"zam custom", {.Short = "Call the custom endpoint of the repository service"}},
    {"zam custompropertydefinition",
     {.Short = "Manage custom property definitions",
      .Long = "A custom property definition adds a property of your own, with the values it may "
              "take, to the kinds of resources it names, such as apps, streams or users, to sort "
              "and select them by."}},
    {"zam dataconnection", {.Short = "Manage data connections"}},
    {"zam download", {.Short = "Download exported apps, script logs and SAML metadata"}},
    {"zam executionresult", {.Short = "Examine the results of task executions"}},
    {"zam executionsession", {.Short = "Examine task execution sessions"}},
    {"zam extension", {.Short = "Manage extensions"}},
    {"zam managementconsolelog", {.Short = "Write an entry to the management console log"}},
    {"zam reloadtask", {.Short = "Manage reload tasks"}},
    {"zam reloadtaskoperational", {.Short = "Examine the operational records of reload tasks"}},
    {"zam schemaevent",
     {.Short = "Manage schema events",
      .Long = "A schema event starts a task at times that a schedule sets, once or repeated every"
              " hour, day, week, month or year, within the time zone and the period it gives."}},
    {"zam schemaeventoperational", {.Short = "Examine the operational records of schema events"}},
    // Spelled as users of this group have always seen it.
    {"zam selection", {.Short = "Manage selections that refer to a specific enitity type"}},
    {"zam servicestatus", {.Short = "Examine the status of the services"}},
    {"zam staticcontent", {.Short = "List the static content files"}},
    {"zam staticcontentreference", {.Short = "Examine references to static content"}},
    {"zam staticcontentreferencebase", {.Short = "List the references to static content of every kind"}},
    {"zam stream", {.Short = "Manage streams"}},
    {"zam tag", {.Short = "Manage tags"}},
    {"zam task", {.Short = "List, start and stop tasks"}},
    {"zam taskoperational", {.Short = "List the operational records of tasks"}},
    {"zam user", {.Short = "Manage users"}},
    {"zam userdirectory", {.Short = "Manage user directories"}},
};

// Proves at compile time what Find takes for granted. It compares paths with the same operator< of
// string_view that the search in Find uses by default, so the order checked here is exactly the
// order searched by. That comparison treats characters as unsigned bytes and knows no locale. This
// function and the two below must be defined before the assertions, because a constant expression
// can only call a constexpr function whose body has already been seen.
constexpr bool StrictlyAscending() {
  // Starts at 1 because each step looks back at the row before: 305 rows take 304 comparisons.
  // Starting at 0 would index in front of the array, which the compiler rejects in a constant
  // expression.
  for (std::size_t i = 1; i < std::size(kTable); ++i) {
    // Negating "less than" refuses equal paths as well as descending ones. A repeated path has to
    // fail, because lower_bound stops at the first of two equal rows and the second could never be
    // found. A path that is the beginning of another is the smaller one, so "alerting" precedes
    // "alerting sharing-task" and a group's row stands before the rows of its subcommands. Where
    // two paths differ, the first differing byte decides: "app variable" precedes "assistant"
    // because 'p' is below 's'.
    if (!(kTable[i - 1].Path < kTable[i].Path)) return false;
  }
  // Checking neighbours is enough: the order is transitive, so when each row is below the next,
  // every row is below all later ones and no path occurs twice anywhere in the table.
  return true;
}

// Counts the rows for which one chosen text is given. The caller passes a function that picks
// Short, Long or Example out of a description, so the three assertions below share one loop. A
// text counts as given when it is not empty, which is the same test that Describe makes before it
// replaces a text; the count is therefore the number of rows that can change that field of a
// command. A field left out and a field written as an empty literal are counted alike, as not
// given.
template <class Pick>
constexpr std::size_t CountGiven(Pick pick) {
  // count_if returns the signed difference type of the range; the cast makes the result the same
  // type as std::size, and a count cannot be negative. The lambda captures pick by reference,
  // which is sound because the count is finished before the function returns.
  return static_cast<std::size_t>(
      std::ranges::count_if(kTable, [&](const Entry& e) { return !pick(e.Description).empty(); }));
}

// Requires each Long text to be a single line, so that a paragraph is not broken at a fixed place
// in the source. Short and Example are not looked at. The check belongs here because later
// formatting would not remove such a break: formatDescription trims newlines at the two ends of a
// text but keeps those in the middle, so they would show up in the help output.
constexpr bool LongTextsAreOneParagraph() {
  // none_of stops at the first row that has a break and then gives false. Rows without a Long text
  // pass, because a search in an empty view finds nothing.
  return std::ranges::none_of(kTable, [](const Entry& e) {
    // The argument is a set of characters, not a sequence: a lone carriage return or a lone
    // newline is found just as the pair is. npos means that neither occurs in the text.
    return e.Description.Long.find_first_of("\r\n") != std::string_view::npos;
  });
}

// This is the precondition of Find and of the Describer constructor. Without it a misplaced row
// would fail silently: the binary search could turn away from the half that holds the row, Find
// would return null, and Describe would leave the command with its old texts as if no row existed.
// Were "zam" moved to the front, for example, a search for it would compare with a middle row, go
// on in the upper half and end at the end of the table. To add a row, put it where its path
// belongs in byte order, not next to a related command.
static_assert(StrictlyAscending(), "rows must stay in byte order of their paths, without repeats");
// Pins the number of rows, so that a row lost or added by accident, say while merging, stops the
// build. As the assertion above rules out repeats, this is also the number of distinct paths.
// Whoever adds or removes a row on purpose changes this number together with the counts below that
// the row touches: a new row with Short and Long takes the four numbers from 305, 296, 135 and 1
// to 306, 297, 136 and 1.
static_assert(std::size(kTable) == 305);
// 305 - 296 = 9 rows give no Short, and their commands keep the one they already have:
// ".well-known", "csrf-token", "dcaas", "login", "notification-channel", "notification-digest",
// "oauth", "oauth-client rm" and "temp-content". Filling in a Short for one of them raises this
// count and leaves the number of rows as it is, so the counts catch a text that appears or
// disappears inside an existing row, which the row count alone would miss.
static_assert(CountGiven([](const commandDescription& d) { return d.Short; }) == 296);
// The counts fit together. Of the 9 rows without a Short, 8 give a Long, so 135 - 8 = 127 rows
// give both texts. That leaves 296 - 127 = 169 rows with a Short alone, and "oauth-client rm" with
// neither: 127 + 169 + 8 + 1 = 305. For the 170 rows without a Long, Describe leaves the command's
// own Long in place.
static_assert(CountGiven([](const commandDescription& d) { return d.Long; }) == 135);
// The one example belongs to "oauth-client rm", whose row gives nothing else, so that command
// keeps its own Short and Long and has just its Example replaced.
static_assert(CountGiven([](const commandDescription& d) { return d.Example; }) == 1);
// Like the counts, this assertion has no message and names no row when it fails; look for an
// escaped line break in the Long texts changed last. Breaking a literal into several pieces in the
// source is fine, since joining them adds no newline.
static_assert(LongTextsAreOneParagraph());

}  // namespace

// The array has internal linkage, so other source files reach the rows through this function. The
// span is made from the array itself and so carries its length; no row is copied. The array and
// the literals its views point to last as long as the process, which lets the Describer from
// NewDescriber keep the span and lets the pointers that Find returns stay valid. Being constexpr,
// the table needs no start-up code and can already be read while other files' static objects are
// initialised.
std::span<const Entry> Table() { return kTable; }

}  // namespace kivo::descriptions
