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
#include "internal/log/capture.h"
#include "internal/log/log.h"
#include "internal/log/message.h"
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
constexpr std::string_view kHoldNoAddedOperations[] = {"alias",  "completion", "context", "raw",
                                                       "spec",   "status",     "update",  "version"};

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
    if (!run.completing && (words.empty() || NamesBuiltInCommand(words[0]))) {
      run.load = RunKind::Load::kListing;
      run.root_commands = words.empty();
      if (!words.empty()) run.first_word = std::string(words[0]);
    }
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
void Replay(ConversionMessage m, const converter::WarningWriter& warnings) {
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

// The messages of a conversion that name the operation they are about, by the text before its
// name (quoted, with its method and path after it, if any). One text for many operations is said
// once with the count and the first few names.
constexpr std::string_view kNamingHeads[] = {
    "could not build options for ",
    "could not build body options for ",
    "could not type an option of ",
    "could not unmarshal x-kivo-replaced-by for ",
    "error when handling option-name collisions for ",
};
// How many of the other names a grouped message gives.
constexpr std::size_t kNamesShown = 3;

// Where the name stands in a message: [begin, end) is left out of the text the grouping compares,
// `name` is what the message is said for.
struct NamedIn {
  std::size_t begin = 0, end = 0;
  std::string_view name;
};

std::optional<NamedIn> NameIn(std::string_view line) {
  for (std::string_view head : kNamingHeads) {
    if (!line.starts_with(head)) continue;
    const std::size_t begin = head.size();
    if (begin >= line.size() || line[begin] != '"') return std::nullopt;
    std::size_t end = begin + 1;
    while (end < line.size() && line[end] != '"' && line[end] != '\n') end += line[end] == '\\' ? 2 : 1;
    if (end >= line.size() || line[end] != '"') return std::nullopt;
    const std::string_view name = line.substr(begin, ++end - begin);
    // The method and path that follow the name belong to it.
    if (line.substr(end).starts_with(" (")) {
      const std::size_t close = line.find(')', end);
      if (close != std::string_view::npos && close < line.find('\n', end)) end = close + 1;
    }
    return NamedIn{begin, end, name};
  }
  return std::nullopt;
}

// One message as the grouping sees it: a line written to standard error or warned, or one entry
// of a log message (an entry that names an operation runs up to the next such entry).
struct Said {
  ConversionMessage::Channel channel;
  log::Level level;
  std::string text;
  std::size_t message;  // of the log message it is a part of, which is said as one
  std::optional<NamedIn> named;
};

std::vector<Said> Split(const std::vector<ConversionMessage>& messages) {
  std::vector<Said> out;
  for (std::size_t i = 0; i < messages.size(); ++i) {
    const ConversionMessage& m = messages[i];
    const bool log = m.channel == ConversionMessage::Channel::kLog;
    // The log's messages are one each, unless they list operations; the others are lines.
    if (log && !NameIn(m.text)) {
      out.push_back({m.channel, m.level, m.text, i, std::nullopt});
      continue;
    }
    std::size_t start = 0;
    while (start < m.text.size()) {
      std::size_t end = m.text.find('\n', start);
      end = end == std::string::npos ? m.text.size() : end + 1;
      std::string_view line = std::string_view(m.text).substr(start, end - start);
      start = end;
      std::optional<NamedIn> named = NameIn(line);
      if (log && !named) {
        out.back().text += line;
        continue;
      }
      out.push_back({m.channel, m.level, std::string(line), i, std::nullopt});
    }
  }
  for (Said& s : out) {
    // An entry of a log message ends where the next begins; its line end is no part of it.
    if (s.channel == ConversionMessage::Channel::kLog && s.text.ends_with('\n') && NameIn(s.text)) {
      s.text.pop_back();
    }
    s.named = NameIn(s.text);
  }
  return out;
}

// What a conversion said, each message once at its first place: a message said more than once
// gets the count, and one said for several operations the first few of the others too; one text
// (an unknown type, a clash of option names) is often said for every operation.
void SayOnce(const std::vector<ConversionMessage>& messages, const converter::WarningWriter& warnings) {
  std::vector<Said> said = Split(messages);
  using Key = std::tuple<ConversionMessage::Channel, log::Level, std::string>;
  auto key_of = [](const Said& s) {
    std::string text = s.text;
    if (s.named) text.erase(s.named->begin, s.named->end - s.named->begin);
    return Key{s.channel, s.level, std::move(text)};
  };
  struct Group {
    std::size_t count = 0;
    std::vector<std::string_view> names;  // distinct, in order
  };
  std::map<Key, Group> groups;
  std::vector<Key> keys;
  keys.reserve(said.size());
  for (const Said& s : said) {
    Group& g = groups[keys.emplace_back(key_of(s))];
    ++g.count;
    if (s.named && std::find(g.names.begin(), g.names.end(), s.named->name) == g.names.end()) {
      g.names.push_back(s.named->name);
    }
  }
  // The parts of one log message are said together, as one message.
  std::optional<ConversionMessage> pending;
  std::size_t pending_from = 0;
  auto flush = [&] {
    if (pending) Replay(*pending, warnings);
    pending.reset();
  };
  for (std::size_t i = 0; i < said.size(); ++i) {
    const Said& s = said[i];
    auto found = groups.find(keys[i]);
    if (found == groups.end()) continue;
    const Group& g = found->second;
    std::string text = s.text;
    if (g.count > 1) {
      const bool line_end = text.ends_with('\n');
      if (line_end) text.pop_back();
      text += gofmt::Sprintf(" (%d times", g.count);
      if (g.names.size() > 1) {
        const std::size_t shown = std::min(g.names.size() - 1, kNamesShown);
        text += ", also for ";
        for (std::size_t n = 1; n <= shown; ++n) text += std::string(n > 1 ? ", " : "") + std::string(g.names[n]);
        if (g.names.size() - 1 > shown) text += gofmt::Sprintf(" and %d more", g.names.size() - 1 - shown);
      }
      text += ")";
      if (line_end) text += '\n';
    }
    groups.erase(found);
    if (s.channel != ConversionMessage::Channel::kLog) {
      flush();
      Replay(ConversionMessage{s.channel, s.level, std::move(text)}, warnings);
      continue;
    }
    if (pending && pending_from == s.message) {
      pending->text += "\n" + text;
      continue;
    }
    flush();
    pending = ConversionMessage{s.channel, s.level, std::move(text)};
    pending_from = s.message;
  }
  flush();
}

// What working out the options of one operation may cost, as many steps as a command may have
// options: an operation past it keeps its path and query flags and takes its body whole.
constexpr long kOptionStepsPerOperation = 20'000;

}  // namespace

Expected<AddedDescription> ConvertAddedDescription(const std::string& name, const std::string& path,
                                                   std::string content, cmd::Arena& arena) {
  AddedDescription out;
  auto doc = spec::LoadSpecFromText(path, std::move(content), nullptr, &out.other_files);
  if (!doc) return std::unexpected(doc.error());
  {
    MessageCapture capture(out.messages);
    cmd::TypeMapper mapper = cmd::NewTypeMapper(arena);
    mapper.IncludeInternal();
    mapper.LimitOptionSteps(kOptionStepsPerOperation);
    mapper.SayTo(capture.Notes());
    echoNameConfig names;
    cmd::caser casing;
    cmd::ModulePtr module = converter::BuildModule<cmd::TypeRef, cmd::ModulePtr>(
        name, std::move(*doc), mapper, names, cmd::NamingFunction({}), casing, false, capture.Warnings());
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

AddedListing ListingOf(const std::vector<cmd::Operation>& ops);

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
// conversion makes keeps its texts in `storage`, and so does what is read from the cache.
Expected<AddedDescription> LoadAddedDescription(const std::string& name, const std::string& path,
                                                AddedStorage& storage, const fs::FileClock& clock) {
  const struct timespec read_start = FileClockNow(clock);
  const std::optional<FileStamp> before = StatOf(path);
  std::optional<CachedDescription> cached =
      before ? ReadCache(storage, name, path, ReconvertFile(name, path)) : std::nullopt;
  if (cached && cached->stamp.settled && cached->stamp.file == *before && OthersUnchanged(cached->stamp)) {
    cached->description.trusted_stamp = cached->stamp;
    return std::move(cached->description);
  }

  auto content = spec::ReadSpecFile(path);
  if (!content) return std::unexpected(content.error());
  DescriptionStamp stamp{.file = before.value_or(FileStamp{}),
                         .settled = before && Settled(*before, read_start),
                         .hash = ContentHash(*content),
                         .others = {}};
  AddedDescription out;
  // The files it refers to are not read again, so only their settled stamps can vouch for them:
  // a change to any of them converts it again.
  const bool same = cached && cached->stamp.hash == stamp.hash && cached->stamp.file.size == content->size() &&
                    (cached->stamp.others.empty() || (cached->stamp.settled && OthersUnchanged(cached->stamp)));
  if (same) {
    std::vector<std::string> paths;
    for (const OtherFileStamp& o : cached->stamp.others) paths.push_back(o.path);
    if (auto again = StampOthers(paths, read_start, stamp.settled)) stamp.others = std::move(*again);
  }
  if (same && cached->stamp == stamp) return std::move(cached->description);
  // The same content under other file properties: the records are written again under them.
  std::optional<std::vector<OtherFileStamp>> others = std::vector<OtherFileStamp>{};
  if (same && storage.ReadWholeRecords(cached->description)) {
    out = std::move(cached->description);
  } else {
    auto converted = ConvertContained(name, path, std::move(*content), storage);
    if (!converted) return std::unexpected(converted.error());
    out = std::move(*converted);
    others = StampOthers(out.other_files, read_start, stamp.settled);
    if (others) stamp.others = std::move(*others);
  }
  // A description changed while it was read gets no cache: the next run reads it afresh. One
  // that cannot be written costs the next run the same reading, nothing more.
  if (before && StatOf(path) == before && others) {
    if (!out.listing) out.listing = ListingOf(out.operations);
    if (WriteCache(name, path, stamp, out) && stamp.settled) out.trusted_stamp = stamp;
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
AddedListing ListingOf(const std::vector<cmd::Operation>& ops) {
  AddedListing listing;
  std::vector<const cmd::Operation*> kept;
  std::vector<std::string_view> words;
  auto first = [](std::string_view n) { return n.substr(0, n.find(' ')); };
  for (const cmd::Operation& op : ops) {
    if (TakenWord(op)) continue;
    kept.push_back(&op);
    words.push_back(first(op.Name));
    for (std::string_view n : op.DeprecatedNames) words.push_back(first(n));
  }
  std::sort(words.begin(), words.end());
  words.erase(std::unique(words.begin(), words.end()), words.end());
  listing.first_words.assign(words.begin(), words.end());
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

Expected<std::vector<cmd::Operation>> loadExternalOperations(
    AddedStorage& storage, const AddedDescriptionLoad& run,
    std::optional<std::vector<IndexedRegistration>>* trusted) {
  if (trusted) trusted->reset();
  if (run.load == RunKind::Load::kNone) return std::vector<cmd::Operation>{};
  // Without a registry nothing was added; making its empty file here would have every run,
  // "--help" included, write to the configuration folder.
  if (!envutil::ConfigFileExists(externalspecsmgr::kSpecsFile)) return std::vector<cmd::Operation>{};
  auto mgr = externalspecsmgr::SpecManager::NewSpecManager();
  if (!mgr) return std::unexpected(mgr.error());
  // Completion prints none of the converter's warnings.
  const converter::WarningWriter warnings = run.completing ? nullptr : converter::DefaultWarningWriter();
  std::vector<cmd::Operation> out;
  // Only while every description loads from a cache that the next run trusts can an index stand
  // for them: one left out or converted again would say so again.
  std::vector<IndexedRegistration> registrations;
  bool all_trusted = run.load != RunKind::Load::kOne;
  for (const auto& [name, path] : mgr->specs()) {
    if (run.load == RunKind::Load::kOne && name != run.only) continue;
    auto added = LoadAddedDescription(name, path, storage, run.file_clock);
    if (!added) {
      all_trusted = false;
      WarnLeftOut(name, added.error());
      continue;
    }
    if (added->trusted_stamp) {
      registrations.push_back({name, path, *added->trusted_stamp, {}, {}});
    } else {
      all_trusted = false;
    }
    if (added->converted) SayOnce(added->messages, warnings);
    std::string_view file = storage.Store(path);
    std::vector<cmd::Operation>& ops = added->operations;
    auto kept = ops.begin();
    for (cmd::Operation& op : ops) {
      if (auto word = TakenWord(op)) {
        // Said with the rest of what the conversion says: "spec add" said it, in its own words.
        if (added->converted && log::Enabled(log::Level::kWarn)) {
          log::Log(log::Level::kWarn, TakenWordWarning(name, op, *word));
        }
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
  if (trusted && all_trusted) *trusted = std::move(registrations);
  return out;
}

Expected<ConvertedDescription> ConvertForAdding(const std::string& name, const std::string& given,
                                                cmd::Arena& arena, const fs::FileClock& clock) {
  ConvertedDescription out;
  out.name = name;
  // Made absolute as the registry makes it.
  std::error_code ec;
  const std::filesystem::path absolute = std::filesystem::absolute(given, ec);
  out.path = ec ? given : absolute.lexically_normal().string();
  const struct timespec read_start = FileClockNow(clock);
  out.before = StatOf(out.path);
  auto content = spec::ReadSpecFile(out.path);
  if (!content) return std::unexpected(content.error());
  out.stamp = DescriptionStamp{.file = out.before.value_or(FileStamp{}),
                               .settled = out.before && Settled(*out.before, read_start),
                               .hash = ContentHash(*content),
                               .others = {}};
  auto converted = ConvertContained(name, out.path, std::move(*content), arena);
  if (!converted) return std::unexpected(converted.error());
  out.description = std::move(*converted);
  // A file it refers to that is gone already leaves no cache, as a changed description does.
  if (auto others = StampOthers(out.description.other_files, read_start, out.stamp.settled)) {
    out.stamp.others = std::move(*others);
  } else {
    out.before.reset();
  }
  return out;
}

std::optional<std::string> WhyNoCommand(const ConvertedDescription& converted) {
  const std::vector<cmd::Operation>& ops = converted.description.operations;
  if (ops.empty()) return gofmt::Sprintf("No operations found in spec %q (%s)", converted.name, converted.path);
  // Registered, it would add nothing to any run but the work of reading it.
  if (std::all_of(ops.begin(), ops.end(), [](const cmd::Operation& op) { return TakenWord(op).has_value(); })) {
    return gofmt::Sprintf("No command made from spec %q (%s): the command names of all its operations start with "
                          "commands of kivo",
                          converted.name, converted.path);
  }
  return std::nullopt;
}

void KeepConverted(ConvertedDescription& converted) {
  // A description changed while it was read gets no cache: the next run reads it afresh.
  if (!converted.before || StatOf(converted.path) != converted.before) return;
  AddedDescription& d = converted.description;
  if (!d.listing) d.listing = ListingOf(d.operations);
  (void)WriteCache(converted.name, converted.path, converted.stamp, d);
}

void SayConversionMessages(const std::vector<ConversionMessage>& messages) {
  SayOnce(messages, converter::DefaultWarningWriter());
}

void ForgetAddedDescriptionCache(const std::string& path) { RemoveCache(path); }

std::optional<std::vector<ListedCommand>> loadAddedListing(const AddedDescriptionLoad& run,
                                                           std::vector<IndexedRegistration>* registrations) {
  if (registrations) registrations->clear();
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
    std::optional<CachedDescription> cached = ReadCacheListing(name, path);
    if (!cached || !cached->stamp.settled || cached->stamp.file != *now || !OthersUnchanged(cached->stamp)) {
      return std::nullopt;
    }
    const std::optional<AddedListing>& listing = cached->description.listing;
    if (!listing) return std::nullopt;
    if (registrations) registrations->push_back({name, path, cached->stamp, {}, {}});
    if (!run.root_commands) {
      // Below a built-in command only the operations of its word would join it.
      if (std::binary_search(listing->first_words.begin(), listing->first_words.end(), run.first_word))
        return std::nullopt;
      continue;
    }
    if (!listing->beside_built_in) return std::nullopt;
    found.push_back(std::move(*cached));
  }
  if (!run.root_commands) return std::vector<ListedCommand>{};
  std::vector<ListedCommand> out;
  for (CachedDescription& cached : found) {
    for (ListedCommand& c : cached.description.listing->commands) out.push_back(std::move(c));
  }
  std::vector<std::string_view> words;
  for (const ListedCommand& c : out) words.push_back(c.name);
  std::sort(words.begin(), words.end());
  if (std::adjacent_find(words.begin(), words.end()) != words.end()) return std::nullopt;
  return out;
}

std::optional<ListingIndex> CurrentListingIndex(std::string_view registry) {
  std::optional<ListingIndex> index = ReadListingIndex();
  if (!index || index->registry != registry) return std::nullopt;
  for (const IndexedRegistration& r : index->registrations) {
    if (!r.stamp.settled || StatOf(r.path) != r.stamp.file || !OthersUnchanged(r.stamp) ||
        StatOf(r.cache) != r.cache_file) {
      return std::nullopt;
    }
  }
  return index;
}

void KeepListingIndex(ListingIndex& index) {
  // What the run read must still be there: a registry or a description changed meanwhile is
  // read afresh by the next run.
  auto registry = envutil::ReadConfigFile(externalspecsmgr::kSpecsFile);
  if (!registry || *registry != index.registry) return;
  for (IndexedRegistration& r : index.registrations) {
    if (!r.stamp.settled || StatOf(r.path) != r.stamp.file || !OthersUnchanged(r.stamp)) return;
    r.cache = CachePath(r.path);
    const std::optional<FileStamp> cache = StatOf(r.cache);
    if (!cache) return;
    r.cache_file = *cache;
  }
  (void)WriteListingIndex(index);
}

}  // namespace kivo::builder
