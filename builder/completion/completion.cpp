#include "builder/completion/completion.h"

#include <algorithm>
#include <map>

namespace kivo::completion {

cli::CompletionResult ListServerTypesForCompletion(cli::Command&, const cli::Arguments& args, std::string_view) {
  if (!args.empty()) return {{}, cli::ShellCompDirectiveError};
  return {{"cloud", "windows", "engine"}, cli::ShellCompDirectiveNoFileComp};
}

namespace {
ContextLister& Lister() {
  static ContextLister lister;
  return lister;
}
}  // namespace

void SetContextLister(ContextLister lister) { Lister() = std::move(lister); }

cli::CompletionFunc ContextCompletion(int max_args) {
  return [max_args](cli::Command&, const cli::Arguments& args, std::string_view) -> cli::CompletionResult {
    if (max_args > 0 && static_cast<int>(args.size()) >= max_args) return {{}, cli::ShellCompDirectiveNoFileComp};
    if (!Lister()) return {{}, cli::ShellCompDirectiveNoFileComp};
    auto names = Lister()();
    if (!names) return {{}, cli::ShellCompDirectiveError};
    std::vector<std::string> out;
    for (auto& n : *names) {
      if (std::find(args.begin(), args.end(), n) == args.end()) out.push_back(std::move(n));
    }
    std::sort(out.begin(), out.end());
    return {out, cli::ShellCompDirectiveNoFileComp};
  };
}

namespace {
// Until the dynamic completer asks the server, identifiers complete to nothing but the extra
// values, and the shell is told not to offer file names.
class DynamicCompleterImpl final : public Completer {
 public:
  void RegisterListing(std::string resource, Listing listing) override {
    listings_[std::move(resource)] = std::move(listing);
  }
  cli::CompletionFunc Complete(std::string_view, std::string_view,
                               std::function<std::vector<std::string>()> extra_values) override {
    return [extra_values](cli::Command&, const cli::Arguments&, std::string_view) -> cli::CompletionResult {
      cli::CompletionResult r;
      if (extra_values) r.values = extra_values();
      r.directive = cli::ShellCompDirectiveNoFileComp;
      return r;
    };
  }

 private:
  std::map<std::string, Listing> listings_;
};
}  // namespace

Completer& DynamicCompleter() {
  static DynamicCompleterImpl completer;
  return completer;
}

}  // namespace kivo::completion
