/*
 * Turns an operation's option records into command-line flags and gathers what the user gives into
 * JSON trees, one for each option set. BuildCommandOptions makes the sets, ConfigureOptions puts
 * their flags on the command, and parsing then calls Set on each flag, which writes into its set's
 * tree through optionSet::set. The options of a set share that tree, its opened files, the array
 * counters and the records of which alternatives were used, so the order of flags on the command
 * line matters. Once the flags are parsed, the body file can be taken out and the required options
 * adjusted. The file also holds the readers a request body comes from.
 */
#include "builder/options.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <iostream>

#include "descriptions/descriptions.h"
#include "platform/ascii/ascii.h"
#include "platform/fs/file.h"
#include "platform/gofmt/gofmt.h"
#include "platform/json/encode.h"
#include "platform/json/json.h"

namespace kivo::builder {

namespace {

// Opened files sit in the tree as a binary value of this subtype holding their index.
constexpr std::uint64_t kFileSubtype = 0x4b;

// Joins at most the first n parts, so callers can name a prefix of a path: {"a","b","c"} with "."
// and 2 gives "a.b". An n beyond the end joins them all.
std::string Join(const std::vector<std::string>& parts, std::string_view sep, std::size_t n) {
  std::string out;
  for (std::size_t i = 0; i < n && i < parts.size(); ++i) {
    if (i) out += sep;
    out += parts[i];
  }
  return out;
}

// True for a filled-in array step such as "[0]". The size test keeps out "[]", the placeholder an
// option's path holds until Set puts a number in it.
bool IsIndex(std::string_view e) { return e.size() >= 3 && e.front() == '[' && e.back() == ']'; }

// Reads the number between the brackets, "[12]" giving 12. The text must have passed IsIndex; when
// no digits stand there, from_chars leaves n at 0.
int64_t IndexOf(std::string_view e) {
  int64_t n = 0;
  std::from_chars(e.data() + 1, e.data() + e.size() - 1, n);
  return n;
}

// Names a value's type the way Go prints it, for the message of resolveType. Integer and
// fractional numbers alike fall to the default, since Go's JSON decoder reads them as float64 by
// default.
std::string GoTypeName(const nlohmann::json& v) {
  switch (v.type()) {
    case nlohmann::json::value_t::object:
      return "map[string]interface {}";
    case nlohmann::json::value_t::array:
      return "[]interface {}";
    case nlohmann::json::value_t::string:
      return "string";
    case nlohmann::json::value_t::boolean:
      return "bool";
    case nlohmann::json::value_t::null:
      return "<nil>";
    default:
      return "float64";
  }
}

}  // namespace

// Strips only the four characters JSON counts as white space. For " 12 " the first kept position
// is 1 and the last is 2, so the length is 2 - 1 + 1 = 2; a text of white space alone gives an
// empty view.
static std::string_view TrimJSONSpace(std::string_view v) {
  auto b = v.find_first_not_of(" \t\r\n");
  if (b == std::string_view::npos) return {};
  return v.substr(b, v.find_last_not_of(" \t\r\n") - b + 1);
}

// A valid JSON text as a tree whose numbers keep the text they were written with: each number is
// a raw JSON node, so 12345678901234567890123, 0.1000000000000000055511151231257827, 3e2 and -0
// reach the server as typed instead of through a 64-bit float.
Expected<nlohmann::json> ExactJSON(std::string_view text) {
  std::string_view v = TrimJSONSpace(text);
  switch (json::KindOf(v)) {
    case json::Kind::kObject: {
      auto members = json::Members(v);
      if (!members) return std::unexpected(members.error());
      nlohmann::json out = nlohmann::json::object();
      for (const auto& m : *members) {
        auto child = ExactJSON(m.value);
        if (!child) return child;
        // Assignment, not insertion: should a key come twice, the later value stays.
        out[m.key] = std::move(*child);
      }
      return out;
    }
    case json::Kind::kArray: {
      auto elements = json::Elements(v);
      if (!elements) return std::unexpected(elements.error());
      nlohmann::json out = nlohmann::json::array();
      for (auto e : *elements) {
        auto child = ExactJSON(e);
        if (!child) return child;
        out.push_back(std::move(*child));
      }
      return out;
    }
    case json::Kind::kString:
      return nlohmann::json(json::Unquote(v).value_or(std::string()));
    case json::Kind::kNumber:
      // The digits are stored as bytes and marked by the subtype, which is how IsRawNumber knows
      // them again and PlainText can print them unchanged.
      return nlohmann::json::binary(std::vector<std::uint8_t>(v.begin(), v.end()), json::kRawJsonSubtype);
    case json::Kind::kBool:
      return nlohmann::json(v[0] == 't');
    case json::Kind::kNull:
      return nlohmann::json(nullptr);
    default:
      if (auto st = json::Check(v); !st) return std::unexpected(st.error());
      return errors::Fail("invalid JSON value");
  }
}

namespace {

// Opened files are binary nodes too, so the subtype has to be compared: being binary alone does
// not make a node a number.
bool IsRawNumber(const nlohmann::json& v) {
  return v.is_binary() && v.get_binary().has_subtype() && v.get_binary().subtype() == json::kRawJsonSubtype;
}

// The scanner, not a parse into doubles, decides what is JSON: 1e400 is valid JSON and goes out as
// written, as it does from a body file.
Expected<nlohmann::json> DecodeJSON(std::string_view text) {
  if (!json::Validate(text)) return errors::Fail("invalid character in JSON value " + gofmt::Quote(text));
  return ExactJSON(text);
}

// The text as one JSON array with its numbers as written, or nothing when it is no such array.
std::optional<nlohmann::json> ExactArray(std::string_view text) {
  // Having no array here is not an error for the caller: parse goes on to try other readings of
  // the same text.
  if (json::KindOf(text) != json::Kind::kArray || !json::Validate(text)) return std::nullopt;
  auto v = ExactJSON(text);
  if (!v) return std::nullopt;
  return std::move(*v);
}

// from_chars takes a minus sign but no plus sign, so a leading plus is dropped first and "+5"
// gives 5. The whole text must be used up: "5x" stops at the x and fails, as do the empty text and
// a number beyond 64 bits.
Expected<int64_t> ParseDecimal(std::string_view text) {
  std::string_view t = text;
  if (!t.empty() && t[0] == '+') t.remove_prefix(1);
  int64_t n = 0;
  auto [p, ec] = std::from_chars(t.data(), t.data() + t.size(), n);
  if (t.empty() || ec != std::errc() || p != t.data() + t.size()) {
    return errors::Fail("strconv.ParseInt: parsing " + gofmt::Quote(text) + ": invalid syntax");
  }
  return n;
}

// strtof needs a terminated string, hence the copy. It stops at the first character it cannot use,
// so comparing the end pointer with the end of the text refuses "1.5x".
Expected<float> ParseFloat32(std::string_view text) {
  std::string s(text);
  char* end = nullptr;
  float f = std::strtof(s.c_str(), &end);
  if (s.empty() || end != s.c_str() + s.size()) {
    return errors::Fail("strconv.ParseFloat: parsing " + gofmt::Quote(text) + ": invalid syntax");
  }
  return f;
}

// A fraction for a JSON number. The infinities and NaN, which strtod also reads, are no JSON
// number, so they are refused as text that is none.
Expected<double> ParseFloat64(std::string_view text) {
  std::string s(text);
  char* end = nullptr;
  // strtod sets errno but does not clear it, so a value left from an earlier call would be taken
  // for a range error. With it cleared, an infinity with ERANGE is an overflow ("1e400", out of
  // range) and one without it was typed as such ("inf", invalid syntax). A number too small for a
  // double also may set ERANGE, but it is finite and is kept.
  errno = 0;
  const double f = std::strtod(s.c_str(), &end);
  if (s.empty() || end != s.c_str() + s.size() || std::isnan(f) || (std::isinf(f) && errno != ERANGE)) {
    return errors::Fail("strconv.ParseFloat: parsing " + gofmt::Quote(text) + ": invalid syntax");
  }
  if (errno == ERANGE && std::isinf(f)) {
    return errors::Fail("strconv.ParseFloat: parsing " + gofmt::Quote(text) + ": value out of range");
  }
  return f;
}

// A float32 kept as the double its shortest text reads as, so that the body shows 0.1, not
// 0.10000000149011612.
nlohmann::json Float32Value(float f) {
  // The short text of a float32 exists only for finite values; the others are widened as they are.
  if (!std::isfinite(f)) return static_cast<double>(f);
  char buf[64];
  auto [p, ec] = std::to_chars(buf, buf + sizeof buf, f);
  return std::strtod(std::string(buf, p).c_str(), nullptr);
}

std::string ShortTypeName(std::string_view typ) {
  if (typ == "int") return "int";
  if (typ == "bool") return "bool";
  if (typ == "float32") return "float32";
  if (typ == "float64") return "float64";
  return "string";
}

}  // namespace

// Two branch names are a dash and a comma-separated list, and the result keeps what both lists
// hold, in the order of b: "-0,1" and "-1,2" give "-1". An empty name sets no limit, so the other
// one is returned whole. An empty result from two names that are not empty means they exclude each
// other, which Set reports as incompatible options.
std::string FindBranchIntersection(std::string_view a, std::string_view b) {
  if (a == b) return std::string(a);
  if (a.empty()) return std::string(b);
  if (b.empty()) return std::string(a);
  auto numbers = [](std::string_view s) {
    std::vector<std::string_view> out;
    // Drops the leading dash. The string has at least that one character, since empty names
    // returned before this helper was used.
    s.remove_prefix(1);
    std::size_t start = 0;
    while (start <= s.size()) {
      auto c = s.find(',', start);
      if (c == std::string_view::npos) c = s.size();
      out.push_back(s.substr(start, c - start));
      start = c + 1;
    }
    return out;
  };
  auto na = numbers(a);
  std::string out;
  for (auto n : numbers(b)) {
    if (std::find(na.begin(), na.end(), n) == na.end()) continue;
    out += out.empty() ? "-" : ",";
    out += n;
  }
  return out;
}

// --- files and bodies ---

InputFile::~InputFile() {
  if (file) std::fclose(file);
}

// Reads to the end and closes the file, so it works once: a second call finds no file and gives an
// empty string. The error state is fetched before fclose, after which the stream may not be
// touched.
Expected<std::string> InputFile::ReadAll() {
  if (!file) return std::string();
  std::string out;
  char buf[65536];
  while (std::size_t n = std::fread(buf, 1, sizeof buf, file)) out.append(buf, n);
  bool failed = std::ferror(file);
  std::fclose(file);
  file = nullptr;
  if (failed) return errors::Fail("read " + name + ": input/output error");
  return out;
}

Expected<std::shared_ptr<InputFile>> OpenInputFile(std::string_view name) {
  std::string n(name);
  std::FILE* f = std::fopen(n.c_str(), "rb");
  if (!f) return errors::Fail("open " + n + ": " + std::strerror(errno));
  // On POSIX systems fopen can open a folder for reading, and the failure would only show at the
  // first read. Asking here gives the error while the flag is being parsed. No InputFile owns the
  // handle yet, so it is closed by hand.
  if (auto info = fs::InfoOf(fs::DescriptorOf(f)); info && info->IsFolder()) {
    std::fclose(f);
    return errors::Fail("read " + n + ": is a directory");
  }
  auto out = std::make_shared<InputFile>();
  out->name = std::move(n);
  out->file = f;
  return out;
}

namespace {
class stringBody final : public BodyReader {
 public:
  explicit stringBody(std::string b) : bytes_(std::move(b)) {}
  // Copies the next bytes and moves on; the count is 0 once all have been read, which ReadBody
  // takes as the end.
  Expected<std::size_t> Read(char* buf, std::size_t n) override {
    std::size_t k = std::min(n, bytes_.size() - pos_);
    std::copy_n(bytes_.data() + pos_, k, buf);
    pos_ += k;
    return k;
  }
  std::optional<std::string> TakeBytes() override {
    // The whole string can be handed over only while nothing has been read from it, else the taker
    // would see the first bytes twice. It is given once, as it is moved out.
    if (pos_ != 0 || taken_) return std::nullopt;
    taken_ = true;
    return std::move(bytes_);
  }

 private:
  std::string bytes_;
  std::size_t pos_ = 0;
  bool taken_ = false;
};
class fileBody final : public BodyReader {
 public:
  explicit fileBody(std::shared_ptr<InputFile> f) : f_(std::move(f)) {}
  Expected<std::size_t> Read(char* buf, std::size_t n) override {
    if (!f_ || !f_->file) return std::size_t{0};
    std::size_t k = std::fread(buf, 1, n, f_->file);
    // fread gives 0 both at the end and on failure; only ferror tells them apart. Bytes read
    // before a failure are returned first, and the error comes with a later call that reads
    // nothing.
    if (k == 0 && std::ferror(f_->file)) return errors::Fail("read " + f_->name + ": input/output error");
    return k;
  }
  // Moves the file out, so a Read after this finds none and reports the end of the body.
  std::shared_ptr<InputFile> TakeFile() override { return std::move(f_); }

 private:
  std::shared_ptr<InputFile> f_;
};
class streamBody final : public BodyReader {
 public:
  // Only a reference is kept: the stream has to outlive the body.
  explicit streamBody(std::istream& in) : in_(in) {}
  Expected<std::size_t> Read(char* buf, std::size_t n) override {
    in_.read(buf, static_cast<std::streamsize>(n));
    // A read that meets the end fails the stream but still delivers what it got, so the count and
    // not the stream's state is returned. Reads on the failed stream then count 0, the end.
    return static_cast<std::size_t>(in_.gcount());
  }

 private:
  std::istream& in_;
};
}  // namespace

std::shared_ptr<BodyReader> StringBody(std::string bytes) {
  return std::make_shared<stringBody>(std::move(bytes));
}
std::shared_ptr<BodyReader> FileBody(std::shared_ptr<InputFile> file) {
  return std::make_shared<fileBody>(std::move(file));
}
std::shared_ptr<BodyReader> StreamBody(std::istream& in) { return std::make_shared<streamBody>(in); }

// Collects the body until a read gives 0 bytes. When a read fails, what was gathered before it is
// dropped and only the error is returned.
Expected<std::string> ReadBody(BodyReader& body) {
  std::string out;
  char buf[65536];
  while (true) {
    auto n = body.Read(buf, sizeof buf);
    if (!n) return std::unexpected(n.error());
    if (*n == 0) return out;
    out.append(buf, *n);
  }
}

bool IsFileValue(const nlohmann::json& v) {
  return v.is_binary() && v.get_binary().has_subtype() && v.get_binary().subtype() == kFileSubtype;
}

std::string PlainText(const nlohmann::json& v) {
  // Tested before the switch, where a binary node would end in the default case and be dumped as
  // an object instead of as the number typed.
  if (IsRawNumber(v)) return std::string(v.get_binary().begin(), v.get_binary().end());
  switch (v.type()) {
    case nlohmann::json::value_t::string:
      return v.get<std::string>();
    case nlohmann::json::value_t::boolean:
      return v.get<bool>() ? "true" : "false";
    case nlohmann::json::value_t::number_integer:
      return std::to_string(v.get<int64_t>());
    case nlohmann::json::value_t::number_unsigned:
      return std::to_string(v.get<uint64_t>());
    case nlohmann::json::value_t::number_float: {
      char buf[64];
      auto [p, ec] = std::to_chars(buf, buf + sizeof buf, v.get<double>());
      return std::string(buf, p);
    }
    case nlohmann::json::value_t::null:
      return "<nil>";
    default:
      return v.dump();
  }
}

// --- the value tree ---

Status optionSet::set(const std::vector<std::string>& path, nlohmann::json value) {
  // Stores a value at a path whose placeholders are already filled in, making the containers on
  // the way. On an empty tree, {"a","[1]","b"} with 5 makes the root an object, "a" an array
  // padded to two slots, and its second slot an object, giving {"a":[null,{"b":5}]}. An empty path
  // replaces the whole tree.
  isSet = true;
  if (path.empty()) {
    x = std::move(value);
    hasX = true;
    return {};
  }
  if (!hasX) {
    // The first step decides what the root is: an array for an index, an object for a key. Later
    // calls have to fit that choice.
    x = IsIndex(path[0]) ? nlohmann::json::array() : nlohmann::json::object();
    hasX = true;
  }
  if (IsIndex(path[0]) && !x.is_array()) {
    return errors::Fail(
        gofmt::Sprintf("could not find %s, object is not an array", Join(path, ".", path.size())));
  }
  nlohmann::json* cur = &x;
  for (std::size_t i = 0; i < path.size(); ++i) {
    const std::string& e = path[i];
    bool last = i + 1 == path.size();
    nlohmann::json* next = nullptr;
    if (IsIndex(e)) {
      if (!cur->is_array()) {
        return errors::Fail(gofmt::Sprintf("could not find %s, %s is not an array",
                                           Join(path, ".", path.size()), Join(path, ".", i)));
      }
      // Slots below the index are filled with null, so elements can be written in any order and a
      // later value can still take a skipped slot.
      auto idx = static_cast<std::size_t>(IndexOf(e));
      while (cur->size() <= idx) cur->push_back(nullptr);
      next = &(*cur)[idx];
    } else {
      if (!cur->is_object()) {
        return errors::Fail(gofmt::Sprintf("could not find %s, %s is not a map", Join(path, ".", path.size()),
                                           Join(path, ".", i + 1)));
      }
      next = &(*cur)[e];
    }
    if (last) {
      *next = std::move(value);
      return {};
    }
    // Says what happens when the next container is of the wrong kind. Under a key that is an
    // error, because another option has put a different value there; in an array slot the old
    // value gives way to an empty container. A null is filled in quietly in both cases.
    bool under_key = !IsIndex(e);
    const std::string& following = path[i + 1];
    if (IsIndex(following)) {
      if (!next->is_null() && !next->is_array()) {
        if (under_key)
          return errors::Fail(gofmt::Sprintf("key %s[%q] is not an array", Join(path, ".", path.size()), e));
        *next = nlohmann::json::array();
      }
      if (next->is_null()) *next = nlohmann::json::array();
    } else {
      if (!next->is_null() && !next->is_object()) {
        if (under_key)
          return errors::Fail(gofmt::Sprintf("key %s[%q] is not a map", Join(path, ".", path.size()), e));
        *next = nlohmann::json::object();
      }
      if (next->is_null()) *next = nlohmann::json::object();
    }
    cur = next;
  }
  return {};
}

// Looks up a path without changing the tree. A missing key, an index past the end or an unset tree
// gives a pointer to a shared null, so callers test for null rather than for a null pointer; an
// error means a step met the wrong kind of container. The pointer leads into the tree and should
// not be kept across a later set.
Expected<const nlohmann::json*> optionSet::traverse(const std::vector<std::string>& path) const {
  static const nlohmann::json kNull;
  if (!hasX) return &kNull;
  const nlohmann::json* cur = &x;
  for (std::size_t i = 0; i < path.size(); ++i) {
    const std::string& e = path[i];
    if (IsIndex(e)) {
      if (!cur->is_array()) {
        return errors::Fail(gofmt::Sprintf("could not find %s, %s is not an array",
                                           Join(path, ".", path.size()), Join(path, ".", i)));
      }
      auto idx = static_cast<std::size_t>(IndexOf(e));
      if (idx >= cur->size()) return &kNull;
      cur = &(*cur)[idx];
    } else {
      if (cur->is_null()) return &kNull;
      if (!cur->is_object()) {
        return errors::Fail(gofmt::Sprintf("could not find %s, %s is not a map", Join(path, ".", path.size()),
                                           Join(path, ".", i + 1)));
      }
      auto it = cur->find(e);
      if (it == cur->end()) return &kNull;
      cur = &*it;
    }
  }
  return cur;
}

// --- flag values ---

std::string optionValue::Type() const {
  // Builds the type name shown for the flag: an "int" whose path ends in "[]" is "ints", and a
  // "string" below two "{}" steps is "key:key:string". A null option shows as "bool", as it is
  // given without a value too.
  if (typ == "null" && keyCount == 0) return "bool";
  if (typ == "binary") return "file";
  std::string out;
  for (std::size_t i = 0; i < keyCount; ++i) out += "key:";
  out += typ;
  if (!path.empty() && path.back() == "[]") out += "s";
  return out;
}

std::string optionValue::String() const {
  // A path with a placeholder names many places in the tree, so only one without any can show its
  // current value. An opened file is left out because its node holds just an index.
  bool plain =
      std::none_of(path.begin(), path.end(), [](const std::string& e) { return e == "[]" || e == "{}"; });
  if (plain && ref) {
    auto v = ref->traverse(path);
    if (v && !(*v)->is_null() && !IsFileValue(**v)) return PlainText(**v);
  }
  if (typ == "bool") return "false";
  return "";
}

Expected<std::string> optionValue::resolveType(std::string_view text) const {
  // A type such as "int|string" is settled for each given text by looking at the text itself; a
  // single type needs no look.
  if (typ.find('|') == std::string::npos) return typ;
  const std::vector<std::string_view> candidates = ascii::Split(typ, '|');
  auto allowed = [&](std::string_view t) {
    return std::find(candidates.begin(), candidates.end(), t) != candidates.end();
  };
  std::string_view sample = text;
  // Only the first element of a list decides the type for all of them: "1,2" is judged by "1".
  // When the text starts with a quote, the comma is searched from the closing quote on, so "a,b"
  // in quotes followed by ,c is judged by the quoted part. A quote that is not closed leaves the
  // whole text as the sample.
  if (arrayInPath || keyCount > 0) {
    char q = !text.empty() && (text[0] == '"' || text[0] == '\'') ? text[0] : 0;
    std::size_t from = 0;
    if (q) {
      auto close = text.find(q, 1);
      from = close == std::string_view::npos ? text.size() : close;
    }
    auto comma = text.find(',', from);
    if (comma != std::string_view::npos) sample = text.substr(0, comma);
  }
  std::string rest(sample);
  // Skips one "=" for each key, so with one key "k=5" is judged by "5". With too few of them the
  // sample stays whole, and the missing keys are reported later by SplitKeys.
  if (keyCount > 0) {
    std::size_t cut = 0;
    for (std::size_t k = 0; k < keyCount && cut != std::string::npos; ++k) {
      cut = rest.find('=', cut);
      if (cut != std::string::npos) ++cut;
    }
    if (cut != std::string::npos) rest = rest.substr(cut);
  }
  // Parsing without exceptions: text that is no JSON, such as abc, counts as a string, while 5 is
  // a number and true a boolean.
  auto decoded = nlohmann::json::parse(rest, nullptr, false);
  nlohmann::json value = decoded.is_discarded() ? nlohmann::json(rest) : decoded;
  std::string fallback = allowed("string") ? "string" : allowed("unknown") ? "unknown" : "";
  std::string chosen;
  // The fractional types come first, so "int|float64" given 3 is read as float64. A number with no
  // numeric type allowed falls back to string or unknown.
  if (value.is_number()) {
    chosen = allowed("float32")   ? "float32"
             : allowed("float64") ? "float64"
             : allowed("int")     ? "int"
                                  : fallback;
  } else if (value.is_boolean()) {
    chosen = allowed("bool") ? "bool" : fallback;
  } else if (value.is_string()) {
    if (allowed("binary")) {
      // When a file is allowed, the disk decides: text naming something that exists is a file to
      // open, other text is the value itself.
      chosen = fs::Info(value.get<std::string>()).has_value() ? "binary" : "string";
    } else {
      chosen = fallback;
    }
  } else {
    chosen = allowed("unknown") ? "unknown" : "";
  }
  // Nothing fits, so the message lists the candidates: "int|bool|float64" reads "int, bool or
  // float64".
  if (chosen.empty()) {
    std::string names;
    for (std::size_t i = 0; i + 1 < candidates.size(); ++i) {
      if (i) names += ", ";
      names += candidates[i];
    }
    names += " or ";
    names += candidates.back();
    return errors::Fail(
        gofmt::Sprintf("expected value of either type %s but got %s", names, GoTypeName(value)));
  }
  return chosen;
}

Expected<nlohmann::json> optionValue::convert(std::string_view t, std::string_view text) const {
  if (t == "int") {
    auto n = ParseDecimal(text);
    if (!n) return std::unexpected(n.error());
    return nlohmann::json(*n);
  }
  if (t == "bool") {
    auto b = cli::ParseBool(text);
    if (!b) return std::unexpected(b.error());
    return nlohmann::json(*b);
  }
  if (t == "float32") {
    auto f = ParseFloat32(text);
    if (!f) return std::unexpected(f.error());
    return Float32Value(*f);
  }
  if (t == "float64") {
    auto f = ParseFloat64(text);
    if (!f) return std::unexpected(f.error());
    return nlohmann::json(*f);
  }
  if (t == "null") {
    // A null option given bare arrives as "true", the NoOptDefVal that addOption sets, so that
    // word has to be accepted beside "null" and nothing at all. Case and surrounding white space
    // do not matter.
    std::string lower;
    auto b = text.find_first_not_of(" \t\r\n"), e = text.find_last_not_of(" \t\r\n");
    if (b != std::string_view::npos) lower = std::string(text.substr(b, e - b + 1));
    for (auto& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (!lower.empty() && lower != "null" && lower != "true")
      return errors::Fail("null flag does not take a value");
    return nlohmann::json(nullptr);
  }
  if (t == "binary") {
    auto f = OpenInputFile(text);
    if (!f) return std::unexpected(f.error());
    // The set keeps the file open and the tree gets only its position in the list, low byte first:
    // position 300 is stored as 44 and 1, since 300 = 1 * 256 + 44. consumeFileValue puts the two
    // bytes together in the same order.
    ref->files.push_back(*f);
    return nlohmann::json::binary({static_cast<std::uint8_t>(ref->files.size() - 1),
                                   static_cast<std::uint8_t>((ref->files.size() - 1) >> 8)},
                                  kFileSubtype);
  }
  if (t == "unknown" || t == "unknowns") return DecodeJSON(text);
  // string: a text wrapped in one kind of quotes loses them
  if (text.size() >= 2 && (text[0] == '"' || text[0] == '\'') && text.back() == text[0]) {
    return nlohmann::json(std::string(text.substr(1, text.size() - 2)));
  }
  return nlohmann::json(std::string(text));
}

namespace {
Expected<std::vector<std::string>> SplitKeys(std::string_view text, std::size_t k,
                                             std::vector<std::string>* prev, std::string* rest) {
  // Takes k keys off the front of "key=key=value". What is left is joined with "=" again, so the
  // value may hold that character: "a=b=c" with one key gives the key "a" and the rest "b=c".
  if (k == 0) {
    *rest = std::string(text);
    return std::vector<std::string>{};
  }
  const std::vector<std::string_view> pieces = ascii::Split(text, '=');
  if (pieces.size() < k + 1) {
    // A list may name its keys once: in "env=1,2" the second field has none and takes "env" from
    // the field before. The first field has nothing to fall back on and must bring its own.
    if (prev && prev->size() >= k) {
      *rest = std::string(text);
      return *prev;
    }
    std::string example;
    for (std::size_t i = 0; i < k; ++i) example += "key=";
    example += "value";
    return errors::Fail(gofmt::Sprintf("missing keys in %q, need %d, got %d, example-value: %q", text, k,
                                       pieces.size(), example));
  }
  std::vector<std::string> keys(pieces.begin(), pieces.begin() + static_cast<std::ptrdiff_t>(k));
  *rest = Join(std::vector<std::string>(pieces.begin() + static_cast<std::ptrdiff_t>(k), pieces.end()), "=",
               pieces.size() - k);
  if (prev) *prev = keys;
  return keys;
}
}  // namespace

Expected<std::vector<optionValue::Parsed>> optionValue::parse(std::string_view text) const {
  auto t = resolveType(text);
  if (!t) return std::unexpected(t.error());
  std::vector<Parsed> out;
  // A comma separates values only for options that can hold several; for a plain string it is part
  // of the text. Each element of the result carries its own keys, and Set stores them one after
  // another.
  if ((arrayInPath || keyCount > 0) && text.find(',') != std::string_view::npos) {
    if (*t == "unknown" || *t == "unknowns") {
      if (auto whole = ExactArray(text)) {
        for (auto& e : *whole) out.push_back({e, {}});
      } else if (keyCount == 0) {
        // Several JSON values in a row are no valid JSON, but in brackets they are: [1,2],[3]
        // becomes [[1,2],[3]] and gives two elements. Splitting at the commas would cut the inner
        // array apart.
        auto wrapped = DecodeJSON("[" + std::string(text) + "]");
        if (!wrapped) return std::unexpected(wrapped.error());
        for (auto& e : *wrapped) out.push_back({e, {}});
      } else {
        std::string rest;
        auto keys = SplitKeys(text, keyCount, nullptr, &rest);
        // One key may stand before a whole array, "env=[1,2]" giving 1 and 2 both under "env".
        // Only when the rest is no such array is the text split into fields, each with its own key
        // or the one before.
        std::optional<nlohmann::json> arr = keys ? ExactArray(rest) : std::nullopt;
        if (arr) {
          for (auto& e : *arr) out.push_back({e, *keys});
        } else {
          auto fields = cli::ReadCSVRecord(text);
          if (!fields) return std::unexpected(fields.error());
          std::vector<std::string> prev;
          for (auto& f : *fields) {
            std::string r;
            auto k = SplitKeys(f, keyCount, &prev, &r);
            if (!k) return std::unexpected(k.error());
            auto v = DecodeJSON(r);
            if (!v) return std::unexpected(v.error());
            out.push_back({*v, *k});
          }
        }
      }
    } else {
      auto fields = cli::ReadCSVRecord(text);
      if (!fields) return std::unexpected(fields.error());
      std::vector<std::string> prev;
      for (std::size_t i = 0; i < fields->size(); ++i) {
        std::string r;
        auto k = SplitKeys((*fields)[i], keyCount, &prev, &r);
        if (!k) return std::unexpected(k.error());
        // A field stays a string unless the type is one of the four below. Their convert may fail,
        // and the error then names the field by its position, counted from 0.
        nlohmann::json v = r;
        if (*t == "int" || *t == "bool" || *t == "float32" || *t == "float64") {
          auto c = convert(*t, r);
          if (!c) {
            return errors::Fail(Error::Wrap(gofmt::Sprintf("couldn't convert element %d (%v) to %s: %s", i, r,
                                                           ShortTypeName(*t), c.error().message()),
                                            c.error()));
          }
          v = *c;
        }
        out.push_back({v, *k});
      }
    }
    // An empty list falls through to the reading as a single value.
    if (!out.empty()) return out;
  }
  std::string rest;
  // A single value has no field before it to borrow keys from, so missing keys are an error here.
  auto keys = SplitKeys(text, keyCount, nullptr, &rest);
  if (!keys) return std::unexpected(keys.error());
  auto v = convert(*t, rest);
  if (!v) return std::unexpected(v.error());
  out.push_back({*v, *keys});
  return out;
}

namespace {
std::string LocationKey(const std::vector<std::string>& concrete, std::size_t n, std::string_view sep) {
  return Join(concrete, sep, n);
}

// Moves a set of array counters to a new outer element: the first count levels are copied from
// lead, the deeper ones start at 0 and the cursor goes to the deepest. With lead {2} and count 1,
// the counters {1,4} become {2,0}.
void Reset(indexState& s, const std::vector<int64_t>& lead, std::size_t count) {
  for (std::size_t i = 0; i < count && i < s.indexes.size(); ++i) s.indexes[i] = lead[i];
  for (std::size_t i = count; i < s.indexes.size(); ++i) s.indexes[i] = 0;
  s.cursor = s.indexes.empty() ? 0 : s.indexes.size() - 1;
}
}  // namespace

Status optionValue::Set(std::string_view text) {
  bool plain = !arrayInPath && keyCount == 0;
  // An option with a single place keeps its first value; giving it again succeeds and changes
  // nothing.
  if (plain && isSet) return {};
  // The value would reach the server with its bad bytes replaced, a silent change of what the
  // user asked for; a file name is only opened, never sent.
  if (typ != "binary" && !gofmt::ValidUTF8(text)) return errors::Fail("the value is not valid UTF-8");
  if (text.empty()) {
    if (typ == "null") return errors::Fail("null flag does not take a value");
    // An empty value closes the current inner array of a nested one. Counters {0,2} with the
    // cursor at level 1 become {1,0} with the cursor at 0, so the next value goes to the first
    // slot of the second array. Another empty value moves one level further out, until the cursor
    // is at 0, where it does nothing.
    if (state && state->cursor > 0) {
      state->indexes[state->cursor] = 0;
      state->cursor--;
      state->indexes[state->cursor]++;
    }
    return {};
  }
  auto parsed = parse(text);
  if (!parsed) return std::unexpected(parsed.error());
  for (auto& p : *parsed) {
    // A JSON null given to an option of another type is skipped: it is not stored and does not
    // move the counters. Only a null option writes null.
    if (p.value.is_null() && typ != "null") continue;
    // A null for an array element must not land on one that its sibling options have filled
    // already. Say "owner" can be null and "name" lies below it, in an array: after one name the
    // name's counter is 1 while the null's is still 0, so the null option is moved to 1 and writes
    // into the second element. The furthest position of the group is taken, and counters only move
    // forward.
    for (auto& n : nullables) {
      if (n.selection != "null" || !n.indexGroup || !state) continue;
      std::size_t count = n.indexGroup->arrayCount;
      std::vector<int64_t> best(count, 0);
      for (indexState* s : n.indexGroup->states) {
        std::vector<int64_t> lead(s->indexes.begin(),
                                  s->indexes.begin() + static_cast<std::ptrdiff_t>(count));
        if (lead > best) best = lead;
      }
      std::vector<int64_t> own(state->indexes.begin(),
                               state->indexes.begin() + static_cast<std::ptrdiff_t>(count));
      if (own < best) Reset(*state, best, count);
    }
    std::vector<std::string> concrete;
    std::size_t level = 0, key = 0;
    // Fills in the placeholders: "labels", "{}", "[]" with the key "env" and the counter 0 becomes
    // "labels", "env", "[0]". A path with "[]" has a state, since addOption makes one for it.
    for (const auto& e : path) {
      if (e == "[]") {
        concrete.push_back("[" + std::to_string(state->indexes[level++]) + "]");
      } else if (e == "{}") {
        concrete.push_back(key < p.keys.size() ? p.keys[key] : "");
        ++key;
      } else {
        concrete.push_back(e);
      }
    }
    // Each place is used either as null or as a value, whichever came first; the other choice
    // there is refused before anything is stored. The parts are joined with a NUL, so that "a.b"
    // as one key and "a" followed by "b" stay different places.
    for (auto& n : nullables) {
      auto& used = ref->nullableRefs[LocationKey(concrete, n.prefixLen, std::string_view("\0", 1))];
      if (!used.empty() && used != n.selection) {
        return errors::Fail(gofmt::Sprintf("incompatible options, cannot use %q with another value for %q",
                                           name, Join(concrete, ".", n.prefixLen)));
      }
    }
    if (state) {
      // The path is fixed by now, so the deepest counter can move on to the next slot, and "1,2,3"
      // lands in slots 0, 1 and 2. Bringing the cursor back to the deepest level also ends the
      // effect of an empty value given before.
      state->cursor = state->indexes.size() - 1;
      state->indexes[state->cursor]++;
    }
    // Options of different alternatives can be used together while some alternative has them all.
    // The record for a place starts empty, without a limit, and shrinks with each option: "-0,1"
    // and then "-1,2" leave "-1", after which "-0" has nothing in common and is refused.
    for (auto& b : branches) {
      std::string loc = LocationKey(concrete, b.at, "");
      std::string& used = ref->usedBranches[loc];
      std::string both = FindBranchIntersection(used, b.name);
      if (both.empty()) {
        std::vector<std::string> given;
        auto it = ref->branchNames.find(used);
        if (it != ref->branchNames.end()) {
          // Names only those options of the recorded alternative that were really given, so the
          // message shows what clashes on this command line.
          for (const auto& option : it->second) {
            cli::Flag* f = ref->fset.Lookup(option);
            if (f && f->Changed) given.push_back(option);
          }
        }
        return errors::Fail(gofmt::Sprintf("incompatible options, cannot use %q with \"%s\"", name,
                                           Join(given, "\", \"", given.size())));
      }
      used = both;
    }
    if (auto s = ref->set(concrete, p.value); !s) return s;
    isSet = true;
    // An alias flag forwards to this same Set, so the option's own flag has to be marked by hand.
    // Code that looks at that flag, such as DemandRequiredWithinGivenObjects, then sees the option
    // as given.
    if (own) own->Changed = true;
    for (auto& n : nullables) {
      ref->nullableRefs[LocationKey(concrete, n.prefixLen, std::string_view("\0", 1))] = n.selection;
      // After a null the whole group goes on to the next element: with the null at index 1, lead
      // becomes {2} and the siblings still at {1} are reset to {2}. Without this the next sibling
      // value would fall on the element that is null and be refused.
      if (n.selection == "null" && n.indexGroup) {
        std::size_t count = n.indexGroup->arrayCount;
        std::vector<int64_t> lead;
        for (std::size_t i = 0; i < n.prefixLen && i < concrete.size(); ++i) {
          if (IsIndex(concrete[i])) lead.push_back(IndexOf(concrete[i]));
        }
        if (lead.size() == count && count > 0) {
          lead.back()++;
          for (indexState* s : n.indexGroup->states) {
            std::vector<int64_t> l(s->indexes.begin(),
                                   s->indexes.begin() + static_cast<std::ptrdiff_t>(count));
            if (l < lead) Reset(*s, lead, count);
          }
        }
      }
    }
    // A null for an object leaves no room for its required members, so their flags count as given.
    for (cli::Flag* f : requiredBy) f->Changed = true;
  }
  return {};
}

namespace {

// The alias flags share the option's value.
class aliasValue final : public cli::Value {
 public:
  // The option is owned by its own flag in the same set; this pointer is good for as long as that
  // flag lives.
  explicit aliasValue(optionValue* v) : v_(v) {}
  std::string String() const override { return v_->String(); }
  Status Set(std::string_view text) override { return v_->Set(text); }
  std::string Type() const override { return v_->Type(); }

 private:
  optionValue* v_;
};

class fileValue final : public cli::Value {
 public:
  std::string String() const override { return file ? file->name : ""; }
  Status Set(std::string_view text) override {
    // A body has one file, so a second one is refused, unlike a repeated plain option, which is
    // ignored.
    if (isSet) return errors::Fail("flag already set");
    auto f = OpenInputFile(text);
    if (!f) return std::unexpected(f.error());
    file = *f;
    isSet = true;
    return {};
  }
  std::string Type() const override { return "file"; }
  std::shared_ptr<InputFile> file;
  bool isSet = false;
};

constexpr std::string_view kFileUsage = "Read request body from the specified file";

void addOption(optionSet& set, const cmd::Option& opt, std::string_view name, Completer* completer,
               const std::string& pathTemplate, const ValuesFunc& values) {
  auto value = std::make_unique<optionValue>();
  value->ref = &set;
  value->name = std::string(name);
  value->typ = std::string(opt.Typ);
  std::size_t arrays = 0;
  std::string branch;
  // Splits the record's path into steps that reach the tree and branch markers that do not.
  // {"pet","-0","name"} gives the path {"pet","name"} and the branch "-0" at position 1, the place
  // where the alternatives part. Nested markers add up, "-0" and then "-1" making "-0-1". A lone
  // "-" is an ordinary key.
  for (std::string_view e : opt.Path) {
    if (e == "[]") {
      ++arrays;
    } else if (e == "{}") {
      value->keyCount++;
    } else if (e.size() >= 2 && e[0] == '-') {
      branch += e;
      value->branches.push_back({value->path.size(), branch});
      continue;
    }
    value->path.emplace_back(e);
  }
  value->arrayInPath = arrays > 0;
  if (!branch.empty()) set.branchNames[branch].push_back(value->name);
  if (arrays > 0) {
    // Options with the same path share one set of counters, also when they belong to different
    // branches, as the markers are not part of the path. So their values follow each other in one
    // array instead of each starting at slot 0.
    auto& st = set.indexRefs[Join(value->path, std::string_view("\0", 1), value->path.size())];
    if (!st) {
      st = std::make_unique<indexState>();
      st->indexes.assign(arrays, 0);
      st->cursor = arrays - 1;
    }
    value->state = st.get();
  }
  optionMetadata meta;
  if (!opt.Values.empty()) meta.completion = completion::CreateEnumCompletion(opt.Values);
  // Only an option with one fixed place outside any branch can be demanded. With RequiredWithin at
  // 0 it is required outright; otherwise the number is kept as the depth of the object it belongs
  // to, for DemandRequiredWithinGivenObjects.
  const bool plain = arrays == 0 && value->keyCount == 0 && branch.empty();
  meta.required = opt.Required && opt.RequiredWithin == 0 && plain;
  if (opt.Required && plain) meta.requiredWithin = opt.RequiredWithin;
  meta.deprecated = opt.Deprecated;
  meta.experimental = opt.Experimental;
  meta.hidden = opt.Hidden;
  meta.branch = branch;
  meta.deprecatedVersion = std::string(opt.DeprecatedVersion);
  meta.deprecatedSunset = std::string(opt.DeprecatedSunset);
  meta.deprecatedDescription = std::string(opt.DeprecatedDescription);
  if (!meta.completion && completer) meta.completion = completer->Complete(pathTemplate, name, values);
  set.meta[value->name] = meta;
  for (std::string_view alias : opt.Aliases) {
    optionMetadata am;
    am.deprecated = true;
    am.useInstead = value->name;
    am.experimental = opt.Experimental;
    am.hidden = true;
    set.meta[std::string(alias)] = am;
  }
  // The first option of a name has the flag; a later one gets none and its value object is dropped
  // here.
  if (set.fset.Lookup(value->name)) return;
  // A file the description leaves unexplained still says what the flag takes, as --file does.
  std::string_view desc = opt.Desc.empty() && opt.Typ == "binary" ? kFileUsage : std::string_view(opt.Desc);
  std::string usage =
      descriptions::FormatFlagDescription(desc, meta.required, opt.Deprecated, opt.Experimental, opt.Values);
  bool no_value = opt.Typ == "bool" || opt.Typ == "null";
  // The flag takes ownership of the value, so the pointer is fetched before the move. The set's
  // list, the aliases and the links between null options go on using it.
  optionValue* raw = value.get();
  cli::Flag* own = set.fset.VarP(std::move(value), raw->name, "", usage);
  // Lets the flag stand without a value; Set then receives "true", which both types accept.
  if (no_value) own->NoOptDefVal = "true";
  raw->own = own;
  set.values.push_back(raw);
  set.order.push_back(raw->name);
  for (std::string_view alias : opt.Aliases) {
    if (set.fset.Lookup(alias)) continue;
    cli::Flag* a = set.fset.VarP(std::make_unique<aliasValue>(raw), std::string(alias), "", usage);
    if (no_value) a->NoOptDefVal = "true";
    set.order.emplace_back(alias);
  }
}

void linkNullableOptions(optionSet& set, cmd::OptionList options) {
  (void)options;
  // Ties each null option to the options at or below its path: a null option at "owner" is linked
  // with "owner", "name". Set can then refuse using both for the same element and move their
  // counters together. It compares all options of the set, so it has to run after the last one was
  // added.
  for (optionValue* n : set.values) {
    if (n->typ != "null") continue;
    std::size_t arrays = static_cast<std::size_t>(std::count(n->path.begin(), n->path.end(), "[]"));
    nullableIndexGroup* group = nullptr;
    if (arrays > 0) {
      set.groups.push_back(std::make_unique<nullableIndexGroup>());
      group = set.groups.back().get();
      group->arrayCount = arrays;
    }
    auto join = [&](indexState* s) {
      // A state joins once, and only when it has at least as many levels as the null option: Set
      // copies that many leading counters from each member.
      if (group && s && s->indexes.size() >= group->arrayCount &&
          std::find(group->states.begin(), group->states.end(), s) == group->states.end()) {
        group->states.push_back(s);
      }
    };
    join(n->state);
    n->nullables.push_back({n->path.size(), "null", group});
    for (optionValue* v : set.values) {
      if (v == n || v->path.size() < n->path.size()) continue;
      if (!std::equal(n->path.begin(), n->path.end(), v->path.begin())) continue;
      join(v->state);
      v->nullables.push_back({n->path.size(), "value", group});
      const optionMetadata& vm = set.meta[v->name];
      if ((vm.required || vm.requiredWithin > 0) && v->own) n->requiredBy.push_back(v->own);
    }
  }
}

std::unique_ptr<optionSet> createOptionSet(cmd::OptionList options, Completer* completer,
                                           const std::string& pathTemplate, const ValuesFunc& values) {
  auto set = std::make_unique<optionSet>();
  for (const auto& opt : options) {
    std::string_view name = opt.Name;
    // A binary option without a name or a path is the whole body, so it goes by the name "file".
    if (name.empty() && opt.Path.empty() && opt.Typ == "binary") name = "file";
    addOption(*set, opt, name, completer, pathTemplate, values);
    if (opt.Typ == "binary") set->binaryCount++;
  }
  linkNullableOptions(*set, options);
  return set;
}

}  // namespace

void optionSet::addFileOption() {
  // An option called "file" keeps its flag and gets a usage text only if it has none.
  // consumeFileValue can handle both kinds of flag.
  if (cli::Flag* f = fset.Lookup("file")) {
    if (f->Usage.empty()) f->Usage = std::string(kFileUsage);
    return;
  }
  fset.VarP(std::make_unique<fileValue>(), "file", "f", std::string(kFileUsage));
  order.emplace_back("file");
}

// Hands over the file given with --file and removes it from the set, so it is not sent a second
// time as part of the tree. Nothing comes back when the flag was not given or is an option of
// another type.
std::shared_ptr<InputFile> optionSet::consumeFileValue() {
  cli::Flag* f = fset.Lookup("file");
  if (!f || !f->Changed) return nullptr;
  if (auto* fv = dynamic_cast<fileValue*>(f->Value.get())) return std::exchange(fv->file, nullptr);
  if (auto* ov = dynamic_cast<optionValue*>(f->Value.get()); ov && ov->typ == "binary") {
    auto v = traverse(ov->path);
    if (!v || !IsFileValue(**v)) return nullptr;
    const auto& bytes = (*v)->get_binary();
    std::size_t idx = bytes[0] | (static_cast<std::size_t>(bytes[1]) << 8);
    auto file = files[idx];
    // A file at the empty path was the whole tree, so the set goes back to holding none. Otherwise
    // just its key is erased; the loop can use the steps as keys, since traverse has found the
    // file by them.
    if (ov->path.empty()) {
      x = nullptr;
      hasX = false;
    } else {
      nlohmann::json* parent = &x;
      for (std::size_t i = 0; i + 1 < ov->path.size(); ++i) parent = &(*parent)[ov->path[i]];
      parent->erase(ov->path.back());
    }
    return file;
  }
  return nullptr;
}

bool CommandOptions::BodyFileGiven() const {
  const cli::Flag* f = body ? body->fset.Lookup("file") : nullptr;
  return f && f->Changed;
}

void CommandOptions::ExcuseRequiredBodyOptions(cli::Command& cmd, bool input) {
  // A multipart body is made of the options alone; it has no whole form to give.
  if (!body || baseContentType == "multipart/form-data") return;
  // The file that ConsumeFileOrStdin takes as the body: the "file" flag's, or a file option's
  // of that name.
  cli::Flag* file = body->fset.Lookup("file");
  // An option may happen to be called "file" and take plain text; only a real file counts as a
  // whole body here.
  const auto* option = file ? dynamic_cast<const optionValue*>(file->Value.get()) : nullptr;
  const bool file_given =
      file && file->Changed &&
      (dynamic_cast<const fileValue*>(file->Value.get()) || (option && option->typ == "binary"));
  // With neither input nor a file, the body comes from the options, and the required ones stay
  // demanded.
  if (!input && !file_given) return;
  for (const std::string& name : body->order) {
    cli::Flag* own = body->fset.Lookup(name);
    // A path or query option of the same name took the flag: that one is still demanded.
    if (!own || cmd.Flags().Lookup(name) != own) continue;
    if (own->Annotation(cli::kRequiredFlagAnnotation))
      own->SetAnnotation(std::string(cli::kRequiredFlagAnnotation), {});
  }
}

void CommandOptions::DemandRequiredWithinGivenObjects(cli::Command& cmd) {
  for (optionSet* set : {query.get(), body.get()}) {
    if (!set) continue;
    for (optionValue* v : set->values) {
      const auto m = set->meta.find(v->name);
      // Leaves out options that are given, that are not bound to an object, or that have no flag.
      if (m == set->meta.end() || m->second.requiredWithin == 0 || !v->own || v->own->Changed) continue;
      const std::size_t within = m->second.requiredWithin;
      if (v->path.size() < within) continue;
      // Looks for a given option inside the same object. For "owner", "name" with a depth of 1, a
      // given "owner", "email" shares the first step and is longer than it, so the name becomes
      // required. Without one the object may be left out entirely. This needs the parsed flags.
      const bool member_given =
          std::any_of(set->values.begin(), set->values.end(), [&](const optionValue* u) {
            return u->isSet && u->path.size() > within &&
                   std::equal(v->path.begin(), v->path.begin() + within, u->path.begin());
          });
      // A path option of the same name took the flag: it is not this option's to demand.
      if (member_given && cmd.Flags().Lookup(v->name) == v->own) (void)cmd.MarkFlagRequired(v->name);
    }
  }
}

std::unique_ptr<CommandOptions> BuildCommandOptions(const cmd::Operation& op, Completer* completer,
                                                    bool pathOnly) {
  auto out = std::make_unique<CommandOptions>();
  if (!completer) completer = &completion::NoopCompleter();
  out->completer = completer;
  out->baseContentType = std::string(op.ContentType);
  out->formEncoding = op.BodyEncoding;
  out->pathTemplate = std::string(op.PathTemplate);
  CommandOptions* self = out.get();
  // Reads the path values only when a completion asks for them, not now, when none are set. The
  // plain pointer stays right because the object lives on the heap and does not move when its
  // unique_ptr is returned.
  ValuesFunc values = [self] { return self->pathValues(); };

  // A path option given as a positional argument gets no flag; it is kept aside and the others
  // become the path set.
  std::vector<cmd::Option> rest;
  const cmd::Option* argument = nullptr;
  for (const auto& o : op.Options.Path) {
    if (o.AsArgument) {
      if (argument) {
        std::cerr << "Duplicate argument options not currently supported!\n";
        std::abort();
      }
      argument = &o;
    } else {
      rest.push_back(o);
    }
  }
  out->path = createOptionSet(rest, completer, out->pathTemplate, values);
  if (argument) {
    out->path->argument =
        Argument{std::string(argument->Name),
                 argument->Path.empty() ? std::string(argument->Name) : std::string(argument->Path[0])};
    if (auto fn = completer->Complete(out->pathTemplate, argument->Name, values)) {
      out->path->meta[std::string(argument->Name)].completion = fn;
    }
  }
  if (!pathOnly) {
    if (op.Options.HasQuery()) {
      out->query = createOptionSet(op.Options.Query, completer, out->pathTemplate, values);
      if (op.IsListOperation) {
        if (cli::Flag* limit = out->query->fset.Lookup("limit"))
          limit->Usage = "The total number of resources to retrieve.";
      }
    }
    if (op.Options.HasBody()) {
      out->body = createOptionSet(op.Options.Body, completer, out->pathTemplate, values);
      out->body->jsonParts = !op.ExternalFilePath.empty();
      // A body with a file option of its own already has a way to take a file, so --file is added
      // only to one without.
      if (out->body->binaryCount == 0) out->body->addFileOption();
    }
  }
  out->binaryResponse = op.HasBinaryResponse;
  return out;
}

std::string ArgumentSuffix(const cmd::Operation& op) {
  for (const auto& o : op.Options.Path) {
    if (o.AsArgument) return " <" + std::string(o.Name) + ">";
  }
  return "";
}

void CommandOptions::ConfigureOptions(cli::Command& cmd) {
  // A usage line ending in ">" already shows its argument, as one made with ArgumentSuffix does,
  // and must not get it twice.
  if (path->argument && !cmd.Use.ends_with(">")) cmd.Use += " <" + path->argument->name + ">";
  if (path->argument) {
    auto it = path->meta.find(path->argument->name);
    if (it != path->meta.end() && it->second.completion && !cmd.ValidArgsFunction) {
      cmd.ValidArgsFunction = it->second.completion;
    }
  }
  cli::FlagSet& flags = cmd.Flags();
  // The order settles name clashes: the first set to bring a name gets the flag, so a path option
  // wins over a body option. The later option stays in its set but cannot be given on the command
  // line, which is why other methods compare the command's flag with the set's own.
  for (optionSet* set : {path.get(), query.get(), header.get(), body.get()}) {
    if (!set) continue;
    for (const std::string& name : set->order) {
      if (flags.Lookup(name)) continue;
      flags.AddFlag(set->fset.Shared(name));
      cli::Flag* f = flags.Lookup(name);
      auto it = set->meta.find(name);
      if (it == set->meta.end()) continue;
      const optionMetadata& m = it->second;
      if (m.required) (void)cmd.MarkFlagRequired(name);
      if (m.hidden) f->Hidden = true;
      if (m.deprecated) {
        f->SetAnnotation("deprecated", {m.useInstead});
        f->SetAnnotation("deprecatedVersion", {m.deprecatedVersion});
        f->SetAnnotation("deprecatedSunset", {m.deprecatedSunset});
        f->SetAnnotation("deprecatedDescription", {m.deprecatedDescription});
      }
      if (m.experimental) f->SetAnnotation("x-kivo-stability", {"experimental"});
      if (!m.branch.empty()) f->SetAnnotation("branch", {m.branch});
      if (m.completion) (void)cmd.RegisterFlagCompletionFunc(name, m.completion);
    }
  }
  // Added last, so an operation's option called, say, "retry" keeps its flag and the standard one
  // stays away.
  AddStandardFlags(flags);
  if (binaryResponse && !flags.Lookup("output-file")) {
    flags.StringP("output-file", "", "", "Filepath specifying where to write the response body.");
  }
}

namespace {
class boolRef final : public cli::Value {
 public:
  // Writes straight into a bool held elsewhere. For AddResumableOption that is a member of the
  // options, which therefore have to live as long as the command's flags.
  explicit boolRef(bool* b) : b_(b) {}
  std::string String() const override { return *b_ ? "true" : "false"; }
  Status Set(std::string_view text) override {
    auto v = cli::ParseBool(text);
    if (!v) return std::unexpected(v.error());
    *b_ = *v;
    return {};
  }
  std::string Type() const override { return "bool"; }

 private:
  bool* b_;
};
}  // namespace

void AddResumableOption(cli::Command& cmd, CommandOptions& options) {
  if (cmd.Flags().Lookup("resumable")) return;
  cmd.Flags().VarP(
      std::make_unique<boolRef>(&options.resumable), "resumable", "",
      "Make a resumable request, recommended for large payloads.\nThe request is split into chunks and if "
      "the request is interrupted, it can be resumed by repeating the same command.\nNote: Only works "
      "with files, not piped input.");
}

void AddStandardFlags(cli::FlagSet& flags) {
  if (!flags.Lookup("raw"))
    flags.BoolP("raw", "", false, "Return original response from server without any processing");
  if (!flags.Lookup("quiet")) flags.BoolP("quiet", "q", false, "Return only IDs from the command");
  if (!flags.Lookup("retry")) flags.IntP("retry", "", 0, "Number of retries to do before failing, max 10");
  if (!flags.Lookup("interval"))
    flags.IntP("interval", "", 1, "Duration in seconds to wait between retries, at least 1");
}

}  // namespace kivo::builder
