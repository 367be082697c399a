#include "internal/configuration/aliases.h"

#include <cstring>
#include <functional>

#include "internal/dynconf/value.h"
#include "internal/dynconf/yaml_value.h"
#include "internal/envutil/envutil.h"
#include "platform/errors/kinds.h"
#include "platform/gofmt/gofmt.h"
#include "platform/yaml/marked_bytes.h"

#if defined(__SSE2__)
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

// Passes the lines of plain bytes from `start` on, each by a few looks at the bytes beside its
// marks, the colon after its key and its line end; returns where it stopped, at `last` (the
// start of the text's last line, whose looks could go past the text) or at a line to be read in
// full. Keys over 1000 bytes (not simple keys for the reader)
// are read in full, like a key that starts with a byte that may be typed or begin "<<", a value
// in double quotes with a backslash and anything else that starts with an indicator. A value in
// quotes holds ':' and '#' as bytes like any other; comment lines and empty lines are passed too.
// kLooking: it stops at a line whose key is `name` too, and tells where that line's marks are.
template <bool kLooking>
[[gnu::always_inline]] inline size_t PassPlainLines(std::string_view text, size_t last,
                                                    yaml::MarkedBytes::Cursor& marks, size_t start,
                                                    std::string_view name, AliasLine* named) {
  const char* t = text.data();
  const size_t named_item_size = name.size() + 2;
  while (start < last) {
    // Past "- " and a first byte of no meaning, the next mark is the first of the key's.
    if (PairIs(t + start, '-', ' ') && FirstByte(t[start + 2]) == 0) [[likely]] {
      size_t colon, end;
      marks.NextTwo(colon, end);
      // The key and the "- " before it.
      const size_t item_size = colon - start;
      if (!PairIs(t + colon, ':', ' ') || t[colon - 1] == ' ' || item_size > 1002) break;
      const char first = t[colon + 2];
      if (IsIndicator(first) || t[end] != '\n' || t[end - 1] == ' ') {
        if (first != '\'' && first != '"') break;
        while (t[end] == ':' || t[end] == '#') end = marks.Next();
        if (t[end] != '\n' || end < colon + 4 || t[end - 1] != first) break;
        if (first == '\'' ? !QuotesPaired(text, colon + 3, end - 1) : !PlainInDoubleQuotes(text, colon + 2, end - 1))
          break;
      }
      if constexpr (kLooking) {
        if (item_size == named_item_size && std::memcmp(t + colon - name.size(), name.data(), name.size()) == 0) {
          *named = {colon, end};
          return start;
        }
      }
      start = end + 1;
    } else if (t[start] == '\n') {
      marks.Next();
      ++start;
    } else if (t[start] == '#') {
      // The '#' itself is the line's first mark.
      size_t end;
      do end = marks.Next();
      while (t[end] == ':' || t[end] == '#');
      if (t[end] != '\n') break;
      start = end + 1;
    } else {
      break;
    }
  }
  return start;
}

// The expansion of the first alias of that name in an aliases.yml that is all lines of the form
// the writer gives an alias ("- name: expansion"), with none for no such alias; nothing when a
// line has another form (or the text is not YAML), for the full reader to read. Its answer is
// the full reader's.
std::optional<std::optional<std::string>> FindWrittenAlias(std::string_view text, std::string_view name) {
  using Found = std::optional<std::string>;
  if (text.empty()) return Found();
  if (text.back() != '\n') return std::nullopt;
  const size_t n = text.size();
  const size_t before_last = n >= 2 ? text.rfind('\n', n - 2) : std::string_view::npos;
  const size_t last = before_last == std::string_view::npos ? 0 : before_last + 1;
  // Each line's marks are taken in turn, in loops that keep the cursor in registers; any line
  // they do not pass is read in full, and they go on after it.
  yaml::MarkedBytes::Cursor marks(text);
  AliasLine named;
  size_t start = 0;
  for (;;) {
    start = PassPlainLines<true>(text, last, marks, start, name, &named);
    if (named.colon) break;
    if (start == n) return Found();
    const AliasLine line = ReadAnyForm(text, start);
    if (!line.colon && !line.skipped) return std::nullopt;
    marks.Seek(line.end + 1);
    if (!line.skipped && KeyNames(text.substr(start + 2, line.colon - start - 2), name)) {
      named = line;
      break;
    }
    start = line.end + 1;
  }
  const size_t named_start = start;
  // The lines after the one named are read for their form only.
  for (start = named.end + 1;;) {
    start = PassPlainLines<false>(text, last, marks, start, name, nullptr);
    if (start == n) break;
    const AliasLine line = ReadAnyForm(text, start);
    if (!line.colon && !line.skipped) return std::nullopt;
    marks.Seek(line.end + 1);
    start = line.end + 1;
  }
  return ReadExpansion(text, named_start, named);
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
  // Every run looks its first word up: the file as the writer writes it is read without
  // building its entries.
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
