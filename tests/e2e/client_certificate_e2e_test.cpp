// Servers that demand a client certificate, reached through the binary without one: the run says
// that the server asked for one, where the connection's end alone said only "EOF"; with a
// certificate from --certificates the same servers take the request.
#include <gtest/gtest.h>

#include <string>

#include "tests/e2e/e2e.h"
#include "tests/fakes/certs.h"
#include "tests/fakes/http_server.h"

namespace kivo::e2e {
namespace {

const std::string kAsked =
    "tls: the server asked for a client certificate, and none was given (--certificates)\n";

TEST(ClientCertificateE2E, ARestServerThatAsksForOneSaysSo) {
  fakes::Pem ca = fakes::MakeCa();
  fakes::Pem leaf = fakes::MakeLocalhostCert(ca);
  fakes::HttpServer server(fakes::ServerTls{leaf.cert, leaf.key, ca.cert});
  server.Reply("GET", "/api/v1/items", fakes::FakeResponse::Json(200, R"({"data":[{"id":"i1"}]})"));
  Home home;
  for (const auto& args : {std::vector<std::string>{"raw", "get", "v1/items"}, {"item", "ls"}}) {
    SCOPED_TRACE(args[0]);
    Result r = RunKivo(home, With(With(args, CloudFlags(server.base_url())), {"--insecure"}));
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "Error: Get \"" + server.base_url() + "/api/v1/items\": " + kAsked);
  }
  const std::string certs = home.path() + "/certs";
  WriteCertificatesFolder(certs, ca, ca.cert);
  Result with = RunKivo(
      home, With({"raw", "get", "v1/items", "-q", "--certificates", certs}, CloudFlags(server.base_url())));
  EXPECT_EQ(with.status, 0) << with.err;
  EXPECT_EQ(with.out, "i1\n");
}

// The engine's address on the same kind of server: the dial meets the server's end at the upgrade.
// With a certificate, the upgrade request reaches the server (which is no engine, and refuses it).
TEST(ClientCertificateE2E, AnEngineAddressThatAsksForOneSaysSo) {
  fakes::Pem ca = fakes::MakeCa();
  fakes::Pem leaf = fakes::MakeLocalhostCert(ca);
  fakes::HttpServer server(fakes::ServerTls{leaf.cert, leaf.key, ca.cert});
  Home home;
  const std::vector<std::string> run = With({"app", "script", "get", "--app", "app-1"},
                                            ServerFlags(server.base_url() + "/app/engineData", "engine"));
  Result r = RunKivo(home, With(run, {"--insecure"}));
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  const std::string wss = "wss://127.0.0.1:" + std::to_string(server.port()) + "/app/engineData";
  EXPECT_EQ(r.err, "Error: could not connect to engine on " + wss + "\n       " + kAsked);
  EXPECT_EQ(server.request_count(), 0u);
  const std::string certs = home.path() + "/certs";
  WriteCertificatesFolder(certs, ca, ca.cert);
  Result with = RunKivo(home, With(run, {"--certificates", certs}));
  EXPECT_EQ(with.status, 1);
  EXPECT_EQ(with.err.find("client certificate"), std::string::npos) << with.err;
  EXPECT_EQ(server.request_count(), 1u);
}

}  // namespace
}  // namespace kivo::e2e
