#include "builder/external_ops.h"

#include <malloc.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <iostream>
#include <streambuf>

#include "generate/cmd/naming.h"
#include "generate/cmd/type_mapper.h"
#include "internal/envutil/envutil.h"
#include "internal/externalspecsmgr/externalspecsmgr.h"
#include "internal/log/log.h"
#include "pkg/converter/converter.h"
#include "pkg/spec/spec.h"

namespace kivo::builder {
namespace {

// One signature per operation, the operation's own; the summary is not used.
class echoNameConfig final : public converter::NameConfig {
 public:
  std::vector<grell::Signature> Update(const grell::SignatureGenerator& op, std::string_view) override {
    return cmd::OwnSignatureNameConfig().Update(op, "");
  }
};

struct RunKind {
  bool removing = false;   // spec rm
  bool completing = false;  // the shell's completion requests
};

RunKind& Run() {
  static RunKind run;
  return run;
}

// The command words of a command line: flags left out, and the value of a global flag that
// takes one when it is given as the next word.
std::vector<std::string_view> CommandWords(const std::vector<std::string>& args) {
  static constexpr std::string_view kValued[] = {"--server", "-s",      "--context",      "--config",
                                                 "-c",       "--headers", "--certificates", "--server-type"};
  std::vector<std::string_view> words;
  for (std::size_t i = 0; i < args.size(); ++i) {
    std::string_view a = args[i];
    if (a == "--") break;
    if (a.starts_with("-")) {
      if (std::find(std::begin(kValued), std::end(kValued), a) != std::end(kValued)) ++i;
      continue;
    }
    words.push_back(a);
  }
  return words;
}

}  // namespace

void PrepareAddedDescriptions(const std::vector<std::string>& args) {
  RunKind& run = Run();
  run.completing = !args.empty() && args[0].starts_with("__complete");
  const std::vector<std::string_view> words = CommandWords(args);
  run.removing = !run.completing && words.size() >= 2 && words[0] == "spec" && words[1] == "rm";
}

namespace {

// Holds what a conversion says, in order, instead of saying it: the log's lines, the
// converter's warnings and what is written straight to standard error.
class MessageCapture {
 public:
  explicit MessageCapture(std::vector<ConversionMessage>& into)
      : into_(into), log_(lines_), buffer_(*this), previous_(std::cerr.rdbuf(&buffer_)) {
    previous_warnings_ = converter::SetWarningWriter([this](std::string_view line) {
      TakeLogLines();
      into_.push_back({ConversionMessage::Channel::kWarning, log::Level::kWarn, std::string(line)});
    });
  }
  ~MessageCapture() {
    std::cerr.rdbuf(previous_);
    converter::SetWarningWriter(std::move(previous_warnings_));
    TakeLogLines();
  }
  MessageCapture(const MessageCapture&) = delete;
  MessageCapture& operator=(const MessageCapture&) = delete;

 private:
  class StderrBuffer final : public std::streambuf {
   public:
    explicit StderrBuffer(MessageCapture& owner) : owner_(owner) {}

   protected:
    int_type overflow(int_type c) override {
      if (c != traits_type::eof()) {
        const char ch = static_cast<char>(c);
        owner_.Stderr({&ch, 1});
      }
      return traits_type::not_eof(c);
    }
    std::streamsize xsputn(const char* s, std::streamsize n) override {
      owner_.Stderr({s, static_cast<std::size_t>(n)});
      return n;
    }

   private:
    MessageCapture& owner_;
  };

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
  StderrBuffer buffer_;
  std::streambuf* previous_;
  converter::WarningWriter previous_warnings_;
};

// Says again what a conversion said. The converter's warnings go through the writer in force,
// which completion silences.
void Replay(const std::vector<ConversionMessage>& messages) {
  for (const ConversionMessage& m : messages) {
    switch (m.channel) {
      case ConversionMessage::Channel::kLog:
        log::Log(m.level, m.text);
        break;
      case ConversionMessage::Channel::kWarning:
        converter::Warn(m.text);
        break;
      case ConversionMessage::Channel::kStderr:
        std::cerr << m.text;
        break;
    }
  }
}

}  // namespace

namespace {

// A large description becomes hundreds of thousands of small records, and on a virtual machine
// the first touch of each of their pages costs more than building them. The heap is grown once
// by about what they will take, and that part is backed by huge pages where the system allows
// them (memory that is never touched costs nothing).
void GrowHeapFor(std::size_t content_size) {
  constexpr std::size_t kFrom = std::size_t{1} << 20;
  constexpr std::size_t kHuge = std::size_t{2} << 20;
  constexpr std::size_t kMost = std::size_t{1} << 30;
  static bool done = false;
  if (done || content_size < kFrom) return;
  done = true;
  const std::size_t want = std::min(content_size * 16, kMost);
  // Freed records stay on the heap rather than going back to the system a piece at a time.
  mallopt(M_TRIM_THRESHOLD, static_cast<int>(kMost));
  char* start = static_cast<char*>(::sbrk(0));
  if (start == reinterpret_cast<char*>(-1)) return;
  mallopt(M_TOP_PAD, static_cast<int>(want));
  // The first block that the top of the heap cannot hold grows it by the padding as well.
  void* probes[64];
  int n = 0;
  while (n < 64 && static_cast<char*>(::sbrk(0)) == start) probes[n++] = std::malloc(64 << 10);
  for (int i = 0; i < n; ++i) std::free(probes[i]);
  mallopt(M_TOP_PAD, 128 << 10);
  char* end = static_cast<char*>(::sbrk(0));
  auto up = [&](char* p) { return reinterpret_cast<char*>((reinterpret_cast<std::uintptr_t>(p) + kHuge - 1) & ~(kHuge - 1)); };
  char* from = up(start);
  char* to = reinterpret_cast<char*>(reinterpret_cast<std::uintptr_t>(end) & ~(kHuge - 1));
  if (to > from) (void)::madvise(from, static_cast<std::size_t>(to - from), MADV_HUGEPAGE);
}

}  // namespace

Expected<AddedDescription> ConvertAddedDescription(const std::string& name, const std::string& path,
                                                   std::string content) {
  GrowHeapFor(content.size());
  auto doc = spec::LoadSpecFromText(path, std::move(content), false);
  if (!doc) return std::unexpected(doc.error());
  AddedDescription out;
  {
    MessageCapture capture(out.messages);
    cmd::TypeMapper mapper = cmd::NewTypeMapper();
    mapper.IncludeInternal();
    echoNameConfig names;
    cmd::caser casing;
    cmd::ModulePtr module = converter::BuildModule<cmd::TypeRef, cmd::ModulePtr>(
        name, **doc, mapper, names, cmd::NamingFunction({}), casing, false);
    if (auto s = mapper.GetParseError(); !s) log::Errorln(s.error().message());
    if (!module || module->Operations.empty()) {
      log::Infof("No operations found in spec %q (%s)", name, path);
    } else {
      out.operations = std::move(module->Operations);
    }
  }
  return out;
}

Expected<std::vector<cmd::Operation>> loadExternalOperations() {
  if (Run().removing) return std::vector<cmd::Operation>{};
  // Without a registry nothing was added; making its empty file here would have every run,
  // "--help" included, write to the configuration folder.
  if (!envutil::ConfigFileExists(externalspecsmgr::kSpecsFile)) return std::vector<cmd::Operation>{};
  auto mgr = externalspecsmgr::SpecManager::NewSpecManager();
  if (!mgr) return std::unexpected(mgr.error());
  // Completion prints none of the converter's warnings.
  struct Silenced {
    bool on;
    converter::WarningWriter previous;
    ~Silenced() {
      if (on) converter::SetWarningWriter(std::move(previous));
    }
  } silenced{Run().completing, Run().completing ? converter::SetWarningWriter({}) : converter::WarningWriter{}};
  std::vector<cmd::Operation> out;
  for (const std::string& name : mgr->List()) {
    auto path = mgr->GetFilePath(name);
    if (!path) return std::unexpected(path.error());
    auto content = spec::ReadSpecFile(*path);
    if (!content) return std::unexpected(content.error());
    // The cache, written by the run that added the description, spares reading and converting
    // it again; it is of use only while the description is the one it was made from.
    std::optional<DescriptionStamp> stamp = StampOf(*path, *content);
    std::optional<AddedDescription> added = stamp ? ReadCache(name, *path, *stamp) : std::nullopt;
    if (!added) {
      auto converted = ConvertAddedDescription(name, *path, std::move(*content));
      if (!converted) return std::unexpected(converted.error());
      added = std::move(*converted);
    }
    Replay(added->messages);
    std::string_view file = cmd::Arena::Process().Store(*path);
    for (cmd::Operation op : added->operations) {
      op.ExternalFilePath = file;
      out.push_back(op);
    }
  }
  return out;
}

Status RefreshAddedDescriptionCaches(
    const std::function<void(const std::string& name, const AddedDescription& description)>& converted_one) {
  auto mgr = externalspecsmgr::SpecManager::NewSpecManager();
  if (!mgr) return std::unexpected(mgr.error());
  for (const auto& [name, path] : mgr->specs()) {
    auto content = spec::ReadSpecFile(path);
    if (!content) continue;  // every later run reports it
    std::optional<DescriptionStamp> stamp = StampOf(path, *content);
    if (!stamp || ReadCache(name, path, *stamp)) continue;
    auto converted = ConvertAddedDescription(name, path, std::move(*content));
    if (!converted) continue;
    if (converted_one) converted_one(name, *converted);
    // A description changed while it was read gets no cache: the next run reads it afresh.
    std::optional<DescriptionStamp> after = StampOf(path, {});
    if (!after || after->size != stamp->size || after->mtime_sec != stamp->mtime_sec ||
        after->mtime_nsec != stamp->mtime_nsec) {
      continue;
    }
    if (auto st = WriteCache(name, path, *stamp, *converted); !st) return st;
  }
  return {};
}

void ForgetAddedDescriptionCache(const std::string& path) { RemoveCache(path); }

}  // namespace kivo::builder
