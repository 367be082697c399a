// Every generated command shows its help, and rows of each table send what their records say.
#include <gtest/gtest.h>

#include <sstream>

#include "internal/kivo.h"
#include "tests/e2e/e2e.h"
#include "tests/fakes/http_server.h"

namespace kivo::e2e {
namespace {

// Walks the whole command tree and checks the usage text of every command annotated as an
// operation. Nothing is run and no server is needed, as the text is taken straight from the
// command objects. An ASSERT inside the loop ends the walk at the first bad command, and its
// message names that command's path.
TEST(TablesEndToEnd, EveryGeneratedCommandShowsItsHelp) {
  auto root = internal::CreateKivoCommand();
  ASSERT_TRUE(root);
  std::ostringstream out;
  (*root)->SetOut(&out);
  (*root)->SetErr(&out);
  // An explicit stack replaces recursion. The pointers are borrowed from root, which has to stay
  // alive for the whole walk.
  std::vector<cli::Command*> pending{root->get()};
  std::size_t operations = 0;
  while (!pending.empty()) {
    cli::Command* c = pending.back();
    pending.pop_back();
    for (cli::Command* child : c->Commands()) pending.push_back(child);
    // Children are pushed before this check, so a group that is no operation itself is still
    // searched for operations below it.
    if (!c->Annotations.contains("operation")) continue;
    ++operations;
    // No command is executed here, so the help flag is added by hand before the usage text is
    // built and can be listed under the "Flags:" heading checked below.
    c->InitDefaultHelpFlag();
    std::string usage = c->UsageString();
    ASSERT_TRUE(usage.starts_with("Usage:\n  " + c->CommandPath())) << c->CommandPath() << "\n" << usage;
    ASSERT_NE(usage.find("\nFlags:\n"), std::string::npos) << c->CommandPath();
  }
  // Every operation and every earlier name of one.
  EXPECT_GE(operations, 1652u);
}

// One command line and the single request it must cause. The args leave out the server flags,
// which the loop adds, and for a "windows" row the target is written without a query.
struct RowCase {
  std::vector<std::string> args;
  std::string server_type;
  std::string method;
  std::string target;
  std::string body;  // "" for none
};

TEST(TablesEndToEnd, RowsOfEachTableSendTheirRequests) {
  const RowCase cases[] = {
      // cloud content
      {{"app", "get", "a1"}, "cloud", "GET", "/api/v1/apps/a1", ""},
      {{"report-template", "ls", "--limit", "3"}, "cloud", "GET", "/api/v1/report-templates?limit=3", ""},
      {{"app", "copy", "a1", "--attributes-name", "Copy"}, "cloud", "POST", "/api/v1/apps/a1/copy",
       R"({"attributes":{"name":"Copy"}})"},
      // administration, identity and data
      {{"user", "get", "u1"}, "cloud", "GET", "/api/v1/users/u1", ""},
      {{"group", "ls", "--limit", "2"}, "cloud", "GET", "/api/v1/groups?limit=2", ""},
      {{"csp-origin", "rm", "c1"}, "cloud", "DELETE", "/api/v1/csp-origins/c1", ""},
      // namespaced groups
      {{"alerting", "sharing-task", "task-execution", "ls", "--sharing-taskId", "t1"}, "cloud", "GET",
       "/api/alerting/sharing-tasks/t1/task-executions", ""},
      {{"core", "webhook", "get", "w1"}, "cloud", "GET", "/api/core/webhooks/w1", ""},
      {{"core", "ip-policy", "create", "--name", "office", "--enabled"}, "cloud", "POST", "/api/core/ip-policies",
       R"({"enabled":true,"name":"office"})"},
      // repository service
      {{"zam", "app", "get", "00000000-0000-0000-0000-000000000001"}, "windows", "GET",
       "/zam/app/00000000-0000-0000-0000-000000000001", ""},
      {{"zam", "user", "ls"}, "windows", "GET", "/zam/user", ""},
      {{"zam", "executionresult", "create", "--status", "1"}, "windows", "POST", "/zam/executionresult",
       R"({"status":1})"},
      {{"zam", "selection", "analyticconnection", "count", "s1"}, "windows", "GET",
       "/zam/selection/s1/analyticconnection/count", ""},
      {{"zam", "selection", "servernodeconfiguration", "ls", "s1"}, "windows", "GET",
       "/zam/selection/s1/servernodeconfiguration", ""},
  };
  for (const auto& c : cases) {
    fakes::HttpServer server;
    // Any path gets a 200, so a request sent to the wrong place shows up as a differing target
    // below and not as a failed run.
    server.Fallback([](const fakes::RecordedRequest&) { return fakes::FakeResponse::Json(200, "{}"); });
    Home home;
    std::vector<std::string> args = c.args;
    for (const auto& a : {std::string("--server"), server.base_url(), std::string("--server-type"), c.server_type}) {
      args.push_back(a);
    }
    Result r = RunKivo(home, args);
    std::string name = args[0] + " " + args[1];
    EXPECT_EQ(r.status, 0) << name << ": " << r.err;
    auto reqs = server.requests();
    // This must stop the test, since reqs[0] is read next. A fresh server for each row makes the
    // expected count exactly one.
    ASSERT_EQ(reqs.size(), 1u) << name << ": " << r.err;
    EXPECT_EQ(reqs[0].method, c.method) << name;
    std::string target = reqs[0].target;
    // The on-premise edition adds its cross-site key to every request.
    if (c.server_type == "windows") {
      EXPECT_NE(target.find("xrfKey="), std::string::npos) << target;
      // The whole query goes, not just the key: "/zam/user?xrfKey=..." becomes "/zam/user".
      target = target.substr(0, target.find('?'));
    }
    EXPECT_EQ(target, c.target) << name;
    // Bodies are compared as text, so key order counts: the ip-policy row gives --name first, yet
    // "enabled" comes first in the JSON.
    EXPECT_EQ(reqs[0].body, c.body) << name;
  }
}

}  // namespace
}  // namespace kivo::e2e
