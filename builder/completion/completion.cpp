/*
 * Supplies the functions that answer shell completion for context names, server types, enumerated
 * values and resource identifiers. For identifiers, DynamicCompleter queues rows while the
 * commands are built and turns them into a table, keyed by noun path, when a completion first
 * needs it. The completion function then picks a row from the command's path template and the
 * option's words, fills in the path variables already given, and has the run's resource lister
 * fetch that path. The listers come from the services of the command, and without one nothing is
 * offered.
 */
#include "builder/completion/completion.h"

#include <algorithm>
#include <iostream>
#include <map>

#include "generate/cmd/naming.h"
#include "internal/services/services.h"
#include "pkg/utils/casing.h"
#include "platform/gofmt/gofmt.h"

namespace kivo::completion {

cli::CompletionResult ListServerTypesForCompletion(cli::Command&, const cli::Arguments& args,
                                                   std::string_view) {
  if (!args.empty()) return {{}, cli::ShellCompDirectiveError};
  return {{"cloud", "windows", "engine"}, cli::ShellCompDirectiveNoFileComp};
}

// A max_args of 0 or less sets no limit. With max_args 1, the names are offered for the first
// argument and nothing after it.
cli::CompletionFunc ContextCompletion(int max_args) {
  return [max_args](cli::Command& c, const cli::Arguments& args, std::string_view) -> cli::CompletionResult {
    if (max_args > 0 && static_cast<int>(args.size()) >= max_args)
      return {{}, cli::ShellCompDirectiveNoFileComp};
    const ContextLister& list = services::Of(c).list_contexts;
    if (!list) return {{}, cli::ShellCompDirectiveNoFileComp};
    auto names = list();
    if (!names) return {{}, cli::ShellCompDirectiveError};
    std::vector<std::string> out;
    for (auto& n : *names) {
      // Names already on the command line are left out, so a command that takes several contexts
      // is not offered the same one twice.
      if (std::find(args.begin(), args.end(), n) == args.end()) out.push_back(std::move(n));
    }
    std::sort(out.begin(), out.end());
    return {out, cli::ShellCompDirectiveNoFileComp};
  };
}

namespace {

// Splits the snake-case form at underscores and drops empty pieces, so "app_id" gives "app" and
// "id", and an empty name gives no words.
std::vector<std::string> toWords(std::string_view name) {
  std::vector<std::string> out;
  std::string snake = utils::ToSnakeCase(name);
  std::size_t start = 0;
  while (start <= snake.size()) {
    auto us = snake.find('_', start);
    if (us == std::string::npos) us = snake.size();
    if (us > start) out.push_back(snake.substr(start, us - start));
    start = us + 1;
  }
  return out;
}

// Used both for the keys of the table and for the command being completed, so that the two can be
// compared as text.
std::string nounOf(std::string_view path_template) { return cmd::InterpretPath(path_template, "", {}).first; }

}  // namespace

// An entry takes one of three forms, which Table() tells apart in this order: a source to call, a
// single operation, or a noun with its finished listing.
struct DynamicCompleter::Pending {
  std::string noun;
  const cmd::Operation* op;
  Listing listing;
  std::function<std::vector<const cmd::Operation*>()> source = nullptr;
};

// The constructor and destructor are defined here because the vector of Pending needs the complete
// type, which the header only declares.
DynamicCompleter::DynamicCompleter() = default;
DynamicCompleter::~DynamicCompleter() = default;

void DynamicCompleter::RegisterListing(std::string noun, Listing listing) {
  // Custom rows and list operations keep their registration order: a later row of the same
  // noun replaces an earlier one.
  pending_.push_back({std::move(noun), nullptr, std::move(listing)});
}

// Only the address is kept, so the operation must live at least until the next call of Table().
void DynamicCompleter::RegisterListOperation(const cmd::Operation& op) { pending_.push_back({"", &op, {}}); }

void DynamicCompleter::RegisterListOperations(std::function<std::vector<const cmd::Operation*>()> source) {
  pending_.push_back({"", nullptr, {}, std::move(source)});
}

// Returns no function unless the option's last word is "id". The function it returns holds a plain
// pointer to this completer, which must therefore outlive the command. The row is looked up when
// completion runs, because only then are the path variables' values known.
cli::CompletionFunc DynamicCompleter::Complete(std::string_view path_template, std::string_view option,
                                               ValuesFunc values) {
  auto words = toWords(option);
  if (words.empty() || words.back() != "id") return nullptr;
  return [this, tmpl = std::string(path_template), opt = std::string(option), values](
             cli::Command& cmd, const cli::Arguments& args, std::string_view) -> cli::CompletionResult {
    if (!args.empty()) return {{}, cli::ShellCompDirectiveNoFileComp};
    auto row = ListOperationPath(tmpl, opt, values);
    if (!row) {
      // Messages go to the error stream, so that they do not mix with the candidates.
      cmd.ErrOrStderr() << row.error().message() << "\n";
      return {{}, cli::ShellCompDirectiveNoFileComp};
    }
    const ResourceLister& list = services::Of(cmd).list_resources;
    if (!list) return {{}, cli::ShellCompDirectiveNoFileComp};
    auto listed = list(cmd, *row, 30);
    if (!listed) {
      cmd.ErrOrStderr() << listed.error().message() << "\n";
      return {{}, cli::ShellCompDirectiveNoFileComp};
    }
    cli::CompletionResult out;
    out.directive = cli::ShellCompDirectiveNoFileComp;
    if (!*listed) return out;
    // A tab parts the candidate from its description: id "s1" with name "one" becomes "s1\tone". A
    // resource without a name is offered as the bare id.
    for (const auto& r : **listed) out.values.push_back(r.name.empty() ? r.id : r.id + "\t" + r.name);
    return out;
  };
}

// Applies the queued rows in registration order, so the last one for a noun wins. A row registered
// after a completion is still picked up, since each call first empties the queue.
const std::map<std::string, Listing, std::less<>>& DynamicCompleter::Table() {
  auto add = [this](const cmd::Operation& op) {
    table_[nounOf(op.PathTemplate)] = Listing{std::string(op.PathTemplate), "", ""};
  };
  for (auto& p : pending_) {
    if (p.source) {
      for (const cmd::Operation* op : p.source()) add(*op);
    } else if (p.op) {
      add(*p.op);
    } else {
      table_[p.noun] = std::move(p.listing);
    }
  }
  // The listings above have been moved from, so applying an entry a second time would overwrite
  // its row with an emptied one.
  pending_.clear();
  return table_;
}

// Replaces each path segment that starts with a brace by the next value: "/apps/{id}/items" with
// the value "a1" gives "/apps/a1/items". A path without braces is returned without calling values.
Expected<std::string> buildPath(std::string_view path, const ValuesFunc& values) {
  auto count = static_cast<std::size_t>(std::count(path.begin(), path.end(), '{'));
  if (count == 0) return std::string(path);
  std::vector<std::string> given = values ? values() : std::vector<std::string>{};
  if (given.size() != count) {
    return errors::Fail(gofmt::Sprintf("missing path-variables, expected %d got %d", count, given.size()));
  }
  std::string out;
  std::size_t next = 0, start = 0;
  while (true) {
    auto slash = path.find('/', start);
    std::string_view seg =
        path.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
    if (!seg.empty() && seg[0] == '{') {
      // The index stays in range: there are at most as many such segments as braces, and the
      // number of values was checked against the braces.
      out += given[next++];
    } else {
      out += seg;
    }
    if (slash == std::string_view::npos) break;
    out += '/';
    start = slash + 1;
  }
  return out;
}

Expected<Listing> DynamicCompleter::ListOperationPath(std::string_view path_template, std::string_view option,
                                                     const ValuesFunc& values) {
  const auto& table = Table();
  std::string noun = nounOf(path_template);
  auto words = toWords(option);
  if (words.empty() || words.back() != "id") {
    return errors::Fail(gofmt::Sprintf("variable %s is not an identifier", option));
  }
  const Listing* found = nullptr;
  // A bare "id" means the command's own resource, so its noun must have a row itself.
  if (words.size() == 1) {
    auto it = table.find(noun);
    if (it == table.end()) return errors::Fail(gofmt::Sprintf("no list operation for %s", noun));
    found = &it->second;
  } else {
    // Tries the longest name first and drops words from its end: "media_file_id" looks for "media
    // file", then "media". Each name is tried below the parents of the noun, nearest first, and
    // then on its own. For the noun "app media file" and the name "app", the keys are "app media
    // app", "app app" and "app".
    for (std::size_t i = 0; i + 2 <= words.size() && !found; ++i) {
      std::string name;
      for (std::size_t w = 0; w < words.size() - 1 - i; ++w) {
        if (w) name += " ";
        name += words[w];
      }
      std::vector<std::size_t> blanks;
      for (std::size_t c = 0; c < noun.size(); ++c) {
        if (noun[c] == ' ') blanks.push_back(c);
      }
      for (auto b = blanks.rbegin(); b != blanks.rend() && !found; ++b) {
        auto it = table.find(noun.substr(0, *b) + " " + name);
        if (it != table.end()) found = &it->second;
      }
      if (!found) {
        auto it = table.find(name);
        if (it != table.end()) found = &it->second;
      }
    }
    if (!found) {
      return errors::Fail(
          gofmt::Sprintf("could not find any list-operation for %s of %s", path_template, option));
    }
  }
  auto built = buildPath(found->path, values);
  if (!built) return std::unexpected(built.error());
  // The row is copied before its path is filled in, so the table keeps the template for the next
  // completion.
  Listing out = *found;
  out.path = *built;
  return out;
}

// Splits at commas first, then takes the first word of each piece as the value and the rest as its
// description: "a, b (second one)" gives "a" and "b\tsecond one". Blank pieces are skipped.
std::vector<std::string> formatEnumValues(cmd::Strings values) {
  std::vector<std::string> out;
  for (std::string_view value : values) {
    std::size_t start = 0;
    while (start <= value.size()) {
      auto comma = value.find(',', start);
      if (comma == std::string_view::npos) comma = value.size();
      std::string_view piece = value.substr(start, comma - start);
      start = comma + 1;
      std::vector<std::string_view> words;
      std::size_t i = 0;
      while (i < piece.size()) {
        while (i < piece.size() && piece[i] == ' ') ++i;
        std::size_t b = i;
        while (i < piece.size() && piece[i] != ' ') ++i;
        if (i > b) words.push_back(piece.substr(b, i - b));
      }
      if (words.empty()) continue;
      std::string candidate(words[0]);
      if (words.size() > 1) {
        std::string rest;
        for (std::size_t w = 1; w < words.size(); ++w) {
          if (w > 1) rest += " ";
          rest += std::string(words[w]);
        }
        std::size_t b = rest.find_first_not_of("()"), e = rest.find_last_not_of("()");
        rest = b == std::string::npos ? "" : rest.substr(b, e - b + 1);
        candidate += "\t" + rest;
      }
      out.push_back(std::move(candidate));
    }
  }
  return out;
}

// The typed text is matched against the start of the candidate, and an empty one matches them all.
// Duplicates are compared with their descriptions, so one value with two descriptions is offered
// twice.
cli::CompletionFunc CreateEnumCompletion(cmd::Strings values) {
  return [values](cli::Command&, const cli::Arguments&, std::string_view typed) -> cli::CompletionResult {
    cli::CompletionResult out;
    for (auto& c : formatEnumValues(values)) {
      if (!c.starts_with(typed)) continue;
      if (std::find(out.values.begin(), out.values.end(), c) != out.values.end()) continue;
      out.values.push_back(std::move(c));
    }
    return out;
  };
}

cli::CompletionResult noComp(cli::Command&, const cli::Arguments&, std::string_view) {
  return {{}, cli::ShellCompDirectiveNoFileComp};
}

// With no values, buildPath succeeds only for list paths that have no path variables.
ValuesFunc GetAppIDCompletion() {
  return [] { return std::vector<std::string>{}; };
}

namespace {
// Complete returns noComp rather than a null function, so options still get an answer that rules
// out file names.
class noopCompleter final : public Completer {
 public:
  void RegisterListing(std::string, Listing) override {}
  cli::CompletionFunc Complete(std::string_view, std::string_view, ValuesFunc) override { return &noComp; }
};
}  // namespace

Completer& NoopCompleter() {
  static noopCompleter c;
  return c;
}

}  // namespace kivo::completion
