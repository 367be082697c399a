// Runs of one process one after another, as the in-process tests and an embedding caller make
// them, each with the commands of the added API descriptions as they are at its start: whether a
// run converts a description or takes it from the cache an earlier run left, its commands show
// and send what the description says. The records a run makes live with its command tree, so a
// record read after its storage went is a fault the address sanitizer build reports.
#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "internal/kivo.h"
#include "internal/services/services.h"
#include "tests/fakes/file_clock.h"
#include "tests/fakes/http_server.h"
#include "tests/internal/envutil/home_fixture.h"
#include "tests/internal/run_on_platform.h"

namespace kivo::internal {
namespace {

// A path parameter, query flags (one deprecated, with values), a body through a reference: the
// texts and lists of the records all show in the help and the request of "gadget part create".
constexpr const char* kGadgets = R"(openapi: 3.0.0
info: {title: Gadgets, version: "1"}
paths:
  /api/v1/gadgets/{gadgetId}/parts/{partId}:
    parameters:
      - {name: gadgetId, in: path, required: true, schema: {type: string}}
      - {name: partId, in: path, required: true, schema: {type: string}}
    post:
      summary: SUMMARY
      description: Adds the part, as the gadget's maker allows.
      parameters:
        - {name: dryRun, in: query, schema: {type: boolean}}
        - {name: mode, in: query, deprecated: true, schema: {type: string, enum: [fast, slow]}}
      requestBody:
        content:
          application/json:
            schema: {$ref: '#/components/schemas/Part'}
      responses:
        '201': {description: ok, content: {application/json: {schema: {$ref: '#/components/schemas/Part'}}}}
components:
  schemas:
    Part:
      type: object
      required: [name]
      properties:
        name: {type: string, description: "The part's name"}
        tags: {type: array, items: {type: string}}
        size: {type: object, properties: {w: {type: integer}}}
)";

class AddedDescriptionRuns : public testing::RunHomeTest {
 protected:
  using Outcome = testing::RunOutcome;
  Outcome Run(const std::vector<std::string>& args) { return testing::RunOnPlatform(args, {}, clock_.Reading()); }
  std::string DescriptionPath() const { return home_.path() + "/gadgets.yaml"; }
  // The description with its summary, and the runs' clock set past the change, so that the next
  // run trusts the cache by the file's properties alone once one is written.
  void Describe(const std::string& summary) {
    std::string text = kGadgets;
    text.replace(text.find("SUMMARY"), 7, summary);
    std::ofstream(DescriptionPath(), std::ios::binary) << text;
    ASSERT_TRUE(clock_.SetPast({DescriptionPath()}));
  }
  std::vector<std::string> CacheFiles() const {
    std::vector<std::string> out;
    if (!std::filesystem::exists(PathOf(".specs-cache"))) return out;
    for (const auto& e : std::filesystem::directory_iterator(PathOf(".specs-cache"))) out.push_back(e.path());
    return out;
  }

  fakes::FileClock clock_;
};

TEST_F(AddedDescriptionRuns, EachRunConvertedOrFromTheCacheShowsAndSendsWhatTheDescriptionSays) {
  fakes::HttpServer server;
  server.Reply("POST", "/api/v1/gadgets/g1/parts/p1", fakes::FakeResponse::Json(201, R"({"name":"bolt1"})"));
  // The group's listing shows the command's summary, the command's help its description and flags.
  auto help = [&] {
    Outcome group = Run({"gadget", "part", "--help"});
    Outcome command = Run({"gadget", "part", "create", "--help"});
    return Outcome{group.ok && command.ok, group.out + command.out, group.err + command.err};
  };
  const std::vector<std::string> create = {
      "gadget",          "part",          "create",   "p1", "--gadgetId", "g1",     "--name", "bolt1",
      "--tags",          "a,b",           "--size-w", "3",  "--dryRun",   "--mode", "fast",   "--server",
      server.base_url(), "--server-type", "cloud"};
  const std::string sent =
      "POST /api/v1/gadgets/g1/parts/p1?dryRun=true&mode=fast\n"
      R"({"name":"bolt1","size":{"w":3},"tags":["a","b"]})";
  auto last_request = [&] {
    const std::vector<fakes::RecordedRequest> requests = server.requests();
    if (requests.empty()) return std::string("no request");
    const fakes::RecordedRequest& r = requests.back();
    return r.method + " " + r.target + "\n" + r.body;
  };

  Describe("Add a part to a gadget");
  Write("specs.yml", "gadgets: " + home_.path() + "/gadgets.yaml\n");
  ASSERT_TRUE(CacheFiles().empty());

  // Converted, then from the cache that run left: the same help either way.
  const Outcome converted = help();
  ASSERT_TRUE(converted.ok) << converted.err;
  ASSERT_EQ(CacheFiles().size(), 1u) << "the converting run leaves a cache";
  for (const std::string& shown :
       {std::string("Add a part to a gadget"), std::string("Adds the part, as the gadget's maker allows."),
        std::string("The part's name"), std::string("Allowed values: \"fast\", \"slow\""),
        std::string("--size-w int"), std::string("--tags strings")}) {
    EXPECT_NE(converted.out.find(shown), std::string::npos) << shown << " in\n" << converted.out;
  }
  const Outcome cached = help();
  EXPECT_EQ(cached.out, converted.out);
  EXPECT_EQ(cached.err, converted.err);

  // A request from the cache's records.
  const Outcome from_cache = Run(create);
  ASSERT_TRUE(from_cache.ok) << from_cache.err;
  EXPECT_EQ(from_cache.out, "{\n  \"name\": \"bolt1\"\n}\n");
  EXPECT_EQ(last_request(), sent);

  // Changed, the description is converted again by the next run, which sends from those records,
  // and the run after it shows the new text from the cache written again; no run shows an earlier
  // run's text.
  Describe("Fit a part into a gadget");
  const Outcome reconverted = Run(create);
  ASSERT_TRUE(reconverted.ok) << reconverted.err;
  EXPECT_EQ(reconverted.out, from_cache.out);
  EXPECT_EQ(server.requests().size(), 2u);
  EXPECT_EQ(last_request(), sent);
  const Outcome changed = help();
  ASSERT_TRUE(changed.ok) << changed.err;
  EXPECT_NE(changed.out.find("Fit a part into a gadget"), std::string::npos) << changed.out;
  EXPECT_EQ(changed.out.find("Add a part to a gadget"), std::string::npos) << changed.out;
  const std::string before = "Add a part to a gadget", after = "Fit a part into a gadget";
  std::string want = converted.out;
  want.replace(want.find(before), before.size(), after);
  EXPECT_EQ(changed.out, want) << "only the summary changed";
}

// The opens of one file, counted from the kernel's notices: each is queued by the open itself,
// so a count taken after a run has returned holds every open the run made.
class Opens {
 public:
  explicit Opens(const std::string& path)
      : fd_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)), watch_(fd_ < 0 ? -1 : ::inotify_add_watch(fd_, path.c_str(), IN_OPEN)) {}
  ~Opens() {
    if (fd_ >= 0) ::close(fd_);
  }
  bool ok() const { return watch_ >= 0; }
  // The opens since the last count.
  int Count() {
    int n = 0;
    alignas(inotify_event) char buf[4096];
    for (ssize_t got; (got = ::read(fd_, buf, sizeof buf)) > 0;) {
      for (ssize_t at = 0; at < got; at += sizeof(inotify_event) + reinterpret_cast<inotify_event*>(buf + at)->len) {
        if (reinterpret_cast<inotify_event*>(buf + at)->mask & IN_OPEN) ++n;
      }
    }
    return n;
  }

 private:
  int fd_;
  int watch_;
};

// A description changed in the tick of the clock that its reading started in may change again
// with the same file times, so a run that finds it so reads it and checks its content, whatever
// its cache says; once the clock is past the change, the run after the one that saw it settled
// trusts the cache by the file's times and does not open the description at all.
TEST_F(AddedDescriptionRuns, ADescriptionChangedInTheTickOfItsReadingIsCheckedByItsContent) {
  Describe("Add a part to a gadget");
  Write("specs.yml", "gadgets: " + DescriptionPath() + "\n");
  const std::optional<fs::FileTime> changed = fakes::LastChange({DescriptionPath()});
  ASSERT_TRUE(changed);
  clock_.Set(*changed);
  Opens opens(DescriptionPath());
  ASSERT_TRUE(opens.ok());
  const std::vector<std::string> help = {"gadget", "part", "create", "--help"};
  struct Step {
    const char* what;
    bool past;  // the clock is past the change
    bool read;  // the run opens the description
  };
  std::string first;
  for (const Step& step : {Step{"converted in the tick", false, true}, Step{"again in the tick", false, true},
                           Step{"past it, checked once more", true, true}, Step{"past it, trusted", true, false},
                           Step{"trusted again", true, false}}) {
    SCOPED_TRACE(step.what);
    if (step.past) {
      ASSERT_TRUE(clock_.SetPast({DescriptionPath()}));
    }
    const Outcome r = Run(help);
    ASSERT_TRUE(r.ok) << r.err;
    if (first.empty()) first = r.out;
    EXPECT_EQ(r.out, first);
    EXPECT_NE(r.out.find("The part's name"), std::string::npos) << r.out;
    EXPECT_EQ(opens.Count() > 0, step.read);
  }
}

TEST_F(AddedDescriptionRuns, ARunThatFindsTheCacheDamagedShowsTheDescriptionConvertedAgain) {
  Describe("Add a part to a gadget");
  Write("specs.yml", "gadgets: " + home_.path() + "/gadgets.yaml\n");
  const std::vector<std::string> help = {"gadget", "part", "create", "--help"};
  const Outcome converted = Run(help);
  ASSERT_TRUE(converted.ok) << converted.err;
  ASSERT_NE(converted.out.find("The part's name"), std::string::npos) << converted.out;
  ASSERT_EQ(CacheFiles().size(), 1u);

  // A text of the command's record changed in place: the cache still reads, the record does not.
  const std::string cache = CacheFiles()[0];
  std::string bytes;
  {
    std::ifstream in(cache, std::ios::binary);
    bytes.assign(std::istreambuf_iterator<char>(in), {});
  }
  const std::size_t at = bytes.find("The part's name");
  ASSERT_NE(at, std::string::npos);
  bytes.replace(at, 15, "The part's NAME");
  std::ofstream(cache, std::ios::binary | std::ios::trunc) << bytes;

  const Outcome damaged = Run(help);
  ASSERT_TRUE(damaged.ok) << damaged.err;
  EXPECT_EQ(damaged.out, converted.out) << "the record comes from the description again";
  EXPECT_EQ(damaged.err, converted.err);
  EXPECT_TRUE(CacheFiles().empty()) << "the damaged cache is removed";
  const Outcome again = Run(help);
  EXPECT_EQ(again.out, converted.out);
  ASSERT_EQ(CacheFiles().size(), 1u) << "the next run writes the cache again";
}

}  // namespace
}  // namespace kivo::internal
