// Large API descriptions that their publishers ship on npm under the MIT licence (GitHub's REST
// API, ShipEngine's in JSON and in YAML), installed by scripts/test-peers.sh, added as a user adds
// them and sampled through the binary against the fake server, each request checked.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "tests/e2e/e2e.h"
#include "tests/fakes/http_server.h"

namespace kivo::e2e {
namespace {

struct Sample {
  std::vector<std::string> command;
  std::string request;  // "METHOD target"
  std::string body;
};

struct Published {
  const char* name;  // of the test
  const char* file;  // below the peers' node_modules
  const char* title;
  std::vector<Sample> samples;
  // Lines that adding it says, each once, messages for many operations said once with the count.
  std::vector<std::string> added_says;
};

const std::vector<Sample> kGitHub = {
    {{"repo", "issue", "comment", "get", "42", "--owner", "octo", "--repo", "hello"},
     "GET /api/v1/repos/octo/hello/issues/comments/42",
     ""},
    {{"repo", "issue", "comment", "ls", "--owner", "octo", "--repo", "hello", "--issue_number", "7",
      "--per_page", "5"},
     "GET /api/v1/repos/octo/hello/issues/7/comments?per_page=5",
     ""},
    {{"repo", "issue", "comment", "create", "--owner", "octo", "--repo", "hello", "--issue_number", "7",
      "--body", "hi"},
     "POST /api/v1/repos/octo/hello/issues/7/comments",
     R"({"body":"hi"})"},
    {{"repo", "issue", "comment", "patch", "42", "--owner", "octo", "--repo", "hello", "--body", "edited"},
     "PATCH /api/v1/repos/octo/hello/issues/comments/42",
     R"({"body":"edited"})"},
    // Two variables in one segment, the text between them kept.
    {{"repo", "compare", "get", "dev", "--owner", "octo", "--repo", "hello", "--base", "main"},
     "GET /api/v1/repos/octo/hello/compare/main...dev",
     ""},
};

const std::vector<Sample> kShipEngine = {
    {{"label", "get", "se-123"}, "GET /api/v1/labels/se-123", ""},
    {{"label", "ls", "--page_size", "2", "--label_status", "completed"},
     "GET /api/v1/labels?label_status=completed&page_size=2",
     ""},
    {{"tag", "update", "new", "--tag_name", "old"}, "PUT /api/v1/tags/old/new", ""},
    {{"shipment", "tag", "rm", "urgent", "--shipmentId", "se-1"},
     "DELETE /api/v1/shipments/se-1/tags/urgent",
     ""},
    {{"package", "create", "--name", "box", "--package_code", "bx", "--dimensions-height", "1",
      "--dimensions-length", "2", "--dimensions-unit", "inch", "--dimensions-width", "3"},
     "POST /api/v1/packages",
     R"({"dimensions":{"height":1,"length":2,"unit":"inch","width":3},"name":"box","package_code":"bx"})"},
};

void PrintTo(const Published& p, std::ostream* os) { *os << p.file; }

class PublishedDescriptionsE2E : public ::testing::TestWithParam<Published> {
 protected:
  void SetUp() override {
    file_ = std::string(kModules) + "/" + GetParam().file;
    if (access(file_.c_str(), R_OK) != 0) {
      const char* ci = std::getenv("CI");
      if (ci && *ci)
        FAIL() << "the published description is not installed (scripts/test-peers.sh): " << file_;
      GTEST_SKIP() << "the published description is not installed (run scripts/test-peers.sh): " << file_;
    }
    server_.Fallback([](const fakes::RecordedRequest&) { return fakes::FakeResponse::Json(200, "{}"); });
  }

  std::string file_;
  Home home_;
  fakes::HttpServer server_;
};

TEST_P(PublishedDescriptionsE2E, AddedItsCommandsSendTheRequestsItDescribes) {
  Result add = RunKivo(home_, {"spec", "add", file_, "--name", "published"});
  ASSERT_EQ(add.status, 0) << add.err;
  EXPECT_TRUE(add.err.ends_with("Added specification [\"published\"]\n")) << add.err;
  EXPECT_EQ(add.err.find("missing definition for path variable"), std::string::npos) << add.err;
  for (const std::string& line : GetParam().added_says) {
    const std::size_t at = add.err.find(line + "\n");
    EXPECT_NE(at, std::string::npos) << line << "\n" << add.err;
    EXPECT_EQ(add.err.find(line, at + 1), std::string::npos) << "said twice: " << line;
  }

  // The runs after it take the commands from the cache and say nothing of what adding said.
  Result help = RunKivo(home_, {"--help"});
  ASSERT_EQ(help.status, 0) << help.err;
  EXPECT_EQ(help.err, "");

  Result get = RunKivo(home_, {"spec", "get", "published"});
  ASSERT_EQ(get.status, 0) << get.err;
  EXPECT_NE(get.out.find(std::string("API-title: ") + GetParam().title + "\n"), std::string::npos) << get.out;

  for (const Sample& s : GetParam().samples) {
    SCOPED_TRACE(s.request);
    const std::size_t before = server_.request_count();
    Result r = RunKivo(home_, With(s.command, CloudFlags(server_.base_url())));
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, "{}\n");
    const std::vector<fakes::RecordedRequest> requests = server_.requests();
    ASSERT_EQ(requests.size(), before + 1);
    EXPECT_EQ(requests.back().method + " " + requests.back().target, s.request);
    EXPECT_EQ(requests.back().body, s.body);
    EXPECT_EQ(requests.back().Header("Authorization"), "Bearer tok");
  }
}

// Adding a description, and the first run that reads it without a cache, hold at most four times
// the file's size beside the program's own mappings: the file's text, the document read from it
// and the commands made from it are never all held at once.
TEST_P(PublishedDescriptionsE2E, AddingAndAFirstReadStayWithinFourTimesTheFile) {
  constexpr std::uint64_t kProgram = std::uint64_t{24} << 20;
  const Limits limits{.address_space =
                          kProgram + 4 * static_cast<std::uint64_t>(std::filesystem::file_size(file_))};
  Home unlimited;
  Result want = RunKivo(unlimited, {"spec", "add", file_, "--name", "published"});
  ASSERT_EQ(want.status, 0) << want.err;
  Result add = RunKivoLimited(home_, {"spec", "add", file_, "--name", "published"}, limits);
  ASSERT_EQ(add.status, 0) << add.err;
  EXPECT_EQ(add.err, want.err);

  // Registered by hand, with no cache to read: the run converts the description itself.
  for (const Home* h : {&unlimited, &home_}) {
    std::filesystem::remove_all(h->path() + "/.kivo/.specs-cache");
    WriteFile(h->path() + "/.kivo/specs.yml", "published: " + file_ + "\n");
  }
  Result want_help = RunKivo(unlimited, {"--help"});
  ASSERT_EQ(want_help.status, 0) << want_help.err;
  Result help = RunKivoLimited(home_, {"--help"}, limits);
  ASSERT_EQ(help.status, 0) << help.err;
  EXPECT_EQ(help.err, want_help.err);
  EXPECT_EQ(help.out, want_help.out);
}

const std::vector<std::string> kGitHubSays = {
    "Error: error when handling option-name collisions for \"org secrets\" (PUT "
    "/api/v1/orgs/{org}/actions/secrets/{secret_name}): duplicate body parameter: \"selected_repository_ids\" (3 "
    "times, also for \"org dependabot secret update\", \"user codespace secret update\")",
    "error when handling option-name collisions for \"repo code-scanning alert patch\" (PATCH "
    "/api/v1/repos/{owner}/{repo}/code-scanning/alerts/{alert_number}): duplicate body parameter: \"body\" (4 "
    "times, also for \"repo dependabot alert patch\", \"repo page create\", \"repo pull requested_reviewer "
    "rerequest create\")",
    "Warning: 2 operations of \"published\" get no command: their command names start with commands of kivo",
};

const std::vector<std::string> kShipEngineSays = {
    "Error: error when handling option-name collisions for \"batche create\" (POST /api/v1/batches): duplicate "
    "body parameter: \"rate_ids\"",
};

INSTANTIATE_TEST_SUITE_P(
    Npm, PublishedDescriptionsE2E,
    ::testing::Values(
        Published{"GitHubJson", "@octokit/openapi/generated/api.github.com.json",
                  "GitHub's official OpenAPI spec + Octokit extension", kGitHub, kGitHubSays},
        Published{"ShipEngineJson", "shipengine-openapi/openapi.json", "ShipEngine API", kShipEngine,
                  kShipEngineSays},
        Published{"ShipEngineYaml", "shipengine-openapi/openapi.yaml", "ShipEngine API", kShipEngine,
                  kShipEngineSays}),
    [](const ::testing::TestParamInfo<Published>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace kivo::e2e
