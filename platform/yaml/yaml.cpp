#include "platform/yaml/yaml.h"

#include <yaml.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <deque>
#include <limits>
#include <memory>
#include <nlohmann/json.hpp>
#include <unordered_set>

#include "platform/ascii/ascii.h"
#include "platform/json/encode.h"

namespace kivo::yaml {
using errors::Fail;
namespace {

bool AllOf(std::string_view s, bool (*pred)(char)) {
  if (s.empty()) return false;
  for (char c : s) {
    if (!pred(c)) return false;
  }
  return true;
}
bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsOctal(char c) { return c >= '0' && c <= '7'; }
bool IsHex(char c) { return IsDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// [-+]?(\.[0-9]+|[0-9]+(\.[0-9]*)?)([eE][-+]?[0-9]+)?
bool IsCoreFloat(std::string_view s) {
  size_t i = 0;
  if (i < s.size() && (s[i] == '-' || s[i] == '+')) ++i;
  size_t int_digits = 0, frac_digits = 0;
  while (i < s.size() && IsDigit(s[i])) ++i, ++int_digits;
  if (i < s.size() && s[i] == '.') {
    ++i;
    while (i < s.size() && IsDigit(s[i])) ++i, ++frac_digits;
  }
  if (int_digits == 0 && frac_digits == 0) return false;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < s.size() && (s[i] == '-' || s[i] == '+')) ++i;
    size_t exp_digits = 0;
    while (i < s.size() && IsDigit(s[i])) ++i, ++exp_digits;
    if (exp_digits == 0) return false;
  }
  return i == s.size();
}

// Go's strconv.FormatFloat(f, 'g', -1, 64) with fmt's %v exponent threshold.
std::string GoFloat(double d) {
  if (std::isnan(d)) return "NaN";
  if (std::isinf(d)) return d > 0 ? "+Inf" : "-Inf";
  char buf[64];
  auto res = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::scientific);
  std::string sci(buf, res.ptr);
  size_t e = sci.find('e');
  std::string mantissa = sci.substr(0, e);
  int exp = std::stoi(sci.substr(e + 1));
  bool neg = !mantissa.empty() && mantissa[0] == '-';
  if (neg) mantissa.erase(0, 1);
  std::string digits;
  for (char c : mantissa) {
    if (c != '.') digits.push_back(c);
  }
  std::string out = neg ? "-" : "";
  // Shortest digits; the exponent form below 1e-4 and from 1e+06 on, as %v prints floats.
  if (exp < -4 || exp >= 6) {
    // Exponent form: d.ddde+XX
    out += digits.substr(0, 1);
    if (digits.size() > 1) out += "." + digits.substr(1);
    char eb[16];
    std::snprintf(eb, sizeof eb, "e%c%02d", exp < 0 ? '-' : '+', std::abs(exp));
    return out + eb;
  }
  if (exp < 0) {
    out += "0." + std::string(-exp - 1, '0') + digits;
  } else if (static_cast<size_t>(exp) + 1 >= digits.size()) {
    out += digits + std::string(exp + 1 - digits.size(), '0');
  } else {
    out += digits.substr(0, exp + 1) + "." + digits.substr(exp + 1);
  }
  return out;
}

Error YamlError(size_t line, size_t column, const std::string& msg) {
  return Error("yaml: line " + std::to_string(line + 1) + ", column " + std::to_string(column + 1) + ": " + msg);
}
Error YamlError(const yaml_mark_t& mark, const std::string& msg) { return YamlError(mark.line, mark.column, msg); }

std::string Quote(const std::string& s) { return "\"" + s + "\""; }

// Where libyaml's marks, which count characters, fall in the UTF-8 text. The marks asked for
// come in the order of the text, so the whole walk is as long as the text.
class MarkCursor {
 public:
  explicit MarkCursor(std::string_view text) : text_(text), start_(text.starts_with("\xEF\xBB\xBF") ? 3 : 0) {
    byte_ = start_;
  }
  size_t ByteOf(size_t index) {
    if (index < index_) {
      index_ = 0;
      byte_ = start_;
    }
    while (index_ < index && byte_ < text_.size()) {
      const auto lead = static_cast<uint8_t>(text_[byte_]);
      byte_ += lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
      ++index_;
    }
    return std::min(byte_, text_.size());
  }

 private:
  std::string_view text_;
  size_t start_ = 0;
  size_t index_ = 0;
  size_t byte_ = 0;
};

// What libyaml reads otherwise than YAML 1.2 does, which would be used with another value
// without a word: libyaml ends an anchor or alias name at ':', '?', '%', '@' or '`', which
// YAML 1.2 counts as part of the name ("&an:chor value" would anchor ":chor value" under "an"),
// and in a flow collection it takes a '?' with no blank after it for the key indicator, where
// YAML 1.2 begins a plain scalar with it ("{ ?foo: bar }" has the key "?foo"). Such a node is
// refused where it begins. A text libyaml did not read as UTF-8 is not looked at.
std::optional<Error> Yaml12Mismatch(const yaml_parser_t& parser, const yaml_event_t& e, std::string_view text,
                                    MarkCursor& cursor) {
  if (parser.encoding != YAML_UTF8_ENCODING) return std::nullopt;
  const yaml_char_t* anchor = nullptr;
  char sigil = '&';
  switch (e.type) {
    case YAML_SCALAR_EVENT:
      anchor = e.data.scalar.anchor;
      break;
    case YAML_SEQUENCE_START_EVENT:
      anchor = e.data.sequence_start.anchor;
      break;
    case YAML_MAPPING_START_EVENT:
      anchor = e.data.mapping_start.anchor;
      break;
    case YAML_ALIAS_EVENT:
      anchor = e.data.alias.anchor;
      sigil = '*';
      break;
    default:
      return std::nullopt;
  }
  const size_t begin = cursor.ByteOf(e.start_mark.index);
  if (begin > 0 && text[begin - 1] == '?') {
    return YamlError(e.start_mark, "'?' right before a node begins a plain scalar in YAML 1.2, not a key; "
                                   "write a blank after it, or quote the text");
  }
  if (!anchor) return std::nullopt;
  const std::string name = sigil + std::string(reinterpret_cast<const char*>(anchor));
  const size_t at = text.find(name, begin);
  if (at == std::string_view::npos || at + name.size() >= text.size()) return std::nullopt;
  const char next = text[at + name.size()];
  if (next == ':' || next == '?' || next == '%' || next == '@' || next == '`') {
    return YamlError(e.start_mark, std::string(sigil == '&' ? "anchor" : "alias") + " name " + Quote(name.substr(1)) +
                                       " is followed by '" + next +
                                       "', which YAML 1.2 reads as part of the name; end the name with a blank");
  }
  return std::nullopt;
}

constexpr std::string_view kTagPrefix = "tag:yaml.org,2002:";
constexpr std::string_view kBase64 = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

std::string Base64Encode(std::string_view in) {
  std::string out;
  out.reserve((in.size() + 2) / 3 * 4);
  size_t i = 0;
  for (; i + 2 < in.size(); i += 3) {
    uint32_t n = (uint8_t(in[i]) << 16) | (uint8_t(in[i + 1]) << 8) | uint8_t(in[i + 2]);
    for (int shift : {18, 12, 6, 0}) out.push_back(kBase64[(n >> shift) & 63]);
  }
  if (i < in.size()) {
    uint32_t n = uint8_t(in[i]) << 16;
    if (i + 1 < in.size()) n |= uint8_t(in[i + 1]) << 8;
    out.push_back(kBase64[(n >> 18) & 63]);
    out.push_back(kBase64[(n >> 12) & 63]);
    out.push_back(i + 1 < in.size() ? kBase64[(n >> 6) & 63] : '=');
    out.push_back('=');
  }
  return out;
}

// White space (folded lines of a long !!binary scalar) is skipped.
std::optional<std::string> Base64Decode(std::string_view in) {
  std::string out;
  uint32_t acc = 0;
  int bits = 0;
  size_t pad = 0;
  for (char c : in) {
    if (c == ' ' || c == '\n' || c == '\t' || c == '\r') continue;
    if (c == '=') {
      ++pad;
      continue;
    }
    if (pad) return std::nullopt;
    size_t v = kBase64.find(c);
    if (v == std::string_view::npos) return std::nullopt;
    acc = (acc << 6) | static_cast<uint32_t>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<char>((acc >> bits) & 0xFF));
    }
  }
  if (pad > 2) return std::nullopt;
  return out;
}

// The code point at s[i], advancing i past it; -1 (advancing one byte) for bytes that are not
// UTF-8.
int32_t NextCodePoint(std::string_view s, size_t& i) {
  auto b = static_cast<uint8_t>(s[i]);
  if (b < 0x80) {
    ++i;
    return b;
  }
  int n = (b >= 0xC2 && b <= 0xDF) ? 1 : (b >= 0xE0 && b <= 0xEF) ? 2 : (b >= 0xF0 && b <= 0xF4) ? 3 : -1;
  if (n < 0 || i + static_cast<size_t>(n) >= s.size()) {
    ++i;
    return -1;
  }
  int32_t cp = b & (0x3F >> n);
  for (int k = 1; k <= n; ++k) {
    auto c = static_cast<uint8_t>(s[i + static_cast<size_t>(k)]);
    if ((c & 0xC0) != 0x80) {
      ++i;
      return -1;
    }
    cp = (cp << 6) | (c & 0x3F);
  }
  static constexpr int32_t kMin[] = {0, 0x80, 0x800, 0x10000};
  if (cp < kMin[n] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
    ++i;
    return -1;
  }
  i += static_cast<size_t>(n) + 1;
  return cp;
}

// ---- reading ----

// What aliases may add to a text: it grows with the text, so that a large description that
// shares its pieces through anchors reads, while a small text cannot expand to many times its
// size.
struct AliasLimits {
  size_t values = 0;
  size_t bytes = 0;
};
AliasLimits AliasLimitsFor(std::string_view text, const Limits& limits) {
  constexpr size_t kTextBytesPerAliasValue = 8;
  constexpr size_t kAliasBytesPerTextByte = 4;
  return {std::max(limits.max_alias_values, text.size() / kTextBytesPerAliasValue),
          std::max(limits.max_alias_bytes, text.size() * kAliasBytesPerTextByte)};
}

Error TooManyValues(const yaml_mark_t& mark, size_t max_values) {
  return YamlError(mark, "the document holds more than " + std::to_string(max_values) + " values");
}

class Builder {
 public:
  Builder(std::string_view text, const Limits& limits)
      : text_(text), limits_(limits), alias_limits_(AliasLimitsFor(text, limits)), cursor_(text) {}

  Expected<Value> Run() {
    yaml_parser_t parser;
    if (!yaml_parser_initialize(&parser)) return Fail("yaml: out of memory");
    yaml_parser_set_input_string(&parser, reinterpret_cast<const unsigned char*>(text_.data()), text_.size());
    auto result = Events(parser);
    yaml_parser_delete(&parser);
    return result;
  }

 private:
  struct Frame {
    Value node;
    std::string anchor;
    size_t values_at_start = 0;
    size_t bytes_at_start = 0;
    // Maps: the key read and waiting for its value (a merge key `<<` is read but not kept),
    // the line of each entry's key for the message about a duplicate, and which entries came
    // from a merge and so give way to a key the map writes itself.
    bool have_key = false;
    bool merge_pending = false;
    Value key;
    yaml_mark_t key_mark{};
    std::vector<size_t> key_lines;
    std::vector<bool> merged;
  };
  struct Anchored {
    Value node;
    size_t values = 0;
    size_t bytes = 0;
  };

  Expected<Value> Events(yaml_parser_t& parser) {
    for (;;) {
      yaml_event_t event;
      if (!yaml_parser_parse(&parser, &event)) return Fail(ParserError(parser));
      if (auto mismatch = Yaml12Mismatch(parser, event, text_, cursor_)) {
        yaml_event_delete(&event);
        return Fail(std::move(*mismatch));
      }
      auto done = Handle(event);
      yaml_event_delete(&event);
      if (!done) return Fail(done.error());
      if (*done) break;
    }
    return std::move(root_);
  }

  Error ParserError(const yaml_parser_t& parser) const {
    std::string problem = parser.problem ? parser.problem : "cannot parse the document";
    if (parser.error == YAML_READER_ERROR) {
      // The reader gives a byte offset only; count lines and characters up to it.
      size_t line = 0, column = 0;
      size_t end = std::min(parser.problem_offset, text_.size());
      for (size_t i = 0; i < end; ++i) {
        if (text_[i] == '\n') {
          ++line;
          column = 0;
        } else if ((static_cast<uint8_t>(text_[i]) & 0xC0) != 0x80) {
          ++column;
        }
      }
      return YamlError(line, column, problem);
    }
    if (parser.error == YAML_MEMORY_ERROR) return Error("yaml: out of memory");
    if (parser.context) {
      problem += " (" + std::string(parser.context) + " at line " + std::to_string(parser.context_mark.line + 1) +
                 ", column " + std::to_string(parser.context_mark.column + 1) + ")";
    }
    return YamlError(parser.problem_mark, problem);
  }

  // True at the end of the text.
  Expected<bool> Handle(const yaml_event_t& e) {
    switch (e.type) {
      case YAML_STREAM_END_EVENT:
        return true;
      case YAML_DOCUMENT_START_EVENT:
        // A reader that kept the first document only would lose the rest the next time the
        // file is written; a second document is refused instead.
        if (documents_++ > 0) {
          return Fail(YamlError(e.start_mark, "a second document begins here; only one is allowed"));
        }
        return false;
      case YAML_SCALAR_EVENT: {
        if (IsMergeKey(e)) {
          if (auto st = CountOwn(e.start_mark, 0); !st) return Fail(st.error());
          Frame& f = stack_.back();
          f.have_key = true;
          f.merge_pending = true;
          f.key_mark = e.start_mark;
          return false;
        }
        auto v = Scalar(e);
        if (!v) return Fail(v.error());
        size_t bytes = v->is_text() ? v->text().size() : 0;
        if (auto st = CountOwn(e.start_mark, bytes); !st) return Fail(st.error());
        if (e.data.scalar.anchor) {
          anchors_[reinterpret_cast<const char*>(e.data.scalar.anchor)] = Anchored{*v, 1, bytes};
        }
        if (auto st = Add(std::move(*v), e.start_mark); !st) return Fail(st.error());
        return false;
      }
      case YAML_ALIAS_EVENT: {
        std::string name = reinterpret_cast<const char*>(e.data.alias.anchor);
        auto it = anchors_.find(name);
        if (it == anchors_.end()) return Fail(YamlError(e.start_mark, "unknown anchor " + Quote(name) + " referenced"));
        if (auto st = CountAlias(e.start_mark, it->second); !st) return Fail(st.error());
        if (auto st = Add(it->second.node, e.start_mark); !st) return Fail(st.error());
        return false;
      }
      case YAML_SEQUENCE_START_EVENT:
      case YAML_MAPPING_START_EVENT: {
        if (stack_.size() >= limits_.max_depth) {
          return Fail(YamlError(e.start_mark, "exceeded max depth of " + std::to_string(limits_.max_depth)));
        }
        if (auto st = CountOwn(e.start_mark, 0); !st) return Fail(st.error());
        Frame f;
        bool seq = e.type == YAML_SEQUENCE_START_EVENT;
        f.node = seq ? Value::List() : Value::Map();
        const yaml_char_t* anchor = seq ? e.data.sequence_start.anchor : e.data.mapping_start.anchor;
        if (anchor) f.anchor = reinterpret_cast<const char*>(anchor);
        f.values_at_start = values_ - 1;
        f.bytes_at_start = bytes_;
        stack_.push_back(std::move(f));
        return false;
      }
      case YAML_SEQUENCE_END_EVENT:
      case YAML_MAPPING_END_EVENT: {
        Frame f = std::move(stack_.back());
        stack_.pop_back();
        if (!f.anchor.empty()) {
          anchors_[f.anchor] = Anchored{f.node, values_ - f.values_at_start, bytes_ - f.bytes_at_start};
        }
        if (auto st = Add(std::move(f.node), e.start_mark); !st) return Fail(st.error());
        return false;
      }
      default:
        return false;
    }
  }

  // The plain key `<<` of a map (or one tagged as a merge), whose value's entries the map takes
  // in. Quoted, it is an ordinary key.
  bool IsMergeKey(const yaml_event_t& e) const {
    if (stack_.empty() || !stack_.back().node.is_map() || stack_.back().have_key) return false;
    std::string_view s(reinterpret_cast<const char*>(e.data.scalar.value), e.data.scalar.length);
    if (s != "<<") return false;
    const char* tag = reinterpret_cast<const char*>(e.data.scalar.tag);
    if (tag) return tag == std::string(kTagPrefix) + "merge";
    return e.data.scalar.style == YAML_PLAIN_SCALAR_STYLE;
  }

  // The values the text writes itself; every value an alias repeats is counted below instead.
  Status CountOwn(const yaml_mark_t& mark, size_t bytes) {
    ++own_values_;
    ++values_;
    bytes_ += bytes;
    if (own_values_ > limits_.max_values) return Fail(TooManyValues(mark, limits_.max_values));
    return {};
  }

  Status CountAlias(const yaml_mark_t& mark, const Anchored& a) {
    alias_values_ += a.values;
    alias_bytes_ += a.bytes;
    values_ += a.values;
    bytes_ += a.bytes;
    if (alias_values_ > alias_limits_.values) {
      return Fail(YamlError(mark, "aliases expand to more than " + std::to_string(alias_limits_.values) +
                                      " values (excessive aliasing)"));
    }
    if (alias_bytes_ > alias_limits_.bytes) {
      return Fail(YamlError(mark, "aliases expand to more than " + std::to_string(alias_limits_.bytes) +
                                      " bytes of text (excessive aliasing)"));
    }
    return {};
  }

  Status Add(Value v, const yaml_mark_t& mark) {
    if (stack_.empty()) {
      root_ = std::move(v);
      return {};
    }
    Frame& f = stack_.back();
    if (f.node.is_list()) {
      f.node.Append(std::move(v));
      return {};
    }
    if (!f.have_key) {
      if (v.is_list() || v.is_map()) return Fail(YamlError(mark, "invalid map key: a list or map"));
      if (size_t at = f.node.IndexOf(v); at != Value::npos && !f.merged[at]) {
        return Fail(YamlError(mark, "mapping key " + Quote(v.ToString()) + " already defined at line " +
                                        std::to_string(f.key_lines[at])));
      }
      f.key = std::move(v);
      f.key_mark = mark;
      f.have_key = true;
      return {};
    }
    f.have_key = false;
    const size_t line = f.key_mark.line + 1;
    if (f.merge_pending) {
      f.merge_pending = false;
      return Merge(f, std::move(v), line, mark);
    }
    if (size_t at = f.node.IndexOf(f.key); at != Value::npos) {
      // A key the map writes itself wins over the same key taken in from a merge.
      f.node.value(at) = std::move(v);
      f.key_lines[at] = line;
      f.merged[at] = false;
    } else {
      f.key_lines.push_back(line);
      f.merged.push_back(false);
      f.node.Set(std::move(f.key), std::move(v));
    }
    f.key = Value();
    return {};
  }

  // Takes in the entries of a map, or of each map of a list (the earlier one winning), that
  // the map has no key for yet; a key the map writes later replaces what was taken in.
  Status Merge(Frame& f, Value from, size_t line, const yaml_mark_t& mark) {
    auto take = [&](Value& m) {
      for (size_t i = 0; i < m.size(); ++i) {
        if (f.node.IndexOf(m.key(i)) != Value::npos) continue;
        f.key_lines.push_back(line);
        f.merged.push_back(true);
        f.node.Set(m.key(i), std::move(m.value(i)));
      }
    };
    if (from.is_map()) {
      take(from);
      return {};
    }
    if (from.is_list() && std::all_of(from.items().begin(), from.items().end(),
                                      [](const Value& item) { return item.is_map(); })) {
      for (Value& item : from.items()) take(item);
      return {};
    }
    return Fail(YamlError(mark, "map merge requires map or sequence of maps as the value"));
  }

  static Expected<Value> Scalar(const yaml_event_t& e) {
    std::string s(reinterpret_cast<const char*>(e.data.scalar.value), e.data.scalar.length);
    const char* raw_tag = reinterpret_cast<const char*>(e.data.scalar.tag);
    bool plain = e.data.scalar.style == YAML_PLAIN_SCALAR_STYLE;
    if (!raw_tag) return plain ? TypePlainScalar(s) : Value::Text(std::move(s));
    std::string tag = raw_tag;
    if (tag == "!" || tag == std::string(kTagPrefix) + "str") return Value::Text(std::move(s));
    auto mismatch = [&] { return Fail(YamlError(e.start_mark, "cannot decode " + Quote(s) + " as " + tag)); };
    if (tag == std::string(kTagPrefix) + "binary") {
      auto bytes = Base64Decode(s);
      if (!bytes) return mismatch();
      return Value::Text(std::move(*bytes));
    }
    // Explicit core tags: the text must fit the tag.
    Value typed = TypePlainScalar(s);
    if (tag == std::string(kTagPrefix) + "int") return typed.is_int() ? Expected<Value>(typed) : mismatch();
    if (tag == std::string(kTagPrefix) + "float") {
      if (typed.is_int()) return Value::Float(static_cast<double>(typed.integer()));
      return typed.is_float() ? Expected<Value>(typed) : mismatch();
    }
    if (tag == std::string(kTagPrefix) + "bool") return typed.is_bool() ? Expected<Value>(typed) : mismatch();
    if (tag == std::string(kTagPrefix) + "null") return typed.is_null() ? Expected<Value>(typed) : mismatch();
    // Other tags (local or unknown): the value as if untagged.
    return plain ? typed : Value::Text(std::move(s));
  }

  std::string_view text_;
  Limits limits_;
  AliasLimits alias_limits_;
  MarkCursor cursor_;
  std::vector<Frame> stack_;
  std::unordered_map<std::string, Anchored> anchors_;
  Value root_;
  size_t documents_ = 0;
  // Values and bytes of scalar text of the tree so far, and the parts of them that the text
  // writes itself and that aliases repeat.
  size_t values_ = 0;
  size_t bytes_ = 0;
  size_t own_values_ = 0;
  size_t alias_values_ = 0;
  size_t alias_bytes_ = 0;
};

// ---- writing ----

// Whether the text may be written plain: nothing at its start, end or inside that a reader takes
// for YAML syntax. Stricter than the emitter's own test, so that every text that is not plain
// goes in double quotes rather than in the emitter's fallback of single quotes.
bool PlainSafe(std::string_view s) {
  if (s.empty() || s.front() == ' ' || s.back() == ' ' || s.back() == ':') return false;
  if (std::string_view("-?:,[]{}#&*!|>'\"%@`").find(s.front()) != std::string_view::npos) return false;
  if (s.starts_with("...")) return false;
  return s.find(": ") == std::string_view::npos && s.find(" #") == std::string_view::npos;
}

// Whether the text must be double-quoted to read back as itself: libyaml's plain and
// single-quoted forms keep line breaks only as folded lines (a carriage return or a line
// separator comes back as a line feed or a blank), so any break, tab, control character or
// non-character goes in double quotes, where it is escaped. Texts that another reader might
// take for a number or a YAML 1.1 boolean are quoted too.
bool NeedsDoubleQuotes(const std::string& s) {
  Value typed = TypePlainScalar(s);
  if (!typed.is_text() || !PlainSafe(s) || s == "<<") return true;  // "<<" plain is a merge key
  std::string lower = ascii::Lower(s);
  if (lower == "yes" || lower == "no" || lower == "on" || lower == "off" || lower == "y" || lower == "n") return true;
  // Also texts that only look like numbers to older readers (1_000, 0b1, 012, +.5).
  if (IsDigit(s[0]) || ((s[0] == '+' || s[0] == '.') && s.size() > 1)) return true;
  for (size_t i = 0; i < s.size();) {
    int32_t cp = NextCodePoint(s, i);
    bool printable = (cp >= 0x20 && cp <= 0x7E) || (cp >= 0xA0 && cp <= 0xD7FF) ||
                     (cp >= 0xE000 && cp <= 0xFFFD && cp != 0xFEFF) || cp >= 0x10000;
    if (!printable || cp == 0x2028 || cp == 0x2029) return true;
  }
  return false;
}

bool IsUtf8(std::string_view s) {
  for (size_t i = 0; i < s.size();) {
    if (NextCodePoint(s, i) < 0) return false;
  }
  return true;
}

std::string FloatText(double d) {
  if (std::isnan(d)) return ".nan";
  if (std::isinf(d)) return d > 0 ? ".inf" : "-.inf";
  char buf[64];
  auto res = std::to_chars(buf, buf + sizeof buf, d);
  std::string s(buf, res.ptr);
  if (s.find_first_of(".e") == std::string::npos) s += ".0";
  return s;
}

class Writer {
 public:
  Writer() {
    yaml_emitter_initialize(&emitter_);
    yaml_emitter_set_output(&emitter_, &Writer::Append, &out_);
    yaml_emitter_set_unicode(&emitter_, 1);
    yaml_emitter_set_indent(&emitter_, 2);
    yaml_emitter_set_width(&emitter_, -1);  // no folding of long texts
    yaml_emitter_set_break(&emitter_, YAML_LN_BREAK);
  }
  ~Writer() { yaml_emitter_delete(&emitter_); }
  Writer(const Writer&) = delete;
  Writer& operator=(const Writer&) = delete;

  Expected<std::string> Document(const Value& v) {
    yaml_event_t e;
    yaml_stream_start_event_initialize(&e, YAML_UTF8_ENCODING);
    if (!Emit(e)) return Failure();
    yaml_document_start_event_initialize(&e, nullptr, nullptr, nullptr, 1);
    if (!Emit(e)) return Failure();
    if (!Node(v)) return Failure();
    yaml_document_end_event_initialize(&e, 1);
    if (!Emit(e)) return Failure();
    yaml_stream_end_event_initialize(&e);
    if (!Emit(e)) return Failure();
    return std::move(out_);
  }

 private:
  static int Append(void* data, unsigned char* buffer, size_t size) {
    static_cast<std::string*>(data)->append(reinterpret_cast<const char*>(buffer), size);
    return 1;
  }

  std::unexpected<Error> Failure() const {
    return Fail(std::string("yaml: cannot write the document: ") +
                (emitter_.problem ? emitter_.problem : "unknown problem"));
  }

  bool Emit(yaml_event_t& e) { return yaml_emitter_emit(&emitter_, &e) != 0; }

  bool Scalar(const std::string& text, yaml_scalar_style_t style, const char* tag = nullptr) {
    yaml_event_t e;
    auto* value = reinterpret_cast<yaml_char_t*>(const_cast<char*>(text.data()));
    if (!yaml_scalar_event_initialize(&e, nullptr, reinterpret_cast<yaml_char_t*>(const_cast<char*>(tag)), value,
                                      static_cast<int>(text.size()), tag == nullptr, tag == nullptr, style)) {
      return false;
    }
    return Emit(e);
  }

  bool Node(const Value& v) {
    switch (v.type()) {
      case Value::Type::kNull:
        return Scalar("null", YAML_PLAIN_SCALAR_STYLE);
      case Value::Type::kText: {
        const std::string& s = v.text();
        if (!IsUtf8(s)) return Scalar(Base64Encode(s), YAML_PLAIN_SCALAR_STYLE, "tag:yaml.org,2002:binary");
        return Scalar(s, NeedsDoubleQuotes(s) ? YAML_DOUBLE_QUOTED_SCALAR_STYLE : YAML_PLAIN_SCALAR_STYLE);
      }
      case Value::Type::kInt:
        return Scalar(std::to_string(v.integer()), YAML_PLAIN_SCALAR_STYLE);
      case Value::Type::kFloat:
        return Scalar(FloatText(v.number()), YAML_PLAIN_SCALAR_STYLE);
      case Value::Type::kBool:
        return Scalar(v.boolean() ? "true" : "false", YAML_PLAIN_SCALAR_STYLE);
      case Value::Type::kList: {
        yaml_event_t e;
        yaml_sequence_start_event_initialize(&e, nullptr, nullptr, 1, YAML_BLOCK_SEQUENCE_STYLE);
        if (!Emit(e)) return false;
        for (const auto& item : v.items()) {
          if (!Node(item)) return false;
        }
        yaml_sequence_end_event_initialize(&e);
        return Emit(e);
      }
      case Value::Type::kMap: {
        yaml_event_t e;
        yaml_mapping_start_event_initialize(&e, nullptr, nullptr, 1, YAML_BLOCK_MAPPING_STYLE);
        if (!Emit(e)) return false;
        for (size_t i = 0; i < v.size(); ++i) {
          if (!Node(v.key(i)) || !Node(v.value(i))) return false;
        }
        yaml_mapping_end_event_initialize(&e);
        return Emit(e);
      }
    }
    return false;
  }

  yaml_emitter_t emitter_;
  std::string out_;
};

}  // namespace

Value Value::Text(std::string s) {
  Value v;
  v.type_ = Type::kText;
  v.text_ = std::move(s);
  return v;
}
Value Value::Int(int64_t i) {
  Value v;
  v.type_ = Type::kInt;
  v.int_ = i;
  return v;
}
Value Value::Float(double d) {
  Value v;
  v.type_ = Type::kFloat;
  v.float_ = d;
  return v;
}
Value Value::Bool(bool b) {
  Value v;
  v.type_ = Type::kBool;
  v.bool_ = b;
  return v;
}
Value Value::List(std::vector<Value> items) {
  Value v;
  v.type_ = Type::kList;
  v.items_ = std::move(items);
  return v;
}
Value Value::Map() {
  Value v;
  v.type_ = Type::kMap;
  return v;
}

namespace {

// The index key of a map key: its type and its text, so that 1, "1" and 1.0 stay apart while
// keys equal by operator== meet.
std::string IndexKeyOfText(std::string_view text) {
  std::string k;
  k.reserve(text.size() + 1);
  k.push_back('t');
  k.append(text);
  return k;
}

std::string IndexKey(const Value& key) {
  switch (key.type()) {
    case Value::Type::kText:
      return IndexKeyOfText(key.text());
    case Value::Type::kInt:
      return "i" + std::to_string(key.integer());
    case Value::Type::kBool:
      return key.boolean() ? "b1" : "b0";
    case Value::Type::kNull:
      return "n";
    case Value::Type::kFloat: {
      double d = key.number();
      if (std::isnan(d)) return "fnan";
      if (d == 0) d = 0;  // -0.0 equals 0.0
      std::string k = "f";
      k.append(reinterpret_cast<const char*>(&d), sizeof d);
      return k;
    }
    default:
      return "x" + key.ToString();  // lists and maps are not indexed keys; compared one by one
  }
}

}  // namespace

Value::Value(const Value& o)
    : type_(o.type_),
      text_(o.text_),
      int_(o.int_),
      float_(o.float_),
      bool_(o.bool_),
      keys_(o.keys_),
      items_(o.items_),
      index_(o.index_ ? std::make_unique<std::unordered_map<std::string, size_t>>(*o.index_) : nullptr) {}

Value& Value::operator=(const Value& o) {
  if (this != &o) *this = Value(o);
  return *this;
}

size_t Value::Position(const std::string& index_key, const Value& key) const {
  if (index_) {
    auto it = index_->find(index_key);
    return it == index_->end() ? npos : it->second;
  }
  for (size_t i = 0; i < keys_.size(); ++i) {
    if (keys_[i] == key) return i;
  }
  return npos;
}

void Value::Reindex() {
  index_.reset();
  if (keys_.size() < kIndexFrom) return;
  index_ = std::make_unique<std::unordered_map<std::string, size_t>>();
  index_->reserve(keys_.size());
  for (size_t i = 0; i < keys_.size(); ++i) index_->emplace(IndexKey(keys_[i]), i);
}

size_t Value::IndexOf(const Value& key) const {
  if (type_ != Type::kMap) return npos;
  if (key.is_list() || key.is_map()) {
    for (size_t i = 0; i < keys_.size(); ++i) {
      if (keys_[i] == key) return i;
    }
    return npos;
  }
  return Position(IndexKey(key), key);
}

const Value* Value::Find(std::string_view key) const {
  if (type_ != Type::kMap) return nullptr;
  if (index_) {
    auto it = index_->find(IndexKeyOfText(key));
    return it == index_->end() ? nullptr : &items_[it->second];
  }
  for (size_t i = 0; i < keys_.size(); ++i) {
    if (keys_[i].is_text() && keys_[i].text_ == key) return &items_[i];
  }
  return nullptr;
}

Value* Value::Find(std::string_view key) {
  return const_cast<Value*>(static_cast<const Value*>(this)->Find(key));
}

void Value::Set(std::string key, Value v) { Set(Text(std::move(key)), std::move(v)); }

void Value::Set(Value key, Value v) {
  if (type_ != Type::kMap) *this = Map();
  if (size_t at = IndexOf(key); at != npos) {
    items_[at] = std::move(v);
    return;
  }
  std::string index_key = keys_.size() + 1 >= kIndexFrom ? IndexKey(key) : std::string();
  keys_.push_back(std::move(key));
  items_.push_back(std::move(v));
  if (index_) {
    index_->emplace(std::move(index_key), keys_.size() - 1);
  } else if (keys_.size() >= kIndexFrom) {
    Reindex();
  }
}

bool Value::Erase(std::string_view key) {
  if (type_ != Type::kMap) return false;
  size_t at = IndexOf(Text(std::string(key)));
  if (at == npos) return false;
  keys_.erase(keys_.begin() + static_cast<std::ptrdiff_t>(at));
  items_.erase(items_.begin() + static_cast<std::ptrdiff_t>(at));
  Reindex();
  return true;
}

std::string Value::ToString() const {
  switch (type_) {
    case Type::kNull:
      return "<nil>";
    case Type::kText:
      return text_;
    case Type::kInt:
      return std::to_string(int_);
    case Type::kFloat:
      return GoFloat(float_);
    case Type::kBool:
      return bool_ ? "true" : "false";
    case Type::kList: {
      std::string s = "[";
      for (size_t i = 0; i < items_.size(); ++i) {
        if (i) s.push_back(' ');
        s.append(items_[i].ToString());
      }
      s.push_back(']');
      return s;
    }
    case Type::kMap: {
      std::string s = "map[";
      for (size_t i = 0; i < keys_.size(); ++i) {
        if (i) s.push_back(' ');
        s.append(keys_[i].ToString());
        s.push_back(':');
        s.append(items_[i].ToString());
      }
      s.push_back(']');
      return s;
    }
  }
  return "";
}

bool Value::operator==(const Value& o) const {
  if (type_ != o.type_) return false;
  switch (type_) {
    case Type::kNull:
      return true;
    case Type::kText:
      return text_ == o.text_;
    case Type::kInt:
      return int_ == o.int_;
    case Type::kFloat:
      return float_ == o.float_ || (std::isnan(float_) && std::isnan(o.float_));
    case Type::kBool:
      return bool_ == o.bool_;
    case Type::kList:
      return items_ == o.items_;
    case Type::kMap:
      return keys_ == o.keys_ && items_ == o.items_;
  }
  return false;
}

Value TypePlainScalar(const std::string& s) {
  if (s.empty() || s == "~" || s == "null" || s == "Null" || s == "NULL") return Value();
  if (s == "true" || s == "True" || s == "TRUE") return Value::Bool(true);
  if (s == "false" || s == "False" || s == "FALSE") return Value::Bool(false);
  std::string_view v = s;
  auto parse_int = [&](std::string_view digits, int base, bool neg) -> std::optional<Value> {
    uint64_t u = 0;
    auto r = std::from_chars(digits.data(), digits.data() + digits.size(), u, base);
    if (r.ec == std::errc() && r.ptr == digits.data() + digits.size()) {
      if (!neg && u <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
        return Value::Int(static_cast<int64_t>(u));
      }
      if (neg && u <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max()) + 1) {
        return Value::Int(static_cast<int64_t>(0 - u));
      }
    }
    // Too large for 64 bits: kept as a float, as Go's decoder does.
    double d = 0;
    for (char c : digits) d = d * base + (IsDigit(c) ? c - '0' : (c | 0x20) - 'a' + 10);
    return Value::Float(neg ? -d : d);
  };
  if (v.starts_with("0o") && AllOf(v.substr(2), IsOctal)) return *parse_int(v.substr(2), 8, false);
  if (v.starts_with("0x") && AllOf(v.substr(2), IsHex)) return *parse_int(v.substr(2), 16, false);
  {
    bool neg = !v.empty() && v[0] == '-';
    std::string_view digits = !v.empty() && (v[0] == '-' || v[0] == '+') ? v.substr(1) : v;
    if (AllOf(digits, IsDigit)) return *parse_int(digits, 10, neg);
  }
  for (std::string_view inf : {".inf", ".Inf", ".INF"}) {
    if (v == inf || (v.size() == inf.size() + 1 && (v[0] == '+' || v[0] == '-') && v.substr(1) == inf)) {
      return Value::Float(v[0] == '-' ? -std::numeric_limits<double>::infinity()
                                      : std::numeric_limits<double>::infinity());
    }
  }
  if (v == ".nan" || v == ".NaN" || v == ".NAN")
    return Value::Float(std::numeric_limits<double>::quiet_NaN());
  if (IsCoreFloat(v)) {
    double d = 0;
    std::string_view f = v[0] == '+' ? v.substr(1) : v;
    auto r = std::from_chars(f.data(), f.data() + f.size(), d);
    if (r.ec == std::errc() || r.ec == std::errc::result_out_of_range) return Value::Float(d);
  }
  return Value::Text(s);
}

Expected<Value> Parse(std::string_view text, const Limits& limits) { return Builder(text, limits).Run(); }

nlohmann::ordered_json ToJson(const Value& v) {
  switch (v.type()) {
    case Value::Type::kNull:
      return nullptr;
    case Value::Type::kText:
      return v.text();
    case Value::Type::kInt:
      return v.integer();
    case Value::Type::kFloat:
      if (!std::isfinite(v.number())) return nullptr;
      return v.number();
    case Value::Type::kBool:
      return v.boolean();
    case Value::Type::kList: {
      nlohmann::ordered_json a = nlohmann::ordered_json::array();
      for (const auto& item : v.items()) a.push_back(ToJson(item));
      return a;
    }
    case Value::Type::kMap: {
      // The keys are distinct already, so members are appended without the object's own
      // (linear) search; only keys of other types can meet a text key once written as text.
      nlohmann::ordered_json o = nlohmann::ordered_json::object();
      auto& members = o.get_ref<nlohmann::ordered_json::object_t&>();
      bool mixed = false;
      for (size_t i = 0; i < v.size(); ++i) mixed = mixed || !v.key(i).is_text();
      std::unordered_map<std::string, size_t> seen;
      for (size_t i = 0; i < v.size(); ++i) {
        const Value& k = v.key(i);
        std::string name = k.is_text() ? k.text() : k.is_null() ? "null" : k.ToString();
        if (mixed) {
          auto [it, fresh] = seen.emplace(name, members.size());
          if (!fresh) {
            (members.begin() + static_cast<std::ptrdiff_t>(it->second))->second = ToJson(v.value(i));
            continue;
          }
        }
        members.emplace_back(std::move(name), ToJson(v.value(i)));
      }
      return o;
    }
  }
  return nullptr;
}

Expected<nlohmann::ordered_json> YamlToJson(std::string_view text, const Limits& limits) {
  auto v = Parse(text, limits);
  if (!v) return std::unexpected(v.error());
  return ToJson(*v);
}

namespace {

// Writes the events of YAML straight as compact JSON text, the text that ToJson and the JSON
// encoder would give, with no tree in between: an alias writes the text of its anchor's value
// again. It gives up on what needs the tree: tags, merge keys, anchors and aliases as keys,
// keys that are not scalars, keys that meet once written as text, and every error (a second
// document and aliases that expand too far among them), which Parse then reports in its own
// words; only more values than it reads at all it refuses itself, since the tree would be built
// nearly whole before it found them.
class JsonTextWriter {
 public:
  JsonTextWriter(std::string_view text, const Limits& limits)
      : text_(text), limits_(limits), alias_limits_(AliasLimitsFor(text, limits)), cursor_(text) {}

  Expected<std::optional<std::string>> Run() {
    yaml_parser_t parser;
    if (!yaml_parser_initialize(&parser)) return std::optional<std::string>();
    yaml_parser_set_input_string(&parser, reinterpret_cast<const unsigned char*>(text_.data()), text_.size());
    out_.reserve(text_.size());
    bool ok = true;
    for (bool done = false; ok && !done;) {
      yaml_event_t event;
      if (!yaml_parser_parse(&parser, &event)) {
        ok = false;
        break;
      }
      // Parse says why.
      ok = !Yaml12Mismatch(parser, event, text_, cursor_) && Handle(event, done);
      yaml_event_delete(&event);
    }
    yaml_parser_delete(&parser);
    if (too_many_) return std::unexpected(*too_many_);
    if (!ok) return std::optional<std::string>();
    if (out_.empty()) out_ = "null";
    return std::optional<std::string>(std::move(out_));
  }

 private:
  struct Frame {
    bool map = false;
    bool first = true;
    bool want_key = true;
    std::size_t keys_from = 0;
    // The keys of a wide map, so that finding a repeated one stays linear.
    std::unique_ptr<std::unordered_set<std::string_view>> index;
    // An anchored list or map: its name, where its text begins, and the counts when it began.
    std::string anchor;
    std::size_t start = 0;
    std::size_t values_at_start = 0;
    std::size_t bytes_at_start = 0;
  };
  // The text an anchor stands for, which an alias writes again, and what it counts.
  struct Anchored {
    std::size_t start = 0;
    std::size_t length = 0;
    std::size_t values = 0;
    std::size_t bytes = 0;
  };
  static constexpr std::size_t kScannedKeys = 16;

  bool AtKey() const { return !stack_.empty() && stack_.back().map && stack_.back().want_key; }

  bool Handle(const yaml_event_t& e, bool& done) {
    switch (e.type) {
      case YAML_STREAM_END_EVENT:
        done = true;
        return true;
      case YAML_DOCUMENT_START_EVENT:
        return documents_++ == 0;
      case YAML_SCALAR_EVENT: {
        if (e.data.scalar.tag || !CountOwn(e.start_mark)) return false;
        std::string_view s(reinterpret_cast<const char*>(e.data.scalar.value), e.data.scalar.length);
        const bool plain = e.data.scalar.style == YAML_PLAIN_SCALAR_STYLE;
        if (AtKey()) return !e.data.scalar.anchor && Key(s, plain);
        Separator();
        const std::size_t start = out_.size();
        std::size_t bytes = 0;
        if (!Scalar(s, plain, bytes)) return false;
        bytes_ += bytes;
        if (e.data.scalar.anchor) {
          anchors_[reinterpret_cast<const char*>(e.data.scalar.anchor)] =
              Anchored{start, out_.size() - start, 1, bytes};
        }
        Wrote();
        return true;
      }
      case YAML_SEQUENCE_START_EVENT:
      case YAML_MAPPING_START_EVENT: {
        const bool map = e.type == YAML_MAPPING_START_EVENT;
        const yaml_char_t* anchor = map ? e.data.mapping_start.anchor : e.data.sequence_start.anchor;
        const yaml_char_t* tag = map ? e.data.mapping_start.tag : e.data.sequence_start.tag;
        if (tag || stack_.size() >= limits_.max_depth || !CountOwn(e.start_mark) || AtKey()) return false;
        Separator();
        Frame f;
        f.map = map;
        f.keys_from = keys_.size();
        if (anchor) {
          f.anchor = reinterpret_cast<const char*>(anchor);
          f.start = out_.size();
          f.values_at_start = values_ - 1;
          f.bytes_at_start = bytes_;
        }
        out_.push_back(map ? '{' : '[');
        stack_.push_back(std::move(f));
        return true;
      }
      case YAML_SEQUENCE_END_EVENT:
      case YAML_MAPPING_END_EVENT: {
        Frame& f = stack_.back();
        out_.push_back(f.map ? '}' : ']');
        if (!f.anchor.empty()) {
          anchors_[f.anchor] =
              Anchored{f.start, out_.size() - f.start, values_ - f.values_at_start, bytes_ - f.bytes_at_start};
        }
        keys_.resize(f.keys_from);
        stack_.pop_back();
        Wrote();
        return true;
      }
      case YAML_ALIAS_EVENT: {
        // The anchored value's text again; an alias as a key, an unknown one or too many are
        // left to the tree, which says what is wrong.
        if (AtKey()) return false;
        auto it = anchors_.find(reinterpret_cast<const char*>(e.data.alias.anchor));
        if (it == anchors_.end()) return false;
        const Anchored a = it->second;
        alias_values_ += a.values;
        alias_bytes_ += a.bytes;
        if (alias_values_ > alias_limits_.values || alias_bytes_ > alias_limits_.bytes) return false;
        values_ += a.values;
        bytes_ += a.bytes;
        Separator();
        out_.reserve(out_.size() + a.length);
        out_.append(out_, a.start, a.length);
        Wrote();
        return true;
      }
      default:
        return true;
    }
  }

  // Counts one value the text writes; past the bound the text is refused here, as the tree
  // would refuse it after building most of itself.
  bool CountOwn(const yaml_mark_t& mark) {
    ++values_;
    if (++own_values_ <= limits_.max_streamed_values) return true;
    too_many_ = TooManyValues(mark, limits_.max_streamed_values);
    return false;
  }

  void Separator() {
    if (stack_.empty()) return;
    Frame& f = stack_.back();
    if (!f.map && !f.first) out_.push_back(',');
  }
  void Wrote() {
    if (stack_.empty()) return;
    Frame& f = stack_.back();
    f.first = false;
    if (f.map) f.want_key = true;
  }

  bool Key(std::string_view s, bool plain) {
    Frame& f = stack_.back();
    if (plain && s == "<<") return false;  // a merge key
    std::string quoted;
    if (plain && MayBeTyped(s)) {
      const Value typed = TypePlainScalar(std::string(s));
      json::AppendQuotedString(quoted, typed.is_text() ? typed.text() : typed.is_null() ? "null" : typed.ToString());
      if (typed.is_text()) bytes_ += typed.text().size();
    } else {
      json::AppendQuotedString(quoted, s);
      bytes_ += s.size();
    }
    const std::size_t count = keys_.size() - f.keys_from;
    if (f.index) {
      if (f.index->contains(quoted)) return false;
    } else {
      for (std::size_t i = f.keys_from; i < keys_.size(); ++i) {
        if (keys_[i] == quoted) return false;
      }
    }
    if (!f.first) out_.push_back(',');
    out_ += quoted;
    out_.push_back(':');
    keys_.push_back(std::move(quoted));
    if (f.index) {
      f.index->insert(keys_.back());
    } else if (count + 1 >= kScannedKeys) {
      f.index = std::make_unique<std::unordered_set<std::string_view>>();
      for (std::size_t i = f.keys_from; i < keys_.size(); ++i) f.index->insert(keys_[i]);
    }
    f.want_key = false;
    return true;
  }

  // Whether a plain scalar could be anything but text by the core schema.
  static bool MayBeTyped(std::string_view s) {
    return s.empty() || std::string_view("~nNtTfF0123456789+-.").find(s.front()) != std::string_view::npos;
  }

  // Writes the scalar; `text_bytes` is the length of its text when it is one.
  bool Scalar(std::string_view s, bool plain, std::size_t& text_bytes) {
    if (!plain || !MayBeTyped(s)) {
      json::AppendQuotedString(out_, s);
      text_bytes = s.size();
      return true;
    }
    const Value v = TypePlainScalar(std::string(s));
    switch (v.type()) {
      case Value::Type::kNull:
        out_ += "null";
        return true;
      case Value::Type::kBool:
        out_ += v.boolean() ? "true" : "false";
        return true;
      case Value::Type::kInt:
        out_ += std::to_string(v.integer());
        return true;
      case Value::Type::kFloat: {
        if (!std::isfinite(v.number())) {
          out_ += "null";
          return true;
        }
        auto text = json::FormatNumber(v.number());
        if (!text) return false;
        out_ += *text;
        return true;
      }
      default:
        json::AppendQuotedString(out_, v.text());
        text_bytes = v.text().size();
        return true;
    }
  }

  std::string_view text_;
  Limits limits_;
  AliasLimits alias_limits_;
  MarkCursor cursor_;
  std::string out_;
  std::vector<Frame> stack_;
  // The keys of the open maps as written, innermost last; a deque keeps them in place.
  std::deque<std::string> keys_;
  std::unordered_map<std::string, Anchored> anchors_;
  std::optional<Error> too_many_;
  std::size_t documents_ = 0;
  // As the tree counts them: every value and byte of scalar text, those the text writes itself
  // and those aliases repeat.
  std::size_t values_ = 0;
  std::size_t bytes_ = 0;
  std::size_t own_values_ = 0;
  std::size_t alias_values_ = 0;
  std::size_t alias_bytes_ = 0;
};

}  // namespace

Expected<std::optional<std::string>> PlainJsonText(std::string_view text, const Limits& limits) {
  return JsonTextWriter(text, limits).Run();
}

namespace {

// Printable ASCII: what Emit writes as it stands in a plain or double-quoted scalar.
bool IsPlainAscii(std::string_view s) {
  for (char c : s) {
    if (c < 0x20 || c > 0x7e) return false;
  }
  return true;
}

// Bytes of a plain token by what they may mean: 0 nothing, 1 maybe syntax with the next byte
// (": ", " #"), 2 not written plain as they stand (controls, DEL, bytes outside ASCII).
struct PlainBytes {
  unsigned char of[256] = {};
  constexpr PlainBytes() {
    for (int c = 0; c < 256; ++c) of[c] = c < 0x20 || c > 0x7e ? 2 : 0;
    of[static_cast<unsigned char>(':')] = 1;
    of[static_cast<unsigned char>(' ')] = 1;
  }
};
constexpr PlainBytes kPlainBytes;

// A text that Emit surely writes plain, told without typing it: it starts with a letter, is none
// of the words read as null or booleans (or by older readers as yes and no), and holds nothing
// a reader takes for syntax. Most texts of a settings file are such.
bool SurelyPlainText(std::string_view s) {
  if (s.empty() || s.back() == ' ' || s.back() == ':') return false;
  const char first = s.front();
  if (!((first >= 'a' && first <= 'z') || (first >= 'A' && first <= 'Z'))) return false;
  if (s.size() <= 5 && std::string_view("nNtTfFyYoO").find(first) != std::string_view::npos) {
    std::string lower = ascii::Lower(s);
    for (std::string_view word : {"null", "true", "false", "yes", "no", "on", "off", "y", "n"}) {
      if (lower == word) return false;
    }
  }
  for (size_t i = 1; i < s.size(); ++i) {
    const unsigned char kind = kPlainBytes.of[static_cast<unsigned char>(s[i])];
    if (kind == 0) continue;
    if (kind == 2 || (i + 1 < s.size() && s[i + 1] == (s[i] == ':' ? ' ' : '#'))) return false;
  }
  return true;
}

}  // namespace

std::optional<Value> ReadEmittedScalar(std::string_view token) {
  if (token.empty()) return std::nullopt;
  if (token.front() == '"') {
    if (token.size() < 2 || token.back() != '"') return std::nullopt;
    std::string_view inner = token.substr(1, token.size() - 2);
    if (IsPlainAscii(inner) && inner.find_first_of("\\\"") == std::string_view::npos) {
      // Emit quotes a text that starts with a digit whatever else it holds.
      if (!inner.empty() && IsDigit(inner.front())) return Value::Text(std::string(inner));
      std::string text(inner);
      if (!NeedsDoubleQuotes(text)) return std::nullopt;
      return Value::Text(std::move(text));
    }
    // Escapes or other characters: read as the reader reads it, and kept only when Emit writes
    // that text so.
    auto read = Parse(token);
    if (!read || !read->is_text() || Emit(*read) != std::string(token) + "\n") return std::nullopt;
    return std::move(*read);
  }
  if (SurelyPlainText(token)) return Value::Text(std::string(token));
  std::string text(token);
  Value typed = TypePlainScalar(text);
  std::string written;
  switch (typed.type()) {
    case Value::Type::kNull:
      written = "null";
      break;
    case Value::Type::kBool:
      written = typed.boolean() ? "true" : "false";
      break;
    case Value::Type::kInt:
      written = std::to_string(typed.integer());
      break;
    case Value::Type::kFloat:
      written = FloatText(typed.number());
      break;
    case Value::Type::kText:
      if (!IsUtf8(text) || NeedsDoubleQuotes(text)) return std::nullopt;
      return typed;
    default:
      return std::nullopt;
  }
  if (written != token) return std::nullopt;
  return typed;
}

EmittedScalar KindOfEmittedScalar(std::string_view token, std::optional<std::string_view>* text) {
  if (token.empty()) return EmittedScalar::kNone;
  if (token.front() == '"') {
    if (token.size() < 2 || token.back() != '"') return EmittedScalar::kNone;
    std::string_view inner = token.substr(1, token.size() - 2);
    if (IsPlainAscii(inner) && inner.find_first_of("\\\"") == std::string_view::npos) {
      // Emit quotes a text that starts with a digit whatever else it holds.
      if ((inner.empty() || !IsDigit(inner.front())) && !NeedsDoubleQuotes(std::string(inner)))
        return EmittedScalar::kNone;
      if (text) *text = inner;
      return EmittedScalar::kText;
    }
    return ReadEmittedScalar(token) ? EmittedScalar::kText : EmittedScalar::kNone;
  }
  if (!SurelyPlainText(token)) {
    auto v = ReadEmittedScalar(token);
    if (!v) return EmittedScalar::kNone;
    if (!v->is_text()) return EmittedScalar::kOther;
  }
  if (text) *text = token;
  return EmittedScalar::kText;
}

std::string Emit(const Value& v) {
  auto text = Writer().Document(v);
  // Every text is valid for the emitter (not UTF-8 goes as !!binary), so it fails only when
  // out of memory; an empty document then reads back as nothing rather than as half a value.
  if (!text) return "null\n";
  std::string s = std::move(*text);
  if (s.empty() || s.back() != '\n') s.push_back('\n');
  return s;
}

}  // namespace kivo::yaml
