// Generated commands run through the binary against a fake platform server.
#include <gtest/gtest.h>

#include <fstream>

#include "info/info.h"
#include "tests/e2e/e2e.h"
#include "tests/fakes/http_server.h"

namespace kivo::e2e {
namespace {

// One server takes four runs in a row, and their requests are then checked by position, so a run
// added in between shifts the indexes below.
TEST(GeneratedEndToEnd, ListGetAndCreateSendTheRightRequests) {
  fakes::HttpServer server;
  // The number 12345678901234567890 is above the largest signed 64-bit integer,
  // 9223372036854775807, and has more digits than a double holds, so it survives only if its text
  // is kept.
  server.Reply("GET", "/api/v1/spaces",
               fakes::FakeResponse::Json(
                   200, R"({"data":[{"id":"s1","big":12345678901234567890},{"id":"s2"}],"links":{}})"));
  server.Reply("GET", "/api/v1/spaces/s1", fakes::FakeResponse::Json(200, R"({"id":"s1","name":"One"})"));
  server.Reply("POST", "/api/v1/spaces", fakes::FakeResponse::Json(201, R"({"id":"s3"})"));
  Home home;
  const std::vector<std::string> conn = CloudFlags(server.base_url());
  auto with = [&](std::vector<std::string> args) { return With(std::move(args), conn); };

  Result ls = RunKivo(home, with({"space", "ls", "--limit", "5", "--type", "shared"}));
  EXPECT_EQ(ls.status, 0) << ls.err;
  // Number text from the server reaches the output unchanged.
  EXPECT_EQ(ls.out,
            "[\n  {\n    \"id\": \"s1\",\n    \"big\": 12345678901234567890\n  },\n  {\n    \"id\": \"s2\"\n "
            " }\n]\n");

  Result quiet = RunKivo(home, with({"space", "ls", "-q"}));
  EXPECT_EQ(quiet.out, "s1\ns2\n");

  Result get = RunKivo(home, with({"space", "get", "s1"}));
  EXPECT_EQ(get.status, 0) << get.err;
  EXPECT_EQ(get.out, "{\n  \"id\": \"s1\",\n  \"name\": \"One\"\n}\n");

  Result create = RunKivo(home, with({"space", "create", "--name", "x", "--type", "shared"}));
  EXPECT_EQ(create.status, 0) << create.err;

  auto reqs = server.requests();
  // Positions follow the runs: 0 is the listing, 1 the quiet listing, 2 the get and 3 the create.
  // The count must be right before any of them is read.
  ASSERT_EQ(reqs.size(), 4u);
  // Flags of the listing become query fields, while the same --type flag on create goes into the
  // JSON body.
  EXPECT_EQ(reqs[0].target, "/api/v1/spaces?limit=5&type=shared");
  EXPECT_EQ(reqs[0].Header("Authorization"), "Bearer tok");
  EXPECT_EQ(reqs[2].target, "/api/v1/spaces/s1");
  EXPECT_EQ(reqs[3].method, "POST");
  EXPECT_EQ(reqs[3].Header("Content-Type"), "application/json");
  EXPECT_EQ(reqs[3].body, R"({"name":"x","type":"shared"})");
}

TEST(GeneratedEndToEnd, AFileOptionWithoutItsOwnTextGetsTheStandardFileText) {
  Home home;
  struct Case {
    std::vector<std::string> command;
    std::string line;
  };
  const Case cases[] = {
      {{"app", "media", "file", "update"}, "--file file      Read request body from the specified file\n"},
      // A multipart form's file part.
      {{"di-project", "import"}, "--zip file       Read request body from the specified file\n"},
  };
  for (const auto& c : cases) {
    // Help needs no connection, so no server is set up for this test.
    Result help = RunKivo(home, With(c.command, {"--help"}));
    ASSERT_EQ(help.status, 0) << help.err;
    EXPECT_NE(help.out.find(c.line), std::string::npos) << help.out;
  }
}

TEST(GeneratedEndToEnd, ServerErrorsAndUnsupportedServerTypesFail) {
  fakes::HttpServer server;
  // The answer carries a JSON error body, but the test fixes no more of the message than its
  // "Error: " prefix.
  server.Reply("GET", "/api/v1/spaces/nope",
               fakes::FakeResponse::Json(404, R"({"errors":[{"title":"Not found","code":"SPC-404"}]})"));
  Home home;
  Result missing =
      RunKivo(home, {"space", "get", "nope", "--server", server.base_url(), "--server-type", "cloud"});
  EXPECT_EQ(missing.status, 1);
  EXPECT_TRUE(missing.err.starts_with("Error: ")) << missing.err;
  EXPECT_EQ(missing.out, "");

  // The address is that of a working server, so nothing but the server type can stop this run.
  Result windows = RunKivo(home, {"space", "ls", "--server", server.base_url(), "--server-type", "windows"});
  EXPECT_EQ(windows.status, 1);
  // The one request is the failed get above.
  EXPECT_EQ(server.requests().size(), 1u) << "nothing is sent for an unsupported server type";
}

// Binary mode, and a string with its own length, let NUL bytes and line ends through unchanged.
// The stream is a temporary that is flushed and closed at the end of the statement, so the file is
// complete before a command reads it.
void WriteBytes(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

TEST(GeneratedEndToEnd, FormsSendFilesAsPartsAndRawBodiesSendTheBytes) {
  fakes::HttpServer server;
  server.Reply("POST", "/api/v1/brands", fakes::FakeResponse::Json(201, R"({"id":"b1"})"));
  server.Fallback([](const fakes::RecordedRequest&) { return fakes::FakeResponse::Json(200, "{}"); });
  Home home;
  // The length is given because the text holds NUL bytes, at which a plain literal would end. The
  // first eight bytes are the PNG signature, by which the type can be told.
  const std::string png("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16);
  const std::string logo = home.path() + "/logo.png", styles = home.path() + "/brand.css";
  WriteBytes(logo, png);
  // The file is named .css but is expected as text/plain below: the type comes from the content,
  // not from the extension.
  WriteBytes(styles, "body { color: red }\n");
  const std::vector<std::string> conn = ServerFlags(server.base_url(), "cloud");
  auto with = [&](std::vector<std::string> args) { return With(std::move(args), conn); };

  // The flags are given in the order name, description, logo, styles, and the parts are expected
  // as description, logo, name, styles. The order on the command line therefore does not carry
  // over.
  Result form = RunKivo(home, with({"brand", "create", "--name", "B", "--description", "d", "--logo", logo,
                                    "--styles", styles}));
  ASSERT_EQ(form.status, 0) << form.err;
  auto reqs = server.requests();
  ASSERT_EQ(reqs.size(), 1u);
  const std::string type = reqs[0].Header("Content-Type");
  ASSERT_TRUE(type.starts_with("multipart/form-data; boundary=")) << type;
  // The boundary is taken from the request itself, so the expected body can be written out in full
  // whatever boundary the run chose. In the body each one is led by two dashes.
  const std::string b = "--" + type.substr(type.find('=') + 1);
  // Parts in key order; files carry the name as typed and a sniffed type, fields carry none.
  EXPECT_EQ(reqs[0].body,
            b + "\r\nContent-Disposition: form-data; name=\"description\"\r\n\r\nd\r\n" +  //
                b + "\r\nContent-Disposition: form-data; name=\"logo\"; filename=\"" + logo +
                "\"\r\nContent-Type: image/png\r\n\r\n" + png + "\r\n" +                //
                b + "\r\nContent-Disposition: form-data; name=\"name\"\r\n\r\nB\r\n" +  //
                b + "\r\nContent-Disposition: form-data; name=\"styles\"; filename=\"" + styles +
                "\"\r\nContent-Type: text/plain; charset=utf-8\r\n\r\nbody { color: red }\n\r\n" +  //
                b + "--\r\n");

  // A raw body: the file's bytes, piped bytes, or nothing at all, always as octet-stream.
  Result file =
      RunKivo(home, with({"app", "media", "file", "update", "img/a.png", "--appId", "a1", "--file", logo}));
  EXPECT_EQ(file.status, 0) << file.err;
  // Nine bytes with a NUL in the middle; a body treated as a C string would arrive as RAW.
  Result piped = RunKivo(home, with({"app", "media", "file", "update", "img/b.png", "--appId", "a1"}),
                         std::string("RAW\0BYTES", 9));
  EXPECT_EQ(piped.status, 0) << piped.err;
  // With neither file nor input the request still goes out, with an empty body and the same
  // content type.
  Result none = RunKivo(home, with({"app", "media", "file", "update", "img/c.png", "--appId", "a1"}));
  EXPECT_EQ(none.status, 0) << none.err;
  // Two sources for one body are refused rather than one being preferred.
  Result both = RunKivo(
      home, with({"app", "media", "file", "update", "img/d.png", "--appId", "a1", "--file", logo}), "piped");
  EXPECT_EQ(both.status, 1);
  EXPECT_EQ(both.err, "Error: invalid argument: cannot handle input from both stdin and file\n");

  reqs = server.requests();
  // The form and the three uploads that succeeded; the refused one sent nothing.
  ASSERT_EQ(reqs.size(), 4u);
  const std::pair<std::string, std::string> want[] = {
      {"/api/v1/apps/a1/media/files/img/a.png", png},
      {"/api/v1/apps/a1/media/files/img/b.png", std::string("RAW\0BYTES", 9)},
      {"/api/v1/apps/a1/media/files/img/c.png", ""}};
  // The form is request 0, so upload i is request i + 1. The slash in img/a.png reaches the path
  // as it is, not as an escape.
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(reqs[i + 1].method, "PUT");
    EXPECT_EQ(reqs[i + 1].target, want[i].first);
    EXPECT_EQ(reqs[i + 1].Header("Content-Type"), "application/octet-stream") << i;
    EXPECT_EQ(reqs[i + 1].body, want[i].second) << i;
  }
}

// A file name is written into its part's header: a quote, CR or LF in it must not end the name
// or the line and so add headers or parts of its own.
TEST(GeneratedEndToEnd, AFileNameCannotAddLinesToItsPart) {
  fakes::HttpServer server;
  server.Fallback(
      [](const fakes::RecordedRequest&) { return fakes::FakeResponse::Json(201, R"({"id":"b1"})"); });
  Home home;
  // The name tries to close the quoted file name, add a header line and open the part's content.
  // The slash in text/html also splits it, so the file lies in a folder whose own name holds the
  // quote and the first line break. WriteFile is used as WriteBytes does not create folders.
  const std::string logo = home.path() + "/a\"b\r\nContent-Type: text/html\r\n\r\n<x>\\.png";
  WriteFile(logo, "body { color: red }\n");
  Result form = RunKivo(home, With({"brand", "create", "--name", "B", "--logo", logo},
                                   ServerFlags(server.base_url(), "cloud")));
  ASSERT_EQ(form.status, 0) << form.err;
  auto reqs = server.requests();
  ASSERT_EQ(reqs.size(), 1u);
  const std::string type = reqs[0].Header("Content-Type");
  const std::string b = "--" + type.substr(type.find('=') + 1);
  // The quote becomes %22, CR %0D and LF %0A, while the backslash is doubled. With those the whole
  // name stays on one line inside its quotes. The body is compared whole, so an extra header or
  // part would fail it.
  EXPECT_EQ(reqs[0].body, b + "\r\nContent-Disposition: form-data; name=\"logo\"; filename=\"" + home.path() +
                              "/a%22b%0D%0AContent-Type: text/html%0D%0A%0D%0A<x>\\\\.png\"\r\n"
                              "Content-Type: text/plain; charset=utf-8\r\n\r\nbody { color: red }\n\r\n" +  //
                              b +
                              "\r\nContent-Disposition: form-data; name=\"name\"\r\n\r\nB\r\n" + b +
                              "--\r\n");
}

TEST(GeneratedEndToEnd, ValuesReachTheWireAsGivenOrAreRefused) {
  fakes::HttpServer server;
  server.Fallback([](const fakes::RecordedRequest&) { return fakes::FakeResponse::Json(200, "{}"); });
  Home home;
  const std::vector<std::string> conn = ServerFlags(server.base_url(), "cloud");
  auto with = [&](std::vector<std::string> args) { return With(std::move(args), conn); };
  // Each number changes if it goes through a numeric type: the first has 23 digits, the second
  // more than a double keeps, 3e2 would turn into 300, and -0 could lose its sign.
  const std::string numbers =
      R"({"big": 12345678901234567890123, "d": 0.1000000000000000055511151231257827, "e": 3e2, "z": -0})";
  const std::string body_file = home.path() + "/body.json";
  std::ofstream(body_file, std::ios::binary) << numbers;
  // The flags are laid over the file's object; the file's numbers keep their text.
  const std::string sent =
      R"({"big":12345678901234567890123,"d":0.1000000000000000055511151231257827,"e":3e2,"name":"n",)"
      R"("type":"shared","z":-0})";
  // The flags every body below is built with; plus adds a case's own arguments and then the
  // connection.
  const std::vector<std::string> create = {"space", "create", "--name", "n", "--type", "shared"};
  auto plus = [&](std::vector<std::string> more) {
    std::vector<std::string> args = create;
    args.insert(args.end(), more.begin(), more.end());
    return with(args);
  };
  Result file = RunKivo(home, plus({"--file", body_file}));
  EXPECT_EQ(file.status, 0) << file.err;
  // The same object by way of standard input has to give the same body, byte for byte, as the file
  // did.
  Result piped = RunKivo(home, plus({}), numbers);
  EXPECT_EQ(piped.status, 0) << piped.err;
  auto reqs = server.requests();
  ASSERT_EQ(reqs.size(), 2u);
  // The two flags are merged among the file's members in key order, which puts name and type
  // between e and z, and the spaces of the file are gone.
  EXPECT_EQ(reqs[0].body, sent);
  EXPECT_EQ(reqs[1].body, sent);

  struct Refused {
    std::vector<std::string> args;
    std::string err;
  };
  // The two large numbers catch a cut to 32 bits: 4294967297 is 2^32 + 1 and -4294967295 is 1 -
  // 2^32, so both would turn into 1 and pass their range checks. The bad texts differ in kind: ff
  // occurs nowhere in UTF-8, c3 lacks its second byte, ed a0 80 is a surrogate, and c0 af is an
  // overlong form of the slash. The message shows such bytes as escapes, so it stays readable.
  const Refused refused[] = {
      {{"space", "create", "--name", "bad\xff"},
       "Error: invalid argument \"bad\\xff\" for \"--name\" flag: the value is not valid UTF-8\n"},
      {{"space", "ls", "--retry", "4294967297"},
       "Error: invalid number of retries 4294967297, must be between 0 and 10\n"},
      {{"space", "ls", "--interval", "-4294967295"},
       "Error: invalid retry-interval -4294967295, must be at least 1\n"},
      // Text that goes on as text: a query, a JSON body, a header.
      {{"raw", "get", "v1/items", "--query", "name=a\xff"},
       "Error: invalid argument \"name=a\\xff\" for \"--query\" flag: the value is not valid UTF-8\n"},
      {{"raw", "post", "v1/items", "--body-values", "name=a\xc3"},
       "Error: invalid argument \"name=a\\xc3\" for \"--body-values\" flag: the value is not valid UTF-8\n"},
      {{"raw", "post", "v1/items", "--body", "{\"name\":\"a\xed\xa0\x80\"}"},
       "Error: invalid argument \"{\\\"name\\\":\\\"a\\xed\\xa0\\x80\\\"}\" for \"--body\" flag: the value "
       "is not valid "
       "UTF-8\n"},
      {{"raw", "get", "v1/items", "--headers", "X-Tag=a\xff"},
       "Error: invalid argument \"X-Tag=a\\xff\" for \"--headers\" flag: the value is not valid UTF-8\n"},
      {{"space", "ls", "--headers", "X-Tag=\xc0\xaf"},
       "Error: invalid argument \"X-Tag=\\xc0\\xaf\" for \"--headers\" flag: the value is not valid UTF-8\n"},
  };
  for (const auto& r : refused) {
    Result got = RunKivo(home, with(r.args));
    EXPECT_EQ(got.status, 1) << r.args[2];
    EXPECT_EQ(got.err, r.err);
  }
  // The two requests are those of the file and piped runs above.
  EXPECT_EQ(server.requests().size(), 2u) << "nothing is sent for a refused value";
}

// First come bodies that make up for missing flags, then three refusals, then the same commands
// completed with their path or query flag. That the refused body is accepted later shows that the
// flag alone was missing.
TEST(GeneratedEndToEnd, AWholeBodyStandsInForTheRequiredBodyFlagsButNotForPathOrQueryFlags) {
  fakes::HttpServer server;
  server.Reply("POST", "/api/v1/spaces", fakes::FakeResponse::Json(201, R"({"id":"s3"})"));
  server.Reply("POST", "/api/v1/ml/deployments/d1/aliases", fakes::FakeResponse::Json(201, R"({"id":"a1"})"));
  Home home;
  const std::vector<std::string> cloud = CloudFlags(server.base_url());
  const std::string body = home.path() + "/body.json";
  WriteBytes(body, R"({"name":"x","type":"shared","description":"d"})");

  struct Case {
    std::vector<std::string> args;
    std::string stdin_text, sent;
  };
  // The first two cases leave out both --name and --type and bring them in the body, once from a
  // file and once from standard input. In the third, --name y replaces the x of the file while
  // type and description stay.
  const Case cases[] = {
      {{"space", "create", "-f", body}, "", R"({"description":"d","name":"x","type":"shared"})"},
      {{"space", "create"}, R"({"name":"x","type":"shared"})", R"({"name":"x","type":"shared"})"},
      // Flags beside the file still replace its top-level members.
      {{"space", "create", "--file", body, "--name", "y"},
       "",
       R"({"description":"d","name":"y","type":"shared"})"},
  };
  for (const auto& c : cases) {
    Result r = RunKivo(home, With(c.args, cloud), c.stdin_text);
    EXPECT_EQ(r.status, 0) << c.args.back() << ": " << r.err;
    auto reqs = server.requests();
    // Each run sends one request, so the last one recorded belongs to the current case.
    ASSERT_FALSE(reqs.empty());
    EXPECT_EQ(reqs.back().body, c.sent) << c.args.back();
  }
  // Taken before the refusals, so that the check after them does not depend on the number of
  // cases.
  const std::size_t sent = server.request_count();

  // Without a body the flags are demanded as before; a required path flag is demanded even with one.
  Result bare = RunKivo(home, With({"space", "create"}, cloud));
  EXPECT_EQ(bare.status, 1);
  EXPECT_EQ(bare.err, "Error: required flag(s) \"name\", \"type\" not set\n");
  // The same file is given new content, a body for the alias command; the runs above have finished
  // with it.
  WriteBytes(body, R"({"data":{"attributes":{"name":"prod"},"type":"alias"}})");
  Result path = RunKivo(home, With({"ml", "deployment", "alias", "create", "-f", body}, cloud));
  EXPECT_EQ(path.status, 1);
  // The deployment is part of the path, /ml/deployments/d1/aliases, so a body cannot supply it.
  EXPECT_EQ(path.err, "Error: required flag(s) \"deploymentId\" not set\n");
  // So is a required query flag.
  const std::string usage = home.path() + "/usage.json";
  WriteBytes(usage, R"({"linkList":["l1"]})");
  const std::vector<std::string> usage_create = {"analytics", "odag-link", "selection-app-link-usage", "create",
                                                 "-f", usage};
  Result query = RunKivo(home, With(usage_create, cloud));
  EXPECT_EQ(query.status, 1);
  EXPECT_EQ(query.err, "Error: required flag(s) \"selAppId\" not set\n");
  // Covers all three refusals: the missing body, the missing path flag and the missing query flag.
  EXPECT_EQ(server.request_count(), sent);

  server.Reply("POST", "/api/analytics/odag-links/selection-app-link-usages", fakes::FakeResponse::Json(200, "[]"));
  Result with_query = RunKivo(home, With(With(usage_create, {"--selAppId", "a1"}), cloud));
  EXPECT_EQ(with_query.status, 0) << with_query.err;
  ASSERT_EQ(server.request_count(), sent + 1);
  // The flag goes into the query and the body stays as the file has it; selAppId is not merged
  // into the JSON.
  EXPECT_EQ(server.requests().back().target, "/api/analytics/odag-links/selection-app-link-usages?selAppId=a1");
  EXPECT_EQ(server.requests().back().body, R"({"linkList":["l1"]})");

  // The body file still holds the alias object of the refused run, now sent unchanged to the
  // deployment d1.
  Result given =
      RunKivo(home, With({"ml", "deployment", "alias", "create", "-f", body, "--deploymentId", "d1"}, cloud));
  EXPECT_EQ(given.status, 0) << given.err;
  EXPECT_EQ(server.requests().back().body, R"({"data":{"attributes":{"name":"prod"},"type":"alias"}})");
}

TEST(GeneratedEndToEnd, ValuesUnderAnArrayLevelKeepTheirNumberText) {
  fakes::HttpServer server;
  server.Fallback([](const fakes::RecordedRequest&) { return fakes::FakeResponse::Json(200, "{}"); });
  Home home;
  // A list of plain values gives one patch element for each, with or without brackets, so 1.50,2e0
  // makes two. A list inside the list stays whole: [[1.50,2]] is one element whose value is
  // [1.50,2]. A list holding an object also stays one value. In each case the number text is kept,
  // so 1.50 does not become 1.5 nor 2e0 become 2.
  struct Case {
    std::string value, body;
  };
  // The --value of a JSON Patch operation: one patch element per value.
  const Case cases[] = {
      {"[12345678901234567890123, 0.1000000000000000055511151231257827, 3e2]",
       R"([{"value":12345678901234567890123},{"value":0.1000000000000000055511151231257827},{"value":3e2}])"},
      {"[[1.50,2]]", R"([{"value":[1.50,2]}])"},
      {R"([{"n":-0}])", R"([{"value":[{"n":-0}]}])"},
      {"1.50,2e0", R"([{"value":1.50},{"value":2e0}])"},
      // Valid JSON, too large for a float: the server decides what it makes of it.
      {"1e400", R"([{"value":1e400}])"},
  };
  for (const auto& c : cases) {
    Result r = RunKivo(home, With({"data-asset", "patch", "a1", "--value", c.value},
                                  ServerFlags(server.base_url(), "cloud")));
    ASSERT_EQ(r.status, 0) << c.value << ": " << r.err;
    auto reqs = server.requests();
    ASSERT_FALSE(reqs.empty());
    EXPECT_EQ(reqs.back().method, "PATCH");
    EXPECT_EQ(reqs.back().body, c.body) << c.value;
  }
  // Opens a list and never closes it. It must fail as bad JSON and not be split at the comma like
  // the plain values above.
  Result bad = RunKivo(
      home, With({"data-asset", "patch", "a1", "--value", "[1,"}, ServerFlags(server.base_url(), "cloud")));
  EXPECT_EQ(bad.status, 1);
  EXPECT_NE(bad.err.find("invalid character in JSON value"), std::string::npos) << bad.err;
  // One request for each case that succeeded, and none for the broken value.
  EXPECT_EQ(server.requests().size(), std::size(cases));
}

// The program names the build it was made as, which its entry hands to the run: in the version
// line and in what its requests say of it.
TEST(GeneratedEndToEnd, TheProgramNamesItsBuild) {
  fakes::HttpServer server;
  server.Reply("GET", "/api/v1/spaces", fakes::FakeResponse::Json(200, R"({"data":[]})"));
  Home home;
  // The expected values come from the build information linked into the test, not from fixed text,
  // so the test holds for any build as long as the program was built with the same values.
  const std::string version(info::BuiltVersion()), commit(info::BuiltCommit()), date(info::BuiltDate());
  // The default API version is worked out from the build date, by the same function the program's
  // info code offers.
  const std::string api_version = info::defaultAPIVersionFrom(date);
  // With an empty version the comparisons below could pass although the program names nothing.
  ASSERT_FALSE(version.empty());

  Result line = RunKivo(home, {"version"});
  EXPECT_EQ(line.status, 0) << line.err;
  // Fields are separated by tabs, and an empty commit or date leaves out its label and tab as
  // well, so a build without either prints just version and api-version.
  EXPECT_EQ(line.out, "version: " + version + (commit.empty() ? "" : "\tcommit: " + commit) +
                          (date.empty() ? "" : "\tdate: " + date) + "\tapi-version: " + api_version + "\n");

  Result ls = RunKivo(home, With({"space", "ls"}, CloudFlags(server.base_url())));
  EXPECT_EQ(ls.status, 0) << ls.err;
  auto reqs = server.requests();
  ASSERT_EQ(reqs.size(), 1u);
  // The header must carry the same version as the version line, which ties what the server is told
  // to what the user is shown.
  EXPECT_EQ(reqs[0].Header("User-Agent"), "kivo-cli/" + version + " (linux)");
  EXPECT_EQ(reqs[0].Header("Kivo-Api-Version"), api_version);
}

}  // namespace
}  // namespace kivo::e2e
