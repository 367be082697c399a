// The engine's object handles and their methods. Each handle kind holds one RemoteObject and
// nothing else; each method sends one call with its parameters in the order the engine takes
// them and reads the result members it needs. A method that gives an object gives a handle
// whose handle number is 0 when the engine has no such object (Exists is then false).
#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "pavo/records.h"
#include "pavo/session.h"

namespace kivo::pavo {

// What every handle kind offers: its object, and the operations of the session it belongs to.
class ObjectHandle {
 public:
  ObjectHandle() = default;
  explicit ObjectHandle(std::shared_ptr<RemoteObject> object) : object_(std::move(object)) {}

  const std::shared_ptr<RemoteObject>& object() const { return object_; }
  int Handle() const { return object_ ? object_->Handle() : 0; }
  const std::string& Type() const;
  const std::string& GenericId() const;
  // False for a handle number of 0, the engine's answer for "no such object".
  bool Exists() const { return object_ && object_->Handle() != 0; }

  void DisconnectFromServer() const { object_->session()->DisconnectFromServer(); }
  std::pair<Context, int64_t> WithReservedRequestID(const Context& ctx) const {
    return object_->session()->WithReservedRequestID(ctx);
  }
  std::shared_ptr<Channel<SessionMessage>> SessionMessageChannel(std::vector<std::string> topics = {}) const {
    return object_->session()->SessionMessageChannel(std::move(topics));
  }
  // A method without a wrapper.
  template <typename R, typename... A>
  Status RPC(const Context& ctx, std::string_view method, R* result, const A&... args) const {
    return object_->RPC(ctx, method, result, args...);
  }
  template <typename... A>
  Status RPC(const Context& ctx, std::string_view method, std::nullptr_t, const A&... args) const {
    return object_->RPC(ctx, method, nullptr, args...);
  }

 protected:
  std::shared_ptr<RemoteObject> object_;
};

// What a call made without waiting hands its caller.
template <typename T>
using Done = std::function<void(Expected<T>)>;

class Doc;
class GenericObject;
class GenericBookmark;
class GenericDimension;
class GenericMeasure;
class GenericVariable;
class Field;

struct CreateAppResult {
  bool success = false;
  std::string app_id;
};

struct TablesAndKeys {
  std::vector<TableRecord> tables;
  std::vector<SourceKeyRecord> keys;
};

class Global : public ObjectHandle {
 public:
  using ObjectHandle::ObjectHandle;
  // Sends the app id, three empty texts and the no-data flag.
  Expected<Doc> OpenDoc(const Context& ctx, const std::string& app_id, bool no_data) const;
  Expected<Doc> GetActiveDoc(const Context& ctx) const;
  // Sends the name and two empty texts.
  Expected<CreateAppResult> CreateApp(const Context& ctx, const std::string& name) const;
  Expected<std::vector<DocListEntry>> GetDocList(const Context& ctx) const;
  Expected<ProgressData> GetProgress(const Context& ctx, int64_t request_id) const;
  // Sends the request id and an empty interaction.
  Status InteractDone(const Context& ctx, int64_t request_id) const;
};

class Doc : public ObjectHandle {
 public:
  using ObjectHandle::ObjectHandle;
  Expected<bool> DoReload(const Context& ctx, int mode, bool partial, bool debug) const;
  Status SetFetchLimit(const Context& ctx, int limit) const;
  // Sends an empty file name.
  Status DoSave(const Context& ctx) const;
  Status SaveObjects(const Context& ctx) const;
  Expected<std::string> GetScript(const Context& ctx) const;
  Status SetScript(const Context& ctx, const std::string& script) const;
  Expected<NxAppLayout> GetAppLayout(const Context& ctx) const;
  Expected<RawJson> GetAppProperties(const Context& ctx) const;
  Status SetAppProperties(const Context& ctx, const RawJson& properties) const;
  Status AddAlternateState(const Context& ctx, const std::string& name) const;
  Status RemoveAlternateState(const Context& ctx, const std::string& name) const;
  Expected<std::vector<NxInfo>> GetAllInfos(const Context& ctx) const;
  Expected<std::vector<Connection>> GetConnections(const Context& ctx) const;
  Expected<Connection> GetConnection(const Context& ctx, const std::string& id) const;
  Expected<std::string> CreateConnection(const Context& ctx, const Connection& connection) const;
  // Sends the id, the connection and true (credentials are replaced).
  Status ModifyConnection(const Context& ctx, const std::string& id, const Connection& connection) const;
  Status DeleteConnection(const Context& ctx, const std::string& id) const;
  Expected<GenericObject> CreateSessionObject(const Context& ctx, const GenericObjectProperties& props) const;
  Expected<bool> DestroySessionObject(const Context& ctx, const std::string& id) const;
  Expected<GenericObject> CreateObject(const Context& ctx, const GenericObjectProperties& props) const;
  Expected<GenericObject> CreateObjectRaw(const Context& ctx, const RawJson& props) const;
  Expected<GenericBookmark> CreateBookmarkRaw(const Context& ctx, const RawJson& props) const;
  Expected<GenericDimension> CreateDimensionRaw(const Context& ctx, const RawJson& props) const;
  Expected<GenericMeasure> CreateMeasureRaw(const Context& ctx, const RawJson& props) const;
  Expected<GenericVariable> CreateVariableExRaw(const Context& ctx, const RawJson& props) const;
  Expected<GenericObject> GetObject(const Context& ctx, const std::string& id) const;
  Expected<GenericBookmark> GetBookmark(const Context& ctx, const std::string& id) const;
  Expected<GenericDimension> GetDimension(const Context& ctx, const std::string& id) const;
  Expected<GenericMeasure> GetMeasure(const Context& ctx, const std::string& id) const;
  // The three look-ups without waiting: `done` receives what the call above gives, on the
  // session's reading thread (RemoteObject::CallAsync).
  void GetObjectAsync(const Context& ctx, const std::string& id, Done<GenericObject> done) const;
  void GetDimensionAsync(const Context& ctx, const std::string& id, Done<GenericDimension> done) const;
  void GetMeasureAsync(const Context& ctx, const std::string& id, Done<GenericMeasure> done) const;
  Expected<GenericVariable> GetVariableByName(const Context& ctx, const std::string& name) const;
  Expected<bool> DestroyObject(const Context& ctx, const std::string& id) const;
  Expected<bool> DestroyBookmark(const Context& ctx, const std::string& id) const;
  Expected<bool> DestroyDimension(const Context& ctx, const std::string& id) const;
  Expected<bool> DestroyMeasure(const Context& ctx, const std::string& id) const;
  Expected<bool> DestroyVariableByName(const Context& ctx, const std::string& name) const;
  // Sends the name and an empty text.
  Expected<Field> GetField(const Context& ctx, const std::string& name) const;
  Expected<FieldDescription> GetFieldDescription(const Context& ctx, const std::string& name) const;
  // Sends {}, {}, 0, false, false, false.
  Expected<TablesAndKeys> GetTablesAndKeys(const Context& ctx) const;
};

// The methods shared by generic objects, bookmarks, dimensions, measures and variables;
// Properties is the kind's typed property record (PropertyRecord to the code that reads it).
template <typename Properties>
class GenericHandle : public ObjectHandle {
 public:
  using PropertyRecord = Properties;
  using ObjectHandle::ObjectHandle;
  // The layout as the engine sent it.
  Expected<RawJson> GetLayoutRaw(const Context& ctx) const;
  Expected<GenericObjectLayout> GetLayout(const Context& ctx) const;
  Expected<RawJson> GetPropertiesRaw(const Context& ctx) const;
  void GetPropertiesRawAsync(const Context& ctx, Done<RawJson> done) const;
  Expected<Properties> GetProperties(const Context& ctx) const;
  Status SetProperties(const Context& ctx, const RawJson& properties) const;
};

template <typename Properties>
class PublishableHandle : public GenericHandle<Properties> {
 public:
  using GenericHandle<Properties>::GenericHandle;
  Status Publish(const Context& ctx) const;
  Status UnPublish(const Context& ctx) const;
};

class GenericObject : public PublishableHandle<GenericObjectProperties> {
 public:
  using PublishableHandle::PublishableHandle;
  Expected<RawJson> GetFullPropertyTreeRaw(const Context& ctx) const;
  void GetFullPropertyTreeRawAsync(const Context& ctx, Done<RawJson> done) const;
  Expected<GenericObjectEntry> GetFullPropertyTree(const Context& ctx) const;
  Status SetFullPropertyTree(const Context& ctx, const RawJson& tree) const;
  Expected<std::vector<NxInfo>> GetChildInfos(const Context& ctx) const;
  void GetChildInfosAsync(const Context& ctx, Done<std::vector<NxInfo>> done) const;
  // A handle number of 0: the object has no parent.
  Expected<GenericObject> GetParent(const Context& ctx) const;
  void GetParentAsync(const Context& ctx, Done<GenericObject> done) const;
  Expected<std::vector<NxDataPage>> GetHyperCubeData(const Context& ctx, const std::string& path,
                                                     const std::vector<NxPage>& pages) const;
};

class GenericBookmark : public PublishableHandle<GenericBookmarkProperties> {
 public:
  using PublishableHandle::PublishableHandle;
};

class GenericDimension : public PublishableHandle<GenericDimensionProperties> {
 public:
  using PublishableHandle::PublishableHandle;
};

class GenericMeasure : public PublishableHandle<GenericMeasureProperties> {
 public:
  using PublishableHandle::PublishableHandle;
};

class GenericVariable : public GenericHandle<GenericVariableProperties> {
 public:
  using GenericHandle::GenericHandle;
};

class Field : public ObjectHandle {
 public:
  using ObjectHandle::ObjectHandle;
  // Sends the value, false and 0.
  Expected<bool> Select(const Context& ctx, const std::string& value) const;
};

extern template class GenericHandle<GenericObjectProperties>;
extern template class GenericHandle<GenericBookmarkProperties>;
extern template class GenericHandle<GenericDimensionProperties>;
extern template class GenericHandle<GenericMeasureProperties>;
extern template class GenericHandle<GenericVariableProperties>;
extern template class PublishableHandle<GenericObjectProperties>;
extern template class PublishableHandle<GenericBookmarkProperties>;
extern template class PublishableHandle<GenericDimensionProperties>;
extern template class PublishableHandle<GenericMeasureProperties>;

}  // namespace kivo::pavo
