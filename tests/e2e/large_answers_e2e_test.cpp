// Large answers through the binary: every output form writes the same bytes as a whole-text
// formatting of the answer would, and an answer that breaks off is a failed command.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <csignal>
#include <mutex>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>

#include "internal/log/format_json.h"
#include "internal/log/json_text.h"
#include "platform/json/json.h"
#include "tests/e2e/e2e.h"
#include "tests/fakes/http_server.h"
#include "tests/fakes/stream_server.h"

namespace kivo::e2e {
namespace {

// Items that put every kind of token (escapes, \u sequences, exponents, literals, nesting,
// white space between tokens) across the read boundaries of a few megabytes.
std::string Items(int n) {
  std::string s = "[";
  for (int i = 0; i < n; ++i) {
    if (i) s += i % 7 == 0 ? " ,\n\t" : ",";
    std::string id = "id-" + std::to_string(i);
    s += R"({"name":"n\"ame \u00e9 )" + std::to_string(i) + R"( <&>", "id" : ")" + id + R"(",)";
    s += R"("n":-1.25e+)" + std::to_string(i % 300) + R"(,"z":0,"ok":true,"nil":null,"tags":["a", [],{}],)";
    s += R"("nested":{"k":[1,{"x":"\\y\/"}]},"links":{"self":{"href":"/v1/spaces/)" + id + R"("}}})";
  }
  return s + "]";
}

class LargeAnswersE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    items_ = Items(12000);
    body_ = R"({"links":{"self":{"href":"/v1/spaces"}}, "data": )" + items_ + "}\n";
    ASSERT_GT(body_.size(), 2u << 20);
    for (int i = 0; i < 12000; ++i) {
      ids_ += "id-" + std::to_string(i) + "\n";
      human_ += "id-" + std::to_string(i) + " n\"ame \u00e9 " + std::to_string(i) + " <&>\n";
    }
  }
  std::vector<std::string> Args(std::vector<std::string> args, const fakes::HttpServer& server) {
    return With(std::move(args), CloudFlags(server.base_url()));
  }
  std::string items_, body_, ids_, human_;
  Home home_;
};

TEST_F(LargeAnswersE2E, EveryOutputFormWritesWhatTheWholeAnswerGives) {
  // What each form gives, made from the whole answer at once.
  const std::string raw = json::Indent(body_.substr(0, body_.size() - 1), "", "  ").value() + "\n";
  const std::string list = json::Indent(items_, "", "  ").value() + "\n";
  nlohmann::json data = nlohmann::json::parse(items_);
  for (auto& item : data) item.erase("links");
  // Numbers keep the text the server wrote: each item's "n" line as it was sent.
  std::string sorted = log::FormatAsJSON(data);
  ASSERT_NE(sorted, "");
  for (size_t at = 0, i = 0; (at = sorted.find("\n    \"n\": ", at)) != std::string::npos; ++i) {
    at += 10;
    const size_t end = sorted.find(',', at);
    sorted.replace(at, end - at, "-1.25e+" + std::to_string(i % 300));
  }

  struct Answer {
    std::string label;
    fakes::FakeResponse response;
  };
  std::vector<Answer> answers;
  answers.push_back({"with a length", fakes::FakeResponse::Json(200, body_)});
  fakes::FakeResponse chunked;
  chunked.headers = {{"Content-Type", "application/json"}};
  for (size_t at = 0; at < body_.size(); at += 100000) chunked.chunks.push_back(body_.substr(at, 100000));
  answers.push_back({"chunked", chunked});
  fakes::FakeResponse zipped = fakes::FakeResponse::Json(200, fakes::Gzip(body_));
  zipped.headers.emplace_back("Content-Encoding", "gzip");
  answers.push_back({"gzip", zipped});

  struct Case {
    std::vector<std::string> args;
    const std::string* want;
  };
  const Case cases[] = {
      {{"space", "ls", "--raw"}, &raw},
      {{"space", "ls"}, &list},
      {{"space", "ls", "--json"}, &list},
      {{"space", "ls", "-q"}, &ids_},
      {{"raw", "get", "v1/spaces", "--raw"}, &raw},
      {{"raw", "get", "v1/spaces"}, &sorted},
      {{"raw", "get", "v1/spaces", "-q"}, &ids_},
      {{"raw", "get", "v1/spaces", "--human"}, &human_},
  };
  for (const auto& answer : answers) {
    fakes::HttpServer server;
    server.Fallback([&](const fakes::RecordedRequest&) { return answer.response; });
    for (const auto& c : cases) {
      std::string what = answer.label + ": " + testing::PrintToString(c.args);
      Result r = RunKivo(home_, Args(c.args, server));
      ASSERT_EQ(r.status, 0) << what << ": " << r.err;
      EXPECT_EQ(r.err, "") << what;
      EXPECT_TRUE(r.out == *c.want) << what << ": " << r.out.size() << " bytes, want " << c.want->size();
    }
  }
}

// raw get ranks the keys it meets by their first bytes, as many as its table holds; past them,
// an object's keys are sorted by their bytes and places. Items of more keys than that, in no
// order and of other first bytes, a few of them sharing seven and one given twice, come out as
// the whole-text writer sorts them, in a short answer and in a long one.
TEST_F(LargeAnswersE2E, ObjectsOfMoreKeysThanRawGetRanksAreSortedAsTheWholeTextIs) {
  std::vector<std::string> keys;
  for (int i = 0; i < 90; ++i) keys.push_back("k" + std::to_string((i * 37) % 90));
  for (const char* key : {"sameprefix-b", "sameprefix-a", "sameprefi", "samepref"}) keys.push_back(key);
  auto items = [&](int n) {
    std::string s = "[";
    for (int i = 0; i < n; ++i) {
      if (i) s += ",";
      s += "{";
      // A different turn of the keys in each item, and a nested object of them too; every
      // other item without the keys that share seven bytes and without the key given again.
      const size_t count = i % 2 ? keys.size() : 90;
      for (size_t j = 0; j < count; ++j) {
        s += "\"" + keys[(j + static_cast<size_t>(i) * 7) % count] + "\":" + std::to_string(i * 100 + j) + ",";
      }
      // A key given again: the last one counts.
      if (i % 2) s += "\"k5\":\"again\",";
      s += "\"nested\":{\"" + keys[static_cast<size_t>(i) % keys.size()] + "\":1,\"a\":[{\"" + keys[3] + "\":2,\"" +
           keys[1] + "\":3}]}}";
    }
    return s + "]";
  };
  for (const int n : {3, 3000}) {
    const std::string list = items(n);
    const std::string body = R"({"links":{"self":{"href":"/v1/spaces"}},"data":)" + list + "}";
    if (n > 3) {
      ASSERT_GT(body.size(), 2u << 20);
    }
    const std::string want = log::FormatAsJSON(nlohmann::json::parse(list));
    fakes::HttpServer server;
    server.Fallback([&](const fakes::RecordedRequest&) { return fakes::FakeResponse::Json(200, body); });
    Result r = RunKivo(home_, Args({"raw", "get", "v1/spaces"}, server));
    ASSERT_EQ(r.status, 0) << n << ": " << r.err;
    EXPECT_TRUE(r.out == want) << n << " items: " << r.out.size() << " bytes, want " << want.size() << "\n"
                               << r.out.substr(0, 400);
  }
}

// The indented list of a long answer touches the memory the indented answer does: the first
// megabyte of output, the blocks being read and the item being written. Items whose indented
// text outgrows the room made for them move to a larger room, which must not cost the pages of
// the room they never wrote (a page's first touch is what it costs). Each form also writes
// what the whole answer gives.
TEST_F(LargeAnswersE2E, TheIndentedListTouchesNoMoreMemoryThanTheIndentedAnswer) {
  std::string items = "[";
  for (int i = 0; i < 400; ++i) {
    if (i) items += ",";
    std::string text;
    for (int j = 0; j < 1500; ++j) text += "w" + std::to_string((i + j) % 97) + " ";
    items += R"({"id":"id-)" + std::to_string(i) + R"(","text":")" + text + R"(","n":)" + std::to_string(i) + "}";
  }
  items += "]";
  const std::string body = R"({"links":{"self":{"href":"/v1/spaces"}},"data":)" + items + "}";
  ASSERT_GT(body.size(), 2u << 20);
  fakes::HttpServer server;
  server.Fallback([&](const fakes::RecordedRequest&) { return fakes::FakeResponse::Json(200, body); });

  Result raw = RunKivo(home_, Args({"space", "ls", "--raw"}, server));
  ASSERT_EQ(raw.status, 0) << raw.err;
  EXPECT_TRUE(raw.out == json::Indent(body, "", "  ").value() + "\n");
  const std::string list = json::Indent(items, "", "  ").value() + "\n";
  for (const char* form : {"", "--json"}) {
    std::vector<std::string> args = {"space", "ls"};
    if (*form) args.push_back(form);
    Result r = RunKivo(home_, Args(args, server));
    ASSERT_EQ(r.status, 0) << form << ": " << r.err;
    EXPECT_TRUE(r.out == list) << form << ": " << r.out.size() << " bytes, want " << list.size();
    // About nine hundred pages more when the room was copied whole, a few dozen when not.
    EXPECT_LE(r.first_touches, raw.first_touches + 384)
        << form << ": " << r.first_touches << " pages touched, the answer indented " << raw.first_touches;
  }
}

TEST_F(LargeAnswersE2E, AnswersCopiedUnchangedArriveWhole) {
  std::string bytes;
  for (int i = 0; bytes.size() < (5u << 20); ++i) bytes += static_cast<char>((i * 131 + i / 256) & 0xff);
  fakes::HttpServer server;
  server.Reply("GET", "/api/v1/spaces", fakes::FakeResponse::Text(200, body_));
  fakes::FakeResponse exported = fakes::FakeResponse::Json(201, "");
  exported.headers.emplace_back("Location", "/api/v1/temp-contents/t1");
  server.Reply("POST", "/api/v1/apps/a1/export", exported);
  fakes::FakeResponse binary;
  binary.headers = {{"Content-Type", "application/octet-stream"}};
  binary.body = bytes;
  server.Reply("GET", "/api/v1/temp-contents/t1", binary);

  const std::string file = home_.path() + "/answer.bin";
  struct Case {
    std::vector<std::string> args;
    const std::string* want;
    bool to_file;
  };
  const Case cases[] = {
      {{"space", "ls"}, &body_, false},
      {{"raw", "get", "v1/spaces"}, &body_, false},
      {{"app", "export", "a1", "--output-file", file}, &bytes, true},
      {{"raw", "get", "v1/temp-contents/t1", "--output-file", file}, &bytes, true},
      {{"raw", "get", "v1/temp-contents/t1"}, &bytes, false},
  };
  for (const auto& c : cases) {
    std::filesystem::remove(file);
    Result r = RunKivo(home_, Args(c.args, server));
    std::string what = testing::PrintToString(c.args);
    ASSERT_EQ(r.status, 0) << what << ": " << r.err;
    const std::string got = c.to_file ? ReadFile(file) : r.out;
    EXPECT_TRUE(got == *c.want) << what << ": " << got.size() << " bytes, want " << c.want->size();
  }
}

// The answer's bytes up to half, framed by a length or by chunks that then stop.
fakes::FakeResponse CutShort(const std::string& type, const std::string& body, bool chunked) {
  const std::string half = body.substr(0, body.size() / 2);
  std::string head = "HTTP/1.1 200 OK\r\nContent-Type: " + type + "\r\n";
  fakes::FakeResponse r;
  if (chunked) {
    char size[32];
    std::snprintf(size, sizeof size, "%zx\r\n", half.size());
    r.raw = head + "Transfer-Encoding: chunked\r\n\r\n" + size + half + "\r\n";
  } else {
    r.raw = head + "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + half;
  }
  return r;
}

TEST_F(LargeAnswersE2E, AnAnswerThatBreaksOffIsAFailedCommand) {
  const std::string bytes(3u << 20, 'b');
  const std::string file = home_.path() + "/answer.out";
  for (bool chunked : {false, true}) {
    fakes::HttpServer server;
    // name=text asks for a text answer.
    server.Route("GET", "/api/v1/spaces", [&](const fakes::RecordedRequest& req) {
      bool text = req.target.find("name=text") != std::string::npos;
      return CutShort(text ? "text/plain" : "application/json", body_, chunked);
    });
    fakes::FakeResponse exported = fakes::FakeResponse::Json(201, "");
    exported.headers.emplace_back("Location", "/api/v1/temp-contents/t1");
    server.Reply("POST", "/api/v1/apps/a1/export", exported);
    server.Reply("GET", "/api/v1/temp-contents/t1", CutShort("application/octet-stream", bytes, chunked));

    const std::vector<std::vector<std::string>> commands = {
        {"space", "ls", "--raw"},
        {"space", "ls"},
        {"space", "ls", "-q"},
        {"space", "ls", "--name", "text"},
        {"app", "export", "a1", "--output-file", file},
        {"raw", "get", "v1/spaces", "--raw"},
        {"raw", "get", "v1/spaces"},
        {"raw", "get", "v1/spaces", "--raw", "--output-file", file},
        {"raw", "get", "v1/spaces", "--query", "name=text"},
        {"raw", "get", "v1/temp-contents/t1", "--output-file", file},
    };
    for (const auto& args : commands) {
      std::string what = std::string(chunked ? "chunked: " : "with a length: ") + testing::PrintToString(args);
      Result r = RunKivo(home_, Args(args, server));
      EXPECT_NE(r.status, 0) << what << " passed for whole: " << r.out.size() << " bytes";
      EXPECT_NE(r.err.find("Error: unexpected EOF"), std::string::npos) << what << ": " << r.err;
      EXPECT_FALSE(std::filesystem::exists(file)) << what << ": a broken answer leaves no output file";
    }
  }
}

// The pages of a long listing come one after another on one connection: each long page is read
// to its end before the next is asked for, so its connection goes back for the next.
TEST_F(LargeAnswersE2E, TheLongPagesOfAListingShareOneConnection) {
  const std::string more = R"({"links":{"next":{"href":"/api/v1/spaces?page=2"}}, "data": )" + items_ + "}\n";
  fakes::HttpServer server;
  server.Route("GET", "/api/v1/spaces", [&](const fakes::RecordedRequest& req) {
    return fakes::FakeResponse::Json(200, req.target.find("page=2") == std::string::npos ? more : body_);
  });
  const std::string list = json::Indent(items_, "", "  ").value();
  // Both pages' items as one list: the first page's closing bracket gives way to a comma, and
  // the second page's opening line to an empty one.
  const std::string joined = list.substr(0, list.size() - 2) + ",\n\n" + list.substr(2) + "\n";
  for (const auto& args : std::vector<std::vector<std::string>>{{"space", "ls", "--limit", "30000"},
                                                                {"space", "ls", "--json", "--limit", "30000"}}) {
    const size_t before = server.requests().size();
    Result r = RunKivo(home_, Args(args, server));
    const std::string what = testing::PrintToString(args);
    ASSERT_EQ(r.status, 0) << what << ": " << r.err;
    EXPECT_TRUE(r.out == joined) << what << ": " << r.out.size() << " bytes, want " << joined.size();
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), before + 2) << what;
    EXPECT_EQ(requests[before].target.find("page=2"), std::string::npos) << what;
    EXPECT_NE(requests[before + 1].target.find("page=2"), std::string::npos) << what;
    EXPECT_EQ(requests[before].connection, requests[before + 1].connection) << what;
  }
}

// A long answer that turns out not to be JSON part-way ends the run at once with the error of
// its text, when the server then falls silent as when it closes: the rest is not waited for.
TEST_F(LargeAnswersE2E, AnAnswerFoundBrokenPartWayIsNotWaitedForToTheEnd) {
  struct Answer {
    std::string label;
    const std::string* body;
    std::vector<std::vector<std::string>> forms;  // those that check what they write
  };
  const Answer answers[] = {
      {"a page",
       &body_,
       {{"space", "ls"},
        {"space", "ls", "--raw"},
        {"space", "ls", "--json"},
        {"space", "ls", "-q"},
        {"raw", "get", "v1/spaces"},
        {"raw", "get", "v1/spaces", "--raw"}}},
      {"a list", &items_, {{"space", "ls"}, {"space", "ls", "--raw"}, {"raw", "get", "v1/spaces", "--raw"}}},
  };
  for (const auto& answer : answers) {
    const std::string& body = *answer.body;
    // Past the first megabytes, an item followed by a byte that no list holds there (and
    // blanks, since the byte last read may be held back until the next one comes).
    const size_t end = body.find(R"(}}},{"name")", body.size() * 3 / 4) + 3;
    ASSERT_GT(end, 3u << 19) << answer.label;
    const std::string sent = body.substr(0, end) + "!" + std::string(64, ' ');
    const std::string head = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " +
                             std::to_string(body.size()) + "\r\n\r\n";
    // The server sees kivo's close on a thread of its own, a moment after the run ended.
    std::mutex mu;
    std::condition_variable cv;
    int closed_by_client = 0;
    fakes::StreamServer silent([&](fakes::StreamServer::Peer& p) {
      if (p.Send(head + sent) && p.WaitForClose()) {
        std::lock_guard lock(mu);
        ++closed_by_client;
        cv.notify_all();
      }
    });
    fakes::StreamServer closing([&](fakes::StreamServer::Peer& p) { p.Send(head + sent); });
    int runs = 0;
    for (const auto& args : answer.forms) {
      const std::string what = answer.label + ": " + testing::PrintToString(args);
      Result closed = RunKivo(home_, With(args, CloudFlags(closing.base_url())));
      Result r = RunKivo(home_, With(args, CloudFlags(silent.base_url())));
      ++runs;
      EXPECT_EQ(r.status, 1) << what << ": " << r.err;
      EXPECT_NE(r.err.find("invalid character '!'"), std::string::npos) << what << ": " << r.err;
      // The error of the text, not of the read that was ended for it.
      EXPECT_EQ(r.err, closed.err) << what;
      EXPECT_EQ(r.status, closed.status) << what;
      // Where the indenting forms stop writing depends on how the bytes came in: each run
      // wrote a start of the same text.
      const bool shorter = r.out.size() < closed.out.size();
      EXPECT_TRUE((shorter ? closed.out : r.out).starts_with(shorter ? r.out : closed.out))
          << what << ": " << r.out.size() << " bytes, " << closed.out.size();
      std::unique_lock lock(mu);
      cv.wait(lock, [&] { return closed_by_client == runs; });
    }
  }
}

// A download under a progress bar is read on the run's own thread, whose read a failed write
// ends; the progress bar's read could not be ended from another thread, and the run would
// wait on the silent server for the answer time-out.
TEST_F(LargeAnswersE2E, ADownloadWhoseFileCannotGrowIsNotWaitedForToTheEnd) {
  // Past the file size the write fails with EFBIG, not by the signal, which the run inherits
  // ignored.
  ASSERT_NE(std::signal(SIGXFSZ, SIG_IGN), SIG_ERR);
  // Past the first megabyte, which is read before any reading ahead, and all sent before the
  // write that fails: its last piece.
  const std::string sent(1600 * 1024, 'b');
  const std::string head = "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\nContent-Length: " +
                           std::to_string(8 * sent.size()) + "\r\n\r\n";
  std::mutex mu;
  std::condition_variable cv;
  bool closed_by_client = false;
  fakes::StreamServer silent([&](fakes::StreamServer::Peer& p) {
    if (p.Send(head + sent) && p.WaitForClose()) {
      std::lock_guard lock(mu);
      closed_by_client = true;
      cv.notify_all();
    }
  });
  const std::string file = home_.path() + "/thumbnail.png";
  Result r = RunKivoLimited(
      home_, With({"app", "media", "thumbnail", "--appId", "a1", "--output-file", file}, CloudFlags(silent.base_url())),
      {.seconds = 60, .file_size = sent.size() - 10 * 1024});
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_EQ(r.err, "Error: write " + file + ": file too large\n");
  EXPECT_FALSE(std::filesystem::exists(file));
  std::unique_lock lock(mu);
  cv.wait(lock, [&] { return closed_by_client; });
}

}  // namespace
}  // namespace kivo::e2e
