#include "builder/external_cache.h"

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <vector>

#include "generate/cmd/arena.h"
#include "info/info.h"
#include "internal/envutil/envutil.h"
#include "platform/fs/file.h"
#include "platform/fs/fs.h"
#include "platform/gofmt/gofmt.h"
#include "platform/host/host.h"

namespace kivo::builder {
namespace {

// Changed whenever what is written below changes.
constexpr std::string_view kMagic = "kivo added-description cache 7\n";
constexpr std::uint32_t kAbsent = 0xFFFFFFFFu;
constexpr std::string_view kFolder = ".specs-cache";

// The program that writes a cache must be the one that reads it: another build may convert
// differently. The binary's own size and time tell apart builds of the same version.
const std::string& ProgramIdentity() {
  static const std::string id = [] {
    std::string s = std::string(info::BuiltVersion()) + "\n" + std::string(info::BuiltCommit()) + "\n" +
                    std::string(info::BuiltDate()) + "\n";
    // The file the process was started from (under a tracer "/proc/self/exe" names the tracer).
    const std::string exe = host::StartedFrom();
    if (auto info = fs::Info(exe); !exe.empty() && info) {
      s += std::to_string(info->size) + ":" + std::to_string(info->modified.sec) + "." +
           std::to_string(info->modified.nsec);
    }
    return s;
  }();
  return id;
}

// A fast 64-bit hash of the content (the xxHash64 construction): it is computed on every run
// that uses a cache, and needs to tell a changed description, not to withstand an adversary.
std::uint64_t Hash64(std::string_view data) {
  constexpr std::uint64_t p1 = 0x9E3779B185EBCA87ull, p2 = 0xC2B2AE3D27D4EB4Full, p3 = 0x165667B19E3779F9ull,
                          p4 = 0x85EBCA77C2B2AE63ull, p5 = 0x27D4EB2F165667C5ull;
  auto rotl = [](std::uint64_t x, int r) { return (x << r) | (x >> (64 - r)); };
  auto read64 = [](const char* p) {
    std::uint64_t v;
    std::memcpy(&v, p, sizeof v);
    return v;
  };
  auto round = [&](std::uint64_t acc, std::uint64_t input) { return rotl(acc + input * p2, 31) * p1; };
  auto merge = [&](std::uint64_t acc, std::uint64_t v) { return (acc ^ round(0, v)) * p1 + p4; };
  const char* p = data.data();
  const char* end = p + data.size();
  std::uint64_t h;
  if (data.size() >= 32) {
    std::uint64_t v1 = p1 + p2, v2 = p2, v3 = 0, v4 = 0 - p1;
    for (; end - p >= 32; p += 32) {
      v1 = round(v1, read64(p));
      v2 = round(v2, read64(p + 8));
      v3 = round(v3, read64(p + 16));
      v4 = round(v4, read64(p + 24));
    }
    h = rotl(v1, 1) + rotl(v2, 7) + rotl(v3, 12) + rotl(v4, 18);
    h = merge(merge(merge(merge(h, v1), v2), v3), v4);
  } else {
    h = p5;
  }
  h += data.size();
  for (; end - p >= 8; p += 8) h = rotl(h ^ round(0, read64(p)), 27) * p1 + p4;
  if (end - p >= 4) {
    std::uint32_t v;
    std::memcpy(&v, p, sizeof v);
    h = rotl(h ^ (static_cast<std::uint64_t>(v) * p1), 23) * p2 + p3;
    p += 4;
  }
  for (; p < end; ++p) h = rotl(h ^ (static_cast<std::uint8_t>(*p) * p5), 11) * p1;
  h ^= h >> 33;
  h *= p2;
  h ^= h >> 29;
  h *= p3;
  h ^= h >> 32;
  return h;
}

std::string HashHex(std::string_view data) { return fmt::format("{:016x}", Hash64(data)); }

class Writer {
 public:
  void U8(std::uint8_t v) { out_.push_back(static_cast<char>(v)); }
  void U32(std::uint32_t v) { Raw(&v, sizeof v); }
  void U64(std::uint64_t v) { Raw(&v, sizeof v); }
  void Str(std::string_view s) {
    U32(static_cast<std::uint32_t>(s.size()));
    out_.append(s);
  }
  // A list keeps the difference between absent and present-but-empty.
  template <typename T, typename F>
  void List(std::span<const T> list, F&& each) {
    if (list.data() == nullptr) {
      U32(kAbsent);
      return;
    }
    U32(static_cast<std::uint32_t>(list.size()));
    for (const T& e : list) each(e);
  }
  void Strs(cmd::Strings list) {
    List(list, [&](std::string_view s) { Str(s); });
  }
  std::string& bytes() { return out_; }

 private:
  void Raw(const void* p, std::size_t n) { out_.append(static_cast<const char*>(p), n); }
  std::string out_;
};

// Every read is checked against the end; a short or odd file makes the whole cache unusable.
class Reader {
 public:
  explicit Reader(std::string_view in) : p_(in.data()), end_(in.data() + in.size()) {}
  bool ok() const { return ok_; }
  bool AtEnd() const { return p_ == end_; }
  std::uint8_t U8() {
    std::uint8_t v = 0;
    Raw(&v, 1);
    return v;
  }
  bool Bool() { return U8() != 0; }
  std::uint32_t U32() {
    std::uint32_t v = 0;
    Raw(&v, sizeof v);
    return v;
  }
  std::uint64_t U64() {
    std::uint64_t v = 0;
    Raw(&v, sizeof v);
    return v;
  }
  std::string_view Str() {
    std::uint32_t n = U32();
    if (!ok_ || static_cast<std::size_t>(end_ - p_) < n) return Fail();
    std::string_view s(p_, n);
    p_ += n;
    return s;
  }
  std::string_view Fail() {
    ok_ = false;
    p_ = end_;
    return {};
  }

 private:
  void Raw(void* v, std::size_t n) {
    if (!ok_ || static_cast<std::size_t>(end_ - p_) < n) {
      Fail();
      return;
    }
    std::memcpy(v, p_, n);
    p_ += n;
  }
  const char* p_;
  const char* end_;
  bool ok_ = true;
};

// Where decoded records keep their texts and lists: the bytes read and arrays sized by the
// counts the cache gives, so that nothing moves once a view points into it.
struct Storage {
  std::string bytes;
  std::unique_ptr<std::string_view[]> views;
  std::unique_ptr<cmd::Option[]> options;
  std::unique_ptr<cmd::Replacement[]> replacements;
  std::size_t n_views = 0, n_options = 0, n_replacements = 0;
  std::size_t used_views = 0, used_options = 0, used_replacements = 0;

  void Size(std::size_t v, std::size_t o, std::size_t r) {
    n_views = v;
    n_options = o;
    n_replacements = r;
    views = std::make_unique<std::string_view[]>(v);
    options = std::make_unique<cmd::Option[]>(o);
    replacements = std::make_unique<cmd::Replacement[]>(r);
  }
};

// A present list with no element still needs an address.
constexpr std::string_view kNoViews[1] = {};
constexpr cmd::Replacement kNoReplacements[1] = {};

// The fields of the records, in the order they are kept, in two parts: what placing an operation
// in the command tree reads, kept together at the front of the cache, and the rest (texts,
// options), read for the commands a run makes. One list for both directions, with `io` an
// Encoder (records given as const) or a Decoder.
template <typename Io, typename O>
void OptionFields(Io& io, O& o) {
  io.Str(o.Name);
  io.Strs(o.Aliases);
  io.Str(o.Typ);
  io.Strs(o.Path);
  io.Bool(o.AsArgument);
  io.Bool(o.Nullable);
  io.Str(o.Desc);
  io.Strs(o.Values);
  io.Bool(o.Required);
  io.Bool(o.Deprecated);
  io.Bool(o.Experimental);
  io.Bool(o.Hidden);
  io.Count(o.RequiredWithin);
  io.Str(o.DeprecatedVersion);
  io.Str(o.DeprecatedSunset);
  io.Str(o.DeprecatedDescription);
}

template <typename Io, typename Op>
void PlacingFields(Io& io, Op& op) {
  io.Str(op.Name);
  io.Str(op.ModuleName);
  io.Str(op.PathTemplate);
  io.Str(op.Method);
  io.Str(op.ContentType);
  io.Bool(op.HasBinaryResponse);
  io.Bool(op.Experimental);
  io.Bool(op.Private);
  io.Bool(op.Deprecated);
  io.Bool(op.IsListOperation);
  io.Strs(op.Namespace);
  io.Strs(op.DeprecatedNames);
  io.Str(op.UseInstead);
  io.Bool(op.Hidden);
}

template <typename Io, typename Op>
void CommandFields(Io& io, Op& op) {
  io.Str(op.ShortDescription);
  io.Str(op.LongDescription);
  io.Replacements(op.Replacements);
  io.Options(op.Options.Path);
  io.Options(op.Options.Query);
  io.Options(op.Options.Body);
  io.Str(op.DeprecatedVersion);
  io.Str(op.DeprecatedSunset);
  io.Str(op.DeprecatedDescription);
  io.Str(op.OptionsError);
  io.Strs(op.BodyEncoding);
}

class Encoder {
 public:
  explicit Encoder(Writer& w) : w_(w) {}
  void Str(std::string_view s) { w_.Str(s); }
  void Strs(cmd::Strings list) { w_.Strs(list); }
  void Bool(bool b) { w_.U8(b); }
  void Count(std::uint16_t n) { w_.U32(n); }
  void Options(cmd::OptionList list) {
    w_.List(list, [&](const cmd::Option& o) { OptionFields(*this, o); });
  }
  void Replacements(std::span<const cmd::Replacement> list) {
    w_.List(list, [&](const cmd::Replacement& r) {
      w_.Str(r.ReplacedBy);
      w_.Str(r.UniqueIdentifier);
    });
  }

 private:
  Writer& w_;
};

class Decoder {
 public:
  Decoder(Reader& in, Storage& store) : in_(in), store_(store) {}

  void Str(std::string_view& out) { out = in_.Str(); }
  void Bool(bool& out) { out = in_.Bool(); }
  void Count(std::uint16_t& out) {
    const std::uint32_t n = in_.U32();
    if (n > UINT16_MAX) in_.Fail();
    out = static_cast<std::uint16_t>(n);
  }

  void Strs(cmd::Strings& out) {
    out = {};
    std::uint32_t n = in_.U32();
    if (n == kAbsent || !in_.ok()) return;
    if (n == 0) {
      out = cmd::Strings{kNoViews, 0};
      return;
    }
    if (n > store_.n_views - store_.used_views) {
      in_.Fail();
      return;
    }
    std::string_view* first = store_.views.get() + store_.used_views;
    store_.used_views += n;
    for (std::uint32_t i = 0; i < n; ++i) first[i] = in_.Str();
    out = {first, n};
  }

  void Options(cmd::OptionList& out) {
    out = {};
    std::uint32_t n = in_.U32();
    if (n == kAbsent || !in_.ok()) return;
    if (n == 0) {
      out = cmd::kPresentEmpty;
      return;
    }
    if (n > store_.n_options - store_.used_options) {
      in_.Fail();
      return;
    }
    cmd::Option* first = store_.options.get() + store_.used_options;
    store_.used_options += n;
    for (std::uint32_t i = 0; i < n; ++i) OptionFields(*this, first[i]);
    out = {first, n};
  }

  void Replacements(std::span<const cmd::Replacement>& out) {
    out = {};
    std::uint32_t n = in_.U32();
    if (n == kAbsent || !in_.ok()) return;
    if (n == 0) {
      out = {kNoReplacements, 0};
      return;
    }
    if (n > store_.n_replacements - store_.used_replacements) {
      in_.Fail();
      return;
    }
    cmd::Replacement* first = store_.replacements.get() + store_.used_replacements;
    store_.used_replacements += n;
    for (std::uint32_t i = 0; i < n; ++i) {
      first[i].ReplacedBy = in_.Str();
      first[i].UniqueIdentifier = in_.Str();
    }
    out = {first, n};
  }

 private:
  Reader& in_;
  Storage& store_;
};

void EncodeStamp(Writer& w, const DescriptionStamp& s) {
  const FileStamp& f = s.file;
  w.U64(f.size);
  for (std::int64_t t : {f.mtime_sec, f.mtime_nsec, f.ctime_sec, f.ctime_nsec}) w.U64(static_cast<std::uint64_t>(t));
  w.U64(f.device);
  w.U64(f.inode);
  w.U8(s.settled);
  w.Str(s.hash);
  w.U32(static_cast<std::uint32_t>(s.others.size()));
  for (const OtherFileStamp& o : s.others) {
    w.Str(o.path);
    const FileStamp& g = o.file;
    w.U64(g.size);
    for (std::int64_t t : {g.mtime_sec, g.mtime_nsec, g.ctime_sec, g.ctime_nsec}) w.U64(static_cast<std::uint64_t>(t));
    w.U64(g.device);
    w.U64(g.inode);
  }
}

DescriptionStamp DecodeStamp(Reader& in) {
  DescriptionStamp s;
  FileStamp& f = s.file;
  f.size = in.U64();
  for (std::int64_t* t : {&f.mtime_sec, &f.mtime_nsec, &f.ctime_sec, &f.ctime_nsec}) {
    *t = static_cast<std::int64_t>(in.U64());
  }
  f.device = in.U64();
  f.inode = in.U64();
  s.settled = in.Bool();
  s.hash = std::string(in.Str());
  const std::uint32_t n_others = in.U32();
  for (std::uint32_t i = 0; i < n_others && in.ok(); ++i) {
    OtherFileStamp& o = s.others.emplace_back();
    o.path = std::string(in.Str());
    FileStamp& g = o.file;
    g.size = in.U64();
    for (std::int64_t* t : {&g.mtime_sec, &g.mtime_nsec, &g.ctime_sec, &g.ctime_nsec}) {
      *t = static_cast<std::int64_t>(in.U64());
    }
    g.device = in.U64();
    g.inode = in.U64();
  }
  return s;
}

void EncodeListed(Writer& w, const ListedCommand& c) {
  w.Str(c.name);
  w.Str(c.namespace_annotation);
  w.Str(c.listing.short_text);
  w.U8(c.listing.available);
  w.U8(c.listing.help_topic);
  w.U32(static_cast<std::uint32_t>(c.listing.subs.size()));
  for (const cli::Command::Listing::Sub& sub : c.listing.subs) {
    w.Str(sub.name);
    w.Str(sub.short_text);
    w.U8(sub.available);
  }
}

void DecodeListed(Reader& in, ListedCommand& c) {
  c.name = in.Str();
  c.namespace_annotation = in.Str();
  c.listing.short_text = in.Str();
  c.listing.available = in.Bool();
  c.listing.help_topic = in.Bool();
  const std::uint32_t n_subs = in.U32();
  for (std::uint32_t j = 0; in.ok() && j < n_subs; ++j) {
    cli::Command::Listing::Sub& sub = c.listing.subs.emplace_back();
    sub.name = in.Str();
    sub.short_text = in.Str();
    sub.available = in.Bool();
  }
}

void EncodeListing(Writer& w, const std::optional<AddedListing>& listing) {
  w.U8(listing.has_value());
  if (!listing) return;
  w.U8(listing->beside_built_in);
  w.U32(static_cast<std::uint32_t>(listing->commands.size()));
  for (const ListedCommand& c : listing->commands) EncodeListed(w, c);
  w.U32(static_cast<std::uint32_t>(listing->first_words.size()));
  for (const std::string& word : listing->first_words) w.Str(word);
}

// False when the listing does not read back whole.
bool DecodeListing(Reader& in, std::optional<AddedListing>& out) {
  if (!in.Bool()) return in.ok();
  AddedListing& listing = out.emplace();
  listing.beside_built_in = in.Bool();
  const std::uint32_t n_commands = in.U32();
  for (std::uint32_t i = 0; in.ok() && i < n_commands; ++i) DecodeListed(in, listing.commands.emplace_back());
  const std::uint32_t n_words = in.U32();
  for (std::uint32_t i = 0; in.ok() && i < n_words; ++i) listing.first_words.emplace_back(in.Str());
  return in.ok();
}

// The lists a part of the records needs room for.
struct Counts {
  std::uint64_t views = 0, options = 0, replacements = 0;
};

Counts PlacingCounts(const cmd::Operation& op) { return {.views = op.Namespace.size() + op.DeprecatedNames.size()}; }

Counts CommandCounts(const cmd::Operation& op) {
  Counts c;
  c.replacements = op.Replacements.size();
  c.views += op.BodyEncoding.size();
  for (cmd::OptionList list : {op.Options.Path, op.Options.Query, op.Options.Body}) {
    c.options += list.size();
    for (const cmd::Option& o : list) c.views += o.Aliases.size() + o.Path.size() + o.Values.size();
  }
  return c;
}

// Where the rest of an operation's record lies in the cache, and what it needs room for.
struct CommandPart {
  std::uint64_t offset = 0;  // from the start of that part of the cache
  std::uint32_t size = 0;
  std::uint64_t hash = 0;  // of its bytes: a damaged part is not decoded
  Counts counts;
};

// The bytes of the cache, read where asked: from the file while the run lasts (the one that was
// read, whatever replaces it), or from memory.
class Source {
 public:
  virtual ~Source() = default;
  virtual bool ReadAt(std::uint64_t offset, std::size_t n, std::string& out) = 0;
};

class MemorySource final : public Source {
 public:
  explicit MemorySource(std::string bytes) : bytes_(std::move(bytes)) {}
  bool ReadAt(std::uint64_t offset, std::size_t n, std::string& out) override {
    if (offset > bytes_.size() || n > bytes_.size() - offset) return false;
    out.assign(bytes_, offset, n);
    return true;
  }

 private:
  std::string bytes_;
};

class FileSource final : public Source {
 public:
  explicit FileSource(int fd) : fd_(fd) {}
  ~FileSource() override { (void)fs::Close(fd_); }
  bool ReadAt(std::uint64_t offset, std::size_t n, std::string& out) override {
    out.resize_and_overwrite(n, [](char*, std::size_t size) { return size; });
    std::size_t done = 0;
    while (done < n) {
      const fs::SysResult<std::size_t> got = fs::ReadAt(fd_, out.data() + done, n - done, offset + done);
      if (!got && got.error() == EINTR) continue;
      if (!got || *got == 0) return false;
      done += *got;
    }
    return true;
  }

 private:
  int fd_;
};

// A cache whose operations were read without the rest of their records, which is read for the
// commands that are made.
struct LazyDescription {
  std::mutex mu;
  // Where the records of a cache found damaged keep their texts: those converted again, or the
  // one that says so. Made then; declared first, as the records point into it.
  std::unique_ptr<cmd::Arena> arena;
  std::unique_ptr<Source> source;
  std::uint64_t rest_start = 0;  // where the rest of the records begins
  std::string name, path;
  std::vector<CommandPart> parts;
  // Each operation's whole record, once made.
  std::vector<std::unique_ptr<cmd::Operation>> whole;
  // Converts the description again, for a cache found damaged; done at most once.
  Reconvert reconvert;
  std::optional<Expected<AddedDescription>> reconverted;
  // What a record that could be had neither from the cache nor from the description says.
  std::string_view lost;
  // One place per record: a record read without the rest of its fields has an empty
  // OptionsError that points at its place, and every copy of the record keeps that mark.
  std::unique_ptr<char[]> marks;
  std::size_t n_marks = 0;

  bool Marks(const char* p) const {
    return std::less_equal<const char*>()(marks.get(), p) && std::less<const char*>()(p, marks.get() + n_marks);
  }
};

}  // namespace

// Every cache of the storage whose records are read on first need, and the storage of the
// texts and lists they were read with; the records point into it, so it only grows.
struct AddedStorage::Caches {
  std::mutex mu;
  std::vector<std::shared_ptr<LazyDescription>> lazy;
  // A decoding holds kept_mu from taking its place at the end to giving it back.
  std::mutex kept_mu;
  std::deque<Storage> kept;
};

AddedStorage::AddedStorage() : caches_(std::make_unique<Caches>()) {}
AddedStorage::~AddedStorage() = default;

namespace {

// Decodes the rest of one operation's record into `op`; false when it does not read back whole.
bool DecodeCommandPart(AddedStorage::Caches& caches, LazyDescription& from, std::size_t index, cmd::Operation& op) {
  const CommandPart& part = from.parts[index];
  std::string bytes;
  if (!from.source->ReadAt(from.rest_start + part.offset, part.size, bytes)) return false;
  if (Hash64(bytes) != part.hash) return false;
  std::lock_guard lock(caches.kept_mu);
  Storage& store = caches.kept.emplace_back();
  store.bytes = std::move(bytes);
  store.Size(part.counts.views, part.counts.options, part.counts.replacements);
  Reader in(store.bytes);
  Decoder decode(in, store);
  CommandFields(decode, op);
  if (in.ok() && in.AtEnd()) return true;
  caches.kept.pop_back();
  return false;
}

// The whole record of `op`, and whether it could be had at all: a record whose options cannot be
// made says so in its OptionsError too, and is whole.
struct Whole {
  const cmd::Operation& op;
  bool lost = false;
};

Whole WholeRecord(AddedStorage::Caches& caches, const cmd::Operation& op) {
  const char* mark = op.OptionsError.data();
  if (mark == nullptr || !op.OptionsError.empty()) return {op};
  struct {
    std::shared_ptr<LazyDescription> from;
    std::size_t index = 0;
  } pending;
  {
    std::lock_guard lock(caches.mu);
    for (const auto& cache : caches.lazy) {
      if (cache->Marks(mark)) pending = {cache, static_cast<std::size_t>(mark - cache->marks.get())};
    }
    if (!pending.from) return {op};
  }
  LazyDescription& from = *pending.from;
  std::lock_guard lock(from.mu);
  std::unique_ptr<cmd::Operation>& whole = from.whole[pending.index];
  if (whole) {
    whole->ExternalFilePath = op.ExternalFilePath;
    return {*whole, !from.lost.empty() && whole->OptionsError.data() == from.lost.data()};
  }
  whole = std::make_unique<cmd::Operation>(op);
  if (DecodeCommandPart(caches, from, pending.index, *whole)) return {*whole};
  // A damaged cache is removed, for the next run to write it again; this run takes the record
  // from the description itself (the same description gives its operations in the same order).
  (void)fs::Remove(CachePath(from.path));
  if (!from.arena) from.arena = std::make_unique<cmd::Arena>();
  if (!from.reconverted) {
    from.reconverted = from.reconvert ? from.reconvert(*from.arena) : errors::Fail("no description");
  }
  const Expected<AddedDescription>& again = *from.reconverted;
  *whole = op;
  if (again && pending.index < again->operations.size() && again->operations[pending.index].Name == op.Name) {
    *whole = again->operations[pending.index];
    whole->ExternalFilePath = op.ExternalFilePath;
    return {*whole};
  }
  if (from.lost.empty()) {
    from.lost = from.arena->Store(
        gofmt::Sprintf("the cache of the added specification %q is damaged; run the command again", from.name));
  }
  whole->OptionsError = from.lost;
  return {*whole, true};
}

}  // namespace

const cmd::Operation& AddedStorage::Resolved(const cmd::Operation& op) { return WholeRecord(*caches_, op).op; }

bool AddedStorage::ReadWholeRecords(AddedDescription& description) {
  for (cmd::Operation& op : description.operations) {
    const Whole whole = WholeRecord(*caches_, op);
    if (whole.lost) return false;
    if (&whole.op != &op) op = whole.op;
  }
  return true;
}

std::optional<FileStamp> StatOf(const std::string& path) {
  auto info = fs::Info(path);
  if (!info) return std::nullopt;
  return FileStamp{.size = info->size,
                   .mtime_sec = info->modified.sec,
                   .mtime_nsec = info->modified.nsec,
                   .ctime_sec = info->changed.sec,
                   .ctime_nsec = info->changed.nsec,
                   .device = info->device,
                   .inode = info->inode};
}

struct timespec FileClockNow(const fs::FileClock& clock) {
  // The coarse clock is the one file times are taken from: a change made after this reading
  // gets a time at or past it.
  const fs::FileTime now = clock ? clock() : fs::FileClockNow();
  return {.tv_sec = static_cast<time_t>(now.sec), .tv_nsec = static_cast<long>(now.nsec)};
}

bool Settled(const FileStamp& file, const struct timespec& read_start) {
  auto before = [&](std::int64_t sec, std::int64_t nsec) {
    // Times in whole seconds come from a file system that keeps no finer ones; a change later in
    // the same second would keep them.
    if (file.mtime_nsec == 0 && file.ctime_nsec == 0) return sec < read_start.tv_sec;
    return sec < read_start.tv_sec || (sec == read_start.tv_sec && nsec < read_start.tv_nsec);
  };
  return before(file.mtime_sec, file.mtime_nsec) && before(file.ctime_sec, file.ctime_nsec);
}

std::optional<std::vector<OtherFileStamp>> StampOthers(const std::vector<std::string>& paths,
                                                       const struct timespec& read_start, bool& settled) {
  std::vector<OtherFileStamp> out;
  out.reserve(paths.size());
  for (const std::string& path : paths) {
    std::optional<FileStamp> now = StatOf(path);
    if (!now) return std::nullopt;
    settled = settled && Settled(*now, read_start);
    out.push_back({path, *now});
  }
  return out;
}

bool OthersUnchanged(const DescriptionStamp& stamp) {
  return std::all_of(stamp.others.begin(), stamp.others.end(),
                     [](const OtherFileStamp& o) { return StatOf(o.path) == o.file; });
}

std::string ContentHash(std::string_view content) { return HashHex(content); }

namespace {
// Beside the caches, under a name no cache of a description has.
std::string IndexPath() { return envutil::GetFilePath(std::string(kFolder) + "/index"); }
}  // namespace

std::string CachePath(std::string_view description_path) {
  return envutil::GetFilePath(std::string(kFolder) + "/" + HashHex(description_path));
}

std::string EncodeCache(std::string_view name, std::string_view path, const DescriptionStamp& stamp,
                        const AddedDescription& description) {
  Writer rest;
  std::vector<CommandPart> parts;
  parts.reserve(description.operations.size());
  for (const cmd::Operation& whole : description.operations) {
    const std::size_t at = rest.bytes().size();
    Encoder e(rest);
    CommandFields(e, whole);
    const std::string_view bytes = std::string_view(rest.bytes()).substr(at);
    parts.push_back({.offset = at,
                     .size = static_cast<std::uint32_t>(bytes.size()),
                     .hash = Hash64(bytes),
                     .counts = CommandCounts(whole)});
  }
  Writer w;
  w.bytes().append(kMagic);
  w.U64(0);  // the size of everything before the rest of the records, filled in below
  w.U64(0);  // the size of everything up to the end of the listing, filled in below
  w.Str(ProgramIdentity());
  w.Str(name);
  w.Str(path);
  EncodeStamp(w, stamp);
  EncodeListing(w, description.listing);
  const std::uint64_t listing_end = w.bytes().size();
  std::memcpy(w.bytes().data() + kMagic.size() + sizeof(std::uint64_t), &listing_end, sizeof listing_end);
  std::uint64_t views = 0;
  for (const cmd::Operation& op : description.operations) views += PlacingCounts(op).views;
  w.U32(static_cast<std::uint32_t>(description.operations.size()));
  w.U64(views);
  Encoder e(w);
  for (std::size_t i = 0; i < parts.size(); ++i) {
    PlacingFields(e, description.operations[i]);
    const CommandPart& part = parts[i];
    w.U64(part.offset);
    w.U32(part.size);
    w.U64(part.hash);
    w.U64(part.counts.views);
    w.U64(part.counts.options);
    w.U64(part.counts.replacements);
  }
  const std::uint64_t prefix = w.bytes().size();
  std::memcpy(w.bytes().data() + kMagic.size(), &prefix, sizeof prefix);
  w.bytes().append(rest.bytes());
  return std::move(w.bytes());
}

namespace {

// The magic, the size of the prefix and the end of the listing.
constexpr std::size_t kHead = kMagic.size() + 2 * sizeof(std::uint64_t);

// What every reading of a cache whose magic matches reads first: the stamp and the listing;
// nothing when the cache is of another program, registration or path, or is damaged.
std::optional<CachedDescription> DecodeHead(Reader& in, std::string_view name, std::string_view path) {
  if (in.Str() != ProgramIdentity() || in.Str() != name || in.Str() != path) return std::nullopt;
  CachedDescription cached;
  cached.stamp = DecodeStamp(in);
  if (!in.ok() || !DecodeListing(in, cached.description.listing)) return std::nullopt;
  return cached;
}

// What is read of every cache whose magic matches: the stamp, the listing and the placing part
// of each record; the rest of each record stays where `lazy` reads it.
std::optional<CachedDescription> DecodePrefix(Storage& store, std::string_view name, std::string_view path,
                                              std::uint64_t rest_size, LazyDescription& lazy) {
  Reader in(std::string_view(store.bytes).substr(kHead));
  std::optional<CachedDescription> head = DecodeHead(in, name, path);
  if (!head) return std::nullopt;
  CachedDescription cached = std::move(*head);
  AddedDescription& out = cached.description;
  // No count can be more than the bytes that hold what it counts.
  const std::uint32_t n_operations = in.U32();
  const std::uint64_t views = in.U64();
  const std::uint64_t limit = store.bytes.size();
  if (!in.ok() || n_operations > limit || views > limit) return std::nullopt;
  store.Size(views, 0, 0);
  lazy.n_marks = n_operations;
  lazy.marks = std::make_unique<char[]>(n_operations + 1);
  Decoder decode(in, store);
  out.operations.reserve(n_operations);
  lazy.parts.reserve(n_operations);
  std::uint64_t end = 0;
  for (std::uint32_t i = 0; in.ok() && i < n_operations; ++i) {
    cmd::Operation& op = out.operations.emplace_back();
    PlacingFields(decode, op);
    op.OptionsError = std::string_view(lazy.marks.get() + i, 0);
    CommandPart part;
    part.offset = in.U64();
    part.size = in.U32();
    part.hash = in.U64();
    part.counts = {.views = in.U64(), .options = in.U64(), .replacements = in.U64()};
    // The parts follow each other and fill the rest of the cache exactly.
    if (part.offset != end || part.size > rest_size - end || part.counts.views > part.size ||
        part.counts.options > part.size || part.counts.replacements > part.size) {
      return std::nullopt;
    }
    end += part.size;
    lazy.parts.push_back(part);
  }
  if (!in.ok() || !in.AtEnd() || end != rest_size) return std::nullopt;
  return cached;
}

// The cache whose first bytes are `head` (the magic and the prefix size at least), the rest of it
// read from `source`; its records are registered for their reading on first need.
std::optional<CachedDescription> DecodeFrom(AddedStorage::Caches& caches, std::unique_ptr<Source> source,
                                            std::uint64_t total_size, std::string_view name, std::string_view path,
                                            Reconvert reconvert) {
  std::string head;
  if (total_size < kHead || !source->ReadAt(0, kHead, head) || !head.starts_with(kMagic)) return std::nullopt;
  std::uint64_t prefix = 0;
  std::memcpy(&prefix, head.data() + kMagic.size(), sizeof prefix);
  if (prefix < kHead || prefix > total_size) return std::nullopt;

  auto lazy = std::make_shared<LazyDescription>();
  std::optional<CachedDescription> out;
  {
    std::lock_guard lock(caches.kept_mu);
    Storage& store = caches.kept.emplace_back();
    // The records point into the storage, so it takes its place in the storage's list before
    // the first view is taken, and leaves it again when the cache is of no use.
    if (source->ReadAt(0, prefix, store.bytes)) out = DecodePrefix(store, name, path, total_size - prefix, *lazy);
    if (!out) {
      caches.kept.pop_back();
      return std::nullopt;
    }
  }
  lazy->source = std::move(source);
  lazy->rest_start = prefix;
  lazy->name = std::string(name);
  lazy->path = std::string(path);
  lazy->whole.resize(lazy->parts.size());
  lazy->reconvert = std::move(reconvert);
  std::lock_guard lock(caches.mu);
  caches.lazy.push_back(std::move(lazy));
  return out;
}

// Caches are written by this program, of a size that follows the description's.
constexpr std::uint64_t kMostCacheBytes = std::uint64_t{1} << 30;

}  // namespace

std::optional<CachedDescription> DecodeCache(AddedStorage& storage, std::string bytes, std::string_view name,
                                            std::string_view path, Reconvert reconvert) {
  const std::uint64_t size = bytes.size();
  return DecodeFrom(storage.caches(), std::make_unique<MemorySource>(std::move(bytes)), size, name, path,
                    std::move(reconvert));
}

std::optional<CachedDescription> ReadCache(AddedStorage& storage, std::string_view name, const std::string& path,
                                          Reconvert reconvert) {
  // Not blocking on a file that is no regular file; the file stays open while the run may
  // read the rest of its records, whatever a later run puts in its place.
  const fs::SysResult<int> fd = fs::Open(CachePath(path), fs::kRead | fs::kNonBlock);
  if (!fd) return std::nullopt;
  const fs::SysResult<fs::FileInfo> info = fs::InfoOf(*fd);
  if (!info || !info->IsRegular() || info->size > kMostCacheBytes) {
    (void)fs::Close(*fd);
    return std::nullopt;
  }
  return DecodeFrom(storage.caches(), std::make_unique<FileSource>(*fd), info->size, name, path,
                    std::move(reconvert));
}

std::optional<CachedDescription> DecodeCacheListing(std::string_view bytes, std::string_view name,
                                                    std::string_view path) {
  if (bytes.size() < kHead || !bytes.starts_with(kMagic)) return std::nullopt;
  std::uint64_t end = 0;
  std::memcpy(&end, bytes.data() + kMagic.size() + sizeof(std::uint64_t), sizeof end);
  if (end < kHead || end > bytes.size()) return std::nullopt;
  Reader in(bytes.substr(kHead, end - kHead));
  std::optional<CachedDescription> out = DecodeHead(in, name, path);
  if (!out || !in.AtEnd()) return std::nullopt;
  return out;
}

std::optional<CachedDescription> ReadCacheListing(std::string_view name, const std::string& path) {
  const fs::SysResult<int> fd = fs::Open(CachePath(path), fs::kRead | fs::kNonBlock);
  if (!fd) return std::nullopt;
  FileSource source(*fd);
  const fs::SysResult<fs::FileInfo> info = fs::InfoOf(*fd);
  if (!info || !info->IsRegular()) return std::nullopt;
  const std::uint64_t size = info->size;
  std::string head;
  if (size < kHead || !source.ReadAt(0, kHead, head) || !head.starts_with(kMagic)) return std::nullopt;
  std::uint64_t end = 0;
  std::memcpy(&end, head.data() + kMagic.size() + sizeof(std::uint64_t), sizeof end);
  if (end < kHead || end > size) return std::nullopt;
  std::string bytes;
  if (!source.ReadAt(0, end, bytes)) return std::nullopt;
  return DecodeCacheListing(bytes, name, path);
}

Status WriteCache(std::string_view name, const std::string& path, const DescriptionStamp& stamp,
                  const AddedDescription& description) {
  return envutil::WritePrivateFile(CachePath(path), EncodeCache(name, path, stamp, description), "",
                                   /*secret=*/false);
}

void RemoveCache(std::string_view description_path) {
  (void)fs::Remove(CachePath(description_path));
  (void)fs::Remove(IndexPath());
}

namespace {

// Changed whenever what the index holds changes.
constexpr std::string_view kIndexMagic = "kivo added-description index 1\n";
// The index holds texts of the root's listing and one stamp a description: far less than this.
constexpr std::size_t kMostIndexBytes = std::size_t{64} << 20;

}  // namespace

std::string EncodeListingIndex(const ListingIndex& index) {
  Writer w;
  w.bytes().append(kIndexMagic);
  w.Str(ProgramIdentity());
  w.Str(index.registry);
  w.U32(static_cast<std::uint32_t>(index.registrations.size()));
  for (const IndexedRegistration& r : index.registrations) {
    w.Str(r.name);
    w.Str(r.path);
    EncodeStamp(w, r.stamp);
    w.Str(r.cache);
    EncodeStamp(w, DescriptionStamp{.file = r.cache_file, .settled = false, .hash = {}, .others = {}});
  }
  w.U32(static_cast<std::uint32_t>(index.touched.size()));
  for (const std::string& word : index.touched) w.Str(word);
  w.U32(static_cast<std::uint32_t>(index.commands.size()));
  for (const IndexedCommand& c : index.commands) {
    EncodeListed(w, c.command);
    w.Str(c.group);
  }
  return std::move(w.bytes());
}

std::optional<ListingIndex> DecodeListingIndex(std::string_view bytes) {
  if (!bytes.starts_with(kIndexMagic)) return std::nullopt;
  Reader in(bytes.substr(kIndexMagic.size()));
  if (in.Str() != ProgramIdentity()) return std::nullopt;
  ListingIndex index;
  index.registry = in.Str();
  const std::uint32_t n_registrations = in.U32();
  for (std::uint32_t i = 0; in.ok() && i < n_registrations; ++i) {
    IndexedRegistration& r = index.registrations.emplace_back();
    r.name = in.Str();
    r.path = in.Str();
    r.stamp = DecodeStamp(in);
    r.cache = in.Str();
    r.cache_file = DecodeStamp(in).file;
  }
  const std::uint32_t n_touched = in.U32();
  for (std::uint32_t i = 0; in.ok() && i < n_touched; ++i) index.touched.emplace_back(in.Str());
  const std::uint32_t n_commands = in.U32();
  for (std::uint32_t i = 0; in.ok() && i < n_commands; ++i) {
    IndexedCommand& c = index.commands.emplace_back();
    DecodeListed(in, c.command);
    c.group = in.Str();
  }
  if (!in.ok() || !in.AtEnd()) return std::nullopt;
  return index;
}

std::optional<ListingIndex> ReadListingIndex() {
  auto bytes = fs::ReadRegularFile(IndexPath(), kMostIndexBytes);
  if (!bytes) return std::nullopt;
  return DecodeListingIndex(*bytes);
}

Status WriteListingIndex(const ListingIndex& index) {
  return envutil::WritePrivateFile(IndexPath(), EncodeListingIndex(index), "", /*secret=*/false);
}

}  // namespace kivo::builder
