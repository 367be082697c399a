// Checks of the repository-service table, rows 301 to 914 (chunks 3 to 9).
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

using Rows = std::vector<cmd::Operation>;
using Words = std::vector<std::string_view>;

// The three texts are compared for whole equality. kU is not kS with words added at one end, so an
// option counted under one of them in BodyFigures is never counted under the other.
constexpr std::string_view kS = "This property is security accessible";
constexpr std::string_view kU =
    "This property is part of the uniqueness for this schema and is security accessible";
constexpr std::string_view kRequestBody = "Array of JSON-objects to send as the request body.";

// One generated table and its place in the whole. The table member is a plain function pointer, so
// tests can call any chunk's builder through the same loop instead of naming the seven functions.
struct Chunk {
  int number;
  Rows (*table)();
  int first_row;
};

// Entries must stay in ascending order without gaps. AllRows joins the tables in this order, and
// the per-chunk tests find an entry by kChunks[number - 3], so chunk 8 has to be element 5.
constexpr Chunk kChunks[] = {
    {3, GetZamOperationsChunk3, 301}, {4, GetZamOperationsChunk4, 401}, {5, GetZamOperationsChunk5, 501},
    {6, GetZamOperationsChunk6, 601}, {7, GetZamOperationsChunk7, 701}, {8, GetZamOperationsChunk8, 801},
    {9, GetZamOperationsChunk9, 901},
};

// Rows 301 to 914 in table order; element i is row 301 + i.
const Rows& AllRows() {
  // The static is filled on the first call and then stays unchanged for the whole run. Its
  // elements therefore keep their addresses, which lets Find and Row hand out pointers and
  // references, and lets tests compare such a pointer with &Row(n) to prove a row's position.
  static const Rows rows = [] {
    Rows all;
    for (const auto& c : kChunks) {
      auto part = c.table();
      all.insert(all.end(), part.begin(), part.end());
    }
    return all;
  }();
  return rows;
}

// Row numbers count from 301 here: 301 gives element 0 and 914 gives element 613. Any number
// outside that range makes at() throw std::out_of_range. A number below 301 does so too, as the
// negative difference turns into a huge unsigned index.
const cmd::Operation& Row(int number) { return AllRows().at(number - 301); }

// Searches from the front and returns the first match, so it relies on names being unique, which
// StrictlyAscendingAcrossChunks checks. The null result is also used on purpose, to show that a
// certain command does not exist.
const cmd::Operation* Find(std::string_view name) {
  for (const auto& op : AllRows())
    if (op.Name == name) return &op;
  return nullptr;
}

// Serves the failure messages of ExpectOption, where a list of words would be hard to read. The
// words "columns", "[]", "id" come out as "columns.[].id", and an empty list as an empty string.
std::string Join(cmd::Strings words) {
  std::string s;
  for (auto w : words) {
    if (!s.empty()) s += '.';
    s += w;
  }
  return s;
}

// Compares the words themselves and not where they are stored, so lists coming from different rows
// or tables can be equal.
bool SameWords(cmd::Strings a, cmd::Strings b) { return std::ranges::equal(a, b); }

// Goes through the fields one at a time. A field added to cmd::Option takes part in the comparison
// only once it is listed here, and the tests built on SameList and SameOptions would not notice a
// difference in it before then.
bool SameOption(const cmd::Option& a, const cmd::Option& b) {
  return a.Name == b.Name && SameWords(a.Aliases, b.Aliases) && a.Typ == b.Typ && SameWords(a.Path, b.Path) &&
         a.AsArgument == b.AsArgument && a.Nullable == b.Nullable && a.Desc == b.Desc &&
         SameWords(a.Values, b.Values) && a.Required == b.Required && a.Deprecated == b.Deprecated &&
         a.Experimental == b.Experimental && a.Hidden == b.Hidden &&
         a.DeprecatedVersion == b.DeprecatedVersion && a.DeprecatedSunset == b.DeprecatedSunset &&
         a.DeprecatedDescription == b.DeprecatedDescription;
}

// Equal options, and the list present or absent alike.
bool SameList(cmd::OptionList a, cmd::OptionList b) {
  // An absent list has a null data pointer, while a list that is present but has no elements does
  // not. The element comparison below would call those two equal, since both are empty, so the
  // difference has to be caught first.
  if ((a.data() == nullptr) != (b.data() == nullptr)) return false;
  return std::ranges::equal(a, b, SameOption);
}

// All three lists have to agree in content, order and presence. The name, path and method of the
// rows play no part, which allows rows of different entity types to be compared.
bool SameOptions(const cmd::Options& a, const cmd::Options& b) {
  return SameList(a.Path, b.Path) && SameList(a.Query, b.Query) && SameList(a.Body, b.Body);
}

// The expected fields of one option; everything not named here must hold its zero value.
struct Want {
  std::string_view name;
  std::string_view typ;
  // The way to the value, one word per step, with "[]" as the step into the elements of an array.
  // In the expected rows the option name is usually these words without "[]", joined by hyphens:
  // {"columns", "[]", "list", "[]", "id"} belongs to "columns-list-id".
  Words path;
  // From here on the members have defaults and may be left out. The tests fill them by position,
  // so a later one needs the earlier ones written too: a description takes {} for the aliases and
  // false for the argument flag before it. A new member belongs at the end, or the existing
  // initialisers shift.
  Words aliases = {};
  bool argument = false;
  std::string_view desc = {};
  bool required = false;
  bool deprecated = false;
};

// Checks one option against its expectation and keeps going after a mismatch, so that one run
// reports all the fields that differ. The trace puts the expected name into each message, which
// matters because most callers check long lists.
void ExpectOption(const cmd::Option& o, const Want& w) {
  SCOPED_TRACE(std::string(w.name));
  EXPECT_EQ(o.Name, w.name);
  EXPECT_EQ(o.Typ, w.typ);
  // The two sides are different container types, so their elements are compared as ranges. The
  // joined text is added because a bare true or false would not show which path was found.
  EXPECT_TRUE(std::ranges::equal(o.Path, w.path)) << Join(o.Path);
  EXPECT_TRUE(std::ranges::equal(o.Aliases, w.aliases)) << Join(o.Aliases);
  EXPECT_EQ(o.AsArgument, w.argument);
  EXPECT_EQ(o.Desc, w.desc);
  EXPECT_EQ(o.Required, w.required);
  EXPECT_EQ(o.Deprecated, w.deprecated);
  // The remaining checks hold the fields that Want has no member for at their zero values. An
  // option that rightly sets one of them needs a new member in Want first.
  EXPECT_FALSE(o.Nullable || o.Experimental || o.Hidden);
  EXPECT_TRUE(o.Values.empty());
  EXPECT_TRUE(o.DeprecatedVersion.empty() && o.DeprecatedSunset.empty() && o.DeprecatedDescription.empty());
}

void ExpectOptions(cmd::OptionList list, const std::vector<Want>& want) {
  // The size is asserted before the loop indexes list by the positions of want. Only the size is
  // looked at, so an empty want accepts an absent list as well as a present one without elements.
  // Callers that care about the difference also check HasQuery, HasBody or the data pointer.
  ASSERT_EQ(list.size(), want.size());
  for (std::size_t i = 0; i < want.size(); ++i) ExpectOption(list[i], want[i]);
}

// The fields every row shares, and the row's own request line.
void ExpectRow(const cmd::Operation* op, std::string_view name, std::string_view method,
               std::string_view path, std::string_view content_type, bool deprecated) {
  // The assertion ends this function before op is read, and the name is printed because there is
  // no row to take it from.
  ASSERT_NE(op, nullptr) << name;
  SCOPED_TRACE(std::string(name));
  EXPECT_EQ(op->Name, name);
  EXPECT_EQ(op->ModuleName, "zam");
  EXPECT_EQ(op->Method, method);
  EXPECT_EQ(op->PathTemplate, path);
  EXPECT_EQ(op->ContentType, content_type);
  EXPECT_EQ(op->Deprecated, deprecated);
  EXPECT_NE(op->Options.Path.data(), nullptr) << "the path list is always present";
}

// The expectations that many rows have in common are kept here once. Their option names equal
// their path words and they have no alias, so the defaults of Want cover the rest.
const Want kFilter{"filter", "string", {"filter"}};
const Want kOrderby{"orderby", "string", {"orderby"}};
const Want kPrivileges{"privileges", "bool", {"privileges"}};
// The option is called selectionId but fills the placeholder "id", and it also answers to "id" as
// its alias. It is a required argument; the {} between the two flags is the empty description.
const Want kSelectionId{"selectionId", "string", {"id"}, {"id"}, true, {}, true};

// ---------------------------------------------------------------------------------------------
// Whole-chunk figures.

TEST(ZamChunks3To9, TableChecks) {
  const kivo::testing::TableFigures figures[] = {
      {"GetZamOperationsChunk3", GetZamOperationsChunk3, 100, 71, 210, 346, "zam", "/zam/"},
      {"GetZamOperationsChunk4", GetZamOperationsChunk4, 100, 100, 240, 475, "zam", "/zam/"},
      {"GetZamOperationsChunk5", GetZamOperationsChunk5, 100, 100, 250, 471, "zam", "/zam/"},
      {"GetZamOperationsChunk6", GetZamOperationsChunk6, 100, 100, 237, 458, "zam", "/zam/"},
      {"GetZamOperationsChunk7", GetZamOperationsChunk7, 100, 100, 259, 495, "zam", "/zam/"},
      {"GetZamOperationsChunk8", GetZamOperationsChunk8, 100, 52, 208, 747, "zam", "/zam/"},
      {"GetZamOperationsChunk9", GetZamOperationsChunk9, 14, 6, 19, 232, "zam", "/zam/"},
  };
  for (const auto& f : figures) kivo::testing::CheckTable(f);
}

// Expected totals of one chunk. The four method counts must add up to the chunk's rows: chunk 3
// has 50 + 41 + 5 + 4 = 100, and the short chunk 9 has 5 + 5 + 2 + 2 = 14.
struct RowFigures {
  int chunk;
  int get, post, put, del;
  int deprecated_rows;
  int json_rows;
  int options;
  int deprecated_options;
};

TEST(ZamChunks3To9, RowsPerMethodDeprecationsAndOptions) {
  // Two columns are tied to ShareOfTheWholeTableFigures. The deprecated rows add up to 19 + 2 + 5
  // + 0 + 5 + 3 + 1 = 35 and the JSON rows to 18 + 29 + 26 + 29 + 27 + 37 + 7 = 173, the totals
  // expected there. A changed row means changing both places.
  const RowFigures figures[] = {
      {3, 50, 41, 5, 4, 19, 18, 627, 14}, {4, 58, 16, 13, 13, 2, 29, 815, 16},
      {5, 65, 17, 9, 9, 5, 26, 821, 17},  {6, 61, 15, 14, 10, 0, 29, 795, 15},
      {7, 65, 18, 9, 8, 5, 27, 854, 18},  {8, 51, 35, 7, 7, 3, 37, 1007, 44},
      {9, 5, 5, 2, 2, 1, 7, 257, 13},
  };
  for (const auto& f : figures) {
    SCOPED_TRACE("chunk " + std::to_string(f.chunk));
    const auto& chunk = kChunks[f.chunk - 3];
    auto rows = chunk.table();
    std::map<std::string_view, int> methods;
    int deprecated = 0, json = 0, options = 0, deprecated_options = 0;
    for (const auto& op : rows) {
      ++methods[op.Method];
      // The flags and comparisons are added as numbers, true counting as 1, so each sum is the
      // number of rows or options with that property.
      deprecated += op.Deprecated;
      json += op.ContentType == "application/json";
      for (auto list : {op.Options.Path, op.Options.Query, op.Options.Body}) {
        options += static_cast<int>(list.size());
        for (const auto& o : list) deprecated_options += o.Deprecated;
      }
    }
    EXPECT_EQ(methods["GET"], f.get);
    EXPECT_EQ(methods["POST"], f.post);
    EXPECT_EQ(methods["PUT"], f.put);
    EXPECT_EQ(methods["DELETE"], f.del);
    // The four lookups above insert a zero for a method that did not occur, so the map holds at
    // least four keys by now. Exactly four proves that no row uses a fifth method.
    EXPECT_EQ(methods.size(), 4u);
    EXPECT_EQ(deprecated, f.deprecated_rows);
    EXPECT_EQ(json, f.json_rows);
    EXPECT_EQ(options, f.options);
    EXPECT_EQ(deprecated_options, f.deprecated_options);
  }
}

// The kind of a per-type selection row, from its last command words.
std::string_view SelectionKind(std::string_view name) {
  // The first matching ending wins, so " synthetic ls" and " synthetic update" come first; with "
  // ls" ahead, "zam selection app synthetic ls" would count as a plain ls row. The leading blank
  // makes sure that a whole word is matched, and substr(1) drops it from the result. The result
  // views a string literal, so it may outlive the name and serve as a map key.
  for (std::string_view k :
       {" synthetic ls", " synthetic update", " synthetic", " rm", " ls", " count", " full", " table"})
    if (name.ends_with(k)) return k.substr(1);
  // The empty kind stands for a name with none of these endings. SelectionRowsPerKind uses it as a
  // map key to find such rows.
  return {};
}

// Expected number of rows per kind. The columns after create cover the rows below
// "/zam/selection/{id}/". In chunk 4 they make up the whole chunk, 13 + 16 + 13 + 15 + 13 + 1 + 13
// + 16 = 100, and in chunk 8 they give 39, which is rows 801 to 839.
struct KindFigures {
  int chunk;
  int create, rm, ls, count, full, synthetic_ls, synthetic, synthetic_update, table;
};

TEST(ZamChunks3To9, SelectionRowsPerKind) {
  const KindFigures figures[] = {
      {3, 28, 3, 13, 12, 13, 4, 7, 4, 12}, {4, 0, 13, 16, 13, 15, 13, 1, 13, 16},
      {5, 0, 9, 16, 16, 17, 9, 7, 9, 17},  {6, 0, 10, 16, 15, 15, 14, 1, 14, 15},
      {7, 0, 8, 18, 14, 18, 9, 6, 9, 18},  {8, 0, 5, 5, 6, 6, 5, 1, 5, 6},
      {9, 0, 0, 0, 0, 0, 0, 0, 0, 0},
  };
  int synthetic_reads_3_4 = 0, synthetic_ls_3_4 = 0;
  for (const auto& f : figures) {
    SCOPED_TRACE("chunk " + std::to_string(f.chunk));
    std::map<std::string_view, int> kinds;
    int create = 0;
    // The vector returned by the call lives until the loop ends. The map filled here is read
    // afterwards, which works because its keys view the literals of SelectionKind and not the
    // names of these rows.
    for (const auto& op : kChunks[f.chunk - 3].table()) {
      if (op.PathTemplate.starts_with("/zam/selection/{id}/")) ++kinds[SelectionKind(op.Name)];
      if (op.Name.starts_with("zam selection ") && op.Name.ends_with(" create") &&
          !op.PathTemplate.starts_with("/zam/selection/{id}")) {
        // Create rows stand before the "{id}" paths and so have no kind; they are counted apart.
        // The path condition above keeps out rows that end in "create" but work on an existing
        // selection.
        ++create;
        EXPECT_TRUE(op.Options.Path.empty() && op.Options.Body.data() == nullptr && op.ContentType.empty())
            << op.Name;
        // Ends the test before Query[0] is read from a list that might be empty.
        ASSERT_EQ(op.Options.Query.size(), 1u);
        ExpectOption(op.Options.Query[0], kFilter);
      }
    }
    // This has to be count and not operator[], which would insert the empty key and so produce the
    // very entry being looked for.
    EXPECT_EQ(kinds.count({}), 0u) << "a selection row of no kind";
    EXPECT_EQ(create, f.create);
    EXPECT_EQ(kinds["rm"], f.rm);
    EXPECT_EQ(kinds["ls"], f.ls);
    EXPECT_EQ(kinds["count"], f.count);
    EXPECT_EQ(kinds["full"], f.full);
    EXPECT_EQ(kinds["synthetic ls"], f.synthetic_ls);
    EXPECT_EQ(kinds["synthetic"], f.synthetic);
    EXPECT_EQ(kinds["synthetic update"], f.synthetic_update);
    EXPECT_EQ(kinds["table"], f.table);
    // Chunks 3 and 4 are also added up together: 4 + 13 = 17 synthetic ls rows and 7 + 1 = 8 plain
    // synthetic rows, which makes 25 synthetic reads. SyntheticReadIsLsExactlyBesideAnUpdate
    // builds its total on the same 25.
    if (f.chunk <= 4) {
      synthetic_reads_3_4 += kinds["synthetic ls"] + kinds["synthetic"];
      synthetic_ls_3_4 += kinds["synthetic ls"];
    }
  }
  EXPECT_EQ(synthetic_reads_3_4, 25);
  EXPECT_EQ(synthetic_ls_3_4, 17);
}

// ---------------------------------------------------------------------------------------------
// Order across the chunks and at their borders.

TEST(ZamChunks3To9, StrictlyAscendingAcrossChunks) {
  // Checking the joined table instead of the single chunks covers the borders too, for instance
  // row 400 against row 401. A chunk that is sorted in itself but put in the wrong place would
  // fail here.
  const auto& rows = AllRows();
  ASSERT_EQ(rows.size(), 614u);
  // Row 300, the last of the chunk before, is a POST on "/zam/selection/previewcreateprivilege".
  cmd::Operation row300{.PathTemplate = "/zam/selection/previewcreateprivilege", .Method = "POST"};
  EXPECT_TRUE(kivo::testing::SortedByPathThenMethod(row300, rows.front()));
  // Names need their own check because ascending paths and methods do not rule out two rows with
  // the same name. A duplicate would also hide a row from Find, which stops at the first match.
  std::set<std::string_view> names;
  // Starts at the second row and compares it with the one before, so element i - 1 is row 300 + i
  // and element i is row 301 + i, as the message prints them.
  for (std::size_t i = 1; i < rows.size(); ++i) {
    EXPECT_TRUE(kivo::testing::SortedByPathThenMethod(rows[i - 1], rows[i]))
        << "row " << 300 + i << " " << rows[i - 1].PathTemplate << " " << rows[i - 1].Method << " before row "
        << 301 + i << " " << rows[i].PathTemplate << " " << rows[i].Method;
  }
  for (const auto& op : rows) EXPECT_TRUE(names.insert(op.Name).second) << "duplicate " << op.Name;
}

TEST(ZamChunks3To9, RowsAtTheChunkBorders) {
  struct Border {
    int row;
    std::string_view name, method, path;
  };
  // The rows come mostly in pairs on either side of a border, such as 500 and 501, so a row that
  // slipped into the neighbouring chunk shows up at once. Rows with "{id}" follow their siblings
  // with plain words because '{' comes after 'z' in ASCII: "/zam/selection/previewprivileges" is
  // row 301 and "/zam/selection/{id}" reaches row 332.
  const Border borders[] = {
      {301, "zam selection previewprivileges", "POST", "/zam/selection/previewprivileges"},
      {332, "zam selection update", "PUT", "/zam/selection/{id}"},
      {333, "zam selection analyticconnection rm", "DELETE", "/zam/selection/{id}/analyticconnection"},
      {400, "zam selection binarysyncruleevaluation full", "GET",
       "/zam/selection/{id}/binarysyncruleevaluation/full"},
      {401, "zam selection binarysyncruleevaluation synthetic", "GET",
       "/zam/selection/{id}/binarysyncruleevaluation/synthetic"},
      {500, "zam selection fileextension ls", "GET", "/zam/selection/{id}/fileextension"},
      {501, "zam selection fileextension count", "GET", "/zam/selection/{id}/fileextension/count"},
      {600, "zam selection licenseaccessusage table", "POST", "/zam/selection/{id}/licenseaccessusage/table"},
      {601, "zam selection lock ls", "GET", "/zam/selection/{id}/lock"},
      {700, "zam selection schemaevent ls", "GET", "/zam/selection/{id}/schemaevent"},
      {701, "zam selection schemaevent count", "GET", "/zam/selection/{id}/schemaevent/count"},
      {800, "zam selection tempcontent ls", "GET", "/zam/selection/{id}/tempcontent"},
      {801, "zam selection tempcontent count", "GET", "/zam/selection/{id}/tempcontent/count"},
      {839, "zam selection virtualproxyconfig table", "POST", "/zam/selection/{id}/virtualproxyconfig/table"},
      {840, "zam servicestatus ls", "GET", "/zam/servicestatus"},
      {900, "zam user table", "POST", "/zam/user/table"},
      {901, "zam user rm", "DELETE", "/zam/user/{id}"},
      {904, "zam userdirectory ls", "GET", "/zam/userdirectory"},
      {914, "zam userdirectory update", "PUT", "/zam/userdirectory/{id}"},
  };
  for (const auto& b : borders) {
    SCOPED_TRACE("row " + std::to_string(b.row));
    const auto& op = Row(b.row);
    EXPECT_EQ(op.Name, b.name);
    EXPECT_EQ(op.Method, b.method);
    EXPECT_EQ(op.PathTemplate, b.path);
  }
  EXPECT_EQ(GetZamOperationsChunk9().back().Name, "zam userdirectory update");
  // No selection row after the last one of virtual-proxy configurations.
  for (int r = 840; r <= 914; ++r) EXPECT_FALSE(Row(r).PathTemplate.starts_with("/zam/selection/")) << r;
}

// ---------------------------------------------------------------------------------------------
// What every row and option of these chunks shares.

TEST(ZamChunks3To9, ShareOfTheWholeTableFigures) {
  // Of the 914 rows, 282 send JSON (32, 49 and 28 of them in chunks 0 to 2), 74 are deprecated
  // (19, 9 and 11 in chunks 0 to 2); the octet-stream and app-file bodies, the binary responses
  // and the earlier names all belong to chunks 0 and 1.
  int json = 0, deprecated = 0;
  for (const auto& op : AllRows()) {
    // The loop visits 614 rows with the same checks, so the trace is what tells which row a
    // failure belongs to.
    SCOPED_TRACE(std::string(op.Name));
    EXPECT_TRUE(op.Name.starts_with("zam "));
    EXPECT_TRUE(op.ShortDescription.empty() && op.LongDescription.empty());
    EXPECT_TRUE(op.Namespace.empty() && op.DeprecatedNames.empty() && op.Replacements.empty());
    EXPECT_FALSE(op.HasBinaryResponse || op.Experimental || op.Private || op.Hidden || op.IsListOperation);
    EXPECT_TRUE(op.DeprecatedVersion.empty() && op.DeprecatedSunset.empty() &&
                op.DeprecatedDescription.empty());
    EXPECT_TRUE(op.ContentType.empty() || op.ContentType == "application/json") << op.ContentType;
    // Counting non-empty content types counts the JSON rows, since the check above allows no other
    // type in these chunks.
    json += !op.ContentType.empty();
    deprecated += op.Deprecated;
    // A content type exactly where there is a body, and no list present but empty.
    EXPECT_EQ(op.ContentType.empty(), !op.Options.HasBody());
    if (op.Options.HasBody()) {
      EXPECT_FALSE(op.Options.Body.empty());
    }
    if (op.Options.HasQuery()) {
      EXPECT_FALSE(op.Options.Query.empty());
    }
    // A row without placeholders still has a path list, one with no elements. This differs from
    // the query and body lists, which are absent when there is nothing in them.
    ASSERT_NE(op.Options.Path.data(), nullptr);

    // Every placeholder is filled by exactly one path option.
    std::multiset<std::string> placeholders;
    // Cuts out the text between each pair of braces. In "/zam/user/sync/{userdirectory}/{userid}"
    // the first '{' is at 15 and its '}' at 29, so 29 - 15 - 1 = 13 characters from position 16
    // give "userdirectory". The search then goes on behind that '{' and finds "userid".
    for (std::size_t at = op.PathTemplate.find('{'); at != std::string_view::npos;
         at = op.PathTemplate.find('{', at + 1))
      placeholders.insert(
          std::string(op.PathTemplate.substr(at + 1, op.PathTemplate.find('}', at) - at - 1)));
    // Multisets ignore the order of the options but keep repetitions, so a placeholder filled
    // twice is reported as well as one left open.
    std::multiset<std::string> filled;
    for (const auto& o : op.Options.Path) {
      // A path option has a single word, the name of its placeholder. The assertion also protects
      // the access to Path[0] below.
      ASSERT_EQ(o.Path.size(), 1u) << o.Name;
      filled.insert(std::string(o.Path[0]));
      EXPECT_TRUE(o.Required) << o.Name;
      // The directory of a user sync is the one path option that is no argument.
      EXPECT_EQ(o.AsArgument, !(op.Name == "zam user sync get" && o.Name == "userdirectory")) << o.Name;
    }
    EXPECT_EQ(placeholders, filled);

    for (auto list : {op.Options.Path, op.Options.Query, op.Options.Body}) {
      for (const auto& o : list) {
        SCOPED_TRACE(std::string(o.Name));
        EXPECT_FALSE(o.Nullable || o.Experimental || o.Hidden);
        EXPECT_TRUE(o.Values.empty());
        EXPECT_TRUE(o.DeprecatedVersion.empty() && o.DeprecatedSunset.empty() &&
                    o.DeprecatedDescription.empty());
        // The text contains the option's name and not its path, so the nested array
        // "serverNodeConfiguration-roles" is described with the hyphen. The list sent as the whole
        // request body has its own fixed text, because there is no property to name.
        const std::string whole =
            "Array of JSON-objects to send as the property " + std::string(o.Name) + ".";
        EXPECT_TRUE(o.Desc.empty() || o.Desc == kS || o.Desc == kU || o.Desc == whole ||
                    o.Desc == kRequestBody)
            << o.Desc;
        // The whole-array options and nothing else are given as JSON lists.
        EXPECT_EQ(o.Typ == "unknowns", o.Desc == whole || o.Desc == kRequestBody);
        // The list type brings two more rules with it: such an option is always deprecated and
        // never required. That is why the deprecated figures of a body include its whole-array
        // options.
        if (o.Typ == "unknowns") {
          EXPECT_TRUE(o.Deprecated && !o.Required);
        }
        EXPECT_TRUE(o.Typ == "string" || o.Typ == "int" || o.Typ == "bool" || o.Typ == "unknown" ||
                    o.Typ == "unknowns")
            << o.Typ;
      }
    }
    for (auto list : {op.Options.Query, op.Options.Body})
      for (const auto& o : list) EXPECT_FALSE(o.AsArgument) << o.Name;
    // With the query and path descriptions empty, the texts allowed above can occur only in
    // bodies.
    for (const auto& o : op.Options.Query) EXPECT_TRUE(o.Desc.empty()) << o.Name;
    for (const auto& o : op.Options.Path) EXPECT_TRUE(o.Desc.empty()) << o.Name;
  }
  // The rows of chunks 0 to 2 are taken off the totals of the whole table, leaving 282 - 109 = 173
  // with JSON and 74 - 39 = 35 deprecated. If a row changes in an earlier chunk, the total and
  // that chunk's share must change together.
  EXPECT_EQ(json, 282 - (32 + 49 + 28));
  EXPECT_EQ(deprecated, 74 - (19 + 9 + 11));
}

TEST(ZamChunks3To9, SyntheticReadIsLsExactlyBesideAnUpdate) {
  // The updates are collected in a pass of their own. On one path GET sorts before PUT, so a
  // single pass would meet the read before it knew whether an update exists.
  std::set<std::string_view> put_paths;
  for (const auto& op : AllRows())
    if (op.Method == "PUT" && op.PathTemplate.ends_with("/synthetic")) {
      put_paths.insert(op.PathTemplate);
      EXPECT_TRUE(op.Name.ends_with(" synthetic update")) << op.Name;
    }
  int reads = 0;
  for (const auto& op : AllRows()) {
    if (op.Method != "GET" || !op.PathTemplate.ends_with("/synthetic")) continue;
    ++reads;
    // A read beside an update must be called "synthetic ls", and one without an update plain
    // "synthetic". Adding or removing an update row therefore also renames the read on the same
    // path.
    if (put_paths.contains(op.PathTemplate)) {
      EXPECT_TRUE(op.Name.ends_with(" synthetic ls")) << op.Name;
    } else {
      EXPECT_TRUE(op.Name.ends_with(" synthetic")) << op.Name;
    }
  }
  // 25 in chunks 3 and 4, 31 in chunks 5 and 6, 15 in chunk 7 and 6 in chunk 8.
  EXPECT_EQ(reads, 25 + 31 + 15 + 6);
}

// A kind's row takes its method and the end of its path from the kind, the rest of the path
// from the entity type's words in its name.
TEST(ZamChunks3To9, MethodAndPathFollowFromTheName) {
  // One rule of naming: the last words of the command, the method they imply and what they add to
  // the path. Selection kinds have an empty suffix for ls and rm, while rm, get and update of an
  // entity add "/{id}".
  struct Kind {
    std::string_view words, method, suffix;
  };
  // The two-word kinds first, so that "synthetic ls" is not taken for "ls".
  const Kind selection_kinds[] = {
      {"synthetic ls", "GET", "/synthetic"},
      {"synthetic update", "PUT", "/synthetic"},
      {"synthetic", "GET", "/synthetic"},
      {"rm", "DELETE", ""},
      {"ls", "GET", ""},
      {"count", "GET", "/count"},
      {"full", "GET", "/full"},
      {"table", "POST", "/table"},
  };
  // The order does not matter in this list, because the last word of the name is compared as a
  // whole and not as an ending.
  const Kind entity_kinds[] = {
      {"ls", "GET", ""},
      {"create", "POST", ""},
      {"count", "GET", "/count"},
      {"full", "GET", "/full"},
      {"many", "POST", "/many"},
      {"previewcreateprivilege", "POST", "/previewcreateprivilege"},
      {"previewprivileges", "POST", "/previewprivileges"},
      {"table", "POST", "/table"},
      {"rm", "DELETE", "/{id}"},
      {"get", "GET", "/{id}"},
      {"update", "PUT", "/{id}"},
  };
  // The words of a type are the steps of its path, so "app object" becomes "app/object". A copy is
  // made because a string_view cannot be changed in place.
  auto type_path = [](std::string_view words) {
    std::string path(words);
    std::ranges::replace(path, ' ', '/');
    return path;
  };
  int selection_rows = 0, entity_rows = 0;
  for (const auto& op : AllRows()) {
    SCOPED_TRACE(std::string(op.Name));
    std::string_view name = op.Name;
    if (op.PathTemplate.starts_with("/zam/selection/{id}/")) {
      ++selection_rows;
      const Kind* kind = nullptr;
      for (const auto& k : selection_kinds) {
        // The size test comes first so that the index of the character before the kind cannot fall
        // below zero. That character must be a blank, otherwise a longer word that merely ends in
        // the kind would match.
        if (name.size() > k.words.size() && name.ends_with(k.words) &&
            name[name.size() - k.words.size() - 1] == ' ') {
          kind = &k;
          break;
        }
      }
      ASSERT_NE(kind, nullptr);
      // Takes off the front and then the kind with its blank. "zam selection app object table"
      // becomes "app object table" and, six characters shorter, "app object", which leads to the
      // expected path "/zam/selection/{id}/app/object/table".
      auto words = name.substr(std::string_view("zam selection ").size());
      words.remove_suffix(kind->words.size() + 1);
      EXPECT_EQ(op.Method, kind->method);
      EXPECT_EQ(op.PathTemplate, "/zam/selection/{id}/" + type_path(words) + std::string(kind->suffix));
    } else if (std::ranges::count(name, ' ') == 2 && !name.starts_with("zam selection ")) {
      // The condition above lets through names of exactly three words, so the type is the middle
      // one. In "zam user table" the last blank is at 8, and 8 - 4 = 4 characters after "zam "
      // give "user". Longer names such as "zam user sync get" do not get here.
      auto type = name.substr(4, name.rfind(' ') - 4);
      auto last = name.substr(name.rfind(' ') + 1);
      // A last word that is no kind, such as "enumeratefiles" or "ownedresources", passes through
      // the loop without being checked or counted. The total at the end makes sure that nothing
      // else slips through in this way.
      for (const auto& k : entity_kinds) {
        if (last != k.words) continue;
        ++entity_rows;
        EXPECT_EQ(op.Method, k.method);
        EXPECT_EQ(op.PathTemplate, "/zam/" + std::string(type) + std::string(k.suffix));
      }
    }
  }
  // Rows 333 to 839, and rows 840 to 914 but for enumeratefiles, ownedresources, the user sync
  // and the seven task start and stop rows.
  EXPECT_EQ(selection_rows, 839 - 332);
  // Of the 75 rows after row 839, 3 + 7 = 10 are left out, so 65 must have matched a kind. A new
  // row here changes this figure, whichever way it is named.
  EXPECT_EQ(entity_rows, 914 - 839 - 3 - 7);
}

// All selection rows of one kind carry the same options, whatever the entity type.
TEST(ZamChunks3To9, SelectionRowsOfOneKindShareTheirOptions) {
  // The first row met of a kind becomes the pattern for the later ones. The pointers lead into
  // AllRows and so stay valid after the loop.
  std::map<std::string_view, const cmd::Operation*> first;
  for (const auto& op : AllRows()) {
    if (!op.PathTemplate.starts_with("/zam/selection/{id}/")) continue;
    auto kind = SelectionKind(op.Name);
    // Both names of the synthetic read must have the same options, so they share one entry. This
    // turns the eight kinds into the seven keys expected below.
    std::string_view shared = kind == "synthetic" ? "synthetic ls" : kind;
    // When the key is already there, emplace changes nothing and returns the existing entry with
    // fresh false, and the row is then compared with that entry.
    auto [it, fresh] = first.emplace(shared, &op);
    if (!fresh) {
      EXPECT_TRUE(SameOptions(op.Options, it->second->Options)) << op.Name << " vs " << it->second->Name;
    }
  }
  ASSERT_EQ(first.size(), 7u);

  const auto* rm = first["rm"];
  ExpectOptions(rm->Options.Path, {kSelectionId});
  ExpectOptions(rm->Options.Query, {kFilter});
  EXPECT_FALSE(rm->Options.HasBody());
  // After the loop one row speaks for its whole kind, so tying count to rm and full to ls fixes
  // the options of those kinds as well, without writing them out again.
  EXPECT_TRUE(SameOptions(rm->Options, first["count"]->Options));
  EXPECT_TRUE(SameOptions(first["ls"]->Options, first["full"]->Options));
  ExpectOptions(first["ls"]->Options.Query, {kFilter, kOrderby, kPrivileges});
  ExpectOptions(first["synthetic ls"]->Options.Query, {kFilter, kPrivileges});
  EXPECT_FALSE(first["synthetic ls"]->Options.HasBody());

  const auto* update = first["synthetic update"];
  ExpectOptions(update->Options.Query, {kFilter});
  // The expected options are in the order the table must have, byte order by name. The ones whose
  // path ends in "[]" are arrays.
  ExpectOptions(update->Options.Body, {
                                          {"access", "string", {"access", "[]"}},
                                          {"children", "unknown", {"children", "[]"}},
                                          {"latestModifiedDate", "string", {"latestModifiedDate"}},
                                          {"name", "string", {"name"}},
                                          {"properties", "unknown", {"properties", "[]"}},
                                          {"schemaPath", "string", {"schemaPath"}},
                                          {"type", "string", {"type"}},
                                      });
  ExpectOptions(first["table"]->Options.Query, {kFilter,
                                                {"skip", "int", {"skip"}},
                                                {"take", "int", {"take"}},
                                                {"sortcolumn", "string", {"sortcolumn"}},
                                                {"orderascending", "bool", {"orderascending"}}});
}

// The entity tables share one table definition; the selection tables name its id "id-in-body",
// since "id" already stands for the selection.
TEST(ZamChunks3To9, TableDefinitionBodies) {
  // Any selection table would do as the pattern, since SelectionRowsOfOneKindShareTheirOptions
  // requires the same options of them all. A few of its options are written out here, and the
  // entity tables are then compared with all 24.
  const cmd::Operation* selection_table = Find("zam selection app object table");
  ASSERT_NE(selection_table, nullptr);
  const auto& sel = selection_table->Options.Body;
  ASSERT_EQ(sel.size(), 24u);
  ExpectOption(sel[0], {"columns-columnType", "int", {"columns", "[]", "columnType"}});
  ExpectOption(sel[3], {"columns-id", "string", {"columns", "[]", "id"}, {}, false, kS});
  ExpectOption(sel[4], {"columns-list-columnType", "int", {"columns", "[]", "list", "[]", "columnType"}});
  ExpectOption(sel[7], {"columns-list-id", "string", {"columns", "[]", "list", "[]", "id"}, {}, false, kS});
  ExpectOption(sel[15], {"columns-schemaPath", "string", {"columns", "[]", "schemaPath"}});
  // Only the option's name changes; its path is still {"id"}, so the value goes to the same place
  // in the body. It also keeps position 17, where the plain name would sort.
  ExpectOption(sel[17], {"id-in-body", "string", {"id"}, {}, false, kS});
  ExpectOption(sel[20], {"privileges", "string", {"privileges", "[]"}});
  ExpectOption(sel[22], {"type", "string", {"type"}});
  ExpectOption(sel[23], {"columns",
                         "unknowns",
                         {"columns"},
                         {},
                         false,
                         "Array of JSON-objects to send as the property columns.",
                         false,
                         true});
  int entity_tables = 0;
  for (const auto& op : AllRows()) {
    if (!op.Name.ends_with(" table") || op.PathTemplate.starts_with("/zam/selection/")) continue;
    ++entity_tables;
    SCOPED_TRACE(std::string(op.Name));
    ASSERT_EQ(op.Options.Body.size(), 24u);
    for (std::size_t i = 0; i < 24; ++i) {
      if (i == 17) {
        // Works on a copy, because sel belongs to the rows that all the tests share. With the name
        // set back, the remaining fields of the two options have to agree.
        auto renamed = sel[i];
        renamed.Name = "id";
        EXPECT_TRUE(SameOption(op.Options.Body[i], renamed));
      } else {
        EXPECT_TRUE(SameOption(op.Options.Body[i], sel[i])) << op.Options.Body[i].Name;
      }
    }
    // The query is the same as that of the selection tables, but there is no "{id}" in these
    // paths, so the path list is empty and the plain name "id" is still free for the body.
    EXPECT_TRUE(SameList(op.Options.Query, selection_table->Options.Query));
    EXPECT_TRUE(op.Options.Path.empty());
  }
  // servicestatus, staticcontentreference, its base, stream, tag, task, taskoperational, user
  // and userdirectory.
  EXPECT_EQ(entity_tables, 9);
}

// ---------------------------------------------------------------------------------------------
// Entity rows and the forms of their bodies.

cmd::Option Renamed(cmd::Option o, std::string_view name) {
  // The parameter is a copy, so the option in the shared table keeps its name.
  o.Name = name;
  return o;
}

TEST(ZamChunks3To9, EntityBodyForms) {
  for (std::string_view type : {"stream", "tag", "user", "userdirectory"}) {
    SCOPED_TRACE(std::string(type));
    // The blank at the end lets the kind be appended directly: "zam stream " and "create" give the
    // full command name.
    const std::string z = "zam " + std::string(type) + " ";
    const auto *create = Find(z + "create"), *many = Find(z + "many"),
               *pcp = Find(z + "previewcreateprivilege"), *pp = Find(z + "previewprivileges"),
               *update = Find(z + "update"), *rm = Find(z + "rm"), *get = Find(z + "get");
    // Checks all seven rows together before the first one is dereferenced.
    ASSERT_TRUE(create && many && pcp && pp && update && rm && get);
    // The body of this preview has the plain names, so the bodies of create, update and many are
    // derived from it in the steps below.
    const auto& plain = pp->Options.Body;

    // The two previews send the same body; only the older one is deprecated and takes no query.
    EXPECT_TRUE(SameList(pcp->Options.Body, plain));
    EXPECT_TRUE(pcp->Deprecated);
    EXPECT_FALSE(pcp->Options.HasQuery());
    EXPECT_FALSE(pp->Deprecated);
    ExpectOptions(pp->Options.Query, {{"privilegesfilter", "int", {"privilegesfilter"}}});

    // Create renames the top-level privileges list, update also the top-level id.
    ASSERT_EQ(create->Options.Body.size(), plain.size());
    ASSERT_EQ(update->Options.Body.size(), plain.size());
    // The counters prove that the renaming really took place. Without them, a body that lacks one
    // of the two options would pass with nothing renamed.
    int renamed_privileges = 0, renamed_id = 0;
    for (std::size_t i = 0; i < plain.size(); ++i) {
      const auto& o = plain[i];
      // Name and path must both fit, which limits the renaming to the top level. Options such as
      // "owner-privileges", which lie deeper, keep their names.
      bool top_privileges = o.Name == "privileges" && SameWords(o.Path, cmd::L<"privileges", "[]">);
      bool top_id = o.Name == "id" && SameWords(o.Path, cmd::L<"id">);
      renamed_privileges += top_privileges;
      renamed_id += top_id;
      auto c = top_privileges ? Renamed(o, "privileges-in-body") : o;
      EXPECT_TRUE(SameOption(create->Options.Body[i], c)) << o.Name;
      // Built on c and not on o, so that update gets the renamed privileges as well as the renamed
      // id.
      auto u = top_id ? Renamed(c, "id-in-body") : c;
      EXPECT_TRUE(SameOption(update->Options.Body[i], u)) << o.Name;
    }
    EXPECT_EQ(renamed_privileges, 1);
    EXPECT_EQ(renamed_id, 1);

    // Many sends a list of records: the create form's leaves under "[]", then the whole list.
    std::vector<cmd::Option> leaves;
    for (const auto& o : create->Options.Body)
      if (o.Typ != "unknowns") leaves.push_back(o);
    const auto& m = many->Options.Body;
    // The whole-array options of the create form are dropped and a single list is added. For
    // stream that is 28 - 2 + 1 = 27 options, for user 39 - 3 + 1 = 37 and for tag, which has no
    // such option, 7 + 1 = 8.
    ASSERT_EQ(m.size(), leaves.size() + 1);
    for (std::size_t i = 0; i < leaves.size(); ++i) {
      SCOPED_TRACE(std::string(leaves[i].Name));
      EXPECT_EQ(m[i].Name, leaves[i].Name);
      ASSERT_FALSE(m[i].Path.empty());
      EXPECT_EQ(m[i].Path[0], "[]");
      EXPECT_TRUE(std::ranges::equal(m[i].Path.subspan(1), leaves[i].Path));
      // Once the copy has been given the path of the create form, SameOption can compare all the
      // other fields in one go; the path itself was checked just above.
      auto same_but_path = m[i];
      same_but_path.Path = leaves[i].Path;
      EXPECT_TRUE(SameOption(same_but_path, leaves[i]));
    }
    // The whole list is the request body itself, so its path is empty, unlike that of a
    // whole-array option, which names its property.
    ExpectOption(m.back(), {"body", "unknowns", {}, {}, false, kRequestBody, false, true});

    // The query of create and update has no alias; that of many answers to "privileges" too.
    const Want in_query{"privileges-in-query", "bool", {"privileges"}};
    ExpectOptions(create->Options.Query, {in_query});
    ExpectOptions(update->Options.Query, {in_query});
    ExpectOptions(many->Options.Query, {{"privileges-in-query", "bool", {"privileges"}, {"privileges"}}});

    // The names are written out as literals because Want keeps just a view of them. A string put
    // together from the type inside this expression would be gone before the checks read it.
    const Want id{std::string_view(type == "stream" ? "streamId"
                                   : type == "tag"  ? "tagId"
                                   : type == "user" ? "userId"
                                                    : "userdirectoryId"),
                  "string",
                  {"id"},
                  {"id"},
                  true,
                  {},
                  true};
    for (const auto* op : {rm, get, update}) ExpectOptions(op->Options.Path, {id});
    EXPECT_FALSE(rm->Options.HasQuery());
    ExpectOptions(get->Options.Query, {kPrivileges});
    for (const auto* op : {create, many, pcp, pp}) EXPECT_TRUE(op->Options.Path.empty());
  }
}

// Expected counts over one body. The members s and u count the options described by kS and kU and
// may be left out.
struct BodyFigures {
  std::string_view row;
  std::size_t options;
  int required;
  int deprecated;
  int s = -1;  // -1: no count stated
  int u = -1;
};

TEST(ZamChunks3To9, BodyFigures) {
  // The previews with plain names and the forms derived from them agree wherever both are listed:
  // the forms of one type have equal required counts. The many rows have just one deprecated
  // option, the whole list, as the whole-array options are missing there.
  const BodyFigures figures[] = {
      {"zam selection previewprivileges", 15, 2, 1},
      {"zam selection update", 15, 2, 1},
      {"zam servicestatus previewprivileges", 21, 13, 1},
      {"zam staticcontentreference previewprivileges", 24, 6, 9},
      {"zam stream previewprivileges", 28, 13, 2},
      {"zam stream create", 28, 13, 2},
      {"zam stream many", 27, 13, 1},
      {"zam stream update", 28, 13, 2},
      {"zam tag previewprivileges", 7, 1, 0},
      {"zam tag many", 8, 1, 1},
      {"zam user previewprivileges", 39, 12, 3, 14, 3},
      {"zam user create", 39, 12, 3, 14, 3},
      {"zam user many", 37, 12, 1, 14, 3},
      {"zam userdirectory previewprivileges", 34, 9, 2, 5, 0},
      {"zam userdirectory many", 33, 9, 1, 5, 0},
      {"zam userdirectory update", 34, 9, 2, 5, 0},
  };
  for (const auto& f : figures) {
    SCOPED_TRACE(std::string(f.row));
    const auto* op = Find(f.row);
    ASSERT_NE(op, nullptr);
    const auto& body = op->Options.Body;
    EXPECT_EQ(body.size(), f.options);
    int required = 0, deprecated = 0, s = 0, u = 0;
    for (const auto& o : body) {
      required += o.Required;
      deprecated += o.Deprecated;
      s += o.Desc == kS;
      u += o.Desc == kU;
    }
    EXPECT_EQ(required, f.required);
    EXPECT_EQ(deprecated, f.deprecated);
    // No count can be negative, so -1 cannot be mistaken for an expected number, whereas 0, as
    // stated for the directories, is really checked.
    if (f.s >= 0) {
      EXPECT_EQ(s, f.s);
    }
    if (f.u >= 0) {
      EXPECT_EQ(u, f.u);
    }
  }
}

// Body options stand in byte order of their names (the renamed ones where their plain names
// would), the whole-array options after them.
TEST(ZamChunks3To9, BodyOptionOrder) {
  // Takes off the ending so that a renamed option is judged by its plain name:
  // "privileges-in-body" is compared as "privileges". Other names are returned as they are.
  auto plain = [](std::string_view n) {
    return n.ends_with("-in-body") ? n.substr(0, n.size() - std::string_view("-in-body").size()) : n;
  };
  for (const auto& op : AllRows()) {
    const auto& body = op.Options.Body;
    SCOPED_TRACE(std::string(op.Name));
    // Counts the options before the first whole-array one and so finds the border between the two
    // groups. For a row without a body it stays 0 and neither loop below runs.
    std::size_t leaves = 0;
    while (leaves < body.size() && body[leaves].Typ != "unknowns") ++leaves;
    // The comparison is strict, so two options with the same plain name would fail too.
    for (std::size_t i = 1; i < leaves; ++i)
      EXPECT_LT(plain(body[i - 1].Name), plain(body[i].Name)) << body[i].Name;
    // From the border on, each option must be of the list type, so a leaf behind the first whole
    // array is an error. The option "body" is exempt from the order by name and must be the last
    // one instead.
    for (std::size_t i = leaves; i < body.size(); ++i) {
      EXPECT_EQ(body[i].Typ, "unknowns") << body[i].Name;
      if (i > leaves && body[i].Name != "body") {
        EXPECT_LT(body[i - 1].Name, body[i].Name);
      }
      if (body[i].Name == "body") {
        EXPECT_EQ(i + 1, body.size());
      }
    }
  }
}

// ---------------------------------------------------------------------------------------------
// Named rows, field by field.

TEST(ZamChunks3To9, DeprecatedSelectionCreateRow) {
  const auto* op = Find("zam selection syncsession create");
  ExpectRow(op, "zam selection syncsession create", "POST", "/zam/selection/syncsession", "", true);
  // Compares addresses within the same shared table, which proves that the row found by name is
  // row 319.
  EXPECT_EQ(op, &Row(319));
  EXPECT_TRUE(op->Options.Path.empty());
  ExpectOptions(op->Options.Query, {kFilter});
  EXPECT_FALSE(op->Options.HasBody());
  EXPECT_TRUE(op->DeprecatedVersion.empty() && op->DeprecatedSunset.empty() &&
              op->DeprecatedDescription.empty());
  // Its neighbours are not deprecated.
  EXPECT_FALSE(Row(318).Deprecated);
  EXPECT_FALSE(Row(320).Deprecated);
}

// The 15 options of a selection's body. The two names are parameters because the preview calls
// them "id" and "privileges" and the update adds "-in-body" to both; paths, order and flags are
// the same in the two forms.
std::vector<Want> SelectionBody(std::string_view id, std::string_view privileges) {
  return {
      {"createdDate", "string", {"createdDate"}},
      {id, "string", {"id"}, {}, false, kS},
      {"items-createdDate", "string", {"items", "[]", "createdDate"}},
      {"items-id", "string", {"items", "[]", "id"}, {}, false, kS},
      {"items-modifiedByUserName", "string", {"items", "[]", "modifiedByUserName"}},
      {"items-modifiedDate", "string", {"items", "[]", "modifiedDate"}},
      {"items-objectID", "string", {"items", "[]", "objectID"}, {}, false, {}, true},
      {"items-objectName", "string", {"items", "[]", "objectName"}},
      {"items-schemaPath", "string", {"items", "[]", "schemaPath"}},
      {"items-type", "string", {"items", "[]", "type"}, {}, false, {}, true},
      {"modifiedByUserName", "string", {"modifiedByUserName"}},
      {"modifiedDate", "string", {"modifiedDate"}},
      {privileges, "string", {"privileges", "[]"}},
      {"schemaPath", "string", {"schemaPath"}},
      {"items",
       "unknowns",
       {"items"},
       {},
       false,
       "Array of JSON-objects to send as the property items.",
       false,
       true},
  };
}

TEST(ZamChunks3To9, OperationsOnOneSelection) {
  const auto* preview = Find("zam selection previewprivileges");
  ExpectRow(preview, "zam selection previewprivileges", "POST", "/zam/selection/previewprivileges",
            "application/json", false);
  EXPECT_TRUE(preview->Options.Path.empty());
  ExpectOptions(preview->Options.Query, {{"privilegesfilter", "int", {"privilegesfilter"}}});
  ExpectOptions(preview->Options.Body, SelectionBody("id", "privileges"));

  const auto* rm = Find("zam selection rm");
  ExpectRow(rm, "zam selection rm", "DELETE", "/zam/selection/{id}", "", false);
  ExpectOptions(rm->Options.Path, {kSelectionId});
  EXPECT_FALSE(rm->Options.HasQuery() || rm->Options.HasBody());

  const auto* get = Find("zam selection get");
  ExpectRow(get, "zam selection get", "GET", "/zam/selection/{id}", "", false);
  ExpectOptions(get->Options.Path, {kSelectionId});
  // A read has no body, so its query option can keep the plain name "privileges".
  ExpectOptions(get->Options.Query, {kPrivileges});
  EXPECT_FALSE(get->Options.HasBody());

  const auto* update = Find("zam selection update");
  ExpectRow(update, "zam selection update", "PUT", "/zam/selection/{id}", "application/json", false);
  ExpectOptions(update->Options.Path, {kSelectionId});
  // The update takes privileges in the query and in the body. The two options need different
  // names, but both paths still begin with the plain word that is sent.
  ExpectOptions(update->Options.Query, {{"privileges-in-query", "bool", {"privileges"}}});
  ExpectOptions(update->Options.Body, SelectionBody("id-in-body", "privileges-in-body"));
}

TEST(ZamChunks3To9, SelectionRowsOfPartialTypes) {
  const auto* content = Find("zam selection app content synthetic");
  ExpectRow(content, "zam selection app content synthetic", "GET",
            "/zam/selection/{id}/app/content/synthetic", "", false);
  ExpectOptions(content->Options.Path, {kSelectionId});
  ExpectOptions(content->Options.Query, {kFilter, kPrivileges});
  EXPECT_FALSE(content->Options.HasBody());
  // App content can be read but not updated in synthetic form, so its read has the short name,
  // while that of app itself ends in "synthetic ls".
  EXPECT_EQ(Find("zam selection app content synthetic ls"), nullptr);
  EXPECT_NE(Find("zam selection app synthetic ls"), nullptr);

  ExpectRow(Find("zam selection lock synthetic"), "zam selection lock synthetic", "GET",
            "/zam/selection/{id}/lock/synthetic", "", false);
  EXPECT_EQ(Find("zam selection lock rm"), nullptr);

  // "license" itself has a single row.
  const auto* license = Find("zam selection license rm");
  ExpectRow(license, "zam selection license rm", "DELETE", "/zam/selection/{id}/license", "", false);
  EXPECT_EQ(license, &Row(516));
  for (std::string_view kind : {"ls", "count", "full", "synthetic", "synthetic ls", "table"})
    EXPECT_EQ(Find("zam selection license " + std::string(kind)), nullptr) << kind;

  // The detail rows stand between the count and the full row of execution results.
  EXPECT_EQ(Row(459).Name, "zam selection executionresult count");
  EXPECT_EQ(Row(460).Name, "zam selection executionresult detail rm");
  EXPECT_EQ(Row(466).Name, "zam selection executionresult detail table");
  EXPECT_EQ(Row(467).Name, "zam selection executionresult full");

  // Deprecated types: every row of theirs, and nothing else in those chunks.
  for (int r : {383, 400, 401, 402, 511, 515, 764, 768}) EXPECT_TRUE(Row(r).Deprecated) << r;
  // These are the rows just outside the deprecated runs. The runs fit the totals per chunk: 383 to
  // 400 are 18 rows and make 19 with row 319 in chunk 3, 401 and 402 are the 2 of chunk 4, and 511
  // to 515 and 764 to 768 are 5 each.
  for (int r : {382, 403, 510, 516, 763, 769}) EXPECT_FALSE(Row(r).Deprecated) << r;
}

TEST(ZamChunks3To9, StreamManyRow) {
  const auto* many = Find("zam stream many");
  ExpectRow(many, "zam stream many", "POST", "/zam/stream/many", "application/json", false);
  EXPECT_EQ(many, &Row(860));
  const auto& b = many->Options.Body;
  ASSERT_EQ(b.size(), 27u);
  ExpectOption(b[0], {"createdDate", "string", {"[]", "createdDate"}});
  // Each "[]" is one level of arrays: the list of streams, the custom properties of a stream and
  // the choice values of a definition. The option name leaves these steps out.
  ExpectOption(b[2], {"customProperties-definition-choiceValues",
                      "string",
                      {"[]", "customProperties", "[]", "definition", "choiceValues", "[]"},
                      {},
                      false,
                      {},
                      true});
  ExpectOption(b[4], {"customProperties-definition-name",
                      "string",
                      {"[]", "customProperties", "[]", "definition", "name"},
                      {},
                      false,
                      kU,
                      true});
  ExpectOption(b[12], {"id", "string", {"[]", "id"}, {}, false, kS});
  ExpectOption(b[18],
               {"owner-privileges", "string", {"[]", "owner", "privileges", "[]"}, {}, false, {}, true});
  ExpectOption(b[19],
               {"owner-userDirectory", "string", {"[]", "owner", "userDirectory"}, {}, false, kU, true});
  ExpectOption(b[20], {"owner-userId", "string", {"[]", "owner", "userId"}, {}, false, kU, true});
  ExpectOption(b[21], {"privileges-in-body", "string", {"[]", "privileges", "[]"}});
  ExpectOption(b[25], {"tags-privileges", "string", {"[]", "tags", "[]", "privileges", "[]"}});
  ExpectOption(b[26], {"body", "unknowns", {}, {}, false, kRequestBody, false, true});
}

TEST(ZamChunks3To9, UserUpdateKeepsBothUserIds) {
  const auto* update = Find("zam user update");
  ExpectRow(update, "zam user update", "PUT", "/zam/user/{id}", "application/json", false);
  EXPECT_EQ(update, &Row(903));
  // This option and the one at position 35 of the body are both called userId. The first fills
  // "{id}" in the path and the second sends the property userId, so they are told apart by the
  // list they stand in.
  ExpectOptions(update->Options.Path, {{"userId", "string", {"id"}, {"id"}, true, {}, true}});
  const auto& b = update->Options.Body;
  ASSERT_EQ(b.size(), 39u);
  ExpectOption(b[22], {"id-in-body", "string", {"id"}, {}, false, kS});
  ExpectOption(b[27], {"privileges-in-body", "string", {"privileges", "[]"}});
  ExpectOption(b[35], {"userId", "string", {"userId"}, {}, false, kU, true});
  // Positions 36 to 38 hold the whole arrays, which are the three deprecated options that
  // BodyFigures expects for this body. The 36 options before them are the leaves.
  ExpectOption(b[36], {"attributes",
                       "unknowns",
                       {"attributes"},
                       {},
                       false,
                       "Array of JSON-objects to send as the property attributes.",
                       false,
                       true});
  ExpectOption(b[38], {"tags",
                       "unknowns",
                       {"tags"},
                       {},
                       false,
                       "Array of JSON-objects to send as the property tags.",
                       false,
                       true});
}

TEST(ZamChunks3To9, UserRowsOfNoKind) {
  const auto* sync = Find("zam user sync get");
  ExpectRow(sync, "zam user sync get", "GET", "/zam/user/sync/{userdirectory}/{userid}", "", false);
  // Both placeholders are required, but just the second option is an argument. Its name, syncId,
  // differs from the placeholder "userid", which it has as its alias.
  ExpectOptions(sync->Options.Path, {{"userdirectory", "string", {"userdirectory"}, {}, false, {}, true},
                                     {"syncId", "string", {"userid"}, {"userid"}, true, {}, true}});
  EXPECT_FALSE(sync->Options.HasQuery() || sync->Options.HasBody());

  const auto* owned = Find("zam user ownedresources");
  ExpectRow(owned, "zam user ownedresources", "GET", "/zam/user/ownedresources", "", false);
  EXPECT_TRUE(owned->Options.Path.empty());
  ExpectOptions(owned->Options.Query, {{"userselection", "string", {"userselection"}, {}, false, {}, true},
                                       {"limit", "int", {"limit"}},
                                       kFilter,
                                       kPrivileges});
  EXPECT_FALSE(owned->Options.HasBody());
}

TEST(ZamChunks3To9, TaskStartAndStopRows) {
  const Want task_id{"taskId", "string", {"id"}, {"id"}, true, {}, true};
  const Want name{"name", "string", {"name"}, {}, false, {}, true};
  // One task row with its three option lists. An empty list here means that the row must have no
  // such options.
  struct Case {
    std::string_view name, path, content_type;
    std::vector<Want> path_options, query, body;
  };
  // All seven rows are POST and not deprecated. Rows by name take the task from the query and rows
  // by id from the path. The two many rows send a list of strings, and so have a body option of
  // type "string" with the path {"[]"} instead of a deprecated list option.
  const Case cases[] = {
      {"zam task start by-name", "/zam/task/start", "", {}, {name}, {}},
      {"zam task start many",
       "/zam/task/start/many",
       "application/json",
       {},
       {},
       {{"body", "string", {"[]"}}}},
      {"zam task start synchronous by-name", "/zam/task/start/synchronous", "", {}, {name}, {}},
      {"zam task stop many", "/zam/task/stop/many", "application/json", {}, {}, {{"body", "string", {"[]"}}}},
      {"zam task start by-id", "/zam/task/{id}/start", "", {task_id}, {}, {}},
      {"zam task start synchronous by-id", "/zam/task/{id}/start/synchronous", "", {task_id}, {}, {}},
      {"zam task stop create", "/zam/task/{id}/stop", "", {task_id}, {}, {}},
  };
  for (const auto& c : cases) {
    const auto* op = Find(c.name);
    ExpectRow(op, c.name, "POST", c.path, c.content_type, false);
    ExpectOptions(op->Options.Path, c.path_options);
    // ExpectOptions looks at the elements alone, so the presence of the list is checked here as
    // well: where nothing is expected, the list has to be absent and not merely empty. The same is
    // done for the body below.
    EXPECT_EQ(op->Options.HasQuery(), !c.query.empty()) << c.name;
    ExpectOptions(op->Options.Query, c.query);
    EXPECT_EQ(op->Options.HasBody(), !c.body.empty()) << c.name;
    ExpectOptions(op->Options.Body, c.body);
  }
}

TEST(ZamChunks3To9, StaticContentRows) {
  const auto* files = Find("zam staticcontent enumeratefiles");
  ExpectRow(files, "zam staticcontent enumeratefiles", "GET", "/zam/staticcontent/enumeratefiles", "", false);
  EXPECT_EQ(files, &Row(846));
  EXPECT_TRUE(files->Options.Path.empty());
  ExpectOptions(files->Options.Query, {{"path", "string", {"path"}, {}, false, {}, true}});
  EXPECT_FALSE(files->Options.HasBody());

  const auto* scr = Find("zam staticcontentreference previewprivileges");
  ExpectRow(scr, "zam staticcontentreference previewprivileges", "POST",
            "/zam/staticcontentreference/previewprivileges", "application/json", false);
  const auto& b = scr->Options.Body;
  ASSERT_EQ(b.size(), 24u);
  // In this body deprecation is not limited to the whole-array option: blobId and the leaves under
  // files have it too, and serveOptions is required and deprecated at the same time.
  ExpectOption(b[0], {"blobId", "string", {"blobId"}, {}, false, {}, false, true});
  ExpectOption(b[6], {"fileName", "string", {"fileName"}});
  ExpectOption(b[7], {"files-fileType", "int", {"files", "[]", "fileType"}, {}, false, {}, false, true});
  ExpectOption(b[8], {"files-hash", "string", {"files", "[]", "hash"}, {}, false, {}, true, true});
  ExpectOption(b[9], {"files-id", "string", {"files", "[]", "id"}, {}, false, kS, false, true});
  ExpectOption(b[19], {"serveOptions", "int", {"serveOptions"}, {}, false, {}, true, true});
  ExpectOption(b[23], {"files",
                       "unknowns",
                       {"files"},
                       {},
                       false,
                       "Array of JSON-objects to send as the property files.",
                       false,
                       true});
  for (std::string_view t : {"count", "previewprivileges", "get"})
    EXPECT_EQ(Find("zam staticcontentreferencebase " + std::string(t)), nullptr) << t;
}

TEST(ZamChunks3To9, ServiceStatusBody) {
  const auto* op = Find("zam servicestatus previewprivileges");
  ExpectRow(op, "zam servicestatus previewprivileges", "POST", "/zam/servicestatus/previewprivileges",
            "application/json", false);
  const auto& b = op->Options.Body;
  ASSERT_EQ(b.size(), 21u);
  ExpectOption(b[10], {"serverNodeConfiguration-roles-definition",
                       "int",
                       {"serverNodeConfiguration", "roles", "[]", "definition"},
                       {},
                       false,
                       {},
                       true});
  ExpectOption(b[15], {"serverNodeConfiguration-serviceCluster-privileges",
                       "string",
                       {"serverNodeConfiguration", "serviceCluster", "privileges", "[]"},
                       {},
                       false,
                       {},
                       true});
  // Here the array lies inside an object, so the path has two words without "[]". The name joins
  // them with a hyphen, and the description repeats that joined name.
  ExpectOption(b[20], {"serverNodeConfiguration-roles",
                       "unknowns",
                       {"serverNodeConfiguration", "roles"},
                       {},
                       false,
                       "Array of JSON-objects to send as the property serverNodeConfiguration-roles.",
                       false,
                       true});
  // The service status has no get-by-path siblings beyond the six kinds.
  const auto* get = Find("zam servicestatus get");
  ExpectRow(get, "zam servicestatus get", "GET", "/zam/servicestatus/{id}", "", false);
  ExpectOptions(get->Options.Path, {{"servicestatusId", "string", {"id"}, {"id"}, true, {}, true}});
  ExpectOptions(get->Options.Query, {kPrivileges});
}

TEST(ZamChunks3To9, LastRowOfTheTable) {
  const auto* op = Find("zam userdirectory update");
  ExpectRow(op, "zam userdirectory update", "PUT", "/zam/userdirectory/{id}", "application/json", false);
  // Row 914 is the last element of the joined table, so a row added after it would fail here as
  // well as in the size check.
  EXPECT_EQ(op, &AllRows().back());
  ExpectOptions(op->Options.Path, {{"userdirectoryId", "string", {"id"}, {"id"}, true, {}, true}});
  ExpectOptions(op->Options.Query, {{"privileges-in-query", "bool", {"privileges"}}});
  const auto& b = op->Options.Body;
  ASSERT_EQ(b.size(), 34u);
  ExpectOption(b[3], {"creationType", "int", {"creationType"}, {}, false, {}, true});
  ExpectOption(b[4], {"id-in-body", "string", {"id"}, {}, false, kS});
  ExpectOption(b[10], {"privileges-in-body", "string", {"privileges", "[]"}});
  ExpectOption(b[19], {"settings-secret", "bool", {"settings", "[]", "secret"}, {}, false, {}, true});
  ExpectOption(b[31], {"userDirectoryName", "string", {"userDirectoryName"}, {}, false, kS});
  // The first of the two whole arrays. The 32 leaves take positions 0 to 31, which with these two
  // makes the 34 options asserted above.
  ExpectOption(b[32], {"settings",
                       "unknowns",
                       {"settings"},
                       {},
                       false,
                       "Array of JSON-objects to send as the property settings.",
                       false,
                       true});
  // Only the older preview of the directories is deprecated.
  EXPECT_TRUE(Row(909).Deprecated);
  EXPECT_EQ(Row(909).Name, "zam userdirectory previewcreateprivilege");
  // Row 909 is thus the one deprecated row that RowsPerMethodDeprecationsAndOptions expects of
  // chunk 9.
  for (int r = 901; r <= 914; ++r)
    if (r != 909) {
      EXPECT_FALSE(Row(r).Deprecated) << r;
    }
}

TEST(ZamChunks3To9, EveryCallBuildsNewRecords) {
  // The builder returns its rows by value, so a caller owns them and may change them. The change
  // to a must reach neither b, built before it, nor the third call, made after it, which would
  // fail if the calls handed out one shared vector.
  auto a = GetZamOperationsChunk8();
  auto b = GetZamOperationsChunk8();
  ASSERT_EQ(a.size(), b.size());
  a[0].Name = "changed";
  EXPECT_EQ(b[0].Name, "zam selection tempcontent count");
  EXPECT_EQ(GetZamOperationsChunk8()[0].Name, "zam selection tempcontent count");
}

}  // namespace
}  // namespace kivo::generated
