/*
 * Keeps named connection contexts and an expiring key/value cache in two YAML files, and puts a
 * login token into a context when it holds client credentials. The operations that change contexts
 * lock the file, load a fresh ContextHandler, edit it in memory and save it before the lock is
 * released. Loading keeps the lines of a context unparsed where it can, and the handler decodes
 * them when they are asked for, so entries are held in a list sorted by name with their source
 * text alive behind them. The cache follows the same lock, read, change and write cycle on its own
 * file. ExchangeClientCredentials ties the two together: it checks the credentials, looks for a
 * usable token in the cache, and requests and stores a new one otherwise.
 */
#include "internal/dynconf/context.h"

#include <algorithm>
#include <chrono>
#include <nlohmann/json.hpp>
#include <tuple>

#include "internal/dynconf/contexts_edited.h"
#include "internal/dynconf/contexts_text.h"
#include "internal/dynconf/settings.h"
#include "internal/dynconf/yaml_value.h"
#include "internal/envutil/envutil.h"
#include "internal/envutil/logging.h"
#include "platform/ascii/ascii.h"
#include "platform/gofmt/gofmt.h"
#include "platform/json/decode_error.h"

namespace kivo::dynconf {
namespace logging = envutil::logging;

namespace {

int64_t NowUnix() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// Names joined by single blanks inside brackets, for log lines: a and b give "[a b]", and no names
// give "[]".
std::string ListText(const StringList& names) {
  std::string out = "[";
  for (size_t i = 0; i < names.size(); ++i) {
    out += (i ? " " : "");
    out += names[i];
  }
  return out + "]";
}

// Map entries of a decoded mapping with their keys as texts.
std::optional<Map> AsTextKeyMap(const Value& v) {
  if (v.kind() == Value::Kind::kMap) return v.AsMap();
  if (v.kind() == Value::Kind::kAnyKeyMap) {
    Map m;
    // Keys of different kinds can have the same text. They then collapse into one entry, and the
    // one that comes later in the iteration wins.
    for (const auto& [k, e] : v.AsAnyKeyMap()) m.insert_or_assign(k.Text(), e);
    return m;
  }
  return std::nullopt;
}

// A null reads as the empty text, and maps and lists are refused with an error that names the
// place in the document. Other scalars are taken by their text, so a number is accepted where a
// string is expected.
Expected<std::string> ScalarText(const Value& v, std::string_view where) {
  if (v.IsNull()) return std::string();
  if (v.IsMapLike() || v.kind() == Value::Kind::kList || v.kind() == Value::Kind::kStringList) {
    return errors::Fail(KindMismatch(v, where, "string"));
  }
  return v.Text();
}

Status CreateContextFileIfNotExist() {
  if (envutil::ConfigFileExists(kContextsFile)) return {};
  if (auto st = envutil::WriteConfigFile(kContextsFile, ""); !st) return st;
  logging::Verbose(
      gofmt::Sprintf("Created %s for storage of kivo-cli contexts", envutil::GetFilePath(kContextsFile)));
  return {};
}

// Runs op on a freshly loaded handler while holding the lock of "contexts.yml", and saves the
// handler when op succeeds and asks for it.
template <typename Op>
auto WithContexts(bool create_file, Op op) -> decltype(op(std::declval<ContextHandler&>())) {
  // The lock is taken before the load and lives until this function returns, so the load, the
  // change and the save inside op form one step. Loading first would let another run save in
  // between and have its change overwritten.
  auto lock = envutil::LockConfigFile(kContextsFile);
  if (!lock) return errors::Fail(lock.error());
  // Creation comes before op runs, so an operation that is then refused still leaves an empty file
  // behind.
  if (create_file) {
    if (auto st = CreateContextFileIfNotExist(); !st) return errors::Fail(st.error());
  }
  auto handler = NewContextHandler();
  if (!handler) return errors::Fail(handler.error());
  // Nothing is written here after op returns. An operation that changes the handler must call Save
  // itself, or the change is lost with the handler.
  return op(**handler);
}

}  // namespace

// --- Context ---

StringList Context::Update(const Map& properties) {
  StringList names;
  for (const auto& [name, value] : properties) {
    // Nulls and empty names are skipped, so an update can add or replace properties but cannot
    // remove one. The returned names are those actually set, which is what the callers log.
    if (name.empty() || value.IsNull()) continue;
    props.insert_or_assign(name, value);
    names.push_back(name);
  }
  return names;
}

// None means either that the context has no headers or that they cannot be turned into a map of
// texts.
std::optional<StringMap> Context::Headers() const {
  auto it = props.find("headers");
  if (it == props.end()) return std::nullopt;
  return AnyToStringMap(it->second);
}

// A missing property, headers that do not convert and a missing header all read as the empty text,
// so callers test for empty and not for an error.
Expected<std::string> Context::GetHeader(std::string_view name) const {
  auto it = props.find("headers");
  if (it == props.end()) return std::string();
  auto m = AnyToStringMap(it->second);
  if (!m) return std::string();
  auto h = m->find(name);
  return h == m->end() ? std::string() : h->second;
}

// The headers are rebuilt as a text map and stored back whole, which keeps the other headers. If
// the existing value does not convert, it is replaced by a map holding just this header.
void Context::SetHeader(std::string_view name, std::string value) {
  StringMap m;
  if (auto it = props.find("headers"); it != props.end()) {
    if (auto existing = AnyToStringMap(it->second)) m = *existing;
  }
  m[std::string(name)] = std::move(value);
  props.insert_or_assign("headers", Value(std::move(m)));
}

void Context::DeleteHeader(std::string_view name) {
  StringMap m;
  if (auto it = props.find("headers"); it != props.end()) {
    if (auto existing = AnyToStringMap(it->second)) m = *existing;
  }
  if (auto it = m.find(name); it != m.end()) m.erase(it);
  // The map is stored back even when nothing was erased, so the context has a headers property
  // afterwards, possibly an empty one.
  props.insert_or_assign("headers", Value(std::move(m)));
}

// An absent property is the empty text, while one that is present with a value other than a string
// is an error. EntryString must give the same answers for entries that are not decoded yet.
Expected<std::string> Context::GetString(std::string_view name) const {
  auto it = props.find(name);
  if (it == props.end()) return std::string();
  if (!it->second.IsString()) return errors::Fail(gofmt::Sprintf("context field '%s' is not a string", name));
  return it->second.AsString();
}

// The rule is one way to log in per context: an Authorization header, or a client id together with
// its secret, or neither. It runs when a context is created or updated and again before a token is
// requested, since the file can be edited by hand in between.
Status ValidateAuthCredentials(const Context& c) {
  auto auth = c.GetHeader("Authorization");
  if (!auth) return errors::Fail(auth.error());
  // The server's value is not used in this check. It is read so that a server property that is not
  // a string is refused here.
  auto server = c.GetString("server");
  if (!server) return errors::Fail(server.error());
  auto id = c.GetString("oauth-client-id");
  if (!id) return errors::Fail(id.error());
  auto secret = c.GetString("oauth-client-secret");
  if (!secret) return errors::Fail(secret.error());
  static constexpr std::string_view kBoth =
      "both api-key and %s are present in your context.\nIf you intend to use OAuth authorization flow, "
      "please "
      "remove the provided api-key";
  if (!auth->empty()) {
    if (!id->empty()) return errors::Fail(gofmt::Sprintf(kBoth, "oauth-client-id"));
    if (!secret->empty()) return errors::Fail(gofmt::Sprintf(kBoth, "oauth-client-secret"));
  }
  // Exactly one of the two is empty when these differ. With an id of "abc" and no secret, the left
  // side is false and the right side true, so the message names oauth-client-secret.
  if (id->empty() != secret->empty()) {
    return errors::Fail(
        gofmt::Sprintf("the context is missing %s", id->empty() ? "oauth-client-id" : "oauth-client-secret"));
  }
  return {};
}

Status Context::Validate() const {
  if (auto it = props.find("headers"); it != props.end()) {
    const Value& h = it->second;
    // GetHeader reads headers that do not convert as absent, so their shape is checked before the
    // credentials that depend on them. A string map needs no look inside, a map needs string
    // values, and a map with keys of other kinds needs both checked.
    switch (h.kind()) {
      case Value::Kind::kStringMap:
        break;
      case Value::Kind::kMap:
        for (const auto& [k, v] : h.AsMap()) {
          if (!v.IsString())
            return errors::Fail(gofmt::Sprintf("(context) found invalid value in headers: %v", v.Text()));
        }
        break;
      case Value::Kind::kAnyKeyMap:
        for (const auto& [k, v] : h.AsAnyKeyMap()) {
          if (!k.IsString())
            return errors::Fail(gofmt::Sprintf("(context) found invalid key in headers: %v", k.Text()));
          if (!v.IsString())
            return errors::Fail(gofmt::Sprintf("(context) found invalid value in headers: %v", v.Text()));
        }
        break;
      default:
        return errors::Fail("(context) headers must be a map, e.g. \"Authorization\": \"Bearer MyJWT\"");
    }
  }
  return ValidateAuthCredentials(*this);
}

// --- cache ---

Expected<std::map<std::string, CacheHandler::Entry, std::less<>>> DecodeCache(std::string_view text,
                                                                              const std::string& path) {
  // An empty document is an empty cache. Members other than value and expiresAt are ignored, and
  // the first entry of a wrong shape fails the whole decode with the path of the file in the
  // message.
  std::map<std::string, CacheHandler::Entry, std::less<>> store;
  auto fail = [&](const Error& cause) {
    return errors::Fail(Error::Wrap(
        gofmt::Sprintf("could not parse content of cache file '%s': %s", path, cause.message()), cause));
  };
  auto doc = ParseYaml(text);
  if (!doc) return fail(doc.error());
  if (doc->IsNull()) return store;
  auto top = AsTextKeyMap(*doc);
  if (!top) return fail(KindMismatch(*doc, "the document", "mapping"));
  for (const auto& [key, value] : *top) {
    CacheHandler::Entry e;
    if (value.IsNull()) {
      // The key is kept with the default members of Entry, the same as for a mapping that has
      // neither value nor expiresAt.
      store[key] = e;
      continue;
    }
    auto m = AsTextKeyMap(value);
    if (!m) return fail(KindMismatch(value, "entry " + key, "mapping"));
    if (auto it = m->find("value"); it != m->end()) {
      auto t = ScalarText(it->second, "entry " + key + ", member value");
      if (!t) return fail(t.error());
      e.value = *t;
    }
    if (auto it = m->find("expiresAt"); it != m->end() && !it->second.IsNull()) {
      // Unlike value, expiresAt is not taken by its text: a quoted number is refused, because the
      // expiry is compared as an integer.
      if (it->second.kind() != Value::Kind::kInt)
        return fail(KindMismatch(it->second, "entry " + key + ", member expiresAt", "integer"));
      e.expires_at = it->second.AsInt();
    }
    store[key] = e;
  }
  return store;
}

namespace {

std::string EncodeCache(const std::map<std::string, CacheHandler::Entry, std::less<>>& store) {
  Map top;
  for (const auto& [key, e] : store)
    top[key] = Value(Map{{"value", Value(e.value)}, {"expiresAt", Value(e.expires_at)}});
  return EmitYaml(Value(std::move(top)));
}

// Reads "cache.yml" as it is on disk now, applies change to it and writes it back, all under
// the file's lock, so that entries another run added meanwhile are kept.
Expected<std::map<std::string, CacheHandler::Entry, std::less<>>> RewriteCache(
    const std::function<void(std::map<std::string, CacheHandler::Entry, std::less<>>&)>& change) {
  // The lock is held from before the read until after the write, and is released when the function
  // returns.
  auto lock = envutil::LockConfigFile(kCacheFile);
  if (!lock) return errors::Fail(lock.error());
  std::map<std::string, CacheHandler::Entry, std::less<>> store;
  if (envutil::ConfigFileExists(kCacheFile)) {
    auto text = envutil::ReadConfigFile(kCacheFile);
    if (!text) return errors::Fail(text.error());
    auto decoded = DecodeCache(*text, envutil::GetFilePath(kCacheFile));
    // A cache file that does not decode stops the rewrite here, so its content stays as it is on
    // disk.
    if (!decoded) return errors::Fail(decoded.error());
    store = std::move(*decoded);
  } else {
    if (auto st = envutil::WriteConfigFile(kCacheFile, ""); !st) return errors::Fail(st.error());
    logging::Verbose(
        gofmt::Sprintf("Created %s for storage of kivo-cli cache", envutil::GetFilePath(kCacheFile)));
  }
  change(store);
  if (auto st = envutil::WriteConfigFile(kCacheFile, EncodeCache(store)); !st)
    return errors::Fail(st.error());
  // Callers replace their copy in memory with this one, and so also pick up the entries other runs
  // have added.
  return store;
}

}  // namespace

// A missing file gives an empty cache and is not created until something is stored. Expired
// entries are loaded as they are, and Get drops them later.
Expected<std::shared_ptr<CacheHandler>> NewCacheHandler() {
  auto h = std::make_shared<CacheHandler>();
  if (envutil::ConfigFileExists(kCacheFile)) {
    auto text = envutil::ReadConfigFile(kCacheFile);
    if (!text) return errors::Fail(text.error());
    auto store = DecodeCache(*text, envutil::GetFilePath(kCacheFile));
    if (!store) return errors::Fail(store.error());
    h->store_ = std::move(*store);
  }
  return h;
}

Status CacheHandler::Set(std::string_view key, std::string value, int64_t seconds_to_live) {
  // The mutex guards store_ between threads of this process, while the file lock taken in
  // RewriteCache guards the file between runs.
  std::lock_guard<std::mutex> guard(store_lock_);
  // The expiry is a point in time, not a duration: stored at second 1000 to live 21600 seconds,
  // the entry expires at 22600.
  Entry e{std::move(value), NowUnix() + seconds_to_live};
  auto store = RewriteCache([&](auto& s) { s[std::string(key)] = e; });
  if (!store) return errors::Fail(store.error());
  // Reached only after the file was written, so a failed write leaves the copy in memory as it
  // was.
  store_ = std::move(*store);
  return {};
}

Expected<std::string> CacheHandler::Get(std::string_view key) {
  std::lock_guard<std::mutex> guard(store_lock_);
  // One reading of the clock serves every comparison below, so an entry kept by the rewrite cannot
  // turn out expired at the lookup.
  int64_t now = NowUnix();
  bool expired = false;
  for (const auto& [k, e] : store_) expired = expired || e.expires_at <= now;
  // The file is rewritten only when some loaded entry has expired, whichever key was asked for. A
  // lookup can therefore take the file lock, and can fail on a write error even though its own
  // entry is still good.
  if (expired) {
    auto store = RewriteCache(
        [&](auto& s) { std::erase_if(s, [&](const auto& kv) { return kv.second.expires_at <= now; }); });
    if (!store) return errors::Fail(store.error());
    store_ = std::move(*store);
  }
  auto it = store_.find(key);
  // A missing key and an expired one both give the empty text. An entry whose expiry equals the
  // present second already counts as expired.
  if (it == store_.end() || it->second.expires_at <= now) return std::string();
  return it->second.value;
}

// --- handler ---

Status ContextHandler::DecodeAll(std::string_view text) {
  auto doc = ParseYaml(text);
  if (!doc) return errors::Fail(doc.error());
  // An empty file is a handler with no contexts and no current one, not an error.
  if (doc->IsNull()) return {};
  auto top = AsTextKeyMap(*doc);
  if (!top) return errors::Fail(KindMismatch(*doc, "the document", "mapping"));
  if (auto it = top->find("current-context"); it != top->end()) {
    auto current = ScalarText(it->second, "the document, member current-context");
    if (!current) return errors::Fail(current.error());
    Current = *current;
  }
  if (auto it = top->find("contexts"); it != top->end() && !it->second.IsNull()) {
    auto contexts = AsTextKeyMap(it->second);
    if (!contexts) return errors::Fail(KindMismatch(it->second, "the document, member contexts", "mapping"));
    for (auto& [name, value] : *contexts) {
      if (value.IsNull()) {
        // The name of a null context is kept, so Contains finds it although Get returns null for
        // it.
        Set(name, nullptr);
        continue;
      }
      auto props = AsTextKeyMap(value);
      if (!props) return errors::Fail(KindMismatch(value, "context " + name, "mapping"));
      Set(name, std::make_shared<Context>(std::move(*props)));
    }
  }
  return {};
}

Expected<std::shared_ptr<ContextHandler>> NewContextHandler() {
  auto cache = NewCacheHandler();
  if (!cache) return errors::Fail(cache.error());
  auto h = std::make_shared<ContextHandler>();
  h->Cache = *cache;
  if (envutil::ConfigFileExists(kContextsFile)) {
    auto text = envutil::ReadConfigFile(kContextsFile);
    if (!text) return errors::Fail(text.error());
    auto source = std::make_shared<const std::string>(std::move(*text));
    // The readers are tried from cheapest to most general: lines in the writer's own form, then
    // lines as a person may have edited them, then a full parse. The first two keep the lines of
    // each entry, so that a run which needs one context does not decode them all.
    if (auto written = ReadWrittenContexts(*source)) {
      h->Current = std::move(written->current);
      h->contexts_.reserve(written->entries.size());
      for (auto& e : written->entries) {
        ContextHandler::Entry kept;
        kept.decoded = false;
        kept.text = e.text;
        // Only the first line of the entry is looked at. "dev: null" ends that way and marks a
        // null context, while "dev:" followed by its properties does not.
        kept.null_entry = e.text.substr(0, e.text.find('\n')).ends_with(": null");
        // Find and Position search contexts_ by halves, so entries appended here without a search
        // must already come in name order.
        h->contexts_.emplace_back(std::string(e.name), std::move(kept));
      }
      // The kept lines are views into this string, so the handler must own it for as long as it
      // has entries that are not decoded.
      h->source_ = std::move(source);
    } else if (auto edited = ReadEditedContexts(*source)) {
      h->Current = std::move(edited->current);
      h->contexts_.reserve(edited->entries.size());
      // The entries stand in the order of the file, and this list of indexes gives the order in
      // which they go into the sorted contexts_.
      for (uint32_t index : edited->order) {
        auto& e = edited->entries[index];
        ContextHandler::Entry& kept =
            h->contexts_
                .emplace_back(std::piecewise_construct, std::forward_as_tuple(e.name),
                              std::forward_as_tuple())
                .second;
        kept.decoded = false;
        kept.text = e.text;
        kept.null_entry = e.null_entry;
        kept.edited = true;
        kept.properties = e;
        // An entry can refer to YAML anchors set in other entries. The lines of those are kept
        // with it so that it can be decoded later without the rest of the file.
        for (uint32_t i : e.needs) kept.anchored_before.push_back(edited->entries[i].text);
      }
      h->edited_pairs_ = std::move(edited->pairs);
      h->source_ = std::move(source);
      h->edited_ = true;
    } else if (auto st = h->DecodeAll(*source); !st) {
      // The handler may be partly filled when decoding fails, but it is dropped with this return,
      // so callers get a complete one or an error.
      std::string path = envutil::GetFilePath(kContextsFile);
      return errors::Fail(Error::Wrap(
          gofmt::Sprintf("could not parse content of contexts yaml '%s': %s", path, st.error().message()),
          st.error()));
    }
  }
  return h;
}

namespace {

// A context's entry as the writer writes it inside the file's "contexts".
std::string EncodeEntry(const std::string& name, const std::shared_ptr<Context>& c) {
  // The entry is written inside a "contexts" mapping and the first line is then cut off. What
  // remains is indented as it stands in the file and can be joined to other entries under a single
  // "contexts:" line.
  std::string text = EmitYaml(Value(Map{{"contexts", Value(Map{{name, c ? Value(c->props) : Value()}})}}));
  return text.substr(text.find('\n') + 1);
}

// The one entry of an entry's lines, read as the full reader reads the file.
std::shared_ptr<Context> DecodeEntry(std::string_view text) {
  // The parent line is put back so that the indented lines form a complete document with one key,
  // which is why the code below takes the first member of each mapping.
  auto doc = ParseYaml("contexts:\n" + std::string(text));
  // The lines were read as the writer's when the file was loaded, so they decode.
  if (!doc || doc->kind() != Value::Kind::kMap) return nullptr;
  const Value& contexts = doc->AsMap().begin()->second;
  if (contexts.kind() != Value::Kind::kMap || contexts.AsMap().empty()) return nullptr;
  auto props = AsTextKeyMap(contexts.AsMap().begin()->second);
  return props ? std::make_shared<Context>(std::move(*props)) : nullptr;
}

// The entry `name` of lines as a person wrote them, read by the full reader together with the
// lines of the entries whose anchors it uses.
std::shared_ptr<Context> DecodeEditedEntry(std::string_view name, std::string_view text,
                                           const std::vector<std::string_view>& before) {
  std::string doc_text = "contexts:\n";
  // YAML wants an anchor defined before it is used, so the lines that define them go ahead of the
  // entry itself.
  for (std::string_view b : before) doc_text += b;
  doc_text += text;
  auto doc = ParseYaml(doc_text);
  // The lines were read when the file was loaded, so they decode.
  if (!doc || doc->kind() != Value::Kind::kMap) return nullptr;
  auto contexts = AsTextKeyMap(doc->AsMap().begin()->second);
  if (!contexts) return nullptr;
  // The document can hold the anchor entries as well, so the wanted one is looked up by name
  // instead of being taken as the first.
  auto it = contexts->find(name);
  if (it == contexts->end()) return nullptr;
  auto props = AsTextKeyMap(it->second);
  return props ? std::make_shared<Context>(std::move(*props)) : nullptr;
}

}  // namespace

std::string ContextHandler::Encode() const {
  if (edited_ && source_ && !contexts_.empty()) {
    // Each entry as the writer writes what the full reader reads of it: from its lines where
    // they tell it plainly, else decoded alone.
    std::string out = "contexts:\n";
    out.reserve(source_->size() + source_->size() / 4);
    bool whole = true;
    WrittenEntries written;
    for (const auto& [name, e] : contexts_) {
      if (!e.decoded && e.edited && written.Append(out, name, e.properties, e.null_entry, edited_pairs_))
        continue;
      const bool read = e.decoded;
      if (!Get(name) && !read && !e.null_entry) {
        whole = false;
        break;
      }
      out += EncodeEntry(name, e.context);
    }
    if (whole) return out + EmitYaml(Value(Map{{"current-context", Value(Current)}}));
  }
  if (edited_ && source_) {
    // Written as the full reader's reading of the file is written: every entry decoded.
    auto full = std::make_shared<ContextHandler>();
    if (full->DecodeAll(*source_)) {
      for (const auto& [name, e] : contexts_) {
        if (e.decoded) continue;
        const Entry* read = full->Find(name);
        e.context = read ? read->context : nullptr;
        e.decoded = true;
      }
    }
  }
  const bool all_decoded =
      std::all_of(contexts_.begin(), contexts_.end(), [](const auto& kv) { return kv.second.decoded; });
  // With no contexts at all this is also true, so an empty handler is written by this branch.
  if (all_decoded) {
    Map contexts;
    for (const auto& [name, e] : contexts_) contexts[name] = e.context ? Value(e.context->props) : Value();
    Map top{{"current-context", Value(Current)}, {"contexts", Value(std::move(contexts))}};
    return EmitYaml(Value(std::move(top)));
  }
  std::string out = "contexts:\n";
  for (const auto& [name, e] : contexts_) {
    if (e.decoded) {
      // A decoded entry is emitted anew even if it was only read, because Get hands out the shared
      // object and a caller may have changed it without calling Set.
      out += EncodeEntry(name, e.context);
    } else {
      // In a file in the writer's own form, an entry nobody asked for goes back as the very lines
      // it was read from, with no parse and no new encoding.
      out += e.text;
    }
  }
  return out + EmitYaml(Value(Map{{"current-context", Value(Current)}}));
}

// The whole file is replaced by this handler's state, so the caller must hold the file's lock
// since before the load, as WithContexts does.
Status ContextHandler::Save() const { return envutil::WriteConfigFile(kContextsFile, Encode()); }

// The names come in sorted order, and the index of a name here is the position that GetString
// takes, until a context is added or removed.
std::vector<std::string> ContextHandler::Names() const {
  std::vector<std::string> names;
  names.reserve(contexts_.size());
  for (const auto& kv : contexts_) names.push_back(kv.first);
  return names;
}

namespace {

// The one ordering of contexts_. Position and Find must share it, and Set inserts by it, or the
// binary searches miss entries.
constexpr auto NameBefore = [](const auto& kv, std::string_view name) { return kv.first < name; };

}  // namespace

// Gives the entry of that name or, if there is none, the place where it belongs. The result may be
// the end or another entry, so callers compare the name before they use it.
std::vector<std::pair<std::string, ContextHandler::Entry>>::iterator ContextHandler::Position(
    std::string_view name) {
  return std::lower_bound(contexts_.begin(), contexts_.end(), name, NameBefore);
}

// Does not decode the entry. The pointer goes into the vector, so it must not be kept across a
// call that adds or removes a context.
const ContextHandler::Entry* ContextHandler::Find(std::string_view name) const {
  auto it = std::lower_bound(contexts_.begin(), contexts_.end(), name, NameBefore);
  return it == contexts_.end() || it->first != name ? nullptr : &it->second;
}

bool ContextHandler::Contains(std::string_view name) const { return Find(name) != nullptr; }

bool ContextHandler::Exists(std::string_view name) const {
  if (!Contains(name)) return false;
  logging::Verbose("Found context: " + std::string(name));
  return true;
}

// Decodes an entry on first use and keeps the result, so later calls return the same shared
// object. Null stands for an unknown name as well as for a null context, and Contains tells the
// two apart.
std::shared_ptr<Context> ContextHandler::Get(std::string_view name) const {
  const Entry* e = Find(name);
  if (!e) return nullptr;
  if (!e->decoded) {
    if (e->null_entry) {
      e->context = nullptr;
    } else if (e->edited) {
      e->context = DecodeEditedEntry(name, e->text, e->anchored_before);
    } else {
      e->context = DecodeEntry(e->text);
    }
    e->decoded = true;
  }
  return e->context;
}

std::shared_ptr<Context> ContextHandler::GetCurrent() const {
  if (Current.empty()) return nullptr;
  // Null also when the current name has no context, which the file can say since loading does not
  // compare the two.
  return Get(Current);
}

void ContextHandler::Set(std::string name, std::shared_ptr<Context> context) {
  Entry e;
  e.context = std::move(context);
  auto it = Position(name);
  if (it != contexts_.end() && it->first == name) {
    // The entry is replaced whole, not just its context, so the lines, the null mark and the
    // anchors of the old one cannot come back when the file is written.
    it->second = std::move(e);
  } else {
    contexts_.emplace(it, std::move(name), std::move(e));
  }
}

// An unknown context reads as the empty text, like a missing property. Callers that must tell them
// apart ask Contains first.
Expected<std::string> ContextHandler::GetString(std::string_view context_name,
                                                std::string_view property) const {
  const Entry* e = Find(context_name);
  if (!e) return std::string();
  return EntryString(context_name, *e, property);
}

Expected<std::string> ContextHandler::GetString(size_t position, std::string_view property) const {
  if (position >= contexts_.size()) return std::string();
  return EntryString(contexts_[position].first, contexts_[position].second, property);
}

// Finds one property in the lines of an entry without decoding it, which keeps listing many
// contexts cheap. The result must match Context::GetString: empty when absent, the text when it is
// a string, the same error otherwise.
Expected<std::string> ContextHandler::EntryString(std::string_view context_name, const Entry& entry,
                                                  std::string_view property) const {
  const Entry* e = &entry;
  if (e->decoded) return e->context ? e->context->GetString(property) : std::string();
  if (e->null_entry) return std::string();
  EntryProperty p = e->edited ? FindEditedProperty(e->properties, property)
                              : FindEntryProperty(e->text, property);
  // The quick search could not decide from the lines alone, so the entry is decoded in full and
  // asked again.
  if (p.unread) {
    auto c = Get(context_name);
    return c ? c->GetString(property) : std::string();
  }
  if (!p.present) return std::string();
  if (p.is_text) return std::move(p.text);
  return errors::Fail(gofmt::Sprintf("context field '%s' is not a string", property));
}

// Changes only the handler in memory, and UseContext saves it afterwards. The name must exist, so
// a current context set this way has an entry.
Status ContextHandler::Use(std::string_view name) {
  if (!Contains(name)) return errors::Fail(gofmt::Sprintf("no context by name %q", name));
  if (Current == name) {
    logging::Verbose("Current context already set to " + std::string(name));
  } else {
    logging::Verbose("Set current context to: " + std::string(name));
    Current = std::string(name);
  }
  return {};
}

std::string ContextHandler::Clear() {
  if (Current.empty()) {
    logging::Verbose("No context is set");
    return "";
  }
  std::string old = Current;
  logging::Verbose(gofmt::Sprintf("Unset current context '%s'\n", old));
  Current.clear();
  return old;
}

Expected<std::pair<std::string, bool>> ContextHandler::Remove(std::string_view name) {
  // The name is read again after the erase, so it must not be a view into the entry being removed.
  auto it = Position(name);
  if (it == contexts_.end() || it->first != name)
    return errors::Fail(gofmt::Sprintf("context with name '%s' does not exist", name));
  contexts_.erase(it);
  logging::Verbose("Removed context with name: " + std::string(name));
  bool was_current = Current == name;
  // Clearing the current name along with its context keeps the saved file from pointing at one
  // that is gone. The flag in the result tells the caller that this happened.
  if (was_current) Current.clear();
  return std::pair<std::string, bool>(std::string(name), was_current);
}

Status ContextHandler::Rename(std::string_view old_name, std::string_view new_name) {
  // The entry has to be decoded because its kept lines begin with the old name. Set then stores
  // the context under the new one, to be encoded afresh.
  auto c = Get(old_name);
  if (!c) return errors::Fail(gofmt::Sprintf("no context by name %q", old_name));
  // Also refuses a rename to the same name, because the old entry is still in the list at this
  // point. Nothing has changed yet when this fails.
  if (Contains(new_name)) {
    return errors::Fail(gofmt::Sprintf("cannot rename to %q: context already exists", new_name));
  }
  contexts_.erase(Position(old_name));
  Set(std::string(new_name), std::move(c));
  logging::Verbose(gofmt::Sprintf("Renamed context %q to %q", old_name, new_name));
  // The current context is kept by name, so it has to follow the rename.
  if (Current == old_name) {
    Current = std::string(new_name);
    logging::Verbose("Set current context to: " + std::string(new_name));
  }
  return {};
}

// --- package operations ---

Status CreateContext(std::string_view name, const Map& properties) {
  if (name.empty()) return errors::Fail("context name not supplied");
  return WithContexts(true, [&](ContextHandler& h) -> Status {
    if (h.Contains(name)) return errors::Fail(gofmt::Sprintf("Context '%s' already exists", name));
    logging::Verbose("Creating context: " + std::string(name));
    auto c = std::make_shared<Context>();
    StringList set = c->Update(properties);
    logging::Verbose(gofmt::Sprintf("Set fields %s for context %s", ListText(set), name));
    // Validation comes before Set and Save, so a refused context reaches neither the handler nor
    // the file.
    if (auto st = c->Validate(); !st) {
      return errors::Fail(Error::Wrap(
          gofmt::Sprintf("context '%s' is not valid: %s", name, st.error().message()), st.error()));
    }
    h.Set(std::string(name), c);
    return h.Save();
  });
}

Expected<bool> ContextExists(std::string_view name) {
  if (name.empty()) return errors::Fail("context name not supplied");
  // Only reads, so it takes no lock and does not create the file.
  auto h = NewContextHandler();
  if (!h) return errors::Fail(h.error());
  return (*h)->Exists(name);
}

Status UpdateContext(std::string_view name, const Map& properties) {
  if (name.empty()) return errors::Fail("context name not supplied");
  return WithContexts(true, [&](ContextHandler& h) -> Status {
    auto c = h.Get(name);
    // Get returns null both for an unknown name and for a null context. Only the first is an
    // error, and the second is given an empty context below so that it can be filled.
    if (!h.Contains(name)) return errors::Fail(gofmt::Sprintf("no context by the name '%s'", name));
    if (!c) {
      c = std::make_shared<Context>();
      h.Set(std::string(name), c);
    }
    logging::Verbose("Updating context: " + std::string(name));
    // Work on a copy so that a refused update leaves the handler as it was.
    Context updated = *c;
    StringList set = updated.Update(properties);
    logging::Verbose(gofmt::Sprintf("Updated fields %s of context %s\n", ListText(set), name));
    if (auto st = updated.Validate(); !st) {
      return errors::Fail(Error::Wrap(
          gofmt::Sprintf("context '%s' is not valid: %s", name, st.error().message()), st.error()));
    }
    *c = std::move(updated);
    // No further Set is needed: c is the object the handler holds, so the assignment above is what
    // gets encoded.
    return h.Save();
  });
}

Expected<std::pair<std::string, bool>> RemoveContext(std::string_view name) {
  // Passing false means a missing file is not created. The handler is then empty and Remove
  // reports that the context does not exist.
  return WithContexts(false, [&](ContextHandler& h) -> Expected<std::pair<std::string, bool>> {
    auto r = h.Remove(name);
    if (!r) return r;
    if (auto st = h.Save(); !st) return errors::Fail(st.error());
    return r;
  });
}

Expected<std::string> UseContext(std::string_view name) {
  return WithContexts(false, [&](ContextHandler& h) -> Expected<std::string> {
    if (auto st = h.Use(name); !st) return errors::Fail(st.error());
    if (auto st = h.Save(); !st) return errors::Fail(st.error());
    return std::string(name);
  });
}

Expected<std::string> ClearContext() {
  return WithContexts(false, [&](ContextHandler& h) -> Expected<std::string> {
    std::string old = h.Clear();
    // Saves even when no context was current, so the file is written on each successful call.
    if (auto st = h.Save(); !st) return errors::Fail(st.error());
    return old;
  });
}

Status RenameContext(std::string_view old_name, std::string_view new_name) {
  return WithContexts(false, [&](ContextHandler& h) -> Status {
    if (auto st = h.Rename(old_name, new_name); !st) return st;
    return h.Save();
  });
}

// --- tokens ---

namespace {

// Decodes padded base64 in groups of four characters, in the standard alphabet or the URL one,
// which differ in the characters for 62 and 63. Unpadded input must be filled up by the caller.
Expected<std::string> DecodeBase64(std::string_view in, bool url_safe) {
  auto digit = [&](char c) -> int {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == (url_safe ? '-' : '+')) return 62;
    if (c == (url_safe ? '_' : '/')) return 63;
    return -1;
  };
  if (in.size() % 4 != 0)
    return errors::Fail("illegal base64 data at input byte " + std::to_string(in.size()));
  std::string out;
  for (size_t i = 0; i < in.size(); i += 4) {
    int vals[4];
    int pad = 0;
    for (int k = 0; k < 4; ++k) {
      char c = in[i + k];
      // Padding counts only as the third or fourth character of the last group. Its value is set
      // to 0 so that the sum below is defined, and pad tells how many bytes to leave out.
      if (c == '=' && i + 4 == in.size() && k >= 2) {
        vals[k] = 0;
        ++pad;
        continue;
      }
      // Once padding has begun no digit may follow, so "QQ=A" fails at byte 3.
      if (pad > 0 || (vals[k] = digit(c)) < 0) {
        return errors::Fail("illegal base64 data at input byte " + std::to_string(i + k));
      }
    }
    // Four 6-bit values make 24 bits, which are three bytes. "TWE=" gives 19, 22, 4 and 0, so n is
    // 0x4D6100, and with one pad the two bytes "Ma" are written.
    uint32_t n = (vals[0] << 18) | (vals[1] << 12) | (vals[2] << 6) | vals[3];
    out.push_back(static_cast<char>((n >> 16) & 0xff));
    if (pad < 2) out.push_back(static_cast<char>((n >> 8) & 0xff));
    if (pad < 1) out.push_back(static_cast<char>(n & 0xff));
  }
  return out;
}

}  // namespace

// Looks only at the claims in the middle part, so the answer concerns expiry and nothing else. An
// error means that the text could not be read as a token, which the caller must treat apart from
// "not expired".
Expected<bool> IsExpiredJWT(std::string_view value) {
  if (value.starts_with("Bearer ")) value.remove_prefix(7);
  const std::vector<std::string_view> parts = ascii::Split(value, '.');
  if (parts.size() != 3) return errors::Fail("compact JWS format must have three parts");
  // Tokens normally leave out the padding DecodeBase64 needs. A payload of 10 characters gets two
  // signs, while one of 9 gets three and is then refused, as no base64 text has that length.
  std::string payload(parts[1]);
  while (payload.size() % 4 != 0) payload += '=';
  auto bytes = DecodeBase64(payload, false);
  // A payload without characters special to either alphabet decodes the same both ways, so the
  // second try matters only when the first one fails. The error reported is that of the URL
  // alphabet.
  if (!bytes) bytes = DecodeBase64(payload, true);
  if (!bytes) return errors::Fail(bytes.error());
  nlohmann::json claims = nlohmann::json::parse(*bytes, nullptr, false);
  if (claims.is_discarded()) return errors::Fail("invalid character in token claims: not JSON");
  if (!claims.is_object())
    return errors::Fail("the token claims: " + json::TypeMismatchText("object", claims.type_name()));
  auto exp = claims.find("exp");
  // A token that names no expiry is taken as one that does not expire.
  if (exp == claims.end() || exp->is_null()) return false;
  if (!exp->is_number_integer())
    return errors::Fail(
        "the token claims, member exp: " +
        json::TypeMismatchText("whole number", exp->is_number() ? "fraction" : exp->type_name()));
  int64_t expiry = exp->get<int64_t>();
  // The ten seconds of margin keep a token from running out between this check and its use. At
  // second 1000 an expiry of 1010 counts as expired and 1011 does not.
  return expiry <= NowUnix() + 10;
}

Status ContextHandler::ExchangeClientCredentials(const std::shared_ptr<Context>& context) {
  if (!context) return {};
  if (auto st = ValidateAuthCredentials(*context); !st) return st;
  auto auth = context->GetHeader("Authorization");
  if (!auth) return errors::Fail(auth.error());
  // A context that already has an Authorization header is left alone, so calling this again on the
  // same context requests no second token.
  if (!auth->empty()) return {};
  auto server = context->GetString("server");
  if (!server) return errors::Fail(server.error());
  auto id = context->GetString("oauth-client-id");
  if (!id) return errors::Fail(id.error());
  auto secret = context->GetString("oauth-client-secret");
  if (!secret) return errors::Fail(secret.error());
  // The validation above lets through only both or neither, so this is the case of a context
  // without OAuth, which needs no token.
  if (id->empty() && secret->empty()) return {};
  std::string url = *server;
  if (url.find("://") == std::string::npos) url = "https://" + url;
  std::string key = OAuthCacheKey(url, *id, *secret);
  // A handler that was not built by NewContextHandler may have no cache yet, so it is loaded on
  // first need.
  if (!Cache) {
    auto cache = NewCacheHandler();
    if (!cache) return errors::Fail(cache.error());
    Cache = *cache;
  }
  auto cached = Cache->Get(key);
  if (!cached) return errors::Fail(cached.error());
  std::string value = *cached;
  // Get returns the empty text for a missing or expired entry, and both mean that a token has to
  // be requested.
  bool fetch = value.empty();
  if (!fetch) {
    // A cached value that is not a three-part token is fetched anew rather than failing
    // every run until the entry expires.
    auto expired = IsExpiredJWT(value);
    fetch = !expired || *expired;
  }
  if (fetch) {
    auto token = RequestAccessToken(url, *id, *secret);
    if (!token) return errors::Fail(token.error());
    value = *token;
    // The entry lives six hours at most, but a token with a shorter life is still replaced in
    // time, because its own expiry is checked on each use. If storing fails, the call fails and
    // the context gets no header.
    if (auto st = Cache->Set(key, value, 21600); !st) return st;
  }
  // The header is set on the context in memory and nothing is saved here. A later Save of a
  // handler holding this context would write the token to the file.
  context->SetHeader("Authorization", value);
  return {};
}

}  // namespace kivo::dynconf
