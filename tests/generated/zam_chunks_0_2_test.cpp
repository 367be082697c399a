// Checks of the repository service's first three table chunks (rows 1 to 300).
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "generated/tables.h"
#include "tests/generated/table_checks.h"

namespace kivo::generated {
namespace {

using Chunk = std::vector<cmd::Operation> (*)();
// The order here is the row order. AllRows appends the chunks as listed, so with 100 rows each,
// chunk 1 starts at element 100. StatedRowFiguresPerChunk also uses the index into this array to
// pick the expected figures, so a change of order or length has to be made there too.
constexpr Chunk kChunks[] = {GetZamOperationsChunk0, GetZamOperationsChunk1, GetZamOperationsChunk2};

// The tests compare this and the next text with an option's whole description, so a change of a
// single character in the tables makes the counts and the described options differ. Describe
// shortens the two to S and U.
constexpr std::string_view kSecure = "This property is security accessible";
constexpr std::string_view kUnique =
    "This property is part of the uniqueness for this schema and is security accessible";
// This text and the prefix below agree up to "send as the " and then part ways, so a description
// that equals this one never starts with the prefix. That is why the two can be counted apart.
constexpr std::string_view kWholeBody = "Array of JSON-objects to send as the request body.";
// The full text is this prefix, the option's own name and a full stop. For the option `columns` it
// ends in "property columns.", which is why the space at the end of the prefix matters.
constexpr std::string_view kArrayPrefix = "Array of JSON-objects to send as the property ";

// Rows 1 to 300 in table order; row n of the service's table is element n - 1.
std::vector<cmd::Operation> AllRows() {
  // Built anew on each call and returned by value. The tests therefore hold the result in a local
  // when they take references or pointers to its rows.
  std::vector<cmd::Operation> all;
  for (Chunk c : kChunks) {
    auto rows = c();
    // Appending at the end keeps the order inside each chunk, so row 101 is the first row of chunk
    // 1 and lands in element 100.
    all.insert(all.end(), rows.begin(), rows.end());
  }
  return all;
}

// Puts `sep` between words and nowhere else. The words customProperties, [], definition, name with
// "." give "customProperties.[].definition.name", one word comes back unchanged, and an empty list
// gives an empty string.
std::string Join(cmd::Strings words, std::string_view sep) {
  std::string s;
  for (std::size_t i = 0; i < words.size(); ++i) {
    // The separator goes in front of each word but the first, so the result has no separator at
    // its end.
    if (i > 0) s += sep;
    s += words[i];
  }
  return s;
}

// One line that holds every field of an option a table can set, so that a spot check compares
// them all at once: name, type, JSON path (words joined by "."), then only what is set.
std::string Describe(const cmd::Option& o) {
  // The name has to come first, since the renaming in EntityBodyFormsAgree cuts it off the front
  // by its length. The brackets are printed even for an empty path, so an upload reads "file
  // binary []", while a path that starts with the array word reads "[[].id]".
  std::string s = std::string(o.Name) + " " + std::string(o.Typ) + " [" + Join(o.Path, ".") + "]";
  // From here on the order of the parts is fixed, and expected strings must follow it: aliases,
  // argument, required, deprecated, the other flags, values, description. An example is "contentId
  // string [appid] aliases=appid argument required".
  if (!o.Aliases.empty()) s += " aliases=" + Join(o.Aliases, ",");
  if (o.AsArgument) s += " argument";
  if (o.Required) s += " required";
  if (o.Deprecated) s += " deprecated";
  if (o.Nullable) s += " nullable";
  if (o.Experimental) s += " experimental";
  if (o.Hidden) s += " hidden";
  // The permitted values keep their table order and are joined by commas without spaces, as in
  // "values=0,1,2,3".
  if (!o.Values.empty()) s += " values=" + Join(o.Values, ",");
  // The two frequent texts shrink to a letter, as in "name string [name] required S". Another
  // non-empty text is printed in full between quotes, so an unexpected description shows up in a
  // comparison, and an empty one adds nothing.
  if (o.Desc == kSecure) {
    s += " S";
  } else if (o.Desc == kUnique) {
    s += " U";
  } else if (!o.Desc.empty()) {
    s += " desc=\"" + std::string(o.Desc) + "\"";
  }
  return s;
}

// Keeps the order of the list, so comparing two results checks the number of options and their
// places as well as their contents.
std::vector<std::string> DescribeAll(cmd::OptionList list) {
  std::vector<std::string> out;
  for (const auto& o : list) out.push_back(Describe(o));
  return out;
}

// The four numbers of an entry are rows, path options, query options and body options. Chunk 0
// thus has 100 rows with 40, 166 and 1568 options. CheckTable compares the totals and then goes
// through the rows of that chunk.
TEST(ZamChunks0To2, StatedTableFigures) {
  // Chunk 0's option totals are stated as such; those of chunks 1 and 2 are the sums of the
  // per-row option counts that the row indexes and body lists state.
  const testing::TableFigures tables[] = {
      {"GetZamOperationsChunk0", GetZamOperationsChunk0, 100, 40, 166, 1568, "zam", "/zam/"},
      {"GetZamOperationsChunk1", GetZamOperationsChunk1, 100, 37, 144, 1682, "zam", "/zam/"},
      {"GetZamOperationsChunk2", GetZamOperationsChunk2, 100, 14, 123, 1144, "zam", "/zam/"},
  };
  // A fatal size mismatch inside CheckTable only leaves that function, so the remaining chunks are
  // still checked.
  for (const auto& t : tables) testing::CheckTable(t);
}

// Expected counts for one chunk. Apart from the two maps, each number counts rows, not options, so
// none can exceed the chunk's 100 rows.
struct RowFigures {
  // The counts have to add up to the chunk's rows: 46 + 37 + 10 + 7 = 100 for chunk 0. The same
  // holds for the content types, with 65 + 32 + 1 + 2.
  std::map<std::string_view, int> methods;
  int deprecated;
  std::map<std::string_view, int> content_types;  // empty content type included
  // Counts rows whose response is binary. That is separate from an application/octet-stream
  // content type: row 48 has a binary response and no content type, while the upload in row 60 is
  // the other way round.
  int binary;
  // Rows with at least one earlier command name. A row with several such names would still count
  // once.
  int with_earlier_names;
  // Rows whose path list has no options. Chunk 0 has 62 of them, so its 40 path options are spread
  // over the other 38 rows.
  int empty_path_list;
  int without_query_list;
  // Equals the count of the empty content type in each chunk (65, 47 and 72), because a row has a
  // content type exactly when it has a body list.
  int without_body_list;
  // When unset, the count is not compared. It does not follow from the other figures in general:
  // row 46 has a path option but no argument. In chunks 1 and 2 it does equal the rows with path
  // options, such as 100 - 67 = 33.
  std::optional<int> with_argument;
};

// Counts each chunk's rows afresh and compares the results with the entry at the same index. The
// initialisers are positional, so they must keep the field order of RowFigures.
TEST(ZamChunks0To2, StatedRowFiguresPerChunk) {
  const RowFigures figures[] = {
      {{{"GET", 46}, {"POST", 37}, {"PUT", 10}, {"DELETE", 7}},
       19,
       {{"", 65},
        {"application/json", 32},
        {"application/octet-stream", 1},
        {"application/vnd.kivo.mirra.app", 2}},
       1,
       1,
       62,
       23,
       65,
       std::nullopt},
      {{{"GET", 36}, {"POST", 45}, {"PUT", 8}, {"DELETE", 11}},
       9,
       {{"", 47}, {"application/json", 49}, {"application/octet-stream", 4}},
       3,
       3,
       67,
       22,
       47,
       33},
      {{{"GET", 19}, {"POST", 73}, {"PUT", 4}, {"DELETE", 4}},
       11,
       {{"", 72}, {"application/json", 28}},
       0,
       0,
       86,
       11,
       72,
       14},
  };
  // The bound comes from kChunks alone, so `figures` needs one entry for each chunk, in the same
  // order.
  for (std::size_t k = 0; k < std::size(kChunks); ++k) {
    SCOPED_TRACE("chunk " + std::to_string(k));
    const auto rows = kChunks[k]();
    const RowFigures& want = figures[k];
    // A key seen for the first time starts at zero. Since the maps are later compared whole, a
    // method or content type that was not expected fails the test just as a wrong count does.
    std::map<std::string_view, int> methods, content_types;
    int deprecated = 0, binary = 0, earlier = 0, empty_path = 0, no_query = 0, no_body = 0, argument = 0;
    for (const auto& r : rows) {
      ++methods[r.Method];
      ++content_types[r.ContentType];
      // The flags are added as 0 or 1, so each of these totals is a number of rows.
      deprecated += r.Deprecated;
      binary += r.HasBinaryResponse;
      earlier += !r.DeprecatedNames.empty();
      empty_path += r.Options.Path.empty();
      // Asks whether the list is present, not whether it has options. FieldsEveryRowShares
      // separately makes sure that a list which is present is not empty.
      no_query += !r.Options.HasQuery();
      no_body += !r.Options.HasBody();
      // Collected per row first and added once, so the total counts rows that take an argument and
      // not the arguments themselves.
      bool has_argument = false;
      for (const auto& o : r.Options.Path) has_argument |= o.AsArgument;
      argument += has_argument;
    }
    EXPECT_EQ(methods, want.methods);
    EXPECT_EQ(deprecated, want.deprecated);
    EXPECT_EQ(content_types, want.content_types);
    EXPECT_EQ(binary, want.binary);
    EXPECT_EQ(earlier, want.with_earlier_names);
    EXPECT_EQ(empty_path, want.empty_path_list);
    EXPECT_EQ(no_query, want.without_query_list);
    EXPECT_EQ(no_body, want.without_body_list);
    // Chunk 0 leaves this figure unset, and its count is then worked out but not compared.
    if (want.with_argument) {
      EXPECT_EQ(argument, *want.with_argument);
    }
  }
}

// Totals over options instead of rows. Chunk 0 is checked for required, deprecated and
// value-bearing options, chunk 1 for its description texts and empty JSON paths.
TEST(ZamChunks0To2, StatedOptionFigures) {
  const auto chunk0 = GetZamOperationsChunk0();
  int required_path = 0, required_query = 0, required_body = 0, deprecated_body = 0, deprecated_other = 0,
      with_values = 0;
  for (const auto& r : chunk0) {
    // The comma operator lets a single loop update two totals. Path and query options share one
    // count of deprecated options, since the expected number for both together is zero.
    for (const auto& o : r.Options.Path) required_path += o.Required, deprecated_other += o.Deprecated;
    for (const auto& o : r.Options.Query) required_query += o.Required, deprecated_other += o.Deprecated;
    for (const auto& o : r.Options.Body) {
      required_body += o.Required;
      deprecated_body += o.Deprecated;
      // Counts options that have a list of permitted values, not the values in those lists.
      with_values += !o.Values.empty();
    }
  }
  // One less than the chunk's 40 path options. The exception is `token` of row 48, which that
  // row's entry in NamedRowsInFull shows without "required", although the DELETE on the same path
  // does require it.
  EXPECT_EQ(required_path, 39);
  EXPECT_EQ(required_query, 6);
  EXPECT_EQ(required_body, 1038);
  EXPECT_EQ(deprecated_body, 76);
  EXPECT_EQ(deprecated_other, 0);
  EXPECT_EQ(with_values, 40);

  // Chunk 1 states how often each description text stands, and its twelve options with an
  // empty JSON path (the `body` options of the many rows and the `file` options of the uploads).
  const auto chunk1 = GetZamOperationsChunk1();
  // The first four counters match description texts that exclude one another, so an option adds to
  // at most one of them. The last is independent: a `body` option counts both as whole_body and as
  // empty_path.
  int secure = 0, unique = 0, array_text = 0, whole_body = 0, empty_path = 0;
  for (const auto& r : chunk1) {
    // Goes through the three lists of a row alike, so a description or an empty path counts
    // wherever it stands.
    for (auto list : {r.Options.Path, r.Options.Query, r.Options.Body}) {
      for (const auto& o : list) {
        secure += o.Desc == kSecure;
        unique += o.Desc == kUnique;
        // Matched by its start only, because the rest of the text contains the option's name.
        // FieldsEveryRowShares checks the complete text.
        array_text += o.Desc.starts_with(kArrayPrefix);
        whole_body += o.Desc == kWholeBody;
        // An empty path names no property inside the body: the option stands for the body as a
        // whole. Only the array option `body` and the upload option `file` may do that.
        if (o.Path.empty()) {
          ++empty_path;
          EXPECT_TRUE((o.Name == "body" && o.Typ == "unknowns") || (o.Name == "file" && o.Typ == "binary"))
              << r.Name << " " << o.Name;
        }
      }
    }
  }
  EXPECT_EQ(secure, 295);
  EXPECT_EQ(unique, 66);
  EXPECT_EQ(array_text, 63);
  EXPECT_EQ(whole_body, 8);
  // Eight of these go with the whole-body text counted above. The remaining four match the four
  // application/octet-stream rows that StatedRowFiguresPerChunk expects in chunk 1.
  EXPECT_EQ(empty_path, 12);
}

// CheckTable sees one chunk at a time, so it cannot compare row 100 with 101 or row 200 with 201,
// nor notice a command name used in two chunks. This test repeats the order and name checks over
// the joined rows.
TEST(ZamChunks0To2, RowsAscendAcrossChunkBorders) {
  const auto all = AllRows();
  // Fatal, because the border checks below index up to element 299.
  ASSERT_EQ(all.size(), 300u);
  std::set<std::string_view> names;
  for (std::size_t i = 0; i < all.size(); ++i) {
    // The insertion reports false when the name is already in the set, so the failure is raised at
    // the second row with that name.
    EXPECT_TRUE(names.insert(all[i].Name).second) << all[i].Name;
    // The first row has no row before it to compare with. Its name has already gone into the set
    // at this point.
    if (i == 0) continue;
    // The order is by bytes. "{" comes after the small letters, so /zam/app/upload (row 40) stands
    // before /zam/app/{id}/export (row 46). Rows 47 and 48 share a path and are ordered by method,
    // DELETE before POST. In the message, i is the number of the earlier row counted from 1.
    const auto& a = all[i - 1];
    const auto& b = all[i];
    // Strictly: no two rows share path and method.
    EXPECT_TRUE(a.PathTemplate < b.PathTemplate || (a.PathTemplate == b.PathTemplate && a.Method < b.Method))
        << "row " << i << " " << a.PathTemplate << " " << a.Method << " / row " << i + 1 << " "
        << b.PathTemplate << " " << b.Method;
  }
  // The first and last row of each chunk, numbered from 1. A row that moved from one chunk to the
  // next would leave the joined order intact but change the chunk sizes, while a row replaced at a
  // border shows up here.
  const std::pair<int, std::string_view> borders[] = {
      {1, "zam app ls"},
      {100, "zam compositeeventruleoperational full"},
      {101, "zam compositeeventruleoperational many"},
      {200, "zam reloadtask count"},
      {201, "zam reloadtask create"},
      {300, "zam selection previewcreateprivilege"},
  };
  for (auto [row, name] : borders) EXPECT_EQ(all[row - 1].Name, name) << "row " << row;
}

// Holds for all 300 rows what the other tests rely on or do not look at. A table that starts to
// use one of these fields fails here first, and the helpers may then need to learn about it.
TEST(ZamChunks0To2, FieldsEveryRowShares) {
  for (const auto& r : AllRows()) {
    SCOPED_TRACE(std::string(r.Name));
    // The space belongs to the check: the module name must be followed by at least one more word
    // position, not just begin a longer word.
    EXPECT_TRUE(r.Name.starts_with("zam "));
    EXPECT_TRUE(r.ShortDescription.empty());
    EXPECT_TRUE(r.LongDescription.empty());
    EXPECT_FALSE(r.IsListOperation);
    EXPECT_FALSE(r.Experimental || r.Private || r.Hidden);
    EXPECT_TRUE(r.Namespace.empty());
    EXPECT_TRUE(r.DeprecatedVersion.empty() && r.DeprecatedSunset.empty() && r.DeprecatedDescription.empty());
    // The path list is always present; query and body lists are absent rather than empty.
    EXPECT_NE(r.Options.Path.data(), nullptr);
    // Reads as "if there is a query list, it has options". Together with the next line it gives
    // absence a single form, so a test may treat a list that is present as non-empty.
    EXPECT_TRUE(!r.Options.HasQuery() || !r.Options.Query.empty());
    EXPECT_TRUE(!r.Options.HasBody() || !r.Options.Body.empty());
    // Works in both directions: no content type without a body list, and no body list without a
    // content type. CheckTable only demands the second, and only for a body that has options.
    EXPECT_EQ(r.ContentType.empty(), !r.Options.HasBody());
    // Pointers to the lists, not copies, so that the argument check below can tell by address
    // which list it is in.
    for (const auto* list : {&r.Options.Path, &r.Options.Query, &r.Options.Body}) {
      for (const auto& o : *list) {
        SCOPED_TRACE(std::string(o.Name));
        EXPECT_FALSE(o.Nullable || o.Experimental || o.Hidden);
        // Describe does not print these three fields, so a value in one of them would go unnoticed
        // in the tests that compare described options.
        EXPECT_TRUE(o.DeprecatedVersion.empty() && o.DeprecatedSunset.empty() &&
                    o.DeprecatedDescription.empty());
        // The last form uses the option's name with its dashes, not its JSON path. The option at
        // [executionResult.details] therefore has a text that ends in "property
        // executionResult-details.".
        EXPECT_TRUE(o.Desc.empty() || o.Desc == kSecure || o.Desc == kUnique || o.Desc == kWholeBody ||
                    o.Desc == std::string(kArrayPrefix) + std::string(o.Name) + ".")
            << o.Desc;
        // A list of permitted values occurs on integer options only, even though the values
        // themselves are stored as text.
        if (!o.Values.empty()) {
          EXPECT_EQ(o.Typ, "int");
        }
        // Only a path option may be given by position. As CheckTable allows one argument per row,
        // a path with several placeholders takes the others as flags, like `appId` in row 47 next
        // to the argument `token`.
        if (o.AsArgument) {
          EXPECT_EQ(list, &r.Options.Path);
        }
        // A whole-array option is deprecated and never required.
        if (o.Typ == "unknowns") {
          EXPECT_TRUE(o.Deprecated && !o.Required);
        }
      }
    }
  }
}

// Takes the first table row as the model, compares the later ones with it, and then checks the
// model itself against written-out options. A difference in one row is thus reported under that
// row's name.
TEST(ZamChunks0To2, EveryTableRowCarriesTheSameTableDefinition) {
  const auto all = AllRows();
  // Points into `all`, which is const and outlives it, so the pointer stays valid for the checks
  // after the loop.
  const cmd::Operation* first = nullptr;
  int table_rows = 0;
  for (const auto& r : all) {
    // The space in front keeps out names in which "table" is merely the end of a longer word.
    if (!r.Name.ends_with(" table")) continue;
    ++table_rows;
    EXPECT_EQ(r.Method, "POST");
    EXPECT_TRUE(r.PathTemplate.ends_with("/table"));
    if (first == nullptr) {
      first = &r;
      continue;
    }
    EXPECT_TRUE(r.Options.Path.empty());
    // Comparing the described forms covers order, names, types, paths and flags together, and a
    // failure prints readable text.
    EXPECT_EQ(DescribeAll(r.Options.Query), DescribeAll(first->Options.Query)) << r.Name;
    EXPECT_EQ(DescribeAll(r.Options.Body), DescribeAll(first->Options.Body)) << r.Name;
  }
  // The terms are the table rows of chunks 0, 1 and 2 in that order, 21 in all. Without this
  // count, a table row that went missing would simply not be compared.
  EXPECT_EQ(table_rows, 9 + 8 + 4);
  // Fatal, since everything below reads through this pointer.
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(
      DescribeAll(first->Options.Query),
      (std::vector<std::string>{"filter string [filter]", "skip int [skip]", "take int [take]",
                                "sortcolumn string [sortcolumn]", "orderascending bool [orderascending]"}));
  const auto body = DescribeAll(first->Options.Body);
  // Fatal, because the checks below index up to element 23. The places here count from 0, unlike
  // those in LargeBodiesAtNamedPlaces, which count from 1.
  ASSERT_EQ(body.size(), 24u);
  // The name consists of the JSON path's words without the array marks, joined by dashes:
  // columns.[].list.[].columnType gives columns-list-columnType.
  EXPECT_EQ(body[4], "columns-list-columnType int [columns.[].list.[].columnType]");
  EXPECT_EQ(body[7], "columns-list-id string [columns.[].list.[].id] S");
  EXPECT_EQ(body[17], "id string [id] S");
  // The name has no "-in-body" ending here, as the query options of a table row include no
  // `privileges` that it could clash with. Compare row 101, where both lists have one.
  EXPECT_EQ(body[20], "privileges string [privileges.[]]");
  // The nested list of columns has no whole-array option of its own.
  EXPECT_EQ(body[23],
            "columns unknowns [columns] deprecated desc=\"Array of JSON-objects to send as the property "
            "columns.\"");
}

// The full expectation for a single row. Options are written as Describe prints them, so a change
// to that format means changing these strings as well.
struct RowCheck {
  int row;  // place in the service's table
  std::string_view name, method, path, content_type;
  bool deprecated, binary;
  // Compared in order with the row's DeprecatedNames. An empty list states that the row has none,
  // as for most entries here.
  std::vector<std::string_view> earlier_names;
  // Not optional, unlike the two lists below, since the path list is present in each row. A path
  // without placeholders is written as an empty vector.
  std::vector<std::string> path_options;
  std::optional<std::vector<std::string>> query_options;  // nullopt: no query list
  std::optional<std::vector<std::string>> body_options;   // nullopt: no body list
};

// Compares chosen rows field by field. They cover different shapes, among them uploads, binary
// responses, deprecated rows, rows without options and bodies that are arrays.
TEST(ZamChunks0To2, NamedRowsInFull) {
  const auto all = AllRows();
  const std::vector<std::string> table_query = {"filter string [filter]", "skip int [skip]",
                                                "take int [take]", "sortcolumn string [sortcolumn]",
                                                "orderascending bool [orderascending]"};
  // The entries are positional: after the content type come the deprecated flag and then the
  // binary flag. For example, true followed by false in row 46 means a deprecated command whose
  // response is not binary.
  const RowCheck checks[] = {
      // The placeholder is `appid`, the option is named after the segment in front of it.
      {7,
       "zam app content fileextensionwhitelist",
       "GET",
       "/zam/app/content/{appid}/fileextensionwhitelist",
       "",
       false,
       false,
       {},
       {"contentId string [appid] aliases=appid argument required"},
       std::nullopt,
       std::nullopt},
      {17,
       "zam app hublist ls",
       "GET",
       "/zam/app/hublist",
       "",
       false,
       false,
       {},
       {},
       std::vector<std::string>{"filter string [filter]", "orderby string [orderby]",
                                "allprivileges bool [allprivileges]"},
       std::nullopt},
      {40,
       "zam app upload create",
       "POST",
       "/zam/app/upload",
       "application/vnd.kivo.mirra.app",
       false,
       false,
       {},
       {},
       std::vector<std::string>{"name string [name] required", "keepdata bool [keepdata]",
                                "privileges bool [privileges]",
                                "excludeconnections bool [excludeconnections]"},
       std::vector<std::string>{"file binary []"}},
      // Deprecated, and its one path option is required but given as a flag.
      {46,
       "zam app export ls",
       "GET",
       "/zam/app/{id}/export",
       "",
       true,
       false,
       {},
       {"appId string [id] aliases=id required"},
       std::nullopt,
       std::nullopt},
      {47,
       "zam app export rm",
       "DELETE",
       "/zam/app/{id}/export/{token}",
       "",
       false,
       false,
       {},
       {"appId string [id] aliases=id required", "token string [token] argument required"},
       std::nullopt,
       std::nullopt},
      {48,
       "zam app export create",
       "POST",
       "/zam/app/{id}/export/{token}",
       "",
       false,
       true,
       {},
       {"appId string [id] aliases=id argument required", "token string [token]"},
       std::vector<std::string>{"skipdata bool [skipdata]", "exportScope string [exportScope]"},
       std::nullopt},
      {51,
       "zam app migrationcompleted",
       "POST",
       "/zam/app/{id}/migrationcompleted",
       "application/json",
       true,
       false,
       {},
       {"appId string [id] aliases=id argument required"},
       std::nullopt,
       std::vector<std::string>{"engineErrorCode int [engineErrorCode]",
                                "hasBeenModified bool [hasBeenModified] required",
                                "id-in-body string [id] required S", "message string [message] required",
                                "schemaPath string [schemaPath]", "status int [status] required"}},
      {60,
       "zam appcontent uploadfile create",
       "POST",
       "/zam/appcontent/{appid}/uploadfile",
       "application/octet-stream",
       false,
       false,
       {"zam appcontent uploadfile"},
       {"appcontentId string [appid] aliases=appid argument required"},
       std::vector<std::string>{"externalpath string [externalpath] required", "overwrite bool [overwrite]"},
       std::vector<std::string>{"file binary []"}},
      {74, "zam cache rm", "DELETE", "/zam/cache", "", true, false, {}, {}, std::nullopt, std::nullopt},
      {95,
       "zam compositeeventoperational get",
       "GET",
       "/zam/compositeeventoperational/{id}",
       "",
       false,
       false,
       {},
       {"compositeeventoperationalId string [id] aliases=id argument required"},
       std::vector<std::string>{"privileges bool [privileges]"},
       std::nullopt},
      {101,
       "zam compositeeventruleoperational many",
       "POST",
       "/zam/compositeeventruleoperational/many",
       "application/json",
       false,
       false,
       {},
       {},
       std::vector<std::string>{"privileges-in-query bool [privileges] aliases=privileges"},
       std::vector<std::string>{
           "createdDate string [[].createdDate]", "currentState int [[].currentState]", "id string [[].id] S",
           "modifiedByUserName string [[].modifiedByUserName]", "modifiedDate string [[].modifiedDate]",
           "privileges-in-body string [[].privileges.[]]", "schemaPath string [[].schemaPath]",
           "timeStamp string [[].timeStamp] required",
           "body unknowns [] deprecated desc=\"Array of JSON-objects to send as the request body.\""}},
      {121,
       "zam custom",
       "GET",
       "/zam/custom",
       "",
       false,
       false,
       {},
       {},
       std::vector<std::string>{"provider string [provider]", "args string [args]"},
       std::nullopt},
      // Deprecated with a binary response; the argument is the last placeholder.
      {144,
       "zam download app get",
       "GET",
       "/zam/download/app/{id}/{exportticketid}/{localfilename}",
       "",
       true,
       true,
       {},
       {"appId string [id] aliases=id required", "exportticketid string [exportticketid] required",
        "localfilename string [localfilename] argument required"},
       std::nullopt,
       std::nullopt},
      {145,
       "zam download reloadtask get",
       "GET",
       "/zam/download/reloadtask/{downloadticketid}/{localfilename}",
       "",
       false,
       true,
       {},
       {"reloadtaskId string [downloadticketid] aliases=downloadticketid required",
        "localfilename string [localfilename] argument required"},
       std::nullopt,
       std::nullopt},
      {158,
       "zam executionresult detail rm",
       "DELETE",
       "/zam/executionresult/detail/{id}",
       "",
       false,
       false,
       {},
       {"detailId string [id] aliases=id argument required"},
       std::nullopt,
       std::nullopt},
      {185,
       "zam extension name rm",
       "DELETE",
       "/zam/extension/name/{extension}",
       "",
       false,
       false,
       {},
       {"extension string [extension] argument required"},
       std::nullopt,
       std::nullopt},
      {189,
       "zam extension schema",
       "GET",
       "/zam/extension/schema",
       "",
       false,
       false,
       {},
       {},
       std::nullopt,
       std::nullopt},
      {191,
       "zam extension upload create",
       "POST",
       "/zam/extension/upload",
       "application/octet-stream",
       false,
       false,
       {"zam extension upload"},
       {},
       std::vector<std::string>{"pwd string [pwd]", "privileges bool [privileges]"},
       std::vector<std::string>{"file binary []"}},
      {197,
       "zam managementconsolelog",
       "POST",
       "/zam/managementconsolelog",
       "application/json",
       false,
       false,
       {},
       {},
       std::nullopt,
       std::vector<std::string>{"browser string [browser]", "logLevel string [logLevel]",
                                "message string [message]", "schemaPath string [schemaPath]"}},
      {211,
       "zam reloadtask scriptlog",
       "GET",
       "/zam/reloadtask/{reloadtaskid}/scriptlog",
       "",
       true,
       false,
       {},
       {"reloadtaskId string [reloadtaskid] aliases=reloadtaskid argument required"},
       std::vector<std::string>{"filereferenceid string [filereferenceid] required"},
       std::nullopt},
      {220,
       "zam reloadtaskoperational table",
       "POST",
       "/zam/reloadtaskoperational/table",
       "application/json",
       false,
       false,
       {},
       {},
       table_query,
       std::nullopt /* checked with the other table rows */},
      {256,
       "zam selection appstatus create",
       "POST",
       "/zam/selection/appstatus",
       "",
       true,
       false,
       {},
       {},
       std::vector<std::string>{"filter string [filter]"},
       std::nullopt},
      {269,
       "zam selection executionresult detail create",
       "POST",
       "/zam/selection/executionresult/detail",
       "",
       false,
       false,
       {},
       {},
       std::vector<std::string>{"filter string [filter]"},
       std::nullopt},
      {292,
       "zam selection many",
       "POST",
       "/zam/selection/many",
       "application/json",
       false,
       false,
       {},
       {},
       std::vector<std::string>{"privileges-in-query bool [privileges] aliases=privileges"},
       std::vector<std::string>{
           "createdDate string [[].createdDate]", "id string [[].id] S",
           "items-createdDate string [[].items.[].createdDate]", "items-id string [[].items.[].id] S",
           "items-modifiedByUserName string [[].items.[].modifiedByUserName]",
           "items-modifiedDate string [[].items.[].modifiedDate]",
           "items-objectID string [[].items.[].objectID] required",
           "items-objectName string [[].items.[].objectName]",
           "items-schemaPath string [[].items.[].schemaPath]",
           "items-type string [[].items.[].type] required",
           "modifiedByUserName string [[].modifiedByUserName]", "modifiedDate string [[].modifiedDate]",
           "privileges-in-body string [[].privileges.[]]", "schemaPath string [[].schemaPath]",
           "body unknowns [] deprecated desc=\"Array of JSON-objects to send as the request body.\""}},
  };
  for (const auto& c : checks) {
    SCOPED_TRACE("row " + std::to_string(c.row));
    // Row numbers count from 1 and elements from 0, so row 7 is element 6.
    const auto& r = all[c.row - 1];
    EXPECT_EQ(r.Name, c.name);
    EXPECT_EQ(r.Method, c.method);
    EXPECT_EQ(r.PathTemplate, c.path);
    EXPECT_EQ(r.ContentType, c.content_type);
    EXPECT_EQ(r.Deprecated, c.deprecated);
    EXPECT_EQ(r.HasBinaryResponse, c.binary);
    // Copied into a vector of the expected type so that the two sides can be compared and printed
    // as whole lists.
    EXPECT_EQ(std::vector<std::string_view>(r.DeprecatedNames.begin(), r.DeprecatedNames.end()),
              c.earlier_names);
    EXPECT_EQ(DescribeAll(r.Options.Path), c.path_options);
    // Checks that the list is present or absent as stated before its contents are compared. A
    // mismatch is fatal and ends the whole test, so later entries are then not reached.
    ASSERT_EQ(r.Options.HasQuery(), c.query_options.has_value());
    if (c.query_options) {
      EXPECT_EQ(DescribeAll(r.Options.Query), *c.query_options);
    }
    // Has to come before the next check. The entry for row 220 leaves its body unset although the
    // row has a content type and a body, so the comparison of presence would fail for it.
    if (c.row == 220) continue;  // the table definition has its own test
    ASSERT_EQ(r.Options.HasBody(), c.body_options.has_value());
    if (c.body_options) {
      EXPECT_EQ(DescribeAll(r.Options.Body), *c.body_options);
    }
  }
}

// Body options at named places (counted from 1) of rows with large bodies.
struct BodyCheck {
  // Counted from 1 over all chunks, as in RowCheck.
  int row;
  std::string_view name;
  // The size of the whole body list, including the options at places that are not listed.
  std::size_t body_options;
  // Maps a place to the described option that must stand there. Places must lie between 1 and
  // body_options, because they are turned into indexes by subtracting one.
  std::map<int, std::string> places;
};

// Samples long lists instead of writing them out. The total and a few fixed places together catch
// most shifts: an option added near the front moves each later sample by one and also changes the
// total.
TEST(ZamChunks0To2, LargeBodiesAtNamedPlaces) {
  const auto all = AllRows();
  // Begins with a space because it is appended straight to an expected string, after "required"
  // where the option has that mark and otherwise after the path.
  const std::string status_values = " values=0,1,2,3,4,5,6,7,8,9,10,11,12";
  // The sizes of related rows fit together. `zam compositeevent create` has 191 options, the last
  // four being whole-array ones, which leaves 187. The `many` form adds its single `body` option
  // to these, hence 188, with `body` in the last place.
  const BodyCheck checks[] = {
      {5,
       "zam app content previewprivileges",
       30,
       {{12, "app-stream-privileges string [app.stream.privileges.[]] required"},
        {24, "references-serveOptions int [references.[].serveOptions] required deprecated"},
        {28, "whiteList-libraryType int [whiteList.libraryType] required values=0,1,2,3"},
        {30,
         "references unknowns [references] deprecated desc=\"Array of JSON-objects to send as the property "
         "references.\""}}},
      // Byte order: capitals sort before small letters and "-" before letters.
      {13,
       "zam app datasegment previewprivileges",
       29,
       {{12, "app-stream-privileges string [app.stream.privileges.[]] required"},
        {13, "appDataSegmentBlobId string [appDataSegmentBlobId] deprecated"},
        {25, "owner-userDirectory string [owner.userDirectory] required U"}}},
      {32,
       "zam app object update",
       41,
       {{22, "id-in-body string [id] S"},
        {32, "privileges-in-body string [privileges.[]]"},
        {33, "publishTime string [publishTime]"},
        {34, "published bool [published] S"},
        {41,
         "tags unknowns [tags] deprecated desc=\"Array of JSON-objects to send as the property tags.\""}}},
      {44,
       "zam app update",
       44,
       {{1, "appId string [appId]"},
        {2, "availabilityStatus int [availabilityStatus] values=0,1,2,3,4,5"},
        {5,
         "customProperties-definition-choiceValues string [customProperties.[].definition.choiceValues.[]] "
         "required"},
        {7, "customProperties-definition-name string [customProperties.[].definition.name] required U"},
        {18, "id-in-body string [id] S"},
        {29, "privileges-in-body string [privileges.[]]"},
        {43,
         "customProperties unknowns [customProperties] deprecated desc=\"Array of JSON-objects to send as "
         "the property customProperties.\""}}},
      {71,
       "zam binarydownload previewprivileges",
       24,
       {{7, "fileReferenceID string [fileReferenceID] required deprecated"},
        {20, "properties-value string [properties.[].value] required"}}},
      {76,
       "zam compositeevent create",
       191,
       {{1, "compositeRules-createdDate string [compositeRules.[].createdDate] required"},
        {21,
         "compositeRules-externalProgramTask-operational-lastExecutionResult-status int "
         "[compositeRules.[].externalProgramTask.operational.lastExecutionResult.status] required" +
             status_values},
        {43,
         "compositeRules-reloadTask-operational-lastExecutionResult-details-message string "
         "[compositeRules.[].reloadTask.operational.lastExecutionResult.details.[].message] required"},
        {104,
         "externalProgramTask-operational-lastExecutionResult-fileReferenceID string "
         "[externalProgramTask.operational.lastExecutionResult.fileReferenceID] required deprecated"},
        {118, "id string [id] S"},
        {121, "name string [name] required"},
        {124, "operational-timesTriggered int [operational.timesTriggered]"},
        {125, "privileges-in-body string [privileges.[]]"},
        {161, "timeConstraint-seconds int [timeConstraint.seconds] required"},
        {188,
         "compositeRules unknowns [compositeRules] deprecated desc=\"Array of JSON-objects to send as the "
         "property compositeRules.\""},
        {191,
         "userSyncTask-operational-lastExecutionResult-details unknowns "
         "[userSyncTask.operational.lastExecutionResult.details] deprecated desc=\"Array of JSON-objects "
         "to send as the property userSyncTask-operational-lastExecutionResult-details.\""}}},
      {79,
       "zam compositeevent many",
       188,
       {{121, "name string [[].name] required"},
        {125, "privileges-in-body string [[].privileges.[]]"},
        {187, "userSyncTask-taskType int [[].userSyncTask.taskType] required"},
        {188, "body unknowns [] deprecated desc=\"Array of JSON-objects to send as the request body.\""}}},
      {80, "zam compositeevent previewcreateprivilege", 191, {{125, "privileges string [privileges.[]]"}}},
      {85, "zam compositeevent update", 191, {{118, "id-in-body string [id] S"}}},
      {112,
       "zam contentlibrary many",
       37,
       {{22, "privileges-in-body string [[].privileges.[]]"},
        {28, "references-serveOptions int [[].references.[].serveOptions] required deprecated"},
        {37, "body unknowns [] deprecated desc=\"Array of JSON-objects to send as the request body.\""}}},
      {173,
       "zam executionsession many",
       119,
       {{25,
         "executionResult-fileReferenceID string [[].executionResult.fileReferenceID] required deprecated"},
        {119, "body unknowns [] deprecated desc=\"Array of JSON-objects to send as the request body.\""}}},
      {179,
       "zam executionsession update",
       122,
       {{2, "abortReason int [abortReason] required"},
        {53,
         "externalProgramTask-operational-lastExecutionResult-status int "
         "[externalProgramTask.operational.lastExecutionResult.status] required" +
             status_values},
        {60, "id-in-body string [id] S"},
        {63, "privileges-in-body string [privileges.[]]"},
        {119,
         "executionResult-details unknowns [executionResult.details] deprecated desc=\"Array of "
         "JSON-objects to send as the property executionResult-details.\""}}},
      {199,
       "zam reloadtask create-by-name",
       60,
       {{17, "customProperties-definition-name string [customProperties.[].definition.name] required U"},
        {31, "name string [name] required S"},
        {40,
         "operational-lastExecutionResult-fileReferenceID string "
         "[operational.lastExecutionResult.fileReferenceID] deprecated"},
        {51, "privileges-in-body string [privileges.[]]"},
        {59,
         "operational-lastExecutionResult-details unknowns [operational.lastExecutionResult.details] "
         "deprecated desc=\"Array of JSON-objects to send as the property "
         "operational-lastExecutionResult-details.\""}}},
      {201,
       "zam reloadtask create",
       47,
       {{4, "compositeEvents-name string [compositeEvents.[].name] required"},
        {19, "task-enabled bool [task.enabled] required"},
        {31,
         "task-operational-lastExecutionResult-fileReferenceID string "
         "[task.operational.lastExecutionResult.fileReferenceID] required deprecated"},
        {45,
         "compositeEvents unknowns [compositeEvents] deprecated desc=\"Array of JSON-objects to send as the "
         "property compositeEvents.\""}}},
      {207,
       "zam reloadtask update",
       49,
       {{9, "compositeEventsToDelete string [compositeEventsToDelete.[]]"},
        {19, "schemaEventsToDelete string [schemaEventsToDelete.[]]"},
        {21, "task-enabled bool [task.enabled]"},
        {24, "task-name string [task.name] required S"},
        {33,
         "task-operational-lastExecutionResult-fileReferenceID string "
         "[task.operational.lastExecutionResult.fileReferenceID] deprecated"}}},
      {210,
       "zam reloadtask update-by-id",
       60,
       {{7, "app-publishTime string [app.publishTime] required"},
        {8, "app-published bool [app.published] required"},
        {26, "id-in-body string [id] S"},
        {51, "privileges-in-body string [privileges.[]]"}}},
      {217,
       "zam reloadtaskoperational many",
       24,
       {{17, "lastExecutionResult-status int [[].lastExecutionResult.status]" + status_values},
        {21, "nextExecution string [[].nextExecution]"},
        {24, "body unknowns [] deprecated desc=\"Array of JSON-objects to send as the request body.\""}}},
      {225,
       "zam schemaevent create",
       101,
       {{18,
         "externalProgramTask-operational-lastExecutionResult-fileReferenceID string "
         "[externalProgramTask.operational.lastExecutionResult.fileReferenceID] required deprecated"},
        {42, "privileges-in-body string [privileges.[]]"},
        {62,
         "reloadTask-operational-lastExecutionResult-status int "
         "[reloadTask.operational.lastExecutionResult.status] required" +
             status_values},
        {69, "schemaFilterDescription string [schemaFilterDescription.[]] required"},
        {85,
         "userSyncTask-operational-lastExecutionResult-fileReferenceID string "
         "[userSyncTask.operational.lastExecutionResult.fileReferenceID] required deprecated"},
        {101,
         "userSyncTask-operational-lastExecutionResult-details unknowns "
         "[userSyncTask.operational.lastExecutionResult.details] deprecated desc=\"Array of JSON-objects "
         "to send as the property userSyncTask-operational-lastExecutionResult-details.\""}}},
      {234, "zam schemaevent update", 101, {{32, "id-in-body string [id] S"}}},
      {239,
       "zam schemaeventoperational many",
       10,
       {{3, "lastEventDate string [[].lastEventDate] required"},
        {10, "body unknowns [] deprecated desc=\"Array of JSON-objects to send as the request body.\""}}},
      {300, "zam selection previewcreateprivilege", 15, {{13, "privileges string [privileges.[]]"}}},
  };
  for (const auto& c : checks) {
    SCOPED_TRACE("row " + std::to_string(c.row));
    const auto& r = all[c.row - 1];
    // Fatal, as is the size check after it: with the wrong row, or a list of another length, the
    // samples would say nothing, and the index below could run past the end.
    ASSERT_EQ(r.Name, c.name);
    ASSERT_EQ(r.Options.Body.size(), c.body_options);
    // Holds just the sampled places, so that comparing the two maps reports all the differing
    // places of a row in one failure.
    std::map<int, std::string> got;
    for (const auto& [place, _] : c.places) got[place] = Describe(r.Options.Body[place - 1]);
    EXPECT_EQ(got, c.places);
  }
}

// The bodies of one entity's rows differ only where the query and path options demand it.
TEST(ZamChunks0To2, EntityBodyFormsAgree) {
  const auto all = AllRows();
  // The pointers refer to elements of `all`, which is const and declared first, so they stay valid
  // for the whole test.
  std::map<std::string_view, const cmd::Operation*> by_name;
  for (const auto& r : all) by_name[r.Name] = &r;
  // Each entry is combined with five verbs to form full command names, so it needs a row for each
  // of them. Names are looked up whole, which keeps "zam executionresult" apart from "zam
  // executionresult detail".
  const std::string_view entities[] = {"zam compositeevent",
                                       "zam compositeeventoperational",
                                       "zam compositeeventruleoperational",
                                       "zam contentlibrary",
                                       "zam custompropertydefinition",
                                       "zam dataconnection",
                                       "zam executionresult",
                                       "zam executionresult detail",
                                       "zam executionsession",
                                       "zam extension",
                                       "zam reloadtaskoperational",
                                       "zam schemaevent",
                                       "zam schemaeventoperational"};
  // Describes a body as it would look if one option had another name. With the path
  // "privileges.[]" and the name "privileges-in-body", the text "privileges string
  // [privileges.[]]" becomes "privileges-in-body string [privileges.[]]", and the other options
  // stay as they are.
  auto renamed = [](cmd::OptionList body, std::string_view from_path, std::string_view to_name) {
    std::vector<std::string> out;
    for (const auto& o : body) {
      std::string d = Describe(o);
      // Chosen by the complete JSON path, not by name, so a nested option such as
      // [compositeRules.[].id] is left alone when the path asked for is "id". Cutting off the name
      // by its length relies on Describe printing it first.
      if (Join(o.Path, ".") == from_path) d = std::string(to_name) + d.substr(o.Name.size());
      out.push_back(d);
    }
    return out;
  };
  for (std::string_view e : entities) {
    SCOPED_TRACE(std::string(e));
    auto row = [&](std::string_view verb) -> const cmd::Operation& {
      auto it = by_name.find(std::string(e) + " " + std::string(verb));
      EXPECT_NE(it, by_name.end()) << verb;
      return *it->second;
    };
    const auto& pcp = row("previewcreateprivilege");
    const auto& pp = row("previewprivileges");
    const auto& create = row("create");
    const auto& update = row("update");
    const auto& many = row("many");
    // This row supplies the plain body from which the other forms are derived. It has no query
    // list, so its `privileges` option needs no ending to tell it from a query option.
    EXPECT_TRUE(pcp.Deprecated);
    EXPECT_FALSE(pcp.Options.HasQuery());
    // The two preview rows must agree without any renaming.
    EXPECT_EQ(DescribeAll(pp.Options.Body), DescribeAll(pcp.Options.Body));
    // The create row also takes `privileges` in its query, so the body option of that name gets
    // the ending "-in-body" and the query option "-in-query".
    const auto create_body = renamed(pcp.Options.Body, "privileges.[]", "privileges-in-body");
    EXPECT_EQ(DescribeAll(create.Options.Body), create_body);
    // Starts from the create row's body, which already has the renamed privileges option, so only
    // `id` is left to change. In `zam compositeevent` that is place 118: `id` in the create row,
    // `id-in-body` in the update row.
    EXPECT_EQ(DescribeAll(update.Options.Body), renamed(create.Options.Body, "id", "id-in-body"));
    // The list form: the create body's leaves under one more array level, then `body`.
    std::vector<std::string> many_want;
    for (const auto& o : create.Options.Body) {
      // The whole-array options of the single form do not appear in the list form. The one `body`
      // option added after the loop takes their place.
      if (o.Typ == "unknowns") continue;
      // A copy, because the rows are const and only the path is to differ. Name, type, flags,
      // values and description carry over unchanged.
      cmd::Option copy = o;
      // The extra array level goes in front, so the path "name" becomes "[].name" and the option
      // is described as "name string [[].name] required".
      std::vector<std::string_view> words = {"[]"};
      words.insert(words.end(), o.Path.begin(), o.Path.end());
      copy.Path = words;
      // Described inside the loop body, while `words`, from which the path was set, is still
      // alive.
      many_want.push_back(Describe(copy));
    }
    // Added after the loop because the whole-body option must be the last one in the list. Its
    // path is empty, which prints as "[]".
    many_want.push_back(
        "body unknowns [] deprecated desc=\"Array of JSON-objects to send as the request body.\"");
    EXPECT_EQ(DescribeAll(many.Options.Body), many_want);
    // Create and update carry the query option without an alias. Only the list form below also
    // accepts the plain name `privileges` for it, so the expected strings differ in that part
    // alone.
    EXPECT_EQ(DescribeAll(create.Options.Query),
              std::vector<std::string>{"privileges-in-query bool [privileges]"});
    EXPECT_EQ(DescribeAll(update.Options.Query),
              std::vector<std::string>{"privileges-in-query bool [privileges]"});
    EXPECT_EQ(DescribeAll(many.Options.Query),
              std::vector<std::string>{"privileges-in-query bool [privileges] aliases=privileges"});
  }
}

}  // namespace
}  // namespace kivo::generated
