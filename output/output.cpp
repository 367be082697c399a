#include "output/output.h"

#include "output/file_writer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iostream>

#include "platform/ascii/ascii.h"
#include "platform/console/output.h"
#include "platform/gofmt/gofmt.h"
#include "platform/json/json.h"
#include "platform/json/stream.h"

namespace kivo::output {

namespace {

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
    char buf[32768];
    for (;;) {
      auto n = body.Read(buf, sizeof buf);
      if (!n) return std::unexpected(n.error());
      if (*n == 0) return {};
      if (auto st = out_.Write(std::string_view(buf, *n)); !st) return st;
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
    char buf[32768];
    // The body's last byte waits: one trailing line end is not part of the text.
    std::optional<char> pending;
    bool any = false, list = false, started = false;
    std::string before;  // what goes out ahead of the first indented byte
    std::optional<json::StreamIndenter> indenter;
    auto sink = [&](std::string_view s) -> Status {
      if (!started) {
        started = true;
        if (list) before += any_item_ ? ",\n\n" : "\n";
        if (auto st = out_.Write(before); !st) return st;
      }
      return out_.Write(s);
    };
    size_t total = 0;
    for (;;) {
      auto n = body.Read(buf, sizeof buf);
      if (!n) return std::unexpected(n.error());
      if (*n == 0) break;
      std::string_view piece(buf, *n);
      if (!any) {
        any = true;
        list = piece.front() == '[';
        // A list continues the one already open; anything else closes it first.
        std::string_view ahead = list ? (open_ ? "" : "[") : !open_ ? "" : any_item_ ? "\n]\n" : "]\n";
        before.append(ahead);
        indenter.emplace(sink, "", "  ");
        if (list) indenter->ElementsOnly();
      }
      total += piece.size();
      if (pending) {
        if (auto st = indenter->Write(std::string_view(&*pending, 1)); !st) return st;
      }
      if (auto st = indenter->Write(piece.substr(0, piece.size() - 1)); !st) return st;
      pending = piece.back();
    }
    if (!any || (total == 1 && *pending == '\n')) return {};
    if (*pending != '\n') {
      if (auto st = indenter->Write(std::string_view(&*pending, 1)); !st) return st;
    }
    if (auto st = indenter->Close(); !st) return st;
    std::string after;
    if (!started) after = before;
    if (list) {
      open_ = true;
      if (started) any_item_ = true;
      if (last) {
        after += any_item_ ? "\n]\n" : "]\n";
        open_ = any_item_ = false;
      }
    } else {
      open_ = any_item_ = false;
      after += '\n';
    }
    if (auto st = out_.Write(after); !st) return st;
    first_ = false;
    return {};
  }

 private:
  Writer& out_;
  bool first_ = true;
  bool open_ = false;
  bool any_item_ = false;
};

// Picks the field a key fills: the exact name first, else the first that matches without case.
int MatchKey(std::string_view key, std::initializer_list<std::string_view> names) {
  int i = 0;
  for (auto n : names) {
    if (n == key) return i;
    ++i;
  }
  i = 0;
  for (auto n : names) {
    if (ascii::EqualFold(n, key)) return i;
    ++i;
  }
  return -1;
}

// "the answer, member id: expected a string, found a number": one item's member of the wrong type.
Error Mistyped(std::string_view member, std::string_view want, std::string_view value) {
  return Error("the answer, member " + std::string(member) + ": " +
               json::TypeMismatchText(want, json::KindName(json::KindOf(value))));
}

Expected<std::string> StringField(const json::Member& m, std::string_view path) {
  auto kind = json::KindOf(m.value);
  if (kind == json::Kind::kNull) return std::string();
  if (kind != json::Kind::kString)
    return std::unexpected(Mistyped(std::string(path) + m.key, "string", m.value));
  auto s = json::Unquote(m.value);
  return s ? *s : std::string();
}

Expected<std::optional<Attributes>> ParseAttributes(const json::Member& m) {
  auto kind = json::KindOf(m.value);
  if (kind == json::Kind::kNull) return std::nullopt;
  if (kind != json::Kind::kObject) return std::unexpected(Mistyped(m.key, "object", m.value));
  auto members = json::Members(m.value);
  if (!members) return std::unexpected(members.error());
  Attributes a;
  for (const auto& f : *members) {
    int k = MatchKey(f.key, {"id", "name"});
    if (k < 0) continue;
    auto s = StringField(f, m.key + ".");
    if (!s) return std::unexpected(s.error());
    (k == 0 ? a.ID : a.Name) = *s;
  }
  return std::optional<Attributes>(a);
}

Expected<Resource> ParseResource(std::string_view text) {
  if (auto kind = json::KindOf(text); kind != json::Kind::kObject && json::Validate(text)) {
    return std::unexpected(
        Error("an item of the answer: " + json::TypeMismatchText("object", json::KindName(kind))));
  }
  auto members = json::Members(text);
  if (!members) return std::unexpected(members.error());
  Resource r;
  for (const auto& m : *members) {
    int k = MatchKey(
        m.key, {"id", "ID", "Id", "clientId", "resourceId", "attributes", "resourceAttributes", "name"});
    if (k < 0) continue;
    if (k == 5 || k == 6) {
      auto a = ParseAttributes(m);
      if (!a) return std::unexpected(a.error());
      (k == 5 ? r.attributes : r.ResourceAttributes) = *a;
      continue;
    }
    auto s = StringField(m, "");
    if (!s) return std::unexpected(s.error());
    std::string* fields[] = {&r.ID,         &r.AlternateID1, &r.AlternateID2, &r.AlternateID3,
                             &r.ResourceID, nullptr,         nullptr,         &r.Name};
    *fields[k] = *s;
  }
  return r;
}

// Parses every element of a list without keeping any; gives their number.
Expected<size_t> CheckList(std::string_view text) {
  size_t n = 0;
  Status failed;
  auto st = json::ForEachElement(text, [&](std::string_view e) {
    ++n;
    if (json::KindOf(e) == json::Kind::kNull) return true;
    auto r = ParseResource(e);
    if (!r) failed = std::unexpected(r.error());
    return r.has_value();
  });
  if (!st) return std::unexpected(st.error());
  if (!failed) return std::unexpected(failed.error());
  return n;
}

// Hands each element of a list that CheckList accepted to visit.
Status VisitList(std::string_view text, const std::function<Status(const Resource&)>& visit) {
  Status result;
  auto st = json::ForEachElement(text, [&](std::string_view e) {
    if (json::KindOf(e) == json::Kind::kNull) {
      result = visit(Resource{});
    } else if (auto r = ParseResource(e)) {
      result = visit(*r);
    } else {
      result = std::unexpected(r.error());
    }
    return result.has_value();
  });
  if (!st) return st;
  return result;
}

// Collects the output of a filter and writes it in large pieces.
class Buffered {
 public:
  explicit Buffered(Writer& out) : out_(out) {}
  Status Add(std::string_view s) {
    text_ += s;
    if (text_.size() < 65536) return {};
    return Flush();
  }
  Status Flush() {
    if (text_.empty()) return {};
    Status st = out_.Write(text_);
    text_.clear();
    return st;
  }

 private:
  Writer& out_;
  std::string text_;
};

// For a filter that needs the whole body at once.
Status ApplyWhole(Filter& filter, http::Reader& body, bool last) {
  auto all = http::ReadAll(body);
  if (!all) return std::unexpected(all.error());
  return filter.ApplyText(*all, last);
}

class IDList : public Filter {
 public:
  IDList(Writer& out, bool use_resource_id) : out_(out), useResourceID_(use_resource_id) {}
  Status Apply(http::Reader& body, bool last) override { return ApplyWhole(*this, body, last); }
  Status ApplyText(std::string_view body, bool) override {
    Buffered out(out_);
    Status st = ForEachResource(body, [&](const Resource& r) -> Status {
      std::string id;
      if (useResourceID_) {
        id = !r.ResourceID.empty() ? r.ResourceID : (r.attributes ? r.attributes->ID.value_or("") : "");
      } else {
        id = r.GetID();
      }
      if (id.empty()) id = r.Name;
      if (id.empty()) return std::unexpected(Error("could not parse id from resource"));
      id += '\n';
      return out.Add(id);
    });
    // The lines before a failure stay written.
    Status flushed = out.Flush();
    if (!st) return st;
    return flushed;
  }

 private:
  Writer& out_;
  bool useResourceID_;
};

class Human : public Filter {
 public:
  Human(Writer& out, bool attributes) : out_(out), attributes_(attributes) {}
  Status Apply(http::Reader& body, bool last) override { return ApplyWhole(*this, body, last); }
  Status ApplyText(std::string_view body, bool) override {
    Buffered out(out_);
    Status st = ForEachResource(body, [&](const Resource& r) -> Status {
      if (first_) {
        first_ = false;
        if (auto st = out.Add(gofmt::Sprintf(kFormat, std::string("ID"), std::string("Name"))); !st) return st;
      }
      if (attributes_) {
        const auto& a = r.attributes ? r.attributes : r.ResourceAttributes;
        if (!a) return std::unexpected(Error("could not parse response"));
        return out.Add(gofmt::Sprintf(kFormat, a->ID.value_or(""), a->Name.value_or("")));
      }
      return out.Add(gofmt::Sprintf(kFormat, r.GetID(), r.Name));
    });
    Status flushed = out.Flush();
    if (!st) return st;
    return flushed;
  }

 private:
  static constexpr std::string_view kFormat = "%-41s%s\n";
  Writer& out_;
  bool attributes_;
  bool first_ = true;
};

bool IsConsoleStream(std::ostream& out) {
  if (&out == &std::cout) return ::isatty(STDOUT_FILENO) == 1;
  if (&out == &std::cerr) return ::isatty(STDERR_FILENO) == 1;
  return false;
}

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
    std::string_view type = content_type.substr(0, slash), sub = content_type.substr(slash + 1);
    if (type == "application" && sub == "json") return filter_;
    if (type == "text" || (type == "application" && sub == "xml")) {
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
    if (content_type != "application/json") {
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

}  // namespace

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
  if (body.empty()) return {};
  if (body.front() == '[') {
    if (auto n = CheckList(body); !n) return std::unexpected(n.error());
    return VisitList(body, visit);
  }
  if (body.front() == '{') {
    auto members = json::Members(body);
    if (members) {
      for (const auto& m : *members) {
        if (MatchKey(m.key, {"data", "links"}) != 0) continue;
        if (json::KindOf(m.value) != json::Kind::kArray) break;
        auto n = CheckList(m.value);
        if (n && *n > 0) return VisitList(m.value, visit);
        break;
      }
    }
    auto one = ParseResource(body);
    if (!one) return std::unexpected(one.error());
    return visit(*one);
  }
  return std::unexpected(Error("could not parse response"));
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

std::shared_ptr<Filter> PassThroughFilter(Writer& out) { return std::make_shared<PassThrough>(out); }

Expected<std::shared_ptr<Handler>> NewHandler(std::ostream& out, bool out_is_console,
                                              const std::string& output_file, Format format,
                                              FilterFactory standard, FilterFactory quiet) {
  return std::shared_ptr<Handler>(std::make_shared<OutputHandler>(out, out_is_console, output_file, format,
                                                                  std::move(standard), std::move(quiet)));
}

Expected<std::shared_ptr<Handler>> NewHandler(std::ostream& out, const std::string& output_file,
                                              Format format, FilterFactory standard, FilterFactory quiet) {
  return NewHandler(out, IsConsoleStream(out), output_file, format, std::move(standard), std::move(quiet));
}

std::shared_ptr<Handler> NewResourceLister(std::vector<Resource>* list) {
  return std::make_shared<ResourceLister>(list);
}

}  // namespace kivo::output
