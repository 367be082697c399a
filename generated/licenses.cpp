// Commands for license assignments, consumption and settings.
#include "generated/tables.h"

namespace kivo::generated {
namespace {

using cmd::L;

// Paging works through a single page option here, unlike the next and prev cursors of the group
// commands. No option is marked Required, so the plain command lists assignments without any
// restriction from the user. Each Path is one segment that equals the option's name, so --limit 20
// --orphans true stands for the query limit=20&orphans=true. The sort field is free text, because
// the option lists no Values.
constexpr cmd::Option kLicenseAssignmentLsQuery[] = {
    {.Name = "filter",
     .Typ = "string",
     .Path = L<"filter">,
     .Desc = "A SCIM filter expression (RFC 7644) that the results must match."},
    {.Name = "limit",
     .Typ = "int",
     .Path = L<"limit">,
     .Desc = "The maximum number of assignments in one page."},
    {.Name = "orphans",
     .Typ = "bool",
     .Path = L<"orphans">,
     .Desc = "Set to true to list only the assignments that are orphans in the current tenant."},
    {.Name = "page", .Typ = "string", .Path = L<"page">, .Desc = "The page of results to return."},
    {.Name = "sort",
     .Typ = "string",
     .Path = L<"sort">,
     .Desc =
         "The field to sort on, optionally preceded by \"+\" for ascending or \"-\" for descending order."},
};

// The flag names join the array's key and the item's key with a dash, while the Path spells out
// the array level between them: --add-type belongs to "add", "[]", "type". One assignment is thus
// {"add":[{"subject":"u1","type":"analyzer"}]}. The items have a single shape, so no numbered
// alternatives appear in the paths. The deprecated add option ends its Path at the array itself
// and supplies all the items at once as JSON. The access type has no Values; the two kinds in its
// description are examples and not a closed list.
constexpr cmd::Option kLicenseAssignmentAddBody[] = {
    {.Name = "add-name",
     .Typ = "string",
     .Path = L<"add", "[]", "name">,
     .Desc = "The name of a user to assign access to.",
     .Required = true,
     .Deprecated = true},
    {.Name = "add-subject",
     .Typ = "string",
     .Path = L<"add", "[]", "subject">,
     .Desc = "The subject of a user to assign access to.",
     .Required = true},
    {.Name = "add-type",
     .Typ = "string",
     .Path = L<"add", "[]", "type">,
     .Desc = "The type of access to assign, such as professional or analyzer.",
     .Required = true},
    {.Name = "add-userId",
     .Typ = "string",
     .Path = L<"add", "[]", "userId">,
     .Desc = "The ID of a user to assign access to.",
     .Required = true,
     .Deprecated = true},
    {.Name = "add",
     .Typ = "unknowns",
     .Path = L<"add">,
     .Desc = "The assignments to add, given as a JSON array.",
     .Deprecated = true},
};

// An item names both the subject and the type of access, and both are Required, so an assignment
// is identified by the pair and not by the user alone. Removing one is
// {"delete":[{"subject":"u1","type":"analyzer"}]}. The array travels in the body of a POST to an
// action route, not as an HTTP DELETE, so the leading key "delete" must stay in the Path of all
// three options.
constexpr cmd::Option kLicenseAssignmentDeleteBody[] = {
    {.Name = "delete-subject",
     .Typ = "string",
     .Path = L<"delete", "[]", "subject">,
     .Desc = "The subject of a user whose access to remove.",
     .Required = true},
    {.Name = "delete-type",
     .Typ = "string",
     .Path = L<"delete", "[]", "type">,
     .Desc = "The type of access to remove.",
     .Required = true},
    {.Name = "delete",
     .Typ = "unknowns",
     .Path = L<"delete">,
     .Desc = "The assignments to remove, given as a JSON array.",
     .Deprecated = true},
};

// Each item carries a before and an after: the source keys select the present assignment, the
// other two describe the wanted one. All four are Required, so a value that does not change is
// repeated. Moving u1 from analyzer to professional access is
// {"update":[{"sourceSubject":"u1","sourceType":"analyzer","subject":"u1","type":"professional"}]}.
// Swapping the two halves would ask for the opposite change, and nothing in the table can detect
// that.
constexpr cmd::Option kLicenseAssignmentUpdateBody[] = {
    {.Name = "update-sourceSubject",
     .Typ = "string",
     .Path = L<"update", "[]", "sourceSubject">,
     .Desc = "The user's current subject.",
     .Required = true},
    {.Name = "update-sourceType",
     .Typ = "string",
     .Path = L<"update", "[]", "sourceType">,
     .Desc = "The user's current type of access.",
     .Required = true},
    {.Name = "update-subject",
     .Typ = "string",
     .Path = L<"update", "[]", "subject">,
     .Desc = "The user's subject after the change.",
     .Required = true},
    {.Name = "update-type",
     .Typ = "string",
     .Path = L<"update", "[]", "type">,
     .Desc = "The user's type of access after the change.",
     .Required = true},
    {.Name = "update",
     .Typ = "unknowns",
     .Path = L<"update">,
     .Desc = "The assignments to change, given as a JSON array.",
     .Deprecated = true},
};

// Close to kLicenseAssignmentLsQuery, but a separate array because it has no orphans option and
// its filter is limited to endTime. An option added to one list does not appear in the other. The
// limit to endTime is given in the description text, so the record itself holds no check of the
// filter's content.
constexpr cmd::Option kLicenseConsumptionLsQuery[] = {
    {.Name = "filter",
     .Typ = "string",
     .Path = L<"filter">,
     .Desc = "A SCIM filter (RFC 7644) on endTime, the one filterable property."},
    {.Name = "limit",
     .Typ = "int",
     .Path = L<"limit">,
     .Desc = "The maximum number of consumption records in one page."},
    {.Name = "page", .Typ = "string", .Path = L<"page">, .Desc = "The page of results to return."},
    {.Name = "sort",
     .Typ = "string",
     .Path = L<"sort">,
     .Desc =
         "The field to sort on, optionally preceded by \"+\" for ascending or \"-\" for descending order."},
};

// Both switches are top-level keys, as in
// {"autoAssignAnalyzer":true,"autoAssignProfessional":false}. Neither is Required and the table
// states no default, so an omitted switch is not the same as one given as false. The row that uses
// this array sends a PUT to the route that "license settings ls" reads with GET, which makes that
// command the way to look at the present values before a change.
constexpr cmd::Option kLicenseSettingsUpdateBody[] = {
    {.Name = "autoAssignAnalyzer",
     .Typ = "bool",
     .Path = L<"autoAssignAnalyzer">,
     .Desc = "Whether new users get analyzer access automatically, or analyzer capacity when no license is "
             "available."},
    {.Name = "autoAssignProfessional",
     .Typ = "bool",
     .Path = L<"autoAssignProfessional">,
     .Desc = "Whether new users get professional access automatically, or analyzer capacity when no license "
             "is available."},
};

// The records hold only views of the constant data above.
constexpr cmd::Operation kRows[] = {
    {.Name = "license assignment ls",
     .ModuleName = "licenses",
     .ShortDescription = "Retrieves assignments for the current tenant",
     .LongDescription = "Retrieves assignments for the current tenant. --sort names the field to sort on, "
                        "optionally preceded by a plus or minus sign for ascending or descending order, and "
                        "--orphans keeps only the assignments that are orphans in the current tenant.",
     .PathTemplate = "/api/v1/licenses/assignments",
     .Method = "GET",
     .Options = {.Path = cmd::kPresentEmpty, .Query = kLicenseAssignmentLsQuery},
     .IsListOperation = true},
    {.Name = "license assignment add",
     .ModuleName = "licenses",
     .ShortDescription = "Assigns license access to the given users",
     .LongDescription = "Assigns license access to the given users.",
     .PathTemplate = "/api/v1/licenses/assignments/actions/add",
     .Method = "POST",
     .ContentType = "application/json",
     .Options = {.Path = cmd::kPresentEmpty, .Body = kLicenseAssignmentAddBody}},
    {.Name = "license assignment delete",
     .ModuleName = "licenses",
     .ShortDescription = "Removes license access for the given users",
     .LongDescription = "Removes license access for the given users.",
     .PathTemplate = "/api/v1/licenses/assignments/actions/delete",
     .Method = "POST",
     .ContentType = "application/json",
     .Options = {.Path = cmd::kPresentEmpty, .Body = kLicenseAssignmentDeleteBody}},
    {.Name = "license assignment update",
     .ModuleName = "licenses",
     .ShortDescription = "Updates license access for the given users",
     .LongDescription = "Updates license access for the given users. Each item names the user's current "
                        "subject and assignment type (sourceSubject, sourceType) and the subject and type "
                        "wanted after the change (subject, type).",
     .PathTemplate = "/api/v1/licenses/assignments/actions/update",
     .Method = "POST",
     .ContentType = "application/json",
     .Options = {.Path = cmd::kPresentEmpty, .Body = kLicenseAssignmentUpdateBody}},
    {.Name = "license consumption ls",
     .ModuleName = "licenses",
     .ShortDescription = "Retrieves license consumption for the current tenant",
     .LongDescription =
         "Retrieves license consumption for the current tenant. --filter is a SCIM filter (RFC 7644) on the "
         "one filterable property endTime, and --sort takes the same form as in license assignment ls.",
     .PathTemplate = "/api/v1/licenses/consumption",
     .Method = "GET",
     .Options = {.Path = cmd::kPresentEmpty, .Query = kLicenseConsumptionLsQuery},
     .IsListOperation = true},
    {.Name = "license overview",
     .ModuleName = "licenses",
     .ShortDescription = "Gets the general information of the license applied to the current tenant",
     .LongDescription = "Gets the general information of the license applied to the current tenant.",
     .PathTemplate = "/api/v1/licenses/overview",
     .Method = "GET",
     .Options = {.Path = cmd::kPresentEmpty}},
    {.Name = "license settings ls",
     .ModuleName = "licenses",
     .ShortDescription = "Get auto assign settings for tenant",
     .LongDescription = "Get auto assign settings for tenant.",
     .PathTemplate = "/api/v1/licenses/settings",
     .Method = "GET",
     .Options = {.Path = cmd::kPresentEmpty}},
    {.Name = "license settings update",
     .ModuleName = "licenses",
     .ShortDescription = "Set auto assign settings for tenant",
     .LongDescription =
         "Sets the auto assign settings for the tenant. Each setting switches on the automatic assignment of "
         "that kind of user license where one is available, and of analyzer capacity otherwise.",
     .PathTemplate = "/api/v1/licenses/settings",
     .Method = "PUT",
     .ContentType = "application/json",
     .Options = {.Path = cmd::kPresentEmpty, .Body = kLicenseSettingsUpdateBody}},
    {.Name = "license status",
     .ModuleName = "licenses",
     .ShortDescription = "Gets the license status information of the current tenant",
     .LongDescription = "Gets the license status information of the current tenant.",
     .PathTemplate = "/api/v1/licenses/status",
     .Method = "GET",
     .Options = {.Path = cmd::kPresentEmpty}},
};

}  // namespace

// Returns the nine rows as a fresh vector in the order written above, from "license assignment ls"
// to "license status". The braces select the constructor that takes a pair of iterators, because a
// pointer to an Operation does not convert to an Operation and so cannot be read as a list
// element. Changing the element type would call for a new look at that. The copies share the
// constant option arrays with kRows, so editing a returned record leaves the source row as it was.
std::vector<cmd::Operation> GetLicensesOperations() { return {std::begin(kRows), std::end(kRows)}; }

}  // namespace kivo::generated
