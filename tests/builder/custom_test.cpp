/*
 * Tests the hand-written commands that are added to the generated command tree: edit, app ls and
 * the app export. Small helpers are checked directly; the commands run through a freshly built
 * root against fake HTTP and engine servers. A test builds a tree of operations, hands it to Kivo,
 * which turns it into commands, and calls Run with a command line; the status, both output streams
 * and the requests the server recorded are then compared. Environment variables, the log and
 * standard input are shared by the process, so the helpers set them for a run or a scope and put
 * them back.
 */
#include "builder/custom.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>

#include "builder/global_flags.h"
#include "builder/platform_session.h"
#include "generated/iterator.h"
#include "internal/log/log.h"
#include "internal/services/services.h"
#include "tests/fakes/fake_engine.h"
#include "tests/fakes/http_server.h"
#include "tests/fakes/standard_input.h"
#include "tests/internal/envutil/home_fixture.h"

namespace kivo::builder {
namespace {

// The choice is not simply a matter of vowel letters: "user" gets "a" although it begins with one.
// A capital O counts like a small one, and an empty word, which has no first letter to look at,
// falls back to "a".
TEST(Custom, Articles) {
  EXPECT_EQ(article("app"), "an");
  EXPECT_EQ(article("item"), "an");
  EXPECT_EQ(article("Oauth-client"), "an");
  EXPECT_EQ(article("user"), "a");
  EXPECT_EQ(article("space"), "a");
  EXPECT_EQ(article(""), "a");
}

TEST(Custom, EditBodyIsAPatchOnlyForPatch) {
  auto patch = editBody("PATCH", R"({"name":"a","keep":1})", R"({"name":"b","keep":1})");
  ASSERT_TRUE(patch.has_value());
  // Both sides are compared as parsed JSON, so the order of the members and the spacing of the
  // patch do not matter.
  EXPECT_EQ(nlohmann::json::parse(*patch),
            nlohmann::json::parse(R"([{"op":"replace","path":"/name","value":"b"}])"));
  EXPECT_FALSE(editBody("PATCH", "{}", "not json").has_value());
  // For PUT the edited text is passed through without being parsed, so even text that is not JSON
  // comes back as it is.
  EXPECT_EQ(*editBody("PUT", "{}", "not json"), "not json");
}

TEST(Custom, UuidIsVersion4) {
  auto a = newUUID();
  auto b = newUUID();
  ASSERT_TRUE(a && b);
  EXPECT_NE(*a, *b);
  ASSERT_EQ(a->size(), 36u);
  // In the 36-character form, index 14 is the version digit. Index 19 holds the variant, whose two
  // top bits are 10, which leaves 8, 9, a or b as its hex digit.
  EXPECT_EQ((*a)[14], '4');
  EXPECT_NE(std::string("89ab").find((*a)[19]), std::string::npos);
  EXPECT_EQ((*a)[8], '-');
  EXPECT_EQ((*a)[23], '-');
}

using cmd::L;

// An environment variable set for one scope.
class EnvScope {
 public:
  // The name is kept as a pointer and must outlive the scope, which string literals do. The old
  // value is copied before setenv, because the pointer from getenv may not survive the change.
  EnvScope(const char* name, const std::string& value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    setenv(name, value.c_str(), 1);
  }
  // A variable that was not set before is removed again rather than left empty, since programs can
  // tell the two apart.
  ~EnvScope() {
    if (old_) {
      setenv(name_, old_->c_str(), 1);
    } else {
      unsetenv(name_);
    }
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

constexpr cmd::Option kId[] = {
    {.Name = "id", .Typ = "string", .Path = L<"id">, .AsArgument = true, .Required = true}};
constexpr cmd::Option kName[] = {{.Name = "name", .Typ = "string", .Path = L<"name">}};

// Derives the options from the other arguments: a path ending in "}" gets the required id
// argument, and a content type brings a name member for the body. So "/a/{id}" takes an argument
// on the command line, while "/api/v1/things/actions/update" takes none.
std::unique_ptr<cmd::Operation> MethodOp(std::string_view name, std::string_view method, std::string_view path,
                                   std::string_view content_type = "") {
  auto op = std::make_unique<cmd::Operation>();
  op->Name = name;
  op->Method = method;
  op->PathTemplate = path;
  op->ModuleName = "things";
  op->ContentType = content_type;
  if (path.ends_with("}")) op->Options.Path = kId;
  if (!content_type.empty()) op->Options.Body = kName;
  return op;
}

// Walks down from the root one word at a time and gives null as soon as a word has no command; the
// remaining words then keep it null. A test can thus ask for a command whose parent is missing
// too.
cli::Command* CommandAt(cli::Command& root, const std::vector<std::string>& words) {
  cli::Command* c = &root;
  for (const auto& w : words) c = c ? c->FindChild(w) : nullptr;
  return c;
}

struct Ran {
  Status status;
  std::string out;
  std::string err;
};

// One run of a freshly built root: flags keep what a run set, so every run gets its own.
class Kivo {
 public:
  // The global flags are in place before the tree adds its commands. A tree that cannot be built
  // is reported as a test failure here, but the object still exists and the test goes on.
  explicit Kivo(std::unique_ptr<Tree> tree) : tree_(std::move(tree)) {
    root_.Use = "kivo";
    SetupGlobalFlags(root_);
    auto s = tree_->BuildCommands(root_, nullptr, nullptr, nullptr);
    EXPECT_TRUE(s) << s.error().message();
  }
  cli::Command& root() { return root_; }
  // Operation commands call the platform, as they do in the entry's runs.
  Kivo& OnPlatform() {
    on_platform_ = true;
    return *this;
  }
  // Executes the root once with its own streams, log and standard input. What the log writes and
  // what the commands write to their error stream end up together in Ran::err, which is why tests
  // can compare warnings there as exact text.
  Ran Run(std::vector<std::string> args, const std::string& input = "") {
    Ran r;
    std::ostringstream out, err;
    fakes::StandardInput in(input);
    log::Start(err);
    root_.SetArgs(std::move(args));
    root_.SetOut(&out);
    root_.SetErr(&err);
    // Without OnPlatform the attached services stay as default-constructed. The object is a local
    // that must live until Execute has returned.
    services::Services run;
    if (on_platform_) run = builder::PlatformServices(out, err);
    services::Attach(root_, run);
    // With errors and usage silenced, a failing command reports through the status, and the error
    // stream is left to what the command and the log write.
    root_.SilenceErrors = true;
    root_.SilenceUsage = true;
    r.status = root_.Execute();
    // The log is flushed before err is read, so that no line is missing from the result, and then
    // pointed back to std::cerr, because err ends with this function.
    log::Flush();
    r.out = out.str();
    r.err = err.str();
    log::Start(std::cerr);
    return r;
  }

 private:
  // Members are destroyed in reverse order, so the commands under root_ go before the tree they
  // were built from.
  std::unique_ptr<Tree> tree_;
  cli::Command root_;
  bool on_platform_ = false;
};

// Building the tree also reads the specifications a user has added and logs a warning for a broken
// one. This happens before Kivo::Run starts its own log, so such a warning does not appear in
// Ran::err.
std::unique_ptr<Tree> GeneratedTree() {
  auto ops = generated::GetOperationIterator();
  auto tree = CreateCommandTree(*ops);
  EXPECT_TRUE(tree);
  return std::move(*tree);
}

TEST(EditNodes, FetchAndWriteBackArePickedWhateverTheOrder) {
  struct Case {
    std::string label;
    // A function that makes the operations, not a ready list: the pointers are unique and get
    // moved into the tree, which could not be done from a const table.
    std::vector<std::unique_ptr<cmd::Operation>> (*ops)();
    std::string operation;  // the edit command's "operation" annotation; empty: no edit command
  };
  const Case cases[] = {
      {"get wins over ls, update over patch",
       [] {
         std::vector<std::unique_ptr<cmd::Operation>> v;
         // ls stands before get and both use GET, so picking the first GET operation would give
         // the path "/a" instead of "/a/{id}".
         v.push_back(MethodOp("a ls", "GET", "/a"));
         v.push_back(MethodOp("a get", "GET", "/a/{id}"));
         v.push_back(MethodOp("a update", "PUT", "/a/{id}", "application/json"));
         v.push_back(MethodOp("a patch", "PATCH", "/a/{id}", "application/json"));
         return v;
       },
       "/a/{id}.GET+PUT"},
      {"ls alone fetches; a JSON patch writes back",
       [] {
         std::vector<std::unique_ptr<cmd::Operation>> v;
         // Here the operation that writes back is added before the one that fetches, so a search
         // that needs the fetch first would find no pair.
         v.push_back(MethodOp("b patch", "PATCH", "/b", "application/json"));
         v.push_back(MethodOp("b ls", "GET", "/b"));
         return v;
       },
       "/b.GET+PATCH"},
      {"an update that is not JSON leaves the patch",
       [] {
         std::vector<std::unique_ptr<cmd::Operation>> v;
         v.push_back(MethodOp("c get", "GET", "/c/{id}"));
         // The update would win over the patch if its body were JSON; application/octet-stream
         // rules it out, and the patch is taken instead.
         v.push_back(MethodOp("c update", "PUT", "/c/{id}", "application/octet-stream"));
         v.push_back(MethodOp("c patch", "PATCH", "/c/{id}", "application/json"));
         return v;
       },
       "/c/{id}.GET+PATCH"},
      {"a content type with parameters is not JSON",
       [] {
         std::vector<std::unique_ptr<cmd::Operation>> v;
         v.push_back(MethodOp("d get", "GET", "/d/{id}"));
         // The content type has to be exactly "application/json". With the charset parameter the
         // patch does not qualify, and since there is no other way to write back, the group gets
         // no edit command.
         v.push_back(MethodOp("d patch", "PATCH", "/d/{id}", "application/json; charset=utf-8"));
         return v;
       },
       ""},
      {"nothing to write back with",
       [] {
         std::vector<std::unique_ptr<cmd::Operation>> v;
         v.push_back(MethodOp("e get", "GET", "/e/{id}"));
         return v;
       },
       ""},
      {"nothing to fetch with",
       [] {
         std::vector<std::unique_ptr<cmd::Operation>> v;
         v.push_back(MethodOp("f update", "PUT", "/f/{id}", "application/json"));
         return v;
       },
       ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    auto tree = std::make_unique<Tree>();
    std::string group;
    // The first letter of the operation's name is its command group, "a" for "a ls". It has to be
    // read before the operation is moved into the tree.
    for (auto& op : c.ops()) {
      group = std::string(op->Name.substr(0, 1));
      tree->AddOperation(std::move(op));
    }
    // This step looks for fetch and write-back operations among those already in the tree, so it
    // has to follow the additions.
    addCustomNodes(*tree);
    Kivo kivo(std::move(tree));
    cli::Command* edit = CommandAt(kivo.root(), {group, "edit"});
    if (c.operation.empty()) {
      EXPECT_EQ(edit, nullptr);
      continue;
    }
    ASSERT_NE(edit, nullptr);
    // The annotation is the fetched path, a dot, the fetching method, a plus and the writing
    // method. For the first case this is "/a/{id}.GET+PUT".
    EXPECT_EQ(edit->Annotations["operation"], c.operation);
  }
}

// Runs whole command lines against a fake HTTP server and a temporary home folder. The scripts,
// configuration files and exports of the tests are written below home_, and server_ records the
// requests in the order they arrive.
class CustomRunTest : public testing::HomeTest {
 protected:
  // A script in the temporary folder, made executable, usable as EDITOR.
  std::string Script(const std::string& name, const std::string& body) {
    std::string path = home_.path() + "/" + name;
    // The stream is a temporary that closes at the end of this statement, so the script is
    // completely written before it is made executable or run.
    std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
    ::chmod(path.c_str(), 0755);
    return path;
  }
  // Puts the connection flags after the words of the command. The server address can be added only
  // at run time, because it belongs to the fake server of the running test.
  std::vector<std::string> Cloud(std::vector<std::string> args) {
    for (const char* a : {"--server-type", "cloud", "--headers", "Authorization=Bearer tok"})
      args.push_back(a);
    args.push_back("--server");
    args.push_back(server_.base_url());
    return args;
  }
  // The tree of the edit tests: a resource written back whole (through an update whose path
  // differs from the fetched one) and one written back by JSON Patch.
  static std::unique_ptr<Tree> EditTree() {
    auto tree = std::make_unique<Tree>();
    tree->AddOperation(MethodOp("thing get", "GET", "/api/v1/things/{id}"));
    tree->AddOperation(MethodOp("thing update", "PUT", "/api/v1/things/actions/update", "application/json"));
    tree->AddOperation(MethodOp("user get", "GET", "/api/v1/users/{id}"));
    tree->AddOperation(MethodOp("user patch", "PATCH", "/api/v1/users/{id}", "application/json"));
    addCustomNodes(*tree);
    return tree;
  }

  // Set for the whole test, so that a run does not depend on the login shell of whoever starts the
  // tests.
  EnvScope shell_{"SHELL", "/bin/sh"};
  fakes::HttpServer server_;
};

TEST_F(CustomRunTest, EditWritesTheEditedDocumentBackToTheFetchedPath) {
  // The editor is called with the name of a file as its first argument, and the script changes
  // that file in place. This is how an interactive edit runs here without a terminal.
  EnvScope editor("EDITOR", Script("edit.sh", R"(sed -i 's/"One"/"Two"/' "$1")"));
  server_.Reply("GET", "/api/v1/things/t1", fakes::FakeResponse::Json(200, R"({"id":"t1","name":"One"})"));
  // The update operation in EditTree has the path /api/v1/things/actions/update, but the reply is
  // set for the path of the fetch: the edit takes the method from the update and the path from the
  // get.
  server_.Reply("PUT", "/api/v1/things/t1", fakes::FakeResponse::Json(200, R"({"id":"t1","name":"Two"})"));
  Kivo kivo(EditTree());
  Ran r = kivo.Run(Cloud({"thing", "edit", "t1"}));
  ASSERT_TRUE(r.status) << r.status.error().message() << r.err;
  // The output is the server's answer to the PUT, indented, and not the text from the editor.
  EXPECT_EQ(r.out, "{\n  \"id\": \"t1\",\n  \"name\": \"Two\"\n}\n");
  auto reqs = server_.requests();
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(reqs[1].method, "PUT");
  EXPECT_EQ(reqs[1].target, "/api/v1/things/t1");
  // The editor saw the document indented, and what it saved is sent as it is, with no type.
  EXPECT_EQ(reqs[1].body, "{\n  \"id\": \"t1\",\n  \"name\": \"Two\"\n}\n");
  EXPECT_FALSE(reqs[1].HasHeader("Content-Type"));
  EXPECT_EQ(reqs[1].Header("Authorization"), "Bearer tok");
}

TEST_F(CustomRunTest, EditOfAPatchedResourceSendsAJsonPatch) {
  // Two changes in one edit: the name is replaced and a second role is added, while keep stays as
  // fetched.
  EnvScope editor("EDITOR", Script("edit.sh", R"(sed -i -e 's/"One"/"Two"/' -e 's/"a"/"a", "b"/' "$1")"));
  server_.Reply("GET", "/api/v1/users/u1",
                fakes::FakeResponse::Json(200, R"({"name":"One","roles":["a"],"keep":{"x":1}})"));
  server_.Reply("PATCH", "/api/v1/users/u1", fakes::FakeResponse::Text(204, ""));
  Kivo kivo(EditTree());
  Ran r = kivo.Run(Cloud({"user", "edit", "u1"}));
  ASSERT_TRUE(r.status) << r.status.error().message() << r.err;
  auto reqs = server_.requests();
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(reqs[1].method, "PATCH");
  EXPECT_EQ(reqs[1].target, "/api/v1/users/u1");
  auto patch = nlohmann::json::parse(reqs[1].body, nullptr, false);
  ASSERT_TRUE(patch.is_array()) << reqs[1].body;
  // Applying the patch to the fetched document gives the edited one, and nothing else changes.
  auto before = nlohmann::json::parse(R"({"name":"One","roles":["a"],"keep":{"x":1}})");
  // Comparing the result of the patch rather than its text leaves the form of the operations open:
  // the new role may be added to the array or the array may be replaced as a whole.
  EXPECT_EQ(before.patch(patch), nlohmann::json::parse(R"({"name":"Two","roles":["a","b"],"keep":{"x":1}})"));
  // rfind with position 0 finds a match only at the start, so a result of 0 means that the path
  // begins with "/keep". No operation may touch that member, even one that would put back the same
  // value.
  for (const auto& op : patch) EXPECT_NE(op["path"].get<std::string>().rfind("/keep", 0), 0u) << op.dump();
}

TEST_F(CustomRunTest, EditWithoutChangesOrWithAFailingEditorSendsNothingBack) {
  server_.Reply("GET", "/api/v1/things/t1", fakes::FakeResponse::Json(200, R"({"id":"t1"})"));
  {
    // The script exits with success and leaves the file alone, so the text after the editor equals
    // the text before it.
    EnvScope editor("EDITOR", Script("keep.sh", "exit 0"));
    Ran r = Kivo(EditTree()).Run(Cloud({"thing", "edit", "t1"}));
    ASSERT_TRUE(r.status) << r.status.error().message();
    EXPECT_EQ(r.err, "No changes were made.\n");
    EXPECT_EQ(r.out, "");
    // The quiet run still fetches and still succeeds; what goes away is the message about no
    // changes.
    Ran quiet = Kivo(EditTree()).Run(Cloud({"thing", "edit", "t1", "--quiet"}));
    ASSERT_TRUE(quiet.status);
    EXPECT_EQ(quiet.err, "");
  }
  {
    // The script changes the file before it fails. The exit status decides, so the changed text is
    // not sent.
    EnvScope editor("EDITOR", Script("fail.sh", R"(echo '{"id":"changed"}' > "$1"; exit 1)"));
    Ran r = Kivo(EditTree()).Run(Cloud({"thing", "edit", "t1"}));
    ASSERT_FALSE(r.status);
    EXPECT_EQ(r.status.error().message(), "exit status 1");
  }
  // One fetch each for the unchanged, the quiet and the failed edit makes three, and a write-back
  // would raise the count.
  EXPECT_EQ(server_.request_count(), 3u) << "only the three fetches";
  for (const auto& req : server_.requests()) EXPECT_EQ(req.method, "GET");
}

TEST_F(CustomRunTest, EditOfAResourceThatCannotBeFetchedNeverOpensTheEditor) {
  // The editor script creates this file, so its absence after the run proves that the editor was
  // not started.
  std::string marker = home_.path() + "/editor-ran";
  EnvScope editor("EDITOR", Script("mark.sh", "touch " + marker));
  server_.Reply("GET", "/api/v1/things/t1",
                fakes::FakeResponse::Json(404, R"({"errors":[{"title":"Not found"}]})"));
  Ran r = Kivo(EditTree()).Run(Cloud({"thing", "edit", "t1"}));
  ASSERT_FALSE(r.status);
  EXPECT_FALSE(std::filesystem::exists(marker));
  EXPECT_EQ(server_.request_count(), 1u);
  EXPECT_EQ(r.out, "");
}

TEST_F(CustomRunTest, EditOfAPatchWithTextThatIsNotJsonFails) {
  // The thing resource would accept this text, because a PUT sends it unparsed. The user resource
  // is written back with PATCH, and making the patch needs both documents as JSON; the one request
  // counted below is the fetch.
  EnvScope editor("EDITOR", Script("break.sh", R"(echo 'not json' > "$1")"));
  server_.Reply("GET", "/api/v1/users/u1", fakes::FakeResponse::Json(200, R"({"name":"One"})"));
  Ran r = Kivo(EditTree()).Run(Cloud({"user", "edit", "u1"}));
  ASSERT_FALSE(r.status);
  EXPECT_EQ(server_.request_count(), 1u);
}

TEST_F(CustomRunTest, CustomNodesOfTheGeneratedTree) {
  // The help text quotes EDITOR when the commands are built, so the variable has to be set before
  // the Kivo object exists.
  EnvScope editor("EDITOR", "nano -w");
  Kivo kivo(GeneratedTree());
  struct Edit {
    std::vector<std::string> path;
    std::string operation_suffix;
  };
  for (const Edit& e : std::vector<Edit>{{{"app", "edit"}, ".GET+PUT"},
                                         {{"space", "edit"}, ".GET+PUT"},
                                         {{"user", "edit"}, ".GET+PATCH"},
                                         {{"zam", "app", "edit"}, ".GET+PUT"}}) {
    cli::Command* c = CommandAt(kivo.root(), e.path);
    ASSERT_NE(c, nullptr) << e.path[0];
    EXPECT_TRUE(c->Annotations["operation"].ends_with(e.operation_suffix)) << c->Annotations["operation"];
  }
  cli::Command* space = CommandAt(kivo.root(), {"space", "edit"});
  // The whole annotation is checked for one resource, whereas the loop above looks just at the
  // pair of methods at its end.
  EXPECT_EQ(space->Annotations["operation"], "/api/v1/spaces/{spaceId}.GET+PUT");
  EXPECT_EQ(space->Short, "Modify a space interactively in a text-editor");
  EXPECT_NE(space->Long.find("open it in the editor 'nano -w'."), std::string::npos) << space->Long;
  EXPECT_EQ(CommandAt(kivo.root(), {"app", "edit"})->Short, "Modify an app interactively in a text-editor");

  // The removed command keeps its place in the tree, hidden and marked as deprecated, but it has
  // nothing to run.
  cli::Command* media = CommandAt(kivo.root(), {"app", "media", "file", "edit"});
  ASSERT_NE(media, nullptr);
  EXPECT_TRUE(media->Hidden);
  EXPECT_EQ(media->Short, "This command has been removed");
  EXPECT_TRUE(media->Annotations.contains("deprecated"));
  EXPECT_FALSE(media->Runnable());

  cli::Command* ls = CommandAt(kivo.root(), {"app", "ls"});
  ASSERT_NE(ls, nullptr);
  EXPECT_EQ(ls->Short, "List the apps the user has access to");
  EXPECT_EQ(ls->Annotations["operation"], "/api/v1/items.GET");
  // These query parameters have no flag on this command, so a user who passes one gets an error.
  // The resource type is set by the command itself.
  for (const char* gone : {"resourceType", "resourceId", "resourceIds", "id"}) {
    EXPECT_EQ(ls->Flags().Lookup(gone), nullptr) << gone;
  }
  for (const char* kept : {"sort", "noActions", "limit", "name"})
    EXPECT_NE(ls->Flags().Lookup(kept), nullptr) << kept;
  // These flags still exist, so command lines that use them are parsed, but the help does not list
  // them.
  for (const char* hidden : {"app", "no-data", "ttl", "traffic"}) {
    cli::Flag* f = ls->Flags().Lookup(hidden);
    ASSERT_NE(f, nullptr) << hidden;
    EXPECT_TRUE(f->Hidden) << hidden;
  }
}

TEST_F(CustomRunTest, AppListOnTheCloudAsksForAppsOnly) {
  server_.Reply(
      "GET", "/api/v1/items",
      fakes::FakeResponse::Json(
          200,
          R"({"data":[{"id":"i1","resourceId":"r1","name":"Sales","resourceAttributes":{"id":"r1","name":"Sales"}}],"links":{}})"));
  // --noActions=false is given on purpose: the expected request still has noActions=true, so the
  // command's own value overrides the flag. The sort and limit flags do reach the query.
  Ran r =
      Kivo(GeneratedTree()).Run(Cloud({"app", "ls", "--sort", "+name", "--noActions=false", "--limit", "5"}));
  ASSERT_TRUE(r.status) << r.status.error().message() << r.err;
  auto reqs = server_.requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].target, "/api/v1/items?limit=5&noActions=true&resourceType=app%2Ckaapp&sort=%2Bname");
  // The ID column shows resourceId r1 and not the item's own id i1. In both lines two characters
  // and 39 blanks put the second column at offset 41.
  EXPECT_EQ(r.out, std::string("ID") + std::string(39, ' ') + "Name\nr1" + std::string(39, ' ') + "Sales\n");
  EXPECT_EQ(r.err, "");

  Ran quiet = Kivo(GeneratedTree()).Run(Cloud({"app", "ls", "-q"}));
  ASSERT_TRUE(quiet.status) << quiet.status.error().message();
  EXPECT_EQ(quiet.out, "r1\n");
  // Without --sort the request asks for -updatedAt, and without --limit the query has no limit at
  // all.
  EXPECT_EQ(server_.requests().back().target,
            "/api/v1/items?noActions=true&resourceType=app%2Ckaapp&sort=-updatedAt");

  Ran unknown = Kivo(GeneratedTree()).Run(Cloud({"app", "ls", "--resourceType", "x"}));
  EXPECT_FALSE(unknown.status);
}

TEST_F(CustomRunTest, AppListOnWindowsPrintsTheRepositoryList) {
  server_.Fallback([](const fakes::RecordedRequest& req) {
    // Matching on the end of the path leaves open what the client puts before "/zam/app".
    if (req.method == "GET" && req.path().ends_with("/zam/app")) {
      return fakes::FakeResponse::Json(200, R"([{"id":"a-1","name":"Sales"},{"id":"a 2","name":"Cost"}])");
    }
    return fakes::FakeResponse::Text(404, "not found");
  });
  auto windows = [&](std::vector<std::string> args) {
    for (const char* a : {"--server-type", "windows"}) args.push_back(a);
    args.push_back("--server");
    args.push_back(server_.base_url());
    return args;
  };
  Ran table = Kivo(GeneratedTree()).Run(windows({"app", "ls", "--limit", "5"}));
  ASSERT_TRUE(table.status) << table.status.error().message() << table.err;
  // Each column is as wide as its longest cell plus five blanks. "a-1" has three characters, so
  // names start at offset 8, and the shorter "ID" is followed by six blanks.
  EXPECT_EQ(table.out, "ID      NAME\na-1     Sales\na 2     Cost\n");
  EXPECT_EQ(
      table.err,
      "limit flag is unsupported for server-type \"windows\" (Kivo Mirra Enterprise on Windows) and will be "
      "ignored\n");
  // A limit from a configuration file is just as unsupported.
  std::string config = home_.path() + "/limit.yml";
  std::ofstream(config) << "limit: 7\n";
  Ran configured = Kivo(GeneratedTree()).Run(windows({"app", "ls", "--config", config}));
  ASSERT_TRUE(configured.status) << configured.status.error().message();
  // The warning must be the same text as for the flag, so the limit is noticed whether it comes
  // from the command line or from a file.
  EXPECT_EQ(configured.err, table.err);
  Ran quiet = Kivo(GeneratedTree()).Run(windows({"app", "ls", "-q"}));
  // Quiet output prints one id per line. The id "a 2" is put in quotes because it holds a blank,
  // and "a-1" stays bare.
  EXPECT_EQ(quiet.out, "a-1\n\"a 2\"\n");
  EXPECT_EQ(quiet.err, "");
  Ran json = Kivo(GeneratedTree()).Run(windows({"app", "ls", "--json"}));
  EXPECT_EQ(
      json.out,
      "[\n  {\n    \"id\": \"a-1\",\n    \"name\": \"Sales\"\n  },\n  {\n    \"id\": \"a 2\",\n    \"name\": "
      "\"Cost\"\n  }\n]\n");

  // Replaces the earlier fallback, so the same command now meets a refusal. The error gets a
  // prefix that says what failed, and no partial table is printed.
  server_.Fallback(
      [](const fakes::RecordedRequest&) { return fakes::FakeResponse::Json(403, R"({"title":"no"})"); });
  Ran denied = Kivo(GeneratedTree()).Run(windows({"app", "ls"}));
  ASSERT_FALSE(denied.status);
  EXPECT_TRUE(denied.status.error().message().starts_with("could not retrieve app list: "))
      << denied.status.error().message();
  EXPECT_EQ(denied.out, "");
}

TEST_F(CustomRunTest, AppListOnAnEnginePrintsTheDocumentList) {
  fakes::FakeEngine engine;
  engine.Handle("GetDocList", [](const fakes::EngineRequest&) {
    // The second document lacks the file time, the size and the last reload time, which shows
    // below what missing members turn into.
    return fakes::EngineReply::Result(
        R"({"kDocList":[{"kDocId":"a1","kDocName":"Sales.kvf","kTitle":"Sales","kFileTime":44197.5,"kFileSize":1024,"kLastReloadTime":"2021-01-01T12:00:00.000Z","kReadOnly":false},{"kDocId":"a2","kDocName":"Old <x>","kTitle":"Old","kReadOnly":true}]})");
  });
  auto on_engine = [&](std::vector<std::string> args) {
    for (const char* a : {"--server-type", "engine"}) args.push_back(a);
    args.push_back("--server");
    args.push_back(engine.Url());
    return args;
  };
  Ran table = Kivo(GeneratedTree()).Run(on_engine({"app", "ls"}));
  ASSERT_TRUE(table.status) << table.status.error().message() << table.err;
  // The missing reload time leaves its cell blank, yet the cell keeps its full width, so the
  // columns after it stay aligned.
  EXPECT_EQ(table.out,
            "ID     NAME          LAST RELOADED                READ-ONLY     TITLE\n"
            "a1     Sales.kvf     2021-01-01T12:00:00.000Z     false         Sales\n"
            "a2     Old <x>                                    true          Old\n");
  Ran json = Kivo(GeneratedTree()).Run(on_engine({"app", "ls", "--json"}));
  ASSERT_TRUE(json.status) << json.status.error().message();
  // kFileTime counts days from 1899-12-30: 44197 days lead to 2021-01-01 and the half day to
  // 12:00. A missing value counts as 0 and so prints 1899-12-30T00:00:00Z. The reload time is
  // passed on as the text it was, and the angle brackets in the name are escaped.
  EXPECT_EQ(json.out,
            "[\n  {\n    \"id\": \"a1\",\n    \"name\": \"Sales.kvf\",\n    \"title\": \"Sales\",\n"
            "    \"lastModifiedTime\": \"2021-01-01T12:00:00Z\",\n    \"lastReloadTime\": "
            "\"2021-01-01T12:00:00.000Z\",\n"
            "    \"fileSize\": 1024,\n    \"readOnly\": false\n  },\n  {\n    \"id\": \"a2\",\n"
            "    \"name\": \"Old \\u003cx\\u003e\",\n    \"title\": \"Old\",\n"
            "    \"lastModifiedTime\": \"1899-12-30T00:00:00Z\",\n    \"lastReloadTime\": \"\",\n"
            "    \"fileSize\": 0,\n    \"readOnly\": true\n  }\n]\n");
  // The bash setting (only from a configuration file) lists names, quoted when they hold a blank.
  std::string config = home_.path() + "/bash.yml";
  std::ofstream(config) << "bash: true\n";
  Ran bash = Kivo(GeneratedTree()).Run(on_engine({"app", "ls", "--config", config, "-q"}));
  ASSERT_TRUE(bash.status) << bash.status.error().message();
  EXPECT_EQ(bash.out, "Sales.kvf\n\"Old <x>\"\n");

  // A second handler for the same method takes the place of the first, so the next run gets an
  // engine error. It is reported with the same prefix as a refused list on Windows.
  engine.Handle("GetDocList", [](const fakes::EngineRequest&) {
    return fakes::EngineReply::Error(-128, "", "Internal engine error");
  });
  Ran failed = Kivo(GeneratedTree()).Run(on_engine({"app", "ls"}));
  ASSERT_FALSE(failed.status);
  EXPECT_TRUE(failed.status.error().message().starts_with("could not retrieve app list: "))
      << failed.status.error().message();
  EXPECT_EQ(failed.out, "");
}

TEST_F(CustomRunTest, AppListNeedsAKnownServerType) {
  // A loopback address, so that a program that dialled it anyway would reach nothing off this machine.
  Ran r = Kivo(GeneratedTree()).Run({"app", "ls", "--server", "ftp://127.0.0.1:1"});
  ASSERT_FALSE(r.status);
  EXPECT_EQ(r.status.error().message(), R"(unsupported URL scheme "ftp" in "ftp://127.0.0.1:1")");
  EXPECT_EQ(r.out, "");
}

// Accepts the lower-case form with dashes. Groups of 8, 4, 4, 4 and 12 digits put the dashes at 8,
// 13, 18 and 23, and the last line checks the version and variant digits.
bool IsUuid4(std::string_view s) {
  if (s.size() != 36) return false;
  for (std::size_t i = 0; i < s.size(); ++i) {
    bool dash = i == 8 || i == 13 || i == 18 || i == 23;
    // The comparison works in both directions: a dash elsewhere is refused just as a missing one
    // at its place.
    if (dash != (s[i] == '-')) return false;
    if (!dash && std::string_view("0123456789abcdef").find(s[i]) == std::string_view::npos) return false;
  }
  return s[14] == '4' && std::string_view("89ab").find(s[19]) != std::string_view::npos;
}

// Plays a server that exports in two steps: a POST whose answer names a download path, and a GET
// for that path. The handler reads answer_ and download_ when a request arrives, so a test can
// change them between runs without setting the handler again.
class ExportTest : public CustomRunTest {
 protected:
  void SetUp() override {
    CustomRunTest::SetUp();
    server_.Fallback([this](const fakes::RecordedRequest& req) {
      if (req.method == "POST" && req.path().starts_with("/zam/app/a1/export/")) {
        // An answer that begins with "<" goes out as plain text with status 200, so that a page
        // can arrive where JSON is expected.
        if (answer_.starts_with("<")) return fakes::FakeResponse::Text(200, answer_);
        return fakes::FakeResponse::Json(200, answer_);
      }
      // path() leaves out the query, so the download is found with or without serverNodeId.
      if (req.method == "GET" && req.path() == "/tempcontent/x/a1.kvf") return download_;
      return fakes::FakeResponse::Text(404, "not found");
    });
    download_.headers = {{"Content-Type", "application/octet-stream"}};
    download_.body = "APPBYTES";
  }
  // Exports the app a1 to file_. The extra arguments go at the end, and each call builds a new
  // command tree.
  Ran Export(std::vector<std::string> args) {
    std::vector<std::string> line = {
        "zam",           "app",     "export",   "create",          "a1", "--output-file", file_,
        "--server-type", "windows", "--server", server_.base_url()};
    line.insert(line.end(), args.begin(), args.end());
    return Kivo(GeneratedTree()).Run(line);
  }
  // Gives an empty string when the file does not exist, so tests that care about its existence ask
  // the file system instead.
  std::string Read() {
    std::ifstream in(file_, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  std::string answer_ = R"({"downloadPath":"/tempcontent/x/a1.kvf?serverNodeId=n1"})";
  fakes::FakeResponse download_;
  // The members of the base class are constructed first, so home_ can be used in this initializer.
  std::string file_ = home_.path() + "/a1.kvf";
};

TEST_F(ExportTest, DownloadsWhatTheAnswerPointsAtWithAFreshToken) {
  Ran r = Export({});
  ASSERT_TRUE(r.status) << r.status.error().message() << r.err;
  EXPECT_EQ(Read(), "APPBYTES");
  EXPECT_EQ(r.out, "");
  auto reqs = server_.requests();
  ASSERT_EQ(reqs.size(), 2u);
  // What follows the fixed part of the POST path is the token, which the command makes up when
  // --token is not given.
  std::string token = reqs[0].path().substr(std::string("/zam/app/a1/export/").size());
  EXPECT_TRUE(IsUuid4(token)) << token;
  EXPECT_EQ(reqs[1].path(), "/tempcontent/x/a1.kvf");
  EXPECT_NE(reqs[1].target.find("serverNodeId=n1"), std::string::npos) << reqs[1].target;

  ASSERT_TRUE(Export({"--token", "mine"}).status);
  // Each export makes two requests, the POST and the download. The second export therefore starts
  // at index 2 and the third at index 4.
  EXPECT_EQ(server_.requests()[2].path(), "/zam/app/a1/export/mine");
  ASSERT_TRUE(Export({}).status);
  EXPECT_NE(server_.requests()[4].path(), reqs[0].path()) << "every run draws its own token";
}

TEST_F(ExportTest, TheAppIdMayComeFromPipedInput) {
  // The command line has no app id, so it is read from standard input. The line break after a1
  // does not become part of the request path.
  Ran r = Kivo(GeneratedTree())
              .Run({"zam", "app", "export", "create", "--output-file", file_, "--server-type", "windows",
                    "--server", server_.base_url()},
                   "a1\n");
  ASSERT_TRUE(r.status) << r.status.error().message() << r.err;
  EXPECT_EQ(Read(), "APPBYTES");
  EXPECT_TRUE(server_.requests().at(0).path().starts_with("/zam/app/a1/export/"));
}

TEST_F(ExportTest, TheDownloadComesFromTheConfiguredServerOnly) {
  // The answer names another host, but just its path and query are used: the download goes to the
  // configured server, together with the headers given on the command line.
  answer_ = R"({"downloadPath":"http://elsewhere.invalid:1/tempcontent/x/a1.kvf?serverNodeId=n1"})";
  Ran r = Export({"--headers", "X-Secret=s", "--headers", "Authorization=Bearer tok"});
  ASSERT_TRUE(r.status) << r.status.error().message() << r.err;
  EXPECT_EQ(Read(), "APPBYTES");
  auto reqs = server_.requests();
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(reqs[1].path(), "/tempcontent/x/a1.kvf");
  EXPECT_EQ(reqs[1].Header("X-Secret"), "s");
  EXPECT_EQ(reqs[1].Header("Authorization"), "Bearer tok");

  // A download that the server sends on to another host gets there without the credentials.
  fakes::HttpServer elsewhere;
  fakes::FakeResponse bytes;
  bytes.headers = {{"Content-Type", "application/octet-stream"}};
  bytes.body = "MOVED";
  elsewhere.Reply("GET", "/blob", bytes);
  answer_ = R"({"downloadPath":"/tempcontent/x/a1.kvf"})";
  // Now the configured server itself redirects to another one. The client follows, so the file
  // holds "MOVED", but neither the Authorization header nor the custom one goes along to the new
  // host.
  download_ = fakes::FakeResponse::Redirect(302, elsewhere.base_url() + "/blob");
  r = Export({"--headers", "X-Secret=s", "--headers", "Authorization=Bearer tok"});
  ASSERT_TRUE(r.status) << r.status.error().message() << r.err;
  EXPECT_EQ(Read(), "MOVED");
  auto moved = elsewhere.requests();
  ASSERT_EQ(moved.size(), 1u);
  EXPECT_FALSE(moved[0].HasHeader("X-Secret"));
  EXPECT_FALSE(moved[0].HasHeader("Authorization"));
}

TEST_F(ExportTest, AFailedExportLeavesTheUsersFileAsItWas) {
  struct Case {
    std::string label;
    std::string answer;
    int download_status;
  };
  // The first row fails at the download, after a valid answer. The other rows fail at the answer
  // itself; their download status is 200, so a failure there cannot come from the download.
  const Case cases[] = {
      {"the download is refused", R"({"downloadPath":"/tempcontent/x/a1.kvf"})", 404},
      {"the answer is not JSON", "<html>", 200},
      {"the answer names no download path", R"({"other":1})", 200},
      {"the download path is not a URL", R"({"downloadPath":"http://[::1"})", 200},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // The old content is written again for every case, so each one starts from the same file.
    std::ofstream(file_) << "OLD";
    answer_ = c.answer;
    download_.status = c.download_status;
    Ran r = Export({});
    EXPECT_FALSE(r.status);
    EXPECT_EQ(Read(), "OLD");
  }
}

TEST_F(ExportTest, AnAnswerOfTheWrongShapeSaysWhatWasExpected) {
  struct Case {
    std::string answer, err;
  };
  // All of these are valid JSON, so the error concerns the shape. It names the place, either the
  // whole answer or the member downloadPath, and then the expected and the found type.
  const Case cases[] = {
      {R"(["a"])", "the export answer: expected an object, found an array"},
      {"42", "the export answer: expected an object, found a number"},
      {R"({"downloadPath":7})", "the export answer, member downloadPath: expected a string, found a number"},
      {R"({"downloadPath":true})",
       "the export answer, member downloadPath: expected a string, found a boolean"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.answer);
    answer_ = c.answer;
    Ran r = Export({});
    ASSERT_FALSE(r.status);
    EXPECT_EQ(r.status.error().message(), c.err);
    // No file existed before the run, and a failed export must not leave an empty one behind.
    EXPECT_FALSE(std::filesystem::exists(file_));
  }
}

TEST_F(CustomRunTest, AddedDescriptionsBecomeCommandsAndABrokenOneLeavesTheRest) {
  std::string description = home_.path() + "/gadgets.yaml";
  std::ofstream(description) << R"(openapi: "3.0.0"
info: {title: Gadgets, version: "1.0"}
paths:
  /api/v1/gadgets:
    get:
      operationId: listGadgets
      parameters:
        - {name: color, in: query, schema: {type: string}}
      responses: {"200": {description: ok, content: {application/json: {schema: {type: object}}}}}
  /api/v1/gadgets/{gadgetId}:
    get:
      operationId: getGadget
      parameters:
        - {name: gadgetId, in: path, required: true, schema: {type: string}}
      responses: {"200": {description: ok, content: {application/json: {schema: {type: object}}}}}
    put:
      operationId: putGadget
      parameters:
        - {name: gadgetId, in: path, required: true, schema: {type: string}}
      requestBody:
        content: {application/json: {schema: {type: object, properties: {name: {type: string}}}}}
      responses: {"200": {description: ok, content: {application/json: {schema: {type: object}}}}}
)";
  // specs.yml maps the name of an added specification to the file that describes it. The tree
  // reads it while it is built, so it has to be written before GeneratedTree is called.
  Write("specs.yml", "gadgets: " + description + "\n");
  server_.Reply("GET", "/api/v1/gadgets", fakes::FakeResponse::Json(200, R"({"data":[{"id":"g1"}]})"));
  {
    Kivo kivo(GeneratedTree());
    ASSERT_NE(CommandAt(kivo.root(), {"gadget", "ls"}), nullptr);
    // The custom nodes come after the added operations, so those get an edit too.
    ASSERT_NE(CommandAt(kivo.root(), {"gadget", "edit"}), nullptr);
    ASSERT_NE(CommandAt(kivo.root(), {"space", "ls"}), nullptr);
  }
  // The added operations run as generated commands do.
  Ran ls = Kivo(GeneratedTree()).OnPlatform().Run(Cloud({"gadget", "ls", "--color", "red"}));
  ASSERT_TRUE(ls.status) << ls.status.error().message() << ls.err;
  EXPECT_EQ(server_.requests().back().target, "/api/v1/gadgets?color=red");
  EXPECT_EQ(ls.out, "[\n  {\n    \"id\": \"g1\"\n  }\n]\n");

  // The description is gone, but its entry in specs.yml remains, so the next tree meets a
  // specification it cannot load.
  std::filesystem::remove(description);
  std::ostringstream err;
  // The warning is logged while the tree is built, outside of Kivo::Run, so the test captures the
  // log itself. It points the log back to std::cerr before err can go out of scope.
  log::Start(err);
  auto tree = GeneratedTree();
  log::Flush();
  log::Start(std::cerr);
  const std::string warned = err.str();
  EXPECT_TRUE(warned.starts_with("Warning: added specification \"gadgets\" is left out (remove it with \"kivo spec rm "
                                 "gadgets\"): error loading spec \"" + description + "\": "))
      << warned;
  // One line break in total means that the warning is a single line and that nothing else was
  // logged.
  EXPECT_EQ(std::count(warned.begin(), warned.end(), '\n'), 1) << warned;
  Kivo kivo(std::move(tree));
  // The broken specification costs just its own commands: the gadget group is missing as a whole,
  // while generated and custom commands are still there.
  EXPECT_EQ(CommandAt(kivo.root(), {"gadget"}), nullptr);
  EXPECT_NE(CommandAt(kivo.root(), {"space", "ls"}), nullptr);
  EXPECT_NE(CommandAt(kivo.root(), {"app", "ls"}), nullptr);
}

}  // namespace
}  // namespace kivo::builder
