#include "builder/external_ops.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <map>
#include <set>
#include <span>
#include <tuple>

#include "builder/custom.h"
#include "builder/global_flags.h"
#include "builder/tree.h"
#include "builder/tree_index.h"
#include "descriptions/descriptions.h"
#include "generate/cmd/naming.h"
#include "generate/cmd/type_mapper.h"
#include "internal/envutil/envutil.h"
#include "internal/externalspecsmgr/externalspecsmgr.h"
#include "internal/log/log.h"
#include "pkg/converter/converter.h"
#include "pkg/spec/spec.h"
#include "platform/gofmt/gofmt.h"

namespace kivo::builder {
namespace {

// One signature per operation, the operation's own; the summary is not used.
class echoNameConfig final : public converter::NameConfig {
 public:
  std::vector<grell::Signature> Update(const grell::SignatureGenerator& op, std::string_view) override {
    return cmd::OwnSignatureNameConfig().Update(op, "");
  }
};

// The root commands written by hand whose runs hold no operation of an added description, so
// that they never read one: a broken or huge description cannot stand in their way, and they
// cost what they cost with none added.
constexpr std::string_view kHoldNoAddedOperations[] = {"alias",  "completion", "context", "spec",
                                                       "status", "update",     "version"};

bool HoldsNoAddedOperations(std::string_view word) {
  return std::find(std::begin(kHoldNoAddedOperations), std::end(kHoldNoAddedOperations), word) !=
         std::end(kHoldNoAddedOperations);
}

// Every command written by hand, by its path below the root: an added command on one of these
// paths would stand in its place, and an added group would hide it and what it holds ("kivo tree"
// would print the group's help instead of the operation listing, "kivo app reload" would no
// longer reload). The engine's app commands are listed under their aliases too.
constexpr std::string_view kWrittenByHand[] = {"alias",
                                               "completion",
                                               "context",
                                               "generate-docs",
                                               "generate-templates",
                                               "help",
                                               "raw",
                                               "spec",
                                               "status",
                                               "tree",
                                               "update",
                                               "version",
                                               "app alternatestate",
                                               "app assoc",
                                               "app associations",
                                               "app bookmark",
                                               "app build",
                                               "app connection",
                                               "app dimension",
                                               "app eval",
                                               "app fields",
                                               "app keys",
                                               "app ls",
                                               "app measure",
                                               "app media file edit",
                                               "app meta",
                                               "app object",
                                               "app reload",
                                               "app script get",
                                               "app script set",
                                               "app state",
                                               "app tables",
                                               "app unbuild",
                                               "app values",
                                               "app variable"};

using RunKind = AddedDescriptionLoad;

// The command words of a command line: flags left out, and the value of a global flag that
// takes one when it is given as the next word.
std::vector<std::string_view> CommandWords(std::span<const std::string> args) {
  std::vector<std::string_view> words;
  for (std::size_t i = 0; i < args.size(); ++i) {
    std::string_view a = args[i];
    if (a == "--") break;
    if (a.starts_with("-")) {
      if (TakesNextWordAsValue(a)) ++i;
      continue;
    }
    words.push_back(a);
  }
  return words;
}

// Whether the word names a generated command of the built-in tree, which no added operation
// can join (their first words are never a built-in one when they sit beside the built-in tree).
bool NamesBuiltInCommand(std::string_view word) {
  const index::TreeIndex* idx = index::BuiltInTreeIndex();
  if (!idx || idx->nodes.empty()) return false;
  const index::Node& root = idx->nodes[0];
  auto first = idx->nodes.begin() + root.first_child;
  auto last = first + root.child_count;
  auto it = std::lower_bound(first, last, word, [](const index::Node& n, std::string_view w) { return n.word < w; });
  return it != last && it->word == word;
}

}  // namespace

AddedDescriptionLoad AddedDescriptionsFor(const std::vector<std::string>& args) {
  RunKind run;
  run.completing = !args.empty() && args[0].starts_with("__complete");
  // A completion request ends with the word being completed: the words before it name the
  // command, and completing the first word needs every root command.
  std::span<const std::string> line(args);
  if (run.completing) line = line.subspan(1, args.size() > 1 ? args.size() - 2 : 0);
  const std::vector<std::string_view> words = CommandWords(line);
  if (words.empty() || !HoldsNoAddedOperations(words[0])) {
    if (!run.completing && (words.empty() || NamesBuiltInCommand(words[0]))) run.load = RunKind::Load::kListing;
    return run;
  }
  // An alias may not take the name of a command, nor stand for a line that starts with none:
  // the added commands count too.
  if (!run.completing && words.size() >= 2 && words[0] == "alias" && (words[1] == "add" || words[1] == "update")) {
    return run;
  }
  run.load = RunKind::Load::kNone;
  // "spec get" lists the operations of the one description it shows.
  if (!run.completing && words.size() >= 3 && words[0] == "spec" && words[1] == "get") {
    run.load = RunKind::Load::kOne;
    run.only = std::string(words[2]);
  }
  return run;
}

namespace {

// Holds what a conversion says, in order, instead of saying it: the log's lines, the
// converter's warnings and the type mapper's notes, which are said on standard error.
class MessageCapture {
 public:
  explicit MessageCapture(std::vector<ConversionMessage>& into) : into_(into), log_(lines_) {}
  ~MessageCapture() { TakeLogLines(); }
  MessageCapture(const MessageCapture&) = delete;
  MessageCapture& operator=(const MessageCapture&) = delete;

  // The writer that the conversion's warnings go to while this capture holds them.
  converter::WarningWriter Warnings() {
    return [this](std::string_view line) {
      TakeLogLines();
      into_.push_back({ConversionMessage::Channel::kWarning, log::Level::kWarn, std::string(line)});
    };
  }
  // The writer of the type mapper's notes.
  converter::WarningWriter Notes() {
    return [this](std::string_view text) { Stderr(text); };
  }

 private:
  // Log lines are taken over before anything else is recorded, so the order stays as it came.
  void TakeLogLines() {
    for (log::CapturedLine& l : lines_) {
      into_.push_back({ConversionMessage::Channel::kLog, l.level, std::move(l.message)});
    }
    lines_.clear();
  }
  void Stderr(std::string_view text) {
    TakeLogLines();
    if (into_.empty() || into_.back().channel != ConversionMessage::Channel::kStderr) {
      into_.push_back({ConversionMessage::Channel::kStderr, log::Level::kError, {}});
    }
    into_.back().text.append(text);
  }

  std::vector<ConversionMessage>& into_;
  std::vector<log::CapturedLine> lines_;
  log::Capture log_;
};

// Says again what a conversion said. The converter's warnings go to `warnings`, which
// completion leaves empty. The texts of the log go over to it.
void Replay(ConversionMessage& m, const converter::WarningWriter& warnings) {
  switch (m.channel) {
    case ConversionMessage::Channel::kLog:
      log::Log(m.level, std::move(m.text));
      break;
    case ConversionMessage::Channel::kWarning:
      if (warnings) warnings(m.text);
      break;
    case ConversionMessage::Channel::kStderr:
      log::StderrWriter().Write(m.text);
      break;
  }
}

// What a conversion said, each line once at its first place, with the count of times it was
// said when more than once: one text (an unknown type, say) is often said for every operation.
void SayOnce(const std::vector<ConversionMessage>& messages, const converter::WarningWriter& warnings) {
  std::vector<ConversionMessage> lines;
  for (const ConversionMessage& m : messages) {
    // The log's messages are one each; the others are written as lines.
    if (m.channel == ConversionMessage::Channel::kLog) {
      lines.push_back(m);
      continue;
    }
    std::size_t start = 0;
    while (start < m.text.size()) {
      std::size_t end = m.text.find('\n', start);
      end = end == std::string::npos ? m.text.size() : end + 1;
      lines.push_back({m.channel, m.level, m.text.substr(start, end - start)});
      start = end;
    }
  }
  using Key = std::tuple<ConversionMessage::Channel, log::Level, std::string_view>;
  std::map<Key, std::size_t> counts;
  for (const ConversionMessage& l : lines) ++counts[Key{l.channel, l.level, l.text}];
  std::set<Key> said;
  for (const ConversionMessage& l : lines) {
    const Key key{l.channel, l.level, l.text};
    if (!said.insert(key).second) continue;
    ConversionMessage once = l;
    if (const std::size_t n = counts[key]; n > 1) {
      const bool line_end = once.text.ends_with('\n');
      if (line_end) once.text.pop_back();
      once.text += gofmt::Sprintf(" (%d times)", n);
      if (line_end) once.text += '\n';
    }
    Replay(once, warnings);
  }
}

}  // namespace

Expected<AddedDescription> ConvertAddedDescription(const std::string& name, const std::string& path,
                                                   std::string content, cmd::Arena& arena) {
  auto doc = spec::LoadSpecFromText(path, std::move(content), false);
  if (!doc) return std::unexpected(doc.error());
  AddedDescription out;
  {
    MessageCapture capture(out.messages);
    cmd::TypeMapper mapper = cmd::NewTypeMapper(arena);
    mapper.IncludeInternal();
    mapper.SayTo(capture.Notes());
    echoNameConfig names;
    cmd::caser casing;
    cmd::ModulePtr module = converter::BuildModule<cmd::TypeRef, cmd::ModulePtr>(
        name, **doc, mapper, names, cmd::NamingFunction({}), casing, false, capture.Warnings());
    if (auto s = mapper.GetParseError(); !s) log::Errorln(s.error().message());
    if (!module || module->Operations.empty()) {
      log::Infof("No operations found in spec %q (%s)", name, path);
    } else {
      out.operations = std::move(module->Operations);
    }
  }
  out.converted = true;
  return out;
}

namespace {

AddedListing ListingOf(std::string_view name, const std::vector<cmd::Operation>& ops);

Expected<AddedDescription> ConvertContained(const std::string& name, const std::string& path, std::string content,
                                            cmd::Arena& arena) {
  // A description too big for the memory at hand leaves the others and the built-in commands
  // working.
  try {
    return ConvertAddedDescription(name, path, std::move(content), arena);
  } catch (const std::exception& e) {
    return errors::Fail(gofmt::Sprintf("error loading spec %q: %s", path, e.what()));
  }
}

// Converts the description at `path` again, read anew, for a cache found damaged.
Reconvert ReconvertFile(const std::string& name, const std::string& path) {
  return [name, path](cmd::Arena& into) -> Expected<AddedDescription> {
    auto content = spec::ReadSpecFile(path);
    if (!content) return std::unexpected(content.error());
    return ConvertContained(name, path, std::move(*content), into);
  };
}

// The operations of one registered description: from its cache while the file's properties say
// it is the file the cache was made from, else read and checked by its content, else converted.
// A run that had to read the description leaves a cache that the next run can trust. What a
// conversion makes keeps its texts in `arena`.
Expected<AddedDescription> LoadAddedDescription(const std::string& name, const std::string& path,
                                                cmd::Arena& arena) {
  const struct timespec read_start = FileClockNow();
  const std::optional<FileStamp> before = StatOf(path);
  std::optional<CachedDescription> cached = before ? ReadCache(name, path, ReconvertFile(name, path)) : std::nullopt;
  if (cached && cached->stamp.settled && cached->stamp.file == *before) return std::move(cached->description);

  auto content = spec::ReadSpecFile(path);
  if (!content) return std::unexpected(content.error());
  DescriptionStamp stamp{.file = before.value_or(FileStamp{}),
                         .settled = before && Settled(*before, read_start),
                         .hash = ContentHash(*content)};
  AddedDescription out;
  const bool same = cached && cached->stamp.hash == stamp.hash && cached->stamp.file.size == content->size();
  if (same && cached->stamp == stamp) return std::move(cached->description);
  // The same content under other file properties: the records are written again under them.
  if (same && ReadWholeRecords(cached->description)) {
    out = std::move(cached->description);
  } else {
    auto converted = ConvertContained(name, path, std::move(*content), arena);
    if (!converted) return std::unexpected(converted.error());
    out = std::move(*converted);
  }
  // A description changed while it was read gets no cache: the next run reads it afresh. One
  // that cannot be written costs the next run the same reading, nothing more.
  if (before && StatOf(path) == before) {
    if (!out.listing) out.listing = ListingOf(name, out.operations);
    (void)WriteCache(name, path, stamp, out);
  }
  return out;
}

// The registration name as a shell takes it.
std::string ShellWord(std::string_view word) {
  const bool plain = !word.empty() && std::all_of(word.begin(), word.end(), [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_' || c == '.' || c == '/' || c == ':';
  });
  if (plain) return std::string(word);
  std::string out = "'";
  for (char c : word) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

void WarnLeftOut(const std::string& name, const Error& cause) {
  std::string why = cause.message();
  std::replace(why.begin(), why.end(), '\n', ' ');
  log::Warnf("Warning: added specification %q is left out (remove it with \"kivo spec rm %s\"): %s", name,
             ShellWord(name), why);
}

}  // namespace

bool IsWrittenCommand(std::string_view path) {
  return std::find(std::begin(kWrittenByHand), std::end(kWrittenByHand), path) != std::end(kWrittenByHand);
}

std::optional<std::string_view> TakenWord(const cmd::Operation& op) {
  // The shortest start of a name, in whole words, that is a written command's path.
  auto taken = [](std::string_view name) -> std::optional<std::string_view> {
    for (std::size_t end = name.find(' ');; end = name.find(' ', end + 1)) {
      const std::string_view start = name.substr(0, end);
      if (IsWrittenCommand(start)) return start;
      if (end == std::string_view::npos) return std::nullopt;
    }
  };
  if (auto path = taken(op.Name)) return path;
  for (std::string_view n : op.DeprecatedNames) {
    if (auto path = taken(n)) return path;
  }
  return std::nullopt;
}

namespace {

std::string TakenWordWarning(std::string_view name, const cmd::Operation& op, std::string_view word) {
  return gofmt::Sprintf("Warning: %s %s of added specification %q gets no command: %q is a command of kivo",
                        op.Method, op.PathTemplate, name, word);
}

// What the root's listing shows of the commands of a description's operations, worked out by
// building them as a run does; they stand beside the built-in tree only when no first word of
// theirs names a built-in command.
AddedListing ListingOf(std::string_view name, const std::vector<cmd::Operation>& ops) {
  AddedListing listing;
  std::vector<const cmd::Operation*> kept;
  std::vector<std::string_view> words;
  auto first = [](std::string_view n) { return n.substr(0, n.find(' ')); };
  for (const cmd::Operation& op : ops) {
    if (auto word = TakenWord(op)) {
      listing.warnings.push_back(TakenWordWarning(name, op, *word));
      continue;
    }
    kept.push_back(&op);
    words.push_back(first(op.Name));
    for (std::string_view n : op.DeprecatedNames) words.push_back(first(n));
  }
  const index::TreeIndex* idx = index::BuiltInTreeIndex();
  if (!idx) return listing;
  if (kept.empty()) {
    listing.beside_built_in = true;
    return listing;
  }
  std::unique_ptr<Tree> tree = Tree::FromIndex(*idx);
  if (!tree->JoinBesideIndex(kept)) return listing;
  cli::Command root;
  root.Use = "kivo";
  static const descriptions::Describer describer = descriptions::NewDescriber();
  if (!tree->BuildCommands(root, nullptr, &describer, nullptr)) return listing;
  std::sort(words.begin(), words.end());
  words.erase(std::unique(words.begin(), words.end()), words.end());
  for (std::string_view word : words) {
    cli::Command* c = root.FindChild(word);
    if (!c) return listing;
    ListedCommand& out = listing.commands.emplace_back();
    out.name = std::string(word);
    if (auto it = c->Annotations.find("namespace"); it != c->Annotations.end()) out.namespace_annotation = it->second;
    out.listing.short_text = c->Short;
    out.listing.available = c->IsAvailableCommand();
    out.listing.help_topic = c->IsAdditionalHelpTopicCommand();
    if (!out.namespace_annotation.empty()) {
      for (cli::Command* sub : c->Commands()) out.listing.subs.push_back({sub->Name(), sub->Short, sub->IsAvailableCommand()});
    }
  }
  listing.beside_built_in = true;
  return listing;
}

}  // namespace

Expected<std::vector<cmd::Operation>> loadExternalOperations(cmd::Arena& arena, const AddedDescriptionLoad& run) {
  if (run.load == RunKind::Load::kNone) return std::vector<cmd::Operation>{};
  // Without a registry nothing was added; making its empty file here would have every run,
  // "--help" included, write to the configuration folder.
  if (!envutil::ConfigFileExists(externalspecsmgr::kSpecsFile)) return std::vector<cmd::Operation>{};
  auto mgr = externalspecsmgr::SpecManager::NewSpecManager();
  if (!mgr) return std::unexpected(mgr.error());
  // Completion prints none of the converter's warnings.
  const converter::WarningWriter warnings = run.completing ? nullptr : converter::DefaultWarningWriter();
  std::vector<cmd::Operation> out;
  for (const auto& [name, path] : mgr->specs()) {
    if (run.load == RunKind::Load::kOne && name != run.only) continue;
    auto added = LoadAddedDescription(name, path, arena);
    if (!added) {
      WarnLeftOut(name, added.error());
      continue;
    }
    if (added->converted) SayOnce(added->messages, warnings);
    std::string_view file = arena.Store(path);
    std::vector<cmd::Operation>& ops = added->operations;
    auto kept = ops.begin();
    for (cmd::Operation& op : ops) {
      if (auto word = TakenWord(op)) {
        if (log::Enabled(log::Level::kWarn)) log::Log(log::Level::kWarn, TakenWordWarning(name, op, *word));
        continue;
      }
      op.ExternalFilePath = file;
      *kept++ = op;
    }
    ops.erase(kept, ops.end());
    // Records by the thousand: the first description's list becomes the result as it is.
    if (out.empty()) {
      out = std::move(ops);
    } else {
      out.insert(out.end(), ops.begin(), ops.end());
    }
  }
  return out;
}

Expected<ConvertedDescription> ConvertForAdding(const std::string& name, const std::string& given,
                                                cmd::Arena& arena) {
  ConvertedDescription out;
  out.name = name;
  // Made absolute as the registry makes it.
  std::error_code ec;
  const std::filesystem::path absolute = std::filesystem::absolute(given, ec);
  out.path = ec ? given : absolute.lexically_normal().string();
  const struct timespec read_start = FileClockNow();
  out.before = StatOf(out.path);
  auto content = spec::ReadSpecFile(out.path);
  if (!content) return std::unexpected(content.error());
  out.stamp = DescriptionStamp{.file = out.before.value_or(FileStamp{}),
                               .settled = out.before && Settled(*out.before, read_start),
                               .hash = ContentHash(*content)};
  auto converted = ConvertContained(name, out.path, std::move(*content), arena);
  if (!converted) return std::unexpected(converted.error());
  out.description = std::move(*converted);
  return out;
}

std::optional<std::string> WhyNoCommand(const ConvertedDescription& converted) {
  if (!converted.description.operations.empty()) return std::nullopt;
  return gofmt::Sprintf("No operations found in spec %q (%s)", converted.name, converted.path);
}

void KeepConverted(ConvertedDescription& converted) {
  // A description changed while it was read gets no cache: the next run reads it afresh.
  if (!converted.before || StatOf(converted.path) != converted.before) return;
  AddedDescription& d = converted.description;
  if (!d.listing) d.listing = ListingOf(converted.name, d.operations);
  (void)WriteCache(converted.name, converted.path, converted.stamp, d);
}

void SayConversionMessages(const std::vector<ConversionMessage>& messages) {
  SayOnce(messages, converter::DefaultWarningWriter());
}

void ForgetAddedDescriptionCache(const std::string& path) { RemoveCache(path); }

std::optional<std::vector<ListedCommand>> loadAddedListing(const AddedDescriptionLoad& run) {
  if (run.load != RunKind::Load::kListing) return std::nullopt;
  if (!envutil::ConfigFileExists(externalspecsmgr::kSpecsFile)) return std::vector<ListedCommand>{};
  auto mgr = externalspecsmgr::SpecManager::NewSpecManager();
  if (!mgr) return std::nullopt;
  // Every description must have a listing that its file still matches, and their commands may
  // not share a name (their operations would then make one command together).
  std::vector<CachedDescription> found;
  for (const auto& [name, path] : mgr->specs()) {
    const std::optional<FileStamp> now = StatOf(path);
    if (!now) return std::nullopt;
    std::optional<CachedDescription> cached = ReadCacheListing(name, path, ReconvertFile(name, path));
    if (!cached || !cached->stamp.settled || cached->stamp.file != *now) return std::nullopt;
    const std::optional<AddedListing>& listing = cached->description.listing;
    if (!listing || !listing->beside_built_in) return std::nullopt;
    found.push_back(std::move(*cached));
  }
  std::vector<ListedCommand> out;
  for (CachedDescription& cached : found) {
    for (ListedCommand& c : cached.description.listing->commands) out.push_back(std::move(c));
  }
  std::vector<std::string_view> words;
  for (const ListedCommand& c : out) words.push_back(c.name);
  std::sort(words.begin(), words.end());
  if (std::adjacent_find(words.begin(), words.end()) != words.end()) return std::nullopt;
  for (CachedDescription& cached : found) {
    for (const std::string& warning : cached.description.listing->warnings) {
      if (log::Enabled(log::Level::kWarn)) log::Log(log::Level::kWarn, warning);
    }
  }
  return out;
}

}  // namespace kivo::builder
