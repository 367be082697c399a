// Files given with --file as a user uploads them: resumably to a real tus server (from npm),
// across chunks and across a server that died mid-upload, and plainly with retries.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "net/tus/tus.h"
#include "platform/http/http.h"
#include "tests/e2e/e2e.h"
#include "tests/fakes/certs.h"
#include "tests/fakes/http_server.h"
#include "tests/fakes/missing_peer.h"
#include "tests/net/peers.h"

namespace kivo::e2e {
namespace {

constexpr const char* kUploads = "/api/v1/temp-contents/files";

// A sparse file of `size` bytes with its offset written every 64 KiB, so that a chunk sent from
// the wrong place, twice or not at all shows in the bytes that arrive.
void MakeMarkedFile(const std::string& path, int64_t size) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::ftruncate(fd, size), 0);
  for (int64_t at = 0; at < size; at += 64 * 1024) {
    char mark[32];
    int64_t n =
        std::min<int64_t>(std::snprintf(mark, sizeof mark, "@%lld\n", static_cast<long long>(at)), size - at);
    ASSERT_EQ(::pwrite(fd, mark, static_cast<size_t>(n), at), n);
  }
  ::close(fd);
}

// Where two files first differ, or -1 when they are the same bytes.
int64_t FirstDifference(const std::string& a, const std::string& b) {
  std::ifstream fa(a, std::ios::binary), fb(b, std::ios::binary);
  if (!fa || !fb) return 0;
  std::vector<char> ba(1 << 20), bb(1 << 20);
  for (int64_t at = 0;; at += static_cast<int64_t>(ba.size())) {
    fa.read(ba.data(), static_cast<std::streamsize>(ba.size()));
    fb.read(bb.data(), static_cast<std::streamsize>(bb.size()));
    if (fa.gcount() != fb.gcount()) return at + std::min(fa.gcount(), fb.gcount());
    for (std::streamsize i = 0; i < fa.gcount(); ++i) {
      if (ba[i] != bb[i]) return at + i;
    }
    if (fa.gcount() == 0) return -1;
  }
}

std::vector<nlohmann::json> ReadLog(const std::string& path) {
  std::vector<nlohmann::json> out;
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);) out.push_back(nlohmann::json::parse(line));
  return out;
}

// "METHOD path offset" of each logged request (the offset only where one was sent).
std::vector<std::string> Exchanges(const std::vector<nlohmann::json>& log) {
  std::vector<std::string> out;
  for (const auto& r : log) {
    std::string url = r["url"];
    if (url.starts_with(kUploads) && url.size() > std::string_view(kUploads).size()) url = "<upload>";
    std::string line = r["method"].get<std::string>() + " " + url;
    if (r["headers"].contains("upload-offset"))
      line += " " + r["headers"]["upload-offset"].get<std::string>();
    out.push_back(line);
  }
  return out;
}

// The data file is created from the upload: its form's JSON part names the upload's id.
bool NamesTheUpload(const nlohmann::json& request, const std::string& id) {
  const std::string body = request["body"];
  return body.find(R"("name":"big")") != std::string::npos &&
         body.find(R"("tempContentFileId":")" + id + "\"") != std::string::npos;
}

class UploadE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    if (access(kModules, F_OK) != 0 || access("/usr/bin/node", X_OK) != 0) {
      KIVO_PEER_MISSING("the tus server peer is not installed (run scripts/test-peers.sh): " << kModules);
    }
    port_ = net::testing::FreePort();
    base_ = "http://127.0.0.1:" + std::to_string(port_);
  }
  bool StartPeer(net::testing::Peer& peer, const std::string& log, int64_t die_after = 0) {
    std::vector<std::string> argv = {"/usr/bin/node",
                                     KIVO_SOURCE_DIR "/tests/peers/tus_server.mjs",
                                     std::to_string(port_),
                                     uploads_.path(),
                                     kModules,
                                     log};
    if (die_after) argv.push_back(std::to_string(die_after));
    return peer.Start(argv, port_, "listening\n");
  }
  Result Upload(const std::string& file) {
    KivoProcess run(home_, With({"data-file", "create", "--name", "big", "--file", file, "--resumable"},
                                CloudFlags(base_)));
    return run.Finish(90);
  }
  // The one upload the server holds (its data file; the metadata file ends in ".json").
  std::string UploadId() {
    std::string id;
    for (const auto& e : std::filesystem::directory_iterator(uploads_.path())) {
      std::string name = e.path().filename();
      if (!name.ends_with(".json") && !name.ends_with(".jsonl")) id = name;
    }
    return id;
  }

  int port_ = 0;
  std::string base_;
  Home home_;
  fakes::TempDir uploads_, logs_;
};

TEST_F(UploadE2E, AFileLargerThanAChunkArrivesUnchangedAndItsIdIsSent) {
  net::testing::Peer peer;
  const std::string log = logs_.path() + "/requests.jsonl";
  ASSERT_TRUE(StartPeer(peer, log)) << "the tus server did not start";
  const int64_t size = net::tus::ChunkSize + (1 << 20) + 123;
  const std::string file = home_.path() + "/big.bin";
  MakeMarkedFile(file, size);

  Result got = Upload(file);
  ASSERT_EQ(got.status, 0) << got.err;
  EXPECT_EQ(got.out, "{\n  \"id\": \"made\"\n}\n");
  auto requests = ReadLog(log);
  EXPECT_EQ(Exchanges(requests), (std::vector<std::string>{
                                     std::string("POST ") + kUploads,
                                     "PATCH <upload> 0",
                                     "PATCH <upload> " + std::to_string(net::tus::ChunkSize),
                                     "POST /api/v1/data-files",
                                 }));
  ASSERT_EQ(requests.size(), 4u);
  EXPECT_EQ(requests[0]["headers"]["upload-length"], std::to_string(size));
  EXPECT_EQ(requests[0]["headers"]["authorization"], "Bearer tok");
  const std::string id = UploadId();
  ASSERT_FALSE(id.empty());
  EXPECT_EQ(FirstDifference(file, uploads_.path() + "/" + id), -1);
  EXPECT_TRUE(NamesTheUpload(requests[3], id)) << requests[3]["body"];
}

TEST_F(UploadE2E, ASecondRunAfterTheServerDiedMidUploadGoesOnFromTheServersOffset) {
  const int64_t size = (48 << 20) + 5;
  const std::string file = home_.path() + "/big.bin";
  MakeMarkedFile(file, size);
  const std::string first_log = logs_.path() + "/first.jsonl", second_log = logs_.path() + "/second.jsonl";
  {
    net::testing::Peer dying;
    ASSERT_TRUE(StartPeer(dying, first_log, 8 << 20)) << "the tus server did not start";
    Result broken = Upload(file);
    EXPECT_EQ(broken.status, 1) << broken.out;
    // The progress bar may come first; the run ends with the failed chunk.
    const std::string failed = "\nError: Patch \"" + base_ + kUploads + "/";
    EXPECT_NE(("\n" + broken.err).rfind(failed), std::string::npos) << broken.err;
    EXPECT_EQ(Exchanges(ReadLog(first_log)),
              (std::vector<std::string>{std::string("POST ") + kUploads, "PATCH <upload> 0"}));
  }
  net::testing::Peer peer;
  ASSERT_TRUE(StartPeer(peer, second_log)) << "the tus server did not restart";
  const std::string id = UploadId();
  ASSERT_FALSE(id.empty());

  // What the restarted server holds of the upload.
  http::Options o;
  o.no_proxy = true;
  auto client = http::Client::Create(o);
  ASSERT_TRUE(client);
  http::Request head;
  head.method = "HEAD";
  head.url = *url::Parse(base_ + kUploads + "/" + id);
  head.headers.Set("Tus-Resumable", "1.0.0");
  auto held = (*client)->Do(head, {});
  ASSERT_TRUE(held) << held.error().message();
  const std::string offset = (*held)->headers.Get("Upload-Offset");
  ASSERT_EQ(offset, std::to_string(8 << 20)) << "the server stores what it took before it died";
  ::unlink(second_log.c_str());

  Result resumed = Upload(file);
  ASSERT_EQ(resumed.status, 0) << resumed.err;
  auto requests = ReadLog(second_log);
  EXPECT_EQ(Exchanges(requests), (std::vector<std::string>{"HEAD <upload>", "PATCH <upload> " + offset,
                                                           "POST /api/v1/data-files"}));
  EXPECT_EQ(UploadId(), id) << "no second upload was created";
  EXPECT_EQ(FirstDifference(file, uploads_.path() + "/" + id), -1);
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_TRUE(NamesTheUpload(requests[2], id)) << requests[2]["body"];
}

TEST_F(UploadE2E, AnAppIsUploadedResumablyAndImportedByTheUploadsId) {
  net::testing::Peer peer;
  const std::string log = logs_.path() + "/requests.jsonl";
  ASSERT_TRUE(StartPeer(peer, log)) << "the tus server did not start";
  const std::string app = home_.path() + "/my.app";
  MakeMarkedFile(app, 200 * 1024 + 7);
  KivoProcess run(
      home_, {"app", "import", "--file", app, "--resumable", "--server", base_, "--server-type", "cloud"});
  Result got = run.Finish(90);
  ASSERT_EQ(got.status, 0) << got.err;
  const std::string id = UploadId();
  ASSERT_FALSE(id.empty());
  EXPECT_EQ(FirstDifference(app, uploads_.path() + "/" + id), -1);
  auto requests = ReadLog(log);
  EXPECT_EQ(Exchanges(requests),
            (std::vector<std::string>{std::string("POST ") + kUploads, "PATCH <upload> 0",
                                      "POST /api/v1/apps/import?fileId=" + id}));
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[2]["body"], "") << "the app went up once, as the upload";
}

// The store of started uploads is often the first file a fresh home gets: its folder is made
// owner-only like every other writer makes it, whatever the umask lets through.
TEST_F(UploadE2E, AFirstUploadOnAFreshHomeMakesAnOwnerOnlyFolderUnderAnyUmask) {
  net::testing::Peer peer;
  ASSERT_TRUE(StartPeer(peer, logs_.path() + "/requests.jsonl")) << "the tus server did not start";
  const std::string file = logs_.path() + "/small.bin";
  MakeMarkedFile(file, 100 * 1024);
  const mode_t old = ::umask(0);
  Result got = Upload(file);  // the run inherits the umask
  ::umask(old);
  ASSERT_EQ(got.status, 0) << got.err;
  struct stat folder {}, store {};
  ASSERT_EQ(::stat((home_.path() + "/.kivo").c_str(), &folder), 0);
  ASSERT_EQ(::lstat((home_.path() + "/.kivo/.tus-store.yaml").c_str(), &store), 0);
  EXPECT_EQ(folder.st_mode & 07777, 0700u);
  EXPECT_TRUE(S_ISREG(store.st_mode));
  EXPECT_EQ(store.st_mode & 07777, 0600u);
}

// A store written through a temporary file whose name is known in advance (the process id) can
// be raced: a link planted there has the upload write the store into the link's target. Links
// are planted under every such name the run could get; none may be followed.
TEST_F(UploadE2E, LinksPlantedAtPredictableTemporaryNamesAreNeverFollowed) {
  net::testing::Peer peer;
  ASSERT_TRUE(StartPeer(peer, logs_.path() + "/requests.jsonl")) << "the tus server did not start";
  const std::string file = logs_.path() + "/small.bin";
  MakeMarkedFile(file, 100 * 1024);
  const std::string folder = home_.path() + "/.kivo";
  ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
  fakes::TempDir elsewhere;
  const std::string victim = elsewhere.Write("victim", "precious");
  // The ids the next processes get; they wrap at the highest id back to the low ones.
  auto read_number = [](const char* path, long fallback) {
    std::ifstream in(path);
    long n = fallback;
    in >> n;
    return n;
  };
  const long last = read_number("/proc/sys/kernel/ns_last_pid", 0);
  const long max = read_number("/proc/sys/kernel/pid_max", 32768);
  std::vector<std::string> planted;
  for (long i = 1; i <= 4096; ++i) {
    long pid = last + i;
    if (pid >= max) pid = pid - max + 300;
    planted.push_back(folder + "/.tus-store.yaml.tmp" + std::to_string(pid));
    ASSERT_EQ(::symlink(victim.c_str(), planted.back().c_str()), 0);
  }
  Result got = Upload(file);
  ASSERT_EQ(got.status, 0) << got.err;
  EXPECT_EQ(ReadFile(victim), "precious");
  struct stat store {};
  ASSERT_EQ(::lstat((folder + "/.tus-store.yaml").c_str(), &store), 0);
  EXPECT_TRUE(S_ISREG(store.st_mode)) << "the store became a link";
  EXPECT_NE(ReadFile(folder + "/.tus-store.yaml").find("entries:"), std::string::npos);
  for (const auto& p : planted) {
    struct stat st {};
    ASSERT_EQ(::lstat(p.c_str(), &st), 0) << p;
    ASSERT_TRUE(S_ISLNK(st.st_mode)) << p;
  }
}

// A retried request re-reads its body from the file: a file changed between two attempts is
// sent as it now reads, which a copy taken for the first attempt would not do.
TEST(FileBodyE2E, ARetrySendsTheBodyReadFromTheFileAgain) {
  Home home;
  const std::string file = home.path() + "/logo.png";
  std::ofstream(file, std::ios::binary) << "first bytes";
  fakes::HttpServer server;
  int seen = 0;
  server.Route("PUT", "/api/v1/apps/a1/media/files/logo.png", [&](const fakes::RecordedRequest&) {
    if (seen++ == 0) {
      std::ofstream(file, std::ios::binary) << "later bytes";
      return fakes::FakeResponse::Text(503, "busy");
    }
    return fakes::FakeResponse::Json(200, "{}");
  });
  Result got = RunKivo(home, {"app", "media", "file", "update", "logo.png", "--appId", "a1", "--file", file,
                              "--retry", "1", "--server", server.base_url(), "--server-type", "cloud"});
  ASSERT_EQ(got.status, 0) << got.err;
  auto requests = server.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].body, "first bytes");
  EXPECT_EQ(requests[1].body, "later bytes");
  EXPECT_EQ(requests[1].Header("Content-Length"), "11");
}

}  // namespace
}  // namespace kivo::e2e
