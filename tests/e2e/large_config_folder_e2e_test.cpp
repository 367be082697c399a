// A configuration folder of the size people build up: 10,000 contexts and 1,000 aliases, each in
// every form the files may take (as the writer writes them, in flow style, with quoted keys, with
// anchors). Each form holds the same document, so every run must do the same with any of them,
// and a file the program writes again holds every context as the writer writes it.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "internal/cmdutil/cmdutil.h"
#include "internal/configuration/aliases.h"
#include "internal/dynconf/contexts_edited.h"
#include "internal/dynconf/value.h"
#include "internal/dynconf/yaml_value.h"
#include "tests/e2e/e2e.h"
#include "tests/fakes/http_server.h"

namespace kivo::e2e {
namespace {

using dynconf::Map;
using dynconf::Value;

constexpr int kContexts = 10000;
constexpr int kAliases = 1000;

std::string Numbered(const char* prefix, int i, int width) {
  std::string digits = std::to_string(i);
  return prefix + std::string(width - digits.size(), '0') + digits;
}

std::string ContextName(int i) { return Numbered("ctx", i, 5); }

// The contexts' document: each with a comment, an API key of its own and the server.
Map ContextsDocument(const std::string& server, const std::string& current) {
  Map contexts;
  for (int i = 0; i < kContexts; ++i) {
    contexts[ContextName(i)] =
        Value(Map{{"comment", Value("tenant number " + std::to_string(i))},
                  {"headers", Value(Map{{"Authorization", Value("Bearer key" + std::to_string(i))},
                                        {"Kivo-Api-Version", Value("2026-11")}})},
                  {"server", Value(server)}});
  }
  return Map{{"contexts", Value(std::move(contexts))}, {"current-context", Value(current)}};
}

enum class Form { kWritten, kFlow, kQuotedKeys, kAnchors, kByHand };

std::string FormName(Form f) {
  switch (f) {
    case Form::kWritten:
      return "Written";
    case Form::kFlow:
      return "Flow";
    case Form::kQuotedKeys:
      return "QuotedKeys";
    case Form::kAnchors:
      return "Anchors";
    case Form::kByHand:
      return "ByHand";
  }
  return "";
}

// The contexts' document as people edit the file: the current context's line first, names in no
// order and some in quotes, comments and blank lines between entries, values plain and in either
// quotes, headers as flow and block maps, and the server shared through an anchor and merge keys
// by every third context.
std::string ContextsByHand(const std::string& server) {
  std::string out = "# contexts of the team\ncurrent-context: ctx00000\ncontexts:\n";
  bool anchored = false;
  for (int k = 0; k < kContexts; ++k) {
    const int i = static_cast<int>((static_cast<long>(k) * 7919) % kContexts);
    const std::string n = std::to_string(i);
    if (k % 7 == 0) out += "  # ask before use: " + n + "\n";
    if (k % 11 == 0) out += "\n";
    std::string name = ContextName(i);
    if (i % 4 == 1) name = "\"" + name + "\"";
    if (i % 4 == 2) name = "'" + name + "'";
    out += "  " + name + ":\n";
    if (i % 3 == 0) {
      out += anchored ? "    <<: *shared\n" : "    <<: &shared\n      server: " + server + "\n";
      anchored = true;
    } else {
      out += "    server: " + (i % 2 ? "\"" + server + "\"" : "'" + server + "'") + "\n";
    }
    out += "    comment: " + (i % 5 ? "tenant number " + n : "\"tenant number " + n + "\"") + "\n";
    if (i % 2) {
      out += "    headers: {Authorization: Bearer key" + n + ", 'Kivo-Api-Version': \"2026-11\"}\n";
    } else {
      out += "    headers:\n      Kivo-Api-Version: '2026-11'\n      Authorization: Bearer key" + n + "\n";
    }
  }
  return out;
}

// The contexts' document in a form of its own (the written form is the writer's output).
std::string ContextsText(Form form, const std::string& server) {
  if (form == Form::kWritten) return dynconf::EmitYaml(Value(ContextsDocument(server, "ctx00000")));
  if (form == Form::kByHand) return ContextsByHand(server);
  std::string out;
  if (form == Form::kFlow) {
    out = "{contexts: {";
    for (int i = 0; i < kContexts; ++i) {
      const std::string n = std::to_string(i);
      out += (i ? ", " : "") + ContextName(i) + ": {comment: tenant number " + n +
             ", headers: {Authorization: Bearer key" + n + ", Kivo-Api-Version: '2026-11'}, server: '" +
             server + "'}";
    }
    return out + "}, current-context: ctx00000}\n";
  }
  const bool quoted = form == Form::kQuotedKeys;
  auto key = [&](const std::string& k) { return quoted ? "\"" + k + "\"" : k; };
  out = key("contexts") + ":\n";
  for (int i = 0; i < kContexts; ++i) {
    const std::string n = std::to_string(i);
    std::string version = "\"2026-11\"";
    if (form == Form::kAnchors) version = i == 0 ? "&version \"2026-11\"" : "*version";
    out += "  " + key(ContextName(i)) + ":\n    " + key("comment") + ": tenant number " + n + "\n    " +
           key("headers") + ":\n      " + key("Authorization") + ": Bearer key" + n + "\n      " +
           key("Kivo-Api-Version") + ": " + version + "\n    " + key("server") + ": " + server + "\n";
  }
  return out + key("current-context") + ": ctx00000\n";
}

class LargeContextsFile : public ::testing::TestWithParam<Form> {
 protected:
  void SetUp() override {
    server_.Fallback([](const fakes::RecordedRequest&) { return fakes::FakeResponse::Json(200, "{}"); });
    WriteFile(ContextsPath(), ContextsText(GetParam(), server_.base_url()));
  }
  std::string ContextsPath() const { return home_.path() + "/.kivo/contexts.yml"; }
  std::string Written(const Map& document) const { return dynconf::EmitYaml(Value(document)); }
  Result Run(const std::vector<std::string>& args) {
    Result r = RunKivo(home_, args);
    EXPECT_EQ(r.status, 0) << testing::PrintToString(args) << ": " << r.err;
    return r;
  }

  fakes::HttpServer server_;
  Home home_;
};

TEST_P(LargeContextsFile, RunsUseTheContextTheyNameAndListEveryOne) {
  Run({"raw", "get", "v1/spaces"});
  Run({"raw", "get", "v1/spaces", "--context", "ctx09999"});
  auto requests = server_.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].Header("Authorization"), "Bearer key0");
  EXPECT_EQ(requests[1].Header("Authorization"), "Bearer key9999");

  Result ls = Run({"context", "ls"});
  const std::string url = server_.base_url();
  const std::string pad(5, ' ');
  EXPECT_TRUE(ls.out.starts_with("name         server" + std::string(url.size() - 1, ' ') +
                                 "current     comment\n" + "ctx00000     " + url + pad +
                                 "*           tenant number 0\n" + "ctx00001     " + url + pad +
                                 "            tenant number 1\n"))
      << ls.out.substr(0, 400);
  EXPECT_TRUE(ls.out.ends_with("ctx09999     " + url + pad + "            tenant number 9999\n"));
  EXPECT_EQ(std::count(ls.out.begin(), ls.out.end(), '\n'), kContexts + 1);

  Result get = Run({"context", "get", "ctx04321"});
  EXPECT_EQ(get.out,
            "name: ctx04321\ncomment: tenant number 4321\nHeaders:\n    Authorization: **omitted**\n"
            "    Kivo-Api-Version: 2026-11\nserver: " +
                url + "\n");
  // Reading writes nothing.
  EXPECT_EQ(ReadFile(ContextsPath()), ContextsText(GetParam(), url));
}

TEST_P(LargeContextsFile, UseAndUpdateWriteEveryContextAsTheWriterWritesIt) {
  const std::string url = server_.base_url();
  Result use = Run({"context", "use", "ctx04242"});
  EXPECT_EQ(use.out, "Context: ctx04242\n");
  EXPECT_EQ(ReadFile(ContextsPath()), Written(ContextsDocument(url, "ctx04242")));

  Run({"context", "update", "ctx07777", "--comment", "moved: to the second floor"});
  Map changed = ContextsDocument(url, "ctx04242");
  changed["contexts"].AsMap()["ctx07777"].AsMap()["comment"] = Value("moved: to the second floor");
  EXPECT_EQ(ReadFile(ContextsPath()), Written(changed));
  Run({"raw", "get", "v1/spaces", "--context", "ctx07777"});
  auto requests = server_.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].Header("Authorization"), "Bearer key7777");
}

INSTANTIATE_TEST_SUITE_P(Forms, LargeContextsFile,
                         ::testing::Values(Form::kWritten, Form::kFlow, Form::kQuotedKeys, Form::kAnchors,
                                           Form::kByHand),
                         [](const auto& info) { return FormName(info.param); });

// Small files as people write them, each read as the full reader reads it: the same file with a
// top-level key that runs ignore (and the quick reading declines) must give every command the
// same output, status and written file.
TEST(EditedContextsFile, EveryShapeReadsAsTheFullReaderReadsIt) {
  struct Shape {
    std::string text;
    std::string use;    // a context that "context use" makes current
    bool quick = true;  // read without the full reader
  };
  const std::vector<Shape> shapes = {
      // The current context's line after, comments, quotes of both kinds, flow and block headers.
      {"# team\ncontexts:\n  prod:\n    server: 'https://p.example'\n    comment: \"a: b # c\"\n"
      "    headers: {X-Team: t1, 'X-Trace': \"on\"}\n  # old tenant\n\n  c10:\n    server: https://c.example\n"
      "    headers:\n      X-Team: t2\n  \"quoted name\":\n    server: \"https://q.example\"\n"
      "current-context: \"quoted name\"\n", "c10"},
      // An anchor with merge keys: what a context writes wins over what it merges.
      {"current-context: b\ncontexts:\n  a:\n    <<: &shared\n      server-type: cloud\n      comment: shared\n"
      "    server: https://a.example\n  b:\n    <<: *shared\n    comment: own\n    server: https://b.example\n"
      "  c:\n    <<: *shared\n    server: https://c.example\n", "c"},
      // Null and empty entries, a list at the key's indent, escapes, doubled single quotes, other
      // indents, typed values.
      {"contexts:\n    n1:\n    n2: null\n    e: {}\n    l:\n        server: x\n        tags:\n        - one\n"
      "        - two\n    q:\n        server: \"tab\\there\"\n        comment: 'it''s'\n"
      "current-context: l\n", "q"},
      {"contexts:\n  t:\n    server: 5\ncurrent-context: t\n", "t"},
      {"contexts:\n  t:\n    server: https://t.example\n    comment: true\ncurrent-context: t\n", "t"},
      {"contexts: {}\ncurrent-context: ''\n", "none"},
      // Texts the writer quotes or not, null properties, an anchored header map merged into
      // another context, and a name too long for a simple key.
      {"contexts:\n  z:\n    server: 'on'\n    comment: ''\n    api-key: \"123\"\n    empty:\n"
       "    headers:\n      X-Yes: yes\n      X-Hash: 'a #b'\n      X-Colon: \"a: b\"\n      X-Tilde: ~\n"
       "      X-Word: Truely\n  a:\n    headers: &h\n      X-B: b\n      X-A: a\n    server: https://a.example\n"
       "  b:\n    <<: *h\n    X-A: own\n    server: 'it''s'\n  " + std::string(120, 'n') +
       ":\n    server: x\ncurrent-context: a\n", "b"},
      // What ends or changes a long scalar far into it: an escape, a doubled quote, a comment,
      // a colon and a flow indicator.
      {"contexts:\n  t:\n    server: \"https://a-long-host-name.example/\\\"x\"\n"
       "    comment: 'a comment longer than sixteen bytes, it''s'\n    api-key: abcdefghijklmnopqrstu#x\n"
       "    headers: {X-Long-Header-Name: value-longer-than-sixteen-bytes, X-B: 'b'}\n"
       "  u:\n    server: https://another-long-host.example:9443/path\n    comment: plain text:colon, far into it\n"
       "current-context: t\n", "u"},
      {"contexts:\n  t:\n    server: https://a-long-host-name.example #x\ncurrent-context: t\n", "t", false},
      // A context in flow style, and a name that reads as a number.
      {"contexts:\n  f: {server: https://f.example, comment: flow}\n  1.0:\n    server: x\ncurrent-context: f\n", "1.0",
       false},
      // Lines next to the common ones: a colon or a hash inside a word, more blanks after the
      // colon, a key that holds a blank or a colon and a blank, quoted texts that are empty, hold
      // a quote pair or end in a blank, and short words the writer quotes.
      {"contexts:\n  w:\n    comment: a:b#c\n    api-key:   spaced\n    my key: off\n    ttl: ''\n"
       "    x-a: \"\"\n    x-c: N\n    x-d: 'ends '\n    x-e: \"Off\"\n    'k: v': x\n"
       "    server: https://w.example:8443/a#b\n  v:\n    server: \"https://v.example\"\n"
       "    comment: 'a: b'\n  x:\n    server: 'it''s'\ncurrent-context: w\n", "v"},
      // Flow maps whose scalars end otherwise than at a comma or a closing brace: a blank inside
      // a word, a colon or a hash inside it, a quote pair, and blanks around.
      {"contexts:\n  g:\n    headers: {X-A: a b, X-B: a:b, X-C: a#b, 'X-D': 'it''s', X-E: \"q\" }\n"
       "    server: https://g.example\n  h:\n    headers: { X-A: a , X-B: b }\n    server: x\n"
       "current-context: g\n", "h"},
      // What the quick reading leaves to the full reader: a blank before a colon, a key that
      // reads as a boolean, a list or a map inside a flow map.
      {"contexts:\n  w:\n    server : https://w.example\n    true: yes\n  h:\n    headers: {X-A: [a]}\n"
       "  i:\n    headers: {X-A: {b: c}}\ncurrent-context: w\n", "h", false},
  };
  for (const auto& [shape, use, taken] : shapes) {
    EXPECT_EQ(dynconf::ReadEditedContexts(shape).has_value(), taken) << shape;
    Home quick, full;
    WriteFile(quick.path() + "/.kivo/contexts.yml", shape);
    WriteFile(full.path() + "/.kivo/contexts.yml", shape + "zz-ignored: 1\n");
    std::vector<std::vector<std::string>> runs = {{"context", "ls"}, {"context", "get"}};
    for (std::string name : {"prod", "c10", "quoted name", "a", "b", "c", "n1", "n2", "e", "l", "q", "t",
                             "u", "f", "w", "v", "x", "g", "h", "i"})
      runs.push_back({"context", "get", name});
    for (const auto& args : runs) {
      Result a = RunKivo(quick, args), b = RunKivo(full, args);
      EXPECT_EQ(a.status, b.status) << testing::PrintToString(args) << "\n" << shape;
      EXPECT_EQ(a.out, b.out) << testing::PrintToString(args) << "\n" << shape;
      EXPECT_EQ(a.err, b.err) << testing::PrintToString(args) << "\n" << shape;
    }
    // Both write the file whole, as the writer writes it (the ignored key is not kept).
    Result a = RunKivo(quick, {"context", "use", use}), b = RunKivo(full, {"context", "use", use});
    EXPECT_EQ(a.status, b.status) << shape;
    EXPECT_EQ(a.out, b.out) << shape;
    EXPECT_EQ(a.err, b.err) << shape;
    if (a.status == 0) {
      EXPECT_EQ(ReadFile(quick.path() + "/.kivo/contexts.yml"), ReadFile(full.path() + "/.kivo/contexts.yml"))
          << shape;
    }
  }
}

// A file that is not YAML, or not one the full reader takes, is refused in the full reader's
// words, however near it is to a file the quick reading takes.
TEST(EditedContextsFile, AFileTheFullReaderRefusesIsRefusedInItsWords) {
  const std::string head = "# team\ncurrent-context: a\ncontexts:\n  a:\n    <<: &shared\n      comment: s\n"
                           "    server: https://a.example\n";
  const std::vector<std::string> faults = {
      "  \"a\":\n    server: x\n",                         // a name twice, once in quotes
      "  b:\n    server: x\n    server: y\n",              // a property twice
      "  b:\n    headers: {X-A: 1, 'X-A': 2}\n",            // a header twice
      "  b:\n    <<: *nope\n",                              // an alias of no anchor
      "  b:\n    <<: *later\n  c:\n    k: &later\n      x: y\n",  // an alias before its anchor
      "  b:\n\tserver: x\n",                              // a tab for an indent
      "  b:\n    server: 'unclosed\n",                     // an unclosed quote
      "  b:\n    server: x\n   comment: y\n",             // an indent of its own
      "  b:\n    headers: {X-A: 1\n",                      // an unclosed flow map
      "contexts:\n  c:\n    server: x\n",                  // the top-level key twice
      "  b:\n    server: \"x\" y\n",                       // more after a quoted text
      "  b:\n    headers: {X-A: 'a'b}\n",                 // more after a quoted text in flow
      "  b:\n    server: x: y\n",                         // a second colon and blank
  };
  for (const std::string& fault : faults) {
    const std::string text = head + fault;
    auto full = dynconf::ParseYaml(text);
    ASSERT_FALSE(full.has_value()) << text;
    Home home;
    const std::string path = home.path() + "/.kivo/contexts.yml";
    WriteFile(path, text);
    for (const std::vector<std::string>& args : {std::vector<std::string>{"context", "ls"},
                                                 std::vector<std::string>{"context", "use", "a"}}) {
      Result r = RunKivo(home, args);
      EXPECT_EQ(r.status, 1) << text;
      EXPECT_EQ(r.err, "Error: could not parse content of contexts yaml '" + path + "': " +
                           full.error().message() + "\n")
          << text;
    }
    EXPECT_EQ(ReadFile(path), text);
  }
}

// The aliases' document: al0001 to al1000 each show a context of their own name, a second al0500
// that the first hides, "same" with al0001's expansion, and "two" whose expansion the writer
// quotes.
std::string AliasesText(Form form) {
  std::vector<std::pair<std::string, std::string>> entries;
  for (int i = 1; i <= kAliases; ++i)
    entries.emplace_back(Numbered("al", i, 4), "context get " + Numbered("n", i, 4));
  entries.emplace_back("al0500", "context get late");
  entries.emplace_back("same", "context get n0001");
  entries.emplace_back("two", "2 words");
  if (form == Form::kWritten) {
    std::vector<configuration::AliasEntry> written;
    for (const auto& [name, expansion] : entries) written.push_back({{{name, expansion}}});
    return configuration::EncodeAliases(written);
  }
  std::string out = form == Form::kFlow ? "[" : "";
  for (size_t i = 0; i < entries.size(); ++i) {
    const auto& [name, expansion] = entries[i];
    std::string value = expansion == "2 words" ? "'2 words'" : expansion;
    if (form == Form::kAnchors && name == "al0001") value = "&first " + value;
    if (form == Form::kAnchors && name == "same") value = "*first";
    if (form == Form::kFlow) {
      out += (i ? ", {" : "{") + name + ": " + value + "}";
    } else {
      out += "- " + (form == Form::kQuotedKeys ? "\"" + name + "\"" : name) + ": " + value + "\n";
    }
  }
  return form == Form::kFlow ? out + "]\n" : out;
}

class LargeAliasesFile : public ::testing::TestWithParam<Form> {};

TEST_P(LargeAliasesFile, TheFirstAliasOfTheNameIsExpanded) {
  Home home;
  WriteFile(home.path() + "/.kivo/aliases.yml", AliasesText(GetParam()));
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string out;
    std::string err;
  };
  const std::vector<Case> cases = {
      {{"al0001"}, 0, "No context with name: 'n0001'\n", ""},
      {{"al0500"}, 0, "No context with name: 'n0500'\n", ""},
      {{"al1000"}, 0, "No context with name: 'n1000'\n", ""},
      {{"same"}, 0, "No context with name: 'n0001'\n", ""},
      {{"two"},
       1,
       "",
       "Error: unknown command \"2\" for \"kivo\"\n\nDid you mean this?\n\tml\nRun 'kivo --help' for "
       "usage.\n"},
      {{"alias", "ls"}, 0, "", ""},
  };
  for (const auto& c : cases) {
    Result r = RunKivo(home, c.args);
    EXPECT_EQ(r.status, c.status) << c.args[0] << ": " << r.err;
    if (c.args[0] != "alias") {
      EXPECT_EQ(r.out, c.out) << c.args[0];
      EXPECT_EQ(r.err, c.err) << c.args[0];
    } else {
      EXPECT_TRUE(r.out.starts_with("al0001: context get n0001\nal0002: context get n0002\n"))
          << r.out.substr(0, 300);
      EXPECT_NE(r.out.find("\nal1000: context get n1000\nal0500: context get late\n"), std::string::npos);
    }
  }
  Home none;
  Result version = RunKivo(home, {"version"});
  EXPECT_EQ(version.status, 0) << version.err;
  EXPECT_EQ(version.out, RunKivo(none, {"version"}).out);
}

INSTANTIATE_TEST_SUITE_P(Forms, LargeAliasesFile,
                         ::testing::Values(Form::kWritten, Form::kFlow, Form::kQuotedKeys, Form::kAnchors),
                         [](const auto& info) { return FormName(info.param); });

// A file the fast reader declines ends up with the full reader, whatever is wrong or unusual far
// from the entry wanted.
TEST(LargeAliasesFile, ALineOfAnotherFormAnywhereGoesToTheFullReader) {
  const std::string written = AliasesText(Form::kWritten);
  const size_t middle = written.find("- al0700:");
  ASSERT_NE(middle, std::string::npos);
  struct Case {
    std::string text;
    std::string args;
    int status;
    std::string out_or_err_start;
  };
  const std::vector<Case> cases = {
      // An unclosed quote makes every command line fail, as before.
      {written.substr(0, middle) + "- broken: 'unclosed\n" + written.substr(middle), "version", 1,
       "Error: error reading alias file: could not parse content of aliases yaml"},
      {written.substr(0, middle) + "- broken: [a\n" + written.substr(middle), "al0001", 1,
       "Error: error reading alias file: could not parse content of aliases yaml"},
      // A comment, a typed key and a second blank are no faults.
      {written + "- al0999: context get hidden # not the first\n", "al0999", 0,
       "No context with name: 'n0999'\n"},
      {"- 1.0: context get float\n" + written, "1", 0, "No context with name: 'float'\n"},
      {"- 0x10: context get hex\n" + written, "16", 0, "No context with name: 'hex'\n"},
      {"- null: context get nil\n" + written, "al0001", 0, "No context with name: 'n0001'\n"},
      {written.substr(0, middle) + "- al0700:  context get spaced\n" + written.substr(middle), "al0700", 0,
       "No context with name: 'spaced'\n"},
      {written.substr(0, middle) + "- al0700: \"context get \\\"quoted\\\"\"\n" + written.substr(middle),
       "al0700", 0, "No context with name: 'quoted'\n"},
      // As people write the file: comments, blank lines, and expansions in either quotes that
      // hold ": " and " #".
      {"# ours\n\n" + written.substr(0, middle) + "# note: this one\n- al0700: 'context get \"a: b #1\"'\n" +
           written.substr(middle),
       "al0700", 0, "No context with name: 'a: b #1'\n"},
      {written.substr(0, middle) + "- al0700: \"context get 'b: #2'\"\n\n" + written.substr(middle), "al0700",
       0, "No context with name: 'b: #2'\n"},
      {written + "# the end\n", "al1000", 0, "No context with name: 'n1000'\n"},
  };
  for (const auto& c : cases) {
    Home home;
    WriteFile(home.path() + "/.kivo/aliases.yml", c.text);
    Result r = RunKivo(home, {c.args});
    EXPECT_EQ(r.status, c.status) << c.args << ": " << r.err;
    EXPECT_TRUE((c.status ? r.err : r.out).starts_with(c.out_or_err_start))
        << c.args << ": " << r.out << r.err;
  }
}

// An aliases.yml as people edit it, in the shape of the shared config.py: names in no order, a
// comment line before some entries, and expansions in single quotes that hold double ones and in
// double quotes that hold single ones. Every expansion shows a context of its own name, so a run
// of the name tells which expansion it got.
std::string AliasesByHand(int count) {
  std::vector<int> order(count);
  for (int i = 0; i < count; ++i) order[i] = i;
  // A fixed walk that visits every number once, in no order.
  for (int i = count - 1; i > 0; --i) std::swap(order[i], order[(i * 7919 + 13) % (i + 1)]);
  std::string out;
  for (int i : order) {
    const std::string n = std::to_string(i);
    if (i % 10 == 3) out += "# alias " + n + "\n";
    switch (i % 3) {
      case 0:
        out += "- a" + n + ": 'context get lim-" + n + "'\n";
        break;
      case 1:
        out += "- a" + n + ": \"context get 'name=My App " + n + "'\"\n";
        break;
      default:
        out += "- a" + n + ": 'context get \"q " + n + "\"'\n";
    }
  }
  return out;
}

// What the full reader makes of the text for a run of `name`: its error in the words a run
// prints, or the expansion (none for no alias of the name).
struct FullAnswer {
  std::optional<std::string> error;
  std::optional<std::string> expansion;
};

FullAnswer FullReadersAnswer(const std::string& text, const std::string& name, const std::string& path) {
  auto full = configuration::DecodeAliases(text);
  if (!full) {
    // The message names the file of this process's home; the run names its own.
    const std::string message = full.error().message();
    const std::string head = "could not parse content of aliases yaml '";
    EXPECT_TRUE(message.starts_with(head)) << message;
    const size_t after = message.find("': ", head.size());
    return {"Error: error reading alias file: " + head + path + message.substr(after) + "\n", std::nullopt};
  }
  for (const auto& entry : *full) {
    for (const auto& [alias, expansion] : entry.aliases) {
      if (alias == name) return {std::nullopt, expansion};
    }
  }
  return {};
}

// Each run of a name gives what the full reader's answer gives: the run of its expansion, the
// run of the name itself when no alias has it, or the full reader's error.
void ExpectRunsAsTheFullReaderReads(const std::string& text, const std::vector<std::string>& names) {
  Home home, none;
  const std::string path = home.path() + "/.kivo/aliases.yml";
  WriteFile(path, text);
  for (const auto& name : names) {
    const FullAnswer want = FullReadersAnswer(text, name, path);
    Result got = RunKivo(home, {name});
    if (want.error) {
      EXPECT_EQ(got.status, 1) << name << "\n" << text;
      EXPECT_EQ(got.out, "") << name << "\n" << text;
      EXPECT_EQ(got.err, *want.error) << name << "\n" << text;
      continue;
    }
    std::vector<std::string> words = {name};
    if (want.expansion) {
      auto split = cmdutil::SplitCommandLineArgs(*want.expansion);
      ASSERT_TRUE(split.has_value()) << *want.expansion;
      words = *split;
    }
    Result direct = RunKivo(none, words);
    EXPECT_EQ(got.status, direct.status) << name << "\n" << text;
    EXPECT_EQ(got.out, direct.out) << name << "\n" << text;
    EXPECT_EQ(got.err, direct.err) << name << "\n" << text;
  }
}

// Files as people edit them, and lines of every form near them, each among lines the quick
// reading takes (and alone, where the last lines are read in full): each run of a name does
// what the full reader's answer does.
TEST(EditedAliasesFile, EveryShapeReadsAsTheFullReaderReadsIt) {
  const std::string edited = AliasesByHand(300);
  const size_t middle = edited.find("\n- ", edited.size() / 2) + 1;
  const std::string head = edited.substr(0, middle), tail = edited.substr(middle);
  const std::vector<std::string> around = {"a0", "a150", "a299"};
  const std::string long_key(40, 'k');
  struct Lines {
    std::string text;
    std::vector<std::string> names;
  };
  const std::vector<Lines> lines = {
      // Quoted keys, keys with ':' and '#' of their own, and a comment where a key would end.
      {"- \"q\": context get dq-key\n", {"q"}},
      {"- 'it''s': context get sq-key\n", {"it's"}},
      {"- k:b: context get colon-key\n- k#b: context get hash-key\n", {"k:b", "k#b"}},
      {"- k #b: context get comment\n", {"k #b", "k"}},
      // Expansions holding "#", ": " and the other quote; plain ones with ':' and '#' of their
      // own, a comment after a plain expansion, a doubled quote and an escape.
      {"- h: 'context get \"a #b\"'\n- c: \"context get 'a: b'\"\n", {"h", "c"}},
      {"- u: context get http://x:1/#top\n", {"u"}},
      {"- p: context get plain # note\n", {"p"}},
      {"- d: 'context get \"it''s\"'\n", {"d"}},
      {"- e: \"context get \\\"esc\\\"\"\n", {"e"}},
      // Comments and blank lines, and a name given again, whose first expansion wins.
      {"# hand-made: a: b\n\n  # indented\n- a7: 'context get second'\n", {"a7"}},
      // Keys longer than a look, and an expansion far past one.
      {"- " + long_key + ": 'context get long-key'\n- w: 'context get " + std::string(70, 'w') + "'\n",
       {long_key, "w"}},
      // Blanks where the reader takes them or not: after the colon, after the closing quote or
      // a plain expansion, before the colon, as the indent of a second name of the same entry.
      {"- s:  context get spaced\n", {"s"}},
      {"- v: 'context get v' \n", {"v"}},
      {"- p: null \n", {"p"}},
      {"- k b : context get kb\n", {"k b"}},
      {"- m: context get m\n  n: context get n\n", {"m", "n"}},
      // A tab after the colon, a tab before a comment (no expansion) or a quote, a line end of
      // two bytes, bytes outside ASCII.
      {"- g:\tcontext get tab\n", {"g"}},
      {"- g: \t# no expansion\n", {"g"}},
      {"- g: \t'context get q'\n", {"g"}},
      {"- r: context get cr\r\n", {"r"}},
      {"- e: 'context get \xc3\xa9t\xc3\xa9'\n", {"e"}},
      // Lines the full reader refuses: an unclosed quote, an escaped quote or line end that
      // leaves one open, text after a closing quote, an indented entry, a control inside quotes
      // or a comment, an unclosed flow list, a second document, a key over the reader's bound.
      {"- b: 'context get unclosed\n", {"b"}},
      {"- e: \"context get \\\"\n", {"e"}},
      {"- b: \"context get\" more\n", {"b"}},
      {"- b: 'context get x'y\n", {"b"}},
      {"- b: \"context get x\"y\n", {"b"}},
      {"- e: \"context get \\\n", {"e"}},
      {"  - s: context get nested\n", {"s"}},
      {"- b: 'context get \x01'\n", {"b"}},
      {"- c: 'context get \x01\n", {"c"}},
      {"# a control \x01\n", {"x"}},
      {"- b: [context, get\n", {"b"}},
      {"---\n", {"x"}},
      {"- " + std::string(1100, 'k') + ": x\n", {"x"}},
  };
  for (const auto& [text, names] : lines) {
    std::vector<std::string> all = names;
    all.insert(all.end(), around.begin(), around.end());
    ExpectRunsAsTheFullReaderReads(head + text + tail, all);
    ExpectRunsAsTheFullReaderReads(text, names);
    if (HasFatalFailure()) return;
  }
  // Whole files: config.py's shape with a name in no line, none, only comments, and one without
  // a last line end.
  ExpectRunsAsTheFullReaderReads(edited, {"a0", "a150", "a299", "a300", "version"});
  ExpectRunsAsTheFullReaderReads("", {"a0"});
  ExpectRunsAsTheFullReaderReads("# only a comment\n\n", {"a0"});
  ExpectRunsAsTheFullReaderReads(edited + "- l: context get last", {"a0", "l"});
}

}  // namespace
}  // namespace kivo::e2e
