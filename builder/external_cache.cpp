#include "builder/external_cache.h"

#include <sys/auxv.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <deque>
#include <memory>

#include "info/info.h"
#include "internal/envutil/envutil.h"
#include "pkg/spec/spec.h"
#include "platform/fs/fs.h"

namespace kivo::builder {
namespace {

// Changed whenever what is written below changes.
constexpr std::string_view kMagic = "kivo added-description cache 1\n";
constexpr std::uint32_t kAbsent = 0xFFFFFFFFu;
constexpr std::string_view kFolder = ".specs-cache";

// The program that writes a cache must be the one that reads it: another build may convert
// differently. The binary's own size and time tell apart builds of the same version.
const std::string& ProgramIdentity() {
  static const std::string id = [] {
    std::string s = std::string(info::BuiltVersion()) + "\n" + std::string(info::BuiltCommit()) + "\n" +
                    std::string(info::BuiltDate()) + "\n";
    // The file the process was started from (under a tracer "/proc/self/exe" names the tracer).
    const char* exe = reinterpret_cast<const char*>(::getauxval(AT_EXECFN));
    struct stat st {};
    if (exe && ::stat(exe, &st) == 0) {
      s += std::to_string(st.st_size) + ":" + std::to_string(st.st_mtim.tv_sec) + "." +
           std::to_string(st.st_mtim.tv_nsec);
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

// Where decoded records keep their texts and lists: the cache's own bytes and arrays sized by
// the counts its header gives, so that nothing moves once a view points into it.
struct Storage {
  std::string bytes;
  std::unique_ptr<std::string_view[]> views;
  std::unique_ptr<cmd::Option[]> options;
  std::unique_ptr<cmd::Replacement[]> replacements;
  std::size_t n_views = 0, n_options = 0, n_replacements = 0;
  std::size_t used_views = 0, used_options = 0, used_replacements = 0;
};

std::deque<Storage>& KeptStorage() {
  static std::deque<Storage> kept;
  return kept;
}

// A present list with no element still needs an address.
constexpr std::string_view kNoViews[1] = {};
constexpr cmd::Replacement kNoReplacements[1] = {};

// The fields of the records, in the order they are kept: one list for both directions, with
// `io` an Encoder (records given as const) or a Decoder.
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
  io.Str(o.DeprecatedVersion);
  io.Str(o.DeprecatedSunset);
  io.Str(o.DeprecatedDescription);
}

template <typename Io, typename Op>
void OperationFields(Io& io, Op& op) {
  io.Str(op.Name);
  io.Str(op.ModuleName);
  io.Str(op.ShortDescription);
  io.Str(op.LongDescription);
  io.Replacements(op.Replacements);
  io.Str(op.PathTemplate);
  io.Str(op.Method);
  io.Str(op.ContentType);
  io.Options(op.Options.Path);
  io.Options(op.Options.Query);
  io.Options(op.Options.Body);
  io.Bool(op.HasBinaryResponse);
  io.Bool(op.Experimental);
  io.Bool(op.Private);
  io.Bool(op.Deprecated);
  io.Str(op.DeprecatedVersion);
  io.Str(op.DeprecatedSunset);
  io.Str(op.DeprecatedDescription);
  io.Bool(op.IsListOperation);
  io.Strs(op.Namespace);
  io.Strs(op.DeprecatedNames);
  io.Str(op.UseInstead);
  io.Bool(op.Hidden);
}

class Encoder {
 public:
  explicit Encoder(Writer& w) : w_(w) {}
  void Str(std::string_view s) { w_.Str(s); }
  void Strs(cmd::Strings list) { w_.Strs(list); }
  void Bool(bool b) { w_.U8(b); }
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

  cmd::Operation Operation() {
    cmd::Operation op;
    OperationFields(*this, op);
    return op;
  }

 private:
  Reader& in_;
  Storage& store_;
};

void EncodeOperation(Writer& w, const cmd::Operation& op) {
  Encoder e(w);
  OperationFields(e, op);
}

void EncodeStamp(Writer& w, const DescriptionStamp& s) {
  w.U64(s.size);
  w.U64(static_cast<std::uint64_t>(s.mtime_sec));
  w.U64(static_cast<std::uint64_t>(s.mtime_nsec));
  w.Str(s.hash);
}

// The counts that size the storage of the records.
struct Counts {
  std::uint64_t views = 0, options = 0, replacements = 0;
};

Counts CountOf(const AddedDescription& d) {
  Counts c;
  auto strs = [&](cmd::Strings s) { c.views += s.size(); };
  for (const cmd::Operation& op : d.operations) {
    c.replacements += op.Replacements.size();
    for (cmd::OptionList list : {op.Options.Path, op.Options.Query, op.Options.Body}) {
      c.options += list.size();
      for (const cmd::Option& o : list) {
        strs(o.Aliases);
        strs(o.Path);
        strs(o.Values);
      }
    }
    strs(op.Namespace);
    strs(op.DeprecatedNames);
  }
  return c;
}

}  // namespace

std::optional<DescriptionStamp> StampOf(const std::string& path, std::string_view content) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return DescriptionStamp{.size = static_cast<std::uint64_t>(st.st_size),
                          .mtime_sec = st.st_mtim.tv_sec,
                          .mtime_nsec = st.st_mtim.tv_nsec,
                          .hash = HashHex(content)};
}

std::string CachePath(std::string_view description_path) {
  return envutil::GetFilePath(std::string(kFolder) + "/" + HashHex(description_path));
}

std::string EncodeCache(std::string_view name, std::string_view path, const DescriptionStamp& stamp,
                        const AddedDescription& description) {
  Writer w;
  w.bytes().append(kMagic);
  w.Str(ProgramIdentity());
  w.Str(name);
  w.Str(path);
  EncodeStamp(w, stamp);
  w.U32(static_cast<std::uint32_t>(description.messages.size()));
  for (const ConversionMessage& m : description.messages) {
    w.U8(static_cast<std::uint8_t>(m.channel));
    w.U8(static_cast<std::uint8_t>(m.level));
    w.Str(m.text);
  }
  const Counts counts = CountOf(description);
  w.U64(counts.views);
  w.U64(counts.options);
  w.U64(counts.replacements);
  w.U32(static_cast<std::uint32_t>(description.operations.size()));
  for (const cmd::Operation& op : description.operations) EncodeOperation(w, op);
  return std::move(w.bytes());
}

namespace {
std::optional<AddedDescription> DecodeInto(Storage& store, std::string_view name, std::string_view path,
                                           const DescriptionStamp& stamp) {
  if (!std::string_view(store.bytes).starts_with(kMagic)) return std::nullopt;
  Reader in(std::string_view(store.bytes).substr(kMagic.size()));
  if (in.Str() != ProgramIdentity() || in.Str() != name || in.Str() != path) return std::nullopt;
  DescriptionStamp written;
  written.size = in.U64();
  written.mtime_sec = static_cast<std::int64_t>(in.U64());
  written.mtime_nsec = static_cast<std::int64_t>(in.U64());
  written.hash = std::string(in.Str());
  if (!in.ok() || written != stamp) return std::nullopt;

  AddedDescription out;
  const std::uint32_t n_messages = in.U32();
  for (std::uint32_t i = 0; in.ok() && i < n_messages; ++i) {
    ConversionMessage m;
    const std::uint8_t channel = in.U8();
    const std::uint8_t level = in.U8();
    if (channel > 2 || level > 4) return std::nullopt;
    m.channel = static_cast<ConversionMessage::Channel>(channel);
    m.level = static_cast<log::Level>(level);
    m.text = std::string(in.Str());
    out.messages.push_back(std::move(m));
  }
  // The counts cannot be more than the bytes that remain could describe.
  const std::uint64_t views = in.U64(), options = in.U64(), replacements = in.U64();
  const std::uint64_t limit = store.bytes.size();
  if (!in.ok() || views > limit || options > limit || replacements > limit) return std::nullopt;
  store.n_views = views;
  store.n_options = options;
  store.n_replacements = replacements;
  store.views = std::make_unique<std::string_view[]>(views);
  store.options = std::make_unique<cmd::Option[]>(options);
  store.replacements = std::make_unique<cmd::Replacement[]>(replacements);
  const std::uint32_t n_operations = in.U32();
  if (!in.ok() || n_operations > limit) return std::nullopt;
  Decoder decode(in, store);
  out.operations.reserve(n_operations);
  for (std::uint32_t i = 0; in.ok() && i < n_operations; ++i) out.operations.push_back(decode.Operation());
  if (!in.ok() || !in.AtEnd()) return std::nullopt;
  return out;
}
}  // namespace

std::optional<AddedDescription> DecodeCache(std::string bytes, std::string_view name, std::string_view path,
                                            const DescriptionStamp& stamp) {
  // The records point into the storage, so it takes its place in the process-long list before
  // the first view is taken, and leaves it again when the cache is of no use.
  std::deque<Storage>& kept = KeptStorage();
  kept.emplace_back().bytes = std::move(bytes);
  auto out = DecodeInto(kept.back(), name, path, stamp);
  if (!out) kept.pop_back();
  return out;
}

std::optional<AddedDescription> ReadCache(std::string_view name, const std::string& path,
                                          const DescriptionStamp& stamp) {
  auto bytes = fs::ReadRegularFile(CachePath(path), fs::kMaxDescriptionFileSize);
  if (!bytes) return std::nullopt;
  return DecodeCache(std::move(*bytes), name, path, stamp);
}

Status WriteCache(std::string_view name, const std::string& path, const DescriptionStamp& stamp,
                  const AddedDescription& description) {
  return envutil::WritePrivateFile(CachePath(path), EncodeCache(name, path, stamp, description), "",
                                   /*secret=*/false);
}

void RemoveCache(std::string_view description_path) {
  (void)::unlink(CachePath(description_path).c_str());
}

}  // namespace kivo::builder
