// The operation tables of the cloud content resources: apps, notes, reports, assistants, data
// alerts, sharing tasks, knowledge bases, questions, conditions, report templates, reloads and
// reload tasks.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "generated/tables.h"
#include "tests/generated/table_checks.h"

namespace kivo::generated {
namespace {

using Table = std::vector<cmd::Operation> (*)();
using Texts = std::vector<std::string_view>;

// The result holds views, not copies of the characters, so it is valid only while the table's text
// is. It turns a list into a vector that EXPECT_EQ can compare element by element and in order
// with a literal Texts.
Texts ToTexts(cmd::Strings s) { return {s.begin(), s.end()}; }

// Scans from the front and returns the first row whose full name matches, or nullptr. The pointer
// leads into the caller's vector, which is why each test keeps the table in a local `rows` before
// searching. Passing a temporary vector would leave the result dangling.
const cmd::Operation* FindRow(const std::vector<cmd::Operation>& rows, std::string_view name) {
  for (const auto& op : rows) {
    if (op.Name == name) return &op;
  }
  return nullptr;
}

// The list comes by value while the result points at one of its elements, so this relies on
// OptionList referring to records stored outside itself. The name is the flag name, such as
// "appId-in-body", not the key in the request. An alias does not match.
const cmd::Option* FindOption(cmd::OptionList list, std::string_view name) {
  for (const auto& o : list) {
    if (o.Name == name) return &o;
  }
  return nullptr;
}

// Tells whether a path passes through a list "[]", a map "{}" or a choice such as "-0" or
// "-0,1,2". The last element counts too, so {"variables", "{}"} gives true and
// {"enable-conditions"} gives false, because its dash is not at the front.
bool HasListMapOrChoice(const cmd::Option& o) {
  return std::any_of(o.Path.begin(), o.Path.end(),
                     [](std::string_view e) { return e == "[]" || e == "{}" || e.starts_with("-"); });
}

// Pairs a table function with its name, since a function pointer cannot print itself. The name
// serves only as the trace label when a check in a loop fails.
struct Content {
  std::string_view function;
  Table table;
};

// AllRows and TwoCallsGiveEqualRecordsOfTheirOwn see only the tables listed here.
// RowAndOptionCountsPerTable has a list of its own, so a new table has to be entered in both
// places.
const Content kTables[] = {
    {"GetAppsOperations", GetAppsOperations},
    {"GetNotesOperations", GetNotesOperations},
    {"GetReportsOperations", GetReportsOperations},
    {"GetAssistantsOperations", GetAssistantsOperations},
    {"GetDataAlertsOperations", GetDataAlertsOperations},
    {"GetSharingTasksOperations", GetSharingTasksOperations},
    {"GetKnowledgebasesOperations", GetKnowledgebasesOperations},
    {"GetQuestionsOperations", GetQuestionsOperations},
    {"GetConditionsOperations", GetConditionsOperations},
    {"GetReportTemplatesOperations", GetReportTemplatesOperations},
    {"GetReloadsOperations", GetReloadsOperations},
    {"GetReloadTasksOperations", GetReloadTasksOperations},
};

// Calls every function in kTables and joins the rows in that order. The rows are copied into a
// vector owned by the caller, so the pieces returned by each call may go away.
std::vector<cmd::Operation> AllRows() {
  std::vector<cmd::Operation> all;
  for (const auto& t : kTables) {
    auto rows = t.table();
    all.insert(all.end(), rows.begin(), rows.end());
  }
  return all;
}

// Checks each table against its own figures first and then the sums, so a failure shows whether
// one table or the overall total has moved.
TEST(ContentTables, RowAndOptionCountsPerTable) {
  // The four numbers are rows, then path, query and body options. Reports reads 3, 2, 4, 275,
  // where 4 is the query size of "report output ls" and 275 the body size of "report create", both
  // asserted again in the reports tests. The last two fields are the module name and a path
  // prefix.
  const testing::TableFigures figures[] = {
      {"GetAppsOperations", GetAppsOperations, 40, 48, 23, 82, "apps", "/api/v1/apps"},
      {"GetNotesOperations", GetNotesOperations, 2, 0, 0, 1, "notes", "/api/v1/notes"},
      {"GetReportsOperations", GetReportsOperations, 3, 2, 4, 275, "reports", "/api/v1/reports"},
      {"GetAssistantsOperations", GetAssistantsOperations, 28, 50, 19, 69, "assistants",
       "/api/v1/assistants"},
      {"GetDataAlertsOperations", GetDataAlertsOperations, 16, 13, 34, 75, "data-alerts",
       "/api/v1/data-alerts"},
      {"GetSharingTasksOperations", GetSharingTasksOperations, 13, 10, 22, 97, "sharing-tasks",
       "/api/v1/sharing-tasks"},
      {"GetKnowledgebasesOperations", GetKnowledgebasesOperations, 18, 27, 14, 79, "knowledgebases",
       "/api/v1/knowledgebases"},
      {"GetQuestionsOperations", GetQuestionsOperations, 2, 0, 3, 12, "questions",
       "/api/v1/questions/actions/"},
      {"GetConditionsOperations", GetConditionsOperations, 11, 9, 0, 62, "conditions", "/api/v1/conditions"},
      {"GetReportTemplatesOperations", GetReportTemplatesOperations, 7, 5, 6, 13, "report-templates",
       "/api/v1/report-templates"},
      {"GetReloadsOperations", GetReloadsOperations, 4, 2, 8, 6, "reloads", "/api/v1/reloads"},
      {"GetReloadTasksOperations", GetReloadTasksOperations, 5, 3, 5, 18, "reload-tasks",
       "/api/v1/reload-tasks"},
  };
  // These sums are taken from the live tables, not from the figures above. The row column adds up
  // to 149, and the option columns to 1096, for example 48 + 23 + 82 = 153 for apps. Adding an
  // option means changing both its table's figure and the total.
  std::size_t rows = 0, options = 0;
  for (const auto& f : figures) {
    testing::CheckTable(f);
    auto ops = f.table();
    auto c = testing::CountOptions(ops);
    rows += ops.size();
    options += c.path + c.query + c.body;
  }
  EXPECT_EQ(rows, 149u);
  EXPECT_EQ(options, 1096u);
}

// Figures over all twelve tables together: methods, content types and the marks of rows and
// options.
TEST(ContentTables, FiguresOverAllTables) {
  auto all = AllRows();
  // Keys are views into the rows of `all`, which stays alive until the maps have been compared.
  std::map<std::string_view, int> methods, content_types;
  int deprecated = 0, deprecated_with_version = 0, lists = 0, binary = 0, renamed = 0, earlier_names = 0;
  int deprecated_options = 0, null_options = 0, arguments = 0;
  for (const auto& op : all) {
    ++methods[op.Method];
    if (!op.ContentType.empty()) ++content_types[op.ContentType];
    // A bool adds 0 or 1, so each of these sums counts the rows or options that carry the mark.
    deprecated += op.Deprecated;
    // The || is evaluated before +=, so a row with both a version and a sunset date still counts
    // once.
    deprecated_with_version += !op.DeprecatedVersion.empty() || !op.DeprecatedSunset.empty();
    lists += op.IsListOperation;
    binary += op.HasBinaryResponse;
    renamed += !op.DeprecatedNames.empty();
    // Counts names where `renamed` counts rows. "app insight-analysis recommend" carries two
    // earlier names, which is why 3 renamed rows give 4 names.
    earlier_names += static_cast<int>(op.DeprecatedNames.size());
    for (auto list : {op.Options.Path, op.Options.Query, op.Options.Body}) {
      for (const auto& o : list) {
        deprecated_options += o.Deprecated;
        null_options += o.Nullable;
        arguments += o.AsArgument;
        // None of the options in these tables may be experimental or hidden. The first one that is
        // has to come with a change here.
        EXPECT_FALSE(o.Experimental || o.Hidden) << op.Name << " " << o.Name;
        // An option can be marked deprecated, as 20 are, but it carries no version, sunset date or
        // description. Such texts appear on rows only.
        EXPECT_TRUE(o.DeprecatedVersion.empty() && o.DeprecatedSunset.empty() &&
                    o.DeprecatedDescription.empty())
            << op.Name << " " << o.Name;
      }
    }
    EXPECT_FALSE(op.Experimental || op.Private || op.Hidden) << op.Name;
    EXPECT_TRUE(op.Namespace.empty()) << op.Name;
  }
  // The five counts add up to 149, the row total of the test above. A row with another method
  // would add a key and fail the comparison, because the maps must be equal as a whole.
  EXPECT_EQ(methods, (std::map<std::string_view, int>{
                         {"GET", 59}, {"POST", 43}, {"DELETE", 21}, {"PUT", 15}, {"PATCH", 11}}));
  // Rows without a content type are not counted. RowsAreWellFormed ties a content type to a body,
  // so 61 + 2 = 63 is also the number of rows that have body options.
  EXPECT_EQ(content_types,
            (std::map<std::string_view, int>{{"application/json", 61}, {"application/octet-stream", 2}}));
  EXPECT_EQ(deprecated, 9);
  // All five are the reload-task rows, each of which has a version and a sunset date. The other
  // four deprecated rows, two of them for notes, have the bare mark.
  EXPECT_EQ(deprecated_with_version, 5);
  EXPECT_EQ(lists, 14);
  EXPECT_EQ(binary, 5);
  EXPECT_EQ(renamed, 3);
  EXPECT_EQ(earlier_names, 4);
  EXPECT_EQ(deprecated_options, 20);
  EXPECT_EQ(null_options, 1);
  EXPECT_EQ(arguments, 85);
}

// Further figures that single tables state.
TEST(ContentTables, FiguresOfSingleTables) {
  // The order of the int members is the order of the numbers in the initializers below. Swapping
  // two members would silently change what each number is compared with.
  struct Figures {
    std::string_view function;
    Table table;
    int list_rows, deprecated_rows, binary_rows, rows_with_argument, deprecated_options;
  };
  // Notes and reports are not listed, so the columns can fall short of the overall figures. List
  // rows add up to 13 here and 14 overall, the last being "report output ls". Deprecated rows add
  // up to 7 here, and the two notes rows make 9.
  const Figures figures[] = {
      {"GetAppsOperations", GetAppsOperations, 3, 0, 3, 28, 3},
      {"GetAssistantsOperations", GetAssistantsOperations, 4, 0, 0, 17, 2},
      {"GetDataAlertsOperations", GetDataAlertsOperations, 0, 1, 0, 8, 0},
      {"GetSharingTasksOperations", GetSharingTasksOperations, 0, 0, 1, 6, 13},
      {"GetKnowledgebasesOperations", GetKnowledgebasesOperations, 3, 1, 0, 8, 1},
      {"GetQuestionsOperations", GetQuestionsOperations, 0, 0, 0, 0, 0},
      {"GetConditionsOperations", GetConditionsOperations, 0, 0, 0, 6, 0},
      {"GetReportTemplatesOperations", GetReportTemplatesOperations, 1, 0, 1, 5, 0},
      {"GetReloadsOperations", GetReloadsOperations, 1, 0, 0, 2, 0},
      {"GetReloadTasksOperations", GetReloadTasksOperations, 1, 5, 0, 3, 1},
  };
  for (const auto& f : figures) {
    SCOPED_TRACE(std::string(f.function));
    int lists = 0, deprecated = 0, binary = 0, with_argument = 0, deprecated_options = 0;
    for (const auto& op : f.table()) {
      lists += op.IsListOperation;
      deprecated += op.Deprecated;
      binary += op.HasBinaryResponse;
      // any_of makes this a count of rows, not of options. The two agree as long as
      // RowsAreWellFormed holds, since at most the last path option of a row may be an argument.
      with_argument += std::any_of(op.Options.Path.begin(), op.Options.Path.end(),
                                   [](const cmd::Option& o) { return o.AsArgument; });
      for (auto list : {op.Options.Path, op.Options.Query, op.Options.Body}) {
        for (const auto& o : list) deprecated_options += o.Deprecated;
      }
    }
    EXPECT_EQ(lists, f.list_rows);
    EXPECT_EQ(deprecated, f.deprecated_rows);
    EXPECT_EQ(binary, f.binary_rows);
    EXPECT_EQ(with_argument, f.rows_with_argument);
    EXPECT_EQ(deprecated_options, f.deprecated_options);
  }

  std::map<std::string_view, int> assistant_methods;
  // The vector returned by the call is gone after the loop, yet the map is compared afterwards.
  // Its keys are views, so the method texts must live in storage that outlasts the rows.
  for (const auto& op : GetAssistantsOperations()) ++assistant_methods[op.Method];
  EXPECT_EQ(assistant_methods, (std::map<std::string_view, int>{
                                   {"GET", 9}, {"POST", 9}, {"DELETE", 5}, {"PATCH", 3}, {"PUT", 2}}));

  // Options per sharing-task row, in row order.
  std::vector<std::size_t> per_row;
  // Totals alone would miss an option moved from one row to another, or two rows that changed
  // places. The thirteen numbers add up to 129, which is 10 + 22 + 97 from the figures of this
  // table.
  for (const auto& op : GetSharingTasksOperations()) {
    per_row.push_back(op.Options.Path.size() + op.Options.Query.size() + op.Options.Body.size());
  }
  EXPECT_EQ(per_row, (std::vector<std::size_t>{13, 89, 1, 0, 3, 1, 1, 2, 4, 1, 7, 3, 4}));
}

// What the builder relies on in every row: the path options fill the placeholders in their order,
// are all required, and only the last can be the argument; option names are unique in a row; a
// query or body list is there only with options in it; a content type goes with body options.
TEST(ContentTables, RowsAreWellFormed) {
  for (const auto& op : AllRows()) {
    SCOPED_TRACE(std::string(op.Name));
    // Collects the placeholder names from left to right, without their braces.
    Texts held;
    // For "/api/v1/apps/{appId}/export" the brace opens at 13 and closes at 19, so substr(14, 5)
    // gives "appId". The next search starts at 14, finds nothing and ends the loop. A template
    // without braces leaves `held` empty.
    for (auto open = op.PathTemplate.find('{'); open != std::string_view::npos;
         open = op.PathTemplate.find('{', open + 1)) {
      auto close = op.PathTemplate.find('}', open);
      // Must stop the test here, because the subtraction below would otherwise work with npos and
      // yield a meaningless name.
      ASSERT_NE(close, std::string_view::npos);
      held.push_back(op.PathTemplate.substr(open + 1, close - open - 1));
    }
    ASSERT_NE(op.Options.Path.data(), nullptr) << "the path list is always present";
    // Equal sizes are needed before the loop below, which uses one index for both lists.
    ASSERT_EQ(op.Options.Path.size(), held.size());
    for (std::size_t i = 0; i < held.size(); ++i) {
      const auto& o = op.Options.Path[i];
      ASSERT_EQ(o.Path.size(), 1u) << o.Name;
      // Compared with the option's Path and not its Name, since the two can differ. "report output
      // ls" shows the flag as reportId while the placeholder is {id}.
      EXPECT_EQ(o.Path[0], held[i]);
      EXPECT_TRUE(o.Required) << o.Name;
      if (o.AsArgument) {
        // With two placeholders only index 1 passes, as 1 + 1 == 2. An argument at index 0 would
        // fail, so in "app reload-metadata" the app stays a flag and the second value is the
        // argument.
        EXPECT_EQ(i + 1, held.size()) << o.Name;
      }
    }
    // HasQuery and HasBody must agree with the lists themselves, so a list that is present but
    // empty is an error. The path list differs: it must be present even when it has no entries.
    EXPECT_EQ(op.Options.HasQuery(), !op.Options.Query.empty());
    EXPECT_EQ(op.Options.HasBody(), !op.Options.Body.empty());
    // Works in both directions: a body without a content type fails, and so does a content type
    // without a body.
    EXPECT_EQ(op.ContentType.empty(), op.Options.Body.empty());
    std::vector<std::string_view> names;
    for (auto list : {op.Options.Path, op.Options.Query, op.Options.Body}) {
      for (const auto& o : list) {
        names.push_back(o.Name);
        EXPECT_FALSE(o.Typ.empty()) << o.Name;
        // A closed set of allowed values is accepted only for plain strings and integers, not for
        // types such as "bool", "unknowns" or "string|int|bool".
        if (!o.Values.empty()) {
          EXPECT_TRUE(o.Typ == "string" || o.Typ == "int") << o.Name;
        }
        // The nullable mark and the type "null" go together, so setting one without the other
        // fails.
        EXPECT_EQ(o.Nullable, o.Typ == "null") << o.Name;
      }
    }
    // Sorting has to come first: adjacent_find sees only equal neighbours, and binary_search below
    // needs ordered input. The names come from path, query and body together, so a clash between
    // two lists is caught as well. Aliases are not part of this check.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(std::adjacent_find(names.begin(), names.end()), names.end()) << "duplicate option name";
    // No row may use one of these four names for an option of its own.
    for (auto generic : {"raw", "quiet", "retry", "interval"}) {
      EXPECT_FALSE(std::binary_search(names.begin(), names.end(), std::string_view(generic))) << generic;
    }
  }
}

// Callers may change the rows they receive, so every call has to return a vector of its own that
// starts with the same content.
TEST(ContentTables, TwoCallsGiveEqualRecordsOfTheirOwn) {
  for (const auto& t : kTables) {
    SCOPED_TRACE(std::string(t.function));
    auto a = t.table();
    auto b = t.table();
    ASSERT_EQ(a.size(), b.size());
    // Also needed for the pointer check that follows, since two empty vectors may both return a
    // null data pointer. Both vectors are alive at that moment, so different addresses mean
    // separate storage.
    ASSERT_FALSE(a.empty());
    EXPECT_NE(a.data(), b.data());
    for (std::size_t i = 0; i < a.size(); ++i) {
      EXPECT_EQ(a[i].Name, b[i].Name);
      EXPECT_EQ(a[i].PathTemplate, b[i].PathTemplate);
      EXPECT_EQ(a[i].Options.Body.size(), b[i].Options.Body.size());
    }
    // Overwriting a row in one result must not show in the other, which would happen if the two
    // shared their records.
    a.front().Name = "changed";
    EXPECT_NE(b.front().Name, "changed");
  }
}

// A row can be found only by its present name. Former names sit in DeprecatedNames, one for the
// list row and two for the recommend row.
TEST(AppsTable, ListRowWithEarlierName) {
  auto rows = GetAppsOperations();
  const auto* op = FindRow(rows, "app insight-analysis ls");
  ASSERT_NE(op, nullptr);
  EXPECT_EQ(op->ModuleName, "apps");
  EXPECT_EQ(op->Method, "GET");
  EXPECT_EQ(op->PathTemplate, "/api/v1/apps/{appId}/insight-analyses");
  EXPECT_EQ(op->ShortDescription, "Returns information about supported analyses for the app's data model");
  EXPECT_TRUE(op->LongDescription.starts_with(op->ShortDescription));
  // The + 1 demands at least two more characters than the short text, so a long text that only
  // adds a full stop would not pass.
  EXPECT_GT(op->LongDescription.size(), op->ShortDescription.size() + 1);
  EXPECT_TRUE(op->IsListOperation);
  EXPECT_FALSE(op->Deprecated);
  EXPECT_EQ(ToTexts(op->DeprecatedNames), (Texts{"app insight-analyse ls"}));
  EXPECT_TRUE(op->ContentType.empty());
  EXPECT_FALSE(op->Options.HasQuery());
  EXPECT_FALSE(op->Options.HasBody());
  ASSERT_EQ(op->Options.Path.size(), 1u);
  const auto& app = op->Options.Path[0];
  EXPECT_EQ(app.Name, "appId");
  EXPECT_EQ(app.Typ, "string");
  EXPECT_TRUE(app.AsArgument && app.Required);

  const auto* recommend = FindRow(rows, "app insight-analysis recommend");
  ASSERT_NE(recommend, nullptr);
  EXPECT_FALSE(recommend->IsListOperation);
  EXPECT_EQ(ToTexts(recommend->DeprecatedNames),
            (Texts{"app insight-analyse recommend recommendnaturallangquery",
                   "app insight-analyse recommend recommenditems"}));
}

// The two directions are marked differently: a download sets HasBinaryResponse and has no content
// type of its own, while an upload is shown by its content type and a body option of type
// "binary".
TEST(AppsTable, ExportHasABinaryResponseAndImportSendsAFile) {
  auto rows = GetAppsOperations();
  const auto* exp = FindRow(rows, "app export");
  ASSERT_NE(exp, nullptr);
  EXPECT_EQ(exp->Method, "POST");
  EXPECT_EQ(exp->PathTemplate, "/api/v1/apps/{appId}/export");
  EXPECT_TRUE(exp->HasBinaryResponse);
  // A POST does not imply a body. Without body options the content type has to stay empty.
  EXPECT_TRUE(exp->ContentType.empty());
  EXPECT_FALSE(exp->Options.HasBody());
  ASSERT_EQ(exp->Options.Query.size(), 1u);
  EXPECT_EQ(exp->Options.Query[0].Name, "NoData");
  EXPECT_EQ(exp->Options.Query[0].Typ, "bool");

  const auto* imp = FindRow(rows, "app import");
  ASSERT_NE(imp, nullptr);
  EXPECT_EQ(imp->ContentType, "application/octet-stream");
  EXPECT_FALSE(imp->HasBinaryResponse);
  EXPECT_TRUE(imp->Options.Path.empty());
  std::vector<std::string_view> query;
  for (const auto& o : imp->Options.Query) query.push_back(o.Name);
  // The order is part of the check and ignores case: NoData stands between name and spaceId, where
  // plain byte order would put it first.
  EXPECT_EQ(query, (Texts{"appId", "fallbackName", "fileId", "mode", "name", "NoData", "spaceId"}));
  ASSERT_EQ(imp->Options.Body.size(), 1u);
  const auto& file = imp->Options.Body[0];
  EXPECT_EQ(file.Name, "file");
  EXPECT_EQ(file.Typ, "binary");
  EXPECT_TRUE(file.Path.empty()) << "the file is the whole body";

  std::vector<std::string_view> binary;
  for (const auto& op : rows) {
    if (op.HasBinaryResponse) binary.push_back(op.Name);
  }
  EXPECT_EQ(binary, (Texts{"app export", "app media file get", "app media thumbnail"}));
}

TEST(AppsTable, PrivilegesHasNoOptionsAtAll) {
  auto rows = GetAppsOperations();
  const auto* op = FindRow(rows, "app privileges");
  ASSERT_NE(op, nullptr);
  // Tells a path list that is present but empty from one that was never set. An unset list would
  // also pass empty(), so the pointer is checked separately.
  EXPECT_NE(op->Options.Path.data(), nullptr);
  EXPECT_TRUE(op->Options.Path.empty());
  EXPECT_FALSE(op->Options.HasQuery());
  EXPECT_FALSE(op->Options.HasBody());
  EXPECT_EQ(
      op->LongDescription,
      "Gets the app privileges for the current user, such as create app and import app. An empty answer "
      "means that the current user has no app privileges.");
}

TEST(AppsTable, NestedAndAlternativeBodyPaths) {
  auto rows = GetAppsOperations();
  const auto* create = FindRow(rows, "app report-filter create");
  ASSERT_NE(create, nullptr);
  EXPECT_FALSE(create->Options.Path[0].AsArgument) << "the app is named with --appId";
  // The app id occurs both in the URL and in the body, and option names must be unique within a
  // row. The body option therefore gets a longer flag name, while its Path still writes the plain
  // key "appId".
  const auto* in_body = FindOption(create->Options.Body, "appId-in-body");
  ASSERT_NE(in_body, nullptr);
  EXPECT_EQ(ToTexts(in_body->Path), (Texts{"appId"}));
  EXPECT_FALSE(in_body->Required);
  const auto* type = FindOption(create->Options.Body, "filterV1_0-fieldsByState-values-valueType");
  // The flag name leaves out the "{}" and "[]" steps, so only the Path shows that the value lies
  // in a list inside a list inside a map.
  ASSERT_NE(type, nullptr);
  EXPECT_EQ(ToTexts(type->Path),
            (Texts{"filterV1_0", "fieldsByState", "{}", "[]", "values", "[]", "valueType"}));
  EXPECT_EQ(ToTexts(type->Values), (Texts{"string", "number", "evaluate", "search"}));

  const auto* recommend = FindRow(rows, "app insight-analysis recommend");
  ASSERT_NE(recommend, nullptr);
  // Guards the index access below. The 14 options split into one under choice "-0" and 13 under
  // choice "-1".
  ASSERT_EQ(recommend->Options.Body.size(), 14u);
  const auto& text = recommend->Options.Body[0];
  EXPECT_EQ(text.Name, "text");
  EXPECT_EQ(ToTexts(text.Path), (Texts{"-0", "text"}));
  EXPECT_TRUE(text.Required);
  for (std::size_t i = 1; i < recommend->Options.Body.size(); ++i) {
    // Only the first path element is compared, because the choice mark stands at the front, before
    // any key of the body.
    EXPECT_EQ(recommend->Options.Body[i].Path[0], "-1") << recommend->Options.Body[i].Name;
  }
  const auto* fields = FindOption(recommend->Options.Body, "fields");
  ASSERT_NE(fields, nullptr);
  EXPECT_EQ(fields->Typ, "unknowns");
  EXPECT_TRUE(fields->Deprecated);

  const auto* patch = FindRow(rows, "app script version patch");
  ASSERT_NE(patch, nullptr);
  std::vector<Texts> paths;
  for (const auto& o : patch->Options.Body) paths.push_back(ToTexts(o.Path));
  // The first three options fill the fields of one list element. The last has an empty path and so
  // stands for the whole body, another way to give the same content, and it is marked deprecated.
  EXPECT_EQ(paths, (std::vector<Texts>{{"[]", "Op"}, {"[]", "Path"}, {"[]", "Value"}, {}}));
  EXPECT_EQ(patch->Options.Body[3].Name, "body");
  EXPECT_EQ(patch->Options.Body[3].Typ, "unknowns");
  EXPECT_TRUE(patch->Options.Body[3].Deprecated);
}

TEST(AppsTable, AllowedValuesKeepTheirOrderAndRenamedArgumentsKeepTheirAlias) {
  auto rows = GetAppsOperations();
  const auto* placement = FindRow(rows, "app placement update");
  ASSERT_NE(placement, nullptr);
  // Allowed values are kept as text even when they are numbers. Sorted as text, "120" would come
  // before "40", so this also shows that the table's order is not alphabetical.
  EXPECT_EQ(ToTexts(placement->Options.Body[0].Values), (Texts{"0", "40", "60", "80", "120", "160", "200"}));
  const auto* ls = FindRow(rows, "app report-filter ls");
  ASSERT_NE(ls, nullptr);
  const auto* sort = FindOption(ls->Options.Query, "sort");
  ASSERT_NE(sort, nullptr);
  EXPECT_EQ(ToTexts(sort->Path), (Texts{"sort", "[]"}));
  // The signs follow no fixed pattern: "-name" comes before "+name", while "+ownerId" comes before
  // "-ownerId". A leading "-" here is part of an allowed value and has nothing to do with the
  // choice marks in a Path.
  EXPECT_EQ(ToTexts(sort->Values),
            (Texts{"+ownerId", "-ownerId", "-name", "+name", "+description", "-description", "+createdAt",
                   "-createdAt", "+updatedAt", "-updatedAt"}));

  const auto* metadata = FindRow(rows, "app reload-metadata");
  ASSERT_NE(metadata, nullptr);
  ASSERT_EQ(metadata->Options.Path.size(), 2u);
  const auto& id = metadata->Options.Path[1];
  // Three names meet in one option: the flag is metadataId, while the placeholder in the URL and
  // the alias are both reloadId.
  EXPECT_EQ(id.Name, "metadataId");
  EXPECT_EQ(ToTexts(id.Path), (Texts{"reloadId"}));
  EXPECT_EQ(ToTexts(id.Aliases), (Texts{"reloadId"}));
  EXPECT_TRUE(id.AsArgument);
  EXPECT_FALSE(metadata->Options.Path[0].AsArgument);
  // This option takes the name reloadId for itself. Only Name is compared for uniqueness, so the
  // clash with the alias above passes RowsAreWellFormed and is pinned here instead.
  const auto* reload = FindOption(metadata->Options.Query, "reloadId");
  ASSERT_NE(reload, nullptr) << "a query option of the same name as the alias";
  EXPECT_TRUE(reload->Aliases.empty());
}

// The deprecated mark can stand alone, so code that shows it cannot count on a version, sunset
// date or description being there.
TEST(NotesTable, DeprecatedRowsWithoutTexts) {
  auto rows = GetNotesOperations();
  ASSERT_EQ(rows.size(), 2u);
  const auto& ls = rows[0];
  EXPECT_EQ(ls.Name, "note settings ls");
  EXPECT_TRUE(ls.Deprecated);
  EXPECT_TRUE(ls.DeprecatedVersion.empty() && ls.DeprecatedSunset.empty() &&
              ls.DeprecatedDescription.empty());
  EXPECT_EQ(ls.LongDescription,
            "Get the enablement status of the notes feature set for this tenant and user.");
  EXPECT_FALSE(ls.Options.HasQuery());
  EXPECT_FALSE(ls.Options.HasBody());
  const auto& update = rows[1];
  EXPECT_EQ(update.Name, "note settings update");
  EXPECT_EQ(update.ShortDescription, "update the settings");
  EXPECT_EQ(update.LongDescription, "update the settings");
  EXPECT_TRUE(update.Deprecated);
  // Both rows use the same path template, so a row cannot be identified by its template alone.
  EXPECT_EQ(update.PathTemplate, ls.PathTemplate);
  ASSERT_EQ(update.Options.Body.size(), 1u);
  EXPECT_EQ(update.Options.Body[0].Name, "toggledOn");
  EXPECT_EQ(update.Options.Body[0].Typ, "bool");
}

// This one body holds 275 of the 1096 options, so the test checks general rules on all of them and
// then samples single entries.
TEST(ReportsTable, ReportRequestBody) {
  auto rows = GetReportsOperations();
  const auto* create = FindRow(rows, "report create");
  ASSERT_NE(create, nullptr);
  const auto body = create->Options.Body;
  // The fixed positions further down, up to 257, and the front() and back() calls depend on this
  // size.
  ASSERT_EQ(body.size(), 275u);
  EXPECT_TRUE(create->Options.Path.empty());
  EXPECT_FALSE(create->Options.HasQuery());
  int required = 0, required_below_lists = 0;
  for (const auto& o : body) {
    // In this body every option is a plain flag: no argument, null, alias or deprecated mark.
    EXPECT_FALSE(o.AsArgument || o.Nullable || o.Deprecated || !o.Aliases.empty()) << o.Name;
    // Each flag name is its path without the list and map levels.
    std::string joined;
    // For {"definitions", "selectionsByState", "{}", "{}", "[]", "values", "[]", "number"} this
    // gives "definitions-selectionsByState-values-number". The dash is added only once there is
    // text, so none leads the name. A choice mark such as "-0" would not be skipped and would make
    // the comparison fail.
    for (auto e : o.Path) {
      if (e == "[]" || e == "{}") continue;
      if (!joined.empty()) joined += '-';
      joined += e;
    }
    EXPECT_EQ(joined, o.Name);
    required += o.Required;
    // Counts the required options whose path has a list or map step. With 219 required in all, the
    // remaining 77 are reached through plain keys only.
    required_below_lists += o.Required && HasListMapOrChoice(o);
  }
  EXPECT_EQ(required, 219);
  EXPECT_EQ(required_below_lists, 142);
  EXPECT_EQ(body.front().Name, "compositionTemplates-mirraImageTemplate-appId");
  EXPECT_EQ(body.back().Name, "type");
  EXPECT_EQ(body.back().Values.size(), 12u);
  const auto* output_type = FindOption(body, "output-type");
  ASSERT_NE(output_type, nullptr);
  EXPECT_EQ(output_type->Values.size(), 13u);

  // Where each group's options begin in the body.
  const std::pair<std::size_t, std::string_view> starts[] = {
      {32, "compositionTemplates-mirraSheetTemplate-appId"},
      {52, "compositionTemplates-type"},
      {53, "definitions-selectionsByState-defaultIsNumeric"},
      {63, "output-cycleOutput-pdfOutput-align-horizontal"},
      {79, "output-pdfCompositionOutput-pdfOutputs-align-horizontal"},
      {118, "mirraDataTemplate-appId"},
      {137, "mirraExcelTemplate-cycleFields"},
      {171, "mirraImageTemplate-appId"},
      {237, "mirraSheetTemplate-appId"},
      {257, "mirraWordTemplate-cycleFields"},
  };
  for (const auto& [index, name] : starts) EXPECT_EQ(body[index].Name, name) << index;

  const auto* number = FindOption(body, "definitions-selectionsByState-values-number");
  ASSERT_NE(number, nullptr);
  // Two map levels follow each other before the list, a depth the flag name does not show.
  EXPECT_EQ(ToTexts(number->Path),
            (Texts{"definitions", "selectionsByState", "{}", "{}", "[]", "values", "[]", "number"}));
  EXPECT_EQ(number->Typ, "int");
  EXPECT_EQ(number->Desc, "The values of the field to be selected.");

  // kValue of a patch is required under a visualization or sheet, not in a selection chain or
  // the data template; the data template's kOp has no help text.
  const std::pair<std::string_view, bool> k_values[] = {
      {"mirraImageTemplate-visualization-patches-kValue", true},
      {"mirraSheetTemplate-sheet-patchesById-kValue", true},
      {"mirraImageTemplate-selectionChain-selectionFilter-patchesById-kValue", false},
      {"mirraDataTemplate-patches-kValue", false},
  };
  // The same key at the end of a path can be required in one place and optional in another, so the
  // mark has to be looked up by full name.
  for (const auto& [name, req] : k_values) {
    const auto* o = FindOption(body, name);
    ASSERT_NE(o, nullptr) << name;
    EXPECT_EQ(o->Required, req) << name;
  }
  const auto* data_op = FindOption(body, "mirraDataTemplate-patches-kOp");
  ASSERT_NE(data_op, nullptr);
  EXPECT_TRUE(data_op->Desc.empty());
  const auto* image_op = FindOption(body, "mirraImageTemplate-visualization-patches-kOp");
  ASSERT_NE(image_op, nullptr);
  EXPECT_FALSE(image_op->Desc.empty());
  EXPECT_EQ(ToTexts(image_op->Values), (Texts{"add", "remove", "replace"}));

  const auto* pdf = FindOption(body, "output-pdfOutput-orientation");
  const auto* pptx = FindOption(body, "output-pptxOutput-orientation");
  ASSERT_TRUE(pdf && pptx);
  // The same three letters appear in a different order for the two outputs. Each list keeps its
  // own order, and sharing one between them would break a check.
  EXPECT_EQ(ToTexts(pdf->Values), (Texts{"P", "L", "A"}));
  EXPECT_EQ(ToTexts(pptx->Values), (Texts{"L", "P", "A"}));
  const auto* phase = FindOption(body, "output-cycleOutput-namingPattern");
  ASSERT_NE(phase, nullptr);
  EXPECT_EQ(phase->Desc, "not needed at initial phase");
}

// Shows a renamed path option: the flag reads reportId, while the placeholder and the alias stay
// "id".
TEST(ReportsTable, OutputListing) {
  auto rows = GetReportsOperations();
  const auto* ls = FindRow(rows, "report output ls");
  ASSERT_NE(ls, nullptr);
  EXPECT_TRUE(ls->IsListOperation);
  EXPECT_EQ(ls->PathTemplate, "/api/v1/reports/{id}/outputs");
  const auto& id = ls->Options.Path[0];
  EXPECT_EQ(id.Name, "reportId");
  EXPECT_EQ(ToTexts(id.Aliases), (Texts{"id"}));
  EXPECT_EQ(ToTexts(id.Path), (Texts{"id"}));
  EXPECT_EQ(ls->Options.Query.size(), 4u);
  EXPECT_FALSE(ls->Options.HasBody());
}

// In ASCII "I" comes before "i", so templates with {assistantId} sort ahead of those with
// {assistantid}. The test pins positions 22 and 27, the latter being the last of the 28 rows.
TEST(AssistantsTable, LowerCasePlaceholdersSortLast) {
  auto rows = GetAssistantsOperations();
  ASSERT_EQ(rows.size(), 28u);
  EXPECT_EQ(rows[22].Name, "assistant thread rm");
  EXPECT_EQ(rows[22].PathTemplate, "/api/v1/assistants/{assistantid}/threads/{threadid}");
  EXPECT_EQ(rows[27].Name, "assistant patch");
  const auto& path = rows[22].Options.Path;
  ASSERT_EQ(path.size(), 2u);
  // The flag uses the usual spelling while the alias keeps the lower-case one. RowsAreWellFormed
  // compares Path with the placeholder, so Path has to stay lower-case as well.
  EXPECT_EQ(path[0].Name, "assistantId");
  EXPECT_EQ(ToTexts(path[0].Aliases), (Texts{"assistantid"}));
  EXPECT_EQ(path[1].Name, "threadId");
  EXPECT_EQ(ToTexts(path[1].Aliases), (Texts{"threadid"}));
  EXPECT_TRUE(path[1].AsArgument);

  const auto* patch = FindRow(rows, "assistant patch");
  ASSERT_NE(patch, nullptr);
  const auto* value = FindOption(patch->Options.Body, "value");
  ASSERT_NE(value, nullptr);
  EXPECT_EQ(value->Typ, "string|int|bool");
  // One option covers three alternatives: the mark "-0,1,2" names them together, and the type
  // lists three kinds of value, string, int and bool.
  EXPECT_EQ(ToTexts(value->Path), (Texts{"[]", "value", "-0,1,2"}));
  const auto* sources = FindRow(rows, "assistant sources");
  ASSERT_NE(sources, nullptr);
  EXPECT_TRUE(FindOption(sources->Options.Body, "chunkIds")->Desc.empty());
}

// The two bodies are compared position by position, so a change to the create options must be made
// to validate too, in the same place.
TEST(DataAlertsTable, ValidateTakesTheCreateBody) {
  auto rows = GetDataAlertsOperations();
  const auto* create = FindRow(rows, "data-alert create");
  const auto* validate = FindRow(rows, "data-alert validate");
  ASSERT_TRUE(create && validate);
  ASSERT_EQ(create->Options.Body.size(), 35u);
  ASSERT_EQ(validate->Options.Body.size(), 35u);
  for (std::size_t i = 0; i < 35; ++i) {
    const auto &a = create->Options.Body[i], &b = validate->Options.Body[i];
    EXPECT_EQ(a.Name, b.Name);
    EXPECT_EQ(a.Desc, b.Desc);
    EXPECT_EQ(ToTexts(a.Path), ToTexts(b.Path));
    EXPECT_EQ(a.Required, b.Required);
  }
  // Collects the required options reached through plain keys only. Required options inside lists,
  // maps or choices are left out, which brings the 35 options down to five.
  std::vector<std::string_view> demanded;
  for (const auto& o : create->Options.Body) {
    if (o.Required && !HasListMapOrChoice(o)) demanded.push_back(o.Name);
  }
  EXPECT_EQ(demanded, (Texts{"appId", "conditionId", "name", "recipients-DLListId", "triggerType"}));

  const auto* stat = FindRow(rows, "data-alert execution stat");
  ASSERT_NE(stat, nullptr);
  EXPECT_TRUE(stat->Deprecated);
  // This row has the deprecated mark but no version or description, unlike the reload-task rows.
  EXPECT_TRUE(stat->DeprecatedVersion.empty() && stat->DeprecatedDescription.empty());
  // The flag takes its name from the resource, data-alertId, and the name taskId stays usable as
  // an alias.
  EXPECT_EQ(ToTexts(stat->Options.Path[0].Aliases), (Texts{"taskId"}));
  EXPECT_EQ(stat->Options.Path[0].Name, "data-alertId");
}

// Covers the one nullable option of all twelve tables and the nine sheetData options, which are
// both required and deprecated.
TEST(SharingTasksTable, NullOptionAndDeprecatedOptions) {
  auto rows = GetSharingTasksOperations();
  const auto* create = FindRow(rows, "sharing-task create");
  ASSERT_NE(create, nullptr);
  const auto* null = FindOption(create->Options.Body, "trigger-recurrence-null");
  ASSERT_NE(null, nullptr);
  EXPECT_EQ(null->Typ, "null");
  EXPECT_TRUE(null->Nullable);
  // Both options address the same place in the body. The null option ends at the key itself, while
  // the list option goes one step further with "[]", so their paths differ even though both reach
  // "recurrence".
  EXPECT_EQ(ToTexts(null->Path), (Texts{"trigger", "recurrence"}));
  const auto* recurrence = FindOption(create->Options.Body, "trigger-recurrence");
  ASSERT_NE(recurrence, nullptr);
  EXPECT_EQ(ToTexts(recurrence->Path), (Texts{"trigger", "recurrence", "[]"}));
  int sheet_data = 0;
  for (const auto& o : create->Options.Body) {
    if (o.Name.starts_with("templates-sheetData-")) {
      ++sheet_data;
      // The two marks do not exclude each other. These nine are part of the 13 deprecated options
      // counted for this table.
      EXPECT_TRUE(o.Required && o.Deprecated) << o.Name;
    }
  }
  EXPECT_EQ(sheet_data, 9);

  const auto* get_file = FindRow(rows, "sharing-task execution get-file");
  ASSERT_NE(get_file, nullptr);
  EXPECT_TRUE(get_file->HasBinaryResponse);
  const auto* cancel = FindRow(rows, "sharing-task cancel");
  ASSERT_NE(cancel, nullptr);
  // Another POST without a body, so the content type is empty here too.
  EXPECT_EQ(cancel->Method, "POST");
  EXPECT_TRUE(cancel->ContentType.empty());
  EXPECT_FALSE(cancel->Options.HasBody());
}

// Preview repeats the 24 body options of create. Names and help texts are compared at each
// position, so both rows have to change together.
TEST(ConditionsTable, PreviewBodyAndTexts) {
  auto rows = GetConditionsOperations();
  const auto* create = FindRow(rows, "condition create");
  const auto* preview = FindRow(rows, "condition preview create");
  ASSERT_TRUE(create && preview);
  ASSERT_EQ(create->Options.Body.size(), 24u);
  ASSERT_EQ(preview->Options.Body.size(), 24u);
  for (std::size_t i = 0; i < 24; ++i) {
    EXPECT_EQ(create->Options.Body[i].Name, preview->Options.Body[i].Name);
    EXPECT_EQ(create->Options.Body[i].Desc, preview->Options.Body[i].Desc);
  }
  // The escape stands for a single backslash at the end of the short text. The long text ends with
  // a full stop instead, so neither can be derived from the other.
  EXPECT_EQ(preview->ShortDescription, "Create condition preview request\\");
  EXPECT_EQ(preview->LongDescription, "Create condition preview request.");
  const auto* settings = FindRow(rows, "condition settings set");
  ASSERT_NE(settings, nullptr);
  EXPECT_EQ(settings->LongDescription, "Updates API configuration. Accessible only by tenant admins.");
  ASSERT_EQ(settings->Options.Body.size(), 1u);
  EXPECT_EQ(settings->Options.Body[0].Name, "enable-conditions");
  // The dash belongs to the key itself. The Path has one element, not "enable" and "conditions",
  // so a path cannot be recovered by splitting a flag name at its dashes.
  EXPECT_EQ(ToTexts(settings->Options.Body[0].Path), (Texts{"enable-conditions"}));
}

// Each row carries the full set of texts: version, sunset date and a description naming the
// replacement.
TEST(ReloadTasksTable, EveryRowDeprecatedInFavourOfScheduling) {
  auto rows = GetReloadTasksOperations();
  ASSERT_EQ(rows.size(), 5u);
  for (const auto& op : rows) {
    SCOPED_TRACE(std::string(op.Name));
    EXPECT_TRUE(op.Deprecated);
    EXPECT_EQ(op.DeprecatedVersion, "2026-03");
    EXPECT_EQ(op.DeprecatedSunset, "2026-11");
    // The replacement depends on whether the row addresses a single task. A template with {taskId}
    // must point to `/scheduling/tasks/{id}`, and any other row, such as create, to the collection
    // without an id.
    const bool has_task = op.PathTemplate.find("{taskId}") != std::string_view::npos;
    EXPECT_EQ(op.DeprecatedDescription,
              has_task ? "This endpoint is deprecated and will be removed after 2026-11. Use the "
                         "`/scheduling/tasks/{id}` endpoint instead."
                       : "This endpoint is deprecated and will be removed after 2026-11. Use the "
                         "`/scheduling/tasks` endpoint instead.");
  }
  const auto* ls = FindRow(rows, "reload-task ls");
  ASSERT_NE(ls, nullptr);
  EXPECT_TRUE(ls->IsListOperation);
  const auto* create = FindRow(rows, "reload-task create");
  ASSERT_NE(create, nullptr);
  EXPECT_TRUE(create->Options.Path.empty());
  EXPECT_FALSE(create->Options.HasQuery());
  const auto* type = FindOption(create->Options.Body, "type");
  ASSERT_NE(type, nullptr);
  EXPECT_TRUE(type->Deprecated);
  EXPECT_EQ(ToTexts(type->Values), (Texts{"scheduled_reload"}));
  // No create option is marked required, while update marks its `state` as required.
  for (const auto& o : create->Options.Body) EXPECT_FALSE(o.Required) << o.Name;
  const auto* update = FindRow(rows, "reload-task update");
  ASSERT_NE(update, nullptr);
  // back() also fixes the position: `state` must remain the last body option of update.
  const auto& state = update->Options.Body.back();
  EXPECT_EQ(state.Name, "state");
  EXPECT_TRUE(state.Required);
  EXPECT_EQ(ToTexts(state.Values), (Texts{"Enabled", "Disabled", "Completed"}));
  // Only create has `type`, so nullptr is the expected result here and not a failed lookup.
  EXPECT_EQ(FindOption(update->Options.Body, "type"), nullptr);
  EXPECT_EQ(FindOption(update->Options.Body, "timeZone")->Desc,
            FindOption(create->Options.Body, "timeZone")->Desc);
  const auto& id = update->Options.Path[0];
  EXPECT_EQ(id.Name, "reload-taskId");
  EXPECT_EQ(ToTexts(id.Aliases), (Texts{"taskId"}));
}

TEST(ReloadsTable, MapOptionAndSortValues) {
  auto rows = GetReloadsOperations();
  const auto* create = FindRow(rows, "reload create");
  ASSERT_NE(create, nullptr);
  const auto* variables = FindOption(create->Options.Body, "variables");
  ASSERT_NE(variables, nullptr);
  // The path ends in "{}", so the option takes a whole map and not the value under one fixed key.
  EXPECT_EQ(ToTexts(variables->Path), (Texts{"variables", "{}"}));
  // Only these two numbers are looked for in the help text, so its wording may change as long as
  // both still appear.
  EXPECT_NE(variables->Desc.find("20"), std::string_view::npos);
  EXPECT_NE(variables->Desc.find("256"), std::string_view::npos);
  EXPECT_EQ(ToTexts(FindOption(create->Options.Body, "resourceType")->Values),
            (Texts{"api", "reload-tasks", "tasks", "automate"}));
  const auto* ls = FindRow(rows, "reload ls");
  ASSERT_NE(ls, nullptr);
  const auto* app = FindOption(ls->Options.Query, "appId");
  ASSERT_NE(app, nullptr);
  EXPECT_TRUE(app->Required);
  const auto* sort = FindOption(ls->Options.Query, "sort");
  ASSERT_NE(sort, nullptr);
  // There is no "[]" step here, so the option takes one sort value. The `sort` of "app
  // report-filter ls" has that step and takes a list.
  EXPECT_EQ(ToTexts(sort->Path), (Texts{"sort"}));
  EXPECT_EQ(sort->Values.size(), 12u);
  const auto* cancel = FindRow(rows, "reload cancel");
  ASSERT_NE(cancel, nullptr);
  EXPECT_TRUE(cancel->ContentType.empty());
  EXPECT_TRUE(cancel->Options.Path[0].Aliases.empty());
}

// Query and body options are optional unless marked, so the two marks in the questions table are
// listed by name.
TEST(QuestionsAndTemplates, RequiredMarksAndDownload) {
  // These views are read after the loop has dropped its rows, so the option names must not be
  // stored inside the returned vector.
  std::vector<std::string_view> required;
  for (const auto& op : GetQuestionsOperations()) {
    for (auto list : {op.Options.Query, op.Options.Body}) {
      for (const auto& o : list) {
        if (o.Required) required.push_back(o.Name);
      }
    }
  }
  // The order follows the rows and, within a row, query before body. Only these two of the table's
  // 15 options are required.
  EXPECT_EQ(required, (Texts{"text", "filter"}));

  auto templates = GetReportTemplatesOperations();
  const auto* download = FindRow(templates, "report-template download");
  ASSERT_NE(download, nullptr);
  EXPECT_EQ(download->Method, "POST");
  EXPECT_TRUE(download->HasBinaryResponse);
  EXPECT_TRUE(download->ContentType.empty());
  // Long and short text may be the same, so a longer description cannot be assumed for every row.
  EXPECT_EQ(download->LongDescription, download->ShortDescription);
  const auto& id = download->Options.Path[0];
  EXPECT_EQ(id.Name, "report-templateId");
  EXPECT_EQ(ToTexts(id.Aliases), (Texts{"id"}));
}

}  // namespace
}  // namespace kivo::generated
