// Every YAML file the program writes reads back, through the program's own reader, as the
// values that were written, whatever the texts hold.
#include <algorithm>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "internal/boot/boot.h"
#include "internal/commands/engine/engineutils/appfolder.h"
#include "internal/configuration/aliases.h"
#include "internal/dynconf/context.h"
#include "net/tus/tus.h"
#include "tests/internal/envutil/home_fixture.h"

namespace kivo::testing {
namespace {

// Texts a plain YAML scalar cannot hold as they are.
const std::vector<std::string>& HostileTexts() {
  // Covers line breaks, control characters, Unicode line separators, a byte that is not UTF-8, and
  // words or punctuation that YAML would read as something other than a string. The literal before
  // "b" is split because a hex escape takes in every hex digit that follows, and b is one. Being
  // static, the list keeps one order, which lets the tests walk it again.
  static const std::vector<std::string> texts = {
      "\r", "ends in CR\r", "two\r\nlines", "x\ny", "tab\there", "\x01\x1f\x7f", "\xef\xbf\xbf", "\xef\xbf\xbe",
      "a\xe2\x80\xa8" "b", "\xc2\x85", "\xf0\x9f\x98\x80", " lead", "trail ", "null", "true", "0x10", "yes",
      "- item", "key: value", "# note", "'single'", "\"double\"", "\xff not utf-8", "plain"};
  return texts;
}

class FilesRoundTrip : public HomeTest {};

TEST_F(FilesRoundTrip, ContextsAndCache) {
  int i = 0;
  // Contexts pile up in one file, so each round also rereads those of earlier rounds, and a text
  // that broke the file would stop the test there.
  for (const auto& t : HostileTexts()) {
    std::string name = "c" + std::to_string(i++);
    dynconf::Map props{{"server", dynconf::Value("https://127.0.0.1:9")},
                       {"comment", dynconf::Value(t)},
                       {"headers", dynconf::Value(dynconf::Map{{"X-Odd", dynconf::Value(t)}})}};
    ASSERT_TRUE(dynconf::CreateContext(name, props)) << ::testing::PrintToString(t);
    // A fresh handler loads the file from disk, so the comparison does not just see the values
    // still in memory.
    auto h = dynconf::NewContextHandler();
    ASSERT_TRUE(h) << ::testing::PrintToString(t) << ": " << h.error().message() << "\n" << ReadFile("contexts.yml");
    auto c = (*h)->Get(name);
    ASSERT_NE(c, nullptr);
    // No text in the list is "?", so the fallback can't be mistaken for a correct value.
    EXPECT_EQ(c->GetString("comment").value_or("?"), t) << ::testing::PrintToString(t);
    EXPECT_EQ(c->GetHeader("X-Odd").value_or("?"), t) << ::testing::PrintToString(t);

    // The text is used in the key as well as in the value, since mapping keys need the same
    // quoting care as values. It is then read through a separate cache handler.
    ASSERT_TRUE((*h)->Cache->Set("key " + t, t, 3600)) << ::testing::PrintToString(t);
    auto cache = dynconf::NewCacheHandler();
    ASSERT_TRUE(cache) << cache.error().message() << "\n" << ReadFile("cache.yml");
    EXPECT_EQ((*cache)->Get("key " + t).value_or("?"), t) << ::testing::PrintToString(t);
  }
}

TEST_F(FilesRoundTrip, AliasesAndKnownApps) {
  std::vector<configuration::AliasEntry> entries;
  // One entry is made for each text, in list order, so entries can be compared by index after
  // decoding.
  for (const auto& t : HostileTexts()) {
    configuration::AliasEntry e;
    e.aliases.emplace_back("a" + t, "item ls " + t);
    entries.push_back(e);
    ASSERT_TRUE(boot::SetAppIDToKnownApps("127.0.0.1:9", t, "id " + t, false)) << ::testing::PrintToString(t);
  }
  // Aliases go through the encoder and decoder in memory, while the known apps above are stored by
  // the program and read back from knownApps.yml.
  auto back = configuration::DecodeAliases(configuration::EncodeAliases(entries));
  ASSERT_TRUE(back) << back.error().message();
  ASSERT_EQ(back->size(), entries.size());
  for (size_t i = 0; i < entries.size(); ++i) EXPECT_EQ((*back)[i].aliases, entries[i].aliases) << i;

  auto apps = boot::GetKnownApps();
  // Checks first that the read succeeded and then that it gave something, before the lookups rely
  // on the file.
  ASSERT_TRUE(apps && *apps) << ReadFile("knownApps.yml");
  for (const auto& t : HostileTexts()) {
    // Looking up by name shows that the text survived as a key, and the returned id shows that it
    // survived as a value.
    auto lookup = boot::ApplyNameToIDTransformation("127.0.0.1:9", t);
    ASSERT_TRUE(lookup);
    EXPECT_TRUE(lookup->found) << ::testing::PrintToString(t);
    EXPECT_EQ(lookup->id, "id " + t) << ::testing::PrintToString(t);
  }
}

TEST_F(FilesRoundTrip, TusStoreAndConnectionsFile) {
  net::tus::Store store(Folder(), "https://127.0.0.1:9");
  std::vector<pavo::Connection> connections;
  int i = 0;
  for (const auto& t : HostileTexts()) {
    store.Set("fingerprint " + t, "https://127.0.0.1:9/upload/" + t);
    pavo::Connection c;
    // The counter keeps names distinct whatever the text does to them, because connections are
    // found again by name.
    c.kName = "conn" + std::to_string(i++) + " " + t;
    c.kType = "custom";
    c.kConnectionString = t;
    c.kUserName = t;
    connections.push_back(c);
  }
  ASSERT_TRUE(store.save());
  // A second store for the same folder and server starts without the values set above, so what it
  // returns has come from the saved file.
  net::tus::Store again(Folder(), "https://127.0.0.1:9");
  ASSERT_TRUE(again.load()) << ReadFile(".tus-store.yaml");
  for (const auto& t : HostileTexts())
    EXPECT_EQ(again.Get("fingerprint " + t).value_or("?"), "https://127.0.0.1:9/upload/" + t)
        << ::testing::PrintToString(t);

  // The text comes from one component and is read by another, so this checks that the two agree on
  // quoting.
  Write("app/connections.yml", engineutils::ConnectionsYaml(connections));
  auto read = boot::ReadConnectionsFile(PathOf("app/connections.yml"));
  ASSERT_TRUE(read) << read.error().message() << "\n" << ReadFile("app/connections.yml");
  ASSERT_EQ(read->Connections.size(), connections.size());
  for (const auto& c : connections) {
    // Entries are searched by name rather than compared by index, so the test does not depend on
    // the order in which the reader returns them.
    auto it = std::find_if(read->Connections.begin(), read->Connections.end(),
                           [&](const auto& entry) { return entry.first == c.kName; });
    ASSERT_NE(it, read->Connections.end()) << ::testing::PrintToString(c.kName);
    EXPECT_EQ(it->second.ConnectionString, c.kConnectionString) << ::testing::PrintToString(c.kName);
    EXPECT_EQ(it->second.Username, c.kUserName) << ::testing::PrintToString(c.kName);
  }
}

}  // namespace
}  // namespace kivo::testing
