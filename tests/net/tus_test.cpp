// Resumable uploads against a real tus server (from npm) and the upload store.
#include "net/tus/tus.h"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>

#include "net/invoker.h"
#include "tests/fakes/certs.h"
#include "tests/fakes/http_server.h"
#include "tests/fakes/missing_peer.h"
#include "tests/net/peers.h"
#include "tests/net/test_host.h"

namespace kivo::net::tus {
namespace {

using net::testing::Peer;
using ::testing::HasSubstr;

// Uploads a generated file in chunks to a Node server and compares what lands in the server's
// folder with the source bytes. The fixture starts the server and makes the data; a Recorder
// between caller and network notes the requests and can kill the process partway. Resuming rests
// on the store file in the config folder, which a later caller reads to find the upload's address.
// Further tests drive the same path through Invoker, and exercise the store, the refusal of a pipe
// and the chunk labels without a server.
constexpr const char* kModules = KIVO_BUILD_DIR "/test-peers/node_modules";
// What the tus server writes once it listens.
constexpr const char* kListening = "listening\n";

// Gives an empty string when the file cannot be opened, so comparing with the non-empty data_ also
// fails for a missing upload.
std::string Slurp(const std::string& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Passes exchanges on and records them; ends the process before the PATCH number `die_at`.
class Recorder : public netlog::Transport {
 public:
  // With die_at 0 the process is never ended here, because the counter is raised before it is
  // compared and so starts at 1.
  Recorder(std::shared_ptr<netlog::Transport> inner, int die_at = 0)
      : inner_(std::move(inner)), die_at_(die_at) {}
  Expected<std::unique_ptr<http::Response>> RoundTrip(const context::Context& ctx,
                                                      const http::Request& r) override {
    // Ends before the request is passed on: with die_at 3 the server has been sent two chunks and
    // never sees the third. Other methods are not counted, since the method test comes first.
    if (r.method == "PATCH" && ++patches_ == die_at_) _exit(3);  // the client dies mid-upload
    // A request without an offset leaves a trailing space, as in "HEAD ".
    lines.push_back(r.method + " " + r.headers.Get("Upload-Offset"));
    return inner_->RoundTrip(ctx, r);
  }
  std::vector<std::string> lines;

 private:
  std::shared_ptr<netlog::Transport> inner_;
  int die_at_;
  int patches_ = 0;
};

class TusServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (access(kModules, F_OK) != 0 || access("/usr/bin/node", X_OK) != 0) {
      KIVO_PEER_MISSING("the tus server peer is not installed (run scripts/test-peers.sh): " << kModules);
    }
    int port = net::testing::FreePort();
    ASSERT_TRUE(peer_.Start({"/usr/bin/node", KIVO_SOURCE_DIR "/tests/peers/tus_server.mjs",
                             std::to_string(port), uploads_.path(), kModules},
                            port, kListening))
        << "the tus server did not start";
    base_ = "http://127.0.0.1:" + std::to_string(port);
    // 5 * 65536 + 123 = 327803 bytes, which makes six chunks, the last one of 123 bytes.
    data_.resize(5 * kChunk + 123);
    // The pattern repeats after 251 bytes, which does not divide the chunk size: the first chunk
    // starts with 0 and the second with 187. A chunk repeated or put in the wrong place therefore
    // changes the content.
    for (size_t i = 0; i < data_.size(); ++i) data_[i] = static_cast<char>((i * 7919) % 251);
    file_ = files_.Write("big.bin", data_);
  }
  std::shared_ptr<netlog::Transport> Plain() {
    http::Options o;
    o.no_proxy = true;
    return std::make_shared<netlog::ClientTransport>(*http::Client::Create(o));
  }

  static constexpr int64_t kChunk = 64 * 1024;
  // Declared before peer_, so destroyed after it: the server has been stopped by the time its
  // upload folder goes.
  fakes::TempDir uploads_, files_, config_;
  Peer peer_;
  std::string base_, data_, file_;
};

TEST_F(TusServerTest, InterruptedUploadResumesWhereTheServerStopped) {
  const std::string path = "/api/v1/temp-contents/files";
  // The first run needs a process of its own because the Recorder ends the whole process. Parent
  // and child share the server and config_, so what the child stored on disk is all the second run
  // has to go on.
  pid_t child = fork();
  if (child == 0) {
    auto rec = std::make_shared<Recorder>(Plain(), 3);
    auto caller = NewCaller(rec, base_, {}, config_.path(), kChunk);
    auto f = *utils::FileReader::Open(file_);
    (void)(*caller)->Upload(context::Background(), base_, path, *f);
    // Leaves without running destructors. The child holds a copy of peer_, whose destructor would
    // send SIGTERM to the server that the parent still needs.
    _exit(0);
  }
  int status = 0;
  waitpid(child, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  // Status 0 would mean that Upload returned before a third PATCH was tried.
  ASSERT_EQ(WEXITSTATUS(status), 3) << "the first run should have died at its third chunk";
  // The child had no chance to tidy up, so finding the address here shows that it was written
  // before the upload finished.
  std::string store = Slurp(config_.path() + "/.tus-store.yaml");
  EXPECT_THAT(store, HasSubstr("entries:"));
  EXPECT_THAT(store, HasSubstr("url: " + base_ + path + "/"));

  // The resumed run should begin at 2 * 65536 = 131072 and send its last PATCH at 327680, with 123
  // bytes left. A POST among the lines would mean a new upload had been created.
  auto rec = std::make_shared<Recorder>(Plain());
  auto caller = NewCaller(rec, base_, {}, config_.path(), kChunk);
  ASSERT_TRUE(caller) << caller.error().message();
  auto f = *utils::FileReader::Open(file_);
  auto address = (*caller)->Upload(context::Background(), base_, path, *f);
  ASSERT_TRUE(address) << address.error().message();
  // A HEAD for the offset, then the four chunks that were missing.
  EXPECT_EQ(rec->lines,
            (std::vector<std::string>{
                "HEAD ", "PATCH " + std::to_string(2 * kChunk), "PATCH " + std::to_string(3 * kChunk),
                "PATCH " + std::to_string(4 * kChunk), "PATCH " + std::to_string(5 * kChunk)}));
  // The server names the stored file after the last segment of the upload address.
  std::string id = address->substr(address->rfind('/') + 1);
  EXPECT_EQ(Slurp(uploads_.path() + "/" + id), data_);
}

TEST_F(TusServerTest, InvokerUploadsResumablyAndGivesTheFileId) {
  auto host = std::make_shared<net::testing::TestHost>(base_, "tok");
  auto inv = *Invoker::NewInvoker(host);
  inv->SetChunkSize(kChunk);
  inv->SetConfigFolder(config_.path());
  net::CallOptions call;
  call.Body = *utils::FileReader::Open(file_);
  auto id = inv->UploadTemporaryContent(context::Background(), call, true);
  ASSERT_TRUE(id) << id.error().message();
  // Invoker gives the bare id, unlike Caller's Upload, which gives the whole address.
  EXPECT_EQ(Slurp(uploads_.path() + "/" + *id), data_);
  // The same unchanged file again within the hour: the stored address is reused, nothing is sent again.
  net::CallOptions again;
  again.Body = *utils::FileReader::Open(file_);
  auto id2 = inv->UploadTemporaryContent(context::Background(), again, true);
  ASSERT_TRUE(id2);
  EXPECT_EQ(*id2, *id);
}

TEST_F(TusServerTest, AnUploadAddressOnAnotherOriginGetsNoCredentials) {
  // A tus server of its own that logs the header fields it receives.
  const std::string log = uploads_.path() + "/requests.jsonl";
  // A different port is enough to make a different origin, even on the same loopback address.
  int port = net::testing::FreePort();
  Peer logged;
  ASSERT_TRUE(logged.Start({"/usr/bin/node", KIVO_SOURCE_DIR "/tests/peers/tus_server.mjs", std::to_string(port),
                            uploads_.path(), kModules, log},
                           port, kListening));
  const std::string tus = "http://127.0.0.1:" + std::to_string(port);
  // The platform answers the creation with an address on the tus server, another origin.
  http::Request create;
  // Creates the upload by hand, so that the fake platform has a real address to hand out.
  // Upload-Length must equal the size of the file sent later, or the server would expect a
  // different end.
  create.method = "POST";
  create.url = *url::Parse(tus + "/api/v1/temp-contents/files");
  create.headers.Add("Tus-Resumable", "1.0.0");
  create.headers.Add("Upload-Length", std::to_string(data_.size()));
  auto made = Plain()->RoundTrip(context::Background(), create);
  ASSERT_TRUE(made) << made.error().message();
  ASSERT_EQ((*made)->status, 201);
  const std::string address = (*made)->headers.Get("Location");
  ASSERT_TRUE(address.starts_with(tus)) << address;
  ::unlink(log.c_str());
  fakes::HttpServer platform;
  fakes::FakeResponse created = fakes::FakeResponse::Text(201, "");
  created.headers.emplace_back("Location", address);
  platform.Reply("POST", "/api/v1/temp-contents/files", created);

  // The invoker's host: a token, a header of the settings and a stored login cookie.
  auto host = std::make_shared<net::testing::TestHost>(platform.base_url(), "tok");
  host->headers.Add("X-Custom", "secret");
  host->jar->SetCookies(*url::Parse(platform.base_url() + "/"), std::vector<std::string>{"login=1; Path=/"});
  auto inv = *Invoker::NewInvoker(host);
  inv->SetChunkSize(kChunk);
  inv->SetConfigFolder(config_.path());
  net::CallOptions call;
  call.Body = *utils::FileReader::Open(file_);
  auto id = inv->UploadTemporaryContent(context::Background(), call, true);
  ASSERT_TRUE(id) << id.error().message();
  EXPECT_EQ(*id, address.substr(address.rfind('/') + 1));
  EXPECT_EQ(Slurp(uploads_.path() + "/" + *id), data_);

  // The creation alone went to the platform, and it did carry the credentials. Without this check
  // the test would also pass if they were never sent anywhere.
  ASSERT_EQ(platform.request_count(), 1u);
  EXPECT_EQ(platform.requests()[0].Header("Authorization"), "Bearer tok");
  EXPECT_EQ(platform.requests()[0].Header("Cookie"), "login=1");
  // The log was deleted after the creation made by hand, so it covers just the invoker's requests.
  std::istringstream lines(Slurp(log));
  int patches = 0;
  for (std::string line; std::getline(lines, line);) {
    // Node gives header names in lower case, and the quotes match them as JSON keys.
    for (const char* h : {"\"authorization\"", "\"cookie\"", "\"x-custom\""})
      EXPECT_EQ(line.find(h), std::string::npos) << line;
    patches += line.find("\"method\":\"PATCH\"") != std::string::npos;
  }
  // Five full chunks and the 123-byte rest. The count also proves that the log was not empty, in
  // which case the header checks would pass without looking at anything.
  EXPECT_EQ(patches, 6);
}

TEST(TusUpload, RefusesWhatIsNotARegularFile) {
  fakes::TempDir dir;
  std::string fifo = dir.path() + "/pipe";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  // On Linux, O_RDWR opens a pipe at once; O_RDONLY would block until a writer came.
  int fd = open(fifo.c_str(), O_RDWR);
  utils::FileReader f(fd, fifo, true);
  auto caller = NewCaller(nullptr, "http://127.0.0.1:1", {}, dir.path(), 0);
  ASSERT_TRUE(caller);
  auto r = (*caller)->Upload(context::Background(), "http://127.0.0.1:1", "/x", f);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "cannot create resumable-upload of \"" + fifo + "\": not a regular file");
}

TEST(TusStore, EntriesExpireAfterAnHourAndArePerHost) {
  fakes::TempDir dir;
  auto now = std::chrono::system_clock::now();
  auto a = *LoadStore(dir.path(), "https://a.example");
  a->SetClock([&] { return now; });
  a->Set("file-1", "https://a.example/up/1");
  // Loaded after a has written, so b's own write has to keep a's entry. Both use the key "file-1"
  // and are told apart by host.
  auto b = *LoadStore(dir.path(), "https://b.example");
  b->Set("file-1", "https://b.example/up/9");
  auto reread = *LoadStore(dir.path(), "https://a.example");
  EXPECT_EQ(reread->Entries().size(), 2u);
  reread->SetClock([&] { return now + std::chrono::minutes(59); });
  EXPECT_EQ(reread->Get("file-1"), "https://a.example/up/1");
  // The two clocks, 59 and 61 minutes, sit on either side of the one-hour limit.
  reread->SetClock([&] { return now + std::chrono::minutes(61); });
  EXPECT_EQ(reread->Get("file-1"), std::nullopt);
  // This store runs on the real clock, by which a's entry would still be fresh, so its absence
  // comes from the expired Get above. The entry left is b's, counted although the host here is
  // "x".
  EXPECT_EQ((*LoadStore(dir.path(), "x"))->Entries().size(), 1u);  // the expired one is gone from the file

  // A broken store is reported as an error and not taken for an empty one, and NewCaller passes
  // that failure on.
  std::ofstream(dir.path() + "/.tus-store.yaml") << "entries: [unclosed";
  EXPECT_FALSE(LoadStore(dir.path(), "x"));
  EXPECT_FALSE(NewCaller(nullptr, "x", {}, dir.path()));
}

TEST(ChunkCounter, Labels) {
  ChunkCounter c;
  http::Headers create;
  create.Set("Upload-Length", std::to_string(700LL * 1024 * 1024));
  // The length arrives with the creation and the offsets in later calls, so the counter must keep
  // the total between them.
  c.Parse(create);
  std::vector<std::string> labels;
  for (int64_t off : {int64_t{0}, ChunkSize, 2 * ChunkSize}) {
    http::Headers h;
    h.Set("Upload-Offset", std::to_string(off));
    c.Parse(h);
    labels.push_back(c.Prefix());
  }
  // Three chunks for 700 MiB and one for 300 MiB hold for a ChunkSize from 300 MiB to just under
  // 350 MiB. The last chunk is a partial one and still counts.
  EXPECT_EQ(labels, (std::vector<std::string>{"[1/3]", "[2/3]", "[3/3]"}));
  ChunkCounter exact;
  http::Headers h;
  h.Set("Upload-Length", "0x12C00000");  // 300 MiB, with a base prefix
  h.Set("Upload-Offset", "0");
  exact.Parse(h);
  EXPECT_EQ(exact.Prefix(), "[1/1]");
}

}  // namespace
}  // namespace kivo::net::tus
