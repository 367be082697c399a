// Command lines as aliases hold them and as completion is asked about them. The alias splitter
// gives words that, quoted again, split back into the same words; those words, completed
// against a small command tree, are offered only commands and flags that begin with the word
// being completed.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "internal/cmdutil/cmdutil.h"
#include "platform/cli/command.h"

namespace {

namespace cli = kivo::cli;

// The word written so that the splitter reads it back as it is.
std::string Quoted(const std::string& word) {
  if (word.find('\'') == std::string::npos) return "'" + word + "'";
  if (word.find('"') == std::string::npos) return "\"" + word + "\"";
  std::string out;
  for (char c : word) {
    if (c == '\'' || c == '"' || c == '\\' || c == ' ' || c == '\t' || c == '\n' || c == '\r') out += '\\';
    out += c;
  }
  return out;
}

std::unique_ptr<cli::Command> Tree(std::ostream& out, std::ostream& err) {
  auto root = std::make_unique<cli::Command>();
  root->Use = "tool";
  root->SilenceErrors = true;
  root->SilenceUsage = true;
  root->PersistentFlags().BoolP("verbose", "v", false, "more output");
  auto space = std::make_unique<cli::Command>();
  space->Use = "space";
  space->Short = "Manage spaces";
  auto get = std::make_unique<cli::Command>();
  get->Use = "get <spaceId>";
  get->Short = "Get a space";
  get->Flags().StringP("name", "n", "", "the name");
  get->Flags().BoolP("all", "a", false, "every one");
  get->RunE = [](cli::Command&, const cli::Arguments&) -> kivo::Status { return {}; };
  space->AddCommand(std::move(get));
  auto create = std::make_unique<cli::Command>();
  create->Use = "create";
  create->Short = "Create a space";
  create->Flags().StringP("type", "", "", "the type");
  (void)create->MarkFlagRequired("type");
  create->RunE = [](cli::Command&, const cli::Arguments&) -> kivo::Status { return {}; };
  space->AddCommand(std::move(create));
  root->AddCommand(std::move(space));
  root->SetOut(&out);
  root->SetErr(&err);
  return root;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view line(reinterpret_cast<const char*>(data), size);
  auto words = kivo::cmdutil::SplitCommandLineArgs(line);
  if (!words) return 0;
  std::string again;
  for (const auto& w : *words) again += (again.empty() ? "" : " ") + Quoted(w);
  auto back = kivo::cmdutil::SplitCommandLineArgs(again);
  if (!back || *back != *words) std::abort();

  // A tree of its own for each input: completing parses the flags into it.
  std::ostringstream out, err;
  std::unique_ptr<cli::Command> root = Tree(out, err);
  std::vector<std::string> request = {"__completeNoDesc"};
  request.insert(request.end(), words->begin(), words->end());
  root->SetArgs(request);
  (void)root->Execute();
  // One offer a line, then the directive; offers are written without blanks around them.
  const std::string typed = words->empty() ? "" : words->back();
  if (typed.find_first_of(" \t\r\n\v\f") != std::string::npos) return 0;
  std::istringstream lines(out.str());
  std::string offer;
  bool directive = false;
  while (std::getline(lines, offer)) {
    if (directive) std::abort();
    if (offer.starts_with(":")) {
      directive = true;
    } else if (!offer.starts_with(typed)) {
      std::abort();
    }
  }
  return 0;
}
