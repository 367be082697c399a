/*
 * Turns a description held as JSON or YAML into the records of a T and notes byte offsets, so that
 * messages can point at a line and column. Loading from a file reads it, converts it to JSON text,
 * strips it on request, joins it with the files it refers to, rewrites an older version, and
 * parses the result. Parsing tries a direct reader first; failing that, a value tree and a
 * parallel tree of spans are built by a quick reader or, as the last resort, the full parser, and
 * a decoder walks both trees together. References are resolved before the document is handed out,
 * and the line index is made from the same text the offsets count in. The choice of readers and
 * two counters are shared by the whole process.
 */
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>
#include <iterator>
#include <mutex>
#include <tuple>
#include <unordered_map>

#include "pkg/spec/internal.h"
#include "pkg/spec/scanner.h"
#include "platform/ascii/ascii.h"
#include "platform/fs/fs.h"
#include "platform/gofmt/gofmt.h"
#include "platform/json/decode_error.h"
#include "platform/json/encode.h"
#include "platform/json/json.h"
#include "platform/yaml/yaml.h"

namespace kivo::spec {
namespace {

// ---------------------------------------------------------------------------------------------
// Parsing with positions. The JSON reader tells where every value begins and ends: its input
// iterator reports how far it has read, and the separators between tokens are known, so each
// event can be placed in the text without a second scan.

struct Span {
  // Byte offsets into the text, the end exclusive. In {"a": 12} the value of the member has begin
  // 6 and end 8.
  std::uint32_t begin = 0;
  std::uint32_t end = 0;
  std::vector<Span> kids;  // object members or array elements, in the order of the tree
};

// The parser copies its iterator and hands the builder nothing but events, so the position has to
// travel by another way: every step writes it to `shared`, which points at the builder's cursor.
// The end iterator leaves `shared` null, as it is only compared with, and comparison looks at `p`
// alone.
struct CountingIterator {
  using iterator_category = std::input_iterator_tag;
  using value_type = char;
  using difference_type = std::ptrdiff_t;
  using pointer = const char*;
  using reference = const char&;

  const char* p = nullptr;
  const char** shared = nullptr;

  reference operator*() const { return *p; }
  CountingIterator& operator++() {
    ++p;
    if (shared) *shared = p;
    return *this;
  }
  CountingIterator operator++(int) {
    CountingIterator old = *this;
    ++*this;
    return old;
  }
  bool operator==(const CountingIterator& o) const { return p == o.p; }
  bool operator!=(const CountingIterator& o) const { return p != o.p; }
};

// Receives parse events and grows two trees in step, the values and their spans, so that the i-th
// child of a value has its place in the i-th kid of its span. Whoever drives it must have moved
// the cursor past a token before sending that token's event, since TokenEnd takes the end from
// there.
class TreeBuilder {
 public:
  using json = Value;
  using number_integer_t = json::number_integer_t;
  using number_unsigned_t = json::number_unsigned_t;
  using number_float_t = json::number_float_t;
  using string_t = json::string_t;
  using binary_t = json::binary_t;
  using Member = json::object_t::value_type;

  explicit TreeBuilder(std::string_view text) : text_(text), read_(text.data()) {}

  // The pointer leads to a member of this object, so the builder has to stay where it is in memory
  // while a reader holds it.
  const char** cursor() { return &read_; }

  bool null() { return Put(json(nullptr), TokenEnd()); }
  bool boolean(bool b) { return Put(json(b), TokenEnd()); }
  // Whole numbers become doubles, the form in which QuickReader delivers them, so both ways of
  // reading give the same tree. Above 2^53 this rounds: 9007199254740993 is kept as
  // 9007199254740992.
  bool number_integer(number_integer_t v) { return Put(json(static_cast<double>(v)), NumberEnd()); }
  bool number_unsigned(number_unsigned_t v) { return Put(json(static_cast<double>(v)), NumberEnd()); }
  bool number_float(number_float_t v, const string_t&) { return Put(json(v), NumberEnd()); }
  bool string(string_t& s) { return Put(json(std::move(s)), TokenEnd()); }
  // JSON text has no binary values; the method is there because the library's event interface asks
  // for it.
  bool binary(binary_t&) { return Put(json(nullptr), TokenEnd()); }

  bool start_object(std::size_t) { return Open(json::object()); }
  bool start_array(std::size_t) { return Open(json::array()); }
  bool end_object() { return Close(); }
  bool end_array() { return Close(); }

  // Finds or makes the place for the member and leaves it in slot_ and slot_span_ for the value
  // event that comes next. The name is moved from only when it is new, and only after Position has
  // recorded its own copy.
  bool key(string_t& k) {
    // The ordered object's own look-up and insertion scan its members, which makes a wide
    // object quadratic to read; the members are placed through an index of their own instead.
    auto& members = static_cast<std::vector<Member>&>(stack_.back()->get_ref<json::object_t&>());
    Span& span = *spans_.back();
    std::size_t at = Position(members, keys_.back(), k);
    if (at < members.size()) {
      // A repeated member replaces the earlier value where that one stood.
      slot_ = &members[at].second;
      *slot_ = json();
      // The spans of the earlier value's children have to go as well. In {"a":[1,2],"a":[3]} the
      // new array would otherwise add its element behind two stale kids, and index 0 would give
      // the place of the 1.
      span.kids[at] = Span{};
    } else {
      // Done before emplace_back, which would otherwise grow the vector itself and copy the
      // members. slot_ is taken afterwards, because growing moves the values.
      if (members.size() == members.capacity()) Grow(members);
      members.emplace_back(std::move(k), json());
      slot_ = &members.back().second;
      span.kids.emplace_back();
    }
    // Taken only now, since adding a kid may have moved the earlier ones.
    slot_span_ = &span.kids[at];
    // Begin counts on from the end of the key, and so skips the colon to reach the value.
    prev_end_ = TokenEnd();
    return true;
  }

  // An earlier message is kept, and the false result stops the parse.
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& ex) {
    if (error_.empty()) error_ = kivo::json::DecodeErrorText(ex);
    return false;
  }

  const std::string& error() const { return error_; }
  json& root() { return root_; }
  Span& root_span() { return root_span_; }

 private:
  // The start of the next token: from the end of the last one, past blanks and separators. In
  // {"a": 12} the key ends at 4, so the colon at 4 and the blank at 5 are skipped and the result
  // is 6. It need not judge the separators, because the readers check the grammar before they send
  // an event.
  std::uint32_t Begin() const {
    std::size_t i = prev_end_;
    while (i < text_.size()) {
      char c = text_[i];
      if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == ',' || c == ':') {
        ++i;
      } else {
        break;
      }
    }
    return static_cast<std::uint32_t>(i);
  }
  // A member's name is constant, which keeps the vector of members from moving them when it
  // grows: it would copy every member's whole value. Moved by hand, only the names are copied.
  static void Grow(std::vector<Member>& members) {
    std::vector<Member> bigger;
    // It is called when the vector is full, so the capacity goes 4, 8, 16 and on; doubling keeps
    // the moves over the whole life of an object in proportion to its size.
    bigger.reserve(members.empty() ? 4 : members.size() * 2);
    for (Member& m : members) {
      bigger.emplace_back(std::piecewise_construct, std::forward_as_tuple(m.first),
                          std::forward_as_tuple(std::move(m.second)));
    }
    members.swap(bigger);
  }
  // The position of the member named `k`, or the number of members when it is new (and then
  // recorded). Small objects, the most of them, are scanned; larger ones get an index.
  static std::size_t Position(const std::vector<Member>& members,
                              std::unordered_map<std::string, std::size_t>& index, const std::string& k) {
    // Below this many members comparing names one by one needs no index and no copies of the
    // names.
    constexpr std::size_t kScanned = 16;
    if (members.size() < kScanned) {
      for (std::size_t i = 0; i < members.size(); ++i) {
        if (members[i].first == k) return i;
      }
      return members.size();
    }
    // The first key met with 16 or more members in place enters all the names so far. The index
    // stays complete from then on, because each later new name is entered by the line below.
    if (index.empty()) {
      for (std::size_t i = 0; i < members.size(); ++i) index.emplace(members[i].first, i);
    }
    // A known name gives its recorded position. A new one is recorded at members.size(), which
    // holds true only because key() appends the member straight afterwards.
    return index.try_emplace(k, members.size()).first->second;
  }

  std::uint32_t TokenEnd() const { return static_cast<std::uint32_t>(read_ - text_.data()); }
  // The full parser knows that a number is over only after reading the character behind it, so the
  // cursor may stand one too far. The end is found in the text instead: for 12} it stops at the
  // brace. It relies on prev_end_ still marking the token before the number.
  std::uint32_t NumberEnd() const {
    std::size_t i = Begin();
    while (i < text_.size() && (std::isdigit(static_cast<unsigned char>(text_[i])) || text_[i] == '-' ||
                                text_[i] == '+' || text_[i] == '.' || text_[i] == 'e' || text_[i] == 'E')) {
      ++i;
    }
    return static_cast<std::uint32_t>(i);
  }

  // The place of the next value: the root, the next element of the open array, or the slot of
  // the member whose key was just read.
  std::pair<json*, Span*> Slot() {
    if (stack_.empty()) return {&root_, &root_span_};
    json& top = *stack_.back();
    if (top.is_array()) {
      // A placeholder that the caller overwrites. Value and kid are added together, which keeps
      // their indexes equal; earlier elements may move, but none of them is open.
      top.push_back(nullptr);
      spans_.back()->kids.emplace_back();
      return {&top.back(), &spans_.back()->kids.back()};
    }
    return {slot_, slot_span_};
  }

  bool Put(json v, std::uint32_t end) {
    // Read before prev_end_ moves on, as Begin counts from there.
    std::uint32_t begin = Begin();
    auto [slot, span] = Slot();
    *slot = std::move(v);
    span->begin = begin;
    span->end = end;
    prev_end_ = end;
    return true;
  }

  bool Open(json v) {
    // stack_ holds the containers already open, so kMaxNestingDepth levels are accepted and the
    // next one is refused, with the offset of its opening bracket in the message.
    if (static_cast<int>(stack_.size()) >= kMaxNestingDepth) {
      error_ = gofmt::Sprintf("nesting deeper than %d levels at offset %d", kMaxNestingDepth,
                              static_cast<int>(Begin()));
      return false;
    }
    std::uint32_t begin = Begin();
    auto [slot, span] = Slot();
    *slot = std::move(v);
    span->begin = begin;
    stack_.push_back(slot);
    spans_.push_back(span);
    keys_.emplace_back();
    // The span has only its beginning so far; Close supplies the end. The children are placed from
    // just behind the opening bracket.
    prev_end_ = TokenEnd();
    return true;
  }

  bool Close() {
    // The cursor is already past the closing bracket, so the span covers both brackets.
    spans_.back()->end = TokenEnd();
    stack_.pop_back();
    spans_.pop_back();
    keys_.pop_back();
    prev_end_ = TokenEnd();
    return true;
  }

  std::string_view text_;
  const char* read_;
  // The offset just past the last token taken, from which Begin looks for the next one.
  std::size_t prev_end_ = 0;
  json root_;
  Span root_span_;
  // The open containers, outermost first; stack_, spans_ and keys_ grow and shrink together. The
  // pointers lead into root_ and root_span_ and stay valid because only the innermost container is
  // added to, and what moves when it grows are its closed children.
  std::vector<json*> stack_;
  std::vector<Span*> spans_;
  // Per open object: member name to its position.
  std::vector<std::unordered_map<std::string, std::size_t>> keys_;
  // Both are set by key() and hold until the value of that member arrives; a nested object then
  // sets them anew for its own members.
  json* slot_ = nullptr;
  Span* slot_span_ = nullptr;
  std::string error_;
};

// A reader of plain well-formed JSON that drives the tree builder as the full parser does, at a
// fraction of its cost: strings are taken in runs rather than byte by byte, and each token's end
// is known without counting every byte read. Anything it is not sure of (malformed text, a
// number out of range, bytes that are not UTF-8, nesting too deep) it leaves to the full parser,
// whose result and messages are then the ones given.
class QuickReader : detail::Scanner {
 public:
  QuickReader(std::string_view text, TreeBuilder& builder)
      : Scanner(text), cursor_(builder.cursor()), b_(builder) {}

  // True only when a single value fills the whole text apart from blanks. After false the builder
  // may hold half a tree and cannot be used again, which is why LoadFromData starts the full
  // parser on a new one.
  bool Run() {
    if (!Value(0)) return false;
    Ws();
    return p_ == end_;
  }

 private:
  // The builder places each token by how far the text has been read.
  void Mark() { *cursor_ = p_; }

  bool Value(int depth) {
    Ws();
    if (p_ == end_) return false;
    switch (*p_) {
      case '{':
        return Container(depth, '}');
      case '[':
        return Container(depth, ']');
      case '"': {
        std::string s;
        if (!String(&s)) return false;
        // The cursor has to be moved before the event, here and below, because the builder reads
        // the token's end from it.
        Mark();
        return b_.string(s);
      }
      case 't':
        // The comma operator keeps the order: the cursor moves only once the word has matched, and
        // before the event is sent.
        return Literal("true") && (Mark(), b_.boolean(true));
      case 'f':
        return Literal("false") && (Mark(), b_.boolean(false));
      case 'n':
        return Literal("null") && (Mark(), b_.null());
      default: {
        // Whatever starts no other token is tried as a number, so a stray character fails in
        // Number.
        double d = 0;
        if (!Number(d)) return false;
        Mark();
        std::string unused;
        return b_.number_float(d, unused);
      }
    }
  }

  // An object (closed by '}') or an array (closed by ']'): the same walk, with a key before
  // each member's value.
  bool Container(int depth, char close) {
    // `depth` is the number of containers already open, so this is the same bound as in the
    // builder's Open. It also limits how deep Value and Container call each other. Being checked
    // first, it leaves the message about nesting to the full parser's run.
    if (depth >= kMaxNestingDepth) return false;
    const bool object = close == '}';
    ++p_;
    Mark();
    // The largest size_t is how the library says that the number of members is not known
    // beforehand; the builder ignores it.
    if (!(object ? b_.start_object(std::size_t(-1)) : b_.start_array(std::size_t(-1)))) return false;
    Ws();
    // The empty container is settled here, because the loop below insists on a member.
    if (p_ < end_ && *p_ == close) {
      ++p_;
      Mark();
      return object ? b_.end_object() : b_.end_array();
    }
    while (true) {
      if (object) {
        Ws();
        if (p_ == end_ || *p_ != '"') return false;
        std::string key;
        if (!String(&key)) return false;
        Mark();
        if (!b_.key(key)) return false;
        Ws();
        if (p_ == end_ || *p_ != ':') return false;
        ++p_;
      }
      if (!Value(depth + 1)) return false;
      Ws();
      if (p_ == end_) return false;
      if (*p_ == ',') {
        // A comma obliges another member. In [1,] the next Value meets the bracket, Number refuses
        // it, and the text goes to the full parser.
        ++p_;
        continue;
      }
      if (*p_ != close) return false;
      ++p_;
      Mark();
      return object ? b_.end_object() : b_.end_array();
    }
  }

  const char** cursor_;
  TreeBuilder& b_;
};

// ---------------------------------------------------------------------------------------------
// Reading the records from the tree.

const char* KindName(const Value& v) {
  // The names are compared as well as printed: Expect tests the kind of a value by them, so they
  // have to agree with the words its callers pass, such as "bool".
  switch (v.type()) {
    case Value::value_t::null:
      return "null";
    case Value::value_t::object:
      return "object";
    case Value::value_t::array:
      return "array";
    case Value::value_t::string:
      return "string";
    case Value::value_t::boolean:
      return "bool";
    default:
      return "number";
  }
}

using detail::IsExtensionName;

// Walks the value tree and the span tree side by side, each loop counting i along with its
// iterator so that s.kids[i] is the place of the current member. Methods return false only after
// Fail has set the message, and callers pass the false straight up. The tree must have been built
// from the very text given here, as spans are used to cut pieces out of it.
class Decoder {
 public:
  explicit Decoder(std::string_view text) : text_(text) {}

  const std::string& error() const { return error_; }

  bool Document(const Value& v, const Span& s, T& doc) {
    // A document that is just null loads as an empty one.
    if (v.is_null()) return true;
    if (!Expect(v, "object", "T", "")) return false;
    doc.Offset = s.begin;
    doc.Extensions = ExtensionsOf(v, s);
    // The number passed to the visitor is the place of the name in this list, so the list and the
    // cases have to be changed together; the same goes for the other calls of Members.
    return Members(v, s, {"components", "paths", "servers"}, [&](int f, const Value& m, const Span& ms) {
      switch (f) {
        case 0:
          return ComponentsOf(m, ms, doc.Components);
        case 1:
          return ExtMap(m, ms, [&](const std::string& key, const Value& e, const Span& es) {
            PathItem item;
            if (!PathItemOf(e, es, item)) return false;
            doc.Paths.insert_or_assign(key, std::move(item));
            return true;
          });
        default:
          return List(m, ms, "T", "servers", [&](const Value& e, const Span& es) {
            Server server;
            // A null element passes and still adds a server, empty but for its offset, because
            // Members does nothing for a value that is not an object.
            if (!e.is_null() && !Expect(e, "object", "Server", "")) return false;
            server.Offset = es.begin;
            if (!Members(e, es, {"url"}, [&](int, const Value& u, const Span&) {
                  return String(u, "Server", "url", server.URL);
                })) {
              return false;
            }
            doc.Servers.push_back(std::move(server));
            return true;
          });
      }
    });
  }

 private:
  // The first message stays, with the path added while the Steps are still in place. A number as
  // the summary of a GET gives "json: cannot unmarshal number into field Operation.summary of type
  // string at paths./pets.get.summary".
  bool Fail(std::string message) {
    if (error_.empty()) {
      error_ = std::move(message);
      if (!where_.empty()) {
        error_ += " at ";
        for (std::size_t i = 0; i < where_.size(); ++i) {
          if (i > 0) error_ += '.';
          error_ += where_[i];
        }
      }
    }
    return false;
  }

  // The member or element being read, so that a failure can say where it is.
  class Step {
   public:
    // Bound to a scope, so that where_ is shortened again on early returns too. The object must be
    // named, since a temporary would be gone before the member is read.
    Step(std::vector<std::string>& where, std::string name) : where_(where) { where_.push_back(std::move(name)); }
    ~Step() { where_.pop_back(); }
    Step(const Step&) = delete;
    Step& operator=(const Step&) = delete;

   private:
    std::vector<std::string>& where_;
  };

  // With no field name the message speaks of the value as a whole, otherwise of the field within
  // its record. It does not let null through: callers that accept null test for it first.
  bool Expect(const Value& v, const char* kind, std::string_view record, std::string_view field) {
    if (std::string_view(KindName(v)) == kind) return true;
    if (field.empty()) {
      return Fail(gofmt::Sprintf("json: cannot unmarshal %s into value of type %s", KindName(v), record));
    }
    return Fail(gofmt::Sprintf("json: cannot unmarshal %s into field %s.%s of type %s", KindName(v), record,
                               field, kind));
  }

  // Calls visit(field index, value, span) for every member whose name matches a field, exactly
  // or, failing that, without regard to case; later members win as they come later.
  template <typename F>
  bool Members(const Value& v, const Span& s, std::initializer_list<std::string_view> fields, F&& visit) {
    // Anything but an object counts as having no members. Callers that require an object call
    // Expect beforehand.
    if (!v.is_object()) return true;
    std::size_t i = 0;
    for (auto it = v.begin(); it != v.end(); ++it, ++i) {
      const std::string& key = it.key();
      int found = -1;
      int n = 0;
      for (std::string_view f : fields) {
        if (f == key) {
          found = n;
          break;
        }
        ++n;
      }
      // The exact pass has to finish over all fields first, so that a looser match earlier in the
      // list cannot take the member.
      if (found < 0) {
        n = 0;
        for (std::string_view f : fields) {
          if (ascii::EqualFold(f, key)) {
            found = n;
            break;
          }
          ++n;
        }
      }
      // Unknown members are no error. The loop header still moves i on, which keeps the kids in
      // line.
      if (found < 0) continue;
      Step step(where_, key);
      if (!visit(found, it.value(), s.kids[i])) return false;
    }
    return true;
  }

  Extensions ExtensionsOf(const Value& v, const Span& s) {
    Extensions out;
    if (!v.is_object()) return out;
    std::size_t i = 0;
    for (auto it = v.begin(); it != v.end(); ++it, ++i) {
      if (IsExtensionName(it.key())) {
        const Span& ks = s.kids[i];
        // The value is kept as it is written, spacing and number form included: "x-limit": 1e3 is
        // stored as the text 1e3, quotes being kept around strings.
        out[it.key()] = std::string(text_.substr(ks.begin, ks.end - ks.begin));
      }
    }
    return out;
  }

  bool String(const Value& v, std::string_view record, std::string_view field, std::string& out) {
    // null is accepted and leaves `out` as it was: at its default, or at what an earlier matching
    // member gave it. Bool does the same.
    if (v.is_null()) return true;
    if (!Expect(v, "string", record, field)) return false;
    out = v.get<std::string>();
    return true;
  }

  bool Bool(const Value& v, std::string_view record, std::string_view field, bool& out) {
    if (v.is_null()) return true;
    if (!Expect(v, "bool", record, field)) return false;
    out = v.get<bool>();
    return true;
  }

  // Calls `each` for the elements in order and stops at the first false. The index joins the path,
  // so a third server that is a number is reported at servers.2.
  template <typename F>
  bool List(const Value& v, const Span& s, std::string_view record, std::string_view field, F&& each) {
    if (v.is_null()) return true;
    if (!Expect(v, "array", record, field)) return false;
    for (std::size_t i = 0; i < v.size(); ++i) {
      Step step(where_, std::to_string(i));
      if (!each(v[i], s.kids[i])) return false;
    }
    return true;
  }

  // Unlike ExtMap it takes every member as an entry, extension names too, so a property whose name
  // looks like an extension is still a property.
  template <typename F>
  bool Map(const Value& v, const Span& s, std::string_view record, std::string_view field, F&& each) {
    if (v.is_null()) return true;
    if (!Expect(v, "object", record, field)) return false;
    std::size_t i = 0;
    for (auto it = v.begin(); it != v.end(); ++it, ++i) {
      Step step(where_, it.key());
      if (!each(it.key(), it.value(), s.kids[i])) return false;
    }
    return true;
  }

  // "paths" and "responses": an object whose extension members are not entries.
  template <typename F>
  bool ExtMap(const Value& v, const Span& s, F&& each) {
    if (v.is_null()) return true;
    if (!v.is_object()) {
      // The message shows how the offending value begins: an array gives its bracket, the other
      // kinds the value itself, so 12 reads "expected JSON object, got 12".
      std::string token;
      if (v.is_array()) {
        token = "[";
      } else if (v.is_string()) {
        token = v.get<std::string>();
      } else if (v.is_boolean()) {
        token = v.get<bool>() ? "true" : "false";
      } else {
        // The builder stores all numbers as doubles, and null and objects were dealt with above,
        // so a number is what remains.
        token = gofmt::FormatFloat(v.get<double>(), 'g', -1);
      }
      return Fail(gofmt::Sprintf("expected JSON object, got %v", token));
    }
    std::size_t i = 0;
    for (auto it = v.begin(); it != v.end(); ++it, ++i) {
      // Passing over the member still moves i on, so the next entry gets its own span.
      if (IsExtensionName(it.key())) continue;
      Step step(where_, it.key());
      if (!each(it.key(), it.value(), s.kids[i])) return false;
    }
    return true;
  }

  // Only a non-empty string counts as a reference; with any other "$ref" the object is read as an
  // ordinary record. The pointer leads into the tree and is good only as long as that lives.
  static const std::string* RefString(const Value& v) {
    if (!v.is_object()) return nullptr;
    auto it = v.find("$ref");
    if (it == v.end() || !it->is_string()) return nullptr;
    const std::string& ref = it->get_ref<const std::string&>();
    return ref.empty() ? nullptr : &ref;
  }

  bool SchemaRefOf(const Value& v, const Span& s, SchemaRef& out) {
    // Set before anything else, so that a reference or an empty holder has a place in the text as
    // well.
    out.Offset = s.begin;
    // null and the boolean schemas true and false leave the holder empty.
    if (v.is_null() || v.is_boolean()) return true;
    // Members beside "$ref" are not read.
    if (const std::string* ref = RefString(v)) {
      out.Ref = *ref;
      return true;
    }
    // SchemaOf comes back here for nested schemas; how deep that goes is limited by the nesting
    // bound of the tree builder.
    auto schema = std::make_shared<Schema>();
    if (!SchemaOf(v, s, *schema)) return false;
    out.Own(std::move(schema));
    return true;
  }

  bool SchemaListOf(const Value& v, const Span& s, std::string_view field, spec::SchemaList& out) {
    // null takes the list away, while an empty array below is stored as a list with nothing in it.
    if (v.is_null()) {
      out.reset();
      return true;
    }
    // Gathered apart and assigned when whole, so a failure part way leaves `out` unchanged.
    std::vector<SchemaRef> list;
    if (!List(v, s, "Schema", field, [&](const Value& e, const Span& es) {
          SchemaRef ref;
          if (!SchemaRefOf(e, es, ref)) return false;
          list.push_back(std::move(ref));
          return true;
        })) {
      return false;
    }
    out = std::move(list);
    return true;
  }

  bool SchemaOf(const Value& v, const Span& s, Schema& out) {
    if (!Expect(v, "object", "Schema", "")) return false;
    out.Offset = s.begin;
    // The details are allocated on first use, so they are touched only when there is an extension
    // to store.
    if (Extensions ext = ExtensionsOf(v, s); !ext.empty()) out.MutableDetails().Extensions = std::move(ext);
    return Members(
        v, s,
        {"type", "format", "title", "description", "default", "example", "enum", "required", "properties",
         "items", "additionalProperties", "allOf", "anyOf", "oneOf", "nullable", "readOnly", "deprecated"},
        [&](int f, const Value& m, const Span& ms) -> bool {
          switch (f) {
            case 0: {
              // Clears what an earlier matching member may have left, since "type" and "Type" both
              // arrive here. Looking before clearing avoids allocating details merely to empty
              // them.
              if (!out.Details().Types.empty()) out.MutableDetails().Types.clear();
              out.TypeNull = false;
              // A single name, or null, which leaves Type alone; a list is sorted out by
              // SetTypeList.
              if (!m.is_array()) return String(m, "Schema", "type", out.Type);
              std::vector<std::string> types;
              if (!List(m, ms, "Schema", "type", [&](const Value& e, const Span&) {
                    // The bare value null is skipped. The string "null" is a type name and goes on
                    // to SetTypeList.
                    if (e.is_null()) return true;
                    std::string type;
                    if (!String(e, "Schema", "type", type)) return false;
                    types.push_back(std::move(type));
                    return true;
                  })) {
                return false;
              }
              SetTypeList(out, types);
              return true;
            }
            case 1:
              return String(m, "Schema", "format", out.Format);
            case 2:
              return String(m, "Schema", "title", out.MutableDetails().Title);
            case 3:
              return String(m, "Schema", "description", out.Description);
            case 4:
              // Kept as a value of any kind, null included, with no check against the schema's
              // type; the example likewise.
              out.MutableDetails().Default = m;
              return true;
            case 5:
              out.MutableDetails().Example = m;
              return true;
            case 6:
              // The list starts afresh for each matching member, and null therefore leaves it
              // empty; the same holds for "required" and "properties".
              out.MutableDetails().Enum.clear();
              return List(m, ms, "Schema", "enum", [&](const Value& e, const Span&) {
                out.MutableDetails().Enum.push_back(e);
                return true;
              });
            case 7:
              out.Required.clear();
              return List(m, ms, "Schema", "required", [&](const Value& e, const Span&) {
                std::string name;
                if (!String(e, "Schema", "required", name)) return false;
                out.Required.push_back(std::move(name));
                return true;
              });
            case 8:
              out.Properties.clear();
              return Map(m, ms, "Schema", "properties",
                         [&](const std::string& k, const Value& e, const Span& es) {
                           SchemaRef ref;
                           if (!SchemaRefOf(e, es, ref)) return false;
                           out.Properties.insert_or_assign(k, std::move(ref));
                           return true;
                         });
            // The holder is set even for a boolean or null, and is then empty but for its offset.
            // A null pointer in Items so means that no "items" member was read.
            case 9: {
              auto ref = std::make_shared<SchemaRef>();
              if (!SchemaRefOf(m, ms, *ref)) return false;
              out.Items = std::move(ref);
              return true;
            }
            case 10: {
              auto ref = std::make_shared<SchemaRef>();
              if (!SchemaRefOf(m, ms, *ref)) return false;
              // true, false and null allow any members; there is nothing to describe.
              if (ref->Ref.empty() && !ref->Value) {
                out.AdditionalProperties.reset();
              } else {
                out.AdditionalProperties = std::move(ref);
              }
              return true;
            }
            case 11:
              return SchemaListOf(m, ms, "allOf", out.AllOf);
            case 12:
              return SchemaListOf(m, ms, "anyOf", out.AnyOf);
            case 13:
              return SchemaListOf(m, ms, "oneOf", out.OneOf);
            case 14:
              return Bool(m, "Schema", "nullable", out.Nullable);
            case 15:
              return Bool(m, "Schema", "readOnly", out.ReadOnly);
            default:
              return Bool(m, "Schema", "deprecated", out.Deprecated);
          }
        });
  }

  // What a form body's properties say of their writing; entries of the wrong shape say
  // nothing, and the property is written as a form's is by default.
  static void EncodingsOf(const Value& v, std::map<std::string, PropertyEncoding>& out) {
    // Returns nothing because it cannot fail: unlike the rest of the decoder it overlooks wrong
    // shapes instead of reporting them.
    if (!v.is_object()) return;
    for (auto it = v.begin(); it != v.end(); ++it) {
      // Recorded even when the entry is not an object, with its fields at their defaults.
      PropertyEncoding enc;
      if (it.value().is_object()) {
        for (auto m = it.value().begin(); m != it.value().end(); ++m) {
          if (ascii::EqualFold(m.key(), "style") && m.value().is_string()) enc.Style = m.value().get<std::string>();
          if (ascii::EqualFold(m.key(), "explode") && m.value().is_boolean()) enc.Explode = m.value().get<bool>();
        }
      }
      out.insert_or_assign(it.key(), std::move(enc));
    }
  }

  // Serves request bodies and responses alike; `record` only names the owner in messages.
  bool ContentOf(const Value& v, const Span& s, std::string_view record, Content& out) {
    return Map(v, s, record, "content", [&](const std::string& k, const Value& e, const Span& es) {
      MediaType mt;
      if (!e.is_null() && !Expect(e, "object", "MediaType", "")) return false;
      mt.Offset = es.begin;
      if (!Members(e, es, {"schema", "encoding"}, [&](int f, const Value& m, const Span& ms) {
            if (f == 1) {
              EncodingsOf(m, mt.Encodings);
              return true;
            }
            // Set even when the schema is null or a boolean, which would otherwise look the same
            // as no schema, as the holder stays empty in both cases.
            mt.HasSchema = true;
            // Starts from an empty holder, so that nothing of an earlier matching member remains
            // beside the new schema.
            mt.Schema = SchemaRef{};
            return SchemaRefOf(m, ms, mt.Schema);
          })) {
        return false;
      }
      out.Entries.insert_or_assign(k, std::move(mt));
      return true;
    });
  }

  bool ParameterOf(const Value& v, const Span& s, Parameter& out) {
    if (!Expect(v, "object", "Parameter", "")) return false;
    out.Offset = s.begin;
    out.Extensions = ExtensionsOf(v, s);
    return Members(v, s, {"name", "in", "description", "required", "deprecated", "example", "schema"},
                   [&](int f, const Value& m, const Span& ms) -> bool {
                     switch (f) {
                       case 0:
                         return String(m, "Parameter", "name", out.Name);
                       case 1:
                         return String(m, "Parameter", "in", out.In);
                       case 2:
                         return String(m, "Parameter", "description", out.Description);
                       case 3:
                         return Bool(m, "Parameter", "required", out.Required);
                       case 4:
                         return Bool(m, "Parameter", "deprecated", out.Deprecated);
                       case 5:
                         out.Example = m;
                         return true;
                       default:
                         out.HasSchema = true;
                         out.Schema = SchemaRef{};
                         return SchemaRefOf(m, ms, out.Schema);
                     }
                   });
  }

  // The common way to read something that may be a reference: "$ref" wins, null leaves the holder
  // empty, and otherwise `decode` fills a new Record that is attached once it is complete. A value
  // of a wrong kind gets as far as `decode`, whose own Expect refuses it.
  template <typename Holder, typename Record, typename F>
  bool HolderOf(const Value& v, const Span& s, Holder& out, F&& decode) {
    out.Offset = s.begin;
    if (const std::string* ref = RefString(v)) {
      out.Ref = *ref;
      return true;
    }
    if (v.is_null()) return true;
    auto record = std::make_shared<Record>();
    if (!decode(v, s, *record)) return false;
    out.Value = std::move(record);
    return true;
  }

  bool ParameterRefOf(const Value& v, const Span& s, ParameterRef& out) {
    return HolderOf<ParameterRef, Parameter>(
        v, s, out, [&](const Value& e, const Span& es, Parameter& p) { return ParameterOf(e, es, p); });
  }

  bool RequestBodyRefOf(const Value& v, const Span& s, RequestBodyRef& out) {
    return HolderOf<RequestBodyRef, RequestBody>(
        v, s, out, [&](const Value& e, const Span& es, RequestBody& b) {
          if (!Expect(e, "object", "RequestBody", "")) return false;
          b.Offset = es.begin;
          return Members(e, es, {"content"}, [&](int, const Value& m, const Span& ms) {
            return ContentOf(m, ms, "RequestBody", b.Content);
          });
        });
  }

  bool ResponseRefOf(const Value& v, const Span& s, ResponseRef& out) {
    return HolderOf<ResponseRef, Response>(v, s, out, [&](const Value& e, const Span& es, Response& r) {
      if (!Expect(e, "object", "Response", "")) return false;
      r.Offset = es.begin;
      return Members(e, es, {"content"}, [&](int, const Value& m, const Span& ms) {
        return ContentOf(m, ms, "Response", r.Content);
      });
    });
  }

  bool ParameterListOf(const Value& v, const Span& s, std::string_view record,
                       std::vector<ParameterRef>& out) {
    // A repeated member replaces the list instead of adding to it, and null leaves it empty.
    out.clear();
    return List(v, s, record, "parameters", [&](const Value& e, const Span& es) {
      ParameterRef ref;
      if (!ParameterRefOf(e, es, ref)) return false;
      out.push_back(std::move(ref));
      return true;
    });
  }

  bool OperationOf(const Value& v, const Span& s, Held<Operation>& slot) {
    // The slot is left as it is, so a method given as null does not count as an operation.
    if (v.is_null()) return true;
    if (!Expect(v, "object", "Operation", "")) return false;
    // Built apart and moved into the slot at the end, so the slot does not get a half-read
    // operation.
    Operation op;
    op.Offset = s.begin;
    op.Extensions = ExtensionsOf(v, s);
    if (!Members(
            v, s,
            {"operationId", "summary", "description", "deprecated", "parameters", "requestBody", "responses"},
            [&](int f, const Value& m, const Span& ms) -> bool {
              switch (f) {
                case 0:
                  return String(m, "Operation", "operationId", op.OperationID);
                case 1:
                  return String(m, "Operation", "summary", op.Summary);
                case 2:
                  return String(m, "Operation", "description", op.Description);
                case 3:
                  return Bool(m, "Operation", "deprecated", op.Deprecated);
                case 4:
                  return ParameterListOf(m, ms, "Operation", op.Parameters);
                case 5:
                  // A null body counts as none, though RequestBodyRefOf still notes its offset.
                  op.HasRequestBody = !m.is_null();
                  op.RequestBody = RequestBodyRef{};
                  return RequestBodyRefOf(m, ms, op.RequestBody);
                default:
                  op.Responses.Entries.clear();
                  return ExtMap(m, ms, [&](const std::string& k, const Value& e, const Span& es) {
                    ResponseRef ref;
                    if (!ResponseRefOf(e, es, ref)) return false;
                    op.Responses.Entries.insert_or_assign(k, std::move(ref));
                    return true;
                  });
              }
            })) {
      return false;
    }
    slot = std::move(op);
    return true;
  }

  bool PathItemOf(const Value& v, const Span& s, PathItem& out) {
    // null passes, and Document then enters the path with an item left at its defaults.
    if (v.is_null()) return true;
    if (!Expect(v, "object", "PathItem", "")) return false;
    out.Offset = s.begin;
    out.Extensions = ExtensionsOf(v, s);
    return Members(
        v, s, {"parameters", "connect", "delete", "get", "head", "options", "patch", "post", "put", "trace"},
        [&](int f, const Value& m, const Span& ms) -> bool {
          switch (f) {
            case 0:
              return ParameterListOf(m, ms, "PathItem", out.Parameters);
            case 1:
              return OperationOf(m, ms, out.Connect);
            case 2:
              return OperationOf(m, ms, out.Delete);
            case 3:
              return OperationOf(m, ms, out.Get);
            case 4:
              return OperationOf(m, ms, out.Head);
            case 5:
              return OperationOf(m, ms, out.Options);
            case 6:
              return OperationOf(m, ms, out.Patch);
            case 7:
              return OperationOf(m, ms, out.Post);
            case 8:
              return OperationOf(m, ms, out.Put);
            default:
              return OperationOf(m, ms, out.Trace);
          }
        });
  }

  // The map `field` of the components: each member read by `read` and kept under its name.
  template <typename Ref>
  bool ComponentMap(const Value& v, const Span& s, std::string_view field, std::map<std::string, Ref>& into,
                    bool (Decoder::*read)(const Value&, const Span&, Ref&)) {
    // `read` points at one of the Decoder's own methods, so the four maps of components share one
    // walk and differ only in their holder type.
    return Map(v, s, "Components", field, [&](const std::string& k, const Value& e, const Span& es) {
      Ref ref;
      if (!(this->*read)(e, es, ref)) return false;
      into.insert_or_assign(k, std::move(ref));
      return true;
    });
  }

  bool ComponentsOf(const Value& v, const Span& s, Components& out) {
    if (v.is_null()) return true;
    if (!Expect(v, "object", "Components", "")) return false;
    out.Offset = s.begin;
    return Members(v, s, {"schemas", "parameters", "requestBodies", "responses"},
                   [&](int f, const Value& m, const Span& ms) -> bool {
                     switch (f) {
                       case 0:
                         return ComponentMap(m, ms, "schemas", out.Schemas, &Decoder::SchemaRefOf);
                       case 1:
                         return ComponentMap(m, ms, "parameters", out.Parameters, &Decoder::ParameterRefOf);
                       case 2:
                         return ComponentMap(m, ms, "requestBodies", out.RequestBodies,
                                             &Decoder::RequestBodyRefOf);
                       default:
                         return ComponentMap(m, ms, "responses", out.Responses, &Decoder::ResponseRefOf);
                     }
                   });
  }

  std::string_view text_;
  std::string error_;
  // The names and indexes from the root down to the value being read, kept by Step and joined with
  // dots by Fail.
  std::vector<std::string> where_;
};

}  // namespace

std::optional<std::size_t> NulOutsideString(std::string_view text) {
  // Nearly every text has no NUL at all, and one memchr settles that without following the
  // strings.
  const void* first = std::memchr(text.data(), '\0', text.size());
  if (!first) return std::nullopt;
  bool in_string = false;
  // The walk starts at the beginning, not at the NUL just found, because whether that one lies in
  // a string depends on all the quotes before it.
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (in_string) {
      if (c == '\\') {
        // Skips the escaped character, so that the quote in "a\"b" does not end the string.
        ++i;
      } else if (c == '"') {
        in_string = false;
      } else if (c == '\0') {
        return std::nullopt;  // the reader refuses it in its own words
      }
    } else if (c == '"') {
      in_string = true;
    } else if (c == '\0') {
      return i;
    }
  }
  return std::nullopt;
}

Status CheckNoNulOutsideStrings(std::string_view text) {
  const std::optional<std::size_t> at = NulOutsideString(text);
  if (!at) return {};
  const std::string_view before = text.substr(0, *at);
  const std::size_t line = static_cast<std::size_t>(std::count(before.begin(), before.end(), '\n')) + 1;
  const std::size_t line_start = before.rfind('\n') == std::string_view::npos ? 0 : before.rfind('\n') + 1;
  return errors::Fail(gofmt::Sprintf("invalid JSON at line %d, column %d: invalid character '\\x00' outside a string",
                                     line, *at - line_start + 1));
}

// Goes from the cheapest reader to the strictest. Each one starts on a fresh document or builder,
// so what a reader left half done is dropped, and only the full parser's refusal is reported as a
// syntax error.
Expected<std::unique_ptr<T>> LoadFromData(std::string_view text) {
  // Offsets are 32-bit inside the reader.
  if (text.size() > 0xFFFFFFF0u) return errors::Fail("document too large");
  // The JSON parser takes a NUL byte for the end of the text, and would load a description
  // with anything after one.
  if (auto st = CheckNoNulOutsideStrings(text); !st) return std::unexpected(st.error());
  if (detail::ReadersInUse() == detail::Readers::kAll) {
    auto doc = std::make_unique<T>();
    // False is no error, only a sign to go on with the tree; the partly filled document ends with
    // this block.
    if (detail::PullRead(text, *doc)) {
      detail::ResolveRefs(*doc);
      return doc;
    }
  }
  ++detail::TreeReads();
  auto quick = std::make_unique<TreeBuilder>(text);
  std::unique_ptr<TreeBuilder> full;
  TreeBuilder* builder = quick.get();
  if (detail::ReadersInUse() != detail::Readers::kFullParser && QuickReader(text, *quick).Run()) {
    // taken as read
  } else {
    // Let go before the next builder is made, so that two trees of a large text are not held at
    // once.
    quick.reset();
    ++detail::FullParserRuns();
    full = std::make_unique<TreeBuilder>(text);
    builder = full.get();
    // Only the first iterator carries the builder's cursor; the builder needs it to place each
    // token.
    CountingIterator first{text.data(), builder->cursor()};
    CountingIterator last{text.data() + text.size(), nullptr};
    const bool ok = Value::sax_parse(first, last, builder);
    // Covers both a syntax error and the refusal of too deep nesting; the plain words serve if
    // neither left a message.
    if (!ok) return errors::Fail(builder->error().empty() ? std::string("invalid JSON") : builder->error());
  }
  auto doc = std::make_unique<T>();
  Decoder decoder(text);
  if (!decoder.Document(builder->root(), builder->root_span(), *doc)) return errors::Fail(decoder.error());
  detail::ResolveRefs(*doc);
  return doc;
}

namespace detail {
// Handed out by reference, so that a caller can choose which readers LoadFromData may use; all of
// them to begin with.
Readers& ReadersInUse() {
  static Readers in_use = Readers::kAll;
  return in_use;
}
// Raised for each load that goes on to build a tree, either because PullRead was not to be used or
// because it gave up.
int& TreeReads() {
  static int reads = 0;
  return reads;
}
// Raised for those tree reads in which the quick reader was ruled out or gave up.
int& FullParserRuns() {
  static int runs = 0;
  return runs;
}
}  // namespace detail

namespace {
// Gives the failures of loading one form, such as: error loading spec "api.json": invalid JSON.
Error LoadError(const std::string& path, const std::string& why) {
  // The content itself is left out: a description can be megabytes long, and it would be
  // repeated on every run until the file is mended.
  return gofmt::Errorf("error loading spec %q: %w", path, Error(why));
}
}  // namespace

Expected<std::string> ReadSpecFile(const std::string& path) {
  auto content = fs::ReadRegularFile(path, fs::kMaxDescriptionFileSize);
  if (!content) return std::unexpected(LoadError(path, content.error().message()));
  return content;
}

Expected<std::unique_ptr<T>> LoadSpecFromFile(const std::string& path, std::ostream* strip,
                                              std::vector<std::string>* other_files) {
  auto content = ReadSpecFile(path);
  // Passed on as it is: ReadSpecFile has already put the path in, and wrapping it again would name
  // the file twice.
  if (!content) return std::unexpected(content.error());
  return LoadSpecFromText(path, std::move(*content), strip, other_files);
}

namespace detail {

Expected<std::string> JsonTextOf(const std::string& path, std::string content) {
  // The ending alone decides, in lower case; any other name is taken to hold JSON.
  if (!path.ends_with(".yml") && !path.ends_with(".yaml")) return content;
  // Plain YAML goes straight to JSON text; the rest through the YAML reader's tree, which
  // bounds nesting and alias expansion, so a hostile document fails here.
  auto plain = yaml::PlainJsonText(content);
  // Two layers: the outer one is an error, while an empty inner one only means that the text is
  // not plain enough and needs the YAML reader.
  if (!plain) return std::unexpected(plain.error());
  if (*plain) return std::move(**plain);
  auto converted = yaml::YamlToJson(content);
  if (!converted) return std::unexpected(converted.error());
  return json::Marshal(*converted);
}

namespace {

// The tree parser's own builder, stopped past the reader's bound of nesting (it would
// otherwise nest as deep as the text does).
class BoundedTreeBuilder : public nlohmann::detail::json_sax_dom_parser<nlohmann::json> {
 public:
  using Base = nlohmann::detail::json_sax_dom_parser<nlohmann::json>;
  // The false turns the library's exceptions off, so a syntax error comes back through parse_error
  // and the result of the parse.
  explicit BoundedTreeBuilder(nlohmann::json& root) : Base(root, false) {}

  // These hide the base's methods rather than override them. It works because sax_parse is a
  // template over the type of the builder and so calls them directly; through a pointer to Base
  // the bound would be lost.
  bool start_object(std::size_t n) { return Deeper() && Base::start_object(n); }
  bool start_array(std::size_t n) { return Deeper() && Base::start_array(n); }
  bool end_object() { return --depth_, Base::end_object(); }
  bool end_array() { return --depth_, Base::end_array(); }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& ex) {
    if (error_.empty()) error_ = kivo::json::DecodeErrorText(ex);
    return false;
  }
  const std::string& error() const { return error_; }

 private:
  bool Deeper() {
    // Counted before the container is opened, so kMaxNestingDepth levels pass and the next one
    // stops the parse.
    if (++depth_ <= kMaxNestingDepth) return true;
    error_ = gofmt::Sprintf("nesting deeper than %d levels", kMaxNestingDepth);
    return false;
  }
  int depth_ = 0;
  std::string error_;
};

}  // namespace

Expected<nlohmann::json> ParseTree(std::string_view text) {
  // The parser would stop at a NUL and accept what stands before it, so this has to come first.
  if (auto st = CheckNoNulOutsideStrings(text); !st) return std::unexpected(st.error());
  nlohmann::json root;
  BoundedTreeBuilder builder(root);
  if (!nlohmann::json::sax_parse(text, &builder) || !builder.error().empty()) {
    return errors::Fail(builder.error().empty() ? std::string("invalid JSON") : builder.error());
  }
  return root;
}

}  // namespace detail

namespace {

// The document's text once it is one version 3 document in one file: the older version
// rewritten, the files it refers to taken in. Most descriptions need neither, and are read
// from their text as it is.
Status AsOneDocument(const std::string& path, std::size_t file_bytes, std::string& text,
                     std::vector<std::string>* other_files) {
  // The text is searched before any tree is made, since the tree is the costly part.
  const bool refers_out = detail::HasReferenceToFile(text);
  bool older = false;
  if (text.find("\"swagger\"") != std::string::npos) {
    // A look at the top-level members only: a large description that merely names the word
    // is not made a tree for it.
    (void)json::ForEachMember(text, [&](const json::Member& m) {
      // True goes on to the next member, false ends the walk; the first "swagger" member decides,
      // and only the value "2.0" marks the older version.
      if (m.key != "swagger") return true;
      older = json::Unquote(m.value) == std::optional<std::string>("2.0");
      return false;
    });
  }
  if (!refers_out && !older) return {};
  auto tree = detail::ParseTree(text);
  // Left to the reader, which says what is wrong in its own words.
  if (!tree) return {};
  try {
    bool changed = false;
    // Files are taken in first, so that the older version's rewriting sees one document whose
    // references are all its own.
    older = older && detail::IsSwagger2(*tree);
    // `older` is passed along because the files taken in belong to a document of that version,
    // which is still to be rewritten.
    if (refers_out) {
      if (auto s = detail::BundleFiles(*tree, path, file_bytes, older, other_files); !s) return s;
      changed = true;
    }
    if (older) {
      *tree = detail::Swagger2ToOpenAPI3(*tree);
      changed = true;
    }
    // Reached unchanged when the tree showed that the document is not the older version after all
    // and it refers to no other file; the text then stays as it was written.
    if (!changed) return {};
    auto encoded = json::Marshal(*tree);
    if (!encoded) return std::unexpected(encoded.error());
    // Replaced only after every step has succeeded. From here on offsets count in the new text.
    text = std::move(*encoded);
  } catch (const std::exception& e) {
    // Working on the tree can throw, for instance on a value of an unexpected kind; callers expect
    // a Status instead.
    return errors::Fail(e.what());
  }
  return {};
}

}  // namespace

Expected<std::unique_ptr<T>> LoadSpecFromText(const std::string& path, std::string content, std::ostream* strip,
                                              std::vector<std::string>* other_files) {
  auto fail = [&](const std::string& why) { return std::unexpected(LoadError(path, why)); };
  // Taken before the content is moved away. It is the size of the file as read, not of the JSON
  // made from it.
  const std::size_t file_bytes = content.size();
  // The YAML text is of no further use once converted; the document is read from the JSON text
  // alone.
  auto converted = detail::JsonTextOf(path, std::move(content));
  if (!converted) return fail(converted.error().message());
  std::string text = std::move(*converted);
  // The stream is also the switch: null means that nothing is stripped. This comes before other
  // files are taken in, so Strip sees the text of this file alone.
  if (strip) {
    auto stripped = Strip(text, *strip);
    if (!stripped) return fail(stripped.error().message());
    text = std::move(*stripped);
  }
  if (auto s = AsOneDocument(path, file_bytes, text, other_files); !s) return fail(s.error().message());
  // The text must not change after this point: the offsets in the document count its bytes, and
  // the line index is built from it below.
  auto doc = LoadFromData(text);
  if (!doc) return fail(doc.error().message());
  (*doc)->file = path;
  (*doc)->lines = LineIndex(text);
  return doc;
}

// ---------------------------------------------------------------------------------------------

LineIndex::LineIndex(std::string_view text) {
  // Sized before it is filled: grown by doubling, the index of a large text would for a moment
  // be held one and a half times over, beside the text and the document.
  const char* const begin = text.data();
  const char* const end = begin + text.size();
  std::size_t lines = 1;
  // Each newline adds a line, and the break leaves before the count goes up. "a\nb\n" gives 3
  // lines, with starts 0, 2 and 4, the last being the empty line after the final newline.
  for (const char* p = begin; p < end; ++lines) {
    const void* nl = std::memchr(p, '\n', static_cast<std::size_t>(end - p));
    if (!nl) break;
    p = static_cast<const char*>(nl) + 1;
  }
  starts_.reserve(lines);
  starts_.push_back(0);
  for (const char* p = begin; p < end;) {
    const void* nl = std::memchr(p, '\n', static_cast<std::size_t>(end - p));
    if (!nl) break;
    p = static_cast<const char*>(nl) + 1;
    // The starts are ascending, which the binary search in position() needs. They fit 32 bits for
    // any text that LoadFromData accepts.
    starts_.push_back(static_cast<std::uint32_t>(p - begin));
  }
}

std::pair<int, int> LineIndex::position(std::int64_t offset) const {
  // An index that was never built from a text has no starts; the constructor stores at least the
  // 0, even for an empty text.
  if (starts_.empty()) return {0, 0};
  auto it = std::upper_bound(starts_.begin(), starts_.end(), offset,
                             [](std::int64_t o, std::uint32_t start) { return o < std::int64_t{start}; });
  if (it != starts_.begin()) --it;
  const int line = static_cast<int>(it - starts_.begin()) + 1;
  return {line, static_cast<int>(offset - *it) + 1};
}

Position T::Position(std::int64_t offset) const {
  // Qualified because inside T the plain name means this method. A negative offset stands for no
  // known place, and the result then names just the file.
  spec::Position p;
  p.File = file;
  if (offset < 0) return p;
  auto [line, column] = lines.position(offset);
  p.Line = line;
  p.Column = column;
  p.Offset = offset;
  return p;
}

std::string Position::String() const {
  if (!File.empty()) return gofmt::Sprintf("%s:%d:%d", File, Line, Column);
  return gofmt::Sprintf("%d:%d", Line, Column);
}

// Lists the fields by hand, so one that is added to Schema has to be added here too, or assignment
// will silently leave it behind. The details are cloned, so that a later change to one copy's
// details does not show in the other.
Schema& Schema::operator=(const Schema& other) {
  if (this == &other) return *this;
  Type = other.Type;
  TypeNull = other.TypeNull;
  Format = other.Format;
  Description = other.Description;
  Required = other.Required;
  Properties = other.Properties;
  Items = other.Items;
  AdditionalProperties = other.AdditionalProperties;
  AllOf = other.AllOf;
  AnyOf = other.AnyOf;
  OneOf = other.OneOf;
  Nullable = other.Nullable;
  ReadOnly = other.ReadOnly;
  Deprecated = other.Deprecated;
  Offset = other.Offset;
  details_ = other.details_ ? std::make_unique<SchemaDetails>(*other.details_) : nullptr;
  return *this;
}

// Reading allocates nothing: a schema without details answers with one shared empty record.
const SchemaDetails& Schema::Details() const {
  static const SchemaDetails kNone;
  return details_ ? *details_ : kNone;
}

// Allocates on first use, so code that only wants to look should call Details() instead.
SchemaDetails& Schema::MutableDetails() {
  if (!details_) details_ = std::make_unique<SchemaDetails>();
  return *details_;
}

// Spreads a list of types over three fields. ["string","null"] gives Type "string" with TypeNull
// set; ["null"] gives Type "null" with TypeNull unset; ["string","integer"] leaves Type empty and
// puts both names in Types. Repeated names count once, so ["string","string"] is a single type.
void SetTypeList(Schema& schema, const std::vector<std::string>& types) {
  std::vector<std::string> named;
  bool null = false;
  for (const std::string& t : types) {
    if (t == "null") {
      null = true;
    } else if (std::find(named.begin(), named.end(), t) == named.end()) {
      named.push_back(t);
    }
  }
  // Removes an earlier list, which would contradict a single Type; the look beforehand avoids
  // allocating details for nothing.
  if (!schema.Details().Types.empty()) schema.MutableDetails().Types.clear();
  schema.TypeNull = null && !named.empty();
  if (named.size() == 1) {
    schema.Type = named.front();
  } else {
    schema.Type = named.empty() && null ? "null" : "";
    // Comes after the line above, which still reads `named`.
    if (named.size() > 1) schema.MutableDetails().Types = std::move(named);
  }
}

const MediaType* Content::Get(std::string_view content_type) const {
  auto find = [&](std::string_view key) -> const MediaType* {
    auto it = Entries.find(std::string(key));
    return it == Entries.end() ? nullptr : &it->second;
  };
  if (content_type.empty()) return find("*/*");
  if (const MediaType* m = find(content_type)) return m;
  // Without a semicolon find gives npos, and substr then takes the whole string.
  std::string_view main = content_type.substr(0, content_type.find(';'));
  if (const MediaType* m = find(main)) return m;
  const std::size_t slash = main.find('/');
  if (slash == std::string_view::npos) return nullptr;
  if (const MediaType* m = find(std::string(main.substr(0, slash)) + "/*")) return m;
  return find("*/*");
}

// Matches the code exactly. An entry such as "default" is not given in its place, so a caller that
// wants it has to look it up.
const ResponseRef* Responses::Get(int code) const {
  auto it = Entries.find(std::to_string(code));
  return it == Entries.end() ? nullptr : &it->second;
}

// Holds just the methods that are present, sorted by name. The pointers lead into this item, so
// the map must not outlive it or be used after its operations are replaced.
std::map<std::string, const Operation*> PathItem::Operations() const {
  std::map<std::string, const Operation*> out;
  auto add = [&](const char* name, const Held<Operation>& op) {
    if (op) out[name] = &*op;
  };
  add("CONNECT", Connect);
  add("DELETE", Delete);
  add("GET", Get);
  add("HEAD", Head);
  add("OPTIONS", Options);
  add("PATCH", Patch);
  add("POST", Post);
  add("PUT", Put);
  add("TRACE", Trace);
  return out;
}

}  // namespace kivo::spec
