#include "internal/commands/engine/engineutils/appfolder.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <thread>

#include "internal/log/message.h"
#include "platform/ascii/ascii.h"
#include "platform/console/console.h"
#include "platform/console/controls.h"
#include "platform/fs/file.h"
#include "platform/fs/fs.h"
#include "platform/glob/glob.h"
#include "platform/gofmt/gofmt.h"
#include "platform/json/decode_error.h"
#include "platform/json/encode.h"
#include "platform/json/json.h"
#include "platform/sync/event.h"
#include "platform/unicode/unicode.h"
#include "platform/yaml/yaml.h"

namespace kivo::engineutils {

namespace {

// One code point of s from position i (advanced past it); an invalid byte is -1.
int32_t NextCodePoint(std::string_view s, size_t& i) {
  char32_t cp = 0;
  size_t n = unicode::Decode(s.substr(i), cp);
  if (n == 0) {
    ++i;
    return -1;
  }
  i += n;
  return static_cast<int32_t>(cp);
}

bool IsLetter(int32_t cp) { return unicode::IsLetter(static_cast<char32_t>(cp)); }

std::string ReplaceSlashes(std::string_view s) {
  std::string out(s);
  std::replace(out.begin(), out.end(), '/', '-');
  return out;
}

std::string JoinPath(std::string_view folder, std::string_view name) {
  std::string out(folder);
  out.push_back('/');
  out.append(name);
  return out;
}

// ---- failures of one unbuild ----

// An id, name or file name the app chose, as a failure names it: read on a terminal, never obeyed.
std::string Shown(std::string_view name) { return console::EscapeControls(name, console::TextKind::kName); }

class Failures {
 public:
  void Add(const std::string& message) {
    log::Error(message);
    count_.fetch_add(1);
  }
  int count() const { return count_.load(); }

 private:
  std::atomic<int> count_{0};
};

// A link planted in the folder is replaced by the file, never written through; files get the
// usual mode of documents, less the umask.
constexpr fs::WriteOptions kReplacing{.links = fs::Links::kReplace};

// ---- JSON helpers ----

// The text of a JSON string value, or nothing for any other value.
std::optional<std::string> StringValue(std::string_view value) {
  if (json::KindOf(value) != json::Kind::kString) return std::nullopt;
  size_t start = value.find('"');
  size_t end = value.rfind('"');
  if (start == std::string_view::npos || end <= start) return std::nullopt;
  return json::Unquote(value.substr(start, end - start + 1));
}

// The member of an object text, or nothing.
std::optional<std::string_view> MemberValue(std::string_view object, std::string_view key) {
  auto members = json::Members(object);
  if (!members) return std::nullopt;
  std::optional<std::string_view> found;
  for (const auto& m : *members) {
    if (m.key == key) found = m.value;  // the last one counts, as a decoder sees it
  }
  return found;
}

std::string StringMember(std::string_view object, std::string_view key) {
  auto v = MemberValue(object, key);
  if (!v) return "";
  return StringValue(*v).value_or("");
}

// The four values an object's file name is made of, read from its own properties (from
// "kProperty" when the text is a property tree).
struct UnbuildEntityProperies {
  std::string id, type, title, visualization;
};

UnbuildEntityProperies ReadEntityNameParts(std::string_view text) {
  std::string_view own = text;
  if (auto prop = MemberValue(text, "kProperty"); prop && json::KindOf(*prop) == json::Kind::kObject)
    own = *prop;
  UnbuildEntityProperies p;
  if (auto info = MemberValue(own, "kInfo"); info && json::KindOf(*info) == json::Kind::kObject) {
    p.id = StringMember(*info, "kId");
    p.type = StringMember(*info, "kType");
  }
  if (auto meta = MemberValue(own, "kMetaDef"); meta && json::KindOf(*meta) == json::Kind::kObject) {
    p.title = StringMember(*meta, "title");
  }
  p.visualization = StringMember(own, "visualization");
  return p;
}

// Compact text with the characters that HTML would take specially, and the two line separators
// JavaScript would, written as escapes. Once compacted they can only stand inside strings.
Expected<std::string> CompactEscaped(std::string_view text) {
  auto compact = json::Compact(text);
  if (!compact) return compact;
  std::string out;
  out.reserve(compact->size());
  const std::string& c = *compact;
  for (size_t i = 0; i < c.size(); ++i) {
    char ch = c[i];
    if (ch == '<') {
      out += "\\u003c";
    } else if (ch == '>') {
      out += "\\u003e";
    } else if (ch == '&') {
      out += "\\u0026";
    } else if (ch == '\xE2' && i + 2 < c.size() && c[i + 1] == '\x80' &&
               (c[i + 2] == '\xA8' || c[i + 2] == '\xA9')) {
      out += c[i + 2] == '\xA8' ? "\\u2028" : "\\u2029";
      i += 2;
    } else {
      out.push_back(ch);
    }
  }
  return out;
}

// ---- YAML scalars ----

// The scalar as the YAML emitter writes it on its own: plain when it reads back as the same
// text, else double-quoted with escapes, so no value can start a new key or entry. An empty
// value is written as nothing (read back as empty).
std::string ScalarText(const std::string& value) {
  if (value.empty()) return "";
  std::string s = yaml::Emit(yaml::Value::Text(value));
  while (!s.empty() && s.back() == '\n') s.pop_back();
  // A lone scalar never spans lines; if the emitter ever chose a block form, quote by hand.
  if (s.find('\n') != std::string::npos || s.rfind("---", 0) == 0) {
    s = json::QuoteString(value, {.escape_html = false});
  }
  return s;
}

// ---- the app-properties subset ----

struct UnbuildAppProperties {
  std::string kTitle, kLastReloadTime, kMigrationHash, kSavedInProductVersion;
  std::optional<std::string> kThumbnail;  // the thumbnail's kUrl; present when the member was an object
  bool kHasSectionAccess = false;
  std::string Description, KUsage, SpaceID;
  bool Published = false, HasSectionAccess = false;
};

Expected<UnbuildAppProperties> DecodeAppProperties(std::string_view raw) {
  UnbuildAppProperties p;
  json::Kind top = json::KindOf(raw);
  if (top == json::Kind::kNull) return p;
  if (top != json::Kind::kObject) {
    if (auto st = json::Check(raw); !st) return std::unexpected(st.error());
    return errors::Fail("the app properties: " + json::TypeMismatchText("object", json::KindName(top)));
  }
  auto members = json::Members(raw);
  if (!members) return std::unexpected(members.error());
  std::optional<Error> first_error;
  auto mismatch = [&](const std::string& key, json::Kind got, std::string_view want) {
    if (!first_error) {
      first_error = Error("the app properties, member " + key + ": " +
                          json::TypeMismatchText(want, json::KindName(got)));
    }
  };
  struct TextField {
    std::string_view key;
    std::string* target;
  };
  struct BoolField {
    std::string_view key;
    bool* target;
  };
  const TextField texts[] = {{"kTitle", &p.kTitle},
                             {"kLastReloadTime", &p.kLastReloadTime},
                             {"kMigrationHash", &p.kMigrationHash},
                             {"kSavedInProductVersion", &p.kSavedInProductVersion},
                             {"description", &p.Description},
                             {"kUsage", &p.KUsage},
                             {"spaceId", &p.SpaceID}};
  const BoolField bools[] = {{"kHasSectionAccess", &p.kHasSectionAccess},
                             {"published", &p.Published},
                             {"hassectionaccess", &p.HasSectionAccess}};
  for (const auto& m : *members) {
    json::Kind kind = json::KindOf(m.value);
    // An exact key wins; otherwise a key that differs only in letter case, as a decoder of
    // records matches them.
    auto matches = [&](std::string_view field) {
      if (m.key == field) return true;
      for (const auto& t : texts)
        if (t.key == m.key) return false;
      for (const auto& b : bools)
        if (b.key == m.key) return false;
      if (m.key == "kThumbnail") return false;
      return ascii::EqualFold(m.key, field);
    };
    bool done = false;
    for (const auto& t : texts) {
      if (done || !matches(t.key)) continue;
      done = true;
      if (kind == json::Kind::kNull) break;
      if (kind != json::Kind::kString) {
        mismatch(std::string(t.key), kind, "string");
        break;
      }
      *t.target = StringValue(m.value).value_or("");
    }
    for (const auto& b : bools) {
      if (done || !matches(b.key)) continue;
      done = true;
      if (kind == json::Kind::kNull) break;
      if (kind != json::Kind::kBool) {
        mismatch(std::string(b.key), kind, "bool");
        break;
      }
      *b.target = m.value.starts_with("true");
    }
    if (!done && matches("kThumbnail")) {
      if (kind == json::Kind::kNull) {
        p.kThumbnail.reset();
      } else if (kind != json::Kind::kObject) {
        mismatch("kThumbnail", kind, "object");
      } else {
        std::string url = p.kThumbnail.value_or("");
        auto inner = json::Members(m.value);
        if (inner) {
          for (const auto& im : *inner) {
            if (im.key != "kUrl" && !ascii::EqualFold(im.key, "kUrl")) continue;
            json::Kind ik = json::KindOf(im.value);
            if (ik == json::Kind::kNull) continue;
            if (ik != json::Kind::kString) {
              mismatch("kThumbnail.kUrl", ik, "string");
              continue;
            }
            url = StringValue(im.value).value_or("");
          }
        }
        p.kThumbnail = url;
      }
    }
  }
  if (first_error) return std::unexpected(*first_error);
  return p;
}

std::string EncodeAppProperties(const UnbuildAppProperties& p) {
  std::vector<std::pair<std::string, std::string>> members;
  auto text = [&](std::string_view key, const std::string& value, bool omit_empty) {
    if (omit_empty && value.empty()) return;
    members.emplace_back(key, json::QuoteString(value));
  };
  auto boolean = [&](std::string_view key, bool value, bool omit_false) {
    if (omit_false && !value) return;
    members.emplace_back(key, value ? "true" : "false");
  };
  text("kTitle", p.kTitle, true);
  text("kLastReloadTime", p.kLastReloadTime, true);
  text("kMigrationHash", p.kMigrationHash, true);
  text("kSavedInProductVersion", p.kSavedInProductVersion, true);
  if (p.kThumbnail) {
    members.emplace_back(
        "kThumbnail",
        p.kThumbnail->empty() ? "{}" : "{\n    \"kUrl\": " + json::QuoteString(*p.kThumbnail) + "\n  }");
  }
  boolean("kHasSectionAccess", p.kHasSectionAccess, true);
  text("description", p.Description, false);
  text("kUsage", p.KUsage, false);
  text("spaceId", p.SpaceID, true);
  boolean("published", p.Published, false);
  boolean("hassectionaccess", p.HasSectionAccess, false);
  std::string out = "{";
  for (size_t i = 0; i < members.size(); ++i) {
    out += i ? ",\n  " : "\n  ";
    out += json::QuoteString(members[i].first) + ": " + members[i].second;
  }
  out += members.empty() ? "}" : "\n}";
  return out;
}

// ---- object file names claimed during one unbuild ----

// Two objects whose names reduce to the same file must not write it at once, and which one the
// file holds must not depend on which task finished last: the one listed first by the engine
// keeps the file and every other is reported.
class NameClaims {
 public:
  struct Claim {
    std::mutex mu;
    bool written = false;
    int order = 0;
    std::string id;
  };
  std::shared_ptr<Claim> For(const std::string& path) {
    std::lock_guard lock(mu_);
    auto& c = claims_[path];
    if (!c) c = std::make_shared<Claim>();
    return c;
  }

 private:
  std::mutex mu_;
  std::map<std::string, std::shared_ptr<Claim>> claims_;
};

// ---- export steps ----

struct ExportContext {
  const context::Context& ctx;
  const pavo::Doc& doc;
  const std::string& folder;
  const UnbuildOptions& options;
  Failures& failures;
  // Every file of the folder: put in place a group at a time, each group synced side by side.
  fs::FileBatch& files;
};

enum class EntityKind { kUnknown, kOther, kDimension, kMeasure, kObject };

struct EntitySlot {
  EntityKind kind = EntityKind::kUnknown;
  std::string json;
  bool failed = false;
};

// Whether a lookup found the entity: a real handle with a type (a handle number of 0 is the
// engine's "no such entity", whatever type a stale answer carried).
template <typename H>
bool Found(const Expected<H>& h) {
  return h && h->Exists() && !h->Type().empty();
}

// Writes a top-level object's document, once every entity has been read.
void WriteObject(ExportContext& x, const pavo::NxInfo& info, int order, const std::string& text,
                 EntitySlot& slot, NameClaims& claims, std::once_flag& objects_once, Status& objects_folder) {
  auto fail = [&](const std::string& what, const Error& e) {
    slot.failed = true;
    x.failures.Add(gofmt::Sprintf("could not export object %s: %s: %s", Shown(info.kId), what, e.message()));
  };
  auto indented = json::Indent(text, "", "  ");
  if (!indented) return fail("could not format its properties", indented.error());
  std::string objects = JoinPath(x.folder, kObjectsFolder);
  std::call_once(objects_once, [&] { objects_folder = MakeRealFolder(objects); });
  if (!objects_folder) return fail("could not create " + objects, objects_folder.error());
  UnbuildEntityProperies parts = ReadEntityNameParts(text);
  std::string path = buildEntityFilename(objects, parts.type, parts.visualization, parts.title, parts.id);

  auto claim = claims.For(path);
  std::lock_guard lock(claim->mu);
  if (claim->written && claim->order < order) {
    slot.failed = true;
    x.failures.Add(gofmt::Sprintf("objects %s and %s have the same file name %s; only %s was exported",
                                  Shown(claim->id), Shown(info.kId), Shown(path), Shown(claim->id)));
    return;
  }
  if (claim->written) {
    x.failures.Add(gofmt::Sprintf("objects %s and %s have the same file name %s; only %s was exported",
                                  Shown(info.kId), Shown(claim->id), Shown(path), Shown(info.kId)));
  }
  if (auto st = x.files.Add(path, *indented, kReplacing); !st) {
    slot.failed = true;
    x.failures.Add(gofmt::Sprintf("could not write %s: %s", Shown(path), st.error().message()));
    return;
  }
  claim->written = true;
  claim->order = order;
  claim->id = info.kId;
}

void WriteList(ExportContext& x, std::string_view file, std::string_view noun,
               std::vector<JSONWithOrder> list) {
  std::string path = JoinPath(x.folder, file);
  size_t count = list.size();
  auto text = FormatEntityList(std::move(list));
  if (!text) {
    x.failures.Add(gofmt::Sprintf("could not format %s: %s", path, text.error().message()));
    return;
  }
  if (auto st = x.files.Add(path, *text, kReplacing); !st) {
    x.failures.Add(gofmt::Sprintf("could not write %s: %s", path, st.error().message()));
    return;
  }
  log::Verbose(gofmt::Sprintf("Exported %d %s to %s", static_cast<int>(count), std::string(noun), path));
}

// The reads of the app's entities. Each entity's calls follow one another, each made from the
// answer to the one before, and no thread waits for them: every entity has its call in flight
// at once, so a slow link costs its round trip once per step rather than once per entity, and
// an answer costs no thread switch. Whatever happens to an entity, it is finished exactly once.
struct EntityReads {
  EntityReads(ExportContext& x, const std::vector<pavo::NxInfo>& infos, std::vector<EntitySlot>& slots)
      : x(x), infos(infos), slots(slots), object_texts(infos.size()), left(infos.size()) {}
  ExportContext& x;
  const std::vector<pavo::NxInfo>& infos;
  std::vector<EntitySlot>& slots;
  // The document of each top-level object read, written once every entity has been read (the
  // disk is never waited for on the thread that reads the engine's answers).
  std::vector<std::string> object_texts;
  std::atomic<size_t> left;
  sync::Event all_read;
  void Finished() {
    if (--left == 0) all_read.Set();
  }
};

// The first look-up that failed; an entity that none finds is reported with it.
using LookupError = std::shared_ptr<std::optional<Error>>;

template <typename H>
void Note(const LookupError& lookup_error, const Expected<H>& h) {
  if (!h && !*lookup_error) *lookup_error = h.error();
}

template <typename H>
void ReadProperties(const std::shared_ptr<EntityReads>& r, size_t i, const H& handle, EntityKind kind,
                    std::string_view noun) {
  r->slots[i].kind = kind;
  handle.GetPropertiesRawAsync(r->x.ctx, [r, i, noun](Expected<pavo::RawJson> props) {
    EntitySlot& slot = r->slots[i];
    if (!props || props->text.empty()) {
      slot.failed = true;
      r->x.failures.Add(
          gofmt::Sprintf("could not export %s %s: %s", std::string(noun), Shown(r->infos[i].kId),
                         props ? std::string("the engine gave no properties") : props.error().message()));
    } else {
      slot.json = std::move(props->text);
    }
    r->Finished();
  });
}

void ReadObject(const std::shared_ptr<EntityReads>& r, size_t i, const pavo::GenericObject& object) {
  auto fail = [r, i](const std::string& what, const Error& e) {
    r->slots[i].failed = true;
    r->x.failures.Add(
        gofmt::Sprintf("could not export object %s: %s: %s", Shown(r->infos[i].kId), what, e.message()));
    r->Finished();
  };
  object.GetParentAsync(r->x.ctx, [r, i, object, fail](Expected<pavo::GenericObject> parent) {
    if (!parent) return fail("could not read its parent", parent.error());
    // A child object is written inside its top-level object's property tree, and so is a failure
    // to read it: its own children are not asked for.
    if (parent->Exists()) return r->Finished();
    object.GetChildInfosAsync(r->x.ctx, [r, i, object, fail](Expected<std::vector<pavo::NxInfo>> children) {
      if (!children) return fail("could not read its children", children.error());
      auto document = [r, i, fail](Expected<pavo::RawJson> text) {
        if (!text) return fail("could not read its properties", text.error());
        if (text->text.empty()) return fail("could not read its properties", Error("the engine gave none"));
        r->object_texts[i] = std::move(text->text);
        r->Finished();
      };
      if (children->empty()) {
        object.GetPropertiesRawAsync(r->x.ctx, document);
      } else {
        object.GetFullPropertyTreeRawAsync(r->x.ctx, document);
      }
    });
  });
}

// A dimension, else a measure, else an object, else an entity that is not exported.
void ReadEntity(const std::shared_ptr<EntityReads>& r, size_t i) {
  const context::Context& ctx = r->x.ctx;
  const std::string& id = r->infos[i].kId;
  auto lookup_error = std::make_shared<std::optional<Error>>();
  r->x.doc.GetDimensionAsync(ctx, id, [r, i, lookup_error](Expected<pavo::GenericDimension> dim) {
    if (Found(dim)) return ReadProperties(r, i, *dim, EntityKind::kDimension, "dimension");
    Note(lookup_error, dim);
    const std::string& id = r->infos[i].kId;
    r->x.doc.GetMeasureAsync(r->x.ctx, id, [r, i, lookup_error](Expected<pavo::GenericMeasure> measure) {
      if (Found(measure)) return ReadProperties(r, i, *measure, EntityKind::kMeasure, "measure");
      Note(lookup_error, measure);
      const std::string& id = r->infos[i].kId;
      r->x.doc.GetObjectAsync(r->x.ctx, id, [r, i, lookup_error](Expected<pavo::GenericObject> object) {
        EntitySlot& slot = r->slots[i];
        if (Found(object)) {
          slot.kind = EntityKind::kObject;
          return ReadObject(r, i, *object);
        }
        Note(lookup_error, object);
        if (*lookup_error) {
          slot.failed = true;
          r->x.failures.Add(gofmt::Sprintf("could not look up entity %s: %s", Shown(r->infos[i].kId),
                                           (*lookup_error)->message()));
        } else {
          slot.kind = EntityKind::kOther;  // a bookmark, a variable or another kind that is not exported
        }
        r->Finished();
      });
    });
  });
}

void exportEntities(ExportContext& x) {
  auto infos = x.doc.GetAllInfos(x.ctx);
  if (!infos) {
    x.failures.Add(
        gofmt::Sprintf("could not list the app's entities, kept the earlier %s, %s and objects: %s",
                       std::string(kDimensionsFile), std::string(kMeasuresFile), infos.error().message()));
    return;
  }
  std::vector<EntitySlot> slots(infos->size());
  auto reads = std::make_shared<EntityReads>(x, *infos, slots);
  if (!infos->empty()) {
    for (size_t i = 0; i < infos->size(); ++i) ReadEntity(reads, i);
    reads->all_read.Wait();
  }
  NameClaims claims;
  std::once_flag objects_once;
  Status objects_folder;
  ForEachBounded(infos->size(), x.options.file_workers, [&](size_t i) {
    if (reads->object_texts[i].empty()) return;
    WriteObject(x, (*infos)[i], static_cast<int>(i), reads->object_texts[i], slots[i], claims, objects_once,
                objects_folder);
  });

  // A list file is written only when every one of its entities was read: an entity of unknown
  // kind could belong to either list.
  bool unknown = false;
  bool dims_ok = true, measures_ok = true;
  std::vector<JSONWithOrder> dims, measures;
  for (size_t i = 0; i < slots.size(); ++i) {
    EntitySlot& s = slots[i];
    if (s.kind == EntityKind::kUnknown) unknown = true;
    if (s.kind == EntityKind::kDimension) {
      if (s.failed) dims_ok = false;
      dims.push_back({std::move(s.json), static_cast<int>(i)});
    }
    if (s.kind == EntityKind::kMeasure) {
      if (s.failed) measures_ok = false;
      measures.push_back({std::move(s.json), static_cast<int>(i)});
    }
  }
  auto keep = [&](std::string_view file) {
    log::Error(
        gofmt::Sprintf("kept the earlier %s: not every entity could be read", JoinPath(x.folder, file)));
  };
  if (measures_ok && !unknown) {
    WriteList(x, kMeasuresFile, "measure(s)", std::move(measures));
  } else {
    keep(kMeasuresFile);
  }
  if (dims_ok && !unknown) {
    WriteList(x, kDimensionsFile, "dimension(s)", std::move(dims));
  } else {
    keep(kDimensionsFile);
  }
}

// The names of the app's variables in the engine's order, through a temporary list object.
// Unlike the listing of the variable commands, a refused request is an error here: an empty
// list must not replace an earlier variables file.
Expected<std::vector<std::string>> ListVariableNames(const context::Context& ctx, const pavo::Doc& doc) {
  pavo::GenericObjectProperties props;
  props.kInfo = pavo::NxInfo{"", "kivo_cli_entity_list"};
  pavo::VariableListDef def;
  def.kType = "variable";
  def.kData = pavo::RawJson(R"({"id":"/kInfo/kId","title":"/kMetaDef/title","name":"/kMetaDef/name"})");
  props.kVariableListDef = def;
  auto list = doc.CreateSessionObject(ctx, props);
  if (!list) return std::unexpected(list.error());
  auto layout = list->GetLayout(ctx);
  (void)doc.DestroySessionObject(ctx, list->GenericId());
  if (!layout) return std::unexpected(layout.error());
  if (!layout->kVariableList) return errors::Fail("the engine gave no variable list");
  std::vector<std::string> names;
  for (const auto& item : layout->kVariableList->kItems) names.push_back(item.kName);
  return names;
}

void exportVariables(ExportContext& x) {
  std::string path = JoinPath(x.folder, kVariablesFile);
  auto names = ListVariableNames(x.ctx, x.doc);
  if (!names) {
    x.failures.Add(gofmt::Sprintf("could not list the app's variables, kept the earlier %s: %s", path,
                                  names.error().message()));
    return;
  }
  std::vector<JSONWithOrder> list(names->size());
  std::atomic<bool> ok{true};
  ForEachBounded(names->size(), x.options.workers, [&](size_t i) {
    const std::string& name = (*names)[i];
    auto fail = [&](const std::string& why) {
      ok = false;
      x.failures.Add(gofmt::Sprintf("could not export variable %s: %s", Shown(name), why));
    };
    auto v = x.doc.GetVariableByName(x.ctx, name);
    if (!v) return fail(v.error().message());
    if (!v->Exists()) return fail("the engine no longer has it");
    auto props = v->GetPropertiesRaw(x.ctx);
    if (!props) return fail(props.error().message());
    if (props->text.empty()) return fail("the engine gave no properties");
    list[i] = JSONWithOrder{std::move(props->text), static_cast<int>(i)};
  });
  if (!ok) {
    log::Error(gofmt::Sprintf("kept the earlier %s: not every variable could be read", path));
    return;
  }
  WriteList(x, kVariablesFile, "variable(s)", std::move(list));
}

void exportScript(ExportContext& x) {
  std::string path = JoinPath(x.folder, kScriptFile);
  auto script = x.doc.GetScript(x.ctx);
  if (!script) {
    x.failures.Add(gofmt::Sprintf("could not read the load script, kept the earlier %s: %s", path,
                                  script.error().message()));
    return;
  }
  if (auto st = x.files.Add(path, *script, kReplacing); !st) {
    x.failures.Add(gofmt::Sprintf("could not write %s: %s", path, st.error().message()));
    return;
  }
  log::Verbose("Exported script to ", path);
}

Status exportAppProperties(ExportContext& x) {
  auto raw = x.doc.GetAppProperties(x.ctx);
  if (!raw) return std::unexpected(raw.error());
  auto text = FormatAppProperties(raw->text);
  if (!text) return std::unexpected(text.error());
  std::string path = JoinPath(x.folder, kAppPropertiesFile);
  if (auto st = x.files.Add(path, *text, kReplacing); !st) return st;
  log::Verbose("Exported app properties to ", path);
  return {};
}

void exportConnections(ExportContext& x) {
  std::string path = JoinPath(x.folder, kConnectionsFile);
  auto connections = x.doc.GetConnections(x.ctx);
  if (!connections) {
    x.failures.Add(gofmt::Sprintf("could not read the data connections, kept the earlier %s: %s", path,
                                  connections.error().message()));
    return;
  }
  std::vector<std::string> dropped;
  std::string text = ConnectionsYaml(*connections, &dropped);
  for (const auto& name : dropped) {
    x.failures.Add(
        gofmt::Sprintf("the app has more than one connection named %s; only the first was exported", name));
  }
  if (auto st = x.files.Add(path, text, kReplacing); !st) {
    x.failures.Add(gofmt::Sprintf("could not write %s: %s", path, st.error().message()));
    return;
  }
  log::Verbose(gofmt::Sprintf("Exported %v connection(s) to %s/connections.yml",
                              static_cast<int>(connections->size() - dropped.size()), x.folder));
}

}  // namespace

// ---- names ----

std::string SafeName(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  bool in_run = false;
  for (size_t i = 0; i < text.size();) {
    int32_t cp = NextCodePoint(text, i);
    if (cp >= 0) cp = static_cast<int32_t>(unicode::ToLower(static_cast<char32_t>(cp)));
    bool keep = cp >= 0 && (IsLetter(cp) || (cp >= '0' && cp <= '9') || cp == '_' || cp == '-');
    if (keep) {
      gofmt::AppendRune(out, static_cast<char32_t>(cp));
      in_run = false;
    } else if (!in_run) {
      out.push_back('-');
      in_run = true;
    }
  }
  return out;
}

std::string BuildRootFolderFromTitle(std::string_view title) {
  std::string name(title);
  name += "-unbuild";
  return SafeName(name);
}

std::string buildEntityFilename(std::string_view objects_folder, std::string_view type,
                                std::string_view visualization, std::string_view title, std::string_view id) {
  std::string joined =
      ReplaceSlashes(type) + "-" + ReplaceSlashes(visualization) + "-" + ReplaceSlashes(title) + "-";
  joined.append(id);
  return JoinPath(objects_folder, SafeName(joined) + ".json");
}

// ---- writing ----

Status WriteFileReplacing(const std::string& path, std::string_view data) {
  return fs::WriteFile(path, data, kReplacing);
}

Status MakeRealFolder(const std::string& path) {
  std::error_code ec;
  auto st = std::filesystem::symlink_status(path, ec);
  if (!ec && std::filesystem::is_symlink(st)) {
    if (auto removed = fs::Remove(path); !removed) {
      return errors::Fail(console::OsError("remove", path, removed.error()));
    }
  }
  std::filesystem::create_directories(path, ec);
  if (ec) return errors::Fail(console::OsError("mkdir", path, ec.value()));
  st = std::filesystem::symlink_status(path, ec);
  if (ec || !std::filesystem::is_directory(st)) return errors::Fail(console::OsError("mkdir", path, ENOTDIR));
  return {};
}

// ---- file contents ----

std::string ConnectionsYaml(const std::vector<pavo::Connection>& connections,
                            std::vector<std::string>* dropped) {
  std::string out = "connections:\n";
  std::set<std::string> seen;
  auto line = [&](std::string_view key, const std::string& value) {
    out.append("    ").append(key).append(": ").append(ScalarText(value)).push_back('\n');
  };
  for (const auto& c : connections) {
    if (!seen.insert(c.kName).second) {
      if (dropped) dropped->push_back(c.kName);
      continue;
    }
    // An empty name would read back as a null key; quote it so it stays a name.
    std::string name = c.kName.empty() ? std::string("\"\"") : ScalarText(c.kName);
    out.append("  ").append(name).append(":\n");
    line("type", c.kType);
    line("connectionstring", c.kConnectionString);
    if (c.kType != "folder") {
      line("username", c.kUserName);
      // Passwords never leave the app: the user fills them in before a build.
      out.append("    password: \n");
    }
  }
  return out;
}

Expected<std::string> FormatAppProperties(std::string_view raw) {
  auto props = DecodeAppProperties(raw);
  if (!props)
    return errors::Fail(
        Error::Wrap("could not interpret app-properties: " + props.error().message(), props.error()));
  return EncodeAppProperties(*props);
}

Expected<std::string> FormatEntityList(std::vector<JSONWithOrder> entities) {
  std::stable_sort(entities.begin(), entities.end(),
                   [](const JSONWithOrder& a, const JSONWithOrder& b) { return a.Order < b.Order; });
  if (entities.empty()) return std::string("[]");
  std::string array = "[";
  for (size_t i = 0; i < entities.size(); ++i) {
    if (i) array.push_back(',');
    if (entities[i].JSON.empty()) {
      array += "null";
      continue;
    }
    auto compact = CompactEscaped(entities[i].JSON);
    if (!compact) return std::unexpected(compact.error());
    array += *compact;
  }
  array.push_back(']');
  return json::Indent(array, "", "  ");
}

// ---- reading config.yml ----

Expected<AppFolderConfig> ReadAppFolderConfig(const std::string& config_path) {
  std::string text;
  if (auto read = fs::ReadRegularFile(config_path); !read) {
    return std::unexpected(read.error());
  } else {
    text = std::move(*read);
  }
  auto doc = yaml::Parse(text);
  if (!doc) return std::unexpected(doc.error());
  std::string folder = std::filesystem::path(config_path).parent_path().string();
  if (folder.empty()) folder = ".";
  auto join = [&](const std::string& p) {
    if (p.empty() || p.front() == '/') return p;
    return JoinPath(folder, p);
  };
  AppFolderConfig config;
  auto text_of = [&](std::string_view key) -> std::string {
    const yaml::Value* v = doc->Find(key);
    if (!v || !v->is_text()) return "";
    return join(v->text());
  };
  auto patterns = [&](std::string_view key, std::vector<std::string>& into) -> Status {
    const yaml::Value* v = doc->Find(key);
    if (!v || v->is_null()) return {};
    std::vector<std::string> list;
    if (v->is_list()) {
      for (const auto& item : v->items()) list.push_back(item.ToString());
    } else {
      list.push_back(v->ToString());
    }
    for (const auto& pattern : list) {
      auto matches = glob::Glob(folder, pattern);
      if (!matches) {
        return errors::Fail(
            gofmt::Sprintf("could not interpret glob pattern '%s': %s", pattern, matches.error().message()));
      }
      for (const auto& m : *matches) into.push_back(m.front() == '/' ? m : JoinPath(folder, m));
    }
    return {};
  };
  config.script = text_of("script");
  config.connections = text_of("connections");
  config.app_properties = text_of("app-properties");
  for (auto [key, into] :
       {std::pair<std::string_view, std::vector<std::string>*>{"dimensions", &config.dimensions},
        {"measures", &config.measures},
        {"variables", &config.variables},
        {"bookmarks", &config.bookmarks},
        {"objects", &config.objects}}) {
    if (auto st = patterns(key, *into); !st) return std::unexpected(st.error());
  }
  return config;
}

// ---- unbuild ----

void ForEachBounded(size_t count, size_t workers, const std::function<void(size_t)>& fn) {
  if (count == 0) return;
  workers = std::clamp<size_t>(workers, 1, count);
  std::atomic<size_t> next{0};
  auto loop = [&] {
    for (size_t i = next.fetch_add(1); i < count; i = next.fetch_add(1)) fn(i);
  };
  std::vector<std::jthread> pool;
  pool.reserve(workers - 1);
  for (size_t w = 1; w < workers; ++w) pool.emplace_back(loop);
  loop();
}

Status Unbuild(const context::Context& ctx, const pavo::Doc& doc, const pavo::Global& global,
               const std::string& folder, const UnbuildOptions& options) {
  (void)global;
  log::Verbose("Exporting app to folder: ", folder);
  // The folder itself is the user's choice and may well be a link; only what is inside it is
  // replaced rather than followed.
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (ec || !std::filesystem::is_directory(folder, ec)) {
    Error e = console::OsError("mkdir", folder, ec ? ec.value() : ENOTDIR);
    return errors::Fail(Error::Wrap("could not create folder " + folder + ": " + e.message(), e));
  }
  Failures failures;
  fs::FileBatch files({.for_each = [&](size_t count, const std::function<void(size_t)>& fn) {
    ForEachBounded(count, options.file_workers, fn);
  }});
  ExportContext x{ctx, doc, folder, options, failures, files};
  exportEntities(x);
  exportVariables(x);
  exportScript(x);
  if (auto st = exportAppProperties(x); !st) {
    failures.Add(gofmt::Sprintf("Failed to export app-properties: %s", st.error().message()));
  }
  exportConnections(x);
  if (auto st = files.Add(JoinPath(folder, kConfigFile), kConfigText, kReplacing); !st) {
    failures.Add(gofmt::Sprintf("could not write %s: %s", JoinPath(folder, kConfigFile), st.error().message()));
  }
  for (const auto& failed : files.Commit()) {
    failures.Add(gofmt::Sprintf("could not write %s: %s", Shown(failed.path), failed.error.message()));
  }
  if (failures.count() > 0) {
    return errors::Fail(
        gofmt::Sprintf("could not export %d item(s) of the app to %s", failures.count(), folder));
  }
  return {};
}

}  // namespace kivo::engineutils
