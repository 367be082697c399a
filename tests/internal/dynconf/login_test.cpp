/*
 * Logs a context in against a local HTTPS server and checks what is asked, what is sent and what
 * is kept on disk. The fixture creates the context "onprem" with a server URL ending in /vp, which
 * redirects to a form page; a login follows that redirect, posts the user name and password to the
 * form and stores the session cookie from the reply. The prompts are replaced by recorders that
 * share one list, so tests can check the order of questions as well as their number. The remaining
 * tests stop this path at successive points and check the message and that no password was posted.
 */
#include <gtest/gtest.h>

#include <iostream>
#include <sstream>

#include "internal/cookiestorage/cookiestorage.h"
#include "internal/dynconf/context.h"
#include "internal/kivo.h"
#include "tests/fakes/http_server.h"
#include "tests/internal/dynconf/settings_fixture.h"

namespace kivo::dynconf {
namespace {

class LoginTest : public testing::SettingsTest {
 protected:
  LoginTest()
      : ca_(fakes::MakeCa()),
        leaf_(fakes::MakeLocalhostCert(ca_)),
        server_(fakes::ServerTls{leaf_.cert, leaf_.key, ""}) {}

  void SetUp() override {
    SettingsTest::SetUp();
    tls_.ca_file = work_.Write("root.pem", ca_.cert);
    ASSERT_TRUE(CreateContext("onprem", Map{{"server", Value(server_.base_url() + "/vp")}}));
    server_.Reply("GET", "/vp", fakes::FakeResponse::Redirect(302, "/form?target=x"));
    server_.Reply("GET", "/form", fakes::FakeResponse::Text(200, "<form>"));
    // The prompt texts and a marker for each read go into the same list, so an expectation on
    // printed_ fixes the order of asking and reading.
    prompts_.print = [this](const std::string& s) { printed_.push_back(s); };
    prompts_.read_line = [this] {
      printed_.push_back("<read user>");
      return user_line_;
    };
    prompts_.read_password = [this] {
      printed_.push_back("<read password>");
      return std::string("secret");
    };
  }

  // The defaults fill both arguments, so nothing is prompted for. An empty user or password makes
  // the login ask for it through prompts_.
  Status Login(std::string user = "dom\\me", std::string password = "secret") {
    return LoginContext(tls_, "onprem", std::move(user), std::move(password), prompts_);
  }
  // Opens a new store on the same URL and reads it from disk, so the result shows what the login
  // saved and not what it held in memory.
  std::vector<std::string> Stored() {
    auto store = cookiestorage::CreateStore(server_.base_url() + "/vp");
    auto jar = store.ReadCookieJarFromDisk();
    EXPECT_TRUE(jar);
    std::vector<std::string> out;
    for (const auto& c : store.Cookies()) out.push_back(c.name + "=" + c.value);
    return out;
  }
  size_t Posts() const {
    size_t n = 0;
    for (const auto& r : server_.requests()) n += r.method == "POST";
    return n;
  }

  // Members are initialised in this order, and the constructor needs it: the certificate is signed
  // by ca_, and the server is started with the certificate and key of leaf_.
  fakes::Pem ca_, leaf_;
  fakes::HttpServer server_;
  tls::Settings tls_;
  LoginPrompts prompts_;
  std::vector<std::string> printed_;
  // The spaces and the newline are there to be trimmed: the posted form must hold just dom\me.
  std::string user_line_ = "  dom\\me \n";
};

// The command asks on its own streams: the prompt on the run's output, the answer from the
// command's input, nothing on the process's standard output.
TEST_F(LoginTest, TheCommandPromptsOnTheRunsStreams) {
  std::istringstream typed("nouser\n");
  // The buffer of std::cin is global and typed is local, so the old buffer has to go back before
  // this test returns. That is why it is restored ahead of the first ASSERT, which would leave the
  // function on failure.
  std::streambuf* const stdin_buffer = std::cin.rdbuf(typed.rdbuf());
  std::ostringstream out, err;
  ::testing::internal::CaptureStdout();
  auto status = internal::ExecuteKivoCommand({"context", "login", "onprem", "--password", "secret"}, out, err);
  // Text still buffered in std::cout would otherwise miss the capture and make the check for empty
  // output pass wrongly.
  std::cout.flush();
  const std::string process_stdout = ::testing::internal::GetCapturedStdout();
  std::cin.rdbuf(stdin_buffer);
  ASSERT_FALSE(status);
  EXPECT_EQ(out.str(), "Enter Username (domain\\user): ");
  EXPECT_EQ(process_stdout, "");
  EXPECT_EQ(err.str(), "Using context 'onprem', with URL '" + server_.base_url() +
                          "/vp'\nError: username MUST be in format 'domain\\user'\n");
  EXPECT_EQ(Posts(), 0u);
}

TEST_F(LoginTest, PostsTheFormWithTheCrossSiteKeyAndStoresTheSessionCookie) {
  fakes::FakeResponse ok = fakes::FakeResponse::Text(200, "welcome");
  ok.headers.push_back({"Set-Cookie", "X-Kivo-Session=abc; Path=/; Secure; HttpOnly"});
  server_.Reply("POST", "/form", ok);
  auto st = LoginContext(tls_, "onprem", "", "", prompts_);
  ASSERT_TRUE(st) << st.error().message();
  EXPECT_EQ(printed_, (std::vector<std::string>{"Enter Username (domain\\user): ", "<read user>",
                                                "Enter Password: ", "<read password>"}));
  auto reqs = server_.requests();
  ASSERT_EQ(reqs.size(), 3u);
  EXPECT_EQ(reqs[0].target, "/vp");
  EXPECT_EQ(reqs[1].target, "/form?target=x");
  const auto& post = reqs[2];
  // The form's address already has a query, so the key is joined with "&" and target=x is kept.
  const std::string prefix = "/form?target=x&xrfkey=";
  ASSERT_TRUE(post.target.starts_with(prefix)) << post.target;
  std::string key = post.target.substr(prefix.size());
  EXPECT_EQ(key.size(), 16u);
  EXPECT_EQ(key.find_first_not_of("0123456789ABCDEF"), std::string::npos) << key;
  // The same random key has to appear in the query and in the header, so it is taken from the
  // address and compared, with just its length and alphabet fixed.
  EXPECT_EQ(post.Header("X-Kivo-Xrfkey"), key);
  EXPECT_EQ(post.Header("Content-Type"), "application/x-www-form-urlencoded");
  // The fields are in name order, and the backslash is percent-encoded: dom\me becomes dom%5Cme.
  EXPECT_EQ(post.body, "pwd=secret&username=dom%5Cme");
  EXPECT_EQ(Stored(), (std::vector<std::string>{"X-Kivo-Session=abc"}));
  // The file is named after host and port, without the /vp path, and only its owner may read or
  // write it.
  EXPECT_EQ(Mode(PathOf(".cookiestore/.cookiestore-127.0.0.1_" + std::to_string(server_.port()))), 0600u);
}

TEST_F(LoginTest, NoNewCookieOrAnErrorStatusIsAFailedLogin) {
  const std::string kFailed = "not able to get the 'X-Kivo-Session' cookie, please check your password";
  server_.Reply("POST", "/form", fakes::FakeResponse::Text(200, "try again"));
  auto st = Login();
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(), kFailed);

  fakes::FakeResponse refused = fakes::FakeResponse::Text(401, "no");
  // The refusal carries a session cookie, so this case fails on the status alone; the reply before
  // it had a good status and no cookie.
  refused.headers.push_back({"Set-Cookie", "X-Kivo-Session=bad; Path=/"});
  server_.Reply("POST", "/form", refused);
  st = Login();
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(), kFailed);
  EXPECT_FALSE(FileExists(".cookiestore"));
}

// The first case leaves the user name empty yet expects no prompt, so the scheme is checked before
// anything is asked. The second gives a bad name and an empty password, so the name is checked
// before the password is asked for.
TEST_F(LoginTest, RefusedBeforeAnythingIsSent) {
  struct Case {
    std::string server;
    std::string user;
    std::string message;
    std::vector<std::string> printed;
  } cases[] = {
      {"http://127.0.0.1:1", "", "only login through secure connections (HTTPS) is supported", {}},
      {server_.base_url(), "me", "username MUST be in format 'domain\\user'", {}},
  };
  for (const auto& c : cases) {
    printed_.clear();
    ASSERT_TRUE(UpdateContext("onprem", Map{{"server", Value(c.server)}}));
    auto st = Login(c.user, "");
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().message(), c.message);
    EXPECT_EQ(printed_, c.printed);
  }
  // A prompted user name without a backslash stops before the password prompt.
  printed_.clear();
  // The context still points at the HTTPS server from the last case, so the scheme check passes
  // and the prompt is reached.
  user_line_ = "me\n";
  auto st = Login("", "");
  ASSERT_FALSE(st);
  EXPECT_EQ(printed_, (std::vector<std::string>{"Enter Username (domain\\user): ", "<read user>"}));
  EXPECT_EQ(server_.request_count(), 0u);
}

TEST_F(LoginTest, RedirectsAwayFromTheServerNeverGetThePassword) {
  struct Case {
    std::string location;
    std::string message_start;
  } cases[] = {
      {"http://127.0.0.1:" + std::to_string(server_.port()) + "/form",
       "only login through secure connections"},
      // the same server under another name
      {"https://localhost:" + std::to_string(server_.port()) + "/form",
       "the login redirected to another host"},
  };
  // Each case gets its own path, /away1 and then /away2, so the redirect of one can't answer for
  // the other.
  int n = 0;
  for (const auto& c : cases) {
    std::string path = "/away" + std::to_string(++n);
    server_.Reply("GET", path, fakes::FakeResponse::Redirect(302, c.location));
    ASSERT_TRUE(UpdateContext("onprem", Map{{"server", Value(server_.base_url() + path)}}));
    auto st = Login();
    ASSERT_FALSE(st);
    EXPECT_TRUE(st.error().message().find(c.message_start) != std::string::npos) << st.error().message();
    EXPECT_EQ(Posts(), 0u);
  }
}

TEST_F(LoginTest, UntrustedServerCertificateFails) {
  // The server's certificate is signed by ca_, while the settings now trust a different authority.
  tls_.ca_file = work_.Write("other.pem", fakes::MakeCa("other").cert);
  auto st = Login();
  ASSERT_FALSE(st);
  EXPECT_NE(st.error().message().find("x509: certificate signed by unknown authority"), std::string::npos)
      << st.error().message();
}

TEST_F(LoginTest, ContextChoice) {
  auto st = LoginContext(tls_, "nope", "d\\u", "p", prompts_);
  EXPECT_EQ(st.error().message(), "context 'nope' wasn't found");
  // An empty name means the current context. Creating "onprem" in SetUp did not make it current,
  // so there is none yet.
  st = LoginContext(tls_, "", "d\\u", "p", prompts_);
  EXPECT_EQ(st.error().message(), " no 'current-context' found in config");
  // A context may be created without a server; the lack of one shows up at login.
  ASSERT_TRUE(CreateContext("empty", Map{{"comment", Value("x")}}));
  ASSERT_TRUE(UseContext("empty"));
  st = LoginContext(tls_, "", "d\\u", "p", prompts_);
  EXPECT_EQ(st.error().message(), "Context 'empty' does not have any URL specified");
}

}  // namespace
}  // namespace kivo::dynconf
