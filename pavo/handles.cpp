/*
 * Turns typed handle methods into engine calls made by method name with positional parameters, and
 * turns the answers back into values or new handles. A typical wrapper goes through CallForValue,
 * CallForHandle or CallOnly to RemoteObject::Call; ReadMember then picks one named member out of
 * the raw answer and decodes it. The Async helpers take the same path from a callback. CreateApp
 * and GetTablesAndKeys need two members each, so they read the raw answer themselves. Apart from
 * Type and GenericId, the handle methods here use object_ unchecked and so need a handle that
 * holds an object.
 */
#include "pavo/handles.h"

#include "platform/json/in_place.h"
#include "platform/json/decode_error.h"
#include "platform/json/json.h"

namespace kivo::pavo {
using errors::Fail;

namespace {

// Type and GenericId return references, so their fallback needs static storage; a local or
// temporary string would dangle.
const std::string kEmpty;

// Calls method on object and decodes the result member `key` into out (RawJson: the bytes as
// the engine sent them). A missing member leaves out as it was; found tells whether it was there.
// Decodes the result member `key` of `raw` into out (RawJson: the bytes as the engine sent
// them). A missing member leaves out as it was; found tells whether it was there.
template <typename T>
Status ReadMember(std::string raw, std::string_view method, std::string_view key, T* out, bool* found) {
  // Cleared before anything can fail, so an answer that cannot be split into members also reports
  // false.
  if (found) *found = false;
  // The member values are views into raw: the offset below is computed from their pointers. They
  // hold only while raw is neither changed nor moved.
  auto members = json::Members(raw);
  if (!members) return Fail(Error::Kind(members.error().message(), std::string(kDecodeError)));
  for (const auto& m : *members) {
    // The first matching member ends the loop through one of the returns below, so a later
    // duplicate of the key is not looked at.
    if (m.key != key) continue;
    // Set before decoding, so a member that is present but malformed gives found = true together
    // with an error.
    if (found) *found = true;
    // A text or a raw member (a script, a property tree) can be most of a large answer: it is
    // taken out of the answer where it lies instead of being copied.
    const size_t at = static_cast<size_t>(m.value.data() - raw.data()), size = m.value.size();
    if constexpr (std::is_same_v<T, std::string>) {
      // When this reports false, the member goes on to the general Decode below, which reads
      // m.value and therefore relies on raw still being in place.
      if (json::TakeStringInPlace(raw, at, size)) {
        *out = std::move(raw);
        return {};
      }
    } else if constexpr (std::is_same_v<T, RawJson>) {
      // The tail is cut first because erasing the front would shift the offsets. For
      // {"kProp":{"a":1}} at is 9 and size is 7: resize(16) drops the last brace and erase(0, 9)
      // leaves {"a":1}. From here on m.value no longer points at the member, so this branch has to
      // return.
      raw.resize(at + size);
      raw.erase(0, at);
      out->text = std::move(raw);
      return {};
    }
    // The method and member names go into the text so that a decode error tells which answer was
    // at fault.
    return RemoteObject::Decode(
        m.value, out, "the engine's result of " + std::string(method) + ", member " + std::string(key));
  }
  // A missing member is a success here; a caller that must have it passes found and checks it, as
  // HandleFrom does.
  return {};
}

// Calls method on object and decodes the result member `key` into out.
template <typename T>
Status CallFor(const std::shared_ptr<RemoteObject>& object, const Context& ctx, std::string_view method,
               std::string_view key, T* out, std::vector<Param> params, bool* found = nullptr) {
  // Cleared here as well, because a failed Call returns before ReadMember gets to do it.
  if (found) *found = false;
  std::string raw;
  // The raw answer is owned here and moved on, which lets ReadMember cut a large text out of it
  // without a copy.
  if (auto st = object->Call(ctx, method, &raw, std::move(params)); !st) return st;
  return ReadMember(std::move(raw), method, key, out, found);
}

// The registry's object for the handle in "kReturn" of a method that gives an object.
template <typename H>
Expected<H> HandleFrom(const std::shared_ptr<RemoteObject>& object, std::string_view method,
                       std::string raw) {
  ObjectInterface record;
  bool found = false;
  if (auto st = ReadMember(std::move(raw), method, "kReturn", &record, &found); !st) {
    return std::unexpected(st.error());
  }
  // Unlike plain values, a missing kReturn is an error: otherwise a blank record would pass for
  // the engine's answer and become a handle. A record whose handle number is 0 is not singled out
  // here; callers test for it with Exists.
  if (!found) {
    return Fail(Error::Kind("the engine's result of " + std::string(method) + " has no kReturn",
                            std::string(kDecodeError)));
  }
  return H(object->session()->GetOrCreateRemoteObject(record));
}

// The waiting form: a failed call returns its own error, and a successful one leaves the rest to
// HandleFrom, which the async form shares, so both judge an answer alike.
template <typename H>
Expected<H> CallForHandle(const std::shared_ptr<RemoteObject>& object, const Context& ctx,
                          std::string_view method, std::vector<Param> params) {
  std::string raw;
  if (auto st = object->Call(ctx, method, &raw, std::move(params)); !st) return std::unexpected(st.error());
  return HandleFrom<H>(object, method, std::move(raw));
}

// The callback can run after this function has returned, so it owns what it needs: the shared
// pointer keeps the object, and through it the session, reachable for HandleFrom, and method is
// copied because a string_view does not keep its text alive.
template <typename H>
void CallForHandleAsync(const std::shared_ptr<RemoteObject>& object, const Context& ctx,
                        std::string_view method, std::vector<Param> params, Done<H> done) {
  object->CallAsync(
      ctx, method, std::move(params),
      [object, method = std::string(method), done = std::move(done)](const Error& e, std::string raw) {
        // Returning here keeps done to one call per answer, with either the error or the handle.
        if (e) return done(std::unexpected(e));
        done(HandleFrom<H>(object, method, std::move(raw)));
      });
}

// The async twin of CallForValue. It copies both names for the callback but does not capture
// object, since decoding a plain value needs no session.
template <typename T>
void CallForValueAsync(const std::shared_ptr<RemoteObject>& object, const Context& ctx,
                       std::string_view method, std::string_view key, std::vector<Param> params,
                       Done<T> done) {
  object->CallAsync(ctx, method, std::move(params),
                    [method = std::string(method), key = std::string(key), done = std::move(done)](
                        const Error& e, std::string raw) {
                      if (e) return done(std::unexpected(e));
                      T value{};
                      // With found left null, an answer without the member is not an error: done
                      // receives the empty value made above.
                      if (auto st = ReadMember(std::move(raw), method, key, &value, nullptr); !st) {
                        return done(std::unexpected(st.error()));
                      }
                      done(std::move(value));
                    });
}

template <typename T>
Expected<T> CallForValue(const std::shared_ptr<RemoteObject>& object, const Context& ctx,
                         std::string_view method, std::string_view key, std::vector<Param> params) {
  // Value-initialised because a missing member leaves it untouched: the caller then gets false, an
  // empty text or an empty list as a success, where a plain "bool value;" would be indeterminate.
  T value{};
  if (auto st = CallFor(object, ctx, method, key, &value, std::move(params)); !st)
    return std::unexpected(st.error());
  return value;
}

// The null result pointer says that no answer is wanted, so only the outcome of the call itself
// comes back.
Status CallOnly(const std::shared_ptr<RemoteObject>& object, const Context& ctx, std::string_view method,
                std::vector<Param> params) {
  return object->Call(ctx, method, nullptr, std::move(params));
}

}  // namespace

// Both work on a default-constructed handle too, answering with the shared empty string.
const std::string& ObjectHandle::Type() const { return object_ ? object_->Type() : kEmpty; }
const std::string& ObjectHandle::GenericId() const { return object_ ? object_->GenericId() : kEmpty; }

// ---- Dialer ----

Expected<Global> Dialer::Dial(const Context& ctx, const std::string& url, const ws::Headers& headers) const {
  auto object = DialRaw(ctx, url, headers);
  // The dial's own error passes through unchanged; on success the object is wrapped as the Global
  // handle from which documents are opened.
  if (!object) return std::unexpected(object.error());
  return Global(*object);
}

// ---- Global ----

Expected<Doc> Global::OpenDoc(const Context& ctx, const std::string& app_id, bool no_data) const {
  // Parameters are positional, so the three empty texts must stay for no_data to arrive in fifth
  // place.
  return CallForHandle<Doc>(object_, ctx, "OpenDoc", {app_id, "", "", "", no_data});
}

Expected<Doc> Global::GetActiveDoc(const Context& ctx) const {
  // Success alone does not mean that a document is open; check Exists on the result.
  return CallForHandle<Doc>(object_, ctx, "GetActiveDoc", {});
}

Expected<CreateAppResult> Global::CreateApp(const Context& ctx, const std::string& name) const {
  std::string raw;
  // Two members are needed from one answer and ReadMember gives only one, so the answer is parsed
  // as a whole tree.
  if (auto st = object_->Call(ctx, "CreateApp", &raw, {name, "", ""}); !st)
    return std::unexpected(st.error());
  CreateAppResult out;
  // nlohmann reports bad JSON and wrong member types by throwing; the catch turns both into a
  // decode error, so callers see failures only through the Expected.
  try {
    auto tree = nlohmann::json::parse(raw);
    // A missing or null member keeps its default: {"kSuccess":true} alone gives success with an
    // empty app_id, and no error.
    if (auto it = tree.find("kSuccess"); it != tree.end() && !it->is_null()) out.success = it->get<bool>();
    if (auto it = tree.find("kAppId"); it != tree.end() && !it->is_null())
      out.app_id = it->get<std::string>();
  } catch (const std::exception& e) {
    return Fail(Error::Kind(json::DecodeErrorText(e, "the engine's result of CreateApp"), std::string(kDecodeError)));
  }
  return out;
}

Expected<std::vector<DocListEntry>> Global::GetDocList(const Context& ctx) const {
  return CallForValue<std::vector<DocListEntry>>(object_, ctx, "GetDocList", "kDocList", {});
}

Expected<ProgressData> Global::GetProgress(const Context& ctx, int64_t request_id) const {
  // request_id travels as a parameter that names the request being asked about; it does not set
  // the id of this call.
  return CallForValue<ProgressData>(object_, ctx, "GetProgress", "kProgressData", {request_id});
}

Status Global::InteractDone(const Context& ctx, int64_t request_id) const {
  return CallOnly(object_, ctx, "InteractDone", {request_id, InteractDef{}});
}

// ---- Doc ----

Expected<bool> Doc::DoReload(const Context& ctx, int mode, bool partial, bool debug) const {
  // There are two levels of result: an error means that the call or the decoding failed, while a
  // held false is the engine's own answer or a missing kReturn.
  return CallForValue<bool>(object_, ctx, "DoReload", "kReturn", {mode, partial, debug});
}

Status Doc::SetFetchLimit(const Context& ctx, int limit) const {
  return CallOnly(object_, ctx, "SetFetchLimit", {limit});
}

Status Doc::DoSave(const Context& ctx) const { return CallOnly(object_, ctx, "DoSave", {""}); }

Status Doc::SaveObjects(const Context& ctx) const { return CallOnly(object_, ctx, "SaveObjects", {}); }

Expected<std::string> Doc::GetScript(const Context& ctx) const {
  // Asking for std::string selects the in-place branch of ReadMember, so a long script is normally
  // not copied out of the answer.
  return CallForValue<std::string>(object_, ctx, "GetScript", "kScript", {});
}

Status Doc::SetScript(const Context& ctx, const std::string& script) const {
  return CallOnly(object_, ctx, "SetScript", {script});
}

Expected<NxAppLayout> Doc::GetAppLayout(const Context& ctx) const {
  return CallForValue<NxAppLayout>(object_, ctx, "GetAppLayout", "kLayout", {});
}

Expected<RawJson> Doc::GetAppProperties(const Context& ctx) const {
  // RawJson keeps the engine's bytes, so members that no typed record models survive a read
  // followed by SetAppProperties.
  return CallForValue<RawJson>(object_, ctx, "GetAppProperties", "kProp", {});
}

Status Doc::SetAppProperties(const Context& ctx, const RawJson& properties) const {
  return CallOnly(object_, ctx, "SetAppProperties", {properties});
}

Status Doc::AddAlternateState(const Context& ctx, const std::string& name) const {
  return CallOnly(object_, ctx, "AddAlternateState", {name});
}

Status Doc::RemoveAlternateState(const Context& ctx, const std::string& name) const {
  return CallOnly(object_, ctx, "RemoveAlternateState", {name});
}

Expected<std::vector<NxInfo>> Doc::GetAllInfos(const Context& ctx) const {
  return CallForValue<std::vector<NxInfo>>(object_, ctx, "GetAllInfos", "kInfos", {});
}

Expected<std::vector<Connection>> Doc::GetConnections(const Context& ctx) const {
  return CallForValue<std::vector<Connection>>(object_, ctx, "GetConnections", "kConnections", {});
}

Expected<Connection> Doc::GetConnection(const Context& ctx, const std::string& id) const {
  return CallForValue<Connection>(object_, ctx, "GetConnection", "kConnection", {id});
}

Expected<std::string> Doc::CreateConnection(const Context& ctx, const Connection& connection) const {
  // An answer without kConnectionId gives an empty id rather than an error, so check for one
  // before using it in later calls.
  return CallForValue<std::string>(object_, ctx, "CreateConnection", "kConnectionId", {connection});
}

Status Doc::ModifyConnection(const Context& ctx, const std::string& id, const Connection& connection) const {
  return CallOnly(object_, ctx, "ModifyConnection", {id, connection, true});
}

Status Doc::DeleteConnection(const Context& ctx, const std::string& id) const {
  return CallOnly(object_, ctx, "DeleteConnection", {id});
}

Expected<GenericObject> Doc::CreateSessionObject(const Context& ctx,
                                                 const GenericObjectProperties& props) const {
  return CallForHandle<GenericObject>(object_, ctx, "CreateSessionObject", {props});
}

Expected<bool> Doc::DestroySessionObject(const Context& ctx, const std::string& id) const {
  // A held false comes from kSuccess, or from its absence, and is not an error; the other Destroy
  // methods below answer the same way.
  return CallForValue<bool>(object_, ctx, "DestroySessionObject", "kSuccess", {id});
}

Expected<GenericObject> Doc::CreateObject(const Context& ctx, const GenericObjectProperties& props) const {
  return CallForHandle<GenericObject>(object_, ctx, "CreateObject", {props});
}

Expected<GenericObject> Doc::CreateObjectRaw(const Context& ctx, const RawJson& props) const {
  // The engine method is the same as for CreateObject; only the form of the properties differs.
  // The Raw creators take JSON text as it stands, so it may hold members that the typed records do
  // not have.
  return CallForHandle<GenericObject>(object_, ctx, "CreateObject", {props});
}

Expected<GenericBookmark> Doc::CreateBookmarkRaw(const Context& ctx, const RawJson& props) const {
  return CallForHandle<GenericBookmark>(object_, ctx, "CreateBookmark", {props});
}

Expected<GenericDimension> Doc::CreateDimensionRaw(const Context& ctx, const RawJson& props) const {
  return CallForHandle<GenericDimension>(object_, ctx, "CreateDimension", {props});
}

Expected<GenericMeasure> Doc::CreateMeasureRaw(const Context& ctx, const RawJson& props) const {
  return CallForHandle<GenericMeasure>(object_, ctx, "CreateMeasure", {props});
}

Expected<GenericVariable> Doc::CreateVariableExRaw(const Context& ctx, const RawJson& props) const {
  return CallForHandle<GenericVariable>(object_, ctx, "CreateVariableEx", {props});
}

Expected<GenericObject> Doc::GetObject(const Context& ctx, const std::string& id) const {
  // An id the engine does not know is not reported as an error here: the handle comes back and
  // Exists is false. The other look-ups that return handles follow the same rule.
  return CallForHandle<GenericObject>(object_, ctx, "GetObject", {id});
}

Expected<GenericBookmark> Doc::GetBookmark(const Context& ctx, const std::string& id) const {
  return CallForHandle<GenericBookmark>(object_, ctx, "GetBookmark", {id});
}

Expected<GenericDimension> Doc::GetDimension(const Context& ctx, const std::string& id) const {
  return CallForHandle<GenericDimension>(object_, ctx, "GetDimension", {id});
}

Expected<GenericMeasure> Doc::GetMeasure(const Context& ctx, const std::string& id) const {
  return CallForHandle<GenericMeasure>(object_, ctx, "GetMeasure", {id});
}

void Doc::GetObjectAsync(const Context& ctx, const std::string& id, Done<GenericObject> done) const {
  // done runs on the session's reading thread, so it should be short; a waiting call made inside
  // it would wait for an answer which that same thread has to read.
  CallForHandleAsync<GenericObject>(object_, ctx, "GetObject", {id}, std::move(done));
}

void Doc::GetDimensionAsync(const Context& ctx, const std::string& id, Done<GenericDimension> done) const {
  CallForHandleAsync<GenericDimension>(object_, ctx, "GetDimension", {id}, std::move(done));
}

void Doc::GetMeasureAsync(const Context& ctx, const std::string& id, Done<GenericMeasure> done) const {
  CallForHandleAsync<GenericMeasure>(object_, ctx, "GetMeasure", {id}, std::move(done));
}

Expected<GenericVariable> Doc::GetVariableByName(const Context& ctx, const std::string& name) const {
  // Variables are looked up and destroyed by name here, unlike the other kinds, which go by id.
  return CallForHandle<GenericVariable>(object_, ctx, "GetVariableByName", {name});
}

Expected<bool> Doc::DestroyObject(const Context& ctx, const std::string& id) const {
  return CallForValue<bool>(object_, ctx, "DestroyObject", "kSuccess", {id});
}

Expected<bool> Doc::DestroyBookmark(const Context& ctx, const std::string& id) const {
  return CallForValue<bool>(object_, ctx, "DestroyBookmark", "kSuccess", {id});
}

Expected<bool> Doc::DestroyDimension(const Context& ctx, const std::string& id) const {
  return CallForValue<bool>(object_, ctx, "DestroyDimension", "kSuccess", {id});
}

Expected<bool> Doc::DestroyMeasure(const Context& ctx, const std::string& id) const {
  return CallForValue<bool>(object_, ctx, "DestroyMeasure", "kSuccess", {id});
}

Expected<bool> Doc::DestroyVariableByName(const Context& ctx, const std::string& name) const {
  return CallForValue<bool>(object_, ctx, "DestroyVariableByName", "kSuccess", {name});
}

Expected<Field> Doc::GetField(const Context& ctx, const std::string& name) const {
  return CallForHandle<Field>(object_, ctx, "GetField", {name, ""});
}

Expected<FieldDescription> Doc::GetFieldDescription(const Context& ctx, const std::string& name) const {
  // The kReturn of this method is a plain record and not an object reference, so it is decoded as
  // a value and no remote object is registered.
  return CallForValue<FieldDescription>(object_, ctx, "GetFieldDescription", "kReturn", {name});
}

Expected<TablesAndKeys> Doc::GetTablesAndKeys(const Context& ctx) const {
  std::string raw;
  // The answer holds both lists, so it is walked directly; ReadMember consumes the raw text for a
  // single member and would need a second call. raw must stay unchanged until the loop ends
  // because the members point into it.
  if (auto st = object_->Call(ctx, "GetTablesAndKeys", &raw, {Size{}, Size{}, 0, false, false, false}); !st) {
    return std::unexpected(st.error());
  }
  TablesAndKeys out;
  auto members = json::Members(raw);
  if (!members) return Fail(Error::Kind(members.error().message(), std::string(kDecodeError)));
  // There is no early exit, so the two lists may come in either order. A missing one stays empty,
  // and a decode failure in one discards the other as well.
  for (const auto& m : *members) {
    if (m.key == "ktr") {
      if (auto st = RemoteObject::Decode(m.value, &out.tables, "the engine's result of GetTablesAndKeys, member ktr"); !st)
        return std::unexpected(st.error());
    } else if (m.key == "kk") {
      if (auto st = RemoteObject::Decode(m.value, &out.keys, "the engine's result of GetTablesAndKeys, member kk"); !st)
        return std::unexpected(st.error());
    }
  }
  return out;
}

// ---- generic handles ----

template <typename P>
Expected<RawJson> GenericHandle<P>::GetLayoutRaw(const Context& ctx) const {
  return CallForValue<RawJson>(this->object_, ctx, "GetLayout", "kLayout", {});
}

template <typename P>
Expected<GenericObjectLayout> GenericHandle<P>::GetLayout(const Context& ctx) const {
  // Same call and member as GetLayoutRaw; the template argument alone decides whether the bytes
  // are kept or decoded into the record.
  return CallForValue<GenericObjectLayout>(this->object_, ctx, "GetLayout", "kLayout", {});
}

template <typename P>
Expected<RawJson> GenericHandle<P>::GetPropertiesRaw(const Context& ctx) const {
  return CallForValue<RawJson>(this->object_, ctx, "GetProperties", "kProp", {});
}

template <typename P>
void GenericHandle<P>::GetPropertiesRawAsync(const Context& ctx, Done<RawJson> done) const {
  CallForValueAsync<RawJson>(this->object_, ctx, "GetProperties", "kProp", {}, std::move(done));
}

template <typename P>
Expected<P> GenericHandle<P>::GetProperties(const Context& ctx) const {
  return CallForValue<P>(this->object_, ctx, "GetProperties", "kProp", {});
}

template <typename P>
Status GenericHandle<P>::SetProperties(const Context& ctx, const RawJson& properties) const {
  // Writing takes raw JSON only, so text from GetPropertiesRaw can be edited and sent back without
  // passing through the typed record P.
  return CallOnly(this->object_, ctx, "SetProperties", {properties});
}

template <typename P>
Status PublishableHandle<P>::Publish(const Context& ctx) const {
  // The base class depends on P here, so object_ has to be named through this-> for the compiler
  // to find it.
  return CallOnly(this->object_, ctx, "Publish", {});
}

template <typename P>
Status PublishableHandle<P>::UnPublish(const Context& ctx) const {
  return CallOnly(this->object_, ctx, "UnPublish", {});
}

// The member bodies are visible only in this file and the header declares these instantiations
// extern, so a new property kind needs a line in both places or its users fail to link.
template class GenericHandle<GenericObjectProperties>;
template class GenericHandle<GenericBookmarkProperties>;
template class GenericHandle<GenericDimensionProperties>;
template class GenericHandle<GenericMeasureProperties>;
template class GenericHandle<GenericVariableProperties>;
// Instantiating a derived template does not instantiate the members of its base, hence the
// separate lists. Variables are absent here because GenericVariable derives from GenericHandle
// directly and has no Publish.
template class PublishableHandle<GenericObjectProperties>;
template class PublishableHandle<GenericBookmarkProperties>;
template class PublishableHandle<GenericDimensionProperties>;
template class PublishableHandle<GenericMeasureProperties>;

Expected<RawJson> GenericObject::GetFullPropertyTreeRaw(const Context& ctx) const {
  return CallForValue<RawJson>(object_, ctx, "GetFullPropertyTree", "kPropEntry", {});
}

void GenericObject::GetFullPropertyTreeRawAsync(const Context& ctx, Done<RawJson> done) const {
  // Shares method, member and type with GetFullPropertyTreeRaw, so done receives the same bytes
  // that the waiting call would return.
  CallForValueAsync<RawJson>(object_, ctx, "GetFullPropertyTree", "kPropEntry", {}, std::move(done));
}

Expected<GenericObjectEntry> GenericObject::GetFullPropertyTree(const Context& ctx) const {
  return CallForValue<GenericObjectEntry>(object_, ctx, "GetFullPropertyTree", "kPropEntry", {});
}

Status GenericObject::SetFullPropertyTree(const Context& ctx, const RawJson& tree) const {
  return CallOnly(object_, ctx, "SetFullPropertyTree", {tree});
}

Expected<std::vector<NxInfo>> GenericObject::GetChildInfos(const Context& ctx) const {
  return CallForValue<std::vector<NxInfo>>(object_, ctx, "GetChildInfos", "kInfos", {});
}

void GenericObject::GetChildInfosAsync(const Context& ctx, Done<std::vector<NxInfo>> done) const {
  CallForValueAsync<std::vector<NxInfo>>(object_, ctx, "GetChildInfos", "kInfos", {}, std::move(done));
}

Expected<GenericObject> GenericObject::GetParent(const Context& ctx) const {
  // An object without a parent still gives a successful result, so a walk up the tree has to stop
  // when Exists is false, not on an error.
  return CallForHandle<GenericObject>(object_, ctx, "GetParent", {});
}

void GenericObject::GetParentAsync(const Context& ctx, Done<GenericObject> done) const {
  CallForHandleAsync<GenericObject>(object_, ctx, "GetParent", {}, std::move(done));
}

Expected<std::vector<NxDataPage>> GenericObject::GetHyperCubeData(const Context& ctx, const std::string& path,
                                                                  const std::vector<NxPage>& pages) const {
  // The pages come back in one list. An answer without kDataPages gives an empty list, so check
  // its size before indexing.
  return CallForValue<std::vector<NxDataPage>>(object_, ctx, "GetHyperCubeData", "kDataPages", {path, pages});
}

// ---- Field ----

Expected<bool> Field::Select(const Context& ctx, const std::string& value) const {
  // The held bool is the engine's kReturn, so a call can succeed and still give false; test both
  // levels.
  return CallForValue<bool>(object_, ctx, "Select", "kReturn", {value, false, 0});
}

}  // namespace kivo::pavo
