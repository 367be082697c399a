// --output-file of a generated command and of raw, against each kind of target a user names.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>

#include "tests/e2e/e2e.h"
#include "tests/fakes/http_server.h"

namespace kivo::e2e {
namespace {

mode_t ModeOf(const std::string& path, bool follow = true) {
  struct stat st {};
  if ((follow ? ::stat(path.c_str(), &st) : ::lstat(path.c_str(), &st)) != 0) return 0;
  return st.st_mode;
}

// Both writers of output files: the export of a generated command (a Location follow-up to the
// bytes) and raw.
struct Writer {
  const char* name;
  std::vector<std::string> args;
  std::string expected;
};

class OutputFileE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    fakes::FakeResponse exported = fakes::FakeResponse::Json(201, "");
    exported.headers.emplace_back("Location", "/api/v1/temp-contents/t1");
    server_.Reply("POST", "/api/v1/apps/a1/export", exported);
    fakes::FakeResponse bytes;
    bytes.headers = {{"Content-Type", "application/octet-stream"}};
    bytes.body = "APPBYTES";
    server_.Reply("GET", "/api/v1/temp-contents/t1", bytes);
    server_.Reply("GET", "/api/v1/items", fakes::FakeResponse::Text(200, "plain text"));
    server_.Reply("POST", "/api/v1/apps/bad/export", fakes::FakeResponse::Json(500, R"({"title":"boom"})"));
    server_.Reply("GET", "/api/v1/bad", fakes::FakeResponse::Json(500, R"({"title":"boom"})"));
  }
  Result Run(std::vector<std::string> args, const std::string& target) {
    args.insert(args.end(), {"--output-file", target, "--server", server_.base_url(), "--server-type", "cloud"});
    return RunKivo(home_, args);
  }
  std::string Path(const std::string& name) const { return home_.path() + "/" + name; }

  const std::vector<Writer> writers_ = {{"export", {"app", "export", "a1"}, "APPBYTES"},
                                        {"raw", {"raw", "get", "v1/items"}, "plain text"}};
  const std::vector<std::vector<std::string>> failing_ = {{"app", "export", "bad"}, {"raw", "get", "v1/bad"}};
  fakes::HttpServer server_;
  Home home_;
};

TEST_F(OutputFileE2E, RegularFilesKeepTheirModeAndLinksAreFollowed) {
  for (size_t i = 0; i < writers_.size(); ++i) {
    const Writer& w = writers_[i];
    SCOPED_TRACE(w.name);
    std::string secret = Path(std::string(w.name) + "-secret");
    std::ofstream(secret) << "old";
    ::chmod(secret.c_str(), 0600);
    Result r = Run(w.args, secret);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(ReadFile(secret), w.expected);
    EXPECT_EQ(ModeOf(secret) & 07777, 0600u);

    // A failing call leaves the file as it was.
    std::ofstream(secret, std::ios::trunc) << "keep";
    Result failed = Run(failing_[i], secret);
    EXPECT_EQ(failed.status, 1);
    EXPECT_EQ(ReadFile(secret), "keep");
    Result fresh = Run(failing_[i], Path(std::string(w.name) + "-fresh"));
    EXPECT_EQ(fresh.status, 1);
    EXPECT_EQ(ModeOf(Path(std::string(w.name) + "-fresh"), false), 0u);

    std::string target = Path(std::string(w.name) + "-target"), link = Path(std::string(w.name) + "-link");
    std::ofstream(target) << "old";
    ASSERT_EQ(::symlink(target.c_str(), link.c_str()), 0);
    Result linked = Run(w.args, link);
    ASSERT_EQ(linked.status, 0) << linked.err;
    EXPECT_TRUE(S_ISLNK(ModeOf(link, false)));
    EXPECT_EQ(ReadFile(target), w.expected);
  }
  // Nothing but the files named is left in the folder.
  size_t entries = 0;
  for (const auto& e : std::filesystem::directory_iterator(home_.path())) {
    if (e.path().filename() != ".kivo") ++entries;
  }
  EXPECT_EQ(entries, 6u);
}

// An answer that stops after its first bytes until the test lets it go on (or gives up), for
// both writers; the run is then in the middle of writing the file.
class StalledOutputFileE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    fakes::FakeResponse exported = fakes::FakeResponse::Json(201, "");
    exported.headers.emplace_back("Location", "/api/v1/temp-contents/t1");
    server_.Reply("POST", "/api/v1/apps/a1/export", exported);
    for (auto [path, type] : {std::pair{"/api/v1/temp-contents/t1", "application/octet-stream"},
                              std::pair{"/api/v1/items", "text/plain"}}) {
      fakes::FakeResponse r;
      r.headers = {{"Content-Type", type}};
      r.chunks = {"PARTIAL", "REST"};
      r.before_chunk = [go_on = go_on_](size_t i) {
        if (i > 0) go_on.wait_for(std::chrono::seconds(30));
      };
      server_.Reply("GET", path, r);
    }
  }
  void TearDown() override { let_go_.set_value(); }
  std::vector<std::string> Names() const {
    std::vector<std::string> out;
    for (const auto& e : std::filesystem::directory_iterator(home_.path())) out.push_back(e.path().filename());
    std::sort(out.begin(), out.end());
    return out;
  }
  // Waits (far longer than it takes) until the folder holds more than `known` names.
  bool WaitForTemporary(size_t known) const {
    // Watched before the first look, so that a name made in between still wakes the wait.
    int watch = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    ::inotify_add_watch(watch, home_.path().c_str(), IN_CREATE | IN_MOVED_TO);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (Names().size() <= known) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      pollfd p{watch, POLLIN, 0};
      if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) == 0) break;
      char events[4096];
      while (::read(watch, events, sizeof events) > 0) {
      }
    }
    ::close(watch);
    return Names().size() > known;
  }

  const std::vector<std::pair<const char*, std::vector<std::string>>> writers_ = {
      {"export", {"app", "export", "a1"}}, {"raw", {"raw", "get", "v1/items"}}};
  std::promise<void> let_go_;
  std::shared_future<void> go_on_ = let_go_.get_future().share();
  fakes::HttpServer server_;
  Home home_;
};

// Ctrl-C, a kill and a closed terminal each end the run at once; the hidden temporary file it
// was writing goes with it, and the file named keeps what it held.
TEST_F(StalledOutputFileE2E, ASignalDuringTheDownloadLeavesNoFileBehind) {
  for (const auto& [name, writer_args] : writers_) {
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
      SCOPED_TRACE(std::string(name) + " " + std::to_string(sig));
      std::string target = home_.path() + "/out.bin";
      std::ofstream(target) << "old";
      const std::vector<std::string> before = Names();  // the target, and .kivo once made
      std::vector<std::string> args = writer_args;
      args.insert(args.end(), {"--output-file", target, "--server", server_.base_url(), "--server-type", "cloud"});
      KivoProcess run(home_, args);
      bool writing = WaitForTemporary(before.size());
      run.Signal(sig);
      int raw = 0;
      Result r = run.Finish(60, &raw);
      ASSERT_TRUE(writing) << "the run never began the file: " << r.err;
      EXPECT_TRUE(WIFSIGNALED(raw) && WTERMSIG(raw) == sig) << r.status << " " << r.err;
      EXPECT_EQ(Names(), before);
      EXPECT_EQ(ReadFile(target), "old");
    }
  }
}

// A download that succeeds with an empty body leaves the file named holding that empty answer,
// whether the file was there before or not.
TEST_F(OutputFileE2E, AnEmptySuccessfulAnswerEmptiesOrCreatesTheFile) {
  fakes::FakeResponse exported = fakes::FakeResponse::Json(201, "");
  exported.headers.emplace_back("Location", "/api/v1/temp-contents/e1");
  server_.Reply("POST", "/api/v1/apps/e1/export", exported);
  fakes::FakeResponse empty_bytes;
  empty_bytes.headers = {{"Content-Type", "application/octet-stream"}};
  server_.Reply("GET", "/api/v1/temp-contents/e1", empty_bytes);
  server_.Reply("GET", "/api/v1/empty", fakes::FakeResponse::Text(200, ""));
  const std::pair<const char*, std::vector<std::string>> writers[] = {{"export", {"app", "export", "e1"}},
                                                                      {"raw", {"raw", "get", "v1/empty"}}};
  for (const auto& [name, args] : writers) {
    SCOPED_TRACE(name);
    std::string existing = Path(std::string(name) + "-existing"), fresh = Path(std::string(name) + "-fresh");
    std::ofstream(existing) << "old";
    for (const auto& target : {existing, fresh}) {
      Result r = Run(args, target);
      ASSERT_EQ(r.status, 0) << r.err;
      struct stat st {};
      ASSERT_EQ(::stat(target.c_str(), &st), 0) << target;
      EXPECT_EQ(st.st_size, 0) << target;
    }
  }
}

TEST_F(OutputFileE2E, AFifoGetsTheBytesAndStays) {
  for (const Writer& w : writers_) {
    SCOPED_TRACE(w.name);
    std::string fifo = Path(std::string(w.name) + "-fifo");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // The reading end is open before the program runs, so its open for writing never waits.
    int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    Result r = Run(w.args, fifo);
    char buf[256] = {};
    ssize_t n = ::read(reader, buf, sizeof buf);
    ::close(reader);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(std::string(buf, n > 0 ? static_cast<size_t>(n) : 0), w.expected);
    EXPECT_TRUE(S_ISFIFO(ModeOf(fifo, false)));
  }
}

TEST_F(OutputFileE2E, ACharacterDeviceStays) {
  if (::geteuid() != 0) GTEST_SKIP() << "making a character device with mknod needs root";
  for (const Writer& w : writers_) {
    SCOPED_TRACE(w.name);
    std::string dev = Path(std::string(w.name) + "-null");
    if (::mknod(dev.c_str(), S_IFCHR | 0666, makedev(1, 3)) != 0)
      GTEST_SKIP() << "mknod is not allowed here: " << std::strerror(errno);
    Result r = Run(w.args, dev);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(S_ISCHR(ModeOf(dev, false)));
  }
}

}  // namespace
}  // namespace kivo::e2e
