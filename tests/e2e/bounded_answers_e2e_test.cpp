// Hostile answers through the binary: pages nested without end, header fields and chunk lines
// past their bounds, bodies past the bound of what is held whole, and large uploads. Each run
// ends with an error and status 1, never by a signal; the memory-hungry ones run under an
// address-space limit, as on a machine that has no more. A large engine answer, last, passes
// within such a limit.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "tests/e2e/e2e.h"
#include "tests/fakes/fake_engine.h"
#include "tests/fakes/http_server.h"
#include "tests/fakes/stream_server.h"

namespace kivo::e2e {
namespace {

constexpr uint64_t kFourGiB = uint64_t{4} << 30;

// The two callers that hold answers: the REST caller of "raw" and the invoker of the generated
// commands.
const std::vector<std::vector<std::string>> kCallers = {{"raw", "get", "v1/items"}, {"item", "ls"}};

std::string Joined(const std::vector<std::string>& words) {
  std::string s;
  for (const auto& w : words) s += (s.empty() ? "" : " ") + w;
  return s;
}

// Sends `head`, then `piece` again and again until the client goes away.
fakes::StreamServer::Answer Endless(std::string head, std::string piece) {
  return [head, piece](fakes::StreamServer::Peer& p) {
    if (!p.Send(head)) return;
    while (p.Send(piece)) {
    }
  };
}

class BoundedAnswersE2E : public ::testing::Test {
 protected:
  Result Run(std::vector<std::string> args, const std::string& base, uint64_t address_space = kFourGiB) {
    return RunKivoLimited(home_, With(std::move(args), CloudFlags(base)), {.address_space = address_space});
  }
  Home home_;
};

TEST_F(BoundedAnswersE2E, TheTitleOfADeeplyNestedErrorPageIsFound) {
  for (std::string tag : {"i", "div"}) {
    std::string page = "<html><body>";
    for (int i = 0; i < 250000; ++i) page += "<" + tag + ">";
    page += "<title>Deep &amp; far</title>";
    fakes::HttpServer server;
    fakes::FakeResponse answer = fakes::FakeResponse::Text(404, page);
    answer.headers = {{"Content-Type", "text/html; charset=utf-8"}};
    server.Fallback([&](const fakes::RecordedRequest&) { return answer; });
    for (const auto& caller : kCallers) {
      Result r = Run(caller, server.base_url());
      EXPECT_EQ(r.status, 1) << tag << ", " << Joined(caller) << ": " << r.err;
      // The REST caller decodes the title as HTML; the invoker takes its text as it stands.
      EXPECT_EQ(r.err, caller[0] == "raw" ? "Error: Deep & far\n" : "Error: Deep &amp; far\n")
          << tag << ", " << Joined(caller);
    }
  }
}

TEST_F(BoundedAnswersE2E, AHeaderFieldPastItsBoundIsAnErrorOnAnyStatus) {
  for (int status : {200, 404}) {
    fakes::HttpServer server;
    fakes::FakeResponse answer = fakes::FakeResponse::Json(status, R"({"data":[]})");
    answer.headers.push_back({"X-Big", std::string(70000, 'v')});
    server.Fallback([&](const fakes::RecordedRequest&) { return answer; });
    for (const auto& caller : kCallers) {
      Result r = Run(caller, server.base_url());
      EXPECT_EQ(r.status, 1) << status << ", " << Joined(caller) << ": " << r.err;
      EXPECT_NE(r.err.find("Error: Get \"" + server.base_url() + "/api/v1/items"), std::string::npos)
          << r.err;
      EXPECT_TRUE(
          r.err.ends_with(": malformed HTTP response: header field \"X-Big\" longer than 64000 bytes\n"))
          << status << ", " << Joined(caller) << ": " << r.err;
    }
  }
}

TEST_F(BoundedAnswersE2E, EndlessChunkLinesAndTrailersAreRefused) {
  const std::string chunked =
      "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nTransfer-Encoding: chunked\r\n\r\n";
  struct Case {
    std::string label;
    std::string head;
    std::string piece;
    std::string error;
  };
  const Case cases[] = {
      {"a chunk extension without end", chunked + "16;e", std::string(64 * 1024, 'e'),
       "malformed HTTP response: chunk-size line longer than 1 MiB"},
      {"trailer lines without end", chunked + "b\r\n{\"data\":[]}\r\n0\r\n",
       "X-Trailer: 0123456789abcdef\r\n", "malformed HTTP response: trailer longer than 1 MiB"},
  };
  for (const auto& c : cases) {
    fakes::StreamServer server(Endless(c.head, c.piece));
    for (const auto& caller : kCallers) {
      Result r = Run(caller, server.base_url());
      EXPECT_EQ(r.status, 1) << c.label << ", " << Joined(caller) << ": " << r.err;
      EXPECT_TRUE(r.err.starts_with("Error: Get \"" + server.base_url() + "/api/v1/items")) << r.err;
      EXPECT_TRUE(r.err.ends_with(c.error + "\n")) << c.label << ", " << Joined(caller) << ": " << r.err;
    }
  }
}

// The real bound, 1 GiB, passed by an answer that announces more: the run fails before it reads
// the body (an endless body takes seconds to reach the bound; the in-process tests lower it).
// The answer is an error answer, which is always held whole: a list page that long would be
// written as it arrives.
TEST_F(BoundedAnswersE2E, AnAnswerAnnouncedPastTheHeldBoundEndsTheRunWithTheBound) {
  const std::string head =
      "HTTP/1.1 500 Internal Server Error\r\nContent-Type: application/json\r\nContent-Length: " +
      std::to_string((uint64_t{1} << 30) + 1) + "\r\n\r\n{\"errors\":[";
  fakes::StreamServer server(Endless(head, std::string(64 * 1024, ' ')));
  for (const auto& caller : kCallers) {
    Result r = Run(caller, server.base_url());
    EXPECT_EQ(r.status, 1) << Joined(caller) << ": " << r.err;
    const std::string before = caller[0] == "raw" ? "Error: failed to read response body: " : "Error: ";
    EXPECT_TRUE(r.err.starts_with(before + "Get \"" + server.base_url() + "/api/v1/items")) << r.err;
    EXPECT_TRUE(r.err.ends_with("\": answer larger than 1 GiB, more than kivo holds in memory\n"))
        << Joined(caller) << ": " << r.err;
  }
}

// A body file goes out from the file, on every attempt: a run whose address space could not hold
// the file even once sends it whole twice (the retry reads it again), and the server sees the
// same bytes both times.
TEST_F(BoundedAnswersE2E, ABodyFileIsSentFromTheFileAndReadAgainForARetry) {
  const std::string path = home_.path() + "/big.bin";
  constexpr off_t kSize = off_t{200} << 20;
  {
    int fd = ::open(path.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::ftruncate(fd, kSize), 0);
    // Bytes of its own at both ends and in the middle, so that an attempt that sent other bytes
    // (or fewer) shows.
    for (off_t at : {off_t{0}, kSize / 2, kSize - 8}) ASSERT_EQ(::pwrite(fd, "\x01kivo\xfe\x02!", 8, at), 8);
    ::close(fd);
  }
  // What each attempt brought: its length, and whether every byte was the file's.
  struct Seen {
    uint64_t bytes = 0;
    bool same = true;
  };
  std::vector<Seen> seen(2);
  const int file = ::open(path.c_str(), O_RDONLY);
  ASSERT_GE(file, 0);
  fakes::StreamServer server([&](fakes::StreamServer::Peer& p) {
    if (p.number() > 2) return;
    Seen& s = seen[p.number() - 1];
    std::string want;
    p.ReadBody([&](std::string_view piece) {
      want.resize(piece.size());
      ssize_t n = ::pread(file, want.data(), want.size(), static_cast<off_t>(s.bytes));
      s.same = s.same && n == static_cast<ssize_t>(piece.size()) && want == piece;
      s.bytes += piece.size();
    });
    // The server ends each connection after one answer, and says so: else the retry could go
    // out on the first connection before its end arrives, and meet it.
    if (p.number() == 1) {
      p.Send(
          "HTTP/1.1 503 Service Unavailable\r\nRetry-After: 0\r\nConnection: close\r\nContent-Length: "
          "0\r\n\r\n");
    } else {
      p.Send(
          "HTTP/1.1 201 Created\r\nContent-Type: application/json\r\nContent-Length: "
          "11\r\n\r\n{\"id\":\"x\"}\n");
    }
  });
  Result r = Run({"raw", "post", "v1/items", "--body-file", path, "--retry", "1"}, server.base_url(),
                 uint64_t{512} << 20);
  server.Stop();
  ::close(file);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "{\n  \"id\": \"x\"\n}\n");
  ASSERT_EQ(server.connections(), 2);
  for (const Seen& s : seen) {
    EXPECT_EQ(s.bytes, static_cast<uint64_t>(kSize));
    EXPECT_TRUE(s.same);
  }
}

// One engine answer of 50 MiB (a load script) costs about its own size: the frames' bytes become
// the answer, the answer's bytes become the script, decoded where they lie; each step held a copy
// of its own before, four in all. The run gets a fixed room for the program and one and a half
// times the answer when the answer comes in one frame. One that comes in many frames grows as
// they arrive and holds its old room beside its new one while it moves (the old pages are handed
// back as they are copied, so what it keeps in memory stays near its size, but the address space
// counts both rooms): it gets two and a half times. The allocator keeps one arena, so that the
// room it reserves for each thread does not count as the answer's.
TEST(BoundedEngineAnswersE2E, ALargeScriptIsHeldAboutOnce) {
  constexpr uint64_t kMiB = uint64_t{1} << 20;
  constexpr uint64_t kScript = 50 * kMiB;
  std::string script;
  script.reserve(kScript);
  const std::string line = "LOAD \"a\"\tAS x, 'b\u00e9' AS y AUTOGENERATE 1; // \\ 0123456789\n";
  while (script.size() + line.size() <= kScript) script += line;
  script.append(kScript - script.size(), ';');
  for (bool whole : {true, false}) {
    SCOPED_TRACE(whole ? "one frame" : "frames of a few kilobytes");
    fakes::FakeEngine engine(fakes::FakeEngine::Options{.whole_frames = whole});
    fakes::FakeEngine::App app;
    app.id = "app-1";
    app.script = script;
    engine.AddApp(std::move(app));
    Home home;
    const uint64_t room = 72 * kMiB + (whole ? kScript * 3 / 2 : kScript * 5 / 2);
    Result r = RunKivoLimited(home,
                              With({"app", "script", "get", "--app", "app-1"},
                                   ServerFlags(engine.Url("/app/engineData"), "engine")),
                              {.address_space = room}, "", {"MALLOC_ARENA_MAX=1"});
    EXPECT_EQ(r.status, 0) << r.err.substr(0, 500);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out.size(), script.size() + 1);
    EXPECT_TRUE(r.out == script + "\n");
  }
}

}  // namespace
}  // namespace kivo::e2e
