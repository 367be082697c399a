// The documentation generator behind the hidden "generate-docs": Markdown pages of the whole
// command tree, with an optional mode for the documentation site (front matter, site links and
// help texts escaped for its Markdown processor).
#pragma once

#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <string_view>

#include "platform/cli/command.h"
#include "platform/errors/error.h"

namespace kivo::standard {

// The pages of cmd's sub-tree below folder, linked by page name.
Status GenMarkdownTree(cli::Command& cmd, const std::string& folder);
// The pages with front matter and links of the site. A command annotated "namespace" (a JSON
// list of words) has its page in the sub-folder those words make.
Status GenMarkdownTreeAstro(cli::Command& cmd, const std::string& folder);

// "generate-docs" as an options record and a run function.
struct GenerateDocsOptions {
  std::ostream* out = nullptr;
  // The tree the pages are of; its "zam" command is taken out first.
  cli::Command* root = nullptr;
  std::string folder;  // as given, "./help-docs" when none is
  bool astro = false;
};

// Says that it generates, then writes the pages.
Status RunGenerateDocs(const GenerateDocsOptions& options);

// The command with the run it hands its record to (standard.h makes it with RunGenerateDocs); a
// test hands in its own run to look at the record.
std::unique_ptr<cli::Command> CreateGenerateDocsCommand(
    std::function<Status(const GenerateDocsOptions&)> run);

// "kivo_app_ls" gives "app ls"; the root's page gives "".
std::string pruneKivoFromCommands(std::string_view page_name);
std::string AstroFrontMatter(const std::string& page_path);
std::string AstroLink(const std::string& page_name);
// Rewrites the help texts of the whole tree for the site.
void formatAndEscapeDescriptions(cli::Command& root);
// Tab-indented blocks become fenced "bash" blocks without the tabs; other lines are HTML-escaped.
std::string formatCodeBlocks(std::string_view text);
// Every "<", ">", "{" and "}" outside back-quoted spans gets a backslash.
std::string EscapeOutsideCode(std::string_view text);

}  // namespace kivo::standard
