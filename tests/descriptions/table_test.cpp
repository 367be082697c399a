/*
 * Pins down the built-in table of command descriptions: which paths have a row, which rows give a
 * short text, a long text or an example, and the exact wording of some of them. The two path lists
 * are the reference for the tests that walk the whole table, while the other tests reach single
 * rows through Find(). One test also sends the table's texts through formatDescription(), which
 * ties the table to the rules of the help formatting. A new row needs its path in kAllPaths, and a
 * new long text needs an entry in kPathsWithLong and a higher count.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "descriptions/descriptions.h"

namespace kivo::descriptions {
namespace {

// Every path the table must describe, in byte order, and those among them with a long text.
constexpr std::string_view kAllPaths[] = {
    ".well-known",
    "alerting",
    "alerting sharing-task",
    "alerting sharing-task task-execution",
    "analytics",
    "analytics app",
    "analytics app evaluation",
    "analytics app evaluation compare",
    "analytics change-store",
    "analytics change-store change",
    "analytics change-store change tabular-view",
    "analytics change-store editable-column",
    "analytics discovery-agent",
    "analytics discovery-agent adaptive-card",
    "analytics odag-app",
    "analytics odag-link",
    "analytics odag-link cancreate",
    "analytics odag-link request",
    "analytics odag-link selection-app-link-usage",
    "analytics odag-request",
    "analytics odag-request app",
    "analytics odag-request reload-app",
    "analytics odag-request rename-app",
    "analytics odag-request selection",
    "analytics odag-settings",
    "analytics odag-settings canupdate",
    "analytics reload",
    "api-key",
    "api-key config",
    "app",
    "app bookmark",
    "app connection",
    "app data",
    "app dimension",
    "app evaluation",
    "app evaluation action",
    "app evaluation action compare",
    "app insight-analyse",
    "app insight-analyse recommend",
    "app insight-analysis",
    "app measure",
    "app media",
    "app media file",
    "app media list",
    "app object",
    "app placement",
    "app publish",
    "app report-filter",
    "app script",
    "app script version",
    "app space",
    "app state",
    "app validatescript",
    "app variable",
    "assistant",
    "assistant starter",
    "assistant starter followup",
    "assistant thread",
    "assistant thread interaction",
    "assistant thread interaction feedback",
    "assistant thread interaction review",
    "audit",
    "automation",
    "automation run",
    "automation run action",
    "automation run action export",
    "automation run debug",
    "automation settings",
    "automation usage",
    "automation-connection",
    "automation-connector",
    "automl-deployment",
    "automl-prediction",
    "banner",
    "brand",
    "brand file",
    "collection",
    "collection item",
    "condition",
    "condition evaluation",
    "condition preview",
    "condition settings",
    "connectivity",
    "connectivity data-connection",
    "connectivity data-credential",
    "connectivity data-source",
    "connectivity data-source endpoint",
    "connectivity data-source gateway",
    "connectivity data-source settings",
    "connectivity direct-access-agent",
    "connectivity direct-access-agent benchmark",
    "connectivity direct-access-agent configuration",
    "connectivity direct-access-agent connector",
    "connectivity direct-access-agent connector file",
    "connectivity direct-access-agent connector file-connector",
    "connectivity direct-access-agent connector file-connector file",
    "connectivity direct-access-agent connector file-connector file allowed-path",
    "connectivity direct-access-agent connector odbc-connector",
    "connectivity direct-access-agent connector odbc-connector file",
    "connectivity direct-access-agent connector odbc-connector file custom-data-type-mapping",
    "connectivity direct-access-agent load-performance-metric",
    "connectivity direct-access-agent tool",
    "connectivity direct-access-agent tool metrics-collector",
    "consumption",
    "core",
    "core auth-settings",
    "core data-file",
    "core data-file connection",
    "core data-file delete",
    "core data-file folder-stat",
    "core ip-policy",
    "core webhook",
    "core webhook delivery",
    "csp-origin",
    "csrf-token",
    "data-alert",
    "data-alert execution",
    "data-alert settings",
    "data-asset",
    "data-connection",
    "data-credential",
    "data-file",
    "data-file connection",
    "data-governance",
    "data-governance data-contract",
    "data-governance data-contract dataset",
    "data-governance data-contract dataset expectation",
    "data-governance data-product",
    "data-governance data-product changelog",
    "data-governance data-quality",
    "data-governance data-quality batch-computation",
    "data-governance data-quality computation",
    "data-governance data-quality field-quality",
    "data-governance data-quality fields-structure",
    "data-governance data-quality global-result",
    "data-governance data-quality global-result data-quality-rule",
    "data-governance semantic-type",
    "data-governance semantic-type dataset-field",
    "data-governance trust-score",
    "data-governance trust-score result",
    "data-governance trust-score result data-set",
    "data-quality",
    "data-quality computation",
    "data-set",
    "data-source",
    "data-source settings",
    "data-store",
    "data-store data-asset",
    "data-store data-asset data-set",
    "dcaas",
    "di-project",
    "di-project di-task",
    "di-project di-task runtime",
    "di-project di-task runtime run",
    "di-project di-task runtime run state",
    "di-project di-task runtime run state dataset",
    "di-project export-variables",
    "di-project util",
    "direct-access-agent",
    "direct-access-agent benchmark",
    "direct-access-agent configuration",
    "direct-access-agent connector",
    "direct-access-agent connector file",
    "direct-access-agent connector file allowed-paths",
    "direct-access-agent connector file custom-data-type-mappings",
    "direct-access-agent tool",
    "direct-access-agent tool metrics-collector",
    "direct-access-agent tool metrics-collector configuration",
    "encryption",
    "encryption keyprovider",
    "evaluation",
    "extension",
    "extension file",
    "glossary",
    "glossary category",
    "glossary import",
    "glossary term",
    "glossary term link",
    "group",
    "group settings",
    "identity-provider",
    "identity-provider .well-known",
    "identity-provider create",
    "identity-provider me",
    "identity-provider patch",
    "item",
    "item settings",
    "knowledgebase",
    "knowledgebase datasource",
    "knowledgebase datasource history",
    "knowledgebase datasource schedule",
    "license",
    "license assignment",
    "license consumption",
    "license settings",
    "lineage-graph",
    "lineage-graph impact",
    "lineage-graph node",
    "login",
    "ml",
    "ml deployment",
    "ml deployment alias",
    "ml deployment batch-prediction",
    "ml deployment batch-prediction schedule",
    "ml deployment model",
    "ml experiment",
    "ml experiment model",
    "ml experiment version",
    "ml profile-insight",
    "note",
    "note settings",
    "notification",
    "notification-channel",
    "notification-digest",
    "oauth",
    "oauth-client",
    "oauth-client client-secret",
    "oauth-client connection-config",
    "oauth-client rm",
    "oauth-token",
    "question",
    "quota",
    "reload",
    "reload-task",
    "report",
    "report output",
    "report-template",
    "role",
    "scheduling",
    "scheduling task",
    "scheduling task graph",
    "scheduling task graph ancestor",
    "scheduling task graph children",
    "scheduling task graph descendant",
    "scheduling task graph parent",
    "scheduling task resource",
    "scheduling task resource reload",
    "scheduling task run",
    "sharing-task",
    "sharing-task execution",
    "sharing-task settings",
    "space",
    "space assignment",
    "task",
    "task run",
    "temp-content",
    "tenant",
    "tenant-settings",
    "tenant-settings start-page",
    "theme",
    "theme file",
    "transport",
    "transport email-config",
    "ui-config",
    "ui-config pinned-link",
    "user",
    "web-integration",
    "web-notification",
    "webhook",
    "webhook delivery",
    "workflows",
    "workflows automation",
    "workflows automation run",
    "workflows automation run debug",
    "workflows automation settings",
    "workflows automation usage",
    "workflows automation usage me",
    "workflows automation-connection",
    "workflows automation-connector",
    "workflows automation-connector webhook",
    "workflows automation-connector webhook configuration",
    "zam",
    "zam app",
    "zam appcontent",
    "zam applicationlog",
    "zam appstatus",
    "zam binarydownload",
    "zam cache",
    "zam compositeevent",
    "zam compositeeventoperational",
    "zam compositeeventruleoperational",
    "zam contentlibrary",
    "zam custom",
    "zam custompropertydefinition",
    "zam dataconnection",
    "zam download",
    "zam executionresult",
    "zam executionsession",
    "zam extension",
    "zam managementconsolelog",
    "zam reloadtask",
    "zam reloadtaskoperational",
    "zam schemaevent",
    "zam schemaeventoperational",
    "zam selection",
    "zam servicestatus",
    "zam staticcontent",
    "zam staticcontentreference",
    "zam staticcontentreferencebase",
    "zam stream",
    "zam tag",
    "zam task",
    "zam taskoperational",
    "zam user",
    "zam userdirectory",
};

// The test that reads this list puts it in a set, so the order here has no effect on the result,
// but a path entered twice makes the set smaller and fails the count of 135. That test walks the
// table and looks each row up here, not the other way round, so a path belongs here only if
// kAllPaths has it too.
constexpr std::string_view kPathsWithLong[] = {
    ".well-known",
    "alerting sharing-task",
    "alerting sharing-task task-execution",
    "analytics app",
    "analytics app evaluation",
    "analytics app evaluation compare",
    "analytics change-store editable-column",
    "analytics discovery-agent",
    "analytics discovery-agent adaptive-card",
    "analytics odag-app",
    "analytics odag-link",
    "analytics odag-link request",
    "analytics odag-request",
    "analytics odag-settings",
    "analytics reload",
    "api-key",
    "app",
    "assistant",
    "audit",
    "automation",
    "automation-connection",
    "automation-connector",
    "automl-deployment",
    "automl-prediction",
    "banner",
    "brand",
    "collection",
    "condition",
    "connectivity",
    "connectivity data-connection",
    "connectivity data-credential",
    "connectivity data-source",
    "connectivity data-source endpoint",
    "connectivity data-source settings",
    "connectivity direct-access-agent",
    "connectivity direct-access-agent benchmark",
    "connectivity direct-access-agent configuration",
    "connectivity direct-access-agent connector",
    "connectivity direct-access-agent connector file",
    "connectivity direct-access-agent connector file-connector",
    "connectivity direct-access-agent connector file-connector file",
    "connectivity direct-access-agent connector file-connector file allowed-path",
    "connectivity direct-access-agent connector odbc-connector",
    "connectivity direct-access-agent connector odbc-connector file",
    "connectivity direct-access-agent connector odbc-connector file custom-data-type-mapping",
    "connectivity direct-access-agent load-performance-metric",
    "connectivity direct-access-agent tool",
    "connectivity direct-access-agent tool metrics-collector",
    "consumption",
    "core auth-settings",
    "core data-file",
    "core data-file connection",
    "core data-file delete",
    "core data-file folder-stat",
    "core webhook",
    "core webhook delivery",
    "csp-origin",
    "csrf-token",
    "data-alert",
    "data-asset",
    "data-connection",
    "data-credential",
    "data-file",
    "data-governance data-contract",
    "data-governance data-contract dataset",
    "data-governance data-contract dataset expectation",
    "data-governance data-quality",
    "data-governance data-quality batch-computation",
    "data-governance data-quality computation",
    "data-governance data-quality field-quality",
    "data-governance data-quality fields-structure",
    "data-governance data-quality global-result data-quality-rule",
    "data-governance semantic-type",
    "data-governance trust-score",
    "data-governance trust-score result data-set",
    "data-quality",
    "data-set",
    "data-source",
    "data-store",
    "dcaas",
    "di-project",
    "di-project di-task runtime run",
    "di-project di-task runtime run state",
    "di-project di-task runtime run state dataset",
    "di-project util",
    "encryption",
    "evaluation",
    "extension",
    "glossary",
    "group",
    "identity-provider",
    "item",
    "knowledgebase",
    "license",
    "lineage-graph",
    "login",
    "ml",
    "note",
    "notification",
    "notification-channel",
    "notification-digest",
    "oauth",
    "oauth-client",
    "oauth-token",
    "question",
    "quota",
    "reload",
    "reload-task",
    "report",
    "role",
    "scheduling",
    "scheduling task",
    "scheduling task graph",
    "scheduling task resource",
    "scheduling task resource reload",
    "scheduling task run",
    "sharing-task",
    "space",
    "space assignment",
    "task",
    "temp-content",
    "tenant",
    "theme",
    "transport",
    "ui-config",
    "ui-config pinned-link",
    "user",
    "web-integration",
    "web-notification",
    "webhook",
    "webhook delivery",
    "workflows automation-connector webhook configuration",
    "zam compositeevent",
    "zam custompropertydefinition",
    "zam schemaevent",
};

// Keeps the table's own order and any repeats, so that a comparison can show a misplaced or
// doubled row as well as a missing one. The views point into the table's text and copy none of it.
std::vector<std::string_view> Paths() {
  std::vector<std::string_view> out;
  for (const Entry& e : Table()) out.push_back(e.Path);
  return out;
}

TEST(DescriptionTable, HoldsExactlyThePathsInByteOrder) {
  // Comparing whole vectors covers count, content and order in one go: a missing, extra, repeated
  // or swapped path makes them differ.
  EXPECT_EQ(Paths(), std::vector<std::string_view>(std::begin(kAllPaths), std::end(kAllPaths)));
  // Where the table equals this list, a sorted list means a sorted table. Byte order puts the
  // blank (0x20) before the hyphen (0x2D), so "automation usage" comes before
  // "automation-connection", and the dot (0x2E) before the letters, so ".well-known" comes first.
  // Sorting a new path by dictionary rules can therefore put it in the wrong place.
  EXPECT_TRUE(std::ranges::is_sorted(kAllPaths)) << "the reference list itself is in byte order";
}

// Long texts are checked row by row against a set. Rows without a short text and rows with an
// example are few, so they are gathered and compared with a written-out list. Together the checks
// fix which texts a row gives but not their wording.
TEST(DescriptionTable, WhichRowsGiveWhichTexts) {
  const std::set<std::string_view> withLong(std::begin(kPathsWithLong), std::end(kPathsWithLong));
  // Counted after the set has dropped repeats, so this is the number of distinct paths. The test
  // stops here if it is off, because the results per row would then rest on a wrong list.
  ASSERT_EQ(withLong.size(), 135u);
  std::vector<std::string_view> withoutShort, withExample;
  for (const Entry& e : Table()) {
    // The comparison works both ways: a row with a long text that isn't listed fails, and so does
    // a listed row whose long text is empty.
    EXPECT_EQ(!e.Description.Long.empty(), withLong.contains(e.Path)) << e.Path;
    // Rows are gathered in table order, so the expected lists below must keep byte order too, with
    // "oauth" before "oauth-client rm".
    if (e.Description.Short.empty()) withoutShort.push_back(e.Path);
    if (!e.Description.Example.empty()) withExample.push_back(e.Path);
  }
  // Eight of these nine paths are in kPathsWithLong, and the ninth, "oauth-client rm", has the one
  // example, so no row is left without any text. The parentheses around the vector keep the
  // preprocessor from splitting the braced list at its commas.
  EXPECT_EQ(withoutShort, (std::vector<std::string_view>{".well-known", "csrf-token", "dcaas", "login",
                                                         "notification-channel", "notification-digest",
                                                         "oauth", "oauth-client rm", "temp-content"}));
  EXPECT_EQ(withExample, (std::vector<std::string_view>{"oauth-client rm"}));
}

// The two texts treat empty differently. An empty shortText is still compared, so the dcaas case
// demands that its row gives no short text, while an empty longText switches the check of the long
// text off.
struct FixedText {
  std::string_view path;
  std::string_view shortText;  // empty: not given
  std::string_view longText;   // checked only when not empty
};

// The strings are compared as they stand, spelling and "(Deprecated)" marks included, so a row
// reworded in the table must be changed here in the same step.
TEST(DescriptionTable, FixedTextsAreByteForByte) {
  const FixedText cases[] = {
      {"app bookmark", "Manage and edit bookmarks in an app", {}},
      {"app dimension", "Manage and edit dimensions in an app", {}},
      {"app measure", "Manage and edit measures in an app", {}},
      {"app object", "Manage and edit generic objects", {}},
      {"app variable", "Manage and edit variable objects in an app", {}},
      {"app state", "Manage and edit alternate states in an app", {}},
      {"app connection", "Manage and edit connections associated with an app", {}},
      {"app validatescript", "Validate the script of an app", {}},
      {"app placement", "Manage app size overrides", {}},
      {"user", "Manage, create and remove users", {}},
      {"report", "Create and examine reports", {}},
      {"report output", "Examine report outputs", {}},
      {"zam", "Kivo Mirra Enterprise on Windows Repository Commands (Experimental)", {}},
      {"zam selection", "Manage selections that refer to a specific enitity type", {}},
      {"webhook", "(Deprecated) Manage and configure webhooks", {}},
      {"webhook delivery", "(Deprecated) View and resend webhook-deliveries", {}},
      {"dcaas", {}, "Deprecated, pending removal. Please use data-connections."},
  };
  for (const FixedText& c : cases) {
    SCOPED_TRACE(c.path);
    // Find() gives a null pointer when no row has the path, so the pointer is checked before it is
    // read. ASSERT_NE ends the whole test at the first missing path and leaves the later cases
    // unchecked.
    const commandDescription* d = Find(Table(), c.path);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->Short, c.shortText);
    // Without this guard the "user" case would fail: its longText is empty here, yet the row has a
    // long text, as kPathsWithLong says.
    if (!c.longText.empty()) {
      EXPECT_EQ(d->Long, c.longText);
    }
  }
  // The app entity groups are filled from the short text alone.
  for (std::string_view p :
       {"app bookmark", "app dimension", "app measure", "app object", "app variable", "app state"}) {
    const commandDescription* d = Find(Table(), p);
    ASSERT_NE(d, nullptr) << p;
    // These six paths are for the same reason absent from kPathsWithLong. Giving one of them a
    // long text would fail here as well as in the check per row.
    EXPECT_TRUE(d->Long.empty() && d->Example.empty()) << p;
  }
}

// Only the two ends of each long text are fixed, the mark in front and the notice with the
// replacement command at the back; the wording between them is free. The replacements, "core
// webhook" and "core webhook delivery", are themselves paths in kAllPaths.
TEST(DescriptionTable, DeprecatedWebhookTextsPointToTheirReplacements) {
  const struct {
    std::string_view path, ending;
  } cases[] = {
      {"webhook",
       "Deprecated from API version 2026-11, with sunset in 2027-11. Use 'kivo core webhook' instead."},
      {"webhook delivery",
       "Deprecated from API version 2026-11, with sunset in 2027-11. Use 'kivo core webhook delivery' "
       "instead."},
  };
  for (const auto& c : cases) {
    const commandDescription* d = Find(Table(), c.path);
    ASSERT_NE(d, nullptr) << c.path;
    EXPECT_TRUE(d->Long.starts_with("(Deprecated) ")) << d->Long;
    EXPECT_TRUE(d->Long.ends_with(c.ending)) << d->Long;
    // The mark is 13 bytes long, so a text made of nothing but mark and notice has exactly 13
    // bytes more than the notice. It would pass both checks above and fails only here, where at
    // least one more byte is required.
    EXPECT_GT(d->Long.size(), std::string_view("(Deprecated) ").size() + c.ending.size())
        << "says what it is";
  }
}

// The empty short and long texts matter as much as the example. A describer replaces only what a
// row gives, so a text added here would push out the command's own, including the warning in its
// long text.
TEST(DescriptionTable, OauthClientRemovalGivesOnlyItsExample) {
  const commandDescription* d = Find(Table(), "oauth-client rm");
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->Example, "kivo oauth-client rm OAUTH_ID --headers=KIVO-CONFIRM-DELETE=OAUTH_ID");
  EXPECT_TRUE(d->Short.empty());
  EXPECT_TRUE(d->Long.empty());
}

// The texts pass through the help formatting: anything it would rewrite (carriage returns, tabs,
// quoted braces, note divs) or a line break in a one-line text would change what the user sees.
TEST(DescriptionTable, TextsAreOneLineOrOneParagraphAndSurviveFormattingUnchanged) {
  std::vector<std::string_view> withCodeQuotes;
  for (const Entry& e : Table()) {
    SCOPED_TRACE(e.Path);
    for (std::string_view t : {e.Description.Short, e.Description.Long, e.Description.Example}) {
      // An empty field means that the row doesn't give this text, so there is nothing to check.
      if (t.empty()) continue;
      // The newline has to be looked for here, because formatDescription() keeps one that stands
      // inside a text: "a\nb" would come back unchanged and pass the comparison below.
      EXPECT_EQ(t.find_first_of("\r\n\t"), std::string_view::npos);
      // Wider than the formatter's own rule, which lifts out only a div written exactly as <div
      // class=note>. Any other div would pass through unchanged and show up in the help.
      EXPECT_EQ(t.find("<div"), std::string_view::npos);
      // Getting the same text back also rules out blanks at either end, which are trimmed, and a
      // quote touching a brace, which turns into a backtick: '{id}' would come back as `{id}`.
      const FormattedDescription f = formatDescription(t);
      EXPECT_EQ(f.main, t);
      EXPECT_EQ(f.note, "");
    }
    if (e.Description.Long.find('`') != std::string_view::npos) withCodeQuotes.push_back(e.Path);
    EXPECT_EQ(e.Description.Short.find('`'), std::string_view::npos);
  }
  // Backticks survive in command help, but FormatFlagDescription() turns them into grave accents,
  // so a text with code quotes reads differently in the two places. A second row with them in its
  // long text has to be added here on purpose.
  EXPECT_EQ(withCodeQuotes, std::vector<std::string_view>{"evaluation"});
  EXPECT_NE(Find(Table(), "evaluation")->Long.find("`app-evaluator`"), std::string_view::npos);
}

// The misses lie close to real rows or at the edges of the order: one letter short, a blank too
// many, a capital, a path longer than its row. The empty path sorts before the first row and "zzz"
// after the last, so a search that runs off either end would show.
TEST(DescriptionTable, FindMatchesWholePathsOnly) {
  const struct {
    std::string_view path;
    std::string_view shortText;  // empty: no row
    bool found;
  } cases[] = {
      {"app script version", "Manage the versions of an app's load script", true},
      {".well-known", "", true},                               // the first row
      {"zam userdirectory", "Manage user directories", true},  // the last row
      {"app scrip", "", false},
      {"app script ", "", false},
      {"app  script", "", false},
      {"App", "", false},
      {"", "", false},
      {"zzz", "", false},
      {"app script version ls", "", false},
  };
  for (const auto& c : cases) {
    const commandDescription* d = Find(Table(), c.path);
    // Needs its own column, since an empty shortText can't tell a missing row from one without a
    // short text: ".well-known" is found and has none.
    EXPECT_EQ(d != nullptr, c.found) << '"' << c.path << '"';
    // EXPECT_EQ lets the loop go on after a wrong result, so a null pointer can still arrive here
    // and must not be read.
    if (d != nullptr) {
      EXPECT_EQ(d->Short, c.shortText) << c.path;
    }
  }
}

}  // namespace
}  // namespace kivo::descriptions
