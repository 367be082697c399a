// A description split over several files made one document: what a reference to another file
// names is taken into the document's components (schemas, parameters, request bodies,
// responses) under a name of its own, or written in place of the reference (path items and
// operations, which the document has no components for), and the reference then points there.
// Each file is read once and each place in it taken once, so references that go round between
// files end as those inside one document do. Only files in the folder of the description and
// below it are read: a reference that names anything else stops the load.
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "pkg/spec/internal.h"
#include "platform/fs/fs.h"
#include "platform/gofmt/gofmt.h"

namespace kivo::spec::detail {
namespace {

using Tree = nlohmann::json;
namespace stdfs = std::filesystem;

enum class Kind { kPathItem, kOperation, kParameter, kRequestBody, kResponse, kMedia, kSchema };

constexpr const char* kMethods[] = {"get", "put", "post", "delete", "options", "head", "patch", "trace"};

// A chain of references to references (a file that is only a reference to another) is followed
// this far for what is written in place.
constexpr int kMaxChain = 64;

std::string Unescape(std::string_view s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '~' && i + 1 < s.size() && (s[i + 1] == '0' || s[i + 1] == '1')) {
      out += s[i + 1] == '0' ? '~' : '/';
      ++i;
    } else {
      out += s[i];
    }
  }
  return out;
}

// The place a JSON pointer ("" or "/a/b") names in a tree; null when it names none.
const Tree* At(const Tree& root, std::string_view pointer) {
  const Tree* t = &root;
  if (pointer.empty()) return t;
  if (pointer.front() != '/') return nullptr;
  std::size_t start = 1;
  while (t) {
    const std::size_t end = pointer.find('/', start);
    const std::string token = Unescape(pointer.substr(start, end == std::string_view::npos ? end : end - start));
    if (t->is_object()) {
      auto it = t->find(token);
      t = it == t->end() ? nullptr : &*it;
    } else if (t->is_array()) {
      std::size_t i = 0;
      bool digits = !token.empty() && token.size() < 10;
      for (char c : token) digits = digits && c >= '0' && c <= '9';
      if (digits) i = std::stoul(token);
      t = digits && i < t->size() ? &(*t)[i] : nullptr;
    } else {
      t = nullptr;
    }
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return t;
}

std::size_t CountValues(const Tree& root) {
  std::size_t n = 0;
  std::vector<const Tree*> pending{&root};
  while (!pending.empty()) {
    const Tree* t = pending.back();
    pending.pop_back();
    ++n;
    if (t->is_structured()) {
      for (const Tree& e : *t) pending.push_back(&e);
    }
  }
  return n;
}

bool WithinFolder(const stdfs::path& path, const stdfs::path& folder) {
  auto [f, p] = std::mismatch(folder.begin(), folder.end(), path.begin(), path.end());
  return f == folder.end();
}

class Bundler {
 public:
  Bundler(const std::string& entry_path, std::size_t entry_bytes, bool older, std::vector<std::string>* read)
      : entry_path_(entry_path), bytes_(entry_bytes), older_(older), read_(read) {}

  Status Run(Tree& doc) {
    std::error_code ec;
    const stdfs::path given = stdfs::absolute(entry_path_, ec);
    if (ec) return errors::Fail(ec.message());
    folder_ = stdfs::weakly_canonical(given.parent_path(), ec);
    if (ec) return errors::Fail(ec.message());
    // The entry's references are read from the folder it was added from, even when the file
    // there is a link.
    entry_ = folder_ / given.filename();
    doc_ = &doc;
    budget_ = CountValues(doc) + kBaseBudget;
    for (Kind kind : {Kind::kSchema, Kind::kParameter, Kind::kRequestBody, Kind::kResponse}) {
      if (const Tree* c = At(doc, Home(kind)); c && c->is_object()) {
        for (const auto& [name, v] : c->items()) taken_[Home(kind)].insert(name);
      }
    }
    // What the entry holds is walked first; what is taken in from other files joins the walk.
    if (auto it = doc.find("paths"); it != doc.end() && it->is_object()) {
      for (auto& [path, item] : it->items()) {
        if (!IsExtensionName(path)) pending_.push_back({&item, Kind::kPathItem, entry_.string()});
      }
    }
    for (Kind kind : {Kind::kSchema, Kind::kParameter, Kind::kRequestBody, Kind::kResponse}) {
      if (Tree* c = Place(Home(kind), false); c && c->is_object()) {
        for (auto& [key, v] : c->items()) pending_.push_back({&v, kind, entry_.string()});
      }
    }
    while (!pending_.empty()) {
      Job job = std::move(pending_.back());
      pending_.pop_back();
      if (auto s = Walk(job); !s) return s;
    }
    return {};
  }

 private:
  // What the references may copy: as many values as all the files read hold, and this many
  // more (a few megabytes of tree), so that a piece written in place for many references costs
  // in proportion to the files, never their product.
  static constexpr std::size_t kBaseBudget = 20'000;

  struct Job {
    Tree* node;
    Kind kind;
    std::string file;  // whose references the node's are
  };

  struct Target {
    std::string file;
    std::string pointer;
  };

  Status Walk(const Job& job) {
    Tree& t = *job.node;
    if (!t.is_object()) return {};
    std::string file = job.file;
    if (auto ref = t.find("$ref"); ref != t.end() && ref->is_string()) {
      const std::string text = ref->get<std::string>();
      if (text.empty()) return {};
      if (job.kind == Kind::kPathItem || job.kind == Kind::kOperation) {
        if (auto s = InPlace(t, file); !s) return s;
        if (t.contains("$ref")) return {};
      } else {
        auto target = Locate(text, file);
        if (!target) return std::unexpected(target.error());
        if (!*target) return {};
        *ref = Component(**target, job.kind);
        if (spent_ > budget_) return Spend(Tree());
        return {};
      }
    }
    Status failed;
    // A map of members (properties, media types, responses) may itself be a reference to one.
    auto each = [&](const char* member, Kind kind) {
      if (auto it = t.find(member); it != t.end() && it->is_object()) {
        std::string from = file;
        if (auto s = InPlace(*it, from); !s) {
          if (failed) failed = s;
          return;
        }
        if (it->contains("$ref")) return;
        for (auto& [name, v] : it->items()) {
          if (!IsExtensionName(name)) pending_.push_back({&v, kind, from});
        }
      }
    };
    auto list = [&](const char* member, Kind kind) {
      if (auto it = t.find(member); it != t.end() && it->is_array()) {
        for (Tree& v : *it) pending_.push_back({&v, kind, file});
      }
    };
    auto one = [&](const char* member, Kind kind) {
      if (auto it = t.find(member); it != t.end()) pending_.push_back({&*it, kind, file});
    };
    switch (job.kind) {
      case Kind::kPathItem:
        list("parameters", Kind::kParameter);
        for (const char* m : kMethods) one(m, Kind::kOperation);
        break;
      case Kind::kOperation:
        list("parameters", Kind::kParameter);
        one("requestBody", Kind::kRequestBody);
        each("responses", Kind::kResponse);
        break;
      case Kind::kParameter:
        one("schema", Kind::kSchema);
        each("content", Kind::kMedia);
        break;
      case Kind::kRequestBody:
        each("content", Kind::kMedia);
        break;
      case Kind::kResponse:
        each("content", Kind::kMedia);
        // The older version's response has its schema in place of content.
        if (older_) one("schema", Kind::kSchema);
        break;
      case Kind::kMedia:
        one("schema", Kind::kSchema);
        break;
      case Kind::kSchema:
        each("properties", Kind::kSchema);
        one("items", Kind::kSchema);
        one("additionalProperties", Kind::kSchema);
        one("not", Kind::kSchema);
        list("allOf", Kind::kSchema);
        list("anyOf", Kind::kSchema);
        list("oneOf", Kind::kSchema);
        break;
    }
    return failed;
  }

  // Writes what a reference to another file names in place of the reference, with what the
  // referring object adds beside it; `file` becomes the file the result's references are of.
  // A reference inside the entry, or to a place that is not there, stays.
  Status InPlace(Tree& t, std::string& file) {
    for (int chain = 0; chain < kMaxChain; ++chain) {
      auto ref = t.find("$ref");
      if (ref == t.end() || !ref->is_string()) return {};
      auto target = Locate(ref->get<std::string>(), file);
      if (!target) return std::unexpected(target.error());
      if (!*target || (*target)->file == entry_.string()) return {};
      const Tree* value = At(files_.at((*target)->file), (*target)->pointer);
      if (!value || !value->is_object()) return {};
      Tree merged = *value;
      for (auto& [name, v] : t.items()) {
        if (name != "$ref") merged[name] = std::move(v);
      }
      if (auto s = Spend(merged); !s) return s;
      t = std::move(merged);
      file = (*target)->file;
    }
    return {};
  }

  // Where a reference made in `from` leads: a file (read now, once) and a pointer in it; nothing
  // for a reference inside the entry itself, which stays as it is.
  Expected<std::optional<Target>> Locate(const std::string& ref, const std::string& from) {
    const std::size_t hash = ref.find('#');
    const std::string file_part = ref.substr(0, hash);
    const std::string pointer = hash == std::string::npos ? std::string() : ref.substr(hash + 1);
    if (file_part.empty()) {
      if (from == entry_.string()) return std::nullopt;
      return Target{from, pointer};
    }
    auto refuse = [&](const char* why) {
      return errors::Fail(gofmt::Sprintf("reference %q in %s is not read: %s", ref, Shown(from), why));
    };
    if (file_part.find('\0') != std::string::npos) return refuse("it is no file name");
    // A scheme ("https:", "file:", any other) or a network path ("//host/...") names no file here.
    const std::size_t colon = file_part.find(':');
    const std::size_t slash = file_part.find('/');
    if ((colon != std::string::npos && (slash == std::string::npos || colon < slash)) ||
        file_part.starts_with("//")) {
      return refuse("it is a URL, and only files beside the description are read");
    }
    if (file_part.front() == '/') return refuse("it is an absolute path, and only files beside the description are read");
    const stdfs::path joined = (stdfs::path(from).parent_path() / file_part).lexically_normal();
    if (!WithinFolder(joined, folder_)) return refuse("it leads out of the description's folder");
    // Thousands of references name a few hundred files: each path is looked up once.
    auto known = real_.find(joined.string());
    if (known == real_.end()) {
      std::error_code ec;
      const stdfs::path real = stdfs::canonical(joined, ec);
      if (ec) {
        return errors::Fail(gofmt::Sprintf("reference %q in %s: %s: %s", ref, Shown(from), joined.string(), ec.message()));
      }
      known = real_.emplace(joined.string(), real.string()).first;
    }
    if (!WithinFolder(known->second, folder_)) return refuse("it is a link that leads out of the description's folder");
    const std::string& key = known->second;
    if (key == entry_.string()) return Target{key, pointer};
    if (!files_.contains(key)) {
      if (auto s = Read(key, ref, from); !s) return std::unexpected(s.error());
    }
    return Target{key, pointer};
  }

  Status Read(const std::string& path, const std::string& ref, const std::string& from) {
    const std::size_t room = fs::kMaxDescriptionFileSize > bytes_ ? fs::kMaxDescriptionFileSize - bytes_ : 0;
    auto fail = [&](const std::string& why) {
      return errors::Fail(gofmt::Sprintf("reference %q in %s: %s", ref, Shown(from), why));
    };
    auto content = fs::ReadRegularFile(path, room);
    if (!content) {
      return fail(content.error().message() +
                  gofmt::Sprintf(" (the files of a description hold at most %d bytes together)",
                                 fs::kMaxDescriptionFileSize));
    }
    bytes_ += content->size();
    auto text = JsonTextOf(path, std::move(*content));
    if (!text) return fail(text.error().message());
    auto tree = ParseTree(*text);
    if (!tree) return fail(tree.error().message());
    budget_ += CountValues(*tree);
    files_.emplace(path, std::move(*tree));
    if (read_) read_->push_back(path);
    return {};
  }

  // The reference to the component that holds what `target` names, taken in on first need.
  std::string Component(const Target& target, Kind kind) {
    const std::string home = Home(kind);
    if (target.file == entry_.string()) return "#" + target.pointer;
    const std::string key = home + "\n" + target.file + "#" + target.pointer;
    if (auto it = named_.find(key); it != named_.end()) return it->second;
    const Tree* value = At(files_.at(target.file), target.pointer);
    // A place that is not there: the reference stays, and leads nowhere as such a reference does.
    if (!value) return named_[key] = ShownRef(target);
    std::string base;
    const std::size_t last = target.pointer.rfind('/');
    if (last != std::string::npos && last + 1 < target.pointer.size()) {
      base = Unescape(std::string_view(target.pointer).substr(last + 1));
    } else {
      base = stdfs::path(target.file).stem().string();
    }
    for (char& c : base) {
      if (c == '/' || c == '~' || c == '#') c = '_';
    }
    Tree* place = Place(home, true);
    // A document whose components are no map: the reference leads nowhere, as it would there.
    if (!place) return named_[key] = ShownRef(target);
    std::set<std::string>& taken = taken_[home];
    std::string name = base;
    for (int n = 2; taken.contains(name); ++n) name = base + "_" + std::to_string(n);
    taken.insert(name);
    const std::string ref = "#" + home + "/" + name;
    named_[key] = ref;
    Tree& slot = (*place)[name];
    slot = *value;
    pending_.push_back({&slot, kind, target.file});
    spent_ += CountValues(slot);
    return ref;
  }

  // Where the document keeps the parts of a kind that references name: its components, or in
  // the older version the document's own definitions, parameters and responses (which become
  // the components when it is read as the newer one).
  std::string Home(Kind kind) const {
    switch (kind) {
      case Kind::kParameter:
        return older_ ? "/parameters" : "/components/parameters";
      case Kind::kRequestBody:
        return "/components/requestBodies";
      case Kind::kResponse:
        return older_ ? "/responses" : "/components/responses";
      default:
        return older_ ? "/definitions" : "/components/schemas";
    }
  }

  // The map at a pointer of Home's of the document, made when `make` says so (null when it is
  // not there, or something other than a map is in its way).
  Tree* Place(const std::string& home, bool make) {
    Tree* t = doc_;
    std::size_t start = 1;
    while (t) {
      const std::size_t end = home.find('/', start);
      const std::string member = home.substr(start, end == std::string::npos ? end : end - start);
      if (t->is_null() && make) *t = Tree::object();
      if (!t->is_object()) return nullptr;
      auto it = t->find(member);
      if (it == t->end()) {
        if (!make) return nullptr;
        it = t->emplace(member, Tree::object()).first;
      }
      t = &*it;
      if (end == std::string::npos) break;
      start = end + 1;
    }
    if (t && t->is_null() && make) *t = Tree::object();
    return t && t->is_object() ? t : nullptr;
  }

  Status Spend(const Tree& copied) {
    spent_ += CountValues(copied);
    if (spent_ > budget_) {
      return errors::Fail(gofmt::Sprintf("the references of the description copy more than %d values", budget_));
    }
    return {};
  }

  // A file named as the description's folder sees it.
  std::string Shown(const std::string& file) const {
    const stdfs::path rel = stdfs::path(file).lexically_relative(folder_);
    return rel.empty() ? file : rel.string();
  }
  std::string ShownRef(const Target& target) const { return Shown(target.file) + "#" + target.pointer; }

  std::string entry_path_;
  stdfs::path entry_;
  stdfs::path folder_;
  std::size_t bytes_ = 0;
  bool older_;
  std::vector<std::string>* read_;
  Tree* doc_ = nullptr;
  std::map<std::string, Tree> files_;
  std::map<std::string, std::string> real_;  // a path as joined to the file it names
  std::map<std::string, std::set<std::string>> taken_;
  std::map<std::string, std::string> named_;
  std::vector<Job> pending_;
  std::size_t budget_ = 0;
  std::size_t spent_ = 0;
};

}  // namespace

bool HasReferenceToFile(std::string_view text) {
  constexpr std::string_view kRef = "\"$ref\"";
  for (std::size_t at = text.find(kRef); at != std::string_view::npos; at = text.find(kRef, at + 1)) {
    std::size_t i = at + kRef.size();
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t' || text[i] == '\n' || text[i] == '\r')) ++i;
    if (i >= text.size() || text[i] != ':') continue;
    ++i;
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t' || text[i] == '\n' || text[i] == '\r')) ++i;
    if (i + 1 < text.size() && text[i] == '"' && text[i + 1] != '#' && text[i + 1] != '"') return true;
  }
  return false;
}

Status BundleFiles(nlohmann::json& doc, const std::string& entry_path, std::size_t entry_bytes, bool older,
                   std::vector<std::string>* read) {
  return Bundler(entry_path, entry_bytes, older, read).Run(doc);
}

}  // namespace kivo::spec::detail
