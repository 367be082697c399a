/*
 * Turns command-line arguments into typed values held by flags, and renders the help text for
 * those flags. Parsing takes arguments from the front, finds the flag by long name or single
 * letter, and hands the text to that flag's value object, which does its own conversion; the typed
 * getters later read the result back out. A flag set keeps shared owners in definition order plus
 * a name index of raw pointers to the same flags, so the two must be changed together. Flags have
 * to be defined or added before parsing, since a name that is not found is either an error or kept
 * as a plain argument.
 */
#include "platform/cli/flag.h"

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <ostream>

#include "platform/ascii/ascii.h"
#include "platform/errors/kinds.h"
#include "platform/gofmt/gofmt.h"

namespace kivo::cli {

namespace {
// Hands each flag set its serial; never reset, so no serial comes round again.
std::atomic<std::uint64_t> g_flag_sets{0};
}  // namespace

// fetch_add returns the old count, so the first set gets serial 1. Relaxed ordering is enough
// because only the uniqueness of the number matters, not its order against other memory.
FlagSet::FlagSet(std::string name)
    : name_(std::move(name)), serial_(g_flag_sets.fetch_add(1, std::memory_order_relaxed) + 1) {}

// The result points at the flag's own list, so a later SetAnnotation for the same key changes what
// the caller sees. Null means the key is absent, which differs from a key present with an empty
// list.
const std::vector<std::string>* Flag::Annotation(std::string_view key) const {
  for (const auto& [k, v] : Annotations) {
    if (k == key) return &v;
  }
  return nullptr;
}

// Replacing in place keeps each key unique, which Annotation relies on because it stops at the
// first match.
void Flag::SetAnnotation(std::string key, std::vector<std::string> values) {
  for (auto& [k, v] : Annotations) {
    if (k == key) {
      v = std::move(values);
      return;
    }
  }
  Annotations.emplace_back(std::move(key), std::move(values));
}

namespace {

// Callers pass the text as the user typed it, not the remainder after a sign or base prefix was
// removed, so the message shows the whole input.
std::string SyntaxError(std::string_view fn, std::string_view text) {
  return fmt::format("strconv.{}: parsing {}: invalid syntax", fn, gofmt::Quote(text));
}
std::string RangeError(std::string_view fn, std::string_view text) {
  return fmt::format("strconv.{}: parsing {}: value out of range", fn, gofmt::Quote(text));
}

// Underscores must separate digits (or follow a base prefix), as in the language's literals.
bool UnderscoreOK(std::string_view s) {
  // Remembers the kind of the last character: '^' at the start, '0' for a digit or base prefix,
  // '_' for an underscore, '!' for anything else. An underscore is accepted only after '0', so
  // "1_000" and "0x_1f" pass while "_1" and "1__2" fail.
  char saw = '^';
  std::size_t i = 0;
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) s.remove_prefix(1);
  bool hex = false;
  if (s.size() >= 2 && s[0] == '0') {
    char c = static_cast<char>(s[1] | 0x20);
    if (c == 'x' || c == 'o' || c == 'b') {
      // Letters a to f count as digits only after a 0x prefix.
      hex = c == 'x';
      i = 2;
      saw = '0';
    }
  }
  for (; i < s.size(); ++i) {
    char c = s[i];
    if ((c >= '0' && c <= '9') || (hex && ((c | 0x20) >= 'a' && (c | 0x20) <= 'f'))) {
      saw = '0';
      continue;
    }
    if (c == '_') {
      if (saw != '0') return false;
      saw = '_';
      continue;
    }
    // An underscore must also be followed by a digit; the final return applies the same rule to
    // one at the end of the text.
    if (saw == '_') return false;
    saw = '!';
  }
  return saw != '_';
}

class BoolValue final : public Value {
 public:
  explicit BoolValue(bool v) : v_(v) {}
  std::string String() const override { return v_ ? "true" : "false"; }
  // The value is assigned only after parsing succeeds, so bad text leaves the previous one in
  // place. The int value works the same way.
  Status Set(std::string_view text) override {
    auto b = ParseBool(text);
    if (!b) return std::unexpected(b.error());
    v_ = *b;
    return {};
  }
  std::string Type() const override { return "bool"; }
  // Public so that the typed getters can read it directly once ValueAs has found the concrete
  // class.
  bool v_;
};

class IntValue final : public Value {
 public:
  explicit IntValue(int64_t v) : v_(v) {}
  std::string String() const override { return std::to_string(v_); }
  Status Set(std::string_view text) override {
    auto n = ParseInt(text);
    if (!n) return std::unexpected(n.error());
    v_ = *n;
    return {};
  }
  std::string Type() const override { return "int"; }
  int64_t v_;
};

class StringValue final : public Value {
 public:
  explicit StringValue(std::string v) : v_(std::move(v)) {}
  std::string String() const override { return v_; }
  Status Set(std::string_view text) override {
    v_ = std::string(text);
    return {};
  }
  std::string Type() const override { return "string"; }
  std::string v_;
};

// Each occurrence is one CSV record; the first occurrence replaces the default, later ones append.
class StringSliceValue final : public Value, public SliceValue {
 public:
  explicit StringSliceValue(std::vector<std::string> v) : v_(std::move(v)) {}
  std::string String() const override { return "[" + WriteCSVRecord(v_) + "]"; }
  Status Set(std::string_view text) override {
    // Parsing comes before the clear below, so a malformed record leaves the default or the
    // earlier elements intact.
    auto fields = ReadCSVRecord(text);
    if (!fields) return std::unexpected(fields.error());
    // With default [a], setting "b,c" and then "d" leaves b, c, d. Setting an empty text first
    // yields no fields, so it just empties the list.
    if (!changed_) v_.clear();
    v_.insert(v_.end(), fields->begin(), fields->end());
    changed_ = true;
    return {};
  }
  std::string Type() const override { return "stringSlice"; }
  std::vector<std::string> GetSlice() const override { return v_; }
  std::vector<std::string> v_;
  bool changed_ = false;
};

// Each occurrence is one element, taken as it is.
class StringArrayValue final : public Value, public SliceValue {
 public:
  explicit StringArrayValue(std::vector<std::string> v) : v_(std::move(v)) {}
  std::string String() const override { return "[" + WriteCSVRecord(v_) + "]"; }
  Status Set(std::string_view text) override {
    if (!changed_) v_.clear();
    // No splitting happens here: "a,b" stays one element, and an empty text adds one empty
    // element.
    v_.emplace_back(text);
    changed_ = true;
    return {};
  }
  std::string Type() const override { return "stringArray"; }
  std::vector<std::string> GetSlice() const override { return v_; }
  std::vector<std::string> v_;
  bool changed_ = false;
};

// Holds key=value pairs. It also offers them as a slice, which is why GetStringSlice has to
// exclude this type by name.
class StringToStringValue final : public Value, public SliceValue {
 public:
  explicit StringToStringValue(std::map<std::string, std::string> v) : v_(std::move(v)) {}
  std::string String() const override {
    std::vector<std::string> records;
    // The map iterates in key order, so the text is the same whatever order the pairs were set in.
    for (const auto& [k, v] : v_) records.push_back(k + "=" + v);
    return "[" + WriteCSVRecord(records) + "]";
  }
  Status Set(std::string_view text) override {
    std::vector<std::string> pairs;
    // The number of '=' signs picks the reading. With exactly one, the whole text is a single pair
    // and commas belong to the value: "a=1,2" maps a to "1,2". With more, the text is a CSV
    // record, so "a=1,b=2" gives two pairs.
    auto n = std::count(text.begin(), text.end(), '=');
    if (n == 0) return errors::Fail(std::string(text) + " must be formatted as key=value");
    if (n == 1) {
      // This path bypasses the CSV reader, so quotes wrapped around the whole pair are stripped
      // here.
      std::string_view t = text;
      while (!t.empty() && t.front() == '"') t.remove_prefix(1);
      while (!t.empty() && t.back() == '"') t.remove_suffix(1);
      pairs.emplace_back(t);
    } else {
      auto fields = ReadCSVRecord(text);
      if (!fields) return std::unexpected(fields.error());
      pairs = std::move(*fields);
    }
    // Pairs are collected aside first, so one malformed pair rejects the whole text without
    // touching v_.
    std::map<std::string, std::string> out;
    for (const auto& pair : pairs) {
      auto eq = pair.find('=');
      if (eq == std::string::npos) return errors::Fail(pair + " must be formatted as key=value");
      // The split is at the first '=', so "a=b=c" maps a to "b=c". When a key repeats within one
      // text, the last pair wins.
      out[pair.substr(0, eq)] = pair.substr(eq + 1);
    }
    if (!changed_) {
      v_ = std::move(out);
    } else {
      // Later occurrences merge: a repeated key takes the new value and other keys stay.
      for (auto& [k, v] : out) v_[k] = v;
    }
    changed_ = true;
    return {};
  }
  std::string Type() const override { return "stringToString"; }
  std::vector<std::string> GetSlice() const override {
    std::vector<std::string> out;
    for (const auto& [k, v] : v_) out.push_back(k + "=" + v);
    return out;
  }
  std::map<std::string, std::string> v_;
  bool changed_ = false;
};

// Decides whether the help text leaves out the "(default ...)" part. It looks at DefValue,
// recorded at definition, so the answer does not change when the flag is set.
bool DefaultIsZeroValue(const Flag& f) {
  // The built-in kinds know their own zero. Any other value only names a kind through Type (an
  // option of type "int" prints as "" until it is set), so its default is judged by its text.
  const Value* v = f.Value.get();
  if (dynamic_cast<const BoolValue*>(v)) return f.DefValue == "false";
  if (dynamic_cast<const IntValue*>(v)) return f.DefValue == "0";
  // Returning here keeps strings away from the text test at the end: a string flag whose default
  // is "0" is not zero and still shows its default.
  if (dynamic_cast<const StringValue*>(v)) return f.DefValue.empty();
  if (dynamic_cast<const StringSliceValue*>(v) || dynamic_cast<const StringArrayValue*>(v))
    return f.DefValue == "[]";
  return f.DefValue == "false" || f.DefValue == "<nil>" || f.DefValue.empty() || f.DefValue == "0";
}

}  // namespace

// Only these exact spellings count; mixed forms such as "tRUE", or words such as "yes", are syntax
// errors.
Expected<bool> ParseBool(std::string_view s) {
  if (s == "1" || s == "t" || s == "T" || s == "TRUE" || s == "true" || s == "True") return true;
  if (s == "0" || s == "f" || s == "F" || s == "FALSE" || s == "false" || s == "False") return false;
  return errors::Fail(SyntaxError("ParseBool", s));
}

// Reads the sign, then the base from the prefix, then gathers the magnitude unsigned and applies
// the sign last. Thus "0x1F" gives 31, "0b101" gives 5 and "-017" gives -15.
Expected<int64_t> ParseInt(std::string_view text) {
  std::string_view s = text;
  if (s.empty()) return errors::Fail(SyntaxError("ParseInt", text));
  bool neg = false;
  if (s[0] == '+' || s[0] == '-') {
    neg = s[0] == '-';
    s.remove_prefix(1);
  }
  int base = 10;
  if (s.size() >= 1 && s[0] == '0') {
    // Requiring three characters means a bare "0x" is not taken as a prefix. It falls to the octal
    // branch, where 'x' is no valid digit, and ends as a syntax error.
    if (s.size() >= 3 && (s[1] | 0x20) == 'x') {
      base = 16;
      s.remove_prefix(2);
    } else if (s.size() >= 3 && (s[1] | 0x20) == 'o') {
      base = 8;
      s.remove_prefix(2);
    } else if (s.size() >= 3 && (s[1] | 0x20) == 'b') {
      base = 2;
      s.remove_prefix(2);
    } else if (s.size() > 1) {
      // A leading zero with more text behind it means octal, so "010" is 8 and "08" fails; a lone
      // "0" stays decimal.
      base = 8;
      s.remove_prefix(1);
    }
  }
  // Reached with nothing left when the text is only a sign.
  if (s.empty()) return errors::Fail(SyntaxError("ParseInt", text));
  bool underscores = false;
  uint64_t n = 0;
  // The negative side reaches one further: 2^63 is allowed as a magnitude after '-', but only 2^63
  // - 1 without it.
  const uint64_t limit = neg ? (uint64_t{1} << 63) : (uint64_t{1} << 63) - 1;
  // Overflow is noted rather than returned at once, so the remaining characters are still checked
  // and a bad digit later on is reported as a syntax error instead of a range error.
  bool overflow = false;
  for (char c : s) {
    int d;
    if (c == '_') {
      underscores = true;
      continue;
    }
    if (c >= '0' && c <= '9') {
      d = c - '0';
    } else if ((c | 0x20) >= 'a' && (c | 0x20) <= 'z') {
      d = (c | 0x20) - 'a' + 10;
    } else {
      return errors::Fail(SyntaxError("ParseInt", text));
    }
    // Letters were mapped to 10 through 35 without regard to the base, so this is where '8' in
    // octal or 'g' in hex is refused.
    if (d >= base) return errors::Fail(SyntaxError("ParseInt", text));
    if (!overflow) {
      // The limit test is rearranged so that nothing can wrap. For base 10 and a positive limit
      // ending in 807, a final digit 7 allows n up to 922337203685477580, while a digit 8 allows
      // only 922337203685477579, so 9223372036854775808 is caught.
      if (n > (limit - static_cast<uint64_t>(d)) / static_cast<uint64_t>(base)) {
        overflow = true;
      } else {
        n = n * static_cast<uint64_t>(base) + static_cast<uint64_t>(d);
      }
    }
  }
  // Checks the original text, because placement depends on the sign and prefix that were removed
  // from s. It runs before the overflow test so that misplaced underscores are reported as syntax.
  if (underscores && !UnderscoreOK(text)) return errors::Fail(SyntaxError("ParseInt", text));
  if (overflow) return errors::Fail(RangeError("ParseInt", text));
  // A magnitude of 2^63 has no positive int64_t counterpart, so negating it after the cast would
  // overflow; it is returned as INT64_MIN directly.
  if (neg) return n == (uint64_t{1} << 63) ? INT64_MIN : -static_cast<int64_t>(n);
  return static_cast<int64_t>(n);
}

Expected<double> ParseFloat(std::string_view text) {
  std::string s;
  for (char c : text) {
    if (c != '_') s.push_back(c);
  }
  const std::string lower = ascii::Lower(s);
  std::string_view l = lower;
  bool neg = false;
  if (!l.empty() && (l[0] == '+' || l[0] == '-')) {
    neg = l[0] == '-';
    l.remove_prefix(1);
  }
  // The special names are matched without regard to case and return before strtod is tried.
  if (l == "inf" || l == "infinity") return neg ? -HUGE_VAL : HUGE_VAL;
  if (l == "nan") return std::nan("");
  // For an empty string strtod converts nothing and its end pointer equals the end of the text, so
  // the check below would pass and give 0.
  if (s.empty()) return errors::Fail(SyntaxError("ParseFloat", text));
  char* end = nullptr;
  // strtod sets errno on a range error but never clears it, so an old ERANGE would otherwise be
  // mistaken for a new one.
  errno = 0;
  double v = std::strtod(s.c_str(), &end);
  // strtod stops at the first character it cannot use, so "1.5x" is caught by the end pointer
  // falling short.
  if (end != s.c_str() + s.size()) return errors::Fail(SyntaxError("ParseFloat", text));
  // ERANGE can also signal underflow. Only an infinite result is refused, so "1e999" fails while
  // "1e-999" returns the tiny or zero value.
  if (errno == ERANGE && std::isinf(v)) return errors::Fail(RangeError("ParseFloat", text));
  return v;
}

std::unique_ptr<Value> NewBoolValue(bool def) { return std::make_unique<BoolValue>(def); }
std::unique_ptr<Value> NewIntValue(int64_t def) { return std::make_unique<IntValue>(def); }
std::unique_ptr<Value> NewStringValue(std::string def) {
  return std::make_unique<StringValue>(std::move(def));
}
std::unique_ptr<Value> NewStringSliceValue(std::vector<std::string> def) {
  return std::make_unique<StringSliceValue>(std::move(def));
}
std::unique_ptr<Value> NewStringArrayValue(std::vector<std::string> def) {
  return std::make_unique<StringArrayValue>(std::move(def));
}
std::unique_ptr<Value> NewStringToStringValue(std::map<std::string, std::string> def) {
  return std::make_unique<StringToStringValue>(std::move(def));
}

// Takes ownership of the value, which must not be null, and returns a pointer that the set keeps
// alive. The typed helpers below differ only in the value object they create.
Flag* FlagSet::VarP(std::unique_ptr<Value> value, std::string name, std::string shorthand,
                    std::string usage) {
  auto f = std::make_shared<Flag>();
  f->Name = std::move(name);
  f->Shorthand = std::move(shorthand);
  f->Usage = std::move(usage);
  // Must be taken before anything sets the value, since the help text shows it as the default.
  f->DefValue = value->String();
  // Lets a bool flag stand alone, as in "--verbose", without taking the next argument as its
  // value. The test is on the type name, so other value classes calling themselves "bool" get it
  // too.
  if (value->Type() == "bool") f->NoOptDefVal = "true";
  f->Value = std::move(value);
  Flag* raw = f.get();
  // On a repeated name the new flag and its value are discarded, and the caller gets the earlier
  // flag, whose type and default may differ.
  if (by_name_.contains(raw->Name)) {
    // Redefinition is a programming error; keep the first so lookups stay stable.
    return by_name_.find(raw->Name)->second;
  }
  by_name_.emplace(raw->Name, raw);
  order_.push_back(std::move(f));
  return raw;
}

Flag* FlagSet::BoolP(std::string name, std::string shorthand, bool def, std::string usage) {
  return VarP(NewBoolValue(def), std::move(name), std::move(shorthand), std::move(usage));
}
Flag* FlagSet::IntP(std::string name, std::string shorthand, int64_t def, std::string usage) {
  return VarP(NewIntValue(def), std::move(name), std::move(shorthand), std::move(usage));
}
Flag* FlagSet::StringP(std::string name, std::string shorthand, std::string def, std::string usage) {
  return VarP(NewStringValue(std::move(def)), std::move(name), std::move(shorthand), std::move(usage));
}
Flag* FlagSet::StringSliceP(std::string name, std::string shorthand, std::vector<std::string> def,
                            std::string usage) {
  return VarP(NewStringSliceValue(std::move(def)), std::move(name), std::move(shorthand), std::move(usage));
}
Flag* FlagSet::StringArrayP(std::string name, std::string shorthand, std::vector<std::string> def,
                            std::string usage) {
  return VarP(NewStringArrayValue(std::move(def)), std::move(name), std::move(shorthand), std::move(usage));
}
Flag* FlagSet::StringToStringP(std::string name, std::string shorthand,
                               std::map<std::string, std::string> def, std::string usage) {
  return VarP(NewStringToStringValue(std::move(def)), std::move(name), std::move(shorthand),
              std::move(usage));
}

// The flag is shared, not copied: setting it through one set shows in every set that holds it,
// Changed included. A null flag or a name already present is ignored.
void FlagSet::AddFlag(std::shared_ptr<Flag> flag) {
  if (!flag || by_name_.contains(flag->Name)) return;
  // The raw pointer is read before the move on the next line empties the shared_ptr.
  by_name_.emplace(flag->Name, flag.get());
  order_.push_back(std::move(flag));
}

void FlagSet::AddFlagSet(const FlagSet& other) {
  for (const auto& f : other.order_) AddFlag(f);
}

Flag* FlagSet::Lookup(std::string_view name) const {
  auto it = by_name_.find(name);
  return it == by_name_.end() ? nullptr : it->second;
}

Flag* FlagSet::ShorthandLookup(std::string_view shorthand) const {
  // Flags without a shorthand store an empty one, so an empty query would otherwise match the
  // first of them.
  if (shorthand.empty()) return nullptr;
  for (const auto& f : order_) {
    if (f->Shorthand == shorthand) return f.get();
  }
  return nullptr;
}

// Scans order_ because by_name_ holds raw pointers, which cannot hand out shared ownership.
std::shared_ptr<Flag> FlagSet::Shared(std::string_view name) const {
  for (const auto& f : order_) {
    if (f->Name == name) return f;
  }
  return nullptr;
}

namespace {
Error NoSuchFlag(std::string_view name) { return Error(fmt::format("flag {:?} does not exist", name)); }
}  // namespace

// Sets a flag from code rather than from arguments: the value's own error is returned unwrapped
// and no deprecation notice is written. Changed is set only when the value accepted the text.
Status FlagSet::Set(std::string_view name, std::string_view value) {
  Flag* f = Lookup(name);
  if (!f) return std::unexpected(Error(fmt::format("no such flag -{}", name)));
  if (auto s = f->Value->Set(value); !s) return s;
  f->Changed = true;
  return {};
}

Status FlagSet::MarkHidden(std::string_view name) {
  Flag* f = Lookup(name);
  if (!f) return std::unexpected(NoSuchFlag(name));
  f->Hidden = true;
  return {};
}

Status FlagSet::MarkDeprecated(std::string_view name, std::string message) {
  Flag* f = Lookup(name);
  if (!f) return std::unexpected(NoSuchFlag(name));
  // An empty Deprecated is how the rest of the code recognises a flag that is not deprecated, so
  // an empty message could not take effect.
  if (message.empty()) return errors::Fail(fmt::format("deprecated message for flag {:?} must be set", name));
  f->Deprecated = std::move(message);
  // The flag leaves the help text but still parses, with a notice on each use.
  f->Hidden = true;
  return {};
}

Status FlagSet::SetAnnotation(std::string_view name, std::string key, std::vector<std::string> values) {
  Flag* f = Lookup(name);
  if (!f) return std::unexpected(NoSuchFlag(name));
  f->SetAnnotation(std::move(key), std::move(values));
  return {};
}

namespace {
// Common path of the typed getters. The type name is compared before the cast so that the error
// can name both the wanted and the actual type. The pointer returned stays owned by the flag.
template <typename T>
const T* ValueAs(const FlagSet& fs, std::string_view name, std::string_view type, Error& err) {
  Flag* f = fs.Lookup(name);
  if (!f) {
    err = Error(fmt::format("flag accessed but not defined: {}", name));
    return nullptr;
  }
  if (f->Value->Type() != type) {
    err = Error(fmt::format("trying to get {} value of flag of type {}", type, f->Value->Type()));
    return nullptr;
  }
  return dynamic_cast<const T*>(f->Value.get());
}
}  // namespace

Expected<bool> FlagSet::GetBool(std::string_view name) const {
  Error err;
  const auto* v = ValueAs<BoolValue>(*this, name, "bool", err);
  if (!v) return std::unexpected(err);
  return v->v_;
}
Expected<int64_t> FlagSet::GetInt(std::string_view name) const {
  Error err;
  const auto* v = ValueAs<IntValue>(*this, name, "int", err);
  if (!v) return std::unexpected(err);
  return v->v_;
}
Expected<std::string> FlagSet::GetString(std::string_view name) const {
  Error err;
  const auto* v = ValueAs<StringValue>(*this, name, "string", err);
  if (!v) return std::unexpected(err);
  return v->v_;
}
// Works through SliceValue rather than one concrete class, so it serves both stringSlice and
// stringArray flags.
Expected<std::vector<std::string>> FlagSet::GetStringSlice(std::string_view name) const {
  Flag* f = Lookup(name);
  if (!f) return errors::Fail(fmt::format("flag accessed but not defined: {}", name));
  const auto* s = dynamic_cast<const SliceValue*>(f->Value.get());
  if (!s || f->Value->Type() == "stringToString") {
    return errors::Fail(fmt::format("trying to get stringSlice value of flag of type {}", f->Value->Type()));
  }
  return s->GetSlice();
}
Expected<std::map<std::string, std::string>> FlagSet::GetStringToString(std::string_view name) const {
  Error err;
  const auto* v = ValueAs<StringToStringValue>(*this, name, "stringToString", err);
  if (!v) return std::unexpected(err);
  return v->v_;
}

// Both the long and the short form end here, so the text check, the wrapped error and the
// deprecation notice are the same for each.
Status FlagSet::SetFlag(Flag& flag, std::string_view value, std::ostream& notices) {
  Status s = flag.TextOnly && !gofmt::ValidUTF8(value) ? errors::Fail("the value is not valid UTF-8")
                                                       : flag.Value->Set(value);
  if (!s) {
    // Names the flag in both forms when it has a shorthand, for example "-o, --output".
    std::string flag_name = !flag.Shorthand.empty()
                                ? fmt::format("-{}, --{}", flag.Shorthand, flag.Name)
                                : fmt::format("--{}", flag.Name);
    return errors::Fail(fmt::format("invalid argument {} for {} flag: {}", gofmt::Quote(value),
                                    gofmt::Quote(flag_name), s.error().message()));
  }
  if (!flag.Changed) flag.Changed = true;
  if (!flag.Deprecated.empty())
    notices << "Flag --" << flag.Name << " has been deprecated, " << flag.Deprecated << "\n";
  return {};
}

// Expects arg to start with "--" and to be longer than that, since Parse handles the bare "--"
// itself. May take the flag's value from the front of rest.
Status FlagSet::ParseLong(const std::string& arg, std::vector<std::string>& rest, std::ostream& notices) {
  std::string_view name = std::string_view(arg).substr(2);
  if (name.empty() || name[0] == '-' || name[0] == '=') return errors::Fail("bad flag syntax: " + arg);
  std::string_view value;
  bool has_value = false;
  if (auto eq = name.find('='); eq != std::string_view::npos) {
    value = name.substr(eq + 1);
    name = name.substr(0, eq);
    // Kept apart from the value so that "--name=" sets an empty text instead of taking the next
    // argument. Only the first '=' splits, so "--set=a=b" passes "a=b".
    has_value = true;
  }
  Flag* f = Lookup(name);
  if (!f) {
    // Checked only after the lookup fails, so a set that defines its own "help" flag handles it
    // like any other.
    if (name == "help")
      return std::unexpected(
          errors::Error::Kind("flag: help requested", std::string(errors::kHelpRequested)));
    if (UnknownFlagsAllowed) {
      // Only this argument is kept. A value following it separately is then parsed on its own and,
      // if it has no dash, lands in args_ as well.
      args_.push_back(arg);
      return {};
    }
    return errors::Fail(fmt::format("unknown flag: --{}", name));
  }
  if (has_value) return SetFlag(*f, value, notices);
  // Comes before taking from rest, so "--verbose false" sets true and leaves "false" as a plain
  // argument; only "--verbose=false" turns it off.
  if (!f->NoOptDefVal.empty()) return SetFlag(*f, f->NoOptDefVal, notices);
  if (!rest.empty()) {
    // The next argument is taken whatever it looks like, so "--count -5" passes "-5". It is copied
    // because the erase destroys the original.
    std::string v = rest.front();
    rest.erase(rest.begin());
    return SetFlag(*f, v, notices);
  }
  return errors::Fail(fmt::format("flag needs an argument: {}", arg));
}

// Walks a cluster of letters. Flags that can stand alone use up one letter each, and the first
// that needs a value takes the remainder: with v a bool, "-vn5" sets v to true and n to "5".
Status FlagSet::ParseShort(const std::string& arg, std::vector<std::string>& rest, std::ostream& notices) {
  std::string_view shorthands = std::string_view(arg).substr(1);
  while (!shorthands.empty()) {
    char c = shorthands[0];
    std::string_view after = shorthands.substr(1);
    Flag* f = ShorthandLookup(std::string_view(&c, 1));
    if (!f) {
      if (c == 'h')
        return std::unexpected(
            errors::Error::Kind("flag: help requested", std::string(errors::kHelpRequested)));
      if (UnknownFlagsAllowed) {
        // The dash is put back in front of what is left. With v known and x not, "-vxy" sets v and
        // keeps "-xy".
        args_.push_back("-" + std::string(shorthands));
        return {};
      }
      return errors::Fail(fmt::format("unknown shorthand flag: '{}' in -{}", c, shorthands));
    }
    // Tested before the stand-alone case so that "-v=false" reaches a bool flag as "false".
    if (after.size() >= 1 && after[0] == '=') {
      // -n=value
      return SetFlag(*f, after.substr(1), notices);
    }
    if (!f->NoOptDefVal.empty()) {
      if (auto s = SetFlag(*f, f->NoOptDefVal, notices); !s) return s;
      shorthands = after;
      continue;
    }
    if (!after.empty()) return SetFlag(*f, after, notices);  // -nvalue
    if (!rest.empty()) {
      std::string v = rest.front();
      rest.erase(rest.begin());
      return SetFlag(*f, v, notices);
    }
    return errors::Fail(fmt::format("flag needs an argument: '{}' in -{}", c, shorthands));
  }
  return {};
}

// Flags and plain arguments may be mixed in any order. The first error stops the walk, and flags
// set before it keep their new values.
Status FlagSet::Parse(const std::vector<std::string>& args, std::ostream& notices) {
  parsed_ = true;
  // Only the plain arguments start afresh. Flag values and Changed carry over, so a list flag goes
  // on appending in a second call.
  args_.clear();
  // A working copy, since this loop and the two parse helpers remove arguments from its front.
  std::vector<std::string> rest(args.begin(), args.end());
  while (!rest.empty()) {
    std::string arg = std::move(rest.front());
    rest.erase(rest.begin());
    // An empty argument and a lone "-" count as plain arguments.
    if (arg.size() < 2 || arg[0] != '-') {
      args_.push_back(std::move(arg));
      continue;
    }
    if (arg == "--") {
      // Everything after "--" is kept as it is, dashes included, and the "--" itself is dropped.
      args_.insert(args_.end(), rest.begin(), rest.end());
      break;
    }
    Status s = arg[1] == '-' ? ParseLong(arg, rest, notices) : ParseShort(arg, rest, notices);
    if (!s) return s;
  }
  return {};
}

std::vector<Flag*> FlagSet::Flags() const {
  std::vector<Flag*> out;
  out.reserve(order_.size());
  for (const auto& f : order_) out.push_back(f.get());
  // Sorts the copy, so order_ keeps definition order.
  if (SortFlags) std::sort(out.begin(), out.end(), [](Flag* a, Flag* b) { return a->Name < b->Name; });
  return out;
}

// Walks a snapshot of pointers, so fn may add flags without disturbing the loop; the new ones are
// not visited.
void FlagSet::VisitAll(const std::function<void(Flag&)>& fn) const {
  for (Flag* f : Flags()) fn(*f);
}

bool FlagSet::HasAvailableFlags() const {
  for (const auto& f : order_) {
    if (!f->Hidden) return true;
  }
  return false;
}

// Returns the placeholder for the flag's value and the usage text without its backquotes. The
// usage "write to `file` now" gives "file" and "write to file now". Without a closed pair the text
// is unchanged and the placeholder comes from the type, empty for bool.
std::pair<std::string, std::string> UnquoteUsage(const Flag& flag) {
  const std::string& usage = flag.Usage;
  auto start = usage.find('`');
  if (start != std::string::npos) {
    auto end = usage.find('`', start + 1);
    if (end != std::string::npos) {
      std::string name = usage.substr(start + 1, end - start - 1);
      std::string rest = usage.substr(0, start) + name + usage.substr(end + 1);
      return {name, rest};
    }
  }
  std::string name = flag.Value->Type();
  if (name == "bool")
    name = "";
  else if (name == "float64")
    name = "float";
  else if (name == "int64")
    name = "int";
  else if (name == "uint64")
    name = "uint";
  else if (name == "stringSlice")
    name = "strings";
  else if (name == "intSlice")
    name = "ints";
  else if (name == "uintSlice")
    name = "uints";
  else if (name == "boolSlice")
    name = "bools";
  return {name, usage};
}

// Works in two passes: the first builds each line and measures the widest left column, the second
// pads every line to that width.
std::string FlagSet::FlagUsages() const {
  std::vector<std::string> lines;
  std::size_t maxlen = 0;
  for (Flag* f : Flags()) {
    if (f->Hidden) continue;
    std::string line = f->Shorthand.empty()
                           ? fmt::format("      --{}", f->Name)
                           : fmt::format("  -{}, --{}", f->Shorthand, f->Name);
    auto [varname, usage] = UnquoteUsage(*f);
    if (!varname.empty()) line += " " + varname;
    // Shows in brackets what the flag takes when given without a value. For a bool, "true" is the
    // expected case and is left out.
    if (!f->NoOptDefVal.empty()) {
      const std::string type = f->Value->Type();
      if (type == "string") {
        line += fmt::format("[=\"{}\"]", f->NoOptDefVal);
      } else if (type == "bool") {
        if (f->NoOptDefVal != "true") line += fmt::format("[={}]", f->NoOptDefVal);
      } else {
        line += fmt::format("[={}]", f->NoOptDefVal);
      }
    }
    // Marks where the left column ends, so the second pass can split the line there. It is counted
    // in maxlen, which is therefore one more than the widest column.
    line.push_back('\0');
    maxlen = std::max(maxlen, line.size());
    line += usage;
    if (!DefaultIsZeroValue(*f)) {
      if (f->Value->Type() == "string") {
        line += fmt::format(" (default {})", gofmt::Quote(f->DefValue));
      } else {
        line += fmt::format(" (default {})", f->DefValue);
      }
    }
    if (!f->Deprecated.empty()) line += fmt::format(" (DEPRECATED: {})", f->Deprecated);
    lines.push_back(std::move(line));
  }
  std::string out;
  for (const auto& line : lines) {
    auto sidx = line.find('\0');
    // The usage text starts at offset maxlen + 2 on every line. If "  -o, --out string" is the
    // widest, its marker sits at 18 and maxlen is 19: one space, one of padding and one more put
    // the text at 21. Continuation lines use the same offset.
    std::string spacing(maxlen - sidx, ' ');
    std::string usage = line.substr(sidx + 1);
    // Continuation lines of a multi-line usage text line up under its first line.
    std::string indented;
    for (char c : usage) {
      indented.push_back(c);
      if (c == '\n') indented.append(maxlen + 2, ' ');
    }
    out += line.substr(0, sidx) + " " + spacing + " " + indented + "\n";
  }
  return out;
}

// Reads the first record only and ignores what follows an unquoted line break. The text a,"b,c"
// gives a and b,c.
Expected<std::vector<std::string>> ReadCSVRecord(std::string_view text) {
  std::vector<std::string> out;
  // Empty text means no fields at all, whereas a single comma gives two empty ones.
  if (text.empty()) return out;
  std::string field;
  std::size_t i = 0;
  const std::size_t n = text.size();
  while (true) {
    field.clear();
    if (i < n && text[i] == '"') {
      // Quoted field: "" is a literal quote.
      ++i;
      bool closed = false;
      // Commas and line breaks inside the quotes are ordinary content; only a quote that is not
      // doubled ends the field.
      while (i < n) {
        char c = text[i];
        if (c == '"') {
          if (i + 1 < n && text[i + 1] == '"') {
            field.push_back('"');
            i += 2;
            continue;
          }
          ++i;
          closed = true;
          break;
        }
        field.push_back(c);
        ++i;
      }
      if (!closed) {
        return errors::Fail(
            fmt::format("parse error on line 1, column {}: extraneous or missing \" in quoted-field", n + 1));
      }
      // After the closing quote only a comma, a line break or the end may follow, so "a"b is
      // refused at column 4. Columns count bytes from 1.
      if (i < n && text[i] != ',' && text[i] != '\n' && text[i] != '\r') {
        return errors::Fail(
            fmt::format("parse error on line 1, column {}: extraneous or missing \" in quoted-field", i + 1));
      }
    } else {
      while (i < n && text[i] != ',' && text[i] != '\n' && text[i] != '\r') {
        if (text[i] == '"') {
          return errors::Fail(
              fmt::format("parse error on line 1, column {}: bare \" in non-quoted-field", i + 1));
        }
        field.push_back(text[i]);
        ++i;
      }
    }
    out.push_back(field);
    // Going round again after a comma, even at the end of the text, is what makes "a," yield a
    // trailing empty field.
    if (i < n && text[i] == ',') {
      ++i;
      continue;
    }
    break;  // end of text or of the first record
  }
  return out;
}

// Quotes just the fields that need it, so a,b and c are written as "a,b",c. An empty field is
// written as nothing, so a list holding one empty string gives the same text as an empty list.
std::string WriteCSVRecord(const std::vector<std::string>& fields) {
  std::string out;
  for (std::size_t i = 0; i < fields.size(); ++i) {
    if (i > 0) out.push_back(',');
    const std::string& f = fields[i];
    bool quote =
        !f.empty() && (f.find_first_of(",\"\r\n") != std::string::npos || f[0] == ' ' || f[0] == '\t');
    if (!quote) {
      out += f;
      continue;
    }
    out.push_back('"');
    for (char c : f) {
      // Doubles each inner quote, the form ReadCSVRecord turns back into one.
      if (c == '"') out.push_back('"');
      out.push_back(c);
    }
    out.push_back('"');
  }
  return out;
}

}  // namespace kivo::cli
