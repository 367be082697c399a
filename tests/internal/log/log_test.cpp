#include "internal/log/log.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <thread>

#include "internal/log/capture.h"
#include "internal/log/format_json.h"
#include "internal/log/message.h"

namespace kivo::log {
namespace {

// Records every write the shared logger makes, so a test sees line boundaries too.
class RecordingWriter : public Writer {
 public:
  void Write(std::string_view line) override {
    std::lock_guard lock(mu_);
    writes_.emplace_back(line);
  }
  std::string Text() const {
    std::lock_guard lock(mu_);
    std::string all;
    for (const auto& w : writes_) all += w;
    return all;
  }
  std::vector<std::string> Writes() const {
    std::lock_guard lock(mu_);
    return writes_;
  }

 private:
  mutable std::mutex mu_;
  std::vector<std::string> writes_;
};

struct Mode : PrintMode {
  bool json = false, quiet = false, verbose = false, traffic = false;
  bool BashMode() const override { return false; }
  bool JsonMode() const override { return json; }
  bool QuietMode() const override { return quiet; }
  std::ostream& Stderr() const override { return std::cerr; }
  std::ostream& Stdout() const override { return std::cout; }
  bool TrafficMode() const override { return traffic; }
  bool VerboseMode() const override { return verbose; }
};

class LogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    LogTraffic = false;
    Start(writer_);
  }
  void TearDown() override {
    Start(StderrWriter());
    Flush();
    LogTraffic = false;
  }
  void LogEveryLevel() {
    Error("e");
    Warn("w");
    Info("i");
    Verbose("v");
  }
  RecordingWriter writer_;
};

TEST_F(LogTest, ReplayAppliesTheThresholdOfTheMode) {
  struct Case {
    const char* name;
    bool json, quiet, verbose;
    std::string want;
    Level threshold;
  };
  const Case cases[] = {
      {"normal", false, false, false, "Error: e\nw\ni\n", Level::kInfo},
      {"quiet", false, true, false, "", Level::kNone},
      {"verbose", false, false, true, "Error: e\nw\ni\nv\n", Level::kVerbose},
      {"quiet and verbose", false, true, true, "", Level::kNone},
      {"json", true, false, false, "Error: e\nw\ni\n", Level::kInfo},
      {"json wins over quiet and verbose", true, true, true, "Error: e\nw\ni\n", Level::kInfo},
  };
  for (const auto& c : cases) {
    RecordingWriter w;
    Start(w);
    LogEveryLevel();
    EXPECT_EQ(w.Text(), "") << c.name << ": nothing is written while buffering";
    Mode mode;
    mode.json = c.json;
    mode.quiet = c.quiet;
    mode.verbose = c.verbose;
    Init(mode);
    EXPECT_EQ(w.Text(), c.want) << c.name;
    EXPECT_EQ(Threshold(), c.threshold) << c.name;
    EXPECT_FALSE(Buffering());
    // After Init the threshold applies as lines are logged.
    LogEveryLevel();
    EXPECT_EQ(w.Text(), c.want + c.want) << c.name;
  }
}

TEST_F(LogTest, TrafficSwitchFollowsTheMode) {
  struct Case {
    bool json, quiet, verbose, traffic, before, want;
  };
  const Case cases[] = {
      {false, false, false, true, false, true}, {false, false, false, false, true, false},
      {false, true, false, true, false, false}, {false, false, true, true, false, true},
      {true, false, false, true, false, false}, {true, false, false, false, true, true},
  };
  for (const auto& c : cases) {
    LogTraffic = c.before;
    Start(writer_);
    Mode mode;
    mode.json = c.json;
    mode.quiet = c.quiet;
    mode.verbose = c.verbose;
    mode.traffic = c.traffic;
    Init(mode);
    EXPECT_EQ(LogTraffic.load(), c.want) << c.json << c.quiet << c.verbose << c.traffic << c.before;
  }
}

TEST_F(LogTest, FlushWithoutInitReplaysAtTheStartThreshold) {
  // A command that fails before reading its settings: the entry flushes at the end of the run.
  Verbose("detail");
  Errorf("could not read %q", "config.yml");
  Warn("careful");
  Flush();
  EXPECT_EQ(writer_.Text(), "Error: could not read \"config.yml\"\ncareful\n");
  // A second Flush has nothing left to replay.
  Flush();
  EXPECT_EQ(writer_.Text(), "Error: could not read \"config.yml\"\ncareful\n");
}

TEST_F(LogTest, AMessageIsWrittenWithItsLevelsPrefixAndOneLineEnd) {
  EXPECT_EQ(Written(Level::kError, "e"), "Error: e\n");
  EXPECT_EQ(Written(Level::kVerbose, ""), "\n");
  EXPECT_EQ(Written(Level::kInfo, "i\n"), "i\n");
}

TEST_F(LogTest, StartDropsWhatWasBuffered) {
  Info("old");
  RecordingWriter fresh;
  Start(fresh);
  Info("new");
  Flush();
  EXPECT_EQ(writer_.Text(), "");
  EXPECT_EQ(fresh.Text(), "new\n");
}

TEST_F(LogTest, LineEndsAndForms) {
  Init(Mode{});
  struct Case {
    std::function<void()> log;
    std::string want;
  };
  const Case cases[] = {
      {[] { Warn(""); }, "\n"},
      {[] { Info(""); }, "\n"},
      {[] { Error(""); }, "Error: \n"},
      {[] { Info("x\n"); }, "x\n"},
      {[] { Error("x\n"); }, "Error: x\n"},
      {[] { Info("two\nlines"); }, "two\nlines\n"},
      {[] { Info("a", 1, 2, "b", true); }, "a1 2btrue\n"},
      {[] { Infoln("a", 1, true); }, "a 1 true\n"},
      {[] { Warnln(); }, "\n"},
      {[] { Infof("%d items in %s", 3, "space"); }, "3 items in space\n"},
      {[] { Errorf("bad value %v", nullptr); }, "Error: bad value <nil>\n"},
      {[] { Error(kivo::Error("boom")); }, "Error: boom\n"},
      {[] { Infof("WARNING: %s\n", "deprecated"); }, "WARNING: deprecated\n"},
  };
  for (const auto& c : cases) {
    RecordingWriter w;
    Start(w);
    Flush();
    c.log();
    EXPECT_EQ(w.Text(), c.want);
    // Each line is a single write.
    EXPECT_EQ(w.Writes().size(), 1u) << c.want;
  }
}

TEST_F(LogTest, DroppedMessagesAreNotFormatted) {
  Mode quiet;
  quiet.quiet = true;
  Init(quiet);
  EXPECT_FALSE(Enabled(Level::kError));
  Error("gone");
  EXPECT_EQ(writer_.Text(), "");
  Start(writer_);
  EXPECT_TRUE(Enabled(Level::kVerbose));  // buffering keeps everything
}

TEST_F(LogTest, TrafficLinesBypassTheBuffer) {
  Info("logged first");
  TrafficLogger traffic;
  traffic.Opened();
  traffic.Sent(R"({"jsonrpc":"2.0","id":1})");
  traffic.Received("{\"id\":1}\n");
  traffic.Closed();
  EXPECT_EQ(writer_.Text(), "--> {\"jsonrpc\":\"2.0\",\"id\":1}\n<-- {\"id\":1}\n\n");
  Flush();
  EXPECT_EQ(writer_.Text(), "--> {\"jsonrpc\":\"2.0\",\"id\":1}\n<-- {\"id\":1}\n\nlogged first\n");

  // Traffic is printed whatever the threshold: the engine connection decides by LogTraffic.
  Mode quiet;
  quiet.quiet = true;
  Init(quiet);
  traffic.Sent("x");
  EXPECT_TRUE(writer_.Text().ends_with("--> x\n"));
}

TEST_F(LogTest, ConcurrentLinesDoNotInterleave) {
  Init(Mode{});
  constexpr int kThreads = 4, kLines = 300;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t] {
      for (int i = 0; i < kLines; ++i) Infof("thread %d line %d", t, i);
    });
  }
  for (auto& th : threads) th.join();
  auto writes = writer_.Writes();
  ASSERT_EQ(writes.size(), static_cast<size_t>(kThreads * kLines));
  std::set<std::string> seen(writes.begin(), writes.end());
  EXPECT_EQ(seen.size(), writes.size());
  for (int t = 0; t < kThreads; ++t) {
    for (int i = 0; i < kLines; ++i) EXPECT_TRUE(seen.count(gofmt::Sprintf("thread %d line %d\n", t, i)));
  }
}

TEST_F(LogTest, LinesLoggedWhileBufferingFromManyTasksAreAllReplayed) {
  constexpr int kThreads = 4, kLines = 200;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t] {
      for (int i = 0; i < kLines; ++i) Warnf("%d-%d", t, i);
    });
  }
  // Init may run while the tasks still log: every line is written exactly once.
  Init(Mode{});
  for (auto& th : threads) th.join();
  auto writes = writer_.Writes();
  EXPECT_EQ(writes.size(), static_cast<size_t>(kThreads * kLines));
  EXPECT_EQ(std::set<std::string>(writes.begin(), writes.end()).size(), writes.size());
}

TEST_F(LogTest, StartWithAStream) {
  std::ostringstream out;
  Start(out);
  Info("to the stream");
  Flush();
  EXPECT_EQ(out.str(), "to the stream\n");
}

TEST(Appendln, AddsALineEndOnlyWhenMissing) {
  EXPECT_EQ(Appendln(""), "");
  EXPECT_EQ(Appendln("a"), "a\n");
  EXPECT_EQ(Appendln("a\n"), "a\n");
  EXPECT_EQ(Appendln("a\n\n"), "a\n\n");
  EXPECT_EQ(String(Level::kError), "Error");
  EXPECT_EQ(String(Level::kWarn), "");
  EXPECT_EQ(String(Level::kVerbose), "");
}

struct Path {
  std::string Command;
  std::string Args;
  std::vector<std::string> Flags;
};
void to_json(nlohmann::ordered_json& j, const Path& p) {
  j = nlohmann::ordered_json{{"Command", p.Command}, {"Args", p.Args}, {"Flags", p.Flags}};
}

TEST_F(LogTest, FormatAsJSON) {
  Init(Mode{});
  nlohmann::json map = {{"b", 1}, {"a", "x<y"}};
  EXPECT_EQ(FormatAsJSON(map), "{\n  \"a\": \"x\\u003cy\",\n  \"b\": 1\n}\n");
  EXPECT_EQ(FormatAsJSON(std::map<std::string, int>{{"b", 2}, {"a", 1}}), "{\n  \"a\": 1,\n  \"b\": 2\n}\n");
  // A record keeps its declaration order.
  EXPECT_EQ(FormatAsJSON(Path{"kivo app ls", "", {"json", "limit"}}),
            "{\n  \"Command\": \"kivo app ls\",\n  \"Args\": \"\",\n  \"Flags\": [\n    \"json\",\n    "
            "\"limit\"\n  ]\n}\n");
  // Raw JSON keeps its key order, number text and escapes; only white space changes.
  EXPECT_EQ(FormatAsJSON(RawJSON{R"({"z":1.50,"a":[],"e":"\u00e9<"})"}),
            "{\n  \"z\": 1.50,\n  \"a\": [],\n  \"e\": \"\\u00e9<\"\n}\n");
  const std::string body = "[1, {}]\n";
  EXPECT_EQ(FormatAsJSON(std::vector<char>(body.begin(), body.end())), "[\n  1,\n  {}\n]\n");
  EXPECT_EQ(FormatAsJSON(std::vector<std::uint8_t>{'{', '}'}), "{}\n");
  // A text becomes a JSON string.
  EXPECT_EQ(FormatAsJSON(std::string("a&b")), "\"a\\u0026b\"\n");
  EXPECT_EQ(FormatAsJSON("plain"), "\"plain\"\n");
  EXPECT_EQ(FormatAsJSON(nlohmann::json::object()), "{}\n");
  EXPECT_EQ(writer_.Text(), "");

  // Bytes that are not JSON give the empty text and log nothing.
  EXPECT_EQ(FormatAsJSON(RawJSON{"not json"}), "");
  EXPECT_EQ(FormatAsJSON(RawJSON{""}), "");
  EXPECT_EQ(writer_.Text(), "");
  // A value the writer cannot write is logged at the error level.
  EXPECT_EQ(FormatAsJSON(nlohmann::json{{"x", std::nan("")}}), "");
  EXPECT_EQ(writer_.Text(), "Error: json: unsupported value: NaN\n");
}

}  // namespace
}  // namespace kivo::log
