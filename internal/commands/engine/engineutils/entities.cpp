/*
 * Loads bookmarks, dimensions, measures, variables and objects from JSON files into an app, and
 * lists, removes, publishes and unpublishes them. On the way in, ParseEntityFile splits a file
 * into element texts, Prepare decodes and validates each one, and Apply looks its key up in the
 * app to update or create it with the text as written. Bookmarks and variables are sent one after
 * another up to the first error; the other kinds are checked first and then written by a pool of
 * threads. Lists come from the layout of a short-lived session object, except for objects, which
 * are fetched one by one from the app's infos.
 */
#include "internal/commands/engine/engineutils/entities.h"

#include <algorithm>
#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <thread>

#include "internal/log/message.h"
#include "platform/fs/fs.h"
#include "platform/gofmt/gofmt.h"
#include "platform/json/decode_error.h"
#include "platform/json/json.h"

namespace kivo::engineutils {

namespace {

using Json = nlohmann::json;
using pavo::RawJson;

// One task per entity: an entity's calls follow one another, so on a slow link every entity in
// flight shares each round trip. This many cover the entities of a usual app folder; those of a
// larger one wait for a free task.
constexpr size_t kMaxWorkers = 512;

// Runs fn(0) .. fn(n-1) on at most kMaxWorkers threads and returns when all have ended.
void RunBounded(size_t n, const std::function<void(size_t)>& fn) {
  if (n == 0) return;
  // A single item runs on the calling thread, so the common one-entity file starts no thread.
  if (n == 1) {
    fn(0);
    return;
  }
  std::atomic<size_t> next{0};
  // Declared after the counter so that it is destroyed first: the jthread destructors join at the
  // end of the function, while the counter and fn that the threads refer to still exist. That join
  // is also what makes the function wait.
  std::vector<std::jthread> workers;
  const size_t count = std::min(n, kMaxWorkers);
  workers.reserve(count);
  for (size_t w = 0; w < count; ++w) {
    workers.emplace_back([&] {
      // The atomic increment hands each index to exactly one thread, and a thread that finishes
      // early simply takes the next one. Each thread overshoots once before it stops, so 3 items
      // on 3 threads leave the counter at 6. fn runs on several threads at once, and an exception
      // leaving it there would end the process.
      for (size_t i = next++; i < n; i = next++) fn(i);
    });
  }
}

// The format must hold two text verbs and then %w, in that order, since the cause is passed last.
std::unexpected<Error> Wrapf(std::string_view format, std::string_view a, std::string_view b,
                             const Error& cause) {
  return std::unexpected(gofmt::Errorf(format, a, b, cause));
}

// ---- decoding ----

// The JSON type names a decoder's message uses.
std::string_view TypeName(const Json& j) {
  // The library's signed, unsigned and floating kinds all fall to the default. A discarded parse
  // would land there as well, which is why callers test for it before asking for a name.
  switch (j.type()) {
    case Json::value_t::string:
      return "string";
    case Json::value_t::boolean:
      return "bool";
    case Json::value_t::array:
      return "array";
    case Json::value_t::object:
      return "object";
    case Json::value_t::null:
      return "null";
    default:
      return "number";
  }
}

// "member kId: expected a string, found a number".
Error Mistyped(const Json& value, std::string_view where, std::string_view want) {
  return Error(std::string(where) + ": " + json::TypeMismatchText(want, TypeName(value)));
}

// A text member; absent and null leave it empty.
Status ReadText(const Json& object, const char* key, std::string* out) {
  auto it = object.find(key);
  if (it == object.end() || it->is_null()) return {};
  if (!it->is_string()) return std::unexpected(Mistyped(*it, std::string("member ") + key, "string"));
  *out = it->get<std::string>();
  return {};
}

// The id and type of one kInfo block. The flag keeps a block that is absent or null apart from one
// that is there with empty members, because Validate answers the two with different messages.
struct Info {
  bool present = false;
  std::string id;
  std::string type;
};

// An absent or null block leaves the output as it was. Presence is recorded before the members are
// read, so an empty block {} counts as present and is later refused for its missing kId, not for a
// missing kInfo.
Status ReadInfo(const Json& object, const char* key, Info* out) {
  auto it = object.find(key);
  if (it == object.end() || it->is_null()) return {};
  if (!it->is_object()) return std::unexpected(Mistyped(*it, std::string("member ") + key, "object"));
  out->present = true;
  if (auto st = ReadText(*it, "kId", &out->id); !st) return st;
  return ReadText(*it, "kType", &out->type);
}

// What is read of one entity of a file, with its text as written there.
struct Entity {
  // The top-level kInfo. For an object its presence also decides the form: with it the text is a
  // set of properties, without it the text is an entry whose properties sit under kProperty.
  Info info;
  std::string name;  // variables
  bool has_property = false;
  Info property_info;  // objects in the entry form
  // This text, not a rebuilt one, is what goes to the engine, so members that the decoding does
  // not look at reach it unchanged.
  std::string text;
  // The key the entity is found by: kInfo.kId, kProperty.kInfo.kId for an object without a
  // top-level kInfo, kName for variables.
  std::string Key(Kind kind) const {
    if (kind == Kind::kVariable) return name;
    if (kind == Kind::kObject && !info.present) return property_info.id;
    return info.id;
  }
};

// Reads just the members needed to find and check an entity. The parse is the non-throwing one, so
// malformed text shows up as a discarded value and not as an exception.
Expected<Entity> Decode(Kind kind, std::string_view text) {
  Entity e;
  e.text = std::string(text);
  Json j = Json::parse(text, nullptr, false);
  if (j.is_discarded()) return errors::Fail("json: invalid entity text");
  // A null element decodes to an empty entity and is left for Validate to refuse: an object gets
  // the "kInfo or kProperty" message, any other kind "missing kInfo attribute".
  if (j.is_null()) return e;
  if (!j.is_object()) {
    return errors::Fail(
        gofmt::Sprintf("the %s: %s", KindWord(kind), json::TypeMismatchText("object", TypeName(j))));
  }
  if (auto st = ReadInfo(j, "kInfo", &e.info); !st) return std::unexpected(st.error());
  if (kind == Kind::kVariable) {
    if (auto st = ReadText(j, "kName", &e.name); !st) return std::unexpected(st.error());
  }
  if (kind == Kind::kObject) {
    auto it = j.find("kProperty");
    if (it != j.end() && !it->is_null()) {
      if (!it->is_object()) return std::unexpected(Mistyped(*it, "member kProperty", "object"));
      // Read as the engine's typed properties, so that a member of the wrong type anywhere the
      // record declares one is refused here rather than by the engine.
      pavo::GenericObjectProperties props;
      // Unlike the parse above, the typed conversion reports a mismatch by throwing. It is caught
      // here so that callers see an ordinary error value.
      try {
        props = it->get<pavo::GenericObjectProperties>();
      } catch (const std::exception& ex) {
        return errors::Fail(json::DecodeErrorText(ex, "member kProperty"));
      }
      e.has_property = true;
      if (props.kInfo) {
        e.property_info.present = true;
        e.property_info.id = props.kInfo->kId;
        e.property_info.type = props.kInfo->kType;
      }
    }
  }
  return e;
}

// The order of the checks decides which message a file with several gaps gets. An object that has
// both a top-level kInfo and a kProperty is judged by the kInfo alone, which matches the choice
// made by Entity::Key and SetObject.
Status Validate(Kind kind, const Entity& e) {
  if (kind == Kind::kObject) {
    if (e.info.present) {
      if (e.info.id.empty()) return errors::Fail("missing kInfo kId attribute");
      if (e.info.type.empty()) return errors::Fail("missing kInfo kType attribute");
      return {};
    }
    if (e.has_property) {
      if (!e.property_info.present) return errors::Fail("missing kInfo attribute inside the kProperty");
      if (e.property_info.id.empty()) return errors::Fail("missing kInfo kId attribute inside kProperty");
      if (e.property_info.type.empty()) return errors::Fail("missing kInfo kType attribute inside kProperty");
      return {};
    }
    return errors::Fail("need to supply atleast one of kInfo or kProperty");
  }
  if (!e.info.present) return errors::Fail("missing kInfo attribute");
  if (e.info.id.empty()) return errors::Fail("missing kInfo kId attribute");
  if (e.info.type.empty()) return errors::Fail("missing kInfo kType attribute");
  if (kind == Kind::kVariable && e.name.empty()) return errors::Fail("missing Name attribute");
  // The kind word doubles as the required type: a measure file with kType "dimension" fails with
  // "measures must have kType: measure". Objects have returned above, so their kType may be any
  // text that is not empty.
  if (e.info.type != KindWord(kind)) {
    return errors::Fail(std::string(KindWord(kind)) + "s must have kType: " + std::string(KindWord(kind)));
  }
  return {};
}

// Decoding and validation of one element of a file, with the file's path in the message.
Expected<Entity> Prepare(Kind kind, const std::string& path, std::string_view text) {
  auto e = Decode(kind, text);
  if (!e) return std::unexpected(gofmt::Errorf("could not parse data in file %s: %w", path, e.error()));
  if (auto st = Validate(kind, *e); !st) {
    return std::unexpected(gofmt::Errorf("validation error in file %s: %w", path, st.error()));
  }
  return e;
}

// ---- create or update ----

void LogStep(Kind kind, const std::string& line) {
  // Bookmarks are written rarely and one by one; their lines show without --verbose.
  if (kind == Kind::kBookmark) {
    kivo::log::Info(line);
  } else {
    kivo::log::Verbose(line);
  }
}

// Shared by the four kinds whose text is plain properties. The callbacks hide which engine calls
// fetch and create the kind; key serves only for the log lines and messages, so it must name the
// same entity that lookup asks for.
template <typename Handle>
Status CreateOrUpdate(const context::Context& ctx, Kind kind, const std::string& key, const std::string& text,
                      const std::function<Expected<Handle>()>& lookup,
                      const std::function<Expected<Handle>()>& create) {
  const std::string word(KindWord(kind));
  const bool measure = kind == Kind::kMeasure;
  auto found = lookup();
  // A failed lookup is not the same as a missing entity. Going on to create here could make a
  // second entity when only the call had failed; a create follows solely from a handle that came
  // back and does not exist.
  if (!found) return std::unexpected(found.error());
  if (found->Exists()) {
    LogStep(kind, "Updating " + word + " " + key);
    if (auto st = found->SetProperties(ctx, RawJson(text)); !st) {
      // Measures have their own wording, "failed to" where the other kinds say "could not". The
      // verbs in both formats stay in the same order because the arguments are shared.
      return Wrapf(measure ? "failed to update %s with %s: %w" : "could not update %s with %s: %w", word, key,
                   st.error());
    }
    return {};
  }
  LogStep(kind, "Creating " + word + " " + key);
  if (auto made = create(); !made) {
    return Wrapf(measure ? "failed to create %s with %s: %w" : "could not create %s with %s: %w", word, key,
                 made.error());
  }
  return {};
}

// Objects need their own path because their file may hold either form, and each form has its own
// engine call: SetProperties replaces the properties alone, while SetFullPropertyTree takes the
// entry with its children.
Status SetObject(const context::Context& ctx, const pavo::Doc& app, const Entity& e) {
  const std::string key = e.Key(Kind::kObject);
  const bool properties_form = e.info.present;
  auto found = app.GetObject(ctx, key);
  if (!found) return std::unexpected(found.error());
  if (found->Exists()) {
    Status st;
    if (properties_form) {
      kivo::log::Verbose("Updating object " + key + " using SetProperties");
      st = found->SetProperties(ctx, RawJson(e.text));
    } else {
      kivo::log::Verbose("Updating object " + key + " using SetFullPropertyTree");
      st = found->SetFullPropertyTree(ctx, RawJson(e.text));
    }
    if (!st) return Wrapf("failed to update %s %s: %w", "object", key, st.error());
    return {};
  }
  kivo::log::Verbose("Creating object " + key);
  if (properties_form) {
    if (auto made = app.CreateObjectRaw(ctx, RawJson(e.text)); !made) {
      return Wrapf("failed to create %s %s: %w", "object", key, made.error());
    }
    return {};
  }
  // An entry brings its children: make the bare object first, then give it the whole tree.
  pavo::GenericObjectProperties bare;
  // The id is the key taken from kProperty.kInfo, so the object made here is the one that later
  // lookups with the same file will find. The type has to be given now as well, before the tree is
  // set.
  bare.kInfo = pavo::NxInfo{key, e.property_info.type};
  auto made = app.CreateObject(ctx, bare);
  if (!made) return Wrapf("failed to create %s %s: %w", "object", key, made.error());
  kivo::log::Verbose("Setting object  " + key + " using SetFullPropertyTree");
  // This is the second half of the create, so its failure is reported with the create message
  // although the bare object was made.
  if (auto st = made->SetFullPropertyTree(ctx, RawJson(e.text)); !st) {
    return Wrapf("failed to create %s %s: %w", "object", key, st.error());
  }
  return {};
}

// Maps a kind to its engine calls. The lambdas capture the local key and raw text by reference,
// which holds because CreateOrUpdate runs them before it returns.
Status Apply(const context::Context& ctx, const pavo::Doc& app, Kind kind, const Entity& e) {
  const std::string key = e.Key(kind);
  const RawJson raw(e.text);
  switch (kind) {
    case Kind::kBookmark:
      return CreateOrUpdate<pavo::GenericBookmark>(
          ctx, kind, key, e.text, [&] { return app.GetBookmark(ctx, key); },
          [&] { return app.CreateBookmarkRaw(ctx, raw); });
    case Kind::kDimension:
      return CreateOrUpdate<pavo::GenericDimension>(
          ctx, kind, key, e.text, [&] { return app.GetDimension(ctx, key); },
          [&] { return app.CreateDimensionRaw(ctx, raw); });
    case Kind::kMeasure:
      return CreateOrUpdate<pavo::GenericMeasure>(
          ctx, kind, key, e.text, [&] { return app.GetMeasure(ctx, key); },
          [&] { return app.CreateMeasureRaw(ctx, raw); });
    // Variables are looked up by name and not by id, in line with Entity::Key. A file with an
    // unknown kId but a known kName therefore updates the variable that already has that name.
    case Kind::kVariable:
      return CreateOrUpdate<pavo::GenericVariable>(
          ctx, kind, key, e.text, [&] { return app.GetVariableByName(ctx, key); },
          [&] { return app.CreateVariableExRaw(ctx, raw); });
    case Kind::kObject:
      return SetObject(ctx, app, e);
  }
  return {};
}

Expected<std::vector<std::string>> ReadFile(const std::string& path) {
  auto entities = ParseEntityFile(path);
  if (!entities) return std::unexpected(gofmt::Errorf("could not parse file %s: %w", path, entities.error()));
  return entities;
}

// Strictly sequential: each element is checked just before it is sent, and the first error of any
// sort ends the run. If the second element of a file is invalid, the first has already been
// written.
Status SetInOrder(const context::Context& ctx, const pavo::Doc& app, Kind kind,
                  const std::vector<std::string>& paths) {
  for (const auto& path : paths) {
    auto texts = ReadFile(path);
    if (!texts) return std::unexpected(texts.error());
    for (const auto& text : *texts) {
      auto e = Prepare(kind, path, text);
      if (!e) return std::unexpected(e.error());
      if (auto st = Apply(ctx, app, kind, *e); !st) return st;
    }
  }
  return {};
}

// Works in three steps: read and check the files, group the entities by key, write the groups in
// parallel. For example, with file A holding two good entities, file B one bad and one good, and
// then file C, the three good ones of A and B are written, C is not read, and the result is the
// general "one or more" error.
Status SetConcurrently(const context::Context& ctx, const pavo::Doc& app, Kind kind,
                       const std::vector<std::string>& paths) {
  // Set from worker threads, hence atomic; the mutex beside it lets one thread at a time write an
  // error line.
  std::atomic<bool> failed{false};
  std::mutex log_mu;
  auto report = [&](const Error& error) {
    failed = true;
    std::lock_guard lock(log_mu);
    kivo::log::Error(error.message());
  };
  // Every file is read and checked before anything is sent, and the files up to the first one
  // that does not read, or holds an entity that does not pass, are written together: an app
  // folder holds one file per object, and written a file at a time, each file would cost the
  // link's round trips of its own. What such a file ends is as it would be file by file: the
  // files after it are not touched, and the error is the same.
  std::vector<Entity> entities;
  std::optional<Error> unreadable;
  bool invalid = false;
  for (const auto& path : paths) {
    auto texts = ReadFile(path);
    if (!texts) {
      unreadable = texts.error();
      break;
    }
    for (const auto& text : *texts) {
      auto e = Prepare(kind, path, text);
      // A bad entity does not end its file: the remaining ones are still checked, so one run
      // reports every bad entity of that file, and the good ones are kept for writing. The stop
      // comes after the file.
      if (!e) {
        invalid = true;
        report(e.error());
        continue;
      }
      entities.push_back(std::move(*e));
    }
    if (invalid) break;
  }
  // Entities that share a key go to one unit and are written in the order of the files: written
  // at the same time, both could find the key missing and both create it.
  std::vector<std::vector<size_t>> units;
  std::map<std::string, size_t> unit_of_key;
  for (size_t i = 0; i < entities.size(); ++i) {
    // The value offered is the index the next unit will have, so a new key must add its unit at
    // once to keep map and vector in step. Keys a, b, a give the units {0, 2} and {1}.
    auto [it, added] = unit_of_key.try_emplace(entities[i].Key(kind), units.size());
    if (added) units.emplace_back();
    units[it->second].push_back(i);
  }
  RunBounded(units.size(), [&](size_t u) {
    for (size_t i : units[u]) {
      // An error does not stop the unit or the other units. It is logged with its own text here,
      // since the caller later gets only a summary.
      if (auto st = Apply(ctx, app, kind, entities[i]); !st) report(st.error());
    }
  });
  // Read after the pool has joined, so no worker can still change it. A failed entity takes
  // precedence; the error of an unreadable file is returned when everything before that file went
  // through.
  if (failed) {
    return errors::Fail("one or more " + std::string(KindWord(kind)) + "s failed to be created or updated");
  }
  if (unreadable) return std::unexpected(*unreadable);
  return {};
}

// ---- lists ----

// The "title" of a list item's data, empty when absent or not a text.
std::string DataTitle(const RawJson& data) {
  if (data.empty()) return "";
  Json j = Json::parse(data.text, nullptr, false);
  // Malformed text parses to a discarded value, which is not an object either, so it also ends as
  // an empty title.
  if (!j.is_object()) return "";
  auto it = j.find("title");
  return it != j.end() && it->is_string() ? it->get<std::string>() : "";
}

// Lists a kind through a session object whose layout the engine fills with the kind's list.
std::optional<pavo::GenericObjectLayout> ListLayout(const context::Context& ctx, const pavo::Doc& app,
                                                    Kind kind) {
  // Tells the engine what to put into each list item's data. The member called title must keep
  // that name, because DataTitle looks for it; dimensions take it from /kDim/title where the
  // others use /kMetaDef/title.
  static const std::string kIdTitle = R"({"id":"/kInfo/kId","title":"/kMetaDef/title"})";
  pavo::GenericObjectProperties props;
  props.kInfo = pavo::NxInfo{"", "kivo_cli_entity_list"};
  switch (kind) {
    case Kind::kBookmark:
      props.kBookmarkListDef = pavo::BookmarkListDef{"bookmark", RawJson(kIdTitle), false};
      break;
    case Kind::kDimension:
      props.kDimensionListDef =
          pavo::DimensionListDef{"dimension", RawJson(R"({"id":"/kInfo/kId","title":"/kDim/title"})")};
      break;
    case Kind::kMeasure:
      props.kMeasureListDef = pavo::MeasureListDef{"measure", RawJson(kIdTitle)};
      break;
    case Kind::kVariable: {
      pavo::VariableListDef def;
      def.kType = "variable";
      def.kData = RawJson(R"({"id":"/kInfo/kId","title":"/kMetaDef/title","name":"/kMetaDef/name"})");
      props.kVariableListDef = def;
      break;
    }
    // There is no list definition for objects here; ListObjects walks the app's infos instead.
    case Kind::kObject:
      return std::nullopt;
  }
  auto list = app.CreateSessionObject(ctx, props);
  if (!list || !list->Exists()) return std::nullopt;
  auto layout = list->GetLayout(ctx);
  (void)app.DestroySessionObject(ctx, list->GenericId());
  // Tested only after the session object has been destroyed, so a failed layout read does not
  // leave it behind. Failures of any step end as nullopt, which the listing functions turn into an
  // empty list.
  if (!layout) return std::nullopt;
  return std::move(*layout);
}

// Common to the bookmark, dimension and measure lists. An item without kInfo is kept with an empty
// ID, so the result has as many entries as the engine's list.
std::vector<NamedItem> ContainerItems(const std::optional<pavo::ContainerList>& list) {
  std::vector<NamedItem> out;
  if (!list) return out;
  for (const auto& item : list->kItems) {
    out.push_back(NamedItem{item.kInfo ? item.kInfo->kId : "", DataTitle(item.kData)});
  }
  return out;
}

// IDs compare as plain bytes, so "10" comes before "9" and "B" before "a". The stable sort keeps
// items with equal IDs in the engine's order.
void SortByID(std::vector<NamedItem>& items) {
  std::stable_sort(items.begin(), items.end(),
                   [](const NamedItem& a, const NamedItem& b) { return a.ID < b.ID; });
}

// ---- publishing ----

Status SetPublished(const context::Context& ctx, const pavo::Doc& app, const std::string& id, bool publish) {
  // Reads the present state from the layout before acting, because asking for the state the object
  // already has is treated as an error and not passed to the engine.
  const std::string doing = publish ? "publishing" : "unpublishing";
  auto object = app.GetObject(ctx, id);
  if (!object) return std::unexpected(object.error());
  // An id that the app does not know ends in success with nothing done; only a failed lookup is an
  // error.
  if (!object->Exists()) return {};
  auto layout = object->GetLayoutRaw(ctx);
  if (!layout) {
    return std::unexpected(
        gofmt::Errorf("unable to get layout when " + doing + " object with id %s: %w", id, layout.error()));
  }
  // Stays false when kMeta or its published member is absent or null, so such an object can be
  // published but not unpublished.
  bool published = false;
  {
    Json j = Json::parse(layout->text, nullptr, false);
    Error bad;
    if (!j.is_object()) {
      bad = Error(j.is_discarded() ? "unexpected end of JSON input"
                                   : "the layout: " + json::TypeMismatchText("object", TypeName(j)));
    } else if (auto meta = j.find("kMeta"); meta != j.end() && !meta->is_null()) {
      // A layout without kMeta is taken as not published.
      if (!meta->is_object()) {
        bad = Mistyped(*meta, "member kMeta", "object");
      } else if (auto p = meta->find("published"); p != meta->end() && !p->is_null()) {
        if (!p->is_boolean()) {
          bad = Mistyped(*p, "member published", "bool");
        } else {
          published = p->get<bool>();
        }
      }
    }
    // Gathers the failures of all the checks above, so they share one message. A wrong type is
    // refused rather than read as false, which would let a publish go ahead on an unknown state.
    if (bad) {
      return std::unexpected(
          gofmt::Errorf("unable to unmarshal layout when " + doing + " object with id %s: %w", id, bad));
    }
  }
  if (publish && published) {
    kivo::log::Info(id + " is already published.");
    return errors::Fail("cannot publish a published object: " + id);
  }
  if (!publish && !published) {
    kivo::log::Info(id + " is not published.");
    return errors::Fail("cannot unpublish an unpublished object: " + id);
  }
  kivo::log::Info((publish ? "Publishing object " : "Unpublishing object ") + id);
  Status st = publish ? object->Publish(ctx) : object->UnPublish(ctx);
  if (!st) {
    return Wrapf(publish ? "unable to publish %s with %s: %w" : "unable to unpublish %s with %s: %w",
                 "object", id, st.error());
  }
  return {};
}

}  // namespace

// These words appear in messages, with an "s" added for the plural, and are also the kType that
// Validate demands of every kind but objects. Changing one changes which files are accepted.
std::string_view KindWord(Kind kind) {
  switch (kind) {
    case Kind::kBookmark:
      return "bookmark";
    case Kind::kDimension:
      return "dimension";
    case Kind::kMeasure:
      return "measure";
    case Kind::kObject:
      return "object";
    case Kind::kVariable:
      return "variable";
  }
  return "";
}

// Returns the elements as the file writes them, not as parsed values, since that text is later
// sent on. A file holding null gives an empty list, which is a success with nothing to set.
Expected<std::vector<std::string>> ParseEntityFile(const std::string& path) {
  auto text = fs::ReadRegularFile(path);
  if (!text) return std::unexpected(text.error());
  // The whole text is checked before it is split, so an error near the end refuses the file before
  // its first element is used.
  if (auto st = json::Check(*text); !st) return std::unexpected(st.error());
  std::vector<std::string> out;
  switch (json::KindOf(*text)) {
    case json::Kind::kNull:
      return out;
    case json::Kind::kArray: {
      auto elements = json::Elements(*text);
      if (!elements) return std::unexpected(elements.error());
      for (auto e : *elements) out.emplace_back(e);
      return out;
    }
    default: {
      // One value stands for a list of one; only the white space around it is dropped.
      const std::string& t = *text;
      // Relies on the check above having refused blank text, so both searches find a character.
      // For a blank, {"a":1} and a newline, begin is 1 and end is 7, which gives the 7 characters
      // between them.
      size_t begin = t.find_first_not_of(" \t\r\n");
      size_t end = t.find_last_not_of(" \t\r\n");
      out.push_back(t.substr(begin, end - begin + 1));
      return out;
    }
  }
}

Status SetBookmarks(const context::Context& ctx, const pavo::Doc& app,
                    const std::vector<std::string>& paths) {
  return SetInOrder(ctx, app, Kind::kBookmark, paths);
}
Status SetVariables(const context::Context& ctx, const pavo::Doc& app,
                    const std::vector<std::string>& paths) {
  return SetInOrder(ctx, app, Kind::kVariable, paths);
}
Status SetDimensions(const context::Context& ctx, const pavo::Doc& app,
                     const std::vector<std::string>& paths) {
  return SetConcurrently(ctx, app, Kind::kDimension, paths);
}
Status SetMeasures(const context::Context& ctx, const pavo::Doc& app, const std::vector<std::string>& paths) {
  return SetConcurrently(ctx, app, Kind::kMeasure, paths);
}
Status SetObjects(const context::Context& ctx, const pavo::Doc& app, const std::vector<std::string>& paths) {
  return SetConcurrently(ctx, app, Kind::kObject, paths);
}

// Keeps the engine's order, unlike the dimension and measure lists, which are sorted by ID.
std::vector<NamedItem> ListBookmarks(const context::Context& ctx, const pavo::Doc& app) {
  auto layout = ListLayout(ctx, app, Kind::kBookmark);
  return layout ? ContainerItems(layout->kBookmarkList) : std::vector<NamedItem>{};
}

std::vector<NamedItem> ListDimensions(const context::Context& ctx, const pavo::Doc& app) {
  auto layout = ListLayout(ctx, app, Kind::kDimension);
  auto items = layout ? ContainerItems(layout->kDimensionList) : std::vector<NamedItem>{};
  SortByID(items);
  return items;
}

std::vector<NamedItem> ListMeasures(const context::Context& ctx, const pavo::Doc& app) {
  auto layout = ListLayout(ctx, app, Kind::kMeasure);
  auto items = layout ? ContainerItems(layout->kMeasureList) : std::vector<NamedItem>{};
  SortByID(items);
  return items;
}

std::vector<NamedItem> ListVariables(const context::Context& ctx, const pavo::Doc& app) {
  std::vector<NamedItem> out;
  auto layout = ListLayout(ctx, app, Kind::kVariable);
  if (!layout || !layout->kVariableList) return out;
  for (const auto& item : layout->kVariableList->kItems) {
    // The second field holds the variable's name, not a title: the name is what SetVariables and
    // RemoveEntity find a variable by.
    out.push_back(NamedItem{item.kInfo ? item.kInfo->kId : "", item.kName});
  }
  return out;
}

std::vector<NamedItemWithType> ListObjects(const context::Context& ctx, const pavo::Doc& app) {
  auto infos = app.GetAllInfos(ctx);
  if (!infos) return {};
  // One slot per info, sized before the threads start. Each call writes only its own slot, so no
  // lock is needed, and a slot left empty marks an object that was skipped.
  std::vector<std::optional<NamedItemWithType>> found(infos->size());
  RunBounded(infos->size(), [&](size_t i) {
    const pavo::NxInfo& info = (*infos)[i];
    auto object = app.GetObject(ctx, info.kId);
    // The handle number alone says whether the object exists; a type on a handle of 0 means
    // nothing.
    if (!object || !object->Exists() || object->Type().empty()) return;
    std::string title;
    // Properties that cannot be read or parsed cost the object its title, not its place in the
    // list.
    if (auto props = object->GetPropertiesRaw(ctx)) {
      Json j = Json::parse(props->text, nullptr, false);
      if (j.is_object()) {
        auto meta = j.find("kMetaDef");
        if (meta != j.end() && meta->is_object()) {
          auto t = meta->find("title");
          if (t != meta->end() && t->is_string()) title = t->get<std::string>();
        }
      }
    }
    found[i] = NamedItemWithType{info.kId, info.kType, title};
  });
  // The map puts the result in ID order whatever order the threads ended in, and keeps one entry
  // per ID; if an ID is listed twice, the later listing replaces the earlier.
  std::map<std::string, NamedItemWithType> by_id;
  for (auto& f : found) {
    if (f) by_id.insert_or_assign(f->ID, std::move(*f));
  }
  std::vector<NamedItemWithType> out;
  out.reserve(by_id.size());
  for (auto& [id, item] : by_id) out.push_back(std::move(item));
  return out;
}

Status RemoveEntity(const context::Context& ctx, const pavo::Doc& app, Kind kind, const std::string& id) {
  // Starts as a refusal, so a kind that matches no case would be reported as not removed.
  Expected<bool> removed = false;
  switch (kind) {
    case Kind::kBookmark:
      removed = app.DestroyBookmark(ctx, id);
      break;
    case Kind::kDimension:
      removed = app.DestroyDimension(ctx, id);
      break;
    case Kind::kMeasure:
      removed = app.DestroyMeasure(ctx, id);
      break;
    case Kind::kObject:
      removed = app.DestroyObject(ctx, id);
      break;
    case Kind::kVariable:
      // For variables the id argument is the name, as with the lookup in Apply.
      removed = app.DestroyVariableByName(ctx, id);
      break;
  }
  const std::string word(KindWord(kind));
  if (!removed) return Wrapf("could not remove generic %s '%s': %w", word, id, removed.error());
  // The engine answered but did not remove anything. There is no underlying error to wrap, so the
  // message ends without a cause.
  if (!*removed) return errors::Fail(gofmt::Sprintf("could not remove generic %s '%s'", word, id));
  return {};
}

Status Publish(const context::Context& ctx, const pavo::Doc& app, const std::string& id) {
  return SetPublished(ctx, app, id, true);
}

Status UnPublish(const context::Context& ctx, const pavo::Doc& app, const std::string& id) {
  return SetPublished(ctx, app, id, false);
}

}  // namespace kivo::engineutils
