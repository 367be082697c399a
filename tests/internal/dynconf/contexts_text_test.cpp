// The handler reads a contexts.yml as the writer writes it without decoding its contexts; every
// such file, and every file that differs from one by a byte, must read as the full reader reads
// it and be written back as the writer writes what that reader read.
#include "internal/dynconf/contexts_text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "internal/dynconf/context.h"
#include "internal/dynconf/contexts_edited.h"
#include "internal/dynconf/yaml_value.h"
#include "tests/internal/envutil/home_fixture.h"

namespace kivo::testing {
namespace {

using dynconf::Map;
using dynconf::Value;

// A file as the writer writes it, of contexts in every shape the program and people give them.
std::string WrittenFile() {
  Map contexts{
      {"prod", Value(Map{{"comment", Value("production tenant")},
                         {"headers", Value(Map{{"Authorization", Value("Bearer abc")},
                                               {"Kivo-Api-Version", Value("2026-11")}})},
                         {"server", Value("https://127.0.0.1:9")}})},
      {"dev", Value(Map{{"insecure", Value(true)},
                        {"ttl", Value(int64_t{30})},
                        {"ratio", Value(1.5)},
                        {"server-type", Value("cloud")},
                        {"objects", Value(dynconf::List{Value("a/*.json"), Value("b")})},
                        {"empty", Value(Map{})},
                        {"none", Value(dynconf::List{})},
                        {"gone", Value()}})},
      {"odd: name",
       Value(Map{{"comment", Value("tab\there, \"quoted\" and \xc3\xa9")}, {"server", Value("yes")}})},
      {"123", Value(Map{{"server", Value("")}})},
      {"nothing", Value()},
      {"blank", Value(Map{})},
  };
  return dynconf::EmitYaml(
      Value(Map{{"contexts", Value(std::move(contexts))}, {"current-context", Value("dev")}}));
}

// A file as people edit it: the current context's line first, comments, names in no order, values
// in quotes of both kinds, headers as flow and block maps, a list, and a map shared through an
// anchor and merge keys.
std::string EditedFile() {
  return "# team\ncurrent-context: dev\ncontexts:\n  prod:\n    <<: &shared\n      server-type: cloud\n"
         "      comment: shared\n    server: 'https://127.0.0.1:9'\n    comment: \"a: b # c\"\n"
         "    headers: {Authorization: Bearer abc, 'Kivo-Api-Version': \"2026-11\"}\n  # old\n  dev:\n"
         "    <<: *shared\n    insecure: true\n    ttl: 30\n    objects:\n    - a/*.json\n    - b\n"
         "    headers:\n      X-Team: t2\n\n  \"odd name\":\n    server: \"tab\\there\"\n"
         "    comment: 'it''s'\n  nothing:\n  blank: {}\n";
}

// Every file a byte away from `text`: the byte deleted, doubled, or replaced by one of `bytes`.
std::vector<std::string> ByteAway(const std::string& text, std::string_view bytes) {
  std::vector<std::string> variants;
  for (size_t i = 0; i < text.size(); ++i) {
    variants.push_back(text.substr(0, i) + text.substr(i + 1));
    variants.push_back(text.substr(0, i + 1) + text.substr(i));
    for (char c : bytes) {
      if (text[i] != c) variants.push_back(text.substr(0, i) + c + text.substr(i + 1));
    }
  }
  return variants;
}

class ContextsText : public HomeTest {
 protected:
  // The handler of `text`, and of the same document with a top-level key after it that runs
  // ignore, which the full reader alone reads.
  void ExpectReadAsTheFullReader(const std::string& text, bool& fast) {
    Write("contexts.yml", text);
    auto got = dynconf::NewContextHandler();
    Write("contexts.yml", text + "zz-ignored: 1\n");
    auto want = dynconf::NewContextHandler();
    const bool written = dynconf::ReadWrittenContexts(text).has_value();
    fast = written || dynconf::ReadEditedContexts(text).has_value();
    if (!fast) return;
    ASSERT_TRUE(want) << "read as the writer's, though the full reader fails:\n" << text;
    ASSERT_TRUE(got) << got.error().message();
    EXPECT_EQ((*got)->Current, (*want)->Current) << text;
    ASSERT_EQ((*got)->Names(), (*want)->Names()) << text;
    for (const auto& name : (*got)->Names()) {
      for (const char* property : {"server", "comment", "insecure"}) {
        auto g = (*got)->GetString(name, property);
        auto w = (*want)->GetString(name, property);
        ASSERT_EQ(g.has_value(), w.has_value()) << name << " " << property << "\n" << text;
        if (g) {
          EXPECT_EQ(*g, *w) << name << " " << property << "\n" << text;
        }
      }
    }
    // Written back untouched, then with every context decoded.
    EXPECT_EQ((*got)->Encode(), (*want)->Encode()) << text;
    if (written) {
      EXPECT_EQ((*got)->Encode(), text);
    }
    for (const auto& name : (*got)->Names()) {
      auto g = (*got)->Get(name);
      auto w = (*want)->Get(name);
      ASSERT_EQ(g == nullptr, w == nullptr) << name << "\n" << text;
      if (g) {
        EXPECT_EQ(g->props, w->props) << name << "\n" << text;
      }
    }
    EXPECT_EQ((*got)->Encode(), (*want)->Encode()) << text;
  }
};

TEST_F(ContextsText, TheWritersFileIsReadAsItStands) {
  const std::string text = WrittenFile();
  auto written = dynconf::ReadWrittenContexts(text);
  ASSERT_TRUE(written) << text;
  EXPECT_EQ(written->current, "dev");
  std::string joined = "contexts:\n";
  std::vector<std::string> names;
  for (const auto& e : written->entries) {
    names.emplace_back(e.name);
    joined += e.text;
  }
  EXPECT_EQ(names, (std::vector<std::string>{"123", "blank", "dev", "nothing", "odd: name", "prod"}));
  EXPECT_EQ(joined + "current-context: dev\n", text);
  bool fast = false;
  ExpectReadAsTheFullReader(text, fast);
  EXPECT_TRUE(fast);
  // No contexts, and no current one.
  const std::string none =
      dynconf::EmitYaml(Value(Map{{"contexts", Value(Map{})}, {"current-context", Value("")}}));
  ExpectReadAsTheFullReader(none, fast);
  EXPECT_TRUE(fast) << none;
}

// Every byte deleted, doubled or replaced by one that means something to YAML: the handler reads
// each result as the full reader does, whichever reader it takes.
TEST_F(ContextsText, EveryFileADifferentByteAwayReadsAsTheFullReaderReadsIt) {
  const std::string text = WrittenFile();
  size_t fast_reads = 0, tries = 0;
  for (const auto& v : ByteAway(text, " :\"'#-\n0xT{&\\")) {
    bool fast = false;
    ExpectReadAsTheFullReader(v, fast);
    if (HasFatalFailure()) return;
    fast_reads += fast;
    ++tries;
  }
  // Most changes leave a file the writer would not write; some leave one it would.
  EXPECT_GT(fast_reads, 0u);
  EXPECT_LT(fast_reads, tries);
}

// The same for a file as people edit it, which is read without the full reader as well.
TEST_F(ContextsText, EveryEditedFileADifferentByteAwayReadsAsTheFullReaderReadsIt) {
  const std::string text = EditedFile();
  bool fast = false;
  ExpectReadAsTheFullReader(text, fast);
  ASSERT_TRUE(fast) << text;
  size_t fast_reads = 0, tries = 0;
  for (const auto& v : ByteAway(text, " :\"'#-\n0xT{}&*,\\\t<")) {
    ExpectReadAsTheFullReader(v, fast);
    if (HasFatalFailure()) return;
    fast_reads += fast;
    ++tries;
  }
  EXPECT_GT(fast_reads, tries / 4);
  EXPECT_LT(fast_reads, tries);
}

TEST_F(ContextsText, ChangedContextsAreWrittenByTheWriterAndTheOthersAsRead) {
  const std::string text = WrittenFile();
  Write("contexts.yml", text);
  ASSERT_TRUE(dynconf::UpdateContext("prod", Map{{"comment", Value("moved: 2")}}));
  ASSERT_TRUE(dynconf::RenameContext("dev", "zz dev"));
  ASSERT_TRUE(dynconf::CreateContext("new", Map{{"server", Value("https://127.0.0.1:7")}}));
  ASSERT_TRUE(dynconf::RemoveContext("blank"));
  ASSERT_TRUE(dynconf::UseContext("123"));
  const std::string got = ReadFile("contexts.yml");

  Write("contexts.yml", text + "#\n");
  ASSERT_TRUE(dynconf::UpdateContext("prod", Map{{"comment", Value("moved: 2")}}));
  ASSERT_TRUE(dynconf::RenameContext("dev", "zz dev"));
  ASSERT_TRUE(dynconf::CreateContext("new", Map{{"server", Value("https://127.0.0.1:7")}}));
  ASSERT_TRUE(dynconf::RemoveContext("blank"));
  ASSERT_TRUE(dynconf::UseContext("123"));
  EXPECT_EQ(got, ReadFile("contexts.yml"));
  EXPECT_NE(got.find("comment: \"moved: 2\"\n"), std::string::npos) << got;
}

}  // namespace
}  // namespace kivo::testing
