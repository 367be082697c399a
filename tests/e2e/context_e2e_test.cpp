// End-to-end runs of the context commands on a temporary home, and of the interactive set-up on
// a pseudo-terminal, as a user types at it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "info/info.h"
#include "tests/e2e/e2e.h"
#include "tests/e2e/pty.h"
#include "tests/fakes/certs.h"
#include "tests/fakes/http_server.h"
#include "tests/net/peers.h"

namespace kivo::e2e {
namespace {

using fakes::FakeResponse;
using fakes::RecordedRequest;

// Gives the bytes on disk. The tests need them beside the output of `context get`, which prints
// secrets as omitted: only the raw file shows whether a key was stored or removed.
std::string ContextsFile(const Home& home) { return ReadFile(home.path() + "/.kivo/contexts.yml"); }

// The expected header value is worked out from the build date by the same function of the info
// module, so the expectations hold for a build of any day. They therefore show that the header is
// stored, not that the date gives the right version.
std::string ApiVersion() { return info::defaultAPIVersionFrom(info::BuiltDate()); }

// Runs kivo and expects it to succeed.
Result Ok(const Home& home, const std::vector<std::string>& args) {
  Result r = RunKivo(home, args);
  // EXPECT rather than ASSERT, since the fatal form returns without a value and cannot be used in
  // a function that returns a Result. After a failure the caller goes on with the output it got,
  // so one fault may show up as several.
  EXPECT_EQ(r.status, 0) << "kivo " << testing::PrintToString(args) << ": " << r.err;
  return r;
}

// Changes the working folder of the test (the binary inherits it) for one scope.
class InFolder {
 public:
  // The old folder is saved in the initializer list, before the body changes it; taken in the body
  // after the change, it would be the new folder. The working folder belongs to the whole process,
  // so any relative path used during the scope is affected.
  explicit InFolder(const std::string& folder) : old_(std::filesystem::current_path()) {
    std::filesystem::current_path(folder);
  }
  // Going back in the destructor also covers the early return of a failed ASSERT, so the tests
  // that follow start from the folder they expect.
  ~InFolder() { std::filesystem::current_path(old_); }

 private:
  std::filesystem::path old_;
};

TEST(ContextE2ETest, CreateStoresTheFlagsGivenWithTheApiVersionHeader) {
  Home home;
  Ok(home,
     {"context", "create", "local", "--server", "localhost:9076", "--insecure", "--comment", "Local engine"});
  // Kivo-Api-Version is there although no flag asked for it: create adds it by itself. The
  // comparison is of the whole output, so any additional setting that create stored and get
  // printed would fail here.
  EXPECT_EQ(Ok(home, {"context", "get", "local"}).out,
            "name: local\ncomment: Local engine\nHeaders:\n    Kivo-Api-Version: " + ApiVersion() +
                "\ninsecure: true\nserver: localhost:9076\n");

  // An API key is stored as the Authorization header only, and printed as omitted.
  Ok(home, {"context", "create", "cloud", "--server", "https://t.example.com", "--api-key", "KEY-7c1e"});
  Result get = Ok(home, {"context", "get", "cloud"});
  EXPECT_EQ(get.out, "name: cloud\nHeaders:\n    Authorization: **omitted**\n    Kivo-Api-Version: " +
                         ApiVersion() + "\nserver: https://t.example.com\n");
  std::string stored = ContextsFile(home);
  // The two checks belong together: the key must be in the file as a bearer header, and the
  // setting it was given by must not be there as well, or the key would be stored twice.
  EXPECT_TRUE(Contains(stored, "Bearer KEY-7c1e")) << stored;
  EXPECT_FALSE(Contains(stored, "api-key")) << stored;

  // Every flag given is stored, global ones included.
  Ok(home, {"context", "create", "loud", "--server", "localhost", "--verbose"});
  EXPECT_TRUE(Contains(Ok(home, {"context", "get", "loud"}).out, "\nverbose: true\n"));

  // A second create of the same name is an error, not an update, so the server of the first one is
  // not replaced by mistake.
  Result dup = RunKivo(home, {"context", "create", "local", "--server", "other"});
  EXPECT_EQ(dup.status, 1);
  EXPECT_EQ(dup.err, "Error: Context 'local' already exists\n");
  // One half of an OAuth pair is refused when the context is created, not when it is first used.
  // The check on the file further down shows that nothing was stored for it.
  Result invalid = RunKivo(home, {"context", "create", "half", "--oauth-client-id", "id-only"});
  EXPECT_EQ(invalid.err, "Error: context 'half' is not valid: the context is missing oauth-client-secret\n");
  Result both = RunKivo(home, {"context", "create", "both", "--api-key", "k", "--oauth-client-id", "i",
                               "--oauth-client-secret", "s"});
  EXPECT_EQ(
      both.err,
      "Error: context 'both' is not valid: both api-key and oauth-client-id are present in your context.\n"
      "If you intend to use OAuth authorization flow, please remove the provided api-key\n");
  // The names are searched with their colon, as they would stand as keys in the YAML file. This is
  // done after both refused runs, so it covers the two of them.
  EXPECT_FALSE(Contains(ContextsFile(home), "half:"));
  EXPECT_FALSE(Contains(ContextsFile(home), "both:"));
}

// Settings come from two layers here. The comment is in both, and the command line wins; server,
// headers and certificates are only in the file and are taken from there. `rows` is a valid key of
// a config file but does not appear in the context that is printed.
TEST(ContextE2ETest, CreateTakesTheConfigFileBelowTheCommandLine) {
  Home home;
  fakes::Pem ca = fakes::MakeCa();
  const std::string project = home.path() + "/project";
  WriteCertificatesFolder(project + "/certs", ca, ca.cert);
  WriteFile(project + "/kivo.yml",
            "server: https://file.example.com\ncomment: from the file\nheaders:\n  x-team: blue\n"
            "certificates: certs\nrows: 5\n");
  Ok(home,
     {"context", "create", "f", "--config", project + "/kivo.yml", "--comment", "from the command line"});
  // `certificates: certs` comes out as the project folder plus /certs although the test does not
  // run in that folder: a relative path in a config file counts from the file's own folder. The
  // header name x-team is printed as X-Team.
  EXPECT_EQ(Ok(home, {"context", "get", "f"}).out,
            "name: f\ncertificates: " + project +
                "/certs\ncomment: from the command line\nHeaders:\n"
                "    Kivo-Api-Version: " +
                ApiVersion() + "\n    X-Team: blue\nserver: https://file.example.com\n");
}

// Unlike a path in a config file, a relative path on the command line counts from the working
// folder, which is why this test changes it. It has to be stored absolute, or the context would
// work only from the folder it was created in.
TEST(ContextE2ETest, CertificatesAreStoredAbsoluteAndMustLoad) {
  Home home;
  fakes::Pem ca = fakes::MakeCa();
  const std::string work = home.path() + "/work";
  WriteCertificatesFolder(work + "/certs", ca, ca.cert);
  std::filesystem::create_directories(work + "/empty");
  {
    InFolder in(work);
    Ok(home, {"context", "create", "c", "--server", "https://c.example.com", "--certificates", "certs"});
    // The folder exists but holds no certificates, so the failure comes from loading them and not
    // from a missing path.
    Result bad =
        RunKivo(home, {"context", "create", "d", "--server", "https://d", "--certificates", "empty"});
    EXPECT_EQ(bad.status, 1);
    EXPECT_TRUE(bad.err.starts_with("Error: could not load client certificate: ")) << bad.err;
  }
  // Read after the scope has ended, from another working folder, so the stored path cannot depend
  // on the folder the command is run in.
  EXPECT_TRUE(Contains(Ok(home, {"context", "get", "c"}).out, "\ncertificates: " + work + "/certs\n"));
  // Asking for an unknown name is not an error: the command succeeds and says so on standard
  // output. Here it proves that the refused create stored nothing.
  EXPECT_EQ(Ok(home, {"context", "get", "d"}).out, "No context with name: 'd'\n");
}

TEST(ContextE2ETest, UpdateReplacesOnlyWhatIsGiven) {
  Home home;
  Ok(home, {"context", "create", "u", "--server", "https://u.example.com", "--api-key", "KEY-u1", "--comment",
            "old"});
  // Only the comment is given, so the key, the version header and the server must survive the
  // rewrite of the file.
  Ok(home, {"context", "update", "u", "--comment", "new"});
  std::string stored = ContextsFile(home);
  EXPECT_TRUE(Contains(stored, "Bearer KEY-u1")) << stored;
  EXPECT_EQ(Ok(home, {"context", "get", "u"}).out,
            "name: u\ncomment: new\nHeaders:\n    Authorization: **omitted**\n    Kivo-Api-Version: " +
                ApiVersion() + "\nserver: https://u.example.com\n");

  // Headers given replace the stored ones whole.
  Ok(home, {"context", "update", "u", "--headers", "x-a=1"});
  // The API key lives in the stored headers as Authorization, so replacing the headers drops it
  // too. Kivo-Api-Version is still printed below although the new headers did not name it.
  EXPECT_FALSE(Contains(ContextsFile(home), "KEY-u1"));
  EXPECT_EQ(Ok(home, {"context", "get", "u"}).out,
            "name: u\ncomment: new\nHeaders:\n    Kivo-Api-Version: " + ApiVersion() +
                "\n    X-A: 1\nserver: https://u.example.com\n");

  Result missing = RunKivo(home, {"context", "update", "nope", "--comment", "x"});
  EXPECT_EQ(missing.status, 1);
  EXPECT_EQ(missing.err, "Error: no context by the name 'nope'\n");
  // The key has to be set again first: the headers update above removed it, and without a stored
  // key the OAuth pair in the next call would not conflict with anything.
  Ok(home, {"context", "update", "u", "--api-key", "KEY-u2"});
  // Neither flag is wrong by itself. The clash is between the new pair and the key already stored,
  // so the check must run on the merged context and not on the flags alone.
  Result refused =
      RunKivo(home, {"context", "update", "u", "--oauth-client-id", "i", "--oauth-client-secret", "s"});
  EXPECT_EQ(refused.status, 1);
  EXPECT_TRUE(refused.err.starts_with("Error: context 'u' is not valid: both api-key and oauth-client-id"))
      << refused.err;
  EXPECT_FALSE(Contains(ContextsFile(home), "oauth-client"));  // a refused update stores nothing
}

// The steps build on each other. The current context is a, then none, then d, which becomes e,
// then none again; moving a line changes what the later ones must print. A command prints the
// `Context:` line only when it changes which context is current.
TEST(ContextE2ETest, UseRemoveClearAndRename) {
  Home home;
  for (const char* name : {"a", "b", "c"}) Ok(home, {"context", "create", name, "--server", "https://s"});
  EXPECT_EQ(Ok(home, {"context", "use", "a"}).out, "Context: a\n");
  EXPECT_EQ(Ok(home, {"context", "rm", "b"}).out, "");  // not current: nothing printed
  EXPECT_EQ(Ok(home, {"context", "rm", "a"}).out, "Context: <NONE>\n");
  EXPECT_EQ(Ok(home, {"context", "clear"}).out, "");  // nothing was current

  // One rm of several stops at the first missing name; the ones before stay removed.
  Ok(home, {"context", "create", "d", "--server", "https://s"});
  // c is removed, nope stops the command, and d is not reached. The two reads that follow check
  // both sides: c is gone and d is unchanged.
  Result partly = RunKivo(home, {"context", "rm", "c", "nope", "d"});
  EXPECT_EQ(partly.status, 1);
  EXPECT_EQ(partly.err, "Error: context with name 'nope' does not exist\n");
  EXPECT_EQ(Ok(home, {"context", "get", "c"}).out, "No context with name: 'c'\n");
  EXPECT_EQ(Ok(home, {"context", "get", "d"}).out,
            "name: d\nHeaders:\n    Kivo-Api-Version: " + ApiVersion() + "\nserver: https://s\n");

  Ok(home, {"context", "use", "d"});
  // d is current when it is renamed, so the mark has to move with it. The star beside e in the
  // table and the `get` without a name both depend on this.
  Ok(home, {"context", "mv", "d", "e"});
  EXPECT_EQ(Ok(home, {"context", "ls"}).out,
            "name     server        current     comment\n"
            "e        https://s     *           \n");
  // The first 8 characters are exactly `name: e` and its line break, so a longer name that starts
  // with e would not pass.
  EXPECT_EQ(Ok(home, {"context", "get"}).out.substr(0, 8), "name: e\n");
  Ok(home, {"context", "create", "f", "--server", "https://f"});
  // mv above and rename here are two names of one command. A rename onto an existing context is
  // refused, so it cannot overwrite f.
  EXPECT_EQ(RunKivo(home, {"context", "rename", "e", "f"}).err,
            "Error: cannot rename to \"f\": context already exists\n");
  EXPECT_EQ(RunKivo(home, {"context", "rename", "x", "y"}).err, "Error: no context by name \"x\"\n");
  EXPECT_EQ(RunKivo(home, {"context", "use", "x"}).err, "Error: no context by name \"x\"\n");
  EXPECT_EQ(Ok(home, {"context", "clear"}).out, "Context: <NONE>\n");
  // Having no current context is a normal state for get: it exits with 0 and a message, unlike
  // `use` with an unknown name, which fails.
  EXPECT_EQ(Ok(home, {"context", "get"}).out, "No current context\n");
}

TEST(ContextE2ETest, ListingFollowsThePrintModeOfAnyLayer) {
  Home home;
  Ok(home, {"context", "create", "my ctx", "--server", "https://m", "--comment", "spaced"});
  Ok(home, {"context", "create", "a", "--server", "https://a"});
  Ok(home, {"context", "use", "a"});
  const std::string table =
      "name       server        current     comment\n"
      "a          https://a     *           \n"
      "my ctx     https://m                 spaced\n";
  EXPECT_EQ(Ok(home, {"context", "ls"}).out, table);
  // This listing has no JSON form, so the flag is accepted and changes nothing.
  EXPECT_EQ(Ok(home, {"context", "ls", "--json"}).out, table);
  // No command has a bash flag; a configuration file can still ask for bash output.
  WriteFile(home.path() + "/bash.yml", "bash: true\n");
  // In bash mode the list is reduced to names, one a line, and a name with a space is quoted so
  // that a shell takes it as one word.
  EXPECT_EQ(Ok(home, {"context", "ls", "--config", home.path() + "/bash.yml"}).out, "a\n\"my ctx\"\n");
}

TEST(ContextE2ETest, ArgumentsCompletionAndHelp) {
  Home home;
  // Each case breaks the number of arguments a command takes, and the wording differs with the
  // kind of limit: an exact number, a minimum or a range.
  struct Case {
    std::vector<std::string> args;
    std::string err;
  } cases[] = {
      {{"context", "create"}, "Error: accepts 1 arg(s), received 0\n"},
      {{"context", "rm"}, "Error: requires at least 1 arg(s), only received 0\n"},
      {{"context", "get", "a", "b"}, "Error: accepts between 0 and 1 arg(s), received 2\n"},
      {{"context", "ls", "a"}, "Error: accepts 0 arg(s), received 1\n"},
      {{"context", "mv", "a"}, "Error: accepts 2 arg(s), received 1\n"},
      {{"context", "init", "a", "b"}, "Error: accepts between 0 and 1 arg(s), received 2\n"},
      {{"context", "login", "a", "b"}, "Error: accepts between 0 and 1 arg(s), received 2\n"},
  };
  for (const auto& c : cases) {
    Result r = RunKivo(home, c.args);
    EXPECT_EQ(r.status, 1) << testing::PrintToString(c.args);
    EXPECT_EQ(r.err, c.err) << testing::PrintToString(c.args);
  }
  // This must stay ahead of the creates below. It shows that a wrong number of arguments stops a
  // command before it writes the contexts file.
  EXPECT_FALSE(std::filesystem::exists(home.path() + "/.kivo/contexts.yml"));

  for (const char* name : {"c", "a", "b"}) Ok(home, {"context", "create", name, "--server", "https://s"});
  // The last argument is the word being completed; empty means that every candidate fits. a is
  // already on the command line and is left out, so b and c remain. They are offered in order of
  // name, not in the order c, a, b of creation.
  EXPECT_EQ(RunKivo(home, {"__complete", "context", "rm", "a", ""}).out, "b\nc\n:4\n");
  EXPECT_EQ(RunKivo(home, {"__complete", "context", "get", ""}).out, "a\nb\nc\n:4\n");
  // use takes a single name and has it already, so only the closing line comes back.
  EXPECT_EQ(RunKivo(home, {"__complete", "context", "use", "a", ""}).out, ":4\n");
  // create needs a name that is not taken yet, so offering the existing ones would be of no help.
  EXPECT_EQ(RunKivo(home, {"__complete", "context", "create", ""}).out.find("a\n"), std::string::npos);

  Result create = Ok(home, {"context", "create", "--help"});
  for (const char* flag : {"--api-key", "--comment", "--oauth-client-id", "--oauth-client-secret"})
    EXPECT_TRUE(Contains(create.out, flag)) << flag;
  // The help of create has no separate section for global flags, while that of login, checked
  // below, has one.
  EXPECT_FALSE(Contains(create.out, "Global Flags:"));
  EXPECT_TRUE(
      Contains(create.out, "kivo context create local --server localhost:9076 --comment \"Local engine\""));
  Result login = Ok(home, {"context", "login", "--help"});
  EXPECT_TRUE(Contains(login.out, "--password")) << login.out;
  EXPECT_TRUE(Contains(login.out, "--user")) << login.out;
  EXPECT_TRUE(Contains(login.out, "Global Flags:"));
  Result group = Ok(home, {"context"});
  // The line break, the two spaces before the name and the space after it tie the match to an
  // entry of the command list. A word such as `use` or `get` inside a description does not count.
  for (const char* sub : {"clear", "create", "get", "init", "login", "ls", "rename", "rm", "update", "use"})
    EXPECT_TRUE(Contains(group.out, std::string("\n  ") + sub + " ")) << sub;
}

// The login takes several steps: a GET of the server address is redirected to a form, the form is
// posted with user and password, and the cookie of the answer is kept on disk. The server's
// certificate is signed by the test's own CA, so the run can succeed only through the root in the
// certificates folder.
TEST(ContextE2ETest, LoginPostsTheFormToTheOnPremiseProxyAndKeepsTheCookie) {
  Home home;
  fakes::Pem ca = fakes::MakeCa();
  fakes::Pem leaf = fakes::MakeLocalhostCert(ca);
  fakes::HttpServer server(fakes::ServerTls{leaf.cert, leaf.key, ""});
  server.Reply("GET", "/vp", FakeResponse::Redirect(302, "/form?target=x"));
  server.Reply("GET", "/form", FakeResponse::Text(200, "<form>"));
  // The cookie is set by the answer to the POST alone, not by the redirect or the form page, so
  // finding it on disk later proves that the post was answered and its answer was used.
  server.Route("POST", "/form", [](const RecordedRequest&) {
    FakeResponse r = FakeResponse::Text(200, "welcome");
    r.headers.push_back({"Set-Cookie", "X-Kivo-Session=s-1234; Path=/; Secure; HttpOnly"});
    return r;
  });
  const std::string certs = home.path() + "/certs";
  WriteCertificatesFolder(certs, ca, ca.cert);
  Ok(home, {"context", "create", "onprem", "--server", server.base_url() + "/vp", "--server-type", "windows",
            "--certificates", certs});

  // The values are chosen for what form encoding must change: a backslash in the user, and a space
  // and an ampersand in the password.
  Result login = RunKivo(home, {"context", "login", "onprem", "--user", "dom\\me", "--password", "pa ss&"});
  ASSERT_EQ(login.status, 0) << login.err;
  EXPECT_EQ(login.err, "Using context 'onprem', with URL '" + server.base_url() + "/vp'\n");
  std::vector<RecordedRequest> posts;
  // The server also records the GETs that lead to the form. The size is asserted before the first
  // element is used, and it also shows that the password was sent only once.
  for (const auto& r : server.requests()) {
    if (r.method == "POST") posts.push_back(r);
  }
  ASSERT_EQ(posts.size(), 1u);
  const RecordedRequest& post = posts[0];
  EXPECT_EQ(post.Header("Content-Type"), "application/x-www-form-urlencoded");
  // The key differs from run to run, so its form is checked instead of its value: 16 digits or
  // capital letters A to F. The same key must then be in the query of the address, since header
  // and query have to agree.
  std::string key = post.Header("X-Kivo-Xrfkey");
  ASSERT_EQ(key.size(), 16u);
  for (char c : key)
    EXPECT_TRUE(std::isdigit(static_cast<unsigned char>(c)) || (c >= 'A' && c <= 'F')) << key;
  EXPECT_TRUE(Contains(post.target, "xrfkey=" + key)) << post.target;
  // The query of the redirect must be kept when the key is added to it; an address rebuilt from
  // the path alone would lose it.
  EXPECT_TRUE(Contains(post.target, "target=x")) << post.target;
  EXPECT_TRUE(Contains(post.body, "username=dom%5Cme")) << post.body;
  // The space becomes a plus and the ampersand %26. Unencoded, the ampersand would end the field
  // and cut the password short.
  EXPECT_TRUE(Contains(post.body, "pwd=pa+ss%26")) << post.body;
  std::string cookies;
  // The name of a cookie file contains the server's port, which changes with each run, so the
  // files are all read together instead of one by name.
  for (const auto& entry : std::filesystem::directory_iterator(home.path() + "/.kivo/.cookiestore"))
    cookies += ReadFile(entry.path().string());
  EXPECT_TRUE(Contains(cookies, "s-1234")) << cookies;

  // Without an argument the current context is the one; there is none yet. (The server type is
  // given so that the settings need no server address.)
  EXPECT_EQ(
      RunKivo(home, {"context", "login", "--user", "d\\u", "--password", "p", "--server-type", "windows"})
          .err,
      "Error:  no 'current-context' found in config\n");
  EXPECT_EQ(RunKivo(home, {"context", "login", "nope", "--user", "d\\u", "--password", "p", "--server-type",
                           "windows"})
                .err,
            "Error: context 'nope' wasn't found\n");
  // From here on login finds its context without a name, and takes the server type from it, so the
  // flag is no longer needed.
  Ok(home, {"context", "use", "onprem"});
  // The line about the context is printed before the user name is checked, so it appears on
  // standard error even though the login is then refused.
  EXPECT_EQ(RunKivo(home, {"context", "login", "--user", "no-domain", "--password", "p"}).err,
            "Using context 'onprem', with URL '" + server.base_url() +
                "/vp'\n"
                "Error: username MUST be in format 'domain\\user'\n");
}

TEST(ContextE2ETest, InitWithoutAConsoleStopsBeforeAnySecretIsAsked) {
  Home home;
  // No tenant and no name: there is nothing to call the context.
  Result none = RunKivo(home, {"context", "init"});
  EXPECT_EQ(none.status, 1);
  EXPECT_EQ(none.out,
            "Acquiring access to Kivo Cloud\n\n"
            "Specify your tenant URL, usually in the form: https://<tenant>.<region>.kivocloud.dev\n"
            "Where <tenant> is the name of the tenant and <region> is eu, us, ap, etc...\n"
            "Enter tenant url: ");
  EXPECT_EQ(none.err, "Error: context name not supplied\n");

  // The key is read without echo, which needs a console: piped input is refused.
  Result piped = RunKivo(home, {"context", "init"}, "  tenant.example.com:8443/hub/x  \n\nKEY-piped\n");
  EXPECT_EQ(piped.status, 1);
  EXPECT_TRUE(
      Contains(piped.out,
               "A/O?: \n"
               "To complete this setup you must be assigned the Manage API-Key permission.\n"
               "If you're unsure, you can ask your tenant-admin.\n"
               "To generate a new API-key, go to https://tenant.example.com:8443/settings/api-keys\n\n"
               "API-key: \n"))
      << piped.out;
  // This is the system's text for a terminal call on something that is not a terminal. It shows
  // that init does not fall back to reading the key from the pipe.
  EXPECT_EQ(piped.err, "Error: inappropriate ioctl for device\n");
  // The answer is matched without regard to case or surrounding spaces. The client ID is no secret
  // and is read from the pipe; the run fails only at the secret that follows it.
  Result oauth =
      RunKivo(home, {"context", "init", "o"}, "https://t.example.com\n oAuth \nclient-1\nsecret\n");
  EXPECT_EQ(oauth.status, 1);
  EXPECT_TRUE(Contains(
      oauth.out,
      "A/O?: \n"
      "To complete this setup you have to have a Client ID and Client Secret for OAuth.\n"
      "If you're unsure, you can ask your tenant-admin or go to https://kivo.dev/cli/getting-started.\n\n"
      "Client ID: \n\nClient Secret: \n"))
      << oauth.out;
  // The input ends after the address, so the question about the kind of authentication meets the
  // end of input. This is an error and does not count as the empty answer that chooses the API
  // key.
  Result eof = RunKivo(home, {"context", "init", "n"}, "https://t.example.com\n");
  EXPECT_EQ(eof.err, "Error: EOF\n");
  // Only the heading is left: none of the four runs above, wherever it stopped, stored a context.
  EXPECT_EQ(Ok(home, {"context", "ls"}).out, "name     server     current     comment\n");

  // A name that is taken is refused before the kind of authentication is asked for.
  Ok(home, {"context", "create", "taken", "--server", "https://s"});
  Result taken = RunKivo(home, {"context", "init", "taken"}, "https://t.example.com\n");
  EXPECT_EQ(taken.status, 1);
  EXPECT_TRUE(
      Contains(taken.out,
               "A context already exists with name 'taken'. Please provide a unique context name using "
               "'kivo context init <context name>'\n"))
      << taken.out;
  // Without this check the test could not tell an early refusal from one that comes after the
  // question, since the input holds nothing but the address.
  EXPECT_FALSE(Contains(taken.out, "A/O?"));
  EXPECT_EQ(taken.err, "Error: context already exists with name 'taken'\n");
}

// The exit code in a wait status has a meaning only if the process ended by itself, so that is
// tested first. A run killed by a signal is false for every code.
bool ExitedWith(int status, int code) { return WIFEXITED(status) && WEXITSTATUS(status) == code; }

// A tenant that knows one API key and one OAuth client.
class FakeTenant {
 public:
  static constexpr const char* kKey = "KEY-d41d8cd98f00b204";
  static constexpr const char* kClientId = "client-7";
  static constexpr const char* kSecret = "SECRET-e3b0c44298fc1c14";
  static constexpr const char* kToken = "eyJhbGciOiJub25lIn0.eyJleHAiOjQxMDI0NDQ4MDB9.c2ln";  // exp in 2100

  FakeTenant() {
    // The lambda needs no capture because the constants are static members. Both the ID and the
    // secret must be in the body; a wrong secret alone gives 401.
    server.Route("POST", "/oauth/token", [](const RecordedRequest& r) {
      if (!Contains(r.body, kClientId) || !Contains(r.body, kSecret))
        return FakeResponse::Json(401, R"({"error":"invalid_client"})");
      return FakeResponse::Json(200,
                                std::string(R"({"access_token":")") + kToken + R"(","token_type":"bearer"})");
    });
    // `this` is captured so that `accept` is read anew for each request and a test can change it
    // after construction. The key answers as Ada and the token as Bo, so the welcome line tells
    // which credential was really sent.
    server.Route("GET", "/api/v1/users/me", [this](const RecordedRequest& r) {
      std::string auth = r.Header("Authorization");
      if (accept && auth == std::string("Bearer ") + kKey)
        return FakeResponse::Json(200, R"({"id":"u1","name":"Ada"})");
      if (accept && auth == std::string("Bearer ") + kToken)
        return FakeResponse::Json(200, R"({"id":"u2","name":"Bo"})");
      return FakeResponse::Json(401, R"({"errors":[{"title":"Unauthorized","code":"401"}]})");
    });
  }

  fakes::HttpServer server;
  // False makes the user request fail for both credentials, while the token endpoint goes on
  // handing out tokens. An OAuth set-up then gets its token first and is refused afterwards. The
  // tests set it before they start the run.
  bool accept = true;
};

TEST(ContextInitPtyTest, ApiKeyIsNeverEchoedAndTheContextBecomesCurrent) {
  Home home;
  FakeTenant tenant;
  PtyRun run(home, {"context", "init"});
  // Each answer is typed only once its prompt is there, as a user would do it. ASSERT ends the
  // test at a missing prompt, with the transcript to show where the dialogue stopped.
  ASSERT_TRUE(run.WaitFor("Enter tenant url: ")) << run.Transcript();
  run.Type(tenant.server.base_url() + "/some/path\n");
  ASSERT_TRUE(run.WaitFor("A/O?: ")) << run.Transcript();
  run.Type("\n");
  ASSERT_TRUE(run.WaitFor("API-key: ")) << run.Transcript();
  // The prompt may appear a moment before the echo is switched off. Typed in that gap, the key
  // would be echoed by the terminal itself and the check on the raw output would fail at random.
  ASSERT_TRUE(run.WaitForEchoOff()) << run.Transcript();
  run.Type(std::string(FakeTenant::kKey) + "\n");
  int status = run.Wait();
  std::string transcript = run.Transcript();
  EXPECT_TRUE(ExitedWith(status, 0)) << transcript;
  EXPECT_TRUE(run.EchoOn());
  // The raw output is searched, not the transcript, so the check is made on what the terminal
  // received.
  EXPECT_FALSE(Contains(run.Raw(), FakeTenant::kKey)) << transcript;
  EXPECT_TRUE(Contains(transcript, "To generate a new API-key, go to " + tenant.server.base_url() +
                                       "/settings/api-keys\n\nAPI-key: \n"))
      << transcript;
  EXPECT_TRUE(Contains(transcript, "Welcome Ada, everything is now set up.\n")) << transcript;

  // Named after the host alone; the path of the typed address is dropped.
  Result get = Ok(home, {"context", "get"});
  // The address typed was the base URL plus /some/path, yet the server is stored without the path.
  // Unlike a context made by create, this one holds no Kivo-Api-Version header but does have a
  // server type.
  EXPECT_EQ(get.out, "name: 127.0.0.1\nHeaders:\n    Authorization: **omitted**\nserver: " +
                         tenant.server.base_url() + "\nserver-type: cloud\n");
  EXPECT_TRUE(Contains(ContextsFile(home), std::string("Bearer ") + FakeTenant::kKey));
}

TEST(ContextInitPtyTest, OAuthSecretIsNeverEchoed) {
  Home home;
  FakeTenant tenant;
  PtyRun run(home, {"context", "init", "tenant-b"});
  ASSERT_TRUE(run.WaitFor("Enter tenant url: ")) << run.Transcript();
  run.Type(tenant.server.base_url() + "\n");
  ASSERT_TRUE(run.WaitFor("A/O?: ")) << run.Transcript();
  // Spaces and mixed case here, and the space before the client ID below, test the trimming: the
  // ID must come back without it when the context is printed.
  run.Type("  OAuth \n");
  ASSERT_TRUE(run.WaitFor("Client ID: ")) << run.Transcript();
  run.Type(std::string(" ") + FakeTenant::kClientId + "\n");
  ASSERT_TRUE(run.WaitFor("Client Secret: ")) << run.Transcript();
  ASSERT_TRUE(run.WaitForEchoOff()) << run.Transcript();
  run.Type(std::string(FakeTenant::kSecret) + "\n");
  int status = run.Wait();
  std::string transcript = run.Transcript();
  EXPECT_TRUE(ExitedWith(status, 0)) << transcript;
  EXPECT_TRUE(run.EchoOn());
  EXPECT_FALSE(Contains(run.Raw(), FakeTenant::kSecret)) << transcript;
  EXPECT_TRUE(Contains(transcript, "\n\nClient Secret: \n")) << transcript;
  // Bo is the name given for the token, so this line proves that the client was exchanged for a
  // token and that the token was then used.
  EXPECT_TRUE(Contains(transcript, "Welcome Bo, everything is now set up.\n")) << transcript;

  Result get = Ok(home, {"context", "get", "tenant-b"});
  EXPECT_EQ(get.out, "name: tenant-b\noauth-client-id: client-7\noauth-client-secret: **omitted**\nserver: " +
                         tenant.server.base_url() + "\nserver-type: cloud\n");
  EXPECT_FALSE(Contains(get.out, FakeTenant::kToken));
  // The star right after the server column shows that init also made the new context the current
  // one.
  EXPECT_TRUE(
      Contains(Ok(home, {"context", "ls"}).out, "tenant-b     " + tenant.server.base_url() + "     *"));
}

TEST(ContextInitPtyTest, RejectedCredentialsRemoveTheContextWithoutShowingTheKey) {
  Home home;
  FakeTenant tenant;
  // The key is the right one, but the tenant now refuses it, so the dialogue runs to its end and
  // only the validation fails.
  tenant.accept = false;
  PtyRun run(home, {"context", "init", "bad"});
  ASSERT_TRUE(run.WaitFor("Enter tenant url: ")) << run.Transcript();
  run.Type(tenant.server.base_url() + "\n");
  ASSERT_TRUE(run.WaitFor("A/O?: ")) << run.Transcript();
  run.Type("a\n");
  ASSERT_TRUE(run.WaitFor("API-key: ")) << run.Transcript();
  ASSERT_TRUE(run.WaitForEchoOff()) << run.Transcript();
  run.Type(std::string(FakeTenant::kKey) + "\n");
  int status = run.Wait();
  std::string transcript = run.Transcript();
  EXPECT_TRUE(ExitedWith(status, 1)) << transcript;
  EXPECT_FALSE(Contains(run.Raw(), FakeTenant::kKey)) << transcript;
  EXPECT_TRUE(
      Contains(transcript,
               "Failed to validate context, it might be incorrect.\nPerhaps the supplied credentials are "
               "faulty?\nError: "))
      << transcript;
  // The validation comes after all questions are answered; when it fails, the context must be gone
  // from the list, and the check below looks for the key in the file itself.
  EXPECT_EQ(Ok(home, {"context", "ls"}).out, "name     server     current     comment\n");
  EXPECT_FALSE(Contains(ContextsFile(home), FakeTenant::kKey));
}

TEST(ContextInitPtyTest, CtrlCAtTheKeyPromptRestoresTheTerminal) {
  Home home;
  FakeTenant tenant;
  PtyRun run(home, {"context", "init", "x"});
  ASSERT_TRUE(run.WaitFor("Enter tenant url: ")) << run.Transcript();
  // Echo is on before the key prompt. Without this starting point, finding it on after the
  // interrupt would not prove that it was restored.
  ASSERT_TRUE(run.EchoOn());
  run.Type(tenant.server.base_url() + "\n");
  ASSERT_TRUE(run.WaitFor("A/O?: ")) << run.Transcript();
  run.Type("\n");
  ASSERT_TRUE(run.WaitFor("API-key: ")) << run.Transcript();
  ASSERT_TRUE(run.WaitForEchoOff()) << run.Transcript();
  run.Type("half-typed");
  // The terminal turns this byte into SIGINT for the program. It arrives while echo is off, the
  // moment at which a plain death would leave the user's terminal silent.
  run.Type("\x03");  // Ctrl-C
  int status = run.Wait();
  std::string transcript = run.Transcript();
  // The process must die of the signal itself and not exit with a code, so that the parent, such
  // as a shell, can see that it was interrupted.
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGINT) << transcript;
  EXPECT_TRUE(run.EchoOn());
  EXPECT_FALSE(Contains(run.Raw(), "half-typed")) << transcript;
  EXPECT_EQ(Ok(home, {"context", "ls"}).out, "name     server     current     comment\n");
  // The interrupt comes before the key is complete, so there was nothing to validate and the
  // tenant must not have been called.
  EXPECT_EQ(tenant.server.request_count(), 0u);
}

TEST(ContextInitPtyTest, CtrlDAtASecretPromptIsTheEndOfInputAndCreatesNothing) {
  struct Case {
    std::string answer, prompt;
  };
  // An empty answer leads to the API key and `o` to OAuth, so both prompts that read without echo
  // are covered.
  const Case cases[] = {{"\n", "API-key: "}, {"o\n", "Client Secret: "}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.prompt);
    Home home;
    FakeTenant tenant;
    PtyRun run(home, {"context", "init", "eof"});
    ASSERT_TRUE(run.WaitFor("Enter tenant url: ")) << run.Transcript();
    run.Type(tenant.server.base_url() + "\n");
    ASSERT_TRUE(run.WaitFor("A/O?: ")) << run.Transcript();
    run.Type(c.answer);
    // The OAuth way asks for the client ID first, with echo on, so this extra answer is needed to
    // reach the secret.
    if (c.prompt == "Client Secret: ") {
      ASSERT_TRUE(run.WaitFor("Client ID: ")) << run.Transcript();
      run.Type("id\n");
    }
    ASSERT_TRUE(run.WaitFor(c.prompt)) << run.Transcript();
    ASSERT_TRUE(run.WaitForEchoOff()) << run.Transcript();
    // On an empty line this byte ends the input; after some typed text it would only hand that
    // text to the program. Nothing may therefore be typed at this prompt before it.
    run.Type("\x04");  // Ctrl-D on an empty line
    int status = run.Wait();
    std::string transcript = run.Transcript();
    EXPECT_TRUE(ExitedWith(status, 1)) << transcript;
    EXPECT_TRUE(Contains(transcript, c.prompt + "\nError: EOF\n")) << transcript;
    EXPECT_TRUE(run.EchoOn());
    EXPECT_FALSE(std::filesystem::exists(home.path() + "/.kivo/contexts.yml"));
    EXPECT_EQ(Ok(home, {"context", "ls"}).out, "name     server     current     comment\n");
    EXPECT_EQ(tenant.server.request_count(), 0u);
  }
}

TEST(ContextInitPtyTest, AFailedOAuthExchangeLeavesNoContextSoInitCanRunAgain) {
  // The OAuth road of init for the context "t" at `server`; the finished run's transcript.
  auto init = [](const Home& home, const std::string& server, const std::string& secret, int* status) {
    PtyRun run(home, {"context", "init", "t"});
    // ASSERT cannot be used in a lambda that returns a string, so a missing prompt returns early.
    // The status then keeps the caller's -1, which does not count as a normal exit, so the check
    // on the exit code fails and prints this transcript.
    if (!run.WaitFor("Enter tenant url: ")) return run.Transcript();
    run.Type(server + "\n");
    if (!run.WaitFor("A/O?: ")) return run.Transcript();
    run.Type("o\n");
    if (!run.WaitFor("Client ID: ")) return run.Transcript();
    run.Type(std::string(FakeTenant::kClientId) + "\n");
    if (!run.WaitFor("Client Secret: ") || !run.WaitForEchoOff()) return run.Transcript();
    run.Type(secret + "\n");
    *status = run.Wait();
    return run.Transcript();
  };
  struct Case {
    std::string what;
    bool reachable;
    std::string secret;
  };
  const Case cases[] = {
      {"the token endpoint refuses the client", true, "wrong-secret"},
      {"the server cannot be reached", false, FakeTenant::kSecret},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Home home;
    FakeTenant tenant;
    // The unreachable case uses a free port, so the connection fails although the secret is right.
    // Both cases must end with the same message and leave the same state.
    const std::string server = c.reachable ? tenant.server.base_url()
                                           : "http://127.0.0.1:" + std::to_string(net::testing::FreePort());
    int status = -1;
    std::string transcript = init(home, server, c.secret, &status);
    EXPECT_TRUE(ExitedWith(status, 1)) << transcript;
    EXPECT_TRUE(
        Contains(transcript,
                 "Failed to validate context, it might be incorrect.\nPerhaps the supplied credentials are "
                 "faulty?\nError: "))
        << transcript;
    EXPECT_FALSE(Contains(transcript, c.secret)) << transcript;
    EXPECT_EQ(Ok(home, {"context", "ls"}).out, "name     server     current     comment\n");
    // Removing the context is not enough: a `current-context` that still named t would point at
    // nothing.
    EXPECT_FALSE(Contains(ContextsFile(home), "current-context: t")) << ContextsFile(home);

    // The same set-up with the right credentials now works.
    status = -1;
    // The second run uses the same name t, which init refuses if it is taken, so success proves
    // that the first run left no trace of it. The status was set back to -1 so that a run that
    // stops early cannot pass on the result of the first.
    transcript = init(home, tenant.server.base_url(), FakeTenant::kSecret, &status);
    EXPECT_TRUE(ExitedWith(status, 0)) << transcript;
    EXPECT_TRUE(Contains(transcript, "Welcome Bo, everything is now set up.\n")) << transcript;
  }
}

// Every file below the home's configuration folder, with its bytes.
std::map<std::string, std::string> FolderFiles(const Home& home) {
  std::map<std::string, std::string> files;
  const std::filesystem::path root = home.path() + "/.kivo";
  // A folder that does not exist gives an empty map; the iterator would throw on it.
  if (!std::filesystem::exists(root)) return files;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
    const std::string name = std::filesystem::relative(entry.path(), root).string();
    // Folders get an entry too, so a subfolder left behind shows up in a comparison even if it is
    // empty. Names are relative to the root, which keeps the temporary path of the home out of
    // them.
    files[name] = entry.is_regular_file() ? ReadFile(entry.path().string()) : "(folder)";
  }
  return files;
}

// A set-up whose credentials the tenant refuses leaves the configuration folder as it found it:
// the context that was current stays current, and the next command still reaches its server;
// the token that an OAuth client was exchanged for is not kept either. Without an earlier
// folder, none is left behind.
TEST(ContextInitPtyTest, RejectedCredentialsLeaveTheFolderAsInitFoundIt) {
  fakes::HttpServer earlier;
  earlier.Reply("GET", "/api/v1/spaces", FakeResponse::Json(200, R"({"data":[{"id":"s1"}]})"));
  // Four runs: each kind of credential, with and without an earlier context. The server of the
  // earlier context is outside the loops and stays up, while home and tenant are new each time.
  for (bool oauth : {false, true}) {
    for (bool had_context : {true, false}) {
      SCOPED_TRACE(std::string(oauth ? "OAuth" : "API key") + (had_context ? ", with a context" : ""));
      Home home;
      FakeTenant tenant;
      tenant.accept = false;
      if (had_context) {
        Ok(home, {"context", "create", "work", "--server", earlier.base_url(), "--api-key", "K1"});
        Ok(home, {"context", "use", "work"});
      }
      // Taken after the earlier context was made current and before init starts, so the map is
      // exactly the state that init has to restore.
      const auto before = FolderFiles(home);
      PtyRun run(home, {"context", "init", "bad"});
      ASSERT_TRUE(run.WaitFor("Enter tenant url: ")) << run.Transcript();
      run.Type(tenant.server.base_url() + "\n");
      ASSERT_TRUE(run.WaitFor("A/O?: ")) << run.Transcript();
      if (oauth) {
        run.Type("o\n");
        ASSERT_TRUE(run.WaitFor("Client ID: ")) << run.Transcript();
        run.Type(std::string(FakeTenant::kClientId) + "\n");
        // The wait for the echo runs only if the prompt was seen, as && stops at the first false.
        ASSERT_TRUE(run.WaitFor("Client Secret: ") && run.WaitForEchoOff()) << run.Transcript();
        run.Type(std::string(FakeTenant::kSecret) + "\n");
      } else {
        run.Type("a\n");
        ASSERT_TRUE(run.WaitFor("API-key: ") && run.WaitForEchoOff()) << run.Transcript();
        run.Type(std::string(FakeTenant::kKey) + "\n");
      }
      const int status = run.Wait();
      EXPECT_TRUE(ExitedWith(status, 1)) << run.Transcript();
      EXPECT_TRUE(Contains(run.Transcript(), "Failed to validate context, it might be incorrect.\n"))
          << run.Transcript();
      // Names and bytes are both compared, so a changed current context, a stored token, a
      // leftover file or a contexts file rewritten in another layout would each fail.
      EXPECT_EQ(FolderFiles(home), before);
      if (had_context) {
        // No server is given, so the call can only reach the earlier server through the context
        // that is current. The output is the list inside `data`, without the object around it.
        Result next = RunKivo(home, {"raw", "get", "v1/spaces"});
        EXPECT_EQ(next.status, 0) << next.err;
        EXPECT_EQ(next.out, "[\n  {\n    \"id\": \"s1\"\n  }\n]\n");
      }
    }
  }
}

}  // namespace
}  // namespace kivo::e2e
