// End-to-end runs of "app unbuild" and "app build" against the fake engine: an app written to a
// folder, built into a new app and written again gives the same folder byte for byte.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <random>
#include <sstream>

#include "tests/e2e/e2e.h"
#include "tests/fakes/certs.h"
#include "tests/fakes/fake_engine.h"

namespace kivo::e2e {
namespace {

namespace fs = std::filesystem;
using fakes::EngineRequest;
using fakes::FakeEngine;

std::map<std::string, std::string> FolderSnapshot(const std::string& root) {
  std::map<std::string, std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    if (e.is_regular_file()) out[fs::relative(e.path(), root).string()] = ReadFile(e.path().string());
  }
  return out;
}

FakeEngine::App SourceApp() {
  FakeEngine::App app;
  app.id = "src";
  app.title = "Sales Q1 (2024)";
  app.script = "// Försäljning <&>\nLOAD 1 AS x AUTOGENERATE 1;\n";
  app.properties =
      R"j({"kTitle":"Sales Q1 (2024)","kLastReloadTime":"2024-01-01T00:00:00Z","kThumbnail":{"kUrl":"/t.png"},)j"
      R"j("extra":{"x":1},"description":"Quarter <one>","kUsage":"ANALYTICS","published":true})j";
  // The engine lists connections in the order they were made, which is neither the order of
  // their ids nor of their names.
  app.connections.push_back({
      {"kId", "c9f1"}, {"kName", "a-folder"}, {"kType", "folder"}, {"kConnectionString", "/data/sales"}});
  app.connections.push_back({
      {"kId", "1a2b"},
      {"kName", "b-db: main"},
      {"kType", "custom-provider"},
      {"kConnectionString", "CUSTOM CONNECT TO \"provider=custom-provider;host=db;\""},
      {"kUserName", "reader"}});
  app.connections.push_back({
      {"kId", "77aa"}, {"kName", "0-archive"}, {"kType", "folder"}, {"kConnectionString", "/data/old"}});
  auto add = [&](const char* kind, const char* id, const char* type, std::string props,
                 std::string parent = "") {
    app.entities[kind][id] = FakeEngine::Entity{type, std::move(props), std::move(parent)};
  };
  add("dimension", "d1", "dimension",
      R"j({"kInfo":{"kId":"d1","kType":"dimension"},"kDim":{"title":"Region <&>"}})j");
  add("dimension", "d2", "dimension",
      R"j({"kInfo":{"kId":"d2","kType":"dimension"},"kDim":{"title":"Year"}})j");
  add("dimension", "d3", "dimension",
      R"j({"kInfo":{"kId":"d3","kType":"dimension"},"kDim":{"title":"År"}})j");
  add("measure", "m1", "measure",
      R"j({"kInfo":{"kId":"m1","kType":"measure"},"kMeasure":{"kDef":"Sum(x)"}})j");
  add("measure", "m2", "measure",
      R"j({"kInfo":{"kId":"m2","kType":"measure"},"kMeasure":{"kDef":"Avg(x)"}})j");
  add("variable", "vA", "variable",
      R"j({"kInfo":{"kId":"v-a","kType":"variable"},"kName":"vA","kDefinition":"1"})j");
  add("variable", "vB", "variable",
      R"j({"kInfo":{"kId":"v-b","kType":"variable"},"kName":"vB","kDefinition":"2"})j");
  add("variable", "vC", "variable",
      R"j({"kInfo":{"kId":"v-c","kType":"variable"},"kName":"vC","kDefinition":"3"})j");
  add("object", "aBc12", "sheet",
      R"j({"kInfo":{"kId":"aBc12","kType":"sheet"},"kMetaDef":{"title":"Sales Overview"},"cells":[{"name":"c1"}]})j");
  add("object", "c1", "barchart",
      R"j({"kInfo":{"kId":"c1","kType":"barchart"},"visualization":"barchart","kMetaDef":{"title":"C1"}})j",
      "aBc12");
  add("object", "c2", "table", R"j({"kInfo":{"kId":"c2","kType":"table"},"kMetaDef":{"title":"C2"}})j",
      "aBc12");
  add("object", "xYz9", "barchart",
      R"j({"kInfo":{"kId":"xYz9","kType":"barchart"},"visualization":"barchart","kMetaDef":{"title":"Försäljning / År"}})j");
  add("object", "evil", "chart",
      R"j({"kInfo":{"kId":"evil","kType":"chart"},"kMetaDef":{"title":"../../evil"}})j");
  return app;
}

class AppFolderE2E : public ::testing::Test {
 protected:
  std::vector<std::string> Engine(std::vector<std::string> args) const {
    for (const char* a : {"--server", "", "--server-type", "engine"}) args.emplace_back(a);
    args[args.size() - 3] = engine_.Url();
    return args;
  }
  // Runs kivo with the work folder as its working folder.
  Result RunIn(const std::string& folder, const std::vector<std::string>& args) {
    std::string before = fs::current_path().string();
    fs::current_path(folder);
    Result r = RunKivo(home_, Engine(args));
    fs::current_path(before);
    return r;
  }
  std::vector<std::string> Methods() const {
    std::vector<std::string> out;
    for (const auto& r : engine_.requests()) out.push_back(r.method);
    return out;
  }
  bool Sent(const std::string& method) const {
    auto m = Methods();
    return std::find(m.begin(), m.end(), method) != m.end();
  }

  FakeEngine engine_;
  Home home_;
  fakes::TempDir work_;
};

TEST_F(AppFolderE2E, UnbuildBuildUnbuildGivesTheSameFolder) {
  engine_.AddApp(SourceApp());
  Result first = RunIn(work_.path(), {"app", "unbuild", "--app", "src"});
  ASSERT_EQ(first.status, 0) << first.err;
  EXPECT_EQ(first.out, "");
  EXPECT_EQ(first.err, "\"unbuild\" command is experimental and it may change between releases\n");
  std::string folder = work_.path() + "/sales-q1-2024--unbuild";
  auto one = FolderSnapshot(folder);
  ASSERT_EQ(one.size(), 10u);
  EXPECT_EQ(one["config.yml"],
            "script: script.kas\nconnections: connections.yml\ndimensions: dimensions.json\nmeasures: "
            "measures.json\n"
            "objects: objects/*.json\nvariables: variables.json\napp-properties: app-properties.json\n");
  EXPECT_EQ(one["connections.yml"],
            "connections:\n  a-folder:\n    type: folder\n    connectionstring: /data/sales\n"
            "  \"b-db: main\":\n    type: custom-provider\n"
            "    connectionstring: CUSTOM CONNECT TO \"provider=custom-provider;host=db;\"\n"
            "    username: reader\n    password: \n"
            "  \"0-archive\":\n    type: folder\n    connectionstring: /data/old\n");
  EXPECT_TRUE(one.contains("objects/sheet--sales-overview-abc12.json"));
  EXPECT_TRUE(one.contains("objects/chart------evil-evil.json"));
  EXPECT_TRUE(one.contains("objects/barchart-barchart-försäljning---år-xyz9.json"));

  Result build = RunKivo(home_, Engine({"app", "build", "--app", "dst", "--config", folder + "/config.yml"}));
  ASSERT_EQ(build.status, 0) << build.err;
  // The app-properties file is echoed as the build hands it over.
  EXPECT_NE(build.out.find("\"description\": \"Quarter \\u003cone\\u003e\""), std::string::npos) << build.out;
  auto methods = Methods();
  EXPECT_TRUE(Sent("CreateApp"));
  auto at = [&](const std::string& m) {
    return std::find(methods.begin(), methods.end(), m) - methods.begin();
  };
  EXPECT_LT(at("CreateConnection"), at("CreateDimension"));
  EXPECT_LT(at("CreateDimension"), at("SetScript"));
  EXPECT_LT(at("SetScript"), at("SetAppProperties"));
  EXPECT_LT(at("SetAppProperties"), at("DoReload"));
  EXPECT_LT(at("DoReload"), at("DoSave"));

  Result second =
      RunKivo(home_, Engine({"app", "unbuild", "--app", "dst", "--dir", work_.path() + "/again"}));
  ASSERT_EQ(second.status, 0) << second.err;
  EXPECT_EQ(FolderSnapshot(work_.path() + "/again"), one);
}

class AppFolderBuildFailures : public AppFolderE2E {
 protected:
  void SetUp() override {
    engine_.AddApp(SourceApp());
    Result r = RunIn(work_.path(), {"app", "unbuild", "--app", "src", "--dir", "f"});
    ASSERT_EQ(r.status, 0) << r.err;
    folder_ = work_.path() + "/f";
  }
  Result Build() {
    return RunKivo(home_, Engine({"app", "build", "--app", "dst", "--config", folder_ + "/config.yml"}));
  }
  std::string folder_;
};

TEST_F(AppFolderBuildFailures, AMissingScriptEndsTheBuildUnsaved) {
  fs::remove(folder_ + "/script.kas");
  Result r = Build();
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(r.err.ends_with("\nError: could not find loadscript: " + folder_ + "/script.kas\n")) << r.err;
  EXPECT_TRUE(Sent("CreateMeasure"));  // the steps before the script ran
  EXPECT_FALSE(Sent("SetScript"));
  EXPECT_FALSE(Sent("DoReload"));
  EXPECT_FALSE(Sent("DoSave"));
}

// Files the configuration names that are no regular files (an endless device, a FIFO nobody
// writes) end the build at once with the file named, before anything of theirs is sent.
TEST_F(AppFolderBuildFailures, AFileThatIsNoRegularFileEndsTheBuildNamingIt) {
  const std::string config = ReadFile(folder_ + "/config.yml");
  struct Case {
    const char* line;         // the line of config.yml that changes
    const char* replacement;  // what it becomes ("" keeps it)
    const char* fifo;         // the file of the folder made a FIFO ("" for none)
    std::string error;
  } cases[] = {
      {"script: script.kas", "script: /dev/zero", "",
       "Error: could not find loadscript: /dev/zero: read /dev/zero: not a regular file\n"},
      {"app-properties: app-properties.json", "app-properties: /dev/zero", "",
       "Error: could not find app-properties file: /dev/zero: read /dev/zero: not a regular file\n"},
      {"script: script.kas", "", "script.kas",
       "Error: could not find loadscript: " + folder_ + "/script.kas: read " + folder_ +
           "/script.kas: not a regular file\n"},
      {"measures: measures.json", "", "measures.json", "read " + folder_ + "/measures.json: not a regular file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line + std::string(" ") + c.replacement + c.fifo);
    std::string text = config;
    if (*c.replacement) text.replace(text.find(c.line), std::string_view(c.line).size(), c.replacement);
    WriteFile(folder_ + "/config.yml", text);
    std::string saved;
    if (*c.fifo) {
      saved = ReadFile(folder_ + "/" + c.fifo);
      fs::remove(folder_ + "/" + c.fifo);
      ASSERT_EQ(::mkfifo((folder_ + "/" + c.fifo).c_str(), 0600), 0);
    }
    // A run that waited on the FIFO would be ended at the deadline and fail here.
    Result r = RunKivoLimited(home_, Engine({"app", "build", "--app", "dst", "--config", folder_ + "/config.yml"}),
                              {.address_space = uint64_t{4} << 30, .seconds = 30});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find(c.error), std::string::npos) << r.err;
    EXPECT_FALSE(Sent("DoSave"));
    if (*c.fifo) {
      fs::remove(folder_ + "/" + c.fifo);
      WriteFile(folder_ + "/" + c.fifo, saved);
    }
  }
  WriteFile(folder_ + "/config.yml", config);
}

TEST_F(AppFolderBuildFailures, AMalformedEntityFileEndsTheBuildUnsaved) {
  WriteFile(folder_ + "/measures.json", "[{\"kInfo\":");
  Result r = Build();
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("\nError: could not parse file " + folder_ + "/measures.json: "), std::string::npos)
      << r.err;
  EXPECT_FALSE(Sent("CreateMeasure"));
  EXPECT_FALSE(Sent("CreateObject"));
  EXPECT_FALSE(Sent("DoSave"));
}

// An app folder's files written in shapes that YAML 1.2 reads otherwise (':' in an anchor's
// name, '?' right before a flow map's key) end the build with their place before anything is
// sent, never with the other value.
TEST_F(AppFolderBuildFailures, YamlThatYaml12ReadsOtherwiseEndsTheBuildWithItsPlace) {
  const std::string config = ReadFile(folder_ + "/config.yml");
  const std::string connections = ReadFile(folder_ + "/connections.yml");
  struct Case {
    std::string file, text, where;
  };
  const Case cases[] = {
      {"config.yml", "script: &an:chor script.kas\n" + config.substr(config.find('\n') + 1),
       "yaml: line 1, column 9: anchor name \"an\" is followed by ':'"},
      {"connections.yml", "connections: { ?a-folder: {type: folder, connectionstring: /data/sales} }\n",
       "yaml: line 1, column 17: '?' right before a node begins a plain scalar in YAML 1.2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    WriteFile(folder_ + "/config.yml", config);
    WriteFile(folder_ + "/connections.yml", connections);
    WriteFile(folder_ + "/" + c.file, c.text);
    Result r = Build();
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find(c.where), std::string::npos) << r.err;
    EXPECT_FALSE(Sent("CreateConnection"));
    EXPECT_FALSE(Sent("SetScript"));
    EXPECT_FALSE(Sent("DoSave"));
  }
  WriteFile(folder_ + "/config.yml", config);
  WriteFile(folder_ + "/connections.yml", connections);
}

TEST_F(AppFolderBuildFailures, AnUnknownConnectionTypeEndsTheBuildBeforeAnyEntity) {
  std::string yml = ReadFile(folder_ + "/connections.yml");
  yml.replace(yml.find("custom-provider"), std::string("custom-provider").size(), "no-such-connector");
  WriteFile(folder_ + "/connections.yml", yml);
  Result r = Build();
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("Error: could not create/modify connection: "), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("no-such-connector"), std::string::npos) << r.err;
  EXPECT_FALSE(Sent("CreateDimension"));
  EXPECT_FALSE(Sent("DoSave"));
}

TEST_F(AppFolderBuildFailures, AConfigFileWithTheConnectionsThemselvesSetsThem) {
  std::string config = ReadFile(folder_ + "/config.yml");
  config.replace(config.find("connections: connections.yml\n"),
                 std::string("connections: connections.yml\n").size(),
                 "connections:\n  inline:\n    type: folder\n    connectionstring: /in/line\n");
  WriteFile(folder_ + "/config.yml", config);
  Result r = Build();
  ASSERT_EQ(r.status, 0) << r.err;
  bool created = false;
  for (const auto& req : engine_.requests()) {
    if (req.method == "CreateConnection" && req.params[0].value("kName", "") == "inline") created = true;
  }
  EXPECT_TRUE(created);
}

TEST_F(AppFolderE2E, CollidingNamesFailTheUnbuildAndKeepTheFirstListed) {
  FakeEngine::App app = SourceApp();
  app.entities["object"]["Dup"] = {"chart",
                                   R"j({"kInfo":{"kId":"Dup","kType":"chart"},"kMetaDef":{"title":"T"}})j"};
  app.entities["object"]["dup"] = {"chart",
                                   R"j({"kInfo":{"kId":"dup","kType":"chart"},"kMetaDef":{"title":"t"}})j"};
  engine_.AddApp(app);
  std::string folder = work_.path() + "/c";
  Result r = RunKivo(home_, Engine({"app", "unbuild", "--app", "src", "--dir", folder}));
  EXPECT_EQ(r.status, 1);
  std::string file = folder + "/objects/chart--t-dup.json";
  EXPECT_EQ(r.err,
            "\"unbuild\" command is experimental and it may change between releases\n"
            "Error: objects Dup and dup have the same file name " +
                file + "; only Dup was exported\nError: could not export 1 item(s) of the app to " + folder +
                "\n");
  EXPECT_NE(ReadFile(file).find("\"kId\": \"Dup\""), std::string::npos);
  // Everything else was written.
  EXPECT_EQ(FolderSnapshot(folder).size(), 11u);
}

// An unbuild over an earlier one writes every file again, with the app's bytes as they are now:
// a link planted at a file's name is replaced (its target untouched), a file whose mode the user
// changed gets the usual one, and one with a second link is replaced, not written through.
TEST_F(AppFolderE2E, AnUnbuildOverAnEarlierOneReplacesEveryFile) {
  FakeEngine::App app = SourceApp();
  engine_.AddApp(app);
  const std::string folder = work_.path() + "/u";
  auto unbuild = [&] {
    Result r = RunKivo(home_, Engine({"app", "unbuild", "--app", "src", "--dir", folder}));
    EXPECT_EQ(r.status, 0) << r.err;
  };
  auto info = [&](const std::string& name) {
    struct stat st {};
    EXPECT_EQ(::lstat((folder + "/" + name).c_str(), &st), 0) << name;
    return st;
  };
  unbuild();
  const auto first = FolderSnapshot(folder);

  app.entities["measure"]["m2"].properties =
      R"j({"kInfo":{"kId":"m2","kType":"measure"},"kMeasure":{"kDef":"Max(x)"}})j";
  app.entities["object"]["xYz9"].properties =
      R"j({"kInfo":{"kId":"xYz9","kType":"barchart"},"visualization":"barchart","kMetaDef":{"title":"Försäljning / År"},"v":2})j";
  engine_.AddApp(app);
  const std::string measures = "measures.json";
  const std::string chart = "objects/barchart-barchart-försäljning---år-xyz9.json";
  const std::string linked = "objects/sheet--sales-overview-abc12.json";
  const std::string outside = work_.path() + "/outside.json";
  WriteFile(outside, first.at(linked));
  fs::remove(folder + "/" + linked);
  fs::create_symlink(outside, folder + "/" + linked);
  ASSERT_EQ(::chmod((folder + "/script.kas").c_str(), 0600), 0);
  ASSERT_EQ(::link((folder + "/connections.yml").c_str(), (work_.path() + "/second-link").c_str()), 0);
  unbuild();

  const auto second = FolderSnapshot(folder);
  ASSERT_EQ(second.size(), first.size());
  for (const auto& [name, text] : first) {
    SCOPED_TRACE(name);
    struct stat st = info(name);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_nlink, 1u);
    if (name == measures || name == chart) {
      EXPECT_NE(second.at(name), text);
    } else {
      EXPECT_EQ(second.at(name), text);
    }
  }
  EXPECT_NE(second.at(measures).find("Max(x)"), std::string::npos);
  EXPECT_NE(second.at(chart).find("\"v\": 2"), std::string::npos);
  mode_t mask = ::umask(022);
  ::umask(mask);
  EXPECT_EQ(info("script.kas").st_mode & 07777, 0666 & ~mask);
  EXPECT_EQ(ReadFile(outside), first.at(linked));
  EXPECT_EQ(ReadFile(work_.path() + "/second-link"), first.at("connections.yml"));
}

TEST_F(AppFolderE2E, UnbuildOpensTheAppWithoutData) {
  engine_.AddApp(SourceApp());
  Result r = RunKivo(home_, Engine({"app", "unbuild", "--app", "src", "--dir", work_.path() + "/d"}));
  ASSERT_EQ(r.status, 0) << r.err;
  bool without_data = false;
  for (const auto& req : engine_.requests()) {
    if (req.method == "OpenDoc") without_data = req.params.size() > 4 && req.params[4] == true;
  }
  EXPECT_TRUE(without_data);
  EXPECT_FALSE(Sent("DoSave"));
  EXPECT_FALSE(Sent("SaveObjects"));
}

TEST_F(AppFolderE2E, ASheetWhoseChildrenCannotBeReadIsReportedOnceWithoutItsCharts) {
  engine_.AddApp(SourceApp());
  // The sheet aBc12 and its charts c1 and c2 all refuse to list their children.
  for (const char* id : {"aBc12", "c1", "c2"}) {
    engine_.FailCall("GetChildInfos", id, fakes::EngineReply::Error(5, id, "Busy"));
  }
  std::string folder = work_.path() + "/t";
  Result r = RunKivo(home_, Engine({"app", "unbuild", "--app", "src", "--dir", folder}));
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err,
            "\"unbuild\" command is experimental and it may change between releases\n"
            "Error: could not export object aBc12: could not read its children: aBc12: Busy (5 GENERIC ACCESS DENIED)\n"
            "Error: could not export 1 item(s) of the app to " +
                folder + "\n");
  auto files = FolderSnapshot(folder);
  EXPECT_FALSE(files.contains("objects/sheet--sales-overview-abc12.json"));
  EXPECT_TRUE(files.contains("objects/barchart-barchart-försäljning---år-xyz9.json"));
}

}  // namespace
}  // namespace kivo::e2e

namespace kivo::e2e {
namespace {

// An app of many sheets whose properties say which version of the app they come from.
FakeEngine::App ManySheets(const std::string& version) {
  FakeEngine::App app;
  app.id = "src";
  app.title = "Many";
  app.script = "LOAD 1 AS x AUTOGENERATE 1; // " + version + "\n";
  for (int i = 0; i < 150; ++i) {
    std::string id = "s" + std::to_string(i);
    app.entities["object"][id] = FakeEngine::Entity{
        "sheet", R"({"kInfo":{"kId":")" + id + R"(","kType":"sheet"},"kMetaDef":{"title":"Sheet"},"v":")" +
                     version + R"("})"};
  }
  return app;
}

// An unbuild ended by a signal at any moment leaves each file of the folder as the run before
// wrote it or whole as this run writes it, never in part; SIGTERM takes the run's temporary
// files with it, SIGKILL cannot. The moment is chosen by how many property reads the engine has
// answered, from the first to the last, so the signal also lands after every read, while the
// last files are written.
// The engine holds back its answers to `method` until the calls of every one of `items` have
// arrived: a run that has fewer of them in flight at once would wait for ever. The test waits for
// that event (with a bound far above what it needs); when it does not come, the connection is
// dropped so that the run ends, and the test fails.
class AppFolderOverlap : public AppFolderE2E {
 protected:
  void HoldUntilAll(const std::string& method, size_t items, std::function<fakes::EngineReply()> answer) {
    engine_.Handle(method, [this, method, items, answer](const EngineRequest&) {
      size_t k = arrived_++;
      fakes::EngineReply reply = answer();
      if (k + 1 < items) {
        reply.after_method = method;
        reply.after_count = items - 1 - k;
      } else if (shuffle_next_) {
        // The next answers (the calls that follow) go out in a shuffled order.
        engine_.HoldReplies(items, 7);
      }
      return reply;
    });
  }
  Result RunOverlapping(const std::string& method, size_t items, const std::vector<std::string>& args) {
    auto run = std::async(std::launch::async, [&] { return RunKivo(home_, Engine(args)); });
    bool all = engine_.WaitForRequests(
        [&](const std::vector<EngineRequest>& rs) {
          return static_cast<size_t>(std::count_if(rs.begin(), rs.end(), [&](const EngineRequest& r) {
                   return r.method == method;
                 })) >= items;
        },
        std::chrono::seconds(60));
    if (!all) {
      ADD_FAILURE() << "not every " << method << " was in flight at once";
      engine_.DropConnections();
    }
    return run.get();
  }
  std::atomic<size_t> arrived_{0};
  bool shuffle_next_ = false;
};

// More entities than the 50 requests that may wait to be written at once.
FakeEngine::App ManyDimensions(size_t count, std::string* list_file = nullptr) {
  FakeEngine::App app;
  app.id = "src";
  app.title = "Many";
  std::string want = "[";
  for (size_t i = 0; i < count; ++i) {
    char id[24];
    std::snprintf(id, sizeof id, "d%03zu", i);
    std::string props = std::string(R"({"kInfo":{"kId":")") + id + R"(","kType":"dimension"},"kDim":{"n":)" +
                        std::to_string(i) + "}}";
    app.entities["dimension"][id] = FakeEngine::Entity{"dimension", props, ""};
    want +=
        std::string(i ? "," : "") + "\n  {\n    \"kInfo\": {\n      \"kId\": \"" + id +
        "\",\n      \"kType\": \"dimension\"\n    },\n    \"kDim\": {\n      \"n\": " + std::to_string(i) +
        "\n    }\n  }";
  }
  want += "\n]";
  if (list_file) *list_file = want;
  return app;
}

TEST_F(AppFolderOverlap, UnbuildHasTheCallsOfEveryEntityInFlightAndKeepsTheListingOrder) {
  constexpr size_t kDimensions = 120;
  std::string want;
  engine_.AddApp(ManyDimensions(kDimensions, &want));
  // The properties reads then finish in a shuffled order.
  shuffle_next_ = true;
  HoldUntilAll("GetDimension", kDimensions, [] { return fakes::EngineReply::Pass(); });
  const std::string folder = work_.path() + "/many";
  Result r = RunOverlapping("GetDimension", kDimensions, {"app", "unbuild", "--app", "src", "--dir", folder});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(ReadFile(folder + "/dimensions.json"), want);
  EXPECT_EQ(ReadFile(folder + "/measures.json"), "[]");
}

TEST_F(AppFolderE2E, AConnectionLostAmidTheEntityReadsFailsTheUnbuildAndKeepsTheLists) {
  std::string want;
  engine_.AddApp(ManyDimensions(120, &want));
  const std::string folder = work_.path() + "/many";
  Result first = RunKivo(home_, Engine({"app", "unbuild", "--app", "src", "--dir", folder}));
  ASSERT_EQ(first.status, 0) << first.err;
  ASSERT_EQ(ReadFile(folder + "/dimensions.json"), want);
  // The second run loses the connection when 60 of its look-ups have arrived, while the others
  // wait for their answers or to be written.
  auto requests = engine_.requests();
  auto listing = std::find_if(requests.begin(), requests.end(),
                              [](const EngineRequest& r) { return r.method == "GetAllInfos"; });
  ASSERT_NE(listing, requests.end());
  engine_.DropAtRequest(requests.size() + static_cast<size_t>(listing - requests.begin()) + 1 + 60);
  Result second = RunKivo(home_, Engine({"app", "unbuild", "--app", "src", "--dir", folder}));
  EXPECT_NE(second.status, 0);
  EXPECT_NE(second.err.find("Error: could not look up entity d"), std::string::npos) << second.err;
  EXPECT_NE(second.err.find("kept the earlier " + folder + "/dimensions.json"), std::string::npos)
      << second.err;
  EXPECT_EQ(ReadFile(folder + "/dimensions.json"), want);
}

TEST_F(AppFolderOverlap, BuildHasTheCallsOfEveryObjectFileInFlight) {
  constexpr size_t kFiles = 40;
  FakeEngine::App dst;
  dst.id = "dst";
  dst.title = "Empty";
  engine_.AddApp(dst);
  const std::string folder = work_.path() + "/objects-only";
  WriteFile(folder + "/config.yml", "objects: objects/*.json\n");
  std::map<std::string, std::string> want;
  for (size_t i = 0; i < kFiles; ++i) {
    char id[8];
    std::snprintf(id, sizeof id, "s%02zu", i);
    std::string props =
        std::string(R"({"kInfo":{"kId":")") + id + R"(","kType":"sheet"},"kMetaDef":{"title":"S"}})";
    WriteFile(folder + "/objects/" + id + ".json", props);
    want[id] = props;
  }
  HoldUntilAll("GetObject", kFiles,
               [] { return fakes::EngineReply::Result(R"({"kReturn":{"kType":"","kHandle":0}})"); });
  Result r = RunOverlapping(
      "GetObject", kFiles,
      {"app", "build", "--app", "dst", "--config", folder + "/config.yml", "--no-reload", "--no-save"});
  ASSERT_EQ(r.status, 0) << r.err;
  auto built = engine_.GetApp("dst");
  ASSERT_TRUE(built);
  std::map<std::string, std::string> got;
  for (const auto& [id, e] : built->entities["object"]) got[id] = e.properties;
  EXPECT_EQ(got, want);
}

TEST(AppFolderSignals, AnUnbuildEndedBySignalLeavesEachFileWholeOrAsItWas) {
  std::mt19937 random(20261217);
  for (int sig : {SIGTERM, SIGKILL, SIGTERM, SIGINT, SIGKILL, SIGTERM}) {
    fakes::TempDir work;
    const std::string folder = work.path() + "/f";
    FakeEngine engine;
    Home home;
    std::vector<std::string> args = {"app",  "unbuild",  "--app",      "src",           "--dir",
                                     folder, "--server", engine.Url(), "--server-type", "engine"};
    engine.AddApp(ManySheets("old"));
    ASSERT_EQ(RunKivo(home, args).status, 0);
    const auto before = FolderSnapshot(folder);
    engine.AddApp(ManySheets("new"));
    auto after_engine = [&] {
      fakes::TempDir other;
      Result r = RunKivo(home, {"app", "unbuild", "--app", "src", "--dir", other.path() + "/g", "--server",
                                engine.Url(), "--server-type", "engine"});
      EXPECT_EQ(r.status, 0) << r.err;
      return FolderSnapshot(other.path() + "/g");
    };
    const auto wanted = after_engine();
    const size_t reads_before = engine.requests().size();
    const size_t moment = std::uniform_int_distribution<size_t>(1, 151)(random);
    KivoProcess run(home, args);
    ASSERT_TRUE(engine.WaitForRequests([&](const std::vector<EngineRequest>& rs) {
      size_t reads = 0;
      for (size_t i = reads_before; i < rs.size(); ++i) reads += rs[i].method == "GetProperties";
      return reads >= moment;
    }));
    run.Signal(sig);
    Result r = run.Finish(60);
    SCOPED_TRACE(testing::Message() << "signal " << sig << " after read " << moment << ": status " << r.status
                                    << "\n"
                                    << r.err);
    const auto now = FolderSnapshot(folder);
    for (const auto& [name, text] : now) {
      if (fs::path(name).filename().string().starts_with(".")) {
        EXPECT_EQ(sig, SIGKILL) << "temporary file left: " << name;
        continue;
      }
      ASSERT_TRUE(before.contains(name)) << name;
      ASSERT_TRUE(wanted.contains(name)) << name;
      EXPECT_TRUE(text == before.at(name) || text == wanted.at(name)) << name << ":\n" << text;
    }
    for (const auto& [name, text] : before) EXPECT_TRUE(now.contains(name)) << name;
    // A run the signal found done has written the whole folder.
    if (r.status == 0) {
      EXPECT_EQ(now, wanted);
    }
  }
}

// The files of an unbuild wait for their rename together, more of them than a run may have
// descriptors: a run with few still writes them all.
TEST(AppFolderDescriptors, AnUnbuildOfMoreFilesThanARunMayOpenWritesThemAll) {
  fakes::TempDir work;
  const std::string folder = work.path() + "/f";
  FakeEngine engine;
  Home home;
  engine.AddApp(ManySheets("v"));
  Result r = RunKivoLimited(home,
                            {"app", "unbuild", "--app", "src", "--dir", folder, "--server", engine.Url(),
                             "--server-type", "engine"},
                            {.seconds = 120, .open_files = 64});
  ASSERT_EQ(r.status, 0) << r.err;
  const auto files = FolderSnapshot(folder);
  EXPECT_EQ(files.size(), 150u + 7u);
  for (const auto& [name, text] : files) EXPECT_FALSE(fs::path(name).filename().string().starts_with(".")) << name;
}

}  // namespace
}  // namespace kivo::e2e
