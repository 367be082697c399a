// The small model of an API description (an OpenAPI 3 document in JSON or YAML) that the
// converter reads: component schemas, parameters, request bodies and responses, the paths with
// their operations, and the server URLs. Each main element remembers the byte offset at which
// it begins in the parsed text, so that what is built from it can name a file, line and column.
// References into the document's components are resolved in place when a document is loaded.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "platform/errors/error.h"

namespace kivo::spec {

// A JSON value held as it was written (default, example, enumeration values); every number is
// held as a double-precision number.
using Value = nlohmann::ordered_json;
// Extension members of an element: member name to the raw JSON text of its value. Empty when
// the element has none.
using Extensions = std::map<std::string, std::string>;

struct Schema;
struct Parameter;
struct RequestBody;
struct Response;

// The reference holders: a "$ref" text, or the element written in place, or (after resolution)
// the very record of the reference's target, shared and not copied.
//
// A schema holder owns only the schema written in its place (or the empty schema it got for a
// reference that leads nowhere); a resolved reference points at its target without owning it.
// References may form cycles (a schema whose property refers back to it), and owning through
// them would keep such a document alive for ever.
struct SchemaRef {
  std::string Ref;
  Schema* Value = nullptr;
  std::shared_ptr<Schema> owned;
  std::int64_t Offset = -1;

  // Makes `schema` this holder's own value.
  void Own(std::shared_ptr<Schema> schema) {
    owned = std::move(schema);
    Value = owned.get();
  }
};
struct ParameterRef {
  std::string Ref;
  std::shared_ptr<Parameter> Value;
  std::int64_t Offset = -1;
};
struct RequestBodyRef {
  std::string Ref;
  std::shared_ptr<RequestBody> Value;
  std::int64_t Offset = -1;
};
struct ResponseRef {
  std::string Ref;
  std::shared_ptr<Response> Value;
  std::int64_t Offset = -1;
};

// A value that may be absent, held apart from the record that has it: it reads as a
// std::optional does, but an absent one costs a pointer. For the parts that most records of a
// large description leave out.
template <typename V>
class Held {
 public:
  Held() = default;
  Held(std::nullopt_t) {}
  Held(V value) : value_(std::make_unique<V>(std::move(value))) {}
  Held(const Held& other) { *this = other; }
  Held& operator=(const Held& other) {
    if (this != &other) value_ = other.value_ ? std::make_unique<V>(*other.value_) : nullptr;
    return *this;
  }
  Held(Held&&) noexcept = default;
  Held& operator=(Held&&) noexcept = default;

  bool has_value() const { return value_ != nullptr; }
  explicit operator bool() const { return has_value(); }
  V& operator*() { return *value_; }
  const V& operator*() const { return *value_; }
  V* operator->() { return value_.get(); }
  const V* operator->() const { return value_.get(); }
  void reset() { value_.reset(); }

 private:
  std::unique_ptr<V> value_;
};

// A list of schemas that may be absent: an empty list written as [] differs from none.
using SchemaList = Held<std::vector<SchemaRef>>;

// What few schemas have, held apart from the schema (see Schema::Details).
struct SchemaDetails {
  // A list of types ("type": ["string", "null"]) is read as the single type and "nullable"
  // read it before lists were allowed: one type and "null" is that type with `TypeNull`, "null"
  // alone is the type "null", and two or more other types leave `Type` empty and stand here.
  std::vector<std::string> Types;
  std::string Title;
  spec::Value Default;
  spec::Value Example;
  std::vector<spec::Value> Enum;
  spec::Extensions Extensions;
};

struct Schema {
  std::string Type;
  std::string Format;
  std::string Description;
  std::vector<std::string> Required;
  std::map<std::string, SchemaRef> Properties;
  std::shared_ptr<SchemaRef> Items;
  std::shared_ptr<SchemaRef> AdditionalProperties;
  // An empty list written as [] differs from a list that is absent or null.
  SchemaList AllOf;
  SchemaList AnyOf;
  SchemaList OneOf;
  bool TypeNull = false;
  bool Nullable = false;
  bool ReadOnly = false;
  bool Deprecated = false;
  std::int64_t Offset = -1;

  Schema() = default;
  Schema(const Schema& other) { *this = other; }
  Schema& operator=(const Schema& other);
  Schema(Schema&&) noexcept = default;
  Schema& operator=(Schema&&) noexcept = default;

  // The type list, title, default, example, enumeration and extension members: empty ones for
  // a schema that has none. A large description has tens of thousands of schemas, and few of
  // them have any of these; held in place they would make every schema twice as large.
  const SchemaDetails& Details() const;
  // The same to be written, made when first asked for.
  SchemaDetails& MutableDetails();

 private:
  std::unique_ptr<SchemaDetails> details_;
};

// Sets the type of a schema from a list of type names, as `Types` above says.
void SetTypeList(Schema& schema, const std::vector<std::string>& types);

// How one property of a form body is written ("style" and "explode"; unset when not given).
struct PropertyEncoding {
  std::string Style;
  std::optional<bool> Explode;
};

struct MediaType {
  SchemaRef Schema;
  bool HasSchema = false;
  std::map<std::string, PropertyEncoding> Encodings;
  std::int64_t Offset = -1;
};

// Media type to entry, with the fall-backs of Get.
struct Content {
  std::map<std::string, MediaType> Entries;
  // The entry for a content type: the exact text, the text before ";", its main type followed
  // by "/*", then "*/*"; the empty text gives the "*/*" entry. Null when none matches.
  const MediaType* Get(std::string_view content_type) const;
};

struct Parameter {
  std::string Name;
  std::string In;
  std::string Description;
  bool Required = false;
  bool Deprecated = false;
  spec::Value Example;
  SchemaRef Schema;
  bool HasSchema = false;
  spec::Extensions Extensions;
  std::int64_t Offset = -1;
};

struct RequestBody {
  spec::Content Content;
  std::int64_t Offset = -1;
};

struct Response {
  spec::Content Content;
  std::int64_t Offset = -1;
};

struct Responses {
  std::map<std::string, ResponseRef> Entries;
  // The response stored under the code's decimal text (never a range such as 2XX, nor default).
  const ResponseRef* Get(int code) const;
};

struct Operation {
  std::string OperationID;
  std::string Summary;
  std::string Description;
  bool Deprecated = false;
  std::vector<ParameterRef> Parameters;
  RequestBodyRef RequestBody;
  bool HasRequestBody = false;
  spec::Responses Responses;
  spec::Extensions Extensions;
  std::int64_t Offset = -1;
};

struct PathItem {
  std::vector<ParameterRef> Parameters;
  // Held apart: a path item has one or two of the nine.
  Held<Operation> Connect, Delete, Get, Head, Options, Patch, Post, Put, Trace;
  spec::Extensions Extensions;
  std::int64_t Offset = -1;

  // Method name in capitals to operation, for the methods present (in byte order of the names).
  std::map<std::string, const Operation*> Operations() const;
};

struct Server {
  std::string URL;
  std::int64_t Offset = -1;
};

struct Components {
  std::map<std::string, SchemaRef> Schemas;
  std::map<std::string, ParameterRef> Parameters;
  std::map<std::string, RequestBodyRef> RequestBodies;
  std::map<std::string, ResponseRef> Responses;
  std::int64_t Offset = -1;
};

struct Position {
  std::string File;
  int Line = 0;
  int Column = 0;
  std::int64_t Offset = 0;

  // "file:line:column", or "line:column" without a file.
  std::string String() const;
};

// The byte offsets at which the lines of a text begin. Offsets fit 32 bits (the reader refuses
// larger texts), and a large description has a line for every few dozen bytes.
class LineIndex {
 public:
  LineIndex() = default;
  explicit LineIndex(std::string_view text);
  // Line and column (both from 1) of a byte offset; both 0 for an empty index.
  std::pair<int, int> position(std::int64_t offset) const;
  bool empty() const { return starts_.empty(); }

 private:
  std::vector<std::uint32_t> starts_;
};

// A loaded document.
struct T {
  spec::Components Components;
  std::map<std::string, PathItem> Paths;
  std::vector<Server> Servers;
  spec::Extensions Extensions;
  std::int64_t Offset = -1;
  std::string file;
  LineIndex lines;

  spec::Position Position(std::int64_t offset) const;
};

// Reads the file (YAML when the name ends in ".yml" or ".yaml", else JSON), strips private
// parts when `strip` is given (the writer of the strip pass's notes), parses and resolves
// references. On failure the error is
// "error loading spec %q: %w" with the path and the cause, which says where the text failed (a
// line and column, or the members leading to the value that does not fit).
//
// A "swagger": "2.0" document is read as the version 3 document it maps to. References to
// other files (relative paths, with or without a "#/..." pointer) are read from the folder of
// `path` and below it, each file once, their paths added to `other_files` when given; any
// other reference to a file (absolute, above that folder, through a link out of it, or a URL)
// fails the load and is named.
Expected<std::unique_ptr<T>> LoadSpecFromFile(const std::string& path, std::ostream* strip,
                                              std::vector<std::string>* other_files = nullptr);
// The two steps of LoadSpecFromFile, for a caller that needs the very bytes that were loaded:
// the file's content (a failure worded as a failed load), and the load of content read from
// `path`.
Expected<std::string> ReadSpecFile(const std::string& path);
Expected<std::unique_ptr<T>> LoadSpecFromText(const std::string& path, std::string content, std::ostream* strip,
                                              std::vector<std::string>* other_files = nullptr);
// Parses JSON text, recording offsets, and resolves references; sets neither file nor lines.
Expected<std::unique_ptr<T>> LoadFromData(std::string_view text);

// The strip pass on a JSON text: ignorable markers, private objects and references left
// dangling by their removal are taken out (each such reference is written to `removed` as
// "removed <ref>"). Exposed for tests; LoadSpecFromFile runs it when asked.
Expected<std::string> Strip(std::string_view json_text, std::ostream& removed);

// The schema of a holder flattened into objects (allOf and anyOf members' properties merged,
// oneOf members listed); `seen` holds the reference texts already followed. What it returns may
// be a schema of the document itself, which lives as long as the document.
std::shared_ptr<Schema> dereference(const SchemaRef* ref, std::set<std::string>& seen);

// The offset of the first NUL byte outside a string of a JSON text, if any (nothing as well when
// a NUL inside a string comes first: the reader refuses that one itself).
std::optional<std::size_t> NulOutsideString(std::string_view text);
// An error at the line and column of such a byte ("invalid JSON at line 3, column 1: ...").
Status CheckNoNulOutsideStrings(std::string_view text);

// Whether any schema of the document, written anywhere, has a property of that name.
bool HasPropertyNamed(const T& doc, const std::string& name);

// Bounds on what a document may make the reader and the converter do.
inline constexpr int kMaxNestingDepth = 256;

}  // namespace kivo::spec
