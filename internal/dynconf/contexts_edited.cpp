#include "internal/dynconf/contexts_edited.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <optional>
#include <string>
#include <unordered_map>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "internal/dynconf/value.h"
#include "internal/dynconf/yaml_value.h"
#include "platform/yaml/marked_bytes.h"
#include "platform/yaml/yaml.h"

namespace kivo::dynconf {
namespace {

constexpr size_t kNpos = std::string_view::npos;
// Larger files go to the full reader, whose bounds then speak.
constexpr size_t kMaxText = size_t{64} << 20;

struct Indicators {
  bool of[256] = {};
  constexpr Indicators() {
    for (char c : std::string_view("-?:,[]{}#&*!|>'\"%@`")) of[static_cast<unsigned char>(c)] = true;
  }
};
constexpr Indicators kIndicators;

// The bytes where a scan of a scalar looks closer, one table for each kind of scalar; the text
// is known to end in a line end, which stops every scan.
enum : unsigned char { kInPlain = 1, kInFlowPlain = 2, kInSingle = 4, kInDouble = 8 };
struct Stops {
  unsigned char of[256] = {};
  constexpr Stops() {
    for (char c : std::string_view("\n:#")) of[static_cast<unsigned char>(c)] |= kInPlain | kInFlowPlain;
    for (char c : std::string_view(",[]{}")) of[static_cast<unsigned char>(c)] |= kInFlowPlain;
    for (char c : std::string_view("\n'")) of[static_cast<unsigned char>(c)] |= kInSingle;
    for (char c : std::string_view("\n\"\\")) of[static_cast<unsigned char>(c)] |= kInDouble;
  }
};
constexpr Stops kStops;
[[gnu::always_inline]] inline size_t PassUntil(std::string_view t, size_t j, unsigned char kind) {
#if defined(__SSE2__)
  // Sixteen bytes at a time where the text holds them: the stops of the kind, compared at once.
  auto eq = [](__m128i v, char c) { return _mm_cmpeq_epi8(v, _mm_set1_epi8(c)); };
  while (j + 16 <= t.size()) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(t.data() + j));
    __m128i m = eq(v, '\n');
    if (kind & (kInPlain | kInFlowPlain)) m = _mm_or_si128(m, _mm_or_si128(eq(v, ':'), eq(v, '#')));
    if (kind & kInFlowPlain) {
      m = _mm_or_si128(m, _mm_or_si128(eq(v, ','), _mm_or_si128(eq(v, '['), eq(v, ']'))));
      m = _mm_or_si128(m, _mm_or_si128(eq(v, '{'), eq(v, '}')));
    }
    if (kind & kInSingle) m = _mm_or_si128(m, eq(v, '\''));
    if (kind & kInDouble) m = _mm_or_si128(m, _mm_or_si128(eq(v, '"'), eq(v, '\\')));
    if (const int bits = _mm_movemask_epi8(m)) return j + static_cast<size_t>(__builtin_ctz(bits));
    j += 16;
  }
#endif
  while (j < t.size() && !(kStops.of[static_cast<unsigned char>(t[j])] & kind)) ++j;
  return j;
}
bool IsIndicator(char c) { return kIndicators.of[static_cast<unsigned char>(c)]; }
bool IsFlowIndicator(char c) { return c == ',' || c == '[' || c == ']' || c == '{' || c == '}'; }
bool IsLetter(char c) { return static_cast<unsigned char>((c | 0x20) - 'a') < 26; }

enum class Kind : unsigned char { kPlain, kSingle, kDouble };

// Of a text of at most kMaxText bytes.
struct Token {
  uint32_t start = 0;
  uint32_t end = 0;  // past its last byte
  Kind kind = Kind::kPlain;
  bool escaped = false;  // a double-quoted scalar with escapes
};

// The scalar that starts at i, on one line; nothing for one of another form. In flow, a plain
// scalar also ends at a flow indicator.
std::optional<Token> ScanScalar(std::string_view t, size_t i, bool flow) {
  Token tok;
  tok.start = i;
  if (i >= t.size()) return std::nullopt;
  if (t[i] == '\'') {
    tok.kind = Kind::kSingle;
    for (size_t j = PassUntil(t, i + 1, kInSingle); j < t.size(); j = PassUntil(t, j + 1, kInSingle)) {
      if (t[j] == '\n') return std::nullopt;
      if (t[j] != '\'') continue;
      if (j + 1 < t.size() && t[j + 1] == '\'') {
        ++j;
        continue;
      }
      tok.end = j + 1;
      return tok;
    }
    return std::nullopt;
  }
  if (t[i] == '"') {
    tok.kind = Kind::kDouble;
    for (size_t j = PassUntil(t, i + 1, kInDouble); j < t.size(); j = PassUntil(t, j + 1, kInDouble)) {
      const char c = t[j];
      if (c == '\n') return std::nullopt;
      if (c == '"') {
        tok.end = j + 1;
        return tok;
      }
      if (c == '\\') {
        // The escapes of one byte; \x, \u and \U are left to the full reader.
        if (j + 1 >= t.size() || std::string_view("0abtnvfre \"/\\N_LP").find(t[j + 1]) == kNpos)
          return std::nullopt;
        tok.escaped = true;
        ++j;
      }
    }
    return std::nullopt;
  }
  if (t[i] == ' ' || t[i] == '\n' || IsIndicator(t[i])) return std::nullopt;
  const unsigned char kind = flow ? kInFlowPlain : kInPlain;
  size_t j = PassUntil(t, i, kind);
  for (; j < t.size(); j = PassUntil(t, j + 1, kind)) {
    const char c = t[j];
    if (c == '\n') break;
    if (c == ':' && j + 1 < t.size() && (t[j + 1] == ' ' || t[j + 1] == '\n' || (flow && IsFlowIndicator(t[j + 1]))))
      break;
    if (c == '#' && t[j - 1] == ' ') return std::nullopt;  // a comment after the scalar
    if (flow && IsFlowIndicator(c)) break;
  }
  // Blanks before what ends it belong to no scalar; in block context they are left to the full
  // reader.
  size_t end = j;
  while (end > i && t[end - 1] == ' ') --end;
  if (end != j && !flow) return std::nullopt;
  if (end == i) return std::nullopt;
  tok.end = end;
  return tok;
}

// The text of a key token, as the full reader reads it: a view of the token, or of `storage`
// when quotes are undone; nothing for a key that may be read as another type (null, a boolean,
// a number) or holds escapes.
bool IsTypedWord(std::string_view s) {
  static constexpr std::string_view kTyped[] = {"null", "Null", "NULL", "true", "True",
                                                "TRUE", "false", "False", "FALSE"};
  return s.size() <= 5 && std::find(std::begin(kTyped), std::end(kTyped), s) != std::end(kTyped);
}

std::optional<std::string_view> KeyText(std::string_view t, const Token& k, std::string& storage) {
  const std::string_view s = t.substr(k.start, k.end - k.start);
  switch (k.kind) {
    case Kind::kPlain: {
      if (!IsLetter(s.front()) && s != "<<") return std::nullopt;
      if (IsTypedWord(s)) return std::nullopt;
      return s;
    }
    case Kind::kSingle: {
      const std::string_view inner = s.substr(1, s.size() - 2);
      if (inner.find('\'') == kNpos) return inner;
      storage.clear();
      for (size_t i = 0; i < inner.size(); ++i) {
        storage += inner[i];
        if (inner[i] == '\'') ++i;
      }
      return std::string_view(storage);
    }
    case Kind::kDouble:
      if (k.escaped) return std::nullopt;
      return s.substr(1, s.size() - 2);
  }
  return std::nullopt;
}

std::optional<std::string> KeyText(std::string_view t, const Token& k) {
  std::string storage;
  auto v = KeyText(t, k, storage);
  if (!v) return std::nullopt;
  return std::string(*v);
}

// The text of a key as a view of the token; nothing also for a key in single quotes that holds
// a doubled quote (left to the full reader).
[[gnu::always_inline]] inline std::optional<std::string_view> KeyView(std::string_view t, const Token& k) {
  const std::string_view s = t.substr(k.start, k.end - k.start);
  switch (k.kind) {
    case Kind::kPlain:
      if ((!IsLetter(s.front()) && s != "<<") || IsTypedWord(s)) return std::nullopt;
      return s;
    case Kind::kSingle:
      if (s.substr(1, s.size() - 2).find('\'') != kNpos) return std::nullopt;
      break;
    case Kind::kDouble:
      if (k.escaped) return std::nullopt;
      break;
  }
  return s.substr(1, s.size() - 2);
}

// The keys of one map, told apart as they come: most maps hold a few, kept in place.
class Keys {
 public:
  // False for a key the map holds already.
  bool Add(std::string_view key) {
    for (size_t i = 0; i < few_count_; ++i) {
      if (few_[i] == key) return false;
    }
    for (std::string_view k : more_) {
      if (k == key) return false;
    }
    if (few_count_ < std::size(few_)) {
      few_[few_count_++] = key;
    } else {
      more_.push_back(key);
    }
    return true;
  }

 private:
  // Views set as keys come, none before: a map of few keys costs no more than it holds.
  struct View {
    const char* data;
    size_t size;
    View& operator=(std::string_view s) {
      data = s.data();
      size = s.size();
      return *this;
    }
    bool operator==(std::string_view s) const {
      return size == s.size() && std::memcmp(data, s.data(), size) == 0;
    }
  };
  View few_[12];
  size_t few_count_ = 0;
  std::vector<std::string_view> more_;
};

// Bytes that neither end a plain scalar in flow nor ask the scan to look closer.
struct FlowWordBytes {
  bool of[256] = {};
  constexpr FlowWordBytes() {
    for (int c = 0x21; c < 0x7f; ++c) of[c] = true;
    for (char c : std::string_view(":#,[]{}")) of[static_cast<unsigned char>(c)] = false;
  }
};
constexpr FlowWordBytes kFlowWord;

// ScanScalar in flow, with the short scalars of a flow map (a word, or a quoted text without
// quotes or escapes in it) told by a walk over their bytes; any other goes to ScanScalar. The
// text ends in a line end, as every text the reading looks at does, and that ends each walk.
[[gnu::always_inline]] inline std::optional<Token> ScanFlowScalar(std::string_view t, size_t i) {
  const char first = t[i];
  Token tok;
  tok.start = static_cast<uint32_t>(i);
  if (first == '\'' || first == '"') {
    size_t j = i + 1;
    while (t[j] != first && t[j] != '\n' && t[j] != '\\') ++j;
    if (t[j] == first && t[j + 1] != first) {
      tok.kind = first == '"' ? Kind::kDouble : Kind::kSingle;
      tok.end = static_cast<uint32_t>(j + 1);
      return tok;
    }
  } else if (!IsIndicator(first) && kFlowWord.of[static_cast<unsigned char>(first)]) {
    size_t j = i + 1;
    while (kFlowWord.of[static_cast<unsigned char>(t[j])]) ++j;
    // Ended by a flow indicator or by a colon before a blank: nothing more to it.
    if (t[j] == ',' || t[j] == '}' || t[j] == ']' || (t[j] == ':' && t[j + 1] == ' ')) {
      tok.end = static_cast<uint32_t>(j);
      return tok;
    }
  }
  return ScanScalar(t, i, true);
}

EditedPair::Quotes QuotesOf(Kind kind) {
  return kind == Kind::kPlain    ? EditedPair::Quotes::kNone
         : kind == Kind::kSingle ? EditedPair::Quotes::kSingle
                                 : EditedPair::Quotes::kDouble;
}

// The pair of a scalar's key and token.
EditedPair ScalarPair(std::string_view t, std::string_view key, const Token& v) {
  EditedPair p;
  p.key = key;
  p.value = t.substr(v.start, v.end - v.start);
  p.what = EditedPair::What::kScalar;
  p.quotes = QuotesOf(v.kind);
  p.escaped = v.escaped;
  return p;
}

// A flow map of scalars on one line from the '{' at i; the position past its '}', or npos. Its
// pairs go to `pairs` when given.
size_t ScanFlowMap(std::string_view t, size_t i, std::vector<EditedPair>* pairs) {
  Keys keys;
  size_t p = i + 1;
  auto blanks = [&] {
    while (p < t.size() && t[p] == ' ') ++p;
  };
  blanks();
  if (p < t.size() && t[p] == '}') return p + 1;
  for (;;) {
    auto key = ScanFlowScalar(t, p);
    if (!key) return kNpos;
    auto text = KeyView(t, *key);
    if (!text || *text == "<<" || !keys.Add(*text)) return kNpos;
    p = key->end;
    if (p + 1 >= t.size() || t[p] != ':' || t[p + 1] != ' ') return kNpos;
    p += 2;
    blanks();
    auto value = ScanFlowScalar(t, p);
    if (!value) return kNpos;
    if (pairs) pairs->push_back(ScalarPair(t, *text, *value));
    p = value->end;
    blanks();
    if (p >= t.size()) return kNpos;
    if (t[p] == '}') break;
    if (t[p] != ',') return kNpos;
    ++p;
    blanks();
  }
  return p + 1;
}

bool IsAnchorName(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s) {
    if (!IsLetter(c) && !(c >= '0' && c <= '9') && c != '-' && c != '_') return false;
  }
  return true;
}

// What follows a key's colon on its line.
enum class ValueForm { kNone, kScalar, kEmptyFlow, kFlowMap, kAnchor, kAlias };

struct KeyLine {
  Token key;
  std::string_view key_text;  // a view of the token
  ValueForm form = ValueForm::kNone;
  Token value;                 // kScalar
  std::string_view anchor;     // kAnchor, kAlias
  size_t next = 0;             // the start of the next line
};

// The line of most settings, told from its marked bytes alone: a plain key that starts with a
// letter, and nothing, a plain scalar or a quoted one without escapes after it. False, with
// `out` of no use, for a line that the whole reading must look at; where this takes a line, that
// reading gives the same. The text is printable and ends in a line end.
[[gnu::always_inline]] inline bool ReadPlainKeyLine(std::string_view t, size_t at,
                                                    const yaml::MarkedBytes& marked, KeyLine& out,
                                                    std::vector<EditedPair>* flow_pairs) {
  if (!IsLetter(t[at])) return false;
  // Nothing the key's scan stops at comes before its colon, which is not the text's last byte.
  const size_t colon = marked.Next(at);
  if (t[colon] != ':' || t[colon - 1] == ' ') return false;
  const std::string_view key = t.substr(at, colon - at);
  if (IsTypedWord(key)) return false;
  out.key.kind = Kind::kPlain;
  out.key.start = at;
  out.key.end = colon;
  out.key_text = key;
  if (t[colon + 1] == '\n') {
    out.form = ValueForm::kNone;
    out.next = colon + 2;
    return true;
  }
  if (t[colon + 1] != ' ') return false;
  const size_t v = colon + 2;
  const char first = t[v];
  size_t end = 0;
  if (first == '{') {
    // A flow map, as the whole reading scans it.
    const size_t past = ScanFlowMap(t, v, flow_pairs);
    if (past == kNpos || t[past] != '\n') return false;
    out.form = past == v + 2 ? ValueForm::kEmptyFlow : ValueForm::kFlowMap;
    out.next = past + 1;
    return true;
  }
  if (first == '"' || first == '\'') {
    // To the closing quote, which ends the line; escapes and doubled quotes are the scan's.
    const size_t q = PassUntil(t, v + 1, first == '"' ? kInDouble : kInSingle);
    if (t[q] != first || t[q + 1] != '\n') return false;
    out.value.kind = first == '"' ? Kind::kDouble : Kind::kSingle;
    end = q + 1;
  } else {
    if (first == ' ' || first == '\n' || IsIndicator(first)) return false;
    // Of the marked bytes up to the line end, only a colon before a blank and a comment end a
    // plain scalar.
    size_t m = marked.Next(v);
    for (; t[m] != '\n'; m = marked.Next(m + 1)) {
      if (t[m] == ':' ? t[m + 1] == ' ' || t[m + 1] == '\n' : t[m - 1] == ' ') return false;
    }
    if (t[m - 1] == ' ') return false;
    out.value.kind = Kind::kPlain;
    end = m;
  }
  out.value.start = v;
  out.value.end = end;
  out.value.escaped = false;
  out.form = ValueForm::kScalar;
  out.next = end + 1;
  return true;
}

// The line at `line`, whose text starts at `at` past its indent, read as "key:" or "key: value";
// the pairs of a flow map go to `flow_pairs` when given.
[[gnu::noinline]] bool ReadWholeKeyLine(std::string_view t, size_t at, KeyLine& out,
                                        std::vector<EditedPair>* flow_pairs) {
  out.form = ValueForm::kNone;
  auto key = ScanScalar(t, at, false);
  if (!key) return false;
  out.key = *key;
  size_t p = key->end;
  if (p + 1 >= t.size() || t[p] != ':') return false;
  auto text = KeyView(t, *key);
  if (!text) return false;
  out.key_text = *text;
  if (t[p + 1] == '\n') {
    out.next = p + 2;
    return true;
  }
  if (t[p + 1] != ' ') return false;
  p += 2;
  while (p < t.size() && t[p] == ' ') ++p;
  if (p >= t.size() || t[p] == '\n') return false;  // blanks at the line's end
  size_t end = kNpos;
  if (t[p] == '&' || t[p] == '*') {
    const size_t nl = t.find('\n', p);
    if (nl == kNpos) return false;
    out.anchor = t.substr(p + 1, nl - p - 1);
    if (!IsAnchorName(out.anchor)) return false;
    out.form = t[p] == '&' ? ValueForm::kAnchor : ValueForm::kAlias;
    end = nl;
  } else if (t[p] == '{') {
    end = ScanFlowMap(t, p, flow_pairs);
    out.form = end == p + 2 ? ValueForm::kEmptyFlow : ValueForm::kFlowMap;
  } else if (t[p] == '[') {
    if (p + 1 < t.size() && t[p + 1] == ']') end = p + 2;
    out.form = ValueForm::kEmptyFlow;
  } else {
    auto value = ScanScalar(t, p, false);
    if (!value) return false;
    out.value = *value;
    out.form = ValueForm::kScalar;
    end = value->end;
  }
  if (end == kNpos || end >= t.size() || t[end] != '\n') return false;
  out.next = end + 1;
  return true;
}

// The same, told from the text's marked bytes when they are given and the line is a common one.
[[gnu::always_inline]] inline bool ReadKeyLine(std::string_view t, size_t at, KeyLine& out,
                                               const yaml::MarkedBytes* marked = nullptr,
                                               std::vector<EditedPair>* flow_pairs = nullptr) {
  if (marked && ReadPlainKeyLine(t, at, *marked, out, flow_pairs)) return true;
  return ReadWholeKeyLine(t, at, out, flow_pairs);
}

// The lines of the text one by one, comment and blank lines passed.
class Lines {
 public:
  explicit Lines(std::string_view t) : t_(t) { Skip(); }
  bool AtEnd() const { return pos_ >= t_.size(); }
  size_t pos() const { return pos_; }
  size_t indent() const { return indent_; }
  size_t text_start() const { return pos_ + indent_; }
  void MoveTo(size_t pos) {
    pos_ = pos;
    Skip();
  }

 private:
  void Skip() {
    while (pos_ < t_.size()) {
      size_t i = pos_;
      // An indent of up to seven blanks is told by one look at eight bytes.
      uint64_t word = 0;
      if (i + 8 <= t_.size()) {
        std::memcpy(&word, t_.data() + i, 8);
        word ^= 0x2020202020202020;
      }
      if (word && std::endian::native == std::endian::little) {
        i += static_cast<unsigned>(__builtin_ctzll(word)) / 8;
      } else {
        while (i < t_.size() && t_[i] == ' ') ++i;
      }
      if (i < t_.size() && t_[i] != '\n' && t_[i] != '#') {
        indent_ = i - pos_;
        return;
      }
      const size_t nl = t_.find('\n', i);
      pos_ = nl == kNpos ? t_.size() : nl + 1;
    }
    indent_ = 0;
  }
  std::string_view t_;
  size_t pos_ = 0;
  size_t indent_ = 0;
};

class Reader {
  // The map each anchor names last: the entry that holds it, its lines and their indent, and
  // their pairs.
  struct Anchored {
    uint32_t entry = 0;
    std::string_view lines;
    size_t indent = 0;
    uint32_t first_pair = 0, pair_count = 0;
  };

 public:
  explicit Reader(std::string_view t) : t_(t), marked_(t, printable_), lines_(t) {}

  std::optional<EditedContexts> Read() {
    if (!printable_) return std::nullopt;
    bool seen_contexts = false, seen_current = false;
    while (!lines_.AtEnd()) {
      if (lines_.indent() != 0) return std::nullopt;
      KeyLine read;
      const KeyLine* line = ReadKeyLine(t_, lines_.text_start(), read, &marked_) ? &read : nullptr;
      if (!line) return std::nullopt;
      if (line->key_text == "contexts" && line->key.kind == Kind::kPlain && !seen_contexts) {
        seen_contexts = true;
        if (line->form == ValueForm::kEmptyFlow && t_[line->key.end + 2] == '{') {
          lines_.MoveTo(line->next);
        } else if (line->form == ValueForm::kNone) {
          lines_.MoveTo(line->next);
          if (!ReadEntries()) return std::nullopt;
        } else {
          return std::nullopt;
        }
      } else if (line->key_text == "current-context" && line->key.kind == Kind::kPlain && !seen_current) {
        seen_current = true;
        if (line->form == ValueForm::kScalar) {
          auto current = ScalarText(line->value);
          if (!current) return std::nullopt;
          out_.current = std::move(*current);
        } else if (line->form != ValueForm::kNone) {
          return std::nullopt;
        }
        lines_.MoveTo(line->next);
      } else {
        return std::nullopt;
      }
    }
    // The names, in byte order, must be different. Most names differ in their first eight
    // bytes, which compare as one number (the text holds no NUL to pad with); what is sorted is
    // that number and the entry's place, the name looked up only when the numbers are equal.
    struct Named {
      uint64_t head;
      uint32_t index;
    };
    const auto& entries = out_.entries;
    std::vector<Named> by_name;
    by_name.reserve(entries.size());
    for (uint32_t i = 0; i < entries.size(); ++i) {
      const std::string_view name = entries[i].name;
      uint64_t head = 0;
      for (size_t k = 0; k < 8; ++k)
        head = head << 8 | (k < name.size() ? static_cast<unsigned char>(name[k]) : 0);
      by_name.push_back({head, i});
    }
    std::sort(by_name.begin(), by_name.end(), [&](const Named& a, const Named& b) {
      return a.head != b.head ? a.head < b.head : entries[a.index].name < entries[b.index].name;
    });
    out_.order.reserve(by_name.size());
    for (size_t i = 0; i < by_name.size(); ++i) {
      if (i && by_name[i].head == by_name[i - 1].head &&
          entries[by_name[i].index].name == entries[by_name[i - 1].index].name)
        return std::nullopt;
      out_.order.push_back(by_name[i].index);
    }
    return std::move(out_);
  }

 private:
  // The text of a scalar as the full reader gives a setting's text.
  std::optional<std::string> ScalarText(const Token& v) const {
    const std::string_view s = t_.substr(v.start, v.end - v.start);
    if (v.kind == Kind::kPlain) {
      const Value typed = ResolvePlainScalar(std::string(s));
      return typed.IsNull() ? std::string() : typed.Text();
    }
    return KeyText(t_, v);
  }

  bool ReadEntries() {
    // About what a hand-edited entry and line take, so that the lists are seldom moved; a larger
    // file grows them as it is read.
    out_.entries.reserve(std::min<size_t>(t_.size() / 128 + 1, 1 << 16));
    out_.pairs.reserve(std::min<size_t>(t_.size() / 24 + 1, 1 << 16));
    size_t entry_indent = 0;
    while (!lines_.AtEnd() && lines_.indent() != 0) {
      if (!entry_indent) entry_indent = lines_.indent();
      if (lines_.indent() != entry_indent) return false;
      const size_t start = lines_.pos();
      KeyLine read;
      const KeyLine* line = ReadKeyLine(t_, lines_.text_start(), read, &marked_) ? &read : nullptr;
      if (!line || line->key_text == "<<") return false;
      entry_index_ = static_cast<uint32_t>(out_.entries.size());
      EditedContexts::Entry e;
      e.name = line->key_text;
      e.first_pair = static_cast<uint32_t>(out_.pairs.size());
      current_needs_.clear();
      lines_.MoveTo(line->next);
      switch (line->form) {
        case ValueForm::kNone:
          if (lines_.AtEnd() || lines_.indent() <= entry_indent) {
            e.null_entry = true;
          } else if (!ReadProperties(e, entry_indent)) {
            return false;
          }
          break;
        case ValueForm::kScalar: {
          const std::string_view v = t_.substr(line->value.start, line->value.end - line->value.start);
          if (line->value.kind != Kind::kPlain || (v != "null" && v != "~" && v != "Null" && v != "NULL"))
            return false;
          e.null_entry = true;
          break;
        }
        case ValueForm::kEmptyFlow:
          if (t_[line->key.end + 2] != '{') return false;  // a list is no context
          break;
        case ValueForm::kFlowMap:
          e.merges = true;  // read whole by the full reader
          break;
        default:
          return false;
      }
      if (!lines_.AtEnd() && lines_.indent() > entry_indent) return false;
      e.text = t_.substr(start, lines_.pos() - start);
      e.pair_count = static_cast<uint32_t>(out_.pairs.size()) - e.first_pair;
      std::sort(current_needs_.begin(), current_needs_.end());
      current_needs_.erase(std::unique(current_needs_.begin(), current_needs_.end()), current_needs_.end());
      e.needs = current_needs_;
      out_.entries.push_back(std::move(e));
    }
    return true;
  }

  const Anchored* UseAnchor(std::string_view name) {
    auto it = anchors_.find(std::string(name));
    if (it == anchors_.end()) return nullptr;
    if (it->second.entry == entry_index_) return &it->second;  // anchored in this entry
    const auto& dep = out_.entries[it->second.entry];
    current_needs_.insert(current_needs_.end(), dep.needs.begin(), dep.needs.end());
    current_needs_.push_back(it->second.entry);
    return &it->second;
  }

  bool ReadProperties(EditedContexts::Entry& e, size_t entry_indent) {
    const size_t indent = lines_.indent();
    e.property_indent = indent;
    Keys keys;
    while (!lines_.AtEnd() && lines_.indent() > entry_indent) {
      if (lines_.indent() != indent) return false;
      // The line's pair comes first, those of a flow map it holds after it.
      const size_t at = out_.pairs.size();
      out_.pairs.emplace_back();
      KeyLine read;
      const KeyLine* line =
          ReadKeyLine(t_, lines_.text_start(), read, &marked_, &out_.pairs) ? &read : nullptr;
      if (!line) return false;
      const bool merge = line->key_text == "<<" && line->key.kind == Kind::kPlain;
      if (line->key.kind != Kind::kPlain && line->key_text == "<<") return false;
      if (!keys.Add(line->key_text)) return false;
      lines_.MoveTo(line->next);
      EditedPair::What what = EditedPair::What::kOther;
      switch (line->form) {
        case ValueForm::kNone:
          if (merge || !ReadNested(indent, false)) return false;
          what = nested_what_;
          break;
        case ValueForm::kAnchor:
          if (!ReadNested(indent, true)) return false;
          anchors_[std::string(line->anchor)] = {entry_index_, nested_lines_, nested_indent_,
                                                 static_cast<uint32_t>(at + 1),
                                                 static_cast<uint32_t>(out_.pairs.size() - at - 1)};
          if (merge) {
            e.merged_lines = nested_lines_;
            e.merged_indent = nested_indent_;
            e.merged_first = static_cast<uint32_t>(at + 1);
            e.merged_count = static_cast<uint32_t>(out_.pairs.size() - at - 1);
          }
          what = nested_what_;
          break;
        case ValueForm::kAlias: {
          const Anchored* anchored = merge ? UseAnchor(line->anchor) : nullptr;
          if (!anchored) return false;
          e.merged_lines = anchored->lines;
          e.merged_indent = anchored->indent;
          e.merged_first = anchored->first_pair;
          e.merged_count = anchored->pair_count;
          break;
        }
        case ValueForm::kScalar:
          // The most: a pair of its own, and no merge.
          if (merge) return false;
          out_.pairs[at] = ScalarPair(t_, line->key_text, line->value);
          continue;
        case ValueForm::kEmptyFlow:
          break;
        case ValueForm::kFlowMap:
          what = EditedPair::What::kMap;
          break;
      }
      EditedPair& p = out_.pairs[at];
      p.key = line->key_text;
      if (line->form != ValueForm::kScalar) p.what = merge ? EditedPair::What::kMerge : what;
      p.children = static_cast<uint32_t>(out_.pairs.size() - at - 1);
      e.merges = e.merges || merge;
    }
    return true;
  }

  // The lines of a property's value below its key: a map of scalars further in, or a list of
  // scalars at the key's indent or further in; nothing (a null) unless `map` asks for a map. The
  // pairs of a map are kept, and nested_what_ says what the lines hold.
  bool ReadNested(size_t key_indent, bool map) {
    nested_what_ = EditedPair::What::kNull;
    if (lines_.AtEnd() || lines_.indent() < key_indent) return !map;
    const bool list = t_[lines_.text_start()] == '-';
    if (lines_.indent() == key_indent && !list) return !map;
    const size_t indent = lines_.indent();
    if (list) {
      if (map) return false;
      nested_what_ = EditedPair::What::kOther;
      while (!lines_.AtEnd() && lines_.indent() == indent && t_[lines_.text_start()] == '-') {
        const size_t at = lines_.text_start();
        if (at + 2 >= t_.size() || t_[at + 1] != ' ') return false;
        auto item = ScanScalar(t_, at + 2, false);
        if (!item || t_[item->end] != '\n') return false;
        lines_.MoveTo(item->end + 1);
      }
    } else {
      Keys keys;
      const size_t start = lines_.pos();
      nested_indent_ = indent;
      nested_what_ = EditedPair::What::kMap;
      while (!lines_.AtEnd() && lines_.indent() == indent) {
        KeyLine read;
        const KeyLine* line = ReadKeyLine(t_, lines_.text_start(), read, &marked_) ? &read : nullptr;
        if (!line || line->key_text == "<<") return false;
        if (line->form != ValueForm::kScalar && line->form != ValueForm::kEmptyFlow) return false;
        if (!keys.Add(line->key_text)) return false;
        if (line->form == ValueForm::kScalar) {
          out_.pairs.push_back(ScalarPair(t_, line->key_text, line->value));
        } else {
          out_.pairs.emplace_back().key = line->key_text;  // {} or [], left to the decoded entry
        }
        lines_.MoveTo(line->next);
      }
      nested_lines_ = t_.substr(start, lines_.pos() - start);
    }
    // What follows is back at the key's indent or further out.
    return lines_.AtEnd() || lines_.indent() <= key_indent;
  }

  std::string_view t_;
  // Whether every byte is printable ASCII or a line end: the full reader reads the others. Set
  // by marked_, which comes after it.
  bool printable_ = false;
  yaml::MarkedBytes marked_;
  Lines lines_;
  EditedContexts out_;
  std::unordered_map<std::string, Anchored> anchors_;
  std::string_view nested_lines_;  // of the map ReadNested read last
  size_t nested_indent_ = 0;
  EditedPair::What nested_what_ = EditedPair::What::kNull;
  std::vector<uint32_t> current_needs_;
  uint32_t entry_index_ = 0;  // of the entry being read
};

}  // namespace

std::optional<EditedContexts> ReadEditedContexts(std::string_view text) {
  if (text.empty() || text.size() > kMaxText || !text.ends_with('\n')) return std::nullopt;
  return Reader(text).Read();
}

namespace {

// The property `name` among the lines at `indent` of `t`, from `from` on.
EntryProperty FindAtIndent(std::string_view t, size_t from, size_t indent, std::string_view name) {
  EntryProperty found;
  Lines lines(t);
  lines.MoveTo(from);
  for (; !lines.AtEnd(); lines.MoveTo(t.find('\n', lines.pos()) + 1)) {
    const size_t at = lines.text_start();
    if (lines.indent() != indent || t[at] == '-') continue;
    // A plain key of another name is told by its first bytes; the line of the name (or of a key
    // in quotes) is read whole.
    if (t[at] != '"' && t[at] != '\'' &&
        (t.compare(at, name.size(), name) != 0 || at + name.size() >= t.size() || t[at + name.size()] != ':'))
      continue;
    // The lines were read when the file was loaded.
    KeyLine read;
    const KeyLine* line = ReadKeyLine(t, at, read) ? &read : nullptr;
    if (!line) {
      found.unread = true;
      return found;
    }
    if (line->key_text != name) continue;
    found.present = true;
    if (line->form != ValueForm::kScalar) return found;
    const Token& v = line->value;
    const std::string_view s = t.substr(v.start, v.end - v.start);
    if (v.kind == Kind::kPlain) {
      // Longer words that start with a letter are texts whatever follows (no null, boolean or
      // number is spelt so); the rest are typed as the full reader types them.
      if (s.size() > 5 && IsLetter(s.front())) {
        found.is_text = true;
        found.text = std::string(s);
        return found;
      }
      const Value typed = ResolvePlainScalar(std::string(s));
      if (typed.IsString()) {
        found.is_text = true;
        found.text = typed.AsString();
      }
      return found;
    }
    auto text = KeyText(t, v);
    if (!text) {
      found.unread = true;  // escapes
      return found;
    }
    found.is_text = true;
    found.text = std::move(*text);
    return found;
  }
  return found;
}

}  // namespace

EntryProperty FindEditedProperty(const EditedProperties& entry, std::string_view name) {
  if (entry.property_indent == 0) {
    EntryProperty found;
    found.unread = entry.merges;
    return found;
  }
  EntryProperty found = FindAtIndent(entry.text, entry.text.find('\n') + 1, entry.property_indent, name);
  if (found.present || found.unread || !entry.merges) return found;
  // The lines do not write it: the merged map may.
  if (entry.merged_lines.empty()) {
    found.unread = true;
    return found;
  }
  return FindAtIndent(entry.merged_lines, 0, entry.merged_indent, name);
}

}  // namespace kivo::dynconf

namespace kivo::dynconf {
namespace {

using WrittenForm = WrittenEntries::Form;

// The text a scalar token gives a setting, as the full reader reads it, as a view of the token;
// kOther also for a text that must be decoded (escapes, a doubled single quote).
enum class ReadAs { kText, kNull, kOther };
ReadAs ReadValue(const EditedPair& v, std::string_view& text) {
  const std::string_view s = v.value;
  if (v.quotes == EditedPair::Quotes::kNone) {
    // A word that starts with a letter is a text unless it spells null or a boolean (the core
    // schema's numbers start otherwise).
    if (IsLetter(s.front()) && !IsTypedWord(s)) {
      text = s;
      return ReadAs::kText;
    }
    const Value typed = ResolvePlainScalar(std::string(s));
    if (typed.IsNull()) return ReadAs::kNull;
    return ReadAs::kOther;  // a number, a boolean, or a text that starts otherwise
  }
  if (v.escaped) return ReadAs::kOther;
  text = s.substr(1, s.size() - 2);
  if (v.quotes == EditedPair::Quotes::kSingle && text.find('\'') != kNpos) return ReadAs::kOther;
  return ReadAs::kText;
}

// How the writer writes the text s: as it stands, in double quotes as it stands, or otherwise
// (with escapes, in single quotes).
WrittenForm FormOf(std::string_view s) {
  std::optional<std::string_view> text;
  if (yaml::KindOfEmittedScalar(s, &text) == yaml::EmittedScalar::kText && text && *text == s)
    return WrittenForm::kPlain;
  std::string quoted;
  quoted.reserve(s.size() + 2);
  quoted += '"';
  quoted += s;
  quoted += '"';
  text.reset();
  if (yaml::KindOfEmittedScalar(quoted, &text) == yaml::EmittedScalar::kText && text && *text == s)
    return WrittenForm::kQuoted;
  return WrittenForm::kNone;
}

// Whether the writer surely writes as it stands the text of a plain token that the reading took:
// such a token holds no ": ", " #", blank at its end or byte outside printable ASCII, so what is
// left is a first letter, no colon at the end, and none of the short words read as null or
// booleans or that the writer quotes (yes, no, on, off, y, n).
bool PlainTokenWrittenPlain(std::string_view s) {
  if (!IsLetter(s.front()) || s.back() == ':') return false;
  if (s.size() > 5) return true;
  return std::string_view("nNtTfFyYoO").find(s.front()) == kNpos;
}

// The same for any text the reading took (printable ASCII, on one line): also no blank at its
// end, and neither ": " nor " #" in it.
bool TextWrittenPlain(std::string_view s) {
  if (s.empty() || s.back() == ' ' || !PlainTokenWrittenPlain(s)) return false;
  for (size_t i = 1; i + 1 < s.size(); ++i) {
    if ((s[i] == ':' && s[i + 1] == ' ') || (s[i] == ' ' && s[i + 1] == '#')) return false;
  }
  return true;
}

}  // namespace

struct WrittenPair {
  std::string_view key;
  std::string_view text;
  bool null = false;
  bool plain = false;  // the text of a plain token
  // A map of scalars: its pairs in the writer's scratch.
  bool is_map = false;
  uint32_t from = 0, to = 0;
};

namespace {

// The pair of a scalar's pair as the writer writes it; false for a value it does not write so.
bool WrittenScalar(const EditedPair& e, WrittenPair& p) {
  if (e.what != EditedPair::What::kScalar) return false;
  p.key = e.key;
  const ReadAs read = ReadValue(e, p.text);
  if (read == ReadAs::kOther) return false;
  p.null = read == ReadAs::kNull;
  p.plain = e.quotes == EditedPair::Quotes::kNone;
  return true;
}

// The pairs of a map of scalars, the `count` pairs from `first`.
bool WrittenMap(const std::vector<EditedPair>& pairs, uint32_t first, uint32_t count,
                std::vector<WrittenPair>& out) {
  for (uint32_t i = first; i < first + count; ++i) {
    if (!WrittenScalar(pairs[i], out.emplace_back())) return false;
  }
  return true;
}

}  // namespace

WrittenEntries::WrittenEntries() = default;
WrittenEntries::~WrittenEntries() = default;

bool WrittenEntries::AppendText(std::string& out, std::string_view s, bool key, bool plain_token) {
  // A key longer than this is written as a complex key; no setting's value comes near.
  if (s.size() > 100) return false;
  Form form;
  if (plain_token ? PlainTokenWrittenPlain(s) : TextWrittenPlain(s)) {
    form = Form::kPlain;
  } else if (!key && s.size() > 5 && IsLetter(s.front())) {
    // Most such values are plain, told at once; one that is not is looked at again each time.
    form = FormOf(s);
  } else if (const Form* few = FindFew(s)) {
    // Keys and short values repeat from entry to entry ("server", "on"): their form is told once.
    form = *few;
  } else if (auto it = forms_.find(s); it != forms_.end()) {
    form = it->second;
    if (few_count_ < std::size(few_)) few_[few_count_++] = {it->first, form};
  } else {
    form = FormOf(s);
    // A value told plain at once (most of them, and most are the context's own) is not kept.
    if ((key || form != Form::kPlain) && forms_.size() < 4096) forms_.emplace(std::string(s), form);
  }
  if (form == Form::kNone) return false;
  if (form == Form::kQuoted) {
    out += '"';
    out += s;
    out += '"';
  } else {
    out += s;
  }
  return true;
}

const WrittenEntries::Form* WrittenEntries::FindFew(std::string_view s) const {
  for (size_t i = 0; i < few_count_; ++i) {
    if (few_[i].first.size() == s.size() && few_[i].first == s) return &few_[i].second;
  }
  return nullptr;
}

bool WrittenEntries::AppendValue(std::string& out, const WrittenPair& p) {
  if (p.null) {
    out.append("null");
    return true;
  }
  return AppendText(out, p.text, false, p.plain);
}

bool WrittenEntries::AppendEntry(std::string& out, std::string_view name, const EditedProperties& entry,
                                 bool null_entry, const std::vector<EditedPair>& pairs) {
  using namespace std::string_view_literals;
  out += "  "sv;
  if (!AppendText(out, name, false, false)) return false;
  out += ':';
  if (null_entry) {
    out += " null\n"sv;
    return true;
  }
  // A context in one line (a flow map) is left to the decoded entry.
  if (entry.property_indent == 0) return false;
  props_.clear();
  pairs_.clear();
  // The pairs its reading kept, each property followed by the pairs of the map it holds.
  const uint32_t last = entry.first_pair + entry.pair_count;
  for (uint32_t i = entry.first_pair; i < last; i += 1 + pairs[i].children) {
    const EditedPair& e = pairs[i];
    WrittenPair p;
    p.key = e.key;
    switch (e.what) {
      case EditedPair::What::kScalar:
        if (!WrittenScalar(e, p)) return false;
        break;
      case EditedPair::What::kNull:
        p.null = true;
        break;
      case EditedPair::What::kMap:
        // An anchored map is the entry's own too.
        if (e.children == 0) return false;
        p.from = static_cast<uint32_t>(pairs_.size());
        if (!WrittenMap(pairs, i + 1, e.children, pairs_)) return false;
        p.to = static_cast<uint32_t>(pairs_.size());
        p.is_map = true;
        break;
      case EditedPair::What::kMerge:  // its map is the entry's merged pairs
        continue;
      case EditedPair::What::kOther:
        return false;
    }
    props_.push_back(p);
  }
  if (entry.merges) {
    if (entry.merged_lines.empty()) return false;
    const size_t from = pairs_.size();
    if (!WrittenMap(pairs, entry.merged_first, entry.merged_count, pairs_)) return false;
    // What the entry writes itself wins over what it merges.
    const size_t own = props_.size();
    for (size_t i = from; i < pairs_.size(); ++i) {
      const std::string_view key = pairs_[i].key;
      if (std::none_of(props_.begin(), props_.begin() + own, [&](const auto& p) { return p.key == key; }))
        props_.push_back(pairs_[i]);
    }
  }
  if (props_.empty()) return false;
  constexpr auto key_before = [](const WrittenPair& a, const WrittenPair& b) { return a.key < b.key; };
  std::sort(props_.begin(), props_.end(), key_before);
  out += '\n';
  for (const WrittenPair& p : props_) {
    out += "    "sv;
    if (!AppendText(out, p.key, true, false)) return false;
    out += ':';
    if (!p.is_map) {
      out += ' ';
      if (!AppendValue(out, p)) return false;
      out += '\n';
      continue;
    }
    std::sort(pairs_.begin() + p.from, pairs_.begin() + p.to, key_before);
    out += '\n';
    for (uint32_t i = p.from; i < p.to; ++i) {
      out += "      "sv;
      if (!AppendText(out, pairs_[i].key, true, false)) return false;
      out += ": "sv;
      if (!AppendValue(out, pairs_[i])) return false;
      out += '\n';
    }
  }
  return true;
}

bool WrittenEntries::Append(std::string& out, std::string_view name, const EditedProperties& entry,
                            bool null_entry, const std::vector<EditedPair>& pairs) {
  const size_t at = out.size();
  if (AppendEntry(out, name, entry, null_entry, pairs)) return true;
  out.resize(at);
  return false;
}

}  // namespace kivo::dynconf
