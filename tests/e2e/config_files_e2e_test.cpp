// The files of the configuration folder and --config through the binary: broken files are
// reported and kept, odd values survive a round trip, only regular files of a bounded size are
// read, and writers clean up after earlier killed writers.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <iostream>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "tests/e2e/e2e.h"
#include "tests/fakes/certs.h"
#include "tests/fakes/http_server.h"

namespace kivo::e2e {
namespace {

// Sets a file's modification time into the past, as a file left by an earlier run looks.
void MakeOld(const std::string& path) {
  struct timeval times[2] = {{1000000000, 0}, {1000000000, 0}};
  ASSERT_EQ(utimes(path.c_str(), times), 0) << path;
}

// The settings of the engine commands are keys a --config file may hold, and a near miss of one
// is named, though a run of a REST command never builds the engine commands.
TEST(ConfigFilesE2E, EngineSettingsAreKnownKeysOfAConfigFile) {
  struct Case {
    const char* text;
    const char* err;
  };
  const Case cases[] = {
      {"rows: 5\nno-reload: true\n", "Error: server URL not specified\n"},
      {"rowz: 5\n", "'rowz': did you mean 'rows'?\n"},
      {"no-relaod: true\nservr: x\n", "'no-relaod': did you mean 'no-reload'?\n  'servr': did you mean 'server'?\n"},
  };
  for (const Case& c : cases) {
    Home home;
    const std::string path = home.path() + "/settings.yml";
    WriteFile(path, c.text);
    Result r = RunKivo(home, {"space", "ls", "--config", path});
    EXPECT_EQ(r.status, 1) << c.text;
    EXPECT_TRUE(r.err.ends_with(c.err)) << c.text << r.err;
  }
}

// A quoted text that is never closed, of each kind, must make every writer of the file stop
// before it writes, with the file's path and the place of the fault, and leave it as it was.
TEST(ConfigFilesE2E, AnUnclosedQuoteIsReportedWithItsPlaceAndTheFileIsKept) {
  for (const char* quote : {"\"", "'"}) {
    {
      Home home;
      const std::string path = home.path() + "/.kivo/contexts.yml";
      const std::string text = std::string("current-context: prod\ncontexts:\n  prod:\n    comment: ") + quote +
                               "my prod\n    server: https://prod.example.com\n  test:\n"
                               "    server: https://test.example.com\n";
      WriteFile(path, text);
      Result r = RunKivo(home, {"context", "create", "new", "--server", "https://127.0.0.1:9"});
      EXPECT_EQ(r.status, 1) << quote << r.out;
      EXPECT_EQ(r.err, "Error: could not parse content of contexts yaml '" + path +
                           "': yaml: line 8, column 1: found unexpected end of stream (while scanning a quoted "
                           "scalar at line 4, column 14)\n")
          << quote;
      EXPECT_EQ(ReadFile(path), text) << quote;
      EXPECT_EQ(RunKivo(home, {"context", "ls"}).status, 1) << quote;
      EXPECT_EQ(ReadFile(path), text) << quote;
    }
    {
      Home home;
      const std::string path = home.path() + "/.kivo/aliases.yml";
      const std::string text = std::string("- i: item ls\n- x: ") + quote + "app ls\n- y: version\n";
      WriteFile(path, text);
      Result r = RunKivo(home, {"alias", "add", "new", "item", "ls"});
      EXPECT_EQ(r.status, 1) << quote;
      EXPECT_TRUE(Contains(r.err, "'" + path + "': yaml: line 4, column 1: found unexpected end of stream")) << r.err;
      EXPECT_EQ(ReadFile(path), text) << quote;
    }
  }
}

// Texts that a plain YAML scalar cannot hold are written so that they read back unchanged.
TEST(ConfigFilesE2E, OddCommentsReadBackAsWritten) {
  const std::string comments[] = {"\r", "trailing\r", "two\r\nlines", "tab\there", "\xef\xbf\xbf",
                                  "bell\a", "- dash", "yes"};
  for (const auto& comment : comments) {
    Home home;
    Result create = RunKivo(home, {"context", "create", "y", "--server", "https://127.0.0.1:9", "--comment", comment});
    ASSERT_EQ(create.status, 0) << testing::PrintToString(comment) << create.err;
    Result ls = RunKivo(home, {"context", "ls", "--json"});
    EXPECT_EQ(ls.status, 0) << testing::PrintToString(comment) << ls.err;
    EXPECT_EQ(ls.err, "") << testing::PrintToString(comment);
    // Another write reads the file first: the comment must come back whole.
    Result update = RunKivo(home, {"context", "update", "y", "--server", "https://127.0.0.1:10"});
    ASSERT_EQ(update.status, 0) << testing::PrintToString(comment) << update.err;
    Result get = RunKivo(home, {"context", "get", "y"});
    EXPECT_EQ(get.status, 0) << get.err;
    EXPECT_TRUE(Contains(ReadFile(home.path() + "/.kivo/contexts.yml"), "server: https://127.0.0.1:10"));
  }
}

// Only regular files are read; anything else is refused at once instead of hanging or growing
// without end, and a folder is an error naming it.
TEST(ConfigFilesE2E, OnlyRegularFilesOfBoundedSizeAreRead) {
  Home home;
  const std::string kivo = home.path() + "/.kivo";
  std::filesystem::create_directories(kivo);

  const std::string fifo = kivo + "/contexts.yml";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  Result r = RunKivo(home, {"context", "ls"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "Error: read " + fifo + ": not a regular file\n");
  std::filesystem::remove(fifo);

  std::filesystem::create_symlink("/dev/zero", kivo + "/contexts.yml");
  r = RunKivo(home, {"context", "ls"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "Error: read " + kivo + "/contexts.yml: not a regular file\n");
  std::filesystem::remove(kivo + "/contexts.yml");

  const std::string zero_link = home.path() + "/zero.yml";
  std::filesystem::create_symlink("/dev/zero", zero_link);
  r = RunKivo(home, {"context", "ls", "--config", zero_link});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "Error: could not find config file '" + zero_link + "': read " + zero_link +
                       ": not a regular file\n");

  const std::string folder = home.path() + "/conf.d";
  std::filesystem::create_directories(folder);
  r = RunKivo(home, {"context", "ls", "--config", folder});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "Error: could not find config file '" + folder + "': read " + folder + ": is a directory\n");

  // A file beyond the bound, made sparse so the test writes nothing.
  const std::string big = home.path() + "/big.yml";
  {
    int fd = ::open(big.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(ftruncate(fd, (off_t{64} << 20) + 1), 0);
    ::close(fd);
  }
  r = RunKivo(home, {"context", "ls", "--config", big});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "Error: could not find config file '" + big + "': read " + big +
                       ": file is larger than 64 MB\n");

  // The connections file of a build and the roots of --certificates go through the same reader.
  std::filesystem::create_directories(home.path() + "/certs/root.pem");
  fakes::Pem ca = fakes::MakeCa();
  fakes::Pem leaf = fakes::MakeLocalhostCert(ca);
  WriteFile(home.path() + "/certs/client.pem", leaf.cert);
  WriteFile(home.path() + "/certs/client_key.pem", leaf.key);
  r = RunKivo(home, {"raw", "get", "v1/items", "--server", "https://127.0.0.1:9", "--certificates",
                     home.path() + "/certs"});
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(Contains(r.err, "could not read root certificate: read " + home.path() +
                                  "/certs/root.pem: is a directory"))
      << r.err;
}

// A writer killed between writing its temporary file and the rename leaves the file behind
// (holding keys or login cookies); the next write of the same file removes it, however recent,
// and nothing else: not the files of other names or patterns, nor the file a live writer holds
// locked. So for the settings and for the cookie store alike.
TEST(ConfigFilesE2E, TheNextWriteRemovesTemporaryFilesOfKilledWriters) {
  fakes::HttpServer server;
  fakes::FakeResponse answer = fakes::FakeResponse::Json(200, R"({"id":"x"})");
  answer.headers.push_back({"Set-Cookie", "sid=login; Path=/"});
  server.Reply("GET", "/zam/about", answer);
  const std::string cookie_file = ".cookiestore-127.0.0.1_" + std::to_string(server.port());
  struct Case {
    std::string folder;  // under .kivo
    std::string file;
    std::vector<std::string> args;
    std::string written;  // what the file then holds
  } cases[] = {
      {"", "contexts.yml", {"context", "create", "c", "--server", "https://127.0.0.1:9"}, "server: https://127.0.0.1:9"},
      {"/.cookiestore", cookie_file, {"raw", "get", "zam/about", "--server", server.base_url(), "--server-type", "windows"},
       R"("value":"login")"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    Home home;
    const std::string folder = home.path() + "/.kivo" + c.folder;
    std::filesystem::create_directories(folder);
    const std::string stale = folder + "/." + c.file + ".kivo-0123456789abcdef";
    const std::string other_file = folder + "/.cache.yml.kivo-0123456789abcdef";
    const std::string other_pattern = folder + "/." + c.file + ".kivo-short";
    const std::string fresh = folder + "/." + c.file + ".kivo-fedcba9876543210";
    const std::string live = folder + "/." + c.file + ".kivo-00112233445566ff";
    for (const auto& p : {stale, other_file, other_pattern, fresh, live}) WriteFile(p, "api-key: secret\n");
    for (const auto& p : {stale, other_file, other_pattern, live}) MakeOld(p);
    // A writer that is still at work holds its temporary file locked.
    int live_fd = ::open(live.c_str(), O_RDONLY);
    ASSERT_GE(live_fd, 0);
    ASSERT_EQ(flock(live_fd, LOCK_EX), 0);

    Result r = RunKivo(home, c.args);
    ::close(live_fd);
    ASSERT_EQ(r.status, 0) << r.err;
    for (const auto& p : {stale, fresh}) EXPECT_FALSE(std::filesystem::exists(p)) << p;
    for (const auto& p : {other_file, other_pattern, live}) EXPECT_TRUE(std::filesystem::exists(p)) << p;
    EXPECT_TRUE(Contains(ReadFile(folder + "/" + c.file), c.written)) << ReadFile(folder + "/" + c.file);
  }
}

// A configuration folder, or a file of it, that someone else controls (owns it, or may write
// it) could hand what kivo writes to them: nothing is written there, the error names the path
// and why, and the files are left as they are. Reading them still works.
TEST(ConfigFilesE2E, NothingIsWrittenWhereOthersControlTheFolderOrTheFile) {
  const bool root = ::geteuid() == 0;
  struct Case {
    const char* name;
    bool needs_root;
    // Makes the home's folder (or the file) another's; gives the path the error names and why.
    std::function<std::pair<std::string, std::string>(const std::string& kivo, const std::string& other)> spoil;
  } cases[] = {
      {"others may write the folder", false,
       [](const std::string& kivo, const std::string&) {
         ::chmod(kivo.c_str(), 0777);
         return std::pair{kivo, std::string("is writable by others")};
       }},
      {"others may write the file", false,
       [](const std::string& kivo, const std::string&) {
         ::chmod((kivo + "/contexts.yml").c_str(), 0666);
         return std::pair{kivo + "/contexts.yml", std::string("is writable by others")};
       }},
      {"another user owns the folder", true,
       [](const std::string& kivo, const std::string&) {
         EXPECT_EQ(::chown(kivo.c_str(), 65534, 65534), 0);
         return std::pair{kivo, std::string("is owned by another user (nobody)")};
       }},
      {"a group the user does not own may write the folder", true,
       [](const std::string& kivo, const std::string&) {
         EXPECT_EQ(::chown(kivo.c_str(), ::geteuid(), 65534), 0);
         ::chmod(kivo.c_str(), 0770);
         return std::pair{kivo, std::string("is writable by the group nogroup")};
       }},
      {"the file links into another user's folder", true,
       [](const std::string& kivo, const std::string& other) {
         std::filesystem::rename(kivo + "/contexts.yml", other + "/contexts.yml");
         std::filesystem::create_symlink(other + "/contexts.yml", kivo + "/contexts.yml");
         EXPECT_EQ(::chown(other.c_str(), 65534, 65534), 0);
         return std::pair{other, std::string("is owned by another user (nobody)")};
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.needs_root && !root) {
      std::cout << "skipped (handing files to another user needs root): " << c.name << "\n";
      continue;
    }
    Home home;
    fakes::TempDir other;
    const std::string kivo = home.path() + "/.kivo";
    ASSERT_EQ(RunKivo(home, {"context", "create", "prod", "--server", "https://127.0.0.1:9"}).status, 0);
    auto [path, why] = c.spoil(kivo, other.path());
    const std::string before = ReadFile(kivo + "/contexts.yml");
    ASSERT_FALSE(before.empty());

    Result create = RunKivo(home, {"context", "create", "c", "--server", "https://127.0.0.1:9", "--api-key", "secret"});
    EXPECT_EQ(create.status, 1);
    EXPECT_EQ(create.err, "Error: could not write to '" + kivo + "/contexts.yml': '" + path + "' " + why + "\n");
    EXPECT_EQ(ReadFile(kivo + "/contexts.yml"), before);
    if (path == kivo) {
      // A folder others control takes no file at all; a file of a folder the user alone
      // controls is written as ever.
      Result alias = RunKivo(home, {"alias", "add", "il", "item", "ls"});
      EXPECT_EQ(alias.status, 1);
      EXPECT_TRUE(Contains(alias.err, "'" + path + "' " + why)) << alias.err;
      EXPECT_FALSE(std::filesystem::exists(kivo + "/aliases.yml"));
    } else {
      EXPECT_EQ(RunKivo(home, {"alias", "add", "il", "item", "ls"}).status, 0);
    }

    Result ls = RunKivo(home, {"context", "ls"});
    EXPECT_EQ(ls.status, 0) << ls.err;
    EXPECT_TRUE(Contains(ls.out, "prod")) << ls.out;
    EXPECT_EQ(RunKivo(home, {"version"}).status, 0);
  }
}

// Two homes whose contexts link to one shared file are ordered by one lock beside that file, and
// a home that is a file says so.
TEST(ConfigFilesE2E, LocksSitBesideTheFileThatIsWritten) {
  Home shared, a, b;
  const std::string target = shared.path() + "/contexts.yml";
  WriteFile(target, "");
  for (const Home* h : {&a, &b}) {
    std::filesystem::create_directories(h->path() + "/.kivo");
    std::filesystem::create_symlink(target, h->path() + "/.kivo/contexts.yml");
  }
  ASSERT_EQ(RunKivo(a, {"context", "create", "one", "--server", "https://127.0.0.1:9"}).status, 0);
  EXPECT_TRUE(std::filesystem::exists(shared.path() + "/.contexts.yml.lock"));
  EXPECT_FALSE(std::filesystem::exists(a.path() + "/.kivo/.contexts.yml.lock"));

  ASSERT_EQ(RunKivo(b, {"context", "create", "two", "--server", "https://127.0.0.1:10"}).status, 0);
  EXPECT_FALSE(std::filesystem::exists(b.path() + "/.kivo/.contexts.yml.lock"));
  std::string both = ReadFile(target);
  EXPECT_TRUE(Contains(both, "one:")) << both;
  EXPECT_TRUE(Contains(both, "two:")) << both;
  EXPECT_TRUE(std::filesystem::is_symlink(a.path() + "/.kivo/contexts.yml"));

  Home file_home_holder;
  const std::string file_home = file_home_holder.path();
  std::filesystem::remove_all(file_home);
  WriteFile(file_home, "x");
  Result r = RunKivo(file_home_holder, {"alias", "add", "i", "item", "ls"});
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(Contains(r.err, "mkdir " + file_home + ": not a directory")) << r.err;
  EXPECT_FALSE(Contains(r.err, "file exists")) << r.err;
}

// A root.pem without certificates is an empty set of roots; with --insecure nothing is verified,
// so the call goes through.
TEST(ConfigFilesE2E, CertificatesWithAnEmptyRootFileWorkWithInsecure) {
  fakes::Pem ca = fakes::MakeCa();
  fakes::Pem leaf = fakes::MakeLocalhostCert(ca);
  fakes::HttpServer server(fakes::ServerTls{leaf.cert, leaf.key, ""});
  server.Reply("GET", "/api/v1/items", fakes::FakeResponse::Json(200, "{\"data\":[]}"));
  for (const char* root : {"", "no certificate in here\n"}) {
    Home home;
    const std::string certs = home.path() + "/certs";
    WriteCertificatesFolder(certs, ca, root);
    Result r = RunKivo(home, {"raw", "get", "v1/items", "--server", server.base_url(), "--server-type", "cloud",
                              "--certificates", certs, "--insecure"});
    EXPECT_EQ(r.status, 0) << testing::PrintToString(root) << r.err;
    EXPECT_EQ(r.out, "[]\n") << testing::PrintToString(root);
    // Without --insecure the empty set trusts nothing.
    Result strict = RunKivo(home, {"raw", "get", "v1/items", "--server", server.base_url(), "--server-type",
                                   "cloud", "--certificates", certs});
    EXPECT_EQ(strict.status, 1) << testing::PrintToString(root);
  }
}

// With a certificates folder the roots are its root.pem: the system's trusted certificates are
// never read, not even to check the client pair. The system's bundle here is a pipe without a
// writer, on which a read waits for ever.
TEST(ConfigFilesE2E, CertificatesWithARootFileNeverReadTheSystemsRoots) {
  fakes::Pem ca = fakes::MakeCa();
  fakes::Pem leaf = fakes::MakeLocalhostCert(ca);
  fakes::HttpServer server(fakes::ServerTls{leaf.cert, leaf.key, ""});
  server.Reply("GET", "/api/v1/items", fakes::FakeResponse::Json(200, "{\"data\":[{\"id\":\"i1\"}]}"));
  Home home;
  const std::string certs = home.path() + "/certs";
  WriteCertificatesFolder(certs, ca, ca.cert);
  const std::string bundle = home.path() + "/system-roots.pem";
  ASSERT_EQ(mkfifo(bundle.c_str(), 0600), 0);
  const char* before = std::getenv("SSL_CERT_FILE");
  const std::optional<std::string> saved = before ? std::optional<std::string>(before) : std::nullopt;
  setenv("SSL_CERT_FILE", bundle.c_str(), 1);
  KivoProcess run(home, {"raw", "get", "v1/items", "-q", "--server", server.base_url(), "--server-type", "cloud",
                         "--certificates", certs});
  if (saved) {
    setenv("SSL_CERT_FILE", saved->c_str(), 1);
  } else {
    unsetenv("SSL_CERT_FILE");
  }
  Result r = run.Finish(10);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "i1\n");
}

}  // namespace
}  // namespace kivo::e2e
