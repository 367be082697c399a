// Commands for data sources.
#include "generated/tables.h"

namespace kivo::generated {
namespace {

using cmd::L;

// A single data source is looked up here through the optional dataSourceId filter, since the table
// has no separate get command for it, only one for its settings. The three flags widen the answer
// and do not depend on one another: includeDisabled adds further data sources, while detail and
// includeui add information about them.
constexpr cmd::Option kDataSourceLsQuery[] = {
    {.Name = "dataSourceId",
     .Typ = "string",
     .Path = L<"dataSourceId">,
     .Desc = "Returns only the data source with this ID."},
    {.Name = "detail",
     .Typ = "bool",
     .Path = L<"detail">,
     .Desc = "Set to true to return the details of the data sources."},
    {.Name = "includeDisabled",
     .Typ = "bool",
     .Path = L<"includeDisabled">,
     .Desc = "Set to true to include disabled data sources."},
    {.Name = "includeui",
     .Typ = "bool",
     .Path = L<"includeui">,
     .Desc = "Set to true to include the information the user interface needs."},
};

// Shared by connection-properties, list-gateways and both settings commands. Path and the alias
// carry the placeholder's spelling, dataSourceId, and Name is the hyphenated form. The four URLs
// differ only after the placeholder, so renaming it affects four templates and this Path at once.
constexpr cmd::Option kDataSourceConnectionPropertiesPath[] = {
    {.Name = "data-sourceId",
     .Aliases = L<"dataSourceId">,
     .Typ = "string",
     .Path = L<"dataSourceId">,
     .AsArgument = true,
     .Desc = "The ID of the data source.",
     .Required = true},
};

// Leaving the flag out and setting it to false have the same effect, the cached list. A gateway
// added since that list was stored may thus not appear until the command is run with the flag set
// to true.
constexpr cmd::Option kDataSourceListGatewaysQuery[] = {
    {.Name = "forceRefresh",
     .Typ = "bool",
     .Path = L<"forceRefresh">,
     .Desc = "Set to true to refresh the list; without it, or with false, the cached list is returned."},
};

// The value true turns a data source off and false turns it on again, so the flag reads the
// opposite way to an "enabled" switch. A source disabled this way is left out of data-source ls
// unless --includeDisabled is set.
constexpr cmd::Option kDataSourceSettingsUpdateBody[] = {
    {.Name = "disabled",
     .Typ = "bool",
     .Path = L<"disabled">,
     .Desc = "Whether the data source is disabled."},
};

// The records hold only views of the constant data above.
constexpr cmd::Operation kRows[] = {
    {.Name = "data-source ls",
     .ModuleName = "data-sources",
     .ShortDescription = "Get data sources",
     .LongDescription = "Get data sources.",
     .PathTemplate = "/api/v1/data-sources",
     .Method = "GET",
     .Options = {.Path = cmd::kPresentEmpty, .Query = kDataSourceLsQuery}},
    {.Name = "data-source connection-properties",
     .ModuleName = "data-sources",
     .ShortDescription = "Get 'connectionProperties' for a given datasource",
     .LongDescription = "Get 'connectionProperties' for a given datasource. The response describes the "
                        "connectionProperties that data-connection create takes for this data source.",
     .PathTemplate = "/api/v1/data-sources/{dataSourceId}/api-specs",
     .Method = "GET",
     .Options = {.Path = kDataSourceConnectionPropertiesPath}},
    {.Name = "data-source list-gateways",
     .ModuleName = "data-sources",
     .ShortDescription = "Get list available gateway ID's for a given datasource",
     .LongDescription = "Get list available gateway ID's for a given datasource. Without --forceRefresh, or "
                        "with it false, the service returns its cached list.",
     .PathTemplate = "/api/v1/data-sources/{dataSourceId}/gateways",
     .Method = "GET",
     .Options = {.Path = kDataSourceConnectionPropertiesPath, .Query = kDataSourceListGatewaysQuery}},
    {.Name = "data-source settings get",
     .ModuleName = "data-sources",
     .ShortDescription = "Get data source settings",
     .LongDescription = "Get data source settings.",
     .PathTemplate = "/api/v1/data-sources/{dataSourceId}/settings",
     .Method = "GET",
     .Options = {.Path = kDataSourceConnectionPropertiesPath}},
    {.Name = "data-source settings update",
     .ModuleName = "data-sources",
     .ShortDescription = "Update data source settings",
     .LongDescription = "Update data source settings.",
     .PathTemplate = "/api/v1/data-sources/{dataSourceId}/settings",
     .Method = "PUT",
     .ContentType = "application/json",
     .Options = {.Path = kDataSourceConnectionPropertiesPath, .Body = kDataSourceSettingsUpdateBody}},
};

}  // namespace

// Returns the rows by value, in the order in which they are written. Copying a record copies its
// views and not the options behind them, so the arrays above must remain constants with static
// storage.
std::vector<cmd::Operation> GetDataSourcesOperations() { return {std::begin(kRows), std::end(kRows)}; }

}  // namespace kivo::generated
