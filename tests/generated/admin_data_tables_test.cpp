// Checks of the administration, identity, data and integration operation tables: their figures,
// their structure and a handful of rows field by field.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "generated/tables.h"
#include "tests/generated/table_checks.h"

namespace kivo::generated {
namespace {

using Table = std::vector<cmd::Operation> (*)();
using testing::CheckTable;
using testing::TableFigures;

// One row per operation table. The four numbers are operations, path options, query options and
// body options: users has 9 operations and 3 + 13 + 21 = 37 options, the total the group test
// states for it again. A table added here also has to enter the group list and the mark list
// below, because both tests compare their number of tables with this one, and it shifts the
// overall totals.
const std::vector<TableFigures>& Figures() {
  // Built on the first call and kept until the program ends, so the returned reference stays valid
  // for every test.
  static const std::vector<TableFigures> figures = {
      {"GetUsersOperations", GetUsersOperations, 9, 3, 13, 21, "users", "/api/v1/users"},
      {"GetGroupsOperations", GetGroupsOperations, 8, 3, 11, 20, "groups", "/api/v1/groups"},
      {"GetRolesOperations", GetRolesOperations, 5, 3, 6, 7, "roles", "/api/v1/roles"},
      {"GetIdentityProvidersOperations", GetIdentityProvidersOperations, 8, 3, 4, 87, "identity-providers",
       "/api/v1/identity-providers"},
      {"GetApiKeysOperations", GetApiKeysOperations, 7, 5, 7, 12, "api-keys", "/api/v1/api-keys"},
      {"GetOauthClientsOperations", GetOauthClientsOperations, 11, 10, 6, 29, "oauth-clients",
       "/api/v1/oauth-clients"},
      {"GetOauthTokensOperations", GetOauthTokensOperations, 2, 1, 4, 0, "oauth-tokens",
       "/api/v1/oauth-tokens"},
      {"GetCspOriginsOperations", GetCspOriginsOperations, 6, 3, 19, 32, "csp-origins",
       "/api/v1/csp-origins"},
      {"GetWebIntegrationsOperations", GetWebIntegrationsOperations, 5, 3, 5, 6, "web-integrations",
       "/api/v1/web-integrations"},
      {"GetTenantsOperations", GetTenantsOperations, 6, 4, 0, 7, "tenants", "/api/v1/tenants"},
      {"GetTenantSettingsOperations", GetTenantSettingsOperations, 7, 0, 0, 11, "tenant-settings",
       "/api/v1/tenant-settings"},
      {"GetLicensesOperations", GetLicensesOperations, 9, 0, 9, 15, "licenses", "/api/v1/licenses"},
      {"GetQuotasOperations", GetQuotasOperations, 2, 1, 2, 0, "quotas", "/api/v1/quotas"},
      {"GetConsumptionOperations", GetConsumptionOperations, 1, 0, 7, 0, "consumption",
       "/api/v1/consumption"},
      {"GetEncryptionOperations", GetEncryptionOperations, 10, 5, 0, 7, "encryption", "/api/v1/encryption"},
      {"GetAuditsOperations", GetAuditsOperations, 7, 1, 10, 0, "audits", "/api/v1/audits"},
      {"GetBannersOperations", GetBannersOperations, 2, 0, 0, 8, "banners", "/api/v1/banners"},
      {"GetUiConfigOperations", GetUiConfigOperations, 7, 3, 0, 11, "ui-config", "/api/v1/ui-config"},
      {"GetWebhooksOperations", GetWebhooksOperations, 10, 9, 19, 31, "webhooks", "/api/v1/webhooks"},
      {"GetNotificationsOperations", GetNotificationsOperations, 1, 0, 3, 0, "notifications",
       "/api/v1/notifications"},
      {"GetWebNotificationsOperations", GetWebNotificationsOperations, 6, 3, 5, 6, "web-notifications",
       "/api/v1/web-notifications"},
      {"GetTransportsOperations", GetTransportsOperations, 7, 0, 0, 18, "transports",
       "/api/v1/transports/email-config"},
      {"GetAutomationsOperations", GetAutomationsOperations, 18, 19, 11, 27, "automations",
       "/api/v1/automations"},
      {"GetAutomationConnectionsOperations", GetAutomationConnectionsOperations, 8, 6, 6, 12,
       "automation-connections", "/api/v1/automation-connections"},
      {"GetAutomationConnectorsOperations", GetAutomationConnectorsOperations, 1, 0, 4, 0,
       "automation-connectors", "/api/v1/automation-connectors"},
      {"GetDataConnectionsOperations", GetDataConnectionsOperations, 8, 3, 26, 35, "data-connections",
       "/api/v1/data-connections"},
      {"GetDataCredentialsOperations", GetDataCredentialsOperations, 5, 4, 4, 13, "data-credentials",
       "/api/v1/data-credentials"},
      {"GetDataSourcesOperations", GetDataSourcesOperations, 5, 4, 5, 1, "data-sources",
       "/api/v1/data-sources"},
      {"GetDataSetsOperations", GetDataSetsOperations, 6, 4, 6, 147, "data-sets", "/api/v1/data-sets"},
      {"GetDataAssetsOperations", GetDataAssetsOperations, 5, 3, 1, 33, "data-assets", "/api/v1/data-assets"},
      {"GetDataQualitiesOperations", GetDataQualitiesOperations, 3, 1, 2, 5, "data-qualities",
       "/api/v1/data-qualities"},
      {"GetTasksOperations", GetTasksOperations, 10, 9, 12, 120, "tasks", "/api/v1/tasks"},
      {"GetDataFilesOperations", GetDataFilesOperations, 11, 6, 25, 23, "data-files", "/api/v1/data-files"},
      {"GetDiProjectsOperations", GetDiProjectsOperations, 24, 35, 2, 28, "di-projects",
       "/api/v1/di-projects"},
      {"GetDirectAccessAgentsOperations", GetDirectAccessAgentsOperations, 15, 23, 5, 34,
       "direct-access-agents", "/api/v1/direct-access-agents"},
      {"GetDataStoresOperations", GetDataStoresOperations, 10, 9, 13, 29, "data-stores",
       "/api/v1/data-stores"},
  };
  return figures;
}

// Hands each row of figures to the shared check from table_checks.h, so the numbers in Figures()
// are the expected values and the function pointer in the same row supplies the operations.
TEST(AdminDataTablesTest, EveryTableHasItsFiguresAndShape) {
  for (const auto& figures : Figures()) CheckTable(figures);
}

// Calls every table function once and joins the results in the order of Figures(). Each call
// builds the whole list again, so a test that needs the rows more than once keeps the result in a
// variable.
std::vector<cmd::Operation> AllRows() {
  std::vector<cmd::Operation> all;
  for (const auto& f : Figures()) {
    auto rows = f.table();
    all.insert(all.end(), rows.begin(), rows.end());
  }
  return all;
}

// Adds up the path, query and body options over all given rows; an option that appears in several
// operations counts once for each of them.
std::size_t OptionCount(const std::vector<cmd::Operation>& rows) {
  auto c = testing::CountOptions(rows);
  return c.path + c.query + c.body;
}

// The comparison is exact and case-sensitive, so a method spelled in lower case would be counted
// under none of the names the tests ask for.
std::size_t Methods(const std::vector<cmd::Operation>& rows, std::string_view method) {
  return std::count_if(rows.begin(), rows.end(),
                       [&](const cmd::Operation& op) { return op.Method == method; });
}

// The figures stated for groups of tables: operations, methods (where given) and options by list.
struct GroupFigures {
  // Used only in the trace message, to show which group a failed expectation belongs to.
  std::string_view group;
  std::vector<Table> tables;
  // The groups below are filled by position, so the order of the fields from here on is the order
  // of the numbers there. For the first group that reads 22 operations, split into 9 GET, 6 POST,
  // 0 PUT, 4 PATCH and 3 DELETE, then 9 path, 30 query and 48 body options, 87 together.
  std::size_t operations;
  // An empty optional means the figure is not stated and is not compared. That differs from 0,
  // which is compared: the first group states that it has no PUT at all.
  std::optional<std::size_t> get, post, put, patch, del;
  std::optional<std::size_t> path, query, body;
  std::size_t options;
  // When filled, it needs one entry per table in the same order, since the loop reads both lists
  // with the same index. The entries add up to the group total, as in 37 + 34 + 16 = 87.
  std::vector<std::size_t> options_per_table;  // empty when only the group total is given
};

// Checks the same tables from a second side: the group totals are written down separately from
// Figures(), so a number changed in one place but not in the other shows up as a failure.
TEST(AdminDataTablesTest, GroupsOfTablesMatchTheirStatedTotals) {
  const std::vector<GroupFigures> groups = {
      {"users, groups, roles",
       {GetUsersOperations, GetGroupsOperations, GetRolesOperations},
       22,
       9,
       6,
       0,
       4,
       3,
       9,
       30,
       48,
       87,
       {37, 34, 16}},
      {"identity providers", {GetIdentityProvidersOperations}, 8, 5, 1, 0, 1, 1, 3, 4, 87, 94, {94}},
      {"api keys, oauth",
       {GetApiKeysOperations, GetOauthClientsOperations, GetOauthTokensOperations},
       20,
       7,
       4,
       0,
       4,
       5,
       16,
       17,
       41,
       74,
       {24, 45, 5}},
      {"csp origins, web integrations",
       {GetCspOriginsOperations, GetWebIntegrationsOperations},
       11,
       5,
       2,
       1,
       1,
       2,
       6,
       24,
       38,
       68,
       {54, 14}},
      {"tenants to consumption",
       {GetTenantsOperations, GetTenantSettingsOperations, GetLicensesOperations, GetQuotasOperations,
        GetConsumptionOperations},
       25,
       12,
       9,
       1,
       2,
       1,
       5,
       18,
       33,
       56,
       {}},
      {"encryption to ui config",
       {GetEncryptionOperations, GetAuditsOperations, GetBannersOperations, GetUiConfigOperations},
       26,
       13,
       9,
       0,
       2,
       2,
       9,
       10,
       26,
       45,
       {}},
      {"webhooks to transports",
       {GetWebhooksOperations, GetNotificationsOperations, GetWebNotificationsOperations,
        GetTransportsOperations},
       24,
       {},
       {},
       {},
       {},
       {},
       {},
       {},
       {},
       94,
       {59, 3, 14, 18}},
      {"automations",
       {GetAutomationsOperations, GetAutomationConnectionsOperations, GetAutomationConnectorsOperations},
       27,
       {},
       {},
       {},
       {},
       {},
       {},
       {},
       {},
       85,
       {57, 24, 4}},
      {"data connections, credentials, sources",
       {GetDataConnectionsOperations, GetDataCredentialsOperations, GetDataSourcesOperations},
       18,
       {},
       {},
       {},
       {},
       {},
       {},
       {},
       {},
       95,
       {64, 21, 10}},
      {"data sets, assets, qualities",
       {GetDataSetsOperations, GetDataAssetsOperations, GetDataQualitiesOperations},
       14,
       {},
       {},
       {},
       {},
       {},
       {},
       {},
       {},
       202,
       {157, 37, 8}},
      {"tasks", {GetTasksOperations}, 10, {}, {}, {}, {}, {}, 9, 12, 120, 141, {141}},
      {"data files", {GetDataFilesOperations}, 11, {}, {}, {}, {}, {}, 6, 25, 23, 54, {54}},
      {"di projects", {GetDiProjectsOperations}, 24, 9, 14, 1, 0, 0, 35, 2, 28, 65, {65}},
      {"direct-access agents", {GetDirectAccessAgentsOperations}, 15, 7, 3, 4, 1, 0, 23, 5, 34, 62, {62}},
      {"data stores", {GetDataStoresOperations}, 10, 4, 1, 1, 1, 3, 9, 13, 29, 51, {51}},
  };
  // Counts the tables over all groups for the comparison after the loop, where a table left out of
  // the groups would show as a smaller number.
  std::size_t tables = 0;
  for (const auto& g : groups) {
    SCOPED_TRACE(std::string(g.group));
    tables += g.tables.size();
    std::vector<cmd::Operation> rows;
    for (std::size_t i = 0; i < g.tables.size(); ++i) {
      // The table is built once, measured on its own and then appended, so the per-table and the
      // group figures describe the same rows.
      auto part = g.tables[i]();
      // Two groups leave this list empty; without the condition the index would run past its end.
      if (!g.options_per_table.empty()) {
        EXPECT_EQ(OptionCount(part), g.options_per_table[i]) << "table " << i;
      }
      rows.insert(rows.end(), part.begin(), part.end());
    }
    EXPECT_EQ(rows.size(), g.operations);
    auto counts = testing::CountOptions(rows);
    // Pairs the stated figure with the counted one. The order has to match the labels in the next
    // array, because a failure is reported with the label at the same index.
    const std::pair<std::optional<std::size_t>, std::size_t> stated[] = {
        {g.get, Methods(rows, "GET")},    {g.post, Methods(rows, "POST")},
        {g.put, Methods(rows, "PUT")},    {g.patch, Methods(rows, "PATCH")},
        {g.del, Methods(rows, "DELETE")}, {g.path, counts.path},
        {g.query, counts.query},          {g.body, counts.body}};
    const char* what[] = {"GET", "POST", "PUT", "PATCH", "DELETE", "path", "query", "body"};
    for (std::size_t i = 0; i < std::size(stated); ++i) {
      // Skips the figures a group leaves open. The webhooks group, for example, is checked for its
      // 24 operations and 94 options but not for their split.
      if (stated[i].first) {
        EXPECT_EQ(stated[i].second, *stated[i].first) << what[i];
      }
    }
    // Every group states this total, so a group without figures for the single lists still has all
    // its options counted.
    EXPECT_EQ(OptionCount(rows), g.options);
  }
  // Compares the number of tables, not which ones they are. It fails when a table is added to
  // Figures() without being placed in a group.
  EXPECT_EQ(tables, Figures().size());
}

// With the spaces and themes tables (19 operations: 9 GET, 3 POST, 3 DELETE, 2 PATCH, 2 PUT; 80
// options: 18 path, 16 query, 46 body) these tables make up 284 operations with 1,353 options.
TEST(AdminDataTablesTest, AllTablesTogetherMatchTheWholeLessSpacesAndThemes) {
  // The totals below are written as the whole minus the share of the two tables that are not in
  // Figures(). The operations come to 284 - 19 = 265, which is also the sum of the methods: 111
  // GET, 83 POST, 29 DELETE, 24 PATCH and 18 PUT.
  auto rows = AllRows();
  EXPECT_EQ(rows.size(), 284u - 19u);
  EXPECT_EQ(Methods(rows, "GET"), 120u - 9u);
  EXPECT_EQ(Methods(rows, "POST"), 86u - 3u);
  EXPECT_EQ(Methods(rows, "DELETE"), 32u - 3u);
  EXPECT_EQ(Methods(rows, "PATCH"), 26u - 2u);
  EXPECT_EQ(Methods(rows, "PUT"), 20u - 2u);
  auto counts = testing::CountOptions(rows);
  // The three lists add up to the option total checked last: 186 path, 252 query and 835 body
  // options make 1273, which is 1353 - 80.
  EXPECT_EQ(counts.path, 204u - 18u);
  EXPECT_EQ(counts.query, 268u - 16u);
  EXPECT_EQ(counts.body, 881u - 46u);
  EXPECT_EQ(OptionCount(rows), 1353u - 80u);
  // Every option of the spaces and themes tables has a help text, so all 168 empty ones are here.
  std::size_t empty_help = 0;
  // Counts options, not operations, over all three lists; a list without options adds nothing. The
  // result is also the sum of the last column in the mark test below, so the two have to change
  // together.
  for (const auto& op : rows) {
    for (auto list : {op.Options.Path, op.Options.Query, op.Options.Body})
      for (const auto& o : list) empty_help += o.Desc.empty();
  }
  EXPECT_EQ(empty_help, 168u);
}

// Serves twice in the test below: once for the expected numbers and once, started at zero, as the
// counters they are compared with.
struct MarkFigures {
  // Holds the table's group noun, not the name of its function, and is used for the trace message.
  std::string_view function;
  Table table;
  // All but the last count operations; empty_help counts options. deprecated_with_version is the
  // part of deprecated that also states a version, so it can't be the larger of the two:
  // automations has 18 and 0, webhooks 10 and 10. The rows below are filled by position, so a new
  // counter has to go into each of them at the same place.
  std::size_t deprecated, deprecated_with_version, list, binary, earlier_named, multipart, empty_help;
};

// Walks through each table once, counts every mark into a second MarkFigures and compares the two
// field by field. Separate expectations keep the failures apart, so that one wrong mark does not
// hide the others.
TEST(AdminDataTablesTest, RowMarksAndEmptyHelpTextsPerTable) {
  const std::vector<MarkFigures> marks = {
      {"users", GetUsersOperations, 0, 0, 1, 0, 0, 0, 0},
      {"groups", GetGroupsOperations, 0, 0, 1, 0, 0, 0, 0},
      {"roles", GetRolesOperations, 0, 0, 1, 0, 0, 0, 3},
      {"identity-providers", GetIdentityProvidersOperations, 0, 0, 1, 0, 2, 0, 18},
      {"api-keys", GetApiKeysOperations, 0, 0, 1, 0, 0, 0, 0},
      {"oauth-clients", GetOauthClientsOperations, 0, 0, 1, 0, 0, 0, 3},
      {"oauth-tokens", GetOauthTokensOperations, 0, 0, 1, 0, 0, 0, 0},
      {"csp-origins", GetCspOriginsOperations, 0, 0, 1, 0, 1, 0, 0},
      {"web-integrations", GetWebIntegrationsOperations, 0, 0, 1, 0, 0, 0, 0},
      {"tenants", GetTenantsOperations, 0, 0, 0, 0, 0, 0, 0},
      {"tenant-settings", GetTenantSettingsOperations, 1, 1, 0, 0, 0, 0, 7},
      {"licenses", GetLicensesOperations, 0, 0, 2, 0, 0, 0, 0},
      {"quotas", GetQuotasOperations, 0, 0, 1, 0, 0, 0, 0},
      {"consumption", GetConsumptionOperations, 0, 0, 0, 0, 0, 0, 2},
      {"encryption", GetEncryptionOperations, 0, 0, 0, 0, 0, 0, 0},
      {"audits", GetAuditsOperations, 0, 0, 4, 1, 0, 0, 0},
      {"banners", GetBannersOperations, 0, 0, 0, 0, 0, 0, 6},
      {"ui-config", GetUiConfigOperations, 0, 0, 1, 0, 0, 0, 2},
      {"webhooks", GetWebhooksOperations, 10, 10, 3, 0, 0, 0, 0},
      {"notifications", GetNotificationsOperations, 0, 0, 0, 0, 0, 0, 0},
      {"web-notifications", GetWebNotificationsOperations, 0, 0, 1, 0, 0, 0, 0},
      {"transports", GetTransportsOperations, 1, 1, 0, 0, 0, 0, 1},
      {"automations", GetAutomationsOperations, 18, 0, 3, 0, 1, 0, 9},
      {"automation-connections", GetAutomationConnectionsOperations, 8, 0, 1, 0, 1, 0, 0},
      {"automation-connectors", GetAutomationConnectorsOperations, 1, 0, 1, 0, 0, 0, 0},
      {"data-connections", GetDataConnectionsOperations, 0, 0, 1, 0, 0, 0, 4},
      {"data-credentials", GetDataCredentialsOperations, 0, 0, 0, 0, 0, 0, 0},
      {"data-sources", GetDataSourcesOperations, 0, 0, 0, 0, 0, 0, 0},
      {"data-sets", GetDataSetsOperations, 0, 0, 1, 0, 0, 0, 55},
      {"data-assets", GetDataAssetsOperations, 0, 0, 0, 0, 0, 0, 22},
      {"data-qualities", GetDataQualitiesOperations, 3, 0, 0, 0, 0, 0, 0},
      {"tasks", GetTasksOperations, 0, 0, 3, 0, 0, 0, 6},
      {"data-files", GetDataFilesOperations, 0, 0, 2, 0, 0, 2, 0},
      {"di-projects", GetDiProjectsOperations, 0, 0, 0, 1, 0, 3, 7},
      {"direct-access-agents", GetDirectAccessAgentsOperations, 15, 15, 0, 0, 0, 0, 0},
      {"data-stores", GetDataStoresOperations, 0, 0, 3, 0, 0, 0, 23},
  };
  // Stops the test here if a table was added to Figures() without a row of marks, since the counts
  // below would then leave that table out.
  ASSERT_EQ(marks.size(), Figures().size());
  for (const auto& m : marks) {
    SCOPED_TRACE(std::string(m.function));
    MarkFigures seen{m.function, m.table, 0, 0, 0, 0, 0, 0, 0};
    for (const auto& op : m.table()) {
      // Adding a bool counts it as 0 or 1; the same holds for the other counters in this loop.
      seen.deprecated += op.Deprecated;
      // The && binds tighter than the +=, so one is added only when the row is deprecated and its
      // version is filled.
      seen.deprecated_with_version += op.Deprecated && !op.DeprecatedVersion.empty();
      seen.list += op.IsListOperation;
      seen.binary += op.HasBinaryResponse;
      // Counts rows that carry earlier names, not the names themselves. The two identity provider
      // rows hold three names each and still count as 2. The column adds up to 5, the number of
      // entries the earlier-names test expects.
      seen.earlier_named += !op.DeprecatedNames.empty();
      // Needs the bare media type: a value with a parameter after it, such as a boundary, would
      // not be counted.
      seen.multipart += op.ContentType == "multipart/form-data";
      for (auto list : {op.Options.Path, op.Options.Query, op.Options.Body})
        for (const auto& o : list) seen.empty_help += o.Desc.empty();
      // Versions, sunsets and texts only come with a deprecated row.
      if (!op.Deprecated) {
        EXPECT_TRUE(op.DeprecatedVersion.empty() && op.DeprecatedSunset.empty() &&
                    op.DeprecatedDescription.empty())
            << op.Name;
      }
    }
    EXPECT_EQ(seen.deprecated, m.deprecated);
    EXPECT_EQ(seen.deprecated_with_version, m.deprecated_with_version);
    EXPECT_EQ(seen.list, m.list);
    EXPECT_EQ(seen.binary, m.binary);
    EXPECT_EQ(seen.earlier_named, m.earlier_named);
    EXPECT_EQ(seen.multipart, m.multipart);
    EXPECT_EQ(seen.empty_help, m.empty_help);
  }
}

// The path options name the template's parameters in template order, are all required and never
// carry query or body marks; query and body lists are present exactly when they hold options.
TEST(AdminDataTablesTest, RecordsAreWellFormed) {
  for (const auto& op : AllRows()) {
    SCOPED_TRACE(std::string(op.Name));
    EXPECT_FALSE(op.ShortDescription.empty());
    EXPECT_FALSE(op.LongDescription.empty());
    // Tells an absent list from an empty one. An operation without path parameters still has a
    // list, with no options in it, so the pointer is checked here and not the size.
    EXPECT_NE(op.Options.Path.data(), nullptr) << "the path list is always present";
    // HasQuery and HasBody must agree with the contents of their lists, so a list that is present
    // but empty fails here. Callers may therefore use either form to ask whether there is anything
    // to send.
    EXPECT_EQ(op.Options.HasQuery(), !op.Options.Query.empty());
    EXPECT_EQ(op.Options.HasBody(), !op.Options.Body.empty());
    // No row in any of these tables carries one of these marks. The first row that needs one has
    // to be excepted here.
    EXPECT_FALSE(op.Experimental || op.Private || op.Hidden);
    EXPECT_TRUE(op.Namespace.empty());
    std::vector<std::string_view> params;
    std::string_view t = op.PathTemplate;
    // Collects the names between the braces from left to right. In
    // /api/v1/automations/{id}/actions/move the opening brace is at index 20 and the closing one
    // at 23, so the name is the 23 - 20 - 1 = 2 characters from index 21: id. The search goes on
    // behind the opening brace just handled, and a template without braces leaves the list empty.
    for (auto open = t.find('{'); open != std::string_view::npos; open = t.find('{', open + 1)) {
      params.push_back(t.substr(open + 1, t.find('}', open) - open - 1));
    }
    // Has to stop the test on a difference, because the loop below reads both lists with the same
    // index.
    ASSERT_EQ(op.Options.Path.size(), params.size());
    for (std::size_t i = 0; i < params.size(); ++i) {
      const auto& o = op.Options.Path[i];
      // A path option fills exactly one parameter, so its path has a single element, which the
      // next lines read without a further check.
      ASSERT_EQ(o.Path.size(), 1u) << o.Name;
      EXPECT_EQ(o.Path[0], params[i]);
      EXPECT_TRUE(o.Required) << o.Name;
      // A path option named after something else than its parameter answers to the parameter's name.
      if (o.Name != o.Path[0]) {
        ASSERT_EQ(o.Aliases.size(), 1u) << o.Name;
        EXPECT_EQ(o.Aliases[0], o.Path[0]);
      } else {
        EXPECT_TRUE(o.Aliases.empty()) << o.Name;
      }
    }
    for (auto list : {op.Options.Path, op.Options.Query, op.Options.Body}) {
      for (const auto& o : list) {
        // Holds for options in all three lists. Deprecated itself is not checked here, since some
        // options do carry it; what none of them has is a version, a sunset or a text of its own.
        EXPECT_FALSE(o.Nullable || o.Experimental) << o.Name;
        EXPECT_TRUE(o.DeprecatedVersion.empty() && o.DeprecatedSunset.empty() &&
                    o.DeprecatedDescription.empty());
        EXPECT_FALSE(o.Typ.empty()) << o.Name;
      }
    }
    // Positional arguments come from path options alone, so the marks on the two other lists must
    // be off.
    for (const auto& o : op.Options.Query) EXPECT_FALSE(o.AsArgument) << o.Name;
    for (const auto& o : op.Options.Body) EXPECT_FALSE(o.AsArgument) << o.Name;
  }
}

// A query or body option is named after its JSON path: the property names joined by "-", without the
// array, map and member marks. The few options named otherwise are listed here.
TEST(AdminDataTablesTest, OptionNamesFollowTheirPaths) {
  // Maps the option's name to the joined path it stands for. The option file has the path File, so
  // even a difference in case alone has to be entered here.
  const std::map<std::string_view, std::string_view> renamed = {
      {"webhook-headers", "headers"}, {"automation-context", "context"}, {"file", "File"}};
  std::size_t renames = 0;
  for (const auto& op : AllRows()) {
    bool multipart = op.ContentType == "multipart/form-data";
    // Path options are left out because their names follow another rule, checked in the test
    // above: the parameter's name, or a different name with that one as alias.
    for (auto list : {op.Options.Query, op.Options.Body}) {
      for (const auto& o : list) {
        std::string joined;
        for (std::size_t i = 0; i < o.Path.size(); ++i) {
          std::string_view e = o.Path[i];
          // Marks describe structure and are no property names, so they add nothing to the
          // option's name. The path "[]", "value", "-4,5", "[]", "name" gives value-name. An
          // element that starts with "-" is taken for a member mark whatever follows.
          if (e == "[]" || e == "{}" || e.starts_with("-")) continue;
          // In a multipart body the first element names the part that holds the JSON document. The
          // path "Json", "name" belongs to an option called name, not Json-name. Deeper elements
          // and other content types keep the word.
          if (multipart && i == 0 && e == "Json") continue;
          // The separator is added only between two names. Skipped elements at the start therefore
          // leave no leading dash.
          if (!joined.empty()) joined += "-";
          joined += e;
        }
        // Reached by an empty path as well as by one made up of marks, such as "-0,1,2". The
        // option of the test mail row has the property body as its path; it does not come through
        // here but passes the plain comparison at the end.
        if (joined.empty()) {
          // The whole body, or the whole of one oneOf member of it.
          EXPECT_EQ(o.Name, "body") << op.Name;
          continue;
        }
        // Goes by the option's name, so any option called by one of the three names must have the
        // path listed for it and is counted, whichever operation it belongs to.
        if (auto it = renamed.find(o.Name); it != renamed.end()) {
          ++renames;
          EXPECT_EQ(joined, it->second) << op.Name << " " << o.Name;
          continue;
        }
        EXPECT_EQ(joined, o.Name) << op.Name;
      }
    }
  }
  // Two rows each for the headers map and the multipart file, one for the run context.
  EXPECT_EQ(renames, 5u);
}

// Returns the first row with exactly this name. The reference points into the caller's vector, so
// that vector has to stay alive while the row is used, which is why the tests keep the tables in
// local variables. If nothing matches, the failure is recorded and a shared empty row is returned,
// so the test goes on to its other expectations without dereferencing end().
const cmd::Operation& Find(const std::vector<cmd::Operation>& rows, std::string_view name) {
  auto it = std::find_if(rows.begin(), rows.end(), [&](const cmd::Operation& op) { return op.Name == name; });
  if (it == rows.end()) {
    ADD_FAILURE() << "no row " << name;
    static const cmd::Operation none;
    return none;
  }
  return *it;
}

// Works like Find, but within one option list: first match by exact name, and a recorded failure
// with a shared empty option when there is none. The caller chooses the list, which matters when
// the same name occurs in the path and in the body.
const cmd::Option& FindOption(cmd::OptionList list, std::string_view name) {
  auto it = std::find_if(list.begin(), list.end(), [&](const cmd::Option& o) { return o.Name == name; });
  if (it == list.end()) {
    ADD_FAILURE() << "no option " << name;
    static const cmd::Option none;
    return none;
  }
  return *it;
}

// Turns a string list into a vector, so that it can be compared with a Words literal element by
// element and in order. Only views are stored; the characters are not copied.
std::vector<std::string_view> V(cmd::Strings s) { return {s.begin(), s.end()}; }
using Words = std::vector<std::string_view>;

// Covers the different ways a deprecation is recorded: a text for a single row, a text built from
// the row's own method and path, a text shared by a whole table, and the bare mark without any
// text.
TEST(AdminDataTablesTest, DeprecatedRowsCarryTheirVersionSunsetAndText) {
  // Kept in a variable because toggle refers to a row inside it.
  auto settings = GetTenantSettingsOperations();
  const auto& toggle = Find(settings, "tenant-settings toggle-cross-region-data-processing");
  EXPECT_EQ(toggle.Method, "POST");
  EXPECT_EQ(toggle.PathTemplate, "/api/v1/tenant-settings/actions/toggle-cross-region-data-processing");
  EXPECT_EQ(toggle.ContentType, "application/json");
  EXPECT_TRUE(toggle.Deprecated);
  EXPECT_EQ(toggle.DeprecatedVersion, "2026-05");
  EXPECT_EQ(toggle.DeprecatedSunset, "2026-05");
  EXPECT_EQ(
      toggle.DeprecatedDescription,
      "Use `/tenant-settings/actions/toggle-cross-region-inference` instead. This endpoint uses outdated "
      "terminology.");
  EXPECT_EQ(toggle.ShortDescription, "Toggle cross-region data processing");
  ASSERT_EQ(toggle.Options.Body.size(), 1u);
  EXPECT_EQ(toggle.Options.Body[0].Name, "value");
  EXPECT_EQ(toggle.Options.Body[0].Typ, "bool");
  EXPECT_TRUE(toggle.Options.Body[0].Required);
  // The operation that the text points to is in the same table and must not be deprecated itself.
  // This fits the mark figures, which give the table one deprecated row.
  EXPECT_FALSE(Find(settings, "tenant-settings toggle-cross-region-inference").Deprecated);

  // Each webhook row names its own replacement under the core group.
  for (const auto& op : GetWebhooksOperations()) {
    SCOPED_TRACE(std::string(op.Name));
    EXPECT_EQ(op.DeprecatedVersion, "2026-11");
    EXPECT_EQ(op.DeprecatedSunset, "2027-11");
    std::string core(op.PathTemplate);
    // Swaps the first 8 characters, /api/v1/, for /api/core/, so /api/v1/webhooks becomes
    // /api/core/webhooks. The rest of the path stays as it is, parameters included.
    core.replace(0, std::string_view("/api/v1/").size(), "/api/core/");
    // The expected text is put together from the row's own method and template, so a text copied
    // from another webhook row fails. For a GET on /api/v1/webhooks it ends with "Use GET
    // /api/core/webhooks instead of GET /api/v1/webhooks."
    EXPECT_EQ(op.DeprecatedDescription,
              "Deprecated from API version 2026-11, with sunset in 2027-11 after a 12-month deprecation "
              "period. Use " +
                  std::string(op.Method) + " " + core + " instead of " + std::string(op.Method) + " " +
                  std::string(op.PathTemplate) + ".");
  }

  auto transports = GetTransportsOperations();
  const auto& patch = Find(transports, "transport email-config patch");
  EXPECT_EQ(patch.DeprecatedVersion, "2025-11");
  EXPECT_EQ(patch.DeprecatedSunset, "2026-11");
  EXPECT_EQ(patch.DeprecatedDescription, "Migrating to PUT /email-config");
  // This is one allowed value that contains commas, not three values. Splitting it into replace,
  // remove and add would change the table and fail here.
  EXPECT_EQ(V(FindOption(patch.Options.Body, "op").Values), Words{"replace, remove, add"});

  // The direct-access-agent rows share one text that ends with a link.
  constexpr std::string_view kPrefix =
      "Deprecated: replaced by the namespaced Direct Access Agents API under "
      "/api/connectivity/direct-access-agents, "
      "which exposes the same operations. See ";
  for (const auto& op : GetDirectAccessAgentsOperations()) {
    SCOPED_TRACE(std::string(op.Name));
    EXPECT_EQ(op.DeprecatedVersion, "2026-11");
    EXPECT_EQ(op.DeprecatedSunset, "2027-11");
    EXPECT_TRUE(op.DeprecatedDescription.starts_with(kPrefix));
    EXPECT_TRUE(op.DeprecatedDescription.ends_with("."));
    // Demands something between the prefix and the closing period. The prefix followed directly by
    // a period would pass the two checks above with a size of exactly one more than the prefix, so
    // the size has to be greater than that.
    EXPECT_GT(op.DeprecatedDescription.size(), kPrefix.size() + 1);
  }

  // Deprecated without any version, sunset or text of their own.
  for (Table t : {GetAutomationsOperations, GetAutomationConnectionsOperations,
                  GetAutomationConnectorsOperations, GetDataQualitiesOperations}) {
    // Every row of these four tables must carry the mark. That agrees with the mark figures, where
    // the deprecated counts 18, 8, 1 and 3 are also the tables' operation counts and no version is
    // stated.
    for (const auto& op : t()) {
      EXPECT_TRUE(op.Deprecated) << op.Name;
      EXPECT_TRUE(op.DeprecatedVersion.empty() && op.DeprecatedSunset.empty() &&
                  op.DeprecatedDescription.empty());
    }
  }
}

TEST(AdminDataTablesTest, EarlierNamesStayWithTheirRows) {
  // Lists every operation that still has earlier names, with those names in table order. The
  // comparison below keeps the order, so sorting either side differently makes it fail.
  const std::map<std::string_view, Words> earlier = {
      {"identity-provider create",
       {"identity-provider create jwtauth", "identity-provider create oidc",
        "identity-provider create saml"}},
      {"identity-provider patch",
       {"identity-provider patch jwtauth", "identity-provider patch oidc", "identity-provider patch saml"}},
      {"csp-origin generate-header", {"csp-header"}},
      {"automation-connection ls", {"automation-connections"}},
      {"automation run export", {"automation run action export create"}},
  };
  // The lookup shows that each row with earlier names is expected; this count shows the reverse,
  // that no expected entry has lost its row.
  std::size_t seen = 0;
  for (const auto& op : AllRows()) {
    if (op.DeprecatedNames.empty()) continue;
    ++seen;
    auto it = earlier.find(op.Name);
    // Ends the test on an unknown row, since the next line dereferences the iterator.
    ASSERT_NE(it, earlier.end()) << op.Name;
    EXPECT_EQ(V(op.DeprecatedNames), it->second);
  }
  EXPECT_EQ(seen, earlier.size());
}

TEST(AdminDataTablesTest, ListRowWithItsQueryOptions) {
  auto users = GetUsersOperations();
  const auto& ls = Find(users, "user ls");
  EXPECT_EQ(ls.Method, "GET");
  EXPECT_EQ(ls.PathTemplate, "/api/v1/users");
  EXPECT_TRUE(ls.IsListOperation);
  EXPECT_TRUE(ls.ContentType.empty());
  EXPECT_FALSE(ls.Options.HasBody());
  std::vector<std::string_view> names;
  for (const auto& o : ls.Options.Query) names.push_back(o.Name);
  // Compares the names and their order. The parentheses around the literal are needed because the
  // macro would otherwise split its arguments at the commas inside the braces; a Words literal
  // with one element does without them.
  EXPECT_EQ(names, (Words{"fields", "filter", "limit", "next", "prev", "sort", "totalResults"}));
  EXPECT_EQ(FindOption(ls.Options.Query, "limit").Typ, "int");
  EXPECT_EQ(FindOption(ls.Options.Query, "totalResults").Typ, "bool");
  const auto& sort = FindOption(ls.Options.Query, "sort");
  // Guards the indexed reads below; with 30 values, index 29 is the last one.
  ASSERT_EQ(sort.Values.size(), 30u);
  EXPECT_EQ(sort.Values[0], "name");
  EXPECT_EQ(sort.Values[3], "_id");
  EXPECT_EQ(sort.Values[29], "-createdAt");

  // Not every command ending in ls lists resources page by page.
  const std::vector<std::pair<Table, std::string_view>> not_lists = {
      {GetOauthClientsOperations, "oauth-client connection-config ls"},
      {GetTenantSettingsOperations, "tenant-settings ls"},
      {GetDataSourcesOperations, "data-source ls"},
      {GetTransportsOperations, "transport email-config ls"},
      {GetDirectAccessAgentsOperations, "direct-access-agent configuration ls"},
      {GetDiProjectsOperations, "di-project ls"}};
  for (auto [table, name] : not_lists) {
    // The table is a temporary here. It lives until the end of the full expression, and the flag
    // is read from the row before that.
    EXPECT_FALSE(Find(table(), name).IsListOperation) << name;
  }
  // And some lists end in other words.
  EXPECT_TRUE(Find(GetAuditsOperations(), "audit archive").IsListOperation);
  EXPECT_TRUE(Find(GetDataSetsOperations(), "data-set profiles").IsListOperation);
  EXPECT_FALSE(Find(GetConsumptionOperations(), "consumption executions").IsListOperation);
}

// Looks closely at the two operations that make up the binary column of the mark figures, one in
// audits and one in di-projects.
TEST(AdminDataTablesTest, BinaryResponses) {
  auto audits = GetAuditsOperations();
  const auto& app = Find(audits, "audit fetch-consumption-app");
  EXPECT_EQ(app.Method, "POST");
  EXPECT_EQ(app.PathTemplate, "/api/v1/audits/actions/fetch-consumption-app");
  EXPECT_TRUE(app.HasBinaryResponse);
  // A POST may go out without a body: there is no content type, and both optional lists are
  // absent.
  EXPECT_TRUE(app.ContentType.empty());
  EXPECT_TRUE(app.Options.Path.empty());
  EXPECT_FALSE(app.Options.HasQuery());
  EXPECT_FALSE(app.Options.HasBody());

  auto projects = GetDiProjectsOperations();
  const auto& exp = Find(projects, "di-project export");
  EXPECT_TRUE(exp.HasBinaryResponse);
  // The content type describes the request and the binary mark the response, so the two can
  // differ: JSON goes out and a binary result comes back.
  EXPECT_EQ(exp.ContentType, "application/json");
  EXPECT_EQ(V(FindOption(exp.Options.Body, "mode").Values), (Words{"MINIMAL", "ALL", "LEGACY"}));
}

TEST(AdminDataTablesTest, MultipartBodies) {
  auto files = GetDataFilesOperations();
  const auto& create = Find(files, "data-file create");
  EXPECT_EQ(create.Method, "POST");
  EXPECT_EQ(create.ContentType, "multipart/form-data");
  EXPECT_TRUE(create.Options.Path.empty());
  // Stops the test before the first option is read by index. The eight options are the file part
  // and seven fields of the JSON part.
  ASSERT_EQ(create.Options.Body.size(), 8u);
  const auto& file = create.Options.Body[0];
  EXPECT_EQ(file.Name, "file");
  EXPECT_EQ(file.Typ, "binary");
  EXPECT_EQ(V(file.Path), Words{"File"});
  const auto& name = FindOption(create.Options.Body, "name");
  EXPECT_EQ(V(name.Path), (Words{"Json", "name"}));
  EXPECT_TRUE(name.Required);
  EXPECT_EQ(FindOption(create.Options.Body, "folder").Typ, "bool");
  // Starts at 1 to pass over the file, which is a part of its own; every other option must lie
  // within the JSON part.
  for (std::size_t i = 1; i < create.Options.Body.size(); ++i)
    EXPECT_EQ(create.Options.Body[i].Path[0], "Json");

  const auto& update = Find(files, "data-file update");
  EXPECT_EQ(update.Method, "PUT");
  EXPECT_EQ(update.ContentType, "multipart/form-data");
  EXPECT_EQ(V(FindOption(update.Options.Body, "folderMergeBehavior").Values), (Words{"merge", "replace"}));
  // Unlike create, where name is required, an update demands nothing, so a caller can send just
  // the fields that change.
  for (const auto& o : update.Options.Body) EXPECT_FALSE(o.Required) << o.Name;

  auto projects = GetDiProjectsOperations();
  for (std::string_view row :
       {"di-project util validate-project-definitions", "di-project import", "di-project import-async"}) {
    const auto& op = Find(projects, row);
    EXPECT_EQ(op.ContentType, "multipart/form-data") << row;
    // Each of the three rows has the archive as its single body option. Its path is the part's
    // name alone, with no JSON part beside it.
    ASSERT_EQ(op.Options.Body.size(), 1u) << row;
    EXPECT_EQ(op.Options.Body[0].Name, "zip");
    EXPECT_EQ(op.Options.Body[0].Typ, "binary");
    EXPECT_EQ(V(op.Options.Body[0].Path), Words{"zip"});
    EXPECT_TRUE(op.Options.Body[0].Desc.empty());
  }
}

TEST(AdminDataTablesTest, NestedBodyPathsKeepArraysMapsAndMemberMarks) {
  // Names one body option by table, row and option name and gives the values expected for it. The
  // table is stored as a function, so its rows are built when the case runs.
  struct Case {
    Table table;
    std::string_view row, option, typ;
    // The path from the body's root down to the value. Besides property names it has "[]" for the
    // items of an array, "{}" for the entries of a map and a dash with numbers for oneOf members:
    // "-0,2" stands for members 0 and 2. An empty path is the whole body.
    Words path;
    bool required, deprecated;
  };
  // The cases mix the marks in different depths and orders. The cron option of task update, for
  // instance, passes through three member marks: start, "-0", schedule, "-1", cron, "-1",
  // expression. Its name keeps only the four properties, so just the path tells which members it
  // belongs to.
  const std::vector<Case> cases = {
      {GetUsersOperations,
       "user patch",
       "value",
       "string|bool|unknown",
       {"[]", "value", "-0,1,2"},
       true,
       false},
      {GetUsersOperations,
       "user patch",
       "value-name",
       "string",
       {"[]", "value", "-4,5", "[]", "name"},
       true,
       false},
      {GetUsersOperations,
       "user create",
       "assignedRoles",
       "unknowns",
       {"assignedRoles", "-0,1"},
       false,
       true},
      {GetUsersOperations, "user patch", "body", "unknowns", {}, false, true},
      {GetIdentityProvidersOperations,
       "identity-provider patch",
       "body",
       "unknowns",
       {"-0,1,2"},
       false,
       true},
      {GetIdentityProvidersOperations,
       "identity-provider patch",
       "op",
       "string",
       {"-0,1,2", "[]", "op"},
       false,
       false},
      {GetIdentityProvidersOperations,
       "identity-provider create",
       "options-claimsMapping-sub",
       "string",
       {"-0,2", "options", "claimsMapping", "sub", "[]"},
       false,
       false},
      {GetOauthClientsOperations,
       "oauth-client connection-config patch",
       "value",
       "string",
       {"[]", "-0", "value"},
       true,
       false},
      {GetTenantSettingsOperations,
       "tenant-settings patch",
       "from",
       "string",
       {"[]", "-2", "from"},
       true,
       false},
      {GetWebhooksOperations, "webhook create", "webhook-headers", "string", {"headers", "{}"}, false, false},
      {GetWebhooksOperations,
       "webhook patch",
       "value",
       "bool|int|unknown|string",
       {"[]", "value", "-0,1,2,3"},
       false,
       false},
      {GetTransportsOperations,
       "transport email-config update",
       "providerConfig-emailAddress",
       "string",
       {"providerConfig", "-0,1", "emailAddress"},
       false,
       false},
      {GetTransportsOperations,
       "transport email-config send-test-email",
       "body",
       "string",
       {"body"},
       false,
       false},
      {GetAutomationsOperations,
       "automation run create",
       "automation-context",
       "string",
       {"context"},
       true,
       false},
      {GetDataSetsOperations,
       "data-set create",
       "additionalSchemas-dataFields-userTags-name",
       "string",
       {"additionalSchemas", "[]", "dataFields", "[]", "userTags", "[]", "name"},
       true,
       false},
      {GetDataSetsOperations,
       "data-set update",
       "additionalSchemas-dataFields-dataType-properties",
       "unknown",
       {"additionalSchemas", "[]", "dataFields", "[]", "dataType", "properties", "{}"},
       true,
       false},
      {GetDataSetsOperations,
       "data-set create",
       "schema-schemaName",
       "string",
       {"schema", "schemaName"},
       false,
       false},
      {GetTasksOperations,
       "task create",
       "states-onEvents-actions-functionRef-refName",
       "string",
       {"states", "[]", "onEvents", "[]", "actions", "[]", "functionRef", "-1", "refName"},
       true,
       false},
      {GetTasksOperations,
       "task update",
       "start-schedule",
       "string|unknown",
       {"start", "-0", "schedule", "-0,1"},
       true,
       false},
      {GetTasksOperations,
       "task update",
       "start-schedule-cron-expression",
       "string",
       {"start", "-0", "schedule", "-1", "cron", "-1", "expression"},
       true,
       false},
      {GetDataFilesOperations,
       "data-file delete",
       "deleteAllBySpace",
       "unknowns",
       {"deleteAllBySpace"},
       false,
       true},
      {GetDiProjectsOperations,
       "di-project di-task runtime run search",
       "filters-value",
       "string",
       {"filters", "[]", "value", "[]"},
       true,
       false},
      {GetDiProjectsOperations, "di-project di-task validate", "body", "unknown", {}, false, false},
      {GetDirectAccessAgentsOperations,
       "direct-access-agent connector file custom-data-type-mappings update",
       "odbcCustomDataTypes-kivoDataType",
       "string",
       {"odbcCustomDataTypes", "[]", "kivoDataType"},
       true,
       false},
      {GetDataStoresOperations,
       "data-store create",
       "properties",
       "unknown",
       {"properties", "{}"},
       false,
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.row) + " " + std::string(c.option));
    // The rows need a variable of their own because o refers to data reached through them until
    // the end of the loop body.
    auto rows = c.table();
    const auto& o = FindOption(Find(rows, c.row).Options.Body, c.option);
    EXPECT_EQ(o.Typ, c.typ);
    EXPECT_EQ(V(o.Path), c.path);
    EXPECT_EQ(o.Required, c.required);
    EXPECT_EQ(o.Deprecated, c.deprecated);
    EXPECT_FALSE(o.AsArgument);
  }
}

// The lists are compared in table order, not as sets. The order is not alphabetical throughout, as
// add, replace, remove shows, so sorting a list would break these expectations.
TEST(AdminDataTablesTest, AllowedValuesKeepTheirOrder) {
  auto agents = GetDirectAccessAgentsOperations();
  const auto& config = Find(agents, "direct-access-agent configuration patch");
  const auto& path = FindOption(config.Options.Body, "path");
  // Makes sure that index 29 and the first and last value exist before they are read. The long
  // list is then checked by samples and by its size, not value by value.
  ASSERT_EQ(path.Values.size(), 47u);
  EXPECT_EQ(path.Values.front(), "AGENT_LOG_LEVEL");
  EXPECT_EQ(path.Values[29], "OPTIONAL_CAPABILITIES");
  EXPECT_EQ(path.Values.back(), "BENCHMARK_RETENTION_CLEANUP_BATCH_SIZE");
  EXPECT_EQ(V(FindOption(config.Options.Body, "op").Values), (Words{"add", "replace", "remove"}));

  auto projects = GetDiProjectsOperations();
  EXPECT_EQ(V(FindOption(Find(projects, "di-project create").Options.Body, "platformType").Values),
            (Words{"SNOWFLAKE", "BIGQUERY", "SYNAPSE", "DATABRICKS", "REDSHIFT", "MSSQL", "FABRIC",
                   "KIVO_KAD", "KIVO_KAD_CUSTOMER_MANAGED", "KIVO_OPEN_LAKEHOUSE", "NONE"}));

  auto automations = GetAutomationsOperations();
  const auto& sort = FindOption(Find(automations, "automation ls").Options.Query, "sort");
  ASSERT_EQ(sort.Values.size(), 27u);
  EXPECT_EQ(sort.Values[8], "+id");
  EXPECT_EQ(sort.Values[16], "-id");
  EXPECT_EQ(sort.Values[24], "maxConcurrentRuns");

  auto connections = GetDataConnectionsOperations();
  const auto& create = Find(connections, "data-connection create");
  const auto& arch = FindOption(create.Options.Body, "kArchitecture");
  EXPECT_EQ(arch.Typ, "int");
  // The option's type is int, but its allowed values are kept as text, so they are compared with
  // "0" and "1" as strings.
  EXPECT_EQ(V(arch.Values), (Words{"0", "1"}));
  EXPECT_EQ(V(FindOption(create.Options.Body, "kLogOn").Values),
            (Words{"0", "1", "LOG_ON_SERVICE_USER", "LOG_ON_CURRENT_USER"}));

  auto groups = GetGroupsOperations();
  // The braces in the last value are literal text of an allowed value and are not a parameter to
  // be filled in, unlike those in a path template.
  EXPECT_EQ(V(FindOption(Find(groups, "group settings patch").Options.Body, "path").Values),
            (Words{"/autoCreateGroups", "/syncIdpGroups", "/systemGroups/{id}/assignedRoles"}));
  EXPECT_EQ(V(FindOption(Find(groups, "group patch").Options.Body, "path").Values),
            (Words{"assignedRoles", "name", "description"}));

  auto sets = GetDataSetsOperations();
  const auto& type =
      FindOption(Find(sets, "data-set update").Options.Body, "schema-dataFields-dataType-type");
  // With 11 values, index 10 is the last; the check comes first so that the two reads below stay
  // within the list.
  ASSERT_EQ(type.Values.size(), 11u);
  EXPECT_EQ(type.Values[6], "DECIMAL");
  EXPECT_EQ(type.Values[10], "CUSTOM");
}

TEST(AdminDataTablesTest, ArgumentsAliasesAndDuplicateNames) {
  struct Case {
    Table table;
    std::string_view row;
    // The expected name is the option's name, which may differ from the parameter in the template:
    // role get takes roleId, while its parameter is id.
    std::string_view argument;  // empty: the command takes no positional argument
  };
  const std::vector<Case> cases = {
      {GetRolesOperations, "role get", "roleId"},
      {GetApiKeysOperations, "api-key config patch", "configId"},
      {GetOauthClientsOperations, "oauth-client client-secret create", ""},
      {GetOauthClientsOperations, "oauth-client client-secret rm", "hint"},
      {GetWebhooksOperations, "webhook delivery resend", ""},
      {GetWebhooksOperations, "webhook delivery get", "deliveryId"},
      {GetAutomationsOperations, "automation run ls", ""},
      {GetAutomationsOperations, "automation run get", "runId"},
      {GetTasksOperations, "task run log", ""},
      {GetDiProjectsOperations, "di-project di-task get", "di-taskId"},
      {GetDiProjectsOperations, "di-project di-task runtime run state get", ""},
      {GetDirectAccessAgentsOperations, "direct-access-agent restart", "agentAction"},
      {GetDirectAccessAgentsOperations, "direct-access-agent connector file get", "fileType"},
      {GetDataStoresOperations, "data-store data-asset ls", "data-store-ids"},
      {GetDataStoresOperations, "data-store data-asset data-set ls", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.row));
    // Kept in a variable because the loop below runs over a list reached through a reference into
    // it. A temporary inside the loop header could be gone before the first pass.
    auto rows = c.table();
    // Stays empty when no path option is marked as argument, which is what the cases with an empty
    // name expect. If several were marked, the last one would be kept.
    std::string_view argument;
    for (const auto& o : Find(rows, c.row).Options.Path)
      if (o.AsArgument) argument = o.Name;
    EXPECT_EQ(argument, c.argument);
  }

  auto roles = GetRolesOperations();
  const auto& role = Find(roles, "role get").Options.Path[0];
  EXPECT_EQ(V(role.Path), Words{"id"});
  EXPECT_EQ(V(role.Aliases), Words{"id"});

  auto webhooks = GetWebhooksOperations();
  EXPECT_EQ(V(FindOption(Find(webhooks, "webhook ls").Options.Query, "eventTypes").Aliases),
            Words{"eventType"});
  // Here eventType is an option's own name, while in webhook ls it is an alias of eventTypes. The
  // same word therefore has to be resolved per command.
  EXPECT_TRUE(FindOption(Find(webhooks, "webhook delivery ls").Options.Query, "eventType").Aliases.empty());

  // Both options named kID stay: the argument fills the path, the flag the body.
  auto credentials = GetDataCredentialsOperations();
  const auto& update = Find(credentials, "data-credential update");
  EXPECT_EQ(update.Options.Path[0].Name, "kID");
  EXPECT_TRUE(update.Options.Path[0].AsArgument);
  // Read by position so that the check also fixes the place of this option in the body list. Its
  // name is equal to that of the path option above, so the name alone does not say which of the
  // two is meant.
  const auto& body_id = update.Options.Body[2];
  EXPECT_EQ(body_id.Name, "kID");
  EXPECT_EQ(V(body_id.Path), Words{"kID"});
  for (std::string_view name : {"kName", "kPassword", "kType", "kUsername"})
    EXPECT_TRUE(FindOption(update.Options.Body, name).Required) << name;

  // The only hidden option: deprecated as well.
  std::size_t hidden = 0;
  // Goes through all lists of all rows, so a hidden option added anywhere fails here by its
  // operation and option name as well as by the count.
  for (const auto& op : AllRows())
    for (auto list : {op.Options.Path, op.Options.Query, op.Options.Body})
      for (const auto& o : list) {
        if (!o.Hidden) continue;
        ++hidden;
        EXPECT_EQ(op.Name, "automation update");
        EXPECT_EQ(o.Name, "state");
        EXPECT_TRUE(o.Deprecated);
        EXPECT_TRUE(o.Desc.empty());
      }
  EXPECT_EQ(hidden, 1u);
}

// The expected texts are compared character for character. An unclosed quote or bracket is part of
// the value in the table, so tidying one side alone makes the test fail.
TEST(AdminDataTablesTest, TextsThatStandAsTheyAre) {
  auto connections = GetDataConnectionsOperations();
  EXPECT_EQ(Find(connections, "data-connection get").ShortDescription,
            "Retrieves a connection by connection ID, or by name when the query parameter \"type\" is set to "
            "\"connectionname");
  auto credentials = GetDataCredentialsOperations();
  EXPECT_EQ(Find(credentials, "data-credential filter-orphan").ShortDescription,
            "Gets list of orphan data credentials (i");
  EXPECT_EQ(
      Find(GetEncryptionOperations(), "encryption keyprovider reset-to-default-provider").ShortDescription,
      "Reset tenant key provider to default Kivo managed provider");

  auto automations = GetAutomationsOperations();
  const auto& move = Find(automations, "automation move");
  const auto& owner = Find(automations, "automation change-owner");
  // The two rows share both descriptions, so a user can't tell them apart by these. What differs
  // is the path and the help text of userId, which is empty for move and filled for change-owner.
  EXPECT_EQ(move.ShortDescription, owner.ShortDescription);
  EXPECT_EQ(move.LongDescription, owner.LongDescription);
  EXPECT_EQ(move.PathTemplate, "/api/v1/automations/{id}/actions/move");
  EXPECT_TRUE(FindOption(move.Options.Body, "userId").Desc.empty());
  EXPECT_FALSE(FindOption(owner.Options.Body, "userId").Desc.empty());

  // A declared content type without any body option.
  auto tenants = GetTenantsOperations();
  // Shows that a content type does not imply a body. Code that prepares a request has to ask
  // HasBody and not judge by the content type.
  const auto& reactivate = Find(tenants, "tenant reactivate");
  EXPECT_EQ(reactivate.ContentType, "application/json");
  EXPECT_FALSE(reactivate.Options.HasBody());
}

// Compares the two body lists option by option, so a change to the task definition has to be made
// in both rows and at the same position. Their 60 + 60 options are all 120 body options that the
// figures state for the tasks table.
TEST(AdminDataTablesTest, TaskCreateAndUpdateSendTheSameDefinition) {
  auto tasks = GetTasksOperations();
  const auto& create = Find(tasks, "task create");
  const auto& update = Find(tasks, "task update");
  EXPECT_EQ(V(FindOption(create.Options.Query, "migrateFrom").Path), Words{"migrateFrom"});
  EXPECT_FALSE(update.Options.HasQuery());
  // Both sizes are settled before the loop, which takes its limit from create but reads update
  // with the same index.
  ASSERT_EQ(create.Options.Body.size(), 60u);
  ASSERT_EQ(update.Options.Body.size(), 60u);
  // Counted on create alone. As the loop also compares the required marks pair by pair, the result
  // holds for update too.
  std::size_t required = 0;
  for (std::size_t i = 0; i < create.Options.Body.size(); ++i) {
    const auto& a = create.Options.Body[i];
    const auto& b = update.Options.Body[i];
    EXPECT_EQ(a.Name, b.Name);
    EXPECT_EQ(a.Typ, b.Typ);
    EXPECT_EQ(V(a.Path), V(b.Path));
    EXPECT_EQ(V(a.Values), V(b.Values));
    EXPECT_EQ(a.Required, b.Required);
    EXPECT_EQ(a.Desc, b.Desc);
    required += a.Required;
  }
  EXPECT_EQ(required, 18u);
  EXPECT_EQ(create.Options.Body.back().Name, "version");
}

TEST(AdminDataTablesTest, OptionMarksThatThePartsCount) {
  auto providers = GetIdentityProvidersOperations();
  const auto& create = Find(providers, "identity-provider create");
  // Identity providers have 87 body options in total, so create holds all but four of them.
  ASSERT_EQ(create.Options.Body.size(), 83u);
  std::size_t required = 0;
  for (const auto& o : create.Options.Body) {
    required += o.Required;
    // Every body option belongs to one or more members of the body's oneOf.
    EXPECT_TRUE(o.Path[0].starts_with("-")) << o.Name;
  }
  EXPECT_EQ(required, 28u);
  for (const auto& o : Find(providers, "identity-provider patch").Options.Body)
    EXPECT_FALSE(o.Required) << o.Name;

  // Six deprecated options among the tenants, settings, licenses, quotas and consumption tables, none
  // among the encryption, audits, banners and UI configuration tables.
  auto count_deprecated = [](std::initializer_list<Table> tables) {
    std::size_t n = 0;
    for (Table t : tables)
      for (const auto& op : t())
        for (auto list : {op.Options.Path, op.Options.Query, op.Options.Body})
          for (const auto& o : list) n += o.Deprecated;
    return n;
  };
  EXPECT_EQ(count_deprecated({GetTenantsOperations, GetTenantSettingsOperations, GetLicensesOperations,
                              GetQuotasOperations, GetConsumptionOperations}),
            6u);
  EXPECT_EQ(count_deprecated(
                {GetEncryptionOperations, GetAuditsOperations, GetBannersOperations, GetUiConfigOperations}),
            0u);

  // All 23 body options of the metrics collector settings are required and lie outside any array.
  auto agents = GetDirectAccessAgentsOperations();
  const auto& metrics = Find(agents, "direct-access-agent tool metrics-collector configuration update");
  // Fixes the size first, because the loop below would also pass on an empty list.
  ASSERT_EQ(metrics.Options.Body.size(), 23u);
  for (const auto& o : metrics.Options.Body) {
    EXPECT_TRUE(o.Required) << o.Name;
    // No element may be the array mark, so each setting is a single value reached through
    // properties and is sent exactly once.
    EXPECT_EQ(std::count(o.Path.begin(), o.Path.end(), "[]"), 0) << o.Name;
  }
}

}  // namespace
}  // namespace kivo::generated
