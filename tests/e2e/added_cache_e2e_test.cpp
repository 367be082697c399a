// Added API descriptions are converted once, when added, and later runs take their commands from
// what that conversion left in the configuration folder: through the binary, what a user sees of
// those commands is the same as from the description itself, and a description changed since is
// read again.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <thread>
#include <tuple>
#include <utility>

#include "tests/e2e/e2e.h"
#include "tests/fakes/http_server.h"

namespace kivo::e2e {
namespace {

namespace fs = std::filesystem;

// Path parameters at two levels, one without a definition (a warning on every run), query
// flags with a deprecated enumeration, a body type through a reference, a list operation with
// a replacement, an experimental mark.
constexpr const char* kGadgetsYaml = R"(openapi: 3.0.0
info: {title: Gadgets, version: "1"}
paths:
  /api/v1/gadgets/{gadgetId}/parts/{partId}:
    parameters:
      - {name: gadgetId, in: path, required: true, schema: {type: string}}
    post:
      summary: Add a part to a gadget.
      description: Adds the part, as the gadget's maker allows.
      x-kivo-stability: experimental
      parameters:
        - {name: dryRun, in: query, schema: {type: boolean}}
        - {name: mode, in: query, deprecated: true, schema: {type: string, enum: [fast, slow]}}
      requestBody:
        content:
          application/json:
            schema: {$ref: '#/components/schemas/Part'}
      responses:
        '201': {description: ok, content: {application/json: {schema: {$ref: '#/components/schemas/Part'}}}}
  /api/v1/gadgets:
    get:
      summary: List gadgets
      x-kivo-replaced-by: [{uniqueIdentifier: gadgets2}]
      responses:
        '200':
          description: ok
          content: {application/json: {schema: {type: object, properties: {data: {type: array, items: {type: object}}}}}}
components:
  schemas:
    Part:
      type: object
      required: [name]
      properties:
        name: {type: string, description: "The part's name"}
        weight: {type: number}
        tags: {type: array, items: {type: string}}
        kind: {type: string, enum: [bolt, nut]}
        size: {type: object, properties: {w: {type: integer}, h: {type: integer}}}
)";

constexpr const char* kGadgetsJson = R"({"openapi": "3.0.0", "info": {"title": "Gadgets", "version": "1"},
 "paths": {
  "/api/v1/gadgets/{gadgetId}/parts/{partId}": {
   "parameters": [{"name": "gadgetId", "in": "path", "required": true, "schema": {"type": "string"}}],
   "post": {
    "summary": "Add a part to a gadget.",
    "description": "Adds the part, as the gadget's maker allows.",
    "x-kivo-stability": "experimental",
    "parameters": [
     {"name": "dryRun", "in": "query", "schema": {"type": "boolean"}},
     {"name": "mode", "in": "query", "deprecated": true, "schema": {"type": "string", "enum": ["fast", "slow"]}}],
    "requestBody": {"content": {"application/json": {"schema": {"$ref": "#/components/schemas/Part"}}}},
    "responses": {"201": {"description": "ok",
      "content": {"application/json": {"schema": {"$ref": "#/components/schemas/Part"}}}}}}},
  "/api/v1/gadgets": {
   "get": {
    "summary": "List gadgets",
    "x-kivo-replaced-by": [{"uniqueIdentifier": "gadgets2"}],
    "responses": {"200": {"description": "ok", "content": {"application/json": {"schema": {"type": "object",
      "properties": {"data": {"type": "array", "items": {"type": "object"}}}}}}}}}}},
 "components": {"schemas": {"Part": {"type": "object", "required": ["name"], "properties": {
   "name": {"type": "string", "description": "The part's name"},
   "weight": {"type": "number"},
   "tags": {"type": "array", "items": {"type": "string"}},
   "kind": {"type": "string", "enum": ["bolt", "nut"]},
   "size": {"type": "object", "properties": {"w": {"type": "integer"}, "h": {"type": "integer"}}}}}}}}
)";

// A description of one POST operation at `path`, registered under its title.
std::string OnePostDescription(std::string_view title, std::string_view path, std::string_view summary) {
  return R"({"openapi": "3.0.0", "info": {"title": ")" + std::string(title) +
         R"(", "version": "1"}, "paths": {")" + std::string(path) + R"(": {"post": {"summary": ")" +
         std::string(summary) + R"(", "responses": {"200": {"description": "ok"}}}}}})";
}

// Writes one description of OnePostDescription for each (title, path, summary) into the home's
// folder, lets the files settle and adds them all; gives their paths.
std::vector<std::string> AddOnePostDescriptions(
    const Home& home, const std::vector<std::tuple<const char*, const char*, const char*>>& rows) {
  std::vector<std::string> files;
  for (const auto& [title, path, summary] : rows) {
    files.push_back(home.path() + "/" + title + ".json");
    WriteFile(files.back(), OnePostDescription(title, path, summary));
  }
  LetTheFileSettle(files);
  std::vector<std::string> add = {"spec", "add"};
  add.insert(add.end(), files.begin(), files.end());
  EXPECT_EQ(RunKivo(home, add).status, 0);
  return files;
}

// Every file under the configuration folder with its content.
std::map<std::string, std::string> Snapshot(const Home& home) {
  std::map<std::string, std::string> out;
  const fs::path root = fs::path(home.path()) / ".kivo";
  if (!fs::exists(root)) return out;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    out[e.path().string()] = e.is_regular_file() ? ReadFile(e.path().string()) : "<folder>";
  }
  return out;
}

// The caches of the descriptions, not the listing index beside them.
std::vector<std::string> CacheFiles(const Home& home) {
  std::vector<std::string> out;
  const fs::path folder = fs::path(home.path()) / ".kivo" / ".specs-cache";
  if (!fs::exists(folder)) return out;
  for (const auto& e : fs::directory_iterator(folder)) {
    if (e.path().filename() != "index") out.push_back(e.path().string());
  }
  return out;
}

// What converting the gadgets says.
const std::string kPartWarning =
    "Warning, missing definition for path variable: partId (/api/v1/gadgets/{gadgetId}/parts/{partId})\n";

// What a user sees of the added commands: help at each level, completion, the operation
// listing, and a request with path, query and body flags, each with its standard output, standard
// error and exit status.
std::vector<std::string> Observe(const Home& home, fakes::HttpServer& server) {
  const std::vector<std::vector<std::string>> runs = {
      {"--help"},
      {"gadget", "--help"},
      {"gadget", "part", "create", "--help"},
      {"gadget", "ls", "--help"},
      {"__complete", "gadget", "part", "create", "p1", "--"},
      {"tree"},
      {"gadget", "part", "create", "p1", "--gadgetId", "g1", "--name", "bolt1", "--weight", "2", "--tags", "a,b", "--size-w",
       "3", "--dryRun", "--mode", "fast", "--server", server.base_url(), "--server-type", "cloud"},
      {"gadget", "ls", "--server", server.base_url(), "--server-type", "cloud", "--json"},
  };
  std::vector<std::string> seen;
  for (const auto& args : runs) {
    Result r = RunKivo(home, args);
    seen.push_back(std::to_string(r.status) + "\n--- out\n" + r.out + "--- err\n" + r.err);
  }
  for (const fakes::RecordedRequest& req : server.requests()) {
    seen.push_back(req.method + " " + req.target + " " + req.Header("Content-Type") + "\n" + req.body);
  }
  return seen;
}

TEST(AddedDescriptionCacheE2E, CommandsHelpAndRequestsAreTheSameAsFromTheDescription) {
  for (const auto& [file, text] : {std::pair{"gadgets.yaml", kGadgetsYaml}, std::pair{"gadgets.json", kGadgetsJson}}) {
    SCOPED_TRACE(file);
    // The same description file for both homes, so that every path in the output is the same.
    Home files;
    const std::string description = files.path() + "/" + file;
    WriteFile(description, text);

    // Registered by hand, with no room for a cache: each run reads the description itself (and
    // goes on when its cache cannot be written).
    Home direct;
    WriteFile(direct.path() + "/.kivo/specs.yml", "gadgets-1: " + description + "\n");
    WriteFile(direct.path() + "/.kivo/.specs-cache", "");
    // Registered by "spec add", which leaves the cache.
    Home cached;
    Result add = RunKivo(cached, {"spec", "add", description});
    ASSERT_EQ(add.status, 0) << add.err;
    ASSERT_EQ(add.err, kPartWarning + "Added specification [\"gadgets-1\"]\n")
        << "the conversion says it, once";
    ASSERT_EQ(CacheFiles(cached).size(), 1u);

    fakes::HttpServer direct_server, cached_server;
    for (fakes::HttpServer* s : {&direct_server, &cached_server}) {
      s->Reply("POST", "/api/v1/gadgets/g1/parts/p1", fakes::FakeResponse::Json(201, R"({"name":"bolt1"})"));
      s->Reply("GET", "/api/v1/gadgets", fakes::FakeResponse::Json(200, R"({"data":[{"id":"x"}]})"));
    }
    const std::vector<std::string> want = Observe(direct, direct_server);
    const std::vector<std::string> got = Observe(cached, cached_server);
    EXPECT_EQ(ReadFile(direct.path() + "/.kivo/.specs-cache"), "") << "no cache came in its place";
    ASSERT_EQ(got.size(), want.size());
    // A run that converts the description says what the conversion says; one that takes the
    // commands from the cache says nothing of it, and all else alike.
    for (std::size_t i = 0; i < want.size(); ++i) {
      std::string without = want[i];
      for (std::size_t at; (at = without.find(kPartWarning)) != std::string::npos;) {
        without.erase(at, kPartWarning.size());
      }
      EXPECT_EQ(got[i], without) << "observation " << i;
    }

    // Sanity of what was compared: the commands exist, the warning is said by each run that
    // converts, the request carries the flags.
    EXPECT_NE(want[1].find("List gadgets"), std::string::npos) << want[1];
    EXPECT_NE(want[0].find(kPartWarning), std::string::npos) << want[0];
    EXPECT_NE(want[1].find(kPartWarning), std::string::npos) << want[1];
    EXPECT_EQ(want[4].find("Warning"), std::string::npos) << "completion prints no warning: " << want[4];
    EXPECT_NE(want[4].find("--name"), std::string::npos) << want[4];
    ASSERT_EQ(direct_server.requests().size(), 2u) << want[6] << want[7];
    EXPECT_EQ(want[8],
              "POST /api/v1/gadgets/g1/parts/p1?dryRun=true&mode=fast application/json\n"
              R"({"name":"bolt1","size":{"w":3},"tags":["a","b"],"weight":2})");
  }
}

// The paths among `watched` that were opened while `run` ran (a read needs an open; a look at a
// file's properties does not).
std::set<std::string> OpenedDuring(const std::vector<std::string>& watched, const std::function<void()>& run) {
  const int fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  EXPECT_GE(fd, 0);
  std::map<int, std::string> by_watch;
  for (const std::string& p : watched) {
    const int wd = ::inotify_add_watch(fd, p.c_str(), IN_OPEN);
    EXPECT_GE(wd, 0) << p;
    by_watch[wd] = p;
  }
  run();
  std::set<std::string> opened;
  alignas(struct inotify_event) char buf[8192];
  for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) {
    for (char* p = buf; p < buf + n;) {
      const auto* e = reinterpret_cast<const struct inotify_event*>(p);
      if (e->mask & IN_OPEN) opened.insert(by_watch[e->wd]);
      p += sizeof(struct inotify_event) + e->len;
    }
  }
  ::close(fd);
  return opened;
}

// Every file under the configuration folder but the one named, with its content.
std::map<std::string, std::string> SnapshotBut(const Home& home, const std::string& left_out) {
  auto all = Snapshot(home);
  all.erase(left_out);
  return all;
}

TEST(AddedDescriptionCacheE2E, AnUnchangedDescriptionIsNotReadAndAChangedOneIsConvertedByOneRun) {
  Home home;
  const std::string description = home.path() + "/gadgets.yaml";
  WriteFile(description, kGadgetsYaml);
  LetTheFileSettle({description});
  ASSERT_EQ(RunKivo(home, {"spec", "add", description}).status, 0);
  ASSERT_EQ(CacheFiles(home).size(), 1u);
  const std::string cache = CacheFiles(home)[0];

  // Runs its help: standard output, and which of the description and its cache it opened.
  auto help = [&](const std::string& expected) {
    Result r;
    std::set<std::string> opened = OpenedDuring({description, cache}, [&] { r = RunKivo(home, {"gadget", "--help"}); });
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find(expected + "\n"), std::string::npos) << r.out;
    return opened;
  };
  EXPECT_EQ(help("List gadgets"), std::set<std::string>{cache}) << "the description itself is not read";

  enum class How { kInPlaceKeepingTime, kReplacedKeepingTime, kInPlace, kTouched };
  struct Change {
    const char* what;
    std::string from, to;
    How how;
  };
  const Change changes[] = {
      // Size and modification time as they were: the change time or the inode tells.
      {"edited in place, size and time kept", "List gadgets", "List widgets", How::kInPlaceKeepingTime},
      {"replaced by another file, size and time kept", "List widgets", "List gizmos!", How::kReplacedKeepingTime},
      {"edited to another size", "List gizmos!", "List all the gizmos", How::kInPlace},
      // The same content under a new time: read and found the same, the records are kept.
      {"touched", "List all the gizmos", "List all the gizmos", How::kTouched},
  };
  for (const Change& c : changes) {
    SCOPED_TRACE(c.what);
    struct stat before {};
    ASSERT_EQ(::stat(description.c_str(), &before), 0);
    std::string text = ReadFile(description);
    const std::size_t at = text.find(c.from);
    ASSERT_NE(at, std::string::npos);
    text.replace(at, c.from.size(), c.to);
    const struct timespec kept_times[2] = {before.st_atim, before.st_mtim};
    switch (c.how) {
      case How::kInPlaceKeepingTime:
        WriteFile(description, text);
        ASSERT_EQ(::utimensat(AT_FDCWD, description.c_str(), kept_times, 0), 0);
        break;
      case How::kReplacedKeepingTime: {
        const std::string next = description + ".next";
        WriteFile(next, text);
        ASSERT_EQ(::utimensat(AT_FDCWD, next.c_str(), kept_times, 0), 0);
        ASSERT_EQ(::rename(next.c_str(), description.c_str()), 0);
        break;
      }
      case How::kInPlace:
        WriteFile(description, text);
        break;
      case How::kTouched:
        ASSERT_EQ(::utimensat(AT_FDCWD, description.c_str(), nullptr, 0), 0);
        break;
    }
    LetTheFileSettle({description});
    const std::string stale = ReadFile(cache);
    const auto others = SnapshotBut(home, cache);

    // The run that finds the change reads the description and writes the cache again, and
    // nothing else.
    EXPECT_EQ(help(c.to), (std::set<std::string>{description, cache}));
    EXPECT_NE(ReadFile(cache), stale);
    EXPECT_EQ(SnapshotBut(home, cache), others);

    // The next runs trust the new cache and write nothing, once the root's listing has made
    // the index of the caches as they are now.
    EXPECT_EQ(RunKivo(home, {"--help"}).status, 0);
    const auto folder = Snapshot(home);
    EXPECT_EQ(help(c.to), std::set<std::string>{cache});
    Result comp = RunKivo(home, {"__complete", "gadget", ""});
    EXPECT_EQ(comp.status, 0) << comp.err;
    EXPECT_NE(comp.out.find(c.to), std::string::npos) << comp.out;
    EXPECT_EQ(RunKivo(home, {"--help"}).status, 0);
    EXPECT_EQ(Snapshot(home), folder);
  }

  // Adding the file again finds its cache up to date; removing it removes the cache.
  const std::string current = ReadFile(cache);
  Result again = RunKivo(home, {"spec", "add", description});
  EXPECT_TRUE(again.err.ends_with("Error: specification \"" + description +
                                  "\" already exists\nNo specifications were added\n"))
      << again.err;
  EXPECT_EQ(ReadFile(cache), current);
  ASSERT_EQ(RunKivo(home, {"spec", "rm", "gadgets-1"}).status, 0);
  EXPECT_TRUE(CacheFiles(home).empty());
}

TEST(AddedDescriptionCacheE2E, ACacheOfNoUseIsWrittenAgainByTheRunThatConverts) {
  // A cache this program cannot use (one cut short here; one of another build, after an update,
  // is refused the same way), or none at all as for a description registered by hand, is
  // replaced by the first run, and the runs after it read no description.
  for (bool by_hand : {false, true}) {
    SCOPED_TRACE(by_hand ? "registered by hand" : "cache cut short");
    Home home;
    const std::string description = home.path() + "/gadgets.json";
    WriteFile(description, kGadgetsJson);
    LetTheFileSettle({description});
    if (by_hand) {
      WriteFile(home.path() + "/.kivo/specs.yml", "gadgets-1: " + description + "\n");
    } else {
      ASSERT_EQ(RunKivo(home, {"spec", "add", description}).status, 0);
      const std::string bytes = ReadFile(CacheFiles(home).at(0));
      WriteFile(CacheFiles(home).at(0), bytes.substr(0, bytes.size() / 2));
    }
    Result first;
    auto opened = OpenedDuring({description}, [&] { first = RunKivo(home, {"gadget", "ls", "--help"}); });
    ASSERT_EQ(first.status, 0) << first.err;
    EXPECT_EQ(opened, std::set<std::string>{description});
    ASSERT_EQ(CacheFiles(home).size(), 1u);
    const std::string written = ReadFile(CacheFiles(home)[0]);
    Result next;
    opened = OpenedDuring({description}, [&] { next = RunKivo(home, {"gadget", "ls", "--help"}); });
    EXPECT_TRUE(opened.empty()) << "the next run converts nothing";
    EXPECT_EQ(next.out, first.out);
    EXPECT_EQ(first.err, kPartWarning) << "said by the run that converts";
    EXPECT_EQ(next.err, "") << "not by the run that takes the cache";
    EXPECT_EQ(ReadFile(CacheFiles(home)[0]), written);
  }
}

// kivo run as RunKivo runs it, but with its address space limited to `bytes`, and its standard
// output and error left in files of the home.
Result RunKivoWithMemory(const Home& home, const std::vector<std::string>& args, rlim_t bytes) {
  std::vector<std::string> env = KivoEnvironment(home);
  std::vector<std::string> argv_s = {KIVO_BINARY};
  argv_s.insert(argv_s.end(), args.begin(), args.end());
  std::vector<char*> envp, argv;
  for (auto& e : env) envp.push_back(e.data());
  for (auto& a : argv_s) argv.push_back(a.data());
  envp.push_back(nullptr);
  argv.push_back(nullptr);
  const std::string out_path = home.path() + "/run.out", err_path = home.path() + "/run.err";
  const int out = ::open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  const int err = ::open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  const int in = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  EXPECT_TRUE(out >= 0 && err >= 0 && in >= 0);
  const pid_t pid = ::fork();
  if (pid == 0) {
    const struct rlimit limit = {bytes, bytes};
    if (::setrlimit(RLIMIT_AS, &limit) != 0 || ::dup2(in, 0) < 0 || ::dup2(out, 1) < 0 || ::dup2(err, 2) < 0) _exit(125);
    ::execve(KIVO_BINARY, argv.data(), envp.data());
    _exit(126);
  }
  ::close(out);
  ::close(err);
  ::close(in);
  int st = 0;
  EXPECT_EQ(::waitpid(pid, &st, 0), pid);
  Result r;
  r.status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
  r.out = ReadFile(out_path);
  r.err = ReadFile(err_path);
  return r;
}

TEST(AddedDescriptionCacheE2E, ACacheFileTooLargeToBeOneOfOursIsNotRead) {
  Home home;
  const std::string description = home.path() + "/gadgets.json";
  WriteFile(description, kGadgetsJson);
  LetTheFileSettle({description});
  ASSERT_EQ(RunKivo(home, {"spec", "add", description}).status, 0);
  const std::string cache = CacheFiles(home).at(0);
  // A cache of more than a gigabyte (its first records claiming all of it), made without
  // writing it: the run neither reads it nor runs out of memory, and writes a cache of use.
  const std::uint64_t size = (std::uint64_t{1} << 30) + 4096;
  const std::string bytes = ReadFile(cache);
  std::string head = bytes.substr(0, bytes.find('\n') + 1);
  head.append(reinterpret_cast<const char*>(&size), sizeof size);
  WriteFile(cache, head);
  ASSERT_EQ(::truncate(cache.c_str(), static_cast<off_t>(size)), 0);

  Result r;
  auto opened = OpenedDuring({description}, [&] { r = RunKivoWithMemory(home, {"gadget", "--help"}, rlim_t{512} << 20); });
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("List gadgets"), std::string::npos) << r.out;
  EXPECT_EQ(opened, std::set<std::string>{description});
  EXPECT_LT(fs::file_size(cache), std::uint64_t{1} << 20);
  opened = OpenedDuring({description}, [&] { r = RunKivo(home, {"gadget", "--help"}); });
  EXPECT_TRUE(opened.empty()) << "the cache written in its place is trusted";
}

TEST(AddedDescriptionCacheE2E, ADamagedCacheIsNotTrustedAndIsWrittenAgain) {
  Home home;
  const std::string description = home.path() + "/gadgets.json";
  WriteFile(description, kGadgetsJson);
  ASSERT_EQ(RunKivo(home, {"spec", "add", description}).status, 0);
  auto caches = CacheFiles(home);
  ASSERT_EQ(caches.size(), 1u);
  std::string bytes = ReadFile(caches[0]);
  const std::string from = "List gadgets", to = "List gizmos!";
  ASSERT_EQ(from.size(), to.size());
  const std::size_t at = bytes.find(from);
  ASSERT_NE(at, std::string::npos);
  bytes.replace(at, from.size(), to);
  WriteFile(caches[0], bytes);

  Result help = RunKivo(home, {"gadget", "--help"});
  ASSERT_EQ(help.status, 0) << help.err;
  EXPECT_NE(help.out.find("List gadgets"), std::string::npos) << help.out;
  EXPECT_EQ(help.out.find("List gizmos!"), std::string::npos) << help.out;
  // The next run writes it again from the description.
  Result again = RunKivo(home, {"gadget", "--help"});
  EXPECT_EQ(again.out, help.out);
  ASSERT_EQ(CacheFiles(home).size(), 1u);
  EXPECT_EQ(ReadFile(CacheFiles(home)[0]).find("List gizmos!"), std::string::npos);
}

TEST(AddedDescriptionCacheE2E, CommandsThatHoldNoAddedOperationsReadNoDescription) {
  Home home;
  // One description whose conversion warns, one that no longer reads.
  const std::string odd = home.path() + "/odd.yaml";
  WriteFile(odd, "openapi: 3.0.0\ninfo: {title: Odd, version: '1'}\npaths:\n"
                   "  /api/v1/odds/{oddId}/fields:\n    get: {responses: {'200': {description: ok}}}\n");
  const std::string broken = home.path() + "/broken.json";
  WriteFile(broken, R"({"openapi": "3.0.0", "info": {"title": "Broken", "version": "1"}, "paths":
      {"/api/v1/breaks": {"get": {"responses": {"200": {"description": "ok"}}}}}})");
  LetTheFileSettle({odd, broken});
  ASSERT_EQ(RunKivo(home, {"spec", "add", odd, broken}).status, 0);
  WriteFile(broken, "{\"paths\": [");
  const std::vector<std::string> watched = {odd, broken, CacheFiles(home).at(0), CacheFiles(home).at(1)};

  const std::vector<std::vector<std::string>> runs = {
      {"version"},         {"context", "ls"},          {"alias", "ls"},         {"spec", "ls"},
      {"completion", "bash"}, {"status"},              {"update", "--help"},    {"--json", "version"},
      {"__complete", "context", "use", ""},            {"__complete", "spec", "rm", ""},
      // A raw request dials a port of this machine where nothing listens.
      {"raw", "get", "v1/spaces", "--server", "http://127.0.0.1:9"}, {"raw", "--help"},
      {"__complete", "raw", "get", ""},
  };
  for (const auto& args : runs) {
    Result r;
    auto opened = OpenedDuring(watched, [&] { r = RunKivo(home, args); });
    EXPECT_TRUE(opened.empty()) << args[0] << " " << (args.size() > 1 ? args[1] : "") << " opened "
                                << ::testing::PrintToString(opened);
    for (const char* word : {"Warning", "left out", "spec rm"}) {
      EXPECT_EQ(r.err.find(word), std::string::npos) << args[0] << ": " << r.err;
    }
  }

  // The runs that can hold added commands load them, with what loading them says: the cache
  // stands for the description, which said its warning when it was added.
  Result help;
  auto opened = OpenedDuring(watched, [&] { help = RunKivo(home, {"--help"}); });
  EXPECT_EQ(help.status, 0) << help.err;
  EXPECT_TRUE(opened.contains(broken));
  EXPECT_FALSE(opened.contains(odd)) << "its cache stands for it";
  EXPECT_EQ(help.err.find("Warning, missing definition for path variable"), std::string::npos) << help.err;
  EXPECT_NE(help.err.find("Warning: added specification \"broken-1\" is left out"), std::string::npos) << help.err;

  // "spec get" reads the one description it shows.
  Result get;
  opened = OpenedDuring(watched, [&] { get = RunKivo(home, {"spec", "get", "odd-1"}); });
  EXPECT_EQ(get.status, 0) << get.err;
  EXPECT_NE(get.out.find("/api/v1/odds/{oddId}/fields"), std::string::npos) << get.out;
  EXPECT_FALSE(opened.contains(broken));
  EXPECT_EQ(get.err.find("left out"), std::string::npos) << get.err;
}

TEST(AddedDescriptionCacheE2E, AnAddedOperationNamedLikeAWrittenCommandGetsNoCommand) {
  Home home;
  const std::string description = home.path() + "/st.json";
  WriteFile(description, R"({"openapi": "3.0.0", "info": {"title": "St", "version": "1"}, "paths": {
      "/api/v1/versions": {"get": {"summary": "List versions", "responses": {"200": {"description": "ok"}}}},
      "/api/v1/widgets": {"get": {"summary": "List widgets", "responses": {"200": {"description": "ok"}}}}}})");
  Result add = RunKivo(home, {"spec", "add", description});
  ASSERT_EQ(add.status, 0) << add.err;
  EXPECT_EQ(add.err,
            "Warning: 1 operation of \"st-1\" gets no command: its command name starts with a command of kivo\n"
            "  GET /api/v1/versions: \"version\" is a command of kivo\n"
            "Added specification [\"st-1\"]\n");
  Result version = RunKivo(home, {"version"});
  EXPECT_EQ(version.status, 0) << version.err;
  EXPECT_TRUE(version.out.starts_with("version: ")) << version.out;
  // Said when the description was added, the warning is not said again by the runs that take
  // the commands from the cache, whether they list them or make one.
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {"--help"}, {"widget", "ls", "--help"}, {"tree"}, {"space", "ls", "--help"}}) {
    Result run = RunKivo(home, args);
    EXPECT_EQ(run.status, 0) << args[0] << ": " << run.err;
    EXPECT_EQ(run.err, "") << args[0];
    if (args[0] == "--help") {
      EXPECT_NE(run.out.find("\n  widget "), std::string::npos) << run.out;
    }
  }
  // A run that converts the changed description again says it again.
  std::string changed = ReadFile(description);
  changed.replace(changed.find("List widgets"), 12, "List widgets!");
  WriteFile(description, changed);
  Result again = RunKivo(home, {"widget", "ls", "--help"});
  EXPECT_EQ(again.status, 0) << again.err;
  EXPECT_EQ(again.err, "Warning: GET /api/v1/versions of added specification \"st-1\" gets no command: \"version\" "
                       "is a command of kivo\n");
}

// Runs whose words reach no added command (the root's help, a built-in command) take what they
// show of the added commands from the head of each cache: a cache cut right after that head
// serves them as it stands, and only a run of an added command finds it short and writes it
// again from the description.
TEST(AddedDescriptionCacheE2E, RunsThatReachNoAddedCommandReadOnlyTheHeadOfTheCache) {
  Home home;
  const std::string description = home.path() + "/gadgets.json";
  WriteFile(description, kGadgetsJson);
  ASSERT_EQ(RunKivo(home, {"spec", "add", description}).status, 0);
  LetTheFileSettle({description});
  const Result help = RunKivo(home, {"--help"});
  const Result builtin = RunKivo(home, {"space", "ls", "--help"});
  ASSERT_EQ(help.status, 0) << help.err;
  ASSERT_NE(help.out.find("\n  gadget "), std::string::npos) << help.out;
  ASSERT_EQ(CacheFiles(home).size(), 1u);
  const std::string cache = CacheFiles(home)[0];
  const std::string whole = ReadFile(cache);

  // The head: the magic line, the size of the part that places the operations, then the size of
  // everything up to the end of the listing.
  const std::size_t magic = whole.find('\n') + 1;
  ASSERT_GE(whole.size(), magic + 16);
  std::uint64_t listing_end = 0;
  std::memcpy(&listing_end, whole.data() + magic + 8, sizeof listing_end);
  ASSERT_GT(listing_end, magic + 16);
  ASSERT_LT(listing_end, whole.size());
  const std::string head = whole.substr(0, listing_end);
  WriteFile(cache, head);
  // The listing index of the caches as they were stands no more for the one cut, and the root's
  // listing writes it again: everything else stays as it is.
  const std::string index = home.path() + "/.kivo/.specs-cache/index";
  const auto before = SnapshotBut(home, index);
  for (const auto& [args, want] : {std::pair{std::vector<std::string>{"--help"}, &help},
                                   std::pair{std::vector<std::string>{"space", "ls", "--help"}, &builtin}}) {
    Result r;
    auto opened = OpenedDuring({description}, [&] { r = RunKivo(home, args); });
    EXPECT_EQ(r.status, want->status) << args[0];
    EXPECT_EQ(r.out, want->out) << args[0];
    EXPECT_EQ(r.err, want->err) << args[0];
    EXPECT_TRUE(opened.empty()) << args[0] << ": the description was read";
    EXPECT_EQ(SnapshotBut(home, index), before) << args[0] << ": the configuration folder changed";
  }

  const Result own = RunKivo(home, {"gadget", "ls", "--help"});
  EXPECT_EQ(own.status, 0) << own.err;
  EXPECT_NE(own.out.find("List gadgets"), std::string::npos) << own.out;
  EXPECT_EQ(ReadFile(cache).size(), whole.size()) << "the run that converted writes the cache whole";
}

// A run below a built-in command reads only the head of each cache, also where the listings
// cannot serve the root's help (two descriptions with a command of the same name, one with a
// command under another built-in command): what it shows is what it shows with none added, and
// only a run under the word of an added operation reads that description's records.
TEST(AddedDescriptionCacheE2E, RunsBelowABuiltInCommandOfAnotherWordReadOnlyTheHeadsOfTheCaches) {
  Home home, none;
  const std::vector<std::string> files =
      AddOnePostDescriptions(home, {{"Ta", "/api/v1/widgets/actions/spin", "Spin widgets"},
                                    {"Tb", "/api/v1/widgets/actions/turn", "Turn widgets"},
                                    {"Tc", "/api/v1/users/actions/frob", "Frob users"}});
  ASSERT_EQ(CacheFiles(home).size(), 3u);
  // Each cache cut after its head: a run that needs a record must read its description.
  for (const std::string& cache : CacheFiles(home)) {
    const std::string whole = ReadFile(cache);
    std::uint64_t listing_end = 0;
    std::memcpy(&listing_end, whole.data() + whole.find('\n') + 1 + 8, sizeof listing_end);
    ASSERT_LT(listing_end, whole.size());
    WriteFile(cache, whole.substr(0, listing_end));
  }
  const auto before = Snapshot(home);
  for (const std::vector<std::string>& args : {std::vector<std::string>{"space", "ls", "--help"},
                                               std::vector<std::string>{"space", "--help"},
                                               std::vector<std::string>{"item", "ls", "--help"}}) {
    Result r;
    auto opened = OpenedDuring(files, [&] { r = RunKivo(home, args); });
    const Result want = RunKivo(none, args);
    EXPECT_EQ(r.status, want.status) << args[0];
    EXPECT_EQ(r.out, want.out) << args[0];
    EXPECT_EQ(r.err, want.err) << args[0];
    EXPECT_TRUE(opened.empty()) << args[0] << ": read " << ::testing::PrintToString(opened);
    EXPECT_EQ(Snapshot(home), before) << args[0] << ": the configuration folder changed";
  }
  // Under the built-in command that an added operation joins, it is there.
  const Result users = RunKivo(home, {"user", "--help"});
  EXPECT_EQ(users.status, 0) << users.err;
  EXPECT_NE(users.out.find("\n  frob "), std::string::npos) << users.out;
}

// The root's help made from the listings of several caches is the one made from the
// descriptions themselves, also where the listings cannot stand for them: two descriptions with
// a command of the same name, and a description with commands under a built-in one.
TEST(AddedDescriptionCacheE2E, RootHelpFromTheListingsIsTheSameAsFromTheDescriptions) {
  // Each description is registered under its title.
  const auto description = OnePostDescription;
  struct Case {
    std::string title;
    std::vector<std::string> descriptions;
    std::string shown;  // a line of the root's help that the added commands make
  };
  const std::vector<Case> cases = {
      {"two apart",
       {description("Ta", "/api/v1/widgets/actions/spin", "Spin widgets"),
        description("Tb", "/api/v1/gizmos/actions/turn", "Turn gizmos")},
       "\n  gizmo "},
      {"one name shared",
       {description("Ta", "/api/v1/widgets/actions/spin", "Spin widgets"),
        description("Tb", "/api/v1/widgets/actions/turn", "Turn widgets")},
       "\n  widget "},
      {"under a built-in command",
       {description("Ta", "/api/v1/spaces/actions/frob", "Frob spaces"),
        description("Tb", "/api/v1/gizmos/actions/turn", "Turn gizmos")},
       "\n  gizmo "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    Home files_home;
    Home direct, cached;
    std::vector<std::string> add = {"spec", "add"};
    for (std::size_t i = 0; i < c.descriptions.size(); ++i) {
      const std::string path = files_home.path() + "/d" + std::to_string(i) + ".json";
      WriteFile(path, c.descriptions[i]);
      add.push_back(path);
    }
    ASSERT_EQ(RunKivo(cached, add).status, 0);
    // The same registrations with no room for a cache.
    WriteFile(direct.path() + "/.kivo/specs.yml", ReadFile(cached.path() + "/.kivo/specs.yml"));
    WriteFile(direct.path() + "/.kivo/.specs-cache", "");
    LetTheFileSettle(std::vector<std::string>(add.begin() + 2, add.end()));
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"--help"}, std::vector<std::string>{"space", "--help"},
          std::vector<std::string>{"space", "frob", "--help"}, std::vector<std::string>{"gizmoz"}}) {
      const Result want = RunKivo(direct, args);
      const Result got = RunKivo(cached, args);
      EXPECT_EQ(got.status, want.status) << args[0];
      EXPECT_EQ(got.out, want.out) << args[0];
      EXPECT_EQ(got.err, want.err) << args[0];
    }
    // What was compared holds the added commands.
    const Result help = RunKivo(cached, {"--help"});
    EXPECT_NE(help.out.find(c.shown), std::string::npos) << help.out;
  }
}

}  // namespace
}  // namespace kivo::e2e

namespace kivo::e2e {
namespace {

// Two path parameters of a type other than text (a line of the verbose level each) and one
// without a definition (a warning on every run).
constexpr const char* kKnobsYaml = R"(openapi: 3.0.0
info: {title: Knobs, version: "1"}
paths:
  /api/v1/knobs/{knobId}/turns/{turnId}:
    get:
      summary: Show a turn
      parameters:
        - {name: knobId, in: path, required: true, schema: {type: integer}}
      responses: {'200': {description: ok}}
  /api/v1/knobs/{knobId}:
    delete:
      summary: Remove a knob
      parameters:
        - {name: knobId, in: path, required: true, schema: {type: number}}
      responses: {'200': {description: ok}}
)";

// What the conversion of a description says is said by the run that converts it: "spec add", and
// a later run that finds no cache it can use, with and without --verbose (the verbose lines only
// with it), on standard error, in their order. A run that takes the commands from the cache says
// none of it, and all else alike.
// Once the root's listing has been made from the descriptions, the runs that reach no added
// command take what they show of them from one index beside the caches: the root's help and a
// run below another built-in command open no description and no cache, and show what they show
// from the descriptions themselves, also where commands of several descriptions share a name or
// join a built-in one. A description edited, one removed and a cache written anew are each
// seen by the next run.
TEST(AddedDescriptionCacheE2E, RunsThatReachNoAddedCommandReadOneIndexWhileTheDescriptionsStayAsTheyWere) {
  const auto description = OnePostDescription;
  Home cached, direct, none;
  const std::vector<std::string> files =
      AddOnePostDescriptions(cached, {{"Ta", "/api/v1/widgets/actions/spin", "Spin widgets"},
                                      {"Tb", "/api/v1/widgets/actions/turn", "Turn widgets"},
                                      {"Tc", "/api/v1/users/actions/frob", "Frob users"},
                                      {"Td", "/api/v1/gizmos/actions/turn", "Turn gizmos"}});
  // The same registrations with no room for a cache: every run reads the descriptions.
  auto same_registry = [&] {
    WriteFile(direct.path() + "/.kivo/specs.yml", ReadFile(cached.path() + "/.kivo/specs.yml"));
  };
  same_registry();
  WriteFile(direct.path() + "/.kivo/.specs-cache", "");
  auto expect_as = [](const Result& got, const Result& want, const std::string& what) {
    EXPECT_EQ(got.status, want.status) << what;
    EXPECT_EQ(got.out, want.out) << what;
    EXPECT_EQ(got.err, want.err) << what;
  };
  ASSERT_EQ(RunKivo(cached, {"--help"}).status, 0);  // makes the index
  const std::string index = cached.path() + "/.kivo/.specs-cache/index";
  ASSERT_TRUE(fs::exists(index));
  std::vector<std::string> watched = files;
  for (const std::string& cache : CacheFiles(cached)) watched.push_back(cache);
  ASSERT_EQ(watched.size(), 8u);
  const auto folder = Snapshot(cached);
  for (const auto& [args, base] : {std::pair{std::vector<std::string>{"--help"}, &direct},
                                   std::pair{std::vector<std::string>{"space", "ls", "--help"}, &none},
                                   std::pair{std::vector<std::string>{"item", "--help"}, &none}}) {
    Result got;
    const auto opened = OpenedDuring(watched, [&] { got = RunKivo(cached, args); });
    EXPECT_TRUE(opened.empty()) << args[0] << ": read " << ::testing::PrintToString(opened);
    expect_as(got, RunKivo(*base, args), args[0]);
  }
  EXPECT_EQ(Snapshot(cached), folder) << "a run from the index writes nothing";
  const Result help = RunKivo(cached, {"--help"});
  for (const char* shown : {"\n  widget ", "\n  gizmo ", "\n  user "})
    EXPECT_NE(help.out.find(shown), std::string::npos) << shown << help.out;
  // Below the built-in command that an added operation joins, the descriptions are read.
  const Result users = RunKivo(cached, {"user", "--help"});
  EXPECT_NE(users.out.find("\n  frob "), std::string::npos) << users.out;

  // What the next root's listing shows after each change, beside the descriptions themselves.
  const std::function<void()> changes[] = {
      [&] {
        WriteFile(files[3], description("Td", "/api/v1/gadgets/actions/turn", "Turn gadgets"));
        LetTheFileSettle({files[3]});
      },
      [&] {
        ASSERT_EQ(RunKivo(cached, {"spec", "rm", "tb-1"}).status, 0);
      },
      [&] {
        const std::string cache = CacheFiles(cached).at(0);
        WriteFile(cache, ReadFile(cache));
      },
  };
  for (std::size_t i = 0; i < std::size(changes); ++i) {
    SCOPED_TRACE(i);
    changes[i]();
    same_registry();
    expect_as(RunKivo(cached, {"--help"}), RunKivo(direct, {"--help"}), "--help after the change");
    expect_as(RunKivo(cached, {"--help"}), RunKivo(direct, {"--help"}), "--help from the index made again");
  }
  const Result changed = RunKivo(cached, {"--help"});
  EXPECT_NE(changed.out.find("\n  gadget "), std::string::npos) << changed.out;
  EXPECT_EQ(changed.out.find("\n  gizmo "), std::string::npos) << changed.out;
}

TEST(AddedDescriptionCacheE2E, WhatTheConversionSaidIsSaidWhereItConvertsAndNotFromTheCache) {
  Home direct, cached;
  const std::string description = cached.path() + "/knobs.yaml";
  WriteFile(description, kKnobsYaml);
  LetTheFileSettle({description});
  const std::string warning =
      "Warning, missing definition for path variable: turnId (/api/v1/knobs/{knobId}/turns/{turnId})\n";
  Result add = RunKivo(cached, {"spec", "add", description});
  ASSERT_EQ(add.status, 0) << add.err;
  EXPECT_EQ(add.err, warning + "Added specification [\"knobs-1\"]\n");
  WriteFile(direct.path() + "/.kivo/specs.yml", ReadFile(cached.path() + "/.kivo/specs.yml"));
  WriteFile(direct.path() + "/.kivo/.specs-cache", "");  // no room for a cache: converted every run
  ASSERT_EQ(CacheFiles(cached).size(), 1u);
  const std::string cache = CacheFiles(cached)[0];
  const std::string whole = ReadFile(cache);

  const std::vector<std::vector<std::string>> runs = {
      {"space", "ls", "--verbose", "--server-type", "cloud"},
      {"space", "ls", "--server-type", "cloud"},
      {"--help"},
  };
  std::vector<Result> want;
  for (const auto& args : runs) want.push_back(RunKivo(direct, args));
  const std::string verbose_lines =
      "unsupported path-parameter type float64 treated as string\n"
      "unsupported path-parameter type int treated as string\n";
  ASSERT_NE(want[0].err.find(warning), std::string::npos) << want[0].err;
  ASSERT_NE(want[0].err.find(verbose_lines), std::string::npos) << want[0].err;
  ASSERT_NE(want[1].err.find(warning), std::string::npos) << want[1].err;
  ASSERT_EQ(want[1].err.find("unsupported path-parameter type"), std::string::npos) << want[1].err;

  auto without_conversion = [&](std::string err) {
    for (const std::string& said : {warning, verbose_lines}) {
      if (auto at = err.find(said); at != std::string::npos) err.erase(at, said.size());
    }
    return err;
  };
  std::set<std::string> opened = OpenedDuring({description}, [&] {
    for (std::size_t i = 0; i < runs.size(); ++i) {
      const Result got = RunKivo(cached, runs[i]);
      EXPECT_EQ(got.status, want[i].status) << runs[i][0];
      EXPECT_EQ(got.out, want[i].out) << runs[i][0];
      EXPECT_EQ(got.err, without_conversion(want[i].err)) << runs[i][0];
    }
  });
  EXPECT_TRUE(opened.empty()) << "the description was read";
  EXPECT_EQ(ReadFile(cache), whole);

  // A cache of the form before this one (its version line) is of no use: the run converts the
  // description, says what converting says and writes the cache in the form of today.
  const std::size_t magic = whole.find('\n') + 1;
  const std::string old_magic = "kivo added-description cache 5\n";
  ASSERT_EQ(magic, old_magic.size());
  WriteFile(cache, old_magic + whole.substr(magic));
  Result reconverted;
  opened = OpenedDuring({description}, [&] { reconverted = RunKivo(cached, runs[0]); });
  EXPECT_EQ(opened, std::set<std::string>{description});
  EXPECT_EQ(reconverted.status, want[0].status);
  EXPECT_EQ(reconverted.out, want[0].out);
  EXPECT_EQ(reconverted.err, want[0].err);
  EXPECT_EQ(ReadFile(cache), whole);
  EXPECT_EQ(RunKivo(cached, runs[0]).err, without_conversion(want[0].err));
}

}  // namespace
}  // namespace kivo::e2e
