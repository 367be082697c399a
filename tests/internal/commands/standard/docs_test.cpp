/*
 * Checks the documentation generator by building a small in-memory command tree, writing its
 * Markdown pages to a temporary folder and comparing the files and their text. SmallTree supplies
 * the same tree to the page tests, and a test changes its own copy before generating. The plain
 * form is written straight from the tree, while the site form needs formatAndEscapeDescriptions to
 * run on the tree first. RunGenerateDocs is tested as the entry point that picks between the two
 * forms and reports progress. The remaining checks call the name, link and escaping helpers
 * directly on short strings.
 */
#include "internal/commands/standard/docs.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "tests/fakes/certs.h"

namespace kivo::standard {
namespace {

namespace stdfs = std::filesystem;

// Binary mode keeps line ends as written, so pages can be compared byte for byte. A file that
// cannot be opened reads as an empty string.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Having a RunE is what makes a command runnable here. The commands app and completion leave it
// unset, so they act as groups.
Status Nothing(cli::Command&, const cli::Arguments&) { return {}; }

// kivo
//   app            (group)
//     ls           (runnable, example, a flag of its own)
//   secret         (hidden)
//   agent          (namespaced under "analytics")
//   completion bash
std::unique_ptr<cli::Command> SmallTree() {
  auto root = std::make_unique<cli::Command>();
  root->Use = "kivo";
  root->Short = "kivo is a tool";
  root->DisableAutoGenTag = true;
  root->RunE = &Nothing;
  // A persistent flag on the root shows up on the ls page under the inherited options, while the
  // flag that ls defines itself is listed under its own options.
  root->PersistentFlags().BoolP("verbose", "v", false, "Log extra information");
  auto app = std::make_unique<cli::Command>();
  app->Use = "app";
  app->Short = "Manage <apps>";
  auto ls = std::make_unique<cli::Command>();
  ls->Use = "ls";
  ls->Short = "List apps with `<name>`";
  ls->Long = "List the apps {all}.";
  ls->Example = "kivo app ls --limit 5";
  ls->RunE = &Nothing;
  ls->Flags().IntP("limit", "", 10, "Largest number of apps");
  // Each child is filled in before it is moved into its parent, because the local pointer is empty
  // after the move.
  app->AddCommand(std::move(ls));
  root->AddCommand(std::move(app));
  auto secret = std::make_unique<cli::Command>();
  secret->Use = "secret";
  secret->Short = "hidden";
  secret->Hidden = true;
  secret->RunE = &Nothing;
  root->AddCommand(std::move(secret));
  auto agent = std::make_unique<cli::Command>();
  agent->Use = "agent";
  agent->Short = "An agent";
  agent->RunE = &Nothing;
  // The value is the text of a JSON array, not a bare name. Its entry becomes a folder, which puts
  // the page at analytics/kivo_agent.md.
  agent->Annotations["namespace"] = R"(["analytics"])";
  root->AddCommand(std::move(agent));
  auto completion = std::make_unique<cli::Command>();
  completion->Use = "completion";
  completion->Short = "Generate completion";
  auto bash = std::make_unique<cli::Command>();
  bash->Use = "bash";
  bash->Short = "Generate the autocompletion script for bash";
  // The tab-indented line is what the site form turns into a bash block, and the apostrophe in the
  // last sentence exercises HTML escaping.
  bash->Long =
      "To load completions:\n\n\tsource <(kivo completion bash)\n\nYou'll need to start a new shell.";
  bash->RunE = &Nothing;
  completion->AddCommand(std::move(bash));
  root->AddCommand(std::move(completion));
  return root;
}

TEST(DocsTest, PagesOfTheVisibleCommands) {
  fakes::TempDir out;
  auto root = SmallTree();
  ASSERT_TRUE(GenMarkdownTree(*root, out.path()));
  std::vector<std::string> files;
  // The walk is recursive because a namespaced command has its page in a subfolder.
  for (const auto& e : stdfs::recursive_directory_iterator(out.path())) {
    if (e.is_regular_file()) files.push_back(stdfs::relative(e.path(), out.path()).string());
  }
  // Directory iteration has no specified order, so the names are sorted before the comparison.
  std::sort(files.begin(), files.end());
  EXPECT_EQ(files,
            (std::vector<std::string>{"analytics/kivo_agent.md", "kivo.md", "kivo_app.md", "kivo_app_ls.md",
                                      "kivo_completion.md", "kivo_completion_bash.md"}));
  EXPECT_EQ(ReadFile(out.path() + "/kivo_app_ls.md"),
            "## kivo app ls\n\n"
            "List apps with `<name>`\n\n"
            "### Synopsis\n\n"
            "List the apps {all}.\n\n"
            "```\nkivo app ls [flags]\n```\n\n"
            "### Examples\n\n"
            "```\nkivo app ls --limit 5\n```\n\n"
            "### Options\n\n"
            "```\n"
            "  -h, --help        help for ls\n"
            "      --limit int   Largest number of apps (default 10)\n"
            "```\n\n"
            "### Options inherited from parent commands\n\n"
            "```\n"
            "  -v, --verbose   Log extra information\n"
            "```\n\n"
            "### SEE ALSO\n\n"
            "* [kivo app](kivo_app.md)\t - Manage <apps>\n\n");
  std::string app = ReadFile(out.path() + "/kivo_app.md");
  EXPECT_EQ(app.find("```\nkivo app"), std::string::npos) << "a group runs nothing and shows no use line";
  EXPECT_NE(app.find("* [kivo app ls](kivo_app_ls.md)\t - List apps with `<name>`\n"), std::string::npos);
  EXPECT_EQ(ReadFile(out.path() + "/kivo.md").find("secret"), std::string::npos);
}

TEST(DocsTest, AstroModeEscapesAndLinksToTheSite) {
  fakes::TempDir out;
  auto root = SmallTree();
  // This rewrites the descriptions inside the tree, so it has to come before the pages are
  // generated from it.
  formatAndEscapeDescriptions(*root);
  ASSERT_TRUE(GenMarkdownTreeAstro(*root, out.path()));
  std::string ls = ReadFile(out.path() + "/kivo_app_ls.md");
  // Searching backwards from position 0 can match only at the start, so a result of 0 means the
  // page begins with this text. The braces gain backslashes, while the text between backticks is
  // left alone.
  EXPECT_EQ(
      ls.rfind("---\ntitle: \"app ls\"\ndescription: \"app ls\"\ncategory: Libraries & tools\ngroup: "
               "kivo-cli\ntype: \"app\"\n---\n## kivo app ls\n\nList apps with `<name>`\n\n### Synopsis\n\n"
               "List the apps \\{all\\}.\n\n",
               0),
      0u)
      << ls;
  EXPECT_NE(ls.find("* [kivo app](/toolkits/kivo-cli/app)\t - Manage \\<apps\\>\n"), std::string::npos) << ls;
  EXPECT_NE(ReadFile(out.path() + "/kivo_app.md").find("(/toolkits/kivo-cli/app-ls)"), std::string::npos);
  EXPECT_NE(ReadFile(out.path() + "/kivo_app.md").find("(/toolkits/kivo-cli/)"), std::string::npos);
  std::string bash = ReadFile(out.path() + "/kivo_completion_bash.md");
  EXPECT_NE(
      bash.find("To load completions:\n```bash\nsource <(kivo completion bash)\n```\nYou&#39;ll need to "
                "start a new shell.\n"),
      std::string::npos)
      << bash;
  // The root has nothing left once its own name is pruned, hence the empty title and description.
  EXPECT_EQ(ReadFile(out.path() + "/kivo.md").rfind("---\ntitle: \"\"\ndescription: \"\"\n", 0), 0u);
}

TEST(DocsTest, BadNamespaceAnnotationStopsTheRun) {
  fakes::TempDir out;
  auto root = SmallTree();
  // A bare word is not valid JSON, so decoding the annotation fails and the whole run returns that
  // error.
  root->FindChild("agent")->Annotations["namespace"] = "analytics";
  auto s = GenMarkdownTree(*root, out.path());
  ASSERT_FALSE(s);
  EXPECT_EQ(
      s.error().message().rfind("failed to unmarshal namespace annotations for command kivo agent: ", 0), 0u);
}

TEST(DocsTest, ShortNamesAndCodeBlocks) {
  EXPECT_EQ(pruneKivoFromCommands("kivo_app_ls"), "app ls");
  EXPECT_EQ(pruneKivoFromCommands("kivo"), "");
  EXPECT_EQ(pruneKivoFromCommands("k_x"), "");
  // The link drops the program name and the extension, lower-cases the rest and joins the words
  // with dashes.
  EXPECT_EQ(AstroLink("kivo_App_ls.md"), "/toolkits/kivo-cli/app-ls");
  EXPECT_EQ(
      AstroFrontMatter("/d/kivo_version.md"),
      "---\ntitle: \"version\"\ndescription: \"version\"\ncategory: Libraries & tools\ngroup: kivo-cli\n"
      "type: \"version\"\n---\n");
  // A tab inside a line becomes four spaces, while tabs at the start of a line open a bash block.
  // The blank lines around a block give way to its fences, but blank lines elsewhere stay.
  struct Case {
    const char* in;
    const char* want;
  } cases[] = {
      {"a\tb <c>", "a    b &lt;c&gt;"},
      {"x\n\n\tcmd 1\n\tcmd 2\n\ny", "x\n```bash\ncmd 1\ncmd 2\n```\ny"},
      {"x\n\n\topen", "x\n```bash\nopen"},  // a block open at the end stays open
      {"\n\nz", "\n\nz"},
      {"\"q\" & 'a'", "&#34;q&#34; &amp; &#39;a&#39;"},
  };
  for (const auto& c : cases) EXPECT_EQ(formatCodeBlocks(c.in), c.want) << c.in;
  EXPECT_EQ(EscapeOutsideCode("<a> `<b>` {c}"), "\\<a\\> `<b>` \\{c\\}");
}

std::vector<std::string> FilesBelow(const std::string& folder) {
  std::vector<std::string> files;
  for (const auto& e : stdfs::recursive_directory_iterator(folder)) {
    if (e.is_regular_file()) files.push_back(stdfs::relative(e.path(), folder).string());
  }
  std::sort(files.begin(), files.end());
  return files;
}

TEST(RunGenerateDocs, TheZamCommandHasNoPageAndTheSiteFormOnlyWhenAsked) {
  for (bool astro : {false, true}) {
    // A new folder for each form keeps the pages of the first pass out of the second pass's file
    // list.
    fakes::TempDir out;
    auto root = SmallTree();
    auto zam = std::make_unique<cli::Command>();
    zam->Use = "zam";
    zam->Short = "Windows apps";
    zam->RunE = &Nothing;
    root->AddCommand(std::move(zam));
    std::ostringstream said;
    ASSERT_TRUE(RunGenerateDocs({.out = &said, .root = root.get(), .folder = out.path(), .astro = astro}));
    EXPECT_EQ(said.str(), "Generating documentation\n");
    EXPECT_EQ(FilesBelow(out.path()),
              (std::vector<std::string>{"analytics/kivo_agent.md", "kivo.md", "kivo_app.md", "kivo_app_ls.md",
                                        "kivo_completion.md", "kivo_completion_bash.md"}));
    EXPECT_EQ(ReadFile(out.path() + "/kivo.md").find("zam"), std::string::npos);
    std::string ls = ReadFile(out.path() + "/kivo_app_ls.md");
    // Comparing with astro checks both directions: the front matter must be there in the site form
    // and must be missing in the plain one.
    EXPECT_EQ(ls.starts_with("---\ntitle: \"app ls\""), astro) << ls;
    EXPECT_EQ(ls.find("List the apps \\{all\\}.") != std::string::npos, astro) << ls;
  }
}

TEST(RunGenerateDocs, ItSaysItGeneratesBeforeAPageFails) {
  fakes::TempDir out;
  auto root = SmallTree();
  root->FindChild("agent")->Annotations["namespace"] = "{";
  std::ostringstream said;
  Status s = RunGenerateDocs({.out = &said, .root = root.get(), .folder = out.path()});
  ASSERT_FALSE(s);
  EXPECT_EQ(
      s.error().message().rfind("failed to unmarshal namespace annotations for command kivo agent: ", 0), 0u);
  // The progress line is written before any page is attempted, so it remains in the output
  // although the run failed.
  EXPECT_EQ(said.str(), "Generating documentation\n");
}

}  // namespace
}  // namespace kivo::standard
