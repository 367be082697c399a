// The hand-made commands beside the generated ones, through the binary: the interactive edit,
// the app listing, the export download and commands of added API descriptions.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>

#include "tests/e2e/e2e.h"
#include "tests/fakes/certs.h"
#include "tests/fakes/fake_engine.h"
#include "tests/fakes/http_server.h"

namespace kivo::e2e {
namespace {

// Writes an executable shell script into the test's home and returns its path, ready to be named
// in EDITOR. The body runs under /bin/sh, with the file to edit as $1.
std::string Script(const Home& home, const std::string& name, const std::string& body) {
  std::string path = home.path() + "/" + name;
  // The stream is a temporary, so it is flushed and closed at the end of this statement. A script
  // still open for writing could be refused by the kernel when it is executed.
  std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
  ::chmod(path.c_str(), 0755);
  return path;
}

TEST(CustomEndToEnd, UserEditPatchesWhatTheEditorChanged) {
  fakes::HttpServer server;
  server.Reply("GET", "/api/v1/users/u1",
               fakes::FakeResponse::Json(200, R"({"id":"u1","name":"Ann","email":"a@example.com"})"));
  server.Reply("PATCH", "/api/v1/users/u1", fakes::FakeResponse::Text(204, ""));
  Home home;
  const std::vector<std::string> conn = ServerFlags(server.base_url(), "cloud");
  // The quotes are part of the sed pattern, so only a whole value "Ann" is replaced. The email
  // stays untouched, which is why the patch expected below holds a single operation.
  std::string editor = Script(home, "edit.sh", R"(sed -i 's/"Ann"/"Bea"/' "$1")");
  Result r = RunKivo(home, With({"user", "edit", "u1"}, conn), "", {"EDITOR=" + editor, "SHELL=/bin/sh"});
  ASSERT_EQ(r.status, 0) << r.err;
  auto reqs = server.requests();
  // An ASSERT, because reqs[1] is read next and would be out of range if the PATCH had not been
  // sent.
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(reqs[1].method, "PATCH");
  // Both sides are parsed, so spacing and key order in the body do not matter, while an extra or
  // missing operation still fails.
  EXPECT_EQ(nlohmann::json::parse(reqs[1].body),
            nlohmann::json::parse(R"([{"op":"replace","path":"/name","value":"Bea"}])"));

  std::string failing = Script(home, "fail.sh", "exit 1");
  Result failed =
      RunKivo(home, With({"user", "edit", "u1"}, conn), "", {"EDITOR=" + failing, "SHELL=/bin/sh"});
  EXPECT_EQ(failed.status, 1);
  EXPECT_EQ(failed.err, "Error: exit status 1\n");
  // Two requests come from the first edit and one is the GET of the failed run, made before its
  // editor opens. A fourth would be a write.
  EXPECT_EQ(server.request_count(), 3u) << "nothing is written back after a failed edit";
}

// The text being edited may hold what the server keeps private: a run ended by a signal while
// the editor is open (a closed terminal) takes the temporary file with it.
TEST(CustomEndToEnd, AnEditEndedByASignalLeavesNoTemporaryFile) {
  fakes::HttpServer server;
  server.Reply("GET", "/api/v1/users/u1", fakes::FakeResponse::Json(200, R"({"id":"u1","name":"Ann"})"));
  Home home;
  // TMPDIR points at a directory of its own, apart from the home that holds the script, so
  // whatever is found there afterwards was left by this run.
  fakes::TempDir tmp;
  // The editor finds the kivo that started it (through the shell, or directly) and hangs it up.
  // The signal is kivo's before the editor closes (kill returns once it is pending), so the
  // editor is open when it comes however soon it closes after.
  std::string editor = Script(home, "hangup.sh", R"sh(p=$PPID
while [ "$(cat /proc/$p/comm)" != kivo ]; do p=$(cut -d' ' -f4 /proc/$p/stat); done
[ -s "$1" ] && kill -HUP "$p")sh");
  // The script climbs from its parent through field 4 of /proc/PID/stat, the parent's id, until
  // the process name is kivo, so it needs Linux. It sends the signal only if the file is not
  // empty, so a run that handed over an empty file would miss the expected status.
  Result r = RunKivo(home, With({"user", "edit", "u1"}, ServerFlags(server.base_url(), "cloud")), "",
                     {"EDITOR=" + editor, "SHELL=/bin/sh", "TMPDIR=" + tmp.path()});
  // The shell's convention for death by signal: 128 plus 1 for SIGHUP, so 129.
  EXPECT_EQ(r.status, 128 + SIGHUP) << r.err;
  std::vector<std::string> left;
  for (const auto& e : std::filesystem::directory_iterator(tmp.path())) left.push_back(e.path().filename());
  // Comparing with an empty vector, rather than checking the size, makes a failure print the names
  // of the files left behind.
  EXPECT_EQ(left, std::vector<std::string>{});
  EXPECT_EQ(server.request_count(), 1u);
}

TEST(CustomEndToEnd, AppListOnEachServerType) {
  fakes::HttpServer cloud;
  cloud.Reply(
      "GET", "/api/v1/items",
      fakes::FakeResponse::Json(
          200,
          R"({"data":[{"resourceId":"r1","name":"Sales","resourceAttributes":{"id":"r1","name":"Sales"}}],"links":{}})"));
  fakes::HttpServer windows;
  // Matching the end of the path leaves the prefix in front of /zam/app open; anything else gets a
  // 404.
  windows.Fallback([](const fakes::RecordedRequest& req) {
    if (req.path().ends_with("/zam/app"))
      return fakes::FakeResponse::Json(200, R"([{"id":"w1","name":"Budget"}])");
    return fakes::FakeResponse::Text(404, "not found");
  });
  fakes::FakeEngine engine;
  fakes::FakeEngine::App app;
  app.id = "e1";
  app.title = "Plan";
  engine.AddApp(app);
  Home home;

  Result c = RunKivo(home, {"app", "ls", "-q", "--server", cloud.base_url(), "--server-type", "cloud"});
  ASSERT_EQ(c.status, 0) << c.err;
  EXPECT_EQ(c.out, "r1\n");
  // The raw target is compared, so this fixes the order of the parameters as well as the encoding:
  // the comma in "app,kaapp" must arrive as %2C.
  EXPECT_EQ(cloud.requests().at(0).target,
            "/api/v1/items?noActions=true&resourceType=app%2Ckaapp&sort=-updatedAt");

  Result w = RunKivo(home, {"app", "ls", "--server", windows.base_url(), "--server-type", "windows"});
  ASSERT_EQ(w.status, 0) << w.err;
  // Without -q the listing is a table with a header. Here each first cell is two characters padded
  // with five spaces.
  EXPECT_EQ(w.out, "ID     NAME\nw1     Budget\n");

  Result e = RunKivo(home, {"app", "ls", "-q", "--server", engine.Url(), "--server-type", "engine"});
  ASSERT_EQ(e.status, 0) << e.err;
  EXPECT_EQ(e.out, "e1\n");
  bool listed = false;
  // The whole log is searched because GetDocList need not be the only call made to the engine, nor
  // the first.
  for (const auto& req : engine.requests()) listed = listed || req.method == "GetDocList";
  EXPECT_TRUE(listed);
}

TEST(CustomEndToEnd, ExportDownloadsToTheOutputFile) {
  fakes::HttpServer server;
  // The export takes two steps: the POST answers with a downloadPath, and a GET of that path
  // returns the bytes. Only a1 is known here, so the POST for a2 ends in the 404.
  server.Fallback([](const fakes::RecordedRequest& req) {
    if (req.method == "POST" && req.path().starts_with("/zam/app/a1/export/")) {
      return fakes::FakeResponse::Json(200, R"({"downloadPath":"/tempcontent/t/a1.kvf?serverNodeId=n1"})");
    }
    if (req.method == "GET" && req.path() == "/tempcontent/t/a1.kvf") {
      fakes::FakeResponse r;
      r.headers = {{"Content-Type", "application/octet-stream"}};
      // The length is given because the content holds a zero byte: built from the literal alone,
      // the string would stop after "KVF", 3 bytes instead of 6.
      r.body = std::string("KVF\0\x01\xff", 6);
      return r;
    }
    return fakes::FakeResponse::Text(404, "not found");
  });
  Home home;
  std::string file = home.path() + "/a1.kvf";
  Result r = RunKivo(home, {"zam", "app", "export", "create", "a1", "--output-file", file, "--server",
                            server.base_url(), "--server-type", "windows"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(ReadFile(file), std::string("KVF\0\x01\xff", 6));
  EXPECT_EQ(r.out, "");

  // Another app has no export: the file from before stays as it was.
  std::ofstream(file) << "KEEP";
  Result missing = RunKivo(home, {"zam", "app", "export", "create", "a2", "--output-file", file, "--server",
                                  server.base_url(), "--server-type", "windows"});
  EXPECT_EQ(missing.status, 1);
  // This fails if the output file is opened for writing, and so truncated, before the export is
  // known to have succeeded.
  EXPECT_EQ(ReadFile(file), "KEEP");
}

// A small OpenAPI description with two operations on one path. The test below reaches getGadget as
// "gadget get" and deleteGadget as "gadget rm", with gadgetId as the positional argument.
// Indentation is part of the YAML.
constexpr const char* kGadgets = R"(openapi: "3.0.0"
info: {title: Gadgets, version: "1.0"}
paths:
  /api/v1/gadgets/{gadgetId}:
    get:
      operationId: getGadget
      parameters:
        - {name: gadgetId, in: path, required: true, schema: {type: string}}
      responses: {"200": {description: ok, content: {application/json: {schema: {type: object}}}}}
    delete:
      operationId: deleteGadget
      parameters:
        - {name: gadgetId, in: path, required: true, schema: {type: string}}
      responses: {"204": {description: gone}}
)";

TEST(CustomEndToEnd, AddedDescriptionsAppearAsCommandsOnTheNextRun) {
  fakes::HttpServer server;
  server.Reply("GET", "/api/v1/gadgets/g1", fakes::FakeResponse::Json(200, R"({"id":"g1"})"));
  server.Reply("DELETE", "/api/v1/gadgets/g1", fakes::FakeResponse::Text(204, ""));
  Home home;
  const std::vector<std::string> conn = ServerFlags(server.base_url(), "cloud");
  Result before = RunKivo(home, With({"gadget", "get", "g1"}, conn));
  EXPECT_EQ(before.status, 1);
  // Has to be checked before the test writes the registry itself further down.
  EXPECT_FALSE(std::filesystem::exists(home.path() + "/.kivo/specs.yml")) << "no registry is made on the way";

  std::string description = home.path() + "/gadgets.yaml";
  std::ofstream(description) << kGadgets;
  // The registry maps a name to the path of its description file. It is read at start-up, so the
  // next run has the commands.
  WriteFile(home.path() + "/.kivo/specs.yml", "gadgets: " + description + "\n");

  Result get = RunKivo(home, With({"gadget", "get", "g1"}, conn));
  ASSERT_EQ(get.status, 0) << get.err;
  // The server sent compact JSON; the output is indented by two spaces and ends in a newline.
  EXPECT_EQ(get.out, "{\n  \"id\": \"g1\"\n}\n");
  Result rm = RunKivo(home, With({"gadget", "rm", "g1"}, conn));
  ASSERT_EQ(rm.status, 0) << rm.err;
  auto reqs = server.requests();
  // Exactly two also shows that the first run, when the command was still unknown, sent nothing.
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(reqs[0].method + " " + reqs[0].target, "GET /api/v1/gadgets/g1");
  EXPECT_EQ(reqs[1].method + " " + reqs[1].target, "DELETE /api/v1/gadgets/g1");
}

TEST(CustomEndToEnd, ABrokenDescriptionIsReportedAndTheRestStillWorks) {
  fakes::HttpServer server;
  server.Reply("GET", "/api/v1/spaces",
               fakes::FakeResponse::Json(200, R"({"data":[{"id":"s1"}],"links":{}})"));
  Home home;
  std::string broken = home.path() + "/broken.yaml";
  // The bracket opens a YAML list that is never closed, so loading fails in the parser.
  std::ofstream(broken) << "openapi: [unclosed\n";
  WriteFile(home.path() + "/.kivo/specs.yml", "broken: " + broken + "\n");

  Result r = RunKivo(home, {"space", "ls", "--server", server.base_url(), "--server-type", "cloud"});
  EXPECT_EQ(r.status, 0) << r.err;
  // Only the content of "data" is printed, without the envelope around it.
  EXPECT_EQ(r.out, "[\n  {\n    \"id\": \"s1\"\n  }\n]\n");
  // Only the start is compared, because the parser's own message follows the last colon.
  EXPECT_TRUE(r.err.starts_with("Warning: added specification \"broken\" is left out (remove it with \"kivo spec rm "
                                "broken\"): error loading spec \"" + broken + "\": "))
      << r.err;

  // Runs without server flags and with the broken registry still in place: the removed command
  // prints its notice and exits with 0.
  Result help = RunKivo(home, {"app", "media", "file", "edit"});
  EXPECT_EQ(help.status, 0) << help.err;
  EXPECT_NE(help.out.find("This command has been removed, to update a media-file, use 'kivo app media file "
                          "update' instead"),
            std::string::npos)
      << help.out;
}

}  // namespace
}  // namespace kivo::e2e
