// The interactive edit through its run function, with a fake session and editor.
#include "builder/custom_edit.h"

#include <gtest/gtest.h>

#include <optional>
#include <sstream>

#include "internal/log/log.h"

namespace kivo::builder {
namespace {

// What reached the invoker and how the session was ended.
struct Trail {
  // Copies of the call options in the order of the calls: the fetch at index 0, the write-back at
  // index 1. A body is a reader that the fake has already read, so its text is kept in bodies
  // under the same index.
  std::vector<net::CallOptions> calls;
  std::vector<std::string> bodies;
  int closed = 0, aborted = 0;
};

// Treats the first call on its trail as the fetch and lets later ones succeed without output. The
// trail is held by reference and belongs to the fixture.
class FetchingInvoker final : public Invoker {
 public:
  FetchingInvoker(Trail& trail, std::string fetched, Status fetch_result)
      : trail_(trail), fetched_(std::move(fetched)), fetch_result_(std::move(fetch_result)) {}
  Status Invoke(const context::Context&, net::CallOptions& call) override {
    // A call with no body adds an empty string, which keeps bodies and calls at the same length.
    trail_.bodies.push_back(call.Body ? *http::ReadAll(*call.Body) : "");
    trail_.calls.push_back(call);
    // The call is already recorded at this point, so size 1 means the fetch and size 2 the
    // write-back. A failing fetch_result_ therefore never reaches the write-back.
    if (trail_.calls.size() > 1) return {};
    if (!fetch_result_) return fetch_result_;
    // The fetched text is not returned to the caller but handed to the filter that the call's
    // OutputHandler supplies for JSON; that is how RunEdit gets the document.
    auto filter = call.OutputHandler->GetFilter("application/json");
    if (!filter) return std::unexpected(filter.error());
    return (*filter)->ApplyText(fetched_, true);
  }
  Expected<std::string> UploadTemporaryContent(const context::Context&, net::CallOptions&, bool) override {
    return std::unexpected(Error("no uploads in an edit"));
  }

 private:
  Trail& trail_;
  std::string fetched_;
  Status fetch_result_;
};

class EditSession final : public Session {
 public:
  EditSession(Trail& trail, std::string fetched, Status fetch_result)
      : trail_(trail), fetched_(std::move(fetched)), fetch_result_(std::move(fetch_result)) {}
  Status IsServerTypeSupported(std::string_view) override { return {}; }
  bool CanUploadToTCS() override { return false; }
  std::string RewritePathForServerType(std::string p) override { return p; }
  // Every invoker of a session writes to the same trail, so the first call counts as the fetch
  // whichever invoker makes it.
  Expected<std::shared_ptr<Invoker>> NewInvoker(const OutputFilters&) override {
    return std::make_shared<FetchingInvoker>(trail_, fetched_, fetch_result_);
  }
  bool Raw() override { return true; }
  // Retries and interval are different numbers, so swapping them on the way into the call options
  // would be noticed.
  int64_t Retries() override { return 4; }
  int64_t RetryIntervalSeconds() override { return 7; }
  Status Close() override {
    ++trail_.closed;
    return {};
  }
  Status Abort() override {
    ++trail_.aborted;
    return {};
  }

 private:
  Trail& trail_;
  std::string fetched_;
  Status fetch_result_;
};

// The server's answer, and the document the editor is shown for it.
constexpr std::string_view kAnswer = R"({"name":"a","keep":1})";
constexpr std::string_view kFetched = "{\n  \"name\": \"a\",\n  \"keep\": 1\n}\n";

class RunEditTest : public ::testing::Test {
 protected:
  void SetUp() override { log::Start(log_); }
  // log_ is destroyed with the fixture, so the log must be pointed elsewhere first.
  void TearDown() override { log::Start(log::StderrWriter()); }

  // The defaults describe an edit that succeeds and changes nothing, because edited equals the
  // text shown. A test overrides just the members it is about.
  struct Setup {
    std::string_view modify = "PATCH";
    std::optional<Error> session_error = std::nullopt;
    Status fetch_result = {};
    Expected<std::string> path = std::string("/api/v1/things/t1");
    Expected<std::string> edited = std::string(kFetched);
  };
  Status Run(const Setup& setup) {
    return RunEdit({.ctx = context::Context(),
                    .fetch_method = "GET",
                    .modify_method = setup.modify,
                    .new_session = [this, &setup]() -> Expected<std::unique_ptr<Session>> {
                      if (setup.session_error) return std::unexpected(*setup.session_error);
                      return std::make_unique<EditSession>(trail_, std::string(kAnswer), setup.fetch_result);
                    },
                    .resource_path =
                        [this, &setup] {
                          ++paths_asked_;
                          return setup.path;
                        },
                    .edit =
                        [this, &setup](std::string_view text) {
                          shown_.emplace_back(text);
                          return setup.edited;
                        }});
  }
  Trail trail_;
  int paths_asked_ = 0;
  std::vector<std::string> shown_;
  std::ostringstream log_;
};

TEST_F(RunEditTest, TheEditedDocumentGoesBackToTheFetchedPathAsAPatchOrAsItIs) {
  const std::string edited = "{\n  \"name\": \"b\",\n  \"keep\": 1\n}\n";
  struct Case {
    std::string_view modify;
    std::string body;
  };
  // The same edit written back in two ways: PATCH sends the one changed member, as keep is equal
  // on both sides, while PUT sends the edited text with its line breaks and blanks.
  for (const Case& c :
       {Case{"PATCH", R"([{"op":"replace","path":"/name","value":"b"}])"}, Case{"PUT", edited}}) {
    // The trail must be empty again before each run, since FetchingInvoker recognises the fetch by
    // the number of recorded calls.
    trail_ = {};
    shown_.clear();
    Status s = Run({.modify = c.modify, .edited = edited});
    ASSERT_TRUE(s) << s.error().message();
    EXPECT_EQ(shown_, std::vector<std::string>{std::string(kFetched)});
    ASSERT_EQ(trail_.calls.size(), 2u) << c.modify;
    const net::CallOptions& get = trail_.calls[0];
    const net::CallOptions& put = trail_.calls[1];
    EXPECT_EQ(get.Method, "GET");
    EXPECT_EQ(get.Path, "/api/v1/things/t1");
    EXPECT_EQ(put.Method, c.modify);
    EXPECT_EQ(put.Path, "/api/v1/things/t1");
    EXPECT_EQ(trail_.bodies[1], c.body);
    EXPECT_EQ(
        std::tuple(get.Retries, get.RetryIntervalSeconds, put.Retries, put.RetryIntervalSeconds, put.Raw),
        std::tuple(4, 7, 4, 7, true));
    EXPECT_EQ(std::pair(trail_.closed, trail_.aborted), std::pair(1, 0));
  }
  log::Flush();
  EXPECT_EQ(log_.str(), "");
}

TEST_F(RunEditTest, AnUnchangedDocumentIsNotWrittenBack) {
  ASSERT_TRUE(Run({}));
  EXPECT_EQ(trail_.calls.size(), 1u);
  EXPECT_EQ(std::pair(trail_.closed, trail_.aborted), std::pair(1, 0));
  log::Flush();
  EXPECT_EQ(log_.str(), "No changes were made.\n");
}

TEST_F(RunEditTest, AFailureEndsTheEditWhereItHappensAndAbortsTheOutput) {
  struct Case {
    std::string name;
    Setup setup;
    std::string error;
    size_t calls;
    int paths, shown, aborted;
  };
  // The counters show the order of the steps: session, path, fetch, editor. Without a session
  // there is nothing to abort, so the first row has aborted 0; when the path is missing, the
  // session already exists and is aborted once although no call was made.
  const Case cases[] = {
      {"no session", {.session_error = Error("no session")}, "no session", 0, 0, 0, 0},
      {"no path", {.path = std::unexpected(Error("missing argument"))}, "missing argument", 0, 1, 0, 1},
      {"fetch fails",
       {.fetch_result = std::unexpected(Error("404 - Not Found"))},
       "404 - Not Found",
       1,
       1,
       0,
       1},
      {"editor fails", {.edited = std::unexpected(Error("editor exited 1"))}, "editor exited 1", 1, 1, 1, 1},
  };
  for (const Case& c : cases) {
    trail_ = {};
    paths_asked_ = 0;
    shown_.clear();
    Status s = Run(c.setup);
    ASSERT_FALSE(s) << c.name;
    EXPECT_EQ(s.error().message(), c.error) << c.name;
    EXPECT_EQ(trail_.calls.size(), c.calls) << c.name;
    EXPECT_EQ(paths_asked_, c.paths) << c.name;
    EXPECT_EQ(static_cast<int>(shown_.size()), c.shown) << c.name;
    EXPECT_EQ(std::pair(trail_.closed, trail_.aborted), std::pair(0, c.aborted)) << c.name;
  }
  // An edited text that is not JSON cannot be turned into a patch, so nothing is written back.
  trail_ = {};
  // This text differs from the fetched document, so it is not taken for an unchanged one; the
  // single recorded call is the fetch.
  Status s = Run({.edited = std::string("{\"name\": ")});
  ASSERT_FALSE(s);
  EXPECT_EQ(trail_.calls.size(), 1u);
  EXPECT_EQ(std::pair(trail_.closed, trail_.aborted), std::pair(0, 1));
}

}  // namespace
}  // namespace kivo::builder
