#include "output/output.h"

#include "output/file_writer.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <iostream>

#include "internal/utils/read_ahead.h"
#include "platform/ascii/ascii.h"
#include "platform/console/console.h"
#include "platform/console/output.h"
#include "platform/fs/file.h"
#include "platform/gofmt/gofmt.h"
#include "platform/http/media_type.h"
#include "platform/json/decode_error.h"
#include "platform/json/json.h"
#include "platform/json/out_buffer.h"
#include "platform/json/stream.h"
#include "platform/json/valid.h"

namespace kivo::output {

namespace {

// Bodies that are written as they are read are read in blocks of this size: a large block
// costs fewer reads, each with its wait for the network.
constexpr size_t kReadSize = 256 * 1024;

class StreamWriter : public Writer {
 public:
  explicit StreamWriter(std::ostream& out) : out_(out) {}
  Status Write(std::string_view bytes) override {
    out_.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out_) return std::unexpected(console::WriteError(out_));
    return {};
  }
  Status Flush() {
    out_.flush();
    if (!out_) return std::unexpected(console::WriteError(out_));
    return {};
  }

 private:
  std::ostream& out_;
};

// The handler's side of the output file writer.
class FileOutput : public Writer {
 public:
  explicit FileOutput(std::string path) : file_(std::move(path)) {}
  Status Write(std::string_view bytes) override { return file_.Write(bytes); }
  Status Commit() { return file_.Commit(); }
  Status Abort() { return file_.Abort(); }

 private:
  FileWriter file_;
};

class PassThrough : public Filter {
 public:
  explicit PassThrough(Writer& out) : out_(out) {}
  Status Apply(http::Reader& body, bool) override {
    utils::BodyPieces pieces(body, kReadSize);
    for (;;) {
      auto n = pieces.Next();
      if (!n) return std::unexpected(n.error());
      if (n->empty()) return {};
      if (auto st = out_.Write(*n); !st) return st;
    }
  }

 private:
  Writer& out_;
};

// Joins the pages of one list into one JSON list as they come. The separator before a page's
// items is written only when those items arrive, so a final page without items closes the
// list without a dangling comma. Bodies are re-indented as they are read: a long answer never
// sits in memory whole.
class PrettyJSONList : public Filter {
 public:
  explicit PrettyJSONList(Writer& out) : out_(out) {}

  Status Apply(http::Reader& body, bool last) override {
    utils::BodyPieces pieces(body, kReadSize);
    // The body's last byte waits: one trailing line end is not part of the text.
    std::optional<char> pending;
    std::optional<Body> b;
    std::optional<json::StreamIndenter> indenter;
    size_t total = 0;
    for (;;) {
      auto n = pieces.Next();
      if (!n) return std::unexpected(n.error());
      if (n->empty()) break;
      std::string_view piece = *n;
      if (!b) {
        b.emplace(*this, piece.front() == '[');
        indenter.emplace([&b](std::string_view s) { return b->Write(s); }, "", "  ");
        if (b->list) indenter->ElementsOnly();
      }
      total += piece.size();
      if (pending) {
        if (auto st = indenter->Write(std::string_view(&*pending, 1)); !st) return st;
      }
      if (auto st = indenter->Write(piece.substr(0, piece.size() - 1)); !st) return st;
      pending = piece.back();
    }
    if (!b || (total == 1 && *pending == '\n')) return {};
    if (*pending != '\n') {
      if (auto st = indenter->Write(std::string_view(&*pending, 1)); !st) return st;
    }
    if (auto st = indenter->Close(); !st) return st;
    return Finish(*b, last);
  }

  std::unique_ptr<PageWriter> BeginPage() override { return std::make_unique<Page>(*this); }
  std::optional<ItemIndent> IndentsItems() const override { return ItemIndent{"", "  ", 1}; }

 private:
  // One body or page on its way out. What goes ahead of its first indented byte is written
  // with that byte, so that a body found invalid before any output leaves nothing behind.
  struct Body {
    Body(PrettyJSONList& filter, bool is_list)
        : f(filter),
          list(is_list),
          // A list continues the one already open; anything else closes it first.
          before(list ? (f.open_ ? "" : "[") : !f.open_ ? "" : f.any_item_ ? "\n]\n" : "]\n") {}
    Status Write(std::string_view s) {
      if (!started) {
        started = true;
        if (list) before += f.any_item_ ? ",\n\n" : "\n";
        if (auto st = f.out_.Write(before); !st) return st;
      }
      return f.out_.Write(s);
    }
    PrettyJSONList& f;
    bool list;
    bool started = false;
    std::string before;
  };

  // The items of a page, indented at one level inside the list; the first megabyte of output
  // is held back, as the indenter of a whole body holds it.
  class Page : public PageWriter {
   public:
    explicit Page(PrettyJSONList& f) : f_(f), body_(f, true), indenter_("", "  ") {}
    Status Item(std::string_view item) override {
      Separate();
      indenter_.Append(item, 1);
      return Flush(false);
    }
    Status IndentedItem(std::string_view, std::string_view indented) override {
      // Items come indented from the reader of a long answer, whose output reaches the held
      // first megabyte: the room for it is made once, so that it is not copied each time it
      // would have doubled.
      if (items_ == 0) indenter_.out().Hold(json::StreamIndenter::kDefaultHold + kPiece);
      Separate();
      indenter_.Raw(indented);
      return Flush(false);
    }
    Status End(bool last) override {
      if (auto st = Flush(true); !st) return st;
      return f_.Finish(body_, last);
    }

   private:
    // What goes before an item: its indent, and the end of the item before it.
    void Separate() {
      if (items_++) {
        indenter_.Raw(",");
        indenter_.Newline(1);
      } else {
        indenter_.Raw("  ");
      }
    }
    Status Flush(bool all) {
      auto& out = indenter_.out();
      if (out.empty()) return {};
      if (!all && (out.size() < kPiece || (!body_.started && out.size() < json::StreamIndenter::kDefaultHold)))
        return {};
      Status st = body_.Write(out.view());
      out.clear();
      return st;
    }
    static constexpr size_t kPiece = 64 * 1024;
    PrettyJSONList& f_;
    Body body_;
    json::valid::Indenter indenter_;
    size_t items_ = 0;
  };

  // What follows a body that was indented whole.
  Status Finish(Body& b, bool last) {
    std::string after;
    if (!b.started) after = b.before;
    if (b.list) {
      open_ = true;
      if (b.started) any_item_ = true;
      if (last) {
        after += any_item_ ? "\n]\n" : "]\n";
        open_ = any_item_ = false;
      }
    } else {
      open_ = any_item_ = false;
      after += '\n';
    }
    return out_.Write(after);
  }

  Writer& out_;
  bool open_ = false;
  bool any_item_ = false;
};

// Picks the field a key fills: the exact name first, else the first that matches without case
// (which only a name of the same length can).
template <size_t N>
int MatchKey(std::string_view key, const std::string_view (&names)[N]) {
  // Most keys of an item are of a length that no name has.
  bool sized = false;
  for (size_t i = 0; i < N; ++i) sized |= names[i].size() == key.size();
  if (!sized) return -1;
  for (size_t i = 0; i < N; ++i) {
    if (names[i].size() == key.size() && names[i] == key) return static_cast<int>(i);
  }
  for (size_t i = 0; i < N; ++i) {
    if (names[i].size() == key.size() && ascii::EqualFold(names[i], key)) return static_cast<int>(i);
  }
  return -1;
}

constexpr std::string_view kResourceKeys[] = {"id",         "ID",         "Id",
                                              "clientId",   "resourceId", "attributes",
                                              "resourceAttributes", "name"};
constexpr std::string_view kAttributeKeys[] = {"id", "name"};

// Whether the n bytes at p are `name` (lower-case letters, n of them) without regard to case:
// a letter folded by its bit 5 is lower case, and no byte but a letter folds to one.
template <typename Word, size_t N>
[[gnu::always_inline]] inline bool FoldedIs(const char* p, const char (&name)[N]) {
  static_assert(sizeof(Word) == N - 1);
  Word key, want, fold;
  std::memcpy(&key, p, sizeof key);
  std::memcpy(&want, name, sizeof want);
  std::memset(&fold, 0x20, sizeof fold);
  return (key | fold) == want;
}

// MatchKey(key, kResourceKeys) for a key token: one written plainly is told by its size and
// its bytes compared a word at a time; only one with an escape or a byte outside ASCII is
// decoded. Bytes up to `readable` may be read.
int ResourceKey(std::string_view raw_key, const char* readable) {
  const char* const k = raw_key.data() + 1;
  const size_t n = raw_key.size() - 2;
  if (!json::valid::IsPlain(raw_key, readable)) [[unlikely]] {
    json::valid::Text key(raw_key);
    return MatchKey(key.view(), kResourceKeys);
  }
  switch (n) {
    case 2:
      if (!FoldedIs<uint16_t>(k, "id")) return -1;
      // The exact names first; "iD" is the first that matches without case.
      return k[0] == 'I' ? (k[1] == 'D' ? 1 : 2) : 0;
    case 4:
      return FoldedIs<uint32_t>(k, "name") ? 7 : -1;
    case 8:
      return FoldedIs<uint64_t>(k, "clientid") ? 3 : -1;
    case 10:
      if (FoldedIs<uint64_t>(k, "resource")) return FoldedIs<uint16_t>(k + 8, "id") ? 4 : -1;
      return FoldedIs<uint64_t>(k, "attribut") && FoldedIs<uint16_t>(k + 8, "es") ? 5 : -1;
    case 18:
      return FoldedIs<uint64_t>(k, "resource") && FoldedIs<uint64_t>(k + 8, "attribut") &&
                     FoldedIs<uint16_t>(k + 16, "es")
                 ? 6
                 : -1;
    default:
      return -1;
  }
}

// A resource's members as they stand in a valid text: each a string token with its quotes (""
// for null), or empty where the member is missing. Nothing is decoded until it is written.
struct ResourceTokens {
  struct Attr {
    std::string_view id, name;
  };
  std::string_view field[8];  // by the places of kResourceKeys (5 and 6 stay empty)
  std::optional<Attr> attributes, resource_attributes;
  // The end of the text the tokens were read from: bytes up to it may be read with a token.
  const char* end = nullptr;

  static bool Empty(std::string_view token) { return token.size() <= 2; }
  static std::string Text(std::string_view token) { return token.empty() ? std::string() : json::valid::Decode(token); }
  // The first non-empty of id, ID and Id, else clientId, as Resource::GetID gives it.
  std::string_view ID() const {
    for (int i = 0; i < 3; ++i) {
      if (!Empty(field[i])) return field[i];
    }
    return field[3];
  }
  Resource ToResource() const {
    Resource r;
    std::string* fields[] = {&r.ID, &r.AlternateID1, &r.AlternateID2, &r.AlternateID3, &r.ResourceID,
                             nullptr, nullptr, &r.Name};
    for (int i = 0; i < 8; ++i) {
      if (fields[i] != nullptr) *fields[i] = Text(field[i]);
    }
    auto attr = [](const std::optional<Attr>& a) -> std::optional<Attributes> {
      if (!a) return std::nullopt;
      Attributes out;
      if (!a->id.empty()) out.ID = Text(a->id);
      if (!a->name.empty()) out.Name = Text(a->name);
      return out;
    };
    r.attributes = attr(attributes);
    r.ResourceAttributes = attr(resource_attributes);
    return r;
  }
};

// "the answer, member id: expected a string, found a number": one item's member of the wrong type.
Error Mistyped(std::string_view member, std::string_view want, json::Kind found) {
  return Error("the answer, member " + std::string(member) + ": " +
               json::TypeMismatchText(want, json::KindName(found)));
}

// A member that fills a text field: null fills it with the empty text, a string with its own;
// anything else is an error naming the member after `path` (the members it is inside, each
// followed by a dot). The error is built only for a member of the wrong type.
inline bool StringField(std::string_view path, std::string_view key, std::string_view value,
                        std::string_view* token, Status* failed) {
  if (value[0] == '"') {
    *token = value;
    return true;
  }
  auto kind = json::KindAt(value);
  if (kind == json::Kind::kNull) {
    *token = "\"\"";
    return true;
  }
  *failed = std::unexpected(Mistyped(std::string(path) + std::string(key), "string", kind));
  return false;
}

// The members below are read from text known to be valid JSON.
Status ParseAttributes(std::string_view member, std::string_view value,
                       std::optional<ResourceTokens::Attr>* out) {
  auto kind = json::KindAt(value);
  if (kind == json::Kind::kNull) {
    out->reset();
    return {};
  }
  if (kind != json::Kind::kObject) return std::unexpected(Mistyped(member, "object", kind));
  const std::string path = std::string(member) + ".";
  ResourceTokens::Attr a;
  Status failed;
  json::valid::ForEachMember(value, [&](std::string_view raw_key, std::string_view v) {
    json::valid::Text key(raw_key);
    int k = MatchKey(key.view(), kAttributeKeys);
    if (k < 0) return true;
    return StringField(path, key.view(), v, k == 0 ? &a.id : &a.name, &failed);
  });
  if (!failed) return failed;
  *out = a;
  return {};
}

// Reads a resource into r, which holds no members on entry. Where the reading noted the
// members, their values are not walked again to find the next key.
Status ParseValidResource(std::string_view text, ResourceTokens* r,
                          const std::vector<json::PageReader::Member>* members = nullptr) {
  if (auto kind = json::KindAt(text); kind != json::Kind::kObject) {
    return std::unexpected(
        Error("an item of the answer: " + json::TypeMismatchText("object", json::KindName(kind))));
  }
  r->end = text.data() + text.size();
  Status failed;
  json::valid::ForEachMember(text, members, [&](std::string_view raw_key, std::string_view value) {
    const int k = ResourceKey(raw_key, r->end);
    if (k < 0) return true;
    // Most members are strings, which fill their field as they stand.
    if (value[0] == '"' && k != 5 && k != 6) [[likely]] {
      r->field[k] = value;
      return true;
    }
    json::valid::Text key(raw_key);
    if (k == 5 || k == 6) {
      failed = ParseAttributes(key.view(), value, k == 5 ? &r->attributes : &r->resource_attributes);
      return failed.has_value();
    }
    return StringField("", key.view(), value, &r->field[k], &failed);
  });
  return failed;
}

Expected<ResourceTokens> ParseResource(std::string_view text) {
  if (auto st = json::Check(text); !st) return std::unexpected(st.error());
  ResourceTokens r;
  if (auto st = ParseValidResource(text, &r); !st) return std::unexpected(st.error());
  return r;
}

// An element of a valid list, read into r (which holds no members on entry): null reads as a
// resource without fields.
Status ParseElement(std::string_view e, ResourceTokens* r,
                    const std::vector<json::PageReader::Member>* members = nullptr) {
  if (json::KindAt(e) == json::Kind::kNull) return {};
  return ParseValidResource(e, r, members);
}

// Reads every element of a list that was checked as valid JSON, without keeping any: the
// first that does not read as a resource is the error.
Status CheckList(std::string_view text) {
  Status failed;
  json::valid::ForEachElement(text, [&](std::string_view e) {
    ResourceTokens r;
    failed = ParseElement(e, &r);
    return failed.has_value();
  });
  return failed;
}

using VisitTokens = std::function<Status(const ResourceTokens&)>;

// Hands each element of a list that CheckList accepted to visit.
Status VisitList(std::string_view text, const VisitTokens& visit) {
  Status result;
  json::valid::ForEachElement(text, [&](std::string_view e) {
    ResourceTokens r;
    result = ParseElement(e, &r);
    if (result) result = visit(r);
    return result.has_value();
  });
  return result;
}

// ForEachResource, with each resource as the tokens of its text.
Status ForEachResourceTokens(std::string_view body, const VisitTokens& visit) {
  if (body.empty()) return {};
  if (body.front() == '[') {
    if (auto st = json::Check(body); !st) return st;
    if (auto st = CheckList(body); !st) return st;
    return VisitList(body, visit);
  }
  if (body.front() == '{') {
    auto members = json::Members(body);
    if (members) {
      for (const auto& m : *members) {
        if (MatchKey(m.key, {"data", "links"}) != 0) continue;
        if (json::KindOf(m.value) != json::Kind::kArray) break;
        // A list whose items do not all read as resources stands for nothing: the body is
        // read as one resource.
        bool any = false;
        json::valid::ForEachElement(m.value, [&](std::string_view) { return !(any = true); });
        if (any && CheckList(m.value)) return VisitList(m.value, visit);
        break;
      }
    }
    auto one = ParseResource(body);
    if (!one) return std::unexpected(one.error());
    return visit(*one);
  }
  return std::unexpected(Error("could not parse response"));
}

// The lines of the identifier list or the human table. Up to a megabyte of them is held back,
// so that an answer found unreadable further on has written nothing; past that they go out in
// large pieces.
class Lines {
 public:
  explicit Lines(Writer& out) : out_(out) {}
  Status Add(std::string_view s) {
    text_.Reserve(s.size());
    text_.Append(s.data(), s.size());
    return Added();
  }
  // The text and a line end. Bytes up to `readable` may be read: a short text goes over as one
  // block.
  Status AddLine(std::string_view s, const char* readable) {
    text_.Reserve(s.size() + 1);
    text_.Append(s.data(), s.size(), readable);
    text_.Push('\n');
    return Added();
  }
  Status AddLine(std::string_view s) { return AddLine(s, s.data() + s.size()); }
  Status Flush() {
    if (text_.empty()) return {};
    flushed_ = true;
    Status st = out_.Write(text_.view());
    text_.clear();
    return st;
  }
  bool flushed() const { return flushed_; }

 private:
  Status Added() {
    if (text_.size() < kPiece || (!flushed_ && text_.size() < kHold)) [[likely]] return {};
    return Flush();
  }
  static constexpr size_t kPiece = 64 * 1024;
  static constexpr size_t kHold = 1 << 20;
  Writer& out_;
  json::detail::OutBuffer text_;
  bool flushed_ = false;
};

// For a filter that needs the whole body at once.
Status ApplyWhole(Filter& filter, http::Reader& body, bool last) {
  auto all = http::ReadAll(body);
  if (!all) return std::unexpected(all.error());
  return filter.ApplyText(*all, last);
}

// A filter that writes lines for the resources of a body (ForEachResource) or of a page.
class ResourceLines : public Filter {
 public:
  explicit ResourceLines(Writer& out) : out_(out) {}
  Status Apply(http::Reader& body, bool last) override { return ApplyWhole(*this, body, last); }
  Status ApplyText(std::string_view body, bool) override {
    Lines lines(out_);
    // The whole body is read first, so a body that fails to read writes nothing; the lines
    // before a resource that cannot be written stay written.
    Status st = ForEachResourceTokens(body, [&](const ResourceTokens& r) { return Line(r, lines); });
    Status flushed = lines.Flush();
    if (!st) return st;
    return flushed;
  }
  std::unique_ptr<PageWriter> BeginPage() override { return std::make_unique<Page>(*this); }
  bool NotesMembers() const override { return true; }

 protected:
  // Adds the line (or lines) of one resource; an error ends the body.
  virtual Status Line(const ResourceTokens& r, Lines& lines) = 0;
  // The state of the lines written so far, kept and given back when a page is dropped.
  virtual bool Mark() { return false; }
  virtual void Reset(bool) {}

 private:
  // The items are read as they come: the first that does not read as a resource fails the
  // page at once; after one that cannot be written the rest are still read, since an
  // unreadable one among them is the page's error.
  class Page : public PageWriter {
   public:
    explicit Page(ResourceLines& f) : f_(f), lines_(f.out_), mark_(f.Mark()) {}
    ~Page() override {
      if (!ended_ && !lines_.flushed()) f_.Reset(mark_);
    }
    Status Item(std::string_view item) override { return Read(item, nullptr); }
    Status MemberedItem(std::string_view item, const std::vector<json::PageReader::Member>& members) override {
      return Read(item, &members);
    }
    Status End(bool) override {
      ended_ = true;
      Status flushed = lines_.Flush();
      if (!line_error_) return line_error_;
      return flushed;
    }

   private:
    Status Read(std::string_view item, const std::vector<json::PageReader::Member>* members) {
      ResourceTokens r;
      if (auto st = ParseElement(item, &r, members); !st) return st;
      if (line_error_) line_error_ = f_.Line(r, lines_);
      return {};
    }
    ResourceLines& f_;
    Lines lines_;
    bool mark_;
    bool ended_ = false;
    Status line_error_;
  };

  Writer& out_;
};

class IDList : public ResourceLines {
 public:
  IDList(Writer& out, bool use_resource_id) : ResourceLines(out), useResourceID_(use_resource_id) {}

 protected:
  Status Line(const ResourceTokens& r, Lines& lines) override {
    std::string_view id;
    if (useResourceID_) {
      id = !ResourceTokens::Empty(r.field[4]) ? r.field[4] : r.attributes ? r.attributes->id : std::string_view();
    } else {
      id = r.ID();
    }
    if (ResourceTokens::Empty(id)) id = r.field[7];
    if (ResourceTokens::Empty(id)) return std::unexpected(Error("could not parse id from resource"));
    // A token that is not empty is one of the resource's text.
    if (json::valid::IsPlain(id, r.end)) return lines.AddLine(id.substr(1, id.size() - 2), r.end);
    return lines.AddLine(json::valid::Decode(id));
  }

 private:
  bool useResourceID_;
};

class Human : public ResourceLines {
 public:
  Human(Writer& out, bool attributes) : ResourceLines(out), attributes_(attributes) {}

 protected:
  Status Line(const ResourceTokens& r, Lines& lines) override {
    if (first_) {
      first_ = false;
      if (auto st = lines.Add(gofmt::Sprintf(kFormat, std::string("ID"), std::string("Name"))); !st) return st;
    }
    if (attributes_) {
      const auto& a = r.attributes ? r.attributes : r.resource_attributes;
      if (!a) return std::unexpected(Error("could not parse response"));
      return lines.Add(gofmt::Sprintf(kFormat, ResourceTokens::Text(a->id), ResourceTokens::Text(a->name)));
    }
    return lines.Add(gofmt::Sprintf(kFormat, ResourceTokens::Text(r.ID()), ResourceTokens::Text(r.field[7])));
  }
  bool Mark() override { return first_; }
  void Reset(bool first) override { first_ = first; }

 private:
  static constexpr std::string_view kFormat = "%-41s%s\n";
  bool attributes_;
  bool first_ = true;
};

class OutputHandler : public Handler {
 public:
  OutputHandler(std::ostream& out, bool out_is_console, const std::string& file, Format format,
                FilterFactory standard, FilterFactory quiet)
      : stream_(out), format_(format) {
    if (!file.empty()) {
      file_ = std::make_unique<FileOutput>(file);
      out_ = file_.get();
      // A file is never a console.
      handlesBinary_ = true;
    } else {
      out_ = &stream_;
      handlesBinary_ = !out_is_console;
    }
    if (!standard) standard = PrettyJSONListFilter;
    if (!quiet) quiet = IDFilter;
    switch (format) {
      case Format::kQuiet:
        filter_ = quiet(*out_);
        break;
      case Format::kRaw:
      case Format::kJSON:
        filter_ = PrettyJSONListFilter(*out_);
        break;
      default:
        filter_ = standard(*out_);
    }
  }

  Status Close() override {
    if (file_) return file_->Commit();
    // Standard output's descriptor stays open: later writes of the run (and the entry's own
    // messages) still need it. A failed flush is the command's error.
    return stream_.Flush();
  }

  Status Abort() override {
    if (file_) return file_->Abort();
    return stream_.Flush();
  }

  Expected<std::shared_ptr<Filter>> GetFilter(std::string_view content_type) override {
    size_t slash = content_type.find('/');
    if (slash == std::string_view::npos || content_type.find('/', slash + 1) != std::string_view::npos) {
      return std::unexpected(Error(gofmt::Sprintf("malformed content-type %q, correct format is type/subtype",
                                                  std::string(content_type))));
    }
    if (http::IsMediaType(content_type, "application/json")) return filter_;
    if (http::IsMediaType(content_type, "text/*") || http::IsMediaType(content_type, "application/xml")) {
      return std::shared_ptr<Filter>(std::make_shared<PassThrough>(*out_));
    }
    if (handlesBinary_) return std::shared_ptr<Filter>(std::make_shared<PassThrough>(*out_));
    return std::unexpected(
        Error(gofmt::Sprintf("content of type %q cannot be written directly to the terminal as it may "
                             "contain special characters which "
                             "can mess up your terminal. Specify an output location instead, either by flag "
                             "or redirecting the output to "
                             "a file",
                             std::string(content_type))));
  }

  bool Raw() override { return format_ == Format::kRaw; }

 private:
  StreamWriter stream_;
  std::unique_ptr<FileOutput> file_;
  Writer* out_;
  Format format_;
  bool handlesBinary_;
  std::shared_ptr<Filter> filter_;
};

class ResourceLister : public Handler, public Filter, public std::enable_shared_from_this<ResourceLister> {
 public:
  explicit ResourceLister(std::vector<Resource>* list) : list_(list) {}
  Status Close() override { return {}; }
  Expected<std::shared_ptr<Filter>> GetFilter(std::string_view content_type) override {
    if (!http::IsMediaType(content_type, "application/json")) {
      return std::unexpected(
          Error(gofmt::Sprintf("content-type %q is not supported", std::string(content_type))));
    }
    return std::shared_ptr<Filter>(shared_from_this());
  }
  bool Raw() override { return false; }
  Status Apply(http::Reader& body, bool last) override { return ApplyWhole(*this, body, last); }
  Status ApplyText(std::string_view body, bool) override {
    return ForEachResource(body, [&](const Resource& r) -> Status {
      list_->push_back(r);
      return {};
    });
  }

 private:
  std::vector<Resource>* list_;
};

// The items of a page gathered into one list text, for a filter that reads pages whole.
class GatheredPage : public PageWriter {
 public:
  explicit GatheredPage(Filter& f) : f_(f) {}
  Status Item(std::string_view item) override {
    text_ += text_.empty() ? '[' : ',';
    text_ += item;
    return {};
  }
  Status End(bool last) override {
    text_ += text_.empty() ? "[]" : "]";
    return f_.ApplyText(text_, last);
  }

 private:
  Filter& f_;
  std::string text_;
};

}  // namespace

std::unique_ptr<PageWriter> Filter::BeginPage() { return std::make_unique<GatheredPage>(*this); }

Status Filter::ApplyText(std::string_view body, bool last) {
  struct View : http::Reader {
    std::string_view rest;
    Expected<size_t> Read(char* buf, size_t n) override {
      n = std::min(n, rest.size());
      std::memcpy(buf, rest.data(), n);
      rest.remove_prefix(n);
      return n;
    }
  } view;
  view.rest = body;
  return Apply(view, last);
}

std::string Resource::GetID() const {
  if (!ID.empty()) return ID;
  if (!AlternateID1.empty()) return AlternateID1;
  if (!AlternateID2.empty()) return AlternateID2;
  return AlternateID3;
}

Status ForEachResource(std::string_view body, const std::function<Status(const Resource&)>& visit) {
  return ForEachResourceTokens(body, [&](const ResourceTokens& r) { return visit(r.ToResource()); });
}

Expected<std::vector<Resource>> ParseResources(std::string_view body) {
  std::vector<Resource> out;
  auto st = ForEachResource(body, [&](const Resource& r) -> Status {
    out.push_back(r);
    return {};
  });
  if (!st) return std::unexpected(st.error());
  return out;
}

std::shared_ptr<Filter> PrettyJSONListFilter(Writer& out) { return std::make_shared<PrettyJSONList>(out); }
std::shared_ptr<Filter> IDFilter(Writer& out) { return std::make_shared<IDList>(out, false); }
std::shared_ptr<Filter> ResourceIDFilter(Writer& out) { return std::make_shared<IDList>(out, true); }
FilterFactory NewHumanFilter(bool attributes) {
  return [attributes](Writer& out) -> std::shared_ptr<Filter> {
    return std::make_shared<Human>(out, attributes);
  };
}

Expected<std::shared_ptr<Handler>> NewHandler(std::ostream& out, bool out_is_console,
                                              const std::string& output_file, Format format,
                                              FilterFactory standard, FilterFactory quiet) {
  return std::shared_ptr<Handler>(std::make_shared<OutputHandler>(out, out_is_console, output_file, format,
                                                                  std::move(standard), std::move(quiet)));
}

Expected<std::shared_ptr<Handler>> NewHandler(std::ostream& out, const std::string& output_file,
                                              Format format, FilterFactory standard, FilterFactory quiet) {
  return NewHandler(out, console::IsTerminal(out), output_file, format, std::move(standard), std::move(quiet));
}

std::shared_ptr<Handler> NewResourceLister(std::vector<Resource>* list) {
  return std::make_shared<ResourceLister>(list);
}

}  // namespace kivo::output
