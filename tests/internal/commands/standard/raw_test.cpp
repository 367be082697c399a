// The raw command's body building and media-type detection.
#include "internal/commands/standard/raw.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>

#include "internal/commands/standard/status.h"
#include "internal/commands/standard/update.h"
#include "platform/http/http.h"
#include "tests/internal/commands/standard/command_records_fixture.h"

namespace kivo::standard {
namespace {

// One set of key and value pairs with its expected outcome. The part of a key after the colon
// names the type, and dots in the key nest objects.
struct BodyCase {
  dynconf::StringMap params;
  std::string want;  // the body, or the error text when `fails`
  bool fails = false;
};

TEST(BuildBodyFromParams, CompilesTypedPairsIntoSortedJson) {
  // Without a type suffix a value stays a string. An int that does not parse as an integer is
  // tried as a float, which is why a bad int reports a ParseFloat error. NaN does parse as a
  // number and fails only when the JSON is written. Pairs are taken in key order: '.' sorts before
  // ':', so with a:number and a.b the nested a.b is placed first and a:number is the one refused.
  const std::vector<BodyCase> cases = {
      {{{"a.c:number", "2"}, {"a.b", "1"}}, R"({"a":{"b":"1","c":2}})"},
      {{{"n:number", "1.5"}}, R"({"n":1.5})"},
      {{{"n:number", "2.0"}}, R"({"n":2})"},
      {{{"n:int", "-7"}, {"m:integer", "+5"}}, R"({"m":5,"n":-7})"},
      // Past the 64-bit range a number is still a number, as a float.
      {{{"n:int", "9223372036854775807"}, {"m:int", "9223372036854775808"}},
       R"({"m":9223372036854776000,"n":9223372036854775807})"},
      {{{"t:bool", "T"}, {"f:boolean", "0"}, {"s:string", "true"}}, R"({"f":false,"s":"true","t":true})"},
      {{{"s", "<x>&"}}, R"({"s":"\u003cx\u003e\u0026"})"},
      {{{"deep.er.still", "v"}, {"deep.top", "w"}}, R"({"deep":{"er":{"still":"v"},"top":"w"}})"},
      {{{"n:int", "x"}}, "strconv.ParseFloat: parsing \"x\": invalid syntax", true},
      {{{"n:number", " 1"}}, "strconv.ParseFloat: parsing \" 1\": invalid syntax", true},
      {{{"n:number", "1_000"}}, "strconv.ParseFloat: parsing \"1_000\": invalid syntax", true},
      {{{"n:number", "1e400"}}, "strconv.ParseFloat: parsing \"1e400\": value out of range", true},
      {{{"n:number", "NaN"}}, "json: unsupported value: NaN", true},
      {{{"n:boolean", "yes"}}, "strconv.ParseBool: parsing \"yes\": invalid syntax", true},
      {{{"a:b:c", "1"}}, "invalid key format: a:b:c", true},
      {{{".a", "1"}}, "invalid key format: .a", true},
      {{{"a.", "1"}}, "invalid key format: a.", true},
      {{{"a..b", "1"}}, "invalid key format: a..b", true},
      {{{"k:float", "1"}}, "invalid key format: k:float", true},
      {{{"k:", "1"}}, "invalid key format: k:", true},
      // A member cannot be both a value and an object, whichever pair comes first.
      {{{"a", "1"}, {"a.b", "2"}}, "invalid key format: a.b", true},
      {{{"a:number", "1"}, {"a.b", "2"}}, "invalid key format: a:number", true},
  };
  for (const auto& c : cases) {
    auto got = buildBodyFromParams(c.params);
    // The first key labels a failing case. Each case must have at least one pair, because begin()
    // is dereferenced here.
    std::string first = c.params.begin()->first;
    if (c.fails) {
      // The streamed text is evaluated only if the assertion fails, and in that event the result
      // does hold a value to print.
      ASSERT_FALSE(got.has_value()) << first << " gave " << *got;
      EXPECT_EQ(got.error().message(), c.want) << first;
    } else {
      ASSERT_TRUE(got.has_value()) << first << ": " << got.error().message();
      EXPECT_EQ(*got, c.want) << first;
    }
  }
}

// Gives each test a temporary folder of its own and removes it with its contents afterwards.
class BodyFilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the X characters in place, so the template has to be a writable array and
    // is copied to dir_ only after the call.
    char tmpl[] = "/tmp/kivo-raw-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::string Write(const std::string& name, const std::string& content) {
    std::string path = dir_ + "/" + name;
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before its path is returned.
    std::ofstream(path, std::ios::binary) << content;
    return path;
  }
  std::string dir_;
};

TEST_F(BodyFilesTest, MediaTypeByNameOrByContent) {
  // The whole text is valid JSON of 1048589 bytes. Its first MiB, 1048576 bytes, holds only the
  // opening bracket and spaces, so detection falls back to plain text.
  std::string big_json = "[" + std::string((1 << 20) + 10, ' ') + "1]";
  struct Case {
    std::string name;
    std::string content;
    std::string want;
  };
  // Extensions match without regard to case. A file with no telling extension is first tried as
  // JSON and then judged by its leading bytes. The two binary samples pass an explicit length,
  // since a plain literal would be cut at its first zero byte.
  const std::vector<Case> cases = {
      // Named as JSON or as an app file: the name decides, the bytes are not looked at.
      {"data.JSON", "not json at all", "application/json"},
      {"app.KAF", "{\"looks\":\"like json\"}", "application/octet-stream"},
      {"sheet.kax", "<html>", "application/octet-stream"},
      {"body", R"({"a":[1,2]})", "application/json"},
      {"notes.txt", "just words", "text/plain; charset=utf-8"},
      {"page", "<html><body>hi</body></html>", "text/html; charset=utf-8"},
      {"image", std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16), "image/png"},
      {"binary", std::string("\x01\x02\x03\0", 4), "application/octet-stream"},
      {"empty", "", "text/plain; charset=utf-8"},
      // Only the first MiB is examined, and that much of this file is not yet valid JSON.
      {"large", big_json, "text/plain; charset=utf-8"},
  };
  for (const auto& c : cases) EXPECT_EQ(detectFileMimeType(Write(c.name, c.content)), c.want) << c.name;
  // A file that cannot be read gets the generic binary type instead of an error.
  EXPECT_EQ(detectFileMimeType(dir_ + "/missing"), "application/octet-stream");
}

TEST_F(BodyFilesTest, OneBodySourceAtMost) {
  std::istringstream none;
  const std::string conflict = "only one of body-path, body-string, and body-params can be used at one time";
  // The test never creates f.json, so getting the conflict message shows that the sources are
  // counted before the file is opened.
  auto two = getBodyFromFlags("f.json", "text", {}, none);
  ASSERT_FALSE(two.has_value());
  EXPECT_EQ(two.error().message(), conflict);
  auto three = getBodyFromFlags("f.json", "", {{"a", "1"}}, none);
  ASSERT_FALSE(three.has_value());
  EXPECT_EQ(three.error().message(), conflict);

  // Empty arguments count as not given. No source at all is a success with a null body and no
  // content type, so callers must test the body before reading it.
  auto empty = getBodyFromFlags("", "", {}, none);
  ASSERT_TRUE(empty.has_value());
  EXPECT_EQ(empty->body, nullptr);
  EXPECT_EQ(empty->content_type, "");
}

TEST_F(BodyFilesTest, EachSourceGivesItsBytesAndType) {
  // The stream can be read through only once, so just one of the cases below uses "-" as its file.
  std::istringstream in(R"({"from":"stdin"})");
  struct Case {
    std::string file, text;
    dynconf::StringMap values;
    std::string want_type, want_body;
  };
  // The name has no extension, which leaves the type to be decided from the content.
  std::string path = Write("payload", "plain words\n");
  // Inline text that is valid JSON gets the JSON type, and other text gets text/plain without a
  // charset. The same kind of text from a file carries the charset, because its type comes from
  // detectFileMimeType.
  const std::vector<Case> cases = {
      {"", R"({"a":1})", {}, "application/json", R"({"a":1})"},
      {"", "hi", {}, "text/plain", "hi"},
      {path, "", {}, "text/plain; charset=utf-8", "plain words\n"},
      {"-", "", {}, "application/json", R"({"from":"stdin"})"},
      {"", "", {{"x:bool", "true"}}, "application/json", R"({"x":true})"},
  };
  for (const auto& c : cases) {
    auto got = getBodyFromFlags(c.file, c.text, c.values, in);
    ASSERT_TRUE(got.has_value()) << got.error().message();
    EXPECT_EQ(got->content_type, c.want_type);
    ASSERT_NE(got->body, nullptr);
    auto bytes = http::ReadAll(*got->body);
    ASSERT_TRUE(bytes.has_value());
    EXPECT_EQ(*bytes, c.want_body);
  }

  // Opening a missing file as a body is an error, unlike asking for its media type.
  auto missing = getBodyFromFlags(dir_ + "/nope", "", {}, in);
  ASSERT_FALSE(missing.has_value());
  EXPECT_NE(missing.error().message().find("no such file or directory"), std::string::npos)
      << missing.error().message();
}

// What the run hands to its sender, the body read out.
struct Sent {
  // Copies of the request's fields, so the test can inspect them after the run has returned.
  std::string method, path, content_type, body;
  rest::Query query;
  rest::InvokeOptions options;
};

// Runs RunRaw with a sender that records requests in sent and reports success, so nothing goes
// over the network.
struct RunRawTest : ::testing::Test {
  RawOptions Options(std::string method, std::string path, std::string base_path) {
    RawOptions options;
    options.method = std::move(method);
    options.path = std::move(path);
    options.base_path = std::move(base_path);
    // The options point at the fixture's stream and their sender captures the fixture, so they
    // must not outlive it.
    options.in = &in;
    options.send = [this](const RawRequest& r) -> Status {
      Sent s{.method = r.method,
             .path = r.path,
             .content_type = r.body.content_type,
             .body = "",
             .query = r.query,
             .options = r.options};
      // A null body leaves the recorded text empty. The marker keeps a body that failed to read
      // distinct from one that is really empty.
      if (r.body.body) s.body = http::ReadAll(*r.body.body).value_or("<unreadable>");
      sent.push_back(std::move(s));
      return {};
    };
    return options;
  }
  std::istringstream in;
  std::vector<Sent> sent;
};

TEST_F(RunRawTest, TheMethodIsUpperCasedAndAnApiPathIsNotPutBelowTheCloudsApi) {
  struct Case {
    std::string method, path, base_path, want_method, want_path;
  };
  // With the base path /api/ a leading /api/ is cut off, so /api/v1/users/me is sent as
  // v1/users/me and is not prefixed twice. The match includes the closing slash, which is why
  // /apiv1/x stays whole.
  const std::vector<Case> cases = {
      {"get", "v1/items", "/api/", "GET", "v1/items"},
      {"Post", "/api/v1/users/me", "/api/", "POST", "v1/users/me"},
      // A server of its own (not the cloud) keeps whatever path it was given.
      {"delete", "/api/v1/users/me", "/", "DELETE", "/api/v1/users/me"},
      {"patch", "/api/v1/x", "", "PATCH", "/api/v1/x"},
      {"put", "/apiv1/x", "/api/", "PUT", "/apiv1/x"},
  };
  for (const auto& c : cases) {
    // Records from the previous case are dropped so that the size check counts this run alone.
    sent.clear();
    ASSERT_TRUE(RunRaw(Options(c.method, c.path, c.base_path))) << c.path;
    ASSERT_EQ(sent.size(), 1u) << c.path;
    EXPECT_EQ(sent[0].method, c.want_method) << c.path;
    EXPECT_EQ(sent[0].path, c.want_path) << c.path << " below " << c.base_path;
  }
}

TEST_F(RunRawTest, TheQueryOptionsAndBodyGoWithTheRequest) {
  in.str(R"([{"op":"remove"}])");
  RawOptions options = Options("patch", "v1/items/1", "/api/");
  options.query = {{"limit", "5"}, {"name", "a b"}};
  // The dash makes the run read its body from the fixture's stream, which was filled above. The
  // content type then follows from those bytes being valid JSON.
  options.body_file = "-";
  options.invoke.Human = true;
  options.invoke.Limit = 5;
  ASSERT_TRUE(RunRaw(options));
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].query, (rest::Query{{"limit", "5"}, {"name", "a b"}}));
  EXPECT_TRUE(sent[0].options.Human);
  EXPECT_EQ(sent[0].options.Limit, 5);
  EXPECT_EQ(sent[0].content_type, "application/json");
  EXPECT_EQ(sent[0].body, R"([{"op":"remove"}])");
}

TEST_F(RunRawTest, ABodyThatCannotBeMadeSendsNothing) {
  RawOptions options = Options("post", "v1/items", "/api/");
  options.body = "{}";
  options.body_values = {{"a", "1"}};
  Status s = RunRaw(options);
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().message(),
            "only one of body-path, body-string, and body-params can be used at one time");
  // Clearing the inline text leaves the values as the only source, so the second run gets past the
  // conflict check and fails while building the body.
  options.body.clear();
  options.body_values = {{"a:number", "x"}};
  s = RunRaw(options);
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().message(), "strconv.ParseFloat: parsing \"x\": invalid syntax");
  // Checked once after both runs: a body error has to end the run before the sender is called.
  EXPECT_TRUE(sent.empty());
}

TEST_F(RunRawTest, TheSendersErrorIsTheRunsError) {
  RawOptions options = Options("get", "v1/items", "/api/");
  // Replaces the recording sender with one that fails. Its message must come back from RunRaw
  // unchanged.
  options.send = [](const RawRequest&) -> Status { return std::unexpected(Error("401 Unauthorized")); };
  Status s = RunRaw(options);
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().message(), "401 Unauthorized");
}

}  // namespace
}  // namespace kivo::standard

namespace kivo::standard {
namespace {

// Parses real command lines and checks the options each command hands to its run function.
// Recorders stand in for the run functions and collect those options in the vectors.
TEST_F(StandardCommandRecordsTest, RawStatusVersionAndUpdateFillTheirRecords) {
  std::vector<RawOptions> raws;
  std::vector<StatusOptions> statuses;
  std::vector<VersionOptions> versions;
  std::vector<UpdateOptions> updates;
  // Builds new command objects on each call, while the recorders keep pointing at the same four
  // vectors. Records therefore add up over the runs in this test.
  auto add = [&](cli::Command& root) {
    root.AddCommand(CreateRawCommand(Recorder(raws)));
    root.AddCommand(CreateStatusCommand(Recorder(statuses)));
    root.AddCommand(CreateVersionCommand(Recorder(versions)));
    root.AddCommand(CreateUpdateCommand(Recorder(updates)));
  };
  const Words server = {"--server", "https://127.0.0.1:1", "--server-type", "cloud"};
  // Takes the words by value so that the server flags can be appended to a copy. They go last,
  // after the command and its own flags.
  auto with_server = [&server](Words args) {
    args.insert(args.end(), server.begin(), server.end());
    return args;
  };
  ASSERT_TRUE(Run(add, with_server({"raw", "post", "v1/items", "--query", "name=a,limit=3", "--body", "{}",
                                    "--raw", "--output-file", "o.json"})))
      << err_.str();
  ASSERT_TRUE(
      Run(add, with_server({"raw", "get", "/api/v1/users/me", "--body-values", "a.b=1", "--body-file", "-"})))
      << err_.str();
  ASSERT_EQ(raws.size(), 2u);
  // The method is still lower case here, because upper-casing it is left to RunRaw. The same goes
  // for the /api/ prefix of the second path below.
  EXPECT_EQ(raws[0].method, "post");
  EXPECT_EQ(raws[0].path, "v1/items");
  EXPECT_EQ(raws[0].query, (dynconf::StringMap{{"limit", "3"}, {"name", "a"}}));
  EXPECT_EQ(raws[0].body, "{}");
  EXPECT_TRUE(raws[0].invoke.Raw);
  EXPECT_EQ(raws[0].invoke.OutputFile, "o.json");
  // No limit flag was passed. The value comes from limit=3 in the query, which fills the invoke
  // options as well as staying in the query.
  EXPECT_EQ(raws[0].invoke.Limit, 3);
  // The base path follows from the cloud server type given in the added flags.
  EXPECT_EQ(raws[0].base_path, "/api/");
  EXPECT_EQ(raws[0].in, &std::cin);
  EXPECT_TRUE(raws[0].send);
  EXPECT_EQ(raws[1].method, "get");
  EXPECT_EQ(raws[1].path, "/api/v1/users/me");
  EXPECT_EQ(raws[1].body_values, (dynconf::StringMap{{"a.b", "1"}}));
  EXPECT_EQ(raws[1].body_file, "-");
  EXPECT_FALSE(raws[1].invoke.Raw);

  ASSERT_TRUE(Run(add, with_server({"status"}))) << err_.str();
  ASSERT_EQ(statuses.size(), 1u);
  ASSERT_NE(statuses[0].settings, nullptr);
  EXPECT_EQ(statuses[0].settings->GetString("server"), "https://127.0.0.1:1");
  EXPECT_TRUE(statuses[0].new_rest_caller);
  EXPECT_TRUE(statuses[0].new_engine_caller);

  // The version and update commands are run without any server flags and still have to fill their
  // records.
  ASSERT_TRUE(Run(add, {"version"})) << err_.str();
  ASSERT_EQ(versions.size(), 1u);
  EXPECT_EQ(versions[0].out, &out_);
  ASSERT_NE(versions[0].build, nullptr);
  EXPECT_EQ(versions[0].build->version, "4.1.0");

  ASSERT_TRUE(Run(add, {"update"})) << err_.str();
  ASSERT_EQ(updates.size(), 1u);
  EXPECT_EQ(updates[0].build_version, "4.1.0");
  EXPECT_NE(updates[0].getter, nullptr);
  EXPECT_NE(updates[0].downloader, nullptr);

  // Counts and flags the commands refuse reach no run.
  EXPECT_FALSE(Run(add, {"raw", "get"}));
  EXPECT_FALSE(Run(add, {"status", "x"}));
  EXPECT_FALSE(Run(add, {"version", "x"}));
  EXPECT_FALSE(Run(add, {"update", "x"}));
  EXPECT_FALSE(Run(add, with_server({"raw", "get", "v1/x", "--limitPageSize", "x"})));
  // The accepted runs left two raw records and one each for status, version and update, which
  // makes five. A refused command line that still reached its run function would raise the sum.
  EXPECT_EQ(raws.size() + statuses.size() + versions.size() + updates.size(), 5u);
}

}  // namespace
}  // namespace kivo::standard
