// Markdown pages of a command tree: one page per visible command, in the layout of the
// de-facto standard nested-command library's documentation generator (heading, synopsis,
// use line, examples, options, inherited options, "SEE ALSO" links).
#pragma once

#include <functional>
#include <ostream>
#include <string>

#include "platform/cli/command.h"
#include "platform/errors/error.h"

namespace kivo::clidoc {

using LinkHandler = std::function<std::string(const std::string& page_name)>;
// Text written at the top of the page file at the given path.
using FilePrepender = std::function<std::string(const std::string& file_path)>;
// The folder (relative to the output folder) of a command's page; "" for the folder itself.
using PageFolder = std::function<Expected<std::string>(cli::Command& cmd)>;

// The page name of a command: its path with blanks as "_", and ".md".
std::string PageName(const cli::Command& cmd);

// Writes the page body of cmd.
void GenMarkdownCustom(cli::Command& cmd, std::ostream& out, const LinkHandler& link);

// Whether a command gets a page of its own: visible, not the help command, and runnable or
// with visible children.
bool Documented(cli::Command& cmd);

// Writes the pages of cmd's sub-tree below folder, children (in name order) before their
// parent; stops at the first error. Folders are made with mode 0755, pages with 0666.
Status GenMarkdownTreeCustom(cli::Command& cmd, const std::string& folder, const FilePrepender& prepender,
                             const LinkHandler& link, const PageFolder& page_folder);

}  // namespace kivo::clidoc
