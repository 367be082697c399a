// What a person at a terminal sees while kivo waits for a slow answer and reads a long one: the
// spinner and the progress line stay within the terminal's width, so no redraw wraps onto a new
// line, and each redraw of the progress line clears what a longer one before it left behind.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "tests/e2e/e2e.h"
#include "tests/e2e/pty.h"
#include "tests/fakes/http_server.h"

namespace kivo::e2e {
namespace {

constexpr std::string_view kClearToEnd = "\x1b[K";

// One drawing of a line: the text between two carriage returns or line ends, without the
// clear-to-end sequences, and whether it ended with one.
struct Drawing {
  std::string text;
  bool cleared = false;
};

std::vector<Drawing> Drawings(const std::string& transcript) {
  std::vector<Drawing> out;
  std::string current;
  auto flush = [&] {
    if (current.empty()) return;
    Drawing d;
    d.cleared = current.ends_with(kClearToEnd);
    for (size_t at; (at = current.find(kClearToEnd)) != std::string::npos;)
      current.erase(at, kClearToEnd.size());
    d.text = current;
    out.push_back(d);
    current.clear();
  };
  for (char c : transcript) {
    if (c == '\r' || c == '\n') {
      flush();
    } else {
      current += c;
    }
  }
  flush();
  return out;
}

TEST(TerminalE2E, TheProgressLineFitsTheTerminalAndEachRedrawClearsTheRest) {
  constexpr size_t kPiece = 128 * 1024, kPieces = 12;
  fakes::HttpServer server;
  fakes::FakeResponse slow;
  slow.headers = {{"Content-Type", "application/octet-stream"},
                  {"Content-Length", std::to_string(kPiece * kPieces)}};
  slow.chunks.assign(kPieces, std::string(kPiece, 'b'));
  // About 1.2 s in all: long enough that the transfer is projected past a second and shows.
  slow.before_chunk = [](size_t) { std::this_thread::sleep_for(std::chrono::milliseconds(100)); };
  server.Reply("GET", "/api/v1/files/f", slow);

  for (int columns : {80, 30}) {
    SCOPED_TRACE(columns);
    Home home;
    const std::string saved = home.path() + "/f.bin";
    PtyRun run(home,
               With({"raw", "get", "v1/files/f", "--output-file", saved}, CloudFlags(server.base_url())),
               columns);
    int status = run.Wait();
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << run.Transcript();
    EXPECT_EQ(std::filesystem::file_size(saved), kPiece * kPieces);

    std::vector<Drawing> progress;
    for (const Drawing& d : Drawings(run.Transcript())) {
      EXPECT_LE(d.text.size(), static_cast<size_t>(columns - 1)) << "wider than the terminal: " << d.text;
      if (d.text.find("MiB / ") != std::string::npos) progress.push_back(d);
    }
    ASSERT_GE(progress.size(), 2u) << run.Transcript();
    for (const Drawing& d : progress) EXPECT_TRUE(d.cleared) << "a redraw that leaves the rest: " << d.text;
    EXPECT_NE(progress.back().text.find("1.5 MiB / 1.5 MiB"), std::string::npos) << progress.back().text;
    EXPECT_NE(progress.back().text.find("100%"), std::string::npos) << progress.back().text;
  }
}

TEST(TerminalE2E, TheSpinnerIsCutToANarrowTerminal) {
  // The answer waits until the terminal has shown the spinner.
  std::promise<void> shown;
  auto spinner_shown = shown.get_future().share();
  fakes::HttpServer server;
  server.Route("GET", "/api/v1/users/me", [spinner_shown](const fakes::RecordedRequest&) {
    spinner_shown.wait_for(std::chrono::seconds(60));
    return fakes::FakeResponse::Json(200, R"({"id":"u1"})");
  });
  Home home;
  constexpr int kColumns = 12;
  PtyRun run(home, With({"raw", "get", "v1/users/me"}, CloudFlags(server.base_url())), kColumns);
  const bool drawn = run.WaitFor("Waiting for");
  shown.set_value();
  int status = run.Wait();
  EXPECT_TRUE(drawn) << run.Transcript();
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << run.Transcript();
  bool spun = false;
  for (const Drawing& d : Drawings(run.Transcript())) {
    // The answer's own lines are the output's, not the spinner's: only its steps and clearings count.
    bool step = d.text.starts_with("Waiting for");
    if (!step && d.text.find_first_not_of(' ') != std::string::npos) continue;
    EXPECT_LE(d.text.size(), static_cast<size_t>(kColumns - 1)) << "wider than the terminal: " << d.text;
    spun = spun || step;
  }
  EXPECT_TRUE(spun) << run.Transcript();
  EXPECT_NE(run.Transcript().find("\"id\": \"u1\""), std::string::npos) << run.Transcript();
}

// A list read over two slow pages shows the spinner while the first page is waited for, and
// not again for the second: one spinner serves the run.
TEST(TerminalE2E, TheSpinnerShowsOnceOverTwoSlowPages) {
  std::promise<void> shown;
  auto spinner_shown = shown.get_future().share();
  fakes::HttpServer server;
  const std::string second = server.base_url() + "/api/v1/spaces?limit=5&next=p2";
  server.Route("GET", "/api/v1/spaces", [spinner_shown, second](const fakes::RecordedRequest& r) {
    if (r.target.find("next=p2") == std::string::npos) {
      // The first page waits until the terminal has shown the spinner.
      spinner_shown.wait_for(std::chrono::seconds(60));
      return fakes::FakeResponse::Json(
          200, R"({"data":[{"id":"s1"},{"id":"s2"},{"id":"s3"}],"links":{"next":{"href":")" + second + R"("}}})");
    }
    // The second is as slow as a server under load is: long past the spinner's first step.
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    return fakes::FakeResponse::Json(200, R"({"data":[{"id":"s4"},{"id":"s5"}],"links":{}})");
  });
  Home home;
  PtyRun run(home, With({"space", "ls", "--limit", "5"}, CloudFlags(server.base_url())), 80);
  const bool drawn = run.WaitFor("Waiting for response");
  shown.set_value();
  int status = run.Wait();
  ASSERT_TRUE(drawn) << run.Transcript();
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << run.Transcript();
  ASSERT_EQ(server.request_count(), 2u);
  // A spinner steps through one, two, three and no dots, and round again; one that starts draws
  // one dot without the step of no dots before it. Only one starts.
  size_t starts = 0;
  std::string last_step;
  for (const Drawing& d : Drawings(run.Transcript())) {
    if (!d.text.starts_with("Waiting for response")) continue;
    if (d.text == "Waiting for response." && last_step != "Waiting for response") ++starts;
    last_step = d.text;
  }
  EXPECT_EQ(starts, 1u) << run.Transcript();
  EXPECT_NE(run.Transcript().find("\"id\": \"s5\""), std::string::npos) << run.Transcript();
}

}  // namespace
}  // namespace kivo::e2e
