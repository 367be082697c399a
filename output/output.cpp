#include "output/output.h"

#include "output/file_writer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iostream>

#include "platform/ascii/ascii.h"
#include "platform/gofmt/gofmt.h"
#include "platform/json/json.h"

namespace kivo::output {

namespace {

class StreamWriter : public Writer {
 public:
  explicit StreamWriter(std::ostream& out) : out_(out) {}
  Status Write(std::string_view bytes) override {
    out_.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out_) return std::unexpected(Error("write /dev/stdout: output stream failed"));
    return {};
  }
  Status Flush() {
    out_.flush();
    if (!out_) return std::unexpected(Error("write /dev/stdout: output stream failed"));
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
// list without a dangling comma.
class PrettyJSONList : public Filter {
 public:
  explicit PrettyJSONList(Writer& out) : out_(out) {}
  Status Apply(http::Reader& body, bool last) override {
    auto all = http::ReadAll(body);
    if (!all) return std::unexpected(all.error());
    std::string_view text = *all;
    if (text.empty() || text == "\n") return {};
    if (text.back() == '\n') text.remove_suffix(1);
    auto indented = json::Indent(text, "", "  ");
    if (!indented) return std::unexpected(indented.error());
    std::string out;
    if (text.front() != '[') {
      if (open_) out += any_item_ ? "\n]\n" : "]\n";
      open_ = any_item_ = false;
      out += *indented;
      out += '\n';
    } else {
      std::string_view ind = *indented;
      std::string_view items;
      size_t nl = ind.find('\n');
      size_t close = ind.rfind("\n]");
      if (nl != std::string_view::npos && close != std::string_view::npos && close > nl) {
        items = ind.substr(nl + 1, close - nl - 1);
      } else if (nl != std::string_view::npos) {
        // Trailing white space kept by the indenter after "]".
        size_t c = ind.rfind(']');
        if (c != std::string_view::npos && c > nl) items = ind.substr(nl + 1, c - nl - 1);
      }
      if (!open_) {
        out += "[";
        open_ = true;
      }
      if (!items.empty()) {
        out += any_item_ ? ",\n\n" : "\n";
        out += items;
        any_item_ = true;
      }
      if (last) {
        out += any_item_ ? "\n]\n" : "]\n";
        open_ = any_item_ = false;
      }
    }
    if (auto st = out_.Write(out); !st) return st;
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

Expected<std::string> StringField(const json::Member& m, std::string_view type_name) {
  auto kind = json::KindOf(m.value);
  if (kind == json::Kind::kNull) return std::string();
  if (kind != json::Kind::kString) {
    std::string what = kind == json::Kind::kNumber   ? "number"
                       : kind == json::Kind::kBool   ? "bool"
                       : kind == json::Kind::kArray  ? "array"
                       : kind == json::Kind::kObject ? "object"
                                                     : "value";
    return std::unexpected(
        Error(gofmt::Sprintf("json: cannot unmarshal %s into Go struct field %s.%s of type string", what,
                             std::string(type_name), m.key)));
  }
  auto s = json::Unquote(m.value);
  return s ? *s : std::string();
}

Expected<std::optional<Attributes>> ParseAttributes(const json::Member& m) {
  auto kind = json::KindOf(m.value);
  if (kind == json::Kind::kNull) return std::optional<Attributes>();
  auto members = json::Members(m.value);
  if (!members) return std::unexpected(members.error());
  Attributes a;
  for (const auto& f : *members) {
    int k = MatchKey(f.key, {"id", "name"});
    if (k < 0) continue;
    auto s = StringField(f, "Attributes");
    if (!s) return std::unexpected(s.error());
    (k == 0 ? a.ID : a.Name) = *s;
  }
  return std::optional<Attributes>(a);
}

Expected<Resource> ParseResource(std::string_view text) {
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
    auto s = StringField(m, "Resource");
    if (!s) return std::unexpected(s.error());
    std::string* fields[] = {&r.ID,         &r.AlternateID1, &r.AlternateID2, &r.AlternateID3,
                             &r.ResourceID, nullptr,         nullptr,         &r.Name};
    *fields[k] = *s;
  }
  return r;
}

Expected<std::vector<Resource>> ParseList(std::string_view text) {
  auto elems = json::Elements(text);
  if (!elems) return std::unexpected(elems.error());
  std::vector<Resource> out;
  for (auto e : *elems) {
    if (json::KindOf(e) == json::Kind::kNull) {
      out.emplace_back();
      continue;
    }
    auto r = ParseResource(e);
    if (!r) return std::unexpected(r.error());
    out.push_back(std::move(*r));
  }
  return out;
}

class IDList : public Filter {
 public:
  IDList(Writer& out, bool use_resource_id) : out_(out), useResourceID_(use_resource_id) {}
  Status Apply(http::Reader& body, bool) override {
    auto all = http::ReadAll(body);
    if (!all) return std::unexpected(all.error());
    auto resources = ParseResources(*all);
    if (!resources) return std::unexpected(resources.error());
    for (const auto& r : *resources) {
      std::string id;
      if (useResourceID_) {
        id = !r.ResourceID.empty() ? r.ResourceID : (r.attributes ? r.attributes->ID.value_or("") : "");
      } else {
        id = r.GetID();
      }
      if (id.empty()) id = r.Name;
      if (id.empty()) return std::unexpected(Error("could not parse id from resource"));
      if (auto st = out_.Write(id + "\n"); !st) return st;
    }
    return {};
  }

 private:
  Writer& out_;
  bool useResourceID_;
};

class Human : public Filter {
 public:
  Human(Writer& out, bool attributes) : out_(out), attributes_(attributes) {}
  Status Apply(http::Reader& body, bool) override {
    auto all = http::ReadAll(body);
    if (!all) return std::unexpected(all.error());
    auto resources = ParseResources(*all);
    if (!resources) return std::unexpected(resources.error());
    if (resources->empty()) return {};
    std::string out;
    if (first_) {
      first_ = false;
      out += gofmt::Sprintf(kFormat, std::string("ID"), std::string("Name"));
    }
    for (const auto& r : *resources) {
      if (attributes_) {
        const auto& a = r.attributes ? r.attributes : r.ResourceAttributes;
        if (!a) {
          (void)out_.Write(out);
          return std::unexpected(Error("could not parse response"));
        }
        out += gofmt::Sprintf(kFormat, a->ID.value_or(""), a->Name.value_or(""));
      } else {
        out += gofmt::Sprintf(kFormat, r.GetID(), r.Name);
      }
    }
    return out_.Write(out);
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
  Status Apply(http::Reader& body, bool) override {
    auto all = http::ReadAll(body);
    if (!all) return std::unexpected(all.error());
    auto resources = ParseResources(*all);
    if (!resources) return std::unexpected(resources.error());
    for (auto& r : *resources) list_->push_back(std::move(r));
    return {};
  }

 private:
  std::vector<Resource>* list_;
};

}  // namespace

std::string Resource::GetID() const {
  if (!ID.empty()) return ID;
  if (!AlternateID1.empty()) return AlternateID1;
  if (!AlternateID2.empty()) return AlternateID2;
  return AlternateID3;
}

Expected<std::vector<Resource>> ParseResources(std::string_view body) {
  if (body.empty()) return std::vector<Resource>{};
  if (body.front() == '[') return ParseList(body);
  if (body.front() == '{') {
    auto members = json::Members(body);
    if (members) {
      for (const auto& m : *members) {
        if (MatchKey(m.key, {"data", "links"}) != 0) continue;
        if (json::KindOf(m.value) != json::Kind::kArray) break;
        auto list = ParseList(m.value);
        if (list && !list->empty()) return list;
        break;
      }
    }
    auto one = ParseResource(body);
    if (!one) return std::unexpected(one.error());
    return std::vector<Resource>{std::move(*one)};
  }
  return std::unexpected(Error("could not parse response"));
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
