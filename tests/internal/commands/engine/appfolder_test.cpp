/*
 * Checks how an app read from an engine is written out as a folder of text files, and how that
 * folder's config.yml is read back. The first groups call one helper at a time: file names,
 * replacing writes, the YAML and JSON formatters, the config reader and the worker pool. The last
 * group runs Unbuild over a real session with a fake engine and compares the bytes on disk, since
 * what it promises is mostly about files: what is replaced, what is kept after a failed read, and
 * what stays untouched outside the folder. Those tests share a fixture and follow one order: add
 * the app, open it, run, then often swap the app or the engine's answers and run again into the
 * same folder.
 */
#include "internal/commands/engine/engineutils/appfolder.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>
#include <sstream>

#include "internal/boot/boot.h"
#include "internal/log/log.h"
#include "platform/json/json.h"
#include "tests/fakes/certs.h"
#include "tests/fakes/fake_engine.h"

namespace kivo::engineutils {
namespace {

namespace fs = std::filesystem;
using fakes::EngineReply;
using fakes::EngineRequest;
using fakes::FakeEngine;
using fakes::TempDir;

// Binary mode keeps the bytes as they are on disk, so comparisons are exact. A file that can't be
// opened reads as an empty string, so a check that expects content fails on it rather than
// throwing.
std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Every regular file under root (relative path -> bytes); links are listed as "<link>".
std::map<std::string, std::string> Snapshot(const std::string& root) {
  std::map<std::string, std::string> out;
  // The iterator doesn't descend into linked folders by default, so a link to a folder appears as
  // one entry and its target's files stay out of the map. Plain folders get no entry, so an empty
  // one leaves no trace here.
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    std::string rel = fs::relative(e.path(), root).string();
    // Asked before is_regular_file, which follows links: in the other order a link to a file would
    // be recorded with its target's bytes and pass for a real file.
    if (e.is_symlink()) {
      out[rel] = "<link>";
    } else if (e.is_regular_file()) {
      out[rel] = ReadAll(e.path().string());
    }
  }
  return out;
}

// ---- names ----

TEST(AppFolderNames, FileNamesStayInsideTheObjectsFolder) {
  struct Case {
    std::string type, visualization, title, id, want;
  };
  // The name is type, visualization, title and id joined by hyphens, and an empty part still keeps
  // its hyphen, hence the double one after "sheet". A run of unwanted characters shrinks to one
  // hyphen, but a slash in a title counts as a hyphen of its own. So title "../../x" gives "----x"
  // (dots, slash, dots, slash), while the backslash form gives "-x", and so does an id:
  // "../../etc/passwd" becomes "-etc-passwd". Letters outside ASCII stay and are lowered; bytes
  // that aren't valid UTF-8 go the way of punctuation.
  const Case cases[] = {
      {"sheet", "", "Sales Overview", "aBc12", "objects/sheet--sales-overview-abc12.json"},
      {"barchart", "barchart", "Sales by Region / Year", "xYz9",
       "objects/barchart-barchart-sales-by-region---year-xyz9.json"},
      {"chart", "", "../../x", "id1", "objects/chart------x-id1.json"},
      {"chart", "", "..\\..\\x", "id1", "objects/chart---x-id1.json"},
      {"chart", "", "t", "../../etc/passwd", "objects/chart--t--etc-passwd.json"},
      {"../..", "/", ".", "..", "objects/---------.json"},
      {"chart", "", "Försäljning / År", "Ü1", "objects/chart--försäljning---år-ü1.json"},
      {"chart", "", "a\nb\tc\x01", "Z", "objects/chart--a-b-c--z.json"},
      {"chart", "", std::string("bad\xff\xfe utf8"), "k", "objects/chart--bad-utf8-k.json"},
      {"", "", "", "", "objects/---.json"},
      {"x", "", "snake_case-kept 42", "k", "objects/x--snake_case-kept-42-k.json"},
  };
  for (const auto& c : cases) {
    std::string got = buildEntityFilename("objects", c.type, c.visualization, c.title, c.id);
    EXPECT_EQ(got, c.want) << c.title << " / " << c.id;
    std::string name = got.substr(std::string("objects/").size());
    EXPECT_EQ(name.find('/'), std::string::npos) << got;
    EXPECT_EQ(name.find('\\'), std::string::npos) << got;
    // The 5 is the length of ".json". With no dot before the extension, no part of the name can
    // form "..".
    EXPECT_EQ(name.substr(0, name.size() - 5).find('.'), std::string::npos) << got;
  }
}

// Lowering the id as well as the title means that two distinct objects can end up with one file
// name. Unbuild has to settle that itself; ObjectsWhoseNamesCollideNeverShareTheFile covers how.
TEST(AppFolderNames, NamesThatDifferOnlyByCaseReduceToOneName) {
  EXPECT_EQ(buildEntityFilename("o", "sheet", "", "Sales", "ABC"),
            buildEntityFilename("o", "sheet", "", "sales", "abc"));
  // Letters are lowered one by one without regard to their place in the word: the last sigma
  // becomes the ordinary form, not the one Greek uses at the end of a word.
  EXPECT_EQ(SafeName("ÅÄÖ ΣΊΣΥΦΟΣ"), "åäö-σίσυφοσ");
}

TEST(AppFolderNames, DefaultFolderComesFromTheTitle) {
  // " (" is one run and gives one hyphen; ")" gives another, which then meets the hyphen of
  // "-unbuild", hence the two in a row. Slashes get no hyphen of their own here, so "../../"
  // shrinks to a single one, and an empty title leaves just the suffix.
  EXPECT_EQ(BuildRootFolderFromTitle("Sales Q1 (2024)"), "sales-q1-2024--unbuild");
  EXPECT_EQ(BuildRootFolderFromTitle("../../home"), "-home-unbuild");
  EXPECT_EQ(BuildRootFolderFromTitle(""), "-unbuild");
}

// ---- writing ----

class AppFolderWrite : public ::testing::Test {
 protected:
  TempDir dir_;
  std::string Path(const std::string& name) const { return dir_.path() + "/" + name; }
};

// Opening the path for writing would follow the link and truncate the victim. The write must put a
// new file in the link's place instead, so the check covers both ends: the victim's bytes and the
// kind of entry now at the path.
TEST_F(AppFolderWrite, APlantedLinkIsReplacedAndItsTargetUntouched) {
  TempDir outside;
  std::string victim = outside.Write("victim.txt", "precious");
  ASSERT_EQ(::symlink(victim.c_str(), Path("script.kas").c_str()), 0);
  ASSERT_TRUE(WriteFileReplacing(Path("script.kas"), "LOAD 1;"));
  EXPECT_EQ(ReadAll(victim), "precious");
  EXPECT_FALSE(fs::is_symlink(Path("script.kas")));
  EXPECT_EQ(ReadAll(Path("script.kas")), "LOAD 1;");
  // No temporary file is left beside it.
  EXPECT_EQ(Snapshot(dir_.path()).size(), 1u);
}

TEST_F(AppFolderWrite, ALinkedObjectsFolderBecomesARealFolder) {
  TempDir outside;
  ASSERT_EQ(::symlink(outside.path().c_str(), Path("objects").c_str()), 0);
  ASSERT_TRUE(MakeRealFolder(Path("objects")));
  EXPECT_FALSE(fs::is_symlink(Path("objects")));
  EXPECT_TRUE(fs::is_directory(Path("objects")));
  ASSERT_TRUE(WriteFileReplacing(Path("objects/a.json"), "{}"));
  EXPECT_TRUE(fs::is_empty(outside.path()));
}

TEST_F(AppFolderWrite, FilesGetTheUsualModeLessTheUmask) {
  for (mode_t mask : {mode_t{022}, mode_t{077}, mode_t{0}}) {
    // The umask belongs to the whole process, so it is put back before the ASSERT below, which
    // returns from the test on failure and would otherwise leave the changed mask to the tests
    // that run after.
    mode_t old = ::umask(mask);
    Status st = WriteFileReplacing(Path("f.json"), "[]");
    ::umask(old);
    ASSERT_TRUE(st) << st.error().message();
    struct stat sb {};
    ASSERT_EQ(::stat(Path("f.json").c_str(), &sb), 0);
    // 07777 cuts off the file type bits that st_mode also carries. The expected modes are 0644,
    // 0600 and 0666 for the three masks. Because the same path is written in each round, the mode
    // has to come from the new write and not from the file that was there before.
    EXPECT_EQ(sb.st_mode & 07777, 0666 & ~mask) << std::oct << mask;
  }
}

// The parent folder isn't created on the way: the caller has to make it first, and gets the
// system's reason in the error if it didn't.
TEST_F(AppFolderWrite, AFailedWriteIsAnErrorAndLeavesNothing) {
  Status st = WriteFileReplacing(Path("missing/f.json"), "x");
  ASSERT_FALSE(st);
  EXPECT_NE(st.error().message().find("no such file or directory"), std::string::npos)
      << st.error().message();
  EXPECT_TRUE(fs::is_empty(dir_.path()));
}

// ---- connections.yml ----

std::string ReadBackConnections(const TempDir& dir, const std::string& text, boot::ConnectionsConfig* out) {
  // Returns an empty string on success and the reader's error otherwise, so that a caller can
  // assert on the text and see the reason. The file goes through the same boot reader that loads a
  // connections file, which makes this a round trip rather than a comparison with expected YAML.
  std::string path = dir.Write("connections.yml", text);
  auto config = boot::ReadConnectionsFile(path);
  if (!config) return config.error().message();
  *out = *config;
  return "";
}

pavo::Connection Conn(std::string name, std::string type, std::string cs, std::string user = "") {
  pavo::Connection c;
  c.kId = "id-" + name;
  c.kName = std::move(name);
  c.kType = std::move(type);
  c.kConnectionString = std::move(cs);
  c.kUserName = std::move(user);
  // A marker that must not turn up in the output: the layout test expects an empty password value,
  // and the round trip below expects to read back an empty one.
  c.kPassword = "never written";
  return c;
}

TEST(AppFolderConnections, LayoutOfFolderAndOtherConnections) {
  // The top key is written even for an empty list, so the file still has its one expected entry.
  EXPECT_EQ(ConnectionsYaml({}), "connections:\n");
  EXPECT_EQ(ConnectionsYaml({Conn("warehouse", "folder", "C:\\data\\warehouse"),
                             Conn("sales-db", "custom-provider", "CUSTOM CONNECT TO x", "reader")}),
            "connections:\n"
            "  warehouse:\n"
            "    type: folder\n"
            "    connectionstring: C:\\data\\warehouse\n"
            "  sales-db:\n"
            "    type: custom-provider\n"
            "    connectionstring: CUSTOM CONNECT TO x\n"
            "    username: reader\n"
            "    password: \n");
}

TEST(AppFolderConnections, NoValueFromTheAppCanAddKeysOrConnections) {
  // Values that YAML would take for something else if they were written bare: new keys, comments,
  // anchors, tags, block scalars, document marks, or a boolean, number or null. Leading and
  // trailing blanks and line breaks are here because plain scalars lose or fold them.
  const std::string hostile[] = {"a\n  injected:\n    type: folder",
                                 "x: y",
                                 "v # comment",
                                 "&anchor",
                                 "*alias",
                                 "!tag",
                                 "| block",
                                 "> folded",
                                 "'single",
                                 "\"double",
                                 "%directive",
                                 "@at",
                                 "{a: b}",
                                 "[a, b]",
                                 "- item",
                                 "? key",
                                 "true",
                                 "123",
                                 "0x1F",
                                 "null",
                                 "~",
                                 "yes",
                                 "  leading",
                                 "trailing ",
                                 "tab\there",
                                 "line\r\nbreak",
                                 "---",
                                 "...",
                                 "back\\slash \"q\"",
                                 "unicodé ✓"};
  TempDir dir;
  for (const std::string& v : hostile) {
    // Each value is tried in every text field, including the connection name, which is a YAML key
    // and needs quoting as much as the values do. The prefix keeps the two names apart; with equal
    // names the second connection would be dropped.
    std::vector<pavo::Connection> list = {Conn("n " + v, v, v, v), Conn(v, "folder", v)};
    if (v == "n " + v) list.pop_back();
    std::string text = ConnectionsYaml(list);
    boot::ConnectionsConfig config;
    ASSERT_EQ(ReadBackConnections(dir, text, &config), "") << text;
    // The count is what shows that nothing was injected: a value that broke out of its scalar
    // could add a third connection and still leave the first two readable.
    ASSERT_EQ(config.Connections.size(), 2u) << text;
    // Read back in the order written.
    EXPECT_EQ(config.Connections[0].first, "n " + v) << text;
    EXPECT_EQ(config.Connections[1].first, v) << text;
    const auto& a = config.Connections[0].second;
    EXPECT_EQ(a.Type, v) << text;
    EXPECT_EQ(a.ConnectionString, v) << text;
    EXPECT_EQ(a.Username, v) << text;
    EXPECT_EQ(a.Password, "") << text;
    const auto& b = config.Connections[1].second;
    EXPECT_EQ(b.Type, "folder") << text;
    EXPECT_EQ(b.ConnectionString, v) << text;
  }
}

// The first connection keeps the name, since a YAML mapping can't hold the same key twice. The
// dropped name comes back through the optional second argument, so that a caller can report it.
TEST(AppFolderConnections, ASecondConnectionOfOneNameIsDroppedAndNamed) {
  std::vector<std::string> dropped;
  std::string text =
      ConnectionsYaml({Conn("db", "folder", "first"), Conn("db", "folder", "second")}, &dropped);
  EXPECT_EQ(text, "connections:\n  db:\n    type: folder\n    connectionstring: first\n");
  EXPECT_EQ(dropped, std::vector<std::string>{"db"});
}

// ---- app-properties.json and the lists ----

TEST(AppFolderAppProperties, KeepsTheSubsetInItsOrder) {
  auto text = FormatAppProperties(
      R"j({"published":true,"extra":{"a":1},"kTitle":"S <&> Q","kThumbnail":{"kUrl":"/t.png","x":1},)j"
      R"j("kHasSectionAccess":false,"description":"d","kMigrationHash":"","spaceId":"","hassectionaccess":false,)j"
      R"j("kLastReloadTime":"2024-01-01T00:00:00Z","kSavedInProductVersion":"14.1","kUsage":"ANALYTICS"})j");
  ASSERT_TRUE(text) << text.error().message();
  EXPECT_EQ(*text,
            "{\n"
            "  \"kTitle\": \"S \\u003c\\u0026\\u003e Q\",\n"
            "  \"kLastReloadTime\": \"2024-01-01T00:00:00Z\",\n"
            "  \"kSavedInProductVersion\": \"14.1\",\n"
            "  \"kThumbnail\": {\n"
            "    \"kUrl\": \"/t.png\"\n"
            "  },\n"
            "  \"description\": \"d\",\n"
            "  \"kUsage\": \"ANALYTICS\",\n"
            "  \"published\": true,\n"
            "  \"hassectionaccess\": false\n"
            "}");
  // These four keys are written even when the app has none of them; the others appear just when
  // they hold something.
  auto empty = FormatAppProperties("{}");
  ASSERT_TRUE(empty);
  EXPECT_EQ(*empty,
            "{\n  \"description\": \"\",\n  \"kUsage\": \"\",\n  \"published\": false,\n  "
            "\"hassectionaccess\": false\n}");
}

TEST(AppFolderAppProperties, MalformedPropertiesAreRefused) {
  // A wrong top-level type, a wrong type for a known key, cut-off JSON and empty text must fail
  // alike, with no partly filled result. Unbuild relies on this to keep the earlier file when the
  // engine's answer can't be used.
  for (std::string raw : {"[1]", R"j({"kTitle":5})j", R"j({"published":"yes"})j", "{", ""}) {
    auto text = FormatAppProperties(raw);
    ASSERT_FALSE(text) << raw;
    // rfind with position 0 can match at the start only, so this asks whether the message begins
    // with that text.
    EXPECT_EQ(text.error().message().rfind("could not interpret app-properties: ", 0), 0u)
        << text.error().message();
  }
}

TEST(AppFolderLists, EngineOrderIndentationAndEscapes) {
  // The number beside each item is its place in the engine's listing, and it alone decides the
  // order: given as 2, 0, 1, the items come out as a, [], b. Parallel reads can thus finish in
  // whatever order they like. Values are re-indented but not re-parsed into numbers, so 1.50 keeps
  // its last zero, and U+2028 is written as an escape.
  auto text = FormatEntityList({{R"j({"kInfo":{"kId":"b"},  "x":"<a & b>"})j", 2},
                                {"{\"kInfo\":{\"kId\":\"a\"},\"s\":\"\xE2\x80\xA8\",\"n\":1.50}", 0},
                                {"[]", 1}});
  ASSERT_TRUE(text) << text.error().message();
  EXPECT_EQ(*text,
            "[\n"
            "  {\n"
            "    \"kInfo\": {\n"
            "      \"kId\": \"a\"\n"
            "    },\n"
            "    \"s\": \"\\u2028\",\n"
            "    \"n\": 1.50\n"
            "  },\n"
            "  [],\n"
            "  {\n"
            "    \"kInfo\": {\n"
            "      \"kId\": \"b\"\n"
            "    },\n"
            "    \"x\": \"\\u003ca \\u0026 b\\u003e\"\n"
            "  }\n"
            "]");
  EXPECT_EQ(*FormatEntityList({}), "[]");
  // One item that isn't valid JSON fails the whole list, so a file with a gap or broken text isn't
  // produced.
  EXPECT_FALSE(FormatEntityList({{"{\"a\":", 0}}));
}

// ---- config.yml ----

TEST(AppFolderConfigFile, PathsAndPatternsResolveFromTheFolderNotTheWorkingFolder) {
  TempDir dir;
  fs::create_directories(dir.path() + "/app/objects");
  // b1.json is both named outright and matched by b*.json. The expected list below holds it twice:
  // entries are expanded in order and duplicates are kept.
  dir.Write("app/config.yml", std::string(kConfigText) + "bookmarks:\n  - b1.json\n  - b*.json\n");
  for (const char* f :
       {"app/dimensions.json", "app/measures.json", "app/objects/s.json", "app/objects/a.json",
        "app/objects/.hidden.json", "app/objects/n.txt", "app/b1.json", "app/b2.json"}) {
    dir.Write(f, "[]");
  }
  // The working folder is shared by the whole process, so resolving paths by switching to the
  // config's folder would disturb other threads. Comparing it before and after rules that out.
  std::string before = fs::current_path().string();
  auto config = ReadAppFolderConfig(dir.path() + "/app/config.yml");
  EXPECT_EQ(fs::current_path().string(), before);
  ASSERT_TRUE(config) << config.error().message();
  std::string app = dir.path() + "/app/";
  EXPECT_EQ(config->script, app + "script.kas");
  EXPECT_EQ(config->connections, app + "connections.yml");
  EXPECT_EQ(config->app_properties, app + "app-properties.json");
  EXPECT_EQ(config->dimensions, std::vector<std::string>{app + "dimensions.json"});
  EXPECT_EQ(config->measures, std::vector<std::string>{app + "measures.json"});
  EXPECT_TRUE(config->variables.empty());  // variables.json does not exist: the kind is skipped
  // Matches come back sorted, not in the order the files were created; a name with a leading dot
  // counts as a match, and n.txt doesn't.
  EXPECT_EQ(config->objects, (std::vector<std::string>{app + "objects/.hidden.json", app + "objects/a.json",
                                                       app + "objects/s.json"}));
  EXPECT_EQ(config->bookmarks, (std::vector<std::string>{app + "b1.json", app + "b1.json", app + "b2.json"}));

  // The open bracket makes the pattern malformed. That is an error and not an empty match, and the
  // message quotes the pattern as the config has it, without the folder put in front.
  dir.Write("app/config.yml", "objects: \"objects/[\"\n");
  auto bad = ReadAppFolderConfig(dir.path() + "/app/config.yml");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message(), "could not interpret glob pattern 'objects/[': syntax error in pattern");
}

// ---- the bounded pool ----

TEST(AppFolderPool, RunsEveryItemOnceOnAtMostTheGivenWorkers) {
  for (size_t workers : {size_t{1}, size_t{3}, size_t{64}}) {
    // peak is the highest number of callbacks seen running at once, seen holds the indexes handed
    // out, and threads the workers that took them. They are read without the lock after
    // ForEachBounded returns, which is sound because the pool has finished its work by then.
    std::atomic<int> running{0}, peak{0};
    std::mutex mu;
    std::multiset<size_t> seen;
    std::set<std::thread::id> threads;
    ForEachBounded(200, workers, [&](size_t i) {
      int now = ++running;
      // Raises peak to now unless it is already that high. A failed exchange loads the current
      // value into p, so the loop ends either when this thread has stored its number or when
      // another has stored one at least as large.
      for (int p = peak.load(); now > p && !peak.compare_exchange_weak(p, now);) {
      }
      {
        std::lock_guard lock(mu);
        // A multiset, so that an index handed out twice shows up in the counts; a plain set would
        // hide it.
        seen.insert(i);
        threads.insert(std::this_thread::get_id());
      }
      // Gives other workers a chance to run while this one still counts as running, which makes an
      // overlap beyond the bound more likely to be caught.
      std::this_thread::yield();
      --running;
    });
    EXPECT_EQ(seen.size(), 200u);
    for (size_t i = 0; i < 200; ++i) EXPECT_EQ(seen.count(i), 1u) << i;
    EXPECT_LE(static_cast<size_t>(peak.load()), workers);
    EXPECT_LE(threads.size(), workers);
  }
}

// ---- unbuild against the fake engine ----

class RecordingWriter : public log::Writer {
 public:
  // Unbuild reads entities in parallel and its tasks may log at the same time, so appending and
  // copying the text both take the lock. Text hands out a copy for the same reason.
  void Write(std::string_view line) override {
    std::lock_guard lock(mu_);
    text_ += line;
  }
  std::string Text() const {
    std::lock_guard lock(mu_);
    return text_;
  }

 private:
  mutable std::mutex mu_;
  std::string text_;
};

struct TestMode : log::PrintMode {
  bool BashMode() const override { return false; }
  bool JsonMode() const override { return false; }
  bool QuietMode() const override { return false; }
  std::ostream& Stderr() const override { return std::cerr; }
  std::ostream& Stdout() const override { return std::cout; }
  bool TrafficMode() const override { return false; }
  bool VerboseMode() const override { return true; }
};

// A small app of every exported kind, with listing order, escapes and a sheet with children.
FakeEngine::App SourceApp() {
  FakeEngine::App app;
  app.id = "src";
  app.title = "Sales Q1 (2024)";
  // The non-ASCII letters and <&> must reach script.kas byte for byte. The escaping applied to the
  // JSON files would damage a script.
  app.script = "// Försäljning <&>\nLOAD 1 AS x AUTOGENERATE 1;\n";
  app.properties =
      R"j({"kTitle":"Sales Q1 (2024)","kLastReloadTime":"2024-01-01T00:00:00Z","extra":1,"description":"d","published":false})j";
  app.connections.push_back({
      {"kId", "conn-1"}, {"kName", "a-folder"}, {"kType", "folder"}, {"kConnectionString", "/data"}});
  app.connections.push_back({{"kId", "conn-2"},
                               {"kName", "b-db"},
                               {"kType", "custom"},
                               {"kConnectionString", "CUSTOM CONNECT TO \"provider=custom;\""},
                               {"kUserName", "reader"}});
  auto& e = app.entities;
  // Entities are filed by kind and then by the id the engine looks them up with. An empty parent
  // makes a top-level object; c1 and c2 name aBc12 as theirs and so belong inside that sheet.
  auto add = [&](const char* kind, const char* id, const char* type, std::string props,
                 std::string parent = "") {
    e[kind][id] = FakeEngine::Entity{type, std::move(props), std::move(parent)};
  };
  add("dimension", "d1", "dimension",
      R"j({"kInfo":{"kId":"d1","kType":"dimension"},"kDim":{"title":"Region <1>"}})j");
  add("dimension", "d2", "dimension",
      R"j({"kInfo":{"kId":"d2","kType":"dimension"},"kDim":{"title":"Year"}})j");
  add("measure", "m1", "measure",
      R"j({"kInfo":{"kId":"m1","kType":"measure"},"kMeasure":{"kDef":"Sum(x)"}})j");
  add("measure", "m2", "measure",
      R"j({"kInfo":{"kId":"m2","kType":"measure"},"kMeasure":{"kDef":"Avg(x)"}})j");
  // Variables are filed under their name, vA, and not under their kId, v-a, because they are
  // looked up through GetVariableByName. The handler that breaks vB in a later test depends on
  // this.
  add("variable", "vA", "variable",
      R"j({"kInfo":{"kId":"v-a","kType":"variable"},"kName":"vA","kDefinition":"1"})j");
  add("variable", "vB", "variable",
      R"j({"kInfo":{"kId":"v-b","kType":"variable"},"kName":"vB","kDefinition":"2"})j");
  add("object", "aBc12", "sheet",
      R"j({"kInfo":{"kId":"aBc12","kType":"sheet"},"kMetaDef":{"title":"Sales Overview"}})j");
  add("object", "c1", "barchart",
      R"j({"kInfo":{"kId":"c1","kType":"barchart"},"visualization":"barchart","kMetaDef":{"title":"C1"}})j",
      "aBc12");
  add("object", "c2", "table", R"j({"kInfo":{"kId":"c2","kType":"table"},"kMetaDef":{"title":"C2"}})j",
      "aBc12");
  add("object", "xYz9", "barchart",
      R"j({"kInfo":{"kId":"xYz9","kType":"barchart"},"visualization":"barchart","kMetaDef":{"title":"Försäljning / År"}})j");
  add("object", "evil", "chart",
      R"j({"kInfo":{"kId":"evil","kType":"chart"},"kMetaDef":{"title":"../../evil"}})j");
  // No file for bookmarks is among the names expected from an unbuild, so this one shows that the
  // kind is left out of the export.
  add("bookmark", "b1", "bookmark", R"j({"kInfo":{"kId":"b1","kType":"bookmark"}})j");
  return app;
}

class UnbuildTest : public ::testing::Test {
 protected:
  void SetUp() override {
    log::Start(writer_);
    log::Init(mode_);
  }
  void TearDown() override {
    // global_ is still empty if Open failed at dialling, and there is nothing to disconnect then.
    if (global_.object()) global_.DisconnectFromServer();
    // writer_ dies with the fixture, so logging has to be pointed elsewhere before that; a later
    // log line would otherwise go to a destroyed object.
    log::Start(log::StderrWriter());
  }
  // A failed ASSERT in here leaves this helper but not the test that called it, which goes on with
  // an empty doc_. The first failure reported is then the one to look at.
  void Open(const std::string& id) {
    auto g = pavo::Dialer{}.Dial(ctx_, engine_.Url(), {});
    ASSERT_TRUE(g) << g.error().message();
    global_ = *g;
    auto d = global_.OpenDoc(ctx_, id, true);
    ASSERT_TRUE(d) << d.error().message();
    doc_ = *d;
  }
  Status Run(const std::string& folder) { return Unbuild(ctx_, doc_, global_, folder); }
  std::string Log() const { return writer_.Text(); }

  RecordingWriter writer_;
  TestMode mode_;
  // Members are destroyed in reverse order, so doc_, global_ and ctx_ go before the engine they
  // talk to, and the engine goes before writer_.
  FakeEngine engine_;
  pavo::Context ctx_;
  pavo::Global global_;
  pavo::Doc doc_;
  TempDir dir_;
};

TEST_F(UnbuildTest, WritesTheFolderAsDocumented) {
  engine_.AddApp(SourceApp());
  Open("src");
  // The folder doesn't exist yet, so Run has to create it. It sits one level below dir_ so that
  // the loop at the end of the test can see anything written beside it.
  std::string folder = dir_.path() + "/out";
  Status st = Run(folder);
  ASSERT_TRUE(st) << st.error().message() << "\n" << Log();
  auto files = Snapshot(folder);
  std::set<std::string> names;
  for (const auto& [n, c] : files) names.insert(n);
  EXPECT_EQ(names,
            (std::set<std::string>{
                "app-properties.json", "config.yml", "connections.yml", "dimensions.json", "measures.json",
                "objects/barchart-barchart-försäljning---år-xyz9.json", "objects/chart------evil-evil.json",
                "objects/sheet--sales-overview-abc12.json", "script.kas", "variables.json"}));
  EXPECT_EQ(files["config.yml"], kConfigText);
  EXPECT_EQ(files["script.kas"], SourceApp().script);
  EXPECT_EQ(files["connections.yml"],
            "connections:\n  a-folder:\n    type: folder\n    connectionstring: /data\n"
            "  b-db:\n    type: custom\n    connectionstring: CUSTOM CONNECT TO \"provider=custom;\"\n"
            "    username: reader\n    password: \n");
  EXPECT_EQ(files["dimensions.json"],
            "[\n  {\n    \"kInfo\": {\n      \"kId\": \"d1\",\n      \"kType\": \"dimension\"\n    },\n"
            "    \"kDim\": {\n      \"title\": \"Region \\u003c1\\u003e\"\n    }\n  },\n"
            "  {\n    \"kInfo\": {\n      \"kId\": \"d2\",\n      \"kType\": \"dimension\"\n    },\n"
            "    \"kDim\": {\n      \"title\": \"Year\"\n    }\n  }\n]");
  EXPECT_NE(files["variables.json"].find("\"kName\": \"vA\""), std::string::npos);
  // Position in the text stands for order in the list: vA has to come before vB, as the engine
  // lists them.
  EXPECT_LT(files["variables.json"].find("vA"), files["variables.json"].find("vB"));
  EXPECT_EQ(files["app-properties.json"],
            "{\n  \"kTitle\": \"Sales Q1 (2024)\",\n  \"kLastReloadTime\": \"2024-01-01T00:00:00Z\",\n"
            "  \"description\": \"d\",\n  \"kUsage\": \"\",\n  \"published\": false,\n  "
            "\"hassectionaccess\": false\n}");
  // The sheet is its full tree with the charts inside; the charts get no files of their own.
  const std::string& sheet = files["objects/sheet--sales-overview-abc12.json"];
  std::set<std::string> keys;
  // If the sheet isn't valid JSON, or the file is absent and reads as empty, value_or yields no
  // members and the comparison below fails with the text printed.
  for (const auto& m : json::Members(sheet).value_or(std::vector<json::Member>{})) keys.insert(m.key);
  EXPECT_EQ(keys, (std::set<std::string>{"kChildren", "kProperty"})) << sheet;
  EXPECT_NE(sheet.find("\"kId\": \"c1\""), std::string::npos);
  EXPECT_NE(sheet.find("\"kId\": \"c2\""), std::string::npos);
  // A top-level object without children is its plain properties.
  EXPECT_EQ(files["objects/chart------evil-evil.json"].rfind("{\n  \"kInfo\"", 0), 0u);
  // SourceApp has an object titled "../../evil". A name that kept its dots and slashes could climb
  // out of the output folder, and would then turn up here as a path with another beginning.
  for (const auto& e : fs::recursive_directory_iterator(dir_.path())) {
    EXPECT_EQ(e.path().string().rfind(folder, 0), 0u) << e.path();
  }
}

TEST_F(UnbuildTest, AnEmptyAppGivesEmptyListsAndNoConnections) {
  FakeEngine::App app;
  app.id = "empty";
  engine_.AddApp(app);
  Open("empty");
  // An app without entities is a success, and its lists are written as "[]". That is different
  // from a failed listing, where the earlier files have to stay.
  ASSERT_TRUE(Run(dir_.path()));
  auto files = Snapshot(dir_.path());
  EXPECT_EQ(files["dimensions.json"], "[]");
  EXPECT_EQ(files["measures.json"], "[]");
  EXPECT_EQ(files["variables.json"], "[]");
  EXPECT_EQ(files["connections.yml"], "connections:\n");
  // The objects folder is made only when there is an object to put in it.
  EXPECT_FALSE(fs::exists(dir_.path() + "/objects"));
}

TEST_F(UnbuildTest, AFailedReadKeepsTheEarlierFileAndFailsTheRun) {
  engine_.AddApp(SourceApp());
  Open("src");
  ASSERT_TRUE(Run(dir_.path()));
  auto before = Snapshot(dir_.path());

  // From here on the second run meets five failures: script, connections, one measure, one
  // variable and the app properties. A file whose data couldn't be read in full must keep its
  // earlier content, because a shorter or empty one would look like a complete export.
  engine_.Handle("GetScript", [](const EngineRequest&) { return EngineReply::Error(2, "", "Script busy"); });
  engine_.Handle("GetConnections",
                 [](const EngineRequest&) { return EngineReply::Error(2, "", "No access"); });
  // m2 is found but its properties cannot be read; vB cannot be looked up.
  engine_.Handle("GetMeasure", [](const EngineRequest& r) {
    // The lookup succeeds but hands out a handle the engine hasn't opened, so the next call, which
    // reads the properties, is the one that fails. Pass leaves other ids to the engine's normal
    // answer.
    if (r.params[0] == "m2")
      return EngineReply::Result(
          R"j({"kReturn":{"kType":"GenericMeasure","kHandle":9999,"kGenericId":"m2"}})j");
    return EngineReply::Pass();
  });
  engine_.Handle("GetVariableByName", [](const EngineRequest& r) {
    if (r.params[0] == "vB") return EngineReply::Error(2, "vB", "Busy");
    return EngineReply::Pass();
  });
  // Here the call itself succeeds and the content is unusable, an array where an object belongs.
  // The failure comes from FormatAppProperties, as its message in the log shows.
  engine_.Handle("GetAppProperties",
                 [](const EngineRequest&) { return EngineReply::Result(R"j({"kProp":[1]})j"); });
  // Change the app so that a write would show.
  auto app = SourceApp();
  app.script = "changed";
  app.entities["measure"]["m1"].properties = R"j({"kInfo":{"kId":"m1","kType":"measure"},"changed":1})j";
  app.entities["dimension"]["d1"].properties = R"j({"kInfo":{"kId":"d1","kType":"dimension"},"changed":1})j";
  // Adding an app with an id already in use replaces its content under the document that is open,
  // so the second Run reads the new version through the same session.
  engine_.AddApp(app);

  Status st = Run(dir_.path());
  ASSERT_FALSE(st);
  // The run doesn't stop at the first failure. It exports what it can, counts each item it
  // couldn't, and reports the sum at the end.
  EXPECT_EQ(st.error().message(), "could not export 5 item(s) of the app to " + dir_.path()) << Log();
  auto after = Snapshot(dir_.path());
  for (const char* kept :
       {"script.kas", "connections.yml", "measures.json", "variables.json", "app-properties.json"}) {
    // m1 was read without trouble and has changed, yet measures.json stays as it was: one
    // unreadable measure holds back the whole list.
    EXPECT_EQ(after[kept], before[kept]) << kept;
  }
  EXPECT_NE(after["dimensions.json"], before["dimensions.json"]);  // every dimension was read
  std::string log = Log();
  for (const char* line : {"Error: could not read the load script, kept the earlier",
                           "Error: could not read the data connections, kept the earlier",
                           "Error: could not export measure m2: ", "Error: could not export variable vB: ",
                           "Error: Failed to export app-properties: could not interpret app-properties: "}) {
    EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;
  }
}

TEST_F(UnbuildTest, AFailedListingKeepsEveryListFile) {
  engine_.AddApp(SourceApp());
  Open("src");
  ASSERT_TRUE(Run(dir_.path()));
  auto before = Snapshot(dir_.path());
  // Without a listing the run can't tell an empty app from one it couldn't see. Writing "[]" would
  // wipe the exported lists, so the run fails and the folder must stay identical, down to the set
  // of files.
  engine_.Handle("GetAllInfos", [](const EngineRequest&) { return EngineReply::Error(5, "", "Busy"); });
  engine_.Handle("CreateSessionObject",
                 [](const EngineRequest&) { return EngineReply::Error(5, "", "Busy"); });
  ASSERT_FALSE(Run(dir_.path()));
  auto after = Snapshot(dir_.path());
  EXPECT_EQ(after, before);
}

TEST_F(UnbuildTest, AnEntityOfUnknownKindKeepsBothLists) {
  engine_.AddApp(SourceApp());
  Open("src");
  ASSERT_TRUE(Run(dir_.path()));
  auto before = Snapshot(dir_.path());
  auto app = SourceApp();
  // Makes a rewrite of measures.json visible. The dimensions need no such change, since a new list
  // would lack d2 and differ already.
  app.entities["measure"]["m1"].properties = R"j({"changed":1})j";
  engine_.AddApp(app);
  // d2 cannot be looked up as anything: it could have been a dimension or a measure.
  for (const char* method : {"GetDimension", "GetMeasure", "GetObject"}) {
    engine_.Handle(method, [](const EngineRequest& r) {
      if (r.params[0] == "d2") return EngineReply::Error(5, "d2", "Busy");
      return EngineReply::Pass();
    });
  }
  Status st = Run(dir_.path());
  ASSERT_FALSE(st);
  auto after = Snapshot(dir_.path());
  EXPECT_EQ(after["measures.json"], before["measures.json"]);
  EXPECT_EQ(after["dimensions.json"], before["dimensions.json"]);
  // The listing gave an id but the lookups didn't reveal its kind, so the run blames the entity by
  // id, and the engine's own error follows it.
  EXPECT_NE(Log().find("Error: could not look up entity d2: d2: Busy"), std::string::npos) << Log();
}

TEST_F(UnbuildTest, ObjectsWhoseNamesCollideNeverShareTheFile) {
  // "T!" and "T?" both reduce to "t-", and both ids to "dup", so the two objects meet at
  // chart--t--dup.json.
  auto app = SourceApp();
  // Ids that differ only by case, and titles that differ only by punctuation.
  app.entities["object"]["Dup"] = {"chart",
                                   R"j({"kInfo":{"kId":"Dup","kType":"chart"},"kMetaDef":{"title":"T!"}})j"};
  app.entities["object"]["dup"] = {"chart",
                                   R"j({"kInfo":{"kId":"dup","kType":"chart"},"kMetaDef":{"title":"T?"}})j"};
  engine_.AddApp(app);
  Open("src");
  // Hold back the object listed first, so that the other one is written before it.
  engine_.Handle("GetObject", [](const EngineRequest& r) {
    EngineReply reply = EngineReply::Pass();
    // Without a rule for collisions the delayed object would be written last and win by timing.
    // The test holds the result to the engine's order instead: the second object is refused and
    // counted as one failed item.
    if (r.params[0] == "Dup") reply.delay = std::chrono::milliseconds(300);
    return reply;
  });
  Status st = Run(dir_.path());
  ASSERT_FALSE(st);
  std::string file = dir_.path() + "/objects/chart--t--dup.json";
  ASSERT_TRUE(fs::exists(file));
  // The object the engine lists first keeps the file, whichever task ended last.
  EXPECT_NE(ReadAll(file).find("\"kId\": \"Dup\""), std::string::npos) << ReadAll(file);
  EXPECT_NE(
      Log().find("Error: objects Dup and dup have the same file name " + file + "; only Dup was exported"),
      std::string::npos)
      << Log();
  EXPECT_EQ(st.error().message(), "could not export 1 item(s) of the app to " + dir_.path());
}

TEST_F(UnbuildTest, PlantedLinksAreReplacedNotFollowed) {
  engine_.AddApp(SourceApp());
  Open("src");
  TempDir outside;
  std::string victim = outside.Write("victim", "precious");
  // Links are planted at files written by different steps of the run: script, config, a list and
  // the connections. The linked objects folder adds the case where the link sits above the file.
  // One comparison of the outside folder then covers them together, as a followed link would
  // change the victim or add a file beside it.
  for (const char* name : {"script.kas", "config.yml", "measures.json", "connections.yml"}) {
    ASSERT_EQ(::symlink(victim.c_str(), (dir_.path() + "/" + name).c_str()), 0);
  }
  ASSERT_EQ(::symlink(outside.path().c_str(), (dir_.path() + "/objects").c_str()), 0);
  ASSERT_TRUE(Run(dir_.path())) << Log();
  EXPECT_EQ(Snapshot(outside.path()), (std::map<std::string, std::string>{{"victim", "precious"}}));
  EXPECT_EQ(ReadAll(dir_.path() + "/script.kas"), SourceApp().script);
  EXPECT_FALSE(fs::is_symlink(dir_.path() + "/objects"));
  EXPECT_TRUE(fs::exists(dir_.path() + "/objects/sheet--sales-overview-abc12.json"));
}

TEST_F(UnbuildTest, UnbuildingAgainOverwritesAndLeavesStaleObjectFiles) {
  engine_.AddApp(SourceApp());
  Open("src");
  ASSERT_TRUE(Run(dir_.path()));
  auto app = SourceApp();
  // The object goes from the app, but its file from the first run is expected to remain: unbuild
  // replaces the files it writes and doesn't remove others. Someone who wants the folder to mirror
  // the app has to delete stale object files first.
  app.entities["object"].erase("evil");
  app.script = "new";
  engine_.AddApp(app);
  ASSERT_TRUE(Run(dir_.path()));
  EXPECT_EQ(ReadAll(dir_.path() + "/script.kas"), "new");
  EXPECT_TRUE(fs::exists(dir_.path() + "/objects/chart------evil-evil.json"));
}

}  // namespace
}  // namespace kivo::engineutils
