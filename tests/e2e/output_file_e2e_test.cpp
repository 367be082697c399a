// --output-file of a generated command and of raw, against each kind of target a user names.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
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
