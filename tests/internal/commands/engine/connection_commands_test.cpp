#include "internal/commands/engine/connection_commands.h"

#include <gtest/gtest.h>

#include "tests/internal/commands/engine/engine_fixture.h"

namespace kivo::testing {
namespace {

class RunConnectionTest : public EngineSessionTest {
 protected:
  void SetUp() override {
    EngineSessionTest::SetUp();
    fakes::FakeEngine::App app;
    app.connections.push_back(
        {{"kId", "c1"}, {"kName", "warehouse"}, {"kType", "folder"}, {"kConnectionString", "/data"}});
    app.connections.push_back({{"kId", "c2"},
                               {"kName", "sales"},
                               {"kType", "ODBC"},
                               {"kConnectionString", "dsn=sales"},
                               {"kUserName", "reader"},
                               {"kPassword", "hunter2"}});
    Open(app);
  }
  std::vector<std::string> Names() const {
    std::vector<std::string> names;
    const auto app = engine_.GetApp("app-1");
    for (const auto& c : app->connections) names.push_back(c["kName"].get<std::string>());
    return names;
  }
  bool changed_ = false;
};

TEST_F(RunConnectionTest, SetReadsTheNamedFileAndMarksTheAppChanged) {
  std::vector<std::string> read;
  auto reader = [&read](const std::string& path) -> Expected<boot::ConnectionsConfig> {
    read.push_back(path);
    boot::ConnectionConfigEntry entry;
    entry.Type = "folder";
    entry.ConnectionString = "/archive";
    return boot::ConnectionsConfig{.Connections = {{"archive", entry}}};
  };
  Status st = engine::RunConnectionSet({.file = "conns.yml",
                                        .read_connections = reader,
                                        .ctx = context::Context(),
                                        .doc = doc(),
                                        .changed = &changed_});
  ASSERT_TRUE(st) << st.error().message();
  EXPECT_EQ(read, std::vector<std::string>{"conns.yml"});
  EXPECT_TRUE(changed_);
  EXPECT_EQ(Names(), (std::vector<std::string>{"warehouse", "sales", "archive"}));
}

TEST_F(RunConnectionTest, SetStopsBeforeAnyChangeWhenThereIsNoFileToApply) {
  struct Case {
    std::string file;
    std::string error;
  };
  for (const Case& c : std::vector<Case>{{"", "no connections config file specified"},
                                         {"conns.yml", "open conns.yml: no such file or directory"}}) {
    SCOPED_TRACE(c.file);
    int reads = 0;
    auto reader = [&reads](const std::string& path) -> Expected<boot::ConnectionsConfig> {
      ++reads;
      return std::unexpected(Error("open " + path + ": no such file or directory"));
    };
    const size_t before = engine_.requests().size();
    Status st = engine::RunConnectionSet({.file = c.file,
                                          .read_connections = reader,
                                          .ctx = context::Context(),
                                          .doc = doc(),
                                          .changed = &changed_});
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().message(), c.error);
    EXPECT_EQ(reads, c.file.empty() ? 0 : 1);
    EXPECT_EQ(engine_.requests().size(), before);
    EXPECT_FALSE(changed_);
  }
}

TEST_F(RunConnectionTest, RmStopsAtTheFirstFailureAndOnlyAFullRemovalMarksTheApp) {
  Status refused = engine::RunConnectionRm(
      {.ids = {"c1", "nope", "c2"}, .ctx = context::Context(), .doc = doc(), .changed = &changed_});
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().message().starts_with("could not remove connection 'nope': "))
      << refused.error().message();
  EXPECT_FALSE(changed_);
  EXPECT_EQ(Names(), std::vector<std::string>{"sales"});

  Status removed =
      engine::RunConnectionRm({.ids = {"c2"}, .ctx = context::Context(), .doc = doc(), .changed = &changed_});
  ASSERT_TRUE(removed) << removed.error().message();
  EXPECT_TRUE(changed_);
  EXPECT_TRUE(Names().empty());
  EXPECT_TRUE(engine_.GetApp("app-1")->saves.empty());
}

TEST_F(RunConnectionTest, LsAndGetPrintThroughTheGivenModeWithoutThePassword) {
  mode_.quiet = true;
  ASSERT_TRUE(engine::RunConnectionLs({.ctx = context::Context(), .doc = doc(), .print_mode = &mode_}));
  EXPECT_EQ(mode_.out.str(), "c1\nc2\n");

  mode_.out.str("");
  mode_.quiet = false;
  ASSERT_TRUE(
      engine::RunConnectionGet({.id = "c2", .ctx = context::Context(), .doc = doc(), .print_mode = &mode_}));
  EXPECT_NE(mode_.out.str().find("\"reader\""), std::string::npos) << mode_.out.str();
  EXPECT_EQ(mode_.out.str().find("hunter2"), std::string::npos) << mode_.out.str();
  EXPECT_EQ(out_.str(), "");

  Status missing =
      engine::RunConnectionGet({.id = "nope", .ctx = context::Context(), .doc = doc(), .print_mode = &mode_});
  EXPECT_FALSE(missing);
}

}  // namespace
}  // namespace kivo::testing
