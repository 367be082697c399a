// Checks of the operation tables of the namespaced API groups (alerting, analytics, analytics
// discovery-agent, connectivity, core, data-governance, scheduling, workflows).
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "generated/tables.h"
#include "tests/generated/table_checks.h"

namespace kivo::generated {
namespace {

using cmd::Operation;
using cmd::Option;
using cmd::OptionList;

// Ties the figures that CheckTable verifies to the group words that each row of the table must
// carry, so one list drives both the per-table and the per-row tests.
struct Table {
  testing::TableFigures figures;
  std::vector<std::string_view> group;  // the Namespace list
};

// Built on the first call and then kept for the whole run. The position of an entry matters,
// because Row::table is an index into this list. The four numbers of an entry add up, over all
// entries, to the 186 rows, 147 path options, 232 query options and 567 body options stated in
// WholeGroupFiguresAddUp, so a changed table needs its new numbers in both places.
const std::vector<Table>& Tables() {
  static const std::vector<Table> tables = {
      {{"alerting GetSharingTasksOperations", alerting::GetSharingTasksOperations, 2, 3, 5, 0,
        "sharing-tasks", "/api/alerting/sharing-tasks"},
       {"alerting"}},
      {{"analytics GetAppsOperations", analytics::GetAppsOperations, 7, 9, 11, 1, "apps",
        "/api/analytics/apps"},
       {"analytics"}},
      {{"analytics GetChangeStoresOperations", analytics::GetChangeStoresOperations, 5, 4, 17, 0,
        "change-stores", "/api/analytics/change-stores"},
       {"analytics"}},
      {{"analytics GetOdagAppsOperations", analytics::GetOdagAppsOperations, 1, 0, 1, 0, "odag-apps",
        "/api/analytics/odag-apps"},
       {"analytics"}},
      {{"analytics GetOdagLinksOperations", analytics::GetOdagLinksOperations, 8, 4, 18, 96, "odag-links",
        "/api/analytics/odag-links"},
       {"analytics"}},
      {{"analytics GetOdagRequestsOperations", analytics::GetOdagRequestsOperations, 6, 6, 4, 15,
        "odag-requests", "/api/analytics/odag-requests"},
       {"analytics"}},
      {{"analytics GetOdagSettingsOperations", analytics::GetOdagSettingsOperations, 3, 0, 0, 2,
        "odag-settings", "/api/analytics/odag-settings"},
       {"analytics"}},
      {{"analytics GetReloadsOperations", analytics::GetReloadsOperations, 4, 2, 8, 6, "reloads",
        "/api/analytics/reloads"},
       {"analytics"}},
      {{"analytics discovery-agent GetAdaptiveCardsOperations",
        analytics_discovery_agent::GetAdaptiveCardsOperations, 1, 0, 15, 0, "adaptive-cards",
        "/api/analytics/discovery-agent/adaptive-cards"},
       {"analytics", "discovery-agent"}},
      {{"connectivity GetDataConnectionsOperations", connectivity::GetDataConnectionsOperations, 9, 4, 28, 50,
        "data-connections", "/api/connectivity/data-connections"},
       {"connectivity"}},
      {{"connectivity GetDataCredentialsOperations", connectivity::GetDataCredentialsOperations, 5, 4, 4, 13,
        "data-credentials", "/api/connectivity/data-credentials"},
       {"connectivity"}},
      {{"connectivity GetDataSourcesOperations", connectivity::GetDataSourcesOperations, 8, 4, 5, 22,
        "data-sources", "/api/connectivity/data-sources"},
       {"connectivity"}},
      {{"connectivity GetDirectAccessAgentsOperations", connectivity::GetDirectAccessAgentsOperations, 17, 25,
        13, 34, "direct-access-agents", "/api/connectivity/direct-access-agents"},
       {"connectivity"}},
      {{"core GetAuthSettingsOperations", core::GetAuthSettingsOperations, 2, 0, 0, 3, "auth-settings",
        "/api/core/auth-settings"},
       {"core"}},
      {{"core GetDataFilesOperations", core::GetDataFilesOperations, 10, 5, 15, 14, "data-files",
        "/api/core/data-files"},
       {"core"}},
      {{"core GetIpPoliciesOperations", core::GetIpPoliciesOperations, 5, 3, 6, 6, "ip-policies",
        "/api/core/ip-policies"},
       {"core"}},
      {{"core GetWebhooksOperations", core::GetWebhooksOperations, 10, 9, 19, 30, "webhooks",
        "/api/core/webhooks"},
       {"core"}},
      {{"data-governance GetDataContractsOperations", data_governance::GetDataContractsOperations, 4, 3, 0,
        17, "data-contracts", "/api/data-governance/data-contracts"},
       {"data-governance"}},
      {{"data-governance GetDataProductsOperations", data_governance::GetDataProductsOperations, 11, 9, 4, 18,
        "data-products", "/api/data-governance/data-products"},
       {"data-governance"}},
      {{"data-governance GetDataQualitiesOperations", data_governance::GetDataQualitiesOperations, 8, 2, 5,
        18, "data-qualities", "/api/data-governance/data-qualities"},
       {"data-governance"}},
      {{"data-governance GetSemanticTypesOperations", data_governance::GetSemanticTypesOperations, 8, 4, 7,
        22, "semantic-types", "/api/data-governance/semantic-types"},
       {"data-governance"}},
      {{"data-governance GetTrustScoresOperations", data_governance::GetTrustScoresOperations, 1, 0, 0, 2,
        "trust-scores", "/api/data-governance/trust-scores"},
       {"data-governance"}},
      {{"scheduling GetTasksOperations", scheduling::GetTasksOperations, 19, 18, 26, 163, "tasks",
        "/api/scheduling/tasks"},
       {"scheduling"}},
      {{"workflows GetAutomationConnectionsOperations", workflows::GetAutomationConnectionsOperations, 8, 6,
        6, 10, "automation-connections", "/api/workflows/automation-connections"},
       {"workflows"}},
      {{"workflows GetAutomationConnectorsOperations", workflows::GetAutomationConnectorsOperations, 3, 2, 4,
        0, "automation-connectors", "/api/workflows/automation-connectors"},
       {"workflows"}},
      {{"workflows GetAutomationsOperations", workflows::GetAutomationsOperations, 21, 21, 11, 25,
        "automations", "/api/workflows/automations"},
       {"workflows"}},
  };
  return tables;
}

// Every row of the 26 tables, with the index of its table.
struct Row {
  // Index into Tables(). It leads back to the group words and lets a test count distinct tables or
  // compare rows of the same table.
  std::size_t table;
  Operation op;
};

// Calls each table function once and keeps the rows in table order, then in row order. The list is
// static and not changed after it is built, so references to its rows, such as those Find returns,
// stay valid until the program ends.
const std::vector<Row>& AllRows() {
  static const std::vector<Row> rows = [] {
    std::vector<Row> out;
    for (std::size_t i = 0; i < Tables().size(); ++i) {
      // The vector returned by table() lives until this loop ends, so each row is copied out of it
      // before it goes away.
      for (auto& op : Tables()[i].figures.table()) out.push_back({i, op});
    }
    return out;
  }();
  return rows;
}

// Scans all rows for an exact match of the full command name, group words included, and returns
// the first one.
const Operation& Find(std::string_view name) {
  for (const auto& r : AllRows()) {
    if (r.op.Name == name) return r.op;
  }
  // ADD_FAILURE marks the test as failed but does not stop it. The caller then goes on with the
  // default-constructed Operation below, which is static so that the reference stays valid.
  ADD_FAILURE() << "no row " << name;
  static const Operation none;
  return none;
}

// Returns the first option with this exact name, or nullptr if there is none, so a test can also
// check that a name is absent. The result points at an element of the list and is used after the
// by-value `list` is gone, which relies on OptionList being a view of options that live elsewhere.
const Option* FindOption(OptionList list, std::string_view name) {
  for (const auto& o : list) {
    if (o.Name == name) return &o;
  }
  return nullptr;
}

// Copies the texts into strings, so that comparisons go by content and order and can be made
// against plain vectors of strings.
std::vector<std::string> Texts(cmd::Strings s) { return {s.begin(), s.end()}; }

// Keeps the order of the list, so comparing the result with an expected vector checks the order of
// the options as well as their names.
std::vector<std::string> Names(OptionList list) {
  std::vector<std::string> out;
  for (const auto& o : list) out.emplace_back(o.Name);
  return out;
}

// Keeps empty pieces: "/api/core" gives "", "api" and "core", and an empty text gives one empty
// piece. The result therefore has at least one element, which SchemeName needs when it calls
// back(), and a path that starts with "/" has an empty piece before its first real segment.
std::vector<std::string> Split(std::string_view s, char sep) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (true) {
    auto end = s.find(sep, start);
    // With no further separator the count is npos, which makes substr take the rest of the text.
    out.emplace_back(s.substr(start, end == std::string_view::npos ? end : end - start));
    if (end == std::string_view::npos) break;
    // After a trailing separator `start` equals the length of the text. substr accepts that
    // position and yields the empty last piece.
    start = end + 1;
  }
  return out;
}

// The whole segment has to be in braces: "{id}" is a parameter, "{id}.json" is not.
bool IsParameter(std::string_view segment) { return segment.starts_with("{") && segment.ends_with("}"); }

// Accepts a minus sign followed by digits and commas alone, such as "-0" or "-0,1,2". The size
// check keeps a lone "-" out, since the search for other characters finds nothing in an empty
// rest.
bool IsAlternative(std::string_view element) {
  return element.size() > 1 && element[0] == '-' &&
         element.substr(1).find_first_not_of("0123456789,") == std::string_view::npos;
}

// Tells the elements of an option's path that describe structure from those that are property
// names. Names are built from the latter only.
bool IsMarker(std::string_view element) {
  return element == "[]" || element == "{}" || IsAlternative(element);
}

// The order of the checks matters. "auth-settings" has to be caught first, because it stays as it
// is, and "ies" has to come before "s", or "ip-policies" would become "ip-policie" instead of
// "ip-policy". A word without a final "s" is returned unchanged.
std::string Singular(std::string_view word) {
  if (word.ends_with("settings")) return std::string(word);
  if (word.ends_with("ies")) return std::string(word.substr(0, word.size() - 3)) + "y";
  if (word.ends_with("s")) return std::string(word.substr(0, word.size() - 1));
  return std::string(word);
}

// The path segments after "/api/" and the group's words.
std::vector<std::string> SegmentsAfterGroup(const Operation& op) {
  // For the group words "analytics" and "discovery-agent" the prefix becomes
  // "/api/analytics/discovery-agent/". The closing slash makes the first piece after the cut the
  // resource itself, not an empty one.
  std::string prefix = "/api";
  for (auto w : op.Namespace) prefix.append("/").append(w);
  prefix += "/";
  // A wrong prefix is reported without stopping, and the cut below is still made at the length of
  // the prefix.
  EXPECT_TRUE(op.PathTemplate.starts_with(prefix)) << op.PathTemplate;
  return Split(op.PathTemplate.substr(prefix.size()), '/');
}

// Gives the parameter names without braces, in path order: "/api/x/{a}/y/{b}" gives "a" and "b".
// The tests rely on that order to match parameters with path options by position.
std::vector<std::string> Parameters(std::string_view path_template) {
  std::vector<std::string> out;
  for (const auto& s : Split(path_template, '/')) {
    if (IsParameter(s)) out.push_back(s.substr(1, s.size() - 2));
  }
  return out;
}

// The command name that the naming scheme gives a row.
std::string SchemeName(const Operation& op) {
  // The name is built from the group words, then the singular of each fixed segment, then a verb
  // chosen from the method and the end of the path. GET on "/api/core/webhooks" in group "core"
  // gives "core webhook ls", and with "/{id}" added it gives "core webhook get".
  std::string name;
  for (auto w : op.Namespace) name.append(name.empty() ? "" : " ").append(w);
  auto segments = SegmentsAfterGroup(op);
  // Segments up to "actions" are nouns and are made singular. If there is no such segment,
  // `actions` is the end and the first loop covers the whole path.
  auto actions = std::find(segments.begin(), segments.end(), "actions");
  for (auto it = segments.begin(); it != actions; ++it) {
    if (!IsParameter(*it)) name += " " + Singular(*it);
  }
  if (actions != segments.end()) {
    // Words after "actions" are taken as they are and serve as the verb, so the name is returned
    // without one of its own: ".../tasks/{id}/actions/start" ends in "task start".
    for (auto it = actions + 1; it != segments.end(); ++it) {
      if (!IsParameter(*it)) name += " " + *it;
    }
    return name;
  }
  bool ends_with_parameter = IsParameter(segments.back());
  if (op.Method == "GET") return name + (ends_with_parameter ? " get" : " ls");
  // POST on a path that ends with a parameter, and DELETE on one that does not, have no verb.
  if (op.Method == "POST") return ends_with_parameter ? "" : name + " create";
  if (op.Method == "PUT") return name + " update";
  if (op.Method == "PATCH") return name + " patch";
  // Any method not handled above ends up here, not just DELETE. The empty result equals no real
  // command name, so such a row must appear in the list of own names in
  // CommandNamesFollowTheSchemeExceptTheNamedOnes.
  return ends_with_parameter ? name + " rm" : "";
}

// Compares two options field by field, with lists compared by content rather than by address.
// `compare_help` set to false leaves out Desc alone; the deprecation texts are still compared. A
// field added to Option has to be added here too, or a difference in it goes unnoticed.
bool SameOption(const Option& a, const Option& b, bool compare_help = true) {
  return a.Name == b.Name && Texts(a.Aliases) == Texts(b.Aliases) && a.Typ == b.Typ &&
         Texts(a.Path) == Texts(b.Path) && a.AsArgument == b.AsArgument && a.Nullable == b.Nullable &&
         (!compare_help || a.Desc == b.Desc) && Texts(a.Values) == Texts(b.Values) &&
         a.Required == b.Required && a.Deprecated == b.Deprecated && a.Experimental == b.Experimental &&
         a.Hidden == b.Hidden && a.DeprecatedVersion == b.DeprecatedVersion &&
         a.DeprecatedSunset == b.DeprecatedSunset && a.DeprecatedDescription == b.DeprecatedDescription;
}

// Options must match position by position, so the same options in another order count as
// different. Two empty lists are equal, whether or not the row has the list at all, which is why
// RowsThatShareTheirOptions also compares HasQuery and HasBody.
bool SameOptions(OptionList a, OptionList b, bool compare_help = true) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (!SameOption(a[i], b[i], compare_help)) return false;
  }
  return true;
}

TEST(NamespacedTables, EveryTableHasItsStatedFigures) {
  // This is the per-table half of the figures. WholeGroupFiguresAddUp checks the totals over all
  // tables.
  for (const auto& t : Tables()) testing::CheckTable(t.figures);
}

TEST(NamespacedTables, EveryRowCarriesItsGroupAndNothingElse) {
  for (const auto& r : AllRows()) {
    const auto& op = r.op;
    // Names the row in each failure message of this pass, since the loop runs the same checks on
    // all rows.
    SCOPED_TRACE(std::string(op.Name));
    const auto& group = Tables()[r.table].group;
    EXPECT_EQ(std::vector<std::string_view>(op.Namespace.begin(), op.Namespace.end()), group);
    std::string words;
    // The space after each word makes the check below work on whole words: a name starting with
    // "corex" does not pass for the group "core".
    for (auto w : group) words += std::string(w) + " ";
    EXPECT_TRUE(op.Name.starts_with(words));
    EXPECT_FALSE(op.ShortDescription.empty());
    EXPECT_FALSE(op.LongDescription.empty());
    // None of these flags is set in these tables. A row that gains one, for example a deprecated
    // command, fails here and in the checks on the deprecation texts below.
    EXPECT_FALSE(op.HasBinaryResponse || op.Experimental || op.Private || op.Deprecated || op.Hidden);
    EXPECT_TRUE(op.DeprecatedVersion.empty() && op.DeprecatedSunset.empty() &&
                op.DeprecatedDescription.empty());
    EXPECT_TRUE(op.DeprecatedNames.empty());
    // The path list is always there; query and body lists only where the row has such options.
    EXPECT_NE(op.Options.Path.data(), nullptr);
    // A query list that is present but empty would fail here, as would a missing one that reports
    // options. The next line asks the same of the body.
    EXPECT_EQ(op.Options.HasQuery(), !op.Options.Query.empty());
    EXPECT_EQ(op.Options.HasBody(), !op.Options.Body.empty());
    // The content type follows from the body options alone, whatever the method is, so a POST row
    // without a body has an empty one.
    EXPECT_EQ(op.ContentType, op.Options.Body.empty() ? "" : "application/json");
  }
}

// Counts all properties into one map under readable keys and compares the whole map at the end. A
// key is created by its first hit, so a property that never occurs must be missing from `want`.
// That is how the test states, for example, that no query option is deprecated and that no option
// is nullable, experimental or hidden.
TEST(NamespacedTables, WholeGroupFiguresAddUp) {
  std::map<std::string, int> got;
  for (const auto& r : AllRows()) {
    const auto& op = r.op;
    ++got["rows"];
    ++got["method " + std::string(op.Method)];
    if (!op.ContentType.empty()) ++got["application/json"];
    if (op.IsListOperation) ++got["list operations"];
    if (op.Options.Path.empty()) ++got["rows without path options"];
    if (!op.Options.Path.empty()) ++got["rows with path options"];
    if (op.Options.HasQuery()) ++got["rows with query options"];
    if (op.Options.HasBody()) ++got["rows with body options"];
    // The first text becomes the start of the key, so the same property is counted apart for path,
    // query and body options.
    const std::pair<const char*, OptionList> lists[] = {
        {"path", op.Options.Path}, {"query", op.Options.Query}, {"body", op.Options.Body}};
    for (const auto& [kind, list] : lists) {
      for (const auto& o : list) {
        std::string k = kind;
        ++got[k + " options"];
        if (o.Required) ++got[k + " required"];
        if (o.AsArgument) ++got[k + " arguments"];
        if (!o.Aliases.empty()) ++got[k + " with an alias"];
        if (!o.Values.empty()) ++got[k + " with values"];
        if (o.Deprecated) ++got[k + " deprecated"];
        if (o.Desc.empty()) ++got[k + " without help"];
        if (o.Nullable || o.Experimental || o.Hidden) ++got[k + " nullable, experimental or hidden"];
        std::string typ(o.Typ);
        // A type made of several, such as "string|bool", is counted under one common key. The 8
        // body options found this way are the `value` options of the cases in JsonPatchBodies.
        ++got[k + " type " + (typ.find('|') == std::string::npos ? typ : "several")];
        for (auto e : o.Path) {
          // Counts path elements, not options: one option with the path "states", "[]",
          // "onEvents", "[]", "eventRefs", "[]" adds three.
          if (e == "[]") ++got[k + " []"];
          if (e == "{}") ++got[k + " {}"];
          // The full text is the key, so "-0" and "-0,1" are counted apart. The kind of option is
          // not part of the key.
          if (IsAlternative(e)) ++got["alternative " + std::string(e)];
        }
      }
    }
  }
  // The entries depend on each other, which helps when they are updated. The methods add up to 86
  // + 62 + 16 + 12 + 10 = 186 rows, rows with and without path options to 128 + 58 = 186, and the
  // body types to 437 + 64 + 52 + 6 + 8 = 567.
  const std::map<std::string, int> want = {
      {"rows", 186},
      {"method GET", 86},
      {"method POST", 62},
      {"method PUT", 16},
      {"method DELETE", 12},
      {"method PATCH", 10},
      {"application/json", 71},
      {"list operations", 25},
      {"rows without path options", 58},
      {"rows with path options", 128},
      {"rows with query options", 61},
      {"rows with body options", 71},
      {"path options", 147},
      {"query options", 232},
      {"body options", 567},
      {"path required", 147},
      {"query required", 7},
      {"body required", 262},
      {"path arguments", 111},
      {"path with an alias", 116},
      {"query with values", 36},
      {"body with values", 89},
      {"body deprecated", 2},
      // The options named as having no help text; see NamespacedTables.OptionsWithoutHelp.
      {"path without help", 3},
      {"body without help", 16},
      {"path type string", 147},
      {"query type string", 141},
      {"query type bool", 51},
      {"query type int", 40},
      {"body type string", 437},
      {"body type bool", 64},
      {"body type int", 52},
      {"body type unknown", 6},
      {"body type several", 8},
      {"body []", 344},
      {"query []", 12},
      {"body {}", 9},
      {"alternative -0", 44},
      {"alternative -1", 32},
      {"alternative -2", 3},
      {"alternative -3", 1},
      {"alternative -0,1", 4},
      {"alternative -0,1,2", 8},
      {"alternative -0,1,2,3", 6},
      {"alternative -0,1,2,3,4", 1},
      {"alternative -0,1,2,3,4,5", 1},
  };
  EXPECT_EQ(got, want);
}

TEST(NamespacedTables, OptionsWithoutHelp) {
  // An entry joins the row name and the option name, because the same option name may have help in
  // one row and none in another.
  std::set<std::string> got;
  for (const auto& r : AllRows()) {
    for (auto list : {r.op.Options.Path, r.op.Options.Query, r.op.Options.Body}) {
      for (const auto& o : list) {
        if (o.Desc.empty()) got.insert(std::string(r.op.Name) + " / " + std::string(o.Name));
      }
    }
  }
  // These 19 entries are the 3 path and 16 body options without help that WholeGroupFiguresAddUp
  // counts. An option that gets a help text must be removed here and subtracted there.
  const std::set<std::string> want = {
      "analytics odag-settings update / dynamicViewEnabled",
      "analytics odag-settings update / odagEnabled",
      "connectivity data-source endpoint filter / checkCredentials",
      "connectivity data-source endpoint filter / reloadId",
      "connectivity data-source endpoint filter / type",
      "data-governance data-contract dataset rm / datasetId",
      "data-governance data-contract dataset expectation ls / datasetId",
      "data-governance data-contract dataset expectation patch / datasetId",
      "data-governance data-product patch / op",
      "data-governance data-product patch / path",
      "data-governance data-product patch / value",
      "data-governance data-product activate / tags",
      "data-governance semantic-type create / activated",
      "data-governance semantic-type create / description",
      "data-governance semantic-type create / label",
      "data-governance semantic-type create / type",
      "data-governance semantic-type create / useForValidation",
      "data-governance semantic-type patch / op",
      "data-governance semantic-type patch / path",
  };
  EXPECT_EQ(got, want);
}

// Compares each command name with the one SchemeName derives from method and path, and lists those
// that differ. A new row that breaks the scheme fails until it is named here on purpose, and so
// does a listed row that starts to follow it.
TEST(NamespacedTables, CommandNamesFollowTheSchemeExceptTheNamedOnes) {
  std::set<std::string> own_names;
  int following = 0;
  for (const auto& r : AllRows()) {
    if (SchemeName(r.op) == r.op.Name) {
      ++following;
    } else {
      own_names.insert(std::string(r.op.Name));
    }
  }
  // Together with the 18 names below this covers all rows: 168 + 18 = 186.
  EXPECT_EQ(following, 168);
  const std::set<std::string> want = {
      "analytics odag-link cancreate get",
      "analytics odag-request app rm",
      "analytics odag-request reload-app",
      "analytics odag-request rename-app",
      "analytics odag-settings get",
      "analytics odag-settings canupdate get",
      "connectivity data-connection update-many",
      "connectivity data-source api-spec",
      "connectivity data-source settings get",
      "connectivity direct-access-agent restart",
      "connectivity direct-access-agent benchmark cancel",
      "connectivity direct-access-agent tool metrics-collector configuration",
      "core data-file change-space-batch",
      "core webhook event-types",
      "scheduling task resource-runs",
      "scheduling task graph subgraph",
      "scheduling task run last",
      "scheduling task run log",
  };
  EXPECT_EQ(own_names, want);
}

TEST(NamespacedTables, PathOptionsAreNamedAfterTheSegmentBeforeTheirParameter) {
  int with_alias = 0, without_alias = 0;
  for (const auto& r : AllRows()) {
    const auto& op = r.op;
    SCOPED_TRACE(std::string(op.Name));
    auto params = Parameters(op.PathTemplate);
    // Stops the test on a mismatch, because the loop below uses one index for both the options and
    // the parameters.
    ASSERT_EQ(op.Options.Path.size(), params.size());
    auto segments = Split(op.PathTemplate, '/');
    for (std::size_t i = 0; i < params.size(); ++i) {
      const auto& o = op.Options.Path[i];
      const auto& p = params[i];
      // The option's path holds the parameter's own name from the template, even where the option
      // is shown under another name.
      EXPECT_EQ(Texts(o.Path), std::vector<std::string>{p});
      EXPECT_EQ(o.Typ, "string");
      EXPECT_TRUE(o.Required);
      // The parameter comes from this same template, so it is found. The template starts with "/",
      // which puts an empty piece first, so there is also an element before the parameter for `at
      // - 1` to read.
      auto at = std::find(segments.begin(), segments.end(), "{" + p + "}");
      std::string want = p;
      // A parameter "id" after "webhooks" becomes "webhookId", while "appId" after "apps" stays
      // the same. The check is case-sensitive: "kID" ends in neither "id" nor "Id" and keeps its
      // name, as does "agentAction".
      if (p.ends_with("id") || p.ends_with("Id")) want = Singular(*(at - 1)) + "Id";
      EXPECT_EQ(o.Name, want);
      // An alias exists exactly when the option was renamed, and it is then the parameter's
      // original name.
      if (want == p) {
        EXPECT_TRUE(o.Aliases.empty()) << o.Name;
        ++without_alias;
      } else {
        EXPECT_EQ(Texts(o.Aliases), std::vector<std::string>{p});
        ++with_alias;
      }
    }
  }
  // The two counts cover all path options: 116 + 31 = 147.
  EXPECT_EQ(with_alias, 116);
  EXPECT_EQ(without_alias, 31);
}

// The argument is the last path option when the path ends with it; when the path goes on after a
// single parameter, unless a deeper row of the same table addresses one item below it.
TEST(NamespacedTables, ArgumentsFollowTheRule) {
  std::map<std::string, int> cases;
  // Templates are grouped by table, because the rule looks for deeper rows only within a row's own
  // table.
  std::vector<std::vector<std::string>> templates(Tables().size());
  for (const auto& r : AllRows()) templates[r.table].emplace_back(r.op.PathTemplate);
  // True if some template is `path` plus exactly one parameter segment. For "/a/b" the template
  // "/a/b/{c}" counts, but "/a/b/{c}/d" does not. The search for a further slash starts one past
  // the end of `path` to skip the slash in front of the brace.
  auto has_row_below = [&](std::size_t table, const std::string& path) {
    for (const auto& t : templates[table]) {
      if (t.starts_with(path + "/{") && t.find('/', path.size() + 1) == std::string::npos && t.ends_with("}"))
        return true;
    }
    return false;
  };
  for (const auto& r : AllRows()) {
    const auto& op = r.op;
    SCOPED_TRACE(std::string(op.Name));
    const auto& path = op.Options.Path;
    if (path.empty()) continue;
    // Path options before the last one are never the argument, however the path ends.
    for (std::size_t i = 0; i + 1 < path.size(); ++i) {
      EXPECT_FALSE(path[i].AsArgument);
      ++cases["not the last parameter"];
    }
    bool last_is_argument = path.back().AsArgument;
    std::string t(op.PathTemplate);
    // When the path ends with a parameter, the last option is the argument no matter how many
    // parameters come before it.
    if (t.ends_with("}")) {
      EXPECT_TRUE(last_is_argument);
      ++cases["path ends with the parameter"];
    } else if (path.size() == 1) {
      auto open = t.find('{');
      auto close = t.find('}', open);
      // Removes the parameter together with the slash before it: "/api/x/{id}/runs" becomes
      // "/api/x/runs".
      std::string without_parameter = t.substr(0, open - 1) + t.substr(close + 1);
      // A deeper row may address its item either with or without the parameter in its path, so
      // both forms are looked up. If one exists, the identifier stays a named option here, as with
      // automationId in "workflows automation run create".
      bool want = !has_row_below(r.table, t) && !has_row_below(r.table, without_parameter);
      EXPECT_EQ(last_is_argument, want);
      ++cases[want ? "one parameter, path goes on, argument" : "one parameter, path goes on, no argument"];
    } else {
      EXPECT_FALSE(last_is_argument);
      ++cases["several parameters, path goes on"];
    }
  }
  // Leaving out "not the last parameter", the cases cover each row with path options once: 52 + 59
  // + 8 + 9 = 128. The first two are the ones with an argument, 52 + 59 = 111, and the 19 earlier
  // parameters bring the sum to 147 path options. All three results also appear in
  // WholeGroupFiguresAddUp.
  const std::map<std::string, int> want = {
      {"path ends with the parameter", 52},
      {"one parameter, path goes on, argument", 59},
      {"one parameter, path goes on, no argument", 8},
      {"several parameters, path goes on", 9},
      {"not the last parameter", 19},
  };
  EXPECT_EQ(cases, want);
}

TEST(NamespacedTables, QueryAndBodyOptionsAreNamedAfterTheirJsonPath) {
  std::set<std::string> prefixed;
  int following = 0;
  for (const auto& r : AllRows()) {
    for (auto list : {r.op.Options.Query, r.op.Options.Body}) {
      for (const auto& o : list) {
        // Aliases and arguments belong to path options. Query and body options have neither.
        EXPECT_TRUE(o.Aliases.empty()) << o.Name;
        EXPECT_FALSE(o.AsArgument) << o.Name;
        // Joins the property names in the path with "-" and skips the markers, so "start", "-0",
        // "schedule", "-1", "cron", "-1", "expression" gives "start-schedule-cron-expression".
        std::string want;
        for (auto e : o.Path) {
          if (!IsMarker(e)) want.append(want.empty() ? "" : "-").append(e);
        }
        if (o.Name == want) {
          ++following;
        } else {
          prefixed.insert(std::string(r.op.Name) + " / " + std::string(o.Name));
          // The only other form allowed puts the singular of the module name in front: in the
          // module "webhooks" the path "headers", "{}" gives "webhook-headers". The path itself is
          // not changed by this.
          EXPECT_EQ(o.Name, Singular(r.op.ModuleName) + "-" + want);
        }
      }
    }
  }
  // With the three prefixed names this covers all query and body options: 796 + 3 = 799 = 232 +
  // 567.
  EXPECT_EQ(following, 796);
  EXPECT_EQ(prefixed, (std::set<std::string>{"core webhook create / webhook-headers",
                                             "core webhook update / webhook-headers",
                                             "workflows automation run create / automation-context"}));
}

// Collects how often each query option name is used, in how many tables, with which types and how
// often it is required, then checks the names listed in `cases`. Names that are not listed are
// collected but not checked.
TEST(NamespacedTables, RecurringQueryOptions) {
  struct Use {
    int rows = 0;
    // A set, so several rows of one table count as one table.
    std::set<std::size_t> tables;
    std::map<std::string, int> types;
    int required = 0;
  };
  std::map<std::string, Use> uses;
  for (const auto& r : AllRows()) {
    for (const auto& o : r.op.Options.Query) {
      // The first use of a name creates its entry, with the counters starting at 0 through the
      // defaults in Use.
      auto& u = uses[std::string(o.Name)];
      ++u.rows;
      u.tables.insert(r.table);
      ++u.types[std::string(o.Typ)];
      u.required += o.Required;
    }
  }
  struct Case {
    std::string name;
    int rows;
    std::size_t tables;
    std::map<std::string, int> types;
    int required;
  };
  // Each line gives the name, the number of rows, the number of tables, the rows per type and the
  // number of required uses. The types add up to the rows: `page` is a string in 14 rows and an
  // int in 5, which makes 19.
  const Case cases[] = {
      {"limit", 28, 17, {{"int", 28}}, 0},
      {"sort", 26, 16, {{"string", 26}}, 0},
      {"page", 19, 10, {{"string", 14}, {"int", 5}}, 0},
      {"filter", 18, 10, {{"string", 18}}, 1},
      {"type", 7, 3, {{"string", 7}}, 0},
      {"spaceId", 6, 3, {{"string", 6}}, 1},
      {"next", 5, 4, {{"string", 4}, {"int", 1}}, 0},
      {"prev", 5, 4, {{"string", 4}, {"int", 1}}, 0},
      {"cursor", 4, 3, {{"string", 4}}, 0},
      {"byCredentialName", 5, 2, {{"bool", 5}}, 0},
      {"level", 4, 2, {{"int", 3}, {"string", 1}}, 0},
      {"name", 3, 3, {{"string", 3}}, 0},
      {"fields", 3, 2, {{"string", 3}}, 0},
      {"appId", 2, 2, {{"string", 2}}, 0},
      {"personal", 2, 2, {{"bool", 2}}, 0},
      {"includeDisabled", 2, 2, {{"bool", 2}}, 0},
      {"listAll", 2, 2, {{"bool", 2}}, 0},
      {"offset", 1, 1, {{"int", 1}}, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A name that no row has any longer gets a new entry with zeros here, so it shows up as failed
    // counts.
    const auto& u = uses[c.name];
    EXPECT_EQ(u.rows, c.rows);
    EXPECT_EQ(u.tables.size(), c.tables);
    EXPECT_EQ(u.types, c.types);
    EXPECT_EQ(u.required, c.required);
  }
  // `type` always comes with allowed values.
  for (const auto& r : AllRows()) {
    if (auto* o = FindOption(r.op.Options.Query, "type")) {
      EXPECT_FALSE(o->Values.empty()) << r.op.Name;
    }
  }
}

// Sort values name fields bare, with "+" or with "-" in front; the forms present per option vary.
TEST(NamespacedTables, SortValueForms) {
  std::map<std::string, int> kinds;
  for (const auto& r : AllRows()) {
    const auto* o = FindOption(r.op.Options.Query, "sort");
    if (o == nullptr) continue;
    // The sign is stripped before a value is stored, so the three sets hold field names and can be
    // compared directly. Being sets, they ignore the order of the values.
    std::set<std::string> bare, plus, minus;
    for (auto v : o->Values) {
      if (v.starts_with("+")) {
        plus.emplace(v.substr(1));
      } else if (v.starts_with("-")) {
        minus.emplace(v.substr(1));
      } else {
        bare.emplace(v);
      }
    }
    if (o->Values.empty()) {
      ++kinds["none"];
    } else if (bare.empty()) {
      // Without bare values, each field has to be offered in both directions.
      EXPECT_EQ(plus, minus) << r.op.Name;
      ++kinds["+ and -"];
    } else {
      // When bare values occur, each field must come in all three forms. "creationTime",
      // "+creationTime" and "-creationTime" leave the same single field in each set, while a field
      // lacking one form fails.
      EXPECT_EQ(plus, bare) << r.op.Name;
      EXPECT_EQ(minus, bare) << r.op.Name;
      ++kinds["all three"];
    }
  }
  // The kinds add up to the 26 rows with a `sort` option that RecurringQueryOptions states: 15 + 8
  // + 3.
  EXPECT_EQ(kinds, (std::map<std::string, int>{{"all three", 15}, {"+ and -", 8}, {"none", 3}}));
}

TEST(NamespacedTables, ListOperations) {
  // The flag and the name are separate facts: a command may end in "ls" without being a list
  // operation, and the other way round. Each set pins down one side.
  std::set<std::string> lists, ls_but_not_list;
  for (const auto& r : AllRows()) {
    const auto& op = r.op;
    if (op.IsListOperation) {
      lists.insert(std::string(op.Name));
      EXPECT_EQ(op.Method, "GET") << op.Name;
      EXPECT_FALSE(op.PathTemplate.ends_with("}")) << op.Name;
    } else if (op.Name.ends_with(" ls")) {
      ls_but_not_list.insert(std::string(op.Name));
    }
  }
  EXPECT_EQ(lists.size(), 25u);
  EXPECT_EQ(ls_but_not_list.size(), 25u);
  int ending_in_ls = 0;
  for (const auto& n : lists) ending_in_ls += n.ends_with(" ls");
  // The two list operations without "ls" at the end are the ones named below, 23 + 2 = 25. With
  // the 25 that are not list operations, 23 + 25 = 48 names end in "ls".
  EXPECT_EQ(ending_in_ls, 23);
  EXPECT_TRUE(lists.contains("core webhook event-types"));
  EXPECT_TRUE(lists.contains("scheduling task resource-runs"));
  for (auto n :
       {"analytics change-store ls", "analytics odag-link ls", "alerting sharing-task task-execution ls",
        "connectivity data-source ls", "scheduling task graph ancestor ls", "core auth-settings ls",
        "workflows automation run debug ls", "data-governance semantic-type ls"}) {
    EXPECT_TRUE(ls_but_not_list.contains(n)) << n;
  }
}

TEST(NamespacedTables, TaskTableFigures) {
  int required = 0, arguments = 0, lists = 0;
  // Reads this one table straight from its function, so the totals cover path, query and body
  // options of the scheduling tasks alone.
  for (const auto& op : scheduling::GetTasksOperations()) {
    lists += op.IsListOperation;
    for (auto list : {op.Options.Path, op.Options.Query, op.Options.Body}) {
      for (const auto& o : list) {
        required += o.Required;
        arguments += o.AsArgument;
      }
    }
  }
  EXPECT_EQ(required, 71);
  EXPECT_EQ(arguments, 16);
  EXPECT_EQ(lists, 5);
}

// Some rows take exactly the same options. The test holds such pairs together, so that an edit to
// one row that should reach the other as well is noticed.
TEST(NamespacedTables, RowsThatShareTheirOptions) {
  struct Case {
    std::string_view a, b;
    // False where the two rows have the same options but word their help differently.
    bool help_too;
  };
  const Case whole[] = {
      {"analytics reload get", "analytics reload cancel", true},
      {"analytics odag-request app rm", "analytics odag-request selection ls", true},
      {"connectivity data-credential rm", "connectivity data-credential get", true},
      {"connectivity data-source api-spec", "connectivity data-source settings get", true},
      {"connectivity direct-access-agent connector file-connector file allowed-path ls",
       "connectivity direct-access-agent connector odbc-connector file custom-data-type-mapping ls", true},
      {"connectivity direct-access-agent connector file-connector file allowed-path ls",
       "connectivity direct-access-agent tool metrics-collector configuration", true},
      {"core data-file rm", "core data-file get", true},
      {"core ip-policy rm", "core ip-policy get", true},
      {"core webhook rm", "core webhook get", true},
      {"data-governance data-contract dataset rm", "data-governance data-contract dataset expectation ls",
       true},
      {"workflows automation-connection get", "workflows automation-connection check", true},
      {"workflows automation-connector get", "workflows automation-connector webhook configuration ls", true},
      {"workflows automation rm", "workflows automation enable", true},
      {"workflows automation run export", "workflows automation run debug ls", true},
      {"scheduling task rm", "scheduling task get", false},
      {"scheduling task rm", "scheduling task run last", false},
      {"workflows automation change-owner", "workflows automation move", false},
  };
  for (const auto& c : whole) {
    SCOPED_TRACE(std::string(c.a) + " / " + std::string(c.b));
    const auto& a = Find(c.a).Options;
    const auto& b = Find(c.b).Options;
    EXPECT_TRUE(SameOptions(a.Path, b.Path, c.help_too));
    EXPECT_TRUE(SameOptions(a.Query, b.Query, c.help_too));
    EXPECT_TRUE(SameOptions(a.Body, b.Body, c.help_too));
    // SameOptions cannot tell a missing list from an empty one, so presence is compared
    // separately.
    EXPECT_EQ(a.HasQuery(), b.HasQuery());
    EXPECT_EQ(a.HasBody(), b.HasBody());
  }
  // Where only the help differs, it does differ.
  EXPECT_NE(Find("scheduling task get").Options.Path[0].Desc,
            Find("scheduling task rm").Options.Path[0].Desc);
  // Only the first option is looked at, which is enough to show that leaving out the help in the
  // comparison above is needed for this pair.
  EXPECT_NE(Find("workflows automation move").Options.Body[0].Desc,
            Find("workflows automation change-owner").Options.Body[0].Desc);
  EXPECT_EQ(Find("workflows automation move").ShortDescription,
            Find("workflows automation change-owner").ShortDescription);
  EXPECT_EQ(Find("workflows automation move").LongDescription,
            Find("workflows automation change-owner").LongDescription);

  // The task definition: the same 71 body options on create and replace.
  const auto& create = Find("scheduling task create").Options;
  // Unlike the loop above, this compares the bodies only. The rows differ in their path options:
  // replacing needs a taskId and creating has none.
  const auto& update = Find("scheduling task update").Options;
  EXPECT_EQ(create.Body.size(), 71u);
  // The help is compared as well, since compare_help defaults to true. A changed text must
  // therefore be changed for both rows.
  EXPECT_TRUE(SameOptions(create.Body, update.Body));
  EXPECT_TRUE(create.Path.empty());
  EXPECT_EQ(Names(update.Path), std::vector<std::string>{"taskId"});

  // The webhook bodies: update is create without its last option, origin.
  const auto& hook_create = Find("core webhook create").Options.Body;
  const auto& hook_update = Find("core webhook update").Options.Body;
  // Stops on a wrong size, so that back() and the index in the loop below stay inside the list.
  // The loop runs over the 13 options of the update, which all have a counterpart among these 14.
  ASSERT_EQ(hook_create.size(), 14u);
  EXPECT_EQ(hook_create.back().Name, "origin");
  EXPECT_EQ(hook_update.size(), 13u);
  // Compares names and order only. Other properties may differ between the two rows.
  for (std::size_t i = 0; i < hook_update.size(); ++i) EXPECT_EQ(hook_update[i].Name, hook_create[i].Name);

  // The JSON Patch bodies of data connections and data credentials are the same.
  EXPECT_TRUE(SameOptions(Find("connectivity data-connection patch").Options.Body,
                          Find("connectivity data-credential patch").Options.Body));

  // The link bodies differ only by ownerId.
  auto link_create = Names(Find("analytics odag-link create").Options.Body);
  auto link_update = Names(Find("analytics odag-link update").Options.Body);
  EXPECT_EQ(link_create.size(), 39u);
  EXPECT_EQ(link_update.size(), 40u);
  // Taking ownerId out of the 40 names leaves 39 in their old order, so the comparison below also
  // shows that the other options stand in the same sequence in both rows.
  link_update.erase(std::find(link_update.begin(), link_update.end(), "ownerId"));
  EXPECT_EQ(link_create, link_update);
}

// The other tests look rows up by name and would not notice a changed order. This one compares the
// sequence of names, in full for two tables and in part for two more.
TEST(NamespacedTables, RowOrderInsideTables) {
  auto names = [](std::vector<Operation> ops) {
    std::vector<std::string> out;
    for (const auto& op : ops) out.emplace_back(op.Name);
    return out;
  };
  EXPECT_EQ(names(analytics::GetAppsOperations()),
            (std::vector<std::string>{
                "analytics app evaluation compare get", "analytics app evaluation compare download",
                "analytics app evaluation get", "analytics app evaluation download", "analytics app restore",
                "analytics app evaluation ls", "analytics app evaluation create"}));
  EXPECT_EQ(
      names(data_governance::GetDataProductsOperations()),
      (std::vector<std::string>{
          "data-governance data-product create", "data-governance data-product generate-provider-url",
          "data-governance data-product rm", "data-governance data-product get",
          "data-governance data-product patch", "data-governance data-product activate",
          "data-governance data-product compute-datasets-data-quality",
          "data-governance data-product deactivate", "data-governance data-product export-documentation",
          "data-governance data-product move", "data-governance data-product changelog ls"}));
  auto connections = names(connectivity::GetDataConnectionsOperations());
  // Skips the first five of the nine rows and pins the last four.
  EXPECT_EQ(std::vector<std::string>(connections.begin() + 5, connections.end()),
            (std::vector<std::string>{"connectivity data-connection rm", "connectivity data-connection get",
                                      "connectivity data-connection patch",
                                      "connectivity data-connection update"}));
  // Checks a single position: this row stands third in its table.
  EXPECT_EQ(names(core::GetWebhooksOperations())[2], "core webhook event-types");
}

TEST(NamespacedTables, ListRowWithRepeatableQueryOptions) {
  const auto& op = Find("analytics discovery-agent adaptive-card ls");
  EXPECT_EQ(op.ModuleName, "adaptive-cards");
  EXPECT_EQ(op.PathTemplate, "/api/analytics/discovery-agent/adaptive-cards");
  EXPECT_EQ(op.Method, "GET");
  EXPECT_EQ(op.ContentType, "");
  EXPECT_TRUE(op.IsListOperation);
  EXPECT_EQ(Texts(op.Namespace), (std::vector<std::string>{"analytics", "discovery-agent"}));
  EXPECT_TRUE(op.Options.Path.empty());
  EXPECT_FALSE(op.Options.HasBody());
  EXPECT_EQ(Names(op.Options.Query),
            (std::vector<std::string>{"analysisTypes", "appIds", "breakdowns", "categories",
                                      "comparisonPeriods", "dimensions", "limit", "measures", "metricIds",
                                      "next", "prev", "sort", "timeRangeEnd", "timeRangeStart", "type"}));
  int repeatable = 0;
  // An option is taken as repeatable when its path ends in "[]". The check for an empty path has
  // to come first, because back() must not be called on an empty list.
  for (const auto& o : op.Options.Query) repeatable += !o.Path.empty() && o.Path.back() == "[]";
  EXPECT_EQ(repeatable, 8);
  const auto* analysis = FindOption(op.Options.Query, "analysisTypes");
  ASSERT_NE(analysis, nullptr);
  EXPECT_EQ(Texts(analysis->Path), (std::vector<std::string>{"analysisTypes", "[]"}));
  EXPECT_EQ(Texts(analysis->Values),
            (std::vector<std::string>{"recordHigh", "recordLow", "aboveModel", "belowModel", "spikesUp",
                                      "spikesDown", "newBaseLine", "trendChanges"}));
  // This is the one int `next` that RecurringQueryOptions counts beside four string ones.
  EXPECT_EQ(FindOption(op.Options.Query, "next")->Typ, "int");
  // The comparison includes the order, so the bare form must come first here. Other rows use other
  // orders, as the second half of this test shows.
  EXPECT_EQ(Texts(FindOption(op.Options.Query, "sort")->Values),
            (std::vector<std::string>{"creationTime", "+creationTime", "-creationTime"}));
  // The limits and formats of the help texts reach the help.
  EXPECT_NE(FindOption(op.Options.Query, "limit")->Desc.find("1 to 100"), std::string_view::npos);
  EXPECT_NE(FindOption(op.Options.Query, "timeRangeEnd")->Desc.find("ISO 8601"), std::string_view::npos);

  const auto& executions = Find("alerting sharing-task task-execution ls");
  // A command ending in "ls" that is not a list operation. It is also named in ListOperations.
  EXPECT_FALSE(executions.IsListOperation);
  ASSERT_EQ(executions.Options.Path.size(), 1u);
  // The path goes on after its single parameter and the option is still not the argument, which is
  // the exception described at ArgumentsFollowTheRule.
  EXPECT_FALSE(executions.Options.Path[0].AsArgument);
  const auto* sort = FindOption(executions.Options.Query, "sort");
  ASSERT_NE(sort, nullptr);
  EXPECT_EQ(Texts(sort->Path), (std::vector<std::string>{"sort", "[]"}));
  EXPECT_EQ(Texts(sort->Values), (std::vector<std::string>{"status", "-status", "+status", "startedAt",
                                                           "-startedAt", "+startedAt"}));
}

TEST(NamespacedTables, BodyWithTwoShapes) {
  const auto& op = Find("connectivity data-connection create");
  EXPECT_EQ(op.Method, "POST");
  EXPECT_EQ(op.PathTemplate, "/api/connectivity/data-connections");
  EXPECT_EQ(op.ContentType, "application/json");
  EXPECT_TRUE(op.Options.Path.empty());
  EXPECT_FALSE(op.Options.HasQuery());
  ASSERT_EQ(op.Options.Body.size(), 20u);
  std::map<std::string, int> alternatives;
  // Reads the first path element of each body option, which is the alternative marker in this row.
  // An option without one would add a key of its own and fail the comparison below.
  for (const auto& o : op.Options.Body) ++alternatives[std::string(o.Path[0])];
  // "-0,1" marks options that belong to both shapes, so the first shape has 14 + 4 = 18 options
  // and the second 2 + 4 = 6. Each option is listed once, 14 + 2 + 4 = 20.
  EXPECT_EQ(alternatives, (std::map<std::string, int>{{"-0", 14}, {"-1", 2}, {"-0,1", 4}}));
  const auto* tags = FindOption(op.Options.Body, "tags");
  ASSERT_NE(tags, nullptr);
  EXPECT_EQ(Texts(tags->Path), (std::vector<std::string>{"-0,1", "tags", "[]"}));
  const auto* props = FindOption(op.Options.Body, "connectionProperties");
  ASSERT_NE(props, nullptr);
  // "unknown" is the type given to this property, which belongs to the second shape only.
  EXPECT_EQ(props->Typ, "unknown");
  EXPECT_TRUE(props->Required);
  EXPECT_EQ(Texts(props->Path), (std::vector<std::string>{"-1", "connectionProperties"}));
  const auto* logon = FindOption(op.Options.Body, "kLogOn");
  ASSERT_NE(logon, nullptr);
  // The allowed values hold numbers and names side by side, all as texts.
  EXPECT_EQ(Texts(logon->Values),
            (std::vector<std::string>{"0", "1", "LOG_ON_SERVICE_USER", "LOG_ON_CURRENT_USER"}));
  const auto* arch = FindOption(op.Options.Body, "kArchitecture");
  ASSERT_NE(arch, nullptr);
  EXPECT_EQ(arch->Typ, "int");
  // The values are texts even though the type is int.
  EXPECT_EQ(Texts(arch->Values), (std::vector<std::string>{"0", "1"}));

  // The replacing row holds two kID options: the argument and a body property.
  const auto& update = Find("connectivity data-connection update");
  ASSERT_EQ(update.Options.Path.size(), 1u);
  EXPECT_EQ(update.Options.Path[0].Name, "kID");
  EXPECT_TRUE(update.Options.Path[0].AsArgument);
  // The parameter already has the name of the option, so there is nothing to keep as an alias.
  EXPECT_TRUE(update.Options.Path[0].Aliases.empty());
  // The same name occurs in both lists of this row, so the lookup has to be done in the body list.
  // Code that merges the lists by name would lose one of the two.
  const auto* body_id = FindOption(update.Options.Body, "kID");
  ASSERT_NE(body_id, nullptr);
  EXPECT_TRUE(body_id->Required);
  // The same property is optional when a data credential is replaced, so the two rows cannot share
  // this option.
  EXPECT_FALSE(FindOption(Find("connectivity data-credential update").Options.Body, "kID")->Required);
}

TEST(NamespacedTables, TaskDefinitionWithNestedAlternativesAndMaps) {
  const auto& body = Find("scheduling task create").Options.Body;
  struct Case {
    std::string_view name, typ;
    std::vector<std::string> path;
    bool required;
  };
  // The markers can stand at any depth and more than once. Each name is its path without them, and
  // "start-schedule" and "start-schedule-cron-expression" show one property as a plain string in
  // alternative "-0" and as an object in "-1".
  const Case cases[] = {
      {"start-schedule-cron-expression",
       "string",
       {"start", "-0", "schedule", "-1", "cron", "-1", "expression"},
       true},
      {"start-schedule", "string", {"start", "-0", "schedule", "-0"}, true},
      {"metadata-orchestration-attrs", "string", {"metadata", "orchestration", "attrs", "{}"}, false},
      {"states-onEvents-eventRefs", "string", {"states", "[]", "onEvents", "[]", "eventRefs", "[]"}, true},
      {"states-onEvents-actions-functionRef-arguments",
       "unknown",
       {"states", "[]", "onEvents", "[]", "actions", "[]", "functionRef", "-1", "arguments"},
       false},
      {"metadata-trigger-type", "int", {"metadata", "trigger", "type"}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.name));
    const auto* o = FindOption(body, c.name);
    ASSERT_NE(o, nullptr);
    EXPECT_EQ(o->Typ, c.typ);
    EXPECT_EQ(Texts(o->Path), c.path);
    EXPECT_EQ(o->Required, c.required);
  }
  EXPECT_EQ(Texts(FindOption(body, "metadata-trigger-type")->Values),
            (std::vector<std::string>{"0", "1", "2", "3", "4"}));
  EXPECT_EQ(Texts(FindOption(body, "events-type")->Values),
            (std::vector<std::string>{"com.kivo.v1.task.run.finished", "com.kivo/active-analytics-orch"}));
  int required = 0;
  for (const auto& o : body) required += o.Required;
  // 23 of the 71 body options.
  EXPECT_EQ(required, 23);
  // Query and body options stand in byte order of their names here.
  for (const auto& r : AllRows()) {
    if (r.op.ModuleName != "tasks") continue;
    for (auto list : {r.op.Options.Query, r.op.Options.Body}) {
      auto names = Names(list);
      // Strings compare byte by byte, so capitals come before small letters and a name comes
      // before its own extensions: "start-schedule" before "start-schedule-cron-expression".
      EXPECT_TRUE(std::is_sorted(names.begin(), names.end())) << r.op.Name;
    }
  }

  const auto* sort = FindOption(Find("scheduling task ls").Options.Query, "sort");
  ASSERT_NE(sort, nullptr);
  // The size is asserted first because front() and back() need a list that is not empty. Only the
  // two ends are compared, not the values between them.
  ASSERT_EQ(sort->Values.size(), 28u);
  EXPECT_EQ(sort->Values.front(), "+createdAt");
  EXPECT_EQ(sort->Values.back(), "-triggerType");
  EXPECT_EQ(Texts(FindOption(Find("scheduling task run ls").Options.Query, "sort")->Values),
            (std::vector<std::string>{"+startedAt", "-startedAt", "+endedAt", "-endedAt", "+status",
                                      "-status", "+taskId", "-taskId", "+actionId", "-actionId"}));
  const auto* recurrence =
      FindOption(Find("scheduling task resource reload on-time-schedule").Options.Body, "recurrence");
  ASSERT_NE(recurrence, nullptr);
  EXPECT_TRUE(recurrence->Required);
  // Looks for short pieces of the help rather than the full text, so the wording may change as
  // long as these limits are still mentioned.
  for (auto limit : {"RFC 5545", "COUNT is at most 100", "548 for DAILY", "SECONDLY is refused"}) {
    EXPECT_NE(recurrence->Desc.find(limit), std::string_view::npos) << limit;
  }
}

// Each patch body is a list of operations with `op`, `path` and `value`. The rows differ in the
// operations they allow, in the types a value may have and in whether the value is required.
TEST(NamespacedTables, JsonPatchBodies) {
  struct Case {
    // `value_marker` is the last element of the value's path and lists the alternatives that a
    // value can take.
    std::string_view row, value_type, value_marker;
    std::vector<std::string> ops;
    bool value_required;
  };
  // The number of types and the number of alternatives need not match: "core auth-settings patch"
  // has three types and four alternatives. A required value occurs only where "replace" is the
  // sole operation, but not in each such row, as "data-governance data-product patch" shows.
  const Case cases[] = {
      {"connectivity data-connection patch",
       "string|bool|int|unknown",
       "-0,1,2,3",
       {"add", "replace", "remove"},
       false},
      {"connectivity data-credential patch",
       "string|bool|int|unknown",
       "-0,1,2,3",
       {"add", "replace", "remove"},
       false},
      {"core auth-settings patch", "int|bool|string", "-0,1,2,3", {"replace"}, true},
      {"core ip-policy patch", "string|bool", "-0,1,2", {"replace"}, true},
      {"core webhook patch", "bool|int|unknown|string", "-0,1,2,3,4", {"add", "remove", "replace"}, false},
      {"data-governance data-product patch", "string|unknown", "-0,1,2", {"replace"}, false},
      {"data-governance semantic-type patch", "string|bool|unknown", "-0,1,2", {"replace"}, false},
      {"scheduling task patch",
       "string|int|bool|unknown",
       "-0,1,2,3,4,5",
       {"add", "remove", "replace", "move", "copy"},
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.row));
    const auto& body = Find(c.row).Options.Body;
    // Fixes the order of the three options, so that the indexes 0, 1 and 2 below are valid and
    // mean these names.
    ASSERT_EQ(Names(body), (std::vector<std::string>{"op", "path", "value"}));
    // The path starts with "[]" because the body itself is an array, with no property name around
    // it.
    EXPECT_EQ(Texts(body[0].Path), (std::vector<std::string>{"[]", "op"}));
    EXPECT_EQ(Texts(body[0].Values), c.ops);
    EXPECT_TRUE(body[0].Required && body[1].Required);
    EXPECT_EQ(Texts(body[1].Path), (std::vector<std::string>{"[]", "path"}));
    EXPECT_EQ(body[2].Typ, c.value_type);
    EXPECT_EQ(Texts(body[2].Path), (std::vector<std::string>{"[]", "value", std::string(c.value_marker)}));
    EXPECT_EQ(body[2].Required, c.value_required);
  }
  // The one patch body whose value has a plain type restricts its paths to 47 properties.
  const auto& agent = Find("connectivity direct-access-agent configuration patch").Options.Body;
  ASSERT_EQ(agent.size(), 3u);
  EXPECT_EQ(agent[2].Typ, "string");
  // With a single type there is no alternative marker after "value".
  EXPECT_EQ(Texts(agent[2].Path), (std::vector<std::string>{"[]", "value"}));
  ASSERT_EQ(agent[1].Values.size(), 47u);
  EXPECT_EQ(agent[1].Values.front(), "AGENT_LOG_LEVEL");
  // A sample from the middle, the 27th of 47. Together with the first and last value it catches an
  // entry that is added or removed in one half and made up for in the other.
  EXPECT_EQ(agent[1].Values[26], "OVERRIDE_CHUNKS_CACHE_DIR");
  EXPECT_EQ(agent[1].Values.back(), "BENCHMARK_RETENTION_CLEANUP_BATCH_SIZE");
  EXPECT_EQ(Texts(Find("core webhook patch").Options.Body[1].Values).size(), 13u);
}

TEST(NamespacedTables, DeprecatedOptionsAndPrefixedNames) {
  // These two rows hold the 2 deprecated body options that WholeGroupFiguresAddUp counts.
  for (auto row : {"workflows automation create", "workflows automation update"}) {
    SCOPED_TRACE(row);
    const auto& op = Find(row);
    // Deprecation is kept per option: the command itself stays current.
    EXPECT_FALSE(op.Deprecated);
    const auto* o = FindOption(op.Options.Body, "schedules-interval");
    ASSERT_NE(o, nullptr);
    EXPECT_EQ(o->Typ, "int");
    EXPECT_EQ(Texts(o->Path), (std::vector<std::string>{"schedules", "[]", "interval"}));
    EXPECT_TRUE(o->Deprecated);
    EXPECT_FALSE(o->Required);
    EXPECT_EQ(o->DeprecatedVersion, "2026-11");
    EXPECT_EQ(o->DeprecatedSunset, "2027-11");
    EXPECT_EQ(o->DeprecatedDescription, "Scheduling is now managed through the recurrence field.");
    EXPECT_EQ(FindOption(op.Options.Body, "workspace")->Typ, "unknown");
  }
  // The name is required on create but not on update, so the two bodies are not interchangeable.
  EXPECT_TRUE(FindOption(Find("workflows automation create").Options.Body, "name")->Required);
  EXPECT_FALSE(FindOption(Find("workflows automation update").Options.Body, "name")->Required);

  const auto& run = Find("workflows automation run create");
  const auto* context = FindOption(run.Options.Body, "automation-context");
  ASSERT_NE(context, nullptr);
  // The prefix is part of the option name only. The path still says "context", the plain property
  // name.
  EXPECT_EQ(Texts(context->Path), std::vector<std::string>{"context"});
  EXPECT_TRUE(context->Required);
  EXPECT_EQ(Texts(context->Values), std::vector<std::string>{"api"});
  // The option can be found under its prefixed name alone, not under the bare property name as
  // well.
  EXPECT_EQ(FindOption(run.Options.Body, "context"), nullptr);

  const auto* headers = FindOption(Find("core webhook create").Options.Body, "webhook-headers");
  ASSERT_NE(headers, nullptr);
  // "{}" marks a map with free keys, and it is left out of the option name just as "[]" is. The
  // encryptedHeaders option below has the same shape but carries no prefix.
  EXPECT_EQ(Texts(headers->Path), (std::vector<std::string>{"headers", "{}"}));
  const auto* encrypted = FindOption(Find("core webhook create").Options.Body, "encryptedHeaders");
  ASSERT_NE(encrypted, nullptr);
  EXPECT_EQ(Texts(encrypted->Path), (std::vector<std::string>{"encryptedHeaders", "{}"}));

  const auto* file = FindOption(Find("data-governance semantic-type import").Options.Body, "file");
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(file->Typ, "unknown");
  EXPECT_TRUE(file->Required);
  EXPECT_EQ(Texts(file->Path), std::vector<std::string>{"file"});
}

TEST(NamespacedTables, RowsWithoutBodyOrWithoutOptions) {
  // POST and PUT rows that send no body carry no content type.
  for (auto name :
       {"analytics reload cancel", "analytics odag-request update", "core webhook delivery resend",
        "connectivity direct-access-agent restart", "connectivity direct-access-agent benchmark create",
        "data-governance data-product generate-provider-url", "scheduling task start",
        "workflows automation run stop"}) {
    SCOPED_TRACE(name);
    const auto& op = Find(name);
    // The rows listed differ in method, so either is accepted. What matters is that both go
    // without a body.
    EXPECT_TRUE(op.Method == "POST" || op.Method == "PUT");
    EXPECT_EQ(op.ContentType, "");
    EXPECT_FALSE(op.Options.HasBody());
  }
  for (auto name : {"core webhook event-types", "core auth-settings ls", "analytics odag-settings get",
                    "connectivity data-source endpoint ls", "workflows automation settings ls"}) {
    SCOPED_TRACE(name);
    const auto& op = Find(name);
    // The path list is present although it is empty. The query and body lists of these rows are
    // absent, which is what HasQuery and HasBody report below.
    EXPECT_NE(op.Options.Path.data(), nullptr);
    EXPECT_TRUE(op.Options.Path.empty());
    EXPECT_FALSE(op.Options.HasQuery());
    EXPECT_FALSE(op.Options.HasBody());
  }
  const auto& action = Find("analytics odag-request update");
  const auto* a = FindOption(action.Options.Query, "action");
  ASSERT_NE(a, nullptr);
  // The row sends no body, as checked above, and takes its action as a required query option
  // instead.
  EXPECT_TRUE(a->Required);
  EXPECT_EQ(Texts(a->Values),
            (std::vector<std::string>{"cancel", "pause", "resume", "ackcancel", "ackfailure"}));
}

// Checks the outcome of ArgumentsFollowTheRule on chosen rows against written-out values, so a
// mistake in how that test works out its expectation does not go unseen.
TEST(NamespacedTables, ArgumentSpotChecks) {
  struct Case {
    std::string_view row;
    std::vector<std::string> path_options;
    std::string argument;  // empty: none
  };
  // The first two rows have the same path options and differ in the argument: one has compareId as
  // its argument, the other has none.
  const Case cases[] = {
      {"analytics app evaluation compare get", {"evaluationId", "compareId"}, "compareId"},
      {"analytics app evaluation compare download", {"evaluationId", "compareId"}, ""},
      {"analytics app evaluation ls", {"appId"}, ""},
      {"analytics app restore", {"appId"}, "appId"},
      {"analytics change-store change ls", {"change-storeId"}, "change-storeId"},
      {"connectivity direct-access-agent restart", {"direct-access-agentId", "agentAction"}, "agentAction"},
      {"connectivity direct-access-agent connector file get",
       {"direct-access-agentId", "connectorType", "fileType"},
       "fileType"},
      {"core webhook delivery get", {"webhookId", "deliveryId"}, "deliveryId"},
      {"core webhook delivery resend", {"webhookId", "deliveryId"}, ""},
      {"core data-file folder-stat ls", {"data-fileId"}, "data-fileId"},
      {"scheduling task run ls", {"taskId"}, "taskId"},
      {"scheduling task run log", {"taskId", "runId"}, ""},
      {"scheduling task resource-runs", {"resourceId"}, "resourceId"},
      {"workflows automation run get", {"automationId", "runId"}, "runId"},
      {"workflows automation run create", {"automationId"}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.row));
    const auto& path = Find(c.row).Options.Path;
    EXPECT_EQ(Names(path), c.path_options);
    std::string argument;
    for (const auto& o : path) {
      // `argument` stays empty if no option is marked, which matches the empty text in the case.
      // If several were marked, the last one would be kept.
      if (o.AsArgument) argument = o.Name;
    }
    EXPECT_EQ(argument, c.argument);
  }
  const auto& hook = Find("core webhook get").Options.Path;
  ASSERT_EQ(hook.size(), 1u);
  // The parameter in the path is "id" and the option is shown as webhookId, so the old name
  // remains as the alias and in the option's path.
  EXPECT_EQ(Texts(hook[0].Aliases), std::vector<std::string>{"id"});
  EXPECT_EQ(Texts(hook[0].Path), std::vector<std::string>{"id"});
}

}  // namespace
}  // namespace kivo::generated
