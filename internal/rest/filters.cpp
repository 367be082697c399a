// The paging filter and the output forms of the REST caller, the app and item id tests and the
// decoders of the listing and metadata answers.
#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <sstream>

#include "internal/log/format_json.h"
#include "internal/log/json_text.h"
#include "internal/log/message.h"
#include "internal/rest/rest.h"
#include "internal/utils/read_ahead.h"
#include "platform/ascii/ascii.h"
#include "platform/console/output.h"
#include "platform/gofmt/gofmt.h"
#include "platform/json/decode_error.h"
#include "platform/json/json.h"
#include "platform/json/page.h"
#include "platform/json/stream.h"
#include "platform/json/valid.h"

namespace kivo::rest {
namespace {

using nlohmann::json;


// Drops "links" when it is an object that holds a self, next or prev link.
void removeLinks(json& item) {
  if (!item.is_object()) return;
  auto it = item.find("links");
  if (it == item.end() || !it->is_object()) return;
  for (const char* k : {"self", "next", "prev", "Self", "Next", "Prev"}) {
    auto l = it->find(k);
    if (l != it->end() && !l->is_null()) {
      item.erase(it);
      return;
    }
  }
}

// The default text form of a JSON value, as a formatted %v prints it.
std::string DefaultText(const json* v) {
  if (v == nullptr || v->is_null()) return "<nil>";
  if (v->is_string()) return v->get<std::string>();
  if (v->is_boolean()) return v->get<bool>() ? "true" : "false";
  if (v->is_number()) return gofmt::FormatFloat(v->get<double>(), 'g', -1);
  return v->dump();
}

const json* Member(const json& o, const char* key) {
  if (!o.is_object()) return nullptr;
  auto it = o.find(key);
  return it == o.end() ? nullptr : &*it;
}

std::string pickID(const json& o) {
  for (const char* k : {"id", "ID", "Id", "clientId"}) {
    const json* v = Member(o, k);
    if (v != nullptr && v->is_string()) return v->get<std::string>();
  }
  return "";
}

// The position just after the last character of the list's content: trailing white space and
// the one closing bracket among it are cut.
size_t findLastArrayContentCharacter(std::string_view s) {
  size_t end = s.size();
  bool bracket = false;
  while (end > 0) {
    char c = s[end - 1];
    if (c == ' ' || c == '\r' || c == '\n' || c == '\t') {
      --end;
    } else if (c == ']' && !bracket) {
      bracket = true;
      --end;
    } else {
      break;
    }
  }
  return end;
}

std::string formatHuman(const json& o) {
  return DefaultText(Member(o, "id")) + " " + DefaultText(Member(o, "name")) + "\n";
}

// A text that the JSON library refuses only for an escape of half a surrogate pair, with each
// such escape made the escape of U+FFFD, which is what Go's decoder reads it as: the text keeps
// its length and everything else it holds. Nothing when the library refuses it for something
// else (a number a double cannot hold stays refused, and its answer is written unchanged).
std::optional<std::string> LoneSurrogatesReplaced(std::string_view text) {
  if (!kivo::json::Check(text) || !kivo::json::HasLoneSurrogate(text)) return std::nullopt;
  std::string out = kivo::json::ReplaceLoneSurrogates(text);
  if (!nlohmann::json::accept(out)) return std::nullopt;
  return out;
}

// Decodes an on-premise answer as an object or a list and hands over the object, or each item
// of the list, decoded one at a time so that a long list never becomes one tree. An answer that
// is neither is logged and gives nothing.
void ForEachWinItem(std::string_view body, const std::function<void(const json&)>& visit) {
  kivo::json::Kind kind = kivo::json::KindOf(body);
  bool valid = json::accept(body);
  if (!valid) {
    if (auto replaced = LoneSurrogatesReplaced(body)) return ForEachWinItem(*replaced, visit);
  }
  if (!valid || (kind != kivo::json::Kind::kObject && kind != kivo::json::Kind::kArray)) {
    log::Warnf("could not decode response: %s", !valid ? "invalid JSON" : "not an object or a list");
    return;
  }
  if (kind == kivo::json::Kind::kObject) {
    visit(json::parse(body));
    return;
  }
  (void)kivo::json::ForEachElement(body, [&](std::string_view item) {
    json v = json::parse(item);
    if (v.is_object()) visit(v);
    return true;
  });
}

// A member by exact key, else the first whose key matches without regard to case.
const json* Field(const json& o, std::string_view key) {
  if (!o.is_object()) return nullptr;
  auto it = o.find(std::string(key));
  if (it != o.end()) return &*it;
  for (auto i = o.begin(); i != o.end(); ++i) {
    if (ascii::EqualFold(i.key(), key)) return &*i;
  }
  return nullptr;
}

Error TypeError(std::string_view where, std::string_view key, std::string_view want, const json& found) {
  return Error(std::string(where) + ", member " + std::string(key) + ": " +
               kivo::json::TypeMismatchText(want, found.type_name()));
}

Status Get(const json& o, std::string_view where, std::string_view key, std::string* out) {
  const json* v = Field(o, key);
  if (v == nullptr || v->is_null()) return {};
  if (!v->is_string()) return std::unexpected(TypeError(where, key, "string", *v));
  *out = v->get<std::string>();
  return {};
}
Status Get(const json& o, std::string_view where, std::string_view key, bool* out) {
  const json* v = Field(o, key);
  if (v == nullptr || v->is_null()) return {};
  if (!v->is_boolean()) return std::unexpected(TypeError(where, key, "bool", *v));
  *out = v->get<bool>();
  return {};
}
Status Get(const json& o, std::string_view where, std::string_view key, int64_t* out) {
  const json* v = Field(o, key);
  if (v == nullptr || v->is_null()) return {};
  if (!v->is_number_integer()) return std::unexpected(TypeError(where, key, "integer", *v));
  *out = v->get<int64_t>();
  return {};
}
Status Get(const json& o, std::string_view where, std::string_view key, std::vector<std::string>* out) {
  const json* v = Field(o, key);
  if (v == nullptr || v->is_null()) return {};
  if (!v->is_array()) return std::unexpected(TypeError(where, key, "array", *v));
  out->clear();
  for (const auto& e : *v) {
    if (!e.is_string()) return std::unexpected(TypeError(where, std::string(key) + " item", "string", e));
    out->push_back(e.get<std::string>());
  }
  return {};
}

Expected<json> Parse(std::string_view text) {
  json v = json::parse(text, nullptr, false);
  if (v.is_discarded()) return std::unexpected(Error("invalid character in JSON answer"));
  return v;
}

Error NotA(std::string_view where, std::string_view want, const json& found) {
  return Error(std::string(where) + ": " + kivo::json::TypeMismatchText(want, found.type_name()));
}

// Reads one member into a field; `where` names the document in the error of a wrong type.
#define KIVO_GET(obj, where, key, field) \
  if (auto s = Get(obj, where, key, &(field)); !s) return std::unexpected(s.error())

namespace valid = kivo::json::valid;
using kivo::json::Kind;
using kivo::json::KindAt;

// A number as a decoded tree holds it, read as a double (json's get<double>): integers that
// fit 64 bits are converted from the integer, any other number is read as a float.
double NumberAsDouble(std::string_view text) {
  if (text.find_first_of(".eE") == std::string_view::npos) {
    if (text[0] == '-') {
      int64_t v;
      if (std::from_chars(text.data(), text.data() + text.size(), v).ec == std::errc()) return static_cast<double>(v);
    } else {
      uint64_t v;
      if (std::from_chars(text.data(), text.data() + text.size(), v).ec == std::errc()) return static_cast<double>(v);
    }
  }
  return std::strtod(std::string(text).c_str(), nullptr);
}

// DefaultText of a member's value text (empty: the member is missing).
std::string DefaultTextOf(std::string_view value) {
  switch (KindAt(value)) {
    case Kind::kInvalid:
    case Kind::kNull:
      return "<nil>";
    case Kind::kString:
      return valid::Decode(value);
    case Kind::kBool:
      return value[0] == 't' ? "true" : "false";
    case Kind::kNumber:
      return gofmt::FormatFloat(NumberAsDouble(value), 'g', -1);
    default: {
      json v = json::parse(value, nullptr, false);
      return DefaultText(&v);
    }
  }
}

// Keys are short: compared in place a word at a time, not byte by byte nor through a library
// call. `a` is as long as `name`.
template <typename T>
T Word(const char* p) {
  T w;
  std::memcpy(&w, p, sizeof w);
  return w;
}
inline bool Same(std::string_view a, std::string_view name) {
  const char* p = a.data();
  const char* q = name.data();
  size_t n = name.size();
  for (; n >= 8; p += 8, q += 8, n -= 8) {
    if (Word<uint64_t>(p) != Word<uint64_t>(q)) return false;
  }
  if (n >= 4) {
    if (Word<uint32_t>(p) != Word<uint32_t>(q)) return false;
    p += 4, q += 4, n -= 4;
  }
  if (n >= 2) {
    if (Word<uint16_t>(p) != Word<uint16_t>(q)) return false;
    p += 2, q += 2, n -= 2;
  }
  return n == 0 || *p == *q;
}

// The text of a key token of valid text, to tell whether it is one of a few ASCII names: a key
// of plain bytes as it stands between its quotes, one with an escape or a byte past ASCII
// decoded into `decoded`. A short key is looked at in one block: bytes up to `readable` may be
// read.
inline std::string_view KeyText(std::string_view raw_key, const char* readable, std::string* decoded) {
  if (valid::IsPlain(raw_key, readable)) [[likely]] return raw_key.substr(1, raw_key.size() - 2);
  *decoded = valid::Decode(raw_key);
  return *decoded;
}

constexpr std::string_view kLinkNames[] = {"self", "next", "prev", "Self", "Next", "Prev"};
// Whether removeLinks drops a "links" member with this value: an object in which self, next or
// prev (in either case of their first letter) is there and not null, the last of equal keys
// counting.
bool DropsLinks(std::string_view links) {
  if (KindAt(links) != Kind::kObject) return false;
  std::string_view last[6];
  valid::ForEachMember(links, [&](std::string_view raw_key, std::string_view value) {
    valid::Text key(raw_key);
    for (int i = 0; i < 6; ++i) {
      if (key.view() == kLinkNames[i]) last[i] = value;
    }
    return true;
  });
  for (auto v : last) {
    if (!v.empty() && KindAt(v) != Kind::kNull) return true;
  }
  return false;
}
// DropsLinks for a value whose tokens were listed, without a walk of its text.
bool DropsListedLinks(const char* text, const valid::Listing::Token* tokens, uint32_t node) {
  const valid::Listing::Token& links = tokens[node];
  if (links.kind != '{') return false;
  const valid::Listing::Token* last[6] = {};
  const char* const readable = text + links.q;
  for (uint32_t k = node + 1; k < links.end;) {
    const valid::Listing::Token& key = tokens[k];
    const valid::Listing::Token& value = tokens[k + 1];
    std::string decoded;
    const std::string_view name = KeyText(std::string_view(text + key.p, key.q - key.p), readable, &decoded);
    // Every link name is four bytes long: compared as one word.
    if (name.size() == 4) {
      for (int i = 0; i < 6; ++i) {
        if (std::memcmp(name.data(), kLinkNames[i].data(), 4) == 0) last[i] = &value;
      }
    }
    k = value.kind == '{' || value.kind == '[' ? value.end : k + 2;
  }
  for (const auto* v : last) {
    if (v != nullptr && v->kind != 'n') return true;  // not null
  }
  return false;
}

// removeLinks on the text of an object, for the writer that sorts its members.
constexpr valid::Indenter::Drop kDropLinks{"links", DropsLinks, DropsListedLinks};

// Writes the items of one page in one of the forms, as that form's formatter writes the page's
// items decoded: the standard form as the indented elements of one list that joins across
// pages, the quiet and human forms as lines. The first megabyte of output is held back, so
// that an answer found invalid within it writes nothing.
class PageItems {
 public:
  PageItems(Form form, bool first_page, std::ostream& w) : form_(form), first_page_(first_page), w_(w), ind_("", "  ") {}

  // `tokens`, when given, are the item's tokens as the reading listed them; `members`, its
  // members as the reading met them.
  using Members = std::vector<kivo::json::PageReader::Member>;
  Status Item(std::string_view item, const valid::Listing* tokens = nullptr, const Members* members = nullptr) {
    switch (form_) {
      case Form::kStandard:
        ind_.Raw(items_ == 0 && first_page_ ? "[" : ",");
        ind_.Newline(1);
        if (auto st = Standard(item, tokens); !st) return st;
        break;
      case Form::kQuiet:
        Quiet(item, members);
        break;
      case Form::kHuman:
        Human(item, members);
        break;
    }
    ++items_;
    return Flush(false);
  }

  // For a long answer, whose output reaches the held first megabyte: the room for it is made
  // once, so that it is not copied each time it would have doubled.
  void RoomToHold() { ind_.out().Hold(kHold + kPiece); }

  Status End(bool last) {
    if (form_ == Form::kStandard) {
      // A page without items cannot open or continue the joined list; after earlier items it
      // only closes it.
      if (items_ == 0 && first_page_) {
        ind_.Raw("[]\n");
      } else if (last) {
        ind_.Raw("\n]\n");
      }
    }
    return Flush(true);
  }

 private:
  Status Flush(bool all) {
    auto& out = ind_.out();
    if (out.empty()) return {};
    if (!all && (out.size() < kPiece || (!flushed_ && out.size() < kHold))) return {};
    flushed_ = true;
    Status st = WriteAll(w_, out.view());
    out.clear();
    return st;
  }

  // The item as removeLinks and the encoder leave it, numbers as the server wrote them, at one
  // indent inside the list.
  Status Standard(std::string_view item, const valid::Listing* tokens) {
    if (tokens != nullptr) {
      ind_.AppendListed(item, *tokens, 1, &kDropLinks);
    } else {
      ind_.AppendSorted(item, 1, &kDropLinks);
    }
    return {};
  }

  // The values of the last members with these names (empty: none). The names are ASCII and
  // shorter than 64 bytes: a key of plain bytes is one of them as it stands or not at all, and
  // only one with an escape or a byte past ASCII is decoded to see.
  // Where the reading noted the item's members, their values are not walked again to find the
  // next key.
  template <size_t N>
  void Find(std::string_view item, const std::string_view (&names)[N], std::string_view (&values)[N],
            const Members* members) {
    const char* const readable = item.data() + item.size();
    // Most keys are of a size that no name has.
    uint64_t sizes = 0;
    for (size_t i = 0; i < N; ++i) sizes |= uint64_t{1} << names[i].size();
    valid::ForEachMember(item, members, [&](std::string_view raw_key, std::string_view value) {
      std::string decoded;
      const std::string_view key = KeyText(raw_key, readable, &decoded);
      if (key.size() >= 64 || ((sizes >> key.size()) & 1) == 0) return true;
      for (size_t i = 0; i < N; ++i) {
        if (key.size() == names[i].size() && Same(key, names[i])) values[i] = value;
      }
      return true;
    });
  }
  // Appends the text of a string token of `item`: the bytes between its quotes when it is
  // written plainly.
  void StringText(std::string_view item, std::string_view token) {
    if (!valid::IsPlain(token, item.data() + item.size())) {
      ind_.Raw(valid::Decode(token));
      return;
    }
    auto& out = ind_.out();
    out.Reserve(token.size());
    out.Append(token.data() + 1, token.size() - 2, item.data() + item.size());
  }

  void Quiet(std::string_view item, const Members* members) {
    if (KindAt(item) != Kind::kObject) return;
    static constexpr std::string_view kNames[] = {"id", "ID", "Id", "clientId"};
    std::string_view values[4];
    Find(item, kNames, values, members);
    for (auto v : values) {
      if (v.empty() || v[0] != '"') continue;
      // The empty string gives no line, nor does one that decodes to nothing.
      const size_t before = ind_.out().size();
      StringText(item, v);
      if (ind_.out().size() != before) ind_.out().Push('\n');
      return;
    }
  }

  // DefaultTextOf a member's value, written in place when it is a string.
  void DefaultValue(std::string_view item, std::string_view value) {
    if (!value.empty() && value[0] == '"') {
      StringText(item, value);
    } else {
      ind_.Raw(DefaultTextOf(value));
    }
  }

  void Human(std::string_view item, const Members* members) {
    if (KindAt(item) != Kind::kObject) return;
    static constexpr std::string_view kNames[] = {"id", "name"};
    std::string_view values[2];
    Find(item, kNames, values, members);
    DefaultValue(item, values[0]);
    ind_.out().Push(' ');
    DefaultValue(item, values[1]);
    ind_.out().Push('\n');
  }

  static constexpr size_t kPiece = 64 * 1024;
  static constexpr size_t kHold = 1 << 20;
  Form form_;
  bool first_page_;
  std::ostream& w_;
  valid::Indenter ind_;
  size_t items_ = 0;
  bool flushed_ = false;
};

// An answer without a list in the standard form, as toStandardOutput writes it but with the
// numbers as the server wrote them: a "data" object on its own, else the whole answer.
std::string StandardDocument(std::string_view answer, std::string_view data) {
  valid::Indenter ind("", "  ");
  ind.AppendSorted(KindAt(data) == Kind::kObject ? data : answer, 0, &kDropLinks);
  ind.Raw("\n");
  return std::string(ind.out().view());
}

}  // namespace

Status WriteAll(std::ostream& w, std::string_view data) {
  w.write(data.data(), static_cast<std::streamsize>(data.size()));
  if (!w) return std::unexpected(console::WriteError(w));
  return {};
}

namespace {
// Bodies are read in blocks of this size: a large block costs fewer reads, each with its wait
// for the network.
constexpr size_t kReadSize = 256 * 1024;
}  // namespace

namespace {
Status CopyPieces(std::ostream& w, utils::BodyPieces& pieces) {
  for (;;) {
    auto n = pieces.Next();
    if (!n) return std::unexpected(n.error());
    if (n->empty()) break;
    if (auto s = WriteAll(w, *n); !s) return s;
  }
  w.flush();
  return {};
}
}  // namespace

Status Copy(std::ostream& w, http::Reader& r) {
  utils::BodyPieces pieces(r, kReadSize);
  return CopyPieces(w, pieces);
}

Status PagingFilter::FilterTo(std::string_view body, std::ostream& w) { return WriteAll(w, Filter(body)); }

Status PagingFilter::Stream(http::Reader& body, std::ostream& w) {
  auto all = http::ReadAll(body);
  if (!all) return std::unexpected(all.error());
  return FilterTo(*all, w);
}

std::string JsonPagingFilter::Filter(std::string_view body) {
  std::ostringstream out;
  (void)FilterTo(body, out);
  return std::move(out).str();
}

Status JsonPagingFilter::FilterTo(std::string_view body, std::ostream& w) {
  next.reset();
  // What does not decode as a JSON object is written unchanged. The check builds no tree, so
  // every part decoded below is known to decode.
  if (kivo::json::KindOf(body) != kivo::json::Kind::kObject) return WriteAll(w, body);
  // Most answers are told by the fast check; one it leaves open goes to the decoder's own.
  if (!kivo::json::SurelyStrict(body) && !nlohmann::json::accept(body)) {
    auto replaced = LoneSurrogatesReplaced(body);
    if (!replaced) return WriteAll(w, body);
    return FilterTo(*replaced, w);
  }
  nlohmann::json obj = nlohmann::json::object();
  std::optional<std::string_view> data;
  std::string_view last_data;  // the value of the last member named "data", list or not
  valid::ForEachMember(body, [&](std::string_view raw_key, std::string_view value) {
    std::string key = nlohmann::json::parse(raw_key).get<std::string>();
    if (key == "data") last_data = value;
    // As in a decoded tree, a later member of the same name replaces an earlier one.
    if (key == "data" && kivo::json::KindOf(value) == kivo::json::Kind::kArray) {
      data = value;
      obj.erase(key);
    } else {
      if (key == "data") data.reset();
      obj[key] = nlohmann::json::parse(value);
    }
    return true;
  });
  if (!data && form_ == Form::kStandard) return WriteAll(w, StandardDocument(body, last_data));
  if (!data) return WriteAll(w, formatter(obj, true, true));

  int64_t n = 0;
  valid::ForEachElement(*data, [&](std::string_view) { return ++n, true; });
  int64_t before = itemsReceived;
  itemsReceived += n;
  // A page without items ends the list, even when it names a next page: a server that keeps
  // sending empty pages must not keep the command paging.
  if (itemsReceived < limit && n > 0) FindNext(Member(obj, "links"));
  const bool last = !next;
  if (form_) {
    PageItems page(*form_, before == 0, w);
    Status st;
    valid::ForEachElement(*data, [&](std::string_view item) {
      st = page.Item(item);
      return st.has_value();
    });
    if (!st) return st;
    return page.End(last);
  }
  if (n == 0) {
    obj["data"] = json::array();
    return WriteAll(w, formatter(obj, before == 0, last));
  }
  constexpr int64_t kPart = 1000;
  json part = json::array();
  int64_t seen = 0;
  bool first = before == 0;
  Status written;
  (void)kivo::json::ForEachElement(*data, [&](std::string_view item) {
    part.push_back(json::parse(item));
    ++seen;
    if (static_cast<int64_t>(part.size()) < kPart && seen < n) return true;
    obj["data"] = std::move(part);
    part = json::array();
    written = WriteAll(w, formatter(obj, first, last && seen == n));
    first = false;
    return written.has_value();
  });
  return written;
}

JsonPagingFilter::JsonPagingFilter(int64_t limit, int64_t page_size, Form form)
    : JsonPagingFilter(limit, page_size,
                       form == Form::kStandard ? Formatter(toStandardOutput)
                       : form == Form::kQuiet  ? Formatter(toQuietOutput)
                                               : Formatter(toHumanOutput)) {
  form_ = form;
}

void JsonPagingFilter::FindNext(const json* links) {
  const json* nx = links != nullptr && links->is_object() ? Member(*links, "next") : nullptr;
  const json* href = nx != nullptr && nx->is_object() ? Member(*nx, "href") : nullptr;
  if (href != nullptr && href->is_string()) next = withAdaptedLimit(href->get<std::string>());
}

// An answer of up to the whole-answer size (or the bound of what a run holds of an answer,
// when that is lower) is read whole and looked at as FilterTo looks at it; a longer one is
// written as it arrives.
Status JsonPagingFilter::Stream(http::Reader& body, std::ostream& w) {
  std::string held;
  const uint64_t whole = std::min<uint64_t>(kWholeAnswer, http::MaxHeldAnswer());
  auto ended = utils::ReadHeld(body, held, whole, kReadSize);
  if (!ended) return std::unexpected(ended.error());
  if (*ended) return FilterTo(held, w);
  return StreamLong(body, w, std::move(held));
}

// A long answer: its items are written as they are read. It is checked as JSON as it goes; one
// that turns out not to be JSON is an error, since what was written cannot be taken back.
Status JsonPagingFilter::StreamLong(http::Reader& body, std::ostream& w, std::string held) {
  next.reset();
  std::optional<PageItems> page;
  const bool first = itemsReceived == 0;
  // The standard form writes each item from the tokens the reading listed, without a second
  // look at its bytes to find them.
  const auto begin = [&] {
    page.emplace(*form_, first, w);
    page->RoomToHold();
  };
  const auto listed = [&](std::string_view item, const valid::Listing& tokens) -> Status {
    if (!page) begin();
    return page->Item(item, &tokens);
  };
  // The quiet and human forms look for a few members of each item where the reading noted
  // them, without a walk of the item's text.
  const auto membered = [&](std::string_view item, const PageItems::Members& members) -> Status {
    if (!page) begin();
    return page->Item(item, nullptr, &members);
  };
  kivo::json::PageReader reader =
      *form_ == Form::kStandard
          ? kivo::json::PageReader(kivo::json::PageReader::Names::kExact, kivo::json::PageReader::ListedItemFn(listed))
          : kivo::json::PageReader(kivo::json::PageReader::Names::kExact,
                                   kivo::json::PageReader::MembersItemFn(membered));
  // What has been read is kept until the items begin: an answer that holds none is looked at
  // whole.
  bool keep = true;
  // Past the whole-answer size the answer is long: the rest is read ahead from the start.
  utils::BodyPieces pieces(body, kReadSize, 0);
  std::string_view piece = held;
  for (;;) {
    if (auto st = reader.Write(piece); !st) return st;
    if (reader.NotAnObject()) {
      // Written unchanged, as FilterTo writes what is not an object.
      if (auto st = WriteAll(w, held); !st) return st;
      return CopyPieces(w, pieces);
    }
    if (keep && reader.ItemsBegun()) {
      keep = false;
      std::string().swap(held);
    }
    if (keep) {
      if (auto st = http::CheckHeld(held.size()); !st) return st;
    }
    auto n = pieces.Next();
    if (!n) return std::unexpected(n.error());
    if (n->empty()) break;
    piece = *n;
    if (keep) held.append(piece);
  }
  pieces.Stop();
  if (auto st = reader.Close(); !st) return st;
  if (!reader.ItemsBegun()) return FilterTo(held, w);
  const auto n = static_cast<int64_t>(reader.items());
  itemsReceived += n;
  if (itemsReceived < limit && n > 0) {
    json links = json::parse(reader.links(), nullptr, false);
    if (!links.is_discarded()) FindNext(&links);
  }
  if (!page) page.emplace(*form_, first, w);
  return page->End(!next);
}

std::string IndentingFilter::Filter(std::string_view body) {
  std::string out = winStandardFilter(body);
  if (unchanged_when_invalid_ && out.empty()) return std::string(body);
  return out;
}

Status IndentingFilter::Stream(http::Reader& body, std::ostream& w) {
  char last_byte = 0;
  kivo::json::StreamIndenter indenter(
      [&](std::string_view s) -> Status {
        if (s.empty()) return {};
        last_byte = s.back();
        return WriteAll(w, s);
      },
      "", "  ",
      // What has been read while nothing was written is kept, for the form that writes an
      // answer that is not JSON as it came: the output goes out before that passes the bound.
      unchanged_when_invalid_ ? std::min<uint64_t>(kivo::json::StreamIndenter::kDefaultHold, http::MaxHeldAnswer() / 2)
                              : kivo::json::StreamIndenter::kDefaultHold);
  std::string held;
  utils::BodyPieces pieces(body, 32768);
  Status st;
  for (;;) {
    auto n = pieces.Next();
    if (!n) return std::unexpected(n.error());
    if (n->empty()) break;
    const std::string_view piece = *n;
    if (unchanged_when_invalid_ && !indenter.flushed()) {
      held.append(piece);
      if (auto bound = http::CheckHeld(held.size()); !bound) return bound;
    }
    if (st = indenter.Write(piece); !st) break;
    if (indenter.flushed() && !held.empty()) std::string().swap(held);
  }
  if (st) st = indenter.Close();
  if (!st) {
    // Output already written cannot be taken back; the answer must not pass for whole.
    if (indenter.flushed()) return st;
    if (!unchanged_when_invalid_) return {};
    if (auto written = WriteAll(w, held); !written) return written;
    return CopyPieces(w, pieces);
  }
  if (last_byte != '\n') return WriteAll(w, "\n");
  return {};
}

std::optional<url::URL> JsonPagingFilter::withAdaptedLimit(const std::string& href) const {
  if (href.empty()) return std::nullopt;
  auto u = url::Parse(href);
  if (!u) return std::nullopt;
  int64_t wanted = limit - itemsReceived;
  if (pageSize < wanted) return *u;
  url::Values q = u->Query();
  q.Set("limit", std::to_string(wanted));
  u->raw_query = q.Encode();
  return *u;
}

std::string toStandardOutput(const json& answer, bool first, bool last) {
  json o = answer;
  auto it = o.find("data");
  if (it != o.end() && it->is_array()) {
    // A page without items cannot open or continue the joined list; after earlier items it
    // only closes it.
    if (it->empty() && !first) return last ? "\n]\n" : "";
    for (auto& item : *it) removeLinks(item);
    std::string out = log::FormatAsJSON(*it);
    if (!first && !out.empty()) out[0] = ',';
    if (!last) out.resize(findLastArrayContentCharacter(out));
    return out;
  }
  if (it != o.end() && it->is_object()) {
    removeLinks(*it);
    return log::FormatAsJSON(*it);
  }
  removeLinks(o);
  return log::FormatAsJSON(o);
}

std::string toQuietOutput(const json& answer, bool, bool) {
  std::string out;
  const json* data = Member(answer, "data");
  if (data != nullptr && data->is_array()) {
    for (const auto& item : *data) {
      if (!item.is_object()) continue;
      std::string id = pickID(item);
      if (!id.empty()) out += id + "\n";
    }
    return out;
  }
  std::string id = pickID(answer);
  if (!id.empty()) out = id + "\n";
  return out;
}

std::string toHumanOutput(const json& answer, bool, bool) {
  std::string out;
  const json* data = Member(answer, "data");
  if (data != nullptr && data->is_array()) {
    for (const auto& item : *data) {
      if (item.is_object()) out += formatHuman(item);
    }
    return out;
  }
  const json* id = Member(answer, "id");
  if (id != nullptr && id->is_string()) out = id->get<std::string>() + "\n";
  return out;
}

std::string winStandardFilter(std::string_view body) { return log::FormatAsJSON(log::RawJSON{body}); }

std::string winQuietFilter(std::string_view body) {
  std::string out;
  const bool list = kivo::json::KindOf(body) == kivo::json::Kind::kArray;
  ForEachWinItem(body, [&](const json& v) {
    if (list) {
      out += DefaultText(Member(v, "id")) + "\n";
    } else if (const json* id = Member(v, "id"); id != nullptr && id->is_string()) {
      out = id->get<std::string>() + "\n";
    }
  });
  return out;
}

std::string winHumanFilter(std::string_view body) {
  std::string out;
  ForEachWinItem(body, [&](const json& v) { out += formatHuman(v); });
  return out;
}

bool isAppID(std::string_view s) {
  static constexpr size_t kLengths[] = {8, 4, 4, 4, 12};
  if (s.empty()) return false;
  size_t group = 0;
  size_t start = 0;
  while (true) {
    size_t dash = s.find('-', start);
    std::string_view g =
        s.substr(start, dash == std::string_view::npos ? std::string_view::npos : dash - start);
    if (group >= 5 || g.size() != kLengths[group]) return false;
    for (char c : g) {
      if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    }
    ++group;
    if (dash == std::string_view::npos) return true;
    start = dash + 1;
  }
}

bool isItemID(std::string_view s) {
  if (s.size() != 24) return false;
  return std::all_of(s.begin(), s.end(),
                     [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

Expected<ListAppResponse> DecodeListAppResponse(std::string_view text) {
  auto v = Parse(text);
  if (!v) return std::unexpected(v.error());
  constexpr std::string_view kWhere = "the app list";
  if (!v->is_array()) return std::unexpected(NotA(kWhere, "array", *v));
  ListAppResponse out;
  for (const auto& e : *v) {
    RestDocListItem item;
    if (!e.is_object() && !e.is_null()) return std::unexpected(NotA("an item of the app list", "object", e));
    KIVO_GET(e, kWhere, "name", item.Name);
    KIVO_GET(e, kWhere, "resourceID", item.ResourceId);
    out.push_back(std::move(item));
  }
  return out;
}

Expected<ListAppResponseZAM> DecodeListAppResponseZAM(std::string_view text) {
  auto v = Parse(text);
  if (!v) return std::unexpected(v.error());
  constexpr std::string_view kWhere = "the app list";
  if (!v->is_array()) return std::unexpected(NotA(kWhere, "array", *v));
  ListAppResponseZAM out;
  for (const auto& e : *v) {
    RestDocListItemZAM item;
    if (!e.is_object() && !e.is_null()) return std::unexpected(NotA("an item of the app list", "object", e));
    KIVO_GET(e, kWhere, "name", item.Name);
    KIVO_GET(e, kWhere, "id", item.Id);
    out.push_back(std::move(item));
  }
  return out;
}

Expected<RestMetadata> DecodeRestMetadata(std::string_view text) {
  auto v = Parse(text);
  if (!v) return std::unexpected(v.error());
  RestMetadata m;
  if (!v->is_object()) return m;
  KIVO_GET(*v, "the data model metadata", "static_byte_size", m.StaticByteSize);
  if (const json* fs = Field(*v, "fields"); fs != nullptr && fs->is_array()) {
    for (const auto& f : *fs) {
      RestFieldMetadata x;
      KIVO_GET(f, "a field of the data model metadata", "name", x.Name);
      KIVO_GET(f, "a field of the data model metadata", "src_tables", x.SrcTables);
      KIVO_GET(f, "a field of the data model metadata", "is_system", x.IsSystem);
      KIVO_GET(f, "a field of the data model metadata", "is_hidden", x.IsHidden);
      KIVO_GET(f, "a field of the data model metadata", "is_semantic", x.IsSemantic);
      KIVO_GET(f, "a field of the data model metadata", "distinct_only", x.DistinctOnly);
      KIVO_GET(f, "a field of the data model metadata", "cardinal", x.Cardinal);
      KIVO_GET(f, "a field of the data model metadata", "total_count", x.TotalCount);
      KIVO_GET(f, "a field of the data model metadata", "is_locked", x.IsLocked);
      KIVO_GET(f, "a field of the data model metadata", "always_one_selected", x.AlwaysOneSelected);
      KIVO_GET(f, "a field of the data model metadata", "is_numeric", x.IsNumeric);
      KIVO_GET(f, "a field of the data model metadata", "comment", x.Comment);
      KIVO_GET(f, "a field of the data model metadata", "tags", x.Tags);
      KIVO_GET(f, "a field of the data model metadata", "byte_size", x.ByteSize);
      m.Fields.push_back(std::move(x));
    }
  }
  if (const json* ts = Field(*v, "tables"); ts != nullptr && ts->is_array()) {
    for (const auto& t : *ts) {
      RestTableMetadata x;
      KIVO_GET(t, "a table of the data model metadata", "name", x.Name);
      KIVO_GET(t, "a table of the data model metadata", "is_system", x.IsSystem);
      KIVO_GET(t, "a table of the data model metadata", "is_semantic", x.IsSemantic);
      KIVO_GET(t, "a table of the data model metadata", "is_loose", x.IsLoose);
      KIVO_GET(t, "a table of the data model metadata", "no_of_rows", x.NoOfRows);
      KIVO_GET(t, "a table of the data model metadata", "no_of_fields", x.NoOfFields);
      KIVO_GET(t, "a table of the data model metadata", "no_of_key_fields", x.NoOfKeyFields);
      // The API names the table comment "commen"; "comment" is not read.
      if (const json* c = t.find("commen") != t.end() ? &t["commen"] : nullptr;
          c != nullptr && c->is_string())
        x.Comment = c->get<std::string>();
      KIVO_GET(t, "a table of the data model metadata", "byte_size", x.ByteSize);
      m.Tables.push_back(std::move(x));
    }
  }
  return m;
}

const RestTableMetadata* TableByName(const RestMetadata* m, std::string_view name) {
  if (m == nullptr) return nullptr;
  for (const auto& t : m->Tables) {
    if (t.Name == name) return &t;
  }
  return nullptr;
}
const RestFieldMetadata* FieldByName(const RestMetadata* m, std::string_view name) {
  if (m == nullptr) return nullptr;
  for (const auto& f : m->Fields) {
    if (f.Name == name) return &f;
  }
  return nullptr;
}
const RestTableMetadata* RestMetadata::TableByName(std::string_view name) const {
  return rest::TableByName(this, name);
}
const RestFieldMetadata* RestMetadata::FieldByName(std::string_view name) const {
  return rest::FieldByName(this, name);
}

}  // namespace kivo::rest
