#include "internal/commands/standard/update.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/syscall.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "internal/log/log.h"
#include "platform/crypto/crypto.h"
#include "tests/fakes/certs.h"
#include "tests/fakes/http_server.h"

namespace kivo::standard {
namespace {

namespace stdfs = std::filesystem;

std::string ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// A fake release service on loopback (TLS, trusted through the test's own CA) with one release,
// and a copy of "the installed program" in a folder of its own.
class UpdateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("KIVO_CLI_USER_HOME_DIR", home_.path().c_str(), 1);
    stdfs::create_directory(home_.path() + "/.kivo");
    ca_ = fakes::MakeCa();
    auto leaf = fakes::MakeLocalhostCert(ca_);
    server_ = std::make_unique<fakes::HttpServer>(fakes::ServerTls{leaf.cert, leaf.key, ""});
    service_.api_base = server_->base_url() + "/api/";
    service_.owner = "own";
    service_.repo = "rep";
    service_.web_base = server_->base_url();
    service_.tls.ca_file = work_.Write("ca.pem", ca_.cert);
    exe_ = install_.Write("kivo", "old program");
    stdfs::permissions(exe_, stdfs::perms(0751));
    log::Start(log_);
  }
  void TearDown() override {
    log::Start(log::StderrWriter());
    unsetenv("KIVO_CLI_USER_HOME_DIR");
  }

  // A tar.gz holding the given files (name, content).
  std::string TarGz(const std::vector<std::pair<std::string, std::string>>& files) {
    fakes::TempDir dir;
    std::string names;
    for (const auto& [name, content] : files) {
      dir.Write(name, content);
      names += " '" + name + "'";
    }
    std::string out = dir.path() + "/out.tar.gz";
    std::string cmd = "tar -C '" + dir.path() + "' -czf '" + out + "'" + names;
    EXPECT_EQ(std::system(cmd.c_str()), 0);
    return ReadBytes(out);
  }

  void Publish(const std::string& tag, const std::string& archive, const std::string& checksums) {
    server_->Reply("GET", "/api/repos/own/rep/releases",
                   fakes::FakeResponse::Json(200, "[{\"tag_name\":\"" + tag + "\"}]"));
    fakes::FakeResponse asset = fakes::FakeResponse::Text(200, archive);
    asset.headers = {{"Content-Type", "application/octet-stream"}};
    server_->Reply("GET", "/own/rep/releases/download/" + tag + "/kivo-Linux-x86_64.tar.gz", asset);
    if (!checksums.empty()) {
      server_->Reply("GET", "/own/rep/releases/download/" + tag + "/checksums.txt",
                     fakes::FakeResponse::Text(200, checksums));
    }
  }

  Status Run(const std::string& build_version = "4.1.0") {
    cmdutil::Client client(service_);
    cmdutil::DownloadClient downloader(service_);
    std::string exe = exe_;
    return RunUpdate({.build_version = build_version,
                      .getter = &client,
                      .downloader = &downloader,
                      .find = [exe]() -> Expected<std::string> { return exe; },
                      .os = "linux",
                      .service = &service_});
  }
  std::string Log() {
    log::Flush();
    return log_.str();
  }
  size_t Downloads() const {
    size_t n = 0;
    for (const auto& r : server_->requests()) n += r.path().find("/releases/download/") != std::string::npos;
    return n;
  }
  // Files of the install folder besides the program (leftovers of a failed update).
  std::vector<std::string> Leftovers() const {
    std::vector<std::string> out;
    for (const auto& e : stdfs::directory_iterator(install_.path())) {
      if (e.path().filename() != "kivo") out.push_back(e.path().filename().string());
    }
    return out;
  }

  fakes::TempDir home_, work_, install_;
  fakes::Pem ca_;
  std::unique_ptr<fakes::HttpServer> server_;
  cmdutil::ReleaseService service_;
  std::string exe_;
  std::ostringstream log_;
};

const std::string kNewProgram = "#!/bin/sh\necho new program\n";

TEST_F(UpdateTest, ReplacesTheProgramWithTheVerifiedRelease) {
  // A copy of this build stands for the installed program.
  stdfs::remove(exe_);
  stdfs::copy_file(KIVO_BINARY, exe_);
  stdfs::permissions(exe_, stdfs::perms(0751));
  Publish("v4.2.0", TarGz({{"kivo", kNewProgram}}),
          "0000000000000000000000000000000000000000000000000000000000000000  kivo-Darwin-x86_64\n" +
              crypto::Sha256Hex(kNewProgram) + "  kivo-Linux-x86_64\n");
  auto s = Run();
  ASSERT_TRUE(s) << s.error().message();
  EXPECT_EQ(ReadBytes(exe_), kNewProgram);
  EXPECT_EQ(stdfs::status(exe_).permissions() & stdfs::perms::all, stdfs::perms(0751));
  EXPECT_TRUE(Leftovers().empty());
  EXPECT_EQ(Log(), "Running update\nUpdated to version: v4.2.0\n");
  // The path now runs the new program.
  FILE* p = ::popen(("'" + exe_ + "'").c_str(), "r");
  ASSERT_NE(p, nullptr);
  char buf[64] = {};
  size_t n = fread(buf, 1, sizeof buf - 1, p);
  ::pclose(p);
  EXPECT_EQ(std::string(buf, n), "new program\n");
}

// Gives `head` and then never ends, as a download that stalls until the user presses Ctrl-C.
class StallingReader : public http::Reader {
 public:
  explicit StallingReader(std::string head) : head_(std::move(head)) {}
  Expected<size_t> Read(char* buf, size_t n) override {
    if (pos_ < head_.size()) {
      size_t k = std::min(n, head_.size() - pos_);
      head_.copy(buf, k, pos_);
      pos_ += k;
      return k;
    }
    for (;;) ::pause();
  }

 private:
  std::string head_;
  size_t pos_ = 0;
};

// What a descriptor gives, until its end: a download that goes on when the test says so.
class FdReader : public http::Reader {
 public:
  explicit FdReader(int fd) : fd_(fd) {}
  Expected<size_t> Read(char* buf, size_t n) override {
    for (;;) {
      ssize_t got = ::read(fd_, buf, n);
      if (got >= 0) return static_cast<size_t>(got);
      if (errno != EINTR) return std::unexpected(Error("read failed"));
    }
  }

 private:
  int fd_;
};

// Serves the archive (stalling halfway through when stall_archive is set) and a checksums file
// that never comes, or that comes from checksums_fd when one is given.
class StallingDownloader : public cmdutil::ReleaseDownloader {
 public:
  StallingDownloader(std::string archive, bool stall_archive, int checksums_fd = -1)
      : archive_(std::move(archive)), stall_archive_(stall_archive), checksums_fd_(checksums_fd) {}
  Expected<std::unique_ptr<http::Reader>> DownloadRelease(const std::string& url) override {
    if (url.ends_with(".tar.gz")) {
      if (stall_archive_) return std::make_unique<StallingReader>(archive_.substr(0, archive_.size() / 2));
      return http::NewStringReader(archive_);
    }
    if (checksums_fd_ >= 0) return std::make_unique<FdReader>(checksums_fd_);
    return std::make_unique<StallingReader>("");
  }

 private:
  std::string archive_;
  bool stall_archive_;
  int checksums_fd_;
};

// Names in the folder that start with prefix.
std::vector<std::string> FilesIn(const std::string& folder, std::string_view prefix = "") {
  std::vector<std::string> out;
  for (const auto& e : stdfs::directory_iterator(folder)) {
    std::string name = e.path().filename().string();
    if (name.starts_with(prefix)) out.push_back(name);
  }
  return out;
}

// Waits (far longer than it takes) until the folder holds a file whose name starts with prefix.
bool WaitForFile(const std::string& folder, std::string_view prefix) {
  int watch = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
  if (watch < 0) return false;
  // Watched first, then looked at: a file made in between is seen either way.
  const bool watching = ::inotify_add_watch(watch, folder.c_str(), IN_CREATE | IN_MOVED_TO) >= 0;
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  bool found = false;
  while (watching && !(found = !FilesIn(folder, prefix).empty())) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(give_up - std::chrono::steady_clock::now());
    struct pollfd p {.fd = watch, .events = POLLIN, .revents = 0};
    if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
    char events[4096];
    while (::read(watch, events, sizeof events) > 0) {
    }
  }
  ::close(watch);
  return found;
}

// Waits (far longer than it takes) for the child to end; one that does not is killed.
bool WaitForChild(pid_t pid, int& status) {
  // A descriptor that turns readable when the child ends (glibc declares no C++ pidfd_open).
  int ended = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  struct pollfd p {.fd = ended, .events = POLLIN, .revents = 0};
  bool done = ended >= 0 && ::poll(&p, 1, 60000) == 1;
  if (ended >= 0) ::close(ended);
  if (!done) ::kill(pid, SIGKILL);
  ::waitpid(pid, &status, 0);
  return done;
}

// The child runs as a program started from a terminal does, with SIGINT and SIGTERM ending it:
// a job that a script starts in the background inherits SIGINT ignored, and a fork of a test
// process that ran other tests first inherits the handlers and the blocked signals they left.
void DefaultStopSignals() {
  sigset_t stop;
  sigemptyset(&stop);
  for (int sig : {SIGINT, SIGTERM}) {
    std::signal(sig, SIG_DFL);
    sigaddset(&stop, sig);
  }
  ::pthread_sigmask(SIG_UNBLOCK, &stop, nullptr);
}

// The tests that fork the update and signal it run in a process of their own: a fork of a
// process that other tests left threads in may find a lock held that no thread will let go.
using UpdateOwnProcessTest = UpdateTest;

TEST_F(UpdateOwnProcessTest, AnInterruptedUpdateLeavesNoFilesBehind) {
  fakes::TempDir temp;
  std::string archive = TarGz({{"kivo", kNewProgram + std::string(200000, '#')}});
  struct Case {
    bool stall_archive;
    int signal;
  };
  for (const Case& c : {Case{true, SIGINT}, Case{false, SIGTERM}}) {
    auto files = [&] {
      std::vector<std::string> out = FilesIn(temp.path());
      for (const auto& name : Leftovers()) out.push_back(name);
      return out;
    };
    ::fflush(nullptr);
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      DefaultStopSignals();
      setenv("TMPDIR", temp.path().c_str(), 1);
      StallingDownloader downloader(archive, c.stall_archive);
      std::string exe = exe_;
      (void)Update("v4.2.0", downloader, [exe]() -> Expected<std::string> { return exe; }, "linux", service_);
      ::_exit(3);
    }
    // The archive in the temporary folder, or the new program beside the old one, is there while
    // the download stalls.
    bool staged = c.stall_archive ? WaitForFile(temp.path(), "kivo-temp-zip")
                                  : WaitForFile(install_.path(), ".kivo.kivo-");
    ::kill(pid, c.signal);
    int status = 0;
    bool ended = WaitForChild(pid, status);
    ASSERT_TRUE(staged) << "the update never got to its files";
    ASSERT_TRUE(ended) << "the update did not end on the signal";
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == c.signal) << status;
    EXPECT_TRUE(files().empty()) << files().front();
    EXPECT_EQ(ReadBytes(exe_), "old program");
  }
}

TEST_F(UpdateOwnProcessTest, AnIgnoredInterruptLeavesTheUpdateToFinish) {
  fakes::TempDir temp;
  std::string program = kNewProgram + std::string(200000, '#');
  std::string archive = TarGz({{"kivo", program}});
  int checksums[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, checksums), 0);
  ::fflush(nullptr);
  pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    ::close(checksums[1]);
    std::signal(SIGINT, SIG_IGN);
    std::signal(SIGTERM, SIG_DFL);
    setenv("TMPDIR", temp.path().c_str(), 1);
    StallingDownloader downloader(archive, false, checksums[0]);
    std::string exe = exe_;
    auto result =
        Update("v4.2.0", downloader, [exe]() -> Expected<std::string> { return exe; }, "linux", service_);
    ::_exit(result && result->updated ? 0 : 3);
  }
  ::close(checksums[0]);
  // The interrupt comes while the new program waits beside the old one for its checksum.
  bool staged = WaitForFile(install_.path(), ".kivo.kivo-");
  ::kill(pid, SIGINT);
  std::string sums = crypto::Sha256Hex(program) + "  kivo-Linux-x86_64\n";
  EXPECT_EQ(::send(checksums[1], sums.data(), sums.size(), MSG_NOSIGNAL), static_cast<ssize_t>(sums.size()));
  ::close(checksums[1]);
  int status = 0;
  bool ended = WaitForChild(pid, status);
  ASSERT_TRUE(staged) << "the update never got to its files";
  ASSERT_TRUE(ended) << "the update did not end";
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_TRUE(ReadBytes(exe_) == program) << "the old program is still in place";
  EXPECT_TRUE(Leftovers().empty());
  EXPECT_TRUE(FilesIn(temp.path()).empty());
}

TEST_F(UpdateTest, RefusesWhatCannotBeVerified) {
  struct Case {
    const char* name;
    std::string checksums;  // "" : none published
    std::string want;       // start of the error
  } cases[] = {
      {"wrong checksum", crypto::Sha256Hex("something else") + "  kivo-Linux-x86_64\n",
       "checksum mismatch for kivo-Linux-x86_64: expected "},
      {"no line for the asset", crypto::Sha256Hex(kNewProgram) + "  kivo-Windows-x86_64\n",
       "could not verify the release: no checksum for kivo-Linux-x86_64 in checksums.txt"},
      {"no checksums file", "", "could not verify the release: could not download https://"},
  };
  for (const auto& c : cases) {
    SetUp();
    Publish("v4.2.0", TarGz({{"kivo", kNewProgram}}), c.checksums);
    auto s = Run();
    ASSERT_FALSE(s) << c.name;
    EXPECT_EQ(s.error().message().rfind(c.want, 0), 0u) << c.name << ": " << s.error().message();
    EXPECT_EQ(ReadBytes(exe_), "old program") << c.name;
    EXPECT_TRUE(Leftovers().empty()) << c.name;
    TearDown();
  }
}

TEST_F(UpdateTest, RefusesBrokenArchives) {
  std::string sums = crypto::Sha256Hex(kNewProgram) + "  kivo-Linux-x86_64\n";
  struct Case {
    const char* name;
    std::string archive;
    std::string want;  // "" : any error
  } cases[] = {
      {"two entries", TarGz({{"kivo", kNewProgram}, {"README", "x"}}),
       "expected a single file in tar.gz file"},
      {"an error page", "<html><body>Not here</body></html>", ""},
      {"truncated", TarGz({{"kivo", kNewProgram}}).substr(0, 20), ""},
  };
  for (const auto& c : cases) {
    SetUp();
    Publish("v4.2.0", c.archive, sums);
    auto s = Run();
    ASSERT_FALSE(s) << c.name;
    if (!c.want.empty()) {
      EXPECT_EQ(s.error().message(), c.want) << c.name;
    }
    EXPECT_EQ(ReadBytes(exe_), "old program") << c.name;
    EXPECT_TRUE(Leftovers().empty()) << c.name;
    TearDown();
  }
}

TEST_F(UpdateTest, ArchiveEntryNameIsNeverUsedAsAPath) {
  // An entry that would climb out of any folder: only its content is taken.
  fakes::TempDir dir;
  stdfs::create_directories(dir.path() + "/a/b");
  dir.Write("a/evil", kNewProgram);
  std::string out = dir.path() + "/out.tar.gz";
  std::string cmd = "cd '" + dir.path() + "/a/b' && tar -czf '" + out + "' -P ../evil";
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  Publish("v4.2.0", ReadBytes(out), crypto::Sha256Hex(kNewProgram) + "  kivo-Linux-x86_64\n");
  auto s = Run();
  ASSERT_TRUE(s) << s.error().message();
  EXPECT_EQ(ReadBytes(exe_), kNewProgram);
  EXPECT_FALSE(stdfs::exists(install_.path() + "/../evil"));
}

TEST_F(UpdateTest, ErrorStatusOfTheAssetIsAnError) {
  server_->Reply("GET", "/api/repos/own/rep/releases",
                 fakes::FakeResponse::Json(200, R"([{"tag_name":"v4.2.0"}])"));
  server_->Reply("GET", "/own/rep/releases/download/v4.2.0/kivo-Linux-x86_64.tar.gz",
                 fakes::FakeResponse::Text(404, "Not Found"));
  auto s = Run();
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().message(),
            "could not download " + server_->base_url() +
                "/own/rep/releases/download/v4.2.0/kivo-Linux-x86_64.tar.gz: 404 Not Found");
  EXPECT_EQ(ReadBytes(exe_), "old program");
}

TEST_F(UpdateTest, NoNewerVersionDownloadsNothing) {
  Publish("v4.1.0", TarGz({{"kivo", kNewProgram}}), crypto::Sha256Hex(kNewProgram) + "  kivo-Linux-x86_64\n");
  ASSERT_TRUE(Run("4.1.0"));
  EXPECT_EQ(Log(), "Your current version is: \"4.1.0\", there is no newer version\n");
  EXPECT_EQ(Downloads(), 0u);
  EXPECT_EQ(ReadBytes(exe_), "old program");
}

TEST_F(UpdateTest, FailedReleaseCheckFailsTheCommand) {
  server_->Reply("GET", "/api/repos/own/rep/releases", fakes::FakeResponse::Json(200, "[]"));
  auto s = Run();
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().message(), "there are no valid version tags");
  EXPECT_EQ(Log(), "Error checking for a new software version: there are no valid version tags\n");
}

TEST_F(UpdateTest, ServerWithAnUntrustedCertificateIsRefused) {
  Publish("v4.2.0", TarGz({{"kivo", kNewProgram}}), crypto::Sha256Hex(kNewProgram) + "  kivo-Linux-x86_64\n");
  service_.tls.ca_file = work_.Write("other.pem", fakes::MakeCa("someone else").cert);
  auto s = Run();
  ASSERT_FALSE(s);
  EXPECT_NE(s.error().message().find("x509: certificate signed by unknown authority"), std::string::npos)
      << s.error().message();
  EXPECT_EQ(ReadBytes(exe_), "old program");
}

TEST_F(UpdateTest, ChocolateyInstallationIsLeftAlone) {
  cmdutil::DownloadClient downloader(service_);
  auto r = Update(
      "v4.2.0", downloader,
      [] { return Expected<std::string>("C:\\ProgramData\\chocolatey\\bin\\kivo.exe"); }, "windows",
      service_);
  ASSERT_TRUE(r);
  EXPECT_FALSE(r->updated);
  EXPECT_EQ(Log(), "Error: Unable to update kivo-cli automatically, use 'choco upgrade kivo-cli' instead\n");
  EXPECT_EQ(server_->request_count(), 0u);
}

TEST(UpdateNamesTest, AssetsAndAddresses) {
  EXPECT_EQ(*AssetName("linux"), "kivo-Linux-x86_64.tar.gz");
  EXPECT_EQ(*AssetName("WINDOWS"), "kivo-Windows-x86_64.zip");
  EXPECT_EQ(*AssetName("darwin"), "kivo-Darwin-x86_64.tar.gz");
  EXPECT_EQ(AssetName("plan9").error().message(), "unsupported os: plan9");
  cmdutil::ReleaseService s;
  s.web_base = "https://host";
  s.owner = "o";
  s.repo = "r";
  EXPECT_EQ(*GetDownloadUrl("v1.2.3", "Linux", s),
            "https://host/o/r/releases/download/v1.2.3/kivo-Linux-x86_64.tar.gz");
}

TEST(UpdateNamesTest, ChecksumLines) {
  std::string a(64, 'a'), b(64, 'B');
  std::string sums = a + "  kivo-Linux-x86_64.tar.gz\r\n" + b + " *kivo-Linux-x86_64\n";
  EXPECT_EQ(*FindChecksum(sums, "kivo-Linux-x86_64"), std::string(64, 'b'));
  EXPECT_FALSE(FindChecksum(sums, "kivo-Linux"));
  EXPECT_FALSE(FindChecksum("abc  kivo-Linux-x86_64\n", "kivo-Linux-x86_64"));
}

TEST(UpdateNamesTest, ScriptQuotesPaths) {
  EXPECT_EQ(
      UpdateScript(42, "C:\\T\\100%\\kivo-temp1", "C:\\Users\\O'Brien\\kivo.exe", "C:\\T\\u.bat"),
      "echo off\npowershell -Command \"Wait-Process -Id 42\"\n"
      "powershell -Command \"Move-Item -Path 'C:\\T\\100%%\\kivo-temp1' -Destination "
      "'C:\\Users\\O''Brien\\kivo.exe' -Force\"\npowershell -Command \"Remove-Item -Path 'C:\\T\\u.bat'\"\n");
}

}  // namespace
}  // namespace kivo::standard
