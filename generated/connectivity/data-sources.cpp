// Operations of the connectivity group's data-sources resource.
#include "generated/tables.h"

namespace kivo::generated::connectivity {
namespace {

using cmd::L;

// Has the same name as the constant in other files of this kind. The unnamed namespace keeps each
// one local to its own file, so they do not clash at link time.
constexpr cmd::Strings kNamespace = L<"connectivity">;

// Without options, the listing leaves disabled data sources out, so an item missing from the
// answer may still exist; includeDisabled brings it in. The data source ID takes a single value:
// giving it as A and then B selects B, not both.
constexpr cmd::Option kDataSourceLsQuery[] = {
    {.Name = "dataSourceId",
     .Typ = "string",
     .Path = L<"dataSourceId">,
     .Desc = "The ID of the data source. When repeated, the last value counts."},
    {.Name = "detail", .Typ = "bool", .Path = L<"detail">, .Desc = "Return the details of each data source."},
    {.Name = "includeDisabled",
     .Typ = "bool",
     .Path = L<"includeDisabled">,
     .Desc = "Include disabled items. Disabled data sources are left out by default."},
    {.Name = "includeui",
     .Typ = "bool",
     .Path = L<"includeui">,
     .Desc = "Include the user-interface information of each data source."},
};

// Each option name joins the property names of its path with "-" and drops the "[]" markers, so
// data-itemProperties-name stands for data[].itemProperties[].name, a list inside a list. The
// value of data-connectionType decides how data-connection is read and which other fields matter:
// with name, the space ID is needed for the lookup; with properties, the space ID is ignored and
// the data source ID must match the connection string. Leaving out the property names turns the
// values into an ordered list, so their order then carries the meaning.
constexpr cmd::Option kDataSourceGenerateRuxBody[] = {
    {.Name = "data-connection",
     .Typ = "string",
     .Path = L<"data", "[]", "connection">,
     .Desc = "Connection in each element of data. A UUID, a name or a connection string, as "
             "data-connectionType says.",
     .Required = true},
    {.Name = "data-connectionType",
     .Typ = "string",
     .Path = L<"data", "[]", "connectionType">,
     .Desc = "Connection type in each element of data. Id: connection UUID; name: connection name, "
             "optionally space-qualified; properties: connection string.",
     .Values = L<"id", "name", "properties">,
     .Required = true},
    {.Name = "data-dataSourceId",
     .Typ = "string",
     .Path = L<"data", "[]", "dataSourceId">,
     .Desc = "Data source ID in each element of data. Must match the data source when data-connectionType is "
             "properties."},
    {.Name = "data-itemProperties-name",
     .Typ = "string",
     .Path = L<"data", "[]", "itemProperties", "[]", "name">,
     .Desc = "Item properties name in each element of data. When omitted, the properties count as an ordered "
             "list."},
    {.Name = "data-itemProperties-value",
     .Typ = "string",
     .Path = L<"data", "[]", "itemProperties", "[]", "value">,
     .Desc = "Item properties value in each element of data."},
    {.Name = "data-pathProperties-name",
     .Typ = "string",
     .Path = L<"data", "[]", "pathProperties", "[]", "name">,
     .Desc = "Path properties name in each element of data. When omitted, the properties count as an ordered "
             "list."},
    {.Name = "data-pathProperties-value",
     .Typ = "string",
     .Path = L<"data", "[]", "pathProperties", "[]", "value">,
     .Desc = "Path properties value in each element of data."},
    {.Name = "data-requestId",
     .Typ = "string",
     .Path = L<"data", "[]", "requestId">,
     .Desc = "Request ID in each element of data. Unique within one batch."},
    {.Name = "data-spaceId",
     .Typ = "string",
     .Path = L<"data", "[]", "spaceId">,
     .Desc = "Space ID in each element of data. Needed for name lookups; ignored for properties."},
    {.Name = "rawValues",
     .Typ = "bool",
     .Path = L<"rawValues">,
     .Desc = "Raw values. True raw values, false hashed values."},
};

// The body has four alternative forms, one for each way to name the connection. The first path
// segment says which forms an option belongs to: "-0" goes with the connection name, "-1" with the
// connection ID, "-2" with the connection string and "-3" with the data source ID, while
// "-0,1,2,3" marks options common to all four. Required therefore has to be read within one form;
// the four required options are not wanted together. The space ID exists only in the first form,
// where the name sales needs it to leave the personal space, but finance:sales ignores it.
constexpr cmd::Option kDataSourceEndpointFilterBody[] = {
    {.Name = "checkCredentials", .Typ = "bool", .Path = L<"-0,1,2,3", "checkCredentials">},
    {.Name = "connectionName",
     .Typ = "string",
     .Path = L<"-0", "connectionName">,
     .Desc = "Connection name. Space-qualified as space:name (then spaceId is ignored) or :name (current "
             "space; personal space without spaceId).",
     .Required = true},
    {.Name = "reloadId", .Typ = "string", .Path = L<"-0,1,2,3", "reloadId">},
    {.Name = "spaceId",
     .Typ = "string",
     .Path = L<"-0", "spaceId">,
     .Desc = "The ID of the space. Needed only for a name without a space prefix."},
    {.Name = "type", .Typ = "string", .Path = L<"-0,1,2,3", "type">},
    {.Name = "connectionId",
     .Typ = "string",
     .Path = L<"-1", "connectionId">,
     .Desc = "The ID of the connection.",
     .Required = true},
    {.Name = "connectionString",
     .Typ = "string",
     .Path = L<"-2", "connectionString">,
     .Desc = "Connection string.",
     .Required = true},
    {.Name = "dataSourceId",
     .Typ = "string",
     .Path = L<"-3", "dataSourceId">,
     .Desc = "The ID of the data source.",
     .Required = true},
};

// Shared by api-spec and by both settings commands. Name puts a hyphen into the placeholder name,
// and the alias keeps the undivided spelling dataSourceId usable, which is also the spelling that
// Path and the URL templates need.
constexpr cmd::Option kDataSourceApiSpecPath[] = {
    {.Name = "data-sourceId",
     .Aliases = L<"dataSourceId">,
     .Typ = "string",
     .Path = L<"dataSourceId">,
     .AsArgument = true,
     .Desc = "The ID of the data source.",
     .Required = true},
};

// Separate from the general path table because gateways exist only for IDs that begin with "DG_".
// That rule is stated in the description alone; no field of the record expresses it, so the table
// does not reject another ID.
constexpr cmd::Option kDataSourceGatewayLsPath[] = {
    {.Name = "data-sourceId",
     .Aliases = L<"dataSourceId">,
     .Typ = "string",
     .Path = L<"dataSourceId">,
     .AsArgument = true,
     .Desc = "The ID of the data source. Must begin with \"DG_\".",
     .Required = true},
};

// By default the answer may come from a cache and so lag behind a recent gateway change. Setting
// the flag to true fetches a new list.
constexpr cmd::Option kDataSourceGatewayLsQuery[] = {
    {.Name = "forceRefresh",
     .Typ = "bool",
     .Path = L<"forceRefresh">,
     .Desc = "Force refresh. True bypasses the cache; a cached list otherwise."},
};

// The "{}" segment stands for the key of a map, here the block type, so each key holds its own
// restrictionType and useConfigs. Both are marked required, and ListOrDirect being the default
// does not lift that mark. Leaving out allowedAuthTypes has a meaning of its own: it permits every
// authentication type, so a caller who wants to keep a restriction must send the list again with
// each update.
constexpr cmd::Option kDataSourceSettingsUpdateBody[] = {
    {.Name = "allowedAuthTypes",
     .Typ = "string",
     .Path = L<"allowedAuthTypes", "[]">,
     .Desc = "Allowed auth types. All authentication types allowed when omitted."},
    {.Name = "connectionBlockSettings-restrictionType",
     .Typ = "string",
     .Path = L<"connectionBlockSettings", "{}", "restrictionType">,
     .Desc = "Connection block settings restriction type. One map entry per block type; ListOrDirect is the "
             "default.",
     .Values = L<"ListOrDirect", "ListOnly">,
     .Required = true},
    {.Name = "connectionBlockSettings-useConfigs",
     .Typ = "bool",
     .Path = L<"connectionBlockSettings", "{}", "useConfigs">,
     .Desc = "Connection block settings use configs. One map entry per block type.",
     .Required = true},
    {.Name = "disabled", .Typ = "bool", .Path = L<"disabled">, .Desc = "Disable the data source."},
};

}  // namespace

// The settings commands get and update share a URL and differ by method, so reading the settings
// first shows what an update would replace.
std::vector<cmd::Operation> GetDataSourcesOperations() {
  // Commands on the whole collection use cmd::kPresentEmpty for Path, and those with
  // {dataSourceId} in the URL name a path table. A record that gains a placeholder has to change
  // both together. The command endpoint filter is a POST that provisions an endpoint, so it is not
  // a read-only search despite its name.
  static constexpr cmd::Operation kRows[] = {
      {.Name = "connectivity data-source ls",
       .ModuleName = "data-sources",
       .ShortDescription = "Lists the data sources of the connector node",
       .LongDescription = "Lists the data sources of the connector node.",
       .PathTemplate = "/api/connectivity/data-sources",
       .Method = "GET",
       .Options = {.Path = cmd::kPresentEmpty, .Query = kDataSourceLsQuery},
       .Namespace = kNamespace},
      {.Name = "connectivity data-source generate-rux",
       .ModuleName = "data-sources",
       .ShortDescription = "Generates resource identifiers for a batch of connections",
       .LongDescription = "Generates resource identifiers for a batch of connections.",
       .PathTemplate = "/api/connectivity/data-sources/actions/generate-rux",
       .Method = "POST",
       .ContentType = "application/json",
       .Options = {.Path = cmd::kPresentEmpty, .Body = kDataSourceGenerateRuxBody},
       .Namespace = kNamespace},
      {.Name = "connectivity data-source endpoint ls",
       .ModuleName = "data-sources",
       .ShortDescription = "Lists the active data-loading endpoints",
       .LongDescription = "Lists the active data-loading endpoints.",
       .PathTemplate = "/api/connectivity/data-sources/endpoints",
       .Method = "GET",
       .Options = {.Path = cmd::kPresentEmpty},
       .Namespace = kNamespace},
      {.Name = "connectivity data-source endpoint filter",
       .ModuleName = "data-sources",
       .ShortDescription = "Provisions a data-loading endpoint for a connection",
       .LongDescription = "Provisions a data-loading endpoint for a connection.\n\nName the connection in "
                          "one of four ways: by name (`connectionName`), by ID (`connectionId`), by "
                          "connection string (`connectionString`) or by data source (`dataSourceId`).",
       .PathTemplate = "/api/connectivity/data-sources/endpoints/actions/filter",
       .Method = "POST",
       .ContentType = "application/json",
       .Options = {.Path = cmd::kPresentEmpty, .Body = kDataSourceEndpointFilterBody},
       .Namespace = kNamespace},
      {.Name = "connectivity data-source api-spec",
       .ModuleName = "data-sources",
       .ShortDescription = "Reads the connection property schema of a data source",
       .LongDescription = "Reads the connection property schema of a data source.",
       .PathTemplate = "/api/connectivity/data-sources/{dataSourceId}/api-specs",
       .Method = "GET",
       .Options = {.Path = kDataSourceApiSpecPath},
       .Namespace = kNamespace},
      {.Name = "connectivity data-source gateway ls",
       .ModuleName = "data-sources",
       .ShortDescription = "Lists the gateway identifiers of a gateway data source",
       .LongDescription = "Lists the gateway identifiers of a gateway data source.",
       .PathTemplate = "/api/connectivity/data-sources/{dataSourceId}/gateways",
       .Method = "GET",
       .Options = {.Path = kDataSourceGatewayLsPath, .Query = kDataSourceGatewayLsQuery},
       .Namespace = kNamespace},
      {.Name = "connectivity data-source settings get",
       .ModuleName = "data-sources",
       .ShortDescription = "Reads the settings of a data source",
       .LongDescription = "Reads the settings of a data source.",
       .PathTemplate = "/api/connectivity/data-sources/{dataSourceId}/settings",
       .Method = "GET",
       .Options = {.Path = kDataSourceApiSpecPath},
       .Namespace = kNamespace},
      {.Name = "connectivity data-source settings update",
       .ModuleName = "data-sources",
       .ShortDescription = "Replaces the settings of a data source",
       .LongDescription = "Replaces the settings of a data source.",
       .PathTemplate = "/api/connectivity/data-sources/{dataSourceId}/settings",
       .Method = "PUT",
       .ContentType = "application/json",
       .Options = {.Path = kDataSourceApiSpecPath, .Body = kDataSourceSettingsUpdateBody},
       .Namespace = kNamespace},
  };
  // Gives the caller its own records; the static table stays as it is for the next call.
  return {std::begin(kRows), std::end(kRows)};
}

}  // namespace kivo::generated::connectivity
