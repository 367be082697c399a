#include "internal/cmdutil/release.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>

#include "internal/commands/standard/standard.h"
#include "internal/envutil/envutil.h"
#include "internal/log/log.h"
#include "tests/fakes/certs.h"
#include "tests/fakes/http_server.h"

namespace kivo::cmdutil {
namespace {

namespace fs = std::filesystem;

// A temporary home with its configuration folder, and the log captured.
class ReleaseTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("KIVO_CLI_USER_HOME_DIR", home_.path().c_str(), 1);
    unsetenv("KIVO_CLI_SKIP_UPDATE_CHECK");
    fs::create_directory(home_.path() + "/.kivo");
    log::Start(log_);
  }
  void TearDown() override {
    log::Start(log::StderrWriter());
    unsetenv("KIVO_CLI_USER_HOME_DIR");
  }
  std::string Log() {
    log::Flush();
    return log_.str();
  }
  std::string StampPath() const { return home_.path() + "/.kivo/.last_software_update_check"; }
  void WriteStamp(const std::string& text) const { std::ofstream(StampPath()) << text; }
  std::string ReadStamp() const {
    std::ifstream in(StampPath());
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  ReleaseService Service(const fakes::HttpServer& server) const {
    ReleaseService s;
    s.api_base = server.base_url() + "/api/";
    s.owner = "own";
    s.repo = "rep";
    s.web_base = server.base_url();
    return s;
  }

  fakes::TempDir home_;
  std::ostringstream log_;
};

TEST_F(ReleaseTest, FirstQualifyingReleaseInListOrder) {
  auto releases = DecodeReleases(R"([
    {"tag_name":"v9.0.0","draft":true},
    {"tag_name":"v8.0.0","prerelease":true},
    {"tag_name":"latest"},
    {"tag_name":"4.9.0","name":"ignored","assets":[]},
    {"tag_name":"v4.0.0"},
    {"tag_name":"v5.0.0"}])");
  ASSERT_TRUE(releases) << releases.error().message();
  ASSERT_EQ(releases->size(), 6u);
  auto tag = getLatestValidVersionName(*releases);
  ASSERT_TRUE(tag);
  EXPECT_EQ(*tag, "v4.0.0");

  auto none = getLatestValidVersionName({{"v1.0.0", true, false}, {"x", false, false}});
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().message(), "there are no valid version tags");
}

TEST_F(ReleaseTest, DecodeRefusesWhatIsNoReleaseList) {
  for (const char* body : {R"({"message":"API rate limit exceeded"})", "<html>busy</html>", "", "[1]",
                           R"([{"tag_name":5}])", R"([{"draft":"yes"}])"}) {
    EXPECT_FALSE(DecodeReleases(body)) << body;
  }
}

TEST_F(ReleaseTest, ClientAsksTheRepositoryReleasesWithTheApiMediaType) {
  fakes::HttpServer server;
  server.Reply("GET", "/api/repos/own/rep/releases",
               fakes::FakeResponse::Json(200, R"([{"tag_name":"v4.2.0"}])"));
  Client client(Service(server), "4.1.0");
  auto releases = client.GetReleases();
  ASSERT_TRUE(releases) << releases.error().message();
  ASSERT_EQ(releases->size(), 1u);
  EXPECT_EQ((*releases)[0].Version, "v4.2.0");
  auto reqs = server.requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].Header("Accept"), "application/vnd.github.v3+json");
  // The service refuses clients that do not say who they are.
  EXPECT_EQ(reqs[0].Header("User-Agent"), "kivo-cli/4.1.0");
}

TEST_F(ReleaseTest, TimeOutsAndRedirectLoopsSayWhatHappened) {
  // A service that never answers: the error names the time-out and what was fetched.
  fakes::HttpServer silent;
  fakes::FakeResponse hang;
  hang.hang = true;
  silent.Reply("GET", "/api/repos/own/rep/releases", hang);
  auto slow = Service(silent);
  slow.list_timeout = std::chrono::milliseconds(300);
  auto r = Client(slow).GetReleases();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message().rfind("timed out after 300ms fetching the release list from " +
                                          silent.base_url() + "/api/repos/own/rep/releases",
                                      0),
            0u)
      << r.error().message();
  EXPECT_EQ(r.error().message().find("context canceled"), std::string::npos) << r.error().message();

  // A release list that redirects to itself ends after ten requests.
  fakes::HttpServer loop;
  loop.Reply("GET", "/api/repos/own/rep/releases",
             fakes::FakeResponse::Redirect(302, "/api/repos/own/rep/releases"));
  auto looped = Client(Service(loop)).GetReleases();
  ASSERT_FALSE(looped);
  EXPECT_EQ(looped.error().message(),
            "Get \"" + loop.base_url() + "/api/repos/own/rep/releases\": stopped after 10 redirects");
  EXPECT_EQ(loop.request_count(), 10u);
}


TEST_F(ReleaseTest, ClientFailsOnErrorDocumentsDeadServersAndSilentOnes) {
  fakes::HttpServer server;
  server.Reply("GET", "/api/repos/own/rep/releases",
               fakes::FakeResponse::Json(403, R"({"message":"forbidden"})"));
  EXPECT_FALSE(Client(Service(server)).GetReleases());

  fakes::HttpServer silent;
  fakes::FakeResponse hang;
  hang.hang = true;
  silent.Reply("GET", "/api/repos/own/rep/releases", hang);
  auto slow = Service(silent);
  slow.list_timeout = std::chrono::milliseconds(300);
  auto r = Client(slow).GetReleases();
  EXPECT_FALSE(r);

  // A body that starts and then stalls is cut off by the same time limit: the rest comes only
  // once the client has given up.
  std::promise<void> gave_up;
  auto rest = gave_up.get_future().share();
  fakes::FakeResponse stall;
  stall.chunks = {"[", "]"};
  stall.before_chunk = [rest](size_t i) {
    if (i == 1) rest.wait_for(std::chrono::seconds(10));
  };
  fakes::HttpServer stalling;
  stalling.Reply("GET", "/api/repos/own/rep/releases", stall);
  auto stalled = Service(stalling);
  stalled.list_timeout = std::chrono::milliseconds(300);
  EXPECT_FALSE(Client(stalled).GetReleases());
  gave_up.set_value();

  auto dead = Service(server);
  server.Stop();
  EXPECT_FALSE(Client(dead).GetReleases());
}

TEST_F(ReleaseTest, VersionCheckAllowedByTimestampAndVariable) {
  long long now = static_cast<long long>(std::time(nullptr));
  struct Case {
    const char* name;
    const char* skip;   // null: unset
    std::string stamp;  // "-" : no file
    bool allowed;
    bool file_left;  // the timestamp file still exists afterwards
  } cases[] = {
      {"no file", nullptr, "-", true, false},
      {"skip", "true", "-", false, false},
      {"skip upper case still checks", "TRUE", "-", true, false},
      {"skip one still checks", "1", "-", true, false},
      {"recent", nullptr, std::to_string(now - 86400 + 5), false, true},
      {"old", nullptr, std::to_string(now - 86405), true, true},
      {"blanks around", nullptr, " " + std::to_string(now - 100) + "\r\n", false, true},
      {"letters are removed", nullptr, "abc", true, false},
      {"empty is removed", nullptr, "", true, false},
  };
  for (const auto& c : cases) {
    fs::remove(StampPath());
    if (c.skip) {
      setenv("KIVO_CLI_SKIP_UPDATE_CHECK", c.skip, 1);
    } else {
      unsetenv("KIVO_CLI_SKIP_UPDATE_CHECK");
    }
    if (c.stamp != "-") WriteStamp(c.stamp);
    auto allowed = IsVersionCheckAllowed();
    ASSERT_TRUE(allowed) << c.name << ": " << allowed.error().message();
    EXPECT_EQ(*allowed, c.allowed) << c.name;
    EXPECT_EQ(fs::exists(StampPath()), c.file_left) << c.name;
  }
  unsetenv("KIVO_CLI_SKIP_UPDATE_CHECK");
}

TEST_F(ReleaseTest, UnreadableTimestampThatCannotBeRemoved) {
  // A folder in the file's place: reading fails, and removing a folder with content fails too
  // (also for root, for whom file modes mean nothing).
  fs::create_directory(StampPath());
  std::ofstream(StampPath() + "/x") << "x";
  auto allowed = IsVersionCheckAllowed();
  ASSERT_FALSE(allowed);
  EXPECT_EQ(allowed.error().message(), "permission denied: can't read/write to update log file: \"" +
                                           StampPath() + "\". Please remove it manually");
  // An empty folder can be removed, and then the check runs.
  fs::remove_all(StampPath());
  fs::create_directory(StampPath());
  allowed = IsVersionCheckAllowed();
  ASSERT_TRUE(allowed);
  EXPECT_TRUE(*allowed);
  EXPECT_FALSE(fs::exists(StampPath()));
}

class FixedGetter : public ReleasesGetter {
 public:
  explicit FixedGetter(Expected<std::vector<Release>> r) : r_(std::move(r)) {}
  Expected<std::vector<Release>> GetReleases() override {
    ++calls;
    return r_;
  }
  int calls = 0;

 private:
  Expected<std::vector<Release>> r_;
};

// The stamp is written as every file of the folder is, owner-only whatever the umask, also over
// a stamp that others could read and write; a FIFO in its place is taken as a broken stamp, not
// waited on.
TEST_F(ReleaseTest, TimestampCreatesTheConfigurationFolderOnAFreshMachine) {
  fs::remove_all(home_.path() + "/.kivo");
  FixedGetter one(std::vector<Release>{{"v4.2.0", false, false}});
  struct OpenUmask {
    mode_t old = ::umask(0);
    ~OpenUmask() { ::umask(old); }
  } open_umask;
  auto tag = GetLatestValidVersionName(one);
  ASSERT_TRUE(tag) << tag.error().message();
  EXPECT_EQ(*tag, "v4.2.0");
  EXPECT_FALSE(ReadStamp().empty());
  struct stat st {};
  ASSERT_EQ(::stat((home_.path() + "/.kivo").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  ASSERT_EQ(::stat(StampPath().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ::chmod(StampPath().c_str(), 0666);
  ASSERT_TRUE(GetLatestValidVersionName(one));
  ASSERT_EQ(::stat(StampPath().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  fs::remove(StampPath());
  ASSERT_EQ(::mkfifo(StampPath().c_str(), 0600), 0);
  auto allowed = IsVersionCheckAllowed();
  ASSERT_TRUE(allowed) << allowed.error().message();
  EXPECT_TRUE(*allowed);
  EXPECT_FALSE(fs::exists(StampPath()));
}

TEST_F(ReleaseTest, TimestampRewrittenOnlyAfterASuccessfulFetch) {
  FixedGetter failing(std::unexpected(Error("offline")));
  auto tag = GetLatestValidVersionName(failing);
  ASSERT_FALSE(tag);
  EXPECT_EQ(tag.error().message(), "offline");
  EXPECT_FALSE(fs::exists(StampPath()));

  FixedGetter useless(std::vector<Release>{{"latest", false, false}});
  tag = GetLatestValidVersionName(useless);
  ASSERT_FALSE(tag);
  EXPECT_EQ(tag.error().message(), "there are no valid version tags");
  std::string stamp = ReadStamp();
  ASSERT_FALSE(stamp.empty());
  EXPECT_EQ(stamp.find_first_not_of("0123456789"), std::string::npos) << stamp;
  EXPECT_NEAR(std::stoll(stamp), static_cast<long long>(std::time(nullptr)), 5);
}

TEST_F(ReleaseTest, DailyCheckNotices) {
  fakes::HttpServer server;
  server.Reply("GET", "/api/repos/own/rep/releases",
               fakes::FakeResponse::Json(200, R"([{"tag_name":"v4.2.0"}])"));
  auto service = Service(server);
  Client client(service);

  standard::DailyReleaseCheck("4.1.0", client, service);
  EXPECT_EQ(Log(),
            "A new version of kivo-cli: \"v4.2.0\" is available.\nYour current version is: \"4.1.0\"\n"
            "Changes included in the new version: \"" +
                server.base_url() + "/own/rep/releases\"\n");
  EXPECT_EQ(server.request_count(), 1u);

  // Within a day of that fetch nothing is asked again.
  log_.str("");
  log::Start(log_);
  standard::DailyReleaseCheck("4.1.0", client, service);
  EXPECT_EQ(Log(), "");
  EXPECT_EQ(server.request_count(), 1u);

  // The same version says nothing.
  fs::remove(StampPath());
  log_.str("");
  log::Start(log_);
  standard::DailyReleaseCheck("v4.2.0", client, service);
  EXPECT_EQ(Log(), "");
  EXPECT_EQ(server.request_count(), 2u);

  // A build version that is no semantic version never checks.
  fs::remove(StampPath());
  standard::DailyReleaseCheck("dev", client, service);
  EXPECT_EQ(server.request_count(), 2u);
  EXPECT_FALSE(fs::exists(StampPath()));
}

TEST_F(ReleaseTest, DailyCheckFailuresAreOneLogLine) {
  fakes::HttpServer server;
  server.Reply("GET", "/api/repos/own/rep/releases", fakes::FakeResponse::Json(200, "{}"));
  auto service = Service(server);
  Client client(service);

  // An error document in place of the list.
  standard::DailyReleaseCheck("4.1.0", client, service);
  std::string text = Log();
  EXPECT_EQ(text.rfind("Error checking for a new software version: ", 0), 0u) << text;
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1);
  EXPECT_FALSE(fs::exists(StampPath()));
}

// The stamp is written under its lock: a run that finds another holding it past the bound
// writes no stamp and says which file it could not lock, in the one line of a failed check.
TEST_F(ReleaseTest, TheStampIsWrittenUnderItsLock) {
  // The bound made short for this run, so that the test does not wait out the program's own.
  struct ShortLockWait {
    std::chrono::milliseconds saved = envutil::LockWait();
    ShortLockWait() { envutil::SetLockWait(std::chrono::seconds(1)); }
    ~ShortLockWait() { envutil::SetLockWait(saved); }
  } short_wait;
  fakes::HttpServer server;
  server.Reply("GET", "/api/repos/own/rep/releases", fakes::FakeResponse::Json(200, R"([{"tag_name":"v4.2.0"}])"));
  auto service = Service(server);
  Client client(service);
  const std::string lock_path = home_.path() + "/.kivo/..last_software_update_check.lock";
  int held = ::open(lock_path.c_str(), O_RDWR | O_CREAT, 0600);
  ASSERT_GE(held, 0);
  ASSERT_EQ(::flock(held, LOCK_EX), 0);
  standard::DailyReleaseCheck("4.1.0", client, service);
  ::close(held);
  EXPECT_EQ(Log(), "Error checking for a new software version: could not lock '" + StampPath() +
                       "': another run has held its lock '" + lock_path + "' for 1 seconds\n");
  EXPECT_FALSE(fs::exists(StampPath()));
}

}  // namespace
}  // namespace kivo::cmdutil
