#include "internal/dynconf/contexts_text.h"

#include <bit>
#include <cstdint>
#include <cstring>

#include "platform/yaml/marked_bytes.h"
#include "platform/yaml/yaml.h"

namespace kivo::dynconf {
namespace {

// Larger files go to the full reader, whose bounds then speak.
constexpr size_t kMaxText = size_t{64} << 20;
// The writer puts a key of over 128 characters on a line of its own ("? key"); a shorter bound
// leaves the longest simple keys to the full reader too.
constexpr size_t kMaxKey = 120;

bool IsLetter(char c) { return static_cast<unsigned char>((c | 0x20) - 'a') < 26; }

// A token of plain bytes (no syntax, controls or bytes outside ASCII in it) that the writer
// surely writes as it stands: a text that starts with a letter and is none of the short words
// read as null or booleans or that the writer quotes (yes, no, on, off, y, n).
[[gnu::always_inline]] inline bool SurelyWrittenPlain(std::string_view token) {
  if (token.empty() || !IsLetter(token.front()) || token.back() == ' ' || token.back() == ':') return false;
  if (token.size() > 5) return true;
  switch (token.front()) {
    case 'n':
    case 'N':
    case 't':
    case 'T':
    case 'f':
    case 'F':
    case 'y':
    case 'Y':
    case 'o':
    case 'O':
      return false;
    default:
      return true;
  }
}

// One line of a block map: its indent, its key and what follows the key's colon.
struct Line {
  size_t indent = 0;
  std::string_view key;      // the token
  std::string_view value;    // the token after ": ", empty when the line ends at the colon
  bool key_plain = false;    // the key's bytes are all plain (checked further by the caller)
  bool value_plain = false;  // likewise the value's; or a quoted value without escapes
};

// The bytes a quoted scalar's scan stops at: its end, the line's, escapes and the marked bytes.
struct QuoteStops {
  bool stops[256] = {};
  constexpr QuoteStops() {
    for (int c = 0; c < 256; ++c) {
      stops[c] = yaml::MarkedBytes::IsMarked(static_cast<char>(c)) || c == '"' || c == '\\';
    }
  }
};
constexpr QuoteStops kInQuotes{};

// The text line by line, each read by looking only at its marked bytes.
class Reader {
 public:
  explicit Reader(std::string_view text) : text_(text), marked_(text) { MoveTo(0); }
  size_t pos() const { return pos_; }
  bool AtEnd() const { return pos_ >= text_.size(); }
  // Whether the line at pos starts with this many blanks and then no blank.
  bool IndentIs(size_t indent) const { return indent_ == indent && pos_ < text_.size(); }
  bool LineStartsWith(std::string_view s) const {
    return text_.size() - pos_ >= s.size() && text_[pos_] == s.front() && text_.substr(pos_, s.size()) == s;
  }
  // Whether the line at pos is an item of a list at four blanks ("    - ").
  bool AtItem() const { return indent_ == 4 && text_[pos_ + 4] == '-' && text_[pos_ + 5] == ' '; }
  // Reads the line at pos as "key:" or "key: value"; false for any other line, pos unchanged.
  bool ReadLine(size_t indent, Line& line) {
    size_t k = pos_ + indent;
    line.indent = indent;
    size_t colon = 0;
    if (k >= text_.size()) return false;
    if (text_[k] == '"') {
      const size_t q = QuoteEnd(k);
      if (q + 2 >= text_.size() || text_[q + 1] != ':' || (text_[q + 2] != ' ' && text_[q + 2] != '\n'))
        return false;
      colon = q + 1;
      line.key_plain = false;
    } else {
      size_t m = marked_.Next(k);
      for (;; m = marked_.Next(m + 1)) {
        if (m + 1 >= text_.size()) return false;
        const char c = text_[m];
        if (c == ':' && (text_[m + 1] == ' ' || text_[m + 1] == '\n')) break;
        if (c == ':' || (c == '#' && m > k && text_[m - 1] != ' ')) continue;
        return false;
      }
      colon = m;
      line.key_plain = true;
    }
    line.key = text_.substr(k, colon - k);
    if (line.key.empty()) return false;
    if (text_[colon + 1] == '\n') {
      line.value = {};
      MoveTo(colon + 2);
      return true;
    }
    const size_t v = colon + 2;
    if (v >= text_.size()) return false;
    size_t end = 0;
    line.value_plain = true;
    if (text_[v] == '"') {
      const size_t q = QuoteEnd(v);
      if (q + 1 < text_.size() && !escaped_ && text_[q + 1] == '\n') {
        end = q + 1;
      } else {
        line.value_plain = false;
      }
    } else {
      for (size_t m = marked_.Next(v);; m = marked_.Next(m + 1)) {
        if (m >= text_.size()) return false;
        const char c = text_[m];
        if (c == '\n') {
          end = m;
          break;
        }
        if (c == ':' && text_[m + 1] != ' ' && text_[m + 1] != '\n') continue;
        if (c == '#' && text_[m - 1] != ' ') continue;
        if (c == ':' || c == '#') return false;
        line.value_plain = false;
        break;
      }
    }
    if (!line.value_plain) {
      // Escapes, controls or bytes outside ASCII: the whole token goes to the precise check.
      const void* nl = std::memchr(text_.data() + v, '\n', text_.size() - v);
      if (!nl) return false;
      end = static_cast<const char*>(nl) - text_.data();
    }
    line.value = text_.substr(v, end - v);
    MoveTo(end + 1);
    return true;
  }
  // Skips a line of a list "    - value"; false for another line.
  bool ReadItem(std::string_view prefix, std::string_view& value, bool& plain) {
    if (!LineStartsWith(prefix)) return false;
    const size_t v = pos_ + prefix.size();
    const void* nl = std::memchr(text_.data() + v, '\n', text_.size() - v);
    if (!nl) return false;
    const size_t end = static_cast<const char*>(nl) - text_.data();
    value = text_.substr(v, end - v);
    plain = marked_.Next(v) == end;
    MoveTo(end + 1);
    return true;
  }

 private:
  // The closing quote of the double-quoted scalar that opens at `open` (past a backslash's
  // next byte), or the line end or the text's end; escaped_ tells whether it met escapes or
  // bytes the plain check does not pass.
  size_t QuoteEnd(size_t open) {
    escaped_ = false;
    size_t i = open + 1;
    for (;; ++i) {
      // Every byte of a quoted value but these passes in one look (the line end is one of them).
      while (i < text_.size() && !kInQuotes.stops[static_cast<unsigned char>(text_[i])]) ++i;
      if (i >= text_.size() || text_[i] == '"' || text_[i] == '\n') break;
      const char c = text_[i];
      escaped_ = escaped_ || c == '\\' || (c != ':' && c != '#');
      if (c == '\\' && i + 1 < text_.size() && text_[i + 1] != '\n') ++i;
    }
    return i < text_.size() && text_[i] == '"' ? i : text_.size();
  }

  void MoveTo(size_t pos) {
    pos_ = pos;
    size_t i = pos;
    // Eight bytes at a time: the writer's lines start with at most six blanks.
    uint64_t word;
    while (text_.size() - i >= sizeof word) {
      std::memcpy(&word, text_.data() + i, sizeof word);
      word ^= 0x2020202020202020;  // blanks become zero bytes
      if (word) {
        const int zeros = std::endian::native == std::endian::little ? __builtin_ctzll(word) : __builtin_clzll(word);
        i += static_cast<size_t>(zeros) / 8;
        indent_ = i - pos;
        return;
      }
      i += sizeof word;
    }
    while (i < text_.size() && text_[i] == ' ') ++i;
    indent_ = i - pos;
  }

  std::string_view text_;
  yaml::MarkedBytes marked_;
  size_t pos_ = 0;
  size_t indent_ = 0;  // of the line at pos_
  bool escaped_ = false;
};

// The text of a key as the writer writes it, a view of the token; nothing for a token that is
// not the writer's key.
std::optional<std::string_view> KeyText(const Line& line) {
  if (line.key.size() > kMaxKey) return std::nullopt;
  if (line.key_plain && SurelyWrittenPlain(line.key)) return line.key;
  std::optional<std::string_view> text;
  if (yaml::KindOfEmittedScalar(line.key, &text) != yaml::EmittedScalar::kText) return std::nullopt;
  // A key with escapes may hold a line break, which the writer puts in a key of the long form;
  // such keys (the only ones without a view) are left to the full reader.
  return text;
}

// Whether a value token is a scalar as the writer writes it. `clean_quotes`: a double-quoted
// token is known to hold no quote, backslash, control or byte outside ASCII.
bool IsWrittenScalar(std::string_view token, bool plain, bool clean_quotes = false) {
  if (plain) {
    if (SurelyWrittenPlain(token)) return true;
    // Emit quotes every text that starts with a digit.
    if (token.size() > 2 && token.front() == '"' && token[1] >= '0' && token[1] <= '9' &&
        (clean_quotes || token.find_first_of("\"\\", 1) == token.size() - 1))
      return true;
  }
  return yaml::KindOfEmittedScalar(token) != yaml::EmittedScalar::kNone;
}

// The keys of one map, each after the one before in byte order, as the writer orders them.
class KeyOrder {
 public:
  bool Next(const Line& line) {
    auto key = KeyText(line);
    if (!key || (!first_ && *key <= previous_)) return false;
    first_ = false;
    previous_ = *key;
    return true;
  }
  std::string_view last() const { return previous_; }

 private:
  std::string_view previous_;
  bool first_ = true;
};

// The value of a property written on the lines after its key: a map of scalars one level in, or
// a list of scalars at the key's own indent (the writer does not indent a list in a map).
bool ReadNested(Reader& r) {
  Line line;
  if (r.IndentIs(6)) {
    KeyOrder keys;
    while (r.IndentIs(6)) {
      if (!r.ReadLine(6, line) || !keys.Next(line) || line.value.empty() ||
          !IsWrittenScalar(line.value, line.value_plain, true))
        return false;
    }
    return true;
  }
  std::string_view value;
  bool plain = false;
  if (!r.ReadItem("    - ", value, plain)) return false;
  do {
    if (!IsWrittenScalar(value, plain)) return false;
  } while (r.ReadItem("    - ", value, plain));
  return true;
}

bool ReadEntry(Reader& r, KeyOrder& names) {
  Line line;
  if (!r.IndentIs(2) || !r.ReadLine(2, line) || !names.Next(line)) return false;
  if (!line.value.empty()) return line.value == "null" || line.value == "{}";
  KeyOrder properties;
  bool any = false;
  while (r.IndentIs(4) && !r.AtItem()) {
    if (!r.ReadLine(4, line) || !properties.Next(line)) return false;
    any = true;
    if (line.value == "{}" || line.value == "[]") continue;
    if (line.value.empty() ? !ReadNested(r) : !IsWrittenScalar(line.value, line.value_plain, true)) return false;
  }
  return any;
}

}  // namespace

std::optional<WrittenContexts> ReadWrittenContexts(std::string_view text) {
  // The writer's file starts so; the marks of any other are not looked for.
  if (text.size() > kMaxText || !text.ends_with('\n') || !text.starts_with("contexts:")) return std::nullopt;
  WrittenContexts out;
  Reader r(text);
  if (r.LineStartsWith("contexts:\n")) {
    Line top;
    if (!r.ReadLine(0, top)) return std::nullopt;
    KeyOrder names;
    while (!r.AtEnd() && !r.LineStartsWith("current-context:")) {
      const size_t start = r.pos();
      if (!ReadEntry(r, names)) return std::nullopt;
      out.entries.push_back({names.last(), text.substr(start, r.pos() - start)});
    }
    if (out.entries.empty()) return std::nullopt;
  } else if (r.LineStartsWith("contexts: {}\n")) {
    Line top;
    if (!r.ReadLine(0, top)) return std::nullopt;
  } else {
    return std::nullopt;
  }
  Line current;
  if (!r.LineStartsWith("current-context: ") || !r.ReadLine(0, current) || !r.AtEnd()) return std::nullopt;
  std::optional<std::string_view> name;
  if (yaml::KindOfEmittedScalar(current.value, &name) != yaml::EmittedScalar::kText) return std::nullopt;
  out.current = name ? std::string(*name) : yaml::ReadEmittedScalar(current.value)->text();
  return out;
}

EntryProperty FindEntryProperty(std::string_view entry_text, std::string_view name) {
  // The lines were read as the writer's when the file was loaded: properties at four blanks, a
  // key of plain bytes ending at the first ": " (or at the line's end), each followed by the
  // lines of its value when it has more than one.
  EntryProperty found;
  size_t pos = entry_text.find('\n');
  while (pos != std::string_view::npos && pos + 1 < entry_text.size()) {
    const size_t start = pos + 1;
    pos = entry_text.find('\n', start);
    const std::string_view line = entry_text.substr(start, pos - start);
    if (line.size() < 5 || !line.starts_with("    ") || line[4] == ' ' || line[4] == '-') continue;
    if (line[4] == '"') {
      found.unread = true;  // a quoted key, read by the full reader
      return found;
    }
    const std::string_view rest = line.substr(4);
    if (!rest.starts_with(name) || rest.size() == name.size() || rest[name.size()] != ':' ||
        (rest.size() > name.size() + 1 && rest[name.size() + 1] != ' '))
      continue;
    found.present = true;
    const std::string_view value =
        rest.size() > name.size() + 2 ? rest.substr(name.size() + 2) : std::string_view();
    if (value.empty() || value == "{}" || value == "[]") return found;
    if (SurelyWrittenPlain(value)) {
      found.is_text = true;
      found.text = std::string(value);
      return found;
    }
    std::optional<std::string_view> text;
    if (yaml::KindOfEmittedScalar(value, &text) == yaml::EmittedScalar::kText) {
      found.is_text = true;
      found.text = text ? std::string(*text) : yaml::ReadEmittedScalar(value)->text();
    }
    return found;
  }
  return found;
}

}  // namespace kivo::dynconf
