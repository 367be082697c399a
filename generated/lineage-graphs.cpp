/*
 * Describes the commands that read lineage graphs, in two families that look in opposite
 * directions. The impact commands start at a root node and follow its effects downstream, with a
 * down depth where they take one; the node commands follow origins upstream, with an up depth and
 * a collapse switch. Each row ties a route to its option arrays, and the routes of a family share
 * one path array. The closing function copies the rows out for the list of tables.
 */
#include "generated/tables.h"

namespace kivo::generated {
namespace {

using cmd::L;

// Shared by the four impact rows, not just by expand. The user sees the name impactId, but the
// Path must stay "id" to match the placeholder {id} in their routes.
constexpr cmd::Option kLineageGraphImpactExpandPath[] = {
    {.Name = "impactId",
     .Aliases = L<"id">,
     .Typ = "string",
     .Path = L<"id">,
     .AsArgument = true,
     .Desc = "The ID of the node at the root of the impact graph.",
     .Required = true},
};

// The node option is not the ID in the route: that one names the root of the graph, this one the
// node inside it to open. Root n1 and node n2 at field level give
// /api/v1/lineage-graphs/impact/n1/actions/expand?level=field&node=n2.
constexpr cmd::Option kLineageGraphImpactExpandQuery[] = {
    {.Name = "level",
     .Typ = "string",
     .Path = L<"level">,
     .Desc = "The level of the nodes to return.",
     .Values = L<"field", "table">,
     .Required = true},
    {.Name = "node",
     .Typ = "string",
     .Path = L<"node">,
     .Desc = "The ID of the node to expand.",
     .Required = true},
    {.Name = "down", .Typ = "int", .Path = L<"down">, .Desc = "The number of levels to follow downstream."},
};

// The filter is text to find in labels, unlike the SCIM expressions that the filter options of the
// group and license lists take.
constexpr cmd::Option kLineageGraphImpactSearchQuery[] = {
    {.Name = "filter",
     .Typ = "string",
     .Path = L<"filter">,
     .Desc = "The text to search for in the labels of the impact graph.",
     .Required = true},
    {.Name = "down", .Typ = "int", .Path = L<"down">, .Desc = "The number of levels to follow downstream."},
};

// Has no level option, since the overview returns resource-level nodes in any case.
constexpr cmd::Option kLineageGraphImpactOverviewQuery[] = {
    {.Name = "down", .Typ = "int", .Path = L<"down">, .Desc = "The number of levels to follow downstream."},
};

// Serves the four node rows. It differs from the impact version in its name and description, while
// alias and Path are the same "id".
constexpr cmd::Option kLineageGraphNodeGetPath[] = {
    {.Name = "nodeId",
     .Aliases = L<"id">,
     .Typ = "string",
     .Path = L<"id">,
     .AsArgument = true,
     .Desc = "The ID of the node whose lineage graph is read.",
     .Required = true},
};

// Here level is optional and also accepts resource and all, whereas the expand commands require it
// and stop at field and table. The two lists of Values are therefore not interchangeable.
constexpr cmd::Option kLineageGraphNodeGetQuery[] = {
    {.Name = "collapse",
     .Typ = "bool",
     .Path = L<"collapse">,
     .Desc = "Collapse the graph to the nodes of the chosen level."},
    {.Name = "level",
     .Typ = "string",
     .Path = L<"level">,
     .Desc = "The level of the nodes in the lineage graph.",
     .Values = L<"field", "table", "resource", "all">},
    {.Name = "up", .Typ = "int", .Path = L<"up">, .Desc = "The number of levels to follow upstream."},
};

// The upstream counterpart of kLineageGraphImpactExpandQuery: up takes the place of down, and
// collapse is added. The route's ID is again the graph's starting node, and node the one to
// expand.
constexpr cmd::Option kLineageGraphNodeExpandQuery[] = {
    {.Name = "level",
     .Typ = "string",
     .Path = L<"level">,
     .Desc = "The level of the nodes to return.",
     .Values = L<"field", "table">,
     .Required = true},
    {.Name = "node",
     .Typ = "string",
     .Path = L<"node">,
     .Desc = "The ID of the node to expand.",
     .Required = true},
    {.Name = "collapse",
     .Typ = "bool",
     .Path = L<"collapse">,
     .Desc = "Collapse the graph to the nodes of the chosen level."},
    {.Name = "up", .Typ = "int", .Path = L<"up">, .Desc = "The number of levels to follow upstream."},
};

// The text is the one Required option; leaving out up or collapse sends no depth or switch of the
// user's own.
constexpr cmd::Option kLineageGraphNodeSearchQuery[] = {
    {.Name = "filter",
     .Typ = "string",
     .Path = L<"filter">,
     .Desc = "The text to search for in the labels of the lineage graph.",
     .Required = true},
    {.Name = "collapse",
     .Typ = "bool",
     .Path = L<"collapse">,
     .Desc = "Collapse the graph to the nodes of the chosen level."},
    {.Name = "up", .Typ = "int", .Path = L<"up">, .Desc = "The number of levels to follow upstream."},
};

// Used next to a body, as the overview is the one POST among these commands; these two options
// still belong in the URL.
constexpr cmd::Option kLineageGraphNodeOverviewQuery[] = {
    {.Name = "collapse",
     .Typ = "bool",
     .Path = L<"collapse">,
     .Desc = "Collapse the graph to the nodes of the chosen level."},
    {.Name = "up", .Typ = "int", .Path = L<"up">, .Desc = "The number of levels to follow upstream."},
};

// A Path of "[]" alone means that the body is a bare array whose items are the strings themselves,
// with no key around them: two identifiers give ["f1","f2"]. The option's name never appears in
// the JSON.
constexpr cmd::Option kLineageGraphNodeOverviewBody[] = {
    {.Name = "ruxs",
     .Aliases = L<"body">,
     .Typ = "string",
     .Path = L<"[]">,
     .Desc = "The identifiers of the fields whose upstream lineage is read."},
};

// The records hold only views of the constant data above.
constexpr cmd::Operation kRows[] = {
    {.Name = "lineage-graph impact expand",
     .ModuleName = "lineage-graphs",
     .ShortDescription = "Get the next-level nodes inside a node of an impact graph",
     .LongDescription = "Gets the next-level nodes inside a node of an impact graph.",
     .PathTemplate = "/api/v1/lineage-graphs/impact/{id}/actions/expand",
     .Method = "GET",
     .Options = {.Path = kLineageGraphImpactExpandPath,
                 .Query = kLineageGraphImpactExpandQuery}},
    {.Name = "lineage-graph impact search",
     .ModuleName = "lineage-graphs",
     .ShortDescription = "Search the labels of an impact graph, per level",
     .LongDescription = "Searches the labels of an impact graph, per level.",
     .PathTemplate = "/api/v1/lineage-graphs/impact/{id}/actions/search",
     .Method = "GET",
     .Options = {.Path = kLineageGraphImpactExpandPath,
                 .Query = kLineageGraphImpactSearchQuery}},
    {.Name = "lineage-graph impact overview",
     .ModuleName = "lineage-graphs",
     .ShortDescription = "Get the resource-level nodes affected by a change to a node",
     .LongDescription = "Gets the resource-level nodes affected by a change to a node.",
     .PathTemplate = "/api/v1/lineage-graphs/impact/{id}/overview",
     .Method = "GET",
     .Options = {.Path = kLineageGraphImpactExpandPath,
                 .Query = kLineageGraphImpactOverviewQuery}},
    {.Name = "lineage-graph impact source",
     .ModuleName = "lineage-graphs",
     .ShortDescription = "Get all levels of an impact graph's root node",
     .LongDescription = "Gets all levels of an impact graph's root node.",
     .PathTemplate = "/api/v1/lineage-graphs/impact/{id}/source",
     .Method = "GET",
     .Options = {.Path = kLineageGraphImpactExpandPath}},
    {.Name = "lineage-graph node get",
     .ModuleName = "lineage-graphs",
     .ShortDescription = "Get the lineage graph of a node",
     .LongDescription = "Gets the lineage graph of a node.",
     .PathTemplate = "/api/v1/lineage-graphs/nodes/{id}",
     .Method = "GET",
     .Options = {.Path = kLineageGraphNodeGetPath,
                 .Query = kLineageGraphNodeGetQuery}},
    {.Name = "lineage-graph node expand",
     .ModuleName = "lineage-graphs",
     .ShortDescription = "Get an expanded node of a lineage graph with its edges",
     .LongDescription = "Gets an expanded node of a lineage graph with its edges.",
     .PathTemplate = "/api/v1/lineage-graphs/nodes/{id}/actions/expand",
     .Method = "GET",
     .Options = {.Path = kLineageGraphNodeGetPath,
                 .Query = kLineageGraphNodeExpandQuery}},
    {.Name = "lineage-graph node search",
     .ModuleName = "lineage-graphs",
     .ShortDescription = "Search the labels of a lineage graph, per level",
     .LongDescription = "Searches the labels of a lineage graph, per level.",
     .PathTemplate = "/api/v1/lineage-graphs/nodes/{id}/actions/search",
     .Method = "GET",
     .Options = {.Path = kLineageGraphNodeGetPath,
                 .Query = kLineageGraphNodeSearchQuery}},
    {.Name = "lineage-graph node overview",
     .ModuleName = "lineage-graphs",
     .ShortDescription = "Get the direct upstream lineage of the given field identifiers",
     .LongDescription = "Gets the direct upstream lineage of the given field identifiers.",
     .PathTemplate = "/api/v1/lineage-graphs/nodes/{id}/overview",
     .Method = "POST",
     .ContentType = "application/json",
     .Options = {.Path = kLineageGraphNodeGetPath,
                 .Query = kLineageGraphNodeOverviewQuery,
                 .Body = kLineageGraphNodeOverviewBody}},
};

}  // namespace

// Yields the eight rows in their written order, the impact family first. The order matters to
// callers that address a row by its index, so a new row placed at the end leaves the existing
// indexes alone.
std::vector<cmd::Operation> GetLineageGraphsOperations() { return {std::begin(kRows), std::end(kRows)}; }

}  // namespace kivo::generated
