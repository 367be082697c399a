#include "internal/configuration/aliases.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>

#include "internal/dynconf/value.h"
#include "internal/dynconf/yaml_value.h"
#include "internal/envutil/envutil.h"
#include "platform/errors/kinds.h"
#include "platform/gofmt/gofmt.h"
#include "platform/yaml/marked_bytes.h"

#if defined(__x86_64__)
#include <immintrin.h>
#elif defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace kivo::configuration {

const Error& ErrInvalidArgument() {
  static const Error e = Error::Kind("invalid argument", std::string(errors::kInvalidArgument));
  return e;
}

const Error& ErrNotFound() {
  static const Error e = Error::Kind("not found", std::string(errors::kNotFound));
  return e;
}

namespace {

Error Wrapped(const Error& base, std::string detail) {
  return Error::Wrap(base.message() + ": " + detail, base);
}

std::string JoinWords(const std::vector<std::string>& words) {
  std::string out;
  for (size_t i = 1; i < words.size(); ++i) out += (i > 1 ? " " : "") + words[i];
  return out;
}

Error NotAliasList(const std::string& why) {
  return Error(gofmt::Sprintf("could not parse content of aliases yaml '%s': %s",
                              envutil::GetFilePath(kAliasesFile), why));
}

// Runs change on the entries while holding the file's lock, creating the folder and an empty
// file when missing; the file is rewritten only when change succeeds and asks for it.
Status Modify(const std::function<Expected<bool>(std::vector<AliasEntry>&)>& change) {
  auto lock = envutil::LockConfigFile(kAliasesFile);
  if (!lock) return errors::Fail(lock.error());
  if (!envutil::ConfigFileExists(kAliasesFile)) {
    if (auto st = envutil::WriteConfigFile(kAliasesFile, ""); !st) return st;
  }
  auto entries = GetAliases();
  if (!entries) return errors::Fail(entries.error());
  auto write = change(*entries);
  if (!write) return errors::Fail(write.error());
  if (!*write) return {};
  return envutil::WriteConfigFile(kAliasesFile, EncodeAliases(*entries));
}

}  // namespace

std::string EncodeAliases(const std::vector<AliasEntry>& entries) {
  if (entries.empty()) return "";
  dynconf::List list;
  for (const auto& e : entries) {
    dynconf::AnyKeyMap m;
    for (const auto& [name, expansion] : e.aliases)
      m.emplace_back(dynconf::Value(name), dynconf::Value(expansion));
    list.emplace_back(std::move(m));
  }
  return dynconf::EmitYaml(dynconf::Value(std::move(list)));
}

Expected<std::vector<AliasEntry>> DecodeAliases(std::string_view text) {
  auto doc = dynconf::ParseYaml(text);
  if (!doc) return errors::Fail(Error::Wrap(NotAliasList(doc.error().message()).message(), doc.error()));
  std::vector<AliasEntry> out;
  if (doc->IsNull()) return out;
  if (doc->kind() != dynconf::Value::Kind::kList) return errors::Fail(NotAliasList("not a list of aliases"));
  for (const auto& item : doc->AsList()) {
    AliasEntry entry;
    auto scalar = [](const dynconf::Value& v) {
      return !v.IsMapLike() && v.kind() != dynconf::Value::Kind::kList &&
             v.kind() != dynconf::Value::Kind::kStringList;
    };
    if (item.kind() == dynconf::Value::Kind::kMap) {
      for (const auto& [k, v] : item.AsMap()) {
        if (!scalar(v)) return errors::Fail(NotAliasList("the alias '" + k + "' is not a text"));
        entry.aliases.emplace_back(k, v.IsNull() ? "" : v.Text());
      }
    } else if (item.kind() == dynconf::Value::Kind::kAnyKeyMap) {
      for (const auto& [k, v] : item.AsAnyKeyMap()) {
        if (!scalar(k) || !scalar(v)) return errors::Fail(NotAliasList("an alias is not a text"));
        entry.aliases.emplace_back(k.Text(), v.IsNull() ? "" : v.Text());
      }
    } else if (!item.IsNull()) {
      return errors::Fail(NotAliasList("an entry is not a mapping"));
    }
    out.push_back(std::move(entry));
  }
  return out;
}

namespace {

// What the first byte of a key or a plain value tells: whether it begins a syntax of its own
// or ends the line there, whether a plain scalar that starts with it may be typed (numbers and
// the like whatever their length; null, true and false in their three spellings, words of four
// or five letters), and whether it may begin the merge key "<<".
enum : unsigned char { kIndicator = 1, kTyped = 2, kTypedIfFourOrFive = 4, kMerge = 8 };
struct FirstBytes {
  unsigned char of[256] = {};
  constexpr FirstBytes() {
    for (char c : std::string_view(" -?:,[]{}#&*!|>'\"%@`\n")) of[static_cast<unsigned char>(c)] |= kIndicator;
    for (char c : std::string_view("~+.0123456789")) of[static_cast<unsigned char>(c)] |= kTyped;
    for (char c : std::string_view("nNtTfF")) of[static_cast<unsigned char>(c)] |= kTypedIfFourOrFive;
    of[static_cast<unsigned char>('<')] |= kMerge;
  }
};
constexpr FirstBytes kFirstBytes;
unsigned char FirstByte(char c) { return kFirstBytes.of[static_cast<unsigned char>(c)]; }
bool IsIndicator(char c) { return FirstByte(c) & kIndicator; }

// The end of the double-quoted scalar that starts at `from`, at its line end; npos for one
// that is not on one line with the escapes the writer uses.
size_t QuotedEnd(std::string_view text, size_t from) {
  for (size_t i = from + 1; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '"') return i + 1 < text.size() && text[i + 1] == '\n' ? i + 1 : std::string_view::npos;
    if (c == '\\') {
      if (i + 1 >= text.size() ||
          std::string_view("0abtnvfre \"/\\N_LP").find(text[i + 1]) == std::string_view::npos)
        return std::string_view::npos;
      ++i;
    } else if (static_cast<signed char>(c) < 0x20 || c == 0x7f) {
      return std::string_view::npos;
    }
  }
  return std::string_view::npos;
}

// Whether a plain key reads as the alias name: most keys are texts that read as they stand,
// others (1.0, null, true) are typed and named by their text form, as the full reader does.
bool KeyNames(std::string_view key, std::string_view name) {
  const unsigned char first = FirstByte(key.front());
  if (!(first & kTyped) && (!(first & kTypedIfFourOrFive) || (key.size() != 4 && key.size() != 5)))
    return key == name;
  return dynconf::ResolvePlainScalar(std::string(key)).Text() == name;
}

// Where a line "- key: value" has the colon after its key and its line end; the colon is 0 for a
// line of another form. A comment or blank line has none and is `skipped`.
struct AliasLine {
  size_t colon = 0;
  size_t end = 0;
  bool skipped = false;
};

// Whether any byte from `from` up to `to` is a or b: sixteen at a time where the text goes on
// that far.
[[gnu::always_inline]] inline bool HoldsEither(std::string_view text, size_t from, size_t to, char a, char b) {
  const char* t = text.data();
#if defined(__SSE2__)
  const __m128i va = _mm_set1_epi8(a), vb = _mm_set1_epi8(b);
  for (; from < to && from + 16 <= text.size(); from += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(t + from));
    unsigned bits = static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(v, va), _mm_cmpeq_epi8(v, vb))));
    if (to - from < 16) bits &= (1u << (to - from)) - 1;
    if (bits) return true;
  }
#endif
  for (; from < to; ++from) {
    if (t[from] == a || t[from] == b) return true;
  }
  return false;
}

// Whether the bytes between the quotes of a single-quoted scalar on one line, from `from` to
// `close` (its last quote), hold no quote but the doubled ones that stand for one.
[[gnu::always_inline]] inline bool QuotesPaired(std::string_view text, size_t from, size_t close) {
  if (!HoldsEither(text, from, close, '\'', '\'')) return true;
  const char* t = text.data();
  for (; from < close; ++from) {
    if (t[from] != '\'') continue;
    if (from + 1 >= close || t[from + 1] != '\'') return false;
    ++from;
  }
  return true;
}

// Whether the bytes between the double quotes that open at `open` and close at `close` hold
// neither a quote nor a backslash, so that they are the text as it stands.
bool PlainInDoubleQuotes(std::string_view text, size_t open, size_t close) {
  return !HoldsEither(text, open + 1, close, '"', '\\');
}

// The line at `line` read from its start, looking at each of its marks in turn.
[[gnu::noinline]] AliasLine ReadAnyForm(std::string_view text, size_t line) {
  const char* t = text.data();
  yaml::MarkedBytes::Cursor marks(text, line);
  if (t[line] == '#' || t[line] == ' ' || t[line] == '\n') {
    // A comment or a blank line, of printable bytes (tabs and bytes outside ASCII are left to
    // the full reader).
    size_t p = line;
    while (t[p] == ' ') ++p;
    if (t[p] != '#' && t[p] != '\n') return {};
    for (p = marks.Next(); t[p] == ':' || t[p] == '#'; p = marks.Next()) {
    }
    if (t[p] != '\n') return {};
    return {0, p, true};
  }
  // The text ends in a line end, so a line that has "- " has a byte after it.
  if (t[line] != '-' || t[line + 1] != ' ' || IsIndicator(t[line + 2])) return {};
  const size_t key_start = line + 2;
  // The bytes before the key are not marked: the next mark is the first of the key's.
  size_t p = marks.Next();
  // The key ends at the first ": "; a '#' after a blank starts a comment.
  while (t[p] != ':' || t[p + 1] != ' ') {
    if ((t[p] == ':' && t[p + 1] != '\n') || (t[p] == '#' && t[p - 1] != ' ')) {
      p = marks.Next();
      continue;
    }
    return {};
  }
  const std::string_view key(t + key_start, p - key_start);
  // Longer keys are not simple keys for the reader.
  if (key.size() > 1000 || t[p - 1] == ' ' || key == "<<") return {};
  const size_t colon = p;
  const size_t value_start = p + 2;
  if (t[value_start] == '"') {
    const size_t end = QuotedEnd(text, value_start);
    if (end == std::string_view::npos) return {};
    return {colon, end};
  }
  if (t[value_start] == '\'') {
    // Inside the quotes ':' and '#' are bytes like any other; the line must end at the closing
    // quote.
    for (p = marks.Next(); t[p] == ':' || t[p] == '#'; p = marks.Next()) {
    }
    if (t[p] != '\n' || p < value_start + 2 || t[p - 1] != '\'' || !QuotesPaired(text, value_start + 1, p - 1))
      return {};
    return {colon, p};
  }
  if (IsIndicator(t[value_start])) return {};
  p = marks.Next();
  while (t[p] != '\n') {
    if ((t[p] == ':' && t[p + 1] != ' ' && t[p + 1] != '\n') || (t[p] == '#' && t[p - 1] != ' ')) {
      p = marks.Next();
      continue;
    }
    return {};
  }
  if (t[p - 1] == ' ') return {};
  return {colon, p};
}

// The expansion of the alias on the line at `start`; nothing when the full reader must read it.
std::optional<std::optional<std::string>> ReadExpansion(std::string_view text, size_t start, AliasLine line) {
  const size_t value_start = line.colon + 2;
  if (text[value_start] == '"') {
    if (PlainInDoubleQuotes(text, value_start, line.end - 1))
      return std::optional<std::string>(std::string(text.substr(value_start + 1, line.end - value_start - 2)));
    // Escapes are read by the full reader, from the line alone.
    auto entries = DecodeAliases(text.substr(start, line.end + 1 - start));
    if (!entries || entries->size() != 1 || (*entries)[0].aliases.size() != 1) return std::nullopt;
    return std::optional<std::string>((*entries)[0].aliases[0].second);
  }
  if (text[value_start] == '\'') {
    std::string out;
    for (size_t i = value_start + 1; i + 1 < line.end; ++i) {
      out += text[i];
      if (text[i] == '\'') ++i;  // the second of a doubled quote
    }
    return std::optional<std::string>(std::move(out));
  }
  const dynconf::Value v = dynconf::ResolvePlainScalar(std::string(text.substr(value_start, line.end - value_start)));
  return std::optional<std::string>(v.IsNull() ? "" : v.Text());
}

// Whether the two bytes at p are a and b, in one look.
bool PairIs(const char* p, char a, char b) {
  const char pair[2] = {a, b};
  uint16_t want, got;
  std::memcpy(&want, pair, 2);
  std::memcpy(&got, p, 2);
  return got == want;
}

// A look at kWidth bytes at a time for those that stop a run of bytes that stand for
// themselves: controls (the line end among them), DEL, bytes outside ASCII and the bytes
// kStops, a bit for each byte looked at. The wide look is taken where the processor has it. A
// look holds the bytes it compares with, made once for a pass of the lines and kept in
// registers.
template <char kStop, class Look>
[[gnu::always_inline]] inline const auto& StopBytes(const Look& look) {
  static_assert(kStop == ':' || kStop == '#' || kStop == '\'' || kStop == '"' || kStop == '\\');
  if constexpr (kStop == ':') return look.colon;
  if constexpr (kStop == '#') return look.hash;
  if constexpr (kStop == '\'') return look.single;
  if constexpr (kStop == '"') return look.dual;
  if constexpr (kStop == '\\') return look.backslash;
}

#if defined(__SSE2__)
struct NarrowLook {
  static constexpr size_t kWidth = 16;
  using Bytes = __m128i;
  Bytes one = _mm_set1_epi8(1), blank = _mm_set1_epi8(33), colon = _mm_set1_epi8(':'), hash = _mm_set1_epi8('#'),
        single = _mm_set1_epi8('\''), dual = _mm_set1_epi8('"'), backslash = _mm_set1_epi8('\\');
  NarrowLook() { asm("" : "+x"(one), "+x"(blank), "+x"(colon), "+x"(hash), "+x"(single), "+x"(dual), "+x"(backslash)); }

  template <char... kStops>
  [[gnu::always_inline]] unsigned Stops(const char* p) const {
    const Bytes v = _mm_loadu_si128(reinterpret_cast<const Bytes*>(p));
    // Moved up by one, DEL and the bytes outside ASCII are the signed bytes up to 0; less 33,
    // saturated, the controls join them, and the sign alone tells them.
    Bytes stops = _mm_subs_epi8(_mm_add_epi8(v, one), blank);
    ((stops = _mm_or_si128(stops, _mm_cmpeq_epi8(v, StopBytes<kStops>(*this)))), ...);
    return static_cast<unsigned>(_mm_movemask_epi8(stops));
  }
  // The first of some stops.
  [[gnu::always_inline]] static unsigned First(unsigned stops) { return static_cast<unsigned>(__builtin_ctz(stops)); }
};
#else
struct NarrowLook {
  static constexpr size_t kWidth = 16;
  template <char... kStops>
  unsigned Stops(const char* p) const {
    unsigned bits = 0;
    for (unsigned i = 0; i < kWidth; ++i) {
      const char c = p[i];
      const bool stop = static_cast<signed char>(c) < 0x20 || c == 0x7f || ((c == kStops) || ...);
      bits |= unsigned{stop} << i;
    }
    return bits;
  }
  static unsigned First(unsigned stops) { return static_cast<unsigned>(__builtin_ctz(stops)); }
};
#endif

#if defined(__x86_64__)
struct WideLook {
  static constexpr size_t kWidth = 32;
  using Bytes = __m256i;
  Bytes one, blank, colon, hash, single, dual, backslash;
  [[gnu::target("avx2")]] WideLook()
      : one(_mm256_set1_epi8(1)),
        blank(_mm256_set1_epi8(33)),
        colon(_mm256_set1_epi8(':')),
        hash(_mm256_set1_epi8('#')),
        single(_mm256_set1_epi8('\'')),
        dual(_mm256_set1_epi8('"')),
        backslash(_mm256_set1_epi8('\\')) {
    asm("" : "+x"(one), "+x"(blank), "+x"(colon), "+x"(hash), "+x"(single), "+x"(dual), "+x"(backslash));
  }

  template <char... kStops>
  [[gnu::target("avx2")]] unsigned Stops(const char* p) const {
    const Bytes v = _mm256_loadu_si256(reinterpret_cast<const Bytes*>(p));
    Bytes stops = _mm256_subs_epi8(_mm256_add_epi8(v, one), blank);
    ((stops = _mm256_or_si256(stops, _mm256_cmpeq_epi8(v, StopBytes<kStops>(*this)))), ...);
    return static_cast<unsigned>(_mm256_movemask_epi8(stops));
  }
  [[gnu::target("avx2,bmi")]] static unsigned First(unsigned stops) { return _tzcnt_u32(stops); }
};
#endif

// The first byte from p on that a look stops at; the caller knows of one within the text.
template <char... kStops, class Look>
[[gnu::always_inline]] inline const char* FirstStop(const Look& look, const char* p) {
  unsigned stops;
  while (!(stops = look.template Stops<kStops...>(p))) p += Look::kWidth;
  return p + Look::First(stops);
}

// The name looked for, with its first eight bytes as one word, so that a key of its length is
// told from it in one look.
struct Wanted {
  std::string_view name;
  uint64_t head = 0;
  uint64_t head_mask = 0;
  explicit Wanted(std::string_view n) : name(n) {
    const size_t k = std::min<size_t>(n.size(), 8);
    std::memcpy(&head, n.data(), k);
    head_mask = k == 8 ? ~uint64_t{0} : (uint64_t{1} << (8 * k)) - 1;
  }
  // Whether the key of name's length at p is the name.
  bool At(const char* p) const {
    uint64_t word;
    std::memcpy(&word, p, 8);
    if ((word & head_mask) != head) return false;
    return name.size() <= 8 || std::memcmp(p + 8, name.data() + 8, name.size() - 8) == 0;
  }
};

// Passes the lines from `start` on that are in the forms people and the writer give an alias,
// "- name: expansion" with the expansion plain or in quotes that hold no escape and no quote of
// their kind, and comment and empty lines, each by looks of the Look's width for the few bytes
// that matter where they are; returns where it stopped: at `limit`, or at a line to be read in
// full. Every look starts within its line and stops at the line end at the latest, and the lines
// before `limit` end where a look from the line end stays within the text. Keys over 1000 bytes
// (not simple keys for the reader) are read in full, like a key that starts with a byte that may
// be typed or begin "<<" and anything else that starts with an indicator.
// kLooking: it stops at a line whose key is the name wanted too, and tells where its colon and
// line end are.
template <class Look, bool kLooking>
size_t PassLines(std::string_view text, size_t limit, size_t start, const Wanted& wanted, AliasLine* named) {
  const char* const t = text.data();
  const char* const stop = t + limit;
  const Look look;
  const char* line = t + start;
  while (line < stop) {
    const char* end;
    if (PairIs(line, '-', ' ') && FirstByte(line[2]) == 0) [[likely]] {
      const char* const key = line + 2;
      // The key ends at the first ": "; a ':' before a byte of text and a '#' after one are
      // its own.
      const char* colon = FirstStop<':', '#'>(look, key);
      while (!PairIs(colon, ':', ' ')) {
        if (!((*colon == ':' && colon[1] != '\n') || (*colon == '#' && colon[-1] != ' '))) return line - t;
        colon = FirstStop<':', '#'>(look, colon + 1);
      }
      if (colon[-1] == ' ' || colon - key > 1000) return line - t;
      const char first = colon[2];
      if (first == '\'') {
        // Inside the quotes ':' and '#' are bytes like any other; the line ends at the closing
        // quote. A doubled quote, a line end inside or anything after the quote is read in full.
        const char* close = FirstStop<'\''>(look, colon + 3);
        if (*close != '\'' || close[1] != '\n') return line - t;
        end = close + 1;
      } else if (first == '"') {
        // And an escape too.
        const char* close = FirstStop<'"', '\\'>(look, colon + 3);
        if (*close != '"' || close[1] != '\n') return line - t;
        end = close + 1;
      } else {
        if (IsIndicator(first)) return line - t;
        // A ':' before a byte of text and a '#' after one are the value's own; a control as
        // its first byte is not.
        end = FirstStop<':', '#'>(look, colon + 2);
        while (*end != '\n') {
          if (!((*end == ':' && end[1] != ' ' && end[1] != '\n') || (*end == '#' && end[-1] != ' ')))
            return line - t;
          end = FirstStop<':', '#'>(look, end + 1);
        }
        if (end[-1] == ' ') return line - t;
      }
      if constexpr (kLooking) {
        if (static_cast<size_t>(colon - key) == wanted.name.size() && wanted.At(key)) {
          *named = {static_cast<size_t>(colon - t), static_cast<size_t>(end - t)};
          return line - t;
        }
      }
    } else if (*line == '\n') {
      end = line;
    } else if (*line == '#') {
      // A comment of printable bytes (tabs and bytes outside ASCII are left to the full reader).
      end = FirstStop<>(look, line + 1);
      if (*end != '\n') return line - t;
    } else {
      break;
    }
    line = end + 1;
  }
  return line - t;
}

// The passes of the lines, looking for the name or past it, with the looks of one width.
template <class Look>
struct Passes {
  static size_t Looking(std::string_view text, size_t limit, size_t start, const Wanted& wanted, AliasLine* named) {
    return PassLines<Look, true>(text, limit, start, wanted, named);
  }
  static size_t Past(std::string_view text, size_t limit, size_t start, const Wanted& wanted) {
    return PassLines<Look, false>(text, limit, start, wanted, nullptr);
  }
};

#if defined(__x86_64__)
// The wide looks are made part of these, which alone may use them.
template <>
struct Passes<WideLook> {
  [[gnu::target("avx2,bmi"), gnu::flatten]] static size_t Looking(std::string_view text, size_t limit, size_t start,
                                                              const Wanted& wanted, AliasLine* named) {
    return PassLines<WideLook, true>(text, limit, start, wanted, named);
  }
  [[gnu::target("avx2,bmi"), gnu::flatten]] static size_t Past(std::string_view text, size_t limit, size_t start,
                                                           const Wanted& wanted) {
    return PassLines<WideLook, false>(text, limit, start, wanted, nullptr);
  }
};
#endif

// The expansion of the first alias of that name in an aliases.yml that is all lines of the form
// the writer gives an alias ("- name: expansion"), with none for no such alias; nothing when a
// line has another form (or the text is not YAML), for the full reader to read. Its answer is
// the full reader's.
template <class Look>
std::optional<std::optional<std::string>> FindWrittenAlias(std::string_view text, std::string_view name) {
  using Found = std::optional<std::string>;
  if (text.empty()) return Found();
  if (text.back() != '\n') return std::nullopt;
  const size_t n = text.size();
  // The lines that end where a look from their end stays within the text are passed quickly;
  // the few after them are read in full.
  const size_t cut = n > Look::kWidth ? text.rfind('\n', n - Look::kWidth) : std::string_view::npos;
  const size_t limit = cut == std::string_view::npos ? 0 : cut + 1;
  const Wanted wanted(name);
  // Any line the quick passes do not take is read in full, and they go on after it.
  AliasLine named;
  size_t start = 0;
  for (;;) {
    start = Passes<Look>::Looking(text, limit, start, wanted, &named);
    if (named.colon) break;
    if (start == n) return Found();
    const AliasLine line = ReadAnyForm(text, start);
    if (!line.colon && !line.skipped) return std::nullopt;
    if (!line.skipped && KeyNames(text.substr(start + 2, line.colon - start - 2), name)) {
      named = line;
      break;
    }
    start = line.end + 1;
  }
  const size_t named_start = start;
  // The lines after the one named are read for their form only.
  for (start = named.end + 1;;) {
    start = Passes<Look>::Past(text, limit, start, wanted);
    if (start == n) break;
    const AliasLine line = ReadAnyForm(text, start);
    if (!line.colon && !line.skipped) return std::nullopt;
    start = line.end + 1;
  }
  return ReadExpansion(text, named_start, named);
}

std::optional<std::optional<std::string>> FindWrittenAlias(std::string_view text, std::string_view name) {
#if defined(__x86_64__)
  if (__builtin_cpu_supports("avx2") && __builtin_cpu_supports("bmi")) return FindWrittenAlias<WideLook>(text, name);
#endif
  return FindWrittenAlias<NarrowLook>(text, name);
}

}  // namespace

Expected<std::vector<AliasEntry>> GetAliases() {
  auto text = envutil::ReadConfigFile(kAliasesFile);
  if (!text) {
    if (text.error().kind() == envutil::kNotExist) return std::vector<AliasEntry>{};
    return errors::Fail(text.error());
  }
  return DecodeAliases(*text);
}

Expected<std::optional<std::string>> GetAliasIfExist(std::string_view name) {
  auto text = envutil::ReadConfigFile(kAliasesFile);
  if (!text) {
    if (text.error().kind() == envutil::kNotExist) return std::optional<std::string>();
    return errors::Fail(text.error());
  }
  // Every run looks its first word up: the file as people and the writer write it is read
  // without building its entries.
  if (auto found = FindWrittenAlias(*text, name)) return *found;
  auto entries = DecodeAliases(*text);
  if (!entries) return errors::Fail(entries.error());
  for (const auto& e : *entries) {
    for (const auto& [alias, expansion] : e.aliases) {
      if (alias == name) return std::optional<std::string>(expansion);
    }
  }
  return std::optional<std::string>();
}

Status AddAlias(const std::vector<std::string>& words) {
  if (words.empty()) return errors::Fail(Wrapped(ErrInvalidArgument(), "no alias name given"));
  const std::string& name = words[0];
  if (name == "alias")
    return errors::Fail(Wrapped(ErrInvalidArgument(), gofmt::Sprintf("Invalid alias name \"%s\"", name)));
  return Modify([&](std::vector<AliasEntry>& entries) -> Expected<bool> {
    for (const auto& e : entries) {
      for (const auto& [alias, expansion] : e.aliases) {
        if (alias == name) {
          return errors::Fail(Wrapped(
              ErrInvalidArgument(),
              gofmt::Sprintf("Alias with name \"%s\" already exists, please use a different name", name)));
        }
      }
    }
    entries.push_back(AliasEntry{{{name, JoinWords(words)}}});
    return true;
  });
}

Status UpdateAlias(const std::vector<std::string>& words) {
  if (words.empty()) return errors::Fail(Wrapped(ErrInvalidArgument(), "no alias name given"));
  const std::string& name = words[0];
  return Modify([&](std::vector<AliasEntry>& entries) -> Expected<bool> {
    bool changed = false;
    for (auto& e : entries) {
      for (auto& [alias, expansion] : e.aliases) {
        if (alias == name) {
          expansion = JoinWords(words);
          changed = true;
        }
      }
    }
    if (!changed)
      return errors::Fail(
          Wrapped(ErrNotFound(), gofmt::Sprintf("Alias with name \"%s\" does not exist", name)));
    return true;
  });
}

Status RmAlias(std::string_view name) {
  return Modify([&](std::vector<AliasEntry>& entries) -> Expected<bool> {
    bool removed = false;
    for (auto& e : entries) {
      removed |= std::erase_if(e.aliases, [&](const auto& a) { return a.first == name; }) > 0;
    }
    // An entry left without names goes too (only a hand-edited entry holds several).
    std::erase_if(entries, [](const AliasEntry& e) { return e.aliases.empty(); });
    if (!removed)
      return errors::Fail(
          Wrapped(ErrNotFound(), gofmt::Sprintf("Alias with name \"%s\" doesn't exist", name)));
    return true;
  });
}

}  // namespace kivo::configuration
