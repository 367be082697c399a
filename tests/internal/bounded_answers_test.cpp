// Answers that pass what a run holds of them, and servers that stop answering, through the
// program in-process: the bound on answers held whole and the wait for a silent server are
// lowered here, so each case ends in milliseconds.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "internal/kivo.h"
#include "internal/services/services.h"
#include "tests/fakes/answer_bounds.h"
#include "tests/fakes/http_server.h"
#include "tests/fakes/stream_server.h"
#include "tests/internal/envutil/home_fixture.h"
#include "tests/internal/run_on_platform.h"

namespace kivo::internal {
namespace {

using namespace std::chrono_literals;
using fakes::StreamServer;

// The REST caller of "raw" and the invoker of the generated commands both hold JSON answers.
const std::vector<std::vector<std::string>> kCallers = {{"raw", "get", "v1/items"}, {"item", "ls"}};

std::string Joined(const std::vector<std::string>& words) {
  std::string s;
  for (const auto& w : words) s += (s.empty() ? "" : " ") + w;
  return s;
}

// Sends `head`, then `piece` again and again until the client goes away.
StreamServer::Answer Endless(std::string head, std::string piece) {
  return [head, piece](StreamServer::Peer& p) {
    if (!p.Send(head)) return;
    while (p.Send(piece)) {
    }
  };
}

// Holds the connection without a byte until the server stops.
void Silent(StreamServer::Peer& p) {
  while (p.Wait(20ms)) {
  }
}

class BoundedAnswers : public testing::RunHomeTest {
 protected:
  using Outcome = testing::RunOutcome;
  Outcome Run(std::vector<std::string> args, const std::string& base) {
    for (std::string extra :
         {"--server", base.c_str(), "--server-type", "cloud", "--headers", "Authorization=Bearer tok"})
      args.push_back(extra);
    return testing::RunOnPlatform(args);
  }
};

TEST_F(BoundedAnswers, AnswersHeldWholeEndAtTheBoundWithTheirURL) {
  fakes::HeldAnswerLimit bound(1 << 20);
  const std::string json = "Content-Type: application/json\r\n";
  const std::string items(64 * 1024, ' ');
  const std::string zeros = fakes::Gzip(std::string(4 << 20, ' '));  // one member: 4 MiB decoded
  struct Case {
    std::string label;
    StreamServer::Answer answer;
    // What the REST caller says of an error answer it could not read, before the bound's text.
    bool error_answer = false;
  };
  const Case cases[] = {
      // A list's items are written as they come, so what is held is what comes before them.
      {"a body without end before its items",
       Endless("HTTP/1.1 200 OK\r\n" + json + "\r\n{\"data\":", items)},
      {"chunks without end", Endless("HTTP/1.1 200 OK\r\n" + json + "Transfer-Encoding: chunked\r\n\r\n",
                                     "10000\r\n" + items + "\r\n")},
      {"a gzip body that inflates past the bound",
       Endless("HTTP/1.1 200 OK\r\n" + json + "Content-Encoding: gzip\r\n\r\n", zeros)},
      {"a length past the bound",
       Endless("HTTP/1.1 200 OK\r\n" + json + "Content-Length: 1048577\r\n\r\n", items)},
      {"an error body without end", Endless("HTTP/1.1 500 Internal Server Error\r\n" + json + "\r\n[", items),
       true},
      {"an error page without end",
       Endless("HTTP/1.1 404 Not Found\r\nContent-Type: text/html\r\n\r\n<html>", items), true},
  };
  for (const auto& c : cases) {
    StreamServer server(c.answer);
    for (const auto& caller : kCallers) {
      Outcome r = Run(caller, server.base_url());
      EXPECT_FALSE(r.ok) << c.label << ", " << Joined(caller);
      const std::string before =
          c.error_answer && caller[0] == "raw" ? "Error: failed to read response body: " : "Error: ";
      EXPECT_TRUE(r.err.starts_with(before + "Get \"" + server.base_url() + "/api/v1/items"))
          << c.label << ", " << Joined(caller) << ": " << r.err;
      EXPECT_TRUE(r.err.ends_with("\": answer larger than 1 MiB, more than kivo holds in memory\n"))
          << c.label << ", " << Joined(caller) << ": " << r.err;
    }
  }
}

// Answers that are written as they come are not held, so the bound does not apply to them.
TEST_F(BoundedAnswers, StreamedAnswersPassTheBoundWhole) {
  fakes::HeldAnswerLimit bound(64 * 1024);
  std::string list = "[";
  for (int i = 0; i < 20000; ++i)
    list += std::string(i ? "," : "") + R"({"id":")" + std::to_string(i) + R"("})";
  list += "]";
  const std::string page = R"({"data":)" + list + "}";
  const std::string binary(256 * 1024, '\x01');
  fakes::HttpServer server;
  server.Route("GET", "/api/v1/items",
               [&](const fakes::RecordedRequest&) { return fakes::FakeResponse::Json(200, page); });
  server.Route("GET", "/api/v1/blob", [&](const fakes::RecordedRequest&) {
    fakes::FakeResponse r;
    r.headers = {{"Content-Type", "application/octet-stream"}};
    r.body = binary;
    return r;
  });
  Outcome raw = Run({"raw", "get", "v1/items", "--raw"}, server.base_url());
  ASSERT_TRUE(raw.ok) << raw.err;
  EXPECT_GT(raw.out.size(), page.size());
  EXPECT_NE(raw.out.find("\"id\": \"19999\""), std::string::npos);

  Outcome items = Run({"item", "ls", "--raw"}, server.base_url());
  ASSERT_TRUE(items.ok) << items.err;
  EXPECT_NE(items.out.find("\"id\": \"19999\""), std::string::npos);

  // The standard form writes the items of a page past the bound as they are read.
  for (const auto& caller : kCallers) {
    Outcome r = Run(caller, server.base_url());
    ASSERT_TRUE(r.ok) << Joined(caller) << ": " << r.err;
    EXPECT_NE(r.out.find("\"id\": \"19999\""), std::string::npos) << Joined(caller);
  }

  const std::string file = home_.path() + "/blob.bin";
  Outcome blob = Run({"raw", "get", "v1/blob", "--output-file", file}, server.base_url());
  ASSERT_TRUE(blob.ok) << blob.err;
  std::ifstream in(file, std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), binary);
}

// Below the size up to which an answer is read whole, the bound still ends an answer that is
// held: a document whose items are no page's list.
TEST_F(BoundedAnswers, ADocumentHeldWholeEndsAtABoundBelowTheSizeReadWhole) {
  fakes::HeldAnswerLimit bound(64 * 1024);
  std::string document = R"({"items":[)";
  for (int i = 0; i < 20000; ++i)
    document += std::string(i ? "," : "") + R"({"id":")" + std::to_string(i) + R"("})";
  document += "]}";
  fakes::HttpServer server;
  server.Route("GET", "/api/v1/items",
               [&](const fakes::RecordedRequest&) { return fakes::FakeResponse::Json(200, document); });
  for (const auto& caller : kCallers) {
    Outcome r = Run(caller, server.base_url());
    EXPECT_FALSE(r.ok) << Joined(caller);
    EXPECT_EQ(r.out, "") << Joined(caller);
    EXPECT_TRUE(r.err.starts_with("Error: Get \"" + server.base_url() + "/api/v1/items")) << r.err;
    EXPECT_TRUE(r.err.ends_with("\": answer larger than 64 KiB, more than kivo holds in memory\n"))
        << Joined(caller) << ": " << r.err;
  }
}

TEST_F(BoundedAnswers, ASilentServerEndsTheRunAfterTheAnswerTimeout) {
  fakes::AnswerTimeout timeout(200ms);
  struct Case {
    std::string label;
    StreamServer::Answer answer;
  };
  const Case cases[] = {
      {"no answer at all", Silent},
      {"informational answers without end",
       [](StreamServer::Peer& p) {
         while (p.Send("HTTP/1.1 100 Continue\r\n\r\n") && p.Wait(20ms)) {
         }
       }},
      {"headers dribbled without end",
       [](StreamServer::Peer& p) {
         if (!p.Send("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n")) return;
         while (p.Send("X-A: b\r\n") && p.Wait(20ms)) {
         }
       }},
      {"a body that stops short",
       [](StreamServer::Peer& p) {
         if (!p.Send("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: "
                     "100\r\n\r\n{\"data\":"))
           return;
         Silent(p);
       }},
  };
  for (const auto& c : cases) {
    StreamServer server(c.answer);
    for (const auto& caller : kCallers) {
      auto start = std::chrono::steady_clock::now();
      Outcome r = Run(caller, server.base_url());
      auto took = std::chrono::steady_clock::now() - start;
      EXPECT_FALSE(r.ok) << c.label << ", " << Joined(caller);
      EXPECT_TRUE(r.err.starts_with("Error: no answer from " + server.base_url() + "/api/v1/items"))
          << c.label << ", " << Joined(caller) << ": " << r.err;
      EXPECT_TRUE(r.err.ends_with(" within 200ms\n")) << c.label << ", " << Joined(caller) << ": " << r.err;
      // Not a measurement: a run that waits for ever would hold the test instead of failing it.
      EXPECT_LT(took, 30s) << c.label;
    }
  }
}

// The answer time-out is the server's silence, not the length of the exchange: a body that
// keeps coming, and an upload that the server keeps taking, go on past it.
TEST_F(BoundedAnswers, SlowButSteadyExchangesOutlastTheAnswerTimeout) {
  fakes::AnswerTimeout timeout(600ms);
  StreamServer slow_body([](StreamServer::Peer& p) {
    const std::string body = R"({"id":"slow"})";
    if (!p.Send("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " +
                std::to_string(body.size()) + "\r\n\r\n"))
      return;
    for (char c : body) {
      if (!p.Wait(100ms) || !p.Send(std::string(1, c))) return;
    }
  });
  Outcome r = Run({"raw", "get", "v1/items"}, slow_body.base_url());
  ASSERT_TRUE(r.ok) << r.err;
  EXPECT_EQ(r.out, "{\n  \"id\": \"slow\"\n}\n");

  // Larger than the socket buffers on both sides hold, so that the client waits on the server
  // while it sends.
  const std::string path = home_.path() + "/upload.bin";
  { std::ofstream create(path); }
  std::filesystem::resize_file(path, 48 << 20);
  uint64_t taken = 0;
  StreamServer reader([&](StreamServer::Peer& p) {
    // The first half slowly, for longer than the time-out, while the client still has more
    // to send than the buffers hold; then the rest at once, so the answer comes in time.
    p.ReadBody(
        [&](std::string_view piece) {
          taken += piece.size();
          if (taken < (uint64_t{24} << 20)) p.Wait(10ms);
        },
        256 * 1024);
    p.Send(
        "HTTP/1.1 201 Created\r\nContent-Type: application/json\r\nContent-Length: "
        "11\r\n\r\n{\"id\":\"u\"}\n");
  });
  Outcome up = Run({"raw", "post", "v1/items", "--body-file", path}, reader.base_url());
  ASSERT_TRUE(up.ok) << up.err;
  EXPECT_EQ(taken, uint64_t{48} << 20);

  // A server that takes nothing of the upload ends it after the same silence.
  StreamServer deaf(Silent);
  Outcome stuck = Run({"raw", "post", "v1/items", "--body-file", path}, deaf.base_url());
  EXPECT_FALSE(stuck.ok);
  EXPECT_EQ(stuck.err, "Error: Request aborted!\nError: no answer from " + deaf.base_url() +
                           "/api/v1/items within 600ms\n");
}

// An answer that comes in pieces of every size, a byte to more than a read's block, is written
// as the same answer sent at once, in every form: one held whole (under a megabyte) and one
// long enough to be written as it comes, whose first megabyte is held while the read reaches it.
TEST_F(BoundedAnswers, AnswersInPiecesOfAnySizeAreWrittenAsWhenSentAtOnce) {
  auto page = [](size_t size) {
    std::string body = R"({"links":{"self":{"href":"/v1/spaces"}},"data":[)";
    for (int i = 0; body.size() < size; ++i) {
      if (i) body += ",";
      body += R"({"name":"n\"ame \u00e9 )" + std::to_string(i) + R"(","id":"id-)" + std::to_string(i) +
              R"(","n":-1.5e+)" + std::to_string(i % 300) + R"(,"text":")" + std::string(i % 997, 'x') +
              // raw get leaves out the links that name a self, next or prev link, however the
              // name is written, and keeps the others.
              (i % 3 == 0   ? R"(","links":{"self":{"href":"/v1/spaces/id-)" + std::to_string(i) + R"("}}})"
               : i % 3 == 1 ? R"(","links":{"a":1,"N\u0065xt":{"href":"x"}}})"
                            : R"(","links":{"\u0073elfish":1}})");
    }
    return body + "]}";
  };
  const size_t kPieces[] = {1, 5, 4093, 300, 300 * 1024, 17, 65537, 2};
  const std::vector<std::vector<std::string>> forms = {
      {"space", "ls"},           {"space", "ls", "--raw"},         {"space", "ls", "-q"},
      {"space", "ls", "--json"}, {"raw", "get", "v1/spaces"},      {"raw", "get", "v1/spaces", "--raw"},
      {"raw", "get", "v1/spaces", "-q"}, {"raw", "get", "v1/spaces", "--human"}};
  for (const size_t size : {size_t{200} * 1024, size_t{1} << 20, size_t{3} << 20}) {
    const std::string body = page(size);
    const std::string head = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " +
                             std::to_string(body.size()) + "\r\n\r\n";
    StreamServer at_once([&](StreamServer::Peer& p) { p.Send(head + body); });
    StreamServer in_pieces([&](StreamServer::Peer& p) {
      if (!p.Send(head)) return;
      for (size_t at = 0, i = 0; at < body.size(); at += kPieces[i++ % std::size(kPieces)]) {
        if (!p.Send(std::string_view(body).substr(at, kPieces[i % std::size(kPieces)]))) return;
      }
    });
    for (const auto& form : forms) {
      const Outcome whole = Run(form, at_once.base_url());
      ASSERT_TRUE(whole.ok) << size << ", " << Joined(form) << ": " << whole.err;
      ASSERT_NE(whole.out.find("id-1"), std::string::npos) << size << ", " << Joined(form);
      const Outcome pieces = Run(form, in_pieces.base_url());
      EXPECT_TRUE(pieces.ok) << size << ", " << Joined(form) << ": " << pieces.err;
      EXPECT_EQ(pieces.err, whole.err) << size << ", " << Joined(form);
      EXPECT_TRUE(pieces.out == whole.out) << size << ", " << Joined(form) << ": " << pieces.out.size()
                                           << " bytes, " << whole.out.size() << " at once";
      if (form.size() == 3 && form[0] == "raw") {
        EXPECT_EQ(whole.out.find("self\""), std::string::npos) << size;
        EXPECT_EQ(whole.out.find("Next\""), std::string::npos) << size;
        EXPECT_NE(whole.out.find("\"selfish\": 1"), std::string::npos) << size;
      }
    }
  }
}

// A long answer that breaks off part-way, with the connection closed or left silent: what was
// read before the break is worked on and written first, then the run ends with the break's own
// error, in every form that writes a long answer as it comes. Changes the answer time-out of
// the whole process, so it runs in one of its own.
class LongAnswersOwnProcess : public BoundedAnswers {
 protected:
  void SetUp() override {
    BoundedAnswers::SetUp();
    body_ = R"({"links":{"self":{"href":"/v1/spaces"}},"data":[)";
    for (int i = 0; body_.size() < (6u << 20); ++i) {
      if (i) body_ += i % 5 == 0 ? " ,\n " : ",";
      body_ += R"({"name":"n\"ame \u00e9 )" + std::to_string(i) + R"(","id":"id-)" + std::to_string(i) +
               R"(","n":-1.5e+)" + std::to_string(i % 300) + R"(,"ok":true,"tags":["a",{}],"text":")" +
               std::string(100 + i % 97, 'x') + R"(","links":{"self":{"href":"/v1/spaces/id-)" +
               std::to_string(i) + R"("}}})";
      ends_.push_back(body_.size());
    }
    body_ += "]}";
  }
  std::string Head() const {
    return "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " +
           std::to_string(body_.size()) + "\r\n\r\n";
  }
  // Whether `out` names the item of this number.
  static bool Names(const std::string& out, size_t item) {
    const std::string id = "id-" + std::to_string(item);
    for (size_t at = out.find(id); at != std::string::npos; at = out.find(id, at + 1)) {
      const size_t after = at + id.size();
      if (after < out.size() && !std::isdigit(static_cast<unsigned char>(out[after]))) return true;
    }
    return false;
  }
  std::string body_;
  std::vector<size_t> ends_;  // where each item ends in the body
};

TEST_F(LongAnswersOwnProcess, WhatCameBeforeABreakIsWrittenAndTheBreakEndsTheRun) {
  const size_t cut = body_.size() * 3 / 4;
  // The forms hold back at most this much of what they have read before they write it.
  const size_t held_back = 128 * 1024;
  size_t before = 0;  // the items that end well before the cut
  while (ends_[before] + held_back < cut) ++before;
  ASSERT_GT(before, 1000u);

  StreamServer whole([&](StreamServer::Peer& p) { p.Send(Head() + body_); });
  StreamServer closed([&](StreamServer::Peer& p) { p.Send(Head() + body_.substr(0, cut)); });
  StreamServer silent([&](StreamServer::Peer& p) {
    if (p.Send(Head() + body_.substr(0, cut))) Silent(p);
  });
  struct Form {
    std::vector<std::string> args;
    bool as_it_comes;  // false: the form writes nothing before the answer's end
    std::string lead;  // what goes before an error's text
  };
  const Form forms[] = {
      {{"space", "ls"}, true, "Error: "},
      {{"space", "ls", "--raw"}, true, "Error: "},
      {{"space", "ls", "-q"}, false, "Error: "},
      {{"space", "ls", "--json"}, true, ""},
      {{"raw", "get", "v1/spaces"}, true, "Error: "},
      {{"raw", "get", "v1/spaces", "--raw"}, true, "Error: "},
      {{"raw", "get", "v1/spaces", "-q"}, false, "Error: "},
      {{"raw", "get", "v1/spaces", "--human"}, false, "Error: "},
  };
  for (const auto& [form, as_it_comes, lead] : forms) {
    const Outcome full = Run(form, whole.base_url());
    ASSERT_TRUE(full.ok) << Joined(form) << ": " << full.err;
    ASSERT_TRUE(Names(full.out, ends_.size() - 1)) << Joined(form);

    const Outcome broken = Run(form, closed.base_url());
    EXPECT_FALSE(broken.ok) << Joined(form);
    EXPECT_EQ(broken.err, lead + "unexpected EOF\n") << Joined(form);
    EXPECT_TRUE(full.out.starts_with(broken.out)) << Joined(form) << ": " << broken.out.size() << " bytes";
    if (as_it_comes) {
      EXPECT_TRUE(Names(broken.out, before - 1)) << Joined(form) << ": " << broken.out.size() << " bytes";
    } else {
      EXPECT_EQ(broken.out, "") << Joined(form);
    }
    EXPECT_FALSE(Names(broken.out, ends_.size() - 1)) << Joined(form);

    // Only the stalled run waits for the answer time-out, made short; the others run with the
    // default, so that a loaded machine's pause in the middle of an answer is not taken for one.
    const Outcome stalled = [&] {
      fakes::AnswerTimeout timeout(300ms);
      return Run(form, silent.base_url());
    }();
    EXPECT_FALSE(stalled.ok) << Joined(form);
    EXPECT_TRUE(stalled.err.starts_with(lead + "no answer from " + silent.base_url() + "/api/v1/spaces"))
        << Joined(form) << ": " << stalled.err;
    EXPECT_TRUE(stalled.err.ends_with(" within 300ms\n")) << Joined(form) << ": " << stalled.err;
    EXPECT_EQ(std::count(stalled.err.begin(), stalled.err.end(), '\n'), 1) << stalled.err;
    EXPECT_TRUE(full.out.starts_with(stalled.out)) << Joined(form) << ": " << stalled.out.size() << " bytes";
    if (as_it_comes) {
      EXPECT_TRUE(Names(stalled.out, before - 1)) << Joined(form) << ": " << stalled.out.size() << " bytes";
    } else {
      EXPECT_EQ(stalled.out, "") << Joined(form);
    }
  }
}

}  // namespace
}  // namespace kivo::internal
