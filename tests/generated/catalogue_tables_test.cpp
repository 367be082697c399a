// Checks of the catalogue, machine-learning, glossary, customisation, spaces and themes tables.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "generated/tables.h"
#include "tests/generated/table_checks.h"

namespace kivo::generated {
namespace {

using Table = std::vector<cmd::Operation> (*)();
using Words = std::vector<std::string_view>;

// Pairs a table function with the text that names it in a SCOPED_TRACE, so a failure inside a loop
// over tables says which table it came from. It holds the function itself, so nothing is built
// until a test calls it.
struct NamedTable {
  std::string_view function;
  // Returns the rows by value, so each call yields a separate vector. A test that keeps references
  // or pointers to rows has to hold that vector in a local variable.
  Table table;
};

// The machine-learning, catalogue, glossary and customisation tables.
const NamedTable kCatalogueShare[] = {
    {"GetAutomlDeploymentsOperations", GetAutomlDeploymentsOperations},
    {"GetAutomlPredictionsOperations", GetAutomlPredictionsOperations},
    {"GetMlOperations", GetMlOperations},
    {"GetItemsOperations", GetItemsOperations},
    {"GetCollectionsOperations", GetCollectionsOperations},
    {"GetLineageGraphsOperations", GetLineageGraphsOperations},
    {"GetGlossariesOperations", GetGlossariesOperations},
    {"GetBrandsOperations", GetBrandsOperations},
    {"GetExtensionsOperations", GetExtensionsOperations},
};

// The spaces and themes tables, checked here beside them.
const NamedTable kSpacesAndThemes[] = {
    {"GetSpacesOperations", GetSpacesOperations},
    {"GetThemesOperations", GetThemesOperations},
};

// Joins the nine catalogue tables and the two others into the eleven that the rule tests loop
// over. The arrays stay apart because the row total of 119 in StatedFigures sums the first one
// alone. A table added to either array is picked up by the rule tests, while StatedFigures and
// MarksAndContentTypes carry their own lists and need a row of their own.
std::vector<NamedTable> AllTables() {
  std::vector<NamedTable> all(std::begin(kCatalogueShare), std::end(kCatalogueShare));
  all.insert(all.end(), std::begin(kSpacesAndThemes), std::end(kSpacesAndThemes));
  return all;
}

// Turns a string list into a vector so that EXPECT_EQ can compare it element by element, order
// included, with a literal Words and print both on failure.
Words ToWords(cmd::Strings s) { return {s.begin(), s.end()}; }

// Linear search for the first row with exactly this name, null if there is none. The result points
// into ops, so ops must be a named vector that outlives the pointer; passing a table call directly
// is good only within that same expression.
const cmd::Operation* Find(const std::vector<cmd::Operation>& ops, std::string_view name) {
  for (const auto& op : ops)
    if (op.Name == name) return &op;
  return nullptr;
}

// Same search over one option list, matching the option's name and not its aliases. The list
// arrives by value, so the returned pointer relies on OptionList being a view of options stored
// elsewhere. An empty list gives null, which some tests use to prove that a name is absent.
const cmd::Option* FindOption(cmd::OptionList list, std::string_view name) {
  for (const auto& o : list)
    if (o.Name == name) return &o;
  return nullptr;
}

// The placeholder names of a path template, in order.
Words Placeholders(std::string_view tmpl) {
  // For "/api/v1/spaces/{spaceId}" the brace opens at 15 and closes at 23, so substr(16, 7) yields
  // "spaceId". A template without braces yields an empty list, which then has to match an empty
  // path option list.
  Words out;
  // The next search starts one past the opening brace, not past the closing one. That is enough
  // because the name between the braces holds no further '{'.
  for (std::size_t open = tmpl.find('{'); open != std::string_view::npos; open = tmpl.find('{', open + 1)) {
    std::size_t close = tmpl.find('}', open);
    out.push_back(tmpl.substr(open + 1, close - open - 1));
  }
  return out;
}

// The four numbers after each function are rows, path options, query options and body options, in
// that order. Adding a row or an option to a table means changing its figures here, and for some
// tables also the totals at the end.
TEST(CatalogueTables, StatedFigures) {
  // Rows, module and path prefix are stated per table; the option split of these tables is not,
  // so the path, query and body figures are the counts of the listed options (for spaces and themes
  // they add up to the stated 42 and 38).
  const testing::TableFigures figures[] = {
      {"GetAutomlDeploymentsOperations", GetAutomlDeploymentsOperations, 1, 1, 4, 2, "automl-deployments",
       "/api/v1/automl-deployments/"},
      {"GetAutomlPredictionsOperations", GetAutomlPredictionsOperations, 6, 6, 5, 0, "automl-predictions",
       "/api/v1/automl-predictions/"},
      {"GetMlOperations", GetMlOperations, 42, 54, 35, 92, "ml", "/api/v1/ml/"},
      {"GetItemsOperations", GetItemsOperations, 8, 5, 33, 15, "items", "/api/v1/items"},
      {"GetCollectionsOperations", GetCollectionsOperations, 11, 10, 23, 10, "collections",
       "/api/v1/collections"},
      {"GetLineageGraphsOperations", GetLineageGraphsOperations, 8, 8, 18, 1, "lineage-graphs",
       "/api/v1/lineage-graphs/"},
      {"GetGlossariesOperations", GetGlossariesOperations, 24, 33, 32, 113, "glossaries",
       "/api/v1/glossaries"},
      {"GetBrandsOperations", GetBrandsOperations, 12, 13, 4, 11, "brands", "/api/v1/brands"},
      {"GetExtensionsOperations", GetExtensionsOperations, 7, 6, 0, 52, "extensions", "/api/v1/extensions"},
      {"GetSpacesOperations", GetSpacesOperations, 12, 12, 16, 14, "spaces", "/api/v1/spaces"},
      {"GetThemesOperations", GetThemesOperations, 7, 6, 0, 32, "themes", "/api/v1/themes"},
  };
  for (const auto& f : figures) testing::CheckTable(f);

  // Recounts the options from a freshly built table instead of adding up the figures above, so the
  // two totals below check the table itself: spaces give 12 + 16 + 14 = 42 and themes 6 + 0 + 32 =
  // 38.
  auto total = [](Table t) {
    auto c = testing::CountOptions(t());
    return c.path + c.query + c.body;
  };
  EXPECT_EQ(total(GetSpacesOperations), 42u);
  EXPECT_EQ(total(GetThemesOperations), 38u);
  // Sums the first array alone: 1 + 6 + 42 + 8 + 11 + 8 + 24 + 12 + 7 = 119. Moving a table
  // between the two arrays would change this sum even though no table changed.
  std::size_t rows = 0;
  for (const auto& t : kCatalogueShare) rows += t.table().size();
  EXPECT_EQ(rows, 119u);
}

// Counts the flags and content types over a whole table and compares the sums, while rules that
// hold for single rows are checked inside the loop. The first and last row names pin the two ends
// of the table order.
TEST(CatalogueTables, MarksAndContentTypes) {
  struct Marks {
    std::string_view function;
    Table table;
    // The numbers in a row below follow this order. For brands, 1, 0, 1, 1, 3 means one list row,
    // no deprecated row, one binary response, one JSON body and three multipart bodies, which
    // leaves 8 of its 12 rows with neither of these content types.
    std::size_t list, deprecated, binary, json, multipart;
    std::string_view first, last;
  };
  const Marks marks[] = {
      {"automl-deployments", GetAutomlDeploymentsOperations, 0, 1, 0, 1, 0,
       "automl-deployment create-realtime-prediction", "automl-deployment create-realtime-prediction"},
      {"automl-predictions", GetAutomlPredictionsOperations, 0, 6, 0, 0, 0,
       "automl-prediction coordinate-shap", "automl-prediction source"},
      {"ml", GetMlOperations, 6, 0, 0, 18, 0, "ml deployment ls", "ml profile-insight get"},
      {"items", GetItemsOperations, 3, 0, 0, 2, 0, "item ls", "item publisheditems"},
      {"collections", GetCollectionsOperations, 2, 0, 0, 4, 0, "collection ls", "collection item get"},
      {"lineage-graphs", GetLineageGraphsOperations, 0, 0, 0, 1, 0, "lineage-graph impact expand",
       "lineage-graph node overview"},
      {"glossaries", GetGlossariesOperations, 5, 0, 0, 11, 0, "glossary ls", "glossary term revisions"},
      {"brands", GetBrandsOperations, 1, 0, 1, 1, 3, "brand ls", "brand file update"},
      {"extensions", GetExtensionsOperations, 1, 0, 1, 0, 2, "extension ls", "extension file get"},
      {"spaces", GetSpacesOperations, 3, 0, 0, 5, 0, "space ls", "space assignment update"},
      {"themes", GetThemesOperations, 1, 0, 1, 0, 2, "theme ls", "theme file get"},
  };
  for (const auto& m : marks) {
    SCOPED_TRACE(std::string(m.function));
    auto ops = m.table();
    // Must come before front() and back(), which are undefined on an empty vector. A failing
    // ASSERT leaves the whole test, so the tables after this one are then not checked.
    ASSERT_FALSE(ops.empty());
    EXPECT_EQ(ops.front().Name, m.first);
    EXPECT_EQ(ops.back().Name, m.last);
    std::size_t list = 0, deprecated = 0, binary = 0, json = 0, multipart = 0;
    for (const auto& op : ops) {
      SCOPED_TRACE(std::string(op.Name));
      // A bool adds 0 or 1, so each counter ends as the number of rows for which the condition
      // held.
      list += op.IsListOperation;
      deprecated += op.Deprecated;
      binary += op.HasBinaryResponse;
      json += op.ContentType == "application/json";
      multipart += op.ContentType == "multipart/form-data";
      // A content type goes exactly with body options, POSTs without a body included.
      EXPECT_EQ(op.ContentType.empty(), op.Options.Body.empty());
      // No row of these eleven tables uses these flags, a namespace or former names. A row that
      // starts to use one needs an exception here as well as the change in its table.
      EXPECT_FALSE(op.Experimental || op.Private || op.Hidden);
      EXPECT_TRUE(op.Namespace.empty());
      EXPECT_TRUE(op.DeprecatedNames.empty());
      // Version, sunset and description belong to deprecated rows alone. By the counts above those
      // are the rows of the two automl tables, whose values DeprecatedAutomatedMlRows checks.
      if (!op.Deprecated) {
        EXPECT_TRUE(op.DeprecatedVersion.empty() && op.DeprecatedSunset.empty() &&
                    op.DeprecatedDescription.empty());
      }
      // Here the texts need only be present; the exact short descriptions are compared for spaces
      // and themes in SpacesAndThemesTexts.
      EXPECT_FALSE(op.ShortDescription.empty());
      EXPECT_FALSE(op.LongDescription.empty());
    }
    // The totals are compared after the row loop, so the trace names just the table. One wrongly
    // marked row shows up as a count that is off by one, and the row has to be looked up in the
    // table.
    EXPECT_EQ(list, m.list);
    EXPECT_EQ(deprecated, m.deprecated);
    EXPECT_EQ(binary, m.binary);
    EXPECT_EQ(json, m.json);
    EXPECT_EQ(multipart, m.multipart);
  }
}

// A query or body list exists only where the row has such options: a present empty body list
// would give a GET a body set, a --file flag and a refused empty content type.
TEST(CatalogueTables, OptionListPresence) {
  for (const auto& t : AllTables()) {
    SCOPED_TRACE(std::string(t.function));
    for (const auto& op : t.table()) {
      SCOPED_TRACE(std::string(op.Name));
      // Path lists differ from query and body lists: they must be present even when empty. A row
      // such as "space types", which has no path options, still carries a non-null list of size 0.
      EXPECT_NE(op.Options.Path.data(), nullptr);
      // HasQuery() and HasBody() speak of presence, empty() of size. Requiring them to be
      // opposites rules out a list that is present but holds nothing.
      EXPECT_EQ(op.Options.HasQuery(), !op.Options.Query.empty());
      EXPECT_EQ(op.Options.HasBody(), !op.Options.Body.empty());
      EXPECT_EQ(op.ContentType.empty(), !op.Options.HasBody());
    }
  }
}

TEST(CatalogueTables, PathOptionsFollowTheTemplate) {
  for (const auto& t : AllTables()) {
    SCOPED_TRACE(std::string(t.function));
    for (const auto& op : t.table()) {
      SCOPED_TRACE(std::string(op.Name));
      Words placeholders = Placeholders(op.PathTemplate);
      // An ASSERT because the loop below indexes both lists with the same i; with unequal sizes it
      // could read past the end of the options.
      ASSERT_EQ(op.Options.Path.size(), placeholders.size());
      for (std::size_t i = 0; i < placeholders.size(); ++i) {
        const auto& o = op.Options.Path[i];
        SCOPED_TRACE(std::string(o.Name));
        // The option's own path is the single raw placeholder, whatever the option is called. In
        // "ml deployment alias get" the option aliaseId keeps the path aliasId, so the value still
        // lands in {aliasId}.
        EXPECT_EQ(ToWords(o.Path), Words{placeholders[i]});
        EXPECT_EQ(o.Typ, "string");
        EXPECT_TRUE(o.Required);
        EXPECT_FALSE(o.Desc.empty());
        // A renamed path option keeps the placeholder as its one alias.
        if (o.Name == placeholders[i]) {
          // An alias equal to the name would add nothing, so an option that keeps the
          // placeholder's name must have an empty alias list.
          EXPECT_TRUE(o.Aliases.empty());
        } else {
          EXPECT_EQ(ToWords(o.Aliases), Words{placeholders[i]});
        }
        // Only the last path option may be the positional argument.
        if (i + 1 < placeholders.size()) {
          // The last option is deliberately left unchecked, since it may or may not be the
          // argument. Together with the checks on query and body options below, this allows at
          // most one argument per row.
          EXPECT_FALSE(o.AsArgument);
        }
      }
      for (const auto& o : op.Options.Query) EXPECT_FALSE(o.AsArgument) << o.Name;
      for (const auto& o : op.Options.Body) EXPECT_FALSE(o.AsArgument) << o.Name;
    }
  }
}

// A whole-body option has an empty JSON path; all others name at least one step.
TEST(CatalogueTables, OptionFieldsTheTablesNeverSet) {
  for (const auto& t : AllTables()) {
    SCOPED_TRACE(std::string(t.function));
    for (const auto& op : t.table()) {
      SCOPED_TRACE(std::string(op.Name));
      // The three lists go through the same checks. A list with no options runs the inner loop
      // zero times, so rows without a query or body need no special case.
      for (cmd::OptionList list : {op.Options.Path, op.Options.Query, op.Options.Body}) {
        for (const auto& o : list) {
          SCOPED_TRACE(std::string(o.Name));
          // Deprecated is missing from these checks on purpose: several options do carry it. What
          // stays unset on an option is the version, sunset and description that would go with it.
          EXPECT_FALSE(o.Nullable || o.Experimental);
          EXPECT_TRUE(o.DeprecatedVersion.empty() && o.DeprecatedSunset.empty() &&
                      o.DeprecatedDescription.empty());
          EXPECT_FALSE(o.Typ.empty());
          EXPECT_FALSE(o.Desc.empty());
          // Holds in one direction: an empty path forces the name "body", the type "unknowns" and
          // the deprecated mark, as in the fourth body option of "collection patch". A list option
          // such as "ruxs" has the path "[]", which is not empty and so is not covered by this.
          if (o.Path.empty()) {
            EXPECT_EQ(o.Name, "body");
            EXPECT_EQ(o.Typ, "unknowns");
            EXPECT_TRUE(o.Deprecated);
          }
        }
      }
    }
  }
}

// Option names follow their JSON paths: the property names joined by "-", without array levels and
// branch marks; the extension and theme multipart rows leave out the leading data part. The few
// renamed options are listed.
TEST(CatalogueTables, OptionNamesFollowTheirPaths) {
  // Deriving a name from the path would not give these: "spaceId-in-query" has the path spaceId,
  // while "ruxs" with "[]" and "body" with no step would both come out empty. A name listed here
  // is skipped in every table, so its path has to be checked in a spot test.
  const std::set<std::string_view> renamed = {"spaceId-in-query", "spaceId-in-body", "id-in-body", "ruxs",
                                              "body"};
  for (const auto& t : AllTables()) {
    SCOPED_TRACE(std::string(t.function));
    for (const auto& op : t.table()) {
      SCOPED_TRACE(std::string(op.Name));
      // Decides whether a leading "data" step counts towards the name. In "extension create" the
      // path data, bundle, id gives "bundle-id"; in "ml experiment version create", which is not
      // an extensions or themes row, data, attributes, algorithms gives
      // "data-attributes-algorithms".
      const bool strip_data = op.ContentType == "multipart/form-data" &&
                              (op.ModuleName == "extensions" || op.ModuleName == "themes");
      // Path options are left out because their names follow the placeholders of the template,
      // which PathOptionsFollowTheTemplate checks.
      for (cmd::OptionList list : {op.Options.Query, op.Options.Body}) {
        for (const auto& o : list) {
          if (renamed.contains(o.Name)) continue;
          std::string derived;
          bool first = true;
          for (std::string_view step : o.Path) {
            // Drops the steps that are not property names. A branch mark is longer than one
            // character and starts with '-', so the path "[]", "value", "-0,1" of the glossary
            // patch rows gives "value". The size test keeps a step that is just "-" as a name.
            if (step == "[]" || step == "{}" || (step.size() > 1 && step.front() == '-')) continue;
            // The flag first stays true until a property step has been seen, because the skipped
            // marks above do not clear it. Just the leading "data" is dropped; a later step of
            // that name would stay in the result.
            if (first && strip_data && step == "data") {
              first = false;
              continue;
            }
            // Tests the result and not the step count, so a dropped "data" leaves no "-" at the
            // front. The path terms, "[]", linksTo, "[]", resourceId becomes
            // "terms-linksTo-resourceId".
            if (!derived.empty()) derived += '-';
            derived += step;
            first = false;
          }
          EXPECT_EQ(o.Name, derived);
        }
      }
    }
  }
}

TEST(CatalogueTables, BodyOptionsInNameOrderWithDeprecatedLast) {
  // The machine-learning, catalogue and glossary bodies are sorted by name, byte by byte, with the
  // deprecated options after all others; the customisation bodies keep their listed order.
  const NamedTable sorted[] = {
      {"GetAutomlDeploymentsOperations", GetAutomlDeploymentsOperations},
      {"GetMlOperations", GetMlOperations},
      {"GetItemsOperations", GetItemsOperations},
      {"GetCollectionsOperations", GetCollectionsOperations},
      {"GetLineageGraphsOperations", GetLineageGraphsOperations},
      {"GetGlossariesOperations", GetGlossariesOperations},
  };
  for (const auto& t : sorted) {
    SCOPED_TRACE(std::string(t.function));
    for (const auto& op : t.table()) {
      SCOPED_TRACE(std::string(op.Name));
      const auto& body = op.Options.Body;
      // Comparing neighbours is enough to prove the order of the whole list. Starting at 1 also
      // means that lists with no option or a single one pass without a comparison.
      for (std::size_t i = 1; i < body.size(); ++i) {
        const auto& a = body[i - 1];
        const auto& b = body[i];
        if (a.Deprecated == b.Deprecated) {
          // Strictly less, so a name that occurs twice in a group fails too.
          EXPECT_LT(a.Name, b.Name);
        } else {
          // When the marks differ, the deprecated option must be the second of the pair. The list
          // can therefore switch from current to deprecated once and not back. In "collection
          // patch", "value" is followed by the deprecated "body", although "body" sorts first by
          // name.
          EXPECT_FALSE(a.Deprecated) << a.Name << " before " << b.Name;
        }
      }
    }
  }
}

// Collects the rows that have path options but no positional argument. For these rows the caller
// has to give each path value by its option name, so marking an argument later changes how the
// command is called.
TEST(CatalogueTables, MlRowsWithoutArgument) {
  const std::set<std::string_view> expected = {
      "ml deployment alias ls",
      "ml deployment alias create",
      "ml deployment alias realtime-prediction",
      "ml deployment batch-prediction ls",
      "ml deployment batch-prediction create",
      "ml deployment batch-prediction predict",
      "ml deployment batch-prediction schedule rm",
      "ml deployment batch-prediction schedule get",
      "ml deployment batch-prediction schedule update",
      "ml deployment batch-prediction schedule set",
      "ml experiment model ls",
      "ml experiment version ls",
      "ml experiment version create",
      "ml cancel-job",
  };
  std::set<std::string_view> found;
  for (const auto& op : GetMlOperations()) {
    // Rows without path options could not have an argument anyway, so they are kept out of the
    // result instead of being listed as exceptions.
    if (op.Options.Path.empty()) continue;
    bool argument = std::any_of(op.Options.Path.begin(), op.Options.Path.end(),
                                [](const cmd::Option& o) { return o.AsArgument; });
    // The set keeps the names after the loop's temporary table is gone, which relies on Name
    // referring to text that outlives the vector.
    if (!argument) found.insert(op.Name);
  }
  // Comparing whole sets fails in both directions: when a listed row gains an argument and when an
  // unlisted row loses its own.
  EXPECT_EQ(found, expected);
}

TEST(CatalogueTables, DeprecatedAutomatedMlRows) {
  for (Table t : {GetAutomlDeploymentsOperations, GetAutomlPredictionsOperations}) {
    for (const auto& op : t()) {
      SCOPED_TRACE(std::string(op.Name));
      EXPECT_TRUE(op.Deprecated);
      EXPECT_EQ(op.DeprecatedVersion, "2025-08");
      EXPECT_EQ(op.DeprecatedSunset, "2026-02");
      EXPECT_FALSE(op.HasBinaryResponse);
      // One row carries a replacement text. The prediction rows have the same version and sunset
      // but an empty description, so the expected text is chosen by name.
      const bool with_text = op.Name == "automl-deployment create-realtime-prediction";
      EXPECT_EQ(op.DeprecatedDescription,
                with_text ? "This endpoint has been replaced by a new version" : "");
    }
  }
  auto ops = GetAutomlDeploymentsOperations();
  const auto& op = ops.front();
  EXPECT_EQ(op.Method, "POST");
  EXPECT_EQ(op.PathTemplate, "/api/v1/automl-deployments/{deploymentId}/realtime-predictions");
  EXPECT_EQ(op.ContentType, "application/json");
  ASSERT_EQ(op.Options.Path.size(), 1u);
  EXPECT_EQ(op.Options.Path[0].Name, "automl-deploymentId");
  EXPECT_TRUE(op.Options.Path[0].AsArgument);
  ASSERT_EQ(op.Options.Body.size(), 2u);
  EXPECT_EQ(op.Options.Body[0].Name, "rows");
  // Two "[]" steps in a row mean a list of lists. Both drop out of the option name, which stays
  // "rows", whereas schema, "[]", name gives "schema-name".
  EXPECT_EQ(ToWords(op.Options.Body[0].Path), (Words{"rows", "[]", "[]"}));
  EXPECT_EQ(op.Options.Body[1].Name, "schema-name");
  EXPECT_EQ(ToWords(op.Options.Body[1].Path), (Words{"schema", "[]", "name"}));

  auto predictions = GetAutomlPredictionsOperations();
  const auto* jobs = Find(predictions, "automl-prediction jobs");
  ASSERT_NE(jobs, nullptr);
  // A POST without a body: the method alone does not bring a content type, so it stays empty and
  // neither a query nor a body list is present.
  EXPECT_EQ(jobs->Method, "POST");
  EXPECT_EQ(jobs->ContentType, "");
  EXPECT_FALSE(jobs->Options.HasQuery() || jobs->Options.HasBody());
}

TEST(CatalogueTables, MlSpotChecks) {
  auto ops = GetMlOperations();
  // Path options renamed away from their placeholder.
  struct Renamed {
    // The option is the name offered to the caller; the placeholder is the text between the braces
    // of the template. For "ml cancel-job" these are jobId and corrId.
    std::string_view row, option, placeholder;
  };
  for (const auto& r :
       {Renamed{"ml deployment alias get", "aliaseId", "aliasId"},
        Renamed{"ml experiment version rm", "versionId", "experimentVersionId"},
        Renamed{"ml cancel-job", "jobId", "corrId"},
        Renamed{"ml profile-insight get", "profile-insightId", "dataSetId"},
        Renamed{"ml deployment batch-prediction get", "batch-predictionId", "batchPredictionId"}}) {
    SCOPED_TRACE(std::string(r.row));
    const auto* op = Find(ops, r.row);
    ASSERT_NE(op, nullptr);
    const auto* o = FindOption(op->Options.Path, r.option);
    ASSERT_NE(o, nullptr);
    // The placeholder has to appear twice, as the alias the option can also be given by and as the
    // path that says where its value goes. Changing one without the other would split the two.
    EXPECT_EQ(ToWords(o->Aliases), Words{r.placeholder});
    EXPECT_EQ(ToWords(o->Path), Words{r.placeholder});
  }
  const auto* realtime = Find(ops, "ml deployment alias realtime-prediction");
  ASSERT_NE(realtime, nullptr);
  ASSERT_EQ(realtime->Options.Path.size(), 2u);
  EXPECT_EQ(realtime->Options.Path[1].Name, "aliasName");
  // The counterpart to the renamed options above: aliasName already equals its placeholder, so it
  // must have no alias.
  EXPECT_TRUE(realtime->Options.Path[1].Aliases.empty());

  // Nested body options with allowed values, and the algorithm list in its order.
  const auto* version = Find(ops, "ml experiment version create");
  ASSERT_NE(version, nullptr);
  EXPECT_EQ(version->Options.Body.size(), 18u);
  const auto* algorithms = FindOption(version->Options.Body, "data-attributes-algorithms");
  ASSERT_NE(algorithms, nullptr);
  EXPECT_EQ(ToWords(algorithms->Path), (Words{"data", "attributes", "algorithms", "[]"}));
  EXPECT_TRUE(algorithms->Required);
  // The list is compared in its order, which is not strictly sorted: "lasso_regression" stands
  // before "lasso". Sorting the values in the table would break this check.
  EXPECT_EQ(ToWords(algorithms->Values),
            (Words{"catboost_classifier", "catboost_regression", "elasticnet_regression", "gaussian_nb",
                   "kneighbors_classifier", "lasso_regression", "lasso", "lgbm_classifier", "lgbm_regression",
                   "linear_regression", "logistic_regression", "random_forest_classifier",
                   "random_forest_regression", "sgd_regression", "xgb_classifier", "xgb_regression"}));
  const auto* column = FindOption(version->Options.Body, "data-attributes-pipeline-transforms-column-name");
  ASSERT_NE(column, nullptr);
  // The "[]" in the middle makes transforms a list of objects, each with its own nested column and
  // name. The option name leaves that level out, so the path is the one place that shows it.
  EXPECT_EQ(ToWords(column->Path),
            (Words{"data", "attributes", "pipeline", "transforms", "[]", "column", "name"}));
  const auto* duration = FindOption(version->Options.Body, "data-attributes-trainingDuration");
  ASSERT_NE(duration, nullptr);
  EXPECT_EQ(duration->Typ, "int");
  // Among the names that start with "data-", "type" sorts after "attributes" byte by byte, which
  // puts this option at the end of the list.
  EXPECT_EQ(version->Options.Body.back().Name, "data-type");
  EXPECT_EQ(ToWords(version->Options.Body.back().Values), Words{"experiment-version"});

  // A JSON Patch body and the sort list with plain, + and - forms.
  const auto* patch = Find(ops, "ml deployment alias patch");
  ASSERT_NE(patch, nullptr);
  // Three options and no deprecated whole body, unlike the patch rows of items, collections,
  // glossaries and spaces, which have four. The size is asserted first because the options are
  // then read by index.
  ASSERT_EQ(patch->Options.Body.size(), 3u);
  EXPECT_EQ(ToWords(patch->Options.Body[1].Path), (Words{"[]", "path"}));
  EXPECT_EQ(ToWords(patch->Options.Body[1].Values), (Words{"/name", "/models"}));
  EXPECT_EQ(patch->Options.Body[2].Typ, "unknown");
  const auto* alias_ls = Find(ops, "ml deployment alias ls");
  ASSERT_NE(alias_ls, nullptr);
  EXPECT_TRUE(alias_ls->IsListOperation);
  const auto* sort = FindOption(alias_ls->Options.Query, "sort");
  ASSERT_NE(sort, nullptr);
  // Each direction is a separate value, and the plain name is allowed beside the "+" form. The
  // sort list of "item ls" further down has no plain forms, so the two lists are not
  // interchangeable.
  EXPECT_EQ(ToWords(sort->Values), (Words{"name", "+name", "-name"}));

  // Byte order of the path templates puts the job row between experiments and profile insights.
  EXPECT_EQ(ops[39].Name, "ml cancel-job");
  // These are fixed positions in a table of 42 rows. A row inserted anywhere before them shifts
  // all three and needs new indexes here.
  EXPECT_EQ(ops[38].Name, "ml experiment version patch");
  EXPECT_EQ(ops[40].Name, "ml profile-insight create");
}

TEST(CatalogueTables, CatalogueSpotChecks) {
  auto items = GetItemsOperations();
  const auto* ls = Find(items, "item ls");
  ASSERT_NE(ls, nullptr);
  EXPECT_TRUE(ls->IsListOperation);
  // Guards the indexes 18 to 20 below; 20 is the last of the 21 options.
  ASSERT_EQ(ls->Options.Query.size(), 21u);
  const auto& q = ls->Options.Query;
  EXPECT_EQ(q[18].Name, "spaceType");
  EXPECT_EQ(ToWords(q[18].Values), (Words{"shared", "managed", "personal", "data"}));
  EXPECT_EQ(q[19].Name, "shared");
  EXPECT_EQ(q[19].Typ, "bool");
  // A deprecated option stands before a current one here. Query lists keep their listed order, and
  // the rule that puts deprecated options last is checked for bodies alone.
  EXPECT_TRUE(q[19].Deprecated);
  EXPECT_EQ(q[20].Name, "noActions");
  EXPECT_FALSE(q[20].Deprecated);
  const auto* sort = FindOption(q, "sort");
  ASSERT_NE(sort, nullptr);
  EXPECT_EQ(ToWords(sort->Values), (Words{"+createdAt", "-createdAt", "+name", "-name", "+updatedAt",
                                          "-updatedAt", "+recentlyUsed", "-recentlyUsed"}));
  const auto* type = FindOption(q, "resourceType");
  ASSERT_NE(type, nullptr);
  // Guards the fixed index 9 and the calls to front() and back() that follow.
  ASSERT_EQ(type->Values.size(), 19u);
  EXPECT_EQ(type->Values.front(), "app");
  EXPECT_EQ(type->Values[9], "automl-experiment");
  EXPECT_EQ(type->Values.back(), "page");

  const auto* settings = Find(items, "item settings ls");
  ASSERT_NE(settings, nullptr);
  // The list mark does not follow from the command name: this row ends in "ls" and is not a list
  // operation, while "item collections" and "item publisheditems" are. With "item ls" those two
  // make up the 3 list rows counted for items.
  EXPECT_FALSE(settings->IsListOperation);
  for (std::string_view name : {"item collections", "item publisheditems"}) {
    const auto* op = Find(items, name);
    ASSERT_NE(op, nullptr) << name;
    EXPECT_TRUE(op->IsListOperation) << name;
    ASSERT_EQ(op->Options.Path.size(), 1u);
    EXPECT_TRUE(op->Options.Path[0].AsArgument) << name;
  }
  const auto* update = Find(items, "item update");
  ASSERT_NE(update, nullptr);
  EXPECT_EQ(FindOption(update->Options.Body, "resourceAttributes")->Typ, "unknown");
  EXPECT_EQ(FindOption(update->Options.Body, "resourceCustomAttributes")->Typ, "unknown");

  // The two patch rows end with the deprecated whole body; their values differ in type.
  auto collections = GetCollectionsOperations();
  struct PatchRow {
    // A pointer to the table lets one loop check rows of two different tables. Both vectors are
    // locals of the test and outlive the loop.
    const std::vector<cmd::Operation>* ops;
    std::string_view row, value_type;
  };
  for (const auto& p : {PatchRow{&items, "item settings patch", "bool"},
                        PatchRow{&collections, "collection patch", "string"}}) {
    SCOPED_TRACE(std::string(p.row));
    const auto* op = Find(*p.ops, p.row);
    ASSERT_NE(op, nullptr);
    // Guards the fixed positions: index 2 is the value of one patch entry, and index 3 is the
    // option for the whole body, which has an empty path.
    ASSERT_EQ(op->Options.Body.size(), 4u);
    EXPECT_EQ(op->Options.Body[2].Name, "value");
    EXPECT_EQ(op->Options.Body[2].Typ, p.value_type);
    EXPECT_EQ(ToWords(op->Options.Body[2].Path), (Words{"[]", "value"}));
    const auto& body = op->Options.Body[3];
    EXPECT_EQ(body.Name, "body");
    EXPECT_TRUE(body.Path.empty());
    EXPECT_TRUE(body.Deprecated);
  }

  const auto* collection_ls = Find(collections, "collection ls");
  ASSERT_NE(collection_ls, nullptr);
  const auto* one = FindOption(collection_ls->Options.Query, "type");
  const auto* many = FindOption(collection_ls->Options.Query, "types");
  // Both pointers are checked at once before either is used in the comparisons below.
  ASSERT_TRUE(one && many);
  EXPECT_EQ(ToWords(one->Path), Words{"type"});
  // The two options offer the same values in different shapes: "type" takes one value under its
  // own key, and "types" ends in "[]" and takes a list. Their value lists must stay equal, so a
  // new collection type has to be added to both.
  EXPECT_EQ(ToWords(many->Path), (Words{"types", "[]"}));
  EXPECT_EQ(ToWords(one->Values), ToWords(many->Values));
  EXPECT_EQ(ToWords(many->Values), (Words{"private", "public", "publicgoverned"}));
  for (std::string_view name : {"collection item ls", "collection item create"}) {
    const auto* op = Find(collections, name);
    ASSERT_NE(op, nullptr) << name;
    ASSERT_EQ(op->Options.Path.size(), 1u);
    // The one path option of these rows is not positional, although it is the last. "item
    // collections" has a single path option too, and there it is the argument, so the mark has to
    // be set row by row.
    EXPECT_FALSE(op->Options.Path[0].AsArgument) << name;
  }

  auto lineage = GetLineageGraphsOperations();
  const auto* overview = Find(lineage, "lineage-graph node overview");
  ASSERT_NE(overview, nullptr);
  EXPECT_EQ(overview->Method, "POST");
  ASSERT_EQ(overview->Options.Body.size(), 1u);
  const auto& ruxs = overview->Options.Body[0];
  EXPECT_EQ(ruxs.Name, "ruxs");
  EXPECT_EQ(ToWords(ruxs.Aliases), Words{"body"});
  // The body is itself a list of strings, so the path is a lone "[]" with no property name to
  // derive an option name from. That is why "ruxs" is among the renamed options and has "body" as
  // its alias.
  EXPECT_EQ(ToWords(ruxs.Path), Words{"[]"});
  EXPECT_EQ(ruxs.Typ, "string");
  const auto* expand = Find(lineage, "lineage-graph impact expand");
  ASSERT_NE(expand, nullptr);
  EXPECT_EQ(expand->Options.Path[0].Name, "impactId");
  const auto* level = FindOption(expand->Options.Query, "level");
  ASSERT_NE(level, nullptr);
  EXPECT_TRUE(level->Required);
  EXPECT_EQ(ToWords(level->Values), (Words{"field", "table"}));
}

TEST(CatalogueTables, GlossarySpotChecks) {
  auto ops = GetGlossariesOperations();
  const auto* import = Find(ops, "glossary import-glossary");
  ASSERT_NE(import, nullptr);
  EXPECT_EQ(import->PathTemplate, "/api/v1/glossaries/actions/import");
  EXPECT_EQ(import->Options.Query.size(), 3u);
  EXPECT_EQ(import->Options.Body.size(), 39u);
  // The request takes a spaceId both in the query and in the body. One option name could not tell
  // them apart, so each gets a suffix while its path remains the real key "spaceId".
  const auto* in_query = FindOption(import->Options.Query, "spaceId-in-query");
  const auto* in_body = FindOption(import->Options.Body, "spaceId-in-body");
  ASSERT_TRUE(in_query && in_body);
  EXPECT_EQ(ToWords(in_query->Path), Words{"spaceId"});
  EXPECT_EQ(ToWords(in_body->Path), Words{"spaceId"});
  // The plain name must be missing from both lists; otherwise it would be unclear which of the two
  // places it fills.
  EXPECT_EQ(FindOption(import->Options.Query, "spaceId"), nullptr);
  EXPECT_EQ(FindOption(import->Options.Body, "spaceId"), nullptr);
  const auto* link = FindOption(import->Options.Body, "terms-linksTo-resourceId");
  ASSERT_NE(link, nullptr);
  EXPECT_EQ(ToWords(link->Path), (Words{"terms", "[]", "linksTo", "[]", "resourceId"}));
  EXPECT_TRUE(link->Required);
  const auto* relation = FindOption(import->Options.Body, "terms-relatesTo-type");
  ASSERT_NE(relation, nullptr);
  ASSERT_EQ(relation->Values.size(), 14u);
  EXPECT_EQ(relation->Values.front(), "isA");
  EXPECT_EQ(relation->Values.back(), "definedBy");
  const auto& body = import->Options.Body;
  // With 39 options these are the indexes 37 and 38. Both are deprecated and therefore stand after
  // all others, in name order between themselves.
  EXPECT_EQ(body[body.size() - 2].Name, "categories");
  EXPECT_EQ(body.back().Name, "terms");
  for (const auto* whole : {&body[body.size() - 2], &body.back()}) {
    EXPECT_EQ(whole->Typ, "unknowns");
    EXPECT_TRUE(whole->Deprecated);
    // These take a whole list under a property, so their path is that property's name. They differ
    // from the "body" option, which stands for the entire request body and has no path step.
    EXPECT_EQ(ToWords(whole->Path), Words{whole->Name});
  }

  for (std::string_view name : {"glossary patch", "glossary category patch", "glossary term patch"}) {
    SCOPED_TRACE(std::string(name));
    const auto* op = Find(ops, name);
    ASSERT_NE(op, nullptr);
    ASSERT_EQ(op->Options.Body.size(), 4u);
    const auto& path = op->Options.Body[1];
    // No fixed set of paths here, whereas the "ml deployment alias patch" and "space patch" rows
    // allow only named ones.
    EXPECT_TRUE(path.Values.empty());
    const auto& value = op->Options.Body[2];
    EXPECT_EQ(value.Typ, "string|int");
    // The last step is a branch mark that goes with the type "string|int". It is part of the path
    // but not of the name, so the option is still called "value".
    EXPECT_EQ(ToWords(value.Path), (Words{"[]", "value", "-0,1"}));
    EXPECT_TRUE(value.Required);
    EXPECT_EQ(op->Options.Body[3].Name, "body");
    EXPECT_TRUE(op->Options.Body[3].Deprecated);
  }

  for (std::string_view name : {"glossary category create", "glossary category update"}) {
    SCOPED_TRACE(std::string(name));
    const auto* op = Find(ops, name);
    ASSERT_NE(op, nullptr);
    const auto& id = op->Options.Body.back();
    // The "-in-body" suffix sets this option apart by name, while its path is the plain key "id".
    // Being deprecated, it sorts after the other body options, which is why back() finds it.
    EXPECT_EQ(id.Name, "id-in-body");
    EXPECT_EQ(ToWords(id.Path), Words{"id"});
    EXPECT_TRUE(id.Deprecated);
    EXPECT_TRUE(id.Hidden);
  }
  // The only hidden option of the table.
  std::size_t hidden = 0;
  for (const auto& op : ops)
    for (const auto& o : op.Options.Body) hidden += o.Hidden;
  // One id-in-body on each of the two category rows above makes 2. The sum covers body options
  // alone, so a hidden path or query option would not be noticed here.
  EXPECT_EQ(hidden, 2u);

  const auto* status = Find(ops, "glossary term change-status");
  ASSERT_NE(status, nullptr);
  ASSERT_EQ(status->Options.Query.size(), 1u);
  EXPECT_TRUE(status->Options.Query[0].Required);
  EXPECT_EQ(ToWords(status->Options.Query[0].Values), (Words{"draft", "verified", "deprecated"}));
  // This row needs a status from the query, and none of its path options is positional, so the
  // identifiers have to be given by name.
  for (const auto& o : status->Options.Path) EXPECT_FALSE(o.AsArgument) << o.Name;

  const auto* term_ls = Find(ops, "glossary term ls");
  ASSERT_NE(term_ls, nullptr);
  const auto* sort = FindOption(term_ls->Options.Query, "sort");
  ASSERT_NE(sort, nullptr);
  EXPECT_EQ(sort->Values.size(), 15u);
  EXPECT_EQ(sort->Values[3], "description");
  EXPECT_EQ(sort->Values[14], "-updated");

  const auto* exp = Find(ops, "glossary export");
  ASSERT_NE(exp, nullptr);
  // Despite its name the export is not marked as a binary response, in line with the count of 0
  // for glossaries in MarksAndContentTypes.
  EXPECT_FALSE(exp->HasBinaryResponse);
}

TEST(CatalogueTables, CustomisationSpotChecks) {
  auto brands = GetBrandsOperations();
  const auto* create = Find(brands, "brand create");
  ASSERT_NE(create, nullptr);
  EXPECT_EQ(create->ContentType, "multipart/form-data");
  struct FileOption {
    std::string_view name, alias;
  };
  for (const auto& f : {FileOption{"favIcon", "file-favIcon"}, FileOption{"logo", "file-logo"},
                        FileOption{"styles", "file-styles"}}) {
    const auto* o = FindOption(create->Options.Body, f.name);
    ASSERT_NE(o, nullptr) << f.name;
    EXPECT_EQ(o->Typ, "binary");
    EXPECT_EQ(ToWords(o->Aliases), Words{f.alias});
    EXPECT_EQ(ToWords(o->Path), Words{f.name});
  }
  // Compares two truth values, so it fails both when "name" is optional and when any other option
  // is required.
  for (const auto& o : create->Options.Body) EXPECT_EQ(o.Required, o.Name == "name") << o.Name;

  const auto* file_get = Find(brands, "brand file get");
  ASSERT_NE(file_get, nullptr);
  EXPECT_TRUE(file_get->HasBinaryResponse);
  EXPECT_EQ(file_get->Options.Path[1].Name, "fileId");
  // The placeholder is spelled "brand-file-id" and the option "fileId", so the placeholder stays
  // usable as the alias.
  EXPECT_EQ(ToWords(file_get->Options.Path[1].Aliases), Words{"brand-file-id"});
  for (std::string_view name : {"brand file create", "brand file update"}) {
    const auto* op = Find(brands, name);
    ASSERT_NE(op, nullptr) << name;
    EXPECT_EQ(op->ContentType, "multipart/form-data");
    ASSERT_EQ(op->Options.Body.size(), 1u);
    EXPECT_EQ(op->Options.Body[0].Name, "file");
    EXPECT_EQ(op->Options.Body[0].Typ, "binary");
    // Index 1 is the file's own option, after the one for the brand. The argument names the file
    // and the brand is given by option.
    EXPECT_TRUE(op->Options.Path[1].AsArgument);
  }
  const auto* patch = Find(brands, "brand patch");
  ASSERT_NE(patch, nullptr);
  EXPECT_EQ(ToWords(patch->Options.Body[0].Values), (Words{"add", "remove", "replace"}));
  EXPECT_EQ(patch->Options.Body[2].Typ, "string");
  // The value of a brand patch may be left out, while the glossary patch rows require theirs.
  // "remove" is among the allowed operations here.
  EXPECT_FALSE(patch->Options.Body[2].Required);
  EXPECT_EQ(patch->Options.Body.back().Name, "body");
  for (std::string_view name : {"brand activate", "brand deactivate"}) {
    const auto* op = Find(brands, name);
    ASSERT_NE(op, nullptr) << name;
    EXPECT_EQ(op->ContentType, "");
  }

  auto extensions = GetExtensionsOperations();
  for (std::string_view name : {"extension create", "extension patch"}) {
    SCOPED_TRACE(std::string(name));
    const auto* op = Find(extensions, name);
    ASSERT_NE(op, nullptr);
    EXPECT_EQ(op->ContentType, "multipart/form-data");
    const auto& body = op->Options.Body;
    // Both rows carry the same 26 options, which gives the 52 body options stated for the table.
    ASSERT_EQ(body.size(), 26u);
    for (const auto& o : body) EXPECT_FALSE(o.Required) << o.Name;
    const auto* bundle_id = FindOption(body, "bundle-id");
    ASSERT_NE(bundle_id, nullptr);
    // The path keeps the leading "data" that the option name leaves out. Without it the value
    // would sit outside the data part of the form.
    EXPECT_EQ(ToWords(bundle_id->Path), (Words{"data", "bundle", "id"}));
    const auto* tags = FindOption(body, "tags");
    ASSERT_NE(tags, nullptr);
    EXPECT_EQ(ToWords(tags->Path), (Words{"data", "tags", "[]"}));
    // An ordinary property, not a deprecation mark.
    const auto* deprecated = FindOption(body, "deprecated");
    ASSERT_NE(deprecated, nullptr);
    EXPECT_EQ(deprecated->Typ, "string");
    EXPECT_FALSE(deprecated->Deprecated);
    // The listed order, which is not name order.
    EXPECT_EQ(body[15].Name, "preview");
    EXPECT_EQ(body[16].Name, "dextFilename");
    EXPECT_EQ(body.back().Name, "file");
    EXPECT_EQ(body.back().Typ, "binary");
    // The file is a form part of its own beside "data", so its path has no "data" step.
    EXPECT_EQ(ToWords(body.back().Path), Words{"file"});
  }
  const auto* file_ls = Find(extensions, "extension file ls");
  const auto* file_one = Find(extensions, "extension file get");
  ASSERT_TRUE(file_ls && file_one);
  // The binary mark runs against the names: "extension file ls" has a binary response and
  // "extension file get" does not. The two theme file rows follow the same pattern.
  EXPECT_TRUE(file_ls->HasBinaryResponse);
  EXPECT_FALSE(file_ls->Options.Path[0].AsArgument);
  EXPECT_FALSE(file_one->HasBinaryResponse);
  EXPECT_EQ(file_one->Options.Path[1].Name, "filepath");
  EXPECT_TRUE(file_one->Options.Path[1].AsArgument);

  // Rows that take no options at all, checked in all three lists. The pointers refer to the two
  // local tables, which stay alive through the loop.
  for (const auto* op : {Find(extensions, "extension ls"), Find(brands, "brand active")}) {
    ASSERT_NE(op, nullptr);
    EXPECT_TRUE(op->Options.Path.empty() && op->Options.Query.empty() && op->Options.Body.empty())
        << op->Name;
  }
}

TEST(CatalogueTables, SpacesAndThemesTexts) {
  struct Short {
    std::string_view name, text;
  };
  const Short spaces[] = {
      {"space ls", "List spaces"},
      {"space create", "Create a space"},
      {"space types", "List space types"},
      {"space rm", "Delete a space"},
      {"space get", "Retrieve a space"},
      {"space patch", "Update a space's properties"},
      {"space update", "Update a space"},
      {"space assignment ls", "List assignments for a space"},
      {"space assignment create", "Assign a user or group to a space"},
      {"space assignment rm", "Delete an assignment"},
      {"space assignment get", "Retrieve an assignment for a space"},
      {"space assignment update", "Update an assignment for a space"},
  };
  const Short themes[] = {
      {"theme ls", "List all themes"},
      {"theme create", "Create a new theme"},
      {"theme rm", "Delete specific theme"},
      {"theme get", "Return specific theme"},
      {"theme patch", "Update a specific theme"},
      {"theme file ls", "Download theme as an archive"},
      {"theme file get", "Download file from theme archive"},
  };
  // The ASSERT returns from this lambda and not from the test, so a wrong number of space rows
  // still lets the themes be checked. It also stops the loop from indexing past the shorter list.
  auto check = [](const std::vector<cmd::Operation>& ops, std::span<const Short> expected) {
    ASSERT_EQ(ops.size(), expected.size());
    for (std::size_t i = 0; i < ops.size(); ++i) {
      // Rows are compared by position, so this fixes the order of the whole table as well as the
      // texts. Two swapped rows fail even if their texts are right.
      EXPECT_EQ(ops[i].Name, expected[i].name);
      EXPECT_EQ(ops[i].ShortDescription, expected[i].text);
    }
  };
  check(GetSpacesOperations(), spaces);
  check(GetThemesOperations(), themes);
}

TEST(CatalogueTables, SpacesSpotChecks) {
  auto ops = GetSpacesOperations();
  // One list for the three places that accept roles: the query of "space ls" and the bodies of
  // assignment create and update. A role added to one of them but not the others fails below. The
  // order counts, and it is not alphabetical.
  const Words roles = {"consumer", "contributor", "dataconsumer", "datapreview",   "facilitator",
                       "operator", "producer",    "publisher",    "basicconsumer", "codeveloper"};
  const auto* ls = Find(ops, "space ls");
  ASSERT_NE(ls, nullptr);
  EXPECT_EQ(ls->Options.Query.size(), 11u);
  const auto* env = FindOption(ls->Options.Query, "environment.name");
  ASSERT_NE(env, nullptr);
  // The dot belongs to the key. The path is one step and not the two steps environment and name,
  // which would have given the option name "environment-name".
  EXPECT_EQ(ToWords(env->Path), Words{"environment.name"});
  const auto* ls_roles = FindOption(ls->Options.Query, "roles");
  ASSERT_NE(ls_roles, nullptr);
  EXPECT_EQ(ToWords(ls_roles->Path), (Words{"roles", "[]"}));
  EXPECT_EQ(ToWords(ls_roles->Values), roles);
  for (std::string_view name : {"space assignment create", "space assignment update"}) {
    const auto* op = Find(ops, name);
    ASSERT_NE(op, nullptr) << name;
    const auto* o = FindOption(op->Options.Body, "roles");
    ASSERT_NE(o, nullptr) << name;
    EXPECT_EQ(ToWords(o->Path), (Words{"roles", "[]"}));
    EXPECT_EQ(ToWords(o->Values), roles);
    // The roles are required when an assignment is created and optional when it is updated.
    EXPECT_EQ(o->Required, name == "space assignment create");
  }
  // Query options taking a list: only the roles of space ls.
  std::size_t list_queries = 0;
  // The path is tested for being empty before back() is called on it, as back() needs at least one
  // step. A trailing "[]" marks an option that takes a list.
  for (Table t : {GetSpacesOperations, GetThemesOperations})
    for (const auto& op : t())
      for (const auto& o : op.Options.Query) list_queries += !o.Path.empty() && o.Path.back() == "[]";
  EXPECT_EQ(list_queries, 1u);

  const auto* patch = Find(ops, "space patch");
  ASSERT_NE(patch, nullptr);
  ASSERT_EQ(patch->Options.Body.size(), 4u);
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_TRUE(patch->Options.Body[i].Required);
    // A patch body is a list of entries, so the paths of the three entry options start with "[]".
    // The fourth option replaces the whole body and has no path at all.
    EXPECT_EQ(patch->Options.Body[i].Path.front(), "[]");
  }
  EXPECT_EQ(ToWords(patch->Options.Body[1].Values), (Words{"/name", "/ownerId", "/description"}));
  const auto& whole = patch->Options.Body[3];
  EXPECT_EQ(whole.Name, "body");
  EXPECT_EQ(whole.Typ, "unknowns");
  EXPECT_TRUE(whole.Path.empty());
  EXPECT_TRUE(whole.Deprecated);

  // The argument: spaceId on the four rows of one space, assignmentId on the assignment rows.
  for (const auto& op : ops) {
    // Stays empty when no path option is positional, and is then compared with an empty expected
    // name. "space assignment ls" is such a row.
    std::string_view argument;
    for (const auto& o : op.Options.Path)
      if (o.AsArgument) argument = o.Name;
    std::string_view expected;
    // An exact match, so it covers rm, get, patch and update of a space but not the longer
    // assignment paths below it. Those reach an argument only if they end in {assignmentId}, so
    // the two conditions cannot both hold.
    if (op.PathTemplate == "/api/v1/spaces/{spaceId}") expected = "spaceId";
    if (op.PathTemplate.ends_with("{assignmentId}")) expected = "assignmentId";
    EXPECT_EQ(argument, expected) << op.Name;
  }
  EXPECT_EQ(ops[2].Name, "space types");
  EXPECT_TRUE(ops[2].Options.Path.empty());
  EXPECT_FALSE(ops[2].Options.HasQuery() || ops[2].Options.HasBody());
}

TEST(CatalogueTables, ThemesSpotChecks) {
  auto ops = GetThemesOperations();
  // The 15 options that go into the data part, in their listed order, with "name" before
  // "dextFilename". With the file they make 16 per row, and two rows give the 32 body options
  // stated for themes.
  const Words data_options = {"author",     "dependencies", "description", "homepage",     "icon",
                              "keywords",   "license",      "name",        "dextFilename", "dextVersion",
                              "repository", "supplier",     "tags",        "type",         "version"};
  for (std::string_view name : {"theme create", "theme patch"}) {
    SCOPED_TRACE(std::string(name));
    const auto* op = Find(ops, name);
    ASSERT_NE(op, nullptr);
    EXPECT_EQ(op->ContentType, "multipart/form-data");
    const auto& body = op->Options.Body;
    ASSERT_EQ(body.size(), 16u);
    for (std::size_t i = 0; i < data_options.size(); ++i) {
      EXPECT_EQ(body[i].Name, data_options[i]);
      EXPECT_EQ(body[i].Path.front(), "data");
      // The second step is the property itself. Some paths go on after it, as "tags" does with
      // "[]", so just the first two steps are compared here.
      EXPECT_EQ(body[i].Path[1], data_options[i]);
      EXPECT_FALSE(body[i].Required);
    }
    EXPECT_EQ(FindOption(body, "dependencies")->Typ, "unknown");
    EXPECT_EQ(ToWords(FindOption(body, "tags")->Path), (Words{"data", "tags", "[]"}));
    EXPECT_EQ(body.back().Name, "file");
    EXPECT_EQ(body.back().Typ, "binary");
    EXPECT_EQ(ToWords(body.back().Path), Words{"file"});
  }
  // themeId stands for {id}; it is the only option of the two tables with an alias.
  std::size_t with_alias = 0;
  for (Table t : {GetSpacesOperations, GetThemesOperations})
    for (const auto& op : t())
      for (cmd::OptionList list : {op.Options.Path, op.Options.Query, op.Options.Body})
        for (const auto& o : list)
          if (!o.Aliases.empty()) {
            ++with_alias;
            EXPECT_EQ(o.Name, "themeId");
            EXPECT_EQ(ToWords(o.Aliases), Words{"id"});
          }
  // One themeId on each of the five rows for a single theme: rm, get, patch, file ls and file get.
  // The sixth path option of the table is filepath, which has no alias.
  EXPECT_EQ(with_alias, 5u);
  struct Argument {
    std::string_view row, argument;
  };
  // An empty name means that the row must have no argument. "theme file ls" is in that position
  // even though it has themeId as a path option, and "theme file get" takes the path of the file
  // instead of the theme.
  for (const auto& a :
       {Argument{"theme rm", "themeId"}, Argument{"theme get", "themeId"}, Argument{"theme patch", "themeId"},
        Argument{"theme file ls", ""}, Argument{"theme file get", "filepath"}}) {
    const auto* op = Find(ops, a.row);
    ASSERT_NE(op, nullptr) << a.row;
    std::string_view argument;
    for (const auto& o : op->Options.Path)
      if (o.AsArgument) argument = o.Name;
    EXPECT_EQ(argument, a.argument) << a.row;
  }
  EXPECT_TRUE(Find(ops, "theme file ls")->HasBinaryResponse);
  EXPECT_FALSE(Find(ops, "theme file get")->HasBinaryResponse);
}

}  // namespace
}  // namespace kivo::generated
