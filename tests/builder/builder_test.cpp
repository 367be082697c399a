/*
 * Builds command trees from hand-made and generated operations and checks what users meet: command
 * names, flags, request bodies and operation listings. The first half feeds small Operation tables
 * through the tree or straight through the option sets, and compares the resulting JSON or error
 * text. Full runs go through RunLine, which attaches a fake session, executes one command line
 * with given standard input, and hands back the call that a FakeInvoker recorded in a Capture. The
 * last two tests dump whole trees to text with BuildAndDump and require the lazily made, indexed
 * and joined trees to equal one placed from the operations and built eagerly. Captures, loggers
 * and services are held by reference or pointer, so their owners have to outlive the run that uses
 * them.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>

#include "builder/custom.h"
#include "builder/tree.h"
#include "builder/tree_index.h"
#include "descriptions/descriptions.h"
#include "generated/iterator.h"
#include "internal/cmdutil/cmdutil.h"
#include "internal/services/services.h"
#include "tests/fakes/certs.h"
#include "tests/fakes/standard_input.h"

namespace kivo::builder {
namespace {

using cmd::L;

// Keeps the command pointer rather than its path, because CommandPath depends on the parents and
// those are not attached yet when Log is called. The pointers are not owned, so Listed may only be
// called while the commands exist.
class Rows final : public CommandLogger {
 public:
  void Log(std::string_view, std::string_view path, cli::Command* c) override {
    logged.push_back({std::string(path), c});
  }
  void LogExternal(std::string_view, std::string_view, std::string_view, cli::Command*) override {}
  std::vector<std::pair<std::string, cli::Command*>> logged;
  // Read when listed, as the operation listing does: commands are logged before they are attached.
  std::vector<std::string> Listed() const {
    // Rows come out in the order they stand in logged, without sorting, so a comparison against
    // Listed also checks the order of logging.
    std::vector<std::string> out;
    for (const auto& [path, c] : logged) out.push_back(path + " " + c->CommandPath());
    return out;
  }
};

// The path option shared by the operations with an {id} in their template. AsArgument makes it a
// positional word of the command line instead of a flag.
constexpr cmd::Option kArg[] = {
    {.Name = "id", .Typ = "string", .Path = L<"id">, .AsArgument = true, .Required = true}};

// Makes a GET operation without options. The words of name become the command path, so "a b c"
// asks for command c below b below a.
std::unique_ptr<cmd::Operation> Op(std::string_view name, std::string_view path,
                                   cmd::Strings deprecated = {}) {
  auto op = std::make_unique<cmd::Operation>();
  op->Name = name;
  op->PathTemplate = path;
  op->Method = "GET";
  op->ModuleName = "m";
  op->DeprecatedNames = deprecated;
  return op;
}

// Keeps the tree, its root and the log together for one test. Members are destroyed in reverse
// order, so the root goes before the tree that fills it.
struct Built {
  std::unique_ptr<Tree> tree = std::make_unique<Tree>();
  cli::Command root;
  Rows rows;
};

// Returns void because ASSERT_TRUE needs that. A failed assertion leaves only this helper, and the
// calling test goes on.
void Build(Built& b) {
  b.root.Use = "kivo";
  ASSERT_TRUE(b.tree->BuildCommands(b.root, &b.rows, nullptr, nullptr));
}

// Follows the words down from root and gives null once one is not found; the null is carried
// through the remaining words. An empty list gives root itself.
cli::Command* At(cli::Command& root, std::vector<std::string> words) {
  cli::Command* c = &root;
  for (auto& w : words) {
    c = c ? c->FindChild(w) : nullptr;
  }
  return c;
}

// The operations are added out of order on purpose: "a b c" comes before "a b", so b first exists
// as a mere group and must later become a command without losing its child c.
TEST(TreeTest, GroupsDeprecatedNamesAndByteOrder) {
  Built b;
  b.tree->AddOperation(Op("ls", "/c"));
  b.tree->AddOperation(Op("a b c", "/abc"));
  b.tree->AddOperation(Op("a b", "/ab"));  // placed after its own child: keeps it
  b.tree->AddOperation(Op("zam up create", "/up", L<"zam up">));
  b.tree->AddOperation(Op("Zed get", "/z", L<"zed-header">));
  Build(b);

  std::vector<std::string> top;
  for (auto* c : b.root.Commands()) top.push_back(c->Name());
  // Byte order puts capitals first: 'Z' is 0x5A and 'a' is 0x61, so "Zed" leads, while "zam" comes
  // before "zed-header".
  EXPECT_EQ(top, (std::vector<std::string>{"Zed", "a", "ls", "zam", "zed-header"}));

  cli::Command* a = At(b.root, {"a"});
  ASSERT_TRUE(a);
  EXPECT_FALSE(a->Annotations.contains("operation"));  // group
  cli::Command* ab = At(b.root, {"a", "b"});
  ASSERT_TRUE(ab);
  EXPECT_EQ(ab->Annotations["operation"], "/ab.GET");
  ASSERT_TRUE(At(b.root, {"a", "b", "c"}));

  // "zam up" is both the deprecated name of "zam up create" and the parent of that command. It has
  // to act as a hidden alias and still lead to its child.
  cli::Command* old = At(b.root, {"zam", "up"});
  ASSERT_TRUE(old);
  EXPECT_TRUE(old->Hidden);
  EXPECT_EQ(old->Deprecated, "Use \"zam up create\" instead.");
  ASSERT_TRUE(At(b.root, {"zam", "up", "create"}));  // still reachable below its old name
  cli::Command* one = At(b.root, {"zed-header"});
  ASSERT_TRUE(one && one->Hidden);

  // Force every command; the listing keeps the order of a full build whatever order they were made in.
  std::vector<cli::Command*> pending{&b.root};
  // The vector serves as a stack, so siblings are visited last to first. Commands made on demand
  // are thus made in another order than the one the listing must show.
  while (!pending.empty()) {
    auto* c = pending.back();
    pending.pop_back();
    for (auto* k : c->Commands()) pending.push_back(k);
  }
  // Five operations give seven rows: "zam up" and "zed-header" are deprecated names and add a row
  // each, with the path of the operation they stand for.
  EXPECT_EQ(b.rows.Listed(),
            (std::vector<std::string>{"/z kivo Zed get", "/ab kivo a b", "/abc kivo a b c", "/c kivo ls",
                                      "/up kivo zam up", "/up kivo zam up create", "/z kivo zed-header"}));
}

// An operation whose options cover lists, lists of lists, maps, unions, quoting, nullable
// companions and branches.
constexpr cmd::Option kBody[] = {
    {.Name = "tags", .Typ = "string", .Path = L<"tags", "[]">},
    {.Name = "rows", .Typ = "string", .Path = L<"rows", "[]", "[]">},
    {.Name = "labels", .Typ = "string", .Path = L<"labels", "{}">},
    {.Name = "mixed", .Typ = "string|bool|int|unknown", .Path = L<"mixed">},
    {.Name = "either", .Typ = "int|bool|float32", .Path = L<"either">},
    {.Name = "name", .Typ = "string", .Path = L<"name">},
    {.Name = "ratio", .Typ = "float32", .Path = L<"ratio">},
    {.Name = "big", .Typ = "int", .Path = L<"big">},
    {.Name = "trigger-null", .Typ = "null", .Path = L<"trigger">, .Nullable = true},
    {.Name = "trigger-at", .Typ = "string", .Path = L<"trigger", "at">, .Required = true},
    {.Name = "by-name", .Typ = "string", .Path = L<"sel", "-0", "name">},
    {.Name = "by-id", .Typ = "string", .Path = L<"sel", "-1", "id">},
    {.Name = "by-any", .Typ = "string", .Path = L<"sel", "-0,1", "any">},
};
// In the query a list is sent as one value joined with commas, where the same kind of path in a
// body makes a JSON array.
constexpr cmd::Option kQuery[] = {{.Name = "filter", .Typ = "string", .Path = L<"filter", "[]">},
                                  {.Name = "deep", .Typ = "bool", .Path = L<"deep">}};

// An operation that has a path argument, query flags and body flags at once. The option tables are
// namespace constants, so copies of the operation can go on referring to them.
cmd::Operation BodyOp() {
  cmd::Operation op;
  op.Name = "thing create";
  op.PathTemplate = "/api/v1/things/{id}";
  op.Method = "POST";
  op.ContentType = "application/json";
  op.Options.Path = kArg;
  op.Options.Query = kQuery;
  op.Options.Body = kBody;
  return op;
}

// One command line and its expected outcome: the exact JSON body, or a text starting with "error:
// " that holds the part of the message to look for.
struct Case {
  std::vector<std::string> args;
  std::string body;  // or the error
};

// Parses args into a new command and a new option set, so values from one case cannot reach the
// next. A failure while parsing flags and one while building the body both come back as "error: "
// plus the message, so a case need not say which stage refuses.
std::string BodyOf(const std::vector<std::string>& args) {
  static const cmd::Operation op = BodyOp();
  cli::Command c;
  c.Use = "create";
  auto options = BuildCommandOptions(op, nullptr, false);
  options->ConfigureOptions(c);
  std::ostringstream notices;
  if (auto s = c.Flags().Parse(args, notices); !s) return "error: " + s.error().message();
  auto body = options->Body(nullptr);
  if (!body) return "error: " + body.error().message();
  return *ReadBody(*body->body);
}

// For lists of lists, an empty value closes the inner list: "a", "", "b" gives [["a"],["b"]],
// whereas "a,b,c,d" stays in one inner list. In a map, a part without "=" reuses the key before
// it, so "a=1,2" sets a to "1" and then to "2"; with no earlier key, as in "1", it is an error. A
// plain string flag given twice keeps its first value.
TEST(OptionsTest, FlagValuesLandInTheTree) {
  // 9007199254740993 is 2^53 + 1, which a double cannot hold, so it comes out intact only if
  // integers never pass through floating point. The "-0" and "-1" path steps mark alternative
  // branches: by-name (0) and by-id (1) exclude each other, while by-any ("-0,1") belongs to both
  // and may go with by-id. These steps do not appear in the JSON. Likewise trigger-null sets
  // "trigger" itself, so it cannot stand beside trigger-at, which writes below it.
  const Case cases[] = {
      {{}, "{}"},
      {{"--tags", "a,b", "--tags", "c"}, R"({"tags":["a","b","c"]})"},
      {{"--rows", "a", "--rows", "", "--rows", "b"}, R"({"rows":[["a"],["b"]]})"},
      {{"--rows", "a,b,c,d"}, R"({"rows":[["a","b","c","d"]]})"},
      {{"--name", "x", "--name", "y"}, R"({"name":"x"})"},
      {{"--name", "'x'"}, R"({"name":"x"})"},
      {{"--name", "\"x\""}, R"({"name":"x"})"},
      {{"--name", "'"}, R"({"name":"'"})"},
      {{"--labels", "a=1,b=2"}, R"({"labels":{"a":"1","b":"2"}})"},
      {{"--labels", "a=1,2"}, R"({"labels":{"a":"2"}})"},
      {{"--labels", "1"}, "error: missing keys in \"1\", need 1, got 1, example-value: \"key=value\""},
      {{"--mixed", "5"}, R"({"mixed":5})"},
      {{"--mixed", "true"}, R"({"mixed":true})"},
      {{"--mixed", "abc"}, R"({"mixed":"abc"})"},
      {{"--mixed", R"({"k":1})"}, R"({"mixed":{"k":1}})"},
      // A union with neither string nor unknown among its types takes no text.
      {{"--either", "true"}, R"({"either":true})"},
      {{"--either", "abc"}, "error: expected value of either type int, bool or float32 but got string"},
      {{"--ratio", "0.1"}, R"({"ratio":0.1})"},
      {{"--big", "9007199254740993"}, R"({"big":9007199254740993})"},
      {{"--name", "<&>"}, R"({"name":"\u003c\u0026\u003e"})"},
      {{"--trigger-null"}, R"({"trigger":null})"},
      {{"--trigger-null", "--trigger-at", "x"},
       "error: incompatible options, cannot use \"trigger-at\" with another value for \"trigger\""},
      {{"--trigger-null=maybe"}, "error: null flag does not take a value"},
      {{"--by-name", "n", "--by-id", "i"},
       "error: incompatible options, cannot use \"by-id\" with \"by-name\""},
      {{"--by-any", "a", "--by-id", "i"}, R"({"sel":{"any":"a","id":"i"}})"},
      {{"--big", "x"}, "error: strconv.ParseInt: parsing \"x\": invalid syntax"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = c.args;
    std::string got = BodyOf(args);
    // Flag errors reach us wrapped by the parser's own words.
    if (c.body.starts_with("error: ") && got.starts_with("error: ")) {
      // substr(7) drops "error: ", and the rest may stand anywhere in the message. If only one
      // side is an error, the exact comparison below fails and shows both texts.
      EXPECT_NE(got.find(c.body.substr(7)), std::string::npos) << got;
    } else {
      // The first case has no arguments, so args[0] may not be read for it.
      EXPECT_EQ(got, c.body) << (args.empty() ? "" : args[0]);
    }
  }
}

// trigger-at is required, yet its parent "trigger" can be set to null as a whole. Validation must
// fail with no flags and pass once --trigger-null is given, as nothing can then be written below
// the null.
TEST(OptionsTest, NullCompanionSatisfiesTheRequiredFlagBelowIt) {
  const cmd::Operation op = BodyOp();
  cli::Command c;
  c.Use = "create";
  auto options = BuildCommandOptions(op, nullptr, false);
  options->ConfigureOptions(c);
  EXPECT_FALSE(c.ValidateRequiredFlags());
  std::ostringstream notices;
  ASSERT_TRUE(c.Flags().Parse({"--trigger-null"}, notices));
  EXPECT_TRUE(c.ValidateRequiredFlags());
  // The flag's type follows the path as well as Typ: "[]" makes a string option a "strings" flag
  // and "{}" a "key:string" flag. A null option shows as bool, being a switch without a value.
  EXPECT_EQ(c.Flags().Lookup("tags")->Value->Type(), "strings");
  EXPECT_EQ(c.Flags().Lookup("labels")->Value->Type(), "key:string");
  EXPECT_EQ(c.Flags().Lookup("trigger-null")->Value->Type(), "bool");
}

// A session whose invoker records the call.
struct Capture {
  // The call stays empty until Invoke is reached, which is how a test sees that a run was refused
  // earlier. The body's bytes are kept apart because reading them uses up the call's stream.
  std::optional<net::CallOptions> call;
  std::string body;
  std::vector<std::string> uploaded;
};

class FakeInvoker final : public Invoker {
 public:
  explicit FakeInvoker(Capture& c) : c_(c) {}
  Status Invoke(const context::Context&, net::CallOptions& call) override {
    // The body is read before the call is moved away. Afterwards call->Body in the capture only
    // tells whether there was a body; its content is in c_.body.
    if (call.Body) c_.body = *http::ReadAll(*call.Body);
    c_.call = std::move(call);
    return {};
  }
  Expected<std::string> UploadTemporaryContent(const context::Context&, net::CallOptions& call,
                                               bool) override {
    // Records the upload and answers with a fixed id, which the import test then expects in the
    // query as fileId=tmp-1.
    c_.uploaded.push_back(*http::ReadAll(*call.Body));
    return std::string("tmp-1");
  }

 private:
  Capture& c_;
};

// A session that accepts any server type and leaves paths as they are, so the captured path is the
// one the builder made. cloud_ alone decides whether input may be uploaded as temporary content.
class FakeSession final : public Session {
 public:
  FakeSession(Capture& c, bool cloud) : c_(c), cloud_(cloud) {}
  Status IsServerTypeSupported(std::string_view) override { return {}; }
  bool CanUploadToTCS() override { return cloud_; }
  std::string RewritePathForServerType(std::string p) override { return p; }
  Expected<std::shared_ptr<Invoker>> NewInvoker(const OutputFilters&) override {
    return std::make_shared<FakeInvoker>(c_);
  }
  bool Raw() override { return false; }
  int64_t Retries() override { return 2; }
  int64_t RetryIntervalSeconds() override { return 3; }
  Status Close() override { return {}; }

 private:
  Capture& c_;
  bool cloud_;
};

struct Run {
  Status status;
  Capture capture;
};

// Executes one command line on root with stdin_text as standard input. The session factory
// captures r by reference and the invoker writes into r.capture, so everything has to happen
// inside Execute. The services, streams and input are locals too, which is why they are set on
// root anew for every run.
Run RunLine(cli::Command& root, std::vector<std::string> args, std::string stdin_text, bool cloud = true) {
  Run r;
  services::Services run;
  run.new_session = [&r, cloud](cli::Command&) -> Expected<std::unique_ptr<Session>> {
    return std::make_unique<FakeSession>(r.capture, cloud);
  };
  fakes::StandardInput in(stdin_text);
  std::ostringstream out, err;
  root.SetArgs(std::move(args));
  root.SetOut(&out);
  root.SetErr(&err);
  // Keeps the error out of the output streams; the tests read it from the returned status.
  root.SilenceErrors = true;
  root.SilenceUsage = true;
  services::Attach(root, run);
  r.status = root.Execute();
  return r;
}

constexpr cmd::Option kImportQuery[] = {{.Name = "fileId", .Typ = "string", .Path = L<"fileId">}};
// C++ has no arrays of length zero, so this holds one unused element and the import operation
// takes a span of length 0 over it: a body without any option fields.
constexpr cmd::Option kEmpty[] = {{}};

// Follows the ways standard input is used: as a body under the flags, as further arguments, as an
// upload and as the raw body. The runs share one root, and the commands run twice here, get and
// import, are given no flags.
TEST(RunTest, RequestFromFlagsArgumentsAndInput) {
  static cmd::Operation create = BodyOp();
  static cmd::Operation get = [] {
    cmd::Operation op;
    op.Name = "thing get";
    op.PathTemplate = "/api/v1/things/{id}";
    op.Method = "GET";
    op.Options.Path = kArg;
    op.Deprecated = true;
    op.DeprecatedVersion = "2026-11";
    return op;
  }();
  static cmd::Operation import = [] {
    cmd::Operation op;
    op.Name = "app import";
    op.PathTemplate = "/api/v1/apps/import";
    op.Method = "POST";
    op.ContentType = "application/octet-stream";
    op.Options.Query = kImportQuery;
    op.Options.Body = std::span<const cmd::Option>(kEmpty, 0);
    return op;
  }();
  Tree tree;
  tree.AddOperation(std::make_unique<cmd::Operation>(create));
  tree.AddOperation(std::make_unique<cmd::Operation>(get));
  tree.AddOperation(std::make_unique<cmd::Operation>(import));
  cli::Command root;
  root.Use = "kivo";
  ASSERT_TRUE(tree.BuildCommands(root, nullptr, nullptr, nullptr));

  // Body options: piped input is the body the flags are laid over.
  auto r = RunLine(
      root, {"thing", "create", "a/b", "--name", "n", "--filter", "x,y", "--deep", "--trigger-at", "t"},
      R"({"name":"old","k":1})");
  ASSERT_TRUE(r.status) << r.status.error().message();
  ASSERT_TRUE(r.capture.call);
  // The slash inside the argument "a/b" goes into the path unescaped.
  EXPECT_EQ(r.capture.call->Path, "/api/v1/things/a/b");
  // Encode sorts by key, so deep comes before filter although it was given later. The list "x,y"
  // is one value, with its comma escaped as %2C.
  EXPECT_EQ(r.capture.call->Query.Encode(), "deep=true&filter=x%2Cy");
  // The flag replaces "old" with "n", k survives from the input, and trigger is added. Keys come
  // out sorted, not in input order.
  EXPECT_EQ(r.capture.body, R"({"k":1,"name":"n","trigger":{"at":"t"}})");
  EXPECT_EQ(r.capture.call->ContentType, "application/json");
  // The number comes from FakeSession::Retries, so this shows that the session's settings reach
  // the call.
  EXPECT_EQ(r.capture.call->Retries, 2);

  // No body options: piped lines are further arguments, so the count check sees them.
  r = RunLine(root, {"thing", "get"}, "id-7\n");
  ASSERT_TRUE(r.status) << r.status.error().message();
  EXPECT_EQ(r.capture.call->Path, "/api/v1/things/id-7");
  ASSERT_TRUE(r.capture.call->Deprecation);
  EXPECT_EQ(r.capture.call->Deprecation->Version, "2026-11");
  r = RunLine(root, {"thing", "get", "a"}, "b\n");
  ASSERT_FALSE(r.status);
  // The word from the command line comes first and the piped line follows it, so the count of 2
  // already includes the input.
  EXPECT_EQ(r.status.error().message(), "expected 1 arguments, got 2: [\"a\" \"b\"]");

  // Temporary content on the cloud: the input is uploaded and its id sent in the query.
  r = RunLine(root, {"app", "import"}, "APPBYTES");
  ASSERT_TRUE(r.status) << r.status.error().message();
  EXPECT_EQ(r.capture.uploaded, std::vector<std::string>{"APPBYTES"});
  EXPECT_EQ(r.capture.call->Query.Encode(), "fileId=tmp-1");
  // The bytes went out with the upload, so the call itself must carry only the id.
  EXPECT_FALSE(r.capture.call->Body);
  // Against an engine the input is the body.
  r = RunLine(root, {"app", "import"}, "APPBYTES", false);
  ASSERT_TRUE(r.status) << r.status.error().message();
  EXPECT_TRUE(r.capture.uploaded.empty());
  EXPECT_EQ(r.capture.body, "APPBYTES");
}

// An operation with body options can take its base body from --file or from standard input, but
// not from both. Both texts are valid JSON and the required flag is given, so the conflict is the
// only thing left to refuse.
TEST(RunTest, FileAndInputConflicts) {
  static cmd::Operation create = BodyOp();
  Tree tree;
  tree.AddOperation(std::make_unique<cmd::Operation>(create));
  cli::Command root;
  root.Use = "kivo";
  ASSERT_TRUE(tree.BuildCommands(root, nullptr, nullptr, nullptr));
  fakes::TempDir dir;
  std::string file = dir.Write("body.json", R"({"a":1,"b":2})");
  auto r = RunLine(root, {"thing", "create", "x", "--trigger-at", "t", "--file", file}, "{}");
  ASSERT_FALSE(r.status);
  EXPECT_EQ(r.status.error().message(), "invalid argument: cannot handle input from both stdin and file");
}

// Covers the kinds of form parts: plain scalars, a nested value sent as JSON text, and a binary
// option whose flag value is a file path.
constexpr cmd::Option kFormBody[] = {
    {.Name = "name", .Typ = "string", .Path = L<"name">},
    {.Name = "meta-tags", .Typ = "string", .Path = L<"meta", "tags", "[]">},
    {.Name = "data", .Typ = "binary", .Path = L<"data">},
    {.Name = "count", .Typ = "int", .Path = L<"count">},
};

TEST(RunTest, MultipartFormsSendFilesAsPartsInKeyOrder) {
  static cmd::Operation upload = [] {
    cmd::Operation op;
    op.Name = "thing upload";
    op.PathTemplate = "/api/v1/things";
    op.Method = "POST";
    op.ContentType = "multipart/form-data";
    op.Options.Body = kFormBody;
    return op;
  }();
  // Flag values live in the command's option sets for the one run of a process, so every run
  // gets commands of its own.
  struct Commands {
    // Declared before root so that it is destroyed after it.
    Tree tree;
    cli::Command root;
  };
  // Uses EXPECT_TRUE because an ASSERT cannot be used in a function that returns a value.
  auto fresh = [] {
    auto c = std::make_unique<Commands>();
    c->tree.AddOperation(std::make_unique<cmd::Operation>(upload));
    c->root.Use = "kivo";
    EXPECT_TRUE(c->tree.BuildCommands(c->root, nullptr, nullptr, nullptr));
    return c;
  };
  auto first = fresh();
  cli::Command& root = first->root;
  // A file option takes the place of the "file" flag.
  EXPECT_FALSE(At(root, {"thing", "upload"})->Flags().Lookup("file"));

  // The length is given because the bytes contain NULs; without it the string would end at the
  // first one, after 8 bytes. The 16 bytes are the PNG signature and the start of its first chunk,
  // enough for the part to be typed image/png.
  const std::string png("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16);
  fakes::TempDir dir;
  // The quotes in the name would end the filename parameter early if they were written as they
  // stand, so they must come out as %22.
  const std::string file = dir.Write("logo \"1\".png", png);
  // Piped input is not part of a form.
  auto r =
      RunLine(root, {"thing", "upload", "--name", "n", "--meta-tags", "x,y", "--data", file, "--count", "3"},
              "ignored");
  ASSERT_TRUE(r.status) << r.status.error().message();
  ASSERT_TRUE(r.capture.call);
  const std::string& type = r.capture.call->ContentType;
  ASSERT_TRUE(type.starts_with("multipart/form-data; boundary=")) << type;
  // The boundary is not known beforehand, so it is taken from the content type and used to build
  // the expected body.
  const std::string boundary = type.substr(type.find('=') + 1);
  EXPECT_EQ(boundary.size(), 60u);
  std::string escaped = file;
  escaped.replace(escaped.find("\"1\""), 3, "%221%22");
  // Parts follow the order of their keys (count, data, meta, name), not that of the flags, which
  // were given as name, meta-tags, data, count. The last boundary ends in "--". The nested meta
  // value is one part holding JSON text, though its type is text/plain.
  const std::string want =
      "--" + boundary + "\r\nContent-Disposition: form-data; name=\"count\"\r\n\r\n3\r\n" +  //
      "--" + boundary + "\r\nContent-Disposition: form-data; name=\"data\"; filename=\"" + escaped +
      "\"\r\nContent-Type: image/png\r\n\r\n" + png + "\r\n" +  //
      "--" + boundary +
      "\r\nContent-Disposition: form-data; name=\"meta\"\r\nContent-Type: text/plain; "
      "charset=utf-8\r\n\r\n{\"tags\":[\"x\",\"y\"]}\r\n" +  //
      "--" +
      boundary + "\r\nContent-Disposition: form-data; name=\"name\"\r\n\r\nn\r\n" +  //
      "--" + boundary + "--\r\n";
  EXPECT_EQ(r.capture.body, want);

  // Without any field there is no body and no content type.
  r = RunLine(fresh()->root, {"thing", "upload"}, "ignored");
  ASSERT_TRUE(r.status) << r.status.error().message();
  EXPECT_FALSE(r.capture.call->Body);
  EXPECT_EQ(r.capture.call->ContentType, "");

  // A file that cannot be opened is refused while the flags are read.
  r = RunLine(fresh()->root, {"thing", "upload", "--data", ::testing::TempDir() + "/no-such-file"}, "");
  EXPECT_FALSE(r.status);
  // The failure comes before the invoker is called, so nothing was captured.
  EXPECT_FALSE(r.capture.call);
}

// Dumps commands with their texts and flags, making every command on the way.
void Dump(cli::Command& c, std::string& out) {
  out += c.CommandPath() + "|" + c.Use + "|" + c.Short + "|" + c.Long + "|" + c.Deprecated + "|" +
         (c.Hidden ? "h" : "") + "\n";
  for (const auto& [k, v] : c.Annotations) out += "  @" + k + "=" + v + "\n";
  c.Flags().VisitAll([&](cli::Flag& f) {
    out +=
        "  --" + f.Name + " " + f.Value->Type() + " " + f.DefValue + " " + f.Usage + (f.Hidden ? " h" : "");
    // Only the first value of a flag annotation is written; the check for an empty list guards
    // v[0].
    for (const auto& [k, v] : f.Annotations) out += " @" + k + (v.empty() ? "" : "=" + v[0]);
    out += "\n";
  });
  // Asking for the children is what makes them in a lazy tree, so the recursion reaches commands
  // that did not exist when the build returned.
  for (auto* k : c.Commands()) Dump(*k, out);
}

// Every command of `tree` built, with its texts and flags, then the operation listing rows.
struct Dumped {
  std::string dump;
  std::string commands;  // the dump without the listing rows
  std::size_t rows = 0;
};
// SetEager has to come before BuildCommands. The root and the logger live only for this call, so
// everything worth comparing is copied into strings before it returns.
Dumped BuildAndDump(Tree& tree, bool eager) {
  // Made once and shared by all calls, so the trees compared get their texts from the same
  // describer.
  static const descriptions::Describer describer = descriptions::NewDescriber();
  tree.SetEager(eager);
  cli::Command root;
  root.Use = "kivo";
  auto listing = cmdutil::NewClogger();
  // Passes what the tree logs on to the Clogger. Inside this function the name hides cmd::L, the
  // path template.
  class L final : public CommandLogger {
   public:
    explicit L(cmdutil::Clogger& c) : c_(c) {}
    void Log(std::string_view m, std::string_view p, cli::Command* c) override { c_.Log(m, p, c); }
    void LogExternal(std::string_view m, std::string_view p, std::string_view f, cli::Command* c) override {
      c_.LogExternal(m, p, f, c);
    }
    cmdutil::Clogger& c_;
  } logger(*listing);
  Dumped out;
  auto s = tree.BuildCommands(root, &logger, &describer, nullptr);
  EXPECT_TRUE(s) << s.error().message();
  Dump(root, out.dump);
  // The order matters here: the dump makes the remaining commands, the copy is taken without
  // listing rows, and only then are the rows appended.
  out.commands = out.dump;
  out.dump += listing->String();
  out.rows = listing->Rows().size();
  return out;
}

// The tree a run uses (from the index built into the program, commands made on first need)
// holds exactly the commands, texts, flags and listing rows of the tree placed from every
// operation and built whole.
TEST(TreeTest, LazyAndIndexedBuildsEqualTheEagerBuild) {
  ASSERT_NE(index::BuiltInTreeIndex(), nullptr) << "the test program is linked with the index";
  struct Variant {
    const char* label;
    bool indexed;
    bool eager;
  };
  // The first variant is the baseline that the others are compared with, so it has to stay at
  // index 0.
  const Variant variants[] = {
      {"placed, built whole", false, true},
      {"placed, built on need", false, false},
      {"indexed, built on need", true, false},
      {"indexed, built whole", true, true},
  };
  Dumped built[std::size(variants)];
  for (std::size_t v = 0; v < std::size(variants); ++v) {
    std::unique_ptr<Tree> tree;
    if (variants[v].indexed) {
      tree = Tree::FromIndex(*index::BuiltInTreeIndex());
    } else {
      auto ops = generated::GetOperationIterator();
      auto placed = CreateCommandTree(*ops);
      ASSERT_TRUE(placed);
      tree = std::move(*placed);
    }
    built[v] = BuildAndDump(*tree, variants[v].eager);
    if (v == 0) continue;
    EXPECT_EQ(built[v].rows, built[0].rows) << variants[v].label;
    // Compares inside EXPECT_TRUE so that a mismatch prints only the labels; EXPECT_EQ would print
    // both dumps of the whole tree.
    EXPECT_TRUE(built[v].dump == built[0].dump) << variants[v].label << " differs from " << variants[0].label;
  }
  EXPECT_GE(built[0].rows, 1652u);  // every operation, plus its deprecated names
}

// With an API description added, the tree a run uses equals the one placed from every operation
// and built whole: added commands beside the built-in ones (numbered among them in the listing,
// with the edit their get and update make) join the indexed tree; added commands inside a
// built-in group make the run place the whole tree.
TEST(TreeTest, AddedDescriptionBuildsEqualTheEagerBuild) {
  ASSERT_NE(index::BuiltInTreeIndex(), nullptr) << "the test program is linked with the index";
  // A template in which SERVERS and PREFIX are replaced for each case. It declares three
  // operations (list, get and put); the edit command has no operation of its own here and comes
  // from the get and put pair.
  constexpr const char* kThings = R"(openapi: 3.0.0
info: {title: Things, version: "1"}
SERVERS
paths:
  PREFIX/things:
    get:
      summary: List things
      responses: {'200': {description: ok, content: {application/json: {schema: {type: object, properties: {data: {type: array, items: {type: object}}}}}}}}
  PREFIX/things/{id}:
    parameters: [{name: id, in: path, required: true, schema: {type: string}}]
    get:
      summary: Get a thing
      responses: {'200': {description: ok}}
    put:
      summary: Update a thing
      requestBody: {content: {application/json: {schema: {type: object, properties: {name: {type: string}}}}}}
      responses: {'200': {description: ok}}
)";
  // joins is the answer expected from JoinBesideIndex. An empty prefix puts the commands under a
  // new top-level "thing", which can stand beside the index; "/space" puts them inside the
  // existing space group, so the join is refused.
  struct Case {
    const char* label;
    const char* servers;
    const char* prefix;
    const char* added_path;  // a command the description adds
    bool joins;
  } const cases[] = {
      {"beside the built-in commands", R"(servers: [{url: "http://127.0.0.1:1/v1"}])", "", "thing edit", true},
      {"inside a built-in group", "", "/space", "space thing edit", false},
  };
  fakes::TempDir home_dir;
  const std::string& home = home_dir.path();
  // Points the program's home at the temporary directory and restores the old value, or its
  // absence, on every way out, including a failed ASSERT. The old value is copied into a string
  // because setenv may invalidate the pointer from getenv.
  struct HomeScope {
    std::optional<std::string> old;
    explicit HomeScope(const std::string& dir) {
      if (const char* v = std::getenv("KIVO_CLI_USER_HOME_DIR")) old = v;
      setenv("KIVO_CLI_USER_HOME_DIR", dir.c_str(), 1);
    }
    ~HomeScope() {
      if (old) {
        setenv("KIVO_CLI_USER_HOME_DIR", old->c_str(), 1);
      } else {
        unsetenv("KIVO_CLI_USER_HOME_DIR");
      }
    }
  } scope(home);
  std::filesystem::create_directories(home + "/.kivo");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    std::string text = kThings;
    text.replace(text.find("SERVERS"), 7, c.servers);
    // Replaces one occurrence at a time until none is left, which ends only because no prefix
    // contains the word PREFIX itself.
    for (std::size_t at; (at = text.find("PREFIX")) != std::string::npos;) text.replace(at, 6, c.prefix);
    // The temporary stream is closed at the end of the statement, so the file is complete before
    // anything reads it. The second case overwrites the files of the first.
    std::ofstream(home + "/things.yml") << text;
    std::ofstream(home + "/.kivo/specs.yml") << "things: " << home << "/things.yml\n";

    auto ops = generated::GetOperationIterator();
    auto placed = CreateCommandTree(*ops);
    ASSERT_TRUE(placed);
    const Dumped want = BuildAndDump(**placed, true);
    // Makes sure the description was really picked up; otherwise the comparisons below could pass
    // with no added commands at all. The "|" ends the command path in a dump line, so a longer
    // path does not match.
    ASSERT_NE(want.dump.find("kivo " + std::string(c.added_path) + "|"), std::string::npos);

    auto joined = Tree::FromIndex(*index::BuiltInTreeIndex());
    auto added = loadAddedOperations(*joined);
    ASSERT_TRUE(added);
    ASSERT_EQ(added->size(), 3u);
    EXPECT_EQ(joined->JoinBesideIndex(*added), c.joins);
    if (c.joins) {
      const Dumped got = BuildAndDump(*joined, false);
      EXPECT_EQ(got.rows, want.rows);
      EXPECT_TRUE(got.dump == want.dump) << "joined beside the index differs from the placed tree";
    } else {
      EXPECT_EQ(added->size(), 3u) << "a refused join keeps every operation";
    }
    for (bool eager : {false, true}) {
      // Goes through the entry point that chooses by itself between joining the index and placing
      // the whole tree, so both cases must give the same result here without the test picking a
      // way.
      auto run = CreateBuiltInCommandTree();
      ASSERT_TRUE(run);
      const Dumped got = BuildAndDump(**run, eager);
      EXPECT_EQ(got.rows, want.rows) << eager;
      EXPECT_TRUE(got.dump == want.dump) << "the run's tree differs from the placed tree, eager " << eager;
    }
    // A root that lists its added children from the listing index makes each of them, when a
    // walk needs it after all, as the placed tree does (made outside the operation listing).
    auto counted = Tree::FromIndex(*index::BuiltInTreeIndex());
    // These operations are loaded only to learn which top-level words they touch; the tree under
    // test is the new one below.
    auto again = loadAddedOperations(*counted);
    ASSERT_TRUE(again);
    ListingIndex listing;
    listing.touched = TouchedWords(*again);
    for (const std::string& word : listing.touched) {
      // A minimal listing entry for each touched word: a name and a group, with the other fields
      // left at their defaults. The name c hides the test case of the outer loop here.
      IndexedCommand& c = listing.commands.emplace_back();
      c.command.name = word;
      c.group = "admin";
    }
    auto listed = Tree::FromIndex(*index::BuiltInTreeIndex());
    // Has to come before BuildAndDump, which builds the commands from what the tree was told to
    // list.
    listed->ListFromListingIndex(std::move(listing));
    const Dumped got = BuildAndDump(*listed, false);
    // Compares commands instead of dump, leaving the listing rows out, since commands made from
    // the listing index are made outside the operation listing.
    EXPECT_TRUE(got.commands == want.commands) << "the tree listed from the index makes other commands";
  }
}

}  // namespace
}  // namespace kivo::builder
