// Many runs at once on one configuration folder, as scripts start them: every change that a run
// reports made is in the file afterwards, and the file is whole, also when some of the runs are
// killed at moments a seeded random picks.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <future>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "platform/yaml/yaml.h"
#include "tests/e2e/e2e.h"
#include "tests/fakes/fake_engine.h"
#include "tests/fakes/http_server.h"
#include "tests/fakes/missing_peer.h"
#include "tests/net/peers.h"

namespace kivo::e2e {
namespace {

constexpr int kRuns = 40;

struct Outcome {
  Result result;
  bool killed = false;  // ended by the test's SIGKILL
};

// Starts a run for every element of `args` at once and waits for each. With `seed`, some runs
// are killed while they work: each time a run ends, another that has not ended yet is picked by
// the seeded random and, one time in three, killed at that moment.
std::vector<Outcome> RunAtOnce(const Home& home, const std::vector<std::vector<std::string>>& args,
                               std::optional<uint32_t> seed = std::nullopt) {
  std::vector<std::unique_ptr<KivoProcess>> runs;
  for (const auto& a : args) runs.push_back(std::make_unique<KivoProcess>(home, a));
  std::mt19937 random(seed.value_or(0));
  std::vector<Outcome> out(runs.size());
  std::vector<bool> finished(runs.size(), false);
  for (size_t i = 0; i < runs.size(); ++i) {
    if (finished[i]) continue;
    out[i].result = runs[i]->Finish(120);
    finished[i] = true;
    if (!seed) continue;
    std::vector<size_t> open;
    for (size_t j = i + 1; j < runs.size(); ++j) {
      if (!finished[j]) open.push_back(j);
    }
    if (open.empty() || random() % 3 != 0) continue;
    size_t victim = open[random() % open.size()];
    runs[victim]->Signal(SIGKILL);
  }
  for (Outcome& o : out) o.killed = o.result.status == 128 + SIGKILL;
  return out;
}

// Each run either did its work and said so, or was killed by the test; the runs that were not
// killed are the ones whose changes must all be there.
void ExpectDoneOrKilled(const std::vector<Outcome>& outcomes) {
  for (size_t i = 0; i < outcomes.size(); ++i) {
    if (outcomes[i].killed) continue;
    EXPECT_EQ(outcomes[i].result.status, 0) << "run " << i << ": " << outcomes[i].result.err;
  }
}

// The file parses as YAML; its top-level map (or the map under `under`) holds exactly the keys
// that must be there, plus any of those that may be.
void ExpectWholeWithKeys(const std::string& path, const std::vector<std::string>& under,
                         const std::vector<std::string>& must, const std::vector<std::string>& may) {
  SCOPED_TRACE(path);
  const std::string text = ReadFile(path);
  auto doc = yaml::Parse(text);
  ASSERT_TRUE(doc) << doc.error().message() << "\n" << text;
  const yaml::Value* node = &*doc;
  for (const std::string& key : under) {
    node = node->Find(key);
    ASSERT_TRUE(node && node->is_map()) << "no map under " << key << " in\n" << text;
  }
  if (must.empty() && node->is_null()) return;
  ASSERT_TRUE(node->is_map()) << text;
  std::set<std::string> keys;
  for (size_t i = 0; i < node->size(); ++i) keys.insert(node->key(i).text());
  for (const std::string& k : must) EXPECT_TRUE(keys.contains(k)) << k << " is missing";
  std::set<std::string> allowed(must.begin(), must.end());
  allowed.insert(may.begin(), may.end());
  for (const std::string& k : keys) EXPECT_TRUE(allowed.contains(k)) << k << " should not be there";
}

// The names of the runs that were not killed, and of those that were.
std::pair<std::vector<std::string>, std::vector<std::string>> Split(const std::vector<Outcome>& outcomes,
                                                                    const std::vector<std::string>& names) {
  std::vector<std::string> done, killed;
  for (size_t i = 0; i < outcomes.size(); ++i) (outcomes[i].killed ? killed : done).push_back(names[i]);
  return {done, killed};
}

std::string Name(const char* prefix, int i) { return prefix + std::to_string(i); }

// A small description whose title and version name its registration.
std::string WriteDescription(const Home& home, int i) {
  const std::string path = home.path() + "/d" + std::to_string(i) + ".json";
  WriteFile(path, R"({"openapi":"3.0.0","info":{"title":"api )" + std::to_string(i) +
                      R"(","version":"1"},)"
                      R"("paths":{"/widgets":{"get":{"operationId":"listWidgets","responses":{"200":{"description":"ok"}}}}}})");
  return path;
}

// The seeds the kill runs use: none (every run completes), and two fixed ones.
const std::optional<uint32_t> kSeeds[] = {std::nullopt, 7u, 1234u};
std::string SeedName(const std::optional<uint32_t>& seed) {
  return seed ? "seed " + std::to_string(*seed) : std::string("no kills");
}

TEST(OverlappingRunsE2E, SpecAddsAndRemovesAtOnceAllLand) {
  for (const auto& seed : kSeeds) {
    SCOPED_TRACE(SeedName(seed));
    Home home;
    std::vector<std::vector<std::string>> adds;
    std::vector<std::string> names;
    for (int i = 0; i < kRuns; ++i) {
      adds.push_back({"spec", "add", WriteDescription(home, i)});
      names.push_back("api-" + std::to_string(i) + "-1");
    }
    auto added = RunAtOnce(home, adds, seed);
    ExpectDoneOrKilled(added);
    for (size_t i = 0; i < added.size(); ++i) {
      if (!added[i].killed) {
        EXPECT_EQ(added[i].result.err, "Added specification [\"" + names[i] + "\"]\n");
      }
    }
    auto [done, killed] = Split(added, names);
    const std::string specs = home.path() + "/.kivo/specs.yml";
    ExpectWholeWithKeys(specs, {}, done, killed);

    // Every registered one removed at once: none is left.
    Result listed = RunKivo(home, {"spec", "ls"});
    ASSERT_EQ(listed.status, 0) << listed.err;
    auto present = yaml::Parse(ReadFile(specs));
    ASSERT_TRUE(present);
    std::vector<std::vector<std::string>> removes;
    std::vector<std::string> removed_names;
    for (size_t i = 0; i < present->size(); ++i) {
      removed_names.push_back(present->key(i).text());
      removes.push_back({"spec", "rm", removed_names.back()});
    }
    auto removed = RunAtOnce(home, removes, seed);
    ExpectDoneOrKilled(removed);
    auto kept = Split(removed, removed_names).second;
    ExpectWholeWithKeys(specs, {}, {}, kept);
  }
}

TEST(OverlappingRunsE2E, ContextsAndAliasesMadeAtOnceAllLand) {
  for (const auto& seed : kSeeds) {
    SCOPED_TRACE(SeedName(seed));
    Home home;
    std::vector<std::vector<std::string>> args;
    std::vector<std::string> contexts, aliases;
    for (int i = 0; i < kRuns; ++i) {
      contexts.push_back(Name("c", i));
      args.push_back({"context", "create", contexts.back(), "--server", "https://127.0.0.1:9"});
      aliases.push_back(Name("a", i));
      args.push_back({"alias", "add", aliases.back(), "item ls"});
    }
    auto outcomes = RunAtOnce(home, args, seed);
    ExpectDoneOrKilled(outcomes);
    std::vector<Outcome> of_contexts, of_aliases;
    for (size_t i = 0; i < outcomes.size(); ++i) (i % 2 ? of_aliases : of_contexts).push_back(outcomes[i]);
    auto [made, maybe] = Split(of_contexts, contexts);
    ExpectWholeWithKeys(home.path() + "/.kivo/contexts.yml", {"contexts"}, made, maybe);
    auto [added, perhaps] = Split(of_aliases, aliases);
    Result listed = RunKivo(home, {"alias", "ls"});
    ASSERT_EQ(listed.status, 0) << listed.err;
    for (const std::string& a : added) EXPECT_TRUE(Contains(listed.out, a)) << a << " is missing:\n" << listed.out;
  }
}

// A run that finds the lock held waits for a bounded time and then says which file it could not
// lock; the file is left as it was.
TEST(OverlappingRunsE2E, ARunWaitsForAHeldLockOnlySoLongAndNamesTheFile) {
  Home home;
  const std::string specs = home.path() + "/.kivo/specs.yml";
  WriteFile(specs, "kept: /x.json\n");
  const std::string lock_path = home.path() + "/.kivo/.specs.yml.lock";
  int fd = ::open(lock_path.c_str(), O_RDWR | O_CREAT, 0600);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::flock(fd, LOCK_EX), 0);
  Result r = RunKivo(home, {"spec", "add", WriteDescription(home, 1)});
  ::close(fd);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "Error: failed to add specs: could not lock '" + specs + "': another run has held its lock '" + lock_path +
                       "' for 10 seconds\n");
  EXPECT_EQ(ReadFile(specs), "kept: /x.json\n");
}

// Tokens fetched by many runs at once for many clients: the cache keeps every one.
TEST(OverlappingRunsE2E, TokensCachedAtOnceAllLand) {
  fakes::HttpServer server;
  server.Reply("POST", "/oauth/token",
               fakes::FakeResponse::Json(200, R"({"access_token":"t","token_type":"Bearer","expires_in":3600})"));
  server.Reply("GET", "/api/v1/items", fakes::FakeResponse::Json(200, R"({"data":[],"links":{}})"));
  for (const auto& seed : kSeeds) {
    SCOPED_TRACE(SeedName(seed));
    Home home;
    std::string contexts = "contexts:\n";
    std::vector<std::vector<std::string>> args;
    for (int i = 0; i < kRuns; ++i) {
      contexts += "  " + Name("c", i) + ":\n    server: " + server.base_url() + "\n    server-type: cloud\n" +
                  "    oauth-client-id: " + Name("id", i) + "\n    oauth-client-secret: s\n";
      args.push_back({"raw", "get", "v1/items", "--context", Name("c", i)});
    }
    WriteFile(home.path() + "/.kivo/contexts.yml", contexts);
    auto outcomes = RunAtOnce(home, args, seed);
    ExpectDoneOrKilled(outcomes);
    size_t done = 0;
    for (const Outcome& o : outcomes) done += !o.killed;
    auto cache = yaml::Parse(ReadFile(home.path() + "/.kivo/cache.yml"));
    ASSERT_TRUE(cache) << cache.error().message();
    ASSERT_TRUE(cache->is_map());
    EXPECT_GE(cache->size(), done);
    EXPECT_LE(cache->size(), outcomes.size());
  }
}

// Apps made by name by many runs at once: the name of each is kept with its id.
TEST(OverlappingRunsE2E, AppNamesMappedAtOnceAllLand) {
  fakes::FakeEngine engine;
  for (const auto& seed : kSeeds) {
    SCOPED_TRACE(SeedName(seed));
    Home home;
    const std::string script = home.path() + "/s.kas";
    WriteFile(script, "LOAD 1 AS x AUTOGENERATE 1;");
    std::vector<std::vector<std::string>> args;
    std::vector<std::string> names;
    for (int i = 0; i < kRuns; ++i) {
      names.push_back(Name("App", i) + (seed ? "-" + std::to_string(*seed) : std::string()));
      args.push_back(With({"app", "script", "set", script, "--app", names.back()},
                          ServerFlags(engine.Url("/app/engineData"), "engine")));
    }
    auto outcomes = RunAtOnce(home, args, seed);
    ExpectDoneOrKilled(outcomes);
    auto [done, killed] = Split(outcomes, names);
    auto known = yaml::Parse(ReadFile(home.path() + "/.kivo/knownApps.yml"));
    ASSERT_TRUE(known) << known.error().message();
    ASSERT_TRUE(known->is_map() && known->size() == 1) << ReadFile(home.path() + "/.kivo/knownApps.yml");
    ExpectWholeWithKeys(home.path() + "/.kivo/knownApps.yml", {known->key(0).text()}, done, killed);
  }
}

// Login cookies that many runs get at once from one on-premise server, each its own: the
// server's cookie store keeps every one, and the cookies a run did not touch stay as they were.
TEST(OverlappingRunsE2E, CookiesSavedAtOnceAllLand) {
  fakes::HttpServer server;
  std::atomic<int> answered{0};
  server.Route("GET", "/zam/about", [&answered](const fakes::RecordedRequest&) {
    fakes::FakeResponse r = fakes::FakeResponse::Json(200, R"({"id":"x"})");
    r.headers.push_back({"Set-Cookie", Name("c", answered++) + "=v; Path=/"});
    return r;
  });
  const std::string store = "/.kivo/.cookiestore/.cookiestore-127.0.0.1_" + std::to_string(server.port());
  for (const auto& seed : kSeeds) {
    SCOPED_TRACE(SeedName(seed));
    Home home;
    WriteFile(home.path() + store, R"([{"name":"kept","value":"k","quoted":false}])" "\n");
    answered = 0;
    std::vector<std::vector<std::string>> args(
        kRuns, {"raw", "get", "zam/about", "--server", server.base_url(), "--server-type", "windows"});
    auto outcomes = RunAtOnce(home, args, seed);
    ExpectDoneOrKilled(outcomes);
    size_t done = 0;
    for (const Outcome& o : outcomes) done += !o.killed;
    auto saved = nlohmann::json::parse(ReadFile(home.path() + store), nullptr, false);
    ASSERT_TRUE(saved.is_array()) << ReadFile(home.path() + store);
    std::set<std::string> names;
    for (const auto& c : saved) names.insert(c.value("name", ""));
    EXPECT_TRUE(names.contains("kept"));
    // Every run that was not killed saved its cookie; a killed one may have.
    EXPECT_GE(names.size(), done + 1) << saved.dump();
    EXPECT_LE(names.size(), static_cast<size_t>(answered) + 1) << saved.dump();
    EXPECT_EQ(names.size(), saved.size()) << "a cookie saved twice: " << saved.dump();
  }
}

// A run that got its answer while another changed the cookie store saves only its own change:
// the cookie the server dropped for it goes, the one it got comes, and the other run's new one
// stays.
TEST(OverlappingRunsE2E, ACookieStoreChangedMeanwhileKeepsTheOtherRunsCookies) {
  fakes::HttpServer server;
  std::promise<void> other_done;
  auto released = other_done.get_future().share();
  server.Route("GET", "/zam/about", [released](const fakes::RecordedRequest& r) {
    fakes::FakeResponse answer = fakes::FakeResponse::Json(200, R"({"id":"x"})");
    if (r.target.find("who=first") != std::string::npos) {
      released.wait_for(std::chrono::seconds(60));
      answer.headers.push_back({"Set-Cookie", "kept=; Path=/; Max-Age=0"});
      answer.headers.push_back({"Set-Cookie", "first=1; Path=/"});
    } else {
      answer.headers.push_back({"Set-Cookie", "second=2; Path=/"});
    }
    return answer;
  });
  Home home;
  const std::string store =
      home.path() + "/.kivo/.cookiestore/.cookiestore-127.0.0.1_" + std::to_string(server.port());
  WriteFile(store, R"([{"name":"kept","value":"k","quoted":false}])" "\n");
  const std::vector<std::string> on_premise = {"--server", server.base_url(), "--server-type", "windows"};
  KivoProcess first(home, With({"raw", "get", "zam/about", "--query", "who=first"}, on_premise));
  // The first run has read the store and waits for its answer.
  ASSERT_TRUE(server.WaitForRequests(1, std::chrono::seconds(60)));
  Result second = RunKivo(home, With({"raw", "get", "zam/about", "--query", "who=second"}, on_premise));
  other_done.set_value();
  Result done = first.Finish(60);
  ASSERT_EQ(second.status, 0) << second.err;
  ASSERT_EQ(done.status, 0) << done.err;
  auto saved = nlohmann::json::parse(ReadFile(store), nullptr, false);
  ASSERT_TRUE(saved.is_array()) << ReadFile(store);
  std::set<std::string> names;
  for (const auto& c : saved) names.insert(c.value("name", ""));
  EXPECT_EQ(names, (std::set<std::string>{"first", "second"})) << saved.dump();
}

// A folder in the place of the cookie store cannot be replaced: the warning names the temporary
// file that could not be renamed over it, and the run still succeeds.
TEST(OverlappingRunsE2E, AFailedRenameNamesTheTemporary) {
  fakes::HttpServer server;
  fakes::FakeResponse answer = fakes::FakeResponse::Json(200, R"({"id":"x"})");
  answer.headers.push_back({"Set-Cookie", "sid=login; Path=/"});
  server.Reply("GET", "/zam/about", answer);
  Home home;
  const std::string folder = home.path() + "/.kivo/.cookiestore";
  const std::string store = folder + "/.cookiestore-127.0.0.1_" + std::to_string(server.port());
  std::filesystem::create_directories(store);
  Result r = RunKivo(home, {"raw", "get", "zam/about", "--server", server.base_url(), "--server-type", "windows"});
  EXPECT_EQ(r.status, 0) << r.err;
  // The temporary is the file's name with a dot before it and a random tag after it.
  const std::string head = "rename " + folder + "/..cookiestore-127.0.0.1_" + std::to_string(server.port()) + ".kivo-";
  const size_t at = r.err.find(head);
  ASSERT_NE(at, std::string::npos) << r.err;
  EXPECT_EQ(r.err.substr(at + head.size() + 16, store.size() + 20), " " + store + ": is a directory\n") << r.err;
}

// Files uploaded resumably by many runs at once: the store of started uploads keeps each.
TEST(OverlappingRunsE2E, ResumableUploadsAtOnceAllLand) {
  if (access(kModules, F_OK) != 0 || access("/usr/bin/node", X_OK) != 0) {
    KIVO_PEER_MISSING("the tus server peer is not installed (run scripts/test-peers.sh): " << kModules);
  }
  const int port = net::testing::FreePort();
  const std::string base = "http://127.0.0.1:" + std::to_string(port);
  fakes::TempDir uploads, logs;
  net::testing::Peer peer;
  ASSERT_TRUE(peer.Start({"/usr/bin/node", KIVO_SOURCE_DIR "/tests/peers/tus_server.mjs", std::to_string(port),
                          uploads.path(), kModules, logs.path() + "/requests.jsonl"},
                         port, "listening\n"))
      << "the tus server did not start";
  for (const auto& seed : kSeeds) {
    SCOPED_TRACE(SeedName(seed));
    Home home;
    std::vector<std::vector<std::string>> args;
    for (int i = 0; i < kRuns; ++i) {
      const std::string file = home.path() + "/f" + std::to_string(i) + ".bin";
      WriteFile(file, std::string(1000 + i, 'x'));
      args.push_back(With({"data-file", "create", "--name", Name("f", i), "--file", file, "--resumable"},
                          CloudFlags(base)));
    }
    auto outcomes = RunAtOnce(home, args, seed);
    ExpectDoneOrKilled(outcomes);
    size_t uploaded = 0;
    for (const Outcome& o : outcomes) uploaded += !o.killed;
    auto store = yaml::Parse(ReadFile(home.path() + "/.kivo/.tus-store.yaml"));
    ASSERT_TRUE(store) << store.error().message();
    const yaml::Value* entries = store->Find("entries");
    ASSERT_TRUE(entries && entries->is_map());
    EXPECT_GE(entries->size(), uploaded);
    EXPECT_LE(entries->size(), outcomes.size());
  }
}

}  // namespace
}  // namespace kivo::e2e
