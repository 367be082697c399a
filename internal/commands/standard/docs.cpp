/*
 * Turns the command tree into Markdown pages, either plain or shaped for a documentation site.
 * RunGenerateDocs edits the tree first and then passes it to one of two generators, which share
 * one page walker and differ in the front matter and link functions they give it. Both site
 * functions derive their text from a page's file name through pruneKivoFromCommands, so titles and
 * links stay in step. The edits are made on the live command objects, so the tree should not serve
 * ordinary help output afterwards.
 */
#include "internal/commands/standard/docs.h"

#include <nlohmann/json.hpp>

#include "internal/commands/standard/standard.h"
#include "platform/ascii/ascii.h"
#include "platform/clidoc/markdown.h"
#include "platform/gofmt/gofmt.h"

namespace kivo::standard {

namespace {

// Works character by character, so the ampersands of the entities it writes are not escaped again.
std::string HtmlEscape(std::string_view s) {
  std::string out;
  for (char c : s) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&#34;";
        break;
      case '\'':
        out += "&#39;";
        break;
      default:
        out.push_back(c);
    }
  }
  return out;
}

std::string WithoutExtension(std::string_view name) {
  size_t dot = name.rfind('.');
  return std::string(dot == std::string_view::npos ? name : name.substr(0, dot));
}

// The namespace words of a command, as the folder of its page.
Expected<std::string> NamespaceFolder(cli::Command& cmd) {
  auto it = cmd.Annotations.find("namespace");
  if (it == cmd.Annotations.end()) return std::string();
  // Parsing with exceptions off gives a discarded value for bad JSON. A JSON null is accepted and,
  // having no elements, leads to the empty folder just as a missing annotation does.
  auto doc = nlohmann::json::parse(it->second, nullptr, false);
  bool ok = !doc.is_discarded() && (doc.is_array() || doc.is_null());
  if (ok) {
    // The type of each word is checked here because get<std::string>() below would throw on
    // anything but a string.
    for (const auto& w : doc) ok = ok && w.is_string();
  }
  if (!ok) {
    return std::unexpected(gofmt::Errorf("failed to unmarshal namespace annotations for command %s: %w",
                                         cmd.CommandPath(), Error("invalid JSON list of texts")));
  }
  std::string folder;
  // The list ["a","b"] gives "a/b".
  for (const auto& w : doc) folder += (folder.empty() ? "" : "/") + w.get<std::string>();
  return folder;
}

void Visit(cli::Command& cmd, const std::function<void(cli::Command&)>& fn) {
  fn(cmd);
  for (cli::Command* c : cmd.Commands()) Visit(*c, fn);
}

}  // namespace

Status GenMarkdownTree(cli::Command& cmd, const std::string& folder) {
  // Plain pages get empty front matter and unchanged links, but namespace folders apply here as
  // well as in the site mode.
  return clidoc::GenMarkdownTreeCustom(
      cmd, folder, [](const std::string&) { return std::string(); }, [](const std::string& n) { return n; },
      &NamespaceFolder);
}

Status GenMarkdownTreeAstro(cli::Command& cmd, const std::string& folder) {
  return clidoc::GenMarkdownTreeCustom(cmd, folder, &AstroFrontMatter, &AstroLink, &NamespaceFolder);
}

std::string pruneKivoFromCommands(std::string_view page_name) {
  std::string s;
  for (char c : page_name) {
    if (c == '.') continue;
    s.push_back(c == '_' ? ' ' : c);
  }
  size_t blank = s.find(' ');
  // A name without a blank is the root's page; a first word shorter than two characters also gives
  // the empty text.
  if (blank == std::string::npos || blank < 2) return "";
  return s.substr(blank + 1);
}

std::string AstroFrontMatter(const std::string& page_path) {
  size_t slash = page_path.rfind('/');
  std::string base = slash == std::string::npos ? page_path : page_path.substr(slash + 1);
  std::string short_name = pruneKivoFromCommands(WithoutExtension(base));
  size_t blank = short_name.find(' ');
  // The type is the top-level command: "out/kivo_app_ls.md" has the title "app ls" and the type
  // "app", while "kivo_app.md" uses "app" for both.
  std::string type = blank != std::string::npos && blank >= 2 ? short_name.substr(0, blank) : short_name;
  return gofmt::Sprintf(
      "---\ntitle: \"%s\"\ndescription: \"%s\"\ncategory: Libraries & tools\ngroup: kivo-cli\ntype: "
      "\"%s\"\n---\n",
      short_name, short_name, type);
}

std::string AstroLink(const std::string& page_name) {
  std::string s = pruneKivoFromCommands(WithoutExtension(page_name));
  // "kivo_app_ls.md" ends as "/toolkits/kivo-cli/app-ls", and the root's page as the bare prefix.
  for (auto& c : s) c = c == ' ' ? '-' : ascii::ToLower(c);
  return "/toolkits/kivo-cli/" + s;
}

std::string EscapeOutsideCode(std::string_view text) {
  std::string out;
  bool code = false;
  for (char c : text) {
    // The state flips before the test below, and a back quote without a partner leaves the rest of
    // the text unescaped.
    if (c == '`') code = !code;
    if (!code && (c == '<' || c == '>' || c == '{' || c == '}')) out.push_back('\\');
    out.push_back(c);
  }
  return out;
}

// The blank lines around a block turn into its fences, so the line count stays the same: "a", "",
// tab "b", "", "c" becomes "a", "```bash", "b", "```", "c".
std::string formatCodeBlocks(std::string_view text) {
  auto lines = ascii::Split(text, '\n');
  std::vector<std::string> out;
  bool open = false;
  for (size_t i = 0; i < lines.size(); ++i) {
    std::string_view line = lines[i];
    if (!line.empty()) {
      if (open && line.front() == '\t') {
        std::string s;
        // Drops tabs anywhere in the line, not just the leading one, and skips HTML escaping
        // because fenced text is shown literally.
        for (char c : line)
          if (c != '\t') s.push_back(c);
        out.push_back(s);
      } else {
        std::string s;
        for (char c : line) {
          if (c == '\t') {
            s += "    ";
          } else {
            s.push_back(c);
          }
        }
        out.push_back(HtmlEscape(s));
      }
    } else if (open) {
      out.push_back("```");
      open = false;
    } else if (i + 1 < lines.size() && !lines[i + 1].empty() && lines[i + 1].front() == '\t') {
      // Looks one line ahead, since only a blank line directly before a tabbed line opens a block.
      out.push_back("```bash");
      open = true;
    } else {
      out.push_back("");
    }
  }
  std::string joined;
  for (size_t i = 0; i < out.size(); ++i) joined += (i ? "\n" : "") + out[i];
  return joined;
}

// Not repeatable: a second pass would escape the text again.
void formatAndEscapeDescriptions(cli::Command& root) {
  Visit(root, [](cli::Command& c) {
    if (c.CommandPath().find("completion") != std::string::npos) {
      c.Short = formatCodeBlocks(c.Short);
      c.Long = formatCodeBlocks(c.Long);
      c.Example = formatCodeBlocks(c.Example);
    } else {
      c.Short = EscapeOutsideCode(c.Short);
      c.Long = EscapeOutsideCode(c.Long);
      c.Example = EscapeOutsideCode(c.Example);
    }
  });
}

Status RunGenerateDocs(const GenerateDocsOptions& options) {
  *options.out << "Generating documentation\n";
  cli::Command& root = *options.root;
  // Must come before the generators run, or the removed command would still get pages.
  if (cli::Command* zam = root.FindChild("zam")) root.RemoveCommand(zam);
  if (options.astro) {
    formatAndEscapeDescriptions(root);
    return GenMarkdownTreeAstro(root, options.folder);
  }
  return GenMarkdownTree(root, options.folder);
}

std::unique_ptr<cli::Command> CreateGenerateDocsCommand() {
  return CreateGenerateDocsCommand(RunGenerateDocs);
}

std::unique_ptr<cli::Command> CreateGenerateDocsCommand(
    std::function<Status(const GenerateDocsOptions&)> run) {
  auto c = std::make_unique<cli::Command>();
  c->Use = "generate-docs";
  c->Short = "Generate markdown documentation from the kivo commands";
  c->Long = c->Short;
  c->Hidden = true;
  c->FlagInit = [](cli::Command& cmd) {
    cmd.PersistentFlags().BoolP("astro", "", false, "Customize markdown files for astro.js");
  };
  c->RunE = [run = std::move(run)](cli::Command& cmd, const cli::Arguments& args) -> Status {
    cli::Flag* astro = cmd.LookupFlag("astro");
    // The record takes the root rather than this command, so the pages cover the whole tree;
    // arguments after the first are ignored.
    return run({.out = &cmd.OutOrStdout(),
                .root = cmd.Root(),
                .folder = args.empty() ? "./help-docs" : args[0],
                .astro = astro && astro->Value->String() == "true"});
  };
  return c;
}

}  // namespace kivo::standard
