// The output handler and its filters: the exact bytes each writes, and what is left in files.
#include "output/output.h"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "internal/utils/readers.h"
#include "platform/json/page.h"

namespace kivo::output {
namespace {

// Collects the output in memory and accepts every write, so an error seen in a test that uses it
// comes from the filter.
struct StringWriter : Writer {
  std::string text;
  Status Write(std::string_view b) override {
    text += b;
    return {};
  }
};

// Hands the filter one page as one body. The flag `last` says whether more pages follow, which
// decides if a joined list may be closed; a caller with a single page leaves it true.
Status Feed(Filter& f, std::string body, bool last = true) {
  utils::BytesReader r(std::move(body));
  return f.Apply(r, last);
}

// A body that arrives at most `step` bytes a read, as a slow connection hands it over.
Status FeedInSteps(Filter& f, std::string body, size_t step, bool last = true) {
  struct Trickle : http::Reader {
    std::string data;
    size_t at = 0, step = 1;
    Expected<size_t> Read(char* buf, size_t n) override {
      // The smallest of the room offered, the step and what is left. Five bytes with a step of 2
      // arrive as 2, 2 and 1, and the next read gives 0, which ends the body. A step of 0 would
      // give 0 at once, so callers use Feed for that case.
      n = std::min({n, step, data.size() - at});
      std::memcpy(buf, data.data() + at, n);
      at += n;
      return n;
    }
  } r;
  r.data = std::move(body);
  r.step = step;
  return f.Apply(r, last);
}

// A page that isn't the last leaves its list open, and the next page goes on inside it after a
// comma and a blank line. For the pages [{"id":1}] and [{"id":2}] there is thus one opening and
// one closing bracket in all. Number text such as 2.50 and 1E+02 must come through as written.
TEST(PrettyJSONList, PagesJoinIntoOneValidList) {
  struct Case {
    std::string name;
    std::vector<std::pair<std::string, bool>> pages;  // body, last
    std::string expected;
  } cases[] = {
      {"one object", {{"{\"b\":1,\"a\":2.50}\n", true}}, "{\n  \"b\": 1,\n  \"a\": 2.50\n}\n"},
      {"one empty list", {{"[]", true}}, "[]\n"},
      {"two pages of one item",
       {{"[{\"id\":1}]", false}, {"[{\"id\":2}]", true}},
       "[\n  {\n    \"id\": 1\n  },\n\n  {\n    \"id\": 2\n  }\n]\n"},
      {"an empty final page closes the list",
       {{"[1,2]", false}, {"", true}, {"[]", true}},
       "[\n  1,\n  2\n]\n"},
      {"empty and newline-only bodies write nothing", {{"", true}, {"\n", true}}, ""},
      {"escapes and number text are kept",
       {{"[\"\\u003c\\/\",1E+02]", true}},
       "[\n  \"\\u003c\\/\",\n  1E+02\n]\n"},
      {"white space after a value is kept, but for one line end", {{"{\"a\":1} \n", true}}, "{\n  \"a\": 1\n} \n"},
      {"a list after blanks is one value", {{" [1]", true}}, "[\n  1\n]\n"},
      {"a number with a line end", {{"5\n", true}}, "5\n"},
      {"a value after an open list closes it",
       {{"[1]", false}, {"{}", true}},
       "[\n  1\n]\n{}\n"},
  };
  // Step 0 stands for the whole body handed over by Feed. Steps of 1 and 2 bytes cut inside names,
  // numbers and escapes, and must give the same output.
  for (size_t step : {size_t{0}, size_t{1}, size_t{2}}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(c.name + ", read " + std::to_string(step) + " bytes at a time");
      StringWriter w;
      // An open list is remembered from page to page, so each case needs a filter of its own,
      // shared by all the pages of that case.
      auto f = PrettyJSONListFilter(w);
      for (const auto& [body, last] : c.pages) ASSERT_TRUE(step ? FeedInSteps(*f, body, step, last) : Feed(*f, body, last));
      EXPECT_EQ(w.text, c.expected);
    }
    // Nothing may be written for a bad body, even where its start is good, as in "[1,": the output
    // has to wait until the page has proved valid. One line end alone counts as an empty body,
    // while two are an error.
    for (std::string bad : {"{oops", "[1,", "\n\n", "[1]x\n"}) {
      StringWriter w;
      auto f = PrettyJSONListFilter(w);
      EXPECT_FALSE(step ? FeedInSteps(*f, bad, step) : Feed(*f, bad)) << bad;
      EXPECT_EQ(w.text, "") << bad;
    }
  }
}

// The names are matched without regard to case, and an id is preferred to a name. With resource_id
// set, resourceId is preferred to id, and the id inside attributes counts, but not the one inside
// resourceAttributes. An empty data list is an error here, and so is a blank before the value,
// which the pretty filter accepts.
TEST(IDFilter, IdentifierChainAndResourceIds) {
  struct Case {
    bool resource_id;
    std::string body, expected, error;
  } cases[] = {
      {false, "{\"id\":\"a\",\"name\":\"n\"}", "a\n", ""},
      {false, "{\"Id\":\"b\"}", "b\n", ""},
      {false, "{\"clientId\":\"c\"}", "c\n", ""},
      {false, "{\"name\":\"only-name\"}", "only-name\n", ""},
      {false, "{\"data\":[{\"ID\":\"x\"},{\"id\":\"y\"}],\"links\":{}}", "x\ny\n", ""},
      {false, "[{\"id\":\"p\"},{\"id\":\"q\"}]", "p\nq\n", ""},
      {false, "{\"data\":[]}", "", "could not parse id from resource"},
      {false, " {\"id\":\"a\"}", "", "could not parse response"},
      {false, "[{\"id\":\"a\"},{}]", "a\n", "could not parse id from resource"},
      {true, "{\"resourceId\":\"r\",\"id\":\"i\"}", "r\n", ""},
      {true, "{\"attributes\":{\"id\":\"att\"}}", "att\n", ""},
      {true, "{\"attributes\":null,\"name\":\"by-name\"}", "by-name\n", ""},
      {true, "{\"resourceAttributes\":{\"id\":\"ra\"}}", "", "could not parse id from resource"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    StringWriter w;
    auto f = c.resource_id ? ResourceIDFilter(w) : IDFilter(w);
    auto st = Feed(*f, c.body);
    // The output is checked for failing cases too: in [{"id":"a"},{}] the line for the first item
    // is already out when the second one fails, and it stays.
    EXPECT_EQ(w.text, c.expected);
    EXPECT_EQ(st ? "" : st.error().message(), c.error);
  }
}

TEST(HumanFilter, HeaderOnceThenAlignedRows) {
  StringWriter w;
  // NewHumanFilter gives a factory, which is then called with the writer. One filter serves all
  // the pages below because it has to remember whether the header was written.
  auto f = NewHumanFilter(true)(w);
  // An empty page is no error and writes no header; the header waits for the first row.
  ASSERT_TRUE(Feed(*f, "[]"));
  EXPECT_EQ(w.text, "");
  ASSERT_TRUE(Feed(*f, "{\"data\":[{\"attributes\":{\"id\":\"1\",\"name\":\"one\"}}]}"));
  ASSERT_TRUE(
      Feed(*f, "[{\"resourceAttributes\":{\"id\":\"" + std::string(45, 'x') + "\",\"name\":\"two\"}}]"));
  // The first column is 41 characters wide: "ID" with 39 spaces, "1" with 40. An identifier of 45
  // characters is not cut, so the name follows it directly, without a space.
  EXPECT_EQ(w.text, "ID" + std::string(39, ' ') + "Name\n1" + std::string(40, ' ') + "one\n" +
                        std::string(45, 'x') + "two\n");
  // An item with neither attributes nor resourceAttributes has no row to give, so the call fails
  // even though it has an id.
  auto st = Feed(*f, "[{\"id\":\"plain\"}]");
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(), "could not parse response");
}

// A page's items handed over with the members the reader noted give the lines, and the
// errors, that the items read again give, however the answer is cut: keys of every case and
// escaped, nested values before and after the names looked for, attributes, repeated keys,
// and items that are null, no object or without an identifier.
TEST(IDFilter, MembersNotedWhileReadingGiveTheLinesOfTheItemsReadAgain) {
  const std::string items[] = {
      R"({"meta":{"id":"no","attributes":{"id":"deep"}},"id":"a1","name":"n1"})",
      R"( { "ID" : "b\"2" , "tags":[{"id":"x"},[]], "name" : "\u00e9" } )",
      R"({"\u0069d":"c3","id":"c4","clientId":"c5"})",
      R"({"attributes":{"id":"att","name":"an"},"resourceId":"r6"})",
      R"({"resourceAttributes":{"id":"ra","name":"rn"},"n":-1.5e-3})",
      R"({"name":"only-name","z":[1,2,{"k":null}]})",
      R"({"clientId":"cl","Name":"x","ok":true})",
      R"(null)",
      R"({"e":{},"f":[],"g":"no id"})",
      R"([{"id":"in-an-array"}])",
      R"({"attributes":{"id":"a","name":5}})",
  };
  std::vector<FilterFactory> filters = {IDFilter, ResourceIDFilter, NewHumanFilter(true), NewHumanFilter(false)};
  size_t lines = 0;  // of all the runs: the comparisons are of text, not of nothing
  for (size_t f = 0; f < filters.size(); ++f) {
    // Each item alone, and all that read as resources in one page.
    std::vector<std::string> pages;
    std::string all = "{\"data\":[";
    for (const auto& item : items) {
      // The item stands twice in its page, so that whatever is remembered from the first one would
      // show in the second.
      pages.push_back("{\"links\":{},\"data\":[" + item + "," + item + "]}");
      // Takes the first seven items, the ones before null. Comparing addresses works because the
      // loop variable refers into the array itself. The text ends in '[' only before the first
      // item, which therefore gets no comma.
      if (&item < &items[7]) all += std::string(all.back() == '[' ? "" : ",") + item;
    }
    pages.push_back(all + "]}");
    for (const auto& page_text : pages) {
      // Piece 0 stands for the whole page at once. The small pieces cut keys, escapes and nested
      // values at many places, where noting members is hardest to get right.
      for (size_t piece : {size_t{0}, size_t{1}, size_t{2}, size_t{7}, size_t{16}}) {
        StringWriter again_out, noted_out;
        auto again_filter = filters[f](again_out);
        auto noted_filter = filters[f](noted_out);
        // A filter has to declare that it takes noted members; without this check the comparison
        // could run on a filter that ignores them.
        ASSERT_TRUE(noted_filter->NotesMembers());
        auto again = again_filter->BeginPage();
        auto noted = noted_filter->BeginPage();
        std::vector<std::string> again_errors, noted_errors;
        // Names are compared without case, as the filters themselves do; otherwise "ID" or "Name"
        // would be missed in the noted members and found on reading the item again.
        json::PageReader reader(
            json::PageReader::Names::kWithoutCase,
            json::PageReader::MembersItemFn(
                [&](std::string_view item, const std::vector<json::PageReader::Member>& members) -> Status {
                  // Both filters get the same item in the same call, one parsing its text and the
                  // other using the members. Their errors are collected and success is returned,
                  // so that the reader goes on to the next item after a failure.
                  auto a = again->Item(item);
                  auto n = noted->MemberedItem(item, members);
                  again_errors.push_back(a ? "" : a.error().message());
                  noted_errors.push_back(n ? "" : n.error().message());
                  return {};
                }));
        const size_t step = piece == 0 ? page_text.size() : piece;
        for (size_t i = 0; i < page_text.size(); i += step) {
          // Each piece is a string of its own that is gone before the next one is written, so the
          // reader can't rely on earlier input still being in memory.
          const std::string copy = page_text.substr(i, step);
          ASSERT_TRUE(reader.Write(copy));
        }
        ASSERT_TRUE(reader.Close());
        // The pages end only after the reader has closed, when no item can follow.
        auto a = again->End(true);
        auto n = noted->End(true);
        const std::string what = "filter " + std::to_string(f) + ", " + page_text + " in pieces of " +
                                 std::to_string(piece);
        EXPECT_EQ(noted_errors, again_errors) << what;
        EXPECT_EQ(n ? "" : n.error().message(), a ? "" : a.error().message()) << what;
        EXPECT_EQ(noted_out.text, again_out.text) << what;
        // The joined page holds seven items and each of the others two. This catches a reader that
        // skips items, which comparing the two filters alone would not show.
        EXPECT_EQ(again_errors.size(), page_text == pages.back() ? 7u : 2u) << what;
        lines += static_cast<size_t>(std::count(noted_out.text.begin(), noted_out.text.end(), '\n'));
      }
    }
  }
  // There are 240 runs: 4 filters, 12 pages and 5 piece sizes. The bound makes sure that a good
  // number of them really wrote lines.
  EXPECT_GT(lines, 200u);
}

TEST(Handler, FiltersByMediaType) {
  std::ostringstream console_out;
  // The second argument says that the output is a terminal, and the empty third that no output
  // file is named. Only the terminal refuses binary types; the same stream type marked as no
  // terminal takes them further down.
  auto console = *NewHandler(console_out, true, "", Format::kStandard);
  EXPECT_FALSE(console->Raw());
  EXPECT_TRUE(console->GetFilter("text/plain"));
  EXPECT_TRUE(console->GetFilter("application/xml"));
  auto bin = console->GetFilter("image/png");
  ASSERT_FALSE(bin);
  EXPECT_THAT(bin.error().message(),
              ::testing::StartsWith("content of type \"image/png\" cannot be written directly "
                                    "to the terminal"));
  // A media type is its type and subtype, whatever parameters follow and in any case.
  for (std::string_view json : {"application/json; charset=utf-8", "application/json;charset=utf-8", "Application/JSON"})
    EXPECT_TRUE(console->GetFilter(json)) << json;
  EXPECT_TRUE(console->GetFilter("TEXT/plain"));
  EXPECT_EQ(console->GetFilter("").error().message(),
            "malformed content-type \"\", correct format is type/subtype");
  EXPECT_EQ(console->GetFilter("a/b/c").error().message(),
            "malformed content-type \"a/b/c\", correct format is type/subtype");
  std::ostringstream piped;
  auto redirected = *NewHandler(piped, false, "", Format::kRaw);
  EXPECT_TRUE(redirected->Raw());
  auto pass = redirected->GetFilter("application/octet-stream");
  ASSERT_TRUE(pass);
  // The length is given because the data starts with a zero byte, where a plain C string would
  // end.
  ASSERT_TRUE(Feed(**pass, std::string("\x00\x01", 2)));
  EXPECT_EQ(piped.str(), std::string("\x00\x01", 2));
  // One format filter serves every JSON body, so pages join across responses.
  EXPECT_EQ(*redirected->GetFilter("application/json"), *redirected->GetFilter("application/json"));
}

TEST(Handler, QuietAndFactories) {
  std::ostringstream out;
  // The quiet format uses the last factory, which prefers resourceId: the output is r1, not x.
  auto quiet = *NewHandler(out, false, "", Format::kQuiet, nullptr, ResourceIDFilter);
  ASSERT_TRUE(Feed(**quiet->GetFilter("application/json"), "{\"resourceId\":\"r1\",\"id\":\"x\"}"));
  EXPECT_EQ(out.str(), "r1\n");
  std::ostringstream out2;
  // Both factories are given, yet the JSON format uses neither and prints the whole body.
  auto json = *NewHandler(out2, false, "", Format::kJSON, NewHumanFilter(false), ResourceIDFilter);
  ASSERT_TRUE(Feed(**json->GetFilter("application/json"), "{\"id\":\"x\"}"));
  EXPECT_EQ(out2.str(), "{\n  \"id\": \"x\"\n}\n");
}

class TempDir {
 public:
  TempDir() {
    // mkdtemp writes the chosen name over the six X characters, so the template has to be a
    // writable array and not a string literal.
    char tmpl[] = "/tmp/kivo-out-XXXXXX";
    path_ = mkdtemp(tmpl);
  }
  ~TempDir() { std::system(("rm -rf " + path_).c_str()); }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

std::string SlurpText(const std::string& p) {
  std::ifstream in(p);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

TEST(Handler, OutputFileIsTouchedOnlyByOutput) {
  TempDir dir;
  std::string file = dir.path() + "/out.json";
  {
    // The temporary stream is closed at the end of this statement, so the content is in the file
    // before the handler is made.
    std::ofstream(file) << "what the user had";
    std::ostringstream unused;
    auto h = *NewHandler(unused, false, file, Format::kStandard);
    auto f = *h->GetFilter("application/json");
    EXPECT_FALSE(Feed(*f, "{broken"));  // the call fails before any output
    // After a failed call the handler is aborted, not closed, and the user's content stays.
    ASSERT_TRUE(h->Abort());
    EXPECT_EQ(SlurpText(file), "what the user had");
  }
  {
    std::ostringstream unused;
    auto h = *NewHandler(unused, false, file, Format::kStandard);
    ASSERT_TRUE(Feed(**h->GetFilter("application/json"), "{\"a\":1}"));
    ASSERT_TRUE(Feed(**h->GetFilter("image/png"), "PNG"));  // a file takes binary bodies
    ASSERT_TRUE(h->Close());
    // The two responses follow each other in one file with nothing added between them, and the
    // stream given to the handler receives nothing while a file is named.
    EXPECT_EQ(SlurpText(file), "{\n  \"a\": 1\n}\nPNG");
    EXPECT_EQ(unused.str(), "");
  }
  {
    // A call that succeeds with nothing to write leaves the file holding that nothing.
    std::ostringstream unused;
    auto h = *NewHandler(unused, false, file, Format::kStandard);
    ASSERT_TRUE(Feed(**h->GetFilter("application/json"), "\n"));
    ASSERT_TRUE(h->Close());
    EXPECT_EQ(SlurpText(file), "");
    EXPECT_EQ(unused.str(), "");
  }
}

TEST(Handler, ClosingStandardOutputKeepsItUsable) {
  auto h = *NewHandler(std::cout, false, "", Format::kStandard);
  ASSERT_TRUE(h->Close());
  // F_GETFD fails with -1 on a closed descriptor, so this shows that closing the handler left
  // standard output open.
  EXPECT_NE(fcntl(STDOUT_FILENO, F_GETFD), -1);
  std::ostringstream failing;
  // A stream that has already failed must make Close fail, or the loss of output would go
  // unnoticed.
  failing.setstate(std::ios::badbit);
  auto bad = *NewHandler(failing, false, "", Format::kStandard);
  EXPECT_FALSE(bad->Close());
}

TEST(ResourceLister, CollectsEveryPage) {
  std::vector<Resource> list;
  // The lister appends to the caller's vector through the pointer, so the vector has to outlive
  // the handler and its filters.
  auto h = NewResourceLister(&list);
  EXPECT_EQ(h->GetFilter("text/plain").error().message(), "content-type \"text/plain\" is not supported");
  auto f = *h->GetFilter("application/json");
  ASSERT_TRUE(Feed(*f, "[{\"id\":\"a\",\"name\":\"A\"}]"));
  // The second page has another shape, with its items under data, and adds to the list without
  // replacing what the first page gave.
  ASSERT_TRUE(Feed(*f, "{\"data\":[{\"Id\":\"b\"}]}"));
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].Name, "A");
  EXPECT_EQ(list[1].GetID(), "b");
  EXPECT_TRUE(h->Close());
}

TEST(ParseResources, KeysWithoutCase) {
  // Two spellings of one name don't overwrite each other: "iD" ends up in ID and the exact "ID" in
  // AlternateID1.
  auto r = ParseResources("{\"NAME\":\"n\",\"iD\":\"lower-id\",\"ID\":\"exact\"}");
  ASSERT_TRUE(r);
  EXPECT_EQ((*r)[0].Name, "n");
  EXPECT_EQ((*r)[0].ID, "lower-id");
  EXPECT_EQ((*r)[0].AlternateID1, "exact");
  auto bad = ParseResources("{\"id\":5}");
  ASSERT_FALSE(bad);
  // The message gives the path to the member and both types, so a user can find the wrong value in
  // the answer.
  EXPECT_EQ(bad.error().message(), "the answer, member id: expected a string, found a number");
}

}  // namespace
}  // namespace kivo::output
